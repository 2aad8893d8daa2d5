/*
 * Puts a hardware renderer on a recording device so that tests can feed it GIF streams and look
 * inside a draw. A draw the renderer hands off lands in the RenderDraw override, which runs the
 * two hooks around either the full pipeline or the bare register load. The constructor zeroes the
 * privileged registers before the renderer gets them. The destructor takes down the inspector, the
 * renderer and the device in that order, since the inspector reads the renderer's cache and the
 * renderer draws on the device.
 */
#include "GSRendererHWHarness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvex::test
{
	void GSRendererHWTestAccess::RenderDraw()
	{
		if (m_beforeHook)
			m_beforeHook(*this);
		if (m_fullPipeline)
			GSRendererHW::RenderDraw();
		else
			BeginDraw();
		m_draws++;
		if (m_drawHook)
			m_drawHook(*this);
	}

	void* GSRendererHWTestAccess::AllocateDrawStorage(size_t bytes)
	{
		// At zero the budget is spent and later calls fail as well; the counter stops there, since
		// a negative value means no limit. FailAllocationsAfter(2) gives two successes, then null.
		if (m_allocationsLeft == 0)
			return nullptr;
		if (m_allocationsLeft > 0)
			m_allocationsLeft--;
		return GSState::AllocateDrawStorage(bytes);
	}

	GSRendererHWHarness::GSRendererHWHarness(const OlvixConfig::GraphicsOptions& options, const GSDeviceFeatures& features,
		const GSStateOptions& stateOptions)
		: device(features)
		, regs(std::make_unique<GSPrivilegedRegisters>())
	{
		std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
		renderer = std::make_unique<GSRendererHWTestAccess>(stateOptions, options);
		EXPECT_TRUE(renderer->IsValid());
		renderer->SetPrivilegedRegisters(regs.get());
		inspector = std::make_unique<GSTextureCacheInspector>(renderer->TextureCache());
	}

	GSRendererHWHarness::~GSRendererHWHarness()
	{
		if (renderer)
		{
			EXPECT_TRUE(inspector->CountersMatch()) << "when the renderer went";
		}
		inspector.reset();
		renderer.reset();
		// The global cache pointer must be null once the renderer is gone, or it would point at a
		// destroyed cache.
		EXPECT_EQ(GSActiveTextureCache, nullptr);
		// What the vsyncs composed belongs to the device.
		device.DropPresentationTextures();
		EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u) << "the renderer left textures outside the pool";
		device.Teardown();
	}

	void GSRendererHWHarness::Send(const GifStreamBuilder& stream, GifPath path)
	{
		SendGif(*renderer, path, stream.data(), stream.size());
	}

	void GSRendererHWHarness::Flush()
	{
		renderer->FlushWithReason(GSFlushNone);
	}

	void GSRendererHWHarness::UpdateDisplay()
	{
		renderer->UpdateDisplayState();
	}

	namespace HwReg
	{
		uint64_t Scissor(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
		{
			GIFRegSCISSOR r{};
			r.SCAX0 = static_cast<uint32_t>(x0);
			r.SCAY0 = static_cast<uint32_t>(y0);
			r.SCAX1 = static_cast<uint32_t>(x1);
			r.SCAY1 = static_cast<uint32_t>(y1);
			return r.U64;
		}

		uint64_t BitBltBuf(uint32_t sbp, uint32_t sbw, uint32_t spsm, uint32_t dbp, uint32_t dbw, uint32_t dpsm)
		{
			GIFRegBITBLTBUF r{};
			r.SBP = sbp;
			r.SBW = sbw;
			r.SPSM = spsm;
			r.DBP = dbp;
			r.DBW = dbw;
			r.DPSM = dpsm;
			return r.U64;
		}

		uint64_t TrxPos(uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy)
		{
			GIFRegTRXPOS r{};
			r.SSAX = sx;
			r.SSAY = sy;
			r.DSAX = dx;
			r.DSAY = dy;
			return r.U64;
		}

		uint64_t TrxReg(uint32_t w, uint32_t h)
		{
			GIFRegTRXREG r{};
			r.RRW = w;
			r.RRH = h;
			return r.U64;
		}
	} // namespace HwReg
} // namespace kvex::test
