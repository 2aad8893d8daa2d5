/*
 * Turns register numbers and addresses into the operand texts the tests expect, and sets up and
 * undoes the compile state that recompiler emitters need to run outside a real block. The
 * constructor saves the settings, points the emitter's base register at cpuRegs and resets the
 * slot tables; the destructor puts the settings back. Between the two, mark divides code already
 * examined from new code: Emitted, EmittedIs and Skip each move it up to the output pointer, so
 * one check never sees the instructions of the check before.
 */
#include "RecTestFixture.h"

#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/x86/iR3000A.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <fmt/format.h>

namespace kvex::test::rec
{
	namespace
	{
		constexpr const char* NAMES64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8", "r9", "r10", "r11",
			"r12", "r13", "r14", "r15"};
		constexpr const char* NAMES32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "r8d", "r9d", "r10d",
			"r11d", "r12d", "r13d", "r14d", "r15d"};
		// The EE recompiler keeps cpuRegs + 144 in rbx so that most of the record is in reach of
		// an 8-bit displacement.
		constexpr std::uint64_t EE_BASE_OFFSET = 144;
	} // namespace

	std::string R64(int id)
	{
		// The mask keeps the index inside the table: 17 & 15 is 1, which gives rcx.
		return NAMES64[id & 15];
	}

	std::string R32(int id)
	{
		return NAMES32[id & 15];
	}

	std::string Xmm(int id)
	{
		return fmt::format("xmm{}", id);
	}

	std::string Home(const void* address, std::uint32_t size)
	{
		return FormatAbsoluteOperand(size, reinterpret_cast<std::uint64_t>(address));
	}

	std::string GprHome(int gpr, std::uint32_t size)
	{
		// The size sets only the operand's width; the address is the start of the register, so a
		// 4-byte home names its low word.
		return Home(reinterpret_cast<const std::uint8_t*>(&cpuRegs) + offsetof(cpuRegisters, GPR) + gpr * sizeof(GprRegister), size);
	}

	std::string Imm(std::int64_t value, std::uint32_t size)
	{
		return FormatImmediate(value, size);
	}

	RecompilerTest::RecompilerTest()
	{
		// Saved before SetFastmem below changes the recompiler bits, or the destructor would put
		// back the fixture's own choice.
		m_savedRecompiler = CurrentConfig.Cpu.Recompiler.Bits;
		m_savedSpeedhacks = CurrentConfig.Speedhacks.Bits;
		m_savedGamefixes = CurrentConfig.Gamefixes.Bits;
		SetFastmem(true);

		base = reinterpret_cast<std::uint64_t>(&cpuRegs) + EE_BASE_OFFSET;
		x86Emitter::SetBaseRegisterAddress(base);
		mark = x86Emitter::GetOutputPointer();

		_resetXMMregSlots();
		_resetX86regSlots();
		eeResetConstState();
		iopConstRegMask = iopConstFlushedMask = 1;
		_clearInstRegInfo(&info[0]);
		_clearInstRegInfo(&info[1]);
		curInstRegInfo = &info[0];
		eeRecPc = 0;
		recPcStored = recCodeStored = false;
		cpuRegs.code = 0;
	}

	RecompilerTest::~RecompilerTest()
	{
		// It points into this object's info array, which is about to go away.
		curInstRegInfo = nullptr;
		CurrentConfig.Cpu.Recompiler.Bits = m_savedRecompiler;
		CurrentConfig.Speedhacks.Bits = m_savedSpeedhacks;
		CurrentConfig.Gamefixes.Bits = m_savedGamefixes;
	}

	void RecompilerTest::SetFastmem(bool on)
	{
		CurrentConfig.Cpu.Recompiler.EnableEE = true;
		CurrentConfig.Cpu.Recompiler.EnableFastmem = on;
	}

	std::vector<std::string> RecompilerTest::Emitted()
	{
		std::uint8_t* const end = x86Emitter::GetOutputPointer();
		DisasmOptions options;
		options.rbx = base;
		std::vector<std::string> lines;
		for (const DecodedInstruction& instruction : Disassembler().decode(mark, static_cast<std::size_t>(end - mark), options))
			lines.push_back(instruction.text());
		mark = end;
		return lines;
	}

	::testing::AssertionResult RecompilerTest::EmittedIs(const std::vector<std::string>& expected)
	{
		std::uint8_t* const begin = mark;
		std::uint8_t* const end = x86Emitter::GetOutputPointer();
		// Moved before decoding, so a mismatch does not leave its instructions to the next check.
		mark = end;
		DisasmOptions options;
		options.rbx = base;
		return DecodesTo(begin, end, expected, options);
	}

	void RecompilerTest::Skip()
	{
		mark = x86Emitter::GetOutputPointer();
	}
} // namespace kvex::test::rec
