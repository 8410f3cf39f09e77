/*
 * Loads the schema that describes each comm (its keys, groups and subkeys) and the message texts
 * for server errors, successes and property errors, then answers look-ups by name, index or code.
 * A LineReader hands lines from memory records or a file to loadSchema, whose Loader checks them
 * against the capacities and appends them to a store per comm. loadMessages comes second because
 * it resolves names through the loaded schema. The public pointers are views into owning vectors,
 * so refreshPointers must run before they are used after a change; it also takes a new stamp,
 * which retires older entries of the per-thread look-up cache.
 */
#include "comm/engine/commconfig.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "util/base/kxwlog.h"
#include "util/base/kxwstring.h"

namespace {

constexpr int kLogModule = 1;
constexpr int kLevelError = 2;
constexpr int kLevelDetail = 4;
// A group expansion that asks for more copies than this is taken for a broken line.
constexpr int kMaxExpansionCopies = 65536;
// The text for a code that has no record, Chinese for "unknown error"; snprintf puts the code in
// place of the "%d".
constexpr const char* kUnknownError = "未知错误: %d";

// Every reader of a reply names its comm and each key by the same literal, value after value:
// each thread keeps its last look-ups by the caller's pointer and by schema, and a hit costs
// one comparison of the text with the schema's own name instead of a hash look-up. An entry
// holds only for the schema object and load it was made with (a schema loaded again, or a new
// one at the same address, starts with a new stamp).
struct CachedName {
    // The address is only compared, never followed, so an entry may outlive the schema it was made
    // with.
    const void* config;
    uint64_t stamp;
    // The caller's own pointer, not a copy of the text. Other text may stand at the same address
    // later, so a match on the pointer must still be confirmed against the schema's name before
    // its value is used.
    const char* name;
    int scope;  // the comm index of a key's look-up, -1 for a comm's
    int value;
};
// Tied to the shift by 58 in cachedSet, which yields places 0 to 63. Changing one without the
// other would leave places unused or send several groups of names to the same ones.
constexpr size_t kCachedNames = 64;
thread_local CachedName cachedNames[kCachedNames];

// The multiplication spreads differences in the pointer and the scope into the top bits, and the
// shift keeps the top six of them. The scope is mixed in so that one literal asked for under two
// comms tends to get two places instead of one.
size_t cachedSet(const char* name, int scope) {
    uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) ^
                    (static_cast<uint64_t>(static_cast<uint32_t>(scope)) << 40);
    bits *= 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(bits >> 58);
}

// A name's look-up may sit at its own place or the next one: the handful of names a reader
// takes in turn do not push each other out when two of them fall on one place.
const CachedName* findCached(const void* config, uint64_t stamp, const char* name, int scope) {
    const size_t at = cachedSet(name, scope);
    for (size_t step = 0; step < 2; ++step) {
        const CachedName& cached = cachedNames[(at + step) % kCachedNames];
        if (cached.config == config && cached.stamp == stamp && cached.name == name &&
            cached.scope == scope) {
            return &cached;
        }
    }
    return nullptr;
}

// The newest look-up takes the name's own place, the one there moves to the next.
void keepCached(const CachedName& entry) {
    const size_t at = cachedSet(entry.name, entry.scope);
    // Place 63 passes its entry on to place 0. An entry that had itself been moved here from the
    // place before now lies two steps from its own, where findCached does not look; that costs a
    // fresh look-up, not a wrong answer.
    cachedNames[(at + 1) % kCachedNames] = cachedNames[at];
    cachedNames[at] = entry;
}

// Stamps unique across every schema object of the process.
std::atomic<uint64_t> nextStamp{1};

// Token buffers hold a whole line, so KXWNextToken can never write past them.
using Token = char[KXWCOMM_LINE_SIZE + 1];

// A "//" anywhere drops the whole line, not just what follows it, so neither a key line nor a
// message text can contain one and still be loaded.
bool isSkipped(const char* line) {
    return line[0] == '\0' || line[0] == '\n' || line[0] == '\r' ||
           std::strstr(line, "//") != nullptr;
}

// The tokens of a phrase line are those after the phrase.
const char* afterPhrase(const char* line, const char* phrase) {
    // The phrase is found anywhere in the line, so leading blanks do no harm. In return, ordinary
    // key and message lines must not contain one of the section phrases.
    const char* at = std::strstr(line, phrase);
    return at == nullptr ? nullptr : at + std::strlen(phrase);
}

bool nextToken(const char** cursor, Token token) {
    return KXWNextToken(cursor, token) == 0;
}

// A lone "-" stands for an open bound; "-5" has a second character and is read as a number.
bool isDash(const char* token) {
    return token[0] == '-' && token[1] == '\0';
}

// Fills the format's one "%d" with the number; every other character is copied as it stands,
// so a schema line can never act as a printf format. Cut to the name field.
std::string formatName(const char* format, int number) {
    std::string name;
    const char* at = std::strstr(format, "%d");
    if (at == nullptr) {
        name = format;
    } else {
        // "port_%d_x" with 3 becomes "port_" + "3" + "_x": at + 2 steps over the two characters of
        // "%d". A second "%d" would stay in the name as plain text.
        name.assign(format, at);
        name += std::to_string(number);
        name += at + 2;
    }
    if (name.size() > KXWCOMM_NAME_SIZE - 1) {
        name.resize(KXWCOMM_NAME_SIZE - 1);
    }
    return name;
}

}  // namespace

// One reader over either form of the tables: compiled-in records or a text file.
class CommConfig::LineReader {
public:
    // Neither form takes ownership: the records must stay in place while lines are read, and
    // LoadFromFile closes its file itself once the reader is done.
    LineReader(const char* records, int recordSize) : records_(records), recordSize_(recordSize) {}
    explicit LineReader(std::FILE* file) : file_(file) {}

    // The next line (cut to 255 bytes), or false at the end of the table.
    bool next(Token line) {
        if (file_ != nullptr) {
            return nextFromFile(line);
        }
        // The index is widened before the multiplication, so the offset into a large table is not
        // computed in int.
        const char* record = records_ + static_cast<size_t>(index_) * recordSize_;
        const size_t readable =
            static_cast<size_t>(recordSize_ < KXWCOMM_LINE_SIZE ? recordSize_ : KXWCOMM_LINE_SIZE);
        // The four bytes compared include the NUL, so a line that merely begins with EOF is still
        // data. No record count is passed in, so this record is what ends a compiled-in table: it
        // must be there, and records must be at least four bytes long.
        if (readable >= 4 && std::memcmp(record, "EOF", 4) == 0) {
            return false;
        }
        // A record without a NUL in its first 256 bytes is read as its first 255 bytes.
        size_t length = strnlen(record, readable);
        if (length > KXWCOMM_LINE_SIZE - 1) {
            length = KXWCOMM_LINE_SIZE - 1;
        }
        std::memcpy(line, record, length);
        line[length] = '\0';
        ++index_;
        return true;
    }

private:
    bool nextFromFile(Token line) {
        std::string text;
        int c = 0;
        // Tells a blank line from the end of the file: a lone line feed sets it and gives an empty
        // line, while no byte at all ends the table. A last line without a line feed is still
        // returned.
        bool any = false;
        while ((c = std::fgetc(file_)) != EOF) {
            any = true;
            if (c == '\n') {
                break;
            }
            text.push_back(static_cast<char>(c));
        }
        if (!any) {
            return false;
        }
        // Line ends are removed here so that file and compiled-in lines parse alike.
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
            text.pop_back();
        }
        // Cut only after the whole line has been read, so the rest of an overlong line is dropped
        // and does not come back as a line of its own.
        if (text.size() > KXWCOMM_LINE_SIZE - 1) {
            text.resize(KXWCOMM_LINE_SIZE - 1);
        }
        std::memcpy(line, text.c_str(), text.size() + 1);
        return true;
    }

    const char* records_ = nullptr;
    int recordSize_ = 0;
    int index_ = 0;
    std::FILE* file_ = nullptr;
};

// Growing storage of one comm while it is loaded.
struct CommConfig::CommStore {
    // Appending may move the keys, which is why keyLine calls refreshPointers after each one:
    // pKeys points into this vector.
    std::vector<CommEntry> keys;
    std::vector<CommGroup> groups;
    // Each key name's first index, for the name look-up of every top-level value a caller sets
    // or reads; kept up with the key list by refreshPointers.
    NameIndex keyIndex;
    // How many keys at the front of the list are already in keyIndex. FindKey uses the index only
    // while this equals the number of keys.
    size_t indexedKeys = 0;
};

uint64_t CommConfig::NameIndex::hashOf(const char* name, size_t length) {
    // The first and the last eight bytes and the length: schema names differ there (names of
    // one length that differ only in their middle still work, one probe further on).
    uint64_t head = 0;
    uint64_t tail = 0;
    if (length >= 8) {
        std::memcpy(&head, name, 8);
        std::memcpy(&tail, name + length - 8, 8);
    } else {
        // A short name fits into head alone: "ssid" fills four of its bytes and the others stay
        // zero, as does tail. A name of 8 to 15 characters has windows that overlap, which does no
        // harm.
        std::memcpy(&head, name, length);
    }
    // The two multipliers must differ: a name of exactly eight characters has equal head and tail,
    // and with one multiplier the products would cancel out, leaving just the length to tell such
    // names apart.
    uint64_t h = (head * 0xFF51AFD7ED558CCDULL) ^ (tail * 0xC4CEB9FE1A85EC53ULL) ^ length;
    // A product's low bits depend only on its factors' low bits: fold the high half down
    // before the table takes the low bits.
    h = (h ^ (h >> 32)) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 32);
}

void CommConfig::NameIndex::clear() {
    slots_.clear();
    count_ = 0;
}

// The table starts at 16 slots and doubles, so its size stays a power of two and size - 1 works as
// a mask. The stored hashes place the old slots again without reading the names, and since emplace
// let no name in twice, a free slot is all that has to be found.
void CommConfig::NameIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{nullptr, 0, 0, -1});
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.name == nullptr) {
            continue;
        }
        size_t at = static_cast<size_t>(slot.hash) & mask;
        while (slots_[at].name != nullptr) {
            at = (at + 1) & mask;
        }
        slots_[at] = slot;
    }
}

// The first value given for a name stays; a later one is ignored. That matches a scan from the
// front of the list, so FindKey gives the same answer by either way. The name is kept as a
// pointer, so its text must live as long as the index, as interned names do.
void CommConfig::NameIndex::emplace(const char* name, int value) {
    if (name == nullptr) {
        return;
    }
    // Keeps the table at most half full: 16 slots take 8 names, and the ninth (18 > 16) doubles
    // them first. The empty slots this leaves are also what ends the probing loops here and in
    // find.
    if ((count_ + 1) * 2 > slots_.size()) {
        grow();
    }
    const size_t length = std::strlen(name);
    const uint64_t hash = hashOf(name, length);
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>(hash) & mask;
    for (; slots_[at].name != nullptr; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == hash && slot.length == length &&
            std::memcmp(slot.name, name, length) == 0) {
            return;
        }
    }
    slots_[at] = Slot{name, length, hash, value};
    ++count_;
}

// Stops at the first empty slot, which is enough because names are never removed one by one, just
// all together by clear. The name must not be null; the callers check that beforehand.
int CommConfig::NameIndex::find(const char* name) const {
    if (slots_.empty()) {
        return -1;
    }
    const size_t length = std::strlen(name);
    const uint64_t hash = hashOf(name, length);
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>(hash) & mask; slots_[at].name != nullptr;
         at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == hash && slot.length == length &&
            std::memcmp(slot.name, name, length) == 0) {
            return slot.value;
        }
    }
    return -1;
}

CommConfig::CommConfig()
    : iMaxComm(64),
      iNumComm(0),
      pComms(nullptr),
      iMaxServerError(0),
      iMaxServerSuccess(0),
      iMaxPropertyError(0),
      pServerErrors(nullptr),
      pSuccessMessages(nullptr),
      pPropertyErrors(nullptr) {
    // A new schema may be built at the address of one that is gone. The fresh stamp keeps it from
    // matching what this or another thread cached for the old one.
    restamp();
}

CommConfig::~CommConfig() {
    Clear();
}

// Empties the tables but leaves iMaxComm as it was last set, so a later list header without a
// number keeps that limit.
void CommConfig::Clear() {
    comms_.clear();
    commIndex_.clear();
    commStores_.clear();
    subkeyTables_.clear();
    serverErrors_.clear();
    serverErrorsLoaded_ = 0;
    successMessages_.clear();
    propertyErrors_.clear();
    propertyErrorsLoaded_ = 0;
    // The index holds views into strings_, so it is emptied first. The comms, groups, subkeys and
    // messages that point at the same text are gone by then.
    stringIndex_.clear();
    strings_.clear();
    iNumComm = 0;
    iMaxServerError = 0;
    iMaxServerSuccess = 0;
    iMaxPropertyError = 0;
    refreshPointers();
}

// Binds the public pointers again after a vector may have moved its elements, and brings each
// comm's name index up to date. An empty list is published as null. The new stamp comes with every
// call, so a look-up cached before the change cannot match afterwards.
void CommConfig::refreshPointers() {
    restamp();
    for (size_t i = 0; i < comms_.size() && i < commStores_.size(); ++i) {
        CommStore& store = *commStores_[i];
        comms_[i].pKeys = store.keys.empty() ? nullptr : store.keys.data();
        comms_[i].pGroups = store.groups.empty() ? nullptr : store.groups.data();
        // Keys are appended one at a time while a section loads (each followed by this call),
        // and a section read again starts from none.
        if (store.indexedKeys > store.keys.size()) {
            store.keyIndex.clear();
            store.indexedKeys = 0;
        }
        // Enters just the keys added since the last call, so a section loaded key by key does not
        // index its earlier keys again each time.
        for (size_t k = store.indexedKeys; k < store.keys.size(); ++k) {
            if (store.keys[k].szName != nullptr) {
                store.keyIndex.emplace(store.keys[k].szName, static_cast<int>(k));
            }
        }
        store.indexedKeys = store.keys.size();
    }
    pComms = comms_.empty() ? nullptr : comms_.data();
    pServerErrors = serverErrors_.empty() ? nullptr : serverErrors_.data();
    pSuccessMessages = successMessages_.empty() ? nullptr : successMessages_.data();
    pPropertyErrors = propertyErrors_.empty() ? nullptr : propertyErrors_.data();
}

// Equal texts share one stored copy and so one pointer, which stays valid until Clear. This relies
// on strings_ leaving its elements in place as it grows, since both the returned pointers and the
// views in stringIndex_ point into them.
const char* CommConfig::intern(std::string_view text) {
    auto found = stringIndex_.find(text);
    if (found != stringIndex_.end()) {
        // The view spans a whole stored string, so data() here is NUL-terminated like the c_str()
        // returned below.
        return found->data();
    }
    const std::string& stored = strings_.emplace_back(text);
    stringIndex_.insert(std::string_view(stored));
    return stored.c_str();
}

// ---- Schema loader ----

struct CommConfig::Loader {
    CommConfig& config;
    // The three defaults come from the header of the comm list. commLine copies them into each
    // comm, and the comm's own section may replace them.
    int defaultKeys = 0;
    int defaultGroups = 0;
    int defaultSubkeys = 0;
    int current = -1;  // comm of the open section
    bool groupOpen = false;
    // Held back until "end group", because the subkey count, the table address and the final name
    // are known only then.
    CommGroup openGroup{};
    // The newest element of subkeyTables_. Each group gets a vector of its own, so filling a later
    // group does not disturb the pSubkeys of one already closed.
    std::vector<CommEntry>* openSubkeys = nullptr;

    const char* empty() { return config.intern(""); }

    // Every text field points at the shared empty string instead of null, so a reader can compare
    // or copy a word that the line did not give. The numbers start at zero, which is what optional
    // fields keep when they are missing.
    CommEntry blankEntry() {
        CommEntry entry{};
        entry.szName = empty();
        entry.szAlias = empty();
        for (int i = 0; i < KXWCOMM_MAX_ENUM; ++i) {
            entry.aszWords[i] = entry.szName;
            entry.aszDisplayValues[i] = entry.szName;
        }
        return entry;
    }

    // A text that is too long fails the line; it is not cut. The size includes the NUL, so a size
    // of 32 would admit 31 characters and refuse 32.
    bool fits(const char* text, int size, const char* what, const char* line) {
        if (std::strlen(text) <= static_cast<size_t>(size - 1)) {
            return true;
        }
        KXWLogPrint(kLogModule, kLevelError, "Schema %s too long, [%s]\n", what, line);
        return false;
    }

    // A missing token leaves the target as it was. Callers use that for optional trailing numbers:
    // they ignore the result and the field keeps its zero.
    bool readInt(const char** cursor, int32_t* out) {
        Token token;
        if (!nextToken(cursor, token)) {
            return false;
        }
        *out = KXWAtoi(token);
        return true;
    }

    int commListHeader(const char* tokens) {
        // The four numbers are the limits for comms, keys, groups and subkeys; a missing or
        // negative one keeps its default. "start comm 100 50 -1 20" gives 100 comms, 50 keys, 0
        // groups and 20 subkeys.
        int values[4] = {config.iMaxComm, 0, 0, 0};
        Token token;
        for (int& value : values) {
            if (!nextToken(&tokens, token)) {
                break;
            }
            const int number = KXWAtoi(token);
            if (number >= 0) {
                value = number;
            }
        }
        config.iMaxComm = values[0];
        defaultKeys = values[1];
        defaultGroups = values[2];
        defaultSubkeys = values[3];
        KXWLogPrint(kLogModule, kLevelDetail,
                    "iMaxComm = %d, iMaxKey = %d, iMaxGroup = %d, iMaxSubkey = %d\n",
                    config.iMaxComm, defaultKeys, defaultGroups, defaultSubkeys);
        config.comms_.clear();
        config.commIndex_.clear();
        config.commStores_.clear();
        config.restamp();
        config.comms_.reserve(static_cast<size_t>(config.iMaxComm));
        return 0;
    }

    int commLine(const char* line) {
        if (config.iNumComm >= config.iMaxComm) {
            KXWLogPrint(kLogModule, kLevelError, "comm index outOfBound, load error, [%d >= %d]\n",
                        config.iNumComm, config.iMaxComm);
            return -1;
        }
        const char* cursor = line;
        Token name;
        if (!nextToken(&cursor, name)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract com name error\n");
            return -1;
        }
        if (!fits(name, KXWCOMM_NAME_SIZE, "comm name", line)) {
            return -1;
        }
        CommInfo info{};
        info.szName = config.intern(name);
        if (!readInt(&cursor, &info.iProtocolType)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract com type error, [%s]\n", line);
            return -1;
        }
        // Types below 2 must carry a message id; from 2 up the next number is already the response
        // type. "foo 1 12 3" reads as type 1, id 12, response 3, and "foo 2 3" as type 2, response
        // 3 with the id left at 0.
        if (info.iProtocolType < 2 && !readInt(&cursor, &info.iMsgId)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract com msgId error, [%s]\n", line);
            return -1;
        }
        readInt(&cursor, &info.iResponseType);
        info.iMaxKey = defaultKeys;
        info.iMaxGroup = defaultGroups;
        info.iMaxSubkey = defaultSubkeys;
        config.comms_.push_back(info);
        // emplace keeps the first index of a name, so a comm listed twice is found by name at its
        // first place.
        config.commIndex_.emplace(info.szName, static_cast<int>(config.comms_.size()) - 1);
        // The stores run parallel to comms_: one comm index serves both vectors, so they must grow
        // together.
        config.commStores_.push_back(std::make_unique<CommStore>());
        config.iNumComm = static_cast<int32_t>(config.comms_.size());
        config.refreshPointers();
        return 0;
    }

    int startSection(const char* line, const char* tokens) {
        Token name;
        if (!nextToken(&tokens, name)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract start com name error, [%s]\n", line);
            return -1;
        }
        // A section can be read only for a comm that the list has named; an unknown one ends the
        // load.
        const int index = config.GetCommIndex(name);
        if (index < 0) {
            KXWLogPrint(kLogModule, kLevelError, "get com index error, [%s]\n", line);
            return -1;
        }
        CommInfo& info = config.comms_[static_cast<size_t>(index)];
        // Up to three numbers replace this comm's limits, in this order; a missing or negative one
        // keeps the list's default. "start comm foo 80" changes the key limit alone.
        int32_t* capacities[3] = {&info.iMaxKey, &info.iMaxGroup, &info.iMaxSubkey};
        Token token;
        bool first = true;
        bool firstPresent = false;
        for (int32_t* capacity : capacities) {
            if (!nextToken(&tokens, token)) {
                break;
            }
            firstPresent = firstPresent || first;
            first = false;
            const int number = KXWAtoi(token);
            if (number >= 0) {
                *capacity = number;
            }
        }
        if (firstPresent) {
            KXWLogPrint(kLogModule, kLevelDetail,
                        "Specific [%s]: iMaxKey = %d, iMaxGroup = %d, iMaxSubkey = %d\n", name,
                        info.iMaxKey, info.iMaxGroup, info.iMaxSubkey);
        }
        // A section read again replaces what the first one loaded.
        CommStore& store = *config.commStores_[static_cast<size_t>(index)];
        store.keys.clear();
        // The groups go, but the subkey tables they pointed to stay in subkeyTables_ until Clear.
        store.groups.clear();
        info.iNumKey = 0;
        info.iNumGroup = 0;
        // Must run while the key list is empty: refreshPointers then sees fewer keys than were
        // indexed and drops the old names. Once new keys had filled the list again, the old names
        // would pass for indexed ones.
        config.refreshPointers();
        current = index;
        groupOpen = false;
        return 0;
    }

    int startGroup(const char* line, const char* tokens) {
        if (current < 0) {
            KXWLogPrint(kLogModule, kLevelError, "Group outside a comm section, [%s]\n", line);
            return -1;
        }
        CommInfo& info = config.comms_[static_cast<size_t>(current)];
        if (info.iNumGroup >= info.iMaxGroup) {
            KXWLogPrint(kLogModule, kLevelError,
                        "GroupIdx index outOfBound, load error, [%d >= %d]\n", info.iNumGroup,
                        info.iMaxGroup);
            return -1;
        }
        Token name;
        if (!nextToken(&tokens, name)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract start group name error, [%s]\n", line);
            return -1;
        }
        if (!fits(name, KXWCOMM_NAME_SIZE, "group name", line)) {
            return -1;
        }
        CommGroup group{};
        group.szName = config.intern(name);
        // The access number is required. The three numbers after it are optional and stay 0 when
        // the line ends early.
        if (!readInt(&tokens, &group.iAccess)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract group flag error, [%s]\n", line);
            return -1;
        }
        readInt(&tokens, &group.iArray);
        readInt(&tokens, &group.iNamedInstances);
        readInt(&tokens, &group.iReserved);
        // Nothing is stored in the comm yet: endGroup does that. A "start group" that comes before
        // the last one was closed takes its place.
        openGroup = group;
        openSubkeys = &config.subkeyTables_.emplace_back();
        groupOpen = true;
        return 0;
    }

    int endGroup(const char* line, const char* tokens) {
        // An "end group" with no group open is ignored and does not fail the load.
        if (current < 0 || !groupOpen) {
            return 0;
        }
        groupOpen = false;
        CommStore& store = *config.commStores_[static_cast<size_t>(current)];
        CommInfo& info = config.comms_[static_cast<size_t>(current)];
        openGroup.iNumSubkey = static_cast<int32_t>(openSubkeys->size());
        // The table is complete at this point, so its address no longer changes and can be handed
        // out.
        openGroup.pSubkeys = openSubkeys->empty() ? nullptr : openSubkeys->data();

        Token t[4];
        int count = 0;
        while (count < 4 && nextToken(&tokens, t[count])) {
            ++count;
        }
        const char* format = nullptr;
        int first = 0;
        int last = -1;
        bool expand = false;
        // Two forms ask for numbered copies. "end group port_%d 1 3" renames the open group to
        // port_1 and adds port_2 and port_3. With a word before the format, as in "end group port
        // port_%d 1 3", the open group keeps its name and port_1 to port_3 are added, four groups
        // in all; that first word is not used. Anything else stores the one group.
        if (count >= 2 && KXWIsDigits(t[1])) {
            if (count >= 3) {
                format = t[0];
                first = KXWAtoi(t[1]);
                last = KXWAtoi(t[2]);
                openGroup.szName = config.intern(formatName(format, first));
                // The open group itself stands for the first number, so the copies begin one
                // later. With first and last equal there are none.
                ++first;
                expand = true;
            }
        } else if (count >= 4) {
            format = t[1];
            first = KXWAtoi(t[2]);
            last = KXWAtoi(t[3]);
            expand = true;
        }
        // Checked before anything is stored, so a refused expansion adds no group at all. A last
        // number below the first is no error: it just yields no copies.
        if (expand && last - first + 1 > kMaxExpansionCopies) {
            KXWLogPrint(kLogModule, kLevelError, "Group expansion too large, [%s]\n", line);
            return -1;
        }
        store.groups.push_back(openGroup);
        if (expand) {
            for (int number = first; number <= last; ++number) {
                // A copy differs from the open group in its name alone; they all share one subkey
                // table through pSubkeys.
                CommGroup copy = openGroup;
                copy.szName = config.intern(formatName(format, number));
                store.groups.push_back(copy);
            }
        }
        // The copies count as groups, but the limit is tested only when a group opens. Copies may
        // therefore pass iMaxGroup, and the next "start group" is then refused.
        info.iNumGroup = static_cast<int32_t>(store.groups.size());
        config.refreshPointers();
        return 0;
    }

    int endSection() {
        current = -1;
        // A group left open at "end comm" is dropped with the section, since endGroup is what
        // stores it.
        groupOpen = false;
        return 0;
    }

    int keyLine(const char* line) {
        if (current < 0) {
            KXWLogPrint(kLogModule, kLevelError, "Key line outside a comm section, [%s]\n", line);
            return -1;
        }
        CommInfo& info = config.comms_[static_cast<size_t>(current)];
        CommStore& store = *config.commStores_[static_cast<size_t>(current)];
        // The same line form serves for subkeys and for top-level keys; an open group decides
        // where the entry goes. iMaxSubkey limits each group by itself, iMaxKey the whole comm.
        if (groupOpen) {
            const int index = static_cast<int>(openSubkeys->size());
            if (index >= info.iMaxSubkey) {
                KXWLogPrint(kLogModule, kLevelError,
                            "SubKey index outOfBound, load error, [%d >= %d]\nCommName:[%s], "
                            "GroupName: [%s]",
                            index, info.iMaxSubkey, info.szName, openGroup.szName);
                return -1;
            }
        } else if (info.iNumKey >= info.iMaxKey) {
            KXWLogPrint(kLogModule, kLevelError,
                        "Key index outOfBound, load error, [%d >= %d]\nCommInfo: CommName:[%s], "
                        "KeyName: [%s]",
                        info.iNumKey, info.iMaxKey, info.szName,
                        store.keys.empty() ? "" : store.keys[0].szName);
            return -1;
        }
        // Parsed into a local entry and stored only when the whole line was good, so a bad line
        // leaves no half-filled key behind.
        CommEntry entry = blankEntry();
        if (parseEntry(line, &entry) != 0) {
            return -1;
        }
        if (groupOpen) {
            // No refresh is needed for a subkey: pSubkeys is not set until the group closes.
            openSubkeys->push_back(entry);
        } else {
            store.keys.push_back(entry);
            info.iNumKey = static_cast<int32_t>(store.keys.size());
            config.refreshPointers();
        }
        return 0;
    }

    // A line holds the name, an optional alias, the access number, the type word, what that type
    // needs and an optional array flag. "ssid 3 c 1 32" is a string with access 3, bounds 1 to 32
    // and array flag 0.
    int parseEntry(const char* line, CommEntry* entry) {
        const char* cursor = line;
        Token token;
        if (!nextToken(&cursor, token)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry key error, [%s]\n", line);
            return -1;
        }
        if (!fits(token, KXWCOMM_NAME_SIZE, "key name", line)) {
            return -1;
        }
        entry->szName = config.intern(token);
        if (!nextToken(&cursor, token)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry flag error, [%s]\n", line);
            return -1;
        }
        // A lone 1, 2 or 3 is the access number, and any other token is the alias with the access
        // number after it. An alias can therefore not be one of these three digits.
        if (token[0] >= '1' && token[0] <= '3' && token[1] == '\0') {
            entry->iAccess = token[0] - '0';
        } else {
            if (!fits(token, KXWCOMM_ALIAS_SIZE, "alias", line)) {
                return -1;
            }
            entry->szAlias = config.intern(token);
            if (!readInt(&cursor, &entry->iAccess)) {
                KXWLogPrint(kLogModule, kLevelError, "Extract entry flag error, [%s]\n", line);
                return -1;
            }
        }
        Token word;
        if (!nextToken(&cursor, word)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry type error, [%s]\n", line);
            return -1;
        }
        int result = 0;
        // The first letter alone picks the type; the rest of the word carries flags, which each
        // type reads in its own way.
        switch (word[0]) {
            case 'c':
                result = parseString(line, word, &cursor, entry);
                break;
            case 'i':
                entry->iType = KXWCOMM_ENTRY_TYPE_I;
                result = parseBounds32(line, &cursor, entry);
                // Compares the first three characters, so a longer word that begins with "ioi"
                // also sets the output form. The "lol" test for 64-bit numbers works alike.
                if (std::strncmp(word, "ioi", 3) == 0) {
                    entry->iOutForm = 2;
                }
                break;
            case 'l':
                entry->iType = KXWCOMM_ENTRY_TYPE_L;
                result = parseBounds64(line, &cursor, entry);
                if (std::strncmp(word, "lol", 3) == 0) {
                    entry->iOutForm = 5;
                }
                break;
            case 'b':
                result = parseBool(line, word, &cursor, entry);
                break;
            case 'e':
                // The enum reads its own array flag.
                return parseEnum(line, &cursor, entry);
            case 'p':
                entry->iType = KXWCOMM_ENTRY_TYPE_P;
                parseAddressFlags(word + 1, entry);
                break;
            case 'm':
                entry->iType = KXWCOMM_ENTRY_TYPE_M;
                break;
            case 't':
                entry->iType = KXWCOMM_ENTRY_TYPE_T;
                if (nextToken(&cursor, token)) {
                    // The group must have been closed earlier in the same section to be found. An
                    // unknown name is logged and leaves -1, but the line is still accepted.
                    entry->iGroupRef = closedGroupIndex(token);
                } else {
                    KXWLogPrint(kLogModule, kLevelError,
                                "Could not get groupIdx by name [%s][%s]\n",
                                config.comms_[static_cast<size_t>(current)].szName, "");
                    entry->iGroupRef = -1;
                }
                break;
            default:
                // An unknown type letter leaves a string that must stay empty.
                entry->iType = KXWCOMM_ENTRY_TYPE_C;
                entry->iMin = 0;
                entry->iMax = 0;
                break;
        }
        if (result != 0) {
            return result;
        }
        // The array flag is optional and comes last, after whatever the type has taken from the
        // line; without it iArray stays 0.
        if (nextToken(&cursor, token)) {
            entry->iArray = KXWAtoi(token);
        }
        return 0;
    }

    // Lookup among the groups closed so far, as the type "t" line sees them.
    int closedGroupIndex(const char* name) { return config.GetGroupIndex(name, current); }

    // Serves strings as well as integers. A "-" opens a side: "- 100" allows everything from the
    // smallest 32-bit value up to 100. Both tokens must be there, even when both are "-".
    int parseBounds32(const char* line, const char** cursor, CommEntry* entry) {
        Token token;
        if (!nextToken(cursor, token)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry char min error, [%s]\n", line);
            return -1;
        }
        entry->iMin = isDash(token) ? std::numeric_limits<int32_t>::min() : KXWAtoi(token);
        if (!nextToken(cursor, token)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry char max error, [%s]\n", line);
            return -1;
        }
        entry->iMax = isDash(token) ? std::numeric_limits<int32_t>::max() : KXWAtoi(token);
        return 0;
    }

    int parseBounds64(const char* line, const char** cursor, CommEntry* entry) {
        Token token;
        if (!nextToken(cursor, token)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry long min error, [%s]\n", line);
            return -1;
        }
        // A "-" stands for the 64-bit limit here, so "- -" admits every value the field can hold.
        entry->iMin = isDash(token) ? std::numeric_limits<int64_t>::min() : KXWAtoi(token);
        if (!nextToken(cursor, token)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry long max error, [%s]\n", line);
            return -1;
        }
        entry->iMax = isDash(token) ? std::numeric_limits<int64_t>::max() : KXWAtoi(token);
        return 0;
    }

    int parseString(const char* line, const char* word, const char** cursor, CommEntry* entry) {
        entry->iType = KXWCOMM_ENTRY_TYPE_C;
        if (parseBounds32(line, cursor, entry) != 0) {
            return -1;
        }
        const char* flags = word + 1;
        size_t i = 0;
        const size_t length = std::strlen(flags);
        // Flags are read from left to right, "d" alone and the others as a letter with its
        // partner. "cijoj" gives input form 1 and output form 3; "cp2" gives subtype 2, "cn3"
        // subtype 7 (4 + 3) and "cd" subtype 14. There is one subtype field, so the last of
        // several wins.
        while (i < length) {
            const char a = flags[i];
            // A flag letter at the end of the word gets NUL as its partner, which matches no case.
            // Stepping on by 2 then passes the length, and the loop ends without reading further.
            const char b = i + 1 < length ? flags[i + 1] : '\0';
            if (a == 'd') {
                entry->iSubtype = 14;
                i += 1;
            } else if (a == 'i') {
                if (b == 'j') {
                    entry->iInForm = 1;
                } else if (b == 'u') {
                    entry->iInForm = 2;
                }
                i += 2;
            } else if (a == 'o') {
                if (b == 'j') {
                    entry->iOutForm = 3;
                } else if (b == 'e') {
                    entry->iOutForm = 1;
                }
                i += 2;
            } else if (a == 'p') {
                if (b >= '1' && b <= '4') {
                    entry->iSubtype = b - '0';
                } else {
                    // A wrong digit is only logged: the subtype stays as it was and the line still
                    // loads.
                    KXWLogPrint(kLogModule, kLevelError,
                                "Extract entry type char subtype password error, [%s]\n", line);
                }
                i += 2;
            } else if (a == 'n') {
                if (b >= '1' && b <= '9') {
                    entry->iSubtype = 4 + (b - '0');
                } else {
                    KXWLogPrint(kLogModule, kLevelError,
                                "Extract entry type char subtype name error, [%s]\n", line);
                }
                i += 2;
            } else {
                i += 1;
            }
        }
        return 0;
    }

    int parseBool(const char* line, const char* word, const char** cursor, CommEntry* entry) {
        entry->iType = KXWCOMM_ENTRY_TYPE_B;
        // Flags come in pairs after the "b": "bibob" holds "ib" for input form 3 and "ob" for
        // output form 4.
        for (size_t i = 1; word[i] != '\0'; i += 2) {
            if (word[i] == 'i' && word[i + 1] == 'b') {
                entry->iInForm = 3;
            } else if (word[i] == 'o' && word[i + 1] == 'b') {
                entry->iOutForm = 4;
            }
            // A single letter left at the end has the NUL as its partner. Without this stop, the
            // step by 2 would jump over the NUL and read past the word.
            if (word[i + 1] == '\0') {
                break;
            }
        }
        // The words follow only when something (even a blank) comes after the type word.
        if (**cursor == '\0') {
            return 0;
        }
        Token token;
        if (!nextToken(cursor, token)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry bool value0(false) error, [%s]\n",
                        line);
            return -1;
        }
        if (!fits(token, KXWCOMM_WORD_SIZE, "bool word", line)) {
            return -1;
        }
        // Index 0 is the word for false and index 1 the one for true. Once anything follows the
        // type word both are required, so an array flag can stand only after the two words. With
        // none given, both stay empty strings.
        entry->aszWords[0] = config.intern(token);
        if (!nextToken(cursor, token)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry bool value1(true) error, [%s]\n",
                        line);
            return -1;
        }
        if (!fits(token, KXWCOMM_WORD_SIZE, "bool word", line)) {
            return -1;
        }
        entry->aszWords[1] = config.intern(token);
        return 0;
    }

    int parseEnum(const char* line, const char** cursor, CommEntry* entry) {
        entry->iType = KXWCOMM_ENTRY_TYPE_E;
        Token token;
        if (!nextToken(cursor, token)) {
            KXWLogPrint(kLogModule, kLevelError, "Extract entry enum max error, [%s]\n", line);
            return -1;
        }
        const int count = KXWAtoi(token);
        // Checked before the loops below use the count to index arrays of KXWCOMM_MAX_ENUM
        // elements. Zero is allowed and gives an enum without values.
        if (count < 0 || count > KXWCOMM_MAX_ENUM) {
            KXWLogPrint(kLogModule, kLevelError, "Enum holds more than %d values, [%s]\n",
                        KXWCOMM_MAX_ENUM, line);
            return -1;
        }
        // For an enum iMax is the number of values, not the highest index: with 3 values the
        // indexes run from 0 to 2.
        entry->iMax = count;
        for (int i = 0; i < count; ++i) {
            if (!nextToken(cursor, token)) {
                KXWLogPrint(kLogModule, kLevelError, "Extract entry enum value[%d] error, [%s]\n",
                            i, line);
                return -1;
            }
            if (!fits(token, KXWCOMM_DISPLAY_SIZE, "enum value", line)) {
                return -1;
            }
            entry->aszDisplayValues[i] = config.intern(token);
        }
        // Up to count + 1 further tokens: a single one is the array flag; two or more start the
        // list of wire words, and the token after them is the array flag.
        std::vector<std::string> rest;
        // With "e 2 off on 1" the rest is "1" alone: it is the array flag, and off and on serve as
        // the wire words too. With "e 2 off on 0 1 1" the rest is 0, 1, 1: wire words "0" and "1",
        // then array flag 1. An enum of one value can thus have a wire word of its own only if an
        // array flag follows it.
        while (static_cast<int>(rest.size()) < count + 1 && nextToken(cursor, token)) {
            rest.emplace_back(token);
        }
        if (rest.size() <= 1) {
            for (int i = 0; i < count; ++i) {
                // A display value that doubles as the wire word must also meet the size limit for
                // words, besides the one for display values checked above.
                if (!fits(entry->aszDisplayValues[i], KXWCOMM_WORD_SIZE, "enum word", line)) {
                    return -1;
                }
                entry->aszWords[i] = entry->aszDisplayValues[i];
            }
            if (rest.size() == 1) {
                entry->iArray = KXWAtoi(rest[0].c_str());
            }
            return 0;
        }
        // Once a list of wire words has begun it must be complete: 3 values with just 2 words fail
        // at index 2.
        for (int i = 0; i < count; ++i) {
            if (i >= static_cast<int>(rest.size())) {
                KXWLogPrint(kLogModule, kLevelError, "Extract entry enum value[%d] error, [%s]\n",
                            i, line);
                return -1;
            }
            if (!fits(rest[static_cast<size_t>(i)].c_str(), KXWCOMM_WORD_SIZE, "enum word", line)) {
                return -1;
            }
            entry->aszWords[i] = config.intern(rest[static_cast<size_t>(i)]);
        }
        if (static_cast<int>(rest.size()) > count) {
            entry->iArray = KXWAtoi(rest[static_cast<size_t>(count)].c_str());
        }
        return 0;
    }

    // "ph1" gives subtype 16, "ph2" 17 and "pm" 18; other letters are passed over. When several
    // are given the last one stays.
    static void parseAddressFlags(const char* flags, CommEntry* entry) {
        for (size_t i = 0; flags[i] != '\0';) {
            if (flags[i] == 'h' && (flags[i + 1] == '1' || flags[i + 1] == '2')) {
                entry->iSubtype = flags[i + 1] == '1' ? 16 : 17;
                i += 2;
            } else if (flags[i] == 'm') {
                entry->iSubtype = 18;
                i += 1;
            } else {
                i += 1;
            }
        }
    }
};

// Reads the comm list up to its "end comm", then the sections. A small table would be "start comm
// 2 10 2 5", "foo 2", "end comm", "start comm foo", "ssid 3 c 1 32", "end comm". The phrase "start
// comm" means the list in the first phase and a section in the second, so the list's "end comm" is
// what changes its meaning.
int CommConfig::loadSchema(LineReader& reader) {
    Loader loader{*this};
    Token line;
    bool listOpen = false;
    // Phase 1: the comm list.
    while (true) {
        if (!reader.next(line)) {
            // A table that ends within the list is accepted: its comms are known but have no keys
            // or groups.
            return 0;
        }
        if (isSkipped(line)) {
            continue;
        }
        if (const char* tokens = afterPhrase(line, "start comm")) {
            loader.commListHeader(tokens);
            listOpen = true;
            continue;
        }
        if (afterPhrase(line, "end comm") != nullptr) {
            break;
        }
        if (!listOpen) {
            // A comm line before the list's header gets the default capacities.
            loader.commListHeader("");
            listOpen = true;
        }
        if (loader.commLine(line) != 0) {
            return -1;
        }
    }
    // Phase 2: one section per comm.
    while (reader.next(line)) {
        if (isSkipped(line)) {
            continue;
        }
        int result = 0;
        if (const char* tokens = afterPhrase(line, "start comm")) {
            result = loader.startSection(line, tokens);
        } else if (afterPhrase(line, "end comm") != nullptr) {
            result = loader.endSection();
        } else if (const char* groupTokens = afterPhrase(line, "start group")) {
            result = loader.startGroup(line, groupTokens);
        } else if (const char* endTokens = afterPhrase(line, "end group")) {
            result = loader.endGroup(line, endTokens);
        } else {
            result = loader.keyLine(line);
        }
        // The first bad line ends the load. What was read before it stays in place, and the
        // callers refresh the pointers in either case.
        if (result != 0) {
            return -1;
        }
    }
    return 0;
}

// Needs the schema loaded first, because success and property records name comms, keys and groups
// that are turned into indexes here. Loading the schema anew can shift those indexes, so the
// messages then have to be read again too.
int CommConfig::loadMessages(LineReader& reader) {
    enum Section { kNone, kServer, kSuccess, kProperty };
    Section section = kNone;
    int index = 0;
    Token line;
    bool headerSeen = false;
    while (reader.next(line)) {
        if (isSkipped(line)) {
            continue;
        }
        // The first line that is not skipped is dropped whatever it holds, so a section must not
        // start on it.
        if (!headerSeen) {
            headerSeen = true;
            continue;
        }
        const char* tokens = nullptr;
        if ((tokens = afterPhrase(line, "start serverErrorMessage")) != nullptr ||
            (tokens = afterPhrase(line, "start successMessage")) != nullptr ||
            (tokens = afterPhrase(line, "start propertyErrorMessage")) != nullptr) {
            section = std::strstr(line, "start serverErrorMessage") != nullptr ? kServer
                      : std::strstr(line, "start successMessage") != nullptr   ? kSuccess
                                                                               : kProperty;
            Token token;
            // The default number of records per section, used when the start line gives no number
            // or a negative one.
            int capacity = section == kServer ? 300 : section == kSuccess ? 32 : 500;
            if (nextToken(&tokens, token)) {
                const int number = KXWAtoi(token);
                if (number >= 0) {
                    capacity = number;
                }
                KXWLogPrint(kLogModule, kLevelDetail,
                            section == kServer    ? "Specific iMaxServerError = %d\n"
                            : section == kSuccess ? "Specific iMaxServerSuccess = %d\n"
                                                  : "Specific iMaxPropertyError = %d\n",
                            capacity);
            }
            const char* empty = intern("");
            if (section == kServer) {
                // The table is made at its full capacity with blank records whose text is the
                // empty string, not null. The loaded count goes back to 0 and is kept apart from
                // the capacity, so a section started again replaces the earlier one.
                serverErrors_.assign(static_cast<size_t>(capacity), ServerErrorRecord{0, 0, empty});
                serverErrorsLoaded_ = 0;
                iMaxServerError = capacity;
            } else if (section == kSuccess) {
                successMessages_.assign(static_cast<size_t>(capacity), SuccessRecord{0, empty});
                iMaxServerSuccess = capacity;
            } else {
                propertyErrors_.assign(static_cast<size_t>(capacity),
                                       PropertyErrorRecord{0, 0, 0, 0, 0, empty});
                propertyErrorsLoaded_ = 0;
                iMaxPropertyError = capacity;
            }
            refreshPointers();
            index = 0;
            continue;
        }
        if (std::strstr(line, "end serverErrorMessage") != nullptr ||
            std::strstr(line, "end propertyErrorMessage") != nullptr ||
            std::strstr(line, "end successMessage") != nullptr) {
            section = kNone;
            continue;
        }
        // Lines between the sections are ignored, not treated as errors.
        if (section == kNone) {
            continue;
        }
        const char* cursor = line;
        Token token;
        if (section == kServer) {
            if (index >= iMaxServerError) {
                KXWLogPrint(kLogModule, kLevelError,
                            "Server error index outOfBound, load error, [%d >= %d]\n", index,
                            iMaxServerError);
                return -1;
            }
            // A line holds the code, the level and then the text up to its end: "1001 2 Login
            // failed" gives code 1001, level 2 and "Login failed".
            ServerErrorRecord record{};
            if (!nextToken(&cursor, token)) {
                KXWLogPrint(kLogModule, kLevelError, "Extract error code error\n");
                return -1;
            }
            record.iCode = KXWAtoi(token);
            if (!nextToken(&cursor, token)) {
                KXWLogPrint(kLogModule, kLevelError, "Extract error level error, [%d]\n",
                            record.iCode);
                return -1;
            }
            record.iLevel = KXWAtoi(token);
            record.szText = messageText(cursor, record.iCode);
            serverErrors_[static_cast<size_t>(index++)] = record;
            serverErrorsLoaded_ = static_cast<size_t>(index);
        } else if (section == kSuccess) {
            if (index >= iMaxServerSuccess) {
                KXWLogPrint(kLogModule, kLevelError,
                            "Server success index outOfBound, load error, [%d >= %d]\n", index,
                            iMaxServerSuccess);
                return -1;
            }
            SuccessRecord record{};
            if (!nextToken(&cursor, token)) {
                KXWLogPrint(kLogModule, kLevelError, "Extract error comm error, [%d]\n", index);
                return -1;
            }
            // An unknown comm does not fail the load here, as it does for property errors. The
            // record keeps index -1, which matches no valid comm.
            record.iCommIdx = GetCommIndex(token);
            // A success line has no code, so the record's position is passed instead; messageText
            // uses it just for its log line.
            record.szText = messageText(cursor, index);
            successMessages_[static_cast<size_t>(index++)] = record;
        } else {
            if (index >= iMaxPropertyError) {
                KXWLogPrint(kLogModule, kLevelError,
                            "Property error index outOfBound, load error, [%d >= %d]\n", index,
                            iMaxPropertyError);
                return -1;
            }
            PropertyErrorRecord record{};
            if (!nextToken(&cursor, token)) {
                KXWLogPrint(kLogModule, kLevelError, "Extract error comm error, [%d]\n", index);
                return -1;
            }
            record.iCommIdx = GetCommIndex(token);
            if (record.iCommIdx < 0) {
                KXWLogPrint(kLogModule, kLevelError, "Get error comm error, [%d][%s]\n", index,
                            token);
                return -1;
            }
            if (!nextToken(&cursor, token)) {
                KXWLogPrint(kLogModule, kLevelError, "Extract error key error, [%d]\n", index);
                return -1;
            }
            // The name after the comm is tried as a top-level key and then as a group, so a key
            // wins over a group of the same name. A group needs one more token for the subkey.
            // Both "foo ssid 5 1 text" and "foo wlan ssid 5 1 text" are valid, with iKeyIdx
            // holding the key's index in the first and the group's in the second.
            record.iKeyIdx = FindKey(token, record.iCommIdx);
            if (record.iKeyIdx < 0) {
                record.iKeyIdx = GetGroupIndex(token, record.iCommIdx);
                if (record.iKeyIdx < 0) {
                    KXWLogPrint(kLogModule, kLevelError, "Get error key error, [%d][%s]\n", index,
                                token);
                    return -1;
                }
                if (!nextToken(&cursor, token)) {
                    KXWLogPrint(kLogModule, kLevelError, "Extract error sub key error, [%d]\n",
                                index);
                    return -1;
                }
                record.iSubkeyIdx = GetKeyIndex(token, record.iKeyIdx, record.iCommIdx);
                if (record.iSubkeyIdx < 0) {
                    KXWLogPrint(kLogModule, kLevelError, "Get error sub key error, [%d][%s]\n",
                                index, token);
                    return -1;
                }
            }
            if (!nextToken(&cursor, token)) {
                KXWLogPrint(kLogModule, kLevelError, "Extract error code error\n");
                return -1;
            }
            record.iCode = KXWAtoi(token);
            if (!nextToken(&cursor, token)) {
                KXWLogPrint(kLogModule, kLevelError, "Extract error level error, [%d]\n",
                            record.iCode);
                return -1;
            }
            record.iLevel = KXWAtoi(token);
            record.szText = messageText(cursor, record.iCode);
            propertyErrors_[static_cast<size_t>(index++)] = record;
            propertyErrorsLoaded_ = static_cast<size_t>(index);
        }
    }
    return 0;
}

// The text is what follows the one character after the last token; one trailing line end goes.
const char* CommConfig::messageText(const char* cursor, int code) {
    // The cursor rests on the separator after the last token, so blanks beyond that one are kept
    // as part of the text. A line that ends at the token gives an empty message.
    std::string text = *cursor == '\0' ? std::string() : std::string(cursor + 1);
    if (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // The limit counts the NUL, so at most KXWCOMM_MESSAGE_SIZE - 1 bytes stay and the text fits
    // the buffers that copyMessage fills. A longer text is logged and cut, and the load goes on.
    if (text.size() >= KXWCOMM_MESSAGE_SIZE) {
        KXWLogPrint(kLogModule, kLevelError, "error msg is overflow, [%d][%d]\n", code,
                    static_cast<int>(text.size()));
        text.resize(KXWCOMM_MESSAGE_SIZE - 1);
    }
    return intern(text);
}

int CommConfig::LoadFromMemory(const char* schema, const char* messages, int schemaRecordSize,
                               int messageRecordSize) {
    if (schema == nullptr || schemaRecordSize <= 0) {
        KXWLogPrint(kLogModule, kLevelError, "Comm Config open failed, %p(%d)\n",
                    static_cast<const void*>(schema), schemaRecordSize);
        return -1;
    }
    LineReader schemaReader(schema, schemaRecordSize);
    int result = loadSchema(schemaReader);
    // Runs after a failed load too, since the loader may have stopped after changing the vectors.
    // It must also come before the messages, whose names are looked up through these pointers.
    refreshPointers();
    if (messages != nullptr && messageRecordSize > 0) {
        LineReader messageReader(messages, messageRecordSize);
        result = loadMessages(messageReader);
        refreshPointers();
    }
    return result;
}

int CommConfig::LoadFromFile(const char* schemaPath, const char* messagePath) {
    std::FILE* file = schemaPath == nullptr ? nullptr : std::fopen(schemaPath, "r");
    if (file == nullptr) {
        // A null path is handled like a file that cannot be opened. It is logged as "(null)"
        // because passing a null pointer for "%s" is undefined.
        KXWLogPrint(kLogModule, kLevelError, "Comm Config open file failed, %s\n",
                    schemaPath == nullptr ? "(null)" : schemaPath);
        return -1;
    }
    LineReader schemaReader(file);
    int result = loadSchema(schemaReader);
    std::fclose(file);
    refreshPointers();
    if (messagePath == nullptr) {
        return result;
    }
    std::FILE* messageFile = std::fopen(messagePath, "r");
    // A message file that cannot be opened is no failure: the result of the schema stands and the
    // message tables stay as they were.
    if (messageFile == nullptr) {
        return result;
    }
    LineReader messageReader(messageFile);
    result = loadMessages(messageReader);
    std::fclose(messageFile);
    refreshPointers();
    return result;
}

// ---- Lookups ----

void CommConfig::restamp() {
    // Relaxed order is enough because only the uniqueness of the number matters. A changed stamp
    // makes older cache entries fail to match in every thread, without any need to reach the
    // caches of the others.
    stamp_ = nextStamp.fetch_add(1, std::memory_order_relaxed);
}

int CommConfig::GetCommIndex(const char* pcName) const {
    if (pcName == nullptr) {
        KXWLogPrint(kLogModule, kLevelError, "pcName is nullptr");
        return -1;
    }
    // The cache finds the entry by the caller's pointer, and the strcmp below confirms that the
    // text there is still the name. A buffer reused for another name therefore falls through to
    // the hash look-up.
    const CachedName* cached = findCached(this, stamp_, pcName, -1);
    if (cached != nullptr && cached->value < iNumComm &&
        std::strcmp(comms_[static_cast<size_t>(cached->value)].szName, pcName) == 0) {
        return cached->value;
    }
    const int found = commIndex_.find(pcName);
    if (found >= 0 && found < iNumComm) {
        // Only names that were found are cached. An unknown one goes through the index each time
        // and is logged; FindCommSilently is the way to test for a name without that log line.
        keepCached(CachedName{this, stamp_, pcName, -1, found});
        return found;
    }
    KXWLogPrint(kLogModule, kLevelError, "Could not get comidx by name [ %s ]\n", pcName);
    return -1;
}

// Scans from the front, so the first of two groups with one name is returned. A miss, a null name
// or a bad comm index is logged and gives -1; FindGroup answers the same question without logging.
int CommConfig::GetGroupIndex(const char* group, int commIdx) const {
    const CommInfo* info =
        commIdx >= 0 && commIdx < iNumComm ? &comms_[static_cast<size_t>(commIdx)] : nullptr;
    if (info != nullptr && group != nullptr) {
        for (int i = 0; i < info->iNumGroup; ++i) {
            if (std::strcmp(info->pGroups[i].szName, group) == 0) {
                return i;
            }
        }
    }
    KXWLogPrint(kLogModule, kLevelError, "Could not get groupIdx by name [%s][%s]\n",
                info != nullptr ? info->szName : "", group != nullptr ? group : "");
    return -1;
}

// Takes the group index before the comm index, while GetGroup and GetSubkey take the comm first.
// All are plain ints, so the compiler would not notice a swap. The result is a position within
// that group; FindSubkey is the form that does not log.
int CommConfig::GetKeyIndex(const char* subkey, int groupIdx, int commIdx) const {
    const CommGroup* group = GetGroup(commIdx, groupIdx);
    if (group != nullptr && subkey != nullptr) {
        for (int i = 0; i < group->iNumSubkey; ++i) {
            if (std::strcmp(group->pSubkeys[i].szName, subkey) == 0) {
                return i;
            }
        }
    }
    const CommInfo* info = GetComm(commIdx);
    KXWLogPrint(kLogModule, kLevelError, "Could not get keyIdx by name [%s][%s][%s]\n",
                info != nullptr ? info->szName : "", group != nullptr ? group->szName : "",
                subkey != nullptr ? subkey : "");
    return -1;
}

int CommConfig::FindKey(const char* key, int commIdx) const {
    if (key == nullptr || commIdx < 0 || commIdx >= iNumComm) {
        return -1;
    }
    const CommInfo& info = comms_[static_cast<size_t>(commIdx)];
    if (static_cast<size_t>(commIdx) < commStores_.size()) {
        const CommStore& store = *commStores_[static_cast<size_t>(commIdx)];
        // The name index is used only while it covers exactly the keys that the comm publishes. If
        // the counts differ, the scan at the end gives the answer, again the first key with the
        // name.
        if (store.indexedKeys == store.keys.size() &&
            store.keys.size() == static_cast<size_t>(info.iNumKey)) {
            const CachedName* cached = findCached(this, stamp_, key, commIdx);
            if (cached != nullptr && cached->value < info.iNumKey &&
                std::strcmp(info.pKeys[cached->value].szName, key) == 0) {
                return cached->value;
            }
            const int found = store.keyIndex.find(key);
            if (found >= 0) {
                // Kept under the comm's index as scope, so the same literal asked for in another
                // comm does not hit this entry.
                keepCached(CachedName{this, stamp_, key, commIdx, found});
            }
            return found;
        }
    }
    for (int i = 0; i < info.iNumKey; ++i) {
        if (std::strcmp(info.pKeys[i].szName, key) == 0) {
            return i;
        }
    }
    return -1;
}

int CommConfig::FindCommSilently(const char* name) const {
    if (name == nullptr) {
        return -1;
    }
    const int found = commIndex_.find(name);
    return found >= 0 && found < iNumComm ? found : -1;
}

int CommConfig::FindGroup(const char* group, int commIdx) const {
    if (group == nullptr || commIdx < 0 || commIdx >= iNumComm) {
        return -1;
    }
    const CommInfo& info = comms_[static_cast<size_t>(commIdx)];
    for (int i = 0; i < info.iNumGroup; ++i) {
        if (std::strcmp(info.pGroups[i].szName, group) == 0) {
            return i;
        }
    }
    return -1;
}

int CommConfig::FindSubkey(const char* subkey, int groupIdx, int commIdx) const {
    const CommGroup* found = GetGroup(commIdx, groupIdx);
    if (found == nullptr || subkey == nullptr) {
        return -1;
    }
    for (int i = 0; i < found->iNumSubkey; ++i) {
        if (std::strcmp(found->pSubkeys[i].szName, subkey) == 0) {
            return i;
        }
    }
    return -1;
}

// Logs a bad index, while GetEntry, GetGroup and GetSubkey return null without a word. The pointer
// leads into the loaded tables and is good until the next load or Clear.
const CommInfo* CommConfig::GetComm(int commIdx) const {
    if (commIdx < 0 || commIdx >= iNumComm) {
        KXWLogPrint(kLogModule, kLevelError, "OutOfBound, GetCommFaild [%d]\n", commIdx);
        return nullptr;
    }
    return &comms_[static_cast<size_t>(commIdx)];
}

const CommEntry* CommConfig::GetEntry(int commIdx, int keyIdx) const {
    if (commIdx < 0 || commIdx >= iNumComm) {
        return nullptr;
    }
    const CommInfo& info = comms_[static_cast<size_t>(commIdx)];
    // A key index of -1 is answered with null, so the result of FindKey can be passed in
    // unchecked, as GetEntryByName does.
    return keyIdx >= 0 && keyIdx < info.iNumKey ? &info.pKeys[keyIdx] : nullptr;
}

const CommGroup* CommConfig::GetGroup(int commIdx, int groupIdx) const {
    if (commIdx < 0 || commIdx >= iNumComm) {
        return nullptr;
    }
    const CommInfo& info = comms_[static_cast<size_t>(commIdx)];
    return groupIdx >= 0 && groupIdx < info.iNumGroup ? &info.pGroups[groupIdx] : nullptr;
}

const CommEntry* CommConfig::GetSubkey(int commIdx, int groupIdx, int subkeyIdx) const {
    const CommGroup* group = GetGroup(commIdx, groupIdx);
    if (group == nullptr || subkeyIdx < 0 || subkeyIdx >= group->iNumSubkey) {
        return nullptr;
    }
    return &group->pSubkeys[subkeyIdx];
}

const CommEntry* CommConfig::GetEntryByName(const char* key, const char* comm) const {
    const int commIdx = GetCommIndex(comm);
    if (commIdx < 0) {
        return nullptr;
    }
    // An unknown comm has been logged by GetCommIndex, but an unknown key just gives null.
    return GetEntry(commIdx, FindKey(key, commIdx));
}

const CommEntry* CommConfig::GetSubkeyByName(const char* subkey, const char* group,
                                             const char* comm) const {
    const int commIdx = GetCommIndex(comm);
    if (commIdx < 0) {
        return nullptr;
    }
    // Each of the three look-ups logs its own miss, so the log shows which of the names was wrong.
    const int groupIdx = GetGroupIndex(group, commIdx);
    if (groupIdx < 0) {
        return nullptr;
    }
    const int subkeyIdx = GetKeyIndex(subkey, groupIdx, commIdx);
    if (subkeyIdx < 0) {
        return nullptr;
    }
    return GetSubkey(commIdx, groupIdx, subkeyIdx);
}

namespace {
void copyMessage(char* text, const char* message) {
    // The caller's buffer must hold KXWCOMM_MESSAGE_SIZE bytes. Printing through "%s" keeps a
    // percent sign in a message as plain text.
    std::snprintf(text, KXWCOMM_MESSAGE_SIZE, "%s", message);
}
}  // namespace

int CommConfig::GetErrorMessage(int code, char* text, int* level) const {
    // Stops at the loaded count, not the capacity: with room for 300 and 20 loaded, the other 280
    // blanks have code 0 and would otherwise answer a question for code 0. The first record with
    // the code wins.
    for (size_t i = 0; i < serverErrorsLoaded_ && i < serverErrors_.size(); ++i) {
        const ServerErrorRecord& record = serverErrors_[i];
        if (record.iCode == code) {
            if (text != nullptr) {
                copyMessage(text, record.szText);
            }
            if (level != nullptr) {
                *level = record.iLevel;
            }
            return 0;
        }
    }
    // An unknown code returns -1 but still fills what the caller asked for: level 0 and the
    // general text with the code in it. Both text and level may be null.
    if (level != nullptr) {
        *level = 0;
    }
    if (text != nullptr) {
        std::snprintf(text, KXWCOMM_MESSAGE_SIZE, kUnknownError, code);
    }
    return -1;
}

int CommConfig::GetPropertyErrorMessage(int code, const char* subkey, const char* group,
                                        const char* comm, char* text) const {
    // Each step runs only if the one before succeeded, so a wrong comm is logged once and not
    // again as a missing group and subkey.
    const int commIdx = GetCommIndex(comm);
    const int groupIdx = commIdx >= 0 ? GetGroupIndex(group, commIdx) : -1;
    const int subkeyIdx = groupIdx >= 0 ? GetKeyIndex(subkey, groupIdx, commIdx) : -1;
    if (commIdx >= 0 && groupIdx >= 0 && subkeyIdx >= 0) {
        for (size_t i = 0; i < propertyErrorsLoaded_ && i < propertyErrors_.size(); ++i) {
            const PropertyErrorRecord& record = propertyErrors_[i];
            if (record.iCommIdx == commIdx && record.iKeyIdx == groupIdx &&
                record.iSubkeyIdx == subkeyIdx && record.iCode == code) {
                if (text != nullptr) {
                    copyMessage(text, record.szText);
                }
                return 0;
            }
        }
    }
    // The general text is written only for codes of 0 and below. For an unknown positive code the
    // buffer is left untouched, so the caller must look at the -1 before using it.
    if (code <= 0 && text != nullptr) {
        std::snprintf(text, KXWCOMM_MESSAGE_SIZE, kUnknownError, code);
    }
    return -1;
}

int CommConfig::GetKeyPropertyErrorMessage(int code, const char* key, const char* comm,
                                           char* text) const {
    const int commIdx = GetCommIndex(comm);
    // A key that the schema does not know is not logged here, as FindKey is silent; GetCommIndex
    // does log an unknown comm.
    const int keyIdx = commIdx >= 0 ? FindKey(key, commIdx) : -1;
    if (commIdx >= 0 && keyIdx >= 0) {
        for (size_t i = 0; i < propertyErrorsLoaded_ && i < propertyErrors_.size(); ++i) {
            const PropertyErrorRecord& record = propertyErrors_[i];
            if (record.iCommIdx == commIdx && record.iKeyIdx == keyIdx && record.iCode == code) {
                if (text != nullptr) {
                    copyMessage(text, record.szText);
                }
                return 0;
            }
        }
    }
    // The same rule as for subkeys: an unmatched positive code returns -1 with the buffer
    // unchanged.
    if (code <= 0 && text != nullptr) {
        std::snprintf(text, KXWCOMM_MESSAGE_SIZE, kUnknownError, code);
    }
    return -1;
}

const SuccessRecord* CommConfig::FindSuccessRecord(int commIdx) const {
    for (int i = 0; i < iMaxServerSuccess; ++i) {
        // Unused slots have comm index 0, which is also the index of the first comm. The test for
        // a text keeps them from being returned for it, and also passes over a loaded record whose
        // message is empty.
        if (successMessages_[static_cast<size_t>(i)].iCommIdx == commIdx &&
            successMessages_[static_cast<size_t>(i)].szText[0] != '\0') {
            return &successMessages_[static_cast<size_t>(i)];
        }
    }
    return nullptr;
}
