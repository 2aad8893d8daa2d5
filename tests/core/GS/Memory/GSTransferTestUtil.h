#pragma once

#include "../GSTestMemory.h"
#include "GifStreamBuilder.h"
#include "RecordingRenderer.h"

#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

// Transfer registers, uploads and memory patterns shared by the tests of image transfers, moves
// and freeze data.
namespace kvex::test
{
	inline GIFRegBITBLTBUF Blit(uint32_t dbp, uint32_t dbw, uint32_t dpsm, uint32_t sbp = 0, uint32_t sbw = 0, uint32_t spsm = 0)
	{
		GIFRegBITBLTBUF r{};
		r.DBP = dbp;
		r.DBW = dbw;
		r.DPSM = dpsm;
		r.SBP = sbp;
		r.SBW = sbw;
		r.SPSM = spsm;
		return r;
	}

	inline GIFRegTRXPOS TrxPos(uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, bool dirx = false, bool diry = false)
	{
		GIFRegTRXPOS r{};
		r.SSAX = sx;
		r.SSAY = sy;
		r.DSAX = dx;
		r.DSAY = dy;
		r.DIRX = dirx;
		r.DIRY = diry;
		return r;
	}

	inline GIFRegTRXREG TrxReg(uint32_t w, uint32_t h)
	{
		GIFRegTRXREG r{};
		r.RRW = w;
		r.RRH = h;
		return r;
	}

	inline void WriteRegs(GSState& gs, std::initializer_list<std::pair<GIFRegAddress, uint64_t>> writes)
	{
		GifStreamBuilder s;
		s.WriteRegisters(writes);
		SendGif(gs, GifPath::Path2, s.data(), s.size());
	}

	// Sets the three transfer registers and starts the transfer in direction xdir.
	inline void StartTransfer(GSState& gs, const GIFRegBITBLTBUF& blit, const GIFRegTRXPOS& pos, const GIFRegTRXREG& size, uint32_t xdir)
	{
		WriteRegs(gs, {{GIFRegAddress::BITBLTBUF, blit.U64}, {GIFRegAddress::TRXPOS, pos.U64}, {GIFRegAddress::TRXREG, size.U64},
						  {GIFRegAddress::TRXDIR, xdir}});
	}

	// IMAGE data in one packet, handed over in one call.
	inline void SendImage(GSState& gs, const std::vector<uint8_t>& bytes)
	{
		GifStreamBuilder s;
		s.Image(bytes);
		SendGif(gs, GifPath::Path2, s.data(), s.size());
	}

	// Image data as HWREG writes of 8 bytes each, one packet per write.
	inline void SendHwreg(GSState& gs, const uint8_t* bytes, size_t count)
	{
		for (size_t at = 0; at < count; at += 8)
		{
			uint64_t word = 0;
			for (size_t i = 0; i < 8 && at + i < count; i++)
				word |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
			WriteRegs(gs, {{GIFRegAddress::HWREG, word}});
		}
	}

	// A read of the download FIFO as the GS front end makes it.
	inline void FifoRead(GSState& gs, uint8_t* out, int qwords)
	{
		gs.PrepareLocalRead(out, qwords);
		gs.CopyOutTransfer(out, qwords);
	}

	inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
	{
		std::mt19937 rng(seed);
		std::vector<uint8_t> bytes(count);
		for (uint8_t& b : bytes)
			b = static_cast<uint8_t>(rng());
		return bytes;
	}

	inline void FillMemoryRandom(GSState& gs, uint32_t seed)
	{
		std::mt19937 rng(seed);
		uint32_t* words = gs.LocalMemory().vm32();
		for (size_t i = 0; i < GSLocalMemory::MemorySize / 4; i++)
			words[i] = rng();
	}

	inline uint32_t PixelAt(const GSState& gs, uint32_t psm, int x, int y, uint32_t bp, uint32_t bw)
	{
		return GSReference::Load(gs.LocalMemory().vm8(), GSReference::Locate(psm, x, y, bp, bw));
	}

	inline void SetPixel(GSState& gs, uint32_t psm, int x, int y, uint32_t bp, uint32_t bw, uint32_t value)
	{
		GSReference::Store(gs.LocalMemory().vm8(), GSReference::Locate(psm, x, y, bp, bw), value);
	}

	// A triangle (three vertices, three indices) queued as the current draw under the live
	// registers, covering drawRect.
	inline void QueueTriangle(RecordingRenderer& gs, const GSRect& drawRect, const GSGuestVertex& v = {})
	{
		const GSGuestVertex vertices[3] = {v, v, v};
		const uint16_t indices[3] = {0, 1, 2};
		gs.QueueDraw(vertices, indices, drawRect);
	}
} // namespace kvex::test
