/*
 * Draws GIF register streams with a software GS renderer on the calling thread, giving tests a
 * reference picture in GS local memory. Send feeds a stream to the renderer, whose draws pass
 * through the CPU primitive renderer to a rasterizer fixed to the reference pixel functions.
 * Upload and Registers are built on Send. Call Flush before Pixel, so that vertices still waiting
 * in the renderer have been drawn to the memory that Pixel reads.
 */
#include "GSReferenceDraw.h"

#include "GSRendererHWHarness.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/SW/GSCpuPrimitiveRenderer.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizer.h"
#include "core/GS/Renderers/SW/IRasterizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace kvex::test
{
	namespace
	{
		using Reference = isa_sse4::GSDrawScanline;

		// Draws on the calling thread with the reference setup, scanline and edge functions in
		// place of generated code, so that every pixel comes from the plain pipeline.
		class ReferenceRasterizer final : public IRasterizer
		{
		public:
			ReferenceRasterizer()
				: m_rasterizer(nullptr, 0, 1)
			{
			}

			void Draw(GSRasterizerData& data)
			{
				GSScanlineGlobals& g = data.global;
				// The functions travel in the draw's own data, so they are set for every draw and
				// before the rasterizer reads them. The edge function stays null unless the
				// selector asks for aa1.
				g.setup_function = &Reference::SetupPrimReference;
				g.scanline_function = &Reference::DrawScanlineReference;
				g.edge_function = g.selector.aa1 ? &Reference::DrawEdgeReference : nullptr;
				m_rasterizer.Draw(data);
				s_drawn++;
			}

			// The draw is finished when Queue returns, which is why Sync has nothing to wait for
			// and IsSynced is true.
			void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) override { Draw(*data); }
			void Sync() override {}
			bool IsSynced() const override { return true; }
			int GetPixels(bool reset) override { return m_rasterizer.GetPixels(reset); }
			void PrintStats() override {}

			// Draws of every reference rasterizer (the harness is used on one thread).
			static inline uint32_t s_drawn = 0;

		private:
			isa_sse4::GSRasterizer m_rasterizer;
		};

		const GSCpuPrimitiveRenderer::Level& ReferenceLevel()
		{
			// The level keeps a pointer to this table and is itself returned by reference, so both
			// are static. The cast in its draw function relies on the rasterizer coming from the
			// factory beside it.
			static GSScanlineDitherTable ditherTable;
			static const GSCpuPrimitiveRenderer::Level level = {
				[]() -> IRasterizer* { return new ReferenceRasterizer(); },
				[](IRasterizer& rasterizer, GSRasterizerData& data) { static_cast<ReferenceRasterizer&>(rasterizer).Draw(data); },
				isa_sse4::ScanlineStepPixels, &ditherTable, VectorIsa::SSE4};
			return level;
		}
	} // namespace

	// Every draw goes to the CPU path, which runs the reference level.
	class GSReferenceDraw::Renderer final : public GSRenderer
	{
	public:
		Renderer()
			: GSRenderer(GSStateOptions{})
			, m_cpu(ReferenceLevel())
		{
		}

		void RenderDraw() override
		{
			// s_drawn is shared by all reference rasterizers, so the difference around Render
			// credits this renderer with its own draws, be they none, one or several.
			const uint32_t before = ReferenceRasterizer::s_drawn;
			m_cpu.Render(*this, nullptr, false, false);
			m_drawn += ReferenceRasterizer::s_drawn - before;
		}
		// Nothing is displayed; results are read from local memory.
		GSTexture* DisplayTexture(int, float&, int32_t&) override { return nullptr; }

		uint32_t Drawn() const { return m_drawn; }

	private:
		GSCpuPrimitiveRenderer m_cpu;
		uint32_t m_drawn = 0;
	};

	// Writes PRIM first, then three registers per vertex. XYZF2 must come last, because writing it
	// kicks the vertex with the colour and texture coordinates set before it. UV and XY each pack
	// two values, the second from bit 16 up: an XY of 0x00200010 gives X 0x10 and Y 0x20.
	GifStreamBuilder KickVertices(uint64_t prim, std::span<const GSGuestVertex> vertices)
	{
		GifStreamBuilder s;
		s.WriteRegisters({{GIFRegAddress::PRIM, prim}});
		for (const GSGuestVertex& v : vertices)
		{
			s.WriteRegisters({{GIFRegAddress::RGBAQ, GifReg::Rgbaq(v.R, v.G, v.B, v.A, v.Q)},
				{GIFRegAddress::UV, GifReg::Uv(v.UV & 0x3FFF, (v.UV >> 16) & 0x3FFF)},
				{GIFRegAddress::XYZF2, GifReg::Xyzf(v.XY & 0xFFFF, v.XY >> 16, v.Z, v.FOG & 0xFF)}});
		}
		return s;
	}

	GSReferenceDraw::GSReferenceDraw()
		: m_regs(std::make_unique<GSPrivilegedRegisters>())
		, m_renderer(std::make_unique<Renderer>())
	{
		// The registers are zeroed before the renderer gets a pointer to them, so a test starts
		// from a known state.
		std::memset(static_cast<void*>(m_regs.get()), 0, sizeof(GSPrivilegedRegisters));
		if (!m_renderer->IsValid())
			throw std::runtime_error("the reference GS state could not be made");
		m_renderer->SetPrivilegedRegisters(m_regs.get());
	}

	// Defaulted here, where Renderer is a complete type, as the unique_ptr needs to delete it.
	GSReferenceDraw::~GSReferenceDraw() = default;

	void GSReferenceDraw::Send(const GifStreamBuilder& stream)
	{
		SendGif(*m_renderer, GifPath::Path3, stream.data(), stream.size());
	}

	void GSReferenceDraw::Registers(std::initializer_list<std::pair<GIFRegAddress, uint64_t>> writes)
	{
		GifStreamBuilder s;
		s.WriteRegisters(writes);
		Send(s);
	}

	void GSReferenceDraw::Upload(uint32_t bp, uint32_t bw, uint32_t psm, int32_t width, int32_t height, std::span<const uint8_t> bytes)
	{
		// TRXDIR is written last because that write starts the transfer with the buffer, position
		// and size set before it. The image data must follow, holding width * height pixels in the
		// format psm.
		Registers({{GIFRegAddress::BITBLTBUF, HwReg::BitBltBuf(0, 0, 0, bp, bw, psm)}, {GIFRegAddress::TRXPOS, 0},
			{GIFRegAddress::TRXREG, HwReg::TrxReg(static_cast<uint32_t>(width), static_cast<uint32_t>(height))},
			{GIFRegAddress::TRXDIR, GSTransferDirection::HostToLocal}});
		GifStreamBuilder s;
		s.Image(bytes);
		Send(s);
	}

	void GSReferenceDraw::Flush()
	{
		m_renderer->FlushWithReason(GSFlushContextChange);
	}

	uint32_t GSReferenceDraw::Pixel(uint32_t bp, uint32_t bw, uint32_t psm, int32_t x, int32_t y) const
	{
		const GSLocalMemory& mem = m_renderer->LocalMemory();
		// The 24-bit formats share the 32-bit read without a mask, so a caller comparing colour or
		// depth must drop bits 24 to 31 itself.
		switch (psm)
		{
			case GSPsm::C_32:
			case GSPsm::C_24:
				return mem.ReadPixel32(GSLocalMemory::PixelAddress32(x, y, bp, bw));
			case GSPsm::Z_32:
			case GSPsm::Z_24:
				return mem.ReadPixel32(GSLocalMemory::PixelAddress32Z(x, y, bp, bw));
			case GSPsm::C_16:
				return mem.ReadPixel16(GSLocalMemory::PixelAddress16(x, y, bp, bw));
			default:
				// Fails the test, so the 0 returned for another format is not mistaken for a
				// pixel.
				ADD_FAILURE() << "no read-back of format " << psm;
				return 0;
		}
	}

	uint32_t GSReferenceDraw::DrawnCount() const
	{
		return m_renderer->Drawn();
	}
} // namespace kvex::test
