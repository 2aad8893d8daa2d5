/*
 * Holds the published description of each controller type against literal tables: names, icons,
 * bindings, settings and motor support. ExpectRows and ExpectSettings first check the length and
 * then walk both lists in step, so the order of rows is part of what is tested. FaceRows supplies
 * the opening rows that the DualShock 2 and the Jogcon have in common. The last two tests use an
 * in-memory settings store to check how a configured type is found by section name and which keys
 * are removed when bindings are cleared.
 */
#include "core/Config/SettingSpec.h"
#include "core/SIO/Pad.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	using Kind = InputBindingInfo::Type;
	using Gen = GenericInputBinding;

	// An expected binding. Its position in the list is its row, which is separate from the index
	// field: the DualShock 2's motors are rows 26 and 27 with indexes 0 and 1.
	struct Row
	{
		const char* name;
		const char* display_name;
		const char* icon;
		Kind kind;
		std::uint16_t index;
		Gen generic;
	};
	// A placeholder row with no key. It keeps later bindings at the row that equals their index.
	constexpr Row Hole = {nullptr, nullptr, nullptr, Kind::Unknown, 0, Gen::Unknown};

	// Turns a C string into a value that compares by content. A null pointer must not be passed to
	// std::string, and it becomes "<null>" so that it stays distinct from an empty string; the
	// setting lists use both.
	std::string Text(const char* text)
	{
		return text ? text : "<null>";
	}

	void ExpectRows(const ControllerTypeInfo& info, const std::vector<Row>& rows)
	{
		// A fatal check, because the loop below indexes both lists up to rows.size(). It ends only
		// this helper; the calling test goes on with its next list.
		ASSERT_EQ(info.num_bindings, rows.size()) << info.name;
		for (std::size_t k = 0; k < rows.size(); k++)
		{
			const InputBindingInfo& b = info.bindings[k];
			// Adds the type and row number to each failure message, since the checks below are the
			// same lines for every row.
			SCOPED_TRACE(std::string(info.name) + " row " + std::to_string(k));
			EXPECT_EQ(Text(b.name), Text(rows[k].name));
			EXPECT_EQ(Text(b.display_name), Text(rows[k].display_name));
			EXPECT_EQ(Text(b.icon_name), Text(rows[k].icon));
			EXPECT_EQ(b.bind_type, rows[k].kind);
			EXPECT_EQ(b.bind_index, rows[k].index);
			EXPECT_EQ(b.generic_mapping, rows[k].generic);
		}
	}

	// Rows 0-13 of the DualShock 2 (and the Jogcon, with the triggers as buttons).
	std::vector<Row> FaceRows(Kind triggers)
	{
		// Only L2 and R2 depend on the argument: half axes on the DualShock 2, plain buttons on
		// the Jogcon.
		return {
			{"Up", "D-Pad Up", "\u219F", Kind::Button, 0, Gen::DPadUp},
			{"Right", "D-Pad Right", "\u21A0", Kind::Button, 1, Gen::DPadRight},
			{"Down", "D-Pad Down", "\u21A1", Kind::Button, 2, Gen::DPadDown},
			{"Left", "D-Pad Left", "\u219E", Kind::Button, 3, Gen::DPadLeft},
			{"Triangle", "Triangle", "\u21E1", Kind::Button, 4, Gen::Triangle},
			{"Circle", "Circle", "\u21E2", Kind::Button, 5, Gen::Circle},
			{"Cross", "Cross", "\u21E3", Kind::Button, 6, Gen::Cross},
			{"Square", "Square", "\u21E0", Kind::Button, 7, Gen::Square},
			{"Select", "Select", "\u21F7", Kind::Button, 8, Gen::Select},
			{"Start", "Start", "\u21F8", Kind::Button, 9, Gen::Start},
			{"L1", "L1 (Left Bumper)", "\u21B0", Kind::Button, 10, Gen::L1},
			{"L2", "L2 (Left Trigger)", "\u21B2", triggers, 11, Gen::L2},
			{"R1", "R1 (Right Bumper)", "\u21B1", Kind::Button, 12, Gen::R1},
			{"R2", "R2 (Right Trigger)", "\u21B3", triggers, 13, Gen::R2},
		};
	}

	// An expected setting. Defaults, limits and steps are texts, so "1.0" and "1.00" count as
	// different.
	struct Setting
	{
		const char* key;
		SettingSpec::Type kind;
		const char* display_name;
		const char* default_value;
		const char* min;
		const char* max;
		const char* step;
		const char* format;
		// Factor between the stored value and the displayed one: with 100 and the percent format,
		// 1.33 is shown as 133%.
		float multiplier;
		const char* description;
	};

	void ExpectSettings(const ControllerTypeInfo& info, const std::vector<Setting>& rows)
	{
		// As in ExpectRows, a wrong count stops the helper before it reads past the shorter list.
		ASSERT_EQ(info.num_settings, rows.size()) << info.name;
		for (std::size_t k = 0; k < rows.size(); k++)
		{
			const SettingSpec& s = info.settings[k];
			SCOPED_TRACE(std::string(info.name) + " setting " + std::to_string(k));
			EXPECT_EQ(Text(s.name), Text(rows[k].key));
			EXPECT_EQ(s.type, rows[k].kind);
			EXPECT_EQ(Text(s.display_name), Text(rows[k].display_name));
			EXPECT_EQ(Text(s.default_value), Text(rows[k].default_value));
			EXPECT_EQ(Text(s.min_value), Text(rows[k].min));
			EXPECT_EQ(Text(s.max_value), Text(rows[k].max));
			EXPECT_EQ(Text(s.step_value), Text(rows[k].step));
			EXPECT_EQ(Text(s.format), Text(rows[k].format));
			// Exact comparison is enough, as the expected factors are just 0 and 100.
			EXPECT_EQ(s.multiplier, rows[k].multiplier);
			EXPECT_EQ(Text(s.description), Text(rows[k].description));
		}
	}
} // namespace

TEST(PadTypes, Records)
{
	struct Record
	{
		const char* name;
		const char* display_name;
		const char* icon;
		// Placeholder rows and motors are counted too: the Jogcon's 22 are 14 shared rows, 4
		// placeholders, 2 dial directions and 2 motors.
		std::uint64_t bindings;
		std::uint64_t settings;
		std::uint32_t vibration;
	};
	const Record records[] = {
		{"None", "Not Connected", nullptr, 0, 0, 0},
		{"DualShock2", "DualShock 2", "\u2441", 28, 9, 1},
		{"Guitar", "Guitar", "\u2443", 11, 2, 0},
		{"Jogcon", "Jogcon", "\u2446", 22, 2, 1},
		{"NeGcon", "NeGcon", "\u244B", 16, 2, 1},
		{"Popn", "Pop'n Music", "\u22BF", 11, 0, 0},
	};
	// The position in the table is the numeric type, so a new type has to be appended at the
	// number it is given.
	for (std::uint8_t type = 0; type < std::size(records); type++)
	{
		const ControllerTypeInfo* info = ControllerTypeInfoByType(type);
		ASSERT_NE(info, nullptr);
		SCOPED_TRACE(records[type].name);
		EXPECT_EQ(static_cast<std::uint8_t>(info->type), type);
		EXPECT_STREQ(info->name, records[type].name);
		EXPECT_STREQ(info->display_name, records[type].display_name);
		// Goes through Text because the record for no controller has a null icon.
		EXPECT_EQ(Text(info->icon_name), Text(records[type].icon));
		EXPECT_EQ(info->num_bindings, records[type].bindings);
		EXPECT_EQ(info->num_settings, records[type].settings);
		EXPECT_EQ(info->vibration_caps, records[type].vibration);
		// With no translation in effect, the localized name is the same as the display name.
		EXPECT_STREQ(info->LocalizedName(), records[type].display_name);
	}
	EXPECT_EQ(ControllerTypeInfoByName("Popn"), ControllerTypeInfoByType(5));
	// The lookup by name is case-sensitive and gives null for a miss.
	EXPECT_EQ(ControllerTypeInfoByName("dualshock2"), nullptr);
	// 6 is the first number past the last type and also gives null.
	EXPECT_EQ(ControllerTypeInfoByType(6), nullptr);

	// The list is in type order and pairs the name used in settings with the name shown to the
	// user. It includes the entry for no controller.
	const std::vector<std::pair<std::string, std::string>> expected = {{"None", "Not Connected"},
		{"DualShock2", "DualShock 2"}, {"Guitar", "Guitar"}, {"Jogcon", "Jogcon"}, {"NeGcon", "NeGcon"},
		{"Popn", "Pop'n Music"}};
	const auto list = ControllerTypeNameList();
	ASSERT_EQ(list.size(), expected.size());
	for (std::size_t i = 0; i < list.size(); i++)
	{
		EXPECT_EQ(list[i].first, expected[i].first);
		EXPECT_EQ(list[i].second, expected[i].second);
	}
}

TEST(PadTypes, BindingLists)
{
	// Fourteen shared rows and the fourteen below make up the 28 bindings of the record.
	std::vector<Row> ds2 = FaceRows(Kind::HalfAxis);
	const std::vector<Row> ds2Tail = {
		{"L3", "L3 (Left Stick Button)", "\u21BA", Kind::Button, 14, Gen::L3},
		{"R3", "R3 (Right Stick Button)", "\u21BB", Kind::Button, 15, Gen::R3},
		{"Analog", "Analog Toggle", "\u21D4", Kind::Button, 16, Gen::System},
		{"Pressure", "Apply Pressure", "\u21F3", Kind::Button, 17, Gen::Unknown},
		{"LUp", "Left Stick Up", "\u21BE", Kind::HalfAxis, 18, Gen::LeftStickUp},
		{"LRight", "Left Stick Right", "\u21C0", Kind::HalfAxis, 19, Gen::LeftStickRight},
		{"LDown", "Left Stick Down", "\u21C2", Kind::HalfAxis, 20, Gen::LeftStickDown},
		{"LLeft", "Left Stick Left", "\u21BC", Kind::HalfAxis, 21, Gen::LeftStickLeft},
		{"RUp", "Right Stick Up", "\u21BF", Kind::HalfAxis, 22, Gen::RightStickUp},
		{"RRight", "Right Stick Right", "\u21C1", Kind::HalfAxis, 23, Gen::RightStickRight},
		{"RDown", "Right Stick Down", "\u21C3", Kind::HalfAxis, 24, Gen::RightStickDown},
		{"RLeft", "Right Stick Left", "\u21BD", Kind::HalfAxis, 25, Gen::RightStickLeft},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, Kind::Motor, 0, Gen::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, Kind::Motor, 1, Gen::SmallMotor},
	};
	ds2.insert(ds2.end(), ds2Tail.begin(), ds2Tail.end());
	ExpectRows(*ControllerTypeInfoByName("DualShock2"), ds2);

	// On the guitar every row number equals its index, and there are no motor rows.
	ExpectRows(*ControllerTypeInfoByName("Guitar"), {
		{"Up", "Strum Up", nullptr, Kind::Button, 0, Gen::DPadUp},
		{"Down", "Strum Down", nullptr, Kind::Button, 1, Gen::DPadDown},
		{"Select", "Select", nullptr, Kind::Button, 2, Gen::Select},
		{"Start", "Start", nullptr, Kind::Button, 3, Gen::Start},
		{"Green", "Green Fret", nullptr, Kind::Button, 4, Gen::R2},
		{"Red", "Red Fret", nullptr, Kind::Button, 5, Gen::Circle},
		{"Yellow", "Yellow Fret", nullptr, Kind::Button, 6, Gen::Triangle},
		{"Blue", "Blue Fret", nullptr, Kind::Button, 7, Gen::Cross},
		{"Orange", "Orange Fret", nullptr, Kind::Button, 8, Gen::Square},
		{"Whammy", "Whammy Bar", nullptr, Kind::HalfAxis, 9, Gen::LeftStickUp},
		{"Tilt", "Tilt Up", nullptr, Kind::Button, 10, Gen::L2},
	});

	std::vector<Row> jogcon = FaceRows(Kind::Button);
	// The shared rows end at 13. Four placeholders fill 14 to 17, so DialLeft lands on row 18 and
	// DialRight on row 19, matching their indexes.
	const std::vector<Row> jogconTail = {Hole, Hole, Hole, Hole,
		{"DialLeft", "Dial (Left)", nullptr, Kind::HalfAxis, 18, Gen::LeftStickLeft},
		{"DialRight", "Dial (Right)", nullptr, Kind::HalfAxis, 19, Gen::LeftStickRight},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, Kind::Motor, 0, Gen::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, Kind::Motor, 0, Gen::SmallMotor},
	};
	jogcon.insert(jogcon.end(), jogconTail.begin(), jogconTail.end());
	ExpectRows(*ControllerTypeInfoByName("Jogcon"), jogcon);

	// The placeholder at row 8, where the DualShock 2 has Select, keeps Start at row 9 and
	// everything up to TwistRight at the row of its index. The analog face buttons and L and R are
	// listed as plain buttons; only the twist directions are half axes.
	ExpectRows(*ControllerTypeInfoByName("NeGcon"), {
		{"Up", "D-Pad Up", "\u219F", Kind::Button, 0, Gen::DPadUp},
		{"Right", "D-Pad Right", "\u21A0", Kind::Button, 1, Gen::DPadRight},
		{"Down", "D-Pad Down", "\u21A1", Kind::Button, 2, Gen::DPadDown},
		{"Left", "D-Pad Left", "\u219E", Kind::Button, 3, Gen::DPadLeft},
		{"B", "B Button", "\u21D2", Kind::Button, 4, Gen::Triangle},
		{"A", "A Button", "\u21D3", Kind::Button, 5, Gen::Circle},
		{"I", "I Button", nullptr, Kind::Button, 6, Gen::Cross},
		{"II", "II Button", nullptr, Kind::Button, 7, Gen::Square},
		Hole,
		{"Start", "Start", "\u21F8", Kind::Button, 9, Gen::Start},
		{"L", "L (Left Bumper)", "\u21B0", Kind::Button, 10, Gen::L2},
		{"R", "R (Right Bumper)", "\u21B1", Kind::Button, 11, Gen::R2},
		{"TwistLeft", "Twist (Left)", nullptr, Kind::HalfAxis, 12, Gen::LeftStickLeft},
		{"TwistRight", "Twist (Right)", nullptr, Kind::HalfAxis, 13, Gen::LeftStickRight},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, Kind::Motor, 0, Gen::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, Kind::Motor, 0, Gen::SmallMotor},
	});

	// Eleven buttons and nothing else: no axes, no motors and no placeholders. Each one maps to a
	// different generic button, so an automatic mapping does not put two of them on the same
	// input.
	ExpectRows(*ControllerTypeInfoByName("Popn"), {
		{"YellowL", "Yellow (Left)", "\u22C4", Kind::Button, 0, Gen::Circle},
		{"YellowR", "Yellow (Right)", "\u22C5", Kind::Button, 1, Gen::DPadUp},
		{"BlueL", "Blue (Left)", "\u22C0", Kind::Button, 2, Gen::Cross},
		{"BlueR", "Blue (Right)", "\u22C1", Kind::Button, 3, Gen::Square},
		{"WhiteL", "White (Left)", "\u22C6", Kind::Button, 4, Gen::Triangle},
		{"WhiteR", "White (Right)", "\u22C7", Kind::Button, 5, Gen::L2},
		{"GreenL", "Green (Left)", "\u22C2", Kind::Button, 6, Gen::R1},
		{"GreenR", "Green (Right)", "\u22C3", Kind::Button, 7, Gen::R2},
		{"Red", "Red", "\u22C8", Kind::Button, 8, Gen::L1},
		{"Start", "Start", "\u21F8", Kind::Button, 9, Gen::Start},
		{"Select", "Select", "\u21F7", Kind::Button, 10, Gen::Select},
	});
}

TEST(PadTypes, SettingLists)
{
	using K = SettingSpec::Type;
	// Prints no decimals and a literal percent sign.
	const char* pct = "%.0f%%";
	// The inversion settings are lists with null for step and format, while the boolean has empty
	// texts for its limits and step. Text keeps the two apart, so a change from one to the other
	// fails here.
	ExpectSettings(*ControllerTypeInfoByName("DualShock2"), {
		{"InvertL", K::IntegerList, "Invert Left Stick", "0", "0", "3", nullptr, nullptr, 0.0f,
			"Inverts the direction of the left analog stick."},
		{"InvertR", K::IntegerList, "Invert Right Stick", "0", "0", "3", nullptr, nullptr, 0.0f,
			"Inverts the direction of the right analog stick."},
		{"Deadzone", K::Float, "Analog Deadzone", "0.00", "0.00", "1.00", "0.01", pct, 100.0f,
			"Sets the analog stick deadzone, i.e. the fraction of the stick movement which will be ignored."},
		{"AxisScale", K::Float, "Analog Sensitivity", "1.33", "0.01", "2.00", "0.01", pct, 100.0f,
			"Sets the analog stick axis scaling factor. Modern controllers with square pickup zones, e.g. DualShock 4, "
			"Xbox One have better diagonal inputs at a range between 130-140%, but this will cause axes to reach max "
			"input early."},
		{"UseDiagonalScaleCorrection", K::Boolean, "Use Diagonal Scale Correction", "false", "", "", "", pct, 0.0f,
			"Transforms analog stick pickup zone from a square to a circle, allows for full input at diagonals "
			"without also scaling the X and Y axes. Ideal for modern controllers with square pickup zones, e.g. "
			"DualShock 4, Xbox One. Setting Analog Sensitivity to 100% is recommended with this setting."},
		{"LargeMotorScale", K::Float, "Large Motor Vibration Scale", "1.00", "0.00", "2.00", "0.01", pct, 100.0f,
			"Increases or decreases the intensity of low frequency vibration sent by the game."},
		{"SmallMotorScale", K::Float, "Small Motor Vibration Scale", "1.00", "0.00", "2.00", "0.01", pct, 100.0f,
			"Increases or decreases the intensity of high frequency vibration sent by the game."},
		{"ButtonDeadzone", K::Float, "Button/Trigger Deadzone", "0.00", "0.00", "1.00", "0.01", pct, 100.0f,
			"Sets the deadzone for activating buttons/triggers, i.e. the fraction of the trigger which will be "
			"ignored."},
		{"PressureModifier", K::Float, "Pressure Modifier Amount", "0.50", "0.01", "1.00", "0.01", pct, 100.0f,
			"Sets the pressure when the modifier button is held."},
	});
	const SettingSpec& invert = ControllerTypeInfoByName("DualShock2")->settings[0];
	// The position is the stored value: 1 inverts left/right, 2 up/down and 3 both, which agrees
	// with the range of 0 to 3 above.
	const std::vector<std::string> options = {"Not Inverted", "Invert Left/Right", "Invert Up/Down",
		"Invert Left/Right + Up/Down"};
	// Runs one step past the last option on purpose: the list has to end with a null pointer, the
	// only mark of its length.
	for (std::size_t i = 0; i <= options.size(); i++)
	{
		if (i == options.size())
			EXPECT_EQ(invert.options[i], nullptr);
		else
			EXPECT_EQ(Text(invert.options[i]), options[i]);
	}
	// Both sticks have the same list, so the texts need checking only once.
	EXPECT_EQ(ControllerTypeInfoByName("DualShock2")->settings[1].options, invert.options);

	// These three types have the same two settings and differ only in the names and descriptions,
	// so just those vary here.
	struct Pair
	{
		const char* type;
		const char* deadzone_name;
		const char* deadzone_text;
		const char* scale_name;
		const char* scale_text;
	};
	const Pair pairs[] = {
		{"Guitar", "Whammy Bar Deadzone",
			"Sets the whammy bar deadzone. Inputs below this value will not be sent to the PS2.",
			"Whammy Bar Sensitivity", "Sets the whammy bar axis scaling factor."},
		{"Jogcon", "Dial Deadzone", "Sets the dial deadzone. Inputs below this value will not be sent to the PS2.",
			"Dial Sensitivity", "Sets the dial scaling factor."},
		{"NeGcon", "Twist Deadzone", "Sets the twist deadzone. Inputs below this value will not be sent to the PS2.",
			"Twist Sensitivity", "Sets the twist scaling factor."},
	};
	for (const Pair& p : pairs)
	{
		// The default sensitivity is "1.0" for these types, against "1.33" for the DualShock 2's
		// sticks.
		ExpectSettings(*ControllerTypeInfoByName(p.type), {
			{"Deadzone", K::Float, p.deadzone_name, "0.00", "0.00", "1.00", "0.01", pct, 100.0f, p.deadzone_text},
			{"AxisScale", K::Float, p.scale_name, "1.0", "0.01", "2.00", "0.01", pct, 100.0f, p.scale_text},
		});
	}
}

TEST(PadTypes, ConfiguredType)
{
	MemorySettingsInterface si;
	// With nothing stored, the default depends on the index: the first controller is a DualShock
	// 2, while index 3 has none.
	EXPECT_EQ(PadConfiguredTypeInfo(si, "Pad1", 0), ControllerTypeInfoByName("DualShock2"));
	EXPECT_EQ(PadConfiguredTypeInfo(si, "Pad4", 3), ControllerTypeInfoByName("None"));
	si.SetStringValue("Pad4", "Type", "Guitar");
	si.SetStringValue("Pad1", "Type", "Guitar");
	// A stored type wins over either default.
	EXPECT_EQ(PadConfiguredTypeInfo(si, "Pad4", 3), ControllerTypeInfoByName("Guitar"));
	EXPECT_EQ(PadConfiguredTypeInfo(si, "Pad1", 0), ControllerTypeInfoByName("Guitar"));
	si.SetStringValue("Pad2", "Type", "Keyboard");
	// A stored name that matches no type gives null and does not fall back to the default, so
	// callers have to handle null.
	EXPECT_EQ(PadConfiguredTypeInfo(si, "Pad2", 1), nullptr);
}

TEST(PadTypes, ClearingBindingsSkipsPlaceholders)
{
	// The Jogcon's placeholder rows have no key; clearing its bindings must step over them.
	MemorySettingsInterface si;
	// The type decides which keys are cleared, so it has to be stored first: DialLeft appears only
	// in the Jogcon's list.
	si.SetStringValue("Pad2", "Type", "Jogcon");
	si.SetStringValue("Pad2", "DialLeft", "Keyboard/A");
	si.SetStringValue("Pad2", "Cross", "Keyboard/B");
	si.SetStringValue("Pad2", "Deadzone", "0.1");
	// Index 1 stands for the section Pad2.
	PadClearBindings(si, 1);
	EXPECT_FALSE(si.HasValue("Pad2", "DialLeft"));
	EXPECT_FALSE(si.HasValue("Pad2", "Cross"));
	// Only keys of the binding list are removed. The type and the settings in the same section
	// stay.
	EXPECT_TRUE(si.HasValue("Pad2", "Deadzone"));
	EXPECT_TRUE(si.HasValue("Pad2", "Type"));
}
