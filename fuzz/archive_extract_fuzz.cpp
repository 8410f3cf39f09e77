// The installer's payload unpacking: the archive bytes as a 7z file on disk, unpacked into a
// private folder that is removed again after each input. A refused or broken archive must end
// with a negative status and leave nothing outside that folder.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/archive.h"
#include "platform/filesystem.h"

namespace {

struct Workspace {
    std::string root;
    std::string archive;
    std::string output;
    std::string sentinel;  // beside the output folder: where "../x" would land
    Workspace() {
        char pattern[] = "/tmp/zorvaarchivefuzzXXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            abort();
        }
        root = pattern;
        archive = root + "/in.7z";
        output = root + "/out/";
        sentinel = root + "/x";
    }
    ~Workspace() { platform::removeTree(root.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Workspace ws;
    if (size > (1u << 16)) {
        return 0;
    }
    FILE* file = std::fopen(ws.archive.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        abort();
    }
    mkdir(ws.output.c_str(), 0700);
    int items = 0;
    const int status =
        platform::ExtractFiles(ws.archive.c_str(), ws.output.c_str(), [&items](const char* name) {
            if (name == nullptr) {
                __builtin_trap();
            }
            ++items;
        });
    if (status > 0 || status < platform::kExtractNoLocale) {
        __builtin_trap();
    }
    struct stat st {};
    if (lstat(ws.sentinel.c_str(), &st) == 0) {
        __builtin_trap();  // written outside the output folder
    }
    platform::removeTree(ws.output.c_str());
    return 0;
}
