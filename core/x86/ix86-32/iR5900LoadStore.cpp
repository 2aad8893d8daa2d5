// The EE loads and stores. Each computes its effective address (at compile time when the base
// register is a known constant, else into ecx, zero-extended), allocates the destination or
// value register and leaves the access to recVTLB, which picks fast memory, the virtual-map
// lookup or the compile-time form. The unaligned pairs are one aligned load (and store) with
// shifts and masks around it; their temporaries are callee-saved, so a slow-path call keeps
// them.

#include "core/x86/ix86-32/iR5900.h"

#include "common/emitter/x86Emitter.h"
#include "core/x86/ix86-32/iR5900Handlers.h"
#include "core/x86/ix86-32/iR5900Templates.h"
#include "core/x86/ix86-32/recVTLB.h"

#include <cstdint>

using namespace x86Emitter;

namespace
{
	// The EE timers: a load from them ends the block, so that the event test sees the time read.
	constexpr std::uint32_t TIMER_AREA_MASK = 0xFFFFE000;
	constexpr std::uint32_t TIMER_AREA = 0x10000000;
	constexpr std::int32_t WORD_ALIGN = ~3;
	constexpr std::int32_t DOUBLE_ALIGN = ~7;
	constexpr std::int32_t QUAD_ALIGN = ~15;
	// Block-end kind: an event test through the dispatcher after this instruction.
	constexpr std::int32_t END_WITH_EVENT_TEST = 2;

	int FieldRs() { return static_cast<int>((cpuRegs.code >> 21) & 31); }
	int FieldRt() { return static_cast<int>((cpuRegs.code >> 16) & 31); }
	std::int32_t FieldSimm() { return static_cast<std::int16_t>(cpuRegs.code & 0xFFFF); }

	bool ConstBase() { return eeIsConstGPR(FieldRs()); }
	std::uint32_t ConstAddress()
	{
		return static_cast<std::uint32_t>(eeConstRegs[FieldRs()]) + static_cast<std::uint32_t>(FieldSimm());
	}

	// ecx = rs + offset (32 bits); with rs = r0 the sign-extended offset itself. With `keep`, a
	// base register read again later is kept in a host register (never inside a branch of the
	// generated code, where the two paths must leave the allocator alike).
	void EmitAddressInEcx(bool keep = false)
	{
		const int rs = FieldRs();
		const std::int32_t offset = FieldSimm();
		_releaseX86regOperand(rcx);
		if (rs == 0)
		{
			EmitMovRegImm(ecx, offset);
			return;
		}
		eeLoadGPRToX86(ecx, rs, keep);
		if (offset != 0)
			EmitAluRegImm(ADD, ecx, offset);
	}

	int ClaimRtForWrite()
	{
		const int rt = FieldRt();
		const int reg = _claimX86reg(X86T_GPR, rt, ACCESS_WRITE);
		eeClearConstGPR(rt);
		return reg;
	}

	int ClaimRtXmmForWrite()
	{
		const int rt = FieldRt();
		const int reg = _allocGPRtoXMMreg(rt, ACCESS_WRITE);
		eeClearConstGPR(rt);
		return reg;
	}

	int ClaimFtForWrite() { return _allocFPRtoXMMreg(FieldRt(), ACCESS_WRITE); }

	// The unaligned forms merge in rax themselves.
	int RaxDestination() { return rax.id; }

	int ClaimTemp() { return _claimX86reg(X86T_TEMP, 0, ACCESS_CALLEE_SAVED); }

	void Load(std::uint32_t bits, bool isSigned)
	{
		const int rt = FieldRt();
		const VtlbDestination destination = rt != 0 ? &ClaimRtForWrite : nullptr;
		if (ConstBase())
		{
			const std::uint32_t address = ConstAddress();
			vtlbEmitLoadConst(bits, isSigned, false, address, destination);
			if (bits <= 32 && (address & TIMER_AREA_MASK) == TIMER_AREA)
			{
				recFlushRegistersForCall(FLUSH_INTERPRETER);
				recBranchKind = END_WITH_EVENT_TEST;
			}
			return;
		}
		// A load to r0 still reads: a hardware register read keeps its side effect.
		EmitAddressInEcx(true);
		vtlbEmitLoad(bits, isSigned, false, ecx, destination);
	}

	void Store(std::uint32_t bits)
	{
		const int value = _claimX86reg(X86T_GPR, FieldRt(), ACCESS_READ);
		if (ConstBase())
		{
			vtlbEmitStoreConst(bits, false, ConstAddress(), value);
			return;
		}
		EmitAddressInEcx(true);
		vtlbEmitStore(bits, false, ecx, value);
	}

	// LWL and LWR: the aligned word W in eax, the byte offset k (0-3) in T.
	void LoadWordUnaligned(bool left)
	{
		const int rs = FieldRs();
		const int rt = FieldRt();
		if (rt != 0)
			_addNeededX86reg(X86T_GPR, rt);
		if (rs != 0)
			_addNeededX86reg(X86T_GPR, rs);
		const int t = ClaimTemp();
		const RegisterOperand t32 = X86Register32(t);
		EmitAddressInEcx();
		EmitMovRegReg(t32, ecx);
		EmitAluRegImm(AND, ecx, WORD_ALIGN);
		EmitAluRegImm(AND, t32, 3);
		vtlbEmitLoad(32, false, false, ecx, &RaxDestination);
		if (rt == 0)
		{
			_releaseX86reg(t);
			return;
		}

		const int r = _claimX86reg(X86T_GPR, rt, ACCESS_READ | ACCESS_WRITE);
		eeClearConstGPR(rt);
		const RegisterOperand r64 = X86Register64(r);
		const RegisterOperand r32 = X86Register32(r);
		if (left)
		{
			// rt = sext((rt & (0x00FFFFFF >> 8k)) | (W << (24 - 8k)))
			EmitShiftRegImm(SHL, t32, 3);
			EmitMovRegReg(ecx, t32);
			_releaseX86reg(t);
			EmitMovRegImm(edx, 0x00FFFFFF);
			EmitShiftRegCl(SHR, edx);
			EmitAluRegReg(AND, r32, edx);
			EmitUnaryGroupReg(NEG, ecx);
			EmitAluRegImm(ADD, ecx, 24);
			EmitShiftRegCl(SHL, eax);
			EmitAluRegReg(OR, r32, eax);
			EmitMovsxdRegReg(r64, r32);
			return;
		}

		// Offset 0 is the whole word, sign-extended; the others merge (rt & (0xFFFFFF00 <<
		// (24 - 8k))) | (W >> 8k) into the low word and keep bits 32-63, as the interpreter does.
		EmitTestRegReg(t32, t32);
		const ForwardJump whole(1, Condition::E);
		EmitShiftRegImm(SHL, t32, 3);
		EmitMovRegImm(ecx, 24);
		EmitAluRegReg(SUB, ecx, t32);
		EmitMovRegImm(edx, static_cast<std::int32_t>(0xFFFFFF00u));
		EmitShiftRegCl(SHL, edx);
		EmitAluRegReg(AND, edx, r32);
		EmitMovRegReg(ecx, t32);
		EmitShiftRegCl(SHR, eax);
		EmitAluRegReg(OR, eax, edx);
		EmitShiftRegImm(SHR, r64, 32);
		EmitShiftRegImm(SHL, r64, 32);
		EmitAluRegReg(OR, r64, rax);
		const ForwardJump done(1, Condition::Always);
		whole.SetTarget(1);
		EmitMovsxdRegReg(r64, eax);
		done.SetTarget(1);
		_releaseX86reg(t);
	}

	// When the access of this instruction takes the slow path, its call frees the caller-saved
	// registers on one side of a branch only: free them before the branch instead.
	void FlushBeforeBranchingAccess()
	{
		if (!vtlbUsesFastmem())
			recFlushRegistersForCall(FLUSH_NONE);
	}

	// The address in ecx of an unaligned store splits into the aligned address (ecx) and the
	// byte offset in the unit of `size` bytes (t); the jump returned is taken at the offset
	// where rt replaces the whole unit (left: size - 1, right: 0).
	ForwardJump SplitStoreAddress(int t, std::int32_t size, bool left)
	{
		const RegisterOperand t32 = X86Register32(t);
		EmitMovRegReg(t32, ecx);
		EmitAluRegImm(AND, ecx, -size);
		EmitAluRegImm(AND, t32, size - 1);
		if (left)
			EmitAluRegImm(CMP, t32, size - 1);
		FlushBeforeBranchingAccess();
		return ForwardJump(4, Condition::E);
	}

	// SWL and SWR: one aligned load and store, skipped at the offset where rt replaces the word.
	void StoreWordUnaligned(bool left)
	{
		const int rs = FieldRs();
		const int rt = FieldRt();
		if (rs != 0)
			_addNeededX86reg(X86T_GPR, rs);
		if (eeIsConstGPR(rt))
			_addNeededX86reg(X86T_GPR, rt);
		else
			_claimX86reg(X86T_GPR, rt, ACCESS_READ);
		const int t = ClaimTemp();
		const RegisterOperand t32 = X86Register32(t);
		EmitAddressInEcx();
		const ForwardJump whole = SplitStoreAddress(t, 4, left);

		EmitShiftRegImm(SHL, t32, 3);
		vtlbEmitLoad(32, false, false, ecx, &RaxDestination);
		if (left)
		{
			// (W & (0xFFFFFF00 << 8k)) | (rt >> (24 - 8k))
			EmitMovRegReg(ecx, t32);
			EmitMovRegImm(edx, static_cast<std::int32_t>(0xFFFFFF00u));
			EmitShiftRegCl(SHL, edx);
			EmitAluRegReg(AND, edx, eax);
			if (rt != 0)
			{
				EmitUnaryGroupReg(NEG, ecx);
				EmitAluRegImm(ADD, ecx, 24);
				eeLoadGPRToX86(eax, rt, false);
				EmitShiftRegCl(SHR, eax);
				EmitAluRegReg(OR, edx, eax);
			}
		}
		else
		{
			// (W & (0x00FFFFFF >> (24 - 8k))) | (rt << 8k)
			EmitMovRegImm(ecx, 24);
			EmitAluRegReg(SUB, ecx, t32);
			EmitMovRegImm(edx, 0x00FFFFFF);
			EmitShiftRegCl(SHR, edx);
			EmitAluRegReg(AND, edx, eax);
			if (rt != 0)
			{
				EmitMovRegReg(ecx, t32);
				eeLoadGPRToX86(eax, rt, false);
				EmitShiftRegCl(SHL, eax);
				EmitAluRegReg(OR, edx, eax);
			}
		}
		// The slow path of the load did not keep the address.
		EmitAddressInEcx();
		EmitAluRegImm(AND, ecx, WORD_ALIGN);
		const ForwardJump store(4, Condition::Always);

		whole.SetTarget(4);
		eeLoadGPRToX86(edx, rt, false);
		store.SetTarget(4);
		_releaseX86reg(t);
		vtlbEmitStore(32, false, ecx, rdx.id);
	}

	// The byte merges of the unaligned doubleword forms, with s = 8 * (address & 7) and D the
	// aligned doubleword:
	//   LDL: rt = (rt & (~0 >> (s + 8))) | (D << (56 - s))    LDR: rt = (rt & (~0 << (64 - s))) | (D >> s)
	//   SDL: D' = (D & (~0 << (s + 8))) | (rt >> (56 - s))    SDR: D' = (D & (~0 >> (64 - s))) | (rt << s)
	// that is (kept & mask) | moved, kept = rt for loads and D for stores, the mask all ones
	// shifted by m = (left ? s + 8 : 64 - s) and moved shifted the other way by 64 - m. The
	// offset that replaces everything (LDL/SDL 7, LDR/SDR 0) never gets here. The result is in
	// kept for loads and in moved for stores.
	struct DoubleMerge
	{
		bool load;
		bool left;

		const ShiftOp& MaskShift() const { return load == left ? SHR : SHL; }
		const ShiftOp& MoveShift() const { return load == left ? SHL : SHR; }

		void Combine(const RegisterOperand& kept, const RegisterOperand& mask, const RegisterOperand& moved) const
		{
			EmitAluRegReg(AND, kept, mask);
			if (load)
				EmitAluRegReg(OR, kept, moved);
			else
				EmitAluRegReg(OR, moved, kept);
		}

		// s known while compiling; rcx is the mask.
		void EmitConst(std::uint32_t s, const RegisterOperand& kept, const RegisterOperand& moved) const
		{
			const std::uint32_t m = left ? s + 8 : 64 - s;
			EmitMovRegImm(rcx, -1);
			EmitShiftRegImm(MaskShift(), rcx, static_cast<std::uint8_t>(m));
			EmitShiftRegImm(MoveShift(), moved, static_cast<std::uint8_t>(64 - m));
			Combine(kept, rcx, moved);
		}

		// The byte offset (1-7 or 0-6) in the callee-saved temporary t, which is used up; ecx and
		// edx are scratch.
		void EmitVariable(int t, const RegisterOperand& kept, const RegisterOperand& moved) const
		{
			const RegisterOperand t32 = X86Register32(t);
			if (left)
				EmitAluRegImm(ADD, t32, 1);
			EmitShiftRegImm(SHL, t32, 3);
			EmitMovRegImm(edx, 64);
			EmitAluRegReg(SUB, edx, t32);
			// m is in t (left) or edx (right), 64 - m in the other; the mask takes the register
			// of m once cl has it.
			const RegisterOperand maskCount = left ? t32 : edx;
			const RegisterOperand moveCount = left ? edx : t32;
			const RegisterOperand mask = left ? X86Register64(t) : rdx;
			EmitMovRegReg(ecx, maskCount);
			EmitMovRegImm(mask, -1);
			EmitShiftRegCl(MaskShift(), mask);
			EmitMovRegReg(ecx, moveCount);
			EmitShiftRegCl(MoveShift(), moved);
			Combine(kept, mask, moved);
		}
	};

	bool ReplacesWholeDouble(bool left, std::uint32_t s)
	{
		return left ? s == 56 : s == 0;
	}

	void LoadDoubleUnaligned(bool left)
	{
		const int rs = FieldRs();
		const int rt = FieldRt();
		// Nothing to merge into, but the access happens (a hardware read, a TLB miss), as it does
		// for LWL and LWR.
		if (rt == 0)
		{
			if (ConstBase())
			{
				vtlbEmitLoadConst(64, false, false, ConstAddress() & DOUBLE_ALIGN, nullptr);
				return;
			}
			EmitAddressInEcx();
			EmitAluRegImm(AND, ecx, DOUBLE_ALIGN);
			vtlbEmitLoad(64, false, false, ecx, nullptr);
			return;
		}
		_addNeededX86reg(X86T_GPR, rt);
		if (rs != 0)
			_addNeededX86reg(X86T_GPR, rs);
		const int t = ClaimTemp();
		const RegisterOperand t32 = X86Register32(t);
		const DoubleMerge merge{true, left};

		if (ConstBase())
		{
			const std::uint32_t address = ConstAddress();
			const std::uint32_t s = 8 * (address & 7);
			vtlbEmitLoadConst(64, false, false, address & DOUBLE_ALIGN, &RaxDestination);
			const int r = _claimX86reg(X86T_GPR, rt, ACCESS_READ | ACCESS_WRITE);
			eeClearConstGPR(rt);
			if (ReplacesWholeDouble(left, s))
				EmitMovRegReg(X86Register64(r), rax);
			else
				merge.EmitConst(s, X86Register64(r), rax);
			_releaseX86reg(t);
			return;
		}

		EmitAddressInEcx();
		EmitMovRegReg(t32, ecx);
		EmitAluRegImm(AND, ecx, DOUBLE_ALIGN);
		vtlbEmitLoad(64, false, false, ecx, &RaxDestination);
		const int r = _claimX86reg(X86T_GPR, rt, ACCESS_READ | ACCESS_WRITE);
		eeClearConstGPR(rt);
		const RegisterOperand r64 = X86Register64(r);

		EmitAluRegImm(AND, t32, 7);
		if (left)
			EmitAluRegImm(CMP, t32, 7);
		// The offset that takes the whole doubleword.
		EmitCmovRegReg(CMOVE, r64, rax);
		const ForwardJump done(1, Condition::E);
		merge.EmitVariable(t, r64, rax);
		done.SetTarget(1);
		_releaseX86reg(t);
	}

	void StoreDoubleUnaligned(bool left)
	{
		const int rs = FieldRs();
		const int rt = FieldRt();
		_addNeededX86reg(X86T_GPR, rt);
		const DoubleMerge merge{false, left};

		if (ConstBase())
		{
			const std::uint32_t address = ConstAddress();
			const std::uint32_t aligned = address & DOUBLE_ALIGN;
			const std::uint32_t s = 8 * (address & 7);
			if (ReplacesWholeDouble(left, s))
			{
				eeLoadGPR64ToX86(rdx, rt, false);
			}
			else
			{
				vtlbEmitLoadConst(64, false, false, aligned, &RaxDestination);
				eeLoadGPR64ToX86(rdx, rt, false);
				merge.EmitConst(s, rax, rdx);
			}
			vtlbEmitStoreConst(64, false, aligned, rdx.id);
			return;
		}

		if (rs != 0)
			_addNeededX86reg(X86T_GPR, rs);
		EmitAddressInEcx();
		const int e = ClaimTemp();
		const int f = ClaimTemp();
		const RegisterOperand f64 = X86Register64(f);
		eeLoadGPR64ToX86(f64, rt, false);
		// At the offset that replaces everything f already holds the doubleword to store.
		const ForwardJump store = SplitStoreAddress(e, 8, left);
		vtlbEmitLoad(64, false, false, ecx, &RaxDestination);
		merge.EmitVariable(e, rax, f64);
		EmitAddressInEcx();
		EmitAluRegImm(AND, ecx, DOUBLE_ALIGN);
		store.SetTarget(4);
		vtlbEmitStore(64, false, ecx, f);
		_releaseX86reg(f);
		_releaseX86reg(e);
	}

	void LoadQuad()
	{
		const int rs = FieldRs();
		const VtlbDestination destination = FieldRt() != 0 ? &ClaimRtXmmForWrite : nullptr;
		if (ConstBase())
		{
			vtlbEmitLoadQuadConst(ConstAddress() & QUAD_ALIGN, destination);
			return;
		}
		_releaseX86regOperand(rcx);
		// 64 bits of rs: the 32-bit ADD and AND below zero-extend the address.
		eeLoadGPR64ToX86(rcx, rs, false);
		if (FieldSimm() != 0)
			EmitAluRegImm(ADD, ecx, FieldSimm());
		EmitAluRegImm(AND, ecx, QUAD_ALIGN);
		vtlbEmitLoadQuad(destination);
	}

	void StoreQuad()
	{
		const int value = _allocGPRtoXMMreg(FieldRt(), ACCESS_READ);
		if (ConstBase())
		{
			vtlbEmitStoreConst(128, true, ConstAddress() & QUAD_ALIGN, value);
			return;
		}
		EmitAddressInEcx(true);
		EmitAluRegImm(AND, ecx, QUAD_ALIGN);
		vtlbEmitStore(128, true, ecx, value);
	}

	void LoadFloat()
	{
		if (ConstBase())
		{
			vtlbEmitLoadConst(32, false, true, ConstAddress(), &ClaimFtForWrite);
			return;
		}
		EmitAddressInEcx(true);
		vtlbEmitLoad(32, false, true, ecx, &ClaimFtForWrite);
	}

	void StoreFloat()
	{
		const int value = _allocFPRtoXMMreg(FieldRt(), ACCESS_READ);
		if (ConstBase())
		{
			vtlbEmitStoreConst(32, true, ConstAddress(), value);
			return;
		}
		EmitAddressInEcx(true);
		vtlbEmitStore(32, true, ecx, value);
	}
} // namespace

void recompile_LB() { Load(8, true); }
void recompile_LBU() { Load(8, false); }
void recompile_LH() { Load(16, true); }
void recompile_LHU() { Load(16, false); }
void recompile_LW() { Load(32, true); }
void recompile_LWU() { Load(32, false); }
void recompile_LD() { Load(64, false); }
void recompile_SB() { Store(8); }
void recompile_SH() { Store(16); }
void recompile_SW() { Store(32); }
void recompile_SD() { Store(64); }
void recompile_LQ() { LoadQuad(); }
void recompile_SQ() { StoreQuad(); }
void recompile_LWL() { LoadWordUnaligned(true); }
void recompile_LWR() { LoadWordUnaligned(false); }
void recompile_SWL() { StoreWordUnaligned(true); }
void recompile_SWR() { StoreWordUnaligned(false); }
void recompile_LDL() { LoadDoubleUnaligned(true); }
void recompile_LDR() { LoadDoubleUnaligned(false); }
void recompile_SDL() { StoreDoubleUnaligned(true); }
void recompile_SDR() { StoreDoubleUnaligned(false); }
void recompile_LWC1() { LoadFloat(); }
void recompile_SWC1() { StoreFloat(); }
