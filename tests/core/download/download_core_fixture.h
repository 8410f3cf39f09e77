#pragma once

// A started core in a fresh data folder, signed in to a private account, with the messages of
// queue 0 recorded; a loopback listener that takes connections and never answers (a transfer
// to it stays under way for seconds); helpers around the application's downloaders.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/zorvaaccountcontext.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/app/zorvaappdownloads.h"
#include "core/app/zorvaerrormessagestash.h"
#include "core/download/zorvadownloadexecutortask.h"
#include "core/download/zorvadownloadmediataskinfo.h"
#include "support/eventually.h"
#include "support/test_env.h"
#include "util/queue/kxwexecutor.h"
#include "util/store/kxwdir.h"

namespace downloadtest {

struct Message {
    int32_t id;
    int32_t status;  // iParam0
    int32_t code;    // iParam1
    int64_t value;   // llParam
    std::string data;
};

class DownloadCore {
public:
    // A fresh data folder named after `stem`, or the given one (a later run of the client on
    // the data an earlier one left).
    explicit DownloadCore(const std::string& stem = "dlcore", const std::string& folder = {})
        : dir(folder.empty() ? testenv::makeTempDir(stem) : folder) {
        EXPECT_EQ(&cell, ZorvaAppCreateContext(&cell));
        EXPECT_EQ(0, ZorvaAppSetDataPath(&cell, dir.c_str()));
        EXPECT_EQ(0, ZorvaAppStart(&cell, nullptr, 1));
        media = dir + "/media";
        KXWMakeDirs(media.c_str());
        EXPECT_EQ(0, ZorvaAppSetExternalDataPath(&cell, media.c_str()));
        core()->GetAccountContext()->SetPrivateLogin(1, "alice");
        core()->GetEventFlinger()->SetCallbacks(
            [](int queueId, KXWMsg* msg, void* user) {
                if (queueId != 0) {
                    return;
                }
                auto* self = static_cast<DownloadCore*>(user);
                const int length = msg->iDataLen > 0 ? msg->iDataLen : 0;
                std::lock_guard<std::mutex> guard(self->lock);
                self->seen.push_back({msg->iID, msg->iParam0, msg->iParam1, msg->llParam,
                                      std::string(KXWMsgData(msg), static_cast<size_t>(length))});
            },
            nullptr, nullptr, this);
    }
    ~DownloadCore() {
        ZorvaAppStop(&cell, nullptr, 1);
        ZorvaAppDestroyContext(&cell);
    }
    DownloadCore(const DownloadCore&) = delete;
    DownloadCore& operator=(const DownloadCore&) = delete;

    ZorvaAppContextInternal* core() { return cell; }
    KXEXECUTORTHREAD* executor() { return core()->GetExecutor(); }
    int32_t slot(int index) { return core()->GetDownloadRequestIds()[index]; }

    // Runs fn(task, code) on the downloader of the kind under the executor's task lock.
    template <typename Fn>
    void withDownloader(int kind, Fn&& fn, const char* deviceId = nullptr) {
        executor()->LockTasks();
        int32_t code = 7;
        ZorvaDownloadExecutorTask* task = ZorvaAppGetDownloadExecutor(&cell, &code, kind, deviceId);
        fn(task, code);
        executor()->UnlockTasks();
    }

    // The first message of the id with one of the statuses, waited for up to `ms`.
    bool waitFor(int32_t id, std::initializer_list<int32_t> statuses, Message* out,
                 int ms = 20000) {
        return testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(lock);
                for (const Message& m : seen) {
                    if (m.id != id) {
                        continue;
                    }
                    for (int32_t s : statuses) {
                        if (m.status == s) {
                            *out = m;
                            return true;
                        }
                    }
                }
                return false;
            },
            ms);
    }
    std::vector<int32_t> statusesOf(int32_t id) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int32_t> out;
        for (const Message& m : seen) {
            if (m.id == id) {
                out.push_back(m.status);
            }
        }
        return out;
    }
    std::string stashText(int32_t textId) {
        char text[ZorvaErrorMessageStash::kMaxText] = {};
        int code = 0;
        int type = 0;
        core()->GetErrorMessageStash()->GetMessage(&code, &type, text, textId);
        return text;
    }

    std::string dir;
    std::string media;
    ZorvaAppContext cell = nullptr;
    std::mutex lock;
    std::vector<Message> seen;
};

// A recording job that holds a copy of its download entry (its id the entry's TaskId). It ends
// after `steps` transfer steps, or never for -1; an ended one leaves its downloader at once.
// Jobs may only be added to a downloader in the call that made it: until the executor's task
// lock is released, the executor has not stepped it.
class EntryJob : public KXDOWNLOADTASK {
public:
    EntryJob(KXWMsgQueue* queue, const ZorvaDownloadItem_s& item, int32_t kind, int steps = -1)
        : KXDOWNLOADTASK(queue, nullptr), m_steps(steps) {
        auto* info = new ZorvaDownloadMediaTaskInfo();
        info->id = item.TaskId;
        info->kind = kind;
        std::snprintf(info->targetPath, sizeof(info->targetPath), "%s", item.FilePath);
        info->entry.reset(new ZorvaDownloadItem_s(item));
        SetInfo(info);
        m_autoRemove = steps >= 0 ? 1 : 0;
    }
    int Download(char*) override {
        if (m_steps < 0) {
            return 1;
        }
        return --m_steps <= 0 ? 0 : 1;
    }

private:
    int m_steps;
};

// A download entry.
inline ZorvaDownloadItem_s* entry(const std::string& path, int32_t status, int64_t time,
                                  const char* device = "cam1") {
    auto* item = new ZorvaDownloadItem_s();
    std::snprintf(item->FilePath, sizeof(item->FilePath), "%s", path.c_str());
    std::snprintf(item->DeviceID, sizeof(item->DeviceID), "%s", device);
    item->Status = status;
    item->DownloadTime = time;
    return item;
}

// Accepts connections in the kernel's backlog and never answers: a request to it waits.
class SilentListener {
public:
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        port = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    int fd = -1;
    int port = 0;
};

}  // namespace downloadtest
