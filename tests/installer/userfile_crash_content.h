#pragma once

#include <string>

namespace crashtest {

// What the write with the id puts in the user file: 1 MiB that no other id gives, so that a
// reader tells a whole file from a part of one. Cheap to make, so that the writer spends its
// time writing, where a kill finds the faults.
inline std::string userFileContent(const std::string& id) {
    std::string block = "# " + id + "\n";
    while (block.size() < 4095) {
        block += "x-scheme-handler/h=client.desktop\n";
    }
    block.resize(4095);
    block += "\n";
    std::string text = "[Default Applications]\n";
    text.reserve(text.size() + 256 * block.size());
    for (int i = 0; i < 256; ++i) {
        text += block;
    }
    return text;
}

}  // namespace crashtest
