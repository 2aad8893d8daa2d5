#pragma once

#include "GSMemoryPatterns.h"
#include "GSTextureCacheInspector.h"
#include "RecordingDevice.h"

#include "core/Config/OlvixConfig.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheHost.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kvex::test
{
	// The renderer as the texture cache sees it: a GS memory, an options record and an upscale
	// factor, each for the test to set.
	class FakeTextureCacheHost : public GSTextureCacheHost
	{
	public:
		// Its own GS memory, or a GS state's (only one memory can exist at a time).
		explicit FakeTextureCacheHost(GSLocalMemory* external = nullptr)
			: m_ownMemory(external ? nullptr : std::make_unique<GSLocalMemory>())
			, memory(external ? *external : *m_ownMemory)
		{
		}

	private:
		std::unique_ptr<GSLocalMemory> m_ownMemory;

	public:
		GSLocalMemory& memory;
		OlvixConfig::GraphicsOptions options;
		float upscale = 1.0f;
		uint64_t drawCounter = 0;
		std::vector<GSTransferRecord> transfers;

		// The draw the cache looks sources up for.
		GIFRegFRAME frame{};
		GIFRegZBUF zbuf{};
		bool textureIsTarget = false;
		bool frameMatchesTarget = false;
		bool shuffle = false;
		// The TEX0 of mip level n at index n, for the levels given; the default for the others.
		std::vector<GIFRegTEX0> mipLevels;
		// The moves OffsetDrawPosition was asked for: frame and depth page deltas, x, y.
		std::vector<std::array<int32_t, 4>> drawMoves;

		GSLocalMemory& LocalMemory() override { return memory; }
		GIFRegTEX0 Tex0ForMipLevel(const GIFRegTEX0& TEX0, int32_t level) const override
		{
			if (level >= 0 && static_cast<size_t>(level) < mipLevels.size())
				return mipLevels[static_cast<size_t>(level)];
			return GSTextureCacheHost::Tex0ForMipLevel(TEX0, level);
		}
		GIFRegFRAME DrawFrame() const override { return frame; }
		GIFRegZBUF DrawZbuf() const override { return zbuf; }
		bool TextureIsTarget() const override { return textureIsTarget; }
		bool FrameMatchesTarget(uint32_t, bool) const override { return frameMatchesTarget; }
		bool ShuffleSource(const GSTextureCache::Source&) override { return shuffle; }
		void OffsetDrawPosition(int32_t framePages, int32_t depthPages, int32_t x, int32_t y) override
		{
			drawMoves.push_back({framePages, depthPages, x, y});
		}
		const OlvixConfig::GraphicsOptions& Options() const override { return options; }
		float UpscaleMultiplier() const override { return upscale; }
		uint64_t DrawCounter() const override { return drawCounter; }
		std::vector<GSTransferRecord>& TransferRecords() override { return transfers; }

		// The renderer type it reports, and the replacement draws it was handed: each one's
		// configuration as submitted and its rectangle (GS pixels).
		GSRendererType rendererType = GSRendererType::VK;
		std::vector<GSHardwareDrawConfig> replacementDraws;
		std::vector<GSRect> replacementRects;
		GSRendererType RendererType() const override { return rendererType; }
		GSHardwareDrawConfig* PrepareHLEHardwareDraw(GSTexture* colorTarget, GSTexture* depthTarget, float, GSTexture* texture,
			float, const GSRect& rect) override
		{
			m_pendingDraw = GSHardwareDrawConfig{};
			m_pendingDraw.color_target = colorTarget;
			m_pendingDraw.depth_target = depthTarget;
			m_pendingDraw.sampled_texture = texture;
			replacementRects.push_back(rect);
			return &m_pendingDraw;
		}
		void EndHLEHardwareDraw() override { replacementDraws.push_back(m_pendingDraw); }

	private:
		GSHardwareDrawConfig m_pendingDraw;
	};

	// A texture cache over a zeroed GS memory, the recording device (active for the test) and a
	// fake host, with the inspector. After every test the byte counters must equal the sums of the
	// textures, and once the cache is gone no texture may live outside the device's pool.
	class GSTextureCacheTest : public testing::Test
	{
	protected:
		using Target = GSTextureCache::Target;
		using Source = GSTextureCache::Source;

		// externalMemory: the GS memory of a GS state the test drives, made before the fixture.
		explicit GSTextureCacheTest(GSLocalMemory* externalMemory = nullptr)
			: host(externalMemory)
		{
		}

		FakeTextureCacheHost host;
		RecordingDevice device;
		ActiveDeviceScope active{&device};
		std::unique_ptr<GSTextureCache> cache;
		std::unique_ptr<GSTextureCacheInspector> inspector;

		void SetUp() override;
		void TearDown() override;

		// Makes the cache again, for tests of construction; the old one goes first. A host given
		// here (it must outlive the cache) stands in for the fake one.
		void RecreateCache(size_t scratchBytes = GSTextureCache::TexelScratchBytes, GSTextureCacheHost* cacheHost = nullptr);

		// A target of the buffer at the front of its list, with a texture of size x scale fetched
		// as the cache's targets are (colour: render target with feedback, RGBA8; depth: the
		// device's depth kind, D32FS8), pending a clear to 0, valid over the whole size and with
		// every channel flag set. Null when no texture can be had.
		Target* MakeTarget(int32_t kind, uint32_t bp, uint32_t bw, uint32_t psm, GSSize size, float scale = 1.0f);
		// A target whose texture holds the buffer's pattern in GS memory over its size (uploaded as
		// a refresh does). The values fit 24 bits, which a float depth holds exactly.
		Target* PatternTarget(int32_t kind, uint32_t bp, uint32_t bw, uint32_t psm, GSSize size, uint32_t seed, float scale = 1.0f);
		// Whether the texture holds GS memory's pixels of the buffer over rect (texture pixel (x, y)
		// against buffer pixel (x, y + memoryRowOffset)); 16-bit pixels as a refresh expands them.
		testing::AssertionResult TextureShowsMemory(GSTexture* texture, uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect,
			int32_t memoryRowOffset = 0);

		// A registered source of TEX0 over its region with an own RGBA8 texture of the region's
		// size; made from target (counted with the targets) when one is given.
		Source* MakeSource(const GIFRegTEX0& TEX0, GSTextureCache::SourceRegion region = {}, Target* target = nullptr);

		// The counters against the inspector's sums, for after each operation.
		testing::AssertionResult CountersExact() const { return inspector->CountersMatch(); }
	};

	GIFRegTEX0 MakeBufferTEX0(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t tw = 0, uint32_t th = 0);
	// A transfer record of a write of rect into the buffer (dbp, dbw, dpsm) at draw number draw.
	GSTransferRecord MakeTransferRecord(uint32_t dbp, uint32_t dbw, uint32_t dpsm, const GSRect& rect, int64_t draw,
		uint32_t kind = GSTransferRecord::HostToLocal);

	// A texel of a null-device texture (a pending clear performed first) as a word: RGBA8 with red in
	// the low byte, depth as the GS Z value it stands for, integer formats as their value.
	uint32_t TexelWordAt(GSTexture* texture, int32_t x, int32_t y);
} // namespace kvex::test
