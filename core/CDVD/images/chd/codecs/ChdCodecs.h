#pragma once

#include "core/CDVD/images/chd/ChdHuffman.h"
#include "core/CDVD/images/chd/codecs/ChdCodec.h"
#include "core/CDVD/images/chd/codecs/ChdFlacDecoder.h"

#include <cstdint>
#include <memory>
#include <vector>

typedef struct z_stream_s z_stream;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

// The codecs ChdCodec::Create hands out; the CD codecs build on the plain ones.

// 'zlib': raw deflate.
class ChdZlibCodec final : public ChdCodec
{
public:
	ChdZlibCodec();
	~ChdZlibCodec() override;
	bool Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) override;

private:
	std::unique_ptr<z_stream> m_stream;
	bool m_ready = false;
};

// 'lzma': raw LZMA1 with lc 3, lp 0, pb 2 and no end marker; the hunk size is the known size.
class ChdLzmaCodec final : public ChdCodec
{
public:
	explicit ChdLzmaCodec(std::uint32_t hunkBytes);
	~ChdLzmaCodec() override;
	bool Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) override;

private:
	struct Decoder;
	std::uint32_t m_dictionaryBytes;
	std::unique_ptr<Decoder> m_decoder;
};

// 'zstd': one Zstandard frame.
class ChdZstdCodec final : public ChdCodec
{
public:
	ChdZstdCodec();
	~ChdZstdCodec() override;
	bool Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) override;

private:
	ZSTD_DCtx* m_context;
};

// 'huff': the hunk's bytes through one canonical Huffman code of up to 16 bits.
class ChdHuffCodec final : public ChdCodec
{
public:
	ChdHuffCodec();
	bool Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) override;

private:
	ChdHuffmanDecoder m_decoder;
};

// 'flac': 'L' or 'B' (the byte order of the stored samples), then FLAC frames of 16-bit stereo.
class ChdFlacCodec final : public ChdCodec
{
public:
	bool Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) override;

private:
	ChdFlacDecoder m_decoder;
};

// CD hunks hold whole frames of 2,352 sector bytes and 96 sub-code bytes. Compressed, all
// sectors come first and all sub-codes after them.
namespace ChdCdFrames
{
	constexpr std::uint32_t FrameBytes = 2448;
	constexpr std::uint32_t SectorBytes = 2352;
	constexpr std::uint32_t SubcodeBytes = 96;

	// Interleaves sectors-then-sub-codes into frames.
	void Interleave(std::span<const std::uint8_t> grouped, std::span<std::uint8_t> frames);
} // namespace ChdCdFrames

// 'cdzl', 'cdlz', 'cdzs': a bitmap of frames whose sync and parity were dropped, the length of
// the sectors' part, the sectors through one codec and the sub-codes through another.
class ChdCdCodec final : public ChdCodec
{
public:
	ChdCdCodec(std::uint32_t hunkBytes, std::unique_ptr<ChdCodec> sectors, std::unique_ptr<ChdCodec> subcodes);
	bool Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) override;

private:
	std::uint32_t m_frames;
	std::unique_ptr<ChdCodec> m_sectors;
	std::unique_ptr<ChdCodec> m_subcodes;
	std::vector<std::uint8_t> m_grouped;
};

// 'cdfl': the sectors as big-endian 16-bit stereo FLAC, the zlib sub-codes right after the last
// frame.
class ChdCdFlacCodec final : public ChdCodec
{
public:
	explicit ChdCdFlacCodec(std::uint32_t hunkBytes);
	bool Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination) override;

private:
	std::uint32_t m_frames;
	ChdFlacDecoder m_flac;
	ChdZlibCodec m_subcodes;
	std::vector<std::uint8_t> m_grouped;
};
