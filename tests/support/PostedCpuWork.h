#pragma once

#include "core/HostServiceSeams.h"

#include <chrono>
#include <condition_variable>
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
				{
					std::lock_guard lock(m_mutex);
					m_work.push_back(std::move(work));
				}
				m_posted.notify_all();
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

		// Waits (bounded) until at least this much work waits; false when the time ran out.
		bool WaitForCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
		{
			std::unique_lock lock(m_mutex);
			return m_posted.wait_for(lock, limit, [&] { return m_work.size() >= count; });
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
		std::condition_variable m_posted;
		std::vector<std::function<void()>> m_work;
	};
} // namespace kvex::test
