// The vertex trace's finders, compiled once per vector ISA level (KVEX_ISA_NAMESPACE). Each walks
// a draw's indices two vertices at a time (flat-shaded triangles two triangles at a time) with
// 128-bit operations and gives exactly what the scalar walk in GSVertexTrace.cpp gives. Every
// helper here has internal linkage: an out-of-line copy compiled for a higher level must never be
// what a caller on an older processor links to.

#if !defined(KVEX_ISA_NAMESPACE)
#error "Compiled once per ISA level through kvex_add_isa_sources"
#endif

#include "core/GS/State/GSRegisters.h"
#include "core/GS/Renderers/HW/GSVertexTrace.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <smmintrin.h>
#include <utility>

namespace KVEX_ISA_NAMESPACE
{
	namespace
	{
		// What a walk reads of each vertex.
		enum class Texture
		{
			None,
			Stq, // (S/Q, T/Q, Q, Q)
			Uv, // (U, V, U, V)
		};

		// The running extremes. Texture extremes come in two sets, one per vertex of a step, so
		// that the two vertices' comparisons do not wait on each other; -0 is turned into +0 and
		// NaN lanes are left out, which makes the order of the comparisons irrelevant.
		struct Accumulator
		{
			__m128i colourMin; // bytes 8-11 of the vertex: R, G, B, A; the other bytes are unused
			__m128i colourMax;
			__m128i positionMin; // X, Y, Z, F as unsigned lanes
			__m128i positionMax;
			__m128 textureMin[2];
			__m128 textureMax[2];
			__m128i uvMin; // U, V, U, V as unsigned lanes
			__m128i uvMax;
			__m128 nan; // all ones in a texture lane that was NaN at least once
		};

		inline __m128i LoadLow(const GSGuestVertex& v)
		{
			return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&v));
		}

		inline __m128i LoadHigh(const GSGuestVertex& v)
		{
			return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&v) + 1);
		}

		// (XY, Z, UV, FOG) -> (X, Y, Z, FOG).
		inline __m128i Position(__m128i high)
		{
			const __m128i order = _mm_setr_epi8(0, 1, -1, -1, 2, 3, -1, -1, 4, 5, 6, 7, 12, 13, 14, 15);
			return _mm_shuffle_epi8(high, order);
		}

		// (XY, Z, UV, FOG) -> (U, V, U, V).
		inline __m128i Uv(__m128i high)
		{
			const __m128i order = _mm_setr_epi8(8, 9, -1, -1, 10, 11, -1, -1, 8, 9, -1, -1, 10, 11, -1, -1);
			return _mm_shuffle_epi8(high, order);
		}

		// (S / q, T / q, q, q) for the vertex's S and T and a broadcast q.
		inline __m128 Stq(__m128i low, __m128 q)
		{
			const __m128 stqq = _mm_blend_ps(_mm_castsi128_ps(low), q, 0b1100);
			const __m128 divided = _mm_div_ps(stqq, q);
			return _mm_blend_ps(divided, q, 0b1100);
		}

		inline __m128 BroadcastQ(__m128i low)
		{
			const __m128 f = _mm_castsi128_ps(low);
			return _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3));
		}

		inline void AddColour(Accumulator& a, __m128i low)
		{
			a.colourMin = _mm_min_epu8(a.colourMin, low);
			a.colourMax = _mm_max_epu8(a.colourMax, low);
		}

		inline void AddPosition(Accumulator& a, __m128i position)
		{
			a.positionMin = _mm_min_epu32(a.positionMin, position);
			a.positionMax = _mm_max_epu32(a.positionMax, position);
		}

		// set: which of the two texture sets takes the lanes.
		inline void AddTexture(Accumulator& a, int set, __m128 lanes)
		{
			a.nan = _mm_or_ps(a.nan, _mm_cmpunord_ps(lanes, lanes));
			lanes = _mm_add_ps(lanes, _mm_setzero_ps());
			// With the new lanes first, a NaN lane compares false and keeps the running value.
			a.textureMin[set] = _mm_min_ps(lanes, a.textureMin[set]);
			a.textureMax[set] = _mm_max_ps(lanes, a.textureMax[set]);
		}

		inline void AddUv(Accumulator& a, __m128i uv)
		{
			a.uvMin = _mm_min_epu32(a.uvMin, uv);
			a.uvMax = _mm_max_epu32(a.uvMax, uv);
		}

		// One vertex of a point, line or triangle; its colour only when it colours the draw.
		template <Texture Tex>
		inline void AddVertex(Accumulator& a, int set, const GSGuestVertex& v, bool colour)
		{
			const __m128i low = LoadLow(v);
			const __m128i high = LoadHigh(v);
			AddPosition(a, Position(high));
			if (colour)
				AddColour(a, low);
			if constexpr (Tex == Texture::Stq)
				AddTexture(a, set, Stq(low, BroadcastQ(low)));
			else if constexpr (Tex == Texture::Uv)
				AddUv(a, Uv(high));
		}

		// One sprite: X and Y of both corners; Z, F, the colour and Q of the second; S and T of
		// both divided by the second's Q.
		template <bool Colour, Texture Tex>
		inline void AddSprite(Accumulator& a, const GSGuestVertex& first, const GSGuestVertex& second)
		{
			const __m128i low0 = LoadLow(first);
			const __m128i low1 = LoadLow(second);
			const __m128i high0 = LoadHigh(first);
			const __m128i high1 = LoadHigh(second);
			const __m128i position1 = Position(high1);
			const __m128i position0 = _mm_blend_epi16(Position(high0), position1, 0xF0);
			AddPosition(a, position0);
			AddPosition(a, position1);
			if constexpr (Colour)
				AddColour(a, low1);
			if constexpr (Tex == Texture::Stq)
			{
				const __m128 q = BroadcastQ(low1);
				AddTexture(a, 0, Stq(low0, q));
				AddTexture(a, 1, Stq(low1, q));
			}
			else if constexpr (Tex == Texture::Uv)
			{
				AddUv(a, Uv(high0));
				AddUv(a, Uv(high1));
			}
		}

		// The finder of one combination. FlatColour: only the last vertex of each line or triangle
		// colours the draw.
		template <uint32_t Class, bool Colour, bool FlatColour, Texture Tex>
		void Find(GSVertexTraceExtremes& out, const GSGuestVertex* vertices, const uint16_t* indices, uint32_t count)
		{
			Accumulator a;
			a.colourMin = _mm_set1_epi8(-1);
			a.colourMax = _mm_setzero_si128();
			a.positionMin = _mm_set1_epi32(-1);
			a.positionMax = _mm_setzero_si128();
			a.textureMin[0] = a.textureMin[1] = _mm_set1_ps(FLT_MAX);
			a.textureMax[0] = a.textureMax[1] = _mm_set1_ps(-FLT_MAX);
			a.uvMin = _mm_set1_epi32(-1);
			a.uvMax = _mm_setzero_si128();
			a.nan = _mm_setzero_ps();

			uint32_t i = 0;
			if constexpr (Class == GSPrimClass::Sprite)
			{
				for (; i + 2 <= count; i += 2)
					AddSprite<Colour, Tex>(a, vertices[indices[i]], vertices[indices[i + 1]]);
				// An odd last index is a sprite on its own.
				if (i < count)
					AddSprite<Colour, Tex>(a, vertices[indices[i]], vertices[indices[i]]);
			}
			else if constexpr (FlatColour && Class == GSPrimClass::Triangle)
			{
				for (; i + 6 <= count; i += 6)
				{
					AddVertex<Tex>(a, 0, vertices[indices[i]], false);
					AddVertex<Tex>(a, 1, vertices[indices[i + 1]], false);
					AddVertex<Tex>(a, 0, vertices[indices[i + 2]], true);
					AddVertex<Tex>(a, 1, vertices[indices[i + 3]], false);
					AddVertex<Tex>(a, 0, vertices[indices[i + 4]], false);
					AddVertex<Tex>(a, 1, vertices[indices[i + 5]], true);
				}
				// The rest: at most one whole triangle and part of another.
				for (; i < count; i++)
					AddVertex<Tex>(a, 0, vertices[indices[i]], i % 3 == 2);
			}
			else
			{
				constexpr bool secondColours = Colour;
				constexpr bool firstColours = Colour && !(FlatColour && Class == GSPrimClass::Line);
				for (; i + 2 <= count; i += 2)
				{
					AddVertex<Tex>(a, 0, vertices[indices[i]], firstColours);
					AddVertex<Tex>(a, 1, vertices[indices[i + 1]], secondColours);
				}
				// An odd last index starts a line (no colour when flat) or is a whole point or
				// triangle vertex.
				if (i < count)
					AddVertex<Tex>(a, 0, vertices[indices[i]], firstColours);
			}

			const __m128i colourMin = _mm_cvtepu8_epi32(_mm_srli_si128(a.colourMin, 8));
			const __m128i colourMax = _mm_cvtepu8_epi32(_mm_srli_si128(a.colourMax, 8));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out.minColour), colourMin);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out.maxColour), colourMax);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out.minPosition), a.positionMin);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(out.maxPosition), a.positionMax);
			if (Tex == Texture::Uv && count != 0)
			{
				// Below 2^16, so exact as floats.
				_mm_storeu_ps(out.minTexture, _mm_cvtepi32_ps(a.uvMin));
				_mm_storeu_ps(out.maxTexture, _mm_cvtepi32_ps(a.uvMax));
			}
			else
			{
				_mm_storeu_ps(out.minTexture, _mm_min_ps(a.textureMin[0], a.textureMin[1]));
				_mm_storeu_ps(out.maxTexture, _mm_max_ps(a.textureMax[0], a.textureMax[1]));
			}
			// One byte per NaN lane: the all-ones lanes packed down to bytes.
			const __m128i nanWords = _mm_castps_si128(a.nan);
			const __m128i nanBytes = _mm_packs_epi16(_mm_packs_epi32(nanWords, nanWords), nanWords);
			out.nanMask = static_cast<uint32_t>(_mm_cvtsi128_si32(nanBytes));
		}

		// The finder of a table index (colour x 32 + FST x 16 + (TME x 2 + IIP) x 4 + class).
		// Combinations whose work is identical share one: IIP matters only for coloured lines and
		// triangles, FST only for textured draws.
		template <uint32_t Index>
		constexpr GSVertexTraceFinder FinderAt()
		{
			constexpr uint32_t primClass = Index & 3;
			constexpr bool iip = (Index >> 2) & 1;
			constexpr bool tme = (Index >> 3) & 1;
			constexpr bool fst = (Index >> 4) & 1;
			constexpr bool colour = (Index >> 5) & 1;
			constexpr bool flat = colour && !iip && (primClass == GSPrimClass::Line || primClass == GSPrimClass::Triangle);
			constexpr Texture tex = !tme ? Texture::None : fst ? Texture::Uv : Texture::Stq;
			return &Find<primClass, colour, flat, tex>;
		}

		template <size_t... Index>
		struct FinderTable
		{
			static constexpr GSVertexTraceFinder entries[] = {FinderAt<Index>()...};
		};

		template <size_t... Index>
		constexpr auto MakeFinderTable(std::index_sequence<Index...>)
		{
			return FinderTable<Index...>{};
		}

		using Finders = decltype(MakeFinderTable(std::make_index_sequence<GSVertexTraceState::FinderCount>()));
	} // namespace

	void FillVertexTraceFinders(GSVertexTraceFinder* table)
	{
		for (uint32_t i = 0; i < GSVertexTraceState::FinderCount; i++)
			table[i] = Finders::entries[i];
	}
} // namespace KVEX_ISA_NAMESPACE
