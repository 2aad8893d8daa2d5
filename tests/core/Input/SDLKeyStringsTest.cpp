// The texts of SDL keys: every binding form read and written back, display names and glyphs by
// controller kind and glyph style, and the conversion of SDL2-era face-button letters.

#include "SDLTestFixture.h"

#include "core/Input/InputManager.h"
#include "core/VMManager/VMManager.h"

#include <optional>

using namespace kvex::test;

namespace
{
	// Checks the SDL source's key texts in both directions: binding text to packed key, and key
	// back to binding text, display text or glyph. A table drives the parsing test, which uses a
	// source that was never started, so those results depend on the text alone. The tests of
	// controller kinds start the fixture's source, attach a virtual pad and poll, because a pad
	// influences names, glyphs and face-button letters only once polling has opened it. Letters in
	// the SDL2 manner also leave state behind, a one-time notice, a follow-up at the next poll and
	// a list of waiting players, so the order of parsing and polling matters there.
	struct KeyCase
	{
		const char* device;
		const char* input;
		// Null: no key.
		const char* binding;
		// Numbers are shown counting from one while the binding text counts from zero: JoyButton0
		// displays as "Button 1" and Hat1North as "Hat 2 North".
		const char* display;
		InputSubclass subclass = InputSubclass::Button;
		// One number space holds named and raw inputs. Raw buttons start at 26 (JoyButton12 is
		// 38), raw axes at 6 (JoyAxis3 is 9), and a hat takes four values, so Hat1East is 1 * 4 +
		// 1 = 5.
		std::uint32_t data = 0;
		std::uint32_t player = 0;
		InputModifier modifier = InputModifier::None;
		bool invert = false;
		// Set for SDL2 forms, whose raw buttons start at a different number: Button21 becomes data
		// 26 and is written as JoyButton0, so Button30 is nine further on, JoyButton9. Raw axes
		// keep their number: Axis7 is data 7, written as JoyAxis1.
		bool migration = false;
	};

	using S = InputSubclass;
	using M = InputModifier;

	// Rows with a null binding must be refused. The player number may have a leading zero or
	// trailing letters (SDL-07 is 7, SDL-3abc is 3), but an absent, negative or too large one is
	// rejected. The limits follow from the offsets: 4294967269 + 26 is 4294967295, the last 32-bit
	// value, while one more, JoyAxis4294967290 (+ 6) or Hat1073741824 (* 4) would reach 2^32.
	const KeyCase kCases[] = {
		{"SDL-1", "FaceEast", "SDL-1/FaceEast", "SDL-1 Face East", S::Button, 1, 1},
		{"SDL-0", "Misc6", "SDL-0/Misc6", "SDL-0 Misc 6", S::Button, 25},
		{"SDL-0", "Touchpad", "SDL-0/Touchpad", "SDL-0 Touchpad", S::Button, 20},
		{"SDL-0", "+LeftX", "SDL-0/+LeftX", "SDL-0 +Left X", S::Axis, 0},
		{"SDL-0", "-LeftY", "SDL-0/-LeftY", "SDL-0 -Left Y", S::Axis, 1, 0, M::Negate},
		{"SDL-0", "FullLeftTrigger", "SDL-0/FullLeftTrigger", "SDL-0 Left Trigger", S::Axis, 4, 0, M::FullAxis},
		{"SDL-0", "+LeftTrigger~", "SDL-0/+LeftTrigger~", "SDL-0 Left Trigger~", S::Axis, 4, 0, M::None, true},
		{"SDL-0", "-RightX~", "SDL-0/-RightX~", "SDL-0 -Right X~", S::Axis, 2, 0, M::Negate, true},
		{"SDL-0", "-LeftX~~", nullptr, nullptr},
		{"SDL-0", "-JoyAxis3~", "SDL-0/-JoyAxis3~", "SDL-0 -Axis 4~", S::Axis, 9, 0, M::Negate, true},
		{"SDL-0", "FullJoyAxis0", "SDL-0/FullJoyAxis0", "SDL-0 Full Axis 1", S::Axis, 6, 0, M::FullAxis},
		{"SDL-2", "Hat0West", "SDL-2/Hat0West", "SDL-2 Hat 1 West", S::Hat, 3, 2},
		{"SDL-2", "Hat1North", "SDL-2/Hat1North", "SDL-2 Hat 2 North", S::Hat, 4, 2},
		{"SDL-0", "Hat1East", "SDL-0/Hat1East", "SDL-0 Hat 2 East", S::Hat, 5},
		{"SDL-2", "Hat0Up", nullptr, nullptr},
		{"SDL-2", "Hat", nullptr, nullptr},
		{"SDL-0", "JoyButton0", "SDL-0/JoyButton0", "SDL-0 Button 1", S::Button, 26},
		{"SDL-0", "JoyButton12", "SDL-0/JoyButton12", "SDL-0 Button 13", S::Button, 38},
		// SDL2 forms, written back in the current one.
		{"SDL-0", "Button21", "SDL-0/JoyButton0", "SDL-0 Button 1", S::Button, 26, 0, M::None, false, true},
		{"SDL-0", "Button30", "SDL-0/JoyButton9", "SDL-0 Button 10", S::Button, 35, 0, M::None, false, true},
		{"SDL-0", "+Axis7", "SDL-0/+JoyAxis1", "SDL-0 +Axis 2", S::Axis, 7, 0, M::None, false, true},
		{"SDL-0", "+Axis8", "SDL-0/+JoyAxis2", "SDL-0 +Axis 3", S::Axis, 8, 0, M::None, false, true},
		{"SDL-0", "FullAxis6~", "SDL-0/FullJoyAxis0~", "SDL-0 Full Axis 1~", S::Axis, 6, 0, M::FullAxis, true, true},
		// A gamepad axis of the SDL2 forms keeps its inversion.
		{"SDL-0", "+Axis3~", "SDL-0/+RightY~", "SDL-0 +Right Y~", S::Axis, 3, 0, M::None, true, true},
		{"SDL-0", "+Axis", nullptr, nullptr},
		{"SDL-0", "ButtonX", nullptr, nullptr},
		{"SDL-0", "LargeMotor", "SDL-0/LargeMotor", "SDL-0 Large Motor", S::Motor, 0},
		{"SDL-0", "SmallMotor", "SDL-0/SmallMotor", "SDL-0 Small Motor", S::Motor, 1},
		{"SDL-0", "BigMotor", nullptr, nullptr},
		{"SDL-0", "Haptic", "SDL-0/Haptic", "SDL-0 Haptic", S::Haptic, 0},
		{"SDL-0", "AnyHaptic", "SDL-0/Haptic", "SDL-0 Haptic", S::Haptic, 0},
		{"SDL-", "FaceSouth", nullptr, nullptr},
		{"SDL-x", "FaceSouth", nullptr, nullptr},
		{"SDL--2", "FaceSouth", nullptr, nullptr},
		{"SDL-0", "", nullptr, nullptr},
		{"XInput-0", "FaceSouth", nullptr, nullptr},
		{"SDL-07", "Start", "SDL-7/Start", "SDL-7 Start", S::Button, 6, 7},
		{"SDL-3abc", "Back", "SDL-3/Back", "SDL-3 Back", S::Button, 4, 3},
		{"SDL-2147483648", "Back", nullptr, nullptr},
		// Numbers whose data would pass 32 bits do not read.
		{"SDL-0", "JoyButton4294967270", nullptr, nullptr},
		{"SDL-0", "JoyButton4294967269", "SDL-0/JoyButton4294967269", "SDL-0 Button 4294967270", S::Button,
			4294967295u},
		{"SDL-0", "+JoyAxis4294967290", nullptr, nullptr},
		{"SDL-0", "Hat1073741824North", nullptr, nullptr},
	};

	// Builds the key from the row by hand, without the parser, so that comparing the packed bits
	// covers source type, player, subclass, data, modifier, inversion and migration mark in one
	// check.
	InputBindingKey Expected(const KeyCase& c)
	{
		InputBindingKey key = SdlKey(c.player, c.subclass, c.data);
		key.modifier = static_cast<std::uint32_t>(c.modifier);
		key.invert = c.invert ? 1 : 0;
		key.needs_migration = c.migration ? 1 : 0;
		return key;
	}
} // namespace

TEST_F(SDLSourceTest, EveryBindingFormReadsAndWritesBack)
{
	// Not started on purpose: reading and writing these forms needs neither SDL nor a controller,
	// and with no pad open the display names stay the generic ones.
	SDLInputSource source;
	for (const KeyCase& c : kCases)
	{
		SCOPED_TRACE(std::string(c.device) + " / " + c.input);
		const std::optional<InputBindingKey> key = source.ParseKeyString(c.device, c.input);
		if (!c.binding)
		{
			// A refused form ends here; the steps below dereference the key and split the binding
			// text, which is null for these rows.
			EXPECT_FALSE(key.has_value());
			continue;
		}
		ASSERT_TRUE(key.has_value());
		EXPECT_EQ(key->bits, Expected(c).bits);
		// The last argument asks for the text used in migration, which keeps "~" whatever the
		// IgnoreInversion setting says.
		EXPECT_EQ(source.KeyToString(*key, false, true).as_view(), c.binding);
		EXPECT_EQ(source.KeyToString(*key, true, false).as_view(), c.display);

		// What is written reads back to the same key, the older-form mark aside.
		const std::string_view written = c.binding;
		// Splits the written text into the two arguments the parser takes: "SDL-0/JoyButton0"
		// gives "SDL-0" and "JoyButton0".
		const std::size_t slash = written.find('/');
		const std::optional<InputBindingKey> again =
			source.ParseKeyString(written.substr(0, slash), written.substr(slash + 1));
		ASSERT_TRUE(again.has_value());
		InputBindingKey plain = *key;
		// Button21 is read with the mark set, but its written form JoyButton0 is current and reads
		// back without it. Clearing the mark on a copy leaves the remaining bits comparable.
		plain.needs_migration = 0;
		EXPECT_EQ(again->bits, plain.bits);
	}

	// Keys of other sources have no text.
	InputBindingKey other = SdlKey(0, S::Button, 0);
	other.source_type = static_cast<std::uint32_t>(InputSourceType::XInput);
	EXPECT_TRUE(source.KeyToString(other, false, false).empty());
	EXPECT_TRUE(source.KeyToIcon(other).empty());
}

// The setting affects only the text: the key keeps its inversion bit, as the migrating text shows
// while the setting is on. The source is not told about the change between the calls, so the
// setting has to be looked up whenever a text is made.
TEST_F(SDLSourceTest, IgnoreInversionDropsTheMarkUnlessMigrating)
{
	SDLInputSource source;
	const std::optional<InputBindingKey> key = source.ParseKeyString("SDL-0", "-JoyAxis3~");
	ASSERT_TRUE(key.has_value());
	// Goes to the base layer that the fixture's SetUp installed, not to m_settings, which is what
	// Initialize and UpdateSettings receive.
	m_base.SetBoolValue("InputSources", "IgnoreInversion", true);
	EXPECT_EQ(source.KeyToString(*key, false, false).as_view(), "SDL-0/-JoyAxis3");
	EXPECT_EQ(source.KeyToString(*key, false, true).as_view(), "SDL-0/-JoyAxis3~");
	m_base.SetBoolValue("InputSources", "IgnoreInversion", false);
	EXPECT_EQ(source.KeyToString(*key, false, false).as_view(), "SDL-0/-JoyAxis3~");
}

namespace
{
	// Real SDL2 calls except for the two that tell what a controller is. Both are replaced
	// together so that the kind and the face labels agree, and both ignore the gamepad passed in,
	// so a pad opened through this API has the given type.
	SdlApi OfType(std::int32_t type)
	{
		SdlApi api = SdlApi::FromSDL2();
		api.real_type = [type](SdlApi::Gamepad*) { return type; };
		api.button_label = [type](SdlApi::Gamepad*, std::int32_t button) { return SdlApi::LabelForType(type, button); };
		return api;
	}

	// Reads the installed base layer, which is m_base while a fixture test runs, and so sees what
	// the source itself wrote there.
	std::string BaseText(const char* section, const char* key)
	{
		std::string value;
		Host::Internal::BaseSettingsLayer()->LookupStringValue(section, key, &value);
		return value;
	}

	// The style is shared through InputManager, so it must not stay set for later checks. The
	// destructor goes back to 0, not to the earlier style, so one scope must not be nested in
	// another.
	struct GlyphStyleScope
	{
		explicit GlyphStyleScope(std::uint8_t style) { InputManager::SetPromptGlyphStyle(style); }
		~GlyphStyleScope() { InputManager::SetPromptGlyphStyle(0); }
	};
} // namespace

// The same key gets a different name and glyph by controller kind. Button 15 is "Mute" on a PS5
// pad and "Misc 1" on a standard one, and button 4 is "Back" or "View" on the two Xbox kinds. Name
// and glyph are chosen separately: a Switch Pro trigger has the generic name but its own glyph. An
// input without a glyph gives an empty string, not a bare "SDL-0".
TEST_F(SDLSourceTest, DisplayNamesAndIconsFollowTheControllerKind)
{
	struct Case
	{
		std::int32_t type;
		InputBindingKey key;
		const char* display;
		const char* icon;
	};
	const InputBindingKey button0 = SdlKey(0, S::Button, 0);
	const InputBindingKey button4 = SdlKey(0, S::Button, 4);
	const InputBindingKey button9 = SdlKey(0, S::Button, 9);
	const InputBindingKey button15 = SdlKey(0, S::Button, 15);
	const InputBindingKey button20 = SdlKey(0, S::Button, 20);
	const InputBindingKey trigger = SdlKey(0, S::Axis, 4);
	InputBindingKey left_x = SdlKey(0, S::Axis, 0);
	// Negate selects the left half of the stick axis, shown as "-Left X" with a glyph of its own.
	left_x.modifier = static_cast<std::uint32_t>(M::Negate);
	const Case cases[] = {
		{SdlApi::TypePS4, button9, "SDL-0 L1", "SDL-0  \u21B0"},
		{SdlApi::TypeXbox360, button9, "SDL-0 LB", "SDL-0  \u2198"},
		{SdlApi::TypeXbox360, button0, "SDL-0 A", "SDL-0  \u21D3"},
		{SdlApi::TypeXbox360, button4, "SDL-0 Back", "SDL-0  \u21FF"},
		{SdlApi::TypeXboxOne, button4, "SDL-0 View", "SDL-0  \u21FA"},
		{SdlApi::TypeSwitchPro, button0, "SDL-0 B", "SDL-0  \u21D2"},
		{SdlApi::TypeJoyConPair, button0, "SDL-0 B", "SDL-0  \u21D2"},
		{SdlApi::TypePS5, SdlKey(0, S::Button, 15), "SDL-0 Mute", ""},
		{SdlApi::TypePS4, button20, "SDL-0 Touchpad", "SDL-0  \u21E7"},
		{SdlApi::TypeStandard, button15, "SDL-0 Misc 1", ""},
		{SdlApi::TypePS4, trigger, "SDL-0 L2", "SDL-0  \u21B2"},
		{SdlApi::TypeSwitchPro, trigger, "SDL-0 Left Trigger", "SDL-0  \u219A"},
		{SdlApi::TypeStandard, trigger, "SDL-0 Left Trigger", "SDL-0  \u21DC"},
		{SdlApi::TypeStandard, left_x, "SDL-0 -Left X", "SDL-0  \u21BC"},
		{SdlApi::TypeStandard, SdlKey(0, S::Axis, 6), "SDL-0 +Axis 1", ""},
		{SdlApi::TypeStandard, SdlKey(0, S::Hat, 0), "SDL-0 Hat 1 North", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(fmt::format("type {} key {:#x}", c.type, c.key.bits));
		ASSERT_TRUE(Start(OfType(c.type)));
		Attach(VirtualPadSpec());
		// The pad is opened here; before this poll the source has no controller kind to go by.
		Poll();
		EXPECT_EQ(m_source->KeyToString(c.key, true, false).as_view(), c.display);
		EXPECT_EQ(m_source->KeyToIcon(c.key).as_view(), c.icon);
		// Closes the pad and drops the source, so the next case's pad is player 0 again, which the
		// keys and the expected texts rely on.
		Restart();
	}

	// A plain joystick: generic names and glyphs.
	ASSERT_TRUE(Start());
	VirtualPadSpec stick;
	// The fixture then describes the device as a flight stick, so it is opened as a joystick
	// without a gamepad kind. Its button 9 is "Left Shoulder" rather than "L1" or "LB".
	stick.gamepad = false;
	Attach(stick);
	Poll();
	EXPECT_EQ(m_source->KeyToString(button9, true, false).as_view(), "SDL-0 Left Shoulder");
	EXPECT_EQ(m_source->KeyToString(button0, true, false).as_view(), "SDL-0 Face South");
	EXPECT_EQ(m_source->KeyToIcon(button0).as_view(), "SDL-0  \u21A7");
}

// No controller is open here, so the style alone picks the table. Style 3 gives the glyph a Switch
// Pro pad shows for button 0, style 4 the one a plain joystick shows, and style 1 the one of the
// Xbox kinds; for button 4 it follows the Xbox One glyph, not that of the 360.
TEST_F(SDLSourceTest, GlyphStyleOverridesTheControllerKind)
{
	SDLInputSource source;
	const InputBindingKey button0 = SdlKey(0, S::Button, 0);
	{
		GlyphStyleScope style(2);
		EXPECT_EQ(source.KeyToIcon(button0).as_view(), "SDL-0  \u21E3");
		EXPECT_EQ(source.KeyToIcon(SdlKey(0, S::Axis, 5)).as_view(), "SDL-0  \u21B3");
	}
	{
		GlyphStyleScope style(3);
		EXPECT_EQ(source.KeyToIcon(button0).as_view(), "SDL-0  \u21D2");
	}
	{
		GlyphStyleScope style(1);
		EXPECT_EQ(source.KeyToIcon(button0).as_view(), "SDL-0  \u21D3");
		EXPECT_EQ(source.KeyToIcon(SdlKey(0, S::Button, 4)).as_view(), "SDL-0  \u21FA");
	}
	{
		GlyphStyleScope style(4);
		EXPECT_EQ(source.KeyToIcon(button0).as_view(), "SDL-0  \u21A7");
	}
	// The scopes have set the style back to 0, and with no pad to follow the generic glyph is the
	// result.
	EXPECT_EQ(source.KeyToIcon(button0).as_view(), "SDL-0  \u21A7");
	EXPECT_EQ(source.KeyToIcon(SdlKey(0, S::Motor, 0)).as_view(), "");
}

TEST_F(SDLSourceTest, GlyphStyleGenericIgnoresTheLabelsOfAnOpenPad)
{
	// Button 1 on this kind carries the label A, so its glyph is the one an Xbox pad shows on
	// button 0, where its own A is.
	ASSERT_TRUE(Start(OfType(SdlApi::TypeJoyConPair)));
	Attach(VirtualPadSpec());
	Poll();
	const InputBindingKey button1 = SdlKey(0, S::Button, 1);
	// Joy-Cons have no glyph table: the label decides.
	EXPECT_EQ(m_source->KeyToIcon(button1).as_view(), "SDL-0  \u21D3");
	// Set only after the first check, which needs style 0 to see the label at work. Style 4 then
	// takes the glyph from the position.
	GlyphStyleScope style(4);
	EXPECT_EQ(m_source->KeyToIcon(button1).as_view(), "SDL-0  \u21A6");
}

// --- SDL2 face-button letters -------------------------------------------------------------------

TEST_F(SDLSourceTest, LettersOnANintendoPadMapByLabelWithOneNotice)
{
	ASSERT_TRUE(Start(OfType(SdlApi::TypeSwitchPro)));
	Attach(VirtualPadSpec());
	Poll();
	// Created after the pad was opened, so the calls counted below come from reading letters and
	// not from the attachment.
	HostServiceRecorder recorder;
	LogCapture log;

	// A letter means the button that carries it. A Switch Pro pad has B, A, Y, X on buttons 0 to
	// 3, so A reads as 1, B as 0 and X as 3, and A is written back as FaceEast.
	const std::optional<InputBindingKey> a = m_source->ParseKeyString("SDL-0", "A");
	const std::optional<InputBindingKey> b = m_source->ParseKeyString("SDL-0", "B");
	const std::optional<InputBindingKey> x = m_source->ParseKeyString("SDL-0", "X");
	ASSERT_TRUE(a && b && x);
	EXPECT_EQ(a->data, 1u);
	EXPECT_EQ(b->data, 0u);
	EXPECT_EQ(x->data, 3u);
	EXPECT_TRUE(a->needs_migration);
	EXPECT_EQ(m_source->KeyToString(*a, false, true).as_view(), "SDL-0/FaceEast");

	const std::vector<HostServiceRecorder::Call> calls = recorder.Calls();
	// Three letters, one message. The notice is remembered outside the source object, which is why
	// the fixture's SetUp resets it before a test counts.
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].service, "ReportInfoAsync");
	EXPECT_EQ(calls[0].args[0], "SDL3 Migration");
	EXPECT_EQ(calls[0].args[1],
		"As part of our upgrade to SDL3, we've had to migrate your binds.\n"
		"Your controller did not match the Xbox layout and may need rebinding.\n"
		"Please verify your controller settings and amend if required.");

	// The follow-up runs at the next poll on this thread, not through Host::RunOnCPUThread.
	EXPECT_FALSE(m_base.HasValue("UI", "SDL2NintendoLayout"));
	// Reading a letter only schedules the setting; this poll writes "auto".
	Poll();
	EXPECT_EQ(BaseText("UI", "SDL2NintendoLayout"), "auto");
	// A value already present must survive: another letter and another poll leave "false" in place
	// and bring no second message.
	m_base.SetStringValue("UI", "SDL2NintendoLayout", "false");
	ASSERT_TRUE(m_source->ParseKeyString("SDL-0", "Y"));
	Poll();
	EXPECT_EQ(BaseText("UI", "SDL2NintendoLayout"), "false");
	EXPECT_EQ(recorder.Calls().size(), 1u);
	EXPECT_FALSE(log.contains("RunOnCPUThread")) << log.text();
}

// With the Xbox labels A, B, X, Y on buttons 0 to 3, letter number i reads as data i. Nothing
// moved, so there is neither a notice nor a setting written at the next poll.
TEST_F(SDLSourceTest, LettersOnAnXboxStylePadKeepTheirPlaces)
{
	ASSERT_TRUE(Start());
	Attach(VirtualPadSpec());
	Poll();
	HostServiceRecorder recorder;
	const char* letters[] = {"A", "B", "X", "Y"};
	for (std::uint32_t i = 0; i < 4; i++)
	{
		const std::optional<InputBindingKey> key = m_source->ParseKeyString("SDL-0", letters[i]);
		ASSERT_TRUE(key.has_value());
		EXPECT_EQ(key->data, i);
	}
	EXPECT_TRUE(recorder.Calls().empty());
	Poll();
	EXPECT_FALSE(m_base.HasValue("UI", "SDL2NintendoLayout"));
}

// A letter cannot be placed before the pad's labels are known, so reading it fails and its player
// number is kept. When a gamepad opens as that player, the bindings are rebuilt so that the letter
// is read again.
TEST_F(SDLSourceTest, ALetterForAnAbsentPadWaitsForItsGamepad)
{
	// Static so that the callback can count without a capture. It keeps its value if the test is
	// repeated in one process, hence the reset below.
	static int s_rebuilds = 0;
	s_rebuilds = 0;
	VMManager::RegisterInputBindingRebuild([] { s_rebuilds++; });
	ASSERT_TRUE(Start());
	VirtualPadSpec stick;
	stick.gamepad = false;
	Attach(stick);
	Poll();

	// Player 0 is a plain joystick, player 1 is absent: both wait.
	EXPECT_FALSE(m_source->ParseKeyString("SDL-0", "A").has_value());
	EXPECT_FALSE(m_source->ParseKeyString("SDL-1", "A").has_value());
	EXPECT_FALSE(m_source->ParseKeyString("SDL-1", "B").has_value());
	// Player 1 asked twice, for A and B, but is listed once.
	EXPECT_EQ(m_source->PendingMigrationIds(), (std::vector<std::int32_t>{0, 1}));

	Attach(VirtualPadSpec());
	Poll();
	ASSERT_EQ(m_source->EnumerateDevices().back().first, "SDL-1");
	// One rebuild serves both letters that waited for player 1. Player 0 stays on the list, since
	// its device is still a plain joystick.
	EXPECT_EQ(s_rebuilds, 1);
	EXPECT_EQ(m_source->PendingMigrationIds(), (std::vector<std::int32_t>{0}));
	EXPECT_EQ(m_source->ParseKeyString("SDL-1", "A")->data, 0u);
	VMManager::RegisterInputBindingRebuild(nullptr);
}

// Works on SdlApi's static conversions alone, so it needs no fixture and does not start SDL.
TEST(SdlApiTables, SDL2ControllerTypesAndFaceLabels)
{
	// SDL2 numbers its controller types apart from this source's kinds.
	const std::pair<int, std::int32_t> types[] = {
		{SDL_CONTROLLER_TYPE_UNKNOWN, SdlApi::TypeStandard},
		{SDL_CONTROLLER_TYPE_XBOX360, SdlApi::TypeXbox360},
		{SDL_CONTROLLER_TYPE_XBOXONE, SdlApi::TypeXboxOne},
		{SDL_CONTROLLER_TYPE_PS3, SdlApi::TypePS3},
		{SDL_CONTROLLER_TYPE_PS4, SdlApi::TypePS4},
		{SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, SdlApi::TypeSwitchPro},
		{SDL_CONTROLLER_TYPE_VIRTUAL, SdlApi::TypeStandard},
		{SDL_CONTROLLER_TYPE_PS5, SdlApi::TypePS5},
		{SDL_CONTROLLER_TYPE_AMAZON_LUNA, SdlApi::TypeStandard},
		{SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, SdlApi::TypeJoyConLeft},
		{SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT, SdlApi::TypeJoyConRight},
		{SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, SdlApi::TypeJoyConPair},
	};
	for (const auto& [sdl2, kind] : types)
		EXPECT_EQ(SdlApi::RealTypeFromSDL2(sdl2), kind) << sdl2;

	using L = SdlApi::Label;
	// The labels stand in button order 0 to 3. The Nintendo kinds swap both pairs against the Xbox
	// order, which is why letters move on those pads, and a plain joystick has no labels.
	const std::pair<std::int32_t, std::array<std::int32_t, 4>> labels[] = {
		{SdlApi::TypeJoystick, {L::LabelNone, L::LabelNone, L::LabelNone, L::LabelNone}},
		{SdlApi::TypeStandard, {L::LabelA, L::LabelB, L::LabelX, L::LabelY}},
		{SdlApi::TypeXboxOne, {L::LabelA, L::LabelB, L::LabelX, L::LabelY}},
		{SdlApi::TypePS3, {L::LabelCross, L::LabelCircle, L::LabelSquare, L::LabelTriangle}},
		{SdlApi::TypePS5, {L::LabelCross, L::LabelCircle, L::LabelSquare, L::LabelTriangle}},
		{SdlApi::TypeSwitchPro, {L::LabelB, L::LabelA, L::LabelY, L::LabelX}},
		{SdlApi::TypeJoyConLeft, {L::LabelB, L::LabelA, L::LabelY, L::LabelX}},
	};
	for (const auto& [kind, expected] : labels)
	{
		for (std::int32_t button = 0; button < 4; button++)
			EXPECT_EQ(SdlApi::LabelForType(kind, button), expected[static_cast<std::size_t>(button)]) << kind;
		// Button 4 is the first one past the face buttons and has no label on any of the kinds
		// listed.
		EXPECT_EQ(SdlApi::LabelForType(kind, 4), L::LabelNone);
	}
}
