// The shared draw tests as decision tables on draws from GIF streams: a row that triggers each
// condition and a near miss beside it.

#include "../../GSDrawAnalysisTestUtil.h"
#include "GSRendererHWDrawStream.h"
#include "GSRendererHWHarness.h"
#include "GSTextureCacheFixture.h"
#include "LogCapture.h"

#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kvex::test;
using Addr = GIFRegAddress;
using Reg = GIFPackedRegister;

namespace
{
	// One draw: its registers and a sprite over rect (or a 2 x 2 grid of sprites with grid).
	struct Draw
	{
		// The defaults make a plain opaque sprite: frame at page 0 with FBW 10, so 10 x 64 = 640
		// pixels wide. Rows override single fields, so a changed default shifts the meaning of the
		// rows that lean on it.
		uint64_t frame = FrameValue(0, 10, GSPsm::C_32);
		// The last argument masks depth writes. Rows that want depth written have to pass false
		// here as well as enable the depth test.
		uint64_t zbuf = ZbufValue(0x80, GSPsm::Z_32, true);
		// Scissor bounds are inclusive: 0 to 639 is 640 pixels, 0 to 447 is 448 lines.
		uint64_t scissor = HwReg::Scissor(0, 0, 639, 447);
		uint64_t test = 0;
		uint64_t alpha = 0;
		// Sizes are given as powers of two: 6 and 5 mean 64 x 32 texels, the size Build divides by
		// for STQ.
		uint64_t tex0 = Tex0Value(0x2000, 1, GSPsm::C_32, 6, 5);
		uint64_t tex1 = 0;
		bool tme = false;
		bool abe = false;
		bool fst = true;
		GSRect rect = {0, 0, 64, 32};
		GSRect uv = {8, 8, 72, 40}; // texels, or STQ over the 64 x 32 texture
		uint8_t vertexAlpha = 0x80;
		uint32_t z = 0;
		// Build multiplies S and T by this, so the texel position after the division by Q does not
		// depend on it.
		float q = 1.0f;
	};

	// Packs the TEST fields the tables vary. Fields not named here, such as the alpha reference,
	// stay 0 through the value initialisation.
	uint64_t TestRegister(bool ate, uint32_t atst, uint32_t afail, bool date, bool zte, uint32_t ztst)
	{
		GIFRegTEST t{};
		t.ATE = ate;
		t.ATST = atst;
		t.AFAIL = afail;
		t.DATE = date;
		t.ZTE = zte;
		t.ZTST = ztst;
		return t.U64;
	}

	// Turns a Draw into a GIF stream: first the register state, then one packed tag with the
	// sprite's two corners. Nothing is drawn yet; Ask sends the stream and flushes it.
	GifStreamBuilder Build(const Draw& d)
	{
		// FST has to agree with the coordinate register chosen in the tag below: UV when set, STQ
		// when clear.
		GIFRegPRIM prim{};
		prim.PRIM = GSPrimType::Sprite;
		prim.TME = d.tme;
		prim.ABE = d.abe;
		prim.FST = d.fst;
		GifStreamBuilder s;
		// PRIM goes last, after the state it draws with and before the first vertex. A zero
		// XYOFFSET makes vertex positions equal frame pixels.
		s.WriteRegisters({{Addr::FRAME_1, d.frame}, {Addr::ZBUF_1, d.zbuf}, {Addr::SCISSOR_1, d.scissor}, {Addr::TEST_1, d.test},
			{Addr::ALPHA_1, d.alpha}, {Addr::TEX0_1, d.tex0}, {Addr::TEX1_1, d.tex1}, {Addr::XYOFFSET_1, 0}, {Addr::PRIM, prim.U64}});
		// Two loops of three registers, so exactly six packed writes must follow, in this order.
		// XYZ2 comes last in each loop because it is the write that issues the vertex with the
		// colour and coordinates set before it.
		s.Tag(2, GIFDataFormat::Packed, {Reg::RGBA, d.fst ? Reg::UV : Reg::STQ, Reg::XYZ2});
		for (int corner = 0; corner < 2; corner++)
		{
			s.PackedRGBA(40, 50, 60, d.vertexAlpha);
			// Corner 0 is the left top and corner 1 the right bottom; a sprite needs no more
			// vertices.
			const int32_t u = corner ? d.uv.right : d.uv.left;
			const int32_t v = corner ? d.uv.bottom : d.uv.top;
			// UV is fixed point with 4 fraction bits, so texel 8 is sent as 128. STQ is normalised
			// to the 64 x 32 texture and scaled by Q: u = 8 with q = 1 gives S = 0.125.
			if (d.fst)
				s.PackedUV(static_cast<uint32_t>(u * 16), static_cast<uint32_t>(v * 16));
			else
				s.PackedSTQ(static_cast<float>(u) / 64.0f * d.q, static_cast<float>(v) / 32.0f * d.q, d.q);
			// Positions have 4 fraction bits too: a right edge of 64 is sent as 1024. Both corners
			// carry the same z, so the sprite has one constant depth.
			s.PackedXYZ(static_cast<uint32_t>((corner ? d.rect.right : d.rect.left) * 16),
				static_cast<uint32_t>((corner ? d.rect.bottom : d.rect.top) * 16), d.z);
		}
		return s;
	}

	// The answer of ask inside the draw.
	template <typename T>
	T Ask(GSRendererHWHarness& h, const Draw& d, std::function<T(GSRendererHWTestAccess&)> ask)
	{
		// Holds the default value if the callback does not run. A false or zero would then look
		// like a real answer, which is why the draw count is checked below.
		T answer{};
		const uint32_t before = h.renderer->DrawCount();
		// The question is asked from inside the draw, while the renderer holds that draw's state;
		// the result is carried out through the captured reference.
		h.renderer->OnDraw([&](GSRendererHWTestAccess& r) { answer = ask(r); });
		h.Send(Build(d));
		// Without the flush the sprite could still be waiting in the vertex queue, and the
		// callback would not have run when answer is returned.
		h.Flush();
		// The callback refers to locals of this function, so it must be removed before they go out
		// of scope, above all when the caller goes on using the same harness.
		h.renderer->OnDraw(nullptr);
		EXPECT_EQ(h.renderer->DrawCount(), before + 1) << "the draw did not reach the renderer";
		return answer;
	}

	// Builds a harness for this one question, so nothing cached by an earlier row can affect it.
	// Tests that need state to carry over between draws call the other overload with their own
	// harness.
	template <typename T>
	T Ask(const Draw& d, std::function<T(GSRendererHWTestAccess&)> ask, const OlvixConfig::GraphicsOptions& options = {})
	{
		GSRendererHWHarness h(options);
		return Ask<T>(h, d, std::move(ask));
	}

	// One line of a decision table: set edits a default Draw, and what names the row in a failure
	// message.
	struct Row
	{
		const char* what;
		std::function<void(Draw&)> set;
		bool expected;
	};

	void RunTable(const std::vector<Row>& rows, std::function<bool(GSRendererHWTestAccess&)> ask)
	{
		for (const Row& row : rows)
		{
			// A fresh Draw per row keeps one row's edits from reaching the next.
			Draw d;
			row.set(d);
			EXPECT_EQ(Ask<bool>(d, ask), row.expected) << row.what;
		}
	}

	// Blending into a frame whose alpha is not written.
	void Blend(Draw& d, uint32_t a, uint32_t b, uint32_t c, uint32_t dd, uint32_t fix = 0)
	{
		// Overwrites frame as well as the blend state, so a row that wants another mask or format
		// must set frame after calling Blend. Set bits in the mask protect the frame: 0xFF000000
		// keeps alpha and lets colour through.
		d.abe = true;
		// The blend is (A - B) x C + D, with 0x80 as 1.0 for C. Cs, Cd, Fix, Cd with fix 64
		// therefore gives Cd + (Cs - Cd) x 0.5.
		d.alpha = AlphaValue(a, b, c, dd, fix);
		d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFF000000u);
	}
} // namespace

// The unchanged cases either write no colour or alpha bit, or blend back to Cd: A equal to B, or C
// equal to 0, leaves D alone. An Ad factor counts as a change, since its value comes from the
// frame and is not known from the registers.
TEST(GSRendererHWDrawTests, DrawChangesFrame)
{
	RunTable(
		{
			{"alpha test never, depth only", [](Draw& d) { d.test = TestRegister(true, GSAlphaTestMethod::Never, GSAlphaFailMode::DepthOnly, false, false, 0); }, false},
			{"alpha test never, frame only", [](Draw& d) { d.test = TestRegister(true, GSAlphaTestMethod::Never, GSAlphaFailMode::FrameOnly, false, false, 0); }, true},
			{"every bit masked", [](Draw& d) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFFFFFFFFu); }, false},
			{"alpha written under a blend that keeps Cd", [](Draw& d) { Blend(d, Cs, Cs, As, Cd); d.frame = FrameValue(0, 10, GSPsm::C_32, 0x00FFFFFFu); }, true},
			{"no blending", [](Draw& d) { d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFF000000u); }, true},
			{"D is Cs", [](Draw& d) { Blend(d, Cs, Cs, As, Cs); }, true},
			{"Cd + (Cs - Cs) x As", [](Draw& d) { Blend(d, Cs, Cs, As, Cd); }, false},
			{"Cd + (Cs - Cd) x Ad", [](Draw& d) { Blend(d, Cs, Cd, Ad, Cd); }, true},
			{"C is FIX 0", [](Draw& d) { Blend(d, Cs, Cd, Fix, Cd, 0); }, false},
			{"C is FIX 64", [](Draw& d) { Blend(d, Cs, Cd, Fix, Cd, 64); }, true},
			{"C is As, alpha 0", [](Draw& d) { Blend(d, Cs, Cd, As, Cd); d.vertexAlpha = 0; }, false},
			{"C is As, alpha 1", [](Draw& d) { Blend(d, Cs, Cd, As, Cd); d.vertexAlpha = 1; }, true},
		},
		[](GSRendererHWTestAccess& r) { return r.DrawChangesFrame(); });
}

TEST(GSRendererHWDrawTests, BlendUsesSourceColourAndAlpha)
{
	// A 16-bit frame stores the top five bits of each colour channel, so mask 0x00F8F8F8 leaves
	// nothing to write, while 0x00F8F8F0 opens bit 3 of red. With A = B and D = Cs the blend is
	// just a copy of the source, which is expected to count as no use of it.
	RunTable(
		{
			{"no blending", [](Draw& d) { d.alpha = AlphaValue(Cs, Cd, As, Cd); }, false},
			{"every colour channel masked", [](Draw& d) { Blend(d, Cs, Cd, As, Cd); d.frame = FrameValue(0, 10, GSPsm::C_32, 0x00FFFFFFu); }, false},
			{"16-bit frame, colour masked down to the stored bits", [](Draw& d) { Blend(d, Cs, Cd, As, Cd); d.frame = FrameValue(0, 10, GSPsm::C_16, 0x00F8F8F8u); }, false},
			{"16-bit frame, one stored colour bit written", [](Draw& d) { Blend(d, Cs, Cd, As, Cd); d.frame = FrameValue(0, 10, GSPsm::C_16, 0x00F8F8F0u); }, true},
			{"A is Cs, C is FIX 0", [](Draw& d) { Blend(d, Cs, Cd, Fix, Cd, 0); }, false},
			{"A is Cs, C is FIX 128", [](Draw& d) { Blend(d, Cs, Cd, Fix, Cd, 128); }, true},
			{"B is Cs, C is As of alpha 0", [](Draw& d) { Blend(d, Cd, Cs, As, Cd); d.vertexAlpha = 0; }, false},
			{"B is Cs, C is As of alpha 2", [](Draw& d) { Blend(d, Cd, Cs, As, Cd); d.vertexAlpha = 2; }, true},
			{"only D is Cs, A = B", [](Draw& d) { Blend(d, Cd, Cd, Ad, Cs); }, false},
			{"only D is Cs, (Cd - 0) x Ad", [](Draw& d) { Blend(d, Cd, Zero, Ad, Cs); }, true},
			{"no Cs anywhere", [](Draw& d) { Blend(d, Cd, Zero, Ad, Cd); }, false},
		},
		[](GSRendererHWTestAccess& r) { return r.BlendUsesSourceColor(); });

	// Source alpha matters when C is As, A and B differ, and colour can be written. With alpha 0
	// the product vanishes whatever Cs and Cd are, so that row expects false.
	RunTable(
		{
			{"(Cs - Cd) x As, alpha 0x80", [](Draw& d) { Blend(d, Cs, Cd, As, Cd); }, true},
			{"(Cs - Cd) x As, alpha 0", [](Draw& d) { Blend(d, Cs, Cd, As, Cd); d.vertexAlpha = 0; }, false},
			{"C is Ad", [](Draw& d) { Blend(d, Cs, Cd, Ad, Cd); }, false},
			{"A = B", [](Draw& d) { Blend(d, Cs, Cs, As, Cd); }, false},
			{"no blending", [](Draw& d) { d.alpha = AlphaValue(Cs, Cd, As, Cd); }, false},
			{"colour masked", [](Draw& d) { Blend(d, Cs, Cd, As, Cd); d.frame = FrameValue(0, 10, GSPsm::C_32, 0x00FFFFFFu); }, false},
		},
		[](GSRendererHWTestAccess& r) { return r.BlendUsesSourceAlpha(); });
}

// The default texture at block 0x2000 is not at the frame's base, so the answers here come from
// formats, masks and blending, not from matching addresses. The destination-alpha row uses the
// same no-op blend as the last row; DATE alone turns the answer to true.
TEST(GSRendererHWDrawTests, TextureIsTarget)
{
	RunTable(
		{
			{"32-bit frame over a 32-bit texture", [](Draw& d) { d.tme = true; }, true},
			{"frame fully masked", [](Draw& d) { d.tme = true; d.frame = FrameValue(0, 10, GSPsm::C_32, 0xFFFFFFFFu); }, false},
			{"only alpha written, texture has none", [](Draw& d) { d.tme = true; d.frame = FrameValue(0, 10, GSPsm::C_32, 0x00FFFFFFu); d.tex0 = Tex0Value(0x2000, 1, GSPsm::C_24, 6, 5); }, false},
			{"only alpha written, texture has alpha", [](Draw& d) { d.tme = true; d.frame = FrameValue(0, 10, GSPsm::C_32, 0x00FFFFFFu); }, true},
			{"unchanged frame, but a destination-alpha test", [](Draw& d) { d.tme = true; Blend(d, Cs, Cs, As, Cd); d.test = TestRegister(false, 0, 0, true, false, 0); }, true},
			{"unchanged frame", [](Draw& d) { d.tme = true; Blend(d, Cs, Cs, As, Cd); }, false},
		},
		[](GSRendererHWTestAccess& r) { return r.TextureIsTarget(); });
}

// Asks whether a given block is in use by the draw as its frame or its depth buffer. A buffer
// counts when it is written, or when its contents decide the result, as with DATE for the frame or
// a depth test that can fail.
TEST(GSRendererHWDrawTests, FrameMatchesTarget)
{
	struct Case
	{
		const char* what;
		std::function<void(Draw&)> set;
		uint32_t block;
		// Passed through as the second argument; when true, a match on the depth buffer is not
		// wanted.
		bool depthExcluded;
		bool expected;
	};
	// Buffer registers count pages and the block argument counts blocks, 32 to a page: depth page
	// 0x80 is block 0x1000.
	const uint32_t frame = 0, depth = 0x80 * 32;
	// Points TEX0 at the depth buffer in the same format. Rows call it first and then choose
	// whether depth is written or merely tested.
	const auto depthTexture = [](Draw& d) { d.tex0 = Tex0Value(depth, 1, GSPsm::Z_32, 6, 5); };
	// Block 0x40 is page 2, within the frame's first page row, yet it is expected not to match.
	// With z at 0xFFFFFFFF a GEQUAL test passes against any stored depth, so the buffer has no
	// influence; with z = 5 it can fail. If the frame is unchanged too, the outcome of that test
	// makes no difference.
	const Case cases[] = {
		{"the frame, drawn", [](Draw&) {}, frame, false, true},
		{"another block", [](Draw&) {}, 0x40, false, false},
		{"the frame, unchanged", [](Draw& d) { Blend(d, Cs, Cs, As, Cd); }, frame, false, false},
		{"the frame, unchanged but DATE", [](Draw& d) { Blend(d, Cs, Cs, As, Cd); d.test = TestRegister(false, 0, 0, true, false, 0); }, frame, false, true},
		{"depth written", [&](Draw& d) { depthTexture(d); d.zbuf = ZbufValue(0x80, GSPsm::Z_32, false); d.test = TestRegister(false, 0, 0, false, true, GSDepthTestMethod::GreaterEqual); }, depth, false, true},
		{"depth written, excluded", [&](Draw& d) { depthTexture(d); d.zbuf = ZbufValue(0x80, GSPsm::Z_32, false); d.test = TestRegister(false, 0, 0, false, true, GSDepthTestMethod::GreaterEqual); }, depth, true, false},
		{"depth masked, test always", [&](Draw& d) { depthTexture(d); d.test = TestRegister(false, 0, 0, false, true, GSDepthTestMethod::Always); }, depth, false, false},
		{"depth masked, GEQUAL at the maximum", [&](Draw& d) { depthTexture(d); d.z = 0xFFFFFFFFu; d.test = TestRegister(false, 0, 0, false, true, GSDepthTestMethod::GreaterEqual); }, depth, false, false},
		{"depth masked, GEQUAL below the maximum", [&](Draw& d) { depthTexture(d); d.z = 5; d.test = TestRegister(false, 0, 0, false, true, GSDepthTestMethod::GreaterEqual); }, depth, false, true},
		{"depth masked, GEQUAL, frame unchanged", [&](Draw& d) { depthTexture(d); d.z = 5; Blend(d, Cs, Cs, As, Cd); d.test = TestRegister(false, 0, 0, false, true, GSDepthTestMethod::GreaterEqual); }, depth, false, false},
	};
	for (const Case& c : cases)
	{
		Draw d;
		c.set(d);
		EXPECT_EQ(Ask<bool>(d, [&](GSRendererHWTestAccess& r) { return r.FrameMatchesTarget(c.block, c.depthExcluded); }), c.expected) << c.what;
	}
}

// Width follows FBW x 64 and height the bottom of the draw, each limited by the scissor and then
// rounded up to whole pages.
TEST(GSRendererHWDrawTests, GetValidSize)
{
	struct Case
	{
		const char* what;
		std::function<void(Draw&)> set;
		GSSize expected;
	};
	const Case cases[] = {
		{"FBW 10 and a 640 x 448 scissor, one page drawn", [](Draw&) {}, {640, 32}},
		{"bottom rounded up to a page", [](Draw& d) { d.rect = {0, 0, 64, 40}; }, {640, 64}},
		{"right limited by the scissor and rounded", [](Draw& d) { d.scissor = HwReg::Scissor(0, 0, 99, 447); }, {128, 32}},
		{"bottom limited by the scissor", [](Draw& d) { d.rect = {0, 0, 64, 100}; d.scissor = HwReg::Scissor(0, 0, 639, 49); }, {640, 64}},
		{"16-bit pages", [](Draw& d) { d.frame = FrameValue(0, 10, GSPsm::C_16); d.rect = {0, 0, 64, 40}; }, {640, 64}},
		{"FBW 0 counts as 1", [](Draw& d) { d.frame = FrameValue(0, 0, GSPsm::C_32); }, {64, 32}},
	};
	for (const Case& c : cases)
	{
		Draw d;
		c.set(d);
		EXPECT_EQ(Ask<GSSize>(d, [](GSRendererHWTestAccess& r) { return r.GetValidSize(nullptr, false); }), c.expected) << c.what;
	}
}

TEST(GSRendererHWDrawTests, GetValidSizeIsCutAt2047)
{
	Draw d;
	// FBW 40 is 2560 pixels, which the scissor limits to 2048; the bottom of 2040 rounds up to
	// 2048. Both pass the limit, so the warning reports 2048 while the returned size is 2047.
	d.frame = FrameValue(0, 40, GSPsm::C_32);
	d.scissor = HwReg::Scissor(0, 0, 2047, 2047);
	d.rect = {0, 0, 64, 2040};
	// Must exist before the draw, because the warning is logged while Ask runs.
	LogCapture log;
	EXPECT_EQ(Ask<GSSize>(d, [](GSRendererHWTestAccess& r) { return r.GetValidSize(nullptr, false); }), (GSSize{2047, 2047}));
	EXPECT_TRUE(log.contains("Warning: GetValidSize out of bounds, X:2048 Y:2048")) << log.text();

	LogCapture quiet;
	// The near miss: 31 x 64 = 1984 and 2016 = 63 x 32 are already whole pages under the limit, so
	// they come back unchanged and unreported.
	d.frame = FrameValue(0, 31, GSPsm::C_32);
	d.rect = {0, 0, 64, 2016};
	EXPECT_EQ(Ask<GSSize>(d, [](GSRendererHWTestAccess& r) { return r.GetValidSize(nullptr, false); }), (GSSize{1984, 2016}));
	EXPECT_FALSE(quiet.contains("GetValidSize out of bounds"));
}

TEST(GSRendererHWDrawTests, GetValidSizeFollowsTheNextDraw)
{
	// One page row of a 2-page-wide frame, the next draw one page row further down in the same
	// state: the target takes the whole scissor height. A next draw elsewhere does not.
	for (const auto& [nextFbp, height] : {std::pair{2u, 448}, std::pair{1u, 32}, std::pair{4u, 32}})
	{
		Draw d;
		// FBW 2 makes a page row two pages long, so the row below starts at page 2. Page 1 is
		// still in the same row and page 4 is two rows down; both keep the height at 32.
		d.frame = FrameValue(0, 2, GSPsm::C_32);
		d.rect = {0, 0, 128, 32};
		const GSSize size = Ask<GSSize>(d, [nextFbp](GSRendererHWTestAccess& r) {
			// Changed inside the draw, so Env stands for the registers of the draw to come while
			// the current draw keeps its own frame at page 0.
			r.Env().CTXT[0].FRAME.FBP = nextFbp;
			return r.GetValidSize(nullptr, false);
		});
		EXPECT_EQ(size, (GSSize{128, height})) << nextFbp;
	}

	// A texture copied page by page: the target grows to the source's size.
	for (const bool continues : {true, false})
	{
		Draw d;
		d.tme = true;
		GSTextureCache::Source source(MakeBufferTEX0(0x2000, 1, GSPsm::C_32, 6, 5), {});
		// Taller than the 32 lines drawn but narrower than the 640-pixel frame, so growth shows in
		// the height alone: 32 becomes 96.
		source.gs_size = {256, 96};
		const GSSize size = Ask<GSSize>(d, [&](GSRendererHWTestAccess& r) {
			if (continues)
			{
				// Frame and texture must both move on by one page for the copy to count as
				// continuing: FBP counts pages, so 1, and TBP0 counts blocks, so 32.
				r.Env().CTXT[0].FRAME.FBP = 1;
				r.Env().CTXT[0].TEX0.TBP0 = 0x2000 + 32;
			}
			return r.GetValidSize(&source, false);
		});
		EXPECT_EQ(size, continues ? (GSSize{640, 96}) : (GSSize{640, 32})) << continues;
	}
}

TEST(GSRendererHWDrawTests, GetValidSizeHalvesSixteenBitShuffles)
{
	// A 16-bit sprite shuffle of a 128-pixel-wide frame (two 64-pixel pages): a source as wide as
	// one page row of the frame halves the width, any other the height.
	for (const auto& [tbw, expected] : {std::pair{1u, GSSize{64, 64}}, std::pair{2u, GSSize{128, 32}}})
	{
		Draw d;
		d.tme = true;
		d.frame = FrameValue(0, 2, GSPsm::C_16);
		d.tex0 = Tex0Value(0x2000, 2, GSPsm::C_16, 7, 6);
		d.rect = {0, 0, 128, 64};
		d.scissor = HwReg::Scissor(0, 0, 127, 63);
		// The varied TBW belongs to this source object; the draw's own TEX0 keeps a width of 2 in
		// both runs.
		GSTextureCache::Source source(MakeBufferTEX0(0x2000, tbw, GSPsm::C_16, 7, 6), {});
		source.gs_size = {128, 128};
		const GSSize shuffled = Ask<GSSize>(d, [&](GSRendererHWTestAccess& r) { return r.GetValidSize(&source, true); });
		EXPECT_EQ(shuffled, expected) << tbw;
		// The same draw and source without the shuffle flag give the full 128 x 64, so the halving
		// above comes from the flag. The source's 128 lines are not taken over either.
		const GSSize plain = Ask<GSSize>(d, [&](GSRendererHWTestAccess& r) { return r.GetValidSize(&source, false); });
		EXPECT_EQ(plain, (GSSize{128, 64})) << "no shuffle, a narrow source, nothing promoted";
	}
}

TEST(GSRendererHWDrawTests, TargetSizeForDrawIsRememberedPerBuffer)
{
	// One harness for all three draws, since the remembered size lives in the renderer; a new
	// harness per draw would forget it.
	GSRendererHWHarness h;
	Draw tall;
	tall.rect = {0, 0, 64, 100};
	EXPECT_EQ(Ask<GSSize>(h, tall, [](GSRendererHWTestAccess& r) { return r.TargetSizeForDraw(nullptr, false, false); }),
		(GSSize{640, 128}));
	// This draw alone would need 32 lines, but the buffer at page 0 was already 128 high (100
	// rounded up to pages), and that height is kept.
	Draw low;
	EXPECT_EQ(Ask<GSSize>(h, low, [](GSRendererHWTestAccess& r) { return r.TargetSizeForDraw(nullptr, false, false); }),
		(GSSize{640, 128}));
	// Same draw at another frame base: nothing is remembered there, so it gets its own 32 lines.
	Draw other = low;
	other.frame = FrameValue(0x40, 10, GSPsm::C_32);
	EXPECT_EQ(Ask<GSSize>(h, other, [](GSRendererHWTestAccess& r) { return r.TargetSizeForDraw(nullptr, false, false); }),
		(GSSize{640, 32}));
}

// Each row offers one source for the missing width, and the page bases are chosen so that the
// other sources do not match.
TEST(GSRendererHWDrawTests, FixNarrowFrameWidth)
{
	struct Case
	{
		const char* what;
		// Runs inside the draw, just before the call. SetPendingContext(-1) takes the context's
		// frame and texture out of the search, so that another source has to supply the width.
		std::function<void(GSRendererHWTestAccess&)> prepare;
		uint64_t frame; // the FRAME to fix
		bool keepEstimate;
		// The expected return value. It is also true when the width was good already, as in the
		// row with FBW 3.
		bool fixed;
		uint32_t fbw;
	};
	const Case cases[] = {
		{"nothing to go by", [](GSRendererHWTestAccess& r) { r.SetPendingContext(-1); }, FrameValue(0x40, 0, GSPsm::C_32), false, false, 0},
		{"the context's frame at the same base", [](GSRendererHWTestAccess&) {}, FrameValue(0, 0, GSPsm::C_32), false, true, 10},
		{"the context's frame elsewhere", [](GSRendererHWTestAccess& r) { r.SetPendingContext(0); }, FrameValue(0x40, 1, GSPsm::C_32), false, false, 1},
		{"the context's texture at the base", [](GSRendererHWTestAccess&) {}, FrameValue(0x100, 1, GSPsm::C_32), false, true, 4},
		{"a width of 2 or more is kept", [](GSRendererHWTestAccess& r) { r.SetPendingContext(-1); }, FrameValue(0x40, 3, GSPsm::C_32), false, true, 3},
		{"a target at the base", [](GSRendererHWTestAccess& r) {
			 r.SetPendingContext(-1);
			 // Target addresses count blocks, so 0x40 * 32 is the same base as frame page 0x40.
			 // Its width of 5 units is 320 pixels, which the valid area below matches.
			 auto* t = new GSTextureCache::Target(MakeBufferTEX0(0x40 * 32, 5, GSPsm::C_32), GSTextureCache::ColorTarget);
			 t->host_texture = GSActiveDevice->FetchRenderTarget(64, 64, GSTextureFormat::RGBA8, true, true);
			 t->ExtendValidArea({0, 0, 320, 64}, false);
			 // Hands the target allocated above to the cache; nothing in this test deletes it.
			 GSTextureCacheInspector(r.TextureCache()).AdoptTarget(t);
		 },
			FrameValue(0x40, 0, GSPsm::C_32), false, true, 5},
		{"the displayed width", [](GSRendererHWTestAccess& r) {
			 r.SetPendingContext(-1);
			 r.split_clear_pages = 10;
			 r.Display().circuits[0].enabled = true;
			 // 640 displayed pixels / 64 gives the expected width of 10.
			 r.Display().circuits[0].framebufferRect = {0, 0, 640, 448};
		 },
			FrameValue(0x40, 0, GSPsm::C_32), false, true, 10},
		{"a display without height gives no estimate", [](GSRendererHWTestAccess& r) {
			 r.SetPendingContext(-1);
			 r.split_clear_pages = 10;
			 r.Display().circuits[0].enabled = true;
			 // Same width as in the row above but no height, so the rectangle is empty and FBW
			 // stays 0.
			 r.Display().circuits[0].framebufferRect = {0, 0, 640, 0};
			 // Empties the second circuit's rectangle so that it cannot supply a size instead.
			 r.Display().circuits[1].framebufferRect = {};
		 },
			FrameValue(0x40, 0, GSPsm::C_32), false, false, 0},
		{"keeping the estimate skips the search", [](GSRendererHWTestAccess& r) {
			 r.SetPendingContext(-1);
			 r.Display().circuits[0].enabled = true;
			 r.Display().circuits[0].framebufferRect = {0, 0, 640, 448};
		 },
			FrameValue(0x40, 0, GSPsm::C_32), true, false, 0},
	};
	for (const Case& c : cases)
	{
		Draw d;
		// Page 0x100 with width 4, present in each row but met by just the one whose frame starts
		// at that page.
		d.tex0 = Tex0Value(0x100 * 32, 4, GSPsm::C_32, 6, 5);
		// A harness per case, because prepare changes the display and may leave a target in the
		// cache.
		GSRendererHWHarness h;
		std::pair<bool, uint64_t> result = Ask<std::pair<bool, uint64_t>>(h, d, [&](GSRendererHWTestAccess& r) {
			c.prepare(r);
			// A local copy that the call edits through a reference; it is returned beside the flag
			// so both can be checked after the draw.
			GIFRegFRAME frame{};
			frame.U64 = c.frame;
			const bool fixed = r.FixNarrowFrameWidth(frame, c.keepEstimate);
			return std::pair{fixed, frame.U64};
		});
		EXPECT_EQ(result.first, c.fixed) << c.what;
		GIFRegFRAME after{};
		after.U64 = result.second;
		GIFRegFRAME before{};
		before.U64 = c.frame;
		EXPECT_EQ(after.FBW, c.fixed ? c.fbw : before.FBW) << c.what;
		// A failed fix must leave the whole register as it was, not just FBW.
		if (!c.fixed)
		{
			EXPECT_EQ(after.U64, before.U64) << c.what;
		}
	}
}

TEST(GSRendererHWDrawTests, HalfPixelTextureOffset)
{
	struct Case
	{
		const char* what;
		uint8_t option;
		float upscale;
		float sourceUpscale;
		bool fst;
		// For UV rows the first vertex's U in sixteenths of a texel: 8 is half a texel, 16 a whole
		// one.
		int32_t u;
		std::array<float, 2> expected;
	};
	// UV rows expect the offset in sixteenths of a texel, so 8.0 is half a texel. The STQ row
	// expects the same half texel normalised: 0.5 / 64 across and 0.5 / 32 down.
	const Case cases[] = {
		{"native resolution", 3, 1.0f, 1.0f, true, 8, {0.0f, 0.0f}},
		{"option 1", 1, 2.0f, 2.0f, true, 8, {0.0f, 0.0f}},
		{"source at native scale", 3, 2.0f, 1.0f, true, 8, {0.0f, 0.0f}},
		{"option 3, half a texel in", 3, 2.0f, 2.0f, true, 8, {8.0f, 8.0f}},
		{"option 2, half a texel in", 2, 2.0f, 2.0f, true, 8, {4.0f, 4.0f}},
		{"option 3, a whole texel in", 3, 2.0f, 2.0f, true, 16, {0.0f, 0.0f}},
		{"option 3, STQ with one Q", 3, 2.0f, 2.0f, false, 8, {0.5f / 64.0f, 0.5f / 32.0f}},
	};
	for (const Case& c : cases)
	{
		OlvixConfig::GraphicsOptions options;
		options.UserHacks_HalfPixelOffset = c.option;
		options.upscale_multiplier = c.upscale;
		Draw d;
		d.tme = true;
		d.fst = c.fst;
		d.uv = {c.u / 16, 0, 32, 32};
		if (c.fst)
			d.uv.left = 0;
		GSTextureCache::Source source(MakeBufferTEX0(0x2000, 1, GSPsm::C_32, 6, 5), {});
		source.upscale = c.sourceUpscale;
		const std::array<float, 2> offset = Ask<std::array<float, 2>>(
			d,
			[&](GSRendererHWTestAccess& r) {
				// Draw::uv holds whole texels, so a half-texel start cannot come through the
				// stream and is written into the first vertex here. Assigning the whole field also
				// sets V to 0.
				if (c.fst)
					r.Vertices().vertices[0].UV = static_cast<uint32_t>(c.u);
				return r.HalfPixelTextureOffset(source);
			},
			options);
		// Exact comparison works because the expected values, such as 0.5 / 64, are exact in
		// binary floating point.
		EXPECT_EQ(offset, c.expected) << c.what;
	}
}

TEST(GSRendererHWDrawTests, EightBitTargetReads)
{
	// A lone sprite of at most 8 x 8 is no such read; an 8-wide or 2-high one is, up to 64 pixels.
	for (const auto& [rect, expected] : {std::pair{GSRect{0, 0, 8, 8}, false}, std::pair{GSRect{0, 0, 8, 16}, true},
			 std::pair{GSRect{0, 0, 16, 2}, true}, std::pair{GSRect{0, 0, 16, 16}, false}, std::pair{GSRect{0, 0, 80, 16}, false}})
	{
		Draw d;
		d.tme = true;
		// An 8-bit indexed texture, the same for each rectangle, so the size of the sprite alone
		// decides the answer.
		d.tex0 = Tex0Value(0x2000, 2, GSPsm::P_8, 6, 5);
		d.rect = rect;
		EXPECT_EQ(Ask<bool>(d, [](GSRendererHWTestAccess& r) { return r.IsEightBitTargetRead(); }), expected)
			<< rect.right << 'x' << rect.bottom;
	}
}
