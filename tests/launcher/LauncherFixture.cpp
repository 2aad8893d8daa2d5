/*
 * Builds a throwaway project tree on disk and gives the launcher tests the tools to drive a window
 * against it. The constructor lays out the folders and writes a shell script in place of the
 * runner; setRunnerSteps later adds a control.sh that this script sources, so steps must be in
 * place before the launcher starts it. What the script prints comes back through reportLines. The
 * free functions wait on the Qt event loop or read pixels, and MessageBoxAnswerer clicks modal
 * boxes from a timer while the test is blocked.
 */
#include "LauncherFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <set>

namespace kvex::test
{
	namespace
	{
		// control.sh is sourced, not run as a child, so an exit or trap in it acts on the runner
		// itself: "exit 3" there gives exit code 3, and the last line is then not reached.
		const char kRunnerScript[] =
			"#!/bin/sh\n"
			"# Stand-in runner for the launcher tests.\n"
			"printf 'argc=%s\\n' \"$#\"\n"
			"for arg in \"$@\"; do printf 'arg=%s\\n' \"$arg\"; done\n"
			"printf 'cwd=%s\\n' \"$(pwd -P)\"\n"
			"env | cut -d= -f1 | grep -i '^kvex_' | sed 's/^/env=/'\n"
			"control=\"$(dirname \"$0\")/control.sh\"\n"
			"if [ -f \"$control\" ]; then . \"$control\"; fi\n"
			"exit 0\n";
	} // namespace

	// m_dir is declared before m_root and so is ready when its path is read here. The path is made
	// canonical because the script reports its folder with pwd -P, which resolves symbolic links;
	// tests compare the two as text.
	LauncherFixture::LauncherFixture(bool withRunner, bool withElf)
		// The space makes every path the runner gets one that a split at blanks would break.
		: m_root(QFileInfo(QString::fromStdString(m_dir.path())).canonicalFilePath() + QStringLiteral("/project root"))
	{
		QDir root(m_root);
		EXPECT_TRUE(root.mkpath(QStringLiteral(".")));
		EXPECT_TRUE(root.mkpath(QStringLiteral("external/Threnkast/kvexRuntime")));
		EXPECT_TRUE(root.mkpath(QStringLiteral("build/launcher/bin")));
		if (withElf)
		{
			EXPECT_TRUE(root.mkpath(QStringLiteral("iso_extracted")));
			writeBytes(elfPath(), {});
		}
		if (withRunner)
		{
			EXPECT_TRUE(root.mkpath(QFileInfo(runnerPath()).path()));
			writeBytes(runnerPath(), kRunnerScript);
			// A freshly written file has no execute bit, and without one the script could not be
			// started.
			QFile::setPermissions(runnerPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
		}
	}

	QString LauncherFixture::path(const QString& relative) const
	{
		return m_root + QLatin1Char('/') + relative;
	}

	QString LauncherFixture::runnerPath() const
	{
		return path(QStringLiteral("external/Threnkast/out/build-game/kvexRuntime/titlehost.exe"));
	}

	QString LauncherFixture::elfPath() const
	{
		return path(QStringLiteral("iso_extracted/SLUS_219.64"));
	}

	QString LauncherFixture::gameFolder() const
	{
		return path(QStringLiteral("iso_extracted"));
	}

	QString LauncherFixture::optionsPath() const
	{
		return path(QStringLiteral("iso_extracted/kvex.ini"));
	}

	QString LauncherFixture::consoleLogPath() const
	{
		return path(QStringLiteral("launch_console.log"));
	}

	QString LauncherFixture::launcherFolder() const
	{
		return path(QStringLiteral("build/launcher/bin"));
	}

	void LauncherFixture::setRunnerSteps(const QString& shell)
	{
		writeBytes(QFileInfo(runnerPath()).dir().filePath(QStringLiteral("control.sh")), shell.toUtf8() + '\n');
	}

	void LauncherFixture::writeBytes(const QString& path, const QByteArray& bytes)
	{
		QFile file(path);
		// A failed ASSERT leaves just this function; the calling test records the failure and runs
		// on.
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
		ASSERT_EQ(file.write(bytes), bytes.size());
	}

	QByteArray LauncherFixture::readBytes(const QString& path)
	{
		QFile file(path);
		if (!file.open(QIODevice::ReadOnly))
		{
			ADD_FAILURE() << "cannot read " << path.toStdString();
			return {};
		}
		return file.readAll();
	}

	QStringList LauncherFixture::reportLines(const QString& text, const QString& prefix)
	{
		QStringList found;
		for (const QString& line : text.split(QLatin1Char('\n')))
		{
			if (line.startsWith(prefix))
				found.append(line.mid(prefix.size()));
		}
		return found;
	}

	bool waitFor(const std::function<bool()>& done, int timeoutMs)
	{
		return QTest::qWaitFor(done, timeoutMs);
	}

	void deliverPostedEvents()
	{
		QCoreApplication::sendPostedEvents();
		QCoreApplication::processEvents();
	}

	QImage grabWhenDrawn(QWidget& window, const std::function<bool(const QImage&)>& drawn, int timeoutMs)
	{
		QImage shot;
		// The lambda overwrites shot on each poll, so after a timeout the caller still gets the
		// last picture for its own checks.
		waitFor([&]() {
			shot = window.screen()->grabWindow(window.winId()).toImage();
			return drawn(shot);
		}, timeoutMs);
		return shot;
	}

	size_t colourCount(const QImage& image, const QRect& area)
	{
		if (!image.rect().contains(area))
			return 0;
		std::set<QRgb> colours;
		for (int y = area.top(); y <= area.bottom(); y++)
		{
			for (int x = area.left(); x <= area.right(); x++)
				colours.insert(image.pixel(x, y));
		}
		return colours.size();
	}

	MessageBoxAnswerer::MessageBoxAnswerer(int button)
		: m_button(button)
		, m_timer(new QTimer)
	{
		m_timer->setInterval(20);
		QObject::connect(m_timer, &QTimer::timeout, [this]() {
			auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
			if (!box)
				return;
			m_seen = true;
			m_title = box->windowTitle();
			m_text = box->text();
			// Stopped before the click, so one answerer handles one box and a later box is left
			// alone.
			m_timer->stop();
			// A box without the wanted button is rejected, since leaving it open would block the
			// test in the box's event loop.
			if (QAbstractButton* answer = box->button(static_cast<QMessageBox::StandardButton>(m_button)))
				answer->click();
			else
				box->reject();
		});
		m_timer->start();
	}

	MessageBoxAnswerer::~MessageBoxAnswerer()
	{
		// Deleting the timer also drops the connection, whose lambda holds a pointer to this
		// object.
		delete m_timer;
	}
} // namespace kvex::test
