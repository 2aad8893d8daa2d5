#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class Error;

// The first 33 bytes of an ISO 9660 directory record. Only the little-endian halves of the
// both-endian fields are read.
struct IsoDirectoryEntry
{
	static constexpr std::size_t RecordSize = 33;
	static constexpr std::uint8_t DirectoryFlag = 0x02;

	std::array<std::uint8_t, RecordSize> Record = {};

	std::uint32_t ExtentSector() const;
	std::uint32_t DataLength() const;
	bool IsDirectory() const;
};

// The ISO 9660 file system of the disc the CDVD access layer serves: the primary volume
// descriptor, paths resolved through the directories (names compared without case, the ";1"
// version ignored) and whole files. Every sector is read through CdvdReadSectorSync in mode 3, so a
// block dump sees these reads too. Lookups and file reads stay virtual so that tests and fuzzers
// can put a disc of their own behind the readers of files on the disc.
class ISOReader
{
public:
	static constexpr std::uint32_t SectorBytes = 2048;

	ISOReader();
	virtual ~ISOReader();

	bool Open(Error* error);
	bool FindPrimaryVolumeDescriptor(Error* error);

	// "", "/" and "\" give the root directory; nothing, with the error filled, when the path is
	// missing.
	virtual std::optional<IsoDirectoryEntry> LocateFile(std::string_view path, Error* error);
	// Found and not a directory.
	bool FileExists(std::string_view path, Error* error);
	bool ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& data, Error* error);
	// The whole file into data; false with the error filled on failure ("File is a directory").
	virtual bool ReadFileData(const IsoDirectoryEntry& entry, std::vector<std::uint8_t>& data, Error* error);

private:
	std::optional<IsoDirectoryEntry> LocateIn(std::uint32_t extent, std::uint32_t size, std::string_view path, Error* error);
	// Whether sectors [first, first + count) lie on the disc; fails naming the last one otherwise.
	bool CheckOnDisc(std::uint32_t first, std::uint64_t count, Error* error) const;
	bool ReadSector(std::uint32_t lsn, std::uint8_t* buffer, Error* error) const;

	std::array<std::uint8_t, SectorBytes> m_pvd = {};
};

// The name without its ISO 9660 version suffix: the text before the first ';'.
std::string_view StripIsoFileVersion(std::string_view name);
