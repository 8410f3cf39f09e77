// Answers of the relay as the relay connection reads them, without a socket: the stream
// answer's status and the headers it takes ("X-Domain", "X-Redirect-Cookie", "X-Client-Id",
// "X-Request-Type"), the relay-control lifetime answer and the talk verdict of "audio_play".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "net/relay/p2p_mw_desc.h"
#include "net/relay/relay_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (zorvafuzz::quietLogs(), true);
    (void)quiet;
    const auto text = zorvafuzz::exactText(data, size);
    int minor = 0;
    const int status = relay_parse_status(&minor, text.get());
    for (const char* name : {"X-Domain", "X-Redirect-Cookie", "X-Client-Id", "X-Request-Type"}) {
        char* value = relay_header_value(text.get(), name);
        if (value != nullptr) {
            if (std::strlen(value) > size) {
                __builtin_trap();
            }
            std::free(value);
        }
    }
    const int lifetime = relay_ctrl_lifetime_of(text.get());
    if (lifetime < 0 || lifetime > 86400) {
        __builtin_trap();
    }
    const std::string reply = relay_talk_verdict_reply(status, text.get());
    if (!reply.empty() && reply != relay_speaker_reply(200) && reply != relay_speaker_reply(400) &&
        reply != relay_speaker_reply(429) && reply != relay_speaker_reply(500) &&
        reply != relay_speaker_reply(503)) {
        __builtin_trap();
    }
    return 0;
}
