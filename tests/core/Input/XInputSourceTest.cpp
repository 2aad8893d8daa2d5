// The XInput source over a scripted library: loading and its failures, controllers coming and
// going, polling in both state forms, key strings and icons, the generic mapping and the motors.

#include "InputTestFixture.h"
#include "ScriptedXInput.h"

#include "HostServiceRecorder.h"
#include "LogCapture.h"

#include "core/Input/XInputSource.h"

#include <cmath>
#include <limits>

namespace
{
	using kvex::test::HostServiceRecorder;
	using kvex::test::LogCapture;
	using kvex::test::ScriptedXInput;
	using Call = HostServiceRecorder::Call;

	// Drives the XInput source over a scripted library whose pads, result codes and counters the
	// tests change directly. The fixture hands the script to the source but keeps a reference to
	// it, and a binding hook records what the source reports as key text and value. A test usually
	// plugs or alters a pad, calls ReloadDevices so that the source notices it, then polls and
	// compares events, host service calls, log lines or vibrations. The order matters: a pad is
	// not polled before a reload has found it, and a standard state is looked at again only when
	// its packet number changes.
	struct Event
	{
		std::string key;
		float value;
		bool operator==(const Event&) const = default;
	};

	// Lets GoogleTest print a differing event as "XInput-1/Y=1" instead of raw bytes. It has to be
	// in the namespace of Event to be found there.
	std::ostream& operator<<(std::ostream& os, const Event& e)
	{
		return os << e.key << "=" << e.value;
	}

	class XInputSourceTest : public kvex::test::InputManagerTest
	{
	protected:
		void SetUp() override
		{
			InputManagerTest::SetUp();
			// The key is turned into text as it arrives, so expectations can be written as binding
			// strings. ContinueProcessing lets the manager handle the event as it would without
			// the hook.
			InputManager::InstallBindingHook([this](InputBindingKey key, float value) {
				m_events.push_back({std::string(m_source.KeyToString(key, false, false).as_view()), value});
				return InputInterceptHook::CallbackResult::ContinueProcessing;
			});
		}

		// Initialize takes the settings together with a held lock. Nothing else runs here, so a
		// local mutex and empty settings are enough.
		bool Start()
		{
			std::mutex mutex;
			std::unique_lock lock(mutex);
			MemorySettingsInterface si;
			return m_source.Initialize(si, lock);
		}

		// Hands over the events and leaves the list empty, so a comparison covers only what was
		// reported since the previous call.
		std::vector<Event> TakeEvents() { return std::exchange(m_events, {}); }

		InputBindingKey Parse(std::string_view device, std::string_view binding)
		{
			const std::optional<InputBindingKey> key = m_source.ParseKeyString(device, binding);
			EXPECT_TRUE(key.has_value()) << device << "/" << binding;
			// A failed parse is recorded as a failure, and the zeroed key lets the test go on
			// without dereferencing an empty optional.
			return key.value_or(InputBindingKey{});
		}

		// This member and the next two depend on their order. The reference is bound while m_owned
		// still holds the script; then m_source takes ownership by move. The object itself stays
		// where it is, so m_x remains valid for as long as the source keeps it.
		std::unique_ptr<ScriptedXInput> m_owned = std::make_unique<ScriptedXInput>();
		ScriptedXInput& m_x = *m_owned;
		XInputSource m_source{std::move(m_owned)};
		std::vector<Event> m_events;
	};

	TEST_F(XInputSourceTest, LoadsTheFirstLibraryFoundInItsOrderAndNeedsThreeEntryPoints)
	{
		struct Case
		{
			const char* what;
			std::set<std::string> loadable;
			bool application_folder_has_1_3;
			std::set<std::string> exports;
			bool started;
			// Library names in the order tried; the flag is true when the search is limited to the
			// application's folder.
			std::vector<std::pair<std::string, bool>> attempts;
			const char* message;
		};
		const std::set<std::string> all = {"xinput1_3", "xinput1_4", "xinput9_1_0"};
		const std::set<std::string> required = {"XInputGetState", "XInputSetState", "XInputGetCapabilities"};
		const Case cases[] = {
			{"beside the program", all, true, required, true, {{"xinput1_3", true}}, nullptr},
			// xinput1_3 is looked for in the application's folder only.
			{"not beside the program", all, false, required, true, {{"xinput1_3", true}, {"xinput1_4", false}}, nullptr},
			{"only the oldest", {"xinput9_1_0"}, true, required, true,
				{{"xinput1_3", true}, {"xinput1_4", false}, {"xinput9_1_0", false}}, nullptr},
			{"none", {}, true, required, false, {{"xinput1_3", true}, {"xinput1_4", false}, {"xinput9_1_0", false}},
				"Failed to load XInput module."},
			{"no set-state", all, true, {"XInputGetState", "XInputGetCapabilities"}, false, {{"xinput1_3", true}},
				"Failed to get XInput function pointers."},
			{"no capabilities", all, true, {"XInputGetState", "XInputSetState"}, false, {{"xinput1_3", true}},
				"Failed to get XInput function pointers."},
		};
		// The search ends at the first library that loads. If that one lacks an entry point,
		// starting fails without trying the next: the two cases with missing exports expect a
		// single attempt although three libraries are loadable.
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			auto owned = std::make_unique<ScriptedXInput>();
			// Taken before the move below, since the unique_ptr is empty afterwards while the
			// script lives on inside the source.
			ScriptedXInput& x = *owned;
			x.loadable = c.loadable;
			x.application_folder_has_1_3 = c.application_folder_has_1_3;
			x.exports = c.exports;
			// Without the ordinal, the state query has to be found by name, which makes
			// XInputGetState one of the entry points that count.
			x.state_ordinal = false;
			XInputSource source(std::move(owned));
			LogCapture log;
			std::mutex mutex;
			std::unique_lock lock(mutex);
			MemorySettingsInterface si;
			EXPECT_EQ(source.Initialize(si, lock), c.started);
			EXPECT_EQ(source.IsInitialized(), c.started);
			EXPECT_EQ(x.load_attempts, c.attempts);
			if (c.message)
			{
				EXPECT_TRUE(log.contains(c.message)) << log.text();
			}
			// A library without the entry points is let go again.
			EXPECT_EQ(x.unloads, (!c.started && !c.loadable.empty()) ? 1 : 0);
		}
	}

	// The script offers the state query by ordinal 100 or only by name, and the same button bits
	// are set in both rounds. The ordinal query yields A and Guide, the named one only A.
	TEST_F(XInputSourceTest, TheOrdinalStateQueryIsPreferredAndAloneReportsTheGuideButton)
	{
		for (const bool ordinal : {true, false})
		{
			SCOPED_TRACE(ordinal ? "ordinal 100" : "by name");
			auto owned = std::make_unique<ScriptedXInput>();
			ScriptedXInput& x = *owned;
			x.state_ordinal = ordinal;
			XInputSource source(std::move(owned));
			std::vector<std::string> pressed;
			// Takes the place of the fixture's hook for this round, because the keys come from the
			// local source. Only values above zero are kept, so releases would not appear in the
			// list.
			InputManager::InstallBindingHook([&](InputBindingKey key, float value) {
				if (value > 0.0f)
					pressed.emplace_back(source.KeyToString(key, false, false).as_view());
				return InputInterceptHook::CallbackResult::ContinueProcessing;
			});
			std::mutex mutex;
			std::unique_lock lock(mutex);
			MemorySettingsInterface si;
			ASSERT_TRUE(source.Initialize(si, lock));
			x.Plug(0);
			ASSERT_TRUE(source.ReloadDevices());
			// Moves on together with the buttons, since a standard state with a packet number
			// already seen is skipped.
			x.pads[0].state.packet_number = 2;
			x.pads[0].state.gamepad.buttons = 0x0400 | 0x1000;
			source.PollEvents();
			const std::vector<std::string> expected =
				ordinal ? std::vector<std::string>{"XInput-0/A", "XInput-0/Guide"} : std::vector<std::string>{"XInput-0/A"};
			EXPECT_EQ(pressed, expected);
			// The query that was not chosen must not have been called even once.
			EXPECT_EQ(ordinal ? x.named_reads : x.ordinal_reads, 0);
			// The hook refers to locals of this round, so it has to be gone before they are
			// destroyed.
			InputManager::RemoveBindingHook();
		}
	}

	TEST_F(XInputSourceTest, ControllersComeAndGoWithMessagesAndNotices)
	{
		ASSERT_TRUE(Start());
		HostServiceRecorder services;
		LogCapture log;
		// The result tells whether the set of connected pads changed, so with nothing plugged in
		// it is false, as it is for a second reload right after a connection.
		EXPECT_FALSE(m_source.ReloadDevices());

		m_x.Plug(2);
		m_x.pads[2].capabilities.vibration = {0, 100}; // a small motor only
		EXPECT_TRUE(m_source.ReloadDevices());
		EXPECT_FALSE(m_source.ReloadDevices());
		EXPECT_TRUE(log.contains("XInput controller 2 connected."));
		EXPECT_EQ(m_source.EnumerateDevices(), (InputSource::DeviceList{{"XInput-2", "XInput Controller 2"}}));
		// A motor is listed only if the capabilities give it a strength: {0, 100} leaves just the
		// small one.
		ASSERT_EQ(m_source.EnumerateMotors().size(), 1u);
		EXPECT_EQ(m_source.KeyToString(m_source.EnumerateMotors()[0], false, false).as_view(), "XInput-2/SmallMotor");

		// A failing capabilities query connects the pad without motors.
		m_x.Plug(0);
		m_x.pads[0].capabilities_result = 5;
		EXPECT_TRUE(m_source.ReloadDevices());
		EXPECT_TRUE(log.contains("Failed to get XInput capabilities for controller 0"));
		// Still the one motor of pad 2; pad 0 is connected but adds none.
		EXPECT_EQ(m_source.EnumerateMotors().size(), 1u);

		// Codes other than "not connected" change nothing.
		m_x.pads[2].state_result = 5;
		// A reload keeps a pad whose query fails with some other code, and only "not connected"
		// removes it. PollEvents is stricter and drops the pad on such a failure.
		EXPECT_FALSE(m_source.ReloadDevices());
		m_x.Unplug(2);
		EXPECT_TRUE(m_source.ReloadDevices());
		EXPECT_TRUE(log.contains("XInput controller 2 disconnected."));
		EXPECT_EQ(m_source.EnumerateDevices(), (InputSource::DeviceList{{"XInput-0", "XInput Controller 0"}}));

		// Shutdown disconnects what is left and lets the library go.
		m_source.Shutdown();
		EXPECT_FALSE(m_source.IsInitialized());
		// The source still owns the script after Shutdown, so its counters can be read through
		// m_x.
		EXPECT_EQ(m_x.unloads, 1);
		const std::vector<std::string> services_seen = services.Services();
		// The order is pad 2 attached, pad 0 attached, pad 2 detached by the reload and pad 0
		// detached by Shutdown, which the arguments below confirm.
		EXPECT_EQ(services_seen, (std::vector<std::string>{"InputDeviceAttached", "InputDeviceAttached",
									 "InputDeviceDetached", "InputDeviceDetached"}));
		const std::vector<Call> calls = services.Calls();
		EXPECT_EQ(calls[0].args, (std::vector<std::string>{"XInput-2", "XInput Controller 2"}));
		EXPECT_EQ(calls[2].args.back(), "XInput-2");
		EXPECT_EQ(calls[3].args.back(), "XInput-0");
	}

	TEST_F(XInputSourceTest, StandardStatesReportEveryChangeOncePerPacket)
	{
		ASSERT_TRUE(Start());
		m_x.Plug(1, 7);
		// A reference into the script: changes made through it are what the source's next read
		// returns.
		XInputGamepad& pad = m_x.pads[1].state.gamepad;
		// Negative values are divided by 32768 and positive ones by 32767, so both ends reach
		// exactly 1 in size. The Y axes are also negated: 32767 on the left stick becomes -1 and
		// -32768 on the right becomes 1.
		pad.thumb_lx = -32768;
		pad.thumb_ly = 32767;
		pad.thumb_ry = -32768;
		pad.right_trigger = 255;
		pad.thumb_rx = 3; // a stick at rest near the centre reports its offset once
		pad.buttons = 0x0001 | 0x8000;
		ASSERT_TRUE(m_source.ReloadDevices());
		m_source.PollEvents();
		// Inputs at zero are missing from the list, because the first poll compares against an
		// all-zero state. The untouched left trigger therefore reports nothing.
		EXPECT_EQ(TakeEvents(), (std::vector<Event>{{"XInput-1/+LeftX", -1.0f}, {"XInput-1/+LeftY", -1.0f},
									{"XInput-1/+RightX", 3.0f / 32767.0f}, {"XInput-1/+RightY", 1.0f},
									{"XInput-1/+RightTrigger", 1.0f}, {"XInput-1/DPadUp", 1.0f}, {"XInput-1/Y", 1.0f}}));

		// The same packet number hides whatever changed.
		pad.left_trigger = 128;
		pad.buttons = 0;
		// Reads the changed pad, but the packet number is still 7, so the changes stay unseen for
		// now.
		m_source.PollEvents();
		EXPECT_TRUE(TakeEvents().empty());

		// With a new number the waiting changes arrive together: the trigger as 128 / 255 and the
		// two buttons as releases. The sticks kept their values and are not repeated.
		m_x.pads[1].state.packet_number = 8;
		m_source.PollEvents();
		EXPECT_EQ(TakeEvents(), (std::vector<Event>{{"XInput-1/+LeftTrigger", 128.0f / 255.0f}, {"XInput-1/DPadUp", 0.0f},
									{"XInput-1/Y", 0.0f}}));
		m_source.PollEvents();
		EXPECT_TRUE(TakeEvents().empty());
	}

	TEST_F(XInputSourceTest, ExtendedStatesPassTheirFloatsAsTheyAreWithoutAPacketCheck)
	{
		// Added before Start, because the entry points are looked up while the library is being
		// loaded.
		m_x.exports.insert("XInputGetExtended");
		ASSERT_TRUE(Start());
		m_x.Plug(0);
		XInputExtendedState extended = {};
		extended.values[5] = 0.25f; // left stick Y, reported negated
		extended.values[12] = 0.5f; // R2
		extended.values[16] = 0.75f; // cross: the pressure as it is
		m_x.pads[0].extended = extended;
		ASSERT_TRUE(m_source.ReloadDevices());
		m_source.PollEvents();
		EXPECT_EQ(TakeEvents(), (std::vector<Event>{{"XInput-0/+LeftY", -0.25f}, {"XInput-0/+RightTrigger", 0.5f},
									{"XInput-0/A", 0.75f}}));
		// There is no packet number to go by, so the values themselves are compared, and unchanged
		// ones send nothing.
		m_source.PollEvents();
		EXPECT_TRUE(TakeEvents().empty());

		// A NaN counts as a change every time.
		m_x.pads[0].extended->values[20] = std::numeric_limits<float>::quiet_NaN();
		m_source.PollEvents();
		m_source.PollEvents();
		const std::vector<Event> events = TakeEvents();
		// NaN is unequal even to itself, so both polls see a change, and the value reaches the
		// hook as NaN rather than being replaced.
		ASSERT_EQ(events.size(), 2u);
		EXPECT_EQ(events[0].key, "XInput-0/Guide");
		EXPECT_TRUE(std::isnan(events[1].value));
	}

	TEST_F(XInputSourceTest, AFailingStateQueryWarnsAndDisconnects)
	{
		ASSERT_TRUE(Start());
		m_x.Plug(3);
		// Done before the log and service recorders exist, so they hold only what the failing poll
		// causes.
		ASSERT_TRUE(m_source.ReloadDevices());
		LogCapture log;
		HostServiceRecorder services;
		m_x.pads[3].state_result = 0x57;
		m_x.last_error = 0x1F;
		m_source.PollEvents();
		// The first number is the query's result and the second the last error, both as eight
		// hexadecimal digits.
		EXPECT_TRUE(log.contains("XInputGetState(3) failed: 0x00000057 / 0x0000001F")) << log.text();
		EXPECT_TRUE(m_source.EnumerateDevices().empty());
		EXPECT_EQ(services.Services(), std::vector<std::string>{"InputDeviceDetached"});
		// A pad that is gone is not read again until a reload finds it.
		const int reads = m_x.ordinal_reads;
		m_source.PollEvents();
		// The pad still has its failing result, so a further read would raise the counter.
		EXPECT_EQ(m_x.ordinal_reads, reads);
	}

	// Parsing looks only at the text, so XInput-7 gives a key although the source is not started
	// and no pad is plugged in. Input names must match exactly, including case, and an axis needs
	// its sign.
	TEST_F(XInputSourceTest, KeyStringsParseExactlyAndWriteBack)
	{
		struct Case
		{
			const char* device;
			const char* binding;
			const char* written; // null: does not parse
			const char* display;
		};
		// The number ends at the first non-digit, so "3x" is 3. The key keeps only its low eight
		// bits, so 260 becomes 260 - 256 = 4. A negative number, none at all or one too large for
		// a signed 32-bit integer is refused.
		const Case cases[] = {
			{"XInput-0", "-LeftX", "XInput-0/-LeftX", "XInput-0 -Left X"},
			{"XInput-0", "+RightTrigger", "XInput-0/+RightTrigger", "XInput-0 +Right Trigger"},
			{"XInput-7", "A", "XInput-7/A", "XInput-7 A"},
			{"XInput-1", "Guide", "XInput-1/Guide", "XInput-1 Xbox"},
			{"XInput-2", "LargeMotor", "XInput-2/LargeMotor", "XInput-2 Large Motor"},
			{"XInput-2", "SmallMotor", "XInput-2/SmallMotor", "XInput-2 Small Motor"},
			{"XInput-3x", "Back", "XInput-3/Back", "XInput-3 Back"},
			{"XInput-260", "B", "XInput-4/B", "XInput-4 B"},
			{"XInput-0", "LeftX", nullptr, nullptr},
			{"XInput-0", "+LeftX~", nullptr, nullptr},
			{"XInput-0", "OtherMotor", nullptr, nullptr},
			{"XInput-0", "a", nullptr, nullptr},
			{"XInput-0", "", nullptr, nullptr},
			{"XInput--1", "A", nullptr, nullptr},
			{"XInput-", "A", nullptr, nullptr},
			{"XInput-2147483648", "A", nullptr, nullptr},
			{"SDL-0", "A", nullptr, nullptr},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(std::string(c.device) + "/" + c.binding);
			const std::optional<InputBindingKey> key = m_source.ParseKeyString(c.device, c.binding);
			// Ends the test if parsing and the table disagree, so the comparisons below have both
			// a key and a text.
			ASSERT_EQ(key.has_value(), c.written != nullptr);
			if (!key)
				continue;
			EXPECT_EQ(m_source.KeyToString(*key, false, false).as_view(), c.written);
			EXPECT_EQ(m_source.KeyToString(*key, true, false).as_view(), c.display);
		}

		// A full-axis key writes the "+" form; inversion is not shown.
		InputBindingKey full = Parse("XInput-0", "+LeftTrigger");
		// The parser has no text for a full axis here, so the modifier and the inversion are put
		// into a parsed key by hand.
		full.modifier = static_cast<std::uint32_t>(InputModifier::FullAxis);
		full.invert = 1;
		EXPECT_EQ(m_source.KeyToString(full, false, false).as_view(), "XInput-0/+LeftTrigger");
		// Keys of other sources have no text.
		InputBindingKey other = Parse("XInput-0", "A");
		other.source_type = static_cast<std::uint32_t>(InputSourceType::SDL);
		EXPECT_TRUE(m_source.KeyToString(other, false, false).empty());
	}

	// The icon text is the device name, two spaces and the glyph. Where an input has no glyph the
	// whole text is empty: a trigger's negative half, a motor and a full axis parse or exist as
	// keys but show nothing.
	TEST_F(XInputSourceTest, IconsForButtonsAndAxisHalvesThatHaveOne)
	{
		EXPECT_EQ(m_source.KeyToIcon(Parse("XInput-1", "A")).as_view(), "XInput-1  \u21D3");
		EXPECT_EQ(m_source.KeyToIcon(Parse("XInput-0", "-LeftY")).as_view(), "XInput-0  \u21BE");
		EXPECT_EQ(m_source.KeyToIcon(Parse("XInput-0", "+LeftY")).as_view(), "XInput-0  \u21C2");
		EXPECT_EQ(m_source.KeyToIcon(Parse("XInput-0", "+RightTrigger")).as_view(), "XInput-0  \u21DD");
		EXPECT_TRUE(m_source.KeyToIcon(Parse("XInput-0", "-RightTrigger")).empty());
		EXPECT_TRUE(m_source.KeyToIcon(Parse("XInput-0", "LargeMotor")).empty());
		InputBindingKey full = Parse("XInput-0", "+LeftX");
		full.modifier = static_cast<std::uint32_t>(InputModifier::FullAxis);
		EXPECT_TRUE(m_source.KeyToIcon(full).empty());
	}

	TEST_F(XInputSourceTest, GenericMappingListsAxesButtonsThenTheSmallMotorFirst)
	{
		ASSERT_TRUE(Start());
		InputSource::GenericMapping mapping;
		// XInput has four user slots, 0 to 3, so index 4 is refused and the list stays empty.
		EXPECT_FALSE(m_source.GetGenericMapping("XInput-4", mapping));
		EXPECT_TRUE(mapping.empty());

		// A pad that is not connected maps without motors.
		EXPECT_TRUE(m_source.GetGenericMapping("XInput-1", mapping));
		// Four stick axes in two directions make 8 entries, the two triggers follow at 8 and 9,
		// and the buttons fill 10 to 24, which gives 25.
		EXPECT_EQ(mapping.size(), 25u);

		m_x.Plug(1);
		ASSERT_TRUE(m_source.ReloadDevices());
		// The vector still holds the 25 entries of the call before; emptying it makes the count of
		// 27 that of this call alone.
		mapping.clear();
		ASSERT_TRUE(m_source.GetGenericMapping("XInput-1", mapping));
		ASSERT_EQ(mapping.size(), 27u);
		EXPECT_EQ(mapping[0], (std::pair<GenericInputBinding, std::string>{GenericInputBinding::LeftStickLeft, "XInput-1/-LeftX"}));
		EXPECT_EQ(mapping[1], (std::pair<GenericInputBinding, std::string>{GenericInputBinding::LeftStickRight, "XInput-1/+LeftX"}));
		EXPECT_EQ(mapping[8], (std::pair<GenericInputBinding, std::string>{GenericInputBinding::L2, "XInput-1/+LeftTrigger"}));
		EXPECT_EQ(mapping[10], (std::pair<GenericInputBinding, std::string>{GenericInputBinding::DPadUp, "XInput-1/DPadUp"}));
		EXPECT_EQ(mapping[24], (std::pair<GenericInputBinding, std::string>{GenericInputBinding::System, "XInput-1/Guide"}));
		EXPECT_EQ(mapping[25], (std::pair<GenericInputBinding, std::string>{GenericInputBinding::SmallMotor, "XInput-1/SmallMotor"}));
		EXPECT_EQ(mapping[26], (std::pair<GenericInputBinding, std::string>{GenericInputBinding::LargeMotor, "XInput-1/LargeMotor"}));
		// The layout is the same for any index, even one no XInput pad can have.
		EXPECT_EQ(m_source.GetControllerLayout(9), InputLayout::Xbox);
	}

	TEST_F(XInputSourceTest, MotorWordsAreClampedAndSentOnlyToConnectedPads)
	{
		ASSERT_TRUE(Start());
		m_x.Plug(0);
		ASSERT_TRUE(m_source.ReloadDevices());
		const InputBindingKey large = Parse("XInput-0", "LargeMotor");
		const InputBindingKey small = Parse("XInput-0", "SmallMotor");

		struct Case
		{
			float intensity;
			// Intensity times 65535 with the fraction cut off: 0.5 gives 32767.5 and so 32767.
			std::uint16_t word;
		};
		// Out-of-range and NaN intensities must not wrap into another strength.
		const Case cases[] = {{1.0f, 65535}, {0.5f, 32767}, {0.0f, 0}, {1.5f, 65535}, {-0.5f, 0},
			{std::numeric_limits<float>::quiet_NaN(), 0}};
		for (const Case& c : cases)
		{
			// Emptied for each case, so the size check shows that one call goes out even when the
			// word is unchanged, as for NaN, which follows a case that already sent 0.
			m_x.vibrations.clear();
			m_source.SetMotor(large, c.intensity);
			ASSERT_EQ(m_x.vibrations.size(), 1u) << c.intensity;
			// The large motor is the left one in the vibration structure and the small motor the
			// right one.
			EXPECT_EQ(m_x.vibrations[0].second.left_motor_speed, c.word) << c.intensity;
		}

		// Both motors of one pad go out in one call.
		m_x.vibrations.clear();
		m_source.SetMotorPair(large, small, 1.0f, 0.5f);
		ASSERT_EQ(m_x.vibrations.size(), 1u);
		EXPECT_EQ(m_x.vibrations[0].second.left_motor_speed, 65535);
		EXPECT_EQ(m_x.vibrations[0].second.right_motor_speed, 32767);

		// Index 5 and a pad that is not connected get nothing; keys of two pads go one by one.
		m_x.vibrations.clear();
		m_source.SetMotor(Parse("XInput-5", "LargeMotor"), 1.0f);
		m_source.SetMotor(Parse("XInput-1", "LargeMotor"), 1.0f);
		EXPECT_TRUE(m_x.vibrations.empty());
		// The large motor's word is 0.25 * 65535 = 16383.75, cut to 16383. Pad 1 is not connected,
		// so its half is dropped, and pad 0's small motor keeps the 32767 set by the pair call
		// before.
		m_source.SetMotorPair(large, Parse("XInput-1", "SmallMotor"), 0.25f, 1.0f);
		ASSERT_EQ(m_x.vibrations.size(), 1u);
		EXPECT_EQ(m_x.vibrations[0].second.left_motor_speed, 16383);
		EXPECT_EQ(m_x.vibrations[0].second.right_motor_speed, 32767);

		// A disconnection forgets the vibration: a pad plugged in again starts still.
		m_x.Unplug(0);
		// The source has to see the pad missing before it returns; this reload is where the
		// remembered words are dropped.
		ASSERT_TRUE(m_source.ReloadDevices());
		m_x.Plug(0);
		ASSERT_TRUE(m_source.ReloadDevices());
		m_x.vibrations.clear();
		// A call for the small motor carries both words, so it shows what is remembered for the
		// large one: 0 now, where a kept state would send 16383.
		m_source.SetMotor(small, 0.0f);
		ASSERT_EQ(m_x.vibrations.size(), 1u);
		EXPECT_EQ(m_x.vibrations[0].second.left_motor_speed, 0);
	}
} // namespace
