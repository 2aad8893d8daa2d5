/*
 * Builds a compressed disc image in memory, so that tests can damage chosen fields before writing
 * it out. WriteCso lays down the header and a zeroed index first, then appends the frames and
 * fills in each index entry as its frame's position becomes known. The setters and index accessors
 * all work on the same byte vector, so a changed field affects later reads but moves no frame
 * data.
 */
#include "CsoWriter.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		void StoreLE32(std::uint8_t* at, std::uint32_t value)
		{
			for (int i = 0; i < 4; i++)
				at[i] = static_cast<std::uint8_t>(value >> (8 * i));
		}

		std::uint32_t LoadLE32(const std::uint8_t* at)
		{
			return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) | (std::uint32_t{at[3]} << 24);
		}

		std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> frame)
		{
			z_stream stream = {};
			// Negative window bits select raw deflate, without the zlib header and checksum.
			EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
			// Sized for the worst case, so that a single Z_FINISH call can reach the stream's end.
			std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(frame.size())));
			stream.next_in = const_cast<Bytef*>(frame.data());
			stream.avail_in = static_cast<uInt>(frame.size());
			stream.next_out = out.data();
			stream.avail_out = static_cast<uInt>(out.size());
			EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
			out.resize(stream.total_out);
			deflateEnd(&stream);
			return out;
		}

		std::vector<std::uint8_t> Lz4(std::span<const std::uint8_t> frame)
		{
			std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(frame.size()))));
			const int size = LZ4_compress_default(reinterpret_cast<const char*>(frame.data()),
				reinterpret_cast<char*>(out.data()), static_cast<int>(frame.size()), static_cast<int>(out.size()));
			EXPECT_GT(size, 0);
			// LZ4 returns 0 on failure and EXPECT_GT does not stop the function, so the size is
			// clamped before the resize.
			out.resize(static_cast<std::size_t>(std::max(size, 0)));
			return out;
		}
	} // namespace

	std::uint32_t CsoImage::IndexEntry(std::uint32_t i) const
	{
		return LoadLE32(&bytes[IndexOffset + std::size_t{i} * 4]);
	}

	void CsoImage::SetIndexEntry(std::uint32_t i, std::uint32_t value)
	{
		StoreLE32(&bytes[IndexOffset + std::size_t{i} * 4], value);
	}

	std::uint64_t CsoImage::FramePosition(std::uint32_t i) const
	{
		// Bit 31 is the stored flag, not part of the position. Widening before the shift keeps
		// high bits: entry 0x80000010 with shift 2 gives 0x40.
		return std::uint64_t{IndexEntry(i) & 0x7FFFFFFFu} << bytes[21];
	}

	std::uint64_t CsoImage::FrameLength(std::uint32_t i) const
	{
		// Needs i below frameCount, and includes any alignment padding after the frame.
		return FramePosition(i + 1) - FramePosition(i);
	}

	void CsoImage::SetMagic(const char (&magic)[5])
	{
		std::memcpy(bytes.data(), magic, 4);
	}

	void CsoImage::SetUncompressedSize(std::uint64_t size)
	{
		StoreLE32(&bytes[8], static_cast<std::uint32_t>(size));
		StoreLE32(&bytes[12], static_cast<std::uint32_t>(size >> 32));
	}

	void CsoImage::SetFrameSize(std::uint32_t size)
	{
		StoreLE32(&bytes[16], size);
	}

	void CsoImage::SetVersion(std::uint8_t version)
	{
		bytes[20] = version;
	}

	void CsoImage::SetIndexShift(std::uint8_t shift)
	{
		bytes[21] = shift;
	}

	void CsoImage::WriteTo(const std::string& path) const
	{
		WriteFile(path, std::string(bytes.begin(), bytes.end()));
	}

	CsoImage WriteCso(std::span<const std::uint8_t> image, const CsoOptions& options)
	{
		CsoImage out;
		const std::uint32_t frame = options.frameSize;
		// Rounds up: 5000 bytes in 2048-byte frames make 3. The frame size must not be 0.
		out.frameCount = static_cast<std::uint32_t>((image.size() + frame - 1) / frame);
		// The extra entry marks the end of the last frame.
		const std::size_t indexBytes = (std::size_t{out.frameCount} + 1) * 4;
		out.bytes.assign(CsoImage::IndexOffset + indexBytes, 0);
		std::memcpy(out.bytes.data(), options.zso ? "ZISO" : "CISO", 4);
		StoreLE32(&out.bytes[4], static_cast<std::uint32_t>(CsoImage::IndexOffset));
		out.SetUncompressedSize(image.size());
		out.SetFrameSize(frame);
		out.SetVersion(options.version);
		out.SetIndexShift(options.indexShift);

		const std::size_t align = std::size_t{1} << options.indexShift;
		// The index drops the low indexShift bits of a position, so a frame off the boundary could
		// not be found again.
		auto pad = [&] {
			while (out.bytes.size() % align != 0)
				out.bytes.push_back(0);
		};
		std::vector<std::uint8_t> padded(frame);
		for (std::uint32_t i = 0; i < out.frameCount; i++)
		{
			pad();
			const std::size_t start = std::size_t{i} * frame;
			const std::size_t take = std::min<std::size_t>(frame, image.size() - start);
			// The buffer is reused, so a short last frame would otherwise keep the previous
			// frame's tail.
			std::fill(padded.begin(), padded.end(), std::uint8_t{0});
			std::memcpy(padded.data(), image.data() + start, take);

			std::vector<std::uint8_t> stored = options.zso ? Lz4(padded) : Deflate(padded);
			const bool asIs = options.storedFrames.count(i) != 0 || stored.size() >= frame;
			if (asIs)
				stored = padded;
			// Must come before the insert, while the vector's size is still this frame's start.
			out.SetIndexEntry(i, static_cast<std::uint32_t>(out.bytes.size() >> options.indexShift) | (asIs ? 0x80000000u : 0));
			out.bytes.insert(out.bytes.end(), stored.begin(), stored.end());
		}
		pad();
		out.SetIndexEntry(out.frameCount, static_cast<std::uint32_t>(out.bytes.size() >> options.indexShift));
		return out;
	}
} // namespace kvex::test
