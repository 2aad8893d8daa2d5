// Disc information from a real image and run-time disc swaps: the serial missing from the game
// database, the game list's title, the title with a boot ELF override, the calls after the
// information lock in their order, the swap messages, the revert, the fallback to no disc and
// the tray, and the precache's notices.

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/ProgressCallback.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/CDVD/CdvdSource.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"
#include "core/Config/OlvixConfig.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include "DiscImageBuilder.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace
{
	using kvex::test::LogCapture;

	// Runs real swaps through VMManager::SwapDisc against a small disc image written to a
	// temporary directory. The configuration, the CDVD source, the run and boot states, the game
	// info and the data folders are process-wide, so SetUp starts from an empty drive and a known
	// machine state, and TearDown undoes what a test may have changed. The test bodies read the
	// outcome from the VMManager getters, the captured log, the queued on-screen messages and the
	// recorded neighbour calls.
	class DiscSwap : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Copied ahead of the first change below, because TearDown writes the whole
			// configuration back from this copy.
			m_saved = CurrentConfig;
			for (OlvixConfig::MemoryCardSlotOptions& card : CurrentConfig.Mcd)
				card = {"", false};
			Host::Internal::SetBaseSettingsLayer(&m_base);
			VMManager::RunStateForTest().state = VMState::Paused;
			m_image = m_dir.file("game.iso");
			// The boot line and the second file must name the same executable. The tests expect
			// the serial in another form: SLUS_999.99 becomes SLUS-99999, the underscore turned
			// into a dash and the dot dropped.
			kvex::test::DiscImageBuilder()
				.AddFile("SYSTEM.CNF", std::string_view("BOOT2 = cdrom0:\\SLUS_999.99;1\r\nVER = 1.02\r\nVMODE = NTSC\r\n"))
				.AddFile("SLUS_999.99", kvex::test::DiscFilePattern(4000, 7))
				.Build()
				.Write(m_image, kvex::test::kLayout2048);
			CdvdSelectSource(CdvdSourceType::NoDisc);
			CdvdClearSourcePaths();
			(void)ImGuiManager::TakePendingOSDMessages();
		}
		void TearDown() override
		{
			// The source is closed first, while the operations table it was opened with is still
			// installed and the image's temporary directory still exists.
			CdvdCloseSource();
			CdvdSetSourceTableForTest(CdvdSourceType::Iso, nullptr);
			GameList::SetDiscProbeForTest(nullptr);
			GameList::Internal::ClearListForTest();
			DataFolders::DataRoot = m_savedRoot;
			DataFolders::Cache = m_savedCache;
			CdvdClearSourcePaths();
			CdvdSelectSource(CdvdSourceType::NoDisc);
			VMManager::SetGameInfoForTest({});
			VMManager::BootStateForTest() = {};
			VMManager::RunStateForTest() = {};
			// The layer is a pointer to the fixture's own m_base, so it has to be withdrawn before
			// the fixture is destroyed.
			Host::Internal::SetBaseSettingsLayer(nullptr);
			CurrentConfig = m_saved;
		}

		// The disc notices among what was queued (applying the settings may queue others).
		static std::vector<OSDMessage> Messages()
		{
			std::vector<OSDMessage> disc;
			// Taking empties the queue, so a call returns what was queued since the previous take.
			// Messages with other keys are lost as well, which is why some tests call this just to
			// discard earlier notices.
			for (OSDMessage& message : ImGuiManager::TakePendingOSDMessages())
			{
				if (message.key == "ChangeDisc")
					disc.push_back(std::move(message));
			}
			return disc;
		}

		// Whether the calls hold the names in this order (other calls may come between).
		static bool InOrder(const std::vector<std::string_view>& names)
		{
			// Counts how many of the wanted names have been matched so far, moving on at the first
			// hit of each. For the wanted A, B and the calls A, X, B it goes 1, 1, 2 and the
			// result is true; for B, A it stops at 1 and the result is false.
			std::size_t next = 0;
			for (const std::string_view name : VMNeighbourCalls.Names())
			{
				if (next < names.size() && name == names[next])
					next++;
			}
			return next == names.size();
		}

		kvex::test::TempDir m_dir;
		MemorySettingsInterface m_base;
		OlvixConfig m_saved;
		// These two are filled when the fixture is constructed, so they hold the folders from
		// before a test body points them elsewhere.
		std::string m_savedRoot = DataFolders::DataRoot;
		std::string m_savedCache = DataFolders::Cache;
		std::string m_image;
	};

	TEST_F(DiscSwap, AnUnknownSerialGetsItsPlaceholderTitleAndTheCallsFollowTheLock)
	{
		VMNeighbourCalls.Clear();
		// The capture has to exist before the swap, since the lines checked below are written
		// during it.
		LogCapture log;
		ASSERT_TRUE(VMManager::SwapDisc(CdvdSourceType::Iso, m_image));
		EXPECT_EQ(VMManager::CopyDiscSerial(), "SLUS-99999");
		EXPECT_EQ(VMManager::CopyGameTitle(false), "SLUS-99999 [?]");
		EXPECT_EQ(VMManager::CopyDiscVersion(), "1.02");
		EXPECT_NE(VMManager::DiscCrc(), 0u);
		EXPECT_TRUE(log.contains("Serial 'SLUS-99999' not found in GameDB.")) << log.text();
		EXPECT_TRUE(log.contains("Disc changed to game.iso.")) << log.text();
		EXPECT_TRUE(log.contains("  Serial: SLUS-99999")) << log.text();

		// The game's settings layer must be loaded before the settings are applied, and the memory
		// cards are reopened after the settings and the other listeners have had their turn.
		EXPECT_TRUE(InOrder({"VMManager::LoadGameSettingsLayer", "VMManager::ApplySettingsAndReport",
			"Patch::RefreshPatchSet", "FullscreenUI::GameChanged", "Achievements::OnGameChanged",
			"PINEServer::ApplySettings", "VMManager::UpdateRichPresence", "MemcardReopenAll"}));

		const std::vector<OSDMessage> messages = Messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "ChangeDisc");
		EXPECT_NE(messages[0].text.find("Disc changed to 'game.iso'."), std::string::npos);
		EXPECT_EQ(messages[0].duration, 5.0f);
		// The guest sees the tray open at the next second.
		EXPECT_EQ(CdvdState.TrayState, CDVD_TRAY_OPENING);
		EXPECT_EQ(CdvdState.TrayTimer, 1);

		// With a boot ELF override the serial's title carries the override's name; unknown here,
		// so the placeholder stays, and the CRC is the override's (0 for a missing file).
		VMManager::BootStateForTest().elf_override = m_dir.file("homebrew.elf");
		// The forced refresh is needed because the disc itself is the same as before; only the
		// override path differs.
		VMManager::RefreshDiscInfo(true);
		EXPECT_EQ(VMManager::DiscCrc(), 0u);
	}

	TEST_F(DiscSwap, AMissingImageRevertsToTheOldDiscAndRemovingReportsWhatWasThere)
	{
		ASSERT_TRUE(VMManager::SwapDisc(CdvdSourceType::Iso, m_image));
		(void)Messages();
		const std::string missing = m_dir.file("missing.iso");
		// The failed swap returns false even though the drive ends up holding a working disc: the
		// result tells whether the requested disc went in.
		EXPECT_FALSE(VMManager::SwapDisc(CdvdSourceType::Iso, missing));
		std::vector<OSDMessage> messages = Messages();
		// A lower bound is enough here, as just the first notice, the one about the failure, is
		// examined.
		ASSERT_GE(messages.size(), 1u);
		EXPECT_EQ(messages[0].key, "ChangeDisc");
		EXPECT_NE(messages[0].text.find("Failed to open new disc image 'missing.iso'. Reverting to old image.\nError was: "),
			std::string::npos)
			<< messages[0].text;
		EXPECT_EQ(messages[0].duration, 15.0f);
		// The old disc is back in place.
		EXPECT_EQ(CdvdCurrentSourceType(), CdvdSourceType::Iso);
		EXPECT_EQ(CdvdSourcePathFor(CdvdSourceType::Iso), m_image);
		EXPECT_EQ(VMManager::CopyDiscSerial(), "SLUS-99999");

		LogCapture log;
		// Removing counts as a successful swap, so the result is true and the notice has the short
		// 5 second duration instead of the 15 of a failure.
		EXPECT_TRUE(VMManager::SwapDisc(CdvdSourceType::NoDisc, ""));
		messages = Messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_NE(messages[0].text.find("Disc removed."), std::string::npos);
		EXPECT_EQ(messages[0].duration, 5.0f);
		// The log gives the full path of the removed image, whereas the swap notices checked in
		// these tests give the bare file name.
		EXPECT_TRUE(log.contains("Removed disc: '" + m_image + "'")) << log.text();
	}

	TEST_F(DiscSwap, RemovingWithoutADiscSaysSo)
	{
		// SetUp has selected no disc and cleared the source paths, so there is nothing to take
		// out. The call still succeeds, and only the wording of the notice differs.
		EXPECT_TRUE(VMManager::SwapDisc(CdvdSourceType::NoDisc, ""));
		const std::vector<OSDMessage> messages = Messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_NE(messages[0].text.find("No disc to remove."), std::string::npos);
	}

	TEST_F(DiscSwap, ABootWarnsOfAnUnboundFirstPad)
	{
		// Messages() keeps the ChangeDisc key alone, so this test needs its own filter. It drains
		// the queue too, which lets the second check see just what the second warning call
		// produced.
		const auto keyed = [](std::string_view key) {
			std::vector<OSDMessage> found;
			for (OSDMessage& message : ImGuiManager::TakePendingOSDMessages())
			{
				if (message.key == key)
					found.push_back(std::move(message));
			}
			return found;
		};
		VMManager::WarnIfPadUnbound();
		std::vector<OSDMessage> messages = keyed("ControllerNotConfigured");
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_NE(messages[0].text.find("Controller 1 has no input bindings configured."), std::string::npos);
		EXPECT_EQ(messages[0].duration, 10.0f);
		// A single bound button on the first pad is enough to silence the warning.
		m_base.SetStringList("Pad1", "Cross", {"Keyboard/X"});
		VMManager::WarnIfPadUnbound();
		EXPECT_TRUE(keyed("ControllerNotConfigured").empty());
	}

	TEST_F(DiscSwap, WhenNeitherTheNewNorTheOldDiscOpensTheDriveIsLeftEmpty)
	{
		ASSERT_TRUE(VMManager::SwapDisc(CdvdSourceType::Iso, m_image));
		(void)Messages();
		// The old image goes away under the machine, so going back to it fails too.
		ASSERT_TRUE(FileSystem::RemoveFile(m_image));
		// The first swap already left the tray opening with its timer at 1. Without this reset the
		// tray checks at the end would pass on those leftovers, even if the failed swap never
		// touched the tray.
		CdvdState.TrayState = 0;
		CdvdState.TrayTimer = 0;
		EXPECT_FALSE(VMManager::SwapDisc(CdvdSourceType::Iso, m_dir.file("missing.iso")));
		const std::vector<OSDMessage> messages = Messages();
		// Two failures give two notices in order: first the new image, then the old one. The
		// second stays longer, 20 seconds against 15, and the drive is empty from then on.
		ASSERT_EQ(messages.size(), 2u);
		EXPECT_NE(messages[0].text.find("Failed to open new disc image 'missing.iso'. Reverting to old image."), std::string::npos)
			<< messages[0].text;
		EXPECT_EQ(messages[0].duration, 15.0f);
		EXPECT_EQ(messages[1].key, "ChangeDisc");
		EXPECT_NE(messages[1].text.find("Failed to switch back to old disc image. Removing disc.\nError was: "), std::string::npos)
			<< messages[1].text;
		EXPECT_EQ(messages[1].duration, 20.0f);
		EXPECT_EQ(CdvdCurrentSourceType(), CdvdSourceType::NoDisc);
		// The guest still sees a media change.
		EXPECT_EQ(CdvdState.TrayState, CDVD_TRAY_OPENING);
		EXPECT_EQ(CdvdState.TrayTimer, 1);
	}

	TEST_F(DiscSwap, TheGameListsTitleNamesADiscTheDatabaseDoesNotKnow)
	{
		// Both folders point into the temporary directory so that the custom properties and the
		// list's cache are kept out of the user's real data.
		DataFolders::DataRoot = m_dir.path();
		DataFolders::Cache = m_dir.path();
		{
			INISettingsInterface properties(GameList::CustomPropertiesFilePath());
			// The title is stored under a section derived from the image path, so the path used
			// here has to be the one that is rescanned and swapped in later.
			properties.SetStringValue(GameList::PropertiesSectionName(m_image).c_str(), "Title", "Ostravelle Director's Cut");
			ASSERT_TRUE(properties.Save(nullptr));
		}
		// The probe stands in for reading the image during the scan and reports the same serial
		// the real image carries. It captures nothing, so it depends on no object of this test.
		GameList::SetDiscProbeForTest([](const std::string&, GameList::DiscProbeResult* result, Error*) {
			*result = {CDVD_TYPE_PS2DVD, "SLUS-99999", 0x1234};
			return true;
		});
		ASSERT_TRUE(GameList::RescanPath(m_image));
		// Checks the precondition: if the list did not know the title by now, a wrong title after
		// the swap would say nothing about SwapDisc.
		ASSERT_EQ(GameList::TitleForPath(m_image), "Ostravelle Director's Cut");

		LogCapture log;
		ASSERT_TRUE(VMManager::SwapDisc(CdvdSourceType::Iso, m_image));
		EXPECT_EQ(VMManager::CopyGameTitle(false), "Ostravelle Director's Cut");
		// The database lookup still fails and is still logged; the list's title merely takes the
		// place of the 'SLUS-99999 [?]' placeholder seen in the first test.
		EXPECT_TRUE(log.contains("Serial 'SLUS-99999' not found in GameDB.")) << log.text();
		EXPECT_TRUE(log.contains("  Name: Ostravelle Director's Cut")) << log.text();
	}

	// The image source with a precache the test decides.
	struct PrecacheScript
	{
		// Static because Precache is reached through a plain function pointer in the operations
		// table, which leaves no room for an object. The test sets it before each precache.
		static inline bool succeed = true;
		static bool Precache(ProgressCallback*, Error* error)
		{
			if (!succeed)
				Error::StoreText(error, "Not enough memory to hold the image.");
			return succeed;
		}
	};

	TEST_F(DiscSwap, PrecachingSaysNothingOnSuccessAndShowsTheErrorOnFailure)
	{
		// The table is installed by address and is still in use when TearDown closes the source,
		// after the locals of this body are gone, so it must be static.
		static CdvdSourceOps ops;
		// Starts from the real image source and replaces one entry, so that opening and reading
		// the image work as usual and only the precache is scripted.
		ops = IsoSource;
		ops.Precache = &PrecacheScript::Precache;
		CdvdSetSourceTableForTest(CdvdSourceType::Iso, &ops);
		ASSERT_TRUE(VMManager::SwapDisc(CdvdSourceType::Iso, m_image));
		(void)ImGuiManager::TakePendingOSDMessages();

		const auto precacheMessages = [] {
			std::vector<OSDMessage> found;
			for (OSDMessage& message : ImGuiManager::TakePendingOSDMessages())
			{
				if (message.key == "PrecacheCDVDFile")
					found.push_back(std::move(message));
			}
			return found;
		};
		PrecacheScript::succeed = true;
		VMManager::PrecacheDisc();
		EXPECT_TRUE(precacheMessages().empty());

		PrecacheScript::succeed = false;
		VMManager::PrecacheDisc();
		const std::vector<OSDMessage> messages = precacheMessages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_NE(messages[0].text.find("CDVD precaching failed: Not enough memory to hold the image."), std::string::npos)
			<< messages[0].text;
		// A failure notice stays for 15 seconds, as when a disc image fails to open.
		EXPECT_EQ(messages[0].duration, 15.0f);
		// The warning glyph, U+F071.
		EXPECT_EQ(messages[0].text.find("\xef\x81\xb1"), 0u) << messages[0].text;
		// The flag outlives the test, so it goes back to its initial value.
		PrecacheScript::succeed = true;
	}
} // namespace
