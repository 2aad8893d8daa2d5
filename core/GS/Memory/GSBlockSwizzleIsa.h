#pragma once

// Moving whole columns and blocks of GS memory between their swizzled arrangement and linear rows.
// Included only by the per-ISA units: everything here lands in the namespace of the level being
// compiled, so no instruction of one level can reach another level's code.

#include "core/GS/Memory/GSTypes.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#if !defined(KVEX_ISA_NAMESPACE) || !defined(KVEX_ISA_LEVEL)
#error "This header belongs to the per-ISA units."
#endif

namespace KVEX_ISA_NAMESPACE::GSBlock
{
	// A block is four 64-byte columns. A column holds two rows of the 32- and 16-bit classes
	// (8 words, 16 halfwords) or four rows of the 8- and 4-bit classes (16 bytes, 32 nibbles). The
	// 32-bit words of a 32-bit column pair up row 0 and row 1: each 16-byte chunk holds two
	// pixels of row 0, then the same two of row 1. A 16-bit column is a 32-bit one whose words hold
	// texel x in the low half and texel x + 8 in the high half. The 8- and 4-bit columns interleave
	// four rows as described with their readers and writers below; odd columns flip by 32 bytes.

	GS_FORCEINLINE __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
	GS_FORCEINLINE void Store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
	GS_FORCEINLINE __m128i Mask128(const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

#if KVEX_ISA_LEVEL >= 2
	GS_FORCEINLINE __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
	GS_FORCEINLINE void Store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
	GS_FORCEINLINE __m256i Mask256(const uint8_t* m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m)); }

#endif

	// Halfwords of a word row: low halves first, then high halves (and back).
	alignas(32) inline constexpr uint8_t kSplitHalves[32] = {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
		0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15};
	alignas(32) inline constexpr uint8_t kJoinHalves[32] = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
		0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15};

	// 32-bit class: two rows of 8 words from one column, and back.
	GS_FORCEINLINE void ReadColumn32(const uint8_t* col, uint8_t* dst, ptrdiff_t pitch)
	{
#if KVEX_ISA_LEVEL >= 2
		const __m256i a = Load256(col);
		const __m256i b = Load256(col + 32);
		Store256(dst, _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8));
		Store256(dst + pitch, _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8));
#else
		const __m128i q0 = Load128(col), q1 = Load128(col + 16), q2 = Load128(col + 32), q3 = Load128(col + 48);
		Store128(dst, _mm_unpacklo_epi64(q0, q1));
		Store128(dst + 16, _mm_unpacklo_epi64(q2, q3));
		Store128(dst + pitch, _mm_unpackhi_epi64(q0, q1));
		Store128(dst + pitch + 16, _mm_unpackhi_epi64(q2, q3));
#endif
	}

	GS_FORCEINLINE void WriteColumn32(uint8_t* col, const uint8_t* src, ptrdiff_t pitch)
	{
#if KVEX_ISA_LEVEL >= 2
		const __m256i r0 = _mm256_permute4x64_epi64(Load256(src), 0xD8);
		const __m256i r1 = _mm256_permute4x64_epi64(Load256(src + pitch), 0xD8);
		Store256(col, _mm256_unpacklo_epi64(r0, r1));
		Store256(col + 32, _mm256_unpackhi_epi64(r0, r1));
#else
		const __m128i r0a = Load128(src), r0b = Load128(src + 16);
		const __m128i r1a = Load128(src + pitch), r1b = Load128(src + pitch + 16);
		Store128(col, _mm_unpacklo_epi64(r0a, r1a));
		Store128(col + 16, _mm_unpackhi_epi64(r0a, r1a));
		Store128(col + 32, _mm_unpacklo_epi64(r0b, r1b));
		Store128(col + 48, _mm_unpackhi_epi64(r0b, r1b));
#endif
	}

	// 16-bit class: two rows of 16 halfwords from one column, and back.
	GS_FORCEINLINE void ReadColumn16(const uint8_t* col, uint8_t* dst, ptrdiff_t pitch)
	{
#if KVEX_ISA_LEVEL >= 2
		const __m256i a = Load256(col);
		const __m256i b = Load256(col + 32);
		const __m256i split = Mask256(kSplitHalves);
		const __m256i w0 = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8), split);
		const __m256i w1 = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8), split);
		Store256(dst, _mm256_permute4x64_epi64(w0, 0xD8));
		Store256(dst + pitch, _mm256_permute4x64_epi64(w1, 0xD8));
#else
		const __m128i q0 = Load128(col), q1 = Load128(col + 16), q2 = Load128(col + 32), q3 = Load128(col + 48);
		const __m128i split = Mask128(kSplitHalves);
		const __m128i a0 = _mm_shuffle_epi8(_mm_unpacklo_epi64(q0, q1), split);
		const __m128i b0 = _mm_shuffle_epi8(_mm_unpacklo_epi64(q2, q3), split);
		const __m128i a1 = _mm_shuffle_epi8(_mm_unpackhi_epi64(q0, q1), split);
		const __m128i b1 = _mm_shuffle_epi8(_mm_unpackhi_epi64(q2, q3), split);
		Store128(dst, _mm_unpacklo_epi64(a0, b0));
		Store128(dst + 16, _mm_unpackhi_epi64(a0, b0));
		Store128(dst + pitch, _mm_unpacklo_epi64(a1, b1));
		Store128(dst + pitch + 16, _mm_unpackhi_epi64(a1, b1));
#endif
	}

	GS_FORCEINLINE void WriteColumn16(uint8_t* col, const uint8_t* src, ptrdiff_t pitch)
	{
#if KVEX_ISA_LEVEL >= 2
		const __m256i join = Mask256(kJoinHalves);
		const __m256i w0 = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(Load256(src), 0xD8), join);
		const __m256i w1 = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(Load256(src + pitch), 0xD8), join);
		const __m256i r0 = _mm256_permute4x64_epi64(w0, 0xD8);
		const __m256i r1 = _mm256_permute4x64_epi64(w1, 0xD8);
		Store256(col, _mm256_unpacklo_epi64(r0, r1));
		Store256(col + 32, _mm256_unpackhi_epi64(r0, r1));
#else
		// Word u of a row is texel u with texel u + 8: the row's two halves interleaved.
		const __m128i lo0 = Load128(src), hi0 = Load128(src + 16);
		const __m128i lo1 = Load128(src + pitch), hi1 = Load128(src + pitch + 16);
		const __m128i r0a = _mm_unpacklo_epi16(lo0, hi0);
		const __m128i r0b = _mm_unpackhi_epi16(lo0, hi0);
		const __m128i r1a = _mm_unpacklo_epi16(lo1, hi1);
		const __m128i r1b = _mm_unpackhi_epi16(lo1, hi1);
		Store128(col, _mm_unpacklo_epi64(r0a, r1a));
		Store128(col + 16, _mm_unpackhi_epi64(r0a, r1a));
		Store128(col + 32, _mm_unpacklo_epi64(r0b, r1b));
		Store128(col + 48, _mm_unpackhi_epi64(r0b, r1b));
#endif
	}

	// 8-bit class. Byte b of the column's 16-byte chunk k holds texel x = 8 xh + 2 uh + ul of
	// row r where b = 8 (r & 1) + 4 ul + 2 xh + (r >> 1) and k = uh ^ 2 s, with s = (r >> 1) ^
	// parity. Rows with s = 1 are the ones whose texel pairs x and x ^ 4 (the 4-byte halves of
	// each 8-byte group) trade places; after that swap the column is a fixed interleave of the
	// four rows that byte, word and quadword unpacks make.
	// Byte 4 r + 2 xh + ul of a chunk sorted by row, from its place in the chunk.
	alignas(16) inline constexpr uint8_t kChunkByRow8[16] = {0, 4, 2, 6, 8, 12, 10, 14, 1, 5, 3, 7, 9, 13, 11, 15};
	// A row's texel x from the row's four dwords (dword j from chunk j), for s = 0 and s = 1.
	alignas(16) inline constexpr uint8_t kRowFromChunks8[2][16] = {
		{0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15},
		{8, 9, 12, 13, 0, 1, 4, 5, 10, 11, 14, 15, 2, 3, 6, 7},
	};
	// Texel pairs x and x ^ 4 of 4-bit data swapped: bytes i and i ^ 2.
	alignas(16) inline constexpr uint8_t kSwapNibblePairs[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
	// A 4x4 byte transpose: byte 4 a + b from byte 4 b + a.
	alignas(16) inline constexpr uint8_t kTranspose4x4[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

	GS_FORCEINLINE __m128i SwapHalvesOfQuads(__m128i v) { return _mm_shuffle_epi32(v, 0xB1); }

	// Transposes the 4x4 dwords of a..d in place.
	GS_FORCEINLINE void Transpose32(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
	{
		const __m128i ab0 = _mm_unpacklo_epi32(a, b), cd0 = _mm_unpacklo_epi32(c, d);
		const __m128i ab1 = _mm_unpackhi_epi32(a, b), cd1 = _mm_unpackhi_epi32(c, d);
		a = _mm_unpacklo_epi64(ab0, cd0);
		b = _mm_unpackhi_epi64(ab0, cd0);
		c = _mm_unpacklo_epi64(ab1, cd1);
		d = _mm_unpackhi_epi64(ab1, cd1);
	}

	// 8-bit class: four rows of 16 bytes from column `parity` (its index mod 2), and back.
	GS_FORCEINLINE void ReadColumn8(const uint8_t* col, int parity, uint8_t* dst, ptrdiff_t pitch)
	{
		const __m128i byRow = Mask128(kChunkByRow8);
		__m128i r0 = _mm_shuffle_epi8(Load128(col), byRow);
		__m128i r1 = _mm_shuffle_epi8(Load128(col + 16), byRow);
		__m128i r2 = _mm_shuffle_epi8(Load128(col + 32), byRow);
		__m128i r3 = _mm_shuffle_epi8(Load128(col + 48), byRow);
		Transpose32(r0, r1, r2, r3);
		const __m128i plain = Mask128(kRowFromChunks8[0]), swapped = Mask128(kRowFromChunks8[1]);
		Store128(dst, _mm_shuffle_epi8(r0, parity ? swapped : plain));
		Store128(dst + pitch, _mm_shuffle_epi8(r1, parity ? swapped : plain));
		Store128(dst + 2 * pitch, _mm_shuffle_epi8(r2, parity ? plain : swapped));
		Store128(dst + 3 * pitch, _mm_shuffle_epi8(r3, parity ? plain : swapped));
	}

	GS_FORCEINLINE void WriteColumn8(uint8_t* col, int parity, const uint8_t* src, ptrdiff_t pitch)
	{
		__m128i r0 = Load128(src), r1 = Load128(src + pitch), r2 = Load128(src + 2 * pitch), r3 = Load128(src + 3 * pitch);
		if (parity)
		{
			r0 = SwapHalvesOfQuads(r0);
			r1 = SwapHalvesOfQuads(r1);
		}
		else
		{
			r2 = SwapHalvesOfQuads(r2);
			r3 = SwapHalvesOfQuads(r3);
		}
		// Rows 0 and 2, and 1 and 3, byte by byte; then the two halves of each row word by word.
		const __m128i a0 = _mm_unpacklo_epi8(r0, r2), a1 = _mm_unpackhi_epi8(r0, r2);
		const __m128i b0 = _mm_unpacklo_epi8(r1, r3), b1 = _mm_unpackhi_epi8(r1, r3);
		const __m128i c0 = _mm_unpacklo_epi16(a0, a1), c1 = _mm_unpackhi_epi16(a0, a1);
		const __m128i d0 = _mm_unpacklo_epi16(b0, b1), d1 = _mm_unpackhi_epi16(b0, b1);
		Store128(col, _mm_unpacklo_epi64(c0, d0));
		Store128(col + 16, _mm_unpackhi_epi64(c0, d0));
		Store128(col + 32, _mm_unpacklo_epi64(c1, d1));
		Store128(col + 48, _mm_unpackhi_epi64(c1, d1));
	}

	// 4-bit class. A column byte holds one texel of row r (0 or 1) in its low nibble and one of
	// row r + 2 in its high nibble: byte b of chunk k holds texel x = 8 xh + 2 uh + ul of row r
	// and texel x ^ 4 of row r + 2, where b = 8 r + 4 ul + xh and k = uh ^ 2 parity. So the
	// column is four planes of whole bytes, one per row r and texel parity ul (byte i of a plane
	// for texel pair i = 4 xh + uh), arranged by a byte transpose inside each plane and a dword
	// transpose across them.
	struct Planes4
	{
		__m128i even0, odd0, even1, odd1; // texel parity ul of rows 0 and 1, with rows 2 and 3 above
	};

	GS_FORCEINLINE Planes4 ReadPlanes4(const uint8_t* col, int parity)
	{
		const ptrdiff_t flip = 32 * parity;
		__m128i a = Load128(col + flip), b = Load128(col + (16 ^ flip)), c = Load128(col + (32 ^ flip)), d = Load128(col + (48 ^ flip));
		Transpose32(a, b, c, d);
		const __m128i t = Mask128(kTranspose4x4);
		return {_mm_shuffle_epi8(a, t), _mm_shuffle_epi8(b, t), _mm_shuffle_epi8(c, t), _mm_shuffle_epi8(d, t)};
	}

	// Row r (0 or 1) packed from its two planes, and row r + 2 with texels x and x ^ 4 traded.
	GS_FORCEINLINE __m128i LowRow4(__m128i even, __m128i odd)
	{
		const __m128i low = _mm_set1_epi8(0x0F);
		return _mm_or_si128(_mm_and_si128(even, low), _mm_slli_epi16(_mm_and_si128(odd, low), 4));
	}

	GS_FORCEINLINE __m128i HighRow4(__m128i even, __m128i odd)
	{
		const __m128i low = _mm_set1_epi8(0x0F), high = _mm_set1_epi8(static_cast<char>(0xF0));
		return _mm_shuffle_epi8(_mm_or_si128(_mm_and_si128(_mm_srli_epi16(even, 4), low), _mm_and_si128(odd, high)), Mask128(kSwapNibblePairs));
	}

	// 4-bit class, packed: four rows of 16 bytes (32 texels, two a byte) from a column, and back.
	GS_FORCEINLINE void ReadColumn4(const uint8_t* col, int parity, uint8_t* dst, ptrdiff_t pitch)
	{
		const Planes4 q = ReadPlanes4(col, parity);
		Store128(dst, LowRow4(q.even0, q.odd0));
		Store128(dst + pitch, LowRow4(q.even1, q.odd1));
		Store128(dst + 2 * pitch, HighRow4(q.even0, q.odd0));
		Store128(dst + 3 * pitch, HighRow4(q.even1, q.odd1));
	}

	// Texels of one row, one a byte, from its planes: 32 bytes at dst.
	GS_FORCEINLINE void StoreExpandedRow4(__m128i even, __m128i odd, uint8_t* dst)
	{
		Store128(dst, _mm_unpacklo_epi8(even, odd));
		Store128(dst + 16, _mm_unpackhi_epi8(even, odd));
	}

	GS_FORCEINLINE void StoreExpandedRowAbove4(__m128i even, __m128i odd, uint8_t* dst)
	{
		Store128(dst, SwapHalvesOfQuads(_mm_unpacklo_epi8(even, odd)));
		Store128(dst + 16, SwapHalvesOfQuads(_mm_unpackhi_epi8(even, odd)));
	}

	// 4-bit class, one byte per texel: four rows of 32 bytes (values 0-15) from a column.
	GS_FORCEINLINE void ReadColumn4Expanded(const uint8_t* col, int parity, uint8_t* dst, ptrdiff_t pitch)
	{
		const Planes4 q = ReadPlanes4(col, parity);
		const __m128i low = _mm_set1_epi8(0x0F);
		StoreExpandedRow4(_mm_and_si128(q.even0, low), _mm_and_si128(q.odd0, low), dst);
		StoreExpandedRow4(_mm_and_si128(q.even1, low), _mm_and_si128(q.odd1, low), dst + pitch);
		StoreExpandedRowAbove4(_mm_and_si128(_mm_srli_epi16(q.even0, 4), low), _mm_and_si128(_mm_srli_epi16(q.odd0, 4), low), dst + 2 * pitch);
		StoreExpandedRowAbove4(_mm_and_si128(_mm_srli_epi16(q.even1, 4), low), _mm_and_si128(_mm_srli_epi16(q.odd1, 4), low), dst + 3 * pitch);
	}

	// The two planes of row r (0 or 1) with row r + 2 above it: even texels, then odd ones.
	GS_FORCEINLINE void Planes4From(__m128i row, __m128i above, __m128i& even, __m128i& odd)
	{
		const __m128i low = _mm_set1_epi8(0x0F), high = _mm_set1_epi8(static_cast<char>(0xF0));
		const __m128i swapped = _mm_shuffle_epi8(above, Mask128(kSwapNibblePairs));
		even = _mm_or_si128(_mm_and_si128(row, low), _mm_slli_epi16(_mm_and_si128(swapped, low), 4));
		odd = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(row, 4), low), _mm_and_si128(swapped, high));
	}

	GS_FORCEINLINE void WriteColumn4(uint8_t* col, int parity, const uint8_t* src, ptrdiff_t pitch)
	{
		__m128i a, b, c, d;
		Planes4From(Load128(src), Load128(src + 2 * pitch), a, b);
		Planes4From(Load128(src + pitch), Load128(src + 3 * pitch), c, d);
		const __m128i t = Mask128(kTranspose4x4);
		a = _mm_shuffle_epi8(a, t);
		b = _mm_shuffle_epi8(b, t);
		c = _mm_shuffle_epi8(c, t);
		d = _mm_shuffle_epi8(d, t);
		Transpose32(a, b, c, d);
		const ptrdiff_t flip = 32 * parity;
		Store128(col + flip, a);
		Store128(col + (16 ^ flip), b);
		Store128(col + (32 ^ flip), c);
		Store128(col + (48 ^ flip), d);
	}

	// The top bytes of a 32-bit column's words in row order: chunk k holds texels 2k and
	// 2k + 1 of the column's first row, then the same two of its second row.
	alignas(16) inline constexpr uint8_t kColumnTopBytes[4][16] = {
		{3, 7, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 11, 15, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
		{0x80, 0x80, 3, 7, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 11, 15, 0x80, 0x80, 0x80, 0x80},
		{0x80, 0x80, 0x80, 0x80, 3, 7, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 11, 15, 0x80, 0x80},
		{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 3, 7, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 11, 15},
	};

	// The 16 texels of a 32-bit column (two rows of 8) as their top bytes shifted down by
	// Shift and masked to Mask.
	template <int Shift, int Mask>
	GS_FORCEINLINE __m128i ColumnTopIndices(const uint8_t* col)
	{
		const __m128i a = _mm_or_si128(_mm_shuffle_epi8(Load128(col), Mask128(kColumnTopBytes[0])),
			_mm_shuffle_epi8(Load128(col + 16), Mask128(kColumnTopBytes[1])));
		const __m128i b = _mm_or_si128(_mm_shuffle_epi8(Load128(col + 32), Mask128(kColumnTopBytes[2])),
			_mm_shuffle_epi8(Load128(col + 48), Mask128(kColumnTopBytes[3])));
		__m128i v = _mm_or_si128(a, b);
		if constexpr (Shift > 24)
			v = _mm_srli_epi16(v, Shift - 24);
		if constexpr (Mask != 0xFF)
			v = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(Mask)));
		return v;
	}

	// The four classes with their geometry, for code that works on any of them. Rows are the
	// class's own packing: 32 bytes (32- and 16-bit), 16 bytes (8-bit and packed 4-bit).
	struct Class32
	{
		static constexpr int BlockWidth = 8, BlockHeight = 8, ColumnRows = 2, RowBytes = 32;
		static constexpr int PageBlocksX = 8, PageBlocksY = 4;
		static GS_FORCEINLINE void ReadColumn(const uint8_t* block, int c, uint8_t* dst, ptrdiff_t pitch) { ReadColumn32(block + 64 * c, dst, pitch); }
		static GS_FORCEINLINE void WriteColumn(uint8_t* block, int c, const uint8_t* src, ptrdiff_t pitch) { WriteColumn32(block + 64 * c, src, pitch); }
	};
	struct Class16
	{
		static constexpr int BlockWidth = 16, BlockHeight = 8, ColumnRows = 2, RowBytes = 32;
		static constexpr int PageBlocksX = 4, PageBlocksY = 8;
		static GS_FORCEINLINE void ReadColumn(const uint8_t* block, int c, uint8_t* dst, ptrdiff_t pitch) { ReadColumn16(block + 64 * c, dst, pitch); }
		static GS_FORCEINLINE void WriteColumn(uint8_t* block, int c, const uint8_t* src, ptrdiff_t pitch) { WriteColumn16(block + 64 * c, src, pitch); }
	};
	struct Class8
	{
		static constexpr int BlockWidth = 16, BlockHeight = 16, ColumnRows = 4, RowBytes = 16;
		static constexpr int PageBlocksX = 8, PageBlocksY = 4;
		static GS_FORCEINLINE void ReadColumn(const uint8_t* block, int c, uint8_t* dst, ptrdiff_t pitch) { ReadColumn8(block + 64 * c, c & 1, dst, pitch); }
		static GS_FORCEINLINE void WriteColumn(uint8_t* block, int c, const uint8_t* src, ptrdiff_t pitch) { WriteColumn8(block + 64 * c, c & 1, src, pitch); }
	};
	struct Class4
	{
		static constexpr int BlockWidth = 32, BlockHeight = 16, ColumnRows = 4, RowBytes = 16;
		static constexpr int PageBlocksX = 4, PageBlocksY = 8;
		static GS_FORCEINLINE void ReadColumn(const uint8_t* block, int c, uint8_t* dst, ptrdiff_t pitch) { ReadColumn4(block + 64 * c, c & 1, dst, pitch); }
		static GS_FORCEINLINE void WriteColumn(uint8_t* block, int c, const uint8_t* src, ptrdiff_t pitch) { WriteColumn4(block + 64 * c, c & 1, src, pitch); }
	};

	template <typename C>
	GS_FORCEINLINE void ReadBlock(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch)
	{
		for (int c = 0; c < 4; c++)
			C::ReadColumn(block, c, dst + c * C::ColumnRows * pitch, pitch);
	}

	template <typename C>
	GS_FORCEINLINE void WriteBlock(uint8_t* block, const uint8_t* src, ptrdiff_t pitch)
	{
		for (int c = 0; c < 4; c++)
			C::WriteColumn(block, c, src + c * C::ColumnRows * pitch, pitch);
	}

	// Rows [first, first + count) of a block from src (src points at row first). Columns the rows
	// cover whole are written straight; a column covered in part is read, merged and written
	// back, so its other rows keep their pixels.
	template <typename C>
	GS_FORCEINLINE void WriteBlockRows(uint8_t* block, int first, int count, const uint8_t* src, ptrdiff_t pitch)
	{
		const int end = first + count;
		for (int c = first / C::ColumnRows; c * C::ColumnRows < end; c++)
		{
			const int top = c * C::ColumnRows;
			if (top >= first && top + C::ColumnRows <= end)
			{
				C::WriteColumn(block, c, src + (top - first) * pitch, pitch);
				continue;
			}
			alignas(32) uint8_t rows[C::ColumnRows][C::RowBytes];
			C::ReadColumn(block, c, rows[0], C::RowBytes);
			for (int r = 0; r < C::ColumnRows; r++)
			{
				const int row = top + r;
				if (row >= first && row < end)
					__builtin_memcpy(rows[r], src + (row - first) * pitch, C::RowBytes);
			}
			C::WriteColumn(block, c, rows[0], C::RowBytes);
		}
	}
} // namespace KVEX_ISA_NAMESPACE::GSBlock
