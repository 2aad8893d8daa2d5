#pragma once

// The software renderer driven as the GS front drives it: GIF streams through the GSState
// interface, the recording device as the active device, generated code in a private region.

#include "GSRasterizerTestUtil.h"
#include "GifStreamBuilder.h"
#include "RecordingDevice.h"

#include "common/Error.h"
#include "core/GS/GSPerfCounters.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"
#include "core/GS/Renderers/SW/GSRendererSW.h"
#include "core/GS/Renderers/SW/IRasterizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kvex::test
{
	// Register values, every other field zero.
	namespace SWReg
	{
		inline uint64_t Frame(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0)
		{
			return fbp | (uint64_t{fbw} << 16) | (uint64_t{psm} << 24) | (uint64_t{fbmsk} << 32);
		}
		inline uint64_t Zbuf(uint32_t zbp, uint32_t psm, bool zmsk)
		{
			return zbp | (uint64_t{psm & 0x3F} << 24) | (uint64_t{zmsk} << 32);
		}
		inline uint64_t Scissor(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
		{
			return x0 | (uint64_t{x1} << 16) | (uint64_t{y0} << 32) | (uint64_t{y1} << 48);
		}
		inline uint64_t Test(bool ate, uint32_t atst, uint32_t aref, uint32_t afail, bool date, bool datm, bool zte, uint32_t ztst)
		{
			return uint64_t{ate} | (uint64_t{atst} << 1) | (uint64_t{aref} << 4) | (uint64_t{afail} << 12) | (uint64_t{date} << 14) |
				   (uint64_t{datm} << 15) | (uint64_t{zte} << 16) | (uint64_t{ztst} << 17);
		}
		inline uint64_t DepthTest(uint32_t ztst) { return Test(false, 0, 0, 0, false, false, true, ztst); }
		inline uint64_t Alpha(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0)
		{
			return a | (uint64_t{b} << 2) | (uint64_t{c} << 4) | (uint64_t{d} << 6) | (uint64_t{fix} << 32);
		}
		inline uint64_t Tex0(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th, bool tcc, uint32_t tfx,
			uint32_t cbp = 0, uint32_t cpsm = 0, uint32_t cld = 0)
		{
			return tbp | (uint64_t{tbw} << 14) | (uint64_t{psm} << 20) | (uint64_t{tw} << 26) | (uint64_t{th} << 30) | (uint64_t{tcc} << 34) |
				   (uint64_t{tfx} << 35) | (uint64_t{cbp} << 37) | (uint64_t{cpsm} << 51) | (uint64_t{cld} << 61);
		}
		inline uint64_t Tex1(bool lcm, uint32_t mxl, uint32_t mmag, uint32_t mmin, uint32_t l, int32_t k)
		{
			return uint64_t{lcm} | (uint64_t{mxl} << 2) | (uint64_t{mmag} << 5) | (uint64_t{mmin} << 6) | (uint64_t{l} << 19) |
				   (uint64_t(static_cast<uint32_t>(k) & 0xFFF) << 32);
		}
		inline uint64_t Clamp(uint32_t wms, uint32_t wmt, uint32_t minu = 0, uint32_t maxu = 0, uint32_t minv = 0, uint32_t maxv = 0)
		{
			return wms | (uint64_t{wmt} << 2) | (uint64_t{minu} << 4) | (uint64_t{maxu} << 14) | (uint64_t{minv} << 24) |
				   (uint64_t{maxv} << 34);
		}
		inline uint64_t Bitbltbuf(uint32_t dbp, uint32_t dbw, uint32_t dpsm)
		{
			return (uint64_t{dbp} << 32) | (uint64_t{dbw} << 48) | (uint64_t{dpsm} << 56);
		}
		inline uint64_t Trxreg(uint32_t w, uint32_t h) { return w | (uint64_t{h} << 32); }
		// PRIM with the attribute bits.
		inline uint64_t Prim(uint32_t type, bool iip = false, bool tme = false, bool fge = false, bool abe = false, bool aa1 = false,
			bool fst = false)
		{
			return type | (uint64_t{iip} << 3) | (uint64_t{tme} << 4) | (uint64_t{fge} << 5) | (uint64_t{abe} << 6) |
				   (uint64_t{aa1} << 7) | (uint64_t{fst} << 8);
		}
	} // namespace SWReg

	// Where the test buffers lie: the frame at page 0 (640 pixels wide), depth at page 150,
	// textures from block 0x3000 on.
	inline constexpr uint32_t TestFramePage = 0;
	inline constexpr uint32_t TestDepthPage = 150;
	inline constexpr uint32_t TestTextureBlock = 0x3000;

	// Holds every queued draw until Sync, as busy workers would, and counts a sync point when it
	// had something to wait for. Draws nothing.
	class HoldingRasterizer final : public IRasterizer
	{
	public:
		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) override { m_held.push_back(data); }
		void Sync() override
		{
			if (m_held.empty())
				return;
			if (m_onSync)
				m_onSync();
			GSLivePerfCounters[GSPerfCounters::SyncPoint] += 1.0;
			m_held.clear();
		}
		bool IsSynced() const override { return m_held.empty(); }
		int GetPixels(bool) override { return 0; }
		void PrintStats() override {}

		size_t Held() const { return m_held.size(); }
		// Runs before the held draws go.
		void OnSync(std::function<void()> hook) { m_onSync = std::move(hook); }

	private:
		std::vector<GSRingHeap::SharedPtr<GSRasterizerData>> m_held;
		std::function<void()> m_onSync;
	};

	class SWRendererTest : public testing::Test
	{
	protected:
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
		ScopedCodeRegion region{8 * 1024 * 1024};
		std::unique_ptr<GSRendererSW> renderer;

		void SetUp() override
		{
			std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
			ASSERT_TRUE(region.valid());
		}

		void TearDown() override
		{
			renderer.reset();
			device.DropPresentationTextures();
			EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u) << "a texture was neither returned nor deleted";
			device.Teardown();
		}

		static GSStateOptions Options()
		{
			GSStateOptions options;
			options.softwareRenderer = true;
			return options;
		}

		// The renderer of a level with that many worker threads, over the default targets.
		void Make(VectorIsa level, uint16_t threads)
		{
			renderer.reset();
			GSFillVertexConverters(level);
			Error error;
			renderer.reset(static_cast<GSRendererSW*>(GSCreateRendererSW(level, Options(), threads, &error)));
			ASSERT_TRUE(renderer) << error.GetDescription();
			Attach();
		}

		// A renderer over a rasterizer of the test's own.
		void MakeWith(IRasterizer* rasterizer, int step = 8, VectorIsa level = VectorIsa::AVX2)
		{
			renderer.reset();
			GSFillVertexConverters(level);
			renderer = std::make_unique<GSRendererSW>(Options(), rasterizer, step, level);
			Attach();
		}

		void Attach()
		{
			renderer->SetPrivilegedRegisters(regs.get());
			GSLivePerfCounters.Reset();
			Registers({{GIFRegAddress::FRAME_1, SWReg::Frame(TestFramePage, 10, GSPsm::C_32)},
				{GIFRegAddress::ZBUF_1, SWReg::Zbuf(TestDepthPage, GSPsm::Z_32, true)},
				{GIFRegAddress::SCISSOR_1, SWReg::Scissor(0, 639, 0, 447)}, {GIFRegAddress::XYOFFSET_1, 0},
				{GIFRegAddress::TEST_1, 0}, {GIFRegAddress::COLCLAMP, 1}, {GIFRegAddress::PRMODECONT, 1}});
		}

		void Registers(std::initializer_list<std::pair<GIFRegAddress, uint64_t>> writes)
		{
			GifStreamBuilder s;
			s.WriteRegisters(writes);
			SendGif(*renderer, GifPath::Path3, s.data(), s.size());
		}

		// A sprite from (x0, y0) to (x1, y1) in pixels; uv in texels when given (FST).
		void Sprite(int x0, int y0, int x1, int y1, uint32_t rgba, uint32_t z = 0, uint64_t prim = SWReg::Prim(GSPrimType::Sprite),
			const int* uv = nullptr)
		{
			GifStreamBuilder s;
			s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD}).PackedAD(static_cast<uint32_t>(GIFRegAddress::PRIM), prim);
			s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD})
				.PackedAD(static_cast<uint32_t>(GIFRegAddress::RGBAQ), GifReg::Rgbaq(rgba & 0xFF, (rgba >> 8) & 0xFF, (rgba >> 16) & 0xFF, rgba >> 24, 1.0f));
			for (int i = 0; i < 2; i++)
			{
				if (uv)
				{
					s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD})
						.PackedAD(static_cast<uint32_t>(GIFRegAddress::UV), GifReg::Uv(static_cast<uint32_t>(uv[2 * i] * 16), static_cast<uint32_t>(uv[2 * i + 1] * 16)));
				}
				const int x = i ? x1 : x0, y = i ? y1 : y0;
				s.Tag(1, GIFDataFormat::Packed, {GIFPackedRegister::AD})
					.PackedAD(static_cast<uint32_t>(GIFRegAddress::XYZ2), GifReg::Xyz(static_cast<uint32_t>(x * 16), static_cast<uint32_t>(y * 16), z));
			}
			SendGif(*renderer, GifPath::Path3, s.data(), s.size());
		}

		// Uploads w x h 32-bit texels to a C_32 buffer at block bp, bw wide, through an IMAGE transfer.
		void Upload32(uint32_t bp, uint32_t bw, int w, int h, const std::vector<uint32_t>& texels, uint32_t psm = GSPsm::C_32)
		{
			Registers({{GIFRegAddress::BITBLTBUF, SWReg::Bitbltbuf(bp, bw, psm)}, {GIFRegAddress::TRXPOS, 0},
				{GIFRegAddress::TRXREG, SWReg::Trxreg(static_cast<uint32_t>(w), static_cast<uint32_t>(h))},
				{GIFRegAddress::TRXDIR, GSTransferDirection::HostToLocal}});
			GifStreamBuilder s;
			s.Image({reinterpret_cast<const uint8_t*>(texels.data()), texels.size() * 4});
			SendGif(*renderer, GifPath::Path3, s.data(), s.size());
		}

		// Draws what is queued and waits for it.
		void Flush()
		{
			renderer->FlushWithReason(GSFlushContextChange);
			renderer->Sync();
		}

		uint32_t Pixel(int x, int y, uint32_t fbp = TestFramePage, uint32_t fbw = 10) const
		{
			return GSPsmInfoFor(GSPsm::C_32).readPixelXY(renderer->LocalMemory(), x, y, fbp * 32, fbw);
		}

		// Level 0 texel of a device texture, as stored.
		static uint32_t Texel(GSTexture* texture, int x, int y)
		{
			auto* t = static_cast<GSTextureNull*>(texture);
			uint32_t value;
			std::memcpy(&value, t->LevelData(0) + static_cast<size_t>(y) * t->LevelPitch(0) + static_cast<size_t>(x) * 4, 4);
			return value;
		}

		// The frame and depth page counters are all zero, and the texture ones too.
		bool NoPageUse() const
		{
			for (uint32_t page = 0; page < GSRendererSW::PageCount; page++)
				if (renderer->FrameDepthPageUse(page) || renderer->TexturePageUse(page))
					return false;
			return true;
		}

		double SyncPoints() const { return GSLivePerfCounters[GSPerfCounters::SyncPoint]; }
	};
} // namespace kvex::test
