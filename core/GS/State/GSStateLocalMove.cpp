#include "core/GS/State/GSState.h"

#include "core/GS/Memory/GSPsmTable.h"

#include <algorithm>

// Local-to-local moves: a rectangle of GS memory copied to another place on the CPU, possibly in
// another format and possibly overlapping itself. Pixels are copied raw, without colour
// conversion; a narrower destination keeps the low bits. The order in which pixels are copied
// decides what an overlapping move leaves behind, so it follows the direction bits and the page
// layout exactly.

namespace
{
	// One side of a move: a buffer in a format, with what its element addresses need.
	struct MoveSide
	{
		const GSPsmInfo* info;
		uint32_t bp;
		uint32_t bwPages;
		uint32_t elementsPerBlock;

		MoveSide(uint32_t bp_, uint32_t bw, uint32_t psm)
			: info(&GSPsmInfoFor(psm))
			, bp(bp_)
			, bwPages(bw >> (info->swizzle.pageShiftX - 6))
			, elementsPerBlock(2048u / info->storageBits)
		{
		}

		// Element address of pixel (x, y) in the format's own unit, by the layout rules every
		// format shares: page and block from the base and width, wrapped at 4 MB, then the
		// in-page row and column offsets; columns repeat every 2,048 pixels.
		uint32_t Address(int x, int y) const
		{
			const GSSwizzleInfo& s = info->swizzle;
			const uint32_t uy = static_cast<uint32_t>(y);
			const uint32_t elementsPerPage = elementsPerBlock * 32;
			const uint32_t wrap = elementsPerPage * GSLocalMemory::PageCount - elementsPerBlock;
			const uint32_t base = (bp * elementsPerBlock + (uy >> s.pageShiftY) * bwPages * elementsPerPage) & wrap;
			const uint32_t offset = static_cast<uint32_t>(s.rowOffsets[uy & static_cast<uint32_t>(s.pageMaskY)] +
				s.ColumnTable(uy)[static_cast<uint32_t>(x) & 2047]);
			return (base + offset) ^ s.elementXor;
		}
	};

	// The order of a move: rows from the first row in the row direction, each row either way.
	struct MoveOrder
	{
		bool rowsUpward; // bottom row first
		bool rightToLeft;
	};

	template <typename CopyPixel>
	void RunMove(int sx, int sy, int dx, int dy, int w, int h, const MoveOrder& order, CopyPixel copy)
	{
		for (int r = 0; r < h; r++)
		{
			const int row = order.rowsUpward ? h - 1 - r : r;
			for (int c = 0; c < w; c++)
			{
				const int column = order.rightToLeft ? w - 1 - c : c;
				copy(sx + column, sy + row, dx + column, dy + row);
			}
		}
	}
} // namespace

void GSState::CopyLocalToLocal()
{
	s_uploadCounter++;
	if (env.TRXDIR.XDIR == GSTransferDirection::None)
		return;

	const GIFRegBITBLTBUF& blit = env.BITBLTBUF;
	const GIFRegTRXPOS& pos = env.TRXPOS;
	const int w = static_cast<int>(env.TRXREG.RRW);
	const int h = static_cast<int>(env.TRXREG.RRH);
	const int ssax = static_cast<int>(pos.SSAX), ssay = static_cast<int>(pos.SSAY);
	const int dsax = static_cast<int>(pos.DSAX), dsay = static_cast<int>(pos.DSAY);
	const GSRect source{ssax, ssay, ssax + w, ssay + h};
	const GSRect dest{dsax, dsay, dsax + w, dsay + h};

	OnVideoMemoryRead(blit, source, false);
	OnVideoMemoryWritten(blit, dest);

	const bool intersect = std::max(source.left, dest.left) < std::min(source.right, dest.right) &&
						   std::max(source.top, dest.top) < std::min(source.bottom, dest.bottom);
	const bool selfOverlap = blit.SBP == blit.DBP && intersect;

	// An overlapping move whose source does not lie before its destination ignores the direction
	// bit: going backwards would read pixels it has already overwritten.
	MoveOrder order;
	order.rightToLeft = pos.DIRX && (!selfOverlap || ssax < dsax);
	order.rowsUpward = pos.DIRY && (!selfOverlap || ssay < dsay);

	RecordTransfer(GSTransferRecord::LocalToLocal, blit, dest);

	const uint32_t spsm = static_cast<uint32_t>(blit.SPSM);
	const uint32_t dpsm = static_cast<uint32_t>(blit.DPSM);
	const MoveSide src(static_cast<uint32_t>(blit.SBP), static_cast<uint32_t>(blit.SBW), spsm);
	const MoveSide dst(static_cast<uint32_t>(blit.DBP), static_cast<uint32_t>(blit.DBW), dpsm);

	if (!order.rightToLeft && selfOverlap)
	{
		// Left to right over itself: within the source's page band, the destination may start
		// ahead of the source, and then the rows or pixels must be taken from the far end.
		const int pw = dst.info->pageSize.width;
		const int ph = dst.info->pageSize.height;
		const int sx = ssax, dx = dsax;
		const int sy = order.rowsUpward ? ssay + h - 1 : ssay;
		const int dy = order.rowsUpward ? dsay + h - 1 : dsay;
		const int nextColumn = (sx & ~(pw - 1)) + pw;
		const int nextRow = (sy & ~(ph - 1)) + ph;
		if (sy >= dy || dy >= nextRow)
		{
			order.rightToLeft = !(sx >= dx || dx >= nextColumn);
		}
		else
		{
			order.rowsUpward = true;
			order.rightToLeft = sx < dx && dx < nextColumn;
		}
	}

	GSLocalMemory& mem = m_mem;
	const uint32_t sbits = src.info->transferBits;
	const uint32_t dbits = dst.info->transferBits;
	if (sbits == dbits && sbits >= 16)
	{
		if (sbits == 32)
		{
			RunMove(ssax, ssay, dsax, dsay, w, h, order, [&](int x0, int y0, int x1, int y1) {
				mem.WritePixel32(dst.Address(x1, y1), mem.ReadPixel32(src.Address(x0, y0)));
			});
		}
		else if (sbits == 24)
		{
			RunMove(ssax, ssay, dsax, dsay, w, h, order, [&](int x0, int y0, int x1, int y1) {
				mem.WritePixel24(dst.Address(x1, y1), mem.ReadPixel32(src.Address(x0, y0)));
			});
		}
		else
		{
			RunMove(ssax, ssay, dsax, dsay, w, h, order, [&](int x0, int y0, int x1, int y1) {
				mem.WritePixel16(dst.Address(x1, y1), mem.ReadPixel16(src.Address(x0, y0)));
			});
		}
	}
	else if (spsm == GSPsm::P_4 && dpsm == GSPsm::P_4)
	{
		RunMove(ssax, ssay, dsax, dsay, w, h, order, [&](int x0, int y0, int x1, int y1) {
			mem.WritePixel4(dst.Address(x1, y1), mem.ReadPixel4(src.Address(x0, y0)));
		});
	}
	else if (spsm == GSPsm::P_8 && dpsm == GSPsm::P_8)
	{
		RunMove(ssax, ssay, dsax, dsay, w, h, order, [&](int x0, int y0, int x1, int y1) {
			mem.WritePixel8(dst.Address(x1, y1), mem.ReadPixel8(src.Address(x0, y0)));
		});
	}
	else
	{
		const GSReadPixelAtFn read = src.info->readPixelAt;
		const GSWritePixelAtFn write = dst.info->writePixelAt;
		RunMove(ssax, ssay, dsax, dsay, w, h, order, [&](int x0, int y0, int x1, int y1) {
			write(mem, dst.Address(x1, y1), read(mem, src.Address(x0, y0)));
		});
	}

	env.TRXDIR.XDIR = GSTransferDirection::None;
}
