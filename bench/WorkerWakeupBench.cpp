#include "common/WorkerWakeup.h"

#include <benchmark/benchmark.h>

#include <atomic>

// Baseline: the one atomic add that signalling a running worker should cost.
static void BM_AtomicAddBaseline(benchmark::State& state)
{
	std::atomic<std::int32_t> word{0};
	for (auto _ : state)
	{
		word.fetch_add(2);
		benchmark::DoNotOptimize(word.exchange(0));
	}
}
BENCHMARK(BM_AtomicAddBaseline);

// Signal and take on a running worker: no system call on this path.
static void BM_SignalAndTakeWork(benchmark::State& state)
{
	Threading::WorkerWakeup wakeup;
	for (auto _ : state)
	{
		wakeup.SignalWork();
		benchmark::DoNotOptimize(wakeup.TryTakeWork());
	}
}
BENCHMARK(BM_SignalAndTakeWork);

// A release and acquire of the kernel semaphore, the cost a sleeping worker adds.
static void BM_OsSemaphoreReleaseAcquire(benchmark::State& state)
{
	Threading::OsSemaphore sem;
	for (auto _ : state)
	{
		sem.Release();
		sem.Acquire();
	}
}
BENCHMARK(BM_OsSemaphoreReleaseAcquire);
