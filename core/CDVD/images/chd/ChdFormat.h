#pragma once

#include <cstdint>
#include <string>

// Constants of the CHD container, version 5: header layout, codec tags, hunk-map types and the
// metadata entry layout. All integers in the file are big-endian.
namespace ChdFormat
{
	// A four-character code as the file stores it: the first character in the top byte.
	constexpr std::uint32_t Tag(char a, char b, char c, char d)
	{
		return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) << 24) |
			   (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 16) |
			   (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 8) |
			   static_cast<std::uint32_t>(static_cast<std::uint8_t>(d));
	}

	// The four characters of a tag, or its hexadecimal value when one of them is not printable.
	std::string TagText(std::uint32_t tag);

	inline constexpr char Magic[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
	constexpr std::uint32_t Version = 5;
	constexpr std::uint32_t HeaderBytes = 124;

	// Header field offsets.
	constexpr std::size_t LengthOffset = 8;
	constexpr std::size_t VersionOffset = 12;
	constexpr std::size_t CodecsOffset = 16;
	constexpr std::size_t LogicalBytesOffset = 32;
	constexpr std::size_t MapOffsetOffset = 40;
	constexpr std::size_t MetaOffsetOffset = 48;
	constexpr std::size_t HunkBytesOffset = 56;
	constexpr std::size_t UnitBytesOffset = 60;
	constexpr std::size_t RawSha1Offset = 64;
	constexpr std::size_t Sha1Offset = 84;
	constexpr std::size_t ParentSha1Offset = 104;
	constexpr std::size_t Sha1Bytes = 20;
	constexpr std::size_t CodecSlots = 4;

	// Hunk sizes beyond this are refused: every hunk is decoded whole into memory.
	constexpr std::uint32_t MaxHunkBytes = 16 * 1024 * 1024;

	// Codec tags; 0 leaves a slot empty (and an empty first slot means an uncompressed map).
	constexpr std::uint32_t CodecNone = 0;
	constexpr std::uint32_t CodecZlib = Tag('z', 'l', 'i', 'b');
	constexpr std::uint32_t CodecLzma = Tag('l', 'z', 'm', 'a');
	constexpr std::uint32_t CodecZstd = Tag('z', 's', 't', 'd');
	constexpr std::uint32_t CodecHuffman = Tag('h', 'u', 'f', 'f');
	constexpr std::uint32_t CodecFlac = Tag('f', 'l', 'a', 'c');
	constexpr std::uint32_t CodecCdZlib = Tag('c', 'd', 'z', 'l');
	constexpr std::uint32_t CodecCdLzma = Tag('c', 'd', 'l', 'z');
	constexpr std::uint32_t CodecCdZstd = Tag('c', 'd', 'z', 's');
	constexpr std::uint32_t CodecCdFlac = Tag('c', 'd', 'f', 'l');

	// The compressed map: a 16-byte head, then a bit stream.
	constexpr std::uint32_t MapHeadBytes = 16;
	// Symbols of the map's type code and the longest code it may use.
	constexpr std::uint32_t MapTypeSymbols = 16;
	constexpr std::uint8_t MapTypeMaxBits = 8;
	// Widths of the per-hunk fields the head announces are read 32 bits at most.
	constexpr std::uint8_t MaxFieldBits = 32;
	// Bytes per hunk that the map CRC covers: type, u24 length, u48 offset, u16 CRC.
	constexpr std::uint32_t MapCrcRecordBytes = 12;

	// Types of the compressed map's type stream. 0-6 are what a hunk is; 7 and 8 repeat the last
	// type; 9-13 are short forms of self and parent references.
	enum MapType : std::uint8_t
	{
		MapCodec0 = 0,
		MapCodec1 = 1,
		MapCodec2 = 2,
		MapCodec3 = 3,
		MapNone = 4,
		MapSelf = 5,
		MapParent = 6,
		MapRunSmall = 7,
		MapRunLarge = 8,
		MapSelfSame = 9,
		MapSelfNext = 10,
		MapParentSelf = 11,
		MapParentSame = 12,
		MapParentNext = 13,
	};

	// Metadata entry: u32 tag, u8 flags, u24 length, u64 next, then the data.
	constexpr std::uint32_t MetadataHeadBytes = 16;
	constexpr std::uint32_t MaxMetadataEntries = 1024;
	// Flag of entries that the overall SHA-1 covers.
	constexpr std::uint8_t MetadataChecksumFlag = 0x01;

	// Track records of CD images.
	constexpr std::uint32_t MetaCdTrack = Tag('C', 'H', 'T', 'R');
	constexpr std::uint32_t MetaCdTrack2 = Tag('C', 'H', 'T', '2');
} // namespace ChdFormat
