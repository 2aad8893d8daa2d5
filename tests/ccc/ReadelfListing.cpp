/*
 * Turns the text of a readelf listing into plain structs that tests can compare with. Each line is
 * tried against four patterns in a fixed order, and the first full match fills a section, a
 * segment, a symbol or the entry point; a line that matches none is skipped. The fixture reader
 * loads a file as raw bytes and hands them to the parser as one string.
 */
#include "ReadelfListing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t SHN_ABS = 0xFFF1;

		std::uint32_t Hex(const std::string& text) { return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)); }
		std::uint32_t Dec(const std::string& text) { return static_cast<std::uint32_t>(std::stoul(text, nullptr, 10)); }

		std::uint32_t SegmentFlags(const std::string& text)
		{
			// "R E" gives 4 | 1 = 5 and "RW " gives 4 | 2 = 6, the bit values of ELF's p_flags.
			std::uint32_t flags = 0;
			if (text.find('R') != std::string::npos)
				flags |= 4;
			if (text.find('W') != std::string::npos)
				flags |= 2;
			if (text.find('E') != std::string::npos)
				flags |= 1;
			return flags;
		}
	} // namespace

	ReadelfListing ParseReadelfListing(const std::string& text)
	{
		// The name group is lazy and the flags group may be empty, so a row with neither still
		// matches.
		static const std::regex section(
			R"(^\s*\[\s*(\d+)\]\s(.*?)\s+(\S+)\s+([0-9a-f]{8}) ([0-9a-f]{6}) ([0-9a-f]{6}) ([0-9a-f]{2}) +(\S*) +(\d+) +(\d+) +(\d+)$)");
		static const std::regex segment(
			R"(^\s+(\w+)\s+0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+) (.{3}) 0x([0-9a-f]+)$)");
		static const std::regex symbol(R"(^\s*(\d+): ([0-9a-f]{8})\s+(\d+) (\w+)\s+(\w+)\s+(\w+)\s+(\S+) ?(.*)$)");
		static const std::regex entry(R"(^Entry point 0x([0-9a-f]+)$)");

		ReadelfListing listing;
		std::istringstream in(text);
		std::string line;
		std::smatch m;
		while (std::getline(in, line))
		{
			if (std::regex_match(line, m, section))
			{
				ReadelfListing::Section s;
				s.name = m[2];
				s.type = m[3];
				s.address = Hex(m[4]);
				s.offset = Hex(m[5]);
				s.size = Hex(m[6]);
				s.entry_size = Hex(m[7]);
				s.flags = m[8];
				s.link = Dec(m[9]);
				s.info = Dec(m[10]);
				s.align = Dec(m[11]);
				listing.sections.push_back(s);
			}
			else if (std::regex_match(line, m, segment))
			{
				listing.segments.push_back({m[1], Hex(m[2]), Hex(m[3]), Hex(m[4]), Hex(m[5]), Hex(m[6]),
					SegmentFlags(m[7]), Hex(m[8])});
			}
			else if (std::regex_match(line, m, symbol))
			{
				const std::string index = m[7];
				// Text other than UND and ABS must start with a digit, because std::stoul throws
				// when it finds none.
				const std::uint32_t section_index = index == "UND" ? 0 : index == "ABS" ? SHN_ABS : Dec(index);
				listing.symbols.push_back({Dec(m[1]), Hex(m[2]), Dec(m[3]), m[4], m[5], m[6], section_index, m[8]});
			}
			else if (std::regex_match(line, m, entry))
			{
				listing.entry = Hex(m[1]);
			}
		}
		return listing;
	}

	std::vector<std::uint8_t> ReadFixtureBytes(const std::string& file_name)
	{
		std::ifstream in(std::string(KVEX_CCC_FIXTURES_DIR) + "/" + file_name, std::ios::binary);
		// EXPECT lets the function go on to its return: a missing file fails the test and yields
		// an empty vector.
		EXPECT_TRUE(in.good()) << "no fixture " << file_name;
		return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	ReadelfListing ReadFixtureListing(const std::string& name)
	{
		const std::vector<std::uint8_t> bytes = ReadFixtureBytes(name + ".readelf");
		return ParseReadelfListing(std::string(bytes.begin(), bytes.end()));
	}
} // namespace kvex::test
