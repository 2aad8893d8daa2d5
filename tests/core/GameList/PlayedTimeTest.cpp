// "playtime.dat": the line format, loading, in-place updates, the exclusive opener shared with
// other processes, and the played-time texts.

#include "GameListFixture.h"

#include "core/CDVD/CdvdTypes.h"

#include "common/FileSystem.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
	using kvex::test::FileBytes;
	using kvex::test::GameListRoot;

	std::string Line(std::string_view serial, std::string_view total, std::string_view last)
	{
		return fmt::format("{:<32} {:<20} {:<20}\n", serial, total, last);
	}

	TEST(PlayedTime, LineParsing)
	{
		struct Case
		{
			std::string line;
			bool ok;
			const char* serial;
			std::uint64_t total;
			std::int64_t last;
		};
		const Case cases[] = {
			{Line("SLUS-20001", "125", "1700000000"), true, "SLUS-20001", 125, 1700000000},
			{Line("  SLUS-1", "7abc", "9x"), true, "SLUS-1", 7, 9},
			{Line("S", "18446744073709551615", "0"), true, "S", UINT64_MAX, 0},
			{Line("S", "18446744073709551616", "0"), false, "", 0, 0},
			{Line("S", "", "5"), false, "", 0, 0},
			{Line("S", "5", ""), false, "", 0, 0},
			{Line("", "5", "5"), false, "", 0, 0},
			{Line("S", "-5", "5"), false, "", 0, 0},
			{Line("S", "x5", "5"), false, "", 0, 0},
			{Line("S", "5", "5").substr(0, 74), false, "", 0, 0},
			{Line("S", "5", "5") + "\n", false, "", 0, 0},
			{Line("S", "5", "5").substr(0, 74) + " ", false, "", 0, 0},
			{Line("A-SERIAL-LONGER-THAN-THIRTY-TWO-CHARS", "5", "5"), false, "", 0, 0},
		};
		for (const Case& c : cases)
		{
			std::string serial;
			GameList::PlayedTimeEntry entry;
			kvex::test::LogCapture log;
			EXPECT_EQ(GameList::ParsePlayedTimeLine(c.line, &serial, &entry), c.ok) << c.line;
			if (c.ok)
			{
				EXPECT_EQ(serial, c.serial);
				EXPECT_EQ(entry.total_played_time, c.total);
				EXPECT_EQ(entry.last_played_time, c.last);
				EXPECT_FALSE(log.contains("Malformed"));
			}
			else
			{
				EXPECT_TRUE(log.contains("(ParsePlayedTimeLine) Malformed line: '")) << c.line;
			}
		}
	}

	TEST(PlayedTime, LoadKeepsTheFirstOfDuplicates)
	{
		GameListRoot root;
		const std::string path = GameList::PlayedTimeFilePath();
		EXPECT_TRUE(GameList::LoadPlayedTimeMap(path).empty());
		kvex::test::WriteFile(path, Line("A", "10", "100") + "garbage line\n" + Line("B", "20", "200") + Line("A", "30", "300") +
		                                std::string(300, 'x') + "\n" + Line("C", "1", "2").substr(0, 70));
		kvex::test::LogCapture log;
		const GameList::PlayedTimeMap map = GameList::LoadPlayedTimeMap(path);
		ASSERT_EQ(map.size(), 2u);
		EXPECT_EQ(map.at("A").total_played_time, 10u);
		EXPECT_EQ(map.at("A").last_played_time, 100);
		EXPECT_EQ(map.at("B").total_played_time, 20u);
		EXPECT_TRUE(log.contains("(LoadPlayedTimeMap) Duplicate entry: 'A'"));
		EXPECT_TRUE(log.contains("(ParsePlayedTimeLine) Malformed line: 'garbage line'"));
	}

	TEST(PlayedTime, UpdatesRewriteInPlaceAndAppendOnlyWithALastPlayedTime)
	{
		GameListRoot root;
		const std::string path = GameList::PlayedTimeFilePath();

		// No line and no last-played time: nothing is written, not even the file's content.
		GameList::PlayedTimeEntry result = GameList::UpdatePlayedTimeFile(path, "NEW", 0, 50);
		EXPECT_EQ(result.total_played_time, 50u);
		EXPECT_EQ(FileBytes(path), "");

		result = GameList::UpdatePlayedTimeFile(path, "A", 1000, 60);
		EXPECT_EQ(result.total_played_time, 60u);
		EXPECT_EQ(result.last_played_time, 1000);
		result = GameList::UpdatePlayedTimeFile(path, "B", 2000, 5);
		result = GameList::UpdatePlayedTimeFile(path, "A", 3000, 40);
		EXPECT_EQ(result.total_played_time, 100u);
		EXPECT_EQ(result.last_played_time, 3000);
		EXPECT_EQ(FileBytes(path), Line("A", "100", "3000") + Line("B", "5", "2000"));

		// A total at the limit stays there rather than wrapping round.
		kvex::test::WriteFile(path, Line("MAX", "18446744073709551615", "1"));
		result = GameList::UpdatePlayedTimeFile(path, "MAX", 2, 10);
		EXPECT_EQ(result.total_played_time, UINT64_MAX);
		EXPECT_EQ(FileBytes(path), Line("MAX", "18446744073709551615", "2"));

		// A file cut inside its last line keeps the new line whole.
		kvex::test::WriteFile(path, Line("A", "1", "1").substr(0, 40));
		GameList::UpdatePlayedTimeFile(path, "C", 7, 8);
		EXPECT_EQ(GameList::LoadPlayedTimeMap(path).at("C").total_played_time, 8u);

		// A serial the file cannot carry is not recorded at all.
		kvex::test::WriteFile(path, "");
		kvex::test::LogCapture log;
		const std::string longSerial(33, 'L');
		result = GameList::UpdatePlayedTimeFile(path, longSerial, 5, 6);
		EXPECT_EQ(result.total_played_time, 6u);
		GameList::AddPlayedSeconds(longSerial, 5, 6);
		GameList::UpdatePlayedTimeFile(path, "LINE\nBREAK", 5, 6);
		EXPECT_EQ(FileBytes(path), "");
		EXPECT_TRUE(log.contains(fmt::format("Not recording played time for serial '{}'", longSerial)));
		EXPECT_FALSE(log.contains("Add 6 seconds"));
	}

	// A last line that lacks only its line feed, as an editor that drops the final line feed leaves
	// it, is a line for the loader and the updater alike: updated in place, it gains its line
	// feed; a line of another serial goes after it. A last line cut anywhere else stays no line.
	TEST(PlayedTime, ALastLineWithoutItsLineFeed)
	{
		struct Case
		{
			const char* what;
			std::string file;
			const char* serial;
			GameList::PlayedTimeMap before;
			std::uint64_t total;
			std::string after;
		};
		const std::string first = Line("A", "10", "100");
		const std::string lastOfSerial = Line("SLUS-21964", "60", "500");
		const std::string lastOfOther = Line("B", "60", "500");
		const std::string withNul = lastOfOther.substr(0, 74) + std::string(1, '\0') + "B  7";
		const Case cases[] = {
			{"of the same serial", first + lastOfSerial.substr(0, 74), "SLUS-21964", {{"A", {100, 10}}, {"SLUS-21964", {500, 60}}}, 65,
				first + Line("SLUS-21964", "65", "1000")},
			{"of another serial", lastOfOther.substr(0, 74), "SLUS-21964", {{"B", {500, 60}}}, 5,
				lastOfOther + Line("SLUS-21964", "5", "1000")},
			{"cut elsewhere", lastOfSerial.substr(0, 60), "SLUS-21964", {}, 5, lastOfSerial.substr(0, 60) + "\n" + Line("SLUS-21964", "5", "1000")},
			// The parser takes a line up to a NUL byte: a whole line's text before one is still
			// followed by the bytes after it, which an append would leave in the line.
			{"with a NUL byte after a line's text", withNul, "SLUS-21964", {}, 5, withNul + "\n" + Line("SLUS-21964", "5", "1000")},
		};
		GameListRoot root;
		const std::string path = GameList::PlayedTimeFilePath();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			kvex::test::WriteFile(path, c.file);
			const GameList::PlayedTimeMap before = GameList::LoadPlayedTimeMap(path);
			EXPECT_EQ(before.size(), c.before.size());
			for (const auto& [serial, entry] : c.before)
			{
				ASSERT_TRUE(before.contains(serial)) << serial;
				EXPECT_EQ(before.at(serial).total_played_time, entry.total_played_time) << serial;
				EXPECT_EQ(before.at(serial).last_played_time, entry.last_played_time) << serial;
			}

			const GameList::PlayedTimeEntry result = GameList::UpdatePlayedTimeFile(path, c.serial, 1000, 5);
			EXPECT_EQ(result.total_played_time, c.total);
			EXPECT_EQ(FileBytes(path), c.after);
			// What the update reported is what the file reads back, and no other line lost its time.
			const GameList::PlayedTimeMap after = GameList::LoadPlayedTimeMap(path);
			ASSERT_TRUE(after.contains(c.serial));
			EXPECT_EQ(after.at(c.serial).total_played_time, result.total_played_time);
			EXPECT_EQ(after.at(c.serial).last_played_time, result.last_played_time);
			for (const auto& [serial, entry] : before)
			{
				if (serial != c.serial)
				{
					EXPECT_EQ(after.at(serial).total_played_time, entry.total_played_time) << serial;
				}
			}
		}
	}

	// Lines are read with their serial trimmed, so a serial with blanks around it is the same game.
	TEST(PlayedTime, ASerialWithBlanksAroundItUpdatesItsOwnLine)
	{
		GameListRoot root;
		const std::string path = GameList::PlayedTimeFilePath();
		for (const char* serial : {" SLUS-21964", "SLUS-21964 ", "\tSLUS-21964  ", "SLUS-21964"})
			GameList::UpdatePlayedTimeFile(path, serial, 100, 10);
		EXPECT_EQ(FileBytes(path), Line("SLUS-21964", "40", "100"));
		// Blanks alone are no serial.
		GameList::UpdatePlayedTimeFile(path, "   ", 300, 5);
		EXPECT_EQ(FileBytes(path), Line("SLUS-21964", "40", "100"));

		// The listed game of that serial shows the new total and time at once, and forgetting
		// through a serial with blanks clears it too.
		const std::string disc = root.AddDisc("a.iso", {CDVD_TYPE_PS2DVD, "SLUS-21964", 9});
		ASSERT_TRUE(GameList::RescanPath(disc));
		GameList::AddPlayedSeconds(" SLUS-21964\t", 200, 5);
		EXPECT_EQ(FileBytes(path), Line("SLUS-21964", "45", "200"));
		EXPECT_EQ(GameList::CachedPlayedSeconds("SLUS-21964"), 45u);
		{
			const auto lock = GameList::AcquireLock();
			EXPECT_EQ(GameList::FindByPath(disc)->last_played_time, 200);
		}
		GameList::ForgetPlayedTime("SLUS-21964 ");
		EXPECT_EQ(FileBytes(path), Line("SLUS-21964", "0", "0"));
		EXPECT_EQ(GameList::CachedPlayedSeconds("SLUS-21964"), 0u);
		{
			const auto lock = GameList::AcquireLock();
			EXPECT_EQ(GameList::FindByPath(disc)->last_played_time, 0);
		}
	}

	// The columns are bytes: a serial with multi-byte UTF-8 in it (a hand-edited file, a disc's
	// own text) is padded to the same line length, and updating it in place leaves the next
	// line whole.
	TEST(PlayedTime, ASerialWithMultiByteCharactersKeepsTheLineLength)
	{
		GameListRoot root;
		const std::string path = GameList::PlayedTimeFilePath();
		const std::string serial = "SL\xC3\x9CS-1\xE2\x82\xAC";
		const auto byteLine = [&](std::string_view total, std::string_view last) {
			std::string line = serial + std::string(GameList::PlayedTimeSerialWidth - serial.size(), ' ');
			return line + fmt::format(" {:<20} {:<20}\n", total, last);
		};
		GameList::UpdatePlayedTimeFile(path, serial, 100, 10);
		ASSERT_EQ(FileBytes(path), byteLine("10", "100"));
		kvex::test::WriteFile(path, FileBytes(path) + Line("B", "7", "70"));

		GameList::UpdatePlayedTimeFile(path, serial, 200, 5);
		EXPECT_EQ(FileBytes(path), byteLine("15", "200") + Line("B", "7", "70"));
		const GameList::PlayedTimeMap after = GameList::LoadPlayedTimeMap(path);
		ASSERT_TRUE(after.contains(serial));
		EXPECT_EQ(after.at(serial).total_played_time, 15u);
		ASSERT_TRUE(after.contains("B"));
		EXPECT_EQ(after.at("B").total_played_time, 7u);
	}

	TEST(PlayedTime, ForgetKeepsTheLineWithZeros)
	{
		GameListRoot root;
		const std::string path = GameList::PlayedTimeFilePath();
		const std::string disc = root.AddDisc("a.iso", {CDVD_TYPE_PS2DVD, "SLUS-1", 9});
		const std::string twin = root.AddDisc("b.iso", {CDVD_TYPE_PS2DVD, "SLUS-1", 10});
		ASSERT_TRUE(GameList::RescanPath(disc));
		ASSERT_TRUE(GameList::RescanPath(twin));

		kvex::test::LogCapture log;
		GameList::AddPlayedSeconds("SLUS-1", 1700000000, 3600);
		GameList::AddPlayedSeconds("SLUS-1", 1700000100, 30);
		EXPECT_TRUE(log.contains("Add 30 seconds play time to SLUS-1 -> now 3630"));
		EXPECT_EQ(GameList::CachedPlayedSeconds("SLUS-1"), 3630u);
		{
			const auto lock = GameList::AcquireLock();
			EXPECT_EQ(GameList::FindByPath(twin)->total_played_time, 3630u);
			EXPECT_EQ(GameList::FindByPath(twin)->last_played_time, 1700000100);
		}

		GameList::ForgetPlayedTime("SLUS-1");
		EXPECT_EQ(FileBytes(path), Line("SLUS-1", "0", "0"));
		EXPECT_EQ(GameList::CachedPlayedSeconds("SLUS-1"), 0u);
		{
			const auto lock = GameList::AcquireLock();
			EXPECT_EQ(GameList::FindByPath(disc)->last_played_time, 0);
		}
		GameList::ForgetPlayedTime("UNKNOWN");
		GameList::ForgetPlayedTime("");
		GameList::AddPlayedSeconds("", 5, 5);
		EXPECT_EQ(FileBytes(path), Line("SLUS-1", "0", "0"));

		GameList::AddPlayedSeconds("SLUS-1", 1700000200, 45);
		EXPECT_EQ(FileBytes(path), Line("SLUS-1", "45", "1700000200"));
		EXPECT_EQ(GameList::CachedPlayedSeconds("SLUS-1"), 45u);
		EXPECT_EQ(GameList::CachedPlayedSeconds(""), 0u);
	}

	// Holds the file's exclusive lock as another process would, through its own open.
	class ForeignHolder
	{
	public:
		explicit ForeignHolder(const std::string& path)
			: m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
		{
			EXPECT_GE(m_fd, 0);
			EXPECT_EQ(flock(m_fd, LOCK_EX | LOCK_NB), 0);
		}
		~ForeignHolder() { Release(); }
		int fd() const { return m_fd; }
		void Write(const std::string& bytes) { EXPECT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
		void Release()
		{
			if (m_fd >= 0)
				close(m_fd);
			m_fd = -1;
		}

	private:
		int m_fd;
	};

	TEST(PlayedTime, AnUpdaterGivesUpOnAHolderThatNeverLetsGo)
	{
		GameListRoot root;
		const std::string path = GameList::PlayedTimeFilePath();
		kvex::test::WriteFile(path, Line("A", "1", "1"));
		ForeignHolder holder(path);
		GameList::SetPlayedTimeLockTimeoutForTest(50);
		kvex::test::LogCapture log;
		const GameList::PlayedTimeEntry result = GameList::UpdatePlayedTimeFile(path, "A", 5, 6);
		GameList::SetPlayedTimeLockTimeoutForTest(10000);
		EXPECT_EQ(result.total_played_time, 6u);
		EXPECT_TRUE(log.contains(fmt::format("Failed to open '{}' for update.", path)));
		holder.Release();
		EXPECT_EQ(FileBytes(path), Line("A", "1", "1"));
	}

	TEST(PlayedTime, TwoProcessesUpdateOneAfterTheOther)
	{
		GameListRoot root;
		const std::string path = GameList::PlayedTimeFilePath();
		ForeignHolder holder(path);

		// The child finds the file held and waits for it; it then sees the parent's line.
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			// The inherited descriptor shares the parent's lock; only the parent's copy holds it.
			close(holder.fd());
			const GameList::PlayedTimeEntry result = GameList::UpdatePlayedTimeFile(path, "SLUS-1", 100, 10);
			_exit(result.total_played_time == 15 && result.last_played_time == 100 ? 0 : 1);
		}
		holder.Write(Line("SLUS-1", "5", "50"));
		holder.Release();
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		ASSERT_TRUE(WIFEXITED(status));
		EXPECT_EQ(WEXITSTATUS(status), 0);
		EXPECT_EQ(FileBytes(path), Line("SLUS-1", "15", "100"));

		// And back: this process updates after the child's write.
		const pid_t second = fork();
		ASSERT_GE(second, 0);
		if (second == 0)
			_exit(GameList::UpdatePlayedTimeFile(path, "SLUS-2", 7, 3).total_played_time == 3 ? 0 : 1);
		ASSERT_EQ(waitpid(second, &status, 0), second);
		EXPECT_EQ(WEXITSTATUS(status), 0);
		GameList::UpdatePlayedTimeFile(path, "SLUS-2", 8, 4);
		EXPECT_EQ(FileBytes(path), Line("SLUS-1", "15", "100") + Line("SLUS-2", "7", "8"));
	}

	TEST(PlayedTimeText, LongAndShortForms)
	{
		struct Case
		{
			std::uint64_t seconds;
			const char* longText;
			const char* shortText;
		};
		const Case cases[] = {
			{0, "None", "0 seconds"},
			{59, "59s", "59 seconds"},
			{60, "1m 0s", "1 minutes"},
			{3599, "59m 59s", "59 minutes"},
			{3600, "1h 0m 0s", "1 hours"},
			{3661, "1h 1m 1s", "1 hours"},
			{359999, "99h 59m 59s", "99 hours"},
			{360000, "100h 0m", "100 hours"},
			{360061, "100h 1m", "100 hours"},
		};
		for (const Case& c : cases)
		{
			EXPECT_EQ(GameList::PlayedTimeText(c.seconds, false), c.longText) << c.seconds;
			EXPECT_EQ(GameList::PlayedTimeText(c.seconds, true), c.shortText) << c.seconds;
		}
	}

	// Unix seconds of a UTC date and time (the fixture sets TZ to UTC).
	std::int64_t At(int year, int month, int day, int hour, int minute)
	{
		std::tm tm{};
		tm.tm_year = year - 1900;
		tm.tm_mon = month - 1;
		tm.tm_mday = day;
		tm.tm_hour = hour;
		tm.tm_min = minute;
		return static_cast<std::int64_t>(timegm(&tm));
	}

	TEST(PlayedTimeText, LastPlayedDates)
	{
		GameListRoot root;
		EXPECT_EQ(GameList::LastPlayedText(0), "Never");
		const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
		EXPECT_EQ(GameList::LastPlayedText(now), "Today");
		EXPECT_EQ(GameList::LastPlayedText(now - 86400), "Yesterday");
		EXPECT_EQ(GameList::LastPlayedText(At(2020, 3, 4, 10, 0)), "03/04/20");

		// Across a year's end, with "now" moved by the clock of the text itself.
		GameList::SetLastPlayedClockForTest(At(2025, 1, 1, 0, 30));
		EXPECT_EQ(GameList::LastPlayedText(At(2024, 12, 31, 23, 59)), "Yesterday");
		EXPECT_EQ(GameList::LastPlayedText(At(2024, 12, 30, 12, 0)), "12/30/24");
		EXPECT_EQ(GameList::LastPlayedText(At(2025, 1, 1, 23, 0)), "Today");
		GameList::SetLastPlayedClockForTest(At(2024, 3, 1, 8, 0));
		EXPECT_EQ(GameList::LastPlayedText(At(2024, 2, 29, 8, 0)), "Yesterday");
		GameList::SetLastPlayedClockForTest(0);
	}
} // namespace
