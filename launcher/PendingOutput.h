#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Runner output received but not yet shown. Only whole lines leave it; a partial line waits for
// its line feed. It never holds more than Capacity bytes: a runner that floods its output loses
// the oldest part from the view (the console log file still gets every byte).
class PendingOutput
{
public:
	static constexpr qsizetype Capacity = 262144;

	// Appends bytes and drops the oldest ones beyond Capacity.
	void append(const QByteArray& bytes);
	// Removes everything up to and including the last line feed and returns it as text without
	// that line feed and without carriage returns; nothing when no line feed is held.
	std::optional<QString> takeLines();

	void clear() { m_bytes.clear(); }
	bool isEmpty() const { return m_bytes.isEmpty(); }
	bool endsWithLineFeed() const { return m_bytes.endsWith('\n'); }
	qsizetype size() const { return m_bytes.size(); }
	const QByteArray& bytes() const { return m_bytes; }

private:
	QByteArray m_bytes;
};
