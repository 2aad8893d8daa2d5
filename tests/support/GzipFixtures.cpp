/*
 * Makes the gzip fixtures: one function deflates a whole buffer in a single call, the other builds
 * a raw image, still uncompressed, that can be passed to it.
 */
#include "GzipFixtures.h"

#include "DiscImageBuilder.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace kvex::test
{
	std::string DeflateStream(std::span<const std::uint8_t> data, int level, int windowBits)
	{
		z_stream stream = {};
		if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
			std::abort();
		// The bound is the worst case for this stream's settings, so one Z_FINISH call reaches
		// Z_STREAM_END; the string is cut to total_out afterwards.
		std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
		stream.next_in = const_cast<Bytef*>(data.data());
		stream.avail_in = static_cast<uInt>(data.size());
		stream.next_out = reinterpret_cast<Bytef*>(out.data());
		stream.avail_out = static_cast<uInt>(out.size());
		if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
			std::abort();
		out.resize(stream.total_out);
		deflateEnd(&stream);
		return out;
	}

	std::vector<std::uint8_t> GzipIndexFuzzImage()
	{
		// That is 2560 sectors; noise goes into 0, 97, 194 and so on up to 2522, 27 in all.
		constexpr std::size_t kSectors = (5u << 20) / 2048;
		std::vector<std::uint8_t> image(kSectors * 2048, 0);
		for (std::size_t sector = 0; sector < kSectors; sector += 97)
		{
			const std::vector<std::uint8_t> noise = DiscFilePattern(2048, static_cast<std::uint32_t>(sector));
			std::memcpy(image.data() + sector * 2048, noise.data(), noise.size());
		}
		return image;
	}
} // namespace kvex::test
