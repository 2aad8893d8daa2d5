#pragma once

#include "common/emitter/GeneratedCode.h"
#include "core/VIF/VifHashBucket.h"
#include "core/VIF/VifUnpackSSE.h"

#include <cstdint>

struct VifUnpackCache;

// One straight-line routine per UNPACK shape (format, sign, NUM, CYCLE, MODE, MASK and where the
// data starts in its quadword): every write cycle, skip, MASK row and MODE step is decided while
// compiling. ROW and the per-row COL values live in xmm registers for the whole routine and ROW
// goes back to the unit's state once at the end (MODE 2 and 3).
//
// The effect equals the interpreted unpack except in the w field of four formats, where the
// shared loads decide: V2-32 writes w = 0 when the data starts at an odd word; V3-32 and V3-8
// keep the element after the vector only where the vector's iteration (V3-32: 0 and 1 in turn;
// V3-8: the data vectors so far) equals the start word's parity; V3-16 clears it on some even
// data vectors by the whole start word.
//
// Routines take (destination vector in VU data memory, data) and leave NUM, cmdAddress and
// writeCycle alone.
using VifUnpackEntry = void(KVEX_MS_ABI*)(std::uint8_t* destination, const std::uint8_t* data);

class VifUnpackSSE_Dynarec final : public VifUnpackSSE_Base
{
public:
	VifUnpackSSE_Dynarec(VifUnpackCache& cache, const VifUnpackBlock& block);

	// Emits the block's routine at the output pointer.
	void CompileRoutine();

	bool rowFullyProtected() const override { return rowProtected; }
	bool rowTakesNoData() const override { return rowNoData; }
	bool isPlainWrite() const override { return modeOp == 0 && !masked; }
	void emitMaskedWrite(x86Emitter::RegisterOperand reg) override;

private:
	static constexpr x86Emitter::RegisterOperand NO_XMM{16, -1};

	// The 2-bit MASK fields of a row as four field sets (x 8, y 4, z 2, w 1) by value.
	std::int32_t FieldsOfRow(std::uint32_t row, std::uint32_t value) const;
	std::uint8_t MaskRow(std::uint32_t row) const;
	void AllocateRegisters(std::uint32_t format, std::uint32_t wl);
	// A displacement of 128 or more comes back below 128 by ADD register, n x 240.
	static void KeepDisplacementSmall(x86Emitter::MemoryOperand& operand, x86Emitter::RegisterOperand reg);

	bool filling;
	std::int32_t modeOp;
	bool rowProtected = false;
	bool rowNoData = false;
	x86Emitter::RegisterOperand stateRegister = x86Emitter::rax;
	VifUnpackCache& cache;
	const VifUnpackBlock& block;
	std::int32_t writeCyclePos = 0;
	x86Emitter::RegisterOperand colRegisters[4] = {NO_XMM, NO_XMM, NO_XMM, NO_XMM};
	x86Emitter::RegisterOperand rowRegister = NO_XMM;
	x86Emitter::RegisterOperand tempRegister = NO_XMM;
	// xmm6 and up among the allocated registers: the routine keeps them for its caller.
	x86Emitter::RegisterOperand savedRegisters[3] = {NO_XMM, NO_XMM, NO_XMM};
	std::uint32_t savedCount = 0;
};
