#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	struct ElfSegment
	{
		std::uint32_t Type = 1;
		std::uint32_t Offset = 0;
		std::uint32_t VirtualAddress = 0;
		std::uint32_t PhysicalAddress = 0;
		std::uint32_t FileSize = 0;
		std::uint32_t MemorySize = 0;
		std::uint32_t Flags = 0;
		std::uint32_t Align = 0;
	};

	struct ElfSection
	{
		std::string Name;
		std::uint32_t Type = 0;
		std::uint32_t Flags = 0;
		std::uint32_t Address = 0;
		std::uint32_t Offset = 0;
		std::uint32_t Size = 0;
		std::uint32_t Link = 0;
		std::uint32_t Info = 0;
		std::uint32_t AddressAlign = 0;
		std::uint32_t EntrySize = 0;
		// The section that holds every section's name: its offset and size are filled in, and
		// e_shstrndx points at it.
		bool HoldsNames = false;
		// Written as sh_name instead of the name's place in the name table.
		std::optional<std::uint32_t> NameOffset = std::nullopt;
		// Bytes placed after the body; Offset and Size are then those of the placed bytes.
		std::optional<std::string> Contents = std::nullopt;
	};

	// One .symtab record; the name goes into the linked string table unless NameOffset is given.
	struct ElfSymbolRecord
	{
		std::string Name;
		std::uint32_t Value = 0;
		std::uint32_t Size = 0;
		std::uint8_t Info = 0;
		std::uint8_t Other = 0;
		std::uint16_t SectionIndex = 0;
		std::optional<std::uint32_t> NameOffset = std::nullopt;
	};

	// st_info of a record: type in the low four bits, binding in the high four.
	constexpr std::uint8_t ElfSymbolInfo(std::uint8_t type, std::uint8_t binding = 1)
	{
		return static_cast<std::uint8_t>((binding << 4) | (type & 0xF));
	}

	// The bytes of a .symtab and of its string table, which starts with the empty name.
	struct ElfSymbolTableBytes
	{
		std::string Symbols;
		std::string Strings;
	};
	ElfSymbolTableBytes BuildElfSymbolTable(const std::vector<ElfSymbolRecord>& records);

	// Header fields written as given instead of as the layout has them, for hostile images.
	struct ElfHeaderOverrides
	{
		std::optional<std::uint16_t> Type;
		std::optional<std::uint16_t> Machine;
		std::optional<std::uint32_t> ProgramHeaderOffset;
		std::optional<std::uint32_t> SectionHeaderOffset;
		std::optional<std::uint16_t> ProgramHeaderEntrySize;
		std::optional<std::uint16_t> ProgramHeaderCount;
		std::optional<std::uint16_t> SectionHeaderEntrySize;
		std::optional<std::uint16_t> SectionHeaderCount;
		std::optional<std::uint16_t> SectionNameTableIndex;
	};

	// Writes ELF32 little-endian MIPS executables: the 52-byte header, the program header table
	// right after it, the section header table after that, the section names, then the body
	// bytes. Offsets of segments and sections are written as given.
	class ElfBuilder
	{
	public:
		static constexpr std::size_t HeaderSize = 52;
		static constexpr std::size_t ProgramHeaderSize = 32;
		static constexpr std::size_t SectionHeaderSize = 40;

		ElfBuilder& Entry(std::uint32_t entry);
		ElfBuilder& Flags(std::uint32_t flags);
		ElfBuilder& Segment(const ElfSegment& segment);
		ElfBuilder& Section(const ElfSection& section);
		ElfBuilder& Body(std::string_view bytes);
		// A .symtab section and its .strtab, linked to it, with their contents after the body.
		ElfBuilder& SymbolTable(const std::vector<ElfSymbolRecord>& records);
		// An .sndata section at the address with the given contents after the body.
		ElfBuilder& SndataSection(std::string contents, std::uint32_t address);
		// The section-name table loses the terminator of its last name, so that a name can run
		// to the end of a file that has no body.
		ElfBuilder& UnterminatedLastName();
		ElfHeaderOverrides& Overrides() { return m_overrides; }

		// Where the body starts in the built image.
		std::size_t BodyOffset() const;

		std::string Build() const;

	private:
		std::uint32_t m_entry = 0;
		std::uint32_t m_flags = 0;
		std::vector<ElfSegment> m_segments;
		std::vector<ElfSection> m_sections;
		std::string m_body;
		ElfHeaderOverrides m_overrides;
		bool m_unterminatedLastName = false;
	};

	// A PS-X EXE of size bytes: the magic, the initial pc at 16 and the text size at 28 of its
	// 2,048-byte header (as much of it as fits), then patterned bytes.
	std::string PsxExeImage(std::uint32_t initialPc, std::uint32_t textSize, std::size_t size);
} // namespace kvex::test
