// The SDL source over real SDL2 with virtual devices: start with hints and the controller
// database, gamepad and joystick events, opening and closing with player ids, rumble through the
// gamepad and through haptic devices, light bars, device and motor lists, automatic mapping and
// the face-button layout.

#include "SDLTestFixture.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <string>

using namespace kvex::test;

namespace
{
	// The hints the source set, in order, while still handing them to SDL.
	struct HintLog
	{
		// A hint set twice stays as two entries, so a later override can be told from the first
		// value by its position.
		std::vector<std::pair<std::string, std::string>> hints;
	};

	// The returned entries hold a reference to `log`, so the log must outlive whatever still sets
	// hints through them.
	SdlApi RecordingHints(HintLog& log)
	{
		SdlApi api = SdlApi::FromSDL2();
		// `real` is copied out of the entry before the assignment replaces it. Without that copy
		// the wrapper would call itself without end.
		api.set_hint = [&log, real = api.set_hint](const char* name, const char* value) {
			log.hints.emplace_back(name, value);
			return real(name, value);
		};
		return api;
	}

	// A pad of the given kind, for the paths a virtual device cannot show.
	SdlApi WithRealType(std::int32_t type)
	{
		// Both entries are replaced together: the type picks the mapping, and the labels picked by
		// that same type decide the layout. Each open gamepad gets the same answer, so one test
		// run can show one kind of pad.
		SdlApi api = SdlApi::FromSDL2();
		api.real_type = [type](SdlApi::Gamepad*) { return type; };
		api.button_label = [type](SdlApi::Gamepad*, std::int32_t button) { return SdlApi::LabelForType(type, button); };
		return api;
	}

	// Gives the first argument of each recorded call to the named service, in call order. A call
	// without arguments still adds an empty string, so the size of the result is the number of
	// calls.
	std::vector<std::string> Services(const HostServiceRecorder& recorder, const std::string& name)
	{
		std::vector<std::string> out;
		for (const HostServiceRecorder::Call& call : recorder.Calls())
		{
			if (call.service == name)
				out.push_back(call.args.empty() ? std::string() : call.args[0]);
		}
		return out;
	}

	// Swaps the two global data directories for the test's own and puts the old ones back in the
	// destructor, so they are restored even when a failing ASSERT leaves the test body early.
	class DataRootScope
	{
	public:
		// `std::exchange` saves the old directory and installs the new one in a single step, so
		// there is no moment at which the old value is held by neither side.
		DataRootScope(std::string root, std::string resources)
			: m_root(std::exchange(DataFolders::DataRoot, std::move(root)))
			, m_resources(std::exchange(DataFolders::Resources, std::move(resources)))
		{
		}
		~DataRootScope()
		{
			DataFolders::DataRoot = m_root;
			DataFolders::Resources = m_resources;
		}

	private:
		std::string m_root;
		std::string m_resources;
	};
} // namespace

// --- Start ---------------------------------------------------------------------------------------

TEST_F(SDLSourceTest, ControllerDatabaseComesFromTheDataRootTheResourcesOrNowhere)
{
	// Both databases exist at first. The test then deletes the user's file and after it the one in
	// resources, so each start has to fall back one step further: data root, resources, nothing.
	TempDir dir;
	const std::string root = dir.file("root");
	const std::string resources = dir.file("resources");
	ASSERT_TRUE(FileSystem::MakeDirectoryTree(root, false));
	ASSERT_TRUE(FileSystem::MakeDirectoryTree(resources, false));
	const std::string user_db = Path::JoinPath(root, "game_controller_db.txt");
	const std::string resource_db = Path::JoinPath(resources, "game_controller_db.txt");
	// A line starting with # is a comment in SDL's mapping file, so the database is readable but
	// adds no mapping. The 7 is the byte count of the text with its newline and without the
	// terminating null.
	ASSERT_TRUE(FileSystem::WriteWholeFile(resource_db, "# none\n", 7));
	ASSERT_TRUE(FileSystem::WriteWholeFile(user_db, "# none\n", 7));
	DataRootScope scope(root, resources);

	// Answers the first value set for the database hint. The "(unset)" text keeps a hint that was
	// not set apart from one set to an empty string.
	const auto db_hint = [](const HintLog& log) -> std::string {
		for (const auto& [name, value] : log.hints)
		{
			if (name == "SDL_GAMECONTROLLERCONFIG_FILE")
				return value;
		}
		return "(unset)";
	};

	{
		HintLog hints;
		LogCapture log;
		ASSERT_TRUE(Start(RecordingHints(hints)));
		EXPECT_TRUE(log.contains("SDLInputSource: Using Controller DB from user directory: '" + user_db + "'"))
			<< log.text();
		EXPECT_EQ(db_hint(hints), user_db);
		// This round ends before the database it used is deleted, and the next start has to look
		// for the file again.
		m_source->Shutdown();
	}
	ASSERT_TRUE(std::remove(user_db.c_str()) == 0);
	{
		HintLog hints;
		LogCapture log;
		ASSERT_TRUE(Start(RecordingHints(hints)));
		EXPECT_TRUE(log.contains("SDLInputSource: Using Controller DB from resources.")) << log.text();
		EXPECT_EQ(db_hint(hints), resource_db);
		m_source->Shutdown();
	}
	ASSERT_TRUE(std::remove(resource_db.c_str()) == 0);
	{
		HintLog hints;
		LogCapture log;
		ASSERT_TRUE(Start(RecordingHints(hints)));
		EXPECT_TRUE(
			log.contains("SDLInputSource: Controller DB not found, it should be named 'game_controller_db.txt'"))
			<< log.text();
		EXPECT_EQ(db_hint(hints), "(unset)");
	}
}

TEST_F(SDLSourceTest, HintsGoInOrderAndTheSettingsListOverridesThem)
{
	m_settings.SetStringValue("SDLHints", "SDL_JOYSTICK_HIDAPI_WII", "0");
	// With enhanced mode off the rumble hint read back below is "0", while the player LED hint
	// still reads "1".
	m_settings.SetBoolValue("InputSources", "SDLControllerEnhancedMode", false);
	HintLog hints;
	LogCapture log;
	ASSERT_TRUE(Start(RecordingHints(hints)));

	std::vector<std::string> names;
	for (const auto& [name, value] : hints.hints)
		names.push_back(name);
	// The last name is also in the settings list above, so it is expected twice: here at the end
	// of the fixed run and once more after it.
	const std::vector<std::string> fixed = {"SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "SDL_JOYSTICK_RAWINPUT",
		"SDL_JOYSTICK_HIDAPI_PS4_RUMBLE", "SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED",
		"SDL_JOYSTICK_HIDAPI_WII"};
	// The run is searched for rather than expected at index 0, since other hints, such as the one
	// for the controller database, may be set before it. From its first name on, the six must
	// follow each other with nothing in between.
	const auto first = std::find(names.begin(), names.end(), fixed.front());
	ASSERT_NE(first, names.end());
	EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(fixed.size())), fixed);
	// The settings' list comes after the fixed hints.
	EXPECT_GT(std::find(names.rbegin(), names.rend(), "SDL_JOYSTICK_HIDAPI_WII").base() - names.begin(),
		first - names.begin() + static_cast<long>(fixed.size()));

	// These values are read back from SDL, not from the log, so they show what is in force after
	// all the calls. The Wii hint is "0" because the settings' call came last.
	EXPECT_STREQ(SDL_GetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS"), "0");
	EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_WII"), "0");
	EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_RAWINPUT"), "0");
	EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE"), "0");
	EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED"), "1");
	EXPECT_TRUE(log.contains("gamepad mappings are loaded.")) << log.text();
	EXPECT_TRUE(m_source->IsInitialized());
}

TEST_F(SDLSourceTest, AFailingStartLogsAndAnswersFalse)
{
	// The replaced entry fails without calling SDL, so the error text that follows in the log is
	// not this test's to predict. Only the fixed beginning of the message is compared.
	SdlApi api = SdlApi::FromSDL2();
	api.init_subsystem = [](std::uint32_t) { return false; };
	LogCapture log;
	EXPECT_FALSE(Start(api));
	EXPECT_FALSE(m_source->IsInitialized());
	EXPECT_TRUE(log.contains("SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD | SDL_INIT_HAPTIC) failed"));
}

TEST_F(SDLSourceTest, SdlLogsAtInformationOrVerboseLevel)
{
	ASSERT_TRUE(Start());
	{
		LogCapture info(LogLevel::Info);
		SDL_LogInfo(SDL_LOG_CATEGORY_INPUT, "info line");
		// SDL filters by its own priority first. Unless the category is opened to verbose here,
		// SDL would drop the next line itself and the check would say nothing about the source's
		// own level.
		SDL_LogSetPriority(SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_VERBOSE);
		SDL_LogVerbose(SDL_LOG_CATEGORY_INPUT, "verbose line");
		EXPECT_TRUE(info.contains("SDL: info line")) << info.text();
		EXPECT_FALSE(info.contains("SDL: verbose line")) << info.text();
	}
	LogCapture verbose(LogLevel::Verbose);
	SDL_LogVerbose(SDL_LOG_CATEGORY_INPUT, "verbose again");
	EXPECT_TRUE(verbose.contains("SDL: verbose again")) << verbose.text();
	// SDL keeps log priorities for the whole process, so the category is put back for the tests
	// that follow.
	SDL_LogSetPriority(SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_INFO);
}

// --- Events -------------------------------------------------------------------------------------

TEST_F(SDLSourceTest, GamepadAxesAndButtonsCarryTheirValuesAndGenerics)
{
	ASSERT_TRUE(Start());
	VirtualPadSpec shape;
	// SDL knows six gamepad axes, and joystick axis n is numbered 6 + n behind them. Eight axes
	// leave 6 and 7 over, which lets axis 7 show up below as 13.
	shape.axes = 8;
	SDL_Joystick* pad = Attach(shape);
	Poll();
	ASSERT_EQ(m_source->EnumerateDevices().size(), 1u);
	// Drops what opening the pad produced, so the counts below cover one movement each.
	TakeEvents();

	struct AxisCase
	{
		int axis;
		Sint16 raw;
		float value;
	};
	// Negative values are divided by 32768 and positive ones by 32767, so both ends reach exactly
	// 1. The -16384 row shows it: divided by 32767 it would be about -0.500015 and fail. Each row
	// also differs from the axis's previous value, because SDL sends no event for an unchanged
	// one.
	const AxisCase axes[] = {{0, -32768, -1.0f}, {0, 32767, 1.0f}, {0, 0, 0.0f}, {1, -16384, -0.5f}};
	for (const AxisCase& c : axes)
	{
		SDL_JoystickSetVirtualAxis(pad, c.axis, c.raw);
		Poll();
		const std::vector<SourceEvent> events = TakeEvents();
		// One event, not two: SDL reports a mapped axis both as a joystick and as a gamepad
		// movement, and the source must pass on just one of them.
		ASSERT_EQ(events.size(), 1u) << "axis " << c.axis << " raw " << c.raw;
		EXPECT_EQ(events[0].key, SdlKey(0, InputSubclass::Axis, static_cast<std::uint32_t>(c.axis)));
		EXPECT_FLOAT_EQ(events[0].value, c.value);
	}

	// A trigger runs 0..1; its joystick axis runs the whole range.
	SDL_JoystickSetVirtualAxis(pad, 5, 32767);
	Poll();
	std::vector<SourceEvent> events = TakeEvents();
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].key, SdlKey(0, InputSubclass::Axis, 5));
	EXPECT_FLOAT_EQ(events[0].value, 1.0f);
	// A trigger is bound in one direction, so the negative side carries no generic.
	EXPECT_EQ(events[0].positive, GenericInputBinding::R2);
	EXPECT_EQ(events[0].negative, GenericInputBinding::Unknown);

	// The event names the generics of both directions whichever way the axis moved. Here it goes
	// fully left and still carries RightStickRight as its positive side.
	SDL_JoystickSetVirtualAxis(pad, 2, -32768);
	Poll();
	events = TakeEvents();
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].negative, GenericInputBinding::RightStickLeft);
	EXPECT_EQ(events[0].positive, GenericInputBinding::RightStickRight);

	// Joystick axis 7 is outside the mapping: axis data 13, no generic.
	SDL_JoystickSetVirtualAxis(pad, 7, 32767);
	Poll();
	events = TakeEvents();
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].key, SdlKey(0, InputSubclass::Axis, 13));
	EXPECT_EQ(events[0].positive, GenericInputBinding::Unknown);

	// Indexed by SDL's gamepad button number, 0 to 14. The buttons from 15 on are expected without
	// a generic.
	const GenericInputBinding generics[15] = {GenericInputBinding::Cross, GenericInputBinding::Circle,
		GenericInputBinding::Square, GenericInputBinding::Triangle, GenericInputBinding::Select,
		GenericInputBinding::System, GenericInputBinding::Start, GenericInputBinding::L3, GenericInputBinding::R3,
		GenericInputBinding::L1, GenericInputBinding::R1, GenericInputBinding::DPadUp, GenericInputBinding::DPadDown,
		GenericInputBinding::DPadLeft, GenericInputBinding::DPadRight};
	for (int button = 0; button < 21; button++)
	{
		// Values set on a virtual device take effect at the next SDL update. Without the poll
		// between press and release the press would be overwritten and no event would arrive.
		SDL_JoystickSetVirtualButton(pad, button, SDL_PRESSED);
		Poll();
		SDL_JoystickSetVirtualButton(pad, button, SDL_RELEASED);
		// SDL holds back a quick release of the guide button for a moment.
		PollUntil([this] { return m_events.size() >= 2; });
		events = TakeEvents();
		// Mapped joystick buttons arrive once, as the gamepad's.
		ASSERT_EQ(events.size(), 2u) << "button " << button;
		// SDL2's mapping of a virtual pad leaves its touchpad button out: a plain joystick button.
		const std::uint32_t data = button == 20 ? 20 + 26 : static_cast<std::uint32_t>(button);
		// Buttons 0 to 19 keep their gamepad number. A plain joystick button n is numbered 26 + n,
		// so button 20 arrives as 46.
		EXPECT_EQ(events[0].key, SdlKey(0, InputSubclass::Button, data));
		EXPECT_EQ(events[0].value, 1.0f);
		EXPECT_EQ(events[1].value, 0.0f);
		EXPECT_EQ(events[0].generic, button < 15 ? generics[button] : GenericInputBinding::Unknown) << button;
	}
}

TEST_F(SDLSourceTest, JoystickHatsReportEachChangedDirection)
{
	ASSERT_TRUE(Start());
	VirtualPadSpec shape;
	// Without a gamepad mapping the source opens the device as a plain joystick, and its hats
	// arrive as hats instead of as D-pad buttons.
	shape.gamepad = false;
	shape.axes = 2;
	shape.buttons = 2;
	shape.hats = 2;
	shape.rumble = false;
	shape.led = false;
	SDL_Joystick* stick = Attach(shape);
	Poll();
	ASSERT_EQ(m_source->EnumerateDevices().size(), 1u);
	TakeEvents();

	// A hat direction is numbered hat * 4 + direction, with up 0, right 1 and down 2. On hat 1
	// that makes up 4, right 5 and down 6. Each change is polled separately, since SDL sees only
	// the state at the time of an update.
	SDL_JoystickSetVirtualHat(stick, 1, SDL_HAT_UP);
	Poll();
	SDL_JoystickSetVirtualHat(stick, 1, SDL_HAT_RIGHTUP);
	Poll();
	std::vector<SourceEvent> events = TakeEvents();
	// Moving from up to right-up adds one event for right. Up stays held and is not reported
	// again.
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[1].key, SdlKey(0, InputSubclass::Hat, 5));
	EXPECT_EQ(events[1].value, 1.0f);

	// From right-up to down three directions change at once: up and right are released and down is
	// pressed, reported in order of their numbers.
	SDL_JoystickSetVirtualHat(stick, 1, SDL_HAT_DOWN);
	Poll();
	events = TakeEvents();
	ASSERT_EQ(events.size(), 3u);
	EXPECT_EQ(events[0].key, SdlKey(0, InputSubclass::Hat, 4));
	EXPECT_EQ(events[0].value, 0.0f);
	EXPECT_EQ(events[1].key, SdlKey(0, InputSubclass::Hat, 5));
	EXPECT_EQ(events[1].value, 0.0f);
	EXPECT_EQ(events[2].key, SdlKey(0, InputSubclass::Hat, 6));
	EXPECT_EQ(events[2].value, 1.0f);

	// Joystick buttons and axes come after the gamepad numbers.
	SDL_JoystickSetVirtualButton(stick, 1, SDL_PRESSED);
	SDL_JoystickSetVirtualAxis(stick, 1, 32767);
	Poll();
	events = TakeEvents();
	// SDL reports an axis's resting value before its first movement: the last value counts.
	std::map<std::uint64_t, float> last;
	for (const SourceEvent& e : events)
		last[e.key.bits] = e.value;
	// Button 1 becomes 26 + 1 = 27 and axis 1 becomes 6 + 1 = 7. Comparing the whole map also
	// fails on an event from some other key.
	EXPECT_EQ(last,
		(std::map<std::uint64_t, float>{
			{SdlKey(0, InputSubclass::Button, 27).bits, 1.0f}, {SdlKey(0, InputSubclass::Axis, 7).bits, 1.0f}}));

	// A hat beyond the device's is not taken.
	SDL_Event event = {};
	// These events are built by hand, because the virtual device has hats 0 and 1 and cannot
	// itself report a hat 2.
	event.type = SDL_JOYHATMOTION;
	event.jhat.which = SDL_JoystickInstanceID(stick);
	event.jhat.hat = 2;
	event.jhat.value = SDL_HAT_UP;
	EXPECT_FALSE(m_source->ProcessEvent(event));
	// The same event with a hat the device does have is accepted, so the refusal above came from
	// the hat number alone.
	event.jhat.hat = 0;
	EXPECT_TRUE(m_source->ProcessEvent(event));
	// A valid hat does not help when the instance id belongs to no open device.
	event.jhat.which = 9999;
	EXPECT_FALSE(m_source->ProcessEvent(event));
}

// --- Opening and closing ------------------------------------------------------------------------

TEST_F(SDLSourceTest, PlayerIdsComeFromSdlOrTheSmallestFreeOne)
{
	ASSERT_TRUE(Start());
	HostServiceRecorder recorder;
	LogCapture log;
	VirtualPadSpec pad_spec;
	VirtualPadSpec stick_spec;
	stick_spec.gamepad = false;
	stick_spec.name = "Virtual Stick";

	// Each device is polled before the next one is attached, which fixes the order of opening. The
	// ids come out as 0 from SDL, then 1 in place of -1, then 2 because 0 and 1 are taken.
	SDL_Joystick* first = Attach(pad_spec);
	Poll();
	// A plain joystick has no SDL player index.
	Attach(stick_spec);
	Poll();
	SDL_Joystick* third = Attach(pad_spec);
	// Forced onto the first pad's index.
	SDL_JoystickSetPlayerIndex(third, 0);
	// The source asks for the player index when it handles the added event, so the index had to be
	// forced before this poll.
	Poll();

	// The list runs in the order of opening, not by player id. The end of this test relies on
	// that.
	const InputSource::DeviceList devices = m_source->EnumerateDevices();
	ASSERT_EQ(devices.size(), 3u);
	EXPECT_EQ(devices[0], (std::pair<std::string, std::string>("SDL-0", "Virtual Pad")));
	EXPECT_EQ(devices[1], (std::pair<std::string, std::string>("SDL-1", "Virtual Stick")));
	EXPECT_EQ(devices[2].first, "SDL-2");
	EXPECT_TRUE(log.contains("returned player ID -1, which is invalid or in use. Using ID 1 instead.")) << log.text();
	EXPECT_TRUE(log.contains("returned player ID 0, which is invalid or in use. Using ID 2 instead.")) << log.text();
	EXPECT_EQ(Services(recorder, "InputDeviceAttached"), (std::vector<std::string>{"SDL-0", "SDL-1", "SDL-2"}));

	// A second added event for an open device is refused.
	SDL_Event added = {};
	added.type = SDL_CONTROLLERDEVICEADDED;
	// In SDL2 an added event carries a device index while a removed event carries an instance id,
	// so the index of the already open pad has to be looked up.
	for (int i = 0; i < SDL_NumJoysticks(); i++)
	{
		if (SDL_JoystickGetDeviceInstanceID(i) == SDL_JoystickInstanceID(first))
			added.cdevice.which = i;
	}
	// Refusing the duplicate still counts as handling the event: the answer is true, but no fourth
	// device appears.
	EXPECT_TRUE(m_source->ProcessEvent(added));
	EXPECT_TRUE(log.contains("already connected, ignoring.")) << log.text();
	EXPECT_EQ(m_source->EnumerateDevices().size(), 3u);

	// The joystick-removed event of a gamepad is left to the gamepad-removed one.
	SDL_Event removed = {};
	removed.type = SDL_JOYDEVICEREMOVED;
	removed.jdevice.which = SDL_JoystickInstanceID(first);
	// False means the source did not take the event. Had it closed the pad here, the
	// gamepad-removed event would find nothing left to close.
	EXPECT_FALSE(m_source->ProcessEvent(removed));
	EXPECT_EQ(m_source->EnumerateDevices().size(), 3u);

	Detach(first);
	Poll();
	const InputSource::DeviceList left = m_source->EnumerateDevices();
	ASSERT_EQ(left.size(), 2u);
	EXPECT_EQ(left[0].first, "SDL-1");
	EXPECT_EQ(left[1].first, "SDL-2");
	const std::vector<HostServiceRecorder::Call> calls = recorder.Calls();
	const auto detached = std::find_if(calls.begin(), calls.end(),
		[](const HostServiceRecorder::Call& call) { return call.service == "InputDeviceDetached"; });
	ASSERT_NE(detached, calls.end());
	EXPECT_EQ(detached->args.back(), "SDL-0");

	// A new pad takes the freed id.
	Attach(pad_spec);
	Poll();
	// The pad was opened last, so it stands at the back of the list even though its id is the
	// smallest.
	EXPECT_EQ(m_source->EnumerateDevices().back().first, "SDL-0");
}

TEST_F(SDLSourceTest, LightBarsTakeThePlayerColoursUpToPlayerThree)
{
	m_settings.SetStringValue("SDLExtra", "Player1LED", "FF0000zz");
	ASSERT_TRUE(Start());
	// Sized once and not changed afterwards: each virtual device keeps a pointer to its element,
	// which a reallocation would leave dangling.
	std::vector<VirtualDeviceLog> logs(5);
	for (VirtualDeviceLog& log : logs)
	{
		Attach(VirtualPadSpec(), &log);
		Poll();
	}
	ASSERT_EQ(m_source->EnumerateDevices().size(), 5u);
	// `leds` holds each colour sent, so a single entry means the light bar was set once, on
	// opening. Player 1 has the colour from the settings instead of its default 0x800000, and the
	// fifth pad, player 4, is sent none.
	EXPECT_EQ(logs[0].leds, std::vector<std::uint32_t>{0x000080});
	EXPECT_EQ(logs[1].leds, std::vector<std::uint32_t>{0xFF0000});
	EXPECT_EQ(logs[2].leds, std::vector<std::uint32_t>{0x008000});
	EXPECT_EQ(logs[3].leds, std::vector<std::uint32_t>{0x808000});
	EXPECT_TRUE(logs[4].leds.empty());

	// A changed colour reaches the pad at once, without a restart.
	HostServiceRecorder recorder;
	m_settings.SetStringValue("SDLExtra", "Player2LED", "123456");
	ApplySettings();
	// The new colour is appended after the one sent on opening.
	EXPECT_EQ(logs[2].leds, (std::vector<std::uint32_t>{0x008000, 0x123456}));
	// No detach may be recorded, which proves that the colour change did not go through a restart.
	EXPECT_TRUE(Services(recorder, "InputDeviceDetached").empty());

	// Raw input restarts SDL: every controller closes and opens again.
	m_settings.SetBoolValue("InputSources", "SDLRawInput", true);
	ApplySettings();
	EXPECT_EQ(Services(recorder, "InputDeviceDetached").size(), 5u);
	// The restart leaves the list empty until the next poll, because the controllers come back
	// through SDL's added events.
	EXPECT_TRUE(m_source->EnumerateDevices().empty());
	EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_RAWINPUT"), "1");
	Poll();
	EXPECT_EQ(m_source->EnumerateDevices().size(), 5u);
	// The recorder was created after the first opening, so these five are the reopened controllers
	// alone.
	EXPECT_EQ(Services(recorder, "InputDeviceAttached").size(), 5u);
}

TEST_F(SDLSourceTest, LedSettingsReadAsHexadecimal)
{
	struct Case
	{
		const char* text;
		std::uint32_t player;
		std::uint32_t colour;
	};
	// The leading hexadecimal digits count and the rest is ignored, so "FF0000zz" reads as FF0000.
	// Text without a digit, an empty text, a missing key or a number beyond 32 bits, such as the
	// nine digits for player 2, gives that player's default. Eight digits still fit and are not
	// cut to 24 bits.
	const Case cases[] = {
		{"FF0000zz", 0, 0xFF0000},
		{"zz", 0, 0x000080},
		{"", 1, 0x800000},
		{"123456789", 2, 0x008000},
		{"ffffffff", 3, 0xFFFFFFFF},
		{nullptr, 3, 0x808000},
	};
	for (const Case& c : cases)
	{
		// A fresh store for each row. With a shared one, the last row for player 3 would find the
		// value of the row before it instead of a missing key.
		MemorySettingsInterface si;
		if (c.text)
			si.SetStringValue("SDLExtra", fmt::format("Player{}LED", c.player).c_str(), c.text);
		EXPECT_EQ(SDLInputSource::ReadLedColour(si, c.player), c.colour) << (c.text ? c.text : "(absent)");
	}
	MemorySettingsInterface si;
	si.SetStringValue("SDLExtra", "Player0LED", "112233");
	si.SetStringValue("SDLExtra", "Other", "x");
	// Defaults are restored by removing the player keys, since a missing key reads as the default
	// colour. Other keys in the section must survive.
	SDLInputSource::WriteDefaultLedColors(si);
	EXPECT_FALSE(si.HasValue("SDLExtra", "Player0LED"));
	EXPECT_TRUE(si.HasValue("SDLExtra", "Other"));
}

// --- Rumble -------------------------------------------------------------------------------------

TEST_F(SDLSourceTest, GamepadRumbleSendsTheStoredPair)
{
	ASSERT_TRUE(Start());
	LogCapture capture;
	VirtualDeviceLog log;
	Attach(VirtualPadSpec(), &log);
	Poll();
	EXPECT_TRUE(capture.contains("SDLInputSource: Rumble is supported on 'Virtual Pad' via gamepad")) << capture.text();
	const std::vector<InputBindingKey> motors = m_source->EnumerateMotors();
	ASSERT_EQ(motors.size(), 2u);
	EXPECT_EQ(motors[0], SdlKey(0, InputSubclass::Motor, 0));
	EXPECT_EQ(motors[1], SdlKey(0, InputSubclass::Motor, 1));

	// Drops whatever the rumble check on opening sent to the device.
	log.rumbles.clear();
	// A gamepad rumble call sets both motors at once, so the source keeps the pair and changes one
	// half. The second call has to repeat the first motor's 32767 or that motor would stop. Levels
	// are scaled by 65535 and cut down: 0.5 gives 32767.5, sent as 32767.
	m_source->SetMotor(motors[0], 0.5f);
	m_source->SetMotor(motors[1], 1.0f);
	EXPECT_EQ(log.rumbles, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{32767, 0}, {32767, 65535}}));

	log.rumbles.clear();
	// The pair goes out in one call: 0.25 * 65535 = 16383.75 becomes 16383, and 0.75 * 65535 =
	// 49151.25 becomes 49151.
	m_source->SetMotorPair(motors[0], motors[1], 0.25f, 0.75f);
	EXPECT_EQ(log.rumbles, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{16383, 49151}}));
	log.rumbles.clear();
	// A pair of zeros must still be sent, as that is what stops the motors.
	m_source->SetMotorPair(motors[0], motors[1], 0.0f, 0.0f);
	EXPECT_EQ(log.rumbles, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0, 0}}));

	// A motor number past the two is ignored; so is a player that is not open.
	log.rumbles.clear();
	m_source->SetMotor(SdlKey(0, InputSubclass::Motor, 7), 1.0f);
	m_source->SetMotor(SdlKey(3, InputSubclass::Motor, 0), 1.0f);
	EXPECT_TRUE(log.rumbles.empty());
}

TEST_F(SDLSourceTest, WithoutRumbleOrHapticThereAreNoMotors)
{
	ASSERT_TRUE(Start());
	LogCapture capture;
	VirtualPadSpec shape;
	shape.rumble = false;
	shape.name = "Quiet Pad";
	Attach(shape);
	Poll();
	EXPECT_TRUE(capture.contains("SDLInputSource: Rumble is not supported on 'Quiet Pad'")) << capture.text();
	EXPECT_TRUE(m_source->EnumerateMotors().empty());
	InputSource::GenericMapping mapping;
	ASSERT_TRUE(m_source->GetGenericMapping("SDL-0", mapping));
	// The motor entries close the mapping, with the small motor second to last. Although the pad
	// lists no motors, the entry is there and names the single haptic motor instead of SmallMotor.
	EXPECT_EQ(mapping[mapping.size() - 2],
		(std::pair<GenericInputBinding, std::string>(GenericInputBinding::SmallMotor, "SDL-0/Haptic")));
}

namespace
{
	// A haptic device the source opens through replaced entries.
	struct FakeHaptic
	{
		// What creating the left/right effect answers. 0 is a valid id; a negative one is a
		// failure and sends the source on to simple rumble.
		std::int32_t effect_id = 0;
		bool rumble_supported = true;
		// One line of text per recorded call, in order. Opening the device, asking for rumble
		// support and preparing rumble leave no line.
		std::vector<std::string> calls;
	};

	// The replaced entries refer to `haptic`, so the source must be done with the device before
	// that object goes away.
	SdlApi WithFakeHaptic(FakeHaptic& haptic)
	{
		SdlApi api = SdlApi::FromSDL2();
		// The address serves merely as a handle that is not null. The entries below ignore the
		// handle they are given and use the captured object, so it is not read as an SDL device.
		SdlApi::Haptic* handle = reinterpret_cast<SdlApi::Haptic*>(&haptic);
		api.open_haptic = [handle](SdlApi::Joystick*) { return handle; };
		api.close_haptic = [&haptic](SdlApi::Haptic*) { haptic.calls.push_back("close"); };
		// The effect is read through its left/right part, which is valid because that is the kind
		// of effect the source creates; the recorded type lets a test check it.
		api.create_effect = [&haptic](SdlApi::Haptic*, SDL_HapticEffect* effect) {
			haptic.calls.push_back(fmt::format("create {:#x} {}", effect->type, effect->leftright.length));
			return haptic.effect_id;
		};
		api.update_effect = [&haptic](SdlApi::Haptic*, std::int32_t id, SDL_HapticEffect* effect) {
			haptic.calls.push_back(fmt::format("update {} {} {} {}", id, effect->leftright.length,
				effect->leftright.large_magnitude, effect->leftright.small_magnitude));
			return true;
		};
		api.run_effect = [&haptic](SdlApi::Haptic*, std::int32_t id, std::uint32_t iterations) {
			haptic.calls.push_back(fmt::format("run {} {:#x}", id, iterations));
			return true;
		};
		api.stop_effect = [&haptic](SdlApi::Haptic*, std::int32_t id) {
			haptic.calls.push_back(fmt::format("stop {}", id));
			return true;
		};
		api.rumble_supported = [&haptic](SdlApi::Haptic*) { return haptic.rumble_supported; };
		api.init_rumble = [](SdlApi::Haptic*) { return true; };
		api.play_rumble = [&haptic](SdlApi::Haptic*, float strength, std::uint32_t ms) {
			haptic.calls.push_back(fmt::format("play {:.3f} {}", strength, ms));
			return true;
		};
		api.stop_rumble = [&haptic](SdlApi::Haptic*) {
			haptic.calls.push_back("stop rumble");
			return true;
		};
		return api;
	}

	// With neither a gamepad mapping nor rumble of its own, the device leaves the source no way to
	// rumble except through haptics.
	VirtualPadSpec PlainStick()
	{
		VirtualPadSpec shape;
		shape.gamepad = false;
		shape.rumble = false;
		shape.led = false;
		shape.name = "Stick";
		return shape;
	}
} // namespace

TEST_F(SDLSourceTest, LeftRightHapticEffectDrivesBothMotors)
{
	FakeHaptic haptic;
	ASSERT_TRUE(Start(WithFakeHaptic(haptic)));
	LogCapture capture;
	Attach(PlainStick());
	Poll();
	EXPECT_TRUE(capture.contains("SDLInputSource: Rumble is supported on 'Stick' via haptic")) << capture.text();
	// 0x4 is SDL's left/right effect. It is created once on opening, with a length of 1000, and
	// not yet run.
	EXPECT_EQ(haptic.calls, std::vector<std::string>{"create 0x4 1000"});
	ASSERT_EQ(m_source->EnumerateMotors().size(), 2u);

	haptic.calls.clear();
	m_source->SetMotorPair(SdlKey(0, InputSubclass::Motor, 0), SdlKey(0, InputSubclass::Motor, 1), 1.0f, 0.5f);
	m_source->SetMotorPair(SdlKey(0, InputSubclass::Motor, 0), SdlKey(0, InputSubclass::Motor, 1), 0.0f, 0.0f);
	// A level is set by updating the effect with both magnitudes and running it with 0xffffffff
	// iterations, SDL's value for endless. When both levels are 0 the effect is stopped without
	// another update.
	EXPECT_EQ(haptic.calls, (std::vector<std::string>{"update 0 65535 65535 32767", "run 0 0xffffffff", "stop 0"}));

	haptic.calls.clear();
	// The source is shut down while `haptic` still exists, since closing the device calls into it.
	m_source->Shutdown();
	EXPECT_EQ(haptic.calls, std::vector<std::string>{"close"});
}

TEST_F(SDLSourceTest, SimpleHapticRumbleTakesTheLargerLevel)
{
	FakeHaptic haptic;
	// A failed effect id makes the source fall back to simple rumble, which has one strength for
	// the whole device.
	haptic.effect_id = -1;
	ASSERT_TRUE(Start(WithFakeHaptic(haptic)));
	LogCapture capture;
	Attach(PlainStick());
	Poll();
	EXPECT_TRUE(capture.contains("SDLInputSource: Failed to create haptic left/right effect:")) << capture.text();
	const std::vector<InputBindingKey> motors = m_source->EnumerateMotors();
	// Simple rumble cannot tell two motors apart, so a single key of the haptic kind is listed
	// instead of two motor keys.
	ASSERT_EQ(motors.size(), 1u);
	EXPECT_EQ(motors[0], SdlKey(0, InputSubclass::Haptic, 0));

	haptic.calls.clear();
	m_source->SetMotor(motors[0], 0.5f);
	m_source->SetMotor(motors[0], 0.0f);
	// The level is passed on as a fraction rather than scaled to 65535. Here 65535 is the duration
	// in milliseconds, and a level of 0 stops the rumble instead of playing it at no strength.
	EXPECT_EQ(haptic.calls, (std::vector<std::string>{"play 0.500 65535", "stop rumble"}));
	// The fake device lives only as long as this test body.
	m_source->Shutdown();
	EXPECT_EQ(haptic.calls.back(), "close");
}

TEST_F(SDLSourceTest, AHapticDeviceWithoutRumbleIsClosed)
{
	FakeHaptic haptic;
	// With the effect failing and simple rumble unsupported, both haptic paths are ruled out.
	haptic.effect_id = -1;
	haptic.rumble_supported = false;
	ASSERT_TRUE(Start(WithFakeHaptic(haptic)));
	LogCapture capture;
	Attach(PlainStick());
	Poll();
	EXPECT_TRUE(capture.contains("SDLInputSource: No haptic rumble supported:")) << capture.text();
	EXPECT_TRUE(capture.contains("SDLInputSource: Rumble is not supported on 'Stick'")) << capture.text();
	// The device had already been opened to ask what it can do, so it has to be closed again once
	// nothing usable is found.
	EXPECT_EQ(haptic.calls.back(), "close");
	EXPECT_TRUE(m_source->EnumerateMotors().empty());
}

// --- Lists, mapping and layout ------------------------------------------------------------------

TEST_F(SDLSourceTest, GenericMappingOfAStandardGamepad)
{
	ASSERT_TRUE(Start());
	// The gamepad is attached first and becomes SDL-0; the plain stick becomes SDL-1, which the
	// refusals below use.
	Attach(VirtualPadSpec());
	Attach(PlainStick());
	Poll();

	InputSource::GenericMapping mapping;
	ASSERT_TRUE(m_source->GetGenericMapping("SDL-0", mapping));
	// Four stick axes in two directions and two triggers make 10 entries, then come 15 buttons and
	// 2 motors. Buttons therefore start at index 10 and motors at 25.
	ASSERT_EQ(mapping.size(), 10u + 15u + 2u);
	EXPECT_EQ(
		mapping[0], (std::pair<GenericInputBinding, std::string>(GenericInputBinding::LeftStickLeft, "SDL-0/-LeftX")));
	EXPECT_EQ(
		mapping[1], (std::pair<GenericInputBinding, std::string>(GenericInputBinding::LeftStickRight, "SDL-0/+LeftX")));
	EXPECT_EQ(mapping[8], (std::pair<GenericInputBinding, std::string>(GenericInputBinding::L2, "SDL-0/+LeftTrigger")));
	EXPECT_EQ(
		mapping[10], (std::pair<GenericInputBinding, std::string>(GenericInputBinding::Cross, "SDL-0/FaceSouth")));
	EXPECT_EQ(
		mapping[24], (std::pair<GenericInputBinding, std::string>(GenericInputBinding::DPadRight, "SDL-0/DPadRight")));
	EXPECT_EQ(mapping[25],
		(std::pair<GenericInputBinding, std::string>(GenericInputBinding::SmallMotor, "SDL-0/SmallMotor")));
	EXPECT_EQ(mapping[26],
		(std::pair<GenericInputBinding, std::string>(GenericInputBinding::LargeMotor, "SDL-0/LargeMotor")));

	// Refused in turn: an id that is no number, a negative one, an open joystick without a gamepad
	// mapping, a player that is not open, and the prefix of another source.
	for (const char* device : {"SDL-x", "SDL--1", "SDL-1", "SDL-5", "XInput-0"})
	{
		InputSource::GenericMapping none;
		EXPECT_FALSE(m_source->GetGenericMapping(device, none)) << device;
		EXPECT_TRUE(none.empty());
	}
}

TEST_F(SDLSourceTest, PressureSensitivePS3PadMapsItsPressureAxes)
{
	ASSERT_TRUE(Start(WithRealType(SdlApi::TypePS3)));
	VirtualPadSpec shape;
	// Axes 6 to 15 are the ten pressure axes behind the six ordinary ones. The mask 0x7FF has bits
	// 0 to 10 set, one for each of the 11 buttons, so the D-pad buttons 11 to 14 are absent.
	shape.axes = 16;
	shape.buttons = 11;
	shape.button_mask = 0x7FF;
	Attach(shape);
	Poll();
	InputSource::GenericMapping mapping;
	ASSERT_TRUE(m_source->GetGenericMapping("SDL-0", mapping));
	// Ten stick and trigger entries, ten pressure axes, five buttons without pressure, and two
	// motors. The total of 27 equals that of a standard pad, so it takes the entries below to tell
	// the two mappings apart.
	ASSERT_EQ(mapping.size(), 10u + 10u + 5u + 2u);
	EXPECT_EQ(
		mapping[10], (std::pair<GenericInputBinding, std::string>(GenericInputBinding::Cross, "SDL-0/FullJoyAxis6")));
	EXPECT_EQ(mapping[19],
		(std::pair<GenericInputBinding, std::string>(GenericInputBinding::DPadRight, "SDL-0/FullJoyAxis15")));
	EXPECT_EQ(mapping[20], (std::pair<GenericInputBinding, std::string>(GenericInputBinding::Select, "SDL-0/Back")));

	// Joystick axis 6 is numbered 6 + 6 = 12, and it is the axis mapped to Cross above.
	InputBindingKey pressure = SdlKey(0, InputSubclass::Axis, 12);
	pressure.modifier = static_cast<std::uint32_t>(InputModifier::FullAxis);
	EXPECT_EQ(m_source->KeyToString(pressure, true, false).as_view(), "SDL-0 Cross (Pressure)");
	EXPECT_EQ(m_source->KeyToIcon(pressure).as_view(), "SDL-0 P\u21E3");
	// Inverted, the same axis is no longer shown as button pressure. It gets the general axis
	// name, counted from 1, so axis 6 reads as 7, and it has no icon.
	pressure.invert = 1;
	EXPECT_EQ(m_source->KeyToString(pressure, true, false).as_view(), "SDL-0 Full Axis 7~");
	EXPECT_EQ(m_source->KeyToIcon(pressure).as_view(), "");
}

TEST_F(SDLSourceTest, LayoutFollowsTheEastButtonsLabel)
{
	struct Case
	{
		std::int32_t type;
		InputLayout layout;
	};
	const Case cases[] = {{SdlApi::TypeStandard, InputLayout::Xbox}, {SdlApi::TypePS4, InputLayout::Playstation},
		{SdlApi::TypeSwitchPro, InputLayout::Nintendo}, {SdlApi::TypeJoyConPair, InputLayout::Nintendo}};
	for (const Case& c : cases)
	{
		// The pad type is fixed in the entries handed to the source, so each case needs a start of
		// its own.
		ASSERT_TRUE(Start(WithRealType(c.type)));
		Attach(VirtualPadSpec());
		Attach(PlainStick());
		Poll();
		EXPECT_EQ(m_source->GetControllerLayout(0), c.layout) << c.type;
		// The plain stick has no labelled buttons to judge by, and player 2 is not open; both give
		// Unknown.
		EXPECT_EQ(m_source->GetControllerLayout(1), InputLayout::Unknown);
		EXPECT_EQ(m_source->GetControllerLayout(2), InputLayout::Unknown);
		// The next case expects its gamepad as player 0 and its stick as player 1 again, so this
		// case's devices must not keep those ids.
		Restart();
	}
}
