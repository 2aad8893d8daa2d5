#include "core/EE/R5900BootHooks.h"

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

std::uint32_t EeloadMainAddress = 0;
std::uint32_t EeloadExecAddress = 0;
std::uint32_t BootPathAddress = 0;

namespace
{
	constexpr std::uint32_t EELOAD_START = 0x82000;
	// The JAL into EELOAD's main function.
	constexpr std::uint32_t EELOAD_MAIN_CALL = 0x8209c;
	// Where the BIOS versions keep a call of EELOAD's exec function, newest first, and the exec
	// function each one means.
	constexpr std::uint32_t EELOAD_OLD_PROBE = 0x82470;
	constexpr std::uint32_t EELOAD_NEW_PROBES[] = {0x825b0, 0x82618, 0x82600};
	constexpr std::uint32_t EELOAD_OLD_EXEC = 0x82170;
	constexpr std::uint32_t EELOAD_NEW_EXEC = 0x822b8;

	std::uint32_t s_entryPoint = 0;

	// A hook runs between instructions: guest memory is only peeked, never read through a path
	// that could raise a guest exception.
	bool IsJal(std::uint32_t address, std::uint32_t& word)
	{
		bool valid;
		word = vtlb_PeekRam32(address, valid);
		return valid && (word >> 26) == 3;
	}

	void FindEeloadExec()
	{
		std::uint32_t word;
		for (const std::uint32_t probe : EELOAD_NEW_PROBES)
		{
			if (IsJal(probe, word))
			{
				EeloadExecAddress = EELOAD_NEW_EXEC;
				return;
			}
		}
		if (IsJal(EELOAD_OLD_PROBE, word))
		{
			EeloadExecAddress = EELOAD_OLD_EXEC;
			return;
		}
		Logging::InfoPrintf("intExecute: Could not enable launch arguments for fast boot mode; unidentified BIOS "
							"version! Please report this to the OLVIX developers.");
	}
} // namespace

void StartEeloadTracking()
{
	s_entryPoint = VMManager::ActiveElfEntryPoint();
}

void ApplyEeloadTracking()
{
	const std::uint32_t pc = cpuRegs.pc;
	if (pc == EELOAD_START)
	{
		std::uint32_t word;
		if (IsJal(EELOAD_MAIN_CALL, word))
			EeloadMainAddress = (word << 2) & 0x0ffffffc;
	}
	else if (pc == EeloadMainAddress && EeloadMainAddress != 0)
	{
		eeloadHook();
		if (VMManager::IsFastBootRunning())
			FindEeloadExec();
		s_entryPoint = VMManager::ActiveElfEntryPoint();
	}
	else if (pc == EeloadExecAddress && EeloadExecAddress != 0)
	{
		eeloadHook2();
	}
	else if (pc == s_entryPoint && s_entryPoint != 0)
	{
		VMManager::OnEntryPointReached();
	}
}

void eeloadHook()
{
}

void eeloadHook2()
{
}
