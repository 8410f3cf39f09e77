// The writer of the kill -9 test: opens one store through the product's code and writes to it
// until it is killed, acknowledging each write the product reported done (see
// tests/support/kill_harness.h).
//
//   zorvastore_crash_writer <store> <folder> <round>

#include <cstdio>
#include <string>

#include "store_crash_cases.h"
#include "support/kill_harness.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <store> <folder> <round>\n", argv[0]);
        return 2;
    }
    std::unique_ptr<storecrash::CrashStore> store = storecrash::makeStore(argv[1]);
    if (!store || store->open(argv[2]) != 0) {
        std::fprintf(stderr, "cannot open the %s store in %s\n", argv[1], argv[2]);
        return 3;
    }
    // Bounded, so that a test that never kills cannot leave it writing for ever.
    for (int n = 0; n < 1000000; ++n) {
        const std::string id = std::string(argv[3]) + "-" + std::to_string(n);
        if (store->write(id) != 0) {
            std::fprintf(stderr, "write %s failed\n", id.c_str());
            return 5;
        }
        killtest::acknowledge(id);
    }
    return 0;
}
