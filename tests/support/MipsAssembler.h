/*
 * Turns method calls into instruction words by way of a single table. A row of KVEX_MIPS_FORMS
 * gives a method's name, its fixed bits and an operand form; the form selects a
 * KVEX_MIPS_SIGNATURE_ macro, which defines the method and hands its operands, rearranged from
 * GNU's order into field order, to a private Emit function. Words and data collect in segments
 * tagged with addresses, while references to labels wait in a list of fixups until Finish(). A
 * label can therefore be used before Bind(), but one that is used must be bound by the time
 * Finish() runs.
 */
#pragma once

#include "VuAssembler.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A small MIPS assembler for the processor tests: R5900 (EE, VU0's COP2 macro instructions
// included) and R3000A (IOP) instructions by mnemonic, with labels, placement and data. Its
// encodings come from the instruction tables of the two processors, independently of the core's
// decoding tables, and the cross-check test assembles Listing() with GNU as and compares every
// word.
//
//   MipsAssembler a(0x80010000);
//   Label loop = a.NewLabel();
//   a.Bind(loop);
//   a.addiu(t0, t0, -1);
//   a.bne(t0, zero, loop);
//   a.nop();
//   MipsProgram program = a.Finish();
//
// Methods are named after the GNU mnemonic with '.' as '_' (c_lt_s, pmfhl_lw) and a trailing '_'
// where the mnemonic is a C++ keyword (and_, or_, xor_, break_). Operands follow GNU's order.
// Misuse (an immediate or branch out of range, an unbound label) is reported as a test failure.
namespace kvex::test
{
	// A type of its own, so that an integer register cannot be passed where a floating-point
	// register or a plain number is expected, or the other way round.
	struct Gpr
	{
		// Register number, 0 to 31. The type does not check the range itself.
		std::uint8_t n;
	};
	// Floating-point counterpart of Gpr. The separate type makes swapped operands in calls such as
	// mtc1(t0, f(1)) a compile error.
	struct Fpr
	{
		// Register number, 0 to 31, unchecked here as in Gpr.
		std::uint8_t n;
	};

	namespace mips
	{
		// The numbers are the register fields of the instruction word, so they must not be
		// rearranged; GprName() lists its names in the same order.
		inline constexpr Gpr zero{0}, at{1}, v0{2}, v1{3}, a0{4}, a1{5}, a2{6}, a3{7};
		inline constexpr Gpr t0{8}, t1{9}, t2{10}, t3{11}, t4{12}, t5{13}, t6{14}, t7{15};
		inline constexpr Gpr s0{16}, s1{17}, s2{18}, s3{19}, s4{20}, s5{21}, s6{22}, s7{23};
		inline constexpr Gpr t8{24}, t9{25}, k0{26}, k1{27}, gp{28}, sp{29}, fp{30}, ra{31};

		// The conventional name of a register ("zero", "at", ... "ra").
		constexpr const char* GprName(std::uint32_t n)
		{
			// Indexed by register number, so the order must match the constants above: entry 8 is
			// "t0" and entry 29 is "sp".
			constexpr const char* NAMES[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3",
				"t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp",
				"fp", "ra"};
			// The mask keeps the index inside the 32 names, so a larger number wraps instead of
			// reading past the array: 33 gives "at".
			return NAMES[n & 31];
		}

		// Lets tests write f(12) for a floating-point register. The number is passed through as
		// given, without a range check.
		constexpr Fpr f(std::uint8_t n)
		{
			return Fpr{n};
		}
	} // namespace mips

	// Only a handle. The address belongs to the assembler whose NewLabel() made it, so a label has
	// no meaning for another assembler.
	struct Label
	{
		std::uint32_t id;
	};

	// A branch or jump target: a label or an absolute address.
	struct MipsTarget
	{
		// Implicit on purpose: a Label can be passed straight to a branch or jump method. The
		// address of 0 is only a filler, since the label's position may not be known yet.
		MipsTarget(Label l) : label(l.id), address(0) {}
		// Also implicit, so j(0x80010000) compiles. NO_LABEL marks the address as final, with no
		// label to look up.
		MipsTarget(std::uint32_t absolute) : label(NO_LABEL), address(absolute) {}

		// Reserved id that separates the two kinds of target. No real label may carry it, or it
		// would be taken for an absolute address.
		static constexpr std::uint32_t NO_LABEL = 0xffffffff;
		// The label's id, or NO_LABEL when the address field holds the target.
		std::uint32_t label;
		// Meaningful only when label is NO_LABEL.
		std::uint32_t address;
	};

	// The fields of an IOP geometry (GTE) command: shift, matrix, vector, translation, limit.
	struct GteFields
	{
		// One bit, placed at bit 19 of the command. It is the one field that defaults to 1, so a
		// command called without fields is not the same as one with all of them zero.
		std::uint32_t sf = 1;
		// Two bits, at bits 17-18. MipsGteCommand() masks the value, so 4 would become 0 without
		// notice.
		std::uint32_t mx = 0;
		// Two bits, at bits 15-16.
		std::uint32_t v = 0;
		// Two bits, at bits 13-14.
		std::uint32_t cv = 0;
		// One bit, at bit 10. The gap between it and the command number in the low bits is left
		// zero.
		std::uint32_t lm = 0;
	};

	// One contiguous run of memory: bytes[i] belongs at address + i. A program needs several when
	// its parts lie apart.
	struct MipsSegment
	{
		std::uint32_t address;
		std::vector<std::uint8_t> bytes;
	};

	// The finished result, independent of the assembler: plain addresses and bytes, with no labels
	// left in it.
	struct MipsProgram
	{
		// The order carries meaning, because the first segment supplies the default entry address.
		std::vector<MipsSegment> segments;
		// Where execution starts: the first segment's address unless set.
		std::uint32_t entry = 0;
	};

	// The values are single bits equal to MIPS_EE and MIPS_IOP, so a processor can be tested
	// against the mask in a row of the form table.
	enum class MipsIsa : std::uint8_t
	{
		// Must stay equal to MIPS_EE.
		R5900 = 1,
		// Must stay equal to MIPS_IOP.
		R3000A = 2,
	};

	// One line of the listing: GNU syntax and the word this assembler makes of it.
	struct MipsListingEntry
	{
		std::string text;
		std::uint32_t word;
	};

	// Instruction word fields by table, as the processors' opcode tables index them.
	constexpr std::uint32_t MipsOp(std::uint32_t n) { return n << 26; }
	// SPECIAL is primary opcode 0, so the function number in bits 0-5 is the whole constant: addu
	// is simply 33.
	constexpr std::uint32_t MipsSpecial(std::uint32_t n) { return n; }
	// REGIMM instructions keep their selector in the rt field, bits 16-20: bgezal is 17, which
	// gives 0x04110000. Forms used with it must therefore pass 0 for rt.
	constexpr std::uint32_t MipsRegimm(std::uint32_t n) { return MipsOp(1) | (n << 16); }
	// Primary opcode 28 gives 0x70000000, with the function number in bits 0-5.
	constexpr std::uint32_t MipsMmi(std::uint32_t n) { return MipsOp(28) | n; }
	// Two-level lookup: table is the function number in bits 0-5 and n the entry in bits 6-10,
	// where other instructions hold the shift amount. psubw is table 8, entry 1, which gives
	// 0x70000048. The methods built on it have no sa operand for that reason.
	constexpr std::uint32_t MipsMmiSub(std::uint32_t table, std::uint32_t n) { return MipsMmi(table) | (n << 6); }
	// The rs field selects the kind of COP0 operation, so methods built on it must leave rs at 0.
	constexpr std::uint32_t MipsCop0(std::uint32_t rs) { return MipsOp(16) | (rs << 21); }
	// The branch group is rs = 8, and the condition goes into the rt field: bc0t, number 1, is
	// 0x41010000.
	constexpr std::uint32_t MipsBc0(std::uint32_t n) { return MipsCop0(8) | (n << 16); }
	// An rs of 16 sets bit 25, which marks an operation instead of a transfer; the function number
	// is in the low bits. eret, number 24, is 0x42000018.
	constexpr std::uint32_t MipsC0(std::uint32_t n) { return MipsCop0(16) | n; }
	// As with COP0, the rs field chooses between transfers, branches and arithmetic formats.
	constexpr std::uint32_t MipsCop1(std::uint32_t rs) { return MipsOp(17) | (rs << 21); }
	// Same layout as MipsBc0 on COP1: bc1t is 0x45010000.
	constexpr std::uint32_t MipsBc1(std::uint32_t n) { return MipsCop1(8) | (n << 16); }
	// Single-precision arithmetic: format 16 in the rs field, so add.s starts from 0x46000000.
	constexpr std::uint32_t MipsCop1S(std::uint32_t n) { return MipsCop1(16) | n; }
	// Format 20 means that the source is a 32-bit integer. cvt.s.w, function 32, is 0x46800020.
	constexpr std::uint32_t MipsCop1W(std::uint32_t n) { return MipsCop1(20) | n; }
	// Shared by two different units: VU0 on the EE and the GTE on the IOP. The same word can mean
	// different things on the two processors.
	constexpr std::uint32_t MipsCop2(std::uint32_t rs) { return MipsOp(18) | (rs << 21); }
	// Gives the same bits as MipsVu(), 0x4A000000 | n; only the processor that runs the word
	// decides whether it is a GTE command or a VU0 macro instruction.
	constexpr std::uint32_t MipsGte(std::uint32_t n) { return MipsCop2(16) | n; }
	// Same layout as the other coprocessor branches: bc2t is 0x49010000.
	constexpr std::uint32_t MipsBc2(std::uint32_t n) { return MipsCop2(8) | (n << 16); }
	// Bit 0 of the EE's COP2 transfers: wait for VU0 (the ".i" forms).
	inline constexpr std::uint32_t MIPS_COP2_INTERLOCK = 1;
	// A whole GTE command word: the command number with its sf, mx, v, cv and lm fields.
	constexpr std::uint32_t MipsGteCommand(std::uint32_t n, const GteFields& f)
	{
		// Each field is masked before it is shifted, so an oversized value loses its high bits
		// instead of spilling into a neighbour. Command 1 with the default fields is 0x4A000001 |
		// (1 << 19) = 0x4A080001.
		return MipsGte(n) | ((f.sf & 1) << 19) | ((f.mx & 3) << 17) | ((f.v & 3) << 15) | ((f.cv & 3) << 13) | ((f.lm & 1) << 10);
	}
	// VU0 macro instructions: COP2 with CO set; SPECIAL1 by bits 0-5, SPECIAL2 by index (bits 6-10) x 4 +
	// bits 0-1 with bits 2-5 set.
	constexpr std::uint32_t MipsVu(std::uint32_t funct) { return MipsCop2(16) | funct; }
	// Splits the index in two: the part above the low two bits goes to bits 6-10, the low two bits
	// stay at 0-1. For vnop, 47 = 11 * 4 + 3, so the word is 0x4A000000 | 0x2C0 | 0x3C | 3 =
	// 0x4A0002FF. Bits 6-10 are the fd field, so these methods must pass 0 for fd.
	constexpr std::uint32_t MipsVu2(std::uint32_t index) { return MipsCop2(16) | ((index >> 2) << 6) | 0x3c | (index & 3); }

	// Bit flags for the last column of the form table, with the same values as MipsIsa.
	inline constexpr std::uint8_t MIPS_EE = 1;
	// A separate bit from MIPS_EE, so that the two can be combined.
	inline constexpr std::uint8_t MIPS_IOP = 2;
	// Equal to MIPS_EE | MIPS_IOP, so a test for either processor succeeds.
	inline constexpr std::uint8_t MIPS_BOTH = 3;
	// Forms GNU as encodes differently from the processor; a hand table checks them.
	inline constexpr std::uint8_t MIPS_NOT_GNU = 4;

	// X(method, GNU mnemonic, fixed bits, operand form, processors)
#define KVEX_MIPS_FORMS(X) \
	/* Shared by both processors */ \
	X(sll, "sll", MipsSpecial(0), RdRtSa, MIPS_BOTH) \
	X(srl, "srl", MipsSpecial(2), RdRtSa, MIPS_BOTH) \
	X(sra, "sra", MipsSpecial(3), RdRtSa, MIPS_BOTH) \
	X(sllv, "sllv", MipsSpecial(4), RdRtRs, MIPS_BOTH) \
	X(srlv, "srlv", MipsSpecial(6), RdRtRs, MIPS_BOTH) \
	X(srav, "srav", MipsSpecial(7), RdRtRs, MIPS_BOTH) \
	X(jr, "jr", MipsSpecial(8), Rs, MIPS_BOTH) \
	X(jalr, "jalr", MipsSpecial(9), RdRs, MIPS_BOTH) \
	X(syscall, "syscall", MipsSpecial(12), Code20, MIPS_BOTH) \
	X(break_, "break", MipsSpecial(13), Code10, MIPS_BOTH) \
	X(mfhi, "mfhi", MipsSpecial(16), Rd, MIPS_BOTH) \
	X(mthi, "mthi", MipsSpecial(17), Rs, MIPS_BOTH) \
	X(mflo, "mflo", MipsSpecial(18), Rd, MIPS_BOTH) \
	X(mtlo, "mtlo", MipsSpecial(19), Rs, MIPS_BOTH) \
	X(div, "div", MipsSpecial(26), ZeroRsRt, MIPS_BOTH) \
	X(divu, "divu", MipsSpecial(27), ZeroRsRt, MIPS_BOTH) \
	X(add, "add", MipsSpecial(32), RdRsRt, MIPS_BOTH) \
	X(addu, "addu", MipsSpecial(33), RdRsRt, MIPS_BOTH) \
	X(sub, "sub", MipsSpecial(34), RdRsRt, MIPS_BOTH) \
	X(subu, "subu", MipsSpecial(35), RdRsRt, MIPS_BOTH) \
	X(and_, "and", MipsSpecial(36), RdRsRt, MIPS_BOTH) \
	X(or_, "or", MipsSpecial(37), RdRsRt, MIPS_BOTH) \
	X(xor_, "xor", MipsSpecial(38), RdRsRt, MIPS_BOTH) \
	X(nor, "nor", MipsSpecial(39), RdRsRt, MIPS_BOTH) \
	X(slt, "slt", MipsSpecial(42), RdRsRt, MIPS_BOTH) \
	X(sltu, "sltu", MipsSpecial(43), RdRsRt, MIPS_BOTH) \
	X(bltz, "bltz", MipsRegimm(0), RsBranch, MIPS_BOTH) \
	X(bgez, "bgez", MipsRegimm(1), RsBranch, MIPS_BOTH) \
	X(bltzal, "bltzal", MipsRegimm(16), RsBranch, MIPS_BOTH) \
	X(bgezal, "bgezal", MipsRegimm(17), RsBranch, MIPS_BOTH) \
	X(j, "j", MipsOp(2), Jump, MIPS_BOTH) \
	X(jal, "jal", MipsOp(3), Jump, MIPS_BOTH) \
	X(beq, "beq", MipsOp(4), RsRtBranch, MIPS_BOTH) \
	X(bne, "bne", MipsOp(5), RsRtBranch, MIPS_BOTH) \
	X(blez, "blez", MipsOp(6), RsBranch, MIPS_BOTH) \
	X(bgtz, "bgtz", MipsOp(7), RsBranch, MIPS_BOTH) \
	X(addi, "addi", MipsOp(8), RtRsSimm, MIPS_BOTH) \
	X(addiu, "addiu", MipsOp(9), RtRsSimm, MIPS_BOTH) \
	X(slti, "slti", MipsOp(10), RtRsSimm, MIPS_BOTH) \
	X(sltiu, "sltiu", MipsOp(11), RtRsSimm, MIPS_BOTH) \
	X(andi, "andi", MipsOp(12), RtRsUimm, MIPS_BOTH) \
	X(ori, "ori", MipsOp(13), RtRsUimm, MIPS_BOTH) \
	X(xori, "xori", MipsOp(14), RtRsUimm, MIPS_BOTH) \
	X(lui, "lui", MipsOp(15), RtUimm, MIPS_BOTH) \
	X(lb, "lb", MipsOp(32), RtMem, MIPS_BOTH) \
	X(lh, "lh", MipsOp(33), RtMem, MIPS_BOTH) \
	X(lwl, "lwl", MipsOp(34), RtMem, MIPS_BOTH) \
	X(lw, "lw", MipsOp(35), RtMem, MIPS_BOTH) \
	X(lbu, "lbu", MipsOp(36), RtMem, MIPS_BOTH) \
	X(lhu, "lhu", MipsOp(37), RtMem, MIPS_BOTH) \
	X(lwr, "lwr", MipsOp(38), RtMem, MIPS_BOTH) \
	X(sb, "sb", MipsOp(40), RtMem, MIPS_BOTH) \
	X(sh, "sh", MipsOp(41), RtMem, MIPS_BOTH) \
	X(swl, "swl", MipsOp(42), RtMem, MIPS_BOTH) \
	X(sw, "sw", MipsOp(43), RtMem, MIPS_BOTH) \
	X(swr, "swr", MipsOp(46), RtMem, MIPS_BOTH) \
	X(mfc0, "mfc0", MipsCop0(0), RtCopReg, MIPS_BOTH) \
	X(mtc0, "mtc0", MipsCop0(4), RtCopReg, MIPS_BOTH) \
	/* R5900: SPECIAL and REGIMM */ \
	X(mult, "mult", MipsSpecial(24), RdRsRt, MIPS_EE) \
	X(multu, "multu", MipsSpecial(25), RdRsRt, MIPS_EE) \
	X(movz, "movz", MipsSpecial(10), RdRsRt, MIPS_EE) \
	X(movn, "movn", MipsSpecial(11), RdRsRt, MIPS_EE) \
	X(sync, "sync", MipsSpecial(15), None, MIPS_EE) \
	X(dsllv, "dsllv", MipsSpecial(20), RdRtRs, MIPS_EE) \
	X(dsrlv, "dsrlv", MipsSpecial(22), RdRtRs, MIPS_EE) \
	X(dsrav, "dsrav", MipsSpecial(23), RdRtRs, MIPS_EE) \
	X(mfsa, "mfsa", MipsSpecial(40), Rd, MIPS_EE) \
	X(mtsa, "mtsa", MipsSpecial(41), Rs, MIPS_EE) \
	X(dadd, "dadd", MipsSpecial(44), RdRsRt, MIPS_EE) \
	X(daddu, "daddu", MipsSpecial(45), RdRsRt, MIPS_EE) \
	X(dsub, "dsub", MipsSpecial(46), RdRsRt, MIPS_EE) \
	X(dsubu, "dsubu", MipsSpecial(47), RdRsRt, MIPS_EE) \
	X(tge, "tge", MipsSpecial(48), RsRt, MIPS_EE) \
	X(tgeu, "tgeu", MipsSpecial(49), RsRt, MIPS_EE) \
	X(tlt, "tlt", MipsSpecial(50), RsRt, MIPS_EE) \
	X(tltu, "tltu", MipsSpecial(51), RsRt, MIPS_EE) \
	X(teq, "teq", MipsSpecial(52), RsRt, MIPS_EE) \
	X(tne, "tne", MipsSpecial(54), RsRt, MIPS_EE) \
	X(dsll, "dsll", MipsSpecial(56), RdRtSa, MIPS_EE) \
	X(dsrl, "dsrl", MipsSpecial(58), RdRtSa, MIPS_EE) \
	X(dsra, "dsra", MipsSpecial(59), RdRtSa, MIPS_EE) \
	X(dsll32, "dsll32", MipsSpecial(60), RdRtSa, MIPS_EE) \
	X(dsrl32, "dsrl32", MipsSpecial(62), RdRtSa, MIPS_EE) \
	X(dsra32, "dsra32", MipsSpecial(63), RdRtSa, MIPS_EE) \
	X(bltzl, "bltzl", MipsRegimm(2), RsBranch, MIPS_EE) \
	X(bgezl, "bgezl", MipsRegimm(3), RsBranch, MIPS_EE) \
	X(tgei, "tgei", MipsRegimm(8), RsSimm, MIPS_EE) \
	X(tgeiu, "tgeiu", MipsRegimm(9), RsSimm, MIPS_EE) \
	X(tlti, "tlti", MipsRegimm(10), RsSimm, MIPS_EE) \
	X(tltiu, "tltiu", MipsRegimm(11), RsSimm, MIPS_EE) \
	X(teqi, "teqi", MipsRegimm(12), RsSimm, MIPS_EE) \
	X(tnei, "tnei", MipsRegimm(14), RsSimm, MIPS_EE) \
	X(bltzall, "bltzall", MipsRegimm(18), RsBranch, MIPS_EE) \
	X(bgezall, "bgezall", MipsRegimm(19), RsBranch, MIPS_EE) \
	X(mtsab, "mtsab", MipsRegimm(24), RsUimm, MIPS_EE) \
	X(mtsah, "mtsah", MipsRegimm(25), RsUimm, MIPS_EE) \
	/* R5900: primary opcodes */ \
	X(beql, "beql", MipsOp(20), RsRtBranch, MIPS_EE) \
	X(bnel, "bnel", MipsOp(21), RsRtBranch, MIPS_EE) \
	X(blezl, "blezl", MipsOp(22), RsBranch, MIPS_EE) \
	X(bgtzl, "bgtzl", MipsOp(23), RsBranch, MIPS_EE) \
	X(daddi, "daddi", MipsOp(24), RtRsSimm, MIPS_EE) \
	X(daddiu, "daddiu", MipsOp(25), RtRsSimm, MIPS_EE) \
	X(ldl, "ldl", MipsOp(26), RtMem, MIPS_EE) \
	X(ldr, "ldr", MipsOp(27), RtMem, MIPS_EE) \
	X(lq, "lq", MipsOp(30), RtMem, MIPS_EE) \
	X(sq, "sq", MipsOp(31), RtMem, MIPS_EE) \
	X(lwu, "lwu", MipsOp(39), RtMem, MIPS_EE) \
	X(sdl, "sdl", MipsOp(44), RtMem, MIPS_EE) \
	X(sdr, "sdr", MipsOp(45), RtMem, MIPS_EE) \
	X(cache, "cache", MipsOp(47), OpMem, MIPS_EE) \
	X(lwc1, "lwc1", MipsOp(49), FtMem, MIPS_EE) \
	X(pref, "pref", MipsOp(51), OpMem, MIPS_EE) \
	X(ld, "ld", MipsOp(55), RtMem, MIPS_EE) \
	X(swc1, "swc1", MipsOp(57), FtMem, MIPS_EE) \
	X(sd, "sd", MipsOp(63), RtMem, MIPS_EE) \
	/* R5900: MMI */ \
	X(madd, "madd", MipsMmi(0), RdRsRt, MIPS_EE) \
	X(maddu, "maddu", MipsMmi(1), RdRsRt, MIPS_EE) \
	X(plzcw, "plzcw", MipsMmi(4), RdRs, MIPS_EE) \
	X(mfhi1, "mfhi1", MipsMmi(16), Rd, MIPS_EE) \
	X(mthi1, "mthi1", MipsMmi(17), Rs, MIPS_EE) \
	X(mflo1, "mflo1", MipsMmi(18), Rd, MIPS_EE) \
	X(mtlo1, "mtlo1", MipsMmi(19), Rs, MIPS_EE) \
	X(mult1, "mult1", MipsMmi(24), RdRsRt, MIPS_EE) \
	X(multu1, "multu1", MipsMmi(25), RdRsRt, MIPS_EE) \
	X(div1, "div1", MipsMmi(26), ZeroRsRt, MIPS_EE) \
	X(divu1, "divu1", MipsMmi(27), ZeroRsRt, MIPS_EE) \
	X(madd1, "madd1", MipsMmi(32), RdRsRt, MIPS_EE) \
	X(maddu1, "maddu1", MipsMmi(33), RdRsRt, MIPS_EE) \
	X(pmfhl_lw, "pmfhl.lw", MipsMmiSub(48, 0), Rd, MIPS_EE) \
	X(pmfhl_uw, "pmfhl.uw", MipsMmiSub(48, 1), Rd, MIPS_EE) \
	X(pmfhl_slw, "pmfhl.slw", MipsMmiSub(48, 2), Rd, MIPS_EE) \
	X(pmfhl_lh, "pmfhl.lh", MipsMmiSub(48, 3), Rd, MIPS_EE) \
	X(pmfhl_sh, "pmfhl.sh", MipsMmiSub(48, 4), Rd, MIPS_EE) \
	X(pmthl_lw, "pmthl.lw", MipsMmiSub(49, 0), Rs, MIPS_EE) \
	X(psllh, "psllh", MipsMmi(52), RdRtSa, MIPS_EE) \
	X(psrlh, "psrlh", MipsMmi(54), RdRtSa, MIPS_EE) \
	X(psrah, "psrah", MipsMmi(55), RdRtSa, MIPS_EE) \
	X(psllw, "psllw", MipsMmi(60), RdRtSa, MIPS_EE) \
	X(psrlw, "psrlw", MipsMmi(62), RdRtSa, MIPS_EE) \
	X(psraw, "psraw", MipsMmi(63), RdRtSa, MIPS_EE) \
	/* MMI0 */ \
	X(paddw, "paddw", MipsMmiSub(8, 0), RdRsRt, MIPS_EE) \
	X(psubw, "psubw", MipsMmiSub(8, 1), RdRsRt, MIPS_EE) \
	X(pcgtw, "pcgtw", MipsMmiSub(8, 2), RdRsRt, MIPS_EE) \
	X(pmaxw, "pmaxw", MipsMmiSub(8, 3), RdRsRt, MIPS_EE) \
	X(paddh, "paddh", MipsMmiSub(8, 4), RdRsRt, MIPS_EE) \
	X(psubh, "psubh", MipsMmiSub(8, 5), RdRsRt, MIPS_EE) \
	X(pcgth, "pcgth", MipsMmiSub(8, 6), RdRsRt, MIPS_EE) \
	X(pmaxh, "pmaxh", MipsMmiSub(8, 7), RdRsRt, MIPS_EE) \
	X(paddb, "paddb", MipsMmiSub(8, 8), RdRsRt, MIPS_EE) \
	X(psubb, "psubb", MipsMmiSub(8, 9), RdRsRt, MIPS_EE) \
	X(pcgtb, "pcgtb", MipsMmiSub(8, 10), RdRsRt, MIPS_EE) \
	X(paddsw, "paddsw", MipsMmiSub(8, 16), RdRsRt, MIPS_EE) \
	X(psubsw, "psubsw", MipsMmiSub(8, 17), RdRsRt, MIPS_EE) \
	X(pextlw, "pextlw", MipsMmiSub(8, 18), RdRsRt, MIPS_EE) \
	X(ppacw, "ppacw", MipsMmiSub(8, 19), RdRsRt, MIPS_EE) \
	X(paddsh, "paddsh", MipsMmiSub(8, 20), RdRsRt, MIPS_EE) \
	X(psubsh, "psubsh", MipsMmiSub(8, 21), RdRsRt, MIPS_EE) \
	X(pextlh, "pextlh", MipsMmiSub(8, 22), RdRsRt, MIPS_EE) \
	X(ppach, "ppach", MipsMmiSub(8, 23), RdRsRt, MIPS_EE) \
	X(paddsb, "paddsb", MipsMmiSub(8, 24), RdRsRt, MIPS_EE) \
	X(psubsb, "psubsb", MipsMmiSub(8, 25), RdRsRt, MIPS_EE) \
	X(pextlb, "pextlb", MipsMmiSub(8, 26), RdRsRt, MIPS_EE) \
	X(ppacb, "ppacb", MipsMmiSub(8, 27), RdRsRt, MIPS_EE) \
	X(pext5, "pext5", MipsMmiSub(8, 30), RdRt, MIPS_EE) \
	X(ppac5, "ppac5", MipsMmiSub(8, 31), RdRt, MIPS_EE) \
	/* MMI1 */ \
	X(pabsw, "pabsw", MipsMmiSub(40, 1), RdRt, MIPS_EE) \
	X(pceqw, "pceqw", MipsMmiSub(40, 2), RdRsRt, MIPS_EE) \
	X(pminw, "pminw", MipsMmiSub(40, 3), RdRsRt, MIPS_EE) \
	X(padsbh, "padsbh", MipsMmiSub(40, 4), RdRsRt, MIPS_EE) \
	X(pabsh, "pabsh", MipsMmiSub(40, 5), RdRt, MIPS_EE) \
	X(pceqh, "pceqh", MipsMmiSub(40, 6), RdRsRt, MIPS_EE) \
	X(pminh, "pminh", MipsMmiSub(40, 7), RdRsRt, MIPS_EE) \
	X(pceqb, "pceqb", MipsMmiSub(40, 10), RdRsRt, MIPS_EE) \
	X(padduw, "padduw", MipsMmiSub(40, 16), RdRsRt, MIPS_EE) \
	X(psubuw, "psubuw", MipsMmiSub(40, 17), RdRsRt, MIPS_EE) \
	X(pextuw, "pextuw", MipsMmiSub(40, 18), RdRsRt, MIPS_EE) \
	X(padduh, "padduh", MipsMmiSub(40, 20), RdRsRt, MIPS_EE) \
	X(psubuh, "psubuh", MipsMmiSub(40, 21), RdRsRt, MIPS_EE) \
	X(pextuh, "pextuh", MipsMmiSub(40, 22), RdRsRt, MIPS_EE) \
	X(paddub, "paddub", MipsMmiSub(40, 24), RdRsRt, MIPS_EE) \
	X(psubub, "psubub", MipsMmiSub(40, 25), RdRsRt, MIPS_EE) \
	X(pextub, "pextub", MipsMmiSub(40, 26), RdRsRt, MIPS_EE) \
	X(qfsrv, "qfsrv", MipsMmiSub(40, 27), RdRsRt, MIPS_EE) \
	/* MMI2 */ \
	X(pmaddw, "pmaddw", MipsMmiSub(9, 0), RdRsRt, MIPS_EE) \
	X(psllvw, "psllvw", MipsMmiSub(9, 2), RdRtRs, MIPS_EE) \
	X(psrlvw, "psrlvw", MipsMmiSub(9, 3), RdRtRs, MIPS_EE) \
	X(pmsubw, "pmsubw", MipsMmiSub(9, 4), RdRsRt, MIPS_EE) \
	X(pmfhi, "pmfhi", MipsMmiSub(9, 8), Rd, MIPS_EE) \
	X(pmflo, "pmflo", MipsMmiSub(9, 9), Rd, MIPS_EE) \
	X(pinth, "pinth", MipsMmiSub(9, 10), RdRsRt, MIPS_EE) \
	X(pmultw, "pmultw", MipsMmiSub(9, 12), RdRsRt, MIPS_EE) \
	X(pdivw, "pdivw", MipsMmiSub(9, 13), RsRt, MIPS_EE) \
	X(pcpyld, "pcpyld", MipsMmiSub(9, 14), RdRsRt, MIPS_EE) \
	X(pmaddh, "pmaddh", MipsMmiSub(9, 16), RdRsRt, MIPS_EE) \
	X(phmadh, "phmadh", MipsMmiSub(9, 17), RdRsRt, MIPS_EE) \
	X(pand, "pand", MipsMmiSub(9, 18), RdRsRt, MIPS_EE) \
	X(pxor, "pxor", MipsMmiSub(9, 19), RdRsRt, MIPS_EE) \
	X(pmsubh, "pmsubh", MipsMmiSub(9, 20), RdRsRt, MIPS_EE) \
	X(phmsbh, "phmsbh", MipsMmiSub(9, 21), RdRsRt, MIPS_EE) \
	X(pexeh, "pexeh", MipsMmiSub(9, 26), RdRt, MIPS_EE) \
	X(prevh, "prevh", MipsMmiSub(9, 27), RdRt, MIPS_EE) \
	X(pmulth, "pmulth", MipsMmiSub(9, 28), RdRsRt, MIPS_EE) \
	X(pdivbw, "pdivbw", MipsMmiSub(9, 29), RsRt, MIPS_EE) \
	X(pexew, "pexew", MipsMmiSub(9, 30), RdRt, MIPS_EE) \
	X(prot3w, "prot3w", MipsMmiSub(9, 31), RdRt, MIPS_EE) \
	/* MMI3 */ \
	X(pmadduw, "pmadduw", MipsMmiSub(41, 0), RdRsRt, MIPS_EE) \
	X(psravw, "psravw", MipsMmiSub(41, 3), RdRtRs, MIPS_EE) \
	X(pmthi, "pmthi", MipsMmiSub(41, 8), Rs, MIPS_EE) \
	X(pmtlo, "pmtlo", MipsMmiSub(41, 9), Rs, MIPS_EE) \
	X(pinteh, "pinteh", MipsMmiSub(41, 10), RdRsRt, MIPS_EE) \
	X(pmultuw, "pmultuw", MipsMmiSub(41, 12), RdRsRt, MIPS_EE) \
	X(pdivuw, "pdivuw", MipsMmiSub(41, 13), RsRt, MIPS_EE) \
	X(pcpyud, "pcpyud", MipsMmiSub(41, 14), RdRsRt, MIPS_EE) \
	X(por, "por", MipsMmiSub(41, 18), RdRsRt, MIPS_EE) \
	X(pnor, "pnor", MipsMmiSub(41, 19), RdRsRt, MIPS_EE) \
	X(pexch, "pexch", MipsMmiSub(41, 26), RdRt, MIPS_EE) \
	X(pcpyh, "pcpyh", MipsMmiSub(41, 27), RdRt, MIPS_EE) \
	X(pexcw, "pexcw", MipsMmiSub(41, 30), RdRt, MIPS_EE) \
	/* R5900: COP0 */ \
	X(bc0f, "bc0f", MipsBc0(0), Branch, MIPS_EE) \
	X(bc0t, "bc0t", MipsBc0(1), Branch, MIPS_EE) \
	X(bc0fl, "bc0fl", MipsBc0(2), Branch, MIPS_EE) \
	X(bc0tl, "bc0tl", MipsBc0(3), Branch, MIPS_EE) \
	X(tlbr, "tlbr", MipsC0(1), None, MIPS_EE) \
	X(tlbwi, "tlbwi", MipsC0(2), None, MIPS_EE) \
	X(tlbwr, "tlbwr", MipsC0(6), None, MIPS_EE) \
	X(tlbp, "tlbp", MipsC0(8), None, MIPS_EE) \
	X(eret, "eret", MipsC0(24), None, MIPS_EE) \
	X(ei, "ei", MipsC0(56), None, MIPS_EE) \
	X(di, "di", MipsC0(57), None, MIPS_EE) \
	/* R5900: COP1 */ \
	X(mfc1, "mfc1", MipsCop1(0), RtFs, MIPS_EE) \
	X(cfc1, "cfc1", MipsCop1(2), RtCopReg, MIPS_EE) \
	X(mtc1, "mtc1", MipsCop1(4), RtFs, MIPS_EE) \
	X(ctc1, "ctc1", MipsCop1(6), RtCopReg, MIPS_EE) \
	X(bc1f, "bc1f", MipsBc1(0), Branch, MIPS_EE) \
	X(bc1t, "bc1t", MipsBc1(1), Branch, MIPS_EE) \
	X(bc1fl, "bc1fl", MipsBc1(2), Branch, MIPS_EE) \
	X(bc1tl, "bc1tl", MipsBc1(3), Branch, MIPS_EE) \
	X(add_s, "add.s", MipsCop1S(0), FdFsFt, MIPS_EE) \
	X(sub_s, "sub.s", MipsCop1S(1), FdFsFt, MIPS_EE) \
	X(mul_s, "mul.s", MipsCop1S(2), FdFsFt, MIPS_EE) \
	X(div_s, "div.s", MipsCop1S(3), FdFsFt, MIPS_EE) \
	X(sqrt_s, "sqrt.s", MipsCop1S(4), FdFt, MIPS_EE | MIPS_NOT_GNU) \
	X(abs_s, "abs.s", MipsCop1S(5), FdFs, MIPS_EE) \
	X(mov_s, "mov.s", MipsCop1S(6), FdFs, MIPS_EE) \
	X(neg_s, "neg.s", MipsCop1S(7), FdFs, MIPS_EE) \
	X(rsqrt_s, "rsqrt.s", MipsCop1S(22), FdFsFt, MIPS_EE) \
	X(adda_s, "adda.s", MipsCop1S(24), FsFt, MIPS_EE) \
	X(suba_s, "suba.s", MipsCop1S(25), FsFt, MIPS_EE) \
	X(mula_s, "mula.s", MipsCop1S(26), FsFt, MIPS_EE) \
	X(madd_s, "madd.s", MipsCop1S(28), FdFsFt, MIPS_EE) \
	X(msub_s, "msub.s", MipsCop1S(29), FdFsFt, MIPS_EE) \
	X(madda_s, "madda.s", MipsCop1S(30), FsFt, MIPS_EE) \
	X(msuba_s, "msuba.s", MipsCop1S(31), FsFt, MIPS_EE) \
	X(cvt_w_s, "trunc.w.s", MipsCop1S(36), FdFs, MIPS_EE) \
	X(max_s, "max.s", MipsCop1S(40), FdFsFt, MIPS_EE) \
	X(min_s, "min.s", MipsCop1S(41), FdFsFt, MIPS_EE) \
	X(c_f_s, "c.f.s", MipsCop1S(48), FsFt, MIPS_EE) \
	X(c_eq_s, "c.eq.s", MipsCop1S(50), FsFt, MIPS_EE) \
	X(c_lt_s, "c.lt.s", MipsCop1S(52), FsFt, MIPS_EE) \
	X(c_le_s, "c.le.s", MipsCop1S(54), FsFt, MIPS_EE) \
	X(cvt_s_w, "cvt.s.w", MipsCop1W(32), FdFs, MIPS_EE) \
	/* R5900: COP2 transfers, branches and starts of VU0 (cfc2 and ctc2 are shared) */ \
	X(qmfc2, "qmfc2", MipsCop2(1), RtVf, MIPS_EE) \
	X(qmfc2_i, "qmfc2.i", MipsCop2(1) | MIPS_COP2_INTERLOCK, RtVf, MIPS_EE) \
	X(cfc2_i, "cfc2.i", MipsCop2(2) | MIPS_COP2_INTERLOCK, RtCopReg, MIPS_EE) \
	X(qmtc2, "qmtc2", MipsCop2(5), RtVf, MIPS_EE) \
	X(qmtc2_i, "qmtc2.i", MipsCop2(5) | MIPS_COP2_INTERLOCK, RtVf, MIPS_EE) \
	X(ctc2_i, "ctc2.i", MipsCop2(6) | MIPS_COP2_INTERLOCK, RtCopReg, MIPS_EE) \
	X(lqc2, "lqc2", MipsOp(54), VfMem, MIPS_EE) \
	X(sqc2, "sqc2", MipsOp(62), VfMem, MIPS_EE) \
	X(bc2f, "bc2f", MipsBc2(0), Branch, MIPS_EE) \
	X(bc2t, "bc2t", MipsBc2(1), Branch, MIPS_EE) \
	X(bc2fl, "bc2fl", MipsBc2(2), Branch, MIPS_EE) \
	X(bc2tl, "bc2tl", MipsBc2(3), Branch, MIPS_EE) \
	X(vcallms, "vcallms", MipsVu(0x38), VuCallms, MIPS_EE) \
	X(vcallmsr, "vcallmsr", MipsVu(0x39) | (27u << 11), VuCallmsr, MIPS_EE) \
	/* R5900: COP2 macro instructions of VU0 */ \
	X(vaddx, "vaddx", MipsVu(0x00), VuFdFsFtBc, MIPS_EE) \
	X(vaddy, "vaddy", MipsVu(0x01), VuFdFsFtBc, MIPS_EE) \
	X(vaddz, "vaddz", MipsVu(0x02), VuFdFsFtBc, MIPS_EE) \
	X(vaddw, "vaddw", MipsVu(0x03), VuFdFsFtBc, MIPS_EE) \
	X(vsubx, "vsubx", MipsVu(0x04), VuFdFsFtBc, MIPS_EE) \
	X(vsuby, "vsuby", MipsVu(0x05), VuFdFsFtBc, MIPS_EE) \
	X(vsubz, "vsubz", MipsVu(0x06), VuFdFsFtBc, MIPS_EE) \
	X(vsubw, "vsubw", MipsVu(0x07), VuFdFsFtBc, MIPS_EE) \
	X(vmaddx, "vmaddx", MipsVu(0x08), VuFdFsFtBc, MIPS_EE) \
	X(vmaddy, "vmaddy", MipsVu(0x09), VuFdFsFtBc, MIPS_EE) \
	X(vmaddz, "vmaddz", MipsVu(0x0a), VuFdFsFtBc, MIPS_EE) \
	X(vmaddw, "vmaddw", MipsVu(0x0b), VuFdFsFtBc, MIPS_EE) \
	X(vmsubx, "vmsubx", MipsVu(0x0c), VuFdFsFtBc, MIPS_EE) \
	X(vmsuby, "vmsuby", MipsVu(0x0d), VuFdFsFtBc, MIPS_EE) \
	X(vmsubz, "vmsubz", MipsVu(0x0e), VuFdFsFtBc, MIPS_EE) \
	X(vmsubw, "vmsubw", MipsVu(0x0f), VuFdFsFtBc, MIPS_EE) \
	X(vmaxx, "vmaxx", MipsVu(0x10), VuFdFsFtBc, MIPS_EE) \
	X(vmaxy, "vmaxy", MipsVu(0x11), VuFdFsFtBc, MIPS_EE) \
	X(vmaxz, "vmaxz", MipsVu(0x12), VuFdFsFtBc, MIPS_EE) \
	X(vmaxw, "vmaxw", MipsVu(0x13), VuFdFsFtBc, MIPS_EE) \
	X(vminix, "vminix", MipsVu(0x14), VuFdFsFtBc, MIPS_EE) \
	X(vminiy, "vminiy", MipsVu(0x15), VuFdFsFtBc, MIPS_EE) \
	X(vminiz, "vminiz", MipsVu(0x16), VuFdFsFtBc, MIPS_EE) \
	X(vminiw, "vminiw", MipsVu(0x17), VuFdFsFtBc, MIPS_EE) \
	X(vmulx, "vmulx", MipsVu(0x18), VuFdFsFtBc, MIPS_EE) \
	X(vmuly, "vmuly", MipsVu(0x19), VuFdFsFtBc, MIPS_EE) \
	X(vmulz, "vmulz", MipsVu(0x1a), VuFdFsFtBc, MIPS_EE) \
	X(vmulw, "vmulw", MipsVu(0x1b), VuFdFsFtBc, MIPS_EE) \
	X(vmulq, "vmulq", MipsVu(0x1c), VuFdFsQ, MIPS_EE) \
	X(vmaxi, "vmaxi", MipsVu(0x1d), VuFdFsI, MIPS_EE) \
	X(vmuli, "vmuli", MipsVu(0x1e), VuFdFsI, MIPS_EE) \
	X(vminii, "vminii", MipsVu(0x1f), VuFdFsI, MIPS_EE) \
	X(vaddq, "vaddq", MipsVu(0x20), VuFdFsQ, MIPS_EE) \
	X(vmaddq, "vmaddq", MipsVu(0x21), VuFdFsQ, MIPS_EE) \
	X(vaddi, "vaddi", MipsVu(0x22), VuFdFsI, MIPS_EE) \
	X(vmaddi, "vmaddi", MipsVu(0x23), VuFdFsI, MIPS_EE) \
	X(vsubq, "vsubq", MipsVu(0x24), VuFdFsQ, MIPS_EE) \
	X(vmsubq, "vmsubq", MipsVu(0x25), VuFdFsQ, MIPS_EE) \
	X(vsubi, "vsubi", MipsVu(0x26), VuFdFsI, MIPS_EE) \
	X(vmsubi, "vmsubi", MipsVu(0x27), VuFdFsI, MIPS_EE) \
	X(vadd, "vadd", MipsVu(0x28), VuFdFsFt, MIPS_EE) \
	X(vmadd, "vmadd", MipsVu(0x29), VuFdFsFt, MIPS_EE) \
	X(vmul, "vmul", MipsVu(0x2a), VuFdFsFt, MIPS_EE) \
	X(vmax, "vmax", MipsVu(0x2b), VuFdFsFt, MIPS_EE) \
	X(vsub, "vsub", MipsVu(0x2c), VuFdFsFt, MIPS_EE) \
	X(vmsub, "vmsub", MipsVu(0x2d), VuFdFsFt, MIPS_EE) \
	X(vopmsub, "vopmsub", MipsVu(0x2e), VuOpmsub, MIPS_EE) \
	X(vmini, "vmini", MipsVu(0x2f), VuFdFsFt, MIPS_EE) \
	X(viadd, "viadd", MipsVu(0x30), ViDSt, MIPS_EE) \
	X(visub, "visub", MipsVu(0x31), ViDSt, MIPS_EE) \
	X(viaddi, "viaddi", MipsVu(0x32), ViTsImm5, MIPS_EE) \
	X(viand, "viand", MipsVu(0x34), ViDSt, MIPS_EE) \
	X(vior, "vior", MipsVu(0x35), ViDSt, MIPS_EE) \
	X(vaddax, "vaddax", MipsVu2(0), VuAccFsFtBc, MIPS_EE) \
	X(vadday, "vadday", MipsVu2(1), VuAccFsFtBc, MIPS_EE) \
	X(vaddaz, "vaddaz", MipsVu2(2), VuAccFsFtBc, MIPS_EE) \
	X(vaddaw, "vaddaw", MipsVu2(3), VuAccFsFtBc, MIPS_EE) \
	X(vsubax, "vsubax", MipsVu2(4), VuAccFsFtBc, MIPS_EE) \
	X(vsubay, "vsubay", MipsVu2(5), VuAccFsFtBc, MIPS_EE) \
	X(vsubaz, "vsubaz", MipsVu2(6), VuAccFsFtBc, MIPS_EE) \
	X(vsubaw, "vsubaw", MipsVu2(7), VuAccFsFtBc, MIPS_EE) \
	X(vmaddax, "vmaddax", MipsVu2(8), VuAccFsFtBc, MIPS_EE) \
	X(vmadday, "vmadday", MipsVu2(9), VuAccFsFtBc, MIPS_EE) \
	X(vmaddaz, "vmaddaz", MipsVu2(10), VuAccFsFtBc, MIPS_EE) \
	X(vmaddaw, "vmaddaw", MipsVu2(11), VuAccFsFtBc, MIPS_EE) \
	X(vmsubax, "vmsubax", MipsVu2(12), VuAccFsFtBc, MIPS_EE) \
	X(vmsubay, "vmsubay", MipsVu2(13), VuAccFsFtBc, MIPS_EE) \
	X(vmsubaz, "vmsubaz", MipsVu2(14), VuAccFsFtBc, MIPS_EE) \
	X(vmsubaw, "vmsubaw", MipsVu2(15), VuAccFsFtBc, MIPS_EE) \
	X(vmulax, "vmulax", MipsVu2(24), VuAccFsFtBc, MIPS_EE) \
	X(vmulay, "vmulay", MipsVu2(25), VuAccFsFtBc, MIPS_EE) \
	X(vmulaz, "vmulaz", MipsVu2(26), VuAccFsFtBc, MIPS_EE) \
	X(vmulaw, "vmulaw", MipsVu2(27), VuAccFsFtBc, MIPS_EE) \
	X(vitof0, "vitof0", MipsVu2(16), VuFtFs, MIPS_EE) \
	X(vitof4, "vitof4", MipsVu2(17), VuFtFs, MIPS_EE) \
	X(vitof12, "vitof12", MipsVu2(18), VuFtFs, MIPS_EE) \
	X(vitof15, "vitof15", MipsVu2(19), VuFtFs, MIPS_EE) \
	X(vftoi0, "vftoi0", MipsVu2(20), VuFtFs, MIPS_EE) \
	X(vftoi4, "vftoi4", MipsVu2(21), VuFtFs, MIPS_EE) \
	X(vftoi12, "vftoi12", MipsVu2(22), VuFtFs, MIPS_EE) \
	X(vftoi15, "vftoi15", MipsVu2(23), VuFtFs, MIPS_EE) \
	X(vmulaq, "vmulaq", MipsVu2(28), VuAccFsQ, MIPS_EE) \
	X(vabs, "vabs", MipsVu2(29), VuFtFs, MIPS_EE) \
	X(vmulai, "vmulai", MipsVu2(30), VuAccFsI, MIPS_EE) \
	X(vclipw, "vclipw", MipsVu2(31), VuClip, MIPS_EE) \
	X(vaddaq, "vaddaq", MipsVu2(32), VuAccFsQ, MIPS_EE) \
	X(vmaddaq, "vmaddaq", MipsVu2(33), VuAccFsQ, MIPS_EE) \
	X(vaddai, "vaddai", MipsVu2(34), VuAccFsI, MIPS_EE) \
	X(vmaddai, "vmaddai", MipsVu2(35), VuAccFsI, MIPS_EE) \
	X(vsubaq, "vsubaq", MipsVu2(36), VuAccFsQ, MIPS_EE) \
	X(vmsubaq, "vmsubaq", MipsVu2(37), VuAccFsQ, MIPS_EE) \
	X(vsubai, "vsubai", MipsVu2(38), VuAccFsI, MIPS_EE) \
	X(vmsubai, "vmsubai", MipsVu2(39), VuAccFsI, MIPS_EE) \
	X(vadda, "vadda", MipsVu2(40), VuAccFsFt, MIPS_EE | MIPS_NOT_GNU) \
	X(vmadda, "vmadda", MipsVu2(41), VuAccFsFt, MIPS_EE) \
	X(vmula, "vmula", MipsVu2(42), VuAccFsFt, MIPS_EE) \
	X(vsuba, "vsuba", MipsVu2(44), VuAccFsFt, MIPS_EE) \
	X(vmsuba, "vmsuba", MipsVu2(45), VuAccFsFt, MIPS_EE | MIPS_NOT_GNU) \
	X(vopmula, "vopmula", MipsVu2(46), VuOpmula, MIPS_EE) \
	X(vnop, "vnop", MipsVu2(47), None, MIPS_EE) \
	X(vmove, "vmove", MipsVu2(48), VuFtFs, MIPS_EE) \
	X(vmr32, "vmr32", MipsVu2(49), VuFtFs, MIPS_EE) \
	X(vlqi, "vlqi", MipsVu2(52), VuLoadInc, MIPS_EE) \
	X(vsqi, "vsqi", MipsVu2(53), VuStoreInc, MIPS_EE) \
	X(vlqd, "vlqd", MipsVu2(54), VuLoadDec, MIPS_EE) \
	X(vsqd, "vsqd", MipsVu2(55), VuStoreDec, MIPS_EE) \
	X(vdiv, "vdiv", MipsVu2(56), VuDiv, MIPS_EE) \
	X(vsqrt, "vsqrt", MipsVu2(57), VuSqrt, MIPS_EE | MIPS_NOT_GNU) \
	X(vrsqrt, "vrsqrt", MipsVu2(58), VuDiv, MIPS_EE) \
	X(vwaitq, "vwaitq", MipsVu2(59), None, MIPS_EE) \
	X(vmtir, "vmtir", MipsVu2(60), VuMtir, MIPS_EE) \
	X(vmfir, "vmfir", MipsVu2(61), VuMfir, MIPS_EE) \
	X(vilwr, "vilwr", MipsVu2(62), VuIlwr, MIPS_EE) \
	X(viswr, "viswr", MipsVu2(63), VuIlwr, MIPS_EE) \
	X(vrnext, "vrnext", MipsVu2(64), VuRFt, MIPS_EE) \
	X(vrget, "vrget", MipsVu2(65), VuRFt, MIPS_EE) \
	X(vrinit, "vrinit", MipsVu2(66), VuRFs, MIPS_EE) \
	X(vrxor, "vrxor", MipsVu2(67), VuRFs, MIPS_EE) \
	/* R3000A */ \
	X(mult, "mult", MipsSpecial(24), RsRt, MIPS_IOP) \
	X(multu, "multu", MipsSpecial(25), RsRt, MIPS_IOP) \
	X(cfc0, "cfc0", MipsCop0(2), RtCopReg, MIPS_IOP) \
	X(ctc0, "ctc0", MipsCop0(6), RtCopReg, MIPS_IOP) \
	X(rfe, "rfe", MipsC0(16), None, MIPS_IOP) \
	X(mfc2, "mfc2", MipsCop2(0), RtCopReg, MIPS_IOP) \
	X(cfc2, "cfc2", MipsCop2(2), RtCopReg, MIPS_BOTH) \
	X(mtc2, "mtc2", MipsCop2(4), RtCopReg, MIPS_IOP) \
	X(ctc2, "ctc2", MipsCop2(6), RtCopReg, MIPS_BOTH) \
	X(lwc2, "lwc2", MipsOp(50), CopRegMem, MIPS_IOP) \
	X(swc2, "swc2", MipsOp(58), CopRegMem, MIPS_IOP) \
	X(rtps, "cop2", MipsGte(0x01), Gte, MIPS_IOP) \
	X(nclip, "cop2", MipsGte(0x06), Gte, MIPS_IOP) \
	X(op, "cop2", MipsGte(0x0c), Gte, MIPS_IOP) \
	X(dpcs, "cop2", MipsGte(0x10), Gte, MIPS_IOP) \
	X(intpl, "cop2", MipsGte(0x11), Gte, MIPS_IOP) \
	X(mvmva, "cop2", MipsGte(0x12), Gte, MIPS_IOP) \
	X(ncds, "cop2", MipsGte(0x13), Gte, MIPS_IOP) \
	X(cdp, "cop2", MipsGte(0x14), Gte, MIPS_IOP) \
	X(ncdt, "cop2", MipsGte(0x16), Gte, MIPS_IOP) \
	X(nccs, "cop2", MipsGte(0x1b), Gte, MIPS_IOP) \
	X(cc, "cop2", MipsGte(0x1c), Gte, MIPS_IOP) \
	X(ncs, "cop2", MipsGte(0x1e), Gte, MIPS_IOP) \
	X(nct, "cop2", MipsGte(0x20), Gte, MIPS_IOP) \
	X(sqr, "cop2", MipsGte(0x28), Gte, MIPS_IOP) \
	X(dcpl, "cop2", MipsGte(0x29), Gte, MIPS_IOP) \
	X(dpct, "cop2", MipsGte(0x2a), Gte, MIPS_IOP) \
	X(avsz3, "cop2", MipsGte(0x2d), Gte, MIPS_IOP) \
	X(avsz4, "cop2", MipsGte(0x2e), Gte, MIPS_IOP) \
	X(rtpt, "cop2", MipsGte(0x30), Gte, MIPS_IOP) \
	X(gpf, "cop2", MipsGte(0x3d), Gte, MIPS_IOP) \
	X(gpl, "cop2", MipsGte(0x3e), Gte, MIPS_IOP) \
	X(ncct, "cop2", MipsGte(0x3f), Gte, MIPS_IOP)

	// How each form takes its operands, in GNU's order.
#define KVEX_MIPS_SIGNATURE_RdRsRt(name, bits) \
	void name(Gpr rd, Gpr rs, Gpr rt) { EmitFields(#name, bits, rs.n, rt.n, rd.n, 0); }
// For shifts by a register, GNU names the amount last although its field comes first in the word.
// sllv(v0, a0, a1) puts a1 in rs and a0 in rt, giving 0x00A41004; swapping the two would shift the
// wrong register.
#define KVEX_MIPS_SIGNATURE_RdRtRs(name, bits) \
	void name(Gpr rd, Gpr rt, Gpr rs) { EmitFields(#name, bits, rs.n, rt.n, rd.n, 0); }
// The amount is a plain number for a five-bit field, 0 to 31. A doubleword shift by more takes the
// "32" form: a shift by 40 is dsll32 with an amount of 8.
#define KVEX_MIPS_SIGNATURE_RdRtSa(name, bits) \
	void name(Gpr rd, Gpr rt, std::uint32_t sa) { EmitShift(#name, bits, rt.n, rd.n, sa); }
// The processor sign-extends these immediates, so the range is -32768 to 32767, even for addiu and
// sltiu, whose "u" does not make the immediate unsigned.
#define KVEX_MIPS_SIGNATURE_RtRsSimm(name, bits) \
	void name(Gpr rt, Gpr rs, std::int32_t imm) { EmitSigned(#name, bits, rs.n, rt.n, imm); }
// Logical immediates are zero-extended, so the range is 0 to 65535. A negative argument turns into
// a huge unsigned one: -1 arrives as 0xffffffff, not as 0xffff.
#define KVEX_MIPS_SIGNATURE_RtRsUimm(name, bits) \
	void name(Gpr rt, Gpr rs, std::uint32_t imm) { EmitUnsigned(#name, bits, rs.n, rt.n, imm); }
// The immediate is the upper half itself, not a full address: lui(t0, 0x8001) loads 0x80010000.
// The rs field is unused and stays 0.
#define KVEX_MIPS_SIGNATURE_RtUimm(name, bits) \
	void name(Gpr rt, std::uint32_t imm) { EmitUnsigned(#name, bits, 0, rt.n, imm); }
// Used by the REGIMM traps. Their selector already fills the rt field in the fixed bits, so rt
// must be passed as 0.
#define KVEX_MIPS_SIGNATURE_RsSimm(name, bits) \
	void name(Gpr rs, std::int32_t imm) { EmitSigned(#name, bits, rs.n, 0, imm); }
// As RsSimm, with an unsigned immediate; mtsab and mtsah also have their selector in the rt field.
#define KVEX_MIPS_SIGNATURE_RsUimm(name, bits) \
	void name(Gpr rs, std::uint32_t imm) { EmitUnsigned(#name, bits, rs.n, 0, imm); }
// GNU's "rt, offset(base)" written as three arguments. The base goes into rs and the offset is
// signed: lw(t0, -4, sp) gives 0x8FA8FFFC.
#define KVEX_MIPS_SIGNATURE_RtMem(name, bits) \
	void name(Gpr rt, std::int32_t offset, Gpr base) { EmitSigned(#name, bits, base.n, rt.n, offset); }
// Same word layout as RtMem; only the type of the register in the rt field differs.
#define KVEX_MIPS_SIGNATURE_FtMem(name, bits) \
	void name(Fpr ft, std::int32_t offset, Gpr base) { EmitSigned(#name, bits, base.n, ft.n, offset); }
// The rt field holds an operation number instead of a register. As a bare integer it goes through
// Field() first, with the method's name for the report.
#define KVEX_MIPS_SIGNATURE_OpMem(name, bits) \
	void name(std::uint32_t operation, std::int32_t offset, Gpr base) { EmitSigned(#name, bits, base.n, Field(#name, operation), offset); }
// The coprocessor register is a plain number in the rt field, so it takes the same path through
// Field().
#define KVEX_MIPS_SIGNATURE_CopRegMem(name, bits) \
	void name(std::uint32_t reg, std::int32_t offset, Gpr base) { EmitSigned(#name, bits, base.n, Field(#name, reg), offset); }
// The target can be a label or an address. As with every branch here, the delay slot is not
// filled: the caller has to emit the instruction that follows.
#define KVEX_MIPS_SIGNATURE_RsRtBranch(name, bits) \
	void name(Gpr rs, Gpr rt, MipsTarget target) { EmitBranch(#name, bits, rs.n, rt.n, target); }
// The rt field is passed as 0: for bltz and its relatives it already holds the REGIMM selector,
// and for blez and bgtz it has to be zero.
#define KVEX_MIPS_SIGNATURE_RsBranch(name, bits) \
	void name(Gpr rs, MipsTarget target) { EmitBranch(#name, bits, rs.n, 0, target); }
// Coprocessor branches: both register fields are taken, rs by the branch group and rt by the
// condition, so the target is the only operand.
#define KVEX_MIPS_SIGNATURE_Branch(name, bits) \
	void name(MipsTarget target) { EmitBranch(#name, bits, 0, 0, target); }
// Jumps have no register fields; 26 bits hold the target, which is why they do not share
// EmitBranch().
#define KVEX_MIPS_SIGNATURE_Jump(name, bits) \
	void name(MipsTarget target) { EmitJump(#name, bits, target); }
// For an instruction that only reads a register, such as jr or mthi.
#define KVEX_MIPS_SIGNATURE_Rs(name, bits) \
	void name(Gpr rs) { EmitFields(#name, bits, rs.n, 0, 0, 0); }
// For an instruction that only writes a register, such as mflo or pmfhl.lw.
#define KVEX_MIPS_SIGNATURE_Rd(name, bits) \
	void name(Gpr rd) { EmitFields(#name, bits, 0, 0, rd.n, 0); }
// jalr takes the link register explicitly, so an ordinary call is jalr(ra, t9); there is no
// one-operand version that assumes ra.
#define KVEX_MIPS_SIGNATURE_RdRs(name, bits) \
	void name(Gpr rd, Gpr rs) { EmitFields(#name, bits, rs.n, 0, rd.n, 0); }
// Parallel instructions with one source read it from rt, not rs, and rs stays 0.
#define KVEX_MIPS_SIGNATURE_RdRt(name, bits) \
	void name(Gpr rd, Gpr rt) { EmitFields(#name, bits, 0, rt.n, rd.n, 0); }
// No destination field, for traps, for divisions such as pdivw and for the IOP's mult and multu,
// whose results go to HI and LO.
#define KVEX_MIPS_SIGNATURE_RsRt(name, bits) \
	void name(Gpr rs, Gpr rt) { EmitFields(#name, bits, rs.n, rt.n, 0, 0); }
// Encoded exactly like RsRt. It is a form of its own because GNU syntax writes the division with
// an explicit zero destination, "div $zero, rs, rt"; the methods leave that operand out.
#define KVEX_MIPS_SIGNATURE_ZeroRsRt(name, bits) \
	void name(Gpr rs, Gpr rt) { EmitFields(#name, bits, rs.n, rt.n, 0, 0); }
// No operands, so the fixed bits from the table are the complete instruction.
#define KVEX_MIPS_SIGNATURE_None(name, bits) \
	void name() { EmitFields(#name, bits, 0, 0, 0, 0); }
// A 20-bit code starting at bit 6, above the function number: syscall(1) is (1 << 6) | 12 = 0x4C.
#define KVEX_MIPS_SIGNATURE_Code20(name, bits) \
	void name(std::uint32_t code = 0) { EmitCode(#name, bits, code, 20, 6); }
// A 10-bit code starting at bit 16, so break_(1) is 0x0001000D. The position differs from
// syscall's, and a handler that reads the code has to allow for that.
#define KVEX_MIPS_SIGNATURE_Code10(name, bits) \
	void name(std::uint32_t code = 0) { EmitCode(#name, bits, code, 10, 16); }
// Serves transfers with COP0, COP1 control and COP2 registers. The coprocessor register goes in
// the rd field; rs is 0 because the transfer kind is already in the fixed bits.
#define KVEX_MIPS_SIGNATURE_RtCopReg(name, bits) \
	void name(Gpr rt, std::uint32_t reg) { EmitFields(#name, bits, 0, rt.n, Field(#name, reg), 0); }
// The general register comes first for both directions, so mtc1(t0, f(1)) writes f1 although t0 is
// named first.
#define KVEX_MIPS_SIGNATURE_RtFs(name, bits) \
	void name(Gpr rt, Fpr fs) { EmitFields(#name, bits, 0, rt.n, fs.n, 0); }
// Floating-point words use the integer fields under other names: ft is in rt, fs in rd and fd in
// sa. The rs field holds the format from the fixed bits, so 0 is passed there.
#define KVEX_MIPS_SIGNATURE_FdFsFt(name, bits) \
	void name(Fpr fd, Fpr fs, Fpr ft) { EmitFields(#name, bits, 0, ft.n, fs.n, fd.n); }
// One source, in fs; the ft field stays 0.
#define KVEX_MIPS_SIGNATURE_FdFs(name, bits) \
	void name(Fpr fd, Fpr fs) { EmitFields(#name, bits, 0, 0, fs.n, fd.n); }
// For sqrt.s, which reads its source from ft and leaves fs at 0. Changing it to FdFs would encode
// another register field.
#define KVEX_MIPS_SIGNATURE_FdFt(name, bits) \
	void name(Fpr fd, Fpr ft) { EmitFields(#name, bits, 0, ft.n, 0, fd.n); }
// No fd: the result goes to the accumulator or, for compares, to the condition bit.
#define KVEX_MIPS_SIGNATURE_FsFt(name, bits) \
	void name(Fpr fs, Fpr ft) { EmitFields(#name, bits, 0, ft.n, fs.n, 0); }
// The dest mask comes first, where GNU writes it as a suffix of the mnemonic: vadd.xyz becomes
// vadd(vu::XYZ, ...).
#define KVEX_MIPS_SIGNATURE_VuFdFsFt(name, bits) \
	void name(vu::Dest dest, Vf fd, Vf fs, Vf ft) { EmitVu(#name, bits, dest, ft.n, fs.n, fd.n); }
// The same operands as VuFdFsFt. The broadcast lane is not an argument but part of the method's
// name and function number: vaddx to vaddw are 0 to 3.
#define KVEX_MIPS_SIGNATURE_VuFdFsFtBc(name, bits) KVEX_MIPS_SIGNATURE_VuFdFsFt(name, bits)
#define KVEX_MIPS_SIGNATURE_VuFdFsI(name, bits) \
	void name(vu::Dest dest, Vf fd, Vf fs) { EmitVu(#name, bits, dest, 0, fs.n, fd.n); }
// As VuFdFsI, with the Q register implied. The separate name keeps apart two forms that GNU syntax
// writes differently.
#define KVEX_MIPS_SIGNATURE_VuFdFsQ(name, bits) KVEX_MIPS_SIGNATURE_VuFdFsI(name, bits)
// The accumulator is the implied destination. The fd field must be 0 here because it holds part of
// the SPECIAL2 index.
#define KVEX_MIPS_SIGNATURE_VuAccFsFt(name, bits) \
	void name(vu::Dest dest, Vf fs, Vf ft) { EmitVu(#name, bits, dest, ft.n, fs.n, 0); }
// The lane is in the low two bits of the SPECIAL2 index: vmulaw is 27, and 27 & 3 is 3, the w
// lane.
#define KVEX_MIPS_SIGNATURE_VuAccFsFtBc(name, bits) KVEX_MIPS_SIGNATURE_VuAccFsFt(name, bits)
#define KVEX_MIPS_SIGNATURE_VuAccFsI(name, bits) \
	void name(vu::Dest dest, Vf fs) { EmitVu(#name, bits, dest, 0, fs.n, 0); }
// Same arguments as VuAccFsI, with Q in place of I.
#define KVEX_MIPS_SIGNATURE_VuAccFsQ(name, bits) KVEX_MIPS_SIGNATURE_VuAccFsI(name, bits)
// The destination is ft, not fd, since the fd field is taken by the SPECIAL2 index.
#define KVEX_MIPS_SIGNATURE_VuFtFs(name, bits) \
	void name(vu::Dest dest, Vf ft, Vf fs) { EmitVu(#name, bits, dest, ft.n, fs.n, 0); }
// The dest mask is fixed to xyz, so the caller has none to pass.
#define KVEX_MIPS_SIGNATURE_VuClip(name, bits) \
	void name(Vf fs, Vf ft) { EmitVu(#name, bits, vu::XYZ, ft.n, fs.n, 0); }
// Outer product into the accumulator: the same two sources and fixed xyz mask as vclipw.
#define KVEX_MIPS_SIGNATURE_VuOpmula(name, bits) KVEX_MIPS_SIGNATURE_VuClip(name, bits)
// Unlike vopmula it has a real fd, because its SPECIAL1 encoding leaves that field free.
#define KVEX_MIPS_SIGNATURE_VuOpmsub(name, bits) \
	void name(Vf fd, Vf fs, Vf ft) { EmitVu(#name, bits, vu::XYZ, ft.n, fs.n, fd.n); }
// These instructions have no dest mask; its four bits hold the two lane selectors, ftf above fsf.
// An fsf of 3 with an ftf of 1 gives (1 << 2) | 3 = 7. The result goes to Q, so no destination is
// named.
#define KVEX_MIPS_SIGNATURE_VuDiv(name, bits) \
	void name(Vf fs, vu::Lane fsf, Vf ft, vu::Lane ftf) \
	{ \
		EmitVu(#name, bits, (static_cast<std::uint32_t>(ftf) << 2) | static_cast<std::uint32_t>(fsf), ft.n, fs.n, 0); \
	}
// Only ft is read, so its lane fills the upper two bits of the mask field, and the fsf bits and
// the fs field stay 0.
#define KVEX_MIPS_SIGNATURE_VuSqrt(name, bits) \
	void name(Vf ft, vu::Lane ftf) { EmitVu(#name, bits, static_cast<std::uint32_t>(ftf) << 2, ft.n, 0, 0); }
// The address register goes into the fs field, next to the vector register loaded in ft.
#define KVEX_MIPS_SIGNATURE_VuLoadInc(name, bits) \
	void name(vu::Dest dest, Vf ft, Vi is) { EmitVu(#name, bits, dest, ft.n, is.n, 0); }
// Takes the same operands as the increment form; the index in the fixed bits tells the two apart.
#define KVEX_MIPS_SIGNATURE_VuLoadDec(name, bits) KVEX_MIPS_SIGNATURE_VuLoadInc(name, bits)
// Mirrors VuLoadInc: the stored vector is in fs, so the address register moves to the ft field.
// Reusing the load's field order would swap the two.
#define KVEX_MIPS_SIGNATURE_VuStoreInc(name, bits) \
	void name(vu::Dest dest, Vf fs, Vi it) { EmitVu(#name, bits, dest, it.n, fs.n, 0); }
// As VuStoreInc, with the decrement in the fixed bits.
#define KVEX_MIPS_SIGNATURE_VuStoreDec(name, bits) KVEX_MIPS_SIGNATURE_VuStoreInc(name, bits)
// Integer registers use the same three fields as vectors. They have no lanes, so the mask is 0.
#define KVEX_MIPS_SIGNATURE_ViDSt(name, bits) \
	void name(Vi id, Vi is, Vi it) { EmitVu(#name, bits, 0, it.n, is.n, id.n); }
// The immediate takes the place of fd. Five signed bits reach from -16 to 15; there is no visub
// form with an immediate, so subtraction is viaddi with a negative value.
#define KVEX_MIPS_SIGNATURE_ViTsImm5(name, bits) \
	void name(Vi it, Vi is, std::int32_t imm5) { EmitVu(#name, bits, 0, it.n, is.n, Imm5(#name, imm5)); }
// Moves one lane to an integer register, so the mask field holds the lane number in its low two
// bits instead of a mask.
#define KVEX_MIPS_SIGNATURE_VuMtir(name, bits) \
	void name(Vi it, Vf fs, vu::Lane fsf) { EmitVu(#name, bits, static_cast<std::uint32_t>(fsf), it.n, fs.n, 0); }
// The opposite direction can fill several lanes, so it takes a dest mask again.
#define KVEX_MIPS_SIGNATURE_VuMfir(name, bits) \
	void name(vu::Dest dest, Vf ft, Vi is) { EmitVu(#name, bits, dest, ft.n, is.n, 0); }
// Serves both the load and the store: the data register is in ft and the address register in fs
// either way.
#define KVEX_MIPS_SIGNATURE_VuIlwr(name, bits) \
	void name(vu::Dest dest, Vi it, Vi is) { EmitVu(#name, bits, dest, it.n, is.n, 0); }
// The R register is implied as the source, so only the destination is named.
#define KVEX_MIPS_SIGNATURE_VuRFt(name, bits) \
	void name(vu::Dest dest, Vf ft) { EmitVu(#name, bits, dest, ft.n, 0, 0); }
// The R register is implied as the destination; the source is a single lane, chosen as in VuMtir.
#define KVEX_MIPS_SIGNATURE_VuRFs(name, bits) \
	void name(Vf fs, vu::Lane fsf) { EmitVu(#name, bits, static_cast<std::uint32_t>(fsf), 0, fs.n, 0); }
// The general register comes first for both directions, as in RtFs. The ".i" variants need no
// argument: their wait bit is already in the fixed bits.
#define KVEX_MIPS_SIGNATURE_RtVf(name, bits) \
	void name(Gpr rt, Vf fs) { EmitFields(#name, bits, 0, rt.n, fs.n, 0); }
// Memory layout as in RtMem, with a vector register in the rt field.
#define KVEX_MIPS_SIGNATURE_VfMem(name, bits) \
	void name(Vf ft, std::int32_t offset, Gpr base) { EmitSigned(#name, bits, base.n, ft.n, offset); }
// VCALLMS takes the byte address of the program in VU0's micro memory, as GNU as does.
#define KVEX_MIPS_SIGNATURE_VuCallms(name, bits) \
	void name(std::uint32_t address) { EmitCallms(#name, bits, address); }
// VCALLMSR always reads CMSAR0 (VI27).
#define KVEX_MIPS_SIGNATURE_VuCallmsr(name, bits) \
	void name() { EmitWord(bits); }
// Without an argument the command gets the GteFields defaults, so sf is 1.
#define KVEX_MIPS_SIGNATURE_Gte(name, bits) \
	void name(GteFields fields = {}) { EmitGte(#name, bits, fields); }

	// Collects code and data for one program. The instruction methods serve both processors and do
	// not check which one the program is for, so choosing instructions that the target has is up
	// to the caller.
	class MipsAssembler
	{
	public:
		// The origin is the address of the first byte emitted, and 0 suits tests that only look at
		// encodings.
		explicit MipsAssembler(std::uint32_t origin = 0);

// Pastes the form's name onto the signature prefix to find the macro that defines the method. The
// GNU text and the processor mask are dropped here; KVEX_MIPS_FORMS stays defined, so the table
// can be expanded again for those columns.
#define KVEX_MIPS_METHOD(name, text, bits, form, isa) KVEX_MIPS_SIGNATURE_##form(name, bits)
		// The addiu row becomes addiu(Gpr rt, Gpr rs, std::int32_t imm), calling
		// EmitSigned("addiu", MipsOp(9), ...). Rows that share a name need different parameter
		// lists: mult exists as an overload with three registers for the EE and one with two for
		// the IOP. A form without a signature macro does not compile.
		KVEX_MIPS_FORMS(KVEX_MIPS_METHOD)
#undef KVEX_MIPS_METHOD

		// Shorthands built from the forms above.
		void nop() { sll(Gpr{0}, Gpr{0}, 0); }
		// LUI and ORI, always both, so that code sizes never depend on values.
		void li(Gpr rt, std::uint32_t value);
		// The address of a label, with LUI and ORI.
		void la(Gpr rt, Label label);
		// OR with zero exists on both processors and copies all 64 bits on the EE, where addu
		// would keep only the sign-extended low 32.
		void move(Gpr rd, Gpr rs) { or_(rd, rs, Gpr{0}); }
		// Comparing zero with itself makes the branch always taken. It keeps the reach of a
		// conditional branch, and its delay slot still runs.
		void b(MipsTarget target) { beq(Gpr{0}, Gpr{0}, target); }

		// Placement and data.
		std::uint32_t Here() const;
		// Sets the address for what comes next, which lets one program place code and data far
		// apart.
		void org(std::uint32_t address);
		// Instructions need word addresses, so align(4) belongs after text or bytes of uneven
		// length. Data for lq and sq needs align(16), because those ignore the low four address
		// bits.
		void align(std::uint32_t bytes);
		// For data, or for an instruction word that no method can express.
		void word(std::uint32_t value);
		// Doubleword data; ld and sd need it at a multiple of 8, which align(8) provides.
		void dword(std::uint64_t value);
		// Takes size bytes from data, so the pointer must cover at least that many.
		void bytes(const void* data, std::size_t size);
		// The text and its NUL.
		void asciz(std::string_view text);
		// Reserves room without giving contents, for example for a buffer that the tested code
		// fills.
		void space(std::uint32_t bytes);

		// A new label has no address yet. That allows forward branches: create it, branch to it,
		// and bind it later.
		Label NewLabel();
		// Gives the label its address. Bind it just before emitting the instruction it should
		// name, as the loop in the example above does.
		void Bind(Label label);
		// Needs a label that is already bound; for one bound later, use la(), which is completed
		// in Finish().
		std::uint32_t AddressOf(Label label) const;
		void SetEntry(std::uint32_t address);

		// The last instruction word emitted.
		std::uint32_t LastWord() const { return m_lastWord; }

		// Resolves the labels and hands over the program.
		MipsProgram Finish();

		// Every form of one processor that GNU as encodes as this assembler does, twice, with
		// operands that fill each field differently, as lines placed from address 0.
		static std::vector<MipsListingEntry> Listing(MipsIsa isa);

	private:
		// Says how a resolved address goes into a word already emitted, as each kind of reference
		// stores different bits of it.
		enum class FixupKind : std::uint8_t
		{
			// A signed word count from the instruction after the branch. A bne at 0x80010004 back
			// to 0x80010000 stores (0x80010000 - 0x80010008) / 4 = -2, or 0xfffe.
			Branch16,
			// Address bits 2-27, so 0x80010000 is stored as 0x4000. The top four bits come from
			// the address of the delay slot, so a jump cannot leave its 256 MB region.
			Jump26,
			// The plain upper half for LUI. No carry is added because ORI does not sign-extend:
			// 0x8001A000 splits into 0x8001 and 0xA000.
			High16,
			// The lower half for ORI, the partner of High16; a label loaded by la() needs both.
			Low16,
		};
		// A word that waits for a label's address. Since it is kept until the end, it holds all
		// that is needed to patch and report without the original call.
		struct Fixup
		{
			// Where the word to patch lies, not where it points. Branch offsets are also counted
			// from here.
			std::uint32_t address;
			// The id from the Label, to be looked up once the label is bound.
			std::uint32_t label;
			FixupKind kind;
			// Kept for the failure report. Storing the bare pointer works because the signature
			// macros pass string literals, which live as long as the program.
			const char* mnemonic;
		};

		// Stands between a bare operand number and a five-bit register field. The typed registers
		// do not pass through it in the signature macros.
		std::uint32_t Field(const char* mnemonic, std::uint32_t value);
		// Takes a complete word; vcallmsr calls it directly because its table entry leaves nothing
		// to fill in.
		void EmitWord(std::uint32_t word);
		// The arguments follow the fields from the top of the word down, not GNU's order. addu(v0,
		// a0, a1) arrives as rs 4, rt 5, rd 2 and gives 0x00851021. A field already used by the
		// fixed bits must be passed as 0.
		void EmitFields(const char* mnemonic, std::uint32_t bits, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd,
			std::uint32_t sa);
		// Separate from EmitFields() because sa comes from the caller as an unchecked number.
		void EmitShift(const char* mnemonic, std::uint32_t bits, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa);
		// Also serves loads and stores, with the base as rs and the offset as the immediate.
		void EmitSigned(const char* mnemonic, std::uint32_t bits, std::uint32_t rs, std::uint32_t rt, std::int32_t imm);
		// Kept apart from EmitSigned() since the same 16 bits have another valid range: 0xffff is
		// fine here but too large there.
		void EmitUnsigned(const char* mnemonic, std::uint32_t bits, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm);
		// Takes the target whole, since only an absolute address can be encoded at once; a label
		// may need a fixup.
		void EmitBranch(const char* mnemonic, std::uint32_t bits, std::uint32_t rs, std::uint32_t rt, MipsTarget target);
		// Like EmitBranch() for the 26-bit field. There are no registers to pass.
		void EmitJump(const char* mnemonic, std::uint32_t bits, MipsTarget target);
		// Width and shift describe the code's field: 20 and 6 for syscall, 10 and 16 for break.
		void EmitCode(const char* mnemonic, std::uint32_t bits, std::uint32_t code, std::uint32_t width, std::uint32_t shift);
		// The bits passed in already hold the command number, so only the five fields remain to be
		// added.
		void EmitGte(const char* mnemonic, std::uint32_t bits, const GteFields& fields);
		// Takes the byte address as the caller wrote it, so turning it into the instruction's own
		// unit happens here and not in the tests.
		void EmitCallms(const char* mnemonic, std::uint32_t bits, std::uint32_t address);
		// A VU0 macro word: the dest mask (or fsf and ftf) in bits 21-24, then ft, fs and fd.
		void EmitVu(const char* mnemonic, std::uint32_t bits, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs,
			std::uint32_t fd);
		// Returns the value as an unsigned field, ready to be passed as fd; a negative number left
		// as it is would have bits set far above the field.
		std::uint32_t Imm5(const char* mnemonic, std::int32_t imm5);
		// Completes a word that is already in its segment, so it must run after the label is
		// bound.
		void Patch(const Fixup& fixup, std::uint32_t target);
		// Finds an emitted byte by its program address. Such a pointer into a vector does not
		// survive the vector growing, so use it before emitting anything more.
		std::uint8_t* At(std::uint32_t address);

		// The bytes emitted so far, in the form Finish() hands over.
		std::vector<MipsSegment> m_segments;
		// References to labels that are still open. Entries hold addresses, not pointers, so
		// growing segments do not disturb them.
		std::vector<Fixup> m_fixups;
		// Label addresses, kept apart from the Label handles so that binding one reaches every
		// copy of it.
		std::vector<std::uint32_t> m_labels;
		// Has no initial value here, unlike the members below, so the constructor must set it.
		std::uint32_t m_entry;
		// Needed because 0 is a valid entry address and so cannot also mean that none was set.
		bool m_entrySet = false;
		// Starts at 0, which is also the encoding of nop, so LastWord() cannot tell a fresh
		// assembler from one that just emitted a nop.
		std::uint32_t m_lastWord = 0;
	};

	// The last word the calls on a fresh assembler make: MipsWord([](MipsAssembler& a) { a.vnop(); }).
	std::uint32_t MipsWord(const std::function<void(MipsAssembler&)>& emit);
} // namespace kvex::test
