#include "core/IOP/Ps1BiosConsole.h"

#include "core/IOP/IopConsole.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/RamSize.h"

#include "common/Logging.h"
#include "common/TextUtil.h"

#include <algorithm>
#include <fmt/format.h>
#include <string>

namespace
{
	constexpr std::uint32_t REG_A0 = 4;
	constexpr std::uint32_t REG_A1 = 5;
	constexpr std::uint32_t REG_A2 = 6;
	constexpr std::uint32_t REG_T1 = 9;
	constexpr std::uint32_t STANDARD_OUTPUT = 1;

	// The vector digit (bits 4-7 of pc) and the function number (t1) of each call.
	constexpr std::uint32_t Call(std::uint32_t vector, std::uint32_t function)
	{
		return vector << 8 | function;
	}
	constexpr std::uint32_t A0_WRITE = Call(0xa, 0x03), B0_WRITE = Call(0xb, 0x35);
	constexpr std::uint32_t A0_PUTC = Call(0xa, 0x09), B0_PUTC = Call(0xb, 0x3b);
	constexpr std::uint32_t A0_PUTCHAR = Call(0xa, 0x3c), B0_PUTCHAR = Call(0xb, 0x3d);
	constexpr std::uint32_t A0_PUTS = Call(0xa, 0x3e), B0_PUTS = Call(0xb, 0x3f);

	std::string s_pending;
	std::string s_lastLine;
	std::uint32_t s_repeats = 0;

	void WriteRepeats()
	{
		if (s_repeats > 0 && IopConsoleBuffer::IsEnabled())
			IopConsoleBuffer::Append(fmt::format("[{} more]\n", s_repeats));
		s_repeats = 0;
	}

	// The line at start of the pending text; the caller drops it from the text.
	void TakeLine(std::size_t start, std::size_t length)
	{
		const std::string_view line(s_pending.data() + start, length);
		if (line == s_lastLine)
		{
			s_repeats++;
		}
		else
		{
			WriteRepeats();
			s_lastLine = line;
			if (IopConsoleBuffer::IsEnabled())
				IopConsoleBuffer::Append(ShiftJisToUtf8(s_lastLine.c_str()));
		}
	}

	// The guest's count is outside input: one call never takes more text than the IOP's memory
	// holds (beyond it the same bytes would only come round again).
	void AppendFromMemory(std::uint32_t address, std::uint32_t count)
	{
		const std::uint32_t most = IopRamSize();
		if (count > most)
		{
			Logging::InfoWarningPrintf("PS1 BIOS: a write of %u bytes is cut to the %u bytes of IOP memory.", count, most);
			count = most;
		}
		for (std::uint32_t i = 0; i < count; i++)
			s_pending.push_back(static_cast<char>(IopMemory::Read8(address + i)));
	}

	// A NUL-terminated text, read up to as much as the IOP's memory holds.
	void AppendStringFromMemory(std::uint32_t address)
	{
		const std::uint32_t most = IopRamSize();
		for (std::uint32_t i = 0; i < most; i++)
		{
			const std::uint8_t c = IopMemory::Read8(address + i);
			if (c == 0)
				break;
			s_pending.push_back(static_cast<char>(c));
		}
	}
} // namespace

int Ps1BiosCallHook()
{
	const std::uint32_t vector = (iopRegs.pc >> 4) & 0xf;
	const std::uint32_t* gpr = iopRegs.gpr;
	switch (Call(vector, gpr[REG_T1] & 0xff))
	{
		case A0_WRITE:
		case B0_WRITE:
			if (gpr[REG_A0] != STANDARD_OUTPUT)
				return 0;
			AppendFromMemory(gpr[REG_A1], gpr[REG_A2]);
			break;
		case A0_PUTC:
		case B0_PUTC:
			if (gpr[REG_A1] != STANDARD_OUTPUT)
				return 0;
			s_pending.push_back(static_cast<char>(gpr[REG_A0]));
			break;
		case A0_PUTCHAR:
		case B0_PUTCHAR:
			s_pending.push_back(static_cast<char>(gpr[REG_A0]));
			break;
		case A0_PUTS:
			[[fallthrough]];
		case B0_PUTS:
			AppendStringFromMemory(gpr[REG_A0]);
			s_pending.push_back('\n');
			break;
		default:
			return 0;
	}
	Ps1BiosConsoleFlush(false);
	return 0;
}

void Ps1BiosConsoleFlush(bool final)
{
	// Lines are taken from a moving start and the text is cut once at the end: a long write of
	// many short lines costs no more than its length.
	std::size_t start = 0;
	while (start < s_pending.size())
	{
		const std::size_t end = s_pending.find_first_of(std::string_view("\n\0", 2), start);
		if (end == std::string::npos)
		{
			if (!final)
				break;
			TakeLine(start, s_pending.size() - start);
			start = s_pending.size();
			continue;
		}
		s_pending[end] = '\n';
		// Empty lines are neither written nor counted, so they do not break a run.
		if (end > start)
			TakeLine(start, end + 1 - start);
		start = end + 1;
	}
	s_pending.erase(0, start);
	if (final)
		WriteRepeats();
}
