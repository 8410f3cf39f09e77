#include "core/discovery/onvifprobe.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(OnvifProbeKind, TypesAndScopes) {
    // The family filter and the kind table: Types must lie within one of the five names and
    // the scopes must hold a maker word; the scope words decide in the table's order.
    struct Case {
        const char* types;
        const char* scopes;
        int kind;
    };
    const Case cases[] = {
        {"tdn:NetworkVideoTransmitter", "onvif://www.onvif.org/name/KX-IPC", 0},
        {"tdn:NetworkVideoTransmitter", "KX-IPC TALVANE-IPC", 2},
        {"tdn:NetworkVideoTransmitter", "KX-IPC OSTRIN-IPC", 6},
        {"tdn:NetworkVideoTransmitter", "KX-IPC OSTRIN-IPC TALVANE-IPC", 2},
        {"tdn:NetworkVideoRecorder", "KX-NVR", 1},
        {"tdn:NetworkVideoRecorder", "KX-NVR TALVANE-NVR", 3},
        {"tdn:NetworkVideoRecorder", "KX-NVR OSTRIN-NVR", 7},
        {"tdn:NetworkVideoRecorder", "OSTRIN-NVR", -2},
        {"tdn:CameraDisplayer", "KX-CDP", 4},
        {"tdn:DoorBellCamera", "KX-DBC", 5},
        {"tdn:TESTER.IPCAMERA", "KX-TESTER_IPC", 8},
        {"tdn:Network", "KX-IPC", 0},
        {"tdn:NetworkVideoTransmitter tds:Device", "KX-IPC", -2},
        {"tdn:NetworkVideoRecorder", "KX-IPC", -1},
        {"tdn:CameraDisplayer", "KX-IPC", -1},
        {"wsdp:Device pub:Computer", "KX-IPC", -2},
        {"tdn:NetworkVideoTransmitter", nullptr, -2},
        {nullptr, "KX-IPC", -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(onvif_probe_kind(c.types, c.scopes), c.kind)
            << (c.types ? c.types : "(none)") << " / " << (c.scopes ? c.scopes : "(none)");
    }
}

TEST(OnvifStrlcpy, CutsAndTerminates) {
    // At most size - 1 characters and a terminator; the result is the source's length.
    char out[5];
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(onvif_strlcpy(out, "abcdefgh", sizeof(out)), 8u);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(onvif_strlcpy(out, "ab", sizeof(out)), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(onvif_strlcpy(out, "abc", 0), 3u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(onvif_strlcpy(out, nullptr, sizeof(out)), 0u);
    EXPECT_STREQ(out, "");
}

TEST(OnvifProbeStart, MissingArguments) {
    // No context or time-out: 2 before anything is made; the whole probe then gives 1.
    onvif_probe_state state;
    const l2_timeout timeout{1, 0};
    EXPECT_EQ(onvif_probe_start(nullptr, &timeout, nullptr, "soap.udp://127.0.0.1:3702/", nullptr,
                                &state),
              2);
    onvif_probe_context context{};
    EXPECT_EQ(onvif_probe_start(&context, nullptr, nullptr, "soap.udp://127.0.0.1:3702/", nullptr,
                                &state),
              2);
    EXPECT_EQ(
        onvif_probe_devices(nullptr, &timeout, nullptr, "soap.udp://127.0.0.1:3702/", nullptr), 1);
}

}  // namespace
