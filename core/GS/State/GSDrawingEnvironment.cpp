/*
 * Clears, copies and compares GS drawing registers, derives scissor bounds and an adjusted texture
 * size from them, and prints them as text. Register tables do the clearing, copying and comparing,
 * while the environment resets its two contexts by separate calls. The texture size is worked out
 * from a coordinate range: the wrap mode turns it into a largest texel, which then shrinks or
 * grows the size exponents. Both text dumps can share one path if the environment goes first,
 * because it truncates the file and the context dump appends.
 */
#include "core/GS/State/GSRecords.h"

#include "core/GS/State/GSDrawAnalysis.h"
#include "core/GS/State/GSFieldNames.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include "common/FileSystem.h"

#include <algorithm>
#include <cmath>

namespace
{
	// Variable arguments for %u and %x must be unsigned int, so a 64-bit register field is
	// narrowed first; bits above 31 are dropped.
	unsigned U(uint64_t field) { return static_cast<unsigned>(field); }

	// The blend equation's operand names: A, B and D pick a colour, C an alpha.
	const char* BlendColourName(uint64_t sel)
	{
		static constexpr const char* names[] = {"Cs", "Cd", "0"};
		// Selector 3 has no operand name and gives an empty text rather than null, because the
		// result goes straight to %s.
		return sel < 3 ? names[sel] : "";
	}

	const char* BlendAlphaName(uint64_t sel)
	{
		static constexpr const char* names[] = {"As", "Ad", "Af"};
		return sel < 3 ? names[sel] : "";
	}

	// The largest texel coordinate a draw can reach on one axis, by wrap mode.
	int32_t LargestTexel(uint32_t wrap, int32_t lo, int32_t hi, int32_t mask, int32_t minField, int32_t maxField)
	{
		switch (wrap)
		{
			case GSWrapMode::Repeat:
				// A negative start wraps round to the far edge, so the whole mask counts as
				// reached. With mask 255, a range of 10 to 40 gives 40, but -1 to 40 gives 255.
				return lo >= 0 ? std::min(hi, mask) : mask;
			case GSWrapMode::Clamp:
				return std::min(hi, mask);
			case GSWrapMode::RegionClamp:
				// The mask plays no part here, so the result can lie beyond the texture's own
				// size; GrowForRegion makes up for that.
				return std::min(std::max(minField, hi), maxField);
			default: // GSWrapMode::RegionRepeat
				// minField acts as an AND mask and maxField as bits set on top. With mask 255,
				// minField 63 and maxField 128, a range of 0 to 40 gives 128 | 40 = 168, and a
				// negative start gives 63 | 128 = 191.
				return lo < 0 ? ((mask & minField) | maxField) : (maxField | std::min(mask & minField, hi));
		}
	}

	// The smallest n with r < 2^n; 0 for r <= 0.
	uint32_t BitLength(int32_t r)
	{
		uint32_t n = 0;
		// Stopping at 31 keeps the shift inside a signed 32-bit value. 255 gives 8 and 256 gives
		// 9.
		while (n < 31 && r >= (1 << n))
			n++;
		return n;
	}

	uint32_t FittedSize(uint32_t size, uint32_t otherSize, int32_t largest)
	{
		// The sum of the exponents is the log2 of the texel count, so a texture of up to 2^18
		// texels, such as 512 by 512, keeps its size.
		if (size + otherSize <= 18)
			return size;
		// This can shrink the exponent but not raise it, and 3 is the floor unless size is already
		// lower. For 1024 by 1024, a largest texel of 200 turns 10 into 8, and a largest texel of
		// 2 turns it into 3.
		return std::min(size, std::max(3u, BitLength(largest)));
	}

	uint32_t GrowForRegion(uint32_t size, uint32_t wrap, int32_t largest)
	{
		if (GSWrapMode::IsRegion(wrap))
		{
			// Growth ends at 10, the largest exponent FixedTextureSize writes back. Size 8 with a
			// largest texel of 600 passes 256 and 512 and ends at 10.
			while (size <= 9 && largest >= (1 << size))
				size++;
		}
		return size;
	}
} // namespace

void GSContextRegisters::Reset()
{
	GSContextRegisterTable::Zero(*this);
}

void GSContextRegisters::CopyRegisters(const GSContextRegisters& from)
{
	GSContextRegisterTable::Copy(*this, from);
}

// Must run again after SCISSOR or XYOFFSET changes, since the derived bounds are stored and not
// worked out on reading.
void GSContextRegisters::RecomputeScissor()
{
	const int32_t x0 = static_cast<int32_t>(SCISSOR.SCAX0);
	const int32_t x1 = static_cast<int32_t>(SCISSOR.SCAX1);
	const int32_t y0 = static_cast<int32_t>(SCISSOR.SCAY0);
	const int32_t y1 = static_cast<int32_t>(SCISSOR.SCAY1);

	scissor[0] = x0;
	scissor[1] = y0;
	// The register's right and bottom edges are inclusive and these are exclusive. SCAX0 = 0 and
	// SCAX1 = 639 give 0 to 640 here, and -8 to 10232 in the subpixel bounds.
	scissor[2] = x1 + 1;
	scissor[3] = y1 + 1;

	// Half a pixel wider on each side, in 12.4 fixed point.
	subpixelScissor[0] = x0 * 16 - 8;
	subpixelScissor[1] = y0 * 16 - 8;
	subpixelScissor[2] = x1 * 16 + 8;
	subpixelScissor[3] = y1 * 16 + 8;

	xyOffset[0] = XYOFFSET.U64;
	xyOffset[1] = XYOFFSET.U64;
}

// Returns an altered copy and leaves TEX0 as it is. The range is ordered minU, minV, maxU, maxV,
// in texels.
GIFRegTEX0 GSContextRegisters::FixedTextureSize(const float range[4], bool linear, bool mipmap) const
{
	if (mipmap)
		return TEX0;

	float minU = range[0], minV = range[1], maxU = range[2], maxV = range[3];
	// Linear filtering also reads neighbouring texels, so the range widens by half a texel. A
	// start of 0 then becomes -1 after the floor, which under Repeat counts as reaching the whole
	// axis.
	if (linear)
	{
		minU -= 0.5f;
		minV -= 0.5f;
		maxU += 0.5f;
		maxV += 0.5f;
	}
	// The range comes from vertex data: a NaN or a value beyond int32 must not reach a plain
	// conversion.
	const int32_t ua = GSTruncateToInt(std::floor(minU));
	const int32_t va = GSTruncateToInt(std::floor(minV));
	const int32_t ub = GSTruncateToInt(std::ceil(maxU));
	const int32_t vb = GSTruncateToInt(std::ceil(maxV));

	const uint32_t tw = static_cast<uint32_t>(TEX0.TW);
	const uint32_t th = static_cast<uint32_t>(TEX0.TH);
	// An exponent above 10 is treated as a one-texel axis, with mask 0; an exponent of 8 gives
	// mask 255.
	const int32_t mu = tw > 10 ? 0 : (1 << tw) - 1;
	const int32_t mv = th > 10 ? 0 : (1 << th) - 1;

	const uint32_t wms = static_cast<uint32_t>(CLAMP.WMS);
	const uint32_t wmt = static_cast<uint32_t>(CLAMP.WMT);
	const int32_t ru = LargestTexel(wms, ua, ub, mu, static_cast<int32_t>(CLAMP.MINU), static_cast<int32_t>(CLAMP.MAXU));
	const int32_t rv = LargestTexel(wmt, va, vb, mv, static_cast<int32_t>(CLAMP.MINV), static_cast<int32_t>(CLAMP.MAXV));

	// Both calls take the original exponents, so shrinking one axis does not change the decision
	// for the other. With TW = TH = 10, Repeat and a linear U range of 10 to 200, ru is 201 and TW
	// becomes 8.
	uint32_t newTw = FittedSize(tw, th, ru);
	uint32_t newTh = FittedSize(th, tw, rv);
	// Growing has to follow fitting, because a region can reach past the size that FittedSize
	// kept.
	newTw = GrowForRegion(newTw, wms, ru);
	newTh = GrowForRegion(newTh, wmt, rv);

	GIFRegTEX0 result = TEX0;
	result.TW = newTw > 10 ? 0 : newTw;
	result.TH = newTh > 10 ? 0 : newTh;
	return result;
}

void GSContextRegisters::DumpText(const std::string& path) const
{
	// Append mode keeps what is already in the file. If it cannot be opened, the dump is skipped
	// without an error.
	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "a");
	if (!file)
		return;
	std::FILE* fp = file.get();

	std::fprintf(fp, "XYOFFSET:\n    OFX: %.4f\n    OFY: %.4f\n\n", static_cast<float>(XYOFFSET.OFX) / 16.0f,
		static_cast<float>(XYOFFSET.OFY) / 16.0f);

	std::fprintf(fp, "MIPTBP1:\n    TBP1: 0x%x\n    TBW1: %u\n    TBP2: 0x%x\n    TBW2: %u\n    TBP3: 0x%x\n    TBW3: %u\n\n",
		U(MIPTBP1.TBP1), U(MIPTBP1.TBW1), U(MIPTBP1.TBP2), U(MIPTBP1.TBW2), U(MIPTBP1.TBP3), U(MIPTBP1.TBW3));

	std::fprintf(fp, "MIPTBP2:\n    TBP4: 0x%x\n    TBW4: %u\n    TBP5: 0x%x\n    TBW5: %u\n    TBP6: 0x%x\n    TBW6: %u\n\n",
		U(MIPTBP2.TBP4), U(MIPTBP2.TBW4), U(MIPTBP2.TBP5), U(MIPTBP2.TBW5), U(MIPTBP2.TBP6), U(MIPTBP2.TBW6));

	std::fprintf(fp,
		"TEX0:\n    TBP0: 0x%x\n    TBW: %u\n    PSM: 0x%x # %s\n    TW: %u\n    TH: %u\n    TCC: %u # %s\n    TFX: %u # %s\n"
		"    CBP: 0x%x\n    CPSM: 0x%x # %s\n    CSM: %u\n    CSA: %u\n    CLD: %u\n\n",
		U(TEX0.TBP0), U(TEX0.TBW), U(TEX0.PSM), GSPsmName(U(TEX0.PSM)), U(TEX0.TW), U(TEX0.TH), U(TEX0.TCC),
		GSColorComponentsName(U(TEX0.TCC)), U(TEX0.TFX), GSTextureFunctionName(U(TEX0.TFX)), U(TEX0.CBP), U(TEX0.CPSM),
		GSPsmName(U(TEX0.CPSM)), U(TEX0.CSM), U(TEX0.CSA), U(TEX0.CLD));

	std::fprintf(fp, "TEX1:\n    LCM: %u # %s\n    MXL: %u\n    MMAG: %u # %s\n    MMIN: %u # %s\n    MTBA: %u\n    L: %u\n    K: %.4f\n\n",
		U(TEX1.LCM), GSLodMethodName(U(TEX1.LCM)), U(TEX1.MXL), U(TEX1.MMAG), GSMagFilterName(U(TEX1.MMAG)), U(TEX1.MMIN),
		GSMinFilterName(U(TEX1.MMIN)), U(TEX1.MTBA), U(TEX1.L), static_cast<float>(TEX1.K) / 16.0f);

	std::fprintf(fp, "CLAMP:\n    WMS: %u # %s\n    WMT: %u # %s\n    MINU: %u\n    MAXU: %u\n    MINV: %u\n    MAXV: %u\n\n",
		U(CLAMP.WMS), GSWrapModeName(U(CLAMP.WMS)), U(CLAMP.WMT), GSWrapModeName(U(CLAMP.WMT)), U(CLAMP.MINU), U(CLAMP.MAXU),
		U(CLAMP.MINV), U(CLAMP.MAXV));

	std::fprintf(fp, "SCISSOR:\n    SCAX0: %u\n    SCAX1: %u\n    SCAY0: %u\n    SCAY1: %u\n\n", U(SCISSOR.SCAX0), U(SCISSOR.SCAX1),
		U(SCISSOR.SCAY0), U(SCISSOR.SCAY1));

	// FIX is printed from the upper 32 bits of the register, not through a named field.
	std::fprintf(fp, "ALPHA:\n    A: %u\n    B: %u\n    C: %u\n    D: %u\n    FIX: %u\n", U(ALPHA.A), U(ALPHA.B), U(ALPHA.C), U(ALPHA.D),
		U(ALPHA.U64 >> 32));
	// A = 0, B = 1, C = 0, D = 1 prints as (Cs - Cd) * As + Cd.
	std::fprintf(fp, "    # => (%s - %s) * %s + %s\n\n", BlendColourName(ALPHA.A), BlendColourName(ALPHA.B), BlendAlphaName(ALPHA.C),
		BlendColourName(ALPHA.D));

	std::fprintf(fp,
		"TEST:\n    ATE: %u\n    ATST: %u # %s\n    AREF: %u\n    AFAIL: %u # %s\n    DATE: %u\n    DATM: %u # %s\n    ZTE: %u\n"
		"    ZTST: %u # %s\n\n",
		U(TEST.ATE), U(TEST.ATST), GSAlphaTestName(U(TEST.ATST)), U(TEST.AREF), U(TEST.AFAIL), GSAlphaFailName(U(TEST.AFAIL)),
		U(TEST.DATE), U(TEST.DATM), GSDestAlphaModeName(U(TEST.DATM)), U(TEST.ZTE), U(TEST.ZTST), GSTestName(U(TEST.ZTST)));

	std::fprintf(fp, "FBA:\n    FBA: %u\n\n", U(FBA.FBA));

	// FBP counts in units of 32 blocks, so multiplying makes it comparable with TBP0: 0x46 prints
	// as 0x8c0.
	std::fprintf(fp, "FRAME:\n    FBP: 0x%x # (*32)\n    FBW: %u\n    PSM: 0x%x # %s\n    FBMSK: 0x%x\n\n", U(FRAME.FBP) * 32,
		U(FRAME.FBW), U(FRAME.PSM), GSPsmName(U(FRAME.PSM)), U(FRAME.FBMSK));

	std::fprintf(fp, "ZBUF:\n    ZBP: 0x%x # (*32)\n    PSM: 0x%x # %s\n    ZMSK: %u\n\n", U(ZBUF.ZBP) * 32, U(ZBUF.PSM),
		GSPsmName(U(ZBUF.PSM)), U(ZBUF.ZMSK));
}

void GSDrawingEnvironment::Reset()
{
	GSEnvironmentRegisterTable::Zero(*this);
	CTXT[0].Reset();
	CTXT[1].Reset();
}

// Does not call CopyRegisters on the contexts.
void GSDrawingEnvironment::CopyEnvironmentRegisters(const GSDrawingEnvironment& from)
{
	GSEnvironmentRegisterTable::Copy<0, GSEnvironmentRegisterCount>(*this, from);
}

bool GSDrawingEnvironment::EnvironmentRegistersEqual(const GSDrawingEnvironment& other) const
{
	// The bounds must stay the same as in CopyEnvironmentRegisters, or a fresh copy could compare
	// as different.
	return GSEnvironmentRegisterTable::Equal<0, GSEnvironmentRegisterCount>(*this, other);
}

void GSDrawingEnvironment::DumpText(const std::string& path) const
{
	// Write mode discards earlier content, so a context dump to the same path has to come
	// afterwards.
	FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "w");
	if (!file)
		return;
	std::FILE* fp = file.get();

	std::fprintf(fp, "PRIM:\n    PRIM: %u # %s\n    IIP: %u\n    TME: %u\n    FGE: %u\n    ABE: %u\n    AA1: %u\n    FST: %u\n    CTXT: %u\n    FIX: %u\n\n",
		U(PRIM.PRIM), GSPrimitiveName(U(PRIM.PRIM)), U(PRIM.IIP), U(PRIM.TME), U(PRIM.FGE), U(PRIM.ABE), U(PRIM.AA1), U(PRIM.FST),
		U(PRIM.CTXT), U(PRIM.FIX));

	std::fprintf(fp, "PRMODECONT:\n    AC: %u # %s\n\n", U(PRMODECONT.AC), GSPrimAttributeSourceName(U(PRMODECONT.AC)));

	std::fprintf(fp, "TEXCLUT:\n    CBW: %u\n    COU: %u\n    COV: %u\n\n", U(TEXCLUT.CBW), U(TEXCLUT.COU), U(TEXCLUT.COV));

	std::fprintf(fp, "SCANMSK:\n    MSK: %u # %s\n\n", U(SCANMSK.MSK), GSScanMaskName(U(SCANMSK.MSK)));

	std::fprintf(fp, "TEXA:\n    AEM: %u\n    TA0: %u\n    TA1: %u\n\n", U(TEXA.AEM), U(TEXA.TA0), U(TEXA.U64 >> 32));

	std::fprintf(fp, "FOGCOL:\n    FCG: %u\n    FCB: %u\n    FCR: %u\n\n", U(FOGCOL.FCG), U(FOGCOL.FCB), U(FOGCOL.FCR));

	// The labels do not follow matrix order. The two digits of a label are the arguments of its
	// Entry call, so a label and its argument must be moved together.
	std::fprintf(fp,
		"DIMX:\n    DM22: %d\n    DM23: %d\n    DM31: %d\n    DM02: %d\n    DM21: %d\n    DM12: %d\n    DM03: %d\n    DM01: %d\n"
		"    DM33: %d\n    DM30: %d\n    DM11: %d\n    DM10: %d\n    DM20: %d\n    DM32: %d\n    DM00: %d\n    DM13: %d\n\n",
		DIMX.Entry(2, 2), DIMX.Entry(2, 3), DIMX.Entry(3, 1), DIMX.Entry(0, 2), DIMX.Entry(2, 1), DIMX.Entry(1, 2), DIMX.Entry(0, 3),
		DIMX.Entry(0, 1), DIMX.Entry(3, 3), DIMX.Entry(3, 0), DIMX.Entry(1, 1), DIMX.Entry(1, 0), DIMX.Entry(2, 0), DIMX.Entry(3, 2),
		DIMX.Entry(0, 0), DIMX.Entry(1, 3));

	std::fprintf(fp, "DTHE:\n    DTHE: %u\n\n", U(DTHE.DTHE));
	std::fprintf(fp, "COLCLAMP:\n    CLAMP: %u\n\n", U(COLCLAMP.CLAMP));
	std::fprintf(fp, "PABE:\n    PABE: %u\n\n", U(PABE.PABE));

	std::fprintf(fp, "BITBLTBUF:\n    SBW: %u\n    SBP: 0x%x\n    SPSM: %u # %s\n    DBW: %u\n    DPSM: %u # %s\n    DBP: 0x%x\n\n",
		U(BITBLTBUF.SBW), U(BITBLTBUF.SBP), U(BITBLTBUF.SPSM), GSPsmName(U(BITBLTBUF.SPSM)), U(BITBLTBUF.DBW), U(BITBLTBUF.DPSM),
		GSPsmName(U(BITBLTBUF.DPSM)), U(BITBLTBUF.DBP));

	std::fprintf(fp, "TRXDIR:\n    XDIR: %u\n\n", U(TRXDIR.XDIR));

	std::fprintf(fp, "TRXPOS:\n    DIRY: %u\n    SSAY: %u\n    SSAX: %u\n    DIRX: %u\n    DSAX: %u\n    DSAY: %u\n\n", U(TRXPOS.DIRY),
		U(TRXPOS.SSAY), U(TRXPOS.SSAX), U(TRXPOS.DIRX), U(TRXPOS.DSAX), U(TRXPOS.DSAY));

	std::fprintf(fp, "TRXREG:\n    RRH: %u\n    RRW: %u\n\n", U(TRXREG.RRH), U(TRXREG.RRW));
}
