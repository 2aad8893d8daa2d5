#include "KvexIni.h"

#include <QFile>
#include <QSaveFile>
#include <QtGlobal>

#include <algorithm>

const QString& KvexIni::headerComment()
{
	static const QString text = QStringLiteral(
		"# Ostravelle's options, as NAME=value lines. The launcher edits this file; docs/settings.md "
		"lists every option.");
	return text;
}

void KvexIni::open(const QString& fileName)
{
	path = fileName;
	lines.clear();
	if (path.isEmpty())
		return;
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly))
		return;
	const QString text = QString::fromUtf8(file.readAll());
	lines = text.split(QLatin1Char('\n'));
	// The text after the final line end is not a line.
	if (lines.last().isEmpty())
		lines.removeLast();
	// A CR LF pair is one line end; a carriage return anywhere else belongs to the line.
	const qsizetype ended = text.endsWith(QLatin1Char('\n')) ? lines.size() : lines.size() - 1;
	for (qsizetype i = 0; i < ended; i++)
	{
		if (lines[i].endsWith(QLatin1Char('\r')))
			lines[i].chop(1);
	}
}

bool KvexIni::parseLine(const QString& line, QString* name, QString* value)
{
	const QString trimmed = line.trimmed();
	const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
	if (eq <= 0)
		return false;
	if (name)
		*name = trimmed.left(eq).trimmed();
	if (value)
		*value = trimmed.mid(eq + 1).trimmed();
	return true;
}

int KvexIni::find(const QString& key, int start) const
{
	QString name;
	for (qsizetype i = std::max(start, 0); i < lines.size(); i++)
	{
		if (parseLine(lines[i], &name, nullptr) && name == key)
			return static_cast<int>(i);
	}
	return -1;
}

QString KvexIni::value(const QString& key) const
{
	const int pos = find(key);
	if (pos < 0)
		return {};
	QString result;
	parseLine(lines[pos], nullptr, &result);
	return result;
}

namespace
{
	bool hasLineBreak(const QString& text)
	{
		return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
	}
} // namespace

bool KvexIni::set(const QString& key, const QString& value)
{
	// Each option is one line: a line break would start a line the runner reads as an option of
	// its own, and a name holding "=" would read back split elsewhere.
	if (key.isEmpty() || key.contains(QLatin1Char('=')) || hasLineBreak(key) || hasLineBreak(value))
	{
		QString shown = key;
		shown.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\r'), QLatin1String("\\r"));
		qWarning("kvex.ini: refused to write \"%s\": a name may not be empty or hold \"=\" or a line break, and a "
				 "value may not hold a line break.",
			qUtf8Printable(shown));
		return false;
	}

	const int pos = find(key);
	if (pos < 0 && value.isEmpty())
		return true;

	if (lines.isEmpty() && !QFile::exists(path))
		lines.append(headerComment());

	const QString line = key + QLatin1Char('=') + value;
	if (pos < 0)
	{
		lines.append(line);
	}
	else
	{
		for (int dup = find(key, pos + 1); dup >= 0; dup = find(key, dup))
			lines.removeAt(dup);
		if (value.isEmpty())
			lines.removeAt(pos);
		else
			lines[pos] = line;
	}
	return save();
}

bool KvexIni::save() const
{
	// Written to a temporary file and renamed over the old one, so the runner never reads a
	// half-written file and a failed write leaves the old file whole.
	QSaveFile file(path);
	if (path.isEmpty() || !file.open(QIODevice::WriteOnly))
		return false;
	// Without lines the file is empty: a lone line end would read back as a blank line.
	const QByteArray bytes = lines.isEmpty() ? QByteArray() : (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
	if (file.write(bytes) != bytes.size())
	{
		file.cancelWriting();
		return false;
	}
	return file.commit();
}
