// The drawing context and environment records: reset, scissor, texture-size reduction, text dumps.

#include "TempDir.h"

#include "core/GS/State/GSRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace kvex::test;

namespace
{
	// Fills the fields with mostly different values, so a field printed under the wrong name or in
	// the wrong place changes the text. kSampleContextText must be kept in step with it.
	GSContextRegisters SampleContext()
	{
		GSContextRegisters c{};
		// The offsets have four fraction bits: 0x8000 / 16 is 2048 and 0x8008 / 16 is 2048.5, the
		// values expected in the dump.
		c.XYOFFSET.OFX = 0x8000;
		c.XYOFFSET.OFY = 0x8008;
		c.MIPTBP1.TBP1 = 0x123;
		c.MIPTBP1.TBW1 = 2;
		c.MIPTBP1.TBP2 = 0x456;
		c.MIPTBP1.TBW2 = 3;
		c.MIPTBP1.TBP3 = 0x789;
		c.MIPTBP1.TBW3 = 4;
		c.MIPTBP2.TBP4 = 0xABC;
		c.MIPTBP2.TBW4 = 5;
		c.MIPTBP2.TBP5 = 0xDEF;
		c.MIPTBP2.TBW5 = 6;
		// The largest values of the 14-bit address and the 6-bit width, which would show a field
		// that is cut short.
		c.MIPTBP2.TBP6 = 0x3FFF;
		c.MIPTBP2.TBW6 = 63;
		c.TEX0.TBP0 = 0x2A00;
		c.TEX0.TBW = 4;
		c.TEX0.PSM = GSPsm::P_8;
		c.TEX0.TW = 8;
		c.TEX0.TH = 7;
		c.TEX0.TCC = 1;
		c.TEX0.TFX = 3;
		c.TEX0.CBP = 0x3F00;
		c.TEX0.CPSM = 2;
		c.TEX0.CSM = 1;
		c.TEX0.CSA = 31;
		c.TEX0.CLD = 5;
		c.TEX1.LCM = 1;
		c.TEX1.MXL = 6;
		c.TEX1.MMAG = 1;
		// A filter value without a name; the dump still writes the number and the comment sign,
		// with nothing after it.
		c.TEX1.MMIN = 7;
		c.TEX1.MTBA = 1;
		c.TEX1.L = 3;
		// Signed with four fraction bits, so -8 prints as -0.5000.
		c.TEX1.K = -8;
		c.CLAMP.WMS = 3;
		c.CLAMP.WMT = 1;
		c.CLAMP.MINU = 1023;
		c.CLAMP.MAXU = 5;
		c.CLAMP.MINV = 6;
		c.CLAMP.MAXV = 7;
		c.SCISSOR.SCAX1 = 639;
		c.SCISSOR.SCAY1 = 447;
		c.ALPHA.A = 0;
		c.ALPHA.B = 1;
		c.ALPHA.C = 2;
		c.ALPHA.D = 3;
		c.ALPHA.FIX = 128;
		c.TEST.ATE = 1;
		c.TEST.ATST = 5;
		c.TEST.AREF = 128;
		c.TEST.AFAIL = 3;
		c.TEST.DATE = 1;
		c.TEST.DATM = 1;
		c.TEST.ZTE = 1;
		c.TEST.ZTST = 2;
		c.FBA.FBA = 1;
		// The dump shows the frame and depth bases multiplied by 32: 0x1F becomes 0x3e0, and ZBP
		// 0x100 becomes 0x2000.
		c.FRAME.FBP = 0x1F;
		c.FRAME.FBW = 10;
		c.FRAME.PSM = GSPsm::C_16;
		c.FRAME.FBMSK = 0xFF000000;
		c.ZBUF.ZBP = 0x100;
		c.ZBUF.PSM = GSPsm::Z_24;
		c.ZBUF.ZMSK = 1;
		return c;
	}

	// Compared character by character, so the trailing spaces after an empty name, as in the MMIN
	// and ALPHA lines, belong to the expected text.
	const char* const kSampleContextText =
		"XYOFFSET:\n    OFX: 2048.0000\n    OFY: 2048.5000\n\n"
		"MIPTBP1:\n    TBP1: 0x123\n    TBW1: 2\n    TBP2: 0x456\n    TBW2: 3\n    TBP3: 0x789\n    TBW3: 4\n\n"
		"MIPTBP2:\n    TBP4: 0xabc\n    TBW4: 5\n    TBP5: 0xdef\n    TBW5: 6\n    TBP6: 0x3fff\n    TBW6: 63\n\n"
		"TEX0:\n    TBP0: 0x2a00\n    TBW: 4\n    PSM: 0x13 # P_8\n    TW: 8\n    TH: 7\n    TCC: 1 # RGBA\n    TFX: 3 # HIGHLIGHT2\n"
		"    CBP: 0x3f00\n    CPSM: 0x2 # C_16\n    CSM: 1\n    CSA: 31\n    CLD: 5\n\n"
		"TEX1:\n    LCM: 1 # K\n    MXL: 6\n    MMAG: 1 # LINEAR\n    MMIN: 7 # \n    MTBA: 1\n    L: 3\n    K: -0.5000\n\n"
		"CLAMP:\n    WMS: 3 # REGION_REPEAT\n    WMT: 1 # CLAMP\n    MINU: 1023\n    MAXU: 5\n    MINV: 6\n    MAXV: 7\n\n"
		"SCISSOR:\n    SCAX0: 0\n    SCAX1: 639\n    SCAY0: 0\n    SCAY1: 447\n\n"
		"ALPHA:\n    A: 0\n    B: 1\n    C: 2\n    D: 3\n    FIX: 128\n    # => (Cs - Cd) * Af + \n\n"
		"TEST:\n    ATE: 1\n    ATST: 5 # GEQUAL\n    AREF: 128\n    AFAIL: 3 # RGB_ONLY\n    DATE: 1\n    DATM: 1 # 1 pass\n"
		"    ZTE: 1\n    ZTST: 2 # GEQUAL\n\n"
		"FBA:\n    FBA: 1\n\n"
		"FRAME:\n    FBP: 0x3e0 # (*32)\n    FBW: 10\n    PSM: 0x2 # C_16\n    FBMSK: 0xff000000\n\n"
		"ZBUF:\n    ZBP: 0x2000 # (*32)\n    PSM: 0x31 # Z_24\n    ZMSK: 1\n\n";

	// PABE is left at zero here, while the text still has a section for it: registers are dumped
	// whether or not they are set.
	GSDrawingEnvironment SampleEnvironment()
	{
		GSDrawingEnvironment e{};
		e.PRIM.PRIM = 5;
		e.PRIM.IIP = 1;
		e.PRIM.FGE = 1;
		e.PRIM.AA1 = 1;
		e.PRIM.CTXT = 1;
		e.PRMODECONT.AC = 1;
		e.TEXCLUT.CBW = 4;
		e.TEXCLUT.COU = 3;
		e.TEXCLUT.COV = 100;
		e.SCANMSK.MSK = 3;
		e.TEXA.AEM = 1;
		e.TEXA.TA0 = 64;
		e.TEXA.TA1 = 128;
		e.FOGCOL.FCR = 1;
		e.FOGCOL.FCG = 2;
		e.FOGCOL.FCB = 3;
		// DM00 = -4, DM01 = 3, DM13 = -1, DM22 = 2.
		e.DIMX.U64 = 4 | (3 << 4) | (7ull << 28) | (2ull << 40);
		e.DTHE.DTHE = 1;
		e.COLCLAMP.CLAMP = 1;
		e.BITBLTBUF.SBP = 0x10;
		e.BITBLTBUF.SBW = 2;
		e.BITBLTBUF.SPSM = GSPsm::C_32;
		e.BITBLTBUF.DBP = 0x3FFF;
		e.BITBLTBUF.DBW = 63;
		// Not a known pixel format, so the dump has to fall back to BAD_PSM instead of a name.
		e.BITBLTBUF.DPSM = 0x3F;
		e.TRXDIR.XDIR = 3;
		e.TRXPOS.SSAX = 1;
		e.TRXPOS.SSAY = 2;
		e.TRXPOS.DSAX = 3;
		e.TRXPOS.DSAY = 4;
		e.TRXPOS.DIRY = 1;
		e.TRXREG.RRW = 640;
		e.TRXREG.RRH = 448;
		return e;
	}

	// Fields follow the order in which the dump prints them, not the order of their bits. DIMX
	// entries sit four bits apart and hold three-bit signed numbers, so a stored 4 reads as -4 and
	// a stored 7 as -1.
	const char* const kSampleEnvironmentText =
		"PRIM:\n    PRIM: 5 # TRIANGLEFAN\n    IIP: 1\n    TME: 0\n    FGE: 1\n    ABE: 0\n    AA1: 1\n    FST: 0\n    CTXT: 1\n    FIX: 0\n\n"
		"PRMODECONT:\n    AC: 1 # PRIM\n\n"
		"TEXCLUT:\n    CBW: 4\n    COU: 3\n    COV: 100\n\n"
		"SCANMSK:\n    MSK: 3 # Odd prohibited\n\n"
		"TEXA:\n    AEM: 1\n    TA0: 64\n    TA1: 128\n\n"
		"FOGCOL:\n    FCG: 2\n    FCB: 3\n    FCR: 1\n\n"
		"DIMX:\n    DM22: 2\n    DM23: 0\n    DM31: 0\n    DM02: 0\n    DM21: 0\n    DM12: 0\n    DM03: 0\n    DM01: 3\n"
		"    DM33: 0\n    DM30: 0\n    DM11: 0\n    DM10: 0\n    DM20: 0\n    DM32: 0\n    DM00: -4\n    DM13: -1\n\n"
		"DTHE:\n    DTHE: 1\n\n"
		"COLCLAMP:\n    CLAMP: 1\n\n"
		"PABE:\n    PABE: 0\n\n"
		"BITBLTBUF:\n    SBW: 2\n    SBP: 0x10\n    SPSM: 0 # C_32\n    DBW: 63\n    DPSM: 63 # BAD_PSM\n    DBP: 0x3fff\n\n"
		"TRXDIR:\n    XDIR: 3\n\n"
		"TRXPOS:\n    DIRY: 1\n    SSAY: 2\n    SSAX: 1\n    DIRX: 0\n    DSAX: 3\n    DSAY: 4\n\n"
		"TRXREG:\n    RRH: 448\n    RRW: 640\n\n";

	TEST(GSRecordDumps, ContextTextIsAppended)
	{
		TempDir dir;
		const std::string path = dir.file("draw.txt");
		WriteFile(path, "before\n");
		const GSContextRegisters c = SampleContext();
		c.DumpText(path);
		EXPECT_EQ(ReadFile(path), std::string("before\n") + kSampleContextText);
		// The second dump must add a complete copy and leave the first one alone.
		c.DumpText(path);
		EXPECT_EQ(ReadFile(path), std::string("before\n") + kSampleContextText + kSampleContextText);
	}

	TEST(GSRecordDumps, EnvironmentTextReplacesTheFile)
	{
		TempDir dir;
		const std::string path = dir.file("env.txt");
		// Any remainder of this text would make the comparison with the whole file fail.
		WriteFile(path, "old contents that must go\n");
		SampleEnvironment().DumpText(path);
		EXPECT_EQ(ReadFile(path), kSampleEnvironmentText);
	}

	TEST(GSRecordDumps, AFileThatCannotBeOpenedIsSkipped)
	{
		TempDir dir;
		// The parent folders do not exist, so opening fails. Both dumps must return quietly and
		// must not create the folders.
		const std::string path = dir.file("missing/folder/x.txt");
		SampleContext().DumpText(path);
		SampleEnvironment().DumpText(path);
		EXPECT_FALSE(std::filesystem::exists(path));
	}

	TEST(GSRecordDumps, BlendOperandsWithoutANameStayEmpty)
	{
		TempDir dir;
		const std::string path = dir.file("alpha.txt");
		GSContextRegisters c = SampleContext();
		// Operand 2 of A prints as 0, while 3 has no name for B or C and leaves a gap. That gives
		// "(0 - ) *  + Cd", with both spaces around the missing factor kept.
		c.ALPHA.A = 2;
		c.ALPHA.B = 3;
		c.ALPHA.C = 3;
		c.ALPHA.D = 1;
		c.DumpText(path);
		EXPECT_NE(ReadFile(path).find("    # => (0 - ) *  + Cd\n\n"), std::string::npos);
	}

	TEST(GSContextRecord, ScissorRectanglesAndOffsetPair)
	{
		GSContextRegisters c = SampleContext();
		// The rectangles are derived from SCISSOR and are not updated by writing the register, so
		// this call has to follow the change.
		c.RecomputeScissor();
		EXPECT_EQ(c.scissor[0], 0);
		EXPECT_EQ(c.scissor[1], 0);
		// SCAX1 is the last pixel inside, and the rectangle stores the edge just past it: 639 + 1.
		EXPECT_EQ(c.scissor[2], 640);
		EXPECT_EQ(c.scissor[3], 448);
		// In sixteenths of a pixel, each edge is moved back by half a pixel: 0 * 16 - 8 = -8, 640
		// * 16 - 8 = 10232 and 448 * 16 - 8 = 7160.
		EXPECT_EQ(c.subpixelScissor[0], -8);
		EXPECT_EQ(c.subpixelScissor[1], -8);
		EXPECT_EQ(c.subpixelScissor[2], 10232);
		EXPECT_EQ(c.subpixelScissor[3], 7160);
		// Both halves of the pair hold the complete 64-bit register, not one axis each.
		EXPECT_EQ(c.xyOffset[0], c.XYOFFSET.U64);
		EXPECT_EQ(c.xyOffset[1], c.XYOFFSET.U64);
	}

	TEST(GSContextRecord, ResetClearsRegistersAndKeepsWhatIsDerived)
	{
		GSDrawingEnvironment e = SampleEnvironment();
		e.CTXT[0] = SampleContext();
		// Only the first context gets derived values; the last check uses them to see what Reset
		// leaves alone.
		e.CTXT[0].RecomputeScissor();
		e.CTXT[1] = SampleContext();
		e.Reset();
		for (uint64_t r : {e.PRIM.U64, e.PRMODECONT.U64, e.TEXCLUT.U64, e.SCANMSK.U64, e.TEXA.U64, e.FOGCOL.U64, e.DIMX.U64,
				 e.DTHE.U64, e.COLCLAMP.U64, e.BITBLTBUF.U64, e.TRXDIR.U64, e.TRXPOS.U64, e.TRXREG.U64})
			EXPECT_EQ(r, 0u);
		for (const GSContextRegisters& c : e.CTXT)
		{
			for (uint64_t r : {c.XYOFFSET.U64, c.TEX0.U64, c.TEX1.U64, c.CLAMP.U64, c.MIPTBP1.U64, c.MIPTBP2.U64, c.SCISSOR.U64,
					 c.ALPHA.U64, c.TEST.U64, c.FBA.U64, c.FRAME.U64, c.ZBUF.U64})
				EXPECT_EQ(r, 0u);
		}
		// SCISSOR is zero by now, yet the derived edge still says 640. After a reset the
		// rectangles are out of date until RecomputeScissor runs.
		EXPECT_EQ(e.CTXT[0].scissor[2], 640);
	}

	// The register tables name every register of their record once, in storage order, right up to
	// the first member that is not a register: a register added to a record and forgotten in its
	// table would be missed by reset, the queued-draw copies and the freeze data.
	TEST(GSRegisterTables, CoverEveryRegisterInOrder)
	{
		GSDrawingEnvironment e{};
		std::vector<ptrdiff_t> envOffsets;
		// Records each register's byte distance from the start of the record, in the order the
		// table visits them.
		GSEnvironmentRegisterTable::ForEach(e, [&](auto& reg) {
			envOffsets.push_back(reinterpret_cast<const char*>(&reg) - reinterpret_cast<const char*>(&e));
		});
		std::vector<ptrdiff_t> contextOffsets;
		GSContextRegisterTable::ForEach(e.CTXT[1], [&](auto& reg) {
			contextOffsets.push_back(reinterpret_cast<const char*>(&reg) - reinterpret_cast<const char*>(&e.CTXT[1]));
		});
		// Entry i must lie at i * 8 bytes, which rules out a gap, a repeat or a swap. The total
		// must also end exactly where the registers do, which catches one missing from the end of
		// the table.
		const auto expectPacked = [](const std::vector<ptrdiff_t>& offsets, ptrdiff_t end) {
			for (size_t i = 0; i < offsets.size(); i++)
				EXPECT_EQ(offsets[i], static_cast<ptrdiff_t>(i * sizeof(uint64_t))) << i;
			EXPECT_EQ(static_cast<ptrdiff_t>(offsets.size() * sizeof(uint64_t)), end);
		};
		expectPacked(envOffsets, reinterpret_cast<const char*>(&e.CTXT[0]) - reinterpret_cast<const char*>(&e));
		// In a context, scissor is the first member that is not a register.
		expectPacked(contextOffsets, reinterpret_cast<const char*>(&e.CTXT[1].scissor) - reinterpret_cast<const char*>(&e.CTXT[1]));
		// The counted environment registers end with PABE, which marks where the queued-draw copy
		// stops ahead of the transfer registers.
		EXPECT_EQ(&e.PABE.U64, &e.PRIM.U64 + (GSEnvironmentRegisterCount - 1));
	}

	// The queued draw takes PRIM to PABE of the environment and the twelve registers of a context;
	// the transfer registers and what a context derives stay as they were.
	TEST(GSRegisterTables, CopiesTakeExactlyTheirRegisters)
	{
		GSDrawingEnvironment from = SampleEnvironment();
		from.CTXT[0] = SampleContext();
		GSDrawingEnvironment to{};
		// Taken from a zero SCISSOR, this sets the right edge to 0 + 1 = 1. The source never
		// computed its rectangles and holds 0 there, so the 1 checked below tells an untouched
		// value from a copied one.
		to.CTXT[0].RecomputeScissor();
		to.CopyEnvironmentRegisters(from);
		// The environment copy does not include the contexts; each one is copied by its own call.
		to.CTXT[0].CopyRegisters(from.CTXT[0]);

		EXPECT_TRUE(to.EnvironmentRegistersEqual(from));
		// All four are set in the source, so zeros here mean that the copy skipped them.
		for (uint64_t r : {to.BITBLTBUF.U64, to.TRXDIR.U64, to.TRXPOS.U64, to.TRXREG.U64})
			EXPECT_EQ(r, 0u);
		EXPECT_TRUE(GSContextRegisterTable::Equal(to.CTXT[0], from.CTXT[0]));
		EXPECT_EQ(to.CTXT[0].scissor[2], 1);
		EXPECT_EQ(to.CTXT[1].TEX0.U64, 0u);

		// PABE is the last register of the copied range, so a comparison that stops one short
		// would miss this change.
		to.PABE.PABE ^= 1;
		EXPECT_FALSE(to.EnvironmentRegistersEqual(from));
	}

	TEST(GSContextRecord, FixedTextureSizeKeepsWhatADrawCanReach)
	{
		struct Case
		{
			const char* name;
			// Log2 of the texture sizes, the two wrap modes, and the horizontal region values,
			// which matter only for region clamp (2) and region repeat (3).
			uint32_t tw, th, wms, wmt, minu, maxu;
			// Lowest U and V, then highest U and V, in texels.
			float range[4];
			bool linear;
			bool mipmap;
			uint32_t fixedTw, fixedTh;
		};
		// The expected size is the smallest power of two that holds the reachable texels: 0-100
		// needs 128, so 7. Linear filtering at 127 reaches 127.5 and needs 256, so 8. Region
		// repeat gives at most (u & 15) | 32 = 47, which needs 64, so 6. Plain repeat below zero
		// wraps to the far edge and must keep all 1024.
		const Case cases[] = {
			{"1024 clamped, 0-100", 10, 10, 1, 1, 0, 0, {0, 0, 100, 100}, false, false, 7, 7},
			{"256 x 256 is small enough", 8, 8, 1, 1, 0, 0, {0, 0, 10, 10}, false, false, 8, 8},
			{"region clamp grows past the texture", 8, 8, 2, 1, 0, 700, {0, 0, 600, 10}, false, false, 10, 8},
			{"mipmapping keeps the sizes", 10, 10, 1, 1, 0, 0, {0, 0, 100, 100}, false, true, 10, 10},
			{"point sampling to 127", 10, 10, 1, 1, 0, 0, {0, 0, 127, 127}, false, false, 7, 7},
			{"linear reads half a texel further", 10, 10, 1, 1, 0, 0, {0, 0, 127, 127}, true, false, 8, 8},
			{"repeat from below zero keeps all", 10, 10, 0, 1, 0, 0, {-1, 0, 100, 100}, false, false, 10, 7},
			{"at least 8 texels", 10, 10, 1, 1, 0, 0, {0, 0, 1, 1}, false, false, 3, 3},
			{"region repeat", 10, 10, 3, 1, 15, 32, {0, 0, 100, 100}, false, false, 6, 7},
			// Vertex data may give any float: beyond int32 or not a number, the range reaches the
			// whole texture.
			{"a range beyond int32 reads the whole texture", 10, 10, 1, 1, 0, 0,
				{std::numeric_limits<float>::quiet_NaN(), -1e30f, 1e30f, std::numeric_limits<float>::infinity()}, false, false, 10, 10},
		};
		for (const Case& c : cases)
		{
			GSContextRegisters ctx{};
			ctx.TEX0.TW = c.tw;
			ctx.TEX0.TH = c.th;
			// A marker in a field that has nothing to do with the size; the result must be the
			// same TEX0 apart from TW and TH.
			ctx.TEX0.TBP0 = 0x1234;
			ctx.CLAMP.WMS = c.wms;
			ctx.CLAMP.WMT = c.wmt;
			ctx.CLAMP.MINU = c.minu;
			ctx.CLAMP.MAXU = c.maxu;
			const GIFRegTEX0 fixed = ctx.FixedTextureSize(c.range, c.linear, c.mipmap);
			EXPECT_EQ(fixed.TW, c.fixedTw) << c.name;
			EXPECT_EQ(fixed.TH, c.fixedTh) << c.name;
			EXPECT_EQ(fixed.TBP0, 0x1234u) << c.name;
		}
	}
} // namespace
