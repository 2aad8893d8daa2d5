#pragma once

#include "common/Threading.h"

#include <cstddef>

// Performance figures of the running machine. So far the registry of worker threads whose CPU
// time the overlay shows; every call may come from any thread.
namespace PerfMetrics
{
	// Drops every registered worker thread and makes room for count of them (0 empties the list).
	void ResizeWorkerThreads(std::size_t count);

	// Takes over the handle of worker index, with its CPU time so far as the baseline of its
	// usage. An index at or past the size set by ResizeWorkerThreads is ignored: a worker that
	// starts while its pool is being torn down must not write past the list.
	void SetWorkerThread(std::size_t index, Threading::ThreadRef&& thread);
} // namespace PerfMetrics
