#pragma once

// The owner side of our RTSP server for its tests (the two queues, the rings and a feeder of
// Annex-B video and A-law audio), a plain RTSP client over a TCP socket, and a clock the tests
// move by hand.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/rtsp/kxrtspserver.h"
#include "net/rtsp/kxsdp.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffer.h"
#include "util/queue/kxwmsgqueue.h"

namespace rtspservertest {

using Bytes = std::vector<uint8_t>;

// A clock the test moves; starts at 1000 ms so that 0 never means "not started".
inline std::atomic<uint64_t>& fakeNow() {
    static std::atomic<uint64_t> now{1000};
    return now;
}
inline uint64_t fakeClock() {
    return fakeNow().load();
}

// The NAL units of an Annex-B stream, each with a 4-byte start code in front.
inline std::vector<Bytes> splitNalUnits(const Bytes& stream) {
    std::vector<size_t> starts;  // first byte after each start code
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        // A four-byte start code leaves its leading zero behind the unit before it.
        while (end > starts[k] && k + 1 < starts.size() && stream[end - 1] == 0) {
            --end;
        }
        Bytes unit{0, 0, 0, 1};
        unit.insert(unit.end(), stream.begin() + static_cast<long>(starts[k]),
                    stream.begin() + static_cast<long>(end));
        units.push_back(std::move(unit));
    }
    return units;
}

// A media description of H.264 (its parameter sets from the stream) and PCMA at 8000 Hz.
inline RTSPMEDIAINFO describeH264Pcma(const std::vector<Bytes>& units) {
    RTSPMEDIAINFO info;
    std::snprintf(info.videoEncoding, sizeof(info.videoEncoding), "H264");
    std::snprintf(info.audioEncoding, sizeof(info.audioEncoding), "PCMA");
    info.audioClockRate = 8000;
    info.audioChannels = 1;
    for (int wanted : {7, 8}) {
        for (const Bytes& u : units) {
            if (u.size() > 4 && (u[4] & 0x1F) == wanted) {
                info.AddParamSet(u.data() + 4, static_cast<int32_t>(u.size() - 4));
                break;
            }
        }
    }
    return info;
}

// Plays the server's owner: answers media queries with a description and a stream kind,
// attaches its rings, closes sessions that ended. With a feed it writes the video units and
// audio chunks into the rings at their pace from the first attach on.
class TestOwner {
public:
    struct Feed {
        std::vector<Bytes> videoUnits;  // NAL units, start code included
        int fps = 25;
        Bytes audio;           // A-law at 8000 Hz
        int audioChunk = 160;  // 20 ms
    };

    explicit TestOwner(KXRTSPSERVER* server) : server_(server) {
        MBUFFERInit(nullptr, 8 << 20, &video_);
        MBUFFERInit(nullptr, 1 << 20, &audio_);
    }
    ~TestOwner() {
        stop();
        MBUFFERReset(1, &video_);
        MBUFFERReset(1, &audio_);
    }

    void setInfo(const RTSPMEDIAINFO& info) { info_ = info; }
    // The stream kind of the answers; answerQueries false: the owner never answers.
    void setStreamKind(int kind) { kind_ = kind; }
    void setAnswerQueries(bool on) { answer_ = on; }
    void setAutoClose(bool on) { autoClose_ = on; }
    void setFeed(Feed feed) { feed_ = std::move(feed); }
    MBUFFER* videoRing() { return &video_; }
    MBUFFER* audioRing() { return &audio_; }

    void start() {
        running_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (feeder_.joinable()) {
            feeder_.join();
        }
    }

    // The results of the id-3 messages seen so far.
    std::vector<int> endedResults() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    int attachCount() const { return attaches_.load(); }
    bool feedDone() const { return feedDone_.load(); }

private:
    void loop() {
        // The pause between looks at an empty queue doubles up to 20 ms: the server benchmark
        // counts this thread's CPU with the server's, and a session's queries come in bursts.
        int pause = 1;
        while (running_) {
            KXWMsgRecord rec{};
            if (KXWMsgQueueTake(&rec.msg, server_->GetRequestQueue()) != 0) {
                KXWSleep(pause);
                pause = std::min(2 * pause, 20);
                continue;
            }
            pause = 1;
            const KXWMsg& m = rec.msg;
            if (m.iID == kRtspServerMsgQueryMediaInfo && answer_) {
                server_->SetSessionMediaInfo(m.iParam0, &info_);
                KXWMsgQueuePost(kRtspServerMsgQueryMediaInfo, 0, m.iParam0, kind_, 0,
                                server_->GetReplyQueue());
            } else if (m.iID == kRtspServerMsgAttachRings && answer_) {
                if (server_->SetSessionFrameSources(m.iParam0, m.iParam1, &audio_, &video_) == 0) {
                    KXWMsgQueuePut(&m, server_->GetReplyQueue());
                    if (attaches_.fetch_add(1) == 0 && !feed_.videoUnits.empty()) {
                        feeder_ = std::thread([this] { feed(); });
                    }
                }
            } else if (m.iID == kRtspServerMsgSessionEnded) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ended_.push_back(m.iParam1);
                }
                if (autoClose_) {
                    server_->CloseSession(m.iParam0);
                }
            }
        }
    }

    // Writes each video unit and audio chunk when its time has come (90 kHz time base).
    void feed() {
        MBUFFERFrameInfo header{};
        MBUFFERFrameSetType(1, &header);
        header.timestamp = -1;
        const int32_t words[4] = {8000, 1, 16, 210};
        MBUFFERWriteWithInfo(reinterpret_cast<const uint8_t*>(words), sizeof(words), &header,
                             &audio_);
        const uint64_t start = KXWGetTickCount();
        size_t v = 0;
        size_t a = 0;
        int64_t frame = 0;
        while (running_ && (v < feed_.videoUnits.size() || a < feed_.audio.size())) {
            const int64_t elapsedMs = static_cast<int64_t>(KXWGetTickCount() - start);
            bool wrote = false;
            if (v < feed_.videoUnits.size() && frame * 1000 / feed_.fps <= elapsedMs) {
                // Parameter sets and SEI go with the picture after them.
                const Bytes& unit = feed_.videoUnits[v];
                const int type = unit[4] & 0x1F;
                MBUFFERFrameInfo info{};
                info.timestamp = frame * 90000 / feed_.fps;
                info.timestamp2 = -1;
                if (MBUFFERWriteWithInfo(unit.data(), static_cast<int32_t>(unit.size()), &info,
                                         &video_) == 0) {
                    ++v;
                    if (type == 1 || type == 5) {
                        ++frame;
                    }
                    wrote = true;
                }
            }
            const int64_t chunkMs = feed_.audioChunk / 8;
            const int64_t chunkIndex = static_cast<int64_t>(a) / feed_.audioChunk;
            if (a < feed_.audio.size() && chunkIndex * chunkMs <= elapsedMs) {
                const int32_t n = static_cast<int32_t>(
                    std::min<size_t>(feed_.audioChunk, feed_.audio.size() - a));
                MBUFFERFrameInfo info{};
                info.timestamp = chunkIndex * chunkMs * 90;
                info.timestamp2 = -1;
                if (MBUFFERWriteWithInfo(feed_.audio.data() + a, n, &info, &audio_) == 0) {
                    a += static_cast<size_t>(n);
                    wrote = true;
                }
            }
            if (!wrote) {
                // Until the next unit or chunk is due (a full ring is tried again soon).
                int64_t due = 20;
                if (v < feed_.videoUnits.size()) {
                    due = std::min<int64_t>(due, frame * 1000 / feed_.fps - elapsedMs);
                }
                if (a < feed_.audio.size()) {
                    due = std::min<int64_t>(due, chunkIndex * chunkMs - elapsedMs);
                }
                KXWSleep(static_cast<int>(std::max<int64_t>(due, 1)));
            }
        }
        feedDone_ = true;
    }

    KXRTSPSERVER* server_;
    MBUFFER video_{};
    MBUFFER audio_{};
    RTSPMEDIAINFO info_;
    std::atomic<int> kind_{0};
    std::atomic<bool> answer_{true};
    std::atomic<bool> autoClose_{true};
    std::atomic<bool> running_{false};
    std::atomic<int> attaches_{0};
    std::atomic<bool> feedDone_{false};
    Feed feed_;
    std::thread thread_;
    std::thread feeder_;
    std::mutex mutex_;
    std::vector<int> ended_;
};

// A plain RTSP client on one TCP connection.
class Client {
public:
    Client() = default;
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connect(const std::string& host, int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }
    int fd() const { return fd_; }
    bool send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }
    // One reply (head and Content-Length body), skipping interleaved frames; empty when none
    // came within the time or the connection closed.
    std::string reply(int timeoutMs = 20000) {
        const uint64_t deadline = KXWGetTickCount() + static_cast<uint64_t>(timeoutMs);
        for (;;) {
            while (!buffer_.empty() && buffer_[0] == '$') {
                if (buffer_.size() < 4) {
                    break;
                }
                const size_t len =
                    (static_cast<uint8_t>(buffer_[2]) << 8) | static_cast<uint8_t>(buffer_[3]);
                if (buffer_.size() < 4 + len) {
                    break;
                }
                buffer_.erase(0, 4 + len);
            }
            const size_t end = buffer_.find("\r\n\r\n");
            if (!buffer_.empty() && buffer_[0] != '$' && end != std::string::npos) {
                size_t body = 0;
                const size_t cl = buffer_.find("Content-Length: ");
                if (cl != std::string::npos && cl < end) {
                    body = std::stoul(buffer_.substr(cl + 16));
                }
                if (buffer_.size() >= end + 4 + body) {
                    std::string out = buffer_.substr(0, end + 4 + body);
                    buffer_.erase(0, end + 4 + body);
                    return out;
                }
            }
            const int64_t left =
                static_cast<int64_t>(deadline) - static_cast<int64_t>(KXWGetTickCount());
            if (left <= 0 || !readSome(static_cast<int>(left))) {
                return {};
            }
        }
    }
    // True when the server closed the connection within the time.
    bool closedByPeer(int timeoutMs = 20000) {
        const uint64_t deadline = KXWGetTickCount() + static_cast<uint64_t>(timeoutMs);
        while (KXWGetTickCount() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char b[4096];
                const ssize_t n = recv(fd_, b, sizeof(b), 0);
                if (n <= 0) {
                    return true;
                }
            }
        }
        return false;
    }
    std::string& buffer() { return buffer_; }
    bool readSome(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        char b[65536];
        const ssize_t n = recv(fd_, b, sizeof(b), 0);
        if (n <= 0) {
            return false;
        }
        buffer_.append(b, static_cast<size_t>(n));
        return true;
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

// The reply with its Date value replaced by "<date>".
inline std::string maskDate(std::string reply) {
    const size_t at = reply.find("Date: ");
    if (at != std::string::npos) {
        const size_t eol = reply.find("\r\n", at);
        reply.replace(at + 6, eol - at - 6, "<date>");
    }
    return reply;
}

// The session id of a SETUP reply ("Session: id;timeout=55").
inline std::string sessionOf(const std::string& reply) {
    const size_t at = reply.find("Session: ");
    if (at == std::string::npos) {
        return {};
    }
    const size_t end = reply.find_first_of(";\r", at + 9);
    return reply.substr(at + 9, end - at - 9);
}

}  // namespace rtspservertest
