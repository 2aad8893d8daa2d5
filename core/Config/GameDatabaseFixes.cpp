/*
 * Carries a game's record over into the emulator's configuration. ApplyCoreOverrides handles the
 * processors' rounding and clamping, the speed hacks and the game fixes.
 * ApplyHardwareRendererFixes walks the GS fixes in file order and, for each, either lets ApplyFix
 * write it or, under manual fixes, asks GSHWFixAlwaysApplies and GraphicsOptionEquals whether to
 * apply it, pass over it or list it for the user. ApplyFix and GraphicsOptionEquals each hold a
 * case per fix id and must be kept in step. Notices and the request for the virtual-to-physical
 * table go out through the reporter.
 */
#include "core/Config/GameDatabase.h"

#include "common/Logging.h"
#include "core/Config/TranslationCache.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace
{
	using GameDatabase::GSHWFixId;

	constexpr const char* kTranslationContext = "GameDatabase";
	// Icon-font glyphs: U+E2CA in front of the list of unapplied fixes, U+F1FC in front of the
	// recommendations.
	constexpr const char* kFixesWarningIcon = "\xee\x8b\x8a";
	constexpr const char* kRecommendationIcon = "\xef\x87\xbc";
	constexpr float kFixesWarningSeconds = 15.0f;
	constexpr float kRecommendationSeconds = 10.0f;

	// Bits 13 and 14 of a unit's control word hold its rounding.
	constexpr std::uint32_t kRoundingShift = 13;
	// 3 << 13 is 0x6000, the two bits SetRounding replaces.
	constexpr std::uint32_t kRoundingMask = 3u << kRoundingShift;

	// Replaces the rounding bits and keeps all others: 0x1F80 with mode 3 becomes 0x7F80, and that
	// with mode 1 becomes 0x3F80. Only the low two bits of mode count, so RoundModeNotSet (4)
	// would act as 0; callers must test for it first.
	void SetRounding(std::uint32_t& controlWord, std::uint8_t mode)
	{
		controlWord = (controlWord & ~kRoundingMask) | (static_cast<std::uint32_t>(mode & 3) << kRoundingShift);
	}

	const char* RoundModeName(std::uint8_t mode)
	{
		// The mask keeps the index inside the table of four names.
		return GameDatabase::RoundModeNames[mode & 3];
	}

	// Both bounds belong to the range.
	bool InRange(std::int32_t value, std::int32_t low, std::int32_t high)
	{
		return value >= low && value <= high;
	}

	// Fixes that only matter when upscaling count as equal at native scale.
	bool NativeScale(const OlvixConfig::GraphicsOptions& options)
	{
		return options.upscale_multiplier <= 1.0f;
	}

	std::string Translated(std::string_view message)
	{
		return Host::TranslatedCopy(kTranslationContext, message);
	}

	// The notice is also removed when the condition no longer holds, so applying the fixes again
	// after a settings change clears a recommendation that has been met.
	void ShowRecommendation(GameDatabase::FixReporter& reporter, const char* key, bool show, const std::string& text)
	{
		if (show)
			reporter.ShowNotice(key, text, kRecommendationSeconds);
		else
			reporter.HideNotice(key);
	}

	// Writes one fix into the options. Some fixes overwrite a field, some only raise or lower it,
	// some give way to the user's choice, and the recommendations change no option and only show
	// or hide a notice. softwareRenderer matters to the recommendations alone.
	void ApplyFix(OlvixConfig::GraphicsOptions& options, GSHWFixId id, std::int32_t value, bool softwareRenderer,
		GameDatabase::FixReporter& reporter)
	{
		// The low eight bits, for the byte-sized fields. Cases where a larger or negative value
		// would matter check the range before using it; RoundSprite turns the byte back into a
		// signed one, so -1 becomes 255 here and -1 again there.
		const auto low8 = static_cast<std::uint8_t>(value);
// Any positive value switches the field on; 0 and negative values switch it off.
#define KVEX_GS_FIX_FLAG(field) options.field = (value > 0)
// A value outside 0 to high leaves the field as it was. With a limit of 2, a 2 is stored and a 3
// is ignored. The cast adapts the number to whatever type the field has.
#define KVEX_GS_FIX_RANGED(field, high) \
	if (InRange(value, 0, high)) \
		options.field = static_cast<decltype(options.field)>(value)

		switch (id)
		{
			case GSHWFixId::AutoFlush: KVEX_GS_FIX_RANGED(UserHacks_AutoFlushLevel, 2); break;
			case GSHWFixId::CPUFramebufferConversion: KVEX_GS_FIX_FLAG(UserHacks_CPU_FB_Conversion); break;
			case GSHWFixId::ReadTCOnClose: KVEX_GS_FIX_FLAG(UserHacks_ReadTCOnClose); break;
			case GSHWFixId::DisableDepthSupport: KVEX_GS_FIX_FLAG(UserHacks_DisableDepthSupport); break;
			case GSHWFixId::PreloadFrameData: KVEX_GS_FIX_FLAG(preload_frame_with_gs_data); break;
			case GSHWFixId::DisablePartialInvalidation: KVEX_GS_FIX_FLAG(UserHacks_DisablePartialInvalidation); break;
			case GSHWFixId::TextureInsideRT: KVEX_GS_FIX_RANGED(UserHacks_TextureInsideRt, 2); break;
			case GSHWFixId::Limit24BitDepth: KVEX_GS_FIX_RANGED(UserHacks_Limit24BitDepth, 2); break;
			case GSHWFixId::AlignSprite: KVEX_GS_FIX_FLAG(UserHacks_align_sprite_X); break;
			case GSHWFixId::MergeSprite: KVEX_GS_FIX_FLAG(UserHacks_merge_pp_sprite); break;
			case GSHWFixId::Mipmap: KVEX_GS_FIX_FLAG(hw_mipmap); break;
			case GSHWFixId::AccurateAlphaTest: KVEX_GS_FIX_FLAG(HWAccurateAlphaTest); break;
			case GSHWFixId::ForceEvenSpritePosition: KVEX_GS_FIX_FLAG(UserHacks_ForceEvenSpritePosition); break;
			case GSHWFixId::BilinearUpscale: KVEX_GS_FIX_RANGED(UserHacks_BilinearHack, 2); break;
			case GSHWFixId::NativePaletteDraw: KVEX_GS_FIX_FLAG(UserHacks_NativePaletteDraw); break;
			case GSHWFixId::EstimateTextureRegion: KVEX_GS_FIX_FLAG(UserHacks_EstimateTextureRegion); break;
			case GSHWFixId::DrawBuffering: KVEX_GS_FIX_FLAG(UserHacks_DrawBuffering); break;
			case GSHWFixId::RewriteLargeSTCoords: KVEX_GS_FIX_FLAG(UserHacks_RewriteLargeSTCoords); break;
			case GSHWFixId::TargetPageRearranging: KVEX_GS_FIX_FLAG(UserHacks_TargetPageRearranging); break;
			case GSHWFixId::PCRTCOffsets: KVEX_GS_FIX_FLAG(pcrtc_offsets); break;
			case GSHWFixId::PCRTCOverscan: KVEX_GS_FIX_FLAG(pcrtc_overscan); break;

			case GSHWFixId::TrilinearFiltering:
				if (InRange(value, 0, 2))
				{
					// -1 means that no filter has been chosen, and only then does the fix write
					// its value. A filter above 0 is kept with a warning, and 0 is kept silently.
					if (options.TriFilter == -1)
						options.TriFilter = static_cast<std::int8_t>(value);
					else if (options.TriFilter > 0)
						Logging::InfoWarningPrintf("GameDB: Game requires trilinear filtering to be disabled.");
				}
				break;

			// Start and end are stored as they come, since the two fixes may appear in either
			// order; ApplyHardwareRendererFixes brings them into line after its loop.
			case GSHWFixId::SkipDrawStart: options.UserHacks_SkipDraw_Start = value; break;
			case GSHWFixId::SkipDrawEnd: options.UserHacks_SkipDraw_End = value; break;
			case GSHWFixId::HalfPixelOffset: KVEX_GS_FIX_RANGED(UserHacks_HalfPixelOffset, 5); break;
			case GSHWFixId::RoundSprite: options.UserHacks_round_sprite_offset = static_cast<std::int8_t>(low8); break;
			case GSHWFixId::NativeScaling: options.UserHacks_native_scaling = low8; break;

			// This fix can only lower the preloading level: a value of 1 turns 2 into 1 but leaves
			// 0 alone.
			case GSHWFixId::TexturePreloading:
				if (InRange(value, 0, 2))
					options.texture_preloading = std::min(options.texture_preloading, low8);
				break;

			case GSHWFixId::Deinterlace:
				if (InRange(value, 0, 9))
				{
					// Only mode 0 gives way to the game's mode. Any other mode is kept, with a
					// warning in the log.
					if (options.deinterlace_mode == 0)
						options.deinterlace_mode = low8;
					else
						Logging::InfoWarningPrintf("GameDB: Game requires different deinterlace mode but it has been overridden by user setting.");
				}
				break;

			case GSHWFixId::CPUSpriteRenderBW: options.UserHacks_CPUSpriteRenderBW = low8; break;
			case GSHWFixId::CPUSpriteRenderLevel: options.UserHacks_CPUSpriteRenderLevel = low8; break;
			case GSHWFixId::CPUCLUTRender: options.UserHacks_CPUCLUTRender = low8; break;
			case GSHWFixId::GPUTargetCLUT: KVEX_GS_FIX_RANGED(UserHacks_GPUTargetCLUTMode, 2); break;

			// 0 switches the conversion off and 1 switches it on. With 2 or more and less than
			// full preloading, the option keeps its value. Fixes run in file order, so a
			// TexturePreloading fix that comes earlier can decide the outcome here.
			case GSHWFixId::GPUPaletteConversion:
				// 2 and above: only when textures are fully preloaded.
				if (value < 2)
					options.paltex = (value != 0);
				else if (options.texture_preloading == 2)
					options.paltex = true;
				break;

			// Raises the blending level to at least the given one: with 3, level 1 becomes 3 and
			// level 4 stays.
			case GSHWFixId::MinimumBlendingLevel:
				if (InRange(value, 0, 5))
					options.accurate_blending_unit = std::max(options.accurate_blending_unit, low8);
				break;

			// The counterpart, which lowers the level to at most the given one: with 3, level 4
			// becomes 3 and level 1 stays.
			case GSHWFixId::MaximumBlendingLevel:
				if (InRange(value, 0, 5))
					options.accurate_blending_unit = std::min(options.accurate_blending_unit, low8);
				break;

			case GSHWFixId::RecommendedBlendingLevel:
			{
				// The range test also protects the table lookups below: value is at most 5 and the
				// current level is below it, so both are valid indices. A MinimumBlendingLevel fix
				// earlier in the list may already have raised the level far enough to make the
				// notice needless.
				const bool show = !softwareRenderer && InRange(value, 0, 5) && value > options.accurate_blending_unit;
				std::string text;
				if (show)
				{
					// fmt::runtime is needed because the translated text is known only at run
					// time. The numbered placeholders let a translation put the values in a
					// different order.
					text = fmt::format(fmt::runtime(Translated("{0} Current Blending Accuracy is {1}.\n"
															   "Recommended Blending Accuracy for this game is {2}.\n"
															   "You can adjust the blending level in Game Properties to improve\n"
															   "graphical quality, but this will increase system requirements.")),
						kRecommendationIcon, GameDatabase::BlendingLevelNames[options.accurate_blending_unit],
						GameDatabase::BlendingLevelNames[value]);
				}
				ShowRecommendation(reporter, "HWBlendingWarning", show, text);
				break;
			}

			case GSHWFixId::RecommendedAccurateAlphaTest:
			{
				// Only a value of exactly 1 recommends the option. The fix never switches it on
				// itself; that is left to the user.
				const bool show = !softwareRenderer && value == 1 && !options.HWAccurateAlphaTest;
				std::string text;
				if (show)
				{
					text = fmt::format(fmt::runtime(Translated("{0} Accurate Alpha Test is currently disabled.\n"
															   "This game recommends enabling Accurate Alpha Test.\n"
															   "You can enable it in Game Properties to improve graphical\n"
															   "accuracy, but this may increase system requirements.")),
						kRecommendationIcon);
				}
				ShowRecommendation(reporter, "HWAlphaTestWarning", show, text);
				break;
			}

			case GSHWFixId::RecommendedHWAA1:
			{
				// The same rule as for the alpha test, applied to HWAA1 and with a notice key of
				// its own, so both notices can be visible together.
				const bool show = !softwareRenderer && value == 1 && !options.HWAA1;
				std::string text;
				if (show)
				{
					text = fmt::format(fmt::runtime(Translated("{0} AA1 is currently disabled.\n"
															   "This game recommends enabling AA1.\n"
															   "You can enable it in Game Properties to improve graphical\n"
															   "accuracy, but this may increase system requirements.")),
						kRecommendationIcon);
				}
				ShowRecommendation(reporter, "HWAA1Warning", show, text);
				break;
			}

			// The value is the index that was looked up when the database was read. Names without
			// a hook were dropped there, so no negative index arrives from a loaded record.
			case GSHWFixId::GetSkipCount: options.SkipCountHook = static_cast<std::uint16_t>(value); break;
			case GSHWFixId::BeforeDraw: options.BeforeDrawHook = static_cast<std::uint16_t>(value); break;
			case GSHWFixId::MoveHandler: options.MoveHandlerHook = static_cast<std::uint16_t>(value); break;

			default: break;
		}
#undef KVEX_GS_FIX_FLAG
#undef KVEX_GS_FIX_RANGED
	}
} // namespace

bool GameDatabase::GSHWFixAlwaysApplies(GSHWFixId id)
{
	// A fix not listed here is held back while manual fixes are on. A new id falls under default,
	// so it has to be added here if it should apply regardless.
	switch (id)
	{
		case GSHWFixId::Mipmap:
		case GSHWFixId::PCRTCOffsets:
		case GSHWFixId::PCRTCOverscan:
		case GSHWFixId::TrilinearFiltering:
		case GSHWFixId::TexturePreloading:
		case GSHWFixId::Deinterlace:
		case GSHWFixId::MinimumBlendingLevel:
		case GSHWFixId::MaximumBlendingLevel:
		case GSHWFixId::RecommendedBlendingLevel:
		case GSHWFixId::GetSkipCount:
		case GSHWFixId::BeforeDraw:
		case GSHWFixId::MoveHandler:
			return true;
		default:
			return false;
	}
}

// Tells whether a fix is already satisfied, which keeps it out of the warning about unapplied
// fixes. ApplyHardwareRendererFixes asks only about fixes that do not always apply; the cases for
// the others serve direct callers.
bool GameDatabase::GraphicsOptionEquals(const OlvixConfig::GraphicsOptions& options, GSHWFixId id, std::int32_t value)
{
	const bool native = NativeScale(options);
	// A switch compares as 0 or 1.
#define KVEX_GS_OPTION_EQUALS(field) (static_cast<std::int32_t>(options.field) == value)

	switch (id)
	{
		case GSHWFixId::AutoFlush: return KVEX_GS_OPTION_EQUALS(UserHacks_AutoFlushLevel);
		case GSHWFixId::CPUFramebufferConversion: return KVEX_GS_OPTION_EQUALS(UserHacks_CPU_FB_Conversion);
		case GSHWFixId::ReadTCOnClose: return KVEX_GS_OPTION_EQUALS(UserHacks_ReadTCOnClose);
		case GSHWFixId::DisableDepthSupport: return KVEX_GS_OPTION_EQUALS(UserHacks_DisableDepthSupport);
		case GSHWFixId::PreloadFrameData: return KVEX_GS_OPTION_EQUALS(preload_frame_with_gs_data);
		case GSHWFixId::DisablePartialInvalidation: return KVEX_GS_OPTION_EQUALS(UserHacks_DisablePartialInvalidation);
		case GSHWFixId::TextureInsideRT: return KVEX_GS_OPTION_EQUALS(UserHacks_TextureInsideRt);
		case GSHWFixId::Limit24BitDepth: return KVEX_GS_OPTION_EQUALS(UserHacks_Limit24BitDepth);
		// This and the other cases starting with native are reported as equal at native scale
		// whatever the option holds, so they do not clutter the warning there.
		case GSHWFixId::AlignSprite: return native || KVEX_GS_OPTION_EQUALS(UserHacks_align_sprite_X);
		case GSHWFixId::MergeSprite: return native || KVEX_GS_OPTION_EQUALS(UserHacks_merge_pp_sprite);
		case GSHWFixId::Mipmap: return KVEX_GS_OPTION_EQUALS(hw_mipmap);
		case GSHWFixId::AccurateAlphaTest: return KVEX_GS_OPTION_EQUALS(HWAccurateAlphaTest);
		case GSHWFixId::ForceEvenSpritePosition: return native || KVEX_GS_OPTION_EQUALS(UserHacks_ForceEvenSpritePosition);
		case GSHWFixId::BilinearUpscale: return native || KVEX_GS_OPTION_EQUALS(UserHacks_BilinearHack);
		case GSHWFixId::NativePaletteDraw: return native || KVEX_GS_OPTION_EQUALS(UserHacks_NativePaletteDraw);
		case GSHWFixId::EstimateTextureRegion: return KVEX_GS_OPTION_EQUALS(UserHacks_EstimateTextureRegion);
		case GSHWFixId::DrawBuffering: return KVEX_GS_OPTION_EQUALS(UserHacks_DrawBuffering);
		case GSHWFixId::RewriteLargeSTCoords: return KVEX_GS_OPTION_EQUALS(UserHacks_RewriteLargeSTCoords);
		case GSHWFixId::TargetPageRearranging: return KVEX_GS_OPTION_EQUALS(UserHacks_TargetPageRearranging);
		case GSHWFixId::PCRTCOffsets: return KVEX_GS_OPTION_EQUALS(pcrtc_offsets);
		case GSHWFixId::PCRTCOverscan: return KVEX_GS_OPTION_EQUALS(pcrtc_overscan);
		// An unset filter counts as equal here, whatever value the fix asks for.
		case GSHWFixId::TrilinearFiltering: return options.TriFilter == -1 || KVEX_GS_OPTION_EQUALS(TriFilter);
		case GSHWFixId::SkipDrawStart: return KVEX_GS_OPTION_EQUALS(UserHacks_SkipDraw_Start);
		case GSHWFixId::SkipDrawEnd: return KVEX_GS_OPTION_EQUALS(UserHacks_SkipDraw_End);
		case GSHWFixId::HalfPixelOffset: return native || options.UserHacks_HalfPixelOffset == static_cast<std::uint8_t>(value);
		case GSHWFixId::RoundSprite: return native || KVEX_GS_OPTION_EQUALS(UserHacks_round_sprite_offset);
		case GSHWFixId::NativeScaling: return native || KVEX_GS_OPTION_EQUALS(UserHacks_native_scaling);
		// Follows from ApplyFix taking the minimum: with the option at 1, a fix of 1 or 2 would
		// change nothing, while 0 would lower it.
		case GSHWFixId::TexturePreloading: return value >= static_cast<std::int32_t>(options.texture_preloading);
		case GSHWFixId::Deinterlace: return options.deinterlace_mode == 0 || KVEX_GS_OPTION_EQUALS(deinterlace_mode);
		case GSHWFixId::CPUSpriteRenderBW: return KVEX_GS_OPTION_EQUALS(UserHacks_CPUSpriteRenderBW);
		case GSHWFixId::CPUSpriteRenderLevel: return KVEX_GS_OPTION_EQUALS(UserHacks_CPUSpriteRenderLevel);
		case GSHWFixId::CPUCLUTRender: return KVEX_GS_OPTION_EQUALS(UserHacks_CPUCLUTRender);
		case GSHWFixId::GPUTargetCLUT: return KVEX_GS_OPTION_EQUALS(UserHacks_GPUTargetCLUTMode);
		case GSHWFixId::GPUPaletteConversion:
			return (value < 2) ? (options.paltex == (value != 0)) : (options.paltex == (options.texture_preloading == 2));
		// Mirrors the maximum taken in ApplyFix: with level 3, a minimum of 2 is already met and a
		// minimum of 4 is not. The next case is the reverse.
		case GSHWFixId::MinimumBlendingLevel: return value <= static_cast<std::int32_t>(options.accurate_blending_unit);
		case GSHWFixId::MaximumBlendingLevel: return value >= static_cast<std::int32_t>(options.accurate_blending_unit);
		case GSHWFixId::RecommendedBlendingLevel: return true;
		case GSHWFixId::RecommendedAccurateAlphaTest: return false;
		case GSHWFixId::RecommendedHWAA1: return false;
		// The hook fields are unsigned, so the index is turned back into a signed 16-bit number
		// before comparing. A field holding 0xFFFF thus equals -1.
		case GSHWFixId::GetSkipCount: return static_cast<std::int16_t>(options.SkipCountHook) == value;
		case GSHWFixId::BeforeDraw: return static_cast<std::int16_t>(options.BeforeDrawHook) == value;
		case GSHWFixId::MoveHandler: return static_cast<std::int16_t>(options.MoveHandlerHook) == value;
		default: return false;
	}
#undef KVEX_GS_OPTION_EQUALS
}

void GameDatabase::GameRecord::ApplyCoreOverrides(OlvixConfig& config, bool apply, FixReporter& reporter) const
{
	// Unset modes hold 4, so this accepts exactly 0 to 3, the modes the name table covers.
	const auto isSet = [](std::uint8_t mode) { return mode < RoundModeNotSet; };
	const auto clampSet = [](std::int32_t mode) { return mode != ClampModeNotSet; };

	// With fixes off, the configuration and the reporter stay untouched. The log still lists what
	// the record would have changed, which helps to explain a game that misbehaves without its
	// fixes.
	if (!apply)
	{
		Logging::InfoWarningPrintf("GameDB: Game Fixes are disabled");
		if (isSet(EERoundMode))
			Logging::InfoWarningPrintf("GameDB: Skipping changing EE/FPU roundmode to %d [%s]", EERoundMode, RoundModeName(EERoundMode));
		if (isSet(EEDivRoundMode))
			Logging::InfoWarningPrintf("GameDB: Skipping changing EE/FPU roundmode to %d [%s]", EEDivRoundMode, RoundModeName(EEDivRoundMode));
		if (isSet(VU0RoundMode))
			Logging::InfoWarningPrintf("GameDB: Skipping changing VU0 roundmode to %d [%s]", VU0RoundMode, RoundModeName(VU0RoundMode));
		if (isSet(VU1RoundMode))
			Logging::InfoWarningPrintf("GameDB: Skipping changing VU1 roundmode to %d [%s]", VU1RoundMode, RoundModeName(VU1RoundMode));
		if (clampSet(EEClampMode))
			Logging::InfoWarningPrintf("GameDB: Skipping changing EE/FPU clamp mode [mode=%d]", EEClampMode);
		if (clampSet(VU0ClampMode))
			Logging::InfoWarningPrintf("GameDB: Skipping changing VU0 clamp mode [mode=%d]", VU0ClampMode);
		if (clampSet(VU1ClampMode))
			Logging::InfoWarningPrintf("GameDB: Skipping changing VU1 clamp mode [mode=%d]", VU1ClampMode);
		for (const auto& [id, value] : SpeedHacks)
			Logging::InfoWarningPrintf("GameDB: Skipping setting Speedhack '%s' to [mode=%d]", OlvixConfig::SpeedupName(id), value);
		for (const std::uint32_t id : GameFixes)
			Logging::InfoWarningPrintf("GameDB: Skipping Gamefix: %s", OlvixConfig::CompatFixName(id));
		return;
	}

	// Each unit has a control word of its own, so any of the four modes can be set without the
	// others. An unset mode keeps the rounding the configuration already has.
	if (isSet(EERoundMode))
	{
		Logging::InfoPrintf("GameDB: Changing EE/FPU roundmode to %d [%s]", EERoundMode, RoundModeName(EERoundMode));
		SetRounding(config.Cpu.FpuControlWord, EERoundMode);
	}
	// Division has a separate control word, so its rounding can differ from that of the other
	// EE/FPU operations.
	if (isSet(EEDivRoundMode))
	{
		Logging::InfoPrintf("GameDB: Changing EE/FPU divison roundmode to %d [%s]", EEDivRoundMode, RoundModeName(EEDivRoundMode));
		SetRounding(config.Cpu.FpuDivControlWord, EEDivRoundMode);
	}
	if (isSet(VU0RoundMode))
	{
		Logging::InfoPrintf("GameDB: Changing VU0 roundmode to %d [%s]", VU0RoundMode, RoundModeName(VU0RoundMode));
		SetRounding(config.Cpu.Vu0ControlWord, VU0RoundMode);
	}
	if (isSet(VU1RoundMode))
	{
		Logging::InfoPrintf("GameDB: Changing VU1 roundmode to %d [%s]", VU1RoundMode, RoundModeName(VU1RoundMode));
		SetRounding(config.Cpu.Vu1ControlWord, VU1RoundMode);
	}

	OlvixConfig::DynarecOptions& recompiler = config.Cpu.Recompiler;
	if (clampSet(EEClampMode))
	{
		Logging::InfoPrintf("GameDB: Changing EE/FPU clamp mode [mode=%d]", EEClampMode);
		// The levels build on each other: level 2 sets the first two switches and clears the
		// third, level 0 clears all three, and anything from 3 up sets all. Each switch is
		// assigned either way, so a lower level also undoes a higher one from the user's settings.
		recompiler.fpuOverflow = (EEClampMode >= 1);
		recompiler.fpuExtraOverflow = (EEClampMode >= 2);
		recompiler.fpuFullMode = (EEClampMode >= 3);
	}
	if (clampSet(VU0ClampMode))
	{
		Logging::InfoPrintf("GameDB: Changing VU0 clamp mode [mode=%d]", VU0ClampMode);
		// The same steps as for the EE, except that the third switch is sign overflow instead of
		// full mode. VU0 and VU1 have separate switches and may differ.
		recompiler.vu0Overflow = (VU0ClampMode >= 1);
		recompiler.vu0ExtraOverflow = (VU0ClampMode >= 2);
		recompiler.vu0SignOverflow = (VU0ClampMode >= 3);
	}
	if (clampSet(VU1ClampMode))
	{
		Logging::InfoPrintf("GameDB: Changing VU1 clamp mode [mode=%d]", VU1ClampMode);
		recompiler.vu1Overflow = (VU1ClampMode >= 1);
		recompiler.vu1ExtraOverflow = (VU1ClampMode >= 2);
		recompiler.vu1SignOverflow = (VU1ClampMode >= 3);
	}

	// Each id occurs at most once in a loaded record, so the order of the entries does not matter
	// here.
	for (const auto& [id, value] : SpeedHacks)
	{
		OlvixConfig::SetSpeedupValue(config.Speedhacks, id, value);
		Logging::InfoPrintf("GameDB: Setting Speedhack '%s' to [mode=%d]", OlvixConfig::SpeedupName(id), value);
	}

	// Has to equal this fix's id in OlvixConfig's numbering. If the fixes were renumbered, the
	// table would be requested for the wrong one.
	constexpr std::uint32_t kGoemonTlbFix = 1;
	for (const std::uint32_t id : GameFixes)
	{
		// Fixes are only ever switched on here, so those already enabled in the configuration
		// remain enabled.
		OlvixConfig::SetCompatFix(config.Gamefixes, id, true);
		Logging::InfoPrintf("GameDB: Enabled Gamefix: %s", OlvixConfig::CompatFixName(id));
		// The fix looks pages up through the virtual-to-physical table, which exists only for it.
		if (id == kGoemonTlbFix)
			reporter.RequireVirtToPhysMap();
	}
}

void GameDatabase::GameRecord::ApplyHardwareRendererFixes(OlvixConfig::GraphicsOptions& options, FixReporter& reporter) const
{
	const bool manual = options.UserHacks;
	if (manual)
		Logging::InfoWarningPrintf("GameDB: Manual GS hardware renderer fixes are enabled, not using automatic hardware renderer fixes from GameDB.");
	// The renderer comes from the global CurrentConfig and not from the options passed in. Under
	// the software renderer the fixes are still written, but the recommendations and the warning
	// about unapplied fixes are held back.
	const bool softwareRenderer = (CurrentConfig.GS.Renderer == GSRendererType::SW);

	std::string unapplied;
	for (const auto& [id, value] : GSHWFixes)
	{
		const char* name = GSHWFixName(id);
		if (manual && !GSHWFixAlwaysApplies(id))
		{
			// A fix whose effect is already there is passed over in silence, so the warning names
			// only real differences.
			if (!GraphicsOptionEquals(options, id, value))
			{
				Logging::InfoWarningPrintf("GameDB: Skipping GS Hardware Fix: %s to [mode=%d]", name, value);
				// The separator depends on whether the list is still empty, so lines are divided
				// by breaks without one at the start or end. Two skipped fixes give "
				// alignSprite = 1", a line break and "   mergeSprite = 1".
				fmt::format_to(std::back_inserter(unapplied), "{} {} = {}", unapplied.empty() ? "  " : "\n  ", name, value);
			}
			continue;
		}

		ApplyFix(options, id, value, softwareRenderer, reporter);
		Logging::InfoPrintf("GameDB: Enabled GS Hardware Fix: %s to [mode=%d]", name, value);
	}

	// Keeps the end of the skip range from lying before its start: start 3 with end 0 becomes 3 to
	// 3. This must wait until the loop is done, because either fix may come first or be missing,
	// and it also corrects values the user has set.
	if (options.UserHacks_SkipDraw_End < options.UserHacks_SkipDraw_Start)
		options.UserHacks_SkipDraw_End = options.UserHacks_SkipDraw_Start;

	if (!softwareRenderer && !unapplied.empty())
	{
		reporter.ShowNotice("HWFixesWarning",
			fmt::format("{} {}\n{}", kFixesWarningIcon,
				Translated("Manual GS hardware renderer fixes are enabled, automatic fixes were not applied:"), unapplied),
			kFixesWarningSeconds);
	}
	else
	{
		// Removes a warning left from an earlier call, for example after manual fixes were turned
		// off or the renderer was switched to software.
		reporter.HideNotice("HWFixesWarning");
	}
}
