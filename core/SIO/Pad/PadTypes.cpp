/*
 * Describes the controller models in constant tables: the inputs and motors of each, its settings
 * and its motor capability, gathered in one array of records ordered by type number. Lookups by
 * number or by name hand out pointers into that array, so callers neither own nor free a record.
 * To find a configured controller, the "Type" text of a settings section goes through the name
 * lookup and ends at a record or at null. The tables are compile-time constants, so the lookups
 * need no setup; translated names and the configured type also depend on the translation cache and
 * the settings passed in.
 */
#include "core/SIO/Pad/PadTypes.h"

#include "core/SIO/Pad.h"

#include "core/Config/SettingSpec.h"
#include "core/Config/TranslationCache.h"

#include "common/SettingsInterface.h"

#include <array>
#include <string>

namespace
{
	using Type = InputBindingInfo::Type;
	using Gen = GenericInputBinding;

	// The first 14 rows are shared by the DualShock 2 and the Jogcon, which differ only in the
	// kind of the two triggers.
#define KVEX_PAD_FACE_ROWS(triggerKind) \
	{"Up", "D-Pad Up", "\u219F", Type::Button, 0, Gen::DPadUp}, \
	{"Right", "D-Pad Right", "\u21A0", Type::Button, 1, Gen::DPadRight}, \
	{"Down", "D-Pad Down", "\u21A1", Type::Button, 2, Gen::DPadDown}, \
	{"Left", "D-Pad Left", "\u219E", Type::Button, 3, Gen::DPadLeft}, \
	{"Triangle", "Triangle", "\u21E1", Type::Button, 4, Gen::Triangle}, \
	{"Circle", "Circle", "\u21E2", Type::Button, 5, Gen::Circle}, \
	{"Cross", "Cross", "\u21E3", Type::Button, 6, Gen::Cross}, \
	{"Square", "Square", "\u21E0", Type::Button, 7, Gen::Square}, \
	{"Select", "Select", "\u21F7", Type::Button, 8, Gen::Select}, \
	{"Start", "Start", "\u21F8", Type::Button, 9, Gen::Start}, \
	{"L1", "L1 (Left Bumper)", "\u21B0", Type::Button, 10, Gen::L1}, \
	{"L2", "L2 (Left Trigger)", "\u21B2", triggerKind, 11, Gen::L2}, \
	{"R1", "R1 (Right Bumper)", "\u21B1", Type::Button, 12, Gen::R1}, \
	{"R2", "R2 (Right Trigger)", "\u21B3", triggerKind, 13, Gen::R2}

	// Keeps the following rows at the positions of their input numbers.
	constexpr InputBindingInfo Placeholder = {nullptr, nullptr, nullptr, Type::Unknown, 0, Gen::Unknown};

	// Rows 0 to 25 stand at the position of their input number, so L3, the first row after the 14
	// shared ones, is number 14. Motor numbers start again at 0, so LargeMotor and Up are both 0
	// and only the kind tells them apart. PadReleaseAllInputs filters by kind for that reason
	// before it sends zeros.
	constexpr InputBindingInfo DualShock2Bindings[] = {
		KVEX_PAD_FACE_ROWS(Type::HalfAxis),
		{"L3", "L3 (Left Stick Button)", "\u21BA", Type::Button, 14, Gen::L3},
		{"R3", "R3 (Right Stick Button)", "\u21BB", Type::Button, 15, Gen::R3},
		{"Analog", "Analog Toggle", "\u21D4", Type::Button, 16, Gen::System},
		{"Pressure", "Apply Pressure", "\u21F3", Type::Button, 17, Gen::Unknown},
		{"LUp", "Left Stick Up", "\u21BE", Type::HalfAxis, 18, Gen::LeftStickUp},
		{"LRight", "Left Stick Right", "\u21C0", Type::HalfAxis, 19, Gen::LeftStickRight},
		{"LDown", "Left Stick Down", "\u21C2", Type::HalfAxis, 20, Gen::LeftStickDown},
		{"LLeft", "Left Stick Left", "\u21BC", Type::HalfAxis, 21, Gen::LeftStickLeft},
		{"RUp", "Right Stick Up", "\u21BF", Type::HalfAxis, 22, Gen::RightStickUp},
		{"RRight", "Right Stick Right", "\u21C1", Type::HalfAxis, 23, Gen::RightStickRight},
		{"RDown", "Right Stick Down", "\u21C3", Type::HalfAxis, 24, Gen::RightStickDown},
		{"RLeft", "Right Stick Left", "\u21BD", Type::HalfAxis, 25, Gen::RightStickLeft},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, Type::Motor, 0, Gen::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, Type::Motor, 1, Gen::SmallMotor},
	};

	// Input numbers have a meaning only within one type: Down is 1 here but 2 on the DualShock 2.
	// The last column links each input to a generic control, so a fret can sit on a trigger, as
	// Green does on R2.
	constexpr InputBindingInfo GuitarBindings[] = {
		{"Up", "Strum Up", nullptr, Type::Button, 0, Gen::DPadUp},
		{"Down", "Strum Down", nullptr, Type::Button, 1, Gen::DPadDown},
		{"Select", "Select", nullptr, Type::Button, 2, Gen::Select},
		{"Start", "Start", nullptr, Type::Button, 3, Gen::Start},
		{"Green", "Green Fret", nullptr, Type::Button, 4, Gen::R2},
		{"Red", "Red Fret", nullptr, Type::Button, 5, Gen::Circle},
		{"Yellow", "Yellow Fret", nullptr, Type::Button, 6, Gen::Triangle},
		{"Blue", "Blue Fret", nullptr, Type::Button, 7, Gen::Cross},
		{"Orange", "Orange Fret", nullptr, Type::Button, 8, Gen::Square},
		{"Whammy", "Whammy Bar", nullptr, Type::HalfAxis, 9, Gen::LeftStickUp},
		{"Tilt", "Tilt Up", nullptr, Type::Button, 10, Gen::L2},
	};

	// The shared rows fill 0 to 13 and the four placeholders fill 14 to 17, which puts DialLeft at
	// position 18, equal to its input number. Removing a placeholder would shift the dial rows
	// away from their numbers.
	constexpr InputBindingInfo JogconBindings[] = {
		KVEX_PAD_FACE_ROWS(Type::Button),
		Placeholder,
		Placeholder,
		Placeholder,
		Placeholder,
		{"DialLeft", "Dial (Left)", nullptr, Type::HalfAxis, 18, Gen::LeftStickLeft},
		{"DialRight", "Dial (Right)", nullptr, Type::HalfAxis, 19, Gen::LeftStickRight},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, Type::Motor, 0, Gen::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, Type::Motor, 0, Gen::SmallMotor},
	};
#undef KVEX_PAD_FACE_ROWS

	// There is no Select here; the placeholder holds position 8 so that Start stays at 9, as on
	// the DualShock 2. From 11 on the numbers part: R is 11 here, while 11 is L2 there.
	constexpr InputBindingInfo NegconBindings[] = {
		{"Up", "D-Pad Up", "\u219F", Type::Button, 0, Gen::DPadUp},
		{"Right", "D-Pad Right", "\u21A0", Type::Button, 1, Gen::DPadRight},
		{"Down", "D-Pad Down", "\u21A1", Type::Button, 2, Gen::DPadDown},
		{"Left", "D-Pad Left", "\u219E", Type::Button, 3, Gen::DPadLeft},
		{"B", "B Button", "\u21D2", Type::Button, 4, Gen::Triangle},
		{"A", "A Button", "\u21D3", Type::Button, 5, Gen::Circle},
		{"I", "I Button", nullptr, Type::Button, 6, Gen::Cross},
		{"II", "II Button", nullptr, Type::Button, 7, Gen::Square},
		Placeholder,
		{"Start", "Start", "\u21F8", Type::Button, 9, Gen::Start},
		{"L", "L (Left Bumper)", "\u21B0", Type::Button, 10, Gen::L2},
		{"R", "R (Right Bumper)", "\u21B1", Type::Button, 11, Gen::R2},
		{"TwistLeft", "Twist (Left)", nullptr, Type::HalfAxis, 12, Gen::LeftStickLeft},
		{"TwistRight", "Twist (Right)", nullptr, Type::HalfAxis, 13, Gen::LeftStickRight},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, Type::Motor, 0, Gen::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, Type::Motor, 0, Gen::SmallMotor},
	};

	// The eleven rows match PadPopn::InputCount, and their order is that of the input numbers, not
	// of the bits in the button word, which PadPopn::ButtonBit gives.
	constexpr InputBindingInfo PopnBindings[] = {
		{"YellowL", "Yellow (Left)", "\u22C4", Type::Button, 0, Gen::Circle},
		{"YellowR", "Yellow (Right)", "\u22C5", Type::Button, 1, Gen::DPadUp},
		{"BlueL", "Blue (Left)", "\u22C0", Type::Button, 2, Gen::Cross},
		{"BlueR", "Blue (Right)", "\u22C1", Type::Button, 3, Gen::Square},
		{"WhiteL", "White (Left)", "\u22C6", Type::Button, 4, Gen::Triangle},
		{"WhiteR", "White (Right)", "\u22C7", Type::Button, 5, Gen::L2},
		{"GreenL", "Green (Left)", "\u22C2", Type::Button, 6, Gen::R1},
		{"GreenR", "Green (Right)", "\u22C3", Type::Button, 7, Gen::R2},
		{"Red", "Red", "\u22C8", Type::Button, 8, Gen::L1},
		{"Start", "Start", "\u21F8", Type::Button, 9, Gen::Start},
		{"Select", "Select", "\u21F7", Type::Button, 10, Gen::Select},
	};

	using Kind = SettingSpec::Type;
	// A printf format without decimals, in which the doubled sign prints one percent sign: 50
	// becomes "50%". The Float rows that use it store fractions and carry 100.0f as their last
	// value, so 1.33 corresponds to 133%.
	constexpr const char* Percent = "%.0f%%";

	// Bit 0 inverts the horizontal axis, bit 1 the vertical one.
	constexpr const char* InvertOptions[] = {"Not Inverted", "Invert Left/Right", "Invert Up/Down",
		"Invert Left/Right + Up/Down", nullptr};

	// The second field is the key that LoadSettings in the pad set reads, so renaming one here
	// without the other cuts the setting off from the controller. Defaults and limits are text.
	// The limits 0 and 3 of the two invert rows span the four InvertOptions: a stored 2 has only
	// bit 1 set and flips the vertical axis, 3 flips both.
	constexpr SettingSpec DualShock2Settings[] = {
		{Kind::IntegerList, "InvertL", "Invert Left Stick", "Inverts the direction of the left analog stick.", "0", "0",
			"3", nullptr, nullptr, InvertOptions, nullptr, 0.0f},
		{Kind::IntegerList, "InvertR", "Invert Right Stick", "Inverts the direction of the right analog stick.", "0",
			"0", "3", nullptr, nullptr, InvertOptions, nullptr, 0.0f},
		{Kind::Float, "Deadzone", "Analog Deadzone",
			"Sets the analog stick deadzone, i.e. the fraction of the stick movement which will be ignored.", "0.00",
			"0.00", "1.00", "0.01", Percent, nullptr, nullptr, 100.0f},
		{Kind::Float, "AxisScale", "Analog Sensitivity",
			"Sets the analog stick axis scaling factor. Modern controllers with square pickup zones, e.g. DualShock 4, "
			"Xbox One have better diagonal inputs at a range between 130-140%, but this will cause axes to reach max "
			"input early.",
			"1.33", "0.01", "2.00", "0.01", Percent, nullptr, nullptr, 100.0f},
		{Kind::Boolean, "UseDiagonalScaleCorrection", "Use Diagonal Scale Correction",
			"Transforms analog stick pickup zone from a square to a circle, allows for full input at diagonals without "
			"also scaling the X and Y axes. Ideal for modern controllers with square pickup zones, e.g. DualShock 4, "
			"Xbox One. Setting Analog Sensitivity to 100% is recommended with this setting.",
			"false", "", "", "", Percent, nullptr, nullptr, 0.0f},
		{Kind::Float, "LargeMotorScale", "Large Motor Vibration Scale",
			"Increases or decreases the intensity of low frequency vibration sent by the game.", "1.00", "0.00", "2.00",
			"0.01", Percent, nullptr, nullptr, 100.0f},
		{Kind::Float, "SmallMotorScale", "Small Motor Vibration Scale",
			"Increases or decreases the intensity of high frequency vibration sent by the game.", "1.00", "0.00",
			"2.00", "0.01", Percent, nullptr, nullptr, 100.0f},
		{Kind::Float, "ButtonDeadzone", "Button/Trigger Deadzone",
			"Sets the deadzone for activating buttons/triggers, i.e. the fraction of the trigger which will be "
			"ignored.",
			"0.00", "0.00", "1.00", "0.01", Percent, nullptr, nullptr, 100.0f},
		{Kind::Float, "PressureModifier", "Pressure Modifier Amount",
			"Sets the pressure when the modifier button is held.", "0.50", "0.01", "1.00", "0.01", Percent, nullptr,
			nullptr, 100.0f},
	};

	// The guitar, the Jogcon and the NeGcon each have one axis with a deadzone and a sensitivity.
	constexpr SettingSpec AxisDeadzone(const char* display_name, const char* description)
	{
		// The key is the one the DualShock 2 uses for its sticks, so LoadSettings reads a single
		// "Deadzone" whatever the type. Only the texts shown to the user differ between the
		// callers.
		return {Kind::Float, "Deadzone", display_name, description, "0.00", "0.00", "1.00", "0.01", Percent, nullptr,
			nullptr, 100.0f};
	}
	constexpr SettingSpec AxisSensitivity(const char* display_name, const char* description)
	{
		// Shares the "AxisScale" key and the limits with the DualShock 2 row, but the default is
		// 1.0 instead of 1.33.
		return {Kind::Float, "AxisScale", display_name, description, "1.0", "0.01", "2.00", "0.01", Percent, nullptr,
			nullptr, 100.0f};
	}

	constexpr SettingSpec GuitarSettings[] = {
		AxisDeadzone("Whammy Bar Deadzone",
			"Sets the whammy bar deadzone. Inputs below this value will not be sent to the PS2."),
		AxisSensitivity("Whammy Bar Sensitivity", "Sets the whammy bar axis scaling factor."),
	};
	// No motor scale is listed, although the type's record declares two motors. LoadSettings
	// decides by vibration_caps, so it still looks up both motor scale keys and uses 1.0 when they
	// are absent.
	constexpr SettingSpec JogconSettings[] = {
		AxisDeadzone("Dial Deadzone", "Sets the dial deadzone. Inputs below this value will not be sent to the PS2."),
		AxisSensitivity("Dial Sensitivity", "Sets the dial scaling factor."),
	};
	constexpr SettingSpec NegconSettings[] = {
		AxisDeadzone("Twist Deadzone", "Sets the twist deadzone. Inputs below this value will not be sent to the PS2."),
		AxisSensitivity("Twist Sensitivity", "Sets the twist scaling factor."),
	};

	using Caps = ControllerTypeInfo::VibrationCaps;
	// A record's position must equal its enum value, because the lookup by number and the fallback
	// in PadConfiguredTypeInfo index the array directly. Too many rows fail to compile, but a
	// missing one leaves a zeroed last record whose null name the name lookup would then compare.
	// A new type therefore needs its enum value, a raised Count and a row at the same position.
	// The binding counts include placeholders and motors, which gives 22 for the Jogcon.
	constexpr std::array<ControllerTypeInfo, static_cast<std::size_t>(ControllerType::Count)> ControllerTypes = {{
		{ControllerType::NotConnected, "None", "Not Connected", nullptr, nullptr, 0, nullptr, 0, Caps::NoVibration},
		{ControllerType::DualShock2, "DualShock2", "DualShock 2", "\u2441", DualShock2Bindings,
			std::size(DualShock2Bindings), DualShock2Settings, std::size(DualShock2Settings), Caps::LargeSmallMotors},
		{ControllerType::Guitar, "Guitar", "Guitar", "\u2443", GuitarBindings, std::size(GuitarBindings),
			GuitarSettings, std::size(GuitarSettings), Caps::NoVibration},
		{ControllerType::Jogcon, "Jogcon", "Jogcon", "\u2446", JogconBindings, std::size(JogconBindings),
			JogconSettings, std::size(JogconSettings), Caps::LargeSmallMotors},
		{ControllerType::Negcon, "NeGcon", "NeGcon", "\u244B", NegconBindings, std::size(NegconBindings),
			NegconSettings, std::size(NegconSettings), Caps::LargeSmallMotors},
		{ControllerType::Popn, "Popn", "Pop'n Music", "\u22BF", PopnBindings, std::size(PopnBindings), nullptr, 0,
			Caps::NoVibration},
	}};
} // namespace

const char* ControllerTypeInfo::LocalizedName() const
{
	// Only display_name is translated; name stays fixed because it is matched against the
	// configuration text.
	return Host::TranslatedCText("Pad", display_name);
}

const ControllerTypeInfo* ControllerTypeInfoByType(std::uint8_t type)
{
	// The number is unsigned, so one upper bound is enough: 5 gives the Pop'n record, 6 gives
	// null.
	return (type < ControllerTypes.size()) ? &ControllerTypes[type] : nullptr;
}

const ControllerTypeInfo* ControllerTypeInfoByName(std::string_view name)
{
	for (const ControllerTypeInfo& info : ControllerTypes)
	{
		// Compares the characters and the length, so "dualshock2" or "DualShock2 " with a trailing
		// space finds nothing.
		if (name == info.name)
			return &info;
	}
	return nullptr;
}

std::vector<std::pair<const char*, const char*>> ControllerTypeNameList()
{
	std::vector<std::pair<const char*, const char*>> list;
	list.reserve(ControllerTypes.size());
	// The first pointer of a pair is the configuration text in static storage. The second is
	// looked up again on each call.
	for (const ControllerTypeInfo& info : ControllerTypes)
		list.emplace_back(info.name, info.LocalizedName());
	return list;
}

const ControllerTypeInfo* PadConfiguredTypeInfo(const SettingsInterface& si, const char* section, std::uint32_t unified_index)
{
	const ControllerType fallback = PadDefaultConnected(unified_index) ? ControllerType::DualShock2 : ControllerType::NotConnected;
	// The fallback goes in first, and the result of the lookup is ignored, so an absent key must
	// leave this text as it is. The fallback covers only that case: a key with an unknown name
	// replaces it and ends in null, which callers have to test for.
	std::string name = ControllerTypes[static_cast<std::size_t>(fallback)].name;
	si.LookupStringValue(section, "Type", &name);
	return ControllerTypeInfoByName(name);
}
