#pragma once

#include "core/CDVD/CdvdSource.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kvex::test
{
	class DiscImage;

	// A disc source whose answers a test sets: tracks with their starts and types, sectors of
	// user data (raw modes see them as mode-2 form-1 sectors), sectors that fail to read, tray,
	// media type and layer answers. For the cases an image cannot express: several tracks, audio
	// tracks, a sector that fails. Install it with CdvdSetSourceTableForTest.
	struct ScriptedDisc
	{
		CdvdTrackRange range{1, 1};
		// Track 0 is the end of the disc: its sector is the sector count.
		std::map<std::uint8_t, CdvdTrackStart> tracks{{0, {0, 0}}, {1, {0, CDVD_TRACK_MODE1}}};
		std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;
		std::set<std::uint32_t> failingSectors;
		std::int32_t trayState = 0;
		std::int32_t mediaType = CDVD_TYPE_PS2DVD;
		std::int32_t layerResult = 0;
		std::int32_t layerKind = 0;
		std::uint32_t layer1Start = 0;

		// What the source was asked.
		std::vector<std::string> opened;
		int closes = 0;
		std::vector<std::pair<std::uint32_t, int>> syncReads;
		void (*mediaChangeCallback)() = nullptr;

		// Takes every sector of a built disc and makes it one data track of its size.
		void LoadDisc(const DiscImage& disc);
		void SetSectorCount(std::uint32_t count) { tracks[0].sector = count; }
	};

	// The scripted source's state; Reset starts afresh.
	ScriptedDisc& ScriptedDiscState();
	void ResetScriptedDisc();
	extern const CdvdSourceOps ScriptedSource;
} // namespace kvex::test
