#pragma once

#include "core/Config/OlvixConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// What is known about each game, by disc serial: names, region, compatibility, overrides of the
// processors' rounding and clamping, game fixes, speed hacks, GS hardware-renderer fixes,
// memory-card filters and patches. Read once from "GameIndex.yaml" in the resources folder on
// first use and never changed afterwards, so any thread may read it without a lock.
namespace GameDatabase
{
	// The GS hardware fixes; the names are the keys under "gsHWFixes".
	enum class GSHWFixId : std::uint32_t
	{
		AutoFlush,
		CPUFramebufferConversion,
		ReadTCOnClose,
		DisableDepthSupport,
		PreloadFrameData,
		DisablePartialInvalidation,
		TextureInsideRT,
		Limit24BitDepth,
		AlignSprite,
		MergeSprite,
		Mipmap,
		AccurateAlphaTest,
		ForceEvenSpritePosition,
		BilinearUpscale,
		NativePaletteDraw,
		EstimateTextureRegion,
		DrawBuffering,
		RewriteLargeSTCoords,
		TargetPageRearranging,
		PCRTCOffsets,
		PCRTCOverscan,
		TrilinearFiltering,
		SkipDrawStart,
		SkipDrawEnd,
		HalfPixelOffset,
		RoundSprite,
		NativeScaling,
		TexturePreloading,
		Deinterlace,
		CPUSpriteRenderBW,
		CPUSpriteRenderLevel,
		CPUCLUTRender,
		GPUTargetCLUT,
		GPUPaletteConversion,
		MinimumBlendingLevel,
		MaximumBlendingLevel,
		RecommendedBlendingLevel,
		RecommendedAccurateAlphaTest,
		RecommendedHWAA1,
		GetSkipCount,
		BeforeDraw,
		MoveHandler,
		Count
	};

	// "autoFlush" and so on; null past the last fix.
	const char* GSHWFixName(GSHWFixId id);
	// The fix of exactly that name (case matters).
	std::optional<GSHWFixId> GSHWFixFromName(std::string_view name);
	// Fixes applied even when the user has taken the hardware fixes into his own hands.
	bool GSHWFixAlwaysApplies(GSHWFixId id);

	// Indexed by round mode 0-3.
	extern const std::array<const char*, 4> RoundModeNames;
	// Indexed by blending level 0-5.
	extern const std::array<const char*, 6> BlendingLevelNames;

	// Round and clamp modes that the record leaves alone.
	constexpr std::uint8_t RoundModeNotSet = 4;
	constexpr std::int32_t ClampModeNotSet = -1;

	struct DynamicPatchEntry
	{
		std::uint32_t offset = 0;
		std::uint32_t value = 0;

		bool operator==(const DynamicPatchEntry&) const = default;
	};

	struct DynamicPatch
	{
		std::vector<DynamicPatchEntry> pattern;
		std::vector<DynamicPatchEntry> replacement;

		bool operator==(const DynamicPatch&) const = default;
	};

	// What applying a game's fixes reaches beyond the configuration: the notices shown over the
	// game, and a game fix that needs the EE's virtual-to-physical table. The caller passes the
	// core's reporter (CoreGameFixReporter); tests pass one that records.
	class FixReporter
	{
	public:
		virtual ~FixReporter() = default;
		// Shows text for the given seconds under key, in place of a notice with the same key.
		virtual void ShowNotice(std::string key, std::string text, float seconds) = 0;
		// Removes the notice under key; nothing happens when none is shown.
		virtual void HideNotice(std::string key) = 0;
		// A fix looks pages up through the virtual-to-physical table, which must exist from now on.
		virtual void RequireVirtToPhysMap() = 0;
	};

	struct GameRecord
	{
		std::string Name;
		std::string NameSort;
		std::string NameEN;
		std::string Region;
		std::int32_t Compat = 0;
		std::uint8_t EERoundMode = RoundModeNotSet;
		std::uint8_t EEDivRoundMode = RoundModeNotSet;
		std::uint8_t VU0RoundMode = RoundModeNotSet;
		std::uint8_t VU1RoundMode = RoundModeNotSet;
		// Clamping levels 0-3 (higher values clamp fully), or ClampModeNotSet.
		std::int32_t EEClampMode = ClampModeNotSet;
		std::int32_t VU0ClampMode = ClampModeNotSet;
		std::int32_t VU1ClampMode = ClampModeNotSet;
		// Game-fix ids (OlvixConfig::CompatFixName), each at most once, in file order.
		std::vector<std::uint32_t> GameFixes;
		// (speed-hack id, value) (OlvixConfig::SpeedupName), each id at most once.
		std::vector<std::pair<std::uint32_t, std::int32_t>> SpeedHacks;
		// In file order; an id may appear twice.
		std::vector<std::pair<GSHWFixId, std::int32_t>> GSHWFixes;
		std::vector<std::string> MemcardFilters;
		// Patch text by CRC of the game's executable; CRC 0 is the "default" entry.
		std::unordered_map<std::uint32_t, std::string> Patches;
		std::vector<DynamicPatch> DynaPatches;

		// The patch for the CRC, else the default patch; none for CRC 0 itself.
		std::optional<std::string_view> PatchForCrc(std::uint32_t crc) const;
		// The filters separated by "/".
		std::string JoinedMemcardFilters() const;

		// Writes the round and clamp modes, speed hacks and game fixes into the configuration,
		// or, when apply is off (the configuration's EnableGameFixes), only logs what it skips.
		void ApplyCoreOverrides(OlvixConfig& config, bool apply, FixReporter& reporter) const;
		// Writes the GS hardware fixes into the GS options and shows or removes the on-screen
		// warnings. With manual fixes on (UserHacks), only the fixes that always apply are
		// carried out; the others are listed in a warning when they would change something.
		void ApplyHardwareRendererFixes(OlvixConfig::GraphicsOptions& options, FixReporter& reporter) const;
	};

	using RecordMap = std::unordered_map<std::string, GameRecord>;

	// Loads the database unless that has happened before, successfully or not. One caller
	// loads; the others wait for it.
	void LoadOnce();
	// The record of the serial in any case, or null. Loads the database first.
	const GameRecord* LookupSerial(std::string_view serial);

	// Whether applying the fix with this value would leave the options as they are.
	bool GraphicsOptionEquals(const OlvixConfig::GraphicsOptions& options, GSHWFixId id, std::int32_t value);

	// The steps of a load, for LoadOnce and for tests. Each logs what LoadOnce logs; invalid
	// entries are logged and dropped one by one, and nothing in the text ends the process.
	//
	// The records of the YAML text, by lower-case serial; none when the text does not parse.
	// path names the file in the parse-failure message.
	RecordMap ReadDatabaseText(std::string_view text, std::string_view path);
	// The file's records, with the start and count lines around them; none when the file cannot
	// be read.
	RecordMap ReadDatabaseFile(const std::string& path);
} // namespace GameDatabase
