#include "core/GS/Renderers/HW/GSBlendTable.h"

#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

namespace
{
	namespace Op = GSBlendOp;
	namespace F = GSBlendFactor;
} // namespace

// Rows that read Cd or Ad can only be finished by the blend unit; the factors of the others are
// what the pixel shader's output needs to reproduce the GS result.
const std::array<GSBlendTableRow, GSBlendTableSize> GSBlendTable = {{
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 0: (Cs - Cs) * As + Cs
	{0x0001, Op::Add, F::Zero, F::One, 0}, // 1: (Cs - Cs) * As + Cd
	{0x4000, Op::Add, F::Zero, F::Zero, 0}, // 2: (Cs - Cs) * As + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 3: (Cs - Cs) * Ad + Cs
	{0x0001, Op::Add, F::Zero, F::One, 0}, // 4: (Cs - Cs) * Ad + Cd
	{0x4000, Op::Add, F::Zero, F::Zero, 0}, // 5: (Cs - Cs) * Ad + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 6: (Cs - Cs) * FIX + Cs
	{0x0001, Op::Add, F::Zero, F::One, 0}, // 7: (Cs - Cs) * FIX + Cd
	{0x4000, Op::Add, F::Zero, F::Zero, 0}, // 8: (Cs - Cs) * FIX + 0
	{0x8800, Op::Subtract, F::One, F::Cs1, 0}, // 9: (Cs - Cd) * As + Cs
	{0x0400, Op::Add, F::Cs1, F::InvCs1, 0}, // 10: (Cs - Cd) * As + Cd
	{0x0400, Op::Subtract, F::Cs1, F::Cs1, 0}, // 11: (Cs - Cd) * As + 0
	{0x8000, Op::Subtract, F::One, F::Ad, 0}, // 12: (Cs - Cd) * Ad + Cs
	{0x0000, Op::Add, F::Ad, F::InvAd, 0}, // 13: (Cs - Cd) * Ad + Cd
	{0x0020, Op::Subtract, F::Ad, F::Ad, 0}, // 14: (Cs - Cd) * Ad + 0
	{0x8800, Op::Subtract, F::One, F::Cf, 0}, // 15: (Cs - Cd) * FIX + Cs
	{0x0400, Op::Add, F::Cf, F::InvCf, 0}, // 16: (Cs - Cd) * FIX + Cd
	{0x0400, Op::Subtract, F::Cf, F::Cf, 0}, // 17: (Cs - Cd) * FIX + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 18: (Cs - 0) * As + Cs
	{0x2000, Op::Add, F::Cs1, F::One, 0}, // 19: (Cs - 0) * As + Cd
	{0x4000, Op::Add, F::Cs1, F::Zero, 0}, // 20: (Cs - 0) * As + 0
	{0x8100, Op::Add, F::One, F::Zero, 0}, // 21: (Cs - 0) * Ad + Cs
	{0x0008, Op::Add, F::Ad, F::One, 0}, // 22: (Cs - 0) * Ad + Cd
	{0x0008, Op::Add, F::Ad, F::Zero, 0}, // 23: (Cs - 0) * Ad + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 24: (Cs - 0) * FIX + Cs
	{0x2000, Op::Add, F::Cf, F::One, 0}, // 25: (Cs - 0) * FIX + Cd
	{0x4000, Op::Add, F::Cf, F::Zero, 0}, // 26: (Cs - 0) * FIX + 0
	{0x1000, Op::Add, F::InvCs1, F::Cs1, 0}, // 27: (Cd - Cs) * As + Cs
	{0x8400, Op::ReverseSubtract, F::Cs1, F::One, 0}, // 28: (Cd - Cs) * As + Cd
	{0x0400, Op::ReverseSubtract, F::Cs1, F::Cs1, 0}, // 29: (Cd - Cs) * As + 0
	{0x0000, Op::Add, F::InvAd, F::Ad, 0}, // 30: (Cd - Cs) * Ad + Cs
	{0x8000, Op::ReverseSubtract, F::Ad, F::One, 0}, // 31: (Cd - Cs) * Ad + Cd
	{0x0020, Op::ReverseSubtract, F::Ad, F::Ad, 0}, // 32: (Cd - Cs) * Ad + 0
	{0x1000, Op::Add, F::InvCf, F::Cf, 0}, // 33: (Cd - Cs) * FIX + Cs
	{0x8400, Op::ReverseSubtract, F::Cf, F::One, 0}, // 34: (Cd - Cs) * FIX + Cd
	{0x0400, Op::ReverseSubtract, F::Cf, F::Cf, 0}, // 35: (Cd - Cs) * FIX + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 36: (Cd - Cd) * As + Cs
	{0x0001, Op::Add, F::Zero, F::One, 0}, // 37: (Cd - Cd) * As + Cd
	{0x4000, Op::Add, F::Zero, F::Zero, 0}, // 38: (Cd - Cd) * As + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 39: (Cd - Cd) * Ad + Cs
	{0x0001, Op::Add, F::Zero, F::One, 0}, // 40: (Cd - Cd) * Ad + Cd
	{0x4000, Op::Add, F::Zero, F::Zero, 0}, // 41: (Cd - Cd) * Ad + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 42: (Cd - Cd) * FIX + Cs
	{0x0001, Op::Add, F::Zero, F::One, 0}, // 43: (Cd - Cd) * FIX + Cd
	{0x4000, Op::Add, F::Zero, F::Zero, 0}, // 44: (Cd - Cd) * FIX + 0
	{0x0010, Op::Add, F::One, F::Cs1, 0}, // 45: (Cd - 0) * As + Cs
	{0x0002, Op::Add, F::Cd, F::Cs1, 0}, // 46: (Cd - 0) * As + Cd
	{0x0004, Op::Add, F::Cd, F::Cs1, 0}, // 47: (Cd - 0) * As + 0
	{0x0040, Op::Add, F::One, F::Ad, 0}, // 48: (Cd - 0) * Ad + Cs
	{0x0002, Op::Add, F::Cd, F::Ad, 0}, // 49: (Cd - 0) * Ad + Cd
	{0x0020, Op::Add, F::Zero, F::Ad, 0}, // 50: (Cd - 0) * Ad + 0
	{0x0010, Op::Add, F::One, F::Cf, 0}, // 51: (Cd - 0) * FIX + Cs
	{0x0002, Op::Add, F::Cd, F::Cf, 0}, // 52: (Cd - 0) * FIX + Cd
	{0x0004, Op::Add, F::Cd, F::Cf, 0}, // 53: (Cd - 0) * FIX + 0
	{0x4000, Op::Add, F::InvCs1, F::Zero, 0}, // 54: (0 - Cs) * As + Cs
	{0x2000, Op::ReverseSubtract, F::Cs1, F::One, 0}, // 55: (0 - Cs) * As + Cd
	{0x4000, Op::ReverseSubtract, F::Cs1, F::Zero, 0}, // 56: (0 - Cs) * As + 0
	{0x0200, Op::Add, F::InvAd, F::Zero, 0}, // 57: (0 - Cs) * Ad + Cs
	{0x0008, Op::ReverseSubtract, F::Ad, F::One, 0}, // 58: (0 - Cs) * Ad + Cd
	{0x0000, Op::ReverseSubtract, F::Ad, F::Zero, 0}, // 59: (0 - Cs) * Ad + 0
	{0x4000, Op::Add, F::InvCf, F::Zero, 0}, // 60: (0 - Cs) * FIX + Cs
	{0x2000, Op::ReverseSubtract, F::Cf, F::One, 0}, // 61: (0 - Cs) * FIX + Cd
	{0x4000, Op::ReverseSubtract, F::Cf, F::Zero, 0}, // 62: (0 - Cs) * FIX + 0
	{0x0010, Op::Subtract, F::One, F::Cs1, 0}, // 63: (0 - Cd) * As + Cs
	{0x0000, Op::Add, F::Zero, F::InvCs1, 0}, // 64: (0 - Cd) * As + Cd
	{0x0000, Op::Subtract, F::Zero, F::Cs1, 0}, // 65: (0 - Cd) * As + 0
	{0x0040, Op::Subtract, F::One, F::Ad, 0}, // 66: (0 - Cd) * Ad + Cs
	{0x0080, Op::Add, F::Zero, F::InvAd, 0}, // 67: (0 - Cd) * Ad + Cd
	{0x0000, Op::Subtract, F::Zero, F::Ad, 0}, // 68: (0 - Cd) * Ad + 0
	{0x0010, Op::Subtract, F::One, F::Cf, 0}, // 69: (0 - Cd) * FIX + Cs
	{0x0000, Op::Add, F::Zero, F::InvCf, 0}, // 70: (0 - Cd) * FIX + Cd
	{0x0000, Op::Subtract, F::Zero, F::Cf, 0}, // 71: (0 - Cd) * FIX + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 72: (0 - 0) * As + Cs
	{0x0001, Op::Add, F::Zero, F::One, 0}, // 73: (0 - 0) * As + Cd
	{0x4000, Op::Add, F::Zero, F::Zero, 0}, // 74: (0 - 0) * As + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 75: (0 - 0) * Ad + Cs
	{0x0001, Op::Add, F::Zero, F::One, 0}, // 76: (0 - 0) * Ad + Cd
	{0x4000, Op::Add, F::Zero, F::Zero, 0}, // 77: (0 - 0) * Ad + 0
	{0x4000, Op::Add, F::One, F::Zero, 0}, // 78: (0 - 0) * FIX + Cs
	{0x0001, Op::Add, F::Zero, F::One, 0}, // 79: (0 - 0) * FIX + Cd
	{0x4000, Op::Add, F::Zero, F::Zero, 0}, // 80: (0 - 0) * FIX + 0
}};
