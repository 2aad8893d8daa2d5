/*
 * Drives the launcher's controls tab through clicks, key events and scripted controller states,
 * then checks its slots, its status line and the file it saves. A click or startCapture opens a
 * capture on one slot; a key event or a controller poll then ends it with a new binding, and the
 * binding is saved at once. The fixture shares a script with the tab's controller reader, so a
 * test changes what the controllers report while the tab is running. The script, the path and any
 * existing file must be set up before make(), which builds and shows the tab. The last two tests
 * check how the main window creates and replaces the tab.
 */
#include "ControlsFile.h"
#include "ControlsTab.h"
#include "LauncherFixture.h"
#include "MainWindow.h"
#include "RestingGamepad.h"
#include "ScriptedGamepadReader.h"
#include "XTestKeyboard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

using namespace kvex::input;
using kvex::test::GamepadScript;
using kvex::test::LauncherFixture;
using kvex::test::resting;
using kvex::test::ScriptedGamepadReader;
using kvex::test::TempDir;

namespace
{
	// An em dash, the text of a slot that has no binding.
	const QString kDash = QString(QChar(0x2014));

	// Takes the state by value and returns the changed copy, so calls can be nested to combine
	// inputs, as in withAxis(axis, 1.0f, withButton(button)).
	GamepadState withButton(GamepadButton button, GamepadState state = resting())
	{
		state.buttons[static_cast<int>(button)] = true;
		return state;
	}

	// Sets one axis and leaves the others as they were in the given state, which is a controller
	// at rest unless the caller passes another.
	GamepadState withAxis(GamepadAxis axis, float value, GamepadState state = resting())
	{
		state.axes[static_cast<int>(axis)] = value;
		return state;
	}

	// column 1 and 2 are the keys, 3 and 4 the controller inputs.
	int slotOf(Action action, int column)
	{
		// Four slots for each action, numbered from 0. For an action with value 2, column 1 is
		// slot 8 and column 4 is slot 11; a column outside 1 to 4 would land in another action's
		// row.
		return 4 * static_cast<int>(action) + column - 1;
	}

	// The tab with scripted controllers and a clock the test sets.
	class TestTab : public ControlsTab
	{
	public:
		// The reader belongs to the tab while the script is shared, so the test keeps its own hold
		// on it and can change it after the tab is built.
		TestTab(const QString& path, std::shared_ptr<GamepadScript> script)
			: ControlsTab(path, std::make_unique<ScriptedGamepadReader>(std::move(script)))
		{
		}

		// Milliseconds since the capture began, as the tab sees them. It stays at 0 unless a test
		// sets it, so a slow machine can't make a capture time out by accident.
		qint64 elapsed = 0;

	protected:
		qint64 captureElapsed() const override { return elapsed; }
	};

	// Holds what the tab depends on and builds the tab on demand. Tests adjust the members first
	// and then call make().
	class ControlsTabTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// One controller with nothing pressed is the usual start; tests about missing or
			// several controllers replace these lists.
			script->names = {QStringLiteral("Pad One")};
			script->states = {resting()};
		}

		// Builds the tab from the current path and script, so changes to the path or to the file
		// on disk must come before this call.
		TestTab& make()
		{
			tab = std::make_unique<TestTab>(path, script);
			tab->resize(900, 700);
			tab->show();
			// Clicks sent through the window need it on screen. This is an expectation because
			// gtest's assertions can't be used in a function that returns a value.
			EXPECT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
			return *tab;
		}

		// Widgets are looked up by object name, which ties these helpers to the names that the tab
		// gives its children.
		QString status() const { return tab->findChild<QLabel*>(QStringLiteral("controlsStatus"))->text(); }
		QString gamepadLabel() const { return tab->findChild<QLabel*>(QStringLiteral("gamepadLabel"))->text(); }
		QPushButton* slot(int number) const
		{
			auto* button = tab->findChild<QPushButton*>(QStringLiteral("slot%1").arg(number));
			EXPECT_NE(button, nullptr) << number;
			return button;
		}
		QPushButton* slot(Action action, int column) const { return slot(slotOf(action, column)); }
		QString native() const { return QDir::toNativeSeparators(path); }

		// What the file on disk holds; nothing when there is none.
		std::optional<Bindings> saved() const
		{
			// Reads the file back through the parser, so the result is in the parser's form: a
			// pair saved with an empty first place comes back with its second binding first.
			Bindings bindings;
			if (!loadFile(path.toStdString(), bindings))
				return std::nullopt;
			return bindings;
		}

		void rightClick(QWidget* widget)
		{
			// Through the window, as the X server's click arrives, so that Qt turns it into a
			// context-menu request itself.
			QWidget* window = widget->window();
			// This overload takes a position within the window, so the centre of the widget is
			// mapped there first.
			QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier,
				widget->mapTo(window, widget->rect().center()));
		}

		// A key press as the X server reports it: its key code as the native scan code.
		bool press(int qtKey, quint32 scancode = 0, bool autoRepeat = false)
		{
			// The two zeros after the scan code are the native virtual key and native modifiers,
			// which these tests leave unset.
			QKeyEvent event(QEvent::KeyPress, qtKey, Qt::NoModifier, scancode, 0, 0, QString(), autoRepeat);
			// Sent to the focused widget, as Qt does with real keys, or to the tab when nothing
			// has the focus. The result says whether the event was consumed on its way.
			return QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : tab.get(), &event);
		}

		// Declared before the path that is built from it, and before the tab, so that the folder
		// outlives the tab.
		TempDir dir;
		// The folder does not exist yet: the first save makes it.
		QString path = QString::fromStdString(dir.path()) + QStringLiteral("/pads/controls.ini");
		std::shared_ptr<GamepadScript> script = std::make_shared<GamepadScript>();
		// The last member, so it is destroyed first, while the script and the folder still exist.
		std::unique_ptr<TestTab> tab;
	};

	TEST_F(ControlsTabTest, ShowsTheDefaultsWithoutWritingAnything)
	{
		make();
		EXPECT_EQ(status(), QStringLiteral("Using the default controls. Changes are saved to ") + native());
		EXPECT_EQ(slot(Action::Cross, 1)->text(), QStringLiteral("X"));
		EXPECT_EQ(slot(Action::Cross, 2)->text(), QStringLiteral("Space"));
		EXPECT_EQ(slot(Action::Square, 2)->text(), QStringLiteral("Keypad 0"));
		EXPECT_EQ(slot(Action::L2, 3)->text(), QStringLiteral("Left trigger (LT / L2)"));
		// A dash here means that the default gives Up only one controller input; the sticks'
		// directions have none because whole sticks are set separately.
		EXPECT_EQ(slot(Action::Up, 4)->text(), kDash);
		EXPECT_EQ(slot(Action::RightStickRight, 3)->text(), kDash);
		EXPECT_EQ(slot(Action::Cross, 3)->toolTip(),
			QStringLiteral("Click, then press a controller button or move a stick or trigger. Right-click to clear."));
		EXPECT_EQ(gamepadLabel(), QStringLiteral("Controllers: Pad One"));
		// The row titles are labels without a name to look up, so the test gathers the text of all
		// labels and searches that.
		QStringList titles;
		for (const QLabel* label : tab->findChildren<QLabel*>())
			titles.append(label->text());
		EXPECT_TRUE(titles.contains(QStringLiteral("Left Stick Up")));
		EXPECT_TRUE(titles.contains(QStringLiteral("L1")));
		EXPECT_EQ(tab->findChild<QComboBox*>(QStringLiteral("stickSource1"))->currentText(),
			QStringLiteral("Controller right stick"));
		// Refreshing must not save either. The check is on the folder, so even creating an empty
		// folder would fail the test.
		tab->refresh();
		EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path()));
	}

	TEST_F(ControlsTabTest, LoadsTheFileAndNamesIt)
	{
		// The path lies in a folder that doesn't exist yet, and writing the file needs it.
		ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
		// The unknown word Nonsense leaves the second slot of Cross empty instead of showing the
		// default Space, because the line replaces the pair.
		kvex::test::WriteFile(path.toStdString(),
			"[keyboard]\ncross = C, Nonsense\n[sticks]\nleft_stick = none\nleft_stick_invert_y = yes\n");
		make();
		EXPECT_EQ(status(), QStringLiteral("Controls file: ") + native());
		EXPECT_EQ(slot(Action::Cross, 1)->text(), QStringLiteral("C"));
		EXPECT_EQ(slot(Action::Cross, 2)->text(), kDash);
		EXPECT_EQ(tab->findChild<QComboBox*>(QStringLiteral("stickSource0"))->currentText(), QStringLiteral("Nothing"));
		EXPECT_TRUE(tab->findChild<QCheckBox*>(QStringLiteral("invertY0"))->isChecked());
		EXPECT_FALSE(tab->findChild<QCheckBox*>(QStringLiteral("invertX0"))->isChecked());
	}

	// The Menu key as a keyboard sends it: the X server's press, before which the toolkit asks the
	// focused slot for a context menu, which a right click would turn into clearing the slot.
	TEST_F(ControlsTabTest, TheMenuKeyOfARealKeyboardBindsMenu)
	{
		make();
		// A key sent through the X server goes to the window with the keyboard focus, so the tab's
		// window has to be active before the press.
		tab->activateWindow();
		ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
		QPushButton* cross = slot(Action::Cross, 1);
		QTest::mouseClick(cross, Qt::LeftButton);
		// Clicking a button doesn't give it the focus on every platform or style, and both key
		// presses below rely on this slot having it.
		cross->setFocus();
		ASSERT_EQ(tab->capturingSlot(), slotOf(Action::Cross, 1));

		ASSERT_TRUE(kvex::test::pressRealKey(kvex::test::kKeysymMenu)) << "the X server has no XTest or no Menu key";
		// The press comes back through the X server's event queue, so the test lets events run
		// until the capture ends instead of checking at once.
		ASSERT_TRUE(kvex::test::waitFor([&]() { return tab->capturingSlot() == -1; }));
		EXPECT_EQ(status(), QStringLiteral("Cross is now Menu."));
		EXPECT_EQ(cross->text(), QStringLiteral("Menu"));
		Bindings expected = Bindings::defaults();
		// 348 is GLFW's code for the Menu key; bindings use GLFW's key codes.
		expected.keyboard[static_cast<int>(Action::Cross)][0] = Binding::key(348);
		EXPECT_EQ(tab->currentBindings(), expected);
		EXPECT_EQ(saved(), expected);

		// Outside a capture the key's context-menu request clears the focused slot, as a right
		// click does.
		ASSERT_TRUE(kvex::test::pressRealKey(kvex::test::kKeysymMenu));
		// The slot still has the focus from the first press, so no click is needed before the
		// second.
		ASSERT_TRUE(kvex::test::waitFor([&]() { return cross->text() == kDash; }));
		EXPECT_EQ(status(), QStringLiteral("Cleared a binding for Cross."));
	}

	TEST_F(ControlsTabTest, RightClickClearsTheSlotAndSaves)
	{
		make();
		rightClick(slot(Action::Cross, 1));
		EXPECT_EQ(slot(Action::Cross, 1)->text(), kDash);
		EXPECT_EQ(status(), QStringLiteral("Cleared a binding for Cross."));
		Bindings expected = Bindings::defaults();
		// In memory the pair is now {none, Space}: clearing one slot does not move the other, so
		// the buttons stay where the user sees them.
		expected.keyboard[static_cast<int>(Action::Cross)][0] = {};
		EXPECT_EQ(tab->currentBindings(), expected);
		// The file holds the pair's remaining binding, which reads back into the first place.
		expected.keyboard[static_cast<int>(Action::Cross)] = {Binding::key(' '), Binding{}};
		// The file says "cross = Space", which parses as {Space, none}, so the set on disk differs
		// from the set in the tab by the order of this pair.
		EXPECT_EQ(saved(), expected);
	}

	TEST_F(ControlsTabTest, AReservedKeyKeepsTheCaptureGoingAndEscapeCancels)
	{
		make();
		QPushButton* cross = slot(Action::Cross, 1);
		QTest::mouseClick(cross, Qt::LeftButton);
		EXPECT_EQ(tab->capturingSlot(), slotOf(Action::Cross, 1));
		// The prompt replaces the binding's name only while the capture runs; the cancel below has
		// to bring X back.
		EXPECT_EQ(cross->text(), QStringLiteral("Press a key..."));
		EXPECT_TRUE(cross->isDown());
		EXPECT_EQ(status(), QStringLiteral("Press the key for Cross. Escape cancels."));

		QTest::keyClick(cross, Qt::Key_F5);
		// A reserved key gives a message but neither binds nor cancels, so the slot keeps waiting.
		EXPECT_EQ(status(), QStringLiteral("F5 is kept for the game itself (F1 debug panel, F5 super-sampling, F12 "
										   "screenshot). Try another key."));
		EXPECT_EQ(tab->capturingSlot(), slotOf(Action::Cross, 1));
		// F12 by its X key code alone.
		EXPECT_TRUE(press(Qt::Key_unknown, 96));
		// Only the start is compared, since the rest of the message is the same as for F5.
		EXPECT_TRUE(status().startsWith(QStringLiteral("F12 is kept for the game itself")));

		QTest::keyClick(cross, Qt::Key_Escape);
		EXPECT_EQ(status(), QStringLiteral("Cancelled."));
		EXPECT_EQ(tab->capturingSlot(), -1);
		EXPECT_FALSE(cross->isDown());
		EXPECT_EQ(cross->text(), QStringLiteral("X"));
		// No file exists at all, so neither the refused keys nor the cancel caused a save.
		EXPECT_EQ(saved(), std::nullopt);
	}

	TEST_F(ControlsTabTest, KeysAreTakenByScanCodeThenByQtKey)
	{
		// Each row gives the Qt key and the X key code of a press, then the key code it should
		// bind. An empty last field means the press is refused. Zero stands for an event without a
		// scan code, and 94 is a scan code that the tab doesn't map, so there the Qt key decides.
		const struct
		{
			const char* name;
			int qtKey;
			quint32 scancode;
			std::optional<std::int32_t> key;
		} cases[] = {
			{"scan code alone", Qt::Key_unknown, 65, 32},
			{"Qt key alone", Qt::Key_Space, 0, 32},
			// The physical key counts: the key left of S is A whatever the layout calls it.
			{"scan code before the Qt key", Qt::Key_Q, 38, 'A'},
			{"unknown scan code, known Qt key", Qt::Key_B, 94, 'B'},
			{"unknown scan code and Qt key", Qt::Key_unknown, 94, std::nullopt},
			{"a Qt key without a GLFW code", Qt::Key_Comma, 0, std::nullopt},
			{"right control by scan code", Qt::Key_Control, 105, 345},
		};
		make();
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Started afresh for each row, because an accepted key ends the capture.
			tab->startCapture(slotOf(Action::Circle, 2));
			EXPECT_TRUE(press(c.qtKey, c.scancode));
			if (c.key)
			{
				EXPECT_EQ(tab->capturingSlot(), -1);
				// Index 1 because column 2 is the second place of the keyboard pair.
				EXPECT_EQ(tab->currentBindings().keyboard[static_cast<int>(Action::Circle)][1], Binding::key(*c.key));
				const QString label = QString::fromStdString(bindingLabel(Binding::key(*c.key)));
				EXPECT_EQ(slot(Action::Circle, 2)->text(), label);
				// Compared only up to the full stop, because some of these keys are default
				// bindings of other actions and a note about that follows. Space, for example,
				// also belongs to Cross.
				EXPECT_TRUE(status().startsWith(QStringLiteral("Circle is now ") + label + QLatin1Char('.')))
					<< status().toStdString();
			}
			else
			{
				EXPECT_EQ(tab->capturingSlot(), slotOf(Action::Circle, 2));
				EXPECT_EQ(status(), QStringLiteral("That key can't be used. Try another, or press Escape to cancel."));
				// A refused key leaves the capture open, so it is ended here before the next row.
				tab->stopCapture();
			}
		}
	}

	TEST_F(ControlsTabTest, DuringACaptureKeysAndShortcutsGoNowhereElse)
	{
		make();
		tab->startCapture(slotOf(Action::Start, 1));
		// Qt sends this event before it looks for a matching shortcut. Accepting it makes Qt
		// deliver the key as an ordinary press instead, which is what a capture needs.
		QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier);
		// Clears the accepted flag first, so finding it set afterwards proves that the tab set it.
		shortcut.ignore();
		EXPECT_TRUE(QApplication::sendEvent(tab.get(), &shortcut));
		EXPECT_TRUE(shortcut.isAccepted());
		// An auto-repeated press is swallowed without binding.
		EXPECT_TRUE(press(Qt::Key_B, 0, true));
		EXPECT_EQ(tab->capturingSlot(), slotOf(Action::Start, 1));
		// A controller capture swallows keys but Escape.
		tab->startCapture(slotOf(Action::Start, 3));
		EXPECT_TRUE(press(Qt::Key_B));
		EXPECT_EQ(tab->capturingSlot(), slotOf(Action::Start, 3));
		EXPECT_TRUE(press(Qt::Key_Escape));
		EXPECT_EQ(status(), QStringLiteral("Cancelled."));
		// Compared with the full defaults, so none of the swallowed presses bound anything to
		// another action either.
		EXPECT_EQ(tab->currentBindings(), Bindings::defaults());

		// Keys for other widgets are held back during a capture only.
		QLineEdit edit;
		const auto type = [&edit]() {
			QKeyEvent event(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
			QApplication::sendEvent(&edit, &event);
		};
		tab->startCapture(slotOf(Action::Start, 3));
		// Typed once during the capture and once after it. The field must still be empty after the
		// first, and the single b comes from the second.
		type();
		EXPECT_EQ(edit.text(), QString());
		tab->stopCapture();
		type();
		EXPECT_EQ(edit.text(), QStringLiteral("b"));
	}

	TEST_F(ControlsTabTest, ABindingAnotherActionHasGetsANote)
	{
		make();
		tab->startCapture(slotOf(Action::Circle, 1));
		EXPECT_TRUE(press(Qt::Key_Space));
		// The key is shared, not moved: Cross keeps its Space and the note tells the user about
		// it.
		EXPECT_EQ(status(), QStringLiteral("Circle is now Space. It is also bound to Cross, and will press both."));
		EXPECT_EQ(slot(Action::Circle, 1)->text(), QStringLiteral("Space"));
		ASSERT_TRUE(saved());
		EXPECT_EQ(saved()->keyboard[static_cast<int>(Action::Circle)][0], Binding::key(' '));
		// Index 1 is where Space sits by default for Cross, so this shows that the other action's
		// binding was left alone in the file too.
		EXPECT_EQ(saved()->keyboard[static_cast<int>(Action::Cross)][1], Binding::key(' '));

		// Two others; the controller section is separate from the keyboard.
		tab->startCapture(slotOf(Action::Select, 2));
		EXPECT_TRUE(press(Qt::Key_Space));
		// Circle got Space in the first half of this test, so it is listed now along with Cross.
		// Select itself is left out.
		EXPECT_EQ(status(),
			QStringLiteral("Select is now Space. It is also bound to Cross, Circle, and will press both."));
		// With false the controller section is searched. Space isn't bound there, so the note is
		// empty although two other actions have it on the keyboard.
		EXPECT_EQ(tab->conflictNote(Binding::key(' '), Action::Cross, false), QString());
		EXPECT_EQ(tab->conflictNote(Binding::button(GamepadButton::South), Action::Circle, false),
			QStringLiteral("It is also bound to Cross, and will press both."));
	}

	TEST_F(ControlsTabTest, ACaptureEndsAfterEightSecondsOfNothing)
	{
		make();
		// One keyboard slot and one controller slot, since the time limit applies to both kinds of
		// capture.
		for (const int column : {1, 3})
		{
			SCOPED_TRACE(column);
			// Back to 0 before each capture, because the round before left the clock at 8001.
			tab->elapsed = 0;
			tab->startCapture(slotOf(Action::R1, column));
			// Exactly 8000 ms is still within the limit; the capture ends at the first poll past
			// it, here 8001.
			tab->elapsed = 8000;
			tab->pollGamepads();
			EXPECT_EQ(tab->capturingSlot(), slotOf(Action::R1, column));
			tab->elapsed = 8001;
			tab->pollGamepads();
			EXPECT_EQ(tab->capturingSlot(), -1);
			EXPECT_EQ(status(), QStringLiteral("Nothing was pressed, so the binding is unchanged."));
			EXPECT_EQ(tab->currentBindings(), Bindings::defaults());
		}
	}

	// Each case starts a capture with some inputs already held or tilted, then feeds states
	// through one poll each. An input that was active at the start is ignored until it has gone
	// back, so that a resting hand or a drifting stick doesn't bind itself.
	TEST_F(ControlsTabTest, ControllerInputsAreCapturedPastTheirThresholds)
	{
		using States = std::vector<GamepadState>;
		const GamepadState rest = resting();
		// For the stick that starts at 0.5, 0.9 is ignored, 0.31 is not low enough to release it,
		// 0.9 is ignored again, 0.29 releases it, and -0.8 then binds the left direction. The
		// trigger that starts at 0.0 ignores 0.9, is released at -0.2 and binds at the next 0.9.
		// Both thresholds are exclusive: 0.7 for a stick and 0.5 for a trigger don't fire.
		const struct
		{
			const char* name;
			// One state for each connected controller at the moment the capture starts; they form
			// the baseline.
			States atStart;
			// Every step but the last must leave the capture running.
			std::vector<States> steps;
			// Empty when the capture must still be running after the last step.
			std::optional<Binding> binding;
		} cases[] = {
			{"a button", {rest}, {{withButton(GamepadButton::North)}}, Binding::button(GamepadButton::North)},
			{"a held button counts once released and pressed again", {withButton(GamepadButton::East)},
				{{withButton(GamepadButton::East)}, {rest}, {withButton(GamepadButton::East)}},
				Binding::button(GamepadButton::East)},
			{"a stick left", {rest}, {{withAxis(GamepadAxis::LeftX, -0.71f)}}, Binding::axis(GamepadAxis::LeftX, -1)},
			{"a stick down", {rest}, {{withAxis(GamepadAxis::RightY, 0.9f)}}, Binding::axis(GamepadAxis::RightY, +1)},
			{"a stick must pass 0.7", {rest}, {{withAxis(GamepadAxis::LeftY, 0.7f)}}, std::nullopt},
			{"a stick resting at 0.5 counts once back below 0.3", {withAxis(GamepadAxis::LeftX, 0.5f)},
				{{withAxis(GamepadAxis::LeftX, 0.9f)}, {withAxis(GamepadAxis::LeftX, 0.31f)},
					{withAxis(GamepadAxis::LeftX, 0.9f)}, {withAxis(GamepadAxis::LeftX, 0.29f)},
					{withAxis(GamepadAxis::LeftX, -0.8f)}},
				Binding::axis(GamepadAxis::LeftX, -1)},
			{"a trigger at exactly 0.5 does not fire", {rest}, {{withAxis(GamepadAxis::RightTrigger, 0.5f)}},
				std::nullopt},
			{"a trigger past 0.5", {rest}, {{withAxis(GamepadAxis::RightTrigger, 0.5f)},
											   {withAxis(GamepadAxis::RightTrigger, 0.51f)}},
				Binding::axis(GamepadAxis::RightTrigger, +1)},
			{"a half-pressed trigger counts once released", {withAxis(GamepadAxis::LeftTrigger, 0.0f)},
				{{withAxis(GamepadAxis::LeftTrigger, 0.9f)}, {withAxis(GamepadAxis::LeftTrigger, -0.2f)},
					{withAxis(GamepadAxis::LeftTrigger, 0.9f)}},
				Binding::axis(GamepadAxis::LeftTrigger, +1)},
			{"a trigger pushed below rest is no input", {rest}, {{withAxis(GamepadAxis::LeftTrigger, -1.0f)}},
				std::nullopt},
			{"buttons come before sticks", {rest},
				{{withAxis(GamepadAxis::LeftX, 1.0f, withButton(GamepadButton::DpadLeft))}},
				Binding::button(GamepadButton::DpadLeft)},
			{"the first controller comes first", {rest, rest},
				{{withAxis(GamepadAxis::RightX, 0.8f), withButton(GamepadButton::South)}},
				Binding::axis(GamepadAxis::RightX, +1)},
			{"a controller connected during the capture has no baseline", {rest},
				{{rest, withButton(GamepadButton::Guide)}}, Binding::button(GamepadButton::Guide)},
			{"a controller missing for a moment keeps its baseline", {withButton(GamepadButton::South)},
				{{}, {withButton(GamepadButton::South)}}, std::nullopt},
		};
		make();
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Set before the capture starts, because that is when the baseline is read.
			script->states = c.atStart;
			tab->startCapture(slotOf(Action::Triangle, 4));
			ASSERT_EQ(tab->capturingSlot(), slotOf(Action::Triangle, 4));
			EXPECT_EQ(slot(Action::Triangle, 4)->text(), QStringLiteral("Press a button..."));
			EXPECT_EQ(status(), QStringLiteral("Press the controller input for Triangle. Escape cancels."));
			for (std::size_t step = 0; step < c.steps.size(); step++)
			{
				// An outer list of controllers, so an empty step means that none is connected at
				// that poll. The controller missing for a moment returns with its button still
				// held, and that must not count as a new press.
				script->states = c.steps[step];
				tab->pollGamepads();
				if (step + 1 < c.steps.size())
				{
					// Stops the test here, since the later steps mean nothing once the capture has
					// ended early.
					ASSERT_EQ(tab->capturingSlot(), slotOf(Action::Triangle, 4)) << "step " << step;
				}
			}
			if (c.binding)
			{
				EXPECT_EQ(tab->capturingSlot(), -1);
				// Index 1 because column 4 is the second place of the controller pair. Each case
				// overwrites what the one before it bound.
				EXPECT_EQ(tab->currentBindings().controller[static_cast<int>(Action::Triangle)][1], *c.binding);
				const QString label = QString::fromStdString(bindingLabel(*c.binding));
				EXPECT_EQ(slot(Action::Triangle, 4)->text(), label);
				EXPECT_TRUE(status().startsWith(QStringLiteral("Triangle is now ") + label + QLatin1Char('.')))
					<< status().toStdString();
				ASSERT_TRUE(saved());
				// Triangle keeps its default North in the first place throughout, so the new
				// binding stays second when the file is read back.
				EXPECT_EQ(saved()->controller[static_cast<int>(Action::Triangle)][1], *c.binding);
			}
			else
			{
				// The last step must not have bound anything, and the open capture is ended so
				// that the next case takes a new baseline.
				EXPECT_EQ(tab->capturingSlot(), slotOf(Action::Triangle, 4));
				tab->stopCapture();
			}
		}
	}

	TEST_F(ControlsTabTest, TheTimerPollsTheControllersDuringACapture)
	{
		make();
		QTest::mouseClick(slot(Action::Select, 3), Qt::LeftButton);
		ASSERT_EQ(tab->capturingSlot(), slotOf(Action::Select, 3));
		// Changed only after the capture has started, so Start isn't part of the baseline and
		// counts as a new press. No poll is called here: the tab's own timer has to notice it
		// while the test waits.
		script->states = {withButton(GamepadButton::Start)};
		ASSERT_TRUE(kvex::test::waitFor([&]() { return tab->capturingSlot() == -1; }));
		EXPECT_EQ(status(), QStringLiteral("Select is now Start (Menu / Options). It is also bound to Start, and will "
										   "press both."));
	}

	TEST_F(ControlsTabTest, AControllerSlotNeedsAController)
	{
		// Done before make(), so the tab is built and shown with no controller present.
		script->names.clear();
		script->states.clear();
		make();
		// Shown without a controller, the tab looks once.
		EXPECT_EQ(script->rescans, 1);
		QTest::mouseClick(slot(Action::Up, 3), Qt::LeftButton);
		// The click looks for controllers again before giving up, so a controller plugged in since
		// then is found without another button.
		EXPECT_EQ(script->rescans, 2);
		EXPECT_EQ(tab->capturingSlot(), -1);
		EXPECT_EQ(status(), QStringLiteral("No controller found. Connect one, then click the slot again."));
		EXPECT_EQ(gamepadLabel(), QStringLiteral("No controller connected."));

		// The names come into effect only through a rescan, so the capture below can start only if
		// the click itself rescans first.
		script->namesAfterRescan = QStringList{QStringLiteral("Pad A"), QStringLiteral("Pad B")};
		script->states = {resting(), resting()};
		QTest::mouseClick(slot(Action::Up, 3), Qt::LeftButton);
		EXPECT_EQ(tab->capturingSlot(), slotOf(Action::Up, 3));
		EXPECT_EQ(gamepadLabel(), QStringLiteral("Controllers: Pad A, Pad B"));
	}

	TEST_F(ControlsTabTest, GamepadLabelAndFindControllers)
	{
		// The reader reports that it could not start, which has its own message, apart from the
		// one for having no controller.
		script->initialized = false;
		make();
		EXPECT_EQ(gamepadLabel(), QStringLiteral("Controllers can't be read on this system."));
		script->initialized = true;
		script->names = {QStringLiteral("Left Pad")};
		// Building and showing the tab may already have rescanned, so the test counts from here
		// instead of from zero.
		const int before = script->rescans;
		// Even a keyboard capture is ended by the search for controllers.
		tab->startCapture(slotOf(Action::L3, 1));
		QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("findControllers")), Qt::LeftButton);
		EXPECT_EQ(script->rescans, before + 1);
		EXPECT_EQ(tab->capturingSlot(), -1);
		EXPECT_EQ(gamepadLabel(), QStringLiteral("Controllers: Left Pad"));
	}

	TEST_F(ControlsTabTest, ClicksMoveAndEndTheCapture)
	{
		make();
		QPushButton* first = slot(Action::Down, 1);
		QPushButton* second = slot(Action::Down, 2);
		QTest::mouseClick(first, Qt::LeftButton);
		// Clicking another slot ends the first capture without binding and starts one on the new
		// slot, so only one slot is ever waiting.
		QTest::mouseClick(second, Qt::LeftButton);
		EXPECT_EQ(tab->capturingSlot(), slotOf(Action::Down, 2));
		EXPECT_FALSE(first->isDown());
		EXPECT_EQ(first->text(), QStringLiteral("Down"));
		EXPECT_TRUE(second->isDown());
		// The same slot again ends it without a message.
		QTest::mouseClick(second, Qt::LeftButton);
		EXPECT_EQ(tab->capturingSlot(), -1);
		EXPECT_EQ(second->text(), kDash);
		// The prompt stays, because ending a capture this way writes no new status.
		EXPECT_EQ(status(), QStringLiteral("Press the key for Down. Escape cancels."));
		// A right click during a capture ends it and clears.
		QTest::mouseClick(first, Qt::LeftButton);
		// The click goes to a different slot from the one capturing: it ends that capture, and the
		// capturing slot keeps its binding.
		rightClick(second);
		EXPECT_EQ(tab->capturingSlot(), -1);
		EXPECT_EQ(first->text(), QStringLiteral("Down"));
	}

	TEST_F(ControlsTabTest, StickSettingsAndRestoreDefaultsSave)
	{
		make();
		auto* right = tab->findChild<QComboBox*>(QStringLiteral("stickSource1"));
		right->setFocus();
		// The keyboard moves the closed box like a user's choice does.
		QTest::keyClick(right, Qt::Key_Down);
		// The box showed the right stick, and one step down leads to the entry after it.
		EXPECT_EQ(right->currentText(), QStringLiteral("Nothing"));
		QTest::mouseClick(tab->findChild<QCheckBox*>(QStringLiteral("invertX0")), Qt::LeftButton);
		Bindings expected = Bindings::defaults();
		expected.rightStick.source = StickSource::None;
		expected.leftStick.invertX = true;
		// Both changes are in the file without any save button, since each change of a setting
		// saves by itself.
		EXPECT_EQ(saved(), expected);
		// The parser takes several spellings, such as On or 1 for yes, so the text itself is
		// searched to check which one is written.
		const std::string text = kvex::test::ReadFile(path.toStdString());
		EXPECT_NE(text.find("\nright_stick = none\n"), std::string::npos);
		EXPECT_NE(text.find("\nleft_stick_invert_x = yes\n"), std::string::npos);

		// Clears a key as well, so that restoring has to undo a binding along with the two stick
		// settings.
		rightClick(slot(Action::Cross, 1));
		QTest::mouseClick(tab->findChild<QPushButton*>(QStringLiteral("restoreDefaults")), Qt::LeftButton);
		EXPECT_EQ(status(), QStringLiteral("Restored the default controls."));
		// The file is compared as text, so restoring writes the full default file instead of
		// removing it.
		EXPECT_EQ(kvex::test::ReadFile(path.toStdString()), serialize(Bindings::defaults()));
		EXPECT_EQ(right->currentText(), QStringLiteral("Controller right stick"));
		EXPECT_FALSE(tab->findChild<QCheckBox*>(QStringLiteral("invertX0"))->isChecked());
		EXPECT_EQ(slot(Action::Cross, 1)->text(), QStringLiteral("X"));
	}

	TEST_F(ControlsTabTest, AFailedSaveStaysInFrontUntilASaveSucceeds)
	{
		// A file where the folder should be: the folder cannot be made, whoever runs the test.
		const QString blocker = QString::fromStdString(dir.path()) + QStringLiteral("/pads");
		// Written before the tab exists; every save then fails when the folder is needed.
		kvex::test::WriteFile(blocker.toStdString(), "not a folder");
		make();
		const QString failure = QStringLiteral("Could not save ") + native() + QLatin1Char('.');
		// The slot is cleared in the tab although the save fails, and the failure is put in front
		// of the usual message instead of replacing it.
		rightClick(slot(Action::Cross, 1));
		EXPECT_EQ(status(), failure + QStringLiteral(" Cleared a binding for Cross."));
		tab->startCapture(slotOf(Action::Up, 1));
		// A prompt isn't a save, yet the failure stays in front of it, so the user keeps seeing
		// that earlier changes are not on disk.
		EXPECT_EQ(status(), failure + QStringLiteral(" Press the key for Up. Escape cancels."));
		EXPECT_TRUE(press(Qt::Key_U));
		EXPECT_EQ(status(), failure + QStringLiteral(" Up is now U."));

		// With the file out of the way the next save can make the folder, and its success removes
		// the failure from the status.
		ASSERT_TRUE(QFile::remove(blocker));
		rightClick(slot(Action::Up, 1));
		EXPECT_EQ(status(), QStringLiteral("Cleared a binding for Up."));
		ASSERT_TRUE(saved());
		// Up had only one key, so after the clear the file reads "up = none" and the pair is
		// empty.
		EXPECT_EQ(saved()->keyboard[static_cast<int>(Action::Up)][0], Binding{});
	}

	TEST_F(ControlsTabTest, WithoutAPathEverySaveFails)
	{
		// Must come before make(), which passes the path to the tab.
		path.clear();
		make();
		// No message ends in an empty path.
		const QString noFile = QStringLiteral("Changes can't be saved without a project folder.");
		EXPECT_EQ(status(), QStringLiteral("Using the default controls. ") + noFile);
		rightClick(slot(Action::Cross, 1));
		EXPECT_EQ(status(), noFile + QStringLiteral(" Cleared a binding for Cross."));
		// The change still applies within the tab; only the saving fails.
		EXPECT_EQ(slot(Action::Cross, 1)->text(), kDash);
	}

	TEST_F(ControlsTabTest, Screenshot)
	{
		make();
		// Binds Space, which Cross already has, so the picture also contains the longer status
		// line with its note.
		tab->startCapture(slotOf(Action::Circle, 1));
		EXPECT_TRUE(press(Qt::Key_Space));
		// Every slot of the first rows is drawn with its text: more than a flat button colour.
		auto slotArea = [&](int number) {
			QPushButton* button = slot(number);
			// Mapped to the tab's own coordinates, because the picture is of the whole tab and not
			// of the button.
			return QRect(button->mapTo(tab.get(), QPoint(0, 0)), button->size());
		};
		const QImage shot = kvex::test::grabWhenDrawn(*tab, [&](const QImage& s) {
			// Eight slots are the first two rows, four for each action.
			for (int number = 0; number < 8; number++)
			{
				// A blank or half-drawn button has only a few colours, while smoothed text adds
				// many shades between the text and its background.
				if (kvex::test::colourCount(s, slotArea(number)) <= 4)
					return false;
			}
			return true;
		});
		ASSERT_EQ(shot.size(), tab->size());
		// Saved in a folder of this test's own, never into the working folder.
		TempDir shots;
		ASSERT_TRUE(shot.save(QString::fromStdString(shots.file("controls-tab.png"))));
		// Checked again slot by slot on the final picture, so that a failure names the slot. The
		// area must lie inside the picture before its colours can mean anything.
		for (int number = 0; number < 8; number++)
		{
			ASSERT_TRUE(shot.rect().contains(slotArea(number))) << number;
			EXPECT_GT(kvex::test::colourCount(shot, slotArea(number)), 4u) << number;
		}
	}

	TEST(MainWindowControls, TheControlsTabFollowsTheControlsPath)
	{
		LauncherFixture fixture;
		MainWindow window(fixture.launcherFolder());
		auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabs"));
		auto* first = qobject_cast<ControlsTab*>(tabs->widget(0));
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(tabs->tabText(0), QStringLiteral("Controls"));
		// With no path set in the options, the file is controls.ini in the game folder.
		EXPECT_EQ(first->filePath(), fixture.gameFolder() + QStringLiteral("/controls.ini"));

		// The same path keeps the tab.
		window.openGameFolder();
		// Compared by address: reading the options again must not rebuild the tab, which would
		// lose a capture in progress.
		EXPECT_EQ(tabs->widget(0), first);

		// A new path builds a new tab in the same place, current when the old one was.
		const QByteArray options = LauncherFixture::readBytes(fixture.optionsPath());
		// Written as the original options plus one line, so the later write replaces this setting
		// instead of adding a second one. The relative path is taken from the game folder, so
		// ../pads/mine.ini lies beside that folder.
		LauncherFixture::writeBytes(fixture.optionsPath(), options + "KVEX_CONTROLS=../pads/mine.ini\n");
		tabs->setCurrentIndex(0);
		// Becomes null by itself when the tab is destroyed, so the test can watch for that without
		// touching a deleted object.
		QPointer<ControlsTab> old(first);
		window.openGameFolder();
		auto* second = qobject_cast<ControlsTab*>(tabs->widget(0));
		ASSERT_NE(second, nullptr);
		EXPECT_NE(second, first);
		EXPECT_EQ(tabs->currentIndex(), 0);
		// Still four tabs, so the new one took the old one's place and wasn't added to the row.
		EXPECT_EQ(tabs->count(), 4);
		EXPECT_EQ(tabs->tabText(0), QStringLiteral("Controls"));
		EXPECT_EQ(second->filePath(), fixture.path(QStringLiteral("pads/mine.ini")));
		// The old tab may outlive the call that replaced it, so its end is awaited while events
		// run.
		ASSERT_TRUE(kvex::test::waitFor([&]() { return old.isNull(); }));

		// Not current: it stays where the user is.
		LauncherFixture::writeBytes(fixture.optionsPath(), options + "KVEX_CONTROLS=other.ini\n");
		// Another tab is chosen first, so a replacement that selects the new controls tab, or
		// shifts the selection while removing the old one, would be noticed.
		tabs->setCurrentIndex(2);
		window.openGameFolder();
		EXPECT_EQ(tabs->currentIndex(), 2);
		EXPECT_EQ(qobject_cast<ControlsTab*>(tabs->widget(0))->filePath(), fixture.gameFolder() + QStringLiteral("/other.ini"));
	}

	TEST(MainWindowControls, WithoutAProjectTheTabHasNoPath)
	{
		TempDir outside;
		// The folder is an empty temporary one, so the window finds no project there.
		MainWindow window(QString::fromStdString(outside.path()));
		auto* tab = qobject_cast<ControlsTab*>(window.findChild<QTabWidget*>(QStringLiteral("tabs"))->widget(0));
		ASSERT_NE(tab, nullptr);
		// The tab is still created, with an empty path; that is the state in which it reports that
		// changes can't be saved.
		EXPECT_EQ(tab->filePath(), QString());
	}
} // namespace
