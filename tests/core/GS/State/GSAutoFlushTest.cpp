// The auto-flush test, driven through GIF streams: a primitive whose texture lies in memory the
// queued primitives have drawn issues them first, with reason AUTOFLUSH OVERLAP DETECTED.

#include "../GSDrawAnalysisTestUtil.h"

#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using namespace kvex::test;
using Addr = GIFRegAddress;
using Reg = GIFPackedRegister;

namespace
{
	constexpr uint32_t kAutoFlush = GSFlushAutoFlush;
	constexpr uint32_t kContextChange = GSFlushContextChange;

	// A vertex in pixels with UV texel coordinates (in 1/16 texel steps).
	struct UvPoint
	{
		uint32_t x;
		uint32_t y;
		float u;
		float v;
	};

	// A vertex in pixels with STQ coordinates, Q as raw bits so that zero, NaN and infinity get in.
	struct StqPoint
	{
		uint32_t x;
		uint32_t y;
		float s;
		float t;
		uint32_t q;
	};

	// Each draw the GS handed off: its flush reason and index count.
	using Draws = std::vector<std::pair<uint32_t, uint32_t>>;

	class Rig
	{
	public:
		explicit Rig(uint8_t level = 2)
			: m_gs(Options(level))
		{
		}

		RecordingRenderer& gs() { return m_gs; }

		// Frame at page 0 (640 wide, C_32), depth at page 0x100, the texture 1024 x 512 at the
		// frame's base, nothing masked or tested, then PRIM.
		void Setup(PrimBits prim, const std::vector<std::pair<Addr, uint64_t>>& changes = {})
		{
			GifStreamBuilder s;
			s.WriteRegisters({{Addr::SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {Addr::FRAME_1, FrameValue(0, 10, GSPsm::C_32)},
				{Addr::ZBUF_1, ZbufValue(0x100, GSPsm::Z_32)}, {Addr::TEX0_1, Tex0Value(0, 10, GSPsm::C_32, 10, 9)}, {Addr::TEST_1, 0},
				{Addr::CLAMP_1, 0}, {Addr::TEX1_1, 0}});
			for (const auto& [address, value] : changes)
				s.WriteRegisters({{address, value}});
			s.WriteRegisters({{Addr::PRIM, prim.Value()}});
			Send(s);
		}

		void Uv(std::initializer_list<UvPoint> points)
		{
			GifStreamBuilder s;
			for (const UvPoint& p : points)
			{
				s.WriteRegisters({{Addr::UV, GifReg::Uv(static_cast<uint32_t>(p.u * 16.0f), static_cast<uint32_t>(p.v * 16.0f))},
					{Addr::XYZ2, GifReg::Xyz(p.x * 16, p.y * 16, 0)}});
			}
			Send(s);
		}

		// STQ vertices through the PACKED loop, which passes a NaN Q on.
		void Stq(std::initializer_list<StqPoint> points)
		{
			GifStreamBuilder s;
			s.Tag(static_cast<uint32_t>(points.size()), GIFDataFormat::Packed, {Reg::STQ, Reg::RGBA, Reg::XYZF2});
			for (const StqPoint& p : points)
				s.PackedSTQBits(GifReg::FloatBits(p.s), GifReg::FloatBits(p.t), p.q).PackedRGBA(0x80, 0x80, 0x80, 0x80).PackedXYZF(p.x * 16, p.y * 16, 0, 0);
			Send(s);
		}

		void Write(std::initializer_list<std::pair<Addr, uint64_t>> writes)
		{
			GifStreamBuilder s;
			s.WriteRegisters(writes);
			Send(s);
		}

		// Issues what is still queued and lists every draw.
		Draws Finish()
		{
			m_gs.FlushWithReason(kContextChange);
			Draws out;
			for (const RecordedDraw& d : m_gs.draws())
				out.emplace_back(d.flushReason, static_cast<uint32_t>(d.indices.size()));
			return out;
		}

	private:
		static GSStateOptions Options(uint8_t level)
		{
			GSStateOptions o;
			o.UserHacks_AutoFlushLevel = level;
			return o;
		}

		void Send(const GifStreamBuilder& s) { SendGif(m_gs, GifPath::Path3, s.data(), s.size()); }

		RecordingRenderer m_gs;
	};

	const Draws kOneDraw = {{kContextChange, 6}};
	const Draws kFlushed = {{kAutoFlush, 3}, {kContextChange, 3}};

	// The first triangle draws (100, 100)-(132, 132) from texels far away; the second reads the
	// texels given.
	struct TriangleCase
	{
		std::string name;
		std::vector<std::pair<Addr, uint64_t>> changes;
		UvPoint second[3];
		bool flushes;
	};

	TEST(GSAutoFlush, TrianglesReadingWhatTheDrawWrote)
	{
		const UvPoint overDrawn[3] = {{200, 200, 100, 100}, {232, 200, 132, 100}, {200, 232, 100, 132}};
		const UvPoint elsewhere[3] = {{200, 200, 400, 300}, {232, 200, 432, 300}, {200, 232, 400, 332}};
		const TriangleCase cases[] = {
			{"texels over the drawn area", {}, {overDrawn[0], overDrawn[1], overDrawn[2]}, true},
			{"texels elsewhere", {}, {elsewhere[0], elsewhere[1], elsewhere[2]}, false},
			{"the alpha test never passes and the frame is kept", {{Addr::TEST_1, TestValue(true, 0, 0, 2)}, {Addr::ZBUF_1, ZbufValue(0, GSPsm::Z_32)}},
				{overDrawn[0], overDrawn[1], overDrawn[2]}, false},
			{"the alpha test never passes but the frame is written", {{Addr::TEST_1, TestValue(true, 0, 0, 1)}},
				{overDrawn[0], overDrawn[1], overDrawn[2]}, true},
			{"every frame bit masked", {{Addr::FRAME_1, FrameValue(0, 10, GSPsm::C_32, 0xFFFFFFFF)}},
				{overDrawn[0], overDrawn[1], overDrawn[2]}, false},
			{"an alpha-only texture over a 24-bit frame", {{Addr::FRAME_1, FrameValue(0, 10, GSPsm::C_24)},
				{Addr::TEX0_1, Tex0Value(0, 10, GSPsm::P_8H, 10, 9)}}, {overDrawn[0], overDrawn[1], overDrawn[2]}, false},
			{"an alpha-only texture over a 32-bit frame", {{Addr::TEX0_1, Tex0Value(0, 10, GSPsm::P_8H, 10, 9)}},
				{overDrawn[0], overDrawn[1], overDrawn[2]}, true},
			{"a texture somewhere else", {{Addr::TEX0_1, Tex0Value(0x40, 10, GSPsm::C_32, 10, 9)}}, {overDrawn[0], overDrawn[1], overDrawn[2]},
				false},
			{"the region clamp keeps the texels away", {{Addr::CLAMP_1, ClampValue(2, 0, 300, 310)}},
				{overDrawn[0], overDrawn[1], overDrawn[2]}, false},
			// Region repeat reads (u AND MINU) OR MAXU: from MAXU up to MINU OR MAXU.
			{"the region repeat keeps the texels away", {{Addr::CLAMP_1, ClampValue(3, 0, 7, 300)}},
				{overDrawn[0], overDrawn[1], overDrawn[2]}, false},
			{"the region repeat reaches the drawn area", {{Addr::CLAMP_1, ClampValue(3, 0, 100, 20)}},
				{overDrawn[0], overDrawn[1], overDrawn[2]}, true},
			{"a texture twice as wide as the frame", {{Addr::TEX0_1, Tex0Value(0, 20, GSPsm::C_32, 10, 9)}},
				{overDrawn[0], overDrawn[1], overDrawn[2]}, true},
		};
		for (const TriangleCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			Rig rig;
			rig.Setup({.type = 3, .tme = true, .fst = true}, c.changes);
			rig.Uv({{100, 100, 300, 0}, {132, 100, 332, 0}, {100, 132, 300, 20}});
			rig.Uv({c.second[0], c.second[1], c.second[2]});
			EXPECT_EQ(rig.Finish(), c.flushes ? kFlushed : kOneDraw);
		}
	}

	TEST(GSAutoFlush, ATextureFlushSkipsThePageTests)
	{
		// The first triangle reads near where it draws; the second reads in the same texture page as
		// the first triangle's last texel, which alone lets it through.
		for (const bool texflush : {false, true})
		{
			SCOPED_TRACE(texflush ? "TEXFLUSH" : "no TEXFLUSH");
			Rig rig;
			rig.Setup({.type = 3, .tme = true, .fst = true});
			rig.Uv({{100, 100, 100, 100}, {132, 100, 110, 100}, {100, 132, 100, 110}});
			if (texflush)
				rig.Write({{Addr::TEXFLUSH, 0}});
			rig.Uv({{200, 200, 104, 104}, {232, 200, 120, 104}, {200, 232, 104, 120}});
			EXPECT_EQ(rig.Finish(), texflush ? kFlushed : kOneDraw);
		}
	}

	TEST(GSAutoFlush, TextureAtTheDepthBuffer)
	{
		// A depth view of the depth buffer, drawn over a colour frame: the queued triangle's pixels
		// are looked for half a page away, at (32, 0)-(48, 16).
		struct Case
		{
			std::string name;
			uint64_t zbuf;
			uint64_t test;
			UvPoint second[3];
			bool flushes;
		};
		const uint64_t zbuf = ZbufValue(0x50, GSPsm::Z_32);
		const UvPoint shifted[3] = {{300, 300, 36, 4}, {316, 300, 40, 4}, {300, 316, 36, 8}};
		const UvPoint unshifted[3] = {{300, 300, 4, 4}, {316, 300, 8, 4}, {300, 316, 4, 8}};
		const Case cases[] = {
			{"depth written", zbuf, 0, {shifted[0], shifted[1], shifted[2]}, true},
			{"where the pixels lie, not their depth view", zbuf, 0, {unshifted[0], unshifted[1], unshifted[2]}, false},
			{"depth masked", ZbufValue(0x50, GSPsm::Z_32, true), 0, {shifted[0], shifted[1], shifted[2]}, false},
			{"alpha test never passes, keep", zbuf, TestValue(true, 0, 0, 0), {shifted[0], shifted[1], shifted[2]}, false},
			{"alpha test never passes, depth only", zbuf, TestValue(true, 0, 0, 2), {shifted[0], shifted[1], shifted[2]}, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Rig rig;
			rig.Setup({.type = 3, .tme = true, .fst = true},
				{{Addr::ZBUF_1, c.zbuf}, {Addr::TEST_1, c.test}, {Addr::TEX0_1, Tex0Value(0x50 * 32, 10, GSPsm::Z_32, 10, 9)}});
			rig.Uv({{0, 0, 36, 100}, {16, 0, 40, 100}, {0, 16, 36, 104}});
			rig.Uv({c.second[0], c.second[1], c.second[2]});
			EXPECT_EQ(rig.Finish(), c.flushes ? kFlushed : kOneDraw);
		}
	}

	TEST(GSAutoFlush, GuestMipLevels)
	{
		// The level that lies at the frame, and the levels of detail the second triangle's
		// vertices ask for (K - log2 |Q|, or K itself with LCM), must meet. The first triangle draws
		// (0, 0)-(32, 32); the second reads texels (10, 10)-(20, 20) of the level.
		struct Case
		{
			std::string name;
			bool frameAtLevel1;
			uint32_t lcm;
			int32_t k; // 1/16 units
			uint32_t q;
			bool flushes;
		};
		const uint32_t nan = 0x7FC00000;
		const uint32_t inf = 0x7F800000;
		const uint32_t negativeZero = 0x80000000;
		const Case cases[] = {
			{"level 0, Q 1: level of detail 0", false, 0, 0, GifReg::FloatBits(1.0f), true},
			{"level 0, Q 1/4: level of detail 2", false, 0, 0, GifReg::FloatBits(0.25f), false},
			{"level 1, Q 1/2: level of detail 1", true, 0, 0, GifReg::FloatBits(0.5f), true},
			{"level 1, Q 1: level of detail 0", true, 0, 0, GifReg::FloatBits(1.0f), false},
			{"level 1, Q 1/4: level of detail 2", true, 0, 0, GifReg::FloatBits(0.25f), false},
			{"level 0, Q -0: an infinite level of detail", false, 0, 0, negativeZero, false},
			{"level 0, Q infinite: a level of detail of minus infinity", false, 0, 0, inf, false},
			{"level 0, Q NaN: counted as level 0", false, 0, 0, nan, true},
			{"LCM with K 1 reaches level 1", true, 1, 16, GifReg::FloatBits(1.0f), true},
			{"LCM with K 1.5 reaches level 1", true, 1, 24, GifReg::FloatBits(8.0f), true},
			{"LCM with K 0 stays at level 0", true, 1, 0, GifReg::FloatBits(0.5f), false},
			{"LCM with K -1 stays at level 0", true, 1, -16, GifReg::FloatBits(0.5f), false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Rig rig;
			GIFRegTEX1 tex1{};
			tex1.MXL = 1;
			tex1.MMIN = 2;
			tex1.LCM = c.lcm;
			tex1.K = c.k;
			// Level 0 at the frame, level 1 at block 0x3000, or the other way round.
			const uint32_t level0 = c.frameAtLevel1 ? 0x3000 : 0;
			const uint64_t level1 = c.frameAtLevel1 ? (10ull << 14) : (0x3000 | (10ull << 14));
			rig.Setup({.type = 3, .tme = true},
				{{Addr::TEX0_1, Tex0Value(level0, 10, GSPsm::C_32, 10, 9)}, {Addr::TEX1_1, tex1.U64}, {Addr::MIPTBP1_1, level1}});
			rig.Stq({{0, 0, 0.5f, 0.5f, GifReg::FloatBits(1.0f)}, {32, 0, 0.6f, 0.5f, GifReg::FloatBits(1.0f)}, {0, 32, 0.5f, 0.6f, GifReg::FloatBits(1.0f)}});
			// Texels 10 to 20 of the level: at level 1 of a 1024 x 512 texture, twice that in level 0 units.
			const float q = std::bit_cast<float>(c.q);
			const float scale = c.frameAtLevel1 ? 2.0f : 1.0f;
			const float s0 = 10.0f * scale / 1024.0f;
			const float s1 = 20.0f * scale / 1024.0f;
			const float t0 = 10.0f * scale / 512.0f;
			const float t1 = 20.0f * scale / 512.0f;
			rig.Stq({{300, 300, s0 * q, t0 * q, c.q}, {332, 300, s1 * q, t0 * q, c.q}, {300, 332, s0 * q, t1 * q, c.q}});
			EXPECT_EQ(rig.Finish(), c.flushes ? kFlushed : kOneDraw);
		}
	}

	// A strip whose every triangle reads its own pixels: vertex i at (64 i, 0 or 64) reads the same
	// texels, so each triangle's texels start a page past the last vertex drawn.
	TEST(GSAutoFlush, StripsAndFansTestEveryOtherTriangle)
	{
		auto vertex = [](uint32_t i) {
			const uint32_t x = 64 * i;
			const uint32_t y = (i % 2) * 64;
			return UvPoint{x, y, static_cast<float>(x), static_cast<float>(y)};
		};
		struct Case
		{
			std::string name;
			uint32_t type;
			uint8_t level;
			bool texflushAfterFirst;
			Draws draws;
		};
		const Case cases[] = {
			{"a strip tests at even index counts", 4, 2, false, {{kAutoFlush, 6}, {kAutoFlush, 6}, {kAutoFlush, 6}, {kContextChange, 6}}},
			{"a strip after TEXFLUSH tests its second triangle", 4, 2, true,
				{{kAutoFlush, 3}, {kAutoFlush, 6}, {kAutoFlush, 6}, {kAutoFlush, 6}, {kContextChange, 3}}},
			{"a list tests every triangle", 3, 2, false,
				{{kAutoFlush, 3}, {kAutoFlush, 3}, {kAutoFlush, 3}, {kAutoFlush, 3}, {kAutoFlush, 3}, {kAutoFlush, 3}, {kAutoFlush, 3},
					{kContextChange, 3}}},
			{"sprites only: triangles are not tested", 4, 1, false, {{kContextChange, 24}}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Rig rig(c.level);
			rig.Setup({.type = c.type, .tme = true, .fst = true});
			if (c.type == 4)
			{
				rig.Uv({vertex(0), vertex(1), vertex(2)});
				if (c.texflushAfterFirst)
					rig.Write({{Addr::TEXFLUSH, 0}});
				for (uint32_t i = 3; i < 10; i++)
					rig.Uv({vertex(i)});
			}
			else
			{
				for (uint32_t k = 0; k < 8; k++)
					rig.Uv({vertex(k), vertex(k + 1), vertex(k + 2)});
			}
			EXPECT_EQ(rig.Finish(), c.draws);
		}
	}

	TEST(GSAutoFlush, WhichPrimitiveTypesAreTestedAtEachLevel)
	{
		// Two primitives of each type, the second reading where the first drew.
		struct Case
		{
			std::string name;
			uint32_t type;
			uint8_t level;
			bool flushes;
		};
		const Case cases[] = {
			{"points, disabled: their members always test", 0, 0, true},
			{"points, sprites only", 0, 1, false},
			{"points, all primitives", 0, 2, true},
			{"lines, disabled", 1, 0, false},
			{"lines, sprites only", 1, 1, false},
			{"lines, all primitives", 1, 2, true},
			{"sprites, disabled", 6, 0, false},
			{"sprites, sprites only", 6, 1, true},
			{"sprites, all primitives", 6, 2, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Rig rig(c.level);
			rig.Setup({.type = c.type, .tme = true, .fst = true});
			if (c.type == 0)
			{
				rig.Uv({{100, 100, 300, 300}});
				rig.Uv({{200, 200, 100, 100}});
			}
			else
			{
				rig.Uv({{100, 100, 300, 300}, {132, 132, 310, 310}});
				rig.Uv({{200, 200, 100, 100}, {232, 232, 132, 132}});
			}
			const uint32_t n = c.type == 0 ? 1 : 2;
			EXPECT_EQ(rig.Finish(), c.flushes ? (Draws{{kAutoFlush, n}, {kContextChange, n}}) : (Draws{{kContextChange, 2 * n}}));
		}
	}

	TEST(GSAutoFlush, TheNewVertexTruncatesAndStoredOnesRound)
	{
		// A 16 x 512 STQ texture; the first sprite draws (0, 0)-(8, 8) from texels at v 100. The
		// second reads from u 15 down to 7.6 (S/Q x 16), which counts as 7 for the vertex arriving
		// and 8 for the one stored: only 7 reaches into the drawn pixels 0-7.
		for (const bool storedFirst : {true, false})
		{
			SCOPED_TRACE(storedFirst ? "7.6 on the stored corner" : "7.6 on the arriving corner");
			Rig rig;
			rig.Setup({.type = 6, .tme = true}, {{Addr::TEX0_1, Tex0Value(0, 10, GSPsm::C_32, 4, 9)}});
			const uint32_t one = GifReg::FloatBits(1.0f);
			rig.Stq({{0, 0, 0, 100.0f / 512, one}, {8, 8, 0.5f, 110.0f / 512, one}});
			const float at76 = 7.6f / 16;
			const float at15 = 15.0f / 16;
			const float first = storedFirst ? at76 : at15;
			const float second = storedFirst ? at15 : at76;
			rig.Stq({{300, 300, first, 0, one}, {310, 310, second, 5.0f / 512, one}});
			EXPECT_EQ(rig.Finish(), storedFirst ? (Draws{{kContextChange, 4}}) : (Draws{{kAutoFlush, 2}, {kContextChange, 2}}));
		}
	}

	TEST(GSAutoFlush, ASpritesSecondCornerIsShiftedAsAPixel)
	{
		// A depth view of the colour frame: the first sprite's pixels (0, 0)-(32, 8) are looked
		// for half a page away. Its last pixel (31, 7) maps to (63, 23), so the sprite spans
		// (32, 16)-(64, 24) there, and texels (50, 18) lie in it.
		struct Case
		{
			std::string name;
			float u;
			bool flushes;
		};
		const Case cases[] = {{"inside the shifted sprite", 50, true}, {"left of it", 20, false}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Rig rig;
			rig.Setup({.type = 6, .tme = true, .fst = true}, {{Addr::TEX0_1, Tex0Value(0, 10, GSPsm::Z_32, 10, 9)}});
			rig.Uv({{0, 0, 0, 200}, {32, 8, 32, 208}});
			rig.Uv({{300, 300, c.u, 18}, {305, 302, c.u + 5, 20}});
			EXPECT_EQ(rig.Finish(), c.flushes ? (Draws{{kAutoFlush, 2}, {kContextChange, 2}}) : (Draws{{kContextChange, 4}}));
		}
	}

	TEST(GSAutoFlush, ChannelShufflesAreLetThrough)
	{
		// The second sprite always reads the texels (0, 0)-(8, 8) the first drew; only the first
		// sprite's shape, the formats and the write mask decide whether it is a shuffle.
		struct Case
		{
			std::string name;
			uint64_t frame;
			uint64_t tex0;
			UvPoint first[2];
			UvPoint second[2];
			bool flushes;
		};
		const uint64_t alphaOnly = FrameValue(0, 10, GSPsm::C_32, 0x00FFFFFF);
		const uint64_t c16 = Tex0Value(0, 10, GSPsm::C_16, 10, 9);
		const uint64_t frame16 = FrameValue(0, 10, GSPsm::C_16);
		const uint64_t p8 = Tex0Value(0, 10, GSPsm::P_8, 10, 9);
		const uint64_t frame32 = FrameValue(0, 10, GSPsm::C_32);
		const Case cases[] = {
			{"16-bit view of a 32-bit frame, alpha written, first texels in a column's first half", alphaOnly, c16,
				{{0, 0, 64, 0}, {8, 8, 72, 8}}, {{8, 0, 0, 0}, {16, 8, 8, 8}}, false},
			{"the same, first texels in a column's second half", alphaOnly, c16, {{0, 0, 72, 0}, {8, 8, 80, 8}}, {{8, 0, 0, 0}, {16, 8, 8, 8}},
				true},
			{"the same, all channels written", frame32, c16, {{0, 0, 64, 0}, {8, 8, 72, 8}}, {{8, 0, 0, 0}, {16, 8, 8, 8}}, true},
			{"16-bit on 16-bit, texels 64 pixels right of every sprite", frame16, c16, {{0, 0, 64, 0}, {8, 8, 72, 8}},
				{{64, 0, 0, 0}, {80, 8, 16, 8}}, false},
			{"16-bit on 16-bit, texels at another distance", frame16, c16, {{0, 0, 60, 0}, {8, 8, 68, 8}}, {{64, 0, 0, 0}, {80, 8, 16, 8}},
				true},
			{"8-bit palette view, 8 pixels wide", frame32, p8, {{0, 0, 200, 0}, {8, 8, 208, 8}}, {{8, 0, 0, 0}, {16, 8, 8, 8}}, false},
			{"8-bit palette view, 9 pixels wide", frame32, p8, {{0, 0, 200, 0}, {9, 8, 209, 8}}, {{8, 0, 0, 0}, {16, 8, 8, 8}}, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Rig rig;
			rig.Setup({.type = 6, .tme = true, .fst = true}, {{Addr::FRAME_1, c.frame}, {Addr::TEX0_1, c.tex0}});
			rig.Uv({c.first[0], c.first[1]});
			rig.Uv({c.second[0], c.second[1]});
			EXPECT_EQ(rig.Finish(), c.flushes ? (Draws{{kAutoFlush, 2}, {kContextChange, 2}}) : (Draws{{kContextChange, 4}}));
		}
	}
} // namespace
