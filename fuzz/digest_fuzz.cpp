// The Digest challenge of a 401 reply: the challenge parser on one challenge line, and both
// answer builders on a whole reply head, as the RTSP and HTTP clients call them.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "util/net/kxwdigestauth.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // The parser cuts the text in place: a copy of its own.
        auto line = zorvafuzz::exactText(data, size);
        DigestChallenge challenge;
        DigestParseChallenge(line.get(), &challenge);
    }
    auto head = zorvafuzz::exactText(data, size);
    char answer[1024];
    HttpDigestFromChallenge("DESCRIBE", answer, sizeof(answer), head.get(), "admin", "secret",
                            "rtsp://192.0.2.1/live");
    HttpDigestFromChallengeEncoded("GET", answer, sizeof(answer), head.get(), "admin", "secret",
                                   "/cgi-bin/api");
    // A small output: every answer must fail cleanly rather than overrun it.
    char small[40];
    HttpDigestFromChallenge("PLAY", small, sizeof(small), head.get(), "u", "p", "/");
    return 0;
}
