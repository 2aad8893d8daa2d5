#include "core/VMManager/PerfMetrics.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace
{
	struct WorkerThread
	{
		Threading::ThreadRef thread;
		std::uint64_t baseline_ticks = 0;
	};

	// Workers register themselves from their own threads while the pool's owner resizes the list.
	std::mutex s_worker_mutex;
	std::vector<WorkerThread> s_worker_threads;
} // namespace

void PerfMetrics::ResizeWorkerThreads(std::size_t count)
{
	std::lock_guard lock(s_worker_mutex);
	s_worker_threads.clear();
	s_worker_threads.resize(count);
}

void PerfMetrics::SetWorkerThread(std::size_t index, Threading::ThreadRef&& thread)
{
	std::lock_guard lock(s_worker_mutex);
	if (index >= s_worker_threads.size())
		return;
	WorkerThread& worker = s_worker_threads[index];
	worker.thread = Threading::ThreadRef::TakeFrom(thread);
	worker.baseline_ticks = worker.thread.CpuTimeTicks();
}
