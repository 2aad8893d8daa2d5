#include "common/Timer.h"
#include "core/ImGui/OnScreenMessages.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
	class OnScreenMessages : public testing::Test
	{
	protected:
		void SetUp() override { ImGuiManager::TakePendingOSDMessages(); }
		void TearDown() override { ImGuiManager::TakePendingOSDMessages(); }
	};
} // namespace

TEST_F(OnScreenMessages, QueuedInOrderAndLogged)
{
	kvex::test::LogCapture log;
	const std::uint64_t before = Stopwatch::NowTicks();
	Host::QueueKeyedOSDMessage("Key1", "first", 2.5f);
	Host::QueueKeyedOSDMessage("", "unkeyed", 1.0f);
	Host::QueueIconOSDMessage("Key2", "\xef\x87\xbc", "with icon", 10.0f);
	Host::DropKeyedOnScreenMessage("Key1");
	const std::uint64_t after = Stopwatch::NowTicks();

	const std::deque<OSDMessage> pending = ImGuiManager::TakePendingOSDMessages();
	ASSERT_EQ(pending.size(), 4u);

	struct Expected
	{
		const char* key;
		const char* text;
		float duration;
	};
	const Expected expected[] = {
		{"Key1", "first", 2.5f},
		{"", "unkeyed", 1.0f},
		{"Key2", "\xef\x87\xbc  with icon", 10.0f},
	};
	for (std::size_t i = 0; i < std::size(expected); i++)
	{
		EXPECT_EQ(pending[i].key, expected[i].key) << i;
		EXPECT_EQ(pending[i].text, expected[i].text) << i;
		EXPECT_EQ(pending[i].duration, expected[i].duration) << i;
		// A shown message starts now and has not been placed yet.
		EXPECT_GE(pending[i].start_time, before) << i;
		EXPECT_LE(pending[i].start_time, after) << i;
		EXPECT_EQ(pending[i].move_time, pending[i].start_time) << i;
		EXPECT_EQ(pending[i].target_y, -1.0f) << i;
		EXPECT_EQ(pending[i].last_y, -1.0f) << i;
	}
	// A removal request: the key with everything else zero.
	EXPECT_EQ(pending[3].key, "Key1");
	EXPECT_EQ(pending[3].text, "");
	EXPECT_EQ(pending[3].start_time, 0u);
	EXPECT_EQ(pending[3].move_time, 0u);
	EXPECT_EQ(pending[3].duration, 0.0f);
	EXPECT_EQ(pending[3].target_y, 0.0f);
	EXPECT_EQ(pending[3].last_y, 0.0f);

	// The icon is not logged; removals are not logged.
	EXPECT_EQ(log.lines(), (std::vector<std::string>{"OSD [Key1]: first", "OSD: unkeyed", "OSD [Key2]: with icon"}));

	EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());
}

TEST_F(OnScreenMessages, QueuedFromManyThreads)
{
	constexpr int kThreads = 8;
	constexpr int kPerThread = 200;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
	{
		threads.emplace_back([t] {
			for (int i = 0; i < kPerThread; i++)
				Host::QueueKeyedOSDMessage(std::to_string(t), std::to_string(i), 1.0f);
		});
	}
	for (std::thread& thread : threads)
		thread.join();

	// Each thread's messages arrive whole and in its own order.
	std::vector<int> next(kThreads, 0);
	const std::deque<OSDMessage> pending = ImGuiManager::TakePendingOSDMessages();
	ASSERT_EQ(pending.size(), static_cast<std::size_t>(kThreads * kPerThread));
	for (const OSDMessage& message : pending)
	{
		const int t = std::stoi(message.key);
		EXPECT_EQ(message.text, std::to_string(next[t]));
		next[t]++;
	}
}
