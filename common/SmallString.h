#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

// A growable text that starts in a buffer inside its owner and moves to the heap only when it
// outgrows it. The text is always NUL-terminated, so data() can go straight to C interfaces.
// Construct one of the InlineSmallString sizes; the base is what functions take.
class SmallStringBase
{
public:
	~SmallStringBase();

	SmallStringBase(const SmallStringBase&) = delete;

	/// Room for n characters plus the terminator. An impossible size is reported to the assertion
	/// handler and leaves the string as it was.
	void reserve(std::uint32_t n);
	/// Room for n more characters than the current length; grows at least to twice the capacity.
	void grow_for(std::uint32_t n);

	// Replacing. The source may lie inside this string's own buffer.
	void set_chars(const char* text, std::uint32_t length);
	void set_cstr(const char* text);
	void set_view(std::string_view text);
	void set_std_string(const std::string& text);
	void set_copy(const SmallStringBase& other);
	SmallStringBase& operator=(const SmallStringBase& other);
	SmallStringBase& replace_with_view(std::string_view text);
	/// Length 0; a heap buffer stays allocated for later texts.
	void make_empty();

	// Appending. The source may lie inside this string's own buffer.
	void add_char(char c);
	void add_chars(const char* text, std::uint32_t length);
	void add_small_string(const SmallStringBase& other);
	void add_cstr(const char* text);
	void add_std_string(const std::string& text);
	void add_view(std::string_view text);
	/// printf-style; a formatting error appends nothing.
	void add_vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
	void set_vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

	/// Appends text formatted with fmt's "{}" syntax.
	template <typename... Args>
	void AppendFormatted(fmt::format_string<Args...> format, Args&&... args)
	{
		AppendFormattedArgs(format, fmt::make_format_args(args...));
	}
	void AppendFormattedArgs(fmt::string_view format, fmt::format_args args);

	/// An empty string gives a view with a null pointer.
	std::string_view as_view() const;
	bool same_as_cstr(const char* text) const;
	bool same_as(const SmallStringBase& other) const;
	bool same_as_view(std::string_view text) const;
	bool same_as_std_string(const std::string& text) const;
	std::uint32_t tally_char(char c) const;

	const char* data() const { return m_buffer; }
	const char* c_str() const { return m_buffer; }
	char* data() { return m_buffer; }
	std::uint32_t length() const { return m_length; }
	bool empty() const { return m_length == 0; }
	/// Usable bytes of the buffer, the terminator included.
	std::uint32_t capacity() const { return m_capacity; }
	bool is_on_heap() const { return m_on_heap; }

protected:
	SmallStringBase() = default;
	void AttachInline(char* buffer, std::uint32_t capacity);

private:
	bool Reserve(std::uint64_t n);
	bool GrowFor(std::uint64_t n);

	char* m_buffer = nullptr;
	std::uint32_t m_length = 0;
	std::uint32_t m_capacity = 0;
	bool m_on_heap = false;
};

/// Holds up to N characters without allocating.
template <std::uint32_t N>
class InlineSmallString final : public SmallStringBase
{
public:
	InlineSmallString() { AttachInline(m_inline, N + 1); }
	explicit InlineSmallString(std::string_view text) : InlineSmallString() { set_view(text); }
	InlineSmallString(const InlineSmallString& other) : InlineSmallString() { set_copy(other); }
	InlineSmallString(const SmallStringBase& other) : InlineSmallString() { set_copy(other); }

	InlineSmallString& operator=(const InlineSmallString& other)
	{
		set_copy(other);
		return *this;
	}
	InlineSmallString& operator=(const SmallStringBase& other)
	{
		set_copy(other);
		return *this;
	}

private:
	char m_inline[N + 1];
};

template <std::uint32_t N>
using SmallString = InlineSmallString<N>;
