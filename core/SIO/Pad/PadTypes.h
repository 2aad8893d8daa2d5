#pragma once

#include "core/Input/InputTypes.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
struct SettingSpec;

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
	// Which motors the type drives.
	enum VibrationCaps : std::uint32_t
	{
		NoVibration = 0,
		LargeSmallMotors = 1,
		SingleMotor = 2,
	};

	ControllerType type;
	const char* name;
	// Untranslated; LocalizedName gives the text to show.
	const char* display_name;
	// A glyph of the icon font that stands for the type, or null.
	const char* icon_name;
	// Its inputs and motors; a button or axis row k drives input k, placeholder rows have no name.
	const InputBindingInfo* bindings;
	std::uint64_t num_bindings;
	const SettingSpec* settings = nullptr;
	std::uint64_t num_settings = 0;
	std::uint32_t vibration_caps = NoVibration;

	// The display name translated in the context "Pad".
	const char* LocalizedName() const;
};

// Null for a number that is no type.
const ControllerTypeInfo* ControllerTypeInfoByType(std::uint8_t type);
// The type whose name is exactly the text (case included), or null.
const ControllerTypeInfo* ControllerTypeInfoByName(std::string_view name);
// (name, translated display name) of every type, in type order.
std::vector<std::pair<const char*, const char*>> ControllerTypeNameList();
// The type a settings section names in its "Type" key; without the key the first place defaults
// to the DualShock 2 and the others to nothing. Null when the name is no type.
const ControllerTypeInfo* PadConfiguredTypeInfo(const SettingsInterface& si, const char* section, std::uint32_t unified_index);
