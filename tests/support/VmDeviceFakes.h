#pragma once

#include "core/VMManager/VMDevices.h"
#include "core/VMManager/VMManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvex::test
{
	// While one lives, the machine's boot and shutdown reach fakes instead of the devices: each
	// entry records its call in the VM manager's neighbour record (which the VM code writes
	// before the call) and fails when the test names it. The disc-source lock and the source
	// paths are the real ones; a game list answers serial and CRC per path. Also puts the
	// save-state folder into a fresh temporary folder. One at a time; on destruction a machine
	// left behind is shut down and everything restored.
	class VmDeviceFakes
	{
	public:
		VmDeviceFakes();
		~VmDeviceFakes();
		VmDeviceFakes(const VmDeviceFakes&) = delete;
		VmDeviceFakes& operator=(const VmDeviceFakes&) = delete;

		static VmDeviceFakes& Current();

		// The entry of this name ("Spu2OpenForVm", "DEV9open", "LoadBiosImage", ...) fails.
		std::string failing;
		// What MTGS::IsOpen answers.
		bool gsOpen = false;
		bool memcardBusy = false;
		bool allowReset = true;
		// Hardcore mode as a boot's re-evaluation leaves it, and whether a reset's changes it.
		bool hardcoreAfterBootSync = false;
		bool hardcoreChangedOnReset = false;
		// The game list: serial and CRC per path.
		std::map<std::string, std::pair<std::string, std::uint32_t>, std::less<>> gameList;
		// What the game list was told of played time: serial and seconds.
		std::vector<std::pair<std::string, std::uint64_t>> playedSeconds;
		// The state seen at each device start: Initializing throughout, no machine yet.
		std::vector<VMState> statesDuringBoot;
		// Hears every device start, before it answers.
		std::function<void(std::string_view entry)> onEntry;

		// The folder the save states go to.
		const std::string& saveStateFolder() const { return m_saveStateFolder; }

		// The neighbour record's names, in order.
		static std::vector<std::string> CallLog();
		// The names after the first call of `after`, filtered to those in `names`.
		static std::vector<std::string> CallsAfter(std::string_view after, const std::vector<std::string>& names);
		static void ClearLog();

	private:
		VMDevices m_table;
		std::string m_savedSaveStateFolder;
		std::string m_saveStateFolder;
	};

	// The loop a front end would run on the CPU thread, driven by the test: while the machine
	// runs, each turn steps the test's fake engine, then does the vertical blank's work
	// (OnVSyncCpuSide, the early throttle unless execution was interrupted, PollInputCpuSide,
	// the late throttle). A Resetting machine has PerformReset called again; the loop returns on
	// Stopping, Shutdown, Paused or after `vblanks` turns. Returns the turns run.
	std::uint32_t RunTestExecutionLoop(std::uint32_t vblanks, const std::function<void()>& step = {});
} // namespace kvex::test
