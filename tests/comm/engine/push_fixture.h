#pragma once

#include <string>
#include <vector>

namespace commtest {

// The player protocol of the stream service, as far as its push messages go.
inline const std::vector<std::string>& enginePlayerSchema() {
    // clang-format off
    static const std::vector<std::string> lines = {
        "start comm 4 8 2 8",
        "playerPrototol 2",
        "heartbeat 2",
        "end comm",
        "start comm playerPrototol",
        "event 2 c 0 64",
        "channel 2 i 0 64",
        "command 1 c 0 32",
        "token 1 c 0 64",
        "end comm",
        "start comm heartbeat",
        "end comm",
    };
    // clang-format on
    return lines;
}

}  // namespace commtest
