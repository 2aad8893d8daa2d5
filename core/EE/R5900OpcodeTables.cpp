/*
 * Decodes a 32-bit EE instruction word into a record holding its name, cost, flags, interpreter
 * handler and disassembler. All decode tables sit end to end in one constant array that is built
 * at compile time. A lookup starts in the top table by the upper six bits and, while the record it
 * lands on carries a selector function, hands the whole word to that selector, which picks a
 * record from a further table by another bit field. Slots with no instruction are prefilled with
 * callable "unknown" records, whose handlers are defined at the end, so any word resolves to
 * something that can be run and disassembled.
 */
#include "core/EE/R5900OpcodeTables.h"

#include "common/Logging.h"
#include "core/Debugger/R5900DisasmForms.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Instructions.h"

#include <array>

namespace
{
	// Where each table starts among the 672 records.
	constexpr std::size_t TOP = 0;
	// Each start is the previous start plus the size of the previous table, so resizing a table
	// means changing the number on the line after its own. The chain gives SPECIAL 64, REGIMM 128,
	// MMI 160 and MMI0 224.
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
	// The last table has 64 slots, so its end must equal the record count the header promises: 608
	// + 64 = 672. A change to one table size that is not matched in the header stops the build
	// here.
	static_assert(COP1_W + 64 == R5900_OPCODE_RECORDS);

	// Costs in eighths of a cycle.
	constexpr std::uint32_t COST_COP_MOVE = 7;
	// 9 eighths is 1.125 cycles. The unknown records carry this cost as well, so the cost alone
	// does not tell a defined instruction from an undefined one.
	constexpr std::uint32_t COST_DEFAULT = 9;
	constexpr std::uint32_t COST_BRANCH = 11;
	// Besides loads and stores, this is the cost given to many MMI instructions that touch no
	// memory. Whether an instruction accesses memory is told by the OpMemory flag, not by its
	// cost.
	constexpr std::uint32_t COST_MEMORY = 14;
	constexpr std::uint32_t COST_MULT = 16;
	constexpr std::uint32_t COST_MMI_MULT = 24;
	constexpr std::uint32_t COST_FPU_MULT = 32;
	constexpr std::uint32_t COST_FPU_DIV = 48;
	constexpr std::uint32_t COST_FPU_RSQRT = 64;
	// 112 eighths is 14 cycles; the parallel divides below, at 176, come to 22.
	constexpr std::uint32_t COST_DIV = 112;
	constexpr std::uint32_t COST_MMI_DIV = 176;

	// The selectors are declared ahead because of a cycle: building the records needs their
	// addresses, while their bodies read the finished array. Taking the address of a function that
	// is declared but not yet defined is allowed in a constant expression, so the bodies can
	// follow after the array.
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

	// Base for both kinds of record. Everything but the name stays value-initialized, so the two
	// builders below only set the fields that matter for their kind.
	constexpr R5900Opcode Named(const char* name)
	{
		R5900Opcode record{};
		// Stops at the terminator or one short of the array size, whichever comes first. A name
		// that is too long is cut, and the last element keeps its initial zero, so the stored name
		// is always terminated. The copy is a plain loop so that it can run at compile time.
		for (std::size_t i = 0; name[i] != '\0' && i < sizeof(record.name) - 1; i++)
			record.name[i] = name[i];
		return record;
	}

	// Builds a leaf record. It does not touch subTable, and that is what ends a lookup: a record
	// without a selector is the answer.
	constexpr R5900Opcode Instruction(const char* name, std::uint32_t cycles, std::uint32_t flags, void (*interpret)(),
		void (*disasm)(std::string& output))
	{
		R5900Opcode record = Named(name);
		record.cycles = cycles;
		record.flags = flags;
		record.interpret = interpret;
		record.disasm = disasm;
		return record;
	}

	// Builds a record that only forwards to a further table. Its handlers, cycles and flags are
	// not filled in, which is harmless for lookups because they never stop on a record with a
	// subTable, but matters to code that walks the whole array.
	constexpr R5900Opcode Selector(const char* name, R5900SubTable sub_table)
	{
		R5900Opcode record = Named(name);
		record.subTable = sub_table;
		return record;
	}

	// Fills every slot with an unknown record first and then overwrites the slots that have an
	// instruction or a selector, so the fills must stay ahead of the assignments. Since this runs
	// in a constant expression, an index past the whole array fails the build. An index past its
	// own table does not: MMI0 + 32 is simply MMI1 + 0. Two assignments to one slot also compile,
	// and the later one wins.
	constexpr std::array<R5900Opcode, R5900_OPCODE_RECORDS> BuildRecords()
	{
		std::array<R5900Opcode, R5900_OPCODE_RECORDS> r{};
		// The unknown records are ordinary leaves with real handlers, so callers need no null
		// check on the result of a lookup. There is one per group, which lets the log message and
		// the disassembly name the coprocessor or extension concerned.
		const R5900Opcode unknown = Instruction("Unknown", COST_DEFAULT, 0, &R5900Interp_Unknown, &R5900Disasm::Unknown);
		const R5900Opcode mmi_unknown = Instruction("MMI_Unknown", COST_DEFAULT, 0, &R5900Interp_MMI_Unknown, &R5900Disasm::MMI_Unknown);
		const R5900Opcode cop0_unknown = Instruction("COP0_Unknown", COST_DEFAULT, 0, &R5900Interp_COP0_Unknown, &R5900Disasm::COP0_Unknown);
		const R5900Opcode cop1_unknown = Instruction("COP1_Unknown", COST_DEFAULT, 0, &R5900Interp_COP1_Unknown, &R5900Disasm::COP1_Unknown);
		// Covers TOP, SPECIAL and REGIMM. These fills run from one table start to another, so they
		// rely on the tables of a group being neighbours; a table moved in the offset list could
		// end up with another group's unknown record.
		for (std::size_t i = TOP; i < MMI; i++)
			r[i] = unknown;
		// Covers MMI and its four sub-tables MMI0 to MMI3.
		for (std::size_t i = MMI; i < COP0; i++)
			r[i] = mmi_unknown;
		// Covers COP0, BC0 and C0.
		for (std::size_t i = COP0; i < COP1; i++)
			r[i] = cop0_unknown;
		// Covers COP1, BC1, COP1_S and COP1_W.
		for (std::size_t i = COP1; i < R5900_OPCODE_RECORDS; i++)
			r[i] = cop1_unknown;

		// top, by bits 26-31
		r[TOP + 0] = Selector("SPECIAL", &SpecialRecord);
		r[TOP + 1] = Selector("REGIMM", &RegimmRecord);
		// J and JAL have a fixed target, marked BranchJump, while JR and JALR in SPECIAL use
		// BranchJumpRegister. OpLink is added where a return address is written.
		r[TOP + 2] = Instruction("J", COST_DEFAULT, OpBranch | BranchJump, &R5900Interp_J, &R5900Disasm::J);
		r[TOP + 3] = Instruction("JAL", COST_DEFAULT, OpBranch | BranchJump | OpLink, &R5900Interp_JAL, &R5900Disasm::JAL);
		// Conditional branches combine three things: OpBranch, the source of the condition (here
		// BranchGpr, for general registers) and the test itself. Code that reads the flags can
		// thus work out the comparison without looking at the opcode number.
		r[TOP + 4] = Instruction("BEQ", COST_BRANCH, OpBranch | BranchGpr | BranchEqual, &R5900Interp_BEQ, &R5900Disasm::BEQ);
		r[TOP + 5] = Instruction("BNE", COST_BRANCH, OpBranch | BranchGpr | BranchNotEqual, &R5900Interp_BNE, &R5900Disasm::BNE);
		r[TOP + 6] = Instruction("BLEZ", COST_BRANCH, OpBranch | BranchGpr | BranchLessOrEqualZero, &R5900Interp_BLEZ, &R5900Disasm::BLEZ);
		r[TOP + 7] = Instruction("BGTZ", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterThanZero, &R5900Interp_BGTZ, &R5900Disasm::BGTZ);
		// ADDI and ADDIU share the same flags, although MIPS defines only ADDI as trapping on
		// overflow. Code that cares about the trap has to tell them apart by something other than
		// the flags.
		r[TOP + 8] = Instruction("ADDI", COST_DEFAULT, OpAlu | AluAddImmediate, &R5900Interp_ADDI, &R5900Disasm::ADDI);
		r[TOP + 9] = Instruction("ADDIU", COST_DEFAULT, OpAlu | AluAddImmediate, &R5900Interp_ADDIU, &R5900Disasm::ADDIU);
		// Flags of 0 do not mean the instruction is undefined. Only some of the arithmetic
		// instructions are described by OpAlu flags; the comparisons, logic operations and shifts
		// are not.
		r[TOP + 10] = Instruction("SLTI", COST_DEFAULT, 0, &R5900Interp_SLTI, &R5900Disasm::SLTI);
		r[TOP + 11] = Instruction("SLTIU", COST_DEFAULT, 0, &R5900Interp_SLTIU, &R5900Disasm::SLTIU);
		r[TOP + 12] = Instruction("ANDI", COST_DEFAULT, 0, &R5900Interp_ANDI, &R5900Disasm::ANDI);
		r[TOP + 13] = Instruction("ORI", COST_DEFAULT, 0, &R5900Interp_ORI, &R5900Disasm::ORI);
		r[TOP + 14] = Instruction("XORI", COST_DEFAULT, 0, &R5900Interp_XORI, &R5900Disasm::XORI);
		r[TOP + 15] = Instruction("LUI", COST_DEFAULT, 0, &R5900Interp_LUI, &R5900Disasm::LUI);
		// COP2 is a leaf here, not a selector, so the lookup stops and every word with 18 in its
		// top six bits gets this one record. Any further decoding is up to the COP2 handlers.
		r[TOP + 18] = Instruction("COP2", COST_DEFAULT, 0, &R5900Interp_COP2, &R5900Disasm::COP2);
		// The likely forms sit 16 slots above their plain counterparts, BEQ at 4 and BEQL at 20,
		// and add OpLikely. In MIPS a likely branch that is not taken skips its delay slot, so a
		// reader of the flags must not treat the two forms alike.
		r[TOP + 20] = Instruction("BEQL", COST_BRANCH, OpBranch | BranchGpr | BranchEqual | OpLikely, &R5900Interp_BEQL, &R5900Disasm::BEQL);
		r[TOP + 21] = Instruction("BNEL", COST_BRANCH, OpBranch | BranchGpr | BranchNotEqual | OpLikely, &R5900Interp_BNEL, &R5900Disasm::BNEL);
		r[TOP + 22] = Instruction("BLEZL", COST_BRANCH, OpBranch | BranchGpr | BranchLessOrEqualZero | OpLikely, &R5900Interp_BLEZL, &R5900Disasm::BLEZL);
		r[TOP + 23] = Instruction("BGTZL", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterThanZero | OpLikely, &R5900Interp_BGTZL, &R5900Disasm::BGTZL);
		r[TOP + 24] = Instruction("DADDI", COST_DEFAULT, OpAlu | AluAddImmediate | Op64Bit, &R5900Interp_DADDI, &R5900Disasm::DADDI);
		r[TOP + 25] = Instruction("DADDIU", COST_DEFAULT, OpAlu | AluAddImmediate | Op64Bit, &R5900Interp_DADDIU, &R5900Disasm::DADDIU);
		// OpLeft and OpRight mark the halves of an unaligned access. The Mem flag gives the size
		// of the full item, while the number of bytes really moved depends on the address.
		r[TOP + 26] = Instruction("LDL", COST_MEMORY, OpMemory | OpLoad | MemDouble | OpLeft, &R5900Interp_LDL, &R5900Disasm::LDL);
		r[TOP + 27] = Instruction("LDR", COST_MEMORY, OpMemory | OpLoad | MemDouble | OpRight, &R5900Interp_LDR, &R5900Disasm::LDR);
		r[TOP + 30] = Instruction("LQ", COST_MEMORY, OpMemory | OpLoad | MemQuad, &R5900Interp_LQ, &R5900Disasm::LQ);
		r[TOP + 31] = Instruction("SQ", COST_MEMORY, OpMemory | OpStore | MemQuad, &R5900Interp_SQ, &R5900Disasm::SQ);
		r[TOP + 32] = Instruction("LB", COST_MEMORY, OpMemory | OpLoad | MemByte, &R5900Interp_LB, &R5900Disasm::LB);
		r[TOP + 33] = Instruction("LH", COST_MEMORY, OpMemory | OpLoad | MemHalf, &R5900Interp_LH, &R5900Disasm::LH);
		r[TOP + 34] = Instruction("LWL", COST_MEMORY, OpMemory | OpLoad | MemWord | OpLeft, &R5900Interp_LWL, &R5900Disasm::LWL);
		r[TOP + 35] = Instruction("LW", COST_MEMORY, OpMemory | OpLoad | MemWord, &R5900Interp_LW, &R5900Disasm::LW);
		// LBU has the same flags as LB, as LHU has those of LH and LWU those of LW: the flags give
		// direction and size, but not whether the value is sign-extended.
		r[TOP + 36] = Instruction("LBU", COST_MEMORY, OpMemory | OpLoad | MemByte, &R5900Interp_LBU, &R5900Disasm::LBU);
		r[TOP + 37] = Instruction("LHU", COST_MEMORY, OpMemory | OpLoad | MemHalf, &R5900Interp_LHU, &R5900Disasm::LHU);
		r[TOP + 38] = Instruction("LWR", COST_MEMORY, OpMemory | OpLoad | MemWord | OpRight, &R5900Interp_LWR, &R5900Disasm::LWR);
		r[TOP + 39] = Instruction("LWU", COST_MEMORY, OpMemory | OpLoad | MemWord, &R5900Interp_LWU, &R5900Disasm::LWU);
		r[TOP + 40] = Instruction("SB", COST_MEMORY, OpMemory | OpStore | MemByte, &R5900Interp_SB, &R5900Disasm::SB);
		r[TOP + 41] = Instruction("SH", COST_MEMORY, OpMemory | OpStore | MemHalf, &R5900Interp_SH, &R5900Disasm::SH);
		r[TOP + 42] = Instruction("SWL", COST_MEMORY, OpMemory | OpStore | MemWord | OpLeft, &R5900Interp_SWL, &R5900Disasm::SWL);
		r[TOP + 43] = Instruction("SW", COST_MEMORY, OpMemory | OpStore | MemWord, &R5900Interp_SW, &R5900Disasm::SW);
		r[TOP + 44] = Instruction("SDL", COST_MEMORY, OpMemory | OpStore | MemDouble | OpLeft, &R5900Interp_SDL, &R5900Disasm::SDL);
		r[TOP + 45] = Instruction("SDR", COST_MEMORY, OpMemory | OpStore | MemDouble | OpRight, &R5900Interp_SDR, &R5900Disasm::SDR);
		r[TOP + 46] = Instruction("SWR", COST_MEMORY, OpMemory | OpStore | MemWord | OpRight, &R5900Interp_SWR, &R5900Disasm::SWR);
		r[TOP + 47] = Instruction("CACHE", COST_DEFAULT, 0, &R5900Interp_CACHE, &R5900Disasm::CACHE);
		// The flags equal those of LW, so they do not show that the register is an FPU one. The
		// same holds for SWC1 against SW, and for LQC2 and SQC2 against LQ and SQ.
		r[TOP + 49] = Instruction("LWC1", COST_MEMORY, OpMemory | OpLoad | MemWord, &R5900Interp_LWC1, &R5900Disasm::LWC1);
		r[TOP + 51] = Instruction("PREF", COST_DEFAULT, 0, &R5900Interp_PREF, &R5900Disasm::PREF);
		r[TOP + 54] = Instruction("LQC2", COST_MEMORY, OpMemory | OpLoad | MemQuad, &R5900Interp_LQC2, &R5900Disasm::LQC2);
		r[TOP + 55] = Instruction("LD", COST_MEMORY, OpMemory | OpLoad | MemDouble, &R5900Interp_LD, &R5900Disasm::LD);
		r[TOP + 57] = Instruction("SWC1", COST_MEMORY, OpMemory | OpStore | MemWord, &R5900Interp_SWC1, &R5900Disasm::SWC1);
		r[TOP + 62] = Instruction("SQC2", COST_MEMORY, OpMemory | OpStore | MemQuad, &R5900Interp_SQC2, &R5900Disasm::SQC2);
		r[TOP + 63] = Instruction("SD", COST_MEMORY, OpMemory | OpStore | MemDouble, &R5900Interp_SD, &R5900Disasm::SD);
		// The three selectors of the top table come last, but their place in the sequence has no
		// effect, since their slots 16, 17 and 28 are not assigned above.
		r[TOP + 16] = Selector("COP0", &Cop0Record);
		r[TOP + 17] = Selector("COP1", &Cop1Record);
		r[TOP + 28] = Selector("MMI", &MmiRecord);
		// SPECIAL, by bits 0-5
		r[SPECIAL + 0] = Instruction("SLL", COST_DEFAULT, 0, &R5900Interp_SLL, &R5900Disasm::SLL);
		r[SPECIAL + 2] = Instruction("SRL", COST_DEFAULT, 0, &R5900Interp_SRL, &R5900Disasm::SRL);
		r[SPECIAL + 3] = Instruction("SRA", COST_DEFAULT, 0, &R5900Interp_SRA, &R5900Disasm::SRA);
		r[SPECIAL + 4] = Instruction("SLLV", COST_DEFAULT, 0, &R5900Interp_SLLV, &R5900Disasm::SLLV);
		r[SPECIAL + 6] = Instruction("SRLV", COST_DEFAULT, 0, &R5900Interp_SRLV, &R5900Disasm::SRLV);
		r[SPECIAL + 7] = Instruction("SRAV", COST_DEFAULT, 0, &R5900Interp_SRAV, &R5900Disasm::SRAV);
		r[SPECIAL + 8] = Instruction("JR", COST_DEFAULT, OpBranch | BranchJumpRegister, &R5900Interp_JR, &R5900Disasm::JR);
		r[SPECIAL + 9] = Instruction("JALR", COST_DEFAULT, OpBranch | BranchJumpRegister | OpLink, &R5900Interp_JALR, &R5900Disasm::JALR);
		// The two conditional moves differ only in the test flag: MOVZ moves when the tested
		// register is zero, MOVN when it is not.
		r[SPECIAL + 10] = Instruction("MOVZ", COST_DEFAULT, OpAlu | AluConditionalMove | AluMoveOnZero, &R5900Interp_MOVZ, &R5900Disasm::MOVZ);
		r[SPECIAL + 11] = Instruction("MOVN", COST_DEFAULT, OpAlu | AluConditionalMove | AluMoveOnNonZero, &R5900Interp_MOVN, &R5900Disasm::MOVN);
		// SYSCALL takes a ready-made flag value, as ERET does in C0, instead of flags combined on
		// the spot.
		r[SPECIAL + 12] = Instruction("SYSCALL", COST_DEFAULT, FlagsSyscall, &R5900Interp_SYSCALL, &R5900Disasm::SYSCALL);
		r[SPECIAL + 13] = Instruction("BREAK", COST_DEFAULT, 0, &R5900Interp_BREAK, &R5900Disasm::BREAK);
		r[SPECIAL + 15] = Instruction("SYNC", COST_DEFAULT, 0, &R5900Interp_SYNC, &R5900Disasm::SYNC);
		r[SPECIAL + 16] = Instruction("MFHI", COST_DEFAULT, 0, &R5900Interp_MFHI, &R5900Disasm::MFHI);
		r[SPECIAL + 17] = Instruction("MTHI", COST_DEFAULT, 0, &R5900Interp_MTHI, &R5900Disasm::MTHI);
		r[SPECIAL + 18] = Instruction("MFLO", COST_DEFAULT, 0, &R5900Interp_MFLO, &R5900Disasm::MFLO);
		r[SPECIAL + 19] = Instruction("MTLO", COST_DEFAULT, 0, &R5900Interp_MTLO, &R5900Disasm::MTLO);
		r[SPECIAL + 20] = Instruction("DSLLV", COST_DEFAULT, 0, &R5900Interp_DSLLV, &R5900Disasm::DSLLV);
		r[SPECIAL + 22] = Instruction("DSRLV", COST_DEFAULT, 0, &R5900Interp_DSRLV, &R5900Disasm::DSRLV);
		r[SPECIAL + 23] = Instruction("DSRAV", COST_DEFAULT, 0, &R5900Interp_DSRAV, &R5900Disasm::DSRAV);
		// The multiplies and divides cost 2 and 14 cycles in these units. MULT1 and DIV1 in the
		// MMI table use the same constants, as do their unsigned forms.
		r[SPECIAL + 24] = Instruction("MULT", COST_MULT, 0, &R5900Interp_MULT, &R5900Disasm::MULT);
		r[SPECIAL + 25] = Instruction("MULTU", COST_MULT, 0, &R5900Interp_MULTU, &R5900Disasm::MULTU);
		r[SPECIAL + 26] = Instruction("DIV", COST_DIV, 0, &R5900Interp_DIV, &R5900Disasm::DIV);
		r[SPECIAL + 27] = Instruction("DIVU", COST_DIV, 0, &R5900Interp_DIVU, &R5900Disasm::DIVU);
		r[SPECIAL + 32] = Instruction("ADD", COST_DEFAULT, OpAlu | AluAdd, &R5900Interp_ADD, &R5900Disasm::ADD);
		r[SPECIAL + 33] = Instruction("ADDU", COST_DEFAULT, OpAlu | AluAdd, &R5900Interp_ADDU, &R5900Disasm::ADDU);
		r[SPECIAL + 34] = Instruction("SUB", COST_DEFAULT, OpAlu | AluSubtract, &R5900Interp_SUB, &R5900Disasm::SUB);
		r[SPECIAL + 35] = Instruction("SUBU", COST_DEFAULT, OpAlu | AluSubtract, &R5900Interp_SUBU, &R5900Disasm::SUBU);
		r[SPECIAL + 36] = Instruction("AND", COST_DEFAULT, 0, &R5900Interp_AND, &R5900Disasm::AND);
		r[SPECIAL + 37] = Instruction("OR", COST_DEFAULT, 0, &R5900Interp_OR, &R5900Disasm::OR);
		r[SPECIAL + 38] = Instruction("XOR", COST_DEFAULT, 0, &R5900Interp_XOR, &R5900Disasm::XOR);
		r[SPECIAL + 39] = Instruction("NOR", COST_DEFAULT, 0, &R5900Interp_NOR, &R5900Disasm::NOR);
		r[SPECIAL + 40] = Instruction("MFSA", COST_DEFAULT, 0, &R5900Interp_MFSA, &R5900Disasm::MFSA);
		r[SPECIAL + 41] = Instruction("MTSA", COST_DEFAULT, 0, &R5900Interp_MTSA, &R5900Disasm::MTSA);
		r[SPECIAL + 42] = Instruction("SLT", COST_DEFAULT, 0, &R5900Interp_SLT, &R5900Disasm::SLT);
		r[SPECIAL + 43] = Instruction("SLTU", COST_DEFAULT, 0, &R5900Interp_SLTU, &R5900Disasm::SLTU);
		// The 64-bit forms repeat the flags of the 32-bit ones and add Op64Bit, so code that
		// handles AluAdd or AluSubtract must also check the width.
		r[SPECIAL + 44] = Instruction("DADD", COST_DEFAULT, OpAlu | AluAdd | Op64Bit, &R5900Interp_DADD, &R5900Disasm::DADD);
		r[SPECIAL + 45] = Instruction("DADDU", COST_DEFAULT, OpAlu | AluAdd | Op64Bit, &R5900Interp_DADDU, &R5900Disasm::DADDU);
		r[SPECIAL + 46] = Instruction("DSUB", COST_DEFAULT, OpAlu | AluSubtract | Op64Bit, &R5900Interp_DSUB, &R5900Disasm::DSUB);
		r[SPECIAL + 47] = Instruction("DSUBU", COST_DEFAULT, OpAlu | AluSubtract | Op64Bit, &R5900Interp_DSUBU, &R5900Disasm::DSUBU);
		// The conditional traps cost as much as a branch but carry no flags, so code looking for
		// OpBranch does not see them. The immediate forms in REGIMM are set up the same way.
		r[SPECIAL + 48] = Instruction("TGE", COST_BRANCH, 0, &R5900Interp_TGE, &R5900Disasm::TGE);
		r[SPECIAL + 49] = Instruction("TGEU", COST_BRANCH, 0, &R5900Interp_TGEU, &R5900Disasm::TGEU);
		r[SPECIAL + 50] = Instruction("TLT", COST_BRANCH, 0, &R5900Interp_TLT, &R5900Disasm::TLT);
		r[SPECIAL + 51] = Instruction("TLTU", COST_BRANCH, 0, &R5900Interp_TLTU, &R5900Disasm::TLTU);
		r[SPECIAL + 52] = Instruction("TEQ", COST_BRANCH, 0, &R5900Interp_TEQ, &R5900Disasm::TEQ);
		r[SPECIAL + 54] = Instruction("TNE", COST_BRANCH, 0, &R5900Interp_TNE, &R5900Disasm::TNE);
		r[SPECIAL + 56] = Instruction("DSLL", COST_DEFAULT, 0, &R5900Interp_DSLL, &R5900Disasm::DSLL);
		r[SPECIAL + 58] = Instruction("DSRL", COST_DEFAULT, 0, &R5900Interp_DSRL, &R5900Disasm::DSRL);
		r[SPECIAL + 59] = Instruction("DSRA", COST_DEFAULT, 0, &R5900Interp_DSRA, &R5900Disasm::DSRA);
		r[SPECIAL + 60] = Instruction("DSLL32", COST_DEFAULT, 0, &R5900Interp_DSLL32, &R5900Disasm::DSLL32);
		r[SPECIAL + 62] = Instruction("DSRL32", COST_DEFAULT, 0, &R5900Interp_DSRL32, &R5900Disasm::DSRL32);
		r[SPECIAL + 63] = Instruction("DSRA32", COST_DEFAULT, 0, &R5900Interp_DSRA32, &R5900Disasm::DSRA32);
		// REGIMM, by bits 16-20
		r[REGIMM + 0] = Instruction("BLTZ", COST_BRANCH, OpBranch | BranchGpr | BranchLessThanZero, &R5900Interp_BLTZ, &R5900Disasm::BLTZ);
		r[REGIMM + 1] = Instruction("BGEZ", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterOrEqualZero, &R5900Interp_BGEZ, &R5900Disasm::BGEZ);
		// The selecting field has a pattern here: its lowest bit chooses greater-or-equal over
		// less-than, and adding 2 gives the likely form.
		r[REGIMM + 2] = Instruction("BLTZL", COST_BRANCH, OpBranch | BranchGpr | BranchLessThanZero | OpLikely, &R5900Interp_BLTZL, &R5900Disasm::BLTZL);
		r[REGIMM + 3] = Instruction("BGEZL", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterOrEqualZero | OpLikely, &R5900Interp_BGEZL, &R5900Disasm::BGEZL);
		r[REGIMM + 8] = Instruction("TGEI", COST_BRANCH, 0, &R5900Interp_TGEI, &R5900Disasm::TGEI);
		r[REGIMM + 9] = Instruction("TGEIU", COST_BRANCH, 0, &R5900Interp_TGEIU, &R5900Disasm::TGEIU);
		r[REGIMM + 10] = Instruction("TLTI", COST_BRANCH, 0, &R5900Interp_TLTI, &R5900Disasm::TLTI);
		r[REGIMM + 11] = Instruction("TLTIU", COST_BRANCH, 0, &R5900Interp_TLTIU, &R5900Disasm::TLTIU);
		r[REGIMM + 12] = Instruction("TEQI", COST_BRANCH, 0, &R5900Interp_TEQI, &R5900Disasm::TEQI);
		r[REGIMM + 14] = Instruction("TNEI", COST_BRANCH, 0, &R5900Interp_TNEI, &R5900Disasm::TNEI);
		// Slots 16 to 19 repeat slots 0 to 3 with OpLink added. For example 19 is 16 + 2 + 1:
		// link, likely, greater or equal to zero, which is BGEZALL.
		r[REGIMM + 16] = Instruction("BLTZAL", COST_BRANCH, OpBranch | BranchGpr | BranchLessThanZero | OpLink, &R5900Interp_BLTZAL, &R5900Disasm::BLTZAL);
		r[REGIMM + 17] = Instruction("BGEZAL", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterOrEqualZero | OpLink, &R5900Interp_BGEZAL, &R5900Disasm::BGEZAL);
		r[REGIMM + 18] = Instruction("BLTZALL", COST_BRANCH, OpBranch | BranchGpr | BranchLessThanZero | OpLink | OpLikely, &R5900Interp_BLTZALL, &R5900Disasm::BLTZALL);
		r[REGIMM + 19] = Instruction("BGEZALL", COST_BRANCH, OpBranch | BranchGpr | BranchGreaterOrEqualZero | OpLink | OpLikely, &R5900Interp_BGEZALL, &R5900Disasm::BGEZALL);
		// REGIMM is not limited to branches and traps; these two have no flags and the default
		// cost, so the flags of the record must be checked rather than the table it came from.
		r[REGIMM + 24] = Instruction("MTSAB", COST_DEFAULT, 0, &R5900Interp_MTSAB, &R5900Disasm::MTSAB);
		r[REGIMM + 25] = Instruction("MTSAH", COST_DEFAULT, 0, &R5900Interp_MTSAH, &R5900Disasm::MTSAH);
		// MMI, by bits 0-5
		r[MMI + 8] = Selector("MMI0", &Mmi0Record);
		// The sub-table numbers do not rise with the field value: 8, 9, 40 and 41 lead to MMI0,
		// MMI2, MMI1 and MMI3 in that order.
		r[MMI + 9] = Selector("MMI2", &Mmi2Record);
		r[MMI + 40] = Selector("MMI1", &Mmi1Record);
		r[MMI + 41] = Selector("MMI3", &Mmi3Record);
		r[MMI + 0] = Instruction("MADD", COST_MULT, 0, &R5900Interp_MADD, &R5900Disasm::MADD);
		r[MMI + 1] = Instruction("MADDU", COST_MULT, 0, &R5900Interp_MADDU, &R5900Disasm::MADDU);
		r[MMI + 4] = Instruction("PLZCW", COST_MEMORY, 0, &R5900Interp_PLZCW, &R5900Disasm::PLZCW);
		// Slots 16 to 19 and 24 to 27 mirror the same slots of SPECIAL, with the R5900's second
		// HI/LO pair in place of the first.
		r[MMI + 16] = Instruction("MFHI1", COST_DEFAULT, 0, &R5900Interp_MFHI1, &R5900Disasm::MFHI1);
		r[MMI + 17] = Instruction("MTHI1", COST_DEFAULT, 0, &R5900Interp_MTHI1, &R5900Disasm::MTHI1);
		r[MMI + 18] = Instruction("MFLO1", COST_DEFAULT, 0, &R5900Interp_MFLO1, &R5900Disasm::MFLO1);
		r[MMI + 19] = Instruction("MTLO1", COST_DEFAULT, 0, &R5900Interp_MTLO1, &R5900Disasm::MTLO1);
		r[MMI + 24] = Instruction("MULT1", COST_MULT, 0, &R5900Interp_MULT1, &R5900Disasm::MULT1);
		r[MMI + 25] = Instruction("MULTU1", COST_MULT, 0, &R5900Interp_MULTU1, &R5900Disasm::MULTU1);
		r[MMI + 26] = Instruction("DIV1", COST_DIV, 0, &R5900Interp_DIV1, &R5900Disasm::DIV1);
		r[MMI + 27] = Instruction("DIVU1", COST_DIV, 0, &R5900Interp_DIVU1, &R5900Disasm::DIVU1);
		r[MMI + 32] = Instruction("MADD1", COST_MULT, 0, &R5900Interp_MADD1, &R5900Disasm::MADD1);
		r[MMI + 33] = Instruction("MADDU1", COST_MULT, 0, &R5900Interp_MADDU1, &R5900Disasm::MADDU1);
		// The lookup ends here without looking at bits 6-10, so the different forms of PMFHL share
		// one record and its handlers have to read the form from the word.
		r[MMI + 48] = Instruction("PMFHL", COST_MEMORY, 0, &R5900Interp_PMFHL, &R5900Disasm::PMFHL);
		r[MMI + 49] = Instruction("PMTHL", COST_MEMORY, 0, &R5900Interp_PMTHL, &R5900Disasm::PMTHL);
		r[MMI + 52] = Instruction("PSLLH", COST_MEMORY, 0, &R5900Interp_PSLLH, &R5900Disasm::PSLLH);
		r[MMI + 54] = Instruction("PSRLH", COST_MEMORY, 0, &R5900Interp_PSRLH, &R5900Disasm::PSRLH);
		r[MMI + 55] = Instruction("PSRAH", COST_MEMORY, 0, &R5900Interp_PSRAH, &R5900Disasm::PSRAH);
		r[MMI + 60] = Instruction("PSLLW", COST_MEMORY, 0, &R5900Interp_PSLLW, &R5900Disasm::PSLLW);
		r[MMI + 62] = Instruction("PSRLW", COST_MEMORY, 0, &R5900Interp_PSRLW, &R5900Disasm::PSRLW);
		r[MMI + 63] = Instruction("PSRAW", COST_MEMORY, 0, &R5900Interp_PSRAW, &R5900Disasm::PSRAW);
		// MMI0, by bits 6-10
		r[MMI0 + 0] = Instruction("PADDW", COST_MEMORY, 0, &R5900Interp_PADDW, &R5900Disasm::PADDW);
		// Slots 11 to 15, 28 and 29 of this table are not assigned and keep MMI_Unknown.
		r[MMI0 + 1] = Instruction("PSUBW", COST_MEMORY, 0, &R5900Interp_PSUBW, &R5900Disasm::PSUBW);
		r[MMI0 + 2] = Instruction("PCGTW", COST_MEMORY, 0, &R5900Interp_PCGTW, &R5900Disasm::PCGTW);
		r[MMI0 + 3] = Instruction("PMAXW", COST_MEMORY, 0, &R5900Interp_PMAXW, &R5900Disasm::PMAXW);
		r[MMI0 + 4] = Instruction("PADDH", COST_MEMORY, 0, &R5900Interp_PADDH, &R5900Disasm::PADDH);
		r[MMI0 + 5] = Instruction("PSUBH", COST_MEMORY, 0, &R5900Interp_PSUBH, &R5900Disasm::PSUBH);
		r[MMI0 + 6] = Instruction("PCGTH", COST_MEMORY, 0, &R5900Interp_PCGTH, &R5900Disasm::PCGTH);
		r[MMI0 + 7] = Instruction("PMAXH", COST_MEMORY, 0, &R5900Interp_PMAXH, &R5900Disasm::PMAXH);
		r[MMI0 + 8] = Instruction("PADDB", COST_MEMORY, 0, &R5900Interp_PADDB, &R5900Disasm::PADDB);
		r[MMI0 + 9] = Instruction("PSUBB", COST_MEMORY, 0, &R5900Interp_PSUBB, &R5900Disasm::PSUBB);
		r[MMI0 + 10] = Instruction("PCGTB", COST_MEMORY, 0, &R5900Interp_PCGTB, &R5900Disasm::PCGTB);
		r[MMI0 + 16] = Instruction("PADDSW", COST_MEMORY, 0, &R5900Interp_PADDSW, &R5900Disasm::PADDSW);
		r[MMI0 + 17] = Instruction("PSUBSW", COST_MEMORY, 0, &R5900Interp_PSUBSW, &R5900Disasm::PSUBSW);
		r[MMI0 + 18] = Instruction("PEXTLW", COST_MEMORY, 0, &R5900Interp_PEXTLW, &R5900Disasm::PEXTLW);
		r[MMI0 + 19] = Instruction("PPACW", COST_MEMORY, 0, &R5900Interp_PPACW, &R5900Disasm::PPACW);
		r[MMI0 + 20] = Instruction("PADDSH", COST_MEMORY, 0, &R5900Interp_PADDSH, &R5900Disasm::PADDSH);
		r[MMI0 + 21] = Instruction("PSUBSH", COST_MEMORY, 0, &R5900Interp_PSUBSH, &R5900Disasm::PSUBSH);
		r[MMI0 + 22] = Instruction("PEXTLH", COST_MEMORY, 0, &R5900Interp_PEXTLH, &R5900Disasm::PEXTLH);
		r[MMI0 + 23] = Instruction("PPACH", COST_MEMORY, 0, &R5900Interp_PPACH, &R5900Disasm::PPACH);
		r[MMI0 + 24] = Instruction("PADDSB", COST_MEMORY, 0, &R5900Interp_PADDSB, &R5900Disasm::PADDSB);
		r[MMI0 + 25] = Instruction("PSUBSB", COST_MEMORY, 0, &R5900Interp_PSUBSB, &R5900Disasm::PSUBSB);
		r[MMI0 + 26] = Instruction("PEXTLB", COST_MEMORY, 0, &R5900Interp_PEXTLB, &R5900Disasm::PEXTLB);
		r[MMI0 + 27] = Instruction("PPACB", COST_MEMORY, 0, &R5900Interp_PPACB, &R5900Disasm::PPACB);
		r[MMI0 + 30] = Instruction("PEXT5", COST_MEMORY, 0, &R5900Interp_PEXT5, &R5900Disasm::PEXT5);
		r[MMI0 + 31] = Instruction("PPAC5", COST_MEMORY, 0, &R5900Interp_PPAC5, &R5900Disasm::PPAC5);
		// MMI1, by bits 6-10
		r[MMI1 + 1] = Instruction("PABSW", COST_MEMORY, 0, &R5900Interp_PABSW, &R5900Disasm::PABSW);
		// Slot 0 of MMI1 has no instruction, unlike slot 0 of the other three sub-tables. The word
		// 0x70000028 therefore goes from top slot 28 to MMI slot 40 and ends at MMI1 + 0, which is
		// MMI_Unknown.
		r[MMI1 + 2] = Instruction("PCEQW", COST_MEMORY, 0, &R5900Interp_PCEQW, &R5900Disasm::PCEQW);
		r[MMI1 + 3] = Instruction("PMINW", COST_MEMORY, 0, &R5900Interp_PMINW, &R5900Disasm::PMINW);
		r[MMI1 + 4] = Instruction("PADSBH", COST_MEMORY, 0, &R5900Interp_PADSBH, &R5900Disasm::PADSBH);
		r[MMI1 + 5] = Instruction("PABSH", COST_MEMORY, 0, &R5900Interp_PABSH, &R5900Disasm::PABSH);
		r[MMI1 + 6] = Instruction("PCEQH", COST_MEMORY, 0, &R5900Interp_PCEQH, &R5900Disasm::PCEQH);
		r[MMI1 + 7] = Instruction("PMINH", COST_MEMORY, 0, &R5900Interp_PMINH, &R5900Disasm::PMINH);
		r[MMI1 + 10] = Instruction("PCEQB", COST_MEMORY, 0, &R5900Interp_PCEQB, &R5900Disasm::PCEQB);
		r[MMI1 + 16] = Instruction("PADDUW", COST_MEMORY, 0, &R5900Interp_PADDUW, &R5900Disasm::PADDUW);
		r[MMI1 + 17] = Instruction("PSUBUW", COST_MEMORY, 0, &R5900Interp_PSUBUW, &R5900Disasm::PSUBUW);
		r[MMI1 + 18] = Instruction("PEXTUW", COST_MEMORY, 0, &R5900Interp_PEXTUW, &R5900Disasm::PEXTUW);
		r[MMI1 + 20] = Instruction("PADDUH", COST_MEMORY, 0, &R5900Interp_PADDUH, &R5900Disasm::PADDUH);
		r[MMI1 + 21] = Instruction("PSUBUH", COST_MEMORY, 0, &R5900Interp_PSUBUH, &R5900Disasm::PSUBUH);
		r[MMI1 + 22] = Instruction("PEXTUH", COST_MEMORY, 0, &R5900Interp_PEXTUH, &R5900Disasm::PEXTUH);
		r[MMI1 + 24] = Instruction("PADDUB", COST_MEMORY, 0, &R5900Interp_PADDUB, &R5900Disasm::PADDUB);
		r[MMI1 + 25] = Instruction("PSUBUB", COST_MEMORY, 0, &R5900Interp_PSUBUB, &R5900Disasm::PSUBUB);
		r[MMI1 + 26] = Instruction("PEXTUB", COST_MEMORY, 0, &R5900Interp_PEXTUB, &R5900Disasm::PEXTUB);
		r[MMI1 + 27] = Instruction("QFSRV", COST_MEMORY, 0, &R5900Interp_QFSRV, &R5900Disasm::QFSRV);
		// MMI2, by bits 6-10
		r[MMI2 + 0] = Instruction("PMADDW", COST_MMI_MULT, 0, &R5900Interp_PMADDW, &R5900Disasm::PMADDW);
		r[MMI2 + 2] = Instruction("PSLLVW", COST_MEMORY, 0, &R5900Interp_PSLLVW, &R5900Disasm::PSLLVW);
		r[MMI2 + 3] = Instruction("PSRLVW", COST_MEMORY, 0, &R5900Interp_PSRLVW, &R5900Disasm::PSRLVW);
		r[MMI2 + 4] = Instruction("PMSUBW", COST_MMI_MULT, 0, &R5900Interp_PMSUBW, &R5900Disasm::PMSUBW);
		// PMFHI and PMFLO are charged like a parallel multiply, 3 cycles, whereas PMTHI and PMTLO
		// in MMI3 take the 1.75 cycles of COST_MEMORY.
		r[MMI2 + 8] = Instruction("PMFHI", COST_MMI_MULT, 0, &R5900Interp_PMFHI, &R5900Disasm::PMFHI);
		r[MMI2 + 9] = Instruction("PMFLO", COST_MMI_MULT, 0, &R5900Interp_PMFLO, &R5900Disasm::PMFLO);
		r[MMI2 + 10] = Instruction("PINTH", COST_MEMORY, 0, &R5900Interp_PINTH, &R5900Disasm::PINTH);
		r[MMI2 + 12] = Instruction("PMULTW", COST_MMI_MULT, 0, &R5900Interp_PMULTW, &R5900Disasm::PMULTW);
		r[MMI2 + 13] = Instruction("PDIVW", COST_MMI_DIV, 0, &R5900Interp_PDIVW, &R5900Disasm::PDIVW);
		r[MMI2 + 14] = Instruction("PCPYLD", COST_MEMORY, 0, &R5900Interp_PCPYLD, &R5900Disasm::PCPYLD);
		r[MMI2 + 16] = Instruction("PMADDH", COST_MMI_MULT, 0, &R5900Interp_PMADDH, &R5900Disasm::PMADDH);
		r[MMI2 + 17] = Instruction("PHMADH", COST_MMI_MULT, 0, &R5900Interp_PHMADH, &R5900Disasm::PHMADH);
		r[MMI2 + 18] = Instruction("PAND", COST_MEMORY, 0, &R5900Interp_PAND, &R5900Disasm::PAND);
		r[MMI2 + 19] = Instruction("PXOR", COST_MEMORY, 0, &R5900Interp_PXOR, &R5900Disasm::PXOR);
		r[MMI2 + 20] = Instruction("PMSUBH", COST_MMI_MULT, 0, &R5900Interp_PMSUBH, &R5900Disasm::PMSUBH);
		r[MMI2 + 21] = Instruction("PHMSBH", COST_MMI_MULT, 0, &R5900Interp_PHMSBH, &R5900Disasm::PHMSBH);
		r[MMI2 + 26] = Instruction("PEXEH", COST_MEMORY, 0, &R5900Interp_PEXEH, &R5900Disasm::PEXEH);
		r[MMI2 + 27] = Instruction("PREVH", COST_MEMORY, 0, &R5900Interp_PREVH, &R5900Disasm::PREVH);
		r[MMI2 + 28] = Instruction("PMULTH", COST_MMI_MULT, 0, &R5900Interp_PMULTH, &R5900Disasm::PMULTH);
		r[MMI2 + 29] = Instruction("PDIVBW", COST_MMI_DIV, 0, &R5900Interp_PDIVBW, &R5900Disasm::PDIVBW);
		r[MMI2 + 30] = Instruction("PEXEW", COST_MEMORY, 0, &R5900Interp_PEXEW, &R5900Disasm::PEXEW);
		r[MMI2 + 31] = Instruction("PROT3W", COST_MEMORY, 0, &R5900Interp_PROT3W, &R5900Disasm::PROT3W);
		// MMI3, by bits 6-10
		r[MMI3 + 0] = Instruction("PMADDUW", COST_MMI_MULT, 0, &R5900Interp_PMADDUW, &R5900Disasm::PMADDUW);
		r[MMI3 + 3] = Instruction("PSRAVW", COST_MEMORY, 0, &R5900Interp_PSRAVW, &R5900Disasm::PSRAVW);
		r[MMI3 + 8] = Instruction("PMTHI", COST_MEMORY, 0, &R5900Interp_PMTHI, &R5900Disasm::PMTHI);
		r[MMI3 + 9] = Instruction("PMTLO", COST_MEMORY, 0, &R5900Interp_PMTLO, &R5900Disasm::PMTLO);
		r[MMI3 + 10] = Instruction("PINTEH", COST_MEMORY, 0, &R5900Interp_PINTEH, &R5900Disasm::PINTEH);
		r[MMI3 + 12] = Instruction("PMULTUW", COST_MMI_MULT, 0, &R5900Interp_PMULTUW, &R5900Disasm::PMULTUW);
		r[MMI3 + 13] = Instruction("PDIVUW", COST_MMI_DIV, 0, &R5900Interp_PDIVUW, &R5900Disasm::PDIVUW);
		r[MMI3 + 14] = Instruction("PCPYUD", COST_MEMORY, 0, &R5900Interp_PCPYUD, &R5900Disasm::PCPYUD);
		r[MMI3 + 18] = Instruction("POR", COST_MEMORY, 0, &R5900Interp_POR, &R5900Disasm::POR);
		r[MMI3 + 19] = Instruction("PNOR", COST_MEMORY, 0, &R5900Interp_PNOR, &R5900Disasm::PNOR);
		r[MMI3 + 26] = Instruction("PEXCH", COST_MEMORY, 0, &R5900Interp_PEXCH, &R5900Disasm::PEXCH);
		r[MMI3 + 27] = Instruction("PCPYH", COST_MEMORY, 0, &R5900Interp_PCPYH, &R5900Disasm::PCPYH);
		r[MMI3 + 30] = Instruction("PEXCW", COST_MEMORY, 0, &R5900Interp_PEXCW, &R5900Disasm::PEXCW);
		// COP0, by bits 21-25; BC0 by bits 16-17; C0 by bits 0-5
		r[COP0 + 0] = Instruction("MFC0", COST_COP_MOVE, 0, &R5900Interp_MFC0, &R5900Disasm::MFC0);
		r[COP0 + 4] = Instruction("MTC0", COST_COP_MOVE, 0, &R5900Interp_MTC0, &R5900Disasm::MTC0);
		r[COP0 + 8] = Selector("COP0_BC0", &Bc0Record);
		// Only the field value 16 leads on to C0; 17 to 31 remain COP0_Unknown.
		r[COP0 + 16] = Selector("COP0_C0", &C0Record);
		// The condition comes from the coprocessor instead of a register, so these use BranchCop0
		// with BranchTrue or BranchFalse. BC1 follows the same layout with BranchCop1.
		r[BC0 + 0] = Instruction("BC0F", COST_BRANCH, OpBranch | BranchCop0 | BranchFalse, &R5900Interp_BC0F, &R5900Disasm::BC0F);
		r[BC0 + 1] = Instruction("BC0T", COST_BRANCH, OpBranch | BranchCop0 | BranchTrue, &R5900Interp_BC0T, &R5900Disasm::BC0T);
		r[BC0 + 2] = Instruction("BC0FL", COST_BRANCH, OpBranch | BranchCop0 | BranchFalse | OpLikely, &R5900Interp_BC0FL, &R5900Disasm::BC0FL);
		r[BC0 + 3] = Instruction("BC0TL", COST_BRANCH, OpBranch | BranchCop0 | BranchTrue | OpLikely, &R5900Interp_BC0TL, &R5900Disasm::BC0TL);
		r[C0 + 1] = Instruction("TLBR", COST_COP_MOVE, 0, &R5900Interp_TLBR, &R5900Disasm::TLBR);
		r[C0 + 2] = Instruction("TLBWI", COST_COP_MOVE, 0, &R5900Interp_TLBWI, &R5900Disasm::TLBWI);
		r[C0 + 6] = Instruction("TLBWR", COST_COP_MOVE, 0, &R5900Interp_TLBWR, &R5900Disasm::TLBWR);
		r[C0 + 8] = Instruction("TLBP", COST_COP_MOVE, 0, &R5900Interp_TLBP, &R5900Disasm::TLBP);
		r[C0 + 24] = Instruction("ERET", COST_COP_MOVE, FlagsEret, &R5900Interp_ERET, &R5900Disasm::ERET);
		r[C0 + 56] = Instruction("EI", COST_COP_MOVE, 0, &R5900Interp_EI, &R5900Disasm::EI);
		r[C0 + 57] = Instruction("DI", COST_COP_MOVE, 0, &R5900Interp_DI, &R5900Disasm::DI);
		// COP1, by bits 21-25; BC1 by bits 16-20; COP1_S and COP1_W by bits 0-5
		r[COP1 + 0] = Instruction("MFC1", COST_COP_MOVE, 0, &R5900Interp_MFC1, &R5900Disasm::MFC1);
		r[COP1 + 2] = Instruction("CFC1", COST_COP_MOVE, 0, &R5900Interp_CFC1, &R5900Disasm::CFC1);
		r[COP1 + 4] = Instruction("MTC1", COST_COP_MOVE, 0, &R5900Interp_MTC1, &R5900Disasm::MTC1);
		r[COP1 + 6] = Instruction("CTC1", COST_COP_MOVE, 0, &R5900Interp_CTC1, &R5900Disasm::CTC1);
		r[COP1 + 8] = Selector("COP1_BC1", &Bc1Record);
		// The field value 16 or 20 names the operand format, and each format has its own 64-slot
		// table. The same low six bits can thus mean different things: slot 32 is CVT_S in COP1_W
		// but COP1_Unknown in COP1_S.
		r[COP1 + 16] = Selector("COP1_S", &Cop1SRecord);
		r[COP1 + 20] = Selector("COP1_W", &Cop1WRecord);
		r[BC1 + 0] = Instruction("BC1F", COST_BRANCH, OpBranch | BranchCop1 | BranchFalse, &R5900Interp_BC1F, &R5900Disasm::BC1F);
		r[BC1 + 1] = Instruction("BC1T", COST_BRANCH, OpBranch | BranchCop1 | BranchTrue, &R5900Interp_BC1T, &R5900Disasm::BC1T);
		r[BC1 + 2] = Instruction("BC1FL", COST_BRANCH, OpBranch | BranchCop1 | BranchFalse | OpLikely, &R5900Interp_BC1FL, &R5900Disasm::BC1FL);
		r[BC1 + 3] = Instruction("BC1TL", COST_BRANCH, OpBranch | BranchCop1 | BranchTrue | OpLikely, &R5900Interp_BC1TL, &R5900Disasm::BC1TL);
		// The simple FPU operations, compares included, are charged like a coprocessor move, under
		// one cycle; multiplies cost 4 cycles, divide and square root 6, and RSQRT_S 8.
		r[COP1_S + 0] = Instruction("ADD_S", COST_COP_MOVE, 0, &R5900Interp_ADD_S, &R5900Disasm::ADD_S);
		r[COP1_S + 1] = Instruction("SUB_S", COST_COP_MOVE, 0, &R5900Interp_SUB_S, &R5900Disasm::SUB_S);
		r[COP1_S + 2] = Instruction("MUL_S", COST_FPU_MULT, 0, &R5900Interp_MUL_S, &R5900Disasm::MUL_S);
		r[COP1_S + 3] = Instruction("DIV_S", COST_FPU_DIV, 0, &R5900Interp_DIV_S, &R5900Disasm::DIV_S);
		r[COP1_S + 4] = Instruction("SQRT_S", COST_FPU_DIV, 0, &R5900Interp_SQRT_S, &R5900Disasm::SQRT_S);
		r[COP1_S + 5] = Instruction("ABS_S", COST_COP_MOVE, 0, &R5900Interp_ABS_S, &R5900Disasm::ABS_S);
		r[COP1_S + 6] = Instruction("MOV_S", COST_COP_MOVE, 0, &R5900Interp_MOV_S, &R5900Disasm::MOV_S);
		r[COP1_S + 7] = Instruction("NEG_S", COST_COP_MOVE, 0, &R5900Interp_NEG_S, &R5900Disasm::NEG_S);
		r[COP1_S + 22] = Instruction("RSQRT_S", COST_FPU_RSQRT, 0, &R5900Interp_RSQRT_S, &R5900Disasm::RSQRT_S);
		r[COP1_S + 24] = Instruction("ADDA_S", COST_COP_MOVE, 0, &R5900Interp_ADDA_S, &R5900Disasm::ADDA_S);
		r[COP1_S + 25] = Instruction("SUBA_S", COST_COP_MOVE, 0, &R5900Interp_SUBA_S, &R5900Disasm::SUBA_S);
		r[COP1_S + 26] = Instruction("MULA_S", COST_FPU_MULT, 0, &R5900Interp_MULA_S, &R5900Disasm::MULA_S);
		r[COP1_S + 28] = Instruction("MADD_S", COST_FPU_MULT, 0, &R5900Interp_MADD_S, &R5900Disasm::MADD_S);
		r[COP1_S + 29] = Instruction("MSUB_S", COST_FPU_MULT, 0, &R5900Interp_MSUB_S, &R5900Disasm::MSUB_S);
		r[COP1_S + 30] = Instruction("MADDA_S", COST_FPU_MULT, 0, &R5900Interp_MADDA_S, &R5900Disasm::MADDA_S);
		r[COP1_S + 31] = Instruction("MSUBA_S", COST_FPU_MULT, 0, &R5900Interp_MSUBA_S, &R5900Disasm::MSUBA_S);
		r[COP1_S + 36] = Instruction("CVT_W", COST_COP_MOVE, 0, &R5900Interp_CVT_W, &R5900Disasm::CVT_W);
		r[COP1_S + 40] = Instruction("MAX_S", COST_COP_MOVE, 0, &R5900Interp_MAX_S, &R5900Disasm::MAX_S);
		r[COP1_S + 41] = Instruction("MIN_S", COST_COP_MOVE, 0, &R5900Interp_MIN_S, &R5900Disasm::MIN_S);
		r[COP1_S + 48] = Instruction("C_F", COST_COP_MOVE, 0, &R5900Interp_C_F, &R5900Disasm::C_F);
		r[COP1_S + 50] = Instruction("C_EQ", COST_COP_MOVE, 0, &R5900Interp_C_EQ, &R5900Disasm::C_EQ);
		r[COP1_S + 52] = Instruction("C_LT", COST_COP_MOVE, 0, &R5900Interp_C_LT, &R5900Disasm::C_LT);
		r[COP1_S + 54] = Instruction("C_LE", COST_COP_MOVE, 0, &R5900Interp_C_LE, &R5900Disasm::C_LE);
		// The sole instruction in COP1_W; its other 63 slots stay COP1_Unknown.
		r[COP1_W + 32] = Instruction("CVT_S", COST_COP_MOVE, 0, &R5900Interp_CVT_S, &R5900Disasm::CVT_S);
		return r;
	}

	// Being constexpr, the array is complete before any code runs, so lookups also work from the
	// initializers of other static objects. Its contents never change, and references into it stay
	// valid for the whole run of the program.
	constexpr std::array<R5900Opcode, R5900_OPCODE_RECORDS> s_records = BuildRecords();

	// Each selector picks the record of its table at the field's value.
	template <std::size_t Table, std::uint32_t Shift, std::uint32_t Mask>
	const R5900Opcode& Pick(std::uint32_t code)
	{
		// There is no bounds check: the mask is what keeps the index inside the table, so it must
		// be at most the table size minus one, 63 for 64 slots and 31 for 32. A larger mask would
		// read into the next table without any error.
		return s_records[Table + ((code >> Shift) & Mask)];
	}

	const R5900Opcode& SpecialRecord(std::uint32_t code)
	{
		// The word 0x00621021 has 33 in its low six bits, so it picks record 64 + 33 = 97, ADDU.
		// The all-zero word, the usual MIPS no-op, picks slot 0, SLL.
		return Pick<SPECIAL, 0, 63>(code);
	}

	const R5900Opcode& RegimmRecord(std::uint32_t code)
	{
		// For 0x04110000 the field is 17, giving record 128 + 17 = 145, BGEZAL.
		return Pick<REGIMM, 16, 31>(code);
	}

	const R5900Opcode& MmiRecord(std::uint32_t code)
	{
		return Pick<MMI, 0, 63>(code);
	}

	const R5900Opcode& Mmi0Record(std::uint32_t code)
	{
		// The low six bits were already used to reach this table, so the next field up decides.
		// For 0x70000408 they are 8, which leads here, and bits 6-10 hold 16, giving record 240,
		// PADDSW.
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
		// This may be a middle step: ERET, 0x42000018, has 16 in this field, which selects C0, and
		// 24 in its low six bits, which selects record 416 + 24 = 440.
		return Pick<COP0, 21, 31>(code);
	}

	// Only bits 16-17 select: bits 18-20 are ignored.
	const R5900Opcode& Bc0Record(std::uint32_t code)
	{
		// The mask of 3 reaches only the first four of the table's 32 slots, so a field value of 5
		// gives slot 1, BC0T. The other 28 slots are never the result of a lookup but still appear
		// in the full record list.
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
		// All five bits count here, unlike in BC0: a field value of 5 lands on COP1_Unknown, not
		// on BC1T.
		return Pick<BC1, 16, 31>(code);
	}

	const R5900Opcode& Cop1SRecord(std::uint32_t code)
	{
		return Pick<COP1_S, 0, 63>(code);
	}

	const R5900Opcode& Cop1WRecord(std::uint32_t code)
	{
		// For 0x46800020 the format field is 20, which leads here, and the low six bits are 32,
		// giving record 608 + 32 = 640, CVT_S.
		return Pick<COP1_W, 0, 63>(code);
	}
} // namespace

// Resolves any 32-bit word to a leaf record; there is no failure result, since undefined words end
// on an unknown record. The returned reference points into the constant array, so it can be kept,
// and equal addresses mean the same slot.
const R5900Opcode& R5900FindOpcode(std::uint32_t code)
{
	// Shifting an unsigned 32-bit value right by 26 leaves 0 to 63, exactly the top table, so no
	// mask is needed.
	const R5900Opcode* record = &s_records[TOP + (code >> 26)];
	// Each selector gets the full word and extracts its own field. The loop ends because selectors
	// only lead to tables further down, two steps at most: 0x70000008 goes from top slot 28 to MMI
	// slot 8 to MMI0 slot 0, PADDW. A selector that led back to an earlier table could make it run
	// forever.
	while (record->subTable)
		record = &record->subTable(code);
	return *record;
}

// Looks up the word held in cpuRegs.code at the time of the call, so the result is only right once
// the instruction of interest has been stored there.
const R5900Opcode& R5900CurrentOpcode()
{
	return R5900FindOpcode(cpuRegs.code);
}

// Gives a view of all 672 records in table order, without copying. It includes the selector
// records, so a caller that goes through it must skip those with a subTable before using their
// handlers, cost or flags. Names are not unique either, as the unknown records repeat.
std::span<const R5900Opcode, R5900_OPCODE_RECORDS> R5900OpcodeRecords()
{
	return s_records;
}

// Runs for the unassigned slots of the top, SPECIAL and REGIMM tables. It does nothing and logs
// nothing, unlike the three handlers below, so such an instruction passes silently.
void R5900Interp_Unknown()
{
}

// Like the two handlers after it, this logs a message and returns; it changes no CPU state and
// raises no exception itself. The message does not include the instruction word.
void R5900Interp_MMI_Unknown()
{
	Logging::InfoWarningPrintf("Unknown MMI opcode called");
}

void R5900Interp_COP0_Unknown()
{
	Logging::InfoWarningPrintf("Unknown COP0 opcode called");
}

// Serves all four FPU tables, so an unassigned BC1 or COP1_W slot gives the same message as one in
// COP1 itself.
void R5900Interp_COP1_Unknown()
{
	Logging::InfoWarningPrintf("Unknown FPU/COP1 opcode called");
}
