/*
 * Takes messages as printf formats, fmt formats or plain text and writes them line by line to the
 * console and a log file. Each way in first tests the level against one cached maximum over the
 * sinks, so a message no sink wants is dropped before it is formatted. WriteToSinks then cuts the
 * text at line feeds, and WriteLine tests the level of each sink it writes to. Levels are read
 * without a lock, but the setters change them under s_logMutex, which also guards the file.
 */
#include "common/Logging.h"

#include "common/Timer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unistd.h>

#include <fmt/format.h>

namespace
{
	// Escape sequences, indexed by ConsoleColour.
	constexpr std::string_view kColourSequences[static_cast<int>(ConsoleColour::Count)] = {
		"\033[0m",
		"\033[30m\033[1m",
		"\033[32m",
		"\033[31m",
		"\033[34m",
		"\033[35m",
		"\033[35m",
		"\033[37m",
		"\033[36m",
		"\033[33m",
		"\033[37m",
		"\033[30m\033[1m",
		"\033[31m\033[1m",
		"\033[32m\033[1m",
		"\033[34m\033[1m",
		"\033[35m\033[1m",
		"\033[35m\033[1m",
		"\033[37m\033[1m",
		"\033[36m\033[1m",
		"\033[33m\033[1m",
		"\033[37m\033[1m",
	};

	// Levels are read on every message from any thread while another thread may change them.
	std::atomic<LogLevel> s_consoleLevel{LogLevel::None};
	std::atomic<LogLevel> s_debuggerLevel{LogLevel::None};
	std::atomic<LogLevel> s_fileLevel{LogLevel::None};
	// The maximum of the three levels above. It must be recomputed after each change to one of
	// them, or messages are dropped or formatted wrongly.
	std::atomic<LogLevel> s_highestLevel{LogLevel::None};
	std::atomic<bool> s_timestamps{true};

	// Guards the log file, its path and the level setters (so that the highest level is always
	// computed from a consistent set).
	std::mutex s_logMutex;
	std::FILE* s_logFile = nullptr;
	// Tells which file is open, and means something only while s_logFile is set.
	std::string s_logFilePath;

	std::uint64_t s_startTicks = 0;

	std::string_view ColourSequence(ConsoleColour colour)
	{
		const int index = static_cast<int>(colour);
		// Callers can pass a colour of their own, so a value outside the table falls back to the
		// first entry, the reset sequence.
		if (index < 0 || index >= static_cast<int>(ConsoleColour::Count))
			return kColourSequences[0];
		return kColourSequences[index];
	}

	// Call with s_logMutex held: two setters running at once could otherwise store a maximum that
	// misses one of the changes.
	void RecomputeHighestLevel()
	{
		s_highestLevel.store(std::max({s_consoleLevel.load(), s_debuggerLevel.load(), s_fileLevel.load()}));
	}

	bool LevelAdmits(const std::atomic<LogLevel>& sinkLevel, LogLevel level)
	{
		return sinkLevel.load(std::memory_order_relaxed) >= level;
	}

	bool AboveEverySink(LogLevel level)
	{
		// Relaxed order is enough because no other data depends on the level; a message racing
		// with a setter may still see the old value.
		return level > s_highestLevel.load(std::memory_order_relaxed);
	}

	// One write per line keeps lines of different threads whole. Failures (a closed or full
	// descriptor) drop the rest of the line; there is nowhere to report them.
	void WriteAll(int fd, std::string_view data)
	{
		while (!data.empty())
		{
			const ssize_t written = ::write(fd, data.data(), data.size());
			if (written < 0)
			{
				if (errno == EINTR)
					continue;
				return;
			}
			// A write may take only part of the data; the loop goes on with the rest.
			data.remove_prefix(static_cast<size_t>(written));
		}
	}

	void WriteConsoleLine(int fd, ConsoleColour colour, std::string_view text)
	{
		fmt::basic_memory_buffer<char, 513> line;
		// 32 covers what is added to the text: up to 9 bytes of colour, 13 of timestamp, 4 of
		// reset and the line feed make 27.
		line.reserve(text.size() + 32);
		const std::string_view colourSequence = ColourSequence(colour);
		line.append(colourSequence.data(), colourSequence.data() + colourSequence.size());
		if (s_timestamps.load(std::memory_order_relaxed))
			fmt::format_to(std::back_inserter(line), "[{:10.4f}] ", Logging::SecondsSinceStart());
		line.append(text.data(), text.data() + text.size());
		line.append(kColourSequences[0].data(), kColourSequences[0].data() + kColourSequences[0].size());
		line.push_back('\n');
		WriteAll(fd, std::string_view(line.data(), line.size()));
	}

	int ConsoleDescriptorFor(LogLevel level)
	{
		return (level <= LogLevel::Warning) ? STDERR_FILENO : STDOUT_FILENO;
	}

	void WriteFileLine(std::string_view text)
	{
		// WriteLine read the level without the lock, so the file may have been closed since; the
		// check below has to be made under it.
		std::lock_guard lock(s_logMutex);
		if (!s_logFile)
			return;
		// The view need not end in a null, so the precision limits the read. It is an int, and a
		// size cast to a negative one would count as no limit.
		const int length = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
		if (s_timestamps.load(std::memory_order_relaxed))
			std::fprintf(s_logFile, "[%10.4f] %.*s\n", Logging::SecondsSinceStart(), length, text.data());
		else
			std::fprintf(s_logFile, "%.*s\n", length, text.data());
		std::fflush(s_logFile);
	}

	void WriteLine(LogLevel level, ConsoleColour colour, std::string_view text)
	{
		if (LevelAdmits(s_consoleLevel, level))
			WriteConsoleLine(ConsoleDescriptorFor(level), colour, text);
		// The debugger sink has no output on this platform; its level only counts towards
		// the highest level.
		if (LevelAdmits(s_fileLevel, level))
			WriteFileLine(text);
	}

	// Call with s_logMutex held; it does not touch the level, which the caller must set.
	void CloseLogFileLocked()
	{
		if (s_logFile)
		{
			std::fclose(s_logFile);
			s_logFile = nullptr;
		}
		s_logFilePath.clear();
	}

	void CloseLogFileAtExit()
	{
		std::lock_guard lock(s_logMutex);
		if (s_logFile)
		{
			std::fclose(s_logFile);
			s_logFile = nullptr;
		}
		// With the level at None, messages logged later during exit skip the file.
		s_fileLevel.store(LogLevel::None);
		RecomputeHighestLevel();
	}

	// The time origin is taken before any exported function of the library can run.
	struct StartTimeInit
	{
		StartTimeInit()
		{
			s_startTicks = Stopwatch::NowTicks();
			std::atexit(CloseLogFileAtExit);
		}
	} s_startTimeInit;
} // namespace

void Logging::WriteVPrintf(LogLevel level, ConsoleColour colour, const char* format, va_list args)
{
	if (AboveEverySink(level))
		return;

	// Each pass over the arguments needs its own copy of the list.
	va_list measureArgs;
	va_copy(measureArgs, args);
	// The first pass only measures. An empty result or a format error ends here, so an empty
	// printf message writes nothing, while WriteView with empty text writes an empty line.
	const int length = std::vsnprintf(nullptr, 0, format, measureArgs);
	va_end(measureArgs);
	if (length <= 0)
		return;

	char stackBuffer[512];
	std::unique_ptr<char[]> heapBuffer;
	char* buffer = stackBuffer;
	// The terminator needs a byte as well: 511 characters still fit the stack buffer, 512 go to
	// the heap.
	if (length >= static_cast<int>(sizeof(stackBuffer)))
	{
		heapBuffer = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
		buffer = heapBuffer.get();
	}

	va_list formatArgs;
	va_copy(formatArgs, args);
	const int written = std::vsnprintf(buffer, static_cast<size_t>(length) + 1, format, formatArgs);
	va_end(formatArgs);
	if (written <= 0)
		return;

	// vsnprintf returns the length it wanted, not what it stored. Should a string argument have
	// grown since the first pass, the smaller value keeps the view inside the buffer.
	WriteToSinks(level, colour, std::string_view(buffer, static_cast<size_t>(std::min(written, length))));
}

void Logging::WriteFormattedArgs(LogLevel level, ConsoleColour colour, fmt::string_view format, fmt::format_args args)
{
	if (AboveEverySink(level))
		return;

	fmt::basic_memory_buffer<char, 500> buffer;
	fmt::vformat_to(std::back_inserter(buffer), format, args);
	WriteToSinks(level, colour, std::string_view(buffer.data(), buffer.size()));
}

void Logging::WriteView(LogLevel level, ConsoleColour colour, std::string_view text)
{
	if (AboveEverySink(level))
		return;
	WriteToSinks(level, colour, text);
}

void Logging::WriteToSinks(LogLevel level, ConsoleColour colour, std::string_view text)
{
	// Every line feed ends a line, so "a\n" is "a" and an empty line.
	for (;;)
	{
		const size_t end = text.find('\n');
		if (end == std::string_view::npos)
		{
			WriteLine(level, colour, text);
			return;
		}
		// Each piece becomes a line with its own colour and timestamp: for "a\nb" end is 1, "a" is
		// written, two characters are removed and "b" goes out in the next round.
		WriteLine(level, colour, text.substr(0, end));
		text.remove_prefix(end + 1);
	}
}

// A variadic function cannot hand its "..." on, so each front passes a va_list. Testing the level
// here as well saves setting one up for a dropped message.
#define KVEX_LOG_PRINTF_FRONT(name, level, colour) \
	void Logging::name(const char* format, ...) \
	{ \
		if (AboveEverySink(level)) \
			return; \
		va_list args; \
		va_start(args, format); \
		WriteVPrintf(level, colour, format, args); \
		va_end(args); \
	}

// Warning and Error in these names change only the colour: InfoErrorPrintf logs at level Info and
// is dropped whenever Info is.
KVEX_LOG_PRINTF_FRONT(InfoPrintf, LogLevel::Info, ConsoleColour::Default)
KVEX_LOG_PRINTF_FRONT(InfoWarningPrintf, LogLevel::Info, ConsoleColour::StrongOrange)
KVEX_LOG_PRINTF_FRONT(InfoErrorPrintf, LogLevel::Info, ConsoleColour::StrongRed)
KVEX_LOG_PRINTF_FRONT(VerbosePrintf, LogLevel::Verbose, ConsoleColour::Default)
KVEX_LOG_PRINTF_FRONT(VerboseWarningPrintf, LogLevel::Verbose, ConsoleColour::StrongOrange)
KVEX_LOG_PRINTF_FRONT(VerboseErrorPrintf, LogLevel::Verbose, ConsoleColour::StrongRed)

#undef KVEX_LOG_PRINTF_FRONT

void Logging::InfoColourPrintf(ConsoleColour colour, const char* format, ...)
{
	if (AboveEverySink(LogLevel::Info))
		return;
	va_list args;
	va_start(args, format);
	WriteVPrintf(LogLevel::Info, colour, format, args);
	va_end(args);
}

void Logging::VerboseColourPrintf(ConsoleColour colour, const char* format, ...)
{
	if (AboveEverySink(LogLevel::Verbose))
		return;
	va_list args;
	va_start(args, format);
	WriteVPrintf(LogLevel::Verbose, colour, format, args);
	va_end(args);
}

void Logging::SetConsoleSinkLevel(LogLevel level)
{
	// Standard output and error are always there on this platform; there is no console to
	// attach or allocate, so switching the sink only changes its level.
	std::lock_guard lock(s_logMutex);
	s_consoleLevel.store(level);
	RecomputeHighestLevel();
}

LogLevel Logging::ConsoleSinkLevel()
{
	return s_consoleLevel.load();
}

LogLevel Logging::DebuggerSinkLevel()
{
	return s_debuggerLevel.load();
}

LogLevel Logging::FileSinkLevel()
{
	return s_fileLevel.load();
}

void Logging::SetDebuggerSinkLevel(LogLevel level)
{
	std::lock_guard lock(s_logMutex);
	s_debuggerLevel.store(level);
	RecomputeHighestLevel();
}

// Returns true only when a file is open and the level is above None. Level None or an empty path
// closes the log; naming the file already open changes just the level, since opening it again with
// "w" would erase what it holds.
bool Logging::SetFileSinkLevel(LogLevel level, std::string path)
{
	std::lock_guard lock(s_logMutex);
	if (level <= LogLevel::None || path.empty())
	{
		CloseLogFileLocked();
	}
	else if (!(s_logFile && path == s_logFilePath))
	{
		// The old log is closed before the new one is opened, so a failed open leaves no log file
		// at all.
		CloseLogFileLocked();
		// Close on exec: programs started later must not inherit the log.
		s_logFile = std::fopen(path.c_str(), "wbe");
		if (s_logFile)
		{
			s_logFilePath = std::move(path);
		}
		else if (s_consoleLevel.load() > LogLevel::None)
		{
			// Written straight to the console: going through WriteLine could reach WriteFileLine,
			// which would lock the mutex already held here.
			WriteConsoleLine(STDERR_FILENO, ConsoleColour::StrongRed, fmt::format("Failed to open log file '{}'", path));
		}
	}

	// Ties the level to the file: it is above None only if the open succeeded.
	s_fileLevel.store(s_logFile ? level : LogLevel::None);
	RecomputeHighestLevel();
	return s_logFile && level > LogLevel::None;
}

void Logging::SetTimestampPrefix(bool enabled)
{
	s_timestamps.store(enabled);
}

bool Logging::ConsoleSinkEnabled()
{
	return s_consoleLevel.load() > LogLevel::None;
}

bool Logging::FileSinkEnabled()
{
	return s_fileLevel.load() > LogLevel::None;
}

LogLevel Logging::HighestActiveLevel()
{
	return s_highestLevel.load();
}

float Logging::SecondsSinceStart()
{
	// Subtracting whole ticks first keeps the value small before it is narrowed to a float.
	return static_cast<float>(Stopwatch::TicksToSeconds(Stopwatch::NowTicks() - s_startTicks));
}
