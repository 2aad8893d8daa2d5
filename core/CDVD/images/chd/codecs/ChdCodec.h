#pragma once

#include <cstdint>
#include <memory>
#include <span>

class Error;

// One hunk codec of a CHD file. A codec object keeps its decoder state between hunks of one file
// and is used by one thread at a time.
class ChdCodec
{
public:
	virtual ~ChdCodec();

	// Decodes one hunk's data into exactly destination.size() bytes (the hunk size). False when
	// the data is damaged or yields any other number of bytes.
	virtual bool Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) = 0;

	// The decoder for a codec tag and a file's hunk size; null with the reason for a tag this
	// reader does not know or a hunk size the codec cannot hold.
	static std::unique_ptr<ChdCodec> Create(std::uint32_t tag, std::uint32_t hunkBytes, Error* error);
};
