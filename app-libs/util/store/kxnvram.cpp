/*
 * Puts a directory for keys, size checks and RSA encryption of selected string values on top of
 * the SQLite key/value table. A typical call forms the full key in a local buffer, hands it to the
 * matching KXSqlite call and maps the store's result; the array and series reads return a count
 * instead. String writes go through storedForm and string reads through ruleDecrypt when a rule of
 * the right kind matches, so a key that is both written and read encrypted needs a rule of each
 * kind. Numbers and blobs never consult the rules. Directory, key texts and rules are read here
 * without a lock, so they are set first: KXNvramReset, KXNvramOpen (which empties the directory),
 * then the setters.
 */
#include "util/store/kxnvram.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "util/crypto/kxwrsa.h"

namespace {

using FullKey = std::array<char, KX_NVRAM_KEY_SIZE>;

// Copies a text that must fit whole; false (output untouched) when it does not.
bool copyWhole(char* output, size_t size, const char* text) {
    if (text == nullptr) {
        return false;
    }
    // strnlen stops at size, so a text with no terminator within size bytes gives length == size
    // and is refused. With size 128 the longest text taken has 127 characters, and length + 1
    // below copies its terminator too.
    size_t length = strnlen(text, size);
    if (length >= size) {
        return false;
    }
    std::memcpy(output, text, length + 1);
    return true;
}

// The full key of `key`: without its leading '/', or under the directory.
bool makeFullKey(const KXNvram* nvram, const char* key, FullKey& out) {
    if (key == nullptr) {
        return false;
    }
    int n;
    // With directory "cfg", the key "port" becomes "cfg/port" while "/port" becomes "port".
    if (key[0] == '/') {
        n = std::snprintf(out.data(), out.size(), "%s", key + 1);
    } else if (nvram->directory[0] != '\0') {
        n = std::snprintf(out.data(), out.size(), "%s/%s", nvram->directory, key);
    } else {
        n = std::snprintf(out.data(), out.size(), "%s", key);
    }
    // snprintf returns the length the whole text needs, not what it wrote: 127 passes, 128 is
    // refused. After a refusal `out` may hold a cut key, so callers must not use it.
    return n >= 0 && static_cast<size_t>(n) < out.size();
}

// The first rule of the given kind that matches in table order, or null. The kinds are searched
// separately, so a kind-1 rule has no effect on reads and a kind-2 rule none on writes. An empty
// prefix or substring sets no limit. The result points into the caller's rule table, not into a
// copy.
const KXNvramRule* findRule(const KXNvram* nvram, const char* fullKey, int32_t kind) {
    if (nvram->rules == nullptr || nvram->rules->rules == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < nvram->rules->count; ++i) {
        const KXNvramRule& rule = nvram->rules->rules[i];
        size_t prefixLength = strnlen(rule.prefix, sizeof(rule.prefix));
        if (rule.kind == kind && std::strncmp(fullKey, rule.prefix, prefixLength) == 0 &&
            std::strstr(fullKey, rule.substring) != nullptr) {
            return &rule;
        }
    }
    return nullptr;
}

// ---- rule ciphers ----
// The one place where stored strings meet RSA (PKCS#1 v1.5, Base64 text on the stored side).

// Encrypts the value with its terminator under the store's public key into `out` as Base64
// text (always terminated). The text's length, or -1.
int ruleEncrypt(const KXNvram* nvram, const char* value, char* out, size_t outSize) {
    char cipher[kKXWRsaMaxCipherText + 1] = {};
    // The + 1 puts the terminator inside the encrypted data, which is how ruleDecrypt finds the
    // end of the text. It costs one byte of the RSA block: PKCS#1 v1.5 padding takes at least 11
    // bytes, so a 128-byte block holds 117 bytes, or 116 characters and the terminator.
    int length = KXWRsaPublicEncrypt(nvram->publicKey, value,
                                     static_cast<int>(std::strlen(value)) + 1, cipher);
    // Using >= keeps one byte free for the terminator. `out` is written only after this check, so
    // a failure leaves it as it was.
    if (length <= 0 || static_cast<size_t>(length) >= outSize ||
        static_cast<size_t>(length) >= sizeof(cipher)) {
        return -1;
    }
    std::memcpy(out, cipher, static_cast<size_t>(length));
    out[length] = '\0';
    return length;
}

// Decrypts a stored Base64 text under the store's private key into `out` (size bytes, always
// terminated). 0, 1 when the plain text was cut to the size, -1 when it cannot be decrypted.
int ruleDecrypt(const KXNvram* nvram, const char* text, char* out, size_t outSize) {
    char plain[kKXWRsaMaxPlainLength + 1] = {};
    int length =
        KXWRsaPrivateDecrypt(nvram->privateKey, text, static_cast<int>(std::strlen(text)), plain);
    // A zero outSize must be refused here, because outSize - 1 below would wrap around to a huge
    // size. `out` is still untouched at this point, which lets KXNvramGetString leave its caller's
    // buffer unchanged on failure.
    if (length < 0 || length > kKXWRsaMaxPlainLength || outSize == 0) {
        return -1;
    }
    // The value was encrypted with its terminator; a block without one ends at its length.
    size_t textLength = strnlen(plain, static_cast<size_t>(length));
    // For the value "abc" the plain block is 4 bytes and textLength is 3. With outSize 3, two
    // characters are copied, `out` becomes "ab" and the result is 1; with outSize 4 the whole text
    // fits and the result is 0.
    size_t copied = textLength < outSize - 1 ? textLength : outSize - 1;
    std::memcpy(out, plain, copied);
    out[copied] = '\0';
    return copied < textLength ? 1 : 0;
}

// The text to store for a string value under the full key: the value, or its encryption under a
// kind-1 rule. False when it does not fit the work buffer or cannot be encrypted.
bool storedForm(const KXNvram* nvram, const char* fullKey, const char* value, char* work,
                size_t workSize) {
    // The plain value has to fit the work buffer even when a rule will replace it with its
    // encryption.
    if (!copyWhole(work, workSize, value)) {
        return false;
    }
    if (findRule(nvram, fullKey, KX_NVRAM_RULE_ENCRYPT_ON_WRITE) == nullptr) {
        return true;
    }
    // When this fails, `work` still holds the plain text copied above. Callers must drop the item
    // on false, otherwise a value that a rule wants encrypted would be stored readable.
    return ruleEncrypt(nvram, value, work, workSize) > 0;
}

// Full keys of a key list; a key that does not fit becomes null, which the store treats as a
// failed (or absent) item.
struct FullKeys {
    std::vector<FullKey> keys;
    std::vector<const char*> pointers;
};

// False only for a null list or a negative count; a single bad key just gets a null pointer, so
// positions still line up with the caller's values. The pointers refer to the buffers in out.keys,
// so `keys` is sized before they are taken and must not be resized afterwards.
bool makeFullKeys(const KXNvram* nvram, const char* const* keys, int count, FullKeys& out) {
    if (keys == nullptr || count < 0) {
        return false;
    }
    out.keys.resize(static_cast<size_t>(count));
    out.pointers.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        out.pointers[i] = makeFullKey(nvram, keys[i], out.keys[i]) ? out.keys[i].data() : nullptr;
    }
    return true;
}

// "<prefix><i>/<suffix>"; false when longer than a series key may be.
bool seriesItemKey(const char* prefix, int i, const char* suffix,
                   std::array<char, KX_SQLITE_MAX_SERIES_KEY + 1>& out) {
    // Prefix "net/list", index 3 and suffix "name" give "net/list3/name". No separator is put
    // between prefix and index.
    int n = std::snprintf(out.data(), out.size(), "%s%d/%s", prefix, i, suffix);
    return n >= 0 && n <= KX_SQLITE_MAX_SERIES_KEY;
}

// Decrypts the found string slots whose keys fall under a kind-2 rule; slots that cannot be
// decrypted are dropped. The number kept.
template <typename KeyOf>
int decryptFound(const KXNvram* nvram, KXSqliteStringSlot* values, int32_t* indexes,
                 const std::vector<int32_t>& found, int foundCount, KeyOf keyOf) {
    // Slots are packed towards the front: `kept` never exceeds `i`, so a move only overwrites a
    // slot already handled. If found is {0, 2, 5} and the second slot cannot be decrypted, slots 0
    // and 1 end up with items 0 and 5, indexes becomes {0, 5} and the result is 2.
    int kept = 0;
    for (int i = 0; i < foundCount; ++i) {
        const char* key = keyOf(found[i]);
        char* slot = values[i];
        if (key != nullptr && findRule(nvram, key, KX_NVRAM_RULE_DECRYPT_ON_READ) != nullptr) {
            // The plain text goes to a separate buffer first, since the slot holds the text being
            // decrypted. Only a negative result drops the item; a plain text cut to the slot is
            // kept.
            char plain[KX_SQLITE_STRING_SLOT];
            if (ruleDecrypt(nvram, slot, plain, sizeof(plain)) < 0) {
                continue;
            }
            std::memcpy(slot, plain, sizeof(plain));
        }
        // With nothing dropped so far, source and destination are the same slot, and memcpy must
        // not be given overlapping memory.
        if (kept != i) {
            std::memcpy(values[kept], slot, KX_SQLITE_STRING_SLOT);
        }
        if (indexes != nullptr) {
            indexes[kept] = found[i];
        }
        ++kept;
    }
    return kept;
}

}  // namespace

// Translates store results: 0 stays 0, -2 (a text cut to the buffer) becomes 1, and anything else
// becomes -1. Calls that return a count must not go through it, as a count of 3 would come out as
// -1.
int KXNvramMapResult(int storeResult) {
    if (storeResult == 0) {
        return 0;
    }
    return storeResult == -2 ? 1 : -1;
}

// Has to run before the first KXNvramSetRules or KXNvramClose, because both delete the rules
// pointer and would otherwise free an uninitialized one. On an object that already has rules, the
// descriptor is lost without being freed.
int KXNvramReset(KXNvram* nvram) {
    if (nvram == nullptr) {
        return -1;
    }
    nvram->directory[0] = '\0';
    nvram->fullKey[0] = '\0';
    nvram->publicKey[0] = '\0';
    nvram->privateKey[0] = '\0';
    nvram->rules = nullptr;
    nvram->store.db = nullptr;
    nvram->store.mutex = nullptr;
    return 0;
}

// Leaves the rules and RSA keys alone, but a directory set earlier is gone, so KXNvramSetDir
// belongs after this call.
int KXNvramOpen(KXNvram* nvram, const char* path) {
    if (nvram == nullptr) {
        return -1;
    }
    nvram->directory[0] = '\0';
    return KXNvramMapResult(KXSqliteOpen(path, &nvram->store));
}

// The rules go but the directory and key texts stay. If the object is opened again,
// KXNvramSetRules has to be called again, or strings are written and read without encryption.
int KXNvramClose(KXNvram* nvram) {
    if (nvram == nullptr) {
        return -1;
    }
    delete nvram->rules;
    nvram->rules = nullptr;
    return KXNvramMapResult(KXSqliteClose(&nvram->store));
}

// Releases nothing: the rule descriptor and the database are given up by KXNvramClose, which must
// have run before.
int KXNvramDestroy(KXNvram* /*nvram*/) {
    return 0;
}

// The only call that writes nvram->fullKey. The others form their key in a local buffer, so they
// neither depend on this one nor disturb its result.
int KXNvramMakeKey(KXNvram* nvram, const char* key) {
    if (nvram == nullptr) {
        return -1;
    }
    FullKey full;
    if (!makeFullKey(nvram, key, full)) {
        return -1;
    }
    std::memcpy(nvram->fullKey, full.data(), full.size());
    return 0;
}

// Counts by prefix, so asking for "net/port" also counts "net/port2"; a positive result does not
// prove that the exact key exists. The count is returned unmapped.
int KXNvramExists(KXNvram* nvram, const char* key) {
    FullKey full;
    if (nvram == nullptr || !makeFullKey(nvram, key, full)) {
        return -1;
    }
    int32_t count = 0;
    if (KXSqliteCountByPrefix(&count, full.data(), &nvram->store) != 0) {
        return -1;
    }
    return count;
}

namespace {

// Forms the full key and hands it to the store call; mapped result.
template <typename Call>
int withKey(KXNvram* nvram, const char* key, Call call) {
    FullKey full;
    if (nvram == nullptr || !makeFullKey(nvram, key, full)) {
        return -1;
    }
    return KXNvramMapResult(call(full.data(), &nvram->store));
}

}  // namespace

int KXNvramGetInt(KXNvram* nvram, int32_t* out, const char* key) {
    return withKey(nvram, key,
                   [&](const char* k, KXSqlite* s) { return KXSqliteGetInt(out, k, s); });
}

int KXNvramGetLong(KXNvram* nvram, int64_t* out, const char* key) {
    return withKey(nvram, key,
                   [&](const char* k, KXSqlite* s) { return KXSqliteGetLong(out, k, s); });
}

int KXNvramGetULong(KXNvram* nvram, uint64_t* out, const char* key) {
    return withKey(nvram, key,
                   [&](const char* k, KXSqlite* s) { return KXSqliteGetULong(out, k, s); });
}

int KXNvramSetInt(KXNvram* nvram, int32_t value, const char* key) {
    return withKey(nvram, key,
                   [&](const char* k, KXSqlite* s) { return KXSqliteWriteInt(value, k, s); });
}

int KXNvramSetLong(KXNvram* nvram, int64_t value, const char* key) {
    return withKey(nvram, key,
                   [&](const char* k, KXSqlite* s) { return KXSqliteWriteLong(value, k, s); });
}

int KXNvramSetULong(KXNvram* nvram, uint64_t value, const char* key) {
    return withKey(nvram, key,
                   [&](const char* k, KXSqlite* s) { return KXSqliteWriteULong(value, k, s); });
}

// Without a kind-2 rule the store fills the caller's buffer directly. With one, the stored text is
// read into a local slot first, because the Base64 text is longer than its plain text and would be
// cut by a buffer that is large enough for the value.
int KXNvramGetString(KXNvram* nvram, char* buffer, int size, const char* key) {
    if (buffer == nullptr || size < 1) {
        return -1;
    }
    return withKey(nvram, key, [&](const char* k, KXSqlite* s) {
        if (findRule(nvram, k, KX_NVRAM_RULE_DECRYPT_ON_READ) == nullptr) {
            return KXSqliteGetString(buffer, size, k, s);
        }
        char stored[KX_SQLITE_STRING_SLOT];
        int rc = KXSqliteGetString(stored, sizeof(stored), k, s);
        if (rc != 0) {
            return -1;  // absent, or a cut text that no longer decrypts
        }
        int cut = ruleDecrypt(nvram, stored, buffer, static_cast<size_t>(size));
        // The result goes back to store codes here, since withKey maps it once more: -2 reaches
        // the caller as 1.
        return cut < 0 ? -1 : (cut == 1 ? -2 : 0);
    });
}

// `work` receives either the value or its encryption, and nothing is written when storedForm
// fails, so the earlier stored value stays.
int KXNvramSetString(KXNvram* nvram, const char* value, const char* key) {
    if (value == nullptr) {
        return -1;
    }
    return withKey(nvram, key, [&](const char* k, KXSqlite* s) {
        char work[KX_NVRAM_STRING_WORK_SIZE];
        if (!storedForm(nvram, k, value, work, sizeof(work))) {
            return -1;
        }
        return KXSqliteWriteString(work, k, s);
    });
}

int KXNvramGetBlob(KXNvram* nvram, void* buffer, int size, const char* key) {
    return withKey(nvram, key,
                   [&](const char* k, KXSqlite* s) { return KXSqliteGetBlob(buffer, size, k, s); });
}

int KXNvramSetBlob(KXNvram* nvram, const void* data, int length, const char* key) {
    return withKey(nvram, key,
                   [&](const char* k, KXSqlite* s) { return KXSqliteSetBlob(data, length, k, s); });
}

// A key that does not fit is passed on as null in its position, so data, lengths and keys keep the
// same indexes.
int KXNvramSetBlobArray(KXNvram* nvram, const void* const* data, const int* lengths,
                        const char* const* keys, int count) {
    FullKeys full;
    if (nvram == nullptr || !makeFullKeys(nvram, keys, count, full)) {
        return -1;
    }
    return KXNvramMapResult(
        KXSqliteSetBlobArray(data, lengths, full.pointers.data(), count, &nvram->store));
}

// Works on a prefix like KXNvramExists: deleting "net/port" removes "net/port2" as well. A key
// ending in '/' limits the deletion to what lies below it.
int KXNvramDeleteByPrefix(KXNvram* nvram, const char* key) {
    return withKey(nvram, key,
                   [&](const char* k, KXSqlite* s) { return KXSqliteDeleteByPrefix(k, s); });
}

// No full key is formed here, so the directory plays no part and a leading '/' is not removed.
int KXNvramCountMatching(KXNvram* nvram, int32_t* count, const char* a, const char* b) {
    if (nvram == nullptr) {
        return -1;
    }
    return KXNvramMapResult(KXSqliteCountMatching(count, a, b, &nvram->store));
}

// The store's count is returned as it is, without KXNvramMapResult, as in the other array and
// series reads.
int KXNvramGetIntArray(KXNvram* nvram, int32_t* values, int32_t* indexes, const char* const* keys,
                       int count) {
    FullKeys full;
    if (nvram == nullptr || !makeFullKeys(nvram, keys, count, full)) {
        return -1;
    }
    return KXSqliteGetIntArray(values, indexes, full.pointers.data(), count, &nvram->store);
}

int KXNvramGetLongArray(KXNvram* nvram, int64_t* values, int32_t* indexes, const char* const* keys,
                        int count) {
    FullKeys full;
    if (nvram == nullptr || !makeFullKeys(nvram, keys, count, full)) {
        return -1;
    }
    return KXSqliteGetLongArray(values, indexes, full.pointers.data(), count, &nvram->store);
}

// Only the prefix gets the directory. With directory "cfg", prefix "list" and suffix "id", item 2
// is read from "cfg/list2/id".
int KXNvramGetIntSeries(KXNvram* nvram, int32_t* values, int32_t* indexes, const char* prefix,
                        const char* suffix, int count) {
    FullKey full;
    if (nvram == nullptr || !makeFullKey(nvram, prefix, full)) {
        return -1;
    }
    return KXSqliteGetIntSeries(values, indexes, full.data(), suffix, count, &nvram->store);
}

int KXNvramGetLongSeries(KXNvram* nvram, int64_t* values, int32_t* indexes, const char* prefix,
                         const char* suffix, int count) {
    FullKey full;
    if (nvram == nullptr || !makeFullKey(nvram, prefix, full)) {
        return -1;
    }
    return KXSqliteGetLongSeries(values, indexes, full.data(), suffix, count, &nvram->store);
}

int KXNvramGetStringArray(KXNvram* nvram, KXSqliteStringSlot* values, int32_t* indexes,
                          const char* const* keys, int count) {
    FullKeys full;
    if (nvram == nullptr || values == nullptr || count > KX_NVRAM_MAX_STRING_ITEMS ||
        !makeFullKeys(nvram, keys, count, full)) {
        return -1;
    }
    // A local index list is used even when the caller passes no `indexes`, because decryptFound
    // needs each value's position to find its key and match it against the rules. The cast is
    // sound because makeFullKeys has already refused a negative count.
    std::vector<int32_t> found(static_cast<size_t>(count));
    int n =
        KXSqliteGetStringArray(values, found.data(), full.pointers.data(), count, &nvram->store);
    if (n < 0) {
        return n;
    }
    return decryptFound(nvram, values, indexes, found, n,
                        [&](int32_t i) { return full.pointers[static_cast<size_t>(i)]; });
}

int KXNvramGetStringSeries(KXNvram* nvram, KXSqliteStringSlot* values, int32_t* indexes,
                           const char* prefix, const char* suffix, int count) {
    FullKey full;
    if (nvram == nullptr || values == nullptr || suffix == nullptr ||
        count > KX_NVRAM_MAX_STRING_ITEMS || !makeFullKey(nvram, prefix, full)) {
        return -1;
    }
    // Nothing above refuses a negative count here, unlike in the array call, so it is turned into
    // an empty vector; cast directly it would ask for an enormous size.
    std::vector<int32_t> found(static_cast<size_t>(count < 0 ? 0 : count));
    int n =
        KXSqliteGetStringSeries(values, found.data(), full.data(), suffix, count, &nvram->store);
    if (n < 0) {
        return n;
    }
    // One buffer serves all items: each call of the lambda overwrites the key before, which works
    // because decryptFound finishes with a key before asking for the next.
    std::array<char, KX_SQLITE_MAX_SERIES_KEY + 1> itemKey;
    return decryptFound(nvram, values, indexes, found, n, [&](int32_t i) -> const char* {
        return seriesItemKey(full.data(), i, suffix, itemKey) ? itemKey.data() : nullptr;
    });
}

int KXNvramSetIntArray(KXNvram* nvram, const int32_t* values, const char* const* keys, int count) {
    FullKeys full;
    if (nvram == nullptr || !makeFullKeys(nvram, keys, count, full)) {
        return -1;
    }
    return KXNvramMapResult(
        KXSqliteSetIntArray(values, full.pointers.data(), count, &nvram->store));
}

int KXNvramSetLongArray(KXNvram* nvram, const int64_t* values, const char* const* keys, int count) {
    FullKeys full;
    if (nvram == nullptr || !makeFullKeys(nvram, keys, count, full)) {
        return -1;
    }
    return KXNvramMapResult(
        KXSqliteSetLongArray(values, full.pointers.data(), count, &nvram->store));
}

namespace {

// The stored forms of string items; an item that does not fit a 173-byte work buffer or cannot
// be encrypted becomes null, which the store writes as a failed item.
struct StoredValues {
    std::vector<std::array<char, KX_SQLITE_STRING_SLOT>> work;
    std::vector<const char*> pointers;
};

// Prepares string items for an array or series write, with keyOf supplying the full key that the
// rules are matched against. False means the whole call is refused (null list, or a count outside
// 0 to 1280); a single bad item only becomes null. A slot takes 172 characters and the terminator,
// exactly the Base64 length of a 128-byte RSA block (43 groups of 4).
template <typename KeyOf>
bool makeStoredValues(const KXNvram* nvram, const char* const* values, int count, KeyOf keyOf,
                      StoredValues& out) {
    if (values == nullptr || count < 0 || count > KX_NVRAM_MAX_STRING_ITEMS) {
        return false;
    }
    // Sized once before pointers into it are taken; a later resize would leave them dangling.
    out.work.resize(static_cast<size_t>(count));
    out.pointers.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* key = keyOf(i);
        bool ok = key != nullptr && values[i] != nullptr &&
                  storedForm(nvram, key, values[i], out.work[i].data(), out.work[i].size());
        out.pointers[i] = ok ? out.work[i].data() : nullptr;
    }
    return true;
}

}  // namespace

int KXNvramSetStringArray(KXNvram* nvram, const char* const* values, const char* const* keys,
                          int count) {
    FullKeys full;
    StoredValues stored;
    // The order matters: makeFullKeys fills full.pointers, which the lambda given to
    // makeStoredValues then reads.
    if (nvram == nullptr || !makeFullKeys(nvram, keys, count, full) ||
        !makeStoredValues(
            nvram, values, count, [&](int i) { return full.pointers[static_cast<size_t>(i)]; },
            stored)) {
        return -1;
    }
    return KXNvramMapResult(
        KXSqliteSetStringArray(stored.pointers.data(), full.pointers.data(), count, &nvram->store));
}

int KXNvramSetStringSeries(KXNvram* nvram, const char* const* values, const char* prefix,
                           const char* suffix, int count) {
    FullKey full;
    StoredValues stored;
    std::array<char, KX_SQLITE_MAX_SERIES_KEY + 1> itemKey;
    if (nvram == nullptr || suffix == nullptr || !makeFullKey(nvram, prefix, full) ||
        !makeStoredValues(
            nvram, values, count,
            [&](int i) -> const char* {
                // This key only serves the rule lookup. The store call below gets prefix and
                // suffix and forms the item keys itself, so both must follow the same
                // "<prefix><i>/<suffix>" pattern for the right items to be encrypted.
                return seriesItemKey(full.data(), i, suffix, itemKey) ? itemKey.data() : nullptr;
            },
            stored)) {
        return -1;
    }
    return KXNvramMapResult(
        KXSqliteSetStringSeries(stored.pointers.data(), full.data(), suffix, count, &nvram->store));
}

// A null or too long text gives -1 and keeps the previous directory, so later keys would still go
// there if the result is ignored.
int KXNvramSetDir(KXNvram* nvram, const char* directory) {
    if (nvram == nullptr) {
        return -1;
    }
    return copyWhole(nvram->directory, sizeof(nvram->directory), directory) ? 0 : -1;
}

int KXNvramAppendDir(KXNvram* nvram, const char* component) {
    if (nvram == nullptr || component == nullptr) {
        return -1;
    }
    // Joined in a separate buffer because snprintf may not read from the buffer it writes to. A
    // result that is too long also leaves the directory unchanged. "cfg" with component "net"
    // gives "cfg/net".
    char joined[KX_NVRAM_KEY_SIZE];
    int n = std::snprintf(joined, sizeof(joined), "%s/%s", nvram->directory, component);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(joined)) {
        return -1;
    }
    std::memcpy(nvram->directory, joined, sizeof(joined));
    return 0;
}

int KXNvramClearDir(KXNvram* nvram) {
    if (nvram == nullptr) {
        return -1;
    }
    nvram->directory[0] = '\0';
    return 0;
}

// Checks only the length; a text that is not a usable key shows up later, when a value cannot be
// encrypted. On -1 the previous key stays in place.
int KXNvramSetPublicKey(KXNvram* nvram, const char* key) {
    if (nvram == nullptr) {
        return -1;
    }
    return copyWhole(nvram->publicKey, sizeof(nvram->publicKey), key) ? 0 : -1;
}

int KXNvramSetPrivateKey(KXNvram* nvram, const char* key) {
    if (nvram == nullptr) {
        return -1;
    }
    return copyWhole(nvram->privateKey, sizeof(nvram->privateKey), key) ? 0 : -1;
}

// Stored values are not touched by a change of rules; the new rules apply from the next string
// read or write.
int KXNvramSetRules(KXNvram* nvram, const KXNvramRules* rules) {
    if (nvram == nullptr) {
        return -1;
    }
    delete nvram->rules;
    nvram->rules = rules == nullptr ? nullptr : new KXNvramRules(*rules);
    return 0;
}

namespace {

// Decrypts the stored text of one key with the private key and stores it encrypted again with
// the public key; 0, -1 when it could not be done, 1 when the key is absent.
int reencryptKey(KXNvram* nvram, const char* fullKey) {
    char stored[KX_SQLITE_STRING_SLOT];
    int rc = KXSqliteGetString(stored, sizeof(stored), fullKey, &nvram->store);
    if (rc == -1) {
        return 1;
    }
    char plain[KX_SQLITE_STRING_SLOT];
    // A cut is a failure here, for the stored text as well as for the plain text: writing a
    // shortened value back would lose its end for good.
    if (rc != 0 || ruleDecrypt(nvram, stored, plain, sizeof(plain)) != 0) {
        return -1;
    }
    char cipher[KX_NVRAM_STRING_WORK_SIZE];
    if (ruleEncrypt(nvram, plain, cipher, sizeof(cipher)) <= 0) {
        return -1;
    }
    return KXSqliteWriteString(cipher, fullKey, &nvram->store) == 0 ? 0 : -1;
}

}  // namespace

// Goes on after a failure, so -1 can mean that some values were rewritten and others not; there is
// no rollback. Values already done are under the public key, so another run can read them only if
// the private key matches it.
int KXNvramReencrypt(KXNvram* nvram) {
    if (nvram == nullptr) {
        return -1;
    }
    if (nvram->rules == nullptr || nvram->rules->rules == nullptr) {
        return 0;
    }
    int result = 0;
    for (int32_t r = 0; r < nvram->rules->count; ++r) {
        const KXNvramRule& rule = nvram->rules->rules[r];
        if (rule.kind != KX_NVRAM_RULE_DECRYPT_ON_READ) {
            continue;
        }
        // Rules name full keys, as they are matched against them.
        if (strnlen(rule.prefix, sizeof(rule.prefix)) == sizeof(rule.prefix) ||
            strnlen(rule.substring, sizeof(rule.substring)) == sizeof(rule.substring)) {
            result = -1;
            continue;
        }
        if (rule.sourceForm == KX_NVRAM_SOURCE_SINGLE_KEY) {
            if (reencryptKey(nvram, rule.prefix) < 0) {
                result = -1;
            }
        } else if (rule.sourceForm == KX_NVRAM_SOURCE_SERIES) {
            // Tries all 1280 indexes rather than stopping at the first absent key, so gaps in a
            // series are passed over. An absent item returns 1 from reencryptKey and does not
            // count as a failure.
            for (int i = 0; i < KX_NVRAM_MAX_STRING_ITEMS; ++i) {
                std::array<char, KX_SQLITE_MAX_SERIES_KEY + 1> itemKey;
                if (!seriesItemKey(rule.prefix, i, rule.substring, itemKey) ||
                    reencryptKey(nvram, itemKey.data()) < 0) {
                    result = -1;
                }
            }
        }
    }
    return result;
}
