#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/test_env.h"

namespace testenv {

// A fresh folder in shared memory, removed on destruction; a temporary folder of the test's own
// where there is no writable shared memory. Tests of stores that several threads or processes
// write at once check that no write is lost, not how fast a disk flushes: on a disk every commit
// waits for its flushes, which a machine busy with other builds stretches past the store's busy
// time-out, in RAM a commit's sync costs nothing.
class RamFolder {
public:
    explicit RamFolder(const std::string& stem) {
        std::string pattern = "/dev/shm/zorva" + stem + "XXXXXX";
        if (access("/dev/shm", W_OK) == 0 && mkdtemp(&pattern[0]) != nullptr) {
            path_ = pattern;
            owned_ = true;
        } else {
            path_ = makeTempDir(stem);
        }
    }
    ~RamFolder() {
        if (owned_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    RamFolder(const RamFolder&) = delete;
    RamFolder& operator=(const RamFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool owned_ = false;
};

}  // namespace testenv
