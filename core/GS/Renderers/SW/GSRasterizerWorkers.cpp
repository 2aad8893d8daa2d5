/*
 * Spreads the software renderer's draws over worker threads, with one ring of queued draws per
 * worker. GSRasterizerWorkers::Queue turns a draw's rows into bands, looks up the owner of each
 * band and pushes the same reference into those owners' rings; each worker takes its ring in order
 * and calls the process function with its own context. The queueing thread moves the write
 * position and the worker the read position, so draws cross over without a lock. Sync compares the
 * two positions first and waits only if some ring still holds draws.
 */
#include "core/GS/Renderers/SW/GSRasterizerWorkers.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/GSPerfCounters.h"
#include "core/VMManager/PerfMetrics.h"
#include "core/VMManager/VMManager.h"

#include <algorithm>
#include <new>
#include <thread>

GSRasterizerJobQueue::GSRasterizerJobQueue(int index, int32_t processor, GSRasterizerProcessFunction process, void* context)
	: m_index(index)
	, m_processor(processor)
	, m_process(process)
	, m_context(context)
{
}

// Allocates the ring before the thread starts, because Run reads the slots as soon as it is woken.
// On a failure the unique_ptr destroys the half-built queue, and m_started tells the destructor
// whether there is a thread to join.
std::unique_ptr<GSRasterizerJobQueue> GSRasterizerJobQueue::Create(int index, int32_t processor, GSRasterizerProcessFunction process,
	void* context, Error* error)
{
	std::unique_ptr<GSRasterizerJobQueue> queue(new (std::nothrow) GSRasterizerJobQueue(index, processor, process, context));
	if (queue)
		queue->m_slots.reset(new (std::nothrow) GSRingHeap::SharedPtr<GSRasterizerData>[RingSize]);
	if (!queue || !queue->m_slots)
	{
		Error::StoreTextMoved(error, fmt::format("Out of memory for the draw ring of software renderer worker {}.", index));
		return nullptr;
	}

	// The thread keeps a plain pointer: the queue stays at its heap address when the unique_ptr is
	// moved, and the destructor joins the thread before the memory goes.
	GSRasterizerJobQueue* const self = queue.get();
	if (!queue->m_thread.Start([self] { self->Run(); }))
	{
		Error::StoreTextMoved(error, fmt::format("Failed to start software renderer worker thread GS-SW-{}.", index));
		return nullptr;
	}
	queue->m_started = true;
	return queue;
}

GSRasterizerJobQueue::~GSRasterizerJobQueue()
{
	if (m_started)
	{
		RequestStop();
		m_thread.Join();
	}
	// The slots' destruction drops the references of the draws still queued.
}

void GSRasterizerJobQueue::RequestStop()
{
	// Set before the signal, so that a worker woken by it already finds the flag.
	m_exit.store(true, std::memory_order_release);
	m_wakeup.SignalWork();
}

void GSRasterizerJobQueue::Push(const GSRingHeap::SharedPtr<GSRasterizerData>& data)
{
	// Relaxed is enough, as the producer is the only thread that stores this position.
	const uint64_t write = m_write.load(std::memory_order_relaxed);
	const uint64_t next = (write + 1) % RingSize;
	// One slot stays unused so that equal positions can only mean an empty ring. With read at 0
	// and write at 65535, next is 0 and the producer yields until the worker has finished a draw.
	// The acquire pairs with the worker's release store, so a slot is reused only after the worker
	// has cleared it.
	while (next == m_read.load(std::memory_order_acquire))
		std::this_thread::yield();

	m_slots[write] = data;
	m_write.store(next, std::memory_order_release);
	m_wakeup.SignalWork();
}

bool GSRasterizerJobQueue::IsEmpty() const
{
	// Meant for the producer thread, which is why its own write position is read relaxed. The
	// acquire on the read position makes the worker's finished pixels visible to a caller that
	// gets true.
	return m_read.load(std::memory_order_acquire) == m_write.load(std::memory_order_relaxed);
}

void GSRasterizerJobQueue::WaitIdle()
{
	m_wakeup.AwaitIdleSpinning();
}

void GSRasterizerJobQueue::StartWorkerThread()
{
	Threading::NameCurrentThread(fmt::format("GS-SW-{}", m_index));
	Threading::ThreadRef self = Threading::ThreadRef::ForCallingThread();
	// Mask 0 lifts the affinity inherited from the starting thread; NotPinned matches neither
	// branch and keeps it.
	if (m_processor == AnyProcessor)
		self.SetAffinity(0);
	else if (m_processor != NotPinned)
	{
		const uint32_t processor = static_cast<uint32_t>(m_processor);
		if (Logging::HighestActiveLevel() >= LogLevel::Info)
		{
			// The mask form, for processors a 64-bit mask can name.
			const uint64_t mask = processor < 64 ? (uint64_t{1} << processor) : 0;
			Logging::WriteFormatted(
				LogLevel::Info, ConsoleColour::White, "Pinning GS thread {} to CPU {} (0x{:x})", m_index, processor, mask);
		}
		self.PinToProcessor(processor);
	}
	// The metrics need an entry for this index already: GSRasterizerWorkers::Create sizes their
	// list before it starts the first worker.
	PerfMetrics::SetWorkerThread(static_cast<size_t>(m_index), std::move(self));
}

void GSRasterizerJobQueue::Run()
{
	StartWorkerThread();

	uint64_t read = m_read.load(std::memory_order_relaxed);
	for (;;)
	{
		m_wakeup.AwaitWorkSpinning();
		if (m_exit.load(std::memory_order_acquire))
			break;

		// The write position is loaded again on each pass, so draws pushed meanwhile are taken
		// without going back to waiting.
		while (read != m_write.load(std::memory_order_acquire))
		{
			// A stop leaves the rest of the ring undrawn.
			if (m_exit.load(std::memory_order_acquire))
				break;
			m_process(m_context, *m_slots[read]);
			// Dropped before the read position moves: once the producer sees the slot as free, the
			// worker no longer touches it. If this was the last reference, the draw's record is
			// destroyed here, on the worker thread.
			m_slots[read].reset();
			read = (read + 1) % RingSize;
			m_read.store(read, std::memory_order_release);
		}
	}

	m_wakeup.Shutdown();
}

std::vector<int32_t> GSRasterizerWorkers::WorkerProcessors(int count)
{
	std::vector<int32_t> assigned(static_cast<size_t>(count), GSRasterizerJobQueue::NotPinned);
	if (!CurrentConfig.EnableThreadPinning)
		return assigned;

	// What the thread pinning left next to the GS thread; empty while nothing is pinned.
	const std::vector<uint32_t> processors = VMManager::SoftwareRendererProcessors();
	// Pinning is all or nothing: with 4 workers and 3 processors none is pinned, and each is
	// allowed everywhere.
	if (processors.size() < assigned.size())
	{
		if (Logging::HighestActiveLevel() >= LogLevel::Warning)
		{
			Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange,
				"Not pinning SW threads, we need {} processors, but only have {}", count, processors.size());
		}
		std::fill(assigned.begin(), assigned.end(), GSRasterizerJobQueue::AnyProcessor);
		return assigned;
	}

	for (size_t j = 0; j < assigned.size(); j++)
		assigned[j] = static_cast<int32_t>(processors[j]);
	return assigned;
}

GSRasterizerWorkers* GSRasterizerWorkers::Create(int count, int bandShift, GSRasterizerProcessFunction process, void* const* contexts,
	Error* error)
{
	if (count < 1 || count > MaxWorkers)
	{
		Error::StoreTextMoved(error, fmt::format("{} software renderer workers asked for; 1 to {} are possible.", count, MaxWorkers));
		return nullptr;
	}

	try
	{
		std::unique_ptr<GSRasterizerWorkers> workers(new GSRasterizerWorkers());
		workers->m_band_shift = bandShift;
		// The extra count entries leave room past the last row. With a band shift of 4 and 3
		// workers the table has 128 + 3 = 131 entries, owned by 0, 1, 2, 0, 1 and so on.
		const size_t bands = static_cast<size_t>(2048 >> bandShift) + static_cast<size_t>(count);
		workers->m_band_owner.resize(bands);
		for (size_t k = 0; k < bands; k++)
			workers->m_band_owner[k] = static_cast<uint8_t>(k % static_cast<size_t>(count));

		PerfMetrics::ResizeWorkerThreads(static_cast<size_t>(count));
		const std::vector<int32_t> processors = WorkerProcessors(count);
		workers->m_queues.reserve(static_cast<size_t>(count));
		for (int j = 0; j < count; j++)
		{
			std::unique_ptr<GSRasterizerJobQueue> queue = GSRasterizerJobQueue::Create(j, processors[static_cast<size_t>(j)], process,
				contexts[j], error);
			if (!queue)
				return nullptr; // the workers started so far are joined by the destructor
			workers->m_queues.push_back(std::move(queue));
		}
		return workers.release();
	}
	catch (const std::bad_alloc&)
	{
		Error::StoreText(error, "Out of memory for the software renderer's workers.");
		return nullptr;
	}
}

GSRasterizerWorkers::~GSRasterizerWorkers()
{
	PerfMetrics::ResizeWorkerThreads(0);
	// Each reset stops and joins one worker before the next is asked to stop.
	for (std::unique_ptr<GSRasterizerJobQueue>& queue : m_queues)
		queue.reset();
}

int GSRasterizerWorkers::Count() const
{
	return static_cast<int>(m_queues.size());
}

GSRasterizerJobQueue& GSRasterizerWorkers::Worker(int index)
{
	return *m_queues[static_cast<size_t>(index)];
}

void GSRasterizerWorkers::Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data)
{
	const GSRect& bbox = data->bbox;
	// The scissor stays inside the 2048-pixel grid, which the band table covers.
	const int scissorTop = std::clamp(data->scissor.top, 0, 2048);
	const int scissorBottom = std::clamp(data->scissor.bottom, scissorTop, 2048);
	const int top = std::clamp(bbox.top, scissorTop, scissorBottom);
	const int bottom = std::clamp(bbox.bottom, scissorTop, scissorBottom);

	const int count = Count();
	const int first = top >> m_band_shift;
	// The end is rounded up to whole bands and capped at count bands, since that many neighbouring
	// bands already name every worker once. With a band shift of 4 and 3 workers, rows 20 to 49
	// (bottom 50) give first 1 and end 4, so bands 1, 2 and 3 go to workers 1, 2 and 0.
	const int end = std::min(first + count, (bottom + (1 << m_band_shift) - 1) >> m_band_shift);
	for (int band = first; band < end; band++)
		m_queues[m_band_owner[static_cast<size_t>(band)]]->Push(data);
}

bool GSRasterizerWorkers::IsSynced() const
{
	for (const std::unique_ptr<GSRasterizerJobQueue>& queue : m_queues)
	{
		if (!queue->IsEmpty())
			return false;
	}
	return true;
}

void GSRasterizerWorkers::Sync()
{
	if (IsSynced())
		return;
	for (std::unique_ptr<GSRasterizerJobQueue>& queue : m_queues)
		queue->WaitIdle();
	GSLivePerfCounters[GSPerfCounters::SyncPoint] += 1.0;
}
