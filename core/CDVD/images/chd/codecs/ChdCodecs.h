#pragma once

#include "core/CDVD/images/chd/codecs/ChdCodec.h"

#include <cstdint>
#include <memory>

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
