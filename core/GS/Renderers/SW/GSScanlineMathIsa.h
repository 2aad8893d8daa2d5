#pragma once

// The arithmetic of the software pixel pipeline, lane by lane, exactly as the vector instructions
// of the generated code compute it. Included only by the per-ISA units: everything here lands in
// the namespace of the level being compiled and is always inlined.

#include "core/GS/Memory/GSTypes.h"

#include <cstdint>
#include <immintrin.h>

#if !defined(KVEX_ISA_NAMESPACE) || !defined(KVEX_ISA_LEVEL)
#error "This header is included only by units compiled once per vector ISA level."
#endif

namespace KVEX_ISA_NAMESPACE::GSScanlineMath
{
	// Float to integer conversions through the processor's own instructions: NaN and values out
	// of range give 0x80000000 (the integer indefinite), where a C++ cast would be undefined.
	// Round is to nearest, ties to even, under the default rounding mode.
	GS_FORCEINLINE int32_t Truncate(float f) { return _mm_cvttss_si32(_mm_set_ss(f)); }
	GS_FORCEINLINE int32_t Round(float f) { return _mm_cvtss_si32(_mm_set_ss(f)); }
	GS_FORCEINLINE int32_t Truncate(double d) { return _mm_cvttsd_si32(_mm_set_sd(d)); }
	GS_FORCEINLINE int32_t Round(double d) { return _mm_cvtsd_si32(_mm_set_sd(d)); }
	GS_FORCEINLINE int64_t Truncate64(double d) { return _mm_cvttsd_si64(_mm_set_sd(d)); }
	// Double to float by the current rounding mode; out of range gives infinity.
	GS_FORCEINLINE float ToFloat(double d) { return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(d))); }

	GS_FORCEINLINE float FromBits(uint32_t u)
	{
		return _mm_cvtss_f32(_mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int32_t>(u))));
	}
	GS_FORCEINLINE uint32_t Bits(float f) { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(_mm_set_ss(f)))); }
	GS_FORCEINLINE double FromBits64(uint64_t u)
	{
		return _mm_cvtsd_f64(_mm_castsi128_pd(_mm_cvtsi64_si128(static_cast<int64_t>(u))));
	}

	// minps and maxps: the second operand wins when the comparison is unordered (a NaN).
	GS_FORCEINLINE float MinPs(float a, float b) { return a < b ? a : b; }
	GS_FORCEINLINE float MaxPs(float a, float b) { return a > b ? a : b; }

	// Fused multiply-add, rounded once, on every level (a library call where the level has no FMA
	// instruction).
	GS_FORCEINLINE float Fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }

	// 32-bit lanes: sums wrap; shifts by 32 or more give what the per-lane vector shifts give.
	GS_FORCEINLINE int32_t Add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
	GS_FORCEINLINE int32_t Sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
	GS_FORCEINLINE int32_t Sra32(int32_t a, uint32_t n) { return a >> (n > 31 ? 31 : n); }
	GS_FORCEINLINE uint32_t Srl32(uint32_t a, uint32_t n) { return n > 31 ? 0 : a >> n; }
	GS_FORCEINLINE uint32_t MinU32(uint32_t a, uint32_t b) { return a < b ? a : b; }

	// Signed saturation of a 32-bit value to 16 bits (packssdw).
	GS_FORCEINLINE uint16_t SaturateS16(int32_t v)
	{
		return static_cast<uint16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
	}

	// 16-bit words, held as uint16_t: sums and differences wrap; arithmetic shifts and the
	// products take the words as signed.
	GS_FORCEINLINE uint16_t Add16(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a + b); }
	GS_FORCEINLINE uint16_t Sub16(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a - b); }
	GS_FORCEINLINE uint16_t Shl16(uint16_t a, uint32_t n) { return static_cast<uint16_t>(a << n); }
	GS_FORCEINLINE uint16_t Srl16(uint16_t a, uint32_t n) { return static_cast<uint16_t>(n > 15 ? 0 : a >> n); }
	GS_FORCEINLINE uint16_t Sra16(uint16_t a, uint32_t n) { return static_cast<uint16_t>(static_cast<int16_t>(a) >> (n > 15 ? 15 : n)); }
	// The upper 16 bits of the signed product (pmulhw).
	GS_FORCEINLINE uint16_t MulHi(uint16_t a, uint16_t b)
	{
		return static_cast<uint16_t>((int32_t{static_cast<int16_t>(a)} * int32_t{static_cast<int16_t>(b)}) >> 16);
	}
	// The lower 16 bits of the product (pmullw).
	GS_FORCEINLINE uint16_t MulLo(uint16_t a, uint16_t b)
	{
		return static_cast<uint16_t>(int32_t{static_cast<int16_t>(a)} * int32_t{static_cast<int16_t>(b)});
	}
	GS_FORCEINLINE uint16_t MaxS16(uint16_t a, uint16_t b) { return static_cast<int16_t>(a) > static_cast<int16_t>(b) ? a : b; }
	GS_FORCEINLINE uint16_t MinS16(uint16_t a, uint16_t b) { return static_cast<int16_t>(a) < static_cast<int16_t>(b) ? a : b; }
	// Unsigned saturation of a signed word to 0..255 (packuswb).
	GS_FORCEINLINE uint16_t Clamp8(uint16_t a)
	{
		const int16_t v = static_cast<int16_t>(a);
		return static_cast<uint16_t>(v < 0 ? 0 : v > 255 ? 255 : v);
	}
	// Unsigned saturating sum of the two bytes of each word (paddusb).
	GS_FORCEINLINE uint16_t AddSaturateBytes(uint16_t a, uint16_t b)
	{
		const uint32_t lo = (a & 0xFFu) + (b & 0xFFu);
		const uint32_t hi = (a >> 8) + (b >> 8);
		return static_cast<uint16_t>((lo > 255 ? 255 : lo) | ((hi > 255 ? 255 : hi) << 8));
	}

	// The byte offset of pixel i of a step from the step's address: pixels come in pairs 16 bytes
	// apart (0, 4, 16, 20, 32, 36, 48, 52).
	GS_FORCEINLINE uint32_t PixelByteOffset(int i) { return static_cast<uint32_t>((i >> 1) * 16 + (i & 1) * 4); }

	GS_FORCEINLINE uint32_t Load32(const uint8_t* p)
	{
		uint32_t v;
		__builtin_memcpy(&v, p, 4);
		return v;
	}
	GS_FORCEINLINE uint32_t Load16(const uint8_t* p)
	{
		uint16_t v;
		__builtin_memcpy(&v, p, 2);
		return v;
	}
	GS_FORCEINLINE void Store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
	GS_FORCEINLINE void Store16(uint8_t* p, uint32_t v)
	{
		const uint16_t w = static_cast<uint16_t>(v);
		__builtin_memcpy(p, &w, 2);
	}
	// Pixel of a 24-bit format: the low 24 bits, the stored top byte kept.
	GS_FORCEINLINE void Store24(uint8_t* p, uint32_t v) { Store32(p, (Load32(p) & 0xFF000000u) | (v & 0x00FFFFFFu)); }
	// A pair write: two pixels as one 8-byte word.
	GS_FORCEINLINE void StorePair(uint8_t* p, uint32_t first, uint32_t second)
	{
		const uint64_t word = first | (uint64_t{second} << 32);
		__builtin_memcpy(p, &word, 8);
	}
} // namespace KVEX_ISA_NAMESPACE::GSScanlineMath
