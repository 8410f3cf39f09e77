#include "platform/hwdecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include "platform/hwframe.h"

namespace {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

TEST(HwDecodeDeviceChoice, OnlyTheDecodersOwnDeviceTypesAreOpened) {
    // With lavapipe's Vulkan device openable, H.264 still has no decoding device: the choice is
    // made among the H.264 decoder's own device types, and Vulkan is not one of them.
    if (!exists(kLavapipeIcd)) {
        GTEST_SKIP() << "lavapipe's Vulkan driver is not installed (mesa-vulkan-drivers)";
    }
    setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    AVBufferRef* vulkan = nullptr;
    ASSERT_EQ(av_hwdevice_ctx_create(&vulkan, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0), 0)
        << "the Vulkan device must open for this check to mean anything";
    av_buffer_unref(&vulkan);

    const std::vector<int32_t> types = platform::hwDecoderDeviceTypes(AV_CODEC_ID_H264);
    EXPECT_FALSE(types.empty());
    for (int32_t notADecoder :
         {AV_HWDEVICE_TYPE_VULKAN, AV_HWDEVICE_TYPE_OPENCL, AV_HWDEVICE_TYPE_DRM}) {
        EXPECT_EQ(std::count(types.begin(), types.end(), notADecoder), 0) << notADecoder;
    }
    AVBufferRef* device = platform::hwOpenDecodeDevice(AV_CODEC_ID_H264);
    if (device != nullptr) {
        // A machine with a real decoding device: it must be one the decoder can use.
        const int32_t type = reinterpret_cast<AVHWDeviceContext*>(device->data)->type;
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
        av_buffer_unref(&device);
    }
    if (!exists("/dev/dri/renderD128") && !exists("/dev/nvidiactl")) {
        EXPECT_FALSE(platform::hwDecodeAvailable(AV_CODEC_ID_H264));
        std::vector<platform::HwTransformClass> classes;
        EXPECT_EQ(platform::hwEnumDecoderTransforms(AV_CODEC_ID_H264, &classes), 0);
        EXPECT_TRUE(classes.empty());
        EXPECT_NE(platform::hwLastDecodeError().find("device open failed"), std::string::npos)
            << platform::hwLastDecodeError();
    }
    EXPECT_EQ(platform::hwEnumDecoderTransforms(-5, nullptr), -1) << "no such decoder";
}

// Everything written to the standard error stream while `probe` runs.
template <typename Probe>
std::string standardErrorOf(Probe probe) {
    char path[] = "/tmp/zorvahwerrXXXXXX";
    const int file = mkstemp(path);
    EXPECT_GE(file, 0);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    probe();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(file);
    unlink(path);
    return text;
}

TEST(HwDecodeDeviceChoice, ADeviceThatDoesNotOpenIsTriedOnce) {
    // Every player start enumerates the decoding devices: a device that failed to open (and
    // whose driver said so on the terminal) is not opened again, and the reason stays.
    av_log_set_level(AV_LOG_ERROR);
    const std::string display = getenv("DISPLAY") != nullptr ? getenv("DISPLAY") : "";
    // An X display that is not there makes the X11-bound device types fail, and say so.
    setenv("DISPLAY", ":1023", 1);
    std::string firstError;
    const std::string first = standardErrorOf([&] {
        std::vector<platform::HwTransformClass> classes;
        platform::hwEnumDecoderTransforms(AV_CODEC_ID_HEVC, &classes);
        firstError = platform::hwLastDecodeError();
    });
    if (first.empty() || firstError.find("device open failed") == std::string::npos) {
        display.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", display.c_str(), 1);
        GTEST_SKIP() << "no device type of the decoder fails aloud here: " << firstError;
    }
    for (int i = 0; i < 3; ++i) {
        std::string error;
        const std::string again = standardErrorOf([&] {
            std::vector<platform::HwTransformClass> classes;
            EXPECT_EQ(platform::hwEnumDecoderTransforms(AV_CODEC_ID_HEVC, &classes), 0);
            EXPECT_TRUE(classes.empty());
            error = platform::hwLastDecodeError();
        });
        EXPECT_EQ(again, "") << "probe " << i + 2 << " after the first printed:\n" << first;
        EXPECT_EQ(error, firstError);
    }
    display.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", display.c_str(), 1);
    av_log_set_level(AV_LOG_INFO);
}

TEST(HwDecodeSetting, AcceptsTheKnownForms) {
    // The setting takes auto, none, vdpau, vaapi and vaapi with a device; anything else keeps
    // the previous setting.
    const struct {
        const char* text;
        int result;
    } cases[] = {{"auto", 0},    {"none", 0},    {"vdpau", 0}, {"vaapi", 0}, {"vaapi:/dev/x", 0},
                 {"vaapi:", -1}, {"opencl", -1}, {"", -1},     {"VAAPI", -1}};
    for (const auto& c : cases) {
        ASSERT_EQ(platform::hwSetDecodeSetting("auto"), 0);
        EXPECT_EQ(platform::hwSetDecodeSetting(c.text), c.result) << c.text;
        EXPECT_EQ(platform::hwDecodeSetting(), c.result == 0 ? c.text : "auto") << c.text;
    }
    EXPECT_EQ(platform::hwSetDecodeSetting(nullptr), -1);
    platform::hwSetDecodeSetting("auto");
}

TEST(HwDeviceManager, HandlesLearnOfANewDeviceAndTheLockIsExclusive) {
    // A handle opened before resetDevice tests as a new device; locking gives the device and
    // keeps a second, non-blocking locker out until it is unlocked.
    platform::HwDeviceManager manager(nullptr);
    EXPECT_EQ(manager.deviceType(), AV_HWDEVICE_TYPE_NONE);
    const int first = manager.openDeviceHandle();
    EXPECT_GT(first, 0);
    EXPECT_EQ(manager.testDevice(first), platform::kHwOk);
    AVBufferRef* device = nullptr;
    ASSERT_EQ(manager.lockDevice(first, false, &device), platform::kHwOk) << "no device";
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(manager.unlockDevice(first), platform::kHwOk);

    AVBufferRef* fake = av_buffer_alloc(16);
    ASSERT_EQ(manager.resetDevice(fake), 0);
    av_buffer_unref(&fake);
    EXPECT_EQ(manager.testDevice(first), platform::kHwNewDevice);
    EXPECT_EQ(manager.lockDevice(first, true, &device), platform::kHwNewDevice);
    EXPECT_EQ(manager.closeDeviceHandle(first), platform::kHwOk);
    EXPECT_EQ(manager.testDevice(first), platform::kHwFailed);

    const int second = manager.openDeviceHandle();
    const int third = manager.openDeviceHandle();
    EXPECT_NE(second, third);
    ASSERT_EQ(manager.lockDevice(second, true, &device), platform::kHwOk);
    EXPECT_EQ(device->data, manager.device()->data);
    av_buffer_unref(&device);
    AVBufferRef* other = nullptr;
    int blockedResult = 0;
    std::thread([&] { blockedResult = manager.lockDevice(third, false, &other); }).join();
    EXPECT_EQ(blockedResult, platform::kHwFailed);
    EXPECT_EQ(manager.unlockDevice(second), platform::kHwOk);
    ASSERT_EQ(manager.lockDevice(third, false, &other), platform::kHwOk);
    av_buffer_unref(&other);
    EXPECT_EQ(manager.unlockDevice(third), platform::kHwOk);
    manager.closeDeviceHandle(second);
    manager.closeDeviceHandle(third);
}

}  // namespace
