#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The loaded form of a protocol's text schema: its comms, their keys and groups with the value
// rules of every key, and the three message tables (server errors, success texts, property
// errors). Loaded once by its owner, then only read, without a lock, by every context bound to
// it.
//
// Storage is compact: every name and word is a pointer into the schema's own string pool, and
// the expanded copies of a group ("chn%d_…") share the subkey table of the group they were made
// from. Tables grow as lines are read, up to the capacities the schema declares, so a large
// declared capacity costs nothing until it is used.

constexpr int KXWCOMM_ENTRY_TYPE_C = 0;  // string
constexpr int KXWCOMM_ENTRY_TYPE_B = 1;  // bool
constexpr int KXWCOMM_ENTRY_TYPE_E = 2;  // enum
constexpr int KXWCOMM_ENTRY_TYPE_I = 3;  // int
constexpr int KXWCOMM_ENTRY_TYPE_P = 4;  // IPv4 address as a 32-bit number
constexpr int KXWCOMM_ENTRY_TYPE_M = 5;  // MAC address as a 64-bit number
constexpr int KXWCOMM_ENTRY_TYPE_L = 6;  // 64-bit int
constexpr int KXWCOMM_ENTRY_TYPE_T = 7;  // object shaped like a group of the same comm

// Field limits of the schema's texts, terminating NUL included.
constexpr int KXWCOMM_NAME_SIZE = 48;
constexpr int KXWCOMM_WORD_SIZE = 32;
constexpr int KXWCOMM_DISPLAY_SIZE = 60;
constexpr int KXWCOMM_ALIAS_SIZE = 64;
constexpr int KXWCOMM_MAX_ENUM = 14;
constexpr int KXWCOMM_MESSAGE_SIZE = 512;
// Only this many bytes of a record are read as its line.
constexpr int KXWCOMM_LINE_SIZE = 256;

struct CommEntry {
    const char* szName;
    int32_t iAccess;  // 1 request, 2 reply, 3 both
    int32_t iType;
    int32_t iSubtype;
    int32_t iOutForm;
    int32_t iInForm;
    int32_t iGroupRef;
    int32_t iArray;
    int64_t iMin;  // string: shortest length; int and 64-bit int: smallest value
    int64_t iMax;  // string: longest length; int and 64-bit: largest value; enum: value count
    const char* aszWords[KXWCOMM_MAX_ENUM];
    const char* aszDisplayValues[KXWCOMM_MAX_ENUM];
    const char* szAlias;
};

struct CommGroup {
    const char* szName;
    int32_t iAccess;
    int32_t iArray;
    int32_t iNamedInstances;
    int32_t iReserved;  // the fourth number of the group line; nothing uses it
    int32_t iNumSubkey;
    const CommEntry* pSubkeys;  // shared by a group and its expanded copies
};

struct CommInfo {
    const char* szName;
    int32_t iMsgId;
    int32_t iProtocolType;
    int32_t iResponseType;
    int32_t iNumKey;
    const CommEntry* pKeys;
    int32_t iNumGroup;
    const CommGroup* pGroups;
    int32_t iMaxKey;
    int32_t iMaxGroup;
    int32_t iMaxSubkey;
};

struct ServerErrorRecord {
    int32_t iCode;
    int32_t iLevel;
    const char* szText;
};

struct SuccessRecord {
    int32_t iCommIdx;
    const char* szText;
};

struct PropertyErrorRecord {
    int32_t iCommIdx;
    int32_t iKeyIdx;     // top-level key, or group
    int32_t iSubkeyIdx;  // 0 for a top-level key
    int32_t iCode;
    int32_t iLevel;
    const char* szText;
};

class CommConfig {
public:
    CommConfig();
    ~CommConfig();
    CommConfig(const CommConfig&) = delete;
    CommConfig& operator=(const CommConfig&) = delete;

    // Record arrays as compiled in: each record holds one NUL-terminated line, the array ends
    // with a record starting with "EOF". Message records may be null.
    int LoadFromMemory(const char* schema, const char* messages, int schemaRecordSize,
                       int messageRecordSize);
    int LoadFromFile(const char* schemaPath, const char* messagePath);
    void Clear();

    int GetCommIndex(const char* pcName) const;
    int GetGroupIndex(const char* group, int commIdx) const;
    int GetKeyIndex(const char* subkey, int groupIdx, int commIdx) const;
    int FindKey(const char* key, int commIdx) const;
    // Lookups that stay silent when nothing matches (descriptor analysis logs its own text).
    int FindCommSilently(const char* name) const;
    int FindGroup(const char* group, int commIdx) const;
    int FindSubkey(const char* subkey, int groupIdx, int commIdx) const;
    const CommInfo* GetComm(int commIdx) const;
    const CommEntry* GetEntry(int commIdx, int keyIdx) const;
    const CommGroup* GetGroup(int commIdx, int groupIdx) const;
    const CommEntry* GetSubkey(int commIdx, int groupIdx, int subkeyIdx) const;
    const CommEntry* GetEntryByName(const char* key, const char* comm) const;
    const CommEntry* GetSubkeyByName(const char* subkey, const char* group, const char* comm) const;
    // `text` needs KXWCOMM_MESSAGE_SIZE bytes.
    int GetErrorMessage(int code, char* text, int* level) const;
    int GetPropertyErrorMessage(int code, const char* subkey, const char* group, const char* comm,
                                char* text) const;
    int GetKeyPropertyErrorMessage(int code, const char* key, const char* comm, char* text) const;
    const SuccessRecord* FindSuccessRecord(int commIdx) const;
    int GetCommCount() const { return iNumComm; }

    int32_t iMaxComm;
    int32_t iNumComm;
    const CommInfo* pComms;
    int32_t iMaxServerError;
    int32_t iMaxServerSuccess;
    int32_t iMaxPropertyError;
    const ServerErrorRecord* pServerErrors;
    const SuccessRecord* pSuccessMessages;
    const PropertyErrorRecord* pPropertyErrors;

    // Names to their index, looked up on every value a caller sets or reads: an open table of
    // pooled names hashed a word at a time, which costs a fraction of a general hash map's
    // look-up for the short names of the schema. The first index given for a name stays.
    class NameIndex {
    public:
        void clear();
        // `name` must outlive the index (the schema's string pool).
        void emplace(const char* name, int value);
        // The index of the name, or -1.
        int find(const char* name) const;

    private:
        struct Slot {
            const char* name;
            size_t length;
            uint64_t hash;
            int value;
        };
        static uint64_t hashOf(const char* name, size_t length);
        void grow();
        std::vector<Slot> slots_;  // a power of two long, at most half full
        size_t count_ = 0;
    };

private:
    class LineReader;
    struct CommStore;
    struct Loader;

    int loadSchema(LineReader& reader);
    int loadMessages(LineReader& reader);
    const char* intern(std::string_view text);
    const char* messageText(const char* cursor, int code);
    void refreshPointers();
    // A new stamp for the names and indexes: the look-ups each thread keeps of the old ones no
    // longer hold.
    void restamp();

    // Texts of the whole schema, each stored once.
    std::deque<std::string> strings_;
    std::unordered_set<std::string_view> stringIndex_;
    std::vector<CommInfo> comms_;
    // The index of each comm by name (the first of a name), for the name look-up of every value
    // a caller sets or reads.
    NameIndex commIndex_;
    // Changes with every change of the names and indexes (see restamp).
    uint64_t stamp_ = 0;
    std::vector<std::unique_ptr<CommStore>> commStores_;
    // Subkey tables; a deque keeps the addresses of earlier tables while new ones are added.
    std::deque<std::vector<CommEntry>> subkeyTables_;
    std::vector<ServerErrorRecord> serverErrors_;
    // Records read from the table; the rest of the capacity is zero records (code 0, no text)
    // that must not answer a lookup of code 0.
    size_t serverErrorsLoaded_ = 0;
    std::vector<SuccessRecord> successMessages_;
    std::vector<PropertyErrorRecord> propertyErrors_;
    // The same for the property error table: zero records would answer code 0 of the first
    // comm's first key with an empty text.
    size_t propertyErrorsLoaded_ = 0;
};
