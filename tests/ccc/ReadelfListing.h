#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	// What `readelf -S -l -s -W` printed for a GNU-built fixture: the outside oracle of the ELF
	// reader and the .symtab printer.
	struct ReadelfListing
	{
		struct Section
		{
			std::string name;
			std::string type;
			// readelf's letters: A alloc, W write, X execute, ...
			std::string flags;
			std::uint32_t address = 0;
			std::uint32_t offset = 0;
			std::uint32_t size = 0;
			std::uint32_t entry_size = 0;
			std::uint32_t link = 0;
			std::uint32_t info = 0;
			std::uint32_t align = 0;
		};
		struct Segment
		{
			std::string type;
			std::uint32_t offset = 0;
			std::uint32_t virtual_address = 0;
			std::uint32_t physical_address = 0;
			std::uint32_t file_size = 0;
			std::uint32_t memory_size = 0;
			std::uint32_t flags = 0;
			std::uint32_t align = 0;
		};
		struct Symbol
		{
			std::uint32_t number = 0;
			std::uint32_t value = 0;
			std::uint32_t size = 0;
			std::string type;
			std::string binding;
			std::string visibility;
			// UND and ABS as their numbers.
			std::uint32_t section_index = 0;
			std::string name;
		};

		std::uint32_t entry = 0;
		std::vector<Section> sections;
		std::vector<Segment> segments;
		std::vector<Symbol> symbols;
	};

	ReadelfListing ParseReadelfListing(const std::string& text);

	// A fixture built from tests/ccc/fixtures: its ELF bytes and its listing.
	std::vector<std::uint8_t> ReadFixtureBytes(const std::string& file_name);
	ReadelfListing ReadFixtureListing(const std::string& name);
} // namespace kvex::test
