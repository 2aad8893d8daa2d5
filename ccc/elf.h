#pragma once

#include "ccc/util.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A guest program's 32-bit ELF file: its header, section headers with their names, program
// headers and the file bytes, with the lookups the debugger makes in it. Only what is needed to
// find those is checked: not the machine, type, version or data encoding.
namespace ccc
{
	struct ElfFileHeader
	{
		std::uint16_t e_type = 0;
		std::uint16_t e_machine = 0;
		std::uint32_t e_version = 0;
		std::uint32_t e_entry = 0;
		std::uint32_t e_phoff = 0;
		std::uint32_t e_shoff = 0;
		std::uint32_t e_flags = 0;
		std::uint16_t e_ehsize = 0;
		// Stored but unused: the strides are always 32 and 40.
		std::uint16_t e_phentsize = 0;
		std::uint16_t e_phnum = 0;
		std::uint16_t e_shentsize = 0;
		std::uint16_t e_shnum = 0;
		std::uint16_t e_shstrndx = 0;
	};

	struct ElfSectionHeader
	{
		std::uint32_t sh_name = 0;
		std::uint32_t sh_type = 0;
		std::uint32_t sh_flags = 0;
		std::uint32_t sh_addr = 0;
		std::uint32_t sh_offset = 0;
		std::uint32_t sh_size = 0;
		std::uint32_t sh_link = 0;
		std::uint32_t sh_info = 0;
		std::uint32_t sh_addralign = 0;
		std::uint32_t sh_entsize = 0;
	};

	struct ElfSection
	{
		std::string name;
		ElfSectionHeader header;
	};

	struct ElfProgramHeader
	{
		std::uint32_t p_type = 0;
		std::uint32_t p_offset = 0;
		std::uint32_t p_vaddr = 0;
		std::uint32_t p_paddr = 0;
		std::uint32_t p_filesz = 0;
		std::uint32_t p_memsz = 0;
		std::uint32_t p_flags = 0;
		std::uint32_t p_align = 0;
	};

	struct ElfImage
	{
		ElfImage() = default;
		ElfImage(ElfImage&&) = default;
		ElfImage& operator=(ElfImage&&) = default;
		ElfImage(const ElfImage&) = delete;
		ElfImage& operator=(const ElfImage&) = delete;

		// The first section of exactly that name.
		const ElfSection* lookup_section(std::string_view name) const;
		// The last segment whose file bytes hold the entry point.
		const ElfProgramHeader* entry_point_segment() const;
		// The section's file bytes; none when they do not all lie in the file.
		std::optional<std::span<const std::uint8_t>> section_bytes(const ElfSection& section) const;
		// The file bytes behind the address range, from the first segment that has all of them.
		std::optional<std::span<const std::uint8_t>> bytes_at_address(std::uint32_t address, std::uint32_t size) const;

		ElfFileHeader header;
		std::vector<std::uint8_t> image;
		std::vector<ElfSection> sections;
		std::vector<ElfProgramHeader> segments;
	};

	Outcome<ElfImage> read_elf_image(std::vector<std::uint8_t> image);
} // namespace ccc
