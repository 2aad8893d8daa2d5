#include "GifStreamBuilder.h"

#include "core/GS/State/GSState.h"

#include <benchmark/benchmark.h>

#include <cstdint>

// The vertex kick per primitive type: whole PACKED loops of STQ, RGBA, XYZF2 that close primitives
// inside the scissor, and the same under an empty scissor, where every primitive is rejected.

using namespace kvex::test;
using Reg = GIFPackedRegister;
using Addr = GIFRegAddress;

namespace
{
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

	constexpr uint32_t kVertices = 3000;

	GifStreamBuilder Stream(uint32_t prim, bool emptyScissor)
	{
		GifStreamBuilder s;
		const uint64_t scissor = emptyScissor ? 1 : (639ull << 16) | (447ull << 48);
		s.WriteRegisters({{Addr::SCISSOR_1, scissor}, {Addr::XYOFFSET_1, 0}});
		s.TagWithPrim(kVertices, GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2}, prim);
		for (uint32_t i = 0; i < kVertices; i++)
		{
			// A zigzag whose every run of three vertices spans a pixel both ways.
			const uint32_t x = 16 * (10 + (i * 7) % 600);
			const uint32_t y = 16 * (10 + (i & 1) * 20 + (i % 3) * 5);
			s.PackedSTQ(0.5f, 0.5f, 1.0f).PackedRGBA(1, 2, 3, 4).PackedXYZF(x, y, i, 0);
		}
		return s;
	}

	void RunKick(benchmark::State& state, bool emptyScissor)
	{
		const uint32_t prim = static_cast<uint32_t>(state.range(0));
		const GifStreamBuilder s = Stream(prim, emptyScissor);
		BenchRenderer gs;
		for (auto _ : state)
		{
			gs.TransferPath3(s.data(), s.size());
			// Each round ends its draw so that every round starts alike.
			gs.FlushWithReason(GSFlushContextChange);
			benchmark::ClobberMemory();
		}
		state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
	}
} // namespace

static void BM_KickDrawn(benchmark::State& state)
{
	RunKick(state, false);
}
BENCHMARK(BM_KickDrawn)->DenseRange(0, 6);

static void BM_KickRejected(benchmark::State& state)
{
	RunKick(state, true);
}
BENCHMARK(BM_KickRejected)->DenseRange(0, 6);
