#pragma once

// DirectInput 8 as the DirectInput source reaches it: the module, the DirectInput object, the
// attached game controllers and each device's calls. On Windows it is "dinput8"; the host back end
// of this platform has no DirectInput: it loads, creates and enumerates nothing, so the source
// starts quietly and stays empty. Tests script their own.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A device instance identifier.
struct DInputGuid
{
	std::array<std::uint8_t, 16> bytes{};
	bool operator==(const DInputGuid&) const = default;
};

// One enumerated device; the names in UTF-8.
struct DInputDeviceInstance
{
	DInputGuid instance;
	DInputGuid product;
	std::string product_name;
	std::string instance_name;
};

// The extended joystick state, as DirectInput's joystick data format lays it out.
struct DInputJoyState2
{
	std::int32_t axes[6]; // X, Y, Z, rotation X, Y, Z
	std::int32_t sliders[2];
	std::uint32_t povs[4]; // hundredths of a degree clockwise from up; low 16 bits 0xFFFF centred
	std::uint8_t buttons[128];
	std::int32_t velocity[8];
	std::int32_t acceleration[8];
	std::int32_t force[8];
};
static_assert(sizeof(DInputJoyState2) == 272);

struct DInputCapabilities
{
	std::uint32_t axes = 0;
	std::uint32_t buttons = 0;
	std::uint32_t povs = 0;
};

// DirectInput's result codes (negative: failures).
namespace DInputResult
{
	constexpr std::int32_t Ok = 0;
	constexpr std::int32_t NoEffect = 1;
	constexpr std::int32_t NotAcquired = static_cast<std::int32_t>(0x8007000Cu);
	constexpr std::int32_t InputLost = static_cast<std::int32_t>(0x8007001Eu);
	constexpr std::int32_t Fail = static_cast<std::int32_t>(0x80004005u);
} // namespace DInputResult

// Cooperative-level flags.
namespace DInputCooperation
{
	constexpr std::uint32_t Exclusive = 0x1;
	constexpr std::uint32_t NonExclusive = 0x2;
	constexpr std::uint32_t Background = 0x8;
} // namespace DInputCooperation

// One created device; destroying it releases it.
class DInputDevice
{
public:
	virtual ~DInputDevice() = default;
	virtual std::int32_t SetCooperativeLevel(std::uint64_t window, std::uint32_t flags) = 0;
	// The extended joystick format: absolute axes, DInputJoyState2.
	virtual std::int32_t SetJoystickDataFormat() = 0;
	virtual std::int32_t Acquire() = 0;
	virtual std::int32_t GetCapabilities(DInputCapabilities& capabilities) = 0;
	// The range property of the object at a state offset.
	virtual std::int32_t SetAxisRange(std::uint32_t offset, std::int32_t minimum, std::int32_t maximum) = 0;
	virtual std::int32_t GetAxisRange(std::uint32_t offset, std::int32_t& minimum, std::int32_t& maximum) = 0;
	virtual std::int32_t Poll() = 0;
	virtual std::int32_t GetDeviceState(DInputJoyState2& state) = 0;
	virtual std::int32_t GetDeviceInfo(DInputDeviceInstance& info) = 0;
};

class DInputBackend
{
public:
	virtual ~DInputBackend() = default;

	// The module: loaded, and whether it exports "DirectInput8Create".
	virtual bool LoadModule() = 0;
	virtual void UnloadModule() = 0;
	virtual bool HasCreateFunction() const = 0;
	// Creates the DirectInput object (replacing one held); a negative code on failure.
	virtual std::int32_t CreateInterface() = 0;
	virtual void ReleaseInterface() = 0;
	// Whether devices need the host's native top-level window for their cooperative level.
	virtual bool NeedsWindow() const = 0;

	// The attached game controllers, in the system's order.
	virtual std::vector<DInputDeviceInstance> EnumerateAttachedGameControllers() = 0;
	virtual std::int32_t CreateDevice(const DInputGuid& instance, std::unique_ptr<DInputDevice>& device) = 0;
};

// This host's DirectInput: present, with no game controller attached.
std::unique_ptr<DInputBackend> MakeHostDInputBackend();
