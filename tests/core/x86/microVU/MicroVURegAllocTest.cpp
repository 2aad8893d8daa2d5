/*
 * Checks how VU registers are mapped to host registers while code is generated. A test creates a
 * snippet, resets VU0's allocator, makes allocations that emit loads and stores into the snippet,
 * and inspects the slots straight away, since they change at generation time. Running the snippet
 * afterwards shows whether the emitted code moved the right values. An allocated register stays
 * needed, and so cannot be evicted, until clearNeeded; for a register being written, that call may
 * also merge or store the value. Other tests set slots by hand to pin down the eviction order, the
 * flush before host calls and the end of the process when no register is left.
 */
#include "MicroVUTestFixture.h"

#include "Disasm.h"
#include "MicroVUSnippet.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Output.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_RegAlloc.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace x86Emitter;

namespace kvex::test::mvu
{
	namespace
	{
		// MOVAPS faults on an address that is not a multiple of 16, hence the alignment.
		alignas(16) VuVector s_out;
		std::uint32_t s_outWord;

		// Decodes from the body's begin to its end, so that instructions the snippet puts before
		// the body do not disturb the counts.
		std::vector<DecodedInstruction> Body(MicroVUSnippet& snippet)
		{
			const std::uint8_t* const end = snippet.End();
			return Disassembler().decode(snippet.BodyBegin(), static_cast<std::size_t>(end - snippet.BodyBegin()));
		}

		// The mnemonic must match exactly and the operands need just contain the given text; the
		// default empty text matches any operands.
		int Count(const std::vector<DecodedInstruction>& code, const std::string& mnemonic, const std::string& operandPart = "")
		{
			return static_cast<int>(std::count_if(code.begin(), code.end(), [&](const DecodedInstruction& i) {
				return i.mnemonic == mnemonic && i.operands.find(operandPart) != std::string::npos;
			}));
		}

		void SetVector(VuVector& v, std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w)
		{
			v.UL[0] = x;
			v.UL[1] = y;
			v.UL[2] = z;
			v.UL[3] = w;
		}

		// Lane 0 of an xmm register := a 32-bit value (the other lanes become 0).
		void EmitSetLane0(RegisterOperand xmm, std::uint32_t value)
		{
			// eax is a temporary that the allocator does not hand out, so overwriting it cannot
			// destroy a cached VI value.
			EmitMovRegImm(eax, static_cast<std::int64_t>(value));
			EmitMovdToXmm(xmm, eax);
		}

		// VI registers 7-14 fill every usable general register, so that whatever was cached
		// before is evicted (and stored when dirty).
		void EmitEvictAllGprs(MicroRegAllocator& alloc)
		{
			// All eight stay needed until the last one is allocated. If each were released at
			// once, a later allocation could reuse its register and leave an older value cached
			// elsewhere. The usable registers are also eight: rdx, rbp, rsi, rdi and r8 to r11.
			std::vector<RegisterOperand> taken;
			for (int vi = 7; vi <= 14; vi++)
				taken.push_back(alloc.AllocViReg(vi));
			for (const RegisterOperand& reg : taken)
				alloc.clearNeeded(reg);
		}
	} // namespace

	class MicroVURegAllocTest : public MicroVUTest
	{
	protected:
		// Bound to the live allocator of VU0, whose slots outlast a single test; hence the Reset
		// before each use.
		MicroRegAllocator& alloc = *microVU0.regAlloc;
	};

	TEST_F(MicroVURegAllocTest, HostRegisterRolesFollowTheFixedAssignment)
	{
		MicroVUSnippet snippet;
		alloc.Reset();
		for (int id = 0; id < MicroRegAllocator::GPR_SLOTS; id++)
		{
			// eax, ecx temporaries; rbx the base register; rsp; r12-r15 the status flags.
			const bool expected = !(id == 0 || id == 1 || id == 3 || id == 4 || id >= 12);
			EXPECT_EQ(alloc.gprSlots[id].usable != 0, expected) << "register " << id;
		}
		// Which registers are usable is decided in Reset, so the changed base register shows up
		// after the next Reset and not before.
		x86Emitter::SetBaseRegisterAddress(0);
		alloc.Reset();
		EXPECT_TRUE(alloc.gprSlots[3].usable) << "rbx holds VI values while there is no base register";
		EXPECT_EQ(alloc.cachedVu, 0);
		EXPECT_EQ(microVU1.regAlloc->cachedVu, 1);
	}

	TEST_F(MicroVURegAllocTest, TwoReadsOfAVfRegisterLoadItOnce)
	{
		SetVector(vu0Regs.VF[5], 1, 2, 3, 4);
		MicroVUSnippet snippet;
		alloc.Reset();
		const RegisterOperand first = alloc.AllocVfReg(5);
		// Releasing the register ends its protection but keeps VF5 mapped to it, which lets the
		// second allocation find it without a load.
		alloc.clearNeeded(first);
		const RegisterOperand second = alloc.AllocVfReg(5);
		EmitMovXmmStore(MOVAPS, Mem(&s_out, 16), second);
		alloc.clearNeeded(second);
		EXPECT_EQ(first, second);
		const auto code = Body(snippet);
		// Both the load and the final store are movaps instructions with a memory operand. Two
		// matches less the store leave one load; a second load would give 2.
		EXPECT_EQ(Count(code, "movaps", "xmmword ptr [") - 1, 1) << Listing(code) << "(one load, one store)";
		ASSERT_TRUE(snippet.Run().intact());
		EXPECT_EQ(std::vector<std::uint32_t>(s_out.UL, s_out.UL + 4), (std::vector<std::uint32_t>{1, 2, 3, 4}));
	}

	TEST_F(MicroVURegAllocTest, AWriteClonedFromVf0LeavesTheCachedCopyClean)
	{
		SetVector(vu0Regs.VF[0], 0, 0, 0, 0x3f800000);
		// The nines differ from VF0 in each lane, so a missing store or a partial one would be
		// seen in VF7.
		SetVector(vu0Regs.VF[7], 9, 9, 9, 9);
		MicroVUSnippet snippet;
		alloc.Reset();
		const RegisterOperand vf0 = alloc.AllocVfReg(0);
		alloc.clearNeeded(vf0);
		// Reads VF0 and writes all four fields of VF7. The value has to be cloned into another
		// register, since changing the cached VF0 in place would give later reads of VF0 a wrong
		// constant.
		const RegisterOperand copy = alloc.AllocVfReg(0, 7, 15, true);
		EXPECT_NE(copy, vf0);
		EXPECT_EQ(alloc.xmmSlots[vf0.id].vfReg, 0);
		EXPECT_EQ(alloc.xmmSlots[vf0.id].writeMask, 0);
		EXPECT_EQ(alloc.xmmSlots[copy.id].vfReg, 7);
		EXPECT_EQ(alloc.xmmSlots[copy.id].writeMask, 15);
		// The mark stays with the copy although it now belongs to VF7; the clamp routines leave a
		// register with this mark alone.
		EXPECT_TRUE(alloc.xmmSlots[copy.id].fromVf0);
		alloc.clearNeeded(copy);
		alloc.writeBackReg(copy, true);
		EXPECT_EQ(alloc.xmmSlots[copy.id].writeMask, 0) << "stored whole: a clean cached copy";
		EXPECT_EQ(alloc.xmmSlots[copy.id].vfReg, 7);
		ASSERT_TRUE(snippet.Run().intact());
		EXPECT_EQ(std::vector<std::uint32_t>(vu0Regs.VF[7].UL, vu0Regs.VF[7].UL + 4), (std::vector<std::uint32_t>{0, 0, 0, 0x3f800000}));
	}

	// A w-only write from a cached copy is shuffled to lane 0, then merged into another copy of
	// the register when one is cached, else stored alone.
	TEST_F(MicroVURegAllocTest, AWOnlyWriteIsMergedIntoACachedCopyOrStored)
	{
		for (const bool otherCopy : {true, false})
		{
			SCOPED_TRACE(otherCopy ? "merged" : "stored");
			SetVector(vu0Regs.VF[3], 10, 20, 30, 40);
			MicroVUSnippet snippet;
			alloc.Reset();
			RegisterOperand cached = noReg;
			if (otherCopy)
			{
				cached = alloc.AllocVfReg(3);
				alloc.clearNeeded(cached);
			}
			// Mask 1 is the w field alone. A value for a single field is kept in lane 0, not in
			// its own lane, so the new w is written there below.
			const RegisterOperand w = alloc.AllocVfReg(3, 3, 1, true);
			EXPECT_EQ(alloc.xmmSlots[w.id].writeMask, 1);
			EmitSetLane0(w, 0x4444);
			// Releasing the register is what emits the merge or the store, so the slots may be
			// checked after this call and not before.
			alloc.clearNeeded(w);
			if (otherCopy)
			{
				// After the merge the older copy holds x, y and z from memory together with the
				// new w. It is marked as written in full, so its later store writes the whole
				// vector.
				EXPECT_EQ(alloc.xmmSlots[cached.id].writeMask, 15);
				EXPECT_EQ(alloc.xmmSlots[w.id].vfReg, -1);
				EmitMovXmmStore(MOVAPS, Mem(&s_out, 16), cached);
				alloc.writeBackReg(cached, true);
			}
			else
			{
				EXPECT_EQ(alloc.xmmSlots[w.id].vfReg, -1) << "stored and released";
			}
			const auto code = Body(snippet);
			// The shuffle takes w from lane 3 of the cached copy to lane 0. With nothing cached, w
			// is loaded from memory directly into lane 0 and no shuffle is needed.
			EXPECT_EQ(Count(code, "pshufd", ", 3"), otherCopy ? 1 : 0) << Listing(code);
			EXPECT_EQ(Count(code, "insertps"), otherCopy ? 1 : 0) << Listing(code);
			ASSERT_TRUE(snippet.Run().intact());
			EXPECT_EQ(std::vector<std::uint32_t>(vu0Regs.VF[3].UL, vu0Regs.VF[3].UL + 4), (std::vector<std::uint32_t>{10, 20, 30, 0x4444}));
			if (otherCopy)
			{
				EXPECT_EQ(std::vector<std::uint32_t>(s_out.UL, s_out.UL + 4), (std::vector<std::uint32_t>{10, 20, 30, 0x4444}));
			}
		}
	}

	TEST_F(MicroVURegAllocTest, AWriteToVi0IsAZeroThatIsNeverStored)
	{
		// A value that VI0 would not normally hold: a load from it would show up in s_outWord, and
		// a store to it would change it.
		vu0Regs.VI[0].UL = 0x1234;
		MicroVUSnippet snippet;
		alloc.Reset();
		// Puts a nonzero value in a usable register, so that handing it out without clearing it
		// could be noticed.
		EmitMovRegImm(edx, 0x7777);
		const RegisterOperand reg = alloc.AllocViReg(-1, 0);
		EmitMovStore(Mem(&s_outWord, 4), reg);
		EmitMovRegImm(reg, 0x5555);
		EXPECT_EQ(alloc.gprSlots[reg.id].viReg, -1);
		EXPECT_FALSE(alloc.gprSlots[reg.id].dirty);
		alloc.clearNeeded(reg);
		EmitEvictAllGprs(alloc);
		// Set after generation but before the run, so the zero found later must have been stored
		// by the generated code.
		s_outWord = 0xffffffff;
		ASSERT_TRUE(snippet.Run().intact());
		EXPECT_EQ(s_outWord, 0u);
		EXPECT_EQ(vu0Regs.VI[0].UL, 0x1234u);
	}

	TEST_F(MicroVURegAllocTest, TheOldValueOfABackedUpViRegisterReachesTheBackupWord)
	{
		struct Case
		{
			const char* name;
			// VI register cached (read) before the write, or -1.
			int cached;
			int load;
			int write;
		};
		// VI6 starts as 0x601 and must reach the backup word in each case. What varies is where
		// the old value can be taken from: a host register if VI6 is cached, otherwise memory.
		const Case cases[] = {
			{"written register cached: from its host register", 6, -1, 6},
			{"other source cached: from memory", 4, 4, 6},
			{"nothing cached, other source: from memory", -1, 4, 6},
			{"nothing cached, no source: from memory", -1, -1, 6},
			{"same register cached: from its host register", 6, 6, 6},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Filled again for each case, because the case before left 0xabcd in VI6.
			for (int vi = 1; vi < 16; vi++)
				vu0Regs.VI[vi].UL = 0x100u * static_cast<std::uint32_t>(vi) + 1;
			microVU0.viBackupValue = 0;
			MicroVUSnippet snippet;
			alloc.Reset();
			if (c.cached >= 0)
				alloc.clearNeeded(alloc.AllocViReg(c.cached));
			const RegisterOperand reg = alloc.AllocViReg(c.load, c.write, true);
			EXPECT_EQ(alloc.gprSlots[reg.id].viReg, c.write);
			EXPECT_TRUE(alloc.gprSlots[reg.id].dirty);
			if (c.load >= 0)
				EmitMovStore(Mem(&s_outWord, 4), reg);
			// Overwrites the host register, so a backup taken too late would save 0xabcd and not
			// 0x601.
			EmitMovRegImm(reg, 0xabcd);
			alloc.clearNeeded(reg);
			EmitEvictAllGprs(alloc);
			ASSERT_TRUE(snippet.Run().intact());
			EXPECT_EQ(microVU0.viBackupValue, 0x601u);
			EXPECT_EQ(vu0Regs.VI[c.write].UL, 0xabcdu) << "the new value is stored when evicted";
			if (c.load >= 0)
			{
				EXPECT_EQ(s_outWord, 0x100u * static_cast<std::uint32_t>(c.load) + 1) << "the source value";
			}
		}
	}

	TEST_F(MicroVURegAllocTest, TheLeastRecentlyUsedSlotWinsAndTiesGoToTheHigherSlot)
	{
		alloc.Reset();
		// Equal ages and no needed slot leave the tie rule alone to decide, and the highest
		// candidate is xmm14.
		for (MicroXmmSlot& slot : alloc.xmmSlots)
			slot = {2, 0, 5, 0, 0};
		EXPECT_EQ(alloc.FindLruXmm(0), 14);
		alloc.xmmSlots[14].needed = 1;
		EXPECT_EQ(alloc.FindLruXmm(0), 13);
		alloc.xmmSlots[3].lastUse = 4;
		EXPECT_EQ(alloc.FindLruXmm(0), 3);
		// Slot 9 with -2 is older than slot 3 with -1. Compared as unsigned numbers, both would
		// look newer than the slots at 5, and slot 13 would win.
		alloc.xmmSlots[3].lastUse = -1;
		alloc.xmmSlots[9].lastUse = -2;
		EXPECT_EQ(alloc.FindLruXmm(0), 9) << "signed compare";
		for (MicroXmmSlot& slot : alloc.xmmSlots)
			slot.needed = 1;
		EXPECT_EQ(alloc.FindLruXmm(0), -1);

		for (MicroGprSlot& slot : alloc.gprSlots)
		{
			// Maps each slot to a VI register so that none counts as free. FindFreeGpr then has to
			// fall back to the least recently used one.
			slot.viReg = 1;
			slot.lastUse = 5;
		}
		EXPECT_EQ(alloc.FindLruGpr(0), 11) << "r11: the highest usable";
		alloc.gprSlots[6].lastUse = 1;
		EXPECT_EQ(alloc.FindLruGpr(0), 6);
		EXPECT_EQ(alloc.FindFreeGpr(-1), 6);
		alloc.gprSlots[2].viReg = -1;
		EXPECT_EQ(alloc.FindFreeGpr(-1), 2) << "a free register first";
	}

	// GoogleTest runs suites whose names end in DeathTest before the others, which is the reason
	// for a separate class without members of its own.
	class MicroVURegAllocDeathTest : public MicroVURegAllocTest
	{
	};

	// Before a host call: a modified VI in rdx that is still needed is stored and stays mapped,
	// clean; one in r8 that is not needed is stored and freed; a modified VF in xmm2 is stored and
	// freed although needed; a clean needed copy in xmm1 stays; xmm7 (callee-saved) is left as it
	// is, write pending.
	TEST_F(MicroVURegAllocTest, TheCallerSavedFlushStoresWhatAHostCallWouldDestroy)
	{
		SetVector(vu0Regs.VF[9], 0, 0, 0, 0);
		SetVector(vu0Regs.VF[11], 7, 7, 7, 7);
		vu0Regs.VI[5].UL = 0;
		vu0Regs.VI[6].UL = 0;
		MicroVUSnippet snippet;
		alloc.Reset();
		// Bit 16 is set on purpose, and the comparison below looks just at the low 16 bits, the
		// width of a VI register.
		EmitMovRegImm(edx, 0x11234);
		alloc.gprSlots[2] = {5, 1, 1, 1, 0, 1};
		EmitMovRegImm(r8d, 0x5678);
		alloc.gprSlots[8] = {6, 1, 0, 1, 0, 1};
		EmitSetLane0(xmm2, 0x99);
		alloc.xmmSlots[2] = {9, 15, 1, 1, 0};
		alloc.xmmSlots[1] = {10, 0, 1, 1, 0};
		EmitSetLane0(xmm7, 0x77);
		alloc.xmmSlots[7] = {11, 15, 1, 0, 0};
		// The slots change here, while the stores take effect when the snippet runs. The checks
		// below therefore cover both: memory for the emitted code, slots for the bookkeeping.
		alloc.FlushCallerSaved();
		snippet.Run();
		EXPECT_EQ(vu0Regs.VI[5].UL & 0xffff, 0x1234u);
		EXPECT_EQ(vu0Regs.VI[6].UL & 0xffff, 0x5678u);
		EXPECT_EQ(vu0Regs.VF[9].UL[0], 0x99u);
		// Memory still holds the old 7 and not 0x77, which shows that the pending write of xmm7
		// was not stored.
		EXPECT_EQ(vu0Regs.VF[11].UL[0], 7u);
		EXPECT_EQ(alloc.gprSlots[2].viReg, 5);
		EXPECT_EQ(alloc.gprSlots[2].dirty, 0);
		EXPECT_EQ(alloc.gprSlots[8].viReg, -1);
		EXPECT_EQ(alloc.xmmSlots[2].vfReg, -1);
		EXPECT_EQ(alloc.xmmSlots[1].vfReg, 10);
		EXPECT_EQ(alloc.xmmSlots[7].vfReg, 11);
		EXPECT_EQ(alloc.xmmSlots[7].writeMask, 15);
	}


	TEST_F(MicroVURegAllocDeathTest, AnAllocationWithEveryRegisterNeededEndsTheProcess)
	{
		// In this style the child process starts the test program afresh, and the allocations that
		// use up the registers do not touch the parent's allocator.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		EXPECT_DEATH(
			{
				MicroVUSnippet snippet;
				alloc.Reset();
				for (int i = 0; i < MicroRegAllocator::XMM_SLOTS; i++)
					alloc.AllocVfReg();
				alloc.AllocVfReg(5);
			},
			"every host register is needed");
		// VI1 to VI8 take the eight usable general registers and none is released, so the ninth
		// request finds nothing to evict.
		EXPECT_DEATH(
			{
				MicroVUSnippet snippet;
				alloc.Reset();
				for (int vi = 1; vi <= 8; vi++)
					alloc.AllocViReg(vi);
				alloc.AllocViReg(9);
			},
			"every host register is needed");
	}
} // namespace kvex::test::mvu
