/*
 * Runs onvif_probe_devices against a simulated network and compares its return code, result list
 * and duration, plus the Probes that reached the peer, with fixed expectations. Each test sets up
 * its own LanLab, starts a WsdResponder loaded with matches, and calls runProbe, which does the
 * probing inside the lab and hands back a copied ProbeRun. The responder has to be running before
 * the probe starts, because the answers arrive only while the probe is reading. Time bounds are
 * loose on both sides of the expected value, since they measure real seconds.
 */
#include "core/discovery/onvifprobe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/discovery/lanlab.h"
#include "core/discovery/wsdpeer.h"

namespace {

using lantest::makerDevice;
using lantest::WsdMatch;

const char* kMulticast = "soap.udp://239.255.255.250:3702/";
const char* kBroadcast = "soap.udp://255.255.255.255:3702/";

struct ProbeRun {
    // Starts at -1 so that a run which never reached the probe cannot pass for success, which the
    // tests expect as 0.
    int rc = -1;
    std::vector<onvif_probe_result> results;
    double seconds = 0;
};

// The time bounds in the tests rest on the default of one second; changing it means recalculating
// them.
ProbeRun runProbe(lantest::LanLab& lan, const char* destination, int seconds = 1) {
    return lan.inDut([&] {
        ProbeRun run;
        // The probe writes into this caller-owned array, so it needs room for
        // ONVIF_PROBE_MAX_RESULTS entries whatever the number of peers.
        std::unique_ptr<onvif_probe_result[]> results(
            new onvif_probe_result[ONVIF_PROBE_MAX_RESULTS]);
        KXWMutex lock = nullptr;
        KXWMutexCreate(&lock);
        const l2_timeout timeout{seconds, 0};
        // Value-initialisation zeroes the count, so a probe that finds nobody yields an empty
        // list.
        onvif_probe_context context{};
        context.results = results.get();
        const auto started = std::chrono::steady_clock::now();
        run.rc = onvif_probe_devices(&context, &timeout, "192.0.2.1", destination, &lock);
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        KXWMutexDestroy(&lock);
        // Copies just the entries counted by the probe, and does so before the array is freed at
        // the end of the lambda.
        run.results.assign(results.get(), results.get() + context.count);
        return run;
    });
}

TEST(OnvifProbePeer, ProbesAndKindsOverMulticast) {
    // 24 Probes in the order of six types, four rounds, one MessageID, the discovery To and
    // the 2005/04 Probe action, from our address; every Probe is answered with the same
    // matches, which yield one result per device with its kind; filtered and foreign matches
    // add nothing.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    std::vector<WsdMatch> matches = {
        makerDevice("001122330001", "tdn:NetworkVideoTransmitter", "onvif://x/KX-IPC",
                    "192.0.2.11"),
        makerDevice("001122330002", "tdn:NetworkVideoTransmitter", "KX-IPC TALVANE-IPC",
                    "192.0.2.12"),
        makerDevice("001122330003", "tdn:NetworkVideoRecorder", "KX-NVR OSTRIN-NVR", "192.0.2.13"),
        makerDevice("001122330004", "tdn:NetworkVideoRecorder", "OSTRIN-NVR", "192.0.2.14"),
        makerDevice("001122330005", "tdn:NetworkVideoTransmitter tds:Device", "KX-IPC",
                    "192.0.2.15"),
        makerDevice("001122330006", "tdn:Network", "KX-IPC", "192.0.2.16"),
        {"urn:uuid:0f0e0d0c-0b0a-0908-0706-050403020100", "wsdp:Device pub:Computer", "-",
         "http://192.0.2.17:5357/0f0e0d0c",
         " xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\""
         " xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\""},
        makerDevice("001122330008", "tdn:DoorBellCamera", "KX-DBC", "192.0.2.18"),
    };
    lantest::WsdResponder responder;
    ASSERT_TRUE(responder.start(&lan, matches));
    const ProbeRun run = runProbe(lan, kMulticast);
    ASSERT_EQ(run.rc, 0);
    std::vector<std::string> got;
    for (const onvif_probe_result& r : run.results) {
        got.push_back(std::string(r.szEndpointTail) + " " + std::to_string(r.iKind) + " " +
                      r.szXAddrs);
    }
    // The comparison includes order, so results must follow the order of the matches. Devices 0004
    // and 0005 and the computer are absent. 0005 has the same KX-IPC scope as the accepted 0006
    // but lists two types.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "001122330001 0 http://192.0.2.11/onvif/device_service",
                       "001122330002 2 http://192.0.2.12/onvif/device_service",
                       "001122330003 7 http://192.0.2.13/onvif/device_service",
                       "001122330006 0 http://192.0.2.16/onvif/device_service",
                       "001122330008 5 http://192.0.2.18/onvif/device_service",
                   }));
    EXPECT_LT(run.seconds, 2.5);

    const std::vector<std::string> probes = responder.probes();
    // Stops the test here on a wrong count, since probes[0] is read below.
    ASSERT_EQ(probes.size(), 24u) << responder.process.output();
    const char* types[] = {
        "tds:Device",          "tdn:NetworkVideoTransmitter", "tdn:NetworkVideoRecorder",
        "tdn:CameraDisplayer", "tdn:DoorBellCamera",          "tdn:TESTER.IPCAMERA"};
    // The identifier follows the first bar: 9 characters of "urn:uuid:" plus a 36-character UUID
    // make 45.
    const std::string id = probes[0].substr(probes[0].find('|') + 1, 45);
    EXPECT_EQ(id.rfind("urn:uuid:", 0), 0u) << id;
    for (size_t i = 0; i < probes.size(); ++i) {
        // The index modulo 6 restarts the type list each round, so probe 7 must again carry
        // types[1]. Reusing the id of the first probe makes a fresh MessageID in a later one fail.
        EXPECT_EQ(probes[i], std::string("192.0.2.1 239.255.255.250 ") + types[i % 6] + "|" + id +
                                 "|urn:schemas-xmlsoap-org:ws:2005:04:discovery|"
                                 "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe")
            << i;
    }
}

TEST(OnvifProbePeer, BroadcastRepeatsAndTheLimit) {
    // Over the limited broadcast: same endpoint tail with other XAddrs gives two results;
    // 257 distinct devices give 256.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    std::vector<WsdMatch> matches;
    // These two differ only in address. Both must survive, so an equal endpoint tail alone does
    // not make a duplicate.
    matches.push_back(
        makerDevice("00aabbcc0001", "tdn:NetworkVideoTransmitter", "KX-IPC", "192.0.2.21"));
    matches.push_back(
        makerDevice("00aabbcc0001", "tdn:NetworkVideoTransmitter", "KX-IPC", "192.0.2.22"));
    for (int i = 0; i < 257; ++i) {
        // Seven fixed characters, five padded digits and the terminator fill the 13 bytes exactly.
        char digits[13];
        std::snprintf(digits, sizeof(digits), "0011220%05d", i);
        matches.push_back(makerDevice(digits, "tdn:NetworkVideoRecorder", "KX-NVR", "192.0.2.30"));
    }
    lantest::WsdResponder responder;
    ASSERT_TRUE(responder.start(&lan, matches, {"--answer", "first", "--per-message", "40"}));
    const ProbeRun run = runProbe(lan, kBroadcast);
    ASSERT_EQ(run.rc, 0);
    ASSERT_EQ(run.results.size(), 256u);
    EXPECT_STREQ(run.results[0].szEndpointTail, "00aabbcc0001");
    EXPECT_STREQ(run.results[1].szEndpointTail, "00aabbcc0001");
    EXPECT_STREQ(run.results[1].szXAddrs, "http://192.0.2.22/onvif/device_service");
    // The two repeats take slots 0 and 1, so device i lands in slot i + 2: slot 255 holds i = 253,
    // and the last three devices are dropped.
    EXPECT_STREQ(run.results[255].szEndpointTail, "001122000253");
    const std::vector<std::string> probes = responder.probes();
    ASSERT_FALSE(probes.empty());
    // The sender, the destination and a space after each take 9 + 1 + 15 + 1 = 26 characters.
    EXPECT_EQ(probes[0].substr(0, 26), "192.0.2.1 255.255.255.255 ");
}

TEST(OnvifProbePeer, EndsOneTimeOutAfterTheLastAnswer) {
    // Answers 0.7 s apart keep the probe reading; it ends about one receive time-out after the
    // last; with nobody answering it ends after one time-out.
    lantest::LanLab lan;
    ASSERT_TRUE(lan.setUp());
    std::vector<WsdMatch> matches;
    for (const char* digits : {"00aa00000001", "00aa00000002", "00aa00000003"}) {
        matches.push_back(
            makerDevice(digits, "tdn:NetworkVideoTransmitter", "KX-IPC", "192.0.2.40"));
    }
    lantest::WsdResponder responder;
    ASSERT_TRUE(responder.start(&lan, matches, {"--answer", "first", "--spread", "0.7"}));
    const ProbeRun run = runProbe(lan, kMulticast);
    EXPECT_EQ(run.results.size(), 3u);
    // Three answers leave two gaps of 0.7 s, and the final one-second wait brings the total to at
    // least about 2.4 s. A single one-second limit for the whole probe would end too early and
    // fail here.
    EXPECT_GT(run.seconds, 2.2);
    EXPECT_LT(run.seconds, 3.3);
    // The lab is reused for the next run, so the responder must be gone for that run to meet
    // silence.
    responder.process.stop();

    const ProbeRun silent = runProbe(lan, kMulticast);
    // Hearing no answer still counts as success: the code is 0 and the list is empty.
    EXPECT_EQ(silent.rc, 0);
    EXPECT_TRUE(silent.results.empty());
    EXPECT_GT(silent.seconds, 0.9);
    EXPECT_LT(silent.seconds, 1.6);
}

}  // namespace
