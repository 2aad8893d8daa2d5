#pragma once

#include "common/Threading.h"
#include "common/WorkerWakeup.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Error;

// Draws a queued draw on a worker thread; context is what the worker was created with (its
// rasterizer).
using GSRasterizerProcessFunction = void (*)(void* context, GSRasterizerData& data);

// One worker thread of the rasterizer list with its ring of queued draws. The ring has one
// producer (the thread that queues draws) and one consumer (the worker); the write position is
// stored after the slot with release order and read by the worker with acquire order, and the
// worker moves the read position only after it has drawn the slot's draw and dropped it.
class GSRasterizerJobQueue
{
public:
	static constexpr uint32_t RingSize = 65536; // holds at most RingSize - 1 draws
	// A worker that keeps the affinity of the thread that started it.
	static constexpr int32_t NotPinned = -1;
	// A worker allowed on every processor. Threads inherit their creator's affinity, so a worker
	// the GS thread starts while it is pinned would otherwise share the GS thread's processor.
	static constexpr int32_t AnyProcessor = -2;

	// Starts worker index: names it "GS-SW-<index>", pins it to the host processor (a Linux CPU
	// id, NotPinned or AnyProcessor), registers it with the performance metrics and waits for
	// draws. Null, with error set, when the ring cannot be allocated or the thread cannot start.
	static std::unique_ptr<GSRasterizerJobQueue> Create(int index, int32_t processor, GSRasterizerProcessFunction process,
		void* context, Error* error);

	// Stops the worker (draws still queued are dropped undrawn) and joins it.
	~GSRasterizerJobQueue();

	GSRasterizerJobQueue(const GSRasterizerJobQueue&) = delete;
	GSRasterizerJobQueue& operator=(const GSRasterizerJobQueue&) = delete;

	// Queues a reference to data and wakes the worker; waits, yielding, while the ring is full.
	void Push(const GSRingHeap::SharedPtr<GSRasterizerData>& data);
	// True when the worker has drawn everything queued.
	bool IsEmpty() const;
	// Returns once the worker is idle (spinning or asleep), or has stopped.
	void WaitIdle();
	// Asks the worker to stop at its next draw boundary without drawing the rest, and returns at
	// once. The destructor does this before it joins.
	void RequestStop();

private:
	GSRasterizerJobQueue(int index, int32_t processor, GSRasterizerProcessFunction process, void* context);

	void Run();
	void StartWorkerThread();

	alignas(64) std::atomic<uint64_t> m_write{0};
	alignas(64) std::atomic<uint64_t> m_read{0};
	alignas(64) std::unique_ptr<GSRingHeap::SharedPtr<GSRasterizerData>[]> m_slots;
	std::atomic<bool> m_exit{false};
	Threading::WorkerWakeup m_wakeup;
	Threading::Thread m_thread;
	bool m_started = false;
	int m_index;
	int32_t m_processor;
	GSRasterizerProcessFunction m_process;
	void* m_context;
};

// The worker threads of a rasterizer list: one job queue per worker and the band table that says
// which worker owns which band of rows. Band k (2^band shift rows) belongs to worker k mod count.
class GSRasterizerWorkers
{
public:
	// "extrathreads" is 16-bit; each worker costs a thread, a rasterizer and a 512 KB ring.
	static constexpr int MaxWorkers = 64;

	// Starts count workers (1 to MaxWorkers); worker j draws with contexts[j]. With the core
	// setting "EnableThreadPinning" and at least count processors left to the software renderer
	// by the thread pinning, worker j is pinned to entry j of that list. Null, with error set,
	// when a worker cannot start or memory runs out; the workers started by then are stopped and
	// joined. The caller owns the result (a plain pointer: the per-ISA rasterizer lists
	// instantiate no library templates).
	static GSRasterizerWorkers* Create(int count, int bandShift, GSRasterizerProcessFunction process,
		void* const* contexts, Error* error);

	// Stops and joins every worker; draws still queued are dropped undrawn.
	~GSRasterizerWorkers();

	GSRasterizerWorkers(const GSRasterizerWorkers&) = delete;
	GSRasterizerWorkers& operator=(const GSRasterizerWorkers&) = delete;

	// Hands data to the workers whose bands the draw's box, clipped to its scissor, touches (each
	// at most once). A box without rows still goes to the owner of its top row's band, unless
	// that row starts a band.
	void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data);
	// Returns when every worker has drawn everything queued so far; counts a sync point when it
	// had to wait.
	void Sync();
	bool IsSynced() const;

	int Count() const;
	GSRasterizerJobQueue& Worker(int index);

	// The processors of count workers: NotPinned for each without "EnableThreadPinning",
	// AnyProcessor for each when the setting is on but too few processors are left (logged).
	static std::vector<int32_t> WorkerProcessors(int count);

private:
	GSRasterizerWorkers() = default;

	std::vector<std::unique_ptr<GSRasterizerJobQueue>> m_queues;
	std::vector<uint8_t> m_band_owner; // (2048 >> band shift) + count entries
	int m_band_shift = 4;
};
