#pragma once

#include "core/CDVD/images/chd/ChdError.h"

#include <cstdint>
#include <vector>

class ChdStream;
class Error;
struct ChdHeader;

// Where one hunk's data lies, as the map says.
struct ChdMapEntry
{
	enum class Kind : std::uint8_t
	{
		// Compressed by the codec in slot `slot`: length bytes at offset.
		Codec,
		// Stored as is: hunk bytes at offset.
		Stored,
		// A copy of the earlier hunk numbered offset.
		Self,
		// The parent's units from the unit numbered offset.
		Parent,
		// Plain maps only: the parent's units from offset, or zeros without a parent.
		ParentOrZero,
	};

	std::uint64_t offset = 0;
	std::uint32_t length = 0;
	std::uint16_t crc = 0;
	Kind kind = Kind::Stored;
	std::uint8_t slot = 0;
	// Plain maps store no CRC for their hunks.
	bool hasCrc = false;
};

namespace ChdMap
{
	// Reads the map the header points at, plain or compressed, and checks it against the file:
	// the map and every hunk it places lie inside the file, codec hunks name a filled codec slot,
	// and self hunks copy an earlier hunk. Parent references are checked by whoever has the
	// parent.
	bool Read(ChdStream& stream, const ChdHeader& header, std::uint64_t fileSize, std::vector<ChdMapEntry>* entries,
		Error* error, ChdError* code = nullptr);
} // namespace ChdMap
