// The load that "scripts/bench.sh --loaded" runs beside the benchmarks: one busy thread per core
// until it is terminated.
#include <cstdio>
#include <unistd.h>

#include "bench_load.h"

int main() {
    bench::BusyLoad load;
    std::printf("busyload: one busy thread per core\n");
    std::fflush(stdout);
    // Terminated by the script; SIGTERM's default action ends the process with its threads.
    for (;;) {
        pause();
    }
}
