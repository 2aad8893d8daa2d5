// Compile-time warnings about VU0 macro code that reads a Q value or a flag before the hardware
// has it ready. Nothing is emitted: the code runs as written, and the warning with a listing of
// the block helps to find the game that needs a fix.

#include "core/x86/ix86-32/iR5900.h"

#include "common/Logging.h"
#include "common/ProjectInfo.h"
#include "core/Debugger/R5900Disasm.h"
#include "core/x86/ix86-32/iR5900Analysis.h"

namespace
{
	constexpr std::uint32_t OP_COP2 = 18;
	constexpr std::uint32_t RS_CTC2 = 6;
	constexpr std::uint32_t COP2_CO_BIT = 0x02000000;
	// VDIV, VSQRT, VRSQRT: the Q-producing forms (low bits 0-2 of the 0x3BC group).
	constexpr std::uint32_t Q_GROUP_MASK = 0x7FC;
	constexpr std::uint32_t Q_GROUP = 0x3BC;
	constexpr std::uint32_t Q_PRODUCER_MASK = 0xFC0007FC;
	constexpr std::uint32_t Q_PRODUCER = 0x480003BC;
	// Instructions ahead that may still see the old Q, per producer.
	constexpr std::uint32_t Q_LATENCY[] = {6, 6, 12};
	constexpr std::uint32_t SKIPPED_MASK = 0x020007FC;
	constexpr std::uint32_t SKIPPED = 0x0200037C;

	constexpr std::uint32_t MOVE_MASK = 0xFFE00000;
	constexpr std::uint32_t CFC2 = 0x48400000;
	constexpr std::uint32_t BC2 = 0x49000000;
	constexpr std::uint32_t FLAG_SCAN_WORDS = 10;
	constexpr std::uint32_t FLAG_SCAN_MOVES = 4;
	constexpr std::uint32_t FLAG_SCAN_OPERATIONS = 3;
	// CFC2 source registers of the status, MAC and clipping flags.
	constexpr std::uint32_t VI_STATUS = 16;
	constexpr std::uint32_t VI_MAC = 17;
	constexpr std::uint32_t VI_CLIP = 18;

	bool ReadsQ(std::uint32_t u)
	{
		if ((u >> 26) != OP_COP2)
			return false;
		const std::uint32_t function = u & 0x3F;
		const std::uint32_t low = u & 0x7FF;
		return function == 0x1C || function == 0x20 || function == 0x21 || function == 0x24 || function == 0x25 ||
			   low == 0x1FC || low == 0x23C || low == 0x23D || low == 0x27C || low == 0x27D;
	}

	std::uint32_t FlagsRead(std::uint32_t u)
	{
		if ((u & MOVE_MASK) != CFC2)
			return 0;
		switch ((u >> 11) & 31)
		{
			case VI_STATUS: return COP2_FLAG_STATUS;
			case VI_MAC: return COP2_FLAG_MAC;
			case VI_CLIP: return COP2_FLAG_CLIP;
			default: return 0;
		}
	}

	std::uint32_t ScanWord(std::uint32_t address)
	{
		const std::uint32_t u = recReadCodeWord(address);
		cpuRegs.code = u;
		return u;
	}

	void Warn(const char* what, std::uint32_t compiled, std::uint32_t hazard)
	{
		Logging::InfoWarningPrintf("%s If the game is broken, please report to %s.", what, KVEX_REPORT_PROBLEMS_TO);
		for (std::uint32_t address = recBlockStart; address < recBlockEnd; address += 4)
		{
			const std::uint32_t word = recReadCodeWord(address);
			const char* marker = address == compiled ? "*" : address == hazard ? "=" : " ";
			Logging::InfoWarningPrintf("%x %s%08X %s", address, marker, word,
				R5900Disasm::DisassembleOp(word, address, false).c_str());
		}
	}

	void CheckQ(std::uint32_t w, std::uint32_t p)
	{
		std::uint32_t n = Q_LATENCY[w & 3];
		for (std::uint32_t address = p; address < recBlockEnd; address += 4)
		{
			const std::uint32_t u = ScanWord(address);
			if ((u & Q_PRODUCER_MASK) == Q_PRODUCER)
				return;
			if (ReadsQ(u))
			{
				Warn("Possible incorrect Q value used in COP2.", p - 4, address);
				return;
			}
			if (n < 2)
				return;
			n--;
		}
	}

	void CheckFlags(std::uint32_t flags, std::uint32_t p)
	{
		std::uint32_t moves = 0;
		std::uint32_t operations = 0;
		for (std::uint32_t i = 0, address = p; i < FLAG_SCAN_WORDS && address < recBlockEnd && moves <= FLAG_SCAN_MOVES &&
											   operations <= FLAG_SCAN_OPERATIONS;
			 i++, address += 4)
		{
			const std::uint32_t u = ScanWord(address);
			if (FlagsRead(u) & flags)
			{
				Warn("Possible old value used in COP2 code.", p - 4, address);
				return;
			}
			flags &= ~cop2FlagsWritten(u);
			if ((u & MOVE_MASK) != BC2 && (u >> 26) == OP_COP2)
			{
				if (u & COP2_CO_BIT)
					operations++;
				else
					moves++;
			}
			if (flags == 0)
				return;
		}
	}
} // namespace

void recCheckCop2Hazards(std::uint32_t w)
{
	if ((w >> 26) != OP_COP2 || (w & SKIPPED_MASK) == SKIPPED || ((w >> 21) & 31) == RS_CTC2)
		return;
	const std::uint32_t p = eeRecPc;
	if ((w & Q_GROUP_MASK) == Q_GROUP && (w & 3) <= 2)
		CheckQ(w, p);
	else if (const std::uint32_t flags = cop2FlagsWritten(w))
		CheckFlags(flags, p);
}
