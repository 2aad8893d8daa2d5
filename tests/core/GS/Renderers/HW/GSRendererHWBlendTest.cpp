// Blending of hardware draws from GIF streams: the blend table against its own transcription, the
// selector folding, and the choice of hardware, accumulation, mixed or shader blending by
// equation, accuracy and device profile.

#include "GSRendererHWDrawStream.h"

#include "core/GS/Renderers/HW/GSBlendTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace kvex::test;

namespace
{
	namespace Fac = GSBlendFactor;

	// The table as the GS documents it: selectors and factors by name.
	struct TextRow
	{
		const char* a;
		const char* b;
		const char* c;
		const char* d;
		uint16_t flags;
		const char* op;
		const char* src;
		const char* dst;
	};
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

	constexpr uint32_t Cs = GSBlendColor::Source, Cd = GSBlendColor::Destination, Zero = GSBlendColor::Zero;
	constexpr uint32_t As = GSBlendAlpha::Source, Ad = GSBlendAlpha::Destination, Fix = GSBlendAlpha::Fixed;

	// Two quads drawn as triangle pairs, side by side, with source alpha lo and hi.
	HwDraw BlendDraw(uint64_t alpha, uint8_t lo = 0x20, uint8_t hi = 0x80)
	{
		HwDraw d;
		d.prim = GSPrimType::Triangle;
		d.abe = true;
		d.alpha = alpha;
		d.colclamp = 1;
		d.quads = {{{0, 0, 16, 16}, {}, 0x10, 0x20, 0x30, lo}, {{16, 0, 32, 16}, {}, 0x10, 0x20, 0x30, hi}};
		return d;
	}

	struct BlendResult
	{
		GSHardwareDrawConfig config;
		uint8_t savedSelectors = 0;
		uint8_t savedFix = 0;
		bool alphaScaled = false;
		GSRendererHW::GSDestAlphaDecision date;
	};

	struct BlendRun
	{
		GSDeviceFeatures features = RecordingDevice::NullFeatures();
		uint8_t accuracy = 1;
		GSPrimOverlap overlap = GSPrimOverlap::Yes;
		int32_t rtMin = 0;
		int32_t rtMax = 255;
		uint8_t colormask = 0xF;
		uint32_t dstFmt = GSPsColorFormat::Bits32;
		GSRendererHW::GSDestAlphaDecision date;
	};

	BlendResult RunBlend(const HwDraw& draw, const BlendRun& run)
	{
		OlvixConfig::GraphicsOptions options;
		options.accurate_blending_unit = run.accuracy;
		GSRendererHWHarness h(options, run.features);
		BlendResult out;
		RunHwDraw(h, draw, [&](GSRendererHWTestAccess& r) {
			r.draw_config = GSHardwareDrawConfig{};
			r.draw_config.colormask = run.colormask;
			r.draw_config.ps.dst_fmt = run.dstFmt;
			r.draw_config.ps.no_color1 = 1;
			r.SetPrimOverlap(run.overlap);
			out.date = run.date;
			r.SetupBlending(run.rtMin, run.rtMax, out.date, nullptr, false, out.alphaScaled);
			out.config = r.draw_config;
			out.savedSelectors = r.saved_blend_selectors;
			out.savedFix = r.saved_blend_fix;
		});
		return out;
	}

	GSDeviceFeatures Profile(char p)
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
		if (!c.blend.enable)
			return (c.require_full_barrier || c.require_one_barrier) ? 'S' : '-';
		if (c.ps.blend_mix != 0)
			return 'M';
		if (c.blend.src_factor == Fac::One && c.blend.dst_factor == Fac::One && !c.blend_multi_pass.enable)
			return 'A';
		return 'H';
	}
} // namespace

TEST(GSRendererHWBlend, TableMatchesTranscription)
{
	const std::map<std::string, uint32_t> selectors = {{"Cs", 0}, {"Cd", 1}, {"0", 2}, {"As", 0}, {"Ad", 1}, {"FIX", 2}};
	const std::map<std::string, uint32_t> ops = {{"add", GSBlendOp::Add}, {"subtract", GSBlendOp::Subtract},
		{"reverse subtract", GSBlendOp::ReverseSubtract}};
	const std::map<std::string, uint32_t> factors = {{"Cs", Fac::Cs}, {"1 - Cs", Fac::InvCs}, {"Cd", Fac::Cd}, {"1 - Cd", Fac::InvCd},
		{"Cs1", Fac::Cs1}, {"1 - Cs1", Fac::InvCs1}, {"As", Fac::As}, {"1 - As", Fac::InvAs}, {"Ad", Fac::Ad}, {"1 - Ad", Fac::InvAd},
		{"As1", Fac::As1}, {"1 - As1", Fac::InvAs1}, {"Cf", Fac::Cf}, {"1 - Cf", Fac::InvCf}, {"1", Fac::One}, {"0", Fac::Zero}};
	ASSERT_EQ(std::size(TextTable), GSBlendTableSize);
	for (uint32_t i = 0; i < GSBlendTableSize; i++)
	{
		const TextRow& t = TextTable[i];
		SCOPED_TRACE(i);
		const uint32_t index = GSBlendTableIndex(selectors.at(t.a), selectors.at(t.b), selectors.at(t.c), selectors.at(t.d));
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
		for (uint32_t i = 0; i < GSBlendTableSize; i++)
			if (GSBlendTable[i].flags & flag)
				found.push_back(i);
		EXPECT_EQ(found, rows) << "flag " << flag;
	}
}

TEST(GSRendererHWBlend, SelectorFolding)
{
	auto black = [](HwDraw d) {
		for (HwQuad& q : d.quads)
			q.r = q.g = q.b = 0;
		return d;
	};
	auto decal = [](HwDraw d) {
		d.tme = true;
		d.tex0 = Tex0Value(0x2000, 1, GSPsm::C_32, 6, 5) | (uint64_t{GSTextureFunction::Decal} << 35);
		return d;
	};
	auto fogged = [](HwDraw d, uint64_t fogcol) {
		d.fge = true;
		d.fogcol = fogcol;
		return d;
	};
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
	EXPECT_EQ(r.savedSelectors, Cs | Cs << 2 | Fix << 4 | Cd << 6);
	EXPECT_EQ(r.config.blend.key, 0u);
	EXPECT_EQ(r.config.colormask, 0x8);
	EXPECT_EQ(r.config.ps.blend_a | r.config.ps.blend_b | r.config.ps.blend_c | r.config.ps.blend_d, 0u);
}

TEST(GSRendererHWBlend, ReservedSelectorBlendsAsZero)
{
	for (char profile : {'N', 'T'})
	{
		BlendRun run;
		run.features = Profile(profile);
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
		const char* methods[7]; // accuracy 0, 1, 2, 3, 4, 5, 7; profiles T, C, F, N
	};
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
				run.features = Profile(profiles[pi]);
				const BlendResult r = RunBlend(c.draw, run);
				const char expected = c.methods[ai][pi];
				EXPECT_EQ(Method(r.config), expected);
				if (expected == 'S')
				{
					const bool readable = profiles[pi] == 'T' || profiles[pi] == 'C';
					EXPECT_EQ(r.config.require_full_barrier, readable);
					EXPECT_EQ(r.config.require_one_barrier, !readable);
				}
			}
		}
	}
}

TEST(GSRendererHWBlend, MethodRecords)
{
	{
		SCOPED_TRACE("accumulation of a reverse subtract: the shader forms Cs * As, the unit subtracts it from Cd");
		const BlendResult r = RunBlend(BlendDraw(AlphaValue(Zero, Cs, As, Cd)), {});
		EXPECT_EQ(r.config.blend.equation, GSBlendOp::ReverseSubtract);
		EXPECT_EQ(r.config.ps.blend_a, Cs);
		EXPECT_EQ(r.config.ps.blend_b, Zero);
		EXPECT_EQ(r.config.ps.blend_d, Zero);
		EXPECT_EQ(r.config.ps.round_inv, 1u);
	}
	{
		SCOPED_TRACE("source over, mixed: Cs * As in the shader, Cd * (1 - As) in the unit");
		const BlendResult r = RunBlend(BlendDraw(AlphaValue(Cs, Cd, As, Cd)), {});
		EXPECT_EQ(r.config.ps.blend_mix, 1u);
		EXPECT_EQ(r.config.blend.src_factor, Fac::One);
		EXPECT_EQ(r.config.blend.dst_factor, Fac::InvCs1);
		EXPECT_EQ(r.config.ps.no_color1, 0u);
		EXPECT_EQ(r.config.ps.blend_a, Cs);
		EXPECT_EQ(r.config.ps.blend_b, Zero);
		EXPECT_EQ(r.config.ps.blend_d, Zero);
	}
	{
		SCOPED_TRACE("FIX 192 without overlap and without barriers: mix 5 with an extra pass");
		BlendRun run;
		run.overlap = GSPrimOverlap::No;
		const BlendResult r = RunBlend(BlendDraw(AlphaValue(Cs, Cd, Fix, Cd, 0xC0)), run);
		EXPECT_EQ(r.config.ps.blend_hw, GSBlendHwMode::SRC_INV_DST_BLEND_HALF);
		EXPECT_EQ(r.config.blend.equation, GSBlendOp::Subtract);
		EXPECT_EQ(r.config.blend.src_factor, Fac::One);
		EXPECT_EQ(r.config.blend.dst_factor, Fac::Cs1);
		EXPECT_EQ(r.config.blend.src_factor_alpha, Fac::Zero);
		EXPECT_EQ(r.config.blend.dst_factor_alpha, Fac::One);
		EXPECT_TRUE(r.config.blend.constant_enable);
		EXPECT_FLOAT_EQ(r.config.cb_ps.TA_MaxDepth_Af[3], 1.5f);
		EXPECT_TRUE(r.config.blend_multi_pass.enable);
		EXPECT_EQ(r.config.blend_multi_pass.blend_hw, GSBlendHwMode::SRC_ONE_DST_FACTOR);
		EXPECT_EQ(r.config.blend_multi_pass.blend.src_factor, Fac::Cd);
		EXPECT_EQ(r.config.blend_multi_pass.blend.dst_factor, Fac::One);
		EXPECT_TRUE(r.config.blend_multi_pass.no_color1);
	}
	{
		SCOPED_TRACE("raw Ad times Cs: the shader doubles the source");
		const BlendResult r = RunBlend(BlendDraw(AlphaValue(Cs, Zero, Ad, Zero)), {});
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
		EXPECT_EQ(r.config.colclip_mode, GSColorClipMode::ConvertAndResolve);
		EXPECT_EQ(r.config.colclip_frame.U64, FrameValue(0, 10, GSPsm::C_32));
	}
}

TEST(GSRendererHWBlend, MaximumOnSixteenBitFrameNeverAccumulatesOnReadableDestination)
{
	for (char profile : {'T', 'C', 'N'})
	{
		SCOPED_TRACE(profile);
		HwDraw d = BlendDraw(AlphaValue(Cs, Zero, As, Cd));
		d.frame = FrameValue(0, 10, GSPsm::C_16);
		BlendRun run;
		run.accuracy = 5;
		run.features = Profile(profile);
		run.dstFmt = GSPsColorFormat::Bits16;
		const BlendResult r = RunBlend(d, run);
		EXPECT_EQ(Method(r.config), profile == 'N' ? 'A' : 'S');
	}
}

TEST(GSRendererHWBlend, PerPixelAlphaBlendEnable)
{
	auto withPabe = [](HwDraw d) {
		d.pabe = 1;
		return d;
	};
	{
		SCOPED_TRACE("no source alpha reaches 128: nothing blends");
		const BlendResult r = RunBlend(withPabe(BlendDraw(AlphaValue(Cs, Cd, As, Cd), 0x20, 0x7F)), {});
		EXPECT_EQ(r.config.blend.key, 0u);
		EXPECT_EQ(r.config.ps.pabe, 0u);
		EXPECT_EQ(r.config.ps.blend_mix, 0u);
	}
	{
		SCOPED_TRACE("source over with alpha at most 128: every blended pixel is Cs");
		const BlendResult r = RunBlend(withPabe(BlendDraw(AlphaValue(Cs, Cd, As, Cd), 0x20, 0x80)), {});
		EXPECT_EQ(r.config.blend.key, 0u);
	}
	{
		SCOPED_TRACE("additive, accumulation: the shader zeroes the unblended pixels' factor");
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
		run.features = Profile('T');
		const BlendResult r = RunBlend(withPabe(BlendDraw(AlphaValue(Cs, Cd, As, Cd), 0x20, 0xC0)), run);
		EXPECT_EQ(r.config.ps.pabe, 1u);
		EXPECT_EQ(r.config.blend.key, 0u);
		EXPECT_TRUE(r.config.require_full_barrier);
	}
	{
		SCOPED_TRACE("source over without a readable destination: mixed blending cannot honour PABE");
		const BlendResult r = RunBlend(withPabe(BlendDraw(AlphaValue(Cs, Cd, As, Cd), 0x20, 0xC0)), {});
		EXPECT_EQ(r.config.ps.pabe, 0u);
		EXPECT_EQ(r.config.ps.blend_mix, 1u);
	}
}
