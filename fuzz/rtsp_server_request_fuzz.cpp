// The RTSP server's request reader: the bytes land in a session's receive buffer as a read
// from the client's socket leaves them, and the session reads requests (and interleaved
// frames) from it until it needs more. The first byte picks interleaved or UDP transport.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "net/rtp/kxrtpserver.h"
#include "net/rtsp/kxrtspmessage.h"
#include "net/rtsp/kxrtspserver.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    KXRTSPSERVERSESSION session(-1);
    std::snprintf(session.m_sessionId, sizeof(session.m_sessionId), "00001234");
    session.m_interleaved = data[0] & 1;
    RTPSERVER* rtp = new RTPSERVER;
    rtp->CreateTcpTrack(&session, 2, 0, 1);
    session.m_rtpServer = rtp;
    const size_t n = std::min<size_t>(size - 1, kRtspServerBufferSize);
    std::memcpy(session.m_recvData, data + 1, n);
    session.m_recv.pos = static_cast<int32_t>(n);
    for (int step = 0; step < 64; ++step) {
        const int32_t before = session.m_recv.pos;
        const int result = session.ReadRequest();
        if (result != 0 && result != -1 && result != -11) {
            __builtin_trap();
        }
        if (session.m_recv.pos > before || session.m_recv.pos < 0 || session.m_kind < -1 ||
            session.m_kind >= kRtspMethodCount || (session.m_setupMask & ~3) != 0) {
            __builtin_trap();
        }
        if (result == -11 || session.m_recv.pos == 0 || session.m_recv.pos == before) {
            break;
        }
    }
    return 0;
}
