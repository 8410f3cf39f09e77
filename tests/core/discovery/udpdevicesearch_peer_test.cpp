/*
 * Runs the UDP device search against an emulated set of devices, each side in its own part of a
 * network namespace lab. A test writes the answers as hex lines to a file, starts the emulator on
 * them and waits for its READY, since a request sent earlier could find nobody listening. The
 * search then runs on the other side and fills the caller's records, which are checked as fields,
 * as raw bytes and after conversion to the result table.
 */
#include "core/discovery/udpdevicesearch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/discovery/ipcdiscoverapi.h"
#include "core/discovery/lanlab.h"
#include "core/discovery/udpframes.h"
#include "peers/process.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

using udptest::answer;
using udptest::bytes;
using udptest::device;
using udptest::text;

// Two digits for each byte, leading zero included (0x0A gives "0a"), so a line splits back into
// bytes without separators.
std::string hex(const std::vector<uint8_t>& d) {
    std::string out;
    char two[3];
    for (uint8_t b : d) {
        std::snprintf(two, sizeof(two), "%02x", b);
        out += two;
    }
    return out;
}

class UdpSearchPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lab.setUp()) {
            GTEST_SKIP() << "network namespaces are not available";
        }
        dir = testenv::makeTempDir("udpsearch");
    }
    // The device emulator in "dev" with these answers.
    bool startDevices(const std::vector<std::vector<uint8_t>>& answers) {
        const std::string path = dir + "/answers";
        std::ofstream out(path);
        for (const auto& a : answers) {
            out << hex(a) << "\n";
        }
        // Closing flushes the file; the emulator, started next, must find every answer in it.
        out.close();
        return lab.startInDev(&devices,
                              {peers::python(), peers::scriptDir() + "/udp_search_device_peer.py",
                               "--answers", path, "--lifetime", "60"}) &&
               devices.waitForOutput("READY", 20000);
    }

    // Declared before devices and so destroyed after it: the emulator's handle goes before the
    // network it runs in.
    lantest::LanLab lab;
    peers::Process devices;
    std::string dir;
};

// A whole search from 192.0.2.1: the request reaches port 5001 as the 35 bytes of a search for
// every device; of the answers, the bad ones and the repeat are dropped, kind 5 of the second
// form becomes 6, and each record's fields lie at their offsets (read back with python's
// struct from the records as bytes).
TEST_F(UdpSearchPeerTest, SearchCollectsTheDevicesAnswers) {
    std::vector<uint8_t> badSum = device("00-11-22-33-44-09", 5, "192.0.2.9");
    // Byte 9 is the high half of the stored checksum; one flipped bit is enough to make the sum
    // wrong.
    badSum[9] ^= 0x10;
    std::vector<uint8_t> cut = answer(1, {text(5, "00-11-22-33-44-07"), text(8, "192.0.2.7"),
                                          text(24, "KX100-11-22-33-44-07000")});
    // The code element claims 256 bytes more than came.
    cut[cut.size() - 25] = 1;
    // The edited length is covered by the checksum, so it is computed anew, with its own field as
    // zero, and stored low byte first. With a stale sum the datagram would be dropped before its
    // elements are read.
    cut[8] = cut[9] = 0;
    const uint16_t sum = ds_checksum(cut.data(), static_cast<int>(cut.size()));
    cut[8] = static_cast<uint8_t>(sum);
    cut[9] = static_cast<uint8_t>(sum >> 8);
    // Eight datagrams give four records: the first, the two of frame type 4, and cut. The others
    // fall to a known MAC, a wrong sum, a frame type 2 and a foreign magic, in that order.
    ASSERT_TRUE(startDevices({
        answer(1, {text(5, "00-11-22-33-44-01"), bytes(7, {5}), text(8, "192.0.2.2"),
                   text(6, "six"), text(11, "eleven"), text(9, "nine"), text(14, "info"),
                   text(12, "twelve"), text(24, "KX100-11-22-33-44-01000"),
                   text(18, "http://192.0.2.2/x"), bytes(25, {7, 'z'}), bytes(19, {0x1F, 0x90})}),
        device("00-11-22-33-44-01", 6, "192.0.2.99"),
        badSum,
        answer(2, {text(5, "00-11-22-33-44-08")}),
        answer(1, {text(5, "00-11-22-33-44-0A")}, 0x12345678u),
        device("00-11-22-33-44-02", 5, "192.0.2.3", 4),
        device("00-11-22-33-44-03", 24, "192.0.2.4", 4),
        cut,
    }));
    std::vector<ds_record> records(8);
    // Goes in as the number of slots and comes back as the number of records. Four answers do not
    // fill eight slots, so the search runs until its time is over.
    int count = static_cast<int>(records.size());
    const int rc = lab.inDut([&] { return ds_discover(&count, records.data(), "192.0.2.1", 3); });
    EXPECT_EQ(1, rc);
    ASSERT_EQ(4, count);
    const std::string out = devices.output();
    const std::string request =
        "REQ 192.0.2.1 01020e00e12b83c78bdf00150000000500110000000000000000000000000000000000";
    EXPECT_NE(out.find(request), std::string::npos) << out;
    EXPECT_STREQ("00-11-22-33-44-01", records[0].szMac);
    EXPECT_EQ(5, records[0].iDevKind);
    EXPECT_EQ(8080, records[0].iHttpPort);
    EXPECT_STREQ("00-11-22-33-44-02", records[1].szMac);
    EXPECT_EQ(6, records[1].iDevKind);
    EXPECT_EQ(24, records[2].iDevKind);
    // The walk stops at the overlong code element: the address before it is kept and the code
    // stays empty.
    EXPECT_STREQ("192.0.2.7", records[3].szIp);
    EXPECT_STREQ("", records[3].szQRCode);

    const std::string raw = dir + "/records";
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(records.data(), sizeof(ds_record), 1, f);
    std::fclose(f);
    // The "<" format adds no padding, so its fields must cover every byte: 18 + 33 + 9 = 60 is the
    // offset of the kind, and "3s" is the gap from 801 to 804 before the port. Any shifted field
    // would change the printed line.
    const std::string script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "assert len(d)==808\n"
        "f=struct.unpack('<18s33s9si16s65s65s9s257s256si65s3si',d)\n"
        "t=lambda b:b.split(b'\\0')[0].decode()\n"
        "print('|'.join([t(f[0]),t(f[1]),t(f[2]),str(f[3]),t(f[4]),t(f[5]),t(f[6]),t(f[7]),"
        "t(f[8]),t(f[9]),str(f[10]),t(f[11]),f[12].hex(),str(f[13])]))\n";
    const testenv::ProcessResult r = testenv::runProcess({peers::python(), "-c", script, raw});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(
        "00-11-22-33-44-01|six|eleven|5|192.0.2.2|nine|info|twelve|"
        "KX100-11-22-33-44-01000|http://192.0.2.2/x|7|z|000000|8080\n",
        r.out);

    // The table conversion takes kinds 5, 6 and 24 of these.
    std::vector<DiscoverResult> table(DISCOVER_RESULT_SLOTS);
    std::memset(table.data(), 0, sizeof(DiscoverResult) * table.size());
    ds_args args{};
    args.pRecords = records.data();
    args.iCount = count;
    args.iResult = rc;
    ASSERT_EQ(0, IPCDiscoverAPI::CopyDSArgs2DiscoverResult(&args, table.data()));
    // The fourth record came without a kind element, so it is left out: four records in, three
    // converted.
    EXPECT_EQ(3, args.iCount);
    EXPECT_EQ(0, table[0].iDeviceType);
    EXPECT_EQ(1, table[1].iDeviceType);
    EXPECT_EQ(3, table[2].iDeviceType);
}

// The thread body of the facade runs the same search with its arguments and keeps the result.
TEST_F(UdpSearchPeerTest, ProbeBodyStoresItsResult) {
    ASSERT_TRUE(startDevices({device("00-11-22-33-44-05", 23, "192.0.2.5")}));
    std::vector<ds_record> records(4);
    ds_args args{};
    std::snprintf(args.szLocalIp, sizeof(args.szLocalIp), "192.0.2.1");
    args.iTimeout = 2;
    args.iCount = 4;
    args.pRecords = records.data();
    // A value no search here returns, so the 1 checked below proves that the result was stored.
    args.iResult = -7;
    const intptr_t rc = lab.inDut([&] { return IPCDiscoverAPI::DsProbe(&args); });
    EXPECT_EQ(1, rc);
    EXPECT_EQ(1, args.iResult);
    EXPECT_EQ(1, args.iCount);
    EXPECT_STREQ("192.0.2.5", records[0].szIp);
}

// An address this machine does not hold cannot be bound: the search fails at once.
TEST_F(UdpSearchPeerTest, ForeignLocalAddressFails) {
    std::vector<ds_record> records(2);
    int count = 2;
    EXPECT_EQ(-1, lab.inDut([&] { return ds_discover(&count, records.data(), "192.0.2.77", 1); }));
    // The capacity of 2 is replaced even on failure, so a caller cannot take it for a number of
    // records.
    EXPECT_EQ(0, count);
}

}  // namespace
