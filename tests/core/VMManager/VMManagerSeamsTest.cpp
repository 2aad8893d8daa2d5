// What host input asks of the VM manager before a machine runs: the input-binding reload under the
// settings lock in each machine state, and the end row of the hotkey table.

#include "core/Config/HostSettings.h"
#include "core/VMManager/Hotkeys.h"
#include "core/VMManager/VMManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace
{
	// What the registered rebuild saw.
	struct RebuildRecord
	{
		std::mutex* settings_mutex = nullptr;
		int runs = 0;
		int runs_with_lock_held = 0;
	};
	RebuildRecord s_rebuilds;

	void RecordRebuild()
	{
		s_rebuilds.runs++;
		// Another thread cannot take the settings lock while this one holds it.
		bool held = false;
		std::thread probe([&] {
			held = !s_rebuilds.settings_mutex->try_lock();
			if (!held)
				s_rebuilds.settings_mutex->unlock();
		});
		probe.join();
		if (held)
			s_rebuilds.runs_with_lock_held++;
	}

	class VMManagerSeams : public testing::Test
	{
	protected:
		void SetUp() override
		{
			s_rebuilds = {};
			s_rebuilds.settings_mutex = Host::LockSettings().mutex();
		}
		void TearDown() override
		{
			VMManager::RegisterInputBindingRebuild(nullptr);
			VMManager::RunStateForTest() = {};
			VMManager::BootStateForTest() = {};
			VMManager::SetGameInfoForTest({});
		}
	};

	TEST_F(VMManagerSeams, BindingsReloadUnderTheSettingsLockWhenForcedOrWhileAMachineExists)
	{
		struct Case
		{
			VMState state;
			bool active;
		};
		const Case cases[] = {
			{VMState::Shutdown, false},
			{VMState::Initializing, false},
			{VMState::Running, true},
			{VMState::Paused, true},
			{VMState::Resetting, true},
			{VMState::Stopping, false},
		};
		VMManager::RegisterInputBindingRebuild(&RecordRebuild);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(c.state));
			VMManager::RunStateForTest().state = c.state;
			EXPECT_EQ(VMManager::CurrentState(), c.state);
			EXPECT_EQ(VMManager::HasActiveVM(), c.active);

			s_rebuilds.runs = s_rebuilds.runs_with_lock_held = 0;
			VMManager::ReloadInputBindingsLocked(false);
			EXPECT_EQ(s_rebuilds.runs, c.active ? 1 : 0);
			VMManager::ReloadInputBindingsLocked(true);
			EXPECT_EQ(s_rebuilds.runs, c.active ? 2 : 1);
			EXPECT_EQ(s_rebuilds.runs_with_lock_held, s_rebuilds.runs);
			// The lock is given back.
			ASSERT_TRUE(s_rebuilds.settings_mutex->try_lock());
			s_rebuilds.settings_mutex->unlock();
		}

		// Without a registered rebuild nothing runs, and the lock is free afterwards.
		VMManager::RegisterInputBindingRebuild(nullptr);
		s_rebuilds.runs = 0;
		VMManager::ReloadInputBindingsLocked(true);
		EXPECT_EQ(s_rebuilds.runs, 0);
		ASSERT_TRUE(s_rebuilds.settings_mutex->try_lock());
		s_rebuilds.settings_mutex->unlock();
	}

	TEST_F(VMManagerSeams, TheHotkeyTableEndsWithANullRow)
	{
		std::size_t rows = 0;
		while (g_common_hotkeys[rows].name)
			rows++;
		EXPECT_EQ(rows, 48u);
		const HotkeyEntry& end = g_common_hotkeys[rows];
		EXPECT_EQ(end.name, nullptr);
		EXPECT_EQ(end.category, nullptr);
		EXPECT_EQ(end.display_name, nullptr);
		EXPECT_EQ(end.handler, nullptr);
	}
} // namespace
