#pragma once

#include "core/CDVD/images/chd/ChdError.h"
#include "core/CDVD/images/chd/ChdFormat.h"

#include <array>
#include <cstdint>
#include <span>

class ChdStream;
class Error;

// The header record of a CHD: what the file's header says, checked, plus the counts that follow
// from it.
struct ChdHeader
{
	using Sha1 = std::array<std::uint8_t, ChdFormat::Sha1Bytes>;
	using Md5 = std::array<std::uint8_t, 16>;

	std::uint32_t length = 0;
	std::uint32_t version = 0;
	std::array<std::uint32_t, ChdFormat::CodecSlots> codecs = {};
	std::uint64_t logicalBytes = 0;
	std::uint64_t mapOffset = 0;
	std::uint64_t metaOffset = 0;
	std::uint32_t hunkBytes = 0;
	std::uint32_t unitBytes = 0;
	// ceil(logical bytes / hunk bytes) and logical bytes / unit bytes.
	std::uint32_t hunkCount = 0;
	std::uint64_t unitCount = 0;
	// Version 5 keeps no MD5: these stay zero.
	Md5 md5 = {};
	Md5 parentMd5 = {};
	Sha1 rawSha1 = {};
	Sha1 sha1 = {};
	Sha1 parentSha1 = {};

	// A nonzero parent SHA-1 means the image is a delta of a parent.
	bool HasParent() const;
	// An empty first codec slot means the map is a plain table of hunk offsets.
	bool HasCompressedMap() const { return codecs[0] != ChdFormat::CodecNone; }

	// Parses and checks the first HeaderBytes of a file: the magic, version 5 with its length,
	// nonzero hunk and unit sizes, the hunk size a multiple of the unit size and at most
	// MaxHunkBytes, and a hunk count that fits 32 bits.
	static bool Parse(std::span<const std::uint8_t> bytes, ChdHeader* header, Error* error, ChdError* code = nullptr);

	// Reads and parses the header at the start of a stream.
	static bool Read(ChdStream& stream, ChdHeader* header, Error* error, ChdError* code = nullptr);
};
