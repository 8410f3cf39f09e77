#include <gtest/gtest.h>

#include "core/tasks/device_tasks_fixture.h"

namespace {

using devicetasks::DeviceTaskPeerTest;

constexpr char kId[] = "cam-0001";

TEST_F(DeviceTaskPeerTest, Explore) {
    start(R"({"audio_config":{"microphone":{"volume":"33"},"speaker":{"volume":"71"}}})");
    addDevice(kId, [](IPCDevice* d) { d->ModuleSpec.audio = 3; });
    uint32_t id = 0;
    ASSERT_EQ(0, ZorvaAppDevStartFocus(handle_, &id, kId, 7));
    auto r = waitResult(id);
    EXPECT_EQ(0, r.code);
    ASSERT_EQ(0, ZorvaAppGetAudioConfigVolume(handle_, &id, kId));
    r = waitResult(id);
    EXPECT_EQ(0, r.code) << r.value64;
    withDevice(kId, [](IPCDevice* d) {
        std::printf("VOL %d %d\n", d->AudioConfig.MicrophoneVolume, d->AudioConfig.SpeakerVolume);
    });
    for (const auto& b : passthroughs()) std::printf("BODY %s\n", b.c_str());
    for (const auto& s : serverRequests()) std::printf("SRV %s %s\n", s.path.c_str(), s.body.c_str());
}

}  // namespace
