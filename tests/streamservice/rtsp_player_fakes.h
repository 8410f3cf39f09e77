/*
 * Stands in for the management server. A request method ends in a shared recorder, which logs the
 * call under a lock and returns a fresh id. The reply message carrying that id reaches the
 * receiver queue either from the test or, with auto-reply on, before the request returns. The
 * matching reader then fills its output from the scripted fields, ignoring the id it is given.
 * Those fields are plain members read without the lock, so a test sets them before the reply that
 * leads the player to read them.
 */
#pragma once

// A management-server client for the RTSP player's tests: its requests only record themselves
// (and, when asked, answer at once on their receiver); the readers hand out what the test
// scripted.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "comm/server/kxwcommhlzorva.h"
#include "util/queue/kxwmsgqueue.h"

namespace rtspfake {

// One request the player made.
struct Call {
    std::string method;
    int id;
    int64_t tick;
    // Empty for addPreviewChn, which has no session yet; the playback calls keep only the first
    // id's session.
    std::string session;
    // The stream type for addPreviewChn, the suspend flag for suspendPlayback, otherwise 0.
    int value;
    // The requested start time for addPlaybackChn and setPlaybackCfg, otherwise 0.
    int64_t time;
    std::string scale;
};

// A management client whose requests only record themselves; the test posts the replies and
// the readers hand out what the test scripted.
class ScriptedComm : public KXWCOMMHLZORVA {
public:
    explicit ScriptedComm(const CommConfig* schema)
        : KXWCOMMHLZORVA(schema, "127.0.0.1", 9, "*.rtsp.test") {}

    // Borrowed from the test and must outlive the requests; while it is null, calls are stamped 0.
    std::atomic<int64_t>* tick = nullptr;
    // Read by the test while the media thread adds: under lock_ (count, last, snapshot).
    std::vector<Call> calls;
    std::string sessionReply = "S1";
    std::string urlReply;
    // Goes into the result entry for suspend and configuration replies; the reader itself still
    // returns 0, so a scripted failure shows only in the entry.
    int optResult = 0;
    // Affects playback adds only; the preview reader has no error to script.
    int addResult = 0;

    int count(const std::string& method) const {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const Call& c : calls) {
            n += c.method == method ? 1 : 0;
        }
        return n;
    }
    // Returns a copy, so the test can walk it unlocked while the media thread's next request grows
    // the vector.
    std::vector<Call> snapshot() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls;
    }
    // Needs at least one recorded call, since back() on an empty vector is undefined.
    Call last() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls.back();
    }
    // Each request answers itself at once on its receiver (result 0, no server code).
    std::atomic<bool> autoReply{false};

    int AddPreviewChn(const char*, int streamType, KXWMsgQueue* receiver) override {
        return record("addPreviewChn", "", streamType, receiver);
    }
    int OnAddPreviewChn(int, char* sessionId, size_t size) override {
        std::snprintf(sessionId, size, "%s", sessionReply.c_str());
        return 0;
    }
    int GetPreviewUrl(const char*, const char* sessionId, KXWMsgQueue* receiver) override {
        return record("getPreviewUrl", sessionId, 0, receiver);
    }
    int OnGetPreviewUrl(int, char* url, size_t size) override {
        std::snprintf(url, size, "%s", urlReply.c_str());
        return 0;
    }
    int DelPreviewChn(const char*, const char* sessionId, KXWMsgQueue* receiver) override {
        return record("delPreviewChn", sessionId, 0, receiver);
    }
    int AddPlaybackChn(const KXWZorvaPlaybackAddChanReq_s* request,
                       KXWMsgQueue* receiver) override {
        return record("addPlaybackChn", request->ids.Get(0)->sessionId, 0, receiver,
                      request->startTime, request->scale);
    }
    int OnAddPlaybackChn(int, KXArrayList<KXWZorvaPlaybackAddChanResp_s>* results) override {
        auto* r = new KXWZorvaPlaybackAddChanResp_s{};
        r->errorCode = addResult;
        std::snprintf(r->sessionId, sizeof(r->sessionId), "%s", sessionReply.c_str());
        // Nothing here frees the entry after this, so it is left to whoever holds the list.
        results->Add(r);
        return 0;
    }
    int GetPlaybackUrl(const KXArrayList<KXWZorvaPlaybackID_s>* ids,
                       KXWMsgQueue* receiver) override {
        return record("getPlaybackUrl", ids->Get(0)->sessionId, 0, receiver);
    }
    int OnGetPlaybackUrl(int, KXArrayList<KXWZorvaPlaybackUrlResp_s>* results) override {
        auto* r = new KXWZorvaPlaybackUrlResp_s{};
        std::snprintf(r->url, sizeof(r->url), "%s", urlReply.c_str());
        results->Add(r);
        return 0;
    }
    int SuspendPlayback(const KXArrayList<KXWZorvaPlaybackID_s>* ids, int suspend,
                        KXWMsgQueue* receiver) override {
        return record("suspendPlayback", ids->Get(0)->sessionId, suspend, receiver);
    }
    int OnSuspendPlayback(int, KXArrayList<KXWZorvaPlaybackOptResp_s>* results) override {
        return opt(results);
    }
    int SetPlaybackCfg(const KXWZorvaPlaybackCfgReq_s* request, KXWMsgQueue* receiver) override {
        return record("setPlaybackCfg", request->ids.Get(0)->sessionId, 0, receiver,
                      request->startTime, request->scale);
    }
    int OnSetPlaybackCfg(int, KXArrayList<KXWZorvaPlaybackOptResp_s>* results) override {
        return opt(results);
    }
    int DeletePlaybackChn(const KXArrayList<KXWZorvaPlaybackID_s>* ids,
                          KXWMsgQueue* receiver) override {
        return record("deletePlaybackChn", ids->Get(0)->sessionId, 0, receiver);
    }

private:
    int record(const char* method, const char* session, int value, KXWMsgQueue* receiver,
               int64_t time = 0, const char* scale = "") {
        int id = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Derived from the log's size under the same lock as the append, so concurrent
            // requests get different ids: the first is 0x1000001, the third 0x1000003. Emptying
            // the log would restart the numbering.
            id = 0x1000001 + static_cast<int>(calls.size());
            // The strings are copied, so the record outlives the caller's buffers. A null session
            // becomes empty text because std::string cannot be built from null.
            calls.push_back(Call{method, id, tick != nullptr ? tick->load() : 0,
                                 session != nullptr ? session : "", value, time, scale});
        }
        // Runs after the lock is released and the call is logged, so whoever takes the reply
        // already finds its request in the log. The reply may be taken before the caller has
        // stored the returned id.
        if (autoReply.load() && receiver != nullptr) {
            KXWMsg msg{};
            msg.iID = id;
            KXWMsgQueuePut(&msg, receiver);
        }
        return id;
    }
    // Mutable so that the const readers can lock it.
    mutable std::mutex lock_;
    // Shared by the suspend and configuration readers: adds one entry, however many ids the
    // request named.
    int opt(KXArrayList<KXWZorvaPlaybackOptResp_s>* results) {
        auto* r = new KXWZorvaPlaybackOptResp_s{};
        r->errorCode = optResult;
        results->Add(r);
        return 0;
    }
};

}  // namespace rtspfake
