#include "comm/engine/commvaluepage.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {
constexpr int kLogModule = 1;

void freeSlot(CommValueSlot* slot) {
    slot->iCommID = -1;
    slot->aiTag[0] = -1;
}

bool tagMatches(const CommValueSlot& slot, int commId, const CommTag* tag) {
    return slot.iCommID == commId && slot.aiTag[0] == tag->iCommIdx &&
           slot.aiTag[1] == tag->iKeyIdx && slot.aiTag[2] == tag->iSubkeyIdx &&
           slot.aiTag[3] == tag->iInstanceIdx && slot.aiTag[4] == tag->iElementIdx &&
           slot.parentInstance == tag->parentInstance;
}
}  // namespace

CommValuePage::CommValuePage() {
    Init();
}

CommValuePage::~CommValuePage() {
    Destroy();
}

void CommValuePage::log(int level, const char* format, ...) const {
    if (logLevel_ < level) {
        return;
    }
    va_list args;
    va_start(args, format);
    KXWLogPrintV(kLogModule, level, format, args);
    va_end(args);
}

void CommValuePage::ResetPage(CommValuePageBlock* page, int64_t expiry) {
    for (CommValueSlot& slot : page->slots) {
        ReleaseHeldText(&slot);
        freeSlot(&slot);
    }
    page->iExpiry = expiry;
}

int CommValuePage::Init() {
    if (inited_) {
        Destroy();
    }
    logLevel_ = 4;
    std::memset(first_.slots, 0, sizeof(first_.slots));
    ResetPage(&first_, KXWTime() + COMM_VALUE_PAGE_SECONDS);
    first_.pNext = nullptr;
    KXWMutexCreate(&lock_);
    inited_ = true;
    return 0;
}

int CommValuePage::Destroy() {
    if (!inited_) {
        return 0;
    }
    for (CommValueSlot& slot : first_.slots) {
        ReleaseHeldText(&slot);
    }
    CommValuePageBlock* page = first_.pNext;
    while (page != nullptr) {
        CommValuePageBlock* next = page->pNext;
        for (CommValueSlot& slot : page->slots) {
            ReleaseHeldText(&slot);
        }
        delete page;
        page = next;
    }
    first_.pNext = nullptr;
    takeHint_ = CommValueIter{nullptr, 0};
    findHint_ = CommValueIter{nullptr, 0};
    KXWMutexDestroy(&lock_);
    lock_ = nullptr;
    inited_ = false;
    return 0;
}

int CommValuePage::SetLogLevel(int level) {
    logLevel_ = level;
    return 0;
}

int CommValuePage::ReleaseHeldText(CommValueSlot* slot) {
    if (slot != nullptr && slot->bHeldOutside != 0) {
        std::free(slot->value.pHeld);
        slot->value.pHeld = nullptr;
        slot->bHeldOutside = 0;
    }
    return 0;
}

int CommValuePage::ReleaseSlot(CommValueSlot* slot) {
    ReleaseHeldText(slot);
    freeSlot(slot);
    return 0;
}

const char* CommValuePage::SlotText(const CommValueSlot* slot) {
    return slot->bHeldOutside != 0 ? slot->value.pHeld : slot->value.sz;
}

CommValueSlot* CommValuePage::takeSlot(int64_t now) {
    // First from the hint to the end of the chain, then from the start up to the hint: a slot
    // freed or expired behind the hint is still found before a new page is allocated.
    CommValueIter start = takeHint_.page != nullptr ? takeHint_ : CommValueIter{&first_, 0};
    for (int pass = 0; pass < 2; ++pass) {
        CommValueIter iter = pass == 0 ? start : CommValueIter{&first_, 0};
        for (CommValueSlot* slot = IterCurrent(&iter); slot != nullptr;
             IterNext(&iter), slot = IterCurrent(&iter)) {
            if (pass == 1 && iter.page == start.page && iter.slot == start.slot) {
                break;
            }
            if (slot->iCommID < 0 || now - slot->iExpiry > 0) {
                iter.page->iExpiry = now + COMM_VALUE_PAGE_SECONDS;
                ReleaseHeldText(slot);
                takeHint_ = iter;
                IterNext(&takeHint_);
                return slot;
            }
        }
    }
    CommValuePageBlock* last = &first_;
    while (last->pNext != nullptr) {
        last = last->pNext;
    }
    auto* fresh = new CommValuePageBlock;
    std::memset(fresh->slots, 0, sizeof(fresh->slots));
    ResetPage(fresh, now + COMM_VALUE_PAGE_SECONDS);
    fresh->pNext = nullptr;
    last->pNext = fresh;
    log(3, "(0x%p): CommValuePage, new page, %p\n", static_cast<void*>(this),
        static_cast<void*>(fresh));
    takeHint_ = CommValueIter{fresh, 1};
    return &fresh->slots[0];
}

CommValueSlot* CommValuePage::findSlot(int commId, const CommTag* tag, int64_t now) {
    CommValueIter start = findHint_.page != nullptr ? findHint_ : CommValueIter{&first_, 0};
    for (int pass = 0; pass < 2; ++pass) {
        CommValueIter iter = pass == 0 ? start : CommValueIter{&first_, 0};
        for (CommValueSlot* slot = IterCurrent(&iter); slot != nullptr;
             IterNext(&iter), slot = IterCurrent(&iter)) {
            if (pass == 1 && iter.page == start.page && iter.slot == start.slot) {
                break;
            }
            if (tagMatches(*slot, commId, tag)) {
                iter.page->iExpiry = now + COMM_VALUE_PAGE_SECONDS;
                findHint_ = iter;
                IterNext(&findHint_);
                return slot;
            }
        }
    }
    return nullptr;
}

CommValueSlot* CommValuePage::storeHeader(int commId, const CommTag* tag) {
    const int64_t now = KXWTime();
    CommValueSlot* slot = takeSlot(now);
    slot->iCommID = commId;
    slot->aiTag[0] = tag->iCommIdx;
    slot->aiTag[1] = tag->iKeyIdx;
    slot->aiTag[2] = tag->iSubkeyIdx;
    slot->aiTag[3] = tag->iInstanceIdx;
    slot->aiTag[4] = tag->iElementIdx;
    slot->instanceSuffix = tag->instanceSuffix;
    slot->subkeyInstanceIdx = tag->subkeyInstanceIdx;
    slot->parentInstance = tag->parentInstance;
    slot->iExpiry = now + COMM_VALUE_SLOT_SECONDS;
    return slot;
}

int CommValuePage::SetInt(int commId, int32_t value, const CommTag* tag) {
    KXWMutexGuard guard(&lock_);
    storeHeader(commId, tag)->value.i = value;
    return 0;
}

int CommValuePage::SetLong(int commId, int64_t value, const CommTag* tag) {
    KXWMutexGuard guard(&lock_);
    storeHeader(commId, tag)->value.l = value;
    return 0;
}

int CommValuePage::SetString(int commId, const char* text, const CommTag* tag) {
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    char* held = nullptr;
    if (length >= COMM_VALUE_TEXT_SIZE) {
        // Allocated before the lock is taken; released again if nothing takes it.
        held = static_cast<char*>(std::malloc(length + 1));
        if (held == nullptr) {
            return -1;
        }
        std::memcpy(held, text, length + 1);
    }
    KXWMutexGuard guard(&lock_);
    CommValueSlot* slot = storeHeader(commId, tag);
    if (held != nullptr) {
        slot->value.pHeld = held;
        slot->bHeldOutside = 1;
    } else {
        if (length > 0) {
            std::memcpy(slot->value.sz, text, length);
        }
        slot->value.sz[length] = '\0';
    }
    return 0;
}

int CommValuePage::SetJsonText(int commId, char* heapText, const CommTag* tag) {
    KXWMutexGuard guard(&lock_);
    CommValueSlot* slot = storeHeader(commId, tag);
    if (heapText == nullptr) {
        slot->value.sz[0] = '\0';
        return 0;
    }
    slot->value.pHeld = heapText;
    slot->bHeldOutside = 1;
    return 0;
}

int CommValuePage::GetString(int commId, char* out, int maxLength, const CommTag* tag) {
    KXWMutexGuard guard(&lock_);
    CommValueSlot* slot = findSlot(commId, tag, KXWTime());
    if (slot == nullptr) {
        return -1;
    }
    const char* text = SlotText(slot);
    const size_t length = std::strlen(text);
    int result = 0;
    if (out != nullptr && maxLength >= 0 && length <= static_cast<size_t>(maxLength)) {
        std::memcpy(out, text, length + 1);
    } else {
        log(2, "(0x%p): CommValuePage, Can not get too long string value, commID = %d\n",
            static_cast<void*>(this), commId);
        result = -1;
    }
    ReleaseSlot(slot);
    return result;
}

int CommValuePage::GetInt(int commId, int32_t* out, const CommTag* tag) {
    KXWMutexGuard guard(&lock_);
    CommValueSlot* slot = findSlot(commId, tag, KXWTime());
    if (slot == nullptr) {
        return -1;
    }
    if (out != nullptr) {
        *out = slot->value.i;
    }
    ReleaseSlot(slot);
    return 0;
}

int CommValuePage::GetLong(int commId, int64_t* out, const CommTag* tag) {
    KXWMutexGuard guard(&lock_);
    CommValueSlot* slot = findSlot(commId, tag, KXWTime());
    if (slot == nullptr) {
        return -1;
    }
    if (out != nullptr) {
        *out = slot->value.l;
    }
    ReleaseSlot(slot);
    return 0;
}

int CommValuePage::GetInstanceSuffix(int commId, int32_t* out, const CommTag* tag) {
    KXWMutexGuard guard(&lock_);
    CommValueSlot* slot = findSlot(commId, tag, KXWTime());
    if (slot == nullptr) {
        return -1;
    }
    if (out != nullptr) {
        *out = slot->instanceSuffix;
    }
    return 0;
}

int CommValuePage::GetSubkeyInstanceIdx(int commId, int32_t* out, const CommTag* tag) {
    KXWMutexGuard guard(&lock_);
    CommValueSlot* slot = findSlot(commId, tag, KXWTime());
    if (slot == nullptr) {
        return -1;
    }
    if (out != nullptr) {
        *out = slot->subkeyInstanceIdx;
    }
    return 0;
}

int CommValuePage::GetCommIndex(int commId) {
    {
        KXWMutexGuard guard(&lock_);
        for (CommValuePageBlock* page = &first_; page != nullptr; page = page->pNext) {
            for (const CommValueSlot& slot : page->slots) {
                if (slot.iCommID == commId) {
                    return slot.aiTag[0];
                }
            }
        }
    }
    log(3, "(0x%p): CommValuePage, Can not get comm index, commID = %d\n", static_cast<void*>(this),
        commId);
    return -1;
}

int CommValuePage::RemoveComm(int commId) {
    KXWMutexGuard guard(&lock_);
    for (CommValuePageBlock* page = &first_; page != nullptr; page = page->pNext) {
        for (CommValueSlot& slot : page->slots) {
            if (slot.iCommID == commId) {
                ReleaseSlot(&slot);
            }
        }
    }
    return -1;
}

int CommValuePage::ExpirePages() {
    KXWMutexGuard guard(&lock_);
    const int64_t now = KXWTime();
    CommValuePageBlock* previous = &first_;
    CommValuePageBlock* page = first_.pNext;
    while (page != nullptr) {
        CommValuePageBlock* next = page->pNext;
        if (now - page->iExpiry > 0) {
            previous->pNext = next;
            takeHint_ = CommValueIter{nullptr, 0};
            findHint_ = CommValueIter{nullptr, 0};
            for (CommValueSlot& slot : page->slots) {
                ReleaseHeldText(&slot);
            }
            log(3, "(0x%p): CommValuePage, delete page, %p\n", static_cast<void*>(this),
                static_cast<void*>(page));
            delete page;
        } else {
            previous = page;
        }
        page = next;
    }
    return 0;
}

int CommValuePage::GetPageCount() {
    KXWMutexGuard guard(&lock_);
    int count = 0;
    for (CommValuePageBlock* page = &first_; page != nullptr; page = page->pNext) {
        ++count;
    }
    return count;
}

CommValueIter CommValuePage::IterInit() {
    return CommValueIter{&first_, 0};
}

CommValueIter CommValuePage::IterInitAt(CommValuePageBlock* page) {
    return CommValueIter{page, 0};
}

CommValueSlot* CommValuePage::IterCurrent(const CommValueIter* iter) {
    if (iter == nullptr || iter->page == nullptr) {
        return nullptr;
    }
    return &iter->page->slots[iter->slot];
}

void CommValuePage::IterNext(CommValueIter* iter) {
    if (iter == nullptr || iter->page == nullptr) {
        return;
    }
    if (++iter->slot >= COMM_VALUE_PAGE_SLOTS) {
        iter->slot = 0;
        iter->page = iter->page->pNext;
    }
}
