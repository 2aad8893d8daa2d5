// Background hard-disk image creation: a joinable worker per creation over the DEV9 image writer,
// its progress dialog and its closing toast.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUIHddCreate.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kIconImage = "\uF0A0";
		constexpr const char* kIconFailure = "\uF071";
		constexpr const char* kIconSuccess = "\uF058";
		constexpr float kOutcomeToastSeconds = 3.0f;
		constexpr float kDeleteFailedToastSeconds = 5.0f;
		constexpr unsigned kGigabyteShift = 30;
		constexpr unsigned kMebibyteShift = 20;
		constexpr std::uint64_t kMebibyteRoundUp = (std::uint64_t{1} << kMebibyteShift) - 1;

		std::int32_t MebibytesRoundedUp(std::uint64_t bytes)
		{
			return static_cast<std::int32_t>((bytes + kMebibyteRoundUp) >> kMebibyteShift);
		}

		struct RunningCreation
		{
			std::shared_ptr<HddCreateInProgress> creation;
			std::thread worker;
		};

		// The running creations, and the workers that have left the list but may still be returning:
		// both joined by CancelAll, the finished ones also by the next start. At exit whatever is
		// left is cancelled and joined, since a joinable thread must never be destroyed.
		struct Registry
		{
			std::mutex mutex;
			std::vector<RunningCreation> running;
			std::vector<std::thread> finished;
			HddCreateInProgress::StageObserver observer;

			~Registry() { HddCreateInProgress::CancelAll(); }
		};
		Registry s_registry;
		std::atomic<std::int32_t> s_counter{0};

		void JoinAll(std::vector<std::thread>& workers)
		{
			for (std::thread& worker : workers)
			{
				if (worker.joinable())
					worker.join();
			}
		}

		void RunCreation(const std::shared_ptr<HddCreateInProgress>& creation)
		{
			creation->Run();
			// Toasts belong to the GS thread; the task keeps values only, never the creation.
			const bool failed = creation->Errored();
			const std::uint64_t gigabytes = creation->Size() >> kGigabyteShift;
			MTGS::PostToGSThread([failed, gigabytes] {
				if (failed)
					ImGuiFullscreen::ShowBriefMessage(kIconFailure, "Failed to create HDD image.", kOutcomeToastSeconds);
				else
					ImGuiFullscreen::ShowBriefMessage(kIconSuccess,
						fmt::format("HDD image ({} GB) created successfully.", gigabytes), kOutcomeToastSeconds);
			});

			const std::lock_guard lock(s_registry.mutex);
			const auto it = std::find_if(s_registry.running.begin(), s_registry.running.end(),
				[&creation](const RunningCreation& entry) { return entry.creation == creation; });
			// Gone when CancelAll took the list: it joins this worker itself.
			if (it != s_registry.running.end())
			{
				s_registry.finished.push_back(std::move(it->worker));
				s_registry.running.erase(it);
			}
		}
	} // namespace

	HddCreateInProgress::HddCreateInProgress(std::string identifier, std::string path, std::uint64_t size)
		: HddCreate(std::move(path), size)
		, m_identifier(std::move(identifier))
	{
	}

	HddCreateInProgress::~HddCreateInProgress() = default;

	bool HddCreateInProgress::StartCreation(const std::string& path, std::int32_t sizeGb)
	{
		if (sizeGb <= 0 || path.empty())
			return false;
		std::string identifier = fmt::format("hdd_create_{}", s_counter.fetch_add(1) + 1);

		if (FileSystem::IsFile(path) && !FileSystem::RemoveFile(path))
		{
			ImGuiFullscreen::ShowBriefMessage(fmt::format("{} HDD Creation Failed", kIconFailure),
				fmt::format("Failed to delete existing HDD image file '{}'. Please check file permissions and try again.",
					Path::FileNameOf(path)),
				kDeleteFailedToastSeconds);
			return false;
		}

		auto creation = std::make_shared<HddCreateInProgress>(std::move(identifier), path,
			static_cast<std::uint64_t>(sizeGb) << kGigabyteShift);
		std::vector<std::thread> finished;
		{
			const std::lock_guard lock(s_registry.mutex);
			creation->m_observer = s_registry.observer;
			// Started under the lock, so that the worker finds its entry when it leaves the list.
			s_registry.running.push_back({creation, std::thread([creation] { RunCreation(creation); })});
			finished.swap(s_registry.finished);
		}
		JoinAll(finished);
		return true;
	}

	void HddCreateInProgress::CancelAll()
	{
		std::vector<std::thread> workers;
		{
			const std::lock_guard lock(s_registry.mutex);
			for (RunningCreation& entry : s_registry.running)
			{
				entry.creation->RequestCancel();
				workers.push_back(std::move(entry.worker));
			}
			s_registry.running.clear();
			for (std::thread& worker : s_registry.finished)
				workers.push_back(std::move(worker));
			s_registry.finished.clear();
		}
		// Outside the lock: a worker takes it on its way out.
		JoinAll(workers);
	}

	std::size_t HddCreateInProgress::RunningCount()
	{
		const std::lock_guard lock(s_registry.mutex);
		return s_registry.running.size();
	}

	void HddCreateInProgress::SetStageObserverForTest(StageObserver observer)
	{
		const std::lock_guard lock(s_registry.mutex);
		s_registry.observer = std::move(observer);
	}

	std::string HddCreateInProgress::ProgressMessage(std::int32_t writtenMiB) const
	{
		return fmt::format("{} Creating HDD Image\n{} / {} MiB", kIconImage, writtenMiB, m_requiredMiB);
	}

	void HddCreateInProgress::OnStart()
	{
		m_requiredMiB = MebibytesRoundedUp(Size());
		ImGuiFullscreen::StartProgressDialog(m_identifier.c_str(), ProgressMessage(0), 0, m_requiredMiB, 0);
		if (m_observer)
			m_observer(*this, Stage::Started);
	}

	void HddCreateInProgress::ReportProgress(std::uint64_t bytesWritten)
	{
		const std::int32_t written = MebibytesRoundedUp(bytesWritten);
		ImGuiFullscreen::UpdateProgressDialog(m_identifier.c_str(), ProgressMessage(written), 0, m_requiredMiB, written);
		if (m_observer)
			m_observer(*this, Stage::Progress);
	}

	void HddCreateInProgress::OnFinish()
	{
		ImGuiFullscreen::CloseProgressDialog(m_identifier.c_str());
	}
} // namespace FullscreenUI
