#pragma once

// An RTSP client whose connection and clock are scripted by the test: replies are queued
// chunk by chunk, requests are kept as built, and sends may be made to go in parts or fail.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/rtsp/kxrtspclient.h"

namespace rtsptest {

const std::string kSdp =
    "v=0\r\nm=audio 0 RTP/AVP 8\r\na=control:trackID=1\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=2\r\n";

std::string describeReply(const std::string& sdp = kSdp) {
    return "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Base: rtsp://cam/live/\r\n"
           "Content-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

const std::string kOk = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: 42\r\n\r\n";

// A client whose connection, clock and receive session are scripted by the test.
struct Harness {
    KX_RTSPCLIENT client;
    std::deque<std::string> incoming;  // one chunk per receive
    std::vector<std::string> sent;     // whole requests as built
    std::deque<int> sendResults;       // -3: half of the rest goes; other codes as they are
    bool peerClosed = false;           // once the chunks are read, receives answer -2107
    int receivesAfterClose = 0;        // receives asked after the close
    uint64_t now = 1000;

    // `factory` replaces the receive session when given; `executor` goes to the default one.
    explicit Harness(int32_t overTcp, const char* url = "rtsp://cam/live",
                     KXRtspReceiverFactory factory = {}, RTPEXECUTOR* executor = nullptr)
        : client(url, executor) {
        client.SetConnectFunction([] { return 0; });
        client.SetClockFunction([this] { return now; });
        client.SetReceiveFunction([this](KXWByteBuffer* buffer) {
            if (incoming.empty()) {
                if (peerClosed) {
                    ++receivesAfterClose;
                    return -2107;
                }
                return -3;
            }
            const std::string chunk = incoming.front();
            incoming.pop_front();
            std::memcpy(buffer->data + buffer->pos, chunk.data(), chunk.size());
            buffer->pos += static_cast<int32_t>(chunk.size());
            return static_cast<int>(chunk.size());
        });
        client.SetSendFunction([this](KXWByteBuffer* buffer) {
            if (buffer->pos == 0) {
                sent.emplace_back(reinterpret_cast<const char*>(buffer->data),
                                  static_cast<size_t>(buffer->end));
            }
            const int code = sendResults.empty() ? 0 : sendResults.front();
            if (!sendResults.empty()) {
                sendResults.pop_front();
            }
            if (code == -3) {
                buffer->pos += (buffer->end - buffer->pos) / 2;
                return -3;
            }
            if (code == 0) {
                buffer->pos = buffer->end;
            }
            return code;
        });
        if (factory) {
            client.SetReceiverFactory(std::move(factory));
        }
        client.SetMediaMask(3);
        client.SetTransportTcp(overTcp);
    }

    // Steps until a request goes out, then queues its reply: the results of those steps.
    std::vector<int> exchange(const std::string& reply, int maxSteps = 20) {
        std::vector<int> results;
        const size_t before = sent.size();
        for (int i = 0; i < maxSteps && sent.size() == before; ++i) {
            results.push_back(client.ExecuteStateMachine());
        }
        incoming.push_back(reply);
        results.push_back(client.ExecuteStateMachine());
        return results;
    }
    void play() {
        client.Start();
        exchange(describeReply());
        exchange(kOk);
        exchange(kOk);
        exchange(
            "RTSP/1.0 200 OK\r\nRTP-Info: url=rtsp://cam/live/trackID=2;seq=1;rtptime=777,"
            "url=rtsp://cam/live/trackID=1;seq=2;rtptime=555\r\n\r\n");
        ASSERT_EQ(client.GetState(), KX_RTSP_STATE_PLAYING);
    }
    static std::string method(const std::string& request) {
        return request.substr(0, request.find(' '));
    }
};

}  // namespace rtsptest
