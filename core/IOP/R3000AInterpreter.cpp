/*
 * Fetches, decodes and executes IOP instructions one at a time, and keeps the EE cycle budget that
 * limits how long the IOP runs. IopInterpExecuteBlock calls IopInterpStep until IopBranchDone is
 * set, then charges the cycles spent. The step leaves the instruction in iopRegs.code and
 * dispatches on its top six bits; handlers take no parameters and pull their fields back out of
 * that global. A taken branch goes through IopInterpBranchTo, which calls the step again for the
 * delay slot and so replaces iopRegs.code. A handler must therefore have read its operands before
 * it branches.
 */
#include "core/IOP/R3000AInterpreter.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/IOP/Gte.h"
#include "core/IOP/IopHle.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/Ps1BiosConsole.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/RamSize.h"

#include <algorithm>
#include <array>
#include <limits>

namespace
{
	// EE cycles per IOP cycle: 8 at the normal clock; 1280/147 in PS1 mode, with the remainder
	// carried from block to block.
	constexpr std::int64_t EE_CYCLES_PER_IOP_CYCLE = 8;
	constexpr std::uint64_t PS1_EE_CYCLES_NUMERATOR = 1280;
	constexpr std::uint32_t PS1_EE_CYCLES_DENOMINATOR = 147;
	// The PS1 BIOS call vectors (physical).
	constexpr std::uint32_t PS1_BIOS_A0 = 0xa0;
	constexpr std::uint32_t PS1_BIOS_B0 = 0xb0;
	constexpr std::uint32_t PS1_BIOS_C0 = 0xc0;
	// ADDIU r0, r0, n in a J's delay slot marks an IRX import stub.
	constexpr std::uint32_t IMPORT_STUB_MARK = 0x2400;
	constexpr std::uint32_t LINK_REGISTER = 31;

	// Set by SYSCALL and BREAK; a branch whose delay slot raised an exception leaves pc at the
	// exception vector instead of moving it to its target.
	bool s_exceptionRaised = false;

	std::uint32_t Rs()
	{
		return (iopRegs.code >> 21) & 31;
	}

	std::uint32_t Rt()
	{
		return (iopRegs.code >> 16) & 31;
	}

	std::uint32_t Rd()
	{
		return (iopRegs.code >> 11) & 31;
	}

	std::uint32_t Sa()
	{
		return (iopRegs.code >> 6) & 31;
	}

	// The cast through int16_t sign-extends: a field of 0xfffc becomes 0xfffffffc, which adds as
	// -4. ImmU keeps the upper half zero for the logical operations and LUI.
	std::uint32_t Imm()
	{
		return static_cast<std::uint32_t>(static_cast<std::int16_t>(iopRegs.code & 0xffff));
	}

	std::uint32_t ImmU()
	{
		return iopRegs.code & 0xffff;
	}

	std::uint32_t RsValue()
	{
		return iopRegs.gpr[Rs()];
	}

	std::uint32_t RtValue()
	{
		return iopRegs.gpr[Rt()];
	}

	// Every write to r0 is skipped.
	void SetGpr(std::uint32_t r, std::uint32_t value)
	{
		if (r != 0)
			iopRegs.gpr[r] = value;
	}

	void SetRd(std::uint32_t value)
	{
		SetGpr(Rd(), value);
	}

	void SetRt(std::uint32_t value)
	{
		SetGpr(Rt(), value);
	}

	std::uint32_t Address()
	{
		return RsValue() + Imm();
	}

	// pc is already past the branch, at its delay slot, and the offset counts words from there. A
	// branch at 0x1000 with field 0xffff sees pc 0x1004, adds -4 and targets itself.
	std::uint32_t BranchTarget()
	{
		return iopRegs.pc + (Imm() << 2);
	}

	// When the branch is not taken, pc already names the delay slot, which then runs as the next
	// ordinary step of the same block.
	void BranchIf(bool taken)
	{
		if (taken)
			IopInterpBranchTo(BranchTarget());
	}

	// ---- The tables' entries ----

	void IopInterp_Unimplemented()
	{
		Logging::InfoWarningPrintf("psx: Unimplemented op %x", iopRegs.code);
	}

	void IopInterp_SPECIAL();
	void IopInterp_REGIMM();
	void IopInterp_COP0();
	void IopInterp_COP2();
	void IopInterp_COP2_MOVE();

	// Jumps and branches.
	void IopInterp_J()
	{
		// The 26-bit field is a word address; the top four bits come from the delay slot's
		// address, so the jump stays within that 256 MB region.
		const std::uint32_t target = (iopRegs.pc & 0xf0000000) | ((iopRegs.code & 0x03ffffff) << 2);
		const std::uint32_t delay_slot = IopMemory::Read32(iopRegs.pc);
		if ((delay_slot >> 16) == IMPORT_STUB_MARK)
		{
			const std::uint32_t table = FindIopModuleImportTable(iopRegs.pc);
			// A nonzero result ends the J here: this handler then neither runs the delay slot nor
			// moves pc to the target.
			if (RunIopImportHook(table, delay_slot) != 0)
				return;
		}
		IopInterpBranchTo(target);
	}

	void IopInterp_JAL()
	{
		// The link skips the delay slot: a JAL at 0x1000 sees pc 0x1004 and stores 0x1008. It is
		// written before the delay slot runs, so that instruction already sees the new r31.
		iopRegs.gpr[LINK_REGISTER] = iopRegs.pc + 4;
		IopInterpBranchTo((iopRegs.pc & 0xf0000000) | ((iopRegs.code & 0x03ffffff) << 2));
	}

	void IopInterp_BEQ() { BranchIf(RsValue() == RtValue()); }
	void IopInterp_BNE() { BranchIf(RsValue() != RtValue()); }
	void IopInterp_BLEZ() { BranchIf(static_cast<std::int32_t>(RsValue()) <= 0); }
	void IopInterp_BGTZ() { BranchIf(static_cast<std::int32_t>(RsValue()) > 0); }
	void IopInterp_BLTZ() { BranchIf(static_cast<std::int32_t>(RsValue()) < 0); }
	void IopInterp_BGEZ() { BranchIf(static_cast<std::int32_t>(RsValue()) >= 0); }

	// The link is written first, taken or not, so that rs = r31 tests the link address.
	void IopInterp_BLTZAL()
	{
		iopRegs.gpr[LINK_REGISTER] = iopRegs.pc + 4;
		BranchIf(static_cast<std::int32_t>(RsValue()) < 0);
	}

	void IopInterp_BGEZAL()
	{
		iopRegs.gpr[LINK_REGISTER] = iopRegs.pc + 4;
		BranchIf(static_cast<std::int32_t>(RsValue()) >= 0);
	}

	// The target is read before the delay slot runs, so a delay slot that changes rs does not
	// alter where the jump goes.
	void IopInterp_JR()
	{
		IopInterpBranchTo(RsValue());
	}

	// rs is read after rd was written: JALR rd, rd jumps to the link address.
	void IopInterp_JALR()
	{
		SetRd(iopRegs.pc + 4);
		IopInterpBranchTo(RsValue());
	}

	// Immediate arithmetic and logic; nothing raises an overflow.
	void IopInterp_ADDI_ADDIU() { SetRt(RsValue() + Imm()); }
	void IopInterp_SLTI() { SetRt(static_cast<std::int32_t>(RsValue()) < static_cast<std::int32_t>(Imm()) ? 1 : 0); }
	// The immediate is sign-extended first and only then compared as unsigned: field 0xffff means
	// 0xffffffff, so the result is 1 for every other rs.
	void IopInterp_SLTIU() { SetRt(RsValue() < Imm() ? 1 : 0); }
	void IopInterp_ANDI() { SetRt(RsValue() & ImmU()); }
	void IopInterp_ORI() { SetRt(RsValue() | ImmU()); }
	void IopInterp_XORI() { SetRt(RsValue() ^ ImmU()); }
	void IopInterp_LUI() { SetRt(ImmU() << 16); }

	// Register arithmetic and logic.
	void IopInterp_ADD_ADDU() { SetRd(RsValue() + RtValue()); }
	void IopInterp_SUB_SUBU() { SetRd(RsValue() - RtValue()); }
	void IopInterp_AND() { SetRd(RsValue() & RtValue()); }
	void IopInterp_OR() { SetRd(RsValue() | RtValue()); }
	void IopInterp_XOR() { SetRd(RsValue() ^ RtValue()); }
	void IopInterp_NOR() { SetRd(~(RsValue() | RtValue())); }
	void IopInterp_SLT() { SetRd(static_cast<std::int32_t>(RsValue()) < static_cast<std::int32_t>(RtValue()) ? 1 : 0); }
	void IopInterp_SLTU() { SetRd(RsValue() < RtValue() ? 1 : 0); }

	// Shifts.
	void IopInterp_SLL() { SetRd(RtValue() << Sa()); }
	void IopInterp_SRL() { SetRd(RtValue() >> Sa()); }
	// The signed cast shifts copies of the sign bit in: 0x80000000 shifted by 4 gives 0xf8000000,
	// where SRL gives 0x08000000.
	void IopInterp_SRA() { SetRd(static_cast<std::uint32_t>(static_cast<std::int32_t>(RtValue()) >> Sa())); }
	void IopInterp_SLLV() { SetRd(RtValue() << (RsValue() & 31)); }
	void IopInterp_SRLV() { SetRd(RtValue() >> (RsValue() & 31)); }
	void IopInterp_SRAV() { SetRd(static_cast<std::uint32_t>(static_cast<std::int32_t>(RtValue()) >> (RsValue() & 31))); }

	// HI and LO.
	void IopInterp_MFHI() { SetRd(iopRegs.hi); }
	void IopInterp_MTHI() { iopRegs.hi = RsValue(); }
	void IopInterp_MFLO() { SetRd(iopRegs.lo); }
	void IopInterp_MTLO() { iopRegs.lo = RsValue(); }

	void SetHiLo(std::uint64_t product)
	{
		iopRegs.hi = static_cast<std::uint32_t>(product >> 32);
		iopRegs.lo = static_cast<std::uint32_t>(product);
	}

	void IopInterp_MULT()
	{
		// One operand is widened before the multiply so that the upper half survives. -2 times 3
		// leaves hi 0xffffffff and lo 0xfffffffa; MULTU on the same bits leaves hi 2 and the same
		// lo.
		const std::int64_t product = std::int64_t{static_cast<std::int32_t>(RsValue())} * static_cast<std::int32_t>(RtValue());
		SetHiLo(static_cast<std::uint64_t>(product));
	}

	void IopInterp_MULTU()
	{
		SetHiLo(std::uint64_t{RsValue()} * RtValue());
	}

	// The quotient goes to lo and the remainder to hi, truncated toward zero: -7 / 2 leaves -3 and
	// -1. The first two cases are undefined as C++ divisions, so they must be caught before the
	// plain one.
	void IopInterp_DIV()
	{
		const std::int32_t rs = static_cast<std::int32_t>(RsValue());
		const std::int32_t rt = static_cast<std::int32_t>(RtValue());
		if (rt == 0)
		{
			// A zero divisor raises nothing: 5 / 0 leaves lo 0xffffffff and hi 5, and -5 / 0
			// leaves lo 1 and hi -5.
			iopRegs.lo = rs >= 0 ? 0xffffffff : 1;
			iopRegs.hi = static_cast<std::uint32_t>(rs);
		}
		else if (rs == std::numeric_limits<std::int32_t>::min() && rt == -1)
		{
			iopRegs.lo = 0x80000000;
			iopRegs.hi = 0;
		}
		else
		{
			iopRegs.lo = static_cast<std::uint32_t>(rs / rt);
			iopRegs.hi = static_cast<std::uint32_t>(rs % rt);
		}
	}

	void IopInterp_DIVU()
	{
		const std::uint32_t rs = RsValue();
		const std::uint32_t rt = RtValue();
		if (rt == 0)
		{
			iopRegs.lo = 0xffffffff;
			iopRegs.hi = rs;
		}
		else
		{
			iopRegs.lo = rs / rt;
			iopRegs.hi = rs % rt;
		}
	}

	// Loads: the read happens even for r0, since hardware reads can have effects.
	void IopInterp_LB() { SetRt(static_cast<std::uint32_t>(static_cast<std::int8_t>(IopMemory::Read8(Address())))); }
	void IopInterp_LBU() { SetRt(IopMemory::Read8(Address())); }
	// Signed loads widen through the signed type: halfword 0x8000 reaches rt as 0xffff8000, but as
	// 0x00008000 with LHU. rt is written at once, so the very next instruction sees the value.
	void IopInterp_LH() { SetRt(static_cast<std::uint32_t>(static_cast<std::int16_t>(IopMemory::Read16(Address())))); }
	void IopInterp_LHU() { SetRt(IopMemory::Read16(Address())); }
	void IopInterp_LW() { SetRt(IopMemory::Read32(Address())); }
} // namespace

// The unaligned accesses are also the recompiler's: it calls them for these instructions.
void IopInterp_LWL()
{
	// Fills the upper bytes of rt from the aligned word and keeps the lower ones. With address & 3
	// equal to 1, shift is 8: memory moves left by 16 and the mask 0x0000ffff keeps rt's low half.
	// With 3, the whole register is replaced.
	const std::uint32_t address = Address();
	const std::uint32_t shift = (address & 3) * 8;
	const std::uint32_t memory = IopMemory::Read32(address & ~3u);
	SetRt((memory << (24 - shift)) | (RtValue() & (0x00ffffffu >> shift)));
}

void IopInterp_LWR()
{
	// The counterpart for the lower bytes: with address & 3 equal to 1, memory moves right by 8
	// and the mask 0xff000000 keeps rt's top byte. LWL at address + 3 and LWR at address together
	// load an unaligned word, in either order, because each merges into the current rt.
	const std::uint32_t address = Address();
	const std::uint32_t shift = (address & 3) * 8;
	const std::uint32_t memory = IopMemory::Read32(address & ~3u);
	SetRt((memory >> shift) | (RtValue() & (0xffffff00u << (24 - shift))));
}

namespace
{
	void IopInterp_SB() { IopMemory::Write8(Address(), static_cast<std::uint8_t>(RtValue())); }
	void IopInterp_SH() { IopMemory::Write16(Address(), static_cast<std::uint16_t>(RtValue())); }
	void IopInterp_SW() { IopMemory::Write32(Address(), RtValue()); }
} // namespace

void IopInterp_SWL()
{
	// The store reads the aligned word, merges and writes it back. With address & 3 equal to 1,
	// rt's upper half lands in the word's lower half and the mask 0xffff0000 keeps the rest of
	// memory.
	const std::uint32_t address = Address();
	const std::uint32_t shift = (address & 3) * 8;
	const std::uint32_t memory = IopMemory::Read32(address & ~3u);
	IopMemory::Write32(address & ~3u, (RtValue() >> (24 - shift)) | (memory & (0xffffff00u << shift)));
}

void IopInterp_SWR()
{
	// With address & 3 equal to 1, rt moves left by 8 and the mask 0xff keeps memory's lowest
	// byte; with 0 the mask is 0 and all of rt is stored.
	const std::uint32_t address = Address();
	const std::uint32_t shift = (address & 3) * 8;
	const std::uint32_t memory = IopMemory::Read32(address & ~3u);
	IopMemory::Write32(address & ~3u, (RtValue() << shift) | (memory & (0x00ffffffu >> (24 - shift))));
}

namespace
{
	// System control. The moves have no other effect: no interrupt test follows a write.
	void IopInterp_MFC0_CFC0() { SetRt(iopRegs.cp0[Rd()]); }
	void IopInterp_MTC0_CTC0() { iopRegs.cp0[Rd()] = RtValue(); }

	void IopInterp_RFE()
	{
		std::uint32_t& status = iopRegs.cp0[IOP_COP0_STATUS];
		// Bits 2 to 5 are copied down to bits 0 to 3 while bits 4 and 5 stay: low bits 110100
		// become 111101. pc is not touched here.
		status = (status & ~0xfu) | ((status >> 2) & 0xf);
	}

	// EPC names the trapping instruction, or in a delay slot its branch.
	void RaiseTrap(std::uint32_t code)
	{
		// The fetch already advanced pc, so it is stepped back to the trapping instruction before
		// the exception is raised.
		iopRegs.pc -= 4;
		RaiseIopException(code, IopDelaySlotFlag);
		s_exceptionRaised = true;
	}

	void IopInterp_SYSCALL() { RaiseTrap(IOP_EXCEPTION_SYSCALL); }
	void IopInterp_BREAK() { RaiseTrap(IOP_EXCEPTION_BREAK); }

	using Handler = void (*)();
	template <std::size_t N>
	using Table = std::array<Handler, N>;

	template <std::size_t N>
	constexpr Table<N> EmptyTable()
	{
		Table<N> table{};
		// With every slot filled first, an opcode that gets no handler below still calls a
		// function and not a null pointer.
		table.fill(&IopInterp_Unimplemented);
		return table;
	}

	constexpr Table<64> MAIN = [] {
		Table<64> t = EmptyTable<64>();
		t[0] = &IopInterp_SPECIAL;
		t[1] = &IopInterp_REGIMM;
		t[2] = &IopInterp_J;
		t[3] = &IopInterp_JAL;
		t[4] = &IopInterp_BEQ;
		t[5] = &IopInterp_BNE;
		t[6] = &IopInterp_BLEZ;
		t[7] = &IopInterp_BGTZ;
		t[8] = &IopInterp_ADDI_ADDIU;
		t[9] = &IopInterp_ADDI_ADDIU;
		t[10] = &IopInterp_SLTI;
		t[11] = &IopInterp_SLTIU;
		t[12] = &IopInterp_ANDI;
		t[13] = &IopInterp_ORI;
		t[14] = &IopInterp_XORI;
		t[15] = &IopInterp_LUI;
		t[16] = &IopInterp_COP0;
		t[18] = &IopInterp_COP2;
		t[32] = &IopInterp_LB;
		t[33] = &IopInterp_LH;
		t[34] = &IopInterp_LWL;
		t[35] = &IopInterp_LW;
		t[36] = &IopInterp_LBU;
		t[37] = &IopInterp_LHU;
		t[38] = &IopInterp_LWR;
		t[40] = &IopInterp_SB;
		t[41] = &IopInterp_SH;
		t[42] = &IopInterp_SWL;
		t[43] = &IopInterp_SW;
		t[46] = &IopInterp_SWR;
		t[50] = &IopGte_LWC2;
		t[58] = &IopGte_SWC2;
		return t;
	}();

	constexpr Table<64> SPECIAL = [] {
		Table<64> t = EmptyTable<64>();
		t[0] = &IopInterp_SLL;
		t[2] = &IopInterp_SRL;
		t[3] = &IopInterp_SRA;
		t[4] = &IopInterp_SLLV;
		t[6] = &IopInterp_SRLV;
		t[7] = &IopInterp_SRAV;
		t[8] = &IopInterp_JR;
		t[9] = &IopInterp_JALR;
		t[12] = &IopInterp_SYSCALL;
		t[13] = &IopInterp_BREAK;
		t[16] = &IopInterp_MFHI;
		t[17] = &IopInterp_MTHI;
		t[18] = &IopInterp_MFLO;
		t[19] = &IopInterp_MTLO;
		t[24] = &IopInterp_MULT;
		t[25] = &IopInterp_MULTU;
		t[26] = &IopInterp_DIV;
		t[27] = &IopInterp_DIVU;
		t[32] = &IopInterp_ADD_ADDU;
		t[33] = &IopInterp_ADD_ADDU;
		t[34] = &IopInterp_SUB_SUBU;
		t[35] = &IopInterp_SUB_SUBU;
		t[36] = &IopInterp_AND;
		t[37] = &IopInterp_OR;
		t[38] = &IopInterp_XOR;
		t[39] = &IopInterp_NOR;
		t[42] = &IopInterp_SLT;
		t[43] = &IopInterp_SLTU;
		return t;
	}();

	constexpr Table<32> REGIMM = [] {
		Table<32> t = EmptyTable<32>();
		t[0] = &IopInterp_BLTZ;
		t[1] = &IopInterp_BGEZ;
		t[16] = &IopInterp_BLTZAL;
		t[17] = &IopInterp_BGEZAL;
		return t;
	}();

	constexpr Table<32> COP0 = [] {
		Table<32> t = EmptyTable<32>();
		t[0] = &IopInterp_MFC0_CFC0;
		t[2] = &IopInterp_MFC0_CFC0;
		t[4] = &IopInterp_MTC0_CTC0;
		t[6] = &IopInterp_MTC0_CTC0;
		t[16] = &IopInterp_RFE;
		return t;
	}();

	constexpr Table<64> COP2_COMMAND = [] {
		Table<64> t = EmptyTable<64>();
		t[0x00] = &IopInterp_COP2_MOVE;
		t[0x01] = &IopGte_RTPS;
		t[0x06] = &IopGte_NCLIP;
		t[0x0c] = &IopGte_OP;
		t[0x10] = &IopGte_DPCS;
		t[0x11] = &IopGte_INTPL;
		t[0x12] = &IopGte_MVMVA;
		t[0x13] = &IopGte_NCDS;
		t[0x14] = &IopGte_CDP;
		t[0x16] = &IopGte_NCDT;
		t[0x1b] = &IopGte_NCCS;
		t[0x1c] = &IopGte_CC;
		t[0x1e] = &IopGte_NCS;
		t[0x20] = &IopGte_NCT;
		t[0x28] = &IopGte_SQR;
		t[0x29] = &IopGte_DCPL;
		t[0x2a] = &IopGte_DPCT;
		t[0x2d] = &IopGte_AVSZ3;
		t[0x2e] = &IopGte_AVSZ4;
		t[0x30] = &IopGte_RTPT;
		t[0x3d] = &IopGte_GPF;
		t[0x3e] = &IopGte_GPL;
		t[0x3f] = &IopGte_NCCT;
		return t;
	}();

	constexpr Table<32> COP2_MOVE = [] {
		Table<32> t = EmptyTable<32>();
		t[0] = &IopGte_MFC2;
		t[2] = &IopGte_CFC2;
		t[4] = &IopGte_MTC2;
		t[6] = &IopGte_CTC2;
		return t;
	}();

	// The index fields are as wide as their tables, six bits for 64 entries and five for 32, so no
	// lookup can run past the end.
	void IopInterp_SPECIAL() { SPECIAL[iopRegs.code & 63](); }
	void IopInterp_REGIMM() { REGIMM[Rt()](); }
	void IopInterp_COP0() { COP0[Rs()](); }
	void IopInterp_COP2() { COP2_COMMAND[iopRegs.code & 63](); }
	void IopInterp_COP2_MOVE() { COP2_MOVE[Rs()](); }

	// The extra IOP module of the BIOS settings (placed at 0xBFFC0000 in the ROM) joins the
	// kernel's module list at this point of its boot.
	void InjectModule()
	{
		if (iopRegs.pc != IOP_MODULE_INJECTION_PC || CurrentConfig.BiosExtensionModulePath.size() <= 3)
			return;
		if (IopMemory::Read32(IOP_MODULE_INJECTION_CHECK) == IOP_MODULE_INJECTION_CHECK_VALUE)
			IopMemory::Write32(IOP_MODULE_INJECTION_SLOT, IOP_MODULE_INJECTION_IMAGE);
	}

	bool AtPs1BiosCall()
	{
		// The mask drops the segment bits, so 0x800000a0 and 0xa00000a0 match as well as 0xa0.
		const std::uint32_t physical = iopRegs.pc & 0x1fffffff;
		return physical == PS1_BIOS_A0 || physical == PS1_BIOS_B0 || physical == PS1_BIOS_C0;
	}

	// The IOP cycles spent since the last conversion, charged to the budget.
	void ChargeCycles(std::uint64_t spent)
	{
		std::int64_t ee_cycles;
		if (IopInPs1Mode())
		{
			// One cycle with no carry gives 1280 / 147 = 8 EE cycles and carries 104; the next
			// starts from 1384, gives 9 and carries 61. Dropping the remainder would make PS1
			// timing drift.
			const std::uint64_t carry = iopRegs.ps1CycleCarry + spent * PS1_EE_CYCLES_NUMERATOR;
			ee_cycles = static_cast<std::int64_t>(carry / PS1_EE_CYCLES_DENOMINATOR);
			iopRegs.ps1CycleCarry = static_cast<std::uint32_t>(carry % PS1_EE_CYCLES_DENOMINATOR);
		}
		else
		{
			ee_cycles = static_cast<std::int64_t>(spent) * EE_CYCLES_PER_IOP_CYCLE;
		}
		// The subtraction is done in 64 bits and clamped, since a budget that wrapped around to
		// positive would keep the block loop running.
		const std::int64_t budget = std::int64_t{iopRegs.eeCycleBudget} - ee_cycles;
		iopRegs.eeCycleBudget = static_cast<std::int32_t>(std::max<std::int64_t>(budget, std::numeric_limits<std::int32_t>::min()));
	}
} // namespace

void IopInterpStep()
{
	InjectModule();
	iopRegs.code = IopMemory::Read32(iopRegs.pc);
	// pc moves on before dispatch: link addresses, branch targets and the step back in RaiseTrap
	// all rely on it being four past the instruction.
	iopRegs.pc += 4;
	iopRegs.cycle++;
	MAIN[iopRegs.code >> 26]();
}

void IopInterpBranchTo(std::uint32_t target)
{
	// The hooks compare the full address, segment bits included, and act before the delay slot
	// runs, which can therefore still overwrite r4. The jump goes ahead after each of them.
	if (target == IOP_RAM_SIZE_HOOK)
	{
		iopRegs.gpr[4] = IopRamSize() >> 20;
	}
	else if (target == IOP_SYSMEM_RELOAD_HOOK)
	{
		Logging::VerboseColourPrintf(ConsoleColour::Gray, "R3000 Debugger: Branch to 0x890 (SYSMEM). Clearing modules.");
		R3000SymbolGuardian.ClearIrxModules();
	}
	else if (target == 0)
	{
		Logging::VerboseWarningPrintf("[R3000 Interpreter] Warning: Branch to 0x0!");
	}

	IopDelaySlotFlag = true;
	IopBranchDone = true;
	IopBranchTarget = target;
	// A branch in the delay slot completes first; this branch's own target then wins.
	const bool outer_raised = s_exceptionRaised;
	// Cleared so that only an exception from this delay slot counts; an earlier SYSCALL in the
	// same block may have left it set.
	s_exceptionRaised = false;
	IopInterpStep();
	const bool raised = s_exceptionRaised;
	// Passes an exception outward: if a branch in a delay slot has its own slot raise one, the
	// outer branch must leave pc at the vector too.
	s_exceptionRaised = outer_raised || raised;
	IopDelaySlotFlag = false;
	if (!raised)
		iopRegs.pc = target;
	// Comes last, once this branch has settled pc and cleared IopDelaySlotFlag, so the test does
	// not take the machine to be inside its delay slot.
	RunIopEventTest();
}

std::int32_t IopInterpExecuteBlock(std::int32_t eeCycles)
{
	iopRegs.breakCycles = 0;
	iopRegs.eeCycleBudget = eeCycles;
	if (eeCycles <= 0)
		return eeCycles;

	std::uint64_t charged = iopRegs.cycle;
	// The EE may zero the budget from inside a device call: it is read again after every block.
	while (iopRegs.eeCycleBudget > 0)
	{
		// Testing at block starts is enough to catch jumps to the vectors, since a taken branch
		// ends the block.
		if (IopInPs1Mode() && AtPs1BiosCall())
			Ps1BiosCallHook();
		IopBranchDone = false;
		s_exceptionRaised = false;
		while (!IopBranchDone)
			IopInterpStep();
		// Whole blocks are charged, so the budget can end below zero: with 100 left, a block of 20
		// cycles at the normal clock leaves -60.
		ChargeCycles(iopRegs.cycle - charged);
		charged = iopRegs.cycle;
	}
	// breakCycles was zeroed on entry, so it adds only what this call put there; the remaining
	// budget, negative after an overrun, goes back with it.
	return iopRegs.breakCycles + iopRegs.eeCycleBudget;
}
