// Disc information from a real image and run-time disc swaps: the serial missing from the game
// database, the title with a boot ELF override, the calls after the information lock in their
// order, the swap messages, the revert and the tray.

#include "common/MemorySettingsInterface.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdDrive.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/Config/HostSettings.h"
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

	class DiscSwap : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = CurrentConfig;
			for (OlvixConfig::MemoryCardSlotOptions& card : CurrentConfig.Mcd)
				card = {"", false};
			Host::Internal::SetBaseSettingsLayer(&m_base);
			VMManager::RunStateForTest().state = VMState::Paused;
			m_image = m_dir.file("game.iso");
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
			CdvdCloseSource();
			CdvdClearSourcePaths();
			CdvdSelectSource(CdvdSourceType::NoDisc);
			VMManager::SetGameInfoForTest({});
			VMManager::BootStateForTest() = {};
			VMManager::RunStateForTest() = {};
			Host::Internal::SetBaseSettingsLayer(nullptr);
			CurrentConfig = m_saved;
		}

		// The disc notices among what was queued (applying the settings may queue others).
		static std::vector<OSDMessage> Messages()
		{
			std::vector<OSDMessage> disc;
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
		std::string m_image;
	};

	TEST_F(DiscSwap, AnUnknownSerialGetsItsPlaceholderTitleAndTheCallsFollowTheLock)
	{
		VMNeighbourCalls.Clear();
		LogCapture log;
		ASSERT_TRUE(VMManager::SwapDisc(CdvdSourceType::Iso, m_image));
		EXPECT_EQ(VMManager::CopyDiscSerial(), "SLUS-99999");
		EXPECT_EQ(VMManager::CopyGameTitle(false), "SLUS-99999 [?]");
		EXPECT_EQ(VMManager::CopyDiscVersion(), "1.02");
		EXPECT_NE(VMManager::DiscCrc(), 0u);
		EXPECT_TRUE(log.contains("Serial 'SLUS-99999' not found in GameDB.")) << log.text();
		EXPECT_TRUE(log.contains("Disc changed to game.iso.")) << log.text();
		EXPECT_TRUE(log.contains("  Serial: SLUS-99999")) << log.text();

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
		VMManager::RefreshDiscInfo(true);
		EXPECT_EQ(VMManager::DiscCrc(), 0u);
	}

	TEST_F(DiscSwap, AMissingImageRevertsToTheOldDiscAndRemovingReportsWhatWasThere)
	{
		ASSERT_TRUE(VMManager::SwapDisc(CdvdSourceType::Iso, m_image));
		(void)Messages();
		const std::string missing = m_dir.file("missing.iso");
		EXPECT_FALSE(VMManager::SwapDisc(CdvdSourceType::Iso, missing));
		std::vector<OSDMessage> messages = Messages();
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
		EXPECT_TRUE(VMManager::SwapDisc(CdvdSourceType::NoDisc, ""));
		messages = Messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_NE(messages[0].text.find("Disc removed."), std::string::npos);
		EXPECT_EQ(messages[0].duration, 5.0f);
		EXPECT_TRUE(log.contains("Removed disc: '" + m_image + "'")) << log.text();
	}

	TEST_F(DiscSwap, RemovingWithoutADiscSaysSo)
	{
		EXPECT_TRUE(VMManager::SwapDisc(CdvdSourceType::NoDisc, ""));
		const std::vector<OSDMessage> messages = Messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_NE(messages[0].text.find("No disc to remove."), std::string::npos);
	}

	TEST_F(DiscSwap, BootStepsWarnOfAnUnboundPadAndPrecacheSilently)
	{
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
		m_base.SetStringList("Pad1", "Cross", {"Keyboard/X"});
		VMManager::WarnIfPadUnbound();
		EXPECT_TRUE(keyed("ControllerNotConfigured").empty());

		// A real image is read whole, silently.
		CdvdSetSourcePath(CdvdSourceType::Iso, m_image);
		CdvdSelectSource(CdvdSourceType::Iso);
		ASSERT_TRUE(CdvdOpenCurrentSource(nullptr));
		VMManager::PrecacheDisc();
		EXPECT_TRUE(keyed("PrecacheCDVDFile").empty());
	}
} // namespace
