// The data source against outside programs: its session request beside python's struct build
// of the request table (tests/peers/pipe_request_reference.py), and a download end to end
// through the service context and a real multitrans link to the scripted device peer
// (tests/peers/stream_device_peer.py).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "streamservice/netservicecontext.h"
#include "streamservice/zorvamediaplayer.h"
#include "streamservice/zorvanetservicedatasource.h"
#include "source_fixture.h"
#include "support/log_capture.h"
#include "stub_player.h"

namespace streamtest {
namespace {

std::string hexOf(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string pythonRequest(const std::string& fields) {
    const testenv::ProcessResult r = testenv::runProcess(
        {peers::python(), peers::scriptDir() + "/pipe_request_reference.py", fields}, {}, 10000);
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string be64(uint64_t v) {
    return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v));
}

// The player side of a playback: only what builds message 24.
class OpenPlayer : public StubPlayer {
public:
    void set(int clientId, int channel, const char* name, const char* speed) {
        SetOpenArgument(clientId);
        SetChannel(channel);
        std::snprintf(m_playbackName, sizeof(m_playbackName), "%s", name);
        std::snprintf(m_speedText, sizeof(m_speedText), "%s", speed);
    }
};

// The open-download payload of the service player: client id, channel count and channels,
// start, end, media type, interval, the file-id flag and text, event type count and types.
std::string openDownload(const std::string& fileId, const std::vector<uint32_t>& types) {
    std::string p = be32(3) + be32(1) + be32(2) + be64(1700000000) + be64(1700000600) + be32(0) +
                    be32(0xFFFFFFFFu) + be32(1) + fileId + '\0' +
                    be32(static_cast<uint32_t>(types.size()));
    for (uint32_t t : types) {
        p += be32(t);
    }
    return p;
}

KXPlayerMsg message(uint32_t id, const std::string& payload, int64_t value = 0, int32_t param = 0) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, id, 0, param, 0, value);
    std::memcpy(msg.payload, payload.data(), payload.size());
    msg.length = static_cast<int32_t>(payload.size());
    return msg;
}

// The request of a download filled from 0x11e0047, and of a playback filled from 0x11e0044,
// 0x11e0045 and the player's own message 24, equal python's struct build of the table byte for
// byte (all 392 bytes: the fields at 0, 8, 16, 19-22, 24, 40, 48, 56, 120, 220, 348, 352, 353,
// 384, every other byte 0).
TEST(ZorvaNetServiceDataSourcePeer, RequestMatchesPythonStructBuild) {
    ZorvaNetServiceDataSource download(nullptr, "1001", "77", ZORVA_PIPE_KIND_DOWNLOAD,
                                       PIPE_SOURCE_P2P | PIPE_SOURCE_RELAY);
    const std::string payload = openDownload("", {1, 0x20});
    ASSERT_EQ(payload.size(), 41u + 4u * (2 + 1));
    KXPlayerMsg msg = message(ZORVA_SOURCE_MSG_OPEN_DOWNLOAD, payload);
    ASSERT_EQ(download.HandleMessage(&msg), 0);
    const std::string expected = pythonRequest(
        R"({"device":1001,"parent":77,"type":4,"try":3,"client":3,"start":1700000000,)"
        R"("end":1700000600,"channels":[2],"types":[1,32],"interval":-1})");
    ASSERT_EQ(expected.size(), 784u);
    EXPECT_EQ(hexOf(&download.GetRequest(), 392), expected);

    // With a file id text.
    msg = message(ZORVA_SOURCE_MSG_OPEN_DOWNLOAD, openDownload("rec_0042", {7}));
    ASSERT_EQ(download.HandleMessage(&msg), 0);
    EXPECT_EQ(hexOf(&download.GetRequest(), 392),
              pythonRequest(R"({"device":1001,"parent":77,"type":4,"try":3,"client":3,)"
                            R"("start":1700000000,"end":1700000600,"file":"rec_0042",)"
                            R"("channels":[2],"types":[7],"interval":-1})"));
    // A count beyond the request's lists is refused and changes nothing.
    const ZORVANETWORKPIPEREQUEST before = download.GetRequest();
    std::vector<uint32_t> many(33, 1);
    msg = message(ZORVA_SOURCE_MSG_OPEN_DOWNLOAD, openDownload("", many));
    EXPECT_EQ(download.HandleMessage(&msg), -1);
    EXPECT_EQ(std::memcmp(&before, &download.GetRequest(), 392), 0);

    ZorvaNetServiceDataSource playback(nullptr, "1001", "0", ZORVA_PIPE_KIND_PLAYBACK,
                                       PIPE_SOURCE_LOCAL);
    msg = message(ZORVA_SOURCE_MSG_OPEN_PREVIEW, be32(2) + be32(4));
    playback.HandleMessage(&msg);
    msg = message(ZORVA_SOURCE_MSG_OPEN_PLAYBACK, "", 1700001000);
    playback.HandleMessage(&msg);
    OpenPlayer player;
    const int types[] = {5, 6, 7};
    player.ResetEventTypes(types, 3, -1);
    player.set(9, 4, "1700001234", "2/1");
    ASSERT_EQ(player.PostPlaybackOpen(), 0);
    KXPlayerMsg open;
    ASSERT_EQ(player.GetEngine()->GetCommandQueue()->FindById(24, &open, 1), 0);
    ASSERT_EQ(playback.Configure(&open), 0);
    EXPECT_EQ(hexOf(&playback.GetRequest(), 392),
              pythonRequest(R"({"device":1001,"type":2,"try":4,"quality":2,"client":9,)"
                            R"("scale":"2/1","start":1700001000,"channels":[4],"types":[5,6,7],)"
                            R"("playback":1700001234})"));
}

// A download whose pipe the double reports as p2p, registered through the service context,
// receives the device's media byte for byte in its track input; closing it reaches the device
// as a "stop" request and, after the reply, the end tag (TEARDOWN).
TEST(ZorvaNetServiceDataSourcePeer, DownloadEndToEnd) {
    testenv::LogCapture log;
    ZorvaAppIdentity identity{};
    std::snprintf(identity.szModel, sizeof(identity.szModel), "%s", "ZX-100");
    std::snprintf(identity.szTerminalID, sizeof(identity.szTerminalID), "%s", "T-0042");
    TestDelegate delegate;
    PipeDouble pipes;
    delegate.pIdentity = &identity;
    delegate.pPipeManager = &pipes;
    delegate.makeVersion2();
    std::snprintf(delegate.entry.pcUsername, sizeof(delegate.entry.pcUsername), "%s", "user");
    std::snprintf(delegate.entry.pcPassword, sizeof(delegate.entry.pcPassword), "%s", "pass");
    NetServiceContext context;
    ASSERT_EQ(context.LoadServiceConfig(&delegate), 0);

    // Twenty frames of the download's interleaved id 2, then one more that only closes the last.
    std::string frames;
    for (int f = 0; f < 20; ++f) {
        std::string body(1000 + f, '\0');
        for (size_t i = 0; i < body.size(); ++i) {
            body[i] = static_cast<char>((f * 31 + i * 13) & 0xFF);
        }
        frames += std::string("$\x02", 2) + static_cast<char>(body.size() >> 8) +
                  static_cast<char>(body.size() & 0xFF) + body;
    }
    const std::string framesPath = homeDir() + "/e2e_frames.bin";
    writeFile(framesPath, frames + std::string("$\x02\x00\x01z", 5));
    const std::string script =
        std::string("[") + R"({"expect":"X-Client-UUID: T-0042\r\n\r\n"},)" +
        R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"},{"expect":"}}"},)" +
        R"({"rtsp_json":{"error_code":0,"session_id":41,"interleaved":[{"channel":2,"interleaved_id":"2-3"}]}},)" +
        R"({"send_file":")" + framesPath + R"("},)" +
        R"({"expect":"\"stop\""},{"expect":"}}"},{"rtsp_json":{"error_code":0},"session":41},)" +
        R"({"expect":"TEARDOWN"},{"expect":"\r\n\r\n"},)" +
        R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"}])";
    const std::string scriptPath = homeDir() + "/e2e_script.json";
    const std::string recordPath = homeDir() + "/e2e_record.bin";
    writeFile(scriptPath, script);
    peers::Process peer;
    int port = 0;
    ASSERT_TRUE(peers::startPythonPeer(&peer, "stream_device_peer.py",
                                       {"--script", scriptPath, "--record", recordPath}, &port));

    auto* source = new ZorvaNetServiceDataSource(&context, "1001", "0", ZORVA_PIPE_KIND_DOWNLOAD,
                                                 PIPE_SOURCE_P2P);
    std::unique_ptr<ZorvaNetServiceDataSource> owner(source);
    TrackRing track(1 << 20);
    attach(source, 0, &track);
    KXPlayerMsg msg = message(ZORVA_SOURCE_MSG_OPEN_DOWNLOAD, openDownload("", {}));
    ASSERT_EQ(source->HandleMessage(&msg), 0);
    source->Start(-1, -1, 0, 0, nullptr, 0);

    std::string received;
    std::vector<int> results;
    bool pipeGiven = false;
    // One pass of each thread: the context's "netservice" thread and the engine's read thread.
    auto pass = [&] {
        context.Step();
        if (!pipeGiven && !pipes.requests.empty()) {
            EXPECT_EQ(pipes.requests[0].usType, ZORVA_PIPE_KIND_DOWNLOAD);
            pipes.post(pipes.nextId - 1, 0, PIPE_SOURCE_P2P, 7, "127.0.0.1",
                       static_cast<uint32_t>(port));
            pipeGiven = true;
        }
        int didWork = 0;
        const int r = source->Process(&didWork);
        if (r != 0) {
            results.push_back(r);
        }
        received += track.drain();
    };
    const std::string info("@\x00\x00\x00", 4);
    ASSERT_TRUE(testenv::eventually(
        [&] {
            pass();
            return received.size() >= info.size() + frames.size();
        },
        20000))
        << peer.output() << " received " << received.size();
    // The service's media-info unit, then the device's frames as they were sent.
    EXPECT_EQ(received.substr(0, info.size() + frames.size()), info + frames);
    // Registration (8, connection state 2), then the first bytes (8, state 3).
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[0], kKXSourceTextAndValue);
    EXPECT_EQ(source->GetEventValue(), ZORVA_SOURCE_RECEIVING);

    // The read thread closes the source; the session answers once the device has.
    source->Close();
    ASSERT_TRUE(testenv::eventually(
        [&] {
            pass();
            return source->GetState() == KX_SOURCE_IDLE && source->IsConnected() == 0;
        },
        20000))
        << peer.output();
    ASSERT_TRUE(testenv::eventually(
        [&] {
            pass();
            return readFile(recordPath).find("TEARDOWN") != std::string::npos;
        },
        20000));
    const std::string wire = readFile(recordPath);
    const size_t stop = wire.find("\"stop\"");
    ASSERT_NE(stop, std::string::npos) << wire;
    EXPECT_LT(stop, wire.find("TEARDOWN"));
    for (int i = 0; i < 200 && !context.IsIdle(); ++i) {
        context.Step();
    }
    owner.reset();
    context.Release();
}

}  // namespace
}  // namespace streamtest
