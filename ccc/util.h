#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Results, errors and warnings of the symbol-table library, and the small text helpers its
// readers share. Nothing here throws: a failure is a value that travels up to a caller who can
// act on it, with the message, source file and line of the place that found it.
namespace ccc
{
	// One error or warning.
	struct ErrorRecord
	{
		std::string message;
		// Static text naming the library source that made the record.
		const char* source_file = "";
		std::int32_t source_line = 0;
	};

	enum ErrorLevel : std::int32_t
	{
		ERROR_LEVEL_ERROR = 0,
		ERROR_LEVEL_WARNING = 1,
		// What a user looking into an import may want to know: data passed over as wrong.
		ERROR_LEVEL_DEBUG = 2,
	};

	using ErrorCallback = void (*)(const ErrorRecord& error, ErrorLevel level);

	// Longer messages are cut to this many characters.
	constexpr std::size_t MAX_ERROR_MESSAGE_LENGTH = 4095;

	ErrorRecord make_error_message(const char* source_file, std::int32_t source_line, const char* format, ...)
		__attribute__((format(printf, 3, 4)));

	// Without a callback errors and warnings print one line on the standard error stream, and
	// debug notes go nowhere.
	void emit_error(const ErrorRecord& error);
	void emit_warning(const ErrorRecord& error);
	void emit_debug(const ErrorRecord& error);
	// Null restores printing to the standard error stream.
	void install_error_callback(ErrorCallback callback);

	// Emits the condition's text as an error and ends the process: for broken invariants only,
	// never for anything a file's contents can reach.
	[[noreturn]] void fail_internal_check(const char* condition, const char* source_file, std::int32_t source_line);

#define CCC_FAILURE(...) ::ccc::make_error_message(__FILE__, __LINE__, __VA_ARGS__)
#define CCC_WARN(...) ::ccc::emit_warning(::ccc::make_error_message(__FILE__, __LINE__, __VA_ARGS__))
#define CCC_DEBUG(...) ::ccc::emit_debug(::ccc::make_error_message(__FILE__, __LINE__, __VA_ARGS__))
#define CCC_CHECK_FATAL(condition) \
	do \
	{ \
		if (!(condition)) \
			::ccc::fail_internal_check(#condition, __FILE__, __LINE__); \
	} while (0)
	// Returns a failed outcome to the caller, converted to the caller's value type (a cast rather
	// than std::move, which the compiler calls redundant where the types agree).
#define CCC_RETURN_IF_ERROR(outcome) \
	do \
	{ \
		if (!(outcome).success()) \
			return static_cast<std::remove_cvref_t<decltype(outcome)>&&>(outcome); \
	} while (0)

	// The value of an operation, or the error that stopped it.
	template <typename Value>
	class [[nodiscard]] Outcome
	{
	public:
		Outcome(Value value)
			: m_value(std::move(value))
		{
		}
		Outcome(ErrorRecord error)
			: m_value()
			, m_error(std::make_unique<ErrorRecord>(std::move(error)))
		{
		}
		// Passes a failure on from an operation of another value type.
		template <typename Other>
			requires(!std::is_same_v<Other, Value>)
		Outcome(Outcome<Other>&& rhs)
			: m_value()
		{
			CCC_CHECK_FATAL(rhs.m_error != nullptr);
			m_error = std::move(rhs.m_error);
		}
		Outcome(Outcome&&) = default;
		Outcome& operator=(Outcome&&) = default;

		bool success() const { return m_error == nullptr; }

		Value& operator*()
		{
			CCC_CHECK_FATAL(m_error == nullptr);
			return m_value;
		}
		const Value& operator*() const
		{
			CCC_CHECK_FATAL(m_error == nullptr);
			return m_value;
		}
		Value* operator->() { return &**this; }
		const Value* operator->() const { return &**this; }

		const ErrorRecord& error() const
		{
			CCC_CHECK_FATAL(m_error != nullptr);
			return *m_error;
		}

	private:
		template <typename Other>
		friend class Outcome;

		Value m_value;
		std::unique_ptr<ErrorRecord> m_error;
	};

	// An operation that gives no value: success or an error.
	template <>
	class [[nodiscard]] Outcome<void>
	{
	public:
		Outcome() = default;
		Outcome(ErrorRecord error)
			: m_error(std::make_unique<ErrorRecord>(std::move(error)))
		{
		}
		template <typename Other>
			requires(!std::is_same_v<Other, void>)
		Outcome(Outcome<Other>&& rhs)
		{
			CCC_CHECK_FATAL(rhs.m_error != nullptr);
			m_error = std::move(rhs.m_error);
		}
		Outcome(Outcome&&) = default;
		Outcome& operator=(Outcome&&) = default;

		bool success() const { return m_error == nullptr; }

		const ErrorRecord& error() const
		{
			CCC_CHECK_FATAL(m_error != nullptr);
			return *m_error;
		}

	private:
		template <typename Other>
		friend class Outcome;

		std::unique_ptr<ErrorRecord> m_error;
	};

	// The NUL-terminated text at the offset, without its terminator; none when the offset is past
	// the end or no terminator follows before the end.
	std::optional<std::string_view> get_string(std::span<const std::uint8_t> bytes, std::uint64_t offset);

	// The path joined to the base directory (unless it is absolute) and normalised, with the
	// separator style of the base directory (or of the path when there is no base).
	std::string merge_paths(std::string_view base_directory, std::string_view path);
	// Removes "." and resolvable ".." components and repeated separators. Drive letters and
	// backslashes are understood on every host: these are the guest's paths.
	std::string normalise_path(std::string_view path, bool use_backslashes);
} // namespace ccc
