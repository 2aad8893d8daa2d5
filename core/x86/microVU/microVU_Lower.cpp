/*
 * Emits x86 code for the lower instructions of microVU. Each mVU_ handler receives a pass number
 * for the instruction in mVU.codeWord. The analysis pass records register use, stalls and flag use
 * in the current pair and in mVU.compile; the emit pass turns the same word into host code,
 * relying on those records (dropVfWrite, backupVi), so it must come later. Flag readers also
 * answer a flag-scan pass that raises exactMatch bits. Emitted code shares fixed registers: eax
 * and ecx as scratch, r12d to r15d for status instances, xmm15 for Q and P.
 */
#include "core/x86/microVU/microVU_Lower.h"

#include "common/Logging.h"
#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Jumps.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"
#include "core/Config/OlvixConfig.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VIF/Vif.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/microVU/microVU_Compile.h"
#include "core/x86/microVU/microVU_RegAlloc.h"
#include "core/x86/microVU/microVU_Sse.h"
#include "core/x86/microVU/microVU_Upper.h"

#include <algorithm>

using namespace x86Emitter;
using namespace mVUfield;
using namespace mVUlowerField;

namespace
{
	// Holds the four status flag instances, one per register. The pair's sFlag readInstance or
	// writeInstance, masked with 3, picks the register, so scratch code must leave all four alone.
	constexpr RegisterOperand STATUS_FLAG_REGS[4] = {r12d, r13d, r14d, r15d};
	// Lanes 0 and 1 carry the two Q instances, written by StoreQ; lanes 2 and 3 carry the two P
	// instances, read by mVU_MFP. An update must therefore replace one lane and preserve the other
	// three.
	constexpr RegisterOperand VU_QP_REG = xmm15;

	// These masks apply to quadword indices, not byte addresses: 0xff wraps VU0 data memory at 256
	// quadwords (4 KB), 0x3ff wraps VU1 at 1024 (16 KB).
	constexpr std::uint32_t VU0_QUADWORD_MASK = 0xff;
	constexpr std::uint32_t VU1_QUADWORD_MASK = 0x3ff;
	// VU0 quadword addresses with this bit reach VU1's registers: VF at 0-31, VI at 32-63.
	constexpr std::uint32_t VU1_WINDOW_BIT = 0x400;
	// Leaves a row from 0 to 63 of the window. Index 0x423 becomes 0x23 = 35, which is 32 + 3 and
	// so VI3.
	constexpr std::uint32_t VU1_WINDOW_ROWS = 0x3f;

	// Result latencies in cycles. Analysis files them in mVU.compile.temp, and a later reader
	// stalls for what is left in the matching counter of the block state.
	constexpr std::uint32_t VI_LATENCY = 1;
	constexpr std::uint32_t LOAD_LATENCY = 4;
	constexpr std::uint32_t VF_LATENCY = 4;
	constexpr std::uint32_t DIV_LATENCY = 7;
	constexpr std::uint32_t RSQRT_LATENCY = 13;

	// Internal status layout: per-field Z and S nibbles, then U O I D and their stickies.
	constexpr std::uint32_t STATUS_Z_FIELDS = 0xf00;
	constexpr std::uint32_t STATUS_S_FIELDS = 0xf000;
	constexpr std::uint32_t STATUS_ZS_FIELDS = 0xf;
	constexpr std::uint32_t STATUS_SS_FIELDS = 0xf0;
	constexpr std::uint32_t STATUS_KEEP_ON_FSSET = 0xfff00;
	constexpr std::uint32_t STATUS_HIGH_BITS = 0xffff0000;
	// Each division flag sets a live bit together with its sticky: 0x1040000 is bits 18 and 24, VU
	// bits 4 and 10; 0x2080000 is bits 19 and 25, VU bits 5 and 11.
	constexpr std::uint32_t DIV_FLAG_INVALID = 0x1040000;
	constexpr std::uint32_t DIV_FLAG_BY_ZERO = 0x2080000;
	constexpr std::uint32_t MACRO_STATUS_DIV_AND_STICKY_CLEAR = ~(DIV_FLAG_INVALID | DIV_FLAG_BY_ZERO);

	// A clip value is 24 bits wide. The And and Or tests depend on that, since they detect their
	// condition by a carry into bit 24.
	constexpr std::uint32_t CLIP_BITS = 0xffffff;
	constexpr std::uint32_t FCGET_BITS = 0xfff;

	// The bit pattern of 1.0f. R keeps this sign and exponent while its 23 mantissa bits change,
	// so it reads as a float from 1.0 up to but not including 2.0.
	constexpr std::uint32_t R_ONE = 0x3f800000;
	constexpr std::uint32_t R_MANTISSA = 0x7fffff;


	// The 16-byte alignment is required because ANDPS and ORPS use these vectors directly as
	// 128-bit memory operands, which fault when misaligned.
	struct alignas(16) LowerConstants
	{
		std::uint32_t absMask[4];
		std::uint32_t signMask[4];
		std::uint32_t maxFloat[4];
	};
	constexpr LowerConstants LOWER_CONSTANTS = {
		{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff},
		{0x80000000, 0x80000000, 0x80000000, 0x80000000},
		{0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff},
	};

	MemoryOperand Constant(const std::uint32_t* vector)
	{
		return RecHomes::At(vector, 16);
	}

	// The same host register viewed as 2 bytes, for instructions that must take just the 16 bits
	// of a VI value.
	RegisterOperand Low16(RegisterOperand reg)
	{
		return RegisterOperand{2, reg.id};
	}

	// Turns a field number into its destination-mask bit: 0 (x) gives 8, 1 gives 4, 2 gives 2 and
	// 3 (w) gives 1.
	std::int32_t FieldBit(std::uint32_t field)
	{
		return static_cast<std::int32_t>(8u >> field);
	}

	// The first destination field in the order x, y, z, w; w when none is selected.
	// The field a load of one word keeps when several are selected: the hardware reads them in
	// the order x, y, z, w, so the last one selected wins (w for an empty mask, which loads
	// nothing).
	std::uint32_t LastField(std::uint32_t mask)
	{
		// Scans down from w, so mask 0xA (x and z) returns 2. Both x alone and an empty mask fall
		// through to 0, so callers must deal with an empty mask first, as ILW and ILWR do.
		for (std::uint32_t f = 3; f > 0; f--)
		{
			if (mask & (8u >> f))
				return f;
		}
		return 0;
	}

	// Host address of the current instruction inside micro memory, with pc wrapped to the program
	// size. Under IbitHack the emitted code loads its immediate from here each time it runs.
	const std::uint32_t* MicroWord(const MicroVUState& mVU)
	{
		return &reinterpret_cast<const std::uint32_t*>(mVUrecord(mVU).microMem)[mVU.compile.pc & mVU.programWordMask];
	}

	// When this is on, immediates must be fetched at run time instead of being baked into the host
	// code, and they must not be recorded as known constants.
	bool IbitHack()
	{
		return CurrentConfig.Gamefixes.IbitHack;
	}

	// ---- Analysis ----

	void ViRead(MicroVUState& mVU, int slot, std::uint32_t reg)
	{
		mVUanalyseViRead(mVU, slot, reg);
	}

	void ViWrite(MicroVUState& mVU, std::uint32_t reg, std::uint32_t latency)
	{
		mVUanalyseViWrite(mVU, reg, latency);
	}

	// Records the fields the lower instruction reads and raises the pair's stall to the longest
	// remaining latency among them. With x ready in 1 cycle and y in 3, reading xy stalls 3. VF0
	// is constant and never waits, so it is not recorded.
	void VfRead(MicroVUState& mVU, int slot, std::uint32_t reg, std::uint32_t mask)
	{
		if (reg == 0)
			return;
		VUPairInfo& pair = mVUcurrentPair(mVU);
		VUVecOperand& operand = pair.lower.vfRead[slot];
		operand.reg = static_cast<std::uint8_t>(reg);
		std::uint8_t* fields[4] = {&operand.x, &operand.y, &operand.z, &operand.w};
		for (std::uint32_t f = 0; f < 4; f++)
		{
			if (!(mask & (8u >> f)))
				continue;
			pair.stallCycles = static_cast<std::uint8_t>(
				std::max<std::uint32_t>(pair.stallCycles, mVUvfCounter(mVU.compile.block.state.vfCycles, reg, f)));
			*fields[f] = 1;
		}
	}

	// Records the written fields in the pair and in the pending pipeline state. A write to VF0 is
	// dropped here, so callers need no test of their own for that part.
	void VfWrite(MicroVUState& mVU, std::uint32_t reg, std::uint32_t mask)
	{
		if (reg == 0)
			return;
		VUPairInfo& pair = mVUcurrentPair(mVU);
		VUTempPipeInfo& temp = mVU.compile.temp;
		temp.vfReg[1] = static_cast<std::uint8_t>(reg);
		pair.lower.vfWrite.reg = static_cast<std::uint8_t>(reg);
		std::uint8_t* fields[4] = {&pair.lower.vfWrite.x, &pair.lower.vfWrite.y, &pair.lower.vfWrite.z, &pair.lower.vfWrite.w};
		for (std::uint32_t f = 0; f < 4; f++)
		{
			if (!(mask & (8u >> f)))
				continue;
			// Two fields share a byte, a nibble each: x and z take the low half, y and w the high
			// half. Mask 0x9 (x and w) gives bytes 0x04 and 0x40. Index 1 is the slot this
			// function keeps for the lower instruction.
			temp.vfCycles[1][f / 2] = static_cast<std::uint8_t>(temp.vfCycles[1][f / 2] | (VF_LATENCY << (4 * (f & 1))));
			*fields[f] = VF_LATENCY;
		}
	}

	void MarkNop(MicroVUState& mVU)
	{
		mVUcurrentPair(mVU).lower.lowerNop = true;
	}

	// Handed to the allocator whenever a VI register is about to be written, so that the pair's
	// backup request reaches the allocation that changes the value.
	bool Backup(MicroVUState& mVU)
	{
		return mVUcurrentPair(mVU).lower.backupVi;
	}

	// ILW and ILWR with no field selected leave It as it was; It still counts as written (the
	// pipeline and the branch backup see a write of its own value).
	void EmitUnchangedIntegerLoad(MicroVUState& mVU, std::uint32_t it)
	{
		// Allocates the register as both source and destination and releases it untouched, which
		// makes it a write without changing the value.
		MicroRegAllocator& ra = *mVU.regAlloc;
		const auto reg = static_cast<std::int32_t>(it);
		ra.clearNeeded(ra.AllocViReg(reg, reg, Backup(mVU), false));
	}

	// ---- Memory ----

	const std::uint8_t* DataMemory(const MicroVUState& mVU)
	{
		return mVUrecord(mVU).dataMem;
	}

	// Expects the byte offset from mVUemitDataAddressMask in rax. The operand is built over rax
	// and is given rcx to work with, so code emitted before the access must preserve both.
	MemoryOperand RuntimeOperand(const MicroVUState& mVU, std::uint32_t byteOffset, std::uint32_t size)
	{
		const AddressOperand a = MakeHostAddressOperand(rcx, DataMemory(mVU), AddressOperand{noReg, rax, 1, byteOffset});
		MemoryOperand mem = MakeIndirectFromParts(a.base, a.index, a.factor, a.displacement);
		mem.operandSize = size;
		return mem;
	}
} // namespace

// VI0 is recorded as read but never stalls, because its value cannot be pending. The stall is a
// maximum, so several reads in one pair cost the longest wait and not their sum.
void mVUanalyseViRead(MicroVUState& mVU, int slot, std::uint32_t reg)
{
	VUPairInfo& pair = mVUcurrentPair(mVU);
	if (reg != 0)
		pair.stallCycles = std::max(pair.stallCycles, mVU.compile.block.state.viCycles[reg]);
	pair.lower.viRead[slot] = {static_cast<std::uint8_t>(reg), 1};
}

// Forgets any constant known for the register before noting the pending write. A handler that
// knows the new value must therefore set viConst after this call, as IADDI and IADDIU do. The
// pending state holds one VI write, so a second call would replace the first.
void mVUanalyseViWrite(MicroVUState& mVU, std::uint32_t reg, std::uint32_t latency)
{
	VUPairInfo& pair = mVUcurrentPair(mVU);
	mVU.compile.viConst[reg].known = 0;
	mVU.compile.temp.viReg = static_cast<std::uint8_t>(reg);
	mVU.compile.temp.viCycles = static_cast<std::uint8_t>(latency);
	pair.lower.viWrite = {static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(latency)};
}

// Distance in quadwords from VU0 data memory to VU1's register record, negative if the record lies
// lower. The division is exact as long as both addresses have the same offset within 16 bytes.
std::int64_t mVUvu1WindowDistance()
{
	const auto record = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&vu1Regs));
	const auto data = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(vu0Regs.dataMem));
	return (record - data) / 16;
}

// Takes a quadword index in eax and leaves a byte offset from this unit's data memory in rax. Bits
// above the address range are discarded, so callers may pass sign-extended or zero-extended sums.
// On VU0 it may also overwrite rcx and may call the thread wait routine.
void mVUemitDataAddressMask(MicroVUState& mVU)
{
	if (mVU.vuIndex)
	{
		EmitAluRegImm(AND, eax, static_cast<std::int32_t>(VU1_QUADWORD_MASK));
		EmitShiftRegImm(SHL, eax, 4);
		return;
	}
	// Picks the path at run time because the base register is unknown while compiling: index 0x105
	// has the bit clear and wraps to quadword 5, while 0x405 has it set and means VU1's VF5.
	EmitTestRegImm(eax, static_cast<std::int32_t>(VU1_WINDOW_BIT));
	std::uint8_t* const high = EmitJnzRel8();
	EmitAluRegImm(AND, eax, static_cast<std::int32_t>(VU0_QUADWORD_MASK));
	std::uint8_t* const done = EmitJmpRel32();
	SetJump8Target(high);
	// VU1's registers belong to the VU thread while it may run.
	if (mVUvu1OnThread())
		EmitRelativeCallOrJump(CALL, mVU.waitVuThreadRoutine);
	// The index is still needed after the wait call, so that routine has to preserve eax. Writing
	// eax also clears the upper half of rax, which the 64-bit addition below depends on.
	EmitAluRegImm(AND, eax, static_cast<std::int32_t>(VU1_WINDOW_ROWS));
	// Adding the distance while still counting in quadwords lets the shared shift below finish
	// both paths: data memory + (row + distance) * 16 is the record's address + row * 16.
	const std::int64_t distance = mVUvu1WindowDistance();
	if (FitsInt32(distance))
	{
		EmitAluRegImm(ADD, rax, static_cast<std::int32_t>(distance));
	}
	else
	{
		EmitMovRegImm64(rcx, distance);
		EmitAluRegReg(ADD, rax, rcx);
	}
	SetJump32Target(done);
	// Shifts all 64 bits, since the window path can leave a negative or large distance in rax. The
	// ordinary path is a small index and gives the same result either way.
	EmitShiftRegImm(SHL, rax, 4);
}

// Returns an operand for the quadword at base + imm, plus byteOffset within it. A fixed address is
// resolved while compiling; otherwise the address is computed by emitted code and the result
// depends on rax, so it should be used before other code reuses that register.
MemoryOperand mVUemitDataAddress(MicroVUState& mVU, std::int32_t baseVi, std::int32_t imm, std::uint32_t byteOffset,
	std::uint32_t operandSize, bool runtimeImmediate)
{
	// A constant address needs no code if it cannot reach the window. A non-negative 11-bit signed
	// immediate is at most 0x3ff, so bit 0x400 is clear; a negative one always has it set, and on
	// VU0 must take the path with the window test and thread wait.
	if (baseVi == 0 && !runtimeImmediate && (mVU.vuIndex == 1 || imm >= 0))
	{
		const std::uint32_t mask = mVU.vuIndex ? VU1_QUADWORD_MASK : VU0_QUADWORD_MASK;
		return RecHomes::At(DataMemory(mVU) + (static_cast<std::uint32_t>(imm) & mask) * 16 + byteOffset, operandSize);
	}
	MicroRegAllocator& ra = *mVU.regAlloc;
	if (baseVi != 0)
	{
		const RegisterOperand base = ra.AllocViReg(baseVi, -1, false, false);
		// Copies the base to eax before adding, so the VI register itself keeps its value.
		EmitMovExtend16RegReg(MOVZX, eax, Low16(base));
		ra.clearNeeded(base);
	}
	else
	{
		EmitAluRegReg(XOR, eax, eax);
	}
	if (runtimeImmediate)
	{
		EmitMovLoad(ecx, RecHomes::At(MicroWord(mVU), 4));
		// Sign-extends the low 11 bits of the instruction word: shifting left by 21 puts bit 10 at
		// the top and the arithmetic shift brings it back, so 0x7ff becomes -1.
		EmitShiftRegImm(SHL, ecx, 21);
		EmitShiftRegImm(SAR, ecx, 21);
		EmitAluRegReg(ADD, eax, ecx);
	}
	else if (imm != 0)
	{
		EmitAluRegImm(ADD, eax, imm);
	}
	mVUemitDataAddressMask(mVU);
	return RuntimeOperand(mVU, byteOffset, operandSize);
}

// Expands a VU-layout status into the internal one. Z and S each become a full nibble, and U, O,
// I, D move from bits 2 to 5 up to 16 to 19. The parts do not overlap, so addition acts as OR:
// 0x41 (Z and its sticky) gives 0xf00 + 0xf = 0xf0f.
std::uint32_t mVUstatusToInternal(std::uint32_t s)
{
	return ((s & 1) ? STATUS_Z_FIELDS : 0) + ((s & 2) ? STATUS_S_FIELDS : 0) + ((s << 14) & 0xf0000) + mVUstickyToInternal(s);
}

// Expands the sticky half alone: 0x40 becomes 0xf, 0x80 becomes 0xf0, and bits 8 to 11 move up by
// 14 to bits 22 to 25. For example 0x800 becomes 0x2000000.
std::uint32_t mVUstickyToInternal(std::uint32_t s)
{
	return ((s & 0x40) ? STATUS_ZS_FIELDS : 0) + ((s & 0x80) ? STATUS_SS_FIELDS : 0) + ((s << 14) & 0x1c00000) +
		   ((s & 0x800) ? 0x2000000u : 0u);
}

// ---- Immediate-offset memory ----

void mVU_LQ(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t ft = Ft(word);
	const auto xyzw = static_cast<std::int32_t>(Dest(word));
	if (pass == MICRO_PASS_ANALYSE)
	{
		// The base is recorded even when the load goes to VF0, so the wait for a pending base
		// still counts towards the pair's stall.
		ViRead(mVU, 0, Is(word));
		if (ft == 0)
			MarkNop(mVU);
		else
			VfWrite(mVU, ft, Dest(word));
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	const MemoryOperand address =
		mVUemitDataAddress(mVU, static_cast<std::int32_t>(Is(word)), Imm11(word), 0, 16, IbitHack());
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand v = ra.AllocVfReg(-1, static_cast<std::int32_t>(ft), xyzw, true);
	mVUemitLoadFields(v, address, xyzw);
	ra.clearNeeded(v);
}

void mVU_SQ(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const auto xyzw = static_cast<std::int32_t>(Dest(word));
	if (pass == MICRO_PASS_ANALYSE)
	{
		// Stores set this in analysis so that the pair is known to change data memory.
		mVUcurrentPair(mVU).lower.writesMemory = true;
		VfRead(mVU, 0, Fs(word), Dest(word));
		ViRead(mVU, 0, It(word));
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	const MemoryOperand address =
		mVUemitDataAddress(mVU, static_cast<std::int32_t>(It(word)), Imm11(word), 0, 16, IbitHack());
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand v = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), xyzw == 15 ? -1 : 0, xyzw, true);
	mVUemitStoreMasked(v, address, xyzw, true);
	ra.clearNeeded(v);
}

void mVU_ILW(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t it = It(word);
	if (pass == MICRO_PASS_ANALYSE)
	{
		if (it == 0)
			MarkNop(mVU);
		ViRead(mVU, 0, Is(word));
		ViWrite(mVU, it, LOAD_LATENCY);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	// An empty mask must be caught before LastField, which would return 0 and load from x.
	if (Dest(word) == 0)
		return EmitUnchangedIntegerLoad(mVU, it);
	// Selects one 16-bit load inside the quadword: mask 0xA picks z, so the access is at byte 8
	// and takes the low half of that word.
	const std::uint32_t offset = LastField(Dest(word)) * 4;
	const MemoryOperand address =
		mVUemitDataAddress(mVU, static_cast<std::int32_t>(Is(word)), Imm11(word), offset, 2, IbitHack());
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand r = ra.AllocViReg(-1, static_cast<std::int32_t>(it), Backup(mVU), true);
	EmitMovExtend16Load(MOVZX, r, address);
	ra.clearNeeded(r);
}

void mVU_ISW(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	if (pass == MICRO_PASS_ANALYSE)
	{
		mVUcurrentPair(mVU).lower.writesMemory = true;
		ViRead(mVU, 0, Is(word));
		ViRead(mVU, 1, It(word));
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	const MemoryOperand address =
		mVUemitDataAddress(mVU, static_cast<std::int32_t>(Is(word)), Imm11(word), 0, 4, IbitHack());
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand r = ra.AllocViReg(static_cast<std::int32_t>(It(word)), -1, false, true);
	for (std::uint32_t f = 0; f < 4; f++)
	{
		if (!(Dest(word) & (8u >> f)))
			continue;
		// Copies the operand before moving it, so each offset is counted from the start of the
		// quadword. Mask 0x5 writes the same 32-bit value at bytes 4 and 12.
		MemoryOperand field = address;
		field.displacement += 4 * f;
		EmitMovStore(field, r);
	}
	ra.clearNeeded(r);
}

// ---- Register-addressed memory ----

namespace
{
	enum class Step
	{
		None,
		PostIncrement,
		PreDecrement,
	};

	// The address of the register-addressed forms; the stepped forms update the base on the way.
	MemoryOperand RegisterAddress(MicroVUState& mVU, std::uint32_t base, Step step, bool signExtend, std::uint32_t byteOffset,
		std::uint32_t size)
	{
		// VI0 stays zero, stepped or not: the access goes to quadword 0.
		if (base == 0)
			return RecHomes::At(DataMemory(mVU) + byteOffset, size);
		MicroRegAllocator& ra = *mVU.regAlloc;
		const auto reg = static_cast<std::int32_t>(base);
		// A plain access just reads the base. A stepped one allocates it as source and
		// destination, because the register itself changes and may need its old value backed up.
		const RegisterOperand a =
			step == Step::None ? ra.AllocViReg(reg, -1, false, false) : ra.AllocViReg(reg, reg, Backup(mVU), false);
		// The order around the copy into eax defines the two forms: decrement before it, so the
		// access uses the new value, and increment after it, so the access uses the old one. With
		// base 5, the decrement form accesses quadword 4 and the increment form quadword 5.
		if (step == Step::PreDecrement)
			EmitIncDec(DEC, a);
		// Just the low 16 bits count, so a step past either end wraps: decrementing 0 addresses
		// from 0xffff. The extension kind does not affect the result, since the address mask drops
		// the upper bits.
		EmitMovExtend16RegReg(signExtend ? MOVSX : MOVZX, eax, Low16(a));
		if (step == Step::PostIncrement)
			EmitIncDec(INC, a);
		ra.clearNeeded(a);
		mVUemitDataAddressMask(mVU);
		return RuntimeOperand(mVU, byteOffset, size);
	}

	// A stepped load can have two results, Ft and the stepped base. With Ft = VF0 the pair may be
	// skipped just when the base is VI0 too; otherwise dropVfWrite discards the load and keeps the
	// step.
	void AnalyseSteppedLoad(MicroVUState& mVU)
	{
		const std::uint32_t word = mVU.codeWord;
		const std::uint32_t is = Is(word);
		const std::uint32_t ft = Ft(word);
		// Read before write: the stall must come from the base's earlier pending result, not from
		// this instruction's own step.
		if (is != 0)
			ViRead(mVU, 0, is);
		if (ft == 0)
		{
			if (is != 0)
			{
				mVUcurrentPair(mVU).lower.dropVfWrite = true;
				ViWrite(mVU, is, VI_LATENCY);
			}
			else
			{
				MarkNop(mVU);
			}
			return;
		}
		VfWrite(mVU, ft, Dest(word));
		if (is != 0)
			ViWrite(mVU, is, VI_LATENCY);
	}

	void EmitSteppedLoad(MicroVUState& mVU, Step step)
	{
		const std::uint32_t word = mVU.codeWord;
		const auto xyzw = static_cast<std::int32_t>(Dest(word));
		// Has to be emitted before the early return below, because this call contains the base
		// update.
		const MemoryOperand address = RegisterAddress(mVU, Is(word), step, true, 0, 16);
		// The step of Is happens even when the load itself goes nowhere (VF0, or the upper
		// instruction writes the same register).
		if (Ft(word) == 0 || mVUcurrentPair(mVU).lower.dropVfWrite)
			return;
		MicroRegAllocator& ra = *mVU.regAlloc;
		const RegisterOperand v = ra.AllocVfReg(-1, static_cast<std::int32_t>(Ft(word)), xyzw, true);
		mVUemitLoadFields(v, address, xyzw);
		ra.clearNeeded(v);
	}

	// A store is never marked as a no-op, whatever its base. With VI0 as the base there is no
	// step, so no VI read or write is recorded.
	void AnalyseSteppedStore(MicroVUState& mVU)
	{
		const std::uint32_t word = mVU.codeWord;
		const std::uint32_t it = It(word);
		mVUcurrentPair(mVU).lower.writesMemory = true;
		VfRead(mVU, 0, Fs(word), Dest(word));
		if (it != 0)
		{
			ViRead(mVU, 0, it);
			ViWrite(mVU, it, VI_LATENCY);
		}
	}

	void EmitSteppedStore(MicroVUState& mVU, Step step)
	{
		const std::uint32_t word = mVU.codeWord;
		const auto xyzw = static_cast<std::int32_t>(Dest(word));
		const MemoryOperand address = RegisterAddress(mVU, It(word), step, false, 0, 16);
		MicroRegAllocator& ra = *mVU.regAlloc;
		const RegisterOperand v = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), xyzw == 15 ? -1 : 0, xyzw, true);
		mVUemitStoreMasked(v, address, xyzw, true);
		ra.clearNeeded(v);
	}
} // namespace

void mVU_LQI(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
		AnalyseSteppedLoad(mVU);
	else if (pass == MICRO_PASS_EMIT)
		EmitSteppedLoad(mVU, Step::PostIncrement);
}

void mVU_LQD(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
		AnalyseSteppedLoad(mVU);
	else if (pass == MICRO_PASS_EMIT)
		EmitSteppedLoad(mVU, Step::PreDecrement);
}

void mVU_SQI(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
		AnalyseSteppedStore(mVU);
	else if (pass == MICRO_PASS_EMIT)
		EmitSteppedStore(mVU, Step::PostIncrement);
}

void mVU_SQD(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
		AnalyseSteppedStore(mVU);
	else if (pass == MICRO_PASS_EMIT)
		EmitSteppedStore(mVU, Step::PreDecrement);
}

void mVU_ILWR(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t it = It(word);
	if (pass == MICRO_PASS_ANALYSE)
	{
		if (it == 0)
			MarkNop(mVU);
		if (Is(word) != 0)
			ViRead(mVU, 0, Is(word));
		if (it != 0)
			ViWrite(mVU, it, LOAD_LATENCY);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	// RegisterAddress would emit code for a load that selects nothing, so the empty mask leaves
	// first; the register still goes through a write of its own value.
	if (Dest(word) == 0)
		return EmitUnchangedIntegerLoad(mVU, it);
	const MemoryOperand address = RegisterAddress(mVU, Is(word), Step::None, false, LastField(Dest(word)) * 4, 2);
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand r = ra.AllocViReg(-1, static_cast<std::int32_t>(it), Backup(mVU), false);
	EmitMovExtend16Load(MOVZX, r, address);
	ra.clearNeeded(r);
}

void mVU_ISWR(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	if (pass == MICRO_PASS_ANALYSE)
	{
		mVUcurrentPair(mVU).lower.writesMemory = true;
		if (Is(word) != 0)
			ViRead(mVU, 0, Is(word));
		if (It(word) != 0)
			ViRead(mVU, 1, It(word));
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	const MemoryOperand address = RegisterAddress(mVU, Is(word), Step::None, false, 0, 4);
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand r = ra.AllocViReg(static_cast<std::int32_t>(It(word)), -1, false, true);
	for (std::uint32_t f = 0; f < 4; f++)
	{
		if (!(Dest(word) & (8u >> f)))
			continue;
		MemoryOperand field = address;
		field.displacement += 4 * f;
		EmitMovStore(field, r);
	}
	ra.clearNeeded(r);
}

// ---- VI arithmetic ----

namespace
{
	enum class IntOp
	{
		Add,
		Sub,
		And,
		Or,
	};

	// Operands are recorded even for a result in VI0, so their waits still count. Reads come
	// before the write of Id, which may be one of the sources.
	void AnalyseIntThree(MicroVUState& mVU)
	{
		const std::uint32_t word = mVU.codeWord;
		if (Id(word) == 0)
			MarkNop(mVU);
		ViRead(mVU, 0, Is(word));
		ViRead(mVU, 1, It(word));
		ViWrite(mVU, Id(word), VI_LATENCY);
	}

	// Shared body of IADD, ISUB, IAND and IOR. Forms whose result is known from the register
	// numbers are shortened, and the rest compute in the destination register, loaded with Is,
	// using It as the second operand.
	void IntThree(MicroVUState& mVU, int pass, IntOp op)
	{
		if (pass == MICRO_PASS_ANALYSE)
		{
			AnalyseIntThree(mVU);
			return;
		}
		if (pass != MICRO_PASS_EMIT)
			return;
		MicroRegAllocator& ra = *mVU.regAlloc;
		const std::uint32_t word = mVU.codeWord;
		const auto is = static_cast<std::int32_t>(Is(word));
		const auto it = static_cast<std::int32_t>(It(word));
		const auto id = static_cast<std::int32_t>(Id(word));
		const bool backup = Backup(mVU);
		// Adding VI0 is a move from the other operand. If both are VI0 the source is VI0 itself
		// and the destination becomes zero.
		if (op == IntOp::Add && (is == 0 || it == 0))
		{
			const RegisterOperand t = ra.AllocViReg(is != 0 ? is : it, -1, false, true);
			const RegisterOperand d = ra.AllocViReg(-1, id, backup, false);
			EmitMovRegReg(d, t);
			ra.clearNeeded(t);
			ra.clearNeeded(d);
			return;
		}
		// A register minus itself is zero whatever it holds, so the source need not be loaded.
		if (op == IntOp::Sub && is == it)
		{
			const RegisterOperand d = ra.AllocViReg(-1, id, backup, false);
			EmitAluRegReg(XOR, d, d);
			ra.clearNeeded(d);
			return;
		}
		// It is fetched before the destination is allocated, as Id may name the same register: in
		// VI1 = VI2 - VI1 the old VI1 must be what is subtracted.
		const RegisterOperand t = ra.AllocViReg(it, -1, false, true);
		const RegisterOperand d = ra.AllocViReg(is, id, backup, false);
		switch (op)
		{
			case IntOp::Add: EmitAluRegReg(ADD, d, t); break;
			case IntOp::Sub: EmitAluRegReg(SUB, d, t); break;
			case IntOp::And:
				// ANDing or ORing a value with itself changes nothing, and d already holds Is, so
				// no instruction is needed.
				if (is != it)
					EmitAluRegReg(AND, d, t);
				break;
			case IntOp::Or:
				if (is != it)
					EmitAluRegReg(OR, d, t);
				break;
		}
		ra.clearNeeded(t);
		ra.clearNeeded(d);
	}

	// The imm15 of IADDIU and ISUBIU from micro memory into dest (IbitHack); temp is scratch.
	void LoadRuntimeImm15(MicroVUState& mVU, RegisterOperand dest, RegisterOperand temp)
	{
		// The 15 bits lie in two parts of the word: bits 0 to 10 stay in place, and bits 21 to 24
		// move down by 10 to bits 11 to 14. A word with bit 21 and the low 11 bits set gives 0x800
		// | 0x7ff = 0xfff.
		EmitMovLoad(dest, RecHomes::At(MicroWord(mVU), 4));
		EmitMovRegReg(temp, dest);
		EmitShiftRegImm(SHR, temp, 10);
		EmitAluRegImm(AND, temp, 0x7800);
		EmitAluRegImm(AND, dest, 0x7ff);
		EmitAluRegReg(OR, dest, temp);
	}
} // namespace

void mVU_IADD(MicroVUState& mVU, int pass)
{
	IntThree(mVU, pass, IntOp::Add);
}

void mVU_ISUB(MicroVUState& mVU, int pass)
{
	IntThree(mVU, pass, IntOp::Sub);
}

void mVU_IAND(MicroVUState& mVU, int pass)
{
	IntThree(mVU, pass, IntOp::And);
}

void mVU_IOR(MicroVUState& mVU, int pass)
{
	IntThree(mVU, pass, IntOp::Or);
}

void mVU_IADDI(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const auto is = static_cast<std::int32_t>(Is(word));
	const auto it = static_cast<std::int32_t>(It(word));
	const std::int32_t imm = Imm5(word);
	if (pass == MICRO_PASS_ANALYSE)
	{
		if (it == 0)
			MarkNop(mVU);
		ViRead(mVU, 0, Is(word));
		ViWrite(mVU, It(word), VI_LATENCY);
		// With VI0 as the source the result is the immediate and is known while compiling. This
		// must follow ViWrite, which clears the entry. Under IbitHack the immediate can change at
		// run time, so nothing is recorded.
		if (is == 0 && it != 0 && !IbitHack())
			mVU.compile.viConst[it] = {1, static_cast<std::uint32_t>(imm)};
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const bool backup = Backup(mVU);
	// With Is = VI0 there is no source to load (-1), so each path below that skips the addition
	// must fill the whole register itself, including the case of a zero immediate.
	const RegisterOperand d = ra.AllocViReg(is != 0 ? is : -1, it, backup, false);
	if (IbitHack())
	{
		// The immediate as micro memory holds it now: a program may rewrite its own code.
		const RegisterOperand target = is != 0 ? eax : d;
		EmitMovLoad(target, RecHomes::At(MicroWord(mVU), 4));
		// Extracts the 5-bit signed immediate at bits 6 to 10: the left shift drops what is above
		// it, and the arithmetic right shift drops what is below while copying the sign. A field
		// of 0x1f gives -1.
		EmitShiftRegImm(SHL, target, 21);
		EmitShiftRegImm(SAR, target, 27);
		if (is != 0)
			EmitAluRegReg(ADD, d, eax);
	}
	else if (is != 0)
	{
		if (imm != 0)
			EmitAluRegImm(ADD, d, imm);
	}
	else if (imm != 0)
	{
		EmitMovRegImm(d, imm);
	}
	else
	{
		EmitAluRegReg(XOR, d, d);
	}
	ra.clearNeeded(d);
}

namespace
{
	// IADDIU and ISUBIU: VI[it] = VI[is] +/- imm15.
	void IntImmediate15(MicroVUState& mVU, int pass, bool subtract)
	{
		const std::uint32_t word = mVU.codeWord;
		const auto is = static_cast<std::int32_t>(Is(word));
		const auto it = static_cast<std::int32_t>(It(word));
		const std::uint32_t imm = Imm15(word);
		if (pass == MICRO_PASS_ANALYSE)
		{
			if (it == 0)
				MarkNop(mVU);
			if (is != 0)
				ViRead(mVU, 0, Is(word));
			ViWrite(mVU, It(word), VI_LATENCY);
			// The subtracting form leaves the constant unknown even for VI0 as the source, so
			// later code treats its result as a run-time value.
			if (!subtract && is == 0 && it != 0 && !IbitHack())
				mVU.compile.viConst[it] = {1, imm};
			return;
		}
		if (pass != MICRO_PASS_EMIT)
			return;
		MicroRegAllocator& ra = *mVU.regAlloc;
		// Subtraction always needs a source, since 0 - imm is not a plain load of the immediate;
		// VI0 is then loaded as zero. Addition to VI0 loads nothing and writes the immediate
		// directly.
		const RegisterOperand d = ra.AllocViReg(is != 0 || subtract ? is : -1, it, Backup(mVU), false);
		if (is != 0 || subtract)
		{
			if (IbitHack())
			{
				// The immediate is built in eax with ecx as scratch because d holds the source
				// value. In the branch without a source, d can receive the immediate itself and
				// eax is enough as scratch.
				LoadRuntimeImm15(mVU, eax, ecx);
				EmitAluRegReg(subtract ? SUB : ADD, d, eax);
			}
			else if (imm != 0)
			{
				EmitAluRegImm(subtract ? SUB : ADD, d, static_cast<std::int32_t>(imm));
			}
		}
		else if (IbitHack())
		{
			LoadRuntimeImm15(mVU, d, eax);
		}
		else if (imm != 0)
		{
			EmitMovRegImm(d, imm);
		}
		else
		{
			EmitAluRegReg(XOR, d, d);
		}
		ra.clearNeeded(d);
	}
} // namespace

void mVU_IADDIU(MicroVUState& mVU, int pass)
{
	IntImmediate15(mVU, pass, false);
}

void mVU_ISUBIU(MicroVUState& mVU, int pass)
{
	IntImmediate15(mVU, pass, true);
}

// ---- Moves ----

void mVU_MFIR(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t ft = Ft(word);
	const auto xyzw = static_cast<std::int32_t>(Dest(word));
	if (pass == MICRO_PASS_ANALYSE)
	{
		if (ft == 0)
			MarkNop(mVU);
		ViRead(mVU, 0, Is(word));
		VfWrite(mVU, ft, Dest(word));
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand v = ra.AllocVfReg(-1, static_cast<std::int32_t>(ft), xyzw, true);
	if (Is(word) != 0)
	{
		const RegisterOperand t = ra.AllocViReg(static_cast<std::int32_t>(Is(word)), -1, false, false);
		// The 16-bit integer is sign-extended to fill a 32-bit field, so 0xffff becomes
		// 0xffffffff.
		EmitMovExtend16RegReg(MOVSX, eax, Low16(t));
		ra.clearNeeded(t);
		EmitMovdToXmm(v, eax);
		// One selected field travels in lane 0, where movd has already put the value. With
		// several, the value must be in each lane so that every selected field finds it in its own
		// position.
		if (!IsSingleField(static_cast<std::uint32_t>(xyzw)))
			PSHUFD.EmitRegRegImm(v, v, 0);
	}
	else
	{
		XORPS.EmitRegRegReg(v, v, v);
	}
	ra.clearNeeded(v);
}

void mVU_MTIR(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t it = It(word);
	if (pass == MICRO_PASS_ANALYSE)
	{
		if (it == 0)
			MarkNop(mVU);
		// The read mask covers just the field named by Fsf, so a pending write to another field of
		// the same register causes no wait.
		VfRead(mVU, 0, Fs(word), 8u >> Fsf(word));
		ViWrite(mVU, it, VI_LATENCY);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand v = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, FieldBit(Fsf(word)), true);
	const RegisterOperand d = ra.AllocViReg(-1, static_cast<std::int32_t>(it), Backup(mVU), false);
	// A one-field allocation delivers its field in lane 0, which is where movd reads. It copies 32
	// bits, of which the low 16 are the VI value.
	EmitMovdFromXmm(d, v);
	ra.clearNeeded(v);
	ra.clearNeeded(d);
}

void mVU_MR32(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t ft = Ft(word);
	const std::uint32_t xyzw = Dest(word);
	if (pass == MICRO_PASS_ANALYSE)
	{
		if (ft == 0)
			MarkNop(mVU);
		// x reads y, y reads z, z reads w, w reads x.
		std::uint32_t read = 0;
		if (xyzw & 8)
			read |= 4;
		if (xyzw & 4)
			read |= 2;
		if (xyzw & 2)
			read |= 1;
		if (xyzw & 1)
			read |= 8;
		VfRead(mVU, 0, Fs(word), read);
		VfWrite(mVU, ft, xyzw);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	// The source is taken whole, because a field comes from its neighbour and not from the
	// position being written.
	const RegisterOperand s = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), -1, 0, true);
	const RegisterOperand d = ra.AllocVfReg(-1, static_cast<std::int32_t>(ft), static_cast<std::int32_t>(xyzw), true);
	// Selects lanes 1, 2, 3, 0 for x, y, z, w, a rotation by one field. A single destination field
	// must instead arrive in lane 0, so the cases below broadcast its source: x takes y (0x55), y
	// takes z (0xAA), z takes w (0xFF) and w takes x (0x00).
	std::uint8_t imm = 0x39;
	switch (xyzw)
	{
		case 8: imm = 0x55; break;
		case 4: imm = 0xAA; break;
		case 2: imm = 0xFF; break;
		case 1: imm = 0x00; break;
		default: break;
	}
	PSHUFD.EmitRegRegImm(d, s, imm);
	// The partial result first: it merges into the source's copy when both are the same
	// register, where releasing the whole copy first would discard it.
	ra.clearNeeded(d);
	ra.clearNeeded(s);
}

void mVU_MFP(MicroVUState& mVU, int pass)
{
	const std::uint32_t word = mVU.codeWord;
	const std::uint32_t ft = Ft(word);
	if (mVU.vuIndex == 0)
	{
		// On VU0 this does nothing: analysis marks it as a no-op and the other passes return
		// without touching P.
		if (pass == MICRO_PASS_ANALYSE)
			MarkNop(mVU);
		return;
	}
	if (pass == MICRO_PASS_ANALYSE)
	{
		// MFP reads the P instance of its pair without waiting.
		if (ft == 0)
			MarkNop(mVU);
		VfWrite(mVU, ft, Dest(word));
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand v = ra.AllocVfReg(-1, static_cast<std::int32_t>(ft), static_cast<std::int32_t>(Dest(word)), true);
	// P instances occupy lanes 2 and 3 of xmm15. Multiplying by 0x55 repeats the lane number in
	// the four selectors, so instance 1 gives lane 3 and 0xFF, a broadcast of that lane.
	const std::int32_t lane = 2 + (mVUcurrentPair(mVU).pReadInstance & 1);
	PSHUFD.EmitRegRegImm(v, VU_QP_REG, static_cast<std::uint8_t>(lane * 0x55));
	ra.clearNeeded(v);
}

// ---- The random-number register ----

namespace
{
	// R lives in the VI array of the VU record and is accessed there directly rather than through
	// the register allocator, so each instruction must store its change before it ends.
	MemoryOperand RRegister(const MicroVUState& mVU)
	{
		return RecHomes::At(&mVUrecord(mVU).VI[VI_R], 4);
	}

	void MarkR(MicroVUState& mVU)
	{
		mVU.compile.temp.rCycles = 1;
	}

	// Ft's destination fields = the 32-bit value in a general register.
	void BroadcastToFt(MicroVUState& mVU, RegisterOperand value)
	{
		const std::uint32_t word = mVU.codeWord;
		MicroRegAllocator& ra = *mVU.regAlloc;
		const auto xyzw = static_cast<std::int32_t>(Dest(word));
		const RegisterOperand v = ra.AllocVfReg(-1, static_cast<std::int32_t>(Ft(word)), xyzw, true);
		EmitMovdToXmm(v, value);
		if (!IsSingleField(static_cast<std::uint32_t>(xyzw)))
			PSHUFD.EmitRegRegImm(v, v, 0);
		ra.clearNeeded(v);
	}

	// R and a field's mantissa: RINIT replaces, RXOR combines.
	void RFromField(MicroVUState& mVU, int pass, bool combine)
	{
		const std::uint32_t word = mVU.codeWord;
		if (pass == MICRO_PASS_ANALYSE)
		{
			VfRead(mVU, 0, Fs(word), 8u >> Fsf(word));
			MarkR(mVU);
			return;
		}
		if (pass != MICRO_PASS_EMIT)
			return;
		// The x, y and z of VF0 are zero, so the mantissa contributed is zero: RINIT then stores
		// exactly 1.0, and RXOR leaves R as it is. No vector register is needed.
		if (Fs(word) == 0 && Fsf(word) != 3)
		{
			if (!combine)
				EmitMovStoreImm(RRegister(mVU), static_cast<std::int32_t>(R_ONE));
			return;
		}
		MicroRegAllocator& ra = *mVU.regAlloc;
		const RegisterOperand v = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, FieldBit(Fsf(word)), true);
		EmitMovdFromXmm(eax, v);
		ra.clearNeeded(v);
		// Drops the sign and exponent of the field. RXOR can then change R in memory without
		// disturbing its fixed exponent, while RINIT has to put that exponent back before storing.
		EmitAluRegImm(AND, eax, static_cast<std::int32_t>(R_MANTISSA));
		if (combine)
		{
			EmitAluMemReg(XOR, RRegister(mVU), eax);
		}
		else
		{
			EmitAluRegImm(OR, eax, static_cast<std::int32_t>(R_ONE));
			EmitMovStore(RRegister(mVU), eax);
		}
	}
} // namespace

void mVU_RINIT(MicroVUState& mVU, int pass)
{
	RFromField(mVU, pass, false);
}

void mVU_RXOR(MicroVUState& mVU, int pass)
{
	RFromField(mVU, pass, true);
}

void mVU_RGET(MicroVUState& mVU, int pass)
{
	const std::uint32_t ft = Ft(mVU.codeWord);
	if (pass == MICRO_PASS_ANALYSE)
	{
		if (ft == 0)
			MarkNop(mVU);
		else
			VfWrite(mVU, ft, Dest(mVU.codeWord));
		MarkR(mVU);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	EmitMovLoad(eax, RRegister(mVU));
	// Ft may be dropped although the pair is still emitted, so the flag is tested before a
	// destination register is allocated.
	if (!mVUcurrentPair(mVU).lower.dropVfWrite)
		BroadcastToFt(mVU, eax);
}

void mVU_RNEXT(MicroVUState& mVU, int pass)
{
	const std::uint32_t ft = Ft(mVU.codeWord);
	if (pass == MICRO_PASS_ANALYSE)
	{
		// Unlike RGET this cannot become a no-op for VF0, because advancing R is an effect of its
		// own. Just the vector write is dropped.
		if (ft == 0)
			mVUcurrentPair(mVU).lower.dropVfWrite = true;
		else
			VfWrite(mVU, ft, Dest(mVU.codeWord));
		MarkR(mVU);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	// A scratch host register tied to no VI register. It holds R throughout while eax and ecx
	// isolate the two feedback bits.
	const RegisterOperand t = ra.AllocViReg(-1, -1, false, false);
	// New bit 0 = old bit 4 XOR old bit 22; the mantissa shifts left by one.
	EmitMovLoad(t, RRegister(mVU));
	EmitMovRegReg(eax, t);
	EmitShiftRegImm(SHR, eax, 4);
	EmitAluRegImm(AND, eax, 1);
	EmitMovRegReg(ecx, t);
	EmitShiftRegImm(SHR, ecx, 22);
	EmitAluRegImm(AND, ecx, 1);
	// Shifting clears bit 0, so the XOR below simply inserts the feedback bit. The masks then
	// remove what moved into the exponent and restore it: 0x3f800010 has bit 4 set and bit 22
	// clear, and becomes 0x3f800021.
	EmitShiftRegImm(SHL, t, 1);
	EmitAluRegReg(XOR, eax, ecx);
	EmitAluRegReg(XOR, t, eax);
	EmitAluRegImm(AND, t, static_cast<std::int32_t>(R_MANTISSA));
	EmitAluRegImm(OR, t, static_cast<std::int32_t>(R_ONE));
	EmitMovStore(RRegister(mVU), t);
	if (!mVUcurrentPair(mVU).lower.dropVfWrite)
		BroadcastToFt(mVU, t);
	ra.clearNeeded(t);
}

// ---- Flags ----

namespace
{
	enum class FlagKind
	{
		Status,
		Mac,
	};

	// Earlier pairs whose flag results this reader may see must write complete values.
	void LookBack(MicroVUState& mVU, FlagKind kind)
	{
		// Walks back one pair at a time through those already in this block, with j as the
		// distance in cycles, including stalls. Without stalls the first three earlier pairs are
		// passed over and the fourth is the first that can be marked.
		VUCompileState& cs = mVU.compile;
		const std::uint32_t savedPc = cs.pc;
		std::uint32_t j = 0;
		std::uint32_t n = 0;
		for (std::uint32_t i = 0; i < cs.count; i++)
		{
			// Adds the later pair's stall before stepping back, since that wait lies between the
			// two pairs. The reader's own stall therefore has to be recorded before this function
			// is called.
			j += mVUcurrentPair(mVU).stallCycles;
			mVUstepPc(mVU, -2);
			VUPairInfo& earlier = mVUcurrentPair(mVU);
			// After four marked pairs, the walk goes on until it meets a pair whose upper
			// instruction writes a VF register other than VF0, and stops there.
			if (n >= 4 && earlier.upper.vfWrite.reg != 0)
				break;
			if (earlier.sFlag.update && j >= 3)
			{
				if (kind == FlagKind::Mac)
					earlier.mFlag.update = 1;
				earlier.sFlag.fullUpdate = 1;
				n++;
			}
			j++;
		}
		// pc selects the current pair and codeWord must match it, so both are restored before the
		// rest of the analysis uses them.
		cs.pc = savedPc;
		mVUloadCodeWord(mVU);
	}

	// Logs when a flag reader stands among the first pairs of a block (count at most 3) and the
	// block was entered without the exactMatch bit for that flag: 1 for status, 2 for MAC, 4 for
	// clip. It has no effect on the generated code.
	void ExpectExact(MicroVUState& mVU, std::uint32_t bit, const char* message)
	{
		if (mVU.compile.count <= 3 && !(mVU.compile.currentBlock->state.exactMatch & bit))
			Logging::VerboseColourPrintf(ConsoleColour::Green, message, static_cast<int>(mVU.vuIndex ? 1 : 0),
				static_cast<unsigned>((mVU.compile.pc * 4) & ~7u));
	}

	void AnalyseStatusOrMacReader(MicroVUState& mVU, FlagKind kind)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		const std::uint32_t word = mVU.codeWord;
		pair.lower.readsFlags = true;
		if (kind == FlagKind::Mac)
			ViRead(mVU, 0, Is(word));
		// A result in VI0 is discarded, so the reader becomes a no-op and leaves before LookBack,
		// sparing earlier pairs the cost of complete flag values.
		if (It(word) == 0)
		{
			pair.lower.lowerNop = true;
			return;
		}
		ViWrite(mVU, It(word), VI_LATENCY);
		pair.swapOrder = true;
		LookBack(mVU, kind);
		if (kind == FlagKind::Status)
			ExpectExact(mVU, 1, "microVU%d: pState's sFlag Info was expected to be set [%04x]");
		else
			ExpectExact(mVU, 2, "microVU%d: pState's mFlag Info was expected to be set [%04x]");
	}

	RegisterOperand StatusInstance(MicroVUState& mVU)
	{
		return STATUS_FLAG_REGS[mVUcurrentPair(mVU).sFlag.readInstance & 3];
	}

	// FSAND and FSOR: the status flag in VU bit order, then combined with the immediate.
	void StatusToVuLayout(MicroVUState& mVU, const AluOp& combine)
	{
		const std::uint32_t word = mVU.codeWord;
		MicroRegAllocator& ra = *mVU.regAlloc;
		const RegisterOperand r = ra.AllocViReg(-1, static_cast<std::int32_t>(It(word)), Backup(mVU), false);
		EmitAluRegReg(XOR, r, r);
		EmitMovRegReg(eax, StatusInstance(mVU));
		const struct
		{
			std::uint32_t fields;
			std::int32_t bit;
		} bits[] = {{STATUS_Z_FIELDS, 1}, {STATUS_S_FIELDS, 2}, {STATUS_ZS_FIELDS, 0x40}, {STATUS_SS_FIELDS, 0x80}};
		// A field counts as set if any bit of its nibble is, so Z in one vector component is
		// enough to give VU bit 1. eax is tested and not changed until all four nibbles have been
		// handled.
		for (const auto& b : bits)
		{
			EmitTestRegImm(eax, static_cast<std::int32_t>(b.fields));
			std::uint8_t* const skip = EmitJzRel8();
			EmitAluRegImm(OR, r, b.bit);
			SetJump8Target(skip);
		}
		// Moves U, O, I, D and their stickies in a single step. Internal bits 20 and 21 have to
		// stay clear, because the shift would put them on VU bits 6 and 7, the sticky Z and S.
		EmitAluRegImm(AND, eax, static_cast<std::int32_t>(STATUS_HIGH_BITS));
		EmitShiftRegImm(SHR, eax, 14);
		EmitAluRegReg(OR, r, eax);
		EmitAluRegImm(combine, r, static_cast<std::int32_t>(Imm12(word)));
		ra.clearNeeded(r);
	}

	void ReportStatusTest(const char* name, std::uint32_t imm)
	{
		if (imm & 0xc30)
			Logging::VerboseColourPrintf(ConsoleColour::Green, "mVU_%s: Checking I/D/IS/DS Flags", name);
		if (imm & 0x30c)
			Logging::VerboseColourPrintf(ConsoleColour::Green, "mVU_%s: Checking U/O/US/OS Flags", name);
	}

	void StatusScan(MicroVUState& mVU)
	{
		mVU.compile.block.state.exactMatch |= 1;
	}

	// Shared body of FMAND, FMOR and FMEQ. The MAC instance is combined with Is in the register
	// allocated for It; FMEQ passes XOR and then reduces the result to 1 or 0.
	void MacTest(MicroVUState& mVU, int pass, const AluOp& op, bool equality)
	{
		if (pass == MICRO_PASS_ANALYSE)
		{
			AnalyseStatusOrMacReader(mVU, FlagKind::Mac);
			return;
		}
		if (pass == MICRO_PASS_FLAG_SCAN)
		{
			mVU.compile.block.state.exactMatch |= 2;
			return;
		}
		if (pass != MICRO_PASS_EMIT)
			return;
		const std::uint32_t word = mVU.codeWord;
		MicroRegAllocator& ra = *mVU.regAlloc;
		EmitMovExtend16Load(MOVZX, eax, mVUmacInstance(mVU, mVUcurrentPair(mVU).mFlag.readInstance));
		const RegisterOperand r = ra.AllocViReg(static_cast<std::int32_t>(Is(word)), static_cast<std::int32_t>(It(word)), Backup(mVU), true);
		EmitAluRegReg(op, r, eax);
		if (equality)
		{
			// Only the 16 bits of the VI value count.
			EmitMovExtend16RegReg(MOVZX, r, Low16(r));
			// Turns zero into 1 and anything else into 0: 0 - 1 wraps to 0xffffffff, whose top bit
			// is set, while a 16-bit value from 1 to 0xffff stays below bit 31 after the
			// subtraction.
			EmitAluRegImm(SUB, r, 1);
			EmitShiftRegImm(SHR, r, 31);
		}
		ra.clearNeeded(r);
	}

	void AnalyseClipReader(MicroVUState& mVU, std::uint32_t target)
	{
		VUPairInfo& pair = mVUcurrentPair(mVU);
		pair.lower.readsFlags = true;
		ExpectExact(mVU, 4, "microVU%d: pState's cFlag Info was expected to be set [%04x]");
		ViWrite(mVU, target, VI_LATENCY);
	}

	enum class ClipTest
	{
		Equal,
		And,
		Or,
	};

	// Shared body of FCEQ, FCAND and FCOR, which have no destination field: the result always goes
	// to VI1.
	void ClipTestInto1(MicroVUState& mVU, int pass, ClipTest test)
	{
		if (pass == MICRO_PASS_ANALYSE)
		{
			mVUcurrentPair(mVU).swapOrder = true;
			AnalyseClipReader(mVU, 1);
			return;
		}
		if (pass == MICRO_PASS_FLAG_SCAN)
		{
			mVU.compile.block.state.exactMatch |= 4;
			return;
		}
		if (pass != MICRO_PASS_EMIT)
			return;
		const auto imm = static_cast<std::int32_t>(Imm24(mVU.codeWord));
		MicroRegAllocator& ra = *mVU.regAlloc;
		const RegisterOperand r = ra.AllocViReg(-1, 1, Backup(mVU), false);
		EmitMovLoad(r, mVUclipInstance(mVU, mVUcurrentPair(mVU).cFlag.readInstance));
		switch (test)
		{
			case ClipTest::Equal:
				// Equal values XOR to zero, and subtracting 1 then sets bit 31. A nonzero 24-bit
				// difference cannot reach that bit, so the shift leaves 0.
				EmitAluRegImm(XOR, r, imm);
				EmitAluRegImm(SUB, r, 1);
				EmitShiftRegImm(SHR, r, 31);
				break;
			case ClipTest::And:
				EmitAluRegImm(AND, r, imm);
				// Any common bit makes the sum carry into bit 24: 1 + 0xffffff = 0x1000000, giving
				// 1, while 0 + 0xffffff gives 0. Both terms fit in 24 bits, so the result cannot
				// exceed 1.
				EmitAluRegImm(ADD, r, static_cast<std::int32_t>(CLIP_BITS));
				EmitShiftRegImm(SHR, r, 24);
				break;
			case ClipTest::Or:
				EmitAluRegImm(OR, r, imm);
				// Tests for all 24 bits set: 0xffffff + 1 carries into bit 24 and gives 1, and any
				// smaller value gives 0.
				EmitAluRegImm(ADD, r, 1);
				EmitShiftRegImm(SHR, r, 24);
				break;
		}
		ra.clearNeeded(r);
	}
} // namespace

void mVU_FSAND(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
		AnalyseStatusOrMacReader(mVU, FlagKind::Status);
	else if (pass == MICRO_PASS_FLAG_SCAN)
		StatusScan(mVU);
	else if (pass == MICRO_PASS_EMIT)
	{
		ReportStatusTest("FSAND", Imm12(mVU.codeWord));
		StatusToVuLayout(mVU, AND);
	}
}

void mVU_FSOR(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
		AnalyseStatusOrMacReader(mVU, FlagKind::Status);
	else if (pass == MICRO_PASS_FLAG_SCAN)
		StatusScan(mVU);
	else if (pass == MICRO_PASS_EMIT)
		StatusToVuLayout(mVU, OR);
}

// Compares in the internal layout: the flags are normalised to full nibbles and the immediate is
// expanded by mVUstatusToInternal, after which equality is a single XOR.
void mVU_FSEQ(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
	{
		AnalyseStatusOrMacReader(mVU, FlagKind::Status);
		return;
	}
	if (pass == MICRO_PASS_FLAG_SCAN)
	{
		StatusScan(mVU);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	const std::uint32_t imm = Imm12(mVU.codeWord);
	ReportStatusTest("FSEQ", imm);
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand r = ra.AllocViReg(-1, static_cast<std::int32_t>(It(mVU.codeWord)), Backup(mVU), false);
	EmitMovRegReg(r, StatusInstance(mVU));
	// A partly set nibble becomes a full one, as the immediate's bit stands for all four fields.
	for (const std::uint32_t nibble : {STATUS_Z_FIELDS, STATUS_S_FIELDS, STATUS_ZS_FIELDS, STATUS_SS_FIELDS})
	{
		EmitTestRegImm(r, static_cast<std::int32_t>(nibble));
		std::uint8_t* const skip = EmitJzRel8();
		EmitAluRegImm(OR, r, static_cast<std::int32_t>(nibble));
		SetJump8Target(skip);
	}
	EmitAluRegImm(XOR, r, static_cast<std::int32_t>(mVUstatusToInternal(imm)));
	// An exact match left zero, which wraps and yields 1. Other differences yield 0 because the
	// status bits lie well below bit 31.
	EmitAluRegImm(SUB, r, 1);
	EmitShiftRegImm(SHR, r, 31);
	ra.clearNeeded(r);
}

void mVU_FSSET(MicroVUState& mVU, int pass)
{
	VUPairInfo& pair = mVUcurrentPair(mVU);
	if (pass == MICRO_PASS_ANALYSE)
	{
		pair.lower.isFsset = true;
		pair.lower.readsFlags = true;
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	const RegisterOperand write = STATUS_FLAG_REGS[pair.sFlag.writeInstance & 3];
	// If neither the upper instruction nor a finishing division fills the instance in this pair,
	// its register holds an older status, so the last written one is copied first. Otherwise the
	// live flags kept below would be stale.
	if (!pair.sFlag.update && !pair.divFlagNow)
		EmitMovRegReg(write, STATUS_FLAG_REGS[pair.sFlag.lastWriteInstance & 3]);
	EmitAluRegImm(AND, write, static_cast<std::int32_t>(STATUS_KEEP_ON_FSSET));
	if (const std::uint32_t sticky = mVUstickyToInternal(Imm12(mVU.codeWord)))
		EmitAluRegImm(OR, write, static_cast<std::int32_t>(sticky));
}

void mVU_FMAND(MicroVUState& mVU, int pass)
{
	MacTest(mVU, pass, AND, false);
}

void mVU_FMOR(MicroVUState& mVU, int pass)
{
	MacTest(mVU, pass, OR, false);
}

void mVU_FMEQ(MicroVUState& mVU, int pass)
{
	MacTest(mVU, pass, XOR, true);
}

void mVU_FCEQ(MicroVUState& mVU, int pass)
{
	ClipTestInto1(mVU, pass, ClipTest::Equal);
}

void mVU_FCAND(MicroVUState& mVU, int pass)
{
	ClipTestInto1(mVU, pass, ClipTest::And);
}

void mVU_FCOR(MicroVUState& mVU, int pass)
{
	ClipTestInto1(mVU, pass, ClipTest::Or);
}

void mVU_FCGET(MicroVUState& mVU, int pass)
{
	const std::uint32_t it = It(mVU.codeWord);
	if (pass == MICRO_PASS_ANALYSE)
	{
		mVUcurrentPair(mVU).swapOrder = true;
		mVUcurrentPair(mVU).lower.readsFlags = true;
		ExpectExact(mVU, 4, "microVU%d: pState's cFlag Info was expected to be set [%04x]");
		if (it != 0)
			ViWrite(mVU, it, VI_LATENCY);
		return;
	}
	if (pass == MICRO_PASS_FLAG_SCAN)
	{
		mVU.compile.block.state.exactMatch |= 4;
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand r = ra.AllocViReg(-1, static_cast<std::int32_t>(it), Backup(mVU), false);
	EmitMovLoad(r, mVUclipInstance(mVU, mVUcurrentPair(mVU).cFlag.readInstance));
	// Just the low 12 of the 24 clip bits are returned.
	EmitAluRegImm(AND, r, static_cast<std::int32_t>(FCGET_BITS));
	ra.clearNeeded(r);
}

void mVU_FCSET(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
	{
		mVUcurrentPair(mVU).cFlag.update = 1;
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	// Replaces the complete clip value in the pair's write instance, so no earlier instance has to
	// be read.
	EmitMovRegImm(eax, static_cast<std::int32_t>(Imm24(mVU.codeWord)));
	EmitMovStore(mVUclipInstance(mVU, mVUcurrentPair(mVU).cFlag.writeInstance), eax);
}

// ---- The division unit ----

namespace
{
	// Shared by DIV, SQRT and RSQRT. Each reads one field of Ft, and SQRT alone does not read Fs.
	// The latency becomes the pending Q time that later divisions and WAITQ wait for.
	void AnalyseDivision(MicroVUState& mVU, bool readsFs, std::uint32_t latency)
	{
		const std::uint32_t word = mVU.codeWord;
		VUPairInfo& pair = mVUcurrentPair(mVU);
		if (readsFs)
			VfRead(mVU, 0, Fs(word), 8u >> Fsf(word));
		VfRead(mVU, 1, Ft(word), 8u >> Ftf(word));
		mVU.compile.temp.qCycles = static_cast<std::uint8_t>(latency);
		// A new division waits for the one in flight.
		pair.stallCycles = std::max(pair.stallCycles, mVU.compile.block.state.qCycles);
	}

	MemoryOperand DivFlagWord(MicroVUState& mVU)
	{
		return RecHomes::At(&mVU.divFlagWord, 4);
	}

	// A zero-divisor result: largest float with the sign of sign, flags by whether the dividend
	// is zero too. Jumps forward to the returned field when done.
	std::uint8_t* EmitZeroDivisor(MicroVUState& mVU, RegisterOperand dividend, RegisterOperand signSource, RegisterOperand temp)
	{
		// All four lanes must be zero first: CMPSS changes just lane 0, while PTEST examines the
		// full 128 bits. PTEST then reports zero, and the jump is taken, if the dividend is not
		// zero.
		XORPS.EmitRegRegReg(temp, temp, temp);
		EmitCmpss(CmpPredicate::EQ, temp, temp, dividend);
		PTEST.EmitRegReg(temp, temp);
		std::uint8_t* const byZero = EmitJzRel8();
		EmitMovStoreImm(DivFlagWord(mVU), static_cast<std::int32_t>(DIV_FLAG_INVALID));
		std::uint8_t* const sign = EmitJmpRel8();
		SetJump8Target(byZero);
		EmitMovStoreImm(DivFlagWord(mVU), static_cast<std::int32_t>(DIV_FLAG_BY_ZERO));
		SetJump8Target(sign);
		if (!signSource.IsEmpty())
			XORPS.EmitRegRegReg(dividend, dividend, signSource);
		// Keeps the combined sign and fills in the largest magnitude. For 3.0 / -0.0 the sign mask
		// leaves 0x80000000, and ORing in 0x7f7fffff gives 0xff7fffff.
		ANDPS.EmitRegRegMem(dividend, dividend, Constant(LOWER_CONSTANTS.signMask));
		ORPS.EmitRegRegMem(dividend, dividend, Constant(LOWER_CONSTANTS.maxFloat));
		return EmitJmpRel8();
	}

	void StoreQ(MicroVUState& mVU, RegisterOperand result)
	{
		// Replaces one lane of xmm15: selector 0x10 copies lane 0 of the result into lane 1, while
		// movss writes lane 0. The other Q instance and both P instances survive.
		if (mVUcurrentPair(mVU).qWriteInstance != 0)
			EmitInsertps(VU_QP_REG, VU_QP_REG, result, 0x10);
		else
			EmitMovssRegReg(VU_QP_REG, VU_QP_REG, result);
		// A macro division publishes at once, and its I, D, IS and DS are its own alone; in micro
		// mode the pair that sees the result merges the flags and the sticky copies accumulate.
		if (mVU.macroMode)
		{
			EmitAluRegImm(AND, r12d, static_cast<std::int32_t>(MACRO_STATUS_DIV_AND_STICKY_CLEAR));
			EmitAluRegMem(OR, r12d, DivFlagWord(mVU));
		}
	}

	// I for an operand below zero (not for -0, nor for a denormal, which counts as zero); the
	// root is taken of the magnitude.
	void EmitNegativeRootCheck(MicroVUState& mVU, RegisterOperand reg, RegisterOperand temp)
	{
		// Clears the flag word before any test, so a positive or zero operand reports nothing. Bit
		// 0 of the movmskps result is the sign of lane 0, the operand's lane.
		EmitMovStoreImm(DivFlagWord(mVU), 0);
		EmitMovmskps(eax, reg);
		EmitTestRegImm(eax, 1);
		std::uint8_t* const positive = EmitJzRel8();
		XORPS.EmitRegRegReg(temp, temp, temp);
		EmitCmpss(CmpPredicate::EQ, temp, temp, reg);
		PTEST.EmitRegReg(temp, temp);
		std::uint8_t* const zero = EmitJnzRel8();
		EmitMovStoreImm(DivFlagWord(mVU), static_cast<std::int32_t>(DIV_FLAG_INVALID));
		SetJump8Target(positive);
		SetJump8Target(zero);
		ANDPS.EmitRegRegMem(reg, reg, Constant(LOWER_CONSTANTS.absMask));
	}

	// RSQRT by a zero root: D, and for 0 / 0 also I with a zero result; the sign is that of the
	// dividend XOR the divisor's own (a -0 divisor included). Jumps forward to the returned field.
	std::uint8_t* EmitZeroRoot(MicroVUState& mVU, RegisterOperand dividend, RegisterOperand divisor, RegisterOperand temp)
	{
		// Decides between 0 / 0 and x / 0. In both cases the dividend's register becomes the
		// result, so the caller can store it as it stores an ordinary quotient.
		XORPS.EmitRegRegReg(temp, temp, temp);
		EmitCmpss(CmpPredicate::EQ, temp, temp, dividend);
		PTEST.EmitRegReg(temp, temp);
		std::uint8_t* const byZero = EmitJzRel8();
		EmitMovStoreImm(DivFlagWord(mVU), static_cast<std::int32_t>(DIV_FLAG_INVALID | DIV_FLAG_BY_ZERO));
		XORPS.EmitRegRegReg(dividend, dividend, divisor);
		// For a zero dividend, masking after the XOR leaves nothing but the sign, so the result is
		// +0 or -0. The other path also ORs in the largest float.
		ANDPS.EmitRegRegMem(dividend, dividend, Constant(LOWER_CONSTANTS.signMask));
		std::uint8_t* const zero = EmitJmpRel8();
		SetJump8Target(byZero);
		EmitMovStoreImm(DivFlagWord(mVU), static_cast<std::int32_t>(DIV_FLAG_BY_ZERO));
		XORPS.EmitRegRegReg(dividend, dividend, divisor);
		ANDPS.EmitRegRegMem(dividend, dividend, Constant(LOWER_CONSTANTS.signMask));
		ORPS.EmitRegRegMem(dividend, dividend, Constant(LOWER_CONSTANTS.maxFloat));
		SetJump8Target(zero);
		return EmitJmpRel8();
	}

	bool OverflowClamp(const MicroVUState& mVU)
	{
		return mVU.vuIndex ? CurrentConfig.Cpu.Recompiler.vu1Overflow : CurrentConfig.Cpu.Recompiler.vu0Overflow;
	}
} // namespace

void mVU_DIV(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
	{
		AnalyseDivision(mVU, true, DIV_LATENCY);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	const std::uint32_t word = mVU.codeWord;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const auto ftf = Ftf(word);
	// Field x already sits in lane 0, so the whole register can be read as it is; another field
	// has to be brought to lane 0. ft is just read in this function, while fs ends up holding the
	// result.
	const RegisterOperand ft = ftf != 0 ? ra.AllocVfReg(static_cast<std::int32_t>(Ft(word)), 0, FieldBit(ftf), true)
										: ra.AllocVfReg(static_cast<std::int32_t>(Ft(word)), -1, 0, true);
	const RegisterOperand fs = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, FieldBit(Fsf(word)), true);
	const RegisterOperand t = ra.AllocVfReg();
	XORPS.EmitRegRegReg(t, t, t);
	EmitCmpss(CmpPredicate::EQ, t, t, ft);
	PTEST.EmitRegReg(t, t);
	// PTEST sees a zero mask when the divisor is not zero, which selects the ordinary division.
	std::uint8_t* const normal = EmitJzRel8();
	std::uint8_t* const done = EmitZeroDivisor(mVU, fs, ft, t);
	SetJump8Target(normal);
	// The zero-divisor path writes its own flags, so the clear belongs to the ordinary path alone.
	// Without it the flags of an earlier division would remain.
	EmitMovStoreImm(DivFlagWord(mVU), 0);
	mVUemitDivScalar(mVU, fs, ft, noReg, noReg);
	mVUemitClampOverflow(mVU, fs, t, 8, true);
	SetJump8Target(done);
	StoreQ(mVU, fs);
	ra.clearNeeded(fs);
	ra.clearNeeded(ft);
	ra.clearNeeded(t);
}

void mVU_SQRT(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
	{
		AnalyseDivision(mVU, false, DIV_LATENCY);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const std::uint32_t word = mVU.codeWord;
	const RegisterOperand ft = ra.AllocVfReg(static_cast<std::int32_t>(Ft(word)), 0, FieldBit(Ftf(word)), true);
	const RegisterOperand t = ra.AllocVfReg();
	// Sets the invalid flag for a negative operand and makes the operand positive, so the SQRTSS
	// below never receives a negative number.
	EmitNegativeRootCheck(mVU, ft, t);
	// The operand is already non-negative, so an upper limit is enough: infinity becomes the
	// largest finite float before the root is taken.
	if (OverflowClamp(mVU))
		MINSS.EmitRegRegMem(ft, ft, Constant(LOWER_CONSTANTS.maxFloat));
	SQRTSS.EmitRegRegReg(ft, ft, ft);
	StoreQ(mVU, ft);
	ra.clearNeeded(ft);
	ra.clearNeeded(t);
}

void mVU_RSQRT(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
	{
		AnalyseDivision(mVU, true, RSQRT_LATENCY);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const std::uint32_t word = mVU.codeWord;
	const RegisterOperand fs = ra.AllocVfReg(static_cast<std::int32_t>(Fs(word)), 0, FieldBit(Fsf(word)), true);
	const RegisterOperand ft = ra.AllocVfReg(static_cast<std::int32_t>(Ft(word)), 0, FieldBit(Ftf(word)), true);
	const RegisterOperand t = ra.AllocVfReg();
	// The divisor as it was, for the sign of a division by zero.
	const RegisterOperand divisor = ra.AllocVfReg();
	// The copy is needed because the next two steps remove the divisor's sign and replace it with
	// its root, while EmitZeroRoot still needs the original sign.
	EmitMovXmmXmm(MOVAPS, divisor, ft);
	EmitNegativeRootCheck(mVU, ft, t);
	SQRTSS.EmitRegRegReg(ft, ft, ft);
	XORPS.EmitRegRegReg(t, t, t);
	EmitCmpss(CmpPredicate::EQ, t, t, ft);
	PTEST.EmitRegReg(t, t);
	std::uint8_t* const normal = EmitJzRel8();
	std::uint8_t* const done = EmitZeroRoot(mVU, fs, divisor, t);
	SetJump8Target(normal);
	// The flag word is not cleared here, unlike in DIV: EmitNegativeRootCheck has initialised it
	// and may have raised the invalid flag, which must reach StoreQ.
	mVUemitDivScalar(mVU, fs, ft, noReg, noReg);
	mVUemitClampOverflow(mVU, fs, t, 8, true);
	SetJump8Target(done);
	StoreQ(mVU, fs);
	ra.clearNeeded(fs);
	ra.clearNeeded(ft);
	ra.clearNeeded(t);
	ra.clearNeeded(divisor);
}

void mVU_WAITQ(MicroVUState& mVU, int pass)
{
	if (pass != MICRO_PASS_ANALYSE)
		return;
	// Emits nothing; the wait is expressed as a stall of the pair until the pending Q result is
	// due.
	VUPairInfo& pair = mVUcurrentPair(mVU);
	pair.stallCycles = std::max(pair.stallCycles, mVU.compile.block.state.qCycles);
}

void mVU_WAITP(MicroVUState& mVU, int pass)
{
	if (pass != MICRO_PASS_ANALYSE)
		return;
	VUPairInfo& pair = mVUcurrentPair(mVU);
	if (mVU.vuIndex == 0)
	{
		pair.lower.lowerNop = true;
		return;
	}
	const std::uint8_t p = mVU.compile.block.state.pCycles;
	// Waits one cycle less than the P counter shows: 5 gives a stall of 4. The test for zero stops
	// the subtraction from wrapping to 255 when nothing is pending.
	pair.stallCycles = std::max<std::uint8_t>(pair.stallCycles, p ? static_cast<std::uint8_t>(p - 1) : 0);
}

// ---- VIF TOP reads ----

namespace
{
	// With VU1 on its own thread the value comes from that thread's vifRegs, otherwise from the EE
	// hardware registers. threadReg is a byte offset, so it is divided by 4 to index words.
	MemoryOperand VifRegister(const MicroVUState& mVU, std::uint32_t vu0Address, std::uint32_t vu1Address, std::uint32_t threadReg)
	{
		if (mVU.vuIndex == 1 && mVUvu1OnThread())
			return RecHomes::At(&vu1Thread.vifRegs[threadReg / sizeof(std::uint32_t)], 2);
		const std::uint32_t address = mVU.vuIndex ? vu1Address : vu0Address;
		// Reduces the full address to a word-aligned offset in the register block, which relies on
		// EE_HW_SIZE being a power of two.
		return RecHomes::At(&EEHardwareRegisters[address & (EE_HW_SIZE - 4)], 2);
	}

	void AnalyseTopRead(MicroVUState& mVU)
	{
		const std::uint32_t it = It(mVU.codeWord);
		if (it == 0)
			MarkNop(mVU);
		ViWrite(mVU, it, VI_LATENCY);
	}
} // namespace

void mVU_XTOP(MicroVUState& mVU, int pass)
{
	// XTOP has no effect on VU0, which is why VIF1_TOP can stand in both address arguments below:
	// the emit path is reached for VU1 alone.
	if (mVU.vuIndex == 0)
	{
		if (pass == MICRO_PASS_ANALYSE)
			MarkNop(mVU);
		return;
	}
	if (pass == MICRO_PASS_ANALYSE)
	{
		AnalyseTopRead(mVU);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand r = ra.AllocViReg(-1, static_cast<std::int32_t>(It(mVU.codeWord)), Backup(mVU), false);
	EmitMovExtend16Load(MOVZX, r, VifRegister(mVU, VIF1_TOP, VIF1_TOP, VIF_REG_TOP));
	ra.clearNeeded(r);
}

void mVU_XITOP(MicroVUState& mVU, int pass)
{
	if (pass == MICRO_PASS_ANALYSE)
	{
		AnalyseTopRead(mVU);
		return;
	}
	if (pass != MICRO_PASS_EMIT)
		return;
	MicroRegAllocator& ra = *mVU.regAlloc;
	const RegisterOperand r = ra.AllocViReg(-1, static_cast<std::int32_t>(It(mVU.codeWord)), Backup(mVU), false);
	// ITOP's low 16 bits, on both units, as the interpreter reads them.
	EmitMovExtend16Load(MOVZX, r, VifRegister(mVU, VIF0_ITOP, VIF1_ITOP, VIF_REG_ITOP));
	ra.clearNeeded(r);
}
