#include "core/EE/R5900BootHooks.h"

#include "common/Logging.h"
#include "core/CDVD/CdvdDiscInfo.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/BiosImage.h"
#include "core/EE/R5900.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

std::uint32_t EeloadMainAddress = 0;
std::uint32_t EeloadExecAddress = 0;
std::uint32_t BootPathAddress = 0;
std::uint32_t BootArgAddresses[MAX_BOOT_ARGUMENTS] = {};

namespace
{
	// The JAL into EELOAD's main function.
	constexpr std::uint32_t EELOAD_MAIN_CALL = 0x8209c;
	// Where the BIOS versions keep a call of EELOAD's exec function, newest first, and the exec
	// function each one means.
	constexpr std::uint32_t EELOAD_OLD_PROBE = 0x82470;
	constexpr std::uint32_t EELOAD_NEW_PROBES[] = {0x825b0, 0x82618, 0x82600};
	constexpr std::uint32_t EELOAD_OLD_EXEC = 0x82170;
	constexpr std::uint32_t EELOAD_NEW_EXEC = 0x822b8;

	std::uint32_t s_entryPoint = 0;

	constexpr std::string_view PS2LOGO = "rom0:PS2LOGO";
	// The BIOS's boot path, which a fast boot replaces; searched at 8-byte steps below the end.
	constexpr char OSDSYS[] = "rom0:OSDSYS";
	constexpr std::uint32_t BOOT_PATH_SEARCH_END = 0xa2000;
	constexpr std::uint32_t BOOT_PATH_SEARCH_STEP = 8;

	// The 128 MB setting's RAM above 32 MB, seen through the three segments that map RAM.
	constexpr std::uint32_t EXTRA_RAM_PHYSICAL = 0x02000000;
	constexpr std::uint32_t EXTRA_RAM_SIZE = 0x06000000;
	constexpr std::uint32_t EXTRA_RAM_VIRTUAL[] = {0x02000000, 0x22000000, 0x32000000};

	constexpr std::uint32_t ARGC = 4;
	constexpr std::uint32_t ARGV = 5;

	std::uint32_t PeekWord(std::uint32_t address)
	{
		bool valid;
		return vtlb_PeekRam32(address, valid);
	}

	void PokeWord(std::uint32_t address, std::uint32_t value)
	{
		vtlb_PokeRam32(address, &value);
	}

	// The length of the NUL-terminated guest string at address, at most MAX_GUEST_STRING; the walk
	// also ends where the direct pages do.
	std::uint32_t GuestStringLength(std::uint32_t address)
	{
		std::uint32_t length = 0;
		for (; length < MAX_GUEST_STRING; length++)
		{
			bool valid;
			if (vtlb_PeekRam8(address + length, valid) == 0 || !valid)
				break;
		}
		return length;
	}

	std::string ReadGuestString(std::uint32_t address)
	{
		std::string text(GuestStringLength(address), '\0');
		vtlb_CopyFromRam(address, text.data(), text.size());
		return text;
	}

	// The text and its NUL.
	void WriteGuestString(std::uint32_t address, std::string_view text)
	{
		vtlb_CopyToRam(address, text.data(), text.size());
		const std::uint8_t nul = 0;
		vtlb_PokeRam8(address + static_cast<std::uint32_t>(text.size()), &nul);
	}

	void PokeByte(std::uint32_t address, char c)
	{
		const std::uint8_t byte = static_cast<std::uint8_t>(c);
		vtlb_PokeRam8(address, &byte);
	}

	// The arguments of "rom0:PS2LOGO" are joined into one string (each NUL becomes a space), the
	// launch arguments follow the last one, and the whole is split again into argv.
	void SupplyLaunchArguments(std::uint32_t argc, std::uint32_t argv, const std::string& arguments)
	{
		std::uint32_t end = 0;
		for (std::uint32_t i = 0; i < argc && i < MAX_BOOT_ARGUMENTS; i++)
		{
			const std::uint32_t start = PeekWord(argv + i * 4);
			end = start + GuestStringLength(start);
			PokeByte(end, ' ');
		}
		WriteGuestString(end + 1, arguments);

		const std::uint32_t count = ParseArgumentString(PeekWord(argv));
		for (std::uint32_t i = 0; i < count; i++)
			PokeWord(argv + i * 4, BootArgAddresses[i]);
		cpuRegs.GPR.r[ARGC].SD[0] = static_cast<std::int32_t>(count);
	}

	// The fast boot's ELF: the override file through the host device, or the disc's boot file
	// when it is a PS2 ELF; empty when there is none to boot.
	std::string FastBootPath()
	{
		const std::string& elf_override = VMManager::BootElfOverrideRef();
		if (!elf_override.empty())
			return fmt::format("host:{}", elf_override);
		std::string path;
		int disc_type = CDVD_DISC_TYPE_NONE;
		CdvdReadDiscInfo(nullptr, &path, nullptr, nullptr, nullptr, &disc_type);
		if (disc_type == CDVD_DISC_TYPE_PS2_ELF)
			return path;
		Logging::InfoWarningPrintf("%s", fmt::format("Not allowing fast boot for non-PS2 ELF {}", path).c_str());
		return {};
	}

	std::uint32_t FindBootPath()
	{
		for (std::uint32_t address = EELOAD_START; address < BOOT_PATH_SEARCH_END; address += BOOT_PATH_SEARCH_STEP)
		{
			if (vtlb_CompareRamBytes(address, OSDSYS, sizeof(OSDSYS)) == 0)
				return address;
		}
		return 0;
	}

	// A hook runs between instructions: guest memory is only peeked, never read through a path
	// that could raise a guest exception.
	bool IsJal(std::uint32_t address, std::uint32_t& word)
	{
		bool valid;
		word = vtlb_PeekRam32(address, valid);
		return valid && (word >> 26) == 3;
	}
} // namespace

void FindEeloadExec(const char* caller)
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
	Logging::InfoPrintf("%s: Could not enable launch arguments for fast boot mode; unidentified BIOS "
						"version! Please report this to the OLVIX developers.",
		caller);
}

void FindEeloadMain()
{
	std::uint32_t word;
	if (IsJal(EELOAD_MAIN_CALL, word))
		EeloadMainAddress = (word << 2) & 0x0ffffffc;
}

void StartEeloadTracking()
{
	s_entryPoint = VMManager::ActiveElfEntryPoint();
}

void ApplyEeloadTracking()
{
	const std::uint32_t pc = cpuRegs.pc;
	if (pc == EELOAD_START)
	{
		FindEeloadMain();
	}
	else if (pc == EeloadMainAddress && EeloadMainAddress != 0)
	{
		eeloadHook();
		if (VMManager::IsFastBootRunning())
			FindEeloadExec("intExecute");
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
	const std::int32_t argc = cpuRegs.GPR.r[ARGC].SL[0];
	const std::uint32_t argv = cpuRegs.GPR.r[ARGV].UL[0];
	std::string elf = argc > 1 ? ReadGuestString(PeekWord(argv + 4)) : std::string();

	const std::string& arguments = CurrentConfig.GameLaunchArguments;
	if (!arguments.empty() && elf == PS2LOGO)
	{
		Logging::InfoPrintf("eeloadHook: Supplying launch argument(s) '%s' to module '%s'...", arguments.c_str(), elf.c_str());
		SupplyLaunchArguments(static_cast<std::uint32_t>(argc), argv, arguments);
	}

	if (VMManager::IsFastBootRunning() && elf.empty())
	{
		const std::string path = FastBootPath();
		if (!path.empty())
		{
			BootPathAddress = FindBootPath();
			if (BootPathAddress != 0)
			{
				WriteGuestString(BootPathAddress, path);
				elf = path;
			}
		}
		else
		{
			VMManager::EndFastBoot();
			BiosInfo.OsdParamPassThrough1 = true;
			BiosInfo.OsdParamPassThrough2 = true;
		}
	}

	VMManager::OnElfLoading(elf);

	if (GetEERamSizeSetting() != 0)
	{
		for (const std::uint32_t vaddr : EXTRA_RAM_VIRTUAL)
			vtlb_MapVirtualRange(vaddr, EXTRA_RAM_PHYSICAL, EXTRA_RAM_SIZE);
	}
}

void eeloadHook2()
{
	const std::string& arguments = CurrentConfig.GameLaunchArguments;
	if (arguments.empty())
		return;
	if (BootPathAddress == 0)
	{
		Logging::InfoPrintf("eeloadHook2: Called before \"rom0:OSDSYS\" was found by eeloadHook()!");
		return;
	}

	const std::string elf = ReadGuestString(BootPathAddress);
	Logging::InfoPrintf("eeloadHook2: Supplying launch argument(s) '%s' to ELF '%s'.", arguments.c_str(), elf.c_str());
	const std::uint32_t end = BootPathAddress + static_cast<std::uint32_t>(elf.size());
	PokeByte(end, ' ');
	WriteGuestString(end + 1, arguments);

	const std::uint32_t count = ParseArgumentString(BootPathAddress);
	const std::uint32_t table = BootPathAddress - count * 4;
	for (std::uint32_t i = 0; i < count; i++)
		PokeWord(table + i * 4, BootArgAddresses[i]);
	cpuRegs.GPR.r[ARGC].UD[0] = count;
	cpuRegs.GPR.r[ARGV].UD[0] = table;
}

std::uint32_t ParseArgumentString(std::uint32_t address)
{
	if (address == 0)
		return 0;
	// The length is fixed first: the walk itself turns spaces into NULs.
	const std::uint32_t length = GuestStringLength(address);
	std::uint32_t count = 0;
	bool after_space = true;
	for (std::uint32_t i = 0; i < length; i++)
	{
		bool valid;
		const char c = static_cast<char>(vtlb_PeekRam8(address + i, valid));
		if (c == ' ')
		{
			PokeByte(address + i, '\0');
			after_space = true;
			continue;
		}
		if (after_space)
		{
			if (count == MAX_BOOT_ARGUMENTS)
			{
				Logging::InfoPrintf("ParseArgumentString: Discarded additional arguments beyond the maximum of %d.",
					static_cast<int>(MAX_BOOT_ARGUMENTS));
				break;
			}
			BootArgAddresses[count++] = address + i;
		}
		after_space = false;
	}
	return count;
}
