#pragma once

#include "core/VMManager/VMManager.h"

#include <mutex>

// The VM information behind its lock, for the VM manager's own disc and ELF tracking.
namespace VMManager::Internal
{
	std::unique_lock<std::recursive_mutex> LockGameInfo();
	// Written only under the lock; the active CRC and ELF path also only on the CPU thread.
	GameInfo& GameInfoRef();
	// A loaded state's ELF information: the ELF it names is read again when it differs from the
	// running one (only a disc path or the booted ELF; any other path counts as none), and the
	// patches and settings follow a change.
	void ReactToLoadedElfInfo(std::uint32_t crc, std::string path, bool entryPointReached);
} // namespace VMManager::Internal
