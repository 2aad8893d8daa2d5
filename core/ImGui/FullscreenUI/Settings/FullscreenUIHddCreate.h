#pragma once

// Hard-disk images created in the background for the network and hard-disk page: each creation
// writes on a worker of its own, shows its progress as a background progress dialog under an
// identifier of its own, and ends with a toast on the GS thread. The workers stay joinable: the
// front end's teardown cancels them and waits for them, so that none outlives the front end.

#include "core/DEV9/HddCreate.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace FullscreenUI
{
	class HddCreateInProgress final : public HddCreate
	{
	public:
		HddCreateInProgress(std::string identifier, std::string path, std::uint64_t size);
		~HddCreateInProgress() override;

		// Starts writing an image of sizeGb gigabytes at path (an existing file is deleted first).
		// False when nothing started: a size of 0 or less, an empty path, or an existing file that
		// cannot be deleted (reported with a toast). GS thread.
		static bool StartCreation(const std::string& path, std::int32_t sizeGb);
		// Requests every running creation to stop, then waits for their workers; each stops at its
		// next per-megabyte check, deletes its partial file and still queues its failure toast.
		static void CancelAll();
		// Creations whose worker has not finished yet.
		static std::size_t RunningCount();

		const std::string& Identifier() const { return m_identifier; }

		// Tests: called on the worker right after the progress dialog opened (Started) or was
		// updated (Progress). Installed while no creation runs; a creation keeps the one it started
		// with.
		enum class Stage : std::uint8_t
		{
			Started,
			Progress,
		};
		using StageObserver = std::function<void(HddCreateInProgress& creation, Stage stage)>;
		static void SetStageObserverForTest(StageObserver observer);

	protected:
		void OnStart() override;
		void OnFinish() override;
		void ReportProgress(std::uint64_t bytesWritten) override;

	private:
		std::string ProgressMessage(std::int32_t writtenMiB) const;

		std::string m_identifier;
		std::int32_t m_requiredMiB = 0;
		StageObserver m_observer;
	};
} // namespace FullscreenUI
