#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "records/zorvaappidentity.h"
#include "streamservice/zorvanetservicelink.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "service_fixture.h"
#include "support/eventually.h"
#include "support/peer_process.h"

namespace streamtest {

inline std::string homeDir() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "/tmp";
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Four frames of interleaved id 2 with 256-byte bodies, as hex; `round` varies their bytes.
inline std::string framesHex(int round) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int f = 0; f < 4; ++f) {
        hex += "24020100";
        for (int i = 0; i < 256; ++i) {
            const int b = (round * 7 + f * 31 + i) & 0xFF;
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
    }
    return hex;
}

// The stream device's script (tests/peers/stream_device_peer.py) for one media session on the
// link: the handshake, the start request (with its "preview" command when `preview`), the
// start's reply as session `sessionId` on interleaved id 2, `rounds` rounds of frames 25 ms
// apart from `firstRound` on, then the stop's reply and the TEARDOWN's.
inline std::string mediaSessionScript(int sessionId, bool preview, int firstRound, int rounds) {
    const std::string session = std::to_string(sessionId);
    std::string script = std::string("[") + R"({"expect":"X-Client-UUID: T-0042\r\n\r\n"},)" +
                         R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"},)";
    if (preview) {
        script += R"({"expect":"\"preview\""},)";
    }
    script += R"({"expect":"}}"},{"rtsp_json":{"error_code":0,"session_id":)" + session +
              R"(,"interleaved":[{"channel":2,"interleaved_id":"2-3"}]}},)";
    for (int i = 0; i < rounds; ++i) {
        script += R"({"send_hex":")" + framesHex(firstRound + i) + R"("},{"sleep":25},)";
    }
    return script +
           R"({"expect":"\"stop\""},{"expect":"}}"},{"rtsp_json":{"error_code":0},"session":)" +
           session +
           R"(},{"expect":"TEARDOWN"},{"expect":"\r\n\r\n"},)"
           R"({"send":"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n\r\n"}])";
}

// The consumer's data ring as bytes (consumed).
inline std::string drainRing(MBUFFERSYS* ring) {
    const int n = MBUFFERSYSBufferDataSize(ring);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) {
        MBUFFERSYSBufferRead(&out[0], n, ring);
    }
    return out;
}

// An instance whose links are the real forms, a scripted device peer on loopback and the
// device's entry in the delegate.
struct LinkHarness {
    explicit LinkHarness(int instanceType) {
        std::snprintf(identity.szModel, sizeof(identity.szModel), "%s", "ZX-100");
        std::snprintf(identity.szTerminalID, sizeof(identity.szTerminalID), "%s", "T-0042");
        delegate.pIdentity = &identity;
        delegate.pPipeManager = &pipes;
        std::snprintf(delegate.entry.pcUsername, sizeof(delegate.entry.pcUsername), "%s", "user");
        std::snprintf(delegate.entry.pcPassword, sizeof(delegate.entry.pcPassword), "%s", "pass");
        service = std::make_unique<ZorvaNetService>(&delegate, playerSchema(), kDevice, 0,
                                                    instanceType, 0);
        service->SetLinkFactory(&ZorvaNetServiceLink::Create, nullptr);
    }
    // Starts the device peer with the script (a JSON array of steps).
    bool startPeer(const std::string& name, const std::string& script) {
        scriptPath = homeDir() + "/" + name + "_script.json";
        recordPath = homeDir() + "/" + name + "_record.bin";
        writeFile(scriptPath, script);
        return peers::startPythonPeer(&peer, "stream_device_peer.py",
                                      {"--script", scriptPath, "--record", recordPath}, &port);
    }
    // Registers the consumer, starts it and hands the instance a pipe to the peer.
    int open(Consumer* consumer, const ZORVANETWORKPIPEREQUEST& request, int source) {
        const ZorvaNetServiceLinker l = consumer->linker();
        const int slot = service->RegisterSession(&l, -1, nullptr);
        consumer->start(request);
        service->Step();
        pipes.post(service->GetPipeId(), 0, source, 7, "127.0.0.1", static_cast<uint32_t>(port));
        return slot;
    }
    // Steps until the condition holds or the instance ends; false on either failure.
    template <typename Condition>
    bool stepUntil(Condition condition, uint64_t limitMs = 20000) {
        return testenv::eventually(
            [&] {
                if (exitCode >= 0) {
                    const int e = service->Step();
                    exitCode = e < 0 ? e : exitCode;
                }
                return condition();
            },
            limitMs);
    }
    std::string recorded() { return readFile(recordPath); }
    ZorvaNetServiceLink* link() { return static_cast<ZorvaNetServiceLink*>(service->GetLink()); }

    ZorvaAppIdentity identity{};
    TestDelegate delegate;
    PipeDouble pipes;
    std::unique_ptr<ZorvaNetService> service;
    peers::Process peer;
    int port = 0;
    int exitCode = 0;
    std::string scriptPath;
    std::string recordPath;
};

// An instance with one session in slot 0 (session id 41, channel 1 on interleaved ids 2 and 3)
// and a link of the form that is not started: the test writes what the device sends into the
// link's receive ring.
struct LinkUnit {
    explicit LinkUnit(int multitrans, int32_t ringSize = 1 << 20) : consumer(ringSize) {
        if (multitrans != 0) {
            h.delegate.makeVersion2();
        }
        const ZorvaNetServiceLinker l = consumer.linker();
        slot = h.service->RegisterSession(&l, -1, nullptr);
        ZorvaNetServiceSession* s = h.service->SessionAt(slot);
        s->iSessionID = 41;
        s->channelList.Add(new ZORVANETSERVICEINTERLEAVEDID{1, 2, 3});
        link = std::make_unique<ZorvaNetServiceLink>(h.service.get(), multitrans);
    }
    void feed(const std::string& bytes) {
        ASSERT_EQ(MBUFFERSYSBufferWrite(bytes.data(), static_cast<int32_t>(bytes.size()),
                                        link->GetRecvRing()),
                  0);
    }
    int parseAll() {
        int passes = 0;
        while ((link->IsMultitrans() != 0 ? link->ParseMultitrans() : link->ParseHttpStream()) >=
                   0 &&
               passes < 1000) {
            ++passes;
        }
        return passes;
    }

    Harness h{ZORVA_PIPE_KIND_PLAYBACK};
    Consumer consumer;
    int slot = -1;
    std::unique_ptr<ZorvaNetServiceLink> link;
};

}  // namespace streamtest
