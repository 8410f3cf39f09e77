/*
 * Drives the middleware from creating a slot to closing it, with a scripted module that normally
 * stands in for both the relay and the P2P connection. Some tests take the public path of create,
 * connect and close; others work on a slot directly with open, wake and try_close to reach its
 * generations, references and waits. Local TCP clients connect to the bridge port and expect their
 * bytes echoed. The fixture checks after the clean-up that the module instances created and
 * destroyed balance, so a test has to release the slots it makes. The last test forks processes
 * and uses no fixture.
 */
#include "net/p2p/p2p_mw.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <event2/event.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/p2p/p2p_conn.h"
#include "net/p2p/p2p_mw_config.h"
#include "net/p2p/p2p_mw_random.h"
#include "net/p2p/p2p_mw_slot.h"
#include "net/relay/relay_conn.h"
#include "p2p/scripted_module.h"
#include "util/crypto/kxwpassword.h"

namespace {

std::atomic<int> g_sleeps{0};
// Ignores the requested time and sleeps 200 us, so 399 waits take about 80 ms instead of many
// seconds. The counter then shows how often the code waited, not how long.
void countingSleep(int) {
    ++g_sleeps;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Fills each text that p2p_mw_create requires, so a test can spoil one field and know what caused
// the refusal. relayFlag 1 asks for the relay module, 0 for the P2P module.
p2p_mw_connect_info makeInfo(int relayFlag) {
    p2p_mw_connect_info info{};
    std::strcpy(info.clientType, "app/1.0");
    std::strcpy(info.hardwareAddress, "00:11:22:33:44:55");
    std::strcpy(info.accountToken, "ACCT");
    std::strcpy(info.streamToken, "STREAM");
    std::strcpy(info.userName, "user@example");
    std::strcpy(info.deviceId, "1001");
    std::strcpy(info.deviceUser, "admin");
    std::strcpy(info.devicePassword, "secret");
    std::strcpy(info.channels, "1");
    info.relayFlag = relayFlag;
    info.relayVersion = 3;
    info.port = 80;
    info.handleTag = 77;
    info.openTimeout = 3000;
    info.clientUuid = "uuid-1";
    return info;
}

// Returns a connected loopback socket that the caller must close, or -1.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    // A lost echo then ends recv with an error after 5 s instead of hanging the test run.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// Polls every 10 ms, so the default of 3000 allows 300 looks at the slot. A loop ends on its own
// thread, which is why a wake cannot be checked right after the call.
bool waitUntilIdle(int slot, int ms = 3000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (!p2p_mw_slot_in_use(slot)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class P2pMw : public ::testing::Test {
protected:
    void SetUp() override {
        p2ptest::resetScript();
        p2p_mw_override_module_for_test(kP2pMwModuleRelay, &p2ptest::kOps);
        p2p_mw_override_module_for_test(kP2pMwModuleP2p, &p2ptest::kOps);
        // Connects are refused while the control host is empty, so the tests need some name here.
        p2p_mw_set_control_host_for_test("ctl.test");
        ASSERT_EQ(p2p_mw_init("uuid-1"), 0);
    }
    void TearDown() override {
        p2p_mw_set_sleep_for_test(nullptr);
        // The clean-up is refused while a slot is in use, so this also catches a test that left
        // one running. It comes before the overrides are removed and before the counters are
        // compared, so that instances freed by it are counted.
        EXPECT_EQ(p2p_mw_cleanup(), 0);
        p2p_mw_override_module_for_test(kP2pMwModuleRelay, nullptr);
        p2p_mw_override_module_for_test(kP2pMwModuleP2p, nullptr);
        p2p_mw_set_control_host_for_test(nullptr);
        EXPECT_EQ(p2ptest::script().created.load(), p2ptest::script().destroyed.load());
        EXPECT_EQ(p2ptest::script().doubleFree.load(), 0);
    }
    // A slot opened with a connect text that names the control hosts, or -1.
    int openSlot(int* port, uint32_t mode = 0x121) {
        const int slot = p2p_mw_new_slot("ACCT", "", "user", "uuid-1", "model", 0, 0, 3, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        // On a failed slot the port is left untouched, so callers preset it to -1.
        if (slot >= 0) {
            *port = p2p_mw_open(slot, kConnect, 3000, mode);
        }
        return slot;
    }
    static constexpr const char* kConnect =
        R"({"device_id":"1","port":1,"control_host":"c","control_host_p2p":"c"})";
};

TEST_F(P2pMw, CreateRefusesMissingTexts) {
    // An empty account token (or any other required text) refuses the create.
    p2p_mw_handle handle{};
    // The unary plus turns each lambda into a plain function pointer. Without it the four would
    // have different types and could not share one list.
    for (auto clear : {+[](p2p_mw_connect_info& i) { i.accountToken[0] = '\0'; },
                       +[](p2p_mw_connect_info& i) { i.clientType[0] = '\0'; },
                       +[](p2p_mw_connect_info& i) { i.deviceId[0] = '\0'; },
                       +[](p2p_mw_connect_info& i) { i.userName[0] = '\0'; }}) {
        p2p_mw_connect_info info = makeInfo(1);
        clear(info);
        // Preset to a value other than -1, so the check below proves that a refused create writes
        // the handle.
        handle.bridgePort = 5;
        EXPECT_EQ(p2p_mw_create(&info, &handle), -1);
        EXPECT_EQ(handle.bridgePort, -1);
        EXPECT_EQ(handle.slot, -1);
    }
    p2p_mw_connect_info info = makeInfo(1);
    EXPECT_EQ(p2p_mw_create(&info, nullptr), -1);
    ASSERT_EQ(p2p_mw_create(&info, &handle), 0);
    EXPECT_EQ(handle.tag, 77);
    EXPECT_GE(handle.slot, 0);
    // A successful create also puts the account token and client type into the settings that are
    // read without a handle.
    EXPECT_EQ(p2p_mw_get_token(), "ACCT");
    EXPECT_EQ(p2p_mw_get_client_type(), "app/1.0");
    p2p_mw_close(&handle);
    EXPECT_EQ(handle.slot, -1);
}

TEST_F(P2pMw, ConnectJsonKeysAndModes) {
    // Keys in order, optional keys only when set, the password scrambled.
    p2p_mw_connect_info info = makeInfo(1);
    char* text = p2p_mw_build_connect_json(&info);
    ASSERT_NE(text, nullptr);
    cJSON* root = cJSON_Parse(text);
    cJSON_free(text);
    ASSERT_NE(root, nullptr);
    std::vector<std::string> keys;
    // Walking the child list shows the keys in the order written, which a lookup by name would
    // not.
    for (cJSON* item = root->child; item != nullptr; item = item->next) {
        keys.push_back(item->string);
    }
    const std::vector<std::string> expected = {
        "device_id",     "control_host", "control_host_p2p", "channel_id", "port",     "client_id",
        "channels",      "type",         "media_type",       "start_time", "end_time", "audio_mode",
        "punch_timeout", "username",     "is_share",         "is_entrust", "password"};
    EXPECT_EQ(keys, expected);
    char scrambled[80] = {};
    // The expected value comes from the same encoder, so this checks that the password is encoded,
    // not how. The comparison with the plain text below rules out an encoder that changes nothing.
    KXWPasswordEncode("secret", scrambled);
    EXPECT_STREQ(cJSON_GetObjectItem(root, "password")->valuestring, scrambled);
    EXPECT_STRNE(scrambled, "secret");
    cJSON_Delete(root);

    // Every optional key present.
    cJSON* list = cJSON_Parse(R"([{"shareId":"s"}])");
    cJSON* shareInfo = cJSON_Parse(R"({"k":1})");
    std::strcpy(info.parentId, "9");
    info.fileId = "file";
    info.scale = "2";
    info.shareFlag = 1;
    info.shareList = list;
    info.shareInfo = shareInfo;
    // An empty password drops its key: the 17 keys from above lose one and gain five optional
    // ones, which makes 21.
    info.devicePassword[0] = '\0';
    text = p2p_mw_build_connect_json(&info);
    root = cJSON_Parse(text);
    cJSON_free(text);
    keys.clear();
    for (cJSON* item = root->child; item != nullptr; item = item->next) {
        keys.push_back(item->string);
    }
    const std::vector<std::string> all = {
        "device_id",  "parent_id",  "file_id",    "control_host",  "control_host_p2p", "channel_id",
        "port",       "client_id",  "channels",   "type",          "media_type",       "start_time",
        "end_time",   "scale",      "audio_mode", "punch_timeout", "username",         "is_share",
        "is_entrust", "share_list", "share_info"};
    EXPECT_EQ(keys, all);
    cJSON_Delete(root);
    // The test frees both trees itself, so the builder must leave them with the caller; taking
    // them over would free them twice here.
    cJSON_Delete(list);
    cJSON_Delete(shareInfo);

    // The mode flags of the table.
    const struct {
        int relay;
        int streamType;
        int resolution;
        int prePost;
        int relayVersion;
        uint32_t mode;
    } rows[] = {
        {1, 0, 0, 0, 3, 0x111},   {1, 0, 1, 0, 3, 0x91},    {1, 0, 2, 0, 3, 0x11},
        {1, 2, 0, 0, 3, 0x40012}, {0, 0, 0, 0, 3, 0x121},   {0, 0, 1, 0, 3, 0xA1},
        {0, 0, 5, 0, 3, 0x21},    {0, 2, 1, 0, 3, 0x40022}, {1, 0, 0, 1, 3, 0x100111},
        {1, 0, 0, 0, 4, 0x80111}, {0, 0, 0, 1, 4, 0x121},
    };
    // Read from the rows, relay sets 0x10 and P2P 0x20. Resolution 0 adds 0x101, 1 adds 0x81 and
    // higher ones 0x1, so relay at resolution 1 gives 0x91. Stream type 2 adds 0x40002 instead and
    // ignores the resolution. The pre/post flag adds 0x100000 and relay version 4 adds 0x80000,
    // but for relay only: the last row sets both on P2P and stays at 0x121.
    for (const auto& row : rows) {
        p2p_mw_connect_info i = makeInfo(row.relay);
        i.streamType = row.streamType;
        i.resolution = row.resolution;
        i.prePostFlag = row.prePost;
        i.relayVersion = row.relayVersion;
        EXPECT_EQ(p2p_mw_mode_flags(&i), row.mode) << std::hex << row.mode;
    }
}

TEST_F(P2pMw, EmptyControlHostRefusesEveryConnect) {
    // With no control host built in, the connect text is refused before any module starts.
    p2p_mw_set_control_host_for_test("");
    for (int relay : {0, 1}) {
        p2p_mw_connect_info info = makeInfo(relay);
        p2p_mw_handle handle{};
        // Create does not look at the control host, so the refusal has to show up in the connect.
        ASSERT_EQ(p2p_mw_create(&info, &handle), 0);
        // The status sits above 20 bits of sub-code, which is 0 here: 2001 * 1048576 = 2098200576,
        // negated, still fits an int.
        EXPECT_EQ(p2p_mw_connect(&info, &handle), -(2001 << 20));
        // A failed connect has already released the slot, so no close follows.
        EXPECT_EQ(handle.slot, -1);
        EXPECT_EQ(handle.channel, -1);
    }
    EXPECT_EQ(p2ptest::script().created.load(), 0);
}

TEST_F(P2pMw, ModuleStatusBecomesConnectResult) {
    // Status 2004, sub-code 12: the result and the statistics copy both carry it.
    p2ptest::script().failStatus = 2004;
    p2ptest::script().failSub = 12;
    p2ptest::script().readyAtStart = false;
    p2p_mw_connect_info info = makeInfo(1);
    p2p_mw_handle handle{};
    ASSERT_EQ(p2p_mw_create(&info, &handle), 0);
    // 2004 * 1048576 + 12 = 2101346316, negated. The sub-code uses the low 20 bits, so both parts
    // can be read back.
    const int expected = -(2004 * (1 << 20) + 12);
    EXPECT_EQ(p2p_mw_connect(&info, &handle), expected);
    EXPECT_EQ(handle.bridgePort, -1);
    // Reads the statistics as raw bytes to pin their layout: a 32-bit error at offset 68 and a
    // 64-bit close time at offset 88. Moving either field fails this test even if the code still
    // compiles. The memcpy avoids reading through a pointer of the wrong type.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&handle.stats);
    int32_t error;
    int64_t closeTime;
    std::memcpy(&error, bytes + 68, 4);
    std::memcpy(&closeTime, bytes + 88, 8);
    EXPECT_EQ(error, expected);
    EXPECT_GT(closeTime, 0);
    EXPECT_EQ(handle.slot, -1);
    EXPECT_EQ(p2p_mw_is_connected(&handle), 0);
}

TEST_F(P2pMw, ModuleTableHoldsBothModules) {
    // Without an override the relay mode gets the relay connection and every other mode the
    // P2P connection.
    p2p_mw_override_module_for_test(kP2pMwModuleP2p, nullptr);
    p2p_mw_override_module_for_test(kP2pMwModuleRelay, nullptr);
    EXPECT_EQ(p2p_mw_module(kP2pMwModuleP2p), p2p_conn_module());
    EXPECT_EQ(p2p_mw_module(kP2pMwModuleRelay), relay_conn_module());
    // Without this, both checks above could pass with one shared module.
    EXPECT_NE(p2p_conn_module(), relay_conn_module());
}

TEST_F(P2pMw, DevinfoTextRefused) {
    // The "devinfo:" form opens nothing and records -2001.
    const int slot = p2p_mw_new_slot("ACCT", "", "user", "u", "m", 0, 0, 3, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(p2p_mw_open(slot, "devinfo:u%p@1@h", 1000, 0x121), -1);
    // The slot keeps the bare status here, not the shifted form that p2p_mw_connect returns.
    EXPECT_EQ(p2p_mw_slot_get_error(slot), -2001);
    EXPECT_EQ(p2p_mw_open(slot, nullptr, 1000, 0x121), -1);
    // Unlike p2p_mw_connect, a failed p2p_mw_open leaves the slot allocated, so the caller still
    // has to close it.
    EXPECT_EQ(p2p_mw_slot_try_close(slot), 0);
    EXPECT_EQ(p2ptest::script().created.load(), 0);
}

TEST_F(P2pMw, NeverReadyAndBusySlotWaitsAreBounded) {
    // T = 20 000 ms: at most 399 readiness ticks, at most 200 tries at a busy slot.
    p2p_mw_set_sleep_for_test(countingSleep);
    p2ptest::script().readyAtStart = false;
    const int slot = p2p_mw_new_slot("ACCT", "", "user", "u", "m", 0, 0, 3, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_GE(slot, 0);
    // Creating the slot may have slept too, so the count starts right before the open.
    g_sleeps = 0;
    EXPECT_EQ(p2p_mw_open(slot, kConnect, 20000, 0x121), -1);
    EXPECT_EQ(g_sleeps.load(), 399);
    // The connection may outlive the failed open. Ending it first means that only the added
    // reference keeps the slot busy in the second half.
    p2p_mw_slot_wake(slot);
    ASSERT_TRUE(waitUntilIdle(slot));

    p2p_mw_slot_add_ref_for_test(slot, 1);
    g_sleeps = 0;
    EXPECT_EQ(p2p_mw_open(slot, kConnect, 20000, 0x121), -1);
    EXPECT_EQ(g_sleeps.load(), 200);
    // The borrowed reference has to go back first, or the slot would still count as busy when it
    // is closed.
    p2p_mw_slot_add_ref_for_test(slot, -1);
    EXPECT_EQ(p2p_mw_slot_try_close(slot), 0);
}

TEST_F(P2pMw, CleanupRefusedWhileASlotIsInUse) {
    // A running connection keeps the middleware; after its close the clean-up goes through.
    int port = -1;
    const int slot = openSlot(&port);
    ASSERT_GE(port, kP2pMwBridgePortBase);
    EXPECT_EQ(p2p_mw_cleanup(), -1);
    EXPECT_TRUE(p2p_mw_slot_in_use(slot));
    // A handle with just the slot number filled in is enough for the close.
    p2p_mw_handle handle{};
    handle.slot = slot;
    p2p_mw_close(&handle);
    EXPECT_EQ(handle.slot, -1);
}

TEST_F(P2pMw, StaleWakeIgnored) {
    // A wake-up for generation 3 leaves a loop of generation 4 running; its own ends it.
    const int slot = p2p_mw_new_slot("ACCT", "", "user", "u", "m", 0, 0, 3, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_GE(slot, 0);
    // A new slot starts at generation 1 and each open adds one, so the three opens run as 2, 3 and
    // 4. The first two are ended before the next open; the last one stays up.
    EXPECT_EQ(p2p_mw_slot_generation(slot), 1u);
    for (int open = 0; open < 3; ++open) {
        ASSERT_GT(p2p_mw_open(slot, kConnect, 3000, 0x121), 0);
        if (open < 2) {
            p2p_mw_slot_wake(slot);
            ASSERT_TRUE(waitUntilIdle(slot));
        }
    }
    ASSERT_EQ(p2p_mw_slot_generation(slot), 4u);
    p2p_mw_slot_wake_generation(slot, 3);
    // Gives a wrongly accepted wake-up time to end the loop before the slot is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(p2p_mw_slot_in_use(slot));
    p2p_mw_slot_wake_generation(slot, 4);
    EXPECT_TRUE(waitUntilIdle(slot));
    EXPECT_EQ(p2p_mw_slot_try_close(slot), 0);
}

TEST_F(P2pMw, SocketBeforeReadyEndsTheConnection) {
    // A client that connects while the module is not ready is closed, and the open fails.
    p2ptest::script().readyAtStart = false;
    const int slot = p2p_mw_new_slot("ACCT", "", "user", "u", "m", 0, 0, 3, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_GE(slot, 0);
    // The bridge already has its port before the open, so the client can be told where to connect.
    const int port = p2p_mw_slot_bridge_port(slot);
    std::thread client([port] {
        // Lets the open get under way first, so that the client arrives while the module is being
        // waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        char byte;
        // 0 means that the bridge closed the connection; the socket's own 5 s timeout would give
        // -1.
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(p2p_mw_open(slot, kConnect, 10000, 0x121), -1);
    // Well under the 10 s allowed, so it was the client and not the timeout that ended the open.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    client.join();
    EXPECT_FALSE(p2p_mw_slot_in_use(slot));
    // The early socket was closed without being handed to the module.
    EXPECT_EQ(p2ptest::script().attached.load(), 0);
    EXPECT_EQ(p2p_mw_slot_try_close(slot), 0);
}

int g_intruder = -1;
// The hook is a plain function that returns nothing, so the socket reaches the test through a
// global.
void connectIntruder(int port) {
    g_intruder = connectTo(port);
}

TEST_F(P2pMw, EarlyLocalSocketIsNoControlConnection) {
    // A local program that connects to the bridge before the slot's own control connection
    // is accepted first, yet gets an application socket: its bytes naming the generation are
    // echoed, not taken as a wake-up.
    p2p_mw_set_bridge_hook_for_test(connectIntruder);
    const int slot = p2p_mw_new_slot("ACCT", "", "user", "u", "m", 0, 0, 3, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, 0, nullptr);
    p2p_mw_set_bridge_hook_for_test(nullptr);
    ASSERT_GE(slot, 0);
    const int port = p2p_mw_slot_bridge_port(slot);
    const int intruder = g_intruder;
    ASSERT_GE(intruder, 0);
    ASSERT_EQ(p2p_mw_open(slot, kConnect, 3000, 0x121), port);
    // Names the current generation, so a bridge that took this socket for its control connection
    // would end the loop.
    const uint32_t words[2] = {p2p_mw_slot_generation(slot), 0};
    ASSERT_EQ(::send(intruder, words, sizeof(words), 0), 8);
    uint32_t back[2] = {};
    // TCP may deliver the echo in pieces; MSG_WAITALL waits for the full 8 bytes.
    ASSERT_EQ(::recv(intruder, back, sizeof(back), MSG_WAITALL), 8);
    EXPECT_EQ(std::memcmp(words, back, 8), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(p2p_mw_slot_in_use(slot));
    // The slot's own control connection still wakes it.
    p2p_mw_slot_wake(slot);
    EXPECT_TRUE(waitUntilIdle(slot));
    ::close(intruder);
    EXPECT_EQ(p2p_mw_slot_try_close(slot), 0);
}

TEST_F(P2pMw, BridgeCarriesBytesBothWays) {
    // 256 KiB of random bytes go through the bridge and come back unchanged.
    p2p_mw_connect_info info = makeInfo(0);
    p2p_mw_handle handle{};
    ASSERT_EQ(p2p_mw_create(&info, &handle), 0);
    ASSERT_EQ(p2p_mw_connect(&info, &handle), 0);
    EXPECT_EQ(p2p_mw_is_connected(&handle), 1);
    EXPECT_EQ(handle.channel, 0);
    EXPECT_EQ(handle.stats.ownNatType, 14);
    EXPECT_EQ(handle.stats.moduleValue, -1);
    const int fd = connectTo(handle.bridgePort);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> data(256 * 1024);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    // Sending needs its own thread. The echo comes back while data still goes out, and with nobody
    // reading, the full buffers could block both directions.
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, 0);
            ASSERT_GT(n, 0);
            sent += static_cast<size_t>(n);
        }
    });
    std::vector<uint8_t> back(data.size());
    size_t got = 0;
    // recv may return any part of the data, so the loop adds up the pieces; 0 or less means that
    // the stream ended early.
    while (got < back.size()) {
        const ssize_t n = ::recv(fd, back.data() + got, back.size() - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    writer.join();
    EXPECT_EQ(back, data);
    ::close(fd);
    p2p_mw_close(&handle);
    EXPECT_EQ(p2p_mw_is_connected(&handle), 0);
    EXPECT_GT(handle.stats.closeTime, 0);
}

// The smallest step, in microseconds, in which the loop's clock advances: its timers can fire no
// finer than that. At most 50 ms of reading; -1 when it did not advance twice in that time.
long loopClockStepUs(event_base* base) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    timeval previous{};
    event_gettime_monotonic(base, &previous);
    long step = -1;
    int changes = 0;
    while (changes < 2 && std::chrono::steady_clock::now() < end) {
        timeval now{};
        event_gettime_monotonic(base, &now);
        // Microseconds, correct across a change of second: from 10 s 999900 us to 11 s 150 us
        // gives 1000000 + 150 - 999900 = 250.
        const long delta =
            (now.tv_sec - previous.tv_sec) * 1000000L + now.tv_usec - previous.tv_usec;
        if (delta > 0) {
            // The first change may end a step that began before the first reading.
            if (++changes == 2) {
                step = delta;
            }
            // Moves on only when the clock has changed, so the next difference is measured from
            // one change to the next.
            previous = now;
        }
    }
    return step;
}

TEST_F(P2pMw, SlotLoopTimersAreFinerThanAMillisecond) {
    // The connection's 1 ms timers (a held send's retry, the tunnel's poll while data flows) run
    // on the slot's loop; on a loop that reads the coarse clock they fired only with the
    // scheduler's tick, after up to 4 ms.
    p2p_mw_connect_info info = makeInfo(0);
    p2p_mw_handle handle{};
    ASSERT_EQ(p2p_mw_create(&info, &handle), 0);
    ASSERT_EQ(p2p_mw_connect(&info, &handle), 0);
    // Taken before the close, while the connection that uses this loop is still open.
    event_base* base = p2ptest::script().lastBase.load();
    ASSERT_NE(base, nullptr);
    const long step = loopClockStepUs(base);
    // A step of -1 would pass the upper limit below, so a clock that stood still is caught here.
    EXPECT_GT(step, 0) << "the loop's clock did not advance within 50 ms";
    // 500 us is half the shortest timer. A clock that moves with a 4 ms tick would show about
    // 4000.
    EXPECT_LT(step, 500) << "the loop's clock advances in steps of " << step << " us";
    p2p_mw_close(&handle);
}

TEST_F(P2pMw, BridgePortsInRange) {
    // A thousand bridges, every port in 25175..57942.
    int low = 1 << 20;
    int high = 0;
    for (int i = 0; i < 1000; ++i) {
        const int slot = p2p_mw_new_slot("ACCT", "", "user", "u", "m", 0, 0, 3, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, 0, nullptr);
        ASSERT_GE(slot, 0);
        const int port = p2p_mw_slot_bridge_port(slot);
        low = std::min(low, port);
        high = std::max(high, port);
        // Closed in each round, so a thousand bridges never need more than one slot at a time.
        ASSERT_EQ(p2p_mw_slot_try_close(slot), 0);
    }
    EXPECT_GE(low, 25175);
    // 57942 is 25175 + 32767, which makes the range 32768 ports wide.
    EXPECT_LE(high, 57942);
    // The spread shows that ports are drawn from across the range and do not cluster at one end.
    EXPECT_GT(high - low, 20000);
}

// Test processes (or two clients) started in the same second drew one sequence of bridge
// ports, each trying the ports the others held, until a busy machine ran out of tries: each
// process now draws its own.
TEST(P2pMwProcesses, ProcessesStartedTogetherDrawTheirOwnBridgePorts) {
    constexpr int kChildren = 2;
    constexpr int kPorts = 4;
    std::vector<std::vector<int>> drawn;
    std::vector<pid_t> children;
    std::vector<int> reads;
    for (int c = 0; c < kChildren; ++c) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Both children are forked before either is read, so they start close together, which is
        // the case under test.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            // What the middleware's start does, then the draws a bridge port is made of.
            p2p_mw_reseed();
            int ports[kPorts] = {};
            for (int& port : ports) {
                port = kP2pMwBridgePortBase + p2p_mw_rand15() % 40000;
            }
            // 16 bytes fit into the pipe at once, so the child can finish before the parent reads.
            // It then leaves through _exit, which skips the test runner's own exit work in the
            // copy.
            const ssize_t written = ::write(fds[1], ports, sizeof(ports));
            ::_exit(written == static_cast<ssize_t>(sizeof(ports)) ? 0 : 1);
        }
        ::close(fds[1]);
        children.push_back(pid);
        reads.push_back(fds[0]);
    }
    for (int c = 0; c < kChildren; ++c) {
        std::vector<int> ports(kPorts, 0);
        // The parent has closed its writing end, so a child that dies early gives 0 bytes here
        // instead of blocking.
        const ssize_t got = ::read(reads[c], ports.data(), sizeof(int) * kPorts);
        ::close(reads[c]);
        int status = 0;
        ASSERT_EQ(::waitpid(children[c], &status, 0), children[c]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c;
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof(int) * kPorts));
        for (int port : ports) {
            EXPECT_GE(port, 25175);
        }
        drawn.push_back(ports);
    }
    // Compares the whole sequences of four; a single port in common would be mere chance and is
    // allowed.
    EXPECT_NE(drawn[0], drawn[1]) << "both processes drew the ports " << drawn[0][0] << ", "
                                  << drawn[0][1] << ", " << drawn[0][2] << ", " << drawn[0][3];
}

}  // namespace
