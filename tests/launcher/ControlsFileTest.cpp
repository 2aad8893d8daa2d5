/*
 * Pins down the text form of a set of pad bindings and how it is kept on disk. One group of tests
 * takes text through serialize and parse, comparing both the resulting set and the list of
 * warnings; the other takes files through saveFile and loadFile in a temporary folder. The
 * expected sets are built from Bindings::defaults() and then edited, because parse lays the lines
 * of a text over the defaults. The tests share the default text and two small accessors but no
 * changing state, so they can run in any order.
 */
#include "ControlsFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kvex::input;
using kvex::test::ReadFile;
using kvex::test::TempDir;
using kvex::test::WriteFile;

namespace
{
	using Warnings = std::vector<std::string>;

	// Compared byte for byte with what serialize and saveFile produce, so a changed default,
	// comment, order of lines or blank line has to be changed here too. The stick directions are
	// none under [controller] because the [sticks] section ties whole sticks to the controller.
	const char kDefaultText[] = "# PS2 pad controls. Each line is a pad button or stick direction, then up to two\n"
								"# bindings separated by commas, or none. Missing lines keep their defaults.\n"
								"\n"
								"[keyboard]\n"
								"up = Up\n"
								"down = Down\n"
								"left = Left\n"
								"right = Right\n"
								"cross = X, Space\n"
								"circle = C\n"
								"square = Z, Keypad0\n"
								"triangle = V, Keypad1\n"
								"l1 = Q\n"
								"r1 = E\n"
								"l2 = LeftShift\n"
								"r2 = RightShift\n"
								"l3 = LeftControl\n"
								"r3 = RightControl\n"
								"start = Enter\n"
								"select = Tab\n"
								"left_stick_up = W\n"
								"left_stick_down = S\n"
								"left_stick_left = A\n"
								"left_stick_right = D\n"
								"right_stick_up = I\n"
								"right_stick_down = K\n"
								"right_stick_left = J\n"
								"right_stick_right = L\n"
								"\n"
								"[controller]\n"
								"up = DpadUp\n"
								"down = DpadDown\n"
								"left = DpadLeft\n"
								"right = DpadRight\n"
								"cross = South\n"
								"circle = East\n"
								"square = West\n"
								"triangle = North\n"
								"l1 = LeftShoulder\n"
								"r1 = RightShoulder\n"
								"l2 = LeftTrigger\n"
								"r2 = RightTrigger\n"
								"l3 = LeftStickPress\n"
								"r3 = RightStickPress\n"
								"start = Start\n"
								"select = Back\n"
								"left_stick_up = none\n"
								"left_stick_down = none\n"
								"left_stick_left = none\n"
								"left_stick_right = none\n"
								"right_stick_up = none\n"
								"right_stick_down = none\n"
								"right_stick_left = none\n"
								"right_stick_right = none\n"
								"\n"
								"# Where each PS2 stick reads the controller from: left, right or none.\n"
								"[sticks]\n"
								"left_stick = left\n"
								"left_stick_invert_x = no\n"
								"left_stick_invert_y = no\n"
								"right_stick = right\n"
								"right_stick_invert_x = no\n"
								"right_stick_invert_y = no\n";

	// Returns a reference into the set, so a test can assign both places of an action at once. The
	// numeric value of the action is the index into the array.
	BindingPair& keys(Bindings& bindings, Action action)
	{
		return bindings.keyboard[static_cast<int>(action)];
	}

	// The same access for the controller section; the two sections are separate arrays sharing one
	// order of actions.
	BindingPair& pad(Bindings& bindings, Action action)
	{
		return bindings.controller[static_cast<int>(action)];
	}

	TEST(ControlsFile, DefaultsWriteTheDocumentedTextAndReadBackWithoutWarnings)
	{
		// Both directions are checked against the literal text, so a mistake made alike in writing
		// and reading can't cancel itself out.
		EXPECT_EQ(serialize(Bindings::defaults()), kDefaultText);
		Warnings warnings;
		EXPECT_EQ(parse(kDefaultText, &warnings), Bindings::defaults());
		EXPECT_EQ(warnings, Warnings{});
		// CR LF line ends and a missing final line end read the same.
		std::string crlf;
		// Turns each LF into CR LF one character at a time, leaving all other text as it is.
		for (const char c : std::string(kDefaultText))
			crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
		// Drops the final CR LF, two characters, so the last setting ends at the very end of the
		// text.
		crlf.resize(crlf.size() - 2);
		EXPECT_EQ(parse(crlf, &warnings), Bindings::defaults());
		EXPECT_EQ(warnings, Warnings{});
	}

	// Sets made of everything a file can name round-trip exactly.
	TEST(ControlsFile, AnySetOfNamedInputsReadsBackAsWritten)
	{
		// Collects the key codes below 400 that have an id. Codes without one are left out because
		// the file stores ids and has no way to name them.
		std::vector<Binding> keyChoices;
		for (std::int32_t code = 0; code < 400; code++)
		{
			if (!keyId(code).empty())
				keyChoices.push_back(Binding::key(code));
		}
		std::vector<Binding> padChoices;
		// Buttons are taken without asking for an id, so a button added without one would show up
		// here as a failed round trip.
		for (int button = 0; button < kGamepadButtonCount; button++)
			padChoices.push_back(Binding::button(static_cast<GamepadButton>(button)));
		for (int axis = 0; axis < kGamepadAxisCount; axis++)
		{
			// An axis direction counts only if it has an id of its own, since one without can't be
			// written and read back.
			for (const int direction : {-1, 1})
			{
				const Binding binding = Binding::axis(static_cast<GamepadAxis>(axis), direction);
				if (!bindingId(binding).empty())
					padChoices.push_back(binding);
			}
		}
		// Each run tries other sets. The trace prints the seed with a failure; putting that number
		// here in place of the random device repeats the run.
		const unsigned seed = std::random_device{}();
		SCOPED_TRACE(::testing::Message() << "seed " << seed);
		std::mt19937 random(seed);
		// Picks one of the choices or, with the same chance, no binding. With 3 choices the index
		// is 0 to 3, and 3 stands for none.
		const auto pick = [&random](const std::vector<Binding>& choices) {
			const std::size_t index = random() % (choices.size() + 1);
			return index == choices.size() ? Binding{} : choices[index];
		};
		for (int round = 0; round < 200; round++)
		{
			Bindings bindings;
			for (int n = 0; n < kActionCount; n++)
			{
				// The picks are independent, so one key may fill both places of an action or
				// appear under several actions. Such duplicates have to survive the round trip as
				// well.
				bindings.keyboard[n] = {pick(keyChoices), pick(keyChoices)};
				bindings.controller[n] = {pick(padChoices), pick(padChoices)};
			}
			// The remainder by 3 covers the sources left, right and none; a further source would
			// need a larger divisor to be tried at all.
			bindings.leftStick = {static_cast<StickSource>(random() % 3), random() % 2 == 0, random() % 2 == 0};
			bindings.rightStick = {static_cast<StickSource>(random() % 3), random() % 2 == 0, random() % 2 == 0};

			// A pair whose first place is empty reads back with its second binding first.
			Bindings expected = bindings;
			// The file lists only the bindings that exist, so {none, X} is written as X alone and
			// comes back as {X, none}. Swapping a pair of two empty places changes nothing.
			for (auto* pairs : {&expected.keyboard, &expected.controller})
			{
				for (BindingPair& pair : *pairs)
				{
					if (pair[0].kind == BindingKind::None)
						std::swap(pair[0], pair[1]);
				}
			}
			Warnings warnings;
			// An assertion rather than an expectation, so the run stops at the first bad set and
			// prints its text instead of reporting up to 200 of them.
			ASSERT_EQ(parse(serialize(bindings), &warnings), expected) << serialize(bindings);
			ASSERT_EQ(warnings, Warnings{});
		}
	}

	// One text with everything parse should make of it. The function edits a copy of the defaults,
	// so a case states only what differs, and an empty function means that no line of the text
	// took effect.
	struct ParseCase
	{
		const char* name;
		const char* text;
		// Compared as a whole list, so order counts and an extra warning fails the case. Line
		// numbers start at 1 and include blank lines and comments.
		Warnings warnings;
		// Changes the defaults into what the text should give.
		std::function<void(Bindings&)> expect;
	};

	TEST(ControlsFile, UnusableLinesWarnWithTheirLineNumbersAndTheRestStillCounts)
	{
		// A named action is replaced as a pair, not merged: "cross = Foo, X" gives {X, none},
		// losing the default Space, and "cross = Space" under [controller] leaves both places
		// empty. In the case with F and a long number, the first item is refused with a warning
		// and f2 moves up into the first place as key 291.
		const ParseCase cases[] = {
			{"an unknown binding keeps the valid ones", "[keyboard]\ncross = Foo, X\n", {"line 2: unknown binding Foo"},
				[](Bindings& b) { keys(b, Action::Cross) = {Binding::key('X'), Binding{}}; }},
			{"more than two bindings", "[keyboard]\ncross = X, Space, C\n",
				{"line 2: only the first 2 bindings are used"},
				[](Bindings& b) { keys(b, Action::Cross) = {Binding::key('X'), Binding::key(' ')}; }},
			{"a key in the controller section", "[controller]\ncross = Space\n",
				{"line 2: Space is not a controller input"}, [](Bindings& b) { pad(b, Action::Cross) = {}; }},
			{"a controller input in the keyboard section", "[KEYBOARD]\ncircle = c, South, LeftX-\n",
				{"line 2: South is not a key", "line 2: LeftX- is not a key"},
				[](Bindings& b) { keys(b, Action::Circle) = {Binding::key('C'), Binding{}}; }},
			{"a setting before any header", "\n\n# first\ncross = X\n[keyboard]\n",
				{"line 4: setting outside a section"}, [](Bindings&) {}},
			{"a setting after an unknown section", "[keyboard]\n[mouse]\ncross = C\n[Controller]\ncross = East\n",
				{"line 2: unknown section [mouse]", "line 3: setting outside a section"},
				[](Bindings& b) { pad(b, Action::Cross) = {Binding::button(GamepadButton::East), Binding{}}; }},
			{"blank lines before the first bad line count", "\n\n\n  \n[keyboard]\nsquare\n",
				{"line 6: expected name = value"}, [](Bindings&) {}},
			{"an empty value unbinds without a warning", "[keyboard]\ncross =\nup = none\n", {},
				[](Bindings& b) {
					// An empty value and the word none both clear the two places, which differs
					// from leaving the line out, where the defaults stay.
					keys(b, Action::Cross) = {};
					keys(b, Action::Up) = {};
				}},
			{"empty items and none are skipped", "[controller]\nup = , none, North,\n", {},
				[](Bindings& b) { pad(b, Action::Up) = {Binding::button(GamepadButton::North), Binding{}}; }},
			{"an unknown pad input changes nothing", "[keyboard]\njump = X\n", {"line 2: unknown pad input jump"},
				[](Bindings&) {}},
			{"a later line overrides an earlier one", "[keyboard]\ncross = C\nCROSS = B\n", {},
				[](Bindings& b) { keys(b, Action::Cross) = {Binding::key('B'), Binding{}}; }},
			{"comments and a bracket without its end", "; note\n[keyboard\n# x\n[sticks]\n[keyboard = 1\n",
				{"line 2: expected name = value", "line 5: unknown stick setting [keyboard"}, [](Bindings&) {}},
			{"stick settings", "[sticks]\nright_stick = NONE\nleft_stick_invert_x = On\nleft_stick_invert_y = 1\n",
				{},
				[](Bindings& b) {
					// The words NONE and On are accepted in any case here, unlike the setting
					// names before the equals sign.
					b.rightStick.source = StickSource::None;
					b.leftStick.invertX = true;
					b.leftStick.invertY = true;
				}},
			{"stick names are compared with case", "[sticks]\nLeft_Stick = right\n",
				{"line 2: unknown stick setting Left_Stick"}, [](Bindings&) {}},
			{"bad stick words leave the setting", "[sticks]\nleft_stick = up\nright_stick_invert_y = maybe\n",
				{"line 2: stick source must be left, right or none", "line 3: expected yes or no"},
				[](Bindings&) {}},
			{"unknown stick settings", "[sticks]\nleft_stick_invert_z = yes\nleft = right\n",
				{"line 2: unknown stick setting left_stick_invert_z", "line 3: unknown stick setting left"},
				[](Bindings&) {}},
			{"F and a number too long for 32 bits", "[keyboard]\nl1 = F99999999999, f2\n",
				{"line 2: unknown binding F99999999999"},
				[](Bindings& b) { keys(b, Action::L1) = {Binding::key(291), Binding{}}; }},
			{"white space around everything", " \t[ controller ]\r\n  start\t=  Guide ,  RightTrigger \r\n", {},
				[](Bindings& b) {
					// Both kinds of controller input can share a pair. RightTrigger carries no
					// sign in the text and reads as the positive direction of its axis.
					pad(b, Action::Start) = {Binding::button(GamepadButton::Guide),
						Binding::axis(GamepadAxis::RightTrigger, 1)};
				}},
		};
		for (const ParseCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			Bindings expected = Bindings::defaults();
			// Applied to a fresh copy of the defaults for each case, so no case sees the edits of
			// another.
			c.expect(expected);
			Warnings warnings;
			EXPECT_EQ(parse(c.text, &warnings), expected);
			EXPECT_EQ(warnings, c.warnings);
			// Without a list the result is the same.
			EXPECT_EQ(parse(c.text), expected);
		}
	}

	TEST(ControlsFile, LoadReplacesTheWholeSetAndFailsWithoutChangingIt)
	{
		TempDir dir;
		Bindings bindings;
		// U is not the default for Up, so the set can be told from the defaults and a load that
		// changes it on failure is noticed.
		keys(bindings, Action::Up) = {Binding::key('U'), Binding{}};
		const Bindings before = bindings;

		EXPECT_FALSE(loadFile(dir.file("missing.ini"), bindings));
		EXPECT_EQ(bindings, before);
		// A folder opens on Linux but cannot be read.
		EXPECT_FALSE(loadFile(dir.path(), bindings));
		EXPECT_EQ(bindings, before);

		WriteFile(dir.file("empty.ini"), "");
		// An empty file is a valid one. U is gone afterwards, which shows that loading starts from
		// the defaults and not from the set passed in.
		EXPECT_TRUE(loadFile(dir.file("empty.ini"), bindings));
		EXPECT_EQ(bindings, Bindings::defaults());

		WriteFile(dir.file("one.ini"), "\n[keyboard]\nup = F3\nup = Nothing\n");
		Warnings warnings;
		EXPECT_TRUE(loadFile(dir.file("one.ini"), bindings, &warnings));
		Bindings expected = Bindings::defaults();
		keys(expected, Action::Up) = {};
		EXPECT_EQ(bindings, expected);
		EXPECT_EQ(warnings, Warnings{"line 4: unknown binding Nothing"});
	}

	TEST(ControlsFile, SaveReplacesTheFileWholeAndKeepsItsMode)
	{
		TempDir dir;
		// A space and a two-byte UTF-8 letter in the name check that the path is used as plain
		// bytes.
		const std::string path = dir.file("controls \xc3\xa9.ini");
		Bindings bindings = Bindings::defaults();
		ASSERT_TRUE(saveFile(path, bindings));
		EXPECT_EQ(ReadFile(path), kDefaultText);

		// A second name for the old file keeps the old text: the new text went into a new file
		// that took the name over, not into the old file's bytes.
		ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
		// A hard link shares the old file's bytes and mode, so it shows whether those bytes were
		// written over.
		const std::string link = dir.file("old.ini");
		ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
		// Makes the new text differ from the default text, without which the two names would read
		// alike in either case.
		keys(bindings, Action::Cross) = {};
		ASSERT_TRUE(saveFile(path, bindings));
		EXPECT_EQ(ReadFile(link), kDefaultText);
		EXPECT_EQ(ReadFile(path), serialize(bindings));
		struct stat info;
		ASSERT_EQ(::stat(path.c_str(), &info), 0);
		// The mask removes the file type bits of st_mode and keeps the permissions, here the 0640
		// set before the second save.
		EXPECT_EQ(info.st_mode & 07777, 0640u);

		// Only the file itself is left in the folder.
		ASSERT_EQ(::unlink(link.c_str()), 0);
		// With the link gone, a temporary file left behind by either save would appear as a second
		// name.
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
			names.push_back(entry.path().filename().string());
		EXPECT_EQ(names, std::vector<std::string>{"controls \xc3\xa9.ini"});
	}

	TEST(ControlsFile, SaveFollowsALinkToTheRealFile)
	{
		TempDir dir;
		const std::string real = dir.file("real.ini");
		const std::string link = dir.file("link.ini");
		WriteFile(real, "old");
		// The link holds the full path of the real file.
		ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
		ASSERT_TRUE(saveFile(link, Bindings::defaults()));
		// Putting a new file in place under the link's own name would turn the link into an
		// ordinary file and leave the real one reading "old".
		EXPECT_TRUE(std::filesystem::is_symlink(link));
		EXPECT_EQ(ReadFile(real), kDefaultText);
	}

	TEST(ControlsFile, SaveFailsWithoutTouchingWhatIsThere)
	{
		TempDir dir;
		EXPECT_FALSE(saveFile("", Bindings::defaults()));
		// saveFile does not create missing folders, so a caller that wants one has to make it
		// first.
		EXPECT_FALSE(saveFile(dir.file("no folder/controls.ini"), Bindings::defaults()));
		EXPECT_FALSE(std::filesystem::exists(dir.file("no folder")));
		// A folder in the file's place stays a folder, with what it holds.
		const std::string folder = dir.file("controls.ini");
		ASSERT_TRUE(std::filesystem::create_directory(folder));
		WriteFile(folder + "/inside", "kept");
		EXPECT_FALSE(saveFile(folder, Bindings::defaults()));
		EXPECT_EQ(ReadFile(folder + "/inside"), "kept");
		// The folder must be the only entry, so the failed save has also removed any temporary
		// file it made next to it.
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
	}
} // namespace
