/*
 * Builds a compile-time table of SSE instructions. The Detail helpers pack opcode byte, mandatory
 * prefix, opcode map, shift extension and flags into one 32-bit descriptor, and the named objects
 * wrap such descriptors in the types whose emit methods callers use. There is no mutable state,
 * and no machine code is written until an emit method is called. The flags are promises to the
 * encoders: COMMUTATIVE on an order-dependent instruction would permit an exchange that changes
 * its result. Instructions with an imm8 share the plain SimdOp type, so the caller must pick an
 * emit method that supplies the immediate.
 */
#pragma once

#include "common/emitter/Simd.h"

// The SIMD instruction objects: descriptors with the published opcode, prefix and map, and the
// flags the encoders use (commutative, no second source, auto-move kind, REX.W rules).
namespace x86Emitter
{
	namespace Detail
	{
		// Descriptors by prefix and opcode map: no prefix, 66, F3 and F2 in the 0F map; 66 in the
		// 0F 38 and 0F 3A maps. `extension` is the ModRM reg field of a shift by immediate.
		constexpr SimdOpcode Sse(std::uint8_t opcode, std::uint32_t flags = 0)
		{
			// Prefix 0 and map 1 leave just 0x400 above the opcode byte, so ANDPS is 0x454 plus
			// the COMMUTATIVE bit, 0x100454.
			return MakeSimdOpcode(SimdPrefix::NoPrefix, SimdMap::Map0F, opcode, flags);
		}
		// The one helper that takes an extension, because the shift-by-immediate forms in this
		// table are all 66 0F opcodes.
		constexpr SimdOpcode Sse66(std::uint8_t opcode, std::uint32_t flags = 0, std::uint32_t extension = 0)
		{
			// The extension lands in bits 17-19. PSRLD by immediate is 0x72 | 0x100 | 0x400 |
			// 0x8000 | (2 << 17) = 0x48572.
			return MakeSimdOpcode(SimdPrefix::P66, SimdMap::Map0F, opcode, flags, extension);
		}
		constexpr SimdOpcode SseF3(std::uint8_t opcode, std::uint32_t flags = 0)
		{
			// F3 marks the scalar single forms here, but also integer and move forms such as
			// PSHUFHW and MOVDQU, so the prefix alone does not tell the element type.
			return MakeSimdOpcode(SimdPrefix::PF3, SimdMap::Map0F, opcode, flags);
		}
		constexpr SimdOpcode SseF2(std::uint8_t opcode, std::uint32_t flags = 0)
		{
			// Prefix value 3 is F2, which gives ADDSD the bits 0x758 where ADDSS has 0x658.
			return MakeSimdOpcode(SimdPrefix::PF2, SimdMap::Map0F, opcode, flags);
		}
		constexpr SimdOpcode Sse66_38(std::uint8_t opcode, std::uint32_t flags = 0)
		{
			// Map 2 stands for the two escape bytes 0F 38, so these instructions are one byte
			// longer than their 0F neighbours.
			return MakeSimdOpcode(SimdPrefix::P66, SimdMap::Map0F38, opcode, flags);
		}
		constexpr SimdOpcode Sse66_3A(std::uint8_t opcode, std::uint32_t flags = 0)
		{
			// The SSE instructions this table takes from the 0F 3A map carry an imm8. The blends'
			// VEX descriptors also use the map, there with a register number in the trailing byte.
			return MakeSimdOpcode(SimdPrefix::P66, SimdMap::Map0F3A, opcode, flags);
		}

		// A packed integer shift: {count in xmm, 66 0F imm8 form with its extension}.
		constexpr SimdShiftOp Shift(std::uint8_t byRegister, std::uint8_t byImmediate, std::uint32_t extension)
		{
			// Only the immediate form gets the extension. There the ModRM reg field completes the
			// opcode, while in the xmm-count form the same field names the destination register.
			return {{Sse66(byRegister, SimdFlags::AUTO_MOVE_MOVDQA)}, Sse66(byImmediate, SimdFlags::AUTO_MOVE_MOVDQA, extension)};
		}

		// A move group of four descriptors in one prefix family each.
		constexpr SimdMoveGroup Moves(SimdOpcode alignedLoad, SimdOpcode alignedStore, SimdOpcode unalignedLoad, SimdOpcode unalignedStore)
		{
			// The flag goes on all four descriptors alike. IsAlwaysAligned compares whole
			// descriptors, so flagging only one of the two loads would make an always-aligned
			// group look like an unaligned one.
			return {alignedLoad.WithFlags(SimdFlags::NO_SECOND_SOURCE), alignedStore.WithFlags(SimdFlags::NO_SECOND_SOURCE),
				unalignedLoad.WithFlags(SimdFlags::NO_SECOND_SOURCE), unalignedStore.WithFlags(SimdFlags::NO_SECOND_SOURCE)};
		}
	} // namespace Detail

	// Integer logic
	inline constexpr SimdOp PAND{Detail::Sse66(0xDB, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// Computes (NOT first source) AND second source, so the order matters and COMMUTATIVE must
	// stay off.
	inline constexpr SimdOp PANDN{Detail::Sse66(0xDF, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp POR{Detail::Sse66(0xEB, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PXOR{Detail::Sse66(0xEF, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// Sets ZF and CF from its two operands and writes neither register, so the "destination"
	// operand is only an input.
	inline constexpr SimdOp PTEST{Detail::Sse66_38(0x17, SimdFlags::NO_SECOND_SOURCE)};

	// Float logic
	inline constexpr SimdOp ANDPS{Detail::Sse(0x54, SimdFlags::COMMUTATIVE)};
	// Same opcode as ANDPS, told apart by the 66 prefix. No auto-move kind is set, so the copy is
	// MOVAPS, which moves the same 128 bits as MOVAPD without needing a prefix byte.
	inline constexpr SimdOp ANDPD{Detail::Sse66(0x54, SimdFlags::COMMUTATIVE)};
	inline constexpr SimdOp ORPS{Detail::Sse(0x56, SimdFlags::COMMUTATIVE)};
	inline constexpr SimdOp ORPD{Detail::Sse66(0x56, SimdFlags::COMMUTATIVE)};
	inline constexpr SimdOp XORPS{Detail::Sse(0x57, SimdFlags::COMMUTATIVE)};
	inline constexpr SimdOp XORPD{Detail::Sse66(0x57, SimdFlags::COMMUTATIVE)};
	// Inverts the first source, not the second. With 0x80000000 first and 0xBF800000 (-1.0f)
	// second a lane becomes 0x3F800000 (1.0f), which is how a sign mask yields an absolute value.
	inline constexpr SimdOp ANDNPS{Detail::Sse(0x55)};
	inline constexpr SimdOp ANDNPD{Detail::Sse66(0x55)};

	// Float arithmetic
	inline constexpr SimdOp ADDPS{Detail::Sse(0x58, SimdFlags::COMMUTATIVE)};
	inline constexpr SimdOp ADDPD{Detail::Sse66(0x58, SimdFlags::COMMUTATIVE)};
	// Not COMMUTATIVE, although the low-lane sum is symmetric: the upper lanes come from the first
	// source, so an exchange would keep the wrong register's lanes. The same holds for ADDSD,
	// MULSS and MULSD.
	inline constexpr SimdOp ADDSS{Detail::SseF3(0x58)};
	inline constexpr SimdOp ADDSD{Detail::SseF2(0x58)};
	inline constexpr SimdOp SUBPS{Detail::Sse(0x5C)};
	inline constexpr SimdOp SUBPD{Detail::Sse66(0x5C)};
	inline constexpr SimdOp SUBSS{Detail::SseF3(0x5C)};
	inline constexpr SimdOp SUBSD{Detail::SseF2(0x5C)};
	inline constexpr SimdOp MULPS{Detail::Sse(0x59, SimdFlags::COMMUTATIVE)};
	inline constexpr SimdOp MULPD{Detail::Sse66(0x59, SimdFlags::COMMUTATIVE)};
	inline constexpr SimdOp MULSS{Detail::SseF3(0x59)};
	inline constexpr SimdOp MULSD{Detail::SseF2(0x59)};
	inline constexpr SimdOp DIVPS{Detail::Sse(0x5E)};
	inline constexpr SimdOp DIVPD{Detail::Sse66(0x5E)};
	inline constexpr SimdOp DIVSS{Detail::SseF3(0x5E)};
	inline constexpr SimdOp DIVSD{Detail::SseF2(0x5E)};
	// Adds neighbouring lanes within each source. The low half of the result comes from the first
	// source and the high half from the second, so exchanging them swaps the halves.
	inline constexpr SimdOp HADDPS{Detail::SseF2(0x7C)};
	inline constexpr SimdOp HADDPD{Detail::Sse66(0x7C)};
	// The imm8 selects lanes equally in both sources, so they may be exchanged. 0x71 multiplies
	// lanes 0 to 2 and writes the sum to lane 0, with zeros in the others.
	inline constexpr SimdOp DPPS{Detail::Sse66_3A(0x40, SimdFlags::COMMUTATIVE)};
	inline constexpr SimdOp DPPD{Detail::Sse66_3A(0x41, SimdFlags::COMMUTATIVE)};

	// Float minimum and maximum
	inline constexpr SimdOp MINPS{Detail::Sse(0x5D)};
	// No minimum or maximum in this group is COMMUTATIVE. The hardware returns the second source
	// when either input is NaN or both are zeros: MIN(NaN, 1.0) gives 1.0 but MIN(1.0, NaN) gives
	// NaN.
	inline constexpr SimdOp MINPD{Detail::Sse66(0x5D, SimdFlags::AUTO_MOVE_MOVAPD)};
	inline constexpr SimdOp MINSS{Detail::SseF3(0x5D)};
	// The whole-register MOVAPD copy matters for the scalar form too, as it brings along the first
	// source's upper lane, which MINSD leaves alone.
	inline constexpr SimdOp MINSD{Detail::SseF2(0x5D, SimdFlags::AUTO_MOVE_MOVAPD)};
	inline constexpr SimdOp MAXPS{Detail::Sse(0x5F)};
	inline constexpr SimdOp MAXPD{Detail::Sse66(0x5F, SimdFlags::AUTO_MOVE_MOVAPD)};
	inline constexpr SimdOp MAXSS{Detail::SseF3(0x5F)};
	inline constexpr SimdOp MAXSD{Detail::SseF2(0x5F, SimdFlags::AUTO_MOVE_MOVAPD)};

	// Square root and reciprocals
	inline constexpr SimdOp SQRTPS{Detail::Sse(0x51, SimdFlags::NO_SECOND_SOURCE)};
	// Unlike SQRTPS, the scalar form does not carry NO_SECOND_SOURCE: its VEX encoding takes the
	// upper lanes from a separate register. RSQRTSS, RCPSS, ROUNDSS and ROUNDSD follow the same
	// rule.
	inline constexpr SimdOp SQRTSS{Detail::SseF3(0x51)};
	inline constexpr SimdOp SQRTPD{Detail::Sse66(0x51, SimdFlags::NO_SECOND_SOURCE)};
	inline constexpr SimdOp SQRTSD{Detail::SseF2(0x51)};
	// The reciprocal square roots and reciprocals are approximations good to about 12 bits, so
	// they cannot stand in for SQRTPS or DIVPS where exact results are needed.
	inline constexpr SimdOp RSQRTPS{Detail::Sse(0x52, SimdFlags::NO_SECOND_SOURCE)};
	inline constexpr SimdOp RSQRTSS{Detail::SseF3(0x52)};
	inline constexpr SimdOp RCPPS{Detail::Sse(0x53, SimdFlags::NO_SECOND_SOURCE)};
	inline constexpr SimdOp RCPSS{Detail::SseF3(0x53)};

	// Rounding (the mode is an imm8)
	inline constexpr SimdOp ROUNDPS{Detail::Sse66_3A(0x08, SimdFlags::NO_SECOND_SOURCE)};
	inline constexpr SimdOp ROUNDPD{Detail::Sse66_3A(0x09, SimdFlags::NO_SECOND_SOURCE)};
	inline constexpr SimdOp ROUNDSS{Detail::Sse66_3A(0x0A)};
	inline constexpr SimdOp ROUNDSD{Detail::Sse66_3A(0x0B)};

	// Float compare (CMPPS and CMPSS take a predicate imm8)
	inline constexpr SimdOp CMPPS{Detail::Sse(0xC2)};
	// One descriptor serves all eight predicates. EQ would allow an exchange but LT would not, so
	// neither compare is marked COMMUTATIVE.
	inline constexpr SimdOp CMPSS{Detail::SseF3(0xC2)};
	// The four COMIS and UCOMIS forms compare only the low element and report in ZF, PF and CF. An
	// unordered result sets all three, so a test for "equal" has to look at PF as well.
	inline constexpr SimdOp COMISS{Detail::Sse(0x2F, SimdFlags::NO_SECOND_SOURCE)};
	inline constexpr SimdOp COMISD{Detail::Sse66(0x2F, SimdFlags::NO_SECOND_SOURCE)};
	inline constexpr SimdOp UCOMISS{Detail::Sse(0x2E, SimdFlags::NO_SECOND_SOURCE)};
	inline constexpr SimdOp UCOMISD{Detail::Sse66(0x2E, SimdFlags::NO_SECOND_SOURCE)};

	// Integer add and subtract
	inline constexpr SimdOp PADDB{Detail::Sse66(0xFC, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PADDW{Detail::Sse66(0xFD, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PADDD{Detail::Sse66(0xFE, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PADDQ{Detail::Sse66(0xD4, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// The S and US forms clamp instead of wrapping: 100 + 100 in signed bytes gives 127, and 200 +
	// 100 in unsigned bytes (PADDUSB) gives 255.
	inline constexpr SimdOp PADDSB{Detail::Sse66(0xEC, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PADDSW{Detail::Sse66(0xED, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PADDUSB{Detail::Sse66(0xDC, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PADDUSW{Detail::Sse66(0xDD, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSUBB{Detail::Sse66(0xF8, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSUBW{Detail::Sse66(0xF9, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSUBD{Detail::Sse66(0xFA, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSUBQ{Detail::Sse66(0xFB, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSUBSB{Detail::Sse66(0xE8, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSUBSW{Detail::Sse66(0xE9, SimdFlags::AUTO_MOVE_MOVDQA)};
	// Clamps at zero, so 10 - 20 gives 0 where PSUBB would wrap to 246.
	inline constexpr SimdOp PSUBUSB{Detail::Sse66(0xD8, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSUBUSW{Detail::Sse66(0xD9, SimdFlags::AUTO_MOVE_MOVDQA)};

	// Integer multiply. PMADDUBSW multiplies unsigned bytes of the destination by signed bytes of
	// the source, so its sources may not be exchanged.
	inline constexpr SimdOp PMULLW{Detail::Sse66(0xD5, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMULHW{Detail::Sse66(0xE5, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// Signed and unsigned high halves differ: for 0x8000 times 2 this gives 0x0001, while PMULHW
	// gives 0xFFFF.
	inline constexpr SimdOp PMULHUW{Detail::Sse66(0xE4, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// Multiplies only doubleword lanes 0 and 2 and produces two 64-bit products. PMULDQ is the
	// signed counterpart, in the 0F 38 map.
	inline constexpr SimdOp PMULUDQ{Detail::Sse66(0xF4, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// Keeps the rounded product of two 1.15 fixed-point values: 0x4000 times 0x4000 (0.5 each)
	// gives 0x2000 (0.25).
	inline constexpr SimdOp PMULHRSW{Detail::Sse66_38(0x0B, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMULLD{Detail::Sse66_38(0x40, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMULDQ{Detail::Sse66_38(0x28, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMADDWD{Detail::Sse66(0xF5, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMADDUBSW{Detail::Sse66_38(0x04, SimdFlags::AUTO_MOVE_MOVDQA)};

	// Integer absolute value and sign
	inline constexpr SimdOp PABSB{Detail::Sse66_38(0x1C, SimdFlags::NO_SECOND_SOURCE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PABSW{Detail::Sse66_38(0x1D, SimdFlags::NO_SECOND_SOURCE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PABSD{Detail::Sse66_38(0x1E, SimdFlags::NO_SECOND_SOURCE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// The second source steers the first: 5 with -3 becomes -5, with 0 becomes 0, and with 7 stays
	// 5. The order therefore matters.
	inline constexpr SimdOp PSIGNB{Detail::Sse66_38(0x08, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSIGNW{Detail::Sse66_38(0x09, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSIGND{Detail::Sse66_38(0x0A, SimdFlags::AUTO_MOVE_MOVDQA)};

	// Integer compare
	inline constexpr SimdOp PCMPEQB{Detail::Sse66(0x74, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PCMPEQW{Detail::Sse66(0x75, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PCMPEQD{Detail::Sse66(0x76, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// The greater-than compares are signed, so byte 0x80 (-128) is not greater than 0x01.
	// Exchanging the sources would turn the test into less-than.
	inline constexpr SimdOp PCMPGTB{Detail::Sse66(0x64, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PCMPGTW{Detail::Sse66(0x65, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PCMPGTD{Detail::Sse66(0x66, SimdFlags::AUTO_MOVE_MOVDQA)};

	// Integer minimum and maximum
	inline constexpr SimdOp PMINUB{Detail::Sse66(0xDA, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMINSW{Detail::Sse66(0xEA, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// Only unsigned bytes and signed words have minimum and maximum forms in the 0F map. The other
	// element types need the 0F 38 map and so SSE4.1.
	inline constexpr SimdOp PMINSB{Detail::Sse66_38(0x38, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMINSD{Detail::Sse66_38(0x39, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMINUW{Detail::Sse66_38(0x3A, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMINUD{Detail::Sse66_38(0x3B, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMAXUB{Detail::Sse66(0xDE, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMAXSW{Detail::Sse66(0xEE, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMAXSB{Detail::Sse66_38(0x3C, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMAXSD{Detail::Sse66_38(0x3D, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMAXUW{Detail::Sse66_38(0x3E, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PMAXUD{Detail::Sse66_38(0x3F, SimdFlags::COMMUTATIVE | SimdFlags::AUTO_MOVE_MOVDQA)};

	// Shifts: {count in an xmm register, immediate count}; families of word, doubleword and
	// quadword shifts. The byte shifts PSRLDQ (73 /3) and PSLLDQ (73 /7) come from the quadword form.
	inline constexpr SimdShiftFamily PSRA{Detail::Shift(0xE1, 0x71, 4), Detail::Shift(0xE2, 0x72, 4), {}};
	// Words, doublewords and quadwords use immediate opcodes 71, 72 and 73. PSRA above leaves its
	// quadword entry zero-filled; zero is not a SimdMap value, so that entry must not be emitted.
	inline constexpr SimdShiftFamily PSRL{Detail::Shift(0xD1, 0x71, 2), Detail::Shift(0xD2, 0x72, 2), Detail::Shift(0xD3, 0x73, 2)};
	// PSRL, PSRA and PSLL share the immediate opcodes and differ only in extension 2, 4 or 6.
	// PSLLD xmm1, 3 is 66 0F 72 F1 03, where ModRM F1 holds extension 6 and register 1.
	inline constexpr SimdShiftFamily PSLL{Detail::Shift(0xF1, 0x71, 6), Detail::Shift(0xF2, 0x72, 6), Detail::Shift(0xF3, 0x73, 6)};

	// Shuffles (PSHUFD, PSHUFLW, PSHUFHW and SHUFPS take an imm8)
	inline constexpr SimdOp PSHUFD{Detail::Sse66(0x70, SimdFlags::NO_SECOND_SOURCE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// PSHUFD, PSHUFLW and PSHUFHW are all opcode 70, separated by prefix alone. PSHUFLW rearranges
	// the four low words and copies the upper half; imm8 0x1B reverses those four.
	inline constexpr SimdOp PSHUFLW{Detail::SseF2(0x70, SimdFlags::NO_SECOND_SOURCE | SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PSHUFHW{Detail::SseF3(0x70, SimdFlags::NO_SECOND_SOURCE | SimdFlags::AUTO_MOVE_MOVDQA)};
	// The first source is the data and the second the byte selectors; a selector with its top bit
	// set writes zero.
	inline constexpr SimdOp PSHUFB{Detail::Sse66_38(0x00, SimdFlags::AUTO_MOVE_MOVDQA)};
	// Result lanes 0 and 1 are picked from the first source, 2 and 3 from the second. Imm8 0x44
	// gives first[0], first[1], second[0], second[1].
	inline constexpr SimdOp SHUFPS{Detail::Sse(0xC6)};
	// Duplicates the even lanes (0, 0, 2, 2); MOVSHDUP duplicates the odd ones (1, 1, 3, 3).
	inline constexpr SimdOp MOVSLDUP{Detail::SseF3(0x12, SimdFlags::NO_SECOND_SOURCE)};
	inline constexpr SimdOp MOVSHDUP{Detail::SseF3(0x16, SimdFlags::NO_SECOND_SOURCE)};

	// Unpack and pack
	inline constexpr SimdOp PUNPCKLBW{Detail::Sse66(0x60, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PUNPCKLWD{Detail::Sse66(0x61, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PUNPCKLDQ{Detail::Sse66(0x62, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PUNPCKLQDQ{Detail::Sse66(0x6C, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PUNPCKHBW{Detail::Sse66(0x68, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PUNPCKHWD{Detail::Sse66(0x69, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PUNPCKHDQ{Detail::Sse66(0x6A, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PUNPCKHQDQ{Detail::Sse66(0x6D, SimdFlags::AUTO_MOVE_MOVDQA)};
	// The packs put the first source in the low half and the second in the high half, so an
	// exchange would swap the halves.
	inline constexpr SimdOp PACKSSWB{Detail::Sse66(0x63, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PACKSSDW{Detail::Sse66(0x6B, SimdFlags::AUTO_MOVE_MOVDQA)};
	// Reads the words as signed and clamps to unsigned bytes: -5 becomes 0 and 300 becomes 255.
	inline constexpr SimdOp PACKUSWB{Detail::Sse66(0x67, SimdFlags::AUTO_MOVE_MOVDQA)};
	inline constexpr SimdOp PACKUSDW{Detail::Sse66_38(0x2B, SimdFlags::AUTO_MOVE_MOVDQA)};
	// Interleaves the low lanes as first[0], second[0], first[1], second[1]; UNPCKHPS does the
	// same with lanes 2 and 3.
	inline constexpr SimdOp UNPCKLPS{Detail::Sse(0x14)};
	inline constexpr SimdOp UNPCKHPS{Detail::Sse(0x15)};
	inline constexpr SimdOp UNPCKLPD{Detail::Sse66(0x14, SimdFlags::AUTO_MOVE_MOVAPD)};
	inline constexpr SimdOp UNPCKHPD{Detail::Sse66(0x15, SimdFlags::AUTO_MOVE_MOVAPD)};

	// Blends by immediate
	inline constexpr SimdOp PBLENDW{Detail::Sse66_3A(0x0E, SimdFlags::AUTO_MOVE_MOVDQA)};
	// A set imm8 bit takes that lane from the second source, so 0b0101 replaces lanes 0 and 2.
	inline constexpr SimdOp BLENDPS{Detail::Sse66_3A(0x0C)};
	inline constexpr SimdOp BLENDPD{Detail::Sse66_3A(0x0D, SimdFlags::AUTO_MOVE_MOVAPD)};

	// Blends by the mask in xmm0: {SSE4.1 form, VEX form}.
	inline constexpr SimdBlendOp PBLENDVB{{Detail::Sse66_38(0x10, SimdFlags::AUTO_MOVE_MOVDQA)}, Detail::Sse66_3A(0x4C, SimdFlags::AUTO_MOVE_MOVDQA)};
	// Only the sign bit of each xmm0 lane is tested. The caller must load the mask into xmm0
	// first, since no operand names it. The VEX form has another opcode and map and names its mask
	// register explicitly.
	inline constexpr SimdBlendOp BLENDVPS{{Detail::Sse66_38(0x14)}, Detail::Sse66_3A(0x4A)};
	inline constexpr SimdBlendOp BLENDVPD{{Detail::Sse66_38(0x15, SimdFlags::AUTO_MOVE_MOVAPD)}, Detail::Sse66_3A(0x4B, SimdFlags::AUTO_MOVE_MOVAPD)};

	// 128-bit moves: {aligned load, aligned store, unaligned load, unaligned store}. MOVAPS, MOVDQA
	// and MOVAPD always move aligned; MOVUPS, MOVDQU and MOVUPD take the aligned forms where the
	// address is known to be aligned.
	inline constexpr SimdMoveGroup MOVAPS = Detail::Moves(Detail::Sse(0x28), Detail::Sse(0x29), Detail::Sse(0x28), Detail::Sse(0x29));
	// The two loads differ (28 and 10), so IsAlwaysAligned is false. Opcode 28 faults on an
	// address that is not a multiple of 16, so it may be chosen only when alignment is certain.
	inline constexpr SimdMoveGroup MOVUPS = Detail::Moves(Detail::Sse(0x28), Detail::Sse(0x29), Detail::Sse(0x10), Detail::Sse(0x11));
	inline constexpr SimdMoveGroup MOVDQA = Detail::Moves(Detail::Sse66(0x6F), Detail::Sse66(0x7F), Detail::Sse66(0x6F), Detail::Sse66(0x7F));
	// Here the aligned and unaligned forms share opcodes 6F and 7F, and the prefix (66 or F3)
	// makes the difference.
	inline constexpr SimdMoveGroup MOVDQU = Detail::Moves(Detail::Sse66(0x6F), Detail::Sse66(0x7F), Detail::SseF3(0x6F), Detail::SseF3(0x7F));
	inline constexpr SimdMoveGroup MOVAPD = Detail::Moves(Detail::Sse66(0x28), Detail::Sse66(0x29), Detail::Sse66(0x28), Detail::Sse66(0x29));
	inline constexpr SimdMoveGroup MOVUPD = Detail::Moves(Detail::Sse66(0x28), Detail::Sse66(0x29), Detail::Sse66(0x10), Detail::Sse66(0x11));

	// MOVHPS / MOVLPS: xmm, m64 loads; EmitStoreNoSource writes the m64, xmm stores.
	inline constexpr SimdMoveOp MOVH{{Detail::Sse(0x16)}};
	// The store is opcode + 1, so 13 here and 17 for MOVH.
	inline constexpr SimdMoveOp MOVL{{Detail::Sse(0x12)}};
	// Shares its opcode with MOVH: a register in ModRM rm makes it MOVLHPS, a memory operand
	// MOVHPS. The MOVHLPS and MOVL pair works the same way.
	inline constexpr SimdOp MOVLHPS{Detail::Sse(0x16)};
	inline constexpr SimdOp MOVHLPS{Detail::Sse(0x12)};

	// Sign and zero extension: the BW descriptor of each.
	inline constexpr SimdExtendOp PMOVSX{Detail::Sse66_38(0x20, SimdFlags::NO_SECOND_SOURCE)};
	// The other widths depend on the opcode order from 30: BD is 31, WD 33 and DQ 35. The base
	// must therefore remain the BW opcode.
	inline constexpr SimdExtendOp PMOVZX{Detail::Sse66_38(0x30, SimdFlags::NO_SECOND_SOURCE)};
} // namespace x86Emitter
