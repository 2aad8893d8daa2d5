/*
 * Keeps the 1,024 bytes of console settings in one global array and moves them between disk,
 * callers and the drive's block transfer. Loading fills the array from its file or with defaults,
 * then fetches the mechanism version; saving compares with the file first. The block functions
 * find their area through the layout for the BIOS version and copy through the bounded read and
 * write. BiosInfo must therefore describe the loaded BIOS before files or blocks are used. Block
 * transfers also follow the mode, area, index and count in CdvdState.
 */
#include "core/CDVD/Nvram.h"

#include "core/CDVD/CdvdDrive.h"
#include "core/EE/BiosImage.h"
#include "core/Host.h"
#include "core/VMManager/VMManager.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"

#include <algorithm>
#include <cstring>

// All zero until CdvdReadNvramFile or CdvdBuildDefaultNvm fills it. Changes stay in memory until
// CdvdWriteNvramFile runs.
std::array<std::uint8_t, CdvdNvmSize> CdvdNvmImage = {};
std::uint32_t CdvdMechaVersion = CdvdDefaultMechaVersion;

namespace
{
	constexpr CdvdNvmLayout OLD_LAYOUT = {0x180, 0x198, 0x1A0, 0x1C0, 0x1C8, 0x200, 0x280, 0x300};
	// Filled by position, with area 2 before areas 0 and 1. Here the areas touch: 7 blocks of 16
	// bytes from 0x200 end at 0x270, and 4 more end at 0x2B0, so a larger block count would run
	// into the next area.
	constexpr CdvdNvmLayout NEW_LAYOUT = {0x180, 0x198, 0x1B0, 0x1E0, 0x1F0, 0x200, 0x270, 0x2B0};

	constexpr std::size_t REGION_PARAMS_SIZE = 12;
	// The 16 settings bytes straddle two blocks: the last byte of block 0 and the first 15 of
	// block 1.
	constexpr std::size_t OSD_OFFSET_IN_AREA1 = 15;
	constexpr std::size_t AREA1_SECOND_HALF = 0x10;
	// Where the default identifier A is followed by two more bytes.
	constexpr std::uint32_t IDENTIFIER_A_TAIL = 0x1E8;
	constexpr std::uint8_t IDENTIFIER_A_TAIL_BYTES[] = {0x00, 0x18};
	constexpr std::uint8_t DEFAULT_IDENTIFIER_A[] = {0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86};

	// Indexed by region. Each string has 7 characters of the 12-byte field; the other 5 bytes stay
	// zero.
	constexpr const char* REGION_PARAMS[] = {"JJjpnJJ", "AAengAU", "EEengEE", "EEengEO", "HHengJA", "ERengER", "CCschJC", "AAspaAM"};

	constexpr std::uint8_t AREA1_JAPAN[16] = {0x20, 0x20, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30};
	constexpr std::uint8_t AREA1_CHINA[16] = {0x30, 0x2B, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4B};
	constexpr std::uint8_t AREA1_OTHER[16] = {0x30, 0x21, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41};

	// Blocks of each configuration area.
	constexpr std::uint32_t AREA0_BLOCKS = 4;
	constexpr std::uint32_t AREA1_BLOCKS = 2;
	constexpr std::uint32_t AREA2_BLOCKS = 7;
	// Bit 7 of byte 2 of area 1 block 1: the BIOS should skip its logo.
	constexpr std::uint8_t FAST_BOOT_FLAG = 0x80;

	bool IsRegionParamsLayout(std::uint32_t v)
	{
		return v >= 0x200 && v <= 0x2FF && v != 0x20A;
	}

	// The companion file of the BIOS image. A path without an extension gets one appended: replacing
	// nothing would name the BIOS image itself.
	std::string CompanionPath(std::string_view extension)
	{
		if (Path::ExtensionOf(BiosInfo.Path).empty())
			return BiosInfo.Path + "." + std::string(extension);
		return Path::WithNewExtension(BiosInfo.Path, extension);
	}

	std::string FileName(const std::string& path)
	{
		return std::string(Path::FileNameOf(path));
	}

	bool AllZero(const std::uint8_t* p, std::size_t n)
	{
		return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
	}

	// Any area number other than 0 and 2 means area 1. CdvdReadConfigBlock tests for area 1 the
	// same way, so the two must change together.
	std::uint32_t AreaStart(const CdvdNvmLayout& layout, std::uint8_t area, std::uint32_t* blocks)
	{
		switch (area)
		{
			case 0:
				*blocks = AREA0_BLOCKS;
				return layout.ConfigArea0;
			case 2:
				*blocks = AREA2_BLOCKS;
				return layout.ConfigArea2;
			default:
				*blocks = AREA1_BLOCKS;
				return layout.ConfigArea1;
		}
	}
} // namespace

const CdvdNvmLayout& CdvdNvmLayoutFor(std::uint32_t biosVersion)
{
	// Version 0x145 still gets the old layout and 0x146 the new one. The reference is to a
	// constant and stays valid.
	return biosVersion < CdvdNvmLayoutChangeVersion ? OLD_LAYOUT : NEW_LAYOUT;
}

// Changes only the array in memory, replacing all of it. The file follows with the next
// CdvdWriteNvramFile.
void CdvdBuildDefaultNvm(std::uint32_t biosVersion, std::uint32_t region)
{
	const CdvdNvmLayout& layout = CdvdNvmLayoutFor(biosVersion);
	// A region outside the table, such as 8 or more, uses entry 1.
	const std::uint32_t index = region < std::size(REGION_PARAMS) ? region : 1;
	// Cleared first because a short file may already have overwritten the start of the array, and
	// because the copies below set only a few fields.
	CdvdNvmImage.fill(0);
	if (IsRegionParamsLayout(biosVersion))
	{
		std::memcpy(&CdvdNvmImage[layout.RegionParams], REGION_PARAMS[index], std::strlen(REGION_PARAMS[index]));
		// Versions with region parameters start at 0x200, above the layout change, so NEW_LAYOUT
		// is the layout already chosen here.
		std::memcpy(&CdvdNvmImage[NEW_LAYOUT.IdentifierA], DEFAULT_IDENTIFIER_A, sizeof(DEFAULT_IDENTIFIER_A));
		std::memcpy(&CdvdNvmImage[IDENTIFIER_A_TAIL], IDENTIFIER_A_TAIL_BYTES, sizeof(IDENTIFIER_A_TAIL_BYTES));
	}
	else
	{
		std::memcpy(&CdvdNvmImage[layout.IdentifierA], DEFAULT_IDENTIFIER_A, sizeof(DEFAULT_IDENTIFIER_A));
		// Only in the new layout do the two bytes directly follow the identifier: 0x1E0 + 8 is
		// 0x1E8. The old layout keeps the identifier at 0x1C0.
		if (biosVersion >= CdvdNvmLayoutChangeVersion)
			std::memcpy(&CdvdNvmImage[IDENTIFIER_A_TAIL], IDENTIFIER_A_TAIL_BYTES, sizeof(IDENTIFIER_A_TAIL_BYTES));
	}
	const std::uint8_t* area1 = index == 0 ? AREA1_JAPAN : index == 6 ? AREA1_CHINA : AREA1_OTHER;
	std::memcpy(&CdvdNvmImage[layout.ConfigArea1 + AREA1_SECOND_HALF], area1, 16);
}

void CdvdReadNvramFile()
{
	const std::uint32_t v = BiosInfo.Version;
	const CdvdNvmLayout& layout = CdvdNvmLayoutFor(v);
	const std::string nvm_path = CompanionPath("nvm");
	Error error;
	FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(nvm_path, "rb", &error);
	// A longer file is accepted and its first 1,024 bytes are used. A shorter one counts as a
	// failure, although part of it has reached the array by then.
	if (!fp || std::fread(CdvdNvmImage.data(), 1, CdvdNvmSize, fp.get()) != CdvdNvmSize)
	{
		const std::string reason = fp ? std::string("short file") : error.GetDescription();
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to open or read NVRAM at {}: {}",
			FileName(nvm_path), reason);
		CdvdBuildDefaultNvm(v, BiosInfo.Region);
	}
	else if (AllZero(&CdvdNvmImage[layout.ConfigArea1 + AREA1_SECOND_HALF], 16) ||
			 (IsRegionParamsLayout(v) && AllZero(&CdvdNvmImage[layout.RegionParams], REGION_PARAMS_SIZE)))
	{
		// A complete file with one of these fields blank is not patched: the defaults replace
		// every byte, including settings that were present.
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Language or Region Parameters missing, filling in defaults");
		CdvdBuildDefaultNvm(v, BiosInfo.Region);
	}
	fp.reset();

	const std::string mec_path = CompanionPath("mec");
	Error mec_error;
	FileSystem::OwnedStdioFile mec = FileSystem::OpenOwnedStdioFile(mec_path, "rb", &mec_error);
	std::uint8_t bytes[4];
	if (mec && std::fread(bytes, 1, sizeof(bytes), mec.get()) == sizeof(bytes))
	{
		// Little-endian, so the bytes 03 06 02 00 give 0x00020603.
		CdvdMechaVersion = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
	}
	else
	{
		const std::string reason = mec ? std::string("short file") : mec_error.GetDescription();
		// Closes a file that was too short before the same path is opened for writing below.
		mec.reset();
		CdvdMechaVersion = CdvdDefaultMechaVersion;
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to open or read MEC file at {}: {}, creating default.",
			FileName(mec_path), reason);
		const std::uint8_t out[4] = {static_cast<std::uint8_t>(CdvdMechaVersion), static_cast<std::uint8_t>(CdvdMechaVersion >> 8),
			static_cast<std::uint8_t>(CdvdMechaVersion >> 16), static_cast<std::uint8_t>(CdvdMechaVersion >> 24)};
		// Unlike the NVM defaults, the default version is written to disk at once. If that fails
		// the user is told, and the session continues with the default in memory.
		FileSystem::OwnedStdioFile w = FileSystem::OpenOwnedStdioFile(mec_path, "wb");
		if (!w || std::fwrite(out, 1, sizeof(out), w.get()) != sizeof(out) || std::fflush(w.get()) != 0)
			Host::ReportErrorAsync("Error", "Failed to write MEC file. Check your BIOS setup/permission settings.");
	}
	Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "Mechacon version: 0x{:08X}", CdvdMechaVersion);
}

void CdvdWriteNvramFile()
{
	const std::string path = CompanionPath("nvm");
	// Opens without truncating, so the stored bytes can be compared first. "w+b" is the fallback
	// that creates a missing file.
	FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(path, "r+b");
	if (!fp)
	{
		Error error;
		fp = FileSystem::OpenOwnedStdioFile(path, "w+b", &error);
		if (!fp)
		{
			Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to open NVRAM at {} for updating: {}",
				FileName(path), error.GetDescription());
			return;
		}
	}
	std::array<std::uint8_t, CdvdNvmSize> stored;
	// The comparison runs only after a full read, since the buffer is not initialised otherwise. A
	// new or short file falls through to the write.
	if (std::fread(stored.data(), 1, CdvdNvmSize, fp.get()) == CdvdNvmSize && stored == CdvdNvmImage)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "NVRAM has not changed, not writing to disk.");
		return;
	}
	// C requires a repositioning call between reading and writing on one stream, and the write
	// must start at byte 0 again. The flush brings out a write error while it can still be
	// reported.
	if (std::fseek(fp.get(), 0, SEEK_SET) != 0 || std::fwrite(CdvdNvmImage.data(), 1, CdvdNvmSize, fp.get()) != CdvdNvmSize ||
		std::fflush(fp.get()) != 0)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::Default, "Failed to save NVRAM to {}: {}", FileName(path),
			std::strerror(errno));
		return;
	}
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "NVRAM saved to {}.", FileName(path));
}

void CdvdCopyOsdSettings(std::span<std::uint8_t, CdvdOsdSettingsSize> out)
{
	const CdvdNvmLayout& layout = CdvdNvmLayoutFor(BiosInfo.Version);
	CdvdReadNvm(out.data(), static_cast<int>(layout.ConfigArea1 + OSD_OFFSET_IN_AREA1), CdvdOsdSettingsSize);
}

// A negative offset counts as 0. The range is summed in 64 bits so a huge count cannot wrap past
// the check. For offset 1020 and count 8, 4 bytes are copied and 4 are zeroed.
void CdvdReadNvm(std::uint8_t* destination, int offset, std::uint32_t count)
{
	const std::uint64_t start = static_cast<std::uint32_t>(std::max(offset, 0));
	if (start + count <= CdvdNvmSize)
	{
		std::memcpy(destination, &CdvdNvmImage[start], count);
		return;
	}
	Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange, "CDVD: Out of bounds NVRAM read: offset={}, bytes={}",
		offset, count);
	const std::uint32_t inside = start < CdvdNvmSize ? static_cast<std::uint32_t>(CdvdNvmSize - start) : 0;
	if (inside != 0)
		std::memcpy(destination, &CdvdNvmImage[start], inside);
	std::memset(destination + inside, 0, count - inside);
}

// Bounded like CdvdReadNvm, but the bytes that do not fit are dropped: offset 1020 with 8 bytes
// stores the first 4.
void CdvdWriteNvm(const std::uint8_t* source, int offset, std::uint32_t count)
{
	const std::uint64_t start = static_cast<std::uint32_t>(std::max(offset, 0));
	if (start + count <= CdvdNvmSize)
	{
		std::memcpy(&CdvdNvmImage[start], source, count);
		return;
	}
	Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange, "CDVD: Out of bounds NVRAM write: offset={}, bytes={}",
		offset, count);
	if (start < CdvdNvmSize)
		std::memcpy(&CdvdNvmImage[start], source, CdvdNvmSize - start);
}

// Returns the next block and advances the index kept in CdvdState. Outside read mode the caller
// gets a block starting with 0x80; past the announced count the buffer is left untouched. Both
// return 1.
int CdvdReadConfigBlock(std::span<std::uint8_t, CdvdConfigBlockSize> out)
{
	CdvdDriveState& s = CdvdState;
	if (s.ConfigMode != 0)
	{
		std::fill(out.begin(), out.end(), 0);
		out[0] = 0x80;
		return 1;
	}
	if (s.ConfigBlockIndex >= s.ConfigBlockCount)
		return 1;
	std::uint32_t blocks = 0;
	const std::uint32_t start = AreaStart(CdvdNvmLayoutFor(BiosInfo.Version), s.ConfigArea, &blocks);
	// The transfer may announce more blocks than the area has. Area 1 with a count of 3 gives two
	// stored blocks, then zeros with success; the index stays put, so further calls give zeros
	// too.
	if (s.ConfigBlockIndex >= blocks)
	{
		std::fill(out.begin(), out.end(), 0);
		return 0;
	}
	CdvdReadNvm(out.data(), static_cast<int>(start + CdvdConfigBlockSize * s.ConfigBlockIndex), CdvdConfigBlockSize);
	const bool area1 = s.ConfigArea != 0 && s.ConfigArea != 2;
	// The flag is set in the returned copy only, so a fast boot does not change the stored
	// settings.
	if (area1 && s.ConfigBlockIndex == 1 && (BiosInfo.SmallImage || VMManager::IsFastBootPending()))
		out[2] |= FAST_BOOT_FLAG;
	s.ConfigBlockIndex++;
	return 0;
}

int CdvdWriteConfigBlock(std::span<const std::uint8_t, CdvdConfigBlockSize> in)
{
	CdvdDriveState& s = CdvdState;
	if (s.ConfigMode != 1 || s.ConfigBlockIndex >= s.ConfigBlockCount)
		return 1;
	std::uint32_t blocks = 0;
	const std::uint32_t start = AreaStart(CdvdNvmLayoutFor(BiosInfo.Version), s.ConfigArea, &blocks);
	// Blocks beyond the area are accepted but discarded, which keeps them from overwriting the
	// bytes that follow it.
	if (s.ConfigBlockIndex >= blocks)
		return 0;
	CdvdWriteNvm(in.data(), static_cast<int>(start + CdvdConfigBlockSize * s.ConfigBlockIndex), CdvdConfigBlockSize);
	s.ConfigBlockIndex++;
	return 0;
}
