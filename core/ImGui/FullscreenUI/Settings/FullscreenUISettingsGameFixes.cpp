// The game fixes page: the per-game switches of "EmuCore/Gamefixes", each falling back to the
// global value while the game file does not hold it.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsRowTable.h"

#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kFixes = "EmuCore/Gamefixes";
		// The warning is a note, lower than a setting row.
		constexpr float kWarningRowHeight = 26.0f;

		using K = SettingRowKind;

		constexpr SettingRowSpec kFixRows[] = {
			{"\uF0AD", "FPU Multiply Hack", "For Tales of Destiny.", kFixes, "FpuMulHack", K::Switch, 0},
			{"\uF2DB", "Use Software Renderer For FMVs", "Needed for some games with complex FMV rendering.", kFixes,
				"SoftwareRendererFMVHack", K::Switch, 0},
			{"\uF050", "Skip MPEG Hack", "Skips videos/FMVs in games to avoid game hanging/freezes.", kFixes,
				"SkipMPEGHack", K::Switch, 0},
			{"\uF538", "Preload TLB Hack", "To avoid TLB miss on Goemon.", kFixes, "GoemonTlbHack", K::Switch, 0},
			{"\uF017", "EE Timing Hack",
				"General-purpose timing hack. Known to affect following games: Digital Devil Saga, SSX.", kFixes,
				"EETimingHack", K::Switch, 0},
			{"\uF0E7", "Instant DMA Hack",
				"Good for cache emulation problems. Known to affect following games: Fire Pro Wrestling Z.", kFixes,
				"InstantDMAHack", K::Switch, 0},
			{"\uF024", "OPH Flag Hack",
				"Known to affect following games: Bleach Blade Battlers, Growlanser II and III, Wizardry.", kFixes,
				"OPHFlagHack", K::Switch, 0},
			{"\uF538", "Emulate GIF FIFO", "Correct but slower. Known to affect the following games: FIFA Street 2.",
				kFixes, "GIFFIFOHack", K::Switch, 0},
			{"\uF254", "DMA Busy Hack",
				"Known to affect following games: Mana Khemia 1, Metal Saga, Pilot Down Behind Enemy Lines.", kFixes,
				"DMABusyHack", K::Switch, 0},
			{"\uF254", "Delay VIF1 Stalls", "For SOCOM 2 HUD and Spy Hunter loading hang.", kFixes, "VIF1StallHack",
				K::Switch, 0},
			{"\uF538", "Emulate VIF FIFO",
				"Simulate VIF1 FIFO read ahead. Known to affect following games: Test Drive Unlimited, Transformers.",
				kFixes, "VIFFIFOHack", K::Switch, 0},
			{"\uF021", "Full VU0 Synchronization", "Forces tight VU0 sync on every COP2 instruction.", kFixes,
				"FullVU0SyncHack", K::Switch, 0},
			{"\uF2DB", "VU I Bit Hack",
				"Avoids constant recompilation in some games. Known to affect the following games: Scarface The World "
				"is Yours, Crash Tag Team Racing.",
				kFixes, "IbitHack", K::Switch, 0},
			// A plain character, not a glyph of the icon font.
			{"+", "VU Add Hack", "For Tri-Ace Games: Star Ocean 3, Radiata Stories, Valkyrie Profile 2.", kFixes,
				"VuAddSubHack", K::Switch, 0},
			{"\uF83E", "VU Overflow Hack", "To check for possible float overflows (Superman Returns).", kFixes,
				"VUOverflowHack", K::Switch, 0, {}, 0, 0, false, false, nullptr, true},
			{"\uF021", "VU Sync", "Run behind. To avoid sync problems when reading or writing VU registers.", kFixes,
				"VUSyncHack", K::Switch, 0},
			{"\uF017", "VU XGKick Sync", "Use accurate timing for VU XGKicks (slower).", kFixes, "XgKickHack",
				K::Switch, 0},
			{"\uF624", "Force Blit Internal FPS Detection",
				"Use alternative method to calculate internal FPS to avoid false readings in some games.", kFixes,
				"BlitInternalFPSHack", K::Switch, 0},
		};
	} // namespace

	std::span<const SettingRowSpec> GameFixRows()
	{
		return kFixRows;
	}

	void DrawGameFixPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		ImGuiFullscreen::BeginButtonList(0);
		ImGuiFullscreen::SectionHeading(Host::TranslatedCText(kContext, "Game Fixes"));
		ImGuiFullscreen::RowButtonTitleOnly(Host::TranslatedCText(kContext,
												"Game fixes should not be modified unless you are aware of what each "
												"option does and the implications of doing so."),
			false, false, kWarningRowHeight, FontSlot::Large);
		for (const SettingRowSpec& row : kFixRows)
			DrawSettingRow(bsi, row, !row.alwaysDisabled);
		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
