/*
 * Checks that the GS register unions, GIF packet formats, privileged register block and vertex
 * record have the exact bit and byte layout the rest of the emulator relies on, and that a few
 * small lookup helpers return the right entries. The 64-bit registers are tested from one table:
 * each row fills a single field through its bit-field member and compares the whole register with
 * a mask built from the expected bit numbers. Packed data goes the other way, with raw bits
 * written and fields read back. The remaining tests cover sign extension, the GIF tag, structure
 * offsets, flush reason names and primitive classes, and no test depends on another.
 */
#include "core/GS/State/GSRecords.h"
#include "core/GS/State/GSRegisters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
	// One register field: setting it to all ones in a zeroed register must set exactly the bits
	// first..last of the 64-bit value.
	struct FieldCase
	{
		std::string name;
		// Returns the whole register, not the field, so that bits set outside the field show up as
		// well.
		std::function<uint64_t()> setAllOnes;
		// Both bit numbers are inclusive and count from the least significant bit; a one-bit field
		// has first equal to last.
		int first;
		int last;
	};

	// Builds a mask with the bits first to last set, and needs first <= last within 0 to 63.
	// BitRange(4, 13) has width 10, so 0x3FF is shifted by 4 to give 0x3FF0.
	uint64_t BitRange(int first, int last)
	{
		const int width = last - first + 1;
		// A shift by 64 is undefined for a 64-bit value, so the full width needs a case of its
		// own.
		const uint64_t ones = (width == 64) ? ~0ull : ((1ull << width) - 1);
		return ones << first;
	}

// Turns a register type and a field name into a table row. The register starts at zero, so
// subtracting 1 from the field gives -1, and storing that keeps just the field's own bits, all
// ones: a 3-bit field becomes 7. This works for signed and unsigned fields alike and needs no
// width, so the expected range stays independent of the declaration.
#define FIELD(Type, Field, First, Last) \
	FieldCase{#Type "." #Field, [] { \
		Type r; \
		r.U64 = 0; \
		r.Field = r.Field - 1; /* all ones */ \
		return r.U64; \
	}, First, Last}

	const std::vector<FieldCase>& RegisterFields()
	{
		// Built once, on the first call, and returned by reference. Gaps between fields need no
		// rows: GIFRegTEX1, for example, goes from LCM at bit 0 to MXL at bit 2. GIFRegDIMX is
		// sampled with five of its entries.
		static const std::vector<FieldCase> fields = {
			FIELD(GIFRegPRIM, PRIM, 0, 2), FIELD(GIFRegPRIM, IIP, 3, 3), FIELD(GIFRegPRIM, TME, 4, 4),
			FIELD(GIFRegPRIM, FGE, 5, 5), FIELD(GIFRegPRIM, ABE, 6, 6), FIELD(GIFRegPRIM, AA1, 7, 7),
			FIELD(GIFRegPRIM, FST, 8, 8), FIELD(GIFRegPRIM, CTXT, 9, 9), FIELD(GIFRegPRIM, FIX, 10, 10),
			FIELD(GIFRegPRMODE, IIP, 3, 3), FIELD(GIFRegPRMODE, FIX, 10, 10),
			FIELD(GIFRegPRMODECONT, AC, 0, 0),
			FIELD(GIFRegRGBAQ, R, 0, 7), FIELD(GIFRegRGBAQ, G, 8, 15), FIELD(GIFRegRGBAQ, B, 16, 23), FIELD(GIFRegRGBAQ, A, 24, 31),
			FIELD(GIFRegUV, U, 0, 13), FIELD(GIFRegUV, V, 16, 29),
			FIELD(GIFRegXYZF, X, 0, 15), FIELD(GIFRegXYZF, Y, 16, 31), FIELD(GIFRegXYZF, Z, 32, 55), FIELD(GIFRegXYZF, F, 56, 63),
			FIELD(GIFRegXYZ, X, 0, 15), FIELD(GIFRegXYZ, Y, 16, 31), FIELD(GIFRegXYZ, Z, 32, 63),
			FIELD(GIFRegFOG, F, 56, 63),
			FIELD(GIFRegTEX0, TBP0, 0, 13), FIELD(GIFRegTEX0, TBW, 14, 19), FIELD(GIFRegTEX0, PSM, 20, 25),
			FIELD(GIFRegTEX0, TW, 26, 29), FIELD(GIFRegTEX0, TH, 30, 33), FIELD(GIFRegTEX0, TCC, 34, 34),
			FIELD(GIFRegTEX0, TFX, 35, 36), FIELD(GIFRegTEX0, CBP, 37, 50), FIELD(GIFRegTEX0, CPSM, 51, 54),
			FIELD(GIFRegTEX0, CSM, 55, 55), FIELD(GIFRegTEX0, CSA, 56, 60), FIELD(GIFRegTEX0, CLD, 61, 63),
			FIELD(GIFRegTEX1, LCM, 0, 0), FIELD(GIFRegTEX1, MXL, 2, 4), FIELD(GIFRegTEX1, MMAG, 5, 5),
			FIELD(GIFRegTEX1, MMIN, 6, 8), FIELD(GIFRegTEX1, MTBA, 9, 9), FIELD(GIFRegTEX1, L, 19, 20), FIELD(GIFRegTEX1, K, 32, 43),
			FIELD(GIFRegTEX2, PSM, 20, 25), FIELD(GIFRegTEX2, CBP, 37, 50), FIELD(GIFRegTEX2, CPSM, 51, 54),
			FIELD(GIFRegTEX2, CSM, 55, 55), FIELD(GIFRegTEX2, CSA, 56, 60), FIELD(GIFRegTEX2, CLD, 61, 63),
			FIELD(GIFRegCLAMP, WMS, 0, 1), FIELD(GIFRegCLAMP, WMT, 2, 3), FIELD(GIFRegCLAMP, MINU, 4, 13),
			FIELD(GIFRegCLAMP, MAXU, 14, 23), FIELD(GIFRegCLAMP, MINV, 24, 33), FIELD(GIFRegCLAMP, MAXV, 34, 43),
			FIELD(GIFRegXYOFFSET, OFX, 0, 15), FIELD(GIFRegXYOFFSET, OFY, 32, 47),
			FIELD(GIFRegMIPTBP1, TBP1, 0, 13), FIELD(GIFRegMIPTBP1, TBW1, 14, 19), FIELD(GIFRegMIPTBP1, TBP2, 20, 33),
			FIELD(GIFRegMIPTBP1, TBW2, 34, 39), FIELD(GIFRegMIPTBP1, TBP3, 40, 53), FIELD(GIFRegMIPTBP1, TBW3, 54, 59),
			FIELD(GIFRegMIPTBP2, TBP4, 0, 13), FIELD(GIFRegMIPTBP2, TBW4, 14, 19), FIELD(GIFRegMIPTBP2, TBP5, 20, 33),
			FIELD(GIFRegMIPTBP2, TBW5, 34, 39), FIELD(GIFRegMIPTBP2, TBP6, 40, 53), FIELD(GIFRegMIPTBP2, TBW6, 54, 59),
			FIELD(GIFRegTEXCLUT, CBW, 0, 5), FIELD(GIFRegTEXCLUT, COU, 6, 11), FIELD(GIFRegTEXCLUT, COV, 12, 21),
			FIELD(GIFRegSCANMSK, MSK, 0, 1),
			FIELD(GIFRegTEXA, TA0, 0, 7), FIELD(GIFRegTEXA, AEM, 15, 15), FIELD(GIFRegTEXA, TA1, 32, 39),
			FIELD(GIFRegFOGCOL, FCR, 0, 7), FIELD(GIFRegFOGCOL, FCG, 8, 15), FIELD(GIFRegFOGCOL, FCB, 16, 23),
			FIELD(GIFRegSCISSOR, SCAX0, 0, 10), FIELD(GIFRegSCISSOR, SCAX1, 16, 26), FIELD(GIFRegSCISSOR, SCAY0, 32, 42),
			FIELD(GIFRegSCISSOR, SCAY1, 48, 58),
			FIELD(GIFRegALPHA, A, 0, 1), FIELD(GIFRegALPHA, B, 2, 3), FIELD(GIFRegALPHA, C, 4, 5), FIELD(GIFRegALPHA, D, 6, 7),
			FIELD(GIFRegALPHA, FIX, 32, 39),
			FIELD(GIFRegDIMX, DM00, 0, 2), FIELD(GIFRegDIMX, DM03, 12, 14), FIELD(GIFRegDIMX, DM12, 24, 26),
			FIELD(GIFRegDIMX, DM21, 36, 38), FIELD(GIFRegDIMX, DM33, 60, 62),
			FIELD(GIFRegDTHE, DTHE, 0, 0), FIELD(GIFRegCOLCLAMP, CLAMP, 0, 0),
			FIELD(GIFRegTEST, ATE, 0, 0), FIELD(GIFRegTEST, ATST, 1, 3), FIELD(GIFRegTEST, AREF, 4, 11),
			FIELD(GIFRegTEST, AFAIL, 12, 13), FIELD(GIFRegTEST, DATE, 14, 14), FIELD(GIFRegTEST, DATM, 15, 15),
			FIELD(GIFRegTEST, ZTE, 16, 16), FIELD(GIFRegTEST, ZTST, 17, 18),
			FIELD(GIFRegPABE, PABE, 0, 0), FIELD(GIFRegFBA, FBA, 0, 0),
			FIELD(GIFRegFRAME, FBP, 0, 8), FIELD(GIFRegFRAME, FBW, 16, 21), FIELD(GIFRegFRAME, PSM, 24, 29),
			FIELD(GIFRegFRAME, FBMSK, 32, 63),
			FIELD(GIFRegZBUF, ZBP, 0, 8), FIELD(GIFRegZBUF, PSM, 24, 29), FIELD(GIFRegZBUF, ZMSK, 32, 32),
			FIELD(GIFRegBITBLTBUF, SBP, 0, 13), FIELD(GIFRegBITBLTBUF, SBW, 16, 21), FIELD(GIFRegBITBLTBUF, SPSM, 24, 29),
			FIELD(GIFRegBITBLTBUF, DBP, 32, 45), FIELD(GIFRegBITBLTBUF, DBW, 48, 53), FIELD(GIFRegBITBLTBUF, DPSM, 56, 61),
			FIELD(GIFRegTRXPOS, SSAX, 0, 10), FIELD(GIFRegTRXPOS, SSAY, 16, 26), FIELD(GIFRegTRXPOS, DSAX, 32, 42),
			FIELD(GIFRegTRXPOS, DSAY, 48, 58), FIELD(GIFRegTRXPOS, DIRY, 59, 59), FIELD(GIFRegTRXPOS, DIRX, 60, 60),
			FIELD(GIFRegTRXREG, RRW, 0, 11), FIELD(GIFRegTRXREG, RRH, 32, 43),
			FIELD(GIFRegTRXDIR, XDIR, 0, 1),
			FIELD(GSRegPMODE, EN1, 0, 0), FIELD(GSRegPMODE, EN2, 1, 1),
			FIELD(GSRegSMODE1, LC, 3, 9), FIELD(GSRegSMODE1, CMOD, 13, 14),
			FIELD(GSRegSMODE2, INT, 0, 0), FIELD(GSRegSMODE2, FFMD, 1, 1),
			FIELD(GSRegSYNCV, VFP0, 0, 0),
			FIELD(GSRegDISPFB, FBP, 0, 8), FIELD(GSRegDISPFB, FBW, 9, 14), FIELD(GSRegDISPFB, PSM, 15, 19),
			FIELD(GSRegDISPFB, DBX, 32, 42), FIELD(GSRegDISPFB, DBY, 43, 53),
			FIELD(GSRegDISPLAY, DX, 0, 11), FIELD(GSRegDISPLAY, DY, 12, 22), FIELD(GSRegDISPLAY, MAGH, 23, 26),
			FIELD(GSRegDISPLAY, MAGV, 27, 28), FIELD(GSRegDISPLAY, DW, 32, 43), FIELD(GSRegDISPLAY, DH, 44, 54),
		};
		return fields;
	}
#undef FIELD
} // namespace

TEST(GSRegisters, EveryFieldCoversExactlyItsBits)
{
	// Comparing all 64 bits catches a field that is one bit too wide as surely as one that is
	// misplaced.
	for (const FieldCase& field : RegisterFields())
		EXPECT_EQ(field.setAllOnes(), BitRange(field.first, field.last)) << field.name;
}

// K and the dither matrix entries are signed bit-fields. Declared unsigned they would still pass
// the layout test above, so their sign is checked here.
TEST(GSRegisters, SignedFieldsReadBackNegative)
{
	GIFRegTEX1 tex1;
	tex1.U64 = 0xFFFull << 32; // K = -1 (1/16 units)
	EXPECT_EQ(tex1.K, -1);
	// Only the top bit of the 12-bit field is set, which is the most negative value, -2^11.
	tex1.U64 = 0x800ull << 32;
	EXPECT_EQ(tex1.K, -2048);

	// DM01 = -4, DM32 = 3, everything else 0.
	GIFRegDIMX dimx;
	// Each matrix entry has a 4-bit slot of which three bits are used, so values run from -4 to 3.
	// DM01 is slot 1 and starts at bit 4; DM32 is slot 3 * 4 + 2 = 14 and starts at bit 56.
	dimx.U64 = (4ull << 4) | (3ull << 56);
	EXPECT_EQ(dimx.DM01, -4);
	EXPECT_EQ(dimx.Entry(0, 1), -4);
	EXPECT_EQ(dimx.DM32, 3);
	EXPECT_EQ(dimx.Entry(3, 2), 3);
	// Entry (2, 3) is the mirror of (3, 2), so swapping the row and column arguments would return
	// 3 here.
	EXPECT_EQ(dimx.Entry(2, 3), 0);
}

TEST(GSRegisters, PackedDataFields)
{
	struct Case
	{
		const char* name;
		// Together lo and hi mark where the field lies in the 128-bit quadword. XYZF.Z, for
		// instance, takes bits 4 to 27 of the upper half.
		uint64_t lo; // the field's bits
		uint64_t hi;
		// A bit-field has no address, so each row brings a small function that reads it.
		std::function<uint64_t(const GIFPackedData&)> read;
		// This is the field shifted down to bit 0, so it differs from lo and hi wherever the field
		// starts higher up.
		uint64_t expected; // the field with all its bits set
	};
	const Case cases[] = {
		{"PRIM", 0x7FF, 0, [](const GIFPackedData& d) { return d.PRIM.PRIM; }, 0x7FF},
		{"RGBA.R", 0xFF, 0, [](const GIFPackedData& d) { return d.RGBA.R; }, 0xFF},
		{"RGBA.G", 0xFFull << 32, 0, [](const GIFPackedData& d) { return d.RGBA.G; }, 0xFF},
		{"RGBA.B", 0, 0xFF, [](const GIFPackedData& d) { return d.RGBA.B; }, 0xFF},
		{"RGBA.A", 0, 0xFFull << 32, [](const GIFPackedData& d) { return d.RGBA.A; }, 0xFF},
		{"UV.U", 0x3FFF, 0, [](const GIFPackedData& d) { return d.UV.U; }, 0x3FFF},
		{"UV.V", 0x3FFFull << 32, 0, [](const GIFPackedData& d) { return d.UV.V; }, 0x3FFF},
		{"XYZF.X", 0xFFFF, 0, [](const GIFPackedData& d) { return d.XYZF.X; }, 0xFFFF},
		{"XYZF.Y", 0xFFFFull << 32, 0, [](const GIFPackedData& d) { return d.XYZF.Y; }, 0xFFFF},
		{"XYZF.Z", 0, 0xFFFFFFull << 4, [](const GIFPackedData& d) { return d.XYZF.Z; }, 0xFFFFFF},
		{"XYZF.F", 0, 0xFFull << 36, [](const GIFPackedData& d) { return d.XYZF.F; }, 0xFF},
		{"XYZF.ADC", 0, 1ull << 47, [](const GIFPackedData& d) { return d.XYZF.ADC; }, 1},
		{"XYZ.X", 0xFFFF, 0, [](const GIFPackedData& d) { return d.XYZ.X; }, 0xFFFF},
		{"XYZ.Y", 0xFFFFull << 32, 0, [](const GIFPackedData& d) { return d.XYZ.Y; }, 0xFFFF},
		{"XYZ.Z", 0, 0xFFFFFFFF, [](const GIFPackedData& d) { return d.XYZ.Z; }, 0xFFFFFFFF},
		{"XYZ.ADC", 0, 1ull << 47, [](const GIFPackedData& d) { return d.XYZ.ADC; }, 1},
		{"FOG.F", 0, 0xFFull << 36, [](const GIFPackedData& d) { return d.FOG.F; }, 0xFF},
		{"AD.DATA", ~0ull, 0, [](const GIFPackedData& d) { return d.AD.DATA; }, ~0ull},
		{"AD.ADDR", 0, 0xFF, [](const GIFPackedData& d) { return d.AD.ADDR; }, 0xFF},
	};
	for (const Case& c : cases)
	{
		// Each field is read twice. With only its own bits set it must give its full value, which
		// finds missing bits; with exactly the opposite bits set it must give 0, which finds bits
		// borrowed from a neighbour.
		GIFPackedData data;
		data.U64[0] = c.lo;
		data.U64[1] = c.hi;
		EXPECT_EQ(c.read(data), c.expected) << c.name;
		// No other bit reads as part of the field.
		data.U64[0] = ~c.lo;
		data.U64[1] = ~c.hi;
		EXPECT_EQ(c.read(data), 0u) << c.name << " with the other bits set";
	}
}

TEST(GSRegisters, PackedSTQHoldsThreeFloats)
{
	GIFPackedData data;
	// The fourth float only fills the 16 bytes of the quadword. The values are copied as raw
	// bytes, so the check depends on the position of S, T and Q and on no conversion.
	const float stq[4] = {1.5f, -2.0f, 0.25f, 0.0f};
	std::memcpy(data.U32, stq, sizeof(stq));
	EXPECT_EQ(data.STQ.S, 1.5f);
	EXPECT_EQ(data.STQ.T, -2.0f);
	EXPECT_EQ(data.STQ.Q, 0.25f);
}

TEST(GSRegisters, GifTagFieldsAndRegisterList)
{
	GIFPacketTag tag;
	// NLOOP fills bits 0 to 14, followed by EOP at 15, PRE at 46, PRIM from 47, FLG from 58 and
	// NREG from 60.
	tag.U64[0] = 0x7FFFull | (1ull << 15) | (1ull << 46) | (0x7FFull << 47) | (3ull << 58) | (0ull << 60);
	// Each hexadecimal digit equals its own position counted from the low end, so RegisterAt(i)
	// must return i, and reading the list from the wrong end fails at once.
	tag.U64[1] = 0xFEDCBA9876543210ull;
	EXPECT_EQ(tag.NLOOP, 0x7FFFu);
	EXPECT_EQ(tag.EOP, 1u);
	EXPECT_EQ(tag.PRE, 1u);
	EXPECT_EQ(tag.PRIM, 0x7FFu);
	EXPECT_EQ(static_cast<GIFDataFormat>(tag.FLG), GIFDataFormat::Image2);
	// NREG 0 stands for sixteen registers.
	EXPECT_EQ(tag.RegisterCount(), 16u);
	for (uint32_t i = 0; i < 16; i++)
		EXPECT_EQ(tag.RegisterAt(i), i);

	// With a count other than 0 the field is taken as it is. The check on the raw word confirms
	// that NREG occupies the top four bits.
	tag.NREG = 3;
	EXPECT_EQ(tag.RegisterCount(), 3u);
	EXPECT_EQ(tag.U64[0] >> 60, 3u);
}

// The fields up to BGCOLOR follow each other in steps of 16 bytes, and a second group starts at
// 0x1000. An added, removed or resized member would shift those behind it, so each offset is
// checked on its own, and the total size covers the padding at the end.
TEST(GSRegisters, PrivilegedBlockOffsets)
{
	struct Case
	{
		const char* name;
		size_t offset;
		size_t expected;
	};
	const Case cases[] = {
		{"PMODE", offsetof(GSPrivilegedRegisters, PMODE), 0x00},
		{"SMODE1", offsetof(GSPrivilegedRegisters, SMODE1), 0x10},
		{"SMODE2", offsetof(GSPrivilegedRegisters, SMODE2), 0x20},
		{"SRFSH", offsetof(GSPrivilegedRegisters, SRFSH), 0x30},
		{"SYNCH1", offsetof(GSPrivilegedRegisters, SYNCH1), 0x40},
		{"SYNCH2", offsetof(GSPrivilegedRegisters, SYNCH2), 0x50},
		{"SYNCV", offsetof(GSPrivilegedRegisters, SYNCV), 0x60},
		{"DISPFB1", offsetof(GSPrivilegedRegisters, DISPFB1), 0x70},
		{"DISPLAY1", offsetof(GSPrivilegedRegisters, DISPLAY1), 0x80},
		{"DISPFB2", offsetof(GSPrivilegedRegisters, DISPFB2), 0x90},
		{"DISPLAY2", offsetof(GSPrivilegedRegisters, DISPLAY2), 0xA0},
		{"EXTBUF", offsetof(GSPrivilegedRegisters, EXTBUF), 0xB0},
		{"EXTDATA", offsetof(GSPrivilegedRegisters, EXTDATA), 0xC0},
		{"EXTWRITE", offsetof(GSPrivilegedRegisters, EXTWRITE), 0xD0},
		{"BGCOLOR", offsetof(GSPrivilegedRegisters, BGCOLOR), 0xE0},
		{"CSR", offsetof(GSPrivilegedRegisters, CSR), 0x1000},
		{"IMR", offsetof(GSPrivilegedRegisters, IMR), 0x1010},
		{"BUSDIR", offsetof(GSPrivilegedRegisters, BUSDIR), 0x1040},
		{"SIGLBLID", offsetof(GSPrivilegedRegisters, SIGLBLID), 0x1080},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.offset, c.expected) << c.name;
	EXPECT_EQ(sizeof(GSPrivilegedRegisters), 8192u);
}

// The vertex is two halves of 16 bytes: S, T, the four colour bytes and Q, then XY, Z, UV and FOG.
// Moving a member breaks code that reads a vertex by offset even though it still compiles.
TEST(GSRegisters, GuestVertexLayout)
{
	EXPECT_EQ(sizeof(GSGuestVertex), 32u);
	EXPECT_EQ(offsetof(GSGuestVertex, S), 0u);
	EXPECT_EQ(offsetof(GSGuestVertex, T), 4u);
	EXPECT_EQ(offsetof(GSGuestVertex, R), 8u);
	EXPECT_EQ(offsetof(GSGuestVertex, A), 11u);
	EXPECT_EQ(offsetof(GSGuestVertex, Q), 12u);
	EXPECT_EQ(offsetof(GSGuestVertex, XY), 16u);
	EXPECT_EQ(offsetof(GSGuestVertex, Z), 20u);
	EXPECT_EQ(offsetof(GSGuestVertex, UV), 24u);
	EXPECT_EQ(offsetof(GSGuestVertex, FOG), 28u);
}

// Each known reason is a single bit, from 0x2 to 0x8000. The last three rows are the unknown ones:
// the unused lowest bit, two reasons combined (0x6) and a bit past the highest. Names are compared
// by content, not by pointer.
TEST(GSRegisters, FlushReasonNames)
{
	struct Case
	{
		uint32_t reason;
		const char* name;
	};
	const Case cases[] = {
		{0x2, "RESET"},
		{0x4, "CONTEXT CHANGE"},
		{0x8, "CLUT CHANGE (RELOAD REQ)"},
		{0x10, "GS TRANSFER"},
		{0x20, "GS UPLOAD OVERWRITES CURRENT TEXTURE OR CLUT"},
		{0x40, "GS UPLOAD OVERWRITES CURRENT FRAME BUFFER"},
		{0x80, "GS UPLOAD OVERWRITES CURRENT ZBUFFER"},
		{0x100, "GS LOCAL TO LOCAL OVERWRITES CURRENT TEXTURE OR CLUT"},
		{0x200, "DOWNLOAD FIFO"},
		{0x400, "SAVESTATE"},
		{0x800, "LOAD SAVESTATE"},
		{0x1000, "AUTOFLUSH OVERLAP DETECTED"},
		{0x2000, "VSYNC"},
		{0x4000, "GS REOPEN"},
		{0x8000, "VERTEX COUNT"},
		{0x1, "UNKNOWN"},
		{0x6, "UNKNOWN"},
		{0x10000, "UNKNOWN"},
	};
	for (const Case& c : cases)
		EXPECT_STREQ(GSFlushReasonName(c.reason), c.name) << c.reason;
}

// Both tables are indexed by the 3-bit primitive type. The strip and fan types share the class of
// the plain line or triangle. The second table counts the vertices a primitive needs beyond its
// first: none for a point, one for a line or sprite, two for a triangle. Type 7 is no drawable
// primitive and has class 7 and no extra vertices.
TEST(GSRegisters, PrimitiveClasses)
{
	const uint8_t classes[8] = {0, 1, 1, 2, 2, 2, 3, 7};
	const uint8_t extra[8] = {0, 1, 1, 2, 2, 2, 1, 0};
	for (int prim = 0; prim < 8; prim++)
	{
		EXPECT_EQ(GSPrimitiveClassOf[prim], classes[prim]) << prim;
		EXPECT_EQ(GSPrimitiveExtraVertices[prim], extra[prim]) << prim;
	}
}
