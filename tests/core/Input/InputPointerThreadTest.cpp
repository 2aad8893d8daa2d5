// Pointer movement added from another thread while the CPU thread polls: every bit of it reaches
// the pointer's listeners, none twice.

#include "InputTestFixture.h"

#include <atomic>
#include <thread>

using namespace kvex::test;

TEST_F(InputManagerTest, MovementAddedWhilePollingIsNeverLost)
{
	constexpr int kMoves = 20000;
	constexpr int kMovesBetweenPolls = 2000;
	double heard = 0.0;
	{
		const auto lock = InputManager::Internal::LockBindingMapForWrite();
		InputManager::Internal::AddPointerListener(0, [&heard](InputBindingKey key, float value) {
			if (key.data == static_cast<std::uint32_t>(PointerAxis::X))
				heard += value;
		});
	}

	std::atomic<bool> done{false};
	std::atomic<int> polls{0};
	std::thread mover([&done, &polls] {
		for (int i = 0; i < kMoves; i++)
		{
			// Every so often wait for the poller to finish a poll, so that polls surely fall
			// between moves however the two threads are scheduled.
			if (i % kMovesBetweenPolls == 0)
			{
				const int seen = polls.load(std::memory_order_acquire);
				while (polls.load(std::memory_order_acquire) == seen)
					std::this_thread::yield();
			}
			InputManager::AddPointerRelativeDelta(0, PointerAxis::X, 0.5f);
		}
		done.store(true, std::memory_order_release);
	});
	// Poll for as long as the other thread moves, then once more for what came last.
	while (!done.load(std::memory_order_acquire))
	{
		InputManager::PollAllSources();
		polls.fetch_add(1, std::memory_order_release);
	}
	mover.join();
	InputManager::PollAllSources();

	EXPECT_EQ(heard, kMoves * 0.5);
	EXPECT_GE(polls.load(), kMoves / kMovesBetweenPolls);
}
