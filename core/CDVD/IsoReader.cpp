/*
 * Finds files by path in the ISO 9660 file system of the current disc and reads their contents.
 * Open has to succeed first, because it stores the volume descriptor from which LocateFile takes
 * the root directory record. LocateIn then descends one path component per call, and ReadFileData
 * loads the extent of the record it finds. Sector ranges taken from directory records pass
 * CheckOnDisc before they are read.
 */
#include "core/CDVD/IsoReader.h"

#include "core/CDVD/CdvdAccess.h"

#include "common/Error.h"
#include "common/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
	// Byte offsets within a directory record. The format stores its numbers little-endian first
	// and then big-endian, so ReadLE32 at these offsets gets the first copy.
	constexpr std::size_t kExtentOffset = 2;
	constexpr std::size_t kDataLengthOffset = 10;
	constexpr std::size_t kFlagsOffset = 25;
	constexpr std::size_t kNameLengthOffset = 32;

	constexpr std::uint32_t kFirstDescriptorSector = 16;
	constexpr std::uint32_t kDescriptorsSearched = 256;
	constexpr std::uint8_t kPrimaryDescriptorType = 1;
	constexpr std::size_t kRootRecordAt = 156;
	// A record that starts here or later cannot hold even its fixed part in the sector.
	constexpr std::size_t kLastRecordStart = 2015;

	std::uint32_t ReadLE32(const std::uint8_t* bytes)
	{
		return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
			   (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
	}

	bool IsSeparator(char c)
	{
		return c == '/' || c == '\\';
	}

	// The casts matter: std::tolower is undefined for negative values, which a plain char above
	// 0x7F can be.
	bool EqualNoCase(std::string_view a, std::string_view b)
	{
		return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
			return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
		});
	}

	// Rounds up, so with 2048-byte sectors 2049 bytes need 2. The sum is 64-bit because a length
	// near 4 GiB would wrap in 32.
	std::uint64_t SectorsFor(std::uint32_t bytes)
	{
		return (std::uint64_t{bytes} + ISOReader::SectorBytes - 1) / ISOReader::SectorBytes;
	}
} // namespace

std::uint32_t IsoDirectoryEntry::ExtentSector() const
{
	return ReadLE32(Record.data() + kExtentOffset);
}

std::uint32_t IsoDirectoryEntry::DataLength() const
{
	return ReadLE32(Record.data() + kDataLengthOffset);
}

bool IsoDirectoryEntry::IsDirectory() const
{
	return (Record[kFlagsOffset] & DirectoryFlag) != 0;
}

// "GAME.BIN;1" becomes "GAME.BIN"; a name without a semicolon comes back whole. The result is a
// view into the caller's text and must not outlive it.
std::string_view StripIsoFileVersion(std::string_view name)
{
	const std::size_t semicolon = name.find(';');
	return semicolon == std::string_view::npos ? name : name.substr(0, semicolon);
}

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() = default;

bool ISOReader::ReadSector(std::uint32_t lsn, std::uint8_t* buffer, Error* error) const
{
	if (CdvdReadSectorSync(buffer, lsn, CDVD_MODE_2048) == 0)
		return true;
	Error::StoreTextMoved(error, fmt::format("Failed to read sector LSN #{}", lsn));
	return false;
}

bool ISOReader::CheckOnDisc(std::uint32_t first, std::uint64_t count, Error* error) const
{
	// A length on the disc is a u32: a crafted one would ask for gigabytes of sectors that do not
	// exist.
	const CdvdSourceOps* source = CdvdCurrentSource();
	CdvdTrackStart end;
	// Without a source or a known disc end the limit becomes 0, so a request for one or more
	// sectors fails.
	if (!source || source->GetTrackStart(0, &end) != 0)
		end.sector = 0;
	if (std::uint64_t{first} + count <= end.sector)
		return true;
	Error::StoreTextMoved(error, fmt::format("File data runs past the end of the disc (LSN #{})",
									 std::uint64_t{first} + (count > 0 ? count - 1 : 0)));
	return false;
}

bool ISOReader::Open(Error* error)
{
	return FindPrimaryVolumeDescriptor(error);
}

// Tries sectors 16 to 271 and takes the first primary descriptor. A read failure ends the search
// at once, and m_pvd changes only on a match.
bool ISOReader::FindPrimaryVolumeDescriptor(Error* error)
{
	std::array<std::uint8_t, SectorBytes> sector;
	for (std::uint32_t i = 0; i < kDescriptorsSearched; i++)
	{
		if (!ReadSector(kFirstDescriptorSector + i, sector.data(), error))
			return false;
		if (sector[0] == kPrimaryDescriptorType && std::memcmp(sector.data() + 1, "CD001", 5) == 0)
		{
			m_pvd = sector;
			Logging::VerbosePrintf("%s", fmt::format("ISOReader: PVD found at index {}", i).c_str());
			return true;
		}
	}
	Error::StoreText(error, "Failed to find the Primary Volume Descriptor.");
	return false;
}

std::optional<IsoDirectoryEntry> ISOReader::LocateFile(std::string_view path, Error* error)
{
	IsoDirectoryEntry root;
	std::memcpy(root.Record.data(), m_pvd.data() + kRootRecordAt, IsoDirectoryEntry::RecordSize);

	std::size_t start = 0;
	while (start < path.size() && IsSeparator(path[start]))
		start++;
	// An empty path, or one made of separators alone, names the root directory itself.
	if (start == path.size())
		return root;
	return LocateIn(root.ExtentSector(), root.DataLength(), path.substr(start), error);
}

// Searches one directory for the first component of the path and calls itself with the rest. Each
// call drops a component, so the depth is bounded by the path and not by the disc, even if
// directories there refer to each other in a loop.
std::optional<IsoDirectoryEntry> ISOReader::LocateIn(std::uint32_t extent, std::uint32_t size, std::string_view path, Error* error)
{
	if (size == 0)
	{
		Error::StoreTextMoved(error, fmt::format("Directory entry record size 0 while looking for '{}'", path));
		return std::nullopt;
	}

	const std::size_t end = std::find_if(path.begin(), path.end(), IsSeparator) - path.begin();
	const std::string_view component = path.substr(0, end);
	// A doubled separator ends up here: "A//B" leaves "/B" for the second call, whose first
	// component is empty.
	if (component.empty())
	{
		Error::StoreTextMoved(error, fmt::format("Empty path component in {}", path));
		return std::nullopt;
	}
	// A lone separator after the last component ends the path as well.
	const std::string_view rest = end + 1 < path.size() ? path.substr(end + 1) : std::string_view();
	const bool last = rest.empty();

	const std::uint64_t sectors = SectorsFor(size);
	if (!CheckOnDisc(extent, sectors, error))
		return std::nullopt;

	std::array<std::uint8_t, SectorBytes> sector;
	for (std::uint64_t i = 0; i < sectors; i++)
	{
		// The cast loses nothing, since CheckOnDisc has shown that the range ends within a 32-bit
		// sector count.
		const std::uint32_t lsn = static_cast<std::uint32_t>(extent + i);
		if (!ReadSector(lsn, sector.data(), error))
			return std::nullopt;

		// Starting below 2015 keeps the name length byte inside the sector: 2014 + 32 = 2046.
		for (std::size_t position = 0; position < kLastRecordStart;)
		{
			const std::uint8_t recordLength = sector[position];
			// Records do not cross sectors, and the unused tail is zero-filled, so a length too
			// short for a record means going on with the next sector.
			if (recordLength < IsoDirectoryEntry::RecordSize)
				break;
			const std::uint8_t nameLength = sector[position + kNameLengthOffset];
			const std::size_t next = position + recordLength;
			// A record whose name does not fit its own length or the sector is skipped by that
			// length, which is never zero here, so the loop always advances.
			if (recordLength < IsoDirectoryEntry::RecordSize + nameLength || nameLength == 0 ||
				position + IsoDirectoryEntry::RecordSize + nameLength > SectorBytes)
			{
				position = next;
				continue;
			}

			const char* nameBytes = reinterpret_cast<const char*>(sector.data() + position + IsoDirectoryEntry::RecordSize);
			std::string_view name(nameBytes, nameLength);
			// A single byte 0 or 1 names the directory itself or its parent.
			const bool self = nameLength == 1 && (nameBytes[0] == 0 || nameBytes[0] == 1);
			// Cuts the name at its version or at a NUL, so "MAIN.ELF;1" on the disc matches
			// "main.elf". The requested component is not cut, so it has to come without a version.
			name = name.substr(0, std::min(name.find(';'), name.find('\0')));
			if (self || name.empty() || name == "." || name == ".." || !EqualNoCase(name, component))
			{
				position = next;
				continue;
			}

			IsoDirectoryEntry entry;
			std::memcpy(entry.Record.data(), sector.data() + position, IsoDirectoryEntry::RecordSize);
			// The last component may be a file or a directory; callers that care check
			// IsDirectory.
			if (last)
				return entry;
			if (!entry.IsDirectory())
			{
				Error::StoreTextMoved(error, fmt::format("Looking for directory '{}' but got file", component));
				return std::nullopt;
			}
			return LocateIn(entry.ExtentSector(), entry.DataLength(), rest, error);
		}
	}

	Error::StoreTextMoved(error, fmt::format("Path component '{}' not found", component));
	return std::nullopt;
}

// A directory gives false without an error text, whereas a failed lookup stores one.
bool ISOReader::FileExists(std::string_view path, Error* error)
{
	const std::optional<IsoDirectoryEntry> entry = LocateFile(path, error);
	return entry.has_value() && !entry->IsDirectory();
}

bool ISOReader::ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& data, Error* error)
{
	const std::optional<IsoDirectoryEntry> entry = LocateFile(path, error);
	return entry.has_value() && ReadFileData(*entry, data, error);
}

bool ISOReader::ReadFileData(const IsoDirectoryEntry& entry, std::vector<std::uint8_t>& data, Error* error)
{
	if (entry.IsDirectory())
	{
		Error::StoreText(error, "File is a directory");
		return false;
	}
	const std::uint32_t length = entry.DataLength();
	if (length == 0)
	{
		data.clear();
		return true;
	}
	const std::uint32_t extent = entry.ExtentSector();
	const std::uint64_t sectors = SectorsFor(length);
	// Checked before the resize, so a bogus length cannot cause a huge allocation.
	if (!CheckOnDisc(extent, sectors, error))
		return false;

	// Whole sectors are read, so the buffer is rounded up first and cut afterwards: 3000 bytes
	// take 4096, then shrink to 3000. If a sector fails, data keeps the rounded size and partial
	// contents.
	data.resize(static_cast<std::size_t>(sectors * SectorBytes));
	for (std::uint64_t i = 0; i < sectors; i++)
	{
		if (!ReadSector(static_cast<std::uint32_t>(extent + i), data.data() + i * SectorBytes, error))
			return false;
	}
	data.resize(length);
	return true;
}
