#pragma once

// A core with a playback context whose management comm answers from a script instead of the
// network, and a queue for the context's result messages.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/engine/commschematext.h"
#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/kxwzorvaschema.h"
#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/playback/zorvaplaybackcontext.h"
#include "records/zorvaresultmessage.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwtimeutil.h"
#include "util/queue/kxwmsgqueue.h"
#include "support/scoped_timezone.h"

namespace playbacktest {

// One recording of a scripted reply.
struct Recording {
    int64_t start;
    int64_t end;
    std::vector<int32_t> types;  // searchVideo: the type list; v3: its first entry is the type
};

// One scripted reply: the reply message's codes and what the reader hands out.
struct Reply {
    int32_t code = 0;
    int32_t detail = 0;
    int sendResult = 0;  // < 0: the send fails with it and nothing is posted
    bool hold = false;   // the reply never comes
    std::vector<std::pair<std::string, std::vector<std::string>>> years;  // device, "MMDD"s
    std::vector<Recording> videos;                                        // searchVideo
    int32_t userId = 0;
    struct Channel {
        std::string video;
        std::string storage;
        int32_t errorCode;
        std::vector<Recording> videos;
    };
    std::vector<Channel> channels;  // v3/searchVideo
    int32_t total = 0;
};

// One request as the comm was asked it.
struct Sent {
    std::string method;
    std::vector<std::pair<std::string, std::string>> ids;
    int year = 0;
    int64_t day = 0;
    int start = 0;
    int end = 0;
};

// A management comm that answers each search with the next reply scripted for its method: the
// reply message is posted on the receiver at once, the readers hand out the reply's records.
class ScriptedComm : public KXWCOMMHLZORVA {
public:
    explicit ScriptedComm(const CommConfig* schema)
        : KXWCOMMHLZORVA(schema, "127.0.0.1", 9, "*.playback.test") {}

    void script(const std::string& method, Reply reply) {
        std::lock_guard<std::mutex> guard(lock_);
        scripts_[method].push_back(std::move(reply));
    }
    std::vector<Sent> sent() {
        std::lock_guard<std::mutex> guard(lock_);
        return sent_;
    }

    int SearchYear(const KXArrayList<KXWZorvaPlaybackID_s>* ids, int year, int,
                   KXWMsgQueue* receiver) override {
        Sent s{"searchYear", listIds(ids), year};
        return answer(s, receiver);
    }
    int OnSearchYear(int commId, KXArrayList<ZorvaSearchYearResult>* results) override {
        const Reply reply = taken(commId);
        for (const auto& [device, dates] : reply.years) {
            auto* result = new ZorvaSearchYearResult();
            std::snprintf(result->videoDevId, sizeof(result->videoDevId), "%s", device.c_str());
            for (const std::string& date : dates) {
                auto* d = new ZorvaSearchYearDateResult_s();
                std::snprintf(d->date, sizeof(d->date), "%s", date.c_str());
                result->Add(d);
            }
            results->Add(result);
        }
        return 0;
    }
    int SearchVideo(const char (*ids)[64], int64_t day, int, int startIdx, int endIdx,
                    KXWMsgQueue* receiver) override {
        Sent s{
            "searchVideo",
            {{std::string(ids[0], strnlen(ids[0], 64)), std::string(ids[1], strnlen(ids[1], 64))}}};
        s.day = day;
        s.start = startIdx;
        s.end = endIdx;
        return answer(s, receiver);
    }
    int OnSearchVideo(int commId, KXArrayList<ZorvaSearchVideoResult>* results,
                      int32_t* userId) override {
        const Reply reply = taken(commId);
        for (const Recording& r : reply.videos) {
            auto* v = new ZorvaSearchVideoResult();
            v->startTime = r.start;
            v->endTime = r.end;
            v->size = 7;
            for (size_t k = 0; k < r.types.size() && k < 32; ++k) {
                v->videoTypes[k] = r.types[k];
            }
            std::strcpy(v->sourceName, "Gate");
            results->Add(v);
        }
        if (userId != nullptr) {
            *userId = reply.userId;
        }
        return 0;
    }
    int SearchVideoV3(const KXArrayList<KXWZorvaPlaybackID_s>* ids, int64_t day, int, int startIdx,
                      int endIdx, KXWMsgQueue* receiver) override {
        Sent s{"v3/searchVideo", listIds(ids)};
        s.day = day;
        s.start = startIdx;
        s.end = endIdx;
        return answer(s, receiver);
    }
    int OnSearchVideoV3(int commId, KXArrayList<ZorvaSearchMultiDevVideoResult>* results,
                        int32_t* total) override {
        const Reply reply = taken(commId);
        for (const Reply::Channel& c : reply.channels) {
            auto* channel = new ZorvaSearchMultiDevVideoResult();
            std::snprintf(channel->videoDevId, sizeof(channel->videoDevId), "%s", c.video.c_str());
            std::snprintf(channel->storageDevId, sizeof(channel->storageDevId), "%s",
                          c.storage.c_str());
            channel->errorCode = c.errorCode;
            channel->count = static_cast<int32_t>(c.videos.size());
            for (size_t k = 0; k < c.videos.size(); ++k) {
                channel->videos[k].startTime = c.videos[k].start;
                channel->videos[k].endTime = c.videos[k].end;
                channel->videos[k].videoType = c.videos[k].types.empty() ? 0 : c.videos[k].types[0];
            }
            results->Add(channel);
        }
        if (total != nullptr) {
            *total = reply.total;
        }
        return 0;
    }

private:
    static std::vector<std::pair<std::string, std::string>> listIds(
        const KXArrayList<KXWZorvaPlaybackID_s>* ids) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int32_t i = 0; ids != nullptr && i < ids->GetCount(); ++i) {
            out.emplace_back(ids->Get(i)->videoDevId, ids->Get(i)->storageDevId);
        }
        return out;
    }
    int answer(const Sent& s, KXWMsgQueue* receiver) {
        Reply reply;
        {
            std::lock_guard<std::mutex> guard(lock_);
            sent_.push_back(s);
            std::deque<Reply>& queue = scripts_[s.method];
            if (!queue.empty()) {
                reply = std::move(queue.front());
                queue.pop_front();
            }
            if (reply.sendResult < 0) {
                return reply.sendResult;
            }
        }
        const int commId = KXWCOMMUNICATION::GenCommID();
        {
            std::lock_guard<std::mutex> guard(lock_);
            replies_[commId] = reply;
        }
        if (!reply.hold) {
            KXWMsgQueuePost(commId, 0, reply.code, reply.detail, 0, receiver);
        }
        return commId;
    }
    Reply taken(int commId) {
        std::lock_guard<std::mutex> guard(lock_);
        Reply reply = replies_[commId];
        replies_.erase(commId);
        return reply;
    }

    std::mutex lock_;
    std::map<std::string, std::deque<Reply>> scripts_;
    std::map<int, Reply> replies_;
    std::vector<Sent> sent_;
};

// A core with its executor running, a scripted private (and cloud) management comm and the
// playback context of its set-up.
class PlaybackCore {
public:
    PlaybackCore() {
        schema_ = std::make_unique<CommConfig>();
        EXPECT_EQ(0, CommConfigLoadFromText(schema_.get(), commschema::zorvaServerSchema(),
                                            commschema::zorvaServerMessages()));
        auto comm = std::make_unique<ScriptedComm>(schema_.get());
        privateComm = comm.get();
        context.SetPrivateComm(std::move(comm));
        auto cloud = std::make_unique<ScriptedComm>(schema_.get());
        cloudComm = cloud.get();
        context.SetZorvaCloudComm(std::move(cloud));
        context.SetAccountContext(std::make_unique<ZorvaAccountContext>());
        EXPECT_EQ(0, context.SetupPlaybackContext());
        playback = context.GetPlaybackContext();
        // Overwriting, as the core's queues: a reader that takes one request's message out of
        // order leaves the older messages of other requests in place.
        KXWMsgQueueInit(1, 1, 256, 512, &results);
    }
    ~PlaybackCore() {
        // As the core's clean-up does: the context goes before the comms it sends on.
        context.CleanupPlaybackContext();
        context.SetPrivateComm(nullptr);
        context.SetZorvaCloudComm(nullptr);
        KXWMsgQueueDestroy(&results);
    }
    // Makes the module spec offer v3/searchVideo (third searchVideo entry 3) or not.
    void offerV3(bool offer) {
        KXWZorvaModuleSpec_s* spec = context.GetPlatformModuleSpec();
        spec->iSearchVideoCount = 3;
        spec->aiSearchVideo[0] = 1;
        spec->aiSearchVideo[1] = 1;
        spec->aiSearchVideo[2] = offer ? 3 : 1;
    }
    // The messages of a request once `count` arrived (in order), bounded in time.
    std::vector<ZorvaResultMessage> messages(int32_t id, size_t count, int waitMs = 20000);
    // The stashed text of a message.
    std::string text(const ZorvaResultMessage& m) {
        char out[KXW_STASH_TEXT_SIZE] = {};
        context.GetErrorMessageStash()->GetMessage(nullptr, nullptr, out, m.msg.iParam1);
        return out;
    }
    ZorvaAccountContext* account() { return context.GetAccountContext(); }
    // Whether the playback task has ended and the table is idle.
    bool idle() { return playback->IsIdle() == 1 && !playback->HasTask(); }

    ZorvaAppContextInternal context;
    ScriptedComm* privateComm = nullptr;
    ScriptedComm* cloudComm = nullptr;
    ZorvaPlaybackContext* playback = nullptr;
    KXWMsgQueue results{};

private:
    std::unique_ptr<CommConfig> schema_;
};

inline std::vector<ZorvaResultMessage> PlaybackCore::messages(int32_t id, size_t count,
                                                              int waitMs) {
    std::vector<ZorvaResultMessage> found;
    const uint64_t deadline = KXWGetTickCount() + static_cast<uint64_t>(waitMs);
    while (found.size() < count && KXWGetTickCount() < deadline) {
        ZorvaResultMessage m{};
        if (KXWMsgQueueFindById(id, &m.msg, 1, &results) == 0) {
            found.push_back(m);
        } else {
            KXWSleep(1);
        }
    }
    return found;
}

// The local midnight of a date.
inline int64_t midnight(int year, int month, int day) {
    return KXWMakeTime(year, month, day, 0, 0, 0);
}

using TimeZone = testenv::ScopedTimeZone;

}  // namespace playbacktest
