/*
 * Collects segments, sections and body bytes and lays them out as the bytes of an ELF image; it
 * also makes symbol tables and PS-X EXE images. The setters just store what they are given and
 * return the builder for chaining, while Build works out the whole layout from the stored state
 * and leaves that state unchanged. BodyOffset repeats the size arithmetic of Build's tables and
 * names, so the two have to change together. Numbers go in low byte first through Put16 and Put32,
 * whatever the host's byte order.
 */
#include "ElfBuilder.h"

#include <algorithm>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint16_t kTypeExecutable = 2;
		constexpr std::uint16_t kMachineMips = 8;
		constexpr std::size_t kPsxHeaderSize = 2048;

		// Overwrites two bytes that must exist already: neither this nor Put32 grows the string.
		void Put16(std::string& out, std::size_t at, std::uint16_t value)
		{
			out[at] = static_cast<char>(value);
			out[at + 1] = static_cast<char>(value >> 8);
		}

		void Put32(std::string& out, std::size_t at, std::uint32_t value)
		{
			for (int i = 0; i < 4; i++)
				out[at + i] = static_cast<char>(value >> (8 * i));
		}
	} // namespace

	ElfBuilder& ElfBuilder::Entry(std::uint32_t entry)
	{
		m_entry = entry;
		return *this;
	}

	ElfBuilder& ElfBuilder::Flags(std::uint32_t flags)
	{
		m_flags = flags;
		return *this;
	}

	ElfBuilder& ElfBuilder::Segment(const ElfSegment& segment)
	{
		m_segments.push_back(segment);
		return *this;
	}

	ElfBuilder& ElfBuilder::Section(const ElfSection& section)
	{
		m_sections.push_back(section);
		return *this;
	}

	ElfBuilder& ElfBuilder::Body(std::string_view bytes)
	{
		m_body.assign(bytes);
		return *this;
	}

	ElfBuilder& ElfBuilder::SymbolTable(const std::vector<ElfSymbolRecord>& records)
	{
		const ElfSymbolTableBytes bytes = BuildElfSymbolTable(records);
		constexpr std::uint32_t kSymtab = 2;
		constexpr std::uint32_t kStrtab = 3;
		// Link is the index .strtab gets from the second push_back. With three sections already
		// added, .symtab becomes section 3 and .strtab section 4, and size() + 1 is 4 at this
		// point, before either push.
		ElfSection symtab{.Name = ".symtab", .Type = kSymtab, .Link = static_cast<std::uint32_t>(m_sections.size() + 1),
			.EntrySize = 16, .Contents = bytes.Symbols};
		m_sections.push_back(symtab);
		m_sections.push_back(ElfSection{.Name = ".strtab", .Type = kStrtab, .Contents = bytes.Strings});
		return *this;
	}

	ElfBuilder& ElfBuilder::SndataSection(std::string contents, std::uint32_t address)
	{
		constexpr std::uint32_t kProgBits = 1;
		m_sections.push_back(ElfSection{.Name = ".sndata", .Type = kProgBits, .Address = address, .Contents = std::move(contents)});
		return *this;
	}

	ElfBuilder& ElfBuilder::UnterminatedLastName()
	{
		m_unterminatedLastName = true;
		return *this;
	}

	// Records become 16-byte entries in the order given, with no null symbol put in front. Names
	// "ab" and "c" give the strings \0ab\0c\0 and name offsets 1 and 4; a repeated name is stored
	// again, and an empty one uses offset 0.
	ElfSymbolTableBytes BuildElfSymbolTable(const std::vector<ElfSymbolRecord>& records)
	{
		ElfSymbolTableBytes bytes;
		bytes.Strings.push_back('\0');
		for (const ElfSymbolRecord& record : records)
		{
			std::uint32_t name = 0;
			// A given offset wins even when Name is set, and then Name is not stored at all.
			if (record.NameOffset)
				name = *record.NameOffset;
			else if (!record.Name.empty())
			{
				name = static_cast<std::uint32_t>(bytes.Strings.size());
				bytes.Strings += record.Name;
				bytes.Strings.push_back('\0');
			}
			std::string entry(16, '\0');
			Put32(entry, 0, name);
			Put32(entry, 4, record.Value);
			Put32(entry, 8, record.Size);
			entry[12] = static_cast<char>(record.Info);
			entry[13] = static_cast<char>(record.Other);
			Put16(entry, 14, record.SectionIndex);
			bytes.Symbols += entry;
		}
		return bytes;
	}

	// One segment and sections ".text" and ".shstrtab" give 52 + 32 + 2 * 40 + 6 + 10 = 180.
	// Another segment or section moves the body, so offsets based on this value hold once the last
	// of them is added.
	std::size_t ElfBuilder::BodyOffset() const
	{
		std::size_t names = 0;
		for (const ElfSection& section : m_sections)
			names += section.Name.size() + 1;
		if (m_unterminatedLastName && names > 0)
			names--;
		return HeaderSize + m_segments.size() * ProgramHeaderSize + m_sections.size() * SectionHeaderSize + names;
	}

	std::string ElfBuilder::Build() const
	{
		const std::size_t phoff = HeaderSize;
		const std::size_t shoff = phoff + m_segments.size() * ProgramHeaderSize;
		const std::size_t namesOffset = shoff + m_sections.size() * SectionHeaderSize;

		std::string names;
		std::vector<std::uint32_t> nameOffsets;
		for (const ElfSection& section : m_sections)
		{
			nameOffsets.push_back(static_cast<std::uint32_t>(names.size()));
			names += section.Name;
			names.push_back('\0');
		}
		if (m_unterminatedLastName && !names.empty())
			names.pop_back();

		// Contents go after the body, in section order.
		std::vector<std::uint32_t> contentOffsets(m_sections.size(), 0);
		std::string contents;
		for (std::size_t i = 0; i < m_sections.size(); i++)
		{
			if (!m_sections[i].Contents)
				continue;
			// The contents so far are counted in, so sections follow each other without padding;
			// AddressAlign is written to the header but moves nothing.
			contentOffsets[i] = static_cast<std::uint32_t>(BodyOffset() + m_body.size() + contents.size());
			contents += *m_sections[i].Contents;
		}

		// Zero-filled up to the body, so header bytes not written below, such as the rest of the
		// identification, stay 0.
		std::string image(BodyOffset(), '\0');
		const char ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little-endian */, 1 /* version */};
		std::memcpy(image.data(), ident, sizeof(ident));

		// If several sections hold names the last one wins; with none the index stays 0. The name
		// bytes are written in either case.
		std::uint16_t nameTableIndex = 0;
		for (std::size_t i = 0; i < m_sections.size(); i++)
		{
			if (m_sections[i].HoldsNames)
				nameTableIndex = static_cast<std::uint16_t>(i);
		}

		// Overrides change the header fields alone. The tables keep their place and their number
		// of records, so a count of 100 over two sections still leaves two records in the image.
		const ElfHeaderOverrides& o = m_overrides;
		Put16(image, 16, o.Type.value_or(kTypeExecutable));
		Put16(image, 18, o.Machine.value_or(kMachineMips));
		Put32(image, 20, 1);
		Put32(image, 24, m_entry);
		Put32(image, 28, o.ProgramHeaderOffset.value_or(m_segments.empty() ? 0 : static_cast<std::uint32_t>(phoff)));
		Put32(image, 32, o.SectionHeaderOffset.value_or(m_sections.empty() ? 0 : static_cast<std::uint32_t>(shoff)));
		Put32(image, 36, m_flags);
		Put16(image, 40, HeaderSize);
		Put16(image, 42, o.ProgramHeaderEntrySize.value_or(ProgramHeaderSize));
		Put16(image, 44, o.ProgramHeaderCount.value_or(static_cast<std::uint16_t>(m_segments.size())));
		Put16(image, 46, o.SectionHeaderEntrySize.value_or(SectionHeaderSize));
		Put16(image, 48, o.SectionHeaderCount.value_or(static_cast<std::uint16_t>(m_sections.size())));
		Put16(image, 50, o.SectionNameTableIndex.value_or(nameTableIndex));

		for (std::size_t i = 0; i < m_segments.size(); i++)
		{
			const ElfSegment& s = m_segments[i];
			const std::size_t at = phoff + i * ProgramHeaderSize;
			const std::uint32_t fields[] = {s.Type, s.Offset, s.VirtualAddress, s.PhysicalAddress, s.FileSize,
				s.MemorySize, s.Flags, s.Align};
			for (std::size_t f = 0; f < std::size(fields); f++)
				Put32(image, at + f * 4, fields[f]);
		}

		for (std::size_t i = 0; i < m_sections.size(); i++)
		{
			const ElfSection& s = m_sections[i];
			const std::size_t at = shoff + i * SectionHeaderSize;
			std::uint32_t offset = s.HoldsNames ? static_cast<std::uint32_t>(namesOffset) : s.Offset;
			std::uint32_t size = s.HoldsNames ? static_cast<std::uint32_t>(names.size()) : s.Size;
			// Contents come last and so win over both HoldsNames and the section's own Offset and
			// Size.
			if (s.Contents)
			{
				offset = contentOffsets[i];
				size = static_cast<std::uint32_t>(s.Contents->size());
			}
			const std::uint32_t fields[] = {s.NameOffset.value_or(nameOffsets[i]), s.Type, s.Flags, s.Address, offset, size,
				s.Link, s.Info, s.AddressAlign, s.EntrySize};
			for (std::size_t f = 0; f < std::size(fields); f++)
				Put32(image, at + f * 4, fields[f]);
		}

		std::memcpy(image.data() + namesOffset, names.data(), names.size());
		// The image is exactly BodyOffset() long here, so appending puts the body, then the
		// contents, at the offsets computed above.
		image += m_body;
		image += contents;
		return image;
	}

	std::string PsxExeImage(std::uint32_t initialPc, std::uint32_t textSize, std::size_t size)
	{
		// Built at full header size first so that the fixed header writes stay inside the string,
		// then cut: a size of 100 ends up as the first 100 header bytes.
		std::string image(std::max<std::size_t>(size, kPsxHeaderSize), '\0');
		std::memcpy(image.data(), "PS-X EXE", 8);
		Put32(image, 16, initialPc);
		Put32(image, 28, textSize);
		// The pattern depends on the position in the file: byte 2048 is 1 (26625 modulo 256), byte
		// 2049 is 14.
		for (std::size_t i = kPsxHeaderSize; i < image.size(); i++)
			image[i] = static_cast<char>(i * 13 + 1);
		image.resize(size);
		return image;
	}
} // namespace kvex::test
