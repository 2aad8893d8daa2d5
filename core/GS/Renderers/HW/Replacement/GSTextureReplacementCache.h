#pragma once

#include "core/GS/Renderers/HW/Replacement/GSTextureReplacementFiles.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class GSTexture;
typedef struct zip zip_t;

// The state behind GSTextureReplacements: the replacement files found by the scan, the images
// loaded from them, the loads under way, and the worker thread that runs loads and dump writes.
//
// Two locks: the worker lock (job queue, thread) and the state lock (loaded images, pending and
// completed loads). The GS thread takes the worker lock inside the state lock; the worker never
// holds both, and no lock is held while a file is read. The file map is written only by the scan
// on the GS thread once the queue has drained; jobs carry copies of what they need.
namespace GSTextureReplacements
{
	// The game serial as it appears in folder names (unsafe characters replaced).
	const std::string& GameSerial();
	// The serial of a disc made safe to join into paths.
	std::string FolderNameForSerial(std::string_view serial);
	// The "Textures" folder joined with the serial, and its "replacements" folder.
	std::string GameFolder();

	// Adds a file under a name unless the name has one already.
	void RegisterReplacementFile(const TextureName& name, ReplacementFile file);
	// The file registered under the name, or null.
	const ReplacementFile* FindReplacementFile(const TextureName& name);
	// A subfolder of parent whose name equals wanted but for letter case, or none.
	std::optional<std::string> FindCaseVariant(std::string_view parent, std::string_view wanted);
	// Closes an archive; on failure logs libzip's code and discards it.
	void CloseZipArchive(zip_t* archive);

	// Reads and decodes a replacement file, with the alpha range of level 0. False (logged) when
	// it cannot be loaded.
	bool ReadReplacementImage(const ReplacementFile& file, bool onlyBaseLevel, LoadedReplacementImage& image);
	// A device texture holding the image (and its mip levels), or null.
	GSTexture* CreateTextureFromImage(const LoadedReplacementImage& image, bool mipmap);

	// Queues a load of the file on the worker unless one is pending; a request a draw waits for
	// (not background) takes over a pending background one and runs before every background job.
	void QueueAsyncReplacementTextureLoad(const TextureName& name, const ReplacementFile& file, bool mipmap, bool background);
	// Queues background loads of every replacement not loaded yet.
	void QueuePrecacheLoads();

	// Jobs run on the worker in queue order; a priority job goes behind the last priority job,
	// ahead of every normal one.
	void QueueWorkerJob(std::function<void()> job, bool priority);
	void LaunchWorker();
	// Stops the worker after the job it runs; queued jobs are dropped.
	void HaltWorker();
	bool IsWorkerRunning();
	// Drops the queued jobs and every pending and completed load.
	void CancelPendingJobs();
	// Forgets every replacement file, loaded image and load.
	void ClearReplacementState();

	// For tests and the overlay: the state lock's view.
	bool IsLoadPending(const TextureName& name, bool* background = nullptr);
	bool IsImageLoaded(const TextureName& name);
	size_t CompletedLoadCount();
	size_t QueuedJobCount();
} // namespace GSTextureReplacements
