// The binding rebuild from the settings: which controller places get bindings, the value and
// macro handlers, generic mappings from the base settings, hotkeys in table order, motors silenced
// before the tables go, the USB devices' bindings, and which store each list comes from and goes
// back to in the three ways the VM manager calls it.

#include "InputRuntimeFixture.h"
#include "LogCapture.h"

#include "core/GS/GSHotkeys.h"
#include "core/USB/USB.h"
#include "core/VMManager/HotkeyEntry.h"
#include "core/VMManager/Hotkeys.h"
#include "core/VMManager/VMManager.h"

using namespace kvex::test;

namespace
{
	using Set = RecordingPad::SetCall;
	using Sets = std::vector<Set>;
	using GIB = GenericInputBinding;
	using Strings = std::vector<std::string>;

	// Input numbers of the DualShock 2.
	constexpr std::uint32_t kUp = 0;
	constexpr std::uint32_t kCross = 6;
	constexpr std::uint32_t kSquare = 7;

	std::vector<std::int32_t> s_hotkey_states;
	const HotkeyEntry kTestHotkeys[] = {
		{"TestHotkey", "Test", "Test Hotkey", [](std::int32_t state) { s_hotkey_states.push_back(state); }},
		{"TestChordHotkey", "Test", "Test Chord Hotkey", [](std::int32_t) {}},
		{nullptr, nullptr, nullptr, nullptr},
	};

	class InputRebuildTest : public InputRuntimeTest
	{
	protected:
		void SetUp() override
		{
			InputRuntimeTest::SetUp();
			s_hotkey_states.clear();
			InputManager::Internal::SetHostHotkeysForTest(kTestHotkeys);
		}
	};
} // namespace

TEST_F(InputRebuildTest, OnlyConnectedPadsInUsedPlacesGetBindings)
{
	for (const char* section : {"Pad1", "Pad2", "Pad4", "Pad6"})
		m_base.SetStringValue(section, "Cross", "XInput-0/Button0");
	Connect(0);
	Connect(3);
	Connect(5);
	// Pad 1 is not connected although its section binds Cross.
	Rebuild();
	InputManager::InvokeEvents(Key("XInput-0/Button0"), 1.0f);
	EXPECT_EQ(TakeSets(0), (Sets{{kCross, 1.0f}}));
	EXPECT_TRUE(TakeSets(1).empty());
	// Without the multitaps, places 2-7 are not in use.
	EXPECT_TRUE(TakeSets(3).empty());
	EXPECT_TRUE(TakeSets(5).empty());

	CurrentConfig.Pad.MultitapPort1 = true;
	Rebuild();
	InputManager::InvokeEvents(Key("XInput-0/Button0"), 1.0f);
	EXPECT_EQ(TakeSets(0), (Sets{{kCross, 1.0f}}));
	EXPECT_EQ(TakeSets(3), (Sets{{kCross, 1.0f}}));
	EXPECT_TRUE(TakeSets(5).empty()) << "place 5 is on the second port's multitap";
}

// The VM manager's reload rebuilds the bindings through the input manager (no test replacement is
// registered here).
TEST_F(InputRebuildTest, TheVMManagersReloadRebuildsTheBindings)
{
	m_base.SetStringValue("Pad1", "Cross", "XInput-0/Button0");
	Connect(0);
	VMManager::ReloadInputBindingsLocked(true);
	InputManager::InvokeEvents(Key("XInput-0/Button0"), 1.0f);
	EXPECT_EQ(TakeSets(0), (Sets{{kCross, 1.0f}}));
}

TEST_F(InputRebuildTest, PadValuesAreScaledCutAndDeadZoned)
{
	Connect(0);
	m_base.SetStringValue("Pad1", "Up", "XInput-0/+Axis0");
	m_base.SetFloatValue("Pad1", "UpScale", 2.0f);
	m_base.SetFloatValue("Pad1", "UpDeadzone", 0.3f);
	Rebuild();
	const struct
	{
		float raw, passed;
	} cases[] = {{0.1f, 0.0f}, {0.4f, 0.8f}, {0.7f, 1.0f}, {0.0f, 0.0f}};
	for (const auto& c : cases)
	{
		InputManager::InvokeEvents(Key("XInput-0/+Axis0"), c.raw);
		const Sets sets = TakeSets(0);
		ASSERT_EQ(sets.size(), 1u) << c.raw;
		EXPECT_EQ(sets[0].index, kUp);
		EXPECT_FLOAT_EQ(sets[0].value, c.passed) << c.raw;
	}
}

TEST_F(InputRebuildTest, AMacroIsPressedOnlyAboveItsDeadZone)
{
	Connect(0);
	m_base.SetStringValue("Pad1", "Macro3", "XInput-0/+Axis1");
	m_base.SetFloatValue("Pad1", "Macro3Deadzone", 0.5f);
	m_base.SetStringValue("Pad1", "Macro3Binds", "Cross & Square");
	PadLoadMacroButtonConfig(m_base, 0, *ControllerTypeInfoByType(1));
	Rebuild();

	InputManager::InvokeEvents(Key("XInput-0/+Axis1"), 0.6f);
	EXPECT_EQ(TakeSets(0), (Sets{{kCross, 1.0f}, {kSquare, 1.0f}}));
	InputManager::InvokeEvents(Key("XInput-0/+Axis1"), 0.5f);
	EXPECT_EQ(TakeSets(0), (Sets{{kCross, 0.0f}, {kSquare, 0.0f}}));
}

TEST_F(InputRebuildTest, GenericMappingsComeFromTheBaseSettings)
{
	Connect(0);
	Connect(1);
	// The first pad's button meaning stays; the two halves of one axis fill one entry.
	m_base.SetStringValue("Pad1", "Cross", "XInput-0/Button0");
	m_base.SetStringValue("Pad2", "Circle", "XInput-0/Button0");
	m_base.SetStringValue("Pad1", "LLeft", "XInput-0/-Axis0");
	m_base.SetStringValue("Pad2", "LRight", "XInput-0/+Axis0");
	// A later pad replaces a half an earlier one set.
	m_base.SetStringList("Pad1", "RUp", {"XInput-0/-Axis3", "NoSlash"});
	m_base.SetStringValue("Pad2", "RDown", "XInput-0/-Axis3");
	// Hats and inputs without a generic meaning ("Pressure") map nothing.
	m_base.SetStringValue("Pad1", "Up", "XInput-0/Hat0Up");
	m_base.SetStringValue("Pad1", "Pressure", "XInput-0/Button9");

	// The bindings themselves come from a profile that holds none of these.
	MemorySettingsInterface profile;
	LogCapture log;
	Rebuild(profile, profile, true, true);
	EXPECT_TRUE(log.contains("Malformed binding: 'NoSlash'"));

	EXPECT_EQ(InputManager::Internal::ButtonGenericMappingOf(Key("XInput-0/Button0")), GIB::Cross);
	EXPECT_EQ(InputManager::Internal::AxisGenericMappingOf(Key("XInput-0/+Axis0")), std::pair(GIB::LeftStickLeft, GIB::LeftStickRight));
	EXPECT_EQ(InputManager::Internal::AxisGenericMappingOf(Key("XInput-0/+Axis3")), std::pair(GIB::RightStickDown, GIB::Unknown));
	EXPECT_EQ(InputManager::Internal::ButtonGenericMappingOf(Key("XInput-0/Button9")), GIB::Unknown);
	EXPECT_EQ(InputManager::Internal::ButtonGenericMappingOf(Key("XInput-0/Hat0Up")), GIB::Unknown);
	// And the pads got no bindings from the base settings.
	InputManager::InvokeEvents(Key("XInput-0/Button0"), 0.0f);
	EXPECT_TRUE(TakeSets(0).empty());
}

TEST_F(InputRebuildTest, HotkeysAreListedInTableOrderAndHearEveryState)
{
	const std::vector<const HotkeyEntry*> list = InputManager::CollectHotkeyList();
	// The VM manager's table has 48 rows, the GS's 18, then the host's.
	ASSERT_EQ(list.size(), 48u + 18u + 2u);
	for (std::size_t i = 0; i < 48; i++)
		EXPECT_EQ(list[i], &g_common_hotkeys[i]);
	for (std::size_t i = 0; i < 18; i++)
		EXPECT_EQ(list[48 + i], &GSHotkeys[i]);
	EXPECT_EQ(list[66], &kTestHotkeys[0]);
	EXPECT_EQ(list[67], &kTestHotkeys[1]);

	m_base.SetStringValue("Hotkeys", "TestHotkey", "XInput-0/Button1");
	m_base.SetStringValue("Hotkeys", "TestChordHotkey", "XInput-0/Button1 & XInput-0/Button2");
	Rebuild();
	InputManager::InvokeEvents(Key("XInput-0/Button1"), 1.0f);
	InputManager::InvokeEvents(Key("XInput-0/Button1"), 0.0f);
	InputManager::InvokeEvents(Key("XInput-0/Button1"), 1.0f);
	// The longer chord completes and cancels the single key.
	InputManager::InvokeEvents(Key("XInput-0/Button2"), 1.0f);
	EXPECT_EQ(s_hotkey_states, (std::vector<std::int32_t>{1, 0, 1, -1}));
}

TEST_F(InputRebuildTest, RunningMotorsAreStoppedBeforeTheTablesGo)
{
	Connect(0);
	Connect(1);
	m_base.SetStringValue("Pad1", "LargeMotor", "XInput-0/LargeMotor");
	m_base.SetStringValue("Pad1", "SmallMotor", "XInput-0/SmallMotor");
	m_base.SetStringValue("Pad2", "LargeMotor", "SDL-1/LargeMotor");
	Rebuild();
	InputManager::SetPadMotorIntensity(0, 0.0f, 0.5f);
	InputManager::SetPadMotorIntensity(1, 0.25f, 0.0f);
	m_xinput.ClearCalls();
	m_sdl.ClearCalls();

	// Only the motors that run are stopped; the rebuilt entries start from nothing.
	m_base.DeleteValue("Pad1", "SmallMotor");
	Rebuild();
	Strings xinput = m_xinput.Calls();
	ASSERT_FALSE(xinput.empty());
	EXPECT_EQ(xinput[0], "SetMotor XInput-0/SmallMotor 0");
	EXPECT_EQ(m_sdl.Calls()[0], "SetMotor SDL-1/LargeMotor 0");
	// The pad levels stay.
	EXPECT_EQ(InputManager::GetPadMotorIntensity(1).large, 0.25f);

	m_xinput.ClearCalls();
	InputManager::SetPadMotorIntensity(0, 0.0f, 0.5f);
	EXPECT_TRUE(m_xinput.Calls().empty()) << "a large motor at 0 was never started";
	InputManager::SetPadMotorIntensity(0, 0.75f, 0.5f);
	EXPECT_EQ(m_xinput.Calls(), (Strings{"SetMotor XInput-0/LargeMotor 0.75"}));
}

TEST_F(InputRebuildTest, AUsbDeviceGetsItsButtonsMotorsPointerAndKeyboard)
{
	static constexpr InputBindingInfo kDeviceBindings[] = {
		{"Fire", "Fire", nullptr, InputBindingInfo::Type::Button, 0, GIB::Unknown},
		{"Throttle", "Throttle", nullptr, InputBindingInfo::Type::HalfAxis, 1, GIB::Unknown},
		{"Motor", "Motor", nullptr, InputBindingInfo::Type::Motor, 0, GIB::Unknown},
		{"Aim", "Aim", nullptr, InputBindingInfo::Type::Pointer, 2, GIB::Unknown},
		{"Keys", "Keys", nullptr, InputBindingInfo::Type::Keyboard, 100, GIB::Unknown},
	};
	UsbPortDeviceForTest device;
	device.type_name = "TestDev";
	device.bindings = kDeviceBindings;
	UsbSetPortDeviceForTest(1, &device);

	m_base.SetStringValue("USB2", "Type", "TestDev");
	m_base.SetStringValue("USB2", "TestDev_Fire", "XInput-0/Button0");
	m_base.SetFloatValue("USB2", "FireScale", 0.5f);
	m_base.SetStringValue("USB2", "TestDev_Throttle", "XInput-0/+Axis2");
	m_base.SetFloatValue("USB2", "ThrottleDeadzone", 0.4f);
	m_base.SetStringList("USB2", "TestDev_Motor", {"XInput-3/LargeMotor", "Nowhere-0/LargeMotor"});
	m_base.SetStringList("USB2", "TestDev_Aim", {"Pointer-0", "Mouse", "Pointer-", "Pointer-99999999999"});
	Rebuild();

	InputManager::InvokeEvents(Key("XInput-0/Button0"), 1.0f);
	InputManager::InvokeEvents(Key("XInput-0/+Axis2"), 0.3f);
	ASSERT_GE(device.values.size(), 2u);
	EXPECT_FLOAT_EQ(device.values[0], 0.5f);
	EXPECT_FLOAT_EQ(device.values[1], 0.0f);
	InputManager::InvokeEvents(Key("XInput-0/+Axis2"), 0.6f);
	EXPECT_FLOAT_EQ(device.values[1], 0.6f);

	// Motors of the device are pad 8 + port; the unparsed one is never driven.
	m_xinput.ClearCalls();
	InputManager::SetPadMotorIntensity(9, 0.5f, 0.0f);
	EXPECT_EQ(m_xinput.Calls(), (Strings{"SetMotor XInput-3/LargeMotor 0.5"}));

	// One pointer forwarder: its axis number is added to the base index.
	InputManager::AddPointerRelativeDelta(0, PointerAxis::Y, 3.0f);
	InputManager::PollAllSources();
	ASSERT_GE(device.values.size(), 4u);
	EXPECT_FLOAT_EQ(device.values[3], 3.0f);
	EXPECT_FLOAT_EQ(device.values[2], 0.0f);

	// The keyboard's key codes follow the keyboard binding's base index.
	const InputBindingKey a = Key("Keyboard/A");
	InputManager::InvokeEvents(a, 1.0f);
	ASSERT_GT(device.values.size(), 100u + a.data);
	EXPECT_FLOAT_EQ(device.values[100 + a.data], 1.0f);

	// A type no device answers to gets nothing, and a port set to "None" neither.
	m_base.SetStringValue("USB2", "Type", "None");
	Rebuild();
	device.values.clear();
	InputManager::InvokeEvents(Key("XInput-0/Button0"), 1.0f);
	EXPECT_TRUE(device.values.empty());
	UsbSetPortDeviceForTest(1, nullptr);
}

TEST_F(InputRebuildTest, TheThreeRebuildCallsReadAndRewriteTheirOwnStores)
{
	Connect(0);
	// "B{n}" is an older spelling the fake rewrites to "Button{n}".
	m_base.SetStringValue("Pad1", "Cross", "XInput-0/B1");
	m_base.SetStringValue("Hotkeys", "TestHotkey", "XInput-0/B3");
	MemorySettingsInterface profile;
	profile.SetStringValue("Pad1", "Cross", "XInput-0/B2");
	profile.SetStringValue("Hotkeys", "TestHotkey", "XInput-0/B4");

	const auto pressed = [this](const char* part) {
		s_hotkey_states.clear();
		InputManager::InvokeEvents(Key(part), 1.0f);
		InputManager::InvokeEvents(Key(part), 0.0f);
		const bool pad = !TakeSets(0).empty();
		const bool hotkey = !s_hotkey_states.empty();
		return std::pair(pad, hotkey);
	};

	// With a profile that holds hotkeys: everything from the profile, rewritten there.
	Rebuild(profile, profile, true, true);
	EXPECT_EQ(pressed("XInput-0/Button2"), std::pair(true, false));
	EXPECT_EQ(pressed("XInput-0/Button4"), std::pair(false, true));
	EXPECT_EQ(pressed("XInput-0/Button1"), std::pair(false, false));
	EXPECT_EQ(profile.LookupStringList("Pad1", "Cross"), Strings{"XInput-0/Button2"});
	EXPECT_EQ(profile.LookupStringList("Hotkeys", "TestHotkey"), Strings{"XInput-0/Button4"});
	EXPECT_EQ(m_base.LookupStringList("Pad1", "Cross"), Strings{"XInput-0/B1"});

	// With a profile without hotkeys: pads from the profile, hotkeys from the layered settings,
	// each rewritten where it was read.
	profile.SetStringValue("Pad1", "Cross", "XInput-0/B2");
	Rebuild(profile, Host::LayeredSettings(), true, false);
	EXPECT_EQ(pressed("XInput-0/Button2"), std::pair(true, false));
	EXPECT_EQ(pressed("XInput-0/Button3"), std::pair(false, true));
	EXPECT_EQ(profile.LookupStringList("Pad1", "Cross"), Strings{"XInput-0/Button2"});
	EXPECT_EQ(m_base.LookupStringList("Hotkeys", "TestHotkey"), Strings{"XInput-0/Button3"});
	EXPECT_EQ(m_base.LookupStringList("Pad1", "Cross"), Strings{"XInput-0/B1"});

	// Without a profile: everything from the layered settings, rewritten in the base layer.
	Rebuild();
	EXPECT_EQ(pressed("XInput-0/Button1"), std::pair(true, false));
	EXPECT_EQ(pressed("XInput-0/Button3"), std::pair(false, true));
	EXPECT_EQ(pressed("XInput-0/Button2"), std::pair(false, false));
	EXPECT_EQ(m_base.LookupStringList("Pad1", "Cross"), Strings{"XInput-0/Button1"});
}

TEST_F(InputRebuildTest, PointerSettingsAreReadAndKeptInRange)
{
	std::vector<float> x_values;
	const auto bind_x = [&x_values] {
		x_values.clear();
		const auto lock = InputManager::Internal::LockBindingMapForWrite();
		MemorySettingsInterface store;
		InputManager::AddBinding({"Pointer-0/X+"}, InputManager::InputAxisHandler([&x_values](InputBindingKey, float v) {
			x_values.push_back(v);
		}), InputBindingInfo::Type::HalfAxis, store, "Pad1", "LRight", true);
	};
	// The value X dispatches for one pixel of movement, then for none.
	const auto move = [&x_values](float pixels) {
		x_values.clear();
		InputManager::AddPointerRelativeDelta(0, PointerAxis::X, pixels);
		InputManager::PollAllSources();
		return x_values;
	};

	const struct
	{
		const char* key;
		float value;
		std::vector<float> one_pixel;
	} cases[] = {
		// Speed 100 % is 0.05 per pixel, after the default dead zone of 0.2: 0.05 × 0.8 + 0.2.
		{"PointerXSpeed", 100.0f, {0.24f}},
		// A dead zone past 100 % is the whole range: nothing is left to move in, the value
		// stays 0 and nothing is dispatched.
		{"PointerXDeadZone", 150.0f, {}},
		// The default speed 0.02 with no dead zone.
		{"PointerXDeadZone", -20.0f, {0.02f}},
	};
	for (const auto& c : cases)
	{
		m_base.Clear();
		m_base.SetFloatValue("Pad", c.key, c.value);
		Rebuild();
		bind_x();
		move(0.0f);
		const std::vector<float> values = move(1.0f);
		ASSERT_EQ(values.size(), c.one_pixel.size()) << c.key << " " << c.value;
		for (std::size_t i = 0; i < values.size(); i++)
			EXPECT_NEAR(values[i], c.one_pixel[i], 1e-6f) << c.key << " " << c.value;
		move(0.0f);
	}

	// Inertia carries what passed the full range into the next polls; at 150 % it would never
	// decay, so it is held below 1 and the pointer comes to rest.
	for (const float inertia : {150.0f, -20.0f})
	{
		m_base.Clear();
		m_base.SetFloatValue("Pad", "PointerInertia", inertia);
		m_base.SetFloatValue("Pad", "PointerXDeadZone", 0.0f);
		Rebuild();
		bind_x();
		move(0.0f);
		move(1000.0f);
		bool rested = false;
		for (int poll = 0; poll < 2000 && !rested; poll++)
		{
			const std::vector<float> values = move(0.0f);
			rested = !values.empty() && values.back() == 0.0f;
		}
		EXPECT_TRUE(rested) << inertia;
	}
}
