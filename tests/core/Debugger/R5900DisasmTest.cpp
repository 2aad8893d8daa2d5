// The EE disassembler: the text of every instruction record of the opcode tables, for words made
// by the tests' assembler, and the rules of the simplified forms and operand texts.

#include "MipsAssembler.h"
#include "VuAssembler.h"

#include "core/Debugger/R5900Disasm.h"
#include "core/EE/R5900OpcodeTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;
	using kvex::test::vu::vf;

	// Takes the overload that returns a new string, so each case starts from empty text; the
	// overload that appends to a caller's string has its own test, AppendsBehindExistingText.
	std::string Text(std::uint32_t word, std::uint32_t address, bool simplify)
	{
		return R5900Disasm::DisassembleOp(word, address, simplify);
	}

	// Asks the opcode tables, not the disassembler, which record a word decodes to. That gives the
	// form test a second opinion: a text can look right while the word belongs to another record.
	std::string RecordName(std::uint32_t word)
	{
		const R5900Opcode& op = R5900FindOpcode(word);
		// The name sits in a fixed-size field. strnlen stops at the size of that field, so a name
		// that fills it without a terminating zero is still read within bounds.
		return std::string(op.name, strnlen(op.name, sizeof(op.name)));
	}

	// One row for each opcode record: the record the word must decode to, and the exact text in
	// both modes. Rows are aggregates filled by position, so a new field or a changed order
	// touches the SAME macro and the free-encoding rows at the end of the table.
	struct FormCase
	{
		// Spelled as in the opcode tables, not as in the printed text: ADD_S prints add.s and
		// CVT_W prints cvt.w.s. The coverage check looks records up by this spelling.
		const char* record;
		// Holds the complete encoding, operands included, because the printers read the registers
		// and immediates from it.
		std::uint32_t word;
		// The text with the simplify flag clear, and with it set.
		const char* plain;
		// Equal to plain wherever no short form applies. The SAME rows give their register
		// operands different, non-zero registers for this reason; a repeated or zero register
		// could trigger a shorthand, and such words belong in the edge-case table further down.
		const char* simplified;
	};

	// Operands fill distinct fields (rd a0, rs a1, rt a2) so that a field read from the wrong bits
	// shows. Every word is disassembled at address 0: branch targets read ->$0x00000040.
#define W(...) MipsWord([](MipsAssembler& a) { a.__VA_ARGS__; })
// The emit argument is an assembler call such as addi(a2, a1, -2). Its commas are inside
// parentheses, so the preprocessor passes it on as one argument, and W turns it into a member call
// on the assembler. The single text serves as both the plain and the simplified expectation.
#define SAME(record, emit, text) {record, W(emit), text, text}
// A macro and not a constant, because the rows rely on the compiler joining neighbouring string
// literals: "b\t" B becomes one literal. The value follows from the branch rule: at address 0 the
// offset field is (0x40 - 4) / 4 = 15, and 0 + 4 + 15 * 4 gives 0x40 again.
#define B "->$0x00000040"

	// The texts are compared character by character, so uneven spacing is part of the expectation:
	// addi prints a space after its first comma, addiu does not. Rows are grouped by decoding
	// table. A new opcode record needs a row here, or the coverage check of the form test fails.
	const std::vector<FormCase>& FormCases()
	{
		// Built on the first call and kept, so the assembler runs inside a test and not during
		// static initialization. Load and store offsets print as a sign and hex digits padded with
		// spaces to four places: 16 gives "0x  10", -8 gives "-0x   8" and -32768 gives "-0x8000".
		// The immediate of addiu is signed without padding (-2 gives -0x2), while addi shows the
		// raw 16 bits (-2 gives 0xFFFE).
		static const std::vector<FormCase> cases = {
			// main opcodes
			SAME("J", j(0x00400000), "j\t->$0x00400000"),
			SAME("JAL", jal(0x00400000), "jal\t->$0x00400000"),
			SAME("BEQ", beq(a1, a2, 0x40), "beq\ta1, a2, " B),
			SAME("BNE", bne(a1, a2, 0x40), "bne\ta1, a2, " B),
			SAME("BLEZ", blez(a1, 0x40), "blez\ta1, " B),
			SAME("BGTZ", bgtz(a1, 0x40), "bgtz\ta1, " B),
			SAME("ADDI", addi(a2, a1, -2), "addi\ta2, a1, 0xFFFE"),
			SAME("ADDIU", addiu(a2, a1, -2), "addiu\ta2,a1, -0x2"),
			SAME("SLTI", slti(a2, a1, 16), "slti\ta2,a1, 0x0010"),
			SAME("SLTIU", sltiu(a2, a1, -1), "sltiu\ta2,a1, 0xFFFF"),
			SAME("ANDI", andi(a2, a1, 0xff00), "andi\ta2,a1, 0xFF00"),
			SAME("ORI", ori(a2, a1, 0x12), "ori\ta2,a1, 0x12"),
			SAME("XORI", xori(a2, a1, 0x12), "xori\ta2,a1, 0x0012"),
			SAME("LUI", lui(a2, 0x8001), "lui\ta2, 0x8001"),
			SAME("COP2", qmfc2(a2, vf(3)), "qmfc2\ta2, vf03"),
			SAME("BEQL", beql(a1, a2, 0x40), "beql\ta1, a2, " B),
			SAME("BNEL", bnel(a1, a2, 0x40), "bnel\ta1, a2, " B),
			SAME("BLEZL", blezl(a1, 0x40), "blezl\ta1, " B),
			SAME("BGTZL", bgtzl(a1, 0x40), "bgtzl\ta1, " B),
			SAME("DADDI", daddi(a2, a1, -2), "daddi\ta2,a1, 0xFFFE"),
			SAME("DADDIU", daddiu(a2, a1, 3), "daddiu\ta2,a1, 0x0003"),
			SAME("LDL", ldl(a2, 16, a1), "ldl\ta2, 0x  10(a1)"),
			SAME("LDR", ldr(a2, 16, a1), "ldr\ta2, 0x  10(a1)"),
			SAME("LQ", lq(a2, 16, a1), "lq\ta2, 0x  10(a1)"),
			SAME("SQ", sq(a2, 16, a1), "sq\ta2, 0x  10(a1)"),
			SAME("LB", lb(a2, -8, a1), "lb\ta2, -0x   8(a1)"),
			SAME("LH", lh(a2, 16, a1), "lh\ta2, 0x  10(a1)"),
			SAME("LWL", lwl(a2, 16, a1), "lwl\ta2, 0x  10(a1)"),
			SAME("LW", lw(a2, 0x7ff0, sp), "lw\ta2, 0x7FF0(sp)"),
			SAME("LBU", lbu(a2, 16, a1), "lbu\ta2, 0x  10(a1)"),
			SAME("LHU", lhu(a2, 16, a1), "lhu\ta2, 0x  10(a1)"),
			SAME("LWR", lwr(a2, 16, a1), "lwr\ta2, 0x  10(a1)"),
			SAME("LWU", lwu(a2, 16, a1), "lwu\ta2, 0x  10(a1)"),
			SAME("SB", sb(a2, 16, a1), "sb\ta2, 0x  10(a1)"),
			SAME("SH", sh(a2, 16, a1), "sh\ta2, 0x  10(a1)"),
			SAME("SWL", swl(a2, 16, a1), "swl\ta2, 0x  10(a1)"),
			SAME("SW", sw(a2, -32768, a1), "sw\ta2, -0x8000(a1)"),
			SAME("SDL", sdl(a2, 16, a1), "sdl\ta2, 0x  10(a1)"),
			SAME("SDR", sdr(a2, 16, a1), "sdr\ta2, 0x  10(a1)"),
			SAME("SWR", swr(a2, 16, a1), "swr\ta2, 0x  10(a1)"),
			SAME("CACHE", cache(7, 16, a1), "cache   ---"),
			SAME("LWC1", lwc1(f(3), -8, a1), "lwc1\tf03, -0x   8(a1)"),
			SAME("PREF", pref(0, 16, a1), "pref ---"),
			SAME("LQC2", lqc2(vf(31), 16, a1), "lqc2\tvf31, 0x  10(a1)"),
			SAME("LD", ld(a2, 16, a1), "ld\ta2, 0x  10(a1)"),
			SAME("SWC1", swc1(f(31), 16, a1), "swc1\tf31, 0x  10(a1)"),
			SAME("SQC2", sqc2(vf(3), 16, a1), "sqc2\tvf03, 0x  10(a1)"),
			SAME("SD", sd(a2, 16, a1), "sd\ta2, 0x  10(a1)"),
			// SPECIAL
			SAME("SLL", sll(a0, a2, 3), "sll\ta0, a2, 0x03"),
			SAME("SRL", srl(a0, a2, 3), "srl\ta0,a2, 0x03"),
			SAME("SRA", sra(a0, a2, 31), "sra\ta0,a2, 0x1F"),
			SAME("SLLV", sllv(a0, a2, a1), "sllv\ta0,a2, a1"),
			SAME("SRLV", srlv(a0, a2, a1), "srlv\ta0,a2, a1"),
			SAME("SRAV", srav(a0, a2, a1), "srav\ta0,a2, a1"),
			SAME("JR", jr(ra), "jr\t->ra"),
			SAME("JALR", jalr(a0, a1), "jalr\ta0, ->a1"),
			SAME("MOVZ", movz(a0, a1, a2), "movz\ta0, a1, a2"),
			SAME("MOVN", movn(a0, a1, a2), "movn\ta0, a1, a2"),
			SAME("SYSCALL", syscall(5), "syscall ---"),
			SAME("BREAK", break_(1), "break   ---"),
			SAME("SYNC", sync(), "SYNC"),
			SAME("MFHI", mfhi(a0), "mfhi\ta0"),
			SAME("MTHI", mthi(a1), "mthi\ta1"),
			SAME("MFLO", mflo(a0), "mflo\ta0"),
			SAME("MTLO", mtlo(a1), "mtlo\ta1"),
			SAME("DSLLV", dsllv(a0, a2, a1), "dsllv\ta0,a2, a1"),
			SAME("DSRLV", dsrlv(a0, a2, a1), "dsrlv\ta0,a2, a1"),
			SAME("DSRAV", dsrav(a0, a2, a1), "dsrav\ta0,a2, a1"),
			SAME("MULT", mult(a0, a1, a2), "mult\ta0, a1, a2"),
			SAME("MULTU", multu(a0, a1, a2), "multu\ta0, a1, a2"),
			SAME("DIV", div(a1, a2), "div\ta1, a2"),
			SAME("DIVU", divu(a1, a2), "divu\ta1, a2"),
			SAME("ADD", add(a0, a1, a2), "add\ta0, a1, a2"),
			SAME("ADDU", addu(a0, a1, a2), "addu\ta0, a1, a2"),
			SAME("SUB", sub(a0, a1, a2), "sub\ta0,a1, a2"),
			SAME("SUBU", subu(a0, a1, a2), "subu\ta0,a1, a2"),
			SAME("AND", and_(a0, a1, a2), "and\ta0,a1, a2"),
			SAME("OR", or_(a0, a1, a2), "or\ta0,a1, a2"),
			SAME("XOR", xor_(a0, a1, a2), "xor\ta0,a1, a2"),
			SAME("NOR", nor(a0, a1, a2), "nor\ta0,a1, a2"),
			SAME("MFSA", mfsa(a0), "mfsa\ta0"),
			SAME("MTSA", mtsa(a1), "mtsa\ta1"),
			SAME("SLT", slt(a0, a1, a2), "slt\ta0,a1, a2"),
			SAME("SLTU", sltu(a0, a1, a2), "sltu\ta0,a1, a2"),
			SAME("DADD", dadd(a0, a1, a2), "dadd\ta0, a1, a2"),
			SAME("DADDU", daddu(a0, a1, a2), "daddu\ta0, a1, a2"),
			SAME("DSUB", dsub(a0, a1, a2), "dsub\ta0,a1, a2"),
			SAME("DSUBU", dsubu(a0, a1, a2), "dsubu\ta0,a1, a2"),
			SAME("TGE", tge(a1, a2), "tge\ta1, a2"),
			SAME("TGEU", tgeu(a1, a2), "tgeu\ta1, a2"),
			SAME("TLT", tlt(a1, a2), "tlt\ta1, a2"),
			SAME("TLTU", tltu(a1, a2), "tltu\ta1, a2"),
			SAME("TEQ", teq(a1, a2), "teq\ta1, a2"),
			SAME("TNE", tne(a1, a2), "tne\ta1, a2"),
			SAME("DSLL", dsll(a0, a2, 3), "dsll\ta0,a2, 0x03"),
			SAME("DSRL", dsrl(a0, a2, 3), "dsrl\ta0,a2, 0x03"),
			SAME("DSRA", dsra(a0, a2, 3), "dsra\ta0,a2, 0x03"),
			SAME("DSLL32", dsll32(a0, a2, 3), "dsll32\ta0,a2, 0x03"),
			SAME("DSRL32", dsrl32(a0, a2, 3), "dsrl32\ta0,a2, 0x03"),
			SAME("DSRA32", dsra32(a0, a2, 3), "dsra32\ta0,a2, 0x03"),
			// REGIMM
			SAME("BLTZ", bltz(a1, 0x40), "bltz\ta1, " B),
			SAME("BGEZ", bgez(a1, 0x40), "bgez\ta1, " B),
			SAME("BLTZL", bltzl(a1, 0x40), "bltzl\ta1, " B),
			SAME("BGEZL", bgezl(a1, 0x40), "bgezl\ta1, " B),
			SAME("TGEI", tgei(a1, -1), "tgei\ta1, 0xFFFF"),
			SAME("TGEIU", tgeiu(a1, 16), "tgeiu\ta1,0x0010"),
			SAME("TLTI", tlti(a1, 16), "tlti\ta1, 0x0010"),
			SAME("TLTIU", tltiu(a1, 16), "tltiu\ta1,0x0010"),
			SAME("TEQI", teqi(a1, 16), "teqi\ta1, 0x0010"),
			SAME("TNEI", tnei(a1, 16), "tnei\ta1, 0x0010"),
			SAME("BLTZAL", bltzal(a1, 0x40), "bltzal\ta1, " B),
			SAME("BGEZAL", bgezal(a1, 0x40), "bgezal\ta1, " B),
			SAME("BLTZALL", bltzall(a1, 0x40), "bltzall\ta1, " B),
			SAME("BGEZALL", bgezall(a1, 0x40), "bgezall\ta1, " B),
			SAME("MTSAB", mtsab(a1, 3), "mtsab\ta1, 0x0003"),
			SAME("MTSAH", mtsah(a1, 3), "mtsah\ta1, 0x0003"),
			// MMI
			SAME("MADD", madd(a0, a1, a2), "madd\ta0, a1, a2"),
			SAME("MADDU", maddu(a0, a1, a2), "maddu\ta0, a1, a2"),
			SAME("PLZCW", plzcw(a0, a1), "plzcw\ta0, a1"),
			SAME("MFHI1", mfhi1(a0), "mfhi1\ta0"),
			SAME("MTHI1", mthi1(a1), "mthi1\ta1"),
			SAME("MFLO1", mflo1(a0), "mflo1\ta0"),
			SAME("MTLO1", mtlo1(a1), "mtlo1\ta1"),
			SAME("MULT1", mult1(a0, a1, a2), "mult1\ta0, a1, a2"),
			SAME("MULTU1", multu1(a0, a1, a2), "multu1\ta0, a1, a2"),
			SAME("DIV1", div1(a1, a2), "div1\ta1, a2"),
			SAME("DIVU1", divu1(a1, a2), "divu1\ta1, a2"),
			SAME("MADD1", madd1(a0, a1, a2), "madd1\ta0, a1, a2"),
			SAME("MADDU1", maddu1(a0, a1, a2), "maddu1\ta0, a1, a2"),
			SAME("PMFHL", pmfhl_slw(a0), "pmfhl.slw \ta0"),
			SAME("PMTHL", pmthl_lw(a1), "pmthl.lw \ta1"),
			SAME("PSLLH", psllh(a0, a2, 3), "psllh   \ta0, a2, 0x03"),
			SAME("PSRLH", psrlh(a0, a2, 3), "psrlh   \ta0, a2, 0x03"),
			SAME("PSRAH", psrah(a0, a2, 3), "psrah   \ta0, a2, 0x03"),
			SAME("PSLLW", psllw(a0, a2, 3), "psllw   \ta0, a2, 0x03"),
			SAME("PSRLW", psrlw(a0, a2, 3), "psrlw   \ta0, a2, 0x03"),
			SAME("PSRAW", psraw(a0, a2, 31), "psraw   \ta0, a2, 0x1F"),
			// MMI0
			SAME("PADDW", paddw(a0, a1, a2), "paddw\ta0, a1, a2"),
			SAME("PSUBW", psubw(a0, a1, a2), "psubw\ta0, a1, a2"),
			SAME("PCGTW", pcgtw(a0, a1, a2), "pcgtw\ta0, a1, a2"),
			SAME("PMAXW", pmaxw(a0, a1, a2), "pmaxw\ta0, a1, a2"),
			SAME("PADDH", paddh(a0, a1, a2), "paddh\ta0, a1, a2"),
			SAME("PSUBH", psubh(a0, a1, a2), "psubh\ta0, a1, a2"),
			SAME("PCGTH", pcgth(a0, a1, a2), "pcgth\ta0, a1, a2"),
			SAME("PMAXH", pmaxh(a0, a1, a2), "pmaxh\ta0, a1, a2"),
			SAME("PADDB", paddb(a0, a1, a2), "paddb\ta0, a1, a2"),
			SAME("PSUBB", psubb(a0, a1, a2), "psubb\ta0, a1, a2"),
			SAME("PCGTB", pcgtb(a0, a1, a2), "pcgtb\ta0, a1, a2"),
			SAME("PADDSW", paddsw(a0, a1, a2), "paddsw\ta0, a1, a2"),
			SAME("PSUBSW", psubsw(a0, a1, a2), "psubsw\ta0, a1, a2"),
			SAME("PEXTLW", pextlw(a0, a1, a2), "pextlw\ta0, a1, a2"),
			SAME("PPACW", ppacw(a0, a1, a2), "ppacw\ta0, a1, a2"),
			SAME("PADDSH", paddsh(a0, a1, a2), "paddsh\ta0, a1, a2"),
			SAME("PSUBSH", psubsh(a0, a1, a2), "psubsh\ta0, a1, a2"),
			SAME("PEXTLH", pextlh(a0, a1, a2), "pextlh\ta0, a1, a2"),
			SAME("PPACH", ppach(a0, a1, a2), "ppach\ta0, a1, a2"),
			SAME("PADDSB", paddsb(a0, a1, a2), "paddsb\ta0, a1, a2"),
			SAME("PSUBSB", psubsb(a0, a1, a2), "psubsb\ta0, a1, a2"),
			SAME("PEXTLB", pextlb(a0, a1, a2), "pextlb\ta0, a1, a2"),
			SAME("PPACB", ppacb(a0, a1, a2), "ppacb\ta0, a1, a2"),
			SAME("PEXT5", pext5(a0, a2), "pext5\ta0, a2"),
			SAME("PPAC5", ppac5(a0, a2), "ppac5\ta0, a2"),
			// MMI1
			SAME("PABSW", pabsw(a0, a2), "pabsw\ta0, a2"),
			SAME("PCEQW", pceqw(a0, a1, a2), "pceqw\ta0, a1, a2"),
			SAME("PMINW", pminw(a0, a1, a2), "pminw\ta0, a1, a2"),
			SAME("PADSBH", padsbh(a0, a1, a2), "padsbh\ta0, a1, a2"),
			SAME("PABSH", pabsh(a0, a2), "pabsh\ta0, a2"),
			SAME("PCEQH", pceqh(a0, a1, a2), "pceqh\ta0, a1, a2"),
			SAME("PMINH", pminh(a0, a1, a2), "pminh\ta0, a1, a2"),
			SAME("PCEQB", pceqb(a0, a1, a2), "pceqb\ta0, a1, a2"),
			SAME("PADDUW", padduw(a0, a1, a2), "padduw\ta0, a1, a2"),
			SAME("PSUBUW", psubuw(a0, a1, a2), "psubuw\ta0, a1, a2"),
			SAME("PEXTUW", pextuw(a0, a1, a2), "pextuw\ta0, a1, a2"),
			SAME("PADDUH", padduh(a0, a1, a2), "padduh\ta0, a1, a2"),
			SAME("PSUBUH", psubuh(a0, a1, a2), "psubuh\ta0, a1, a2"),
			SAME("PEXTUH", pextuh(a0, a1, a2), "pextuh\ta0, a1, a2"),
			SAME("PADDUB", paddub(a0, a1, a2), "paddub\ta0, a1, a2"),
			SAME("PSUBUB", psubub(a0, a1, a2), "psubub\ta0, a1, a2"),
			SAME("PEXTUB", pextub(a0, a1, a2), "pextub\ta0, a1, a2"),
			SAME("QFSRV", qfsrv(a0, a1, a2), "qfsrv\ta0, a1, a2"),
			// MMI2
			SAME("PMADDW", pmaddw(a0, a1, a2), "pmaddw\ta0, a1, a2"),
			// psllvw and psrlvw print rd, rs, rt (the assembler takes rd, rt, rs)
			SAME("PSLLVW", psllvw(a0, a2, a1), "psllvw\ta0, a1, a2"),
			SAME("PSRLVW", psrlvw(a0, a2, a1), "psrlvw\ta0, a1, a2"),
			SAME("PMSUBW", pmsubw(a0, a1, a2), "pmsubw\ta0, a1, a2"),
			SAME("PMFHI", pmfhi(a0), "pmfhi\ta0"),
			SAME("PMFLO", pmflo(a0), "pmflo\ta0"),
			SAME("PINTH", pinth(a0, a1, a2), "pinth\ta0, a1, a2"),
			SAME("PMULTW", pmultw(a0, a1, a2), "pmultw\ta0, a1, a2"),
			SAME("PDIVW", pdivw(a1, a2), "pdivw\ta1, a2"),
			SAME("PCPYLD", pcpyld(a0, a1, a2), "pcpyld\ta0, a1, a2"),
			SAME("PMADDH", pmaddh(a0, a1, a2), "pmaddh\ta0, a1, a2"),
			SAME("PHMADH", phmadh(a0, a1, a2), "phmadh\ta0, a1, a2"),
			SAME("PAND", pand(a0, a1, a2), "pand\ta0, a1, a2"),
			SAME("PXOR", pxor(a0, a1, a2), "pxor\ta0, a1, a2"),
			SAME("PMSUBH", pmsubh(a0, a1, a2), "pmsubh\ta0, a1, a2"),
			SAME("PHMSBH", phmsbh(a0, a1, a2), "phmsbh\ta0, a1, a2"),
			SAME("PEXEH", pexeh(a0, a2), "pexeh\ta0, a2"),
			SAME("PREVH", prevh(a0, a2), "prevh\ta0, a2"),
			SAME("PMULTH", pmulth(a0, a1, a2), "pmulth\ta0, a1, a2"),
			SAME("PDIVBW", pdivbw(a1, a2), "pdivbw\ta1, a2"),
			SAME("PEXEW", pexew(a0, a2), "pexew\ta0, a2"),
			SAME("PROT3W", prot3w(a0, a2), "prot3w\ta0, a2"),
			// MMI3: pmadduw and psravw print rd, rt, rs
			SAME("PMADDUW", pmadduw(a0, a1, a2), "pmadduw\ta0, a2, a1"),
			SAME("PSRAVW", psravw(a0, a2, a1), "psravw\ta0, a2, a1"),
			SAME("PMTHI", pmthi(a1), "pmthi\ta1"),
			SAME("PMTLO", pmtlo(a1), "pmtlo\ta1"),
			SAME("PINTEH", pinteh(a0, a1, a2), "pinteh\ta0, a1, a2"),
			SAME("PMULTUW", pmultuw(a0, a1, a2), "pmultuw\ta0, a1, a2"),
			SAME("PDIVUW", pdivuw(a1, a2), "pdivuw\ta1, a2"),
			SAME("PCPYUD", pcpyud(a0, a1, a2), "pcpyud\ta0, a1, a2"),
			SAME("POR", por(a0, a1, a2), "por\ta0, a1, a2"),
			SAME("PNOR", pnor(a0, a1, a2), "pnor\ta0, a1, a2"),
			SAME("PEXCH", pexch(a0, a2), "pexch\ta0, a2"),
			SAME("PCPYH", pcpyh(a0, a2), "pcpyh\ta0, a2"),
			SAME("PEXCW", pexcw(a0, a2), "pexcw\ta0, a2"),
			// COP0
			SAME("MFC0", mfc0(a2, 12), "mfc0\ta2, Status"),
			SAME("MTC0", mtc0(a2, 8), "mtc0\ta2, BadVaddr"),
			SAME("BC0F", bc0f(0x40), "bc0f\t" B),
			SAME("BC0T", bc0t(0x40), "bc0t\t" B),
			SAME("BC0FL", bc0fl(0x40), "bc0fl\t" B),
			SAME("BC0TL", bc0tl(0x40), "bc0tl\t" B),
			SAME("TLBR", tlbr(), "tlbr"),
			SAME("TLBWI", tlbwi(), "tlbwi"),
			SAME("TLBWR", tlbwr(), "tlbwr"),
			SAME("TLBP", tlbp(), "tlbp"),
			SAME("ERET", eret(), "eret"),
			SAME("EI", ei(), "ei"),
			SAME("DI", di(), "di"),
			// COP1
			SAME("MFC1", mfc1(a2, f(3)), "mfc1\ta2, f03"),
			SAME("CFC1", cfc1(a2, 31), "cfc1\ta2, fcr31"),
			SAME("MTC1", mtc1(a2, f(13)), "mtc1\ta2, f13"),
			SAME("CTC1", ctc1(a2, 0), "ctc1\ta2, fcr00"),
			SAME("BC1F", bc1f(0x40), "bc1f\t" B),
			SAME("BC1T", bc1t(0x40), "bc1t\t" B),
			SAME("BC1FL", bc1fl(0x40), "bc1fl\t" B),
			SAME("BC1TL", bc1tl(0x40), "bc1tl\t" B),
			SAME("ADD_S", add_s(f(1), f(2), f(3)), "add.s\tf01, f02, f03"),
			SAME("SUB_S", sub_s(f(1), f(2), f(3)), "sub.s\tf01, f02, f03"),
			SAME("MUL_S", mul_s(f(1), f(2), f(3)), "mul.s\tf01, f02, f03"),
			SAME("DIV_S", div_s(f(1), f(2), f(3)), "div.s\tf01, f02, f03"),
			SAME("SQRT_S", sqrt_s(f(1), f(3)), "sqrt.s\tf01, f03"),
			SAME("ABS_S", abs_s(f(1), f(2)), "abs.s\tf01, f02"),
			SAME("MOV_S", mov_s(f(1), f(2)), "mov.s\tf01, f02"),
			SAME("NEG_S", neg_s(f(1), f(2)), "neg.s\tf01, f02"),
			SAME("RSQRT_S", rsqrt_s(f(1), f(2), f(3)), "rsqrt.s\tf01, f02, f03"),
			SAME("ADDA_S", adda_s(f(2), f(3)), "adda.s\tf02, f03"),
			SAME("SUBA_S", suba_s(f(2), f(3)), "suba.s\tf02, f03"),
			SAME("MULA_S", mula_s(f(2), f(3)), "mula.s\tf02, f03"),
			SAME("MADD_S", madd_s(f(1), f(2), f(3)), "madd.s\tf01, f02, f03"),
			SAME("MSUB_S", msub_s(f(1), f(2), f(3)), "msub.s\tf01, f02, f03"),
			SAME("MADDA_S", madda_s(f(2), f(3)), "madda.s\tf02, f03"),
			SAME("MSUBA_S", msuba_s(f(2), f(3)), "msuba.s\tf02, f03"),
			SAME("CVT_W", cvt_w_s(f(1), f(2)), "cvt.w.s\tf01, f02"),
			SAME("MAX_S", max_s(f(1), f(2), f(3)), "max.s\tf01, f02, f03"),
			SAME("MIN_S", min_s(f(1), f(2), f(3)), "min.s\tf01, f02, f03"),
			SAME("C_F", c_f_s(f(2), f(3)), "c.f.s\tf02, f03"),
			SAME("C_EQ", c_eq_s(f(2), f(3)), "c.eq.s\tf02, f03"),
			SAME("C_LT", c_lt_s(f(2), f(3)), "c.lt.s\tf02, f03"),
			SAME("C_LE", c_le_s(f(2), f(3)), "c.le.s\tf02, f03"),
			SAME("CVT_S", cvt_s_w(f(1), f(2)), "cvt.s.w\tf01, f02"),
			// free encodings, by group
			{"Unknown", MipsOp(19), "?????", "?????"},
			{"MMI_Unknown", MipsMmi(2), "MMI ??", "MMI ??"},
			{"COP0_Unknown", MipsC0(0), "COP0 ??", "COP0 ??"},
			{"COP1_Unknown", MipsCop1S(8), "FPU ??", "FPU ??"},
		};
		return cases;
	}

	// Checks the rows and the opcode tables against each other in both directions. The first loop
	// goes from each row to its record and texts, the second from each record back to the rows. A
	// row whose word decodes elsewhere fails in the first loop; a record without a row or without
	// a printer fails in the second.
	TEST(R5900Disasm, EveryInstructionRecordPrintsItsForm)
	{
		// Filled from the rows as they are visited, so the loop over the rows has to come before
		// the loop over the records. A name is added even if the checks of its row failed, which
		// keeps one wrong text from also being reported as a missing case.
		std::set<std::string> covered;
		for (const FormCase& c : FormCases())
		{
			// Adds the record's name to each failure within this iteration; the comparisons below
			// print only the differing strings.
			SCOPED_TRACE(c.record);
			// Ties the word to the record. The coverage set takes its names from the rows, so it
			// means something only if the word really decodes to the record that the row claims.
			EXPECT_EQ(RecordName(c.word), c.record);
			EXPECT_EQ(Text(c.word, 0, false), c.plain);
			EXPECT_EQ(Text(c.word, 0, true), c.simplified);
			covered.insert(c.record);
		}
		// Every record that stands for an instruction carries a printer, and the table above
		// names each of them.
		for (const R5900Opcode& op : R5900OpcodeRecords())
		{
			// A record with a sub-table is expected to have no printer of its own. The continue
			// leaves it out of the coverage check, so it needs no row.
			if (op.subTable)
			{
				EXPECT_EQ(op.disasm, nullptr) << op.name;
				continue;
			}
			// Copied with the same bound as in RecordName, so that the key matches the spelling
			// used in the rows.
			const std::string name(op.name, strnlen(op.name, sizeof(op.name)));
			EXPECT_NE(op.disasm, nullptr) << name;
			// The records for free encodings, such as Unknown and MMI_Unknown, have no sub-table
			// and so pass through here as well. That is why the case table ends with a row for
			// each of them.
			EXPECT_TRUE(covered.count(name)) << name << " has no case";
		}
	}

	// One word in one mode at one address. A rule that depends on the simplify flag takes two
	// rows, one with the flag set and one with it clear, as for "addiu same register" and its
	// plain partner.
	struct EdgeCase
	{
		// Shown only when the row fails; the disassembler does not see it.
		const char* what;
		// Comes from the assembler where it can emit the form, and is put together from raw fields
		// where a row needs exact bits, such as a free encoding or a branch offset of 0xfffe.
		std::uint32_t word;
		// Matters to the jump and branch rows, whose printed targets depend on where the word
		// stands. The other rows leave it at 0.
		std::uint32_t address;
		bool simplify;
		const char* text;
	};

	// Pins which short form wins when several could apply. Equal registers come before the zero
	// register for beq, so beq zero, zero becomes b and not beqz. For add and addu a zero operand
	// comes first and gives move; otherwise a destination equal to either source is printed once.
	// bne with two equal registers, zero included, keeps its full form.
	TEST(R5900Disasm, SimplifiedFormsAndOperandTexts)
	{
		// Targets worked through: jal with field 1 at 0xbfc00000 gives 1 * 4 = 4 below the top
		// four bits 0xB, so 0xB0000004. A branch with offset 3 at 0xfffffff8 gives 0xfffffff8 + 4
		// + 12, which wraps in 32 bits to 8; offset 0xfffe is -2, and 0 + 4 - 8 wraps to
		// 0xFFFFFFFC. In the pmfhl and pmthl rows, 4 << 11 sets rd to a0 and 5 << 21 sets rs to
		// a1.
		const EdgeCase cases[] = {
			{"zero word, plain", 0, 0, false, "nop"},
			{"zero word, simplified", 0, 0, true, "nop"},
			{"sll into zero", W(sll(zero, a2, 0)), 0, true, "sll\tzero, a2, 0x00"},
			{"beq zero, zero", W(beq(zero, zero, 0x40)), 0, true, "b\t" B},
			{"beq zero, zero plain", W(beq(zero, zero, 0x40)), 0, false, "beq\tzero, zero, " B},
			{"beq same register", W(beq(a1, a1, 0x40)), 0, true, "b\t" B},
			{"beql same register", W(beql(a1, a1, 0x40)), 0, true, "bl\t" B},
			{"beq rs zero", W(beq(zero, a2, 0x40)), 0, true, "beqz\ta2, " B},
			{"beq rt zero", W(beq(a1, zero, 0x40)), 0, true, "beqz\ta1, " B},
			{"beql rt zero", W(beql(a1, zero, 0x40)), 0, true, "beqzl\ta1, " B},
			{"bne rs zero", W(bne(zero, a2, 0x40)), 0, true, "bnez\ta2, " B},
			{"bnel rt zero", W(bnel(a1, zero, 0x40)), 0, true, "bnezl\ta1, " B},
			{"bne same register stays whole", W(bne(a1, a1, 0x40)), 0, true, "bne\ta1, a1, " B},
			{"bne zero, zero stays whole", W(bne(zero, zero, 0x40)), 0, true, "bne\tzero, zero, " B},
			{"li from addiu", W(addiu(a2, zero, -1)), 0, true, "li\ta2, -0x1"},
			{"li positive", W(addiu(a2, zero, 16)), 0, true, "li\ta2, 0x10"},
			{"li of 0x8000", W(addiu(a2, zero, -32768)), 0, true, "li\ta2, -0x8000"},
			{"li of zero", W(addiu(a2, zero, 0)), 0, true, "li\ta2, 0x0"},
			{"addiu rs zero plain", W(addiu(a2, zero, -1)), 0, false, "addiu\ta2,zero, -0x1"},
			{"addiu same register", W(addiu(sp, sp, -16)), 0, true, "addiu\tsp, -0x10"},
			{"addiu same register plain", W(addiu(sp, sp, -16)), 0, false, "addiu\tsp,sp, -0x10"},
			{"li from ori", W(ori(a2, zero, 0x12)), 0, true, "li\ta2, 0x12"},
			{"ori same register", W(ori(a2, a2, 0xabcd)), 0, true, "ori\ta2, 0xABCD"},
			{"andi same register", W(andi(a2, a2, 1)), 0, true, "andi\ta2, 0x0001"},
			{"srl same register", W(srl(a2, a2, 1)), 0, true, "srl\ta2, 0x01"},
			{"sllv same register", W(sllv(a2, a2, a1)), 0, true, "sllv\ta2, a1"},
			{"subu same register", W(subu(a2, a2, a1)), 0, true, "subu\ta2, a1"},
			{"subu same register plain", W(subu(a2, a2, a1)), 0, false, "subu\ta2,a2, a1"},
			{"move from addu rs zero", W(addu(a0, zero, a2)), 0, true, "move\ta0, a2"},
			{"move from addu rt zero", W(addu(a0, a1, zero)), 0, true, "move\ta0, a1"},
			{"move from add of zeros", W(add(a0, zero, zero)), 0, true, "move\ta0, zero"},
			{"dmove from daddu", W(daddu(a0, a1, zero)), 0, true, "dmove\ta0, a1"},
			{"dmove from dadd rs zero", W(dadd(a0, zero, a2)), 0, true, "dmove\ta0, a2"},
			{"addu rd = rs", W(addu(a0, a0, a2)), 0, true, "addu\ta0, a2"},
			{"addu rd = rt", W(addu(a0, a1, a0)), 0, true, "addu\ta0, a1"},
			{"addu move plain", W(addu(a0, zero, a2)), 0, false, "addu\ta0, zero, a2"},
			{"jalr ra", W(jalr(ra, t9)), 0, false, "jalr\t->t9"},
			{"jalr ra simplified", W(jalr(ra, t9)), 0, true, "jalr\t->t9"},
			{"load offset 0", W(lw(a2, 0, sp)), 0, true, "lw\ta2,(sp)"},
			{"load offset 0 plain", W(lw(a2, 0, sp)), 0, false, "lw\ta2, 0x   0(sp)"},
			{"lwc1 offset 0", W(lwc1(f(3), 0, a1)), 0, true, "lwc1\tf03,(a1)"},
			{"lqc2 offset 0", W(lqc2(vf(7), 0, zero)), 0, true, "lqc2\tvf07,(zero)"},
			{"pmfhl variant 5", MipsMmiSub(48, 5) | (4u << 11), 0, false, "pmfhl.?? \ta0"},
			{"pmfhl variant 7", MipsMmiSub(48, 7) | (4u << 11), 0, false, "pmfhl.?? \ta0"},
			{"pmthl variant 6", MipsMmiSub(49, 6) | (5u << 21), 0, false, "pmthl.?? \ta1"},
			{"j in the last word of a region", MipsOp(2) | (0x0ffffffcu >> 2), 0x1ffffffc, false, "j\t->$0x1FFFFFFC"},
			{"j takes the top bits of its own address", MipsOp(2) | (0x40u >> 2), 0x8fffff00, false, "j\t->$0x80000040"},
			{"jal at a high address", MipsOp(3) | 1, 0xbfc00000, false, "jal\t->$0xB0000004"},
			{"branch wraps past the top", MipsOp(4) | (1u << 21) | (2u << 16) | 0x0003, 0xfffffff8, false, "beq\tat, v0, ->$0x00000008"},
			{"branch wraps below zero", MipsOp(4) | (1u << 21) | (2u << 16) | 0xfffe, 0, false, "beq\tat, v0, ->$0xFFFFFFFC"},
			{"sync with fields", MipsSpecial(15) | (0x10u << 6), 0, false, "SYNC"},
			{"main opcode 29", MipsOp(29), 0, false, "?????"},
			{"main opcode 61", MipsOp(61), 0, false, "?????"},
			{"free SPECIAL", MipsSpecial(1), 0, false, "?????"},
			{"free REGIMM", MipsRegimm(4), 0, false, "?????"},
			{"free MMI3", MipsMmiSub(41, 31), 0, false, "MMI ??"},
			{"free COP0", MipsCop0(2), 0, false, "COP0 ??"},
			{"free COP1_W", MipsCop1W(0), 0, false, "FPU ??"},
		};
		// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each row that fails.
		for (const EdgeCase& c : cases)
			EXPECT_EQ(Text(c.word, c.address, c.simplify), c.text) << c.what;

		// Main opcodes without an instruction, here with the simplify flag set. The rows above try
		// 29 and 61 only with the flag clear, so this shows that simplifying does not turn a free
		// encoding into some short form.
		for (const std::uint32_t op : {19u, 29u, 48u, 50u, 52u, 53u, 56u, 58u, 59u, 60u, 61u})
			EXPECT_EQ(Text(MipsOp(op), 0, true), "?????") << op;
	}

	// Covers the overload that writes into the caller's string. It must keep what is there and add
	// neither a separator nor a line end; callers that want either have to add it themselves.
	TEST(R5900Disasm, AppendsBehindExistingText)
	{
		// Starts with text that stands in front of the instruction, as an address column would, so
		// an overload that cleared or overwrote the string would be noticed.
		std::string out = "8000 ";
		R5900Disasm::DisassembleOp(out, W(addiu(a2, zero, 5)), 0, true);
		EXPECT_EQ(out, "8000 li\ta2, 0x5");
		// The arguments are word 0 and address 0, hence "nop". It lands directly behind the
		// previous text, which gives "0x5nop".
		R5900Disasm::DisassembleOp(out, 0, 0, false);
		EXPECT_EQ(out, "8000 li\ta2, 0x5nop");
	}

	// Guards against text being cut off or losing its last character when it outgrows a fixed
	// buffer, and covers the empty string as the other extreme.
	TEST(R5900Disasm, AppendFormatIsWholeAtEveryLength)
	{
		// The lengths crowd around 128 bytes: 127 characters and the terminating zero fill exactly
		// 128, and 128 characters need one byte more. 1000 is far beyond that, and 0 must append
		// nothing.
		for (const std::size_t length : {0u, 1u, 126u, 127u, 128u, 1000u})
		{
			const std::string filler(length, 'q');
			// A non-empty start shows that the formatted text goes behind the old content at each
			// length, not only when the string is empty.
			std::string out = "ab";
			R5900Disasm::AppendFormat(out, "%s", filler.c_str());
			EXPECT_EQ(out, "ab" + filler) << length;
			// The same through the name the EE forms use, with a formatted number at the edge.
			std::string again;
			// The extra digit makes the result one character longer than the filler, so the
			// fillers of 126 and 127 give 127 and 128 characters. If the text were one character
			// short, the 7 would be the part that is missing.
			StringAppendFormat(again, "%s%d", filler.c_str(), 7);
			EXPECT_EQ(again, filler + "7") << length;
		}
	}

	// On failure the string must stay exactly as it was, with no partial text and no stray bytes
	// behind it.
	TEST(R5900Disasm, AppendFormatAddsNothingOnAFormattingError)
	{
		// A wide character that the C locale cannot encode makes the formatter fail.
		std::string out = "kept";
		// A C program starts in the "C" locale and stays there until something calls setlocale.
		// The test depends on that: under a UTF-8 locale this character could be encoded, the call
		// would succeed and the string would grow.
		const wchar_t wide[] = {0x4e2d, 0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
		// The printf family reports such an error with a negative count instead of a length. Taken
		// as a size, that count would turn into a huge number, so it has to be caught before the
		// string is resized.
		R5900Disasm::AppendFormat(out, "%ls", wide);
#pragma GCC diagnostic pop
		EXPECT_EQ(out, "kept");
	}

	// The threads differ in word, in simplify flag and in expected text, so a word, flag or output
	// buffer shared between calls would show up as a wrong line in at least one of them.
	TEST(R5900Disasm, ThreadsKeepTheirOwnState)
	{
		// Two threads disassemble different words at once; each line must be its own.
		const std::uint32_t first = W(addiu(sp, sp, -16));
		// Both words are assembled before the threads start, so only the disassembler runs
		// concurrently.
		const std::uint32_t second = W(lw(a2, 0, sp));
		// Captures nothing; all it uses comes in as arguments. std::thread stores its own copies
		// of them, so the reference to expected is bound to a string that lives as long as the
		// thread runs. The counter is passed by pointer so that the result gets back to the test.
		auto run = [](std::uint32_t word, bool simplify, const std::string& expected, int* mismatches) {
			// The threads are not lined up at a common start. The many rounds make it likely that
			// their calls overlap, but do not guarantee it, so a shared-state error may show up in
			// some runs only.
			for (int i = 0; i < 20000; i++)
			{
				// Mismatches are counted here and judged after the join, which gives one failure
				// per thread with a total instead of up to 20000 messages.
				if (R5900Disasm::DisassembleOp(word, 0, simplify) != expected)
					(*mismatches)++;
			}
		};
		// Each thread writes only its own counter, so neither needs to be atomic.
		int bad1 = 0, bad2 = 0;
		// The expected text depends on the flag: with simplify set, the same word would read
		// "addiu\tsp, -0x10". A flag leaking over from the other thread would therefore change
		// this line.
		std::thread t1(run, first, false, std::string("addiu\tsp,sp, -0x10"), &bad1);
		// The counterpart: with the flag clear this load would print its offset as "0x   0(sp)",
		// so a leak in the other direction is visible too.
		std::thread t2(run, second, true, std::string("lw\ta2,(sp)"), &bad2);
		// Both joins have to come before the counters are read, since they order the threads'
		// writes before the checks. A std::thread destroyed without being joined or detached would
		// also end the program.
		t1.join();
		t2.join();
		EXPECT_EQ(bad1, 0);
		EXPECT_EQ(bad2, 0);
	}
#undef B
#undef SAME
#undef W
} // namespace
