#include "comm/engine/commvaluepage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// Cache lines of a slot that a text read of a short text touches: the header and the first
// texts' bytes.
constexpr int kTextLines = 3;
// How far ahead of a read the array index is fetched (four entries share a cache line).
constexpr size_t kIndexAhead = 8;
// How many entries ahead of a read the array's slot is fetched.
constexpr size_t kSlotAhead = 4;
// Arrays longer than this are read by the walk: their index would cost more than it saves.
constexpr int kMaxIndexedElements = 65536;
// Indexes kept at most; a reader of more arrays at once starts over.
constexpr size_t kMaxIndexedArrays = 64;
// Element tables kept between indexes, and the largest kept (64 KiB each): a list reply's
// arrays fit, and an idle store keeps little.
constexpr size_t kMaxSpareTables = 8;
constexpr size_t kMaxSpareEntries = 4096;
}  // namespace

size_t CommValuePage::ArrayKeyHash::operator()(const ArrayKey& key) const {
    uint64_t h = 1469598103934665603ULL;
    for (int32_t part : {key.commId, key.tag[0], key.tag[1], key.tag[2], key.tag[3],
                         key.parentInstance, static_cast<int32_t>(key.byElement)}) {
        h = (h ^ static_cast<uint32_t>(part)) * 1099511628211ULL;
    }
    return static_cast<size_t>(h);
}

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
    forgetArrays();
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
                // The next value goes to the next slot most of the time: fetch its header
                // while this one is written.
                if (takeHint_.page != nullptr) {
                    __builtin_prefetch(&takeHint_.page->slots[takeHint_.slot], 1);
                }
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

void CommValuePage::clearArrays() {
    // The element tables are kept for the next indexes: a reply of thousands of entries is
    // indexed again for every reply, and allocating the tables anew costs more than the walk.
    for (auto& entry : arrays_) {
        const size_t capacity = entry.second.elements.capacity();
        if (spareElements_.size() < kMaxSpareTables && capacity > 0 &&
            capacity <= kMaxSpareEntries) {
            entry.second.elements.clear();
            spareElements_.push_back(std::move(entry.second.elements));
        }
    }
    arrays_.clear();
    recentCount_ = 0;
    recentNext_ = 0;
}

void CommValuePage::forgetArrays() {
    clearArrays();
    ++storeGeneration_;
    arraysGeneration_ = storeGeneration_;
}

const CommValuePage::ArrayIndex& CommValuePage::arrayIndex(const ArrayKey& key) {
    // A list reader takes a handful of arrays in turn: the last few found are tried before the
    // hash table.
    for (int i = 0; i < recentCount_; ++i) {
        if (recentArrays_[i].key == key) {
            return *recentArrays_[i].index;
        }
    }
    auto found = arrays_.find(key);
    if (found == arrays_.end()) {
        indexArrays(key);
        found = arrays_.find(key);
    }
    // Entries of the table keep their addresses until the indexes are dropped (clearArrays).
    RecentArray& slot = recentArrays_[recentNext_];
    slot.key = key;
    slot.index = &found->second;
    recentNext_ = (recentNext_ + 1) % kRecentArrays;
    if (recentCount_ < kRecentArrays) {
        ++recentCount_;
    }
    return found->second;
}

CommValueSlot* CommValuePage::findSlot(int commId, const CommTag* tag, int64_t now, int lines) {
    // An array is either a top-level or group key whose entries differ in their instance (the
    // element is -1), or an array inside a group instance whose entries differ in their element.
    const bool byElement = tag->iElementIdx >= 0;
    const int position = byElement ? tag->iElementIdx : tag->iInstanceIdx;
    if (position < 0 || position >= kMaxIndexedElements) {
        return walkForSlot(commId, tag, now);
    }
    if (arraysGeneration_ != storeGeneration_ || arrays_.size() >= kMaxIndexedArrays) {
        clearArrays();
        arraysGeneration_ = storeGeneration_;
    }
    // The fourth tag part is the one that stays the same along the array.
    const ArrayKey key{commId,
                       {tag->iCommIdx, tag->iKeyIdx, tag->iSubkeyIdx,
                        byElement ? tag->iInstanceIdx : tag->iElementIdx},
                       tag->parentInstance,
                       byElement};
    const ArrayIndex& index = arrayIndex(key);
    if (!index.usable) {
        return walkForSlot(commId, tag, now);
    }
    if (static_cast<size_t>(position) >= index.elements.size()) {
        return nullptr;
    }
    CommValueIter at = index.elements[static_cast<size_t>(position)];
    CommValueSlot* slot = IterCurrent(&at);
    // A list is read entry by entry: start fetching a slot of this array a few entries on,
    // which is seldom in the cache by the time the reader asks for it. The next entry alone is
    // too close: a reader takes one entry of each of several arrays in turn, and the fetch of
    // the next is still under way when it comes back to this one. The index itself is read the
    // same way, a few entries ahead.
    if (static_cast<size_t>(position) + kIndexAhead < index.elements.size()) {
        __builtin_prefetch(&index.elements[static_cast<size_t>(position) + kIndexAhead]);
    }
    if (static_cast<size_t>(position) + kSlotAhead < index.elements.size()) {
        const CommValueIter& next = index.elements[static_cast<size_t>(position) + kSlotAhead];
        if (next.page != nullptr) {
            const char* bytes = reinterpret_cast<const char*>(&next.page->slots[next.slot]);
            for (int line = 0; line < lines; ++line) {
                __builtin_prefetch(bytes + line * 64);
            }
        }
    }
    // The only slot this element had; once read (or released by a walker) there is none.
    if (slot == nullptr || !tagMatches(*slot, commId, tag)) {
        return nullptr;
    }
    at.page->iExpiry = now + COMM_VALUE_PAGE_SECONDS;
    findHint_ = at;
    IterNext(&findHint_);
    return slot;
}

void CommValuePage::indexArrays(const ArrayKey& wanted) {
    // One walk over every slot records where each entry of every array of the comm id sits: a
    // list reply is read several arrays at a time, entry by entry, and one walk for all of them
    // costs what the walk for one would. Arrays indexed before stay as they are (nothing was
    // stored since); the others are added while there is room, the wanted one always.
    std::unordered_map<ArrayKey, ArrayIndex, ArrayKeyHash> walked;
    walked[wanted].usable = true;
    takeSpare(&walked[wanted].elements);
    ArrayKey lastKey{};
    ArrayIndex* last = nullptr;
    CommValueIter iter{&first_, 0};
    for (CommValueSlot* slot = IterCurrent(&iter); slot != nullptr;
         IterNext(&iter), slot = IterCurrent(&iter)) {
        prefetchAhead(iter);
        if (slot->iCommID != wanted.commId || slot->aiTag[0] != wanted.tag[0]) {
            continue;
        }
        const bool byElement = slot->aiTag[4] >= 0;
        const int at = slot->aiTag[byElement ? 4 : 3];
        if (at < 0 || at >= kMaxIndexedElements) {
            continue;
        }
        const ArrayKey key{slot->iCommID,
                           {slot->aiTag[0], slot->aiTag[1], slot->aiTag[2],
                            byElement ? slot->aiTag[3] : slot->aiTag[4]},
                           slot->parentInstance,
                           byElement};
        // The values of one array are mostly stored one after the other.
        if (last == nullptr || !(key == lastKey)) {
            auto entry = walked.find(key);
            if (entry == walked.end()) {
                if (walked.size() + arrays_.size() >= kMaxIndexedArrays ||
                    arrays_.count(key) != 0) {
                    last = nullptr;
                    continue;
                }
                entry = walked.emplace(key, ArrayIndex{}).first;
                entry->second.usable = true;
                takeSpare(&entry->second.elements);
            }
            lastKey = key;
            last = &entry->second;
        }
        if (!last->usable) {
            continue;
        }
        const size_t position = static_cast<size_t>(at);
        if (position >= last->elements.size()) {
            // Grown by doubling: an entry past the last stored one has no page either way.
            last->elements.resize(std::max(position + 1, last->elements.size() * 2),
                                  CommValueIter{nullptr, 0});
        }
        if (last->elements[position].page != nullptr) {
            last->usable = false;
            last->elements.clear();
            continue;
        }
        last->elements[position] = iter;
    }
    for (auto& entry : walked) {
        arrays_.emplace(entry.first, std::move(entry.second));
    }
}

void CommValuePage::takeSpare(std::vector<CommValueIter>* elements) {
    if (!spareElements_.empty()) {
        *elements = std::move(spareElements_.back());
        spareElements_.pop_back();
        // Filled to its capacity at once: an entry without a value reads as none either way.
        elements->assign(elements->capacity(), CommValueIter{nullptr, 0});
    }
}

CommValueSlot* CommValuePage::walkForSlot(int commId, const CommTag* tag, int64_t now) {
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

void CommValuePage::Lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (lockOwner_.load(std::memory_order_relaxed) == self) {
        ++lockDepth_;
        return;
    }
    KXWMutexLock(&lock_);
    lockOwner_.store(self, std::memory_order_relaxed);
    lockDepth_ = 1;
}

void CommValuePage::Unlock() {
    if (--lockDepth_ > 0) {
        return;
    }
    lockOwner_.store(std::thread::id(), std::memory_order_relaxed);
    KXWMutexUnlock(&lock_);
}

CommValuePage::ClockHold::ClockHold(CommValuePage* page) : page_(page) {
    page_->Lock();
    if (page_->clockHolds_++ == 0) {
        page_->heldTime_ = KXWTime();
    }
}

CommValuePage::ClockHold::~ClockHold() {
    --page_->clockHolds_;
    page_->Unlock();
}

int64_t CommValuePage::currentTime() const {
    return clockHolds_ > 0 ? heldTime_ : KXWTime();
}

CommValueSlot* CommValuePage::storeHeader(int commId, const CommTag* tag) {
    // A new value may belong to an indexed array, or take the slot an index points to.
    ++storeGeneration_;
    const int64_t now = currentTime();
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
    Guard guard(this);
    storeHeader(commId, tag)->value.i = value;
    return 0;
}

int CommValuePage::SetLong(int commId, int64_t value, const CommTag* tag) {
    Guard guard(this);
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
    Guard guard(this);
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
    Guard guard(this);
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
    Guard guard(this);
    CommValueSlot* slot = findSlot(commId, tag, currentTime(), kTextLines);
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
    Guard guard(this);
    CommValueSlot* slot = findSlot(commId, tag, currentTime());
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
    Guard guard(this);
    CommValueSlot* slot = findSlot(commId, tag, currentTime());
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
    Guard guard(this);
    CommValueSlot* slot = findSlot(commId, tag, currentTime());
    if (slot == nullptr) {
        return -1;
    }
    if (out != nullptr) {
        *out = slot->instanceSuffix;
    }
    return 0;
}

int CommValuePage::GetSubkeyInstanceIdx(int commId, int32_t* out, const CommTag* tag) {
    Guard guard(this);
    CommValueSlot* slot = findSlot(commId, tag, currentTime());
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
        Guard guard(this);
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
    Guard guard(this);
    for (CommValuePageBlock* page = &first_; page != nullptr; page = page->pNext) {
        for (int i = 0; i < COMM_VALUE_PAGE_SLOTS; ++i) {
            prefetchAhead(CommValueIter{page, i});
            if (page->slots[i].iCommID == commId) {
                ReleaseSlot(&page->slots[i]);
            }
        }
    }
    return -1;
}

int CommValuePage::ExpirePages() {
    Guard guard(this);
    const int64_t now = KXWTime();
    CommValuePageBlock* previous = &first_;
    CommValuePageBlock* page = first_.pNext;
    while (page != nullptr) {
        CommValuePageBlock* next = page->pNext;
        if (now - page->iExpiry > 0) {
            previous->pNext = next;
            takeHint_ = CommValueIter{nullptr, 0};
            findHint_ = CommValueIter{nullptr, 0};
            forgetArrays();
            // The store shrinks after a quiet minute: the kept tables go with it.
            spareElements_.clear();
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
    Guard guard(this);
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
