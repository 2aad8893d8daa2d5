/*
 * Installs a device table whose entries answer from the test's settings, and drives the machine
 * without real devices. Start entries go through one helper that notes the machine state, calls
 * the test's hook and then decides between success and failure. The constructor installs the table
 * and redirects the save-state folder; the destructor undoes both once the machine is down and the
 * save threads are done. The execution loop is separate and works through the VM manager alone.
 */
#include "VmDeviceFakes.h"

#include "common/Error.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Config/DataFolders.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"
#include "core/VMManager/VMNeighbourCalls.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace kvex::test
{
	namespace
	{
		// The table's lambdas capture nothing and reach the living object through this pointer, so
		// it must be set before an entry runs.
		VmDeviceFakes* s_current = nullptr;

		bool Fails(std::string_view entry)
		{
			VmDeviceFakes& fakes = *s_current;
			fakes.statesDuringBoot.push_back(VMManager::CurrentState());
			if (fakes.onEntry)
				fakes.onEntry(entry);
			// Compared after the hook has run, so the hook can still choose this very entry to
			// fail by setting the name.
			return fakes.failing == entry;
		}

		bool Ok(std::string_view entry)
		{
			return !Fails(entry);
		}

		int Status(std::string_view entry)
		{
			// For the entries that report an int, where 0 is success.
			return Fails(entry) ? -1 : 0;
		}

		std::string MakeFolder()
		{
			const char* base = std::getenv("TMPDIR");
			std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvex-vm-XXXXXX";
			// Replaces the X characters in place, so the pattern itself is the path to return. An
			// unset or empty TMPDIR falls back to /tmp.
			if (!mkdtemp(pattern.data()))
				throw std::runtime_error("mkdtemp failed");
			return pattern;
		}
	} // namespace

	VmDeviceFakes::VmDeviceFakes()
	{
		s_current = this;
		m_saveStateFolder = MakeFolder();
		// Keeps the previous folder for the destructor to put back.
		m_savedSaveStateFolder = std::exchange(DataFolders::Savestates, m_saveStateFolder);
		m_table = {
			.lockCdvd = [](Error* error) { return CdvdTryLockAccess(error); },
			.loadBios = [] { return Ok("LoadBiosImage"); },
			.openCdvd =
				[](Error* error) {
					// An error text is stored only on this failure; the other start entries just
					// return their result.
					if (Fails("CdvdOpenCurrentSource"))
					{
						Error::StoreText(error, "fake open failure");
						return false;
					}
					return true;
				},
			.gsIsOpen = [] { return s_current->gsOpen; },
			.gsStart = [] { return Ok("MTGS::StartThread"); },
			.spu2Open = [] { return Ok("Spu2OpenForVm"); },
			.padInit = [] { return Ok("PadInit"); },
			.sio2Reset = [] { return Ok("Sio2::ResetAll"); },
			.sio0Reset = [] { return Ok("Sio0::ResetAll"); },
			.dev9Init = [] { return Status("DEV9init"); },
			.dev9Open = [] { return Status("DEV9open"); },
			.usbInit = [] { return Ok("UsbInitializeForVm"); },
			.fireWireInit = [] { return Status("FireWireInit"); },
			.gsClose = [] {},
			.spu2DestroyStream = [] {},
			.padShutdown = [] {},
			.dev9Close = [] {},
			.dev9Shutdown = [] {},
			.usbShutdown = [] {},
			.fireWireShutdown = [] {},
			.memcardShutdownFiles = [] {},
			.cdvdClose = [] {},
			.memcardBusy = [] { return s_current->memcardBusy; },
			.achievementsAllowReset = [] { return s_current->allowReset; },
			.achievementsSyncHardcore =
				[](bool boot) {
					// A boot sets hardcore mode from the test's value and reports no change; a
					// reset leaves the mode alone and only reports the configured answer.
					if (boot)
					{
						Achievements::SetHardcoreActiveForTest(s_current->hardcoreAfterBootSync);
						return false;
					}
					return s_current->hardcoreChangedOnReset;
				},
			.achievementsTurnOffHardcore = [] { Achievements::SetHardcoreActiveForTest(false); },
			.gameListSerialAndCrc =
				[](std::string_view path, std::string* serial, std::uint32_t* crc) {
					// The map's transparent comparison lets a string_view be looked up without
					// building a string. An unknown path leaves both outputs untouched.
					const auto it = s_current->gameList.find(path);
					if (it == s_current->gameList.end())
						return false;
					*serial = it->second.first;
					*crc = it->second.second;
					return true;
				},
			.gameListAddPlayedSeconds =
				[](const std::string& serial, std::int64_t, std::uint64_t seconds) {
					s_current->playedSeconds.emplace_back(serial, seconds);
				},
		};
		VMManager::SetDevicesForTest(&m_table);
		// Starts each test with an empty record, whatever earlier ones left there.
		ClearLog();
	}

	VmDeviceFakes::~VmDeviceFakes()
	{
		// Shutdown has to come while the table is installed and s_current is set, or it would
		// reach past the fakes. The wait then lets save threads finish before their folder is
		// removed.
		if (VMManager::CurrentState() != VMState::Shutdown)
			VMManager::Shutdown(false);
		VMManager::WaitForSaveStateThreads();
		VMManager::SetDevicesForTest(nullptr);
		Achievements::SetHardcoreActiveForTest(false);
		VMManager::BreakAtEntryRequest = 0;
		DataFolders::Savestates = m_savedSaveStateFolder;
		std::error_code ec;
		// The error_code form keeps a failed removal from throwing out of the destructor.
		std::filesystem::remove_all(m_saveStateFolder, ec);
		s_current = nullptr;
	}

	VmDeviceFakes& VmDeviceFakes::Current()
	{
		return *s_current;
	}

	std::vector<std::string> VmDeviceFakes::CallLog()
	{
		std::vector<std::string> names;
		for (const std::string_view name : VMNeighbourCalls.Names())
			names.emplace_back(name);
		return names;
	}

	std::vector<std::string> VmDeviceFakes::CallsAfter(std::string_view after, const std::vector<std::string>& names)
	{
		const std::vector<std::string> log = CallLog();
		// The first match itself is left out and repeated calls are kept. If the name was not
		// recorded, the result is empty.
		auto it = std::find(log.begin(), log.end(), after);
		std::vector<std::string> result;
		if (it == log.end())
			return result;
		for (++it; it != log.end(); ++it)
		{
			if (std::find(names.begin(), names.end(), *it) != names.end())
				result.push_back(*it);
		}
		return result;
	}

	void VmDeviceFakes::ClearLog()
	{
		VMNeighbourCalls.Clear();
	}

	std::uint32_t RunTestExecutionLoop(std::uint32_t vblanks, const std::function<void()>& step)
	{
		std::uint32_t turns = 0;
		while (turns < vblanks)
		{
			const VMState state = VMManager::CurrentState();
			if (state == VMState::Resetting)
			{
				// A reset does not count as a turn; the state is read afresh afterwards, so a
				// machine still Resetting comes back here.
				VMManager::PerformReset();
				continue;
			}
			if (state != VMState::Running)
				break;
			// A state change made by the step is noticed at the next turn; this one still finishes
			// its vertical blank work and is counted.
			if (step)
				step();
			VMManager::OnVSyncCpuSide();
			if (!VMManager::IsExecutionInterrupted())
				VMManager::ThrottleFrame(true);
			VMManager::PollInputCpuSide();
			VMManager::ThrottleFrame(false);
			turns++;
		}
		return turns;
	}
} // namespace kvex::test
