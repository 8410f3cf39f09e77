#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/test_env.h"

// SDL's disk driver for the sound tests: output goes to a raw sample file, capture reads one.
// Set before a test opens the sound system (SDL reads them when its audio part starts).
namespace soundfix {

inline std::string useDiskDriver(const std::string& stem) {
    const std::string dir = testenv::makeTempDir(stem);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/out_raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir + "/in_raw").c_str(), 1);
    return dir;
}

// Samples louder than the noise floor in the disk driver's output file of `dir` (16-bit
// little-endian samples).
inline size_t loudSamples(const std::string& dir) {
    const std::string sound = testenv::readFile(dir + "/out_raw");
    size_t loud = 0;
    for (size_t i = 0; i + 1 < sound.size(); i += 2) {
        const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(sound[i]) |
                                               static_cast<uint8_t>(sound[i + 1]) << 8);
        loud += std::abs(s) > 100 ? 1 : 0;
    }
    return loud;
}

}  // namespace soundfix
