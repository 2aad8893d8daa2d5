// The controller configuration services on settings stores: the default controller settings and
// hotkeys, automatic mapping, clearing bindings, copying the configuration between stores, and
// the list of input profiles.

#include "LogCapture.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/SettingSpec.h"
#include "core/Input/InputManager.h"
#include "core/SIO/ControllerConfig.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Pad/PadTypes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace kvex::test;

namespace
{
	using Mapping = std::vector<std::pair<GenericInputBinding, std::string>>;

	// Returned as a set so that a comparison ignores order and fails on a surplus key as well as
	// on a missing one.
	std::set<std::string> Keys(const SettingsInterface& si, const char* section)
	{
		std::set<std::string> keys;
		for (const auto& [key, value] : si.LookupKeyValueList(section))
			keys.insert(key);
		return keys;
	}

	std::string Text(const SettingsInterface& si, const char* section, const char* key)
	{
		// The marker tells a key that isn't found from one stored with an empty text. This relies
		// on a failed lookup leaving the value as it was.
		std::string value = "(absent)";
		si.LookupStringValue(section, key, &value);
		return value;
	}
} // namespace

// Writing the defaults replaces what the controller sections held instead of merging with it: the
// binding seeded in Pad3 and the SDLExtra colour must both be gone afterwards. Pad1 becomes a
// DualShock 2 bound to the keyboard, and the other pads checked keep nothing but a type of None.
TEST(ControllerConfig, DefaultSettingsOnAnEmptyStore)
{
	MemorySettingsInterface si;
	si.SetStringValue("SDLExtra", "Player0LED", "FF0000");
	si.SetStringValue("Pad3", "Cross", "Keyboard/X");
	PadWriteDefaultControllerSettings(si);

	const ControllerTypeInfo* ds2 = ControllerTypeInfoByName("DualShock2");
	ASSERT_NE(ds2, nullptr);
	// The expected keys come from the controller's own tables: the type, each setting, and those
	// bindings whose generic meaning the keyboard mapping offers. A binding without a keyboard
	// counterpart must therefore be absent.
	std::set<std::string> expected = {"Type"};
	for (std::uint64_t i = 0; i < ds2->num_settings; i++)
		expected.insert(ds2->settings[i].name);
	for (const auto& [generic, binding] : InputManager::GenericMappingForDevice("Keyboard"))
	{
		for (std::uint64_t i = 0; i < ds2->num_bindings; i++)
		{
			// A binding row may have a null name, as the closing row of kRows below does, and a
			// std::string can't be built from null.
			if (ds2->bindings[i].name && ds2->bindings[i].generic_mapping == generic)
				expected.insert(ds2->bindings[i].name);
		}
	}
	EXPECT_EQ(Keys(si, "Pad1"), expected);
	EXPECT_EQ(Text(si, "Pad1", "Type"), "DualShock2");
	// The expected set is derived from the same table, so a setting dropped from it would go
	// unnoticed above; the fixed count catches that.
	EXPECT_EQ(ds2->num_settings, 9u);
	float scale = 0.0f;
	EXPECT_TRUE(si.LookupFloatValue("Pad1", "AxisScale", &scale));
	EXPECT_FLOAT_EQ(scale, 1.33f);
	// Starts at a value other than the default, so the 0 must have come from the store.
	std::int32_t invert = -1;
	EXPECT_TRUE(si.LookupIntValue("Pad1", "InvertL", &invert));
	EXPECT_EQ(invert, 0);

	for (const char* section : {"Pad2", "Pad3", "Pad8"})
	{
		EXPECT_EQ(Keys(si, section), std::set<std::string>{"Type"}) << section;
		EXPECT_EQ(Text(si, section, "Type"), "None");
	}

	// One variable serves all the lookups and may still hold the previous answer, so each result
	// counts only together with the check that its key was found.
	bool value = true;
	EXPECT_TRUE(si.LookupBoolValue("InputSources", "DInput", &value));
	EXPECT_FALSE(value);
	EXPECT_TRUE(si.LookupBoolValue("InputSources", "XInput", &value));
	EXPECT_FALSE(value);
	EXPECT_TRUE(si.LookupBoolValue("InputSources", "SDL", &value));
	EXPECT_TRUE(value);
	EXPECT_TRUE(si.LookupBoolValue("InputSources", "SDLPS5PlayerLED", &value));
	EXPECT_TRUE(value);
	EXPECT_TRUE(si.LookupBoolValue("Pad", "MultitapPort2", &value));
	EXPECT_FALSE(value);
	EXPECT_FALSE(si.HasValue("SDLExtra", "Player0LED"));
}

// Unlike the controller defaults, the hotkeys are added to the section: the seeded Custom entry
// survives. Comparing the full key set at the end also shows that no hotkey outside the table is
// written.
TEST(ControllerConfig, DefaultHotkeysAreWrittenExactly)
{
	MemorySettingsInterface si;
	si.SetStringValue("Hotkeys", "Custom", "Keyboard/Q");
	PadWriteDefaultHotkeys(si);
	const std::vector<std::pair<std::string, std::string>> expected = {
		{"ToggleFullscreen", "Keyboard/Alt & Keyboard/Return"},
		{"CycleAspectRatio", "Keyboard/F6"},
		{"CycleInterlaceMode", "Keyboard/F5"},
		{"ToggleMipmapMode", "Keyboard/Insert"},
		{"GSDumpMultiFrame", "Keyboard/Control & Keyboard/Shift & Keyboard/F8"},
		{"Screenshot", "Keyboard/F8"},
		{"GSDumpSingleFrame", "Keyboard/Shift & Keyboard/F8"},
		{"GSStartSavingMetricsVariableFrames", "Keyboard/F10"},
		{"GSStartSavingMetricsFixedFrames", "Keyboard/Control & Keyboard/F10"},
		{"ToggleSoftwareRendering", "Keyboard/F9"},
		{"ZoomIn", "Keyboard/Control & Keyboard/Plus"},
		{"ZoomOut", "Keyboard/Control & Keyboard/Minus"},
		{"Mute", "Keyboard/Control & Keyboard/M"},
		{"InputRecToggleMode", "Keyboard/Shift & Keyboard/R"},
		{"LoadStateFromSlot", "Keyboard/F3"},
		{"SaveStateToSlot", "Keyboard/F1"},
		{"NextSaveStateSlot", "Keyboard/F2"},
		{"PreviousSaveStateSlot", "Keyboard/Shift & Keyboard/F2"},
		{"OpenPauseMenu", "Keyboard/Escape"},
		{"ToggleFrameLimit", "Keyboard/F4"},
		{"TogglePause", "Keyboard/Space"},
		{"ToggleSlowMotion", "Keyboard/Shift & Keyboard/Backtab"},
		{"ToggleTurbo", "Keyboard/Tab"},
		{"HoldTurbo", "Keyboard/Period"},
	};
	std::set<std::string> names = {"Custom"};
	for (const auto& [name, binding] : expected)
	{
		EXPECT_EQ(Text(si, "Hotkeys", name.c_str()), binding) << name;
		names.insert(name);
	}
	EXPECT_EQ(Keys(si, "Hotkeys"), names);
}

// Controller index 0 addresses section Pad1 and index 1 Pad2. Pad1 has no Type key here, yet its
// DualShock 2 rows are mapped, whereas a type name that isn't known makes the call fail.
TEST(ControllerConfig, MapControllerWritesDeletesAndLogs)
{
	MemorySettingsInterface si;
	si.SetStringValue("Pad1", "SmallMotor", "SDL-0/SmallMotor");
	si.SetStringValue("Pad1", "Pressure", "Keyboard/P");
	si.SetStringValue("Pad1", "Triangle", "Keyboard/T");
	// Cross is offered twice and the first entry wins. SmallMotor is left out, so the motor
	// binding seeded above has to disappear.
	const Mapping mapping = {
		{GenericInputBinding::Cross, "SDL-0/FaceSouth"},
		{GenericInputBinding::Cross, "SDL-0/FaceEast"},
		{GenericInputBinding::LargeMotor, "SDL-0/LargeMotor"},
	};
	LogCapture log;
	EXPECT_TRUE(MapController(si, 0, mapping));
	EXPECT_TRUE(log.contains("(MapController) Map Pad1/Cross to 'SDL-0/FaceSouth'")) << log.text();
	EXPECT_EQ(Text(si, "Pad1", "Cross"), "SDL-0/FaceSouth");
	EXPECT_EQ(Text(si, "Pad1", "LargeMotor"), "SDL-0/LargeMotor");
	// Rows the mapping lacks are deleted; rows without a generic meaning stay.
	EXPECT_FALSE(si.HasValue("Pad1", "Triangle"));
	EXPECT_FALSE(si.HasValue("Pad1", "SmallMotor"));
	EXPECT_EQ(Text(si, "Pad1", "Pressure"), "Keyboard/P");

	// Nothing to write: false. An unknown type: false and nothing touched.
	EXPECT_FALSE(MapController(si, 0, {}));
	si.SetStringValue("Pad2", "Type", "Joystick9000");
	si.SetStringValue("Pad2", "Cross", "Keyboard/X");
	EXPECT_FALSE(MapController(si, 1, mapping));
	EXPECT_EQ(Text(si, "Pad2", "Cross"), "Keyboard/X");
}

// A controller with one motor stores it under the key Motor, whichever of the two generic motors
// supplied it.
TEST(ControllerConfig, ASingleMotorTakesTheLargeMotorFirst)
{
	// The row count of 2 passed below includes the closing row with null names.
	static constexpr InputBindingInfo kRows[] = {
		{"Fire", "Fire", nullptr, InputBindingInfo::Type::Button, 0, GenericInputBinding::Cross},
		{nullptr, nullptr, nullptr, InputBindingInfo::Type::Unknown, 0, GenericInputBinding::Unknown},
	};
	ControllerTypeInfo type = {ControllerType::DualShock2, "OneMotor", "One Motor", nullptr, kRows, 2};
	type.vibration_caps = ControllerTypeInfo::SingleMotor;

	MemorySettingsInterface si;
	// The small motor is listed first, so getting the large one shows a preference and not mere
	// list order. No entry matches the Fire row, which means the motor alone is enough for a
	// result of true.
	EXPECT_TRUE(MapControllerOfType(si, "Pad1", type,
		{{GenericInputBinding::SmallMotor, "SDL-0/SmallMotor"},
			{GenericInputBinding::LargeMotor, "SDL-0/LargeMotor"}}));
	EXPECT_EQ(Text(si, "Pad1", "Motor"), "SDL-0/LargeMotor");
	// With no large motor on offer the small one is used, and it replaces the value from the call
	// before.
	EXPECT_TRUE(MapControllerOfType(si, "Pad1", type, {{GenericInputBinding::SmallMotor, "SDL-0/SmallMotor"}}));
	EXPECT_EQ(Text(si, "Pad1", "Motor"), "SDL-0/SmallMotor");
	// A result of false doesn't mean the store is unchanged: the old motor binding is deleted all
	// the same.
	EXPECT_FALSE(MapControllerOfType(si, "Pad1", type, {}));
	EXPECT_FALSE(si.HasValue("Pad1", "Motor"));
}

// Clearing removes the button and motor bindings only. Macro1 stays although its value is a key
// binding too, and the controller needn't be set up again because its type and settings remain.
TEST(ControllerConfig, ClearBindingsKeepsTypeSettingsAndMacros)
{
	MemorySettingsInterface si;
	PadWriteDefaultControllerSettings(si);
	si.SetStringValue("Pad1", "Macro1", "Keyboard/M");
	PadClearBindings(si, 0);
	const ControllerTypeInfo* ds2 = ControllerTypeInfoByName("DualShock2");
	std::set<std::string> expected = {"Type", "Macro1"};
	for (std::uint64_t i = 0; i < ds2->num_settings; i++)
		expected.insert(ds2->settings[i].name);
	EXPECT_EQ(Keys(si, "Pad1"), expected);
}

// The first flag of the copy covers the configuration, meaning types, settings, input sources and
// multitap, and the second covers bindings and macros. Each is switched on alone in turn, so a key
// copied under the wrong flag shows up.
TEST(ControllerConfig, CopyingOnlyBindingsLeavesTheConfigurationAlone)
{
	MemorySettingsInterface src;
	PadWriteDefaultControllerSettings(src);
	// Two bindings on one button, to show that the whole list is carried over.
	src.SetStringList("Pad1", "Cross", {"SDL-0/FaceSouth", "Keyboard/X"});
	// Missing in the source but bound in the destination: copying has to delete the key there, not
	// just skip it. Macro3Binds below is the same case for macros.
	src.DeleteValue("Pad1", "Circle");
	src.SetStringValue("Pad1", "Macro2Binds", "Cross Circle");
	src.SetUIntValue("Pad1", "Macro2Frequency", 7);
	src.SetBoolValue("Pad", "MultitapPort1", true);

	MemorySettingsInterface dest;
	dest.SetStringValue("Pad1", "Type", "DualShock2");
	dest.SetStringValue("Pad1", "Circle", "Keyboard/C");
	dest.SetStringValue("Pad1", "Macro3Binds", "Square");
	dest.SetFloatValue("Pad1", "AxisScale", 2.0f);
	dest.SetBoolValue("InputSources", "SDL", false);
	// Differs from the source, where Pad2 is None, so it reveals whether the type was copied.
	dest.SetStringValue("Pad2", "Type", "Guitar");

	PadCopyConfiguration(dest, src, false, true, false);
	EXPECT_EQ(dest.LookupStringList("Pad1", "Cross"), (std::vector<std::string>{"SDL-0/FaceSouth", "Keyboard/X"}));
	EXPECT_FALSE(dest.HasValue("Pad1", "Circle"));
	EXPECT_FALSE(dest.HasValue("Pad1", "Macro3Binds"));
	EXPECT_EQ(Text(dest, "Pad1", "Macro2Binds"), "Cross Circle");
	std::uint32_t frequency = 0;
	// A macro's frequency travels with the bindings, not with the settings.
	EXPECT_TRUE(dest.LookupUIntValue("Pad1", "Macro2Frequency", &frequency));
	EXPECT_EQ(frequency, 7u);
	float scale = 0.0f;
	EXPECT_TRUE(dest.LookupFloatValue("Pad1", "AxisScale", &scale));
	EXPECT_EQ(scale, 2.0f);
	bool sdl = true;
	EXPECT_TRUE(dest.LookupBoolValue("InputSources", "SDL", &sdl));
	EXPECT_FALSE(sdl);
	// The key isn't even created in the destination, though the source has it set to true.
	EXPECT_FALSE(dest.HasValue("Pad", "MultitapPort1"));
	EXPECT_EQ(Text(dest, "Pad2", "Type"), "Guitar");

	// With the configuration too, dest follows src.
	PadCopyConfiguration(dest, src, true, false, false);
	EXPECT_EQ(Text(dest, "Pad2", "Type"), "None");
	EXPECT_TRUE(dest.LookupFloatValue("Pad1", "AxisScale", &scale));
	EXPECT_FLOAT_EQ(scale, 1.33f);
	bool multitap = false;
	EXPECT_TRUE(dest.LookupBoolValue("Pad", "MultitapPort1", &multitap));
	EXPECT_TRUE(multitap);
	// The variable still holds false from the first half, so true can only come from the copied
	// value.
	EXPECT_TRUE(dest.LookupBoolValue("InputSources", "SDL", &sdl));
	EXPECT_TRUE(sdl);
}

// Profiles are named by their file names without the extension, and c.txt is passed over because
// it isn't an ini file.
TEST(ControllerConfig, InputProfilesAreListedWithoutRegardToCase)
{
	TempDir dir;
	// The profile folder is a global; its old path is kept here and put back at the end for the
	// tests that follow.
	const std::string saved = std::exchange(DataFolders::InputProfiles, dir.path());
	for (const char* name : {"b.ini", "A.ini", "c.txt"})
		ASSERT_TRUE(FileSystem::WriteWholeFile(dir.file(name), "", 0));
	EXPECT_EQ(PadEnumerateInputProfiles(), (std::vector<std::string>{"A", "b"}));
	// A folder that doesn't exist gives an empty list.
	DataFolders::InputProfiles = dir.file("missing");
	EXPECT_TRUE(PadEnumerateInputProfiles().empty());
	DataFolders::InputProfiles = saved;
}
