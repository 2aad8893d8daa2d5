/*
 * Builds, for each test, a cache over zeroed GS memory and takes it down again with checks on its
 * byte counters and on the device's live textures. Targets and sources are put together by hand
 * here and handed to the cache through the inspector, which adds their textures to the counters
 * that the teardown compares. Pixel checks read a texel back as a 32-bit word and hold it against
 * the same pixel decoded from GS memory. A record's fields have to be set before it is handed
 * over, because the counting looks at them at that moment.
 */
#include "GSTextureCacheFixture.h"

#include "core/GS/Memory/GSPsmRelations.h"
#include "core/GS/Memory/GSPsmTable.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Null/GSNullTexels.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"

#include <cmath>
#include <cstring>

namespace kvex::test
{
	void GSTextureCacheTest::SetUp()
	{
		std::memset(host.memory.vm8(), 0, GSLocalMemory::MemorySize);
		RecreateCache();
	}

	void GSTextureCacheTest::TearDown()
	{
		// Null when creation failed: the fatal assertion in RecreateCache then returned before an
		// inspector was made, and teardown still runs.
		if (cache)
		{
			EXPECT_TRUE(CountersExact()) << "after the test";
		}
		// The inspector refers to the cache, so it goes first. The cache goes before the device
		// checks, because its textures have to be back in the pool by then, and Teardown precedes
		// the final count, which includes pooled ones.
		inspector.reset();
		cache.reset();
		EXPECT_EQ(GSActiveTextureCache, nullptr);
		EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u) << "the cache left textures outside the pool";
		device.Teardown();
		EXPECT_EQ(device.LiveTextureCount(), 0u);
	}

	void GSTextureCacheTest::RecreateCache(size_t scratchBytes, GSTextureCacheHost* cacheHost)
	{
		inspector.reset();
		// Released before Create runs; a plain assignment would destroy the old cache only after
		// the new one had been built.
		cache.reset();
		cache = GSTextureCache::Create(cacheHost ? *cacheHost : host, nullptr, scratchBytes);
		ASSERT_TRUE(cache);
		inspector = std::make_unique<GSTextureCacheInspector>(*cache);
	}

	GSTextureCache::Target* GSTextureCacheTest::MakeTarget(int32_t kind, uint32_t bp, uint32_t bw, uint32_t psm, GSSize size,
		float scale)
	{
		// Rounded up so that a fractional scale still covers the last pixel: 101 pixels at 1.5
		// give 151.5, so 152 texels.
		const int32_t width = static_cast<int32_t>(std::ceil(static_cast<float>(size.width) * scale));
		const int32_t height = static_cast<int32_t>(std::ceil(static_cast<float>(size.height) * scale));
		GSTexture* texture = kind == GSTextureCache::DepthTarget ?
								 device.FetchDepthStencil(width, height, true, true) :
								 device.FetchPooledTexture(KindRenderTarget | KindFeedback, width, height, 1, GSTextureFormat::RGBA8,
									 true, true);
		// Checked before the target is allocated, so a failed fetch leaves nothing to free and the
		// cache unchanged.
		if (!texture)
			return nullptr;
		auto* target = new Target(MakeBufferTEX0(bp, bw, psm), kind);
		target->host_texture = texture;
		target->gs_size = size;
		target->upscale = scale;
		target->color_channels_ok = 1;
		target->alpha_lo_nibble_ok = 1;
		target->alpha_hi_nibble_ok = 1;
		target->ExtendValidArea({0, 0, size.width, size.height}, false);
		// Comes after the texture is attached, since adoption counts only a texture that is
		// already there. From here the cache's list holds the target.
		inspector->AdoptTarget(target);
		return target;
	}

	GSTextureCache::Target* GSTextureCacheTest::PatternTarget(int32_t kind, uint32_t bp, uint32_t bw, uint32_t psm, GSSize size,
		uint32_t seed, float scale)
	{
		// The pattern has to be in memory before the refresh below, which uploads from there. It
		// stays in memory even when no target can be made.
		FillBufferPattern(host.memory, {bp, bw, psm}, {0, 0, size.width, size.height}, seed, 0x00FFFFFFu);
		Target* t = MakeTarget(kind, bp, bw, psm, size, scale);
		if (!t)
			return nullptr;
		// Marks the full size dirty in the target's own format and width, with all of the format's
		// channels, so that the refresh has the whole rectangle to load.
		t->AddDirtyArea({0, 0, size.width, size.height}, psm, bw, GSPsmChannelMask(psm), false);
		t->RefreshFromMemory(true);
		return t;
	}

	testing::AssertionResult GSTextureCacheTest::TextureShowsMemory(GSTexture* texture, uint32_t bp, uint32_t bw, uint32_t psm,
		const GSRect& rect, int32_t memoryRowOffset)
	{
		const GSPsmInfo& info = GSPsmInfoFor(psm);
		for (int32_t y = rect.top; y < rect.bottom; y++)
		{
			for (int32_t x = rect.left; x < rect.right; x++)
			{
				uint32_t expected = info.readPixelXY(host.memory, x, y + memoryRowOffset, bp, bw);
				// For example, the pixel 0x801F becomes 0x800000F8: red 31 moves up to 0xF8 with
				// its low three bits zero, and the top bit becomes alpha 0x80.
				if (info.transferBits == 16)
				{
					// The texture holds the 16-bit pixel expanded: 5 bits per channel, alpha bit 0x80.
					expected = ((expected & 0x1F) << 3) | ((expected & 0x3E0) << 6) | ((expected & 0x7C00) << 9) |
							   ((expected & 0x8000) ? 0x80000000u : 0u);
				}
				const uint32_t texel = TexelWordAt(texture, x, y);
				if (texel != expected)
					return testing::AssertionFailure() << "pixel " << x << "," << y << ": texture " << std::hex << texel
													   << ", memory " << expected;
			}
		}
		return testing::AssertionSuccess();
	}

	GSTextureCache::Source* GSTextureCacheTest::MakeSource(const GIFRegTEX0& TEX0, GSTextureCache::SourceRegion region,
		Target* target)
	{
		auto* source = new Source(TEX0, {});
		source->tex_region = region;
		// TW and TH are powers of two, so a TW of 8 passes a width of 256. The texture takes the
		// size of the resulting rectangle, not of the whole TEX0 texture.
		const GSRect rect = GSTextureCache::RegionRect(region, 1 << TEX0.TW, 1 << TEX0.TH);
		source->host_texture = device.FetchPooledTexture(0, rect.right - rect.left, rect.bottom - rect.top, 1,
			GSTextureFormat::RGBA8, false, true);
		source->gs_size = {rect.right - rect.left, rect.bottom - rect.top};
		// Set before registration, which picks the target or the source byte counter by
		// source_target.
		if (target)
		{
			source->source_target = target;
			source->made_from_target = 1;
			source->origin_tex0 = target->tex0_value;
		}
		// The index needs the page span to register the source. The span depends on the
		// texture_preloading option, so a test sets that option before calling this.
		source->ComputePageSpan(host.memory, host.options.texture_preloading);
		if (!inspector->RegisterSource(source))
		{
			delete source;
			return nullptr;
		}
		return source;
	}

	GIFRegTEX0 MakeBufferTEX0(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t tw, uint32_t th)
	{
		GIFRegTEX0 TEX0{};
		TEX0.TBP0 = bp;
		TEX0.TBW = bw;
		TEX0.PSM = psm;
		TEX0.TW = tw;
		TEX0.TH = th;
		return TEX0;
	}

	GSTransferRecord MakeTransferRecord(uint32_t dbp, uint32_t dbw, uint32_t dpsm, const GSRect& rect, int64_t draw, uint32_t kind)
	{
		GSTransferRecord record{};
		record.BITBLTBUF.DBP = dbp;
		record.BITBLTBUF.DBW = dbw;
		record.BITBLTBUF.DPSM = dpsm;
		record.drawNumber = draw;
		record.rect = rect;
		record.kind = kind;
		return record;
	}

	uint32_t TexelWordAt(GSTexture* texture, int32_t x, int32_t y)
	{
		auto* null = dynamic_cast<GSTextureNull*>(texture);
		// A null pointer also ends here, as the cast of null gives null.
		if (!null)
			return 0;
		// Needed before the read: a target fresh from MakeTarget still has its clear pending, and
		// the texel would not show it yet.
		null->ResolveState();
		const GSTextureNull::Texel t = null->ReadTexel(x, y);
		const GSTextureFormat format = null->Format();
		if (format == GSTextureFormat::D32FS8 || format == GSTextureFormat::R32F)
			return GSNullTexels::DepthToZ(t[0]);
		if (format == GSTextureFormat::R16UI || format == GSTextureFormat::R32UI)
			return static_cast<uint32_t>(t[0]);
		// Red and alpha at 1.0 with green and blue at 0 give 0xFF0000FF. The cast keeps the top
		// shift unsigned, as a byte of 0x80 or more reaches bit 31.
		return GSNullTexels::UnormToByte(t[0]) | (GSNullTexels::UnormToByte(t[1]) << 8) | (GSNullTexels::UnormToByte(t[2]) << 16) |
			   (static_cast<uint32_t>(GSNullTexels::UnormToByte(t[3])) << 24);
	}
} // namespace kvex::test
