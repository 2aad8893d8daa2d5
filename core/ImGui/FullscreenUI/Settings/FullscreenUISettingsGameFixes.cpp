// The game fixes page: the per-game switches of "EmuCore/Gamefixes", each falling back to the
// global value while the game file does not hold it.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

namespace FullscreenUI
{
	namespace
	{
		// Draws one page of switches from a constant table. A small builder turns icon, title,
		// summary and key into a row of one fixed section. The page function picks the settings
		// store once, prints a heading and a warning note, then hands each table row to the shared
		// row drawer. The same table can be read from outside through a span, so a caller and the
		// page see identical rows in identical order. Nothing is kept here between frames.
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kFixes = "EmuCore/Gamefixes";
		// The warning is a note, lower than a setting row.
		constexpr float kWarningRowHeight = 26.0f;

		// Fills in what the rows share, the section and the switch kind, so a table line carries
		// just its own text and key. The text itself is not copied, so pass string literals.
		constexpr PageRow Fix(const char* icon, const char* title, const char* summary, const char* key,
			bool alwaysDisabled = false)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = kFixes, .key = key,
				.kind = PageRowKind::Switch, .alwaysDisabled = alwaysDisabled};
		}

		// Table order is the order on screen. VUOverflowHack alone passes true for alwaysDisabled;
		// the other rows leave it false.
		constexpr PageRow kFixRows[] = {
			Fix("\uF0AD", "FPU Multiply Hack", "For Tales of Destiny.", "FpuMulHack"),
			Fix("\uF2DB", "Use Software Renderer For FMVs", "Needed for some games with complex FMV rendering.",
				"SoftwareRendererFMVHack"),
			Fix("\uF050", "Skip MPEG Hack", "Skips videos/FMVs in games to avoid game hanging/freezes.",
				"SkipMPEGHack"),
			Fix("\uF538", "Preload TLB Hack", "To avoid TLB miss on Goemon.", "GoemonTlbHack"),
			Fix("\uF017", "EE Timing Hack",
				"General-purpose timing hack. Known to affect following games: Digital Devil Saga, SSX.",
				"EETimingHack"),
			Fix("\uF0E7", "Instant DMA Hack",
				"Good for cache emulation problems. Known to affect following games: Fire Pro Wrestling Z.",
				"InstantDMAHack"),
			Fix("\uF024", "OPH Flag Hack",
				"Known to affect following games: Bleach Blade Battlers, Growlanser II and III, Wizardry.",
				"OPHFlagHack"),
			Fix("\uF538", "Emulate GIF FIFO", "Correct but slower. Known to affect the following games: FIFA Street 2.",
				"GIFFIFOHack"),
			Fix("\uF254", "DMA Busy Hack",
				"Known to affect following games: Mana Khemia 1, Metal Saga, Pilot Down Behind Enemy Lines.",
				"DMABusyHack"),
			Fix("\uF254", "Delay VIF1 Stalls", "For SOCOM 2 HUD and Spy Hunter loading hang.", "VIF1StallHack"),
			Fix("\uF538", "Emulate VIF FIFO",
				"Simulate VIF1 FIFO read ahead. Known to affect following games: Test Drive Unlimited, Transformers.",
				"VIFFIFOHack"),
			Fix("\uF021", "Full VU0 Synchronization", "Forces tight VU0 sync on every COP2 instruction.",
				"FullVU0SyncHack"),
			Fix("\uF2DB", "VU I Bit Hack",
				"Avoids constant recompilation in some games. Known to affect the following games: Scarface The World "
				"is Yours, Crash Tag Team Racing.", "IbitHack"),
			// A plain character, not a glyph of the icon font.
			Fix("+", "VU Add Hack", "For Tri-Ace Games: Star Ocean 3, Radiata Stories, Valkyrie Profile 2.",
				"VuAddSubHack"),
			Fix("\uF83E", "VU Overflow Hack", "To check for possible float overflows (Superman Returns).",
				"VUOverflowHack", true),
			Fix("\uF021", "VU Sync", "Run behind. To avoid sync problems when reading or writing VU registers.",
				"VUSyncHack"),
			Fix("\uF017", "VU XGKick Sync", "Use accurate timing for VU XGKicks (slower).", "XgKickHack"),
			Fix("\uF624", "Force Blit Internal FPS Detection",
				"Use alternative method to calculate internal FPS to avoid false readings in some games.",
				"BlitInternalFPSHack"),
		};
	} // namespace

	std::span<const PageRow> GameFixRows()
	{
		// The table has static storage, so the span stays valid for the whole run.
		return kFixRows;
	}

	void DrawGameFixPage()
	{
		// With no game file open, EditedSettings(true) hands back the base layer, so the switches
		// then edit the global values.
		SettingsInterface* bsi = EditedSettings(true);
		// Opens the list that EndButtonList closes below; the heading, the note and the rows have
		// to sit between the two.
		ImGuiFullscreen::BeginButtonList(0);
		ImGuiFullscreen::SectionHeading(Host::TranslatedCText(kContext, "Game Fixes"));
		ImGuiFullscreen::RowButtonTitleOnly(Host::TranslatedCText(kContext,
												"Game fixes should not be modified unless you are aware of what each "
												"option does and the implications of doing so."),
			false, false, kWarningRowHeight, FontSlot::Large);
		for (const PageRow& row : kFixRows)
			DrawPageRow(bsi, row);
		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
