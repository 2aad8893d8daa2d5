// Blending of hardware draws from GIF streams: the blend table against its own transcription, the
// selector folding, and the choice of hardware, accumulation, mixed or shader blending by
// equation, accuracy and device profile.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Renderers/HW/GSBlendTable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace kvex::test;

namespace
{
	namespace Fac = GSBlendFactor;

	// The table as the GS documents it: selectors and factors by name.
	struct TextRow
	{
		// The first four fields are the selectors of (A - B) * C + D; op, src and dst describe how
		// the blend unit computes it.
		const char* a;
		const char* b;
		const char* c;
		const char* d;
		uint16_t flags;
		const char* op;
		const char* src;
		const char* dst;
	};
	// Row order matters: D changes fastest, then C, B and A, each over three values, which makes
	// 81 rows. The row number is A * 27 + B * 9 + C * 3 + D, so (Cs, Cd, As, Cd) is 0 + 9 + 0 + 1
	// = row 10. The test checks each position against GSBlendTableIndex, so a row moved out of
	// place fails.
	const TextRow TextTable[] = {
		{"Cs", "Cs", "As", "Cs", 0x4000, "add", "1", "0"},
		{"Cs", "Cs", "As", "Cd", 0x0001, "add", "0", "1"},
		{"Cs", "Cs", "As", "0", 0x4000, "add", "0", "0"},
		{"Cs", "Cs", "Ad", "Cs", 0x4000, "add", "1", "0"},
		{"Cs", "Cs", "Ad", "Cd", 0x0001, "add", "0", "1"},
		{"Cs", "Cs", "Ad", "0", 0x4000, "add", "0", "0"},
		{"Cs", "Cs", "FIX", "Cs", 0x4000, "add", "1", "0"},
		{"Cs", "Cs", "FIX", "Cd", 0x0001, "add", "0", "1"},
		{"Cs", "Cs", "FIX", "0", 0x4000, "add", "0", "0"},
		{"Cs", "Cd", "As", "Cs", 0x8800, "subtract", "1", "Cs1"},
		{"Cs", "Cd", "As", "Cd", 0x0400, "add", "Cs1", "1 - Cs1"},
		{"Cs", "Cd", "As", "0", 0x0400, "subtract", "Cs1", "Cs1"},
		{"Cs", "Cd", "Ad", "Cs", 0x8000, "subtract", "1", "Ad"},
		{"Cs", "Cd", "Ad", "Cd", 0x0000, "add", "Ad", "1 - Ad"},
		{"Cs", "Cd", "Ad", "0", 0x0020, "subtract", "Ad", "Ad"},
		{"Cs", "Cd", "FIX", "Cs", 0x8800, "subtract", "1", "Cf"},
		{"Cs", "Cd", "FIX", "Cd", 0x0400, "add", "Cf", "1 - Cf"},
		{"Cs", "Cd", "FIX", "0", 0x0400, "subtract", "Cf", "Cf"},
		{"Cs", "0", "As", "Cs", 0x4000, "add", "1", "0"},
		{"Cs", "0", "As", "Cd", 0x2000, "add", "Cs1", "1"},
		{"Cs", "0", "As", "0", 0x4000, "add", "Cs1", "0"},
		{"Cs", "0", "Ad", "Cs", 0x8100, "add", "1", "0"},
		{"Cs", "0", "Ad", "Cd", 0x0008, "add", "Ad", "1"},
		{"Cs", "0", "Ad", "0", 0x0008, "add", "Ad", "0"},
		{"Cs", "0", "FIX", "Cs", 0x4000, "add", "1", "0"},
		{"Cs", "0", "FIX", "Cd", 0x2000, "add", "Cf", "1"},
		{"Cs", "0", "FIX", "0", 0x4000, "add", "Cf", "0"},
		{"Cd", "Cs", "As", "Cs", 0x1000, "add", "1 - Cs1", "Cs1"},
		{"Cd", "Cs", "As", "Cd", 0x8400, "reverse subtract", "Cs1", "1"},
		{"Cd", "Cs", "As", "0", 0x0400, "reverse subtract", "Cs1", "Cs1"},
		{"Cd", "Cs", "Ad", "Cs", 0x0000, "add", "1 - Ad", "Ad"},
		{"Cd", "Cs", "Ad", "Cd", 0x8000, "reverse subtract", "Ad", "1"},
		{"Cd", "Cs", "Ad", "0", 0x0020, "reverse subtract", "Ad", "Ad"},
		{"Cd", "Cs", "FIX", "Cs", 0x1000, "add", "1 - Cf", "Cf"},
		{"Cd", "Cs", "FIX", "Cd", 0x8400, "reverse subtract", "Cf", "1"},
		{"Cd", "Cs", "FIX", "0", 0x0400, "reverse subtract", "Cf", "Cf"},
		{"Cd", "Cd", "As", "Cs", 0x4000, "add", "1", "0"},
		{"Cd", "Cd", "As", "Cd", 0x0001, "add", "0", "1"},
		{"Cd", "Cd", "As", "0", 0x4000, "add", "0", "0"},
		{"Cd", "Cd", "Ad", "Cs", 0x4000, "add", "1", "0"},
		{"Cd", "Cd", "Ad", "Cd", 0x0001, "add", "0", "1"},
		{"Cd", "Cd", "Ad", "0", 0x4000, "add", "0", "0"},
		{"Cd", "Cd", "FIX", "Cs", 0x4000, "add", "1", "0"},
		{"Cd", "Cd", "FIX", "Cd", 0x0001, "add", "0", "1"},
		{"Cd", "Cd", "FIX", "0", 0x4000, "add", "0", "0"},
		{"Cd", "0", "As", "Cs", 0x0010, "add", "1", "Cs1"},
		{"Cd", "0", "As", "Cd", 0x0002, "add", "Cd", "Cs1"},
		{"Cd", "0", "As", "0", 0x0004, "add", "Cd", "Cs1"},
		{"Cd", "0", "Ad", "Cs", 0x0040, "add", "1", "Ad"},
		{"Cd", "0", "Ad", "Cd", 0x0002, "add", "Cd", "Ad"},
		{"Cd", "0", "Ad", "0", 0x0020, "add", "0", "Ad"},
		{"Cd", "0", "FIX", "Cs", 0x0010, "add", "1", "Cf"},
		{"Cd", "0", "FIX", "Cd", 0x0002, "add", "Cd", "Cf"},
		{"Cd", "0", "FIX", "0", 0x0004, "add", "Cd", "Cf"},
		{"0", "Cs", "As", "Cs", 0x4000, "add", "1 - Cs1", "0"},
		{"0", "Cs", "As", "Cd", 0x2000, "reverse subtract", "Cs1", "1"},
		{"0", "Cs", "As", "0", 0x4000, "reverse subtract", "Cs1", "0"},
		{"0", "Cs", "Ad", "Cs", 0x0200, "add", "1 - Ad", "0"},
		{"0", "Cs", "Ad", "Cd", 0x0008, "reverse subtract", "Ad", "1"},
		{"0", "Cs", "Ad", "0", 0x0000, "reverse subtract", "Ad", "0"},
		{"0", "Cs", "FIX", "Cs", 0x4000, "add", "1 - Cf", "0"},
		{"0", "Cs", "FIX", "Cd", 0x2000, "reverse subtract", "Cf", "1"},
		{"0", "Cs", "FIX", "0", 0x4000, "reverse subtract", "Cf", "0"},
		{"0", "Cd", "As", "Cs", 0x0010, "subtract", "1", "Cs1"},
		{"0", "Cd", "As", "Cd", 0x0000, "add", "0", "1 - Cs1"},
		{"0", "Cd", "As", "0", 0x0000, "subtract", "0", "Cs1"},
		{"0", "Cd", "Ad", "Cs", 0x0040, "subtract", "1", "Ad"},
		{"0", "Cd", "Ad", "Cd", 0x0080, "add", "0", "1 - Ad"},
		{"0", "Cd", "Ad", "0", 0x0000, "subtract", "0", "Ad"},
		{"0", "Cd", "FIX", "Cs", 0x0010, "subtract", "1", "Cf"},
		{"0", "Cd", "FIX", "Cd", 0x0000, "add", "0", "1 - Cf"},
		{"0", "Cd", "FIX", "0", 0x0000, "subtract", "0", "Cf"},
		{"0", "0", "As", "Cs", 0x4000, "add", "1", "0"},
		{"0", "0", "As", "Cd", 0x0001, "add", "0", "1"},
		{"0", "0", "As", "0", 0x4000, "add", "0", "0"},
		{"0", "0", "Ad", "Cs", 0x4000, "add", "1", "0"},
		{"0", "0", "Ad", "Cd", 0x0001, "add", "0", "1"},
		{"0", "0", "Ad", "0", 0x4000, "add", "0", "0"},
		{"0", "0", "FIX", "Cs", 0x4000, "add", "1", "0"},
		{"0", "0", "FIX", "Cd", 0x0001, "add", "0", "1"},
		{"0", "0", "FIX", "0", 0x4000, "add", "0", "0"},
	};

	// Two quads drawn as triangle pairs, side by side, with source alpha lo and hi.
	HwDraw BlendDraw(uint64_t alpha, uint8_t lo = 0x20, uint8_t hi = 0x80)
	{
		HwDraw d;
		d.prim = GSPrimType::Triangle;
		d.abe = true;
		d.alpha = alpha;
		d.colclamp = 1;
		// The two alphas set the draw's source alpha range; passing the same value twice makes the
		// alpha constant, which some foldings need. The colour is not black, so Cs is not folded
		// away unless a test asks for it.
		d.quads = {{{0, 0, 16, 16}, {}, 0x10, 0x20, 0x30, lo}, {{16, 0, 32, 16}, {}, 0x10, 0x20, 0x30, hi}};
		return d;
	}

	struct BlendResult
	{
		// Copied out during the draw. Pointers inside the copy, such as color_target, refer to
		// textures of the harness and may be followed only while it lives.
		GSHardwareDrawConfig config;
		uint8_t savedSelectors = 0;
		uint8_t savedFix = 0;
		bool alphaScaled = false;
		GSRendererHW::GSDestAlphaDecision date;
	};

	struct BlendRun
	{
		// The defaults describe a device without readable destination at accuracy 1, overlapping
		// primitives, unknown destination alpha and all channels written. A test changes just the
		// settings it is about, and an empty initialiser means exactly this setup.
		GSDeviceFeatures features = RecordingDevice::NullFeatures();
		uint8_t accuracy = 1;
		GSPrimOverlap overlap = GSPrimOverlap::Yes;
		// Bounds of the destination alpha. When they are equal, Ad is a known constant and can be
		// folded into FIX.
		int32_t rtMin = 0;
		int32_t rtMax = 255;
		uint8_t colormask = 0xF;
		uint32_t dstFmt = GSPsColorFormat::Bits32;
		GSRendererHW::GSDestAlphaDecision date;
		// The colour target, its texture drawn into, and whether its alpha may be scaled.
		GSTextureCache::Target* target = nullptr;
		GSTexture* colorTexture = nullptr;
		bool alphaScalingAllowed = false;
		// The registers written after the draw, and the reason of the flush.
		const GifStreamBuilder* next = nullptr;
		uint32_t reason = GSFlushNone;
	};

	// Handed out separately so that a test can create targets and textures on the device before
	// the draw and look at them afterwards.
	std::unique_ptr<GSRendererHWHarness> BlendHarness(const BlendRun& run)
	{
		OlvixConfig::GraphicsOptions options;
		options.accurate_blending_unit = run.accuracy;
		return std::make_unique<GSRendererHWHarness>(options, run.features);
	}

	// Runs the draw up to the callback, swaps in a fresh draw_config holding the inputs
	// SetupBlending needs, calls it and copies the results out. The fresh config also wipes
	// whatever a caller had put into draw_config, so all inputs have to come through run.
	BlendResult RunBlendOn(GSRendererHWHarness& h, const HwDraw& draw, const BlendRun& run)
	{
		BlendResult out;
		RunHwDraw(h, draw, [&](GSRendererHWTestAccess& r) {
			r.draw_config = GSHardwareDrawConfig{};
			r.draw_config.colormask = run.colormask;
			r.draw_config.ps.dst_fmt = run.dstFmt;
			// Starts with the second shader colour off, so a test that finds 0 here knows
			// SetupBlending turned it on.
			r.draw_config.ps.no_color1 = 1;
			r.draw_config.color_target = run.colorTexture;
			r.SetPrimOverlap(run.overlap);
			// SetupBlending works on the result's copy of the decision, since run is const and may
			// be used again.
			out.date = run.date;
			out.alphaScaled = false;
			r.SetupBlending(run.rtMin, run.rtMax, out.date, run.target, run.alphaScalingAllowed, out.alphaScaled);
			out.config = r.draw_config;
			out.savedSelectors = r.saved_blend_selectors;
			out.savedFix = r.saved_blend_fix;
		}, run.next, run.reason);
		return out;
	}

	BlendResult RunBlend(const HwDraw& draw, const BlendRun& run)
	{
		// The temporary harness lives until the end of this statement, long enough for the draw;
		// after it the result's texture pointers must not be followed.
		return RunBlendOn(*BlendHarness(run), draw, run);
	}

	// T, C and F each turn on one way to read the destination. Any other letter, N by convention,
	// leaves all three off.
	GSDeviceFeatures BlendProfile(char p)
	{
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		f.texture_barrier = p == 'T';
		f.barrier_by_copy = p == 'C';
		f.framebuffer_fetch = p == 'F';
		return f;
	}

	// H hardware blending, A accumulation, M mixed blending, S shader blending.
	char Method(const GSHardwareDrawConfig& c)
	{
		// With the blend unit off, a barrier request is the sign that the shader reads the
		// destination. The '-' for neither matches no entry of the expectation table, so it shows
		// up as a failure.
		if (!c.blend.enable)
			return (c.require_full_barrier || c.require_one_barrier) ? 'S' : '-';
		// Comes before the factor test because mixed blending also uses the blend unit with a
		// source factor of One and must not be taken for one of the methods below.
		if (c.ps.blend_mix != 0)
			return 'M';
		// Accumulation adds or subtracts the finished source at full weight. The PABE variant uses
		// Cs1 as destination factor and would be reported as 'H', so the PABE test looks at the
		// fields instead of this letter.
		if (c.blend.src_factor == Fac::One && c.blend.dst_factor == Fac::One && !c.blend_multi_pass.enable)
			return 'A';
		return 'H';
	}
} // namespace

TEST(GSRendererHWBlend, TableMatchesTranscription)
{
	// Colour and alpha selectors share the numbers 0 to 2, so one map serves all four positions.
	// The lookups use at(), which throws on a misspelt name instead of quietly adding an entry.
	const std::map<std::string, uint32_t> selectors = {{"Cs", 0}, {"Cd", 1}, {"0", 2}, {"As", 0}, {"Ad", 1}, {"FIX", 2}};
	const std::map<std::string, uint32_t> ops = {{"add", GSBlendOp::Add}, {"subtract", GSBlendOp::Subtract},
		{"reverse subtract", GSBlendOp::ReverseSubtract}};
	const std::map<std::string, uint32_t> factors = {{"Cs", Fac::Cs}, {"1 - Cs", Fac::InvCs}, {"Cd", Fac::Cd}, {"1 - Cd", Fac::InvCd},
		{"Cs1", Fac::Cs1}, {"1 - Cs1", Fac::InvCs1}, {"As", Fac::As}, {"1 - As", Fac::InvAs}, {"Ad", Fac::Ad}, {"1 - Ad", Fac::InvAd},
		{"As1", Fac::As1}, {"1 - As1", Fac::InvAs1}, {"Cf", Fac::Cf}, {"1 - Cf", Fac::InvCf}, {"1", Fac::One}, {"0", Fac::Zero}};
	// Must hold before the loop, which indexes TextTable up to GSBlendTableSize.
	ASSERT_EQ(std::size(TextTable), GSBlendTableSize);
	for (uint32_t i = 0; i < GSBlendTableSize; i++)
	{
		const TextRow& t = TextTable[i];
		SCOPED_TRACE(i);
		const uint32_t index = GSBlendTableIndex(selectors.at(t.a), selectors.at(t.b), selectors.at(t.c), selectors.at(t.d));
		// Ties the written order to the index function. When it fails, comparing the rest of the
		// row would be meaningless, so the test stops here.
		ASSERT_EQ(index, i);
		const GSBlendTableRow& row = GSBlendTable[index];
		EXPECT_EQ(row.flags, t.flags);
		EXPECT_EQ(row.op, ops.at(t.op));
		EXPECT_EQ(row.src, factors.at(t.src));
		EXPECT_EQ(row.dst, factors.at(t.dst));
		EXPECT_EQ(row.zero, 0);

		// A row reads the destination exactly when a selector it keeps names Cd or Ad; with A = B
		// the product vanishes and only D is left.
		const std::string a = t.a, b = t.b, c = t.c, d = t.d;
		// Row 5 (Cs, Cs, Ad, 0) names Ad, but A = B removes the product, so nothing is read. Row
		// 21 (Cs, 0, Ad, Cs) keeps its product and reads the destination through Ad alone. The
		// selectors were copied into strings so that == compares text and not pointers.
		const bool readsDestination = a == b ? d == "Cd" : (a == "Cd" || b == "Cd" || d == "Cd" || c == "Ad");
		EXPECT_EQ((row.flags & GSBlendFlag::NoDestinationRead) != 0, !readsDestination);
	}

	// Each flag on exactly the rows that carry it.
	const std::map<uint16_t, std::vector<uint32_t>> flagRows = {{0x0001, {1, 4, 7, 37, 40, 43, 73, 76, 79}}, {0x0002, {46, 49, 52}},
		{0x0004, {47, 53}}, {0x0008, {22, 23, 58}}, {0x0010, {45, 51, 63, 69}}, {0x0020, {14, 32, 50}}, {0x0040, {48, 66}},
		{0x0080, {67}}, {0x0100, {21}}, {0x0200, {57}}, {0x0400, {10, 11, 16, 17, 28, 29, 34, 35}}, {0x0800, {9, 15}},
		{0x1000, {27, 33}}, {0x2000, {19, 25, 55, 61}}, {0x8000, {9, 12, 15, 21, 28, 31, 34}}};
	for (const auto& [flag, rows] : flagRows)
	{
		std::vector<uint32_t> found;
		// Rows are collected in ascending order, so the lists above have to be ascending too.
		for (uint32_t i = 0; i < GSBlendTableSize; i++)
			if (GSBlendTable[i].flags & flag)
				found.push_back(i);
		EXPECT_EQ(found, rows) << "flag " << flag;
	}
}

// Looks at the selectors and FIX value saved after folding, before any question of which blending
// method is used. Each row is an equation that known facts about source, destination or fog make
// simpler, or a near miss that must stay unfolded.
TEST(GSRendererHWBlend, SelectorFolding)
{
	auto black = [](HwDraw d) {
		// Blackens the vertex colours and keeps the alphas, so any change in the result comes from
		// Cs.
		for (HwQuad& q : d.quads)
			q.r = q.g = q.b = 0;
		return d;
	};
	auto decal = [](HwDraw d) {
		d.tme = true;
		// The texture function sits at bit 35 of TEX0. DECAL takes its colour from the texture, so
		// black vertices say nothing about Cs.
		d.tex0 = Tex0Value(0x2000, 1, GSPsm::C_32, 6, 5) | (uint64_t{GSTextureFunction::Decal} << 35);
		return d;
	};
	// Fog mixes its colour into the source: black fog leaves a black source black, while any other
	// colour can make it nonzero.
	auto fogged = [](HwDraw d, uint64_t fogcol) {
		d.fge = true;
		d.fogcol = fogcol;
		return d;
	};
	// Packs two bits per selector with A lowest, the layout of the ALPHA register. With Cs and As
	// as 0 and Cd as 1, source over packs to 1 << 2 | 1 << 6 = 0x44.
	auto selectors = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return static_cast<uint8_t>(a | b << 2 | c << 4 | d << 6); };
	struct Case
	{
		const char* what;
		HwDraw draw;
		int32_t rtMin, rtMax;
		uint32_t dstFmt;
		uint8_t selectors;
		uint8_t fix;
	};
	const uint64_t over = AlphaValue(Cs, Cd, As, Cd);
	const uint64_t addAd = AlphaValue(Cs, Zero, Ad, Cd);
	// FIX 128 is a factor of one, so source over with alpha 128 gives (Cs - Cd) * 1 + Cd = Cs,
	// written as (Cs, Cs, As, Cs); the saved FIX is 128 even though C ends up as As. In the last
	// row the result is zero or negative and clamps to 0, so A and B become equal and D stays
	// Zero.
	const Case cases[] = {
		{"black untextured source: Cs becomes 0", black(BlendDraw(over)), 0, 255, 0, selectors(Zero, Cd, As, Cd), 0},
		{"black source under DECAL keeps Cs", decal(black(BlendDraw(over))), 0, 255, 0, selectors(Cs, Cd, As, Cd), 0},
		{"black source fogged with a colour keeps Cs", fogged(black(BlendDraw(over)), 0x000040), 0, 255, 0, selectors(Cs, Cd, As, Cd), 0},
		{"black source fogged with black: Cs becomes 0", fogged(black(BlendDraw(over)), 0), 0, 255, 0, selectors(Zero, Cd, As, Cd), 0},
		{"Ad of a constant-alpha target becomes FIX", BlendDraw(addAd), 0x50, 0x50, 0, selectors(Cs, Zero, Fix, Cd), 0x50},
		{"Ad of a 24-bit target becomes FIX 128", BlendDraw(addAd), 0, 255, GSPsColorFormat::Bits24, selectors(Cs, Zero, Fix, Cd), 128},
		{"constant source alpha becomes FIX", BlendDraw(AlphaValue(Cs, Zero, As, Cd), 0x30, 0x30), 0, 255, 0, selectors(Cs, Zero, Fix, Cd),
			0x30},
		{"source over with alpha 128 reduces to Cs", BlendDraw(over, 0x80, 0x80), 0, 255, 0, selectors(Cs, Cs, As, Cs), 128},
		{"(0 - Cs) * As + 0 clamps to zero", BlendDraw(AlphaValue(Zero, Cs, As, Zero)), 0, 255, 0, selectors(Cs, Cs, As, Zero), 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The remaining settings keep their defaults, so the target's alpha range and format are
		// what can turn Ad into a constant.
		BlendRun run;
		run.rtMin = c.rtMin;
		run.rtMax = c.rtMax;
		run.dstFmt = c.dstFmt;
		const BlendResult r = RunBlend(c.draw, run);
		EXPECT_EQ(r.savedSelectors, c.selectors);
		EXPECT_EQ(r.savedFix, c.fix);
	}
}

TEST(GSRendererHWBlend, UnchangedDestinationTurnsColourWritesOff)
{
	// (Cs - Cd) * FIX + Cd with FIX 0 leaves Cd.
	const BlendResult r = RunBlend(BlendDraw(AlphaValue(Cs, Cd, Fix, Cd, 0)), {});
	// A and B become the same selector, which cancels the product and leaves D = Cd.
	EXPECT_EQ(r.savedSelectors, Cs | Cs << 2 | Fix << 4 | Cd << 6);
	EXPECT_EQ(r.config.blend.key, 0u);
	// The colour bits go off because Cd is written back unchanged; the alpha bit stays, since the
	// draw still writes its own alpha.
	EXPECT_EQ(r.config.colormask, 0x8);
	EXPECT_EQ(r.config.ps.blend_a | r.config.ps.blend_b | r.config.ps.blend_c | r.config.ps.blend_d, 0u);
}

// Compares two runs instead of fixed values: selector 3 in A and D must lead to the same folded
// selectors, blend key, shader state and barrier as Zero. Running with and without a texture
// barrier covers both the shader and the blend unit route.
TEST(GSRendererHWBlend, ReservedSelectorBlendsAsZero)
{
	for (char profile : {'N', 'T'})
	{
		BlendRun run;
		run.features = BlendProfile(profile);
		run.accuracy = 5;
		const BlendResult stored3 = RunBlend(BlendDraw(AlphaValue(3, Cd, As, 3)), run);
		const BlendResult stored2 = RunBlend(BlendDraw(AlphaValue(Zero, Cd, As, Zero)), run);
		EXPECT_EQ(stored3.savedSelectors, stored2.savedSelectors);
		EXPECT_EQ(stored3.config.blend.key, stored2.config.blend.key);
		EXPECT_TRUE(stored3.config.ps == stored2.config.ps);
		EXPECT_EQ(stored3.config.require_full_barrier, stored2.config.require_full_barrier);
	}
}

// The method by equation, accuracy (0-5 and 7, which acts as Basic) and profile (T texture
// barrier, C barrier by copy, F framebuffer fetch, N none), with primitives that may overlap.
// Worked out by hand from the selector facts of each equation.
TEST(GSRendererHWBlend, MethodByAccuracyAndProfile)
{
	struct Case
	{
		const char* what;
		HwDraw draw;
		// Indexed as methods[accuracy][profile]. In "SSMM" at position 5, T and C blend in the
		// shader at accuracy 5 while F and N use mixed blending.
		const char* methods[7]; // accuracy 0, 1, 2, 3, 4, 5, 7; profiles T, C, F, N
	};
	// Same equation as the additive row with colour clamping off, so any difference between the
	// two rows comes from wrapping.
	HwDraw wrapping = BlendDraw(AlphaValue(Cs, Zero, As, Cd));
	wrapping.colclamp = 0;
	const Case cases[] = {
		// Row 10, factor at most one: the clamped product is finished by a mixed pass.
		{"source over", BlendDraw(AlphaValue(Cs, Cd, As, Cd)), {"HHHH", "MMMM", "MMMM", "MMMM", "MMMM", "SSMM", "MMMM"}},
		// Row 19: the shader forms Cs * As, the unit adds Cd.
		{"additive", BlendDraw(AlphaValue(Cs, Zero, As, Cd)), {"HHHH", "AAAA", "AAAA", "AAAA", "AAAA", "AAAA", "AAAA"}},
		// Wrapping: framebuffer fetch wraps in the shader, the others through the colour-clip texture.
		{"additive wrapping", wrapping, {"HHSH", "AASA", "AASA", "AASA", "AASA", "AASA", "AASA"}},
		// Row 16 with FIX 192: "High" and up read the destination where they can.
		{"FIX above 128", BlendDraw(AlphaValue(Cs, Cd, Fix, Cd, 0xC0)), {"HHHH", "HHHH", "HHHH", "SSHH", "SSHH", "SSHH", "HHHH"}},
		// Row 23 with a raw Ad.
		{"Ad-scaled", BlendDraw(AlphaValue(Cs, Zero, Ad, Zero)), {"HHHH", "HHHH", "HHHH", "SSHH", "SSHH", "SSHH", "HHHH"}},
		// Row 55.
		{"reverse subtract", BlendDraw(AlphaValue(Zero, Cs, As, Cd)), {"HHHH", "AAAA", "AAAA", "AAAA", "AAAA", "AAAA", "AAAA"}},
	};
	// The order of both arrays must match the strings in the cases. Value 7 takes the last
	// position, index 6.
	const uint8_t accuracies[] = {0, 1, 2, 3, 4, 5, 7};
	const char profiles[] = {'T', 'C', 'F', 'N'};
	for (const Case& c : cases)
	{
		for (size_t ai = 0; ai < std::size(accuracies); ai++)
		{
			for (size_t pi = 0; pi < std::size(profiles); pi++)
			{
				SCOPED_TRACE(std::string(c.what) + " accuracy " + std::to_string(accuracies[ai]) + " profile " + profiles[pi]);
				BlendRun run;
				run.accuracy = accuracies[ai];
				run.features = BlendProfile(profiles[pi]);
				// Builds a new harness for each of the 6 * 7 * 4 = 168 combinations, so no pending
				// texture or cached state reaches the next one.
				const BlendResult r = RunBlend(c.draw, run);
				const char expected = c.methods[ai][pi];
				EXPECT_EQ(Method(r.config), expected);
				if (expected == 'S')
				{
					// T and C need a full barrier because the primitives may overlap. F, which is
					// S in the wrapping row alone, asks for one barrier; under framebuffer fetch
					// FinalizeBarriers drops such a request later.
					const bool readable = profiles[pi] == 'T' || profiles[pi] == 'C';
					EXPECT_EQ(r.config.require_full_barrier, readable);
					EXPECT_EQ(r.config.require_one_barrier, !readable);
				}
			}
		}
	}
}

// Checks the individual fields behind the method letters, so that a draw with the right method but
// wrong factors or shader terms is caught too.
TEST(GSRendererHWBlend, MethodRecords)
{
	{
		SCOPED_TRACE("accumulation of a reverse subtract: the shader forms Cs * As, the unit subtracts it from Cd");
		const BlendResult r = RunBlend(BlendDraw(AlphaValue(Zero, Cs, As, Cd)), {});
		EXPECT_EQ(r.config.blend.equation, GSBlendOp::ReverseSubtract);
		// The equation's -Cs * As is carried by the subtract operation, so the shader gets the
		// positive product (Cs - 0) * As with nothing added.
		EXPECT_EQ(r.config.ps.blend_a, Cs);
		EXPECT_EQ(r.config.ps.blend_b, Zero);
		EXPECT_EQ(r.config.ps.blend_d, Zero);
		EXPECT_EQ(r.config.ps.round_inv, 1u);
	}
	{
		SCOPED_TRACE("source over, mixed: Cs * As in the shader, Cd * (1 - As) in the unit");
		const BlendResult r = RunBlend(BlendDraw(AlphaValue(Cs, Cd, As, Cd)), {});
		EXPECT_EQ(r.config.ps.blend_mix, 1u);
		// The shader has already multiplied Cs by As, so the unit takes the source at full weight.
		EXPECT_EQ(r.config.blend.src_factor, Fac::One);
		EXPECT_EQ(r.config.blend.dst_factor, Fac::InvCs1);
		// The destination factor 1 - Cs1 comes from the shader's second colour, so that output has
		// to be on.
		EXPECT_EQ(r.config.ps.no_color1, 0u);
		EXPECT_EQ(r.config.ps.blend_a, Cs);
		EXPECT_EQ(r.config.ps.blend_b, Zero);
		EXPECT_EQ(r.config.ps.blend_d, Zero);
	}
	{
		SCOPED_TRACE("FIX 192 without overlap and without barriers: mix 5 with an extra pass");
		BlendRun run;
		run.overlap = GSPrimOverlap::No;
		// FIX 0xC0 is 192, above the 128 that stands for one, so a single clamped factor cannot
		// express it. The first pass subtracts the destination times Cs1 from the source, and the
		// extra pass adds source times Cd on top.
		const BlendResult r = RunBlend(BlendDraw(AlphaValue(Cs, Cd, Fix, Cd, 0xC0)), run);
		EXPECT_EQ(r.config.ps.blend_hw, GSBlendHwMode::SRC_INV_DST_BLEND_HALF);
		EXPECT_EQ(r.config.blend.equation, GSBlendOp::Subtract);
		EXPECT_EQ(r.config.blend.src_factor, Fac::One);
		EXPECT_EQ(r.config.blend.dst_factor, Fac::Cs1);
		EXPECT_EQ(r.config.blend.src_factor_alpha, Fac::Zero);
		EXPECT_EQ(r.config.blend.dst_factor_alpha, Fac::One);
		EXPECT_TRUE(r.config.blend.constant_enable);
		// 192 / 128 = 1.5, the factor handed to the shader.
		EXPECT_FLOAT_EQ(r.config.cb_ps.TA_MaxDepth_Af[3], 1.5f);
		EXPECT_TRUE(r.config.blend_multi_pass.enable);
		EXPECT_EQ(r.config.blend_multi_pass.blend_hw, GSBlendHwMode::SRC_ONE_DST_FACTOR);
		EXPECT_EQ(r.config.blend_multi_pass.blend.src_factor, Fac::Cd);
		EXPECT_EQ(r.config.blend_multi_pass.blend.dst_factor, Fac::One);
		// The extra pass uses Cd and One as factors and so needs no second shader colour.
		EXPECT_TRUE(r.config.blend_multi_pass.no_color1);
	}
	{
		SCOPED_TRACE("raw Ad times Cs: the shader doubles the source");
		const BlendResult r = RunBlend(BlendDraw(AlphaValue(Cs, Zero, Ad, Zero)), {});
		// The GS counts 128 as one, while the blend unit reads an 8-bit alpha of 128 as 128 / 255,
		// about one half. Doubling the source makes up for the difference.
		EXPECT_EQ(r.config.ps.blend_hw, GSBlendHwMode::SRC_DOUBLE);
		EXPECT_EQ(r.config.blend.src_factor, Fac::Ad);
		EXPECT_EQ(r.config.blend.dst_factor, Fac::Zero);
	}
	{
		SCOPED_TRACE("wrapping additive through the colour-clip texture");
		HwDraw d = BlendDraw(AlphaValue(Cs, Zero, As, Cd));
		d.colclamp = 0;
		const BlendResult r = RunBlend(d, {});
		EXPECT_EQ(r.config.ps.colclip_hw, 1u);
		// No draw follows this one, so the colour-clip texture is filled and resolved within the
		// same draw.
		EXPECT_EQ(r.config.colclip_mode, GSColorClipMode::ConvertAndResolve);
		EXPECT_EQ(r.config.colclip_frame.U64, FrameValue(0, 10, GSPsm::C_32));
	}
}

// At accuracy 5 the same additive equation accumulates on a 32-bit frame for all of these
// profiles. A 16-bit frame moves it into the shader wherever the destination can be read; N cannot
// read it and keeps accumulating.
TEST(GSRendererHWBlend, MaximumOnSixteenBitFrameNeverAccumulatesOnReadableDestination)
{
	for (char profile : {'T', 'C', 'N'})
	{
		SCOPED_TRACE(profile);
		HwDraw d = BlendDraw(AlphaValue(Cs, Zero, As, Cd));
		d.frame = FrameValue(0, 10, GSPsm::C_16);
		BlendRun run;
		run.accuracy = 5;
		run.features = BlendProfile(profile);
		// The shader's format is given separately from the FRAME register because the harness run
		// starts from an empty draw_config. The two have to agree.
		run.dstFmt = GSPsColorFormat::Bits16;
		const BlendResult r = RunBlend(d, run);
		EXPECT_EQ(Method(r.config), profile == 'N' ? 'A' : 'S');
	}
}

TEST(GSRendererHWBlend, PerPixelAlphaBlendEnable)
{
	// With PABE on, a pixel blends only if its source alpha is at least 128; otherwise Cs is
	// written unchanged. The alpha pairs below are chosen around that limit.
	auto withPabe = [](HwDraw d) {
		d.pabe = 1;
		return d;
	};
	{
		SCOPED_TRACE("no source alpha reaches 128: nothing blends");
		// The highest alpha, 0x7F = 127, is just below the limit, so both blending and the PABE
		// flag can be dropped.
		const BlendResult r = RunBlend(withPabe(BlendDraw(AlphaValue(Cs, Cd, As, Cd), 0x20, 0x7F)), {});
		EXPECT_EQ(r.config.blend.key, 0u);
		EXPECT_EQ(r.config.ps.pabe, 0u);
		EXPECT_EQ(r.config.ps.blend_mix, 0u);
	}
	{
		SCOPED_TRACE("source over with alpha at most 128: every blended pixel is Cs");
		// Only alpha 128 passes the limit, and there the factor is one: (Cs - Cd) * 1 + Cd = Cs.
		// Unblended pixels are Cs as well, so no blending is needed at all.
		const BlendResult r = RunBlend(withPabe(BlendDraw(AlphaValue(Cs, Cd, As, Cd), 0x20, 0x80)), {});
		EXPECT_EQ(r.config.blend.key, 0u);
	}
	{
		SCOPED_TRACE("additive, accumulation: the shader zeroes the unblended pixels' factor");
		// Alphas 0x20 and 0xC0 put unblended and blended pixels into one draw. An unblended pixel
		// must lose Cd, so the destination factor is Cs1 from the shader and not the constant One,
		// and the second colour is turned on for it.
		const BlendResult r = RunBlend(withPabe(BlendDraw(AlphaValue(Cs, Zero, As, Cd), 0x20, 0xC0)), {});
		EXPECT_TRUE(r.config.blend.enable);
		EXPECT_EQ(r.config.ps.blend_mix, 0u);
		EXPECT_EQ(r.config.ps.pabe, 1u);
		EXPECT_EQ(r.config.blend.src_factor, Fac::One);
		EXPECT_EQ(r.config.blend.dst_factor, Fac::Cs1);
		EXPECT_EQ(r.config.ps.no_color1, 0u);
	}
	{
		SCOPED_TRACE("source over on a readable destination: pure shader blending");
		BlendRun run;
		run.features = BlendProfile('T');
		const BlendResult r = RunBlend(withPabe(BlendDraw(AlphaValue(Cs, Cd, As, Cd), 0x20, 0xC0)), run);
		EXPECT_EQ(r.config.ps.pabe, 1u);
		EXPECT_EQ(r.config.blend.key, 0u);
		EXPECT_TRUE(r.config.require_full_barrier);
	}
	{
		SCOPED_TRACE("source over without a readable destination: mixed blending cannot honour PABE");
		// The same draw as in the block before, on a device that cannot read the destination: PABE
		// is given up and the equation blends as if it were off.
		const BlendResult r = RunBlend(withPabe(BlendDraw(AlphaValue(Cs, Cd, As, Cd), 0x20, 0xC0)), {});
		EXPECT_EQ(r.config.ps.pabe, 0u);
		EXPECT_EQ(r.config.ps.blend_mix, 1u);
	}
}

TEST(GSRendererHWBlend, ColourClipModesAndFrame)
{
	// The next draw blends onto the same frame: its PRIM sets ABE after a context change.
	GifStreamBuilder blendsNext;
	// Bit 6 of PRIM is ABE, so the following draw still needs the unresolved colours of this one.
	blendsNext.WriteRegisters({{GIFRegAddress::PRIM, GSPrimType::Sprite | (1ull << 6)}});
	const uint64_t additive = AlphaValue(Cs, Zero, As, Cd);
	const uint64_t subtractive = AlphaValue(Zero, Cs, As, Cd);
	// Cd * As with alpha at most 0x80, a factor of one, can never exceed Cd, so there is nothing
	// to wrap.
	const uint64_t darken = AlphaValue(Cd, Zero, As, Zero);
	enum Pending
	{
		// No colour-clip texture is left on the device; SameSize leaves one as large as the 64 x
		// 32 colour target. A texture of another size has its own test.
		None,
		SameSize,
	};
	struct Case
	{
		const char* what;
		uint64_t alpha;
		bool pabe;
		char profile;
		GSPrimOverlap overlap;
		Pending pending;
		bool nextBlends;
		GSColorClipMode mode;
		uint32_t colclipHw;
		uint32_t colclip;
	};
	using M = GSColorClipMode;
	const GSPrimOverlap Yes = GSPrimOverlap::Yes, No = GSPrimOverlap::No;
	// For accumulation two questions give four modes. Without a pending texture the frame has to
	// be converted first; without a following draw that blends on, the result has to be resolved.
	// Both give ConvertAndResolve, one of them ConvertOnly or ResolveOnly, neither NoModify. When
	// the shader wraps by itself it works on the real frame, so a pending texture must be resolved
	// before the draw.
	const Case cases[] = {
		{"result in range: no clip", darken, false, 'N', Yes, None, false, M::NoModify, 0, 0},
		{"result in range, texture pending: resolve it after the draw", darken, false, 'N', Yes, SameSize, false, M::ResolveOnly, 0, 0},
		{"result in range, texture pending, next draw blends on: keep it", darken, false, 'N', Yes, SameSize, true, M::NoModify, 0, 0},
		{"accumulation, last draw on the frame: convert and resolve", additive, false, 'N', Yes, None, false, M::ConvertAndResolve, 1, 0},
		{"accumulation, next draw blends on: convert only", additive, false, 'N', Yes, None, true, M::ConvertOnly, 1, 0},
		{"accumulation into the pending texture, then resolve", additive, false, 'N', Yes, SameSize, false, M::ResolveOnly, 1, 0},
		{"accumulation into the pending texture, kept for the next draw", additive, false, 'N', Yes, SameSize, true, M::NoModify, 1, 0},
		{"no overlap: the shader wraps by itself", additive, false, 'N', No, None, false, M::NoModify, 0, 1},
		{"framebuffer fetch: the shader wraps by itself", additive, false, 'F', Yes, None, false, M::NoModify, 0, 1},
		{"PABE in the shader on a readable destination, nothing pending", subtractive, true, 'T', Yes, None, false, M::NoModify, 0, 1},
		{"PABE in the shader, texture pending: resolved before the draw", subtractive, true, 'T', Yes, SameSize, false, M::EarlyResolve, 0,
			1},
	};
	// Uses a base and a write mask that differ from the default draw, so the comparison with
	// colclip_frame covers the whole register and not just its address.
	const uint64_t frame = FrameValue(0x20, 10, GSPsm::C_32) | (0x00FF0000ull << 32);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		BlendRun run;
		run.features = BlendProfile(c.profile);
		run.overlap = c.overlap;
		run.next = c.nextBlends ? &blendsNext : nullptr;
		run.reason = c.nextBlends ? GSFlushContextChange : GSFlushNone;
		// Created before the textures, which come from its device, and used for the draw
		// afterwards; RunBlend would make a harness of its own.
		std::unique_ptr<GSRendererHWHarness> h = BlendHarness(run);
		run.colorTexture = h->device.FetchRenderTarget(64, 32, GSTextureFormat::RGBA8, false, true);
		if (c.pending == SameSize)
			h->device.ColorClipTarget() = h->device.FetchRenderTarget(64, 32, GSTextureFormat::RGBA16, false, true);
		// The PABE rows need an alpha above 128, since with 0x80 as the highest a draw may fold to
		// plain Cs and never reach the shader path.
		HwDraw d = BlendDraw(c.alpha, 0x20, c.pabe ? 0xC0 : 0x80);
		d.colclamp = 0;
		d.frame = frame;
		if (c.pabe)
			d.pabe = 1;
		const BlendResult r = RunBlendOn(*h, d, run);
		EXPECT_EQ(r.config.colclip_mode, c.mode);
		EXPECT_EQ(r.config.ps.colclip_hw, c.colclipHw);
		EXPECT_EQ(r.config.ps.colclip, c.colclip);
		EXPECT_EQ(r.config.ps.pabe, c.pabe ? 1u : 0u);
		EXPECT_EQ(r.config.colclip_frame.U64, frame);
		// Holds for EarlyResolve too: SetupBlending records the mode in the config and does not
		// issue the stretch itself.
		EXPECT_EQ(h->device.CountCalls("ConvertStretch"), 0u) << "a pending texture of the right size stays";
		h->device.ReturnTextureToPool(run.colorTexture);
		h->device.ReturnTextureToPool(h->device.ColourClipTarget());
		// The texture has gone back to the pool, so the device must not keep pointing at it.
		h->device.ColorClipTarget() = nullptr;
	}
}

// A pending texture that does not match the new colour target cannot be carried on, so
// SetupBlending itself resolves it into that target and releases it before choosing a mode.
TEST(GSRendererHWBlend, APendingColourClipTextureOfAnotherSizeIsResolvedFirst)
{
	BlendRun run;
	const std::unique_ptr<GSRendererHWHarness> harness = BlendHarness(run);
	GSRendererHWHarness& h = *harness;
	run.colorTexture = h.device.FetchRenderTarget(64, 32, GSTextureFormat::RGBA8, false, true);
	GSTexture* clip = h.device.FetchRenderTarget(32, 32, GSTextureFormat::RGBA16, false, true);
	h.device.ColorClipTarget() = clip;
	// Names are taken before the draw, because the clip texture is back in the pool by the time
	// the calls are compared.
	const std::string clipName = TextureName(clip);
	const std::string targetName = TextureName(run.colorTexture);
	const uint32_t pooled = h.device.PooledTextureCount();
	HwDraw d = BlendDraw(AlphaValue(Cs, Zero, As, Cd));
	d.colclamp = 0;
	BlendResult r;
	// Written out instead of using RunBlendOn, which resets draw_config and would lose the update
	// area set here.
	RunHwDraw(h, d, [&](GSRendererHWTestAccess& a) {
		a.draw_config = GSHardwareDrawConfig{};
		a.draw_config.colormask = 0xF;
		a.draw_config.color_target = run.colorTexture;
		a.draw_config.colclip_update_area = {4, 8, 24, 16}; // left by the draws that filled it
		a.SetPrimOverlap(GSPrimOverlap::Yes);
		a.SetupBlending(0, 255, r.date, nullptr, false, r.alphaScaled);
		r.config = a.draw_config;
	});
	// The source rectangle is the update area divided by the clip texture's 32 x 32 size: 4/32 =
	// 0.125, 8/32 = 0.25, 24/32 = 0.75 and 16/32 = 0.5. The destination is the same area in
	// pixels.
	EXPECT_EQ(h.device.CallTexts("ConvertStretch"), (std::vector<std::string>{
		"ConvertStretch(" + clipName + ", (0.125,0.25,0.75,0.5), " + targetName + ", (4,8,24,16), COLCLIP_RESOLVE[RGBA], nearest)",
	}));
	EXPECT_EQ(h.device.ColourClipTarget(), nullptr);
	EXPECT_EQ(h.device.PooledTextureCount(), pooled + 1) << "the resolved texture goes back to the pool";
	// Then the draw is set up as if nothing were pending.
	EXPECT_EQ(r.config.colclip_mode, GSColorClipMode::ConvertAndResolve);
	EXPECT_EQ(r.config.ps.colclip_hw, 1u);
	h.device.ReturnTextureToPool(run.colorTexture);
}

// The blend unit reads alpha 255 as one where the GS means 128, so blending with Ad needs the
// target's alpha stretched. Pixels outside a partial draw still hold the old scale, and the whole
// target has to be converted before such a draw.
TEST(GSRendererHWBlend, HardwareBlendingWithDestinationAlphaCorrectsTheTarget)
{
	struct Case
	{
		const char* what;
		GSSize targetSize; // the draw covers 32 x 16 from the origin
		bool corrected; // before the draw
		// Makes the device refuse a new surface, to reach the path where the conversion cannot be
		// done.
		bool failFetch;
		uint32_t rtaCorrection;
		bool alphaScaled;
		bool newTexture;
		size_t corrections; // RTA_CORRECTION stretches
	};
	// The draw covers 32 x 16: part of a 64 x 32 target, all of a 32 x 16 one. In the last row
	// alphaScaled is true while the correction flag is 0, so the two outputs have to be checked
	// separately.
	const Case cases[] = {
		{"a partial draw converts the target first", {64, 32}, false, false, 1, true, true, 1},
		{"an already corrected target is used as it is", {64, 32}, true, false, 1, true, false, 0},
		{"no texture for the conversion: raw alpha, said so", {64, 32}, false, true, 0, false, false, 0},
		{"a draw rewriting every pixel needs no conversion", {32, 16}, false, false, 0, true, false, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		BlendRun run;
		std::unique_ptr<GSRendererHWHarness> h = BlendHarness(run);
		GSTextureCache::Target* t = MakeHwTarget(*h, GSTextureCache::ColorTarget, 0, 10, GSPsm::C_32, c.targetSize);
		ASSERT_NE(t, nullptr);
		// 128 is the highest alpha that can be stretched to the full 8-bit range without
		// overflowing.
		t->highest_alpha = 128;
		t->alpha_corrected = c.corrected;
		// Kept for comparison, since the conversion replaces the target's texture with a new one.
		GSTexture* const before = t->host_texture;
		run.target = t;
		run.colorTexture = before;
		run.alphaScalingAllowed = true;
		// Without pooled textures a conversion has to make a new surface, so the failure injected
		// below really reaches it.
		h->device.EmptyPool();
		if (c.failFetch)
			h->device.FailMakeSurface(1, 2);
		// Forgets the calls made while setting up, so the count at the end covers the draw alone.
		h->device.ClearCalls();
		const BlendResult r = RunBlendOn(*h, BlendDraw(AlphaValue(Cs, Cd, Ad, Cd)), run);
		ASSERT_EQ(Method(r.config), 'H');
		EXPECT_EQ(r.config.ps.rta_correction, c.rtaCorrection);
		EXPECT_EQ(static_cast<bool>(t->alpha_corrected), c.rtaCorrection != 0) << "the key follows the target's flag";
		EXPECT_EQ(r.alphaScaled, c.alphaScaled);
		EXPECT_EQ(t->host_texture != before, c.newTexture);
		// The config was given the old texture; after a conversion it must point at the
		// replacement, or the draw would go to a texture the target no longer uses.
		EXPECT_EQ(r.config.color_target, t->host_texture);
		size_t corrections = 0;
		for (const std::string& call : h->device.CallTexts("ConvertStretch"))
			corrections += call.find("RTA_CORRECTION") != std::string::npos;
		EXPECT_EQ(corrections, c.corrections);
	}
}
