#include "core/EE/R5900OpcodeTables.h"

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Instructions.h"

#include <array>

namespace
{
	// Where each table starts among the 672 records.
	constexpr std::size_t TOP = 0;
	constexpr std::size_t SPECIAL = TOP + 64;
	constexpr std::size_t REGIMM = SPECIAL + 64;
	constexpr std::size_t MMI = REGIMM + 32;
	constexpr std::size_t MMI0 = MMI + 64;
	constexpr std::size_t MMI1 = MMI0 + 32;
	constexpr std::size_t MMI2 = MMI1 + 32;
	constexpr std::size_t MMI3 = MMI2 + 32;
	constexpr std::size_t COP0 = MMI3 + 32;
	constexpr std::size_t BC0 = COP0 + 32;
	constexpr std::size_t C0 = BC0 + 32;
	constexpr std::size_t COP1 = C0 + 64;
	constexpr std::size_t BC1 = COP1 + 32;
	constexpr std::size_t COP1_S = BC1 + 32;
	constexpr std::size_t COP1_W = COP1_S + 64;
	static_assert(COP1_W + 64 == R5900_OPCODE_RECORDS);

	// Costs in eighths of a cycle.
	constexpr std::uint32_t COST_COP_MOVE = 7;
	constexpr std::uint32_t COST_DEFAULT = 9;
	constexpr std::uint32_t COST_BRANCH = 11;
	constexpr std::uint32_t COST_MEMORY = 14;
	constexpr std::uint32_t COST_MULT = 16;
	constexpr std::uint32_t COST_MMI_MULT = 24;
	constexpr std::uint32_t COST_FPU_MULT = 32;
	constexpr std::uint32_t COST_FPU_DIV = 48;
	constexpr std::uint32_t COST_FPU_RSQRT = 64;
	constexpr std::uint32_t COST_DIV = 112;
	constexpr std::uint32_t COST_MMI_DIV = 176;

	const R5900Opcode& SpecialRecord(std::uint32_t code);
	const R5900Opcode& RegimmRecord(std::uint32_t code);
	const R5900Opcode& MmiRecord(std::uint32_t code);
	const R5900Opcode& Mmi0Record(std::uint32_t code);
	const R5900Opcode& Mmi1Record(std::uint32_t code);
	const R5900Opcode& Mmi2Record(std::uint32_t code);
	const R5900Opcode& Mmi3Record(std::uint32_t code);
	const R5900Opcode& Cop0Record(std::uint32_t code);
	const R5900Opcode& Bc0Record(std::uint32_t code);
	const R5900Opcode& C0Record(std::uint32_t code);
	const R5900Opcode& Cop1Record(std::uint32_t code);
	const R5900Opcode& Bc1Record(std::uint32_t code);
	const R5900Opcode& Cop1SRecord(std::uint32_t code);
	const R5900Opcode& Cop1WRecord(std::uint32_t code);

	constexpr R5900Opcode Named(const char* name)
	{
		R5900Opcode record{};
		for (std::size_t i = 0; name[i] != '\0' && i < sizeof(record.name) - 1; i++)
			record.name[i] = name[i];
		return record;
	}

	constexpr R5900Opcode Instruction(const char* name, std::uint32_t cycles, std::uint32_t flags, void (*interpret)())
	{
		R5900Opcode record = Named(name);
		record.cycles = cycles;
		record.flags = flags;
		record.interpret = interpret;
		return record;
	}

	constexpr R5900Opcode Selector(const char* name, R5900SubTable sub_table)
	{
		R5900Opcode record = Named(name);
		record.subTable = sub_table;
		return record;
	}

	constexpr std::array<R5900Opcode, R5900_OPCODE_RECORDS> BuildRecords()
	{
		std::array<R5900Opcode, R5900_OPCODE_RECORDS> r{};
		const R5900Opcode unknown = Instruction("Unknown", COST_DEFAULT, 0, &R5900Interp_Unknown);
		const R5900Opcode mmi_unknown = Instruction("MMI_Unknown", COST_DEFAULT, 0, &R5900Interp_MMI_Unknown);
		const R5900Opcode cop0_unknown = Instruction("COP0_Unknown", COST_DEFAULT, 0, &R5900Interp_COP0_Unknown);
		const R5900Opcode cop1_unknown = Instruction("COP1_Unknown", COST_DEFAULT, 0, &R5900Interp_COP1_Unknown);
		for (std::size_t i = TOP; i < MMI; i++)
			r[i] = unknown;
		for (std::size_t i = MMI; i < COP0; i++)
			r[i] = mmi_unknown;
		for (std::size_t i = COP0; i < COP1; i++)
			r[i] = cop0_unknown;
		for (std::size_t i = COP1; i < R5900_OPCODE_RECORDS; i++)
			r[i] = cop1_unknown;

		// top, by bits 26-31
		r[TOP + 0] = Selector("SPECIAL", &SpecialRecord);
		r[TOP + 1] = Selector("REGIMM", &RegimmRecord);
		r[TOP + 2] = Instruction("J", COST_DEFAULT, OpBranch | BranchJump, &R5900Interp_J);
		r[TOP + 3] = Instruction("JAL", COST_DEFAULT, OpBranch | BranchJump | OpLink, &R5900Interp_JAL);
		r[TOP + 4] = Instruction("BEQ", COST_BRANCH, OpBranch | BranchGpr | BranchEqual, &R5900Interp_BEQ);
		r[TOP + 5] = Instruction("BNE", COST_BRANCH, OpBranch | BranchGpr | BranchNotEqual, &R5900Interp_BNE);
		r[TOP + 6] = Instruction("BLEZ", COST_BRANCH, OpBranch | BranchGpr | BranchLessOrEqualZero, &R5900Interp_BLEZ);
		r[TOP + 7] = Instruction("BGTZ", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterThanZero, &R5900Interp_BGTZ);
		r[TOP + 8] = Instruction("ADDI", COST_DEFAULT, OpAlu | AluAddImmediate, &R5900Interp_ADDI);
		r[TOP + 9] = Instruction("ADDIU", COST_DEFAULT, OpAlu | AluAddImmediate, &R5900Interp_ADDIU);
		r[TOP + 10] = Instruction("SLTI", COST_DEFAULT, 0, &R5900Interp_SLTI);
		r[TOP + 11] = Instruction("SLTIU", COST_DEFAULT, 0, &R5900Interp_SLTIU);
		r[TOP + 12] = Instruction("ANDI", COST_DEFAULT, 0, &R5900Interp_ANDI);
		r[TOP + 13] = Instruction("ORI", COST_DEFAULT, 0, &R5900Interp_ORI);
		r[TOP + 14] = Instruction("XORI", COST_DEFAULT, 0, &R5900Interp_XORI);
		r[TOP + 15] = Instruction("LUI", COST_DEFAULT, 0, &R5900Interp_LUI);
		r[TOP + 18] = Instruction("COP2", COST_DEFAULT, 0, &R5900Interp_COP2);
		r[TOP + 20] = Instruction("BEQL", COST_BRANCH, OpBranch | BranchGpr | BranchEqual | OpLikely, &R5900Interp_BEQL);
		r[TOP + 21] = Instruction("BNEL", COST_BRANCH, OpBranch | BranchGpr | BranchNotEqual | OpLikely, &R5900Interp_BNEL);
		r[TOP + 22] = Instruction("BLEZL", COST_BRANCH, OpBranch | BranchGpr | BranchLessOrEqualZero | OpLikely, &R5900Interp_BLEZL);
		r[TOP + 23] = Instruction("BGTZL", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterThanZero | OpLikely, &R5900Interp_BGTZL);
		r[TOP + 24] = Instruction("DADDI", COST_DEFAULT, OpAlu | AluAddImmediate | Op64Bit, &R5900Interp_DADDI);
		r[TOP + 25] = Instruction("DADDIU", COST_DEFAULT, OpAlu | AluAddImmediate | Op64Bit, &R5900Interp_DADDIU);
		r[TOP + 26] = Instruction("LDL", COST_MEMORY, OpMemory | OpLoad | MemDouble | OpLeft, &R5900Interp_LDL);
		r[TOP + 27] = Instruction("LDR", COST_MEMORY, OpMemory | OpLoad | MemDouble | OpRight, &R5900Interp_LDR);
		r[TOP + 30] = Instruction("LQ", COST_MEMORY, OpMemory | OpLoad | MemQuad, &R5900Interp_LQ);
		r[TOP + 31] = Instruction("SQ", COST_MEMORY, OpMemory | OpStore | MemQuad, &R5900Interp_SQ);
		r[TOP + 32] = Instruction("LB", COST_MEMORY, OpMemory | OpLoad | MemByte, &R5900Interp_LB);
		r[TOP + 33] = Instruction("LH", COST_MEMORY, OpMemory | OpLoad | MemHalf, &R5900Interp_LH);
		r[TOP + 34] = Instruction("LWL", COST_MEMORY, OpMemory | OpLoad | MemWord | OpLeft, &R5900Interp_LWL);
		r[TOP + 35] = Instruction("LW", COST_MEMORY, OpMemory | OpLoad | MemWord, &R5900Interp_LW);
		r[TOP + 36] = Instruction("LBU", COST_MEMORY, OpMemory | OpLoad | MemByte, &R5900Interp_LBU);
		r[TOP + 37] = Instruction("LHU", COST_MEMORY, OpMemory | OpLoad | MemHalf, &R5900Interp_LHU);
		r[TOP + 38] = Instruction("LWR", COST_MEMORY, OpMemory | OpLoad | MemWord | OpRight, &R5900Interp_LWR);
		r[TOP + 39] = Instruction("LWU", COST_MEMORY, OpMemory | OpLoad | MemWord, &R5900Interp_LWU);
		r[TOP + 40] = Instruction("SB", COST_MEMORY, OpMemory | OpStore | MemByte, &R5900Interp_SB);
		r[TOP + 41] = Instruction("SH", COST_MEMORY, OpMemory | OpStore | MemHalf, &R5900Interp_SH);
		r[TOP + 42] = Instruction("SWL", COST_MEMORY, OpMemory | OpStore | MemWord | OpLeft, &R5900Interp_SWL);
		r[TOP + 43] = Instruction("SW", COST_MEMORY, OpMemory | OpStore | MemWord, &R5900Interp_SW);
		r[TOP + 44] = Instruction("SDL", COST_MEMORY, OpMemory | OpStore | MemDouble | OpLeft, &R5900Interp_SDL);
		r[TOP + 45] = Instruction("SDR", COST_MEMORY, OpMemory | OpStore | MemDouble | OpRight, &R5900Interp_SDR);
		r[TOP + 46] = Instruction("SWR", COST_MEMORY, OpMemory | OpStore | MemWord | OpRight, &R5900Interp_SWR);
		r[TOP + 47] = Instruction("CACHE", COST_DEFAULT, 0, &R5900Interp_CACHE);
		r[TOP + 49] = Instruction("LWC1", COST_MEMORY, OpMemory | OpLoad | MemWord, &R5900Interp_LWC1);
		r[TOP + 51] = Instruction("PREF", COST_DEFAULT, 0, &R5900Interp_PREF);
		r[TOP + 54] = Instruction("LQC2", COST_MEMORY, OpMemory | OpLoad | MemQuad, &R5900Interp_LQC2);
		r[TOP + 55] = Instruction("LD", COST_MEMORY, OpMemory | OpLoad | MemDouble, &R5900Interp_LD);
		r[TOP + 57] = Instruction("SWC1", COST_MEMORY, OpMemory | OpStore | MemWord, &R5900Interp_SWC1);
		r[TOP + 62] = Instruction("SQC2", COST_MEMORY, OpMemory | OpStore | MemQuad, &R5900Interp_SQC2);
		r[TOP + 63] = Instruction("SD", COST_MEMORY, OpMemory | OpStore | MemDouble, &R5900Interp_SD);
		r[TOP + 16] = Selector("COP0", &Cop0Record);
		r[TOP + 17] = Selector("COP1", &Cop1Record);
		r[TOP + 28] = Selector("MMI", &MmiRecord);
		// SPECIAL, by bits 0-5
		r[SPECIAL + 0] = Instruction("SLL", COST_DEFAULT, 0, &R5900Interp_SLL);
		r[SPECIAL + 2] = Instruction("SRL", COST_DEFAULT, 0, &R5900Interp_SRL);
		r[SPECIAL + 3] = Instruction("SRA", COST_DEFAULT, 0, &R5900Interp_SRA);
		r[SPECIAL + 4] = Instruction("SLLV", COST_DEFAULT, 0, &R5900Interp_SLLV);
		r[SPECIAL + 6] = Instruction("SRLV", COST_DEFAULT, 0, &R5900Interp_SRLV);
		r[SPECIAL + 7] = Instruction("SRAV", COST_DEFAULT, 0, &R5900Interp_SRAV);
		r[SPECIAL + 8] = Instruction("JR", COST_DEFAULT, OpBranch | BranchJumpRegister, &R5900Interp_JR);
		r[SPECIAL + 9] = Instruction("JALR", COST_DEFAULT, OpBranch | BranchJumpRegister | OpLink, &R5900Interp_JALR);
		r[SPECIAL + 10] = Instruction("MOVZ", COST_DEFAULT, OpAlu | AluConditionalMove | AluMoveOnZero, &R5900Interp_MOVZ);
		r[SPECIAL + 11] = Instruction("MOVN", COST_DEFAULT, OpAlu | AluConditionalMove | AluMoveOnNonZero, &R5900Interp_MOVN);
		r[SPECIAL + 12] = Instruction("SYSCALL", COST_DEFAULT, FlagsSyscall, &R5900Interp_SYSCALL);
		r[SPECIAL + 13] = Instruction("BREAK", COST_DEFAULT, 0, &R5900Interp_BREAK);
		r[SPECIAL + 15] = Instruction("SYNC", COST_DEFAULT, 0, &R5900Interp_SYNC);
		r[SPECIAL + 16] = Instruction("MFHI", COST_DEFAULT, 0, &R5900Interp_MFHI);
		r[SPECIAL + 17] = Instruction("MTHI", COST_DEFAULT, 0, &R5900Interp_MTHI);
		r[SPECIAL + 18] = Instruction("MFLO", COST_DEFAULT, 0, &R5900Interp_MFLO);
		r[SPECIAL + 19] = Instruction("MTLO", COST_DEFAULT, 0, &R5900Interp_MTLO);
		r[SPECIAL + 20] = Instruction("DSLLV", COST_DEFAULT, 0, &R5900Interp_DSLLV);
		r[SPECIAL + 22] = Instruction("DSRLV", COST_DEFAULT, 0, &R5900Interp_DSRLV);
		r[SPECIAL + 23] = Instruction("DSRAV", COST_DEFAULT, 0, &R5900Interp_DSRAV);
		r[SPECIAL + 24] = Instruction("MULT", COST_MULT, 0, &R5900Interp_MULT);
		r[SPECIAL + 25] = Instruction("MULTU", COST_MULT, 0, &R5900Interp_MULTU);
		r[SPECIAL + 26] = Instruction("DIV", COST_DIV, 0, &R5900Interp_DIV);
		r[SPECIAL + 27] = Instruction("DIVU", COST_DIV, 0, &R5900Interp_DIVU);
		r[SPECIAL + 32] = Instruction("ADD", COST_DEFAULT, OpAlu | AluAdd, &R5900Interp_ADD);
		r[SPECIAL + 33] = Instruction("ADDU", COST_DEFAULT, OpAlu | AluAdd, &R5900Interp_ADDU);
		r[SPECIAL + 34] = Instruction("SUB", COST_DEFAULT, OpAlu | AluSubtract, &R5900Interp_SUB);
		r[SPECIAL + 35] = Instruction("SUBU", COST_DEFAULT, OpAlu | AluSubtract, &R5900Interp_SUBU);
		r[SPECIAL + 36] = Instruction("AND", COST_DEFAULT, 0, &R5900Interp_AND);
		r[SPECIAL + 37] = Instruction("OR", COST_DEFAULT, 0, &R5900Interp_OR);
		r[SPECIAL + 38] = Instruction("XOR", COST_DEFAULT, 0, &R5900Interp_XOR);
		r[SPECIAL + 39] = Instruction("NOR", COST_DEFAULT, 0, &R5900Interp_NOR);
		r[SPECIAL + 40] = Instruction("MFSA", COST_DEFAULT, 0, &R5900Interp_MFSA);
		r[SPECIAL + 41] = Instruction("MTSA", COST_DEFAULT, 0, &R5900Interp_MTSA);
		r[SPECIAL + 42] = Instruction("SLT", COST_DEFAULT, 0, &R5900Interp_SLT);
		r[SPECIAL + 43] = Instruction("SLTU", COST_DEFAULT, 0, &R5900Interp_SLTU);
		r[SPECIAL + 44] = Instruction("DADD", COST_DEFAULT, OpAlu | AluAdd | Op64Bit, &R5900Interp_DADD);
		r[SPECIAL + 45] = Instruction("DADDU", COST_DEFAULT, OpAlu | AluAdd | Op64Bit, &R5900Interp_DADDU);
		r[SPECIAL + 46] = Instruction("DSUB", COST_DEFAULT, OpAlu | AluSubtract | Op64Bit, &R5900Interp_DSUB);
		r[SPECIAL + 47] = Instruction("DSUBU", COST_DEFAULT, OpAlu | AluSubtract | Op64Bit, &R5900Interp_DSUBU);
		r[SPECIAL + 48] = Instruction("TGE", COST_BRANCH, 0, &R5900Interp_TGE);
		r[SPECIAL + 49] = Instruction("TGEU", COST_BRANCH, 0, &R5900Interp_TGEU);
		r[SPECIAL + 50] = Instruction("TLT", COST_BRANCH, 0, &R5900Interp_TLT);
		r[SPECIAL + 51] = Instruction("TLTU", COST_BRANCH, 0, &R5900Interp_TLTU);
		r[SPECIAL + 52] = Instruction("TEQ", COST_BRANCH, 0, &R5900Interp_TEQ);
		r[SPECIAL + 54] = Instruction("TNE", COST_BRANCH, 0, &R5900Interp_TNE);
		r[SPECIAL + 56] = Instruction("DSLL", COST_DEFAULT, 0, &R5900Interp_DSLL);
		r[SPECIAL + 58] = Instruction("DSRL", COST_DEFAULT, 0, &R5900Interp_DSRL);
		r[SPECIAL + 59] = Instruction("DSRA", COST_DEFAULT, 0, &R5900Interp_DSRA);
		r[SPECIAL + 60] = Instruction("DSLL32", COST_DEFAULT, 0, &R5900Interp_DSLL32);
		r[SPECIAL + 62] = Instruction("DSRL32", COST_DEFAULT, 0, &R5900Interp_DSRL32);
		r[SPECIAL + 63] = Instruction("DSRA32", COST_DEFAULT, 0, &R5900Interp_DSRA32);
		// REGIMM, by bits 16-20
		r[REGIMM + 0] = Instruction("BLTZ", COST_BRANCH, OpBranch | BranchGpr | BranchLessThanZero, &R5900Interp_BLTZ);
		r[REGIMM + 1] = Instruction("BGEZ", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterOrEqualZero, &R5900Interp_BGEZ);
		r[REGIMM + 2] = Instruction("BLTZL", COST_BRANCH, OpBranch | BranchGpr | BranchLessThanZero | OpLikely, &R5900Interp_BLTZL);
		r[REGIMM + 3] = Instruction("BGEZL", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterOrEqualZero | OpLikely, &R5900Interp_BGEZL);
		r[REGIMM + 8] = Instruction("TGEI", COST_BRANCH, 0, &R5900Interp_TGEI);
		r[REGIMM + 9] = Instruction("TGEIU", COST_BRANCH, 0, &R5900Interp_TGEIU);
		r[REGIMM + 10] = Instruction("TLTI", COST_BRANCH, 0, &R5900Interp_TLTI);
		r[REGIMM + 11] = Instruction("TLTIU", COST_BRANCH, 0, &R5900Interp_TLTIU);
		r[REGIMM + 12] = Instruction("TEQI", COST_BRANCH, 0, &R5900Interp_TEQI);
		r[REGIMM + 14] = Instruction("TNEI", COST_BRANCH, 0, &R5900Interp_TNEI);
		r[REGIMM + 16] = Instruction("BLTZAL", COST_BRANCH, OpBranch | BranchGpr | BranchLessThanZero | OpLink, &R5900Interp_BLTZAL);
		r[REGIMM + 17] = Instruction("BGEZAL", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterOrEqualZero | OpLink, &R5900Interp_BGEZAL);
		r[REGIMM + 18] = Instruction("BLTZALL", COST_BRANCH, OpBranch | BranchGpr | BranchLessThanZero | OpLink | OpLikely, &R5900Interp_BLTZALL);
		r[REGIMM + 19] = Instruction("BGEZALL", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterOrEqualZero | OpLink | OpLikely, &R5900Interp_BGEZALL);
		r[REGIMM + 24] = Instruction("MTSAB", COST_DEFAULT, 0, &R5900Interp_MTSAB);
		r[REGIMM + 25] = Instruction("MTSAH", COST_DEFAULT, 0, &R5900Interp_MTSAH);
		// MMI, by bits 0-5
		r[MMI + 8] = Selector("MMI0", &Mmi0Record);
		r[MMI + 9] = Selector("MMI2", &Mmi2Record);
		r[MMI + 40] = Selector("MMI1", &Mmi1Record);
		r[MMI + 41] = Selector("MMI3", &Mmi3Record);
		r[MMI + 0] = Instruction("MADD", COST_MULT, 0, &R5900Interp_MADD);
		r[MMI + 1] = Instruction("MADDU", COST_MULT, 0, &R5900Interp_MADDU);
		r[MMI + 4] = Instruction("PLZCW", COST_MEMORY, 0, &R5900Interp_PLZCW);
		r[MMI + 16] = Instruction("MFHI1", COST_DEFAULT, 0, &R5900Interp_MFHI1);
		r[MMI + 17] = Instruction("MTHI1", COST_DEFAULT, 0, &R5900Interp_MTHI1);
		r[MMI + 18] = Instruction("MFLO1", COST_DEFAULT, 0, &R5900Interp_MFLO1);
		r[MMI + 19] = Instruction("MTLO1", COST_DEFAULT, 0, &R5900Interp_MTLO1);
		r[MMI + 24] = Instruction("MULT1", COST_MULT, 0, &R5900Interp_MULT1);
		r[MMI + 25] = Instruction("MULTU1", COST_MULT, 0, &R5900Interp_MULTU1);
		r[MMI + 26] = Instruction("DIV1", COST_DIV, 0, &R5900Interp_DIV1);
		r[MMI + 27] = Instruction("DIVU1", COST_DIV, 0, &R5900Interp_DIVU1);
		r[MMI + 32] = Instruction("MADD1", COST_MULT, 0, &R5900Interp_MADD1);
		r[MMI + 33] = Instruction("MADDU1", COST_MULT, 0, &R5900Interp_MADDU1);
		r[MMI + 48] = Instruction("PMFHL", COST_MEMORY, 0, &R5900Interp_PMFHL);
		r[MMI + 49] = Instruction("PMTHL", COST_MEMORY, 0, &R5900Interp_PMTHL);
		r[MMI + 52] = Instruction("PSLLH", COST_MEMORY, 0, &R5900Interp_PSLLH);
		r[MMI + 54] = Instruction("PSRLH", COST_MEMORY, 0, &R5900Interp_PSRLH);
		r[MMI + 55] = Instruction("PSRAH", COST_MEMORY, 0, &R5900Interp_PSRAH);
		r[MMI + 60] = Instruction("PSLLW", COST_MEMORY, 0, &R5900Interp_PSLLW);
		r[MMI + 62] = Instruction("PSRLW", COST_MEMORY, 0, &R5900Interp_PSRLW);
		r[MMI + 63] = Instruction("PSRAW", COST_MEMORY, 0, &R5900Interp_PSRAW);
		// MMI0, by bits 6-10
		r[MMI0 + 0] = Instruction("PADDW", COST_MEMORY, 0, &R5900Interp_PADDW);
		r[MMI0 + 1] = Instruction("PSUBW", COST_MEMORY, 0, &R5900Interp_PSUBW);
		r[MMI0 + 2] = Instruction("PCGTW", COST_MEMORY, 0, &R5900Interp_PCGTW);
		r[MMI0 + 3] = Instruction("PMAXW", COST_MEMORY, 0, &R5900Interp_PMAXW);
		r[MMI0 + 4] = Instruction("PADDH", COST_MEMORY, 0, &R5900Interp_PADDH);
		r[MMI0 + 5] = Instruction("PSUBH", COST_MEMORY, 0, &R5900Interp_PSUBH);
		r[MMI0 + 6] = Instruction("PCGTH", COST_MEMORY, 0, &R5900Interp_PCGTH);
		r[MMI0 + 7] = Instruction("PMAXH", COST_MEMORY, 0, &R5900Interp_PMAXH);
		r[MMI0 + 8] = Instruction("PADDB", COST_MEMORY, 0, &R5900Interp_PADDB);
		r[MMI0 + 9] = Instruction("PSUBB", COST_MEMORY, 0, &R5900Interp_PSUBB);
		r[MMI0 + 10] = Instruction("PCGTB", COST_MEMORY, 0, &R5900Interp_PCGTB);
		r[MMI0 + 16] = Instruction("PADDSW", COST_MEMORY, 0, &R5900Interp_PADDSW);
		r[MMI0 + 17] = Instruction("PSUBSW", COST_MEMORY, 0, &R5900Interp_PSUBSW);
		r[MMI0 + 18] = Instruction("PEXTLW", COST_MEMORY, 0, &R5900Interp_PEXTLW);
		r[MMI0 + 19] = Instruction("PPACW", COST_MEMORY, 0, &R5900Interp_PPACW);
		r[MMI0 + 20] = Instruction("PADDSH", COST_MEMORY, 0, &R5900Interp_PADDSH);
		r[MMI0 + 21] = Instruction("PSUBSH", COST_MEMORY, 0, &R5900Interp_PSUBSH);
		r[MMI0 + 22] = Instruction("PEXTLH", COST_MEMORY, 0, &R5900Interp_PEXTLH);
		r[MMI0 + 23] = Instruction("PPACH", COST_MEMORY, 0, &R5900Interp_PPACH);
		r[MMI0 + 24] = Instruction("PADDSB", COST_MEMORY, 0, &R5900Interp_PADDSB);
		r[MMI0 + 25] = Instruction("PSUBSB", COST_MEMORY, 0, &R5900Interp_PSUBSB);
		r[MMI0 + 26] = Instruction("PEXTLB", COST_MEMORY, 0, &R5900Interp_PEXTLB);
		r[MMI0 + 27] = Instruction("PPACB", COST_MEMORY, 0, &R5900Interp_PPACB);
		r[MMI0 + 30] = Instruction("PEXT5", COST_MEMORY, 0, &R5900Interp_PEXT5);
		r[MMI0 + 31] = Instruction("PPAC5", COST_MEMORY, 0, &R5900Interp_PPAC5);
		// MMI1, by bits 6-10
		r[MMI1 + 1] = Instruction("PABSW", COST_MEMORY, 0, &R5900Interp_PABSW);
		r[MMI1 + 2] = Instruction("PCEQW", COST_MEMORY, 0, &R5900Interp_PCEQW);
		r[MMI1 + 3] = Instruction("PMINW", COST_MEMORY, 0, &R5900Interp_PMINW);
		r[MMI1 + 4] = Instruction("PADSBH", COST_MEMORY, 0, &R5900Interp_PADSBH);
		r[MMI1 + 5] = Instruction("PABSH", COST_MEMORY, 0, &R5900Interp_PABSH);
		r[MMI1 + 6] = Instruction("PCEQH", COST_MEMORY, 0, &R5900Interp_PCEQH);
		r[MMI1 + 7] = Instruction("PMINH", COST_MEMORY, 0, &R5900Interp_PMINH);
		r[MMI1 + 10] = Instruction("PCEQB", COST_MEMORY, 0, &R5900Interp_PCEQB);
		r[MMI1 + 16] = Instruction("PADDUW", COST_MEMORY, 0, &R5900Interp_PADDUW);
		r[MMI1 + 17] = Instruction("PSUBUW", COST_MEMORY, 0, &R5900Interp_PSUBUW);
		r[MMI1 + 18] = Instruction("PEXTUW", COST_MEMORY, 0, &R5900Interp_PEXTUW);
		r[MMI1 + 20] = Instruction("PADDUH", COST_MEMORY, 0, &R5900Interp_PADDUH);
		r[MMI1 + 21] = Instruction("PSUBUH", COST_MEMORY, 0, &R5900Interp_PSUBUH);
		r[MMI1 + 22] = Instruction("PEXTUH", COST_MEMORY, 0, &R5900Interp_PEXTUH);
		r[MMI1 + 24] = Instruction("PADDUB", COST_MEMORY, 0, &R5900Interp_PADDUB);
		r[MMI1 + 25] = Instruction("PSUBUB", COST_MEMORY, 0, &R5900Interp_PSUBUB);
		r[MMI1 + 26] = Instruction("PEXTUB", COST_MEMORY, 0, &R5900Interp_PEXTUB);
		r[MMI1 + 27] = Instruction("QFSRV", COST_MEMORY, 0, &R5900Interp_QFSRV);
		// MMI2, by bits 6-10
		r[MMI2 + 0] = Instruction("PMADDW", COST_MMI_MULT, 0, &R5900Interp_PMADDW);
		r[MMI2 + 2] = Instruction("PSLLVW", COST_MEMORY, 0, &R5900Interp_PSLLVW);
		r[MMI2 + 3] = Instruction("PSRLVW", COST_MEMORY, 0, &R5900Interp_PSRLVW);
		r[MMI2 + 4] = Instruction("PMSUBW", COST_MMI_MULT, 0, &R5900Interp_PMSUBW);
		r[MMI2 + 8] = Instruction("PMFHI", COST_MMI_MULT, 0, &R5900Interp_PMFHI);
		r[MMI2 + 9] = Instruction("PMFLO", COST_MMI_MULT, 0, &R5900Interp_PMFLO);
		r[MMI2 + 10] = Instruction("PINTH", COST_MEMORY, 0, &R5900Interp_PINTH);
		r[MMI2 + 12] = Instruction("PMULTW", COST_MMI_MULT, 0, &R5900Interp_PMULTW);
		r[MMI2 + 13] = Instruction("PDIVW", COST_MMI_DIV, 0, &R5900Interp_PDIVW);
		r[MMI2 + 14] = Instruction("PCPYLD", COST_MEMORY, 0, &R5900Interp_PCPYLD);
		r[MMI2 + 16] = Instruction("PMADDH", COST_MMI_MULT, 0, &R5900Interp_PMADDH);
		r[MMI2 + 17] = Instruction("PHMADH", COST_MMI_MULT, 0, &R5900Interp_PHMADH);
		r[MMI2 + 18] = Instruction("PAND", COST_MEMORY, 0, &R5900Interp_PAND);
		r[MMI2 + 19] = Instruction("PXOR", COST_MEMORY, 0, &R5900Interp_PXOR);
		r[MMI2 + 20] = Instruction("PMSUBH", COST_MMI_MULT, 0, &R5900Interp_PMSUBH);
		r[MMI2 + 21] = Instruction("PHMSBH", COST_MMI_MULT, 0, &R5900Interp_PHMSBH);
		r[MMI2 + 26] = Instruction("PEXEH", COST_MEMORY, 0, &R5900Interp_PEXEH);
		r[MMI2 + 27] = Instruction("PREVH", COST_MEMORY, 0, &R5900Interp_PREVH);
		r[MMI2 + 28] = Instruction("PMULTH", COST_MMI_MULT, 0, &R5900Interp_PMULTH);
		r[MMI2 + 29] = Instruction("PDIVBW", COST_MMI_DIV, 0, &R5900Interp_PDIVBW);
		r[MMI2 + 30] = Instruction("PEXEW", COST_MEMORY, 0, &R5900Interp_PEXEW);
		r[MMI2 + 31] = Instruction("PROT3W", COST_MEMORY, 0, &R5900Interp_PROT3W);
		// MMI3, by bits 6-10
		r[MMI3 + 0] = Instruction("PMADDUW", COST_MMI_MULT, 0, &R5900Interp_PMADDUW);
		r[MMI3 + 3] = Instruction("PSRAVW", COST_MEMORY, 0, &R5900Interp_PSRAVW);
		r[MMI3 + 8] = Instruction("PMTHI", COST_MEMORY, 0, &R5900Interp_PMTHI);
		r[MMI3 + 9] = Instruction("PMTLO", COST_MEMORY, 0, &R5900Interp_PMTLO);
		r[MMI3 + 10] = Instruction("PINTEH", COST_MEMORY, 0, &R5900Interp_PINTEH);
		r[MMI3 + 12] = Instruction("PMULTUW", COST_MMI_MULT, 0, &R5900Interp_PMULTUW);
		r[MMI3 + 13] = Instruction("PDIVUW", COST_MMI_DIV, 0, &R5900Interp_PDIVUW);
		r[MMI3 + 14] = Instruction("PCPYUD", COST_MEMORY, 0, &R5900Interp_PCPYUD);
		r[MMI3 + 18] = Instruction("POR", COST_MEMORY, 0, &R5900Interp_POR);
		r[MMI3 + 19] = Instruction("PNOR", COST_MEMORY, 0, &R5900Interp_PNOR);
		r[MMI3 + 26] = Instruction("PEXCH", COST_MEMORY, 0, &R5900Interp_PEXCH);
		r[MMI3 + 27] = Instruction("PCPYH", COST_MEMORY, 0, &R5900Interp_PCPYH);
		r[MMI3 + 30] = Instruction("PEXCW", COST_MEMORY, 0, &R5900Interp_PEXCW);
		// COP0, by bits 21-25; BC0 by bits 16-17; C0 by bits 0-5
		r[COP0 + 0] = Instruction("MFC0", COST_COP_MOVE, 0, &R5900Interp_MFC0);
		r[COP0 + 4] = Instruction("MTC0", COST_COP_MOVE, 0, &R5900Interp_MTC0);
		r[COP0 + 8] = Selector("COP0_BC0", &Bc0Record);
		r[COP0 + 16] = Selector("COP0_C0", &C0Record);
		r[BC0 + 0] = Instruction("BC0F", COST_BRANCH, OpBranch | BranchCop0 | BranchFalse, &R5900Interp_BC0F);
		r[BC0 + 1] = Instruction("BC0T", COST_BRANCH, OpBranch | BranchCop0 | BranchTrue, &R5900Interp_BC0T);
		r[BC0 + 2] = Instruction("BC0FL", COST_BRANCH, OpBranch | BranchCop0 | BranchFalse | OpLikely, &R5900Interp_BC0FL);
		r[BC0 + 3] = Instruction("BC0TL", COST_BRANCH, OpBranch | BranchCop0 | BranchTrue | OpLikely, &R5900Interp_BC0TL);
		r[C0 + 1] = Instruction("TLBR", COST_COP_MOVE, 0, &R5900Interp_TLBR);
		r[C0 + 2] = Instruction("TLBWI", COST_COP_MOVE, 0, &R5900Interp_TLBWI);
		r[C0 + 6] = Instruction("TLBWR", COST_COP_MOVE, 0, &R5900Interp_TLBWR);
		r[C0 + 8] = Instruction("TLBP", COST_COP_MOVE, 0, &R5900Interp_TLBP);
		r[C0 + 24] = Instruction("ERET", COST_COP_MOVE, FlagsEret, &R5900Interp_ERET);
		r[C0 + 56] = Instruction("EI", COST_COP_MOVE, 0, &R5900Interp_EI);
		r[C0 + 57] = Instruction("DI", COST_COP_MOVE, 0, &R5900Interp_DI);
		// COP1, by bits 21-25; BC1 by bits 16-20; COP1_S and COP1_W by bits 0-5
		r[COP1 + 0] = Instruction("MFC1", COST_COP_MOVE, 0, &R5900Interp_MFC1);
		r[COP1 + 2] = Instruction("CFC1", COST_COP_MOVE, 0, &R5900Interp_CFC1);
		r[COP1 + 4] = Instruction("MTC1", COST_COP_MOVE, 0, &R5900Interp_MTC1);
		r[COP1 + 6] = Instruction("CTC1", COST_COP_MOVE, 0, &R5900Interp_CTC1);
		r[COP1 + 8] = Selector("COP1_BC1", &Bc1Record);
		r[COP1 + 16] = Selector("COP1_S", &Cop1SRecord);
		r[COP1 + 20] = Selector("COP1_W", &Cop1WRecord);
		r[BC1 + 0] = Instruction("BC1F", COST_BRANCH, OpBranch | BranchCop1 | BranchFalse, &R5900Interp_BC1F);
		r[BC1 + 1] = Instruction("BC1T", COST_BRANCH, OpBranch | BranchCop1 | BranchTrue, &R5900Interp_BC1T);
		r[BC1 + 2] = Instruction("BC1FL", COST_BRANCH, OpBranch | BranchCop1 | BranchFalse | OpLikely, &R5900Interp_BC1FL);
		r[BC1 + 3] = Instruction("BC1TL", COST_BRANCH, OpBranch | BranchCop1 | BranchTrue | OpLikely, &R5900Interp_BC1TL);
		r[COP1_S + 0] = Instruction("ADD_S", COST_COP_MOVE, 0, &R5900Interp_ADD_S);
		r[COP1_S + 1] = Instruction("SUB_S", COST_COP_MOVE, 0, &R5900Interp_SUB_S);
		r[COP1_S + 2] = Instruction("MUL_S", COST_FPU_MULT, 0, &R5900Interp_MUL_S);
		r[COP1_S + 3] = Instruction("DIV_S", COST_FPU_DIV, 0, &R5900Interp_DIV_S);
		r[COP1_S + 4] = Instruction("SQRT_S", COST_FPU_DIV, 0, &R5900Interp_SQRT_S);
		r[COP1_S + 5] = Instruction("ABS_S", COST_COP_MOVE, 0, &R5900Interp_ABS_S);
		r[COP1_S + 6] = Instruction("MOV_S", COST_COP_MOVE, 0, &R5900Interp_MOV_S);
		r[COP1_S + 7] = Instruction("NEG_S", COST_COP_MOVE, 0, &R5900Interp_NEG_S);
		r[COP1_S + 22] = Instruction("RSQRT_S", COST_FPU_RSQRT, 0, &R5900Interp_RSQRT_S);
		r[COP1_S + 24] = Instruction("ADDA_S", COST_COP_MOVE, 0, &R5900Interp_ADDA_S);
		r[COP1_S + 25] = Instruction("SUBA_S", COST_COP_MOVE, 0, &R5900Interp_SUBA_S);
		r[COP1_S + 26] = Instruction("MULA_S", COST_FPU_MULT, 0, &R5900Interp_MULA_S);
		r[COP1_S + 28] = Instruction("MADD_S", COST_FPU_MULT, 0, &R5900Interp_MADD_S);
		r[COP1_S + 29] = Instruction("MSUB_S", COST_FPU_MULT, 0, &R5900Interp_MSUB_S);
		r[COP1_S + 30] = Instruction("MADDA_S", COST_FPU_MULT, 0, &R5900Interp_MADDA_S);
		r[COP1_S + 31] = Instruction("MSUBA_S", COST_FPU_MULT, 0, &R5900Interp_MSUBA_S);
		r[COP1_S + 36] = Instruction("CVT_W", COST_COP_MOVE, 0, &R5900Interp_CVT_W);
		r[COP1_S + 40] = Instruction("MAX_S", COST_COP_MOVE, 0, &R5900Interp_MAX_S);
		r[COP1_S + 41] = Instruction("MIN_S", COST_COP_MOVE, 0, &R5900Interp_MIN_S);
		r[COP1_S + 48] = Instruction("C_F", COST_COP_MOVE, 0, &R5900Interp_C_F);
		r[COP1_S + 50] = Instruction("C_EQ", COST_COP_MOVE, 0, &R5900Interp_C_EQ);
		r[COP1_S + 52] = Instruction("C_LT", COST_COP_MOVE, 0, &R5900Interp_C_LT);
		r[COP1_S + 54] = Instruction("C_LE", COST_COP_MOVE, 0, &R5900Interp_C_LE);
		r[COP1_W + 32] = Instruction("CVT_S", COST_COP_MOVE, 0, &R5900Interp_CVT_S);
		return r;
	}

	constexpr std::array<R5900Opcode, R5900_OPCODE_RECORDS> s_records = BuildRecords();

	// Each selector picks the record of its table at the field's value.
	template <std::size_t Table, std::uint32_t Shift, std::uint32_t Mask>
	const R5900Opcode& Pick(std::uint32_t code)
	{
		return s_records[Table + ((code >> Shift) & Mask)];
	}

	const R5900Opcode& SpecialRecord(std::uint32_t code)
	{
		return Pick<SPECIAL, 0, 63>(code);
	}

	const R5900Opcode& RegimmRecord(std::uint32_t code)
	{
		return Pick<REGIMM, 16, 31>(code);
	}

	const R5900Opcode& MmiRecord(std::uint32_t code)
	{
		return Pick<MMI, 0, 63>(code);
	}

	const R5900Opcode& Mmi0Record(std::uint32_t code)
	{
		return Pick<MMI0, 6, 31>(code);
	}

	const R5900Opcode& Mmi1Record(std::uint32_t code)
	{
		return Pick<MMI1, 6, 31>(code);
	}

	const R5900Opcode& Mmi2Record(std::uint32_t code)
	{
		return Pick<MMI2, 6, 31>(code);
	}

	const R5900Opcode& Mmi3Record(std::uint32_t code)
	{
		return Pick<MMI3, 6, 31>(code);
	}

	const R5900Opcode& Cop0Record(std::uint32_t code)
	{
		return Pick<COP0, 21, 31>(code);
	}

	// Only bits 16-17 select: bits 18-20 are ignored.
	const R5900Opcode& Bc0Record(std::uint32_t code)
	{
		return Pick<BC0, 16, 3>(code);
	}

	const R5900Opcode& C0Record(std::uint32_t code)
	{
		return Pick<C0, 0, 63>(code);
	}

	const R5900Opcode& Cop1Record(std::uint32_t code)
	{
		return Pick<COP1, 21, 31>(code);
	}

	const R5900Opcode& Bc1Record(std::uint32_t code)
	{
		return Pick<BC1, 16, 31>(code);
	}

	const R5900Opcode& Cop1SRecord(std::uint32_t code)
	{
		return Pick<COP1_S, 0, 63>(code);
	}

	const R5900Opcode& Cop1WRecord(std::uint32_t code)
	{
		return Pick<COP1_W, 0, 63>(code);
	}
} // namespace

const R5900Opcode& R5900FindOpcode(std::uint32_t code)
{
	const R5900Opcode* record = &s_records[TOP + (code >> 26)];
	while (record->subTable)
		record = &record->subTable(code);
	return *record;
}

const R5900Opcode& R5900CurrentOpcode()
{
	return R5900FindOpcode(cpuRegs.code);
}

std::span<const R5900Opcode, R5900_OPCODE_RECORDS> R5900OpcodeRecords()
{
	return s_records;
}

void R5900Interp_Unknown()
{
}

void R5900Interp_MMI_Unknown()
{
	Logging::InfoWarningPrintf("Unknown MMI opcode called");
}

void R5900Interp_COP0_Unknown()
{
	Logging::InfoWarningPrintf("Unknown COP0 opcode called");
}

void R5900Interp_COP1_Unknown()
{
	Logging::InfoWarningPrintf("Unknown FPU/COP1 opcode called");
}
