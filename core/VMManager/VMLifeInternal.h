#pragma once

#include "common/Threading.h"
#include "core/VMManager/VMManager.h"

#include <cstdint>
#include <string>
#include <string_view>

// What the boot, the shutdown and the slot actions share inside the VM manager.
namespace VMManager::Internal
{
	// Writes the call to the neighbour record before the caller makes it (the answer is for
	// tests that route calls into the record).
	std::uint32_t RecordCall(std::string_view name, std::uint32_t a = 0, std::uint32_t b = 0);

	// The machine's state and running time, which the boot and shutdown store directly, and
	// what the boot chose and the running ELF reached, which the pacing and the disc tracking
	// keep.
	RunState& MutableRunState();
	BootState& MutableBootState();

	// The GS thread was open before the boot: the shutdown leaves it open.
	extern bool GsOpenAtBoot;

	// Forgets the running ELF and what the boot chose (override, game settings, CRC, entry
	// point), as the failed boot's undo and the shutdown do; the second form only the ELF.
	void ForgetRunningElf();
	void ForgetActiveElf();
	// What the boot chooses.
	void SetCpuThread(Threading::ThreadRef thread);
	void SetBootElfOverride(std::string path);
	void SetFastBootRequested(bool requested);
	// The boot starts with the rounding modes it has.
	void ClearExecutionRestart();
	// The game changed to none: achievements, front end and rich presence are told.
	void AnnounceNoGame();
	// Adds the running time since the last call to the serial's played time and clears it.
	void AddPlayedTime(std::string_view serial);
	// The resume state's report when its save fails.
	void ReportResumeStateFailure(const std::string& message);
	// The translation of a message of the VM manager.
	std::string Translate(std::string_view message);
} // namespace VMManager::Internal
