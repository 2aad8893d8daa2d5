// The per-game settings file and input profile the VM manager attaches as settings layers 1 and
// 2, and the disc an ELF's own settings file names.

#include "core/VMManager/VMManager.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/LayeredSettingsInterface.h"
#include "core/EE/ElfObject.h"
#include "core/VMManager/VMNeighbourCalls.h"
#include "core/VMManager/VMSettings.h"

#include "ElfBuilder.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>

namespace
{
	// Checks which settings file and input profile are attached for the current game, and what the
	// settings reads and the binding rebuild then see. The fixture points the global data folders
	// at a temporary directory. A test then sets the game identity, writes files there, calls
	// LoadGameSettingsLayer and reads through the Host functions. The game identity, boot state,
	// file override and layers are process-wide, so TearDown has to put them back. Files on disk
	// take effect only at the next load, so each change is followed by one.
	class GameSettings : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_savedGame = DataFolders::GameSettings;
			m_savedProfiles = DataFolders::InputProfiles;
			DataFolders::GameSettings = m_dir.file("gamesettings");
			DataFolders::InputProfiles = m_dir.file("inputprofiles");
			ASSERT_TRUE(FileSystem::EnsureDirectory(DataFolders::GameSettings, false));
			ASSERT_TRUE(FileSystem::EnsureDirectory(DataFolders::InputProfiles, false));
		}
		void TearDown() override
		{
			// The identity, boot state and override decide which file a load picks. They are
			// cleared first so that the load below finds no game and detaches what is there.
			VMManager::SetGameInfoForTest({});
			VMManager::BootStateForTest() = {};
			VMManager::SetGameSettingsOverride({});
			// Drops both layers the test attached.
			VMManager::LoadGameSettingsLayer();
			DataFolders::GameSettings = m_savedGame;
			DataFolders::InputProfiles = m_savedProfiles;
		}
		static void Write(const std::string& path, std::string_view text)
		{
			// A fatal assertion returns from this helper only; the calling test carries on after
			// the failure is recorded.
			ASSERT_TRUE(FileSystem::WriteWholeFile(path, text.data(), text.size())) << path;
		}
		static std::string GameFile(std::string_view name) { return Path::JoinPath(DataFolders::GameSettings, name); }

		kvex::test::TempDir m_dir;

	private:
		std::string m_savedGame;
		std::string m_savedProfiles;
	};

	TEST_F(GameSettings, FileNamesKeepToTheFolder)
	{
		struct Case
		{
			const char* serial;
			std::uint32_t crc;
			const char* name;
		};
		// Separators and colons become underscores, and so does a trailing dot: "SCES." turns into
		// "SCES_" before "_ABCDEF12" is added, hence the double underscore. Inner dots stay,
		// harmless to the path once the slashes are gone. The CRC is padded to eight upper-case
		// hex digits, and an empty serial leaves no leading underscore.
		const Case cases[] = {
			{"SLUS-21964", 0xCAFE, "SLUS-21964_0000CAFE.ini"},
			{"SLUS:21964", 0xDEADBEEF, "SLUS_21964_DEADBEEF.ini"},
			{"../../etc/x", 1, ".._.._etc_x_00000001.ini"},
			{"SCES.", 0xABCDEF12, "SCES__ABCDEF12.ini"},
			{"", 0x12, "00000012.ini"},
		};
		for (const Case& c : cases)
			EXPECT_EQ(VMManager::GameSettingsPath(c.serial, c.crc), GameFile(c.name)) << c.serial;

		// An override is returned as it stands, whatever the serial and CRC, and is not joined to
		// the settings folder.
		VMManager::SetGameSettingsOverride("/elsewhere/custom.ini");
		EXPECT_EQ(VMManager::GameSettingsPath("SLUS-21964", 1), "/elsewhere/custom.ini");
		VMManager::SetGameSettingsOverride({});

		EXPECT_FALSE(VMManager::HasGameSettingsFile("SLUS-21964", 0xCAFE));
		Write(GameFile("0000CAFE.ini"), "[EmuCore]\n");
		EXPECT_TRUE(VMManager::HasGameSettingsFile("SLUS-21964", 0xCAFE)) << "the CRC-only name is the fallback";
		EXPECT_EQ(VMManager::InputProfilePath("Arcade"), Path::JoinPath(DataFolders::InputProfiles, "Arcade.ini"));
	}

	TEST_F(GameSettings, LayersFollowTheFilesThatExist)
	{
		// Nothing before and nothing now: nothing changes.
		VMManager::SetGameInfoForTest({"SLUS-21964", "Ostravelle", "", 0xCAFE});
		// The result is false when no layer was attached before and none is now.
		EXPECT_FALSE(VMManager::LoadGameSettingsLayer());
		// Then neither patches nor settings are applied again.
		VMNeighbourCalls.Clear();
		const std::uint32_t applied = VMManager::RunStateForTest().settings_applied;
		VMManager::ReloadGameSettingsIfChanged();
		EXPECT_TRUE(VMNeighbourCalls.calls.empty());
		EXPECT_EQ(VMManager::RunStateForTest().settings_applied, applied);

		// The game's file and the profile it names.
		Write(GameFile("SLUS-21964_0000CAFE.ini"), "[EmuCore]\nInputProfileName = Arcade\n[EmuCore/GS]\nupscale_multiplier = 3\n");
		Write(VMManager::InputProfilePath("Arcade"), "[Pad1]\nCross = Keyboard/X\n");
		EXPECT_TRUE(VMManager::LoadGameSettingsLayer());
		{
			// Layer pointers are looked at under the settings lock; the block releases it before
			// the Host reads that follow.
			const std::unique_lock lock = Host::LockSettings();
			ASSERT_NE(Host::Internal::InputProfileSettingsLayer(), nullptr);
		}
		EXPECT_EQ(VMManager::InputProfileName(), "Arcade");
		// The default passed is 1, so 3 can only have come from the game's file.
		EXPECT_EQ(Host::ReadEffectiveInt("EmuCore/GS", "upscale_multiplier", 1), 3);
		EXPECT_EQ(Host::ReadEffectiveString("Pad1", "Cross", ""), "Keyboard/X");

		// The profile goes missing: layer 2 empties and the name is forgotten.
		ASSERT_TRUE(FileSystem::RemoveFile(VMManager::InputProfilePath("Arcade")));
		EXPECT_TRUE(VMManager::LoadGameSettingsLayer());
		EXPECT_EQ(VMManager::InputProfileName(), "");
		{
			const std::unique_lock lock = Host::LockSettings();
			EXPECT_EQ(Host::Internal::InputProfileSettingsLayer(), nullptr);
		}
		// Losing the profile leaves layer 1 alone.
		EXPECT_EQ(Host::ReadEffectiveInt("EmuCore/GS", "upscale_multiplier", 1), 3);

		// Under a boot ELF override the CRC-only file applies.
		Write(GameFile("0000CAFE.ini"), "[EmuCore/GS]\nupscale_multiplier = 2\n");
		// The serial-named file with multiplier 3 is still on disk, so reading 2 below shows that
		// the override passes over it.
		VMManager::BootStateForTest().elf_override = "/games/homebrew.elf";
		EXPECT_TRUE(VMManager::LoadGameSettingsLayer());
		EXPECT_EQ(Host::ReadEffectiveInt("EmuCore/GS", "upscale_multiplier", 1), 2);

		// No game: both layers go, once.
		VMManager::SetGameInfoForTest({});
		EXPECT_TRUE(VMManager::LoadGameSettingsLayer());
		EXPECT_FALSE(VMManager::LoadGameSettingsLayer());
		EXPECT_EQ(Host::ReadEffectiveInt("EmuCore/GS", "upscale_multiplier", 1), 1);
	}

	TEST_F(GameSettings, AProfileNameThatLeavesTheFolderIsTreatedAsMissing)
	{
		// A file outside the profiles folder that such a name would reach.
		Write(m_dir.file("x.ini"), "[Pad1]\nCross = Keyboard/Z\n");
		// With ".ini" added, "../x" resolves from the profiles folder to the file just written.
		// Were it accepted, Cross would read Keyboard/Z instead of the empty default.
		for (const char* name : {"../x", "../../x", "sub/x", "a:b", "..", "x."})
		{
			SCOPED_TRACE(name);
			VMManager::SetGameInfoForTest({"SLUS-21964", "Ostravelle", "", 0xCAFE});
			Write(GameFile("SLUS-21964_0000CAFE.ini"), fmt::format("[EmuCore]\nInputProfileName = {}\n", name));
			// Created anew in each round, after the file is written, so the line count covers this
			// load alone.
			kvex::test::LogCapture log;
			// Still true: the game's own file is attached even though its profile is refused.
			EXPECT_TRUE(VMManager::LoadGameSettingsLayer());
			EXPECT_EQ(VMManager::InputProfileName(), "");
			EXPECT_EQ(Host::ReadEffectiveString("Pad1", "Cross", ""), "");
			EXPECT_EQ(log.lines().size(), 2u) << log.text();
			EXPECT_TRUE(log.contains("Ignoring input profile")) << log.text();
		}
	}

	TEST_F(GameSettings, AnElfsOwnSettingsNameItsDisc)
	{
		const std::string image = kvex::test::ElfBuilder().Entry(0x100000).Body("\x01\x02\x03\x04\x10\x20\x30\x40").Build();
		const std::string elfPath = m_dir.file("game.elf");
		Write(elfPath, image);
		ElfObject elf;
		ASSERT_TRUE(elf.OpenFile(elfPath, false, nullptr));
		// The settings file is found by the ELF's CRC, so the test takes the value from the built
		// image rather than fixing one.
		const std::uint32_t crc = elf.GetCRC();
		ASSERT_NE(crc, 0u);

		EXPECT_EQ(VMManager::ResolveElfDiscOverride(elfPath), "");
		Write(GameFile(fmt::format("{:08X}.ini", crc)), "[EmuCore]\nDiscPath = /discs/game.iso\n");
		kvex::test::LogCapture log;
		EXPECT_EQ(VMManager::ResolveElfDiscOverride(elfPath), "/discs/game.iso");
		EXPECT_TRUE(log.contains(fmt::format("Disc override for ELF at '{}' is '/discs/game.iso'", elfPath)));
		// An ELF that cannot be opened gives an empty path, the same result as one without a
		// settings file.
		EXPECT_EQ(VMManager::ResolveElfDiscOverride(m_dir.file("missing.elf")), "");
	}
	// What the registered rebuild saw of layer 2 and of a hotkey read through the layered store.
	struct RebuildView
	{
		bool profile_attached;
		std::string hotkey;
	};
	// Kept outside the test because the callback takes no arguments through which to receive a
	// destination.
	std::vector<RebuildView> s_rebuildViews;
	// Runs in the middle of ReloadInputBindingsLocked, so it catches a layer 2 that is detached
	// only for the rebuild.
	void RecordRebuildView()
	{
		// The caller holds the settings lock: the layered store is read directly.
		std::string hotkey;
		Host::LayeredSettings().LookupStringValue("Hotkeys", "TogglePause", &hotkey);
		s_rebuildViews.push_back({Host::Internal::InputProfileSettingsLayer() != nullptr, hotkey});
	}

	TEST_F(GameSettings, BindingsAreRebuiltFromTheProfileWithItsHotkeysOnlyWhenItAsks)
	{
		MemorySettingsInterface base;
		base.SetStringValue("Hotkeys", "TogglePause", "Keyboard/Space");
		Host::Internal::SetBaseSettingsLayer(&base);
		VMManager::RegisterInputBindingRebuild(&RecordRebuildView);
		VMManager::SetGameInfoForTest({"SLUS-21964", "Ostravelle", "", 0xCAFE});
		Write(GameFile("SLUS-21964_0000CAFE.ini"), "[EmuCore]\nInputProfileName = Arcade\n");

		struct Case
		{
			const char* name;
			const char* profile; // null: no profile file
			// In the cases below the first argument is 1 when a profile is attached, the second
			// when its hotkeys are used too.
			IopNeighbourCall call;
			RebuildView view;
		};
		// In the last case the profile exists, giving a first argument of 1, but declines its
		// hotkeys. Layer 2 is therefore absent during the rebuild, and TogglePause reads
		// Keyboard/Space from the base layer instead of Keyboard/P.
		const Case cases[] = {
			{"no profile", nullptr, {"InputManager::RebuildAllBindings", {0, 0, 0}}, {false, "Keyboard/Space"}},
			{"profile with its hotkeys", "[Pad]\nUseProfileHotkeyBindings = true\n[Hotkeys]\nTogglePause = Keyboard/P\n",
				{"InputManager::RebuildAllBindings", {1, 1, 0}}, {true, "Keyboard/P"}},
			{"profile without its hotkeys", "[Pad]\nUseProfileHotkeyBindings = false\n[Hotkeys]\nTogglePause = Keyboard/P\n",
				{"InputManager::RebuildAllBindings", {1, 0, 0}}, {false, "Keyboard/Space"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const std::string path = VMManager::InputProfilePath("Arcade");
			if (c.profile)
				Write(path, c.profile);
			else
				FileSystem::RemoveFile(path);
			// The reload works on the attached layers, so the changed file must be loaded first.
			// The recorders are cleared after this, leaving only what the reload itself does.
			ASSERT_TRUE(VMManager::LoadGameSettingsLayer());
			VMNeighbourCalls.Clear();
			s_rebuildViews.clear();
			VMManager::ReloadInputBindingsLocked(true);
			EXPECT_EQ(VMNeighbourCalls.calls, std::vector<IopNeighbourCall>{c.call});
			// Fatal, because the checks below index the first element.
			ASSERT_EQ(s_rebuildViews.size(), 1u);
			EXPECT_EQ(s_rebuildViews[0].profile_attached, c.view.profile_attached);
			EXPECT_EQ(s_rebuildViews[0].hotkey, c.view.hotkey);
			// The profile is attached again afterwards.
			const std::unique_lock lock = Host::LockSettings();
			// Depends on the profile file alone, not on its hotkey setting.
			EXPECT_EQ(Host::Internal::InputProfileSettingsLayer() != nullptr, c.profile != nullptr);
		}
		VMNeighbourCalls.Clear();
		VMManager::RegisterInputBindingRebuild(nullptr);
		// The store holds a pointer to the local base, which must be detached before it goes out
		// of scope; TearDown loads the layers again after that.
		Host::Internal::SetBaseSettingsLayer(nullptr);
	}
} // namespace
