// The VU micro disassembler: table occupancy, the line frame of both instances and both VU1
// modes, every lower and upper formatter with its operand order, and the worked example lines.

#include "VuAssembler.h"

#include "core/Debugger/VuMicroDisasm.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUmicroInterp.h"
#include "core/x86/microVU/microVU.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::vu;
	using namespace VuMicroDisasm;

	// Seeded random words per instance and mode; the sanitizer builds check every access.
	constexpr int RANDOM_WORDS = 1000000;

	// Picks the instance and, for VU1, the engine behind CpuVU1, which together decide the form of
	// a line. Vu0 and Vu1Value print address, word and register values, while Vu1Name prints the
	// bare mnemonic and register names.
	enum class Mode
	{
		Vu0,
		Vu1Value,
		Vu1Name,
	};

	// Declared apart from its definition because GCC does not take the attribute in this place on
	// a definition. With it, the compiler checks the arguments of every call against the format.
	std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
	std::string Printf(const char* format, ...)
	{
		// vsnprintf cuts longer text silently, so each call should format one piece of a line. The
		// widest piece in Expected() is a vector with its bit patterns, at most 252 characters.
		char text[1024];
		std::va_list args;
		va_start(args, format);
		std::vsnprintf(text, sizeof(text), format, args);
		va_end(args);
		return text;
	}

	std::uint32_t Bits(float f)
	{
		std::uint32_t u;
		// Copying the bytes reads the bit pattern without breaking the aliasing rules: 1.5f gives
		// 3fc00000, as in the MADDx example.
		std::memcpy(&u, &f, sizeof(u));
		return u;
	}

	// The register file of the upper examples (VF3, VF5, VF9, ACC, I, Q; all else 0) in both
	// units, with the integer and control registers given values of their own for the lower
	// formatters; CpuVU1 chosen per test and restored after.
	class VuMicroDisasmTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Both register files and the engine pointer are saved before the first write, so that
			// TearDown() can put back exactly what was there.
			m_vu0 = vu0Regs;
			m_vu1 = vu1Regs;
			m_engine = CpuVU1;
			for (VURegisters* r : {&vu0Regs, &vu1Regs})
			{
				// This clears VF[0] too, so vf00 reads as four zeros in these tests, without the
				// 1.0 the hardware keeps in its w.
				std::memset(r->VF, 0, sizeof(r->VF));
				std::memset(r->VI, 0, sizeof(r->VI));
				std::memset(&r->ACC, 0, sizeof(r->ACC));
				Set(r->VF[3], 1.5f, -2.0f, 0.0f, 1.0f);
				Set(r->VF[5], 0.25f, 0.5f, 0.75f, 1.0f);
				Set(r->VF[9], 2.0f, 3.0f, 4.0f, 5.0f);
				Set(r->ACC, 10.0f, 20.0f, 30.0f, 40.0f);
				r->VI[21].F = 0.5f;
				r->VI[22].F = 8.0f;
				// Starts at 1 so that vi00 keeps the 0 from the memset. The register number shows
				// in the value: vi14 holds 0x10e.
				for (std::uint32_t n = 1; n < 16; n++)
					r->VI[n].UL = 0x100 + n;
				// Status, MACflag, ClipFlag, R and register 23 get 0xc10, 0xc11, 0xc12, 0xc14 and
				// 0xc17. The values differ, so a formatter that reads a neighbouring register
				// prints a wrong number.
				for (const std::uint32_t n : {16u, 17u, 18u, 20u, 23u})
					r->VI[n].UL = 0xc00 + n;
			}
			// VU1's integer registers differ from VU0's, so a line that reads the wrong unit shows.
			for (std::uint32_t n = 1; n < 16; n++)
				vu1Regs.VI[n].UL = 0x200 + n;
		}

		void TearDown() override
		{
			vu0Regs = m_vu0;
			vu1Regs = m_vu1;
			// UseEngine() and several tests leave CpuVU1 changed, and without this the next test
			// would start with their choice.
			CpuVU1 = m_engine;
		}

		// Takes the components in storage order, x first, while the value lines print them the
		// other way round, from w to x.
		static void Set(VuVector& v, float x, float y, float z, float w)
		{
			v.F[0] = x;
			v.F[1] = y;
			v.F[2] = z;
			v.F[3] = w;
		}

		// Vu0 leaves CpuVU1 alone, since the VU0 lines do not depend on it;
		// TheEngineSwitchesVu1Only checks that. The choice lasts until another call or TearDown().
		static void UseEngine(Mode mode)
		{
			if (mode == Mode::Vu1Value)
				CpuVU1 = &CpuIntVU1;
			else if (mode == Mode::Vu1Name)
				CpuVU1 = &CpuMicroVU1;
		}

		// The instance is a template argument, so the mode has to choose between two calls. The
		// line is copied into a std::string at once, so a later disassembly cannot change text
		// that a test still holds. The default address is the 0x120 that Expected() writes into
		// its prefix.
		static std::string Lower(Mode mode, std::uint32_t word, std::uint32_t address = 0x120)
		{
			UseEngine(mode);
			return mode == Mode::Vu0 ? DisassembleLower<0>(word, address) : DisassembleLower<1>(word, address);
		}

		static std::string Upper(Mode mode, std::uint32_t word, std::uint32_t address = 0x120)
		{
			UseEngine(mode);
			return mode == Mode::Vu0 ? DisassembleUpper<0>(word, address) : DisassembleUpper<1>(word, address);
		}

	private:
		VURegisters m_vu0;
		VURegisters m_vu1;
		BaseVUmicroCPU* m_engine = nullptr;
	};

	// An expected operand, written from the annotation forms.
	struct Ann
	{
		char kind;
		std::uint32_t reg = 0;
		// Index into "xyzw" and into VuVector::F, so it must be 0 to 3. Only kind F reads it.
		std::uint32_t component = 0;
		// Signed immediates need two values, because VU0 prints the raw field and VU1 the signed
		// number. An 11-bit offset of -69 shows as 2048 - 69 = 1979 on VU0.
		int vu0Value = 0;
		int vu1Value = 0;
		// Not owned; the callers pass string literals, which outlive the operand.
		const char* text = nullptr;
	};

	Ann V(std::uint32_t r) { return {'V', r}; }
	Ann I(std::uint32_t r) { return {'I', r}; }
	Ann F(std::uint32_t r, std::uint32_t c) { return {'F', r, c}; }
	Ann D(int vu0, int vu1) { return {'D', 0, 0, vu0, vu1}; }
	// For immediates that read the same on both units, such as unsigned ones or small positive
	// offsets.
	Ann D(int both) { return {'D', 0, 0, both, both}; }
	Ann Hex(const char* text) { return {'X', 0, 0, 0, 0, text}; }
	// Formats exactly like I(); the separate kind only tells the reader that a fixed or control
	// register is meant.
	Ann C(std::uint32_t index) { return {'C', index}; }

	// One table serves integer and control registers, with vi00 to vi15 in the first 16 entries.
	// The index is not checked and must stay below 32.
	const char* ControlName(std::uint32_t n)
	{
		static const char* const names[32] = {"vi00", "vi01", "vi02", "vi03", "vi04", "vi05", "vi06", "vi07", "vi08", "vi09",
			"vi10", "vi11", "vi12", "vi13", "vi14", "vi15", "Status", "MACflag", "ClipFlag", "c2c19", "R", "I", "Q", "c2c23",
			"c2c24", "c2c25", "TPC", "CMSAR0", "FBRST", "VPU-STAT", "c2c30", "CMSAR1"};
		return names[n];
	}

	// Builds the line a formatter should give, from the operand list and the live register file.
	// It has to run with the same register contents as the disassembly it is compared with.
	std::string Expected(Mode mode, std::uint32_t word, const std::string& mnemonic, const std::vector<Ann>& operands)
	{
		const VURegisters& r = mode == Mode::Vu0 ? vu0Regs : vu1Regs;
		// The name form has no address or word at all. In the other two the address is fixed, so
		// callers must disassemble at 0x120.
		std::string line = mode == Mode::Vu1Name ? "" : Printf("%8.8x %8.8x:", 0x120u, word);
		// VU0 pads the mnemonic to 7 characters and adds a comma; VU1 pads to 12 without one. The
		// widths are minimums: "IADD" becomes "IADD   ," on VU0, while "MADDx.xyz" is longer than
		// 7 and stays whole.
		line += mode == Mode::Vu0 ? Printf(" %-7s,", mnemonic.c_str()) : Printf(" %-12s", mnemonic.c_str());
		const char* letters = "xyzw";
		for (const Ann& a : operands)
		{
			const std::string vf = Printf("vf%02u", a.reg);
			switch (a.kind)
			{
				case 'V':
				{
					const VuVector& v = r.VF[a.reg];
					// Only the VU1 value form adds the bit pattern after each float. The
					// components run from w down to x in both value forms.
					if (mode == Mode::Vu0)
						line += Printf(" w=%f z=%f y=%f x=%f (%s),", v.F[3], v.F[2], v.F[1], v.F[0], vf.c_str());
					else if (mode == Mode::Vu1Value)
						line += Printf(" w=%f (%8.8x) z=%f (%8.8x) y=%f (%8.8x) x=%f (%8.8x) (%s),", v.F[3], Bits(v.F[3]),
							v.F[2], Bits(v.F[2]), v.F[1], Bits(v.F[1]), v.F[0], Bits(v.F[0]), vf.c_str());
					else
						line += " " + vf + ",";
					break;
				}
				case 'I':
				case 'C':
					if (mode == Mode::Vu1Name)
						line += Printf(" %s,", ControlName(a.reg));
					else
						line += Printf(" %8.8x (%s),", r.VI[a.reg].UL, ControlName(a.reg));
					break;
				case 'F':
				{
					const float value = r.VF[a.reg].F[a.component];
					// VU0 puts a "Q" before a single component whatever the instruction, so vf05's
					// y reads "Q y=0.500000 (vf05)". The name form joins register and letter to
					// "vf05y".
					if (mode == Mode::Vu0)
						line += Printf(" Q %c=%f (%s),", letters[a.component], value, vf.c_str());
					else if (mode == Mode::Vu1Value)
						line += Printf(" %c=%f (%s),", letters[a.component], value, vf.c_str());
					else
						line += Printf(" %s%c,", vf.c_str(), letters[a.component]);
					break;
				}
				case 'D': line += Printf(" %d,", mode == Mode::Vu0 ? a.vu0Value : a.vu1Value); break;
				case 'X': line += Printf(" %s,", a.text); break;
			}
		}
		// Each operand brings its own leading space and trailing comma, so the last comma belongs
		// to the line and must not be trimmed.
		return line;
	}

	struct LowerCase
	{
		std::uint32_t word;
		// Includes the dest suffix where the formatter prints one, since Expected() adds none
		// itself.
		const char* mnemonic;
		// In the order printed, which is not always the order of the builder's arguments: ILW
		// takes the base register before the offset but prints the offset first.
		std::vector<Ann> operands;
	};

	// Fields of the lower words below: ft/it 3 (vf03 or vi03), fs/is 5, id 9, dest x and w.
	std::vector<LowerCase> LowerCases()
	{
		const Vf f3 = vf(3), f5 = vf(5), f9 = vf(9);
		const Vi i3 = vi(3), i5 = vi(5), i9 = vi(9);
		// Branch words with their offset field filled in by hand (the builders resolve labels).
		auto branch = [](VuLower l, std::uint32_t imm11) { return l.word | (imm11 & 0x7ff); };
		// Where a D has two numbers, the field has its sign bit set: 0x7bb is 1979 raw and -69
		// signed, and 0x7ff is 2047 and -1. IADDIU and ISUBIU take unsigned 15-bit immediates, so
		// 0x7fff stays 32767 on both units. FCSET appears twice to show that its immediate keeps
		// leading zeros.
		return {
			{LQ(XW, f3, i5, -69).word, "LQ.xw", {V(3), I(5), D(1979, -69)}},
			{SQ(XW, f5, i3, 0).word | 0x7ff, "SQ.xw", {V(5), I(3), D(2047, -1)}},
			{LQI(XW, f3, i5).word, "LQI.xw", {V(3), I(5)}},
			{LQD(XW, f3, i5).word, "LQD.xw", {V(3), I(5)}},
			{SQI(XW, f5, i3).word, "SQI.xw", {V(5), I(3)}},
			{SQD(XW, f5, i3).word, "SQD.xw", {V(5), I(3)}},
			{ILW(XW, i3, i5, 16).word, "ILW.xw", {I(3), D(16), I(5)}},
			{ISW(XW, i3, i5, 16).word, "ISW.xw", {I(3), D(16), I(5)}},
			{ILWR(XW, i3, i5).word, "ILWR.xw", {I(3), I(5)}},
			{ISWR(XW, i3, i5).word, "ISWR.xw", {I(3), I(5)}},
			{IADD(i9, i5, i3).word, "IADD", {I(9), I(5), I(3)}},
			{ISUB(i9, i5, i3).word, "ISUB", {I(9), I(5), I(3)}},
			{IAND(i9, i5, i3).word, "IAND", {I(9), I(5), I(3)}},
			{IOR(i9, i5, i3).word, "IOR", {I(9), I(5), I(3)}},
			{IADDI(i3, i5, -2).word, "IADDI", {I(3), I(5), D(30, -2)}},
			{IADDIU(i3, i5, 0x7fff).word, "IADDIU", {I(3), I(5), D(32767)}},
			{ISUBIU(i3, i5, 0x4001).word, "ISUBIU", {I(3), I(5), D(0x4001)}},
			{MOVE(XW, f3, f5).word, "MOVE.xw", {V(3), V(5)}},
			{MR32(XW, f3, f5).word, "MR32.xw", {V(3), V(5)}},
			{MFIR(XW, f3, i5).word, "MFIR.xw", {V(3), I(5)}},
			// fsf shares bits 21-22 with the dest mask, which the suffix shows.
			{MTIR(i3, f5, Lane::y).word, "MTIR.w", {I(3), F(5, 1)}},
			{MFP(XW, f3).word, "MFP.xw", {V(3), C(23)}},
			{RNEXT(XW, f3).word, "RNEXT.xw", {C(20), V(3)}},
			{RGET(XW, f3).word, "RGET.xw", {C(20), V(3)}},
			{RINIT(f5, Lane::z).word, "RINIT.z", {C(20), F(5, 2)}},
			{RXOR(f5, Lane::w).word, "RXOR.zw", {C(20), F(5, 3)}},
			{DIV(f5, Lane::y, f9, Lane::z).word, "DIV", {F(5, 1), F(9, 2)}},
			{RSQRT(f5, Lane::x, f9, Lane::w).word, "RSQRT", {F(5, 0), F(9, 3)}},
			{SQRT(f9, Lane::y).word, "SQRT", {F(9, 1)}},
			{ESADD(f5).word, "ESADD", {V(5)}},
			{ERSADD(f5).word, "ERSADD", {V(5)}},
			{ELENG(f5).word, "ELENG", {V(5)}},
			{ERLENG(f5).word, "ERLENG", {V(5)}},
			{EATANxy(f5).word, "EATANxy", {V(5)}},
			{EATANxz(f5).word, "EATANxz", {V(5)}},
			{ESUM(f5).word, "ESUM", {V(5)}},
			{ESQRT(f5, Lane::y).word, "ESQRT", {F(5, 1)}},
			{ERSQRT(f5, Lane::y).word, "ERSQRT", {F(5, 1)}},
			{ERCPR(f5, Lane::y).word, "ERCPR", {F(5, 1)}},
			{ESIN(f5, Lane::y).word, "ESIN", {F(5, 1)}},
			{EATAN(f5, Lane::y).word, "EATAN", {F(5, 1)}},
			{EEXP(f5, Lane::y).word, "EEXP", {F(5, 1)}},
			{WAITQ().word, "WAITQ", {}},
			{WAITP().word, "WAITP", {}},
			{FSEQ(i3, 0x123).word, "FSEQ", {I(3), C(16), Hex("123")}},
			{FSAND(i3, 0x7ff).word, "FSAND", {I(3), C(16), Hex("7ff")}},
			{FSOR(i3, 0x12).word, "FSOR", {I(3), C(16), Hex("012")}},
			{FSSET(0xfff).word, "FSSET", {C(16)}},
			{FMEQ(i3, i5).word, "FMEQ", {I(3), C(17), I(5)}},
			{FMAND(i3, i5).word, "FMAND", {I(3), C(17), I(5)}},
			{FMOR(i3, i5).word, "FMOR", {I(3), C(17), I(5)}},
			{FCAND(0xffffff).word, "FCAND", {C(1), Hex("00ffffff")}},
			{FCEQ(0x123).word, "FCEQ", {C(1), C(18)}},
			{FCOR(0x123).word, "FCOR", {C(1), C(18)}},
			{FCSET(0xffffff).word, "FCSET", {C(18), Hex("ffffff")}},
			{FCSET(0x12).word, "FCSET", {C(18), Hex("000012")}},
			{FCGET(i3).word, "FCGET", {I(3), C(18)}},
			{branch(B(VuTarget::Pair(0)), 0x7bb), "B", {D(1979, -69)}},
			{branch(BAL(i3, VuTarget::Pair(0)), 5), "BAL", {D(5), I(3)}},
			{JR(i5).word, "JR", {I(5)}},
			{JALR(i3, i5).word, "JALR", {I(3), I(5)}},
			{branch(IBEQ(i3, i5, VuTarget::Pair(0)), 0x7ff), "IBEQ", {D(2047, -1), I(3), I(5)}},
			{branch(IBNE(i3, i5, VuTarget::Pair(0)), 2), "IBNE", {D(2), I(3), I(5)}},
			{branch(IBLTZ(i5, VuTarget::Pair(0)), 2), "IBLTZ", {D(2), I(0), I(5)}},
			{branch(IBGTZ(i5, VuTarget::Pair(0)), 2), "IBGTZ", {D(2), I(0), I(5)}},
			{branch(IBLEZ(i5, VuTarget::Pair(0)), 2), "IBLEZ", {D(2), I(0), I(5)}},
			{branch(IBGEZ(i5, VuTarget::Pair(0)), 2), "IBGEZ", {D(2), I(0), I(5)}},
			{XTOP(i3).word, "XTOP", {I(3)}},
			{XITOP(i3).word, "XITOP", {I(3)}},
			{XGKICK(i5).word, "XGKICK", {I(5)}},
		};
	}

	TEST_F(VuMicroDisasmTest, EveryLowerFormatterInTheThreeForms)
	{
		std::set<std::string> mnemonics;
		for (const LowerCase& c : LowerCases())
		{
			for (const Mode mode : {Mode::Vu0, Mode::Vu1Value, Mode::Vu1Name})
				EXPECT_EQ(Lower(mode, c.word), Expected(mode, c.word, c.mnemonic, c.operands)) << c.mnemonic;
			std::string m = c.mnemonic;
			// Cuts the suffix at the dot; without a dot find() gives npos and the whole name is
			// kept. The set folds repeated mnemonics into one.
			mnemonics.insert(m.substr(0, m.find('.')));
		}
		// The list has 70 entries, and the two for FCSET count once. A row that is dropped or gets
		// the wrong mnemonic changes the count.
		EXPECT_EQ(mnemonics.size(), 69u);
	}

	TEST_F(VuMicroDisasmTest, LowerEdgeCases)
	{
		// The all-zero word is LQ with an empty mask.
		EXPECT_EQ(Lower(Mode::Vu1Name, 0), " LQ.          vf00, vi00, 0,");
		// NOP against MOVE in slot 3C 0x0c.
		const std::uint32_t nop = (0x40u << 25) | (0xfu << 21) | (0x0cu << 6) | 0x3c;
		// This word is a MOVE from vf00 to vf00, and it is the zero register fields that make it a
		// NOP, whatever the dest mask.
		EXPECT_EQ(Lower(Mode::Vu0, nop), Printf("00000120 %8.8x: NOP.xyzw,", nop));
		// An empty mask still leaves the dot after the mnemonic.
		EXPECT_EQ(Lower(Mode::Vu1Name, nop & ~(0xfu << 21)), " NOP.        ");
		// Bit 16 is the lowest bit of ft, so the target becomes vf01 and the same slot prints as
		// MOVE again.
		EXPECT_EQ(Lower(Mode::Vu1Name, nop | (1u << 16)), " MOVE.xyzw    vf01, vf00,");
		// Widths of the flag immediates with every bit set.
		EXPECT_EQ(Lower(Mode::Vu1Name, (0xffffffffu & ~(0x7fu << 25)) | (0x16u << 25)), " FSAND        vi15, Status, fff,");
		// 0x1ffffff sets 25 bits, but the immediate has 24, so the top one must not show. FCAND
		// prints eight digits and FCSET six.
		EXPECT_EQ(Lower(Mode::Vu1Name, (0x12u << 25) | 0x1ffffff), " FCAND        vi01, 00ffffff,");
		EXPECT_EQ(Lower(Mode::Vu1Name, (0x11u << 25) | 0x1ffffff), " FCSET        ClipFlag, ffffff,");
		// IADDIU with every bit set.
		EXPECT_EQ(Lower(Mode::Vu1Name, (0x08u << 25) | 0x1ffffff), " IADDIU       vi15, vi15, 32767,");
		// Labels of the fixed registers.
		EXPECT_EQ(Lower(Mode::Vu1Name, MFP(XYZW, vf(2)).word), " MFP.xyzw     vf02, c2c23,");
		EXPECT_EQ(Lower(Mode::Vu1Name, FCEQ(0).word), " FCEQ         vi01, ClipFlag,");
		// DIV's field forms.
		const std::uint32_t div = DIV(vf(17), Lane::y, vf(26), Lane::y).word;
		// Register numbers above 15 need all five bits of their fields, so a mask of four bits
		// would show as vf01 and vf10.
		EXPECT_EQ(Lower(Mode::Vu1Name, div), " DIV          vf17y, vf26y,");
		EXPECT_EQ(Lower(Mode::Vu1Value, div), Printf("00000120 %8.8x: DIV          y=0.000000 (vf17), y=0.000000 (vf26),", div));
		EXPECT_EQ(Lower(Mode::Vu0, div), Printf("00000120 %8.8x: DIV    , Q y=0.000000 (vf17), Q y=0.000000 (vf26),", div));
	}

	struct UpperExample
	{
		Mode mode;
		std::uint32_t word;
		// The whole line including prefix, padding and final comma, compared exactly.
		const char* line;
	};

	TEST_F(VuMicroDisasmTest, UpperExamplesByteForByte)
	{
		// These lines are written out by hand and do not pass through Expected(), so an error in
		// that helper cannot hide here. In 0x01c928c8 the dest bits are 1110 (xyz), ft is 9, fs is
		// 5, fd is 3 and the low six bits are 0x08, which is MADDx. ACC and the broadcast
		// component carry no bit pattern even in the VU1 value form.
		const UpperExample examples[] = {
			{Mode::Vu0, 0x01c928c8,
				"00000120 01c928c8: MADDx.xyz, w=1.000000 z=0.000000 y=-2.000000 x=1.500000 (vf03), w=40.000000 z=30.000000 "
				"y=20.000000 x=10.000000 (ACC), w=1.000000 z=0.750000 y=0.500000 x=0.250000 (vf05), x=2.000000 (vf09),"},
			{Mode::Vu1Value, 0x01c928c8,
				"00000120 01c928c8: MADDx.xyz    w=1.000000 (3f800000) z=0.000000 (00000000) y=-2.000000 (c0000000) "
				"x=1.500000 (3fc00000) (vf03), w=40.000000 z=30.000000 y=20.000000 x=10.000000 (ACC), w=1.000000 (3f800000) "
				"z=0.750000 (3f400000) y=0.500000 (3f000000) x=0.250000 (3e800000) (vf05), x=2.000000 (vf09),"},
			{Mode::Vu1Name, 0x01c928c8, " MADDx.xyz    vf03, ACC, vf05, vf09,"},
			{Mode::Vu0, 0x01e92a3e,
				"00000120 01e92a3e: ADDAi.xyzw, w=40.000000 z=30.000000 y=20.000000 x=10.000000 (ACC), w=1.000000 "
				"z=0.750000 y=0.500000 x=0.250000 (vf05), 0.500000 (I),"},
			{Mode::Vu1Name, 0x01e92a3e, " ADDAi.xyzw   ACC, vf05, I,"},
			{Mode::Vu0, 0x01c929ff,
				"00000120 01c929ff: CLIP.xyz, w=1.000000 z=0.750000 y=0.500000 x=0.250000 (vf05), w=5.000000 (vf09),"},
			{Mode::Vu0, 0x000002ff, "00000120 000002ff: NOP    ,"},
			{Mode::Vu1Name, 0x000002ff, " NOP         "},
			{Mode::Vu0, 0x000928e8,
				"00000120 000928e8: ADD.   , w=1.000000 z=0.000000 y=-2.000000 x=1.500000 (vf03), w=1.000000 z=0.750000 "
				"y=0.500000 x=0.250000 (vf05), w=5.000000 z=4.000000 y=3.000000 x=2.000000 (vf09),"},
			{Mode::Vu0, 0x01e9287c,
				"00000120 01e9287c: SUBAx.xyzw, w=40.000000 z=30.000000 y=20.000000 x=10.000000 (ACC), w=1.000000 "
				"z=0.750000 y=0.500000 x=0.250000 (vf05), x=2.000000 (vf09),"},
		};
		for (const UpperExample& e : examples)
			EXPECT_EQ(Upper(e.mode, e.word), e.line);
		// The broadcast component follows the slot: MULw with dest x shows ft's w.
		const std::string mulw = Upper(Mode::Vu0, MULbc(X, vf(3), vf(5), vf(9), Lane::w).word);
		// "MULw.x" has six characters, so the padding to 7 leaves one space before the comma.
		EXPECT_NE(mulw.find(" MULw.x , "), std::string::npos) << mulw;
		// vf09 holds 2, 3, 4, 5 in x to w. Taking the component from the dest mask would print
		// x=2.000000 instead.
		EXPECT_NE(mulw.find(", w=5.000000 (vf09),"), std::string::npos) << mulw;
		// Bits 25-31 change only the word of the prefix.
		EXPECT_EQ(Upper(Mode::Vu0, 0xfe0002ff), "00000120 fe0002ff: NOP    ,");
	}

	struct UpperCase
	{
		std::uint32_t word;
		const char* mnemonic;
		// Operands in the name mode, which shows their order.
		const char* names;
	};

	TEST_F(VuMicroDisasmTest, EveryUpperFormatterNamesItsOperandsInOrder)
	{
		const Vf f3 = vf(3), f5 = vf(5), f9 = vf(9);
		// Each broadcast family appears with one lane here; TableOccupancy checks that the slots
		// of the other lanes are taken. OPMSUB, OPMULA and CLIP take no mask from the caller and
		// print xyz.
		const UpperCase cases[] = {
			{ADD(XW, f3, f5, f9).word, "ADD.xw", " vf03, vf05, vf09,"},
			{SUB(XW, f3, f5, f9).word, "SUB.xw", " vf03, vf05, vf09,"},
			{MUL(XW, f3, f5, f9).word, "MUL.xw", " vf03, vf05, vf09,"},
			{MAX(XW, f3, f5, f9).word, "MAX.xw", " vf03, vf05, vf09,"},
			{MINI(XW, f3, f5, f9).word, "MINI.xw", " vf03, vf05, vf09,"},
			{OPMSUB(f3, f5, f9).word, "OPMSUB.xyz", " vf03, vf05, vf09,"},
			{ADDi(XW, f3, f5).word, "ADDi.xw", " vf03, vf05, I,"},
			{SUBi(XW, f3, f5).word, "SUBi.xw", " vf03, vf05, I,"},
			{MULi(XW, f3, f5).word, "MULi.xw", " vf03, vf05, I,"},
			{MAXi(XW, f3, f5).word, "MAXi.xw", " vf03, vf05, I,"},
			{MINIi(XW, f3, f5).word, "MINIi.xw", " vf03, vf05, I,"},
			{ADDq(XW, f3, f5).word, "ADDq.xw", " vf03, vf05, Q,"},
			{SUBq(XW, f3, f5).word, "SUBq.xw", " vf03, vf05, Q,"},
			{MULq(XW, f3, f5).word, "MULq.xw", " vf03, vf05, Q,"},
			{ADDbc(XW, f3, f5, f9, Lane::y).word, "ADDy.xw", " vf03, vf05, vf09,"},
			{SUBbc(XW, f3, f5, f9, Lane::z).word, "SUBz.xw", " vf03, vf05, vf09,"},
			{MAXbc(XW, f3, f5, f9, Lane::w).word, "MAXw.xw", " vf03, vf05, vf09,"},
			{MINIbc(XW, f3, f5, f9, Lane::x).word, "MINIx.xw", " vf03, vf05, vf09,"},
			{MULbc(XW, f3, f5, f9, Lane::y).word, "MULy.xw", " vf03, vf05, vf09,"},
			{MADD(XW, f3, f5, f9).word, "MADD.xw", " vf03, ACC, vf05, vf09,"},
			{MSUB(XW, f3, f5, f9).word, "MSUB.xw", " vf03, ACC, vf05, vf09,"},
			{MADDi(XW, f3, f5).word, "MADDi.xw", " vf03, ACC, vf05, I,"},
			{MSUBi(XW, f3, f5).word, "MSUBi.xw", " vf03, ACC, vf05, I,"},
			{MADDq(XW, f3, f5).word, "MADDq.xw", " vf03, ACC, vf05, Q,"},
			{MSUBq(XW, f3, f5).word, "MSUBq.xw", " vf03, ACC, vf05, Q,"},
			{MADDbc(XW, f3, f5, f9, Lane::z).word, "MADDz.xw", " vf03, ACC, vf05, vf09,"},
			{MSUBbc(XW, f3, f5, f9, Lane::w).word, "MSUBw.xw", " vf03, ACC, vf05, vf09,"},
			{ADDA(XW, f5, f9).word, "ADDA.xw", " ACC, vf05, vf09,"},
			{SUBA(XW, f5, f9).word, "SUBA.xw", " ACC, vf05, vf09,"},
			{MADDA(XW, f5, f9).word, "MADDA.xw", " ACC, vf05, vf09,"},
			{MSUBA(XW, f5, f9).word, "MSUBA.xw", " ACC, vf05, vf09,"},
			{MULA(XW, f5, f9).word, "MULA.xw", " ACC, vf05, vf09,"},
			{OPMULA(f5, f9).word, "OPMULA.xyz", " ACC, vf05, vf09,"},
			{MULAi(XW, f5).word, "MULAi.xw", " ACC, vf05, I,"},
			{ADDAi(XW, f5).word, "ADDAi.xw", " ACC, vf05, I,"},
			{SUBAi(XW, f5).word, "SUBAi.xw", " ACC, vf05, I,"},
			{MADDAi(XW, f5).word, "MADDAi.xw", " ACC, vf05, I,"},
			{MSUBAi(XW, f5).word, "MSUBAi.xw", " ACC, vf05, I,"},
			{MULAq(XW, f5).word, "MULAq.xw", " ACC, vf05, Q,"},
			{ADDAq(XW, f5).word, "ADDAq.xw", " ACC, vf05, Q,"},
			{SUBAq(XW, f5).word, "SUBAq.xw", " ACC, vf05, Q,"},
			{MADDAq(XW, f5).word, "MADDAq.xw", " ACC, vf05, Q,"},
			{MSUBAq(XW, f5).word, "MSUBAq.xw", " ACC, vf05, Q,"},
			{ADDAbc(XW, f5, f9, Lane::y).word, "ADDAy.xw", " ACC, vf05, vf09,"},
			{SUBAbc(XW, f5, f9, Lane::z).word, "SUBAz.xw", " ACC, vf05, vf09,"},
			{MADDAbc(XW, f5, f9, Lane::w).word, "MADDAw.xw", " ACC, vf05, vf09,"},
			{MSUBAbc(XW, f5, f9, Lane::x).word, "MSUBAx.xw", " ACC, vf05, vf09,"},
			{MULAbc(XW, f5, f9, Lane::y).word, "MULAy.xw", " ACC, vf05, vf09,"},
			{ITOF0(XW, f3, f5).word, "ITOF0.xw", " vf03, vf05,"},
			{ITOF4(XW, f3, f5).word, "ITOF4.xw", " vf03, vf05,"},
			{ITOF12(XW, f3, f5).word, "ITOF12.xw", " vf03, vf05,"},
			{ITOF15(XW, f3, f5).word, "ITOF15.xw", " vf03, vf05,"},
			{FTOI0(XW, f3, f5).word, "FTOI0.xw", " vf03, vf05,"},
			{FTOI4(XW, f3, f5).word, "FTOI4.xw", " vf03, vf05,"},
			{FTOI12(XW, f3, f5).word, "FTOI12.xw", " vf03, vf05,"},
			{FTOI15(XW, f3, f5).word, "FTOI15.xw", " vf03, vf05,"},
			{ABS(XW, f3, f5).word, "ABS.xw", " vf03, vf05,"},
			{CLIP(f5, f9).word, "CLIP.xyz", " vf05, vf09,"},
			{NOP().word, "NOP", ""},
		};
		for (const UpperCase& c : cases)
			EXPECT_EQ(Upper(Mode::Vu1Name, c.word), Printf(" %-12s%s", c.mnemonic, c.names)) << c.mnemonic;
	}

	TEST_F(VuMicroDisasmTest, TableOccupancy)
	{
		struct Occupied
		{
			// Offset of the table inside one instance's block; the loop below adds the base of the
			// instance.
			std::size_t table;
			std::size_t size;
			std::set<std::size_t> slots;
		};
		// Both ends are included. The set is taken by value and returned, so calls can be nested:
		// range(0x19, 0x1f, range(0x0c, 0x10)) gives 7 + 5 = 12 slots.
		auto range = [](std::size_t from, std::size_t to, std::set<std::size_t> more = {}) {
			for (std::size_t i = from; i <= to; i++)
				more.insert(i);
			return more;
		};
		// Slots that hold a dispatcher are left out of these sets and are checked on their own
		// below.
		const Occupied tables[] = {
			{LOWER, 128, range(0x10, 0x18, {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x1a, 0x1b, 0x1c, 0x20, 0x21, 0x24, 0x25, 0x28, 0x29, 0x2c, 0x2d, 0x2e, 0x2f})},
			{LOWER_OP40, 64, {0x30, 0x31, 0x32, 0x34, 0x35}},
			{LOWER_SUB_3C, 32, range(0x19, 0x1f, range(0x0c, 0x10))},
			{LOWER_SUB_3D, 32, range(0x1c, 0x1f, range(0x0c, 0x10, {0x1a}))},
			{LOWER_SUB_3E, 32, range(0x1c, 0x1f, range(0x0d, 0x10))},
			{LOWER_SUB_3F, 32, range(0x0d, 0x10, {0x1c, 0x1e})},
			{UPPER, 64, range(0x00, 0x2f)},
			{UPPER_SUB_3C, 32, range(0x00, 0x0b)},
			{UPPER_SUB_3D, 32, range(0x00, 0x0b)},
			{UPPER_SUB_3E, 32, range(0x00, 0x0b)},
			{UPPER_SUB_3F, 32, range(0x00, 0x09, {0x0b})},
		};
		// 9 slots from the range 0x10 to 0x18 plus 19 listed singly. Sets drop duplicates
		// silently, so a slot typed twice would show here.
		EXPECT_EQ(tables[0].slots.size(), 28u);
		for (const int vu : {0, 1})
		{
			// The block of VU1 follows that of VU0 and has the same layout, so one set of offsets
			// serves both.
			const std::size_t base = vu * BLOCK_SIZE;
			const VuDisasmFn bad = vu == 0 ? &BadOp<0> : &BadOp<1>;
			// The dispatchers and where they sit.
			std::vector<std::pair<std::size_t, VuDisasmFn>> dispatchers = vu == 0 ?
				std::vector<std::pair<std::size_t, VuDisasmFn>>{{LOWER + 0x40, &LowerOp40<0>},
					{LOWER_OP40 + 0x3c, &LowerSub<0, LOWER_SUB_3C>}, {LOWER_OP40 + 0x3d, &LowerSub<0, LOWER_SUB_3D>},
					{LOWER_OP40 + 0x3e, &LowerSub<0, LOWER_SUB_3E>}, {LOWER_OP40 + 0x3f, &LowerSub<0, LOWER_SUB_3F>},
					{UPPER + 0x3c, &UpperSub<0, UPPER_SUB_3C>}, {UPPER + 0x3d, &UpperSub<0, UPPER_SUB_3D>},
					{UPPER + 0x3e, &UpperSub<0, UPPER_SUB_3E>}, {UPPER + 0x3f, &UpperSub<0, UPPER_SUB_3F>}} :
				std::vector<std::pair<std::size_t, VuDisasmFn>>{{LOWER + 0x40, &LowerOp40<1>},
					{LOWER_OP40 + 0x3c, &LowerSub<1, LOWER_SUB_3C>}, {LOWER_OP40 + 0x3d, &LowerSub<1, LOWER_SUB_3D>},
					{LOWER_OP40 + 0x3e, &LowerSub<1, LOWER_SUB_3E>}, {LOWER_OP40 + 0x3f, &LowerSub<1, LOWER_SUB_3F>},
					{UPPER + 0x3c, &UpperSub<1, UPPER_SUB_3C>}, {UPPER + 0x3d, &UpperSub<1, UPPER_SUB_3D>},
					{UPPER + 0x3e, &UpperSub<1, UPPER_SUB_3E>}, {UPPER + 0x3f, &UpperSub<1, UPPER_SUB_3F>}};
			std::set<std::size_t> dispatcherSlots;
			for (const auto& [slot, fn] : dispatchers)
			{
				EXPECT_EQ(VuDisasmTables[base + slot], fn) << vu << " " << slot;
				// Remembered so that the occupancy loop can pass over them; they differ from BadOp
				// and would fail there as unlisted slots.
				dispatcherSlots.insert(slot);
			}
			std::size_t checked = 0;
			for (const Occupied& t : tables)
			{
				// The count goes up in the loop header, so the slots skipped with continue are
				// counted too.
				for (std::size_t i = 0; i < t.size; i++, checked++)
				{
					const VuDisasmFn fn = VuDisasmTables[base + t.table + i];
					ASSERT_NE(fn, nullptr);
					if (dispatcherSlots.count(t.table + i))
						continue;
					// This only shows that a listed slot is taken. Which formatter sits there is
					// the business of the tests that compare lines.
					if (t.slots.count(i))
						EXPECT_NE(fn, bad) << vu << " table " << t.table << " slot " << i;
					else
						EXPECT_EQ(fn, bad) << vu << " table " << t.table << " slot " << i;
				}
			}
			// The sizes add up to 128 + 64 + 4 x 32 + 64 + 4 x 32 = 512. If the block grows by a
			// table that is not listed above, the sum no longer matches.
			EXPECT_EQ(checked, BLOCK_SIZE);
		}
	}

	TEST_F(VuMicroDisasmTest, LineFrame)
	{
		const std::uint32_t iadd = IADD(vi(14), vi(1), vi(10)).word;
		// The values tell the units apart: vi14 is 0x100 + 14 = 0x10e here and 0x20e on VU1.
		EXPECT_EQ(Lower(Mode::Vu0, iadd), Printf("00000120 %8.8x: IADD   , 0000010e (vi14), 00000101 (vi01), 0000010a (vi10),", iadd));
		EXPECT_EQ(Lower(Mode::Vu1Value, iadd),
			Printf("00000120 %8.8x: IADD         0000020e (vi14), 00000201 (vi01), 0000020a (vi10),", iadd));
		EXPECT_EQ(Lower(Mode::Vu1Name, iadd), " IADD         vi14, vi01, vi10,");
		// The dest letters in x, y, z, w order.
		EXPECT_EQ(Lower(Mode::Vu1Name, LQI(YZW, vf(1), vi(2)).word), " LQI.yzw      vf01, vi02,");
		// Bad OP lines at every level.
		for (const std::uint32_t lower : {0xfe000000u, 0x80000000u, 0x8000003cu})
		{
			// The three words fail one level deeper each time: slot 0x7f of the first table, slot
			// 0 of LOWER_OP40, then slot 0 of LOWER_SUB_3C. VU0 ends the text with a comma and VU1
			// does not.
			EXPECT_EQ(Lower(Mode::Vu0, lower), Printf("00000120 %8.8x: *** Bad OP ***,", lower));
			EXPECT_EQ(Lower(Mode::Vu1Value, lower), Printf("00000120 %8.8x: *** Bad OP ***", lower));
			EXPECT_EQ(Lower(Mode::Vu1Name, lower), " *** Bad OP ***");
		}
		// 0x30 and 0x3b bound the gap between the last formatter and the first dispatcher. The
		// other two are the hole at 0x0a in UPPER_SUB_3F and the first free slot after 0x0b in
		// UPPER_SUB_3C.
		for (const std::uint32_t upper : {0x30u, 0x3bu, 0x3fu | (0x0au << 6), 0x3cu | (0x0cu << 6)})
			EXPECT_EQ(Upper(Mode::Vu0, upper), Printf("00000120 %8.8x: *** Bad OP ***,", upper));
		// A dispatcher's line holds one prefix.
		const std::string viaDispatcher = Lower(Mode::Vu0, RINIT(vf(5), Lane::x).word);
		EXPECT_EQ(viaDispatcher.find("00000120"), 0u);
		// Searches from position 1, past the prefix already found at 0. RINIT is reached through
		// two dispatchers, so a prefix written by one of them as well would appear again.
		EXPECT_EQ(viaDispatcher.find("00000120", 1), std::string::npos) << viaDispatcher;
	}

	TEST_F(VuMicroDisasmTest, TheEngineSwitchesVu1Only)
	{
		const std::uint32_t word = ADD(XYZW, vf(3), vf(5), vf(9)).word;
		UseEngine(Mode::Vu1Value);
		// Kept as a copy, because the same instance is called again below and the two texts are
		// compared.
		const std::string vu0Before = DisassembleUpper<0>(word, 0x120);
		// rfind with position 0 can only match at the start, which makes it a test for the prefix.
		EXPECT_EQ(std::string(DisassembleUpper<1>(word, 0x120)).rfind("00000120", 0), 0u);
		CpuVU1 = &CpuMicroVU1;
		EXPECT_EQ(std::string(DisassembleUpper<1>(word, 0x120)), " ADD.xyzw     vf03, vf05, vf09,");
		EXPECT_EQ(DisassembleUpper<0>(word, 0x120), vu0Before);
		CpuVU1 = &CpuIntVU1;
		// Switching back must bring the prefix back, so the engine has to be looked up on every
		// call and not remembered from the first.
		EXPECT_EQ(std::string(DisassembleUpper<1>(word, 0x120)).rfind("00000120", 0), 0u);
		// No engine selected: names, and nothing read through the empty pointer.
		CpuVU1 = nullptr;
		EXPECT_EQ(std::string(DisassembleUpper<1>(word, 0x120)), " ADD.xyzw     vf03, vf05, vf09,");
		EXPECT_EQ(DisassembleUpper<0>(word, 0x120), vu0Before);
	}

	// Each instance and mode over the same seeded words, one test each so that they run side by
	// side: VU0, VU1 on the interpreter, on the recompiler and with no engine selected.
	class VuMicroDisasmRandomWords : public VuMicroDisasmTest, public testing::WithParamInterface<int>
	{
	};

	TEST_P(VuMicroDisasmRandomWords, StayInTheirBuffer)
	{
		const int instance = GetParam();
		// The cast gives the conditional a common base type, as the two engines are of different
		// classes. Instance 0 also runs with a null pointer, since VU0 does not look at it.
		CpuVU1 = instance == 1 ? static_cast<BaseVUmicroCPU*>(&CpuIntVU1) : instance == 2 ? &CpuMicroVU1 : nullptr;
		const VuDisasmFn lower = instance == 0 ? &DisassembleLower<0> : &DisassembleLower<1>;
		const VuDisasmFn upper = instance == 0 ? &DisassembleUpper<0> : &DisassembleUpper<1>;
		// The standard fixes the sequence of mt19937 for a given seed, so a failing word comes up
		// again on every run and platform.
		std::mt19937 random(167);
		for (int i = 0; i < RANDOM_WORDS; i++)
		{
			const std::uint32_t word = random();
			// Steps by 8 bytes, the size of one upper and lower pair. The last address is just
			// under 8,000,000 and cannot overflow.
			const std::uint32_t address = static_cast<std::uint32_t>(i) * 8;
			// Strictly less, because the terminating NUL needs a place in the buffer too. ASSERT
			// stops at the first bad word instead of reporting up to a million.
			ASSERT_LT(std::strlen(lower(word, address)), LINE_BUFFER_SIZE);
			ASSERT_LT(std::strlen(upper(word, address)), LINE_BUFFER_SIZE);
		}
	}

	std::string InstanceName(const testing::TestParamInfo<int>& info)
	{
		// Indexed by the parameter, so the order must match the values 0 to 3 and the choices in
		// StayInTheirBuffer. GoogleTest accepts only letters, digits and underscores in these
		// names.
		const char* const names[] = {"Vu0", "Vu1Interpreter", "Vu1Recompiler", "Vu1NoEngine"};
		return names[info.param];
	}

	INSTANTIATE_TEST_SUITE_P(EachInstanceAndMode, VuMicroDisasmRandomWords, testing::Values(0, 1, 2, 3), InstanceName);

	TEST_F(VuMicroDisasmTest, TheLongestLineIsComplete)
	{
		// The largest-magnitude floats everywhere a multiply-accumulate reads, in VU1 value mode.
		for (VURegisters* r : {&vu0Regs, &vu1Regs})
		{
			for (VuVector& v : r->VF)
			{
				// The lowest finite float, which %f prints with 47 characters: a sign, 39 digits,
				// the point and six decimals.
				for (float& f : v.F)
					f = -3.40282347e+38f;
			}
			for (float& f : r->ACC.F)
				f = -3.40282347e+38f;
		}
		CpuVU1 = &CpuIntVU1;
		// Prefix and padded mnemonic take 18 + 13 = 31 characters, the three vectors with bit
		// patterns 252 each, and ACC without them 207, so 31 + 3 x 252 + 207 = 994.
		const std::string longest = DisassembleUpper<1>(MADD(XYZW, vf(1), vf(2), vf(3)).word, 0xffffffff);
		// 994 characters: the longest line there is, well inside the buffer and not cut.
		EXPECT_EQ(longest.size(), 994u) << longest;
		// The last operand must end with its label and comma, which a cut line would lose.
		EXPECT_EQ(longest.substr(longest.size() - 7), "(vf03),") << longest;
		EXPECT_EQ(longest.rfind("ffffffff", 0), 0u);
	}
} // namespace

namespace
{
	using namespace kvex::test::vu;

	// Needs no fixture, because the expected lines come from the registers as they stand and
	// nothing here writes to them.
	TEST(VuMicroDisasmThreads, EachThreadKeepsItsOwnLine)
	{
		// Both threads use the VU0 instance at once; each line must stay its own.
		const std::uint32_t iadd = IADD(vi(1), vi(2), vi(3)).word;
		const std::uint32_t nop = NOP().word;
		// Both expected lines are made before the threads start, so no other call can disturb
		// them. The two texts differ, so a buffer shared by the threads would show as a mismatch.
		const std::string iaddLine = VuMicroDisasm::DisassembleLower<0>(iadd, 0x10);
		const std::string nopLine = VuMicroDisasm::DisassembleUpper<0>(nop, 0x18);
		// Mismatches are counted and left for the main thread to check. Each thread has a counter
		// of its own, so the increments need no lock.
		auto run = [](bool lower, std::uint32_t word, std::uint32_t address, const std::string& expected, int* mismatches) {
			for (int i = 0; i < 20000; i++)
			{
				const char* line = lower ? VuMicroDisasm::DisassembleLower<0>(word, address) :
										   VuMicroDisasm::DisassembleUpper<0>(word, address);
				// Compares the text and not the pointers, as one side is a std::string.
				if (expected != line)
					(*mismatches)++;
			}
		};
		int bad1 = 0, bad2 = 0;
		// std::thread copies its arguments, so the reference parameter binds to a private copy of
		// the expected line. Only the counter is shared, through its pointer.
		std::thread t1(run, true, iadd, 0x10u, iaddLine, &bad1);
		std::thread t2(run, false, nop, 0x18u, nopLine, &bad2);
		// Both joins must come before the counters are read: they make the threads' writes visible
		// and keep bad1 and bad2 alive while they are in use.
		t1.join();
		t2.join();
		EXPECT_EQ(bad1, 0);
		EXPECT_EQ(bad2, 0);
	}
} // namespace
