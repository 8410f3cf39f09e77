#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "records/zorvaregiondevice.h"
#include "core/tasks/device_tasks_fixture.h"
#include "core/tasks/zorvadevicehandlertasks.h"

namespace {

using devicetasks::DeviceTaskPeerTest;
using devicetasks::member;

constexpr char kPtz[] = "ptz-0001";
constexpr char kMotor[] = "motor-0002";
// Twenty characters: a device id the check must keep whole.
constexpr char kLongId[] = "cam-0123456789abcdef";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string unquoted(const std::string& json) {
    return json.size() >= 2 && json.front() == '"' ? json.substr(1, json.size() - 2) : json;
}

class HandlerTaskPeerTest : public DeviceTaskPeerTest {
protected:
    void addPtzAndMotor() {
        addDevice(kPtz, [](IPCDevice* d) { d->ModuleSpec.ptz = 1; });
        addDevice(kMotor, [](IPCDevice* d) { d->ModuleSpec.motor = 1; });
    }
    // The platform's own requests of one method (the path's last word), in order.
    std::vector<std::string> platformBodies(const std::string& method) {
        std::vector<std::string> out;
        for (const zorvapeer::Seen& s : serverRequests()) {
            if (s.path.size() > method.size() &&
                s.path.compare(s.path.size() - method.size() - 1, std::string::npos,
                               "/" + method) == 0) {
                out.push_back(s.body);
            }
        }
        return out;
    }
    // A tree entry of the device (region "r-1"), and its cached record.
    void addTreeDevice(const char* id, int authEncrypt) {
        auto* region = new ZorvaRegion();
        std::snprintf(region->RegionID, sizeof(region->RegionID), "r-1");
        ASSERT_EQ(0, devices()->AddRegion(region, nullptr, 1));
        auto* entry = new ZorvaRegionDevice();
        std::snprintf(entry->pcDeviceID, sizeof(entry->pcDeviceID), "%s", id);
        std::snprintf(entry->pcParentID, sizeof(entry->pcParentID), "0");
        entry->bAuthEncrypt = authEncrypt;
        ASSERT_EQ(0, devices()->AddDevice(entry, region, 1));
        addDevice(id);
    }
    std::string treePassword(const char* id) {
        devices()->LockTree();
        const ZorvaRegionDevice* entry = devices()->FindRegionDevice(id, 0);
        const std::string password = entry != nullptr ? entry->pcPassword : "<none>";
        devices()->UnlockTree();
        return password;
    }
};

// A step on a PTZ device is the platform's motion control: the angle's step code (or the fixed
// code) at speed 4/7; without PTZ the motor steps by the angle itself.
TEST_F(HandlerTaskPeerTest, MoveStepDirections) {
    start("{}");
    addPtzAndMotor();
    struct Row {
        const char* name;
        std::function<int(uint32_t*, const char*)> submit;
        int direction;  // on a PTZ device
        int angle;      // on a motor device
    };
    const Row rows[] = {
        {"angle 90",
         [&](uint32_t* id, const char* d) { return ZorvaAppMoveStep(handle_, id, d, 90); }, 1, 90},
        {"angle 0",
         [&](uint32_t* id, const char* d) { return ZorvaAppMoveStep(handle_, id, d, 0); }, 5, 0},
        {"angle 270",
         [&](uint32_t* id, const char* d) { return ZorvaAppMoveStep(handle_, id, d, 270); }, 7,
         270},
        {"code 9",
         [&](uint32_t* id, const char* d) { return ZorvaAppMoveStepCode9(handle_, id, d); }, 9, 0},
        {"code 10",
         [&](uint32_t* id, const char* d) { return ZorvaAppMoveStepCode10(handle_, id, d); }, 10,
         0},
        {"code 11",
         [&](uint32_t* id, const char* d) { return ZorvaAppMoveStepCode11(handle_, id, d); }, 11,
         0},
        {"code 12",
         [&](uint32_t* id, const char* d) { return ZorvaAppMoveStepCode12(handle_, id, d); }, 12,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t id = 0;
        ASSERT_EQ(0, row.submit(&id, kPtz));
        EXPECT_EQ(0, waitResult(id).code);
        const std::vector<std::string> moves = platformBodies("motionCtrl");
        ASSERT_FALSE(moves.empty());
        EXPECT_EQ(std::to_string(row.direction), member(moves.back(), {"direction"}))
            << moves.back();
        EXPECT_EQ("1", member(moves.back(), {"startOrNot"}));
        EXPECT_EQ("\"0.571429\"", member(moves.back(), {"speed"}));
        EXPECT_EQ("\"" + std::string(kPtz) + "\"", member(moves.back(), {"id"}));

        ASSERT_EQ(0, row.submit(&id, kMotor));
        EXPECT_EQ(0, waitResult(id).code);
        EXPECT_TRUE(has(lastInner(), "\"movestep\"")) << lastInner();
        EXPECT_TRUE(has(lastInner(), "\"direction\":\"" + std::to_string(row.angle) + "\""))
            << lastInner();
    }
    // An angle between the four has no step code: the platform's range refuses -1, so nothing
    // goes out and the task fails.
    const size_t before = platformBodies("motionCtrl").size();
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppMoveStep(handle_, &id, kPtz, 45));
    EXPECT_EQ(-1, waitResult(id).code);
    EXPECT_EQ(before, platformBodies("motionCtrl").size());
}

// Stop: the platform's motion control (0, 0, 0.0) on a PTZ device, the motor's stop otherwise.
// Calibration: "reset" with a home position, the PTZ's "manual_cali" with calibration, else the
// motor's.
TEST_F(HandlerTaskPeerTest, StopAndCalibration) {
    start("{}");
    addPtzAndMotor();
    addDevice("ptz-home", [](IPCDevice* d) {
        d->ModuleSpec.ptz = 1;
        d->PtzCapability.home_position_mode = 1;
        d->PtzCapability.calibrate_supported = 1;
    });
    addDevice("ptz-cali", [](IPCDevice* d) {
        d->ModuleSpec.ptz = 1;
        d->PtzCapability.calibrate_supported = 1;
    });
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppMotorStop(handle_, &id, kPtz));
    EXPECT_EQ(0, waitResult(id).code);
    ASSERT_EQ(1u, platformBodies("motionCtrl").size());
    const std::string stop = platformBodies("motionCtrl").back();
    EXPECT_EQ("0", member(stop, {"direction"})) << stop;
    EXPECT_EQ("0", member(stop, {"startOrNot"})) << stop;
    EXPECT_EQ("\"0.000000\"", member(stop, {"speed"})) << stop;
    ASSERT_EQ(0, ZorvaAppMotorStop(handle_, &id, kMotor));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(has(lastInner(), "\"motor\"") && has(lastInner(), "stop")) << lastInner();

    ASSERT_EQ(0, ZorvaAppManualCalibrate(handle_, &id, "ptz-home"));
    EXPECT_EQ(0, waitResult(id).code);
    ASSERT_EQ(1u, platformBodies("reset").size());
    EXPECT_EQ("\"ptz-home\"", member(platformBodies("reset").back(), {"id"}));
    const size_t inner = innerRequests().size();
    ASSERT_EQ(0, ZorvaAppManualCalibrate(handle_, &id, "ptz-cali"));
    EXPECT_EQ(0, waitResult(id).code);
    ASSERT_EQ(0, ZorvaAppManualCalibrate(handle_, &id, kMotor));
    EXPECT_EQ(0, waitResult(id).code);
    const std::vector<std::string> seen = innerRequests();
    ASSERT_EQ(inner + 2, seen.size());
    EXPECT_TRUE(has(seen[inner], "\"ptz\"") && has(seen[inner], "manual_cali")) << seen[inner];
    EXPECT_TRUE(has(seen[inner + 1], "\"motor\"") && has(seen[inner + 1], "manual_cali"))
        << seen[inner + 1];
}

// The handler's audio read stores both volumes; a device that is not cached ends with -6 and
// nothing sent.
TEST_F(HandlerTaskPeerTest, AudioVolumesAndUnknownDevice) {
    start(R"({"audio_config":{"microphone":{"volume":"33"},"speaker":{"volume":"71"}}})");
    addDevice(kMotor, [](IPCDevice* d) { d->ModuleSpec.audio = 3; });
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppGetAudioConfigVolumeByHandler(handle_, &id, kMotor));
    EXPECT_EQ(0, waitResult(id).code);
    withDevice(kMotor, [](IPCDevice* d) {
        EXPECT_EQ(33, d->AudioConfig.MicrophoneVolume);
        EXPECT_EQ(71, d->AudioConfig.SpeakerVolume);
    });
    ASSERT_EQ(0, ZorvaAppSetSpeakerVolumeByHandler(handle_, 55, &id, kMotor));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(has(lastInner(), "\"volume\":\"55\"")) << lastInner();

    const size_t before = passthroughs().size();
    ASSERT_EQ(0, ZorvaAppMotorStop(handle_, &id, "no-such-device"));
    EXPECT_EQ(-6, waitResult(id).code);
    EXPECT_EQ(before, passthroughs().size());
}

// With authentication encryption and a key, the password goes as the RSA text of
// "<scrambled>:<nonce>" with type 2, which the device peer decrypts with openssl pkeyutl; the
// whole 20-character id is checked; the plain password is stored in the tree and the cache.
TEST_F(HandlerTaskPeerTest, UserCheckEncryptsWithTheDeviceKey) {
    start("{}");
    addTreeDevice(kLongId, 1);
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppCheckUserInfo(handle_, &id, kLongId, "admin", devicepeer::kPassword, 0));
    EXPECT_EQ(0, waitResult(id).code);
    const std::vector<std::string> inner = innerRequests();
    ASSERT_EQ(2u, inner.size());
    EXPECT_TRUE(has(inner[0], "get_encrypt_info")) << inner[0];
    EXPECT_EQ("\"2\"", member(inner[1], {"user_management", "check_user_info", "encrypt_type"}));
    for (const std::string& body : passthroughs()) {
        EXPECT_EQ("\"" + std::string(kLongId) + "\"", member(body, {"devId"}));
    }
    const std::vector<std::string> decrypted = device_->decrypted();
    ASSERT_EQ(1u, decrypted.size());
    EXPECT_EQ(0u, decrypted[0].find(devicepeer::scrambled(devicepeer::kPassword) + ":"))
        << decrypted[0];
    EXPECT_EQ(devicepeer::kPassword, treePassword(kLongId));
    withDevice(kLongId, [](IPCDevice* d) { EXPECT_STREQ(devicepeer::kPassword, d->Password); });
}

// Type 2 without a key: the scrambled password with type 1. A refused password stores
// nothing.
TEST_F(HandlerTaskPeerTest, UserCheckWithoutKeySendsTheScrambledForm) {
    start("{}", {}, {"--no-check-key"});
    addTreeDevice(kLongId, 1);
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppCheckUserInfo(handle_, &id, kLongId, "admin", "wrong-pass", 0));
    EXPECT_EQ(-10, waitResult(id).code);
    EXPECT_EQ("", treePassword(kLongId));
    ASSERT_EQ(0, ZorvaAppCheckUserInfo(handle_, &id, kLongId, "admin", devicepeer::kPassword, 0));
    EXPECT_EQ(0, waitResult(id).code);
    const std::string check = lastInner();
    EXPECT_EQ("\"1\"", member(check, {"user_management", "check_user_info", "encrypt_type"}));
    EXPECT_EQ(devicepeer::scrambled(devicepeer::kPassword),
              unquoted(member(check, {"user_management", "check_user_info", "password"})));
    EXPECT_TRUE(device_->decrypted().empty());
    EXPECT_EQ(devicepeer::kPassword, treePassword(kLongId));
}

// The players' callbacks: the user check of a device without a tree entry uses "admin" and
// the stored password (an empty one when none is stored); the media-encryption read keeps the
// reply's "enabled" under "/dev<id>/IsAuthenticationEnabled".
TEST_F(HandlerTaskPeerTest, PlayerCallbacks) {
    start(R"({"cet":{"media_encrypt":{"enabled":"on"}}})");
    addDevice(kMotor);
    KXWMsgQueue* queue = c_.context.GetAppQueue(0);
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaOnCheckUserInfo(&id, kMotor, queue, &c_.context));
    EXPECT_EQ(-10, waitResult(id).code);
    ASSERT_EQ(0, c_.context.SetDevicePassword(kMotor, devicepeer::kPassword));
    ASSERT_EQ(0, ZorvaOnCheckUserInfo(&id, kMotor, queue, &c_.context));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_EQ("\"admin\"", member(lastInner(), {"user_management", "check_user_info", "username"}));

    ASSERT_EQ(0, ZorvaOnGetMediaEncryptSwitch(&id, kMotor, queue, &c_.context));
    EXPECT_EQ(0, waitResult(id).code);
    EXPECT_TRUE(has(lastInner(), "media_encrypt")) << lastInner();
    int32_t enabled = -1;
    EXPECT_EQ(0, c_.context.GetAuthenticationEnabled(kMotor, &enabled));
    EXPECT_EQ(1, enabled);
    EXPECT_EQ(-1, ZorvaOnGetMediaEncryptSwitch(&id, kMotor, queue, nullptr));
}

// A handler task whose device never answers ends with -2 after its 15 000 polls; executor
// tasks keep running meanwhile.
TEST_F(HandlerTaskPeerTest, HandlerWaitDoesNotStopTheExecutor) {
    zorvapeer::Reply hang(std::string(KXWIPC_PASSTHROUGH_PATH) + "/passthrough");
    hang.contains = "\"motor\"";
    hang.action = "hang";
    start("{}", {hang});
    addPtzAndMotor();
    uint32_t waiting = 0;
    ASSERT_EQ(0, ZorvaAppMoveBy(handle_, &waiting, kMotor, 10, 20));
    testenv::eventually([&] { return !serverRequests().empty(); }, 10000);
    uint32_t focus = 0;
    ASSERT_EQ(0, ZorvaAppDevStartFocus(handle_, &focus, kPtz, 3));
    EXPECT_EQ(0, waitResult(focus, 10000).code);
    EXPECT_FALSE(find(waiting).arrived);
    EXPECT_EQ(-2, waitResult(waiting, 40000).code);
}

}  // namespace
