#include "core/CDVD/IsoReader.h"

namespace
{
	constexpr std::size_t kExtentOffset = 2;
	constexpr std::size_t kDataLengthOffset = 10;
	constexpr std::size_t kFlagsOffset = 25;

	std::uint32_t ReadLE32(const std::array<std::uint8_t, IsoDirectoryEntry::RecordSize>& record, std::size_t at)
	{
		return static_cast<std::uint32_t>(record[at]) | (static_cast<std::uint32_t>(record[at + 1]) << 8) |
			   (static_cast<std::uint32_t>(record[at + 2]) << 16) | (static_cast<std::uint32_t>(record[at + 3]) << 24);
	}
} // namespace

std::uint32_t IsoDirectoryEntry::ExtentSector() const
{
	return ReadLE32(Record, kExtentOffset);
}

std::uint32_t IsoDirectoryEntry::DataLength() const
{
	return ReadLE32(Record, kDataLengthOffset);
}

bool IsoDirectoryEntry::IsDirectory() const
{
	return (Record[kFlagsOffset] & DirectoryFlag) != 0;
}

ISOReader::~ISOReader() = default;
