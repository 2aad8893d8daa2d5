// Replacement files: the scan, the loaded images, the loads on the worker thread and the hand-over
// of loaded textures to the texture cache.

#include "core/GS/Renderers/HW/Replacement/GSTextureReplacements.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/GS.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/Replacement/GSTextureReplacementCache.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>
#include <zip.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
	using namespace GSTextureReplacements;

	constexpr float OSDDuration = 10.0f;
	constexpr const char* ExclamationIcon = "\xef\x81\xaa"; // U+F06A

	template <typename T>
	using NameMap = std::unordered_map<TextureName, T, TextureNameHash>;

	struct CompletedLoad
	{
		TextureName name;
		bool mipmap;
	};

	struct QueuedJob
	{
		std::function<void()> job;
		bool priority;
	};

	// GS thread only (the scan runs only when no job is queued; jobs never read these).
	std::string s_serial;
	// Elements of an unordered_map stay where they are while others are added, so a pointer from
	// FindReplacementFile holds until the map is cleared.
	NameMap<ReplacementFile> s_replacementFiles;
	// The same names with clut_hash 0, which lets HasReplacementForTexture answer without knowing
	// the palette.
	std::unordered_set<TextureName, TextureNameHash> s_namesWithoutClut;
	bool s_mipmapWarningShown = false;

	// State lock.
	std::mutex s_stateMutex;
	// Images stay here after their textures are made, so a later lookup needs no file access.
	// CancelPendingJobs leaves them alone.
	NameMap<LoadedReplacementImage> s_loadedImages;
	// An entry lives from the request until UploadPendingTextures takes the result, or until the
	// load ends without one or is cancelled. At most one request per name is current.
	NameMap<bool> s_pendingLoads; // name -> background
	std::vector<CompletedLoad> s_completedLoads;

	// Worker lock.
	std::mutex s_workerMutex;
	std::condition_variable s_workerWake;
	std::deque<QueuedJob> s_jobQueue;
	std::thread s_workerThread;
	bool s_workerRunning = false;

	const OlvixConfig::GraphicsOptions& Options()
	{
		return GSActiveOptions;
	}

	bool WorkerWanted()
	{
		return Options().DumpReplaceableTextures || Options().LoadTextureReplacements;
	}

	void WorkerThread()
	{
		std::unique_lock lock(s_workerMutex);
		while (s_workerRunning)
		{
			if (!s_jobQueue.empty())
			{
				// Moved out of the queue before unlocking, since a priority job inserted meanwhile
				// may shift the elements.
				std::function<void()> job = std::move(s_jobQueue.front().job);
				s_jobQueue.pop_front();
				lock.unlock();
				job();
				// What the job owns goes with it, outside the lock.
				job = nullptr;
				lock.lock();
			}
			else
			{
				// No condition is given because the loop tests both the flag and the queue again
				// after each wake-up, including a spurious one.
				s_workerWake.wait(lock);
			}
		}
	}

	// Clears all three under one lock, so no other thread sees them out of step. A load running at
	// that moment finds its entry gone and drops its result.
	void EmptyLoadState()
	{
		std::lock_guard lock(s_stateMutex);
		s_loadedImages.clear();
		s_pendingLoads.clear();
		s_completedLoads.clear();
	}

	std::string ReplacementFolder()
	{
		return Path::JoinPath(GameFolder(), "replacements");
	}

	std::string GameArchive()
	{
		return Path::JoinPath(DataFolders::Textures, s_serial + ".zip");
	}

	bool HasExtension(std::string_view name, std::string_view wanted)
	{
		const std::string_view extension = Path::ExtensionOf(name);
		if (extension.size() != wanted.size())
			return false;
		for (size_t i = 0; i < extension.size(); i++)
		{
			const char c = extension[i];
			if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != wanted[i])
				return false;
		}
		return true;
	}

	void ScanArchive(const std::string& path)
	{
		int error = 0;
		zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
		if (!archive)
			return;
		const zip_int64_t count = zip_get_num_entries(archive, 0);
		for (zip_int64_t i = 0; i < count; i++)
		{
			const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
			if (!entry || !LoaderForFile(entry))
				continue;
			// Folders inside the archive do not count, only the last part of the entry's name. The
			// entry is remembered by number, so the archive must not change between the scan and
			// the loads.
			if (std::optional<TextureName> name = ParseReplacementName(Path::FileNameOf(entry)))
				RegisterReplacementFile(*name, ReplacementFile{path, i});
		}
		CloseZipArchive(archive);
	}

	void WarnCaseMismatch()
	{
		const std::string& textures = DataFolders::Textures;
		std::optional<std::string> variant = FindCaseVariant(textures, s_serial);
		std::string expected = GameFolder();
		if (!variant)
		{
			variant = FindCaseVariant(GameFolder(), "replacements");
			expected = ReplacementFolder();
		}
		if (!variant)
		{
			variant = FindCaseVariant(textures, s_serial + ".zip");
			expected = GameArchive();
		}
		if (!variant)
			return;
		Host::QueueKeyedOSDMessage("TextureReplacementDirCaseMismatch",
			fmt::format(fmt::runtime(Host::TranslatedView("TextureReplacement",
							"Texture replacement directory {} will not work on case sensitive filesystems.\nRename it to {} "
							"to remove this warning.")),
				*variant, expected),
			OSDDuration);
	}

	// Reads a whole archive member into memory and loads it.
	bool ReadArchiveMember(const ReplacementFile& file, bool onlyBaseLevel, LoadedReplacementImage& image)
	{
		int error = 0;
		// Opened anew for each load, so the worker and the GS thread never share a libzip handle.
		zip_t* archive = zip_open(file.path.c_str(), ZIP_RDONLY, &error);
		if (!archive)
		{
			zip_error_t zipError;
			zip_error_init_with_code(&zipError, error);
			Logging::InfoWarningPrintf("Failed to open replacement texture zip file %s: %s", file.path.c_str(),
				zip_error_strerror(&zipError));
			zip_error_fini(&zipError);
			return false;
		}

		bool loaded = false;
		zip_stat_t stat;
		zip_stat_init(&stat);
		const zip_uint64_t index = static_cast<zip_uint64_t>(file.member);
		// libzip fills in only what it knows and marks it in valid, so the name and size are used
		// only when both bits are set.
		if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_NAME) && (stat.valid & ZIP_STAT_SIZE))
		{
			const std::string member = stat.name;
			const ImageLoader loader = LoaderForFile(member);
			if (loader && stat.size > MaxReplacementFileBytes)
			{
				Logging::InfoWarningPrintf("Failed to load replacement texture %s from zip file %s: %s", member.c_str(),
					file.path.c_str(), "the member is larger than any replacement image");
			}
			else if (loader)
			{
				std::vector<uint8_t> bytes(static_cast<size_t>(stat.size));
				zip_file_t* zf = zip_fopen_index(archive, index, 0);
				// A short or failed read (-1) differs from the size in the directory and counts as
				// a failure, so the loader only sees whole members.
				if (zf && zip_fread(zf, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size()))
				{
					MemoryFile memory(bytes.data(), bytes.size());
					loaded = loader(memory, member, image, onlyBaseLevel);
					if (!loaded)
						Logging::InfoWarningPrintf("Failed to load replacement texture %s", member.c_str());
				}
				else
				{
					const bool unsupported = !zf && zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_COMPNOTSUPP;
					Logging::InfoWarningPrintf("Failed to load replacement texture %s from zip file %s: %s", member.c_str(),
						file.path.c_str(), zf ? zip_file_strerror(zf) : zip_strerror(archive));
					if (unsupported)
					{
						Host::QueueKeyedOSDMessage("ZipCompressionNotSupported",
							fmt::format(fmt::runtime(Host::TranslatedView("TextureReplacement",
											"Zip file {} contains replacement textures with an unsupported compression "
											"type.\nUnzip the file to use its replacement textures.")),
								file.path),
							OSDDuration);
					}
				}
				if (zf)
					zip_fclose(zf);
			}
		}
		CloseZipArchive(archive);
		return loaded;
	}

	// Runs on the worker. The file is read and decoded without a lock, and the result counts only
	// if the request still stands when the lock is taken.
	void RunLoadJob(const TextureName& name, const ReplacementFile& file, bool mipmap, bool background)
	{
		LoadedReplacementImage image;
		const bool valid = ReadReplacementImage(file, !mipmap, image);
		std::lock_guard lock(s_stateMutex);
		// The entry must still be this job's: a cancel or a scan removed it, or a request a draw
		// waits for took over a background load and queued its own job.
		const auto pending = s_pendingLoads.find(name);
		// Say a precache job started with background true and a draw then put false in its place.
		// This job sees false against true and leaves the entry to the draw's own job.
		if (pending == s_pendingLoads.end() || pending->second != background)
			return;
		// The GS thread may have loaded the image itself in the meantime. Its copy is kept, and no
		// completed load is reported.
		if (s_loadedImages.contains(name))
		{
			s_pendingLoads.erase(pending);
			return;
		}
		// With the entry gone, the next lookup of this name can queue the load again.
		if (!valid)
		{
			s_pendingLoads.erase(pending);
			return;
		}
		// The pending entry stays, because UploadPendingTextures needs it to tell a precached
		// image from one a draw waits for.
		s_loadedImages.emplace(name, std::move(image));
		s_completedLoads.push_back({name, mipmap});
	}
} // namespace

// ------------------------------------------------------------------------------------------
// Folders and the scan

const std::string& GSTextureReplacements::GameSerial()
{
	return s_serial;
}

std::string GSTextureReplacements::FolderNameForSerial(std::string_view serial)
{
	// The serial comes from the disc and is joined into paths that get created.
	return Path::WithInvalidFileNameCharsReplaced(serial, true);
}

std::string GSTextureReplacements::GameFolder()
{
	return Path::JoinPath(DataFolders::Textures, s_serial);
}

void GSTextureReplacements::RegisterReplacementFile(const TextureName& name, ReplacementFile file)
{
	// The first file wins. ScanDirectory puts the game's own archive last, so a loose file in the
	// replacements folder takes precedence over a member of that archive.
	s_replacementFiles.try_emplace(name, std::move(file));
	TextureName withoutClut = name;
	withoutClut.clut_hash = 0;
	s_namesWithoutClut.insert(withoutClut);
}

const GSTextureReplacements::ReplacementFile* GSTextureReplacements::FindReplacementFile(const TextureName& name)
{
	const auto it = s_replacementFiles.find(name);
	return it != s_replacementFiles.end() ? &it->second : nullptr;
}

std::optional<std::string> GSTextureReplacements::FindCaseVariant(std::string_view parent, std::string_view wanted)
{
	std::vector<FoundFileInfo> found;
	FileSystem::FindMatchingFiles(parent, "*", FileSystem::FindFolders | FileSystem::FindHiddenFiles, &found);
	for (const FoundFileInfo& entry : found)
	{
		const std::string_view name = Path::FileNameOf(entry.FileName);
		// Equal lengths have to be checked first, since std::equal below reads as many characters
		// of wanted as name has. An exact match is no variant.
		if (name.size() != wanted.size() || name == wanted)
			continue;
		const bool sameIgnoringCase = std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
			const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
			return lower(a) == lower(b);
		});
		if (sameIgnoringCase)
			return entry.FileName;
	}
	return std::nullopt;
}

void GSTextureReplacements::CloseZipArchive(zip_t* archive)
{
	// After a failed zip_close the archive is still open, so it has to be discarded or it would
	// leak.
	if (zip_close(archive) != 0)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::Default, "Failed to close zip file: {}",
			zip_error_code_zip(zip_get_error(archive)));
		zip_discard(archive);
	}
}

void GSTextureReplacements::ScanDirectory()
{
	{
		// Jobs may still be about to use the state this rebuilds.
		std::unique_lock lock(s_workerMutex);
		// Without a thread nobody would empty the queue, so the wait is skipped then. The lock is
		// given up between looks to let the worker take jobs.
		while (s_workerThread.joinable() && !s_jobQueue.empty())
		{
			lock.unlock();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			lock.lock();
		}
	}

	// Cleared before the checks below, so that an empty serial or switched-off loading leaves
	// nothing of the previous game behind.
	s_replacementFiles.clear();
	s_namesWithoutClut.clear();
	EmptyLoadState();
	if (s_serial.empty() || !Options().LoadTextureReplacements)
		return;

	WarnCaseMismatch();

	std::vector<FoundFileInfo> files;
	FileSystem::FindMatchingFiles(ReplacementFolder(), "*",
		FileSystem::FindRecursive | FileSystem::FindHiddenFiles | FileSystem::FindFiles, &files);
	std::vector<std::string> paths;
	paths.reserve(files.size() + 1);
	for (FoundFileInfo& file : files)
		paths.push_back(std::move(file.FileName));
	if (FileSystem::IsFile(GameArchive()))
		paths.push_back(GameArchive());

	for (const std::string& path : paths)
	{
		const std::string_view fileName = Path::FileNameOf(path);
		if (HasExtension(fileName, "zip"))
		{
			ScanArchive(path);
			continue;
		}
		if (!LoaderForFile(fileName))
			continue;
		if (std::optional<TextureName> name = ParseReplacementName(fileName))
			RegisterReplacementFile(*name, ReplacementFile{path, -1});
	}

	if (s_replacementFiles.empty())
		return;
	if (Options().PrecacheTextureReplacements)
		QueuePrecacheLoads();
	if (Options().paltex && Options().texture_preloading != 2)
	{
		Logging::WriteView(LogLevel::Warning, ConsoleColour::Default,
			"Replacement textures were found, and GPU palette conversion is enabled without full preloading.");
		Logging::WriteView(LogLevel::Warning, ConsoleColour::Default,
			"Palette textures will be disabled. Please enable full preloading or disable GPU palette conversion.");
	}
}

bool GSTextureReplacements::HasReplacements()
{
	return !s_replacementFiles.empty();
}

// A yes is only a maybe: files for this texture may exist with other palettes only, in which case
// FindReplacementTexture still returns null.
bool GSTextureReplacements::HasReplacementForTexture(const GSTextureCache::HashCacheKey& key)
{
	return s_namesWithoutClut.contains(TextureName::FromKey(key.WithoutClutHash(), 0));
}

// ------------------------------------------------------------------------------------------
// Life cycle

void GSTextureReplacements::Startup()
{
	// The serial comes first, since every path of the scan is built from it. The worker starts
	// before the scan so that precache loads can begin at once.
	s_serial = FolderNameForSerial(VMManager::CopyDiscSerial());
	if (WorkerWanted())
		LaunchWorker();
	ScanDirectory();
}

void GSTextureReplacements::OnGameChanged()
{
	std::string serial = FolderNameForSerial(VMManager::CopyDiscSerial());
	if (serial == s_serial)
		return;
	s_serial = std::move(serial);
	ScanDirectory();
	ForgetDumpedTextures();
}

void GSTextureReplacements::OnOptionsChanged(const OlvixConfig::GraphicsOptions& previous)
{
	const OlvixConfig::GraphicsOptions& now = Options();
	// The worker is settled first, so jobs queued by a scan further down find it running.
	const bool running = IsWorkerRunning();
	if (running && !WorkerWanted())
		HaltWorker();
	else if (!running && WorkerWanted())
		LaunchWorker();

	if ((previous.DumpReplaceableTextures && !now.DumpReplaceableTextures) ||
		(previous.LoadTextureReplacements && !now.LoadTextureReplacements))
	{
		CancelPendingJobs();
	}

	if (!previous.LoadTextureReplacements && now.LoadTextureReplacements)
		ScanDirectory();
	else if (previous.LoadTextureReplacements && !now.LoadTextureReplacements)
		ClearReplacementState();

	if (previous.DumpReplaceableTextures && !now.DumpReplaceableTextures)
		ForgetDumpedTextures();

	// If loading was switched on in the same change, the scan has queued these already; names
	// still pending or loaded are passed over.
	if (now.LoadTextureReplacements && now.PrecacheTextureReplacements && !previous.PrecacheTextureReplacements)
		QueuePrecacheLoads();
}

void GSTextureReplacements::Teardown()
{
	// Has to come first: once the thread has ended, the rest can be cleared with no job running.
	HaltWorker();
	s_serial.clear();
	ClearReplacementState();
	ForgetDumpedTextures();
}

// ------------------------------------------------------------------------------------------
// Worker

void GSTextureReplacements::LaunchWorker()
{
	std::lock_guard lock(s_workerMutex);
	if (s_workerThread.joinable())
		return;
	// Set before the thread starts, or its first look at the flag would end it.
	s_workerRunning = true;
	s_workerThread = std::thread(WorkerThread);
}

void GSTextureReplacements::HaltWorker()
{
	{
		std::unique_lock lock(s_workerMutex);
		if (s_workerThread.joinable())
		{
			s_workerRunning = false;
			s_workerWake.notify_one();
			// The worker needs this lock to see the flag and leave, so joining while holding it
			// would never return.
			lock.unlock();
			s_workerThread.join();
			lock.lock();
			s_workerThread = std::thread();
		}
	}
	// Jobs queued while no worker ran are dropped too (dumps free their texels with them).
	CancelPendingJobs();
}

bool GSTextureReplacements::IsWorkerRunning()
{
	std::lock_guard lock(s_workerMutex);
	return s_workerThread.joinable();
}

void GSTextureReplacements::QueueWorkerJob(std::function<void()> job, bool priority)
{
	std::lock_guard lock(s_workerMutex);
	if (priority)
	{
		// With priority jobs P1 and P2 and a normal N1 queued, P3 goes in before N1: draws are
		// served in the order they asked, and normal jobs wait.
		auto position = s_jobQueue.begin();
		while (position != s_jobQueue.end() && position->priority)
			++position;
		s_jobQueue.insert(position, QueuedJob{std::move(job), true});
	}
	else
	{
		s_jobQueue.push_back(QueuedJob{std::move(job), false});
	}
	s_workerWake.notify_one();
}

void GSTextureReplacements::CancelPendingJobs()
{
	// Swapped out so that the jobs are destroyed without the worker lock, which the worker may be
	// waiting for.
	std::deque<QueuedJob> dropped;
	{
		std::lock_guard lock(s_workerMutex);
		dropped.swap(s_jobQueue);
	}
	// Dump jobs free their texel buffers here.
	dropped.clear();
	// Taken only after the worker lock is released, as other code takes the two in the opposite
	// order. A load already running finds no entry and discards its image; images loaded earlier
	// stay.
	std::lock_guard lock(s_stateMutex);
	s_pendingLoads.clear();
	s_completedLoads.clear();
}

void GSTextureReplacements::ClearReplacementState()
{
	s_replacementFiles.clear();
	s_namesWithoutClut.clear();
	EmptyLoadState();
}

size_t GSTextureReplacements::QueuedJobCount()
{
	std::lock_guard lock(s_workerMutex);
	return s_jobQueue.size();
}

// ------------------------------------------------------------------------------------------
// Loads

bool GSTextureReplacements::ReadReplacementImage(const ReplacementFile& file, bool onlyBaseLevel, LoadedReplacementImage& image)
{
	if (file.member < 0)
	{
		const ImageLoader loader = LoaderForFile(file.path);
		if (!loader)
			return false;
		FileSystem::OwnedStdioFile stream = FileSystem::OpenOwnedStdioFile(file.path, "rb");
		bool loaded = false;
		if (stream)
		{
			CFile cfile(stream.get());
			loaded = loader(cfile, file.path, image, onlyBaseLevel);
		}
		if (!loaded)
		{
			Logging::InfoWarningPrintf("Failed to load replacement texture %s", file.path.c_str());
			return false;
		}
	}
	else if (!ReadArchiveMember(file, onlyBaseLevel, image))
	{
		return false;
	}
	// Done here, for both kinds of file, so that for queued loads the decoding of compressed
	// blocks happens off the GS thread.
	ComputeAlphaRange(image);
	return true;
}

// Called with the state lock held, as image lies in s_loadedImages and must not be removed during
// the upload.
GSTexture* GSTextureReplacements::CreateTextureFromImage(const LoadedReplacementImage& image, bool mipmap)
{
	const bool compressed = image.format != GSTextureFormat::RGBA8;
	// Mipmaps are not generated for compressed blocks, so the texture gets just level 0; the
	// message is shown once per run.
	if (mipmap && compressed && image.mips.empty() && !s_mipmapWarningShown)
	{
		Logging::InfoWarningPrintf("Disabling autogenerated mipmaps on one or more compressed replacement textures.");
		Host::QueueIconOSDMessage("DisablingReplacementAutoGeneratedMipmap", ExclamationIcon,
			Host::TranslatedView("GS", "Disabling autogenerated mipmaps on one or more compressed replacement textures. "
									   "Please generate mipmaps when compressing your textures."),
			OSDDuration);
		s_mipmapWarningShown = true;
	}

	GSDevice* device = GSActiveDevice;
	if (!device)
		return nullptr;
	GSTexture* texture = device->AllocateTexture(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
		1 + static_cast<int32_t>(image.mips.size()), image.format, false);
	if (!texture)
		return nullptr;
	texture->Upload({0, 0, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height)}, image.pixels.data(), image.pitch, 0);
	// mips[0] is level 1. The bound on Levels() covers a device that made fewer levels than asked
	// for.
	for (size_t i = 0; i < image.mips.size() && static_cast<int32_t>(i + 1) < texture->Levels(); i++)
	{
		const LoadedReplacementImage::MipLevel& level = image.mips[i];
		texture->Upload({0, 0, static_cast<int32_t>(level.width), static_cast<int32_t>(level.height)}, level.pixels.data(),
			level.pitch, static_cast<int32_t>(i + 1));
	}
	return texture;
}

// The caller has to hold the state lock, because s_pendingLoads is read and changed here without
// taking it.
void GSTextureReplacements::QueueAsyncReplacementTextureLoad(const TextureName& name, const ReplacementFile& file, bool mipmap,
	bool background)
{
	const auto pending = s_pendingLoads.find(name);
	if (pending != s_pendingLoads.end())
	{
		if (background || !pending->second)
			return;
		// A draw waits for what was only being precached: load it again, ahead of the others.
		s_pendingLoads.erase(pending);
	}
	s_pendingLoads.emplace(name, background);
	// The job captures copies, so a later scan can clear the file map without touching it. The
	// flag is inverted: what is not background is priority.
	QueueWorkerJob([name, file, mipmap, background]() { RunLoadJob(name, file, mipmap, background); }, !background);
}

void GSTextureReplacements::QueuePrecacheLoads()
{
	// No draw is there to say whether it wants mipmaps, so the options decide for all of them.
	const bool mipmap = Options().TriFilter == 2 || Options().hw_mipmap;
	std::lock_guard lock(s_stateMutex);
	for (const auto& [name, file] : s_replacementFiles)
	{
		if (!s_loadedImages.contains(name))
			QueueAsyncReplacementTextureLoad(name, file, mipmap, true);
	}
}

// Null with pending true means the texture is to come through UploadPendingTextures; null with
// pending false means there is no replacement or the load failed.
GSTexture* GSTextureReplacements::FindReplacementTexture(const GSTextureCache::HashCacheKey& key, bool mipmapped, bool& pending,
	std::pair<uint8_t, uint8_t>& alphaRange)
{
	pending = false;
	const TextureName name = TextureName::FromKey(key, 0);
	const ReplacementFile* file = FindReplacementFile(name);
	if (!file)
		return nullptr;

	{
		std::lock_guard lock(s_stateMutex);
		const auto it = s_loadedImages.find(name);
		if (it != s_loadedImages.end())
		{
			alphaRange = {it->second.alpha_low, it->second.alpha_high};
			return CreateTextureFromImage(it->second, mipmapped);
		}
		if (Options().LoadTextureReplacementsAsync)
		{
			QueueAsyncReplacementTextureLoad(name, *file, mipmapped, false);
			pending = true;
			return nullptr;
		}
	}

	LoadedReplacementImage image;
	// The file is read without the lock. A failure is not remembered, so the next lookup tries
	// again.
	if (!ReadReplacementImage(*file, !mipmapped, image))
		return nullptr;
	std::lock_guard lock(s_stateMutex);
	// If a worker load got in first, its image is kept and this one dropped, and the texture is
	// made from the one in the map.
	const auto [it, inserted] = s_loadedImages.try_emplace(name, std::move(image));
	alphaRange = {it->second.alpha_low, it->second.alpha_high};
	return CreateTextureFromImage(it->second, mipmapped);
}

void GSTextureReplacements::UploadPendingTextures()
{
	std::lock_guard lock(s_stateMutex);
	for (const CompletedLoad& completed : s_completedLoads)
	{
		const auto pending = s_pendingLoads.find(completed.name);
		if (pending != s_pendingLoads.end())
		{
			const bool background = pending->second;
			s_pendingLoads.erase(pending);
			// A precached image waits for the lookup that wants it.
			if (background)
				continue;
		}
		const auto it = s_loadedImages.find(completed.name);
		if (it == s_loadedImages.end())
			continue;
		GSTexture* texture = CreateTextureFromImage(it->second, completed.mipmap);
		if (!texture)
			continue;
		// ToKey rebuilds the hash-cache key from the name. Without a cache nobody would take the
		// texture, so it is recycled.
		if (GSActiveTextureCache)
			GSActiveTextureCache->AddReplacementToHashCache(completed.name.ToKey(), texture, {it->second.alpha_low, it->second.alpha_high});
		else
			GSDevice::RecycleTexture(texture);
	}
	// Skipped entries go too: a precached image is found through s_loadedImages, not through this
	// list.
	s_completedLoads.clear();
}

uint32_t GSTextureReplacements::LoadedCount()
{
	std::lock_guard lock(s_stateMutex);
	return static_cast<uint32_t>(s_loadedImages.size());
}

bool GSTextureReplacements::IsLoadPending(const TextureName& name, bool* background)
{
	std::lock_guard lock(s_stateMutex);
	const auto it = s_pendingLoads.find(name);
	if (it == s_pendingLoads.end())
		return false;
	// Left unwritten when no load is pending, so callers must look at the result first.
	if (background)
		*background = it->second;
	return true;
}

bool GSTextureReplacements::IsImageLoaded(const TextureName& name)
{
	std::lock_guard lock(s_stateMutex);
	return s_loadedImages.contains(name);
}

size_t GSTextureReplacements::CompletedLoadCount()
{
	std::lock_guard lock(s_stateMutex);
	return s_completedLoads.size();
}
