/*
 * Selects where disc sectors come from, an image, a physical drive or an empty drive, and forwards
 * requests through that source's function table. The usual order is to store a path, select a
 * source and open it, which also detects the disc type and can start a block dump. Sectors are
 * then read in one step or as a start and fetch pair, and successful reads are copied to an open
 * dump. The selection, the cached disc type and the last request are shared file-wide state. These
 * functions do not take the access lock themselves; that is left to their callers.
 */
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDrive.h"

#include "core/CDVD/IsoReader.h"
#include "core/CDVD/images/OutputIsoFile.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/OnScreenMessages.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

std::string CdvdBlockDumpFolder;

namespace
{
	// A disc with one track of more sectors than a CD holds is a DVD.
	constexpr std::uint32_t kMaxCdSectors = 452849;
	constexpr std::uint32_t kVolumeDescriptorSector = 16;
	// Sector 16 of a CD repeats these two bytes of its root directory's length; a DVD's differ.
	constexpr std::size_t kRootLengthLowAt = 166;
	constexpr std::size_t kRootLengthHighAt = 171;
	constexpr std::uint32_t kRawSectorBytes = 2352;
	// A raw sector of 2352 bytes plus 96 bytes of sub-channel.
	constexpr std::uint32_t kDumpRawBlockBytes = 2448;
	constexpr std::uint32_t kDumpUserBlockBytes = 2048;
	// A raw re-read for the dump: a raw sector with sub-channel, and some room.
	constexpr std::size_t kRawReadBufferBytes = 2456;
	constexpr const char* kRemovableDriveIcon = "\uF071";

	// Taken and released only through CdvdTryLockAccess and CdvdUnlockAccess.
	std::mutex s_accessLock;
	std::array<std::string, CdvdSourceTypeCount> s_paths;
	std::array<const CdvdSourceOps*, CdvdSourceTypeCount> s_tableOverrides = {};
	CdvdSourceType s_currentType = CdvdSourceType::NoDisc;
	const CdvdSourceOps* s_current = nullptr;
	// Any negative value means not detected yet.
	int s_discType = -1;
	// Size and sector of the last CdvdStartRead, kept because CdvdFetchSector is given only a
	// buffer and needs both for the dump.
	std::uint32_t s_lastReadSize = 0;
	std::uint32_t s_lastReadSector = 0;
	CdvdRemovableQuery s_removableQuery;

	// A table set for tests wins over the built-in one. Any type other than an image or a drive
	// gets the empty drive, so the result is never null.
	const CdvdSourceOps* TableFor(CdvdSourceType type)
	{
		const std::size_t index = static_cast<std::size_t>(type);
		if (s_tableOverrides[index])
			return s_tableOverrides[index];
		switch (type)
		{
			case CdvdSourceType::Iso:
				return &IsoSource;
			case CdvdSourceType::Disc:
				return &DriveSource;
			default:
				return &NoDiscSource;
		}
	}

	// The whole disk's "removable" flag in sysfs for the device the path lies on.
	std::optional<bool> SystemRemovable(std::string_view path)
	{
		// The result has three states: yes, no, or empty when the path, its device or the flag
		// cannot be read.
		struct stat st = {};
		if (::stat(std::string(path).c_str(), &st) != 0)
			return std::nullopt;
		std::error_code ec;
		// Resolving the link gives the device's real directory, where a partition lies inside its
		// disk, so the parent directory below is the disk itself. The error code turns a failure,
		// such as a file system without a block device, into an empty result instead of an
		// exception.
		std::filesystem::path device =
			std::filesystem::canonical(fmt::format("/sys/dev/block/{}:{}", major(st.st_dev), minor(st.st_dev)), ec);
		if (ec)
			return std::nullopt;
		// A partition's flag lives with its disk.
		if (std::filesystem::exists(device / "partition", ec))
			device = device.parent_path();
		std::ifstream in(device / "removable");
		char flag = 0;
		if (!(in >> flag))
			return std::nullopt;
		if (flag == '1')
			return true;
		if (flag == '0')
			return false;
		return std::nullopt;
	}

	// The drive forgets the disc type and runs its tray sequence.
	void OnMediaChange()
	{
		CdvdMediaChanged();
	}

	int DumpBlockSize(int discType)
	{
		switch (discType)
		{
			case CDVD_TYPE_DETCT_DVDS:
			case CDVD_TYPE_DETCT_DVDD:
			case CDVD_TYPE_PS2DVD:
			case CDVD_TYPE_DVDV:
				return kDumpUserBlockBytes;
			default:
				return kDumpRawBlockBytes;
		}
	}

	std::uint32_t DiscSectorCount()
	{
		CdvdTrackStart end;
		// Track 0 stands for the end of the disc, so its start sector is the number of sectors.
		s_current->GetTrackStart(0, &end);
		return end.sector;
	}

	// Starts a new dump named after the disc's file and the local time. If the file cannot be
	// created no header is written, and the read functions skip dumping as long as the output is
	// not open.
	void StartBlockDump(int discType)
	{
		std::string title(Path::FileTitleOf(s_paths[static_cast<std::size_t>(s_currentType)]));
		if (title.empty())
			title = "Untitled";
		// The fallback is stored in the global, so later dumps go to the same folder.
		if (CdvdBlockDumpFolder.empty())
			CdvdBlockDumpFolder = FileSystem::CurrentDirectory();

		const std::time_t now = std::time(nullptr);
		std::tm local = {};
		localtime_r(&now, &local);
		// tm_year counts from 1900 and tm_mon from zero, hence the two additions.
		std::string name = CdvdBlockDumpFolder + "/" + title +
						   fmt::format(" ({:04d}-{:02d}-{:02d} {:02d}-{:02d}-{:02d})", local.tm_year + 1900, local.tm_mon + 1,
							   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
						   ".dump";

		const std::uint32_t sectors = DiscSectorCount();
		// Has to come before Create, which is handed the name by move.
		Host::QueueKeyedOSDMessage("BlockDumpCreate",
			fmt::format(fmt::runtime(Host::TranslatedView("CDVD", "Saving CDVD block dump to '{}'.")), name), 5.0f);

		OutputIsoFile& dump = CdvdBlockDumpOutput();
		if (dump.Create(std::move(name), 2))
			dump.WriteHeader(0, static_cast<std::uint32_t>(DumpBlockSize(discType)), sectors);
	}

	// Reads the sector raw for a dump of raw sectors; false when the re-read failed.
	bool ReadRawForDump(std::uint32_t sector, std::array<std::uint8_t, kRawReadBufferBytes>& raw)
	{
		// Bytes the source does not deliver, such as a missing sub-channel, reach the dump as
		// zeros.
		raw.fill(0);
		return s_current->ReadSectorNow(raw.data(), sector, CDVD_MODE_2352) == 0;
	}

	// Judges a disc with data tracks by its files. SYSTEM.CNF decides whenever it can be read,
	// even if that makes the disc illegal; the other file names are tried only without it. The
	// medium kind, CD or DVD, matters only when BOOT2 is found.
	int DetectFileSystemType(int mediumKind, int audioTracks)
	{
		ISOReader iso;
		if (!iso.Open(nullptr))
			return audioTracks > 0 ? CDVD_TYPE_CDDA : CDVD_TYPE_ILLEGAL;

		int type;
		std::vector<std::uint8_t> config;
		if (iso.ReadWholeFile("SYSTEM.CNF", config, nullptr))
		{
			// Plain byte searches over the whole file.
			const std::string_view text(reinterpret_cast<const char*>(config.data()), config.size());
			// BOOT2 has to be tested first, because a search for BOOT would match it too.
			if (config.size() >= 5 && text.find("BOOT2") != std::string_view::npos)
				type = mediumKind;
			else if (config.size() >= 4 && text.find("BOOT") != std::string_view::npos)
				type = CDVD_TYPE_PSCD;
			else
				type = CDVD_TYPE_ILLEGAL;
		}
		else if (iso.FileExists("P2L_0100.02", nullptr))
			type = CDVD_TYPE_PS2DVD;
		else if (iso.FileExists("PSX.EXE", nullptr))
			type = CDVD_TYPE_PSCD;
		else if (iso.FileExists("VIDEO_TS/VIDEO_TS.IFO", nullptr))
			type = CDVD_TYPE_DVDV;
		else
			type = audioTracks > 0 ? CDVD_TYPE_CDDA : CDVD_TYPE_ILLEGAL;

		// With audio tracks present, the two game CD types change to their mixed variants, and
		// every other result becomes an audio disc.
		if (audioTracks > 0)
		{
			if (type == CDVD_TYPE_PSCD)
				type = CDVD_TYPE_PSCDDA;
			else if (type == CDVD_TYPE_PS2CD)
				type = CDVD_TYPE_PS2CDDA;
			else
				type = CDVD_TYPE_CDDA;
		}
		return type;
	}

	// Works in two stages: first CD or DVD from the layout, then the exact type from tracks and
	// files. A return of -1 means that the deciding sector could not be read.
	int DetectDiscType()
	{
		const CdvdSourceOps& source = *s_current;
		if (source.GetTrayState() == 1 || source.GetMediaType() == 0)
			return CDVD_TYPE_NODISC;

		CdvdTrackRange range;
		source.GetTrackRange(&range);

		bool dvd = false;
		// Only a disc with a single track can be a DVD here; several tracks mean a CD.
		if (range.first == range.last)
		{
			CdvdTrackStart end;
			source.GetTrackStart(0, &end);
			if (end.sector > kMaxCdSectors)
			{
				dvd = true;
			}
			else
			{
				std::uint8_t sector[2048];
				// An unreadable disc is detected again next time.
				if (CdvdReadSectorSync(sector, kVolumeDescriptorSector, CDVD_MODE_2048) != 0)
					return -1;
				// Both values are put together low byte first from their own offsets. Bytes 00 08
				// at both places give 0x0800 twice, so the disc counts as a CD; any difference
				// makes it a DVD.
				const std::uint16_t low = static_cast<std::uint16_t>(sector[kRootLengthLowAt] | (sector[kRootLengthLowAt + 1] << 8));
				const std::uint16_t high =
					static_cast<std::uint16_t>(sector[kRootLengthHighAt] | (sector[kRootLengthHighAt + 1] << 8));
				dvd = low != high;
			}
		}

		int result;
		int mediumKind;
		if (!dvd)
		{
			Logging::InfoPrintf(" * CDVD Disk Open: CD, %d tracks (%d to %d):", range.last - range.first + 1, range.first,
				range.last);
			result = CDVD_TYPE_DETCT_CD;
			mediumKind = CDVD_TYPE_PS2CD;
		}
		else
		{
			std::int32_t kind = 0;
			std::uint32_t start = 0;
			// A failed query is treated like a single layer.
			if (source.GetLayerInfo(&kind, &start) != 0 || kind <= 0)
			{
				Logging::InfoPrintf(" * CDVD Disk Open: DVD, Single layer or unknown:");
				result = CDVD_TYPE_DETCT_DVDS;
			}
			else
			{
				Logging::InfoPrintf(" * CDVD Disk Open: DVD, Double layer:");
				result = CDVD_TYPE_DETCT_DVDD;
			}
			mediumKind = CDVD_TYPE_PS2DVD;
		}

		// Without tracks to look at, only the kind of medium is known.
		if (range.first > range.last)
			return result;

		int audioTracks = 0;
		int dataTracks = 0;
		for (int track = range.first; track <= range.last; track++)
		{
			CdvdTrackStart start;
			CdvdTrackStart next;
			source.GetTrackStart(static_cast<std::uint8_t>(track), &start);
			// A track ends where the next one starts, and the last one ends at track 0, the end of
			// the disc. With tracks at 0 and 1000 and the end at 5000, the sizes are 1000 and
			// 4000.
			source.GetTrackStart(track == range.last ? 0 : static_cast<std::uint8_t>(track + 1), &next);
			const int sectors = static_cast<int>(next.sector - start.sector);
			if (start.type == CDVD_TRACK_AUDIO)
			{
				audioTracks++;
				Logging::InfoPrintf(" * * Track %d: Audio (%d sectors)", track, sectors);
			}
			else
			{
				dataTracks++;
				Logging::InfoPrintf(" * * Track %d: Data (Mode %d) (%d sectors)", track,
					start.type == CDVD_TRACK_MODE1 ? 1 : 2, sectors);
			}
		}

		if (dataTracks == 0)
			return audioTracks > 0 ? CDVD_TYPE_CDDA : result;
		return DetectFileSystemType(mediumKind, audioTracks);
	}

	// The no-disc source: an empty drive.
	void NoDiscClose() {}
	// Opening succeeds although there is no disc; only reads and queries fail, so an empty drive
	// is a usable selection.
	bool NoDiscOpen(std::string, Error*) { return true; }
	bool NoDiscPrecache(ProgressCallback*, Error*) { return true; }
	std::int32_t NoDiscBeginRead(std::uint32_t, int) { return -1; }
	std::int32_t NoDiscFinishRead(std::uint8_t*) { return -1; }
	std::int32_t NoDiscReadSubchannelQ(std::uint32_t, CdvdSubchannelQ*) { return -1; }
	std::int32_t NoDiscGetTrackRange(CdvdTrackRange*) { return -1; }
	std::int32_t NoDiscGetTrackStart(std::uint8_t, CdvdTrackStart*) { return -1; }
	std::int32_t NoDiscReadToc(std::uint8_t*) { return -1; }
	// Serves several table entries. As the media type, zero makes DetectDiscType report that there
	// is no disc.
	std::int32_t NoDiscZero() { return 0; }
	void NoDiscSetMediaChangeCallback(void (*)()) {}
	std::int32_t NoDiscReadSectorNow(std::uint8_t*, std::uint32_t, int) { return -1; }
	std::int32_t NoDiscGetLayerInfo(std::int32_t*, std::uint32_t*) { return -1; }
} // namespace

// The entries are matched by position, so their order has to follow the members of CdvdSourceOps.
const CdvdSourceOps NoDiscSource = {
	NoDiscClose,
	NoDiscOpen,
	NoDiscPrecache,
	NoDiscBeginRead,
	NoDiscFinishRead,
	NoDiscReadSubchannelQ,
	NoDiscGetTrackRange,
	NoDiscGetTrackStart,
	NoDiscReadToc,
	NoDiscZero,
	NoDiscZero,
	NoDiscZero,
	NoDiscZero,
	NoDiscSetMediaChangeCallback,
	NoDiscReadSectorNow,
	NoDiscGetLayerInfo,
};

OutputIsoFile& CdvdBlockDumpOutput()
{
	// Created on first use and shared by all callers, so there is at most one block dump at a
	// time.
	static OutputIsoFile output;
	return output;
}

// Does not wait: if the lock is held, it stores a message and returns false. The mutex is not
// recursive, so a thread already holding it must not call this again, and the same thread has to
// release it.
bool CdvdTryLockAccess(Error* error)
{
	if (s_accessLock.try_lock())
		return true;
	Error::StoreText(error, Host::TranslatedView("CDVD", "The CDVD system is currently in use."));
	return false;
}

void CdvdUnlockAccess()
{
	s_accessLock.unlock();
}

// Only records the path; a source that is already open is not affected until the next
// CdvdOpenCurrentSource. A removable drive causes a warning, not a refusal.
void CdvdSetSourcePath(CdvdSourceType type, std::string path)
{
	if (Path::IsRootedPath(path))
	{
		const std::optional<bool> removable = s_removableQuery ? s_removableQuery(path) : SystemRemovable(path);
		// An unknown answer counts as not removable, so a failed lookup shows no warning.
		if (removable.value_or(false))
		{
			Host::QueueIconOSDMessage("RemovableDriveWarning", kRemovableDriveIcon,
				Host::TranslatedView("CDVD",
					"Game disc location is on a removable drive, performance issues such as jittering and freezing may occur."),
				10.0f);
		}
	}
	s_paths[static_cast<std::size_t>(type)] = std::move(path);
}

// The reference points into the stored array, so later changes to that path show through it.
const std::string& CdvdSourcePathFor(CdvdSourceType type)
{
	return s_paths[static_cast<std::size_t>(type)];
}

void CdvdClearSourcePaths()
{
	for (std::string& path : s_paths)
		path.clear();
}

CdvdSourceType CdvdCurrentSourceType()
{
	return s_currentType;
}

const CdvdSourceOps* CdvdCurrentSource()
{
	return s_current;
}

// Closes the previous source with its dump and forgets its disc type, so that the type is not
// applied to the new source. The new source is selected but not opened.
const CdvdSourceOps* CdvdSelectSource(CdvdSourceType type)
{
	if (s_current)
	{
		CdvdBlockDumpOutput().Close();
		s_current->Close();
		CdvdForgetDiscType();
	}
	s_currentType = type;
	s_current = TableFor(type);
	return s_current;
}

// The source stays selected after closing, so CdvdOpenCurrentSource can open it again.
void CdvdCloseSource()
{
	CdvdBlockDumpOutput().Close();
	if (s_current)
		s_current->Close();
	CdvdForgetDiscType();
}

bool CdvdOpenCurrentSource(Error* error)
{
	if (!s_current)
	{
		Error::StoreText(error, "No disc source is selected.");
		return false;
	}
	// Set before Open so that the source already knows whom to tell when the medium changes.
	s_current->SetMediaChangeCallback(OnMediaChange);
	if (!s_current->Open(s_paths[static_cast<std::size_t>(s_currentType)], error))
		return false;

	// Detecting right after opening fills the cache and provides the type that decides the dump's
	// block size.
	const int type = CdvdDetectDiscType();
	if (type == CDVD_TYPE_NODISC || !CurrentConfig.CdvdDumpBlocks)
	{
		// Closes a dump left from an earlier disc, so that sectors of this one are not added to
		// it.
		CdvdBlockDumpOutput().Close();
		return true;
	}
	StartBlockDump(type);
	return true;
}

// A source has to be selected before this is called, while progress may be null.
bool CdvdPrecacheSource(ProgressCallback* progress, Error* error)
{
	if (progress)
		progress->SetStatus(std::string(Host::TranslatedView("CDVD", "Precaching CDVD")).c_str());
	return s_current->Precache(progress, error);
}

int CdvdDetectDiscType()
{
	// Zero and above are kept until CdvdForgetDiscType. A stored -1 does not pass this test, so an
	// unreadable disc is examined again on the next call.
	if (s_discType >= 0)
		return s_discType;
	if (!s_current)
		return CDVD_TYPE_NODISC;
	s_discType = DetectDiscType();
	return s_discType;
}

void CdvdForgetDiscType()
{
	s_discType = -1;
}

std::int32_t CdvdReadSectorSync(std::uint8_t* buffer, std::uint32_t sector, int mode)
{
	// Nothing selected yet (a state loaded before any boot names a disc path): nothing to read.
	if (!s_current)
		return -1;
	// The caller's buffer is complete after this line. What follows only feeds the dump, so a
	// failure there does not turn the read into an error.
	const std::int32_t result = s_current->ReadSectorNow(buffer, sector, mode);
	if (result != 0)
		return result;

	OutputIsoFile& dump = CdvdBlockDumpOutput();
	if (dump.IsOpen())
	{
		// A raw dump needs the whole sector, but a 2048-byte request delivered only its user data,
		// so the sector is read a second time in raw mode. If that fails, the sector is left out
		// of the dump and the read still succeeds.
		if (mode != CDVD_MODE_2352 && dump.BlockSize() == kDumpRawBlockBytes)
		{
			std::array<std::uint8_t, kRawReadBufferBytes> raw;
			if (!ReadRawForDump(sector, raw))
				return 0;
			dump.WriteSector(raw, sector);
		}
		else
		{
			// What the mode delivered; a raw record's sub-channel stays zero.
			dump.WriteSector(std::span<const std::uint8_t>(buffer, CdvdWindowOfMode(mode).length), sector);
		}
	}
	return 0;
}

// First half of a two-step read; CdvdFetchSector collects the data. A second start before the
// fetch replaces the remembered sector and size, and the dump would then file the data under the
// newer sector.
std::int32_t CdvdStartRead(std::uint32_t sector, int mode)
{
	// A save state can ask for a read before any source was selected.
	if (!s_current)
		return -1;
	// The range test relies on the mode constants being ordered from 2352 to 2048. A mode outside
	// it leaves the previous size in place.
	if (mode >= CDVD_MODE_2352 && mode <= CDVD_MODE_2048)
		s_lastReadSize = CdvdWindowOfMode(mode).length;
	s_lastReadSector = sector;
	return s_current->BeginRead(sector, mode);
}

std::int32_t CdvdFetchSector(std::uint8_t* buffer)
{
	if (!s_current)
		return -1;
	const std::int32_t result = s_current->FinishRead(buffer);
	if (result != 0)
		return result;

	OutputIsoFile& dump = CdvdBlockDumpOutput();
	// Sectors past the end of the disc are not dumped: on a disc of 1000 sectors, 999 is the last
	// one written.
	if (dump.IsOpen() && s_lastReadSector < DiscSectorCount())
	{
		// Same second raw read as in CdvdReadSectorSync, but judged by the remembered size, since
		// the mode is not known here.
		if (dump.BlockSize() == kDumpRawBlockBytes && s_lastReadSize != kRawSectorBytes)
		{
			std::array<std::uint8_t, kRawReadBufferBytes> raw;
			if (!ReadRawForDump(s_lastReadSector, raw))
				return 0;
			dump.WriteSector(raw, s_lastReadSector);
		}
		else
		{
			dump.WriteSector(std::span<const std::uint8_t>(buffer, s_lastReadSize), s_lastReadSector);
		}
	}
	return 0;
}

void CdvdSetRemovableQueryForTest(CdvdRemovableQuery query)
{
	s_removableQuery = std::move(query);
}

void CdvdSetSourceTableForTest(CdvdSourceType type, const CdvdSourceOps* table)
{
	s_tableOverrides[static_cast<std::size_t>(type)] = table;
	// If that type is selected now, the new table takes effect at once, without closing the old
	// one or opening the new one. A null table brings back the built-in source.
	if (s_currentType == type && s_current)
		s_current = TableFor(type);
}
