// The draw rewrites on draws from GIF streams, and the pixel address every format shares.

#include "AssertionCapture.h"
#include "../../GSDrawAnalysisTestUtil.h"
#include "GSRendererHWHarness.h"
#include "GSTextureCacheFixture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;
using Reg = GIFPackedRegister;

namespace
{
	// XYOFFSET of the draws, in 1/16 pixel.
	constexpr uint32_t kOfx = 100 * 16;
	// Both offsets are nonzero and differ, so a rewrite that lost or swapped them would miss the
	// expected positions.
	constexpr uint32_t kOfy = 50 * 16;

	struct Sprite
	{
		GSRect pos; // pixels
		GSRect tex; // texels
		uint8_t alpha = 0x80;
	};

	uint64_t SpritePrim(bool tme, bool fst)
	{
		GIFRegPRIM prim{};
		prim.PRIM = GSPrimType::Sprite;
		prim.TME = tme;
		prim.FST = fst;
		return prim.U64;
	}

	// A sprite draw of a 64 x 32 texture (TW 6, TH 5) into a 640-wide frame, with UV or STQ
	// coordinates.
	GifStreamBuilder SpriteDraw(const std::vector<Sprite>& sprites, bool fst, uint64_t frame = FrameValue(0, 10, GSPsm::C_32))
	{
		GifStreamBuilder s;
		s.WriteRegisters({{Addr::FRAME_1, frame}, {Addr::SCISSOR_1, HwReg::Scissor(0, 0, 639, 447)},
			{Addr::XYOFFSET_1, kOfx | (uint64_t{kOfy} << 32)}, {Addr::TEX0_1, Tex0Value(0x2000, 1, GSPsm::C_32, 6, 5)},
			{Addr::TEST_1, 0}, {Addr::PRIM, SpritePrim(true, fst)}});
		// Each loop of the tag sends one vertex, colour, then coordinates, then the XYZ2 that
		// kicks it; a sprite takes two.
		s.Tag(static_cast<uint32_t>(sprites.size() * 2), GIFDataFormat::Packed, {Reg::RGBA, fst ? Reg::UV : Reg::STQ, Reg::XYZ2});
		for (const Sprite& sp : sprites)
		{
			for (int corner = 0; corner < 2; corner++)
			{
				const int32_t x = corner ? sp.pos.right : sp.pos.left;
				const int32_t y = corner ? sp.pos.bottom : sp.pos.top;
				const int32_t u = corner ? sp.tex.right : sp.tex.left;
				const int32_t v = corner ? sp.tex.bottom : sp.tex.top;
				// Blue is 30 at the first corner and 31 at the second, so a test can tell which
				// vertex a rewritten one got its colour from.
				s.PackedRGBA(10, 20, static_cast<uint8_t>(30 + corner), sp.alpha);
				if (fst)
					s.PackedUV(static_cast<uint32_t>(u * 16), static_cast<uint32_t>(v * 16));
				else
					s.PackedSTQ(static_cast<float>(u) / 64.0f, static_cast<float>(v) / 32.0f, 1.0f);
				s.PackedXYZ(kOfx + static_cast<uint32_t>(x * 16), kOfy + static_cast<uint32_t>(y * 16), 5);
			}
		}
		return s;
	}

	// Sends the draw and runs check inside it; fails when no draw ran.
	void InDraw(GSRendererHWHarness& h, const GifStreamBuilder& stream, std::function<void(GSRendererHWTestAccess&)> check)
	{
		const uint32_t before = h.renderer->DrawCount();
		// The check runs inside the draw that Send and Flush bring about. The count must rise by
		// exactly one: with no draw the check would pass without having run, and with two it would
		// run twice.
		h.renderer->OnDraw(std::move(check));
		h.Send(stream);
		h.Flush();
		EXPECT_EQ(h.renderer->DrawCount(), before + 1);
		// The check may hold references to the caller's locals, so it must not outlive this call.
		h.renderer->OnDraw(nullptr);
	}

	int32_t X(const GSGuestVertex& v)
	{
		return static_cast<int32_t>(v.XY & 0xFFFF);
	}
	int32_t Y(const GSGuestVertex& v)
	{
		return static_cast<int32_t>(v.XY >> 16);
	}

	// The texture rectangles join up along u, while the positions leave 4-pixel gaps and the third
	// sprite sits 10 pixels lower.
	const std::vector<Sprite> kThreeSprites = {
		{{0, 0, 16, 8}, {0, 0, 16, 8}}, {{20, 0, 36, 8}, {16, 0, 32, 8}}, {{40, 10, 56, 18}, {32, 8, 48, 16}}};
} // namespace

TEST(GSRendererHWRewrites, ReplaceDrawWithSpriteTakesBothCoordinateForms)
{
	for (const bool fst : {true, false})
	{
		GSRendererHWHarness h;
		InDraw(h, SpriteDraw(kThreeSprites, fst), [fst](GSRendererHWTestAccess& r) {
			r.ReplaceDrawWithSprite({16, 8, 48, 24}, {16, 8, 48, 24}, {64, 32}, {0, 0, 300, 200});
			const GSGuestVertex* v = r.Vertices().vertices;
			EXPECT_EQ(X(v[0]), static_cast<int32_t>(kOfx) + 16 * 16);
			EXPECT_EQ(Y(v[0]), static_cast<int32_t>(kOfy) + 8 * 16);
			EXPECT_EQ(X(v[1]), static_cast<int32_t>(kOfx) + 48 * 16);
			EXPECT_EQ(Y(v[1]), static_cast<int32_t>(kOfy) + 24 * 16);
			if (fst)
			{
				EXPECT_EQ(v[0].UV, (16u * 16) | ((8u * 16) << 16));
				EXPECT_EQ(v[1].UV, (48u * 16) | ((24u * 16) << 16));
			}
			else
			{
				// STQ coordinates are divided by the 64 x 32 texture: 16 / 64 and 8 / 32 give
				// 0.25, 48 / 64 and 24 / 32 give 0.75.
				EXPECT_EQ(v[0].S, 0.25f);
				EXPECT_EQ(v[0].T, 0.25f);
				EXPECT_EQ(v[1].S, 0.75f);
				EXPECT_EQ(v[1].T, 0.75f);
			}
			// The first vertex takes the sprite's colour.
			EXPECT_EQ(v[0].B, 31);
			EXPECT_EQ(r.Vertices().tail, 2u);
			EXPECT_EQ(r.Indices().count, 2u);
			EXPECT_EQ(r.DrawRect(), (GSRect{16, 8, 48, 24}));
			const int32_t* scissor = r.DrawContextRegisters().scissor;
			EXPECT_EQ((GSRect{scissor[0], scissor[1], scissor[2], scissor[3]}), (GSRect{0, 0, 300, 200}));
			// What was worked out for the three sprites no longer fits: a single sprite cannot
			// overlap another, and the old draw list has to go.
			EXPECT_EQ(r.PrimOverlap(), GSPrimOverlap::No);
			EXPECT_TRUE(r.DrawList().empty());
			// The trace has to follow the new vertices too, in pixels and texels with the offset
			// taken off.
			EXPECT_EQ(r.Trace().minPosition[0], 16.0f);
			EXPECT_EQ(r.Trace().maxTexture[1], 24.0f);
			EXPECT_EQ(r.Trace().minColour[2], 31);
			EXPECT_EQ(r.Trace().equalMask & 0xCFFFFu, 0xCFFFFu);
		});
	}
}

TEST(GSRendererHWRewrites, SpritesExpandToTrianglePairs)
{
	GSRendererHWHarness h;
	InDraw(h, SpriteDraw(kThreeSprites, true), [](GSRendererHWTestAccess& r) {
		ASSERT_TRUE(r.ExpandSpritesToTriangles());
		// Two vertices per sprite become four and two indices become six: 3 * 4 = 12 and 3 * 6 =
		// 18. The last quad starts at vertex 8.
		ASSERT_EQ(r.Vertices().tail, 12u);
		ASSERT_EQ(r.Indices().count, 18u);
		const std::vector<uint16_t> last(r.Indices().indices + 12, r.Indices().indices + 18);
		EXPECT_EQ(last, (std::vector<uint16_t>{8, 9, 10, 9, 10, 11}));
		// Sprite 1's corners: (20, 0) to (36, 8); each corner takes the second vertex's colour.
		const GSGuestVertex* v = r.Vertices().vertices + 4;
		const int32_t x0 = static_cast<int32_t>(kOfx) + 20 * 16, x1 = static_cast<int32_t>(kOfx) + 36 * 16;
		const int32_t y0 = static_cast<int32_t>(kOfy), y1 = static_cast<int32_t>(kOfy) + 8 * 16;
		// Order is top left, top right, bottom left, bottom right, which the index pattern 0, 1,
		// 2, 1, 2, 3 relies on.
		const int32_t expected[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(X(v[i]), expected[i][0]) << i;
			EXPECT_EQ(Y(v[i]), expected[i][1]) << i;
			EXPECT_EQ(v[i].B, 31) << i;
		}
		// The new corners mix the two vertices: top right has u 32 from the second and v 0 from
		// the first, bottom left has u 16 from the first and v 8 from the second.
		EXPECT_EQ(v[1].UV, (32u * 16) | 0u);
		EXPECT_EQ(v[2].UV, (16u * 16) | ((8u * 16) << 16));
	});
}

TEST(GSRendererHWRewrites, OneVertexIsNoSpriteToExpand)
{
	GSRendererHWHarness h;
	InDraw(h, SpriteDraw(kThreeSprites, true), [](GSRendererHWTestAccess& r) {
		r.Vertices().tail = 1;
		const GSGuestVertex before = r.Vertices().vertices[0];
		// True means the draw can go on: with less than one pair there is nothing to expand, and
		// the lone vertex stays byte for byte.
		EXPECT_TRUE(r.ExpandSpritesToTriangles());
		EXPECT_EQ(r.Vertices().tail, 1u);
		EXPECT_EQ(std::memcmp(&before, &r.Vertices().vertices[0], sizeof(before)), 0);
	});
}

TEST(GSRendererHWRewrites, SpriteIndicesExpandForTheVertexShader)
{
	GSRendererHWHarness h;
	InDraw(h, SpriteDraw(kThreeSprites, true), [](GSRendererHWTestAccess& r) {
		uint16_t* indices = r.Indices().indices;
		// Corner numbers are four times the vertex index, with 0 and 1 added for a sprite's first
		// vertex and 2 and 3 for its second: vertices 2 and 3 give 8, 9, 14 and 15.
		indices[0] = 2;
		indices[1] = 3;
		r.Indices().count = 2;
		ASSERT_TRUE(r.ExpandSpriteIndices());
		EXPECT_EQ(std::vector<uint16_t>(indices, indices + r.Indices().count), (std::vector<uint16_t>{8, 9, 14, 9, 14, 15}));

		// The expansion is in place, and the first sprite's six indices cover slots 2 and 3, where
		// the second sprite's input lies, so that input must be read before it is overwritten.
		indices[0] = 0;
		indices[1] = 1;
		indices[2] = 2;
		indices[3] = 3;
		r.Indices().count = 4;
		ASSERT_TRUE(r.ExpandSpriteIndices());
		EXPECT_EQ(std::vector<uint16_t>(indices, indices + r.Indices().count),
			(std::vector<uint16_t>{0, 1, 6, 1, 6, 7, 8, 9, 14, 9, 14, 15}));
	});
}

TEST(GSRendererHWRewrites, AnExpansionWithoutRoomLeavesTheDrawAlone)
{
	// Storage full of sprites and no memory to grow it: the draw is given up unchanged rather
	// than written past its storage.
	GSRendererHWHarness h;
	InDraw(h, SpriteDraw(kThreeSprites, true), [](GSRendererHWTestAccess& r) {
		const uint32_t capacity = r.VertexCapacity();
		AssertionCapture failures;
		r.FailAllocationsAfter(0);
		// Each pair doubles to four vertices, so full storage needs twice the capacity and has to
		// grow.
		r.Vertices().tail = capacity;
		EXPECT_FALSE(r.ExpandSpritesToTriangles());
		EXPECT_EQ(r.Vertices().tail, capacity);
		EXPECT_EQ(r.VertexCapacity(), capacity);

		const uint16_t first = r.Indices().indices[0];
		r.Indices().count = capacity * 2 + 2;
		EXPECT_FALSE(r.ExpandSpriteIndices());
		EXPECT_EQ(r.Indices().count, capacity * 2 + 2);
		EXPECT_EQ(r.Indices().indices[0], first);
		EXPECT_EQ(failures.count(), 2u) << "each failed growth is reported";
		// The stream's three sprites had six vertices and six indices; the counts go back to that
		// before allocation is allowed again.
		r.Vertices().tail = 6;
		r.Indices().count = 6;
		r.FailAllocationsAfter(-1);

		// With memory the storage grows first.
		r.Vertices().tail = capacity;
		EXPECT_TRUE(r.ExpandSpritesToTriangles());
		EXPECT_GE(r.VertexCapacity(), capacity * 2);
		EXPECT_EQ(r.Vertices().tail, capacity * 2);
		// Emptied so the rest of the draw does not process storage past the stream's own vertices.
		r.Vertices().tail = 0;
		r.Indices().count = 0;
	});
}

TEST(GSRendererHWRewrites, PostProcessingSpritesMergeWhenUpscaledFromATarget)
{
	// A 2 x 2 grid of 32 x 16 sprites, and rows of sprites whose heights differ.
	const std::vector<Sprite> grid = {{{0, 0, 32, 16}, {0, 0, 32, 16}}, {{32, 0, 64, 16}, {32, 0, 64, 16}},
		{{0, 16, 32, 32}, {0, 16, 32, 32}}, {{32, 16, 64, 32}, {32, 16, 64, 32}}};
	const std::vector<Sprite> rows = {{{0, 0, 32, 8}, {0, 0, 32, 8}}, {{32, 0, 64, 8}, {32, 0, 64, 8}},
		{{0, 8, 32, 24}, {0, 8, 32, 24}}, {{32, 8, 64, 24}, {32, 8, 64, 24}}};
	struct Case
	{
		const std::vector<Sprite>* sprites;
		float upscale;
		bool fromTarget;
		std::vector<GSRect> expected; // pixel rectangles of the sprites left
	};
	// Four 32 x 16 sprites collapse into one of 64 x 32. In the rows, the first pair folds into
	// one 64 x 8 sprite, while both sprites of the second row grow to the full row and both stay,
	// so that rectangle appears twice. At scale 1, or with a source not made from a target,
	// nothing merges.
	const Case cases[] = {
		{&grid, 2.0f, true, {{0, 0, 64, 32}}},
		// Only the sprites starting where the first one does are folded into it.
		{&rows, 2.0f, true, {{0, 0, 64, 8}, {0, 8, 64, 24}, {0, 8, 64, 24}}},
		{&grid, 1.0f, true, {{0, 0, 32, 16}, {32, 0, 64, 16}, {0, 16, 32, 32}, {32, 16, 64, 32}}},
		{&grid, 2.0f, false, {{0, 0, 32, 16}, {32, 0, 64, 16}, {0, 16, 32, 32}, {32, 16, 64, 32}}},
	};
	for (const Case& c : cases)
	{
		OlvixConfig::GraphicsOptions options;
		options.upscale_multiplier = c.upscale;
		options.UserHacks_merge_pp_sprite = true;
		GSRendererHWHarness h(options);
		// Built by hand to match the texture the stream sets, with no real target behind it: the
		// flag below is enough for the merge.
		GSTextureCache::Source source(MakeBufferTEX0(0x2000, 1, GSPsm::C_32, 6, 5), {});
		source.made_from_target = c.fromTarget;
		InDraw(h, SpriteDraw(*c.sprites, true), [&](GSRendererHWTestAccess& r) {
			r.MergePostProcessingSprites(&source);
			std::vector<GSRect> left;
			const GSGuestVertex* v = r.Vertices().vertices;
			// Writing the bound as i + 1 keeps an odd last vertex out and cannot wrap when the
			// tail is 0.
			for (uint32_t i = 0; i + 1 < r.Vertices().tail; i += 2)
				left.push_back({(X(v[i]) - static_cast<int32_t>(kOfx)) / 16, (Y(v[i]) - static_cast<int32_t>(kOfy)) / 16,
					(X(v[i + 1]) - static_cast<int32_t>(kOfx)) / 16, (Y(v[i + 1]) - static_cast<int32_t>(kOfy)) / 16});
			EXPECT_EQ(left, c.expected) << c.upscale << ' ' << c.fromTarget;
			EXPECT_EQ(r.Indices().count, r.Vertices().tail);
		});
	}
}

TEST(GSRendererHWRewrites, HalfPageSpritesMergeIntoOne)
{
	// Sprites of 32 x 16 texels, half a 32-bit page each; one of another size stops the merge.
	const std::vector<Sprite> halves = {{{0, 0, 32, 16}, {0, 0, 32, 16}}, {{32, 0, 64, 16}, {32, 0, 64, 16}}};
	// The second sprite draws 16 texels across 32 pixels, so its texture step differs from the
	// first's.
	const std::vector<Sprite> mixed = {{{0, 0, 32, 16}, {0, 0, 32, 16}}, {{32, 0, 64, 16}, {32, 0, 48, 16}}};
	for (const bool fst : {true, false})
	{
		GSRendererHWHarness h;
		InDraw(h, SpriteDraw(halves, fst), [](GSRendererHWTestAccess& r) {
			r.MergeUniformSprites();
			EXPECT_EQ(r.Vertices().tail, 2u);
			EXPECT_EQ(r.DrawRect(), (GSRect{0, 0, 64, 16}));
			EXPECT_EQ(X(r.Vertices().vertices[1]), static_cast<int32_t>(kOfx) + 64 * 16);
		});
		InDraw(h, SpriteDraw(mixed, fst), [](GSRendererHWTestAccess& r) {
			r.MergeUniformSprites();
			EXPECT_EQ(r.Vertices().tail, 4u);
		});
	}
}

TEST(GSLocalMemoryPixelAddress, EqualsTheFormatsOwnPixelFunctions)
{
	// Writing through a format's (x, y) writer reads back at PixelAddress, and the other way
	// round, for random pixels, bases and widths of every format.
	GSLocalMemory memory;
	std::mt19937 rng(60);
	SCOPED_TRACE("seed 60");
	for (uint32_t psm = 0; psm < 64; psm++)
	{
		// PS24 is laid out as 16-bit but its pixel functions address it as C_32.
		if (!GSIsValidPsm(psm) || psm == GSPsm::PS24)
			continue;
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		for (int i = 0; i < 2000; i++)
		{
			const int x = static_cast<int>(rng() % 2048);
			const int y = static_cast<int>(rng() % 2048);
			// The base can be any block, and 2048 rows from a high one run past the end of memory,
			// so the address and the format's own functions must wrap alike. The width is 1 to 63,
			// never 0.
			const uint32_t bp = rng() % GSLocalMemory::BlockCount;
			const uint32_t bw = 1 + rng() % 63;
			const uint32_t address = GSLocalMemory::PixelAddress(info.swizzle, x, y, bp, bw);

			// The two reads are compared with each other rather than with the value written, since
			// a narrow format keeps just some of its bits.
			info.writePixelXY(memory, x, y, rng(), bp, bw);
			ASSERT_EQ(info.readPixelAt(memory, address), info.readPixelXY(memory, x, y, bp, bw))
				<< GSPsmName(psm) << " at " << x << ',' << y << " bp " << bp << " bw " << bw;
			info.writePixelAt(memory, address, rng());
			ASSERT_EQ(info.readPixelXY(memory, x, y, bp, bw), info.readPixelAt(memory, address)) << GSPsmName(psm) << " at " << x << ',' << y;
		}
	}
}
