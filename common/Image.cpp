/*
 * Picks the codec for an image by its extension and moves pictures between memory, streams, files
 * and the image object's pixel vector. Reads and writes share one table lookup, and the row found
 * supplies the function that does the work. Saving to a path adds a step around that: the picture
 * goes into a new file next to the target, which is closed and then renamed over it. The size
 * check and the two buffer helpers here serve the format codecs.
 */
#include "common/Image.h"

#include "common/Assertions.h"
#include "common/FileSystem.h"
#include "common/ImageCodecs.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

namespace
{
	constexpr ImageFormat kFormats[] = {
		{"png", ImageCodecs::LoadPNGFromMemory, ImageCodecs::SavePNGToMemory, ImageCodecs::LoadPNGFromStream,
			ImageCodecs::SavePNGToStream},
		{"jpg", ImageCodecs::LoadJPEGFromMemory, ImageCodecs::SaveJPEGToMemory, ImageCodecs::LoadJPEGFromStream,
			ImageCodecs::SaveJPEGToStream},
		{"jpeg", ImageCodecs::LoadJPEGFromMemory, ImageCodecs::SaveJPEGToMemory, ImageCodecs::LoadJPEGFromStream,
			ImageCodecs::SaveJPEGToStream},
		{"webp", ImageCodecs::LoadWebPFromMemory, ImageCodecs::SaveWebPToMemory, ImageCodecs::LoadWebPFromStream,
			ImageCodecs::SaveWebPToStream},
		{"bmp", ImageCodecs::LoadBMPFromMemory, ImageCodecs::SaveBMPToMemory, ImageCodecs::LoadBMPFromStream,
			ImageCodecs::SaveBMPToStream},
	};

	// Adds a log line to RGBA8Image::FindFormat, so the read and write methods only have to test
	// for null.
	const ImageFormat* FormatForName(std::string_view name)
	{
		const std::string_view extension = Path::ExtensionOf(name);
		const ImageFormat* format = RGBA8Image::FindFormat(extension);
		if (!format)
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "Unknown extension '{}'", extension);
		return format;
	}

	// A new file beside the target, so that the final rename stays on one file system.
	std::FILE* CreateFileBeside(const char* path, std::string* createdPath)
	{
		// Process id and counter keep names apart between processes and threads: for a.png in
		// process 70 the first is a.png.70-0.tmp, the next a.png.70-1.tmp.
		static std::atomic<std::uint32_t> s_counter{0};
		for (int attempt = 0; attempt < 100; attempt++)
		{
			std::string candidate = fmt::format("{}.{}-{}.tmp", path, ::getpid(), s_counter.fetch_add(1));
			// O_EXCL makes the open fail if the name is taken, so an existing file is not
			// overwritten; EEXIST leads to the next number.
			const int fd = FileSystem::OpenDescriptor(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
			if (fd < 0)
			{
				if (errno == EEXIST)
					continue;
				return nullptr;
			}
			// On success the stream owns the descriptor. On failure it does not, so the descriptor
			// is closed by hand and the empty file removed.
			std::FILE* stream = ::fdopen(fd, "wb");
			if (!stream)
			{
				::close(fd);
				FileSystem::RemoveFile(candidate);
				return nullptr;
			}
			*createdPath = std::move(candidate);
			return stream;
		}
		return nullptr;
	}
} // namespace

// Exactly at the limit passes: 16384 × 4096 is 2^26 pixels, while 16384 × 4097 is refused. The
// sides are compared before they are multiplied, so huge values cannot overflow the product.
bool ImageCodecs::CheckLoadLimits(std::uint64_t width, std::uint64_t height)
{
	if (RGBA8Image::WithinLoadLimits(width, height))
		return true;
	Logging::InfoErrorPrintf("Image dimensions too large: %llux%llu", static_cast<unsigned long long>(width),
		static_cast<unsigned long long>(height));
	return false;
}

bool ImageCodecs::ReadRestOfStream(std::FILE* stream, std::vector<std::uint8_t>& output)
{
	std::vector<std::uint8_t> data;
	constexpr size_t chunk = 64 * 1024;
	for (;;)
	{
		const size_t start = data.size();
		data.resize(start + chunk);
		const size_t got = std::fread(data.data() + start, 1, chunk, stream);
		data.resize(start + got);
		// A short read means the end or an error, which ferror tells apart. A stream of exactly
		// 65536 bytes takes a second pass that reads 0.
		if (got < chunk)
			break;
	}
	if (std::ferror(stream))
		return false;
	// The caller's buffer is replaced only here, so a read error leaves it as it was.
	output = std::move(data);
	return true;
}

bool ImageCodecs::WriteWholeBuffer(std::FILE* stream, const std::vector<std::uint8_t>& data)
{
	// The buffer is written as a single element, so a partial write returns 0. An empty one would
	// return 0 too and is therefore answered first.
	return data.empty() || std::fwrite(data.data(), data.size(), 1, stream) == 1;
}

RGBA8Image::RGBA8Image() = default;
RGBA8Image::RGBA8Image(const RGBA8Image& other) = default;
// A defaulted move would copy the size and leave the source claiming a width and height without
// pixels.
RGBA8Image::RGBA8Image(RGBA8Image&& other) noexcept
	: m_width(other.m_width)
	, m_height(other.m_height)
	, m_pixels(std::move(other.m_pixels))
{
	other.m_width = 0;
	other.m_height = 0;
}

RGBA8Image::RGBA8Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> pixels)
{
	SetPixels(width, height, std::move(pixels));
}

RGBA8Image::~RGBA8Image() = default;

RGBA8Image& RGBA8Image::operator=(const RGBA8Image& other) = default;

RGBA8Image& RGBA8Image::operator=(RGBA8Image&& other) noexcept
{
	m_width = other.m_width;
	m_height = other.m_height;
	m_pixels = std::move(other.m_pixels);
	other.m_width = 0;
	other.m_height = 0;
	other.m_pixels.clear();
	return *this;
}

void RGBA8Image::SetPixels(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> pixels)
{
	// The product is taken in 64 bits; in 32 bits 65536 × 65536 would wrap to 0 and match an empty
	// vector.
	KVEX_ASSERT(pixels.size() == std::uint64_t{width} * height);
	m_width = width;
	m_height = height;
	m_pixels = std::move(pixels);
}

const ImageFormat* RGBA8Image::FindFormat(std::string_view extension)
{
	for (const ImageFormat& format : kFormats)
	{
		if (TextUtil::EqualsIgnoringCase(extension, format.extension))
			return &format;
	}
	return nullptr;
}

bool RGBA8Image::ReadFile(const char* path)
{
	std::FILE* stream = FileSystem::OpenStdioFile(path, "rb");
	if (!stream)
		return false;
	const bool result = ReadStream(path, stream);
	std::fclose(stream);
	return result;
}

bool RGBA8Image::ReadStream(std::string_view name, std::FILE* stream)
{
	const ImageFormat* format = FormatForName(name);
	return format && format->loadStream(*this, stream);
}

bool RGBA8Image::ReadMemory(std::string_view name, const void* data, std::size_t size)
{
	const ImageFormat* format = FormatForName(name);
	return format && format->loadMemory(*this, data, size);
}

bool RGBA8Image::WriteFile(const char* path, std::uint8_t quality) const
{
	if (!FormatForName(path))
		return false;

	std::string temporaryPath;
	std::FILE* stream = CreateFileBeside(path, &temporaryPath);
	if (!stream)
		return false;

	// The final path is passed because the temporary name ends in .tmp, which has no row in the
	// table.
	bool result = WriteStream(path, stream, quality);
	// Closing can still report a failed write.
	result = (std::fclose(stream) == 0) && result;
	// The rename waits for a successful close, so the old file is replaced only by a complete one.
	result = result && FileSystem::MovePath(temporaryPath, path);
	if (!result)
		FileSystem::RemoveFile(temporaryPath);
	return result;
}

bool RGBA8Image::WriteStream(std::string_view name, std::FILE* stream, std::uint8_t quality) const
{
	const ImageFormat* format = FormatForName(name);
	if (!format || !format->saveStream(*this, stream, quality))
		return false;
	return std::fflush(stream) == 0;
}
