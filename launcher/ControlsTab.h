#pragma once

#include "GamepadReader.h"
#include "PadBindings.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The page that edits the pad controls: a grid of four slots per pad action (two keys, two
// controller inputs), the settings of the pad's sticks, the connected controllers and a status
// line. A slot is set by capture: click it, then press a key or move a controller input. Every
// change is written to the controls file at once.
class ControlsTab : public QWidget
{
	Q_OBJECT

public:
	struct Slot
	{
		QPushButton* button;
		int action;
		// True for the two key columns.
		bool keyboard;
		// Position in the action's pair, 0 or 1.
		int index;
	};

	// Reads controllers through GLFW.
	explicit ControlsTab(const QString& path, QWidget* parent = nullptr);
	ControlsTab(const QString& path, std::unique_ptr<GamepadReader> reader, QWidget* parent = nullptr);
	~ControlsTab() override;

	const QString& filePath() const { return path; }
	const kvex::input::Bindings& currentBindings() const { return bindings; }
	// The slot under capture (4 x action + column - 1), or -1.
	int capturingSlot() const { return capturing; }

	// Shows the bindings in every slot but the one under capture, and in the stick widgets.
	void refresh();
	void refreshGamepadLabel();
	// A save that failed stays in front of every message until a save succeeds.
	void setStatus(const QString& text);
	bool save();
	kvex::input::Binding& bindingFor(const Slot& slot);

	void startCapture(int slot);
	void stopCapture();
	void finishCapture(const kvex::input::Binding& binding);
	void clearSlot(int slot);
	void pollGamepads();
	// The first input moved past its threshold since the capture began, controllers in order.
	std::optional<kvex::input::Binding> detectGamepadInput(const std::vector<kvex::input::GamepadState>& states) const;
	// Names the other actions whose same-section pair holds the binding already; empty if none.
	QString conflictNote(const kvex::input::Binding& binding, kvex::input::Action action, bool keyboard) const;

protected:
	void showEvent(QShowEvent* event) override;
	bool eventFilter(QObject* watched, QEvent* event) override;
	// How long the capture under way has run, in milliseconds.
	virtual qint64 captureElapsed() const;

private:
	void buildWidgets();
	void applyStick(int stick);
	void captureKey(int code);

	QString path;
	kvex::input::Bindings bindings;
	QList<Slot> slots;
	int capturing = -1;
	// Controller state when the capture began, with inputs dropped from it as they are released.
	std::vector<kvex::input::GamepadState> baseline;
	std::unique_ptr<GamepadReader> reader;
	QTimer timer;
	QElapsedTimer captureClock;
	std::array<QComboBox*, 2> stickSource{};
	std::array<QCheckBox*, 2> invertXBox{};
	std::array<QCheckBox*, 2> invertYBox{};
	QLabel* gamepadLabel = nullptr;
	QLabel* status = nullptr;
	// "Could not save ..." while the last save failed (or why nothing can be saved, without a path).
	QString saveFailure;
};
