// One thread reserves, another releases, as the GS thread and a rasterizer thread do. The thread
// sanitizer build runs this program: every byte the reserving thread writes into reused memory
// must be ordered after the other thread's last read of it by the heap's own atomics.
#include "core/GS/Renderers/SW/GSRingHeap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace
{
	struct Handed
	{
		uint8_t* data;
		uint32_t size;
		uint8_t pattern;
	};

	// The hand-over queue stands for the rasterizer queue. The releasing thread takes everything
	// queued at once and then reads and releases it without touching the queue again, so that
	// nothing but the heap's own atomics orders its reads before the reserving thread's reuse of
	// the same bytes.
	class HandOver
	{
	public:
		void Push(const Handed& h)
		{
			{
				std::lock_guard lock(m_mutex);
				m_items.push_back(h);
			}
			m_ready.notify_one();
		}

		// False once finished and empty.
		bool TakeAll(std::deque<Handed>& out)
		{
			std::unique_lock lock(m_mutex);
			m_ready.wait(lock, [this] { return !m_items.empty() || m_done; });
			out.swap(m_items);
			return !out.empty();
		}

		void Finish()
		{
			{
				std::lock_guard lock(m_mutex);
				m_done = true;
			}
			m_ready.notify_all();
		}

	private:
		std::mutex m_mutex;
		std::condition_variable m_ready;
		std::deque<Handed> m_items;
		bool m_done = false;
	};
} // namespace

TEST(GSRingHeapStressTest, TwoThreadsReserveAndReleaseWithoutSharingBytes)
{
	constexpr uint32_t kBlocks = 30000;
	GSRingHeap heap;
	HandOver queue;
	std::atomic<int> corrupted{0};
	// Relaxed on purpose: the count paces the reserving thread without ordering any memory.
	std::atomic<uint32_t> released{0};

	std::thread releaser([&] {
		std::deque<Handed> batch;
		while (queue.TakeAll(batch))
		{
			for (const Handed& h : batch)
			{
				for (uint32_t i = 0; i < h.size; i++)
				{
					if (h.data[i] != h.pattern)
					{
						corrupted.fetch_add(1, std::memory_order_relaxed);
						break;
					}
				}
				GSRingHeap::ReleaseBlock(h.data);
				released.fetch_add(1, std::memory_order_relaxed);
			}
			batch.clear();
		}
	});

	std::mt19937 rng(1234);
	for (uint32_t n = 0; n < kBlocks; n++)
	{
		// Mostly a short backlog, so that the ring laps over freshly released memory; now and then
		// a long one and a large block, so that it fills and grows.
		const uint32_t backlog = (n / 3000) % 2 == 0 ? 48 : 4000;
		while (n - released.load(std::memory_order_relaxed) > backlog)
			std::this_thread::yield();

		const uint32_t size = 16 + rng() % (n % 700 == 0 ? 20000 : 1500);
		uint8_t* data = static_cast<uint8_t*>(heap.ReserveBlock(size, 31));
		ASSERT_NE(data, nullptr);
		const uint8_t pattern = static_cast<uint8_t>(n);
		std::memset(data, pattern, size);
		queue.Push({data, size, pattern});
	}
	queue.Finish();
	releaser.join();

	EXPECT_EQ(corrupted.load(), 0);
	EXPECT_EQ(released.load(), kBlocks);
	for (uint32_t q = 0; q < 4; q++)
		EXPECT_EQ(heap.QuarterCount(q), 0u);
}
