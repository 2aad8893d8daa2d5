#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Decodes the FLAC frames of a CHD hunk: 2 channels of 16-bit samples at 44,100 Hz, sent without
// a stream header. The decoder is handed a made-up header with the block size the codec uses,
// then the frames; it writes only into the output and fails at the first sample past its end.
class ChdFlacDecoder
{
public:
	ChdFlacDecoder();
	~ChdFlacDecoder();
	ChdFlacDecoder(const ChdFlacDecoder&) = delete;
	ChdFlacDecoder& operator=(const ChdFlacDecoder&) = delete;

	// The block size for bytes of samples: a quarter of them (stereo 16-bit samples), halved
	// until at most limit.
	static std::uint32_t BlockSize(std::size_t bytes, std::uint32_t limit);

	// Decodes frames from data until output (a multiple of 4 bytes) holds exactly its samples,
	// interleaved left and right, each big- or little-endian. False when the data ends first, a
	// frame would overrun the output, or a frame is damaged or not 2 channels of 16 bits. On
	// success *consumed is the number of data bytes up to the end of the last frame.
	bool Decode(std::span<const std::uint8_t> data, std::uint32_t blockSize, std::span<std::uint8_t> output,
		bool bigEndian, std::size_t* consumed);

private:
	struct Callbacks;
	struct Decoder;

	std::unique_ptr<Decoder> m_decoder;
};
