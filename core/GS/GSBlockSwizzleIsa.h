#pragma once

// Moving whole columns and blocks of GS memory between their swizzled arrangement and linear rows.
// Included only by the per-ISA units: everything here lands in the namespace of the level being
// compiled, so no instruction of one level can reach another level's code.

#include "core/GS/GSTypes.h"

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
	// four rows through the byte permutations below, which odd columns flip by 32 bytes.

	// Byte of a column that holds texel x of row r (8-bit class, x < 16, r < 4).
	constexpr int ColumnByte8(int x, int r, int parity)
	{
		const int u = x & 7;
		const int p = 4 * (u & 1) + 16 * (u >> 1) + 8 * (r & 1);
		return (p ^ (32 * ((r >> 1) ^ parity))) + 2 * (x >> 3) + (r >> 1);
	}

	// Byte of a column that holds texel x of row r (4-bit class, x < 32, r < 4); rows 0 and 1
	// sit in the low nibbles, rows 2 and 3 in the high ones.
	constexpr int ColumnByte4(int x, int r, int parity)
	{
		const int u = x & 7;
		const int p = 4 * (u & 1) + 16 * (u >> 1) + 8 * (r & 1);
		return (p ^ (32 * ((r >> 1) ^ parity))) + (x >> 3);
	}

	// A 64-byte permutation as byte shuffles: output register j is the OR of input register k
	// shuffled by m[j][k]. The 256-bit form works on two registers of two chunks each; see
	// Shuffle64.
	struct ShuffleMasks
	{
		alignas(32) uint8_t m[4][4][16];
		alignas(32) uint8_t wide[2][4][32];
	};

	// out[i] = in[from[i]] for the 64 bytes.
	constexpr ShuffleMasks MakeShuffleMasks(const int (&from)[64])
	{
		ShuffleMasks s{};
		for (int j = 0; j < 4; j++)
		{
			for (int k = 0; k < 4; k++)
			{
				for (int b = 0; b < 16; b++)
				{
					const int source = from[16 * j + b];
					s.m[j][k][b] = static_cast<uint8_t>(((source >> 4) == k) ? (source & 15) : 0x80);
				}
			}
		}
		// Wide output q holds outputs 2q and 2q + 1. Its sources are the input pair (0, 1), the
		// same pair with its halves swapped, the pair (2, 3) and that pair swapped.
		for (int q = 0; q < 2; q++)
		{
			for (int b = 0; b < 16; b++)
			{
				s.wide[q][0][b] = s.m[2 * q][0][b];
				s.wide[q][0][16 + b] = s.m[2 * q + 1][1][b];
				s.wide[q][1][b] = s.m[2 * q][1][b];
				s.wide[q][1][16 + b] = s.m[2 * q + 1][0][b];
				s.wide[q][2][b] = s.m[2 * q][2][b];
				s.wide[q][2][16 + b] = s.m[2 * q + 1][3][b];
				s.wide[q][3][b] = s.m[2 * q][3][b];
				s.wide[q][3][16 + b] = s.m[2 * q + 1][2][b];
			}
		}
		return s;
	}

	// Linear rows from a column: row r, texel x at 16 r + x (8-bit) or 32 r + x for rows 0 and 1
	// of the 4-bit class taken from the low nibbles (the high nibbles of rows 2 and 3 use the
	// other parity's table).
	constexpr ShuffleMasks MakeRead8(int parity)
	{
		int from[64] = {};
		for (int r = 0; r < 4; r++)
			for (int x = 0; x < 16; x++)
				from[16 * r + x] = ColumnByte8(x, r, parity);
		return MakeShuffleMasks(from);
	}

	constexpr ShuffleMasks MakeWrite8(int parity)
	{
		int from[64] = {};
		for (int r = 0; r < 4; r++)
			for (int x = 0; x < 16; x++)
				from[ColumnByte8(x, r, parity)] = 16 * r + x;
		return MakeShuffleMasks(from);
	}

	constexpr ShuffleMasks MakeRead4(int parity)
	{
		int from[64] = {};
		for (int r = 0; r < 2; r++)
			for (int x = 0; x < 32; x++)
				from[32 * r + x] = ColumnByte4(x, r, parity);
		return MakeShuffleMasks(from);
	}

	constexpr ShuffleMasks MakeWrite4(int parity)
	{
		int from[64] = {};
		for (int r = 0; r < 2; r++)
			for (int x = 0; x < 32; x++)
				from[ColumnByte4(x, r, parity)] = 32 * r + x;
		return MakeShuffleMasks(from);
	}

	inline constexpr ShuffleMasks kRead8[2] = {MakeRead8(0), MakeRead8(1)};
	inline constexpr ShuffleMasks kWrite8[2] = {MakeWrite8(0), MakeWrite8(1)};
	inline constexpr ShuffleMasks kRead4[2] = {MakeRead4(0), MakeRead4(1)};
	inline constexpr ShuffleMasks kWrite4[2] = {MakeWrite4(0), MakeWrite4(1)};

	GS_FORCEINLINE __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
	GS_FORCEINLINE void Store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
	GS_FORCEINLINE __m128i Mask128(const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

#if KVEX_ISA_LEVEL >= 2
	GS_FORCEINLINE __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
	GS_FORCEINLINE void Store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
	GS_FORCEINLINE __m256i Mask256(const uint8_t* m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m)); }

	// One wide output from the two input pairs, each also with its halves swapped.
	GS_FORCEINLINE __m256i ShuffleWide(__m256i a, __m256i as, __m256i b, __m256i bs, const uint8_t (&m)[4][32])
	{
		const __m256i lo = _mm256_or_si256(_mm256_shuffle_epi8(a, Mask256(m[0])), _mm256_shuffle_epi8(as, Mask256(m[1])));
		const __m256i hi = _mm256_or_si256(_mm256_shuffle_epi8(b, Mask256(m[2])), _mm256_shuffle_epi8(bs, Mask256(m[3])));
		return _mm256_or_si256(lo, hi);
	}

	// The 64 bytes in a (chunks 0, 1) and b (chunks 2, 3) permuted into o0 (outputs 0, 1) and
	// o1 (outputs 2, 3).
	GS_FORCEINLINE void Shuffle64(__m256i a, __m256i b, __m256i& o0, __m256i& o1, const ShuffleMasks& s)
	{
		const __m256i as = _mm256_permute2x128_si256(a, a, 0x01);
		const __m256i bs = _mm256_permute2x128_si256(b, b, 0x01);
		o0 = ShuffleWide(a, as, b, bs, s.wide[0]);
		o1 = ShuffleWide(a, as, b, bs, s.wide[1]);
	}

	GS_FORCEINLINE void StoreHalves(uint8_t* first, uint8_t* second, __m256i v)
	{
		Store128(first, _mm256_castsi256_si128(v));
		Store128(second, _mm256_extracti128_si256(v, 1));
	}

	GS_FORCEINLINE __m256i LoadHalves(const uint8_t* first, const uint8_t* second)
	{
		return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(first)), Load128(second), 1);
	}
#else
	GS_FORCEINLINE void Shuffle64(const __m128i in[4], __m128i out[4], const ShuffleMasks& s)
	{
		for (int j = 0; j < 4; j++)
		{
			const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(in[0], Mask128(s.m[j][0])), _mm_shuffle_epi8(in[1], Mask128(s.m[j][1])));
			const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(in[2], Mask128(s.m[j][2])), _mm_shuffle_epi8(in[3], Mask128(s.m[j][3])));
			out[j] = _mm_or_si128(lo, hi);
		}
	}
#endif

	// Halfwords of a word row: low halves first, then high halves (and back).
	inline constexpr uint8_t kSplitHalves[32] = {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
		0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15};
	inline constexpr uint8_t kJoinHalves[32] = {0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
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
		const __m128i join = Mask128(kJoinHalves);
		const __m128i lo0 = Load128(src), hi0 = Load128(src + 16);
		const __m128i lo1 = Load128(src + pitch), hi1 = Load128(src + pitch + 16);
		const __m128i r0a = _mm_shuffle_epi8(_mm_unpacklo_epi64(lo0, hi0), join);
		const __m128i r0b = _mm_shuffle_epi8(_mm_unpackhi_epi64(lo0, hi0), join);
		const __m128i r1a = _mm_shuffle_epi8(_mm_unpacklo_epi64(lo1, hi1), join);
		const __m128i r1b = _mm_shuffle_epi8(_mm_unpackhi_epi64(lo1, hi1), join);
		Store128(col, _mm_unpacklo_epi64(r0a, r1a));
		Store128(col + 16, _mm_unpackhi_epi64(r0a, r1a));
		Store128(col + 32, _mm_unpacklo_epi64(r0b, r1b));
		Store128(col + 48, _mm_unpackhi_epi64(r0b, r1b));
#endif
	}

	// 8-bit class: four rows of 16 bytes from column `parity` (its index mod 2), and back.
	GS_FORCEINLINE void ReadColumn8(const uint8_t* col, int parity, uint8_t* dst, ptrdiff_t pitch)
	{
#if KVEX_ISA_LEVEL >= 2
		__m256i o0, o1;
		Shuffle64(Load256(col), Load256(col + 32), o0, o1, kRead8[parity]);
		StoreHalves(dst, dst + pitch, o0);
		StoreHalves(dst + 2 * pitch, dst + 3 * pitch, o1);
#else
		const __m128i in[4] = {Load128(col), Load128(col + 16), Load128(col + 32), Load128(col + 48)};
		__m128i out[4];
		Shuffle64(in, out, kRead8[parity]);
		for (int r = 0; r < 4; r++)
			Store128(dst + r * pitch, out[r]);
#endif
	}

	GS_FORCEINLINE void WriteColumn8(uint8_t* col, int parity, const uint8_t* src, ptrdiff_t pitch)
	{
#if KVEX_ISA_LEVEL >= 2
		__m256i o0, o1;
		Shuffle64(LoadHalves(src, src + pitch), LoadHalves(src + 2 * pitch, src + 3 * pitch), o0, o1, kWrite8[parity]);
		Store256(col, o0);
		Store256(col + 32, o1);
#else
		const __m128i in[4] = {Load128(src), Load128(src + pitch), Load128(src + 2 * pitch), Load128(src + 3 * pitch)};
		__m128i out[4];
		Shuffle64(in, out, kWrite8[parity]);
		for (int k = 0; k < 4; k++)
			Store128(col + 16 * k, out[k]);
#endif
	}

	// 4-bit class, one byte per texel: four rows of 32 bytes (values 0-15) from a column.
	GS_FORCEINLINE void ReadColumn4Expanded(const uint8_t* col, int parity, uint8_t* dst, ptrdiff_t pitch)
	{
#if KVEX_ISA_LEVEL >= 2
		const __m256i low = _mm256_set1_epi8(0x0F);
		const __m256i a = Load256(col), b = Load256(col + 32);
		__m256i r0, r1, r2, r3;
		Shuffle64(_mm256_and_si256(a, low), _mm256_and_si256(b, low), r0, r1, kRead4[parity]);
		Shuffle64(_mm256_and_si256(_mm256_srli_epi16(a, 4), low), _mm256_and_si256(_mm256_srli_epi16(b, 4), low), r2, r3,
			kRead4[parity ^ 1]);
		Store256(dst, r0);
		Store256(dst + pitch, r1);
		Store256(dst + 2 * pitch, r2);
		Store256(dst + 3 * pitch, r3);
#else
		const __m128i low = _mm_set1_epi8(0x0F);
		__m128i lo[4], hi[4], out[4];
		for (int k = 0; k < 4; k++)
		{
			const __m128i v = Load128(col + 16 * k);
			lo[k] = _mm_and_si128(v, low);
			hi[k] = _mm_and_si128(_mm_srli_epi16(v, 4), low);
		}
		Shuffle64(lo, out, kRead4[parity]);
		Store128(dst, out[0]);
		Store128(dst + 16, out[1]);
		Store128(dst + pitch, out[2]);
		Store128(dst + pitch + 16, out[3]);
		Shuffle64(hi, out, kRead4[parity ^ 1]);
		Store128(dst + 2 * pitch, out[0]);
		Store128(dst + 2 * pitch + 16, out[1]);
		Store128(dst + 3 * pitch, out[2]);
		Store128(dst + 3 * pitch + 16, out[3]);
#endif
	}

	// Two 16-texel registers of values 0-15 packed into 16 bytes, the earlier texel in the low
	// nibble.
	GS_FORCEINLINE __m128i PackNibbles(__m128i a, __m128i b)
	{
		const __m128i weights = _mm_set1_epi16(0x1001);
		return _mm_packus_epi16(_mm_maddubs_epi16(a, weights), _mm_maddubs_epi16(b, weights));
	}

	// 4-bit class, packed: four rows of 16 bytes (32 texels, two a byte) from a column, and back.
	GS_FORCEINLINE void ReadColumn4(const uint8_t* col, int parity, uint8_t* dst, ptrdiff_t pitch)
	{
		alignas(32) uint8_t texels[4][32];
		ReadColumn4Expanded(col, parity, texels[0], 32);
		for (int r = 0; r < 4; r++)
			Store128(dst + r * pitch, PackNibbles(Load128(texels[r]), Load128(texels[r] + 16)));
	}

	GS_FORCEINLINE void WriteColumn4(uint8_t* col, int parity, const uint8_t* src, ptrdiff_t pitch)
	{
		const __m128i low = _mm_set1_epi8(0x0F);
		__m128i texels[8]; // rows 0 and 1 in 0-3, rows 2 and 3 in 4-7
		for (int r = 0; r < 4; r++)
		{
			const __m128i v = Load128(src + r * pitch);
			const __m128i lo = _mm_and_si128(v, low);
			const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low);
			texels[2 * r] = _mm_unpacklo_epi8(lo, hi);
			texels[2 * r + 1] = _mm_unpackhi_epi8(lo, hi);
		}
#if KVEX_ISA_LEVEL >= 2
		const auto pair = [&](int k) { return _mm256_inserti128_si256(_mm256_castsi128_si256(texels[k]), texels[k + 1], 1); };
		__m256i l0, l1, h0, h1;
		Shuffle64(pair(0), pair(2), l0, l1, kWrite4[parity]);
		Shuffle64(pair(4), pair(6), h0, h1, kWrite4[parity ^ 1]);
		Store256(col, _mm256_or_si256(l0, _mm256_slli_epi16(h0, 4)));
		Store256(col + 32, _mm256_or_si256(l1, _mm256_slli_epi16(h1, 4)));
#else
		__m128i lo[4], hi[4];
		Shuffle64(texels, lo, kWrite4[parity]);
		Shuffle64(texels + 4, hi, kWrite4[parity ^ 1]);
		for (int k = 0; k < 4; k++)
			Store128(col + 16 * k, _mm_or_si128(lo[k], _mm_slli_epi16(hi[k], 4)));
#endif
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
