/*
 * Pulls the stored picture out of a save state without loading the state: the zip is opened
 * read-only, the entry's size is checked, and its bytes are read whole and decoded. A step that
 * fails returns false, and the caller's outputs are written only after the decode succeeds.
 */
#include "core/VMManager/SaveState.h"

#include "common/Image.h"
#include "common/Logging.h"

#include <zip.h>

#include <memory>

namespace
{
	constexpr const char* kScreenshotEntry = "Screenshot.png";
	// A screenshot is a picture of one frame; the archive's own size field must not make us
	// allocate more than the largest such PNG could hold.
	constexpr zip_uint64_t kMaxScreenshotBytes = 64u << 20;

	struct ZipCloser
	{
		void operator()(zip_t* archive) const { zip_discard(archive); }
	};
	struct ZipFileCloser
	{
		void operator()(zip_file_t* file) const { zip_fclose(file); }
	};
} // namespace

bool SaveState_ExtractScreenshot(const std::string& path, std::uint32_t* width, std::uint32_t* height,
	std::vector<std::uint32_t>* pixels)
{
	int openError = 0;
	const std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &openError));
	if (!archive)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Failed to open zip file '{}' for save state: {}",
			path, openError);
		return false;
	}

	zip_stat_t stat;
	zip_stat_init(&stat);
	// The size must be present as well as small enough, because it sizes the buffer below; 64u <<
	// 20 is 67108864 bytes, and exactly that many still pass.
	if (zip_stat(archive.get(), kScreenshotEntry, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
		stat.size > kMaxScreenshotBytes)
		return false;

	// Declared after the archive, so it is closed before the archive is discarded.
	const std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive.get(), kScreenshotEntry, 0));
	if (!file)
		return false;
	std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.size));
	if (zip_fread(file.get(), bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
		return false;

	RGBA8Image image;
	if (!image.ReadMemory(kScreenshotEntry, bytes.data(), bytes.size()))
		return false;
	*width = image.GetWidth();
	*height = image.GetHeight();
	*pixels = image.GetPixels();
	return true;
}
