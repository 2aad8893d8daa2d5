/*
 * Opens a CHD image and reads its hunks and metadata. Open reads the header, matches the parent,
 * creates the decoders a compressed map needs, then reads the hunk map and checks it against the
 * parent. ReadHunk follows a hunk's map entry to its bytes, which come from a decoder, from the
 * stream as stored, or from the parent. A parent reference goes through the parent's ReadBytes,
 * which calls the parent's own ReadHunk, so a chain of deltas resolves by recursion. FindMetadata
 * walks a separate linked list in the same stream.
 */
#include "core/CDVD/images/chd/ChdFile.h"

#include "core/CDVD/images/chd/ChdBytes.h"
#include "core/CDVD/images/chd/codecs/ChdCodec.h"
#include "core/CDVD/images/chd/ChdCrc16.h"
#include "core/CDVD/images/chd/ChdStream.h"

#include "common/Error.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace ChdBytes;

namespace
{
	std::string DecompressionError(std::uint32_t hunk)
	{
		return fmt::format("decompression error in hunk {}", hunk);
	}
} // namespace

ChdFile::~ChdFile() = default;

std::unique_ptr<ChdFile> ChdFile::Open(std::unique_ptr<ChdStream> stream, std::unique_ptr<ChdFile> parent,
	Error* error, ChdError* code)
{
	if (code)
		*code = ChdError::None;
	if (!stream)
	{
		Chd::Fail(error, code, ChdError::InvalidParameter, "no CHD stream");
		return nullptr;
	}

	std::unique_ptr<ChdFile> file(new ChdFile());
	if (!ChdHeader::Read(*stream, &file->m_header, error, code))
		return nullptr;
	const ChdHeader& header = file->m_header;

	if (header.HasParent() && !parent)
	{
		Chd::Fail(error, code, ChdError::RequiresParent, "requires parent");
		return nullptr;
	}
	if (parent)
	{
		// An all-zero SHA-1 on either side checks nothing: a child that names no parent in
		// particular takes any, and a parent that carries none is taken on the caller's word.
		const bool parentHasSha1 =
			std::any_of(parent->m_header.sha1.begin(), parent->m_header.sha1.end(), [](std::uint8_t b) { return b != 0; });
		if (header.HasParent() && parentHasSha1 && parent->m_header.sha1 != header.parentSha1)
		{
			Chd::Fail(error, code, ChdError::InvalidParent, "invalid parent: its SHA-1 is not the one the image names");
			return nullptr;
		}
		// Parent references count in units, and ReadHunk turns them into bytes with the child's
		// unit size, so both images must agree on it.
		if (parent->m_header.unitBytes != header.unitBytes)
		{
			Chd::Fail(error, code, ChdError::InvalidParent,
				fmt::format("invalid parent: its units of {} bytes differ from the image's {}", parent->m_header.unitBytes,
					header.unitBytes));
			return nullptr;
		}
	}

	if (header.HasCompressedMap())
	{
		for (std::size_t slot = 0; slot < ChdFormat::CodecSlots; slot++)
		{
			if (header.codecs[slot] == ChdFormat::CodecNone)
				continue;
			file->m_codecs[slot] = ChdCodec::Create(header.codecs[slot], header.hunkBytes, error);
			if (!file->m_codecs[slot])
			{
				// Create receives error but not code, so the kind has to be set here.
				if (code)
					*code = ChdError::UnsupportedCodec;
				return nullptr;
			}
		}
	}

	file->m_fileSize = stream->Size();
	if (!ChdMap::Read(*stream, header, file->m_fileSize, &file->m_map, error, code))
		return nullptr;

	// The parent must be in place before the check below, which passes at once when m_parent is
	// null.
	file->m_stream = std::move(stream);
	file->m_parent = std::move(parent);
	if (!file->CheckParentReferences(error, code))
		return nullptr;
	return file;
}

bool ChdFile::CheckParentReferences(Error* error, ChdError* code) const
{
	if (!m_parent)
		return true;
	// The parent's hunks, whole, are what a child may read from it.
	const std::uint64_t parentBytes = std::uint64_t{m_parent->m_header.hunkCount} * m_parent->m_header.hunkBytes;
	// With 10 parent hunks of 4096 bytes and units of 2048 there are 20 parent units; a child hunk
	// of 8192 bytes spans 4, so its reference may start at unit 16 at the latest.
	const std::uint64_t parentUnits = parentBytes / m_header.unitBytes;
	const std::uint64_t unitsPerHunk = m_header.hunkBytes / m_header.unitBytes;
	for (std::uint32_t hunk = 0; hunk < m_map.size(); hunk++)
	{
		const ChdMapEntry& entry = m_map[hunk];
		if (entry.kind != ChdMapEntry::Kind::Parent && entry.kind != ChdMapEntry::Kind::ParentOrZero)
			continue;
		// The first test keeps the subtraction from wrapping below zero, and subtracting instead
		// of adding keeps a huge offset from overflowing.
		if (entry.offset > parentUnits || unitsPerHunk > parentUnits - entry.offset)
			return Chd::Fail(error, code, ChdError::InvalidParent,
				fmt::format("invalid parent: hunk {} reads units from {} on, past the parent's {} units", hunk,
					entry.offset, parentUnits));
	}
	return true;
}

// Seeks before every read, since hunks and metadata share one stream position. A short read counts
// as failure; a size of 0 needs only the seek to succeed.
bool ChdFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
	return m_stream->Seek(static_cast<std::int64_t>(offset), SEEK_SET) == 0 &&
		   (size == 0 || m_stream->Read(buffer, 1, size) == size);
}

bool ChdFile::ReadHunk(std::uint32_t hunk, std::span<std::uint8_t> destination, Error* error, ChdError* code)
{
	if (hunk >= m_map.size())
		return Chd::Fail(error, code, ChdError::HunkOutOfRange,
			fmt::format("hunk {} is out of range: the image has {}", hunk, m_map.size()));
	if (destination.size() < m_header.hunkBytes)
		return Chd::Fail(error, code, ChdError::InvalidParameter,
			fmt::format("a buffer of {} bytes cannot hold a hunk of {}", destination.size(), m_header.hunkBytes));
	const std::span<std::uint8_t> out = destination.first(m_header.hunkBytes);

	// Self references point at earlier hunks only (the map was checked), so this ends.
	std::uint32_t current = hunk;
	// If hunk 7 refers to 3 and 3 is compressed, 3 is decoded into the caller's buffer, and read
	// or decompression errors name hunk 3, not 7.
	while (m_map[current].kind == ChdMapEntry::Kind::Self)
		current = static_cast<std::uint32_t>(m_map[current].offset);
	const ChdMapEntry& entry = m_map[current];

	switch (entry.kind)
	{
		case ChdMapEntry::Kind::Codec:
		{
			// The buffer only grows, so it may be longer than this entry; the decoder is therefore
			// given a span of exactly entry.length bytes.
			m_compressed.resize(std::max<std::size_t>(m_compressed.size(), entry.length));
			if (!ReadAt(entry.offset, m_compressed.data(), entry.length))
				return Chd::Fail(error, code, ChdError::ReadError, fmt::format("read error in hunk {}", current));
			if (!m_codecs[entry.slot]->Decompress(std::span(m_compressed.data(), entry.length), out))
				return Chd::Fail(error, code, ChdError::DecompressionError, DecompressionError(current));
			break;
		}
		case ChdMapEntry::Kind::Stored:
			if (!ReadAt(entry.offset, out.data(), out.size()))
				return Chd::Fail(error, code, ChdError::ReadError, fmt::format("read error in hunk {}", current));
			break;
		case ChdMapEntry::Kind::Parent:
		case ChdMapEntry::Kind::ParentOrZero:
			if (!m_parent)
			{
				// Without a parent, a Parent entry cannot be resolved and fails, while a
				// ParentOrZero entry reads as zeros.
				if (entry.kind == ChdMapEntry::Kind::Parent)
					return Chd::Fail(error, code, ChdError::RequiresParent, "requires parent");
				std::fill(out.begin(), out.end(), std::uint8_t{0});
				return true;
			}
			// Returns without reaching the CRC test below; the parent's ReadHunk applies the
			// checks of its own map entries instead.
			return m_parent->ReadBytes(entry.offset * m_header.unitBytes, out, error, code);
		case ChdMapEntry::Kind::Self:
			break;
	}

	if (entry.hasCrc && ChdCrc16::Compute(out) != entry.crc)
		return Chd::Fail(error, code, ChdError::DecompressionError, DecompressionError(current));
	return true;
}

bool ChdFile::ReadBytes(std::uint64_t offset, std::span<std::uint8_t> destination, Error* error, ChdError* code)
{
	const std::uint32_t hunkBytes = m_header.hunkBytes;
	while (!destination.empty())
	{
		// With hunks of 4096 bytes, a read of 4096 from offset 6144 takes 2048 bytes from the
		// middle of hunk 1, then 2048 from the start of hunk 2.
		const std::uint64_t hunk = offset / hunkBytes;
		const std::uint32_t within = static_cast<std::uint32_t>(offset % hunkBytes);
		const std::size_t take = std::min<std::size_t>(destination.size(), hunkBytes - within);
		// Tested on the 64-bit index, before the casts below could cut a large one down to a valid
		// hunk number.
		if (hunk >= m_map.size())
			return Chd::Fail(error, code, ChdError::HunkOutOfRange,
				fmt::format("hunk {} is out of range: the image has {}", hunk, m_map.size()));
		if (within == 0 && take == hunkBytes)
		{
			if (!ReadHunk(static_cast<std::uint32_t>(hunk), destination, error, code))
				return false;
		}
		else
		{
			// Each image in a parent chain has its own scratch hunk, so a nested read in the
			// parent does not overwrite this one.
			m_scratch.resize(hunkBytes);
			if (!ReadHunk(static_cast<std::uint32_t>(hunk), m_scratch, error, code))
				return false;
			std::memcpy(destination.data(), m_scratch.data() + within, take);
		}
		destination = destination.subspan(take);
		offset += take;
	}
	return true;
}

bool ChdFile::FindMetadata(std::uint32_t tag, std::uint32_t index, ChdMetadata* metadata, Error* error,
	ChdError* code) const
{
	// Offsets of the entries visited so far; they expose a chain that loops, and their count
	// bounds the walk.
	std::vector<std::uint64_t> seen;
	std::uint64_t offset = m_header.metaOffset;
	std::uint32_t remaining = index;
	while (offset != 0)
	{
		if (seen.size() >= ChdFormat::MaxMetadataEntries)
			return Chd::Fail(error, code, ChdError::InvalidMetadata,
				fmt::format("CHD metadata has more than {} entries", ChdFormat::MaxMetadataEntries));
		if (std::find(seen.begin(), seen.end(), offset) != seen.end())
			return Chd::Fail(error, code, ChdError::InvalidMetadata,
				fmt::format("CHD metadata chain returns to the entry at {}", offset));
		seen.push_back(offset);

		std::uint8_t head[ChdFormat::MetadataHeadBytes];
		// The offset is compared first so that the subtraction cannot wrap; the length test
		// further down relies on this check too.
		if (offset > m_fileSize || m_fileSize - offset < sizeof(head))
			return Chd::Fail(error, code, ChdError::InvalidMetadata,
				fmt::format("CHD metadata entry at {} lies past the end of the file", offset));
		if (!ReadAt(offset, head, sizeof(head)))
			return Chd::Fail(error, code, ChdError::ReadError, "CHD metadata could not be read");
		const std::uint32_t entryTag = LoadBE32(&head[0]);
		const std::uint8_t flags = head[4];
		const std::uint32_t length = LoadBE24(&head[5]);
		const std::uint64_t next = LoadBE64(&head[8]);
		if (m_fileSize - offset - sizeof(head) < length)
			return Chd::Fail(error, code, ChdError::InvalidMetadata,
				fmt::format("CHD metadata entry at {} lies past the end of the file", offset));

		// The count drops only on a matching tag. For index 1 the first match lowers remaining
		// from 1 to 0 and is passed over, and the second is returned.
		if (entryTag == tag && remaining-- == 0)
		{
			metadata->tag = entryTag;
			metadata->flags = flags;
			metadata->data.resize(length);
			if (!ReadAt(offset + sizeof(head), metadata->data.data(), length))
				return Chd::Fail(error, code, ChdError::ReadError, "CHD metadata could not be read");
			return true;
		}
		offset = next;
	}
	// Reached when the chain ends at a next offset of 0, or at once when the header's metaOffset
	// is 0.
	return Chd::Fail(error, code, ChdError::MetadataNotFound,
		fmt::format("CHD metadata '{}' {} not found", ChdFormat::TagText(tag), index));
}
