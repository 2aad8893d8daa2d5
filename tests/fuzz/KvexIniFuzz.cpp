// The options file is edited by hand as well as by the launcher: any bytes must load, and an edit
// must read back as written, remove the key wholly when cleared, and leave the file readable.
#include "KvexIni.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace
{
	void Require(bool condition)
	{
		if (!condition)
			std::abort();
	}

	QByteArray ReadAll(const QString& path)
	{
		QFile file(path);
		Require(file.open(QIODevice::ReadOnly));
		return file.readAll();
	}

	// The first option name of the file, so that edits also meet the names the input holds.
	// checked is false when the file holds a byte-order mark past its start: a line that begins
	// with one reads differently once an edit moves it to the start of the file, where the mark
	// is taken as the file's own; such inputs are only loaded and edited, not checked.
	QString FirstName(const QString& path, bool* checked)
	{
		QFile file(path);
		Require(file.open(QIODevice::ReadOnly));
		const QString text = QString::fromUtf8(file.readAll());
		*checked = !text.contains(QChar(0xfeff));
		for (const QString& line : text.split(QLatin1Char('\n')))
		{
			QString name;
			if (KvexIni::parseLine(line, &name, nullptr))
				return name;
		}
		return {};
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static QTemporaryDir folder;
	Require(folder.isValid());
	const QString path = QDir(folder.path()).filePath(QStringLiteral("kvex.ini"));
	{
		QFile file(path);
		Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
		Require(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size));
	}

	bool checked = true;
	const QString name = FirstName(path, &checked);
	const QStringList keys = {name.isEmpty() ? QStringLiteral("KVEX_ASPECT") : name, QStringLiteral("KVEX_WINDOW_SIZE")};
	KvexIni ini;
	ini.open(path);
	for (const QString& key : keys)
	{
		ini.value(key);
		for (const QString& value : {QStringLiteral("a=b"), QString()})
		{
			// A name read from the file may hold a lone carriage return, which no write may
			// put back: the edit is refused and the file stays as it was.
			if (key.contains(QLatin1Char('\r')))
			{
				const QByteArray before = ReadAll(path);
				Require(!ini.set(key, value));
				Require(ReadAll(path) == before);
				continue;
			}
			Require(ini.set(key, value));
			KvexIni reread;
			reread.open(path);
			if (!checked)
				continue;
			Require(reread.value(key) == value);
			Require((reread.find(key) < 0) == value.isEmpty());
			if (!value.isEmpty())
				Require(reread.find(key, reread.find(key) + 1) < 0);
		}
	}
	return 0;
}
