// The session description of a DESCRIBE reply, read from a byte buffer over exactly its bytes
// as the RTSP client reads the reply body.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "net/rtsp/kxsdp.h"

namespace {

template <size_t N>
void mustBeTerminated(const char (&text)[N]) {
    if (std::memchr(text, 0, N) == nullptr) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) {
        return 0;
    }
    auto copy = zorvafuzz::exactCopy(data, size);
    const int32_t length = static_cast<int32_t>(size);
    KXWByteBuffer buffer{};
    KXWByteBufferInit(copy.get(), 0, length, length, &buffer);
    SDPINFO info;
    SdpParse(&buffer, &info);
    mustBeTerminated(info.controlPrefix);
    mustBeTerminated(info.videoEncoding);
    mustBeTerminated(info.audioEncoding);
    mustBeTerminated(info.aacMode);
    return 0;
}
