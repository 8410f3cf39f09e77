#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/rtsp/kxrtspserver.h"
#include "rtsp_server_fixture.h"
#include "support/eventually.h"

// The session thread (replies) and the sender thread (interleaved packets) share one
// connection: a player that stops reading holds the sender on one packet, no frame leaves the
// ring meanwhile, and replies written meanwhile arrive whole between packets. A close that races
// a session's start never costs the server a slot, and players that connect while the server
// stops or goes leave no session behind.
namespace {

using namespace rtspservertest;

const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x28, 0x0F, 0x64};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

Bytes slice(size_t size, uint8_t seed) {
    Bytes f{0, 0, 0, 1, 0x41};
    while (f.size() < size) {
        f.push_back(static_cast<uint8_t>(seed++ | 0x01));
    }
    return f;
}

// Waits until the ring's frame count holds still for a while; the count.
int32_t settledCount(MBUFFER* ring) {
    int32_t last = -1;
    int stable = 0;
    for (int i = 0; i < 2000 && stable < 30; ++i) {
        const int32_t now = MBUFFERCount(ring);
        stable = now == last ? stable + 1 : 0;
        last = now;
        KXWSleep(10);
    }
    return last;
}

// A client that stops reading: the sender waits, frames stay, replies come whole later.
TEST(RtspServerConcurrencyTest, StalledInterleavedClientGetsWholeRepliesBetweenPackets) {
    KXRTSPSERVER server(0);
    ASSERT_EQ(server.Start(), 0);
    TestOwner owner(&server);
    RTSPMEDIAINFO info;
    std::snprintf(info.videoEncoding, sizeof(info.videoEncoding), "H264");
    info.AddParamSet(kSps.data(), static_cast<int32_t>(kSps.size()));
    info.AddParamSet(kPps.data(), static_cast<int32_t>(kPps.size()));
    owner.setInfo(info);
    owner.start();

    Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", server.GetPort()));
    const int small = 32768;
    setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const std::string base = "rtsp://127.0.0.1/stream1";
    ASSERT_TRUE(c.send("DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    ASSERT_NE(c.reply().find("200 OK"), std::string::npos);
    ASSERT_TRUE(c.send("SETUP " + base +
                       "/track2 RTSP/1.0\r\nCSeq: 2\r\nTransport: "
                       "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
    const std::string id = sessionOf(c.reply());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c.send("PLAY " + base + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + id + "\r\n\r\n"));
    ASSERT_NE(c.reply().find("200 OK"), std::string::npos);

    MBUFFER* ring = owner.videoRing();
    const int frames = 60;
    for (int i = 0; i < frames; ++i) {
        const Bytes f = slice(30000, static_cast<uint8_t>(i));
        MBUFFERFrameInfo fi{};
        fi.timestamp = i * 3600;
        fi.timestamp2 = -1;
        ASSERT_EQ(MBUFFERWriteWithInfo(f.data(), static_cast<int32_t>(f.size()), &fi, ring), 0);
    }
    const int32_t stalled = settledCount(ring);
    ASSERT_GT(stalled, 1) << "the connection took everything; nothing to hold back";
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(c.send("GET_PARAMETER " + base + " RTSP/1.0\r\nCSeq: " +
                           std::to_string(10 + k) + "\r\nSession: " + id + "\r\n\r\n"));
    }
    KXWSleep(500);
    EXPECT_EQ(MBUFFERCount(ring), stalled);

    // Read everything: a run of well-formed interleaved packets with the replies between them.
    int expectedSeq = 8000;
    int replies = 0;
    int packets = 0;
    const uint64_t deadline = KXWGetTickCount() + 60000;
    std::string& b = c.buffer();
    while (KXWGetTickCount() < deadline && (replies < 3 || MBUFFERCount(ring) > 1 || !b.empty())) {
        if (!c.readSome(50)) {
            if (replies == 3 && MBUFFERCount(ring) <= 1) {
                break;
            }
            continue;
        }
        for (;;) {
            if (!b.empty() && b[0] == '$') {
                if (b.size() < 4) {
                    break;
                }
                const size_t len = (static_cast<uint8_t>(b[2]) << 8) | static_cast<uint8_t>(b[3]);
                if (b.size() < 4 + len) {
                    break;
                }
                if (b[1] == 1) {
                    // A sender report on the RTCP channel.
                    ASSERT_EQ(static_cast<uint8_t>(b[5]), 200);
                    b.erase(0, 4 + len);
                    continue;
                }
                ASSERT_EQ(b[1], 0);
                ASSERT_GE(len, 12u);
                ASSERT_EQ(static_cast<uint8_t>(b[4]), 0x80);
                const int seq = (static_cast<uint8_t>(b[6]) << 8) | static_cast<uint8_t>(b[7]);
                ASSERT_EQ(seq, expectedSeq) << "after " << packets << " packets";
                ++expectedSeq;
                ++packets;
                b.erase(0, 4 + len);
            } else if (!b.empty() && b[0] == 'R') {
                const size_t end = b.find("\r\n\r\n");
                if (end == std::string::npos) {
                    ASSERT_LT(b.size(), 4096u) << "a reply without its end";
                    break;
                }
                const size_t cl = b.find("Content-Length: 2");
                const size_t whole = end + 4 + (cl != std::string::npos && cl < end ? 2 : 0);
                if (b.size() < whole) {
                    break;
                }
                EXPECT_EQ(b.substr(0, 15), "RTSP/1.0 200 OK");
                EXPECT_NE(b.find("CSeq: " + std::to_string(10 + replies) + "\r\n"),
                          std::string::npos);
                ++replies;
                b.erase(0, whole);
            } else if (!b.empty()) {
                FAIL() << "bytes that are neither a packet nor a reply";
            } else {
                break;
            }
        }
    }
    EXPECT_EQ(replies, 3);
    // 59 frames of 30 kB went out (the newest waits), each in 21 fragments.
    EXPECT_EQ(packets, (frames - 1) * 21);
    owner.stop();
    server.Stop();
}

// Players that connect from threads of their own until told to stop, each connection kept open
// (or closed at once) so that the test can look at it afterwards.
class ConnectingPlayers {
public:
    ConnectingPlayers(int port, int threads, bool keepOpen, int pauseMs) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, port, keepOpen, pauseMs] {
                while (running_) {
                    auto client = std::make_unique<Client>();
                    if (!client->connect("127.0.0.1", port)) {
                        continue;
                    }
                    ++connects_;
                    if (keepOpen) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        clients_.push_back(std::move(client));
                    }
                    // Not faster than the accept thread takes them: a full backlog drops the
                    // handshakes, and their connects stall for a second each.
                    KXWSleep(pauseMs);
                }
            });
        }
    }
    ~ConnectingPlayers() { stop(); }
    void stop() {
        running_ = false;
        for (std::thread& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    int connects() const { return connects_.load(); }
    // Only once stopped.
    std::vector<std::unique_ptr<Client>>& clients() { return clients_; }

private:
    std::atomic<bool> running_{true};
    std::atomic<int> connects_{0};
    std::mutex mutex_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::thread> threads_;
};

int32_t takenSlots(const KXRTSPSERVER& server) {
    int32_t taken = 0;
    for (int32_t i = 0; i < kRtspServerMaxSessions; ++i) {
        taken += server.GetSession(i) != nullptr ? 1 : 0;
    }
    return taken;
}

// The connections to the server's port whose server end is still open, as the kernel lists
// them: queued for accept, being accepted or held by a session (SYN_RECV, ESTABLISHED,
// CLOSE_WAIT). The listening socket itself and ends the server closed already do not count.
int openServerConnections(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    int open = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || state.empty()) {
            continue;
        }
        const long localPort = std::strtol(local.c_str() + colon + 1, nullptr, 16);
        const long code = std::strtol(state.c_str(), nullptr, 16);
        if (localPort == port && (code == 0x01 || code == 0x03 || code == 0x08)) {
            ++open;
        }
    }
    return open;
}

// Ends the sessions that reported their end, as the player output does: the only closes once
// the players are gone, so a session that never reports keeps its slot.
void closeEndedSessions(KXRTSPSERVER* server) {
    KXWMsgRecord rec{};
    while (KXWMsgQueueTake(&rec.msg, server->GetRequestQueue()) == 0) {
        if (rec.msg.iID == kRtspServerMsgSessionEnded) {
            server->CloseSession(rec.msg.iParam0);
        }
    }
}

// Twenty-four players, each answered OPTIONS on a connection of its own, and a 25th refused.
void expectFullCount(int port) {
    std::vector<std::unique_ptr<Client>> players;
    for (int i = 0; i < kRtspServerMaxSessions; ++i) {
        players.push_back(std::make_unique<Client>());
        ASSERT_TRUE(players.back()->connect("127.0.0.1", port));
        ASSERT_TRUE(players.back()->send("OPTIONS rtsp://127.0.0.1/stream1 RTSP/1.0\r\nCSeq: " +
                                         std::to_string(i + 1) + "\r\n\r\n"));
    }
    for (int i = 0; i < kRtspServerMaxSessions; ++i) {
        EXPECT_NE(players[i]->reply().find("RTSP/1.0 200 OK"), std::string::npos)
            << "player " << i << " got no session";
    }
    Client extra;
    ASSERT_TRUE(extra.connect("127.0.0.1", port));
    EXPECT_TRUE(extra.closedByPeer());
}

// An owner that closes every session the moment it appears, while players keep connecting: no
// close fails, and once the players are gone every slot comes free and takes a player again.
// Like the player output, the owner never tries a failed close again.
TEST(RtspServerConcurrencyTest, CloseRacingASessionStartNeverLosesItsSlot) {
    KXRTSPSERVER server(0);
    ASSERT_EQ(server.Start(), 0);
    const int port = server.GetPort();
    int closes = 0;
    int failed = 0;
    {
        ConnectingPlayers players(port, 2, false, 4);
        KXRTSPSERVERSESSION* givenUp[kRtspServerMaxSessions] = {};
        const uint64_t until = KXWGetTickCount() + 20000;
        while (closes < 600 && KXWGetTickCount() < until) {
            for (int32_t i = 0; i < kRtspServerMaxSessions; ++i) {
                KXRTSPSERVERSESSION* session = server.GetSession(i);
                if (session == nullptr || session == givenUp[i]) {
                    continue;
                }
                if (server.CloseSession(i) == 0) {
                    ++closes;
                } else {
                    givenUp[i] = session;
                    ++failed;
                }
            }
        }
    }
    EXPECT_EQ(failed, 0) << "of " << closes + failed << " closes";
    ASSERT_GT(closes, 0) << "no session came in";
    // The players closed their connections: every session left ends and is closed on its
    // message, until none is left. A connection the players made can still wait in the listen
    // backlog when the slots first look free, and take one as it comes in: the slots are free
    // for good only once the server holds none of those connections open any more.
    const auto allFree = [&] {
        closeEndedSessions(&server);
        return openServerConnections(port) == 0 && server.GetSessionCount() == 0 &&
               takenSlots(server) == 0;
    };
    EXPECT_TRUE(testenv::eventually(allFree, 30000))
        << takenSlots(server) << " slots taken for good, " << openServerConnections(port)
        << " connections held";
    expectFullCount(port);
    server.Stop();
}

// Players that keep connecting while the server stops: once Stop returns no session is left
// (a player accepted after the close would keep its thread until the next stop).
TEST(RtspServerConcurrencyTest, NoSessionOutlivesAStopWhilePlayersConnect) {
    auto owned = std::make_unique<KXRTSPSERVER>(0);
    KXRTSPSERVER& server = *owned;
    ASSERT_EQ(server.Start(), 0);
    const int port = server.GetPort();
    // Open sessions make the close take a while, as a busy output's does.
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(std::make_unique<Client>());
        ASSERT_TRUE(open.back()->connect("127.0.0.1", port));
    }
    ASSERT_TRUE(testenv::eventually([&] { return server.GetSessionCount() == 8; }));
    ConnectingPlayers players(port, 1, true, 4);
    ASSERT_TRUE(testenv::eventually([&] { return players.connects() >= 32; }));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.GetSessionCount(), 0);
    EXPECT_EQ(takenSlots(server), 0);
    // A stopped server still listens without accepting: the players' connects wait on its full
    // backlog until the socket closes with the server.
    owned.reset();
    players.stop();
}

// Players that keep connecting while the server is destroyed: every connection it accepted is
// closed by then, and no session thread is left running on the freed queues.
TEST(RtspServerConcurrencyTest, NoSessionOutlivesTheServerWhilePlayersConnect) {
    auto server = std::make_unique<KXRTSPSERVER>(0);
    ASSERT_EQ(server->Start(), 0);
    const int port = server->GetPort();
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(std::make_unique<Client>());
        ASSERT_TRUE(open.back()->connect("127.0.0.1", port));
    }
    ASSERT_TRUE(testenv::eventually([&] { return server->GetSessionCount() == 8; }));
    ConnectingPlayers players(port, 1, true, 4);
    ASSERT_TRUE(testenv::eventually([&] { return players.connects() >= 32; }));
    server.reset();
    players.stop();
    std::vector<std::unique_ptr<Client>>& all = players.clients();
    for (auto& c : open) {
        all.push_back(std::move(c));
    }
    // The listening socket is gone too, so a connection still waiting in its backlog is reset.
    const uint64_t deadline = KXWGetTickCount() + 20000;
    int stillOpen = 0;
    for (auto& c : all) {
        const int64_t left =
            static_cast<int64_t>(deadline) - static_cast<int64_t>(KXWGetTickCount());
        if (!c->closedByPeer(static_cast<int>(std::max<int64_t>(left, 1)))) {
            ++stillOpen;
        }
    }
    EXPECT_EQ(stillOpen, 0) << "of " << all.size() << " connections";
}

}  // namespace
