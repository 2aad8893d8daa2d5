/*
 * Turns one R5900 instruction word into a line of assembly text appended to a string.
 * DisassembleOp stores the word, its address and the simplify flag in thread-local variables,
 * looks up the opcode and calls its printing function, which gets nothing but the output string.
 * That function decodes the operand fields from the stored word, so calling one directly prints
 * whatever instruction was stored last on that thread. Most printing functions are generated by
 * macros that pair a mnemonic with a shared operand layout; the rest handle instructions with a
 * layout of their own. With the flag set, several layouts print shorter spellings.
 */
#include "core/Debugger/R5900Disasm.h"

#include "core/Debugger/R5900DisasmForms.h"
#include "core/EE/R5900OpcodeTables.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

// Instruction being printed and its address, which the branch and jump targets are computed from.
// There is one copy per thread, so threads can disassemble at the same time without mixing up
// their operands.
thread_local std::uint32_t R5900Disasm::CurrentCode = 0;
thread_local std::uint32_t R5900Disasm::CurrentPC = 0;

// Indexed by 5-bit register fields, which cannot exceed 31, so the lookups need no bounds check;
// the table must keep its 32 entries in register order.
const char* const R5900Disasm::R5900GprNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
	"t3", "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp",
	"ra"};

const char* const R5900Disasm::Cop0RegisterNames[32] = {"Index", "Random", "EntryLo0", "EntryLo1", "Context",
	"PageMask", "Wired", "C0r7", "BadVaddr", "Count", "EntryHi", "Compare", "Status", "Cause", "EPC", "PRId", "Config",
	"C0r17", "C0r18", "C0r19", "C0r20", "C0r21", "C0r22", "C0r23", "Debug", "Perf", "C0r26", "C0r27", "TagLo", "TagHi",
	"ErrorPC", "C0r31"};

const char* const R5900Disasm::FpuRegisterNames[32] = {"f00", "f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08",
	"f09", "f10", "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24", "f25",
	"f26", "f27", "f28", "f29", "f30", "f31"};

const char* const R5900Disasm::FpuControlRegisterNames[32] = {"fcr00", "fcr01", "fcr02", "fcr03", "fcr04", "fcr05",
	"fcr06", "fcr07", "fcr08", "fcr09", "fcr10", "fcr11", "fcr12", "fcr13", "fcr14", "fcr15", "fcr16", "fcr17", "fcr18",
	"fcr19", "fcr20", "fcr21", "fcr22", "fcr23", "fcr24", "fcr25", "fcr26", "fcr27", "fcr28", "fcr29", "fcr30", "fcr31"};

namespace
{
	using R5900Disasm::CurrentCode;
	using R5900Disasm::CurrentPC;

	thread_local bool s_simplify = false;
	// Scratch texts of one form: a signed immediate or offset, and a shortened register list.
	thread_local char s_immediateText[32];
	// Overwritten by the next RegisterPair call on the thread, so one format call can take only
	// one pair.
	thread_local char s_registerPairText[64];

	// The data register's names of a load or store: general, FPU or vector float registers.
	const char* const* const LoadStoreRegisterSets[3] = {
		R5900Disasm::R5900GprNames, R5900Disasm::FpuRegisterNames, R5900Disasm::Cop2FloatRegNames};
	// Positions in LoadStoreRegisterSets; the two must be changed together.
	constexpr int GPR_SET = 0;
	constexpr int FPU_SET = 1;
	constexpr int VF_SET = 2;

	const char* const PmfhlFormatNames[8] = {"lw", "uw", "slw", "lh", "sh", "??", "??", "??"};

	constexpr std::uint32_t RA = 31;

	std::uint32_t Rs() { return (CurrentCode >> 21) & 31; }
	std::uint32_t Rt() { return (CurrentCode >> 16) & 31; }
	std::uint32_t Rd() { return (CurrentCode >> 11) & 31; }
	std::uint32_t Sa() { return (CurrentCode >> 6) & 31; }
	// The FPU operand fields share their bits with the integer ones: fs lies where rd does, ft
	// where rt does, fd where the shift amount does.
	std::uint32_t Fs() { return Rd(); }
	std::uint32_t Ft() { return Rt(); }
	std::uint32_t Fd() { return Sa(); }
	std::uint32_t Immediate() { return CurrentCode & 0xffff; }
	// The cast to 16 bits carries the sign: 0xFFFC becomes -4, where Immediate() gives 65532.
	std::int32_t SignedImmediate() { return static_cast<std::int16_t>(CurrentCode & 0xffff); }
	// The low three bits of the shift-amount field select the pmfhl or pmthl format.
	std::uint32_t Variant() { return (CurrentCode >> 6) & 7; }

	const char* Gpr(std::uint32_t n) { return R5900Disasm::R5900GprNames[n]; }

	std::uint32_t BranchTarget()
	{
		// The offset counts instructions from the one after the branch. At 0x00100000 an immediate
		// of 0xFFFF is -1, so the target is 0x00100000 + 4 - 4, the branch itself. The unsigned
		// arithmetic wraps instead of overflowing.
		return CurrentPC + 4 + static_cast<std::uint32_t>(SignedImmediate()) * 4;
	}

	std::uint32_t JumpTarget()
	{
		// The 26-bit index times 4 covers 28 bits, and the top four come from the instruction's
		// address: at 0x80001000 an index of 0x100 gives 0x80000400.
		return (CurrentPC & 0xF0000000u) + (CurrentCode & 0x03FFFFFFu) * 4;
	}

	// The signed immediate text: hexadecimal digits right-aligned in `width` characters.
	const char* SignedText(int width)
	{
		// The sign is written by hand because %X would print a negative value as its 32-bit
		// pattern. Padding is blanks after the "0x": -4 gives "-0x   4" at width 4 and "-0x4" at
		// width 0. The result lies in the scratch buffer and holds until the next call on the
		// thread.
		const std::int32_t value = SignedImmediate();
		if (value >= 0)
			std::snprintf(s_immediateText, sizeof(s_immediateText), "0x%*X", width, static_cast<unsigned>(value));
		else
			std::snprintf(s_immediateText, sizeof(s_immediateText), "-0x%*X", width, static_cast<unsigned>(-value));
		return s_immediateText;
	}

	// "dest,source", or the one name when simplifying and both fields name the same register.
	const char* RegisterPair(std::uint32_t dest, std::uint32_t source)
	{
		// For andi with a0 in both fields the pair is "a0" when simplifying and "a0,a0" otherwise.
		// No blank follows this comma, unlike the one the calling form writes next.
		if (s_simplify && dest == source)
			std::snprintf(s_registerPairText, sizeof(s_registerPairText), "%s", Gpr(dest));
		else
			std::snprintf(s_registerPairText, sizeof(s_registerPairText), "%s,%s", Gpr(dest), Gpr(source));
		return s_registerPairText;
	}

	// The operands follow assembly order, which differs from the order of the fields in the word:
	// rd comes first here although rs and rt lie above it.
	void RdRsRt(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s, %s, %s", m, Gpr(Rd()), Gpr(Rs()), Gpr(Rt())); }
	// Swapped sources, used by pmadduw and psravw.
	void RdRtRs(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s, %s, %s", m, Gpr(Rd()), Gpr(Rt()), Gpr(Rs())); }
	void RsRt(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s, %s", m, Gpr(Rs()), Gpr(Rt())); }
	void RdRt(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s, %s", m, Gpr(Rd()), Gpr(Rt())); }
	void RdRs(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s, %s", m, Gpr(Rd()), Gpr(Rs())); }
	void OnlyRd(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s", m, Gpr(Rd())); }
	void OnlyRs(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s", m, Gpr(Rs())); }
	void RdRtSa(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s, %s, 0x%02X", m, Gpr(Rd()), Gpr(Rt()), Sa()); }
	// The multimedia shifts carry three blanks before the tab.
	void MmiShift(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s   \t%s, %s, 0x%02X", m, Gpr(Rd()), Gpr(Rt()), Sa()); }
	void RsImmediate(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s, 0x%04X", m, Gpr(Rs()), Immediate()); }
	void RsImmediateTight(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s,0x%04X", m, Gpr(Rs()), Immediate()); }

	void FdFsFt(std::string& out, const char* m)
	{
		R5900Disasm::AppendFormat(out, "%s\t%s, %s, %s", m, R5900Disasm::FpuRegisterNames[Fd()],
			R5900Disasm::FpuRegisterNames[Fs()], R5900Disasm::FpuRegisterNames[Ft()]);
	}
	void FdFs(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s, %s", m, R5900Disasm::FpuRegisterNames[Fd()], R5900Disasm::FpuRegisterNames[Fs()]); }
	// No destination is printed: the compares and the accumulator forms such as adda.s name just
	// their two sources.
	void FsFt(std::string& out, const char* m) { R5900Disasm::AppendFormat(out, "%s\t%s, %s", m, R5900Disasm::FpuRegisterNames[Fs()], R5900Disasm::FpuRegisterNames[Ft()]); }

	void RsBranch(std::string& out, const char* m)
	{
		R5900Disasm::AppendFormat(out, "%s\t%s, ", m, Gpr(Rs()));
		R5900Disasm::AppendBranchTarget(out, BranchTarget());
	}

	void Branch(std::string& out, const char* m)
	{
		R5900Disasm::AppendFormat(out, "%s\t", m);
		R5900Disasm::AppendBranchTarget(out, BranchTarget());
	}

	void Jump(std::string& out, const char* m)
	{
		R5900Disasm::AppendFormat(out, "%s\t", m);
		R5900Disasm::AppendBranchTarget(out, JumpTarget());
	}

	// beq and beql: b, beqz or the full form.
	void FormatBranchEqual(std::string& out, const char* m, const char* always, const char* zero)
	{
		// Equal registers always branch, so they are tested first: beq zero, zero becomes "b" and
		// not "beqz zero". After that at most one register is zero, and the other one is printed,
		// so beq zero, v0 becomes "beqz v0".
		if (s_simplify && Rs() == Rt())
			R5900Disasm::AppendFormat(out, "%s\t", always);
		else if (s_simplify && Rs() == 0 && Rt() != 0)
			R5900Disasm::AppendFormat(out, "%s\t%s, ", zero, Gpr(Rt()));
		else if (s_simplify && Rt() == 0 && Rs() != 0)
			R5900Disasm::AppendFormat(out, "%s\t%s, ", zero, Gpr(Rs()));
		else
			R5900Disasm::AppendFormat(out, "%s\t%s, %s, ", m, Gpr(Rs()), Gpr(Rt()));
		R5900Disasm::AppendBranchTarget(out, BranchTarget());
	}

	// bne and bnel: bnez or the full form (also when both registers are the same).
	void FormatBranchNotEqual(std::string& out, const char* m, const char* zero)
	{
		// There is no shortcut for equal registers here, so both tests for a nonzero partner
		// matter: bne zero, zero drops to the full form instead of becoming "bnez zero".
		if (s_simplify && Rs() == 0 && Rt() != 0)
			R5900Disasm::AppendFormat(out, "%s\t%s, ", zero, Gpr(Rt()));
		else if (s_simplify && Rt() == 0 && Rs() != 0)
			R5900Disasm::AppendFormat(out, "%s\t%s, ", zero, Gpr(Rs()));
		else
			R5900Disasm::AppendFormat(out, "%s\t%s, %s, ", m, Gpr(Rs()), Gpr(Rt()));
		R5900Disasm::AppendBranchTarget(out, BranchTarget());
	}

	void ImmediatePair(std::string& out, const char* m)
	{
		// Immediate instructions write rt and read rs, so the pair is rt and rs, not rd. The
		// immediate is printed as its raw 16 bits, -1 as 0xFFFF, also for the ones that
		// sign-extend it, such as slti.
		R5900Disasm::AppendFormat(out, "%s\t%s, 0x%04X", m, RegisterPair(Rt(), Rs()), Immediate());
	}

	void ShiftPair(std::string& out, const char* m)
	{
		// Shifts take their value from rt, so rt is what may merge with rd; srl a0, a0 by 2
		// becomes "srl a0, 0x02".
		R5900Disasm::AppendFormat(out, "%s\t%s, 0x%02X", m, RegisterPair(Rd(), Rt()), Sa());
	}

	void VariableShiftPair(std::string& out, const char* m)
	{
		R5900Disasm::AppendFormat(out, "%s\t%s, %s", m, RegisterPair(Rd(), Rt()), Gpr(Rs()));
	}

	void ArithmeticPair(std::string& out, const char* m)
	{
		// Just the first source may merge with rd. With rd equal to rt the full form has to stay:
		// sub a0, a1, a0 shortened to "sub a0, a1" would read as a0 minus a1.
		R5900Disasm::AppendFormat(out, "%s\t%s, %s", m, RegisterPair(Rd(), Rs()), Gpr(Rt()));
	}

	void FixedText(std::string& out, const char* text)
	{
		out += text;
	}
} // namespace

namespace R5900Disasm
{
	// The add forms of both widths; `move` is the pseudo-mnemonic of a copy ("move" or "dmove").
	void FormatAddOrMove(std::string& out, const char* m, const char* move)
	{
		// The zero tests come before the merging ones, so addu a0, a0, zero prints "move a0, a0".
		// Because addition commutes, rd may merge with either source: addu a0, a1, a0 becomes
		// "addu a0, a1", a step ArithmeticPair cannot take.
		const std::uint32_t rs = Rs(), rt = Rt(), rd = Rd();
		if (s_simplify && rs == 0)
			AppendFormat(out, "%s\t%s, %s", move, Gpr(rd), Gpr(rt));
		else if (s_simplify && rt == 0)
			AppendFormat(out, "%s\t%s, %s", move, Gpr(rd), Gpr(rs));
		else if (s_simplify && rd == rs)
			AppendFormat(out, "%s\t%s, %s", m, Gpr(rd), Gpr(rt));
		else if (s_simplify && rd == rt)
			AppendFormat(out, "%s\t%s, %s", m, Gpr(rd), Gpr(rs));
		else
			AppendFormat(out, "%s\t%s, %s, %s", m, Gpr(rd), Gpr(rs), Gpr(rt));
	}

	// Loads and stores: the data register from its set, the base always a general register.
	void FormatMemoryAccess(std::string& out, const char* m, int set)
	{
		// set is used as an index unchecked and must be one of the three set constants. The rt
		// field picks the data register in every set.
		const char* data = LoadStoreRegisterSets[set][Rt()];
		// A zero offset is dropped when simplifying: "lw v0,(sp)". Otherwise it is padded to four
		// characters, so 0x10 prints as "0x  10(sp)".
		if (s_simplify && Immediate() == 0)
			AppendFormat(out, "%s\t%s,(%s)", m, data, Gpr(Rs()));
		else
			AppendFormat(out, "%s\t%s, %s(%s)", m, data, SignedText(4), Gpr(Rs()));
	}

	void AppendFormat(std::string& output, const char* format, ...)
	{
		char local[128];
		std::va_list args;
		va_start(args, format);
		std::va_list again;
		// The first vsnprintf uses up args, and a long text has to be formatted a second time, so
		// the copy is taken beforehand.
		va_copy(again, args);
		const int length = std::vsnprintf(local, sizeof(local), format, args);
		va_end(args);
		// vsnprintf returns the full length even when it cut the text. Up to 126 characters come
		// from the local buffer; a negative result means a format error and appends nothing.
		if (length >= 0 && length <= 126)
		{
			output.append(local, static_cast<std::size_t>(length));
		}
		else if (length > 126)
		{
			// The second pass may write length + 1 bytes including the terminator, one less than
			// is allocated: 200 characters get 202 bytes and a limit of 201.
			const std::size_t size = static_cast<std::size_t>(length) + 2;
			std::unique_ptr<char[]> heap = std::make_unique<char[]>(size);
			std::vsnprintf(heap.get(), static_cast<std::size_t>(length) + 1, format, again);
			output.append(heap.get());
		}
		va_end(again);
	}

	void AppendBranchTarget(std::string& output, std::uint32_t address)
	{
		char text[32];
		std::snprintf(text, sizeof(text), "->$0x%08X", address);
		output += text;
	}

	void DisassembleOp(std::string& output, std::uint32_t word, std::uint32_t address, bool simplify)
	{
		// The stores must come before the call, since the printing function reads them; text
		// already in output is kept.
		CurrentCode = word;
		CurrentPC = address;
		s_simplify = simplify;
		R5900FindOpcode(word).disasm(output);
	}

	std::string DisassembleOp(std::uint32_t word, std::uint32_t address, bool simplify)
	{
		std::string text;
		DisassembleOp(text, word, address, simplify);
		return text;
	}

	// Forms that print every operand.
#define R5900_FORM(name, form, mnemonic) \
	void name(std::string& out) { form(out, mnemonic); }

	// Each line defines one function that takes the output string, the shape DisassembleOp calls,
	// and hands its mnemonic to a shared form. An instruction belongs in the group whose form has
	// its operand order, so a new one needs a line here and no decoding of its own.
	R5900_FORM(MULT, RdRsRt, "mult")
	R5900_FORM(MULTU, RdRsRt, "multu")
	R5900_FORM(MOVZ, RdRsRt, "movz")
	R5900_FORM(MOVN, RdRsRt, "movn")
	R5900_FORM(MADD, RdRsRt, "madd")
	R5900_FORM(MADDU, RdRsRt, "maddu")
	R5900_FORM(MADD1, RdRsRt, "madd1")
	R5900_FORM(MADDU1, RdRsRt, "maddu1")
	R5900_FORM(MULT1, RdRsRt, "mult1")
	R5900_FORM(MULTU1, RdRsRt, "multu1")
	R5900_FORM(PADDW, RdRsRt, "paddw")
	R5900_FORM(PSUBW, RdRsRt, "psubw")
	R5900_FORM(PCGTW, RdRsRt, "pcgtw")
	R5900_FORM(PMAXW, RdRsRt, "pmaxw")
	R5900_FORM(PADDH, RdRsRt, "paddh")
	R5900_FORM(PSUBH, RdRsRt, "psubh")
	R5900_FORM(PCGTH, RdRsRt, "pcgth")
	R5900_FORM(PMAXH, RdRsRt, "pmaxh")
	R5900_FORM(PADDB, RdRsRt, "paddb")
	R5900_FORM(PSUBB, RdRsRt, "psubb")
	R5900_FORM(PCGTB, RdRsRt, "pcgtb")
	R5900_FORM(PADDSW, RdRsRt, "paddsw")
	R5900_FORM(PSUBSW, RdRsRt, "psubsw")
	R5900_FORM(PEXTLW, RdRsRt, "pextlw")
	R5900_FORM(PPACW, RdRsRt, "ppacw")
	R5900_FORM(PADDSH, RdRsRt, "paddsh")
	R5900_FORM(PSUBSH, RdRsRt, "psubsh")
	R5900_FORM(PEXTLH, RdRsRt, "pextlh")
	R5900_FORM(PPACH, RdRsRt, "ppach")
	R5900_FORM(PADDSB, RdRsRt, "paddsb")
	R5900_FORM(PSUBSB, RdRsRt, "psubsb")
	R5900_FORM(PEXTLB, RdRsRt, "pextlb")
	R5900_FORM(PPACB, RdRsRt, "ppacb")
	R5900_FORM(PCEQW, RdRsRt, "pceqw")
	R5900_FORM(PMINW, RdRsRt, "pminw")
	R5900_FORM(PADSBH, RdRsRt, "padsbh")
	R5900_FORM(PCEQH, RdRsRt, "pceqh")
	R5900_FORM(PMINH, RdRsRt, "pminh")
	R5900_FORM(PCEQB, RdRsRt, "pceqb")
	R5900_FORM(PADDUW, RdRsRt, "padduw")
	R5900_FORM(PSUBUW, RdRsRt, "psubuw")
	R5900_FORM(PEXTUW, RdRsRt, "pextuw")
	R5900_FORM(PADDUH, RdRsRt, "padduh")
	R5900_FORM(PSUBUH, RdRsRt, "psubuh")
	R5900_FORM(PEXTUH, RdRsRt, "pextuh")
	R5900_FORM(PADDUB, RdRsRt, "paddub")
	R5900_FORM(PSUBUB, RdRsRt, "psubub")
	R5900_FORM(PEXTUB, RdRsRt, "pextub")
	R5900_FORM(QFSRV, RdRsRt, "qfsrv")
	R5900_FORM(PMADDW, RdRsRt, "pmaddw")
	R5900_FORM(PSLLVW, RdRsRt, "psllvw")
	R5900_FORM(PSRLVW, RdRsRt, "psrlvw")
	R5900_FORM(PMSUBW, RdRsRt, "pmsubw")
	R5900_FORM(PINTH, RdRsRt, "pinth")
	R5900_FORM(PMULTW, RdRsRt, "pmultw")
	R5900_FORM(PCPYLD, RdRsRt, "pcpyld")
	R5900_FORM(PMADDH, RdRsRt, "pmaddh")
	R5900_FORM(PHMADH, RdRsRt, "phmadh")
	R5900_FORM(PAND, RdRsRt, "pand")
	R5900_FORM(PXOR, RdRsRt, "pxor")
	R5900_FORM(PMSUBH, RdRsRt, "pmsubh")
	R5900_FORM(PHMSBH, RdRsRt, "phmsbh")
	R5900_FORM(PMULTH, RdRsRt, "pmulth")
	R5900_FORM(PINTEH, RdRsRt, "pinteh")
	R5900_FORM(PMULTUW, RdRsRt, "pmultuw")
	R5900_FORM(PCPYUD, RdRsRt, "pcpyud")
	R5900_FORM(POR, RdRsRt, "por")
	R5900_FORM(PNOR, RdRsRt, "pnor")

	R5900_FORM(PMADDUW, RdRtRs, "pmadduw")
	R5900_FORM(PSRAVW, RdRtRs, "psravw")

	R5900_FORM(DIV, RsRt, "div")
	R5900_FORM(DIVU, RsRt, "divu")
	R5900_FORM(TGE, RsRt, "tge")
	R5900_FORM(TGEU, RsRt, "tgeu")
	R5900_FORM(TLT, RsRt, "tlt")
	R5900_FORM(TLTU, RsRt, "tltu")
	R5900_FORM(TEQ, RsRt, "teq")
	R5900_FORM(TNE, RsRt, "tne")
	R5900_FORM(DIV1, RsRt, "div1")
	R5900_FORM(DIVU1, RsRt, "divu1")
	R5900_FORM(PDIVW, RsRt, "pdivw")
	R5900_FORM(PDIVBW, RsRt, "pdivbw")
	R5900_FORM(PDIVUW, RsRt, "pdivuw")

	R5900_FORM(PEXT5, RdRt, "pext5")
	R5900_FORM(PPAC5, RdRt, "ppac5")
	R5900_FORM(PABSW, RdRt, "pabsw")
	R5900_FORM(PABSH, RdRt, "pabsh")
	R5900_FORM(PEXEH, RdRt, "pexeh")
	R5900_FORM(PREVH, RdRt, "prevh")
	R5900_FORM(PEXEW, RdRt, "pexew")
	R5900_FORM(PROT3W, RdRt, "prot3w")
	R5900_FORM(PEXCH, RdRt, "pexch")
	R5900_FORM(PCPYH, RdRt, "pcpyh")
	R5900_FORM(PEXCW, RdRt, "pexcw")

	R5900_FORM(PLZCW, RdRs, "plzcw")

	R5900_FORM(MFHI, OnlyRd, "mfhi")
	R5900_FORM(MFLO, OnlyRd, "mflo")
	R5900_FORM(MFSA, OnlyRd, "mfsa")
	R5900_FORM(MFHI1, OnlyRd, "mfhi1")
	R5900_FORM(MFLO1, OnlyRd, "mflo1")
	R5900_FORM(PMFHI, OnlyRd, "pmfhi")
	R5900_FORM(PMFLO, OnlyRd, "pmflo")

	R5900_FORM(MTHI, OnlyRs, "mthi")
	R5900_FORM(MTLO, OnlyRs, "mtlo")
	R5900_FORM(MTSA, OnlyRs, "mtsa")
	R5900_FORM(MTHI1, OnlyRs, "mthi1")
	R5900_FORM(MTLO1, OnlyRs, "mtlo1")
	R5900_FORM(PMTHI, OnlyRs, "pmthi")
	R5900_FORM(PMTLO, OnlyRs, "pmtlo")

	R5900_FORM(PSLLH, MmiShift, "psllh")
	R5900_FORM(PSRLH, MmiShift, "psrlh")
	R5900_FORM(PSRAH, MmiShift, "psrah")
	R5900_FORM(PSLLW, MmiShift, "psllw")
	R5900_FORM(PSRLW, MmiShift, "psrlw")
	R5900_FORM(PSRAW, MmiShift, "psraw")

	R5900_FORM(TGEI, RsImmediate, "tgei")
	R5900_FORM(TLTI, RsImmediate, "tlti")
	R5900_FORM(TEQI, RsImmediate, "teqi")
	R5900_FORM(TNEI, RsImmediate, "tnei")
	R5900_FORM(MTSAB, RsImmediate, "mtsab")
	R5900_FORM(MTSAH, RsImmediate, "mtsah")
	R5900_FORM(TGEIU, RsImmediateTight, "tgeiu")
	R5900_FORM(TLTIU, RsImmediateTight, "tltiu")

	R5900_FORM(ADD_S, FdFsFt, "add.s")
	R5900_FORM(SUB_S, FdFsFt, "sub.s")
	R5900_FORM(MUL_S, FdFsFt, "mul.s")
	R5900_FORM(DIV_S, FdFsFt, "div.s")
	R5900_FORM(RSQRT_S, FdFsFt, "rsqrt.s")
	R5900_FORM(MADD_S, FdFsFt, "madd.s")
	R5900_FORM(MSUB_S, FdFsFt, "msub.s")
	R5900_FORM(MAX_S, FdFsFt, "max.s")
	R5900_FORM(MIN_S, FdFsFt, "min.s")
	R5900_FORM(ABS_S, FdFs, "abs.s")
	R5900_FORM(MOV_S, FdFs, "mov.s")
	R5900_FORM(NEG_S, FdFs, "neg.s")
	R5900_FORM(CVT_W, FdFs, "cvt.w.s")
	R5900_FORM(CVT_S, FdFs, "cvt.s.w")
	R5900_FORM(ADDA_S, FsFt, "adda.s")
	R5900_FORM(SUBA_S, FsFt, "suba.s")
	R5900_FORM(MULA_S, FsFt, "mula.s")
	R5900_FORM(MADDA_S, FsFt, "madda.s")
	R5900_FORM(MSUBA_S, FsFt, "msuba.s")
	R5900_FORM(C_F, FsFt, "c.f.s")
	R5900_FORM(C_EQ, FsFt, "c.eq.s")
	R5900_FORM(C_LT, FsFt, "c.lt.s")
	R5900_FORM(C_LE, FsFt, "c.le.s")

	R5900_FORM(J, Jump, "j")
	R5900_FORM(JAL, Jump, "jal")

	R5900_FORM(BLEZ, RsBranch, "blez")
	R5900_FORM(BGTZ, RsBranch, "bgtz")
	R5900_FORM(BLEZL, RsBranch, "blezl")
	R5900_FORM(BGTZL, RsBranch, "bgtzl")
	R5900_FORM(BLTZ, RsBranch, "bltz")
	R5900_FORM(BGEZ, RsBranch, "bgez")
	R5900_FORM(BLTZL, RsBranch, "bltzl")
	R5900_FORM(BGEZL, RsBranch, "bgezl")
	R5900_FORM(BLTZAL, RsBranch, "bltzal")
	R5900_FORM(BGEZAL, RsBranch, "bgezal")
	R5900_FORM(BLTZALL, RsBranch, "bltzall")
	R5900_FORM(BGEZALL, RsBranch, "bgezall")

	R5900_FORM(BC0F, Branch, "bc0f")
	R5900_FORM(BC0T, Branch, "bc0t")
	R5900_FORM(BC0FL, Branch, "bc0fl")
	R5900_FORM(BC0TL, Branch, "bc0tl")
	R5900_FORM(BC1F, Branch, "bc1f")
	R5900_FORM(BC1T, Branch, "bc1t")
	R5900_FORM(BC1FL, Branch, "bc1fl")
	R5900_FORM(BC1TL, Branch, "bc1tl")

	R5900_FORM(SYNC, FixedText, "SYNC")
	R5900_FORM(SYSCALL, FixedText, "syscall ---")
	R5900_FORM(BREAK, FixedText, "break   ---")
	R5900_FORM(CACHE, FixedText, "cache   ---")
	R5900_FORM(PREF, FixedText, "pref ---")
	R5900_FORM(TLBR, FixedText, "tlbr")
	R5900_FORM(TLBWI, FixedText, "tlbwi")
	R5900_FORM(TLBWR, FixedText, "tlbwr")
	R5900_FORM(TLBP, FixedText, "tlbp")
	R5900_FORM(ERET, FixedText, "eret")
	R5900_FORM(DI, FixedText, "di")
	R5900_FORM(EI, FixedText, "ei")

	R5900_FORM(Unknown, FixedText, "?????")
	R5900_FORM(MMI_Unknown, FixedText, "MMI ??")
	R5900_FORM(COP0_Unknown, FixedText, "COP0 ??")
	R5900_FORM(COP1_Unknown, FixedText, "FPU ??")

	// Forms that shorten their operand lists when simplifying.
	R5900_FORM(SLTI, ImmediatePair, "slti")
	R5900_FORM(SLTIU, ImmediatePair, "sltiu")
	R5900_FORM(ANDI, ImmediatePair, "andi")
	R5900_FORM(XORI, ImmediatePair, "xori")
	R5900_FORM(DADDI, ImmediatePair, "daddi")
	R5900_FORM(DADDIU, ImmediatePair, "daddiu")

	R5900_FORM(SRL, ShiftPair, "srl")
	R5900_FORM(SRA, ShiftPair, "sra")
	R5900_FORM(DSLL, ShiftPair, "dsll")
	R5900_FORM(DSRL, ShiftPair, "dsrl")
	R5900_FORM(DSRA, ShiftPair, "dsra")
	R5900_FORM(DSLL32, ShiftPair, "dsll32")
	R5900_FORM(DSRL32, ShiftPair, "dsrl32")
	R5900_FORM(DSRA32, ShiftPair, "dsra32")

	R5900_FORM(SLLV, VariableShiftPair, "sllv")
	R5900_FORM(SRLV, VariableShiftPair, "srlv")
	R5900_FORM(SRAV, VariableShiftPair, "srav")
	R5900_FORM(DSLLV, VariableShiftPair, "dsllv")
	R5900_FORM(DSRLV, VariableShiftPair, "dsrlv")
	R5900_FORM(DSRAV, VariableShiftPair, "dsrav")

	R5900_FORM(SUB, ArithmeticPair, "sub")
	R5900_FORM(SUBU, ArithmeticPair, "subu")
	R5900_FORM(AND, ArithmeticPair, "and")
	R5900_FORM(OR, ArithmeticPair, "or")
	R5900_FORM(XOR, ArithmeticPair, "xor")
	R5900_FORM(NOR, ArithmeticPair, "nor")
	R5900_FORM(SLT, ArithmeticPair, "slt")
	R5900_FORM(SLTU, ArithmeticPair, "sltu")
	R5900_FORM(DSUB, ArithmeticPair, "dsub")
	R5900_FORM(DSUBU, ArithmeticPair, "dsubu")
#undef R5900_FORM

	void ADD(std::string& out) { FormatAddOrMove(out, "add", "move"); }
	void ADDU(std::string& out) { FormatAddOrMove(out, "addu", "move"); }
	// A doubleword add with zero copies all 64 bits, so its copy is spelled "dmove" to keep it
	// apart from the 32-bit adds.
	void DADD(std::string& out) { FormatAddOrMove(out, "dadd", "dmove"); }
	void DADDU(std::string& out) { FormatAddOrMove(out, "daddu", "dmove"); }

#define R5900_MEMORY_FORM(name, mnemonic, set) \
	void name(std::string& out) { FormatMemoryAccess(out, mnemonic, set); }
	R5900_MEMORY_FORM(LDL, "ldl", GPR_SET)
	R5900_MEMORY_FORM(LDR, "ldr", GPR_SET)
	R5900_MEMORY_FORM(LB, "lb", GPR_SET)
	R5900_MEMORY_FORM(LH, "lh", GPR_SET)
	R5900_MEMORY_FORM(LWL, "lwl", GPR_SET)
	R5900_MEMORY_FORM(LW, "lw", GPR_SET)
	R5900_MEMORY_FORM(LBU, "lbu", GPR_SET)
	R5900_MEMORY_FORM(LHU, "lhu", GPR_SET)
	R5900_MEMORY_FORM(LWR, "lwr", GPR_SET)
	R5900_MEMORY_FORM(LWU, "lwu", GPR_SET)
	R5900_MEMORY_FORM(SB, "sb", GPR_SET)
	R5900_MEMORY_FORM(SH, "sh", GPR_SET)
	R5900_MEMORY_FORM(SWL, "swl", GPR_SET)
	R5900_MEMORY_FORM(SW, "sw", GPR_SET)
	R5900_MEMORY_FORM(SDL, "sdl", GPR_SET)
	R5900_MEMORY_FORM(SDR, "sdr", GPR_SET)
	R5900_MEMORY_FORM(SWR, "swr", GPR_SET)
	R5900_MEMORY_FORM(LD, "ld", GPR_SET)
	R5900_MEMORY_FORM(SD, "sd", GPR_SET)
	R5900_MEMORY_FORM(LQ, "lq", GPR_SET)
	R5900_MEMORY_FORM(SQ, "sq", GPR_SET)
	R5900_MEMORY_FORM(LWC1, "lwc1", FPU_SET)
	R5900_MEMORY_FORM(SWC1, "swc1", FPU_SET)
	R5900_MEMORY_FORM(LQC2, "lqc2", VF_SET)
	R5900_MEMORY_FORM(SQC2, "sqc2", VF_SET)
#undef R5900_MEMORY_FORM

	void SLL(std::string& out)
	{
		// Word 0 encodes sll zero, zero, 0, the usual MIPS no-op, and prints as "nop" whether or
		// not the caller simplifies.
		if (CurrentCode == 0)
			out += "nop";
		else
			RdRtSa(out, "sll");
	}

	void BEQ(std::string& out) { FormatBranchEqual(out, "beq", "b", "beqz"); }
	// The final "l" marks the branch-likely forms; "bl" here is an unconditional branch of that
	// kind, not a branch and link.
	void BEQL(std::string& out) { FormatBranchEqual(out, "beql", "bl", "beqzl"); }
	void BNE(std::string& out) { FormatBranchNotEqual(out, "bne", "bnez"); }
	void BNEL(std::string& out) { FormatBranchNotEqual(out, "bnel", "bnezl"); }

	void ADDIU(std::string& out)
	{
		// Adding to zero loads a constant, hence "li". Width 0 prints the immediate without
		// padding: 0xFFE0 on sp gives "addiu sp, -0x20" when simplifying.
		if (s_simplify && Rs() == 0)
			AppendFormat(out, "li\t%s, %s", Gpr(Rt()), SignedText(0));
		else
			AppendFormat(out, "addiu\t%s, %s", RegisterPair(Rt(), Rs()), SignedText(0));
	}

	void ADDI(std::string& out)
	{
		// Unlike addiu, this prints both registers and the raw 16 bits in either mode, so -1
		// appears as 0xFFFF.
		AppendFormat(out, "addi\t%s, %s, 0x%04X", Gpr(Rt()), Gpr(Rs()), Immediate());
	}

	void ORI(std::string& out)
	{
		// ori zero-extends its immediate, so the "li" it yields is unsigned: 0xFFFF prints as
		// 0xFFFF, while the one from addiu prints -0x1.
		if (s_simplify && Rs() == 0)
			AppendFormat(out, "li\t%s, 0x%X", Gpr(Rt()), Immediate());
		else
			AppendFormat(out, "ori\t%s, 0x%X", RegisterPair(Rt(), Rs()), Immediate());
	}

	void LUI(std::string& out)
	{
		AppendFormat(out, "lui\t%s, 0x%04X", Gpr(Rt()), Immediate());
	}

	void JR(std::string& out)
	{
		AppendFormat(out, "jr\t->%s", Gpr(Rs()));
	}

	void JALR(std::string& out)
	{
		// ra is the customary link register and is left out, regardless of the simplify flag;
		// another one is shown before the arrow.
		if (Rd() == RA)
			AppendFormat(out, "jalr\t->%s", Gpr(Rs()));
		else
			AppendFormat(out, "jalr\t%s, ->%s", Gpr(Rd()), Gpr(Rs()));
	}

	void PMFHL(std::string& out)
	{
		AppendFormat(out, "pmfhl.%s \t%s", PmfhlFormatNames[Variant()], Gpr(Rd()));
	}

	void PMTHL(std::string& out)
	{
		// pmthl reads its general register, so it is rs here and not rd.
		AppendFormat(out, "pmthl.%s \t%s", PmfhlFormatNames[Variant()], Gpr(Rs()));
	}

	void MFC0(std::string& out) { AppendFormat(out, "mfc0\t%s, %s", Gpr(Rt()), Cop0RegisterNames[Rd()]); }
	// Same operand order as mfc0 although the data flows the other way, from the general register
	// to the COP0 one.
	void MTC0(std::string& out) { AppendFormat(out, "mtc0\t%s, %s", Gpr(Rt()), Cop0RegisterNames[Rd()]); }
	void MFC1(std::string& out) { AppendFormat(out, "mfc1\t%s, %s", Gpr(Rt()), FpuRegisterNames[Fs()]); }
	void MTC1(std::string& out) { AppendFormat(out, "mtc1\t%s, %s", Gpr(Rt()), FpuRegisterNames[Fs()]); }
	void CFC1(std::string& out) { AppendFormat(out, "cfc1\t%s, %s", Gpr(Rt()), FpuControlRegisterNames[Fs()]); }
	void CTC1(std::string& out) { AppendFormat(out, "ctc1\t%s, %s", Gpr(Rt()), FpuControlRegisterNames[Fs()]); }

	void SQRT_S(std::string& out)
	{
		// The source of sqrt.s sits in ft, not fs, so the FdFs form would name the wrong register.
		AppendFormat(out, "sqrt.s\t%s, %s", FpuRegisterNames[Fd()], FpuRegisterNames[Ft()]);
	}
} // namespace R5900Disasm
