// The renderer base's geometry and display composition: FitDisplayRect, the half-pixel scale and
// ComposeDisplay on the recording device.

#include "GSRendererTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	using RendererGeometry = RendererTest;
	using RendererCompose = RendererTest;

	TEST_F(RendererGeometry, FitDisplayRectFollowsAspectStretchScalingAndAlignment)
	{
		struct Case
		{
			const char* name;
			// The values the table uses are 0 to fill the window, 1 for automatic, 2 for 4:3, 3
			// for 16:9 and 4 for 10:7.
			uint8_t aspect;
			// Zero means that no patch sets a ratio. With 2.0 in automatic mode, a 1920 wide
			// window gets 1920 / 2 = 960 rows, which leaves 60 above and below.
			float patchAspect;
			int32_t windowWidth, windowHeight;
			// The part of the texture that is shown. Cutting it changes the ratio of the result:
			// 224 of 448 rows at 4:3 make an 8:3 picture, so 1920 columns need 720 rows and the
			// top is at 180.
			GSRect source;
			int32_t textureWidth, textureHeight;
			// 0 centres the picture, 1 puts it at the left and top, 2 at the right. An axis on
			// which the picture is larger than the window is centred instead: at StretchY 200 the
			// height is 2160, so the top is (1080 - 2160) / 2 = -540 while the left edge stays at
			// 0.
			int32_t alignment;
			// Counts the rows from the bottom. A top-aligned picture of 540 rows in a 1080 row
			// window then lies at 540 to 1080.
			bool flip;
			bool progressive;
			// Percent of the fitted height. The width is left as it was, so 50 turns 1440x1080
			// into 1440x540.
			float stretchY;
			bool integerScaling;
			GSRectF expected;
		};
		const GSRect full = {0, 0, 640, 448};
		// Integer scaling cuts the horizontal factor to a whole number and shrinks both axes by
		// the same ratio. At 1920x1080 the 4:3 picture is 1440 wide, 1440 / 640 = 2.25 becomes 2,
		// and 1440x1080 shrinks to 1280x960, centred at (320,60). In the 800x600 window 1.25
		// becomes 1, which gives 640x480. A window with no width or no height gives an empty
		// rectangle at the origin, so none of the divisions by the window's size may leak into the
		// result.
		const Case cases[] = {
			{"4:3 on 16:9 is centred", 2, 0, 1920, 1080, full, 640, 448, 0, false, false, 100, false, {240, 0, 1680, 1080}},
			{"integer scaling", 2, 0, 1920, 1080, full, 640, 448, 0, false, false, 100, true, {320, 60, 1600, 1020}},
			{"16:9 fills 16:9", 3, 0, 1920, 1080, full, 640, 448, 0, false, false, 100, false, {0, 0, 1920, 1080}},
			{"stretch fills anything", 0, 0, 1000, 300, full, 640, 448, 0, false, false, 100, false, {0, 0, 1000, 300}},
			{"auto, progressive 480", 1, 0, 1920, 1080, full, 640, 448, 0, false, true, 100, false, {150, 0, 1770, 1080}},
			{"auto, patched ratio", 1, 2.0f, 1920, 1080, full, 640, 448, 0, false, true, 100, false, {0, 60, 1920, 1020}},
			{"auto, interlaced", 1, 0, 1920, 1080, full, 640, 448, 0, false, false, 100, false, {240, 0, 1680, 1080}},
			{"10:7", 4, 0, 1920, 1080, full, 640, 448, 0, false, false, 100, false, {188.5f, 0, 1731.5f, 1080}},
			{"aligned left", 2, 0, 1920, 1080, full, 640, 448, 1, false, false, 100, false, {0, 0, 1440, 1080}},
			{"aligned right", 2, 0, 1920, 1080, full, 640, 448, 2, false, false, 100, false, {480, 0, 1920, 1080}},
			{"StretchY 50", 2, 0, 1920, 1080, full, 640, 448, 0, false, false, 50, false, {240, 270, 1680, 810}},
			{"overflow is centred whatever the alignment", 2, 0, 1920, 1080, full, 640, 448, 1, false, false, 200, false,
				{0, -540, 1440, 1620}},
			{"cropped source", 2, 0, 1920, 1080, {0, 112, 640, 336}, 640, 448, 0, false, false, 100, false, {0, 180, 1920, 900}},
			{"OpenGL flip", 2, 0, 1920, 1080, full, 640, 448, 1, true, false, 50, false, {0, 540, 1440, 1080}},
			{"integer scaling down to a whole step", 2, 0, 800, 600, full, 640, 448, 0, false, false, 100, true, {80, 60, 720, 540}},
			{"integer scaling leaves a smaller destination", 0, 0, 640, 448, full, 640, 448, 0, false, false, 100, true, {0, 0, 640, 448}},
			{"minimised window", 2, 0, 1920, 0, full, 640, 448, 0, false, false, 100, false, {0, 0, 0, 0}},
			{"window without width", 2, 0, 0, 1080, full, 640, 448, 0, false, false, 100, true, {0, 0, 0, 0}},
		};
		for (const Case& c : cases)
		{
			CurrentConfig.ActiveAspectRatio = c.aspect;
			CurrentConfig.PatchAspectRatio = c.patchAspect;
			options.StretchY = c.stretchY;
			options.IntegerScaling = c.integerScaling;
			ApplyOptions();
			// The rectangles are compared exactly, so rounding is part of what is checked. For
			// 10:7 the width 1080 x 10 / 7 = 1542.86 becomes 1543 before centring, and half of the
			// remaining 377 columns puts the left edge at 188.5.
			EXPECT_EQ(renderer->FitDisplayRect(c.windowWidth, c.windowHeight, c.source, c.textureWidth, c.textureHeight, c.alignment, c.flip,
						  c.progressive),
				c.expected)
				<< c.name;
		}
	}

	// The same frame, window and ratio are fitted twice, and the present mode alone changes in
	// between. The two results differ because the whole factor is counted from another width.
	TEST_F(RendererGeometry, IntegerScalingOfASharpBilinearFrameUsesTheOutputSize)
	{
		// A 2x frame of a 640x448 picture in a 2560x1440 window at 4:3: 1920x1440 before scaling.
		CurrentConfig.ActiveAspectRatio = 2;
		options.IntegerScaling = true;
		// An interlaced picture is what gives the output its 448 rows.
		renderer->PCRTC().interlaced = 1;
		device.ResizeWindow(2560, 1440, 1.0f);
		const GSRect source = {0, 0, 1280, 896};

		ApplyOptions();
		// Counted from the 1280 wide frame, 1920 / 1280 = 1.5 is cut to 1. The rectangle shrinks
		// from 1920x1440 to 1280x960 and is centred at (640,240).
		EXPECT_EQ(renderer->FitDisplayRect(2560, 1440, source, 1280, 896, 0, false, false), (GSRectF{640, 240, 1920, 1200}));

		// Prescaled, the frame is scaled from the 640x448 output: three whole steps fit.
		options.linear_present_mode = 2;
		ApplyOptions();
		EXPECT_EQ(renderer->FitDisplayRect(2560, 1440, source, 1280, 896, 0, false, false), (GSRectF{320, 0, 2240, 1440}));
	}

	// In mode 1 a small amount is added to the multiplier, chosen by the multiplier rounded to a
	// whole number: 0.2 for 2 and 4, 0.1 for 3 and 7, 0.3 for 5 and 9. The sum uses the unrounded
	// value: 1.5 rounds to 2 and gives 1.5 + 0.2 = 1.7, and 2.5 rounds to 3 and gives 2.6. What
	// rounds to 1, such as 1.4, gives 0, as do the other modes in the table.
	TEST_F(RendererGeometry, HalfPixelNudgedScaleByMultiplier)
	{
		struct Case
		{
			uint8_t mode;
			float multiplier;
			float expected;
		};
		const Case cases[] = {
			{1, 1.0f, 0.0f}, {1, 1.4f, 0.0f}, {1, 1.5f, 1.7f}, {1, 2.0f, 2.2f}, {1, 2.5f, 2.6f}, {1, 3.0f, 3.1f}, {1, 4.0f, 4.2f},
			{1, 5.0f, 5.3f}, {1, 7.0f, 7.1f}, {1, 9.0f, 9.3f}, {0, 4.0f, 0.0f}, {2, 4.0f, 0.0f}, {3, 3.0f, 0.0f},
		};
		for (const Case& c : cases)
		{
			options.UserHacks_HalfPixelOffset = c.mode;
			ApplyOptions();
			renderer->SetUpscaleMultiplier(c.multiplier);
			EXPECT_FLOAT_EQ(renderer->HalfPixelNudgedScale(), c.expected) << int{c.mode} << ' ' << c.multiplier;
		}
	}

	// A shared framebuffer is requested under the index -1, once for both circuits, in place of 0
	// and 1. Both circuits then hold the same texture with the same rectangles.
	TEST_F(RendererCompose, SharedFramebufferIsAskedOnceAndMergedOnce)
	{
		Circuit(0, {0, 0, 640, 224}, {0, 0, 640, 224});
		Circuit(1, {0, 0, 640, 224}, {0, 0, 640, 224});
		renderer->PCRTC().sharedFramebuffer = true;
		regs->PMODE.value.EN1 = regs->PMODE.value.EN2 = 1;
		regs->BGCOLOR.value.R = 0x10;
		regs->BGCOLOR.value.G = 0x20;
		regs->BGCOLOR.value.B = 0x30;
		// ALP becomes the top byte of the merge's background colour, above blue, green and red:
		// 0x80, 0x30, 0x20, 0x10. It also shows up in the logged PMODE, 0x8003, above the two
		// enable bits.
		regs->PMODE.value.ALP = 0x80;
		GSTexture* frame = Texture(640, 224);
		renderer->SetDisplayTexture(-1, frame, 1.0f, 0);

		const int64_t draws = GSState::s_drawCounter;
		ASSERT_TRUE(renderer->ComposeDisplay(0));
		EXPECT_EQ(GSState::s_drawCounter, draws + 1) << "one step of the draw counter per composition";
		EXPECT_EQ(renderer->DisplayRequests(), std::vector<int>{-1});
		// The two circuits show the same picture: circuit 1 is dropped.
		const std::vector<std::string> merges = Calls("MergePass");
		// The dropped circuit keeps its rectangles in the call and loses just its texture, hence
		// the null with a full source and destination.
		ASSERT_EQ(merges.size(), 1u);
		EXPECT_EQ(merges[0], "MergePass(null (0,0,1,1) -> (0,0,640,224), " + TextureName(frame) +
								 " (0,0,1,1) -> (0,0,640,224), null (0,0,0,0) -> (0,0,0,0), #2, PMODE 0x8003, EXTBUF 0x0, bg 0x80302010, nearest)");
		EXPECT_EQ(renderer->LastInternalResolution(), (GSSize{640, 224}));
		EXPECT_EQ(device.PresentationCurrent(), device.Presentation().merge);
	}

	// A circuit's texture is requested just when something in the output depends on it, so the
	// request list shows the decision directly. Circuit 1 can hide circuit 2 with MMOD set, ALP
	// 255 and a display rectangle that covers it. Circuit 1 itself is left out when ALP is 0 and
	// AMOD takes the alpha from circuit 2. Either one is still needed when the feedback write
	// reads it.
	TEST_F(RendererCompose, CircuitUseAndHidingRules)
	{
		struct Case
		{
			const char* name;
			uint32_t pmodeHigh; // PMODE bits 5-15 (MMOD, AMOD, SLBG, ALP)
			bool write;
			// Selects the circuit that the feedback write reads: 0 for circuit 1, 1 for circuit 2.
			// That is why the last case requests circuit 2 although the background replaces it in
			// the picture.
			uint32_t fbin;
			GSRect display1;
			std::vector<int> requested;
		};
		const GSRect whole = {0, 0, 640, 224};
		const GSRect part = {0, 0, 320, 224};
		// ALP starts at bit 8, so the table shifts it by 8 and ORs it with these flags. Leaving
		// ALP out means 0.
		constexpr uint32_t MMOD = 1u << 5, AMOD = 1u << 6, SLBG = 1u << 7;
		const Case cases[] = {
			{"both circuits", 0, false, 0, whole, {0, 1}},
			{"opaque circuit 1 over all of circuit 2 hides it", MMOD | (255u << 8), false, 0, whole, {0}},
			{"ALP below 255 does not hide", MMOD | (254u << 8), false, 0, whole, {0, 1}},
			{"a circuit 1 smaller than circuit 2 does not hide it", MMOD | (255u << 8), false, 0, part, {0, 1}},
			{"circuit 1 with ALP 0 adds nothing", MMOD | AMOD, false, 0, whole, {1}},
			{"but the feedback write of circuit 1 needs it", MMOD | AMOD, true, 0, whole, {0, 1}},
			{"background instead of circuit 2", SLBG, false, 0, whole, {0}},
			{"circuit 2 still gives the alpha", SLBG | AMOD, false, 0, whole, {0, 1}},
			{"or is written back", SLBG, true, 1, whole, {0, 1}},
		};
		for (const Case& c : cases)
		{
			// Registers, textures and recorded calls of one case must not reach the next, so the
			// fixture is set up again inside the loop. If an ASSERT leaves the loop early, the
			// fixture is still set up for the framework's own TearDown.
			SetUp();
			Circuit(0, c.display1, {0, 0, 640, 224});
			Circuit(1, whole, {0, 0, 640, 224});
			// The low bits, 3, enable both circuits, so a missing request comes from the rules and
			// not from a disabled circuit.
			regs->PMODE.value.U64 = 3 | c.pmodeHigh;
			regs->EXTWRITE.value.WRITE = c.write;
			regs->EXTBUF.value.FBIN = c.fbin;
			renderer->SetDisplayTexture(0, Texture(640, 224));
			renderer->SetDisplayTexture(1, Texture(640, 224));
			GSTexture* feedback = Texture(640, 224);
			renderer->SetFeedbackTexture(feedback);
			EXPECT_TRUE(renderer->ComposeDisplay(0)) << c.name;
			EXPECT_EQ(renderer->DisplayRequests(), c.requested) << c.name;
			const std::vector<std::string> merges = Calls("MergePass");
			ASSERT_EQ(merges.size(), 1u) << c.name;
			// The feedback texture is provided in all cases, but it may be named in the merge just
			// when WRITE is set.
			EXPECT_EQ(merges[0].find(TextureName(feedback)) != std::string::npos, c.write) << c.name << ": " << merges[0];
			TearDown();
		}
		// The loop ended with a TearDown. This leaves a live fixture for the one the framework
		// runs after the test.
		SetUp();
	}

	// With no circuit enabled there is still a picture, unlike with an enabled circuit that has no
	// texture: the merge runs with three empty inputs, and the internal resolution is 640x224. ALP
	// 0x40 lands above the BGCOLOR bytes, giving 0x40aabbcc.
	TEST_F(RendererCompose, BothCircuitsOffComposeTheBackground)
	{
		regs->BGCOLOR.value.U64 = 0x00AABBCC;
		regs->PMODE.value.ALP = 0x40;
		ASSERT_TRUE(renderer->ComposeDisplay(0));
		EXPECT_TRUE(renderer->DisplayRequests().empty());
		EXPECT_EQ(Calls("MergePass"), std::vector<std::string>{
			"MergePass(null (0,0,0,0) -> (0,0,0,0), null (0,0,0,0) -> (0,0,0,0), null (0,0,0,0) -> (0,0,0,0), #1, PMODE 0x4000, "
			"EXTBUF 0x0, bg 0x40aabbcc, nearest)"});
		EXPECT_EQ(renderer->LastInternalResolution(), (GSSize{640, 224}));
	}

	TEST_F(RendererCompose, AnEnabledCircuitWithoutATextureShowsNothing)
	{
		// A successful composition first gives the internal resolution a value other than zero, so
		// that its reset to 0x0 further down can be seen.
		ASSERT_TRUE(renderer->ComposeDisplay(0));
		ASSERT_EQ(renderer->LastInternalResolution(), (GSSize{640, 224}));
		// A motion-adaptive history from earlier frames.
		device.ApplyInterlace({640, 224}, 0, 3, 0.0f);
		GSTexture* history = device.MotionAdaptiveTexture();
		ASSERT_NE(history, nullptr);
		device.ClearCalls();

		Circuit(0, {0, 0, 640, 224}, {0, 0, 640, 224});
		regs->PMODE.value.EN1 = 1;
		const int64_t draws = GSState::s_drawCounter;
		EXPECT_FALSE(renderer->ComposeDisplay(0));
		EXPECT_EQ(renderer->DisplayRequests(), std::vector<int>{0});
		EXPECT_EQ(renderer->LastInternalResolution(), (GSSize{0, 0}));
		EXPECT_EQ(GSState::s_drawCounter, draws);
		EXPECT_EQ(device.CountCalls("MergePass"), 0u);
		EXPECT_EQ(history->State(), GSTextureState::ClearPending) << "automatic deinterlacing forgets the fields";

		// An explicit deinterlace mode below 8 keeps the history.
		GSDevice::MarkInvalidated(history);
		options.deinterlace_mode = 7;
		ApplyOptions();
		EXPECT_FALSE(renderer->ComposeDisplay(0));
		EXPECT_EQ(history->State(), GSTextureState::Undefined);
		options.deinterlace_mode = 9;
		ApplyOptions();
		EXPECT_FALSE(renderer->ComposeDisplay(0));
		EXPECT_EQ(history->State(), GSTextureState::ClearPending);
	}

	// Adaptive deinterlacing is chosen when exactly one circuit is moved, when FFMD is set, or
	// when a scan mask is active and both circuits start on the same row. With both circuits moved
	// by one row they agree again, and nothing is done.
	TEST_F(RendererCompose, AutomaticDeinterlaceRule)
	{
		struct Case
		{
			const char* name;
			bool moved1;
			bool moved2;
			bool ffmd;
			uint8_t scanMask;
			int32_t top2;
			bool adaptive;
		};
		const Case cases[] = {
			{"still", false, false, false, 0, 0, false},
			{"circuit 1 moved", true, false, false, 0, 0, true},
			{"circuit 2 moved", false, true, false, 0, 0, true},
			{"both moved", true, true, false, 0, 0, false},
			{"field mode", false, false, true, 0, 0, true},
			{"scan mask, same rows", false, false, false, 2, 0, true},
			{"scan mask, one row apart", false, false, false, 2, 1, false},
		};
		for (const Case& c : cases)
		{
			SetUp();
			// Interlaced NTSC timing.
			regs->SMODE1.value.CMOD = 2;
			regs->SYNCV.value.VFP0 = 1;
			regs->SMODE2.value.FFMD = c.ffmd;
			regs->PMODE.value.EN1 = 1;
			Circuit(0, {0, 0, 64, 32}, {0, 0, 64, 32}).framebufferOffset.y = c.moved1 ? 1 : 0;
			// Circuit 2 has no texture and is not enabled here. Its geometry alone takes part in
			// the decision.
			GSPCRTCCircuit& second = renderer->PCRTC().circuits[1];
			second.displayRect = {0, c.top2, 64, 32};
			second.framebufferOffset.y = c.moved2 ? 1 : 0;
			renderer->SetScanMaskCounter(c.scanMask);
			renderer->SetDisplayTexture(0, Texture(64, 32));
			ASSERT_TRUE(renderer->ComposeDisplay(0)) << c.name;
			const std::vector<std::string> passes = Calls("InterlacePass");
			// The adaptive method takes two passes, and the first must already use shader 3.
			// Without deinterlacing no pass is drawn at all.
			EXPECT_EQ(passes.size(), c.adaptive ? 2u : 0u) << c.name;
			if (c.adaptive)
			{
				EXPECT_NE(passes[0].find("shader 3"), std::string::npos) << c.name << ": " << passes[0];
			}
			// The counter stops at 0 and does not wrap: 2 becomes 1, and 0 stays 0.
			EXPECT_EQ(renderer->ScanMaskCounter(), c.scanMask ? c.scanMask - 1 : 0) << "one step per composition";
			TearDown();
		}
		SetUp();
	}

	// The field shows up in two places. For bob it is in the destination: field 0 moves the
	// picture down one row times the scale of 2, from 0..64 to 2..66, and field 1 leaves it. For
	// weave and blend it is the first number after the filter. The inverting modes 3, 5, 7 and 9
	// swap it, so mode 3 with field 1 logs 0 and mode 7 with field 0 logs 1.
	TEST_F(RendererCompose, ExplicitModesInvertTheFieldAndBobMovesByTheCircuitScale)
	{
		struct Case
		{
			uint8_t mode;
			uint32_t field;
			bool disableOffset;
			std::string pass; // the first interlace pass, from the destination rectangle on
		};
		const std::vector<Case> cases = {
			{4, 0, false, "(0,2,128,66), shader 1, linear, (0,"}, // bob: moved by the scale, for field 0
			{4, 1, false, "(0,0,128,64), shader 1, linear, (0,"},
			{5, 0, false, "(0,0,128,64), shader 1, linear, (0,"}, // the field inverted to 1
			{5, 1, true, "(0,2,128,66), shader 1, linear, (0,"}, // which "disable_interlace_offset" leaves alone
			{2, 1, false, "(0,0,128,64), shader 0, nearest, (1,"}, // weave: no offset outside bob
			{3, 1, false, "(0,0,128,64), shader 0, nearest, (0,"}, // field 1 inverted to 0
			{7, 0, false, "(0,0,128,64), shader 0, nearest, (1,"}, // blend's first pass
			{9, 0, false, "(0,0,128,64), shader 3, nearest, (1,"}, // adaptive, field 1: upper half
		};
		for (const Case& c : cases)
		{
			SetUp();
			options.deinterlace_mode = c.mode;
			options.disable_interlace_offset = c.disableOffset;
			ApplyOptions();
			regs->SMODE1.value.CMOD = 2;
			regs->SYNCV.value.VFP0 = 1;
			regs->PMODE.value.EN1 = 1;
			Circuit(0, {0, 0, 64, 32}, {0, 0, 64, 32});
			renderer->PCRTC().interlacedTiming = true;
			renderer->SetUpscaleMultiplier(2.0f);
			// A 64x32 display at scale 2 needs a 128x64 texture, which gives the 128x64
			// destination in the table.
			renderer->SetDisplayTexture(0, Texture(128, 64), 2.0f);
			ASSERT_TRUE(renderer->ComposeDisplay(c.field));
			const std::vector<std::string> passes = Calls("InterlacePass");
			ASSERT_FALSE(passes.empty()) << int{c.mode};
			EXPECT_NE(passes[0].find(c.pass), std::string::npos) << "mode " << int{c.mode} << " field " << c.field << ": " << passes[0];
			TearDown();
		}
		SetUp();

		// "No Deinterlacing" draws no pass.
		options.deinterlace_mode = 1;
		ApplyOptions();
		regs->SMODE1.value.CMOD = 2;
		regs->SYNCV.value.VFP0 = 1;
		Circuit(0, {0, 0, 64, 32}, {0, 0, 64, 32});
		renderer->SetDisplayTexture(0, Texture(64, 32));
		ASSERT_TRUE(renderer->ComposeDisplay(0));
		EXPECT_EQ(device.CountCalls("InterlacePass"), 0u);
	}

	TEST_F(RendererCompose, FieldModeMovesTheCircuitByTheField)
	{
		regs->SMODE1.value.CMOD = 2;
		regs->SYNCV.value.VFP0 = 1;
		regs->SMODE2.value.FFMD = 1;
		options.deinterlace_mode = 1; // no deinterlace pass to look past
		ApplyOptions();
		Circuit(0, {0, 0, 64, 32}, {0, 16, 64, 48});
		GSTexture* frame = Texture(128, 128);
		// The last argument moves the source down 8 rows: (16 + 8) x 2 / 128 = 0.375 and (48 + 8)
		// x 2 / 128 = 0.875.
		renderer->SetDisplayTexture(0, frame, 2.0f, 8);
		ASSERT_TRUE(renderer->ComposeDisplay(1));
		const std::vector<std::string> merges = Calls("MergePass");
		ASSERT_EQ(merges.size(), 1u);
		// Source: (framebuffer + the vertical offset) x scale / texture size. Destination: display
		// x scale, moved down by the field x scale... except with "No Deinterlacing".
		EXPECT_NE(merges[0].find(TextureName(frame) + " (0,0.375,1,0.875) -> (0,0,128,64)"), std::string::npos) << merges[0];

		options.deinterlace_mode = 2;
		ApplyOptions();
		// The recorded calls are dropped so that index 0 below is the merge of the second
		// composition.
		device.ClearCalls();
		ASSERT_TRUE(renderer->ComposeDisplay(1));
		EXPECT_NE(Calls("MergePass")[0].find("-> (0,2,128,66)"), std::string::npos) << Calls("MergePass")[0];
	}

	// Here the same texture arrives through two separate requests, so both circuits are asked for
	// and the match is found afterwards. Texture and rectangles must all be equal before one of
	// them is dropped.
	TEST_F(RendererCompose, IdenticalCircuitsMergeOnce)
	{
		GSTexture* frame = Texture(640, 224);
		renderer->SetDisplayTexture(0, frame);
		renderer->SetDisplayTexture(1, frame);
		Circuit(0, {0, 0, 640, 224}, {0, 0, 640, 224});
		Circuit(1, {0, 0, 640, 224}, {0, 0, 640, 224});
		ASSERT_TRUE(renderer->ComposeDisplay(0));
		EXPECT_EQ(renderer->DisplayRequests(), (std::vector<int>{0, 1}));
		// Searching backwards from position 0 can match just at the start, which makes this a
		// prefix test.
		EXPECT_EQ(Calls("MergePass")[0].rfind("MergePass(null (0,0,1,1) -> (0,0,640,224), " + TextureName(frame), 0), 0u)
			<< Calls("MergePass")[0];

		// Another framebuffer rectangle: both are merged.
		renderer->PCRTC().circuits[1].framebufferRect = {0, 0, 640, 200};
		device.ClearCalls();
		ASSERT_TRUE(renderer->ComposeDisplay(0));
		EXPECT_EQ(Calls("MergePass")[0].rfind("MergePass(" + TextureName(frame) + " (0,0,1,1) -> (0,0,640,224), " + TextureName(frame), 0), 0u)
			<< Calls("MergePass")[0];
	}

	// The area starts from WW + 1 by WH + 1, here 640x224. The expected sizes follow from dividing
	// the width by SMPH + 1 - MAGH and the height by SMPV + 1 - MAGV, then doubling the height
	// unless WFFMD is set. The second case gives 640 / (4 - 1) = 213 and 224 / 2 = 112. A divisor
	// of 0 or below gives a size of 0: the third case has 1 - 1 = 0 across, the last one 1 - 2 =
	// -1 down.
	TEST_F(RendererCompose, FeedbackWriteArea)
	{
		struct Case
		{
			uint32_t smph, magh, smpv, magv;
			bool wffmd;
			std::string area;
		};
		const Case cases[] = {
			{3, 3, 0, 0, false, "(0,0,640,448)"},
			{3, 1, 1, 0, true, "(0,0,213,112)"},
			// A sampling rate below the magnification samples nothing, and divides by nothing.
			{0, 1, 0, 0, false, "(0,0,0,448)"},
			{0, 0, 0, 2, false, "(0,0,640,0)"},
		};
		for (const Case& c : cases)
		{
			SetUp();
			Circuit(0, {0, 0, 640, 224}, {0, 0, 640, 224});
			regs->PMODE.value.U64 = 1 | (1u << 5) | (1u << 6); // circuit 1 used only for the write
			regs->EXTWRITE.value.WRITE = 1;
			regs->EXTDATA.value.WW = 639;
			regs->EXTDATA.value.WH = 223;
			regs->EXTDATA.value.SMPH = c.smph;
			regs->EXTDATA.value.SMPV = c.smpv;
			regs->EXTBUF.value.WFFMD = c.wffmd;
			regs->DISPLAY1.value.MAGH = c.magh;
			regs->DISPLAY1.value.MAGV = c.magv;
			renderer->SetDisplayTexture(0, Texture(640, 224));
			GSTexture* feedback = Texture(640, 448);
			// The source rectangle of the feedback texture is empty in the call. Its destination
			// is what carries the area.
			renderer->SetFeedbackTexture(feedback);
			ASSERT_TRUE(renderer->ComposeDisplay(0));
			const std::string merge = Calls("MergePass").at(0);
			EXPECT_NE(merge.find(TextureName(feedback) + " (0,0,0,0) -> " + c.area), std::string::npos) << merge;
			TearDown();
		}
		SetUp();
	}

	// The order matters as much as the presence: both effects work on the merged frame at its own
	// size, and the prescale enlarges their result.
	TEST_F(RendererCompose, PostProcessingAndPrescaleFollowTheOptions)
	{
		options.ShadeBoost = true;
		options.fxaa = true;
		options.linear_present_mode = 2;
		ApplyOptions();
		device.ResizeWindow(1280, 300, 1.0f);
		ASSERT_TRUE(renderer->ComposeDisplay(0));
		std::vector<std::string> passes;
		// The device records other calls too, so the list is reduced to the four whose order is
		// checked.
		for (const std::string& name : CallNames())
		{
			if (name == "MergePass" || name == "ShadeBoostPass" || name == "FxaaPass" || name == "ConvertStretch")
				passes.push_back(name);
		}
		EXPECT_EQ(passes, (std::vector<std::string>{"MergePass", "ShadeBoostPass", "FxaaPass", "ConvertStretch"}));
		// The factor is rounded up so that the frame covers the window: 1280 / 640 = 2, and 300 /
		// 224 = 1.34 goes up to 2, which makes 448 rows.
		EXPECT_EQ(device.PresentationCurrent()->Width(), 1280) << "640x224 scaled twice reaches 1280x300";
		EXPECT_EQ(device.PresentationCurrent()->Height(), 448);

		// A window the frame already covers needs no prescale.
		device.ResizeWindow(640, 224, 1.0f);
		device.ClearCalls();
		ASSERT_TRUE(renderer->ComposeDisplay(0));
		EXPECT_EQ(device.CountCalls("ConvertStretch"), 0u);
	}
} // namespace
