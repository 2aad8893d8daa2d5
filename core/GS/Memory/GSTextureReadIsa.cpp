// Texture reads: whole blocks of GS memory to linear 32-bit texels or palette indices. Compiled
// once per vector ISA level (see kvex_add_isa_sources); everything here lives in that level's
// namespace.
//
// The per-texel reads of the PSM table are the reference: a block read must give the texels that
// reading each texel on its own gives.
#include "core/GS/Memory/GSBlockSwizzleIsa.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Memory/GSOffset.h"
#include "core/GS/Memory/GSPsmFunctions.h"
#include "core/GS/Memory/GSSwizzleTables.h"

#include <cstring>
#include <utility>

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		using namespace GSBlock;

		constexpr int Log2(int v) { return v <= 1 ? 0 : 1 + Log2(v / 2); }

		// Asks for the four cache lines of a block.
		GS_FORCEINLINE void PrefetchBlock(const uint8_t* block)
		{
			for (uint32_t line = 0; line < GSLocalMemory::BlockSize; line += 64)
				_mm_prefetch(reinterpret_cast<const char*>(block + line), _MM_HINT_T0);
		}

		// The blocks of a rectangle in class C's geometry, block row by block row. Edges inside a
		// block are truncated to the block grid. fn(block, dst, pitch) gets each block with the
		// place of its top-left texel; texelBytes is the size of one output texel.
		template <typename C, typename Fn>
		GS_FORCEINLINE void ForEachBlock(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst,
			ptrdiff_t pitch, int texelBytes, Fn&& fn)
		{
			constexpr int sx = Log2(C::BlockWidth), sy = Log2(C::BlockHeight);
			constexpr int sa = Log2(C::PageBlocksX), sd = Log2(C::PageBlocksY);
			const int i0 = rect.top >> sy, i1 = rect.bottom >> sy;
			const int j0 = rect.left >> sx, j1 = rect.right >> sx;
			if (i1 <= i0 || j1 <= j0)
				return;

			const uint8_t(*table)[8] = off.swizzle.blockTable;
			const uint32_t blockXor = off.swizzle.blockXor;
			const uint32_t rowStep = 32 * off.bwPages;
			// Page bases are carried along in 32-bit arithmetic; only the low 14 bits count.
			uint32_t rowBase = off.bp + rowStep * static_cast<uint32_t>(i0 >> sd);
			const uint32_t firstColumnPage = 32 * static_cast<uint32_t>(j0 >> sa);
			const auto blockNumber = [&](int i, int j, uint32_t pageBase) {
				return ((table[i & 7][j & 7] + pageBase) ^ blockXor) & (GSLocalMemory::BlockCount - 1);
			};
			for (int i = i0; i < i1; i++)
			{
				if (i != i0 && (i & (C::PageBlocksY - 1)) == 0)
					rowBase += rowStep;
				uint32_t pageBase = rowBase + firstColumnPage;
				uint8_t* row = dst + static_cast<ptrdiff_t>(i - i0) * C::BlockHeight * pitch;
				for (int j = j0; j < j1; j++)
				{
					if (j != j0 && (j & (C::PageBlocksX - 1)) == 0)
						pageBase += 32;
					const uint32_t n = blockNumber(i, j, pageBase);
					// The blocks of a row lie apart in GS memory, where the hardware's stream
					// prefetch does not follow; fetching the next one while this one is read
					// measured about a tenth faster for P_8H, C_16 and P_4, no slower elsewhere.
					const bool nextPage = ((j + 1) & (C::PageBlocksX - 1)) == 0;
					PrefetchBlock(mem.vm8() + blockNumber(i, j + 1, pageBase + (nextPage ? 32 : 0)) * GSLocalMemory::BlockSize);
					fn(mem.vm8() + n * GSLocalMemory::BlockSize, row + static_cast<ptrdiff_t>(j - j0) * C::BlockWidth * texelBytes);
				}
			}
		}

		GS_FORCEINLINE const uint8_t* BlockAt(const GSLocalMemory& mem, uint32_t bp)
		{
			return mem.vm8() + (bp & (GSLocalMemory::BlockCount - 1)) * GSLocalMemory::BlockSize;
		}

		// TEXA expansion. The AEM choice is made once per call, never per texel.
		struct AlphaConstants
		{
			int ta0;
			int ta1;
			bool aem;

			explicit AlphaConstants(const GIFRegTEXA& TEXA)
				: ta0(static_cast<int>(TEXA.TA0) << 24)
				, ta1(static_cast<int>(TEXA.TA1) << 24)
				, aem(TEXA.AEM != 0)
			{
			}
		};

#if KVEX_ISA_LEVEL >= 2
		using Vec = __m256i;
		constexpr int VecWords = 8;
		GS_FORCEINLINE Vec Set1(int v) { return _mm256_set1_epi32(v); }
		GS_FORCEINLINE Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
		GS_FORCEINLINE Vec AndNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
		GS_FORCEINLINE Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
		GS_FORCEINLINE Vec IsZero(Vec a) { return _mm256_cmpeq_epi32(a, _mm256_setzero_si256()); }
		GS_FORCEINLINE Vec LoadVec(const void* p) { return Load256(p); }
		GS_FORCEINLINE void StoreVec(void* p, Vec v) { Store256(p, v); }
#else
		using Vec = __m128i;
		constexpr int VecWords = 4;
		GS_FORCEINLINE Vec Set1(int v) { return _mm_set1_epi32(v); }
		GS_FORCEINLINE Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
		GS_FORCEINLINE Vec AndNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
		GS_FORCEINLINE Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
		GS_FORCEINLINE Vec IsZero(Vec a) { return _mm_cmpeq_epi32(a, _mm_setzero_si128()); }
		GS_FORCEINLINE Vec LoadVec(const void* p) { return Load128(p); }
		GS_FORCEINLINE void StoreVec(void* p, Vec v) { Store128(p, v); }
#endif

		// 24-bit texels: the low 24 bits, alpha TA0, or 0 under AEM when the colour is 0.
		template <bool AEM>
		GS_FORCEINLINE Vec Expand24(Vec v, Vec ta0)
		{
			const Vec c = And(v, Set1(0x00FFFFFF));
			return Or(c, AEM ? AndNot(IsZero(c), ta0) : ta0);
		}

		// The rows of a 32-bit block, each vector passed through fn on its way to dst.
		template <typename Fn>
		GS_FORCEINLINE void ReadBlock32With(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, Fn&& fn)
		{
			for (int c = 0; c < 4; c++)
			{
				const uint8_t* col = block + 64 * c;
				uint8_t* d = dst + 2 * c * pitch;
#if KVEX_ISA_LEVEL >= 2
				const __m256i a = Load256(col);
				const __m256i b = Load256(col + 32);
				Store256(d, fn(_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8)));
				Store256(d + pitch, fn(_mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8)));
#else
				const __m128i q0 = Load128(col), q1 = Load128(col + 16), q2 = Load128(col + 32), q3 = Load128(col + 48);
				Store128(d, fn(_mm_unpacklo_epi64(q0, q1)));
				Store128(d + 16, fn(_mm_unpacklo_epi64(q2, q3)));
				Store128(d + pitch, fn(_mm_unpackhi_epi64(q0, q1)));
				Store128(d + pitch + 16, fn(_mm_unpackhi_epi64(q2, q3)));
#endif
			}
		}

		template <bool AEM>
		GS_FORCEINLINE void Block24(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, const AlphaConstants& a)
		{
			const Vec ta0 = Set1(a.ta0);
			ReadBlock32With(block, dst, pitch, [ta0](Vec v) { return Expand24<AEM>(v, ta0); });
		}

		// 16-bit texels to 32-bit ones, worked in 16-bit lanes: the red and green bytes, and the
		// blue and alpha bytes, interleaved at the end. Alpha is TA1 when bit 15 is set, else
		// TA0, or 0 under AEM when the texel is 0. ta0 and ta1 hold TA0 and TA1 in the high byte
		// of each halfword.
		template <bool AEM>
		GS_FORCEINLINE void SplitTexels16(__m128i v, __m128i ta0, __m128i ta1, __m128i& rg, __m128i& ba)
		{
			rg = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 3), _mm_set1_epi16(0x00F8)),
				_mm_and_si128(_mm_slli_epi16(v, 6), _mm_set1_epi16(static_cast<short>(0xF800))));
			const __m128i low = AEM ? _mm_andnot_si128(_mm_cmpeq_epi16(v, _mm_setzero_si128()), ta0) : ta0;
			const __m128i alpha = _mm_blendv_epi8(low, ta1, _mm_srai_epi16(v, 15));
			ba = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 7), _mm_set1_epi16(0x00F8)), alpha);
		}

#if KVEX_ISA_LEVEL >= 2
		template <bool AEM>
		GS_FORCEINLINE void SplitTexels16(__m256i v, __m256i ta0, __m256i ta1, __m256i& rg, __m256i& ba)
		{
			rg = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 3), _mm256_set1_epi16(0x00F8)),
				_mm256_and_si256(_mm256_slli_epi16(v, 6), _mm256_set1_epi16(static_cast<short>(0xF800))));
			const __m256i low = AEM ? _mm256_andnot_si256(_mm256_cmpeq_epi16(v, _mm256_setzero_si256()), ta0) : ta0;
			const __m256i alpha = _mm256_blendv_epi8(low, ta1, _mm256_srai_epi16(v, 15));
			ba = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 7), _mm256_set1_epi16(0x00F8)), alpha);
		}
#endif

		// 8 texels in order to 8 32-bit texels at dst.
		template <bool AEM>
		GS_FORCEINLINE void Store8Texels16(__m128i v, __m128i ta0, __m128i ta1, uint8_t* dst)
		{
			__m128i rg, ba;
			SplitTexels16<AEM>(v, ta0, ta1, rg, ba);
			Store128(dst, _mm_unpacklo_epi16(rg, ba));
			Store128(dst + 16, _mm_unpackhi_epi16(rg, ba));
		}

		template <bool AEM>
		GS_FORCEINLINE void Block16(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, const AlphaConstants& a)
		{
#if KVEX_ISA_LEVEL >= 2
			const __m256i ta0 = _mm256_set1_epi16(static_cast<short>(a.ta0 >> 16));
			const __m256i ta1 = _mm256_set1_epi16(static_cast<short>(a.ta1 >> 16));
			const __m256i split = Mask256(kSplitHalves);
			for (int c = 0; c < 4; c++)
			{
				const uint8_t* col = block + 64 * c;
				const __m256i q01 = Load256(col);
				const __m256i q23 = Load256(col + 32);
				// Each row with texels 0-3 and 8-11 in the low lane, 4-7 and 12-15 in the high
				// one, so that the in-lane interleave leaves the 32-bit texels in order.
				const __m256i rows[2] = {_mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(q01, q23), 0xD8), split),
					_mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_unpackhi_epi64(q01, q23), 0xD8), split)};
				for (int r = 0; r < 2; r++)
				{
					__m256i rg, ba;
					SplitTexels16<AEM>(rows[r], ta0, ta1, rg, ba);
					uint8_t* d = dst + (2 * c + r) * pitch;
					Store256(d, _mm256_unpacklo_epi16(rg, ba));
					Store256(d + 32, _mm256_unpackhi_epi16(rg, ba));
				}
			}
#else
			const __m128i ta0 = _mm_set1_epi16(static_cast<short>(a.ta0 >> 16));
			const __m128i ta1 = _mm_set1_epi16(static_cast<short>(a.ta1 >> 16));
			const __m128i split = Mask128(kSplitHalves);
			for (int c = 0; c < 4; c++)
			{
				const uint8_t* col = block + 64 * c;
				const __m128i q0 = Load128(col), q1 = Load128(col + 16), q2 = Load128(col + 32), q3 = Load128(col + 48);
				const __m128i a0 = _mm_shuffle_epi8(_mm_unpacklo_epi64(q0, q1), split);
				const __m128i b0 = _mm_shuffle_epi8(_mm_unpacklo_epi64(q2, q3), split);
				const __m128i a1 = _mm_shuffle_epi8(_mm_unpackhi_epi64(q0, q1), split);
				const __m128i b1 = _mm_shuffle_epi8(_mm_unpackhi_epi64(q2, q3), split);
				uint8_t* d = dst + 2 * c * pitch;
				Store8Texels16<AEM>(_mm_unpacklo_epi64(a0, b0), ta0, ta1, d);
				Store8Texels16<AEM>(_mm_unpackhi_epi64(a0, b0), ta0, ta1, d + 32);
				Store8Texels16<AEM>(_mm_unpacklo_epi64(a1, b1), ta0, ta1, d + pitch);
				Store8Texels16<AEM>(_mm_unpackhi_epi64(a1, b1), ta0, ta1, d + pitch + 32);
			}
#endif
		}

		// How the 256-colour reads look their colours up.
		enum class Lookup
		{
			Gather,
			SingleLoads,
		};

#if KVEX_ISA_LEVEL >= 2
		// VecWords colours by one gather: of the 8-bit indices at idx (Stride 1), or of the top
		// bytes of the words whose last byte is at idx (Stride 4).
		template <int Stride>
		GS_FORCEINLINE Vec GatherPalette(const uint32_t* palette, const uint8_t* idx)
		{
			Vec i;
			if constexpr (Stride == 1)
				i = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(idx)));
			else
				i = _mm256_srli_epi32(Load256(idx - 3), 24);
			return _mm256_i32gather_epi32(reinterpret_cast<const int*>(palette), i, 4);
		}
#endif

		// Without gathers a palette read costs one load per texel whichever way it is issued; what
		// is left to save is the work around the loads. The AVX2 set joins eight colours in a
		// vector by broadcast loads (plain loads) and blends (any vector port), where inserts
		// would take a shuffle slot each; the narrower sets join four 32-bit loads by unpacking
		// (at least as fast as joining pairs in 64-bit registers, which the compiler turned into
		// inserts and shifts; broadcasts and blends measured no faster). index(k) gives the k-th
		// index.
#if KVEX_ISA_LEVEL >= 2
		template <typename Index>
		GS_FORCEINLINE __m256i LookupEight(const uint32_t* palette, Index&& index)
		{
			const auto at = [palette](uint32_t i) { return _mm256_castps_si256(_mm256_broadcast_ss(reinterpret_cast<const float*>(palette + i))); };
			const __m256i c01 = _mm256_blend_epi32(_mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(palette[index(0)]))), at(index(1)), 0x02);
			const __m256i c23 = _mm256_blend_epi32(at(index(2)), at(index(3)), 0x08);
			const __m256i c45 = _mm256_blend_epi32(at(index(4)), at(index(5)), 0x20);
			const __m256i c67 = _mm256_blend_epi32(at(index(6)), at(index(7)), 0x80);
			return _mm256_blend_epi32(_mm256_blend_epi32(c01, c23, 0x0C), _mm256_blend_epi32(c45, c67, 0xC0), 0xF0);
		}
#else
		template <typename Index>
		GS_FORCEINLINE __m128i LookupFour(const uint32_t* palette, Index&& index)
		{
			const auto at = [palette](uint32_t i) { return _mm_cvtsi32_si128(static_cast<int>(palette[i])); };
			return _mm_unpacklo_epi64(_mm_unpacklo_epi32(at(index(0)), at(index(1))), _mm_unpacklo_epi32(at(index(2)), at(index(3))));
		}
#endif

		// The eight colours index(0..7) picks, stored at dst.
		template <typename Index>
		GS_FORCEINLINE void StoreEightColours(const uint32_t* palette, const Index& index, uint8_t* dst)
		{
#if KVEX_ISA_LEVEL >= 2
			StoreVec(dst, LookupEight(palette, index));
#else
			StoreVec(dst, LookupFour(palette, index));
			StoreVec(dst + 16, LookupFour(palette, [&index](int i) __attribute__((always_inline)) { return index(i + 4); }));
#endif
		}

		// Without gathers the indices are taken straight from the block at the fixed offsets its
		// layout gives, the rows unrolled so that every offset is a constant: no pass puts the
		// indices in rows first (for P_8H that pass moved four bytes of GS memory per index).
		// Measured against shifting the indices out of 64-bit loads of unswizzled rows: P_8 and
		// P_8H each about a fifth faster.

		// The byte offset of the index of each texel of a block, by row. Tables built at compile
		// time, so that the layout functions are never called from this per-level code (an
		// out-of-line copy of them could be shared with the other levels).
		template <int Width, int Height>
		struct IndexOffsets
		{
			uint8_t at[Height][Width];
		};

		constexpr IndexOffsets<16, 16> MakeIndexOffsets8()
		{
			IndexOffsets<16, 16> t{};
			for (int y = 0; y < 16; y++)
				for (int x = 0; x < 16; x++)
					t.at[y][x] = static_cast<uint8_t>(GSSwizzleTables::InBlock8(x, y));
			return t;
		}

		constexpr IndexOffsets<8, 8> MakeIndexOffsets8H()
		{
			IndexOffsets<8, 8> t{};
			for (int y = 0; y < 8; y++)
				for (int x = 0; x < 8; x++)
					t.at[y][x] = static_cast<uint8_t>(4 * GSSwizzleTables::InBlock32(x, y) + 3);
			return t;
		}

		constexpr IndexOffsets<16, 16> kIndexOffsets8 = MakeIndexOffsets8();
		constexpr IndexOffsets<8, 8> kIndexOffsets8H = MakeIndexOffsets8H();

		// P_8H: the index of texel (x, y) is the top byte of its word, one byte load each.
		template <int Y>
		struct TopByteIndex
		{
			const uint8_t* block;
			GS_FORCEINLINE uint32_t operator()(int x) const { return block[kIndexOffsets8H.at[Y][x]]; }
		};

		template <int... Y>
		GS_FORCEINLINE void LookupBlockInPlace8H(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, const uint32_t* palette,
			std::integer_sequence<int, Y...>)
		{
			(StoreEightColours(palette, TopByteIndex<Y>{block}, dst + Y * pitch), ...);
		}

		// P_8: the four bytes from the index of texel (x, y), x < 8 and y & 2 clear, are the
		// indices of (x, y), (x ^ 4, y + 2), (x + 8, y) and (x ^ 4 + 8, y + 2), so one 32-bit load
		// takes the indices of two rows, both halves of each. With a byte load per index as for
		// P_8H, the index and colour loads together were the limit.
		constexpr bool FourIndicesPerWord()
		{
			using GSSwizzleTables::InBlock8;
			for (int y = 0; y < 16; y++)
				for (int x = 0; x < 8 && !(y & 2); x++)
					if (InBlock8(x ^ 4, y + 2) != InBlock8(x, y) + 1 || InBlock8(x + 8, y) != InBlock8(x, y) + 2 ||
						InBlock8((x ^ 4) + 8, y + 2) != InBlock8(x, y) + 3)
						return false;
			return true;
		}
		static_assert(FourIndicesPerWord());

		// Byte K of a word: one bit-field extract where the set has it, where the compiler's
		// move, shift and zero extension take three operations (a tenth faster on P_8).
		template <int K>
		GS_FORCEINLINE uint32_t ByteOf(uint32_t word)
		{
#if KVEX_ISA_LEVEL >= 2
			return _bextr_u32(word, 8 * K, 8);
#else
			return (word >> (8 * K)) & 0xFF;
#endif
		}

		// Rows Y and Y + 2 of an 8-bit block, Y & 2 clear.
		template <int Y>
		GS_FORCEINLINE void LookupRowPairInPlace8(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, const uint32_t* palette)
		{
			const auto load = [block](int x) __attribute__((always_inline)) {
				uint32_t word;
				std::memcpy(&word, block + kIndexOffsets8.at[Y][x], sizeof(word));
				return word;
			};
			const uint32_t w[8] = {load(0), load(1), load(2), load(3), load(4), load(5), load(6), load(7)};
			uint8_t* top = dst + Y * pitch;
			uint8_t* bottom = dst + (Y + 2) * pitch;
			StoreEightColours(palette, [&w](int i) __attribute__((always_inline)) { return w[i] & 0xFF; }, top);
			StoreEightColours(palette, [&w](int i) __attribute__((always_inline)) { return ByteOf<2>(w[i]); }, top + 32);
			StoreEightColours(palette, [&w](int i) __attribute__((always_inline)) { return ByteOf<1>(w[i ^ 4]); }, bottom);
			StoreEightColours(palette, [&w](int i) __attribute__((always_inline)) { return w[i ^ 4] >> 24; }, bottom + 32);
		}

		// Row pairs (0, 2), (1, 3), (4, 6), ...
		template <int... P>
		GS_FORCEINLINE void LookupBlockInPlace8(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, const uint32_t* palette,
			std::integer_sequence<int, P...>)
		{
			(LookupRowPairInPlace8<(P & 1) + 4 * (P >> 1)>(block, dst, pitch, palette), ...);
		}

		template <Lookup How>
		GS_FORCEINLINE void Block8(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, const uint32_t* palette)
		{
#if KVEX_ISA_LEVEL >= 2
			if constexpr (How == Lookup::Gather)
			{
				alignas(32) uint8_t indices[16][16];
				ReadBlock<Class8>(block, indices[0], 16);
				for (int r = 0; r < 16; r++)
					for (int k = 0; k < 16; k += VecWords)
						StoreVec(dst + r * pitch + 4 * k, GatherPalette<1>(palette, indices[r] + k));
				return;
			}
#endif
			LookupBlockInPlace8(block, dst, pitch, palette, std::make_integer_sequence<int, 8>{});
		}

		template <Lookup How>
		GS_FORCEINLINE void Block8H(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, const uint32_t* palette)
		{
#if KVEX_ISA_LEVEL >= 2
			if constexpr (How == Lookup::Gather)
			{
				alignas(32) uint8_t words[8][32];
				ReadBlock<Class32>(block, words[0], 32);
				for (int r = 0; r < 8; r++)
					for (int k = 0; k < 8; k += VecWords)
						StoreVec(dst + r * pitch + 4 * k, GatherPalette<4>(palette, words[r] + 4 * k + 3));
				return;
			}
#endif
			LookupBlockInPlace8H(block, dst, pitch, palette, std::make_integer_sequence<int, 8>{});
		}

		// The 16 colours of a 4-bit palette as four byte planes, so that a byte shuffle looks up
		// one byte of 16 colours at once.
		struct PalettePlanes
		{
			__m128i plane[4];

			explicit PalettePlanes(const uint32_t* palette)
			{
				const __m128i gather = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
				__m128i e[4];
				for (int k = 0; k < 4; k++)
					e[k] = _mm_shuffle_epi8(Load128(palette + 4 * k), gather);
				// e[k] holds byte b of colours 4k..4k+3 in its dword b; transpose the dwords.
				const __m128i t0 = _mm_unpacklo_epi32(e[0], e[1]);
				const __m128i t1 = _mm_unpacklo_epi32(e[2], e[3]);
				const __m128i t2 = _mm_unpackhi_epi32(e[0], e[1]);
				const __m128i t3 = _mm_unpackhi_epi32(e[2], e[3]);
				plane[0] = _mm_unpacklo_epi64(t0, t1);
				plane[1] = _mm_unpackhi_epi64(t0, t1);
				plane[2] = _mm_unpacklo_epi64(t2, t3);
				plane[3] = _mm_unpackhi_epi64(t2, t3);
			}

			// 16 indices (0-15) to 16 colours: the first 8 stored at dst, the other 8 at next.
			GS_FORCEINLINE void Lookup16(__m128i idx, uint8_t* dst, uint8_t* next) const
			{
				const __m128i c0 = _mm_shuffle_epi8(plane[0], idx);
				const __m128i c1 = _mm_shuffle_epi8(plane[1], idx);
				const __m128i c2 = _mm_shuffle_epi8(plane[2], idx);
				const __m128i c3 = _mm_shuffle_epi8(plane[3], idx);
				const __m128i lo01 = _mm_unpacklo_epi8(c0, c1), hi01 = _mm_unpackhi_epi8(c0, c1);
				const __m128i lo23 = _mm_unpacklo_epi8(c2, c3), hi23 = _mm_unpackhi_epi8(c2, c3);
				Store128(dst, _mm_unpacklo_epi16(lo01, lo23));
				Store128(dst + 16, _mm_unpackhi_epi16(lo01, lo23));
				Store128(next, _mm_unpacklo_epi16(hi01, hi23));
				Store128(next + 16, _mm_unpackhi_epi16(hi01, hi23));
			}

#if KVEX_ISA_LEVEL >= 2
			// 32 indices to 32 colours.
			GS_FORCEINLINE void Lookup32(__m256i idx, uint8_t* dst) const
			{
				const __m256i c0 = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(plane[0]), idx);
				const __m256i c1 = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(plane[1]), idx);
				const __m256i c2 = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(plane[2]), idx);
				const __m256i c3 = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(plane[3]), idx);
				const __m256i lo01 = _mm256_unpacklo_epi8(c0, c1), hi01 = _mm256_unpackhi_epi8(c0, c1);
				const __m256i lo23 = _mm256_unpacklo_epi8(c2, c3), hi23 = _mm256_unpackhi_epi8(c2, c3);
				// Each lane worked on its own 16 indices; put the colours back in order.
				const __m256i a = _mm256_unpacklo_epi16(lo01, lo23); // 0-3 | 16-19
				const __m256i b = _mm256_unpackhi_epi16(lo01, lo23); // 4-7 | 20-23
				const __m256i c = _mm256_unpacklo_epi16(hi01, hi23); // 8-11 | 24-27
				const __m256i d = _mm256_unpackhi_epi16(hi01, hi23); // 12-15 | 28-31
				Store256(dst, _mm256_permute2x128_si256(a, b, 0x20));
				Store256(dst + 32, _mm256_permute2x128_si256(c, d, 0x20));
				Store256(dst + 64, _mm256_permute2x128_si256(a, b, 0x31));
				Store256(dst + 96, _mm256_permute2x128_si256(c, d, 0x31));
			}
#endif
		};

		GS_FORCEINLINE void Block4(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, const PalettePlanes& planes)
		{
			alignas(32) uint8_t indices[16][32];
			for (int c = 0; c < 4; c++)
				ReadColumn4Expanded(block + 64 * c, c & 1, indices[4 * c], 32);
			for (int r = 0; r < 16; r++)
			{
#if KVEX_ISA_LEVEL >= 2
				planes.Lookup32(Load256(indices[r]), dst + r * pitch);
#else
				planes.Lookup16(Load128(indices[r]), dst + r * pitch, dst + r * pitch + 32);
				planes.Lookup16(Load128(indices[r] + 16), dst + r * pitch + 64, dst + r * pitch + 96);
#endif
			}
		}

		// P_4HL and P_4HH: 4-bit indices in the top byte of 32-bit words; one lookup a column.
		template <int Shift>
		GS_FORCEINLINE void Block4H(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch, const PalettePlanes& planes)
		{
			for (int c = 0; c < 4; c++)
				planes.Lookup16(ColumnTopIndices<Shift, 0x0F>(block + 64 * c), dst + 2 * c * pitch, dst + (2 * c + 1) * pitch);
		}

		template <int Shift, int Mask>
		GS_FORCEINLINE void BlockTopIndices(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch)
		{
			for (int c = 0; c < 4; c++)
			{
				const __m128i idx = ColumnTopIndices<Shift, Mask>(block + 64 * c);
				_mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * c * pitch), idx);
				_mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * c + 1) * pitch), _mm_unpackhi_epi64(idx, idx));
			}
		}

		GS_FORCEINLINE void Block4Indexed(const uint8_t* block, uint8_t* dst, ptrdiff_t pitch)
		{
			for (int c = 0; c < 4; c++)
				ReadColumn4Expanded(block + 64 * c, c & 1, dst + 4 * c * pitch, pitch);
		}

		// Rectangle and block readers of each kind, sharing the per-block work.
		template <typename C, int TexelBytes, typename Fn>
		GS_FORCEINLINE void ReadRect(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int pitch, Fn&& fn)
		{
			ForEachBlock<C>(mem, off, rect, dst, pitch, TexelBytes, [&](const uint8_t* block, uint8_t* d) { fn(block, d, pitch); });
		}
	} // namespace

	void ReadTexture32(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		ReadRect<Class32, 4>(mem, off, rect, dst, dstpitch, [](const uint8_t* b, uint8_t* d, ptrdiff_t p) { ReadBlock<Class32>(b, d, p); });
	}

	void ReadTexture24(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA& TEXA)
	{
		const AlphaConstants a(TEXA);
		if (a.aem)
			ReadRect<Class32, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block24<true>(b, d, p, a); });
		else
			ReadRect<Class32, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block24<false>(b, d, p, a); });
	}

	void ReadTexture16(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA& TEXA)
	{
		const AlphaConstants a(TEXA);
		if (a.aem)
			ReadRect<Class16, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block16<true>(b, d, p, a); });
		else
			ReadRect<Class16, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block16<false>(b, d, p, a); });
	}

	// PS24 keeps 24-bit colour as a byte stream in 16-bit memory: row y's stream is its 16-bit
	// texels in order from x = 0, and texel x is the three bytes at 3x of it. The 16 texels of an
	// output block are 24 words of the row starting at word 24 j, which lie in two neighbouring
	// 16-bit blocks (from word 0 or word 8 of the first).
	void ReadTexturePS24(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		const int i0 = rect.top >> 3, i1 = rect.bottom >> 3;
		const int j0 = rect.left >> 4, j1 = rect.right >> 4;
		if (i1 <= i0 || j1 <= j0)
			return;

		const uint8_t(*table)[8] = off.swizzle.blockTable;
		const uint32_t blockXor = off.swizzle.blockXor;
		const uint32_t rowStep = 32 * off.bwPages;
		const auto blockNumber = [&](int i, int j) {
			const uint32_t page = off.bp + rowStep * static_cast<uint32_t>(i >> 3) + 32 * static_cast<uint32_t>(j >> 2);
			return ((table[i & 7][j & 7] + page) ^ blockXor) & (GSLocalMemory::BlockCount - 1);
		};
		// Three bytes of each of four texels to 32-bit words with alpha 0.
		const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);

		for (int i = i0; i < i1; i++)
		{
			for (int j = j0; j < j1; j++)
			{
				const int firstWord = 24 * j;
				const int jb = firstWord >> 4;
				// Two blocks side by side: 8 rows of 32 halfwords, with room for the last
				// 16-byte load of the last row.
				alignas(32) uint8_t words[8 * 64 + 16];
				__builtin_memset(words + 8 * 64, 0, 16);
				ReadBlock<Class16>(mem.vm8() + blockNumber(i, jb) * GSLocalMemory::BlockSize, words, 64);
				ReadBlock<Class16>(mem.vm8() + blockNumber(i, jb + 1) * GSLocalMemory::BlockSize, words + 32, 64);
				const int start = 2 * (firstWord & 15);
				for (int r = 0; r < 8; r++)
				{
					const uint8_t* s = words + 64 * r + start;
					uint8_t* d = dst + static_cast<ptrdiff_t>((i - i0) * 8 + r) * dstpitch + static_cast<ptrdiff_t>(j - j0) * 64;
					for (int k = 0; k < 4; k++)
						Store128(d + 16 * k, _mm_shuffle_epi8(Load128(s + 12 * k), spread));
				}
			}
		}
	}

	void ReadTexture8(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		const uint32_t* palette = mem.TexelPalette();
#if KVEX_ISA_LEVEL >= 2
		ReadRect<Class8, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block8<Lookup::Gather>(b, d, p, palette); });
#else
		ReadRect<Class8, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block8<Lookup::SingleLoads>(b, d, p, palette); });
#endif
	}

	void ReadTexture8NoGather(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		const uint32_t* palette = mem.TexelPalette();
		ReadRect<Class8, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block8<Lookup::SingleLoads>(b, d, p, palette); });
	}

	void ReadTexture4(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		const PalettePlanes planes(mem.TexelPalette());
		ReadRect<Class4, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block4(b, d, p, planes); });
	}

	void ReadTexture8H(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		const uint32_t* palette = mem.TexelPalette();
#if KVEX_ISA_LEVEL >= 2
		ReadRect<Class32, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block8H<Lookup::Gather>(b, d, p, palette); });
#else
		ReadRect<Class32, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block8H<Lookup::SingleLoads>(b, d, p, palette); });
#endif
	}

	void ReadTexture8HNoGather(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		const uint32_t* palette = mem.TexelPalette();
		ReadRect<Class32, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block8H<Lookup::SingleLoads>(b, d, p, palette); });
	}

	void ReadTexture4HL(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		const PalettePlanes planes(mem.TexelPalette());
		ReadRect<Class32, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block4H<24>(b, d, p, planes); });
	}

	void ReadTexture4HH(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		const PalettePlanes planes(mem.TexelPalette());
		ReadRect<Class32, 4>(mem, off, rect, dst, dstpitch, [&](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block4H<28>(b, d, p, planes); });
	}

	void ReadTexture8Indexed(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		ReadRect<Class8, 1>(mem, off, rect, dst, dstpitch, [](const uint8_t* b, uint8_t* d, ptrdiff_t p) { ReadBlock<Class8>(b, d, p); });
	}

	void ReadTexture4Indexed(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		ReadRect<Class4, 1>(mem, off, rect, dst, dstpitch, [](const uint8_t* b, uint8_t* d, ptrdiff_t p) { Block4Indexed(b, d, p); });
	}

	void ReadTexture8HIndexed(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		ReadRect<Class32, 1>(mem, off, rect, dst, dstpitch, [](const uint8_t* b, uint8_t* d, ptrdiff_t p) { BlockTopIndices<24, 0xFF>(b, d, p); });
	}

	void ReadTexture4HLIndexed(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		ReadRect<Class32, 1>(mem, off, rect, dst, dstpitch, [](const uint8_t* b, uint8_t* d, ptrdiff_t p) { BlockTopIndices<24, 0x0F>(b, d, p); });
	}

	void ReadTexture4HHIndexed(const GSLocalMemory& mem, const GSOffset& off, const GSRect& rect, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		ReadRect<Class32, 1>(mem, off, rect, dst, dstpitch, [](const uint8_t* b, uint8_t* d, ptrdiff_t p) { BlockTopIndices<28, 0x0F>(b, d, p); });
	}

	void ReadTextureBlock32(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		ReadBlock<Class32>(BlockAt(mem, bp), dst, dstpitch);
	}

	void ReadTextureBlock24(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA& TEXA)
	{
		const AlphaConstants a(TEXA);
		if (a.aem)
			Block24<true>(BlockAt(mem, bp), dst, dstpitch, a);
		else
			Block24<false>(BlockAt(mem, bp), dst, dstpitch, a);
	}

	void ReadTextureBlock16(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA& TEXA)
	{
		const AlphaConstants a(TEXA);
		if (a.aem)
			Block16<true>(BlockAt(mem, bp), dst, dstpitch, a);
		else
			Block16<false>(BlockAt(mem, bp), dst, dstpitch, a);
	}

	void ReadTextureBlock8(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
#if KVEX_ISA_LEVEL >= 2
		Block8<Lookup::Gather>(BlockAt(mem, bp), dst, dstpitch, mem.TexelPalette());
#else
		Block8<Lookup::SingleLoads>(BlockAt(mem, bp), dst, dstpitch, mem.TexelPalette());
#endif
	}

	void ReadTextureBlock8NoGather(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		Block8<Lookup::SingleLoads>(BlockAt(mem, bp), dst, dstpitch, mem.TexelPalette());
	}

	void ReadTextureBlock4(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		Block4(BlockAt(mem, bp), dst, dstpitch, PalettePlanes(mem.TexelPalette()));
	}

	void ReadTextureBlock8H(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
#if KVEX_ISA_LEVEL >= 2
		Block8H<Lookup::Gather>(BlockAt(mem, bp), dst, dstpitch, mem.TexelPalette());
#else
		Block8H<Lookup::SingleLoads>(BlockAt(mem, bp), dst, dstpitch, mem.TexelPalette());
#endif
	}

	void ReadTextureBlock8HNoGather(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		Block8H<Lookup::SingleLoads>(BlockAt(mem, bp), dst, dstpitch, mem.TexelPalette());
	}

	void ReadTextureBlock4HL(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		Block4H<24>(BlockAt(mem, bp), dst, dstpitch, PalettePlanes(mem.TexelPalette()));
	}

	void ReadTextureBlock4HH(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		Block4H<28>(BlockAt(mem, bp), dst, dstpitch, PalettePlanes(mem.TexelPalette()));
	}

	void ReadTextureBlock8Indexed(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		ReadBlock<Class8>(BlockAt(mem, bp), dst, dstpitch);
	}

	void ReadTextureBlock4Indexed(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		Block4Indexed(BlockAt(mem, bp), dst, dstpitch);
	}

	void ReadTextureBlock8HIndexed(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		BlockTopIndices<24, 0xFF>(BlockAt(mem, bp), dst, dstpitch);
	}

	void ReadTextureBlock4HLIndexed(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		BlockTopIndices<24, 0x0F>(BlockAt(mem, bp), dst, dstpitch);
	}

	void ReadTextureBlock4HHIndexed(const GSLocalMemory& mem, uint32_t bp, uint8_t* dst, int dstpitch, const GIFRegTEXA&)
	{
		BlockTopIndices<28, 0x0F>(BlockAt(mem, bp), dst, dstpitch);
	}
} // namespace KVEX_ISA_NAMESPACE
