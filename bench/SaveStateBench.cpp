// A whole save state, frozen and zipped, at each compression type and ratio: the machine's
// 32 MB of EE RAM (seeded runs every 64 KiB, zeros between) and its other blocks, written to a
// file in the temporary folder. "MB/s" is EE RAM megabytes a second of the thread's processor
// time; "memcpy_ratio" that rate over memcpy of the same 32 MB in the same run (0.1 is a tenth as
// fast as copying the RAM once).
#include "BenchMemcpyBaseline.h"

#include "SaveStateMachine.h"

#include "common/Error.h"
#include "core/Memory/RamSize.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
	kvex::test::SaveStateMachine& Machine()
	{
		static kvex::test::SaveStateMachine& machine = []() -> kvex::test::SaveStateMachine& {
			kvex::test::SaveStateMachine& m = kvex::test::SaveStateMachine::Shared();
			m.Fill(1);
			return m;
		}();
		return machine;
	}

	std::string StatePath()
	{
		return (std::filesystem::temp_directory_path() / ("kvex_savestate_bench_" + std::to_string(getpid()) + ".kst")).string();
	}
} // namespace

static void BM_FreezeAndZip(benchmark::State& state)
{
	kvex::test::SaveStateMachine& machine = Machine();
	if (!machine.ready())
	{
		state.SkipWithError("the host memory could not be reserved");
		return;
	}
	const SaveStateCompression compression{static_cast<std::uint8_t>(state.range(0)), static_cast<std::uint8_t>(state.range(1))};
	const std::string path = StatePath();
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
	{
		Error error;
		auto entries = SaveState_BuildArchiveEntries(&error);
		if (!entries || !SaveState_WriteZip(std::move(entries), SaveState_CaptureScreenshot(), path, compression, &error))
		{
			state.SkipWithError(error.GetDescription().c_str());
			break;
		}
	}
	const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
	std::filesystem::remove(path);
	const double bytes = static_cast<double>(EERamSize()) * static_cast<double>(state.iterations());
	const double rate = seconds > 0 ? bytes / seconds : 0;
	state.counters["MB/s"] = rate / (1024.0 * 1024.0);
	state.counters["memcpy_ratio"] = rate / BenchMemcpyBytesPerSecond(EERamSize());
}
BENCHMARK(BM_FreezeAndZip)
	->ArgNames({"type", "ratio"})
	->Args({0, 0})
	->Args({1, 0})
	->Args({1, 1})
	->Args({1, 2})
	->Args({1, 3})
	->Args({2, 0})
	->Args({2, 1})
	->Args({2, 2})
	->Args({2, 3})
	->Unit(benchmark::kMillisecond)
	->Iterations(2);
