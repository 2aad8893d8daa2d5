// The COP2 group of the EE disassembler: VU0's moves, the BC2 branches and every position of the
// macro-mode printer tables.

#include "MipsAssembler.h"
#include "VuAssembler.h"

#include "core/Debugger/R5900Disasm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace
{
	using namespace kvex::test;
	using namespace kvex::test::mips;
	using namespace kvex::test::vu;

	std::string Text(std::uint32_t word, std::uint32_t address = 0)
	{
		return R5900Disasm::DisassembleOp(word, address, false);
	}

	// Fields of the table words below: dest x and w (bits 24 and 21, so fsf reads y and ftf z),
	// ft 3, fs 2 and, in the first macro table, fd 1.
	constexpr std::uint32_t DEST_XW = 0x9u << 21;
	constexpr std::uint32_t FT3_FS2 = (3u << 16) | (2u << 11);

	// The texts of the first macro table by funct; null where the second table takes over.
	const char* const MACRO_SPECIAL1_TEXTS[64] = {
		"vaddx.xw vf01, vf02, vf03x", // 0x00
		"vaddy.xw vf01, vf02, vf03y", // 0x01
		"vaddz.xw vf01, vf02, vf03z", // 0x02
		"vaddw.xw vf01, vf02, vf03w", // 0x03
		"vsubx.xw vf01, vf02, vf03x", // 0x04
		"vsuby.xw vf01, vf02, vf03y", // 0x05
		"vsubz.xw vf01, vf02, vf03z", // 0x06
		"vsubw.xw vf01, vf02, vf03w", // 0x07
		"vmaddx.xw vf01, vf02, vf03x", // 0x08
		"vmaddy.xw vf01, vf02, vf03y", // 0x09
		"vmaddz.xw vf01, vf02, vf03z", // 0x0A
		"vmaddw.xw vf01, vf02, vf03w", // 0x0B
		"vmsubx.xw vf01, vf02, vf03x", // 0x0C
		"vmsuby.xw vf01, vf02, vf03y", // 0x0D
		"vmsubz.xw vf01, vf02, vf03z", // 0x0E
		"vmsubw.xw vf01, vf02, vf03w", // 0x0F
		"vmaxx.xw vf01, vf02, vf03x", // 0x10
		"vmaxy.xw vf01, vf02, vf03y", // 0x11
		"vmaxz.xw vf01, vf02, vf03z", // 0x12
		"vmaxw.xw vf01, vf02, vf03w", // 0x13
		"vminix.xw vf01, vf02, vf03x", // 0x14
		"vminiy.xw vf01, vf02, vf03y", // 0x15
		"vminiz.xw vf01, vf02, vf03z", // 0x16
		"vminiw.xw vf01, vf02, vf03w", // 0x17
		"vmulx.xw vf01,vf02,vf03x", // 0x18
		"vmuly.xw vf01,vf02,vf03y", // 0x19
		"vmulz.xw vf01,vf02,vf03z", // 0x1A
		"vmulw.xw vf01,vf02,vf03w", // 0x1B
		"vmulq.xw vf01,vf02,Q", // 0x1C
		"vmaxi.xw vf01,vf02,I", // 0x1D
		"vmuli.xw vf01,vf02,I", // 0x1E
		"vminii.xw vf01,vf02,I", // 0x1F
		"vaddq.xw vf01,vf02,Q", // 0x20
		"vmaddq.xw vf01,vf02,Q", // 0x21
		"vaddi.xw vf01,vf02,I", // 0x22
		"vmaddi.xw vf01,vf02,I", // 0x23
		"vsubq.xw vf01,vf02,Q", // 0x24
		"vmsubq.xw vf01,vf02,Q", // 0x25
		"vsubi.xw vf01,vf02,I", // 0x26
		"vmsubi.xw vf01,vf02,I", // 0x27
		"vadd.xw vf01, vf02, vf03", // 0x28
		"vmadd.xw vf01, vf02, vf03", // 0x29
		"vmul.xw vf01, vf02, vf03", // 0x2A
		"vmax.xw vf01, vf02, vf03", // 0x2B
		"vsub.xw vf01, vf02, vf03", // 0x2C
		"vmsub.xw vf01, vf02, vf03", // 0x2D
		"vopmsub.xyz vf01, vf02, vf03", // 0x2E
		"vmini.xw vf01, vf02, vf03", // 0x2F
		"viadd vi01, vi02, vi03", // 0x30
		"visub vi01, vi02, vi03", // 0x31
		"viaddi vi03, vi02, 0x1", // 0x32
		"COP2 ??", // 0x33
		"viand vi01, vi02, vi03", // 0x34
		"vior vi01, vi02, vi03", // 0x35
		"COP2 ??", // 0x36
		"COP2 ??", // 0x37
		"vcallms", // 0x38
		"callmsr", // 0x39
		"COP2 ??", // 0x3A
		"COP2 ??", // 0x3B
		nullptr, // 0x3C
		nullptr, // 0x3D
		nullptr, // 0x3E
		nullptr, // 0x3F
	};
	const char* const MACRO_SPECIAL2_TEXTS[0x44] = {
		"vaddax.xw ACC,vf02,vf03x", // 0x00
		"vadday.xw ACC,vf02,vf03y", // 0x01
		"vaddaz.xw ACC,vf02,vf03z", // 0x02
		"vaddaw.xw ACC,vf02,vf03w", // 0x03
		"vsubax.xw ACC,vf02,vf03x", // 0x04
		"vsubay.xw ACC,vf02,vf03y", // 0x05
		"vsubaz.xw ACC,vf02,vf03z", // 0x06
		"vsubaw.xw ACC,vf02,vf03w", // 0x07
		"vmaddax.xw ACC,vf02,vf03x", // 0x08
		"vmadday.xw ACC,vf02,vf03y", // 0x09
		"vmaddaz.xw ACC,vf02,vf03z", // 0x0A
		"vmaddaw.xw ACC,vf02,vf03w", // 0x0B
		"vmsubax.xw ACC,vf02,vf03x", // 0x0C
		"vmsubay.xw ACC,vf02,vf03y", // 0x0D
		"vmsubaz.xw ACC,vf02,vf03z", // 0x0E
		"vmsubaw.xw ACC,vf02,vf03w", // 0x0F
		"vitof0.xw vf03, vf02", // 0x10
		"vitof4.xw vf03, vf02", // 0x11
		"vitof12.xw vf03, vf02", // 0x12
		"vitof15.xw vf03, vf02", // 0x13
		"vftoi0.xw vf03, vf02", // 0x14
		"vftoi4.xw vf03, vf02", // 0x15
		"vftoi12.xw vf03, vf02", // 0x16
		"vftoi15.xw vf03, vf02", // 0x17
		"vmulax.xw ACC,vf02,vf03x", // 0x18
		"vmulay.xw ACC,vf02,vf03y", // 0x19
		"vmulaz.xw ACC,vf02,vf03z", // 0x1A
		"vmulaw.xw ACC,vf02,vf03w", // 0x1B
		"vmulaq.xw ACC vf02, Q", // 0x1C
		"vabs.xw vf03, vf02", // 0x1D
		"vmulai.xw ACC vf02, I", // 0x1E
		"vclip vf02xyz, vf03w", // 0x1F
		"vaddaq.xw ACC vf02, Q", // 0x20
		"vmaddaq.xw ACC vf02, Q", // 0x21
		"vaddai.xw ACC vf02, I", // 0x22
		"vmaddai.xw ACC vf02, I", // 0x23
		"vsubaq.xw ACC vf02, Q", // 0x24
		"vmsubaq.xw ACC vf02, Q", // 0x25
		"vsubai.xw ACC vf02, I", // 0x26
		"vmsubai.xw ACC vf02, I", // 0x27
		"vadda.xw ACC vf02, vf03", // 0x28
		"vmadda.xw ACC vf02, vf03", // 0x29
		"vmula.xw ACC vf02, vf03", // 0x2A
		"COP2 ??", // 0x2B
		"vsuba.xw ACC vf02, vf03", // 0x2C
		"vmsuba.xw ACC vf02, vf03", // 0x2D
		"vopmula.xyz vf02xyz, vf03xyz", // 0x2E
		"vnop", // 0x2F
		"vmove.xw, vf03, vf02", // 0x30
		"vmr32.xw, vf03, vf02", // 0x31
		"COP2 ??", // 0x32
		"COP2 ??", // 0x33
		"vlqi vf03xw, (vi02++)", // 0x34
		"vsqi vf02xw, (vi03++)", // 0x35
		"vlqd vf03xw, (--vi02)", // 0x36
		"vsqd vf02xw, (--vi03)", // 0x37
		"vdiv Q, vf02y, vf03z", // 0x38
		"vsqrt Q, vf03z", // 0x39
		"vrsqrt Q, vf02y, vf03z", // 0x3A
		"vwaitq", // 0x3B
		"vmtir vi03, vf02y", // 0x3C
		"vmfir vf03xw, vi02", // 0x3D
		"vilwr vi03, (vi02)xw", // 0x3E
		"viswr vi03, (vi02)xw", // 0x3F
		"vrnext vi03xw, R", // 0x40
		"vrget vi03xw, R", // 0x41
		"vrinit R, vi02xw", // 0x42
		"vrxor R, vi02xw", // 0x43
	};

	TEST(R5900DisasmCop2, EveryTablePositionPrintsItsText)
	{
		// Cop2RsTable: the moves, BC2, the macro instructions (bit 25) and the free formats.
		for (std::uint32_t format = 0; format < 32; format++)
		{
			const std::uint32_t word = MipsCop2(format) | (6u << 16) | (17u << 11);
			std::string expected;
			switch (format)
			{
				case 1: expected = "qmfc2\ta2, vf17"; break;
				case 2: expected = "cfc2\ta2, MACflag"; break;
				case 5: expected = "qmtc2\ta2, vf17"; break;
				case 6: expected = "ctc2\ta2, MACflag"; break;
				case 8: expected = "bc2fl\t->$0xFFFE2004"; break;
				default:
					// Formats 16-31: funct 0 is vaddx, with the dest bits of the format.
					expected = format >= 16 ? "" : "COP2 ??";
					break;
			}
			if (format >= 16)
			{
				const char* dests[16] = {"", "w", "z", "zw", "y", "yw", "yz", "yzw", "x", "xw", "xz", "xzw", "xy", "xyw",
					"xyz", "xyzw"};
				expected = std::string("vaddx.") + dests[format & 15] + " vf00, vf17, vf06x";
			}
			EXPECT_EQ(Text(word), expected) << "format " << format;
		}

		// Cop2BC2Table by bits 16-17.
		const char* const bc2[4] = {"bc2f\t", "bc2t\t", "bc2fl\t", "bc2tl\t"};
		for (std::uint32_t n = 0; n < 4; n++)
			EXPECT_EQ(Text(MipsBc2(n) | 3, 0x100), std::string(bc2[n]) + "->$0x00000110") << n;

		for (std::uint32_t funct = 0; funct < 64; funct++)
		{
			if (!MACRO_SPECIAL1_TEXTS[funct])
				continue;
			EXPECT_EQ(Text(MipsVu(funct) | DEST_XW | FT3_FS2 | (1u << 6)), MACRO_SPECIAL1_TEXTS[funct]) << "funct " << funct;
		}
		for (std::uint32_t index = 0; index < 128; index++)
		{
			const char* expected = index < std::size(MACRO_SPECIAL2_TEXTS) ? MACRO_SPECIAL2_TEXTS[index] : "COP2 ??";
			EXPECT_EQ(Text(MipsVu2(index) | DEST_XW | FT3_FS2), expected) << "funct2 " << index;
		}

		// Every position holds a printer.
		for (const R5900Disasm::Printer p : R5900Disasm::Cop2RsTable)
			EXPECT_NE(p, nullptr);
		for (const R5900Disasm::Printer p : R5900Disasm::Cop2BC2Table)
			EXPECT_NE(p, nullptr);
		for (const R5900Disasm::Printer p : R5900Disasm::MacroSpecial1Table)
			EXPECT_NE(p, nullptr);
		for (const R5900Disasm::Printer p : R5900Disasm::MacroSpecial2Table)
			EXPECT_NE(p, nullptr);
	}

	TEST(R5900DisasmCop2, EdgeCases)
	{
		// The worked example: format 31, ft 3, fs 2, fd 1, funct 0; and the same with no dest bit.
		EXPECT_EQ(Text(MipsCop2(31) | FT3_FS2 | (1u << 6)), "vaddx.xyzw vf01, vf02, vf03x");
		EXPECT_EQ(Text(MipsCop2(16) | FT3_FS2 | (1u << 6)), "vaddx. vf01, vf02, vf03x");
		EXPECT_EQ(Text(MipsWord([](MipsAssembler& a) { a.vadd(NONE, vf(4), vf(5), vf(6)); })), "vadd. vf04, vf05, vf06");

		// BC2: bits 18-20 are not looked at; the target wraps.
		EXPECT_EQ(Text(MipsBc2(0) | (4u << 16) | 1, 0), "bc2f\t->$0x00000008");
		EXPECT_EQ(Text(MipsBc2(3) | (7u << 18) | 1, 0), "bc2tl\t->$0x00000008");
		EXPECT_EQ(Text(MipsBc2(1) | 0xfffe, 0), "bc2t\t->$0xFFFFFFFC");

		// ".i" exactly when bit 0 is set.
		EXPECT_EQ(Text(MipsWord([](MipsAssembler& a) { a.qmfc2_i(t0, vf(31)); })), "qmfc2.i\tt0, vf31");
		EXPECT_EQ(Text(MipsWord([](MipsAssembler& a) { a.qmtc2(t0, vf(31)); })), "qmtc2\tt0, vf31");
		EXPECT_EQ(Text(MipsWord([](MipsAssembler& a) { a.ctc2_i(t0, 31); })), "ctc2.i\tt0, CMSAR1");
		EXPECT_EQ(Text(MipsWord([](MipsAssembler& a) { a.cfc2(t0, 16); })), "cfc2\tt0, Status");
		EXPECT_EQ(Text(MipsCop2(2) | (1u << 16) | (23u << 11) | 2), "cfc2\tat, c2c23");

		// Control register names for the 32-bit moves, vf names for the 128-bit ones, per field.
		const char* const control[16] = {"Status", "MACflag", "ClipFlag", "c2c19", "R", "I", "Q", "c2c23", "c2c24", "c2c25",
			"TPC", "CMSAR0", "FBRST", "VPU-STAT", "c2c30", "CMSAR1"};
		for (std::uint32_t rd = 0; rd < 32; rd++)
		{
			char vi[8], vfName[8];
			std::snprintf(vi, sizeof(vi), "vi%02u", rd);
			std::snprintf(vfName, sizeof(vfName), "vf%02u", rd);
			const std::string viText = rd < 16 ? vi : control[rd - 16];
			EXPECT_EQ(Text(MipsCop2(6) | (rd << 11)), "ctc2\tzero, " + viText);
			EXPECT_EQ(Text(MipsCop2(1) | (rd << 11)), std::string("qmfc2\tzero, ") + vfName);
		}

		// The integer add-immediate's 5-bit field, unsigned.
		EXPECT_EQ(Text(MipsVu(0x32) | (31u << 6) | (1u << 16) | (2u << 11)), "viaddi vi01, vi02, 0x1f");
		EXPECT_EQ(Text(MipsWord([](MipsAssembler& a) { a.viaddi(vi(1), vi(2), -1); })), "viaddi vi01, vi02, 0x1f");
	}
} // namespace
