// The relay-to-p2p switch end to end: the context drives real HTTP stream links to two scripted
// devices on loopback (tests/peers/stream_device_peer.py), one behind the relay pipe and one
// behind the p2p pipe that becomes ready later.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "streamservice/netservicecontext.h"
#include "support/log_capture.h"

namespace streamtest {
namespace {

constexpr int kPayload = 1000;

// A media part of the HTTP stream form whose body repeats the tag, without session id when
// `session` is -1.
std::string mediaPart(const char* boundary, const std::string& tag, int session) {
    std::string body;
    while (body.size() < static_cast<size_t>(kPayload)) {
        body += tag;
    }
    body.resize(kPayload, '.');
    std::string part =
        std::string("--") + boundary +
        "\r\nContent-Type: video/mp2t\r\nContent-Length: " + std::to_string(kPayload) + "\r\n";
    if (session >= 0) {
        part += "X-Session-Id: " + std::to_string(session) + "\r\n";
    }
    return part + "\r\n" + body + "\r\n";
}

std::string tagOf(char side, int n) {
    char tag[8];
    std::snprintf(tag, sizeof(tag), "%c%05d", side, n);
    return tag;
}

std::string jsonEscape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        out += ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : std::string(1, ch);
    }
    return out;
}

// The tags of the whole payloads in the consumer's stream, in order; "?" for a payload that is
// not one tag repeated (a cut or mixed unit).
std::vector<std::string> tagsOf(const std::string& stream) {
    std::vector<std::string> tags;
    for (size_t at = 0; at < stream.size(); at += kPayload) {
        const std::string unit = stream.substr(at, kPayload);
        const std::string tag = unit.substr(0, 6);
        std::string again;
        while (again.size() < static_cast<size_t>(kPayload)) {
            again += tag;
        }
        again.resize(kPayload, '.');
        tags.push_back(unit == again ? tag : "?");
    }
    return tags;
}

struct SwitchPeers {
    SwitchPeers() {
        std::snprintf(identity.szModel, sizeof(identity.szModel), "%s", "ZX-100");
        std::snprintf(identity.szTerminalID, sizeof(identity.szTerminalID), "%s", "T-0042");
        delegate.pIdentity = &identity;
        delegate.pPipeManager = &pipes;
        EXPECT_EQ(context.LoadServiceConfig(&delegate), 0);
    }
    ~SwitchPeers() { context.Release(); }
    bool startPeer(peers::Process* peer, const std::string& name, const std::string& script,
                   int* port, std::string* record) {
        const std::string scriptPath = homeDir() + "/" + name + "_script.json";
        *record = homeDir() + "/" + name + "_record.bin";
        writeFile(scriptPath, script);
        return peers::startPythonPeer(peer, "stream_device_peer.py",
                                      {"--script", scriptPath, "--record", *record}, port);
    }
    // Steps the context until the condition holds, draining the consumer's ring into `stream`.
    template <typename Condition>
    bool stepUntil(Consumer* c, std::string* stream, Condition condition,
                   uint64_t limitMs = 20000) {
        return testenv::eventually(
            [&] {
                context.Step();
                *stream += drainRing(&c->ring);
                return condition();
            },
            limitMs);
    }

    ZorvaAppIdentity identity{};
    TestDelegate delegate;
    PipeDouble pipes;
    NetServiceContext context;
};

// A preview that starts over relay moves to p2p once that pipe is ready: the p2p twin holds
// what its device sends until 40,960 bytes are buffered, then the consumer gets
// NETSERVICE_EVT_SOURCE (1, 2) once and one stream: whole relay payloads in order, then whole
// p2p payloads in order, none of the relay's after the first of the p2p. The relay instance
// ends and closes its pipe.
TEST(NetServiceRelaySwitchPeer, HttpPreviewMovesFromRelayToP2P) {
    testenv::LogCapture log;
    KXWLogSetLevel(5);
    KXWLogSetModule(1, 12);
    SwitchPeers h;

    // The relay device streams a payload every 20 ms for about four seconds.
    std::string relayScript =
        R"([{"expect":"Content-Length: -1\r\n\r\n"},)"
        R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=rb\r\n\r\n"},)"
        R"({"expect":"}}\r\n"},{"part_json":{"error_code":0,"session_id":41},"boundary":"rb"},)"
        R"({"sleep":300},{"pieces":[)";
    const int relayParts = 200;
    for (int i = 0; i < relayParts; ++i) {
        relayScript +=
            (i > 0 ? ",\"" : "\"") + jsonEscape(mediaPart("rb", tagOf('R', i), 41)) + "\"";
    }
    relayScript += R"(],"delay":20}])";

    // The p2p device: 30 payloads without session id (held: below 40,960 buffered bytes), a
    // pause, 15 more (enough to switch), then the start reply and 20 payloads of session 77.
    const int firstBatch = 30;
    const int secondBatch = 15;
    const int afterReply = 20;
    std::string batch1;
    std::string batch2;
    for (int i = 0; i < firstBatch; ++i) {
        batch1 += mediaPart("pb", tagOf('P', i), -1);
    }
    for (int i = firstBatch; i < firstBatch + secondBatch; ++i) {
        batch2 += mediaPart("pb", tagOf('P', i), -1);
    }
    std::string p2pScript =
        R"([{"expect":"Content-Length: -1\r\n\r\n"},)"
        R"({"send":"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=pb\r\n\r\n"},)"
        R"({"expect":"}}\r\n"},{"send":")" +
        jsonEscape(batch1) + R"("},{"sleep":1500},{"send":")" + jsonEscape(batch2) + R"("},)" +
        R"({"part_json":{"error_code":0,"session_id":77},"boundary":"pb"},{"sleep":200},)" +
        R"({"pieces":[)";
    const int lastP2P = firstBatch + secondBatch + afterReply;
    for (int i = firstBatch + secondBatch; i < lastP2P; ++i) {
        p2pScript += (i > firstBatch + secondBatch ? ",\"" : "\"") +
                     jsonEscape(mediaPart("pb", tagOf('P', i), 77)) + "\"";
    }
    p2pScript += R"(],"delay":10},{"sleep":3000}])";

    peers::Process relayPeer;
    peers::Process p2pPeer;
    int relayPort = 0;
    int p2pPort = 0;
    std::string relayRecord;
    std::string p2pRecord;
    ASSERT_TRUE(h.startPeer(&relayPeer, "switch_relay", relayScript, &relayPort, &relayRecord));
    ASSERT_TRUE(h.startPeer(&p2pPeer, "switch_p2p", p2pScript, &p2pPort, &p2pRecord));

    Consumer c(1 << 20);
    const ZORVANETWORKPIPEREQUEST r =
        makeRequest(ZORVA_PIPE_KIND_PREVIEW, PIPE_SOURCE_RELAY | PIPE_SOURCE_P2P);
    const ZorvaNetServiceLinker l = c.linker();
    ASSERT_GE(h.context.RegisterSession(&l, &r), 0);
    h.context.Step();
    c.start(r);
    h.context.Step();
    ZorvaNetService* relay = h.context.InstanceAt(0);
    ASSERT_NE(relay, nullptr);
    const int relayPipe = 7;
    h.pipes.post(relay->GetPipeId(), 0, PIPE_SOURCE_RELAY, relayPipe, "127.0.0.1",
                 static_cast<uint32_t>(relayPort), 2);
    std::string stream;
    // Ten relay payloads arrive before the p2p pipe is ready.
    ASSERT_TRUE(h.stepUntil(&c, &stream, [&] { return stream.size() >= 10u * kPayload; }))
        << stream.size() << " relay peer " << relayPeer.output();
    std::vector<KXWMsgRecord> events = c.drain();
    h.pipes.post(relay->GetPipeId(), 0, PIPE_SOURCE_P2P, 8, "127.0.0.1",
                 static_cast<uint32_t>(p2pPort));

    // The p2p instance with the twin, which holds the first batch.
    ZorvaNetService* p2p = nullptr;
    ASSERT_TRUE(h.stepUntil(&c, &stream, [&] {
        p2p = h.context.InstanceAt(1);
        auto* link = p2p != nullptr ? static_cast<ZorvaNetServiceLink*>(p2p->GetLink()) : nullptr;
        return link != nullptr &&
               MBUFFERSYSBufferDataSize(link->GetRecvRing()) >= (firstBatch - 1) * kPayload;
    })) << p2pPeer.output();
    EXPECT_EQ(p2p->GetSession(0).iRelaySwitchState, 2);
    EXPECT_EQ(relay->GetSession(0).iRelaySwitchState, 1);
    EXPECT_EQ(stream.find("P00000"), std::string::npos);
    EXPECT_LT(
        MBUFFERSYSBufferDataSize(static_cast<ZorvaNetServiceLink*>(p2p->GetLink())->GetRecvRing()),
        NETSERVICE_SWITCH_HOLD);

    // The second batch crosses 40,960 bytes: the switch succeeds and every p2p payload arrives.
    const std::string last = tagOf('P', lastP2P - 1);
    ASSERT_TRUE(h.stepUntil(&c, &stream, [&] { return stream.find(last) != std::string::npos; }))
        << stream.size() << " p2p peer " << p2pPeer.output();
    for (int i = 0; i < 50; ++i) {
        h.context.Step();
        stream += drainRing(&c.ring);
    }
    EXPECT_TRUE(log.contains("relay switch to p2p get enough data, switch success"));
    EXPECT_EQ(h.context.InstanceAt(0), nullptr);  // the relay instance ended
    ASSERT_EQ(h.pipes.closed.size(), 1u);
    EXPECT_EQ(h.pipes.closed[0], relayPipe);
    EXPECT_EQ(p2p->GetSession(0).iRelaySwitchState, 0);
    EXPECT_EQ(p2p->GetSession(0).iSessionID, 77);

    const std::vector<KXWMsgRecord> later = c.drain();
    events.insert(events.end(), later.begin(), later.end());
    const auto sources = only(events, NETSERVICE_EVT_SOURCE);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].msg.iParam1, PIPE_SOURCE_RELAY);
    EXPECT_EQ(sources[1].msg.iParam0, 1);
    EXPECT_EQ(sources[1].msg.iParam1, PIPE_SOURCE_P2P);
    EXPECT_TRUE(only(events, NETSERVICE_EVT_ERROR).empty());

    ASSERT_EQ(stream.size() % kPayload, 0u);
    const std::vector<std::string> tags = tagsOf(stream);
    size_t at = 0;
    int relayCount = 0;
    while (at < tags.size() && tags[at][0] == 'R') {
        EXPECT_EQ(tags[at], tagOf('R', relayCount));
        ++relayCount;
        ++at;
    }
    EXPECT_GE(relayCount, 10);
    EXPECT_LT(relayCount, relayParts);  // the relay was still streaming when it was dropped
    int p2pCount = 0;
    for (; at < tags.size(); ++at) {
        EXPECT_EQ(tags[at], tagOf('P', p2pCount));
        ++p2pCount;
    }
    EXPECT_EQ(p2pCount, lastP2P);

    // The p2p device got the client's streamed POST with the client's names, and the twin's
    // start request; the relay device got the head without them.
    const std::string p2pWire = readFile(p2pRecord);
    EXPECT_NE(p2pWire.find("X-Client-Model: ZX-100\r\n"), std::string::npos);
    EXPECT_NE(p2pWire.find("\"preview\""), std::string::npos);
    const std::string relayWire = readFile(relayRecord);
    EXPECT_EQ(relayWire.find("X-Client-Model"), std::string::npos);
    EXPECT_TRUE(log.contains("send http request [stun]"));
}

// A '$' frame of the multitrans form whose payload repeats the tag.
std::string frame(int interleaved, const std::string& tag) {
    std::string body;
    while (body.size() < static_cast<size_t>(kPayload)) {
        body += tag;
    }
    body.resize(kPayload, '.');
    return std::string(1, '$') + static_cast<char>(interleaved) + static_cast<char>(kPayload >> 8) +
           static_cast<char>(kPayload & 0xFF) + body;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// The units of a multitrans consumer stream: "@" for a media-info unit, else the interleaved
// id and the payload's tag ("?" for a payload that is not one tag repeated).
std::vector<std::string> unitsOf(const std::string& stream) {
    std::vector<std::string> units;
    size_t at = 0;
    while (at + 4 <= stream.size()) {
        const size_t length = static_cast<unsigned char>(stream[at + 2]) << 8 |
                              static_cast<unsigned char>(stream[at + 3]);
        if (at + 4 + length > stream.size()) {
            units.push_back("cut");
            break;
        }
        if (stream[at] == '@') {
            units.push_back("@");
        } else if (stream[at] == '$' && length == 0) {
            units.push_back(std::to_string(stream[at + 1]) + ":empty");
        } else if (stream[at] == '$' && length == static_cast<size_t>(kPayload)) {
            const std::vector<std::string> tags = tagsOf(stream.substr(at + 4, length));
            units.push_back(std::to_string(stream[at + 1]) + ":" + tags[0]);
        } else {
            units.push_back("?");
        }
        at += 4 + length;
    }
    return units;
}

// The same switch for a version-2.0 device: the relay link sends no handshake, the p2p link
// makes its own, and the twin's start reply finishes the switch. The consumer's stream is the
// relay's media-info unit and frames, then the p2p side's, each in order and whole.
TEST(NetServiceRelaySwitchPeer, MultitransPlaybackSwitchesOnTheTwinsReply) {
    testenv::LogCapture log;
    KXWLogSetLevel(5);
    KXWLogSetModule(1, 12);
    SwitchPeers h;
    h.delegate.makeVersion2();
    const int relayFrames = 200;
    std::string relayScript =
        R"([{"expect":"}}"},)"
        R"({"rtsp_json":{"error_code":0,"session_id":41,"interleaved":[{"channel":2,"interleaved_id":"2-3"}]}},)"
        R"({"sleep":300},{"send_hex":")";
    // One frame per send: the pieces step takes latin-1 text, frames go as hex one by one.
    relayScript += hexOf(frame(2, tagOf('R', 0))) + R"("})";
    for (int i = 1; i < relayFrames; ++i) {
        relayScript += R"(,{"sleep":20},{"send_hex":")" + hexOf(frame(2, tagOf('R', i))) + R"("})";
    }
    relayScript += "]";
    const int p2pFrames = 30;
    std::string p2pFramesHex;
    for (int i = 0; i < p2pFrames; ++i) {
        p2pFramesHex += hexOf(frame(6, tagOf('P', i)));
    }
    // A frame is taken once more than its length + 8 bytes are buffered: empty frames of the
    // audio id follow the last one (they reach the consumer as bare heads).
    p2pFramesHex += "240700002407000024070000";
    const std::string p2pScript =
        R"([{"expect":"X-Client-UUID: T-0042\r\n\r\n"},)"
        R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"},{"expect":"}}"},)"
        R"({"rtsp_json":{"error_code":0,"session_id":77,"interleaved":[{"channel":2,"interleaved_id":"6-7"}]}},)"
        R"({"sleep":200},{"send_hex":")" +
        p2pFramesHex + R"("}])";

    peers::Process relayPeer;
    peers::Process p2pPeer;
    int relayPort = 0;
    int p2pPort = 0;
    std::string relayRecord;
    std::string p2pRecord;
    ASSERT_TRUE(h.startPeer(&relayPeer, "mt_switch_relay", relayScript, &relayPort, &relayRecord));
    ASSERT_TRUE(h.startPeer(&p2pPeer, "mt_switch_p2p", p2pScript, &p2pPort, &p2pRecord));

    Consumer c(1 << 20);
    const ZORVANETWORKPIPEREQUEST r =
        makeRequest(ZORVA_PIPE_KIND_PLAYBACK, PIPE_SOURCE_RELAY | PIPE_SOURCE_P2P);
    const ZorvaNetServiceLinker l = c.linker();
    ASSERT_GE(h.context.RegisterSession(&l, &r), 0);
    h.context.Step();
    c.start(r);
    h.context.Step();
    ZorvaNetService* relay = h.context.InstanceAt(0);
    ASSERT_NE(relay, nullptr);
    h.pipes.post(relay->GetPipeId(), 0, PIPE_SOURCE_RELAY, 7, "127.0.0.1",
                 static_cast<uint32_t>(relayPort), 2);
    std::string stream;
    ASSERT_TRUE(h.stepUntil(&c, &stream, [&] { return stream.size() >= 10u * (kPayload + 4); }))
        << stream.size() << " relay peer " << relayPeer.output();
    std::vector<KXWMsgRecord> events = c.drain();
    h.pipes.post(relay->GetPipeId(), 0, PIPE_SOURCE_P2P, 8, "127.0.0.1",
                 static_cast<uint32_t>(p2pPort));
    const std::string last = tagOf('P', p2pFrames - 1);
    ASSERT_TRUE(h.stepUntil(&c, &stream, [&] { return stream.find(last) != std::string::npos; }))
        << stream.size() << " p2p peer " << p2pPeer.output();
    for (int i = 0; i < 50; ++i) {
        h.context.Step();
        stream += drainRing(&c.ring);
    }
    EXPECT_TRUE(log.contains("relay switch get session succeed in p2p"));
    EXPECT_EQ(h.context.InstanceAt(0), nullptr);
    ASSERT_EQ(h.pipes.closed.size(), 1u);
    EXPECT_EQ(h.pipes.closed[0], 7);
    ZorvaNetService* p2p = h.context.InstanceAt(1);
    ASSERT_NE(p2p, nullptr);
    EXPECT_EQ(p2p->GetSession(0).iSessionID, 77);
    EXPECT_EQ(p2p->GetSession(0).iRelaySwitchState, 0);

    const std::vector<KXWMsgRecord> later = c.drain();
    events.insert(events.end(), later.begin(), later.end());
    const auto sources = only(events, NETSERVICE_EVT_SOURCE);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].msg.iParam1, PIPE_SOURCE_RELAY);
    EXPECT_EQ(sources[1].msg.iParam0, 1);
    EXPECT_EQ(sources[1].msg.iParam1, PIPE_SOURCE_P2P);
    EXPECT_TRUE(only(events, NETSERVICE_EVT_ERROR).empty());

    const std::vector<std::string> units = unitsOf(stream);
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units[0], "@");
    size_t at = 1;
    int relayCount = 0;
    while (at < units.size() && units[at] != "@") {
        EXPECT_EQ(units[at], "2:" + tagOf('R', relayCount));
        ++relayCount;
        ++at;
    }
    EXPECT_GE(relayCount, 10);
    EXPECT_LT(relayCount, relayFrames);
    ASSERT_LT(at, units.size());
    EXPECT_EQ(units[at], "@");  // the twin's start reply
    ++at;
    int p2pCount = 0;
    for (; at < units.size() && units[at] != "7:empty"; ++at) {
        EXPECT_EQ(units[at], "6:" + tagOf('P', p2pCount));
        ++p2pCount;
    }
    EXPECT_EQ(p2pCount, p2pFrames);
    // Then the first empty frame (each later one waits for more than 8 bytes behind it).
    EXPECT_EQ(
        std::vector<std::string>(units.begin() + static_cast<std::ptrdiff_t>(at), units.end()),
        std::vector<std::string>(1, "7:empty"));

    // The relay link sent its request without a handshake; the p2p link shook hands on the
    // p2p address and asked for the playback with the window.
    const std::string relayWire = readFile(relayRecord);
    EXPECT_EQ(relayWire.find("X-Handshake"), std::string::npos);
    const std::string requestLine = "MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\n";
    EXPECT_EQ(relayWire.compare(0, requestLine.size(), requestLine), 0) << relayWire.substr(0, 80);
    const std::string p2pWire = readFile(p2pRecord);
    EXPECT_EQ(p2pWire.compare(0, requestLine.size(), requestLine), 0);
    EXPECT_NE(p2pWire.find("X-Handshake: unused debug\r\n"), std::string::npos);
    EXPECT_NE(p2pWire.find("X-Data-Window-Size: 50\r\n"), std::string::npos);
    EXPECT_TRUE(log.contains("send rtp multitrans request [stun]"));
}

}  // namespace
}  // namespace streamtest
