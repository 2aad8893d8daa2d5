/*
 * Gives the debugger one way to inspect and change two emulated CPUs, the EE (R5900) and the IOP
 * (R3000): memory, registers, threads, stack frames and expressions. The shared part builds
 * disassembly, expression evaluation and stack walks on calls that each CPU's class answers from
 * its own register globals and memory layer. A register is named by a category and an index within
 * it, and travels as a 128-bit value whatever its real width. Typed memory accesses pass
 * IsValidAddress before they touch memory, while block accesses go straight to the memory layer.
 * Accessors work on live state and do not pause the machine themselves.
 */
#include "core/Debugger/DebugInterface.h"

#include "common/TextUtil.h"
#include "core/Debugger/MipsExpressionFunctions.h"
#include "core/Debugger/R5900Disasm.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/Debugger/Analysis/SymbolImporter.h"
#include "core/EE/R5900.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EEMemoryInterface.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/VMManager.h"
#include "core/VU/VU.h"

#include <fmt/printf.h>

#include <array>
#include <bit>

#include <cstring>

// One instance per CPU for the whole process; DebugInterfaceFor hands out references to these two.
R5900DebugInterface R5900Debug;
R3000DebugInterface R3000Debug;

namespace
{
	// Returned in place of a name for a category or index out of range, so callers get a printable
	// string and never null.
	constexpr const char* INVALID = "Invalid";

	// `count` bounds the index in the register accessors. `bits` is the width reported to callers;
	// values still travel in a 128-bit container.
	struct RegisterCategory
	{
		const char* name;
		std::int32_t count;
		std::int32_t bits;
		bool is_float;
	};

	// The values index EE_CATEGORIES, so both must keep the same order. GetRegisterName,
	// GetRegister and SetRegister treat their default case as GS, so a category added here needs
	// its own case in each of them.
	enum EeCategory : std::int32_t
	{
		EECAT_GPR = 0,
		EECAT_CP0 = 1,
		EECAT_FPR = 2,
		EECAT_FCR = 3,
		EECAT_VU0F = 4,
		EECAT_VU0I = 5,
		EECAT_GSPRIV = 6,
		EECAT_COUNT = 7,
	};

	// Counts include the pseudo-registers: GPR has 32 general registers plus pc, hi and lo (35),
	// VU0f has 32 vectors plus ACC (33). Each count must match the name table behind it, since it
	// is the only bound checked before indexing.
	constexpr RegisterCategory EE_CATEGORIES[EECAT_COUNT] = {
		{"GPR", 35, 128, false},
		{"CP0", 32, 32, false},
		{"FPR", 32, 32, true},
		{"FCR", 32, 32, false},
		{"VU0f", 33, 128, true},
		{"VU0i", 32, 32, false},
		{"GS", 19, 64, false},
	};
	// Same 35-entry layout as the EE category, so the GPR_* indices work for both CPUs; only the
	// width differs.
	constexpr RegisterCategory IOP_GPR_CATEGORY = {"GPR", 35, 32, false};

	// The general registers are followed by these three in category 0 of both CPUs.
	constexpr std::int32_t GPR_CATEGORY = 0;
	// Stack pointer and return address numbers of the MIPS calling convention, which
	// GetStackFrames reads on either CPU.
	constexpr std::int32_t GPR_SP = 29;
	constexpr std::int32_t GPR_RA = 31;
	constexpr std::int32_t GPR_PC = 32;
	constexpr std::int32_t GPR_HI = 33;
	constexpr std::int32_t GPR_LO = 34;
	// One past the last vector register, 31, so ACC must be tested for before VF or the VU0 name
	// table is indexed.
	constexpr std::int32_t VU0_ACC = 32;
	// Indexed by index - GPR_PC, so the order must follow GPR_PC, GPR_HI, GPR_LO: index 33 gives
	// entry 1, "hi".
	constexpr const char* GPR_EXTRA_NAMES[] = {"pc", "hi", "lo"};

	// Placeholders such as C0r7 keep the array position equal to the COP0 register number.
	constexpr const char* CP0_NAMES[32] = {"Index", "Random", "EntryLo0", "EntryLo1", "Context", "PageMask", "Wired", "C0r7",
		"BadVaddr", "Count", "EntryHi", "Compare", "Status", "Cause", "EPC", "PRId", "Config", "C0r17", "C0r18", "C0r19", "C0r20",
		"C0r21", "C0r22", "C0r23", "Debug", "Perf", "C0r26", "C0r27", "TagLo", "TagHi", "ErrorPC", "C0r31"};
	constexpr const char* FPR_NAMES[32] = {"f00", "f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08", "f09", "f10", "f11",
		"f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24", "f25", "f26", "f27", "f28", "f29",
		"f30", "f31"};
	constexpr const char* FCR_NAMES[32] = {"fcr00", "fcr01", "fcr02", "fcr03", "fcr04", "fcr05", "fcr06", "fcr07", "fcr08",
		"fcr09", "fcr10", "fcr11", "fcr12", "fcr13", "fcr14", "fcr15", "fcr16", "fcr17", "fcr18", "fcr19", "fcr20", "fcr21",
		"fcr22", "fcr23", "fcr24", "fcr25", "fcr26", "fcr27", "fcr28", "fcr29", "fcr30", "fcr31"};

	// Reads and writes of a GS register both go by this address, not by a field of a register
	// struct.
	struct GsRegister
	{
		const char* name;
		std::uint32_t address;
	};
	// Addresses are listed because they cannot be computed from the index: the step is 0x10 up to
	// BGCOLOR at 0x120000E0, then CSR jumps to 0x12001000.
	constexpr GsRegister GS_REGISTERS[19] = {{"PMODE", 0x12000000}, {"SMODE1", 0x12000010}, {"SMODE2", 0x12000020},
		{"SRFSH", 0x12000030}, {"SYNCH1", 0x12000040}, {"SYNCH2", 0x12000050}, {"SYNCV", 0x12000060}, {"DISPFB1", 0x12000070},
		{"DISPLAY1", 0x12000080}, {"DISPFB2", 0x12000090}, {"DISPLAY2", 0x120000A0}, {"EXTBUF", 0x120000B0},
		{"EXTDATA", 0x120000C0}, {"EXTWRITE", 0x120000D0}, {"BGCOLOR", 0x120000E0}, {"CSR", 0x12001000}, {"IMR", 0x12001010},
		{"BUSDIR", 0x12001040}, {"SIGLBLID", 0x12001080}};

	// Guest address segments the EE debugger may touch.
	constexpr std::uint32_t SEGMENT_SHIFT = 28;
	// What remains below the four segment bits: 0x70001234 splits into segment 7 and offset
	// 0x1234.
	constexpr std::uint32_t OFFSET_MASK = 0x0FFFFFFF;
	// The first 512 KB are refused through segments 0 and 2, yet reachable through segments 8 and
	// A: 0x00001000 is invalid, 0x80001000 is valid.
	constexpr std::uint32_t EE_LOW_RESERVED = 0x80000;
	// Compares the offset down to 64 KB granularity; with the window value below it accepts
	// 0x11000000 to 0x1100FFFF.
	constexpr std::uint32_t EE_HW_WINDOW_MASK = 0x0FFF0000;
	constexpr std::uint32_t EE_HW_WINDOW = 0x01000000;
	// Exclusive end of the range that starts at 0x10000000.
	constexpr std::uint32_t EE_HW_REGISTERS_END = 0xD000;
	// Within segment 1 this window is 0x12000000 up to, but not including, 0x12001100. It holds
	// every address in GS_REGISTERS, the last being 0x12001080.
	constexpr std::uint32_t EE_VU_WINDOW_START = 0x02000000;
	constexpr std::uint32_t EE_VU_WINDOW_END = 0x02001100;
	constexpr std::uint32_t EE_SCRATCHPAD_SIZE = 0x4000;
	// The first 1 MB of segments 8 and A.
	constexpr std::uint32_t EE_KSEG_RAM_WINDOW = 0x100000;
	// Accepts 0x9FC00000 and 0xBFC00000 up to the end of their segments.
	constexpr std::uint32_t EE_BIOS_OFFSET = 0x0FC00000;
	// Leaves the last 32 KB of the address space, from 0xFFFF8000.
	constexpr std::uint32_t EE_KERNEL_TOP = 0x0FFF8000;

	// Drops the top three bits so that the mirrors of one location compare equal: 0xBFC00000
	// becomes 0x1FC00000 and 0x80010000 becomes 0x00010000.
	constexpr std::uint32_t IOP_PHYSICAL_MASK = 0x1FFFFFFF;
	// Keeps bits 24 to 28, so the 16 MB window at 0x1D000000 matches in every mirror, for example
	// at 0xBD000000.
	constexpr std::uint32_t IOP_SEGMENT_MASK = 0x1F000000;
	constexpr std::uint32_t IOP_SIF_WINDOW = 0x1D000000;
	constexpr std::uint32_t IOP_HW_START = 0x1F400000;
	constexpr std::uint32_t IOP_HW_END = 0x1FA00000;
	// Needs no upper bound, because the physical mask already caps the offset at 0x1FFFFFFF.
	constexpr std::uint32_t IOP_BIOS_START = 0x1FC00000;

	// The DMAC channels the COP0 branch condition waits for.
	constexpr std::uint32_t CPCOND0_CHANNELS = 0x3FF;

	// Serves the EE block calls, which leave range handling to it instead of calling
	// IsValidAddress.
	EEMemoryInterface s_eeBytes;

	// Copies the whole register, so `words` must point at four valid words.
	DebugRegister128 FromWords(const std::uint32_t* words)
	{
		DebugRegister128 value;
		std::memcpy(value.words.data(), words, sizeof(value.words));
		return value;
	}

	void ToWords(std::uint32_t* words, const DebugRegister128& value)
	{
		std::memcpy(words, value.words.data(), sizeof(value.words));
	}

	bool InRange(std::int32_t index, std::int32_t count)
	{
		return index >= 0 && index < count;
	}

	// Reads a T in two stages: the segment check, then the copy, which can still fail. A failed
	// read returns all one bits, so only `valid` tells it apart from memory that really holds
	// 0xFFFFFFFF. `valid` may be null.
	template <typename T>
	T EeRead(R5900DebugInterface& cpu, std::uint32_t address, bool* valid)
	{
		T value;
		const bool ok = cpu.IsValidAddress(address) && vtlb_CopyFromRam(address, &value, sizeof(value));
		if (valid)
			*valid = ok;
		// `value` is uninitialized when the address check fails, so it must be filled before it is
		// returned.
		if (!ok)
			std::memset(&value, 0xFF, sizeof(value));
		return value;
	}

	// T alone decides how many bytes are stored, so callers must pass a value of the exact width.
	// False means the address was refused or the copy failed.
	template <typename T>
	bool EeWrite(R5900DebugInterface& cpu, std::uint32_t address, const T& value)
	{
		return cpu.IsValidAddress(address) && vtlb_CopyToRam(address, &value, sizeof(value));
	}

	// The reader is a template argument, which lets one body serve three widths. It is not called
	// for an invalid address.
	template <typename T, T (*Read)(std::uint32_t)>
	T IopRead(R3000DebugInterface& cpu, std::uint32_t address, bool* valid)
	{
		const bool ok = cpu.IsValidAddress(address);
		if (valid)
			*valid = ok;
		// ~ promotes narrow types to int, so the cast brings the result back to T: for a byte, ~0
		// is -1 and becomes 0xFF.
		return ok ? Read(address) : static_cast<T>(~T{0});
	}
} // namespace

// --- both CPUs --------------------------------------------------------------------------------

std::string DebugInterface::DisassembleAt(std::uint32_t address, bool simplify)
{
	// Both CPUs share the R5900 disassembler; only the Read32 behind it differs. The valid flag is
	// not requested, so an unreadable address is disassembled as the word 0xFFFFFFFF.
	return R5900Disasm::DisassembleOp(Read32(address), address, simplify);
}

// Parses infix text once into the postfix form that EvaluateCompiledExpression can run repeatedly.
// Names are looked up for `cpu`, which is why BreakpointCondition stores the CPU beside its
// expression.
bool DebugInterface::CompileExpression(DebugInterface& cpu, std::string_view text, PostfixExpression& out, std::string& error)
{
	MipsExpressionFunctions functions(cpu, nullptr, true);
	return CompileInfixToPostfix(text, functions, out, error);
}

// Runs an already compiled expression against `cpu`. The functions object is built anew on each
// call, here with its last argument false where compiling passes true.
bool DebugInterface::EvaluateCompiledExpression(DebugInterface& cpu, const PostfixExpression& expression, std::uint64_t& result,
	std::string& error)
{
	MipsExpressionFunctions functions(cpu, nullptr, false);
	return EvaluatePostfix(expression, functions, result, error);
}

// Asks about the whole virtual machine, so both CPUs give the same answer. Any state other than
// Paused counts as not paused.
bool DebugInterface::CpuIsPaused()
{
	return VMManager::CurrentState() == VMState::Paused;
}

// Stops the whole machine, not just the CPU this object stands for; ResumeCpuNow is the same
// request with the flag reversed.
void DebugInterface::PauseCpuNow()
{
	VMManager::PauseOrResume(true);
}

void DebugInterface::ResumeCpuNow()
{
	VMManager::PauseOrResume(false);
}

// Chooses where the walk starts, then leaves it to StackUnwinder. No thread, or the running one,
// starts from the live registers; any other thread starts from its saved context. An unreadable
// context gives an empty list.
std::vector<StackFrame> DebugInterface::GetStackFrames(const BiosThread* thread)
{
	std::uint32_t pc;
	std::uint32_t ra;
	std::uint32_t sp;
	std::uint32_t entry = 0;
	// The live registers belong to the running thread, so its saved context would be out of date.
	if (!thread || thread->Status() == BIOS_THREAD_RUNNING)
	{
		pc = GetPC();
		ra = GetRegister(GPR_CATEGORY, GPR_RA).words[0];
		sp = GetRegister(GPR_CATEGORY, GPR_SP).words[0];
	}
	else if (!ReadSavedRegisters(*thread, pc, ra, sp))
	{
		return {};
	}
	// Without a thread the entry point stays 0.
	if (thread)
		entry = thread->EntryPoint();
	return StackUnwinder::CollectFrames(*this, pc, ra, sp, entry);
}

// Default for a CPU without saved contexts: the outputs stay untouched and GetStackFrames returns
// no frames for a waiting thread.
bool DebugInterface::ReadSavedRegisters(const BiosThread&, std::uint32_t&, std::uint32_t&, std::uint32_t&)
{
	return false;
}

DebugInterface& DebugInterfaceFor(DebugCpu cpu)
{
	// Everything but IOP falls through to the EE, including a combined value such as All.
	if (cpu == DebugCpu::IOP)
		return R3000Debug;
	return R5900Debug;
}

// --- EE ---------------------------------------------------------------------------------------

std::uint8_t R5900DebugInterface::Read8(std::uint32_t address, bool* valid)
{
	// The typed EE reads differ only in T; the check, the copy and the all-ones result on failure
	// come from EeRead.
	return EeRead<std::uint8_t>(*this, address, valid);
}

std::uint16_t R5900DebugInterface::Read16(std::uint32_t address, bool* valid)
{
	return EeRead<std::uint16_t>(*this, address, valid);
}

std::uint32_t R5900DebugInterface::Read32(std::uint32_t address, bool* valid)
{
	return EeRead<std::uint32_t>(*this, address, valid);
}

std::uint64_t R5900DebugInterface::Read64(std::uint32_t address, bool* valid)
{
	return EeRead<std::uint64_t>(*this, address, valid);
}

__m128i R5900DebugInterface::Read128(std::uint32_t address, bool* valid)
{
	return EeRead<__m128i>(*this, address, valid);
}

bool R5900DebugInterface::ReadBytes(std::uint32_t address, void* destination, std::uint32_t size)
{
	// IsValidAddress is not consulted, so the addresses accepted here are decided by the memory
	// interface alone.
	return s_eeBytes.ReadBytes(address, destination, size);
}

bool R5900DebugInterface::Write8(std::uint32_t address, std::uint8_t value)
{
	return EeWrite(*this, address, value);
}

bool R5900DebugInterface::Write16(std::uint32_t address, std::uint16_t value)
{
	return EeWrite(*this, address, value);
}

bool R5900DebugInterface::Write32(std::uint32_t address, std::uint32_t value)
{
	return EeWrite(*this, address, value);
}

bool R5900DebugInterface::Write64(std::uint32_t address, std::uint64_t value)
{
	return EeWrite(*this, address, value);
}

bool R5900DebugInterface::Write128(std::uint32_t address, __m128i value)
{
	return EeWrite(*this, address, value);
}

bool R5900DebugInterface::WriteBytes(std::uint32_t address, const void* source, std::uint32_t size)
{
	return s_eeBytes.WriteBytes(address, source, size);
}

bool R5900DebugInterface::CompareBytes(std::uint32_t address, const void* source, std::uint32_t size)
{
	return s_eeBytes.CompareBytes(address, source, size);
}

std::int32_t R5900DebugInterface::GetRegisterCategoryCount() const
{
	return EECAT_COUNT;
}

const char* R5900DebugInterface::GetRegisterCategoryName(std::int32_t category) const
{
	return InRange(category, EECAT_COUNT) ? EE_CATEGORIES[category].name : INVALID;
}

std::int32_t R5900DebugInterface::GetRegisterSize(std::int32_t category) const
{
	return InRange(category, EECAT_COUNT) ? EE_CATEGORIES[category].bits : 0;
}

std::int32_t R5900DebugInterface::GetRegisterCount(std::int32_t category) const
{
	// Zero for an unknown category makes InRange fail for every index, so the accessors reject a
	// bad category and a bad index in one test.
	return InRange(category, EECAT_COUNT) ? EE_CATEGORIES[category].count : 0;
}

bool R5900DebugInterface::IsFloatCategory(std::int32_t category) const
{
	return InRange(category, EECAT_COUNT) && EE_CATEGORIES[category].is_float;
}

const char* R5900DebugInterface::GetRegisterName(std::int32_t category, std::int32_t index) const
{
	// Past this test the category is known to be valid, so the default case below can only be GS.
	if (!InRange(index, GetRegisterCount(category)))
		return INVALID;
	switch (category)
	{
		case EECAT_GPR: return index < GPR_PC ? R5900Disasm::R5900GprNames[index] : GPR_EXTRA_NAMES[index - GPR_PC];
		case EECAT_CP0: return CP0_NAMES[index];
		case EECAT_FPR: return FPR_NAMES[index];
		case EECAT_FCR: return FCR_NAMES[index];
		case EECAT_VU0F: return index == VU0_ACC ? "ACC" : R5900Disasm::Cop2FloatRegNames[index];
		case EECAT_VU0I: return R5900Disasm::Cop2IntRegNames[index];
		default: return GS_REGISTERS[index].name;
	}
}

DebugRegister128 R5900DebugInterface::GetRegister(std::int32_t category, std::int32_t index)
{
	// Bad requests yield a default value here, while the IOP version answers 0xFFFFFFFF.
	if (!InRange(index, GetRegisterCount(category)))
		return {};
	switch (category)
	{
		case EECAT_GPR:
			if (index == GPR_PC)
				return DebugRegister128::FromU64(cpuRegs.pc);
			if (index == GPR_HI)
				return GetHI();
			if (index == GPR_LO)
				return GetLO();
			return FromWords(cpuRegs.GPR.r[index].UL);
		case EECAT_CP0: return DebugRegister128::FromU64(cpuRegs.CP0[index]);
		// The raw bit pattern, not a converted number; GetRegisterString reinterprets it as a
		// float.
		case EECAT_FPR: return DebugRegister128::FromU64(fpuRegs.fpr[index].UL);
		case EECAT_FCR: return DebugRegister128::FromU64(fpuRegs.fprc[index]);
		case EECAT_VU0F: return FromWords(index == VU0_ACC ? vu0Regs.ACC.UL : vu0Regs.VF[index].UL);
		case EECAT_VU0I: return DebugRegister128::FromU64(vu0Regs.VI[index].UL);
		default:
		{
			// Zeroed first, so any part the read does not fill comes back as 0.
			std::uint64_t value[2] = {};
			GSReadPrivRegister128(GS_REGISTERS[index].address, value);
			return DebugRegister128::FromU64(value[0], value[1]);
		}
	}
}

// Float registers print as decimal numbers and the other handled categories as raw 128-bit values.
// VU0i and GS registers give an empty string.
std::string R5900DebugInterface::GetRegisterString(std::int32_t category, std::int32_t index)
{
	switch (category)
	{
		// Reinterprets the bits instead of converting the integer: 0x3F800000 prints as 1.000000.
		case EECAT_FPR: return fmt::sprintf("%f", std::bit_cast<float>(GetRegister(category, index).words[0]));
		case EECAT_GPR:
		case EECAT_CP0:
		case EECAT_FCR:
		case EECAT_VU0F: return TextUtil::Format128Bits(GetRegister(category, index).words);
		default: return {};
	}
}

DebugRegister128 R5900DebugInterface::GetHI()
{
	return FromWords(cpuRegs.HI.UL);
}

DebugRegister128 R5900DebugInterface::GetLO()
{
	return FromWords(cpuRegs.LO.UL);
}

std::uint32_t R5900DebugInterface::GetPC()
{
	return cpuRegs.pc;
}

// True when each of the ten DMA channels selected in D_PCR has its D_STAT bit set; unselected
// channels count as done.
bool R5900DebugInterface::GetCop0Condition()
{
	const std::uint32_t pcr = EEHwRead32(D_PCR);
	const std::uint32_t stat = EEHwRead32(D_STAT);
	// With pcr 0x005 and stat 0x004, ~pcr gives 0x3FA in the low ten bits and the OR gives 0x3FE,
	// so the result is false. Once stat is 0x005 it is 0x3FF and true. A pcr of 0 is true at once.
	return ((~pcr | stat) & CPCOND0_CHANNELS) == CPCOND0_CHANNELS;
}

void R5900DebugInterface::SetPC(std::uint32_t value)
{
	cpuRegs.pc = value;
}

// Mirror of GetRegister: the same category and index reach the same storage. A bad category or
// index is ignored without notice.
void R5900DebugInterface::SetRegister(std::int32_t category, std::int32_t index, DebugRegister128 value)
{
	if (!InRange(index, GetRegisterCount(category)))
		return;
	// The 32-bit categories and pc take only this lowest word; the upper 96 bits of `value` are
	// dropped.
	const std::uint32_t low = value.words[0];
	switch (category)
	{
		case EECAT_GPR:
			if (index == GPR_PC)
				cpuRegs.pc = low;
			else if (index == GPR_HI)
				ToWords(cpuRegs.HI.UL, value);
			else if (index == GPR_LO)
				ToWords(cpuRegs.LO.UL, value);
			else
				ToWords(cpuRegs.GPR.r[index].UL, value);
			break;
		case EECAT_CP0: cpuRegs.CP0[index] = low; break;
		case EECAT_FPR: fpuRegs.fpr[index].UL = low; break;
		case EECAT_FCR: fpuRegs.fprc[index] = low; break;
		case EECAT_VU0F: ToWords(index == VU0_ACC ? vu0Regs.ACC.UL : vu0Regs.VF[index].UL, value); break;
		case EECAT_VU0I: vu0Regs.VI[index].UL = low; break;
		default:
			// Through the address space, so the GS sees the write as the guest's would be seen.
			vtlb_WriteVirtual64(GS_REGISTERS[index].address, value.Low64());
			break;
	}
}

// Judges a single address by its top four bits and then its offset within that segment. The access
// size is not known here, so EeRead and EeWrite still rely on the copy's own result.
bool R5900DebugInterface::IsValidAddress(std::uint32_t address)
{
	const std::uint32_t offset = address & OFFSET_MASK;
	switch (address >> SEGMENT_SHIFT)
	{
		case 0x0:
		case 0x2:
			// 0x20100000 has offset 0x100000, above the reserved part and below the RAM size, so
			// it is valid as long as the page has host memory behind it.
			return offset >= EE_LOW_RESERVED && offset < EERamSize() && vtlb_PhysToHostPtr(offset) != nullptr;
		case 0x1:
			return (address & EE_HW_WINDOW_MASK) == EE_HW_WINDOW || offset < EE_HW_REGISTERS_END ||
				   (offset >= EE_VU_WINDOW_START && offset < EE_VU_WINDOW_END);
		case 0x7: return offset < EE_SCRATCHPAD_SIZE;
		case 0x8:
		case 0xA: return offset < EE_KSEG_RAM_WINDOW;
		case 0x9:
		case 0xB: return offset >= EE_BIOS_OFFSET;
		case 0xF: return offset >= EE_KERNEL_TOP;
		// Segments 3 to 6 and C to E are refused outright.
		default: return false;
	}
}

std::uint32_t R5900DebugInterface::GetCycles()
{
	// Keeps the low 32 bits, so the count wraps; compare two readings by unsigned difference, not
	// by order.
	return static_cast<std::uint32_t>(cpuRegs.cycle);
}

SymbolGuardian& R5900DebugInterface::GetSymbolGuardian()
{
	return R5900SymbolGuardian;
}

SymbolImporter* R5900DebugInterface::GetSymbolImporter()
{
	return &R5900SymbolImporter;
}

BiosThreadList R5900DebugInterface::GetThreadList()
{
	return ReadEEThreadList();
}

bool R5900DebugInterface::ReadSavedRegisters(const BiosThread& thread, std::uint32_t& pc, std::uint32_t& ra, std::uint32_t& sp)
{
	// The whole frame must have memory behind it, not just its first byte.
	std::array<std::uint8_t, EE_CONTEXT_SIZE> context;
	// The address is masked because this read takes a physical one. On failure the outputs are
	// left untouched.
	if (!ReadEEPhysicalBytes(thread.ContextAddress() & EE_CONTEXT_SEGMENT_MASK, context.data(), EE_CONTEXT_SIZE))
		return false;
	// Takes the first four bytes of the saved slot, which is the low word in little-endian order.
	std::memcpy(&sp, context.data() + EE_CONTEXT_SP, sizeof(sp));
	std::memcpy(&ra, context.data() + EE_CONTEXT_RA, sizeof(ra));
	// The program counter comes from the thread record, not from the saved frame that supplies sp
	// and ra.
	pc = thread.Pc();
	return true;
}

// --- IOP --------------------------------------------------------------------------------------

std::uint8_t R3000DebugInterface::Read8(std::uint32_t address, bool* valid)
{
	return IopRead<std::uint8_t, &IopMemory::Read8>(*this, address, valid);
}

std::uint16_t R3000DebugInterface::Read16(std::uint32_t address, bool* valid)
{
	return IopRead<std::uint16_t, &IopMemory::Read16>(*this, address, valid);
}

std::uint32_t R3000DebugInterface::Read32(std::uint32_t address, bool* valid)
{
	return IopRead<std::uint32_t, &IopMemory::Read32>(*this, address, valid);
}

std::uint64_t R3000DebugInterface::Read64(std::uint32_t, bool* valid)
{
	// 64-bit reads are not offered on the IOP: the address is ignored and the result is always
	// invalid and all ones. Read128 behaves alike.
	if (valid)
		*valid = false;
	return ~std::uint64_t{0};
}

__m128i R3000DebugInterface::Read128(std::uint32_t, bool* valid)
{
	if (valid)
		*valid = false;
	return _mm_set1_epi32(-1);
}

bool R3000DebugInterface::ReadBytes(std::uint32_t address, void* destination, std::uint32_t size)
{
	return IopMemory::CopyFromMemory(address, destination, size);
}

bool R3000DebugInterface::Write8(std::uint32_t address, std::uint8_t value)
{
	// The IopMemory write reports nothing back that is used here, so this check alone decides the
	// return value.
	if (!IsValidAddress(address))
		return false;
	IopMemory::Write8(address, value);
	return true;
}

bool R3000DebugInterface::Write16(std::uint32_t address, std::uint16_t value)
{
	if (!IsValidAddress(address))
		return false;
	IopMemory::Write16(address, value);
	return true;
}

bool R3000DebugInterface::Write32(std::uint32_t address, std::uint32_t value)
{
	if (!IsValidAddress(address))
		return false;
	IopMemory::Write32(address, value);
	return true;
}

bool R3000DebugInterface::Write64(std::uint32_t address, std::uint64_t value)
{
	if (!IsValidAddress(address))
		return false;
	// Stored as two words, low half first, to match little-endian memory: 0x1122334455667788 puts
	// 0x55667788 at address and 0x11223344 at address + 4.
	IopMemory::Write32(address, static_cast<std::uint32_t>(value));
	IopMemory::Write32(address + 4, static_cast<std::uint32_t>(value >> 32));
	return true;
}

bool R3000DebugInterface::Write128(std::uint32_t address, __m128i value)
{
	if (!IsValidAddress(address))
		return false;
	std::uint32_t words[4];
	// Splits the vector so that words[0] is its lowest word, which then goes to the lowest
	// address.
	std::memcpy(words, &value, sizeof(words));
	for (std::uint32_t i = 0; i < 4; i++)
		IopMemory::Write32(address + i * 4, words[i]);
	return true;
}

bool R3000DebugInterface::WriteBytes(std::uint32_t address, const void* source, std::uint32_t size)
{
	return IopMemory::CopyToMemory(address, source, size);
}

bool R3000DebugInterface::CompareBytes(std::uint32_t address, const void* source, std::uint32_t size)
{
	// The IopMemory comparison returns 0 for a match, so it is turned into the true-when-equal
	// result of this interface.
	return IopMemory::CompareBytes(address, source, size) == 0;
}

std::int32_t R3000DebugInterface::GetRegisterCategoryCount() const
{
	// The only category is 0, so the other accessors test for that value directly.
	return 1;
}

const char* R3000DebugInterface::GetRegisterCategoryName(std::int32_t category) const
{
	return category == 0 ? IOP_GPR_CATEGORY.name : INVALID;
}

std::int32_t R3000DebugInterface::GetRegisterSize(std::int32_t category) const
{
	return category == 0 ? IOP_GPR_CATEGORY.bits : 0;
}

std::int32_t R3000DebugInterface::GetRegisterCount(std::int32_t category) const
{
	return category == 0 ? IOP_GPR_CATEGORY.count : 0;
}

bool R3000DebugInterface::IsFloatCategory(std::int32_t) const
{
	return false;
}

const char* R3000DebugInterface::GetRegisterName(std::int32_t category, std::int32_t index) const
{
	if (category != 0 || !InRange(index, IOP_GPR_CATEGORY.count))
		return INVALID;
	// The 32 general registers carry the same MIPS names on both CPUs, so the EE table is reused.
	return index < GPR_PC ? R5900Disasm::R5900GprNames[index] : GPR_EXTRA_NAMES[index - GPR_PC];
}

DebugRegister128 R3000DebugInterface::GetRegister(std::int32_t category, std::int32_t index)
{
	if (category != 0 || !InRange(index, IOP_GPR_CATEGORY.count))
		return DebugRegister128::FromU64(0xFFFFFFFF);
	if (index == GPR_PC)
		return DebugRegister128::FromU64(iopRegs.pc);
	if (index == GPR_HI)
		return DebugRegister128::FromU64(iopRegs.hi);
	if (index == GPR_LO)
		return DebugRegister128::FromU64(iopRegs.lo);
	// The 32-bit value lands in words[0], the word GetStackFrames reads for either CPU.
	return DebugRegister128::FromU64(iopRegs.gpr[index]);
}

// A bad category gives "Invalid", but a bad index within category 0 prints GetRegister's
// 0xFFFFFFFF value.
std::string R3000DebugInterface::GetRegisterString(std::int32_t category, std::int32_t index)
{
	if (category != 0)
		return INVALID;
	return TextUtil::Format128Bits(GetRegister(category, index).words);
}

DebugRegister128 R3000DebugInterface::GetHI()
{
	return DebugRegister128::FromU64(iopRegs.hi);
}

DebugRegister128 R3000DebugInterface::GetLO()
{
	return DebugRegister128::FromU64(iopRegs.lo);
}

std::uint32_t R3000DebugInterface::GetPC()
{
	return iopRegs.pc;
}

void R3000DebugInterface::SetPC(std::uint32_t value)
{
	iopRegs.pc = value;
}

void R3000DebugInterface::SetRegister(std::int32_t category, std::int32_t index, DebugRegister128 value)
{
	if (category != 0 || !InRange(index, IOP_GPR_CATEGORY.count))
		return;
	// IOP registers are 32 bits wide, so the rest of `value` is ignored.
	const std::uint32_t low = value.words[0];
	if (index == GPR_PC)
		iopRegs.pc = low;
	else if (index == GPR_HI)
		iopRegs.hi = low;
	else if (index == GPR_LO)
		iopRegs.lo = low;
	else
		iopRegs.gpr[index] = low;
}

// Accepts four regions in any mirror: the SIF window, the hardware registers, the BIOS and RAM.
// For example, 0xBFC00000 masks to 0x1FC00000 and passes as BIOS, while 0x80010000 masks to
// 0x10000 and passes as RAM.
bool R3000DebugInterface::IsValidAddress(std::uint32_t address)
{
	const std::uint32_t offset = address & IOP_PHYSICAL_MASK;
	return (address & IOP_SEGMENT_MASK) == IOP_SIF_WINDOW || (offset >= IOP_HW_START && offset < IOP_HW_END) ||
		   offset >= IOP_BIOS_START || offset < IopRamSize();
}

std::uint32_t R3000DebugInterface::GetCycles()
{
	// Truncated to 32 bits like the EE count, so it wraps the same way.
	return static_cast<std::uint32_t>(iopRegs.cycle);
}

BiosThreadList R3000DebugInterface::GetThreadList()
{
	return ReadIopThreadList();
}

std::vector<IopModuleInfo> R3000DebugInterface::GetModuleList()
{
	return ReadIopModuleList();
}

// Unlike on the EE, pc also comes from the saved frame. Each word goes through Read32, so one that
// cannot be read arrives as 0xFFFFFFFF and the method still returns true.
bool R3000DebugInterface::ReadSavedRegisters(const BiosThread& thread, std::uint32_t& pc, std::uint32_t& ra, std::uint32_t& sp)
{
	const std::uint32_t context = thread.ContextAddress();
	pc = Read32(context + IOP_CONTEXT_PC);
	ra = Read32(context + IOP_CONTEXT_RA);
	sp = Read32(context + IOP_CONTEXT_SP);
	return true;
}

SymbolGuardian& R3000DebugInterface::GetSymbolGuardian()
{
	return R3000SymbolGuardian;
}
