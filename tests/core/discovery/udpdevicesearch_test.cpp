#include "core/discovery/udpdevicesearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/app/zorvamessagetexts.h"
#include "core/discovery/ipcdiscoverapi.h"
#include "core/discovery/l2discovery.h"
#include "core/discovery/udpframes.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwmessagetext.h"

namespace {

using udptest::answer;
using udptest::bytes;
using udptest::device;
using udptest::text;

// A search state with room for `room` records and no socket: only datagrams handed in.
struct Search {
    explicit Search(int room = 8) : records(room) {
        std::memset(&state, 0, sizeof(state));
        state.iSocket = -1;
        state.iMaxRecords = room;
        state.pRecords = records.data();
        state.iTimeout = 5;
        state.iStartTime = static_cast<int>(KXWGetTickCount() / 1000);
    }
    int take(const std::vector<uint8_t>& d) {
        // An exact-size heap copy, so that any read past the datagram trips the sanitizer.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[d.size()]);
        std::memcpy(copy.get(), d.data(), d.size());
        return ds_accept_datagram(&state, copy.get(), static_cast<int>(d.size()));
    }
    ds_state state;
    std::vector<ds_record> records;
};

TEST(UdpDeviceSearch, ChecksumIsOfLittleEndianWords) {
    // Three bytes: the search's checksum reads little-endian words, the layer-2 one big-endian.
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(ds_checksum(data, 3), 0xFAFE);
    EXPECT_EQ(calc_checksum(data, 3), 0xFBFD);
}

TEST(UdpDeviceSearch, RequestBytes) {
    // The request for every device: 35 bytes, fixed header, MAC element of 17 zero bytes; the
    // stored checksum makes the sum over the whole request come out 0.
    uint8_t request[DS_REQUEST_LENGTH + 4];
    std::memset(request, 0xAA, sizeof(request));
    ASSERT_EQ(ds_build_discovery(request, nullptr), 35);
    const std::vector<uint8_t> head = {0x01, 0x02, 0x0E, 0x00, 0xE1, 0x2B, 0x83, 0xC7, 0x8B,
                                       0xDF, 0x00, 0x15, 0x00, 0x00, 0x00, 0x05, 0x00, 0x11};
    EXPECT_EQ(std::vector<uint8_t>(request, request + 18), head);
    EXPECT_EQ(std::vector<uint8_t>(request + 18, request + 35), std::vector<uint8_t>(17, 0));
    EXPECT_EQ(request[35], 0xAA);
    EXPECT_EQ(ds_checksum(request, 35), 0);
    // For one device its MAC text fills the element.
    ASSERT_EQ(ds_build_discovery(request, "00-11-22-33-44-55"), 35);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(request + 18), 17), "00-11-22-33-44-55");
    EXPECT_EQ(ds_checksum(request, 35), 0);
}

TEST(UdpDeviceSearch, InvalidForeignAndRepeatedAnswersAreDropped) {
    // A wrong checksum, a foreign magic, a request (frame type 2) and a second answer with a
    // known MAC add nothing; valid answers add one record each.
    Search search;
    std::vector<uint8_t> bad = device("00-11-22-33-44-01", 5, "192.0.2.11");
    bad[8] ^= 1;
    EXPECT_EQ(search.take(bad), 0);
    EXPECT_EQ(search.take(answer(1, {text(5, "00-11-22-33-44-01")}, 0xE12B83C6u)), 0);
    EXPECT_EQ(search.take(answer(2, {text(5, "00-11-22-33-44-01")})), 0);
    EXPECT_EQ(search.state.iCount, 0);
    EXPECT_EQ(search.take(device("00-11-22-33-44-01", 5, "192.0.2.11")), 2);
    EXPECT_EQ(search.take(device("00-11-22-33-44-01", 6, "192.0.2.99")), 0);
    EXPECT_EQ(search.take(device("00-11-22-33-44-02", 6, "192.0.2.12")), 2);
    ASSERT_EQ(ds_get_count(&search.state), 2);
    EXPECT_STREQ(search.records[0].szIp, "192.0.2.11");
    EXPECT_EQ(search.records[1].iDevKind, 6);
}

TEST(UdpDeviceSearch, KindsOfTheSecondAdvertisementForm) {
    // Frame type 4 keeps kinds 16, 24, 32, 40 and stores any other as 6; type 1 keeps all.
    struct Case {
        int frameType;
        int kind;
        int stored;
    };
    const Case cases[] = {{4, 5, 6}, {4, 24, 24}, {4, 16, 16},  {4, 40, 40},   {4, 23, 6},
                          {1, 5, 5}, {1, 23, 23}, {4, 0xF0, 6}, {1, 0xF0, -16}};
    for (const Case& c : cases) {
        Search search;
        ASSERT_EQ(search.take(device("00-11-22-33-44-01", c.kind, "192.0.2.1", c.frameType)), 2);
        EXPECT_EQ(search.records[0].iDevKind, c.stored) << c.frameType << "/" << c.kind;
    }
}

TEST(UdpDeviceSearch, PortElementWidths) {
    // Two bytes are a 16-bit port; four bytes the whole 32-bit value; none leaves 0.
    struct Case {
        std::vector<uint8_t> value;
        int port;
    };
    const Case cases[] = {{{0x1F, 0x90}, 8080},
                          {{0x00, 0x01, 0x1F, 0x90}, 0x11F90},
                          {{0x80, 0x00, 0x00, 0x50}, static_cast<int>(0x80000050u)}};
    for (const Case& c : cases) {
        Search search;
        ASSERT_EQ(search.take(answer(1, {text(5, "00-11-22-33-44-01"), bytes(19, c.value)})), 2);
        EXPECT_EQ(search.records[0].iHttpPort, c.port);
    }
    Search none;
    ASSERT_EQ(none.take(answer(1, {text(5, "00-11-22-33-44-01")})), 2);
    EXPECT_EQ(none.records[0].iHttpPort, 0);
}

TEST(UdpDeviceSearch, ElementsLandAtTheirOffsetsCutToTheirSlots) {
    // Every known element at its offset of the 808-byte record, each text cut to its slot less
    // the terminator; the later of elements 10 and 14 wins; skipped elements write nothing.
    const std::string longText(400, 'x');
    Search search;
    ASSERT_EQ(search.take(answer(
                  1, {text(5, "00-11-22-33-44-01"), text(6, longText), text(11, "eleven-eleven"),
                      bytes(7, {24}), text(8, "192.0.2.200"), text(9, "nine"), text(10, "ten"),
                      text(14, "fourteen"), text(12, "twelve"), text(24, "KX100-11-22-33-44-01000"),
                      text(18, longText), bytes(25, {0xFE, 'q', 'r'}), text(13, "uuid"),
                      text(17, "skipped"), bytes(19, {0x1F, 0x90})})),
              2);
    const auto* raw = reinterpret_cast<const char*>(&search.records[0]);
    EXPECT_STREQ(raw + 0, "00-11-22-33-44-01");
    EXPECT_EQ(std::string(raw + 18), std::string(32, 'x'));
    EXPECT_STREQ(raw + 51, "eleven-e");
    int32_t kind = 0;
    std::memcpy(&kind, raw + 60, 4);
    EXPECT_EQ(kind, 24);
    EXPECT_STREQ(raw + 64, "192.0.2.200");
    EXPECT_STREQ(raw + 80, "nine");
    EXPECT_STREQ(raw + 145, "fourteen");
    EXPECT_STREQ(raw + 210, "twelve");
    EXPECT_STREQ(raw + 219, "KX100-11-22-33-44-01000");
    EXPECT_EQ(std::string(raw + 476), std::string(255, 'x'));
    int32_t number = 0;
    std::memcpy(&number, raw + 732, 4);
    EXPECT_EQ(number, -2);
    EXPECT_STREQ(raw + 736, "qr");
    EXPECT_EQ(std::string(raw + 801, 3), std::string(3, '\0'));
    int32_t port = 0;
    std::memcpy(&port, raw + 804, 4);
    EXPECT_EQ(port, 8080);
}

TEST(UdpDeviceSearch, ElementsPastTheDatagramEndTheWalk) {
    // An element whose length runs past the datagram, and a header that claims more payload
    // than came, end the walk at the datagram's end: the elements before are kept, nothing past
    // the datagram is read (the datagram is an exact-size heap block).
    std::vector<uint8_t> cut =
        answer(1, {text(5, "00-11-22-33-44-01"), text(8, "192.0.2.5"), text(24, "KX1code")});
    // The code element claims 200 bytes of which 7 came; the payload length is left at its
    // claim of the whole element list.
    cut[cut.size() - 7 - 2] = 0;
    cut[cut.size() - 7 - 1] = 200;
    // Refresh the checksum for the edited bytes.
    cut[8] = cut[9] = 0;
    const uint16_t fixed = ds_checksum(cut.data(), static_cast<int>(cut.size()));
    cut[8] = static_cast<uint8_t>(fixed);
    cut[9] = static_cast<uint8_t>(fixed >> 8);
    Search search;
    ASSERT_EQ(search.take(cut), 2);
    EXPECT_STREQ(search.records[0].szMac, "00-11-22-33-44-01");
    EXPECT_STREQ(search.records[0].szIp, "192.0.2.5");
    EXPECT_STREQ(search.records[0].szQRCode, "");

    // The header claims 1000 payload bytes; the datagram holds one element and three bytes of
    // a second element's header.
    std::vector<uint8_t> shortPayload = answer(1, {text(5, "00-11-22-33-44-02")});
    shortPayload.insert(shortPayload.end(), {0x00, 0x08, 0x00});
    shortPayload[10] = 0x03;
    shortPayload[11] = 0xE8;
    shortPayload[8] = shortPayload[9] = 0;
    const uint16_t again = ds_checksum(shortPayload.data(), static_cast<int>(shortPayload.size()));
    shortPayload[8] = static_cast<uint8_t>(again);
    shortPayload[9] = static_cast<uint8_t>(again >> 8);
    ASSERT_EQ(search.take(shortPayload), 2);
    EXPECT_STREQ(search.records[1].szMac, "00-11-22-33-44-02");
    EXPECT_STREQ(search.records[1].szIp, "");

    // A datagram shorter than the header is no answer.
    EXPECT_EQ(search.take({1, 1, 14, 0, 0xE1}), 0);
}

TEST(UdpDeviceSearch, StepEndsAtTheMaximumOrTheDeadline) {
    // With every slot used, or the time over, the step says 1 without reading: the state has
    // no socket, so a read would fail with -1.
    Search full(1);
    ASSERT_EQ(full.take(device("00-11-22-33-44-01", 5, "192.0.2.1")), 2);
    EXPECT_EQ(ds_recv_response(&full.state), 1);
    EXPECT_EQ(full.take(device("00-11-22-33-44-02", 5, "192.0.2.2")), 0);
    Search late(4);
    late.state.iStartTime -= 10;
    EXPECT_EQ(ds_recv_response(&late.state), 1);
    Search open(4);
    EXPECT_EQ(ds_recv_response(&open.state), -1);
}

TEST(UdpDeviceSearch, OpenRefusesABadAddress) {
    // A text that is no IPv4 address leaves the state closed.
    ds_record records[1];
    ds_state state;
    EXPECT_EQ(ds_socket_open("192.0.2", 1, 1, 1, records, &state), -1);
    EXPECT_EQ(state.iSocket, -1);
    EXPECT_EQ(ds_socket_open("192.0.2.300", 1, 1, 1, records, &state), -1);
    EXPECT_EQ(state.iSocket, -1);
    EXPECT_EQ(ds_close(&state), 0);
}

class DsConversionTest : public ::testing::Test {
protected:
    void SetUp() override { KXWSetMessageTextLookup(&ZorvaGetMessageText); }
    void TearDown() override { KXWSetMessageTextLookup(nullptr); }
};

TEST_F(DsConversionTest, KindsTypesAndTexts) {
    // Kinds 5, 6, 24, 23 become types 0, 1, 3, 4 with texts 116, 117, 120, 121; other kinds are
    // left out; port 0 becomes 80; the count becomes the number converted.
    Search search;
    const int kinds[] = {5, 7, 6, 24, 23};
    for (int i = 0; i < 5; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof(mac), "00-11-22-33-44-%02X", i + 1);
        std::vector<udptest::Element> elements = {
            text(5, mac), bytes(7, {static_cast<uint8_t>(kinds[i])}),
            text(8, "192.0.2." + std::to_string(i + 1)), text(24, "KX1code" + std::to_string(i)),
            text(18, "http://192.0.2." + std::to_string(i + 1) + "/onvif")};
        if (i != 2) {
            elements.push_back(bytes(19, {0x1F, 0x90}));
        }
        ASSERT_EQ(search.take(answer(1, elements)), 2);
    }
    std::vector<DiscoverResult> table(DISCOVER_RESULT_SLOTS);
    std::memset(table.data(), 0, sizeof(DiscoverResult) * table.size());
    for (DiscoverResult& r : table) {
        r.iState = -1;
    }
    ds_args args{};
    args.iCount = search.state.iCount;
    args.pRecords = search.records.data();
    args.iResult = 1;
    ASSERT_EQ(IPCDiscoverAPI::CopyDSArgs2DiscoverResult(&args, table.data()), 0);
    ASSERT_EQ(args.iCount, 4);
    const int types[] = {0, 1, 3, 4};
    const int textIndex[] = {116, 117, 120, 121};
    const char* macs[] = {"00-11-22-33-44-01", "00-11-22-33-44-03", "00-11-22-33-44-04",
                          "00-11-22-33-44-05"};
    for (int i = 0; i < 4; ++i) {
        const DiscoverResult& r = table[i];
        char expected[512] = {};
        KXWGetMessageText(expected, textIndex[i]);
        EXPECT_EQ(r.iState, 1);
        EXPECT_EQ(r.iDeviceType, types[i]) << i;
        EXPECT_STREQ(r.szTypeText, expected) << i;
        EXPECT_STREQ(r.szMac, macs[i]);
        EXPECT_EQ(r.llMac, 0x001122334400ull + static_cast<uint64_t>(macs[i][16] - '0'));
        EXPECT_EQ(r.iPort, i == 1 ? 80 : 8080) << i;
    }
    EXPECT_STREQ(table[2].szIP, "192.0.2.4");
    EXPECT_STREQ(table[2].szUdpSearch, "KX1code3");
    EXPECT_STREQ(table[2].szServiceAddresses, "http://192.0.2.4/onvif");
    EXPECT_EQ(table[4].iState, -1);
}

TEST_F(DsConversionTest, FailedOrEmptySearch) {
    // A failed search gives -1 and leaves the table; no records give 0.
    std::vector<DiscoverResult> table(2);
    std::memset(table.data(), 0, sizeof(DiscoverResult) * table.size());
    table[0].iState = -1;
    ds_args args{};
    args.iResult = -1;
    EXPECT_EQ(IPCDiscoverAPI::CopyDSArgs2DiscoverResult(&args, table.data()), -1);
    args.iResult = 1;
    args.iCount = 0;
    EXPECT_EQ(IPCDiscoverAPI::CopyDSArgs2DiscoverResult(&args, table.data()), 0);
    EXPECT_EQ(table[0].iState, -1);
}

}  // namespace
