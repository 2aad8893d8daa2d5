/*
 * Shows the pad bindings as a table of slots, captures new keys or controller inputs for them, and
 * saves changes as they are made. A click starts a capture; from then on an application-wide event
 * filter takes the keys and a timer polls the controllers, until an input is accepted, the user
 * cancels or the time runs out. The member capturing holds the number of the slot being filled and
 * is negative when idle. Changes go into bindings first, then through save to the file and, where
 * the widgets don't show them yet, through refresh to the screen.
 */
#include "ControlsTab.h"

#include "ControlsFile.h"
#include "GlfwGamepadReader.h"
#include "KeyCodes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

using kvex::input::Action;
using kvex::input::Binding;
using kvex::input::BindingKind;
using kvex::input::GamepadState;
using kvex::input::StickSettings;
using kvex::input::StickSource;

namespace
{
	const QString kWaitingKey = QStringLiteral("Press a key...");
	const QString kWaitingButton = QStringLiteral("Press a button...");
	// The main window has no controls file to give without a project root.
	const QString kNoFile = QStringLiteral("Changes can't be saved without a project folder.");
	const char* const kStickNames[2] = {"Left Stick", "Right Stick"};
	constexpr int kPollMs = 16;
	constexpr qint64 kCaptureLimitMs = 8000;
	// A stick must move this far to be captured, from a rest inside kStickRest.
	constexpr float kStickCapture = 0.7f;
	// The gap between 0.3 and 0.7 keeps a stick that rests slightly off centre, or is still on its
	// way back, from being taken for a new push.
	constexpr float kStickRest = 0.3f;
	// Triggers run from -1 at rest to 1 when pulled fully, so 0.5 is three quarters of the way.
	constexpr float kTriggerCapture = 0.5f;
	constexpr int kFirstStickAction = static_cast<int>(Action::LeftStickUp);

	QString text(std::string_view view)
	{
		return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
	}

	QString actionText(int action)
	{
		return text(kvex::input::actionLabel(static_cast<Action>(action)));
	}

	// "Left stick up" is shown as "Left Stick Up".
	QString rowTitle(int action)
	{
		QString title = actionText(action);
		for (qsizetype i = 0; i < title.size(); i++)
		{
			if (i == 0 || QStringView(u" -(/").contains(title[i - 1]))
				title[i] = title[i].toUpper();
		}
		return title;
	}

	bool isTrigger(int axis)
	{
		return axis == static_cast<int>(kvex::input::GamepadAxis::LeftTrigger) ||
			   axis == static_cast<int>(kvex::input::GamepadAxis::RightTrigger);
	}
} // namespace

ControlsTab::ControlsTab(const QString& path, QWidget* parent)
	: ControlsTab(path, std::make_unique<GlfwGamepadReader>(), parent)
{
}

// Takes over the reader, which lets a caller put in another source of controller states. The file
// is loaded before the widgets are filled, and refresh has to come after buildWidgets because it
// writes into the slots and boxes made there.
ControlsTab::ControlsTab(const QString& file, std::unique_ptr<GamepadReader> gamepads, QWidget* parent)
	: QWidget(parent)
	, path(file)
	, bindings(kvex::input::Bindings::defaults())
	, reader(std::move(gamepads))
{
	const QString native = QDir::toNativeSeparators(path);
	const bool exists = !path.isEmpty() && QFileInfo::exists(path);
	// Warnings are not shown: a faulty file still gives its usable lines, the rest the defaults.
	if (exists)
		kvex::input::loadFile(native.toUtf8().toStdString(), bindings);

	// Only set up here: startCapture starts the timer and stopCapture ends it, so it doesn't run
	// while nothing is being captured.
	timer.setInterval(kPollMs);
	connect(&timer, &QTimer::timeout, this, &ControlsTab::pollGamepads);
	buildWidgets();
	refresh();
	refreshGamepadLabel();
	if (exists)
		setStatus(QStringLiteral("Controls file: %1").arg(native));
	else if (path.isEmpty())
		setStatus(QStringLiteral("Using the default controls. ") + kNoFile);
	else
		setStatus(QStringLiteral("Using the default controls. Changes are saved to %1").arg(native));
}

ControlsTab::~ControlsTab()
{
	// Ends a running capture while the slot buttons still exist: as child widgets they are deleted
	// later, by the QWidget destructor.
	stopCapture();
}

void ControlsTab::buildWidgets()
{
	auto* grid = new QGridLayout;
	grid->setHorizontalSpacing(8);
	const QString headers[] = {QStringLiteral("PS2 Pad"), QStringLiteral("Key 1"), QStringLiteral("Key 2"),
		QStringLiteral("Controller 1"), QStringLiteral("Controller 2")};
	for (int column = 0; column < 5; column++)
	{
		auto* header = new QLabel(QStringLiteral("<b>%1</b>").arg(headers[column]));
		header->setTextFormat(Qt::RichText);
		grid->addWidget(header, 0, column);
	}

	int row = 1;
	for (int action = 0; action < kvex::input::kActionCount; action++)
	{
		if (action == kFirstStickAction)
		{
			auto* label = new QLabel(
				QStringLiteral("<b>Stick Directions</b> (keys, or controller inputs, that push a PS2 stick fully)"));
			label->setTextFormat(Qt::RichText);
			label->setContentsMargins(0, 10, 0, 2);
			grid->addWidget(label, row++, 0, 1, 5);
		}
		grid->addWidget(new QLabel(rowTitle(action)), row, 0);
		for (int column = 1; column <= 4; column++)
		{
			const bool keyboard = column <= 2;
			// Slots are numbered row by row, four to an action, so action 2 in column 3 is slot 2
			// * 4 + 2 = 10, its first controller binding. Columns 1 and 2 are key slots, 3 and 4
			// controller slots, and (column - 1) % 2 gives the place in the pair.
			const int number = static_cast<int>(slots.size());
			auto* button = new QPushButton;
			button->setObjectName(QStringLiteral("slot%1").arg(number));
			button->setMinimumWidth(140);
			button->setContextMenuPolicy(Qt::CustomContextMenu);
			button->setToolTip(keyboard ? QStringLiteral("Click, then press a key. Right-click to clear.") :
										  QStringLiteral("Click, then press a controller button or move a stick or "
														 "trigger. Right-click to clear."));
			grid->addWidget(button, row, column);
			slots.append({button, action, keyboard, (column - 1) % 2});
			// Holds the number rather than the Slot, since slots is still growing and its elements
			// may move. A second click on the slot being captured cancels.
			connect(button, &QPushButton::clicked, this, [this, number]() {
				if (capturing == number)
					stopCapture();
				else
					startCapture(number);
			});
			connect(button, &QWidget::customContextMenuRequested, this, [this, number]() { clearSlot(number); });
		}
		row++;
	}

	auto* gridWidget = new QWidget;
	gridWidget->setLayout(grid);
	auto* scroll = new QScrollArea;
	scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	scroll->setWidgetResizable(true);
	scroll->setWidget(gridWidget);
	// With the horizontal bar off, the area has to be wide enough for the table and the vertical
	// bar, or the last column would be cut.
	scroll->setMinimumWidth(gridWidget->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width() + 4);

	auto* sticks = new QGroupBox(QStringLiteral("Controller Sticks"));
	auto* stickGrid = new QGridLayout(sticks);
	for (int stick = 0; stick < 2; stick++)
	{
		auto* source = new QComboBox;
		source->setObjectName(QStringLiteral("stickSource%1").arg(stick));
		// Each item carries its StickSource as data, which applyStick and refresh go by, so the
		// order of the items is free.
		source->addItem(QStringLiteral("Controller left stick"), static_cast<int>(StickSource::Left));
		source->addItem(QStringLiteral("Controller right stick"), static_cast<int>(StickSource::Right));
		source->addItem(QStringLiteral("Nothing"), static_cast<int>(StickSource::None));
		auto* invertX = new QCheckBox(QStringLiteral("Invert Left/Right"));
		invertX->setObjectName(QStringLiteral("invertX%1").arg(stick));
		auto* invertY = new QCheckBox(QStringLiteral("Invert Up/Down"));
		invertY->setObjectName(QStringLiteral("invertY%1").arg(stick));
		stickGrid->addWidget(new QLabel(QStringLiteral("PS2 %1 Reads").arg(QLatin1String(kStickNames[stick]))), stick, 0);
		stickGrid->addWidget(source, stick, 1);
		stickGrid->addWidget(invertX, stick, 2);
		stickGrid->addWidget(invertY, stick, 3);
		stickSource[stick] = source;
		invertXBox[stick] = invertX;
		invertYBox[stick] = invertY;
		// User actions only, so that refresh() moving the widgets writes nothing.
		connect(source, &QComboBox::activated, this, [this, stick]() { applyStick(stick); });
		connect(invertX, &QCheckBox::clicked, this, [this, stick]() { applyStick(stick); });
		connect(invertY, &QCheckBox::clicked, this, [this, stick]() { applyStick(stick); });
	}
	stickGrid->setColumnStretch(4, 1);

	gamepadLabel = new QLabel;
	gamepadLabel->setObjectName(QStringLiteral("gamepadLabel"));
	auto* find = new QPushButton(QStringLiteral("Find controllers"));
	find->setObjectName(QStringLiteral("findControllers"));
	find->setToolTip(QStringLiteral("Look again for controllers connected since the launcher started."));
	auto* restore = new QPushButton(QStringLiteral("Restore defaults"));
	restore->setObjectName(QStringLiteral("restoreDefaults"));
	auto* gamepadRow = new QHBoxLayout;
	gamepadRow->addWidget(gamepadLabel, 1);
	gamepadRow->addWidget(find);
	gamepadRow->addWidget(restore);
	connect(find, &QPushButton::clicked, this, [this]() {
		stopCapture();
		reader->rescan();
		refreshGamepadLabel();
	});
	connect(restore, &QPushButton::clicked, this, [this]() {
		stopCapture();
		bindings = kvex::input::Bindings::defaults();
		save();
		refresh();
		setStatus(QStringLiteral("Restored the default controls."));
	});

	status = new QLabel;
	status->setObjectName(QStringLiteral("controlsStatus"));
	status->setWordWrap(true);

	auto* layout = new QVBoxLayout(this);
	layout->addWidget(scroll, 1);
	layout->addWidget(sticks);
	layout->addLayout(gamepadRow);
	layout->addWidget(status);
}

void ControlsTab::applyStick(int stick)
{
	StickSettings& settings = stick == 0 ? bindings.leftStick : bindings.rightStick;
	settings.source = static_cast<StickSource>(stickSource[stick]->currentData().toInt());
	settings.invertX = invertXBox[stick]->isChecked();
	settings.invertY = invertYBox[stick]->isChecked();
	save();
}

void ControlsTab::refresh()
{
	for (qsizetype number = 0; number < slots.size(); number++)
	{
		// The slot being captured shows its prompt instead. stopCapture resets capturing before it
		// calls refresh, so the binding's name comes back then.
		if (number == capturing)
			continue;
		const Binding& binding = bindingFor(slots[number]);
		slots[number].button->setText(binding.kind == BindingKind::None ?
										  QString(QChar(0x2014)) :
										  QString::fromStdString(kvex::input::bindingLabel(binding)));
	}
	for (int stick = 0; stick < 2; stick++)
	{
		const StickSettings& settings = stick == 0 ? bindings.leftStick : bindings.rightStick;
		stickSource[stick]->setCurrentIndex(stickSource[stick]->findData(static_cast<int>(settings.source)));
		invertXBox[stick]->setChecked(settings.invertX);
		invertYBox[stick]->setChecked(settings.invertY);
	}
}

void ControlsTab::refreshGamepadLabel()
{
	if (!reader->initialized())
	{
		gamepadLabel->setText(QStringLiteral("Controllers can't be read on this system."));
		return;
	}
	const QStringList names = reader->names();
	gamepadLabel->setText(names.isEmpty() ? QStringLiteral("No controller connected.") :
											QStringLiteral("Controllers: ") + names.join(QStringLiteral(", ")));
}

void ControlsTab::setStatus(const QString& message)
{
	// A failed save stays in front of the messages set here until a save succeeds, so that "is
	// now" or "Cleared" doesn't hide that the change never reached the file.
	status->setText(saveFailure.isEmpty() ? message : saveFailure + QLatin1Char(' ') + message);
}

bool ControlsTab::save()
{
	const QString native = QDir::toNativeSeparators(path);
	// saveFile needs the folder to exist, so it is made first. With an empty path nothing is made
	// and saveFile returns false, which leads to the message about the project folder.
	if (!path.isEmpty())
		QDir().mkpath(QFileInfo(path).absolutePath());
	if (kvex::input::saveFile(native.toUtf8().toStdString(), bindings))
	{
		saveFailure.clear();
		return true;
	}
	// Without a path there is no file to name: the message would end in an empty one.
	saveFailure = path.isEmpty() ? kNoFile : QStringLiteral("Could not save %1.").arg(native);
	status->setText(saveFailure);
	return false;
}

// Returns a reference into bindings, so assigning to the result changes the stored binding. The
// slot's action and index have to be in range, as those made by buildWidgets are.
Binding& ControlsTab::bindingFor(const Slot& slot)
{
	auto& pairs = slot.keyboard ? bindings.keyboard : bindings.controller;
	return pairs[slot.action][slot.index];
}

void ControlsTab::startCapture(int number)
{
	// Ends a capture of another slot first, so that one at most is running and the button left
	// behind gets its text back.
	stopCapture();
	if (number < 0 || number >= slots.size())
		return;
	const Slot& slot = slots[number];
	if (!slot.keyboard)
	{
		if (reader->names().isEmpty())
			reader->rescan();
		refreshGamepadLabel();
		if (reader->names().isEmpty())
		{
			setStatus(QStringLiteral("No controller found. Connect one, then click the slot again."));
			return;
		}
		// Records what is held or pushed right now. Only changes against it count as input, so a
		// button still down from before isn't taken.
		baseline = reader->read();
	}
	capturing = number;
	slot.button->setText(slot.keyboard ? kWaitingKey : kWaitingButton);
	slot.button->setDown(true);
	qApp->installEventFilter(this);
	captureClock.start();
	// Runs for key slots too, where it only serves the time limit.
	timer.start();
	setStatus((slot.keyboard ? QStringLiteral("Press the key for ") : QStringLiteral("Press the controller input for ")) +
			  actionText(slot.action) + QStringLiteral(". Escape cancels."));
}

void ControlsTab::stopCapture()
{
	if (capturing < 0)
		return;
	qApp->removeEventFilter(this);
	timer.stop();
	slots[capturing].button->setDown(false);
	capturing = -1;
	refresh();
}

void ControlsTab::finishCapture(const Binding& binding)
{
	if (capturing < 0)
		return;
	// A copy, because stopCapture resets capturing, after which the slot couldn't be looked up.
	// The new binding is stored after that, so the second refresh is the one that shows it.
	const Slot slot = slots[capturing];
	stopCapture();
	bindingFor(slot) = binding;
	save();
	refresh();
	QString message = QStringLiteral("%1 is now %2.")
						  .arg(actionText(slot.action), QString::fromStdString(kvex::input::bindingLabel(binding)));
	const QString note = conflictNote(binding, static_cast<Action>(slot.action), slot.keyboard);
	if (!note.isEmpty())
		message += QLatin1Char(' ') + note;
	setStatus(message);
}

void ControlsTab::clearSlot(int number)
{
	stopCapture();
	if (number < 0 || number >= slots.size())
		return;
	const Slot& slot = slots[number];
	bindingFor(slot) = Binding{};
	save();
	refresh();
	setStatus(QStringLiteral("Cleared a binding for %1.").arg(actionText(slot.action)));
}

void ControlsTab::pollGamepads()
{
	if (capturing < 0)
		return;
	if (captureElapsed() > kCaptureLimitMs)
	{
		stopCapture();
		setStatus(QStringLiteral("Nothing was pressed, so the binding is unchanged."));
		return;
	}
	if (slots[capturing].keyboard)
		return;

	const std::vector<GamepadState> states = reader->read();
	if (const std::optional<Binding> found = detectGamepadInput(states))
	{
		finishCapture(*found);
		return;
	}
	// Inputs that were held when the capture began count once they have been let go.
	const std::size_t both = std::min(baseline.size(), states.size());
	// A button held at the start keeps its baseline true until it is seen released; from then on a
	// press counts. A stick that began at 0.9 is ignored until it reads below 0.3, say 0.1, and a
	// later 0.8 is then captured. A button's baseline only goes from held to free here, never
	// back.
	for (std::size_t i = 0; i < both; i++)
	{
		GamepadState& base = baseline[i];
		const GamepadState& now = states[i];
		for (int button = 0; button < kvex::input::kGamepadButtonCount; button++)
			base.buttons[button] = base.buttons[button] && now.buttons[button];
		for (int axis = 0; axis < kvex::input::kGamepadAxisCount; axis++)
		{
			const float value = now.axes[axis];
			if (isTrigger(axis) ? value < 0.0f : std::fabs(value) < kStickRest)
				base.axes[axis] = value;
		}
	}
}

// Returns the first input found: controllers in order, and in each one the buttons, then the
// sticks, then the triggers. The binding is made without the controller's number.
std::optional<Binding> ControlsTab::detectGamepadInput(const std::vector<GamepadState>& states) const
{
	for (std::size_t i = 0; i < states.size(); i++)
	{
		const GamepadState& now = states[i];
		// A controller connected after the capture began has no baseline: everything counts.
		const GamepadState* base = i < baseline.size() ? &baseline[i] : nullptr;
		for (int button = 0; button < kvex::input::kGamepadButtonCount; button++)
		{
			if (now.buttons[button] && !(base && base->buttons[button]))
				return Binding::button(static_cast<kvex::input::GamepadButton>(button));
		}
		for (int axis = 0; axis < kvex::input::kGamepadAxisCount; axis++)
		{
			// A trigger at rest reads -1, whose size passes kStickCapture, so the triggers have to
			// be left to the loop below.
			if (isTrigger(axis))
				continue;
			const float value = now.axes[axis];
			if (std::fabs(value) > kStickCapture && (!base || std::fabs(base->axes[axis]) < kStickRest))
				return Binding::axis(static_cast<kvex::input::GamepadAxis>(axis), value < 0.0f ? -1 : +1);
		}
		for (int axis = 0; axis < kvex::input::kGamepadAxisCount; axis++)
		{
			if (isTrigger(axis) && now.axes[axis] > kTriggerCapture && (!base || base->axes[axis] < 0.0f))
				return Binding::axis(static_cast<kvex::input::GamepadAxis>(axis), +1);
		}
	}
	return std::nullopt;
}

QString ControlsTab::conflictNote(const Binding& binding, Action action, bool keyboard) const
{
	// Only the same kind of device is searched. finishCapture has already stored the binding, so
	// the action itself is skipped below, or it would be reported as sharing with itself.
	const auto& pairs = keyboard ? bindings.keyboard : bindings.controller;
	QStringList others;
	for (int other = 0; other < kvex::input::kActionCount; other++)
	{
		if (other == static_cast<int>(action))
			continue;
		if (pairs[other][0] == binding || pairs[other][1] == binding)
			others.append(actionText(other));
	}
	if (others.isEmpty())
		return {};
	return QStringLiteral("It is also bound to %1, and will press both.").arg(others.join(QStringLiteral(", ")));
}

void ControlsTab::showEvent(QShowEvent* event)
{
	QWidget::showEvent(event);
	// A controller plugged in since the last look is found when the tab is shown again.
	if (reader->names().isEmpty())
	{
		reader->rescan();
		refreshGamepadLabel();
	}
}

bool ControlsTab::eventFilter(QObject* watched, QEvent* event)
{
	// The filter sits on the application, so it sees the events of other widgets too. Returning
	// true swallows an event; mouse clicks pass, so a click on the slot can still cancel.
	if (capturing < 0)
		return QWidget::eventFilter(watched, event);
	if (event->type() == QEvent::ShortcutOverride)
	{
		// No shortcut of the window fires while a key is being captured.
		event->accept();
		return true;
	}
	if (event->type() == QEvent::ContextMenu &&
		static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
	{
		// The Menu key asks for a context menu before its press arrives; taken as a right click
		// it would clear the slot and end the capture, and the key could never be bound.
		return true;
	}
	if (event->type() != QEvent::KeyPress)
		return QWidget::eventFilter(watched, event);

	const auto* key = static_cast<QKeyEvent*>(event);
	if (key->isAutoRepeat())
		return true;
	// Checked before the kind of slot, so Escape ends a controller capture too. It also means that
	// Escape itself can't be bound here.
	if (key->key() == Qt::Key_Escape)
	{
		stopCapture();
		setStatus(QStringLiteral("Cancelled."));
		return true;
	}
	// Other keys are swallowed during a controller capture, so that Space, for instance, doesn't
	// press the focused button.
	if (!slots[capturing].keyboard)
		return true;
	// The scan code tells the physical key whatever the keyboard layout. Qt's key value is used
	// only when the scan code is missing or gives no key, which 0 stands for.
	std::int32_t code = key->nativeScanCode() != 0 ? kvex::input::glfwKeyFromScancode(key->nativeScanCode()) : 0;
	if (code == 0)
		code = kvex::input::glfwKeyFromQt(key->key());
	captureKey(code);
	return true;
}

// Both refusals return with the capture still running, so the user can press another key.
void ControlsTab::captureKey(int code)
{
	if (code == 0)
	{
		setStatus(QStringLiteral("That key can't be used. Try another, or press Escape to cancel."));
		return;
	}
	const Binding binding = Binding::key(code);
	if (kvex::input::isReservedKey(code))
	{
		setStatus(QStringLiteral("%1 is kept for the game itself (F1 debug panel, F5 super-sampling, F12 "
								 "screenshot). Try another key.")
					  .arg(QString::fromStdString(kvex::input::bindingLabel(binding))));
		return;
	}
	finishCapture(binding);
}

// Counts from startCapture. A refused key doesn't restart the clock, so it doesn't extend the time
// limit.
qint64 ControlsTab::captureElapsed() const
{
	return captureClock.elapsed();
}
