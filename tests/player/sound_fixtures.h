#pragma once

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

}  // namespace soundfix
