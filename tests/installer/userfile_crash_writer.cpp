// The writer of the installer's kill -9 test: replaces one user file (as the installer writes
// the desktop's mimeapps.list) again and again until it is killed, acknowledging each write
// that returned (see tests/support/kill_harness.h).
//
//   userfile_crash_writer <file> <round>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "installer/app/installscope.h"
#include "support/kill_harness.h"
#include "userfile_crash_content.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> <round>\n", argv[0]);
        return 2;
    }
    // User scope: the file is written right here, with this process's rights.
    InitInstallScope(geteuid() == 0 ? 1000 : geteuid());
    for (int n = 0; n < 1000000; ++n) {
        const std::string id = std::string(argv[2]) + "-" + std::to_string(n);
        if (WriteUserFile(argv[1], crashtest::userFileContent(id), 0644) != 0) {
            std::fprintf(stderr, "write %s failed\n", id.c_str());
            return 5;
        }
        killtest::acknowledge(id);
    }
    return 0;
}
