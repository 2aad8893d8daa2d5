// Whole UNPACKs of 256 vectors into VU1 data memory through the compiled routines, beside the
// interpreted loops on the same shape in the same run. Bytes are the bytes of VU memory written;
// "interpreted_ratio" is the compiled rate over the interpreted one (2.0: twice as fast).
#include "core/HW/EEHardwareRegisters.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifUnpack.h"
#include "core/VU/VU.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
	constexpr std::uint32_t VECTORS = 256;
	constexpr std::uint32_t MASKED = 0x10;

	struct Shape
	{
		std::uint32_t format;
		bool masked;
		std::uint32_t cl;
		std::uint32_t wl;
		std::uint32_t mode;
		std::uint32_t mask;
	};

	constexpr Shape V4_32{12, false, 4, 4, 0, 0};
	constexpr Shape V3_32{8, false, 4, 4, 0, 0};
	// Two vectors written, two quadwords skipped.
	constexpr Shape V2_16_SKIPPING{5, false, 4, 2, 0, 0};
	// One data vector, three filler vectors per cycle.
	constexpr Shape S32_FILLING{0, false, 1, 4, 0, 0};
	// Offset mode; per row one field ROW, one COL, one protected.
	constexpr Shape V4_8_MASKED_OFFSET{14, true, 4, 4, 1, 0x39393939};

	bool Fills(const Shape& s)
	{
		return (s.wl == 0 ? 256 : s.wl) > s.cl;
	}

	// The host memory and the VIF units, once.
	bool Prepare(benchmark::State& state)
	{
		static const bool ready = [] {
			if (!ReserveEmulatorMemory())
				return false;
			ResetVif0State();
			ResetVif1State();
			return true;
		}();
		if (!ready)
			state.SkipWithError("the host memory could not be reserved");
		return ready;
	}

	const std::vector<std::uint32_t>& Data()
	{
		static const std::vector<std::uint32_t> data = [] {
			std::vector<std::uint32_t> words(VECTORS * 4 + 16);
			std::mt19937 random(87);
			for (std::uint32_t& w : words)
				w = static_cast<std::uint32_t>(random());
			return words;
		}();
		return data;
	}

	// VIF1's state as the data phase hands a complete UNPACK over, destination quadword 0.
	void Arm(const Shape& s)
	{
		vif1State.command = 0x60 | (s.masked ? MASKED : 0) | s.format;
		vif1State.unsignedUnpack = 0;
		vif1State.startWord = 4;
		vif1State.writeCycle = 0;
		vif1State.cmdAddress = 0;
		EEHwWrite32(VIF1_PAGE + VIF_REG_CYCLE, s.cl | (s.wl << 8));
		EEHwWrite32(VIF1_PAGE + VIF_REG_MODE, s.mode);
		EEHwWrite32(VIF1_PAGE + VIF_REG_MASK, s.mask);
		EEHwWrite32(VIF1_PAGE + VIF_REG_NUM, VECTORS);
	}

	template <bool Compiled>
	void UnpackOnce(const Shape& s)
	{
		Arm(s);
		const auto* data = reinterpret_cast<const std::uint8_t*>(Data().data());
		if constexpr (Compiled)
			RecompiledVifUnpack(1, data, Fills(s));
		else
			VifCallUnpackEntry(1, data, s.mode, Fills(s));
		benchmark::ClobberMemory();
	}

	using Clock = std::chrono::steady_clock;

	// UNPACKs per second through the interpreted loops, repeated for 200 ms.
	double InterpretedPerSecond(const Shape& s)
	{
		std::size_t runs = 0;
		const Clock::time_point start = Clock::now();
		Clock::duration elapsed{};
		while (elapsed < std::chrono::milliseconds(200))
		{
			UnpackOnce<false>(s);
			runs++;
			elapsed = Clock::now() - start;
		}
		return static_cast<double>(runs) / std::chrono::duration<double>(elapsed).count();
	}

	void Unpack(benchmark::State& state, const Shape& s)
	{
		if (!Prepare(state))
			return;
		// The first run compiles; the measured ones find the routine cached.
		UnpackOnce<true>(s);
		const double interpreted = InterpretedPerSecond(s);
		const Clock::time_point start = Clock::now();
		for (auto _ : state)
			UnpackOnce<true>(s);
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * VECTORS * 16);
		if (seconds > 0)
			state.counters["interpreted_ratio"] = static_cast<double>(state.iterations()) / seconds / interpreted;
	}
} // namespace

static void BM_VifUnpackV4_32(benchmark::State& state)
{
	Unpack(state, V4_32);
}
BENCHMARK(BM_VifUnpackV4_32);

static void BM_VifUnpackV3_32(benchmark::State& state)
{
	Unpack(state, V3_32);
}
BENCHMARK(BM_VifUnpackV3_32);

static void BM_VifUnpackV2_16Skipping(benchmark::State& state)
{
	Unpack(state, V2_16_SKIPPING);
}
BENCHMARK(BM_VifUnpackV2_16Skipping);

static void BM_VifUnpackS32Filling(benchmark::State& state)
{
	Unpack(state, S32_FILLING);
}
BENCHMARK(BM_VifUnpackS32Filling);

static void BM_VifUnpackV4_8MaskedOffset(benchmark::State& state)
{
	Unpack(state, V4_8_MASKED_OFFSET);
}
BENCHMARK(BM_VifUnpackV4_8MaskedOffset);
