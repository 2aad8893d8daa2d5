#pragma once

#include "SetupSession.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The page that sets the game up from the player's own disc image: the disc, the machine check,
// and the setup run with its progress and log. The processes and the script's protocol live in
// SetupSession; the page shows what it reports and keeps its buttons in step.
class SetupPage : public QWidget
{
	Q_OBJECT

public:
	explicit SetupPage(const QString& root, QWidget* parent = nullptr);

	// Called whenever the page is shown: checks the machine and the disc again. allowBack
	// offers the Back button.
	void refresh(bool allowBack);
	void setDisc(const QString& path);
	void start();
	void cancel();
	bool isRunning() const { return session->isRunning(); }

	SetupSession* setupSession() const { return session; }

Q_SIGNALS:
	void setupFinished();
	void backRequested();

protected:
	void dragEnterEvent(QDragEnterEvent* event) override;
	void dropEvent(QDropEvent* event) override;

private:
	void chooseDisc();
	void onDiscEdited();
	void onRunStarted();
	void onRunEnded(SetupSession::RunEnd end);
	void updateControls();

	SetupSession* session;
	QLineEdit* discEdit;
	QLabel* discStatus;
	QLabel* machineStatus;
	QLabel* status;
	QProgressBar* progress;
	QPlainTextEdit* log;
	QPushButton* setupButton;
	QPushButton* stopButton;
	QPushButton* backButton;
	bool backAllowed = false;
};
