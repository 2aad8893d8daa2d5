#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// GIF data as the GS receives it: whole quadwords, 16-byte aligned, in a buffer of exactly their
// size so that the sanitizer sees any read past them.
namespace FuzzGifBuffer
{
	struct AlignedFree
	{
		void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{16}); }
	};
	using Buffer = std::unique_ptr<std::uint8_t, AlignedFree>;

	// bytes (at least 16) uninitialised.
	inline Buffer Allocate(std::size_t bytes)
	{
		return Buffer(static_cast<std::uint8_t*>(::operator new[](bytes ? bytes : 16, std::align_val_t{16})));
	}

	// The first qwords quadwords of data.
	inline Buffer CopyQuadwords(const std::uint8_t* data, std::uint32_t qwords)
	{
		const std::size_t bytes = static_cast<std::size_t>(qwords) * 16;
		Buffer buffer = Allocate(bytes);
		if (bytes)
			std::memcpy(buffer.get(), data, bytes);
		return buffer;
	}
} // namespace FuzzGifBuffer
