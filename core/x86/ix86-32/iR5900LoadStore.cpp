// The EE loads and stores of 8 to 64 bits, which do not end the block. The address is computed
// into ecx (zero-extended, the first argument of the slow path), a store's value into rdx. A
// direct page is accessed inline through the virtual map (host = address + entry); a handler
// page (negative entry) goes through the virtual TLB's access functions.
// The unaligned pairs (LWL, LWR, LDL, LDR, SWL, SWR, SDL, SDR) and the 128-bit forms still run
// their interpreter routines.

#include "core/x86/ix86-32/iR5900.h"

#include "common/emitter/x86Emitter.h"
#include "core/Memory/vtlb.h"
#include "core/x86/RecRegisterHomes.h"
#include "core/x86/ix86-32/iR5900Handlers.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <cstdint>

using namespace x86Emitter;

namespace
{
	int FieldRs() { return static_cast<int>((cpuRegs.code >> 21) & 31); }
	int FieldRt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	std::int32_t FieldSimm() { return static_cast<std::int16_t>(cpuRegs.code & 0xFFFF); }

	enum class Width
	{
		Byte,
		Half,
		Word,
		Double,
	};

	const void* ReadFunction(Width width)
	{
		switch (width)
		{
			case Width::Byte: return reinterpret_cast<const void*>(&HostThunk<&vtlb_ReadVirtual8>::Call);
			case Width::Half: return reinterpret_cast<const void*>(&HostThunk<&vtlb_ReadVirtual16>::Call);
			case Width::Word: return reinterpret_cast<const void*>(&HostThunk<&vtlb_ReadVirtual32>::Call);
			case Width::Double: return reinterpret_cast<const void*>(&HostThunk<&vtlb_ReadVirtual64>::Call);
		}
		return nullptr;
	}

	const void* WriteFunction(Width width)
	{
		switch (width)
		{
			case Width::Byte: return reinterpret_cast<const void*>(&HostThunk<&vtlb_WriteVirtual8>::Call);
			case Width::Half: return reinterpret_cast<const void*>(&HostThunk<&vtlb_WriteVirtual16>::Call);
			case Width::Word: return reinterpret_cast<const void*>(&HostThunk<&vtlb_WriteVirtual32>::Call);
			case Width::Double: return reinterpret_cast<const void*>(&HostThunk<&vtlb_WriteVirtual64>::Call);
		}
		return nullptr;
	}

	// The caller-saved registers are freed first: the access is a host call.
	void EmitAddressInEcx()
	{
		recFlushRegistersForCall(FLUSH_NONE);
		const int rs = FieldRs();
		const std::int32_t offset = FieldSimm();
		if (eeIsConstGPR(rs))
		{
			EmitMovRegImm(ecx, static_cast<std::int32_t>(static_cast<std::uint32_t>(eeConstRegs[rs]) + static_cast<std::uint32_t>(offset)));
			return;
		}
		eeLoadGPRToX86(ecx, rs, false);
		if (offset != 0)
			EmitAluRegImm(ADD, ecx, offset);
	}

	// rax = the host address of ecx's guest address; the returned jump (JS) is taken for a
	// handler page. `scratch` must be free.
	std::uint8_t* EmitTranslate(RegisterOperand scratch)
	{
		EmitMovRegReg(eax, ecx);
		EmitShiftRegImm(SHR, eax, 12);
		EmitMovRegImm64(scratch, static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(vtlbdata.vmap)));
		EmitMovLoad(rax, MakeIndirectFromParts(scratch, rax, 8, 0));
		EmitAluRegReg(ADD, rax, rcx);
		return EmitJump32Field(Condition::S, 0);
	}

	void CompileLoad(Width width, bool isSigned)
	{
		const int rt = FieldRt();
		EmitAddressInEcx();
		std::uint8_t* const slow = EmitTranslate(rdx);
		MemoryOperand data = MakeIndirectFromParts(rax, noReg, 0, 0);
		switch (width)
		{
			case Width::Byte: EmitMovExtend8Load(MOVZX, eax, data); break;
			case Width::Half: EmitMovExtend16Load(MOVZX, eax, data); break;
			case Width::Word: EmitMovLoad(eax, data); break;
			case Width::Double: EmitMovLoad(rax, data); break;
		}
		std::uint8_t* const done = EmitJump32Field(Condition::Always, 0);
		SetJump32Target(slow);
		EmitHostCall(ReadFunction(width));
		SetJump32Target(done);
		// A load to r0 still reads: a hardware register read keeps its side effect.
		if (rt == 0)
			return;
		switch (width)
		{
			case Width::Byte: EmitMovExtend8RegReg(isSigned ? MOVSX : MOVZX, isSigned ? rax : eax, al); break;
			case Width::Half: EmitMovExtend16RegReg(isSigned ? MOVSX : MOVZX, isSigned ? rax : eax, ax); break;
			case Width::Word:
				if (isSigned)
					EmitMovsxdRegReg(rax, eax);
				else
					EmitMovRegReg(eax, eax);
				break;
			case Width::Double: break;
		}
		// The upper 64 bits stay: a dirty 128-bit copy is written back before the low half is set.
		eeFlushAndForgetGPR(rt, false);
		EmitMovStore(RecHomes::EeGpr(rt, 8), rax);
	}

	void CompileStore(Width width)
	{
		EmitAddressInEcx();
		eeLoadGPRToX86(width == Width::Double ? rdx : edx, FieldRt(), false);
		std::uint8_t* const slow = EmitTranslate(r8);
		const MemoryOperand data = MakeIndirectFromParts(rax, noReg, 0, 0);
		switch (width)
		{
			case Width::Byte: EmitMovStore(data, dl); break;
			case Width::Half: EmitMovStore(data, dx); break;
			case Width::Word: EmitMovStore(data, edx); break;
			case Width::Double: EmitMovStore(data, rdx); break;
		}
		std::uint8_t* const done = EmitJump32Field(Condition::Always, 0);
		SetJump32Target(slow);
		EmitHostCall(WriteFunction(width));
		SetJump32Target(done);
	}
} // namespace

void recompile_LB() { CompileLoad(Width::Byte, true); }
void recompile_LBU() { CompileLoad(Width::Byte, false); }
void recompile_LH() { CompileLoad(Width::Half, true); }
void recompile_LHU() { CompileLoad(Width::Half, false); }
void recompile_LW() { CompileLoad(Width::Word, true); }
void recompile_LWU() { CompileLoad(Width::Word, false); }
void recompile_LD() { CompileLoad(Width::Double, false); }
void recompile_SB() { CompileStore(Width::Byte); }
void recompile_SH() { CompileStore(Width::Half); }
void recompile_SW() { CompileStore(Width::Word); }
void recompile_SD() { CompileStore(Width::Double); }
