#include "LauncherFixture.h"
#include "LauncherTestHelpers.h"
#include "MainWindow.h"
#include "SetupFixture.h"
#include "SetupPage.h"

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <set>

using kvex::test::child;
using kvex::test::LauncherFixture;
using kvex::test::MessageBoxAnswerer;
using kvex::test::processEnded;
using kvex::test::SetupFixture;
using kvex::test::waitFor;

namespace
{
	QString text(const QWidget& page, const char* label)
	{
		return child<QLabel>(page, label)->text();
	}

	QPushButton* button(const QWidget& page, const char* name)
	{
		return child<QPushButton>(page, name);
	}

	// Parses and names no folder problem, which is what a passing machine check needs here.
	const QByteArray kDoctorOk = R"({"toolsDownloadMb": 900, "freeGb": 50, "needGb": 10})";
	const QString kDisc = QStringLiteral("/discs/Ostravelle (USA).iso");

	// A page whose machine check and disc check both pass, once both answers are in.
	void makeReady(SetupPage& page)
	{
		page.refresh(false);
		page.setDisc(kDisc);
		ASSERT_TRUE(waitFor([&]() { return button(page, "setupButton")->isEnabled(); }));
		ASSERT_EQ(text(page, "discStatus"), QStringLiteral("Ostravelle (USA) recognized."));
	}

	// Sends one drag enter and one drop of data to the page, as a drag from a file manager
	// would; returns whether each was accepted.
	std::pair<bool, bool> dragAndDrop(SetupPage& page, QMimeData& data)
	{
		QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
		// sendEvent() delivers before it returns, so the accepted flags can be read right after
		// it.
		QApplication::sendEvent(&page, &enter);
		QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
		QApplication::sendEvent(&page, &drop);
		return {enter.isAccepted(), drop.isAccepted()};
	}

	// The button needs both answers to be good. Each case takes a fresh page through its states:
	// idle, checking, answered, and checked again with a disc answer that now fails.
	TEST(SetupPage, SetupIsOfferedOnlyForARecognizedDiscOnAFitMachine)
	{
		struct Case
		{
			QByteArray doctor;
			int discCode;
			bool enabled;
		};
		const Case cases[] = {
			{kDoctorOk, 0, true},
			{kDoctorOk, 1, false},
			{"not json", 0, false},
			{R"({"folderProblem": "The path is too long."})", 0, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.doctor.toStdString() + " disc " + std::to_string(c.discCode));
			SetupFixture fixture;
			fixture.setAnswer(QStringLiteral("doctor"), c.doctor);
			// The output is the same in every case, so the exit code alone decides: with 0 the
			// text is passed over for "Ostravelle (USA) recognized.", with 1 it is shown without
			// its marker.
			fixture.setAnswer(QStringLiteral("check-disc"), "@error Unknown disc.", c.discCode);
			SetupPage page(fixture.root());
			page.show();
			// Nothing runs before the first refresh.
			EXPECT_FALSE(button(page, "setupButton")->isEnabled());
			EXPECT_EQ(button(page, "setupButton")->text(), QStringLiteral("Set up the game"));
			EXPECT_TRUE(text(page, "machineStatus").isEmpty());
			EXPECT_TRUE(fixture.lastArguments(QStringLiteral("doctor")).isEmpty());
			EXPECT_FALSE(child<QProgressBar>(page, "progress")->isVisible());
			EXPECT_FALSE(button(page, "stopButton")->isVisible());
			EXPECT_FALSE(button(page, "backButton")->isVisible());

			// The argument decides whether the way back is offered: true shows the back button,
			// false hides it further down.
			page.refresh(true);
			EXPECT_EQ(text(page, "machineStatus"), QStringLiteral("Checking..."));
			EXPECT_TRUE(button(page, "backButton")->isVisible());
			page.setDisc(kDisc);
			EXPECT_EQ(child<QLineEdit>(page, "discEdit")->text(), kDisc);
			EXPECT_EQ(text(page, "discStatus"), QStringLiteral("Checking the disc..."));
			EXPECT_FALSE(button(page, "setupButton")->isEnabled());
			// The two answers come from separate processes and may arrive in either order, so both
			// texts must have changed before the button is judged.
			ASSERT_TRUE(waitFor([&]() {
				return text(page, "machineStatus") != QStringLiteral("Checking...") &&
					   text(page, "discStatus") != QStringLiteral("Checking the disc...");
			}));
			EXPECT_EQ(button(page, "setupButton")->isEnabled(), c.enabled);
			EXPECT_EQ(text(page, "discStatus"),
				c.discCode == 0 ? QStringLiteral("Ostravelle (USA) recognized.") : QStringLiteral("Unknown disc."));

			// A refresh checks the disc in the box again.
			fixture.setAnswer(QStringLiteral("check-disc"), "@error Now unreadable.", 1);
			page.refresh(false);
			EXPECT_FALSE(button(page, "backButton")->isVisible());
			ASSERT_TRUE(waitFor([&]() { return text(page, "discStatus") == QStringLiteral("Now unreadable."); }));
			EXPECT_FALSE(button(page, "setupButton")->isEnabled());
		}
	}

	// Takes one page through a failed run and a successful one, to see what a run sets, what it
	// leaves behind and what the next run resets.
	TEST(SetupPage, ARunDrivesTheButtonsBarAndLog)
	{
		SetupFixture fixture;
		fixture.setAnswer(QStringLiteral("doctor"), kDoctorOk);
		// The first run stops halfway until released, then fails; the next one succeeds.
		fixture.setSteps(QStringLiteral("run"),
			QStringLiteral("if [ -e \"$canned/second\" ]; then echo '@step 7 7 Done'; exit 0; fi\n"
						   "echo '@step 2 7 Extract files'\necho 'Extracting DATA.BIN'\necho '@progress 42'\n"
						   "waitfor halfway\necho '@progress 150'\necho '@error The disc could not be read.'\nexit 1"));
		SetupPage page(fixture.root());
		page.show();
		QSignalSpy finished(&page, &SetupPage::setupFinished);
		makeReady(page);
		auto* bar = child<QProgressBar>(page, "progress");
		auto* log = child<QPlainTextEdit>(page, "log");
		auto* setup = button(page, "setupButton");
		// A line left in the log beforehand shows that starting a run clears it.
		log->appendPlainText(QStringLiteral("from before"));

		QTest::mouseClick(setup, Qt::LeftButton);
		// 42 is the last thing printed before the script waits, so once the bar shows it the step
		// title and the log line have been handled too.
		ASSERT_TRUE(waitFor([&]() { return bar->value() == 42; }));
		EXPECT_TRUE(page.isRunning());
		EXPECT_EQ(text(page, "status"), QStringLiteral("Step 2 of 7: Extract files"));
		EXPECT_TRUE(bar->isVisible());
		EXPECT_FALSE(setup->isEnabled());
		EXPECT_TRUE(button(page, "stopButton")->isVisible());
		EXPECT_FALSE(button(page, "backButton")->isVisible());
		EXPECT_FALSE(child<QLineEdit>(page, "discEdit")->isEnabled());
		// The path box is locked during a run, but the choose button stays enabled.
		EXPECT_TRUE(button(page, "chooseButton")->isEnabled());
		EXPECT_EQ(log->toPlainText(), QStringLiteral("Extracting DATA.BIN"));

		fixture.release(QStringLiteral("halfway"));
		ASSERT_TRUE(waitFor([&]() { return !page.isRunning(); }));
		EXPECT_EQ(text(page, "status"), QStringLiteral("Setup didn't finish:\nThe disc could not be read."));
		EXPECT_EQ(setup->text(), QStringLiteral("Try again"));
		EXPECT_FALSE(bar->isVisible());
		// The 150 printed after the release is out of range and leaves the bar at 42, and so does
		// the failure.
		EXPECT_EQ(bar->value(), 42);
		EXPECT_TRUE(setup->isEnabled());
		EXPECT_FALSE(button(page, "stopButton")->isVisible());
		EXPECT_TRUE(child<QLineEdit>(page, "discEdit")->isEnabled());
		EXPECT_EQ(finished.count(), 0);

		fixture.release(QStringLiteral("second"));
		QTest::mouseClick(setup, Qt::LeftButton);
		EXPECT_EQ(setup->text(), QStringLiteral("Set up the game"));
		ASSERT_TRUE(waitFor([&]() { return finished.count() == 1; }));
		EXPECT_EQ(text(page, "status"), QStringLiteral("Setup finished."));
		// The second run prints no plain line, so an empty log means the first run's lines were
		// cleared.
		EXPECT_TRUE(log->toPlainText().isEmpty());
		// mid(2) drops "-u" and the script path, leaving the subcommand and its own arguments.
		EXPECT_EQ(fixture.lastArguments(QStringLiteral("run")).mid(2),
			(QStringList{QStringLiteral("run"), QStringLiteral("--iso"), kDisc}));
	}

	TEST(SetupPage, StopOffersToContinue)
	{
		SetupFixture fixture;
		fixture.setAnswer(QStringLiteral("doctor"), kDoctorOk);
		// The sleep keeps the run from soon ending by itself, so the end that is seen comes from
		// the stop button.
		fixture.setSteps(QStringLiteral("run"), QStringLiteral("echo '@step 1 7 Download tools'\nsleep 300\nexit 0"));
		SetupPage page(fixture.root());
		page.show();
		makeReady(page);
		page.start();
		ASSERT_TRUE(waitFor([&]() { return text(page, "status") == QStringLiteral("Step 1 of 7: Download tools"); }));
		QTest::mouseClick(button(page, "stopButton"), Qt::LeftButton);
		EXPECT_EQ(text(page, "status"), QStringLiteral("Stopping..."));
		ASSERT_TRUE(waitFor([&]() { return !page.isRunning(); }));
		EXPECT_EQ(
			text(page, "status"), QStringLiteral("Setup stopped. Press the button to continue where it left off."));
		EXPECT_EQ(button(page, "setupButton")->text(), QStringLiteral("Continue setup"));
		EXPECT_TRUE(button(page, "setupButton")->isEnabled());
	}

	TEST(SetupPage, DroppedLocalFilesSetTheDiscWhileNoRunIsUnderWay)
	{
		SetupFixture fixture;
		fixture.setAnswer(QStringLiteral("doctor"), kDoctorOk);
		// The refusal repeats the path it was given, so the status tells which disc an answer
		// belongs to.
		fixture.setSteps(QStringLiteral("check-disc"), QStringLiteral("printf 'not for %s' \"$1\"\nexit 1"));
		fixture.setSteps(QStringLiteral("run"), QStringLiteral("echo '@step 1 7 Wait'\nwaitfor end"));
		SetupPage page(fixture.root());
		auto* edit = child<QLineEdit>(page, "discEdit");
		struct Case
		{
			QList<QUrl> urls;
			bool entered;
			const char* disc; // after the drop; null when it stays
		};
		// A web link is accepted on enter but refused on drop. Plain text is refused at both, even
		// though it reads like a path.
		const Case cases[] = {
			{{QUrl::fromLocalFile(QStringLiteral("/discs/one.iso"))}, true, "/discs/one.iso"},
			// The name's extension is not looked at; only the first file counts.
			{{QUrl::fromLocalFile(QStringLiteral("/discs/two.img")),
				 QUrl::fromLocalFile(QStringLiteral("/discs/x.iso"))},
				true, "/discs/two.img"},
			{{QUrl(QStringLiteral("https://example.com/game.iso"))}, true, nullptr},
			{{}, false, nullptr},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.disc ? c.disc : "unchanged");
			const QString before = edit->text();
			QMimeData data;
			if (!c.urls.isEmpty())
				data.setUrls(c.urls);
			else
				data.setText(QStringLiteral("/discs/plain text.iso"));
			const auto [entered, dropped] = dragAndDrop(page, data);
			EXPECT_EQ(entered, c.entered);
			EXPECT_EQ(dropped, c.disc != nullptr);
			EXPECT_EQ(edit->text(), c.disc ? QString::fromUtf8(c.disc) : before);
		}
		// Only the check of the disc now in the box counts.
		ASSERT_TRUE(waitFor([&]() { return text(page, "discStatus") == QStringLiteral("not for /discs/two.img"); }));

		// start() is called directly and runs although the disc was refused and no machine check
		// was made; those hold back the button, not this call.
		page.start();
		ASSERT_TRUE(page.isRunning());
		QMimeData data;
		data.setUrls({QUrl::fromLocalFile(QStringLiteral("/discs/three.iso"))});
		EXPECT_EQ(dragAndDrop(page, data), std::make_pair(false, false));
		EXPECT_EQ(edit->text(), QStringLiteral("/discs/two.img"));
		fixture.release(QStringLiteral("end"));
		ASSERT_TRUE(waitFor([&]() { return !page.isRunning(); }));
	}

	TEST(SetupPage, FinishingAnEditChecksOnlyAChangedPath)
	{
		SetupFixture fixture;
		SetupPage page(fixture.root());
		auto* edit = child<QLineEdit>(page, "discEdit");
		// Each check reports twice, first "Checking the disc..." and then its answer, so the count
		// gives the number of checks: 2 after one, 4 after two.
		QSignalSpy checks(page.setupSession(), &SetupSession::discStatusChanged);
		page.setDisc(kDisc);
		ASSERT_TRUE(waitFor([&]() { return checks.count() == 2; }));

		// An unchanged path starts no check: none has been queued once the edit's events are in.
		Q_EMIT edit->editingFinished();
		kvex::test::deliverPostedEvents();
		EXPECT_EQ(checks.count(), 2);

		edit->setText(QStringLiteral("/discs/other.iso"));
		// setText() doesn't emit editingFinished, so the signal is emitted by hand. The third
		// report comes at once, the fourth with the answer.
		Q_EMIT edit->editingFinished();
		EXPECT_EQ(checks.count(), 3);
		ASSERT_TRUE(waitFor([&]() { return checks.count() == 4; }));
		EXPECT_EQ(fixture.lastArguments(QStringLiteral("check-disc")).last(), QStringLiteral("/discs/other.iso"));

		// Emptying the box clears the disc without a check.
		edit->clear();
		Q_EMIT edit->editingFinished();
		EXPECT_TRUE(text(page, "discStatus").isEmpty());
		// The check of other.iso had passed, so this also shows that clearing the box withdraws
		// that result.
		EXPECT_FALSE(page.setupSession()->discOk());
	}

	// The setup page exists only if the setup script does, and comes first only if the game is
	// missing as well.
	TEST(SetupPage, WindowShowsSetupFirstOnlyWhenSomethingIsMissing)
	{
		struct Case
		{
			bool withGame;
			bool withScript;
			bool setupExists;
			// Index in the page stack: 0 is the main page, 1 the setup page.
			int page;
		};
		const Case cases[] = {
			{false, true, true, 1},
			{true, true, true, 0},
			{false, false, false, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << "game " << c.withGame << " script " << c.withScript);
			SetupFixture fixture(c.withGame);
			if (!c.withScript)
				QFile::remove(fixture.scriptPath());
			fixture.setAnswer(QStringLiteral("doctor"), kDoctorOk);
			MainWindow window(fixture.project().launcherFolder());
			auto* pages = child<QStackedWidget>(window, "pages");
			auto* setup = window.findChild<SetupPage*>();
			EXPECT_EQ(setup != nullptr, c.setupExists);
			EXPECT_EQ(pages->count(), c.setupExists ? 2 : 1);
			EXPECT_EQ(pages->currentIndex(), c.page);
			if (c.page == 1)
			{
				// Shown with its machine check under way and no way back.
				EXPECT_EQ(text(*setup, "machineStatus"), QStringLiteral("Checking..."));
				// The window is never shown, so isVisible() would be false for every widget in it;
				// isHidden() tells whether the button itself was hidden.
				EXPECT_TRUE(button(*setup, "backButton")->isHidden());
				ASSERT_TRUE(waitFor([&]() { return text(*setup, "machineStatus") != QStringLiteral("Checking..."); }));
			}
			else if (setup)
			{
				EXPECT_TRUE(text(*setup, "machineStatus").isEmpty());
			}
		}
	}

	TEST(SetupPage, FinishedSetupOpensTheReadyMainPage)
	{
		SetupFixture fixture;
		fixture.setAnswer(QStringLiteral("doctor"), kDoctorOk);
		// The run makes the runner and the game, and leaves an option behind.
		const QString runner = fixture.project().runnerPath();
		// The relative paths land in the run's working folder, which has to be the project root
		// for the launcher to find the files. The runner and the game's executable are made empty:
		// that they exist is enough for the main page.
		fixture.setSteps(QStringLiteral("run"),
			QStringLiteral("mkdir -p \"$(dirname '%1')\" iso_extracted\n: > '%1'\n: > iso_extracted/SLUS_219.64\n"
						   "printf 'KVEX_ASPECT=16:9\\n' > iso_extracted/kvex.ini\necho '@step 7 7 Done'\nexit 0")
				.arg(runner));
		MainWindow window(fixture.project().launcherFolder());
		auto* pages = child<QStackedWidget>(window, "pages");
		auto* setup = window.findChild<SetupPage*>();
		ASSERT_NE(setup, nullptr);
		ASSERT_EQ(pages->currentWidget(), setup);
		makeReady(*setup);
		setup->start();
		ASSERT_TRUE(waitFor([&]() { return pages->currentIndex() == 0; }));
		EXPECT_EQ(child<QLabel>(window, "statusLabel")->text(), QStringLiteral("Ready to play"));
		// The run writes this value after the window was built, so the options have to be read
		// again when setup ends.
		EXPECT_EQ(child<QComboBox>(window, "KVEX_ASPECT")->currentText(), QStringLiteral("16:9"));
		EXPECT_TRUE(window.validate().isEmpty()) << window.validate().toStdString();
	}

	TEST(SetupPage, ClosingDuringSetupAsksAndStopsIt)
	{
		SetupFixture fixture;
		fixture.setAnswer(QStringLiteral("doctor"), kDoctorOk);
		// The script starts a child of its own and saves its process id before it prints the step,
		// so the file is complete once the step shows. The closing wait keeps the script running
		// along with the child.
		fixture.setSteps(QStringLiteral("run"),
			QStringLiteral("sleep 300 &\necho $! > \"$canned/child.pid\"\necho '@step 1 7 Download tools'\nwait"));
		MainWindow window(fixture.project().launcherFolder());
		window.show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
		auto* setup = window.findChild<SetupPage*>();
		ASSERT_NE(setup, nullptr);
		makeReady(*setup);
		setup->start();
		ASSERT_TRUE(waitFor([&]() { return text(*setup, "status") == QStringLiteral("Step 1 of 7: Download tools"); }));
		const qint64 child =
			LauncherFixture::readBytes(fixture.cannedPath(QStringLiteral("child.pid"))).trimmed().toLongLong();
		ASSERT_GT(child, 0);

		{
			// close() asks in a message box and returns only after the answer, so the answerer has
			// to be in place beforehand. The block ends it before the next one is made.
			MessageBoxAnswerer no(QMessageBox::No);
			EXPECT_FALSE(window.close());
			EXPECT_TRUE(no.seen());
			EXPECT_EQ(no.title(), QStringLiteral("Setup is running"));
			EXPECT_EQ(no.text(),
				QStringLiteral("Stop setup and close the launcher? It continues where it left off next time."));
		}
		EXPECT_TRUE(window.isVisible());
		EXPECT_TRUE(setup->isRunning());

		MessageBoxAnswerer yes(QMessageBox::Yes);
		EXPECT_TRUE(window.close());
		EXPECT_TRUE(yes.seen());
		// The window is closed but still exists here, so the page can be watched until the run has
		// ended.
		ASSERT_TRUE(waitFor([&]() { return !setup->isRunning(); }));
		EXPECT_EQ(
			text(*setup, "status"), QStringLiteral("Setup stopped. Press the button to continue where it left off."));
		// Stopping must reach the script's child as well, which would otherwise sleep on for up to
		// 300 seconds.
		EXPECT_TRUE(waitFor([&]() { return processEnded(child); }));
	}

	TEST(SetupPage, ScreenshotMidRun)
	{
		SetupFixture fixture;
		fixture.setAnswer(QStringLiteral("doctor"), kDoctorOk);
		// The script waits at 42 percent, so the page's texts and bar hold still while the picture
		// is taken.
		fixture.setSteps(QStringLiteral("run"),
			QStringLiteral("echo 'Found SLUS_219.64 on the disc.'\necho 'Extracting 1,204 files...'\n"
						   "echo '@step 3 7 Build the runner'\necho 'Compiling 412 of 980'\necho '@progress 42'\n"
						   "waitfor shot\nexit 0"));
		MainWindow window(fixture.project().launcherFolder());
		window.show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
		auto* setup = window.findChild<SetupPage*>();
		ASSERT_NE(setup, nullptr);
		makeReady(*setup);
		setup->start();
		auto* bar = child<QProgressBar>(*setup, "progress");
		ASSERT_TRUE(waitFor([&]() { return bar->value() == 42; }));

		// The bar, the status line and the log are drawn: each area holds more than flat colour.
		const QWidget* drawn[] = {bar, child<QLabel>(*setup, "status"), child<QPlainTextEdit>(*setup, "log")};
		// Gives a widget's rectangle in window coordinates.
		auto area = [&](const QWidget* widget) { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); };
		const QImage shot = kvex::test::grabWhenDrawn(window, [&](const QImage& s) {
			for (const QWidget* widget : drawn)
			{
				if (kvex::test::colourCount(s, area(widget)) <= 4)
					return false;
			}
			return true;
		});
		// Equal sizes make the window coordinates from area() valid in the picture.
		ASSERT_EQ(shot.size(), window.size());
		// Saved in a folder of this test's own, never into the working folder.
		kvex::test::TempDir shots;
		ASSERT_TRUE(shot.save(QString::fromStdString(shots.file("setup-page-running.png"))));
		for (const QWidget* widget : drawn)
		{
			SCOPED_TRACE(widget->objectName().toStdString());
			ASSERT_TRUE(widget->isVisible());
			ASSERT_TRUE(shot.rect().contains(area(widget)));
			EXPECT_GT(kvex::test::colourCount(shot, area(widget)), 4u);
		}
		fixture.release(QStringLiteral("shot"));
		ASSERT_TRUE(waitFor([&]() { return !setup->isRunning(); }));
	}
} // namespace
