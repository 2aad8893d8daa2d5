/*
 * Gives the drawer, rasterizer and list classes of each vector level the same alias names, so a
 * typed test is written once and instantiated for each level. The Level constant lets the skip
 * macro ask at run time whether the code can execute here.
 */
#pragma once

#include "GSScanlineHarness.h"

#include "core/GS/Renderers/SW/GSRasterizer.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"

#include <gtest/gtest.h>

namespace kvex::test
{
	// The rasterizer classes of one vector level, for typed tests; levels this processor cannot
	// run are skipped.
	struct Sse4Level
	{
		using Drawer = isa_sse4::GSDrawScanline;
		using Rasterizer = isa_sse4::GSRasterizer;
		using List = isa_sse4::GSRasterizerList;
		using Single = isa_sse4::GSSingleRasterizer;
		static constexpr VectorIsa Level = VectorIsa::SSE4;
	};
	struct AvxLevel
	{
		using Drawer = isa_avx::GSDrawScanline;
		using Rasterizer = isa_avx::GSRasterizer;
		using List = isa_avx::GSRasterizerList;
		using Single = isa_avx::GSSingleRasterizer;
		static constexpr VectorIsa Level = VectorIsa::AVX;
	};
	struct Avx2Level
	{
		using Drawer = isa_avx2::GSDrawScanline;
		using Rasterizer = isa_avx2::GSRasterizer;
		using List = isa_avx2::GSRasterizerList;
		using Single = isa_avx2::GSSingleRasterizer;
		static constexpr VectorIsa Level = VectorIsa::AVX2;
	};
	using RasterizerLevels = ::testing::Types<Sse4Level, AvxLevel, Avx2Level>;

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a void function such
// as SetUp, where a skip also keeps the test body from running.
#define KVEX_SKIP_UNLESS_RUNNABLE(L) \
	do \
	{ \
		if (!::kvex::test::FindScanlineLevel(L::Level)) \
		{ \
			GTEST_SKIP() << "this processor cannot run the level's code"; \
		} \
	} while (0)
} // namespace kvex::test
