/*
 * Carries failures and diagnostics as records and tidies text read from symbol files. A record is
 * formatted into a bounded buffer, and the emitters pass it with a level to one shared function,
 * which hands it to the installed callback or falls back to standard error. The callback pointer
 * is the only state the code keeps. The path helpers split a path into components, resolve them
 * and write them back with a single separator style.
 */
#include "ccc/util.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ccc
{
	namespace
	{
		// Installed once by the host at start-up and read by whichever thread emits.
		std::atomic<ErrorCallback> s_error_callback{nullptr};

		void emit(const ErrorRecord& error, ErrorLevel level)
		{
			// The acquire load pairs with the release store in install_error_callback, so a thread
			// that sees the new pointer also sees what the host wrote before installing it. A
			// callback receives debug records too; the level filter below applies only to
			// printing.
			if (const ErrorCallback callback = s_error_callback.load(std::memory_order_acquire))
			{
				callback(error, level);
				return;
			}
			if (level == ERROR_LEVEL_DEBUG)
				return;
			std::fprintf(stderr, level == ERROR_LEVEL_ERROR ? "[%s:%d] error: %s\n" : "[%s:%d] warning: %s\n",
				error.source_file, static_cast<int>(error.source_line), error.message.c_str());
		}

		bool is_separator(char c) { return c == '/' || c == '\\'; }

		bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
	} // namespace

	ErrorRecord make_error_message(const char* source_file, std::int32_t source_line, const char* format, ...)
	{
		char buffer[MAX_ERROR_MESSAGE_LENGTH + 1];
		va_list args;
		va_start(args, format);
		// vsnprintf cuts a long message to fit and still terminates it, so only a negative result,
		// a formatting failure, needs replacement text.
		const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
		va_end(args);
		if (written < 0)
			std::snprintf(buffer, sizeof(buffer), "%s", "Failed to generate error message.");

		ErrorRecord record;
		record.message = buffer;
		record.source_file = source_file;
		record.source_line = source_line;
		return record;
	}

	void emit_error(const ErrorRecord& error) { emit(error, ERROR_LEVEL_ERROR); }

	void emit_warning(const ErrorRecord& error) { emit(error, ERROR_LEVEL_WARNING); }

	void emit_debug(const ErrorRecord& error) { emit(error, ERROR_LEVEL_DEBUG); }

	void install_error_callback(ErrorCallback callback) { s_error_callback.store(callback, std::memory_order_release); }

	void fail_internal_check(const char* condition, const char* source_file, std::int32_t source_line)
	{
		// The condition goes through "%s" because its source text may itself hold a percent sign,
		// as in "n % 4 == 0".
		emit_error(make_error_message(source_file, source_line, "%s", condition));
		std::abort();
	}

	std::optional<std::string_view> get_string(std::span<const std::uint8_t> bytes, std::uint64_t offset)
	{
		// This test comes first so that the subtraction below cannot wrap and memchr gets at least
		// one byte to search. The view returned points into the caller's bytes and lives no longer
		// than they do.
		if (offset >= bytes.size())
			return std::nullopt;
		const std::uint8_t* start = bytes.data() + offset;
		const void* terminator = std::memchr(start, 0, bytes.size() - offset);
		if (!terminator)
			return std::nullopt;
		return std::string_view(reinterpret_cast<const char*>(start),
			static_cast<const std::uint8_t*>(terminator) - start);
	}

	std::string merge_paths(std::string_view base_directory, std::string_view path)
	{
		const std::string_view style_source = base_directory.empty() ? path : base_directory;
		const std::size_t first_separator = style_source.find_first_of("/\\");
		const bool use_backslashes = first_separator != std::string_view::npos && style_source[first_separator] == '\\';

		const bool absolute = (!path.empty() && is_separator(path[0])) ||
							  (path.size() >= 3 && path[1] == ':' && is_separator(path[2]));
		if (absolute || base_directory.empty())
			return normalise_path(path, use_backslashes);

		std::string joined;
		joined.reserve(base_directory.size() + 1 + path.size());
		joined.append(base_directory);
		// A plain slash will do here because normalise_path rewrites every separator: "C:\src"
		// with "..\inc/a.h" becomes "C:\inc\a.h".
		joined.push_back('/');
		joined.append(path);
		return normalise_path(joined, use_backslashes);
	}

	std::string normalise_path(std::string_view path, bool use_backslashes)
	{
		bool rooted = false;
		char drive = 0;
		std::string_view rest = path;
		std::vector<std::string> components;

		if (!path.empty() && is_separator(path[0]))
		{
			rooted = true;
		}
		else if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_separator(path[2]))
		{
			rooted = true;
			drive = (path[0] >= 'a' && path[0] <= 'z') ? static_cast<char>(path[0] - 'a' + 'A') : path[0];
			rest = path.substr(2);
		}
		else
		{
			// A rooted path's remainder starts with a separator, which opens its first component
			// in the loop below. A relative one has none, so it needs this entry for
			// components.back() to be valid.
			components.emplace_back();
		}

		// A run of separators starts one new component.
		for (std::size_t i = 0; i < rest.size();)
		{
			if (is_separator(rest[i]))
			{
				components.emplace_back();
				while (i < rest.size() && is_separator(rest[i]))
					i++;
			}
			else
			{
				components.back().push_back(rest[i]);
				i++;
			}
		}

		for (std::size_t i = 0; i < components.size();)
		{
			if (components[i] == ".")
			{
				components.erase(components.begin() + static_cast<std::ptrdiff_t>(i));
			}
			else if (components[i] == ".." && i > 0 && components[i - 1] != "..")
			{
				// Drops the name and the ".." after it, then steps back to what followed them: in
				// a, b, .., c with i = 2 this leaves a, c and i = 1. A ".." with no name before it
				// stays.
				components.erase(components.begin() + static_cast<std::ptrdiff_t>(i - 1),
					components.begin() + static_cast<std::ptrdiff_t>(i + 1));
				i--;
			}
			else
			{
				i++;
			}
		}

		const char separator = use_backslashes ? '\\' : '/';
		std::string result;
		if (rooted)
		{
			if (drive != 0)
			{
				result.push_back(drive);
				result.push_back(':');
			}
			result.push_back(separator);
		}
		// A trailing separator left an empty last component, so "a/" keeps its slash.
		for (std::size_t i = 0; i < components.size(); i++)
		{
			if (i > 0)
				result.push_back(separator);
			result.append(components[i]);
		}
		return result;
	}
} // namespace ccc
