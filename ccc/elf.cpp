/*
 * Parses a little-endian 32-bit ELF file held in memory into its file header, named sections and
 * program headers, then answers lookups by section name and by guest address. The raw readers do
 * no bounds checks, so the parser tests the ident, the file header and then each table entry
 * against the buffer before reading it. The file bytes are moved into the result as the last step.
 * Lookups return views into those bytes, so a view lasts only as long as the image's buffer. What
 * the headers say about contents is not tested while parsing, so the lookups test offsets
 * themselves.
 */
#include "ccc/elf.h"

namespace ccc
{
	namespace
	{
		// The file bytes 7F 45 4C 46 read as a little-endian word.
		constexpr std::uint32_t ELF_MAGIC = 0x464C457F;
		constexpr std::uint8_t ELF_CLASS_32 = 1;
		constexpr std::size_t IDENT_SIZE = 16;
		constexpr std::size_t FILE_HEADER_SIZE = 52;
		// The entry sizes are 64-bit so that an offset such as e_shoff + 40 * i is worked out in
		// 64 bits and cannot wrap before fits() sees it.
		constexpr std::uint64_t SECTION_HEADER_SIZE = 40;
		constexpr std::uint64_t PROGRAM_HEADER_SIZE = 32;

		// The caller must have made sure that at + 1 is inside the buffer.
		std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at)
		{
			return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
		}

		std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at)
		{
			return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
				   (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
		}

		// Whether size bytes at the offset lie wholly in the buffer, without wrap-around.
		bool fits(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t size)
		{
			// The first test guards the subtraction in the second. With 100 bytes, offset 90 and
			// size 20, only 10 bytes remain and the answer is false; offset 100 with size 0 still
			// fits.
			return offset <= bytes.size() && size <= bytes.size() - offset;
		}

		ElfSectionHeader read_section_header(std::span<const std::uint8_t> bytes, std::size_t at)
		{
			ElfSectionHeader header;
			header.sh_name = read32(bytes, at + 0);
			header.sh_type = read32(bytes, at + 4);
			header.sh_flags = read32(bytes, at + 8);
			header.sh_addr = read32(bytes, at + 12);
			header.sh_offset = read32(bytes, at + 16);
			header.sh_size = read32(bytes, at + 20);
			header.sh_link = read32(bytes, at + 24);
			header.sh_info = read32(bytes, at + 28);
			header.sh_addralign = read32(bytes, at + 32);
			header.sh_entsize = read32(bytes, at + 36);
			return header;
		}

		ElfProgramHeader read_program_header(std::span<const std::uint8_t> bytes, std::size_t at)
		{
			ElfProgramHeader header;
			header.p_type = read32(bytes, at + 0);
			header.p_offset = read32(bytes, at + 4);
			header.p_vaddr = read32(bytes, at + 8);
			header.p_paddr = read32(bytes, at + 12);
			header.p_filesz = read32(bytes, at + 16);
			header.p_memsz = read32(bytes, at + 20);
			header.p_flags = read32(bytes, at + 24);
			header.p_align = read32(bytes, at + 28);
			return header;
		}
	} // namespace

	Outcome<ElfImage> read_elf_image(std::vector<std::uint8_t> image)
	{
		const std::span<const std::uint8_t> bytes = image;
		if (bytes.size() < IDENT_SIZE)
			return CCC_FAILURE("ELF ident header out of range.");
		if (read32(bytes, 0) != ELF_MAGIC)
			return CCC_FAILURE("Not an ELF file.");
		if (bytes[4] != ELF_CLASS_32)
			return CCC_FAILURE("Wrong ELF class (not 32 bit).");
		// The ident is judged first, so a short file of another kind is reported as not ELF rather
		// than as truncated.
		if (bytes.size() < FILE_HEADER_SIZE)
			return CCC_FAILURE("ELF file header out of range.");

		ElfImage elf;
		ElfFileHeader& header = elf.header;
		header.e_type = read16(bytes, 16);
		header.e_machine = read16(bytes, 18);
		header.e_version = read32(bytes, 20);
		header.e_entry = read32(bytes, 24);
		header.e_phoff = read32(bytes, 28);
		header.e_shoff = read32(bytes, 32);
		header.e_flags = read32(bytes, 36);
		header.e_ehsize = read16(bytes, 40);
		header.e_phentsize = read16(bytes, 42);
		header.e_phnum = read16(bytes, 44);
		header.e_shentsize = read16(bytes, 46);
		header.e_shnum = read16(bytes, 48);
		header.e_shstrndx = read16(bytes, 50);

		// Checked even without sections.
		const std::uint64_t names_header_offset = header.e_shoff + SECTION_HEADER_SIZE * header.e_shstrndx;
		if (!fits(bytes, names_header_offset, SECTION_HEADER_SIZE))
			return CCC_FAILURE("ELF section name header out of range.");
		const ElfSectionHeader names = read_section_header(bytes, static_cast<std::size_t>(names_header_offset));

		for (std::uint32_t i = 0; i < header.e_shnum; i++)
		{
			const std::uint64_t offset = header.e_shoff + SECTION_HEADER_SIZE * i;
			if (!fits(bytes, offset, SECTION_HEADER_SIZE))
				return CCC_FAILURE("ELF section header out of range.");
			ElfSection& section = elf.sections.emplace_back();
			section.header = read_section_header(bytes, static_cast<std::size_t>(offset));
			const std::optional<std::string_view> name =
				get_string(bytes, static_cast<std::uint32_t>(names.sh_offset + section.header.sh_name));
			if (!name)
				return CCC_FAILURE("ELF section name out of range.");
			// The name is copied, so the section does not depend on the view into the buffer.
			section.name = *name;
		}

		// Segments keep their file order, which decides which one wins in the address lookups
		// below.
		for (std::uint32_t i = 0; i < header.e_phnum; i++)
		{
			const std::uint64_t offset = header.e_phoff + PROGRAM_HEADER_SIZE * i;
			if (!fits(bytes, offset, PROGRAM_HEADER_SIZE))
				return CCC_FAILURE("ELF program header out of range.");
			elf.segments.push_back(read_program_header(bytes, static_cast<std::size_t>(offset)));
		}

		// The move has to come after the last use of the local view, and after it the result owns
		// the buffer.
		elf.image = std::move(image);
		return elf;
	}

	const ElfSection* ElfImage::lookup_section(std::string_view name) const
	{
		for (const ElfSection& section : sections)
		{
			if (section.name == name)
				return &section;
		}
		return nullptr;
	}

	const ElfProgramHeader* ElfImage::entry_point_segment() const
	{
		const ElfProgramHeader* found = nullptr;
		for (const ElfProgramHeader& segment : segments)
		{
			// The end is exclusive and counts p_filesz, not p_memsz, so an entry point in the
			// zero-filled tail does not match. The loop goes on after a match, which is how a
			// later segment replaces an earlier one.
			if (segment.p_vaddr <= header.e_entry &&
				header.e_entry < static_cast<std::uint32_t>(segment.p_vaddr + segment.p_filesz))
				found = &segment;
		}
		return found;
	}

	std::optional<std::span<const std::uint8_t>> ElfImage::section_bytes(const ElfSection& section) const
	{
		// Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010 and is refused,
		// where a 32-bit sum would wrap to 0x10. The section type is not looked at.
		if (static_cast<std::uint64_t>(section.header.sh_offset) + section.header.sh_size > image.size())
			return std::nullopt;
		return std::span<const std::uint8_t>(image).subspan(section.header.sh_offset, section.header.sh_size);
	}

	std::optional<std::span<const std::uint8_t>> ElfImage::bytes_at_address(std::uint32_t address,
		std::uint32_t size) const
	{
		// The exclusive end of the range; one past 0xFFFFFFFF is refused.
		const std::uint64_t end = static_cast<std::uint64_t>(address) + size;
		if (end > 0xFFFFFFFF)
			return std::nullopt;
		for (const ElfProgramHeader& segment : segments)
		{
			if (address < segment.p_vaddr || end > static_cast<std::uint32_t>(segment.p_vaddr + segment.p_filesz))
				continue;
			// Address 0x100010 in a segment with p_vaddr 0x100000 and p_offset 0x1000 gives file
			// offset 0x1010.
			const std::uint32_t offset = address - segment.p_vaddr + segment.p_offset;
			// A segment that covers the addresses but whose bytes run past the file is passed
			// over, so a later one may still answer.
			if (fits(image, offset, size))
				return std::span<const std::uint8_t>(image).subspan(offset, size);
		}
		return std::nullopt;
	}
} // namespace ccc
