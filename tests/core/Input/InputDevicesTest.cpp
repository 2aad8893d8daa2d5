// What the input manager tells about devices: the list automatic binding offers, generic
// mappings, motor bindings, the host's pointer mode and the prompt glyph style.

#include "HostServiceRecorder.h"
#include "InputTestFixture.h"
#include "LogCapture.h"

#include "core/ImGui/ImGuiManager.h"

#include <limits>

using namespace kvex::test;

namespace
{
	using GIB = GenericInputBinding;
	using Devices = std::vector<std::pair<std::string, std::string>>;
	using Call = HostServiceRecorder::Call;
} // namespace

TEST_F(InputManagerTest, AutoBindingListsKeyboardMouseThenStartedSourcesInOrder)
{
	// XInput's device is added before SDL's, yet SDL comes first in the expected list, so the
	// order of these calls does not decide the order of the result.
	m_xinput.AddDevice(1, "Pad X1");
	m_sdl.AddDevice(0, "Pad S0");
	m_sdl.AddDevice(2, "Pad S2");
	m_dinput.AddDevice(0, "Stick D0");
	// Stopped after its device was added, so Stick D0 has to be missing from the expected list.
	m_dinput.SetStarted(false);
	EXPECT_EQ(InputManager::ListDevicesForAutoBinding(),
		(Devices{{"Keyboard", "Keyboard"}, {"Mouse", "Mouse"}, {"SDL-0", "Pad S0"}, {"SDL-2", "Pad S2"}, {"XInput-1", "Pad X1"}}));
}

TEST_F(InputManagerTest, KeyboardMappingIsAFixedTableAndOtherDevicesAskTheSources)
{
	const auto keyboard = InputManager::GenericMappingForDevice("Keyboard");
	// An assertion rather than an expectation, because the indexed reads below go up to entry 23
	// and would run past the end of a shorter table.
	ASSERT_EQ(keyboard.size(), 24u);
	EXPECT_EQ(keyboard[0], std::make_pair(GIB::DPadUp, std::string("Keyboard/Up")));
	EXPECT_EQ(keyboard[3], std::make_pair(GIB::DPadLeft, std::string("Keyboard/Left")));
	EXPECT_EQ(keyboard[12], std::make_pair(GIB::Start, std::string("Keyboard/Return")));
	EXPECT_EQ(keyboard[23], std::make_pair(GIB::R3, std::string("Keyboard/4")));
	// Every text of the table is a keyboard binding a host with key names can bind.
	for (const auto& [generic, binding] : keyboard)
		EXPECT_TRUE(binding.starts_with("Keyboard/")) << binding;

	EXPECT_TRUE(InputManager::GenericMappingForDevice("Mouse").empty());
	// Device names match by exact case: this spelling yields nothing, while "Keyboard" yields 24
	// entries.
	EXPECT_TRUE(InputManager::GenericMappingForDevice("keyboard").empty());
	m_xinput.AddDevice(0, "Pad");
	const auto pad = InputManager::GenericMappingForDevice("XInput-0");
	ASSERT_FALSE(pad.empty());
	EXPECT_EQ(pad[0], std::make_pair(GIB::Cross, std::string("XInput-0/Button0")));
	// The pad was mapped a moment ago. Stopping its source is enough to make the same name yield
	// an empty mapping.
	m_xinput.SetStarted(false);
	EXPECT_TRUE(InputManager::GenericMappingForDevice("XInput-0").empty());
}

TEST_F(InputManagerTest, MotorBindingsComeFromStartedSourcesOnly)
{
	InputBindingKey key = {};
	InputSource* source = nullptr;
	ASSERT_TRUE(InputManager::ParseMotorBinding("DInput-1/SmallMotor", &key, &source));
	EXPECT_EQ(source, &m_dinput);
	EXPECT_EQ(key.bits, InputSource::MakeMotorKey(InputSourceType::DInput, 1, 1).bits);

	m_dinput.SetStarted(false);
	EXPECT_FALSE(InputManager::ParseMotorBinding("DInput-1/SmallMotor", &key, &source));
	EXPECT_FALSE(InputManager::ParseMotorBinding("Pointer-0/LeftButton", &key, &source));
	// Declared just before the last parse, so that the message is looked for around that call and
	// not around the refusals above, which have other causes.
	LogCapture log;
	EXPECT_FALSE(InputManager::ParseMotorBinding("LargeMotor", &key, &source));
	EXPECT_TRUE(log.contains("Malformed binding: 'LargeMotor'"));
	// A refused parse leaves the caller's source as it was: after three failures it still holds
	// the pointer from the first, successful call.
	EXPECT_EQ(source, &m_dinput);
}

TEST_F(InputManagerTest, PointerMovementNeedsRelativeModeAndACursorHides)
{
	HostServiceRecorder recorder;
	// Returns the one call that an update makes to the host. No call, or more than one, gives an
	// empty Call, which equals none of the expected values, so a missing or doubled notification
	// fails the comparison too.
	const auto mode = [&recorder] {
		recorder.Clear();
		InputManager::UpdateHostMouseMode();
		const std::vector<Call> calls = recorder.Calls();
		return calls.size() == 1 ? calls[0] : Call{};
	};
	const auto handler = InputManager::InputButtonHandler([](std::int32_t) {});
	// The first string is relative mode and the second is hiding the host's cursor. Pointer
	// movement turns on both, a software cursor for pointer 0 only the second.
	EXPECT_EQ(mode(), (Call{"ApplyMouseMode", {"false", "false"}}));

	// Wheels and buttons need no relative motion.
	Bind({"Pointer-0/WheelY+", "Pointer-0/LeftButton"}, handler);
	EXPECT_EQ(mode(), (Call{"ApplyMouseMode", {"false", "false"}}));
	// Any pointer's X or Y does.
	Bind({"Pointer-3/Y-"}, handler);
	EXPECT_EQ(mode(), (Call{"ApplyMouseMode", {"true", "true"}}));

	ClearBindings();
	// A listener is enough to ask for relative motion, with no binding left in the tables.
	InputManager::Internal::AddPointerListener(0, [](InputBindingKey, float) {});
	EXPECT_EQ(mode(), (Call{"ApplyMouseMode", {"true", "true"}}));

	// A software cursor for pointer 0 hides the host's.
	ClearBindings();
	ImGuiManager::SetSoftwareCursor(1, "cursor.png", 1.0f, 0);
	// Back to false for both: ClearBindings has dropped the pointer listener as well, and a cursor
	// for pointer 1 does not count.
	EXPECT_EQ(mode(), (Call{"ApplyMouseMode", {"false", "false"}}));
	ImGuiManager::SetSoftwareCursor(0, "cursor.png", 1.0f, 0);
	EXPECT_EQ(mode(), (Call{"ApplyMouseMode", {"false", "true"}}));
	// The cursors belong to ImGuiManager and not to the binding tables, so ClearBindings would not
	// undo them for later tests.
	ImGuiManager::SetSoftwareCursor(0, "", 1.0f, 0);
	ImGuiManager::SetSoftwareCursor(1, "", 1.0f, 0);
}

TEST_F(InputManagerTest, ThePromptGlyphStyleIsKept)
{
	EXPECT_EQ(InputManager::PromptGlyphStyle(), 0);
	InputManager::SetPromptGlyphStyle(3);
	EXPECT_EQ(InputManager::PromptGlyphStyle(), 3);
	// The style is shared state of the manager, and the first expectation of this test relies on
	// starting from 0.
	InputManager::SetPromptGlyphStyle(0);
}

TEST_F(InputManagerTest, PadMotorLevelsAreKeptWithin0And1)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const struct
	{
		float large, small;
		// What must be read back: 1.5 becomes 1, -0.5 becomes 0 and NaN becomes 0. NaN needs its
		// own cases because it compares false with both limits and can slip through a plain range
		// check.
		float keptLarge, keptSmall;
	} cases[] = {
		{0.5f, 0.25f, 0.5f, 0.25f},
		{1.5f, nan, 1.0f, 0.0f},
		{-0.5f, 1.0f, 0.0f, 1.0f},
		{nan, 2.0f, 0.0f, 1.0f},
	};
	for (const auto& c : cases)
	{
		InputManager::SetPadMotorIntensity(9, c.large, c.small);
		const InputManager::MotorIntensity kept = InputManager::GetPadMotorIntensity(9);
		EXPECT_EQ(kept.large, c.keptLarge) << c.large;
		EXPECT_EQ(kept.small, c.keptSmall) << c.small;
	}
	// Pad 9 keeps its levels, as the loop shows, but pad 10 is out of range: the call is ignored
	// and the level reads as 0.
	InputManager::SetPadMotorIntensity(10, 1.0f, 1.0f);
	EXPECT_EQ(InputManager::GetPadMotorIntensity(10).large, 0.0f);
	InputManager::SetPadMotorIntensity(9, 0.0f, 0.0f);
}
