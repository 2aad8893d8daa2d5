#include "common/Image.h"

#include "common/Assertions.h"
#include "common/ImageCodecs.h"
#include "common/Logging.h"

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

	bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
	{
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); i++)
		{
			const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
			if (lower(a[i]) != lower(b[i]))
				return false;
		}
		return true;
	}

	// The text after the last dot anywhere in the name, empty without a dot.
	std::string_view ExtensionOf(std::string_view name)
	{
		const size_t dot = name.rfind('.');
		return (dot == std::string_view::npos) ? std::string_view() : name.substr(dot + 1);
	}

	const ImageFormat* FormatForName(std::string_view name)
	{
		const std::string_view extension = ExtensionOf(name);
		const ImageFormat* format = RGBA8Image::FindFormat(extension);
		if (!format)
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "Unknown extension '{}'", extension);
		return format;
	}

	// Everything below touches files; it is kept together so that it can move onto the
	// file-system layer in one step.

	std::FILE* OpenFile(const char* path, const char* mode)
	{
		return std::fopen(path, mode);
	}

	// A new file beside the target, so that the final rename stays on one file system.
	std::FILE* CreateFileBeside(const char* path, std::string* createdPath)
	{
		static std::atomic<std::uint32_t> s_counter{0};
		for (int attempt = 0; attempt < 100; attempt++)
		{
			std::string candidate = fmt::format("{}.{}-{}.tmp", path, ::getpid(), s_counter.fetch_add(1));
			const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
			if (fd < 0)
			{
				if (errno == EEXIST)
					continue;
				return nullptr;
			}
			std::FILE* stream = ::fdopen(fd, "wb");
			if (!stream)
			{
				::close(fd);
				::unlink(candidate.c_str());
				return nullptr;
			}
			*createdPath = std::move(candidate);
			return stream;
		}
		return nullptr;
	}

	bool ReplaceFile(const std::string& from, const char* to)
	{
		return std::rename(from.c_str(), to) == 0;
	}

	void RemoveFile(const std::string& path)
	{
		::unlink(path.c_str());
	}
} // namespace

bool ImageCodecs::CheckPixelCount(std::uint64_t width, std::uint64_t height)
{
	// Both factors are below 2^32, so the product cannot wrap.
	if (width * height <= RGBA8Image::MaxPixelCount)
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
		if (got < chunk)
			break;
	}
	if (std::ferror(stream))
		return false;
	output = std::move(data);
	return true;
}

bool ImageCodecs::WriteWholeBuffer(std::FILE* stream, const std::vector<std::uint8_t>& data)
{
	return data.empty() || std::fwrite(data.data(), data.size(), 1, stream) == 1;
}

RGBA8Image::RGBA8Image() = default;
RGBA8Image::RGBA8Image(const RGBA8Image& other) = default;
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
	KVEX_ASSERT(pixels.size() == std::uint64_t{width} * height);
	m_width = width;
	m_height = height;
	m_pixels = std::move(pixels);
}

const ImageFormat* RGBA8Image::FindFormat(std::string_view extension)
{
	for (const ImageFormat& format : kFormats)
	{
		if (EqualIgnoringAsciiCase(extension, format.extension))
			return &format;
	}
	return nullptr;
}

bool RGBA8Image::ReadFile(const char* path)
{
	std::FILE* stream = OpenFile(path, "rb");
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

	bool result = WriteStream(path, stream, quality);
	// Closing can still report a failed write.
	result = (std::fclose(stream) == 0) && result;
	result = result && ReplaceFile(temporaryPath, path);
	if (!result)
		RemoveFile(temporaryPath);
	return result;
}

bool RGBA8Image::WriteStream(std::string_view name, std::FILE* stream, std::uint8_t quality) const
{
	const ImageFormat* format = FormatForName(name);
	if (!format || !format->saveStream(*this, stream, quality))
		return false;
	return std::fflush(stream) == 0;
}
