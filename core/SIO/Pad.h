#pragma once

#include "core/Input/InputTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

// Controller models a port can hold, by the number stored in the configuration.
enum class ControllerType : std::uint8_t
{
	NotConnected = 0,
	DualShock2 = 1,
	Guitar = 2,
	Jogcon = 3,
	Negcon = 4,
	Popn = 5,
	Count = 6,
};

// The static description of one controller type. name is the text of the "Type" key of a
// controller's settings section.
struct ControllerTypeInfo
{
	ControllerType type;
	const char* name;
	const char* display_name;
	// A glyph that stands for the type, or null.
	const char* icon_name;
	// Its inputs and motors, binding index k at position k.
	const InputBindingInfo* bindings;
	std::uint32_t num_bindings;
};

// One controller in one of the eight controller places.
class PadBase
{
public:
	virtual ~PadBase() = default;
	virtual ControllerType GetType() const = 0;
	virtual const ControllerTypeInfo& GetInfo() const = 0;
	// The value of binding index as the game sees it: 0 to 1 for axes, 0 to 255 for buttons.
	virtual float GetEffectiveInput(std::uint32_t index) const = 0;

	// The serial ports have taken the device byte of a transfer themselves: the next byte is the
	// command byte.
	void StartCommand() { commandBytesReceived = 1; }
	// One byte of a controller transfer and its answer. A place without a controller answers
	// 0xFF to every byte and does not count them.
	virtual std::uint8_t SendCommandByte(std::uint8_t) { return 0xFF; }

	// SIO2 controller transfers for which the controller still answers as absent.
	std::uint64_t ejectTicks = 0;
	// Index of the next byte of the transfer (byte 0 is the device byte).
	std::uint64_t commandBytesReceived = 0;
};

// The controller of unified index 0 to 7 (an empty place answers NotConnected); null past 7.
PadBase* PadAtIndex(std::uint32_t unified_index);
// The controller behind a console port (0-1) and multitap slot (0-3).
PadBase* PadAt(std::uint32_t port, std::uint32_t slot);
// Whether the index is at most 7 and holds a controller.
bool PadIsConnectedAt(std::uint32_t unified_index);
// Tests: puts a controller into a place; null empties it again. The controller must outlive its
// place.
void PadInsertForTest(std::uint32_t unified_index, PadBase* pad);

// The settings section of a controller: "Pad1" for unified index 0, up to "Pad8".
std::string PadSectionName(std::uint32_t unified_index);

// Null for a number that is no type.
const ControllerTypeInfo* ControllerTypeInfoByType(std::uint8_t type);
// The type whose name is exactly the text (case included), or null.
const ControllerTypeInfo* ControllerTypeInfoByName(std::string_view name);

// Only the first port has a controller out of the box.
bool PadDefaultConnected(std::uint32_t unified_index);

class SettingsInterface;
// Removes every binding key of the pad's configured controller type (its "Type" key, or the
// default type of the place) from its section ("Pad1" for pad 0); the type and the other keys
// stay.
void PadClearBindings(SettingsInterface& si, std::uint32_t pad);
// The same for a given type's bindings in a given section.
void PadClearBindingsOfType(SettingsInterface& si, const char* section, const ControllerTypeInfo& type);
