// Activation (which groups take effect, counts, OSD message, overrides) and application (which
// places each moment writes, the enable-now task), with the patch lists parsed from texts and the
// writes going to memories that count every access.

#include "CountingMemory.h"
#include "LogCapture.h"

#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/Patch.h"
#include "core/VMManager/PatchInternal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
	using kvex::test::CountingMemory;
	using kvex::test::LogCapture;

	std::uint32_t s_resets = 0;
	const CpuProvider kResetCounter = {
		[] {}, [] {}, [] { s_resets++; }, [] {}, [] {}, [] {}, [] {}, [](std::uint32_t, std::uint32_t) {}};

	class PatchApply : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = CurrentConfig;
			CurrentConfig.EnablePatches = true;
			CurrentConfig.EnableCheats = true;
			CurrentConfig.EnableWideScreenPatches = false;
			CurrentConfig.EnableNoInterlacingPatches = false;
			m_savedProvider = ActiveEECpuProvider;
			ActiveEECpuProvider = &kResetCounter;
			s_resets = 0;
			Host::Internal::SetBaseSettingsLayer(&m_settings);
			Patch::SetMemoryForTest(&ee, &iop);
			Patch::SetCpuThreadQueueForTest([this](std::function<void()> task) { tasks.push_back(std::move(task)); });
			Patch::ClearAll();
			ImGuiManager::TakePendingOSDMessages();
		}

		void TearDown() override
		{
			Patch::ClearAll();
			Patch::ActiveCountsForTest() = {};
			Patch::SetMemoryForTest(nullptr, nullptr);
			Patch::SetCpuThreadQueueForTest({});
			Host::Internal::SetBaseSettingsLayer(nullptr);
			Achievements::SetHardcoreActiveForTest(false);
			ActiveEECpuProvider = m_savedProvider;
			CurrentConfig = m_saved;
			ImGuiManager::TakePendingOSDMessages();
		}

		Patch::Internal::Store& Store() { return Patch::Internal::TheStore(); }

		void Enable(const char* section, const std::vector<std::string>& names)
		{
			m_settings.SetStringList(section, "Enable", names);
		}

		// The keys and texts of the OSD messages queued since the last call.
		std::vector<std::string> TakeMessages()
		{
			std::vector<std::string> texts;
			const std::string icon = "\uF462  ";
			for (const OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
				texts.push_back(m.key + ": " + (m.text.starts_with(icon) ? m.text.substr(icon.size()) : "(no icon) " + m.text));
			return texts;
		}

		MemorySettingsInterface m_settings;
		CountingMemory ee;
		CountingMemory iop;
		std::vector<std::function<void()>> tasks;

	private:
		OlvixConfig m_saved;
		const CpuProvider* m_savedProvider = nullptr;
	};

	// Which moments write which places: the entry point places 0, 2 and 3 in that order, each
	// vertical sync places 1 and 2.
	TEST_F(PatchApply, EachMomentAppliesItsPlaces)
	{
		Patch::ParsePatchLines(Store().game_groups,
			"patch=3,EE,00000010,byte,3\n"
			"patch=2,EE,00000010,byte,2\n"
			"patch=0,EE,00000010,byte,1\n"
			"patch=1,EE,00000020,byte,4\n"
			"patch=2,IOP,00000030,short,1234\n");
		Patch::ActivatePatches(true, false, false, false);

		Patch::ApplyPatchesOnce();
		EXPECT_EQ(ee.Peek8(0x10), 3);
		EXPECT_EQ(ee.Peek8(0x20), 0);
		EXPECT_EQ(ee.counts.writes[0], 3u);
		EXPECT_EQ(iop.Peek16(0x30), 0x1234);

		ee.ResetCounts();
		iop.ResetCounts();
		Patch::ApplyPatchesContinuous();
		EXPECT_EQ(ee.Peek8(0x10), 2);
		EXPECT_EQ(ee.Peek8(0x20), 4);
		EXPECT_EQ(ee.counts.writes[0], 2u);
		// The IOP value is there already: read, not written.
		EXPECT_EQ(iop.counts.reads[1], 1u);
		EXPECT_EQ(iop.counts.AllWrites(), 0u);

		ee.ResetCounts();
		Patch::ApplyPatchesContinuous();
		EXPECT_EQ(ee.counts.AllWrites(), 0u);
	}

	// Every type on both processors: the IOP takes only byte, short, word and bytes.
	TEST_F(PatchApply, TypesByProcessor)
	{
		Patch::ParsePatchLines(Store().game_groups,
			"patch=0,EE,00000100,short,AABB\n"
			"patch=0,EE,00000110,beshort,AABB\n"
			"patch=0,EE,00000120,beword,11223344\n"
			"patch=0,EE,00000130,double,1122334455667788\n"
			"patch=0,EE,00000140,bedouble,1122334455667788\n"
			"patch=0,EE,00000150,bytes,0A0B0C\n"
			"patch=0,IOP,00000100,word,11223344\n"
			"patch=0,IOP,00000110,bytes,0102\n"
			"patch=0,IOP,00000120,double,1\n"
			"patch=0,IOP,00000130,beword,1\n"
			"patch=0,IOP,00000140,extended,20000140\n");
		Patch::ActivatePatches(true, false, false, false);
		Patch::ApplyPatchesOnce();
		EXPECT_EQ(ee.Peek16(0x100), 0xAABB);
		EXPECT_EQ(ee.Peek16(0x110), 0xBBAA);
		EXPECT_EQ(ee.Peek32(0x120), 0x44332211u);
		EXPECT_EQ(ee.Peek64(0x130), 0x1122334455667788ull);
		EXPECT_EQ(ee.Peek64(0x140), 0x8877665544332211ull);
		EXPECT_EQ(ee.Peek32(0x150), 0x000C0B0Au);
		EXPECT_EQ(iop.Peek32(0x100), 0x11223344u);
		EXPECT_EQ(iop.Peek16(0x110), 0x0201);
		EXPECT_EQ(iop.counts.AllWrites(), 2u);
		EXPECT_EQ(iop.counts.AllReads(), 2u);
	}

	// A pending code and a failed conditional end with their group.
	TEST_F(PatchApply, ExtendedStateEndsWithTheGroup)
	{
		Patch::ParsePatchLines(Store().game_groups,
			"[A]\n"
			"patch=1,EE,40000500,extended,00030001\n"
			"[B]\n"
			"patch=1,EE,00000100,extended,00000011\n"
			"[C]\n"
			"patch=1,EE,D0000A00,extended,05000005\n"
			"[D]\n"
			"patch=1,EE,00000101,extended,00000022\n");
		Enable("Patches", {"A", "B", "C", "D"});
		Patch::ActivatePatches(true, false, false, false);
		Patch::ApplyPatchesContinuous();
		EXPECT_EQ(ee.Peek8(0x100), 0x11);
		EXPECT_EQ(ee.Peek8(0x101), 0x22);
		EXPECT_EQ(ee.counts.AllWrites(), 2u);
		// The next pass starts afresh too.
		ee.Poke8(0x100, 0);
		Patch::ApplyPatchesContinuous();
		EXPECT_EQ(ee.Peek8(0x100), 0x11);
	}

	// A place-3 command of a group enabled while the game runs is written once by the queued task
	// and again at the next boot, never per vertical sync; the task holds its own copies.
	TEST_F(PatchApply, NewlyEnabledGroupsWriteTheirPlace3CommandsOnce)
	{
		const char* text = "[On]\npatch=3,EE,00000040,word,CAFE\npatch=1,EE,00000044,word,1\n[Off]\npatch=3,EE,00000048,word,2\n";
		Patch::ParsePatchLines(Store().game_groups, text);
		Patch::ActivatePatches(true, false, false, true);
		EXPECT_TRUE(tasks.empty());

		Enable("Patches", {"On"});
		Patch::ActivatePatches(true, false, false, true);
		ASSERT_EQ(tasks.size(), 1u);
		EXPECT_EQ(ee.counts.AllWrites(), 0u);
		tasks[0]();
		EXPECT_EQ(ee.Peek32(0x40), 0xCAFEu);
		EXPECT_EQ(ee.counts.AllWrites(), 1u);

		for (int i = 0; i < 3; i++)
			Patch::ApplyPatchesContinuous();
		EXPECT_EQ(ee.counts.AllWrites(), 2u); // the place-1 word, once
		ee.Poke32(0x40, 0);
		Patch::ApplyPatchesOnce();
		EXPECT_EQ(ee.Peek32(0x40), 0xCAFEu);
		EXPECT_EQ(ee.Peek32(0x48), 0u);

		// Enabled already: no task. A reload without the apply flag queues none either.
		tasks.clear();
		Patch::ActivatePatches(true, false, false, true);
		Enable("Patches", {"On", "Off"});
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_TRUE(tasks.empty());

		// A task that runs after the lists are gone writes what it copied.
		Enable("Patches", {});
		Patch::ActivatePatches(true, false, false, true);
		Enable("Patches", {"On"});
		Patch::ActivatePatches(true, false, false, true);
		ASSERT_EQ(tasks.size(), 1u);
		Patch::ClearAll();
		ee.Poke32(0x40, 0);
		tasks[0]();
		EXPECT_EQ(ee.Peek32(0x40), 0xCAFEu);
	}

	TEST_F(PatchApply, CountsFollowTheEnabledGroups)
	{
		Patch::ParsePatchLines(Store().game_db_groups,
			"patch=0,EE,0,word,1\npatch=0,EE,4,word,1\n[Named]\npatch=0,EE,8,word,1\n");
		Patch::ParsePatchLines(Store().game_groups,
			"patch=0,EE,0,word,1\npatch=0,EE,4,word,1\npatch=0,EE,8,word,1\ndpatch=0,0,0\n[Ten]\n" +
				[] {
					std::string lines;
					for (int i = 0; i < 10; i++)
						lines += "patch=0,EE,10,word,1\n";
					return lines;
				}());
		Patch::ParsePatchLines(Store().cheat_groups, "[C1]\npatch=0,EE,0,word,1\n[C2]\npatch=0,EE,0,word,1\n");
		Enable("Patches", {"Ten"});
		Enable("Cheats", {"C1", "C2"});

		LogCapture log(LogLevel::Info);
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(Patch::ActiveGameDbPatchCount(), 2u); // named groups of the game database never apply
		EXPECT_EQ(Patch::ActiveGamePatchCount(), 5u); // 3 commands + 1 dynamic patch, and "Ten" as 1
		EXPECT_EQ(Patch::ActiveCheatCount(), 2u);
		EXPECT_EQ(Patch::ActivePatchTotal(), 9u);
		EXPECT_FALSE(log.contains("Enabled patch: Named"));
		EXPECT_TRUE(log.contains("Enabled patch: <unknown>"));
		EXPECT_TRUE(log.contains("Enabled patch: Ten"));
		// 3 groups with null entries and 2 + 3 + 10 + 2 commands.
		EXPECT_EQ(Patch::Internal::TheActivation().commands.size(), 5u + 17u);

		CurrentConfig.EnablePatches = false;
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(Patch::ActiveGameDbPatchCount(), 0u);
		EXPECT_EQ(Patch::ActiveGamePatchCount(), 5u);

		CurrentConfig.EnableCheats = false;
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(Patch::ActiveCheatCount(), 0u);

		// Hardcore mode enables no cheat, whatever the list says.
		CurrentConfig.EnableCheats = true;
		Achievements::SetHardcoreActiveForTest(true);
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(Patch::ActiveCheatCount(), 0u);
		Achievements::SetHardcoreActiveForTest(false);
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(Patch::ActiveCheatCount(), 2u);
	}

	TEST_F(PatchApply, SwitchesAddTheirGroupsUnlessDisabled)
	{
		Patch::ParsePatchLines(Store().game_groups,
			"[Widescreen 16:9]\npatch=0,EE,0,word,1\n[No-Interlacing]\npatch=0,EE,4,word,1\n");
		CurrentConfig.EnableWideScreenPatches = true;
		CurrentConfig.EnableNoInterlacingPatches = true;
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(Patch::ActiveGamePatchCount(), 2u);

		m_settings.SetStringList("Patches", "Disable", {"Widescreen 16:9"});
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(Patch::ActiveGamePatchCount(), 1u);
		EXPECT_EQ(Patch::Internal::TheActivation().enabled_patches, std::vector<std::string>{"No-Interlacing"});
	}

	TEST_F(PatchApply, TheOsdMessageFollowsItsRules)
	{
		Patch::ParsePatchLines(Store().game_db_groups, "patch=0,EE,0,word,1\n");
		Patch::ParsePatchLines(Store().game_groups, "[G]\npatch=0,EE,0,word,1\n");
		Patch::ParsePatchLines(Store().cheat_groups, "[C]\npatch=0,EE,0,word,1\n");

		// Verbose shows whatever is active; nothing active gives the "none" text.
		CurrentConfig.EnablePatches = false;
		Patch::ActivatePatches(true, true, false, false);
		EXPECT_EQ(TakeMessages(), std::vector<std::string>{
									  "LoadPatches: No cheats or patches (widescreen, compatibility or others) are found / enabled."});

		// Only the game database's line: no message when only verbose-if-changed asks.
		CurrentConfig.EnablePatches = true;
		Patch::ActivatePatches(true, false, true, false);
		EXPECT_TRUE(TakeMessages().empty());

		Enable("Patches", {"G"});
		Enable("Cheats", {"C"});
		Patch::ActivatePatches(true, false, true, false);
		EXPECT_EQ(TakeMessages(), std::vector<std::string>{"LoadPatches: 1 GameDB patches are active.\n1 game patches are "
														   "active.\n1 cheat patches are active."});

		// The same size again: no message.
		Patch::ActivatePatches(true, false, true, false);
		EXPECT_TRUE(TakeMessages().empty());
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_TRUE(TakeMessages().empty());
	}

	TEST_F(PatchApply, DisplayOverridesOfTheLastEnabledGroupApply)
	{
		Patch::ParsePatchLines(Store().game_groups,
			"[A]\ngsaspectratio=4:3\ngsinterlacemode=2\npatch=0,EE,0,word,1\n[B]\ngsaspectratio=16:9\npatch=0,EE,0,word,1\n");
		Patch::ParsePatchLines(Store().cheat_groups, "[C]\ngsaspectratio=10:7\ngsinterlacemode=5\npatch=0,EE,0,word,1\n");
		Enable("Patches", {"B", "A"});
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(Patch::Internal::TheActivation().aspect_ratio, 16.0f / 9.0f);
		EXPECT_EQ(Patch::Internal::TheActivation().deinterlace, 2);
		Enable("Cheats", {"C"});
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(Patch::Internal::TheActivation().aspect_ratio, 10.0f / 7.0f);

		// Under "16:9" the ratio changes nothing and logs nothing; a chosen deinterlace mode stays.
		{
			LogCapture log(LogLevel::Info);
			CurrentConfig.ActiveAspectRatio = 3;
			CurrentConfig.PatchAspectRatio = 0.0f;
			CurrentConfig.GS.deinterlace_mode = 7;
			Patch::ApplyDisplayOverrides();
			EXPECT_EQ(CurrentConfig.PatchAspectRatio, 0.0f);
			EXPECT_EQ(CurrentConfig.GS.deinterlace_mode, 7);
			EXPECT_TRUE(log.lines().empty());
		}
		{
			LogCapture log(LogLevel::Info);
			CurrentConfig.ActiveAspectRatio = 1;
			CurrentConfig.GS.deinterlace_mode = 0;
			Patch::ApplyDisplayOverrides();
			EXPECT_EQ(CurrentConfig.PatchAspectRatio, 10.0f / 7.0f);
			EXPECT_EQ(CurrentConfig.GS.deinterlace_mode, 5);
			EXPECT_EQ(log.lines(), (std::vector<std::string>{"Patch: Setting aspect ratio to 1.4285715 by patch request.",
									   "Patch: Setting deinterlace mode to 5 by patch request."}));
		}

		// The settings' selection and mode are read back; the overrides apply again on top.
		CurrentConfig.ActiveAspectRatio = 3;
		CurrentConfig.PatchAspectRatio = 0.0f;
		CurrentConfig.GS.deinterlace_mode = 0;
		m_settings.SetStringValue("EmuCore/GS", "AspectRatio", "Auto 4:3/3:2");
		EXPECT_TRUE(Patch::DisplayOverridesChanged());
		EXPECT_EQ(CurrentConfig.ActiveAspectRatio, 1);
		EXPECT_EQ(CurrentConfig.PatchAspectRatio, 10.0f / 7.0f);
		EXPECT_EQ(CurrentConfig.GS.deinterlace_mode, 5);
		// The deinterlace mode read back is 0 again, which the override then replaces by the same.
		EXPECT_FALSE(Patch::DisplayOverridesChanged());
		m_settings.SetStringValue("EmuCore/GS", "AspectRatio", "nonsense");
		m_settings.SetIntValue("EmuCore/GS", "deinterlace_mode", 3);
		EXPECT_TRUE(Patch::DisplayOverridesChanged());
		EXPECT_EQ(CurrentConfig.ActiveAspectRatio, 1);
		EXPECT_EQ(CurrentConfig.GS.deinterlace_mode, 3);
		m_settings.SetStringValue("EmuCore/GS", "AspectRatio", "16:9");
		EXPECT_TRUE(Patch::DisplayOverridesChanged());
		EXPECT_EQ(CurrentConfig.ActiveAspectRatio, 3);
	}

	// The EE engine starts over when dynamic patches exist, so that all code passes through them.
	TEST_F(PatchApply, DynamicPatchesResetTheEngine)
	{
		Patch::ParsePatchLines(Store().game_groups, "[D]\ndpatch=0,0,1,0,1\n");
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(s_resets, 0u);
		Enable("Patches", {"D"});
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(s_resets, 1u);
		EXPECT_EQ(Patch::DynamicPatchListsForTest().active.size(), 1u);

		Enable("Patches", {});
		Patch::DynamicPatchListsForTest().game_db = {Patch::DynamicPatch{}};
		Patch::ActivatePatches(true, false, false, false);
		EXPECT_EQ(s_resets, 2u);
		EXPECT_TRUE(Patch::DynamicPatchListsForTest().active.empty());
	}
} // namespace
