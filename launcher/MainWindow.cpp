/*
 * Builds the launcher's window, starts and stops the game from it and shows the game's output. The
 * constructor finds the project root and builds the tabs and buttons; openGameFolder then reads
 * the options file in the game folder, runs the loaders that set the option widgets, and builds
 * the Controls tab for the file those options name. A start goes through validate to GameSession,
 * whose signals come back to the log, the status label and the Play/Stop buttons. The paths rest
 * on projectRoot and elfPath, both set during construction.
 */
#include "MainWindow.h"

#include "ControlsTab.h"
#include "GameSession.h"
#include "ProjectPaths.h"
#include "SetupPage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

// The search start is made absolute before the root search runs, and noRootText later shows that
// same path. Members are initialised in the order the class declares them, so rootSearchStart has
// to stay declared ahead of projectRoot.
MainWindow::MainWindow(const QString& launcherFolder)
	: rootSearchStart(QFileInfo(launcherFolder.isEmpty() ? QCoreApplication::applicationDirPath() : launcherFolder)
						  .absoluteFilePath())
	, projectRoot(LauncherPaths::findProjectRoot(rootSearchStart))
{
	setWindowTitle(QStringLiteral("Ostravelle Launcher"));

	playButton = new QPushButton(QStringLiteral("Play"));
	playButton->setObjectName(QStringLiteral("playButton"));
	playButton->setDefault(true);
	playButton->setMinimumHeight(36);
	stopGameButton = new QPushButton(QStringLiteral("Stop"));
	stopGameButton->setObjectName(QStringLiteral("stopGameButton"));
	stopGameButton->setMinimumHeight(36);
	statusLabel = new QLabel(QStringLiteral("Not running"));
	statusLabel->setObjectName(QStringLiteral("statusLabel"));

	// The Controls tab replaces the placeholder once the pad editor is built for the controls file.
	tabs = new QTabWidget;
	tabs->setObjectName(QStringLiteral("tabs"));
	// While controlsTab is null, loadControls replaces whatever sits at index 0, so this tab has
	// to be added first.
	tabs->addTab(new QWidget, QStringLiteral("Controls"));
	// The builders also create widgets used further down and fill loaders, so they have to run
	// before openGameFolder.
	tabs->addTab(buildVideoTab(), QStringLiteral("Video"));
	tabs->addTab(buildPictureTab(), QStringLiteral("Picture"));
	tabs->addTab(buildLogTab(), QStringLiteral("Log"));

	auto* row = new QHBoxLayout;
	row->addWidget(playButton);
	row->addWidget(stopGameButton);
	row->addWidget(statusLabel, 1);

	auto* mainPage = new QWidget;
	auto* mainLayout = new QVBoxLayout(mainPage);
	if (projectRoot.isEmpty())
	{
		// Said once, above everything that cannot work without a root.
		auto* noRoot = new QLabel(noRootText());
		noRoot->setObjectName(QStringLiteral("noRootLabel"));
		noRoot->setWordWrap(true);
		noRoot->setTextInteractionFlags(Qt::TextSelectableByMouse);
		mainLayout->addWidget(noRoot);
	}
	mainLayout->addWidget(tabs);
	mainLayout->addLayout(row);
	pages = new QStackedWidget;
	pages->setObjectName(QStringLiteral("pages"));
	// Added first, so it is page 0, the index the setup page's handlers return to.
	pages->addWidget(mainPage);
	setCentralWidget(pages);
	resize(860, 720);

	game = new GameSession(this);
	connect(game, &GameSession::textReady, this, &MainWindow::appendLog);
	connect(game, &GameSession::statusChanged, statusLabel, &QLabel::setText);
	connect(game, &GameSession::runEnded, this, &MainWindow::updateControls);
	connect(playButton, &QPushButton::clicked, this, &MainWindow::startGame);
	connect(stopGameButton, &QPushButton::clicked, this, &MainWindow::stopGame);

	// gameFolder and controlsPath work from elfPath, so it is set before openGameFolder looks for
	// the options file.
	elfPath = LauncherPaths::elfPath(projectRoot);
	if (!projectRoot.isEmpty())
		consoleLogEdit->setText(QDir(projectRoot).filePath(QLatin1String(LauncherPaths::kDefaultConsoleLog)));

	openGameFolder();
	updateControls();

	if (!projectRoot.isEmpty() &&
		QFileInfo::exists(QDir(projectRoot).filePath(QLatin1String(LauncherPaths::kSetupScript))))
	{
		setupPage = new SetupPage(projectRoot);
		pages->addWidget(setupPage);
		// Setup may have made the game folder, so options and controls are read again before the
		// main page comes back.
		connect(setupPage, &SetupPage::setupFinished, this, [this]() {
			openGameFolder();
			pages->setCurrentIndex(0);
			statusLabel->setText(QStringLiteral("Ready to play"));
		});
		connect(setupPage, &SetupPage::backRequested, this, [this]() { pages->setCurrentIndex(0); });
		// Without the runner or the game there is nothing to play yet: setup comes first.
		if (!LauncherPaths::isRegularFile(runnerPath()) || !LauncherPaths::isRegularFile(elfPath))
			showSetup(false);
	}
}

MainWindow::~MainWindow() = default;

QString MainWindow::runnerPath() const
{
	return LauncherPaths::runnerPath(projectRoot);
}

QString MainWindow::gameFolder() const
{
	return LauncherPaths::gameFolder(elfPath);
}

// The path depends on the KVEX_CONTROLS option as well as on the folder, so the answer holds only
// for the options read last.
QString MainWindow::controlsPath() const
{
	return LauncherPaths::controlsPath(gameFolder(), options.value(QStringLiteral("KVEX_CONTROLS")));
}

QString MainWindow::noRootText() const
{
	// One arg call fills both markers in a single pass. With two chained calls, a folder name
	// containing %2 would itself be filled in by the second.
	return QStringLiteral("No project folder was found: no folder from %1 upwards holds %2. Without it nothing can be "
						  "set up, played or saved; README.md says how to lay one out.")
		.arg(QDir::toNativeSeparators(rootSearchStart), QDir::toNativeSeparators(QLatin1String(LauncherPaths::kRootMarker)));
}

// Looks at the disk on each call, so files that setup has just produced count at the next Play. A
// missing root ends the check early, since the other paths are derived from it.
QString MainWindow::validate() const
{
	if (projectRoot.isEmpty())
		return noRootText();
	// Everything that is missing, at once, and what brings it.
	const QString runner = runnerPath();
	const bool noRunner = !LauncherPaths::isRegularFile(runner);
	const bool noGame = !LauncherPaths::isRegularFile(elfPath);
	QStringList missing;
	if (noRunner)
		missing.append(QStringLiteral("The runner was not found:\n") + QDir::toNativeSeparators(runner));
	if (noGame)
		missing.append(QStringLiteral("The game ELF was not found:\n") + QDir::toNativeSeparators(elfPath));
	if (missing.isEmpty())
		return {};
	// At least one file is missing by now, so the last case means that only the game is.
	const QString advice = noRunner && noGame ? QStringLiteral("Run setup: it extracts the disc and builds the runner.")
						   : noRunner         ? QStringLiteral("Run setup, or build the titlehost target.")
											  : QStringLiteral("Run setup to extract the disc.");
	return missing.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + advice;
}

// The order matters: the loaders read from options, and controlsPath looks up KVEX_CONTROLS there.
// Without a folder an empty path is opened, which clears the options, and the widgets fall back to
// their defaults.
void MainWindow::openGameFolder()
{
	const QString folder = gameFolder();
	options.open(folder.isEmpty() ? QString() : QDir(folder).filePath(QLatin1String(LauncherPaths::kOptionsFile)));
	loadOptions();
	loadControls();
}

// A widget set by a loader emits the same signals as one changed by the user; the flag makes store
// ignore them. refreshWindowSizes reads it too, to tell a load from a new aspect ratio.
void MainWindow::loadOptions()
{
	loading = true;
	for (const std::function<void()>& load : loaders)
		load();
	loading = false;
}

void MainWindow::loadControls()
{
	const QString file = controlsPath();
	if (controlsTab && controlsTab->filePath() == file)
		return;
	const int index = controlsTab ? tabs->indexOf(controlsTab) : 0;
	auto* tab = new ControlsTab(file);
	QWidget* old = tabs->widget(index);
	// Asked before the removal, because removeTab can move the current index to a neighbour.
	const bool wasCurrent = tabs->currentIndex() == index;
	// removeTab does not delete the page, so old stays valid until deleteLater takes effect.
	tabs->removeTab(index);
	tabs->insertTab(index, tab, QStringLiteral("Controls"));
	if (wasCurrent)
		tabs->setCurrentIndex(index);
	// Later, since the old tab may be the one whose event is running now.
	old->deleteLater();
	controlsTab = tab;
}

// Needs setupPage to exist. The constructor passes false when the runner or the game is missing.
void MainWindow::showSetup(bool allowBack)
{
	setupPage->refresh(allowBack);
	pages->setCurrentWidget(setupPage);
}

// A process that is still starting counts as running: Play is already off and Stop is on.
void MainWindow::updateControls()
{
	const QProcess::ProcessState state = game->state();
	playButton->setEnabled(state == QProcess::NotRunning);
	stopGameButton->setEnabled(state != QProcess::NotRunning);
}

QWidget* MainWindow::buildLogTab()
{
	auto* page = new QWidget;
	auto* layout = new QVBoxLayout(page);
	auto* form = new QFormLayout;
	layout->addLayout(form);

	auto* field = new QWidget;
	auto* fieldLayout = new QHBoxLayout(field);
	fieldLayout->setContentsMargins(0, 0, 0, 0);
	consoleLogEdit = new QLineEdit;
	consoleLogEdit->setObjectName(QStringLiteral("consoleLogEdit"));
	consoleLogEdit->setToolTip(QStringLiteral("Copy of the game output, rewritten on each start. Leave empty for "
											  "no file. A change lasts until the launcher closes."));
	auto* browse = new QPushButton(QStringLiteral("Browse..."));
	fieldLayout->addWidget(consoleLogEdit);
	fieldLayout->addWidget(browse);
	form->addRow(QStringLiteral("Console Log"), field);
	connect(browse, &QPushButton::clicked, this, [this]() {
		// A cancelled dialog returns an empty string, and the path already entered then stays.
		const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Select console log"),
			consoleLogEdit->text());
		if (!file.isEmpty())
			consoleLogEdit->setText(file);
	});

	logView = new QPlainTextEdit;
	logView->setObjectName(QStringLiteral("logView"));
	logView->setReadOnly(true);
	// appendLog reads this number back as its own limit, so a change here applies to both.
	logView->setMaximumBlockCount(5000);
	logView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
	logView->setPlaceholderText(QStringLiteral("Game output appears here."));
	layout->addWidget(logView, 1);
	return page;
}

void MainWindow::startGame()
{
	const QString err = validate();
	if (!err.isEmpty())
	{
		QMessageBox::warning(this, QStringLiteral("Cannot start the game"), err, QMessageBox::Ok);
		return;
	}

	const QProcessEnvironment env = GameSession::buildEnvironment();
	// Reached only after validation, so a refused start leaves the last run's output readable.
	logView->clear();
	const QString elf = QFileInfo(elfPath).absoluteFilePath();
	game->start(runnerPath(), elf, QFileInfo(elf).absolutePath(), env, consoleLogEdit->text());
	// The runEnded signal refreshes the buttons only when a run ends, so the start does it here.
	updateControls();
}

// After an accepted stop the button stays off until runEnded brings updateControls. If stop
// returns false, it stays usable.
void MainWindow::stopGame()
{
	if (game->stop())
		stopGameButton->setEnabled(false);
}

void MainWindow::appendLog(const QString& text)
{
	// A reader who scrolled up to read is not pulled down by new output.
	QScrollBar* bar = logView->verticalScrollBar();
	// Read before the text changes, since removing and adding lines alters the scroll range.
	const int position = bar->value();
	const bool atEnd = position == bar->maximum();

	// The view holds at most its limit of lines even while text goes in: of a long text only the
	// newest lines are added, and the oldest lines shown make room first. Appending alone would
	// hold both old and new lines until the view trims itself, which under a flood of short
	// lines is hundreds of thousands.
	const int limit = logView->maximumBlockCount();
	QStringView shown(text);
	qsizetype lines = shown.count(QLatin1Char('\n')) + 1;
	if (limit > 0 && lines > limit)
	{
		// Steps back over one line end per kept line. With a limit of 2, "a\nb\nc\nd" has its line
		// ends at 1, 3 and 5; the search finds 5, then 3, and "c\nd" remains. As lines exceeds
		// limit, there are enough line ends for each search to succeed.
		qsizetype cut = shown.size();
		for (int kept = 0; kept < limit; kept++)
			cut = shown.lastIndexOf(QLatin1Char('\n'), cut - 1);
		shown = shown.mid(cut + 1);
		lines = limit;
	}
	QTextDocument* document = logView->document();
	// With a limit of 5000, 4990 lines shown and 30 arriving, excess is 20 and the 20 oldest lines
	// go. An empty document still counts as one block, hence the isEmpty test.
	const qsizetype excess = document->blockCount() + lines - limit;
	if (limit > 0 && excess > 0 && !document->isEmpty())
	{
		// lines is at most limit here, so this holds only when the new text fills the view by
		// itself.
		if (excess >= document->blockCount())
		{
			logView->clear();
		}
		else
		{
			QTextCursor cursor(document);
			// The cursor starts at the top of the document, so moving it by whole blocks with the
			// anchor kept selects the oldest lines together with their line ends.
			cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(excess));
			cursor.removeSelectedText();
		}
	}

	logView->appendPlainText(shown.toString());
	bar->setValue(atEnd ? bar->maximum() : position);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
	// Losing the focus makes a line edit emit editingFinished, so a field that commits its text on
	// that signal does so before the window goes.
	if (QWidget* focused = QApplication::focusWidget())
		focused->clearFocus();

	if (setupPage && setupPage->isRunning())
	{
		const QMessageBox::StandardButton answer = QMessageBox::question(this, QStringLiteral("Setup is running"),
			QStringLiteral("Stop setup and close the launcher? It continues where it left off next time."),
			QMessageBox::Yes | QMessageBox::No);
		if (answer != QMessageBox::Yes)
		{
			event->ignore();
			return;
		}
		setupPage->cancel();
	}

	if (game->state() != QProcess::NotRunning)
	{
		const QMessageBox::StandardButton answer = QMessageBox::question(this, QStringLiteral("Game is running"),
			QStringLiteral("Stop the game and close the launcher?"), QMessageBox::Yes | QMessageBox::No);
		if (answer != QMessageBox::Yes)
		{
			event->ignore();
			return;
		}
		// The stop request comes before the wait, which would otherwise wait for a game that was
		// not told to end.
		stopGame();
		game->waitForEnd();
	}
	event->accept();
}
