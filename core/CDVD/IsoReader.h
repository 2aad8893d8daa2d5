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

// The file system of the mounted disc, as the readers of files on the disc see it. The disc
// image layer implements it over the sectors of the disc it serves.
class ISOReader
{
public:
	virtual ~ISOReader();

	// The entry of a path; nothing, with the error filled, when it is missing.
	virtual std::optional<IsoDirectoryEntry> LocateFile(std::string_view path, Error* error) = 0;
	// The whole file into data; false with the error filled on failure ("File is a directory").
	virtual bool ReadFileData(const IsoDirectoryEntry& entry, std::vector<std::uint8_t>& data, Error* error) = 0;
};
