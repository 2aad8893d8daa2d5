// IOP programs through the interpreter: branches and their delay slots, links, loads and stores at
// every alignment, multiply and divide, the branch-target hooks, the module injection, RFE,
// SYSCALL and BREAK, and undefined opcodes.

#include "core/Config/OlvixConfig.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/RamSize.h"

#include "IopTest.h"
#include "LogCapture.h"

#include <array>
#include <fmt/format.h>
#include <functional>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;

	// Assembles short IOP programs, runs them through the interpreter on the test rig and compares
	// the registers, memory, log and symbol database they leave with values worked out by hand. A
	// test builds a program with MipsAssembler, closes each path it may end on with a branch to
	// itself, and hands the result to RunToEnd or straight to the rig when the test itself judges
	// how the run ended. State lives in the global iopRegs and IOP memory, so tests that loop over
	// rows call SetUp again before each one. Register checks use raw numbers: t0 is gpr 8, s0 is
	// gpr 16, ra is gpr 31.
	class R3000AInterpreter : public IopTest
	{
	protected:
		// Runs a program that ends in a branch to itself; the run must end there, outside the
		// exception handler.
		void RunToEnd(const MipsProgram& program)
		{
			const IopRunResult result = rig().Run(program);
			// A failed ASSERT leaves this helper only. The calling test goes on, so its own checks
			// still run, on whatever state the program left.
			ASSERT_TRUE(result.ended) << IopTestRig::DumpState();
			ASSERT_FALSE(result.by_exception) << IopTestRig::DumpState();
		}
	};

	TEST_F(R3000AInterpreter, BranchInADelaySlotEndsAtTheOuterTarget)
	{
		MipsAssembler a(CODE);
		// Each target sets a different register, so the registers tell which branch won: s0 for
		// the inner one, s1 for the outer one.
		const Label inner = a.NewLabel();
		const Label outer = a.NewLabel();
		a.b(outer);
		a.b(inner); // the delay slot
		a.nop();
		a.Bind(inner);
		a.addiu(s0, zero, 1);
		IopTestRig::EmitEnd(a);
		a.Bind(outer);
		a.addiu(s1, zero, 1);
		IopTestRig::EmitEnd(a);
		RunToEnd(a.Finish());
		EXPECT_EQ(iopRegs.gpr[16], 0u);
		EXPECT_EQ(iopRegs.gpr[17], 1u);
	}

	TEST_F(R3000AInterpreter, LinkingBranchesWriteRaBeforeTheyTestIt)
	{
		struct Case
		{
			std::uint32_t origin;
			std::uint32_t ra_before;
			bool greater_or_equal;
			bool taken;
		};
		// ra holds the link (the branch's address + 8) when the branch tests it: in kseg0 the link
		// is negative, in kuseg positive, whatever ra held before.
		const Case cases[] = {
			{0x80010000, 5, true, false},
			{0x80010000, 5, false, true},
			{0x00010000, 0xffffffff, true, true},
			{0x00010000, 0xffffffff, false, false},
		};
		for (const Case& c : cases)
		{
			// The framework runs SetUp once per test, so each row calls it again. The last row
			// expects s0 to be 0 right after a row that set it to 1.
			SetUp();
			MipsAssembler a(c.origin);
			const Label target = a.NewLabel();
			a.li(ra, c.ra_before);
			// Taken after li, so the expected link counts from the branch itself, however many
			// instructions li assembles to.
			const std::uint32_t branch = a.Here();
			if (c.greater_or_equal)
				a.bgezal(ra, target);
			else
				a.bltzal(ra, target);
			a.nop();
			IopTestRig::EmitEnd(a);
			a.Bind(target);
			a.addiu(s0, zero, 1);
			IopTestRig::EmitEnd(a);
			RunToEnd(a.Finish());
			EXPECT_EQ(iopRegs.gpr[31], branch + 8) << std::hex << c.origin;
			EXPECT_EQ(iopRegs.gpr[16], c.taken ? 1u : 0u) << std::hex << c.origin << " " << c.greater_or_equal;
		}
	}

	TEST_F(R3000AInterpreter, JumpsAndTheirLinks)
	{
		// JALR rd = rs reads rs after writing the link: it jumps to the link address.
		MipsAssembler a(CODE);
		// Reached only if JALR reads t0 before the link overwrites it; s1 staying 0 proves that it
		// does not.
		const Label far = a.NewLabel();
		const Label called = a.NewLabel();
		a.la(t0, far);
		a.jalr(t0, t0);
		a.nop();
		const std::uint32_t link = a.Here();
		a.addiu(s0, zero, 1);
		// JAL links in ra, J does not.
		a.li(ra, 0);
		a.jal(called);
		// The delay slot of JAL runs before the called code, and s2 holding 3 shows it.
		a.addiu(s2, zero, 3);
		IopTestRig::EmitEnd(a);
		a.Bind(far);
		a.addiu(s1, zero, 1);
		IopTestRig::EmitEnd(a);
		a.Bind(called);
		// Jumps to the instruction just past its own delay slot, the same path as falling through.
		// If J wrote ra, the link would be the address of the JR below, which would then land on
		// itself instead of returning.
		a.j(a.Here() + 8);
		a.nop();
		a.jr(ra);
		a.nop();
		RunToEnd(a.Finish());
		EXPECT_EQ(iopRegs.gpr[8], link);
		EXPECT_EQ(iopRegs.gpr[16], 1u);
		EXPECT_EQ(iopRegs.gpr[17], 0u);
		EXPECT_EQ(iopRegs.gpr[18], 3u);
		// The addiu sits at link, li takes the two words at link + 4 and link + 8, JAL is at link
		// + 12 and its delay slot at link + 16, so the return address is link + 20.
		EXPECT_EQ(iopRegs.gpr[31], link + 20);
	}

	TEST_F(R3000AInterpreter, ArithmeticRows)
	{
		struct Case
		{
			const char* name;
			std::function<void(MipsAssembler&)> emit;
			// Operands loaded into t0 and t1. Immediate forms ignore b, but it is loaded all the
			// same.
			std::uint32_t a, b;
			std::uint32_t expect_t2, expect_hi, expect_lo;
		};
		// op3 and hilo turn an assembler method into an emitter with fixed registers.
		// Three-operand instructions write t2; multiplies and divides write only HI and LO, so
		// their rows expect t2 to stay 0.
		const auto op3 = [](void (MipsAssembler::*op)(Gpr, Gpr, Gpr)) {
			return [op](MipsAssembler& a) { (a.*op)(t2, t0, t1); };
		};
		const auto hilo = [](void (MipsAssembler::*op)(Gpr, Gpr)) {
			return [op](MipsAssembler& a) { (a.*op)(t0, t1); };
		};
		// Division leaves the quotient in LO and the remainder in HI. -7 / 2 rounds toward zero to
		// -3, with remainder -1. Dividing by zero keeps the dividend in HI and gives LO -1 for 7
		// but 1 for -7. The smallest integer divided by -1 has no 32-bit quotient and gives itself
		// with remainder 0. Variable shifts use the low five bits of the amount, so 36 shifts by 4
		// and 33 by 1.
		const Case cases[] = {
			// No overflow exception: the sums wrap.
			{"add wraps", op3(&MipsAssembler::add), 0x7fffffff, 1, 0x80000000, 0, 0},
			{"sub wraps", op3(&MipsAssembler::sub), 0x80000000, 1, 0x7fffffff, 0, 0},
			{"addi wraps", [](MipsAssembler& a) { a.addi(t2, t0, 1); }, 0x7fffffff, 0, 0x80000000, 0, 0},
			{"slt signed", op3(&MipsAssembler::slt), 0xffffffff, 1, 1, 0, 0},
			{"sltu unsigned", op3(&MipsAssembler::sltu), 0xffffffff, 1, 0, 0, 0},
			{"slti sign-extends", [](MipsAssembler& a) { a.slti(t2, t0, -1); }, 0xfffffffe, 0, 1, 0, 0},
			{"sltiu sign-extends, compares unsigned", [](MipsAssembler& a) { a.sltiu(t2, t0, -1); }, 0xfffffffe, 0, 1, 0, 0},
			{"andi zero-extends", [](MipsAssembler& a) { a.andi(t2, t0, 0x8001); }, 0xffffffff, 0, 0x8001, 0, 0},
			{"nor", op3(&MipsAssembler::nor), 0x0f0f0000, 0x000000f0, 0xf0f0ff0f, 0, 0},
			{"sra", [](MipsAssembler& a) { a.sra(t2, t0, 4); }, 0x80000000, 0, 0xf8000000, 0, 0},
			{"srav masks the amount", [](MipsAssembler& a) { a.srav(t2, t0, t1); }, 0x80000000, 36, 0xf8000000, 0, 0},
			{"sllv masks the amount", [](MipsAssembler& a) { a.sllv(t2, t0, t1); }, 1, 33, 2, 0, 0},
			{"mult signed", hilo(&MipsAssembler::mult), 0xffffffff, 2, 0, 0xffffffff, 0xfffffffe},
			{"multu unsigned", hilo(&MipsAssembler::multu), 0xffffffff, 2, 0, 1, 0xfffffffe},
			{"div by -1 of the smallest", hilo(&MipsAssembler::div), 0x80000000, 0xffffffff, 0, 0, 0x80000000},
			{"div 7 by 0", hilo(&MipsAssembler::div), 7, 0, 0, 7, 0xffffffff},
			{"div -7 by 0", hilo(&MipsAssembler::div), 0xfffffff9, 0, 0, 0xfffffff9, 1},
			{"div truncates", hilo(&MipsAssembler::div), 0xfffffff9, 2, 0, 0xffffffff, 0xfffffffd},
			{"div negative divisor", hilo(&MipsAssembler::div), 7, 0xfffffffe, 0, 1, 0xfffffffd},
			{"divu by 0", hilo(&MipsAssembler::divu), 7, 0, 0, 7, 0xffffffff},
			{"divu", hilo(&MipsAssembler::divu), 0xffffffff, 2, 0, 1, 0x7fffffff},
			{"divu large divisor", hilo(&MipsAssembler::divu), 0x80000000, 0xffffffff, 0, 0x80000000, 0},
		};
		for (const Case& c : cases)
		{
			SetUp();
			MipsAssembler a(CODE);
			a.li(t0, c.a);
			a.li(t1, c.b);
			c.emit(a);
			// HI and LO are read back by instructions, into gpr 11 and 12, so the rows cover these
			// moves too.
			a.mfhi(t3);
			a.mflo(t4);
			IopTestRig::EmitEnd(a);
			RunToEnd(a.Finish());
			EXPECT_EQ(iopRegs.gpr[10], c.expect_t2) << c.name;
			EXPECT_EQ(iopRegs.gpr[11], c.expect_hi) << c.name;
			EXPECT_EQ(iopRegs.gpr[12], c.expect_lo) << c.name;
		}
	}

	// Little-endian byte models of the partial-word instructions, independent of the shift
	// formulas the interpreter uses.
	using Bytes = std::array<std::uint8_t, 8>;

	// Byte 0 is the lowest: ByteOf(0xaabbccdd, 3) is 0xaa. i must stay below 4, as a shift by 32
	// is undefined.
	std::uint8_t ByteOf(std::uint32_t word, std::uint32_t i)
	{
		return static_cast<std::uint8_t>(word >> (8 * i));
	}

	// Clears the byte's place, then puts the value in: WithByte(0xaabbccdd, 1, 0x22) is
	// 0xaabb22dd. The value is widened to unsigned first, because as a promoted int a byte of 0x80
	// or more shifted by 24 would reach the sign bit.
	std::uint32_t WithByte(std::uint32_t word, std::uint32_t i, std::uint8_t value)
	{
		return (word & ~(0xffu << (8 * i))) | (std::uint32_t{value} << (8 * i));
	}

	TEST_F(R3000AInterpreter, PartialAndUnalignedAccessesAtEveryOffset)
	{
		constexpr std::uint32_t DATA = 0x80000100;
		// Eight bytes, since a word load at offset 3 reaches into the next word. All values
		// differ, so a byte taken from the wrong place shows.
		constexpr Bytes MEMORY = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
		constexpr std::uint32_t RT = 0xaabbccdd;
		enum class Op
		{
			LWL,
			LWR,
			SWL,
			SWR,
			LW,
			LH,
			LHU,
		};
		for (const Op op : {Op::LWL, Op::LWR, Op::SWL, Op::SWR, Op::LW, Op::LH, Op::LHU})
		{
			for (std::uint32_t offset = 0; offset < 4; offset++)
			{
				SetUp();
				ASSERT_TRUE(IopMemory::CopyToMemory(DATA, MEMORY.data(), MEMORY.size()));
				const std::uint32_t address = DATA + offset;
				MipsAssembler a(CODE);
				a.li(t0, address);
				a.li(t1, RT);
				switch (op)
				{
					case Op::LWL: a.lwl(t1, 0, t0); break;
					case Op::LWR: a.lwr(t1, 0, t0); break;
					case Op::SWL: a.swl(t1, 0, t0); break;
					case Op::SWR: a.swr(t1, 0, t0); break;
					case Op::LW: a.lw(t1, 0, t0); break;
					case Op::LH: a.lh(t1, 0, t0); break;
					case Op::LHU: a.lhu(t1, 0, t0); break;
				}
				IopTestRig::EmitEnd(a);
				RunToEnd(a.Finish());

				// Both expectations start out unchanged and each case alters only what its
				// instruction may write. A load that touches memory or a store that changes rt
				// therefore fails too.
				std::uint32_t expect_rt = RT;
				Bytes expect_memory = MEMORY;
				switch (op)
				{
					// At offset 1, 0x22 and 0x11 go into the top two bytes and rt becomes
					// 0x2211ccdd.
					case Op::LWL: // the bytes from the word's start up to the address, into rt's top
						for (std::uint32_t i = 0; i <= offset; i++)
							expect_rt = WithByte(expect_rt, 3 - i, MEMORY[offset - i]);
						break;
					// At offset 1, 0x22, 0x33 and 0x44 fill the low three bytes and rt becomes
					// 0xaa443322.
					case Op::LWR: // the bytes from the address to the word's end, into rt's bottom
						for (std::uint32_t i = 0; i <= 3 - offset; i++)
							expect_rt = WithByte(expect_rt, i, MEMORY[offset + i]);
						break;
					// The mirror of LWL: at offset 1, rt's top bytes 0xaa and 0xbb go to bytes 1
					// and 0, and the word in memory reads bb aa 33 44.
					case Op::SWL:
						for (std::uint32_t i = 0; i <= offset; i++)
							expect_memory[offset - i] = ByteOf(RT, 3 - i);
						break;
					// The mirror of LWR: at offset 1, rt's low bytes go upward from the address,
					// and the word in memory reads 11 dd cc bb.
					case Op::SWR:
						for (std::uint32_t i = 0; i <= 3 - offset; i++)
							expect_memory[offset + i] = ByteOf(RT, i);
						break;
					// At offset 3 the load crosses into the next word and gives 0x77665544.
					case Op::LW: // any alignment: the four bytes from the address
						expect_rt = 0;
						for (std::uint32_t i = 0; i < 4; i++)
							expect_rt = WithByte(expect_rt, i, MEMORY[offset + i]);
						break;
					// Halfwords need no alignment either: at offset 3 the two bytes come from
					// different words and give 0x5544.
					case Op::LH:
					case Op::LHU:
						expect_rt = MEMORY[offset] | (std::uint32_t{MEMORY[offset + 1]} << 8);
						if (op == Op::LH)
							expect_rt = static_cast<std::uint32_t>(static_cast<std::int16_t>(expect_rt));
						break;
				}
				Bytes memory;
				// All eight bytes are compared, so a store that spills into the neighbouring word
				// is caught.
				ASSERT_TRUE(IopMemory::CopyFromMemory(DATA, memory.data(), memory.size()));
				EXPECT_EQ(iopRegs.gpr[9], expect_rt) << "op " << static_cast<int>(op) << " offset " << offset;
				EXPECT_EQ(memory, expect_memory) << "op " << static_cast<int>(op) << " offset " << offset;
			}
		}
	}

	TEST_F(R3000AInterpreter, LoadsIntoR0StillRead)
	{
		// Reading I_CTRL clears it, which makes the load visible although its result is dropped:
		// the register would still read 1 at the end if the interpreter skipped loads into r0.
		IopHwWrite32(IOP_I_CTRL, 1);
		MipsAssembler a(CODE);
		a.li(t0, 0x1f801078);
		a.lw(zero, 0, t0);
		a.lui(zero, 0x1234);
		a.addiu(zero, t0, 1);
		IopTestRig::EmitEnd(a);
		RunToEnd(a.Finish());
		EXPECT_EQ(IopHwRead32(IOP_I_CTRL), 0u);
		EXPECT_EQ(iopRegs.gpr[0], 0u);
	}

	TEST_F(R3000AInterpreter, UndefinedOpcodesLogAndDoNothing)
	{
		// Main table, SPECIAL, REGIMM, COP0, COP2 command and COP2 move slots without an instruction.
		for (const std::uint32_t word : {0xfc000000u, 0x0000003fu, 0x04030000u, 0x40200000u, 0x4a000002u, 0x48200000u})
		{
			SetUp();
			LogCapture log;
			const IopRunResult result = rig().RunOne(word);
			EXPECT_TRUE(result.ended && !result.by_exception) << std::hex << word;
			// The whole log must match, so exactly one line is allowed. The word is printed
			// without leading zeros: 0x0000003f appears as 3f.
			EXPECT_EQ(log.text(), fmt::format("psx: Unimplemented op {:x}\n", word));
		}
	}

	TEST_F(R3000AInterpreter, BranchToZeroWarnsAndRunsThere)
	{
		MipsAssembler a(0);
		a.addiu(s0, zero, 7);
		IopTestRig::EmitEnd(a);
		a.org(CODE);
		// The program's first code lies at address 0, so the entry has to be named for the run to
		// start at the jump.
		a.SetEntry(CODE);
		a.jr(zero);
		a.nop();
		LogCapture log;
		const IopRunResult result = rig().Run(a.Finish());
		EXPECT_TRUE(result.ended);
		EXPECT_EQ(iopRegs.gpr[16], 7u);
		EXPECT_EQ(log.text(), "[R3000 Interpreter] Warning: Branch to 0x0!\n");
	}

	TEST_F(R3000AInterpreter, BranchTargetHooks)
	{
		// A branch to 0xBFC4A000 tells the BIOS the RAM size in MB, in a0.
		for (const std::uint8_t extended : {0, 1})
		{
			SetUp();
			SetEERamSize(extended);
			IopMemory::Reset();
			// The jump target needs code of its own, a branch to itself, so that the run can end
			// there. The final pc then shows that the hook sets a0 without diverting the jump.
			MipsAssembler rom(0xbfc4a000);
			IopTestRig::EmitEnd(rom);
			rig().Load(rom.Finish());
			MipsAssembler a(CODE);
			a.li(t0, 0xbfc4a000);
			a.jr(t0);
			a.nop();
			RunToEnd(a.Finish());
			EXPECT_EQ(iopRegs.pc, 0xbfc4a000u);
			EXPECT_EQ(iopRegs.gpr[4], extended ? 8u : 2u);
		}

		// A branch to 0x890 (the kernel reloading its modules) drops the IRX modules' symbols.
		SetUp();
		MipsAssembler a(0x890);
		IopTestRig::EmitEnd(a);
		a.org(CODE);
		a.SetEntry(CODE);
		a.li(t0, 0x890);
		a.jr(t0);
		a.nop();
		// One module flagged as IRX, with a function that belongs to it, and one module without
		// the flag. Only the unflagged one may survive the branch, and the function must go along
		// with its module.
		R3000SymbolGuardian.WithExclusiveAccess([](ccc::SymbolDatabase& db) {
			db.clear_all();
			const ccc::SymbolHandle<ccc::SymbolSource> source = *db.source_for_name("test");
			ccc::Module* irx = *db.modules.add_named("cdvdman", source, nullptr);
			irx->irx_module = true;
			ASSERT_TRUE(db.functions.add("cdvdman[00]::start", 0x1000, source, irx).success());
			ASSERT_TRUE(db.modules.add_named("game.elf", source, nullptr).success());
		});
		LogCapture log;
		RunToEnd(a.Finish());
		R3000SymbolGuardian.WithExclusiveAccess([](ccc::SymbolDatabase& db) {
			ASSERT_EQ(db.modules.size(), 1);
			EXPECT_EQ(db.modules.symbol_at(0).name(), "game.elf");
			EXPECT_EQ(db.functions.size(), 0);
			// The database is global, so it is emptied again for the tests that follow.
			db.clear_all();
		});
		EXPECT_TRUE(log.contains("R3000 Debugger: Branch to 0x890 (SYSMEM). Clearing modules."));
	}

	TEST_F(R3000AInterpreter, ExtraModuleIsInjectedAtTheKernelsBootPoint)
	{
		struct Case
		{
			const char* path;
			std::uint32_t check_word;
			bool injected;
		};
		const Case cases[] = {
			{"/bios/extra.irx", 0x1f, true},
			{"/bios/extra.irx", 0x1e, false},
			{"abc", 0x1f, false},
		};
		// The configuration is global and outlives the test. Failures inside RunToEnd do not leave
		// this function, so the restore after the loop is still reached.
		const std::string saved = CurrentConfig.BiosExtensionModulePath;
		for (const Case& c : cases)
		{
			SetUp();
			CurrentConfig.BiosExtensionModulePath = c.path;
			// Injection needs both this word to be 0x1f and an acceptable path; the second and
			// third rows each break one of the two. They expect 0 where the first row left
			// 0xbffc0000, so they rely on SetUp clearing IOP memory.
			IopMemory::Write32(0x20018, c.check_word);
			MipsAssembler a(0x1620);
			a.nop();
			a.nop();
			a.nop();
			a.nop();
			IopTestRig::EmitEnd(a); // at 0x1630
			RunToEnd(a.Finish());
			EXPECT_EQ(IopMemory::Read32(0x20094), c.injected ? 0xbffc0000u : 0u) << c.path << " " << c.check_word;
		}
		CurrentConfig.BiosExtensionModulePath = saved;
	}

	TEST_F(R3000AInterpreter, RfePopsTheModeStack)
	{
		// RFE copies bits 2 to 5 of Status into bits 0 to 3 and leaves bits 4 and 5 as they were.
		// The low bits 0x13 (01 0011) thus become 0x14 (01 0100), and 0x3c becomes 0x3f.
		for (const auto& [before, after] : {std::pair{0x0040003cu, 0x0040003fu}, std::pair{0x00400013u, 0x00400014u}})
		{
			SetUp();
			MipsAssembler a(CODE);
			a.li(t0, before);
			a.mtc0(t0, IOP_COP0_STATUS);
			a.rfe();
			a.mfc0(t1, IOP_COP0_STATUS);
			IopTestRig::EmitEnd(a);
			RunToEnd(a.Finish());
			EXPECT_EQ(iopRegs.gpr[9], after) << std::hex << before;
		}
	}

	TEST_F(R3000AInterpreter, SyscallAndBreak)
	{
		// In a delay slot: Cause bit 31, EPC names the branch, and the handler runs instead of the
		// branch's target.
		MipsAssembler a(CODE);
		const Label target = a.NewLabel();
		a.b(target);
		a.syscall();
		a.Bind(target);
		a.addiu(s0, zero, 1);
		IopTestRig::EmitEnd(a);
		const IopRunResult in_slot = rig().Run(a.Finish());
		EXPECT_TRUE(in_slot.by_exception) << IopTestRig::DumpState();
		// Bit 31 marks the delay slot, and exception code 8 for SYSCALL sits from bit 2 up, giving
		// 0x20.
		EXPECT_EQ(iopRegs.cp0[IOP_COP0_CAUSE], 0x80000020u);
		EXPECT_EQ(iopRegs.cp0[IOP_COP0_EPC], CODE);
		EXPECT_EQ(iopRegs.gpr[16], 0u);

		// Outside one, EPC names the instruction; a handler that skips it goes on after it.
		SetUp();
		rig().SetExceptionAction(IopExceptionAction::Skip);
		MipsAssembler b(CODE);
		b.syscall(5);
		b.addiu(s0, s0, 1);
		b.break_(3);
		b.addiu(s0, s0, 1);
		IopTestRig::EmitEnd(b);
		RunToEnd(b.Finish());
		// Both additions ran exactly once, so each return landed on the instruction right after
		// the one that trapped.
		EXPECT_EQ(iopRegs.gpr[16], 2u);
		// Code 9 for BREAK, shifted left by 2, is 0x24. BREAK is the third instruction, hence EPC
		// at CODE + 8.
		EXPECT_EQ(iopRegs.cp0[IOP_COP0_CAUSE] & 0x7f, 0x24u);
		EXPECT_EQ(iopRegs.cp0[IOP_COP0_EPC], CODE + 8);
		// RFE in the handler's return restored the mode stack.
		EXPECT_EQ(iopRegs.cp0[IOP_COP0_STATUS], 0x00400000u);
	}

	TEST_F(R3000AInterpreter, GteMovesReachTheRegisterFiles)
	{
		MipsAssembler a(CODE);
		a.li(t0, 0x12345678);
		a.mtc2(t0, 5);
		// Data and control registers are separate files, so each is written and read back with its
		// own pair of moves.
		a.ctc2(t0, 7);
		a.mfc2(t1, 5);
		a.cfc2(t2, 7);
		a.li(t3, 0x80000200);
		// The value goes from data register 5 to memory and from there into register 23, so one
		// chain checks both the store and the load.
		a.swc2(5, 0, t3);
		a.lwc2(23, 0, t3);
		// Runs after the moves, since it writes its results into GTE registers.
		a.rtps();
		IopTestRig::EmitEnd(a);
		RunToEnd(a.Finish());
		EXPECT_EQ(iopRegs.gteData[5], 0x12345678u);
		EXPECT_EQ(iopRegs.gteControl[7], 0x12345678u);
		EXPECT_EQ(iopRegs.gpr[9], 0x12345678u);
		EXPECT_EQ(iopRegs.gpr[10], 0x12345678u);
		EXPECT_EQ(IopMemory::Read32(0x80000200), 0x12345678u);
		EXPECT_EQ(iopRegs.gteData[23], 0x12345678u);
		// RTPS ran: TRZ (control 7) pushed the depth past 0xFFFF and IR3 past 0x7FFF.
		EXPECT_EQ(iopRegs.gteData[19], 0xffffu);
		// Bit 22 reports IR3 saturated and bit 18 the depth saturated; bit 31 is the summary bit,
		// set here because of bit 18.
		EXPECT_EQ(iopRegs.gteControl[31], 0x80440000u);
	}
} // namespace
