#pragma once

#include <array>
#include <cstdint>

// How the GS blend ((A - B) * C >> 7) + D maps onto a graphics API blend unit, one row for each
// combination of the selectors A, B, D (0 Cs, 1 Cd, 2 zero) and C (0 As, 1 Ad, 2 FIX).

// Row flags: which shape of equation a row is, for the renderer's choice of blending method.
namespace GSBlendFlag
{
	inline constexpr uint16_t ResultIsDestination = 0x0001; // the result is Cd
	inline constexpr uint16_t DestinationTimesOnePlusC = 0x0002; // Cd * (1 + C)
	inline constexpr uint16_t DestinationTimesC = 0x0004; // Cd * C, C = As or FIX
	inline constexpr uint16_t SourceTimesAd = 0x0008; // Cs * Ad added to or subtracted from Cd, or alone
	inline constexpr uint16_t SourcePlusDestinationTimesC = 0x0010; // Cs +- Cd * C, C = As or FIX
	inline constexpr uint16_t ScaledByAdNoD = 0x0020; // a difference or Cd scaled by Ad, D = 0
	inline constexpr uint16_t SourcePlusDestinationTimesAd = 0x0040; // Cs +- Cd * Ad
	inline constexpr uint16_t DestinationTimesInvAd = 0x0080; // Cd * (1 - Ad)
	inline constexpr uint16_t SourceTimesOnePlusAd = 0x0100; // Cs * (1 + Ad)
	inline constexpr uint16_t SourceTimesInvAd = 0x0200; // Cs * (1 - Ad)
	inline constexpr uint16_t Interpolation = 0x0400; // (Cs - Cd) or (Cd - Cs) times As or FIX, plus Cd or 0
	inline constexpr uint16_t SourceDifferencePlusSource = 0x0800; // (Cs - Cd) * C + Cs
	inline constexpr uint16_t DestinationDifferencePlusSource = 0x1000; // (Cd - Cs) * C + Cs
	inline constexpr uint16_t Accumulation = 0x2000; // +- Cs * C + Cd
	inline constexpr uint16_t NoDestinationRead = 0x4000; // reads neither Cd nor Ad
	inline constexpr uint16_t NeedsDestinationInShader = 0x8000; // exact only in the shader

	// The flags of the equations a fixed-function pass cannot finish with clamped factors.
	inline constexpr uint16_t ClampSensitiveForms = 0x03F8;
} // namespace GSBlendFlag

struct GSBlendTableRow
{
	uint16_t flags; // GSBlendFlag
	uint8_t op; // GSBlendOp
	uint8_t src; // GSBlendFactor
	uint8_t dst; // GSBlendFactor
	uint8_t zero;
};
static_assert(sizeof(GSBlendTableRow) == 6);

inline constexpr uint32_t GSBlendTableSize = 81;

extern const std::array<GSBlendTableRow, GSBlendTableSize> GSBlendTable;

// The row of selectors a, b, c, d, each 0-2.
inline constexpr uint32_t GSBlendTableIndex(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
	return ((a * 3 + b) * 3 + c) * 3 + d;
}
