/*
 * Turns each distinct shape of UNPACK into straight-line SSE code, keeps it per unit and runs it.
 * RecompiledVifUnpack gathers the shape from the unit's state and registers into a VifUnpackBlock,
 * looks it up in the unit's hash bucket and has CompileBlock build it on a miss.
 * VifUnpackSSE_Dynarec unrolls the write cycle at compile time, so NUM, CYCLE, MASK and MODE
 * become fixed instructions, while the routine loads the ROW and COL values from the state record
 * when it runs. When no routine could be cached, or its writes would pass the end of VU memory,
 * the interpreted loops do the work.
 */
#include "core/VIF/VifUnpackDynarec.h"

#include "common/Logging.h"
#include "common/emitter/x86Emitter.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifUnpack.h"
#include "core/VU/VU.h"
#include "core/x86/microVU/microVU_Sse.h"

#include <algorithm>

using namespace x86Emitter;

namespace
{
	constexpr std::uint32_t VECTOR_BYTES = 16;
	constexpr std::uint32_t MAX_VECTORS = 256;
	constexpr std::uint32_t BYTE_MASK = 0xff;
	constexpr std::uint32_t CYCLE_WL_SHIFT = 8;
	constexpr std::uint32_t COMMAND_FORMAT = 0xf;
	constexpr std::uint32_t COMMAND_FORMAT_AND_MASK = 0x1f;
	constexpr std::uint32_t COMMAND_MASKED = 0x10;
	constexpr std::uint32_t UNPACK_TYPE_UNSIGNED = 0x20;
	constexpr std::uint32_t MODE_MASK = 3;
	constexpr std::uint32_t LAST_MASK_ROW = 3;
	constexpr std::uint32_t MAX_SPAN = 0xffff;
	constexpr std::int32_t ALL_FIELDS = 0xf;

	// Bits 2-3 hold the element count less one and bits 0-1 the width (0: 32 bits, 1: 16, 2: 8),
	// so 9 is three 16-bit elements. The range tests below rely on this numbering.
	enum : std::uint32_t
	{
		FORMAT_S32 = 0,
		FORMAT_S8 = 2,
		FORMAT_V2_32 = 4,
		FORMAT_V2_8 = 6,
		FORMAT_V3_32 = 8,
		FORMAT_V3_16 = 9,
		FORMAT_V3_8 = 10,
		FORMAT_V4_5 = 15,
	};

	enum MaskField : std::uint32_t
	{
		MASK_DATA = 0,
		MASK_ROW = 1,
		MASK_COL = 2,
		MASK_PROTECT = 3,
	};

	// Displacements stay within one signed byte: rcx and rdx move on in steps of 240, which
	// keeps the 16-byte alignment of the destination.
	constexpr std::int64_t DISPLACEMENT_LIMIT = 128;
	constexpr std::int64_t POINTER_STEP = 240;

	constexpr bool IsInvalidFormat(std::uint32_t format)
	{
		return (format & 3) == 3 && format != FORMAT_V4_5;
	}

	MemoryOperand At(RegisterOperand base, std::int64_t displacement)
	{
		MemoryOperand mem = MakeIndirectFromParts(base, noReg, 0, displacement);
		mem.operandSize = VECTOR_BYTES;
		return mem;
	}

	// The thread's emitter state around one compilation: the output at the unit's code, no base
	// register, and afterwards whatever the thread had before.
	class EmitterScope
	{
	public:
		EmitterScope(std::uint8_t* output, std::uint8_t* end)
			: m_output(GetOutputPointer()), m_end(GetOutputEndPointer()), m_base(GetBaseRegisterAddress())
		{
			SetOutputPointer(output);
			SetOutputEndPointer(end);
			SetBaseRegisterAddress(0);
		}
		~EmitterScope()
		{
			SetOutputPointer(m_output);
			SetOutputEndPointer(m_end);
			SetBaseRegisterAddress(m_base);
		}
		EmitterScope(const EmitterScope&) = delete;
		EmitterScope& operator=(const EmitterScope&) = delete;

	private:
		std::uint8_t* m_output;
		std::uint8_t* m_end;
		std::uint64_t m_base;
	};

	// Bytes of VU data memory the routine covers from its destination: the written vectors and
	// the quadwords the skips leave between them.
	std::uint16_t SpanOf(std::uint32_t n, std::uint32_t cl, std::uint32_t wl, bool fill)
	{
		// Example: n 8, CL 4, WL 2 gives 128 bytes of vectors in 4 write cycles, with 3 gaps of 2
		// quadwords between them: 128 + 96 = 224. The skip after the last cycle is not counted, as
		// nothing is written past it. The division is sound because a WL of 0 counts as filling,
		// and without filling WL is at most CL.
		std::uint32_t span = VECTOR_BYTES * n;
		if (!fill)
			span += ((n + wl - 1) / wl - 1) * (cl - wl) * VECTOR_BYTES;
		// The block holds the span in 16 bits. Clamping keeps a long one too large for VU memory,
		// where a wrapped value could look as if it fitted.
		return static_cast<std::uint16_t>(std::min(span, MAX_SPAN));
	}

	// Compiles the shape into the unit's code area and caches it; false when the cache could not
	// take it (reported), and the caller unpacks interpreted.
	bool CompileBlock(int unit, VifUnpackBlock& block, bool fill)
	{
		VifUnpackCache& cache = VifUnpackCacheOf(unit);
		// Tested before anything is emitted: the reset drops the unit's cached routines, so it
		// must not come between writing a routine and caching it.
		if (cache.codeWritePtr >= cache.codeEndPtr)
		{
			Logging::VerbosePrintf("nVif Recompiler Cache Reset! [0x%016llX > 0x%016llX]",
				static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(cache.codeWritePtr)),
				static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(cache.codeEndPtr)));
			HashBucket::reset(unit);
		}

		// codeEndPtr is the limit for starting a routine, not the end of the area. One begun just
		// below it may run on into the space between CODE_AREA_LIMIT and CODE_AREA_SIZE.
		EmitterScope scope(cache.codeWritePtr, cache.codeEndPtr + (HashBucket::CODE_AREA_SIZE - HashBucket::CODE_AREA_LIMIT));
		// Code and span are filled in before the block is added, because later lookups take both
		// from the cached entry.
		block.code = cache.codeWritePtr;
		const std::uint32_t n = block.num == 0 ? MAX_VECTORS : block.num;
		block.span = SpanOf(n, block.cl, block.wl, fill);
		if (!cache.blocks.add(block))
			return false;
		VifUnpackSSE_Dynarec(cache, block).CompileRoutine();
		// The write pointer moves on only after the whole routine is out; when add fails it stays,
		// and the next compilation reuses the spot.
		cache.codeWritePtr = GetOutputPointer();
		return true;
	}
} // namespace

// The filling test matches the one the unpack's caller makes: WL 0 becomes 255 and fills for every
// CL, while CL 4 with WL 4 gives 3 >= 4, no filling. V4-5 ignores MODE, as in the interpreted
// routine table.
VifUnpackSSE_Dynarec::VifUnpackSSE_Dynarec(VifUnpackCache& cache_, const VifUnpackBlock& block_)
	: filling(((block_.wl - 1u) & BYTE_MASK) >= block_.cl)
	, modeOp((block_.unpackType & COMMAND_FORMAT) == FORMAT_V4_5 ? 0 : block_.mode & MODE_MASK)
	, cache(cache_)
	, block(block_)
{
	unsignedElements = (block.unpackType & UNPACK_TYPE_UNSIGNED) != 0;
	masked = (block.unpackType & COMMAND_MASKED) != 0;
	alignedStart = block.startKey;
}

std::uint8_t VifUnpackSSE_Dynarec::MaskRow(std::uint32_t row) const
{
	return static_cast<std::uint8_t>(block.mask >> (8 * row));
}

// Collects the fields of a MASK row that hold `value` into a four-bit set with field 0 in bit 3.
// For the row 0xe4 (fields 0, 1, 2, 3) MASK_ROW gives 4 and MASK_PROTECT gives 1. Unmasked code
// yields 0 even for MASK_DATA, so callers asking for data fields must test `masked` themselves.
std::int32_t VifUnpackSSE_Dynarec::FieldsOfRow(std::uint32_t row, std::uint32_t value) const
{
	if (!masked)
		return 0;
	const std::uint8_t m = MaskRow(row);
	std::int32_t fields = 0;
	for (std::uint32_t j = 0; j < 4; j++)
	{
		if (((m >> (2 * j)) & 3) == value)
			fields |= 8 >> j;
	}
	return fields;
}

// Hands out XMM registers in order from xmm2, and just those this shape needs, since each one past
// xmm5 costs a save and a restore. At most seven are taken, ending at xmm8.
void VifUnpackSSE_Dynarec::AllocateRegisters(std::uint32_t format, std::uint32_t wl)
{
	std::int32_t next = 2;
	const auto take = [&next]() { return RegisterOperand{16, next++}; };
	bool any_col = false;
	bool any_row = false;
	for (std::uint32_t r = 0; r < 4; r++)
	{
		any_col |= FieldsOfRow(r, MASK_COL) != 0;
		any_row |= FieldsOfRow(r, MASK_ROW) != 0;
	}
	if (any_col)
	{
		// Taken when any row uses COL, even if row 0 does not: the prologue loads all of COL here
		// and spreads the other rows' values from it.
		colRegisters[0] = take();
		for (std::uint32_t r = 1; r < 4; r++)
		{
			// Row r is reached only when a write cycle has more than r vectors, so a smaller WL
			// needs no register for it.
			if (wl > r && FieldsOfRow(r, MASK_COL) != 0)
				colRegisters[r] = take();
		}
	}
	if (any_row || modeOp != 0)
	{
		rowRegister = take();
		// Must cover each case in which emitMaskedWrite uses tempRegister: MODE 1 or 2 with some
		// field replaced, which a MASK of 0 cannot produce.
		if ((modeOp == 1 || modeOp == 2) && masked && block.mask != 0)
			tempRegister = take();
	}
	if (format == FORMAT_V2_32 || (format >= FORMAT_V3_32 && format <= FORMAT_V3_8))
		zeroRegister = take();
	// The Windows x64 convention, which passes the two arguments in rcx and rdx, makes xmm6 and up
	// the callee's to preserve.
	for (std::int32_t id = 6; id < next; id++)
		savedRegisters[savedCount++] = RegisterOperand{16, id};
}

void VifUnpackSSE_Dynarec::KeepDisplacementSmall(MemoryOperand& operand, RegisterOperand reg)
{
	if (operand.displacement < DISPLACEMENT_LIMIT)
		return;
	// Brings the displacement into -112 to 127: 128 becomes -112 after one step of 240, 367
	// becomes 127, and 368 takes two steps. The emitted ADD and the reduced displacement cancel
	// out, so the address stays the same.
	const std::int64_t step = (operand.displacement - DISPLACEMENT_LIMIT) / POINTER_STEP * POINTER_STEP + POINTER_STEP;
	EmitAluRegImm(ADD, reg, static_cast<std::int32_t>(step));
	operand.displacement -= step;
}

void VifUnpackSSE_Dynarec::CompileRoutine()
{
	const std::uint32_t format = block.unpackType & COMMAND_FORMAT;
	const std::uint32_t n = block.num == 0 ? MAX_VECTORS : block.num;
	const std::uint32_t wl = block.wl == 0 ? MAX_VECTORS : block.wl;
	const std::uint32_t cl = block.cl;
	const std::uint32_t data_steps = filling ? cl : wl;
	const std::uint32_t cycle_steps = filling ? wl : cl;
	const std::uint32_t vector_bytes = VifUnpackVectorBytes[format];

	// Comes first because the frame size and the prologue's loads depend on which registers were
	// taken.
	AllocateRegisters(format, wl);

	// Prologue: the unit's state record, the kept registers, ROW, one COL per row and zero.
	EmitLoadHostAddress(stateRegister, reinterpret_cast<std::uint64_t>(&VifUnpackState(static_cast<int>(cache.unit))));
	// The return address leaves rsp 8 bytes off a 16-byte boundary at entry; the extra 8 restores
	// the alignment MOVAPS demands. Two saved registers make a frame of 40 bytes.
	const std::int32_t frame = static_cast<std::int32_t>(VECTOR_BYTES * savedCount + 8);
	if (savedCount != 0)
	{
		EmitAluRegImm(SUB, rsp, frame);
		for (std::uint32_t i = 0; i < savedCount; i++)
			EmitMovXmmStore(MOVAPS, At(rsp, VECTOR_BYTES * i), savedRegisters[i]);
	}
	if (!rowRegister.IsEmpty())
		EmitMovXmmLoad(MOVAPS, rowRegister, At(stateRegister, offsetof(VifState, row)));
	if (!colRegisters[0].IsEmpty())
	{
		EmitMovXmmLoad(MOVAPS, colRegisters[0], At(stateRegister, offsetof(VifState, col)));
		for (std::uint32_t r = 1; r < 4; r++)
		{
			// 0x55 x r repeats lane r in all four lanes, 0xaa for row 2.
			if (!colRegisters[r].IsEmpty())
				PSHUFD.EmitRegRegImm(colRegisters[r], colRegisters[0], static_cast<std::uint8_t>(0x55 * r));
		}
		// Done last, since it overwrites the full COL that the other rows' values were read from.
		if (FieldsOfRow(0, MASK_COL) != 0)
			PSHUFD.EmitRegRegImm(colRegisters[0], colRegisters[0], 0);
	}
	if (zeroRegister.id != xmm15.id)
		XORPS.EmitRegReg(zeroRegister, zeroRegister);

	// The vectors: data vectors consume the source, filler vectors read it again, skips move the
	// destination on.
	std::uint32_t left = n;
	writeCyclePos = 0;
	while (left != 0)
	{
		KeepDisplacementSmall(destOperand, rcx);
		KeepDisplacementSmall(sourceOperand, rdx);
		// 0xff is four protect fields. A row such as 0x55, all ROW, is not protected but still has
		// no data field, so the two flags differ.
		const std::uint8_t m = MaskRow(std::min(static_cast<std::uint32_t>(writeCyclePos), LAST_MASK_ROW));
		rowProtected = masked && m == 0xff;
		rowNoData = masked && FieldsOfRow(std::min(static_cast<std::uint32_t>(writeCyclePos), LAST_MASK_ROW), MASK_DATA) == 0;

		// With CL 2 and WL 4 (filling), positions 0 and 1 are data vectors and 2 and 3 fillers.
		// With CL 4 and WL 2, positions 0 and 1 are written and position 2 takes the else branch,
		// which skips two quadwords and restarts the cycle without counting a vector. CL equal to
		// WL wraps before reaching it.
		const bool data_vector = static_cast<std::uint32_t>(writeCyclePos) < data_steps;
		if (data_vector || filling)
		{
			if (data_vector && (format == FORMAT_V3_16 || format == FORMAT_V3_8))
				unpackIteration++;
			emitUnpack(static_cast<int>(format));
			if (!IsInvalidFormat(format))
				emitWriteVector();
			if (data_vector)
			{
				// Tracks the place within a group of vectors: S formats count through four, V2 and
				// V3-32 alternate between two, and V3-16 and V3-8 have already counted up before
				// emitUnpack.
				if (format <= FORMAT_S8)
					unpackIteration = (unpackIteration + 1) & 3;
				else if ((format >= FORMAT_V2_32 && format <= FORMAT_V2_8) || format == FORMAT_V3_32)
					unpackIteration = 1 - unpackIteration;
				sourceOperand.displacement += vector_bytes;
			}
			destOperand.displacement += VECTOR_BYTES;
			left--;
			if (static_cast<std::uint32_t>(++writeCyclePos) == cycle_steps)
				writeCyclePos = 0;
		}
		else
		{
			destOperand.displacement += static_cast<std::int64_t>(cycle_steps - data_steps) * VECTOR_BYTES;
			writeCyclePos = 0;
		}
	}

	// Epilogue: the accumulated ROW back into the state record, the kept registers back.
	if (modeOp >= 2)
		EmitMovXmmStore(MOVAPS, At(stateRegister, offsetof(VifState, row)), rowRegister);
	if (savedCount != 0)
	{
		for (std::uint32_t i = 0; i < savedCount; i++)
			EmitMovXmmLoad(MOVAPS, savedRegisters[i], At(rsp, VECTOR_BYTES * i));
		EmitAluRegImm(ADD, rsp, frame);
	}
	EmitRet();
}

// Writes one unpacked vector. ROW and COL values replace their fields first, then MODE works on
// the remaining data fields alone, and protected fields are left out of the store.
void VifUnpackSSE_Dynarec::emitMaskedWrite(RegisterOperand reg)
{
	const std::uint32_t r = std::min(static_cast<std::uint32_t>(writeCyclePos), LAST_MASK_ROW);
	const std::int32_t row_fields = FieldsOfRow(r, MASK_ROW);
	const std::int32_t col_fields = FieldsOfRow(r, MASK_COL);
	const std::int32_t protected_fields = FieldsOfRow(r, MASK_PROTECT);
	const std::int32_t replaced = row_fields | col_fields | protected_fields;

	mVUemitMergeMasked(reg, rowRegister, row_fields, false);
	mVUemitMergeMasked(reg, colRegisters[r], col_fields, false);
	if (modeOp != 0)
	{
		if (masked && replaced != 0)
		{
			// MODE only for the data fields.
			const std::int32_t data_fields = ALL_FIELDS & ~replaced;
			if (modeOp == 3)
			{
				mVUemitMergeMasked(rowRegister, reg, data_fields, false);
			}
			else
			{
				// A copy of ROW with zeros in the replaced fields lets one PADDD change the data
				// fields only. With field 0 from ROW, MODE 2, ROW 10 20 30 40 and data 1 2 3 4,
				// the sum 10 2 3 4 + 0 20 30 40 writes 10 22 33 44, and fields 1 to 3 go back into
				// ROW.
				PXOR.EmitRegReg(tempRegister, tempRegister);
				mVUemitMergeMasked(tempRegister, rowRegister, data_fields, false);
				PADDD.EmitRegReg(reg, tempRegister);
				if (modeOp == 2)
					mVUemitMergeMasked(rowRegister, reg, data_fields, false);
			}
		}
		else
		{
			if (modeOp == 1 || modeOp == 2)
				PADDD.EmitRegReg(reg, rowRegister);
			if (modeOp == 2 || modeOp == 3)
				EmitMovXmmXmm(MOVAPS, rowRegister, reg);
		}
	}
	if (protected_fields != 0)
		mVUemitLoadMasked(reg, destOperand, ALL_FIELDS & ~protected_fields, false);
	else
		EmitMovXmmStore(MOVAPS, destOperand, reg);
}

void RecompiledVifUnpack(int unit, const std::uint8_t* data, bool fill)
{
	const VifState& vif = VifUnpackState(unit);
	const std::uint32_t mode = VifUnpackRegister(unit, VIF_REG_MODE);
	const std::uint32_t cycle = VifUnpackRegister(unit, VIF_REG_CYCLE);
	const std::uint32_t format = vif.command & COMMAND_FORMAT;

	VifUnpackBlock block{};
	// A NUM of 256 is stored as 0, which the compiler reads as 256 again.
	block.num = static_cast<std::uint8_t>(VifUnpackRegister(unit, VIF_REG_NUM));
	block.unpackType = static_cast<std::uint8_t>((vif.command & COMMAND_FORMAT_AND_MASK) | (vif.unsignedUnpack ? UNPACK_TYPE_UNSIGNED : 0));
	// MASK joins the key only when the command is masked or filling; otherwise unpacks that differ
	// just in an unused MASK share one routine.
	block.mask = (fill || (vif.command & COMMAND_MASKED)) ? VifUnpackRegister(unit, VIF_REG_MASK) : 0;
	block.mode = static_cast<std::uint8_t>(mode);
	// startWord runs from 1 to 4. V3-16 needs it whole; the other formats keep its lowest bit, so
	// starts 1 and 3 share a routine.
	block.startKey = static_cast<std::uint8_t>(format == FORMAT_V3_16 ? vif.startWord : vif.startWord & 1);
	block.cl = static_cast<std::uint8_t>(cycle);
	block.wl = static_cast<std::uint8_t>(cycle >> CYCLE_WL_SHIFT);

	VifUnpackCache& cache = VifUnpackCacheOf(unit);
	bool compiled = true;
	if (const VifUnpackBlock* found = cache.blocks.find(block))
		block = *found;
	else
		compiled = CompileBlock(unit, block, fill);

	// The routine writes straight on from its destination; the interpreted loops wrap each
	// vector at the end of VU data memory.
	const std::uint32_t address = vif.cmdAddress & (unit == 0 ? VU0_MEMORY_SIZE - VECTOR_BYTES : VU1_MEMORY_SIZE - VECTOR_BYTES);
	const std::uint32_t memory_size = unit == 0 ? VU0_MEMORY_SIZE : VU1_MEMORY_SIZE;
	// For VU0's 4 KB, two vectors at 0xff0 would end at 0x1010, so they go to the interpreted
	// loop, which puts the second at address 0.
	if (!compiled || address + block.span > memory_size)
	{
		VifCallUnpackEntry(unit, data, mode & MODE_MASK, fill);
		return;
	}
	std::uint8_t* const memory = (unit == 0 ? vu0Regs : vu1Regs).dataMem;
	// A code pointer is made from a pointer without const: clang refuses to cast the const away.
	reinterpret_cast<VifUnpackEntry>(const_cast<std::uint8_t*>(block.code))(memory + address, data);
}
