#pragma once

#include "common/emitter/Operands.h"
#include "common/emitter/Registers.h"

#include <cstdint>

// The code generator of the compiled unpacks, per vector: the load and expansion of one vector of
// each format into the destination register, and its store. A derived class walks a whole UNPACK
// and decides what a vector's MASK row and MODE ask for. Everything is emitted at the calling
// thread's output pointer; the data is addressed through rdx and the destination through rcx,
// each with a displacement the walker advances.
class VifUnpackSSE_Base
{
public:
	VifUnpackSSE_Base(const VifUnpackSSE_Base&) = delete;
	VifUnpackSSE_Base& operator=(const VifUnpackSSE_Base&) = delete;
	virtual ~VifUnpackSSE_Base() = default;

	// The format's emitter; the invalid formats 3, 7 and 11 log and emit nothing.
	virtual void emitUnpack(int format);
	// The current vector's MASK row protects all four fields.
	virtual bool rowFullyProtected() const = 0;
	// The current vector's MASK row has no data field: the unpacked value does not matter.
	virtual bool rowTakesNoData() const = 0;
	// No MASK and no MODE: the vector is stored as unpacked.
	virtual bool isPlainWrite() const = 0;
	virtual void emitWriteVector();
	virtual void emitMaskedWrite(x86Emitter::RegisterOperand reg) = 0;
	// PSRLD for unsigned elements, else PSRAD.
	virtual void emitShiftRightDwords(x86Emitter::RegisterOperand reg, int count) const;
	// Four bytes or four halfwords at the source, zero- or sign-extended to 32 bits.
	virtual void emitLoadExtend8(x86Emitter::RegisterOperand reg) const;
	virtual void emitLoadExtend16(x86Emitter::RegisterOperand reg) const;

	virtual void emitUnpackS32();
	virtual void emitUnpackS16();
	virtual void emitUnpackS8();
	virtual void emitUnpackV2_32();
	virtual void emitUnpackV2_16();
	virtual void emitUnpackV2_8();
	virtual void emitUnpackV3_32();
	virtual void emitUnpackV3_16();
	virtual void emitUnpackV3_8();
	virtual void emitUnpackV4_32();
	virtual void emitUnpackV4_16();
	virtual void emitUnpackV4_8();
	virtual void emitUnpackV4_5();

protected:
	VifUnpackSSE_Base();

	// S formats: the vector's element within the 16 bytes one load brings (0-3); V2 and V3-32:
	// 0 or 1; V3-16 and V3-8: the data vectors so far.
	bool unsignedElements = false;
	bool masked = false;
	std::int32_t unpackIteration = 0;
	std::int32_t alignedStart = 0;
	x86Emitter::MemoryOperand destOperand;
	x86Emitter::MemoryOperand sourceOperand;
	x86Emitter::RegisterOperand zeroRegister = x86Emitter::xmm15;
	// Holds a source load that several vectors share.
	x86Emitter::RegisterOperand workRegister = x86Emitter::xmm1;
	// The vector being built.
	x86Emitter::RegisterOperand destRegister = x86Emitter::xmm0;

private:
	// PSHUFD dest, work, order unless the row takes no data.
	void emitSpread(std::uint8_t order);
	// BLENDPS dest, zero, w: the w field becomes 0.
	void emitClearW();
};
