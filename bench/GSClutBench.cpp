#include "core/GS/Memory/GSLocalMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>

// The CLUT's loads and expansions run whenever a game switches palettes; compare them with a
// plain copy of the same kilobyte.

namespace
{
	GIFRegTEX0 PaletteTEX0(uint32_t psm, uint32_t cpsm, uint32_t csa)
	{
		GIFRegTEX0 tex0;
		tex0.U64 = 0;
		tex0.PSM = psm;
		tex0.CBP = 1000;
		tex0.CPSM = cpsm;
		tex0.CSA = csa;
		tex0.CLD = 1;
		return tex0;
	}
} // namespace

static void BM_CopyKilobyte(benchmark::State& state)
{
	alignas(32) static uint8_t src[1024], dst[1024];
	for (auto _ : state)
	{
		std::memcpy(dst, src, sizeof(dst));
		benchmark::DoNotOptimize(dst);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_CopyKilobyte);

// Load and expansion of a 256-colour palette; the argument is the CLUT format.
static void BM_ClutLoadAndExpand256(benchmark::State& state)
{
	GSLocalMemory mem;
	const GIFRegTEX0 tex0 = PaletteTEX0(GSPsm::P_8, static_cast<uint32_t>(state.range(0)), 0);
	GIFRegTEXCLUT texclut;
	texclut.U64 = 0;
	GIFRegTEXA texa;
	texa.U64 = 0;
	for (auto _ : state)
	{
		mem.Clut().Write(tex0, texclut);
		mem.Clut().ExpandPalette32(tex0, texa);
		benchmark::DoNotOptimize(mem.Clut().ExpandedPalette());
	}
}
BENCHMARK(BM_ClutLoadAndExpand256)->Arg(GSPsm::C_32)->Arg(GSPsm::C_16);

// A 16-colour palette with its paired form.
static void BM_ClutLoadAndExpand16(benchmark::State& state)
{
	GSLocalMemory mem;
	const GIFRegTEX0 tex0 = PaletteTEX0(GSPsm::P_4, static_cast<uint32_t>(state.range(0)), 3);
	GIFRegTEXCLUT texclut;
	texclut.U64 = 0;
	GIFRegTEXA texa;
	texa.U64 = 0;
	for (auto _ : state)
	{
		mem.Clut().Write(tex0, texclut);
		mem.Clut().ExpandPalette32(tex0, texa);
		benchmark::DoNotOptimize(mem.Clut().PairedPalette());
	}
}
BENCHMARK(BM_ClutLoadAndExpand16)->Arg(GSPsm::C_32)->Arg(GSPsm::C_16);
