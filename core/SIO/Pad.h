#pragma once

#include "core/Input/InputTypes.h"

class SettingsInterface;

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
	// 0 no motors, 1 a large and a small motor, 2 a single motor.
	std::uint32_t vibration_caps = 0;
};

// The motor layouts of vibration_caps.
inline constexpr std::uint32_t PadVibrationNone = 0;
inline constexpr std::uint32_t PadVibrationLargeSmall = 1;
inline constexpr std::uint32_t PadVibrationSingle = 2;

// One controller in one of the eight controller places.
class PadBase
{
public:
	virtual ~PadBase() = default;
	virtual ControllerType GetType() const = 0;
	virtual const ControllerTypeInfo& GetInfo() const = 0;
	// The value of binding index as the game sees it: 0 to 1 for axes, 0 to 255 for buttons.
	virtual float GetEffectiveInput(std::uint32_t index) const = 0;
	// Sets binding index to a value, 0 to 1. The models drive their inputs from it; this base
	// only records the calls (the controller models are not part of the library yet).
	virtual void Set(std::uint32_t index, float value);

	struct SetCall
	{
		std::uint32_t index;
		float value;
		bool operator==(const SetCall&) const = default;
	};
	// What the base Set recorded, in order.
	const std::vector<SetCall>& RecordedSets() const { return m_recordedSets; }
	void ClearRecordedSets() { m_recordedSets.clear(); }

private:
	std::vector<SetCall> m_recordedSets;
};

// The controller of unified index 0 to 7 (an empty place answers NotConnected); null past 7.
PadBase* PadAtIndex(std::uint32_t unified_index);
// Whether the index is at most 7 and holds a controller.
bool PadIsConnectedAt(std::uint32_t unified_index);
// Tests: puts a controller into a place; null empties it again. The controller must outlive its
// place.
void PadInsertForTest(std::uint32_t unified_index, PadBase* pad);

// Passes an input value to the controller of a unified index (its Set); an index of 8 or more is
// ignored.
void PadDispatchInput(std::uint32_t unified_index, std::uint32_t input, float value);

// The settings section of a controller: "Pad1" for unified index 0, up to "Pad8".
std::string PadSectionName(std::uint32_t unified_index);

// Null for a number that is no type.
const ControllerTypeInfo* ControllerTypeInfoByType(std::uint8_t type);
// The type whose name is exactly the text (case included), or null.
const ControllerTypeInfo* ControllerTypeInfoByName(std::string_view name);

// The type a settings section names in its "Type" key; without the key, DualShock 2 for unified
// index 0 and none for the others. Null when the name matches no type.
const ControllerTypeInfo* PadConfiguredTypeInfo(const SettingsInterface& si, const char* section,
	std::uint32_t unified_index);

// Only the first port has a controller out of the box.
bool PadDefaultConnected(std::uint32_t unified_index);

// Removes every binding key of the pad's configured controller type (its "Type" key, or the
// default type of the place) from its section ("Pad1" for pad 0); the type and the other keys
// stay.
void PadClearBindings(SettingsInterface& si, std::uint32_t pad);
// The same for a given type's bindings in a given section.
void PadClearBindingsOfType(SettingsInterface& si, const char* section, const ControllerTypeInfo& type);
