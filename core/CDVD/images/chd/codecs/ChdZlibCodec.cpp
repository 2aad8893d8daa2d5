#include "core/CDVD/images/chd/codecs/ChdCodecs.h"

#include <zlib.h>

namespace
{
	// Raw deflate: no zlib header, a full 32 KiB window.
	constexpr int kRawDeflateWindowBits = -15;
} // namespace

ChdZlibCodec::ChdZlibCodec()
	: m_stream(std::make_unique<z_stream>())
{
	m_ready = inflateInit2(m_stream.get(), kRawDeflateWindowBits) == Z_OK;
}

ChdZlibCodec::~ChdZlibCodec()
{
	if (m_ready)
		inflateEnd(m_stream.get());
}

bool ChdZlibCodec::Decompress(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination)
{
	if (!m_ready || inflateReset(m_stream.get()) != Z_OK)
		return false;
	m_stream->next_in = const_cast<Bytef*>(source.data());
	m_stream->avail_in = static_cast<uInt>(source.size());
	m_stream->next_out = destination.data();
	m_stream->avail_out = static_cast<uInt>(destination.size());
	// The stream must end exactly when the hunk is full: a stream that wants more room, or one
	// that ends short, is damaged.
	return inflate(m_stream.get(), Z_FINISH) == Z_STREAM_END && m_stream->avail_out == 0;
}
