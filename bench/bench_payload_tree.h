#pragma once

// The installer benchmarks' payload: a tree of the real payload's size and shape (about 300 MB
// in 209 files, every third one random, the others text that compresses well).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace bench {

constexpr int kPayloadFiles = 209;
constexpr size_t kPayloadBytes = 320u << 20;

// Files of the payload's shape: every third one random, the others text that compresses well.
inline void makePayloadTree(const std::string& root) {
    std::mt19937_64 random(300);
    const size_t each = kPayloadBytes / kPayloadFiles;
    std::string block;
    for (int i = 0; i < kPayloadFiles; ++i) {
        const std::string dir =
            root + "/part" + std::to_string(i % 7) + "/sub" + std::to_string(i % 3);
        std::filesystem::create_directories(dir);
        block.assign(each, '\0');
        if (i % 3 == 0) {
            for (size_t k = 0; k + 8 <= block.size(); k += 8) {
                const uint64_t v = random();
                std::memcpy(&block[k], &v, 8);
            }
        } else {
            size_t at = 0;
            for (uint64_t line = 0; at < block.size(); ++line) {
                char text[96];
                const int n =
                    std::snprintf(text, sizeof text, "entry %llu of file %d: value=%llu state=ok\n",
                                  static_cast<unsigned long long>(line), i,
                                  static_cast<unsigned long long>(random() % 1000));
                const size_t take = std::min(static_cast<size_t>(n), block.size() - at);
                std::memcpy(&block[at], text, take);
                at += take;
            }
        }
        std::ofstream(dir + "/file" + std::to_string(i) + ".bin", std::ios::binary)
            .write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

}  // namespace bench
