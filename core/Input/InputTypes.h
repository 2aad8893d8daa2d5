#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Where a host input comes from. The keyboard and the pointers have no source object; the three
// controller families each have one.
enum class InputSourceType : std::uint32_t
{
	Keyboard = 0,
	Pointer = 1,
	SDL = 2,
	DInput = 3,
	XInput = 4,
	Count = 5,
};

// What kind of input of its device a key names.
enum class InputSubclass : std::uint32_t
{
	Button = 0,
	Axis = 1,
	Hat = 2,
	Motor = 3,
	Haptic = 4,
};

// Which part of an axis a key takes: None the positive half, Negate the negative half (delivered
// as its magnitude), FullAxis the whole axis mapped onto 0..1. The fourth value is never made; a
// key holding it delivers 0.
enum class InputModifier : std::uint32_t
{
	None = 0,
	Negate = 1,
	FullAxis = 2,
};

// The data of a pointer axis key.
enum class PointerAxis : std::uint8_t
{
	X = 0,
	Y = 1,
	WheelX = 2,
	WheelY = 3,
	Count = 4,
};

// The face-button arrangement of a controller, as its source tells it.
enum class InputLayout : std::uint8_t
{
	Unknown = 0,
	Xbox = 1,
	Playstation = 2,
	Nintendo = 3,
};

// The device-independent controller inputs a binding can name. The D-pad runs up, right, left,
// down; System is the home or guide button.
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
	SmallMotor = 26,
	LargeMotor = 27,
	Count = 28,
};

// One host input: which source and device it comes from, which button, axis, hat or motor, and
// how its value is taken. The fields pack into one 64-bit word, the form keys are compared in.
union InputBindingKey
{
	struct
	{
		// An InputSourceType.
		std::uint32_t source_type : 4;
		// The device within its source, 0 to 255.
		std::uint32_t source_index : 8;
		// An InputSubclass.
		std::uint32_t source_subtype : 3;
		// An InputModifier.
		std::uint32_t modifier : 2;
		// The value delivered is 1 minus the value.
		std::uint32_t invert : 1;
		// The text the key was parsed from is an older form, to be written back anew.
		std::uint32_t needs_migration : 1;
		std::uint32_t unused : 13;
		// The button, axis, hat or motor number; the host key code of a keyboard key.
		std::uint32_t data;
	};
	std::uint64_t bits;

	// Bits 15-18: modifier, invert and needs_migration.
	static constexpr std::uint64_t DirectionBits = 0x78000;

	// The physical input regardless of direction, inversion and migration state: bindings are
	// looked up by it.
	InputBindingKey MaskDirection() const
	{
		InputBindingKey masked = {};
		masked.bits = bits & ~DirectionBits;
		return masked;
	}

	bool operator==(const InputBindingKey& other) const { return bits == other.bits; }
};
static_assert(sizeof(InputBindingKey) == sizeof(std::uint64_t), "keys pack into one 64-bit word");
static_assert(InputBindingKey::DirectionBits == (0xFull << 15), "modifier, invert and migration are bits 15-18");

struct InputBindingKeyHash
{
	std::size_t operator()(InputBindingKey key) const { return std::hash<std::uint64_t>()(key.bits); }
};

// One bindable input of a controller or USB device type; the tables are static.
struct InputBindingInfo
{
	enum class Type : std::uint8_t
	{
		// Placeholder rows.
		Unknown = 0,
		Button = 1,
		Axis = 2,
		HalfAxis = 3,
		Motor = 4,
		// The binding names a pointer device.
		Pointer = 5,
		// The whole host keyboard goes to a USB device.
		Keyboard = 6,
		// The binding names a whole device.
		Device = 7,
		// A pad's macro button.
		Macro = 8,
	};

	// The binding's settings key in a pad's section ("Triangle", "LargeMotor").
	const char* name;
	const char* display_name;
	// A glyph that stands for it, or null.
	const char* icon_name;
	Type bind_type;
	// The input number of the pad or device it drives. Motors: 0 the large motor, others the small.
	std::uint16_t bind_index;
	GenericInputBinding generic_mapping = GenericInputBinding::Unknown;
};
