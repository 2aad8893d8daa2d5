// Texture dumps: texels read from GS memory on the GS thread, written as PNG files on the worker.

#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/GS/GS.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacementCache.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace
{
	using namespace GSTextureReplacements;

	constexpr size_t DumpBufferAlignment = 32;

	// Memory from std::aligned_alloc has to go back through std::free, so the unique_ptr's default
	// delete would be wrong here.
	struct AlignedFree
	{
		void operator()(uint8_t* p) const { std::free(p); }
	};

	// What the worker needs to write one dump; it owns the texels.
	struct DumpJob
	{
		std::string path;
		uint32_t width;
		uint32_t height;
		// Bytes per row of the block-aligned buffer, so it can be larger than width * 4.
		uint32_t pitch;
		std::unique_ptr<uint8_t, AlignedFree> buffer;
		// Bytes from the start of buffer to the first texel of the image.
		size_t offset;
		int compression;
	};

	std::mutex s_dumpMutex;
	// Guarded by s_dumpMutex.
	std::unordered_set<TextureName, TextureNameHash> s_dumpedTextures;

	// The game's "dumps" folder with its "replacements" beside it, under the "Textures" folder,
	// each made on demand (the "Textures" folder with its parents); empty when there is no data
	// folder to put them in.
	std::string MakeDumpFolders()
	{
		const std::string textures = DataFolders::EnsureFolderForWriting(DataFolders::Textures, "textures");
		if (textures.empty())
			return {};
		const std::string gameFolder = Path::JoinPath(textures, GSTextureReplacements::GameSerial());
		std::string dumpFolder = Path::JoinPath(gameFolder, "dumps");
		if (FileSystem::IsDirectory(dumpFolder))
			return dumpFolder;
		// The game folder comes first because the other two lie inside it. A failure stops the
		// chain, and the empty result makes the caller skip the dump.
		if (FileSystem::EnsureDirectory(gameFolder, false) && FileSystem::EnsureDirectory(dumpFolder, false) &&
			FileSystem::EnsureDirectory(Path::JoinPath(gameFolder, "replacements"), false))
			return dumpFolder;
		return {};
	}
} // namespace

// The level only enters the name: size and address come from TEX0 alone, so TEX0 must already
// describe that level.
void GSTextureReplacements::DumpTexture(const GSTextureCache::HashCacheKey& key, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	GSTextureCache::SourceRegion region, const GSLocalMemory& memory, uint32_t level)
{
	const TextureName name = TextureName::FromKey(key, level);
	{
		// Counted as dumped from here on, whatever happens below.
		std::lock_guard lock(s_dumpMutex);
		// The mutex is not recursive, so FindReplacementFile must not call back into anything here
		// that locks it. A name that has a replacement is not inserted and is looked up again on
		// the next call.
		if (s_dumpedTextures.contains(name) || FindReplacementFile(name))
			return;
		s_dumpedTextures.insert(name);
	}
	if (GameSerial().empty())
		return;

	const std::string dumpFolder = MakeDumpFolders();
	if (dumpFolder.empty())
		return;
	const std::string fileName = name.DumpFileName();
	std::string path = Path::JoinPath(dumpFolder, fileName);
	if (FileSystem::IsFile(path))
		return;

	const int32_t fullWidth = 1 << static_cast<uint32_t>(TEX0.TW);
	const int32_t fullHeight = 1 << static_cast<uint32_t>(TEX0.TH);
	// A region size of zero means the whole texture on that axis, e.g. TW = 8 gives 256.
	const uint32_t width = name.region_width ? name.region_width : static_cast<uint32_t>(fullWidth);
	const uint32_t height = name.region_height ? name.region_height : static_cast<uint32_t>(fullHeight);
	const std::string_view title = Path::FileTitleOf(fileName);
	Logging::VerbosePrintf("Dumping %ux%u texture '%.*s'.", width, height, static_cast<int>(title.size()), title.data());

	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const GSPsmInfo& info = GSPsmInfoFor(psm);
	const GSRect rect = GSTextureCache::RegionRect(region, fullWidth, fullHeight);
	const GSSize block = info.blockSize;
	// Texels are read in whole blocks, so the edges move outwards to block borders; the masks need
	// power-of-two block sizes. With 8x8 blocks, (10, 5)-(50, 30) becomes (8, 0)-(56, 32).
	const GSRect widened = {rect.left & ~(block.width - 1), rect.top & ~(block.height - 1),
		(rect.right + block.width - 1) & ~(block.width - 1), (rect.bottom + block.height - 1) & ~(block.height - 1)};
	const uint32_t pitch = static_cast<uint32_t>(widened.right - widened.left) * 4;
	// std::aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up.
	const size_t bytes = (size_t{pitch} * static_cast<size_t>(widened.bottom - widened.top) + DumpBufferAlignment - 1) &
						 ~(DumpBufferAlignment - 1);
	std::unique_ptr<uint8_t, AlignedFree> buffer(static_cast<uint8_t*>(std::aligned_alloc(DumpBufferAlignment, bytes)));
	if (!buffer)
		return;
	const GSOffset layout(static_cast<uint32_t>(TEX0.TBP0), static_cast<uint32_t>(TEX0.TBW), psm);
	// Read now rather than in the job, since GS memory may have changed by the time the worker
	// runs.
	info.ReadTextureRect(memory, layout, widened, buffer.get(), static_cast<int>(pitch), TEXA);
	// Skips the texels added above and to the left. In the example above the pitch is 48 * 4 =
	// 192, so the offset is 5 * 192 + 2 * 4 = 968.
	const size_t offset =
		static_cast<size_t>(rect.top - widened.top) * pitch + static_cast<size_t>(rect.left - widened.left) * 4;

	// The job owns the texels: dropped with the queue, it frees them all the same.
	auto job = std::make_shared<DumpJob>(DumpJob{std::move(path), width, height, pitch, std::move(buffer), offset,
		static_cast<int>(GSActiveOptions.png_compression_level)});
	// DumpJob can only be moved; capturing a shared_ptr keeps the lambda copyable.
	QueueWorkerJob(
		[job]() {
			// A failed write is only logged: the name stays in s_dumpedTextures, so it is not
			// tried again until the names are forgotten.
			if (!SavePNG(job->path, job->width, job->height, job->buffer.get() + job->offset, job->pitch, job->compression))
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "Failed to dump texture to '{}'.", job->path);
		},
		false);
}

void GSTextureReplacements::ForgetDumpedTextures()
{
	std::lock_guard lock(s_dumpMutex);
	// Only the names go; jobs already queued own their data and are not touched.
	s_dumpedTextures.clear();
}

uint32_t GSTextureReplacements::DumpedTextureCount()
{
	std::lock_guard lock(s_dumpMutex);
	// Also counts names whose dump ended early, for instance because the file already existed.
	return static_cast<uint32_t>(s_dumpedTextures.size());
}
