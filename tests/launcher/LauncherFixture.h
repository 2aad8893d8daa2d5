#pragma once

#include "TempDir.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

class QTimer;
class QWidget;

// Readable failure messages for Qt's text and byte types.
inline void PrintTo(const QString& text, std::ostream* os)
{
	*os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
	*os << '"' << bytes.toStdString() << "\" (" << bytes.size() << " bytes)";
}

namespace kvex::test
{
	// A project root made at test time (its path holds a space): the root marker, an empty game executable and a stand-in
	// runner at the first runner location. The runner prints how it was started (argument
	// count, each argument, its working folder and every variable it sees whose name starts with
	// KVEX_ in any case), then runs the shell steps the test put into control.sh beside it (by
	// default none: it exits with code 0). Steps can print CR LF lines, partial lines, floods and
	// raw bytes, wait for a file, ignore SIGTERM, exit with a code or die by a signal.
	class LauncherFixture
	{
	public:
		// withElf false leaves out the game folder and its executable.
		explicit LauncherFixture(bool withRunner = true, bool withElf = true);

		QString root() const { return m_root; }
		// root + "/" + relative
		QString path(const QString& relative) const;
		QString runnerPath() const;
		QString elfPath() const;
		QString gameFolder() const;
		QString optionsPath() const;
		QString consoleLogPath() const;
		// A folder several levels below the root, where a built launcher would sit.
		QString launcherFolder() const;

		void setRunnerSteps(const QString& shell);

		static void writeBytes(const QString& path, const QByteArray& bytes);
		static QByteArray readBytes(const QString& path);
		// The lines the stand-in runner reported, from any text that holds them.
		static QStringList reportLines(const QString& text, const QString& prefix);

	private:
		TempDir m_dir;
		QString m_root;
	};

	// Processes events until done() holds or timeoutMs pass; returns done().
	bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);

	// Delivers every event already posted, so that a signal queued by what the test did has
	// arrived: after it, what has not happened was not on its way.
	void deliverPostedEvents();

	// The window as the X server shows it, read back once drawn(shot) accepts it or timeoutMs
	// pass (then the last one read): painting reaches the server some time after a change.
	QImage grabWhenDrawn(QWidget& window, const std::function<bool(const QImage&)>& drawn, int timeoutMs = 20000);
	// How many colours the area of an image holds; 0 when the area is not all inside the image.
	// A drawn widget holds a handful, an area not painted yet one.
	size_t colourCount(const QImage& image, const QRect& area);

	// Answers the next modal message box with the given button and records what it said.
	// The box is found from a timer, since the box's own event loop blocks the test.
	class MessageBoxAnswerer
	{
	public:
		explicit MessageBoxAnswerer(int button);
		~MessageBoxAnswerer();
		MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
		MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;
		bool seen() const { return m_seen; }
		const QString& title() const { return m_title; }
		const QString& text() const { return m_text; }

	private:
		int m_button;
		QTimer* m_timer;
		bool m_seen = false;
		QString m_title;
		QString m_text;
	};
} // namespace kvex::test
