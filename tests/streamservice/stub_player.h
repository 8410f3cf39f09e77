#pragma once

// An application player whose stream operations do nothing: tests derive from it and override
// only what they look at. SessionPlayer plays from a session of a service context.

#include <cstring>
#include <string>

#include "streamservice/netservicecontext.h"
#include "streamservice/zorvamediaplayer.h"
#include "streamservice/zorvanetservicedatasource.h"
#include "source_fixture.h"

namespace streamtest {

class StubPlayer : public ZorvaMediaPlayer {
public:
    // As every subclass with steps of its own on the media thread: the thread stops before
    // this class goes.
    ~StubPlayer() override { StopAndDestroyEngine(); }
    int IsIdle() override { return 1; }
    int StartPreview(int) override { return 0; }
    int ChangeQuality(int) override { return 0; }
    int StartPlayback(const char*, const int*, int, int64_t, int64_t, const char*) override {
        return 0;
    }
    int StartDownload(const char*, const char*, const int*, int, int64_t, int64_t, const char*,
                      int) override {
        return 0;
    }
    int StopPlay() override { return 0; }
    int StartPlay() override { return 0; }
    int SetSpeed(int, int) override { return 0; }
    int Seek(int64_t) override { return 0; }
    int RestartFrom(int64_t) override { return 0; }
    int OpenStream() override { return 0; }
    KXPlayerDataOut* CreateDataOut() override { return nullptr; }
    int GetMaxChannels() override { return 32; }
    int QualityToStream(int quality) override { return quality; }
    int StreamToQuality(int stream) override { return stream; }
};

// A player whose stream comes from a session of the context, as the service player's does: a
// start hands the engine a data source registered with the context (channel 2 of the device),
// starts the media thread and the engine; no render side is made. The media thread sleeps only
// while the engine has nothing to do.
class SessionPlayer : public StubPlayer {
public:
    SessionPlayer(NetServiceContext* context, uint64_t deviceId, int accessFlags)
        : m_context(context), m_deviceIdText(std::to_string(deviceId)), m_access(accessFlags) {}
    // Its IsIdle runs on the media thread: the thread stops before this class goes.
    ~SessionPlayer() override { StopAndDestroyEngine(); }
    int IsIdle() override { return KXMediaPlayer::IsIdle(); }
    // The open-preview command: stream number, channel.
    int StartPreview(int quality) override {
        return play(ZORVA_PIPE_KIND_PREVIEW, ZORVA_SOURCE_MSG_OPEN_PREVIEW,
                    be32(static_cast<uint32_t>(quality)) + be32(2));
    }
    // The open-download command: client id, one channel, the range, media type 0, no interval,
    // an empty file id, no event types.
    int StartDownload(const char*, const char*, const int*, int, int64_t start, int64_t end,
                      const char*, int) override {
        const std::string payload = be32(3) + be32(1) + be32(2) + be64(start) + be64(end) +
                                    be32(0) + be32(0xFFFFFFFFu) + be32(1) + std::string(1, '\0') +
                                    be32(0);
        return play(ZORVA_PIPE_KIND_DOWNLOAD, ZORVA_SOURCE_MSG_OPEN_DOWNLOAD, payload);
    }
    // Owned by the engine: valid while the player lives.
    ZorvaNetServiceDataSource* source() { return m_source; }

private:
    static std::string be64(int64_t v) {
        return be32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32)) +
               be32(static_cast<uint32_t>(v));
    }
    int play(int kind, uint32_t openId, const std::string& payload) {
        auto* source =
            new ZorvaNetServiceDataSource(m_context, m_deviceIdText.c_str(), "0", kind, m_access);
        KXPlayerMsg open;
        KXPlayerMsgInit(&open, openId, 0, 0, 0, 0);
        std::memcpy(open.payload, payload.data(), payload.size());
        open.length = static_cast<int32_t>(payload.size());
        if (source->HandleMessage(&open) != 0 || SetDataSource(source, 0) != 0) {
            delete source;
            return -1;
        }
        m_source = source;
        if (KXPlayerCondThread::Start() != 0) {
            return -1;
        }
        return KXMediaPlayer::Start(-1, 0, -1, 1, 1);
    }

    NetServiceContext* m_context;
    std::string m_deviceIdText;
    int m_access;
    ZorvaNetServiceDataSource* m_source = nullptr;
};

}  // namespace streamtest
