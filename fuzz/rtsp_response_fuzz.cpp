// RTSP replies as the client receives them: bytes arrive in pieces of fuzzed sizes and each
// reply is parsed at the buffer's position (status, CSeq, Session, Transport, RTP-Info,
// WWW-Authenticate, Content-Base, a description or JSON body), interleaved frames in front of a
// reply skipped; then the next requests are built from what was read (Digest answer, SETUP with
// the server's ports, PLAY with the session).
//
// The client's own receive buffer is 64 KiB, so a read past the bytes received would stay inside
// it unseen. Here the receive buffer wraps a heap block of exactly the bytes received so far
// instead (what was left unread plus the new piece), so AddressSanitizer stops the parser at the
// first byte it reads past them.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "net/rtsp/kxrtspclient.h"
#include "util/container/kxwbytebuffer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t kind = in.ConsumeIntegralInRange<int32_t>(0, 2);
    const size_t piece = in.ConsumeIntegralInRange<size_t>(1, 4096);
    // Declared before the client, so that it outlives the client that points into it.
    std::unique_ptr<uint8_t[]> received;
    KX_RTSPCLIENT client("rtsp://192.0.2.1:554/live/main");
    client.SetUserInfo("admin", "secret");
    client.SetMediaMask(3);
    KXWByteBuffer* buffer = client.GetReceiveBuffer();
    for (int round = 0; round < 64 && in.remaining_bytes() > 0; ++round) {
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(piece);
        // What the client's buffer would hold: the unread bytes, then the new piece (the
        // client refuses a piece that would not fit its buffer).
        const int32_t kept = KXWByteBufferRemaining(buffer);
        const int32_t total = kept + static_cast<int32_t>(bytes.size());
        if (total > kRtspReceiveSize) {
            break;
        }
        std::unique_ptr<uint8_t[]> block(new uint8_t[total > 0 ? total : 1]);
        if (kept > 0) {
            std::memcpy(block.get(), KXWByteBufferCurrent(buffer), static_cast<size_t>(kept));
        }
        if (!bytes.empty()) {
            std::memcpy(block.get() + kept, bytes.data(), bytes.size());
        }
        KXWByteBufferInit(block.get(), 0, total, total, buffer);
        received = std::move(block);
        for (int reply = 0; reply < 8; ++reply) {
            const int rc = client.ParseResponse(kind);
            if (rc == kRtspResultIncomplete) {
                break;
            }
            if (rc == -1 && client.SkipToResponse() == 0) {
                break;
            }
        }
    }
    client.BuildDescribe();
    client.BuildSetup(1);
    client.BuildSetup(2);
    client.BuildPlay(12.5, 2.0f);
    client.BuildGetParameter();
    client.BuildTeardown();
    if (client.GetSessionId().size() >= 64) {
        __builtin_trap();
    }
    return 0;
}
