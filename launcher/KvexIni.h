#pragma once

#include <QString>
#include <QStringList>

// The options file: NAME=value lines in UTF-8 that the launcher writes and the runner reads.
// Edits touch only the lines of the key being set, so comments, blank lines, unknown keys and
// their order survive. Names match exactly (case matters); the first line of a name holds its
// value and later duplicates are dropped by the next write of that name.
class KvexIni
{
public:
	// First line of a file the launcher creates.
	static const QString& headerComment();

	// Reads the file at path; a missing or unreadable file reads as empty. CR LF line ends read
	// as plain line ends.
	void open(const QString& fileName);

	// Index of the first option line at or after start whose name equals key, or -1.
	int find(const QString& key, int start = 0) const;
	// Value of the first option line named key; a null string when there is none.
	QString value(const QString& key) const;
	// Makes the file hold value for key (an empty value removes the key) and saves it by atomic
	// replacement. Setting a default that is already absent writes nothing. A failed save keeps
	// the change in memory for the next successful one. A key that is empty or holds "=" or a
	// line break, or a value holding a line break, is refused with a warning: nothing changes
	// and the answer is false.
	bool set(const QString& key, const QString& value);

	// The file given to the last open (may be empty).
	const QString& fileName() const { return path; }

	// Splits an option line into trimmed name and value at the first "="; false for any other
	// line (blank, no "=", or starting with "=").
	static bool parseLine(const QString& line, QString* name, QString* value);

private:
	bool save() const;

	QString path;
	// The file's lines in order, without line ends: as read plus every change since.
	QStringList lines;
};
