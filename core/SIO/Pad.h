#pragma once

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
};

// The settings section of a controller: "Pad1" for unified index 0, up to "Pad8".
std::string PadSectionName(std::uint32_t unified_index);

// Null for a number that is no type.
const ControllerTypeInfo* ControllerTypeInfoByType(std::uint8_t type);
// The type whose name is exactly the text (case included), or null.
const ControllerTypeInfo* ControllerTypeInfoByName(std::string_view name);

// Only the first port has a controller out of the box.
bool PadDefaultConnected(std::uint32_t unified_index);

class SettingsInterface;
// Removes every binding key of the pad's configured controller type from its section ("Pad1" for
// pad 0); the type and the other keys stay.
void PadClearBindings(SettingsInterface& si, std::uint32_t pad);
