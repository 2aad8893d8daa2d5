/*
 * Answers yes-or-no questions about pairs of pixel storage formats from three 64 by 64 bit
 * matrices that are built at compile time and never change. MakeMatrix fills a matrix from a short
 * pair list, and each relation is then a single bit test. The name, validity and channel functions
 * use plain switches instead.
 */
#include "core/GS/Memory/GSPsmRelations.h"

#include "core/GS/State/GSRegisters.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace
{
	using Matrix = std::array<std::array<uint32_t, 2>, 64>;

	// Sets the bit in both directions, so a lookup gives the same answer whichever format comes
	// first. For b = 36 it sets bit 4 of word 1 in row a. Both values must be below 64.
	constexpr void SetPair(Matrix& m, uint32_t a, uint32_t b)
	{
		m[a][b >> 5] |= 1u << (b & 31);
		m[b][a >> 5] |= 1u << (a & 31);
	}

	constexpr Matrix MakeMatrix(bool diagonal, std::initializer_list<std::pair<uint32_t, uint32_t>> pairs)
	{
		Matrix m{};
		if (diagonal)
		{
			for (uint32_t i = 0; i < 64; i++)
				SetPair(m, i, i);
		}
		for (const auto& [a, b] : pairs)
			SetPair(m, a, b);
		return m;
	}

	using namespace GSPsm;

	constexpr Matrix kSameStorage = MakeMatrix(true, {{C_32, C_24}, {C_16, C_16S}, {Z_32, Z_24}, {Z_16, Z_16S}});
	// Pixels that use disjoint bits of the same 32-bit word: the 24-bit formats leave the top byte
	// to the high palette formats, and the two 4-bit halves of that byte are disjoint.
	constexpr Matrix kDisjointBits = MakeMatrix(false, {{C_24, P_8H}, {C_24, P_4HL}, {C_24, P_4HH}, {Z_24, P_8H},
		{Z_24, P_4HL}, {Z_24, P_4HH}, {P_4HL, P_4HH}});
	// Not transitive: C_24 and P_8H each pair with C_32 but not with each other.
	constexpr Matrix kCompatible = MakeMatrix(true, {{C_32, C_24}, {C_32, P_8H}, {C_32, P_4HL}, {C_32, P_4HH}, {Z_32, Z_24}});

	constexpr bool Entry(const Matrix& m, uint32_t a, uint32_t b)
	{
		a &= 63;
		b &= 63;
		return (m[a][b >> 5] >> (b & 31)) & 1;
	}
} // namespace

const char* GSPsmName(uint32_t psm)
{
	// The whole value is compared here, without the masking to 6 bits that the relations do.
	switch (psm)
	{
		case C_32: return "C_32";
		case C_24: return "C_24";
		case C_16: return "C_16";
		case C_16S: return "C_16S";
		case PS24: return "PS24";
		case P_8: return "P_8";
		case P_4: return "P_4";
		case P_8H: return "P_8H";
		case P_4HL: return "P_4HL";
		case P_4HH: return "P_4HH";
		case Z_32: return "Z_32";
		case Z_24: return "Z_24";
		case Z_16: return "Z_16";
		case Z_16S: return "Z_16S";
		default: return "BAD_PSM";
	}
}

bool GSIsValidPsm(uint32_t psm)
{
	switch (psm)
	{
		case C_32:
		case C_24:
		case C_16:
		case C_16S:
		case PS24:
		case P_8:
		case P_4:
		case P_8H:
		case P_4HL:
		case P_4HH:
		case Z_32:
		case Z_24:
		case Z_16:
		case Z_16S:
			return true;
		default:
			return false;
	}
}

const uint32_t* GSPsmDisjointRow(uint32_t psm)
{
	return kDisjointBits[psm & 63].data();
}

bool GSPsmNotInRow(uint32_t psm, const uint32_t* row)
{
	psm &= 63;
	return ((row[psm >> 5] >> (psm & 31)) & 1) == 0;
}

bool GSPsmBitsOverlap(uint32_t psmA, uint32_t psmB)
{
	// Overlap is the answer for every pair not listed as disjoint, which includes a format with
	// itself and undefined values.
	return !Entry(kDisjointBits, psmA, psmB);
}

bool GSPsmPagesConflict(uint32_t bp1, uint32_t psm1, uint32_t bp2, uint32_t psm2)
{
	return bp1 == bp2 && GSPsmBitsOverlap(psm1, psm2);
}

bool GSPsmSameStorage(uint32_t psmA, uint32_t psmB)
{
	return Entry(kSameStorage, psmA, psmB);
}

bool GSPsmCompatible(uint32_t psmA, uint32_t psmB)
{
	return Entry(kCompatible, psmA, psmB);
}

uint32_t GSPsmChannelMask(uint32_t psm)
{
	switch (psm)
	{
		case P_8H:
		case P_4HL:
		case P_4HH:
			return GSChannel::Alpha;
		case C_24:
		case Z_24:
			return GSChannel::Red | GSChannel::Green | GSChannel::Blue;
		default:
			return GSChannel::Red | GSChannel::Green | GSChannel::Blue | GSChannel::Alpha;
	}
}

uint32_t GSFrameWriteMask(uint32_t psm, uint32_t fbmsk)
{
	uint32_t mask = GSPsmChannelMask(psm);
	// Byte n of FBMSK masks channel bit n.
	for (uint32_t channel = 0; channel < 4; channel++)
	{
		// Only a byte of 0xFF drops its channel. With FBMSK 0x00FFFF00, C_32 keeps Red and Alpha
		// (9) and C_24 keeps Red (1); a byte of 0x7F would leave its channel in.
		if (((fbmsk >> (channel * 8)) & 0xFF) == 0xFF)
			mask &= ~(1u << channel);
	}
	return mask;
}
