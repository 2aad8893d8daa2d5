/*
 * Exercises a queue that several threads push to while one thread pops. The first test parks a
 * push midway through a hook, with a mutex and condition variable passing control between the two
 * threads. The second runs four producers against one consumer, and the third checks what
 * destruction logs and releases. Pop returns an optional, so an empty queue is an ordinary result.
 */
#include "core/DEV9/net/sessions/ReplyQueue.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using kvex::test::LogCapture;

namespace
{
	TEST(ReplyQueueTest, APopMeetingAHalfDonePushFindsTheQueueEmpty)
	{
		ReplyQueue<std::unique_ptr<int>> queue;
		std::mutex lock;
		std::condition_variable signal;
		bool inside = false;
		bool release = false;
		// Runs inside Push on the producer thread and holds it there until release is set, so the
		// main thread can call Pop at a known point.
		queue.SetPushHookForTest([&] {
			std::unique_lock held(lock);
			inside = true;
			signal.notify_all();
			signal.wait(held, [&] { return release; });
		});

		std::thread producer([&] { queue.Push(std::make_unique<int>(42)); });
		{
			std::unique_lock held(lock);
			signal.wait(held, [&] { return inside; });
		}
		EXPECT_FALSE(queue.Pop());
		{
			std::lock_guard held(lock);
			release = true;
		}
		signal.notify_all();
		producer.join();

		std::optional<std::unique_ptr<int>> value = queue.Pop();
		ASSERT_TRUE(value);
		EXPECT_EQ(**value, 42);
		EXPECT_FALSE(queue.Pop());
	}

	TEST(ReplyQueueTest, ManyProducersDeliverEveryElementOnceInOrderPerProducer)
	{
		constexpr int Producers = 4;
		constexpr int PerProducer = 10000;
		ReplyQueue<std::pair<int, int>> queue;
		std::vector<std::thread> producers;
		for (int p = 0; p < Producers; p++)
		{
			producers.emplace_back([&queue, p] {
				for (int i = 0; i < PerProducer; i++)
					queue.Push({p, i});
			});
		}
		// next[p] is the index expected from producer p. Producers may interleave freely, but a
		// lost, repeated or reordered element breaks the match.
		std::vector<int> next(Producers, 0);
		int received = 0;
		while (received < Producers * PerProducer)
		{
			if (std::optional<std::pair<int, int>> element = queue.Pop())
			{
				const auto [producer, index] = *element;
				ASSERT_EQ(index, next[static_cast<std::size_t>(producer)]) << "producer " << producer;
				next[static_cast<std::size_t>(producer)]++;
				received++;
			}
			else
				std::this_thread::yield();
		}
		for (std::thread& producer : producers)
			producer.join();
		EXPECT_FALSE(queue.Pop());
		for (int count : next)
			EXPECT_EQ(count, PerProducer);
	}

	TEST(ReplyQueueTest, DestroyingAQueueThatHoldsElementsSaysSoAndFreesThem)
	{
		LogCapture log;
		auto shared = std::make_shared<int>(7);
		{
			ReplyQueue<std::shared_ptr<int>> queue;
			queue.Push(shared);
			queue.Push(shared);
			// The local owner plus one copy per queued element makes 3.
			EXPECT_EQ(shared.use_count(), 3);
		}
		EXPECT_EQ(shared.use_count(), 1);
		EXPECT_TRUE(log.contains("DEV9: Queue not empty"));

		LogCapture quiet;
		{
			ReplyQueue<std::shared_ptr<int>> queue;
			queue.Push(shared);
			EXPECT_TRUE(queue.Pop());
		}
		EXPECT_FALSE(quiet.contains("DEV9: Queue not empty"));
	}
} // namespace
