#pragma once

#include <cstddef>
#include <cstdint>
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
    static CommValueSlot* IterCurrent(const CommValueIter* iter);
    static void IterNext(CommValueIter* iter);
    // The second iterator form: starts at a given page.
    static CommValueIter IterInitAt(CommValuePageBlock* page);
    // Marks every slot of a page free (its held texts released).
    static void ResetPage(CommValuePageBlock* page, int64_t expiry);

    // Keeps the store's clock at one reading while it lives: a reply's values are all stored
    // within milliseconds, and expiries of 180 s (slots) and 60 s (pages) do not need a fresh
    // reading for each of thousands of values. Nested holds keep the outer reading.
    class ClockHold {
    public:
        explicit ClockHold(CommValuePage* page);
        ~ClockHold();
        ClockHold(const ClockHold&) = delete;
        ClockHold& operator=(const ClockHold&) = delete;

    private:
        CommValuePage* page_;
    };

    void Lock() { KXWMutexLock(&lock_); }
    void Unlock() { KXWMutexUnlock(&lock_); }

    int GetPageCount();

private:
    void log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // The held reading, or the clock; the caller holds the lock.
    int64_t currentTime() const;
    CommValueSlot* takeSlot(int64_t now);
    CommValueSlot* findSlot(int commId, const CommTag* tag, int64_t now);
    CommValueSlot* walkForSlot(int commId, const CommTag* tag, int64_t now);
    struct ArrayKey;
    void indexArrays(const ArrayKey& wanted);
    CommValueSlot* storeHeader(int commId, const CommTag* tag);
    void forgetArrays();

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
        bool operator==(const ArrayKey& other) const;
    };
    struct ArrayKeyHash {
        size_t operator()(const ArrayKey& key) const;
    };
    struct ArrayIndex {
        bool usable = false;
        std::vector<CommValueIter> elements;  // page null: no value for that element
    };
    std::unordered_map<ArrayKey, ArrayIndex, ArrayKeyHash> arrays_;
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
    KXWMutex lock_ = nullptr;
    bool inited_ = false;
};
