#pragma once

#include "core/VU/VU.h"

#include <cstdint>

// The float rules of the vector units, which are not IEEE: every operand is conditioned before
// use, and every result passes through its lane's MAC update, which sets the lane's flags and
// replaces out-of-range results. The working flags macFlag and statusFlag reach MAC and STATUS
// when the result retires (VUpipeline.h). Used alike by both units in micro mode and by VU0 in
// macro mode.
//
// MAC bits, lanes numbered x = 3 ... w = 0: zero 0-3, sign 4-7, underflow 8-11, overflow 12-15.
// STATUS: Z, S, U, O of the last result in bits 0-3, I and D of the divider in 4-5, their sticky
// copies in 6-11.

inline constexpr std::uint32_t VU_MAC_LANE_X = 3;
inline constexpr std::uint32_t VU_MAC_LANE_Y = 2;
inline constexpr std::uint32_t VU_MAC_LANE_Z = 1;
inline constexpr std::uint32_t VU_MAC_LANE_W = 0;

inline constexpr std::uint32_t VU_MAC_ZERO_SHIFT = 0;
inline constexpr std::uint32_t VU_MAC_SIGN_SHIFT = 4;
inline constexpr std::uint32_t VU_MAC_UNDERFLOW_SHIFT = 8;
inline constexpr std::uint32_t VU_MAC_OVERFLOW_SHIFT = 12;

inline constexpr std::uint32_t VU_STATUS_Z = 1u << 0;
inline constexpr std::uint32_t VU_STATUS_S = 1u << 1;
inline constexpr std::uint32_t VU_STATUS_U = 1u << 2;
inline constexpr std::uint32_t VU_STATUS_O = 1u << 3;
inline constexpr std::uint32_t VU_STATUS_I = 1u << 4;
inline constexpr std::uint32_t VU_STATUS_D = 1u << 5;
// The sticky copy of a current bit sits 6 bits up.
inline constexpr std::uint32_t VU_STATUS_STICKY_SHIFT = 6;

inline constexpr std::uint32_t VU_FLOAT_SIGN = 0x80000000;
inline constexpr std::uint32_t VU_FLOAT_EXPONENT = 0x7f800000;
// The largest finite magnitude, which takes the place of infinities and NaN patterns.
inline constexpr std::uint32_t VU_FLOAT_MAX = 0x7f7fffff;

// An operand as the arithmetic sees it: exponent 0 gives a zero of its sign (denormals flush);
// exponent 255 gives the largest finite value of its sign while vu0Overflow is on (for both
// units), else the pattern unchanged.
std::uint32_t VuConditionOperand(std::uint32_t value);
float VuConditionedFloat(std::uint32_t value);

// Lane updates: set the lane's MAC bits from a result and return the bits to store. The compare
// with zero is the host's, under the control word in force (denormals-are-zero counts every
// denormal as zero). The overflow clamp follows the unit's own option (vu0Overflow for VU0's
// record, vu1Overflow for VU1's).
std::uint32_t VU_UpdateMacX(VURegisters& vu, float result);
std::uint32_t VU_UpdateMacY(VURegisters& vu, float result);
std::uint32_t VU_UpdateMacZ(VURegisters& vu, float result);
std::uint32_t VU_UpdateMacW(VURegisters& vu, float result);
// The same by lane number (VU_MAC_LANE_X ... VU_MAC_LANE_W).
std::uint32_t VU_UpdateMac(VURegisters& vu, std::uint32_t mac_lane, float result);

// Clear one lane's four MAC bits.
void VU_ClearMacX(VURegisters& vu);
void VU_ClearMacY(VURegisters& vu);
void VU_ClearMacZ(VURegisters& vu);
void VU_ClearMacW(VURegisters& vu);
void VU_ClearMac(VURegisters& vu, std::uint32_t mac_lane);

// statusFlag = Z, S, U, O from the four groups of macFlag; every other bit becomes 0.
void VU_StatusFromMac(VURegisters& vu);
