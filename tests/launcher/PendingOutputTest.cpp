/*
 * Checks the buffer that collects raw output until whole lines can be shown. Bytes go in through
 * append, takeLines hands out the finished lines as text and keeps the unfinished tail, and a size
 * cap discards the oldest bytes.
 */
#include "LauncherFixture.h"
#include "PendingOutput.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
	struct LinesCase
	{
		const char* name;
		QByteArray received;
		// nullopt means no line has ended yet; an empty string means a blank line arrived.
		std::optional<QString> shown;
		QByteArray left;
	};

	TEST(PendingOutput, OnlyWholeLinesLeaveWithoutCarriageReturns)
	{
		const LinesCase cases[] = {
			{"a partial line waits", "abc", std::nullopt, "abc"},
			{"CR LF line ends are plain lines", "one\r\ntwo\r\nthr", QStringLiteral("one\ntwo"), "thr"},
			{"a lone CR inside a line is removed", "a\rb\n", QStringLiteral("ab"), ""},
			{"a blank line is a line", "\n", QString(), ""},
			{"bytes that are not UTF-8 show as replacement characters", "caf\xe9\n",
				QStringLiteral("caf\ufffd"), ""},
			{"UTF-8 text", "caf\xc3\xa9\nx", QStringLiteral("caf\u00e9"), "x"},
		};
		for (const LinesCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			PendingOutput pending;
			pending.append(c.received);
			const std::optional<QString> shown = pending.takeLines();
			// Must be an ASSERT, because the comparison below dereferences both optionals.
			ASSERT_EQ(shown.has_value(), c.shown.has_value());
			if (shown)
			{
				EXPECT_EQ(*shown, *c.shown);
			}
			EXPECT_EQ(pending.bytes(), c.left);
		}
	}

	TEST(PendingOutput, KeepsOnlyTheNewestBytesUpToItsCapacity)
	{
		const qsizetype cap = PendingOutput::Capacity;
		ASSERT_EQ(cap, 262144);
		auto pattern = [](qsizetype size, char first) {
			QByteArray bytes(size, '\0');
			// The start value changes from chunk to chunk, so keeping the wrong end of the data
			// shows up in the comparison.
			for (qsizetype i = 0; i < size; i++)
				bytes[i] = static_cast<char>(first + i % 23);
			return bytes;
		};
		struct CapCase
		{
			const char* name;
			QList<qsizetype> chunks;
		};
		const CapCase cases[] = {
			{"below the cap nothing is lost", {1000, cap - 1000}},
			{"two chunks over the cap", {200000, 100000}},
			{"one chunk over the cap", {cap + 5}},
			{"many small chunks", QList<qsizetype>(300, 1000)},
		};
		for (const CapCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			PendingOutput pending;
			QByteArray all;
			char first = 'A';
			for (qsizetype size : c.chunks)
			{
				const QByteArray chunk = pattern(size, first++);
				pending.append(chunk);
				all.append(chunk);
				ASSERT_LE(pending.size(), cap);
			}
			// For 200000 + 100000 bytes the first 37856 are gone and the newest 262144 remain,
			// across the chunk border.
			EXPECT_EQ(pending.bytes(), all.right(cap));
		}
	}
} // namespace
