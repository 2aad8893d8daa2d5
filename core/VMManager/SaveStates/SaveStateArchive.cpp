/*
 * Takes a frozen machine from memory to a file on disk and reports the outcome. WriteStateFile
 * freezes the machine on the calling thread, moves an older file aside if asked, then passes the
 * buffer to ZipStateAndReport, either directly or through a worker. The workers share one
 * mutex-guarded list and counter, which let teardown wait for them. Failures travel through the
 * caller's callback, while a success with a slot number queues its own message.
 */
#include "core/VMManager/SaveStates/SaveStateArchive.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Dump/GSDumpReplayer.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace
{
	constexpr const char* kSaveIcon = "\xef\x83\x87"; // U+F0C7
	constexpr const char* kWarningIcon = "\xef\x81\xb1"; // U+F071
	constexpr float kSavedMessageSeconds = 2.5f;
	constexpr float kFailureMessageSeconds = 10.0f;

	// The workers that zip a state while the machine runs on. Each removes itself when done;
	// teardown waits for the rest, so no worker outlives the library's code.
	struct SaveStateThreads
	{
		// Guards both threads and running, which change together.
		std::mutex mutex;
		std::condition_variable finished;
		std::list<std::thread> threads;
		std::size_t running = 0;

		// A worker takes itself off the list before lowering running, so at zero the list is
		// empty; destroying a std::thread that is still joinable would end the program.
		~SaveStateThreads()
		{
			std::unique_lock lock(mutex);
			finished.wait(lock, [this]() { return running == 0; });
		}
	};
	SaveStateThreads s_threads;

	void StateZipThreadMain(std::unique_ptr<SaveStateArchiveEntries> entries, std::unique_ptr<SaveStateScreenshot> screenshot,
		SaveStateCompression compression, std::string path, std::int32_t slot, VMManager::SaveStateErrorCallback errorCallback)
	{
		VMManager::ZipStateAndReport(std::move(entries), std::move(screenshot), compression, path, slot, errorCallback);

		// Taken only after the zip step, so other saves can start while this one is being written.
		std::lock_guard lock(s_threads.mutex);
		const std::thread::id self = std::this_thread::get_id();
		const auto it = std::find_if(s_threads.threads.begin(), s_threads.threads.end(),
			[self](const std::thread& thread) { return thread.get_id() == self; });
		if (it != s_threads.threads.end())
		{
			// A thread cannot join itself, and erasing a joinable std::thread calls
			// std::terminate, so it is detached first.
			it->detach();
			s_threads.threads.erase(it);
		}
		s_threads.running--;
		s_threads.finished.notify_all();
	}
} // namespace

void VMManager::ZipStateAndReport(std::unique_ptr<SaveStateArchiveEntries> entries,
	std::unique_ptr<SaveStateScreenshot> screenshot, const SaveStateCompression& compression, const std::string& path,
	std::int32_t slot, const SaveStateErrorCallback& errorCallback)
{
	const Stopwatch timer;
	Error error;
	if (!SaveState_WriteZip(std::move(entries), std::move(screenshot), path, compression, &error))
	{
		if (errorCallback)
			errorCallback(error.GetDescription());
		return;
	}
	// Slot -1 is a state without a slot, and a worker may finish after the machine has gone;
	// neither case shows a message.
	if (slot >= 0 && HasActiveVM())
	{
		Host::QueueIconOSDMessage(fmt::format("SaveStateSlot{}", slot), kSaveIcon,
			fmt::format(fmt::runtime(Host::TranslatedView("VMManager", "Saved state to slot {}.")), slot), kSavedMessageSeconds);
	}
	Logging::VerbosePrintf("Zipping save state to '%s' took %.2f ms", path.c_str(), timer.ElapsedMilliseconds());
}

void VMManager::WriteStateFile(std::string path, std::int32_t slot, bool zipOnThread, bool backup,
	SaveStateErrorCallback errorCallback)
{
	// Holds errorCallback by reference, so it must not be called once the callback has been moved
	// to a worker further down.
	auto fail = [&errorCallback](const std::string& message) {
		if (errorCallback)
			errorCallback(message);
	};

	if (GSDumpReplayer::IsActive())
	{
		fail(std::string(Host::TranslatedView("VMManager", "Cannot save state while replaying a GS dump.")));
		return;
	}

	Error error;
	std::unique_ptr<SaveStateArchiveEntries> entries = SaveState_BuildArchiveEntries(&error);
	if (!entries)
	{
		fail(error.GetDescription());
		return;
	}
	// The settings of the moment go with the state: the zip step may run after they change.
	const SaveStateCompression compression = SaveStateCurrentCompression();
	std::unique_ptr<SaveStateScreenshot> screenshot = SaveState_CaptureScreenshot();

	// The old file is moved only after the freeze has succeeded, so a failed freeze leaves it in
	// place. A path ending in .03.kst becomes .03.kst.backup, the name SlotFileName builds for a
	// backup.
	if (backup && FileSystem::IsFile(path))
	{
		const std::string backupPath = path + ".backup";
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Creating save state backup {}...", backupPath);
		if (!FileSystem::MovePath(path, backupPath))
		{
			fail(fmt::format(fmt::runtime(Host::TranslatedView("VMManager", "Cannot back up old save state '{}'.")),
				Path::FileNameOf(path)));
			return;
		}
	}

	if (zipOnThread)
	{
		// The lock is held until the thread is in the list, so even a worker that finishes at once
		// waits and then finds its own entry.
		std::lock_guard lock(s_threads.mutex);
		s_threads.running++;
		s_threads.threads.emplace_back(StateZipThreadMain, std::move(entries), std::move(screenshot), compression,
			std::move(path), slot, std::move(errorCallback));
	}
	else
	{
		ZipStateAndReport(std::move(entries), std::move(screenshot), compression, path, slot, errorCallback);
	}

	MemcardWarnIfNotSavedRecently();
}

void VMManager::WaitForSaveStateThreads()
{
	// The wait releases the mutex while it sleeps; workers need it to sign off.
	std::unique_lock lock(s_threads.mutex);
	s_threads.finished.wait(lock, []() { return s_threads.running == 0; });
}

std::size_t VMManager::SaveStateThreadCount()
{
	std::lock_guard lock(s_threads.mutex);
	return s_threads.threads.size();
}

void SaveState_ReportLoadFailure(std::string_view message, std::optional<std::int32_t> slot, bool backup)
{
	std::string text;
	if (slot.has_value())
	{
		const std::string_view format = backup ? Host::TranslatedView("SaveState", "Failed to load state from backup slot {}: {}")
											   : Host::TranslatedView("SaveState", "Failed to load state from slot {}: {}");
		// Slot 3 with backup set gives "Failed to load state from backup slot 3: " and the
		// message. The format is a runtime one because translated text is not known at compile
		// time.
		text = fmt::format(fmt::runtime(format), *slot, message);
	}
	else
	{
		text = fmt::format(fmt::runtime(Host::TranslatedView("SaveState", "Failed to load state: {}")), message);
	}
	Host::QueueIconOSDMessage("LoadState", kWarningIcon, text, kFailureMessageSeconds);
}

void SaveState_ReportSaveFailure(std::string_view message, std::optional<std::int32_t> slot)
{
	std::string text;
	if (slot.has_value())
		text = fmt::format(fmt::runtime(Host::TranslatedView("SaveState", "Failed to save state to slot {}: {}")), *slot, message);
	else
		text = fmt::format(fmt::runtime(Host::TranslatedView("SaveState", "Failed to save state: {}")), message);
	Host::QueueIconOSDMessage("SaveState", kWarningIcon, text, kFailureMessageSeconds);
}
