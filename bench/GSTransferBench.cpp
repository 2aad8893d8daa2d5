// Throughput of the GS memory transfers and texture reads of each vector ISA level, with the
// ratio to memcpy of the same number of bytes measured in the same run ("memcpy_ratio": 1.0 is as
// fast as copying the bytes). The whole-block paths are measured: 512 x 512 rectangles at (0, 0)
// of a buffer 512 pixels wide. The AVX2 set is installed with this host's slow-gather decision,
// so its 256-colour palette reads are the ones this host runs; the "gathered" rows run the same
// reads with gathers, to check that decision against.
//
// The program pins itself to one processor, times with the thread's processor time (a busy
// machine's descheduling does not count), runs each case several times and ends with a table of
// the median ratios: operation and format down, level across.
//
// What stays below half of memcpy, and why (median ratios on one core of a busy Zen 5 host,
// where memcpy of these sizes runs from the second-level cache with 512-bit moves):
// - Formats that own part of each 32-bit word move a whole word of GS memory per pixel but only
//   3 bytes (C_24), 1 byte (P_8H) or half a byte (P_4HL, P_4HH) of host data: an upload reads,
//   merges and writes back every word (C_24 about 0.2, the others about 0.05), a read-back or an
//   indexed read reads every word (C_24 about 0.25, P_8H and P_4H read-backs 0.05-0.1, their
//   indexed reads about 0.14). memcpy touches each byte it delivers once.
// - 256-colour palette reads (texture P_8 and P_8H, about 0.2-0.4) cost one load per texel
//   whichever way the loads are issued, and their indices more (taken straight from the block:
//   a byte load each for P_8H, four to a 32-bit load for P_8, which measured cheaper than
//   unswizzling the indices and shifting them out);
//   gathers are slower still here (the "gathered" rows).
//   On a Zen 3 host a stripped-down lookup (indices already in rows, output held in the first-
//   level cache, no block layout at all) ran at 0.46-0.50 of memcpy, the same as the P_8 reader
//   there, so no form that looks the colours up one by one reaches much above half of it.
// - On a shared host the compute-bound rows move from run to run far more than memcpy from the
//   caches does: on that host one binary measured texture P_8 at 0.22-0.54 across runs minutes
//   apart, each run's five repetitions within a few hundredths of each other.
// - 8- and 4-bit columns interleave four rows byte by byte or nibble by nibble: 14-30 shuffle
//   operations per 64 bytes where memcpy needs one load and one store, so their uploads,
//   read-backs and indexed reads sit around 0.3-0.5, lower on the SSE4 set's narrower registers.
// - 16-colour reads of P_4HL and P_4HH (about 0.4) read a 32-bit word per texel and shuffle it
//   through the palette planes.
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSPsmFunctions.h"
#include "core/GS/HostCpuFeatures.h"

#include "BenchMemcpyBaseline.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sched.h>
#include <string>
#include <vector>

namespace
{
	struct IsaSet
	{
		const char* name;
		VectorIsa level;
		void (*install)(bool slowGather);
	};

	const IsaSet kSets[] = {
		{"sse4", VectorIsa::SSE4, &isa_sse4::InstallPsmFunctions},
		{"avx", VectorIsa::AVX, &isa_avx::InstallPsmFunctions},
		{"avx2", VectorIsa::AVX2, &isa_avx2::InstallPsmFunctions},
	};

	struct Format
	{
		const char* name;
		uint32_t psm;
		int bitsPerPixel;
		bool palette; // has an indexed texture read of its own
	};

	const Format kFormats[] = {
		{"C_32", GSPsm::C_32, 32, false},
		{"C_24", GSPsm::C_24, 24, false},
		{"C_16", GSPsm::C_16, 16, false},
		{"C_16S", GSPsm::C_16S, 16, false},
		{"P_8", GSPsm::P_8, 8, true},
		{"P_4", GSPsm::P_4, 4, true},
		{"P_8H", GSPsm::P_8H, 8, true},
		{"P_4HL", GSPsm::P_4HL, 4, true},
		{"P_4HH", GSPsm::P_4HH, 4, true},
	};

	const HostCpuReport& Cpu()
	{
		static const HostCpuReport cpu = HostCpu::Query();
		return cpu;
	}

	bool Runs(const IsaSet& set)
	{
		return HostCpu::RunsLevel(set.level, Cpu());
	}

	// One local memory for the whole program (only one can be mapped at a time), random.
	GSLocalMemory& Memory()
	{
		static GSLocalMemory* mem = [] {
			auto* m = new GSLocalMemory();
			std::mt19937 rng(1);
			for (size_t i = 0; i < GSLocalMemory::MemorySize / 4; i++)
				m->vm32()[i] = rng();
			static uint32_t palette[256];
			for (uint32_t& c : palette)
				c = rng();
			m->SetTexelPalette(palette);
			return m;
		}();
		return *mem;
	}

	using Clock = BenchThreadClock;

	// Bytes per second of the run that started at start, and their ratio to memcpy's.
	void Report(benchmark::State& state, size_t bytesPerIteration, Clock::time_point start)
	{
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		const double total = static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<int64_t>(total));
		if (seconds > 0)
			state.counters["memcpy_ratio"] = total / seconds / BenchMemcpyBytesPerSecond(bytesPerIteration);
	}

	// Installs the set with this host's slow-gather decision, or with gathers where asked.
	bool Prepare(benchmark::State& state, const IsaSet& set, bool forceGathers = false)
	{
		if (!Runs(set))
		{
			state.SkipWithError("this processor does not run the set");
			return false;
		}
		set.install(!forceGathers && HostCpu::HasSlowGather(set.level, Cpu()));
		return true;
	}

	constexpr int W = 512, H = 512;

	size_t ImageBytes(const Format& f)
	{
		return static_cast<size_t>(W) * H * static_cast<size_t>(f.bitsPerPixel) / 8;
	}

	// A 512 x 512 upload at (0, 0), in one call.
	void Upload(benchmark::State& state, const IsaSet& set, const Format& f)
	{
		if (!Prepare(state, set))
			return;
		const size_t bytes = ImageBytes(f);
		std::vector<uint8_t> data(bytes, 0x5A);
		GIFRegBITBLTBUF BITBLTBUF{};
		BITBLTBUF.DBW = W / 64;
		BITBLTBUF.DPSM = f.psm;
		GIFRegTRXPOS TRXPOS{};
		GIFRegTRXREG TRXREG{};
		TRXREG.RRW = W;
		TRXREG.RRH = H;
		GSLocalMemory& mem = Memory();
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			int x = 0, y = 0;
			GSPsmTable[f.psm].UploadImage(mem, x, y, data.data(), static_cast<int>(bytes), BITBLTBUF, TRXPOS, TRXREG);
			benchmark::ClobberMemory();
		}
		Report(state, bytes, start);
	}

	void ReadBack(benchmark::State& state, const IsaSet& set, const Format& f)
	{
		if (!Prepare(state, set))
			return;
		const size_t bytes = ImageBytes(f);
		std::vector<uint8_t> out(bytes);
		GIFRegBITBLTBUF BITBLTBUF{};
		BITBLTBUF.SBW = W / 64;
		BITBLTBUF.SPSM = f.psm;
		GIFRegTRXPOS TRXPOS{};
		GIFRegTRXREG TRXREG{};
		TRXREG.RRW = W;
		TRXREG.RRH = H;
		GSLocalMemory& mem = Memory();
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			int x = 0, y = 0;
			GSLocalMemory::ReadBackImageFunction(mem, x, y, out.data(), static_cast<int>(bytes), BITBLTBUF, TRXPOS, TRXREG);
			benchmark::DoNotOptimize(out.data());
			benchmark::ClobberMemory();
		}
		Report(state, bytes, start);
	}

	// A 512 x 512 texture read; the bytes counted are those written: 32-bit texels, or index
	// bytes for the indexed (palette index) reads.
	void TextureRead(benchmark::State& state, const IsaSet& set, const Format& f, bool indexed, bool forceGathers = false)
	{
		if (!Prepare(state, set, forceGathers))
			return;
		const int texelBytes = indexed ? 1 : 4;
		const size_t bytes = static_cast<size_t>(W) * H * static_cast<size_t>(texelBytes);
		struct Free
		{
			void operator()(uint8_t* p) const { std::free(p); }
		};
		std::unique_ptr<uint8_t, Free> out(static_cast<uint8_t*>(std::aligned_alloc(32, bytes)));
		const GSOffset off(0, W / 64, f.psm);
		const GIFRegTEXA TEXA{};
		const GSTextureRectReadFn read = indexed ? GSPsmTable[f.psm].ReadTextureRectIndexed : GSPsmTable[f.psm].ReadTextureRect;
		GSLocalMemory& mem = Memory();
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			read(mem, off, GSRect{0, 0, W, H}, out.get(), W * texelBytes, TEXA);
			benchmark::DoNotOptimize(out.get());
			benchmark::ClobberMemory();
		}
		Report(state, bytes, start);
	}

	void Memcpy(benchmark::State& state)
	{
		const size_t bytes = 512 * 512 * 4;
		BenchCopyBuffers buffers(bytes, bytes);
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			std::memcpy(buffers.To(), buffers.From(), bytes);
			benchmark::ClobberMemory();
		}
		Report(state, bytes, start);
	}

	constexpr int kRepetitions = 5;

	template <typename Fn>
	void Register(const std::string& name, Fn&& fn)
	{
		benchmark::RegisterBenchmark(name.c_str(), std::forward<Fn>(fn))->MinTime(0.05)->Repetitions(kRepetitions);
	}

	void RegisterAll()
	{
		Register("memcpy/1MiB", Memcpy);
		for (const IsaSet& set : kSets)
		{
			const std::string level = set.name;
			for (const Format& f : kFormats)
			{
				const std::string format = f.name;
				Register("upload/" + format + "/" + level, [&set, &f](benchmark::State& s) { Upload(s, set, f); });
				Register("readback/" + format + "/" + level, [&set, &f](benchmark::State& s) { ReadBack(s, set, f); });
				Register("texture/" + format + "/" + level, [&set, &f](benchmark::State& s) { TextureRead(s, set, f, false); });
				if (f.palette)
					Register("indexed/" + format + "/" + level, [&set, &f](benchmark::State& s) { TextureRead(s, set, f, true); });
				// The 256-colour reads of the AVX2 set with gathers, whatever the host's decision,
				// to check that decision against.
				if (set.level == VectorIsa::AVX2 && (f.psm == GSPsm::P_8 || f.psm == GSPsm::P_8H))
					Register("gathered/" + format + "/" + level, [&set, &f](benchmark::State& s) { TextureRead(s, set, f, false, true); });
			}
		}
	}

	// Passes every report on to the console and keeps the median ratios for the closing table.
	class TableReporter : public benchmark::ConsoleReporter
	{
	public:
		void ReportRuns(const std::vector<Run>& runs) override
		{
			ConsoleReporter::ReportRuns(runs);
			for (const Run& run : runs)
			{
				if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
					continue;
				const auto counter = run.counters.find("memcpy_ratio");
				if (counter != run.counters.end())
					m_medians[run.run_name.function_name] = counter->second.value;
			}
		}

		void PrintTable() const
		{
			std::printf("\nmedian ratio to memcpy of the same bytes (%d runs each)\n%-20s", kRepetitions, "operation/format");
			for (const IsaSet& set : kSets)
				std::printf("%8s", set.name);
			std::printf("\n");
			for (const char* op : {"upload", "readback", "texture", "indexed", "gathered"})
			{
				for (const Format& f : kFormats)
				{
					const std::string row = std::string(op) + "/" + f.name;
					if (std::none_of(std::begin(kSets), std::end(kSets), [&](const IsaSet& set) { return m_medians.contains(row + "/" + set.name); }))
						continue;
					std::printf("%-20s", row.c_str());
					for (const IsaSet& set : kSets)
					{
						const auto it = m_medians.find(row + "/" + set.name);
						if (it == m_medians.end())
							std::printf("%8s", "-");
						else
							std::printf("%8.2f", it->second);
					}
					std::printf("\n");
				}
			}
		}

	private:
		std::map<std::string, double> m_medians;
	};

	// Stays on the processor it started on: the ratios compare runs on one core.
	void PinToOneProcessor()
	{
		const int cpu = sched_getcpu();
		if (cpu < 0)
			return;
		cpu_set_t set;
		CPU_ZERO(&set);
		CPU_SET(cpu, &set);
		sched_setaffinity(0, sizeof(set), &set);
	}
} // namespace

int main(int argc, char** argv)
{
	PinToOneProcessor();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	RegisterAll();
	TableReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	reporter.PrintTable();
	benchmark::Shutdown();
	return 0;
}
