// The EE integer handlers: register-register ALU operations, immediate operations and shifts.
// Each computes in rax (rcx holds a variable shift count, rdx the second source) and leaves the
// result in the destination's host register; with every source a known constant the result
// becomes a constant and nothing is emitted. The trapping forms (ADD, ADDI, DADD, DADDI, SUB,
// DSUB) do not raise the overflow exception here: they compute like their non-trapping twins.

#include "core/x86/ix86-32/iR5900.h"

#include "common/emitter/x86Emitter.h"
#include "core/x86/ix86-32/iR5900Handlers.h"
#include "core/x86/ix86-32/iR5900Templates.h"

#include <cstdint>

using namespace x86Emitter;

namespace
{
	enum class Alu
	{
		Add32,
		Sub32,
		Add64,
		Sub64,
		And,
		Or,
		Xor,
		Nor,
		Slt,
		Sltu,
		// Variable shifts: rd = rt shifted by rs.
		Sllv,
		Srlv,
		Srav,
		Dsllv,
		Dsrlv,
		Dsrav,
	};

	enum class Imm
	{
		Add32,
		Add64,
		Slt,
		Sltu,
		And,
		Or,
		Xor,
	};

	enum class Shift
	{
		Sll,
		Srl,
		Sra,
		Dsll,
		Dsrl,
		Dsra,
		Dsll32,
		Dsrl32,
		Dsra32,
	};

	int FieldRs() { return static_cast<int>((cpuRegs.code >> 21) & 31); }
	int FieldRt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	int FieldRd() { return static_cast<int>((cpuRegs.code >> 11) & 31); }
	std::uint32_t FieldSa() { return (cpuRegs.code >> 6) & 31; }
	std::int64_t FieldSimm() { return static_cast<std::int16_t>(cpuRegs.code & 0xFFFF); }
	std::uint64_t FieldUimm() { return cpuRegs.code & 0xFFFF; }

	std::uint64_t Sext32(std::uint64_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }

	std::uint64_t ComputeAlu(Alu op, std::uint64_t s, std::uint64_t t)
	{
		switch (op)
		{
			case Alu::Add32: return Sext32(s + t);
			case Alu::Sub32: return Sext32(s - t);
			case Alu::Add64: return s + t;
			case Alu::Sub64: return s - t;
			case Alu::And: return s & t;
			case Alu::Or: return s | t;
			case Alu::Xor: return s ^ t;
			case Alu::Nor: return ~(s | t);
			case Alu::Slt: return static_cast<std::int64_t>(s) < static_cast<std::int64_t>(t) ? 1 : 0;
			case Alu::Sltu: return s < t ? 1 : 0;
			case Alu::Sllv: return Sext32(static_cast<std::uint32_t>(t) << (s & 31));
			case Alu::Srlv: return Sext32(static_cast<std::uint32_t>(t) >> (s & 31));
			case Alu::Srav: return Sext32(static_cast<std::uint32_t>(static_cast<std::int32_t>(t) >> (s & 31)));
			case Alu::Dsllv: return t << (s & 63);
			case Alu::Dsrlv: return t >> (s & 63);
			case Alu::Dsrav: return static_cast<std::uint64_t>(static_cast<std::int64_t>(t) >> (s & 63));
		}
		return 0;
	}

	std::uint64_t ComputeImm(Imm op, std::uint64_t s)
	{
		const std::uint64_t simm = static_cast<std::uint64_t>(FieldSimm());
		switch (op)
		{
			case Imm::Add32: return Sext32(s + simm);
			case Imm::Add64: return s + simm;
			case Imm::Slt: return static_cast<std::int64_t>(s) < static_cast<std::int64_t>(simm) ? 1 : 0;
			case Imm::Sltu: return s < simm ? 1 : 0;
			case Imm::And: return s & FieldUimm();
			case Imm::Or: return s | FieldUimm();
			case Imm::Xor: return s ^ FieldUimm();
		}
		return 0;
	}

	std::uint64_t ComputeShift(Shift op, std::uint64_t t, std::uint32_t sa)
	{
		switch (op)
		{
			case Shift::Sll: return Sext32(static_cast<std::uint32_t>(t) << sa);
			case Shift::Srl: return Sext32(static_cast<std::uint32_t>(t) >> sa);
			case Shift::Sra: return Sext32(static_cast<std::uint32_t>(static_cast<std::int32_t>(t) >> sa));
			case Shift::Dsll: return t << sa;
			case Shift::Dsrl: return t >> sa;
			case Shift::Dsra: return static_cast<std::uint64_t>(static_cast<std::int64_t>(t) >> sa);
			case Shift::Dsll32: return t << (sa + 32);
			case Shift::Dsrl32: return t >> (sa + 32);
			case Shift::Dsra32: return static_cast<std::uint64_t>(static_cast<std::int64_t>(t) >> (sa + 32));
		}
		return 0;
	}

	// A source into a scratch register: from its host register when the template gave one, from
	// its known value on the constant paths (the template may already have cleared the mask when
	// the destination is the same register), else from wherever it lives.
	void LoadSource(RegisterOperand dst64, int reg, bool inRegister, int hostReg, bool knownConstant)
	{
		if (inRegister)
			EmitMovRegReg(dst64, X86Register64(hostReg));
		else if (knownConstant)
			EmitMovRegImm64(dst64, static_cast<std::int64_t>(eeConstRegs[reg]));
		else
			eeLoadGPR64ToX86(dst64, reg, false);
	}

	void EmitSext32(RegisterOperand reg64)
	{
		EmitMovsxdRegReg(reg64, RegisterOperand{4, reg64.id});
	}

	void EmitAlu(Alu op, std::uint32_t info, bool sConst, bool tConst)
	{
		LoadSource(rax, FieldRs(), (info & PROCESS_EE_S) != 0, EEREC_S(info), sConst);
		LoadSource(rdx, FieldRt(), (info & PROCESS_EE_T) != 0, EEREC_T(info), tConst);
		switch (op)
		{
			case Alu::Add32:
				EmitAluRegReg(ADD, eax, edx);
				EmitSext32(rax);
				break;
			case Alu::Sub32:
				EmitAluRegReg(SUB, eax, edx);
				EmitSext32(rax);
				break;
			case Alu::Add64: EmitAluRegReg(ADD, rax, rdx); break;
			case Alu::Sub64: EmitAluRegReg(SUB, rax, rdx); break;
			case Alu::And: EmitAluRegReg(AND, rax, rdx); break;
			case Alu::Or: EmitAluRegReg(OR, rax, rdx); break;
			case Alu::Xor: EmitAluRegReg(XOR, rax, rdx); break;
			case Alu::Nor:
				EmitAluRegReg(OR, rax, rdx);
				EmitUnaryGroupReg(NOT, rax);
				break;
			case Alu::Slt:
			case Alu::Sltu:
				EmitAluRegReg(CMP, rax, rdx);
				EmitMovRegImm(eax, 0, true);
				EmitSetcc(op == Alu::Slt ? SETL : SETB, eax);
				break;
			case Alu::Sllv:
			case Alu::Srlv:
			case Alu::Srav:
			case Alu::Dsllv:
			case Alu::Dsrlv:
			case Alu::Dsrav:
			{
				// The count is rs (in rax), the value rt (in rdx); x86 masks the count itself.
				EmitMovRegReg(ecx, eax);
				const bool wide = op == Alu::Dsllv || op == Alu::Dsrlv || op == Alu::Dsrav;
				const RegisterOperand value = wide ? rdx : edx;
				const ShiftOp shift = (op == Alu::Sllv || op == Alu::Dsllv) ? SHL : (op == Alu::Srlv || op == Alu::Dsrlv) ? SHR : SAR;
				EmitShiftRegCl(shift, value);
				if (wide)
					EmitMovRegReg(rax, rdx);
				else
				{
					EmitMovRegReg(eax, edx);
					EmitSext32(rax);
				}
				break;
			}
		}
		EmitMovRegReg(X86Register64(EEREC_D(info)), rax);
	}

	template <Alu Op>
	void AluConst()
	{
		eeConstRegs[FieldRd()] = ComputeAlu(Op, eeConstRegs[FieldRs()], eeConstRegs[FieldRt()]);
	}
	template <Alu Op>
	void AluFull(std::uint32_t info) { EmitAlu(Op, info, false, false); }
	template <Alu Op>
	void AluConstS(std::uint32_t info) { EmitAlu(Op, info, true, false); }
	template <Alu Op>
	void AluConstT(std::uint32_t info) { EmitAlu(Op, info, false, true); }

	template <Alu Op>
	void CompileAlu()
	{
		eeRecompileTwoSource(&AluConst<Op>, &AluConstS<Op>, &AluConstT<Op>, &AluFull<Op>,
			XMMINFO_WRITED | XMMINFO_READS | XMMINFO_READT);
	}

	void EmitImm(Imm op, std::uint32_t info)
	{
		LoadSource(rax, FieldRs(), (info & PROCESS_EE_S) != 0, EEREC_S(info), false);
		const std::int32_t simm = static_cast<std::int32_t>(FieldSimm());
		const std::int32_t uimm = static_cast<std::int32_t>(FieldUimm());
		switch (op)
		{
			case Imm::Add32:
				EmitAluRegImm(ADD, eax, simm);
				EmitSext32(rax);
				break;
			case Imm::Add64: EmitAluRegImm(ADD, rax, simm); break;
			case Imm::Slt:
			case Imm::Sltu:
				EmitAluRegImm(CMP, rax, simm);
				EmitMovRegImm(eax, 0, true);
				EmitSetcc(op == Imm::Slt ? SETL : SETB, eax);
				break;
			case Imm::And: EmitAluRegImm(AND, rax, uimm); break;
			case Imm::Or: EmitAluRegImm(OR, rax, uimm); break;
			case Imm::Xor: EmitAluRegImm(XOR, rax, uimm); break;
		}
		EmitMovRegReg(X86Register64(EEREC_T(info)), rax);
	}

	template <Imm Op>
	void ImmConst()
	{
		eeConstRegs[FieldRt()] = ComputeImm(Op, eeConstRegs[FieldRs()]);
	}
	template <Imm Op>
	void ImmFull(std::uint32_t info) { EmitImm(Op, info); }

	template <Imm Op>
	void CompileImm()
	{
		eeRecompileImmediate(&ImmConst<Op>, &ImmFull<Op>, XMMINFO_WRITET | XMMINFO_READS);
	}

	void EmitShift(Shift op, std::uint32_t info)
	{
		LoadSource(rax, FieldRt(), (info & PROCESS_EE_T) != 0, EEREC_T(info), false);
		const std::uint8_t sa = static_cast<std::uint8_t>(FieldSa());
		switch (op)
		{
			case Shift::Sll:
				EmitShiftRegImm(SHL, eax, sa);
				EmitSext32(rax);
				break;
			case Shift::Srl:
				EmitShiftRegImm(SHR, eax, sa);
				EmitSext32(rax);
				break;
			case Shift::Sra:
				EmitShiftRegImm(SAR, eax, sa);
				EmitSext32(rax);
				break;
			case Shift::Dsll: EmitShiftRegImm(SHL, rax, sa); break;
			case Shift::Dsrl: EmitShiftRegImm(SHR, rax, sa); break;
			case Shift::Dsra: EmitShiftRegImm(SAR, rax, sa); break;
			case Shift::Dsll32: EmitShiftRegImm(SHL, rax, static_cast<std::uint8_t>(sa + 32)); break;
			case Shift::Dsrl32: EmitShiftRegImm(SHR, rax, static_cast<std::uint8_t>(sa + 32)); break;
			case Shift::Dsra32: EmitShiftRegImm(SAR, rax, static_cast<std::uint8_t>(sa + 32)); break;
		}
		EmitMovRegReg(X86Register64(EEREC_D(info)), rax);
	}

	template <Shift Op>
	void ShiftConst()
	{
		eeConstRegs[FieldRd()] = ComputeShift(Op, eeConstRegs[FieldRt()], FieldSa());
	}
	template <Shift Op>
	void ShiftFull(std::uint32_t info) { EmitShift(Op, info); }

	template <Shift Op>
	void CompileShift()
	{
		eeRecompileShiftImm(&ShiftConst<Op>, &ShiftFull<Op>, XMMINFO_WRITED | XMMINFO_READT);
	}
} // namespace

void recompile_ADD() { CompileAlu<Alu::Add32>(); }
void recompile_ADDU() { CompileAlu<Alu::Add32>(); }
void recompile_SUB() { CompileAlu<Alu::Sub32>(); }
void recompile_SUBU() { CompileAlu<Alu::Sub32>(); }
void recompile_DADD() { CompileAlu<Alu::Add64>(); }
void recompile_DADDU() { CompileAlu<Alu::Add64>(); }
void recompile_DSUB() { CompileAlu<Alu::Sub64>(); }
void recompile_DSUBU() { CompileAlu<Alu::Sub64>(); }
void recompile_AND() { CompileAlu<Alu::And>(); }
void recompile_OR() { CompileAlu<Alu::Or>(); }
void recompile_XOR() { CompileAlu<Alu::Xor>(); }
void recompile_NOR() { CompileAlu<Alu::Nor>(); }
void recompile_SLT() { CompileAlu<Alu::Slt>(); }
void recompile_SLTU() { CompileAlu<Alu::Sltu>(); }
void recompile_SLLV() { CompileAlu<Alu::Sllv>(); }
void recompile_SRLV() { CompileAlu<Alu::Srlv>(); }
void recompile_SRAV() { CompileAlu<Alu::Srav>(); }
void recompile_DSLLV() { CompileAlu<Alu::Dsllv>(); }
void recompile_DSRLV() { CompileAlu<Alu::Dsrlv>(); }
void recompile_DSRAV() { CompileAlu<Alu::Dsrav>(); }

void recompile_ADDI() { CompileImm<Imm::Add32>(); }
void recompile_ADDIU() { CompileImm<Imm::Add32>(); }
void recompile_DADDI() { CompileImm<Imm::Add64>(); }
void recompile_DADDIU() { CompileImm<Imm::Add64>(); }
void recompile_SLTI() { CompileImm<Imm::Slt>(); }
void recompile_SLTIU() { CompileImm<Imm::Sltu>(); }
void recompile_ANDI() { CompileImm<Imm::And>(); }
void recompile_ORI() { CompileImm<Imm::Or>(); }
void recompile_XORI() { CompileImm<Imm::Xor>(); }

void recompile_LUI()
{
	const int rt = FieldRt();
	if (rt == 0)
		return;
	// The upper 64 bits stay where they are: a dirty 128-bit copy is written back first.
	eeFlushAndForgetGPR(rt, false);
	eeSetConstGPR(rt, Sext32(static_cast<std::uint64_t>(FieldUimm()) << 16));
}

void recompile_SLL() { CompileShift<Shift::Sll>(); }
void recompile_SRL() { CompileShift<Shift::Srl>(); }
void recompile_SRA() { CompileShift<Shift::Sra>(); }
void recompile_DSLL() { CompileShift<Shift::Dsll>(); }
void recompile_DSRL() { CompileShift<Shift::Dsrl>(); }
void recompile_DSRA() { CompileShift<Shift::Dsra>(); }
void recompile_DSLL32() { CompileShift<Shift::Dsll32>(); }
void recompile_DSRL32() { CompileShift<Shift::Dsrl32>(); }
void recompile_DSRA32() { CompileShift<Shift::Dsra32>(); }
