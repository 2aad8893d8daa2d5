// An .mdebug section through its reader: open it, read every file descriptor and the external
// symbols, and print the header and the symbols with every option. The first four bytes give the
// section offset into the rest; an input that is an ELF file (the GNU-built fixtures) uses the
// offset of its .mdebug section instead. Every bad input must end as an error record.
#include "ccc/elf.h"
#include "ccc/mdebug_section.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
	void Discard(const ccc::ErrorRecord&, ccc::ErrorLevel) {}

	void ReadEverything(std::span<const std::uint8_t> image, std::int32_t section_offset)
	{
		ccc::MdebugReader reader;
		if (!reader.open(image, section_offset).success())
			return;
		// Descriptors past the header's count are read too: nothing may trust the count (which may
		// be the largest a 32-bit count holds).
		const std::int64_t descriptors = std::min<std::int64_t>(std::int64_t{reader.file_count()} + 2, 4096);
		for (std::int32_t i = 0; i < descriptors; i++)
			(void)reader.read_file_descriptor(i);
		(void)reader.read_external_symbols();

		static std::FILE* const sink = std::fopen("/dev/null", "w");
		if (!sink)
			return;
		reader.print_header(sink);
		for (int options = 0; options < 8; options++)
			(void)reader.print_file_symbols(sink, options & 1, options & 2, options & 4);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	ccc::install_error_callback(&Discard);
	if (size >= 4 && std::memcmp(data, "\x7F" "ELF", 4) == 0)
	{
		ccc::Outcome<ccc::ElfImage> elf = ccc::read_elf_image(std::vector<std::uint8_t>(data, data + size));
		if (!elf.success())
			return 0;
		if (const ccc::ElfSection* section = elf->lookup_section(".mdebug"))
			ReadEverything(elf->image, static_cast<std::int32_t>(section->header.sh_offset));
		return 0;
	}
	if (size < 4)
		return 0;
	std::int32_t section_offset;
	std::memcpy(&section_offset, data, 4);
	// A copy of exactly the image's size, so that any read past it is seen.
	const std::vector<std::uint8_t> image(data + 4, data + size);
	ReadEverything(image, section_offset);
	return 0;
}
