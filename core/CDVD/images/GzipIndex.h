#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class Error;

// One place a gzip image's deflate stream can be entered: the output position, the input bytes
// consumed there, the bits of the byte before that still belong to the point, and the 32 KiB of
// output before it (the dictionary the stream goes on from).
struct GzipAccessPoint
{
	static constexpr std::size_t WindowBytes = 32768;

	std::uint64_t uncompressedPosition = 0;
	std::uint64_t compressedPosition = 0;
	std::uint32_t bits = 0;
	std::array<std::uint8_t, WindowBytes> window = {};
};

// The access points of a gzip image, one every 4 MiB of output or more, built by scanning the
// stream once and kept in an index file ("OLVIX.index.gzip.v1|", then a 28-byte header and the
// points) beside the image or where the name template puts it.
class GzipIndex
{
public:
	static constexpr std::uint32_t Span = 4194304;
	static constexpr std::size_t MagicBytes = 20;
	static constexpr std::size_t HeaderBytes = 48;
	static constexpr std::size_t PointBytes = 32788;
	static constexpr std::size_t ScanPieceBytes = 65536;
	// The scan reports its progress every time this much input has gone by.
	static constexpr std::uint64_t ProgressStepBytes = 52428800;
	static constexpr const char* DefaultTemplate = "$(f).pindex.tmp";

	// The index file of an image from a name template holding "$(f)" once (not at its end): the
	// full image path when the template starts with it, else the image's file name; a relative
	// result lies under the data root. False, with the error, for an invalid template.
	static bool FileNameFor(std::string_view imagePath, std::string_view nameTemplate, std::string* name, Error* error);

	// Scans the stream (gzip or zlib) from the start of the file and records the access points;
	// the file is put back where it was. 0, or a negative zlib code: -1 read error, -3 data
	// error (also a stream cut short), -4 out of memory.
	int Build(std::FILE* image);

	// Loads an index file written for this image. A file that cannot be used is logged and
	// false returned: the caller builds the index again. The image's size and modification time
	// tell an index left by another image.
	bool Load(const std::string& path, std::uint64_t imageSize, std::int64_t imageModified);
	// Writes the index file; the outcome is logged.
	bool Save(const std::string& path) const;

	// The last point at or before the output position (the last point for positions past all).
	const GzipAccessPoint& PointFor(std::uint64_t position) const;

	const std::vector<GzipAccessPoint>& Points() const { return m_points; }
	std::uint64_t UncompressedSize() const { return m_uncompressedSize; }
	std::uint32_t SpanBytes() const { return m_span; }

private:
	bool Matches(std::uint64_t imageSize) const;

	std::vector<GzipAccessPoint> m_points;
	std::uint32_t m_span = Span;
	std::uint64_t m_uncompressedSize = 0;
};
