#include "core/CDVD/images/chd/codecs/ChdCodecs.h"

#include <lzma.h>

#include <algorithm>

namespace
{
	// The literal and position bits every CHD LZMA hunk is written with.
	constexpr std::uint32_t kLiteralContextBits = 3;
	constexpr std::uint32_t kLiteralPositionBits = 0;
	constexpr std::uint32_t kPositionBits = 2;

	// Each hunk is a stream of its own, so a window as large as the hunk holds every match.
	std::uint32_t DictionaryFor(std::uint32_t hunkBytes)
	{
		return std::max<std::uint32_t>(hunkBytes, LZMA_DICT_SIZE_MIN);
	}
} // namespace

// One decoder for all hunks of a file: reinitialised per hunk, it keeps its dictionary's memory.
struct ChdLzmaCodec::Decoder
{
	lzma_stream stream = LZMA_STREAM_INIT;
	~Decoder() { lzma_end(&stream); }
};

ChdLzmaCodec::ChdLzmaCodec(std::uint32_t hunkBytes)
	: m_dictionaryBytes(DictionaryFor(hunkBytes))
	, m_decoder(std::make_unique<Decoder>())
{
}

ChdLzmaCodec::~ChdLzmaCodec() = default;

bool ChdLzmaCodec::Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination)
{
	lzma_options_lzma options = {};
	options.dict_size = m_dictionaryBytes;
	options.lc = kLiteralContextBits;
	options.lp = kLiteralPositionBits;
	options.pb = kPositionBits;
	// No end marker: the stream ends when the known size is reached.
	options.ext_flags = 0;
	lzma_set_ext_size(options, destination.size());
	const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

	lzma_stream& stream = m_decoder->stream;
	if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
		return false;
	stream.next_in = source.data();
	stream.avail_in = source.size();
	stream.next_out = destination.data();
	stream.avail_out = destination.size();
	const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
	return result == LZMA_STREAM_END && stream.avail_out == 0;
}
