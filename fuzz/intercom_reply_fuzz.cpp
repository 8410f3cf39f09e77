// The multipart reply of the media server's bidirectional endpoint as the intercom reads it:
// the first line is the response's Content-Type, the rest the body, fed in chunks whose size
// the first byte picks. Every JSON part handed out is terminated inside its buffer, and the
// parser never consumes more than it was given.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "streamservice/zorvaplayerdataout.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t chunk = 1 + data[0] % 97;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t eol = input.find('\n');
    const std::string contentType = input.substr(0, eol);
    const std::string body = eol == std::string::npos ? std::string() : input.substr(eol + 1);

    ZorvaIntercomReplyParser parser;
    if (parser.Begin(contentType.c_str()) != 0) {
        return 0;
    }
    std::string buffered;
    size_t fed = 0;
    for (int steps = 0; steps < 100000; ++steps) {
        // An exact-size copy, so that a read past the bytes given stops at once.
        auto copy = zorvafuzz::exactCopy(reinterpret_cast<const uint8_t*>(buffered.data()),
                                         buffered.size());
        size_t consumed = 0;
        const auto r = parser.Step(copy.get(), buffered.size(), &consumed);
        if (consumed > buffered.size()) {
            __builtin_trap();
        }
        buffered.erase(0, consumed);
        if (r == ZorvaIntercomReplyParser::kJsonPart &&
            std::memchr(parser.Json(), 0, ZORVA_INTERCOM_JSON_SIZE) == nullptr) {
            __builtin_trap();
        }
        if (r == ZorvaIntercomReplyParser::kEnd || r == ZorvaIntercomReplyParser::kError) {
            break;
        }
        if (r == ZorvaIntercomReplyParser::kNeedMore) {
            if (fed >= body.size()) {
                break;
            }
            buffered += body.substr(fed, chunk);
            fed += chunk;
        }
    }
    return 0;
}
