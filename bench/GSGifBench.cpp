/*
 * Measures how fast GSState consumes prebuilt GIF streams through TransferPath3, with drawing
 * stubbed out. A builder function makes each stream once, before the timed loop, so only parsing
 * and register handling are timed. Rows report bytes per second, which lets streams of different
 * lengths be set against the one memcpy row.
 */
#include "GifStreamBuilder.h"

#include "core/GS/State/GSState.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

// Every GIF packet goes through the parser and the handler tables; compare streams of each kind
// with a plain copy of the same bytes.

using namespace kvex::test;
using Reg = GIFPackedRegister;
using Addr = GIFRegAddress;

namespace
{
	// RenderDraw is empty, so a flushed draw costs only the state tracking that leads up to it.
	class BenchRenderer final : public GSState
	{
	public:
		BenchRenderer()
			: GSState(GSStateOptions{})
		{
		}
		void RenderDraw() override {}
		bool IsCoverageAlphaSupported() override { return false; }
	};

	constexpr uint32_t kLoops = 2000;

	GifStreamBuilder VertexLoops()
	{
		GifStreamBuilder s;
		s.TagWithPrim(kLoops, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2}, 3);
		for (uint32_t i = 0; i < kLoops; i++)
			s.PackedSTQ(0.5f, 0.5f, 1.0f).PackedRGBA(1, 2, 3, 4).PackedXYZF(i, i, i, 0);
		return s;
	}

	GifStreamBuilder GenericLoops()
	{
		GifStreamBuilder s;
		// Same vertex data as the three-register stream plus UV, with RGBA ahead of STQ: four
		// quadwords a loop, 8000 in all.
		s.TagWithPrim(kLoops, GIFDataFormat::Packed, {Reg::RGBA, Reg::STQ, Reg::UV, Reg::XYZF2}, 3);
		for (uint32_t i = 0; i < kLoops; i++)
			s.PackedRGBA(1, 2, 3, 4).PackedSTQ(0.5f, 0.5f, 1.0f).PackedUV(i, i).PackedXYZF(i, i, i, 0);
		return s;
	}

	GifStreamBuilder RegisterWrites()
	{
		GifStreamBuilder s;
		s.Tag(kLoops, GIFDataFormat::Packed, {Reg::AD});
		const Addr cycle[] = {Addr::TEXA, Addr::FOGCOL, Addr::ALPHA_1, Addr::TEST_1, Addr::SCISSOR_1, Addr::RGBAQ, Addr::TEX1_1, Addr::CLAMP_1};
		// The eight addresses take turns, so each gets 250 of the 2000 writes, and its value
		// differs from its previous one by 8.
		for (uint32_t i = 0; i < kLoops; i++)
			s.PackedAD(static_cast<uint32_t>(cycle[i % 8]), i);
		return s;
	}

	GifStreamBuilder RegisterList()
	{
		GifStreamBuilder s;
		// REGLIST data is 64 bits a register, so the pair fills exactly one quadword per loop and
		// needs no padding.
		s.Tag(kLoops, GIFDataFormat::Reglist, {Reg::RGBA, Reg::XYZ2});
		for (uint32_t i = 0; i < kLoops; i++)
			s.Word(GifReg::Rgbaq(1, 2, 3, 4, 1.0f)).Word(GifReg::Xyz(i, i, i));
		return s;
	}

	void RunStream(benchmark::State& state, const GifStreamBuilder& s)
	{
		// One renderer serves all iterations, so register state left by one pass carries into the
		// next.
		BenchRenderer gs;
		for (auto _ : state)
		{
			gs.TransferPath3(s.data(), s.size());
			benchmark::ClobberMemory();
		}
		// size() counts 16-byte quadwords: 2000 loops of three packed registers are 6000 of them,
		// 96000 bytes, besides the tag.
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.size() * 16);
	}
} // namespace

// The baseline: copying the bytes of the vertex stream.
static void BM_CopyStream(benchmark::State& state)
{
	const GifStreamBuilder s = VertexLoops();
	std::vector<uint8_t> dst(s.size() * 16);
	for (auto _ : state)
	{
		std::memcpy(dst.data(), s.data(), dst.size());
		// Nothing reads dst, so without these two barriers the compiler could drop the copy.
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dst.size()));
}
BENCHMARK(BM_CopyStream);

static void BM_GifVertexLoops(benchmark::State& state)
{
	RunStream(state, VertexLoops());
}
BENCHMARK(BM_GifVertexLoops);

static void BM_GifGenericLoops(benchmark::State& state)
{
	RunStream(state, GenericLoops());
}
BENCHMARK(BM_GifGenericLoops);

static void BM_GifRegisterWrites(benchmark::State& state)
{
	RunStream(state, RegisterWrites());
}
BENCHMARK(BM_GifRegisterWrites);

static void BM_GifRegisterList(benchmark::State& state)
{
	RunStream(state, RegisterList());
}
BENCHMARK(BM_GifRegisterList);
