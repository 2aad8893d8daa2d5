#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

// Message levels. A sink set to level L takes every message of level L or less; 0 is off.
enum class LogLevel : std::int32_t
{
	None = 0,
	Error = 1,
	Warning = 2,
	Info = 3,
	Verbose = 4,
	Debug = 5,
	Trace = 6,
};

// Console colours; each value selects one terminal escape sequence. The terminal has no
// orange, so the orange entries show as magenta.
enum class ConsoleColour : std::int32_t
{
	Default = 0,
	Black = 1,
	Green = 2,
	Red = 3,
	Blue = 4,
	Magenta = 5,
	Orange = 6,
	Gray = 7,
	Cyan = 8,
	Yellow = 9,
	White = 10,
	StrongBlack = 11,
	StrongRed = 12,
	StrongGreen = 13,
	StrongBlue = 14,
	StrongMagenta = 15,
	StrongOrange = 16,
	StrongGray = 17,
	StrongCyan = 18,
	StrongYellow = 19,
	StrongWhite = 20,
	Count = 21,
};

#define KVEX_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Leveled, coloured messages to up to three sinks: the console (standard output for levels 3
// and above, standard error for 1 and 2), the debugger output (nothing on this platform) and a
// log file. All sinks start off. Any thread may log; each line reaches a sink in one piece.
namespace Logging
{
	void InfoPrintf(const char* format, ...) KVEX_PRINTF_FORMAT(1, 2);
	void InfoWarningPrintf(const char* format, ...) KVEX_PRINTF_FORMAT(1, 2);
	void InfoErrorPrintf(const char* format, ...) KVEX_PRINTF_FORMAT(1, 2);
	void InfoColourPrintf(ConsoleColour colour, const char* format, ...) KVEX_PRINTF_FORMAT(2, 3);
	void VerbosePrintf(const char* format, ...) KVEX_PRINTF_FORMAT(1, 2);
	void VerboseWarningPrintf(const char* format, ...) KVEX_PRINTF_FORMAT(1, 2);
	void VerboseErrorPrintf(const char* format, ...) KVEX_PRINTF_FORMAT(1, 2);
	void VerboseColourPrintf(ConsoleColour colour, const char* format, ...) KVEX_PRINTF_FORMAT(2, 3);
	void WriteVPrintf(LogLevel level, ConsoleColour colour, const char* format, va_list args) KVEX_PRINTF_FORMAT(3, 0);

	void WriteFormattedArgs(LogLevel level, ConsoleColour colour, fmt::string_view format, fmt::format_args args);

	template <typename... T>
	void WriteFormatted(LogLevel level, ConsoleColour colour, fmt::format_string<T...> format, T&&... args)
	{
		WriteFormattedArgs(level, colour, format, fmt::make_format_args(args...));
	}

	// Text that is already formatted.
	void WriteView(LogLevel level, ConsoleColour colour, std::string_view text);

	// Splits the text at line feeds and hands each line to every sink whose level admits it.
	void WriteToSinks(LogLevel level, ConsoleColour colour, std::string_view text);

	void SetConsoleSinkLevel(LogLevel level);
	void SetDebuggerSinkLevel(LogLevel level);

	// Opens (truncating), keeps or closes the log file: the same path as the open file keeps
	// it, another path replaces it, an empty path or level 0 closes it. True when the sink is
	// on afterwards. A file that cannot be opened is reported on the console's error stream.
	bool SetFileSinkLevel(LogLevel level, std::string path);

	// Prefix console and file lines with the seconds since start (on by default).
	void SetTimestampPrefix(bool enabled);

	bool ConsoleSinkEnabled();
	bool FileSinkEnabled();
	LogLevel ConsoleSinkLevel();
	LogLevel DebuggerSinkLevel();
	LogLevel FileSinkLevel();

	// The highest level any sink takes; test it before building a costly message.
	LogLevel HighestActiveLevel();

	float SecondsSinceStart();
} // namespace Logging
