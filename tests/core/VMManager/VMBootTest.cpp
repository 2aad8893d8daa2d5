// The boot path on fake devices: the order of a successful boot, the exact undo of every failing
// step, the choice of the disc source, fast boot, hardcore confirmation and its retry.

#include "core/Achievements/Achievements.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/ElfObject.h"
#include "core/VMManager/VMManager.h"

#include "common/Error.h"

#include "ElfBuilder.h"
#include "LogCapture.h"
#include "SaveStateMachine.h"
#include "TempDir.h"
#include "VmDeviceFakes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

namespace kvex::test
{
	namespace
	{
		using Names = std::vector<std::string>;

		// Boots the virtual machine on fake devices that log their calls, and checks from that log
		// which steps ran, in which order, and what a failed boot closed again. The fixture makes
		// the files a boot needs in a temporary folder, and its Boot wrapper returns the result
		// with the error text. A test can name one fake call that shall fail and then compare the
		// closing calls logged after it with an exact list. The machine state, the configuration
		// and the lock on the disc source are global, so a machine has to be shut down before the
		// next boot, and the log is cleared where old calls would disturb a check.
		void Write(const std::string& path, std::string_view text)
		{
			std::ofstream(path, std::ios::binary) << text;
		}

		// Whether the names appear in the log in this order (others may come between).
		bool InOrder(const Names& log, const Names& expected)
		{
			// The search goes on behind each hit and never back, so a name expected twice must
			// occur twice: a log of A, B, A satisfies A, A but not B, B. An empty expectation is
			// met by any log.
			auto it = log.begin();
			for (const std::string& name : expected)
			{
				it = std::find(it, log.end(), name);
				if (it == log.end())
					return false;
				++it;
			}
			return true;
		}

		std::string Joined(const Names& names)
		{
			return fmt::format("{}", fmt::join(names, ", "));
		}

		// A machine of real memory, fake devices, and temporary folders for files the boot reads.
		class VMBoot : public testing::Test
		{
		protected:
			void SetUp() override
			{
				ASSERT_TRUE(SaveStateMachine::Shared().ready());
				m_savedConfig = CurrentConfig;
				// Game settings are looked up in the temporary folder from here on, which lets a
				// test place a settings file there and keeps the user's own files out of the
				// result.
				m_savedGameSettings = std::exchange(DataFolders::GameSettings, m_dir.path());
			}

			void TearDown() override
			{
				// Catches tests that end with a running machine, on purpose or after a failed
				// ASSERT; the configuration is put back only once the machine is gone.
				if (VMManager::CurrentState() != VMState::Shutdown)
					VMManager::Shutdown(false);
				CurrentConfig = m_savedConfig;
				DataFolders::GameSettings = m_savedGameSettings;
			}

			std::int32_t Boot(const VMManager::VMBootParameters& params, std::string* message = nullptr)
			{
				Error error;
				const std::int32_t result = VMManager::BootVM(params, &error);
				// Written on success as well, so a caller that reuses one string never reads the
				// text of an earlier boot.
				if (message)
					*message = error.GetDescription();
				return result;
			}

			// Returns the full path, ready for the boot parameters. An existing file of the same
			// name is overwritten.
			std::string File(const std::string& name, std::string_view contents = "data")
			{
				const std::string path = m_dir.file(name);
				Write(path, contents);
				return path;
			}

			TempDir m_dir;
			VmDeviceFakes m_fakes;
			OlvixConfig m_savedConfig;
			std::string m_savedGameSettings;
		};

		// These names must appear in this order, but they need not be the whole log: the optional
		// precaching, for one, may come between FireWireInit and ResetEEHardware.
		const Names kDeviceOrder = {"CdvdTryLockAccess", "CdvdSelectSource", "LoadBiosImage", "CdvdReadNvramFile",
			"CdvdOpenCurrentSource", "VMManager::RefreshDiscInfo", "SetEERamSize", "ResetEECpu", "MTGS::IsOpen",
			"MTGS::StartThread", "Spu2OpenForVm", "PadInit", "VMManager::WarnIfPadUnbound", "Sio2::ResetAll",
			"Sio0::ResetAll", "DEV9init", "DEV9open", "UsbInitializeForVm", "FireWireInit", "ResetEEHardware",
			"FullscreenUI::OnVMStarted", "VMManager::ApplyThreadPinning", "PerfMetrics::Reset", "MTGS::ResetStats"};

		TEST_F(VMBoot, ASuccessfulBootOpensEverythingInOrderAndLeavesTheMachinePaused)
		{
			// Switches on the optional step, so that its place in the sequence can be checked
			// below.
			CurrentConfig.CdvdPrecache = true;
			LogCapture log;
			std::string message;
			ASSERT_EQ(Boot({}, &message), VMManager::BootSucceeded) << message;
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);
			EXPECT_TRUE(VMManager::HasActiveVM());
			const Names calls = VmDeviceFakes::CallLog();
			EXPECT_TRUE(InOrder(calls, kDeviceOrder)) << Joined(calls);
			EXPECT_TRUE(InOrder(calls, {"FireWireInit", "VMManager::PrecacheDisc", "ResetEEHardware"})) << Joined(calls);
			// Every device started while the machine was still being built.
			ASSERT_FALSE(m_fakes.statesDuringBoot.empty());
			// The assertion before the loop matters: with no recorded states the loop would run
			// zero times and pass.
			for (const VMState state : m_fakes.statesDuringBoot)
				EXPECT_EQ(state, VMState::Initializing);
			for (const char* line : {"Loading BIOS...", "Opening CDVD...", "Opening GS...", "Opening SPU2...", "Initializing Pad...",
					 "Initializing SIO2...", "Initializing SIO0...", "Opening DEV9...", "Opening USB...", "Opening FW...",
					 "VM subsystems initialized in "})
			{
				EXPECT_TRUE(log.contains(line)) << line;
			}
			// No disc was asked for: the no-disc source.
			EXPECT_EQ(CdvdCurrentSourceType(), CdvdSourceType::NoDisc);

			// A second boot is refused and touches nothing.
			VmDeviceFakes::ClearLog();
			// The log was cleared just before, so any entry in it would come from the refused
			// boot.
			EXPECT_EQ(Boot({}, &message), VMManager::BootFailed);
			EXPECT_EQ(message, "The virtual machine is already running.");
			EXPECT_TRUE(VmDeviceFakes::CallLog().empty()) << Joined(VmDeviceFakes::CallLog());
			EXPECT_EQ(VMManager::CurrentState(), VMState::Paused);

			// The disc-source lock stays held while the machine exists; the shutdown releases it.
			Error error;
			// The lock does not count its holders: a second attempt fails even in the process that
			// already has it.
			EXPECT_FALSE(CdvdTryLockAccess(&error));
			VMManager::Shutdown(false);
			EXPECT_TRUE(CdvdTryLockAccess(&error));
			// The successful attempt in the line above took the lock itself; if it were kept, the
			// next boot would report the CDVD system as in use.
			CdvdUnlockAccess();
		}

		// The closing calls a test looks for, from the device opened last to the lock taken first.
		// CallsAfter reports only names from the list it is given, so other calls made during the
		// undo do not disturb the comparison.
		const Names kCloses = {"UsbShutdownDevices", "DEV9close", "DEV9shutdown", "PadShutdownAll", "Spu2DestroyOutputStream",
			"MTGS::CloseThread", "MemcardShutdownFiles", "CdvdCloseSource", "CdvdClearSourcePaths", "CdvdUnlockAccess"};
		// What is left to undo once the GS thread is out of the picture. It is the common tail of
		// all failures from the GS step on.
		const Names kAfterGs = {"MemcardShutdownFiles", "CdvdCloseSource", "CdvdClearSourcePaths", "CdvdUnlockAccess"};

		// Takes the first list by value and appends to that copy, so the shared lists stay as they
		// are.
		Names Then(Names first, const Names& rest)
		{
			first.insert(first.end(), rest.begin(), rest.end());
			return first;
		}

		struct FailureCase
		{
			const char* entry;
			// Only the start of the error text; what follows may differ.
			const char* message;
			Names closes;
		};

		TEST_F(VMBoot, EveryFailingStepClosesExactlyWhatWasOpenedInReverse)
		{
			// Each list puts the closing of one more device in front of the list before it. So
			// afterDev9 reads DEV9close, DEV9shutdown, PadShutdownAll, Spu2DestroyOutputStream,
			// MTGS::CloseThread and then the four names of kAfterGs.
			const Names afterSpu2 = Then({"MTGS::CloseThread"}, kAfterGs);
			const Names afterPad = Then({"Spu2DestroyOutputStream"}, afterSpu2);
			const Names afterSio = Then({"PadShutdownAll"}, afterPad);
			const Names afterDev9 = Then({"DEV9close", "DEV9shutdown"}, afterSio);
			// The failing step itself is not closed, only those before it: a failure in PadInit
			// does not list PadShutdownAll. SIO2, SIO0 and both DEV9 steps share one list, since
			// the SIO resets have no closing call. The first two cases fail before the source is
			// open, so CdvdCloseSource is absent.
			const std::vector<FailureCase> cases = {
				{"LoadBiosImage", "OLVIX requires a PlayStation 2 BIOS in order to run.", {"CdvdClearSourcePaths", "CdvdUnlockAccess"}},
				{"CdvdOpenCurrentSource", "Failed to open CDVD 'game.iso': fake open failure.",
					{"CdvdClearSourcePaths", "CdvdUnlockAccess"}},
				{"MTGS::StartThread", "Failed to initialize GS.", kAfterGs},
				{"Spu2OpenForVm", "Failed to initialize SPU2.", afterSpu2},
				{"PadInit", "Failed to initialize PAD.", afterPad},
				{"Sio2::ResetAll", "Failed to initialize SIO2.", afterSio},
				{"Sio0::ResetAll", "Failed to initialize SIO0.", afterSio},
				{"DEV9init", "Failed to initialize DEV9.", afterSio},
				{"DEV9open", "Failed to initialize DEV9.", afterSio},
				{"UsbInitializeForVm", "Failed to initialize USB.", afterDev9},
				{"FireWireInit", "Failed to initialize FW.", Then({"UsbShutdownDevices"}, afterDev9)},
			};
			const std::string iso = File("game.iso");
			for (const FailureCase& c : cases)
			{
				SCOPED_TRACE(c.entry);
				m_fakes.failing = c.entry;
				// Each round must see only its own calls, because earlier rounds logged many of
				// the same names.
				VmDeviceFakes::ClearLog();
				std::string message;
				EXPECT_EQ(Boot({.filename = iso}, &message), VMManager::BootFailed);
				EXPECT_TRUE(message.starts_with(c.message)) << message;
				EXPECT_EQ(VmDeviceFakes::CallsAfter(c.entry, kCloses), c.closes) << Joined(VmDeviceFakes::CallLog());
				// The next round depends on this too: a boot is refused unless the machine is shut
				// down.
				EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);
				// The failed boot's state reset ends in the settings without the game's layers.
				const Names calls = VmDeviceFakes::CallLog();
				EXPECT_TRUE(InOrder(calls, {"VMManager::ClearGameInfo", "Achievements::OnGameChanged", "FullscreenUI::GameChanged",
										   "VMManager::UpdateRichPresence", "VMManager::LoadGameSettingsLayer"}))
					<< Joined(calls);
				EXPECT_TRUE(VMManager::BootElfOverrideRef().empty());
			}
			m_fakes.failing.clear();

			// The BIOS message's four paragraphs.
			m_fakes.failing = "LoadBiosImage";
			std::string message;
			Boot({}, &message);
			// Four paragraphs have three gaps of two line feeds each, which makes six.
			EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 6) << message;
			EXPECT_NE(message.find("\"bios\" within the data directory (Tools Menu -> Open Data Directory)."), std::string::npos);
		}

		TEST_F(VMBoot, RefusalsBeforeTheDevicesUndoOnlyTheirOwnSteps)
		{
			std::string message;
			// A state index without a file fails before the lock is taken.
			EXPECT_EQ(Boot({.state_index = 1}, &message), VMManager::BootFailed);
			EXPECT_EQ(message, "Cannot load an indexed save state without a boot filename.");
			EXPECT_TRUE(VmDeviceFakes::CallsAfter("VMManager::ForgetHeldLimiterMode", {"CdvdTryLockAccess"}).empty());
			EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);

			// The game list does not know the file: no name for the indexed state.
			const std::string iso = File("game.iso");
			EXPECT_EQ(Boot({.filename = iso, .state_index = 1}, &message), VMManager::BootFailed);
			EXPECT_EQ(message, "Could not resolve path for indexed save state load.");

			// The lock held elsewhere: its own text.
			Error lockError;
			// The test plays the other holder by taking the lock itself.
			ASSERT_TRUE(CdvdTryLockAccess(&lockError));
			VmDeviceFakes::ClearLog();
			EXPECT_EQ(Boot({}, &message), VMManager::BootFailed);
			EXPECT_EQ(message, "The CDVD system is currently in use.");
			// A boot that did not get the lock must not release it either, or it would free the
			// lock of whoever holds it.
			EXPECT_EQ(VmDeviceFakes::CallsAfter("CdvdTryLockAccess", kCloses), Names{});
			CdvdUnlockAccess();

			// A missing file releases only the lock.
			VmDeviceFakes::ClearLog();
			const std::string missing = m_dir.file("missing.iso");
			EXPECT_EQ(Boot({.filename = missing}, &message), VMManager::BootFailed);
			EXPECT_EQ(message, fmt::format("Requested filename '{}' does not exist.", missing));
			EXPECT_EQ(VmDeviceFakes::CallsAfter("CdvdTryLockAccess", kCloses), Names{"CdvdUnlockAccess"});
			// The same refusal with the source type given in the parameters: naming a type does
			// not skip the check that the file exists.
			EXPECT_EQ(Boot({.filename = missing, .source_type = 0}, &message), VMManager::BootFailed);
			EXPECT_EQ(message, fmt::format("Requested filename '{}' does not exist.", missing));

			// A game config that is no INI file, or does not exist: the source is closed again.
			const std::string txt = File("settings.txt");
			VmDeviceFakes::ClearLog();
			// The text file does exist, so its extension alone is the reason for the refusal.
			EXPECT_EQ(Boot({.filename = iso, .game_config = txt}, &message), VMManager::BootFailed);
			EXPECT_EQ(message, fmt::format("Requested game config '{}' is not an INI file.", txt));
			EXPECT_EQ(VmDeviceFakes::CallsAfter("CdvdOpenCurrentSource", kCloses),
				(Names{"CdvdCloseSource", "CdvdClearSourcePaths", "CdvdUnlockAccess"}));
			// The upper-case extension passes as an INI file, which leaves the missing file as the
			// error.
			const std::string ini = m_dir.file("absent.INI");
			EXPECT_EQ(Boot({.filename = iso, .game_config = ini}, &message), VMManager::BootFailed);
			EXPECT_EQ(message, fmt::format("Requested game config '{}' does not exist.", ini));

			// A boot ELF that does not exist: the memory cards are closed too.
			const std::string elf = m_dir.file("absent.elf");
			VmDeviceFakes::ClearLog();
			EXPECT_EQ(Boot({.filename = iso, .elf_override = elf}, &message), VMManager::BootFailed);
			EXPECT_EQ(message, fmt::format("Requested boot ELF '{}' does not exist.", elf));
			EXPECT_EQ(VmDeviceFakes::CallsAfter("CdvdOpenCurrentSource", kCloses), kAfterGs);
			EXPECT_TRUE(VMManager::BootElfOverrideRef().empty());
		}

		TEST_F(VMBoot, SPU2FailingClosesTheGSThreadOnlyWhenTheBootOpenedIt)
		{
			m_fakes.failing = "Spu2OpenForVm";
			// The fake now reports a GS thread that is already open, so the boot neither starts
			// one nor owns one. The closing list is therefore kAfterGs, without the
			// MTGS::CloseThread that the same failure gives in the test of all failing steps.
			m_fakes.gsOpen = true;
			EXPECT_EQ(Boot({}), VMManager::BootFailed);
			const Names calls = VmDeviceFakes::CallLog();
			EXPECT_EQ(std::count(calls.begin(), calls.end(), "MTGS::StartThread"), 0);
			EXPECT_EQ(VmDeviceFakes::CallsAfter("Spu2OpenForVm", kCloses), kAfterGs);
		}

		TEST_F(VMBoot, TheSourceFollowsTheFileAndItsExtension)
		{
			// Any other existing file is the ISO-type path, whatever its extension.
			for (const char* name : {"game.chd", "game.iso", "game.bin"})
			{
				SCOPED_TRACE(name);
				const std::string path = File(name);
				ASSERT_EQ(Boot({.filename = path}), VMManager::BootSucceeded);
				EXPECT_EQ(CdvdCurrentSourceType(), CdvdSourceType::Iso);
				EXPECT_EQ(CdvdSourcePathFor(CdvdSourceType::Iso), path);
				// Without this the next name in the loop would be refused, because a machine is
				// still there.
				VMManager::Shutdown(false);
			}

			// An upper-case ".GS.ZST" is a GS dump: no BIOS, the dump loader's failure.
			const std::string dump = File("REPLAY.GS.ZST", "not a dump");
			VmDeviceFakes::ClearLog();
			std::string message;
			EXPECT_EQ(Boot({.filename = dump}, &message), VMManager::BootFailed);
			const Names calls = VmDeviceFakes::CallLog();
			EXPECT_TRUE(InOrder(calls, {"CdvdSelectSource", "GSDumpReplayer::Load"})) << Joined(calls);
			EXPECT_EQ(std::count(calls.begin(), calls.end(), "LoadBiosImage"), 0);
			EXPECT_FALSE(message.empty());
			// Only the lock is given back; on this path no disc source was opened that would need
			// closing.
			EXPECT_EQ(VmDeviceFakes::CallsAfter("GSDumpReplayer::Load", kCloses), Names{"CdvdUnlockAccess"});
		}

		TEST_F(VMBoot, AnElfBootsTheDiscItsSettingsNameOrNoDisc)
		{
			const std::string image = ElfBuilder().Entry(0x100000).Body("\x01\x02\x03\x04\x10\x20\x30\x40").Build();
			const std::string elfPath = File("prog.ELF", image);
			ElfObject elf;
			// Opened here only for its CRC, from which the name of the settings file is made
			// further down.
			ASSERT_TRUE(elf.OpenFile(elfPath, false, nullptr));

			// The settings folder holds no file for this ELF yet, so there is no disc path to
			// follow.
			ASSERT_EQ(Boot({.filename = elfPath}), VMManager::BootSucceeded);
			EXPECT_EQ(CdvdCurrentSourceType(), CdvdSourceType::NoDisc);
			EXPECT_EQ(VMManager::BootElfOverrideRef(), elfPath);
			// Any ELF override asks for a fast boot.
			EXPECT_TRUE(VMManager::IsFastBootPending());
			VMManager::Shutdown(false);
			EXPECT_TRUE(VMManager::BootElfOverrideRef().empty());

			const std::string disc = File("disc.iso");
			// The file name is the CRC as eight upper-case hexadecimal digits, padded with zeros.
			// It is found because SetUp pointed the game settings folder at this directory.
			Write(m_dir.file(fmt::format("{:08X}.ini", elf.GetCRC())), fmt::format("[EmuCore]\nDiscPath = {}\n", disc));
			ASSERT_EQ(Boot({.filename = elfPath}), VMManager::BootSucceeded);
			EXPECT_EQ(CdvdCurrentSourceType(), CdvdSourceType::Iso);
			EXPECT_EQ(CdvdSourcePathFor(CdvdSourceType::Iso), disc);
			EXPECT_EQ(VMManager::BootElfOverrideRef(), elfPath);
		}

		TEST_F(VMBoot, FastBootNeedsADiscOrAnElfOverride)
		{
			const std::string iso = File("game.iso");
			// The boot below succeeds with this file although its content is no ELF.
			const std::string elf = File("boot.elf", "not an elf");
			struct Case
			{
				VMManager::VMBootParameters params;
				bool setting;
				bool pending;
			};
			// Source type 2 without a file boots with no disc, and there neither the setting nor
			// the parameter brings a fast boot. With a disc the setting decides, unless the
			// parameter is given: fast_boot = false beats a setting of true in the fourth case.
			// The last case has an ELF override, which is enough without a disc and with the
			// setting off.
			const std::vector<Case> cases = {
				{{.source_type = 2}, true, false},
				{{.filename = iso, .source_type = 0}, true, true},
				{{.filename = iso, .source_type = 0}, false, false},
				{{.filename = iso, .source_type = 0, .fast_boot = false}, true, false},
				{{.source_type = 2, .fast_boot = true}, false, false},
				{{.elf_override = elf, .source_type = 2}, false, true},
			};
			for (std::size_t i = 0; i < cases.size(); i++)
			{
				SCOPED_TRACE(i);
				CurrentConfig.EnableFastBoot = cases[i].setting;
				std::string message;
				ASSERT_EQ(Boot(cases[i].params, &message), VMManager::BootSucceeded) << message;
				EXPECT_EQ(VMManager::IsFastBootPending(), cases[i].pending);
				VMManager::Shutdown(false);
				// The request must not survive the machine, or the next boot would start with it.
				EXPECT_FALSE(VMManager::IsFastBootPending());
			}
		}

		TEST_F(VMBoot, HardcoreModeAsksBeforeLoadingAStateAndTheRetryBootsWithoutIt)
		{
			// From now on the fake synchronisation during the boot leaves hardcore mode on, in
			// each boot of this test.
			m_fakes.hardcoreAfterBootSync = true;
			const std::string state = File("some.kst");
			VmDeviceFakes::ClearLog();
			// BootVM does not ask anyone itself: it undoes its steps and returns this result. The
			// question and the retry are the business of InitializeAsync.
			EXPECT_EQ(Boot({.save_state = state}), VMManager::BootNeedsConfirmation);
			EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);
			EXPECT_EQ(VmDeviceFakes::CallsAfter("Achievements::SyncHardcoreOnBoot", kCloses), kAfterGs);
			Error lockError;
			// The lock has to be free while the user is being asked, as the retry is a complete
			// new boot that takes it again.
			ASSERT_TRUE(CdvdTryLockAccess(&lockError));
			CdvdUnlockAccess();

			// Without a state or a debugger request hardcore mode boots.
			ASSERT_EQ(Boot({}), VMManager::BootSucceeded);
			VMManager::Shutdown(false);

			// Both rounds pass a save state. With the debugger request set as well, its title wins
			// over the one for the state.
			for (const auto& [request, title] : {std::pair{0, "Resuming state"}, std::pair{1, "Boot and Debug"}})
			{
				SCOPED_TRACE(title);
				VMManager::BreakAtEntryRequest = static_cast<std::uint8_t>(request);
				std::string heardTitle;
				std::function<void()> retry;
				std::vector<std::pair<std::int32_t, std::string>> results;
				// The first callback gets a title and a function that repeats the boot. It is only
				// stored here, so the test can look at the time between the question and the
				// answer.
				VMManager::InitializeAsync({.save_state = state},
					[&](std::string t, std::function<void()> r) {
						heardTitle = std::move(t);
						retry = std::move(r);
					},
					[&](std::int32_t result, const Error& error) { results.emplace_back(result, error.GetDescription()); });
				EXPECT_EQ(heardTitle, title);
				ASSERT_TRUE(retry);
				// The result callback stays silent while the question is open; it hears the
				// outcome of the retry only.
				EXPECT_TRUE(results.empty());
				VmDeviceFakes::ClearLog();
				retry();
				// The retry turned hardcore off and went on to the state, which is no archive: the
				// machine is shut down again and the callback hears the failure.
				ASSERT_EQ(results.size(), 1u);
				EXPECT_EQ(results[0].first, VMManager::BootFailed);
				EXPECT_FALSE(results[0].second.empty());
				const Names calls = VmDeviceFakes::CallLog();
				// Hardcore mode has to be off before the devices start, and the state is read
				// after they are open. The lock comes last, as in the other failures.
				EXPECT_TRUE(InOrder(calls, {"Achievements::TurnOffHardcore", "MTGS::StartThread", "SaveState_ReadZip",
											   "CdvdUnlockAccess"}))
					<< Joined(calls);
				EXPECT_EQ(VMManager::CurrentState(), VMState::Shutdown);
			}
			// The request is global; left at 1 it would make the next boot ask for confirmation.
			VMManager::BreakAtEntryRequest = 0;

			// Any other result goes straight to the callback.
			std::int32_t heard = -1;
			// The value is checked right after the call, so the result callback must have run
			// before InitializeAsync returns. A question at this point would be a failure, as
			// neither a state nor a debugger request is involved.
			VMManager::InitializeAsync({}, [](std::string, std::function<void()>) { FAIL() << "no confirmation needed"; },
				[&](std::int32_t result, const Error&) { heard = result; });
			EXPECT_EQ(heard, VMManager::BootSucceeded);
		}
	} // namespace
} // namespace kvex::test
