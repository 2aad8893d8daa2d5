#pragma once

// Single-pixel access of every transfer format in the terms the image transfers need: where a
// pixel lives, how its bits sit in GS memory and how it is packed in a host byte stream. Included
// only by the per-ISA units, so every helper is compiled with the level being built.

#include "core/GS/Memory/GSLocalMemory.h"

#include <cstdint>
#include <cstring>

#if !defined(KVEX_ISA_NAMESPACE)
#error "This header belongs to the per-ISA units."
#endif

namespace KVEX_ISA_NAMESPACE::GSPixelFormats
{
	// Element addresses are masked to the 4 MB, so a pixel whose page offsets run past the end
	// lands at the start of memory, as it would through the mirror, without relying on it.
	struct Address32
	{
		static constexpr uint32_t BlockShift = 6; // 64 words a block
		static constexpr uint32_t Mask = (GSLocalMemory::MemorySize / 4) - 1;
		static GS_FORCEINLINE uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return GSLocalMemory::PixelAddress32(x, y, bp, bw) & Mask; }
	};
	struct Address32Z
	{
		static constexpr uint32_t BlockShift = 6;
		static constexpr uint32_t Mask = (GSLocalMemory::MemorySize / 4) - 1;
		static GS_FORCEINLINE uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return GSLocalMemory::PixelAddress32Z(x, y, bp, bw) & Mask; }
	};
	struct Address16
	{
		static constexpr uint32_t BlockShift = 7;
		static constexpr uint32_t Mask = (GSLocalMemory::MemorySize / 2) - 1;
		static GS_FORCEINLINE uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return GSLocalMemory::PixelAddress16(x, y, bp, bw) & Mask; }
	};
	struct Address16Z
	{
		static constexpr uint32_t BlockShift = 7;
		static constexpr uint32_t Mask = (GSLocalMemory::MemorySize / 2) - 1;
		static GS_FORCEINLINE uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return GSLocalMemory::PixelAddress16Z(x, y, bp, bw) & Mask; }
	};
	struct Address16S
	{
		static constexpr uint32_t BlockShift = 7;
		static constexpr uint32_t Mask = (GSLocalMemory::MemorySize / 2) - 1;
		static GS_FORCEINLINE uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return GSLocalMemory::PixelAddress16S(x, y, bp, bw) & Mask; }
	};
	struct Address16SZ
	{
		static constexpr uint32_t BlockShift = 7;
		static constexpr uint32_t Mask = (GSLocalMemory::MemorySize / 2) - 1;
		static GS_FORCEINLINE uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return GSLocalMemory::PixelAddress16SZ(x, y, bp, bw) & Mask; }
	};
	struct Address8
	{
		static constexpr uint32_t BlockShift = 8;
		static constexpr uint32_t Mask = GSLocalMemory::MemorySize - 1;
		static GS_FORCEINLINE uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return GSLocalMemory::PixelAddress8(x, y, bp, bw) & Mask; }
	};
	struct Address4
	{
		static constexpr uint32_t BlockShift = 9;
		static constexpr uint32_t Mask = (GSLocalMemory::MemorySize * 2) - 1;
		static GS_FORCEINLINE uint32_t At(int x, int y, uint32_t bp, uint32_t bw) { return GSLocalMemory::PixelAddress4(x, y, bp, bw) & Mask; }
	};

	// Host packing: bytes per pixel, or two pixels a byte for the 4-bit formats.
	template <int Bits>
	struct Packing
	{
		static constexpr bool Nibbles = Bits == 4;
		// Pixels that len bytes hold.
		static GS_FORCEINLINE int PixelsIn(int len) { return Nibbles ? 2 * len : len / (Bits / 8); }
		// Bytes that n pixels take (n even for the 4-bit formats).
		static GS_FORCEINLINE int BytesFor(int n) { return Nibbles ? n / 2 : n * (Bits / 8); }

		static GS_FORCEINLINE uint32_t Fetch(const uint8_t* src, int i)
		{
			if constexpr (Bits == 4)
				return (src[i >> 1] >> ((i & 1) << 2)) & 0x0F;
			else if constexpr (Bits == 8)
				return src[i];
			else if constexpr (Bits == 16)
				return static_cast<uint32_t>(src[2 * i]) | (static_cast<uint32_t>(src[2 * i + 1]) << 8);
			else if constexpr (Bits == 24)
				return static_cast<uint32_t>(src[3 * i]) | (static_cast<uint32_t>(src[3 * i + 1]) << 8) | (static_cast<uint32_t>(src[3 * i + 2]) << 16);
			else
			{
				uint32_t v;
				std::memcpy(&v, src + 4 * i, 4);
				return v;
			}
		}

		// Writes pixel i; a 4-bit pixel at an even index starts its byte.
		static GS_FORCEINLINE void Put(uint8_t* dst, int i, uint32_t v)
		{
			if constexpr (Bits == 4)
			{
				if (i & 1)
					dst[i >> 1] = static_cast<uint8_t>(dst[i >> 1] | (v << 4));
				else
					dst[i >> 1] = static_cast<uint8_t>(v);
			}
			else if constexpr (Bits == 8)
				dst[i] = static_cast<uint8_t>(v);
			else if constexpr (Bits == 16)
			{
				dst[2 * i] = static_cast<uint8_t>(v);
				dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
			}
			else if constexpr (Bits == 24)
			{
				dst[3 * i] = static_cast<uint8_t>(v);
				dst[3 * i + 1] = static_cast<uint8_t>(v >> 8);
				dst[3 * i + 2] = static_cast<uint8_t>(v >> 16);
			}
			else
				std::memcpy(dst + 4 * i, &v, 4);
		}
	};

	// Storage units: the bits of GS memory a format owns.
	struct Unit32
	{
		static GS_FORCEINLINE uint32_t Read(const GSLocalMemory& m, uint32_t a) { return m.ReadPixel32(a); }
		static GS_FORCEINLINE void Write(GSLocalMemory& m, uint32_t a, uint32_t v) { m.WritePixel32(a, v); }
	};
	struct Unit24
	{
		static GS_FORCEINLINE uint32_t Read(const GSLocalMemory& m, uint32_t a) { return m.ReadPixel24(a); }
		static GS_FORCEINLINE void Write(GSLocalMemory& m, uint32_t a, uint32_t v) { m.WritePixel24(a, v); }
	};
	struct Unit16
	{
		static GS_FORCEINLINE uint32_t Read(const GSLocalMemory& m, uint32_t a) { return m.ReadPixel16(a); }
		static GS_FORCEINLINE void Write(GSLocalMemory& m, uint32_t a, uint32_t v) { m.WritePixel16(a, v); }
	};
	struct Unit8
	{
		static GS_FORCEINLINE uint32_t Read(const GSLocalMemory& m, uint32_t a) { return m.ReadPixel8(a); }
		static GS_FORCEINLINE void Write(GSLocalMemory& m, uint32_t a, uint32_t v) { m.WritePixel8(a, v); }
	};
	struct Unit4
	{
		static GS_FORCEINLINE uint32_t Read(const GSLocalMemory& m, uint32_t a) { return m.ReadPixel4(a); }
		static GS_FORCEINLINE void Write(GSLocalMemory& m, uint32_t a, uint32_t v) { m.WritePixel4(a, v); }
	};
	struct Unit8H
	{
		static GS_FORCEINLINE uint32_t Read(const GSLocalMemory& m, uint32_t a) { return m.ReadPixel8H(a); }
		static GS_FORCEINLINE void Write(GSLocalMemory& m, uint32_t a, uint32_t v) { m.WritePixel8H(a, v); }
	};
	struct Unit4HL
	{
		static GS_FORCEINLINE uint32_t Read(const GSLocalMemory& m, uint32_t a) { return m.ReadPixel4HL(a); }
		static GS_FORCEINLINE void Write(GSLocalMemory& m, uint32_t a, uint32_t v) { m.WritePixel4HL(a, v); }
	};
	struct Unit4HH
	{
		static GS_FORCEINLINE uint32_t Read(const GSLocalMemory& m, uint32_t a) { return m.ReadPixel4HH(a); }
		static GS_FORCEINLINE void Write(GSLocalMemory& m, uint32_t a, uint32_t v) { m.WritePixel4HH(a, v); }
	};

	// One transfer format: address kind, storage unit and host packing.
	template <typename A, typename U, int Bits>
	struct Format
	{
		using Address = A;
		using Unit = U;
		using Pack = Packing<Bits>;

		static GS_FORCEINLINE uint32_t Read(const GSLocalMemory& m, int x, int y, uint32_t bp, uint32_t bw) { return U::Read(m, A::At(x, y, bp, bw)); }
		static GS_FORCEINLINE void Write(GSLocalMemory& m, int x, int y, uint32_t bp, uint32_t bw, uint32_t v) { U::Write(m, A::At(x, y, bp, bw), v); }

		// Byte offset of the block that holds pixel (x, y), within the 4 MB.
		static GS_FORCEINLINE uint32_t BlockOffset(int x, int y, uint32_t bp, uint32_t bw)
		{
			return ((A::At(x, y, bp, bw) >> A::BlockShift) & (GSLocalMemory::BlockCount - 1)) * GSLocalMemory::BlockSize;
		}
	};

	using FormatC32 = Format<Address32, Unit32, 32>;
	using FormatZ32 = Format<Address32Z, Unit32, 32>;
	using FormatC24 = Format<Address32, Unit24, 24>;
	using FormatZ24 = Format<Address32Z, Unit24, 24>;
	using FormatC16 = Format<Address16, Unit16, 16>;
	using FormatC16S = Format<Address16S, Unit16, 16>;
	using FormatZ16 = Format<Address16Z, Unit16, 16>;
	using FormatZ16S = Format<Address16SZ, Unit16, 16>;
	using FormatP8 = Format<Address8, Unit8, 8>;
	using FormatP4 = Format<Address4, Unit4, 4>;
	using FormatP8H = Format<Address32, Unit8H, 8>;
	using FormatP4HL = Format<Address32, Unit4HL, 4>;
	using FormatP4HH = Format<Address32, Unit4HH, 4>;
} // namespace KVEX_ISA_NAMESPACE::GSPixelFormats
