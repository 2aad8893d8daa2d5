// The x86 allocator: the allocatable set under the settings, round-robin probing, eviction, the
// request modes, loads from xmm copies and constants, write-backs by type, and the flushes before
// host calls.

#include "AssertionCapture.h"
#include "RecTestFixture.h"

#include "common/emitter/x86Emitter.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/IOP/R3000A.h"
#include "core/VU/VU.h"
#include "core/x86/iCore.h"
#include "core/x86/iR3000A.h"
#include "core/x86/ix86-32/iR5900.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
	using namespace kvex::test::rec;
	using X86Allocator = RecompilerTest;

	// Slot index and host register number are the same thing in these tests, so a claim's return
	// value can be compared with these names directly and used to index x86Slots.
	constexpr int RBP = 5, RSI = 6, RDI = 7, R8 = 8, R9 = 9, R10 = 10, R11 = 11, R12 = 12;

	// Asks the allocator about each slot in turn. The std::set sorts the answers, so a comparison
	// tests membership and says nothing about probing order.
	std::set<int> Allocatable()
	{
		std::set<int> set;
		for (int r = 0; r < X86_SLOTS; r++)
		{
			if (_isX86regAllocatable(r))
				set.insert(r);
		}
		return set;
	}

	// Fast memory swaps one register for another: with it on, r8 can be allocated and rbp cannot;
	// with it off, the reverse. Either way ten registers remain, a count the eviction and death
	// tests below depend on.
	TEST_F(X86Allocator, AllocatableSetFollowsTheSettingsAndTheBaseRegister)
	{
		SetFastmem(true);
		EXPECT_EQ(Allocatable(), (std::set<int>{RSI, RDI, R8, R9, R10, R11, R12, 13, 14, 15}));
		SetFastmem(false);
		EXPECT_EQ(Allocatable(), (std::set<int>{RBP, RSI, RDI, R9, R10, R11, R12, 13, 14, 15}));
		// Fast memory only counts with the EE recompiler on.
		CurrentConfig.Cpu.Recompiler.EnableEE = false;
		CurrentConfig.Cpu.Recompiler.EnableFastmem = true;
		EXPECT_EQ(Allocatable(), (std::set<int>{RBP, RSI, RDI, R9, R10, R11, R12, 13, 14, 15}));
		// With a base address of zero, register 3 no longer has to hold the base and joins the
		// allocatable registers.
		x86Emitter::SetBaseRegisterAddress(0);
		EXPECT_TRUE(_isX86regAllocatable(3));
		EXPECT_TRUE(_canAllocateX86reg(3));
	}

	TEST_F(X86Allocator, ProbesRoundRobinFromTheLastRegisterTaken)
	{
		// Guest numbers i + 1 are distinct and skip register 0. A repeated number would return the
		// slot it already has instead of probing for a new one.
		std::vector<int> order;
		for (int i = 0; i < 10; i++)
			order.push_back(_claimX86reg(X86T_GPR, i + 1, ACCESS_WRITE));
		EXPECT_EQ(order, (std::vector<int>{RSI, RDI, R8, R9, R10, R11, R12, 13, 14, 15}));
		_releaseX86reg(R8);
		_releaseX86reg(RSI);
		// The probe position is the first register tried. Here rdi (7) is taken, so the search
		// moves on to r8, and the position becomes 8 + 1 = 9.
		x86NextProbe = 7;
		// The probe starts at rdi: r8 before rsi.
		EXPECT_EQ(_getFreeX86reg(0), R8);
		EXPECT_EQ(x86NextProbe, 9u);
		// _getFreeX86reg picks a register without marking it, so the test takes r8 by hand. That
		// leaves rsi as the one free choice: the probe passes 9 to 15 and wraps around to 6.
		x86Slots[R8].inuse = 1;
		EXPECT_EQ(_getFreeX86reg(0), RSI);
	}

	TEST_F(X86Allocator, EvictsTheSmallestCounterTiesToTheLowerRegisterTemporariesFirst)
	{
		// Read claims leave the slots clean, which is why the eviction below emits a load but no
		// store.
		for (int i = 0; i < 10; i++)
			_claimX86reg(X86T_GPR, i + 1, ACCESS_READ);
		// Claimed slots are marked needed and can't be evicted until the marks are cleared.
		_clearX86regsNeeded();
		for (int r = 0; r < X86_SLOTS; r++)
			x86Slots[r].counter = 500;
		x86Slots[R10].counter = 3;
		x86Slots[14].counter = 3;
		x86Slots[R9].counter = 2;
		x86Slots[R9].needed = 1;
		// Eviction takes its register by counter, not by probing, so the probe position must come
		// out unchanged.
		const std::uint32_t probe = x86NextProbe;
		// Drops the ten loads emitted so far. EmittedIs then compares just the code produced since
		// the last Skip or the last EmittedIs.
		Skip();
		// An eleventh register: r10 (counter 3, lower than r14); r9 is needed.
		EXPECT_EQ(_claimX86reg(X86T_GPR, 20, ACCESS_READ), R10);
		EXPECT_EQ(x86NextProbe, probe);
		EXPECT_TRUE(EmittedIs({"mov " + R64(R10) + ", " + GprHome(20, 8)}));

		_clearX86regsNeeded();
		// A temporary has no guest value to lose, so it goes first whatever its age: counter 900
		// in r12 is chosen although r14 still has 3.
		x86Slots[R12].type = X86T_TEMP;
		x86Slots[R12].reg = 0;
		x86Slots[R12].counter = 900;
		EXPECT_EQ(_getFreeX86reg(0), R12);
	}

	// Each type has its own home address and store width: 8 bytes for a GPR, 2 for a VI, 4 for the
	// others. The two program counter types go to write-back fields rather than to a pc field.
	TEST_F(X86Allocator, DirtyVictimsAreWrittenBackByWidth)
	{
		struct Case
		{
			int type;
			int reg;
			std::string store;
		};
		const Case cases[] = {
			{X86T_GPR, 4, "mov " + GprHome(4, 8) + ", rsi"},
			{X86T_FPRC, 31, "mov " + Home(&fpuRegs.fprc[31], 4) + ", esi"},
			{X86T_VI, 3, "mov " + Home(&vu0Regs.VI[3], 2) + ", si"},
			{X86T_PC, 0, "mov " + Home(&cpuRegs.jumpTargetWriteback, 4) + ", esi"},
			{X86T_IOPGPR, 33, "mov " + Home(&iopRegs.lo, 4) + ", esi"},
			{X86T_IOPPC, 0, "mov " + Home(&iopRegs.recompilerWord, 4) + ", esi"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.store);
			// Resetting also puts the probe back at its start, so each case lands in rsi and the
			// expected text can name that register.
			_resetX86regSlots();
			ASSERT_EQ(_claimX86reg(c.type, c.reg, ACCESS_WRITE), RSI);
			_releaseX86reg(RSI);
			// No Skip comes before this check, so the single store also shows that a write-only
			// claim loads nothing.
			EXPECT_TRUE(EmittedIs({c.store}));
			EXPECT_FALSE(x86Slots[RSI].inuse);
		}
	}

	TEST_F(X86Allocator, RequestModesKeepCallerSavedAndPinnedRegistersOut)
	{
		// The set removes duplicates, so its six members prove that six claims got six different
		// registers. They are the allocatable ones that the Windows x64 convention preserves
		// across calls.
		std::set<int> got;
		for (int i = 0; i < 6; i++)
			got.insert(_claimX86reg(X86T_GPR, i + 1, ACCESS_READ | ACCESS_CALLEE_SAVED));
		EXPECT_EQ(got, (std::set<int>{RSI, RDI, R12, 13, 14, 15}));
		// ACCESS_CALLEE_SAVED steers the choice and is not kept in the slot's mode; the same goes
		// for other code that compares modes exactly.
		for (int r : got)
			EXPECT_EQ(x86Slots[r].mode, ACCESS_READ);

		_resetX86regSlots();
		got.clear();
		// Ten allocatable registers less r12 leave nine, so nine claims just fit. Nine distinct
		// results without r12 show that the exclusion costs exactly one register.
		for (int i = 0; i < 9; i++)
			got.insert(_claimX86reg(X86T_VI, i, ACCESS_READ | ACCESS_NO_VU_RESERVED));
		EXPECT_EQ(got.count(R12), 0u);
		EXPECT_EQ(got.size(), 9u);
	}

	TEST_F(X86Allocator, ReadsFromXmmCopiesConstantsAndZero)
	{
		// A dirty xmm copy: MOVQ, then the xmm slot is freed (written back).
		const int xmm = _allocGPRtoXMMreg(5, ACCESS_WRITE);
		Skip();
		// The general register takes the low 64 bits straight from the xmm copy, which is newer
		// than memory. The full 128 bits are then stored, because the upper half has no other
		// holder once the slot is freed.
		const int a = _claimX86reg(X86T_GPR, 5, ACCESS_READ);
		EXPECT_TRUE(EmittedIs({"movq " + R64(a) + ", " + Xmm(xmm), "movdqa " + GprHome(5, 16) + ", " + Xmm(xmm)}));
		EXPECT_FALSE(xmmSlots[xmm].inuse);

		// For writing, the xmm copy is freed and the constant bit cleared.
		_allocGPRtoXMMreg(6, ACCESS_READ);
		// Sets the constant bit directly, so the register has both an xmm copy and a known
		// constant when the write claim arrives. Both would be stale after the write. The xmm copy
		// is clean, so dropping it emits nothing.
		eeConstMask |= 1u << 6;
		Skip();
		const int b = _claimX86reg(X86T_GPR, 6, ACCESS_WRITE);
		EXPECT_TRUE(EmittedIs({}));
		EXPECT_FALSE(_isXMMregHeldWithMode(XMMT_GPR, 6, 0));
		EXPECT_FALSE(eeIsConstGPR(6));
		EXPECT_EQ(x86Slots[b].mode, ACCESS_WRITE);

		// A constant is materialised, marked stored, and the slot carries it to memory.
		eeSetConstGPR(7, 0x1122334455667788ll);
		// Memory doesn't hold the constant yet, so the slot comes back dirty even though only a
		// read was asked for. The stored bit hands the duty of writing it to the slot, while the
		// value stays known for later folding.
		const int c = _claimX86reg(X86T_GPR, 7, ACCESS_READ);
		EXPECT_TRUE(EmittedIs({"movabs " + R64(c) + ", " + Imm(0x1122334455667788ll, 8)}));
		EXPECT_EQ(x86Slots[c].mode, ACCESS_READ | ACCESS_WRITE);
		EXPECT_TRUE(eeConstStoredMask & (1u << 7));
		EXPECT_TRUE(eeIsConstGPR(7));

		// Register 0 reads as zero without touching memory. The 32-bit xor is enough because
		// x86-64 clears the upper half of the destination.
		const int z = _claimX86reg(X86T_GPR, 0, ACCESS_READ);
		EXPECT_TRUE(EmittedIs({"xor " + R32(z) + ", " + R32(z)}));

		iopConstRegValues[9] = 0xDEADBEEF;
		iopConstRegMask |= 1u << 9;
		// The IOP side follows the same scheme with 32-bit values: the slot is dirty, and the
		// flushed bit records that it now carries the constant to memory.
		const int iop = _claimX86reg(X86T_IOPGPR, 9, ACCESS_READ);
		EXPECT_TRUE(EmittedIs({"mov " + R32(iop) + ", " + Imm(0xDEADBEEF, 4)}));
		EXPECT_TRUE(iopConstFlushedMask & (1u << 9));
		EXPECT_EQ(x86Slots[iop].mode, ACCESS_READ | ACCESS_WRITE);
		// Checking for a write has a side effect: the register is about to change, so its constant
		// bit is cleared as well.
		EXPECT_EQ(_checkX86reg(X86T_IOPGPR, 9, ACCESS_WRITE), iop);
		EXPECT_FALSE(iopConstRegMask & (1u << 9));

		// A VI is 16 bits wide and is zero-extended into the 32-bit register; fprc is a plain
		// 4-byte load.
		const int vi = _claimX86reg(X86T_VI, 2, ACCESS_READ);
		const int fprc = _claimX86reg(X86T_FPRC, 31, ACCESS_READ);
		EXPECT_TRUE(EmittedIs({"movzx " + R32(vi) + ", " + Home(&vu0Regs.VI[2], 2), "mov " + R32(fprc) + ", " + Home(&fpuRegs.fprc[31], 4)}));
	}

	TEST_F(X86Allocator, SharedTypesReuseTheirSlotTemporariesNever)
	{
		const int a = _claimX86reg(X86T_GPR, 3, ACCESS_READ);
		// A second claim finds the existing slot and adds its access to the mode, so read followed
		// by write gives both bits.
		EXPECT_EQ(_claimX86reg(X86T_GPR, 3, ACCESS_WRITE | ACCESS_CALLEE_SAVED), a);
		EXPECT_EQ(x86Slots[a].mode, ACCESS_READ | ACCESS_WRITE);
		const int t1 = _claimX86reg(X86T_TEMP, 0, 0);
		const int t2 = _claimX86reg(X86T_TEMP, 0, 0);
		EXPECT_NE(t1, t2);
		// A VI number of -1 stands for no particular register, so such claims don't match each
		// other and behave like temporaries.
		const int v1 = _claimX86reg(X86T_VI, -1, 0);
		const int v2 = _claimX86reg(X86T_VI, -1, 0);
		EXPECT_NE(v1, v2);
		EXPECT_EQ(_checkX86reg(X86T_GPR, 4, ACCESS_READ), -1);
		// Mode 0 asks whether the register is held at all. Otherwise every requested bit must be
		// present: the slot has ACCESS_WRITE but not 0x10, so the next query fails.
		EXPECT_TRUE(_isX86regHeldWithMode(X86T_GPR, 3, 0));
		EXPECT_FALSE(_isX86regHeldWithMode(X86T_GPR, 3, ACCESS_WRITE | 0x10));
	}

	TEST_F(X86Allocator, CheckingWithoutReadModeIsReported)
	{
		// Claimed for writing only, the slot has no read bit until the needed marks are cleared. A
		// read check in between still returns the slot, but raises an assertion.
		const int a = _claimX86reg(X86T_GPR, 3, ACCESS_WRITE);
		kvex::test::AssertionCapture capture;
		EXPECT_EQ(_checkX86reg(X86T_GPR, 3, ACCESS_READ), a);
		EXPECT_EQ(capture.messages(), std::vector<std::string>{"Somehow ended up with an allocated x86 without mode"});
	}

	TEST_F(X86Allocator, NeededMarksEndWithReadForWrittenSlots)
	{
		const int a = _claimX86reg(X86T_GPR, 3, ACCESS_WRITE);
		const int b = _claimX86reg(X86T_GPR, 4, ACCESS_READ);
		Skip();
		// Ends the instruction: the written register now holds its value, so the read bit is added
		// and later reads can use the slot without an assertion.
		_clearNeededX86regs();
		EXPECT_EQ(x86Slots[a].mode, ACCESS_READ | ACCESS_WRITE);
		EXPECT_FALSE(x86Slots[a].needed);
		// Taken before the call, because marking a slot needed stamps it with the counter's
		// current value.
		const std::uint16_t counter = x86AllocCounter;
		_addNeededX86reg(X86T_GPR, 4);
		EXPECT_TRUE(x86Slots[b].needed);
		EXPECT_EQ(x86Slots[b].counter, counter);
		_setNeededGPRinX86reg(3);
		EXPECT_TRUE(x86Slots[a].needed);
		// Slot a is dirty, and discarding drops it without a store. Slot b was only read, so its
		// release has nothing to write either.
		_discardX86reg(a);
		_releaseX86regOperand(x86Emitter::RegisterOperand{8, b});
		EXPECT_TRUE(EmittedIs({}));
	}

	TEST_F(X86Allocator, DeleteKindsOnGeneralRegisters)
	{
		struct Case
		{
			int kind;
			bool stores;
			bool inuse;
		};
		const Case cases[] = {{DELETE_FREE, true, false}, {DELETE_FLUSH, true, true}, {DELETE_FLUSH_AND_FREE, true, false}, {DELETE_DROP, false, false}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.kind);
			_resetX86regSlots();
			const int a = _claimX86reg(X86T_GPR, 3, ACCESS_WRITE);
			// EE and IOP register 3 share a number but not a type, so they occupy two slots, and
			// each delete function touches just its own.
			const int b = _claimX86reg(X86T_IOPGPR, 3, ACCESS_WRITE);
			_deleteGPRinX86reg(3, c.kind);
			_deleteIopGPRinX86reg(3, c.kind);
			std::vector<std::string> expected;
			if (c.stores)
				expected = {"mov " + GprHome(3, 8) + ", " + R64(a), "mov " + Home(&iopRegs.gpr[3], 4) + ", " + R32(b)};
			EXPECT_TRUE(EmittedIs(expected));
			EXPECT_EQ(x86Slots[a].inuse != 0, c.inuse);
			if (c.inuse)
			{
				// A flushed slot keeps its value but is clean, so the write bit is gone and a
				// later eviction emits no second store.
				EXPECT_EQ(x86Slots[a].mode, ACCESS_READ);
			}
		}
	}

	// Fills the slots for the flush tests: a GPR in rsi (dirty) and r8 (dirty, caller-saved), a VI
	// in r12, a temporary in r13, a dirty FPR in xmm0, a dirty VF in xmm6, a clean GPR in xmm7,
	// and a pending constant in r9 (GPR 9).
	struct FlushScene
	{
		// Host registers returned by the claims, kept so a test can confirm that the scene landed
		// where its expected text assumes.
		int rsi, r8, r12, r13, xmm0, xmm6, xmm7;
	};

	FlushScene BuildFlushScene()
	{
		FlushScene s;
		// Moving the probe position before a claim selects its register. The temporary needs no
		// such step: after r12 the probe stands at 13.
		x86NextProbe = RSI;
		s.rsi = _claimX86reg(X86T_GPR, 1, ACCESS_WRITE);
		x86NextProbe = R8;
		s.r8 = _claimX86reg(X86T_GPR, 2, ACCESS_WRITE);
		x86NextProbe = R12;
		s.r12 = _claimX86reg(X86T_VI, 3, ACCESS_WRITE);
		s.r13 = _claimX86reg(X86T_TEMP, 0, 0);
		s.xmm0 = _allocFPRtoXMMreg(4, ACCESS_WRITE);
		// Five scratch claims fill xmm1 to xmm5 and push the VF into xmm6, the first xmm register
		// that Windows x64 preserves across calls.
		for (int i = 1; i < 6; i++)
			_allocScratchXMMreg(0);
		s.xmm6 = _allocVFtoXMMreg(5, ACCESS_WRITE);
		s.xmm7 = _allocGPRtoXMMreg(6, ACCESS_READ);
		// This constant lives only in the constant state and has no slot, so it reaches memory
		// only through a flush that covers constants.
		eeSetConstGPR(9, 0x42);
		eeRecPc = 0x80001004;
		cpuRegs.code = 0x24420001;
		_clearNeededX86regs();
		_clearNeededXMMregs();
		return s;
	}

	TEST_F(X86Allocator, FlushForCallWithNoFlagsFreesOnlyCallerSavedRegisters)
	{
		const FlushScene s = BuildFlushScene();
		EXPECT_EQ(s.rsi, RSI);
		EXPECT_EQ(s.r8, R8);
		EXPECT_EQ(s.r12, R12);
		EXPECT_EQ(s.r13, 13);
		EXPECT_EQ(s.xmm6, 6);
		Skip();
		// A call destroys r8 and xmm0 to xmm5. The two dirty ones among them are stored first, and
		// the scratch registers are freed silently. Dirty values in rsi, r12 and xmm6 survive the
		// call and stay put.
		recFlushRegistersForCall(FLUSH_NONE);
		EXPECT_TRUE(EmittedIs({"mov " + GprHome(2, 8) + ", r8", "movss " + Home(&fpuRegs.fpr[4], 4) + ", xmm0"}));
		EXPECT_FALSE(x86Slots[R8].inuse);
		for (int r : {RSI, R12, 13})
			EXPECT_TRUE(x86Slots[r].inuse) << r;
		for (int x = 0; x < 6; x++)
			EXPECT_FALSE(xmmSlots[x].inuse) << x;
		for (int x = 6; x < 8; x++)
			EXPECT_TRUE(xmmSlots[x].inuse) << x;
		EXPECT_TRUE(eeIsConstGPR(9));
		EXPECT_FALSE(recPcStored);
	}

	TEST_F(X86Allocator, FlushForCallWithAllFlagsInItsOrder)
	{
		const std::string constantStore = "mov " + GprHome(9, 8) + ", " + Imm(0x42, 4);
		// Order is part of the expectation: general registers by rising index, then xmm registers,
		// then constants. The temporary in r13 and the clean xmm7 produce no store.
		const std::vector<std::string> everything = {
			"mov " + GprHome(1, 8) + ", rsi",
			"mov " + GprHome(2, 8) + ", r8",
			"mov " + Home(&vu0Regs.VI[3], 2) + ", r12w",
			"movss " + Home(&fpuRegs.fpr[4], 4) + ", xmm0",
			"movaps " + Home(&vu0Regs.VF[5], 16) + ", xmm6",
			constantStore,
		};
		const std::string pcStore = "mov " + Home(&cpuRegs.pc, 4) + ", " + Imm(0x80001004, 4);
		const std::string codeStore = "mov " + Home(&cpuRegs.code, 4) + ", " + Imm(0x24420001, 4);
		struct Case
		{
			std::uint32_t flags;
			std::vector<std::string> extra;
		};
		// The flag sets build on each other: an exception also needs the pc in memory, and the
		// interpreter needs the pc and the instruction word.
		const Case cases[] = {{FLUSH_EVERYTHING, {}}, {FLUSH_EXCEPTION, {pcStore}}, {FLUSH_INTERPRETER, {pcStore, codeStore}}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << std::hex << c.flags);
			_resetX86regSlots();
			_resetXMMregSlots();
			eeResetConstState();
			// Left set from the previous case, these flags would suppress the pc and word stores
			// expected here.
			recPcStored = recCodeStored = false;
			BuildFlushScene();
			Skip();
			recFlushRegistersForCall(c.flags);
			std::vector<std::string> expected = everything;
			expected.insert(expected.end(), c.extra.begin(), c.extra.end());
			EXPECT_TRUE(EmittedIs(expected));
			for (int i = 0; i < 16; i++)
			{
				EXPECT_FALSE(x86Slots[i].inuse) << i;
				EXPECT_FALSE(xmmSlots[i].inuse) << i;
			}
			// Constants are forgotten after the full flush, since the called code may change guest
			// registers. Register 0 can't change and stays constant.
			EXPECT_FALSE(eeIsConstGPR(9));
			EXPECT_TRUE(eeIsConstGPR(0));
			// The pc and the word are stored once per instruction.
			recFlushRegistersForCall(c.flags);
			EXPECT_TRUE(EmittedIs({}));
		}
	}

	TEST_F(X86Allocator, FlushAllRegistersKeepsTheCachesClean)
	{
		BuildFlushScene();
		Skip();
		// Unlike the flush for a call, xmm registers are stored before general ones, and nothing
		// is forgotten: slots stay in use as clean copies and the constant stays known.
		recFlushAllRegisters();
		EXPECT_TRUE(EmittedIs({"movss " + Home(&fpuRegs.fpr[4], 4) + ", xmm0", "movaps " + Home(&vu0Regs.VF[5], 16) + ", xmm6",
			"mov " + GprHome(1, 8) + ", rsi", "mov " + GprHome(2, 8) + ", r8", "mov " + Home(&vu0Regs.VI[3], 2) + ", r12w",
			"mov " + GprHome(9, 8) + ", " + Imm(0x42, 4)}));
		EXPECT_TRUE(eeIsConstGPR(9));
		EXPECT_EQ(x86Slots[RSI].mode, ACCESS_READ);
		EXPECT_EQ(xmmSlots[0].mode, ACCESS_READ);
		EXPECT_TRUE(xmmSlots[6].inuse);
	}

	using X86AllocatorDeathTest = X86Allocator;

	TEST_F(X86AllocatorDeathTest, EveryRegisterNeededEndsTheProcess)
	{
		// The threadsafe style re-runs the test binary for the child process, so the code before
		// the death statement is executed again there.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		EXPECT_DEATH(
			{
				for (int r = 0; r < X86_SLOTS; r++)
				{
					// Nothing clears the needed marks, so these claims leave no slot to evict and
					// the next one, for a register not yet held, has to fail.
					if (_isX86regAllocatable(r))
						_claimX86reg(X86T_GPR, r + 1, ACCESS_READ);
				}
				_claimX86reg(X86T_GPR, 30, ACCESS_READ);
			},
			"x86 register allocation error");
	}

	TEST_F(X86AllocatorDeathTest, ReadingAPcSlotOrWritingBackATemporaryEndsTheProcess)
	{
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		// A pc slot can only be claimed for writing, as there is no load for its type.
		EXPECT_DEATH(_claimX86reg(X86T_PC, 0, ACCESS_READ), "cannot be read");
		// A temporary has no home in memory, so a write-back has no destination.
		EXPECT_DEATH(
			{
				const int t = _claimX86reg(X86T_TEMP, 0, 0);
				_writebackX86reg(t);
			},
			"cannot be written back");
	}
} // namespace
