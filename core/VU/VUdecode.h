#pragma once

#include <cstdint>

// Fields of a VU instruction word. Upper and lower words share the register fields; the integer
// register fields use their low four bits. The dest mask reads bits 24-21 as x 8, y 4, z 2, w 1;
// a single lane (bc, fsf, ftf) is numbered 0 x ... 3 w.
namespace VuField
{
	constexpr std::uint32_t Ft(std::uint32_t code)
	{
		return (code >> 16) & 31;
	}

	constexpr std::uint32_t Fs(std::uint32_t code)
	{
		return (code >> 11) & 31;
	}

	constexpr std::uint32_t Fd(std::uint32_t code)
	{
		return (code >> 6) & 31;
	}

	constexpr std::uint32_t It(std::uint32_t code)
	{
		return (code >> 16) & 15;
	}

	constexpr std::uint32_t Is(std::uint32_t code)
	{
		return (code >> 11) & 15;
	}

	constexpr std::uint32_t Id(std::uint32_t code)
	{
		return (code >> 6) & 15;
	}

	constexpr std::uint8_t Dest(std::uint32_t code)
	{
		return static_cast<std::uint8_t>((code >> 21) & 15);
	}

	constexpr std::uint32_t Bc(std::uint32_t code)
	{
		return code & 3;
	}

	constexpr std::uint32_t Fsf(std::uint32_t code)
	{
		return (code >> 21) & 3;
	}

	constexpr std::uint32_t Ftf(std::uint32_t code)
	{
		return (code >> 23) & 3;
	}

	// The dest-mask bit of a lane number.
	constexpr std::uint8_t LaneMask(std::uint32_t lane)
	{
		return static_cast<std::uint8_t>(8u >> lane);
	}

	// Signed 11-bit offset of loads, stores and branches.
	constexpr std::int32_t Imm11(std::uint32_t code)
	{
		return static_cast<std::int32_t>(code << 21) >> 21;
	}

	// Unsigned 15-bit immediate of IADDIU and ISUBIU: bits 21-24 are its bits 11-14.
	constexpr std::uint32_t Imm15(std::uint32_t code)
	{
		return (code & 0x7ff) | ((code >> 10) & 0x7800);
	}

	// Flag immediate of FSEQ, FSSET, FSAND and FSOR: bit 21 is its bit 11.
	constexpr std::uint32_t Imm12(std::uint32_t code)
	{
		return (code & 0x7ff) | ((code >> 10) & 0x800);
	}

	// Clip-flag immediate of FCEQ, FCSET, FCAND and FCOR.
	constexpr std::uint32_t Imm24(std::uint32_t code)
	{
		return code & 0xffffff;
	}

	// Signed 5-bit immediate of IADDI in bits 6-10.
	constexpr std::int32_t Imm5(std::uint32_t code)
	{
		return static_cast<std::int32_t>(code << 21) >> 27;
	}

	// The upper word's flag bits.
	inline constexpr std::uint32_t UPPER_I = 1u << 31;
	inline constexpr std::uint32_t UPPER_E = 1u << 30;
	inline constexpr std::uint32_t UPPER_M = 1u << 29;
	inline constexpr std::uint32_t UPPER_D = 1u << 28;
	inline constexpr std::uint32_t UPPER_T = 1u << 27;
} // namespace VuField
