/*
 * Answers the disc-source calls from one global ScriptedDisc that the test edits directly. Reads
 * rebuild a raw sector from the stored user data and cut out the part the requested mode wants,
 * both for the immediate read and for the begin/finish pair. The pair shares a single pending
 * request, so each BeginRead replaces the one before it. Path opens, closes and immediate reads
 * are logged in the same state.
 */
#include "ScriptedCdvdSource.h"

#include "DiscImageBuilder.h"

#include <algorithm>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		ScriptedDisc s_disc;
		// The pending request lives outside s_disc, so ResetScriptedDisc does not clear it.
		std::uint32_t s_readSector = 0;
		int s_readMode = 0;

		// The sector's window in a mode, from its mode-2 form-1 raw form.
		std::int32_t Deliver(std::uint8_t* destination, std::uint32_t sector, int mode)
		{
			// Track 0 holds the sector count: with 300, sector 299 can be read and sector 300
			// returns -1.
			if (s_disc.failingSectors.count(sector) || sector >= s_disc.tracks[0].sector)
				return -1;
			std::vector<std::uint8_t> raw(2352, 0);
			// Builds the 12-byte sync pattern (00, ten FF, 00) and mode byte 2. User data starts
			// at 24, after the sync, header and subheader; the address, subheader and check bytes
			// stay zero.
			std::memset(raw.data() + 1, 0xFF, 10);
			raw[15] = 2;
			// A sector with no entry reads as zeros. Short data is padded with zeros and anything
			// past 2048 bytes is dropped.
			if (const auto it = s_disc.sectors.find(sector); it != s_disc.sectors.end())
				std::memcpy(raw.data() + 24, it->second.data(), std::min<std::size_t>(2048, it->second.size()));
			const CdvdSectorWindow window = CdvdWindowOfMode(mode);
			std::memcpy(destination, raw.data() + window.start, window.length);
			return 0;
		}

		void Close() { s_disc.closes++; }
		bool Open(std::string path, Error*)
		{
			s_disc.opened.push_back(std::move(path));
			return true;
		}
		bool Precache(ProgressCallback*, Error*) { return true; }
		// Only notes the request and succeeds even for a bad sector; the error appears in
		// FinishRead.
		std::int32_t BeginRead(std::uint32_t sector, int mode)
		{
			s_readSector = sector;
			s_readMode = mode;
			return 0;
		}
		std::int32_t FinishRead(std::uint8_t* destination) { return Deliver(destination, s_readSector, s_readMode); }
		std::int32_t ReadSubchannelQ(std::uint32_t, CdvdSubchannelQ*) { return -1; }
		std::int32_t GetTrackRange(CdvdTrackRange* out)
		{
			*out = s_disc.range;
			return 0;
		}
		std::int32_t GetTrackStart(std::uint8_t track, CdvdTrackStart* out)
		{
			const auto it = s_disc.tracks.find(track);
			if (it == s_disc.tracks.end())
				return -1;
			*out = it->second;
			return 0;
		}
		std::int32_t ReadToc(std::uint8_t*) { return -1; }
		std::int32_t GetMediaType() { return s_disc.mediaType; }
		std::int32_t GetTrayState() { return s_disc.trayState; }
		std::int32_t TrayNoEffect() { return 0; }
		void SetMediaChangeCallback(void (*callback)()) { s_disc.mediaChangeCallback = callback; }
		std::int32_t ReadSectorNow(std::uint8_t* destination, std::uint32_t sector, int mode)
		{
			// Logged before delivery, so failed reads are listed too.
			s_disc.syncReads.emplace_back(sector, mode);
			return Deliver(destination, sector, mode);
		}
		std::int32_t GetLayerInfo(std::int32_t* kind, std::uint32_t* start)
		{
			*kind = s_disc.layerKind;
			*start = s_disc.layer1Start;
			return s_disc.layerResult;
		}
	} // namespace

	void ScriptedDisc::LoadDisc(const DiscImage& disc)
	{
		sectors.clear();
		for (std::uint32_t lsn = 0; lsn < disc.SectorCount(); lsn++)
		{
			const auto data = disc.SectorData(lsn);
			// All-zero sectors are not stored, since Deliver returns zeros for a missing entry
			// anyway.
			if (std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; }))
				sectors[lsn] = std::vector<std::uint8_t>(data.begin(), data.end());
		}
		range = {1, 1};
		tracks = {{0, {disc.SectorCount(), 0}}, {1, {0, CDVD_TRACK_MODE1}}};
	}

	ScriptedDisc& ScriptedDiscState()
	{
		return s_disc;
	}

	// Also drops the logs and the registered media-change callback.
	void ResetScriptedDisc()
	{
		s_disc = ScriptedDisc();
	}

	// Filled by position; TrayNoEffect serves two neighbouring slots.
	const CdvdSourceOps ScriptedSource = {
		Close,
		Open,
		Precache,
		BeginRead,
		FinishRead,
		ReadSubchannelQ,
		GetTrackRange,
		GetTrackStart,
		ReadToc,
		GetMediaType,
		GetTrayState,
		TrayNoEffect,
		TrayNoEffect,
		SetMediaChangeCallback,
		ReadSectorNow,
		GetLayerInfo,
	};
} // namespace kvex::test
