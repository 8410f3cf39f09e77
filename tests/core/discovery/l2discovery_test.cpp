#include "core/discovery/l2discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/discovery/l2frames.h"
#include "support/log_capture.h"

namespace {

using l2test::FrameBuilder;

int accept(const std::vector<uint8_t>& frame, advertisement_info* info) {
    return accept_advertisement_frame(frame.data(), frame.size(), info);
}

const std::string kMac = "00:11:22:33:44:55";

TEST(L2Checksum, InternetChecksumOfRfc1071) {
    // RFC 1071's example words sum to 0xDDF2, whose complement is sent; an odd byte is the high
    // half of a last word, and a sum that includes the stored checksum comes out 0.
    const uint8_t words[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(calc_checksum(words, 8), 0x220D);
    const uint8_t odd[] = {0x12, 0x34, 0x56};
    EXPECT_EQ(calc_checksum(odd, 3), static_cast<uint16_t>(~(0x1234 + 0x5600)));
    const uint8_t sealed[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7, 0x22, 0x0D};
    EXPECT_EQ(calc_checksum(sealed, 10), 0);
}

TEST(L2Header, BadFieldsFailBeforeTheChecksum) {
    // Each bad field is "protocol header error" even with a correct checksum; one flipped bit
    // of the payload is "csum error".
    struct Case {
        const char* what;
        int offset;  // within the protocol header
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"version 2", 0, {2}},
        {"type 0", 1, {0}},
        {"type 5", 1, {5}},
        {"header length 13", 2, {13}},
        {"payload length 1473", 10, {0x05, 0xC1}},
        {"wrong magic", 4, {0xE1, 0x2B, 0x83, 0xC6}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame = FrameBuilder().device(kMac, "192.0.2.7").frame();
        frame.resize(L2_MAX_FRAME, 0);
        std::memcpy(frame.data() + L2_ETH_HEADER_LEN + c.offset, c.bytes.data(), c.bytes.size());
        FrameBuilder::reseal(&frame);
        testenv::LogCapture log;
        EXPECT_NE(check_hdr_validity(
                      reinterpret_cast<const L2DiscoveryFrame*>(frame.data() + L2_ETH_HEADER_LEN)),
                  0)
            << c.what;
        EXPECT_TRUE(log.contains("protocol header error")) << c.what;
        EXPECT_FALSE(log.contains("csum error")) << c.what;
    }
    std::vector<uint8_t> frame = FrameBuilder().device(kMac, "192.0.2.7").frame();
    ASSERT_EQ(check_hdr_validity(
                  reinterpret_cast<const L2DiscoveryFrame*>(frame.data() + L2_ETH_HEADER_LEN)),
              0);
    frame[L2_ETH_HEADER_LEN + L2_PROTO_HEADER_LEN + 6] ^= 0x08;
    testenv::LogCapture log;
    EXPECT_NE(check_hdr_validity(
                  reinterpret_cast<const L2DiscoveryFrame*>(frame.data() + L2_ETH_HEADER_LEN)),
              0);
    EXPECT_TRUE(log.contains("csum error"));
}

TEST(L2Advertisement, FieldsAndKinds) {
    // What one advertisement yields: its texts, the kind rules of frame types 1 and 4, the
    // port in two or four bytes and the "uuid:" prefix.
    struct Case {
        const char* what;
        int frameType;
        std::vector<uint8_t> kind;  // empty: no ME_T_DEVTYPE
        std::vector<uint8_t> port;
        std::string uuid;
        int wantKind;
        int wantPort;
        std::string wantUuid;
    };
    const Case cases[] = {
        {"no kind", 1, {}, {0x1F, 0x90}, "uuid:abc", 5, 8080, "uuid:abc"},
        {"kind 13", 1, {13}, {0x00, 0x50}, "uuid:abc", 13, 80, "uuid:abc"},
        {"type 4, no kind", 4, {}, {0x1F, 0x90}, "uuid:abc", 6, 8080, "uuid:abc"},
        {"type 4, kind 5", 4, {5}, {0x1F, 0x90}, "uuid:abc", 6, 8080, "uuid:abc"},
        {"type 4, kind 16", 4, {16}, {0x1F, 0x90}, "uuid:abc", 16, 8080, "uuid:abc"},
        {"type 4, kind 32", 4, {32}, {0x1F, 0x90}, "uuid:abc", 32, 8080, "uuid:abc"},
        {"port in 4 bytes", 1, {}, {0, 0, 0x1F, 0x90}, "uuid:abc", 5, 8080, "uuid:abc"},
        {"uuid without prefix", 1, {}, {0, 80}, "3fa1fe68-b915", 5, 80, "uuid:3fa1fe68-b915"},
        {"63-character uuid cut",
         1,
         {},
         {0, 80},
         std::string(63, 'a'),
         5,
         80,
         "uuid:" + std::string(58, 'a')},
    };
    for (const Case& c : cases) {
        FrameBuilder b(c.frameType);
        b.text(ME_T_DEVINFO, "NVR-8").text(ME_T_MACADDR, kMac).text(ME_T_IPADDR, "192.0.2.77");
        b.element(ME_T_HTTPPORT, c.port).text(ME_T_UUID, c.uuid);
        if (!c.kind.empty()) {
            b.element(ME_T_DEVTYPE, c.kind);
        }
        b.element(ME_T_SYSFACDEF, {0, 0, 0, 1});
        advertisement_info info;
        ASSERT_EQ(accept(b.frame(), &info), 0) << c.what;
        EXPECT_STREQ(info.szDevInfo, "NVR-8") << c.what;
        EXPECT_STREQ(info.szMac, kMac.c_str()) << c.what;
        EXPECT_STREQ(info.szIp, "192.0.2.77") << c.what;
        EXPECT_EQ(+info.iDevKind, c.wantKind) << c.what;
        EXPECT_EQ(+info.iHttpPort, c.wantPort) << c.what;
        EXPECT_EQ(std::string(info.szUuid), c.wantUuid) << c.what;
        EXPECT_EQ(+info.iFactoryDefault, 1) << c.what;
    }
}

TEST(L2Advertisement, MissingElementOrWrongTypeIsRefused) {
    // Each required element missing fails with its name; request frames are not advertisements.
    const std::pair<uint16_t, const char*> required[] = {{ME_T_DEVINFO, "ME_T_DEVINFO"},
                                                         {ME_T_MACADDR, "ME_T_MACADDR"},
                                                         {ME_T_IPADDR, "ME_T_IPADDR"},
                                                         {ME_T_HTTPPORT, "ME_T_HTTPPORT"},
                                                         {ME_T_UUID, "ME_T_UUID"}};
    for (const auto& [skip, name] : required) {
        FrameBuilder b;
        if (skip != ME_T_DEVINFO)
            b.text(ME_T_DEVINFO, "x");
        if (skip != ME_T_MACADDR)
            b.text(ME_T_MACADDR, kMac);
        if (skip != ME_T_IPADDR)
            b.text(ME_T_IPADDR, "192.0.2.1");
        if (skip != ME_T_HTTPPORT)
            b.element(ME_T_HTTPPORT, {0, 80});
        if (skip != ME_T_UUID)
            b.text(ME_T_UUID, "uuid:x");
        testenv::LogCapture log;
        advertisement_info info;
        EXPECT_EQ(accept(b.frame(), &info), -1) << name;
        EXPECT_TRUE(log.contains(std::string("parse msg element failed, me type = ") + name))
            << log.text();
    }
    for (int type : {2, 3}) {
        advertisement_info info;
        EXPECT_EQ(accept(FrameBuilder(type).device(kMac, "192.0.2.1").frame(), &info), -1);
    }
}

TEST(L2Advertisement, HostileFramesAreRefused) {
    // LAN input: lengths past the payload, values longer than their slots, truncated elements
    // and captures shorter than the payload they claim are refused without reading or writing
    // outside the frame and the record.
    struct Case {
        const char* what;
        FrameBuilder builder;
    };
    std::vector<Case> cases;
    cases.push_back({"length past the payload",
                     FrameBuilder().device(kMac, "192.0.2.1").raw(ME_T_SYSFACDEF, 400, {0, 0})});
    cases.push_back({"200-byte DEVINFO", FrameBuilder()
                                             .text(ME_T_DEVINFO, std::string(200, 'D'))
                                             .text(ME_T_MACADDR, kMac)
                                             .text(ME_T_IPADDR, "192.0.2.1")
                                             .element(ME_T_HTTPPORT, {0, 80})
                                             .text(ME_T_UUID, "uuid:x")});
    cases.push_back(
        {"32-byte DEVINFO (no room for the end)", FrameBuilder()
                                                      .text(ME_T_DEVINFO, std::string(32, 'D'))
                                                      .text(ME_T_MACADDR, kMac)
                                                      .text(ME_T_IPADDR, "192.0.2.1")
                                                      .element(ME_T_HTTPPORT, {0, 80})
                                                      .text(ME_T_UUID, "uuid:x")});
    cases.push_back({"16-character address", FrameBuilder().device(kMac, "192.168.100.1000")});
    cases.push_back({"18-character MAC", FrameBuilder().device(kMac + "0", "192.0.2.1")});
    cases.push_back({"64-character UUID",
                     FrameBuilder().device(kMac, "192.0.2.1", 80, "x", std::string(64, 'u'))});
    cases.push_back({"truncated element", FrameBuilder().device(kMac, "192.0.2.1").bytes({0, 17})});
    cases.push_back({"3-byte port", FrameBuilder()
                                        .text(ME_T_DEVINFO, "x")
                                        .text(ME_T_MACADDR, kMac)
                                        .text(ME_T_IPADDR, "192.0.2.1")
                                        .element(ME_T_HTTPPORT, {0, 0, 80})
                                        .text(ME_T_UUID, "uuid:x")});
    for (const Case& c : cases) {
        advertisement_info info;
        EXPECT_EQ(accept(c.builder.frame(), &info), -1) << c.what;
    }
    // A full 1514-byte frame whose advertisement is followed by bytes outside its payload (a
    // fuzz finding: the tail was copied past the header's buffer) is read up to its payload.
    std::vector<uint8_t> full = FrameBuilder().device(kMac, "192.0.2.1").frame();
    full.resize(L2_MAX_FRAME, 0xB1);
    advertisement_info fullInfo;
    EXPECT_EQ(accept(full, &fullInfo), 0);
    EXPECT_STREQ(fullInfo.szIp, "192.0.2.1");
    // A capture cut short of the payload its header claims.
    std::vector<uint8_t> frame = FrameBuilder().device(kMac, "192.0.2.1").frame();
    frame.resize(frame.size() - 3);
    advertisement_info info;
    EXPECT_EQ(accept(frame, &info), -1);
}

TEST(L2Advertisement, FortyMacElementsKeepTheFirst) {
    // A record has room for one MAC: the first is kept, the others are ignored, and nothing is
    // written past the record (ASan watches the neighbours).
    FrameBuilder b;
    b.text(ME_T_DEVINFO, "x");
    for (int i = 0; i < 40; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof(mac), "00:11:22:33:44:%02X", i);
        b.text(ME_T_MACADDR, mac);
    }
    b.text(ME_T_IPADDR, "192.0.2.1").element(ME_T_HTTPPORT, {0, 80}).text(ME_T_UUID, "uuid:x");
    struct {
        advertisement_info info;
        char guard[64];
    } record;
    std::memset(record.guard, 0x5A, sizeof(record.guard));
    ASSERT_EQ(accept(b.frame(), &record.info), 0);
    EXPECT_STREQ(record.info.szMac, "00:11:22:33:44:00");
    EXPECT_STREQ(record.info.szIp, "192.0.2.1");
    for (char c : record.guard) {
        ASSERT_EQ(c, 0x5A);
    }
}

TEST(L2Elements, ReaderRules) {
    // The generic reader never matches type 15; a wanted type it does copy is found; missing
    // pointers and payloads under 4 bytes fail.
    FrameBuilder b;
    b.text(ME_T_SETIP_ADDR15, "192.0.2.1").text(ME_T_IPADDR, "192.0.2.2");
    const std::vector<uint8_t> frame = b.frame();
    const uint8_t* payload = frame.data() + 28;
    const int length = static_cast<int>(frame.size()) - 28;
    char out[17] = {};
    EXPECT_EQ(parse_msg_element(payload, length, ME_T_SETIP_ADDR15, out, 16), -1);
    EXPECT_EQ(parse_msg_element(payload, length, ME_T_IPADDR, out, 16), 0);
    EXPECT_STREQ(out, "192.0.2.2");
    EXPECT_EQ(parse_msg_element(payload, 3, ME_T_IPADDR, out, 16), -1);
    EXPECT_EQ(parse_msg_element(nullptr, length, ME_T_IPADDR, out, 16), -1);
    EXPECT_EQ(copy_msg_element_value(payload, out, -1), -1);
}

TEST(L2Texts, MacParseHeaderInitAndUuid) {
    // MAC texts with colons or hyphens, missing groups as 0; the header's fixed fields; the
    // device UUID ends with the MAC's digits in the input's case.
    uint8_t mac[6];
    ASSERT_EQ(parse_macaddr_str("0a-1B:2c-3D:4e:5F", mac), 0);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6),
              (std::vector<uint8_t>{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
    ASSERT_EQ(parse_macaddr_str("01:02", mac), 0);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(parse_macaddr_str(nullptr, mac), -1);

    L2DiscoveryFrame header;
    std::memset(&header, 0xAA, sizeof(header));
    ASSERT_EQ(proto_header_init(&header, 2), 0);
    const uint8_t want[14] = {1, 2, 14, 0, 0xE1, 0x2B, 0x83, 0xC7, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&header, want, 14), 0);
    EXPECT_EQ(header.payload[L2_MAX_PAYLOAD - 1], 0);
    EXPECT_EQ(proto_header_init(&header, 0), -1);
    EXPECT_EQ(proto_header_init(&header, 5), -1);

    char uuid[64];
    ASSERT_EQ(gen_device_uuid("00-1a:2B-3c-4d-5E", uuid), 0);
    EXPECT_STREQ(uuid, "3fa1fe68-b915-4053-a3e1-001a2B3c4d5E");
    EXPECT_EQ(gen_device_uuid("00-1a", uuid), -1);
}

TEST(L2DeviceSide, DiscoveryAndSetIpRequests) {
    // An empty MAC element addresses every device; 33 MAC elements overflow the 32 slots and
    // answer 1; a set-IP request gives its address.
    FrameBuilder everyone(2);
    everyone.element(ME_T_MACADDR, std::vector<uint8_t>(17, 0));
    std::vector<uint8_t> frame = everyone.frame();
    EXPECT_EQ(parse_discovery_frame(reinterpret_cast<const L2DiscoveryFrame*>(frame.data() + 14)),
              1);
    FrameBuilder many(2);
    for (int i = 0; i < 33; ++i) {
        many.text(ME_T_MACADDR, "02:00:00:00:00:99");
    }
    frame = many.frame();
    frame.resize(14 + sizeof(L2DiscoveryFrame), 0);
    EXPECT_EQ(parse_discovery_frame(reinterpret_cast<const L2DiscoveryFrame*>(frame.data() + 14)),
              1);
    EXPECT_EQ(parse_discovery_frame(nullptr), 0);

    FrameBuilder setIp(3);
    setIp.text(ME_T_IPADDR, "192.0.2.40").text(ME_T_SETIP_ADDR15, "255.255.255.0");
    frame = setIp.frame();
    frame.resize(14 + sizeof(L2DiscoveryFrame), 0);
    char ip[16];
    ASSERT_EQ(parse_set_ip_frame(reinterpret_cast<const L2DiscoveryFrame*>(frame.data() + 14), ip),
              0);
    EXPECT_STREQ(ip, "192.0.2.40");
}

}  // namespace
