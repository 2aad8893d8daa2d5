#pragma once

#include "core/HostServiceSeams.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace kvex::test
{
	// While one lives, the test plays the CPU thread: work posted through Host::RunOnCPUThread
	// (from any thread) waits here until the test runs it. One at a time.
	class PostedCpuWork
	{
	public:
		PostedCpuWork()
		{
			Host::Internal::SetCPUThreadRunner([this](std::function<void()> work, bool) {
				std::lock_guard lock(m_mutex);
				m_work.push_back(std::move(work));
			});
		}
		~PostedCpuWork() { Host::Internal::SetCPUThreadRunner(nullptr); }
		PostedCpuWork(const PostedCpuWork&) = delete;
		PostedCpuWork& operator=(const PostedCpuWork&) = delete;

		std::size_t Count()
		{
			std::lock_guard lock(m_mutex);
			return m_work.size();
		}

		// Runs what waits, oldest first; work posted meanwhile waits for the next call.
		void RunAll()
		{
			std::vector<std::function<void()>> work;
			{
				std::lock_guard lock(m_mutex);
				work.swap(m_work);
			}
			for (const std::function<void()>& function : work)
				function();
		}

	private:
		std::mutex m_mutex;
		std::vector<std::function<void()>> m_work;
	};
} // namespace kvex::test
