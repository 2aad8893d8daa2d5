// The EE integer handlers: register-register ALU operations, immediate operations and shifts.
// Each works on the host registers the template gave (rax and rdx hold sources that are in none,
// rcx a variable shift count, eax the 32-bit results before their sign extension) and leaves the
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

	RegisterOperand Low32(RegisterOperand reg64) { return RegisterOperand{4, reg64.id}; }

	// A source as a register: its host register when the template gave one, else loaded into
	// `scratch`.
	RegisterOperand Source(RegisterOperand scratch, int reg, bool inRegister, int hostReg, bool knownConstant)
	{
		if (inRegister)
			return X86Register64(hostReg);
		LoadSource(scratch, reg, false, 0, knownConstant);
		return scratch;
	}

	// d = sext(low 32 bits of `op` on the low words of s and t): computed in eax.
	void EmitOp32(const AluOp& op, RegisterOperand d, RegisterOperand s, RegisterOperand t)
	{
		EmitMovRegReg(eax, Low32(s));
		EmitAluRegReg(op, eax, Low32(t));
		EmitMovsxdRegReg(d, eax);
	}

	// d = s op t on 64 bits, in place where d is one of the operands.
	void EmitOp64(const AluOp& op, bool commutative, RegisterOperand d, RegisterOperand s, RegisterOperand t)
	{
		if (d.id == s.id)
		{
			EmitAluRegReg(op, d, t);
		}
		else if (d.id == t.id && commutative)
		{
			EmitAluRegReg(op, d, s);
		}
		else if (d.id == t.id)
		{
			EmitMovRegReg(rax, s);
			EmitAluRegReg(op, rax, t);
			EmitMovRegReg(d, rax);
		}
		else
		{
			EmitMovRegReg(d, s);
			EmitAluRegReg(op, d, t);
		}
	}

	// d = 1 when the compare of s with the other operand (already emitted) holds, else 0.
	void EmitSetFromCompare(const SetccOp& op, RegisterOperand d)
	{
		EmitSetcc(op, eax);
		EmitMovExtend8RegReg(MOVZX, Low32(d), al);
	}

	void EmitAlu(Alu op, std::uint32_t info, bool sConst, bool tConst)
	{
		const RegisterOperand d = X86Register64(EEREC_D(info));
		const RegisterOperand s = Source(rax, FieldRs(), (info & PROCESS_EE_S) != 0, EEREC_S(info), sConst);
		const RegisterOperand t = Source(rdx, FieldRt(), (info & PROCESS_EE_T) != 0, EEREC_T(info), tConst);
		switch (op)
		{
			case Alu::Add32: EmitOp32(ADD, d, s, t); break;
			case Alu::Sub32: EmitOp32(SUB, d, s, t); break;
			case Alu::Add64: EmitOp64(ADD, true, d, s, t); break;
			case Alu::Sub64: EmitOp64(SUB, false, d, s, t); break;
			case Alu::And: EmitOp64(AND, true, d, s, t); break;
			case Alu::Or: EmitOp64(OR, true, d, s, t); break;
			case Alu::Xor: EmitOp64(XOR, true, d, s, t); break;
			case Alu::Nor:
				EmitOp64(OR, true, d, s, t);
				EmitUnaryGroupReg(NOT, d);
				break;
			case Alu::Slt:
			case Alu::Sltu:
				EmitAluRegReg(CMP, s, t);
				EmitSetFromCompare(op == Alu::Slt ? SETL : SETB, d);
				break;
			case Alu::Sllv:
			case Alu::Srlv:
			case Alu::Srav:
			case Alu::Dsllv:
			case Alu::Dsrlv:
			case Alu::Dsrav:
			{
				// The count is rs, the value rt; x86 masks the count itself.
				EmitMovRegReg(ecx, Low32(s));
				const bool wide = op == Alu::Dsllv || op == Alu::Dsrlv || op == Alu::Dsrav;
				const ShiftOp shift = (op == Alu::Sllv || op == Alu::Dsllv) ? SHL : (op == Alu::Srlv || op == Alu::Dsrlv) ? SHR : SAR;
				if (wide)
				{
					EmitMovRegReg(d, t);
					EmitShiftRegCl(shift, d);
				}
				else
				{
					EmitMovRegReg(eax, Low32(t));
					EmitShiftRegCl(shift, eax);
					EmitMovsxdRegReg(d, eax);
				}
				break;
			}
		}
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
		const RegisterOperand t = X86Register64(EEREC_T(info));
		const RegisterOperand s = Source(rax, FieldRs(), (info & PROCESS_EE_S) != 0, EEREC_S(info), false);
		const std::int32_t simm = static_cast<std::int32_t>(FieldSimm());
		const std::int32_t uimm = static_cast<std::int32_t>(FieldUimm());
		const auto inPlace = [&](const AluOp& alu, std::int32_t value) {
			EmitMovRegReg(t, s);
			EmitAluRegImm(alu, t, value);
		};
		switch (op)
		{
			case Imm::Add32:
				EmitMovRegReg(eax, Low32(s));
				EmitAluRegImm(ADD, eax, simm);
				EmitMovsxdRegReg(t, eax);
				break;
			case Imm::Add64:
				if (t.id == s.id)
					EmitAluRegImm(ADD, t, simm);
				else
					EmitLea(t, MakeIndirectFromParts(s, noReg, 0, simm), false);
				break;
			case Imm::Slt:
			case Imm::Sltu:
				EmitAluRegImm(CMP, s, simm);
				EmitSetFromCompare(op == Imm::Slt ? SETL : SETB, t);
				break;
			case Imm::And: inPlace(AND, uimm); break;
			case Imm::Or: inPlace(OR, uimm); break;
			case Imm::Xor: inPlace(XOR, uimm); break;
		}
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
		const RegisterOperand d = X86Register64(EEREC_D(info));
		const RegisterOperand t = Source(rax, FieldRt(), (info & PROCESS_EE_T) != 0, EEREC_T(info), false);
		const std::uint8_t sa = static_cast<std::uint8_t>(FieldSa());
		// The word shifts sign-extend their 32-bit result, also for a count of 0.
		const auto word = [&](const ShiftOp& shift) {
			EmitMovRegReg(eax, Low32(t));
			EmitShiftRegImm(shift, eax, sa);
			EmitMovsxdRegReg(d, eax);
		};
		const auto doubleword = [&](const ShiftOp& shift, std::uint8_t count) {
			EmitMovRegReg(d, t);
			EmitShiftRegImm(shift, d, count);
		};
		switch (op)
		{
			case Shift::Sll: word(SHL); break;
			case Shift::Srl: word(SHR); break;
			case Shift::Sra: word(SAR); break;
			case Shift::Dsll: doubleword(SHL, sa); break;
			case Shift::Dsrl: doubleword(SHR, sa); break;
			case Shift::Dsra: doubleword(SAR, sa); break;
			case Shift::Dsll32: doubleword(SHL, static_cast<std::uint8_t>(sa + 32)); break;
			case Shift::Dsrl32: doubleword(SHR, static_cast<std::uint8_t>(sa + 32)); break;
			case Shift::Dsra32: doubleword(SAR, static_cast<std::uint8_t>(sa + 32)); break;
		}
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
