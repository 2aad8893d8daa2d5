#pragma once

// Helpers of the tests of what the renderers ask about a draw: register values built field by
// field, and a draw put in place with its vertex trace.

#include "GSDrawTestUtil.h"
#include "State/GSKickTestUtil.h"

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

// Rectangles print as (left, top, right, bottom) in failed comparisons.
inline void PrintTo(const GSRect& r, std::ostream* os)
{
	*os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace kvex::test
{
	// PRIM with the attribute bits the analyses read.
	struct PrimBits
	{
		uint32_t type = 3;
		bool iip = false;
		bool tme = false;
		bool abe = false;
		bool aa1 = false;
		bool fst = false;

		uint64_t Value() const
		{
			GIFRegPRIM p{};
			p.PRIM = type;
			p.IIP = iip;
			p.TME = tme;
			p.ABE = abe;
			p.AA1 = aa1;
			p.FST = fst;
			return p.U64;
		}
	};

	inline uint64_t Tex0Value(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th, uint32_t tcc = 1, uint32_t tfx = 0)
	{
		GIFRegTEX0 t{};
		t.TBP0 = tbp;
		t.TBW = tbw;
		t.PSM = psm;
		t.TW = tw;
		t.TH = th;
		t.TCC = tcc;
		t.TFX = tfx;
		return t.U64;
	}

	inline uint64_t FrameValue(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0)
	{
		GIFRegFRAME f{};
		f.FBP = fbp;
		f.FBW = fbw;
		f.PSM = psm;
		f.FBMSK = fbmsk;
		return f.U64;
	}

	inline uint64_t ZbufValue(uint32_t zbp, uint32_t psm, bool zmsk = false)
	{
		GIFRegZBUF z{};
		z.ZBP = zbp;
		z.PSM = psm;
		z.ZMSK = zmsk;
		return z.U64;
	}

	inline uint64_t TestValue(bool ate, uint32_t atst, uint32_t aref, uint32_t afail, bool date = false, bool zte = false,
		uint32_t ztst = 0, bool datm = false)
	{
		GIFRegTEST t{};
		t.DATM = datm;
		t.ATE = ate;
		t.ATST = atst;
		t.AREF = aref;
		t.AFAIL = afail;
		t.DATE = date;
		t.ZTE = zte;
		t.ZTST = ztst;
		return t.U64;
	}

	inline uint64_t AlphaValue(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0)
	{
		return GifReg::Alpha(a, b, c, d, fix);
	}

	inline uint64_t ClampValue(uint32_t wms, uint32_t wmt, uint32_t minu = 0, uint32_t maxu = 0, uint32_t minv = 0, uint32_t maxv = 0)
	{
		GIFRegCLAMP c{};
		c.WMS = wms;
		c.WMT = wmt;
		c.MINU = minu;
		c.MAXU = maxu;
		c.MINV = minv;
		c.MAXV = maxv;
		return c.U64;
	}

	// A vertex with a position in 12.4 fixed point and STQ or UV texture coordinates.
	inline GSGuestVertex TexturedVertex(uint32_t x, uint32_t y, float s, float t, float q = 1.0f)
	{
		GSGuestVertex v = VertexAt(x, y);
		v.S = s;
		v.T = t;
		v.Q = q;
		return v;
	}

	inline GSGuestVertex UvVertex(uint32_t x, uint32_t y, uint32_t u, uint32_t w)
	{
		GSGuestVertex v = VertexAt(x, y);
		v.UV = (u & 0x3FFF) | ((w & 0x3FFF) << 16);
		return v;
	}

	// Queues the draw under the live registers and traces it as the hand-off would, leaving it
	// current for the analyses.
	inline void PlaceDraw(RecordingRenderer& gs, const std::vector<GSGuestVertex>& vertices, const std::vector<uint16_t>& indices,
		const GSRect& drawRect = {})
	{
		gs.QueueDraw(vertices, indices, drawRect);
		gs.TraceQueuedDraw();
	}
} // namespace kvex::test
