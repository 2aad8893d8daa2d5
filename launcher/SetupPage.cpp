/*
 * Builds the setup page and connects it to a SetupSession that does the work. User input reaches
 * the session through setDisc, start and cancel; its signals bring back label texts, progress
 * values, log lines and the start and end of a run. The states of the setup, Stop and Back buttons
 * are set in updateControls, from the session's state and backAllowed, so a change to either has
 * to be followed by a call to it.
 */
#include "SetupPage.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace
{
	// The button is made without a parent; the page becomes its owner once the button sits in the
	// page's layout.
	QPushButton* rowButton(const QString& text, const char* name)
	{
		auto* button = new QPushButton(text);
		button->setObjectName(QLatin1String(name));
		button->setMinimumHeight(36);
		return button;
	}

	QLabel* wrappedLabel(const char* name)
	{
		auto* label = new QLabel;
		label->setObjectName(QLatin1String(name));
		label->setWordWrap(true);
		return label;
	}
} // namespace

SetupPage::SetupPage(const QString& root, QWidget* parent)
	: QWidget(parent)
	, session(new SetupSession(root, this))
{
	auto* layout = new QVBoxLayout(this);
	layout->setContentsMargins(16, 16, 16, 16);

	auto* title = new QLabel(QStringLiteral("Set Up Ostravelle"));
	QFont titleFont = title->font();
	titleFont.setPointSizeF(titleFont.pointSizeF() + 6);
	titleFont.setWeight(QFont::Bold);
	title->setFont(titleFont);
	layout->addWidget(title);

	auto* intro = new QLabel(QStringLiteral(
		"Choose a disc image (.iso) of your own Ostravelle disc (USA, SLUS-21964). Setup extracts the game and "
		"builds it on this PC from your disc, so the game itself isn't part of this download. The first time "
		"takes 20 to 60 minutes and about 10 GB of disk space. You can stop and continue later, and the disc "
		"image isn't needed afterwards."));
	intro->setWordWrap(true);
	layout->addWidget(intro);

	discEdit = new QLineEdit;
	discEdit->setObjectName(QStringLiteral("discEdit"));
	discEdit->setPlaceholderText(QStringLiteral("Drop your .iso here or choose it"));
	auto* choose = new QPushButton(QStringLiteral("Choose..."));
	choose->setObjectName(QStringLiteral("chooseButton"));
	auto* discRow = new QHBoxLayout;
	discRow->addWidget(discEdit, 1);
	discRow->addWidget(choose);
	discStatus = wrappedLabel("discStatus");
	machineStatus = wrappedLabel("machineStatus");
	auto* form = new QFormLayout;
	form->addRow(QStringLiteral("Disc Image"), discRow);
	form->addRow(QString(), discStatus);
	form->addRow(QStringLiteral("This PC"), machineStatus);
	layout->addLayout(form);

	setupButton = rowButton(QStringLiteral("Set up the game"), "setupButton");
	setupButton->setDefault(true);
	stopButton = rowButton(QStringLiteral("Stop"), "stopButton");
	backButton = rowButton(QStringLiteral("Back"), "backButton");
	auto* buttons = new QHBoxLayout;
	buttons->addWidget(setupButton);
	buttons->addWidget(stopButton);
	buttons->addWidget(backButton);
	buttons->addStretch();
	layout->addLayout(buttons);

	status = wrappedLabel("status");
	// Lets the user select and copy the text, for example an error message.
	status->setTextInteractionFlags(Qt::TextSelectableByMouse);
	layout->addWidget(status);

	progress = new QProgressBar;
	progress->setObjectName(QStringLiteral("progress"));
	progress->setRange(0, 100);
	progress->hide();
	layout->addWidget(progress);

	log = new QPlainTextEdit;
	log->setObjectName(QStringLiteral("log"));
	log->setReadOnly(true);
	// Beyond 3000 lines the oldest are dropped, so a long build cannot grow the log without limit.
	log->setMaximumBlockCount(3000);
	log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
	log->setPlaceholderText(QStringLiteral("Setup's progress appears here."));
	layout->addWidget(log, 1);

	// Without this Qt would not deliver drag and drop events to the page.
	setAcceptDrops(true);

	// Signals sent before these connections exist, such as during the session's construction, do
	// not reach the page. refresh asks for the machine check once they are in place.
	connect(session, &SetupSession::machineStatusChanged, machineStatus, &QLabel::setText);
	connect(session, &SetupSession::discStatusChanged, discStatus, &QLabel::setText);
	connect(session, &SetupSession::statusChanged, status, &QLabel::setText);
	connect(session, &SetupSession::progressChanged, progress, &QProgressBar::setValue);
	connect(session, &SetupSession::logLine, log, &QPlainTextEdit::appendPlainText);
	connect(session, &SetupSession::runStarted, this, &SetupPage::onRunStarted);
	connect(session, &SetupSession::runEnded, this, &SetupPage::onRunEnded);
	connect(session, &SetupSession::setupFinished, this, &SetupPage::setupFinished);
	connect(session, &SetupSession::controlsChanged, this, &SetupPage::updateControls);

	connect(choose, &QPushButton::clicked, this, &SetupPage::chooseDisc);
	connect(discEdit, &QLineEdit::editingFinished, this, &SetupPage::onDiscEdited);
	connect(setupButton, &QPushButton::clicked, this, &SetupPage::start);
	connect(stopButton, &QPushButton::clicked, this, &SetupPage::cancel);
	connect(backButton, &QPushButton::clicked, this, &SetupPage::backRequested);

	// Sets the first button states, before any controlsChanged signal has arrived.
	updateControls();
}

void SetupPage::refresh(bool allowBack)
{
	backAllowed = allowBack;
	session->checkMachine();
	if (!discEdit->text().isEmpty())
		setDisc(discEdit->text());
	// backAllowed belongs to the page and no session signal reports its change, so the Back button
	// is brought up to date here.
	updateControls();
}

// The field shows native separators while the session gets the path as passed. setText does not
// emit editingFinished, so this does not lead back into onDiscEdited.
void SetupPage::setDisc(const QString& path)
{
	discEdit->setText(QDir::toNativeSeparators(path));
	session->setDisc(path);
}

void SetupPage::start()
{
	// Takes the text as it stands in the field, not the path last given to setDisc.
	session->start(discEdit->text());
}

void SetupPage::cancel()
{
	session->cancel();
}

void SetupPage::chooseDisc()
{
	const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Choose your Ostravelle disc image"),
		discEdit->text(), QStringLiteral("Disc images (*.iso);;All files (*)"));
	// An empty name means the dialog was cancelled; the present choice then stays.
	if (!file.isEmpty())
		setDisc(file);
}

void SetupPage::onDiscEdited()
{
	// editingFinished also comes when the field merely loses focus, so an unchanged path is not
	// set again.
	if (discEdit->text() != session->discPath())
		setDisc(discEdit->text());
}

void SetupPage::dragEnterEvent(QDragEnterEvent* event)
{
	// Accepts anything that carries URLs; whether the first is a local file is decided in
	// dropEvent.
	if (!isRunning() && event->mimeData()->hasUrls())
		event->acceptProposedAction();
	else
		event->ignore();
}

void SetupPage::dropEvent(QDropEvent* event)
{
	// A drag that entered before a run began must not change the disc under it.
	const QList<QUrl> urls = event->mimeData()->urls();
	// The empty test has to come before first(), which needs an element. Of several dropped files
	// only the first counts.
	if (isRunning() || urls.isEmpty() || !urls.first().isLocalFile())
	{
		event->ignore();
		return;
	}
	event->acceptProposedAction();
	setDisc(urls.first().toLocalFile());
}

void SetupPage::onRunStarted()
{
	log->clear();
	progress->setValue(0);
	progress->show();
	// Replaces "Continue setup" or "Try again" left over from an earlier run.
	setupButton->setText(QStringLiteral("Set up the game"));
}

void SetupPage::onRunEnded(SetupSession::RunEnd end)
{
	progress->hide();
	// After any other end the button keeps the text that onRunStarted gave it.
	if (end == SetupSession::RunEnd::Stopped)
		setupButton->setText(QStringLiteral("Continue setup"));
	else if (end == SetupSession::RunEnd::Failed)
		setupButton->setText(QStringLiteral("Try again"));
}

// Stop shows only during a run, and Back only outside one and when refresh allowed it. The disc
// field is locked while a run is on.
void SetupPage::updateControls()
{
	const bool running = isRunning();
	setupButton->setEnabled(session->canStart());
	stopButton->setVisible(running);
	backButton->setVisible(backAllowed && !running);
	discEdit->setEnabled(!running);
}
