// Response parsing: a reply's status and values go into the response store under the method's
// comm id, entry by entry of the schema; then the session rules (login tokens) and the unwrap
// of forwarded and passthrough replies into the inner request's context.

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "util/container/mbuffersys.h"
#include "util/net/kxhttpclient.h"
#include "util/store/kxwjsonnumber.h"
#include "util/base/kxwstring.h"

namespace {

// Bit 2 of iAccess marks an entry as one to read from a reply. The storing loops ask this before
// they look a name up, so an entry without the bit is skipped even when the reply carries it.
bool isReadable(int32_t access) {
    return (access & 2) != 0;
}

// Integers of up to 15 digits stay exact in cJSON's double; only a longer one may need the text
// it was read from. Replies such as segment lists carry thousands of short numbers, and
// attaching a heap copy of each text would cost about as much as the parse itself.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool mayHoldInexactInteger(const char* text, const char* end) {
    // Sixteen is the first length beyond the 15 digits a double keeps exactly. Digits inside
    // strings or fractions count as well, which costs an unneeded attach but loses no value.
    constexpr ptrdiff_t kLongRun = 16;
    // A run of 16 digits covers one of every 16 positions: only those are looked at, and the
    // run is measured around a digit found there.
    const ptrdiff_t length = end - text;
    // Digits at 5 to 20 show the stepping: position 16 is a digit, the walk back reaches 5, the
    // walk forward reaches 20, and 20 - 5 + 1 = 16 returns true. With digits at 5 to 19 the count
    // is 15 and the scan goes on.
    for (ptrdiff_t at = 0; at < length; at += kLongRun) {
        if (!isDigit(text[at])) {
            continue;
        }
        ptrdiff_t first = at;
        // Both walks stop once 16 digits are covered, so a very long run costs no more than a
        // short one.
        while (first > 0 && at - first < kLongRun && isDigit(text[first - 1])) {
            --first;
        }
        ptrdiff_t last = at;
        while (last + 1 < length && last + 1 - first < kLongRun && isDigit(text[last + 1])) {
            ++last;
        }
        if (last - first + 1 >= kLongRun) {
            return true;
        }
    }
    return false;
}

// KXWJsonParse, with the integer texts attached only where a double may not hold the value:
// every number then reads the same through KXWJsonGetInt64 as with all texts attached.
cJSON* parseReply(const char* text) {
    const char* end = nullptr;
    // The last argument 0 lets text follow the JSON value. `end` then marks where the value
    // stopped, and the digit scan and the attach work on that same stretch.
    cJSON* root = cJSON_ParseWithOpts(text, &end, 0);
    if (root != nullptr && end != nullptr && mayHoldInexactInteger(text, end)) {
        KXWJsonAttachNumberTexts(root, text, end);
    }
    return root;
}

// cJSON's own type tests, inline: the store asks them of each of a reply's thousands of values,
// and each call into the library costs more than the test. `item` is not null.
int typeOf(const cJSON* item) {
    // The low byte holds the kind of value. cJSON keeps its reference and constant-name flags
    // above it, so comparing the unmasked field would miss items that carry those flags.
    return item->type & 0xFF;
}

int64_t numberOf(const cJSON* item) {
    // The reader's result is not checked, so the 0 set here is what callers get when it leaves the
    // value alone.
    int64_t value = 0;
    KXWJsonGetInt64(item, &value);
    return value;
}

// The number after the last '_' of a name, or -1 when there is none.
int suffixOf(const char* name) {
    const char* underscore = name != nullptr ? std::strrchr(name, '_') : nullptr;
    // The character after '_' must be a digit, so "rule_12" gives 12 while "rule_" and "rule_a"
    // give -1. The test also keeps 0 for a real "_0".
    if (underscore == nullptr || underscore[1] < '0' || underscore[1] > '9') {
        return -1;
    }
    return KXWAtoi(underscore + 1);
}

std::string decoded(const char* text) {
    // Decoding does not lengthen text, since "%41" shrinks from three characters to one, so the
    // source length plus a terminator is enough room.
    std::vector<char> out(std::strlen(text) + 1, '\0');
    KXWUrlDecode(text, out.data());
    // The string is built up to the first zero byte, so the unused tail of the buffer is dropped.
    return std::string(out.data());
}

bool parseMac(const char* text, const char* format, int64_t* out) {
    unsigned int b[6];
    int consumed = 0;
    // "%n" stores how many characters were read and is not counted in sscanf's result, so a full
    // match still returns 6. `consumed` is looked at only after that match, when it has been set.
    std::string withEnd = std::string(format) + "%n";
    if (std::sscanf(text, withEnd.c_str(), &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &consumed) !=
            6 ||
        text[consumed] != '\0') {
        // Text left over after the sixth byte makes the match fail, which lets the caller try
        // another format on the same text.
        return false;
    }
    int64_t value = 0;
    for (unsigned int byte : b) {
        // "%2x" also accepts a sign, so "-1" is read as 0xFFFFFFFF. The range check refuses it
        // before it can spill into the neighbouring bytes.
        if (byte > 0xFF) {
            return false;
        }
        // The first byte ends up highest: "01:02:03:04:05:06" becomes 0x010203040506.
        value = (value << 8) | byte;
    }
    *out = value;
    return true;
}

}  // namespace

// Converts one JSON value to the type the schema gives its tag and writes it to the store. A null
// item, an unknown tag or a value whose shape does not fit the type gives -1. For a table it walks
// the subkeys and calls StoreResponseItem for each, which in turn comes back here for the single
// values.
int KXWCOMMUNICATION::StoreResponseValue(int commId, const CommTag* tag, const cJSON* item) {
    void* self = static_cast<void*>(this);
    const CommEntry* entry = nullptr;
    if (item == nullptr || GetEntryByTag(&entry, tag) != 0) {
        return -1;
    }
    const bool device = (m_iProtocol & KXWCOMM_PROTOCOL_DEVICE) != 0;
    const int type = typeOf(item);
    const bool isText = type == cJSON_String && item->valuestring != nullptr;
    const bool isNumber = type == cJSON_Number || type == cJSON_Raw;
    switch (entry->iType) {
        case KXWCOMM_ENTRY_TYPE_C: {
            // With iInForm 1 the value is kept as its JSON text whatever its kind, so an object
            // stays whole and a string keeps its quotes.
            if (entry->iInForm == 1) {
                char* text = cJSON_PrintUnformatted(item);
                if (text == nullptr) {
                    return -1;
                }
                const int result = m_responseValues.SetString(commId, text, tag);
                // cJSON allocated the printed text, so cJSON_free releases it. The store's result
                // is held first, because the text is needed until SetString returns.
                cJSON_free(text);
                return result;
            }
            if (isText) {
                // Replies under the device protocol carry their strings URL-encoded. Under the
                // other protocols a '%' or '+' belongs to the value and must stay.
                if (device) {
                    return m_responseValues.SetString(commId, decoded(item->valuestring).c_str(),
                                                      tag);
                }
                return m_responseValues.SetString(commId, item->valuestring, tag);
            }
            if (isNumber) {
                // The longest 64-bit value, -9223372036854775808, takes 20 characters and a
                // terminator, so 32 bytes hold each result.
                char text[32];
                std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(numberOf(item)));
                return m_responseValues.SetString(commId, text, tag);
            }
            return -1;
        }
        case KXWCOMM_ENTRY_TYPE_B: {
            int32_t value = 0;
            if (cJSON_IsBool(item)) {
                // A JSON true or false is tested first, so it is never passed to numberOf, not
                // even for iInForm 3.
                value = cJSON_IsTrue(item) ? 1 : 0;
            } else if (entry->iInForm == 3 || isNumber) {
                value = numberOf(item) != 0 ? 1 : 0;
            } else if (isText) {
                // Only the first word of the entry means 0, and other text means 1. If that word
                // is "off", then "on" stores 1, and so does a word the schema does not list.
                value = std::strcmp(item->valuestring, entry->aszWords[0]) == 0 ? 0 : 1;
            } else {
                return -1;
            }
            return m_responseValues.SetInt(commId, value, tag);
        }
        case KXWCOMM_ENTRY_TYPE_E: {
            if (isNumber) {
                // A number is stored as the index itself, without a lookup among the words.
                return m_responseValues.SetInt(commId, static_cast<int32_t>(numberOf(item)), tag);
            }
            if (!isText) {
                return -1;
            }
            // Only '%' and '+' change in the decode: most words are compared as they came.
            std::string decodedText;
            const char* text = item->valuestring;
            if (std::strpbrk(text, "%+") != nullptr) {
                // decodedText is declared outside this block because `text`, and later `word`,
                // point into it until the comparison ends.
                decodedText = decoded(text);
                text = decodedText.c_str();
            }
            std::string_view word(text);
            // Only the part before the first blank is compared, so "auto 50" matches the word
            // "auto".
            const size_t blank = word.find(' ');
            if (blank != std::string_view::npos) {
                word = word.substr(0, blank);
            }
            // iMax is an exclusive bound here: 3 tests the indexes 0 to 2. KXWCOMM_MAX_ENUM caps
            // the loop when the schema gives a larger number.
            const int count =
                entry->iMax < KXWCOMM_MAX_ENUM ? static_cast<int>(entry->iMax) : KXWCOMM_MAX_ENUM;
            for (int i = 0; i < count; ++i) {
                if (word == entry->aszWords[i]) {
                    return m_responseValues.SetInt(commId, i, tag);
                }
            }
            return -1;
        }
        case KXWCOMM_ENTRY_TYPE_I:
            if (isText) {
                return m_responseValues.SetInt(commId, KXWAtoi(item->valuestring), tag);
            }
            if (isNumber) {
                return m_responseValues.SetInt(commId, static_cast<int32_t>(numberOf(item)), tag);
            }
            return -1;
        case KXWCOMM_ENTRY_TYPE_L:
            if (isText) {
                // atoll gives 0 for text that does not start with a number, so such text is stored
                // as 0 and not refused.
                return m_responseValues.SetLong(commId, std::atoll(item->valuestring), tag);
            }
            if (isNumber) {
                return m_responseValues.SetLong(commId, numberOf(item), tag);
            }
            return -1;
        case KXWCOMM_ENTRY_TYPE_P: {
            unsigned int o[4];
            // Each part is range-checked before the shifts, since a part above 255 would run into
            // the bits of the one before it.
            if (!isText ||
                std::sscanf(item->valuestring, "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]) != 4 ||
                o[0] > 255 || o[1] > 255 || o[2] > 255 || o[3] > 255) {
                return -1;
            }
            const uint32_t value = (o[0] << 24) | (o[1] << 16) | (o[2] << 8) | o[3];
            return m_responseValues.SetInt(commId, static_cast<int32_t>(value), tag);
        }
        case KXWCOMM_ENTRY_TYPE_M: {
            int64_t value = 0;
            // Three spellings are tried in turn: with colons, with dashes and without separators.
            // The colon form is decoded first because ':' can arrive as "%3A". parseMac refuses
            // leftovers, so one spelling is not half-read as another.
            if (!isText ||
                !(parseMac(decoded(item->valuestring).c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &value) ||
                  parseMac(item->valuestring, "%2x-%2x-%2x-%2x-%2x-%2x", &value) ||
                  parseMac(item->valuestring, "%2x%2x%2x%2x%2x%2x", &value))) {
                Log(4, "(0x%p): GetValue type mac error\n", self);
                return -1;
            }
            return m_responseValues.SetLong(commId, value, tag);
        }
        case KXWCOMM_ENTRY_TYPE_T: {
            // iGroupRef names the group of the same comm whose subkeys describe the table's
            // members.
            const CommGroup* group = m_pSchema->GetGroup(tag->iCommIdx, entry->iGroupRef);
            if (group == nullptr) {
                return -1;
            }
            // Stores the readable subkeys of one object under the given instance. A subkey absent
            // from the object is passed on as null, which StoreResponseItem ignores.
            auto storeKeys = [&](const cJSON* object, int instance) {
                for (int k = 0; k < group->iNumSubkey; ++k) {
                    if (!isReadable(group->pSubkeys[k].iAccess)) {
                        continue;
                    }
                    const CommTag sub{tag->iCommIdx, entry->iGroupRef, k, instance, -1, -1, -1};
                    StoreResponseItem(
                        commId, &sub,
                        cJSON_GetObjectItemCaseSensitive(object, group->pSubkeys[k].szName));
                }
            };
            if (cJSON_IsArray(item)) {
                int i = 0;
                for (const cJSON* element = item->child; element != nullptr;
                     element = element->next, ++i) {
                    // In an array group the position becomes the instance, so elements stay apart.
                    // Otherwise they share the outer instance, and a subkey repeated in a later
                    // element is stored under the same tag.
                    storeKeys(element, group->iArray != 0 ? i : tag->iInstanceIdx);
                }
            } else if (cJSON_IsObject(item)) {
                storeKeys(item, tag->iInstanceIdx);
            }
            // The result is 0 even if single subkeys were refused, or if the item was neither an
            // array nor an object and nothing was stored.
            return 0;
        }
        default:
            return -1;
    }
}

// Sorts an item by the shape the schema expects: an array of plain values, an array of tables, or
// a single value that goes straight to StoreResponseValue. A null item or unknown tag returns 0
// and writes nothing, so callers can pass the result of a lookup without testing it.
int KXWCOMMUNICATION::StoreResponseItem(int commId, const CommTag* tag, const cJSON* item) {
    const CommEntry* entry = nullptr;
    if (item == nullptr || GetEntryByTag(&entry, tag) != 0) {
        return 0;
    }
    if (entry->iArray != 0 && entry->iType != KXWCOMM_ENTRY_TYPE_T) {
        // A lone value where an array is expected is stored as instance 0, so for a plain key 7
        // and [7] read the same.
        if (typeOf(item) != cJSON_Array) {
            CommTag single = *tag;
            single.iInstanceIdx = 0;
            return StoreResponseValue(commId, &single, item);
        }
        int i = 0;
        for (const cJSON* element = item->child; element != nullptr; element = element->next) {
            CommTag at = *tag;
            // The tag of a plain key has no instance yet, so the position fills that level. Inside
            // a group instance the level is taken and the position goes one deeper: [5, 6] under
            // instance 2 is stored at (2, 0) and (2, 1).
            if (tag->iInstanceIdx < 0) {
                at.iInstanceIdx = i;
            } else {
                at.iElementIdx = i;
            }
            // The result is dropped on purpose of the loop's order: a refused element leaves a
            // gap, and those after it keep their own positions.
            StoreResponseValue(commId, &at, element);
            ++i;
        }
        return 0;
    }
    if (entry->iArray != 0 && entry->iType == KXWCOMM_ENTRY_TYPE_T) {
        const CommGroup* group = m_pSchema->GetGroup(tag->iCommIdx, entry->iGroupRef);
        if (group == nullptr || !cJSON_IsArray(item)) {
            return -1;
        }
        int position = 0;
        for (const cJSON* element = item->child; element != nullptr;
             element = element->next, ++position) {
            const cJSON* values = element;
            int suffix = position;
            // With named instances each element wraps its values in a member whose name ends in a
            // number. {"rule_3": {...}} gives suffix 3 and the inner object as values. Without
            // them the suffix is simply the position.
            if (group->iNamedInstances != 0) {
                const cJSON* first = element->child;
                suffix = first != nullptr ? suffixOf(first->string) : -1;
                values = first;
            }
            if (values == nullptr) {
                // An element without a member has nothing to store, but the loop still advances
                // `position`, so later elements keep their place and the final count includes it.
                continue;
            }
            for (int k = 0; k < group->iNumSubkey; ++k) {
                if (!isReadable(group->pSubkeys[k].iAccess)) {
                    continue;
                }
                // The tag keeps both addresses of the element: `position` is where it stood in the
                // array, `suffix` the number from its name. The first element {"rule_3": {...}}
                // gets position 0 and suffix 3.
                const CommTag sub{
                    tag->iCommIdx, entry->iGroupRef, k, tag->iInstanceIdx, position, -1, suffix};
                StoreResponseItem(
                    commId, &sub,
                    cJSON_GetObjectItemCaseSensitive(values, group->pSubkeys[k].szName));
            }
        }
        if (tag->iSubkeyIdx >= 0 && tag->iInstanceIdx >= 0) {
            // The length of a table nested in an instance is kept under its own key: elements
            // that carry none of the read keys leave no other value to count them by.
            m_responseValues.SetInt(commId, position, tag);
        }
        return 0;
    }
    return StoreResponseValue(commId, tag, item);
}

// Stores one group of a comm. A group that the reply does not carry counts as success. For an
// array group the walk numbers the instances and hands the subkeys of each to StoreResponseItem.
int KXWCOMMUNICATION::StoreResponseGroup(int commId, int groupIdx, int commIdx, const cJSON* item) {
    void* self = static_cast<void*>(this);
    const CommGroup* group = m_pSchema->GetGroup(commIdx, groupIdx);
    if (group == nullptr || item == nullptr) {
        return 0;
    }
    auto storeKeys = [&](const cJSON* object, int instance, int suffix) {
        for (int k = 0; k < group->iNumSubkey; ++k) {
            if (!isReadable(group->pSubkeys[k].iAccess)) {
                continue;
            }
            const CommTag tag{commIdx, groupIdx, k, instance, -1, suffix, -1};
            StoreResponseItem(commId, &tag,
                              cJSON_GetObjectItemCaseSensitive(object, group->pSubkeys[k].szName));
        }
    };
    if (group->iArray == 0) {
        // A group that is not an array has one set of values, and -1 marks the instance and suffix
        // levels as unused.
        storeKeys(item, -1, -1);
        return 0;
    }
    if (!cJSON_IsArray(item)) {
        return -1;
    }
    const bool device = (m_iProtocol & KXWCOMM_PROTOCOL_DEVICE) != 0;
    const size_t prefix = std::strlen(group->szName);
    int i = 0;
    for (const cJSON* element = item->child; element != nullptr; element = element->next, ++i) {
        if (!device) {
            // Outside the device protocol an element holds the subkeys directly, so its position
            // serves as both instance and suffix.
            storeKeys(element, i, i);
            continue;
        }
        const cJSON* first = element->child;
        // A device element must wrap its values in a member named after the group plus '_'. The
        // test at `prefix` tells "rule_1" from "ruleset_1" for a group "rule". That index lies
        // within the string or on its terminator, because strncmp has already matched the
        // characters before it.
        if (first == nullptr || first->string == nullptr ||
            std::strncmp(first->string, group->szName, prefix) != 0 ||
            first->string[prefix] != '_') {
            Log(2, "(0x%p): slp cJSON_GetObjectItem error, [%s]\n", self, group->szName);
            // The first element that does not fit ends the walk. Instances stored before it stay
            // in the store.
            return -1;
        }
        // For a named group, {"rule_2": {...}} as first element is instance 0 with suffix 2. For
        // other groups the number in the name is ignored and the suffix is 0 too.
        const int suffix = group->iNamedInstances != 0 ? suffixOf(first->string) : i;
        storeKeys(first, i, suffix);
    }
    return 0;
}

// Reads a reply in three steps: the status, the optional sequence envelope, then the values of
// each comm in the method. 0 means the reply was read, even if it reports an error, which is left
// in iErrorCode. -1 means a null argument or text that is not JSON, and -7 a reply to another
// request. HandleSignInResponse relies on the status and values left here.
int KXWCOMMUNICATION::ParseResponse(const char* text, CommMethod* method) {
    void* self = static_cast<void*>(this);
    if (text == nullptr || method == nullptr || m_pSchema == nullptr) {
        Log(2, "(0x%p): Param is null, parse response faild\n", self);
        return -1;
    }
    // The tree is owned by this function, and the items taken from it below are borrowed. Each
    // return after a successful parse has to delete it.
    cJSON* root = parseReply(text);
    if (root == nullptr) {
        Log(2, "(0x%p): json is not valid to build a json object\n", self);
        return -1;
    }
    const int protocol = m_iProtocol;
    int status = 0;
    // Tells a reported status 0 from a reply with no status at all, which decides further down
    // where the values of a push are found.
    bool hasStatus = false;
    if ((protocol & KXWCOMM_PROTOCOL_MASK_ERROR_CODE) != 0) {
        const cJSON* code = cJSON_GetObjectItemCaseSensitive(root, "error_code");
        if (code == nullptr) {
            Log(2, "(0x%p): KXWCOMMUNICATION::ParseResponse():: not contain error_code \n", self);
        } else {
            status = static_cast<int>(numberOf(code));
            hasStatus = true;
        }
        const cJSON* data = cJSON_GetObjectItemCaseSensitive(root, "data");
        // Each of the three fields is replaced only if the reply has it, so an absent one keeps
        // its former value. m_lock is held so that they change together.
        if (status == -40401 && cJSON_IsObject(data)) {
            KXWMutexGuard guard(&m_lock);
            if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(data, "code")) {
                m_iLockCode = static_cast<int32_t>(numberOf(v));
            }
            if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(data, "time")) {
                m_iLockTime = static_cast<int32_t>(numberOf(v));
            }
            if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(data, "max_time")) {
                m_iLockMaxTime = static_cast<int32_t>(numberOf(v));
            }
        }
        if ((protocol & KXWCOMM_PROTOCOL_SERVER) != 0 && status == -80125) {
            const cJSON* result = cJSON_GetObjectItemCaseSensitive(root, "result");
            // cJSON answers a lookup in a null object with null, so a reply without "result" just
            // leaves `limit` null.
            const cJSON* limit = cJSON_GetObjectItemCaseSensitive(result, "clientLimit");
            if (limit != nullptr) {
                KXWMutexGuard guard(&m_lock);
                m_iClientLimit = static_cast<int32_t>(numberOf(limit));
            }
        }
    } else if ((protocol & KXWCOMM_PROTOCOL_MSGID) != 0) {
        // A reply without "rval" counts as a success, as one without "seq" carries seq 0.
        const cJSON* rval = cJSON_GetObjectItemCaseSensitive(root, "rval");
        status = rval != nullptr ? static_cast<int>(numberOf(rval)) : 0;
        hasStatus = rval != nullptr;
    } else if ((protocol & 0x288) != 0) {
        const cJSON* code = cJSON_GetObjectItemCaseSensitive(root, "errCode");
        // A reply without "errCode" counts as status 0, but hasStatus stays false.
        status = code != nullptr ? static_cast<int>(numberOf(code)) : 0;
        hasStatus = code != nullptr;
    }
    const cJSON* payload = root;
    if ((protocol & KXWCOMM_PROTOCOL_SEQ_ENVELOPE) != 0) {
        const cJSON* seq = cJSON_GetObjectItemCaseSensitive(root, "seq");
        const int64_t replySeq = seq != nullptr ? numberOf(seq) : 0;
        // A push answers no request of ours, so its number is not compared. For other methods a
        // mismatch returns before the status or any value is written, so a foreign reply leaves
        // the method and the store as they were.
        if (method->iPush == 0 && replySeq != method->iSeq) {
            cJSON_Delete(root);
            return -7;
        }
        payload = cJSON_GetObjectItemCaseSensitive(root, "params");
        // The code inside "params" replaces a status found outside. If "params" is missing, the
        // payload is null, the lookup gives null and the loop over the comms does not run.
        const cJSON* code = cJSON_GetObjectItemCaseSensitive(payload, "error_code");
        if (code != nullptr) {
            status = static_cast<int>(numberOf(code));
            hasStatus = true;
        }
    }
    // Set before the values are read, so the caller finds the status even when the reply carries
    // no values.
    method->iErrorCode = status;
    const int commId = method->iCommID;
    {
        // One clock reading and one take of the store's lock for the whole reply.
        CommValuePage::ClockHold clock(&m_responseValues);
        for (int ci = 0; ci < method->iCommCount && payload != nullptr; ++ci) {
            const int commIdx = method->aiCommIdx[ci];
            const CommInfo* info = m_pSchema->GetComm(commIdx);
            // A negative response type marks a comm with no values to read, and the other comms of
            // the method still get their turn.
            if (info == nullptr || info->iResponseType < 0) {
                continue;
            }
            const cJSON* values = nullptr;
            bool keys = true;
            const int type = info->iResponseType;
            // Types other than 0 take the payload's "param", or its groups, for a single comm.
            // Only the first comm of a combined request may read them.
            if (type != 0 && ci > 0) {
                Log(2,
                    "(0x%p): The KXWCOMM_RESPONSE_TYPE_%d, not support the combo requests more "
                    "than one\n",
                    self, type);
                continue;
            }
            if (type == 0) {
                values = payload;
                const int pt = info->iProtocolType;
                // In a combined reply the values may sit under the comm's own name. If no such
                // member exists, the payload itself is used.
                if (pt == 2 && (method->iKind == 1 || method->iKind == 5)) {
                    const cJSON* own = cJSON_GetObjectItemCaseSensitive(payload, info->szName);
                    if (own != nullptr) {
                        values = own;
                    }
                } else if (pt == 3 || pt == 5 || pt == 6) {
                    if (ci > 0) {
                        Log(2,
                            "(0x%p): The KXWCOMM_PROTOCOL_BUSINESS_CLOUD, not support the combo "
                            "requests more than one\n",
                            self);
                        continue;
                    }
                    // A push without a status has its values under "params", or under "data"
                    // inside it when present. A reply to a request has them under "result".
                    if (method->iPush != 0 && !hasStatus) {
                        values = cJSON_GetObjectItemCaseSensitive(payload, "params");
                        const cJSON* data = cJSON_GetObjectItemCaseSensitive(values, "data");
                        if (data != nullptr) {
                            values = data;
                        }
                    } else {
                        values = cJSON_GetObjectItemCaseSensitive(payload, "result");
                    }
                }
            } else if (type == 1) {
                values = cJSON_GetObjectItemCaseSensitive(payload, "param");
            } else if (type == 2) {
                const cJSON* param = cJSON_GetObjectItemCaseSensitive(payload, "param");
                if (!cJSON_IsArray(param)) {
                    // Ends the loop over the comms, not the function: the tree is still deleted
                    // and the result is still 0.
                    break;
                }
                for (const cJSON* element = param->child; element != nullptr;
                     element = element->next) {
                    // "param" is a list of one-member objects such as [{"a": 1}, {"b": 2}]. The
                    // member's name picks the key, so the order in the reply does not matter, and
                    // names the schema does not know are passed over.
                    const cJSON* member = element->child;
                    const int key = member != nullptr && member->string != nullptr
                                        ? m_pSchema->FindKey(member->string, commIdx)
                                        : -1;
                    if (key >= 0 && isReadable(info->pKeys[key].iAccess)) {
                        const CommTag tag{commIdx, key, -1, -1, -1, -1, -1};
                        StoreResponseItem(commId, &tag, member);
                    }
                }
                continue;
            } else if (type == 3) {
                const cJSON* param = cJSON_GetObjectItemCaseSensitive(payload, "param");
                if (param == nullptr) {
                    break;
                }
                for (int k = 0; k < info->iNumKey; ++k) {
                    if (!isReadable(info->pKeys[k].iAccess)) {
                        continue;
                    }
                    const cJSON* member =
                        cJSON_GetObjectItemCaseSensitive(param, info->pKeys[k].szName);
                    const CommTag tag{commIdx, k, -1, -1, -1, -1, -1};
                    // The value sits one level deeper, as in {"param": {"k": {"options": [...]}}}.
                    // A key missing from "param" gives a null member, then null options, and is
                    // ignored.
                    StoreResponseItem(commId, &tag,
                                      cJSON_GetObjectItemCaseSensitive(member, "options"));
                }
                continue;
            } else if (type == 4) {
                values = payload;
                // Type 4 replies hold groups only, so the plain keys are not looked up.
                keys = false;
            }
            if (values == nullptr) {
                break;
            }
            if (keys) {
                for (int k = 0; k < info->iNumKey; ++k) {
                    if (!isReadable(info->pKeys[k].iAccess)) {
                        continue;
                    }
                    const CommTag tag{commIdx, k, -1, -1, -1, -1, -1};
                    StoreResponseItem(
                        commId, &tag,
                        cJSON_GetObjectItemCaseSensitive(values, info->pKeys[k].szName));
                }
            }
            // Groups are looked up beside the plain keys in the same object. The index g doubles
            // as the group index in the tags, so it must follow the order of pGroups.
            for (int g = 0; g < info->iNumGroup; ++g) {
                const CommGroup& group = info->pGroups[g];
                if (!isReadable(group.iAccess)) {
                    continue;
                }
                StoreResponseGroup(commId, g, commIdx,
                                   cJSON_GetObjectItemCaseSensitive(values, group.szName));
            }
        }
    }
    cJSON_Delete(root);
    return 0;
}

namespace {

// Whether the comm's part of the method's descriptor names the group.
bool namesGroup(const CommConfig* schema, const CommMethod* method, int ci, const char* group) {
    const MethodParse& parse = method->pParse[ci];
    for (int e = 0; e < parse.iEntryCount; ++e) {
        // An entry with -1 here selects no subkeys of a group, so its aiEntry must not be used as
        // a group index.
        if (parse.aiFirstSubkey[e] == -1) {
            continue;
        }
        const CommGroup* g = schema->GetGroup(method->aiCommIdx[ci], parse.aiEntry[e]);
        if (g != nullptr && std::strcmp(g->szName, group) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The buffer is allocated at first use and then kept, so a context that never unwraps a reply does
// not pay for it. The object owns it, and the next unwrap in the same context overwrites the text.
char* KXWCOMMUNICATION::WireBuffer() {
    if (!m_wireBuffer) {
        m_wireBuffer = std::make_unique<char[]>(KXWCOMM_WIRE_BUFFER_SIZE);
        m_wireBuffer[0] = '\0';
    }
    return m_wireBuffer.get();
}

// Parses the carried reply as the answer to the inner method, in the context `target`, then posts
// the outcome and releases the wrapper. It returns DONE in each case, so the caller must not touch
// the wrapper's slot afterwards.
int KXWCOMMUNICATION::unwrapInner(CommMethod* method, KXWCOMMUNICATION* target, const char* text) {
    CommMethod* inner = method->pPreparedMethod;
    // Stays -1 if the inner text cannot be parsed, so the inner caller is told of a failure and
    // does not wait for a result.
    int innerResult = -1;
    if (target->ParseResponse(text, inner) == 0) {
        // `text` may lie in target's own wire buffer, which this call can overwrite. By now
        // ParseResponse has moved the values into the store and no longer needs it.
        innerResult = target->HandleSignInResponse(inner);
    }
    {
        // Taken only after the inner parse, because ParseResponse locks its own context for some
        // replies and `target` can be this object.
        KXWMutexGuard guard(&m_lock);
        if (innerResult == 4) {
            // The reply arrived, so the result is 0, and the status it reported travels separately
            // in iErrorCode.
            PostResult(inner->iCommID, inner->pReceiver, 0, inner->iErrorCode);
        } else if (innerResult < 0) {
            PostResult(inner->iCommID, inner->pReceiver, -1, 0);
        }
        // The link is cut before the chain is freed, so releaseSlotLocked does not meet a dangling
        // pointer. Both follow the posting, which still reads `inner`.
        method->pPreparedMethod = nullptr;
        FreePreparedChain(inner);
        releaseSlotLocked(method, 0);
    }
    return KXWCOMM_EXECUTE_STATE_DONE;
}

// Applies the session rules to a reply that ParseResponse has already stored, comm by comm. PARSE
// means the method is still open for its caller to complete. DONE means it was finished or
// released here and must not be used again.
int KXWCOMMUNICATION::HandleSignInResponse(CommMethod* method) {
    void* self = static_cast<void*>(this);
    if (method == nullptr || m_pSchema == nullptr || method->pParse == nullptr) {
        return KXWCOMM_EXECUTE_STATE_PARSE;
    }
    const int status = method->iErrorCode;
    const int commId = method->iCommID;
    // Tokens are read into a buffer larger than the token field: one that does not fit is
    // refused by SetToken, never cut or overflowed.
    char text[1024];
    for (int ci = 0; ci < method->iCommCount; ++ci) {
        const CommInfo* info = m_pSchema->GetComm(method->aiCommIdx[ci]);
        if (info == nullptr) {
            continue;
        }
        const char* comm = info->szName;
        if (std::strcmp(comm, "startsession") == 0 && status == 0) {
            int token = 0;
            if (GetIntValue(&token, "param", commId, comm) == 0) {
                SetNumericToken(token);
            }
        } else if (std::strcmp(comm, "startdialog") == 0 && status == 0) {
            if (GetStringValueBounded(text, sizeof(text), -1, -1, "token", nullptr, commId, comm) ==
                0) {
                SetToken(text);
            }
        } else if (std::strcmp(comm, "getmediadata") == 0 && status == 0) {
            // The device sends the announced bytes on the data connection (SetDataPort); the
            // executor receives them into the data ring (stepMediaData).
            int64_t size = 0;
            GetLongValue(&size, "rem_size", commId, comm);
            // rem_size is optional here: without it the expected size is the 0 set above.
            m_iDataExpectedSize = size;
            m_iDataReceivedSize = 0;
            m_iDataCommID = commId;
            m_pDataReceiver = method->pReceiver;
            if (m_pDataRing != nullptr) {
                MBUFFERSYSBufferReset(0, m_pDataRing);
            }
            // The state changes last, once the counters, the receiver and the emptied ring belong
            // to this transfer.
            m_iDataState = KXWCOMM_DATA_STATE_RECEIVING;
        } else if (std::strcmp(comm, "user_management") == 0 && status == 0) {
            // Other user_management requests leave the token alone. The reply does not tell them
            // apart, so the method's own descriptor is asked.
            if (namesGroup(m_pSchema, method, ci, "change_user_info")) {
                Log(4, "(0x%p): change_user_info, clear token\n", self);
                ClearToken();
            }
        } else if (std::strcmp(comm, "login") == 0 || std::strcmp(comm, "secureLogin") == 0) {
            if ((m_iProtocol & KXWCOMM_PROTOCOL_CLOUD) != 0) {
                text[0] = '\0';
                const bool read = GetStringValueBounded(text, sizeof(text), -1, -1, "token",
                                                        nullptr, commId, comm) == 0;
                if (status != 0) {
                    Log(4, "(0x%p): login error, clear token\n", self);
                    ClearToken();
                } else if (read && SetToken(text) == 0) {
                    // Reached only after SetToken has accepted the token, so a cloud session is
                    // not marked signed in without one.
                    SetLoggedIn(1);
                } else {
                    // A token too long to read whole must not leave a session without one.
                    Log(2, "(0x%p): login reply without a usable token, not signed in\n", self);
                    ClearToken();
                }
            } else if ((m_iProtocol & KXWCOMM_PROTOCOL_DEVICE) != 0) {
                if (status != 0) {
                    // A refused login ends the session: the old token must not be sent again.
                    Log(4, "(0x%p): device login error, clear token\n", self);
                    ClearToken();
                } else {
                    // A device login counts even if the reply has no "stok". The token is then
                    // left as it was.
                    SetLoggedIn(1);
                    // The two lookups differ only in the name passed after "stok": none at first,
                    // then "null". The second runs only if the first finds nothing.
                    if (GetStringValueBounded(text, sizeof(text), -1, -1, "stok", nullptr, commId,
                                              comm) == 0 ||
                        GetStringValueBounded(text, sizeof(text), -1, -1, "stok", "null", commId,
                                              comm) == 0) {
                        SetToken(text);
                    }
                }
            } else if ((m_iProtocol & KXWCOMM_PROTOCOL_SERVER) != 0) {
                if (status != 0) {
                    SetLoggedIn(0);
                } else {
                    // The new session replaces the old one: whatever this reply carries, the
                    // previous session's cookie must never go out again.
                    ClearToken();
                    // The HTTP client keeps a header value whole or fails the reply, so the
                    // cookie is the value up to its first ';'. A cookie longer than the token
                    // holds is refused by SetToken, never cut.
                    std::string cookie;
                    // Without an HTTP client, or without the header, the cookie stays empty and is
                    // treated below as missing.
                    if (method->pHttpClient != nullptr &&
                        method->pHttpClient->GetResponseHeaderValue(KXHTTP_SET_COOKIE, &cookie) ==
                            0) {
                        // find returns npos when there is no ';', and min then keeps the whole
                        // value. "SID=ab12; Path=/" is cut to "SID=ab12".
                        cookie.resize(std::min(cookie.find(';'), cookie.size()));
                    }
                    if (cookie.empty() || SetToken(cookie.c_str()) != 0) {
                        Log(2,
                            "(0x%p): sign-in reply without a usable session cookie, not signed "
                            "in\n",
                            self);
                        // Only a method of our own queue is finished here; a reply unwrapped
                        // for another context came over no HTTP client and simply stays
                        // signed out.
                        if (method->pHttpClient != nullptr) {
                            // FinishMethod ends the method with the missing-token error, hence
                            // DONE: the remaining comms must not be looked at.
                            FinishMethod(method, KXWCOMM_ERROR_NO_TOKEN, status);
                            return KXWCOMM_EXECUTE_STATE_DONE;
                        }
                        continue;
                    }
                    SetLoggedIn(1);
                }
            } else {
                Log(2, "(0x%p): unknow protocol for login, [0x%X]\n", self, m_iProtocol);
            }
        } else if (std::strstr(comm, "passthrough") != nullptr ||
                   std::strstr(method->szURLPath, "checkPassthrough") != nullptr) {
            if (status != 0) {
                Log(2, "(0x%p): passthrough get responseData error", self);
                continue;
            }
            char* wire = WireBuffer();
            wire[0] = '\0';
            // "responseData" holds the inner reply as text. When it is missing, an "errorCode" in
            // its place is the answer, and with neither the loop goes on to the next comm.
            if (GetStringValueBounded(wire, KXWCOMM_WIRE_BUFFER_SIZE, -1, -1, "responseData",
                                      nullptr, commId, comm) != 0) {
                int errorCode = 0;
                if (GetIntValue(&errorCode, "errorCode", commId, comm) == 0) {
                    if (method->pPreparedMethod != nullptr) {
                        // A device request's caller waits on the inner comm id: the refusal
                        // goes there, as every other result of a wrapper does.
                        FinishMethod(method, 0, errorCode);
                        return KXWCOMM_EXECUTE_STATE_DONE;
                    }
                    // No inner method waits here, so the refusal goes to the wrapper's own comm
                    // id. Posting and releasing share one hold of the lock.
                    KXWMutexGuard guard(&m_lock);
                    PostResult(commId, method->pReceiver, 0, errorCode);
                    releaseSlotLocked(method, 0);
                    return KXWCOMM_EXECUTE_STATE_DONE;
                }
                continue;
            }
            if (method->pForwardComm != nullptr && method->pPreparedMethod != nullptr) {
                // The inner reply is parsed in the context that built the request, because its
                // protocol flags and schema decide how the text is read.
                return unwrapInner(method, method->pForwardComm, wire);
            }
            Log(2, "(0x%p): Method param is NULL, passthrough response parse error\n", self);
        } else if (std::strstr(comm, "forward") != nullptr) {
            char* wire = WireBuffer();
            wire[0] = '\0';
            // The status is tested first, so the content of a refused forward is not read at all.
            if (status != 0 || GetStringValueBounded(wire, KXWCOMM_WIRE_BUFFER_SIZE, -1, -1,
                                                     "content", nullptr, commId, comm) != 0) {
                Log(2, "(0x%p): forward get content error", self);
                continue;
            }
            if (method->pPreparedMethod != nullptr) {
                // A forwarded reply belongs to this same context, so it is unwrapped here with the
                // same store and session.
                return unwrapInner(method, this, wire);
            }
            Log(2, "(0x%p): Method param is NULL, forward response parse error\n", self);
        }
    }
    return KXWCOMM_EXECUTE_STATE_PARSE;
}
