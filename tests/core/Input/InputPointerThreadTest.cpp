// Pointer movement added from another thread while the CPU thread polls: every bit of it reaches
// the pointer's listeners, none twice.

#include "InputTestFixture.h"

#include <atomic>
#include <thread>

using namespace kvex::test;

TEST_F(InputManagerTest, MovementAddedWhilePollingIsNeverLost)
{
	constexpr int kMoves = 20000;
	double heard = 0.0;
	{
		const auto lock = InputManager::Internal::LockBindingMapForWrite();
		InputManager::Internal::AddPointerListener(0, [&heard](InputBindingKey key, float value) {
			if (key.data == static_cast<std::uint32_t>(PointerAxis::X))
				heard += value;
		});
	}

	std::atomic<bool> done{false};
	std::thread mover([&done] {
		for (int i = 0; i < kMoves; i++)
			InputManager::AddPointerRelativeDelta(0, PointerAxis::X, 0.5f);
		done.store(true, std::memory_order_release);
	});
	// Poll for as long as the other thread moves, then once more for what came last.
	int polls = 0;
	while (!done.load(std::memory_order_acquire))
	{
		InputManager::PollAllSources();
		polls++;
	}
	mover.join();
	InputManager::PollAllSources();

	EXPECT_EQ(heard, kMoves * 0.5);
	EXPECT_GT(polls, 0);
}
