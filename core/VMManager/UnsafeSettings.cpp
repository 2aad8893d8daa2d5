/*
 * Compares the current configuration with the recommended values and tells the user about each
 * departure it checks for. WarnUnsafeSettings builds two separate texts, one for compatibility and
 * one for performance, by letting the Append functions add a line per finding. ShowNotice then
 * logs a text and puts it on screen, or removes the earlier notice if the text is empty. Each line
 * must end in a newline, as AppendWarningLine writes it, because ShowNotice strips the last
 * character.
 */
#include "core/VMManager/VMSettings.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/OnScreenMessages.h"

#include <atomic>
#include <string_view>

namespace
{
	// Glyphs of the icon font, UTF-8 encoded. All but the rounding/clamping one sit in the private-use
	// area, whose three-byte sequences start with 0xEF.
	constexpr std::string_view IconCompactDisc = "\xef\x94\x9f"; // U+F51F
	constexpr std::string_view IconGauge = "\xef\x98\xaa"; // U+F62A
	constexpr std::string_view IconTv = "\xef\x89\xac"; // U+F26C
	constexpr std::string_view IconBorderAll = "\xef\xa0\x95"; // U+F815
	constexpr std::string_view IconPaintBrush = "\xef\x87\xbc"; // U+F1FC
	constexpr std::string_view IconDownload = "\xef\x80\x99"; // U+F019
	constexpr std::string_view IconExclamation = "\xef\x81\xaa"; // U+F06A
	constexpr std::string_view IconImages = "\xef\x8c\x82"; // U+F302
	constexpr std::string_view IconBug = "\xef\x86\x88"; // U+F188
	constexpr std::string_view IconLayers = "\xef\x97\xbd"; // U+F5FD
	constexpr std::string_view IconFilter = "\xef\x82\xb0"; // U+F0B0
	// Lies outside the private-use area and starts with 0xE2, so LogUnsafeSettings leaves it in
	// the text instead of putting its marker there.
	constexpr std::string_view IconRounding = "\xe2\x8d\x9e"; // U+235E
	constexpr std::string_view IconGamepad = "\xef\x84\x9b"; // U+F11B

	// Separate keys let one notice be replaced or taken down while the other stays.
	constexpr const char* CompatibilityKey = "unsafe_settings_warning";
	constexpr const char* PerformanceKey = "performance_settings_warning";
	constexpr float NoticeSeconds = 10.0f;

	// Rounding bits of a control word; both set is round toward zero, the units' normal mode.
	constexpr std::uint32_t RoundingMask = 0x6000;
	constexpr std::uint8_t DitheringForce32Bit = 3;
	constexpr std::uint8_t DitheringOff = 0;
	constexpr std::uint8_t TexturePreloadingFull = 2;
	constexpr std::uint8_t HWDownloadAccurate = 2; // Modes from here on skip or defer readbacks.
	constexpr std::uint8_t FilterBilinearPS2 = 2;
	constexpr std::uint8_t BlendingMinimum = 0;
	constexpr std::uint8_t DepthFeedbackDefault = 1;
	// Compared for exact equality further down, so even a small change such as 59.95 brings up the
	// warning.
	constexpr float NtscDefaultRate = 59.94f;
	constexpr float PalDefaultRate = 50.0f;

	// Set once the graphics-API line has been given: it is worth saying once per process.
	std::atomic<bool> s_graphicsApiWarned{false};

	// Both bits have to be set: 0x7F80 & 0x6000 is 0x6000 and passes, while 0x3F80 leaves 0x2000,
	// another rounding mode, and fails.
	bool RoundsTowardZero(std::uint32_t controlWord)
	{
		return (controlWord & RoundingMask) == RoundingMask;
	}

	// Lines appear in the order of the checks. The only state kept between calls is the flag for
	// the graphics-API line; everything else is judged afresh from config.
	void AppendCompatibilityLines(std::string& text, const OlvixConfig& config)
	{
		const OlvixConfig::GraphicsOptions& gs = config.GS;
		const OlvixConfig::DynarecOptions& rec = config.Cpu.Recompiler;
		// The message is translated only when its condition holds, so settings at their defaults
		// cost no lookup.
		const auto add = [&text](bool condition, std::string_view icon, std::string_view message) {
			if (condition)
				VMManager::AppendWarningLine(text, icon, Host::TranslatedView("VMManager", message));
		};

		add(config.Speedhacks.fastCDVD, IconCompactDisc, "Fast CDVD is enabled, this may break games.");
		// Either value away from 0, in whichever direction, gives this one shared line.
		add(config.Speedhacks.EECycleRate != 0 || config.Speedhacks.EECycleSkip != 0, IconGauge,
			"Cycle rate/skip is not at default, this may crash or make games run too slow.");

		const bool software = gs.Renderer == GSRendererType::SW;
		// These options concern the hardware renderers, so with the software renderer their values
		// are ignored rather than warned about.
		if (!software)
		{
			add(gs.upscale_multiplier < 1.0f, IconTv, "Upscale multiplier is below native, this will break rendering.");
			// -1 stands for automatic; every other value counts as an override, including one that
			// turns the filter off.
			add(gs.TriFilter != -1, IconBorderAll,
				"Trilinear filtering is not set to automatic. This may break rendering in some games.");
			add(gs.accurate_blending_unit == BlendingMinimum, IconPaintBrush,
				"Blending Accuracy is below Basic, this may break effects in some games.");
			add(gs.HWDownloadMode >= HWDownloadAccurate, IconDownload,
				"Hardware Download Mode is not set to Accurate, this may break rendering in some games.");
			add(gs.paltex, IconExclamation, "GPU Palette Conversion is enabled, this may reduce performance.");
			add(gs.texture_preloading != TexturePreloadingFull, IconExclamation,
				"Texture Preloading is not Full, this may reduce performance.");
			add(gs.UserHacks_EstimateTextureRegion, IconExclamation,
				"Estimate texture region is enabled, this may reduce performance.");
			add(gs.UserHacks_DrawBuffering, IconExclamation,
				"Draw Buffering is enabled, this may result in graphical errors.");
			add(gs.UserHacks_RewriteLargeSTCoords, IconExclamation,
				"Rewrite large ST is enabled, this may reduce performance.");
			add(gs.DumpReplaceableTextures, IconExclamation,
				"Texture dumping is enabled, this will continually dump textures to disk.");
			add(!gs.hw_mipmap, IconImages, "Mipmapping is disabled. This may break rendering in some games.");
			add(gs.HWAccurateAlphaTest, IconImages, "Accurate Alpha Test is enabled, this may reduce performance.");
			add(gs.HWAA1, IconExclamation, "AA1 is enabled, this may severely degrade performance.");
			add(gs.DepthFeedbackMode != DepthFeedbackDefault, IconImages,
				"Overriding default depth feedback mode, this may break rendering in some games.");
			add(gs.UseDebugDevice, IconBug, "Debug device is enabled. This will massively reduce performance.");
			// The two dithering checks cover the ends of the range, 3 and 0. The values 1 and 2
			// pass without a line.
			add(gs.dithering_ps2 == DitheringForce32Bit, IconTv,
				"Dithering is set to Force 32 bit. This will break rendering in some games.");
			add(gs.dithering_ps2 == DitheringOff, IconTv,
				"Dithering is disabled. This will cause color banding in some games.");
			add(gs.IntegerScaling, IconTv, "Integer scaling is enabled. This may shrink the image.");
			// The order of the tests matters: exchange runs only when a specific API is chosen, so
			// a pass with Auto does not use up the single warning. On later passes the line is
			// missing, and if it was the only one, ShowNotice takes the notice down.
			if (gs.Renderer != GSRendererType::Auto && !s_graphicsApiWarned.exchange(true))
			{
				VMManager::AppendWarningLine(text, IconExclamation, Host::TranslatedView("VMManager",
					"Graphics API is not set to Automatic. This may cause performance problems and graphical issues."));
			}
		}

		if (gs.DumpGSData)
		{
			// The folder goes in by plain replacement: a translation is text, not a format to trust.
			std::string line(Host::TranslatedView("VMManager", "Dumping draw data to {}."));
			// A translation without the placeholder is shown as it stands, just without the
			// folder. Passing it to a formatter instead would make a stray brace in a translation
			// an error.
			if (const std::size_t at = line.find("{}"); at != std::string::npos)
				line.replace(at, 2, software ? gs.SWDumpDirectory : gs.HWDumpDirectory);
			VMManager::AppendWarningLine(text, IconLayers, line);
		}
		// From here on the checks apply to the software renderer as well.
		add(gs.filter != FilterBilinearPS2, IconFilter,
			"Texture filtering is not set to Bilinear (PS2). This will break rendering in some games.");

		add(!RoundsTowardZero(config.Cpu.FpuControlWord), IconRounding,
			"EE FPU Round Mode is not set to default, this may break some games.");
		// The default is the plain overflow clamp alone: fpuOverflow on, the extra and full modes
		// off. Any other combination of the three warns.
		add(!rec.fpuOverflow || rec.fpuExtraOverflow || rec.fpuFullMode, IconRounding,
			"EE FPU Clamp Mode is not set to default, this may break some games.");
		add(!RoundsTowardZero(config.Cpu.Vu0ControlWord), IconRounding,
			"VU0 Round Mode is not set to default, this may break some games.");
		add(!RoundsTowardZero(config.Cpu.Vu1ControlWord), IconRounding,
			"VU1 Round Mode is not set to default, this may break some games.");
		// The same default for both vector units, overflow on with extra and sign off. One line
		// covers them, so it does not say which unit differs.
		add(!rec.vu0Overflow || rec.vu0ExtraOverflow || rec.vu0SignOverflow || !rec.vu1Overflow ||
				rec.vu1ExtraOverflow || rec.vu1SignOverflow,
			IconRounding, "VU Clamp Mode is not set to default, this may break some games.");
		add(config.Cpu.ExtraMemory, IconRounding,
			"Extended RAM is enabled. Compatibility with some games may be affected.");
		add(!config.EnableGameFixes, IconGamepad,
			"Game Fixes are not enabled. Compatibility with some games may be affected.");
		add(!config.EnablePatches, IconGamepad,
			"Compatibility Patches are not enabled. Compatibility with some games may be affected.");
		add(gs.FramerateNTSC != NtscDefaultRate, IconTv, "Frame rate for NTSC is not default. This may break some games.");
		add(gs.FrameratePAL != PalDefaultRate, IconTv, "Frame rate for PAL is not default. This may break some games.");
	}

	// Polarity differs between the checks: most options here help speed and warn when off, but the
	// EE cache slows emulation and warns when on.
	void AppendPerformanceLines(std::string& text, const OlvixConfig& config)
	{
		const OlvixConfig::DynarecOptions& rec = config.Cpu.Recompiler;
		const OlvixConfig::SpeedupOptions& speed = config.Speedhacks;
		const auto add = [&text](bool condition, std::string_view message) {
			if (condition)
				VMManager::AppendWarningLine(text, IconExclamation, Host::TranslatedView("VMManager", message));
		};
		add(!rec.EnableEE, "EE Recompiler is not enabled, this will significantly reduce performance.");
		add(!rec.EnableVU0, "VU0 Recompiler is not enabled, this will significantly reduce performance.");
		add(!rec.EnableVU1, "VU1 Recompiler is not enabled, this will significantly reduce performance.");
		add(!rec.EnableIOP, "IOP Recompiler is not enabled, this will significantly reduce performance.");
		add(rec.EnableEECache, "EE Cache is enabled, this will significantly reduce performance.");
		add(!speed.WaitLoop, "EE Wait Loop Detection is not enabled, this may reduce performance.");
		add(!speed.IntcStat, "INTC Spin Detection is not enabled, this may reduce performance.");
		add(!rec.EnableFastmem, "Fastmem is not enabled, this will reduce performance.");
		add(!speed.vu1Instant, "Instant VU1 is disabled, this may reduce performance.");
		add(!speed.vuFlagHack, "mVU Flag Hack is not enabled, this may reduce performance.");
	}

	// Shows a notice, or takes the last one down when nothing is left to warn about.
	void ShowNotice(std::string& text, const char* key)
	{
		if (text.empty())
		{
			Host::DropKeyedOnScreenMessage(key);
			return;
		}
		// Drops the newline after the last line, which would otherwise show as an empty row. The
		// empty case has already returned, so there is a character to remove.
		text.pop_back();
		// The log function works on its own copy, so the icons are still in the text queued for
		// the screen.
		VMManager::LogUnsafeSettings(text);
		Host::QueueKeyedOSDMessage(key, text, NoticeSeconds);
	}
} // namespace

// Appends to whatever text already holds. The icon comes first because its bytes are what
// LogUnsafeSettings later looks for.
void VMManager::AppendWarningLine(std::string& text, std::string_view icon, std::string_view message)
{
	text.append(icon);
	text.push_back(' ');
	text.append(message);
	text.push_back('\n');
}

void VMManager::LogUnsafeSettings(std::string_view text)
{
	// A log file or terminal has no icon font: the private-use glyphs would show as boxes.
	static constexpr std::string_view Marker = "[Unsafe Settings]";
	static constexpr char PrivateUseLead = '\xef';
	std::string logged(text);
	// Each match is a three-byte glyph that becomes the 17-character marker. A glyph at 0 is
	// replaced and the search resumes at 17, on the space that followed the icon.
	for (std::size_t at = logged.find(PrivateUseLead); at != std::string::npos;
		 at = logged.find(PrivateUseLead, at + Marker.size()))
	{
		// The length is capped at what remains, so a sequence cut short at the end of the text is
		// replaced without counting past it.
		logged.replace(at, std::min<std::size_t>(3, logged.size() - at), Marker);
	}
	Logging::WriteView(LogLevel::Info, ConsoleColour::StrongOrange, logged);
}

// Both notices are rebuilt on each call, so a setting put back to its default loses its line the
// next time this runs with the warnings enabled.
void VMManager::WarnUnsafeSettings()
{
	if (!CurrentConfig.WarnAboutUnsafeSettings)
		return;
	std::string text;
	AppendCompatibilityLines(text, CurrentConfig);
	ShowNotice(text, CompatibilityKey);
	// The string is reused; without clearing it the performance notice would repeat the
	// compatibility lines.
	text.clear();
	AppendPerformanceLines(text, CurrentConfig);
	ShowNotice(text, PerformanceKey);
}
