// Throughput of the GS memory transfers and texture reads of each vector ISA level, with the
// ratio to memcpy of the same number of bytes measured in the same run ("memcpy_ratio": 1.0 is as
// fast as copying the bytes).
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSOffset.h"
#include "core/GS/GSPsmFunctions.h"
#include "core/GS/HostCpuFeatures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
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

	bool Runs(const IsaSet& set)
	{
		static const HostCpuReport cpu = HostCpu::Query();
		return HostCpu::RunsLevel(set.level, cpu);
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

	// Bytes a second that memcpy moves between two buffers of this size, measured once.
	using Clock = std::chrono::steady_clock;

	double MemcpyBytesPerSecond(size_t size)
	{
		static std::map<size_t, double> measured;
		if (auto it = measured.find(size); it != measured.end())
			return it->second;
		std::vector<uint8_t> a(size, 1), b(size);
		size_t copied = 0;
		const Clock::time_point start = Clock::now();
		Clock::duration elapsed{};
		while (elapsed < std::chrono::milliseconds(200))
		{
			std::memcpy(b.data(), a.data(), size);
			benchmark::ClobberMemory();
			copied += size;
			elapsed = Clock::now() - start;
		}
		const double rate = static_cast<double>(copied) / std::chrono::duration<double>(elapsed).count();
		measured[size] = rate;
		return rate;
	}

	// Bytes per second of the run that started at start, and their ratio to memcpy's.
	void Report(benchmark::State& state, size_t bytesPerIteration, Clock::time_point start)
	{
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		const double total = static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<int64_t>(total));
		if (seconds > 0)
			state.counters["memcpy_ratio"] = total / seconds / MemcpyBytesPerSecond(bytesPerIteration);
	}

	bool Prepare(benchmark::State& state, const IsaSet& set)
	{
		if (!Runs(set))
		{
			state.SkipWithError("this processor does not run the set");
			return false;
		}
		set.install(false);
		return true;
	}

	// A 512 x 512 upload of psm at (0, 0), in one call.
	void Upload(benchmark::State& state, const IsaSet& set, uint32_t psm, int bitsPerPixel)
	{
		if (!Prepare(state, set))
			return;
		constexpr int W = 512, H = 512;
		const size_t bytes = static_cast<size_t>(W) * H * static_cast<size_t>(bitsPerPixel) / 8;
		std::vector<uint8_t> data(bytes, 0x5A);
		GIFRegBITBLTBUF BITBLTBUF{};
		BITBLTBUF.DBW = W / 64;
		BITBLTBUF.DPSM = psm;
		GIFRegTRXPOS TRXPOS{};
		GIFRegTRXREG TRXREG{};
		TRXREG.RRW = W;
		TRXREG.RRH = H;
		GSLocalMemory& mem = Memory();
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			int x = 0, y = 0;
			GSPsmTable[psm].UploadImage(mem, x, y, data.data(), static_cast<int>(bytes), BITBLTBUF, TRXPOS, TRXREG);
			benchmark::ClobberMemory();
		}
		Report(state, bytes, start);
	}

	void ReadBack(benchmark::State& state, const IsaSet& set, uint32_t psm, int bitsPerPixel)
	{
		if (!Prepare(state, set))
			return;
		constexpr int W = 512, H = 512;
		const size_t bytes = static_cast<size_t>(W) * H * static_cast<size_t>(bitsPerPixel) / 8;
		std::vector<uint8_t> out(bytes);
		GIFRegBITBLTBUF BITBLTBUF{};
		BITBLTBUF.SBW = W / 64;
		BITBLTBUF.SPSM = psm;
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

	// A 512 x 512 texture read of psm; the bytes counted are the 32-bit texels written.
	void TextureRead(benchmark::State& state, const IsaSet& set, uint32_t psm)
	{
		if (!Prepare(state, set))
			return;
		constexpr int W = 512, H = 512;
		const size_t bytes = static_cast<size_t>(W) * H * 4;
		struct Free
		{
			void operator()(uint8_t* p) const { std::free(p); }
		};
		std::unique_ptr<uint8_t, Free> out(static_cast<uint8_t*>(std::aligned_alloc(32, bytes)));
		const GSOffset off(0, W / 64, psm);
		const GIFRegTEXA TEXA{};
		GSLocalMemory& mem = Memory();
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			GSPsmTable[psm].ReadTextureRect(mem, off, GSRect{0, 0, W, H}, out.get(), W * 4, TEXA);
			benchmark::DoNotOptimize(out.get());
			benchmark::ClobberMemory();
		}
		Report(state, bytes, start);
	}

	void Memcpy(benchmark::State& state)
	{
		const size_t bytes = 512 * 512 * 4;
		std::vector<uint8_t> a(bytes, 1), b(bytes);
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
		{
			std::memcpy(b.data(), a.data(), bytes);
			benchmark::ClobberMemory();
		}
		Report(state, bytes, start);
	}

	const int kRegistered = [] {
		benchmark::RegisterBenchmark("memcpy/1MiB", Memcpy);
		for (const IsaSet& set : kSets)
		{
			const std::string level = set.name;
			benchmark::RegisterBenchmark(("upload/C_32/" + level).c_str(), [&set](benchmark::State& s) { Upload(s, set, GSPsm::C_32, 32); });
			benchmark::RegisterBenchmark(("upload/C_16/" + level).c_str(), [&set](benchmark::State& s) { Upload(s, set, GSPsm::C_16, 16); });
			benchmark::RegisterBenchmark(("upload/P_8/" + level).c_str(), [&set](benchmark::State& s) { Upload(s, set, GSPsm::P_8, 8); });
			benchmark::RegisterBenchmark(("upload/P_4/" + level).c_str(), [&set](benchmark::State& s) { Upload(s, set, GSPsm::P_4, 4); });
			benchmark::RegisterBenchmark(("readback/C_32/" + level).c_str(), [&set](benchmark::State& s) { ReadBack(s, set, GSPsm::C_32, 32); });
			benchmark::RegisterBenchmark(("readback/C_16/" + level).c_str(), [&set](benchmark::State& s) { ReadBack(s, set, GSPsm::C_16, 16); });
			benchmark::RegisterBenchmark(("texture/C_32/" + level).c_str(), [&set](benchmark::State& s) { TextureRead(s, set, GSPsm::C_32); });
			benchmark::RegisterBenchmark(("texture/C_16/" + level).c_str(), [&set](benchmark::State& s) { TextureRead(s, set, GSPsm::C_16); });
			benchmark::RegisterBenchmark(("texture/P_8/" + level).c_str(), [&set](benchmark::State& s) { TextureRead(s, set, GSPsm::P_8); });
			benchmark::RegisterBenchmark(("texture/P_4/" + level).c_str(), [&set](benchmark::State& s) { TextureRead(s, set, GSPsm::P_4); });
		}
		return 0;
	}();
} // namespace
