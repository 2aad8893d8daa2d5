// Shader compiles finishing on many threads at once, from the very first: every one is counted,
// and the batch gap, computed on first use, is computed once. The thread-sanitizer build runs
// this program, so it holds only this test and nothing in the process has used the statistics
// before it.
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include "common/Timer.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

TEST(ShaderCompileStatsThreads, FirstCompilesOnManyThreadsAreAllCounted)
{
	constexpr int kThreads = 8;
	constexpr int kCompiles = 500;
	std::latch start(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([&start] {
			start.arrive_and_wait();
			// Every compile ends at the same made-up time: none starts a new batch.
			for (int i = 0; i < kCompiles; i++)
				GSShaderCompileStats::Record(1'000'000, Stopwatch::SecondsToTicks(1000.0));
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(GSShaderCompileStats::BatchCount(), static_cast<uint32_t>(kThreads * kCompiles));
	EXPECT_EQ(GSShaderCompileStats::BatchNanoseconds(), static_cast<uint64_t>(kThreads * kCompiles) * 1'000'000);
	EXPECT_EQ(GSShaderCompileStats::BatchGapTicks(), Stopwatch::SecondsToTicks(1.5));
}
