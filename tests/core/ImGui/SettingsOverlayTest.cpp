/*
 * Checks the one-line settings summary, first as text and then as drawn at the bottom right of the
 * screen. A table of cases feeds BuildSettingsLine: before each row the configuration, the options
 * in effect and the GS answers return to a neutral state, the row changes what it needs,
 * ApplyOptions runs, and the whole line is compared. Two copies of the graphics options matter
 * throughout, CurrentConfig.GS as configured and EditOptions() as in effect, because some tokens
 * test one copy and print the other.
 */
#include "StatusOverlayFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	class SettingsOverlay : public StatusOverlayTest
	{
	protected:
		void SetUp() override
		{
			// The base goes first: its ResetAll overwrites the options and CurrentConfig, so
			// neutral values set earlier would be lost.
			StatusOverlayTest::SetUp();
			NeutralSettings();
		}

		// The configuration and options in effect with every token's condition off except token 9
		// (always there) and the two of a hardware renderer (IR, BL/TPL).
		void NeutralSettings()
		{
			OlvixConfig::GraphicsOptions& active = EditOptions();
			active.OsdPerformancePos = 0;
			active.hw_mipmap = false;
			ApplyOptions();
			// Both copies start out equal, so a row that changes one of them shows which copy a
			// token reads.
			CurrentConfig.GS = active;
			CurrentConfig.Speedhacks = OlvixConfig::SpeedupOptions();
			CurrentConfig.Speedhacks.vu1Instant = false;
			// Round to nearest, no clamping.
			CurrentConfig.Cpu.FpuControlWord = CurrentConfig.Cpu.Vu0ControlWord = 0x9FC0;
			OlvixConfig::DynarecOptions& recompiler = CurrentConfig.Cpu.Recompiler;
			recompiler.fpuOverflow = recompiler.fpuExtraOverflow = recompiler.fpuFullMode = false;
			recompiler.vu0Overflow = recompiler.vu0ExtraOverflow = recompiler.vu0SignOverflow = false;
		}

		// Token 9 in full. EER and VUR are the rounding fields of the control words, bits 13 and
		// 14, which are 0 in 0x9FC0. NeutralSettings does not set the queue size, so VQS=2 is the
		// default of GraphicsOptions.
		static constexpr const char* Base = "EER=0 EEC=0 VUR=0 VUC=0 VQS=2";
	};
} // namespace

TEST_F(SettingsOverlay, Tokens)
{
	using Config = OlvixConfig;
	using Options = OlvixConfig::GraphicsOptions;
	struct Row
	{
		const char* what;
		// Gets the configuration, the options in effect and the GS answers by reference. ResetAll
		// has already registered the address of gs, so a new renderer type needs no further call.
		std::function<void(Config&, Options&, GSFrontAnswers&)> set;
		std::string line;
	};
	// GS answers left at their defaults count as a hardware renderer, so rows that leave gs.type
	// alone expect this tail after token 9.
	const std::string hw = std::string(Base) + " IR=1 BL=1 TPL=2";
	const Row rows[] = {
		{"software renderer, nothing else: token 9 alone without its blank",
			[](Config&, Options&, GSFrontAnswers& gs) { gs.type = GSRendererType::SW; }, Base},
		{"software renderer ends after token 9",
			[](Config& c, Options& o, GSFrontAnswers& gs) {
				gs.type = GSRendererType::SW;
				c.Speedhacks.fastCDVD = true;
				// Set to show that it is ignored here: the software line has no PLTX, while the
				// last row prints it for a hardware renderer.
				o.paltex = true;
			},
			std::string("FCDVD ") + Base},
		{"a hardware renderer", [](Config&, Options&, GSFrontAnswers&) {}, hw},
		{"speed hacks, vsync and frame display", [](Config& c, Options&, GSFrontAnswers&) {
			 c.Speedhacks.EECycleRate = -2;
			 c.Speedhacks.EECycleSkip = 3;
			 c.Speedhacks.vu1Instant = c.Speedhacks.vuThread = true;
			 c.GS.VsyncEnable = c.GS.AdvancedFrameDisplay = true;
			 // Replaces the neutral 2 in the configured copy; the options in effect keep their own
			 // value, and the line prints -1.
			 c.GS.VsyncQueueSize = -1;
		 },
			"CR=-2 CS=3 IVU MTVU VSYNC AFD EER=0 EEC=0 VUR=0 VUC=0 VQS=-1 IR=1 BL=1 TPL=2"},
		{"rounding and clamping", [](Config& c, Options&, GSFrontAnswers&) {
			 // The rounding mode sits at bit 13, so 3u << 13 reads back as EER=3 and 1u << 13 as
			 // VUR=1.
			 c.Cpu.FpuControlWord = 3u << 13;
			 c.Cpu.Vu0ControlWord = 1u << 13;
			 c.Cpu.Recompiler.fpuOverflow = c.Cpu.Recompiler.fpuExtraOverflow = true;
			 // The sign flag decides the mode, not the number of flags: vu0ExtraOverflow stays off
			 // and VUC is still 3, whereas overflow with extra overflow gives EEC=2 above.
			 c.Cpu.Recompiler.vu0Overflow = c.Cpu.Recompiler.vu0SignOverflow = true;
		 },
			"EER=3 EEC=2 VUR=1 VUC=3 VQS=2 IR=1 BL=1 TPL=2"},
		{"patches shown: the summary first, with its separator", [](Config& c, Options&, GSFrontAnswers&) {
			 c.GS.OsdshowPatches = true;
			 Patch::ActiveCountsForTest() = {1, 2, 3};
		 },
			"DB=1 P=2 C=3 | " + hw},
		{"no active patch: no summary", [](Config& c, Options&, GSFrontAnswers&) { c.GS.OsdshowPatches = true; }, hw},
		{"active patches not asked for", [](Config&, Options&, GSFrontAnswers&) { Patch::ActiveCountsForTest() = {1, 0, 0}; }, hw},
		{"IR of 3.0", [](Config&, Options& o, GSFrontAnswers&) { o.upscale_multiplier = 3.0f; }, std::string(Base) + " IR=3 BL=1 TPL=2"},
		{"IR of 2.5", [](Config&, Options& o, GSFrontAnswers&) { o.upscale_multiplier = 2.5f; }, std::string(Base) + " IR=2.50 BL=1 TPL=2"},
		{"IR of 3.005: a fraction not above 0.01", [](Config&, Options& o, GSFrontAnswers&) { o.upscale_multiplier = 3.005f; },
			std::string(Base) + " IR=3 BL=1 TPL=2"},
		{"BF and TF: configured test, value in effect; AF the other way", [](Config& c, Options& o, GSFrontAnswers&) {
			 c.GS.filter = 1;
			 // Differs from the configured 1 so that the expected BF=3 can come from the options
			 // in effect alone. For AF the configured 16 is printed and the 2 in effect is what
			 // lets it appear.
			 o.filter = 3;
			 c.GS.TriFilter = 0;
			 o.TriFilter = 2;
			 c.GS.MaxAnisotropy = 16;
			 o.MaxAnisotropy = 2;
		 },
			hw + " BF=3 TF=2 AF=16"},
		{"values in effect alone change nothing", [](Config&, Options& o, GSFrontAnswers&) {
			 o.filter = 1;
			 o.TriFilter = 0;
		 },
			hw},
		{"anisotropy in effect below 2: no AF", [](Config& c, Options& o, GSFrontAnswers&) {
			 c.GS.MaxAnisotropy = 16;
			 o.MaxAnisotropy = 1;
		 },
			hw},
		{"TF of -1 in effect prints the 8-bit value widened to 32 bits", [](Config& c, Options& o, GSFrontAnswers&) {
			 c.GS.TriFilter = 1;
			 // Sign extension turns the 8-bit -1 into 0xFFFFFFFF, which prints unsigned as
			 // 4294967295.
			 o.TriFilter = -1;
		 },
			hw + " TF=4294967295"},
		{"a negative sprite rounding is left out", [](Config&, Options& o, GSFrontAnswers&) { o.UserHacks_round_sprite_offset = -1; }, hw},
		{"a positive one is shown", [](Config&, Options& o, GSFrontAnswers&) { o.UserHacks_round_sprite_offset = 2; }, hw + " RS=2"},
		{"every hardware token", [](Config&, Options& o, GSFrontAnswers&) {
			 o.paltex = o.hw_mipmap = o.HWAccurateAlphaTest = o.HWAA1 = o.HWROV = o.HWROVBarriersVK = true;
			 o.HWDownloadMode = 3;
			 // Zero is a shown value for this option: the neutral line has no DI token, and
			 // setting 0 adds DI=0.
			 o.dithering_ps2 = 0;
			 o.UserHacks_HalfPixelOffset = 4;
			 o.UserHacks_native_scaling = 1;
			 // The Y offset keeps its default, so the pair prints as TCO=-5/0. SD=0/7 likewise
			 // pairs an untouched start with the end set below.
			 o.UserHacks_TCOffsetX = -5;
			 o.UserHacks_CPUSpriteRenderBW = 2;
			 o.UserHacks_CPUSpriteRenderLevel = 1;
			 o.UserHacks_CPUCLUTRender = 1;
			 o.UserHacks_GPUTargetCLUTMode = 2;
			 o.UserHacks_SkipDraw_End = 7;
			 o.UserHacks_TextureInsideRt = 1;
			 o.UserHacks_Limit24BitDepth = 2;
			 o.UserHacks_BilinearHack = 1;
			 o.UserHacks_ForceEvenSpritePosition = o.UserHacks_NativePaletteDraw = true;
			 o.UserHacks_merge_pp_sprite = o.UserHacks_align_sprite_X = true;
			 o.UserHacks_AutoFlushLevel = 2;
			 o.UserHacks_CPU_FB_Conversion = o.UserHacks_ReadTCOnClose = o.UserHacks_DisableDepthSupport = true;
			 o.UserHacks_DisablePartialInvalidation = o.UserHacks_Disable_Safe_Features = true;
			 o.UserHacks_DisableRenderFixes = o.preload_frame_with_gs_data = o.UserHacks_EstimateTextureRegion = true;
			 o.UserHacks_DrawBuffering = o.UserHacks_RewriteLargeSTCoords = o.UserHacks_TargetPageRearranging = true;
			 o.HWSpinGPUForReadbacks = o.HWSpinCPUForReadbacks = true;
		 },
			hw + " PLTX HWDM=3 MM AAT AA1 ROV RBVK DI=0 HPO=4 NS=1 TCO=-5/0 CSBW=2/1 CCLUT=1 GCLUT=2 SD=0/7 TexRT=1 "
				 "LDR=2 BLU=1 FESP NPD MS AS ATFL=2 FBC RTOC DDC DPIV DSF DRF PLFD ETR DRWB RWST TPGR RBSG RBSC"},
	};
	for (const Row& row : rows)
	{
		// ResetAll also restores the saved configuration and so undoes the neutral values, which
		// is why both calls run for each row. Without them a patch count or renderer type would
		// leak into the next row.
		ResetAll();
		NeutralSettings();
		row.set(CurrentConfig, EditOptions(), gs);
		// Comes after the row's changes, since those to EditOptions() are meant to be in effect
		// when the line is built.
		ApplyOptions();
		EXPECT_EQ(ImGuiOverlays::BuildSettingsLine(), row.line) << row.what;
	}
}

TEST_F(SettingsOverlay, DrawnAtTheBottomRightMargin)
{
	EXPECT_TRUE(DrawAfter(RefreshInterval).empty()) << "OsdShowSettings off";

	OlvixConfig::GraphicsOptions& options = EditOptions();
	options.OsdShowSettings = true;
	ApplyOptions();
	const std::string line = ImGuiOverlays::BuildSettingsLine();
	std::vector<OverlayDrawing::Record> drawn = DrawAfter(RefreshInterval);
	// One line gives two records, the shadow and then the text over it. The assertion also guards
	// the indexing below.
	ASSERT_EQ(drawn.size(), 2u);
	const float width = OverlayDrawing::MeasureText(drawn[1].font, FontSize, line).x;
	// The text's top left corner: its right edge ends at 1280 - 10 = 1270, and its top is at 720 -
	// 10 - 12 = 698. The width is measured with the font the overlay really used.
	const ImVec2 position(1280.0f - Margin - width, 720.0f - Margin - FontSize);
	EXPECT_EQ(drawn[0].text, line);
	EXPECT_EQ(drawn[0].colour, Shadow);
	EXPECT_EQ(drawn[0].position, ImVec2(position.x + 1.0f, position.y + 1.0f));
	EXPECT_EQ(drawn[1].text, line);
	EXPECT_EQ(drawn[1].colour, White);
	EXPECT_EQ(drawn[1].position, position);
	EXPECT_EQ(drawn[1].font, ImGuiManager::OsdFont());

	options.OsdBoldText = true;
	ApplyOptions();
	drawn = DrawAfter(RefreshInterval);
	ASSERT_EQ(drawn.size(), 3u);
	// Bold is a second white copy 0.6 pixels to the right, drawn last, with no shadow of its own.
	EXPECT_EQ(drawn[2].position, ImVec2(position.x + 0.6f, position.y));
	EXPECT_EQ(drawn[2].colour, White);

	// The settings option is still on here, so the empty frame is due to the window.
	// ResetNeighbours clears the flag at teardown.
	FullscreenUI::SetWindowShownForTest(true);
	EXPECT_TRUE(DrawAfter(RefreshInterval).empty()) << "a full-screen window suppresses the line";
}
