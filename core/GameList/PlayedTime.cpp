#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "core/Config/DataFolders.h"
#include "core/Config/TranslationCache.h"
#include "core/Host.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <iterator>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace
{
	constexpr std::string_view kContext = "GameList";
	// Lines are read through a buffer of this size; a longer line arrives in chunks, each
	// malformed.
	constexpr int kLineBuffer = 256;
	constexpr std::size_t kTotalColumn = GameList::PlayedTimeSerialWidth + 1;
	constexpr std::size_t kLastColumn = kTotalColumn + GameList::PlayedTimeNumberWidth + 1;
	constexpr auto kLockRetry = std::chrono::milliseconds(10);

	std::atomic<std::uint32_t> s_lockTimeoutMs{10000};
	std::atomic<std::int64_t> s_clockForTest{0};

	enum class OpenResult
	{
		Opened,
		Missing,
		Failed,
	};

	// Opens the file for reading and writing and takes its exclusive lock, which every user of
	// the file takes for one pass over it. While another holder has it, retries every 10 ms, but
	// not for ever: a process stuck holding it must not hang this one at shutdown. With create,
	// a missing file is made empty (never truncated: another process may have just written it).
	OpenResult OpenLocked(const std::string& path, bool create, FileSystem::OwnedStdioFile* out)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_lockTimeoutMs.load());
		for (;;)
		{
			FileSystem::OwnedStdioFile file;
			if (create)
			{
				const int fd = FileSystem::OpenDescriptor(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
				if (fd < 0)
					return OpenResult::Failed;
				file.reset(fdopen(fd, "r+b"));
				if (!file)
				{
					close(fd);
					return OpenResult::Failed;
				}
			}
			else
			{
				file = FileSystem::OpenOwnedStdioFile(path, "r+b");
				if (!file)
					return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
			}

			if (FileSystem::LockStreamExclusive(file.get()))
			{
				*out = std::move(file);
				return OpenResult::Opened;
			}
			if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
				return OpenResult::Failed;
			file.reset();
			std::this_thread::sleep_for(kLockRetry);
		}
	}

	// The next line of the file, read through the buffer as the parser takes it (up to a NUL byte,
	// if the line holds one). The file's last line counts as a whole line when it lacks only its
	// line feed (an editor that drops the final line feed writes such a file): left out, it would
	// hide the values an update appends after it, since the append puts a line feed of its own
	// first and so makes the cut line whole again, ahead of the new one. What comes before a NUL
	// byte is no such line: the bytes after it stay between it and the line feed an append adds.
	std::optional<std::string_view> NextLine(std::FILE* stream, char (&buffer)[kLineBuffer])
	{
		const std::int64_t start = FileSystem::TellLarge(stream);
		if (start < 0 || !std::fgets(buffer, kLineBuffer, stream))
			return std::nullopt;
		std::size_t length = std::strlen(buffer);
		if (length > 0 && buffer[length - 1] != '\n' && length + 1 < kLineBuffer && std::feof(stream) &&
			FileSystem::TellLarge(stream) == start + static_cast<std::int64_t>(length))
		{
			buffer[length++] = '\n';
			buffer[length] = '\0';
		}
		return std::string_view(buffer, length);
	}

	// The serial is padded in bytes: the columns are byte columns, and a width given to the
	// formatter counts characters, so a serial with multi-byte UTF-8 in it would make the line
	// longer than its neighbours' and overwrite the start of the next one when updated in place.
	std::string FormatLine(std::string_view serial, std::uint64_t total, std::int64_t last)
	{
		std::string line(serial);
		line.resize(GameList::PlayedTimeSerialWidth, ' ');
		fmt::format_to(std::back_inserter(line), " {:<{}} {:<{}}\n", total, GameList::PlayedTimeNumberWidth, last,
			GameList::PlayedTimeNumberWidth);
		return line;
	}

	// The decimal digits at the start of the field: at least one, no overflow.
	template <typename T>
	bool ReadLeadingNumber(std::string_view field, T* value)
	{
		const std::from_chars_result result = std::from_chars(field.data(), field.data() + field.size(), *value);
		return result.ec == std::errc() && !field.empty() && field.front() >= '0' && field.front() <= '9';
	}

	// A serial the line format cannot carry back: a longer one makes an overlong line and a line
	// break splits it, so the next load would reject it and every run would add another.
	bool SerialFitsFile(std::string_view serial)
	{
		if (serial.size() <= GameList::PlayedTimeSerialWidth && serial.find_first_of("\r\n") == std::string_view::npos)
			return true;
		Logging::InfoWarningPrintf("Not recording played time for serial '%.*s': it does not fit the played-time file.",
			static_cast<int>(serial.size()), serial.data());
		return false;
	}

	std::string_view WithoutLineFeed(std::string_view line)
	{
		if (!line.empty() && line.back() == '\n')
			line.remove_suffix(1);
		return line;
	}

	void UpdateListedEntries(const std::string& serial, const GameList::PlayedTimeEntry& values)
	{
		const auto lock = GameList::AcquireLock();
		for (GameListEntry& entry : GameList::Internal::ListEntries())
		{
			if (entry.serial == serial)
			{
				entry.last_played_time = values.last_played_time;
				entry.total_played_time = values.total_played_time;
			}
		}
	}

	bool SameDate(const std::tm& a, const std::tm& b)
	{
		return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
	}
} // namespace

void GameList::SetLastPlayedClockForTest(std::int64_t now)
{
	s_clockForTest.store(now);
}

void GameList::SetPlayedTimeLockTimeoutForTest(std::uint32_t milliseconds)
{
	s_lockTimeoutMs.store(milliseconds);
}

std::string GameList::PlayedTimeFilePath()
{
	return DataFolders::DataRoot.empty() ? std::string() : Path::JoinPath(DataFolders::DataRoot, "playtime.dat");
}

bool GameList::ParsePlayedTimeLine(std::string_view line, std::string* serial, PlayedTimeEntry* entry)
{
	// The last column is the line feed: a line cut anywhere, or run into the next, is no line.
	bool ok = line.size() == PlayedTimeLineLength && line.back() == '\n';
	std::string_view serialField;
	std::uint64_t total = 0;
	std::int64_t last = 0;
	if (ok)
	{
		serialField = TextUtil::TrimmedView(line.substr(0, PlayedTimeSerialWidth));
		ok = !serialField.empty() &&
		     ReadLeadingNumber(TextUtil::TrimmedView(line.substr(kTotalColumn, PlayedTimeNumberWidth)), &total) &&
		     ReadLeadingNumber(TextUtil::TrimmedView(line.substr(kLastColumn, PlayedTimeNumberWidth)), &last);
	}
	if (!ok)
	{
		const std::string_view shown = WithoutLineFeed(line);
		Logging::InfoWarningPrintf("(ParsePlayedTimeLine) Malformed line: '%.*s'", static_cast<int>(shown.size()), shown.data());
		return false;
	}
	*serial = serialField;
	entry->total_played_time = total;
	entry->last_played_time = last;
	return true;
}

GameList::PlayedTimeMap GameList::LoadPlayedTimeMap(const std::string& path)
{
	PlayedTimeMap map;
	FileSystem::OwnedStdioFile file;
	if (path.empty() || OpenLocked(path, false, &file) != OpenResult::Opened)
		return map;

	char buffer[kLineBuffer];
	while (const std::optional<std::string_view> line = NextLine(file.get(), buffer))
	{
		std::string serial;
		PlayedTimeEntry entry;
		if (!ParsePlayedTimeLine(*line, &serial, &entry))
			continue;
		if (!map.emplace(serial, entry).second)
			Logging::InfoWarningPrintf("(LoadPlayedTimeMap) Duplicate entry: '%s'", serial.c_str());
	}
	return map;
}

GameList::PlayedTimeEntry GameList::UpdatePlayedTimeFile(const std::string& path, const std::string& givenSerial,
	std::int64_t last, std::uint64_t add)
{
	const PlayedTimeEntry unchanged{last, add};
	// Lines are read back with their serial trimmed: one given with blanks around it must match
	// its own line, not gain a new one on every run.
	const std::string_view serial = TextUtil::TrimmedView(givenSerial);
	if (serial.empty() || !SerialFitsFile(serial))
		return unchanged;

	FileSystem::OwnedStdioFile file;
	OpenResult opened = path.empty() ? OpenResult::Failed : OpenLocked(path, false, &file);
	if (opened == OpenResult::Missing)
		opened = OpenLocked(path, true, &file);
	if (opened != OpenResult::Opened)
	{
		Logging::InfoErrorPrintf("Failed to open '%s' for update.", path.c_str());
		return unchanged;
	}

	std::FILE* stream = file.get();
	char buffer[kLineBuffer];
	for (;;)
	{
		const std::int64_t lineStart = FileSystem::TellLarge(stream);
		const std::optional<std::string_view> line = NextLine(stream, buffer);
		if (!line)
			break;
		std::string lineSerial;
		PlayedTimeEntry current;
		if (!ParsePlayedTimeLine(*line, &lineSerial, &current) || lineSerial != serial)
			continue;

		PlayedTimeEntry updated;
		updated.last_played_time = last;
		if (last != 0)
		{
			// A hostile total near the limit stays at the limit rather than wrapping to nothing.
			updated.total_played_time =
				current.total_played_time > UINT64_MAX - add ? UINT64_MAX : current.total_played_time + add;
		}
		// A last line without its line feed gains it here.
		const std::string text = FormatLine(serial, updated.total_played_time, updated.last_played_time);
		if (FileSystem::SeekLarge(stream, lineStart, SEEK_SET) != 0 || std::fwrite(text.data(), text.size(), 1, stream) != 1 ||
			std::fflush(stream) != 0)
		{
			Logging::InfoErrorPrintf("Failed to update '%s'.", path.c_str());
		}
		return updated;
	}

	if (last != 0)
	{
		std::string line = FormatLine(serial, add, last);
		// A file cut inside its last line would swallow the new line into that one.
		if (FileSystem::SeekLarge(stream, -1, SEEK_END) == 0 && std::fgetc(stream) != '\n')
			line.insert(line.begin(), '\n');
		if (FileSystem::SeekLarge(stream, 0, SEEK_END) != 0 || std::fwrite(line.data(), line.size(), 1, stream) != 1 ||
			std::fflush(stream) != 0)
		{
			Logging::InfoErrorPrintf("Failed to write '%s'.", path.c_str());
		}
	}
	return unchanged;
}

void GameList::AddPlayedSeconds(const std::string& givenSerial, std::int64_t last, std::uint64_t seconds)
{
	// Listed entries hold their serial trimmed, as the file's lines are read: the trimmed serial
	// finds both, so the list shows the new total without a rescan.
	const std::string serial(TextUtil::TrimmedView(givenSerial));
	if (serial.empty() || !SerialFitsFile(serial))
		return;
	const PlayedTimeEntry values = UpdatePlayedTimeFile(PlayedTimeFilePath(), serial, last, seconds);
	Logging::InfoPrintf("Add %u seconds play time to %s -> now %u", static_cast<std::uint32_t>(seconds), serial.c_str(),
		static_cast<std::uint32_t>(values.total_played_time));
	UpdateListedEntries(serial, values);
}

void GameList::ForgetPlayedTime(const std::string& givenSerial)
{
	const std::string serial(TextUtil::TrimmedView(givenSerial));
	if (serial.empty() || !SerialFitsFile(serial))
		return;
	UpdatePlayedTimeFile(PlayedTimeFilePath(), serial, 0, 0);
	UpdateListedEntries(serial, PlayedTimeEntry{});
}

std::uint64_t GameList::CachedPlayedSeconds(const std::string& serial)
{
	if (serial.empty())
		return 0;
	const auto lock = AcquireLock();
	for (const GameListEntry& entry : Internal::ListEntries())
	{
		if (entry.serial == serial)
			return entry.total_played_time;
	}
	return 0;
}

std::string GameList::LastPlayedText(std::int64_t time)
{
	if (time == 0)
		return Host::TranslatedCopy(kContext, "Never");

	const std::int64_t testNow = s_clockForTest.load();
	const std::time_t now = testNow ? static_cast<std::time_t>(testNow) : std::time(nullptr);
	const std::time_t then = static_cast<std::time_t>(time);
	std::tm today{};
	std::tm played{};
	if (!localtime_r(&now, &today) || !localtime_r(&then, &played))
		return {};
	if (SameDate(today, played))
		return Host::TranslatedCopy(kContext, "Today");

	// The calendar day before today; mktime carries the day back across months and years.
	std::tm yesterday = today;
	yesterday.tm_mday -= 1;
	yesterday.tm_hour = 12;
	yesterday.tm_isdst = -1;
	const std::time_t yesterdayTime = std::mktime(&yesterday);
	std::tm yesterdayDate{};
	if (yesterdayTime != -1 && localtime_r(&yesterdayTime, &yesterdayDate) && SameDate(yesterdayDate, played))
		return Host::TranslatedCopy(kContext, "Yesterday");

	char buffer[512];
	const std::size_t length = std::strftime(buffer, sizeof(buffer), "%x", &played);
	return std::string(buffer, length);
}

std::string GameList::PlayedTimeText(std::uint64_t seconds, bool shortForm)
{
	const std::uint64_t hours = seconds / 3600;
	const std::uint64_t minutes = (seconds % 3600) / 60;
	const std::uint64_t secs = seconds % 60;

	if (shortForm)
	{
		const auto plural = [](const char* message, std::uint64_t count) {
			return Host::FormatPluralCount(kContext, message, "", static_cast<std::int32_t>(std::min<std::uint64_t>(count, INT32_MAX)));
		};
		if (hours > 0)
			return plural("%n hours", hours);
		if (minutes > 0)
			return plural("%n minutes", minutes);
		return plural("%n seconds", secs);
	}

	const auto format = [](const char* message, auto... values) {
		return fmt::format(fmt::runtime(Host::TranslatedView(kContext, message)), values...);
	};
	if (hours >= 100)
		return format("{}h {}m", hours, minutes);
	if (hours > 0)
		return format("{}h {}m {}s", hours, minutes, secs);
	if (minutes > 0)
		return format("{}m {}s", minutes, secs);
	if (secs > 0)
		return format("{}s", secs);
	return "None";
}
