// Binding texts: the grammar of one part as a table (key, canonical text, display text), chord
// splitting, writing whole bindings, display rewriting with glyphs, the order in which sources are
// asked, and the messages of bad texts.

#include "HostKeyNames.h"
#include "InputTestFixture.h"
#include "LogCapture.h"

#include <optional>

using namespace kvex::test;

namespace
{
	using Type = InputBindingInfo::Type;

	// These are the plain numbers as they sit in the key's fields, so the tables pin the stored
	// values and not merely the names of the enumerators.
	constexpr std::uint32_t kKeyboard = 0, kPointer = 1, kSDL = 2, kDInput = 3, kXInput = 4;
	constexpr std::uint32_t kButton = 0, kAxis = 1, kHat = 2, kMotor = 3;
	constexpr std::uint32_t kNone = 0, kNegate = 1, kFull = 2;

	// The fields of a key in the order the tables write them. invert comes last with a default, so
	// a row without inversion can leave it out.
	struct ExpectedKey
	{
		std::uint32_t type, index, subtype, modifier, data;
		std::uint32_t invert = 0;
	};

	// needs_migration and the unused bits stay zero here. A parsed key that had them set would
	// therefore fail the comparison of raw bits.
	InputBindingKey MakeKey(const ExpectedKey& e)
	{
		InputBindingKey key = {};
		key.source_type = e.type;
		key.source_index = e.index;
		key.source_subtype = e.subtype;
		key.modifier = e.modifier;
		key.invert = e.invert;
		key.data = e.data;
		return key;
	}

	// FormatBindingForDisplay rewrites its text in place. Its result is dropped here, so a binding
	// that converts to nothing comes back as it went in.
	std::string Display(std::string_view binding, bool icons)
	{
		SmallString<256> text(binding);
		InputManager::FormatBindingForDisplay(text, icons);
		return std::string(text.as_view());
	}

	class InputBindingStringsTest : public InputManagerTest
	{
	protected:
		// Held in an optional so that a test can take the host's key names away halfway through by
		// resetting it.
		std::optional<HostKeyNames> m_keys{std::in_place};
	};
} // namespace

TEST_F(InputBindingStringsTest, EveryPartFormParsesWritesBackAndDisplays)
{
	// The written text can differ from the one parsed: Button0 comes back as LeftButton, and
	// pointer index 258 is cut to 258 - 256 = 2. Numbered pointer buttons are displayed from 1, so
	// Button3 shows as Button4, and the highest accepted number, 2147483647, has to show as
	// 2147483648 without turning negative. The SDL, DInput and XInput rows are answered by the
	// fixture's fake sources, so their numbering and display texts are those of the fakes.
	const struct
	{
		const char* part;
		ExpectedKey key;
		const char* written;
		const char* display;
	} cases[] = {
		{"Pointer-0/X+", {kPointer, 0, kAxis, kNone, 0}, "Pointer-0/X+", "Pointer-0 X+"},
		{"Pointer-0/X-", {kPointer, 0, kAxis, kNegate, 0}, "Pointer-0/X-", "Pointer-0 X-"},
		{"Pointer-1/Y+", {kPointer, 1, kAxis, kNone, 1}, "Pointer-1/Y+", "Pointer-1 Y+"},
		{"Pointer-0/Y-", {kPointer, 0, kAxis, kNegate, 1}, "Pointer-0/Y-", "Pointer-0 Y-"},
		{"Pointer-3/WheelX-", {kPointer, 3, kAxis, kNegate, 2}, "Pointer-3/WheelX-", "Pointer-3 Wheel X-"},
		{"Pointer-0/WheelX+", {kPointer, 0, kAxis, kNone, 2}, "Pointer-0/WheelX+", "Pointer-0 Wheel X+"},
		{"Pointer-0/WheelY+", {kPointer, 0, kAxis, kNone, 3}, "Pointer-0/WheelY+", "Pointer-0 Wheel Y+"},
		{"Pointer-7/WheelY-", {kPointer, 7, kAxis, kNegate, 3}, "Pointer-7/WheelY-", "Pointer-7 Wheel Y-"},
		{"Pointer-0/LeftButton", {kPointer, 0, kButton, kNone, 0}, "Pointer-0/LeftButton", "Pointer-0 Left Button"},
		{"Pointer-1/RightButton", {kPointer, 1, kButton, kNone, 1}, "Pointer-1/RightButton", "Pointer-1 Right Button"},
		{"Pointer-0/MiddleButton", {kPointer, 0, kButton, kNone, 2}, "Pointer-0/MiddleButton", "Pointer-0 Middle Button"},
		{"Pointer-0/Button0", {kPointer, 0, kButton, kNone, 0}, "Pointer-0/LeftButton", "Pointer-0 Left Button"},
		{"Pointer-0/Button2", {kPointer, 0, kButton, kNone, 2}, "Pointer-0/MiddleButton", "Pointer-0 Middle Button"},
		{"Pointer-1/Button3", {kPointer, 1, kButton, kNone, 3}, "Pointer-1/Button3", "Pointer-1 Button4"},
		{"Pointer-2/Button7", {kPointer, 2, kButton, kNone, 7}, "Pointer-2/Button7", "Pointer-2 Button8"},
		{"Pointer-0/Button2147483647", {kPointer, 0, kButton, kNone, 2147483647u}, "Pointer-0/Button2147483647",
			"Pointer-0 Button2147483648"},
		// The index is 8 bits wide; the digits end at the first non-digit.
		{"Pointer-258/X+", {kPointer, 2, kAxis, kNone, 0}, "Pointer-2/X+", "Pointer-2 X+"},
		{"Pointer-04x/Y+", {kPointer, 4, kAxis, kNone, 1}, "Pointer-4/Y+", "Pointer-4 Y+"},
		{"Keyboard/A", {kKeyboard, 0, kButton, kNone, 0x41}, "Keyboard/A", "Keyboard A"},
		{"Keyboard/F1", {kKeyboard, 0, kButton, kNone, 0xffbe}, "Keyboard/F1", "Keyboard F1"},
		{"Keyboard/Shift", {kKeyboard, 0, kButton, kNone, 0xffe1}, "Keyboard/Shift", "Keyboard Shift"},
		{"SDL-1/+Axis2", {kSDL, 1, kAxis, kNone, 2}, "SDL-1/+Axis2", "SDL-1 +Axis2"},
		{"SDL-0/-Axis0", {kSDL, 0, kAxis, kNegate, 0}, "SDL-0/-Axis0", "SDL-0 -Axis0"},
		{"DInput-0/Hat0Left", {kDInput, 0, kHat, kNone, 3}, "DInput-0/Hat0Left", "DInput-0 Hat0Left"},
		{"XInput-2/FullAxis1~", {kXInput, 2, kAxis, kFull, 1, 1}, "XInput-2/FullAxis1~", "XInput-2 FullAxis1~"},
		{"XInput-3/Button12", {kXInput, 3, kButton, kNone, 12}, "XInput-3/Button12", "XInput-3 Button12"},
		{"SDL-0/LargeMotor", {kSDL, 0, kMotor, kNone, 0}, "SDL-0/LargeMotor", "SDL-0 LargeMotor"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.part);
		const std::optional<InputBindingKey> key = InputManager::ParseBindingKey(c.part);
		ASSERT_TRUE(key.has_value());
		// Comparing the raw bits checks all fields at once, including those a row does not list.
		EXPECT_EQ(key->bits, MakeKey(c.key).bits);
		EXPECT_EQ(InputManager::KeyToString(Type::Button, *key, false), c.written);
		// What is written reads back as the same key.
		const std::optional<InputBindingKey> again = InputManager::ParseBindingKey(c.written);
		ASSERT_TRUE(again.has_value());
		EXPECT_EQ(again->bits, key->bits);
		EXPECT_EQ(Display(c.part, false), c.display);
	}
}

TEST_F(InputBindingStringsTest, MalformedAndUnknownPartsFail)
{
	// A button number has to run to the end of the text, so Button1x fails, although trailing
	// characters after a device index are accepted. Both numbers stop at 2147483647: the index is
	// checked against that limit before it is cut to 8 bits, so 2147483648 fails where 258 wraps.
	// Names are matched by case and in full, which rules out leftbutton and LeftButtonX.
	const char* const cases[] = {
		"", "NoSlash", "Pointer-0/X", "Pointer-0/X+-", "Pointer-0/Xx", "Pointer-/X+", "Pointer--1/X+", "Pointer-0/Button",
		"Pointer/X+", "PointerX0/X+", "Pointer-0/Buttonx", "Pointer-0/Button-1", "Pointer-0/Button1x",
		"Pointer-0/Button2147483648", "Pointer-2147483648/X+", "Pointer-0/Z+", "Pointer-0/leftbutton",
		"Pointer-0/LeftButtonX", "Pointer-0/Wheel+", "Pointer-0/WheelZ+", "Keyboard/NoSuchKey", "Keyboard/",
		"KeyboardX/A", "Keyboard2/A", "XInput-0/Nothing", "XInput-x/Button0", "Mystery-0/Button0",
	};
	for (const char* part : cases)
		EXPECT_FALSE(InputManager::ParseBindingKey(part).has_value()) << part;
}

TEST_F(InputBindingStringsTest, KeyboardPartsNeedTheHostsKeyNames)
{
	// The same text has to parse first, so that the failure after the reset can only come from the
	// missing names.
	ASSERT_TRUE(InputManager::ParseBindingKey("Keyboard/A").has_value());
	m_keys.reset();
	EXPECT_FALSE(InputManager::ParseBindingKey("Keyboard/A").has_value());
	SmallString<256> text("Keyboard/A");
	// Display has to parse the part before it can rewrite it, so without the names it reports
	// false and leaves the text alone.
	EXPECT_FALSE(InputManager::FormatBindingForDisplay(text, true));
	EXPECT_EQ(text.as_view(), "Keyboard/A");
}

TEST_F(InputBindingStringsTest, SourcesAreAskedInOrderOnlyWhenStartedWhileDisplayAsksAll)
{
	// Three sources that all claim the same device text: the first asked wins.
	FakeInputSource sdl(InputSourceType::SDL, "Pad"), dinput(InputSourceType::DInput, "Pad"),
		xinput(InputSourceType::XInput, "Pad");
	// These take over the slots of the fixture's sources, which are put back further down before
	// the local ones go out of scope.
	for (FakeInputSource* source : {&sdl, &dinput, &xinput})
		source->Place();
	const std::vector<std::string> asked = {"Parse Pad-0/Button1"};

	// The two are started in the opposite order to their slots, which shows that the slot order
	// decides and not the order of starting.
	xinput.SetStarted(true);
	dinput.SetStarted(true);
	std::optional<InputBindingKey> key = InputManager::ParseBindingKey("Pad-0/Button1");
	ASSERT_TRUE(key.has_value());
	EXPECT_EQ(key->source_type, kDInput);
	// SDL comes first in the order but is not started, so it is passed over without being asked.
	// XInput is not reached because DInput has already claimed the text.
	EXPECT_TRUE(sdl.Calls().empty());
	EXPECT_EQ(dinput.Calls(), asked);
	EXPECT_TRUE(xinput.Calls().empty());

	// Once SDL is started as well, it takes the same text away from DInput.
	sdl.SetStarted(true);
	key = InputManager::ParseBindingKey("Pad-0/Button1");
	ASSERT_TRUE(key.has_value());
	EXPECT_EQ(key->source_type, kSDL);

	// Keyboard and pointer texts never reach the sources.
	for (FakeInputSource* source : {&sdl, &dinput, &xinput})
		source->ClearCalls();
	// Both texts are malformed, yet their prefix alone keeps them from being offered to the
	// sources as a fallback.
	EXPECT_FALSE(InputManager::ParseBindingKey("KeyboardX/A").has_value());
	EXPECT_FALSE(InputManager::ParseBindingKey("Pointer-x/A").has_value());
	EXPECT_TRUE(sdl.Calls().empty());

	// None started: nothing parses, nothing is asked; display asks them all the same.
	for (FakeInputSource* source : {&sdl, &dinput, &xinput})
		source->SetStarted(false);
	EXPECT_FALSE(InputManager::ParseBindingKey("Pad-0/Button1").has_value());
	EXPECT_TRUE(sdl.Calls().empty());
	EXPECT_EQ(Display("Pad-0/Button1", false), "Pad-0 Button1");
	// SDL is asked although it is stopped, and since it claims the text the search ends there.
	EXPECT_EQ(sdl.Calls(), asked);
	EXPECT_TRUE(dinput.Calls().empty());

	// Display goes on to the next source when one declines.
	for (FakeInputSource* source : {&m_sdl, &m_dinput, &m_xinput})
		source->Place();
	EXPECT_EQ(Display("XInput-1/Button2", false), "XInput-1 Button2");
	// The first two fakes accept only their own prefix, so each is asked once and declines before
	// XInput answers.
	EXPECT_EQ(m_sdl.Calls(), (std::vector<std::string>{"Parse XInput-1/Button2"}));
	EXPECT_EQ(m_dinput.Calls(), (std::vector<std::string>{"Parse XInput-1/Button2"}));
}

TEST_F(InputBindingStringsTest, ChordsSplitIntoTrimmedNonEmptyParts)
{
	using Parts = std::vector<std::string_view>;
	// Splitting does not judge the parts: x and a are kept like real ones, and there is no limit
	// of four here, as the row with five parts shows. Spaces, tabs and line breaks are trimmed,
	// and empty parts between or around the separators vanish.
	const struct
	{
		const char* binding;
		Parts parts;
	} cases[] = {
		{"", {}},
		{"   ", {}},
		{" & & ", {}},
		{"XInput-0/A", {"XInput-0/A"}},
		{"  XInput-0/A  &  XInput-0/B  ", {"XInput-0/A", "XInput-0/B"}},
		{"\tXInput-0/A&\nXInput-0/B", {"XInput-0/A", "XInput-0/B"}},
		{"&&XInput-0/A&", {"XInput-0/A"}},
		{"XInput-0/A&x", {"XInput-0/A", "x"}},
		{"Keyboard/Shift&Keyboard/F1", {"Keyboard/Shift", "Keyboard/F1"}},
		{"a&b&c&d&e", {"a", "b", "c", "d", "e"}},
	};
	// The parts are views into the binding text, so that text has to outlive them, as the literals
	// here do.
	for (const auto& c : cases)
		EXPECT_EQ(InputManager::SplitChordParts(c.binding), c.parts) << c.binding;
}

TEST_F(InputBindingStringsTest, WholeBindingsAreWrittenCompletelyOrNotAtAll)
{
	// The optionals are dereferenced unchecked, so these texts have to be ones that parse. The
	// keyboard ones depend on the key names held by the test class.
	const InputBindingKey shift = *InputManager::ParseBindingKey("Keyboard/Shift");
	const InputBindingKey f1 = *InputManager::ParseBindingKey("Keyboard/F1");
	const InputBindingKey pad = *InputManager::ParseBindingKey("SDL-1/Button4");
	InputBindingKey nameless = f1;
	// No host key has this code, so the key is well formed but has no text.
	nameless.data = 0x1234567;
	InputBindingKey fullAxis = *InputManager::ParseBindingKey("Pointer-1/Y-");
	// Pointer texts have no full-axis form, which makes this a key that parsing could not have
	// produced.
	fullAxis.modifier = kFull;
	InputBindingKey bigAxis = fullAxis;
	// Pointer axes are numbered 0 to 3, from X to WheelY, so 4 is the first one without a name.
	bigAxis.data = 4;
	InputBindingKey hatPointer = fullAxis;
	hatPointer.source_subtype = kHat;
	// Type 9 belongs to none of the sources, which end at 4.
	const InputBindingKey unknownSource = MakeKey({9, 0, kButton, kNone, 1});

	const InputBindingKey chord[] = {shift, f1, pad};
	// The count decides how much of the array is used: 3 writes the whole chord, 1 only its first
	// key, and 0 gives an empty text.
	EXPECT_EQ(InputManager::KeysToBindingString(Type::Button, chord, 3, false), "Keyboard/Shift & Keyboard/F1 & SDL-1/Button4");
	EXPECT_EQ(InputManager::KeysToBindingString(Type::Macro, chord, 1, false), "Keyboard/Shift");
	EXPECT_EQ(InputManager::KeysToBindingString(Type::Button, chord, 0, false), "");

	const InputBindingKey broken[] = {shift, nameless};
	// One key without a text empties the whole result. Writing just Keyboard/Shift would turn the
	// chord into a different, shorter binding.
	EXPECT_EQ(InputManager::KeysToBindingString(Type::Button, broken, 2, false), "");
	const InputBindingKey strange[] = {shift, unknownSource};
	EXPECT_EQ(InputManager::KeysToBindingString(Type::Button, strange, 2, false), "");

	// Pointer axes carry only their half.
	EXPECT_EQ(InputManager::KeyToString(Type::Axis, fullAxis, false), "Pointer-1/Y+");
	EXPECT_EQ(InputManager::KeyToString(Type::Axis, bigAxis, false), "");
	EXPECT_EQ(InputManager::KeyToString(Type::Axis, hatPointer, false), "");
	// The pointer and keyboard writers check the source type themselves and give an empty text for
	// a key that is not theirs.
	EXPECT_EQ(InputManager::PointerKeyToString(shift, false).as_view(), "");
	EXPECT_EQ(InputManager::KeyboardKeyToString(pad, true).as_view(), "");
	EXPECT_EQ(InputManager::KeyboardKeyToString(nameless, true).as_view(), "");
}

TEST_F(InputBindingStringsTest, PointerAndDeviceBindingsNameTheDeviceOfTheFirstKey)
{
	// A capture from pointer 0's right button names pointer 0, whatever the button's number.
	const InputBindingKey right0 = *InputManager::ParseBindingKey("Pointer-0/RightButton");
	const InputBindingKey x2 = *InputManager::ParseBindingKey("Pointer-2/X-");
	const InputBindingKey pad = *InputManager::ParseBindingKey("XInput-3/+Axis1");
	const InputBindingKey key = *InputManager::ParseBindingKey("Keyboard/Q");
	// For these two binding types the input within the device is left out. The keyboard has no
	// index, so its name stands alone.
	const struct
	{
		Type type;
		InputBindingKey key;
		const char* text;
	} cases[] = {
		{Type::Pointer, right0, "Pointer-0"},
		{Type::Pointer, x2, "Pointer-2"},
		{Type::Device, right0, "Pointer-0"},
		{Type::Device, pad, "XInput-3"},
		{Type::Device, key, "Keyboard"},
		{Type::Pointer, MakeKey({9, 0, kButton, kNone, 1}), ""},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(InputManager::KeyToString(c.type, c.key, false), c.text) << c.text;
		// The second key is there to be ignored: just the first one is written, and the result
		// stays empty when that one has no text, even though the second does.
		const InputBindingKey pair[] = {c.key, right0};
		EXPECT_EQ(InputManager::KeysToBindingString(c.type, pair, 2, false), c.text);
	}
}

TEST_F(InputBindingStringsTest, DisplayUsesGlyphsWhereThereAreSome)
{
	// The fake source gets a glyph for a single input, so Button0 and Button1 show the cases with
	// and without one.
	m_xinput.SetIcon(0, "Button0", "\xe2\x92\xb6");
	// A glyph from a source keeps the device name in front, while pointer and keyboard glyphs
	// replace the whole part. Pointer glyphs run upward from U+278A for button 0, so Button4 gives
	// U+278E; Button5 has none and falls back to its text. The & between parts becomes a + in the
	// display.
	const struct
	{
		const char* binding;
		bool icons;
		const char* display;
	} cases[] = {
		// The source's glyph, then the pointer button glyph U+278A.
		{"XInput-0/Button0 & Pointer-0/LeftButton", true, "XInput-0 \xe2\x92\xb6 + \xe2\x9e\x8a"},
		// No glyph for this input: its display text.
		{"XInput-0/Button1 & Pointer-0/LeftButton", true, "XInput-0 Button1 + \xe2\x9e\x8a"},
		{"XInput-0/Button0 & Pointer-0/LeftButton", false, "XInput-0 Button0 + Pointer-0 Left Button"},
		{"Pointer-1/Button4", true, "\xe2\x9e\x8e"},
		{"Pointer-1/Button5", true, "Pointer-1 Button6"},
		{"Pointer-1/X-", true, "Pointer-1 X-"},
		{"Keyboard/Shift & Keyboard/F1", true, "\xe2\x87\xa7 + Keyboard F1"},
		{"Keyboard/Shift & Keyboard/F1", false, "Keyboard Shift + Keyboard F1"},
		// Parts that convert to nothing stay as written, between converted ones.
		{" Keyboard/F2 &KeyboardX/A& Pointer-0/Q+ &Mystery-1/B ", false, "Keyboard F2 + KeyboardX/A + Pointer-0/Q+ + Mystery-1/B"},
		{"Keyboard/F2 & NoSlash", false, "Keyboard F2 + "},
	};
	for (const auto& c : cases)
		EXPECT_EQ(Display(c.binding, c.icons), c.display) << c.binding;
}

TEST_F(InputBindingStringsTest, DisplayLeavesTextThatConvertsToNothingUntouched)
{
	const char* const cases[] = {"", "   ", "Mystery-0/Button0", "Keyboard/NoSuchKey & KeyboardY/A", "Pointer-0/X"};
	for (const char* binding : cases)
	{
		SmallString<256> text(binding);
		// With no part converted the original stays exactly as it was, including the & between two
		// unknown parts and a text of blanks only.
		EXPECT_FALSE(InputManager::FormatBindingForDisplay(text, true)) << binding;
		EXPECT_EQ(text.as_view(), binding);
	}
}

TEST_F(InputBindingStringsTest, BadBindingsAreLoggedAtTheirLevels)
{
	// The handler does nothing, because this test is about the messages and not about input
	// reaching a binding.
	const auto handler = InputManager::InputButtonHandler([](std::int32_t) {});
	{
		LogCapture info(LogLevel::Info);
		// The first text has no slash and is reported twice, first as malformed and then as an
		// invalid binding. The second has the right shape but no direction, so it is only invalid.
		// The third consists of good parts, but five are more than the limit of 4, so the whole
		// chord is refused instead of being cut short.
		Bind({"NoSlash", "Pointer-0/X", "SDL-0/Button0 & SDL-0/Button1 & SDL-0/Button2 & SDL-0/Button3 & SDL-0/Button4"},
			handler);
		EXPECT_EQ(info.lines(), (std::vector<std::string>{
									"Malformed binding: 'NoSlash'",
									"Invalid binding: 'NoSlash'",
									"Invalid binding: 'Pointer-0/X'",
									"Too many chord parts, max is 4 (SDL-0/Button0 & SDL-0/Button1 & SDL-0/Button2 & "
									"SDL-0/Button3 & SDL-0/Button4)",
								}));
	}
	// The same bad text is bound again with the capture set to warnings. Nothing may show up,
	// which proves that these messages stay below that level.
	LogCapture warnings(LogLevel::Warning);
	Bind({"NoSlash"}, handler);
	EXPECT_TRUE(warnings.lines().empty());
	// None of them bound anything.
	EXPECT_FALSE(InputManager::ProcessEvent(*InputManager::ParseBindingKey("SDL-0/Button0"), 1.0f, false));
}
