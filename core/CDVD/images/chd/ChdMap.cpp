/*
 * Reads the hunk map of a CHD and turns it into one ChdMapEntry per hunk. ChdMap::Read picks the
 * plain or the compressed reader by the header's first codec slot, then passes the entries of
 * either to CheckEntries. The compressed reader makes two passes over one bit stream: first the
 * types of all hunks, then the fields each type calls for, with running values that fill in what
 * the stream leaves out. The header must already have passed ChdHeader::Parse, because the code
 * divides by its unit size.
 */
#include "core/CDVD/images/chd/ChdMap.h"

#include "core/CDVD/images/chd/ChdBitReader.h"
#include "core/CDVD/images/chd/ChdBytes.h"
#include "core/CDVD/images/chd/ChdCrc16.h"
#include "core/CDVD/images/chd/ChdHeader.h"
#include "core/CDVD/images/chd/ChdHuffman.h"
#include "core/CDVD/images/chd/ChdStream.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>

using namespace ChdBytes;

namespace
{
	// Width of the hunk CRCs in the compressed map's bit stream.
	constexpr unsigned kCrcBits = 16;
	// Runs: 7 repeats the last type for 2 + n further hunks, 8 for 2 + 16 + (a << 4) + b.
	constexpr std::uint32_t kRunSmallBase = 2;
	constexpr std::uint32_t kRunLargeBase = 2 + 16;
	constexpr unsigned kRunLargeHighShift = 4;

	bool ReadAt(ChdStream& stream, std::uint64_t offset, void* buffer, std::size_t size)
	{
		// An empty read succeeds once the seek does, so the possibly null data pointer of an empty
		// vector never reaches the stream.
		return stream.Seek(static_cast<std::int64_t>(offset), SEEK_SET) == 0 &&
			   (size == 0 || stream.Read(buffer, 1, size) == size);
	}

	// Whether [offset, offset + size) lies inside a file of fileSize bytes.
	bool InsideFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
	{
		// Subtracts instead of adding, because offset + size could wrap. The first test keeps the
		// subtraction from going below zero: in a file of 100 bytes, offset 90 leaves room for 10.
		return offset <= fileSize && size <= fileSize - offset;
	}

	bool ReadPlainMap(ChdStream& stream, const ChdHeader& header, std::uint64_t fileSize,
		std::vector<ChdMapEntry>* entries, Error* error, ChdError* code)
	{
		const std::uint64_t mapBytes = std::uint64_t{header.hunkCount} * 4;
		// Checked before the buffer is allocated, so a damaged hunk count cannot ask for more
		// memory than the file has bytes.
		if (!InsideFile(header.mapOffset, mapBytes, fileSize))
			return Chd::Fail(error, code, ChdError::InvalidFile, "CHD map lies past the end of the file");
		std::vector<std::uint8_t> raw(static_cast<std::size_t>(mapBytes));
		if (!ReadAt(stream, header.mapOffset, raw.data(), raw.size()))
			return Chd::Fail(error, code, ChdError::ReadError, "CHD map could not be read");

		// Divides without a remainder, as Parse refuses a hunk size that is not a multiple of the
		// unit size.
		const std::uint64_t unitsPerHunk = header.hunkBytes / header.unitBytes;
		entries->assign(header.hunkCount, ChdMapEntry{});
		for (std::uint32_t hunk = 0; hunk < header.hunkCount; hunk++)
		{
			ChdMapEntry& entry = (*entries)[hunk];
			const std::uint32_t value = LoadBE32(&raw[std::size_t{hunk} * 4]);
			// Entries count in whole hunks from the start of the file: 3 with hunks of 4096 bytes
			// means offset 12288. The file header occupies offset 0, so 0 is free to mark a hunk
			// without data here.
			if (value == 0)
			{
				entry.kind = ChdMapEntry::Kind::ParentOrZero;
				// Points at the same position in the parent, in units: hunk 5 with 8 units per
				// hunk starts at unit 40.
				entry.offset = hunk * unitsPerHunk;
			}
			else
			{
				entry.kind = ChdMapEntry::Kind::Stored;
				entry.offset = std::uint64_t{value} * header.hunkBytes;
				entry.length = header.hunkBytes;
			}
		}
		return true;
	}

	// The loaded form of the 16-byte map head. The three widths say how many bits a length, a self
	// reference and a parent reference take in the stream; the head's last byte is not kept.
	struct MapHead
	{
		std::uint32_t streamBytes;
		std::uint64_t firstOffset;
		std::uint16_t crc;
		std::uint8_t lengthBits;
		std::uint8_t selfBits;
		std::uint8_t parentBits;
	};

	// Adds one hunk to the map CRC, which covers the expanded entries and not the packed bits. The
	// type is passed separately because Kind::Codec no longer tells the four slots apart in its
	// value.
	void CrcRecord(std::uint16_t& crc, std::uint8_t type, const ChdMapEntry& entry)
	{
		std::array<std::uint8_t, ChdFormat::MapCrcRecordBytes> record;
		record[0] = type;
		StoreBE(&record[1], entry.length, 3);
		StoreBE(&record[4], entry.offset, 6);
		StoreBE(&record[10], entry.crc, 2);
		crc = ChdCrc16::Update(crc, record);
	}

	bool ReadCompressedMap(ChdStream& stream, const ChdHeader& header, std::uint64_t fileSize,
		std::vector<ChdMapEntry>* entries, Error* error, ChdError* code)
	{
		std::array<std::uint8_t, ChdFormat::MapHeadBytes> rawHead;
		if (!InsideFile(header.mapOffset, rawHead.size(), fileSize))
			return Chd::Fail(error, code, ChdError::InvalidFile, "CHD map lies past the end of the file");
		if (!ReadAt(stream, header.mapOffset, rawHead.data(), rawHead.size()))
			return Chd::Fail(error, code, ChdError::ReadError, "CHD map could not be read");

		MapHead head;
		head.streamBytes = LoadBE32(&rawHead[0]);
		head.firstOffset = LoadBE48(&rawHead[4]);
		head.crc = LoadBE16(&rawHead[10]);
		head.lengthBits = rawHead[12];
		head.selfBits = rawHead[13];
		head.parentBits = rawHead[14];
		if (head.lengthBits > ChdFormat::MaxFieldBits || head.selfBits > ChdFormat::MaxFieldBits ||
			head.parentBits > ChdFormat::MaxFieldBits)
			return Chd::Fail(error, code, ChdError::InvalidFile,
				fmt::format("CHD map field widths {}, {}, {} are above {} bits", head.lengthBits, head.selfBits,
					head.parentBits, ChdFormat::MaxFieldBits));
		// The sum cannot wrap: the check above has shown that the head itself ends inside the
		// file. This check also limits the allocation below to the file's size.
		if (!InsideFile(header.mapOffset + ChdFormat::MapHeadBytes, head.streamBytes, fileSize))
			return Chd::Fail(error, code, ChdError::InvalidFile, "CHD map lies past the end of the file");

		std::vector<std::uint8_t> streamBytes(head.streamBytes);
		if (!ReadAt(stream, header.mapOffset + ChdFormat::MapHeadBytes, streamBytes.data(), streamBytes.size()))
			return Chd::Fail(error, code, ChdError::ReadError, "CHD map could not be read");

		// One reader runs through the code lengths, the types and the hunk fields in turn. Each
		// part starts at the bit where the one before it stopped, so their order cannot change.
		ChdBitReader bits(streamBytes);
		ChdHuffmanDecoder decoder(ChdFormat::MapTypeSymbols, ChdFormat::MapTypeMaxBits);
		if (!decoder.ImportRunLengths(bits))
			return Chd::Fail(error, code, ChdError::InvalidFile, "CHD map has an invalid Huffman code");

		// First the types of all hunks. Each symbol costs at least one bit and covers at most
		// 274 hunks, so the list grows only as far as the stream's bits reach.
		std::vector<std::uint8_t> types;
		// Reserves by the stream's size when that is smaller: 100 bytes reserve at most 801
		// entries, whatever the hunk count says. Long runs may still grow the list past that.
		types.reserve(std::min<std::uint64_t>(header.hunkCount, std::uint64_t{head.streamBytes} * 8 + 1));
		// A run at the very start has no earlier type to repeat and takes codec 0.
		std::uint8_t last = ChdFormat::MapCodec0;
		std::uint32_t repeat = 0;
		for (std::uint32_t hunk = 0; hunk < header.hunkCount; hunk++)
		{
			if (repeat > 0)
			{
				types.push_back(last);
				repeat--;
				continue;
			}
			const int symbol = decoder.Decode(bits);
			if (symbol < 0)
				return Chd::Fail(error, code, ChdError::InvalidFile, "CHD map has bits that match no code");
			if (bits.Overflowed())
				return Chd::Fail(error, code, ChdError::InvalidFile, "CHD map ends early");
			if (symbol > ChdFormat::MapParentNext)
				return Chd::Fail(error, code, ChdError::InvalidFile, fmt::format("CHD map has unknown type {}", symbol));
			if (symbol != ChdFormat::MapRunSmall && symbol != ChdFormat::MapRunLarge)
			{
				last = static_cast<std::uint8_t>(symbol);
				types.push_back(last);
				continue;
			}
			// Run counts are sent through the same code as the types, so here a symbol is a plain
			// number from 0 to 15, and 14 and 15 are valid. The high part comes first.
			const int high = decoder.Decode(bits);
			const int low = symbol == ChdFormat::MapRunLarge ? decoder.Decode(bits) : 0;
			if (high < 0 || low < 0)
				return Chd::Fail(error, code, ChdError::InvalidFile, "CHD map has bits that match no code");
			if (bits.Overflowed())
				return Chd::Fail(error, code, ChdError::InvalidFile, "CHD map ends early");
			// The current hunk takes the last type as well, so a run covers repeat + 1 hunks.
			// Symbol 8 with a = 1 and b = 2 gives 18 + 16 + 2 = 36 further hunks, 37 in all.
			// Whatever reaches past the last hunk is ignored.
			repeat = symbol == ChdFormat::MapRunSmall ?
						 kRunSmallBase + static_cast<std::uint32_t>(high) :
						 kRunLargeBase + (static_cast<std::uint32_t>(high) << kRunLargeHighShift) +
							 static_cast<std::uint32_t>(low);
			types.push_back(last);
		}

		// Then each hunk's fields, in order.
		const std::uint64_t unitsPerHunk = header.hunkBytes / header.unitBytes;
		// Allocated only after the types have reached the full hunk count, so a huge count over a
		// short stream fails before this memory is taken.
		entries->assign(header.hunkCount, ChdMapEntry{});
		// The stream gives no offsets for hunks with data of their own; they lie back to back.
		// From 1000, lengths 300 and 200 give offsets 1000 and 1300, and the next such hunk starts
		// at 1500. References leave this value alone.
		std::uint64_t offset = head.firstOffset;
		std::uint64_t lastSelf = 0;
		std::uint64_t lastParent = 0;
		std::uint16_t crc = ChdCrc16::Initial;
		for (std::uint32_t hunk = 0; hunk < header.hunkCount; hunk++)
		{
			ChdMapEntry& entry = (*entries)[hunk];
			std::uint8_t type = types[hunk];
			// Needs no default: the first pass refuses types above 13 and expands 7 and 8 into the
			// types they repeat.
			switch (type)
			{
				case ChdFormat::MapCodec0:
				case ChdFormat::MapCodec1:
				case ChdFormat::MapCodec2:
				case ChdFormat::MapCodec3:
					entry.kind = ChdMapEntry::Kind::Codec;
					// Types 0 to 3 are also the slot numbers, which keeps the index into the
					// header's codecs in range.
					entry.slot = type;
					entry.length = bits.Read(head.lengthBits);
					entry.crc = static_cast<std::uint16_t>(bits.Read(kCrcBits));
					entry.hasCrc = true;
					entry.offset = offset;
					offset += entry.length;
					break;
				case ChdFormat::MapNone:
					entry.kind = ChdMapEntry::Kind::Stored;
					entry.length = header.hunkBytes;
					entry.crc = static_cast<std::uint16_t>(bits.Read(kCrcBits));
					entry.hasCrc = true;
					entry.offset = offset;
					offset += header.hunkBytes;
					break;
				case ChdFormat::MapSelf:
					// References carry no length or CRC in the stream. Both stay 0 in the entry,
					// and the map CRC is computed over those zeros.
					lastSelf = bits.Read(head.selfBits);
					entry.offset = lastSelf;
					break;
				case ChdFormat::MapSelfNext:
					// Steps first and then shares the code of the same form: after a reference to
					// hunk 10, types 9, 10, 10 give hunks 10, 11 and 12.
					lastSelf++;
					[[fallthrough]];
				case ChdFormat::MapSelfSame:
					// Short forms become their base type, because both the choice of kind and the
					// CRC record below expect it.
					type = ChdFormat::MapSelf;
					entry.offset = lastSelf;
					break;
				case ChdFormat::MapParent:
					lastParent = bits.Read(head.parentBits);
					entry.offset = lastParent;
					break;
				case ChdFormat::MapParentSelf:
					type = ChdFormat::MapParent;
					// Remembered as well as used, so a following MapParentNext goes on from here:
					// hunk 6 with 8 units per hunk gives unit 48, then 56.
					lastParent = hunk * unitsPerHunk;
					entry.offset = lastParent;
					break;
				case ChdFormat::MapParentNext:
					// Parent references count units, so the next hunk is a whole hunk's units
					// further, whereas a self reference moves by 1.
					lastParent += unitsPerHunk;
					[[fallthrough]];
				case ChdFormat::MapParentSame:
					type = ChdFormat::MapParent;
					entry.offset = lastParent;
					break;
			}
			if (type == ChdFormat::MapSelf)
				entry.kind = ChdMapEntry::Kind::Self;
			else if (type == ChdFormat::MapParent)
				entry.kind = ChdMapEntry::Kind::Parent;
			// The CRC record keeps the stored length of a stored hunk in 24 bits, as written.
			CrcRecord(crc, type, entry);
		}
		// Tested before the CRC, so a stream that is too short is reported as such and not as a
		// mismatch.
		if (bits.Overflowed())
			return Chd::Fail(error, code, ChdError::InvalidFile, "CHD map ends early");
		if (crc != head.crc)
			return Chd::Fail(error, code, ChdError::InvalidFile,
				fmt::format("CHD map CRC {:04X} does not match the stored {:04X}", crc, head.crc));
		return true;
	}

	bool CheckEntries(const ChdHeader& header, std::uint64_t fileSize, const std::vector<ChdMapEntry>& entries,
		Error* error, ChdError* code)
	{
		// Runs for both map forms, since a matching map CRC says nothing about whether the offsets
		// fit this file.
		for (std::uint32_t hunk = 0; hunk < entries.size(); hunk++)
		{
			const ChdMapEntry& entry = entries[hunk];
			switch (entry.kind)
			{
				case ChdMapEntry::Kind::Codec:
					if (header.codecs[entry.slot] == ChdFormat::CodecNone)
						return Chd::Fail(error, code, ChdError::InvalidFile,
							fmt::format("CHD hunk {} uses the empty codec slot {}", hunk, entry.slot));
					[[fallthrough]];
				case ChdMapEntry::Kind::Stored:
					if (!InsideFile(entry.offset, entry.kind == ChdMapEntry::Kind::Stored ? header.hunkBytes : entry.length,
							fileSize))
						return Chd::Fail(error, code, ChdError::InvalidFile,
							fmt::format("CHD hunk {} lies past the end of the file", hunk));
					break;
				case ChdMapEntry::Kind::Self:
					// A copy must point strictly backwards, so following a chain of copies always
					// ends. Hunk 5 may copy hunk 4 but not itself, and hunk 0 can copy nothing.
					if (entry.offset >= hunk)
						return Chd::Fail(error, code, ChdError::InvalidFile,
							fmt::format("CHD hunk {} copies hunk {}, which does not come before it", hunk, entry.offset));
					break;
				case ChdMapEntry::Kind::Parent:
				case ChdMapEntry::Kind::ParentOrZero:
					break;
			}
		}
		return true;
	}
} // namespace

bool ChdMap::Read(ChdStream& stream, const ChdHeader& header, std::uint64_t fileSize, std::vector<ChdMapEntry>* entries,
	Error* error, ChdError* code)
{
	// The entries are filled before the last checks run, so their contents count only when this
	// function returns true.
	const bool read = header.HasCompressedMap() ? ReadCompressedMap(stream, header, fileSize, entries, error, code) :
												  ReadPlainMap(stream, header, fileSize, entries, error, code);
	return read && CheckEntries(header, fileSize, *entries, error, code);
}
