#include "common/Error.h"

#include <benchmark/benchmark.h>

#include <cerrno>

// Building an errno message is on the failure path of every file operation.
static void BM_ErrorFromErrno(benchmark::State& state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(Error::FromErrno(ENOENT));
}
BENCHMARK(BM_ErrorFromErrno);
