// The xmm allocator: slot choice and eviction, loads of GPRs (r0, constants, dirty general-register
// copies), VU0 and FPU registers, the delete kinds, and the per-instruction records it reads.

#include "AssertionCapture.h"
#include "RecTestFixture.h"

#include "core/EE/R5900.h"
#include "core/VU/VU.h"
#include "core/x86/iCore.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	using namespace kvex::test::rec;
	using XmmAllocator = RecompilerTest;

	// Loads are emitted as movaps and stores as movdqa. Both move 16 bytes, but the expected text
	// must match the instruction, hence two helpers.
	std::string LoadGpr128(int xmm, int gpr)
	{
		return "movaps " + Xmm(xmm) + ", " + GprHome(gpr, 16);
	}
	std::string StoreGpr128(int xmm, int gpr)
	{
		return "movdqa " + GprHome(gpr, 16) + ", " + Xmm(xmm);
	}

	// Fills every slot with FPU registers 0-15 (slot i holds FPR i), not needed, stamps 100 + i.
	void FillWithFprs()
	{
		// With the slots empty, free ones are handed out in index order, which is what puts FPR i
		// in slot i.
		_resetXMMregSlots();
		for (int i = 0; i < XMM_SLOTS; i++)
		{
			// Mode 0 claims a slot without loading it and leaves it clean, so filling and later
			// evicting emit no code.
			ASSERT_EQ(_allocFPRtoXMMreg(i, 0), i);
			// Distinct rising stamps make slot 0, at 100, the default victim. Tests then lower
			// single stamps to steer the choice.
			xmmSlots[i].counter = static_cast<std::uint16_t>(100 + i);
		}
		_clearNeededXMMregs();
	}

	TEST_F(XmmAllocator, FreeSlotsInIndexOrder)
	{
		// Finding a slot doesn't claim it, and the argument limits how many slots are searched.
		// Once three scratch claims hold 0 to 2, the same question gives 3.
		EXPECT_EQ(_getFreeXMMreg(16), 0);
		for (int i = 0; i < 3; i++)
			_allocScratchXMMreg(0);
		EXPECT_EQ(_getFreeXMMreg(16), 3);
		EXPECT_TRUE(EmittedIs({}));
	}

	TEST_F(XmmAllocator, EvictionScreensRegistersReadAgainThenFallsBackToTheSmallestStamp)
	{
		FillWithFprs();
		// Slot 5 has the smallest stamp, but FPR 5 is marked as read again. FPR 9 is at its last
		// use, so slot 9 with stamp 2 wins over slot 5 with stamp 1.
		xmmSlots[5].counter = 1;
		xmmSlots[9].counter = 2;
		info[0].fpr[5] = REG_USED;
		info[0].fpr[9] = REG_USED | REG_LASTUSE;
		EXPECT_EQ(_getFreeXMMreg(16), 9);
		EXPECT_TRUE(EmittedIs({}));

		// Every candidate read again: the second pass takes the smallest stamp.
		FillWithFprs();
		xmmSlots[5].counter = 1;
		// Marks every FPR entry as read again, so the first pass finds no victim and only the
		// stamps count.
		for (int i = 0; i < 33; i++)
			info[0].fpr[i] = REG_USED;
		EXPECT_EQ(_getFreeXMMreg(16), 5);
	}

	TEST_F(XmmAllocator, EqualStampsEvictTheLowerIndexAndNeededSlotsNever)
	{
		FillWithFprs();
		// Both slots carry stamp 7, and the search keeps the first it meets, slot 4.
		xmmSlots[4].counter = 7;
		xmmSlots[11].counter = 7;
		EXPECT_EQ(_getFreeXMMreg(16), 4);

		FillWithFprs();
		// Stamp 0 would make slot 2 the victim, but the needed mark protects a register that the
		// current instruction uses. The choice falls to slot 0 at 100.
		xmmSlots[2].counter = 0;
		xmmSlots[2].needed = 1;
		EXPECT_EQ(_getFreeXMMreg(16), 0);
	}

	TEST_F(XmmAllocator, StampWrapsAndTheTopStampNeverQualifies)
	{
		// Stamps are 16 bits: the two claims get 0xFFFE and 0xFFFF, then the counter returns to 0.
		// After the wrap a newer slot can have a smaller stamp than an older one, so stamps give
		// age only between wraps.
		xmmAllocCounter = 0xFFFE;
		EXPECT_EQ(_allocFPRtoXMMreg(1, ACCESS_READ), 0);
		EXPECT_EQ(xmmSlots[0].counter, 0xFFFE);
		EXPECT_EQ(_allocFPRtoXMMreg(2, ACCESS_READ), 1);
		EXPECT_EQ(xmmSlots[1].counter, 0xFFFF);
		EXPECT_EQ(xmmAllocCounter, 0);
		Skip();

		FillWithFprs();
		for (XmmSlot& slot : xmmSlots)
			slot.counter = 0xFFFF;
		// The other slots are at 0xFFFF, so slot 14, one below, is picked despite its high index.
		xmmSlots[14].counter = 0xFFFE;
		EXPECT_EQ(_getFreeXMMreg(16), 14);
	}

	TEST_F(XmmAllocator, EvictingWritesBackDirtySlotsByType)
	{
		FillWithFprs();
		xmmSlots[0].counter = 0;
		// Setting the write bit by hand makes the slot dirty, so its eviction has to store the
		// value before the slot is emptied.
		xmmSlots[0].mode = ACCESS_READ | ACCESS_WRITE;
		EXPECT_EQ(_getFreeXMMreg(16), 0);
		EXPECT_TRUE(EmittedIs({"movss " + Home(&fpuRegs.fpr[0], 4) + ", xmm0"}));
		EXPECT_FALSE(xmmSlots[0].inuse);
		EXPECT_EQ(xmmSlots[0].mode, 0);

		// VF0 is constant: nothing is stored.
		_assignXMMreg(0, XMMT_VF, 0, ACCESS_WRITE, false);
		// The smallest stamp and a cleared needed mark make slot 0 the victim again, this time
		// holding VF0 marked as written.
		xmmSlots[0].counter = 0;
		_clearNeededXMMregs();
		EXPECT_EQ(_getFreeXMMreg(16), 0);
		EXPECT_TRUE(EmittedIs({}));
	}

	TEST_F(XmmAllocator, VuRegistersNeverGetXmm15ButAreFoundThere)
	{
		// Fifteen VU registers fill xmm0 to xmm14. From here on a new one evicts another, although
		// xmm15 is free.
		for (int vf = 1; vf <= 15; vf++)
			_allocVFtoXMMreg(vf, ACCESS_READ);
		_clearNeededXMMregs();
		// The numbers run through 16 to 31 and then 0 to 7. Needed marks are cleared after each
		// allocation, or the permitted slots would run out.
		for (int vf = 16; vf < 40; vf++)
		{
			EXPECT_NE(_allocVFtoXMMreg(vf % 32, ACCESS_READ), 15) << vf;
			_clearNeededXMMregs();
		}
		Skip();

		_resetXMMregSlots();
		// Placing VF7 in xmm15 directly bypasses the limit. The limit applies to choosing a new
		// slot, not to looking up a register that already has one.
		_assignXMMreg(15, XMMT_VF, 7, ACCESS_READ, false);
		EXPECT_EQ(_allocVFtoXMMreg(7, ACCESS_READ), 15);
		EXPECT_EQ(_checkXMMreg(XMMT_VF, 7, ACCESS_READ), 15);
		EXPECT_TRUE(EmittedIs({}));
	}

	TEST_F(XmmAllocator, VuRegistersLoadByKind)
	{
		EXPECT_EQ(_allocVFtoXMMreg(0, ACCESS_READ), 0);
		EXPECT_EQ(_allocVFtoXMMreg(32, ACCESS_READ), 1);
		EXPECT_EQ(_allocVFtoXMMreg(33, ACCESS_READ), 2);
		// Mode 0: a slot without a load.
		EXPECT_EQ(_allocVFtoXMMreg(4, 0), 3);
		EXPECT_TRUE(EmittedIs({"movaps xmm0, " + Home(&vu0Regs.VF[0], 16), "movaps xmm1, " + Home(&vu0Regs.ACC, 16),
			"movss xmm2, " + Home(&vu0Regs.VI[VI_I], 4)}));
		for (int i = 0; i < 3; i++)
			xmmSlots[i].mode |= ACCESS_WRITE;
		_releaseAllVFXMMregs();
		EXPECT_TRUE(EmittedIs({"movaps " + Home(&vu0Regs.ACC, 16) + ", xmm1", "movss " + Home(&vu0Regs.VI[VI_I], 4) + ", xmm2"}));
	}

	TEST_F(XmmAllocator, GprZeroIsZeroedWithoutALoad)
	{
		// Zero is produced in the register itself, and the slot stays clean, so a later eviction
		// has nothing to store.
		EXPECT_EQ(_allocGPRtoXMMreg(0, ACCESS_READ), 0);
		EXPECT_TRUE(EmittedIs({"pxor xmm0, xmm0"}));
		EXPECT_EQ(xmmSlots[0].mode, ACCESS_READ);
	}

	TEST_F(XmmAllocator, KnownConstantReplacesTheLowHalfAndLeavesTheSlotDirty)
	{
		// A constant describes only the low 64 bits of a 128-bit register. The upper half still
		// has to come from memory, so the full load comes first and the insert through rax
		// replaces the low half.
		eeSetConstGPR(6, 0x123456789ABCDEF0ull);
		EXPECT_EQ(_allocGPRtoXMMreg(6, ACCESS_READ), 0);
		EXPECT_TRUE(EmittedIs({LoadGpr128(0, 6), "movabs rax, " + Imm(0x123456789ABCDEF0ll, 8), "pinsrq xmm0, rax, 0x0"}));
		// The register is now newer than memory, so a read request still gives a dirty slot, which
		// takes over the duty of storing the constant.
		EXPECT_EQ(xmmSlots[0].mode, ACCESS_READ | ACCESS_WRITE);
		EXPECT_TRUE(eeIsConstGPR(6));
		EXPECT_TRUE(eeConstStoredMask & (1u << 6));
		_flushAllXMMregs();
		EXPECT_TRUE(EmittedIs({StoreGpr128(0, 6)}));
	}

	TEST_F(XmmAllocator, DirtyLowHalfInAGeneralRegisterIsMergedAndFreed)
	{
		// A write claim makes the general register the newest holder of the low 64 bits, while
		// memory still holds the upper half.
		const int x86reg = _claimX86reg(X86T_GPR, 7, ACCESS_WRITE);
		_clearNeededX86regs();
		Skip();
		const int xmm = _allocGPRtoXMMreg(7, ACCESS_READ);
		// Loads all 128 bits, then overwrites the stale low half. The general register is freed
		// without a store of its own, because the dirty xmm slot now carries the merged value.
		EXPECT_TRUE(EmittedIs({LoadGpr128(xmm, 7), "pinsrq " + Xmm(xmm) + ", " + R64(x86reg) + ", 0x0"}));
		EXPECT_FALSE(x86Slots[x86reg].inuse);
		EXPECT_EQ(xmmSlots[xmm].mode, ACCESS_READ | ACCESS_WRITE);

		// A clean copy stays beside the xmm copy until the GPR is written.
		_resetXMMregSlots();
		_resetX86regSlots();
		const int clean = _claimX86reg(X86T_GPR, 8, ACCESS_READ);
		Skip();
		const int xmm8 = _allocGPRtoXMMreg(8, ACCESS_READ);
		EXPECT_TRUE(EmittedIs({LoadGpr128(xmm8, 8)}));
		EXPECT_TRUE(x86Slots[clean].inuse);
		eeSetConstGPR(8, 5);
		// A write makes every other copy stale: the general register is freed, the constant is
		// forgotten, and the existing xmm slot is reused. The general copy was clean, so no code
		// is needed.
		EXPECT_EQ(_allocGPRtoXMMreg(8, ACCESS_WRITE), xmm8);
		EXPECT_FALSE(x86Slots[clean].inuse);
		EXPECT_FALSE(eeIsConstGPR(8));
		EXPECT_TRUE(EmittedIs({}));
	}

	TEST_F(XmmAllocator, CheckWithWriteGoesThroughTheGprAllocation)
	{
		const int x86reg = _claimX86reg(X86T_GPR, 9, ACCESS_READ);
		const int xmm = _allocGPRtoXMMreg(9, ACCESS_READ);
		Skip();
		// Asking to write through the check invalidates the general-register copy just as an
		// allocation would. For a register without a slot, the check returns -1 and allocates
		// nothing.
		EXPECT_EQ(_checkXMMreg(XMMT_GPR, 9, ACCESS_WRITE), xmm);
		EXPECT_FALSE(x86Slots[x86reg].inuse);
		EXPECT_EQ(_checkXMMreg(XMMT_GPR, 10, ACCESS_READ), -1);
		EXPECT_TRUE(EmittedIs({}));
	}

	TEST_F(XmmAllocator, ReadingASlotWithoutModeIsReported)
	{
		_assignXMMreg(3, XMMT_GPR, 4, 0, false);
		kvex::test::AssertionCapture capture;
		_checkXMMreg(XMMT_GPR, 4, ACCESS_READ);
		// Puts the mode back to 0 so that the allocation path meets the same state and reports its
		// own, differently worded message.
		xmmSlots[3].mode = 0;
		_allocGPRtoXMMreg(4, ACCESS_READ);
		EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Somehow ended up with an allocated xmm without mode",
										  "Somehow ended up with an allocated register without mode"}));
	}

	TEST_F(XmmAllocator, FpuRegistersReloadWhenWrittenThenReadInOneInstruction)
	{
		// Written but not yet readable: the read bit is missing until the needed marks are
		// cleared, so a read in the same instruction loads the slot from memory.
		const int xmm = _allocFPRtoXMMreg(3, ACCESS_WRITE);
		EXPECT_TRUE(EmittedIs({}));
		EXPECT_EQ(_allocFPRtoXMMreg(3, ACCESS_READ), xmm);
		EXPECT_TRUE(EmittedIs({"movss " + Xmm(xmm) + ", " + Home(&fpuRegs.fpr[3], 4)}));
		_clearNeededXMMregs();
		// With the read bit in place the slot is used as it is. The single ACC load in the next
		// check shows that this call emitted nothing.
		EXPECT_EQ(_allocFPRtoXMMreg(3, ACCESS_READ), xmm);
		EXPECT_EQ(_allocFPACCtoXMMreg(ACCESS_READ), 1);
		EXPECT_TRUE(EmittedIs({"movss xmm1, " + Home(&fpuRegs.ACC, 4)}));
	}

	struct DeleteCase
	{
		// The pair kind and dirty is the input; stores, inuse and mode describe the slot after the
		// delete.
		int kind;
		bool dirty;
		bool stores;
		bool inuse;
		std::uint8_t mode;
	};

	TEST_F(XmmAllocator, DeleteKindsOnCleanAndDirtySlots)
	{
		// Flushing stores only dirty slots and leaves them readable. A drop changes neither memory
		// nor the mode, so a freed slot can still show ACCESS_READ | ACCESS_WRITE; inuse decides
		// whether the mode means anything.
		const DeleteCase gprCases[] = {
			{DELETE_FREE, false, false, false, 0},
			{DELETE_FREE, true, true, false, 0},
			{DELETE_FLUSH, false, false, true, ACCESS_READ},
			{DELETE_FLUSH, true, true, true, ACCESS_READ},
			{DELETE_FLUSH_AND_FREE, false, false, false, ACCESS_READ},
			{DELETE_FLUSH_AND_FREE, true, true, false, ACCESS_READ},
			{DELETE_DROP, false, false, false, ACCESS_READ},
			{DELETE_DROP, true, false, false, ACCESS_READ | ACCESS_WRITE},
		};
		for (const DeleteCase& c : gprCases)
		{
			SCOPED_TRACE(testing::Message() << "GPR kind " << c.kind << (c.dirty ? " dirty" : " clean"));
			_resetXMMregSlots();
			const int xmm = _allocGPRtoXMMreg(11, ACCESS_READ | (c.dirty ? ACCESS_WRITE : 0));
			Skip();
			_deleteGPRinXMMreg(11, c.kind);
			EXPECT_TRUE(EmittedIs(c.stores ? std::vector<std::string>{StoreGpr128(xmm, 11)} : std::vector<std::string>{}));
			EXPECT_EQ(xmmSlots[xmm].inuse != 0, c.inuse);
			// The mode is left unchecked only for a GPR slot emptied by DELETE_FREE.
			if (c.inuse || c.kind != DELETE_FREE)
			{
				EXPECT_EQ(xmmSlots[xmm].mode, c.mode);
			}
		}

		// FPR slots differ from GPR slots in one result: flush-and-free ends with mode 0 here,
		// while a GPR slot keeps ACCESS_READ.
		const DeleteCase fprCases[] = {
			{DELETE_FREE, true, true, false, 0},
			{DELETE_FLUSH, false, false, true, ACCESS_READ},
			{DELETE_FLUSH, true, true, true, ACCESS_READ},
			{DELETE_FLUSH_AND_FREE, true, true, false, 0},
			{DELETE_FLUSH_AND_FREE, false, false, false, 0},
			{DELETE_DROP, true, false, false, ACCESS_READ | ACCESS_WRITE},
		};
		for (const DeleteCase& c : fprCases)
		{
			SCOPED_TRACE(testing::Message() << "FPR kind " << c.kind << (c.dirty ? " dirty" : " clean"));
			_resetXMMregSlots();
			const int xmm = _allocFPRtoXMMreg(12, ACCESS_READ | (c.dirty ? ACCESS_WRITE : 0));
			Skip();
			_deleteFPRinXMMreg(12, c.kind);
			EXPECT_TRUE(EmittedIs(c.stores ? std::vector<std::string>{"movss " + Home(&fpuRegs.fpr[12], 4) + ", " + Xmm(xmm)}
										   : std::vector<std::string>{}));
			EXPECT_EQ(xmmSlots[xmm].inuse != 0, c.inuse);
			EXPECT_EQ(xmmSlots[xmm].mode, c.mode);
		}

		// No slot, or an unknown kind: nothing.
		_resetXMMregSlots();
		// GPR 13 has no slot yet, so the delete does nothing. The second delete finds a dirty
		// slot, but kind 7 matches none of the known kinds and the slot stays in use.
		_deleteGPRinXMMreg(13, DELETE_FREE);
		_allocGPRtoXMMreg(13, ACCESS_WRITE);
		_deleteGPRinXMMreg(13, 7);
		EXPECT_TRUE(EmittedIs({}));
		EXPECT_TRUE(xmmSlots[0].inuse);
	}

	TEST_F(XmmAllocator, TryAllocKeepsOnlyRegistersUsedAgain)
	{
		info[0].gpr[5] = REG_USED;
		info[0].gpr[6] = REG_USED | REG_WIDE;
		info[0].fpr[7] = REG_USED;
		info[0].fpr[8] = REG_USED | REG_LASTUSE;
		// GPR 5 is used again but not as a wide value, so it is refused an xmm slot and later
		// accepted for a general register. GPR 6 has REG_WIDE and gets slot 0.
		EXPECT_EQ(_tryAllocGPRinXMMreg(5, ACCESS_READ), -1);
		EXPECT_EQ(_tryAllocGPRinXMMreg(6, ACCESS_READ), 0);
		EXPECT_EQ(_tryAllocFPRinXMMreg(7, ACCESS_READ), 1);
		// At its last use a register isn't worth caching, so FPR 8 is turned down where FPR 7 was
		// accepted.
		EXPECT_EQ(_tryAllocFPRinXMMreg(8, ACCESS_READ), -1);
		EXPECT_GE(_tryAllocGPRinX86reg(5, ACCESS_READ), 0);
		EXPECT_EQ(_tryAllocGPRinX86reg(9, ACCESS_READ), -1);
		info[0].vi[3] = REG_USED;
		const int vi = _tryAllocVIinX86reg(3, ACCESS_READ);
		EXPECT_GE(vi, 0);
		// Register 12 is kept out of this VI allocation, as with ACCESS_NO_VU_RESERVED in the
		// general-register allocator.
		EXPECT_NE(vi, 12);
		EXPECT_EQ(_tryAllocVIinX86reg(4, ACCESS_READ), -1);
	}

	TEST_F(XmmAllocator, NeededMarksAndTheirEnd)
	{
		// GPR 3 and FPR 3 share a number on purpose: the type is part of the lookup, so each keeps
		// its own slot.
		const int gpr = _allocGPRtoXMMreg(3, ACCESS_WRITE);
		const int fpr = _allocFPRtoXMMreg(3, ACCESS_READ);
		const int acc = _allocFPACCtoXMMreg(ACCESS_WRITE);
		_clearNeededXMMregs();
		for (const int xmm : {gpr, fpr, acc})
			EXPECT_FALSE(xmmSlots[xmm].needed);
		EXPECT_EQ(xmmSlots[gpr].mode, ACCESS_READ | ACCESS_WRITE);
		EXPECT_EQ(xmmSlots[fpr].mode, ACCESS_READ);
		// The three marks below stamp their slots in turn with before, before + 1 and before + 2.
		// GPR 20 has no slot, so marking it changes nothing.
		const std::uint16_t before = xmmAllocCounter;
		_setNeededGPRinXMMreg(3);
		_setNeededFPRinXMMreg(3);
		_setNeededFPACCinXMMreg();
		_setNeededGPRinXMMreg(20);
		for (const int xmm : {gpr, fpr, acc})
			EXPECT_TRUE(xmmSlots[xmm].needed);
		EXPECT_EQ(xmmSlots[acc].counter, before + 2);
		EXPECT_TRUE(_isXMMregHeldWithMode(XMMT_GPR, 3, ACCESS_READ | ACCESS_WRITE));
		EXPECT_FALSE(_isXMMregHeldWithMode(XMMT_FPR, 3, ACCESS_WRITE));
		EXPECT_TRUE(_isXMMregHeldWithMode(XMMT_FPR, 3, 0));
	}

	// Works on plain records alone, without allocator state, so no fixture is needed.
	TEST(InstRegInfoRecords, ClearFindAndAdd)
	{
		InstRegInfo records[3];
		for (InstRegInfo& r : records)
			_clearInstRegInfo(&r);
		EXPECT_EQ(records[0].flags, 0);
		// The highest index of each array is checked to show that clearing reaches the last entry.
		EXPECT_EQ(records[0].gpr[33], REG_LIVE);
		EXPECT_EQ(records[0].fpr[32], REG_LIVE);
		EXPECT_EQ(records[0].vf[33], REG_LIVE);
		EXPECT_EQ(records[0].vi[15], REG_LIVE);

		_addInstRegAccess(&records[0], INSTREG_GPR, 5, false);
		_addInstRegAccess(&records[2], INSTREG_FPR, 5, true);
		// A search returns the position counted from 1, and 0 when nothing is found within the
		// given number of records. GPR 5 in the first record gives 1, FPR 5 in the third gives 3,
		// and a size of 0 or -1 finds nothing.
		EXPECT_EQ(_findInstRegAccess(records, 0, INSTREG_GPR, 5), 0);
		EXPECT_EQ(_findInstRegAccess(records, -1, INSTREG_GPR, 5), 0);
		EXPECT_EQ(_findInstRegAccess(records, 3, INSTREG_GPR, 5), 1);
		EXPECT_EQ(_findInstRegAccess(records, 3, INSTREG_FPR, 5), 3);
		EXPECT_EQ(_findInstRegAccess(records, 2, INSTREG_FPR, 5), 0);
		// Starting one record later, FPR 5 is in the second record searched, so the distance is 2.
		EXPECT_EQ(_instDistanceToRegUse(records + 1, 2, INSTREG_FPR, 5), 2);

		// Three writes fill the record's write list. A fourth is ignored, and the byte comparison
		// shows that no neighbouring field was overwritten.
		for (std::uint8_t r = 1; r <= 3; r++)
			_addInstRegAccess(&records[1], INSTREG_GPR, r, true);
		const InstRegInfo full = records[1];
		_addInstRegAccess(&records[1], INSTREG_VF, 9, true);
		EXPECT_EQ(std::memcmp(&full, &records[1], sizeof(full)), 0);
		// Reads have room for four entries. The fifth, VI 9, is dropped without notice, so a later
		// search can't find it.
		for (std::uint8_t r = 1; r <= 4; r++)
			_addInstRegAccess(&records[1], INSTREG_VI, r, false);
		EXPECT_EQ(records[1].readReg[3], 4);
		_addInstRegAccess(&records[1], INSTREG_VI, 9, false);
		EXPECT_EQ(_findInstRegAccess(records + 1, 1, INSTREG_VI, 9), 0);
	}

	using XmmAllocatorDeathTest = XmmAllocator;

	TEST_F(XmmAllocatorDeathTest, NoSlotLeftEndsTheProcess)
	{
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		EXPECT_DEATH(
			{
				for (int i = 0; i < XMM_SLOTS; i++)
					_allocScratchXMMreg(0);
				_allocScratchXMMreg(0);
			},
			"XMM Reg Allocation Error in _getFreeXMMreg");
		// A limit of 0 leaves no slot to search, so the same error occurs even with every slot
		// free.
		EXPECT_DEATH(_getFreeXMMreg(0), "XMM Reg Allocation Error");
	}
} // namespace
