// Idle cost of the task executors: the process CPU time they use while nothing happens, as a
// percentage of one core. The executor thread polls its slots every millisecond, so it is
// measured with 0 waiting tasks and with 256 tasks that only ask to be called again; then the
// application's set of workers (executor thread, handler thread and event flinger on four
// queues, attached as the application attaches them) with nothing to do. A bare thread that
// only sleeps 1 ms in a loop is measured beside them: it is the floor of any 1 ms poll.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "util/base/kxwclock.h"
#include "util/queue/kxwexecutor.h"
#include "bench_gbench_turns.h"
#include "bench_peer_start.h"
#include "bench_ratio.h"

namespace {

constexpr int kWindowMs = 1000;

// User and system CPU time of the whole process, all threads.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A task that waits for something that never comes: it asks to be called again every pass.
class WaitingTask : public KXTHREADTASK {
public:
    int Execute() override {
        benchmark::DoNotOptimize(++calls_);
        return 0;
    }

private:
    int calls_ = 0;
};

// Sleeps through measurement windows while the workers run, and reports their CPU share.
void measureIdle(benchmark::State& state) {
    KXWSleep(100);  // let the threads settle into their idle loops
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        const int64_t wallBefore = KXWGetPerfTimeUs();
        KXWSleep(kWindowMs);
        const double seconds = static_cast<double>(KXWGetPerfTimeUs() - wallBefore) / 1e6;
        cpu += processCpuSeconds() - cpuBefore;
        wall += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
}

void BM_SleepLoopIdleCpu(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::thread sleeper([&stop] {
        while (!stop.load()) {
            KXWSleep(1);
        }
    });
    measureIdle(state);
    stop = true;
    sleeper.join();
}
BENCHMARK(BM_SleepLoopIdleCpu)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExecutorIdleCpu(benchmark::State& state) {
    KXEXECUTORTHREAD executor;
    executor.Init(256, 1, 1);
    executor.Start();
    for (int64_t i = 0; i < state.range(0); ++i) {
        executor.SubmitTask(new WaitingTask, 1, 1);
    }
    measureIdle(state);
}
BENCHMARK(BM_ExecutorIdleCpu)
    ->ArgName("tasks")
    ->Arg(0)
    ->Arg(256)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AppWorkersIdleCpu(benchmark::State& state) {
    KXWMsgQueueTable table{};
    KXWMsgQueue queues[4]{};
    const int ids[4] = {0, 1, 2, 7};
    for (int i = 0; i < 4; ++i) {
        KXWMsgQueueInit(1, 1, 256, ids[i] == 2 || ids[i] == 7 ? 512 : 32, &queues[i]);
        KXWMsgQueueTableSet(&queues[i], ids[i], &table);
    }
    {
        KXEXECUTORTHREAD executor;
        executor.Init(256, 1, 1);
        executor.Start();
        auto handler = std::make_unique<KXHANDLERTHREAD>();
        handler->InitQueue(64);
        executor.AttachExecutor(handler.get());
        handler->Start();
        auto flinger = std::make_unique<KXEventFlinger>();
        flinger->SetQueueTable(&table);
        for (int id : ids) {
            flinger->AddQueue(id);
        }
        executor.AttachExecutor(flinger.get());
        flinger->Start();

        measureIdle(state);

        handler->Stop();
        handler->Join();
        executor.DetachExecutor(handler.get());
        flinger->Stop();
        flinger->Join();
        executor.DetachExecutor(flinger.get());
    }
    for (KXWMsgQueue& queue : queues) {
        KXWMsgQueueDestroy(&queue);
    }
}
BENCHMARK(BM_AppWorkersIdleCpu)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The idle executor and the bare sleep loop in turn, the least CPU of each kept; then the
    // others, shown beside them.
    const bench::Fastest least = bench::bestCountersInTurn("BM_ExecutorIdleCpu/tasks:0",
                                                           "BM_SleepLoopIdleCpu", "cpu_pct", false);
    const double idle = least.ours;
    const double floor = least.peer;
    const double busy = bench::runTurn("BM_ExecutorIdleCpu/tasks:256", "cpu_pct");
    const double app = bench::runTurn("BM_AppWorkersIdleCpu", "cpu_pct");
    std::printf(
        "idle CPU (%% of one core): bare 1 ms sleep loop %.3f; executor 0 tasks %.3f, "
        "256 waiting tasks %.3f (ratio %.2f); executor + handler + flinger %.3f\n",
        floor, idle, busy, idle > 0 ? busy / idle : 0.0, app);
    // The bare loop only sleeps 1 ms and wakes: it is the floor of any 1 ms poll, which the
    // executor's pass over its empty slots adds to. Its idle cost is held to half again the
    // floor's.
    bench::printRatioOf(
        {"executor_idle_cpu_vs_sleep_loop", bench::Kind::Ratio, 1.5, false, bench::kNoStart}, idle,
        floor);
    benchmark::Shutdown();
    return 0;
}
