#pragma once

#include "GSTextureCacheFixture.h"
#include "RecordingRenderer.h"

#include <cstdint>

namespace kvex::test
{
	// A GS state whose host writes reach the texture cache, as the hardware renderer's do.
	class CacheForwardingRenderer : public RecordingRenderer
	{
	public:
		GSTextureCache* cache = nullptr;

		void OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect) override;
	};

	// Made before the cache fixture, whose host then uses the state's GS memory.
	struct CacheForwardingRendererHolder
	{
		CacheForwardingRenderer gs;
	};

	// The texture cache fixture over the GS memory of a GS state that real GIF IMAGE uploads go
	// through. After each upload the fake host's transfer records and draw counter are the state's.
	class GSTextureCacheUploadTest : private CacheForwardingRendererHolder, public GSTextureCacheTest
	{
	protected:
		GSTextureCacheUploadTest()
			: GSTextureCacheTest(&gs.LocalMemory())
		{
		}

		void SetUp() override;
		void TearDown() override;

		GSLocalMemory& Memory() { return gs.LocalMemory(); }
		CacheForwardingRenderer& State() { return gs; }

		// A host-to-local upload of w x h pixels at (x, y) of the buffer, pixel (i, j) taking
		// value(i, j) in the format's own bits.
		void Upload(uint32_t dbp, uint32_t dbw, uint32_t dpsm, int32_t x, int32_t y, int32_t w, int32_t h,
			uint32_t (*value)(int32_t, int32_t));
	};
} // namespace kvex::test
