#pragma once

#include "KvexIni.h"

#include <QMainWindow>
#include <QPair>
#include <QString>

#include <functional>

class ControlsTab;
class GameSession;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class SetupPage;
class QStackedWidget;
class QTabWidget;

// The launcher's one window: the option tabs, the console log tab and the Play/Stop row, in a
// page stack that can also hold the setup page. Option widgets write the options file at once,
// one key per change.
class MainWindow : public QMainWindow
{
	Q_OBJECT

public:
	// (label, file value) pairs of an option combo box; the entry with the empty value is the
	// default, and choosing it removes the key.
	using Entries = QList<QPair<QString, QString>>;

	// Label suffix of an entry that shows a file value none of the box's entries carries.
	static const QString& keptSuffix();
	// Label suffix of an entry that shows a value this platform's library cannot use.
	static const QString& unavailableSuffix();

	// launcherFolder is where the project root search starts; empty means the folder of the
	// running program.
	explicit MainWindow(const QString& launcherFolder = QString());
	~MainWindow() override;

	QString runnerPath() const;
	QString gameFolder() const;
	QString controlsPath() const;
	// The text that forbids a start, or an empty string when the game can start.
	QString validate() const;
	// What the window says when no project root was found: the marker and where the search began.
	QString noRootText() const;

	void openGameFolder();
	void loadOptions();
	// Shows the controls file of controlsPath() in the Controls tab, building a new tab in the
	// same place when the path changed.
	void loadControls();
	// Makes the setup page the current page; allowBack offers its Back button.
	void showSetup(bool allowBack);

protected:
	void closeEvent(QCloseEvent* event) override;

private:
	// Option tabs (MainWindowOptions.cpp).
	static QFormLayout* formTab(QWidget* page, const QString& intro);
	QWidget* buildVideoTab();
	QWidget* buildPictureTab();
	// unavailable: values a file written on another platform may hold, shown by their label as
	// not available here rather than offered.
	QComboBox* optionCombo(const QString& key, const Entries& entries, const QString& tooltip,
		const QString& alias, const Entries& unavailable = {});
	QCheckBox* optionCheck(const QString& text, const QString& key, bool defaultState,
		const QString& tooltip);
	void refreshWindowSizes();
	void store(const QString& key, const QString& value);
	// Says which file could not be written, and which folder is missing when that is why.
	void showWriteFailure();

	// The run and its log.
	QWidget* buildLogTab();
	void startGame();
	void stopGame();
	void appendLog(const QString& text);
	void updateControls();

	// The folder the project root search began at; before projectRoot, which it gives.
	QString rootSearchStart;
	QString projectRoot;
	KvexIni options;
	// One per option widget, in build order; each sets its widget from options.
	QList<std::function<void()>> loaders;
	// Set while the loaders run: widget changes then write nothing.
	bool loading = false;
	QStackedWidget* pages;
	QTabWidget* tabs;
	QString elfPath;
	QComboBox* aspectBox = nullptr;
	QComboBox* windowSizeBox = nullptr;
	QLineEdit* consoleLogEdit = nullptr;
	ControlsTab* controlsTab = nullptr;
	QPushButton* playButton;
	QPushButton* stopGameButton;
	QLabel* statusLabel;
	QPlainTextEdit* logView = nullptr;
	GameSession* game;
	// Null when the project has no setup script.
	SetupPage* setupPage = nullptr;
};
