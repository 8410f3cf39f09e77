/*
 * Runs the layer-2 discovery code against a scripted device over a virtual Ethernet link, with the
 * code under test on zd0 and the device on zp0. Advertisements are built as bytes, passed to the
 * device process as hex arguments, sent over the link and read back as records. In the other
 * direction, the device prints the frames it receives, and the tests compare them with the
 * expected bytes. The device must have printed READY before a request is sent, or it could miss
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/l2discovery.h"
#include "core/discovery/l2frames.h"
#include "core/discovery/lanlab.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace {

using l2test::FrameBuilder;

// The high half of each byte comes first, so 0xC7 becomes "c7". The digits are lower case because
// the expected frames are compared as text.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The FRAME lines a device peer printed, as hex texts.
std::vector<std::string> framesSeen(const std::string& output) {
    std::vector<std::string> frames;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so other
        // output such as READY is skipped. The prefix is 6 characters long.
        if (line.rfind("FRAME ", 0) == 0) {
            frames.push_back(line.substr(6));
        }
    }
    return frames;
}

// Each advertisement becomes its own --advert option, in the order given. With an empty list the
// device gets no advertisement to send.
std::vector<std::string> peerArgs(const std::vector<std::vector<uint8_t>>& adverts) {
    std::vector<std::string> argv{peers::python(), peers::scriptDir() + "/l2_device_peer.py",
                                  "--iface",       "zp0",
                                  "--lifetime",    "30"};
    for (const auto& advert : adverts) {
        argv.push_back("--advert");
        argv.push_back(hex(advert));
    }
    return argv;
}

TEST(L2DiscoveryPeer, RequestAndAdvertisementsOverVeth) {
    // One discovery on zd0: tshark on the device's veth sees the 49-byte request; the scapy
    // device's answers give one record per valid advertisement (a repeat too), the type-4 rule
    // applies, and hostile frames in between add nothing.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    const std::string ourMac = lan.mac("dut", "zd0");
    ASSERT_EQ(ourMac.size(), 17u);
    // The capture starts before the request is sent so that it cannot miss it. The filter on our
    // own source MAC keeps the device's answers out.
    lantest::Capture capture(&lan, "zp0", "eth.type == 0x8110 && eth.src == " + ourMac,
                             {"frame.len", "eth.dst", "data.data"});
    ASSERT_TRUE(capture.ok());

    const auto camera = FrameBuilder(1).device("00:11:22:33:44:55", "192.0.2.7", 8080).frame();
    FrameBuilder recorder(4);
    recorder.device("00:11:22:33:44:66", "192.0.2.8", 80, "NVR", "abc");
    FrameBuilder longLength(1);
    // The element claims 900 bytes but carries 4, so its length runs past the payload.
    longLength.device("00:11:22:33:44:77", "192.0.2.9").raw(ME_T_SYSFACDEF, 900, {0, 0, 0, 1});
    std::vector<uint8_t> badSum = camera;
    // One bit is flipped in the payload and the checksum is left as it was, so the two no longer
    // agree.
    badSum[40] ^= 1;
    peers::Process device;
    // Five frames are sent and three should be accepted: camera, recorder and camera again. The
    // records are checked in this order below.
    ASSERT_TRUE(lan.startInDev(
        &device, peerArgs({camera, longLength.frame(), recorder.frame(), badSum, camera})));
    ASSERT_TRUE(device.waitForOutput("READY", 30000)) << device.output();

    advertisement_list list{0, nullptr};
    // Timed on the namespace's thread, around the discovery alone.
    double took = 0;
    const int rc = lan.inDut([&] {
        // The budget is in seconds and microseconds, here 1.5 s.
        const l2_timeout budget{1, 500000};
        const auto started = std::chrono::steady_clock::now();
        const int result = device_discovery(&list, &budget, "zd0");
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return result;
    });
    std::printf("the discovery of a 1.5 s budget took %.3f s\n", took);
    ASSERT_EQ(rc, 0);
    // The lower bound shows that the call goes on listening after the first answers instead of
    // returning early. The upper bound leaves a second of slack for a busy machine.
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 2.5);
    ASSERT_EQ(list.count, 3) << device.output();
    EXPECT_STREQ(list.infos[0].szMac, "00:11:22:33:44:55");
    // The plus sign hands the macro a promoted temporary instead of a reference to the field
    // itself.
    EXPECT_EQ(+list.infos[0].iHttpPort, 8080);
    EXPECT_EQ(+list.infos[0].iDevKind, 5);
    EXPECT_STREQ(list.infos[1].szIp, "192.0.2.8");
    // The recorder's frame is of type 4 and names no kind, which gives 6 instead of 5. Its
    // identifier was sent as "abc" and gains the "uuid:" prefix.
    EXPECT_EQ(+list.infos[1].iDevKind, 6);
    EXPECT_STREQ(list.infos[1].szUuid, "uuid:abc");
    EXPECT_STREQ(list.infos[2].szMac, "00:11:22:33:44:55");
    // The array belongs to the caller after a successful discovery and must be released with free.
    std::free(list.infos);

    const std::string seen = capture.lines(1);
    // The captured data starts after the 14-byte Ethernet header. In it, 8bdf is the checksum and
    // 0015 the payload length of 21: a 4-byte element head (type 5, length 17) and 17 zero bytes.
    // With the 14-byte protocol header this makes 14 + 14 + 21 = 49. The other words sum to
    // 0x1741F, which folds to 0x7420, whose complement is 0x8BDF.
    EXPECT_EQ(seen,
              "49\tff:ff:ff:ff:ff:ff\t0102"
              "0e00e12b83c78bdf00150000"
              "00050011" +
                  std::string(34, '0') + "\n");
    // The protocol header and payload as received sum to 0.
    const std::vector<std::string> frames = framesSeen(device.output());
    ASSERT_EQ(frames.size(), 1u);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < frames[0].size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(frames[0].substr(i, 2), nullptr, 16)));
    }
    ASSERT_EQ(bytes.size(), 49u);
    EXPECT_EQ(calc_checksum(bytes.data() + 14, 35), 0);
}

TEST(L2DiscoveryPeer, ZeroBudgetAndMissingAdapter) {
    // A budget of 0 returns at once with an empty list; an adapter that is not there, or whose
    // name only contains the asked one, is not opened.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    // Both "zd0" and "xzd0" contain "zd", so a lookup by part of a name would find an adapter for
    // the request below that must fail.
    ASSERT_TRUE(lan.lab.link("dut", "xzd0", "dev", "xzp0"));
    testenv::LogCapture log;
    advertisement_list list{0, nullptr};
    std::chrono::steady_clock::duration took{};
    const int rc = lan.inDut([&] {
        const l2_timeout budget{0, 0};
        const auto started = std::chrono::steady_clock::now();
        const int result = device_discovery(&list, &budget, "zd0");
        took = std::chrono::steady_clock::now() - started;
        return result;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(list.count, 0);
    // Running out of time without an answer counts as success, and there is no array to free.
    EXPECT_EQ(list.infos, nullptr);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    // The budget is above zero here, so the failures below come from the adapter name and not from
    // a lack of time.
    const l2_timeout budget{0, 100000};
    EXPECT_EQ(lan.inDut([&] { return device_discovery(&list, &budget, "zd"); }), -1);
    EXPECT_TRUE(log.contains("the adapter not found"));
    EXPECT_TRUE(log.contains("raw socket init error"));
    EXPECT_EQ(lan.inDut([&] { return device_discovery(&list, &budget, "nothere0"); }), -1);
}

TEST(L2DiscoveryPeer, SetIpRequestToTheDevice) {
    // The set-IP request goes to the device's MAC with elements 8, 15 and 16 in that order; a
    // value of 16 characters or more is cut to 16 and logged.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    const std::string ourMac = lan.mac("dut", "zd0");
    peers::Process device;
    ASSERT_TRUE(lan.startInDev(&device, peerArgs({})));
    ASSERT_TRUE(device.waitForOutput("READY", 30000)) << device.output();
    testenv::LogCapture log;
    const int rc = lan.inDut([&] {
        return send_set_ipaddr_frame("02:AA:BB:CC:DD:EE", "192.0.2.50", "255.255.255.000-extra",
                                     "192.0.2.254", "zd0");
    });
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(log.contains("chm_strncpy overflowing : the des is not large enough"));
    std::vector<std::string> frames;
    // The device prints from another process, so its output may come after the send has returned.
    // The loop polls for up to 50 × 100 ms = 5 s and stops at the first frame.
    for (int i = 0; i < 50 && frames.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        frames = framesSeen(device.output());
    }
    ASSERT_EQ(frames.size(), 1u) << device.output();
    std::string mac = ourMac;
    mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
    // Each element is a two-byte type, a two-byte length and the text without a terminator. The
    // three take (4 + 10) + (4 + 16) + (4 + 11) = 49 bytes, the 0x0031 checked below.
    const std::string payload =
        "0008000a" + hex({'1', '9', '2', '.', '0', '.', '2', '.', '5', '0'}) + "000f0010" +
        hex(std::vector<uint8_t>(
            {'2', '5', '5', '.', '2', '5', '5', '.', '2', '5', '5', '.', '0', '0', '0', '-'})) +
        "0010000b" + hex({'1', '9', '2', '.', '0', '.', '2', '.', '2', '5', '4'});
    const std::string want = "02aabbccddee" + mac + "8110" + "01030e00e12b83c7";
    ASSERT_GE(frames[0].size(), want.size() + 8 + payload.size());
    // The four digits after this prefix are the checksum, which is not compared. The payload
    // length follows at +4, and the payload starts at +12, after the last two header bytes.
    EXPECT_EQ(frames[0].substr(0, want.size()), want);
    EXPECT_EQ(frames[0].substr(want.size() + 4, 4), "0031");  // payload length 49
    EXPECT_EQ(frames[0].substr(want.size() + 12, payload.size()), payload);
}

}  // namespace
