// The hook installed and removed from another thread while events flow: every event reaches
// either the hook or the binding, exactly once, and nothing deadlocks.

#include "InputTestFixture.h"

#include <atomic>
#include <thread>

using namespace kvex::test;

namespace
{
	using Result = InputInterceptHook::CallbackResult;
	// The other thread goes through this many hooks while events flow, until it is done or the
	// events reach their bound (exact in a float event value).
	constexpr int kHookRounds = 200;
	constexpr int kMaxEvents = 4'000'000;
} // namespace

TEST_F(InputManagerTest, AHookComingAndGoingLosesAndRepeatsNoEvent)
{
	const InputBindingKey key = *InputManager::ParseBindingKey("SDL-0/+Axis0");
	// Each event carries its number; the binding and the hook each count what they see.
	std::vector<int> seen(kMaxEvents + 2, 0);
	InputManager::AddBinding({"SDL-0/+Axis0"}, InputManager::InputAxisHandler([&seen](InputBindingKey, float value) {
		seen[static_cast<std::size_t>(value)]++;
	}), InputBindingInfo::Type::Axis, m_profile, "Pad1", "LeftX", true);

	std::atomic<bool> flowing{false};
	std::atomic<bool> done{false};
	std::atomic<int> installs{0};
	std::thread ui([&] {
		// Once events flow: install a hook that stops what it sees, or one that
		// removes itself at its first event, then remove whatever is left.
		while (!flowing.load())
			std::this_thread::yield();
		for (int round = 0; round < kHookRounds; round++)
		{
			if (round % 2 == 0)
			{
				InputManager::InstallBindingHook([&seen](InputBindingKey, float value) {
					seen[static_cast<std::size_t>(value)]++;
					return Result::StopProcessing;
				});
			}
			else
			{
				InputManager::InstallBindingHook([&seen](InputBindingKey, float value) {
					seen[static_cast<std::size_t>(value)]++;
					return Result::RemoveHookAndStop;
				});
			}
			installs++;
			std::this_thread::yield();
			InputManager::RemoveBindingHook();
		}
		done = true;
	});
	int events = 0;
	while (events < kMaxEvents && !done.load())
	{
		events++;
		EXPECT_TRUE(InputManager::InvokeEvents(key, static_cast<float>(events)));
		flowing = true;
	}
	ui.join();

	int lost = 0, repeated = 0;
	for (int event = 1; event <= events; event++)
	{
		lost += seen[event] == 0;
		repeated += seen[event] > 1;
	}
	EXPECT_EQ(lost, 0);
	EXPECT_EQ(repeated, 0);
	EXPECT_EQ(installs.load(), kHookRounds);
	// The hook is removed only by the thread's last RemoveBindingHook; events afterwards reach the
	// binding.
	EXPECT_TRUE(InputManager::InvokeEvents(key, 1.0f));
	EXPECT_EQ(seen[1], 2);
}
