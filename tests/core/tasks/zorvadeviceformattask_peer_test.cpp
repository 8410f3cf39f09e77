#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/app/core_fakes.h"
#include "core/tasks/device_tasks_fixture.h"
#include "core/tasks/zorvadeviceformattask.h"

namespace {

using devicetasks::DeviceTaskPeerTest;

constexpr char kCamera[] = "cam-0001";
constexpr char kRecorder[] = "nvr-0001";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string passthroughPath() {
    return std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough";
}

// A passthrough answered by the server in the device's place with `inner`.
zorvapeer::Reply deviceReply(const std::string& contains, const std::string& inner) {
    return zorvapeer::Reply(passthroughPath(),
                            R"({"error_code":0,"result":{"responseData":)" + inner + "}}", {},
                            contains);
}

// The hard-disk list of one disk "d0" in `status` ("normal" is state 2, "formatting" 4).
std::string diskInfo(const std::string& status) {
    return R"({"error_code":0,"harddisk_manage":{"hd_info":[{"hd_info_1":{"disk_name":"d0",)"
           R"("rw_attr":"rw","free_space":"1G","total_space":"2G","status":")" +
           status + R"(","type":"local"}}]}})";
}

std::string progress(int result, int percent) {
    return R"({"error_code":0,"result":")" + std::to_string(result) + R"(","percent":")" +
           std::to_string(percent) + R"("})";
}

// One message of the request: a progress message (161, 162, 163) or the final result.
struct Message {
    int32_t code;
    int32_t value;
};

class FormatPeerTest : public DeviceTaskPeerTest {
protected:
    std::vector<Message> messages(uint32_t id) {
        std::lock_guard<std::mutex> guard(c_.lock);
        std::vector<Message> out;
        for (const coretest::Broadcast& b : c_.seen) {
            if (static_cast<uint32_t>(b.id) == id) {
                out.push_back({b.code, b.value});
            }
        }
        return out;
    }
    static bool isProgress(int32_t code) {
        return code == ZORVA_FORMAT_IN_PROGRESS || code == ZORVA_FORMAT_DONE ||
               code == ZORVA_FORMAT_FAILED;
    }
    // Every message of the request once its final result arrived.
    std::vector<Message> untilFinal(uint32_t id, int timeoutMs = 40000) {
        std::vector<Message> seen;
        const bool done = testenv::eventually(
            [&] {
                seen = messages(id);
                return !seen.empty() && !isProgress(seen.back().code);
            },
            timeoutMs);
        EXPECT_TRUE(done) << "no final result for request " << id;
        return seen;
    }
    // The inner requests of every passthrough, also those the server answered in the device's
    // place, in order.
    std::vector<std::string> sentInner() {
        std::vector<std::string> out;
        for (const zorvapeer::Seen& seen : serverRequests()) {
            if (seen.path == passthroughPath()) {
                out.push_back(devicetasks::member(seen.body, {"param"}));
            }
        }
        return out;
    }
    // The inner requests that name `part`.
    int countInner(const std::string& part) {
        int count = 0;
        for (const std::string& inner : sentInner()) {
            count += has(inner, part) ? 1 : 0;
        }
        return count;
    }
    void addCamera(const char* storageVersion) {
        addDevice(kCamera, [storageVersion](IPCDevice* d) {
            std::snprintf(d->ModuleSpec.storage_api_version,
                          sizeof(d->ModuleSpec.storage_api_version), "%s", storageVersion);
        });
    }
};

// A camera on old firmware: format_sd with the disk name, one 162 with 100, result 0.
TEST_F(FormatPeerTest, OldCameraFormatsItsCardInOneRequest) {
    start(R"({"sd_manage":{}})");
    addCamera("1.3");
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceFormatSDCard(handle_, &id, kCamera, "mmc0"));
    const std::vector<Message> seen = untilFinal(id);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(ZORVA_FORMAT_DONE, seen[0].code);
    EXPECT_EQ(100, seen[0].value);
    EXPECT_EQ(0, seen[1].code);
    const std::vector<std::string> inner = sentInner();
    ASSERT_EQ(1u, inner.size());
    EXPECT_TRUE(has(inner[0], "format_sd")) << inner[0];
    EXPECT_TRUE(has(inner[0], "mmc0")) << inner[0];
}

// A newer camera: format_hd, its own progress (161 with the percentage), at least a second
// between two polls, then the disk list into the record's hard disks and 162 with 100.
TEST_F(FormatPeerTest, NewerCameraFollowsTheDevicesProgress) {
    start(diskInfo("normal"), {deviceReply("get_format_status", progress(0, 30)),
                               deviceReply("get_format_status", progress(1, 100))});
    addCamera("2.0");
    uint32_t id = 0;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(0, ZorvaAppDeviceFormatSDCard(handle_, &id, kCamera, "d0"));
    const std::vector<Message> seen = untilFinal(id);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(ZORVA_FORMAT_IN_PROGRESS, seen[0].code);
    EXPECT_EQ(30, seen[0].value);
    EXPECT_EQ(ZORVA_FORMAT_DONE, seen[1].code);
    EXPECT_EQ(100, seen[1].value);
    EXPECT_EQ(0, seen[2].code);
    // Two polls, the second at least a second after the first.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    const std::vector<std::string> inner = sentInner();
    ASSERT_EQ(4u, inner.size());
    EXPECT_TRUE(has(inner[0], "format_hd")) << inner[0];
    EXPECT_TRUE(has(inner[1], "get_format_status")) << inner[1];
    EXPECT_TRUE(has(inner[2], "get_format_status")) << inner[2];
    EXPECT_TRUE(has(inner[3], "hd_info")) << inner[3];
    withDevice(kCamera, [](IPCDevice* d) {
        EXPECT_EQ(1, d->HardDiskCount);
        EXPECT_STREQ("d0", d->HardDisks[0].disk_name);
        EXPECT_EQ(0, d->SdCardCount);
    });
}

// A format the device refuses: 163 with 0, then the failure.
TEST_F(FormatPeerTest, RefusedFormatFails) {
    start(R"({"sd_manage":{}})", {deviceReply("format_sd", R"({"error_code":-40209})")});
    addCamera("1.3");
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceFormatSDCard(handle_, &id, kCamera, "mmc0"));
    const std::vector<Message> seen = untilFinal(id);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(ZORVA_FORMAT_FAILED, seen[0].code);
    EXPECT_EQ(0, seen[0].value);
    EXPECT_EQ(-1, seen[1].code);
}

// Three status polls that time out are sent again; the fourth time-out gives 163 and -1.
TEST_F(FormatPeerTest, FourthStatusTimeOutGivesUp) {
    std::vector<zorvapeer::Reply> script;
    for (int i = 0; i < 4; ++i) {
        zorvapeer::Reply hang(passthroughPath(), "", {}, "get_format_status", "hang");
        script.push_back(hang);
    }
    start(diskInfo("normal"), script);
    addCamera("2.0");
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceFormatSDCard(handle_, &id, kCamera, "d0"));
    // Four polls of 15 s each.
    const std::vector<Message> seen = untilFinal(id, 120000);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(ZORVA_FORMAT_FAILED, seen[0].code);
    EXPECT_EQ(-1, seen[1].code);
    EXPECT_EQ(4, countInner("get_format_status"));
    EXPECT_EQ(0, countInner("hd_info"));
}

// The format task on a clock the test moves.
class ClockedFormatTask : public ZorvaAppDeviceFormatSDCardTask {
public:
    ClockedFormatTask(uint32_t* requestId, ZorvaAppContextInternal* context, const char* deviceId,
                      const char* diskName, const std::atomic<int64_t>* clock)
        : ZorvaAppDeviceFormatSDCardTask(requestId, context, deviceId, diskName), clock_(clock) {}

protected:
    int64_t NowMs() const override { return clock_->load(); }

private:
    const std::atomic<int64_t>* clock_;
};

// A recorder's disk that stays in state 4: the progress follows the time since the format
// (50 at 60 s, 100 from 120 s on while it still formats); no poll goes before a second has
// passed on the task's clock; state 2 ends with 162.
TEST_F(FormatPeerTest, RecorderProgressFollowsTheTime) {
    start(R"({"harddisk_manage":{}})", {deviceReply("hd_info", diskInfo("formatting")),
                                        deviceReply("hd_info", diskInfo("formatting")),
                                        deviceReply("hd_info", diskInfo("formatting")),
                                        deviceReply("hd_info", diskInfo("formatting")),
                                        deviceReply("hd_info", diskInfo("normal"))});
    addDevice(kRecorder, [](IPCDevice* d) { d->SetType(1); });
    std::atomic<int64_t> clock{5000};
    uint32_t id = 0;
    auto* task = new ClockedFormatTask(&id, context_, kRecorder, "d0", &clock);
    task->SetOutQueue(context_->GetAppQueue(0));
    task->SetTimeout(135);
    ASSERT_EQ(0, context_->SubmitExecutorTask(task, 1, 1));

    auto progressCount = [&] { return static_cast<int>(messages(id).size()); };
    auto waitProgress = [&](int count) {
        EXPECT_TRUE(testenv::eventually([&] { return progressCount() >= count; }, 40000))
            << "waiting for message " << count;
        const std::vector<Message> seen = messages(id);
        return seen.size() >= static_cast<size_t>(count) ? seen[count - 1] : Message{0, -1};
    };
    Message m = waitProgress(1);
    EXPECT_EQ(ZORVA_FORMAT_IN_PROGRESS, m.code);
    EXPECT_EQ(0, m.value);
    // The task's clock stands still for a turn of the task, then moves by less than a second
    // for another: no second poll.
    ASSERT_TRUE(coretest::executorTurned(context_->GetExecutor()));
    clock = 5999;
    ASSERT_TRUE(coretest::executorTurned(context_->GetExecutor()));
    EXPECT_EQ(1, countInner("hd_info"));
    EXPECT_EQ(1, progressCount());

    struct Step {
        int64_t seconds;
        int32_t code;
        int32_t percent;
    };
    const Step steps[] = {
        {60, ZORVA_FORMAT_IN_PROGRESS, 50},
        {120, ZORVA_FORMAT_IN_PROGRESS, 100},
        {150, ZORVA_FORMAT_IN_PROGRESS, 100},
        {151, ZORVA_FORMAT_DONE, 100},
    };
    int count = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.seconds);
        clock = 5000 + step.seconds * 1000;
        m = waitProgress(++count);
        EXPECT_EQ(step.code, m.code);
        EXPECT_EQ(step.percent, m.value);
    }
    const std::vector<Message> seen = untilFinal(id);
    ASSERT_EQ(6u, seen.size());
    EXPECT_EQ(0, seen.back().code);
    EXPECT_EQ(5, countInner("hd_info"));
    EXPECT_EQ(1, countInner("format_hd"));
}

// A device that is not cached ends with -6 before anything is sent.
TEST_F(FormatPeerTest, UncachedDeviceSendsNothing) {
    start("{}");
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDeviceFormatSDCard(handle_, &id, "nobody", "d0"));
    const std::vector<Message> seen = untilFinal(id);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(-6, seen[0].code);
    EXPECT_TRUE(sentInner().empty());
}

}  // namespace
