#pragma once

#include "JitTestBuffer.h"

#include "core/GS/Renderers/SW/GSCodeBuffer.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSScanlineGlobals.h"
#include "core/GS/Renderers/SW/GSScanlineLocalData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace kvex::test
{
	// Generated code goes into a private executable buffer while one lives; the front constructed
	// next rewinds into it.
	class ScopedCodeRegion
	{
	public:
		explicit ScopedCodeRegion(size_t size = 1024 * 1024)
			: m_buffer(size)
		{
			GSCodeBuffer::SetRegionForTest(m_buffer.begin(), m_buffer.end());
			GSCodeBuffer::Reset();
		}
		ScopedCodeRegion(size_t size, uintptr_t address)
			: m_buffer(size, address)
		{
			GSCodeBuffer::SetRegionForTest(m_buffer.begin(), m_buffer.end());
			GSCodeBuffer::Reset();
		}
		~ScopedCodeRegion()
		{
			GSCodeBuffer::SetRegionForTest(nullptr, nullptr);
			GSCodeBuffer::Reset();
		}
		bool valid() const { return m_buffer.valid(); }
		uint8_t* begin() const { return m_buffer.begin(); }

		// A region at the first of the addresses that is free; null when none is.
		static std::unique_ptr<ScopedCodeRegion> AtFirstFree(size_t size, std::span<const uintptr_t> candidates)
		{
			for (uintptr_t address : candidates)
			{
				auto region = std::make_unique<ScopedCodeRegion>(size, address);
				if (region->valid())
					return region;
			}
			return nullptr;
		}

	private:
		JitTestBuffer m_buffer;
	};

	// One call a rasterizer made of the functions in a draw's globals.
	struct RasterizerCall
	{
		char kind; // 'S' setup, 's' scanline, 'e' edge
		int pixels;
		int left;
		int top;
		GSVertexSW scan;

		uint32_t Coverage() const { return GSVertexSW::Bits(scan.p[0]); }
	};

	// The calls of every thread, in the order they were made on each.
	class RasterizerCallLog
	{
	public:
		static RasterizerCallLog& Instance();

		void Clear();
		void Add(const RasterizerCall& call);
		std::vector<RasterizerCall> Calls();
		// Scanline pixels by (x, y): how often each was handed out.
		std::map<std::pair<int, int>, int> ScanlinePixels();
		std::vector<RasterizerCall> Of(char kind);

	private:
		std::mutex m_mutex;
		std::vector<RasterizerCall> m_calls;
	};

	// Recording functions, in the calling convention of generated code.
	GS_SCANLINE_ABI void RecordSetup(const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan,
		GSScanlineLocalData& local);
	GS_SCANLINE_ABI void RecordScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
	GS_SCANLINE_ABI void RecordEdge(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);

	// A vertex at (x, y) with depth z and plain colour.
	GSVertexSW MakeVertex(float x, float y, double z = 0.0);

	// A draw record outside any heap, over caller-owned vertices (and indices, or none), with the
	// recording functions in its globals.
	void PrepareRecordedDraw(GSRasterizerData& data, uint32_t primclass, GSVertexSW* vertices, uint32_t vertexCount,
		uint16_t* indices = nullptr, uint32_t indexCount = 0, bool antialiased = false);
} // namespace kvex::test
