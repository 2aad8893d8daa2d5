#pragma once

// The XInput library as the XInput source reaches it. On Windows it is the system's XInput DLL;
// the host back end of this platform has no XInput, loads as a library that answers every pad
// "not connected", so the source starts quietly and stays empty. Tests script their own.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

// The library's records, laid out as the library writes them.
struct XInputGamepad
{
	std::uint16_t buttons;
	std::uint8_t left_trigger;
	std::uint8_t right_trigger;
	std::int16_t thumb_lx;
	std::int16_t thumb_ly;
	std::int16_t thumb_rx;
	std::int16_t thumb_ry;
};

struct XInputState
{
	std::uint32_t packet_number;
	XInputGamepad gamepad;
};
static_assert(sizeof(XInputState) == 16);

struct XInputVibration
{
	std::uint16_t left_motor_speed; // the large motor
	std::uint16_t right_motor_speed; // the small motor
};

struct XInputCapabilities
{
	std::uint8_t type;
	std::uint8_t sub_type;
	std::uint16_t flags;
	XInputGamepad gamepad;
	XInputVibration vibration;
};

// What the optional extended-state query fills: every control as a float, d-pad up first and the
// guide button last.
struct XInputExtendedState
{
	std::array<float, 21> values;
};
static_assert(sizeof(XInputExtendedState) == 84);

class XInputBackend
{
public:
	// The library's result codes.
	static constexpr std::uint32_t Success = 0;
	static constexpr std::uint32_t DeviceNotConnected = 1167;

	virtual ~XInputBackend() = default;

	// Loads the library of that name, from the application's folder only or by the system's
	// search; false when it does not load. Holds one library at a time.
	virtual bool Load(std::string_view name, bool application_folder_only) = 0;
	virtual void Unload() = 0;

	// Whether the loaded library exports the state query under ordinal 100 (the form that also
	// reports the guide button), and whether it exports an entry point by name.
	virtual bool HasStateOrdinal() const = 0;
	virtual bool HasExport(std::string_view name) const = 0;

	// The entry points, by user index; each answers a result code.
	virtual std::uint32_t GetState(bool by_ordinal, std::uint32_t index, XInputState& state) = 0;
	virtual std::uint32_t GetExtended(std::uint32_t index, XInputExtendedState& state) = 0;
	virtual std::uint32_t SetState(std::uint32_t index, const XInputVibration& vibration) = 0;
	virtual std::uint32_t GetCapabilities(std::uint32_t index, std::uint32_t flags, XInputCapabilities& capabilities) = 0;
	// The calling thread's last system error, for the warnings.
	virtual std::uint32_t LastError() const = 0;
};

// This host's XInput: present, with no controller ever connected.
std::unique_ptr<XInputBackend> MakeHostXInputBackend();
