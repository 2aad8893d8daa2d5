#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	// Four-character codes as CHD files store them.
	constexpr std::uint32_t ChdTag(const char (&text)[5])
	{
		return (std::uint32_t{static_cast<std::uint8_t>(text[0])} << 24) |
			   (std::uint32_t{static_cast<std::uint8_t>(text[1])} << 16) |
			   (std::uint32_t{static_cast<std::uint8_t>(text[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(text[3])};
	}

	// Bits most significant first, as CHD bit streams are read; the last byte is padded with zeros.
	class ChdBitWriter
	{
	public:
		// The low count bits of value (count 0-32).
		void Write(std::uint32_t value, unsigned count);
		std::uint64_t BitCount() const { return m_bits; }
		const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

	private:
		std::vector<std::uint8_t> m_bytes;
		std::uint64_t m_bits = 0;
	};

	// CRC-16 of CHD hunks and maps (polynomial 0x1021, start 0xFFFF), bit by bit.
	std::uint16_t ChdTestCrc16(std::span<const std::uint8_t> data, std::uint16_t crc = 0xFFFF);

	// Canonical code lengths for symbol counts, no longer than maxBits: Huffman's, with the counts
	// halved until they fit. A lone used symbol gets length 1.
	std::vector<std::uint8_t> ChdCodeLengths(std::span<const std::uint32_t> counts, unsigned maxBits);
	// The codes of those lengths, numbered longest first as CHD files do.
	std::vector<std::uint32_t> ChdCanonicalCodes(std::span<const std::uint8_t> lengths);

	// Choices of the codecs that have them.
	struct ChdCodecOptions
	{
		// 'flac': the byte order of the hunk's samples, 'L' or 'B'.
		char flacByteOrder = 'L';
		// CD codecs other than 'cdfl': drop the sync and parity of mode-1 sectors whose parity
		// checks, marking them in the bitmap; off stores every sector whole.
		bool cdDropParity = true;
	};

	// How one hunk is written.
	struct ChdHunkPlan
	{
		enum class Kind
		{
			// Compressed by the codec in slot `slot`.
			Codec,
			// Stored as is.
			Stored,
			// A reference to the hunk numbered ref of the same file.
			Self,
			// A reference to the parent's units from the unit numbered ref (plain maps: the
			// parent's hunk of the same number, written as 0).
			Parent,
			// Given bytes as the data of codec slot `slot`, with the CRC of the hunk's data.
			Raw,
		};

		Kind kind = Kind::Codec;
		unsigned slot = 0;
		std::uint64_t ref = 0;
		// Damage: XORed into the hunk's stored CRC.
		std::uint16_t crcXor = 0;
		std::vector<std::uint8_t> payload;

		static ChdHunkPlan Codec(unsigned slot) { return {Kind::Codec, slot, 0, 0, {}}; }
		static ChdHunkPlan Stored() { return {Kind::Stored, 0, 0, 0, {}}; }
		static ChdHunkPlan Self(std::uint64_t hunk) { return {Kind::Self, 0, hunk, 0, {}}; }
		static ChdHunkPlan Parent(std::uint64_t unit) { return {Kind::Parent, 0, unit, 0, {}}; }
		static ChdHunkPlan Raw(unsigned slot, std::vector<std::uint8_t> bytes)
		{
			return {Kind::Raw, slot, 0, 0, std::move(bytes)};
		}
		ChdHunkPlan WithCrcXor(std::uint16_t value) const
		{
			ChdHunkPlan plan = *this;
			plan.crcXor = value;
			return plan;
		}
	};

	// A written CHD file and what a test may want to know of how it was written.
	struct ChdImage
	{
		std::vector<std::uint8_t> bytes;
		std::array<std::uint8_t, 20> rawSha1 = {};
		std::array<std::uint8_t, 20> sha1 = {};
		std::uint64_t mapOffset = 0;
		std::vector<std::uint64_t> metadataOffsets;
		// File offset of each hunk's data; 0 for references.
		std::vector<std::uint64_t> hunkOffsets;
		// Compressed maps: how often each type symbol was written (run counts included), the
		// hunks each run symbol (7 or 8) covers, the field widths and the bit stream.
		std::array<std::uint32_t, 16> typeCounts = {};
		std::vector<std::uint32_t> runs;
		std::uint8_t lengthBits = 0;
		std::uint8_t selfBits = 0;
		std::uint8_t parentBits = 0;
		std::vector<std::uint8_t> mapStream;

		// Writes the bytes to a file; fails the current test on error.
		void WriteTo(const std::string& path) const;
	};

	// Writes CHD files (version 5) from logical data and a plan per hunk: either map form, every
	// codec (FLAC through libFLAC's encoder with its metadata stripped), self and parent references in their long and short forms, runs, metadata, a parent
	// SHA-1, and damaged forms. Shares no code with the reader.
	class ChdWriter
	{
	public:
		ChdWriter(std::uint32_t hunkBytes, std::uint32_t unitBytes);

		// Codec tags per slot; an empty first slot writes a plain map. Default: 'zlib' alone.
		ChdWriter& Codecs(std::array<std::uint32_t, 4> tags);
		// The logical data; its size is the logical size unless LogicalBytes says otherwise.
		ChdWriter& Data(std::vector<std::uint8_t> data);
		ChdWriter& LogicalBytes(std::uint64_t bytes);
		// The plan of every hunk not given one (default: codec slot 0, or stored for plain maps).
		ChdWriter& AllHunks(ChdHunkPlan plan);
		ChdWriter& Hunk(std::uint32_t hunk, ChdHunkPlan plan);
		ChdWriter& ParentSha1(const std::array<std::uint8_t, 20>& sha1);
		ChdWriter& Metadata(std::uint32_t tag, std::vector<std::uint8_t> data, std::uint8_t flags = 1);
		// Text metadata as written for track records: the text and a terminating zero.
		ChdWriter& MetadataText(std::uint32_t tag, std::string_view text, std::uint8_t flags = 1);
		// Whether repeated types are written as runs (types 7 and 8); default on.
		ChdWriter& Runs(bool on);
		// Whether self and parent references take their short forms (types 9-13); default on.
		ChdWriter& ShortReferences(bool on);
		// Field widths of the compressed map; unset ones are the smallest that fit.
		ChdWriter& Widths(std::optional<std::uint8_t> lengthBits, std::optional<std::uint8_t> selfBits,
			std::optional<std::uint8_t> parentBits);
		// Damage: these code lengths for the type code instead of the fitting ones.
		ChdWriter& MapCodeLengths(std::array<std::uint8_t, 16> lengths);
		// Places the map before the hunks (default: after them, as the map is written last).
		ChdWriter& MapBeforeHunks(bool on);
		// Damage: XORed into the compressed map's stored CRC.
		ChdWriter& MapCrcXor(std::uint16_t value);
		ChdWriter& CodecOptions(const ChdCodecOptions& options);

		ChdImage Build() const;

	private:
		struct MetadataEntry
		{
			std::uint32_t tag;
			std::uint8_t flags;
			std::vector<std::uint8_t> data;
		};

		std::uint32_t m_hunkBytes;
		std::uint32_t m_unitBytes;
		std::array<std::uint32_t, 4> m_codecs;
		std::vector<std::uint8_t> m_data;
		std::optional<std::uint64_t> m_logicalBytes;
		std::optional<ChdHunkPlan> m_defaultPlan;
		std::vector<std::pair<std::uint32_t, ChdHunkPlan>> m_plans;
		std::array<std::uint8_t, 20> m_parentSha1 = {};
		std::vector<MetadataEntry> m_metadata;
		bool m_runs = true;
		bool m_shortReferences = true;
		std::optional<std::uint8_t> m_lengthBits;
		std::optional<std::uint8_t> m_selfBits;
		std::optional<std::uint8_t> m_parentBits;
		std::optional<std::array<std::uint8_t, 16>> m_mapCodeLengths;
		bool m_mapBeforeHunks = false;
		std::uint16_t m_mapCrcXor = 0;
		ChdCodecOptions m_codecOptions;
	};

	// Compresses one hunk with a codec the writer knows ('zlib', 'lzma', 'zstd', 'huff', 'flac',
	// 'cdzl', 'cdlz', 'cdzs', 'cdfl'); empty for an unknown tag.
	std::vector<std::uint8_t> ChdCompressHunk(std::uint32_t tag, std::span<const std::uint8_t> hunk,
		const ChdCodecOptions& options = {});

	// The parts the codecs use, for tests that build damaged hunks from them.
	// 'huff': the hunk's bytes through a code of at most 16 bits built from their counts.
	std::vector<std::uint8_t> ChdHuffEncode(std::span<const std::uint8_t> bytes);
	// FLAC frames (no stream header) of 16-bit stereo samples stored in the byte order given, with
	// this block size.
	std::vector<std::uint8_t> ChdFlacEncode(std::span<const std::uint8_t> samples, bool bigEndian, std::uint32_t blockSize);

	// Puts a hand-made compressed map at the end of an image and points the header at it.
	void ChdReplaceCompressedMap(ChdImage& image, std::span<const std::uint8_t> stream, std::uint64_t firstOffset,
		std::uint16_t crc, std::uint8_t lengthBits, std::uint8_t selfBits, std::uint8_t parentBits);
} // namespace kvex::test
