#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/app/zorvaaccountcontext.h"
#include "core/tasks/device_tasks_fixture.h"
#include "core/tasks/zorvaloadsettingstask.h"

namespace {

using devicetasks::DeviceTaskPeerTest;

constexpr char kCamera[] = "cam-0001";
constexpr char kMonitorPath[] = "/vurn/storageService/v1/getMonitorDeviceInfoByPage";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

constexpr char kStorageReplies[] =
    R"({"sd_manage":{"sd_info":[{"sd_info_1":{"disk_name":"mmc","rw_attr":"rw",)"
    R"("free_space":"1G","total_space":"8G","status":"normal"}}],"sd":{"loop":"on"}},)"
    R"("video":{"main":{"bitrate_type":"cbr","resolution":"1920*1080","frame_rate":"25",)"
    R"("bitrate":"2048","quality":"3","encode_type":"H264"},"minor":{"bitrate_type":"cbr",)"
    R"("resolution":"640*360","frame_rate":"15","bitrate":"512","quality":"3",)"
    R"("encode_type":"H264"}}})";

zorvapeer::Reply deviceReply(const std::string& contains, const std::string& inner,
                             const std::string& action = "reply") {
    return zorvapeer::Reply(std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough",
                            R"({"error_code":0,"result":{"responseData":)" + inner + "}}", {},
                            contains, action);
}

// Stays on the executor, sending nothing, until released; posts nothing.
class BlockerTask : public ZorvaSimpleBaseExecutorTask {
public:
    BlockerTask(ZorvaAppContextInternal* context, const std::atomic<bool>* release)
        : ZorvaSimpleBaseExecutorTask(nullptr, context), release_(release) {}
    void OnTaskStart() override {}
    int32_t OnTaskSendCommand(int) override {
        if (release_->load()) {
            Finish(-1);
        }
        return ZORVA_NO_COMM_ID;
    }
    void OnTaskGetResponse(int) override {}
    void OnTaskStop() override {}

private:
    const std::atomic<bool>* release_;
};

class SettingsPeerTest : public DeviceTaskPeerTest {
protected:
    struct Answer {
        int32_t code = 1;
        std::string text;
    };
    // The result of the request: its code and its answer text.
    Answer answer(uint32_t id, int timeoutMs = 60000) {
        Answer found;
        const bool arrived = testenv::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(c_.lock);
                for (const coretest::Broadcast& b : c_.seen) {
                    if (static_cast<uint32_t>(b.id) == id) {
                        found = {b.code, std::string(b.data.c_str())};
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        EXPECT_TRUE(arrived) << "no answer for request " << id;
        return found;
    }
    Answer load(const char* device) {
        uint32_t id = 0;
        EXPECT_EQ(0, ZorvaAppLoadSettings(handle_, &id, "first", "second", device));
        return answer(id);
    }
    // A signed-in cloud account whose management comm is the same server peer.
    void signInToCloud() {
        ASSERT_EQ(0, c_.context.SetupCloudStorageContext());
        auto schema = std::make_unique<CommConfig>();
        ASSERT_EQ(0, CommConfigLoadFromText(schema.get(), devicetasks::platformSchema(),
                                            commschema::zorvaServerMessages()));
        c_.context.SetZorvaCloudComm(std::make_unique<KXWCOMMHLZORVA>(
            schema.get(), "127.0.0.1", server_->port(), zorvapeer::kDomain));
        c_.context.SetSchema(ZORVA_SCHEMA_CLOUD_MANAGEMENT, std::move(schema));
        c_.account()->SetCloudLogin(1, "bob", 0);
    }
    int monitorRequests() {
        int count = 0;
        for (const zorvapeer::Seen& seen : serverRequests()) {
            count += seen.path == kMonitorPath ? 1 : 0;
        }
        return count;
    }
    // The passthroughs that name `part`, also those the server answered in the device's place.
    int innerNaming(const std::string& part) {
        int count = 0;
        for (const zorvapeer::Seen& seen : serverRequests()) {
            count += seen.path == std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough" &&
                             has(devicetasks::member(seen.body, {"param"}), part)
                         ? 1
                         : 0;
        }
        return count;
    }
};

auto standalone(const char* cloudVersion = "") {
    return [cloudVersion](IPCDevice* d) {
        d->SetParentID("0");
        std::snprintf(d->ModuleSpec.cloud_storage_version,
                      sizeof(d->ModuleSpec.cloud_storage_version), "%s", cloudVersion);
    };
}

// A stand-alone camera without alarm capability on a private server: only the storage group
// starts, and its answer is position 0 alone.
TEST_F(SettingsPeerTest, StandaloneCameraReadsOnlyItsStorage) {
    start(kStorageReplies);
    addDevice(kCamera, standalone("1.0"));
    const Answer got = load(kCamera);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("100000000000000", got.text);
    EXPECT_EQ(3u, innerRequests().size());
    EXPECT_EQ(0, innerNaming("msg_alarm"));
    EXPECT_EQ(0, monitorRequests());
}

// A recorder channel (type 0 with a recorder as parent) does not read the storage.
TEST_F(SettingsPeerTest, RecorderChannelSkipsTheStorage) {
    start(kStorageReplies);
    addDevice(kCamera, [](IPCDevice* d) { d->SetParentID("nvr-0009"); });
    const Answer got = load(kCamera);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("000000000000000", got.text);
    EXPECT_TRUE(innerRequests().empty());
}

// A cloud account reads the cloud-storage group only from version 1.0 (10 x major + minor
// above 9) on.
TEST_F(SettingsPeerTest, CloudStorageGroupFromVersionOneOn) {
    start(kStorageReplies);
    signInToCloud();
    struct Row {
        const char* version;
        int requests;
        const char* answer;
    };
    const Row rows[] = {{"0.9", 0, "100000000000000"}, {"1.0", 1, "101000000000000"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        const std::string device = std::string("cam-") + row.version;
        addDevice(device, standalone(row.version));
        const int before = monitorRequests();
        const Answer got = load(device.c_str());
        EXPECT_EQ(0, got.code);
        EXPECT_EQ(row.answer, got.text);
        EXPECT_EQ(row.requests, monitorRequests() - before);
    }
}

// An alarm read that the device refuses with its code leaves position 1 at '0'; the result is
// still 0.
TEST_F(SettingsPeerTest, RefusedAlarmReadLeavesItsPositionUnset) {
    start(kStorageReplies, {deviceReply("msg_alarm", R"({"error_code":-40106})")});
    addDevice(kCamera, [](IPCDevice* d) {
        standalone()(d);
        d->ModuleSpec.msg_alarm_types = 1;
    });
    const Answer got = load(kCamera);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("100000000000000", got.text);
    EXPECT_EQ(1, innerNaming("msg_alarm"));
}

// A storage read that times out gives '0' (its result message carries parameter 0).
TEST_F(SettingsPeerTest, TimedOutStorageReadIsUnset) {
    start(kStorageReplies, {deviceReply("sd_info", "", "hang")});
    addDevice(kCamera, standalone());
    const Answer got = load(kCamera);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("000000000000000", got.text);
}

// A device the cache does not hold: nothing starts, the answer is all '0' with result 0.
TEST_F(SettingsPeerTest, UncachedDeviceAnswersNothingRead) {
    start(kStorageReplies);
    const Answer got = load("nobody");
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("000000000000000", got.text);
    EXPECT_TRUE(innerRequests().empty());
}

// A reading task that the full executor refuses leaves its position '0' at once, and the task
// ends instead of waiting for a result that never comes.
TEST_F(SettingsPeerTest, RefusedReadingTaskEndsTheWait) {
    start(kStorageReplies);
    addDevice(kCamera, standalone());
    std::atomic<bool> gate{false};
    std::atomic<bool> rest{false};
    ASSERT_EQ(0, context_->SubmitExecutorTask(new BlockerTask(context_, &gate), 1, 1));
    int code = 0;
    int blockers = 1;
    while ((code = context_->SubmitExecutorTask(new BlockerTask(context_, &rest), 1, 1)) == 0) {
        ++blockers;
        ASSERT_LT(blockers, 100000);
    }
    ASSERT_EQ(ZORVA_EC_BUSY, code);
    // One slot frees; the settings task takes it and the executor is full again.
    gate = true;
    uint32_t id = 0;
    ASSERT_TRUE(testenv::eventually(
        [&] { return ZorvaAppLoadSettings(handle_, &id, "a", "b", kCamera) == 0; }, 20000));
    // Well before the task's own 30 s bound, which would end a wait for the refused task.
    const Answer got = answer(id, 20000);
    rest = true;
    EXPECT_EQ(0, got.code);
    EXPECT_EQ("000000000000000", got.text);
    EXPECT_TRUE(innerRequests().empty());
}

}  // namespace
