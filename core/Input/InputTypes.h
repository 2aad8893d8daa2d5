#pragma once

#include <cstdint>

// The device-independent controller inputs a binding can name.
enum class GenericInputBinding : std::uint8_t
{
	Unknown = 0,
	DPadUp = 1,
	DPadRight = 2,
	DPadLeft = 3,
	DPadDown = 4,
	LeftStickUp = 5,
	LeftStickRight = 6,
	LeftStickDown = 7,
	LeftStickLeft = 8,
	L3 = 9,
	RightStickUp = 10,
	RightStickRight = 11,
	RightStickDown = 12,
	RightStickLeft = 13,
	R3 = 14,
	Triangle = 15,
	Circle = 16,
	Cross = 17,
	Square = 18,
	Select = 19,
	Start = 20,
	System = 21,
	L1 = 22,
	L2 = 23,
	R1 = 24,
	R2 = 25,
	Count = 26,
};

// One host input: which source and device it comes from and which button, axis or key. The
// fields pack into one 64-bit word, the form bindings are stored and compared in.
struct InputBindingKey
{
	std::uint32_t source_type : 4;
	std::uint32_t source_index : 8;
	// 1 for an axis.
	std::uint32_t source_subtype : 3;
	// 0 none, 1 negate, 2 full axis.
	std::uint32_t modifier : 2;
	std::uint32_t invert : 1;
	std::uint32_t needs_migration : 1;
	std::uint32_t unused : 13;
	// The button, axis or key code.
	std::uint32_t data;
};
static_assert(sizeof(InputBindingKey) == sizeof(std::uint64_t), "bindings pack into one 64-bit word");
