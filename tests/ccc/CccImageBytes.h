#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvex::test
{
	// A file image built as a string, in the forms the readers take it.
	inline std::vector<std::uint8_t> Bytes(const std::string& text)
	{
		return std::vector<std::uint8_t>(text.begin(), text.end());
	}

	inline std::span<const std::uint8_t> View(const std::string& image)
	{
		return {reinterpret_cast<const std::uint8_t*>(image.data()), image.size()};
	}
} // namespace kvex::test
