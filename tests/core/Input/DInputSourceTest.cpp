// The DirectInput source over scripted DirectInput: start-up and its failures, device set-up with
// its fallbacks, axis candidates and limits, polling with hats and lost acquisitions, renumbering,
// and the key strings.

#include "InputTestFixture.h"
#include "ScriptedDInput.h"

#include "HostServiceRecorder.h"
#include "LogCapture.h"

#include "core/Config/LayeredSettingsInterface.h"
#include "core/Input/DInputSource.h"

namespace
{
	using kvex::test::HostServiceRecorder;
	using kvex::test::LogCapture;
	using kvex::test::ScriptedDInput;

	// State offsets of the axis candidates used here.
	constexpr std::uint32_t OffsetX = 0;
	// These are byte offsets of 4-byte axis fields, so an offset divided by 4 is the index into
	// state.axes: rotation Z at 20 is axes[5].
	constexpr std::uint32_t OffsetY = 4;
	constexpr std::uint32_t OffsetRotationZ = 20;

	// One reported input as the tests compare it: the binding text of its key and the value sent
	// with it.
	struct Event
	{
		std::string key;
		float value;
		bool operator==(const Event&) const = default;
	};

	std::ostream& operator<<(std::ostream& os, const Event& e)
	{
		return os << e.key << "=" << e.value;
	}

	class DInputSourceTest : public kvex::test::InputManagerTest
	{
	protected:
		void SetUp() override
		{
			InputManagerTest::SetUp();
			// The hook turns a reported key into its binding form at once and keeps the raw key
			// beside it, since one test writes a captured key back itself. It asks for processing
			// to continue, so recording an event does not swallow it.
			InputManager::InstallBindingHook([this](InputBindingKey key, float value) {
				m_keys.push_back(key);
				m_events.push_back({std::string(m_source.KeyToString(key, false, false).as_view()), value});
				return InputInterceptHook::CallbackResult::ContinueProcessing;
			});
		}

		// Initialize wants a held lock beside the settings, so a throwaway mutex and empty
		// settings are made for the call.
		bool Start()
		{
			std::mutex mutex;
			std::unique_lock lock(mutex);
			MemorySettingsInterface si;
			return m_source.Initialize(si, lock);
		}

		// Hands over the events since the last call and empties both lists, so an expectation sees
		// just the polls made after the previous one.
		std::vector<Event> TakeEvents()
		{
			m_keys.clear();
			return std::exchange(m_events, {});
		}

		// The order of these members matters: m_d takes its reference while m_owned still holds
		// the back end, and then m_source takes ownership by the move. m_owned is null from then
		// on, but m_d stays usable because the object itself does not change place.
		std::unique_ptr<ScriptedDInput> m_owned = std::make_unique<ScriptedDInput>();
		ScriptedDInput& m_d = *m_owned;
		DInputSource m_source{std::move(m_owned)};
		std::vector<Event> m_events;
		std::vector<InputBindingKey> m_keys;
	};

	TEST_F(DInputSourceTest, StartFailuresNameTheirCause)
	{
		struct Case
		{
			const char* what;
			void (*script)(ScriptedDInput&);
			const char* message;
		};
		const Case cases[] = {
			{"no module", [](ScriptedDInput& d) { d.module_loads = false; }, "Failed to load DInput module."},
			{"no create function", [](ScriptedDInput& d) { d.has_create = false; }, "Failed to get DInput function pointers."},
			{"creation fails", [](ScriptedDInput& d) { d.create_result = static_cast<std::int32_t>(0x80070057u); },
				"DirectInput8Create() failed: 80070057"},
			// A back end that needs a native window, with no GS window open.
			{"no window", [](ScriptedDInput& d) { d.needs_window = true; }, "Missing top level window, cannot add DInput devices."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// Each case gets its own back end and source. The script has to run before the move,
			// after which owned is null.
			auto owned = std::make_unique<ScriptedDInput>();
			c.script(*owned);
			DInputSource source(std::move(owned));
			LogCapture log;
			std::mutex mutex;
			std::unique_lock lock(mutex);
			MemorySettingsInterface si;
			EXPECT_FALSE(source.Initialize(si, lock));
			EXPECT_FALSE(source.IsInitialized());
			// The caller's lock must still be held when Initialize gives up, whichever step
			// failed.
			EXPECT_TRUE(lock.owns_lock());
			EXPECT_TRUE(log.contains(c.message)) << log.text();
		}
	}

	TEST_F(DInputSourceTest, SetUpFallsBackToSharedUseAndSkipsDevicesThatFail)
	{
		auto shared = m_d.Attach(1, "Shared Pad", 12, 1, {OffsetX});
		shared->exclusive_result = DInputResult::Fail;
		auto format = m_d.Attach(2, "Format Pad", 12, 0, {});
		format->data_format_result = DInputResult::Fail;
		auto acquire = m_d.Attach(3, "Acquire Pad", 12, 0, {});
		// Both scripted results are failures: the pad is set up again by the reload further down,
		// which has to reject it as well.
		acquire->acquire_results = {DInputResult::Fail, DInputResult::Fail};
		auto caps = m_d.Attach(4, "Caps Pad", 12, 0, {});
		caps->capabilities_result = DInputResult::Fail;
		auto cooperative = m_d.Attach(5, "Stubborn Pad", 12, 0, {});
		cooperative->exclusive_result = DInputResult::Fail;
		cooperative->non_exclusive_result = DInputResult::Fail;
		// No call is scripted to fail for this pad; it is turned away because it has no buttons,
		// axes or hats to read.
		auto empty = m_d.Attach(6, "Empty Pad", 0, 0, {});
		m_d.Attach(7, "Missing Pad", 4, 0, {});
		// Creation fails by name, so this pad never gets a device object and is left out of the
		// release check below.
		m_d.failing_creations.insert("Missing Pad");

		LogCapture log;
		// The recorder has to exist before Start, or the attach notice would be missed.
		HostServiceRecorder services;
		ASSERT_TRUE(Start());
		EXPECT_TRUE(log.contains("Failed to set exclusive mode for 'Shared Pad'"));
		// The exclusive level is asked for first and the shared one after that fails, so the two
		// values are the two attempts in order.
		EXPECT_EQ(shared->cooperative_levels, (std::vector<std::uint32_t>{9, 10}));
		EXPECT_TRUE(log.contains("Failed to set data format for 'Format Pad'"));
		EXPECT_TRUE(log.contains("Failed to acquire device 'Acquire Pad'"));
		EXPECT_TRUE(log.contains("Failed to get capabilities for 'Caps Pad'"));
		EXPECT_TRUE(log.contains("Failed to set cooperative level for 'Stubborn Pad'"));
		EXPECT_TRUE(log.contains("Failed to create instance of device [Missing Pad, Missing Pad]"));
		EXPECT_TRUE(log.contains("Empty Pad has 0 buttons, 0 axes, 0 hats"));

		// Only the shared pad is kept; every other device object is released.
		EXPECT_EQ(m_source.EnumerateDevices(), (InputSource::DeviceList{{"DInput-0", "Shared Pad"}}));
		// These pads did get a device object before they were rejected, so each rejection path has
		// to release it.
		for (const auto& script : {format, acquire, caps, cooperative, empty})
			EXPECT_EQ(script->live_objects, 0) << script->instance.product_name;
		// A rejected device is not announced; the single notice belongs to Shared Pad.
		EXPECT_EQ(services.Services(), std::vector<std::string>{"InputDeviceAttached"});

		// A device already listed is not created again.
		const int creations = m_d.creations;
		// A false result means that the list did not change. Of the seven attached pads one is
		// listed, so the other six are tried and rejected again, which gives the six extra
		// creations.
		EXPECT_FALSE(m_source.ReloadDevices());
		EXPECT_EQ(m_d.creations, creations + 6);
		EXPECT_EQ(shared->live_objects, 1);
	}

	TEST_F(DInputSourceTest, AxesAreTheCandidatesTheDeviceHasAndButtonsAndHatsAreCapped)
	{
		// 200 buttons and 6 hats are cut to 128 and 4. The axes are numbered in candidate order
		// without gaps: X is 0, Y is 1 and rotation Z is 2.
		auto pad = m_d.Attach(1, "Big Pad", 200, 6, {OffsetX, OffsetY, OffsetRotationZ});
		LogCapture log;
		ASSERT_TRUE(Start());
		EXPECT_TRUE(log.contains("Big Pad has 128 buttons, 3 axes, 4 hats"));

		pad->state.axes[5] = 32767; // rotation Z: the device's axis 2
		// The ends of the signed range are uneven, 32767 and -32768, yet they have to give exactly
		// 1 and -1.
		pad->state.axes[0] = -32768;
		// DirectInput marks a pressed button by the high bit of its byte. Button 127 and hat 3 are
		// the last ones inside the caps.
		pad->state.buttons[127] = 0x80;
		pad->state.povs[3] = 0;
		m_source.PollEvents();
		// Axes come first, then buttons, then hats, by rising number and not in the order of the
		// writes above. An axis is reported under its + form even at the negative end, with the
		// direction in the sign of the value.
		EXPECT_EQ(TakeEvents(), (std::vector<Event>{{"DInput-0/+Axis0", -1.0f}, {"DInput-0/+Axis2", 1.0f},
									{"DInput-0/Button127", 1.0f}, {"DInput-0/Hat3Up", 1.0f}}));

		// The display form of axis 2 names the third candidate, whatever the device's axis is.
		InputBindingKey axis2 = m_source.ParseKeyString("DInput-0", "+Axis2").value();
		EXPECT_EQ(m_source.KeyToString(axis2, true, false).as_view(), "DInput-0 +Z Axis");

		// Only differences from the previous poll are reported, so the inputs still held stay
		// silent.
		pad->state.axes[0] = 0;
		m_source.PollEvents();
		EXPECT_EQ(TakeEvents(), (std::vector<Event>{{"DInput-0/+Axis0", 0.0f}}));
	}

	TEST_F(DInputSourceTest, HatDirectionsFollowThePointOfViewAngle)
	{
		auto pad = m_d.Attach(1, "Hat Pad", 12, 1, {});
		ASSERT_TRUE(Start());
		struct Step
		{
			std::uint32_t pov;
			std::vector<Event> events;
		};
		// The steps build on each other: a row lists only the changes from the row before. Angles
		// are hundredths of a degree clockwise from up, and a diagonal holds two directions. From
		// 9000 to 13500 right stays held, so only down is reported; 22500 then keeps down, presses
		// left and lets go of right; the second 31500 changes nothing.
		const Step steps[] = {
			{4500, {{"DInput-0/Hat0Up", 1.0f}, {"DInput-0/Hat0Right", 1.0f}}},
			{0x1FFFF, {{"DInput-0/Hat0Up", 0.0f}, {"DInput-0/Hat0Right", 0.0f}}}, // low 16 bits 0xFFFF: centred
			{0, {{"DInput-0/Hat0Up", 1.0f}}},
			{9000, {{"DInput-0/Hat0Up", 0.0f}, {"DInput-0/Hat0Right", 1.0f}}},
			{13500, {{"DInput-0/Hat0Down", 1.0f}}},
			{22500, {{"DInput-0/Hat0Left", 1.0f}, {"DInput-0/Hat0Right", 0.0f}}},
			{31500, {{"DInput-0/Hat0Up", 1.0f}, {"DInput-0/Hat0Down", 0.0f}}},
			{31500, {}},
		};
		for (const Step& step : steps)
		{
			pad->state.povs[0] = step.pov;
			m_source.PollEvents();
			EXPECT_EQ(TakeEvents(), step.events) << step.pov;
		}
	}

	TEST_F(DInputSourceTest, AHatBindingCapturedOnASmallDeviceFiresOnThatHat)
	{
		// Hat keys are numbered from the fixed FirstHatButton and not from the device's own count
		// of 12 buttons, so a captured key and a parsed one agree.
		auto pad = m_d.Attach(1, "Twelve Buttons", 12, 2, {});
		ASSERT_TRUE(Start());
		pad->state.povs[1] = 27000; // hat 1 left
		m_source.PollEvents();
		ASSERT_EQ(m_keys.size(), 1u);
		// What capture writes to the settings, read back as a binding.
		const std::string captured(m_source.KeyToString(m_keys[0], false, false).as_view());
		EXPECT_EQ(captured, "DInput-0/Hat1Left");
		const InputBindingKey bound = m_source.ParseKeyString("DInput-0", "Hat1Left").value();

		// Bound through the input manager with this source in the DirectInput slot.
		bool fired = false;
		// The recording hook is removed so that events are left to the bindings, and the source
		// takes its slot before Bind because binding texts are parsed through the manager.
		InputManager::RemoveBindingHook();
		InputManager::Internal::PlaceSourceForTest(InputSourceType::DInput, &m_source);
		Bind({captured}, InputManager::InputButtonHandler([&](std::int32_t state) { fired = fired || state == 1; }));
		// The hat is still held left from the capture. It has to be centred first, or the next
		// poll would see no change and send no press.
		pad->state.povs[1] = 0xFFFF;
		m_source.PollEvents();
		pad->state.povs[1] = 27000;
		m_source.PollEvents();
		// The fixture's own source goes back into the slot, which would otherwise keep pointing at
		// m_source after this test object is gone.
		m_dinput.Place();
		EXPECT_TRUE(fired);
		// Each hat takes four numbers and left is the third of them: 128 + 1 * 4 + 2 = 134.
		EXPECT_EQ(bound.data, DInputSource::FirstHatButton + 4 + 2);
	}

	TEST_F(DInputSourceTest, LostAcquisitionIsRegainedSilentlyOrTheDeviceLeavesAndLaterOnesMoveDown)
	{
		auto first = m_d.Attach(1, "First", 4, 0, {});
		auto second = m_d.Attach(2, "Second", 4, 0, {});
		ASSERT_TRUE(Start());
		HostServiceRecorder services;

		// InputLost makes the source acquire the device again and read it within the same poll, so
		// the press arrives at once and no notice is sent.
		first->state_results = {DInputResult::InputLost};
		first->state.buttons[0] = 0x80;
		m_source.PollEvents();
		EXPECT_EQ(TakeEvents(), (std::vector<Event>{{"DInput-0/Button0", 1.0f}}));
		EXPECT_TRUE(services.Services().empty());

		// Other read failures keep the device and report nothing.
		LogCapture log;
		first->state_results = {static_cast<std::int32_t>(0x80004005u)};
		// This release goes unseen because the read failed, so no event may follow from it.
		first->state.buttons[0] = 0;
		m_source.PollEvents();
		EXPECT_TRUE(TakeEvents().empty());
		EXPECT_TRUE(log.contains("GetDeviceState() failed: 80004005"));

		// The read fails and so does the attempt to get the device back; the two together remove
		// it.
		first->state_results = {DInputResult::NotAcquired};
		first->acquire_results = {DInputResult::Fail};
		second->state.buttons[1] = 0x80;
		m_source.PollEvents();
		EXPECT_EQ(first->live_objects, 0);
		// The second device is read in the same poll, under its new number.
		EXPECT_EQ(TakeEvents(), (std::vector<Event>{{"DInput-0/Button1", 1.0f}}));
		ASSERT_EQ(services.Calls().size(), 1u);
		EXPECT_EQ(services.Calls()[0].service, "InputDeviceDetached");
		// The notice carries the identifier the device had before its removal, which by now
		// belongs to Second.
		EXPECT_EQ(services.Calls()[0].args.back(), "DInput-0");
		EXPECT_EQ(m_source.EnumerateDevices(), (InputSource::DeviceList{{"DInput-0", "Second"}}));

		// Shutdown removes what is left, last first, with notices.
		services.Clear();
		m_source.Shutdown();
		EXPECT_FALSE(m_source.IsInitialized());
		EXPECT_EQ(second->live_objects, 0);
		EXPECT_EQ(services.Services(), std::vector<std::string>{"InputDeviceDetached"});
	}

	TEST_F(DInputSourceTest, KeyStringsParseAndDisplay)
	{
		struct Case
		{
			const char* binding;
			const char* written; // null: does not parse
			const char* display;
		};
		// None of this needs a started source or an attached device. The written form counts from
		// 0 and the display form from 1. A single ~ after an axis number sets inversion, while
		// tails such as x or ~~ are dropped. The hats that have a text end at Hat9Right, 128 + 9 *
		// 4 + 3 = 167, so Button168 stays a button and Button130 is hat 0 left. The axis number
		// 4294967296 is one more than 32 bits can hold.
		const Case cases[] = {
			{"-Axis3~", "DInput-0/-Axis3~", "DInput-0 -Z Rotation~"},
			{"+Axis3x", "DInput-0/+Axis3", "DInput-0 +Z Rotation"},
			{"+Axis3~~", "DInput-0/+Axis3", "DInput-0 +Z Rotation"},
			{"FullAxis2~", "DInput-0/FullAxis2~", "DInput-0 Full Z Axis~"},
			{"+Axis9", "DInput-0/+Axis9", "DInput-0 +Axis 10"},
			{"Hat3Left", "DInput-0/Hat3Left", "DInput-0 Hat 4 Left"},
			{"Hat0Down", "DInput-0/Hat0Down", "DInput-0 Hat 1 Down"},
			{"Button7", "DInput-0/Button7", "DInput-0 Button 8"},
			{"Button0", "DInput-0/Button0", "DInput-0 Button 1"},
			// Button numbers past the hats that have a text keep the button form.
			{"Button130", "DInput-0/Hat0Left", "DInput-0 Hat 1 Left"},
			{"Button168", "DInput-0/Button168", "DInput-0 Button 169"},
			{"Hat9Right", "DInput-0/Hat9Right", "DInput-0 Hat 10 Right"},
			{"+Axis", nullptr, nullptr},
			{"FullAxis", nullptr, nullptr},
			{"+Axis4294967296", nullptr, nullptr},
			{"Hat10Up", nullptr, nullptr},
			{"HatUp", nullptr, nullptr},
			{"Hat0up", nullptr, nullptr},
			{"Button", nullptr, nullptr},
			{"Axis1", nullptr, nullptr},
			{"", nullptr, nullptr},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.binding);
			const std::optional<InputBindingKey> key = m_source.ParseKeyString("DInput-0", c.binding);
			// A mismatch ends the test here, because the lines below would otherwise compare
			// against a null text.
			ASSERT_EQ(key.has_value(), c.written != nullptr);
			if (!key)
				continue;
			EXPECT_EQ(m_source.KeyToString(*key, false, false).as_view(), c.written);
			EXPECT_EQ(m_source.KeyToString(*key, true, false).as_view(), c.display);
		}
		// The numbers behind the text: 128 + 3 * 4 + 2 = 142.
		EXPECT_EQ(m_source.ParseKeyString("DInput-0", "Hat3Left")->data, 142u);
		EXPECT_FALSE(m_source.ParseKeyString("XInput-0", "Button1"));
		EXPECT_EQ(m_source.ParseKeyString("DInput-3", "Button1")->source_index, 3u);

		// With inversion ignored the binding form drops the mark, unless it is written for a
		// migration; the display form keeps it.
		m_base.SetBoolValue("InputSources", "IgnoreInversion", true);
		// Parsing keeps the inversion mark in the key whatever the setting says, so this one key
		// can give all three texts below.
		const InputBindingKey inverted = m_source.ParseKeyString("DInput-0", "-Axis3~").value();
		EXPECT_EQ(m_source.KeyToString(inverted, false, false).as_view(), "DInput-0/-Axis3");
		EXPECT_EQ(m_source.KeyToString(inverted, false, true).as_view(), "DInput-0/-Axis3~");
		EXPECT_EQ(m_source.KeyToString(inverted, true, false).as_view(), "DInput-0 -Z Rotation~");
	}

	TEST_F(DInputSourceTest, DeviceNamesFallBackToUnknown)
	{
		auto pad = m_d.Attach(1, "Named", 4, 0, {});
		ASSERT_TRUE(Start());
		// The failure is scripted when the device is already listed, which shows that the name is
		// asked for at listing time and not kept from set-up.
		pad->info_result = DInputResult::Fail;
		EXPECT_EQ(m_source.EnumerateDevices(), (InputSource::DeviceList{{"DInput-0", "Unknown"}}));
		EXPECT_TRUE(m_source.EnumerateMotors().empty());
		InputSource::GenericMapping mapping;
		EXPECT_FALSE(m_source.GetGenericMapping("DInput-0", mapping));
		EXPECT_EQ(m_source.GetControllerLayout(0), InputLayout::Unknown);
	}

	// With this platform's back ends both sources start when enabled, quietly, list nothing, and
	// bindings saved where those libraries exist still read and display.
	TEST_F(DInputSourceTest, TheHostBackEndsStartQuietlyAndBindingsStillRead)
	{
		// The fixture's sources are taken out of both slots first, so that ApplySourceSettings has
		// to create its own.
		for (const InputSourceType type : {InputSourceType::DInput, InputSourceType::XInput})
			InputManager::Internal::PlaceSourceForTest(type, nullptr);
		m_base.SetBoolValue("InputSources", "DInput", true);
		m_base.SetBoolValue("InputSources", "XInput", true);
		LogCapture problems(LogLevel::Warning);
		{
			// The inner block frees the settings lock as soon as the sources have started, before
			// the calls below.
			std::unique_lock lock = Host::LockSettings();
			InputManager::ApplySourceSettings(Host::LayeredSettings(), lock);
		}
		EXPECT_EQ(problems.text(), "");

		InputSource* dinput = InputManager::GetInputSource(InputSourceType::DInput);
		InputSource* xinput = InputManager::GetInputSource(InputSourceType::XInput);
		ASSERT_TRUE(dinput && xinput);
		EXPECT_TRUE(dinput->IsInitialized());
		EXPECT_TRUE(xinput->IsInitialized());
		EXPECT_TRUE(dinput->EnumerateDevices().empty());
		EXPECT_TRUE(xinput->EnumerateDevices().empty());
		EXPECT_FALSE(dinput->ReloadDevices());
		EXPECT_FALSE(xinput->ReloadDevices());
		EXPECT_EQ(dinput->GetControllerLayout(0), InputLayout::Unknown);
		EXPECT_EQ(xinput->GetControllerLayout(0), InputLayout::Xbox);

		for (const auto& [part, display] : {std::pair{"XInput-0/+LeftTrigger", "XInput-0 +Left Trigger"},
				 std::pair{"DInput-1/Hat0Up", "DInput-1 Hat 1 Up"}})
		{
			EXPECT_TRUE(InputManager::ParseBindingKey(part).has_value()) << part;
			SmallString<64> out;
			bool changed = false;
			InputManager::FormatBindingPartForDisplay(part, out, changed, false);
			EXPECT_TRUE(changed) << part;
			EXPECT_EQ(out.as_view(), display);
		}

		// The created sources are destroyed before the fixture's own go back, so no slot is left
		// empty or pointing at a destroyed source.
		InputManager::Internal::DestroyOwnedSources();
		m_dinput.Place();
		m_xinput.Place();
	}
} // namespace
