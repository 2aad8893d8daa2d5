#include "core/GS/State/GSState.h"

#include "core/GS/Dump/GSDump.h"
#include "core/GS/Memory/GSPsmTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

// Image transfers between the EE and GS memory. Host-to-local data arrives in pieces: large ones
// go straight into local memory, smaller ones collect in the transfer buffer and are written by
// FlushPendingWrite, which every flush and every change of the transfer registers runs first.
// Local-to-host reads take the whole rectangle into the transfer buffer at once and hand it out
// piece by piece. The transfer buffer is 4 MB and never overrun: a transfer is cut to 4 MB and
// data past its size is dropped. Before a transfer touches memory, the queued draws that read or
// write the pages concerned are drawn.

namespace
{
	GSRect UnionOf(const GSRect& a, const GSRect& b)
	{
		return GSRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
	}

	// Bytes of a w x h rectangle at the given bits per pixel, cut to what the transfer buffer holds.
	int32_t TransferBytes(uint64_t w, uint64_t h, uint32_t bits)
	{
		const uint64_t bytes = (w * h * bits + 7) >> 3;
		return static_cast<int32_t>(std::min<uint64_t>(bytes, GSState::TransferBufferSize));
	}

	// A texel coordinate from S/Q or T/Q: at most 1.0, scaled to the texture size and rounded.
	// Guest floats may be anything; what lies far outside any texture (NaN included) only needs
	// to stay far outside, and must not overflow the conversion.
	int32_t TexelFromNormalized(float coord, int32_t size)
	{
		constexpr float limit = 1048576.0f;
		const float v = std::round(std::min(coord, 1.0f) * static_cast<float>(size));
		if (!(v > -limit))
			return -static_cast<int32_t>(limit);
		return static_cast<int32_t>(std::min(v, limit));
	}

	// The texel columns and rows (minimum and maximum) that a queued draw's vertices reach.
	GSRect TexelRangeOf(const GSGuestVertex* vertices, const uint16_t* indices, uint32_t count, bool fst, const GIFRegTEX0& TEX0)
	{
		GSRect range{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
		const int32_t tw = 1 << TEX0.TW;
		const int32_t th = 1 << TEX0.TH;
		for (uint32_t i = 0; i < count; i++)
		{
			const GSGuestVertex& v = vertices[indices[i]];
			int32_t u, w;
			if (fst)
			{
				u = static_cast<int32_t>((v.UV & 0x3FFF) >> 4);
				w = static_cast<int32_t>(((v.UV >> 16) & 0x3FFF) >> 4);
			}
			else
			{
				u = TexelFromNormalized(v.S / v.Q, tw);
				w = TexelFromNormalized(v.T / v.Q, th);
			}
			range.left = std::min(range.left, u);
			range.right = std::max(range.right, u);
			range.top = std::min(range.top, w);
			range.bottom = std::max(range.bottom, w);
		}
		return range;
	}

	// The texel rectangle a context's texture reads: the whole texture, or the region that the
	// region clamp and repeat modes name.
	GSRect TextureRectOf(const GSContextRegisters& c)
	{
		GSRect t{0, 0, 1 << c.TEX0.TW, 1 << c.TEX0.TH};
		const GIFRegCLAMP& clamp = c.CLAMP;
		if (clamp.WMS == GSWrapMode::RegionClamp)
		{
			t.left = static_cast<int32_t>(clamp.MINU);
			t.right = static_cast<int32_t>(clamp.MAXU);
		}
		else if (clamp.WMS == GSWrapMode::RegionRepeat)
		{
			t.left = static_cast<int32_t>(clamp.MAXU);
			t.right = static_cast<int32_t>(clamp.MAXU | clamp.MINU);
		}
		if (clamp.WMT == GSWrapMode::RegionClamp)
		{
			t.top = static_cast<int32_t>(clamp.MINV);
			t.bottom = static_cast<int32_t>(clamp.MAXV);
		}
		else if (clamp.WMT == GSWrapMode::RegionRepeat)
		{
			t.top = static_cast<int32_t>(clamp.MAXV);
			t.bottom = static_cast<int32_t>(clamp.MAXV | clamp.MINV);
		}
		return t;
	}

	// Base block and width of mip level 1-6.
	void MipLevelBuffer(const GSContextRegisters& c, uint32_t level, uint32_t& bp, uint32_t& bw)
	{
		const GIFRegMIPTBP1& m1 = c.MIPTBP1;
		const GIFRegMIPTBP2& m2 = c.MIPTBP2;
		switch (level)
		{
			case 1: bp = static_cast<uint32_t>(m1.TBP1); bw = static_cast<uint32_t>(m1.TBW1); break;
			case 2: bp = static_cast<uint32_t>(m1.TBP2); bw = static_cast<uint32_t>(m1.TBW2); break;
			case 3: bp = static_cast<uint32_t>(m1.TBP3); bw = static_cast<uint32_t>(m1.TBW3); break;
			case 4: bp = static_cast<uint32_t>(m2.TBP4); bw = static_cast<uint32_t>(m2.TBW4); break;
			case 5: bp = static_cast<uint32_t>(m2.TBP5); bw = static_cast<uint32_t>(m2.TBW5); break;
			default: bp = static_cast<uint32_t>(m2.TBP6); bw = static_cast<uint32_t>(m2.TBW6); break;
		}
	}

	// One side of a transfer: a rectangle of a buffer.
	struct TransferArea
	{
		uint32_t bp;
		uint32_t bw;
		uint32_t psm;
		GSRect rect;

		bool PagesOverlap(uint32_t bp2, uint32_t bw2, uint32_t psm2, const GSRect& rect2) const
		{
			return GSLocalMemory::PageRangesOverlap(bp, bw, psm, rect, bp2, bw2, psm2, rect2);
		}
	};

	// Whether a texture a queued draw samples (any mip level it may reach) lies in pages of area.
	bool TextureOverlaps(const TransferArea& area, const GSContextRegisters& c, const GSGuestVertex* vertices,
		const uint16_t* indices, uint32_t count, bool fst)
	{
		const GIFRegTEX0& TEX0 = c.TEX0;
		const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
		GSRect t = TextureRectOf(c);

		// A one-page-wide frame often draws from a texture declared wider than its buffer; only
		// the part the vertices reach can be read.
		if (c.FRAME.FBW == 1 && t.right - t.left > static_cast<int32_t>(TEX0.TBW) * 64)
		{
			const GSRect used = TexelRangeOf(vertices, indices, count, fst, TEX0);
			t.left = std::clamp(t.left, used.left, used.right);
			t.right = std::clamp(t.right, used.left, used.right);
			t.top = std::clamp(t.top, used.top, used.bottom);
			t.bottom = std::clamp(t.bottom, used.top, used.bottom);
		}

		if (area.PagesOverlap(static_cast<uint32_t>(TEX0.TBP0), static_cast<uint32_t>(TEX0.TBW), psm, t))
			return true;

		const GIFRegTEX1& TEX1 = c.TEX1;
		if (TEX1.MXL >= 1 && TEX1.MXL <= 6 && GSMinFilter::UsesMipmaps(TEX1.MMIN))
		{
			for (uint32_t level = static_cast<uint32_t>(TEX1.MXL); level >= 1; level--)
			{
				uint32_t bp, bw;
				MipLevelBuffer(c, level, bp, bw);
				const GSRect r{t.left >> level, t.top >> level, t.right >> level, t.bottom >> level};
				if (area.PagesOverlap(bp, bw, psm, r))
					return true;
			}
		}
		return false;
	}

	bool WritesFrame(const GSContextRegisters& c)
	{
		const GIFRegTEST& test = c.TEST;
		const bool alphaKillsAll = test.ATE && test.ATST == GSAlphaTestMethod::Never &&
								   (test.AFAIL == GSAlphaFailMode::Keep || test.AFAIL == GSAlphaFailMode::DepthOnly);
		const uint32_t stored = GSPsmInfoFor(static_cast<uint32_t>(c.FRAME.PSM)).frameMask & ~static_cast<uint32_t>(c.FRAME.FBMSK);
		return (!alphaKillsAll && stored != 0) || test.DATE;
	}

	bool UsesDepth(const GSContextRegisters& c)
	{
		const GIFRegTEST& test = c.TEST;
		const bool readsDepth = test.ZTE && (test.ZTST == GSDepthTestMethod::GreaterEqual || test.ZTST == GSDepthTestMethod::Greater);
		if (test.ATE && test.ATST == GSAlphaTestMethod::Never && test.AFAIL != GSAlphaFailMode::DepthOnly)
			return readsDepth;
		return readsDepth || c.ZBUF.ZMSK == 0;
	}

	// Whether a buffer at block bp is the one a transfer side names or shares pages with it.
	bool BufferHit(const TransferArea& side, uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& drawRect)
	{
		return side.bp == bp || side.PagesOverlap(bp, bw, psm, drawRect);
	}
} // namespace

void GSState::RecordTransfer(uint32_t kind, const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
{
	s_lastTransferDraw = static_cast<uint64_t>(s_drawCounter);
	if (!m_transferRecords.empty())
	{
		GSTransferRecord& last = m_transferRecords.back();
		if (last.kind == kind && last.BITBLTBUF.DBP == BITBLTBUF.DBP)
		{
			last.rect = UnionOf(last.rect, rect);
			last.drawNumber = s_drawCounter;
			last.movedOnGpu = false;
			return;
		}
	}
	m_transferRecords.push_back(GSTransferRecord{BITBLTBUF, s_drawCounter, rect, kind, false});
}

void GSState::WriteImageData(const uint8_t* src, int len)
{
	if (env.TRXDIR.XDIR == GSTransferDirection::None)
		return;

	CheckTransferOverlap(true, false);

	GSTransferState& t = m_transfer;
	if (t.total == 0)
		t.total = TransferBytes(static_cast<uint32_t>(t.w), static_cast<uint32_t>(t.h),
			GSPsmInfoFor(static_cast<uint32_t>(t.BITBLTBUF.DPSM)).transferBits);

	len = std::min(len, t.total - t.end);
	if (len <= 0)
	{
		env.TRXDIR.XDIR = GSTransferDirection::None;
		return;
	}

	if (t.end == 0)
	{
		const GSRect rect = {t.rect[0], t.rect[1], t.rect[2], t.rect[3]};
		RecordTransfer(GSTransferRecord::HostToLocal, t.BITBLTBUF, rect);
		if (len >= t.total)
		{
			// The whole image in one piece: write it without buffering.
			OnVideoMemoryWritten(t.BITBLTBUF, rect);
			GSPsmInfoFor(static_cast<uint32_t>(t.BITBLTBUF.DPSM)).UploadImage(m_mem, t.x, t.y, src, t.total, t.BITBLTBUF, t.TRXPOS, t.TRXREG);
			t.start = t.total;
			t.end = t.total;
			s_uploadCounter++;
			GSLivePerfCounters[GSPerfCounters::Swizzle] += static_cast<uint64_t>(len);
			env.TRXDIR.XDIR = GSTransferDirection::None;
			return;
		}
	}

	std::memcpy(t.buffer + t.end, src, static_cast<size_t>(len));
	t.end += len;
	if (t.end >= t.total)
		FlushPendingWrite();
}

void GSState::FlushPendingWrite()
{
	GSTransferState& t = m_transfer;
	if (!t.writeActive || t.end <= t.start)
		return;

	const int n = t.end - t.start;
	const GSPsmInfo& info = GSPsmInfoFor(static_cast<uint32_t>(t.BITBLTBUF.DPSM));
	GSRect rect = {t.rect[0], t.rect[1], t.rect[2], t.rect[3]};
	if (t.end < t.total && !m_options.softwareRenderer)
	{
		// Only the rows written so far change; a hardware renderer need not drop the rest.
		const int64_t width = int64_t{rect.right} - rect.left;
		const int64_t area = width * (int64_t{rect.bottom} - rect.top);
		const int64_t pixels = (int64_t{n} * 8 + info.transferBits - 1) / info.transferBits;
		if (pixels < area)
		{
			const int64_t rows = std::max<int64_t>((pixels + width - 1) / width, info.blockSize.height);
			rect.bottom = static_cast<int32_t>(rect.top + rows);
			if (!m_transferRecords.empty() && m_transferRecords.back().BITBLTBUF.DBP == t.BITBLTBUF.DBP)
			{
				GSTransferRecord& last = m_transferRecords.back();
				last.rect = UnionOf(last.rect, rect);
				s_lastTransferDraw = static_cast<uint64_t>(s_drawCounter);
			}
		}
	}

	OnVideoMemoryWritten(t.BITBLTBUF, rect);
	info.UploadImage(m_mem, t.x, t.y, t.buffer + t.start, n, t.BITBLTBUF, t.TRXPOS, t.TRXREG);
	t.start += n;
	GSLivePerfCounters[GSPerfCounters::Swizzle] += static_cast<uint64_t>(n);
	s_uploadCounter++;
	if (t.start >= t.total)
		env.TRXDIR.XDIR = GSTransferDirection::None;
}

void GSState::CheckTransferOverlap(bool write, bool read)
{
	const GIFRegBITBLTBUF& blit = env.BITBLTBUF;
	const GIFRegTRXPOS& pos = env.TRXPOS;
	const int32_t w = static_cast<int32_t>(env.TRXREG.RRW);
	const int32_t h = static_cast<int32_t>(env.TRXREG.RRH);
	const int32_t dx = static_cast<int32_t>(pos.DSAX), dy = static_cast<int32_t>(pos.DSAY);
	const int32_t sx = static_cast<int32_t>(pos.SSAX), sy = static_cast<int32_t>(pos.SSAY);
	const TransferArea dst{static_cast<uint32_t>(blit.DBP), static_cast<uint32_t>(blit.DBW), static_cast<uint32_t>(blit.DPSM),
		GSRect{dx, dy, dx + w, dy + h}};
	const TransferArea src{static_cast<uint32_t>(blit.SBP), static_cast<uint32_t>(blit.SBW), static_cast<uint32_t>(blit.SPSM),
		GSRect{sx, sy, sx + w, sy + h}};

	const uint32_t frameReason = write && read ? GSFlushLocalToLocalToTextureOrClut : write ? GSFlushUploadToFrame : GSFlushDownloadFifo;
	const uint32_t depthReason = write && read ? GSFlushLocalToLocalToTextureOrClut : write ? GSFlushUploadToDepth : GSFlushDownloadFifo;

	// A flush empties every slot, so the count read again after it ends the scan.
	for (int32_t i = 0; i < m_slotCount; i++)
	{
		const GSIndexBuffer& ib = m_indexBuffers[i];
		if (ib.count == 0)
			continue;
		const bool current = i == m_currentSlot;
		const GSDrawingEnvironment& e = current ? queuedEnv : m_slotStates[i].env;
		const int32_t contextIndex = current ? m_pendingContext : m_slotStates[i].contextIndex;
		const GSRect& drawRect = current ? m_drawRect : m_slotStates[i].drawRect;
		const GSContextRegisters& c = e.CTXT[contextIndex >= 0 ? (contextIndex & 1) : static_cast<int32_t>(e.PRIM.CTXT)];

		if (write && e.PRIM.TME && TextureOverlaps(dst, c, m_vertexBuffers[i].vertices, ib.indices, ib.count, m_prim->FST))
		{
			FlushWithReason(GSFlushUploadToTextureOrClut);
			continue;
		}

		if (WritesFrame(c))
		{
			const uint32_t fbp = c.FRAME.Block();
			const uint32_t fbw = static_cast<uint32_t>(c.FRAME.FBW);
			const uint32_t psm = static_cast<uint32_t>(c.FRAME.PSM);
			if ((write && BufferHit(dst, fbp, fbw, psm, drawRect)) || (read && BufferHit(src, fbp, fbw, psm, drawRect)))
			{
				FlushWithReason(frameReason);
				continue;
			}
		}

		if (UsesDepth(c))
		{
			const uint32_t zbp = c.ZBUF.Block();
			const uint32_t fbw = static_cast<uint32_t>(c.FRAME.FBW);
			const uint32_t psm = static_cast<uint32_t>(c.ZBUF.PSM);
			if ((write && BufferHit(dst, zbp, fbw, psm, drawRect)) || (read && BufferHit(src, zbp, fbw, psm, drawRect)))
				FlushWithReason(depthReason);
		}
	}

	if (write)
	{
		const uint32_t first = GSLocalMemory::BlockNumberAt(dst.bp, dst.bw, dst.psm, dst.rect);
		const uint32_t last = (GSLocalMemory::LastBlockOfRect(dst.bp, dst.bw, dst.psm, dst.rect) & ~31u) + 32;
		m_mem.Clut().InvalidateRange(first, last, false);
	}
}

void GSState::PrepareLocalRead(uint8_t*, int qwords)
{
	GSTransferState& t = m_transfer;
	if (qwords <= 0 || t.total != 0 || env.TRXDIR.XDIR == GSTransferDirection::None)
		return;

	CheckTransferOverlap(false, true);

	const GIFRegTRXPOS& pos = env.TRXPOS;
	const GIFRegTRXREG& size = env.TRXREG;
	t.total = TransferBytes(size.RRW, size.RRH, GSPsmInfoFor(static_cast<uint32_t>(env.BITBLTBUF.SPSM)).transferBits);
	if (t.end >= t.total)
		return;

	const int32_t x = static_cast<int32_t>(pos.SSAX), y = static_cast<int32_t>(pos.SSAY);
	const GSRect rect{x, y, x + static_cast<int32_t>(size.RRW), y + static_cast<int32_t>(size.RRH)};
	// Only before the first byte: a renderer holding this memory writes it back once.
	if (t.x == x && t.y == y)
		OnVideoMemoryRead(env.BITBLTBUF, rect, false);

	GSLocalMemory::ReadBackImageFunction(m_mem, t.x, t.y, t.buffer, t.total, env.BITBLTBUF, pos, size);
}

void GSState::ReadImageData(uint8_t* dst, int len)
{
	GSTransferState& t = m_transfer;
	if (len <= 0 || t.total == 0 || env.TRXDIR.XDIR == GSTransferDirection::None)
		return;

	CheckTransferOverlap(false, true);

	len = std::min(len, t.total - t.end);
	if (len <= 0)
		return;
	std::memcpy(dst, t.buffer + t.end, static_cast<size_t>(len));
	t.end += len;
	if (t.end >= t.total)
		env.TRXDIR.XDIR = GSTransferDirection::None;
}

void GSState::CopyOutTransfer(uint8_t* dst, int qwords)
{
	if (qwords <= 0)
		return;
	// Anything beyond the 4 MB buffer is cut anyway; this keeps the byte count an int.
	const int len = static_cast<int>(std::min<int64_t>(int64_t{qwords} * 16, TransferBufferSize));
	ReadImageData(dst, len);
	if (m_dump)
		m_dump->AppendReadFifo(static_cast<uint32_t>(qwords));
}

void GSState::SnapshotLocalMemory(uint8_t* dst, int qwords, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,
	const GIFRegTRXREG& TRXREG)
{
	const int32_t total = TransferBytes(TRXREG.RRW, TRXREG.RRH, GSPsmInfoFor(static_cast<uint32_t>(BITBLTBUF.SPSM)).transferBits);
	const int32_t len = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(qwords, 0) * 16, total));
	if (len <= 0)
		return;

	struct AlignedFree
	{
		void operator()(uint8_t* p) const { std::free(p); }
	};
	const size_t bytes = (static_cast<size_t>(total) + 31) & ~size_t{31};
	std::unique_ptr<uint8_t, AlignedFree> buffer(static_cast<uint8_t*>(std::aligned_alloc(32, bytes)));
	if (!buffer)
		return;

	int x = static_cast<int>(TRXPOS.SSAX), y = static_cast<int>(TRXPOS.SSAY);
	GSLocalMemory::ReadBackImageFunction(m_mem, x, y, buffer.get(), total, BITBLTBUF, TRXPOS, TRXREG);
	std::memcpy(dst, buffer.get(), static_cast<size_t>(len));
}
