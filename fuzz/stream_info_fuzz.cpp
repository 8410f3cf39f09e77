// Stream information and program lists as the engine reads them from its workers' reports,
// which carry what sources and demultiplexers found in their input; and output URLs. The first
// byte picks the declared length's cut, the next eight give `param` and `type`, the rest is the
// payload (the same bytes are also read as a URL).

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "player/engine/kxplayeroutputsetup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zorvafuzz::quietLogs();
    if (size < 9) {
        return 0;
    }
    KXPlayerMsg msg;
    const int32_t param = static_cast<int32_t>(static_cast<uint32_t>(data[1]) << 24 |
                                               static_cast<uint32_t>(data[2]) << 16 |
                                               static_cast<uint32_t>(data[3]) << 8 | data[4]);
    const int32_t type = static_cast<int32_t>(static_cast<uint32_t>(data[5]) << 24 |
                                              static_cast<uint32_t>(data[6]) << 16 |
                                              static_cast<uint32_t>(data[7]) << 8 | data[8]);
    KXPlayerMsgInit(&msg, 14, 0, param, type, 0);
    size_t body = size - 9;
    if (body > static_cast<size_t>(kKXPlayerMsgPayloadMax)) {
        body = kKXPlayerMsgPayloadMax;
    }
    std::memcpy(msg.payload, data + 9, body);
    // A declared length shorter than the bytes present, or one beyond the payload.
    msg.length = (data[0] & 0x80) ? static_cast<int32_t>(body) + data[0] : data[0] % (body + 1);
    KXPlayerStreamInfo info;
    KXPlayerEngineOutputSetup::ReadStreamInfo(msg, &info);
    msg.id = 15;
    const std::vector<int32_t> ids = KXPlayerEngineOutputSetup::ReadProgramList(msg);
    if (ids.size() > static_cast<size_t>(kKXPlayerMsgPayloadMax / 4)) {
        __builtin_trap();
    }
    const std::string url(reinterpret_cast<const char*>(data + 9), size - 9);
    int32_t scheme = 0;
    int32_t format = 0;
    KXPlayerEngineOutputSetup::ParseURLFormat(url.c_str(), &scheme, &format);
    return 0;
}
