// Where patch texts come from: qorba files by name pattern, the built-in "patches.zip" and the game
// database, loaded into the three lists and into the UI's patch lists. The archive and the game
// database are opened once per process, so the tests that use them run in fresh processes.

#include "FreshProcess.h"
#include "LogCapture.h"
#include "PatchFixtures.h"

#include "common/MemorySettingsInterface.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/Patch.h"
#include "core/VMManager/PatchInternal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	using kvex::test::LogCapture;
	using kvex::test::PatchDataRoot;
	using kvex::test::ZipMember;

	constexpr const char* kSerial = "SLUS-00001";
	// File names carry the CRC as eight hex digits, so the main fixture file is
	// SLUS-00001_1234ABCD.qorba.
	constexpr std::uint32_t kCrc = 0x1234ABCD;

	std::vector<std::string> Names(const Patch::PatchList& list)
	{
		// The list's order is kept, since the tests use it to prove which source was read first.
		// An unlabelled group appears as an empty name.
		std::vector<std::string> names;
		for (const Patch::PatchGroup& group : list)
			names.push_back(group.name);
		return names;
	}

	// The same for the UI's entries, which hold no unlabelled group.
	std::vector<std::string> Names(const std::vector<Patch::PatchInfo>& infos)
	{
		std::vector<std::string> names;
		for (const Patch::PatchInfo& info : infos)
			names.push_back(info.name);
		return names;
	}

	// Logged lines that hold the text.
	std::vector<std::string> LinesWith(const LogCapture& log, std::string_view text)
	{
		std::vector<std::string> found;
		for (const std::string& line : log.lines())
		{
			if (line.find(text) != std::string::npos)
				found.push_back(line);
		}
		return found;
	}

	// The store, the active counts, the hardcore flag and the settings layer are global. The
	// fixture saves or resets them around each test so that results do not depend on the order of
	// the tests.
	class PatchSources : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Saved before both are switched on, because TearDown puts these values back.
			m_savedPatches = CurrentConfig.EnablePatches;
			m_savedCheats = CurrentConfig.EnableCheats;
			CurrentConfig.EnablePatches = true;
			CurrentConfig.EnableCheats = true;
			// The layer points at a member of this fixture, so it must be detached again before
			// the fixture is destroyed.
			Host::Internal::SetBaseSettingsLayer(&m_settings);
		}
		void TearDown() override
		{
			CurrentConfig.EnablePatches = m_savedPatches;
			CurrentConfig.EnableCheats = m_savedCheats;
			Patch::ClearAll();
			Patch::ActiveCountsForTest() = {};
			Achievements::SetHardcoreActiveForTest(false);
			// TearDown runs before the members are destroyed, so the global layer never points at
			// a dead `m_settings`.
			Host::Internal::SetBaseSettingsLayer(nullptr);
			// Taking the messages empties the queue; the result is dropped so that the next test
			// does not see them.
			ImGuiManager::TakePendingOSDMessages();
		}

		// Returns a reference to the global store, so each call shows the state after the latest
		// refresh.
		Patch::Internal::Store& Store() { return Patch::Internal::TheStore(); }
		std::vector<std::string> InPatches(std::initializer_list<const char*> names) const
		{
			// Keeps the order of the names, since FindQorbaFiles is compared with its order
			// included.
			std::vector<std::string> paths;
			for (const char* name : names)
				paths.push_back(root.patches() + "/" + name);
			return paths;
		}

		MemorySettingsInterface m_settings;
		PatchDataRoot root;
		bool m_savedPatches = false;
		bool m_savedCheats = false;
	};

	TEST_F(PatchSources, FileNamesFollowTheSerialAndCrc)
	{
		// The files are empty because only names are matched here. Besides the good names there
		// are a wrong serial, a wrong CRC, CRC 0 and a wrong extension.
		for (const char* name : {"SLUS-00001_1234ABCD.qorba", "SLUS-00001_1234ABCD_alt.qorba", "SLUS-00001_99999999.qorba",
				 "SLUS-00002_1234ABCD.qorba", "1234ABCD.qorba", "1234ABCD_x.qorba", "00000000.qorba",
				 "SLUS-00001_00000000.qorba", "__1234ABCD.qorba", "SLUS-00001_1234ABCD.txt"})
			root.WritePatchFile(name, "");
		// Has the same name as a patch file, so a search in the wrong folder would show in the
		// path.
		root.WriteCheatFile("SLUS-00001_1234ABCD.qorba", "");

		// What remains when the serial matches no file: the names that start with the CRC itself.
		const std::vector<std::string> crcOnly = InPatches({"1234ABCD.qorba", "1234ABCD_x.qorba"});
		// Files with the serial come first, then those with the CRC alone. `all` frees only the
		// CRC after the serial: SLUS-00001_99999999 joins, but 00000000.qorba does not. The serial
		// "*" is looked up as "_", which makes "_" + "_1234ABCD" and finds __1234ABCD.qorba
		// instead of matching every serial.
		const struct
		{
			const char* name;
			std::string serial;
			std::uint32_t crc;
			bool all;
			std::vector<std::string> expected;
		} cases[] = {
			{"serial, CRC and a suffix, then CRC alone", kSerial, kCrc, false,
				InPatches({"SLUS-00001_1234ABCD.qorba", "SLUS-00001_1234ABCD_alt.qorba", "1234ABCD.qorba", "1234ABCD_x.qorba"})},
			{"all CRCs", kSerial, kCrc, true,
				InPatches({"SLUS-00001_00000000.qorba", "SLUS-00001_1234ABCD.qorba", "SLUS-00001_1234ABCD_alt.qorba",
					"SLUS-00001_99999999.qorba", "1234ABCD.qorba", "1234ABCD_x.qorba"})},
			{"an empty serial lists each CRC file once", "", kCrc, false, crcOnly},
			{"CRC 0 matches only 00000000 names", kSerial, 0, false,
				InPatches({"SLUS-00001_00000000.qorba", "00000000.qorba"})},
			// Wildcards and separators in the serial are plain characters of the name.
			{"a '*' serial", "*", kCrc, false, InPatches({"__1234ABCD.qorba", "1234ABCD.qorba", "1234ABCD_x.qorba"})},
			{"a '?' serial", "SLUS-0000?", kCrc, false, crcOnly},
			{"a '[' serial", "SLUS-0000[0-9]", kCrc, false, crcOnly},
			{"a serial that climbs out", "../patches/SLUS-00001", kCrc, true, crcOnly},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			EXPECT_EQ(Patch::FindQorbaFiles(c.serial, c.crc, false, c.all), c.expected);
		}
		// The third argument selects the cheats folder.
		EXPECT_EQ(Patch::FindQorbaFiles(kSerial, kCrc, true, false),
			std::vector<std::string>{root.cheats() + "/SLUS-00001_1234ABCD.qorba"});
	}

	// The patches belong to one CRC, while the dynamic patches stand beside them under the serial
	// alone. The content has one unlabelled line and one named group, because only the first of
	// these applies.
	const char* const kGameIndex =
		"SLUS-00001:\n"
		"  name: Test\n"
		"  patches:\n"
		"    1234ABCD:\n"
		"      content: |-\n"
		"        patch=0,EE,00100000,word,1\n"
		"        [GameDbNamed]\n"
		"        patch=0,EE,00100004,word,2\n"
		"  dynaPatches:\n"
		"    - pattern: [{offset: 0, value: 1}]\n"
		"      replacement: [{offset: 0, value: 2}]\n";

	void WriteGameFixtures(const PatchDataRoot& root)
	{
		// "Shared" is in both the folder file and the archive, with data 1 and 2, so the stored
		// value tells which source won. "FileOnly" and "ArchiveOnly" show whether a source was
		// read at all.
		root.WriteGameIndex(kGameIndex);
		root.WritePatchFile("SLUS-00001_1234ABCD.qorba", "[Shared]\npatch=1,EE,0,word,1\n[FileOnly]\npatch=1,EE,4,word,1\n");
		root.WritePatchFile("00000000.qorba", "[Zero]\npatch=1,EE,0,word,1\n");
		root.WriteCheatFile("SLUS-00001_1234ABCD.qorba", "[Cheat]\nauthor=me\npatch=1,EE,0,word,1\n");
		// The first names are in lower case on purpose: a lookup for SLUS-00001_1234ABCD must
		// still find its member.
		root.WriteArchive({
			{"slus-00001_1234abcd.qorba", "[Shared]\npatch=1,EE,0,word,2\n[ArchiveOnly]\npatch=1,EE,8,word,1\n", true},
			{"cafebabe.qorba", "[ByCrc]\npatch=1,EE,0,word,1\n", false},
			{"SLUS-00009_00000001.qorba", "", false},
		});
	}

	TEST_F(PatchSources, RefreshLoadsTheGameDatabaseFilesAndArchive)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		WriteGameFixtures(root);
		const std::string file = root.patches() + "/SLUS-00001_1234ABCD.qorba";
		const std::string cheat = root.cheats() + "/SLUS-00001_1234ABCD.qorba";
		{
			LogCapture log(LogLevel::Info);
			Patch::RefreshPatchSet(kSerial, kCrc, true, true, false, false);
			// The empty name is the unlabelled line that stands before the first header.
			EXPECT_EQ(Names(Store().game_db_groups), (std::vector<std::string>{"", "GameDbNamed"}));
			EXPECT_EQ(Patch::DynamicPatchListsForTest().game_db.size(), 1u);
			// Files first: the file's "Shared" wins over the archive's.
			EXPECT_EQ(Names(Store().game_groups), (std::vector<std::string>{"Shared", "FileOnly", "ArchiveOnly"}));
			EXPECT_EQ(Store().game_groups[0].commands[0].data, 1u);
			EXPECT_EQ(Names(Store().cheat_groups), std::vector<std::string>{"Cheat"});
			// The archive's count is 1 although its member holds two groups, since its "Shared"
			// was skipped as a duplicate.
			EXPECT_EQ(LinesWith(log, "Found"), (std::vector<std::string>{"Found 2 game patches in GameDB.",
												   "Found 2 game patches in " + file + ".",
												   "Found 1 game patches in SLUS-00001_1234ABCD.qorba.",
												   "Found 1 cheats in " + cheat + "."}));
			EXPECT_TRUE(log.contains("Patch: Skipped loading patch 'Shared' since a patch with a duplicate name was already loaded."));
			// Named groups of the game database never apply; its unlabelled line does.
			EXPECT_EQ(Patch::ActiveGameDbPatchCount(), 1u);
		}
		{
			// The same CRC without a forced reload reads nothing.
			LogCapture log(LogLevel::Info);
			Patch::RefreshPatchSet(kSerial, kCrc, false, false, false, false);
			EXPECT_TRUE(LinesWith(log, "Found").empty());
			// The groups of the earlier load stay in place; a skipped reload must not empty the
			// list.
			EXPECT_EQ(Names(Store().game_groups).size(), 3u);
		}
		// Reloading does not double the game database's dynamic patches.
		Patch::RefreshPatchSet(kSerial, kCrc, true, false, false, false);
		// Run twice in a row, because a load that appended instead of replacing would now give
		// more than one entry.
		Patch::RefreshPatchSet(kSerial, kCrc, true, false, false, false);
		EXPECT_EQ(Patch::DynamicPatchListsForTest().game_db.size(), 1u);

		// Hardcore mode: no folder file, neither patches nor cheats; the archive still loads.
		Achievements::SetHardcoreActiveForTest(true);
		Patch::RefreshPatchSet(kSerial, kCrc, true, false, false, false);
		EXPECT_EQ(Names(Store().game_groups), (std::vector<std::string>{"Shared", "ArchiveOnly"}));
		// Data 2 is the archive's version, which is no longer hidden by the folder file.
		EXPECT_EQ(Store().game_groups[0].commands[0].data, 2u);
		EXPECT_TRUE(Store().cheat_groups.empty());
		EXPECT_EQ(Names(Patch::CollectPatchInfo(kSerial, kCrc, false, false, nullptr)),
			(std::vector<std::string>{"Shared", "ArchiveOnly"}));
		// Cheats come from the folder only, so nothing is left of them in this mode.
		EXPECT_TRUE(Patch::CollectPatchInfo(kSerial, kCrc, true, false, nullptr).empty());
		// Asking for all CRCs still lists the folder files.
		EXPECT_EQ(Names(Patch::CollectPatchInfo(kSerial, kCrc, false, true, nullptr)),
			(std::vector<std::string>{"Shared", "FileOnly", "ArchiveOnly"}));
		Achievements::SetHardcoreActiveForTest(false);

		{
			LogCapture log(LogLevel::Info);
			const std::vector<Patch::PatchInfo> infos = Patch::CollectPatchInfo(kSerial, kCrc, false, false, nullptr);
			// "GameDbNamed" is missing because groups of the game database are not offered in the
			// UI's list.
			EXPECT_EQ(Names(infos), (std::vector<std::string>{"Shared", "FileOnly", "ArchiveOnly"}));
			EXPECT_TRUE(log.contains("Patch: Skipped reading patch 'Shared' since a patch with a duplicate name was already loaded."));
			const std::vector<Patch::PatchInfo> cheats = Patch::CollectPatchInfo(kSerial, kCrc, true, false, nullptr);
			ASSERT_EQ(cheats.size(), 1u);
			EXPECT_EQ(cheats[0].author, "me");
		}

		// By CRC alone when the serial's entry is missing; CRC 0 finds only its own names.
		Patch::RefreshPatchSet("SLUS-00003", 0xCAFEBABE, true, false, false, false);
		// No file or member carries this serial, so the member cafebabe.qorba is found by its CRC.
		EXPECT_EQ(Names(Store().game_groups), std::vector<std::string>{"ByCrc"});
		EXPECT_TRUE(Store().game_db_groups.empty());
		Patch::RefreshPatchSet(kSerial, 0, true, false, false, false);
		EXPECT_TRUE(Store().game_db_groups.empty());
		// The dynamic patches depend on the serial alone and load even with CRC 0, while the
		// patches listed under 1234ABCD do not.
		EXPECT_EQ(Patch::DynamicPatchListsForTest().game_db.size(), 1u);
		EXPECT_EQ(Names(Store().game_groups), std::vector<std::string>{"Zero"});
		// An empty entry contributes nothing.
		Patch::RefreshPatchSet("SLUS-00009", 1, true, false, false, false);
		EXPECT_TRUE(Store().game_groups.empty());

		Patch::ClearAll();
		EXPECT_TRUE(Store().game_groups.empty());
		EXPECT_TRUE(Patch::DynamicPatchListsForTest().game_db.empty());
		// ClearAll also forgets the CRC, not just the lists.
		EXPECT_EQ(Store().current_crc, 0u);
	}

	// A file whose first "patch" line stands before any header disables the archive, for loading
	// and for the UI's list.
	TEST_F(PatchSources, UnlabelledLinesDisableTheArchive)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		WriteGameFixtures(root);
		// The suffix "_mine" still matches the serial and CRC, so this file loads beside the main
		// one. Its first line is what shuts out the archive.
		root.WritePatchFile("SLUS-00001_1234ABCD_mine.qorba", "patch=1,EE,0,word,1\n[Mine]\npatch=1,EE,0,word,1\n");
		root.WriteCheatFile("1234ABCD.qorba", "patch=1,EE,0,word,1\npatch=1,EE,4,word,1\n[Loose]\npatch=1,EE,0,word,1\n");
		const std::string disabling =
			"Patch: Disabling any bundled 'patches.zip' patches due to unlabeled patch being loaded. (To avoid conflicts)";

		LogCapture log(LogLevel::Info);
		Patch::RefreshPatchSet(kSerial, kCrc, true, false, false, false);
		// "ArchiveOnly" is absent, and the unlabelled line forms a group with an empty name ahead
		// of "Mine".
		EXPECT_EQ(Names(Store().game_groups), (std::vector<std::string>{"Shared", "FileOnly", "", "Mine"}));
		EXPECT_EQ(Names(Store().cheat_groups), (std::vector<std::string>{"Cheat", "", "Loose"}));
		// Two files hold unlabelled lines, one with patches and one with cheats, and two messages
		// are expected.
		EXPECT_EQ(LinesWith(log, "Disabling").size(), 2u);
		EXPECT_EQ(LinesWith(log, "Disabling")[0], disabling);

		EXPECT_EQ(Names(Patch::CollectPatchInfo(kSerial, kCrc, false, false, nullptr)),
			(std::vector<std::string>{"Shared", "FileOnly", "Mine"}));
		// Starts at 99 to show that the call sets the count and does not add to it.
		std::uint32_t unlabelled = 99;
		EXPECT_EQ(Names(Patch::CollectPatchInfo(kSerial, kCrc, true, false, &unlabelled)),
			(std::vector<std::string>{"Cheat", "Loose"}));
		// The two lines before "[Loose]"; the patch line under that header is not counted.
		EXPECT_EQ(unlabelled, 2u);
	}

	// A missing or damaged archive warns on screen once per process and logs every attempt; the next
	// attempt tries again.
	TEST_F(PatchSources, AnUnopenableArchiveWarnsOnce)
	{
		KVEX_TEST_IN_FRESH_PROCESS({});
		// The file exists but cannot be read as an archive, which is the damaged case.
		kvex::test::WriteFile(root.resources() + "/patches.zip", "not an archive");
		// Empties the queue first, so that the warnings counted below come from this test.
		ImGuiManager::TakePendingOSDMessages();
		LogCapture log(LogLevel::Info);
		EXPECT_FALSE(Patch::OpenBuiltInArchive());
		EXPECT_FALSE(Patch::OpenBuiltInArchive());
		// The third attempt, made by the refresh itself. Together with the two direct calls it
		// gives three log lines but only one warning.
		Patch::RefreshPatchSet(kSerial, kCrc, true, false, false, false);
		EXPECT_TRUE(Store().game_groups.empty());

		std::vector<std::string> warnings;
		for (const OSDMessage& m : ImGuiManager::TakePendingOSDMessages())
		{
			// Other messages may be waiting too, so only those with the archive's key are kept.
			if (m.key == "PatchesZipOpenWarning")
				warnings.push_back(m.text);
		}
		EXPECT_EQ(warnings, std::vector<std::string>{"\uF462  Failed to open patches.zip. Built-in game patches are not available."});
		const std::vector<std::string> failures = LinesWith(log, "Failed to open " + root.resources() + "/patches.zip: ");
		EXPECT_EQ(failures.size(), 3u);

		WriteGameFixtures(root);
		// The fixtures have replaced the damaged file. Opening works in the same process, so an
		// earlier failure is not remembered.
		EXPECT_TRUE(Patch::OpenBuiltInArchive());
		EXPECT_TRUE(ImGuiManager::TakePendingOSDMessages().empty());
	}
} // namespace
