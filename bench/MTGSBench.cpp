// The core's GS thread's ring against the obvious alternative: empty functions handed to a worker
// through the ring, and through a std::deque under a mutex with a condition variable. Items per
// second; "deque_ratio" is the ring's rate over the deque's, measured in the same run.

#include "core/Config/OlvixConfig.h"
#include "core/HW/MTGS.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
	using Clock = std::chrono::steady_clock;
	constexpr int BatchItems = 4096;

	// The GS front the ring's thread needs to open: one that does nothing.
	const MTGS::GSFront NullFront = {
		[](const GSPrivilegedRegisters*) { return true; },
		[]() {},
		[](std::uint32_t, bool) {},
		[](int, GSFreezeData*) { return 0; },
		[](bool) {},
		[](const std::uint8_t*, std::uint32_t) {},
		[](std::uint8_t*, std::uint32_t) {},
	};

	// A worker fed from a deque under a mutex, woken by a condition variable.
	class DequeWorker
	{
	public:
		DequeWorker()
			: m_thread([this] { Run(); })
		{
		}
		~DequeWorker()
		{
			{
				std::lock_guard lock(m_mutex);
				m_quit = true;
			}
			m_work.notify_one();
			m_thread.join();
		}

		void Post(std::function<void()> f)
		{
			{
				std::lock_guard lock(m_mutex);
				m_queue.push_back(std::move(f));
			}
			m_work.notify_one();
		}

		void Wait()
		{
			std::unique_lock lock(m_mutex);
			m_idle.wait(lock, [this] { return m_queue.empty() && !m_running; });
		}

	private:
		void Run()
		{
			std::unique_lock lock(m_mutex);
			for (;;)
			{
				m_work.wait(lock, [this] { return m_quit || !m_queue.empty(); });
				if (m_queue.empty())
					return;
				std::function<void()> f = std::move(m_queue.front());
				m_queue.pop_front();
				m_running = true;
				lock.unlock();
				f();
				lock.lock();
				m_running = false;
				if (m_queue.empty())
					m_idle.notify_all();
			}
		}

		std::mutex m_mutex;
		std::condition_variable m_work;
		std::condition_variable m_idle;
		std::deque<std::function<void()>> m_queue;
		bool m_running = false;
		bool m_quit = false;
		std::thread m_thread;
	};

	// Items per second of the deque worker, measured once over 200 ms.
	double DequeItemsPerSecond()
	{
		static const double rate = [] {
			DequeWorker worker;
			std::uint64_t items = 0;
			const Clock::time_point start = Clock::now();
			Clock::duration elapsed{};
			while (elapsed < std::chrono::milliseconds(200))
			{
				for (int i = 0; i < BatchItems; i++)
					worker.Post([] {});
				worker.Wait();
				items += BatchItems;
				elapsed = Clock::now() - start;
			}
			return static_cast<double>(items) / std::chrono::duration<double>(elapsed).count();
		}();
		return rate;
	}
} // namespace

static void BM_DequeUnderMutexBaseline(benchmark::State& state)
{
	DequeWorker worker;
	for (auto _ : state)
	{
		for (int i = 0; i < BatchItems; i++)
			worker.Post([] {});
		worker.Wait();
	}
	state.SetItemsProcessed(state.iterations() * BatchItems);
}
BENCHMARK(BM_DequeUnderMutexBaseline)->UseRealTime();

static void BM_MTGSRingFunctions(benchmark::State& state)
{
	const double dequeRate = DequeItemsPerSecond();
	MTGS::SetGSFrontForTest(&NullFront);
	if (!MTGS::StartThread())
	{
		state.SkipWithError("the GS thread did not open");
		return;
	}
	std::uint64_t items = 0;
	const Clock::time_point start = Clock::now();
	for (auto _ : state)
	{
		for (int i = 0; i < BatchItems; i++)
			MTGS::PostToGSThread([] {});
		MTGS::WaitGS(false);
		items += BatchItems;
	}
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	MTGS::CloseThread();
	MTGS::SetGSFrontForTest(nullptr);
	state.SetItemsProcessed(static_cast<std::int64_t>(items));
	if (seconds > 0)
		state.counters["deque_ratio"] = static_cast<double>(items) / seconds / dequeRate;
}
BENCHMARK(BM_MTGSRingFunctions)->UseRealTime();
