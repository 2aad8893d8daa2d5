#pragma once

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSPsmRelations.h"

#include <cstring>
#include <random>

namespace kvex::test
{
	// A GS local memory for tests, with helpers to fill and inspect it.
	struct GSTestMemory
	{
		GSLocalMemory local;

		void Clear() { std::memset(local.vm8(), 0, GSLocalMemory::MemorySize); }

		void FillRandom(std::mt19937& rng)
		{
			uint32_t* words = local.vm32();
			for (size_t i = 0; i < GSLocalMemory::MemorySize / 4; i++)
				words[i] = rng();
		}

		size_t CountNonZeroBytes(size_t begin = 0, size_t end = GSLocalMemory::MemorySize) const
		{
			size_t count = 0;
			for (size_t i = begin; i < end; i++)
				count += local.vm8()[i] != 0;
			return count;
		}
	};

	// Where a pixel lives, worked out the long way: the buffer's page grid, the block arrangement
	// within a page and the pixel order within a block, with block numbers wrapping at 16,384.
	// The oracle for the table-driven address functions.
	namespace GSReference
	{
		struct Pixel
		{
			uint32_t element; // in the format's own unit (words, halfwords, bytes or nibbles)
			uint32_t byteOffset; // of the storage unit holding the pixel
			uint32_t unitBytes; // 4, 2 or 1
			uint32_t shift; // of the pixel's bits within the unit
			uint32_t valueMask; // of the pixel's bits, before the shift
		};

		inline int Bit(int v, int n) { return (v >> n) & 1; }

		inline int InBlock32(int x, int y) { return Bit(x, 0) + 4 * Bit(x, 1) + 8 * Bit(x, 2) + 2 * Bit(y, 0) + 16 * (y >> 1); }
		inline int InBlock16(int x, int y)
		{
			return Bit(x, 3) + 2 * Bit(x, 0) + 8 * Bit(x, 1) + 16 * Bit(x, 2) + 4 * Bit(y, 0) + 32 * (y >> 1);
		}
		inline int InBlock8(int x, int y)
		{
			const int c = y / 4, r = y % 4;
			return 64 * c + 8 * Bit(r, 0) + Bit(r, 1) + 4 * Bit(x, 0) + 16 * Bit(x, 1) + 32 * (Bit(x, 2) ^ Bit(r, 1) ^ Bit(c, 0)) +
			       2 * Bit(x, 3);
		}
		inline int InBlock4(int x, int y)
		{
			const int c = y / 4, r = y % 4;
			return 128 * c + 16 * Bit(r, 0) + Bit(r, 1) + 8 * Bit(x, 0) + 32 * Bit(x, 1) + 64 * (Bit(x, 2) ^ Bit(r, 1) ^ Bit(c, 0)) +
			       2 * (x >> 3);
		}

		// Blocks within a page, [block row][block column].
		inline constexpr uint8_t kBlocks32[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21}, {2, 3, 6, 7, 18, 19, 22, 23},
			{8, 9, 12, 13, 24, 25, 28, 29}, {10, 11, 14, 15, 26, 27, 30, 31}};
		inline constexpr uint8_t kBlocks16[8][4] = {{0, 2, 8, 10}, {1, 3, 9, 11}, {4, 6, 12, 14}, {5, 7, 13, 15},
			{16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31}};
		inline constexpr uint8_t kBlocks16S[8][4] = {{0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26}, {9, 11, 25, 27},
			{4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31}};

		inline Pixel Locate(uint32_t psm, int x, int y, uint32_t bp, uint32_t bw)
		{
			int pageW = 64, pageH = 32, blockW = 8, blockH = 8, elementsPerBlock = 64;
			uint32_t widthPages = bw;
			int blockInPage = 0, inBlock = 0;
			Pixel p{0, 0, 4, 0, 0xFFFFFFFF};
			switch (psm)
			{
				case GSPsm::C_16:
				case GSPsm::C_16S:
				case GSPsm::Z_16:
				case GSPsm::Z_16S:
					pageH = 64, blockW = 16, elementsPerBlock = 128;
					p.unitBytes = 2, p.valueMask = 0xFFFF;
					break;
				case GSPsm::P_8:
					pageW = 128, pageH = 64, blockW = 16, blockH = 16, elementsPerBlock = 256, widthPages = bw / 2;
					p.unitBytes = 1, p.valueMask = 0xFF;
					break;
				case GSPsm::P_4:
					pageW = 128, pageH = 128, blockW = 32, blockH = 16, elementsPerBlock = 512, widthPages = bw / 2;
					p.unitBytes = 1, p.valueMask = 0xF;
					break;
				case GSPsm::C_24:
				case GSPsm::Z_24: p.valueMask = 0x00FFFFFF; break;
				case GSPsm::P_8H: p.shift = 24, p.valueMask = 0xFF; break;
				case GSPsm::P_4HL: p.shift = 24, p.valueMask = 0xF; break;
				case GSPsm::P_4HH: p.shift = 28, p.valueMask = 0xF; break;
				default: break; // C_32, Z_32, and PS24 and the undefined values, which address as C_32
			}

			const int px = x % pageW, py = y % pageH;
			const int bx = px / blockW, by = py / blockH;
			switch (psm)
			{
				case GSPsm::C_16:
				case GSPsm::Z_16:
					blockInPage = kBlocks16[by][bx], inBlock = InBlock16(px % blockW, py % blockH);
					break;
				case GSPsm::C_16S:
				case GSPsm::Z_16S:
					blockInPage = kBlocks16S[by][bx], inBlock = InBlock16(px % blockW, py % blockH);
					break;
				case GSPsm::P_8: blockInPage = kBlocks32[by][bx], inBlock = InBlock8(px % blockW, py % blockH); break;
				case GSPsm::P_4: blockInPage = kBlocks16[by][bx], inBlock = InBlock4(px % blockW, py % blockH); break;
				default: blockInPage = kBlocks32[by][bx], inBlock = InBlock32(px % blockW, py % blockH); break;
			}

			const bool depth = psm == GSPsm::Z_32 || psm == GSPsm::Z_24 || psm == GSPsm::Z_16 || psm == GSPsm::Z_16S;
			const uint32_t page = static_cast<uint32_t>(y / pageH) * widthPages + static_cast<uint32_t>(x / pageW);
			uint32_t block = bp + page * 32 + static_cast<uint32_t>(blockInPage);
			if (depth)
				block ^= 24;
			block &= 16383;

			p.element = block * static_cast<uint32_t>(elementsPerBlock) + static_cast<uint32_t>(inBlock);
			if (psm == GSPsm::P_4)
			{
				p.byteOffset = p.element / 2;
				p.shift = (p.element & 1) * 4;
			}
			else
			{
				p.byteOffset = p.element * p.unitBytes;
			}
			return p;
		}

		inline uint32_t Load(const uint8_t* memory, const Pixel& p)
		{
			uint32_t unit = 0;
			std::memcpy(&unit, memory + p.byteOffset, p.unitBytes);
			return (unit >> p.shift) & p.valueMask;
		}

		inline void Store(uint8_t* memory, const Pixel& p, uint32_t value)
		{
			uint32_t unit = 0;
			std::memcpy(&unit, memory + p.byteOffset, p.unitBytes);
			unit = (unit & ~(p.valueMask << p.shift)) | ((value & p.valueMask) << p.shift);
			std::memcpy(memory + p.byteOffset, &unit, p.unitBytes);
		}
	} // namespace GSReference
} // namespace kvex::test
