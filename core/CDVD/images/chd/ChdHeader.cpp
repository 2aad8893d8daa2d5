/*
 * Turns the 124 bytes at the start of a CHD file into a checked ChdHeader. Read fetches the bytes
 * from a stream and hands them to Parse, which loads the big-endian fields, refuses sizes the hunk
 * arithmetic cannot work with and derives the hunk and unit counts. The fields are gathered in a
 * local record, so the caller's header changes only on success.
 */
#include "core/CDVD/images/chd/ChdHeader.h"

#include "core/CDVD/images/chd/ChdBytes.h"
#include "core/CDVD/images/chd/ChdStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace ChdBytes;

bool ChdHeader::HasParent() const
{
	return std::any_of(parentSha1.begin(), parentSha1.end(), [](std::uint8_t b) { return b != 0; });
}

bool ChdHeader::Parse(std::span<const std::uint8_t> bytes, ChdHeader* header, Error* error, ChdError* code)
{
	if (bytes.size() < ChdFormat::HeaderBytes ||
		std::memcmp(bytes.data(), ChdFormat::Magic, sizeof(ChdFormat::Magic)) != 0)
		return Chd::Fail(error, code, ChdError::InvalidFile, "not a CHD file");

	ChdHeader h;
	const std::uint8_t* p = bytes.data();
	h.length = LoadBE32(p + ChdFormat::LengthOffset);
	h.version = LoadBE32(p + ChdFormat::VersionOffset);
	// The offsets used below belong to version 5, so no later field is loaded until version and
	// length match.
	if (h.version != ChdFormat::Version || h.length != ChdFormat::HeaderBytes)
		return Chd::Fail(error, code, ChdError::UnsupportedVersion, fmt::format("unsupported CHD version {}", h.version));

	for (std::size_t slot = 0; slot < ChdFormat::CodecSlots; slot++)
		h.codecs[slot] = LoadBE32(p + ChdFormat::CodecsOffset + 4 * slot);
	h.logicalBytes = LoadBE64(p + ChdFormat::LogicalBytesOffset);
	h.mapOffset = LoadBE64(p + ChdFormat::MapOffsetOffset);
	h.metaOffset = LoadBE64(p + ChdFormat::MetaOffsetOffset);
	h.hunkBytes = LoadBE32(p + ChdFormat::HunkBytesOffset);
	h.unitBytes = LoadBE32(p + ChdFormat::UnitBytesOffset);
	std::memcpy(h.rawSha1.data(), p + ChdFormat::RawSha1Offset, ChdFormat::Sha1Bytes);
	std::memcpy(h.sha1.data(), p + ChdFormat::Sha1Offset, ChdFormat::Sha1Bytes);
	std::memcpy(h.parentSha1.data(), p + ChdFormat::ParentSha1Offset, ChdFormat::Sha1Bytes);

	// Must come before the remainder and the divisions below, which divide by these two sizes.
	if (h.hunkBytes == 0 || h.unitBytes == 0)
		return Chd::Fail(error, code, ChdError::InvalidFile,
			fmt::format("CHD hunk size {} or unit size {} is zero", h.hunkBytes, h.unitBytes));
	if (h.hunkBytes > ChdFormat::MaxHunkBytes)
		return Chd::Fail(error, code, ChdError::InvalidFile,
			fmt::format("CHD hunk size {} is above {}", h.hunkBytes, ChdFormat::MaxHunkBytes));
	if (h.hunkBytes % h.unitBytes != 0)
		return Chd::Fail(error, code, ChdError::InvalidFile,
			fmt::format("CHD hunk size {} is not a multiple of the unit size {}", h.hunkBytes, h.unitBytes));

	// Rounds up without adding hunkBytes - 1 first, a sum that could wrap near 2^64. 10000 bytes
	// in hunks of 4096 give 2 + 1 = 3 hunks.
	const std::uint64_t hunks = h.logicalBytes / h.hunkBytes + (h.logicalBytes % h.hunkBytes != 0 ? 1 : 0);
	if (hunks > std::numeric_limits<std::uint32_t>::max())
		return Chd::Fail(error, code, ChdError::InvalidFile,
			fmt::format("CHD logical size {} needs more than 2^32 hunks", h.logicalBytes));
	h.hunkCount = static_cast<std::uint32_t>(hunks);
	// Rounds down, unlike the hunk count: a partial unit at the end is not counted.
	h.unitCount = h.logicalBytes / h.unitBytes;

	*header = h;
	return true;
}

bool ChdHeader::Read(ChdStream& stream, ChdHeader* header, Error* error, ChdError* code)
{
	std::array<std::uint8_t, ChdFormat::HeaderBytes> bytes;
	// With elements of one byte the result is a byte count, so a file shorter than the header ends
	// here as a read error.
	if (stream.Seek(0, SEEK_SET) != 0 || stream.Read(bytes.data(), 1, bytes.size()) != bytes.size())
		return Chd::Fail(error, code, ChdError::ReadError, "CHD header could not be read");
	return Parse(bytes, header, error, code);
}
