#include "core/EE/BiosImage.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "core/CDVD/Nvram.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

BiosInformation BiosInfo;

namespace
{
	// One ROM directory record: name (10 bytes, NUL-padded), extended-information size (u16),
	// file size (u32), little-endian.
	constexpr std::size_t kRomDirRecordSize = 16;
	constexpr std::size_t kRomDirNameSize = 10;
	constexpr std::size_t kRomDirFileSizeOffset = 12;
	// How far the search for the "RESET" record goes before it starts the walk where it is.
	constexpr std::uint32_t kRomDirScanLimit = 524288;
	// Files in the ROM are aligned to 16 bytes.
	constexpr std::uint64_t kRomFileAlignment = 16;

	// ROMVER: major digits, minor digits, zone letter, kind letter, year, month, day.
	constexpr std::size_t kVersionRecordSize = 14;
	constexpr std::size_t kExtInfoOffset = 16;
	constexpr std::size_t kExtInfoSize = 15;

	// Only a regular file is read as a BIOS: opening a FIFO (or reading a device) named like one
	// would block its caller for ever. The path is looked at first, so a FIFO is never opened (an
	// open, even one that does not wait, lets a writer waiting at its other end through and loses
	// what it writes); the open does not wait and is looked at again, for a file swapped between.
	FileSystem::OwnedStdioFile OpenRegularFile(std::string_view path)
	{
		struct stat named;
		if (stat(FileSystem::PlatformPath(path).c_str(), &named) != 0 || !S_ISREG(named.st_mode))
			return {};
		const int fd = FileSystem::OpenDescriptor(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
		if (fd < 0)
			return {};
		struct stat st;
		if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
		{
			close(fd);
			return {};
		}
		FileSystem::OwnedStdioFile file(fdopen(fd, "rb"));
		if (!file)
			close(fd);
		return file;
	}

	struct RomDirRecord
	{
		char Name[kRomDirNameSize];
		std::uint32_t FileSize;

		bool NameIs(const char* name) const
		{
			// The name and its NUL, so "RESETX" is not "RESET".
			return std::memcmp(Name, name, std::strlen(name) + 1) == 0;
		}
		bool NameTerminated() const { return std::memchr(Name, 0, kRomDirNameSize) != nullptr; }
	};

	bool ReadRecord(std::FILE* fp, RomDirRecord& record)
	{
		std::uint8_t raw[kRomDirRecordSize];
		if (std::fread(raw, sizeof(raw), 1, fp) != 1)
			return false;
		std::memcpy(record.Name, raw, kRomDirNameSize);
		record.FileSize = static_cast<std::uint32_t>(raw[kRomDirFileSizeOffset]) |
						  (static_cast<std::uint32_t>(raw[kRomDirFileSizeOffset + 1]) << 8) |
						  (static_cast<std::uint32_t>(raw[kRomDirFileSizeOffset + 2]) << 16) |
						  (static_cast<std::uint32_t>(raw[kRomDirFileSizeOffset + 3]) << 24);
		return true;
	}

	// Reads count bytes at offset and returns to the directory position; false for anything
	// that would reach past the end of the file.
	bool ReadFileBytesAt(std::FILE* fp, std::int64_t fileSize, std::uint64_t offset, void* dest, std::size_t count)
	{
		if (offset > static_cast<std::uint64_t>(fileSize) || count > static_cast<std::uint64_t>(fileSize) - offset)
			return false;
		const std::int64_t directoryPosition = FileSystem::TellLarge(fp);
		if (directoryPosition < 0 || FileSystem::SeekLarge(fp, static_cast<std::int64_t>(offset), SEEK_SET) != 0)
			return false;
		const bool read = std::fread(dest, count, 1, fp) == 1;
		return FileSystem::SeekLarge(fp, directoryPosition, SEEK_SET) == 0 && read;
	}

	struct ZoneInfo
	{
		char Letter;
		const char* Text;
		std::uint32_t Region;
	};

	constexpr ZoneInfo kZones[] = {
		{'A', "USA", 1},
		{'C', "China", 6},
		{'E', "Europe", 2},
		{'H', "Asia", 4},
		{'J', "Japan", 0},
		{'P', "Free", 10},
		{'T', "T10K", 8},
		{'X', "Test", 9},
	};

	void DescribeZone(char letter, char kind, std::string& zone, std::uint32_t& region)
	{
		for (const ZoneInfo& info : kZones)
		{
			if (info.Letter == letter)
			{
				// The T zone holds two kinds of development unit.
				zone = (letter == 'T' && kind == 'Z') ? "COH-H" : info.Text;
				region = info.Region;
				return;
			}
		}
		zone = (letter != 0) ? std::string(1, letter) : std::string();
		region = 0;
	}

	const char* KindText(char kind)
	{
		switch (kind)
		{
			case 'C':
				return "Console";
			case 'D':
				return "Devel";
			default:
				return "";
		}
	}

	// The digits are read as C reads integer literals: "01" is octal, and "08" stops at the 8
	// and reads 0. The NVM layout choice depends on this number, so it stays that way.
	std::uint32_t ParseVersionDigits(const char* digits)
	{
		return static_cast<std::uint32_t>(std::strtol(digits, nullptr, 0));
	}

	std::uint32_t ChecksumOf(std::span<const std::uint8_t> rom)
	{
		std::uint32_t checksum = 0;
		for (std::size_t i = 0; i + 4 <= rom.size(); i += 4)
		{
			checksum ^= static_cast<std::uint32_t>(rom[i]) | (static_cast<std::uint32_t>(rom[i + 1]) << 8) |
						(static_cast<std::uint32_t>(rom[i + 2]) << 16) | (static_cast<std::uint32_t>(rom[i + 3]) << 24);
		}
		return checksum;
	}

	// Reads the first min(file size, limit) bytes of a file into dest; false when the file
	// cannot be opened or read.
	bool ReadFilePrefix(const std::string& path, std::uint8_t* dest, std::size_t limit)
	{
		FileSystem::OwnedStdioFile fp = FileSystem::OpenOwnedStdioFile(path, "rb");
		if (!fp)
			return false;
		const std::int64_t size = FileSystem::StreamLength(fp.get());
		if (size < 0)
			return false;
		const std::size_t count = std::min(static_cast<std::size_t>(size), limit);
		return count == 0 || std::fread(dest, count, 1, fp.get()) == 1;
	}

	// The image path with its extension replaced; a path without one gets the extension added.
	std::string CompanionByExtension(const std::string& path, std::string_view name)
	{
		if (Path::ExtensionOf(path).empty())
			return path + "." + std::string(name);
		return Path::WithNewExtension(path, name);
	}
} // namespace

bool ParseBiosRomDir(std::FILE* fp, std::uint32_t& version, std::string& description, std::uint32_t& region,
	std::string& zone, std::string& extraInfo)
{
	version = 0;
	region = 0;
	description.clear();
	zone.clear();
	extraInfo.clear();

	const std::int64_t fileSize = FileSystem::StreamLength(fp);
	if (fileSize < 0 || FileSystem::SeekLarge(fp, 0, SEEK_SET) != 0)
		return false;

	RomDirRecord record = {};
	bool foundReset = false;
	for (std::uint32_t i = 0; i < kRomDirScanLimit && !foundReset; i++)
	{
		if (!ReadRecord(fp, record))
			return false;
		foundReset = record.NameIs("RESET");
	}
	if (!foundReset && record.Name[0] == 0)
		return false;

	// The "RESET" record's file starts the image, and every file follows the one before it.
	std::uint64_t dataOffset = 0;
	std::uint32_t lastFileSize = record.FileSize;
	char versionRecord[kVersionRecordSize];
	bool haveVersion = false;
	std::string extra;
	while (record.NameTerminated())
	{
		if (record.NameIs("EXTINFO"))
		{
			char info[kExtInfoSize];
			if (!ReadFileBytesAt(fp, fileSize, dataOffset + kExtInfoOffset, info, sizeof(info)))
				break;
			extra.assign(info, strnlen(info, sizeof(info)));
		}
		else if (record.NameIs("ROMVER"))
		{
			if (!ReadFileBytesAt(fp, fileSize, dataOffset, versionRecord, sizeof(versionRecord)))
				break;
			haveVersion = true;
		}

		// 64 bits: the sizes come from the file, and 32-bit sums wrap.
		dataOffset += (static_cast<std::uint64_t>(record.FileSize) + kRomFileAlignment - 1) & ~(kRomFileAlignment - 1);
		if (!ReadRecord(fp, record))
			break;
		lastFileSize = record.FileSize;
		if (record.Name[0] == 0)
			break;
	}

	if (!haveVersion)
		return false;

	const char zoneLetter = versionRecord[4];
	const char kind = versionRecord[5];
	DescribeZone(zoneLetter, kind, zone, region);

	const char major[3] = {versionRecord[0], versionRecord[1], 0};
	const char minor[3] = {versionRecord[2], versionRecord[3], 0};
	description = TextUtil::FormatPrintf("%-7s v%s.%s(%c%c/%c%c/%c%c%c%c)  %s %s", zone.c_str(), major, minor,
		versionRecord[12], versionRecord[13], versionRecord[10], versionRecord[11], versionRecord[6], versionRecord[7],
		versionRecord[8], versionRecord[9], KindText(kind), extra.c_str());
	version = (ParseVersionDigits(major) << 8) | ParseVersionDigits(minor);
	extraInfo = std::move(extra);

	Logging::InfoPrintf("BIOS Found: %s", description.c_str());

	// What the directory says the image should hold. It comes from the file, so it may be 0 or
	// below: no percentage then.
	const std::int64_t expectedSize = static_cast<std::int64_t>(dataOffset) +
									  static_cast<std::int64_t>(lastFileSize % kRomFileAlignment) -
									  static_cast<std::int64_t>(kRomFileAlignment);
	if (expectedSize > 0 && fileSize < expectedSize)
		description += TextUtil::FormatPrintf(" %d%%", static_cast<int>((fileSize * 100) / expectedSize));
	return true;
}

bool ProbeBiosFile(std::string_view path, std::uint32_t& version, std::string& description, std::uint32_t& region,
	std::string& zone)
{
	FileSystem::OwnedStdioFile fp = OpenRegularFile(path);
	if (!fp)
		return false;
	std::string extraInfo;
	return ParseBiosRomDir(fp.get(), version, description, region, zone, extraInfo);
}

std::string FindBiosImage()
{
	Logging::InfoPrintf("Searching for a BIOS image in '%s'...", DataFolders::Bios.c_str());

	std::vector<FoundFileInfo> files;
	if (!FileSystem::FindMatchingFiles(DataFolders::Bios, "*", FileSystem::FindFiles, &files))
		return {};

	for (const FoundFileInfo& file : files)
	{
		if (file.Size < BiosSearchMinSize || file.Size > BiosSearchMaxSize)
			continue;

		std::uint32_t version;
		std::uint32_t region;
		std::string description;
		std::string zone;
		if (ProbeBiosFile(file.FileName, version, description, region, zone))
		{
			Logging::InfoPrintf("Using BIOS '%s' (%s %s)", file.FileName.c_str(), description.c_str(), zone.c_str());
			return file.FileName;
		}
	}

	Logging::InfoErrorPrintf("Unable to auto locate a BIOS image");
	return {};
}

bool LoadBiosImage()
{
	std::string path = CurrentConfig.BiosFilePath();
	if (path.empty() || !FileSystem::IsFile(path))
	{
		if (!CurrentConfig.BiosFilename.empty())
		{
			Logging::InfoWarningPrintf("Configured BIOS '%s' does not exist, trying to find an alternative.",
				CurrentConfig.BiosFilename.c_str());
		}
		path = FindBiosImage();
		if (path.empty())
			return false;
	}

	FileSystem::OwnedStdioFile fp = OpenRegularFile(path);
	if (!fp)
		return false;
	const std::int64_t length = FileSystem::StreamLength(fp.get());
	if (length <= 0)
		return false;

	// A file that is no BIOS still loads; it only lacks a version and a description.
	ParseBiosRomDir(fp.get(), BiosInfo.Version, BiosInfo.Description, BiosInfo.Region, BiosInfo.Zone,
		BiosInfo.ExtraInfo);

	// The whole 4 MB is zeroed first: a shorter image must not keep the tail of the image loaded
	// before it, which would change the checksum that save states compare.
	BiosInfo.RomBuffer.assign(BiosRomAreaSize, 0);
	const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(length, BiosRomAreaSize));
	if (FileSystem::SeekLarge(fp.get(), 0, SEEK_SET) != 0 || std::fread(BiosInfo.RomBuffer.data(), count, 1, fp.get()) != 1)
		return false;

	BiosInfo.SmallImage = length < BiosSmallImageSize;
	BiosInfo.Checksum = ChecksumOf(std::span(BiosInfo.RomBuffer).first(BiosRomAreaSize));
	BiosInfo.Path = std::move(path);

	LoadBiosModuleFile("rom1", BiosRom1Offset);
	LoadBiosModuleFile("rom2", BiosRom2Offset);
	return true;
}

void LoadBiosModuleFile(std::string_view name, std::size_t offset)
{
	const std::string nameText(name);
	std::string path = BiosInfo.Path + "." + nameText;
	if (FileSystem::FileSizeOfPath(path) < 1)
	{
		path = CompanionByExtension(BiosInfo.Path, name);
		if (FileSystem::FileSizeOfPath(path) < 1)
		{
			Logging::InfoColourPrintf(ConsoleColour::Gray, "BIOS %s module not found, skipping...", nameText.c_str());
			return;
		}
	}

	BiosInfo.RomBuffer.resize(offset + BiosRomAreaSize);
	if (!ReadFilePrefix(path, BiosInfo.RomBuffer.data() + offset, BiosRomAreaSize))
		Logging::InfoWarningPrintf("BIOS Warning: %s could not be read (permission denied?)", nameText.c_str());
}

void LoadBiosRomExtensions(const BiosRomAreas& areas)
{
	const std::span<const std::uint8_t> buffer(BiosInfo.RomBuffer);
	const std::span<std::uint8_t> targets[] = {areas.Rom, areas.Rom1, areas.Rom2};
	for (std::size_t i = 0; i < std::size(targets); i++)
	{
		if (buffer.size() < (i + 1) * BiosRomAreaSize)
			break;
		const std::size_t count = std::min(targets[i].size(), BiosRomAreaSize);
		std::copy_n(buffer.begin() + i * BiosRomAreaSize, count, targets[i].begin());
	}

	const std::string& irxPath = CurrentConfig.BiosExtensionModulePath;
	if (irxPath.size() > 3)
	{
		// Without a ROM area there is nowhere to put it.
		if (areas.Rom.size() > BiosIrxRomOffset)
		{
			const std::size_t room = std::min(areas.Rom.size() - BiosIrxRomOffset, BiosIrxMaxSize);
			if (!ReadFilePrefix(irxPath, areas.Rom.data() + BiosIrxRomOffset, room))
				Logging::InfoWarningPrintf("IRX Warning: %s could not be read", irxPath.c_str());
		}
	}

	BiosInfo.BiosThreadListAddress = BiosThreadListNotSearched;
}

void ReadBiosOsdConfig()
{
	if (BiosInfo.OsdConfigRead)
		return;

	std::array<std::uint8_t, CdvdOsdSettingsSize> nvm;
	CdvdCopyOsdSettings(nvm);
	const std::uint32_t b0 = nvm[0], b1 = nvm[1], b2 = nvm[2], b3 = nvm[3], b4 = nvm[4], b6 = nvm[6];

	BiosInfo.OsdConfigWord1 = (b1 & 0x1F) | (b0 << 5) | (((b2 >> 5) & 0x7) << 13) | ((b2 & 0x1F) << 16) |
							  (b4 << 21) | ((b3 & 0x7) << 29);
	BiosInfo.OsdConfigByte = static_cast<std::uint8_t>((BiosInfo.OsdConfigByte & 0x80) | (b6 & 0x7F));

	const bool b3Bit6 = (b3 & 0x40) != 0;
	const std::uint32_t word2Byte1 = (((b3 >> 3) & 0x3) << 4) | ((b3Bit6 ? 1u : 0u) << 7) |
									 ((!b3Bit6 && (b3 & 0x20) != 0) ? (1u << 6) : 0u);
	BiosInfo.OsdConfigWord2[1] = static_cast<std::uint8_t>(word2Byte1);
	BiosInfo.OsdConfigWord2[2] = 2;
	BiosInfo.OsdConfigWord2[3] = static_cast<std::uint8_t>(b2 & 0x1F);

	BiosInfo.OsdConfigRead = true;
}
