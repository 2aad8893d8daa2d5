/*
 * Runs pixel uploads as real GIF packets so that the texture cache under test sees the resulting
 * writes to GS memory. Upload sets up the transfer registers, packs the pixels, and sends both
 * through the GS state, whose write callback invalidates the cache. The callback needs the pointer
 * that SetUp stores and TearDown clears.
 */
#include "GSTextureCacheUploads.h"

#include "GifStreamBuilder.h"

#include "core/GS/Memory/GSPsmTable.h"

#include <cstring>
#include <vector>

namespace kvex::test
{
	void CacheForwardingRenderer::OnVideoMemoryWritten(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
	{
		RecordingRenderer::OnVideoMemoryWritten(BITBLTBUF, rect);
		if (cache)
			cache->InvalidateWrittenArea(GSBufferLayout(static_cast<uint32_t>(BITBLTBUF.DBP), static_cast<uint32_t>(BITBLTBUF.DBW),
											 static_cast<uint32_t>(BITBLTBUF.DPSM)),
				rect, true);
	}

	void GSTextureCacheUploadTest::SetUp()
	{
		GSTextureCacheTest::SetUp();
		gs.cache = cache.get();
	}

	void GSTextureCacheUploadTest::TearDown()
	{
		// Detached before the base tears down, because the state sits in the first base class and
		// outlives the fixture's cache.
		gs.cache = nullptr;
		GSTextureCacheTest::TearDown();
	}

	void GSTextureCacheUploadTest::Upload(uint32_t dbp, uint32_t dbw, uint32_t dpsm, int32_t x, int32_t y, int32_t w,
		int32_t h, uint32_t (*value)(int32_t, int32_t))
	{
		GIFRegBITBLTBUF blit{};
		blit.DBP = dbp;
		blit.DBW = dbw;
		blit.DPSM = dpsm;
		GIFRegTRXPOS pos{};
		pos.DSAX = static_cast<uint32_t>(x);
		pos.DSAY = static_cast<uint32_t>(y);
		GIFRegTRXREG size{};
		size.RRW = static_cast<uint32_t>(w);
		size.RRH = static_cast<uint32_t>(h);

		const uint32_t bits = GSPsmInfoFor(dpsm).transferBits;
		std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * bits / 8);
		for (int32_t j = 0; j < h; j++)
		{
			for (int32_t i = 0; i < w; i++)
			{
				const uint32_t v = value(i, j);
				const size_t n = static_cast<size_t>(j) * w + i;
				// Two 4-bit pixels share a byte, the even one in the low nibble: n = 5 lands in
				// the high half of byte 2.
				if (bits == 4)
					bytes[n / 2] |= static_cast<uint8_t>((v & 0xF) << ((n & 1) * 4));
				else
					std::memcpy(&bytes[n * bits / 8], &v, bits / 8);
			}
		}

		GifStreamBuilder s;
		// TRXDIR comes last because writing it starts the transfer with the other registers as
		// they stand.
		s.WriteRegisters({{GIFRegAddress::BITBLTBUF, blit.U64}, {GIFRegAddress::TRXPOS, pos.U64},
			{GIFRegAddress::TRXREG, size.U64}, {GIFRegAddress::TRXDIR, 0}});
		s.Image(bytes, true);
		SendGif(gs, GifPath::Path2, s.data(), s.size());

		host.transfers = gs.TransferRecords();
		host.drawCounter = static_cast<uint64_t>(GSState::s_drawCounter.load());
	}
} // namespace kvex::test
