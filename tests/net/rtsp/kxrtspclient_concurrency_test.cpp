// The RTSP client and the executor's thread share the UDP receive session: media arrive on the
// executor's thread while the client's thread steps, seeks, asks for the time, reads the ring
// and finally tears down and destroys the session.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/rtp/kxrtpexecutor.h"
#include "net/rtsp/kxrtspclient.h"
#include "net/rtp/rtp_test_packets.h"
#include "net/rtp/rtp_test_session.h"
#include "rtsp_test_connection.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffer.h"

namespace {

// The client port pair of a SETUP's Transport ("client_port=a-b").
int clientPort(const std::string& request) {
    const size_t at = request.find("client_port=");
    return at == std::string::npos ? -1 : std::atoi(request.c_str() + at + 12);
}

// Plays over UDP while a sender thread streams H.264 frames into the session, then stops:
// frames reach the ring, the TEARDOWN ends with -9, and the session is gone from the executor
// before the client is destroyed.
TEST(RtspClientConcurrency, UdpPlayAndTeardownBesideTheExecutor) {
    for (bool ownExecutor : {true, false}) {
        SCOPED_TRACE(ownExecutor ? "owner's executor" : "receiver's own executor");
        RTPEXECUTOR executor(1);
        MBUFFER ring{};
        MBUFFERInit(nullptr, 1 << 20, &ring);
        rtptest::UdpServerTrack server;
        {
            rtsptest::Harness h(0, "rtsp://127.0.0.1/live", {}, ownExecutor ? &executor : nullptr);
            h.client.SetMediaMask(2);
            h.client.Start();
            const std::string sdp =
                "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                "a=control:trackID=1\r\n";
            EXPECT_EQ(h.exchange(rtsptest::describeReply(sdp)).back(), kRtspResultDescribed);
            h.client.SetFrameSinks(&ring, nullptr);
            h.exchange(
                "RTSP/1.0 200 OK\r\nSession: 7\r\nTransport: RTP/AVP;unicast;"
                "server_port=" +
                std::to_string(server.rtpPort()) + "-" + std::to_string(server.rtcpPort()) +
                "\r\n\r\n");
            ASSERT_EQ(h.sent.size(), 2u);
            const int port = clientPort(h.sent[1]);
            ASSERT_GT(port, 0);
            server.target(port, port + 1);
            ASSERT_EQ(h.exchange(rtsptest::kOk).back(), kRtspResultPlaying);

            std::atomic<bool> sending{true};
            std::thread sender([&] {
                uint16_t sequence = 1;
                for (uint32_t frame = 0; frame < 200 && sending; ++frame) {
                    const uint8_t type = frame % 25 == 0 ? 0x65 : 0x41;
                    std::vector<uint8_t> nal = {type, 0x88, 0x84, 0x21, 0xA0};
                    nal.resize(200, 0x5A);
                    server.send(
                        rtptest::rtpPacket(sequence++, 1000 + frame * 3600, nal, 0x1234, true));
                    KXWSleep(1);
                }
            });
            int64_t frames = 0;
            const uint64_t deadline = KXWGetTickCount() + 60000;
            while (frames < 150 && KXWGetTickCount() < deadline) {
                const int result = h.client.ExecuteStateMachine();
                ASSERT_GE(result, 0);
                h.client.GetCurrentUtc();
                h.client.GetReceivedBytes();
                while (MBUFFERCount(&ring) > 1) {
                    frames += MBUFFERFrontSize(&ring) > 0 ? 1 : 0;
                    MBUFFERPop(&ring);
                }
                KXWSleep(1);
            }
            sending = false;
            sender.join();
            h.client.FlushFrames();
            EXPECT_GE(frames, 150);
            EXPECT_EQ(ring.mark, 100);
            EXPECT_GT(h.client.GetReceivedBytes(), 150 * 200);

            h.client.Stop();
            EXPECT_EQ(h.exchange(rtsptest::kOk).back(), kRtspResultStopped);
            EXPECT_EQ(h.sent.back().rfind("TEARDOWN", 0), 0u);
            if (ownExecutor) {
                // The session left the owner's executor with the TEARDOWN: all slots are free.
                RTPRECVSESSION probe;
                for (int i = 0; i < kRtpExecutorSlots; ++i) {
                    EXPECT_EQ(executor.AddSession(&probe), 0) << i;
                }
                for (int i = 0; i < kRtpExecutorSlots; ++i) {
                    executor.RemoveSession(&probe);
                }
            }
        }
        if (executor.IsRunning()) {
            executor.Stop();
            executor.Join();
        }
        MBUFFERReset(1, &ring);
    }
}

}  // namespace
