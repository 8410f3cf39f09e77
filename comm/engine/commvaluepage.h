#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/base/kxwmutex.h"

// The value store of an engine context: request values between the builder that sets them and
// the request text that carries them, reply values between the parser and the caller that reads
// them. Values are short-lived: a read frees the value, a value left alone 180 s may be
// overwritten, a page after the first left alone 60 s is freed by ExpirePages.
//
// Locking: every operation that touches slots takes the store's lock, readers included, so a
// setter on one thread never takes a slot while another thread reads it. The iterator is the
// exception: whoever walks the slots holds the lock around the walk (Lock / Unlock).

// The schema position of one value.
struct CommTag {
    int32_t iCommIdx;
    int32_t iKeyIdx;     // top-level key when iSubkeyIdx is -1, else group
    int32_t iSubkeyIdx;  // -1 for a top-level key
    int32_t iInstanceIdx;
    int32_t iElementIdx;
    int32_t instanceSuffix;
    int32_t subkeyInstanceIdx;
    // The instance of the outer table a value of a nested table belongs to; -1 for a value
    // that belongs to none (every value but those set with the parent setters).
    int32_t parentInstance = -1;
};

constexpr int COMM_VALUE_TEXT_SIZE = 288;
constexpr int COMM_VALUE_PAGE_SLOTS = 256;
constexpr int COMM_VALUE_SLOT_SECONDS = 180;
constexpr int COMM_VALUE_PAGE_SECONDS = 60;

struct CommValueSlot {
    int32_t iCommID;       // -1 free
    int32_t bHeldOutside;  // 1: the text lives in its own heap buffer (pHeld)
    int32_t aiTag[5];      // iCommIdx, iKeyIdx, iSubkeyIdx, iInstanceIdx, element index
    int32_t instanceSuffix;
    int64_t iExpiry;
    int32_t subkeyInstanceIdx;
    int32_t parentInstance;  // as CommTag::parentInstance
    union {
        int32_t i;
        int64_t l;
        char sz[COMM_VALUE_TEXT_SIZE];
        char* pHeld;
    } value;
};

struct CommValuePageBlock {
    int64_t iExpiry;
    CommValueSlot slots[COMM_VALUE_PAGE_SLOTS];
    CommValuePageBlock* pNext;
};

struct CommValueIter {
    CommValuePageBlock* page;
    int slot;
};

class CommValuePage {
public:
    CommValuePage();
    ~CommValuePage();
    CommValuePage(const CommValuePage&) = delete;
    CommValuePage& operator=(const CommValuePage&) = delete;

    int Init();
    int Destroy();
    int SetLogLevel(int level);

    int SetInt(int commId, int32_t value, const CommTag* tag);
    int SetLong(int commId, int64_t value, const CommTag* tag);
    int SetString(int commId, const char* text, const CommTag* tag);
    // Takes ownership of a text allocated with malloc.
    int SetJsonText(int commId, char* heapText, const CommTag* tag);

    // `out` holds at least maxLength + 1 bytes.
    int GetString(int commId, char* out, int maxLength, const CommTag* tag);
    int GetInt(int commId, int32_t* out, const CommTag* tag);
    int GetLong(int commId, int64_t* out, const CommTag* tag);
    int GetInstanceSuffix(int commId, int32_t* out, const CommTag* tag);
    int GetSubkeyInstanceIdx(int commId, int32_t* out, const CommTag* tag);
    int GetCommIndex(int commId);
    int RemoveComm(int commId);
    int ExpirePages();

    // Slot helpers for walkers that hold the lock.
    static int ReleaseSlot(CommValueSlot* slot);
    static int ReleaseHeldText(CommValueSlot* slot);
    // The text of a text slot (in the slot or held outside).
    static const char* SlotText(const CommValueSlot* slot);

    // The iterator visits every slot of every page in order; hold the lock around a walk.
    CommValueIter IterInit();
    static CommValueSlot* IterCurrent(const CommValueIter* iter) {
        if (iter == nullptr || iter->page == nullptr) {
            return nullptr;
        }
        return &iter->page->slots[iter->slot];
    }
    static void IterNext(CommValueIter* iter) {
        if (iter == nullptr || iter->page == nullptr) {
            return;
        }
        if (++iter->slot >= COMM_VALUE_PAGE_SLOTS) {
            iter->slot = 0;
            iter->page = iter->page->pNext;
        }
    }
    // The second iterator form: starts at a given page.
    static CommValueIter IterInitAt(CommValuePageBlock* page);
    // Starts fetching the slots a walk at `iter` reaches next (the iterator's page not null).
    // Slots are 336 bytes apart and the hardware's own prefetch stops at each 4 KiB page (a
    // dozen slots): a walk over thousands of values fetches a few slots ahead itself.
    static void prefetchAhead(const CommValueIter& iter) {
        constexpr int kAhead = 4;
        if (iter.slot + kAhead < COMM_VALUE_PAGE_SLOTS) {
            __builtin_prefetch(&iter.page->slots[iter.slot + kAhead]);
        } else if (iter.page->pNext != nullptr) {
            __builtin_prefetch(
                &iter.page->pNext->slots[iter.slot + kAhead - COMM_VALUE_PAGE_SLOTS]);
        }
    }
    // Marks every slot of a page free (its held texts released).
    static void ResetPage(CommValuePageBlock* page, int64_t expiry);

    // Keeps the store's clock at one reading, and the store's lock, while it lives: a reply's
    // values are all stored within milliseconds, and expiries of 180 s (slots) and 60 s (pages)
    // do not need a fresh reading for each of thousands of values, nor each value a lock of its
    // own. The lock is taken again freely by the holding thread (the store's operations inside
    // the hold, nested holds, Lock); other threads wait until the hold ends, so a hold covers
    // only the store's own operations. Nested holds keep the outer reading.
    class ClockHold {
    public:
        explicit ClockHold(CommValuePage* page);
        ~ClockHold();
        ClockHold(const ClockHold&) = delete;
        ClockHold& operator=(const ClockHold&) = delete;

    private:
        CommValuePage* page_;
    };

    // The store's lock; the thread that holds it may take it again (see ClockHold).
    void Lock();
    void Unlock();

    int GetPageCount();

private:
    void log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // The held reading, or the clock; the caller holds the lock.
    int64_t currentTime() const;
    CommValueSlot* takeSlot(int64_t now);
    // `lines`: how many cache lines of the array's next slot the reader will want (its header,
    // and the text for a text read).
    CommValueSlot* findSlot(int commId, const CommTag* tag, int64_t now, int lines = 1);
    CommValueSlot* walkForSlot(int commId, const CommTag* tag, int64_t now);
    struct ArrayKey;
    void indexArrays(const ArrayKey& wanted);
    CommValueSlot* storeHeader(int commId, const CommTag* tag);
    void forgetArrays();
    // Drops the indexes, keeping their element tables for the next ones.
    void clearArrays();
    void takeSpare(std::vector<CommValueIter>* elements);

    // Where each entry of one array of one comm id sits, so that a reader walking several arrays
    // entry by entry (a list reply read segment by segment) finds each value at once instead of
    // scanning the slots from the last hit. Built by one walk, for every array of the comm id,
    // when an entry of one of them is first read; valid while no value is stored and no page is
    // freed (storeGeneration_ unchanged). An array with two values for one entry keeps no index:
    // the walk decides which one.
    struct ArrayKey {
        int32_t commId;
        int32_t tag[4];  // iCommIdx, iKeyIdx, iSubkeyIdx, and the instance or the element
        int32_t parentInstance;
        bool byElement;  // entries differ in their element, else in their instance
        // The key index first: the arrays a reader takes in turn differ there.
        bool operator==(const ArrayKey& other) const {
            return tag[1] == other.tag[1] && tag[2] == other.tag[2] && commId == other.commId &&
                   tag[0] == other.tag[0] && tag[3] == other.tag[3] &&
                   parentInstance == other.parentInstance && byElement == other.byElement;
        }
    };
    struct ArrayKeyHash {
        size_t operator()(const ArrayKey& key) const;
    };
    struct ArrayIndex {
        bool usable = false;
        std::vector<CommValueIter> elements;  // page null: no value for that element
    };
    // The index of the array, made when missing.
    const ArrayIndex& arrayIndex(const ArrayKey& key);
    std::unordered_map<ArrayKey, ArrayIndex, ArrayKeyHash> arrays_;
    // The arrays looked up last, tried before arrays_.
    static constexpr int kRecentArrays = 8;
    struct RecentArray {
        ArrayKey key;
        const ArrayIndex* index;
    };
    RecentArray recentArrays_[kRecentArrays] = {};
    int recentCount_ = 0;
    int recentNext_ = 0;
    std::vector<std::vector<CommValueIter>> spareElements_;
    uint64_t storeGeneration_ = 0;
    uint64_t arraysGeneration_ = 0;

    // Where the last slot was taken and the last value found: walks start there and wrap
    // around, so a method's values are set and read in order without rescanning earlier slots.
    CommValueIter takeHint_{nullptr, 0};
    CommValueIter findHint_{nullptr, 0};
    int clockHolds_ = 0;
    int64_t heldTime_ = 0;
    int logLevel_ = 4;
    CommValuePageBlock first_{};
    // Scoped form of Lock / Unlock for the store's own operations.
    class Guard {
    public:
        explicit Guard(CommValuePage* page) : page_(page) { page_->Lock(); }
        ~Guard() { page_->Unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CommValuePage* page_;
    };

    KXWMutex lock_ = nullptr;
    // The thread holding lock_ and how many times it took it. Only the holder ever finds its
    // own id here, so a relaxed read tells it whether it already holds the lock.
    std::atomic<std::thread::id> lockOwner_{};
    int lockDepth_ = 0;
    bool inited_ = false;
};
