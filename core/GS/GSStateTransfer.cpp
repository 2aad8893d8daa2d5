#include "core/GS/GSState.h"

#include "core/GS/GSPsmTable.h"

#include <algorithm>
#include <cstring>

// Host-to-local image data. Large pieces go straight into local memory; smaller ones collect in
// the transfer buffer and are written by FlushPendingWrite, which every flush and every change
// of the transfer registers runs first. The transfer buffer is 4 MB and never overrun: a
// transfer is cut to 4 MB and data past its size is dropped.

void GSState::WriteImageData(const uint8_t* src, int len)
{
	if (env.TRXDIR.XDIR == 3)
		return;

	GSTransferState& t = m_transfer;
	if (t.total == 0)
	{
		const int64_t bits = static_cast<int64_t>(t.w) * t.h * GSPsmInfoFor(static_cast<uint32_t>(t.BITBLTBUF.DPSM)).transferBits;
		t.total = static_cast<int32_t>(std::min<int64_t>((bits + 7) >> 3, static_cast<int64_t>(TransferBufferSize)));
	}

	len = std::min(len, t.total - t.end);
	if (len <= 0)
	{
		env.TRXDIR.XDIR = 3;
		return;
	}

	if (t.end == 0)
	{
		s_lastTransferDraw = static_cast<uint64_t>(s_drawCounter);
		if (len >= t.total)
		{
			// The whole image in one piece: write it without buffering.
			const GSRect rect = {t.rect[0], t.rect[1], t.rect[2], t.rect[3]};
			OnVideoMemoryWritten(t.BITBLTBUF, rect);
			GSPsmInfoFor(static_cast<uint32_t>(t.BITBLTBUF.DPSM)).UploadImage(m_mem, t.x, t.y, src, t.total, t.BITBLTBUF, t.TRXPOS, t.TRXREG);
			t.start = t.total;
			t.end = t.total;
			s_uploadCounter++;
			env.TRXDIR.XDIR = 3;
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
	const GSRect rect = {t.rect[0], t.rect[1], t.rect[2], t.rect[3]};
	OnVideoMemoryWritten(t.BITBLTBUF, rect);
	GSPsmInfoFor(static_cast<uint32_t>(t.BITBLTBUF.DPSM)).UploadImage(m_mem, t.x, t.y, t.buffer + t.start, n, t.BITBLTBUF, t.TRXPOS, t.TRXREG);
	t.start += n;
	GSLivePerfCounters[GSPerfCounters::Swizzle] += n;
	s_uploadCounter++;
	if (t.start >= t.total)
		env.TRXDIR.XDIR = 3;
}

void GSState::CopyLocalToLocal()
{
}
