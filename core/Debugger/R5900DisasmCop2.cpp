// Printers of the COP2 group: VU0's register moves, the BC2 branches and the macro-mode
// instructions. They read only the word and address of the disassembly under way.

#include "core/Debugger/R5900Disasm.h"
#include "core/Debugger/R5900DisasmForms.h"

// Turns a COP2 instruction word into text by walking nested tables of function pointers. COP2
// picks an entry of Cop2RsTable, which either prints a register move or hands on to the branch
// table or the macro tables, and MacroSpecial1 can hand on once more to MacroSpecial2. Each
// dispatcher takes its index straight from CurrentCode, so CurrentCode must be set before a
// printer runs, and CurrentPC too for branches. Table position is the encoding: inserting or
// removing an entry shifts the meaning of those after it.
const char* const R5900Disasm::Cop2FloatRegNames[32] = {"vf00", "vf01", "vf02", "vf03", "vf04", "vf05", "vf06", "vf07",
	"vf08", "vf09", "vf10", "vf11", "vf12", "vf13", "vf14", "vf15", "vf16", "vf17", "vf18", "vf19", "vf20", "vf21", "vf22",
	"vf23", "vf24", "vf25", "vf26", "vf27", "vf28", "vf29", "vf30", "vf31"};

// Vi reads this with a full five-bit field, so cfc2 and ctc2 reach the control registers in the
// upper half through the same lookup as the integer registers.
const char* const R5900Disasm::Cop2IntRegNames[32] = {"vi00", "vi01", "vi02", "vi03", "vi04", "vi05", "vi06", "vi07",
	"vi08", "vi09", "vi10", "vi11", "vi12", "vi13", "vi14", "vi15", "Status", "MACflag", "ClipFlag", "c2c19", "R", "I", "Q",
	"c2c23", "c2c24", "c2c25", "TPC", "CMSAR0", "FBRST", "VPU-STAT", "c2c30", "CMSAR1"};

// Four letters and the terminating zero. A two-bit component field counts up from x = 0, while the
// dest mask has x in its highest bit, so Dest has to turn the order round.
const char R5900Disasm::VuComponentLetters[5] = "xyzw";

namespace
{
	using R5900Disasm::AppendFormat;
	using R5900Disasm::CurrentCode;

	// The letters of the dest mask (x y z w, bits 24 to 21), rebuilt by each printer that uses it.
	thread_local char s_destFieldText[5];

	// Returns a pointer into this thread's buffer, good until the next call on the same thread, so
	// one format call can't print two different masks. Bits 24 and 21 set give "xw"; no bits set
	// give an empty string.
	const char* Dest()
	{
		int n = 0;
		// Going from bit 24 down keeps the letters in x, y, z, w order. Four letters at most leave
		// room for the terminator.
		for (int bit = 24; bit >= 21; bit--)
		{
			if (CurrentCode & (1u << bit))
				s_destFieldText[n++] = R5900Disasm::VuComponentLetters[24 - bit];
		}
		s_destFieldText[n] = '\0';
		return s_destFieldText;
	}

	// The mask limits the result to 0-31, which is what lets the name lookups below index their
	// 32-entry tables unchecked.
	std::uint32_t Field(int shift) { return (CurrentCode >> shift) & 31; }
	const char* Vf(int shift) { return R5900Disasm::Cop2FloatRegNames[Field(shift)]; }
	const char* Vi(int shift) { return R5900Disasm::Cop2IntRegNames[Field(shift)]; }
	const char* Gpr(int shift) { return R5900Disasm::R5900GprNames[Field(shift)]; }
	char Component(int shift) { return R5900Disasm::VuComponentLetters[(CurrentCode >> shift) & 3]; }
	// For the register moves, bit 0 is a flag and not part of an opcode; when set it adds ".i" to
	// the mnemonic.
	const char* Interlock() { return (CurrentCode & 1) ? ".i" : ""; }

	// Lowest bit of each five-bit register field: ft is bits 16-20, fs bits 11-15 and fd bits
	// 6-10.
	constexpr int FT = 16, FS = 11, FD = 6;
	// Lowest bit of the two-bit component selectors for fs and ft. They occupy bits 21-24, the
	// same bits as the dest mask, so a printer uses either Component or Dest, not both.
	constexpr int FSF = 21, FTF = 23;

	// One printer per table position, from a form and its format text.
	void DestFdFsFt(std::string& out, const char* format) { AppendFormat(out, format, Dest(), Vf(FD), Vf(FS), Vf(FT)); }
	// For operations whose second operand is Q or I. That operand is written in the format text,
	// and the ft field isn't printed.
	void DestFdFs(std::string& out, const char* format) { AppendFormat(out, format, Dest(), Vf(FD), Vf(FS)); }
	// For operations that write the accumulator: ACC stands in the format text, and both register
	// fields are sources.
	void DestFsFt(std::string& out, const char* format) { AppendFormat(out, format, Dest(), Vf(FS), Vf(FT)); }
	// The destination comes from ft here, because in MacroSpecial2 words the fd bits are part of
	// the table index.
	void DestFtFs(std::string& out, const char* format) { AppendFormat(out, format, Dest(), Vf(FT), Vf(FS)); }
	void DestFs(std::string& out, const char* format) { AppendFormat(out, format, Dest(), Vf(FS)); }
	// Integer operations have no dest mask, so the format text must hold exactly three %s.
	void ViDst(std::string& out, const char* format) { AppendFormat(out, format, Vi(FD), Vi(FS), Vi(FT)); }

	// The target counts in words from the instruction after the branch. At 0x00100000, an offset
	// field of 0xffff is -1, giving 0x00100000 + 4 - 4, a branch to itself.
	void Branch(std::string& out, const char* text)
	{
		out += text;
		// The step through int16_t extends the sign; the unsigned type then lets backward offsets
		// wrap modulo 2^32 in the sum below without signed overflow.
		const std::uint32_t offset = static_cast<std::uint32_t>(static_cast<std::int16_t>(CurrentCode & 0xffff));
		R5900Disasm::AppendBranchTarget(out, R5900Disasm::CurrentPC + 4 + offset * 4);
	}
} // namespace

// The unary plus turns the captureless lambda into a plain function pointer, as Printer requires.
// The text reaches AppendFormat through the form's parameter, so its conversions must be matched
// by hand to the arguments that form passes.
#define PRINTER(form, text) +[](std::string& out) { form(out, text); }
#define TEXT(text) +[](std::string& out) { out += text; }
// Fills four consecutive positions, so bits 0-1 of the word choose the letter. Adjacent literals
// join: "vadd" gives "vaddx.%s %s, %s, %sx", where the last x lands directly behind the ft
// register name.
#define BROADCAST(form, name, tail) \
	PRINTER(form, name "x" tail "x"), PRINTER(form, name "y" tail "y"), PRINTER(form, name "z" tail "z"), \
		PRINTER(form, name "w" tail "w")
// Free positions get a real printer because the dispatchers call their entry without a null test.
#define UNKNOWN &R5900Disasm::Cop2Unknown

// Entries 16-31 are the words with bit 25 set. Their bits 21-24 hold the dest mask or component
// selectors instead of an operation, so all sixteen lead to the same next table.
const R5900Disasm::Printer R5900Disasm::Cop2RsTable[32] = {
	UNKNOWN,
	+[](std::string& out) { AppendFormat(out, "qmfc2%s\t%s, %s", Interlock(), Gpr(FT), Vf(FS)); },
	+[](std::string& out) { AppendFormat(out, "cfc2%s\t%s, %s", Interlock(), Gpr(FT), Vi(FS)); },
	UNKNOWN,
	UNKNOWN,
	+[](std::string& out) { AppendFormat(out, "qmtc2%s\t%s, %s", Interlock(), Gpr(FT), Vf(FS)); },
	+[](std::string& out) { AppendFormat(out, "ctc2%s\t%s, %s", Interlock(), Gpr(FT), Vi(FS)); },
	UNKNOWN,
	&R5900Disasm::Cop2BC2,
	UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN,
	&R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1,
	&R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1,
	&R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1,
	&R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1, &R5900Disasm::MacroSpecial1,
};

// Bit 16 chooses between the false and true condition, bit 17 adds the "l" forms.
const R5900Disasm::Printer R5900Disasm::Cop2BC2Table[4] = {
	PRINTER(Branch, "bc2f\t"),
	PRINTER(Branch, "bc2t\t"),
	PRINTER(Branch, "bc2fl\t"),
	PRINTER(Branch, "bc2tl\t"),
};

// The seven broadcast groups fill 0x00-0x1b; for example 0x06 is group 1, letter 2, "vsubz". The
// last four positions share one dispatcher because their low two bits are already part of the
// MacroSpecial2 index.
const R5900Disasm::Printer R5900Disasm::MacroSpecial1Table[64] = {
	BROADCAST(DestFdFsFt, "vadd", ".%s %s, %s, %s"),
	BROADCAST(DestFdFsFt, "vsub", ".%s %s, %s, %s"),
	BROADCAST(DestFdFsFt, "vmadd", ".%s %s, %s, %s"),
	BROADCAST(DestFdFsFt, "vmsub", ".%s %s, %s, %s"),
	BROADCAST(DestFdFsFt, "vmax", ".%s %s, %s, %s"),
	BROADCAST(DestFdFsFt, "vmini", ".%s %s, %s, %s"),
	BROADCAST(DestFdFsFt, "vmul", ".%s %s,%s,%s"),
	PRINTER(DestFdFs, "vmulq.%s %s,%s,Q"),
	PRINTER(DestFdFs, "vmaxi.%s %s,%s,I"),
	PRINTER(DestFdFs, "vmuli.%s %s,%s,I"),
	PRINTER(DestFdFs, "vminii.%s %s,%s,I"),
	// 0x20
	PRINTER(DestFdFs, "vaddq.%s %s,%s,Q"),
	PRINTER(DestFdFs, "vmaddq.%s %s,%s,Q"),
	PRINTER(DestFdFs, "vaddi.%s %s,%s,I"),
	PRINTER(DestFdFs, "vmaddi.%s %s,%s,I"),
	PRINTER(DestFdFs, "vsubq.%s %s,%s,Q"),
	PRINTER(DestFdFs, "vmsubq.%s %s,%s,Q"),
	PRINTER(DestFdFs, "vsubi.%s %s,%s,I"),
	PRINTER(DestFdFs, "vmsubi.%s %s,%s,I"),
	PRINTER(DestFdFsFt, "vadd.%s %s, %s, %s"),
	PRINTER(DestFdFsFt, "vmadd.%s %s, %s, %s"),
	PRINTER(DestFdFsFt, "vmul.%s %s, %s, %s"),
	PRINTER(DestFdFsFt, "vmax.%s %s, %s, %s"),
	PRINTER(DestFdFsFt, "vsub.%s %s, %s, %s"),
	PRINTER(DestFdFsFt, "vmsub.%s %s, %s, %s"),
	+[](std::string& out) { AppendFormat(out, "vopmsub.xyz %s, %s, %s", Vf(FD), Vf(FS), Vf(FT)); },
	PRINTER(DestFdFsFt, "vmini.%s %s, %s, %s"),
	// 0x30
	PRINTER(ViDst, "viadd %s, %s, %s"),
	PRINTER(ViDst, "visub %s, %s, %s"),
	+[](std::string& out) { AppendFormat(out, "viaddi %s, %s, 0x%x", Vi(FT), Vi(FS), Field(FD)); },
	UNKNOWN,
	PRINTER(ViDst, "viand %s, %s, %s"),
	PRINTER(ViDst, "vior %s, %s, %s"),
	UNKNOWN,
	UNKNOWN,
	TEXT("vcallms"),
	TEXT("callmsr"),
	UNKNOWN,
	UNKNOWN,
	&R5900Disasm::MacroSpecial2, &R5900Disasm::MacroSpecial2, &R5900Disasm::MacroSpecial2, &R5900Disasm::MacroSpecial2,
};

// Fifteen of these fill 0x44-0x7f below. Entries left out would be null pointers, and a word that
// selects one would make MacroSpecial2 call null.
#define UNKNOWN4 UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN

// Each group of four shares one value of bits 6-10. For stores such as vsqi the roles swap against
// vlqi: fs is the data register and ft the address register.
const R5900Disasm::Printer R5900Disasm::MacroSpecial2Table[128] = {
	BROADCAST(DestFsFt, "vadda", ".%s ACC,%s,%s"),
	BROADCAST(DestFsFt, "vsuba", ".%s ACC,%s,%s"),
	BROADCAST(DestFsFt, "vmadda", ".%s ACC,%s,%s"),
	BROADCAST(DestFsFt, "vmsuba", ".%s ACC,%s,%s"),
	PRINTER(DestFtFs, "vitof0.%s %s, %s"),
	PRINTER(DestFtFs, "vitof4.%s %s, %s"),
	PRINTER(DestFtFs, "vitof12.%s %s, %s"),
	PRINTER(DestFtFs, "vitof15.%s %s, %s"),
	PRINTER(DestFtFs, "vftoi0.%s %s, %s"),
	PRINTER(DestFtFs, "vftoi4.%s %s, %s"),
	PRINTER(DestFtFs, "vftoi12.%s %s, %s"),
	PRINTER(DestFtFs, "vftoi15.%s %s, %s"),
	BROADCAST(DestFsFt, "vmula", ".%s ACC,%s,%s"),
	PRINTER(DestFs, "vmulaq.%s ACC %s, Q"),
	PRINTER(DestFtFs, "vabs.%s %s, %s"),
	PRINTER(DestFs, "vmulai.%s ACC %s, I"),
	+[](std::string& out) { AppendFormat(out, "vclip %sxyz, %sw", Vf(FS), Vf(FT)); },
	// 0x20
	PRINTER(DestFs, "vaddaq.%s ACC %s, Q"),
	PRINTER(DestFs, "vmaddaq.%s ACC %s, Q"),
	PRINTER(DestFs, "vaddai.%s ACC %s, I"),
	PRINTER(DestFs, "vmaddai.%s ACC %s, I"),
	PRINTER(DestFs, "vsubaq.%s ACC %s, Q"),
	PRINTER(DestFs, "vmsubaq.%s ACC %s, Q"),
	PRINTER(DestFs, "vsubai.%s ACC %s, I"),
	PRINTER(DestFs, "vmsubai.%s ACC %s, I"),
	PRINTER(DestFsFt, "vadda.%s ACC %s, %s"),
	PRINTER(DestFsFt, "vmadda.%s ACC %s, %s"),
	PRINTER(DestFsFt, "vmula.%s ACC %s, %s"),
	UNKNOWN,
	PRINTER(DestFsFt, "vsuba.%s ACC %s, %s"),
	PRINTER(DestFsFt, "vmsuba.%s ACC %s, %s"),
	+[](std::string& out) { AppendFormat(out, "vopmula.xyz %sxyz, %sxyz", Vf(FS), Vf(FT)); },
	TEXT("vnop"),
	// 0x30
	PRINTER(DestFtFs, "vmove.%s, %s, %s"),
	PRINTER(DestFtFs, "vmr32.%s, %s, %s"),
	UNKNOWN,
	UNKNOWN,
	+[](std::string& out) { AppendFormat(out, "vlqi %s%s, (%s++)", Vf(FT), Dest(), Vi(FS)); },
	+[](std::string& out) { AppendFormat(out, "vsqi %s%s, (%s++)", Vf(FS), Dest(), Vi(FT)); },
	+[](std::string& out) { AppendFormat(out, "vlqd %s%s, (--%s)", Vf(FT), Dest(), Vi(FS)); },
	+[](std::string& out) { AppendFormat(out, "vsqd %s%s, (--%s)", Vf(FS), Dest(), Vi(FT)); },
	+[](std::string& out) { AppendFormat(out, "vdiv Q, %s%c, %s%c", Vf(FS), Component(FSF), Vf(FT), Component(FTF)); },
	+[](std::string& out) { AppendFormat(out, "vsqrt Q, %s%c", Vf(FT), Component(FTF)); },
	+[](std::string& out) { AppendFormat(out, "vrsqrt Q, %s%c, %s%c", Vf(FS), Component(FSF), Vf(FT), Component(FTF)); },
	TEXT("vwaitq"),
	+[](std::string& out) { AppendFormat(out, "vmtir %s, %s%c", Vi(FT), Vf(FS), Component(FSF)); },
	+[](std::string& out) { AppendFormat(out, "vmfir %s%s, %s", Vf(FT), Dest(), Vi(FS)); },
	+[](std::string& out) { AppendFormat(out, "vilwr %s, (%s)%s", Vi(FT), Vi(FS), Dest()); },
	+[](std::string& out) { AppendFormat(out, "viswr %s, (%s)%s", Vi(FT), Vi(FS), Dest()); },
	// 0x40
	+[](std::string& out) { AppendFormat(out, "vrnext %s%s, R", Vi(FT), Dest()); },
	+[](std::string& out) { AppendFormat(out, "vrget %s%s, R", Vi(FT), Dest()); },
	+[](std::string& out) { AppendFormat(out, "vrinit R, %s%s", Vi(FS), Dest()); },
	+[](std::string& out) { AppendFormat(out, "vrxor R, %s%s", Vi(FS), Dest()); },
	UNKNOWN4, UNKNOWN4, UNKNOWN4, UNKNOWN4, UNKNOWN4, UNKNOWN4, UNKNOWN4, UNKNOWN4, UNKNOWN4, UNKNOWN4, UNKNOWN4, UNKNOWN4,
	UNKNOWN4, UNKNOWN4, UNKNOWN4,
};

#undef UNKNOWN4
#undef UNKNOWN
#undef BROADCAST
#undef TEXT
#undef PRINTER

// For 0x4a0002ff, bits 21-25 are 16, which leads to MacroSpecial1; the low six bits are 63, which
// leads to MacroSpecial2; there 11 * 4 + 3 = 47 selects "vnop".
void R5900Disasm::COP2(std::string& output)
{
	Cop2RsTable[(CurrentCode >> 21) & 31](output);
}

// Bits 18-20 aren't looked at, so they have no effect on which of the four branches is printed.
void R5900Disasm::Cop2BC2(std::string& output)
{
	Cop2BC2Table[(CurrentCode >> 16) & 3](output);
}

void R5900Disasm::MacroSpecial1(std::string& output)
{
	MacroSpecial1Table[CurrentCode & 63](output);
}

// Reached with bits 2-5 all set, so they carry no information and are left out of the index. The
// largest index is 31 * 4 + 3 = 127, the table's last entry.
void R5900Disasm::MacroSpecial2(std::string& output)
{
	MacroSpecial2Table[((CurrentCode >> 6) & 31) * 4 + (CurrentCode & 3)](output);
}

// Gives the same text for each free encoding, without the word's value.
void R5900Disasm::Cop2Unknown(std::string& output)
{
	output += "COP2 ??";
}
