// The alpha test of hardware draws from GIF streams: the shader mapping of every ATST, how the
// test folds into a discard, one pass or two passes by what failing pixels write, and the second
// pass those modes leave.

#include "GSRendererHWDrawStream.h"

#include "AssertionCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// This is 2 to the power of -15, small enough to fall between whole alpha values and still
	// exact in a float near 64, which lets the tests compare references with EXPECT_EQ.
	constexpr float Eps = 1.0f / 32768.0f;

	// Depth testing is switched on in each value built here, so a test turns depth writes off
	// through ZMSK or AlphaRun. The default AREF of 0x40 is the 64 that the expected references
	// are based on.
	uint64_t AlphaTestValue(uint32_t atst, uint32_t afail, uint32_t ztst, bool ate = true, uint32_t aref = 0x40)
	{
		GIFRegTEST t{};
		t.ATE = ate;
		t.ATST = atst;
		t.AREF = aref;
		t.AFAIL = afail;
		t.ZTE = 1;
		t.ZTST = ztst;
		return t.U64;
	}

	// The defaults describe a draw that writes all channels and depth, with overlapping
	// primitives, on a device without special features.
	struct AlphaRun
	{
		GSDeviceFeatures features = RecordingDevice::NullFeatures();
		bool accurateAlphaTest = false;
		GSPrimOverlap overlap = GSPrimOverlap::Yes;
		uint8_t colormask = 0xF;
		bool depthWrite = true; // what the depth setup left
		GSRendererHW::GSDestAlphaDecision date;
		// Edits the draw's registers before the routines run.
		std::function<void(GSRendererHWTestAccess&)> edit;
		// Runs between the alpha test and its second pass, where the draw sets up its blend.
		std::function<void(GSRendererHWTestAccess&)> beforeSecondPass;
	};

	// The configuration is copied twice because the second-pass step rewrites it in place; the
	// mode chosen first could not be read afterwards.
	struct AlphaResult
	{
		GSHardwareDrawConfig first; // after SetupAlphaTest
		GSHardwareDrawConfig config; // after the second pass
		GIFRegTEST test;
		GSRendererHW::GSDestAlphaDecision date;
	};

	// Two quads at depths 1 and 2 (so depth varies), drawn as triangle pairs.
	HwDraw AlphaDraw(uint64_t test, bool zmsk = false, uint32_t framePsm = GSPsm::C_32)
	{
		HwDraw d;
		d.prim = GSPrimType::Triangle;
		d.test = test;
		d.frame = FrameValue(0, 10, framePsm);
		d.zbuf = ZbufValue(0x100, GSPsm::Z_32, zmsk);
		d.quads = {{{0, 0, 16, 16}, {}, 0x10, 0x20, 0x30, 0x40, 1}, {{16, 0, 32, 16}, {}, 0x10, 0x20, 0x30, 0x40, 2}};
		return d;
	}

	// Runs the routines in the order they depend on: SetupAlphaTest picks the mode, the optional
	// blend set-up follows, and EmulateAlphaTestSecondPass then edits both. The results are copied
	// out because the harness ends with this function.
	AlphaResult RunAlphaTest(const HwDraw& draw, const AlphaRun& run)
	{
		OlvixConfig::GraphicsOptions options;
		options.HWAccurateAlphaTest = run.accurateAlphaTest;
		GSRendererHWHarness h(options, run.features);
		AlphaResult out;
		RunHwDraw(h, draw, [&](GSRendererHWTestAccess& r) {
			// Starting from an empty configuration keeps state from the harness's own set-up out
			// of the results.
			r.draw_config = GSHardwareDrawConfig{};
			r.draw_config.colormask = run.colormask;
			r.draw_config.depth.zwe = run.depthWrite;
			// The device's depth test is GEQUAL whatever ZTST the draw carries. Tests that look at
			// depth.ztst see this value unless the alpha test changes it.
			r.draw_config.depth.ztst = GSDepthTestMethod::GreaterEqual;
			r.SetPrimOverlap(run.overlap);
			if (run.edit)
				run.edit(r);
			// SetupAlphaTest may change the decision, so it works on the copy in the result and
			// the caller's run stays as it was.
			out.date = run.date;
			r.SetupAlphaTest(out.date);
			out.first = r.draw_config;
			if (run.beforeSecondPass)
				run.beforeSecondPass(r);
			r.EmulateAlphaTestSecondPass();
			out.config = r.draw_config;
			out.test = r.working.TEST;
		});
		return out;
	}

	// T has texture barriers and primitive ids, C makes barriers by copying, and F has framebuffer
	// fetch. A letter outside these, such as N, turns all four features off.
	GSDeviceFeatures AlphaTestProfile(char p)
	{
		GSDeviceFeatures f = RecordingDevice::NullFeatures();
		f.texture_barrier = p == 'T';
		f.barrier_by_copy = p == 'C';
		f.framebuffer_fetch = p == 'F';
		f.primitive_id = p == 'T';
		return f;
	}

	namespace AT = GSAlphaTestMethod;
	namespace AF = GSAlphaFailMode;
	namespace ZT = GSDepthTestMethod;
} // namespace

TEST(GSRendererHWAlphaTest, ShaderMappingOfEveryTest)
{
	// Alpha is a whole number, so strict tests can be expressed by moving the reference. LESS 64
	// becomes "at most 64 - Eps", which 63 passes and 64 fails; GREATER 64 becomes "at least 65 -
	// Eps", which 65 passes and 64 fails.
	struct Case
	{
		uint32_t atst;
		bool invert;
		uint32_t key;
		float ref; // for AREF 64
	};
	// Inverting swaps the comparison and leaves the reference alone. NEVER and ALWAYS both map to
	// NONE, inverted or not, so the shader key cannot tell them apart and the caller has to settle
	// them by other means.
	const Case cases[] = {
		{AT::Never, false, GSPsAlphaTest::NONE, 64.0f},
		{AT::Always, false, GSPsAlphaTest::NONE, 64.0f},
		{AT::Less, false, GSPsAlphaTest::LEQUAL, 64.0f - Eps},
		{AT::LessEqual, false, GSPsAlphaTest::LEQUAL, 65.0f - Eps},
		{AT::Equal, false, GSPsAlphaTest::EQUAL, 64.0f},
		{AT::GreaterEqual, false, GSPsAlphaTest::GEQUAL, 64.0f - Eps},
		{AT::Greater, false, GSPsAlphaTest::GEQUAL, 65.0f - Eps},
		{AT::NotEqual, false, GSPsAlphaTest::NOTEQUAL, 64.0f},
		// Inverted: the complement's row.
		{AT::Never, true, GSPsAlphaTest::NONE, 64.0f},
		{AT::Always, true, GSPsAlphaTest::NONE, 64.0f},
		{AT::Less, true, GSPsAlphaTest::GEQUAL, 64.0f - Eps},
		{AT::LessEqual, true, GSPsAlphaTest::GEQUAL, 65.0f - Eps},
		{AT::Equal, true, GSPsAlphaTest::NOTEQUAL, 64.0f},
		{AT::GreaterEqual, true, GSPsAlphaTest::LEQUAL, 64.0f - Eps},
		{AT::Greater, true, GSPsAlphaTest::LEQUAL, 65.0f - Eps},
		{AT::NotEqual, true, GSPsAlphaTest::EQUAL, 64.0f},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::to_string(c.atst) + (c.invert ? " inverted" : ""));
		const GSShaderAlphaTest t = GSAlphaTestToShader(c.atst, 64, c.invert);
		EXPECT_EQ(t.atst, c.key);
		EXPECT_EQ(t.ref, c.ref);
	}
	const GSShaderAlphaTest geq = GSAlphaTestToShader(AT::GreaterEqual, 10, false);
	EXPECT_EQ(geq.atst, GSPsAlphaTest::GEQUAL);
	// The literal pins the size of the offset independently of Eps, so changing the constant above
	// cannot hide a change in the mapping.
	EXPECT_EQ(geq.ref, 10.0f - 0.000030517578f);
}

TEST(GSRendererHWAlphaTest, ModeByWhatFailingPixelsWrite)
{
	// The modes as the rows use them: 0 no test, 1 discard, 2 one pass, 3 an untested pass then a
	// tested one, 4 the same split with alpha left to the blend, 5 a tested pass then its inverse,
	// 6 every pixel fails.
	struct Case
	{
		const char* what;
		HwDraw draw;
		char profile;
		uint8_t colormask;
		bool accurate;
		uint32_t mode; // after SetupAlphaTest
		uint32_t keyAtst;
		uint32_t keyAfail;
		bool ate; // left in the cached TEST
	};
	// The mode follows from what passing and failing pixels write differently. Under KEEP failing
	// pixels write nothing, so a discard is enough. Under FB_ONLY without depth both kinds write
	// the same, so the test goes away and ATE is cleared. Under FB_ONLY with depth colour is
	// written either way and only depth hangs on the test, which is why the first pass is
	// untested.
	const Case cases[] = {
		{"KEEP: a discard", AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::Keep, ZT::Always)), 'N', 0xF, false, 1, GSPsAlphaTest::GEQUAL, 0, true},
		{"ALWAYS: no test", AlphaDraw(AlphaTestValue(AT::Always, AF::Keep, ZT::Always)), 'N', 0xF, false, 0, 0, 0, false},
		{"FB_ONLY without depth: no test", AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::FrameOnly, ZT::Always), true), 'N', 0xF, false, 0, 0, 0,
			false},
		{"RGB_ONLY on a 16-bit frame without depth acts as FB_ONLY",
			AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::RgbOnly, ZT::Always), true, GSPsm::C_16), 'N', 0xF, false, 0, 0, 0, false},
		{"ZB_ONLY with colour and depth: two passes, the first tests", AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::DepthOnly, ZT::Always)), 'N',
			0xF, false, 5, GSPsAlphaTest::GEQUAL, 0, true},
		{"FB_ONLY with depth: two passes, the first untested", AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::FrameOnly, ZT::Always)), 'N', 0xF,
			false, 3, 0, 0, true},
		{"RGB_ONLY with depth on a 16-bit frame: as FB_ONLY",
			AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::RgbOnly, ZT::Always), false, GSPsm::C_16), 'N', 0xF, false, 3, 0, 0, true},
		{"RGB_ONLY with depth: two passes with the alpha carried to the blend",
			AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::RgbOnly, ZT::Always)), 'N', 0xF, false, 4, GSPsAlphaTest::GEQUAL,
			GSPsAlphaFail::RGB_ONLY_DSB, true},
		{"nothing written: NEVER", AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::Keep, ZT::Always), true), 'N', 0x0, false, 6, 0, 0, true},
		{"ZB_ONLY with framebuffer fetch: one pass", AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::DepthOnly, ZT::Always)), 'F', 0xF, false, 2,
			GSPsAlphaTest::GEQUAL, GSPsAlphaFail::ZB_ONLY, true},
		{"FB_ONLY, varying depth under GEQUAL, accurate test on a barrier device: one pass with shader depth",
			AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::FrameOnly, ZT::GreaterEqual)), 'T', 0xF, true, 2, GSPsAlphaTest::GEQUAL,
			GSPsAlphaFail::FB_ONLY, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		AlphaRun run;
		run.features = AlphaTestProfile(c.profile);
		run.colormask = c.colormask;
		run.accurateAlphaTest = c.accurate;
		const AlphaResult r = RunAlphaTest(c.draw, run);
		EXPECT_EQ(r.first.alpha_test_mode, c.mode);
		EXPECT_EQ(r.first.ps.atst, c.keyAtst);
		EXPECT_EQ(r.first.ps.afail, c.keyAfail);
		// ATE is cleared just in the mode 0 rows; in the others it must outlast both routines.
		EXPECT_EQ(static_cast<bool>(r.test.ATE), c.ate);
	}
}

TEST(GSRendererHWAlphaTest, OnePassShaderDepthTakesTheDepthTest)
{
	AlphaRun run;
	run.features = AlphaTestProfile('T');
	run.accurateAlphaTest = true;
	const AlphaResult r = RunAlphaTest(AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::FrameOnly, ZT::GreaterEqual)), run);
	ASSERT_EQ(r.first.alpha_test_mode, 2u);
	// Failing pixels still write colour but must not write depth, so the shader takes over the
	// GEQUAL comparison. The device's test becomes ALWAYS, which leaves the decision to the
	// shader.
	EXPECT_EQ(r.first.ps.ztst, ZT::GreaterEqual);
	EXPECT_EQ(r.first.depth.ztst, ZT::Always);
	// The shader compares against depth that earlier overlapping primitives may have written, so
	// it needs a full barrier.
	EXPECT_TRUE(r.first.require_full_barrier);
	EXPECT_FALSE(r.config.alpha_second_pass.enable);
}

TEST(GSRendererHWAlphaTest, SecondPass)
{
	{
		SCOPED_TRACE("mode 3: depth moves to a second pass that tests");
		const AlphaResult r = RunAlphaTest(AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::FrameOnly, ZT::Always)), {});
		const GSSecondAlphaPass& s = r.config.alpha_second_pass;
		// The first pass writes colour for all pixels and leaves depth alone, because at that
		// point passing and failing pixels are not told apart.
		EXPECT_FALSE(r.config.depth.zwe);
		EXPECT_EQ(r.config.colormask, 0xF);
		EXPECT_TRUE(s.enable);
		EXPECT_EQ(s.colormask, 0);
		EXPECT_TRUE(s.dss.zwe);
		// The second pass uses the draw's original test, not its inverse: passing pixels are the
		// ones that may write depth, and KEEP discards the rest.
		EXPECT_EQ(s.ps.atst, GSPsAlphaTest::GEQUAL);
		EXPECT_EQ(s.ps_aref, 64.0f - Eps);
		EXPECT_EQ(s.ps.afail, GSPsAlphaFail::KEEP);
		EXPECT_TRUE(s.ps.no_color);
		EXPECT_TRUE(s.ps.no_color1);
	}
	{
		SCOPED_TRACE("mode 4 with the blend off: the dual-output alpha blend");
		AlphaRun run;
		run.features = AlphaTestProfile('T');
		// Destination alpha testing is enabled together with a profile that has primitive ids, so
		// that SetupAlphaTest can move the decision to them, as checked below.
		run.date.enabled = true;
		const AlphaResult r = RunAlphaTest(AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::RgbOnly, ZT::Always)), run);
		ASSERT_EQ(r.config.alpha_test_mode, 4u);
		EXPECT_EQ(r.config.blend.key, 0x00BAFE01u);
		EXPECT_TRUE(r.date.primitive_id);
		EXPECT_TRUE(r.config.alpha_second_pass.enable);
	}
	{
		SCOPED_TRACE("mode 4 with an extra blend pass: that pass blends alpha by its own second output");
		AlphaRun run;
		// The blend is set after the mode is known and before the second-pass step that rewrites
		// it. The main pass keeps the old alpha (Zero, One) and the extra pass writes the new one
		// (One, Zero), so only the extra pass needs changing.
		run.beforeSecondPass = [](GSRendererHWTestAccess& r) {
			GSHardwareDrawConfig& c = r.draw_config;
			c.blend.enable = 1;
			c.blend.src_factor_alpha = GSBlendFactor::Zero;
			c.blend.dst_factor_alpha = GSBlendFactor::One;
			c.blend_multi_pass.enable = true;
			c.blend_multi_pass.blend.enable = 1;
			c.blend_multi_pass.blend.src_factor_alpha = GSBlendFactor::One;
			c.blend_multi_pass.blend.dst_factor_alpha = GSBlendFactor::Zero;
			c.blend_multi_pass.no_color1 = 1;
		};
		const AlphaResult r = RunAlphaTest(AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::RgbOnly, ZT::Always)), run);
		ASSERT_EQ(r.config.alpha_test_mode, 4u);
		const GSExtraBlendPass& extra = r.config.blend_multi_pass;
		// These factors give source * As1 + destination * (1 - As1). A second output of 1 stores
		// the new alpha and 0 keeps the old one, which is how a failing pixel's alpha survives
		// without a discard.
		EXPECT_EQ(extra.blend.src_factor_alpha, GSBlendFactor::As1);
		EXPECT_EQ(extra.blend.dst_factor_alpha, GSBlendFactor::InvAs1);
		EXPECT_FALSE(extra.no_color1) << "the extra pass's shader must write the second output its blend reads";
		EXPECT_EQ(r.config.blend.src_factor_alpha, GSBlendFactor::Zero) << "the main pass keeps the destination alpha";
		EXPECT_EQ(r.config.blend.dst_factor_alpha, GSBlendFactor::One);
	}
	{
		SCOPED_TRACE("mode 5: failing pixels write depth through the inverted test");
		const AlphaResult r = RunAlphaTest(AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::DepthOnly, ZT::Always)), {});
		const GSSecondAlphaPass& s = r.config.alpha_second_pass;
		EXPECT_TRUE(s.enable);
		EXPECT_EQ(s.colormask, 0);
		EXPECT_TRUE(s.dss.zwe);
		// GEQUAL turns into LEQUAL with the same reference, 64 - Eps. Alpha 64 passes only the
		// first pass and 63 only the second, so no pixel is drawn by both.
		EXPECT_EQ(s.ps.atst, GSPsAlphaTest::LEQUAL);
		EXPECT_EQ(s.ps_aref, 64.0f - Eps);
		EXPECT_EQ(r.config.alpha_test_mode, 5u);
	}
	{
		SCOPED_TRACE("mode 6 under RGB_ONLY: every pixel fails, so only the failing-pixel pass draws, without alpha");
		AlphaRun run;
		// With depth writes off as well, colour is all that a failing pixel has left to write.
		run.depthWrite = false;
		const AlphaResult r = RunAlphaTest(AlphaDraw(AlphaTestValue(AT::Never, AF::RgbOnly, ZT::Always)), run);
		ASSERT_EQ(r.first.alpha_test_mode, 6u);
		EXPECT_EQ(r.config.alpha_test_mode, 6u);
		// The main pass itself takes on the failing pixels' writes: the mask goes from 0xF to 0x7,
		// and since there is nothing left to tell apart, neither a shader test nor a second pass
		// remains.
		EXPECT_EQ(r.config.colormask, 0x7) << "a failing pixel under RGB_ONLY keeps its alpha";
		EXPECT_FALSE(r.config.depth.zwe);
		EXPECT_EQ(r.config.ps.atst, GSPsAlphaTest::NONE);
		EXPECT_FALSE(r.config.alpha_second_pass.enable);
	}
	{
		SCOPED_TRACE("mode 6 under ZB_ONLY: depth without colour");
		const AlphaResult r = RunAlphaTest(AlphaDraw(AlphaTestValue(AT::Never, AF::DepthOnly, ZT::Always)), {});
		ASSERT_EQ(r.first.alpha_test_mode, 6u);
		// ZB_ONLY takes colour away from failing pixels and leaves the depth write that the run
		// began with.
		EXPECT_EQ(r.config.colormask, 0);
		EXPECT_TRUE(r.config.depth.zwe);
		EXPECT_FALSE(r.config.alpha_second_pass.enable);
	}
	{
		SCOPED_TRACE("a draw writing nothing: mode 7");
		AlphaRun run;
		// Both the colour mask and the depth write have to be off, since either one would leave
		// the main pass something to do.
		run.colormask = 0;
		run.depthWrite = false;
		const AlphaResult r = RunAlphaTest(AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::Keep, ZT::Always), true), run);
		EXPECT_EQ(r.config.alpha_test_mode, GSHardwareDrawConfig::AlphaTestWritesNothing);
		EXPECT_FALSE(r.config.alpha_second_pass.enable);
	}
}

// Random TEST, FRAME, ZBUF, ALPHA, blend environment, masks and profiles through the alpha test,
// the blend set-up and the second pass: a second pass that writes nothing never comes out, and
// mode 7 is left only when no pass writes anything.
TEST(GSRendererHWAlphaTest, RandomDrawsNeverLeaveAnEmptyPass)
{
	// Created before the loop so that it collects assertion messages from all 300 draws; the last
	// check expects none.
	AssertionCapture assertions;
	constexpr uint32_t Seed = 0x63u;
	// The fixed seed makes the sequence repeatable. Draws share one generator, so a failing draw
	// is reached by running the loop from its start, and adding or removing an rng call changes
	// the draws after it.
	std::mt19937 rng(Seed);
	const uint32_t psms[] = {GSPsm::C_32, GSPsm::C_24, GSPsm::C_16, GSPsm::C_16S};
	const uint32_t zpsms[] = {GSPsm::Z_32, GSPsm::Z_24, GSPsm::Z_16, GSPsm::Z_16S};
	const char profiles[] = {'T', 'C', 'F', 'N'};
	for (int i = 0; i < 300; i++)
	{
		GIFRegTEST t{};
		// The generator yields 32 bits, which is enough because the fields of TEST lie in the low
		// half of the register.
		t.U64 = rng();
		GIFRegALPHA alpha{};
		// The selectors stop at 2 because 3 is a reserved value; the fixed factor takes the full 0
		// to 255.
		alpha.U64 = AlphaValue(rng() % 3, rng() % 3, rng() % 3, rng() % 3, rng() & 0xFF);
		const uint32_t psm = psms[rng() % 4];
		const uint32_t zpsm = zpsms[rng() % 4];
		const bool zmsk = rng() & 1;
		AlphaRun run;
		run.features = AlphaTestProfile(profiles[rng() % 4]);
		run.accurateAlphaTest = rng() & 1;
		run.overlap = (rng() & 1) ? GSPrimOverlap::Yes : GSPrimOverlap::No;
		run.colormask = static_cast<uint8_t>(rng() & 0xF);
		// Mirrors what the depth set-up would leave: no depth write when testing is off, when ZTST
		// is NEVER or when ZMSK is set.
		run.depthWrite = t.ZTE && t.ZTST != ZT::Never && !zmsk;
		run.date.enabled = rng() & 1;
		// The draw is sent with plain registers and the random ones are put in just before the
		// routines run, so the stream itself stays the same kind of triangle draw each time.
		run.edit = [&](GSRendererHWTestAccess& r) {
			r.working.TEST = t;
			r.working.FRAME.PSM = psm;
			r.working.ZBUF.PSM = zpsm;
			r.working.ZBUF.ZMSK = zmsk;
			r.DrawContextRegisters().ALPHA = alpha;
		};
		const int32_t rtMin = static_cast<int32_t>(rng() & 0xFF);
		// Taking the larger of two values keeps the range ordered, with its maximum never below
		// its minimum.
		const int32_t rtMax = std::max(rtMin, static_cast<int32_t>(rng() & 0xFF));
		run.beforeSecondPass = [&](GSRendererHWTestAccess& r) {
			bool alphaScaled = false;
			// SetupBlending gets its own copy of the decision, so the run's settings are not
			// altered by it.
			GSRendererHW::GSDestAlphaDecision date = run.date;
			r.SetupBlending(rtMin, rtMax, date, nullptr, false, alphaScaled);
		};
		HwDraw d = AlphaDraw(AlphaTestValue(AT::GreaterEqual, AF::Keep, ZT::Always));
		d.abe = rng() & 1;
		d.colclamp = rng() & 1;
		d.pabe = rng() & 1;
		SCOPED_TRACE(testing::Message() << "seed " << Seed << ", draw " << i);
		const AlphaResult r = RunAlphaTest(d, run);
		const GSSecondAlphaPass& s = r.config.alpha_second_pass;
		// An enabled second pass must write colour or depth; one with neither would cost a draw
		// for no result.
		EXPECT_FALSE(s.enable && s.colormask == 0 && !s.dss.zwe);
		// Mode 7 demands that colour, depth and the second pass are all off. In the other modes
		// something must be written, except that a draw which began without a depth write is let
		// through.
		if (r.config.alpha_test_mode == GSHardwareDrawConfig::AlphaTestWritesNothing)
			EXPECT_TRUE(r.config.colormask == 0 && !r.config.depth.zwe && !s.enable);
		else
			EXPECT_TRUE(r.config.colormask != 0 || r.config.depth.zwe || s.enable || !run.depthWrite);
	}
	EXPECT_EQ(assertions.messages(), std::vector<std::string>{});
}
