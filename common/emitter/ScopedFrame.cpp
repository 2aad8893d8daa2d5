/*
 * Writes a stub's prologue and epilogue as two matching instruction sequences. The constructor
 * adds up the pushed bytes in m_offset, and both sides derive the same pad from it, so the
 * destructor can undo the stack steps in reverse order. Code emitted in between has to leave rsp
 * where the constructor put it.
 */
#include "common/emitter/ScopedFrame.h"

#include "common/emitter/GeneralPurpose.h"
#include "common/emitter/Output.h"
#include "common/emitter/Simd.h"
#include "common/emitter/SimdInstructions.h"

#include <iterator>

namespace x86Emitter
{
	namespace
	{
		constexpr std::int32_t SAVED_XMM_COUNT = 10; // xmm6-xmm15
		constexpr std::int32_t XMM_AREA_BYTES = SAVED_XMM_COUNT * 16;
		constexpr std::int32_t SHADOW_SPACE_BYTES = 32;
		constexpr std::int32_t STACK_ALIGNMENT = 16;
		constexpr std::uint8_t LEAVE = 0xC9;

		// Pushed in this order after rbp, popped in the reverse order.
		constexpr RegisterOperand SAVED_REGISTERS[] = {rbx, r12, r13, r14, r15, rdi, rsi};

		std::int32_t PadFor(std::int32_t offset)
		{
			// C++ remainders keep the sign, hence the second addition: 72 gives -8, then 8, while
			// 64 gives 0.
			return ((-offset % STACK_ALIGNMENT) + STACK_ALIGNMENT) % STACK_ALIGNMENT;
		}

		MemoryOperand XmmSlot(std::int32_t i)
		{
			MemoryOperand slot = MakeIndirectFromParts(rsp, noReg, 0, 16 * i);
			slot.operandSize = 16;
			return slot;
		}

		RegisterOperand SavedXmm(std::int32_t i)
		{
			return RegisterOperand{16, 6 + i};
		}
	} // namespace

	ScopedFrame::ScopedFrame(bool baseFrame, bool saveBasePointer, std::int32_t offset)
		: m_baseFrame(baseFrame)
		, m_saveBasePointer(saveBasePointer)
		, m_offset(offset + 8)
	{
		if (m_baseFrame)
		{
			EmitPush(rbp);
			EmitMovRegReg(rbp, rsp);
			m_offset += 8;
		}
		else if (m_saveBasePointer)
		{
			EmitPush(rbp);
			m_offset += 8;
		}
		for (const RegisterOperand& reg : SAVED_REGISTERS)
			EmitPush(reg);
		m_offset += 8 * static_cast<std::int32_t>(std::size(SAVED_REGISTERS));

		// Written even when the pad is 0, so that every frame has the same shape.
		EmitAluRegImm(ADD, rsp, -PadFor(m_offset));
		EmitAluRegImm(SUB, rsp, XMM_AREA_BYTES);
		for (std::int32_t i = 0; i < SAVED_XMM_COUNT; i++)
			EmitMovXmmStore(MOVAPS, XmmSlot(i), SavedXmm(i));
		// Comes after the xmm stores because their slots are addressed from rsp; the destructor
		// releases this space first for the same reason.
		EmitAluRegImm(SUB, rsp, SHADOW_SPACE_BYTES);

		// The caller's rbx has been pushed by now, so it can be overwritten.
		if (GetBaseRegisterAddress() != 0)
			EmitLoadHostAddress(rbx, GetBaseRegisterAddress());
	}

	ScopedFrame::~ScopedFrame()
	{
		EmitAluRegImm(ADD, rsp, SHADOW_SPACE_BYTES);
		for (std::int32_t i = 0; i < SAVED_XMM_COUNT; i++)
			EmitMovXmmLoad(MOVAPS, SavedXmm(i), XmmSlot(i));
		EmitAluRegImm(ADD, rsp, XMM_AREA_BYTES);
		EmitAluRegImm(ADD, rsp, PadFor(m_offset));
		for (std::size_t i = std::size(SAVED_REGISTERS); i-- > 0;)
			EmitPop(SAVED_REGISTERS[i]);
		// LEAVE resets rsp from rbp before popping rbp, so the register pops have to come first.
		if (m_baseFrame)
			EmitByte(LEAVE);
		else if (m_saveBasePointer)
			EmitPop(rbp);
	}
} // namespace x86Emitter
