/*
 * Keeps the state of one engine context: server address, credentials, peer records, and the typed
 * values of requests and replies. Callers name a value by module, group and key; the names are
 * turned into a CommTag of schema indices, under which setValue stores it in m_requestValues and
 * getValue finds it in m_responseValues, each for one comm id. The schema entry behind the tag
 * supplies the type and the limits that the Check methods apply before a value is stored. Init has
 * to supply the schema first, since no name resolves without it. m_lock is taken around the
 * credentials, login flag and peer records, while counting walks the reply values under their own
 * lock.
 */
#include "comm/engine/kxwcommunication.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/engine/kxwcommlogtext.h"
#include "util/net/kxsslclient.h"
#include "util/net/kxtcpclient.h"
#include "util/base/kxwcheck.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/base/kxwsecretname.h"
#include "util/base/kxwstring.h"

namespace {

constexpr int kLogModule = 1;
// Comm ids carry this prefix byte, so they never collide with the task and stash ids.
constexpr uint8_t kCommIdPrefix = 2;

// Ties the generator's creation and destruction to the life of one object.
class CommIds {
public:
    CommIds() { KXWIdGeneratorCreate(&generator_, kCommIdPrefix); }
    ~CommIds() { KXWIdGeneratorDestroy(&generator_); }
    int32_t next() { return KXWIdGeneratorNext(&generator_); }

private:
    KXWIdGenerator generator_{};
};

CommIds& commIds() {
    // Built on first use, which C++ makes thread-safe, and shared by the whole process: ids of
    // different contexts come from one sequence.
    static CommIds ids;
    return ids;
}

// For log arguments, because passing a null pointer to %s is undefined.
const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

bool allSpaces(const char* text) {
    // An empty text does not count as all spaces; whether it is allowed is left to the length
    // rules of CheckStringValue.
    if (*text == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != ' ') {
            return false;
        }
    }
    return true;
}

bool isAsciiLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool allInRange(const char* text, int low, int high) {
    // Bytes are compared as 0 to 255, so the bytes of a multi-byte UTF-8 character, all 128 or
    // more, fall outside a range that ends at 126. An empty text passes.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < low || *p > high) {
            return false;
        }
    }
    return true;
}

// Strength of a password: 5 weak, 4 medium, 3 strong, 0 for an empty one.
int strengthCode(const char* text, int classLength) {
    // Counts 0, 1 and 2 map to 5, 4 and 3. CheckStringValue returns these as its result, and since
    // they are positive even a weak password is accepted; the caller decides what to make of the
    // grade.
    switch (KXWPasswordClassCount(text, classLength)) {
        case 0:
            return 5;
        case 1:
            return 4;
        case 2:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

// The names of one value: top-level (instance = array index, -1 none), group (instance), or
// group array (instance and element).
struct KXWCOMMUNICATION::Names {
    // The form picks the tag builder. Top uses the key alone and leaves group null; Group and
    // GroupArray share a builder, with element -1 for Group.
    enum Form { Top, Group, GroupArray } form;
    int instance;
    int element;
    const char* key;
    const char* group;
    const char* comm;
    int parent = -1;  // outer table instance of a nested table's value
};

KXWCOMMUNICATION::KXWCOMMUNICATION() {
    m_requestValues.SetLogLevel(4);
    m_responseValues.SetLogLevel(4);
    m_clientPool.SetLogLevel(4);
    // The first block of the queue is a member and plain data, so it can be zeroed as a whole.
    // Further blocks are chained on its pNext and live on the heap.
    std::memset(&m_methodQueue, 0, sizeof(m_methodQueue));
    AddMethodQueueBlock(&m_methodQueue);
    for (KXWPeerRecord& peer : m_peers) {
        // A comm id of -1 marks the record as free, which is what SetPeerRecord looks for.
        peer = KXWPeerRecord{-1, 0, {0}, nullptr};
    }
    m_szExtraQuery[0] = '\0';
    pcIPDomain[0] = '\0';
    m_szTLSParam[0] = '\0';
    m_szUserName[0] = '\0';
    m_szPassword[0] = '\0';
    m_szToken[0] = '\0';
    m_szBizToken[0] = '\0';
    m_szPushServer[0] = '\0';
    m_szURL[0] = '\0';
    std::memset(&m_pushMethod, 0, sizeof(m_pushMethod));
    // Zeroing left the comm id at 0, which would count as taken: -1 is the mark of a free method.
    m_pushMethod.iCommID = -1;
    m_streamLink = KXWStreamLink{0, -1, nullptr, nullptr, nullptr};
    m_dataClient = std::make_unique<KX_TCPCLIENT>();
    KXWMutexCreate(&m_lock);
    KXWMutexCreate(&m_pushClientLock);
    SetRequestSettings(nullptr);
}

KXWCOMMUNICATION::~KXWCOMMUNICATION() {
    // The connect thread uses the context: it ends before anything goes.
    joinPushConnect();
    m_pPushClient.reset();
    KXWMutexDestroy(&m_pushClientLock);
    KXWMutexDestroy(&m_lock);
    pCommandClient.reset();
    m_dataClient.reset();
    CommMethodRelease(&m_pushMethod);
    // A wrapper still queued owns its prepared inner methods: they go with it.
    auto releaseSlot = [](CommMethod& method) {
        // A slot's prepared chain is followed only while the slot has a comm id; the pointer in a
        // free slot is not used.
        if (method.iCommID >= 0) {
            FreePreparedChain(method.pPreparedMethod);
            method.pPreparedMethod = nullptr;
        }
        CommMethodRelease(&method);
    };
    MethodQueueBlock* block = m_methodQueue.pNext;
    while (block != nullptr) {
        // Read before the delete, because the link is inside the block.
        MethodQueueBlock* next = block->pNext;
        for (CommMethod& method : block->methods) {
            releaseSlot(method);
        }
        delete block;
        block = next;
    }
    // The first block is part of this object: its slots are released like the others, but the
    // block itself is not deleted.
    for (CommMethod& method : m_methodQueue.methods) {
        releaseSlot(method);
    }
}

void KXWCOMMUNICATION::Log(int level, const char* format, ...) const {
    // Higher levels mean more detail: a context at level 3 writes messages of level 2 and 3 and
    // drops those of level 4.
    if (m_iLogLevel < level) {
        return;
    }
    va_list args;
    va_start(args, format);
    KXWLogPrintV(kLogModule, level, format, args);
    va_end(args);
}

// ---- configuration ----

int KXWCOMMUNICATION::Init(const CommConfig* schema, const char* ipDomain, int port,
                           const char* tlsParam) {
    if (schema == nullptr || ipDomain == nullptr) {
        Log(2, "(0x%p): Param is NULL, init faild\n", static_cast<void*>(this));
        return -1;
    }
    // Both lengths are checked before anything is stored, so a refused call leaves an earlier
    // address in force. The array size includes the terminator, hence the >= : a text as long as
    // the array would not fit.
    if (std::strlen(ipDomain) >= sizeof(pcIPDomain) ||
        (tlsParam != nullptr && std::strlen(tlsParam) >= sizeof(m_szTLSParam))) {
        Log(2, "(0x%p): server address too long, init faild\n", static_cast<void*>(this));
        return -1;
    }
    Log(3, "(0x%p): kxwcomm init, pcIPDomain=[%s], port=[%d]\n", static_cast<void*>(this), ipDomain,
        port);
    {
        // Schema, address, host pattern and port change within one hold of the lock, so a reader
        // that takes m_lock cannot pair the new address with the old port.
        KXWMutexGuard guard(&m_lock);
        m_pSchema = schema;
        std::snprintf(pcIPDomain, sizeof(pcIPDomain), "%s", ipDomain);
        std::snprintf(m_szTLSParam, sizeof(m_szTLSParam), "%s", orEmpty(tlsParam));
        m_iPort = port;
    }
    // Connections kept from an earlier Init lead to the old address, so the pool is reset once the
    // new one is stored. bInit follows last, after everything it vouches for.
    m_clientPool.Reset();
    bInit = 1;
    return 0;
}

int KXWCOMMUNICATION::SetProtocol(int protocol, int serial) {
    m_iProtocol = protocol;
    m_iSerial = serial;
    // The protocol is a word of bits and the TCP bits are tested first, so a word that also
    // carries an HTTP bit is still set up as TCP. Any earlier command client is dropped before a
    // new one is made.
    if ((protocol & (KXWCOMM_PROTOCOL_TCP | KXWCOMM_PROTOCOL_TCP_SHORT)) != 0) {
        m_iDataState = KXWCOMM_DATA_STATE_IDLE;
        pCommandClient.reset();
        // In the short form pCommandClient stays null; a lasting command client exists for plain
        // TCP only.
        if ((protocol & KXWCOMM_PROTOCOL_TCP_SHORT) == 0) {
            pCommandClient = std::make_unique<KX_TCPCLIENT>();
        }
    } else if ((protocol & (KXWCOMM_PROTOCOL_HTTP | KXWCOMM_PROTOCOL_HTTPS)) != 0) {
        // HTTPS wins if both HTTP bits are set. The number given to the pool is then 10 whatever
        // serial says; for HTTP it is 1 with serial set and 128 without. So serial affects the
        // pool for plain HTTP alone.
        const bool https = (protocol & KXWCOMM_PROTOCOL_HTTPS) != 0;
        m_clientPool.Init(https ? CLIENT_POOL_TYPE_HTTPS : CLIENT_POOL_TYPE_HTTP,
                          https ? 10 : (serial != 0 ? 1 : 128));
        m_clientPool.SetExpiry(https ? 1 : 0);
    }
    return 0;
}

// Shared by the user name, token, password and business token setters. A null or over-long text
// gives -1 and leaves the stored one as it was.
int KXWCOMMUNICATION::setText(char* field, size_t size, const char* text) {
    if (text == nullptr) {
        return -1;
    }
    // An over-long text is refused whole: a cut token or password would only fail later.
    if (std::strlen(text) >= size) {
        Log(2, "(0x%p): text too long for its field, refused\n", static_cast<void*>(this));
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    // The length was checked above, so the text and its terminator fit. Copying under the lock
    // keeps getText from seeing half of the old text and half of the new.
    std::memcpy(field, text, std::strlen(text) + 1);
    return 0;
}

// There is no size argument: out must have room for the longest text the field can hold,
// terminator included.
int KXWCOMMUNICATION::getText(const char* field, char* out) {
    if (out == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    std::memcpy(out, field, std::strlen(field) + 1);
    return 0;
}

int KXWCOMMUNICATION::SetUserName(const char* text) {
    return setText(m_szUserName, sizeof(m_szUserName), text);
}
int KXWCOMMUNICATION::SetToken(const char* text) {
    return setText(m_szToken, sizeof(m_szToken), text);
}
int KXWCOMMUNICATION::SetPassword(const char* text) {
    return setText(m_szPassword, sizeof(m_szPassword), text);
}
int KXWCOMMUNICATION::SetBizToken(const char* text) {
    return setText(m_szBizToken, sizeof(m_szBizToken), text);
}

int KXWCOMMUNICATION::SetExtraQuery(const char* text) {
    if (text == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    std::snprintf(m_szExtraQuery, sizeof(m_szExtraQuery), "%s", text);
    return 0;
}

// Stores the number as text in the field that SetToken also writes, so the later of the two calls
// wins. GetNumericToken turns it back: 1234 is kept as the four digits and read as 1234. Negative
// numbers are refused.
int KXWCOMMUNICATION::SetNumericToken(int token) {
    if (token < 0) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    std::snprintf(m_szToken, sizeof(m_szToken), "%d", token);
    return 0;
}

int KXWCOMMUNICATION::GetNumericToken() {
    KXWMutexGuard guard(&m_lock);
    return KXWAtoi(m_szToken);
}

int KXWCOMMUNICATION::SetLoggedIn(int loggedIn) {
    KXWMutexGuard guard(&m_lock);
    bLoggedIn = loggedIn;
    return 0;
}

int KXWCOMMUNICATION::IsLoggedIn() const {
    // Locking changes the mutex, so a const method has to cast the const away to take it.
    KXWMutexGuard guard(const_cast<KXWMutex*>(&m_lock));
    return bLoggedIn;
}

int KXWCOMMUNICATION::ClearToken() {
    // Flag and token change in one hold of the lock, so no caller that takes the lock finds a
    // context that is logged in with its token already gone.
    KXWMutexGuard guard(&m_lock);
    bLoggedIn = 0;
    m_szToken[0] = '\0';
    return 0;
}

int KXWCOMMUNICATION::SetOutQueue(KXWMsgQueue* queue) {
    if (queue == nullptr) {
        Log(2, "(0x%p): pOutQueue is null, set error\n", static_cast<void*>(this));
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    m_pOutQueue = queue;
    return 0;
}

int KXWCOMMUNICATION::SetDefaultTimeout(int ms) {
    m_iDefaultTimeout = ms;
    return 0;
}

int KXWCOMMUNICATION::SetLogLevel(int level) {
    m_iLogLevel = level;
    // The pool and both value stores keep levels of their own, started at 4 by the constructor, so
    // the level has to be passed on to each of them.
    m_clientPool.SetLogLevel(level);
    m_requestValues.SetLogLevel(level);
    m_responseValues.SetLogLevel(level);
    return 0;
}

int KXWCOMMUNICATION::SetIdGenerator(KXWIdGenerator* generator) {
    KXWMutexGuard guard(&m_lock);
    m_pIdGenerator = generator;
    return 0;
}

int KXWCOMMUNICATION::SetStreamBuffers(const KXWStreamLink* link) {
    if (link == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    // Copies the struct but not what its pointers lead to, so the caller's struct may go while the
    // things it points to must stay.
    m_streamLink = *link;
    return 0;
}

int KXWCOMMUNICATION::SetDataBuffer(MBUFFERSYS* ring) {
    m_pDataRing = ring;
    return 0;
}

int KXWCOMMUNICATION::SetDataPort(int port) {
    m_iDataPort = port;
    // Uses the address, the protocol bits and the default timeout as they stand, so Init,
    // SetProtocol and SetDefaultTimeout have to come first; the data client does not pick up later
    // changes from here. Without the TCP bit, which includes the short form, the port is just
    // stored and the result is 0.
    if ((m_iProtocol & KXWCOMM_PROTOCOL_TCP) != 0) {
        m_dataClient->SetConnectTimeout(m_iDefaultTimeout);
        m_dataClient->SetSendTimeout(m_iDefaultTimeout);
        m_dataClient->SetRecvTimeout(m_iDefaultTimeout, m_iDefaultTimeout);
        return m_dataClient->Init(pcIPDomain, port) < 0 ? -1 : 0;
    }
    return 0;
}

int KXWCOMMUNICATION::GetToken(char* out) {
    return getText(m_szToken, out);
}
int KXWCOMMUNICATION::GetBizToken(char* out) {
    return getText(m_szBizToken, out);
}
int KXWCOMMUNICATION::GetUserName(char* out) {
    return getText(m_szUserName, out);
}
int KXWCOMMUNICATION::GetPassword(char* out) {
    return getText(m_szPassword, out);
}
int KXWCOMMUNICATION::GetIPDomain(char* out) {
    return getText(pcIPDomain, out);
}
int KXWCOMMUNICATION::GetTLSParam(char* out) {
    return getText(m_szTLSParam, out);
}
int KXWCOMMUNICATION::GetExtraQuery(char* out) {
    return getText(m_szExtraQuery, out);
}

int KXWCOMMUNICATION::GetLockInfo(int* code, int* time, int* maxTime) const {
    // Written by the executor thread when a reply is refused, read by callers.
    KXWMutexGuard guard(const_cast<KXWMutex*>(&m_lock));
    // All three are read in one hold of the lock, so they belong to the same refusal. A null
    // pointer skips its value.
    if (code != nullptr) {
        *code = m_iLockCode;
    }
    if (time != nullptr) {
        *time = m_iLockTime;
    }
    if (maxTime != nullptr) {
        *maxTime = m_iLockMaxTime;
    }
    return 0;
}

int KXWCOMMUNICATION::GenCommID() {
    return commIds().next();
}

int KXWCOMMUNICATION::SetPeerRecord(int commId, const char* peerIp, const char* success) {
    KXWMutexGuard guard(&m_lock);
    // The record of this comm id, else the first free one, else the one updated longest ago.
    KXWPeerRecord* same = nullptr;
    KXWPeerRecord* free = nullptr;
    KXWPeerRecord* oldest = &m_peers[0];
    for (KXWPeerRecord& peer : m_peers) {
        // A record of the same comm id ends the search, as it is preferred to both others. Until
        // then the walk notes the first free record and the one with the lowest tick. The oldest
        // is taken over only when none is free, and what it held is lost.
        if (peer.iCommID == commId) {
            same = &peer;
            break;
        }
        if (free == nullptr && peer.iCommID < 0) {
            free = &peer;
        }
        if (peer.iTick < oldest->iTick) {
            oldest = &peer;
        }
    }
    KXWPeerRecord* target = same != nullptr ? same : (free != nullptr ? free : oldest);
    // A record taken for a new comm id starts empty; otherwise this request could show the address
    // or success text of the one before it.
    if (target != same) {
        *target = KXWPeerRecord{commId, 0, {0}, nullptr};
    }
    // Renewed on each update, so records of requests still in progress are the last to be taken
    // over.
    target->iTick = static_cast<int64_t>(KXWGetTickCount());
    // The address comes with each send or receive, the success text with the parse: either
    // update keeps what the other stored.
    if (peerIp != nullptr) {
        std::snprintf(target->szPeerIP, sizeof(target->szPeerIP), "%s", peerIp);
    }
    if (success != nullptr) {
        // Keeps the pointer and makes no copy, so the text has to outlive the record.
        target->pcSuccess = success;
    }
    return 0;
}

int KXWCOMMUNICATION::GetSuccessMessage(int commId, char* text, char* ip) {
    KXWMutexGuard guard(&m_lock);
    for (KXWPeerRecord& peer : m_peers) {
        // Free records carry -1, so without the second test a caller's id of -1 would match one of
        // them.
        if (peer.iCommID == commId && commId >= 0) {
            if (text != nullptr) {
                std::snprintf(text, KXWCOMM_MESSAGE_SIZE, "%s", orEmpty(peer.pcSuccess));
            }
            if (ip != nullptr) {
                std::snprintf(ip, KXWCOMM_PEER_IP_SIZE, "%s", peer.szPeerIP);
            }
            // Delivering the record also frees it, so a second call for the same comm id finds
            // nothing, empties both buffers and returns -1.
            peer = KXWPeerRecord{-1, 0, {0}, nullptr};
            return 0;
        }
    }
    if (text != nullptr) {
        text[0] = '\0';
    }
    if (ip != nullptr) {
        ip[0] = '\0';
    }
    return -1;
}

int KXWCOMMUNICATION::GetDisplayName(char* out, int valueIndex, const char* key, const char* group,
                                     const char* comm) const {
    if (out == nullptr || m_pSchema == nullptr) {
        return -1;
    }
    const CommEntry* entry = group == nullptr ? m_pSchema->GetEntryByName(key, comm)
                                              : m_pSchema->GetSubkeyByName(key, group, comm);
    // For an enumeration iMax is the number of display values and not the highest one: with iMax 3
    // the indices 0 to 2 are valid and 3 is refused.
    if (entry == nullptr || entry->iType != KXWCOMM_ENTRY_TYPE_E || valueIndex < 0 ||
        valueIndex >= entry->iMax) {
        return -1;
    }
    std::snprintf(out, KXWCOMM_DISPLAY_SIZE, "%s", entry->aszDisplayValues[valueIndex]);
    return 0;
}

// The schema's limit can be wider than an int and is clamped instead of wrapped: a maximum of
// 5000000000 comes out as 2147483647.
int KXWCOMMUNICATION::GetMaximumForEntry(int* out, const char* key, const char* group,
                                         const char* comm) const {
    if (out == nullptr || m_pSchema == nullptr) {
        return -1;
    }
    const CommEntry* entry = group == nullptr ? m_pSchema->GetEntryByName(key, comm)
                                              : m_pSchema->GetSubkeyByName(key, group, comm);
    if (entry == nullptr) {
        return -1;
    }
    *out = entry->iMax > INT32_MAX   ? INT32_MAX
           : entry->iMax < INT32_MIN ? INT32_MIN
                                     : static_cast<int>(entry->iMax);
    return 0;
}

int KXWCOMMUNICATION::GetEntryByTag(const CommEntry** out, const CommTag* tag) const {
    // The meaning of iKeyIdx depends on the tag: with iSubkeyIdx -1 it is a top-level key,
    // otherwise it is the group, and iSubkeyIdx is the key inside that group. When the schema has
    // no such entry the result is -1.
    if (out == nullptr || tag == nullptr || m_pSchema == nullptr) {
        return -1;
    }
    *out = tag->iSubkeyIdx == -1
               ? m_pSchema->GetEntry(tag->iCommIdx, tag->iKeyIdx)
               : m_pSchema->GetSubkey(tag->iCommIdx, tag->iKeyIdx, tag->iSubkeyIdx);
    return *out != nullptr ? 0 : -1;
}

// ---- tags ----

int KXWCOMMUNICATION::GenTag4ArrayValue(CommTag* tag, int index, const char* key,
                                        const char* comm) {
    // The lookups are chained so that each runs only if the one before succeeded. A negative
    // keyIdx therefore covers a missing schema, an unknown module and an unknown key alike, and
    // the tag is then not written. In a finished tag the third field is -1, which marks a
    // top-level value, and the fourth is the array index.
    const int commIdx = m_pSchema != nullptr ? m_pSchema->GetCommIndex(comm) : -1;
    const int keyIdx = commIdx >= 0 ? m_pSchema->FindKey(key, commIdx) : -1;
    if (keyIdx < 0) {
        Log(2, "(0x%p): Gen tag failed, [%s][%s]\n", static_cast<void*>(this), orEmpty(comm),
            orEmpty(key));
        return -1;
    }
    *tag = CommTag{commIdx, keyIdx, -1, index, -1, -1, -1};
    return 0;
}

int KXWCOMMUNICATION::GenTag4Value(CommTag* tag, int instance, const char* key, const char* group,
                                   const char* comm) {
    // Element -1 says that the value stands directly in the group and not in an array inside it.
    return GenTag4ValueInGroupArray(tag, instance, -1, key, group, comm);
}

int KXWCOMMUNICATION::GenTag4ValueInGroupArray(CommTag* tag, int instance, int element,
                                               const char* key, const char* group,
                                               const char* comm) {
    // Same chain with one more step. The group index takes the place that a top-level tag uses for
    // the key, and the key goes into the subkey field.
    const int commIdx = m_pSchema != nullptr ? m_pSchema->GetCommIndex(comm) : -1;
    const int groupIdx = commIdx >= 0 ? m_pSchema->GetGroupIndex(group, commIdx) : -1;
    const int keyIdx = groupIdx >= 0 ? m_pSchema->GetKeyIndex(key, groupIdx, commIdx) : -1;
    if (keyIdx < 0) {
        Log(2, "(0x%p): Gen tag failed, [%s][%s][%s]\n", static_cast<void*>(this), orEmpty(comm),
            orEmpty(group), orEmpty(key));
        return -1;
    }
    *tag = CommTag{commIdx, groupIdx, keyIdx, instance, element, -1, -1};
    return 0;
}

// ---- setters ----

bool KXWCOMMUNICATION::isSecret(const CommEntry* entry) const {
    // An entry that cannot be identified is treated as secret, so a failed lookup hides a value
    // and never shows it.
    if (entry == nullptr) {
        return true;
    }
    // Schema marks are tested before the name, so a password under an unremarkable key is masked
    // too. The name test then catches keys that the schema leaves unmarked.
    if ((entry->iSubtype >= 1 && entry->iSubtype <= 4) || entry->iOutForm == 1) {
        return true;
    }
    return KXWIsSecretName(entry->szName);
}

// The one path behind all Set methods: names to tag, tag to schema entry, type, limits, then the
// store. Negative results mean that nothing was stored. Positive ones, such as a password strength
// of 4, come with a stored value, so callers have to test for less than 0 and not for unequal to
// 0.
int KXWCOMMUNICATION::setValue(ValueKind kind, int commId, const Names& names, int32_t intValue,
                               int64_t longValue, const char* text) {
    void* self = static_cast<void*>(this);
    CommTag tag{};
    int result = names.form == Names::Top
                     ? GenTag4ArrayValue(&tag, names.instance, names.key, names.comm)
                     : GenTag4ValueInGroupArray(&tag, names.instance, names.element, names.key,
                                                names.group, names.comm);
    if (result != 0) {
        return -1;
    }
    // The tag builders take no parent, so the outer row is put in after them; -1 stands for a
    // value outside any nested table.
    tag.parentInstance = names.parent;
    const char* kindWord = kind == ValueKind::Int    ? "int"
                           : kind == ValueKind::Long ? "long"
                                                     : "char";
    const CommEntry* entry = nullptr;
    if (GetEntryByTag(&entry, &tag) != 0) {
        if (names.form == Names::Top) {
            Log(2, "(0x%p): Set value %s entry not found, [%s][%s] %d\n", self, kindWord,
                orEmpty(names.comm), orEmpty(names.key), names.instance);
        } else if (names.form == Names::Group) {
            Log(2, "(0x%p): Set value %s entry not found, [%s][%s][%s] %d\n", self, kindWord,
                orEmpty(names.comm), orEmpty(names.group), orEmpty(names.key), names.instance);
        } else {
            Log(2, "(0x%p): Set value %s entry not found, [%s][%s][%s] %d:%d\n", self, kindWord,
                orEmpty(names.comm), orEmpty(names.group), orEmpty(names.key), names.instance,
                names.element);
        }
        return -1;
    }
    const bool secret = isSecret(entry);
    switch (kind) {
        case ValueKind::Int:
            // An int is refused for types C and M, a long is taken for L and M only, and a text
            // for C only. A refusal for type (-5) or for an unknown name (-1) returns before
            // RemoveComm, so values set earlier for this comm id stay.
            if (entry->iType == KXWCOMM_ENTRY_TYPE_C || entry->iType == KXWCOMM_ENTRY_TYPE_M) {
                Log(2, "(0x%p): Set value int wrong type, [%s][%d] %d\n", self, entry->szName,
                    intValue, entry->iType);
                return -5;
            }
            result = CheckIntValue(intValue, entry);
            break;
        case ValueKind::Long:
            if (entry->iType != KXWCOMM_ENTRY_TYPE_L && entry->iType != KXWCOMM_ENTRY_TYPE_M) {
                Log(2, "(0x%p): Set value int wrong type, [%s][%lld] %d\n", self, entry->szName,
                    static_cast<long long>(longValue), entry->iType);
                return -5;
            }
            result = CheckLongValue(longValue, entry);
            break;
        case ValueKind::Text:
            if (entry->iType != KXWCOMM_ENTRY_TYPE_C) {
                Log(2, "(0x%p): Set value char wrong type, [%s][%s] %d\n", self, entry->szName,
                    secret ? "***" : orEmpty(text), entry->iType);
                return -5;
            }
            // A null text is checked as an empty one, so an entry with a minimum above 0 refuses
            // it with -7.
            result = CheckStringValue(orEmpty(text), entry);
            break;
    }
    if (result < 0) {
        if (names.form != Names::Top && names.element < 0) {
            if (kind == ValueKind::Int) {
                Log(2, "(0x%p): Set value int fail, [%s][%s] %d\n", self, names.group, names.key,
                    intValue);
            } else if (kind == ValueKind::Long) {
                Log(2, "(0x%p): Set value long fail, [%s][%s] %lld\n", self, names.group, names.key,
                    static_cast<long long>(longValue));
            } else {
                Log(2, "(0x%p): Set value string fail, [%s][%s] %s\n", self, names.group, names.key,
                    secret ? "***" : orEmpty(text));
            }
        }
        // A request that fails one check loses all its values: the builder starts again.
        m_requestValues.RemoveComm(commId);
        // The caller should stop at the first negative result: setters called after it would fill
        // the emptied request with the later values only.
        return result;
    }
    if (kind == ValueKind::Int) {
        m_requestValues.SetInt(commId, intValue, &tag);
    } else if (kind == ValueKind::Long) {
        m_requestValues.SetLong(commId, longValue, &tag);
    } else if (m_requestValues.SetString(commId, text, &tag) != 0) {
        return -1;
    }
    // Still the result of the check, so a strength or kind above 0 reaches the caller along with
    // the stored value.
    return result;
}

// These macros build a Names from variables called key, group, comm, instance and element, so the
// methods that use them must name their parameters exactly so. They are undefined again after the
// last getter.
#define KXW_TOP(index)                            \
    Names {                                       \
        Names::Top, index, -1, key, nullptr, comm \
    }
#define KXW_GROUP(instance)                          \
    Names {                                          \
        Names::Group, instance, -1, key, group, comm \
    }
#define KXW_GROUP_ARRAY                                        \
    Names {                                                    \
        Names::GroupArray, instance, element, key, group, comm \
    }

int KXWCOMMUNICATION::SetIntValue(int commId, int value, const char* key, const char* comm) {
    // Index -1 marks a single value, while the array form passes the position from 0 on. The group
    // setters use -1 for the instance in the same way.
    return setValue(ValueKind::Int, commId, KXW_TOP(-1), value, 0, nullptr);
}
int KXWCOMMUNICATION::SetIntArrayValue(int commId, int value, int index, const char* key,
                                       const char* comm) {
    return setValue(ValueKind::Int, commId, KXW_TOP(index), value, 0, nullptr);
}
int KXWCOMMUNICATION::SetIntValueInGroup(int commId, int value, const char* key, const char* group,
                                         const char* comm) {
    return setValue(ValueKind::Int, commId, KXW_GROUP(-1), value, 0, nullptr);
}
int KXWCOMMUNICATION::SetIntValueAt(int commId, int value, int instance, const char* key,
                                    const char* group, const char* comm) {
    return setValue(ValueKind::Int, commId, KXW_GROUP(instance), value, 0, nullptr);
}
int KXWCOMMUNICATION::SetIntValueInGroupArray(int commId, int value, int instance, int element,
                                              const char* key, const char* group,
                                              const char* comm) {
    // Two numbers are needed here: instance selects the row of the group, element the position
    // within the array that the key holds in that row.
    return setValue(ValueKind::Int, commId, KXW_GROUP_ARRAY, value, 0, nullptr);
}
int KXWCOMMUNICATION::SetStringValue(int commId, const char* value, const char* key,
                                     const char* comm) {
    return setValue(ValueKind::Text, commId, KXW_TOP(-1), 0, 0, value);
}
int KXWCOMMUNICATION::SetStringArrayValue(int commId, const char* value, int index, const char* key,
                                          const char* comm) {
    return setValue(ValueKind::Text, commId, KXW_TOP(index), 0, 0, value);
}
int KXWCOMMUNICATION::SetStringValueInGroup(int commId, const char* value, const char* key,
                                            const char* group, const char* comm) {
    return setValue(ValueKind::Text, commId, KXW_GROUP(-1), 0, 0, value);
}
int KXWCOMMUNICATION::SetStringValueAt(int commId, const char* value, int instance, const char* key,
                                       const char* group, const char* comm) {
    return setValue(ValueKind::Text, commId, KXW_GROUP(instance), 0, 0, value);
}
int KXWCOMMUNICATION::SetStringValueInGroupArray(int commId, const char* value, int instance,
                                                 int element, const char* key, const char* group,
                                                 const char* comm) {
    return setValue(ValueKind::Text, commId, KXW_GROUP_ARRAY, 0, 0, value);
}
int KXWCOMMUNICATION::SetLongValue(int commId, int64_t value, const char* key, const char* comm) {
    return setValue(ValueKind::Long, commId, KXW_TOP(-1), 0, value, nullptr);
}
int KXWCOMMUNICATION::SetLongArrayValue(int commId, int64_t value, int index, const char* key,
                                        const char* comm) {
    return setValue(ValueKind::Long, commId, KXW_TOP(index), 0, value, nullptr);
}
int KXWCOMMUNICATION::SetLongValueInGroup(int commId, int64_t value, const char* key,
                                          const char* group, const char* comm) {
    return setValue(ValueKind::Long, commId, KXW_GROUP(-1), 0, value, nullptr);
}
int KXWCOMMUNICATION::SetLongValueAt(int commId, int64_t value, int instance, const char* key,
                                     const char* group, const char* comm) {
    return setValue(ValueKind::Long, commId, KXW_GROUP(instance), 0, value, nullptr);
}
int KXWCOMMUNICATION::SetLongValueInGroupArray(int commId, int64_t value, int instance, int element,
                                               const char* key, const char* group,
                                               const char* comm) {
    return setValue(ValueKind::Long, commId, KXW_GROUP_ARRAY, 0, value, nullptr);
}

int KXWCOMMUNICATION::SetIntValueAtParent(int commId, int value, int parent, int instance,
                                          const char* key, const char* group, const char* comm) {
    // For a table nested in another, instance numbers the inner row and parent the outer one.
    // Inner row 0 of outer row 0 and inner row 0 of outer row 1 thus get different tags, where
    // SetIntValueAt would give both the same.
    Names names = KXW_GROUP(instance);
    names.parent = parent;
    return setValue(ValueKind::Int, commId, names, value, 0, nullptr);
}
int KXWCOMMUNICATION::SetStringValueAtParent(int commId, const char* value, int parent,
                                             int instance, const char* key, const char* group,
                                             const char* comm) {
    Names names = KXW_GROUP(instance);
    names.parent = parent;
    return setValue(ValueKind::Text, commId, names, 0, 0, value);
}
int KXWCOMMUNICATION::SetLongValueAtParent(int commId, int64_t value, int parent, int instance,
                                           const char* key, const char* group, const char* comm) {
    Names names = KXW_GROUP(instance);
    names.parent = parent;
    return setValue(ValueKind::Long, commId, names, 0, value, nullptr);
}

// ---- getters ----

int KXWCOMMUNICATION::commNameFor(int commId, const char* comm, const char** name) {
    if (comm != nullptr) {
        *name = comm;
        return 0;
    }
    // Without a name the module is taken from the reply values stored for the comm id. If they
    // give no index, or one the schema does not know, the read fails with -1.
    const int commIdx = m_responseValues.GetCommIndex(commId);
    const CommInfo* info =
        commIdx >= 0 && m_pSchema != nullptr ? m_pSchema->GetComm(commIdx) : nullptr;
    if (info == nullptr) {
        return -1;
    }
    *name = info->szName;
    return 0;
}

// The one path behind all Get methods. Only the out pointer that matches the kind is used, and at
// log level 4 it is read back for the log, so it must be valid. Unlike setValue this has a single
// failure code: an unknown name and a value that is not there both give -1.
int KXWCOMMUNICATION::getValue(ValueKind kind, const Names& given, int commId, int32_t* intOut,
                               int64_t* longOut, char* textOut, int textLimit) {
    void* self = static_cast<void*>(this);
    // Copied so that a missing module name can be filled in. After commNameFor names.comm is not
    // null, which is why the log lines below print it without orEmpty.
    Names names = given;
    if (commNameFor(commId, given.comm, &names.comm) != 0) {
        return -1;
    }
    const char* formText = names.form == Names::Top     ? "(for array)"
                           : names.form == Names::Group ? "(for array + subkey)"
                                                        : "(for array_group + array_subkey)";
    CommTag tag{};
    const int built = names.form == Names::Top
                          ? GenTag4ArrayValue(&tag, names.instance, names.key, names.comm)
                          : GenTag4ValueInGroupArray(&tag, names.instance, names.element, names.key,
                                                     names.group, names.comm);
    if (built != 0) {
        Log(2, "(0x%p): GenTag4Value failed in func GetValue%s, [%s][%s] %d\n", self, formText,
            names.comm, orEmpty(names.key), commId);
        return -1;
    }
    // The entry serves a text read (its maximum, and whether the log may show it).
    const CommEntry* entry = nullptr;
    if (kind == ValueKind::Text) {
        GetEntryByTag(&entry, &tag);
    }
    int result = -1;
    if (kind == ValueKind::Text) {
        if (entry == nullptr) {
            Log(2, "(0x%p): GetEntryByTag failed in func GetValue%s, [%s][%s] %d\n", self, formText,
                names.comm, orEmpty(names.key), commId);
            return -1;
        }
        // The smaller of the schema's maximum and the caller's limit holds. With iMax 128 and a
        // 65-byte buffer textLimit is 64, so the limit is 64; a textLimit of -1 leaves 128, and
        // the caller's buffer must then suit the schema. Stopping one short of INT32_MAX leaves
        // room to add a terminator without overflow.
        int limit = entry->iMax > INT32_MAX - 1 ? INT32_MAX - 1 : static_cast<int>(entry->iMax);
        if (textLimit >= 0 && textLimit < limit) {
            limit = textLimit;
        }
        result = m_responseValues.GetString(commId, textOut, limit, &tag);
    } else if (kind == ValueKind::Int) {
        result = m_responseValues.GetInt(commId, intOut, &tag);
    } else {
        result = m_responseValues.GetLong(commId, longOut, &tag);
    }
    if (result != 0) {
        if (names.form != Names::Top) {
            Log(4, "(0x%p): [Failed][Get]:%d:%s:%s[%d]\n", self, commId, names.group, names.key,
                names.instance);
        }
        return -1;
    }
    // Tested here as well as in Log, so that lower levels skip the formatting. The longest 64-bit
    // number has 20 characters and fits easily.
    if (m_iLogLevel >= 4) {
        char shown[48];
        if (kind == ValueKind::Int) {
            std::snprintf(shown, sizeof(shown), "%d", *intOut);
        } else if (kind == ValueKind::Long) {
            std::snprintf(shown, sizeof(shown), "%lld", static_cast<long long>(*longOut));
        }
        // Reply texts can hold session tokens: those of secret keys never reach the log.
        const char* value = kind == ValueKind::Text ? (isSecret(entry) ? "***" : textOut) : shown;
        if (names.form == Names::Top && names.instance < 0) {
            Log(4, "(0x%p): [Get]:%d:%s = %s\n", self, commId, names.key, value);
        } else if (names.form == Names::Top) {
            Log(4, "(0x%p): [Get]:%d:%s[%d] = %s\n", self, commId, names.key, names.instance,
                value);
        } else if (names.form == Names::Group && names.instance < 0) {
            Log(4, "(0x%p): [Get]:%d:%s:%s = %s\n", self, commId, names.group, names.key, value);
        } else if (names.form == Names::Group) {
            Log(4, "(0x%p): [Get]:%d:%s:%s[%d] = %s\n", self, commId, names.group, names.key,
                names.instance, value);
        } else {
            Log(4, "(0x%p): [Get]:%d:%s:%s[%d][%d] = %s\n", self, commId, names.group, names.key,
                names.instance, names.element, value);
        }
    }
    return 0;
}

int KXWCOMMUNICATION::GetIntValue(int* out, const char* key, int commId, const char* comm) {
    return getValue(ValueKind::Int, KXW_TOP(-1), commId, out, nullptr, nullptr, -1);
}
int KXWCOMMUNICATION::GetIntArrayValue(int* out, int index, const char* key, int commId,
                                       const char* comm) {
    return getValue(ValueKind::Int, KXW_TOP(index), commId, out, nullptr, nullptr, -1);
}
int KXWCOMMUNICATION::GetIntValueInGroup(int* out, const char* key, const char* group, int commId,
                                         const char* comm) {
    return getValue(ValueKind::Int, KXW_GROUP(-1), commId, out, nullptr, nullptr, -1);
}
int KXWCOMMUNICATION::GetIntValueAt(int* out, int instance, const char* key, const char* group,
                                    int commId, const char* comm) {
    return getValue(ValueKind::Int, KXW_GROUP(instance), commId, out, nullptr, nullptr, -1);
}
int KXWCOMMUNICATION::GetIntValueInGroupArray(int* out, int instance, int element, const char* key,
                                              const char* group, int commId, const char* comm) {
    // A negative instance means that the group has no outer row, so element becomes the instance
    // of the group: instance -1 with element 2 reads row 2. The text and long versions do the
    // same.
    if (instance < 0) {
        return GetIntValueAt(out, element, key, group, commId, comm);
    }
    return getValue(ValueKind::Int, KXW_GROUP_ARRAY, commId, out, nullptr, nullptr, -1);
}
int KXWCOMMUNICATION::GetStringValue(char* out, const char* key, int commId, const char* comm) {
    return getValue(ValueKind::Text, KXW_TOP(-1), commId, nullptr, nullptr, out, -1);
}
int KXWCOMMUNICATION::GetStringArrayValue(char* out, int index, const char* key, int commId,
                                          const char* comm) {
    return getValue(ValueKind::Text, KXW_TOP(index), commId, nullptr, nullptr, out, -1);
}
int KXWCOMMUNICATION::GetStringValueInGroup(char* out, const char* key, const char* group,
                                            int commId, const char* comm) {
    return getValue(ValueKind::Text, KXW_GROUP(-1), commId, nullptr, nullptr, out, -1);
}
int KXWCOMMUNICATION::GetStringValueAt(char* out, int instance, const char* key, const char* group,
                                       int commId, const char* comm) {
    return getValue(ValueKind::Text, KXW_GROUP(instance), commId, nullptr, nullptr, out, -1);
}
int KXWCOMMUNICATION::GetStringValueInGroupArray(char* out, int instance, int element,
                                                 const char* key, const char* group, int commId,
                                                 const char* comm) {
    if (instance < 0) {
        return GetStringValueAt(out, element, key, group, commId, comm);
    }
    return getValue(ValueKind::Text, KXW_GROUP_ARRAY, commId, nullptr, nullptr, out, -1);
}
int KXWCOMMUNICATION::GetStringValueBounded(char* out, int outSize, int instance, int element,
                                            const char* key, const char* group, int commId,
                                            const char* comm) {
    if (out == nullptr || outSize <= 0) {
        return -1;
    }
    // The arguments choose the form: without a group instance is a top-level array index, with a
    // negative element it is a row of the group, and otherwise element is a position in that row's
    // array. Passing outSize - 1 keeps a byte for the terminator, so a 64-byte buffer takes at
    // most 63.
    if (group == nullptr) {
        return getValue(ValueKind::Text, KXW_TOP(instance), commId, nullptr, nullptr, out,
                        outSize - 1);
    }
    if (element < 0) {
        return getValue(ValueKind::Text, KXW_GROUP(instance), commId, nullptr, nullptr, out,
                        outSize - 1);
    }
    return getValue(ValueKind::Text, KXW_GROUP_ARRAY, commId, nullptr, nullptr, out, outSize - 1);
}
int KXWCOMMUNICATION::GetLongValue(int64_t* out, const char* key, int commId, const char* comm) {
    return getValue(ValueKind::Long, KXW_TOP(-1), commId, nullptr, out, nullptr, -1);
}
int KXWCOMMUNICATION::GetLongArrayValue(int64_t* out, int index, const char* key, int commId,
                                        const char* comm) {
    return getValue(ValueKind::Long, KXW_TOP(index), commId, nullptr, out, nullptr, -1);
}
int KXWCOMMUNICATION::GetLongValueInGroup(int64_t* out, const char* key, const char* group,
                                          int commId, const char* comm) {
    return getValue(ValueKind::Long, KXW_GROUP(-1), commId, nullptr, out, nullptr, -1);
}
int KXWCOMMUNICATION::GetLongValueAt(int64_t* out, int instance, const char* key, const char* group,
                                     int commId, const char* comm) {
    return getValue(ValueKind::Long, KXW_GROUP(instance), commId, nullptr, out, nullptr, -1);
}
int KXWCOMMUNICATION::GetLongValueInGroupArray(int64_t* out, int instance, int element,
                                               const char* key, const char* group, int commId,
                                               const char* comm) {
    if (instance < 0) {
        return GetLongValueAt(out, element, key, group, commId, comm);
    }
    return getValue(ValueKind::Long, KXW_GROUP_ARRAY, commId, nullptr, out, nullptr, -1);
}

#undef KXW_TOP
#undef KXW_GROUP
#undef KXW_GROUP_ARRAY

// ---- counting ----

// Counts (or lists, when `list` is given) the response values of the comm id: with a group,
// those of the group key (at `instance` when it is not negative); without, the top-level key.
int KXWCOMMUNICATION::countValues(const char* key, const char* group, int instance, int commId,
                                  const char* comm, int* list, int listCapacity) {
    if (m_pSchema == nullptr || key == nullptr) {
        return 0;
    }
    // A null module leaves commIdx at -1, which lets values of every module under the comm id
    // match. A module that was named but is unknown has to end here, or its -1 would be taken for
    // no restriction.
    const int commIdx = comm != nullptr ? m_pSchema->GetCommIndex(comm) : -1;
    if (comm != nullptr && commIdx < 0) {
        return 0;
    }
    // A top-level key of a named comm is matched by its key index: the keys of that name
    // (one, unless the schema declares a name twice) are found once, not by name per value.
    const CommInfo* info = group == nullptr && commIdx >= 0 ? m_pSchema->GetComm(commIdx) : nullptr;
    std::vector<int32_t> keyIdxs;
    if (info != nullptr) {
        for (int k = 0; k < info->iNumKey; ++k) {
            if (std::strcmp(info->pKeys[k].szName, key) == 0) {
                keyIdxs.push_back(k);
            }
        }
        if (keyIdxs.empty()) {
            return 0;
        }
    }
    int count = 0;
    // The walk uses the slots in place, so the store stays locked until it ends. Inside the loop
    // leave with continue or break: a return would skip the Unlock below.
    m_responseValues.Lock();
    CommValueIter iter = m_responseValues.IterInit();
    for (CommValueSlot* slot = CommValuePage::IterCurrent(&iter); slot != nullptr;
         CommValuePage::IterNext(&iter), slot = CommValuePage::IterCurrent(&iter)) {
        CommValuePage::prefetchAhead(iter);
        // The indices in aiTag follow the order of a tag: 0 module, 1 key or group, 2 subkey, 3
        // instance or array index, 4 element.
        if (slot->iCommID != commId || (commIdx >= 0 && slot->aiTag[0] != commIdx)) {
            continue;
        }
        const CommEntry* entry = nullptr;
        if (info != nullptr) {
            // A subkey other than -1 marks a value inside a group. Its aiTag[1] is then a group
            // index, which could equal one of the key indices by chance, so both tests are needed.
            if (slot->aiTag[2] != -1 ||
                std::find(keyIdxs.begin(), keyIdxs.end(), slot->aiTag[1]) == keyIdxs.end()) {
                continue;
            }
        } else if (group == nullptr) {
            if (slot->aiTag[2] != -1) {
                continue;
            }
            entry = m_pSchema->GetEntry(slot->aiTag[0], slot->aiTag[1]);
        } else {
            if (slot->aiTag[2] < 0) {
                continue;
            }
            // Groups are compared by name, because without a named module the same group may have
            // a different index in each module.
            const CommGroup* slotGroup = m_pSchema->GetGroup(slot->aiTag[0], slot->aiTag[1]);
            if (slotGroup == nullptr || std::strcmp(slotGroup->szName, group) != 0) {
                continue;
            }
            // A negative instance lets the rows of all instances through.
            if (instance >= 0 && slot->aiTag[3] != instance) {
                continue;
            }
            entry = m_pSchema->GetSubkey(slot->aiTag[0], slot->aiTag[1], slot->aiTag[2]);
        }
        // When info is set the key was already matched by index and entry is still null. The uses
        // of entry below stay behind a test for a group, and info is set only without one.
        if (info == nullptr && (entry == nullptr || std::strcmp(entry->szName, key) != 0)) {
            continue;
        }
        if (group != nullptr && entry->iType == KXWCOMM_ENTRY_TYPE_T && instance >= 0 &&
            list == nullptr) {
            // A table nested in this instance: the length stored when the reply was parsed.
            count = slot->value.i;
            break;
        }
        if (group != nullptr && entry->iArray != 0 && instance >= 0 && list == nullptr) {
            // An array inside this instance: its elements keep their wire positions, so it
            // counts up to its last stored position. An element that could not be stored (a
            // null, a wrong type) must not hide the elements after it.
            if (slot->aiTag[4] + 1 > count) {
                // Elements stored at positions 0 and 2 give a count of 3 although there are two
                // slots. Taking the highest position also makes the order of the slots irrelevant.
                count = slot->aiTag[4] + 1;
            }
            continue;
        }
        if (list != nullptr) {
            // A full list ends the walk, so the count never exceeds the room in the caller's
            // array. With a capacity of 0 nothing is written.
            if (count >= listCapacity) {
                break;
            }
            list[count] = slot->aiTag[3];
        }
        ++count;
    }
    m_responseValues.Unlock();
    return count;
}

int KXWCOMMUNICATION::GetInstanceCount(const char* key, const char* group, int commId,
                                       const char* comm) {
    if (group == nullptr) {
        return 0;
    }
    // Counts stored values of the key over all rows, so a row whose reply lacked this key is not
    // counted; ask for a key that each row has.
    return countValues(key, group, -1, commId, comm, nullptr, 0);
}

int KXWCOMMUNICATION::GetArrayCount(const char* key, int commId, const char* comm) {
    return countValues(key, nullptr, -1, commId, comm, nullptr, 0);
}

int KXWCOMMUNICATION::GetArrayCountAt(int instance, const char* key, const char* group, int commId,
                                      const char* comm) {
    // A negative instance asks for the rows of the group. Otherwise the count is taken inside one
    // row: the stored length of a nested table, the last stored position plus one of an array, or
    // the number of matching values for a plain key.
    if (instance < 0) {
        return GetInstanceCount(key, group, commId, comm);
    }
    if (group == nullptr) {
        return 0;
    }
    return countValues(key, group, instance, commId, comm, nullptr, 0);
}

int KXWCOMMUNICATION::GetInstanceSuffix(int* out, int instance, const char* key, const char* group,
                                        int commId, const char* comm) {
    const char* name = nullptr;
    CommTag tag{};
    // The module name is needed before the tag can be built, so the order of these two calls
    // matters; the || stops at the first that fails.
    if (commNameFor(commId, comm, &name) != 0 ||
        GenTag4Value(&tag, instance, key, group, name) != 0) {
        return -1;
    }
    int32_t suffix = -1;
    if (m_responseValues.GetInstanceSuffix(commId, &suffix, &tag) != 0) {
        return -1;
    }
    Log(4, "(0x%p): [Get]:%d:%s:%s:%d[instanceSuffix] = %d\n", static_cast<void*>(this), commId,
        group, key, instance, suffix);
    // A null out is allowed and turns the call into a test of whether a suffix is there.
    if (out != nullptr) {
        *out = suffix;
    }
    return 0;
}

int KXWCOMMUNICATION::GetSubkeyInstanceIdx(int* out, int instance, int element, const char* key,
                                           const char* group, int commId, const char* comm) {
    const char* name = nullptr;
    CommTag tag{};
    // Works as GetInstanceSuffix does, except that the tag also carries the element, so the number
    // belongs to one position of an array inside the row.
    if (commNameFor(commId, comm, &name) != 0 ||
        GenTag4ValueInGroupArray(&tag, instance, element, key, group, name) != 0) {
        return -1;
    }
    int32_t suffix = -1;
    if (m_responseValues.GetSubkeyInstanceIdx(commId, &suffix, &tag) != 0) {
        return -1;
    }
    Log(4, "(0x%p): [Get]:%d:%s:%s[%d][%d]subkeyInstanceIdx = %d\n", static_cast<void*>(this),
        commId, group, key, instance, element, suffix);
    if (out != nullptr) {
        *out = suffix;
    }
    return 0;
}

int KXWCOMMUNICATION::GetInstanceList(int* count, int* out, const char* key, const char* group,
                                      int commId, const char* comm) {
    // *count goes both ways: on entry it is the room in out, on return the number of instances
    // written. With room for 4 and six matches it ends as 4. An unknown key is no error: the
    // result is 0 and *count becomes 0.
    if (count == nullptr || out == nullptr || group == nullptr) {
        return -1;
    }
    *count = countValues(key, group, -1, commId, comm, out, *count);
    return 0;
}

// ---- checks ----

int KXWCOMMUNICATION::CheckIntValue(int value, const CommEntry* entry) const {
    if (entry == nullptr) {
        return -1;
    }
    switch (entry->iType) {
        case KXWCOMM_ENTRY_TYPE_I:
            if (value < entry->iMin || value > entry->iMax) {
                Log(3, "Set value int [%s][%d] not in %d~%d\n", entry->szName, value,
                    static_cast<int>(entry->iMin), static_cast<int>(entry->iMax));
                return -2;
            }
            return 0;
        case KXWCOMM_ENTRY_TYPE_B:
            // The cast turns negative numbers into large ones, so a single comparison refuses them
            // too: -1 becomes 4294967295.
            if (static_cast<uint32_t>(value) > 1) {
                Log(3, "Set value bool [%s][%d] not 0/1\n", entry->szName, value);
                return -2;
            }
            return 0;
        case KXWCOMM_ENTRY_TYPE_E:
            // iMax is the number of choices, so with iMax 3 the values 0 to 2 pass. This is the
            // same bound that GetDisplayName uses.
            if (value < 0 || value >= entry->iMax) {
                Log(3, "Set value bool [%s][%d] >= %d\n", entry->szName, value,
                    static_cast<int>(entry->iMax));
                return -2;
            }
            return 0;
        case KXWCOMM_ENTRY_TYPE_P: {
            const uint32_t address = static_cast<uint32_t>(value);
            const uint32_t octet = address >> 24;
            if (entry->iSubtype == 16 || entry->iSubtype == 17) {
                if (entry->iSubtype == 17 && address == 0) {
                    return 0;
                }
                // First octets 224 to 239 are the multicast range and get a code of their own,
                // apart from the higher ones below, so that the user can be told which mistake was
                // made.
                if (octet >= 224 && octet <= 239) {
                    return -13;
                }
                if (octet >= 240) {
                    return -14;
                }
                if (octet == 127 || octet == 0) {
                    return address != 0 || entry->iSubtype == 17 ? -2 : -15;
                }
                return 0;
            }
            if (entry->iSubtype == 18) {
                if (address == 0) {
                    return -15;
                }
                // A subnet mask is a run of ones followed by zeros, so its inverse plus one shares
                // no bit with the inverse. For 0xFFFFFF00 that is 0xFF and 0x100, which pass. For
                // 0xFF00FF00 it is 0x00FF00FF and 0x00FF0100, which share bits, so the result is
                // -2.
                const uint32_t inverse = ~address;
                return (inverse & (inverse + 1)) == 0 ? 0 : -2;
            }
            return 0;
        }
        default:
            return 0;
    }
}

int KXWCOMMUNICATION::CheckLongValue(int64_t value, const CommEntry* entry) const {
    if (entry == nullptr) {
        return -1;
    }
    // Entries of type M are not held to iMin and iMax at all.
    if (entry->iType == KXWCOMM_ENTRY_TYPE_M) {
        return 0;
    }
    if (value < entry->iMin || value > entry->iMax) {
        Log(3, "Set value int [%s][%lld] not in %lld~%lld\n", entry->szName,
            static_cast<long long>(value), static_cast<long long>(entry->iMin),
            static_cast<long long>(entry->iMax));
        return -2;
    }
    return 0;
}

// Works in a fixed order: length, empty, maximum, the rules of the subtype, and last the minimum.
// A result of 0 or more accepts the text. The common refusals are -2 for wrong characters, -3 for
// too short, -4 for too long and -7 for empty; some subtypes add codes of their own.
int KXWCOMMUNICATION::CheckStringValue(const char* text, const CommEntry* entry) const {
    if (entry == nullptr) {
        return -1;
    }
    text = orEmpty(text);
    const char* name = entry->szName;
    const char* shown = isSecret(entry) ? "***" : text;
    const int subtype = entry->iSubtype;
    int length = static_cast<int>(std::strlen(text));
    // Subtype 13 is measured in characters where the others are measured in bytes: three Chinese
    // characters take nine bytes but count as 3 against iMin and iMax. A space anywhere in the
    // text is refused.
    if (subtype == 13) {
        int characters = 0;
        if (KXWUtf8Length(text, &characters) != 1 || std::strchr(text, ' ') != nullptr) {
            return -2;
        }
        length = characters;
    }
    // Keeps empty apart from short: with a minimum of 1 an empty text gives -7 here and not the -3
    // of the last test. With a minimum of 0 it goes on to the rules of its subtype.
    if (length == 0 && entry->iMin > 0) {
        return -7;
    }
    if (length > entry->iMax) {
        Log(3, "Set value char too long, [%s][%s][length:%d] > %d\n", name, shown, length,
            static_cast<int>(entry->iMax));
        return -4;
    }
    int result = 0;
    switch (subtype) {
        case 1:
            // Printable ASCII including the space; the other password subtypes start at 33 and so
            // refuse spaces.
            if (!allInRange(text, 32, 126)) {
                Log(3, "Set value char password type1 invalid, [%s][%s] %c~%c\n", name, shown, ' ',
                    '~');
                return -2;
            }
            // Eight characters are needed here even if iMin is lower. An empty text is let
            // through, since one that the entry does not allow was refused above.
            if (length >= 1 && length <= 7) {
                Log(3, "Set value char password type1 too short, [%s][%s] 0~8 \n", name, shown);
                return -3;
            }
            result = strengthCode(text, 12);
            break;
        case 2:
            if (!allInRange(text, 33, 126)) {
                Log(3, "Set value char password type2 invalid, [%s][%s] %c~%c\n", name, shown, ' ',
                    '~');
                return -2;
            }
            result = strengthCode(text, 10);
            break;
        case 3:
            break;
        case 4: {
            if (!allInRange(text, 33, 126)) {
                Log(3, "Set value char password type4 invalid, [%s][%s] %c~%c\n", name, shown, ' ',
                    '~');
                return -2;
            }
            // Tested here and not left to the end, so that a short password is reported as short
            // before its mix of characters is judged: five characters with a minimum of 8 give -3
            // and not -9.
            if (length > 0 && length < entry->iMin) {
                Log(3, "Set value char password type4 too short, [%s][%s] 0~%d \n", name, shown,
                    static_cast<int>(entry->iMin));
                return -3;
            }
            const int classes = KXWCheckPasswordChars(text);
            if (classes == 0) {
                return -7;
            }
            if (classes == 1) {
                return -9;
            }
            const int strength = KXWPasswordClassCount(text, 10);
            // Grades 1 and 2 map as in strengthCode, but a count of 0 gives 0 here where
            // strengthCode gives 5.
            result = strength == 1 ? 4 : strength == 2 ? 3 : 0;
            break;
        }
        case 5:
            // An empty text passes this test, as allSpaces is false for it.
            if (allSpaces(text)) {
                Log(3, "Set value char name type1 every char is space, [%s][%s]\n", name, shown);
                return -2;
            }
            break;
        case 6:
            for (const char* p = text; *p != '\0'; ++p) {
                if (!isAsciiLetterOrDigit(*p) && *p != '-' && *p != '.' && *p != '@' && *p != '_') {
                    Log(3, "Set value char name type2 invalid, [%s][%s], 0-9/a-z/A-Z\n", name,
                        shown);
                    return -2;
                }
            }
            // The positive result tells the caller which kind of account name it is: 1 for an
            // e-mail address, 2 for a mobile number. A text made of allowed characters that is
            // neither still fails, with -6.
            result = KXWIsEmail(text) ? 1 : KXWIsMobileNumber(text) ? 2 : -6;
            if (result < 0) {
                return result;
            }
            break;
        case 7:
            for (const char* p = text; *p != '\0'; ++p) {
                // Letters, digits and hyphens; subtype 8 below is the same without the hyphen.
                if (!isAsciiLetterOrDigit(*p) && *p != '-') {
                    Log(3, "Set value char name type3 invalid, [%s][%s], 0-9/a-z/A-Z\n", name,
                        shown);
                    return -2;
                }
            }
            break;
        case 8:
            for (const char* p = text; *p != '\0'; ++p) {
                if (!isAsciiLetterOrDigit(*p)) {
                    Log(3, "Set value char name type4 invalid, [%s][%s], 0-9/a-z/A-Z\n", name,
                        shown);
                    return -2;
                }
            }
            break;
        case 9:
            // The same test as for subtype 5, but with a code of its own, -8, so the message can
            // name the cause.
            if (allSpaces(text)) {
                return -8;
            }
            break;
        case 10: {
            if (length >= KXWCOMM_TEXT_SIZE) {
                Log(3, "Set value unicode check too long [%s][%s] >= [%d]\n", name, shown,
                    KXWCOMM_TEXT_SIZE);
                return -4;
            }
            // Each UTF-8 character takes at least one byte, so the length in bytes is enough room
            // for the decoded characters, and the extra element leaves space for an end mark.
            std::vector<uint32_t> codePoints(static_cast<size_t>(length) + 1);
            const int decoded = KXWUtf8Decode(text, codePoints.data());
            for (int i = 0; i < decoded; ++i) {
                // Refuses everything from the surrogate range upwards: U+4E2D passes, while an
                // emoji such as U+1F600 gives -2.
                if (codePoints[static_cast<size_t>(i)] > 0xD7FF) {
                    return -2;
                }
            }
            if (allSpaces(text)) {
                return -8;
            }
            break;
        }
        case 11:
            // The text must be the letter A in either case and eight digits: A12345678 passes. The
            // length is settled first, so the loop below can read the positions 1 to 8 without
            // looking for the end.
            if (length < 9) {
                return -3;
            }
            if (length > 9) {
                return -4;
            }
            if (text[0] != 'A' && text[0] != 'a') {
                return -2;
            }
            for (int i = 1; i < 9; ++i) {
                if (text[i] < '0' || text[i] > '9') {
                    return -2;
                }
            }
            break;
        case 12:
            if (!KXWIsMobileNumber(text) && !KXWIsDigitString(text)) {
                return -2;
            }
            // The same value that subtype 6 returns for a mobile number, here also for any other
            // string of digits.
            result = 2;
            break;
        case 14:
            // Digits only. An empty text runs through the loop untouched, so it passes when the
            // minimum is 0.
            for (const char* p = text; *p != '\0'; ++p) {
                if (*p < '0' || *p > '9') {
                    Log(3, "Set value char str digital invalid, [%s][%s], 0~9\n", name, shown);
                    return -2;
                }
            }
            break;
        default:
            break;
    }
    // Comes last, so wrong characters are reported before a short length. It also overrides a
    // positive result: a number accepted above but shorter than iMin gives -3 and not 2.
    if (length < entry->iMin) {
        Log(3, "Set value char too short, [%s][%s] < %d\n", name, shown,
            static_cast<int>(entry->iMin));
        return -3;
    }
    return result;
}

// Applies the rules that setValue applies to a text, but leaves the request values alone, so a
// form can test its input before a request is built. For a key the schema lacks the result is -1
// and text is not written.
int KXWCOMMUNICATION::CheckValue(const char* value, const char* key, const char* group,
                                 const char* comm, char* text) const {
    const CommEntry* entry =
        m_pSchema != nullptr ? m_pSchema->GetSubkeyByName(key, group, comm) : nullptr;
    if (entry == nullptr) {
        return -1;
    }
    const int result = CheckStringValue(value, entry);
    // Unequal to 0 on purpose wide: positive results such as a password strength have the schema's
    // text looked up as well, so a filled text does not by itself mean a refusal.
    if (result != 0 && text != nullptr) {
        m_pSchema->GetPropertyErrorMessage(result, key, group, comm, text);
    }
    return result;
}

int KXWCOMMUNICATION::CheckValueOfKey(const char* value, const char* key, const char* comm,
                                      char* text) const {
    // The counterpart of CheckValue for a key outside any group; the message then comes from the
    // lookup that takes no group either.
    const CommEntry* entry = m_pSchema != nullptr ? m_pSchema->GetEntryByName(key, comm) : nullptr;
    if (entry == nullptr) {
        return -1;
    }
    const int result = CheckStringValue(value, entry);
    if (result != 0 && text != nullptr) {
        m_pSchema->GetKeyPropertyErrorMessage(result, key, comm, text);
    }
    return result;
}

int KXWCOMMUNICATION::CheckIntValueInGroup(int value, const char* key, const char* group,
                                           const char* comm, char* text) const {
    const CommEntry* entry =
        m_pSchema != nullptr ? m_pSchema->GetSubkeyByName(key, group, comm) : nullptr;
    if (entry == nullptr) {
        return -1;
    }
    // The type of the entry is not compared with the kind of value as in setValue. A text key
    // falls to the default case and gives 0 here, although SetIntValueInGroup would refuse it with
    // -5.
    const int result = CheckIntValue(value, entry);
    if (result != 0 && text != nullptr) {
        m_pSchema->GetPropertyErrorMessage(result, key, group, comm, text);
    }
    return result;
}

int KXWCOMMUNICATION::CheckIntValueOfKey(int value, const char* key, const char* comm,
                                         char* text) const {
    // Looks for a top-level key only; the result is -1 if the name exists just inside a group.
    const CommEntry* entry = m_pSchema != nullptr ? m_pSchema->GetEntryByName(key, comm) : nullptr;
    if (entry == nullptr) {
        return -1;
    }
    const int result = CheckIntValue(value, entry);
    if (result != 0 && text != nullptr) {
        m_pSchema->GetKeyPropertyErrorMessage(result, key, comm, text);
    }
    return result;
}

int KXWCOMMUNICATION::CheckLongValueInGroup(int64_t value, const char* key, const char* group,
                                            const char* comm, char* text) const {
    const CommEntry* entry =
        m_pSchema != nullptr ? m_pSchema->GetSubkeyByName(key, group, comm) : nullptr;
    if (entry == nullptr) {
        return -1;
    }
    // iMin and iMax are applied to every type except M, whichever type the entry has, so 0 means
    // that the number is in range and not that a long setter will take it.
    const int result = CheckLongValue(value, entry);
    if (result != 0 && text != nullptr) {
        m_pSchema->GetPropertyErrorMessage(result, key, group, comm, text);
    }
    return result;
}

int KXWCOMMUNICATION::CheckLongValueOfKey(int64_t value, const char* key, const char* comm,
                                          char* text) const {
    const CommEntry* entry = m_pSchema != nullptr ? m_pSchema->GetEntryByName(key, comm) : nullptr;
    if (entry == nullptr) {
        return -1;
    }
    // As in the other checks the code is returned even when text is null, so the caller can ask
    // for the message later with GetKeyPropertyErrorMessage.
    const int result = CheckLongValue(value, entry);
    if (result != 0 && text != nullptr) {
        m_pSchema->GetKeyPropertyErrorMessage(result, key, comm, text);
    }
    return result;
}
