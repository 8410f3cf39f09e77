// Request building: the request values of a method become one JSON document shaped by the
// comm's protocol type, wrapped for its transport; HTTP methods get their URL and headers from
// the protocol word, the session token and the comm.

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "util/net/kxhttpclient.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/base/kxwclock.h"
#include "util/store/kxwjsonnumber.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwpassword.h"
#include "util/base/kxwstring.h"

namespace {

// The instance numbers a table's values were stored at, ascending and each once: its entries go
// out in that order, filled from those numbers. Numbering them by position instead would send an
// empty entry for a gap (or for a second value of one instance) and drop the entries after it.
std::vector<int> ascendingOnce(std::vector<int> instances) {
    // std::unique drops only neighbouring repeats, so the sort has to come first: {3, 0, 3}
    // becomes {0, 3, 3} and then {0, 3}.
    std::sort(instances.begin(), instances.end());
    instances.erase(std::unique(instances.begin(), instances.end()), instances.end());
    return instances;
}

// Indexed by the method's kind, so the order must match the kind constants below. Slot 0 has no
// word, and CreateJSONRoot checks for 1 to 6 before it reads the table.
constexpr const char* kKindWords[] = {nullptr, "get", "set", "add", "delete", "do", "forward"};
constexpr int kKindGet = 1;
constexpr int kKindSet = 2;
constexpr int kKindAdd = 3;
constexpr int kKindDelete = 4;
constexpr int kKindForward = 6;
// Lies outside kKindWords on purpose: for this kind the "method" member carries the comm's own
// name and the values go under "param".
constexpr int kKindNamed = 7;

// Groups of these types are placed in the document root. CreateJSONRoot makes the root and the
// comm object one and the same for them, so both names lead to one place.
bool isFlatType(int protocolType) {
    return protocolType >= 5 && protocolType <= 7;
}

// Acknowledgements of pushed messages go out without the "method"/"params" wrapping. They also get
// no "id" from BuildRequestText, because pushDeliver has already stored the id of the server's
// message as one of their values.
bool isBarePush(const char* comm) {
    return std::strcmp(comm, "push") == 0 || std::strcmp(comm, "pushMsg") == 0;
}

// The named array of an object, made on first use.
cJSON* arrayMember(cJSON* object, const char* name) {
    // The returned array stays owned by the object. Callers append to it and must not delete it.
    cJSON* array = cJSON_GetObjectItemCaseSensitive(object, name);
    if (array == nullptr) {
        array = cJSON_AddArrayToObject(object, name);
    }
    return array;
}

// Adds under the name, replacing an earlier member of that name so the object never carries
// the same key twice.
void putMember(cJSON* object, const char* name, cJSON* item) {
    // cJSON_AddItemToObject does not look for an existing key, so the lookup decides between
    // adding and replacing. Replacing frees the earlier item; in both cases the object takes over
    // ownership of the new one.
    if (cJSON_GetObjectItemCaseSensitive(object, name) != nullptr) {
        cJSON_ReplaceItemInObjectCaseSensitive(object, name, item);
    } else {
        cJSON_AddItemToObject(object, name, item);
    }
}

// The field must be an array of KXWCOMM_TEXT_SIZE characters, since that size is assumed here and
// not passed. A longer value is cut and a null one becomes an empty text.
void copySetting(char* field, const char* value) {
    std::snprintf(field, KXWCOMM_TEXT_SIZE, "%s", value != nullptr ? value : "");
}

}  // namespace

// Joins the text to the URL with '?' or '&', whichever the URL needs. Returns 0 when done or when
// there is nothing to add, and -1 with the URL untouched when the result would not fit.
int AppendExtraQuery(char* url, int capacity, const char* text) {
    if (url == nullptr || text == nullptr || text[0] == '\0') {
        return 0;
    }
    const size_t used = std::strlen(url);
    // Counts the terminator; the check below adds one more for the separator. For "/app?token=x"
    // (12 characters) and "a=1", used is 12 and extra is 4, so 17 bytes are needed.
    const size_t extra = std::strlen(text) + 1;
    if (capacity <= 0 || used + extra + 1 > static_cast<size_t>(capacity)) {
        return -1;
    }
    // The separator overwrites the URL's terminator, and the copy on the next line brings the new
    // one along with the text.
    url[used] = std::strchr(url, '?') != nullptr ? '&' : '?';
    std::memcpy(url + used + 1, text, extra);
    return 0;
}

// Copies the caller's settings whole, or loads the built-in values when given null. The context
// lock covers the full change, so BuildRequestHead, which takes its copy under the same lock,
// cannot see half of it.
int KXWCOMMUNICATION::SetRequestSettings(const KXWCommRequestSettings* settings) {
    KXWMutexGuard guard(&m_lock);
    if (settings != nullptr) {
        m_requestSettings = *settings;
        return 0;
    }
    KXWCommRequestSettings& s = m_requestSettings;
    copySetting(s.szUserAgent, KXWGetBuiltinSecret(KXW_SETTING_USER_AGENT));
    copySetting(s.szAppSecret, KXWGetBuiltinSecret(KXW_SECRET_CLOUD_APP_SECRET));
    copySetting(s.aszFeedbackDomainWord[0],
                KXWGetBuiltinSecret(KXW_SETTING_FEEDBACK_DOMAIN_WORD_1));
    copySetting(s.aszFeedbackDomainWord[1],
                KXWGetBuiltinSecret(KXW_SETTING_FEEDBACK_DOMAIN_WORD_2));
    // Hosts 0 and 1 belong to the domain words of the same index. Host 2 is the one
    // BuildRequestHead takes when neither word matches, so the order of these entries matters.
    copySetting(s.aszFeedbackHost[0], KXWGetBuiltinSecret(KXW_SETTING_FEEDBACK_HOST_1));
    copySetting(s.aszFeedbackHost[1], KXWGetBuiltinSecret(KXW_SETTING_FEEDBACK_HOST_2));
    copySetting(s.aszFeedbackHost[2], KXWGetBuiltinSecret(KXW_SETTING_FEEDBACK_HOST_OTHER));
    copySetting(s.szServiceHost, KXWGetBuiltinSecret(KXW_SETTING_SERVICE_HOST));
    return 0;
}

// ---- request values ----

int KXWCOMMUNICATION::countRequestValues(int commId, int commIdx, int keyIdx, int subkeyIdx,
                                         int* list, int capacity, int parent) {
    // Counts the stored values of one key and, when a list is given, notes the instance number of
    // each in storage order. Callers usually run it twice: once with a null list to learn the
    // size, then again to fill a list of that size.
    int count = 0;
    m_requestValues.Lock();
    CommValueIter iter = m_requestValues.IterInit();
    for (CommValueSlot* slot = CommValuePage::IterCurrent(&iter); slot != nullptr;
         CommValuePage::IterNext(&iter), slot = CommValuePage::IterCurrent(&iter)) {
        // The first three tag positions are the comm, the key or group, and the subkey; position
        // 3, read below, is the instance. The parent is compared only when the caller asks for a
        // particular one.
        if (slot->iCommID != commId || slot->aiTag[0] != commIdx || slot->aiTag[1] != keyIdx ||
            slot->aiTag[2] != subkeyIdx ||
            (parent != kAnyParent && slot->parentInstance != parent)) {
            continue;
        }
        if (list != nullptr) {
            // With a list, the result cannot exceed its capacity: five stored values and a
            // capacity of 1 give 1. The full number comes only from a call without a list.
            if (count >= capacity) {
                break;
            }
            list[count] = slot->aiTag[3];
        }
        ++count;
    }
    m_requestValues.Unlock();
    return count;
}

// Counts the values stored for a key named by text. An unknown name and a known key without values
// both give 0, so the result does not tell a misspelling from an empty table.
int KXWCOMMUNICATION::CountRequestInstances(const char* key, const char* group, int commId,
                                            const char* comm) {
    if (m_pSchema == nullptr || key == nullptr || group == nullptr || comm == nullptr) {
        return 0;
    }
    // Each lookup needs the index found by the one before it, so a failure is passed down as -1
    // and tested once at the end.
    const int commIdx = m_pSchema->FindCommSilently(comm);
    const int groupIdx = commIdx >= 0 ? m_pSchema->FindGroup(group, commIdx) : -1;
    const int subkey = groupIdx >= 0 ? m_pSchema->FindSubkey(key, groupIdx, commIdx) : -1;
    if (subkey < 0) {
        return 0;
    }
    return countRequestValues(commId, commIdx, groupIdx, subkey, nullptr, 0);
}

// The instance of the first request value of the first listed subkey that has any.
int KXWCOMMUNICATION::firstRequestInstance(int commId, int commIdx, int groupIdx,
                                           const int* subkeys, int count, int* instance) {
    // The subkeys are tried in the order listed, and the first stored value decides, which need
    // not be the one with the lowest number. If none has a value, the caller's instance is left as
    // it was.
    for (int i = 0; i < count; ++i) {
        int first = -1;
        if (countRequestValues(commId, commIdx, groupIdx, subkeys[i], &first, 1) > 0) {
            *instance = first;
            return 0;
        }
    }
    return -1;
}

// Turns one stored value into a new JSON item that the caller owns. The entry's type selects the
// conversion and iOutForm modifies it. A type not handled here gives null, which AddEntryToJSON
// skips. The slot is only read; releasing it is the caller's job.
cJSON* KXWCOMMUNICATION::requestValueItem(const CommEntry* entry, const CommValueSlot* slot) {
    void* self = static_cast<void*>(this);
    const bool device = (m_iProtocol & KXWCOMM_PROTOCOL_DEVICE) != 0;
    switch (entry->iType) {
        case KXWCOMM_ENTRY_TYPE_C: {
            const char* text = CommValuePage::SlotText(slot);
            const size_t length = std::strlen(text);
            // Form 1 sends the text through the password encoding rather than as it was set. This
            // test comes before the device one, so such a text is not percent-encoded as well.
            if (entry->iOutForm == 1) {
                std::vector<char> scrambled(length + 32, '\0');
                KXWPasswordEncode(text, scrambled.data());
                return cJSON_CreateString(scrambled.data());
            }
            // Form 3 holds JSON written as text. It is embedded as structure, so a stored {"a":1}
            // goes out as an object and not as a quoted string. A text that does not parse is sent
            // as an ordinary string.
            if (entry->iOutForm == 3) {
                cJSON* parsed = KXWJsonParse(text);
                return parsed != nullptr ? parsed : cJSON_CreateString(text);
            }
            if (device) {
                // Percent-encoding turns one byte into at most three characters, so three times
                // the length plus the terminator is enough: 5 bytes of text need at most 16.
                std::vector<char> encoded(length * 3 + 1, '\0');
                KXWUrlEncode(text, encoded.data());
                return cJSON_CreateString(encoded.data());
            }
            // Texts may be passwords or tokens: only their key reaches the log.
            Log(4, "(0x%p): Set Value to JSON: [%s]=[%s]\n", self, entry->szName,
                isSecret(entry) ? "***" : text);
            return cJSON_CreateString(text);
        }
        case KXWCOMM_ENTRY_TYPE_B: {
            const int32_t value = slot->value.i;
            // Form 4 sends a JSON boolean and takes any non-zero value as true. The other forms
            // use the value as an index into the entry's two words, which is why they check for 0
            // or 1 first.
            if (entry->iOutForm == 4) {
                return cJSON_CreateBool(value != 0);
            }
            if (value < 0 || value > 1) {
                Log(2, "(0x%p): GetValue KXWCOMM_ENTRY_TYPE_B out of index, [%d] >= [2]\n", self,
                    value);
                // An out-of-range value still produces an item, so the key goes out with an empty
                // text instead of being left out.
                return cJSON_CreateString("");
            }
            return cJSON_CreateString(entry->aszWords[value]);
        }
        case KXWCOMM_ENTRY_TYPE_E: {
            const int32_t value = slot->value.i;
            // The value must pass both the entry's own limit and the fixed maximum before it may
            // index the word table. A negative or too large value is sent as an empty text.
            if (value < 0 || value >= entry->iMax || value >= KXWCOMM_MAX_ENUM) {
                Log(2, "(0x%p): GetValue KXWCOMM_ENTRY_TYPE_E out of index, [%d] >= [%d]\n", self,
                    value, static_cast<int>(entry->iMax));
                return cJSON_CreateString("");
            }
            return cJSON_CreateString(entry->aszWords[value]);
        }
        case KXWCOMM_ENTRY_TYPE_I:
        case KXWCOMM_ENTRY_TYPE_L: {
            const int64_t value =
                entry->iType == KXWCOMM_ENTRY_TYPE_I ? slot->value.i : slot->value.l;
            Log(4, "(0x%p): Set Value to JSON: [%s]=[%lld]\n", self, entry->szName,
                static_cast<long long>(value));
            // On the device protocol numbers travel as text unless the entry has form 2; form 5
            // asks for text on every protocol. So 80 goes out as "80" in those cases and as 80
            // otherwise.
            if ((device && entry->iOutForm != 2) || entry->iOutForm == 5) {
                // The longest 64-bit value, -9223372036854775808, has 20 characters and fits with
                // its terminator.
                char text[24];
                std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
                return cJSON_CreateString(text);
            }
            // An ordinary cJSON number is a double, which holds integers exactly only up to 2^53.
            // The helper takes the 64-bit value itself, so there is no conversion to double at
            // this call.
            return KXWJsonCreateInt64(value);
        }
        case KXWCOMM_ENTRY_TYPE_P: {
            const uint32_t v = static_cast<uint32_t>(slot->value.i);
            char text[20];
            std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (v >> 24) & 0xFF, (v >> 16) & 0xFF,
                          (v >> 8) & 0xFF, v & 0xFF);
            return cJSON_CreateString(text);
        }
        case KXWCOMM_ENTRY_TYPE_M: {
            // The lower 48 bits hold the hardware address, first byte highest: 0x001122334455
            // becomes "00-11-22-33-44-55". The upper 16 bits are ignored.
            const uint64_t v = static_cast<uint64_t>(slot->value.l);
            char text[24];
            std::snprintf(
                text, sizeof(text), "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X",
                static_cast<unsigned>((v >> 40) & 0xFF), static_cast<unsigned>((v >> 32) & 0xFF),
                static_cast<unsigned>((v >> 24) & 0xFF), static_cast<unsigned>((v >> 16) & 0xFF),
                static_cast<unsigned>((v >> 8) & 0xFF), static_cast<unsigned>(v & 0xFF));
            // Hex digits and '-' are unreserved: percent-encoding leaves the text as it is.
            return cJSON_CreateString(text);
        }
        default:
            return nullptr;
    }
}

// Moves the stored values that match the tag into the target, which may be an object or an array.
// A reference to another group calls this method again for each key of that group. Returns -1 for
// a null target or an unknown tag, but 0 when no value was stored, so success does not mean that
// something was added.
int KXWCOMMUNICATION::AddEntryToJSON(int commId, const CommTag* tag, cJSON* target) {
    void* self = static_cast<void*>(this);
    const CommEntry* entry = nullptr;
    if (target == nullptr || GetEntryByTag(&entry, tag) != 0) {
        return -1;
    }
    const int commIdx = tag->iCommIdx;
    if (entry->iType == KXWCOMM_ENTRY_TYPE_T) {
        const CommGroup* group = m_pSchema->GetGroup(commIdx, entry->iGroupRef);
        if (group == nullptr) {
            return -1;
        }
        const int groupIdx = entry->iGroupRef;
        // The reference is filled for one instance of its outer table (or for none, -1): the
        // nested values set for that parent are this entry's, numbered from 0; values set
        // without a parent are taken as they stand.
        int valueParent = -1;
        // The instance list is taken before anything is filled in, because filling releases the
        // slots that the list is read from. The call also sets valueParent, which the lambda below
        // relies on.
        const std::vector<int> instances =
            nestedInstances(commId, commIdx, groupIdx, group, tag->iInstanceIdx, &valueParent);
        Log(4, "(0x%p): [%s] KXWCOMM_ENTRY_TYPE_T iNumInstance = %d\n", self, entry->szName,
            static_cast<int>(instances.size()));
        // Builds one nested object by asking for each key of the group at this instance. Passing
        // valueParent on makes the lookup match the same values that supplied the instance
        // numbers.
        auto fillObject = [&](cJSON* object, int instance) {
            for (int k = 0; k < group->iNumSubkey; ++k) {
                CommTag sub{commIdx, groupIdx, k, instance, -1, -1, -1};
                sub.parentInstance = valueParent;
                AddEntryToJSON(commId, &sub, object);
            }
        };
        // A member of an object has no room for "%s_%d" holders: a table of named instances
        // placed there (the PTZ plan's days in "set_plan_config") goes out as the plain list of
        // its instances, in number order, as a table without names would.
        if (group->iNamedInstances == 0 || !cJSON_IsArray(target)) {
            // A table goes under the group's name, while a single object goes under the name of
            // the entry that refers to it. The two can differ, so they are not interchangeable.
            if (group->iArray != 0) {
                cJSON* array = cJSON_CreateArray();
                for (int instance : ascendingOnce(instances)) {
                    cJSON* object = cJSON_CreateObject();
                    fillObject(object, instance);
                    cJSON_AddItemToArray(array, object);
                }
                // The array is attached even when no instance was found, so a nested table without
                // values goes out as an empty list.
                putMember(target, group->szName, array);
            } else {
                cJSON* object = cJSON_CreateObject();
                fillObject(object, -1);
                putMember(target, entry->szName, object);
            }
            return 0;
        }
        if (!cJSON_IsArray(target)) {
            return -1;
        }
        // Each instance gets an object of its own holding a single named member. For an entry
        // "day" with instances 1 and 3 the target receives {"day_1":{...}} and {"day_3":{...}}, in
        // the order the values were stored.
        for (int instance : instances) {
            char name[KXWCOMM_NAME_SIZE + 16];
            std::snprintf(name, sizeof(name), "%s_%d", entry->szName, instance);
            cJSON* inner = cJSON_CreateObject();
            fillObject(inner, instance);
            cJSON* holder = cJSON_CreateObject();
            cJSON_AddItemToObject(holder, name, inner);
            cJSON_AddItemToArray(target, holder);
        }
        return 0;
    }
    const char* name = entry->szName;
    // These two entries go out under the plain key. If values for both forms end up in the same
    // object, putMember keeps the one added later.
    if (std::strcmp(name, "passwordNoCheck") == 0) {
        name = "password";
    } else if (std::strcmp(name, "localPasswordNoCheck") == 0) {
        name = "localPassword";
    }
    // Items are collected while the value store is locked and attached to the document after it is
    // unlocked. They keep the order in which the values are stored.
    std::vector<cJSON*> items;
    m_requestValues.Lock();
    CommValueIter iter = m_requestValues.IterInit();
    for (CommValueSlot* slot = CommValuePage::IterCurrent(&iter); slot != nullptr;
         CommValuePage::IterNext(&iter), slot = CommValuePage::IterCurrent(&iter)) {
        if (slot->iCommID != commId || slot->aiTag[0] != commIdx ||
            slot->aiTag[1] != tag->iKeyIdx || slot->aiTag[2] != tag->iSubkeyIdx) {
            continue;
        }
        // A single value must match the instance exactly. A list entry also accepts values of
        // other instances whose tag position 4 is -1: asked for instance -1, it gathers those
        // stored at 0, 1 and 2 as three elements.
        if (slot->aiTag[3] != tag->iInstanceIdx && !(entry->iArray != 0 && slot->aiTag[4] == -1)) {
            continue;
        }
        // A value set for another row of the outer table is left in the store until that row's own
        // turn. Without this test, the first row would take the nested values of the others.
        if (slot->parentInstance != tag->parentInstance) {
            continue;
        }
        cJSON* item = requestValueItem(entry, slot);
        if (item != nullptr) {
            items.push_back(item);
        }
        // A value is used up once it has been converted, so a second pass over the same key finds
        // nothing. The release must follow requestValueItem, which reads the slot's text.
        CommValuePage::ReleaseSlot(slot);
    }
    m_requestValues.Unlock();
    for (cJSON* item : items) {
        if (entry->iArray != 0 && cJSON_IsArray(target)) {
            cJSON_AddItemToArray(target, item);
        } else if (cJSON_IsObject(target)) {
            // In an object, several values for one key replace each other and the last remains.
            // Callers that want a list must therefore pass an array as the target, as addNamedKeys
            // and CreateJSONRoot do for list entries.
            putMember(target, name, item);
        } else {
            // An item without a place for a key, as when the target is an array, is appended
            // without its name.
            cJSON_AddItemToArray(target, item);
        }
    }
    return 0;
}

// Finds which rows of a nested group belong to the given outer row, and reports through
// valueParent under which parent they are stored. The caller must use that value in its lookups,
// since the rows may come from the values without a parent.
std::vector<int> KXWCOMMUNICATION::nestedInstances(int commId, int commIdx, int groupIdx,
                                                   const CommGroup* group, int parent,
                                                   int* valueParent) {
    // Instances come from the group's first key that has any stored value of the parent.
    auto collect = [&](int wanted) {
        std::vector<int> instances;
        // The search stops at the first key with values, and that key alone decides the rows. If
        // key 0 is set for instances 0 and 1 and key 1 for 0 to 2, the result is 0 and 1.
        for (int k = 0; k < group->iNumSubkey && instances.empty(); ++k) {
            const int n = countRequestValues(commId, commIdx, groupIdx, k, nullptr, 0, wanted);
            if (n > 0) {
                instances.resize(static_cast<size_t>(n));
                countRequestValues(commId, commIdx, groupIdx, k, instances.data(), n, wanted);
            }
        }
        return instances;
    };
    // Rows set for this parent come first; those without a parent are used only when it has none
    // of its own. The two sets are not mixed.
    if (parent >= 0) {
        std::vector<int> own = collect(parent);
        if (!own.empty()) {
            *valueParent = parent;
            return own;
        }
    }
    *valueParent = -1;
    return collect(-1);
}

// The values of a group's named keys at the instance, into the target object.
int KXWCOMMUNICATION::addNamedKeys(int commId, int commIdx, const MethodParse& parse, int e,
                                   int instance, cJSON* target) {
    // The keys named for entry e are the stretch of aiSubkey from aiFirstSubkey[e] to
    // aiLastSubkey[e], both ends included. Keys that the schema does not know are passed over, and
    // the result is 0 even if nothing was added.
    const int groupIdx = parse.aiEntry[e];
    for (int s = parse.aiFirstSubkey[e]; s <= parse.aiLastSubkey[e]; ++s) {
        const int subkey = parse.aiSubkey[s];
        const CommEntry* entry = m_pSchema->GetSubkey(commIdx, groupIdx, subkey);
        if (entry == nullptr) {
            continue;
        }
        const CommTag tag{commIdx, groupIdx, subkey, instance, -1, -1, -1};
        if (entry->iArray != 0 && entry->iType != KXWCOMM_ENTRY_TYPE_T) {
            // The array is the target itself, so that the values are appended as elements. With
            // the object as target they would overwrite one another under the same key.
            cJSON* array = cJSON_CreateArray();
            AddEntryToJSON(commId, &tag, array);
            // A list the caller named goes out even empty; one only implied by naming the whole
            // group is left out like any other key without a value.
            if (parse.aiImpliedKeys[e] != 0 && cJSON_GetArraySize(array) == 0) {
                // The array has not been attached to anything yet, so it must be freed here.
                cJSON_Delete(array);
                continue;
            }
            putMember(target, entry->szName, array);
            continue;
        }
        AddEntryToJSON(commId, &tag, target);
    }
    return 0;
}

// Adds one named group in the shape its request needs. Type 2 documents have special shapes for
// get, set, add and delete. A group called "null" puts its keys straight into the comm object, and
// other groups become an array or an object under their own name.
int KXWCOMMUNICATION::addGroupToJSON(int commId, int commIdx, const MethodParse& parse, int e,
                                     int kind, int protocolType, cJSON* root, cJSON* commObj) {
    void* self = static_cast<void*>(this);
    const int groupIdx = parse.aiEntry[e];
    const CommGroup* group = m_pSchema->GetGroup(commIdx, groupIdx);
    if (group == nullptr) {
        return -1;
    }
    const bool seqEnvelope = (m_iProtocol & KXWCOMM_PROTOCOL_SEQ_ENVELOPE) != 0;
    const int firstSub = parse.aiFirstSubkey[e];
    const int subCount = parse.aiLastSubkey[e] - firstSub + 1;
    // A group without listed keys has no first element to point at, so the pointer stays null and
    // the table case below tests for it.
    const int* subkeys = subCount > 0 ? &parse.aiSubkey[firstSub] : nullptr;
    const bool table = group->iArray != 0;
    // The remaining kinds, and a get inside the sequence envelope, fall through to the general
    // shapes further down.
    if (protocolType == 2 && ((kind == kKindGet && !seqEnvelope) || kind == kKindAdd ||
                              kind == kKindDelete || kind == kKindSet)) {
        Log(4, "(0x%p): Create_JSON find Group: [%s][%d]\n", self, group->szName, groupIdx);
        if (kind == kKindGet) {
            // A get carries names instead of values: a table "rule" gives "table":["rule"], and a
            // plain group "basic" gives "name":["basic"]. Several groups in one request collect in
            // the same arrays.
            cJSON_AddItemToArray(arrayMember(commObj, table ? "table" : "name"),
                                 cJSON_CreateString(group->szName));
            return 0;
        }
        if (kind == kKindDelete) {
            // A delete works from the instance numbers in the parsed request, not from stored
            // values. If the group is no table or no number was given, nothing is added for it; 0
            // is still returned and the document is built on.
            if (!table || parse.aiInstances[0] < 0) {
                Log(4, "(0x%p): Create_JSON find Group invalid: [%s][%d]\n", self, group->szName,
                    groupIdx);
                return 0;
            }
            cJSON* names = arrayMember(commObj, "name");
            // The numbers end at the first negative one. Instances 2 and 5 of "rule" become
            // "rule_2" and "rule_5" in the "name" array.
            for (int i = 0; i <= KXWCOMM_PARSE_MAX_INSTANCES && parse.aiInstances[i] >= 0; ++i) {
                char name[KXWCOMM_NAME_SIZE + 16];
                std::snprintf(name, sizeof(name), "%s_%d", group->szName, parse.aiInstances[i]);
                cJSON_AddItemToArray(names, cJSON_CreateString(name));
            }
            return 0;
        }
        if (kind == kKindAdd && !table) {
            Log(4, "(0x%p): Create_JSON find Group invalid: [%s][%d]\n", self, group->szName,
                groupIdx);
            return 0;
        }
        int instance = -1;
        // A set or add of a table handles one row per request. Its number comes from the first
        // stored value of the first listed key; with no such value, the group is left out.
        if (table && (subkeys == nullptr || firstRequestInstance(commId, commIdx, groupIdx, subkeys,
                                                                 1, &instance) != 0)) {
            Log(4, "(0x%p): Create_JSON find Instance Name invalid: [%s][%d]\n", self,
                group->szName, groupIdx);
            return 0;
        }
        char name[KXWCOMM_NAME_SIZE + 16];
        // Meaningful only for tables, where the instance has been found. For a plain group the
        // instance is still -1, and the branch below uses the group's name instead.
        std::snprintf(name, sizeof(name), "%s_%d", group->szName, instance);
        cJSON* object = cJSON_CreateObject();
        addNamedKeys(commId, commIdx, parse, e, table ? instance : -1, object);
        // An add names its parts: {"table":"rule","name":"rule_2","para":{...}}. A set uses the
        // row name as the key, {"rule_2":{...}}, or the group's name when it is no table.
        if (kind == kKindAdd) {
            putMember(commObj, "table", cJSON_CreateString(group->szName));
            putMember(commObj, "name", cJSON_CreateString(name));
            putMember(commObj, "para", object);
        } else {
            putMember(commObj, table ? name : group->szName, object);
        }
        return 0;
    }
    // Such a group gives no nesting level of its own, so its keys become direct members of the
    // comm object.
    if (std::strcmp(group->szName, "null") == 0) {
        return addNamedKeys(commId, commIdx, parse, e, -1, commObj);
    }
    cJSON* holder = isFlatType(protocolType) ? root : commObj;
    if (table) {
        std::vector<int> instances;
        // The first listed key that has values decides the rows for the whole table. A row that
        // exists only under a later key is not found, so callers should set that first key for
        // each row.
        for (int i = 0; i < subCount && instances.empty(); ++i) {
            const int count = countRequestValues(commId, commIdx, groupIdx, subkeys[i], nullptr, 0);
            Log(4, "(0x%p): Create_JSON Group: [%s], Subkey: [%s], NumInstance: [%d]\n", self,
                group->szName, m_pSchema->GetSubkey(commIdx, groupIdx, subkeys[i])->szName, count);
            if (count > 0) {
                instances.resize(static_cast<size_t>(count));
                countRequestValues(commId, commIdx, groupIdx, subkeys[i], instances.data(), count);
            }
        }
        cJSON* array = cJSON_CreateArray();
        for (int instance : ascendingOnce(instances)) {
            cJSON* object = cJSON_CreateObject();
            addNamedKeys(commId, commIdx, parse, e, instance, object);
            cJSON_AddItemToArray(array, object);
        }
        // A table without stored rows still goes out as an empty array, unlike the set and add
        // shape of type 2, which leaves it out.
        putMember(holder, group->szName, array);
        return 0;
    }
    cJSON* object = cJSON_CreateObject();
    addNamedKeys(commId, commIdx, parse, e, -1, object);
    putMember(holder, group->szName, object);
    return 0;
}

// Builds the document for the comms of a method. On success the caller owns the root and must
// delete it; on failure the output is null if the arguments were valid, and what had been built is
// freed. Values are consumed on the way, so a second call for the same comm id would give a
// document without them.
int KXWCOMMUNICATION::CreateJSONRoot(cJSON** out, CommMethod* method) {
    void* self = static_cast<void*>(this);
    if (out == nullptr || method == nullptr || m_pSchema == nullptr || method->pParse == nullptr) {
        return -1;
    }
    *out = nullptr;
    const bool seqEnvelope = (m_iProtocol & KXWCOMM_PROTOCOL_SEQ_ENVELOPE) != 0;
    cJSON* root = nullptr;
    for (int ci = 0; ci < method->iCommCount; ++ci) {
        const int commIdx = method->aiCommIdx[ci];
        const CommInfo* info = m_pSchema->GetComm(commIdx);
        if (info == nullptr) {
            Log(2, "(0x%p): Comm is null, create json error\n", self);
            cJSON_Delete(root);
            return -1;
        }
        const int type = info->iProtocolType;
        // Only type 2 documents have a member per comm and so can hold more than one. A second or
        // later comm of another type ends the whole request.
        if (ci > 0 && type != 2) {
            Log(2,
                type <= 1 ? "(0x%p): The commtype not support the combo request !\n"
                          : "(0x%p): The commtype not support the combo request!\n",
                self);
            cJSON_Delete(root);
            return -1;
        }
        cJSON* commObj = nullptr;
        if (type == 0 || type == 1) {
            root = commObj = cJSON_CreateObject();
            cJSON_AddNumberToObject(root, "msg_id", info->iMsgId);
            // This compares the whole protocol word rather than testing bits. With a further bit
            // set, the request has no "seq", and a type 1 request carries the numeric token
            // instead of the text one.
            const bool exact = m_iProtocol == (KXWCOMM_PROTOCOL_HTTP | KXWCOMM_PROTOCOL_MSGID);
            if (exact) {
                cJSON_AddNumberToObject(root, "seq", method->iSeq);
            }
            if (type == 1) {
                if (exact) {
                    char token[KXWCOMM_TOKEN_SIZE];
                    GetToken(token);
                    cJSON_AddStringToObject(root, "token", token);
                } else {
                    cJSON_AddNumberToObject(root, "token", GetNumericToken());
                }
            }
        } else if (type == 2) {
            // The root and its "method" are made once, for the first comm; later ones add their
            // member beside it. A get of "a" and "b" has the form
            // {"method":"get","a":{...},"b":{...}}.
            if (ci == 0) {
                root = cJSON_CreateObject();
                if (method->iKind >= 1 && method->iKind <= 6) {
                    cJSON_AddStringToObject(root, "method", kKindWords[method->iKind]);
                } else if (method->iKind == kKindNamed) {
                    cJSON_AddStringToObject(root, "method", info->szName);
                }
            }
            // Here the values sit directly beside "method", with no member named after the comm in
            // between.
            if (seqEnvelope || method->iKind == kKindForward) {
                commObj = root;
            } else {
                commObj = cJSON_CreateObject();
                // putMember lets the later of two comms replace the earlier when both use the same
                // key, so a combined request needs distinct names.
                putMember(root, method->iKind == kKindNamed ? "param" : info->szName, commObj);
            }
        } else if (type == 3) {
            commObj = cJSON_CreateObject();
            if (isBarePush(info->szName)) {
                root = commObj;
            } else {
                // Gives {"method":"login","params":{...}}. For a push request BuildRequestText
                // later adds the "id" next to these two.
                root = cJSON_CreateObject();
                cJSON_AddStringToObject(root, "method", info->szName);
                cJSON_AddItemToObject(root, "params", commObj);
            }
        } else if (type == 4) {
            root = cJSON_CreateObject();
            if (std::strcmp(info->szName, "query_mobileInfo") == 0) {
                commObj = root;
            } else {
                commObj = cJSON_AddObjectToObject(root, "data");
            }
        } else {
            root = commObj = cJSON_CreateObject();
        }
        const MethodParse& parse = method->pParse[ci];
        for (int e = 0; e < parse.iEntryCount; ++e) {
            // A first subkey of -1 marks an entry that is a key by itself. Anything else means
            // that aiEntry holds a group index, which must not be looked up with GetEntry.
            if (parse.aiFirstSubkey[e] != -1) {
                addGroupToJSON(method->iCommID, commIdx, parse, e, method->iKind, type, root,
                               commObj);
                continue;
            }
            const int keyIdx = parse.aiEntry[e];
            const CommEntry* entry = m_pSchema->GetEntry(commIdx, keyIdx);
            if (entry == nullptr) {
                continue;
            }
            // Keys holding raw JSON are treated like groups in a get: only their name is sent,
            // because the request asks for the content and has none to give.
            if (type == 2 && method->iKind == kKindGet && !seqEnvelope && entry->iOutForm == 3) {
                cJSON_AddItemToArray(arrayMember(commObj, entry->iArray != 0 ? "table" : "name"),
                                     cJSON_CreateString(entry->szName));
                continue;
            }
            const CommTag tag{commIdx, keyIdx, -1, -1, -1, -1, -1};
            cJSON* valueHolder = type >= 4 ? root : commObj;
            if (entry->iArray != 0 && entry->iType != KXWCOMM_ENTRY_TYPE_T) {
                cJSON* array = cJSON_CreateArray();
                // The array is attached before it is filled, so a list key without values goes out
                // as an empty list.
                putMember(isFlatType(type) ? root : commObj, entry->szName, array);
                AddEntryToJSON(method->iCommID, &tag, array);
            } else {
                AddEntryToJSON(method->iCommID, &tag, valueHolder);
            }
        }
    }
    *out = root;
    // A method without comms leaves the root null and counts as a failure.
    return root != nullptr ? 0 : -1;
}

// Writes the finished request into the buffer, which must hold KXWCOMM_WIRE_BUFFER_SIZE bytes. The
// length counts the frame prefix but not the terminating zero. Once the comm is known, each way
// out removes the method's request values, so after a failure they must be set again before
// another try.
int KXWCOMMUNICATION::BuildRequestText(char* buffer, CommMethod* method, int* length) {
    void* self = static_cast<void*>(this);
    if (buffer == nullptr || method == nullptr || m_pSchema == nullptr) {
        return -1;
    }
    buffer[0] = '\0';
    const CommInfo* first =
        method->iCommCount > 0 ? m_pSchema->GetComm(method->aiCommIdx[0]) : nullptr;
    if (first == nullptr) {
        Log(2, "(0x%p): Comm is null, create json error\n", self);
        return -1;
    }
    if (std::strcmp(first->szName, "heartbeat") == 0) {
        // A complete frame kept ready: a 2-byte length of 1, one payload byte, and a zero that
        // ends the text. The reported length of 3 leaves that last zero out. No JSON is built for
        // it.
        static const char kHeartbeat[] = {0x00, 0x01, 0x48, 0x00};
        std::memcpy(buffer, kHeartbeat, sizeof(kHeartbeat));
        if (length != nullptr) {
            *length = 3;
        }
        m_requestValues.RemoveComm(method->iCommID);
        return 0;
    }
    cJSON* root = nullptr;
    if (CreateJSONRoot(&root, method) != 0) {
        Log(2, "(0x%p): CreateJSONRoot failed, %p\n", self, static_cast<void*>(root));
        m_requestValues.RemoveComm(method->iCommID);
        return -1;
    }
    const bool seqEnvelope = (m_iProtocol & KXWCOMM_PROTOCOL_SEQ_ENVELOPE) != 0;
    const bool push = method->iPush != 0;
    if (seqEnvelope) {
        // The document moves inside "params". A request looks like
        // {"type":"request","seq":7,"params":{...}}, while a push message is a "notification" and
        // has no "seq", since pushSendLink finishes it as soon as it is written.
        cJSON* envelope = cJSON_CreateObject();
        cJSON_AddStringToObject(envelope, "type", push ? "notification" : "request");
        if (!push) {
            cJSON_AddNumberToObject(envelope, "seq", method->iSeq);
        }
        cJSON_AddItemToObject(envelope, "params", root);
        root = envelope;
    } else if (push && !isBarePush(first->szName)) {
        // The comm id serves as the message id. Bare pushes are excepted because their "id" must
        // stay that of the message they acknowledge.
        KXWJsonAddInt64ToObject(root, "id", method->iCommID);
    }
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    // The printed text no longer depends on the value store, so whatever the document did not use
    // can go too. This comes before the checks below so that their failures leave no values
    // behind.
    m_requestValues.RemoveComm(method->iCommID);
    if (text == nullptr) {
        return -1;
    }
    const size_t textLength = std::strlen(text);
    // Only push requests on the TLS channel carry the length prefix. On the stream link,
    // pushSendLink puts its own header in front of the text.
    const bool framed = push && !seqEnvelope;
    // A frame is the 2-byte length, the text and the terminator kept for the log: all of it
    // within the buffer.
    const size_t limit = framed ? KXWCOMM_WIRE_BUFFER_SIZE - 3 : KXWCOMM_WIRE_BUFFER_SIZE - 1;
    if (textLength > limit) {
        // Never send what an earlier request left in the buffer; the text itself may carry
        // passwords, so only its size is logged.
        Log(2, "(0x%p): Json:\n(%zu bytes)\noverflow\n", self, textLength);
        std::free(text);
        return -1;
    }
    if (framed) {
        // The length goes high byte first and does not count itself: 300 characters give 0x01 0x2C
        // and a total of 302 bytes to send. pushReceiveFrame reads incoming frames by the same
        // rule.
        buffer[0] = static_cast<char>((textLength >> 8) & 0xFF);
        buffer[1] = static_cast<char>(textLength & 0xFF);
        std::memcpy(buffer + 2, text, textLength + 1);
        if (length != nullptr) {
            *length = static_cast<int>(textLength) + 2;
        }
    } else {
        std::memcpy(buffer, text, textLength + 1);
        if (length != nullptr) {
            *length = static_cast<int>(textLength);
        }
    }
    std::free(text);
    return 0;
}

// ---- URL and headers ----

namespace {

// Keeps one value per header, so a later call replaces an earlier one; the signed security request
// uses this to change the content type from JSON to a form. A new header is dropped without notice
// once the head is full, and a value that is too long is cut.
void addHeader(KXWRequestHead* head, int index, const char* value) {
    for (int i = 0; i < head->iHeaderCount; ++i) {
        if (head->aiHeader[i] == index) {
            std::snprintf(head->aszHeader[i], KXWCOMM_HEADER_VALUE_SIZE, "%s", value);
            return;
        }
    }
    if (head->iHeaderCount >= KXWCOMM_HEAD_HEADERS) {
        return;
    }
    head->aiHeader[head->iHeaderCount] = index;
    std::snprintf(head->aszHeader[head->iHeaderCount], KXWCOMM_HEADER_VALUE_SIZE, "%s", value);
    ++head->iHeaderCount;
}

bool contains(const char* text, const char* word) {
    return std::strstr(text, word) != nullptr;
}

}  // namespace

// Fills in the request's headers, URL and host. The order matters: first the path from the
// protocol and token, then the comm name for the management server, then the extra query, which
// has to stand at the end of the URL.
int KXWCOMMUNICATION::BuildRequestHead(CommMethod* method, KXWRequestHead* head) {
    void* self = static_cast<void*>(this);
    if (method == nullptr || head == nullptr || m_pSchema == nullptr) {
        return -1;
    }
    // An empty host left by this clearing means that no special host was chosen at the end of the
    // method.
    std::memset(head, 0, sizeof(*head));
    const CommInfo* info =
        method->iCommCount > 0 ? m_pSchema->GetComm(method->aiCommIdx[0]) : nullptr;
    const char* comm = info != nullptr ? info->szName : "";
    const char* path = method->szURLPath;
    KXWCommRequestSettings settings;
    char token[KXWCOMM_TOKEN_SIZE];
    char bizToken[KXWCOMM_TOKEN_SIZE];
    {
        // Working from copies keeps the URL consistent if the token changes meanwhile. It also
        // lets a logout clear the stored token while the local copy remains usable.
        KXWMutexGuard guard(&m_lock);
        settings = m_requestSettings;
        std::memcpy(token, m_szToken, sizeof(token));
        std::memcpy(bizToken, m_szBizToken, sizeof(bizToken));
    }
    const int protocol = m_iProtocol;
    char* url = head->szURL;
    const size_t size = sizeof(head->szURL);

    if (method->iType == KXWCOMM_METHOD_TYPE_COMMAND) {
        addHeader(head, KXHTTP_USER_AGENT, settings.szUserAgent);
        addHeader(head, KXHTTP_CONTENT_TYPE, "application/json; charset=UTF-8");
        if (m_clientPool.IsKeepAlive() != 0) {
            addHeader(head, KXHTTP_CONNECTION, "keep-alive");
        }
        if ((protocol & KXWCOMM_PROTOCOL_SERVER) != 0) {
            char referer[KXWCOMM_TEXT_SIZE + 32];
            std::snprintf(referer, sizeof(referer), "https://%s:%d/", pcIPDomain, m_iPort);
            addHeader(head, KXHTTP_REFERER, referer);
        }
    } else if (method->iType == KXWCOMM_METHOD_TYPE_POST_FILE) {
        addHeader(head, KXHTTP_CONTENT_TYPE, "application/octet-stream");
    }

    // Signs the time followed by the app secret with SHA-1; the 40 hex digits and a terminator
    // fill the 41 bytes. The same time value goes into the URL, because the signature can only be
    // recomputed from exactly that number.
    auto signedForm = [&]() {
        const long long ms = static_cast<long long>(KXWTime()) * 1000;
        // The 32 extra bytes hold the time, which has at most 20 characters, so a secret that
        // fills its whole field still fits.
        char material[KXWCOMM_TEXT_SIZE + 32];
        const int n = std::snprintf(material, sizeof(material), "%lld%s", ms, settings.szAppSecret);
        char signature[41];
        KXWSha1Hex(signature, material, n);
        std::snprintf(url, size, "/%s?timespan=%lld&signature=%s", path, ms, signature);
    };

    // An upload that brings its own URL uses it unchanged here and skips the token and path rules
    // below, whatever the protocol.
    if (method->iType == KXWCOMM_METHOD_TYPE_POST_FILE && method->pcURL != nullptr) {
        std::snprintf(url, size, "%s", method->pcURL);
    } else if ((protocol & KXWCOMM_PROTOCOL_SERVER) != 0 &&
               (token[0] == '\0' || std::strcmp(comm, "login") == 0 ||
                std::strcmp(comm, "secureLogin") == 0)) {
        // The management server addresses every method by its module path, signed in or not:
        // a sign-in keeps its own path (".../app/login", ".../token/login") and carries no
        // session cookie of its own; the token sign-in gets its cookie below.
        std::snprintf(url, size, "%s", path);
        // Only a logout without a token gets here; one with a token takes the cookie branch
        // further down.
        if (std::strcmp(comm, "logout") == 0) {
            Log(4, "(0x%p): zorva logout, clear token\n", self);
            ClearToken();
        }
    } else if (token[0] != '\0') {
        if (std::strcmp(comm, "login") == 0 || std::strcmp(comm, "secureLogin") == 0) {
            std::snprintf(url, size, "/");
        } else if ((protocol & KXWCOMM_PROTOCOL_CLOUD) != 0) {
            // These are substring tests, so a longer comm name containing the word matches too.
            // Their order decides when a name fits more than one.
            if (contains(comm, "Feedback")) {
                std::snprintf(url, size, "/feedback/?token=%s", token);
            } else if (contains(comm, "getFaqListByPage")) {
                std::snprintf(url, size, "/feedback");
            } else if (contains(comm, "requestUrl") || contains(comm, "requestPlatformInfo")) {
                std::snprintf(url, size, "/ipcservice/?token=%s", token);
            } else {
                // A path of its own ("/vurn/devConfig/v1" of the device passthrough) already
                // starts with the slash.
                std::snprintf(url, size, path[0] == '/' ? "%s?token=%s" : "/%s?token=%s", path,
                              token);
                // The token is cleared when the request is built, not when the reply arrives. The
                // URL already contains the local copy, but a head built again afterwards would
                // find no session token.
                if (std::strcmp(comm, "logout") == 0) {
                    Log(4, "(0x%p): logout, clear token\n", self);
                    ClearToken();
                }
            }
        } else if ((protocol & KXWCOMM_PROTOCOL_APP_PATH) != 0) {
            std::snprintf(url, size, "/app?token=%s", token);
        } else if ((protocol & KXWCOMM_PROTOCOL_BIZ_TOKEN) != 0) {
            // Fetching the business token still needs the session token; the other comms use the
            // business token. A trustee call is tested before a shared one, so a method marked as
            // both goes out as trustee.
            if (contains(comm, "getBizToken")) {
                std::snprintf(url, size, "/%s/%s?token=%s", path, comm, token);
            } else if (method->iTrustee != 0) {
                std::snprintf(url, size, "/%s/%s?trusteeBizToken=%s", path, comm, bizToken);
            } else if (method->szShareId[0] != '\0') {
                std::snprintf(url, size, "/%s/%s?shareId=%s&sharerBizToken=%s", path, comm,
                              method->szShareId, bizToken);
            } else {
                std::snprintf(url, size, "/%s/%s?bizToken=%s", path, comm, bizToken);
            }
        } else if ((protocol & KXWCOMM_PROTOCOL_MODULE_TOKEN) != 0) {
            // Without a module path the comm name follows the first slash directly, which avoids a
            // double slash.
            if (path[0] == '\0') {
                std::snprintf(url, size, "/%s?token=%s", comm, token);
            } else {
                std::snprintf(url, size, "/%s/%s?token=%s", path, comm, token);
            }
        } else if ((protocol & KXWCOMM_PROTOCOL_SERVER) != 0) {
            std::snprintf(url, size, "%s", path);
            // The management server takes the session token as a cookie, so it does not appear in
            // the URL.
            addHeader(head, KXHTTP_COOKIE, token);
            if (std::strcmp(comm, "logout") == 0) {
                Log(4, "(0x%p): zorva logout, clear token\n", self);
                ClearToken();
            }
        } else if ((protocol & KXWCOMM_PROTOCOL_SIGNED) != 0) {
            signedForm();
        } else if ((protocol & KXWCOMM_PROTOCOL_SECURITY) != 0) {
            char timespan[16] = {0};
            CommTag tag{};
            if (m_pSchema->FindKey("timespan", method->aiCommIdx[0]) >= 0 &&
                GenTag4ArrayValue(&tag, -1, "timespan", comm) == 0) {
                m_requestValues.GetString(method->iCommID, timespan, 13, &tag);
            }
            char material[KXWCOMM_TOKEN_SIZE + 24];
            // The signature covers the token and the time in whole seconds, while the URL carries
            // the time as it was set. A timespan of 1700000000123 is signed as 1700000000; a
            // missing one is signed as 0.
            const int n = std::snprintf(material, sizeof(material), "%s%lld", token,
                                        std::atoll(timespan) / 1000);
            char signature[41];
            KXWSha1Hex(signature, material, n);
            std::snprintf(url, size, "/app/security?timespan=%s&signature=%s", timespan, signature);
            addHeader(head, KXHTTP_CONTENT_TYPE, "application/x-www-form-urlencoded");
        } else if ((protocol & KXWCOMM_PROTOCOL_DEVICE) != 0) {
            std::snprintf(url, size, "/stok=%s/ds", token);
        } else if ((protocol & KXWCOMM_PROTOCOL_APP_TOKEN) != 0) {
            if (contains(comm, "activity_event")) {
                std::snprintf(url, size, "/stat");
            } else if (contains(comm, "query_switch")) {
                std::snprintf(url, size, "/querySwitch");
            } else if (contains(comm, "query_mobileInfo")) {
                std::snprintf(url, size, "/queryMobileInfo");
            } else {
                // Other comms of this service have no path of their own.
                std::snprintf(url, size, "/");
            }
            // The mobile info query is the one comm of this service that sends no token header.
            if (!contains(comm, "query_mobileInfo")) {
                char xToken[KXWCOMM_HEADER_VALUE_SIZE];
                std::snprintf(xToken, sizeof(xToken), "%s;tokenType=appToken", token);
                addHeader(head, KXHTTP_X_TOKEN, xToken);
            }
        } else if ((protocol & KXWCOMM_PROTOCOL_TOKEN_QUERY) != 0) {
            std::snprintf(url, size, "/%s?token=%s", path, token);
        } else if ((protocol & KXWCOMM_PROTOCOL_MSG_ALARM) != 0) {
            std::snprintf(url, size, "/msg-alarm/app?token=%s", token);
        } else {
            std::snprintf(url, size, "/");
        }
    } else if ((protocol & KXWCOMM_PROTOCOL_SIGNED) != 0 && method->iAnonymous != 0) {
        // Without a token, a signed request is allowed only when the method is marked anonymous,
        // as the secret takes the token's place. Otherwise it ends at "/" below.
        signedForm();
    } else if ((protocol & KXWCOMM_PROTOCOL_CLOUD) != 0 && method->iAnonymous != 0 &&
               contains(comm, "getFaqListByPage")) {
        std::snprintf(url, size, "/feedback");
    } else {
        std::snprintf(url, size, "/");
    }

    // The management server expects the comm name as the last path part: "/api" and "getList"
    // become "/api/getList", and a bare "/" becomes "/getList". A path containing
    // "checkPassthrough" is left as it is.
    if ((protocol & KXWCOMM_PROTOCOL_SERVER) != 0 && !contains(url, "checkPassthrough")) {
        char joined[KXWCOMM_HEAD_URL_SIZE + KXWCOMM_TEXT_SIZE];
        const size_t used = std::strlen(url);
        // A path that already ends in '/' (the bare "/") is not doubled.
        std::snprintf(joined, sizeof(joined), used > 0 && url[used - 1] == '/' ? "%s%s" : "%s/%s",
                      url, comm);
        const size_t joinedLength = std::strlen(joined);
        // A joined path that does not fit is not copied in part; the URL then keeps its form
        // without the comm name.
        if (joinedLength < size) {
            std::memcpy(url, joined, joinedLength + 1);
        }
        // Tested on the joined path, because "token/login" may come about only once the comm name
        // has been added. The log shows whether a cookie was present but not its value.
        if (contains(url, "token/login")) {
            addHeader(head, KXHTTP_COOKIE, token);
            Log(4, "(0x%p): zorva token login, set cookie:%s\n", self, token[0] ? "***" : "");
        }
    }
    {
        char extra[KXWCOMM_EXTRA_QUERY_CHARS + 1];
        GetExtraQuery(extra);
        // Comes after the comm name was joined, which would otherwise land inside the query. The
        // result is not checked: an extra query that does not fit is left out and the request goes
        // on without it.
        AppendExtraQuery(url, static_cast<int>(size), extra);
    }
    if ((m_iProtocol & KXWCOMM_PROTOCOL_HTTPS) != 0) {
        if (contains(comm, "Feedback") || contains(comm, "getFaqListByPage")) {
            // Index 2 is the fallback host, kept unless the server's domain contains one of the
            // two words; the first match wins. Empty words are skipped because strstr finds an
            // empty text in every string, which would always select that host.
            int brand = 2;
            for (int i = 0; i < 2; ++i) {
                if (settings.aszFeedbackDomainWord[i][0] != '\0' &&
                    contains(pcIPDomain, settings.aszFeedbackDomainWord[i])) {
                    brand = i;
                    break;
                }
            }
            std::snprintf(head->szHost, sizeof(head->szHost), "%s",
                          settings.aszFeedbackHost[brand]);
        } else if (contains(comm, "requestUrl") || contains(comm, "requestPlatformInfo")) {
            std::snprintf(head->szHost, sizeof(head->szHost), "%s", settings.szServiceHost);
        }
    }
    return 0;
}
