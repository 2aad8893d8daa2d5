/*
 * Stands in for generated drawing code, so that a test can see what a rasterizer asks of it.
 * PrepareRecordedDraw puts the recording functions into a draw's globals, the rasterizer calls
 * them from its threads, and each appends an entry to one shared log under its mutex. A test
 * clears the log before a draw and reads copies of it afterwards.
 */
#include "GSRasterizerTestUtil.h"

#include "core/GS/Renderers/SW/GSRegisterValuesSW.h"

namespace kvex::test
{
	RasterizerCallLog& RasterizerCallLog::Instance()
	{
		static RasterizerCallLog log;
		return log;
	}

	void RasterizerCallLog::Clear()
	{
		std::lock_guard lock(m_mutex);
		m_calls.clear();
	}

	void RasterizerCallLog::Add(const RasterizerCall& call)
	{
		std::lock_guard lock(m_mutex);
		m_calls.push_back(call);
	}

	std::vector<RasterizerCall> RasterizerCallLog::Calls()
	{
		std::lock_guard lock(m_mutex);
		return m_calls;
	}

	std::vector<RasterizerCall> RasterizerCallLog::Of(char kind)
	{
		std::vector<RasterizerCall> calls;
		for (const RasterizerCall& call : Calls())
			if (call.kind == kind)
				calls.push_back(call);
		return calls;
	}

	// A run counts once per pixel: left 5 with 3 pixels adds one to x 5, 6 and 7 at y = top. Edge
	// calls are left out, so a value above 1 means overlapping scanlines.
	std::map<std::pair<int, int>, int> RasterizerCallLog::ScanlinePixels()
	{
		std::map<std::pair<int, int>, int> pixels;
		for (const RasterizerCall& call : Of('s'))
			for (int x = call.left; x < call.left + call.pixels; x++)
				pixels[{x, call.top}]++;
		return pixels;
	}

	GS_SCANLINE_ABI void RecordSetup(const GSVertexSW*, const uint16_t*, const GSVertexSW& dscan, GSScanlineLocalData&)
	{
		RasterizerCallLog::Instance().Add({'S', 0, 0, 0, dscan});
	}

	GS_SCANLINE_ABI void RecordScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData&)
	{
		RasterizerCallLog::Instance().Add({'s', pixels, left, top, scan});
	}

	GS_SCANLINE_ABI void RecordEdge(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData&)
	{
		RasterizerCallLog::Instance().Add({'e', pixels, left, top, scan});
	}

	GSVertexSW MakeVertex(float x, float y, double z)
	{
		GSVertexSW v{};
		v.p[0] = x;
		v.p[1] = y;
		v.SetDepth(z);
		for (float& c : v.c)
			c = 128.0f * 100.0f;
		return v;
	}

	void PrepareRecordedDraw(GSRasterizerData& data, uint32_t primclass, GSVertexSW* vertices, uint32_t vertexCount,
		uint16_t* indices, uint32_t indexCount, bool antialiased)
	{
		data.primclass = primclass;
		data.vertices = vertices;
		data.vertex_count = vertexCount;
		data.indices = indices;
		data.index_count = indexCount;
		data.scissor = GSRect{0, 0, 2048, 2048};
		data.bbox = GSRect{0, 0, 2048, 2048};
		data.global.selector = GSDrawScanlineSelector::Initial(primclass);
		data.global.selector.aa1 = antialiased;
		data.global.setup_function = &RecordSetup;
		data.global.scanline_function = &RecordScanline;
		// Only an antialiased draw gets an edge function, in step with the aa1 bit set above.
		data.global.edge_function = antialiased ? &RecordEdge : nullptr;
	}
} // namespace kvex::test
