#include "common/SmallString.h"

#include "common/Assertions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>

namespace
{
	constexpr std::uint64_t kMaxCapacity = std::numeric_limits<std::uint32_t>::max();

	// Running out of memory for a string is fatal, not an error result: it goes to the assertion
	// handler. When a policy lets the handler return, the string is left as it was and the text
	// that needed the room is dropped.
	void ReportAllocationFailure()
	{
		ReportAssertionFailure(__FILE__, __LINE__, "SmallStringBase::reserve", "Memory allocation failed.");
	}

	// Where text lies inside buffer[0, capacity), its offset; otherwise -1. Growing the buffer
	// would leave such a pointer dangling, so appends re-derive it after the growth.
	std::ptrdiff_t OffsetInside(const char* buffer, std::uint32_t capacity, const char* text)
	{
		const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
		const auto p = reinterpret_cast<std::uintptr_t>(text);
		if (!buffer || p < begin || p >= begin + capacity)
			return -1;
		return static_cast<std::ptrdiff_t>(p - begin);
	}
} // namespace

SmallStringBase::~SmallStringBase()
{
	if (m_on_heap)
		std::free(m_buffer);
}

void SmallStringBase::AttachInline(char* buffer, std::uint32_t capacity)
{
	m_buffer = buffer;
	m_capacity = capacity;
	m_length = 0;
	m_on_heap = false;
	m_buffer[0] = '\0';
}

void SmallStringBase::reserve(std::uint32_t n)
{
	Reserve(n);
}

void SmallStringBase::grow_for(std::uint32_t n)
{
	GrowFor(n);
}

bool SmallStringBase::Reserve(std::uint64_t n)
{
	const std::uint64_t size = n + 1;
	if (m_capacity >= size)
		return true;
	if (size > kMaxCapacity)
	{
		ReportAllocationFailure();
		return false;
	}

	char* buffer;
	if (m_on_heap)
	{
		buffer = static_cast<char*>(std::realloc(m_buffer, size));
	}
	else
	{
		buffer = static_cast<char*>(std::malloc(size));
		if (buffer)
		{
			std::memcpy(buffer, m_buffer, m_length);
			buffer[m_length] = '\0';
		}
	}
	if (!buffer)
	{
		ReportAllocationFailure();
		return false;
	}
	m_buffer = buffer;
	m_capacity = static_cast<std::uint32_t>(size);
	m_on_heap = true;
	return true;
}

bool SmallStringBase::GrowFor(std::uint64_t n)
{
	const std::uint64_t required = m_length + n + 1;
	if (m_capacity >= required)
		return true;
	if (required > kMaxCapacity)
	{
		ReportAllocationFailure();
		return false;
	}
	// Reserve adds one for the terminator to whichever is larger; near the 32-bit limit the
	// doubling gives way to what still fits.
	return Reserve(std::min(std::max(std::uint64_t(m_capacity) * 2, required), kMaxCapacity - 1));
}

void SmallStringBase::make_empty()
{
	m_length = 0;
	m_buffer[0] = '\0';
}

void SmallStringBase::add_chars(const char* text, std::uint32_t length)
{
	if (length == 0)
		return;
	const std::ptrdiff_t inside = OffsetInside(m_buffer, m_capacity, text);
	if (!GrowFor(length))
		return;
	if (inside >= 0)
		text = m_buffer + inside;
	// memmove: the source may be this string's own text.
	std::memmove(m_buffer + m_length, text, length);
	m_length += length;
	m_buffer[m_length] = '\0';
}

void SmallStringBase::add_char(char c)
{
	if (!GrowFor(1))
		return;
	m_buffer[m_length++] = c;
	m_buffer[m_length] = '\0';
}

void SmallStringBase::add_small_string(const SmallStringBase& other)
{
	add_chars(other.m_buffer, other.m_length);
}

void SmallStringBase::add_cstr(const char* text)
{
	add_chars(text, static_cast<std::uint32_t>(std::strlen(text)));
}

void SmallStringBase::add_std_string(const std::string& text)
{
	add_chars(text.data(), static_cast<std::uint32_t>(text.size()));
}

void SmallStringBase::add_view(std::string_view text)
{
	add_chars(text.data(), static_cast<std::uint32_t>(text.size()));
}

void SmallStringBase::set_chars(const char* text, std::uint32_t length)
{
	// A source inside the buffer is moved down in place: emptying first would overwrite its first
	// byte with the terminator.
	const std::ptrdiff_t inside = OffsetInside(m_buffer, m_capacity, text);
	if (inside >= 0 && length > 0)
	{
		std::memmove(m_buffer, text, length);
		m_length = length;
		m_buffer[m_length] = '\0';
		return;
	}
	make_empty();
	add_chars(text, length);
}

void SmallStringBase::set_cstr(const char* text)
{
	set_chars(text, static_cast<std::uint32_t>(std::strlen(text)));
}

void SmallStringBase::set_view(std::string_view text)
{
	set_chars(text.data(), static_cast<std::uint32_t>(text.size()));
}

void SmallStringBase::set_std_string(const std::string& text)
{
	set_chars(text.data(), static_cast<std::uint32_t>(text.size()));
}

void SmallStringBase::set_copy(const SmallStringBase& other)
{
	if (&other == this)
		return;
	set_chars(other.m_buffer, other.m_length);
}

SmallStringBase& SmallStringBase::operator=(const SmallStringBase& other)
{
	set_copy(other);
	return *this;
}

SmallStringBase& SmallStringBase::replace_with_view(std::string_view text)
{
	set_view(text);
	return *this;
}

void SmallStringBase::add_vprintf(const char* format, va_list args)
{
	// vsnprintf reports the length the whole text needs; the buffer doubles until that fits. A
	// negative result is a formatting error, which no buffer size cures: append nothing.
	char stackBuffer[1024];
	std::unique_ptr<char[]> heapBuffer;
	char* buffer = stackBuffer;
	std::size_t size = sizeof(stackBuffer);
	for (;;)
	{
		va_list pass;
		va_copy(pass, args);
		const int result = std::vsnprintf(buffer, size, format, pass);
		va_end(pass);
		if (result < 0)
			return;
		if (static_cast<std::size_t>(result) < size - 1)
		{
			add_chars(buffer, static_cast<std::uint32_t>(result));
			return;
		}
		size *= 2;
		heapBuffer = std::make_unique_for_overwrite<char[]>(size);
		buffer = heapBuffer.get();
	}
}

void SmallStringBase::set_vprintf(const char* format, va_list args)
{
	// Formatted aside first, so that arguments pointing into this string still see its old text.
	InlineSmallString<256> formatted;
	va_list pass;
	va_copy(pass, args);
	formatted.add_vprintf(format, pass);
	va_end(pass);
	set_chars(formatted.data(), formatted.length());
}

void SmallStringBase::AppendFormattedArgs(fmt::string_view format, fmt::format_args args)
{
	// The whole text is formatted before anything is appended: an argument may be a view of this
	// string, which growing the buffer would free under the formatter.
	fmt::basic_memory_buffer<char, 256> formatted;
	fmt::vformat_to(std::back_inserter(formatted), format, args);
	for (const char c : formatted)
		add_char(c);
}

std::string_view SmallStringBase::as_view() const
{
	if (m_length == 0)
		return {};
	return std::string_view(m_buffer, m_length);
}

bool SmallStringBase::same_as_cstr(const char* text) const
{
	if (m_length == 0)
		return text[0] == '\0';
	return std::strcmp(m_buffer, text) == 0;
}

bool SmallStringBase::same_as(const SmallStringBase& other) const
{
	return m_length == other.m_length && (m_length == 0 || std::strcmp(m_buffer, other.m_buffer) == 0);
}

bool SmallStringBase::same_as_view(std::string_view text) const
{
	return m_length == text.size() && (m_length == 0 || std::memcmp(m_buffer, text.data(), m_length) == 0);
}

bool SmallStringBase::same_as_std_string(const std::string& text) const
{
	return same_as_view(text);
}

std::uint32_t SmallStringBase::tally_char(char c) const
{
	return static_cast<std::uint32_t>(std::count(m_buffer, m_buffer + m_length, c));
}
