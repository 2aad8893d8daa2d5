// Save-state slots: file names, loads by file and slot with their refusals, saves into a slot
// with their reports, and a whole round of boot, save, load, shutdown with a resume state and
// a boot that resumes from it, on the save-state machine.

#include "core/Achievements/Achievements.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"
#include "core/VMManager/VMManager.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include "common/Error.h"
#include "common/Path.h"

#include "AssertionCapture.h"
#include "LogCapture.h"
#include "SaveStateMachine.h"
#include "TempDir.h"
#include "VmDeviceFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace kvex::test
{
	namespace
	{
		// Every slot name in these tests is built from this serial and CRC, so they must match
		// what the game list and the game info are given.
		constexpr const char* kSerial = "SLUS-00000";
		constexpr std::uint32_t kCrc = 0x1A2B3C4D;

		void Write(const std::string& path, std::string_view text)
		{
			// The stream is a temporary that closes at the end of the statement, so the file is
			// complete on return. Binary mode keeps line ends as they are.
			std::ofstream(path, std::ios::binary) << text;
		}

		std::size_t CountCalls(std::string_view name)
		{
			const auto names = VMNeighbourCalls.Names();
			return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
		}

		// Collects what a save's error callback hears, from any thread.
		struct Heard
		{
			// Guards the adding of messages. Tests read the list without it, so they wait for the
			// workers first.
			std::mutex mutex;
			std::vector<std::string> messages;
			VMManager::SaveStateCompletion Get()
			{
				return [this](const std::string& message) {
					std::lock_guard lock(mutex);
					messages.push_back(message);
				};
			}
		};

		class SaveStateSlots : public testing::Test
		{
		protected:
			void SetUp() override
			{
				SaveStateMachine& machine = SaveStateMachine::Shared();
				ASSERT_TRUE(machine.ready());
				// Keeps the whole config, so a test may change any setting and TearDown puts them
				// all back.
				m_savedConfig = CurrentConfig;
				CurrentConfig.SavestateCompressionType = 0;
			}

			void TearDown() override
			{
				// Shuts down without a resume state if the test left a machine up. The workers are
				// waited for next, before the config they were started under is replaced.
				if (VMManager::CurrentState() != VMState::Shutdown)
					VMManager::Shutdown(false);
				VMManager::WaitForSaveStateThreads();
				CurrentConfig = m_savedConfig;
				VMManager::SetGameInfoForTest({});
			}

			void BootGame(const VMManager::VMBootParameters& params = {})
			{
				Error error;
				ASSERT_EQ(VMManager::BootVM(params, &error), VMManager::BootSucceeded) << error.GetDescription();
				// Set after the boot so that the tests' own serial and CRC are in force, since
				// slot names are made from them.
				VMManager::SetGameInfoForTest({kSerial, "Title", "", kCrc});
			}

			std::string Slot(std::int32_t slot, bool backup = false)
			{
				return VMManager::SlotFileName(kSerial, kCrc, slot, backup);
			}

			TempDir m_dir;
			// Outlives TearDown, as fixture members are destroyed after it, so the shutdown there
			// still has the fakes to work with.
			VmDeviceFakes m_fakes;
			OlvixConfig m_savedConfig;
		};

		TEST_F(SaveStateSlots, NamesCarryTheSerialTheUpperCaseCrcAndTwoDigitSlots)
		{
			struct Case
			{
				std::string serial;
				std::uint32_t crc;
				std::int32_t slot;
				bool backup;
				std::string name;
			};
			// Slots get at least two digits (3 gives 03, 255 stays) and the CRC eight (0xABC gives
			// 00000ABC). Slot -1 is the resume state and has no separate backup name. In the last
			// case the slashes become underscores while the dots stay.
			const std::vector<Case> cases = {
				{"SLUS-00000", 0x1A2B3C4D, 3, false, "SLUS-00000 (1A2B3C4D).03.kst"},
				{"SLUS-00000", 0x1A2B3C4D, 3, true, "SLUS-00000 (1A2B3C4D).03.kst.backup"},
				{"SLUS-00000", 0x1A2B3C4D, -1, false, "SLUS-00000 (1A2B3C4D).resume.kst"},
				{"SLUS-00000", 0x1A2B3C4D, -1, true, "SLUS-00000 (1A2B3C4D).resume.kst"},
				{"SLES-1", 0xABC, 10, false, "SLES-1 (00000ABC).10.kst"},
				{"SCUS", 0, 255, false, "SCUS (00000000).255.kst"},
				// A serial from a disc stays one file name inside the folder.
				{"../a/b", 1, 1, false, ".._a_b (00000001).01.kst"},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				EXPECT_EQ(VMManager::SlotFileName(c.serial, c.crc, c.slot, c.backup), Path::JoinPath(DataFolders::Savestates, c.name));
			}
			// Without a serial there is no name, and so no slot that could hold a state.
			EXPECT_EQ(VMManager::SlotFileName("", kCrc, 1, false), "");
			EXPECT_FALSE(VMManager::SlotHasState("", kCrc, 1));

			EXPECT_FALSE(VMManager::SlotHasState(kSerial, kCrc, 4));
			// A backup alone does not fill a slot, and neither does a folder under the slot's
			// name, as the checks below show.
			Write(Slot(4, true), "backup only");
			EXPECT_FALSE(VMManager::SlotHasState(kSerial, kCrc, 4));
			Write(Slot(4), "state");
			EXPECT_TRUE(VMManager::SlotHasState(kSerial, kCrc, 4));
			std::filesystem::create_directory(Slot(5));
			EXPECT_FALSE(VMManager::SlotHasState(kSerial, kCrc, 5));
		}

		TEST_F(SaveStateSlots, TheNameOfAGameNotRunningComesFromTheGameList)
		{
			m_fakes.gameList.emplace("/games/known.iso", std::pair{std::string(kSerial), kCrc});
			EXPECT_EQ(VMManager::GetSaveStateFileName("/games/known.iso", 2, false), Slot(2));
			EXPECT_EQ(VMManager::GetSaveStateFileName("/games/known.iso", 2, true), Slot(2, true));
			EXPECT_EQ(VMManager::GetSaveStateFileName("/games/known.iso", -1, false), Slot(-1));
			// A game the list does not know gives an empty name rather than a guess.
			EXPECT_EQ(VMManager::GetSaveStateFileName("/games/unknown.iso", 2, false), "");

			BootGame();
			AssertionCapture assertions;
			// Called for its assertion alone: this lookup is meant for a game that is not running,
			// and a machine is now up.
			VMManager::GetSaveStateFileName("/games/known.iso", 2, false);
			EXPECT_EQ(assertions.messages(), std::vector<std::string>{"Should not have a VM when calling the non-gamelist GetSaveStateFileName()"});
		}

		TEST_F(SaveStateSlots, LoadRefusalsComeBeforeAnythingIsRead)
		{
			BootGame();
			Error error;
			// Without a serial there is no slot.
			VMManager::SetGameInfoForTest({});
			EXPECT_FALSE(VMManager::LoadStateSlot(1, false, &error));
			EXPECT_EQ(error.GetDescription(), "The save slot is empty.");
			VMManager::SetGameInfoForTest({kSerial, "Title", "", kCrc});

			// The empty slot is checked before hardcore mode.
			Achievements::SetHardcoreActiveForTest(true);
			EXPECT_FALSE(VMManager::LoadStateSlot(1, false, &error));
			EXPECT_EQ(error.GetDescription(), "The save slot is empty.");
			// The text is no archive, yet the errors that follow are about hardcore mode and the
			// memory card, so the contents were not looked at.
			Write(Slot(1), "not an archive");
			EXPECT_FALSE(VMManager::LoadStateSlot(1, false, &error));
			EXPECT_EQ(error.GetDescription(), "Cannot load state while RetroAchievements Hardcore Mode is active.");
			// Loading by file has to refuse for hardcore mode as well, since it does not go
			// through the slot lookup.
			EXPECT_FALSE(VMManager::LoadStateFileChecked(Slot(1), &error));
			EXPECT_EQ(error.GetDescription(), "Cannot load state while RetroAchievements Hardcore Mode is active.");
			Achievements::SetHardcoreActiveForTest(false);

			m_fakes.memcardBusy = true;
			EXPECT_FALSE(VMManager::LoadStateSlot(1, false, &error));
			EXPECT_EQ(error.GetDescription(),
				"The memory card is busy, so the state load operation has been cancelled to prevent data loss.");
			m_fakes.memcardBusy = false;

			// The backup slot is its own file.
			EXPECT_FALSE(VMManager::LoadStateSlot(1, true, &error));
			EXPECT_EQ(error.GetDescription(), "The save slot is empty.");
			EXPECT_EQ(CountCalls("SaveState_ReadZip"), 0u);
		}

		TEST_F(SaveStateSlots, ARefusedFileLeavesTheRunningGameAsItWas)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			BootGame();
			machine.Fill(5);
			const auto before = machine.Digests();
			Write(Slot(1), "not an archive");
			// Forgets the calls made by the boot, so the two counts below belong to the load
			// alone.
			VmDeviceFakes::ClearLog();
			Error error;
			EXPECT_FALSE(VMManager::LoadStateFileChecked(Slot(1), &error));
			EXPECT_FALSE(error.GetDescription().empty());
			EXPECT_EQ(CountCalls("VMManager::PerformReset"), 0u);
			EXPECT_EQ(CountCalls("ResetEECpu"), 0u);
			EXPECT_EQ(machine.Digests(), before);
			EXPECT_FALSE(VMManager::LoadStateFileChecked(m_dir.file("missing.kst"), &error));
			// The digests must match after both refusals, the unreadable file and the missing one.
			EXPECT_EQ(machine.Digests(), before);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
		}

		TEST_F(SaveStateSlots, SaveFailuresReachTheCallbackOnceWithoutTheSavingMessage)
		{
			BootGame();
			VMManager::SetGameInfoForTest({});
			Heard heard;
			LogCapture log;
			// No worker is asked for, so the message is there as soon as the call returns.
			VMManager::SaveStateToSlot(1, false, heard.Get());
			EXPECT_EQ(heard.messages, std::vector<std::string>{"Cannot generate filename for save state."});

			VMManager::SetGameInfoForTest({kSerial, "Title", "", kCrc});
			m_fakes.memcardBusy = true;
			heard.messages.clear();
			VMManager::SaveStateToSlot(1, true, heard.Get());
			VMManager::WaitForSaveStateThreads();
			EXPECT_EQ(heard.messages, std::vector<std::string>{
				"The memory card is busy, so the state save operation has been cancelled to prevent data loss."});
			// The busy card has to be noticed before the saving message goes up, or the user would
			// see a save announced that was not started.
			EXPECT_FALSE(log.contains("Saving state to slot")) << log.text();
			m_fakes.memcardBusy = false;

			// A failure of the zip step on the worker drops the saving message first.
			DataFolders::Savestates = m_dir.file("no/such/folder");
			heard.messages.clear();
			VMManager::SaveStateToSlot(7, true, heard.Get());
			VMManager::WaitForSaveStateThreads();
			DataFolders::Savestates = m_fakes.saveStateFolder();
			ASSERT_EQ(heard.messages.size(), 1u);
			EXPECT_FALSE(heard.messages[0].empty());
			// This failure comes later than the others, so the saving message was already up; the
			// saved one must not follow it.
			EXPECT_TRUE(log.contains("OSD [SaveStateSlot7]: Saving state to slot 7...")) << log.text();
			EXPECT_FALSE(log.contains("Saved state to slot 7")) << log.text();
		}

		TEST_F(SaveStateSlots, ASavedSlotLoadsBackAndAResumeStateResumesTheNextBoot)
		{
			SaveStateMachine& machine = SaveStateMachine::Shared();
			const std::string game = m_dir.file("game.iso");
			Write(game, "disc");
			// The list ties the disc's path to its serial and CRC, which the second boot needs to
			// find the resume state, as the test sets no game info there.
			m_fakes.gameList.emplace(game, std::pair{std::string(kSerial), kCrc});
			// Makes the second save into slot 2 keep the first one as its backup.
			CurrentConfig.BackupSavestate = true;

			BootGame({.filename = game});
			machine.Fill(11);
			const auto saved = machine.Digests();
			LogCapture log;
			Heard heard;
			VMManager::SaveStateToSlot(2, true, heard.Get());
			VMManager::WaitForSaveStateThreads();
			EXPECT_TRUE(heard.messages.empty()) << heard.messages.front();
			EXPECT_TRUE(log.contains("OSD [SaveStateSlot2]: Saved state to slot 2.")) << log.text();
			EXPECT_TRUE(VMManager::SlotHasState(kSerial, kCrc, 2));

			machine.Fill(12);
			ASSERT_NE(machine.Digests(), saved);
			Error error;
			ASSERT_TRUE(VMManager::LoadStateSlot(2, false, &error)) << error.GetDescription();
			EXPECT_EQ(machine.Digests(), saved);
			EXPECT_TRUE(log.contains("OSD [LoadStateFromSlot]: Loaded state from slot 2.")) << log.text();

			// A second save keeps the first as the backup, which loads too.
			machine.Fill(13);
			// Saved without a worker, so both the new file and the backup are in place when it
			// returns.
			VMManager::SaveStateToSlot(2, false, heard.Get());
			EXPECT_TRUE(std::filesystem::is_regular_file(Slot(2, true)));
			machine.Fill(14);
			ASSERT_TRUE(VMManager::LoadStateSlot(2, true, &error)) << error.GetDescription();
			// These are the digests from fill 11. Getting those of fill 13 would mean the newer
			// file had been loaded instead of the backup.
			EXPECT_EQ(machine.Digests(), saved);
			EXPECT_TRUE(log.contains("OSD [LoadStateFromSlot]: Loaded state from backup slot 2.")) << log.text();

			// The resume state is written while the devices close; its zip may still run then.
			machine.Fill(15);
			const auto resumed = machine.Digests();
			// The true argument asks for a resume state. The wait that follows has to come before
			// the file is looked for.
			VMManager::Shutdown(true);
			VMManager::WaitForSaveStateThreads();
			EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);
			ASSERT_TRUE(std::filesystem::is_regular_file(Slot(-1)));

			machine.Fill(16);
			Error bootError;
			// An index of -1 picks the resume state, the same number that names its file. The
			// machine was filled again just before, so matching digests can only come from that
			// file.
			ASSERT_EQ(VMManager::BootVM({.filename = game, .state_index = -1}, &bootError), VMManager::BootSucceeded)
				<< bootError.GetDescription();
			EXPECT_EQ(machine.Digests(), resumed);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
		}
	} // namespace
} // namespace kvex::test
