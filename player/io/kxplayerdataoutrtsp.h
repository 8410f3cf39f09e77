#pragma once

#include <cstdint>
#include <memory>

#include "net/rtsp/kxrtspserver.h"
#include "net/rtsp/kxsdp.h"
#include "player/io/kxplayerdataout.h"

// Serves the engine's output to RTSP clients ("rtsp" URLs): owns an RTSP server listening on
// the URL's port (554 when it gives none) and relays between its sessions and the engine. A
// session asks for the media description (engine message 29 out, command 29 back), then the
// output attaches its frame queues as the session's sources and the server sends them as RTP.
// Who may connect is the server's business.
class KXPlayerDataOutRTSP : public KXPlayerDataOut {
public:
    explicit KXPlayerDataOutRTSP(const char* url);
    ~KXPlayerDataOutRTSP() override;

    // Starts the server: 0, or -1.
    int Open() override;
    // Stops the server and closes every session: 0, or -1. The state is left alone.
    int Close(int resetState) override;
    // Command 29: the media description of the session in `param`, handed to the server; the
    // session hears stream kind 0 (a stream) when the engine's `type` names media, else -1.
    int HandleMessage(KXPlayerMsg* msg) override;
    int Process(int* didWork) override;
    int IsIdle() override;
    // Wakes the write thread on server requests.
    void SetWakeEvent(KXWEvent* event) override;

    // Takes the next video frame; an H.264 SPS or PPS as its first unit goes into the output's
    // own record (flag 1 or 2). Pops the frame and sleeps 1 ms. 0, or -1 without a frame.
    int ReadParameterSets();
    // Attaches both queues to a session with flags 3: 0, or -1.
    int AttachSession(int32_t session, MBUFFER* video, MBUFFER* audio);
    // Copies a media description into the output's own record.
    int SetMediaRecord(const RTSPMEDIAINFO* info);
    // Posts type 28 with `type` 2 and a 32-byte payload to the engine.
    int PostSessionEvent(const uint8_t* payload32);

    KXRTSPSERVER* GetServer() { return m_server.get(); }
    int GetPort() const { return m_port; }
    int IsAttached() const { return m_attached; }
    const RTSPMEDIAINFO& GetMediaRecord() const { return m_media; }
    int32_t GetParamSetFlags() const { return m_paramSetFlags; }

private:
    void ServeRequest();

    std::unique_ptr<KXRTSPSERVER> m_server;
    int m_port = 554;
    int32_t m_attached = 0;
    RTSPMEDIAINFO m_media;
    int32_t m_paramSetFlags = 0;
    KXWEvent* m_wake = nullptr;
};
