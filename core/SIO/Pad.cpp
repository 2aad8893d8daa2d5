#include "core/SIO/Pad.h"

#include "common/SettingsInterface.h"

#include <array>
#include <fmt/format.h>

namespace
{
	using Bind = InputBindingInfo::Type;
	using GIB = GenericInputBinding;

	// Row k drives input k; the two motors come last. Icons are glyphs of the icon font.
	constexpr InputBindingInfo DualShock2Bindings[] = {
		{"Up", "D-Pad Up", "\u219F", Bind::Button, 0, GIB::DPadUp},
		{"Right", "D-Pad Right", "\u21A0", Bind::Button, 1, GIB::DPadRight},
		{"Down", "D-Pad Down", "\u21A1", Bind::Button, 2, GIB::DPadDown},
		{"Left", "D-Pad Left", "\u219E", Bind::Button, 3, GIB::DPadLeft},
		{"Triangle", "Triangle", "\u21E1", Bind::Button, 4, GIB::Triangle},
		{"Circle", "Circle", "\u21E2", Bind::Button, 5, GIB::Circle},
		{"Cross", "Cross", "\u21E3", Bind::Button, 6, GIB::Cross},
		{"Square", "Square", "\u21E0", Bind::Button, 7, GIB::Square},
		{"Select", "Select", "\u21F7", Bind::Button, 8, GIB::Select},
		{"Start", "Start", "\u21F8", Bind::Button, 9, GIB::Start},
		{"L1", "L1 (Left Bumper)", "\u21B0", Bind::Button, 10, GIB::L1},
		{"L2", "L2 (Left Trigger)", "\u21B2", Bind::HalfAxis, 11, GIB::L2},
		{"R1", "R1 (Right Bumper)", "\u21B1", Bind::Button, 12, GIB::R1},
		{"R2", "R2 (Right Trigger)", "\u21B3", Bind::HalfAxis, 13, GIB::R2},
		{"L3", "L3 (Left Stick Button)", "\u21BA", Bind::Button, 14, GIB::L3},
		{"R3", "R3 (Right Stick Button)", "\u21BB", Bind::Button, 15, GIB::R3},
		{"Analog", "Analog Toggle", "\u21D4", Bind::Button, 16, GIB::System},
		{"Pressure", "Apply Pressure", "\u21F3", Bind::Button, 17, GIB::Unknown},
		{"LUp", "Left Stick Up", "\u21BE", Bind::HalfAxis, 18, GIB::LeftStickUp},
		{"LRight", "Left Stick Right", "\u21C0", Bind::HalfAxis, 19, GIB::LeftStickRight},
		{"LDown", "Left Stick Down", "\u21C2", Bind::HalfAxis, 20, GIB::LeftStickDown},
		{"LLeft", "Left Stick Left", "\u21BC", Bind::HalfAxis, 21, GIB::LeftStickLeft},
		{"RUp", "Right Stick Up", "\u21BF", Bind::HalfAxis, 22, GIB::RightStickUp},
		{"RRight", "Right Stick Right", "\u21C1", Bind::HalfAxis, 23, GIB::RightStickRight},
		{"RDown", "Right Stick Down", "\u21C3", Bind::HalfAxis, 24, GIB::RightStickDown},
		{"RLeft", "Right Stick Left", "\u21BD", Bind::HalfAxis, 25, GIB::RightStickLeft},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, Bind::Motor, 0, GIB::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, Bind::Motor, 1, GIB::SmallMotor},
	};

	constexpr std::array<ControllerTypeInfo, static_cast<std::size_t>(ControllerType::Count)> ControllerTypes = {{
		{ControllerType::NotConnected, "None", "Not Connected", nullptr, nullptr, 0},
		{ControllerType::DualShock2, "DualShock2", "DualShock 2", "\u2441", DualShock2Bindings,
			static_cast<std::uint32_t>(std::size(DualShock2Bindings)), PadVibrationLargeSmall},
		{ControllerType::Guitar, "Guitar", "Guitar", nullptr, nullptr, 0},
		{ControllerType::Jogcon, "Jogcon", "Jogcon", nullptr, nullptr, 0},
		{ControllerType::Negcon, "NeGcon", "NeGcon", nullptr, nullptr, 0},
		{ControllerType::Popn, "Popn", "Pop'n Music", nullptr, nullptr, 0},
	}};

	// The controller of a place that holds none.
	class EmptyPlace final : public PadBase
	{
	public:
		ControllerType GetType() const override { return ControllerType::NotConnected; }
		const ControllerTypeInfo& GetInfo() const override { return ControllerTypes[0]; }
		float GetEffectiveInput(std::uint32_t) const override { return 0.0f; }
		// Nothing to drive, and nothing to keep: events reach empty places all the time.
		void Set(std::uint32_t, float) override {}
	};

	const char* DefaultTypeName(std::uint32_t unified_index)
	{
		const ControllerType type = PadDefaultConnected(unified_index) ? ControllerType::DualShock2 : ControllerType::NotConnected;
		return ControllerTypes[static_cast<std::size_t>(type)].name;
	}

	constexpr std::uint32_t kPadPlaces = 8;
	EmptyPlace s_emptyPlace;
	std::array<PadBase*, kPadPlaces> s_pads = {&s_emptyPlace, &s_emptyPlace, &s_emptyPlace, &s_emptyPlace,
		&s_emptyPlace, &s_emptyPlace, &s_emptyPlace, &s_emptyPlace};
} // namespace

void PadBase::Set(std::uint32_t index, float value)
{
	m_recordedSets.push_back({index, value});
}

void PadDispatchInput(std::uint32_t unified_index, std::uint32_t input, float value)
{
	if (PadBase* pad = PadAtIndex(unified_index))
		pad->Set(input, value);
}

PadBase* PadAtIndex(std::uint32_t unified_index)
{
	return unified_index < kPadPlaces ? s_pads[unified_index] : nullptr;
}

bool PadIsConnectedAt(std::uint32_t unified_index)
{
	const PadBase* pad = PadAtIndex(unified_index);
	return pad && pad->GetType() != ControllerType::NotConnected;
}

void PadInsertForTest(std::uint32_t unified_index, PadBase* pad)
{
	if (unified_index < kPadPlaces)
		s_pads[unified_index] = pad ? pad : &s_emptyPlace;
}

std::string PadSectionName(std::uint32_t unified_index)
{
	return fmt::format("Pad{}", unified_index + 1);
}

const ControllerTypeInfo* ControllerTypeInfoByType(std::uint8_t type)
{
	return (type < ControllerTypes.size()) ? &ControllerTypes[type] : nullptr;
}

const ControllerTypeInfo* ControllerTypeInfoByName(std::string_view name)
{
	for (const ControllerTypeInfo& info : ControllerTypes)
	{
		if (name == info.name)
			return &info;
	}
	return nullptr;
}

const ControllerTypeInfo* PadConfiguredTypeInfo(const SettingsInterface& si, const char* section,
	std::uint32_t unified_index)
{
	std::string typeName = DefaultTypeName(unified_index);
	si.LookupStringValue(section, "Type", &typeName);
	return ControllerTypeInfoByName(typeName);
}

bool PadDefaultConnected(std::uint32_t unified_index)
{
	return unified_index == 0;
}

void PadClearBindings(SettingsInterface& si, std::uint32_t pad)
{
	const std::string section = PadSectionName(pad);
	if (const ControllerTypeInfo* type = PadConfiguredTypeInfo(si, section.c_str(), pad))
		PadClearBindingsOfType(si, section.c_str(), *type);
}

void PadClearBindingsOfType(SettingsInterface& si, const char* section, const ControllerTypeInfo& type)
{
	for (std::uint32_t i = 0; i < type.num_bindings; i++)
	{
		if (type.bindings[i].name)
			si.DeleteValue(section, type.bindings[i].name);
	}
}
