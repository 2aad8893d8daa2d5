// Image transfers and texture reads with transfer registers, texture positions and image data as
// guest packets and dump files deliver them, through every vector ISA set this processor runs.
// Besides running clean under the sanitizers, the functions must keep the promises checked below.

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSPsmFunctions.h"
#include "core/GS/HostCpuFeatures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_gs_transfers: broken promise: %s\n", what);
			std::abort();
		}
	}

	GSLocalMemory& Memory()
	{
		static GSLocalMemory memory;
		static uint32_t palette[256];
		for (uint32_t i = 0; i < 256; i++)
			palette[i] = i * 0x01010101u;
		memory.SetTexelPalette(palette);
		return memory;
	}

	using Installer = void (*)(bool slowGather);

	// The sets this processor runs.
	std::vector<Installer> Sets()
	{
		const HostCpuReport cpu = HostCpu::Query();
		std::vector<Installer> sets{&isa_sse4::InstallPsmFunctions};
		if (HostCpu::RunsLevel(VectorIsa::AVX, cpu))
			sets.push_back(&isa_avx::InstallPsmFunctions);
		if (HostCpu::RunsLevel(VectorIsa::AVX2, cpu))
			sets.push_back(&isa_avx2::InstallPsmFunctions);
		return sets;
	}

	template <typename T>
	T Take(const uint8_t*& p)
	{
		T v;
		std::memcpy(&v, p, sizeof(T));
		p += sizeof(T);
		return v;
	}

	constexpr size_t kHeaderSize = 32;

	// Header: operation, set and slow-gather choice, three 64-bit registers, a piece size, then
	// the image data.
	void Transfer(GSLocalMemory& mem, const uint8_t* header, const uint8_t* data, size_t size, bool readBack)
	{
		const uint8_t* p = header + 2;
		GIFRegBITBLTBUF BITBLTBUF;
		GIFRegTRXPOS TRXPOS;
		GIFRegTRXREG TRXREG;
		BITBLTBUF.U64 = Take<uint64_t>(p);
		TRXPOS.U64 = Take<uint64_t>(p);
		TRXREG.U64 = Take<uint64_t>(p);
		const size_t piece = 1 + Take<uint16_t>(p);

		if (readBack)
		{
			// The caller reads the whole rectangle at once into a buffer of the transfer's size.
			std::vector<uint8_t> out(size);
			int x = static_cast<int>(TRXPOS.SSAX), y = static_cast<int>(TRXPOS.SSAY);
			GSLocalMemory::ReadBackImageFunction(mem, x, y, out.data(), static_cast<int>(size), BITBLTBUF, TRXPOS, TRXREG);
			return;
		}

		const GSPsmInfo& info = GSPsmInfoFor(static_cast<uint32_t>(BITBLTBUF.DPSM));
		const int left = static_cast<int>(TRXPOS.DSAX), top = static_cast<int>(TRXPOS.DSAY);
		const int width = static_cast<int>(TRXREG.RRW), height = static_cast<int>(TRXREG.RRH);
		int x = left, y = top;
		for (size_t at = 0; at < size; at += piece)
		{
			const size_t n = (size - at < piece) ? size - at : piece;
			info.UploadImage(mem, x, y, data + at, static_cast<int>(n), BITBLTBUF, TRXPOS, TRXREG);
			if (width > 0)
			{
				Require(x >= left && x < left + width, "the position stays inside the rectangle's columns");
				Require(y >= top && y <= top + height, "the position never passes the rectangle's last row");
			}
		}
	}

	// Header: operation, set, PSM, base block, width, position and size, TEXA, block number.
	void TextureRead(GSLocalMemory& mem, const uint8_t* header)
	{
		const uint8_t* p = header + 2;
		const uint32_t psm = Take<uint8_t>(p) & 63u;
		const uint32_t bp = Take<uint16_t>(p) & 0x3FFFu;
		const uint32_t bw = Take<uint8_t>(p) & 63u;
		// Positions within the 12 bits texture coordinates reach, sizes up to 1,024 texels.
		const int left = Take<uint16_t>(p) & 0xFFF, top = Take<uint16_t>(p) & 0xFFF;
		const int width = Take<uint16_t>(p) & 0x3FF, height = Take<uint16_t>(p) & 0x3FF;
		GIFRegTEXA TEXA;
		TEXA.U64 = Take<uint64_t>(p);
		const uint32_t block = Take<uint32_t>(p);
		const uint8_t flags = Take<uint8_t>(p);

		const GSPsmInfo& info = GSPsmInfoFor(psm);
		// Room for every whole block inside the rectangle, at an odd offset and pitch.
		const int pitch = (width + 32) * 4 + 4;
		std::vector<uint8_t> out(static_cast<size_t>(pitch) * static_cast<size_t>(height + 16) + 8);
		const GSRect rect{left, top, left + width, top + height};
		const GSOffset off(bp, bw, psm);
		(flags & 1 ? info.ReadTextureRectIndexed : info.ReadTextureRect)(mem, off, rect, out.data() + 4, pitch, TEXA);
		(flags & 2 ? info.ReadTextureBlockIndexed : info.ReadTextureBlock)(mem, block, out.data() + 4, pitch, TEXA);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static GSLocalMemory& mem = Memory();
	static const std::vector<Installer> sets = Sets();
	if (size < kHeaderSize)
		return 0;

	const uint8_t op = data[0] % 3;
	sets[data[1] % sets.size()]((data[1] & 0x80) != 0);
	// Transfers are capped at 4 MB by their callers; the inputs here stay far below.
	const uint8_t* body = data + kHeaderSize;
	const size_t bodySize = size - kHeaderSize;
	switch (op)
	{
		case 0: Transfer(mem, data, body, bodySize, false); break;
		case 1: Transfer(mem, data, body, bodySize, true); break;
		default: TextureRead(mem, data); break;
	}
	return 0;
}
