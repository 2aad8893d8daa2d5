/*
 * Exercises the memory card slot table, the eject countdowns and the busy and last-write tracking
 * by calling their functions and reading the globals they change. That state, the configuration
 * and the queue of on-screen messages outlive a single test, so the fixture resets them first.
 * Time moves only by hand: MemcardAutoEjectVsync steps the eject countdowns, MemcardBusyTick steps
 * the busy counter, and EEFrameCount is assigned directly. Notices are checked by draining the
 * message queue, so each drain also sets the starting point for the next check.
 */
#include "core/Config/OlvixConfig.h"
#include "core/HW/EECounters.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// Empties the whole queue and returns only the messages with this key. The others are dropped,
	// so a second call for a different key cannot find them.
	std::vector<OSDMessage> TakeMessages(std::string_view key)
	{
		std::vector<OSDMessage> found;
		for (OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
			if (m.key == key)
				found.push_back(std::move(m));
		return found;
	}

	class MemcardSlotsTest : public ::testing::Test
	{
	protected:
		// EEFrameCount is not reset here, so a test that depends on it must assign it first.
		void SetUp() override
		{
			for (std::uint32_t i = 0; i < 8; i++)
			{
				CurrentConfig.Mcd[i].Enabled = true;
				CurrentConfig.Mcd[i].Filename.clear();
				CurrentConfig.Mcd[i].Type = 0;
			}
			MemcardResetSlotTable();
			MemcardClearBusy();
			ImGuiManager::TakePendingOSDMessages();
		}
	};

	TEST(MemcardIndex, PortAndSlotAreInverse)
	{
		for (std::uint32_t index = 0; index < 8; index++)
		{
			// The pair holds the slot first and the port second, while PortAndSlotToPadIndex takes
			// the port first. Index 3 gives (2, 0), that is slot 2 of port 0.
			const auto [slot, port] = PadIndexToPortAndSlot(index);
			EXPECT_EQ(PortAndSlotToPadIndex(port, slot), index) << index;
			EXPECT_EQ(port, MemcardSlotToPort(index)) << index;
			EXPECT_EQ(slot, MemcardSlotToMultitapSlot(index)) << index;
		}
		EXPECT_EQ(PadIndexToPortAndSlot(3), std::make_pair(2u, 0u));
		EXPECT_EQ(PadIndexToPortAndSlot(5), std::make_pair(1u, 1u));
		EXPECT_EQ(PortAndSlotToPadIndex(1, 0), 1u);
		EXPECT_EQ(PortAndSlotToPadIndex(1, 3), 7u);
	}

	TEST_F(MemcardSlotsTest, ResetKeepsSectorState)
	{
		// Port, slot and countdown start with values that are wrong for [1][3], so the checks
		// below pass only if the reset rewrites them from the row's position. The checksum flag,
		// sector 77 and address 0x4000 must survive.
		g_MemcardSlots[1][3] = {0x12, true, 77, 0x4000, 0x01, 0, 0, 9};
		g_CurrentMemcardSlot = &g_MemcardSlots[1][3];
		MemcardResetSlotTable();
		const MemcardSlotState& row = g_MemcardSlots[1][3];
		EXPECT_EQ(row.terminator, 0x55);
		EXPECT_EQ(row.ps1Flag, 0x08);
		EXPECT_EQ(row.port, 1);
		EXPECT_EQ(row.slot, 3);
		EXPECT_EQ(row.ejectCountdown, 0u);
		EXPECT_TRUE(row.sectorChecksumOk);
		EXPECT_EQ(row.sector, 77u);
		EXPECT_EQ(row.transferAddress, 0x4000u);
		EXPECT_EQ(g_CurrentMemcardSlot, &g_MemcardSlots[0][0]);
	}

	TEST_F(MemcardSlotsTest, AutoEjectCountdowns)
	{
		// A running countdown is neither restarted nor its terminator touched.
		MemcardStartAutoEject(0, 1);
		EXPECT_EQ(g_MemcardSlots[0][1].ejectCountdown, 60u);
		EXPECT_EQ(g_MemcardSlots[0][1].terminator, 0x66);
		MemcardAutoEjectVsync();
		// A marker other than the 0x66 written at the start of an eject, so a second write would
		// show.
		g_MemcardSlots[0][1].terminator = 0x42;
		MemcardStartAutoEject(0, 1);
		EXPECT_EQ(g_MemcardSlots[0][1].ejectCountdown, 59u);
		EXPECT_EQ(g_MemcardSlots[0][1].terminator, 0x42);

		// A forced eject while [1][2] counts leaves its count and starts the other seven.
		MemcardStopAutoEjectAll();
		EXPECT_EQ(g_MemcardSlots[0][1].terminator, 0x42) << "stopping keeps terminators";
		MemcardStartAutoEject(1, 2);
		for (int i = 0; i < 20; i++)
			MemcardAutoEjectVsync();
		ImGuiManager::TakePendingOSDMessages();
		// Stopping left [0][1] idle, so it starts again at 60 like the other idle slots. [1][2]
		// has had 20 ticks and stays at 60 - 20 = 40.
		MemcardForceEjectAll();
		const auto forced = TakeMessages("AutoEjectAllSet");
		ASSERT_EQ(forced.size(), 1u);
		EXPECT_NE(forced[0].text.find("Force ejecting all Memory Cards. Reinserting in 1 second."), std::string::npos);
		EXPECT_NE(forced[0].text.find("\u2364"), std::string::npos);
		EXPECT_FLOAT_EQ(forced[0].duration, 5.0f);
		for (std::uint32_t p = 0; p < 2; p++)
			for (std::uint32_t s = 0; s < 4; s++)
				EXPECT_EQ(g_MemcardSlots[p][s].ejectCountdown, (p == 1 && s == 2) ? 40u : 60u) << p << s;
	}

	TEST_F(MemcardSlotsTest, ReinsertionNotice)
	{
		struct Case
		{
			const char* name;
			bool enabled;
			std::size_t notices;
		};
		for (const Case& c : {Case{"enabled", true, 1}, Case{"disabled", false, 0}})
		{
			for (auto& options : CurrentConfig.Mcd)
				options.Enabled = c.enabled;
			MemcardForceEjectAll();
			ImGuiManager::TakePendingOSDMessages();
			// Runs 59 ticks, which leaves the count at 1. The 60th tick, below the loop, reaches 0
			// and is the one that may post the notice.
			for (int frame = 1; frame < 60; frame++)
				MemcardAutoEjectVsync();
			EXPECT_EQ(g_MemcardSlots[1][3].ejectCountdown, 1u) << c.name;
			EXPECT_TRUE(TakeMessages("AutoEjectAllSet").empty()) << c.name;
			MemcardAutoEjectVsync();
			EXPECT_EQ(g_MemcardSlots[1][3].ejectCountdown, 0u) << c.name;
			const auto back = TakeMessages("AutoEjectAllSet");
			// All eight slots finish on the same tick yet share one notice. With every card
			// disabled the countdown still runs, but nothing is posted.
			ASSERT_EQ(back.size(), c.notices) << c.name;
			if (!back.empty())
			{
				EXPECT_NE(back[0].text.find("Memory Cards reinserted."), std::string::npos);
			}
		}
	}

	TEST_F(MemcardSlotsTest, ReIndexAtReopenHidesEveryIdleClosedSlot)
	{
		// No card is open, so none is re-indexed: every answer is -1 and every idle slot counts.
		MemcardStartAutoEject(0, 0);
		// One tick brings [0][0] to 59, which tells a countdown left running from one restarted at
		// 60.
		MemcardAutoEjectVsync();
		MemcardReIndexAll("SLUS-00001");
		for (std::uint32_t p = 0; p < 2; p++)
			for (std::uint32_t s = 0; s < 4; s++)
				EXPECT_EQ(g_MemcardSlots[p][s].ejectCountdown, (p == 0 && s == 0) ? 59u : 60u) << p << s;
	}

	TEST_F(MemcardSlotsTest, NotSavedReminder)
	{
		struct Case
		{
			std::uint32_t lastWrite;
			std::uint32_t now;
			bool shown;
		};
		// The reminder needs more than 432000 frames since the last write; exactly 432000 is still
		// quiet. The last two cases cross the 32-bit wrap: from 0xFFFFFFF0 it takes 16 frames to
		// reach 0, so a current frame of 432001 - 16 is 432001 frames later.
		for (const Case& c : {Case{100, 100 + 432000, false}, Case{100, 100 + 432001, true}, Case{0xFFFFFFF0u, 432001 - 16, true},
				 Case{0xFFFFFFF0u, 432000 - 16, false}})
		{
			EEFrameCount = c.lastWrite;
			MemcardMarkBusy();
			EEFrameCount = c.now;
			MemcardWarnIfNotSavedRecently();
			const auto shown = TakeMessages("MemcardBusy");
			ASSERT_EQ(shown.size(), c.shown ? 1u : 0u) << c.now;
			if (c.shown)
			{
				EXPECT_NE(shown[0].text.find("in a long time.\nSavestates should not"), std::string::npos);
			}
		}
		// Cleared at shutdown: the last write counts as frame 0.
		EEFrameCount = 500000;
		MemcardMarkBusy();
		// Without the clear the age would be 500000 - 500000 = 0 and no reminder would appear.
		// With the last write at 0 the age is 500000, and at frame 432000 it is exactly the limit,
		// so that call stays quiet.
		MemcardClearBusy();
		EXPECT_EQ(g_MemcardLastWriteFrame, 0u);
		MemcardWarnIfNotSavedRecently();
		EXPECT_EQ(TakeMessages("MemcardBusy").size(), 1u);
		EEFrameCount = 432000;
		MemcardWarnIfNotSavedRecently();
		EXPECT_TRUE(TakeMessages("MemcardBusy").empty());
	}

	TEST_F(MemcardSlotsTest, BusyCounterRunsDownAndRestarts)
	{
		EEFrameCount = 1234;
		MemcardMarkBusy();
		EXPECT_EQ(g_MemcardLastWriteFrame, 1234u);
		for (std::uint32_t expected = 300; expected > 0; expected--)
		{
			ASSERT_EQ(g_MemcardBusyCounter.load(), expected);
			ASSERT_TRUE(MemcardIsBusy());
			MemcardBusyTick();
		}
		EXPECT_FALSE(MemcardIsBusy());
		// A tick at zero must leave the counter at zero, since any step past it would make the
		// card look busy again.
		MemcardBusyTick();
		EXPECT_EQ(g_MemcardBusyCounter.load(), 0u);
		MemcardBusyTick();
		MemcardMarkBusy();
		EXPECT_EQ(g_MemcardBusyCounter.load(), 300u);
		MemcardClearBusy();
		EXPECT_FALSE(MemcardIsBusy());
	}
} // namespace
