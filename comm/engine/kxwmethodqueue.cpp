// The method queue of a context: slots for submitted requests in a chain of 128-slot blocks,
// and the analysis of the request descriptors that name the comms, groups and keys to send.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "comm/engine/kxwcommunication.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwstring.h"

// Keeps submitted requests in slots and turns their descriptors into tables of schema indexes. The
// public call forms fill a MethodOption and meet in CallMethod, which takes a slot, has
// ParseMethod split the text by comm and analysePart resolve the names, then wakes the executor. A
// slot is free while its comm id is negative; lookup, cancelling and expiry walk the same chain,
// with m_lock held. The first block is a member of the context and stays for its lifetime, while
// further blocks are allocated on demand and deleted once idle. A slot owns its URL copy and parse
// table, which are released here.
void CommMethodRelease(CommMethod* method) {
    if (method == nullptr) {
        return;
    }
    std::free(method->pParse);
    method->pParse = nullptr;
    method->iParseCapacity = 0;
    std::free(method->pcURL);
    method->pcURL = nullptr;
}

namespace {

// Leaves pParse and iParseCapacity alone so that the next request in this slot can reuse the
// table. Of the pointers, only pcURL is freed; the others are just dropped, so whatever they own
// must be released or handed back first.
void clearSlot(CommMethod* method) {
    method->iCommID = -1;
    method->iStatus = KXWCOMM_METHOD_STATUS_IDLE;
    method->szPeerIP[0] = '\0';
    std::free(method->pcURL);
    method->pcURL = nullptr;
    method->szURLPath[0] = '\0';
    method->szShareId[0] = '\0';
    method->iBodyRingFlag = 0;
    method->pRing = nullptr;
    method->pcResponse = nullptr;
    method->pReceiver = nullptr;
    method->pForwardComm = nullptr;
    method->pPreparedMethod = nullptr;
    method->pHttpClient = nullptr;
    method->iPush = 0;
    method->iCancel = 0;
    method->iTrustee = 0;
    method->iAnonymous = 0;
    method->iCommCount = 0;
    method->iMainCommIdx = -1;
    method->iErrorCode = 0;
    method->iExecuteState = 0;
}

// A null text counts as empty. The text must leave room for its terminator, so an 8-byte field
// takes at most 7 characters; on refusal the field is not touched.
bool copyBounded(char* field, size_t size, const char* text) {
    const char* source = text != nullptr ? text : "";
    if (std::strlen(source) >= size) {
        return false;
    }
    std::memcpy(field, source, std::strlen(source) + 1);
    return true;
}

// Splits one comm's part into tokens: blanks separate, "(", ")" and ":" stand alone.
std::vector<std::string> lexPart(const char* part) {
    std::vector<std::string> tokens;
    std::string current;
    // Empty runs are skipped, so repeated blanks give no empty tokens. For example "g(a b):1"
    // becomes g, (, a, b, ), : and 1.
    auto flush = [&]() {
        if (!current.empty()) {
            tokens.push_back(current);
            current.clear();
        }
    };
    for (const char* p = part; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            flush();
        } else if (*p == '(' || *p == ')' || *p == ':') {
            flush();
            tokens.emplace_back(1, *p);
        } else {
            current.push_back(*p);
        }
    }
    flush();
    return tokens;
}

}  // namespace

// Prepares a block before it joins the chain. Its slots must hold null or heap pointers on entry,
// because they are released first.
int KXWCOMMUNICATION::AddMethodQueueBlock(MethodQueueBlock* block) {
    if (block == nullptr) {
        return -1;
    }
    for (CommMethod& method : block->methods) {
        CommMethodRelease(&method);
        // The wipe has to follow the release, which needs the old pointers, and precede clearSlot,
        // since a zeroed id of 0 would not count as free.
        std::memset(&method, 0, sizeof(method));
        clearSlot(&method);
    }
    // This cuts off any successor, so a block already linked in the chain must not be passed.
    block->pNext = nullptr;
    block->iExpiry = KXWTime() + KXWCOMM_METHOD_BLOCK_SECONDS;
    return 0;
}

// First fit over the chain; the caller holds m_lock. The slot still carries id -1 on return, so
// the caller must set an id before giving up the lock or the next caller gets the same slot.
CommMethod* KXWCOMMUNICATION::takeSlotLocked() {
    void* self = static_cast<void*>(this);
    MethodQueueBlock* last = &m_methodQueue;
    for (MethodQueueBlock* block = &m_methodQueue; block != nullptr; block = block->pNext) {
        for (int i = 0; i < KXWCOMM_METHOD_BLOCK_SLOTS; ++i) {
            CommMethod* method = &block->methods[i];
            if (method->iCommID < 0) {
                clearSlot(method);
                // Taking a slot renews the block's lifetime, so a block that keeps getting
                // requests is not due for expiry.
                block->iExpiry = KXWTime() + KXWCOMM_METHOD_BLOCK_SECONDS;
                Log(3, "(0x%p): MethodQueue, find a method in, %d, %p\n", self, i,
                    static_cast<void*>(block));
                return method;
            }
        }
        last = block;
    }
    // Reached only when no block has a free slot. The new block is initialised before it is
    // linked, and goes at the tail so that earlier blocks fill up first.
    auto* block = new MethodQueueBlock();
    AddMethodQueueBlock(block);
    last->pNext = block;
    Log(3, "(0x%p): MethodQueue, new queue, %p\n", self, static_cast<void*>(block));
    return &block->methods[0];
}

// Returns the comm id of the queued method, or -1 if it was refused. The texts in the option are
// copied or parsed before returning; the ring, receiver, forward context and prepared method are
// kept as pointers and must outlive their use by the slot.
int KXWCOMMUNICATION::CallMethod(const MethodOption* option) {
    if (option == nullptr) {
        return -1;
    }
    void* self = static_cast<void*>(this);
    // The executor is woken once the lock is given back: a pass it starts at once then finds
    // the context free instead of waiting for this caller to leave it.
    std::shared_ptr<Waker> waker;
    int result = -1;
    {
        KXWMutexGuard guard(&m_lock);
        CommMethod* method = takeSlotLocked();
        // An id of -1 asks for a generated one. Another id is stored as given, and it should be
        // above zero, because IsIdle, FillWaitSets and ExpireMethodQueue only count those as live.
        int commId = option->iCommID == -1 ? GenCommID() : option->iCommID;
        method->iCommID = commId;
        // Without a generator the comm id doubles as the sequence number.
        method->iSeq = m_pIdGenerator != nullptr ? KXWIdGeneratorNext(m_pIdGenerator) : commId;
        method->pReceiver = option->pReceiver;
        method->iTimeout = option->iTimeout;
        method->iType = option->iType;
        method->iKind = option->iKind;
        method->pForwardComm = option->pForwardComm;
        method->pPreparedMethod = option->pPreparedMethod;
        method->iPush = option->iPush;
        method->iTrustee = option->iTrustee;
        method->iAnonymous = option->iAnonymous;
        method->iExecuteState = KXWCOMM_EXECUTE_STATE_CREATE_JSON;
        // Over-long texts are refused whole rather than cut into a different path.
        if (!copyBounded(method->szURLPath, sizeof(method->szURLPath), option->pcURLPath) ||
            !copyBounded(method->szShareId, sizeof(method->szShareId), option->pcShareId)) {
            Log(2, "(0x%p): CallMethod URL path or share id too long\n", self);
            // Clearing puts the id back to -1, which frees the slot, and drops the prepared method
            // without freeing it, so it remains the caller's.
            clearSlot(method);
            return -1;
        }
        if (option->iType == KXWCOMM_METHOD_TYPE_POST_FILE) {
            Log(3, "(0x%p): CallMethod pMethodOption->iType KXWCOMM_METHOD_TYPE_POST_FILE\n", self);
            const char* url = option->pcDescriptor != nullptr ? option->pcDescriptor : "";
            // A file post has no descriptor to analyse: the descriptor field carries the URL, and
            // the comm name alone picks the single comm. Without a schema or a known comm the
            // request is refused.
            const int commIdx =
                m_pSchema != nullptr ? m_pSchema->GetCommIndex(option->pcCommName) : -1;
            if (std::strlen(url) >= KXWCOMM_URL_SIZE || commIdx < 0) {
                clearSlot(method);
                return -1;
            }
            // The copy belongs to the slot and is freed by clearSlot or CommMethodRelease. The
            // ring is only referenced.
            method->pcURL = strdup(url);
            method->iBodyRingFlag = option->iBodyRingFlag;
            method->pRing = option->pRing;
            method->iCommCount = 1;
            method->aiCommIdx[0] = commIdx;
            method->iMainCommIdx = commIdx;
            method->iStatus = KXWCOMM_METHOD_STATUS_SUBMITTED;
        } else if (option->iType != KXWCOMM_METHOD_TYPE_COMMAND) {
            // No runner takes GET and PUT_FILE methods: a slot kept for one would never be freed.
            Log(3, "(0x%p): CallMethod pMethodOption->iType != KXWCOMM_METHOD_TYPE_COMMAND\n",
                self);
            clearSlot(method);
            return -1;
        } else if (ParseMethod(method, option->pcDescriptor, option->pcCommName) < 0) {
            Log(2, "(0x%p): CallMethod ParseMethod failed\n", self);
            // The caller keeps a prepared method the queue did not take.
            method->pPreparedMethod = nullptr;
            method->pForwardComm = nullptr;
            // With the id back at -1 the slot is free again, and that same -1 becomes the return
            // value below.
            method->iCommID = -1;
            method->iStatus = KXWCOMM_METHOD_STATUS_FINISHED;
        } else {
            Log(3, "(0x%p): CallMethod pMethod->iStatus = KXWCOMM_METHOD_STATUS_SUBMITTED\n", self);
            method->iStatus = KXWCOMM_METHOD_STATUS_SUBMITTED;
        }
        Log(3, "(0x%p): CallMethod pMethod->iStatus:%d  this:%p\n", self, method->iStatus, self);
        if (method->iStatus == KXWCOMM_METHOD_STATUS_SUBMITTED) {
            // The shared pointer is copied under the lock, so the waker stays alive for the call
            // below even if SetWaker replaces it in between. Refused requests leave it empty and
            // wake nobody.
            waker = m_waker;
        }
        result = method->iCommID;
    }
    if (waker) {
        waker->Wake();
    }
    return result;
}

// Takes the lock because CallMethod copies the pointer under it. An empty pointer turns waking
// off.
void KXWCOMMUNICATION::SetWaker(std::shared_ptr<Waker> waker) {
    KXWMutexGuard guard(&m_lock);
    m_waker = std::move(waker);
}

namespace {
// Fields not named here stay zero or null: no URL path, share id, forward context or prepared
// method, and no push. The strings are borrowed, so they must last until CallMethod returns.
MethodOption commandOption(int kind, const char* descriptor, int timeout, KXWMsgQueue* receiver,
                           const char* comm, int commId) {
    MethodOption option{};
    option.iType = KXWCOMM_METHOD_TYPE_COMMAND;
    option.iKind = kind;
    option.pcDescriptor = descriptor;
    option.iTimeout = timeout;
    option.pReceiver = receiver;
    option.pcCommName = comm;
    option.iCommID = commId;
    return option;
}
}  // namespace

int KXWCOMMUNICATION::CallCommand(int kind, const char* descriptor, int timeout,
                                  KXWMsgQueue* receiver, const char* comm, int commId) {
    const MethodOption option = commandOption(kind, descriptor, timeout, receiver, comm, commId);
    return CallMethod(&option);
}

// With a null receiver the result goes to the context's out queue, as PostResult falls back to it.
int KXWCOMMUNICATION::CallCommandDefault(int kind, const char* descriptor, const char* comm,
                                         int commId) {
    return CallCommand(kind, descriptor, KXWCOMM_DEFAULT_TIMEOUT, nullptr, comm, commId);
}

int KXWCOMMUNICATION::CallCommandNoReceiver(int kind, const char* descriptor, int timeout,
                                            const char* comm, int commId) {
    return CallCommand(kind, descriptor, timeout, nullptr, comm, commId);
}

// The URL path and share id are copied into fixed fields of the slot; if either does not fit, the
// whole call fails with -1. Null stands for an empty text.
int KXWCOMMUNICATION::CallMethodWithURL(int kind, const char* urlPath, const char* descriptor,
                                        int timeout, KXWMsgQueue* receiver, const char* comm,
                                        int commId, const char* shareId, int trustee,
                                        int anonymous) {
    MethodOption option = commandOption(kind, descriptor, timeout, receiver, comm, commId);
    option.pcURLPath = urlPath;
    option.pcShareId = shareId;
    option.iTrustee = trustee;
    option.iAnonymous = anonymous;
    return CallMethod(&option);
}

// The plain forms submit with kind 0 and differ only in whether the timeout and the receiver are
// given or defaulted.
int KXWCOMMUNICATION::CallPlainMethod(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                                      const char* comm, int commId) {
    return CallCommand(0, descriptor, timeout, receiver, comm, commId);
}

int KXWCOMMUNICATION::CallPlainMethod(const char* descriptor, const char* comm, int commId) {
    return CallCommand(0, descriptor, KXWCOMM_DEFAULT_TIMEOUT, nullptr, comm, commId);
}

int KXWCOMMUNICATION::CallPlainMethod(const char* descriptor, int timeout, const char* comm,
                                      int commId) {
    return CallCommand(0, descriptor, timeout, nullptr, comm, commId);
}

// Once the call succeeds the queue owns the prepared chain, and FinishMethod ends it with
// std::free, so its members must come from malloc or calloc and not be slots of a block. After -1
// the chain still belongs to the caller.
int KXWCOMMUNICATION::CallPreparedMethod(KXWCOMMUNICATION* forward, CommMethod* prepared, int kind,
                                         const char* descriptor, int timeout, KXWMsgQueue* receiver,
                                         const char* comm, int commId) {
    MethodOption option = commandOption(kind, descriptor, timeout, receiver, comm, commId);
    option.pForwardComm = forward;
    option.pPreparedMethod = prepared;
    return CallMethod(&option);
}

// Has the same ownership rule for the prepared chain as CallPreparedMethod. The kind is fixed at
// 0, and a URL path can be set.
int KXWCOMMUNICATION::CallPassthroughMethod(KXWCOMMUNICATION* forward, CommMethod* prepared,
                                            const char* descriptor, const char* urlPath,
                                            int timeout, KXWMsgQueue* receiver, const char* comm,
                                            int commId) {
    MethodOption option = commandOption(0, descriptor, timeout, receiver, comm, commId);
    option.pForwardComm = forward;
    option.pPreparedMethod = prepared;
    option.pcURLPath = urlPath;
    return CallMethod(&option);
}

// The shorter passthrough forms pass a null URL path, which the slot stores as an empty one.
int KXWCOMMUNICATION::CallPassthroughMethod(KXWCOMMUNICATION* forward, CommMethod* prepared,
                                            const char* descriptor, const char* comm, int commId) {
    return CallPassthroughMethod(forward, prepared, descriptor, nullptr, KXWCOMM_DEFAULT_TIMEOUT,
                                 nullptr, comm, commId);
}

int KXWCOMMUNICATION::CallPassthroughMethod(KXWCOMMUNICATION* forward, CommMethod* prepared,
                                            const char* descriptor, int timeout,
                                            KXWMsgQueue* receiver, const char* comm, int commId) {
    return CallPassthroughMethod(forward, prepared, descriptor, nullptr, timeout, receiver, comm,
                                 commId);
}

int KXWCOMMUNICATION::CallPassthroughMethod(KXWCOMMUNICATION* forward, CommMethod* prepared,
                                            const char* descriptor, int timeout, const char* comm,
                                            int commId) {
    return CallPassthroughMethod(forward, prepared, descriptor, nullptr, timeout, nullptr, comm,
                                 commId);
}

// While a push method is queued, FillWaitSets returns -1, so it is served by timed passes rather
// than by socket waits.
int KXWCOMMUNICATION::CallPushMethod(const char* descriptor, int timeout, KXWMsgQueue* receiver,
                                     const char* comm, int commId) {
    MethodOption option = commandOption(0, descriptor, timeout, receiver, comm, commId);
    option.iPush = 1;
    return CallMethod(&option);
}

// CallMethod accepts just two types, and of those only a file post treats this text as a URL; a
// command type would have it parsed as a descriptor. The timeout is the context's own default, not
// the fixed constant of the command forms.
int KXWCOMMUNICATION::CallRawMethod(int type, const char* url, MBUFFERSYS* ring,
                                    KXWMsgQueue* receiver, const char* comm, int commId) {
    MethodOption option{};
    option.iType = type;
    option.pcDescriptor = url;
    option.pRing = ring;
    option.iBodyRingFlag = 1;
    option.iTimeout = m_iDefaultTimeout;
    option.pReceiver = receiver;
    option.pcCommName = comm;
    option.iCommID = commId;
    return CallMethod(&option);
}

// The caller holds m_lock, and the pointer is good only that long, since expiry may delete the
// block afterwards.
CommMethod* KXWCOMMUNICATION::FindMethodLocked(int commId) {
    // Free slots carry -1, so a search for a negative id would return one of them as a match.
    if (commId < 0) {
        return nullptr;
    }
    for (MethodQueueBlock* block = &m_methodQueue; block != nullptr; block = block->pNext) {
        for (CommMethod& method : block->methods) {
            if (method.iCommID == commId) {
                return &method;
            }
        }
    }
    return nullptr;
}

// Only raises a flag; the slot stays taken until the method is finished. FillWaitSets answers -1
// for a flagged method so that a timed pass picks it up soon. An id that is unknown or already
// finished gives -1.
int KXWCOMMUNICATION::CancelMethod(int commId) {
    // Under the lock: the walk must not meet a block that ExpireMethodQueue is freeing.
    {
        KXWMutexGuard guard(&m_lock);
        CommMethod* method = FindMethodLocked(commId);
        if (method != nullptr) {
            method->iCancel = 1;
            return 0;
        }
    }
    Log(3, "(0x%p): MethodQueue, can not find: %d\n", static_cast<void*>(this), commId);
    return -1;
}

// Detaches the methods from the forward context but leaves them queued, with no cancel flag and no
// result posted. Afterwards no slot of this queue points to that context.
int KXWCOMMUNICATION::CancelPassthroughMethods(KXWCOMMUNICATION* forward) {
    if (forward == nullptr) {
        return 0;
    }
    KXWMutexGuard guard(&m_lock);
    for (MethodQueueBlock* block = &m_methodQueue; block != nullptr; block = block->pNext) {
        for (CommMethod& method : block->methods) {
            // Free slots are compared too, because releaseSlotLocked leaves pForwardComm set and a
            // finished slot can still hold the pointer.
            if (method.pForwardComm == forward) {
                method.pForwardComm = nullptr;
                Log(3, "(0x%p): MethodQueue, cancel passthrough method: %d, in: %d, %p\n",
                    static_cast<void*>(this), method.iCommID,
                    static_cast<int>(&method - block->methods), static_cast<void*>(&method));
            }
        }
    }
    return 0;
}

// Unlinks and deletes overdue blocks whose slots are all idle. A block with a live method is given
// a fresh period instead, since pointers to its slots may be in use.
int KXWCOMMUNICATION::ExpireMethodQueue() {
    void* self = static_cast<void*>(this);
    KXWMutexGuard guard(&m_lock);
    const int64_t now = KXWTime();
    MethodQueueBlock* previous = &m_methodQueue;
    // The walk starts at the second block: the first is part of the context itself and cannot be
    // deleted.
    MethodQueueBlock* block = m_methodQueue.pNext;
    while (block != nullptr) {
        // Read before the block may be deleted.
        MethodQueueBlock* next = block->pNext;
        if (now - block->iExpiry > 0) {
            bool busy = false;
            for (const CommMethod& method : block->methods) {
                busy = busy || method.iCommID > 0;
            }
            if (busy) {
                block->iExpiry = now + KXWCOMM_METHOD_BLOCK_SECONDS;
                Log(3,
                    "(0x%p): MethodQueue, up to expire, still have method, just update time "
                    "queue, %p\n",
                    self, static_cast<void*>(block));
                previous = block;
            } else {
                // The predecessor stays put after a removal. In a chain A, B, C, dropping B links
                // A to C, and C is then checked with A still as its predecessor.
                previous->pNext = next;
                Log(3, "(0x%p): MethodQueue, delete queue, %p\n", self, static_cast<void*>(block));
                // Deleting the block alone would leak the URL copies and parse tables that idle
                // slots keep for reuse.
                for (CommMethod& method : block->methods) {
                    CommMethodRelease(&method);
                }
                delete block;
            }
        } else {
            previous = block;
        }
        block = next;
    }
    return 0;
}

// Counts the built-in block as well, so the result is at least 1.
int KXWCOMMUNICATION::GetMethodQueueBlockCount() {
    KXWMutexGuard guard(&m_lock);
    int count = 0;
    for (MethodQueueBlock* block = &m_methodQueue; block != nullptr; block = block->pNext) {
        ++count;
    }
    return count;
}

// Works in two steps: the tokens are first gathered into one text per comm, then analysePart
// resolves each text against the schema. Tokens [A, k1, k2, [B, g give comm A with "k1 k2" and
// comm B with "g". Failure gives -1 and may leave the parse table partly rewritten, but the comm
// count is not set.
int KXWCOMMUNICATION::ParseMethod(CommMethod* method, const char* descriptor, const char* comm) {
    void* self = static_cast<void*>(this);
    if (method == nullptr || m_pSchema == nullptr) {
        return -1;
    }
    std::string text;
    if (comm != nullptr) {
        // A separate comm name is put in front in bracket form, so one loop handles both ways of
        // naming a comm. Name A and descriptor "k1" give "[A k1".
        text = std::string("[") + comm + " " + (descriptor != nullptr ? descriptor : "");
        if (text.size() > KXWCOMM_PREFIXED_DESCRIPTOR_MAX) {
            Log(2, "(0x%p): Analyze the comm info, descriptor too long\n", self);
            return -1;
        }
    } else {
        text = descriptor != nullptr ? descriptor : "";
        if (text.size() > KXWCOMM_DESCRIPTOR_MAX) {
            Log(2, "(0x%p): Analyze the comm info, descriptor too long\n", self);
            return -1;
        }
    }
    // Comms and their parts: every token holding "[" starts the next comm.
    int commIdx[KXWCOMM_METHOD_MAX_COMMS];
    std::string parts[KXWCOMM_METHOD_MAX_COMMS];
    int count = 0;
    // Sized for the whole text plus the terminator, so even a text that is one single token fits.
    std::vector<char> token(text.size() + 1);
    const char* cursor = text.c_str();
    while (KXWNextToken(&cursor, token.data()) == 0) {
        const char* bracket = std::strchr(token.data(), '[');
        if (bracket != nullptr) {
            if (count >= KXWCOMM_METHOD_MAX_COMMS) {
                // The comm table of a method is full: a longer combo is refused whole.
                Log(2, "(0x%p): Analyze Append to many comm!!!\n", self);
                return -1;
            }
            // The comm name starts after the bracket; anything before it in the token is ignored.
            const char* name = bracket + 1;
            const int index = m_pSchema->FindCommSilently(name);
            if (index < 0) {
                Log(2, "(0x%p): Analyze not find comm %s!\n", self, name);
                return -1;
            }
            commIdx[count++] = index;
            continue;
        }
        // A name ahead of the first comm belongs to nothing and fails the request.
        if (count == 0) {
            Log(2, "(0x%p): Analyze not find comm %s!\n", self, token.data());
            return -1;
        }
        std::string& part = parts[count - 1];
        // Tokens are joined again with single blanks, which lexPart later splits on.
        if (!part.empty()) {
            part += ' ';
        }
        part += token.data();
        if (part.size() > KXWCOMM_PREFIXED_DESCRIPTOR_MAX) {
            Log(2, "(0x%p): Analyze the comm info, part too long\n", self);
            return -1;
        }
    }
    Log(3, "(0x%p): Analyze the comboMethod, finished!\n", self);
    Log(3, "(0x%p): Analyze the comm info, count : %d!\n", self, count);
    Log(3, "(0x%p): Analyze the comm info, pcTempMethod : %s\n", self, text.c_str());
    if (count == 0) {
        Log(2, "(0x%p): Analyze the comm info, no comm in the descriptor\n", self);
        return -1;
    }
    // The table only grows, and a slot that once held three comms serves a request for two without
    // allocating. The new table is obtained before the old one is freed, so on failure pointer and
    // capacity still match. Old contents need no copying, because analysePart wipes each element
    // it fills.
    if (method->iParseCapacity < count) {
        auto* grown =
            static_cast<MethodParse*>(std::calloc(static_cast<size_t>(count), sizeof(MethodParse)));
        if (grown == nullptr) {
            return -1;
        }
        std::free(method->pParse);
        method->pParse = grown;
        method->iParseCapacity = count;
    }
    for (int i = 0; i < count; ++i) {
        Log(3, "(0x%p): Analyze combocom index : %d comidx : %d seperateString : %s!\n", self, i,
            commIdx[i], parts[i].c_str());
        const int result = analysePart(&method->pParse[i], commIdx[i], parts[i].c_str());
        if (result != 0) {
            Log(2, "(0x%p): Analyze the comm info, iRet = %d \n", self, result);
            return -1;
        }
        method->aiCommIdx[i] = commIdx[i];
    }
    // Set only after every part has resolved. The first comm named is the main one.
    method->iCommCount = count;
    method->iMainCommIdx = commIdx[0];
    return 0;
}

// Reads a part as a list of keys, groups, groups with chosen subkeys as in g(a b), or a delete as
// in g:3 7. Each entry stores a key or group index plus an inclusive range into the shared
// aiSubkey list; a first subkey of -1 tells a key from a group. An unknown name fails the whole
// part.
int KXWCOMMUNICATION::analysePart(MethodParse* parse, int commIdx, const char* part) {
    void* self = static_cast<void*>(this);
    std::memset(parse, 0, sizeof(*parse));
    // The instance list ends at -1, so this makes it empty until a delete fills it.
    parse->aiInstances[0] = -1;
    const CommInfo* info = m_pSchema->GetComm(commIdx);
    const std::vector<std::string> tokens = lexPart(part);
    int instances = 0;
    // Beyond the limit a subkey is logged and left out, and the parse goes on; the entry's range
    // then covers just those stored.
    auto addSubkey = [&](int subkey) {
        if (parse->iSubkeyCount >= KXWCOMM_PARSE_MAX_SUBKEYS) {
            Log(2, "(0x%p): Subkey index:%d out-of-Bounds, max key = %d\n", self,
                parse->iSubkeyCount, KXWCOMM_PARSE_MAX_SUBKEYS);
            return;
        }
        parse->aiSubkey[parse->iSubkeyCount++] = subkey;
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& name = tokens[i];
        const bool parenthesis = i + 1 < tokens.size() && tokens[i + 1] == "(";
        const bool colon = i + 1 < tokens.size() && tokens[i + 1] == ":";
        if (parse->iEntryCount >= KXWCOMM_PARSE_MAX_ENTRIES) {
            Log(2, "(0x%p): Analyze too many entries in [%s]\n", self, info->szName);
            return -1;
        }
        const int e = parse->iEntryCount;
        // A name followed by "(" can only be a group, so the key lookup is skipped. Otherwise a
        // key wins over a group of the same name.
        const int key = parenthesis ? -1 : m_pSchema->FindKey(name.c_str(), commIdx);
        if (key >= 0) {
            parse->aiEntry[e] = key;
            parse->aiFirstSubkey[e] = -1;
            parse->aiLastSubkey[e] = -1;
            parse->iEntryCount++;
            continue;
        }
        const int groupIdx = m_pSchema->FindGroup(name.c_str(), commIdx);
        if (groupIdx < 0) {
            Log(2, "(0x%p): [%s] Could not find group or key name [%s]\n", self, info->szName,
                name.c_str());
            return -1;
        }
        const CommGroup* group = m_pSchema->GetGroup(commIdx, groupIdx);
        parse->aiEntry[e] = groupIdx;
        // The range opens at the next free position. If a first group stores three subkeys it gets
        // 0 to 2, and a second group with one subkey gets 3 to 3.
        parse->aiFirstSubkey[e] = parse->iSubkeyCount;
        parse->iEntryCount++;
        if (colon) {
            // Every later token of the part is an instance number of a delete.
            for (i += 2; i < tokens.size(); ++i) {
                if (instances >= KXWCOMM_PARSE_MAX_INSTANCES) {
                    Log(2, "(0x%p): Analyze too many instances in [%s]\n", self, info->szName);
                    return -1;
                }
                parse->aiInstances[instances++] = KXWAtoi(tokens[i].c_str());
            }
            parse->aiInstances[instances] = -1;
            // A delete adds no subkeys, so the last index falls one below the first, which reads
            // as an empty range. The implied flag stays 0.
            parse->aiLastSubkey[e] = parse->iSubkeyCount - 1;
            break;
        }
        bool named = false;
        if (parenthesis) {
            // Starts past the name and the "(", and stops on the ")" so that the outer loop's step
            // moves beyond it.
            for (i += 2; i < tokens.size() && tokens[i] != ")"; ++i) {
                const int subkey = m_pSchema->FindSubkey(tokens[i].c_str(), groupIdx, commIdx);
                if (subkey < 0) {
                    Log(2, "(0x%p): %s Could not find group sub key %s\n", self, group->szName,
                        tokens[i].c_str());
                    return -1;
                }
                addSubkey(subkey);
                named = true;
            }
        }
        // A bare group name and empty parentheses both mean the full group: its subkeys are added
        // in schema order, and the flag records that the request did not name them.
        if (!named) {
            parse->aiImpliedKeys[e] = 1;
            for (int subkey = 0; subkey < group->iNumSubkey; ++subkey) {
                addSubkey(subkey);
            }
        }
        parse->aiLastSubkey[e] = parse->iSubkeyCount - 1;
    }
    return 0;
}
