/*
 * Supplies input for engine tests: a packer that turns text lines into fixed-size records, two
 * shared line lists for a schema and its messages, and a wall clock stepped by hand. The lists are
 * function-local statics, so callers share one copy built at the first call. The clock value is
 * static too and outlives any FakeClock, whose constructor and destructor only install and remove
 * the clock source.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "comm/engine/commconfig.h"
#include "platform/clock.h"

namespace commtest {

// Lines packed as compiled-in records of `size` bytes, ended by the "EOF" record.
inline std::vector<char> records(const std::vector<std::string>& lines, size_t size = 256) {
    // One record more than there are lines leaves room for the terminator, and the zero fill pads
    // short lines: 3 lines at 256 give 4 * 256 = 1024 bytes.
    std::vector<char> data((lines.size() + 1) * size, '\0');
    for (size_t i = 0; i < lines.size(); ++i) {
        // Copying at most size - 1 bytes keeps the record's last byte zero, so a longer line is
        // cut but still ends in a NUL.
        std::memcpy(&data[i * size], lines[i].c_str(), std::min(lines[i].size(), size - 1));
    }
    // The 4 bytes include the literal's NUL, so `size` must be at least 4 for this write to stay
    // inside the block.
    std::memcpy(&data[lines.size() * size], "EOF", 4);
    return data;
}

// A small schema of the device form, used by the context and method queue tests.
inline const std::vector<std::string>& deviceSchema() {
    static const std::vector<std::string> lines = {
        "start comm 4 8 8 16",
        "system 2",
        "network 2",
        "user 2",
        "image 2",
        "end comm",
        "start comm system",
        "name 3 c 1 32",
        "level 3 i 0 10",
        "mode 3 e 3 auto day night",
        "big 3 l - -",
        "mac 3 m",
        "free 3 c 0 -",
        "start group basic 3 0 0 0",
        "dev_name 3 c 1 16",
        "channel 3 i 1 64",
        "enabled 3 b",
        "end group basic",
        "start group chn1_osd 3 0 0 0",
        "text 3 c 0 32",
        "pos 3 i 0 100",
        "end group chn%d_osd 1 4",
        "start group list 3 1 1 0",
        "id 3 i 0 1000",
        "tags 3 c 0 16 1",
        "end group list",
        "end comm",
        "start comm network",
        "start group lan 3 0 0 0",
        "ip 3 ph1",
        "gateway 3 ph2",
        "mask 3 pm",
        "any 3 p",
        "end group lan",
        "end comm",
        "start comm user",
        "start group account 3 0 0 0",
        "pw1 3 cp1 0 64",
        "pw2 3 cp2 0 64",
        "pw3 3 cp3 0 64",
        "pw4 3 cp4 6 64",
        "n1 3 cn1 0 64",
        "n2 3 cn2 0 64",
        "n3 3 cn3 0 64",
        "n4 3 cn4 0 64",
        "n5 3 cn5 0 64",
        "n6 3 cn6 0 400",
        "n7 3 cn7 0 64",
        "n8 3 cn8 0 64",
        "n9 3 cn9 0 8",
        "dig 3 cd 0 64",
        "end group account",
        "end comm",
        "start comm image",
        "brightness 3 i 0 100",
        "start group common 3 0 0 0",
        "contrast 3 i 0 100",
        "end group common",
        "end comm",
    };
    return lines;
}

inline const std::vector<std::string>& deviceMessages() {
    static const std::vector<std::string> lines = {
        "start successMessage",
        "start serverErrorMessage 4",
        "-40401 2 Too many attempts",
        "-1 1 General error",
        "end serverErrorMessage",
        "start propertyErrorMessage 4",
        "user account pw1 -3 1 Password too short",
        "network lan ip -13 1 Multicast address",
        "system level -2 1 Level out of range",
        "end propertyErrorMessage",
    };
    return lines;
}

// The wall clock, stepped by hand.
inline int64_t& fakeNowMs() {
    // Steps add up across tests in one process, so compare differences, not absolute times.
    static int64_t now = 1700000000000LL;
    return now;
}
inline int64_t fakeWallClock() {
    return fakeNowMs();
}

// Keep one instance alive at a time: whichever is destroyed first removes the source for both.
class FakeClock {
public:
    FakeClock() { platform::setWallClockSource(&fakeWallClock); }
    ~FakeClock() { platform::setWallClockSource(nullptr); }
    void advanceSeconds(int64_t seconds) { fakeNowMs() += seconds * 1000; }
};

}  // namespace commtest
