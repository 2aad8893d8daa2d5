#include "PendingOutput.h"

void PendingOutput::append(const QByteArray& bytes)
{
	if (bytes.size() >= Capacity)
	{
		// Nothing held before can survive; skip copying it.
		m_bytes = bytes.right(Capacity);
		return;
	}
	m_bytes.append(bytes);
	if (m_bytes.size() > Capacity)
		m_bytes.remove(0, m_bytes.size() - Capacity);
}

std::optional<QString> PendingOutput::takeLines()
{
	const qsizetype end = m_bytes.lastIndexOf('\n');
	if (end < 0)
		return std::nullopt;
	// The runner writes its console text in the system's 8-bit encoding, which is UTF-8 here.
	QString text = QString::fromUtf8(m_bytes.constData(), end);
	text.remove(QLatin1Char('\r'));
	m_bytes.remove(0, end + 1);
	return text;
}
