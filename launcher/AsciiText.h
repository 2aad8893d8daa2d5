#pragma once

#include <algorithm>
#include <string_view>

// Text helpers of the pad model: identifiers are ASCII, so case folding touches ASCII letters only
// and leaves every other byte as it is.
namespace kvex::input::ascii
{
	constexpr char toUpper(char c)
	{
		return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
	}

	constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b)
	{
		return a.size() == b.size() &&
			   std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return toUpper(x) == toUpper(y); });
	}

	// Without space, tab, line feed, carriage return, vertical tab and form feed at either end.
	constexpr std::string_view trim(std::string_view text)
	{
		constexpr std::string_view kSpace = " \t\n\r\v\f";
		const std::size_t first = text.find_first_not_of(kSpace);
		if (first == std::string_view::npos)
			return {};
		const std::size_t last = text.find_last_not_of(kSpace);
		return text.substr(first, last - first + 1);
	}
} // namespace kvex::input::ascii
