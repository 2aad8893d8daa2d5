/*
 * Checks how a 32-bit ELF image is read and searched. ElfBuilder makes small images, with single
 * header fields overridden where a failure is wanted, and Read passes them to the reader, whose
 * outcome is compared by its message. Images that read well are then asked for sections by name,
 * for bytes by address and for the segment of the entry point, and their section headers are
 * imported into a symbol database. Last, real fixture programs are held against what readelf lists
 * for them.
 */
#include "ccc/elf.h"
#include "ccc/symbol_table.h"

#include "CccFixtures.h"
#include "CccImageBytes.h"
#include "ElfBuilder.h"
#include "ReadelfListing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
	using kvex::test::ElfBuilder;
	using kvex::test::ElfSection;
	using kvex::test::ElfSegment;
	using kvex::test::MessageOf;

	using kvex::test::Bytes;

	// A header-only image with a valid identification, cut or padded to the size.
	std::string Ident(std::size_t size, std::uint8_t elf_class = 1)
	{
		// Without sections and segments the builder yields the bare 52-byte file header, so 15 and
		// 40 cut into it and 64 pads it with zeros.
		std::string image = ElfBuilder().Build();
		// Byte 4 of the ELF identification is the class: 1 for 32-bit, 2 for 64-bit.
		image[4] = static_cast<char>(elf_class);
		image.resize(size, '\0');
		return image;
	}

	// Two named sections and a name table.
	ElfBuilder TwoSections()
	{
		// The name table comes last, at index 2. Tests that override the name table's index or the
		// header count start from this valid layout.
		ElfBuilder builder;
		builder.Section({.Name = ""});
		builder.Section({.Name = ".text", .Type = 1, .Address = 0x1000, .Offset = 0x10, .Size = 0x20});
		builder.Section({.Name = ".shstrtab", .Type = 3, .HoldsNames = true});
		return builder;
	}

	ccc::Outcome<ccc::ElfImage> Read(const std::string& image) { return ccc::read_elf_image(Bytes(image)); }
} // namespace

// The message shows which check spoke first, so each row must pass the checks before its own. The
// 40-byte image, for example, holds the 16-byte identification with the right class but not the
// whole 52-byte header.
TEST(CccElf, EveryReadingFailureInItsOrder)
{
	struct Case
	{
		const char* what;
		std::function<std::string()> image;
		// "(success)" is the text for an image that reads without failure.
		const char* message;
	};
	const Case cases[] = {
		{"15 bytes", [] { return Ident(15); }, "ELF ident header out of range."},
		{"not an ELF", [] { return std::string(64, 'x'); }, "Not an ELF file."},
		{"64-bit", [] { return Ident(64, 2); }, "Wrong ELF class (not 32 bit)."},
		{"40 bytes", [] { return Ident(40); }, "ELF file header out of range."},
		{"name header past the end without sections",
			[] {
				ElfBuilder b;
				// There are no sections, yet an offset other than 0 still makes the reader look
				// for the name header. With offset 0, a header-only image reads, as the next test
				// shows.
				b.Overrides().SectionHeaderOffset = 0x1000;
				return b.Build();
			},
			"ELF section name header out of range."},
		{"name header offset wraps",
			[] {
				ElfBuilder b = TwoSections();
				// A section header is 40 bytes, so header 1 would start at 0xFFFFFFF0 + 0x28,
				// which is 0x18 in 32 bits and lies inside the file. The sum has to be made in a
				// wider type to be refused.
				b.Overrides().SectionHeaderOffset = 0xFFFFFFF0;
				b.Overrides().SectionNameTableIndex = 1;
				return b.Build();
			},
			"ELF section name header out of range."},
		{"name header index far off",
			[] {
				ElfBuilder b = TwoSections();
				// 0xFFFF headers of 40 bytes put the name header about 2.6 million bytes into the
				// file.
				b.Overrides().SectionNameTableIndex = 0xFFFF;
				return b.Build();
			},
			"ELF section name header out of range."},
		{"section headers run past the end",
			[] {
				ElfBuilder b = TwoSections();
				// Index 2 of the name table stays valid, so the name header is found and the
				// failure comes from the walk over the 40 headers.
				b.Overrides().SectionHeaderCount = 40;
				return b.Build();
			},
			"ELF section header out of range."},
		{"name offset past the end",
			[] {
				ElfBuilder b;
				b.Section({.Name = "", .NameOffset = 0x10000});
				b.Section({.Name = ".shstrtab", .HoldsNames = true});
				return b.Build();
			},
			"ELF section name out of range."},
		{"name offset wraps back into the file",
			[] {
				ElfBuilder b;
				// Added to the table's offset in 32 bits, this gives the byte just before the
				// table. That is inside the file, so the image reads.
				b.Section({.Name = "", .NameOffset = 0xFFFFFFFF});
				b.Section({.Name = ".shstrtab", .HoldsNames = true});
				return b.Build();
			},
			"(success)"},
		{"name runs to the end",
			[] {
				ElfBuilder b;
				b.Section({.Name = ".shstrtab", .HoldsNames = true});
				b.Section({.Name = ".last"});
				// Without its final zero the last name reaches the end of the image, and the
				// search for the terminator must stop there.
				b.UnterminatedLastName();
				return b.Build();
			},
			"ELF section name out of range."},
		{"program headers run past the end",
			[] {
				ElfBuilder b = TwoSections();
				b.Segment({.Offset = 0, .VirtualAddress = 0x1000, .FileSize = 0x10});
				// 2000 program headers of 32 bytes need 64000 bytes, far more than the image has.
				b.Overrides().ProgramHeaderCount = 2000;
				return b.Build();
			},
			"ELF program header out of range."},
		{"program header offset wraps",
			[] {
				ElfBuilder b = TwoSections();
				b.Segment({});
				// 0xFFFFFFF0 + 32 would wrap to 0x10, inside the file, so this sum must not be
				// made in 32 bits either.
				b.Overrides().ProgramHeaderOffset = 0xFFFFFFF0;
				return b.Build();
			},
			"ELF program header out of range."},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MessageOf(Read(c.image())), c.message) << c.what;
}

TEST(CccElf, AnImageWithoutSectionsOrSegmentsReads)
{
	ElfBuilder builder;
	builder.Entry(0x1234);
	const ccc::Outcome<ccc::ElfImage> elf = Read(builder.Build());
	ASSERT_TRUE(elf.success()) << MessageOf(elf);
	EXPECT_EQ(elf->header.e_shnum, 0);
	EXPECT_EQ(elf->header.e_shoff, 0u);
	EXPECT_EQ(elf->header.e_shstrndx, 0);
	EXPECT_TRUE(elf->sections.empty());
	EXPECT_TRUE(elf->segments.empty());
	EXPECT_EQ(elf->header.e_entry, 0x1234u);
	// 8 is the ELF machine number of MIPS.
	EXPECT_EQ(elf->header.e_machine, 8);
	// The size of the 32-bit ELF file header, so nothing follows it.
	EXPECT_EQ(elf->image.size(), 52u);
	EXPECT_EQ(elf->entry_point_segment(), nullptr);
	EXPECT_EQ(elf->lookup_section(""), nullptr);
}

TEST(CccElf, LookupsOverSectionsAndSegments)
{
	ElfBuilder builder;
	builder.Section({.Name = ""});
	builder.Section({.Name = ".text", .Address = 0x100});
	// A second section of the same name; the lookup must return the one before it.
	builder.Section({.Name = ".text", .Address = 0x200});
	builder.Section({.Name = ".shstrtab", .HoldsNames = true});
	builder.Entry(0x1010);
	// Segment 0 and 1 both hold the entry point; segment 2 holds it in memory only.
	const std::size_t body = 0x400;
	builder.Segment({.Offset = 0, .VirtualAddress = 0x1000, .FileSize = 0x100, .MemorySize = 0x100});
	// Type 7 is not LOAD, yet this segment is expected as the entry point's: 0x1010 lies in both
	// ranges, and the later one wins.
	builder.Segment({.Type = 7, .Offset = 0x100, .VirtualAddress = 0x1008, .FileSize = 0x40, .MemorySize = 0x40});
	builder.Segment({.Offset = 0x200, .VirtualAddress = 0x2000, .FileSize = 0x10, .MemorySize = 0x1000});
	// Segment 3 runs past the end of the file; segment 4 maps the same addresses from the file.
	builder.Segment({.Offset = 0x3F8, .VirtualAddress = 0x3000, .FileSize = 0x100});
	builder.Segment({.Offset = 0x300, .VirtualAddress = 0x3000, .FileSize = 0x80});
	// Segment 5 ends at 2^32.
	builder.Segment({.Offset = 0x380, .VirtualAddress = 0xFFFFFFF0, .FileSize = 0x10});
	std::string image = builder.Build();
	// The file ends at 0x400, which leaves segment 3 only 8 bytes after its offset 0x3F8.
	image.resize(body, '\0');
	// Bytes below 0x1C0 (448) stay as built, because Read needs the headers: 52 bytes for the
	// file, 4 * 40 for sections and 6 * 32 for segments make 404, and the names come on top.
	for (std::size_t i = 0; i < image.size(); i++)
		image[i] = i < 0x1C0 ? image[i] : static_cast<char>(i);
	const ccc::Outcome<ccc::ElfImage> elf = Read(image);
	ASSERT_TRUE(elf.success()) << MessageOf(elf);

	EXPECT_EQ(elf->lookup_section(".text")->header.sh_addr, 0x100u);
	EXPECT_EQ(elf->lookup_section("")->name, "");
	// Names must match whole: neither a shorter nor a longer text finds .text.
	EXPECT_EQ(elf->lookup_section(".tex"), nullptr);
	EXPECT_EQ(elf->lookup_section(".text2"), nullptr);
	EXPECT_EQ(elf->entry_point_segment(), &elf->segments[1]);

	struct Case
	{
		std::uint32_t address;
		std::uint32_t size;
		std::int64_t offset; // -1: none
	};
	// A range must fit into the file bytes of one segment. 0x10F8 + 0x10 is 0x1108, past segment
	// 0's end at 0x1100 and segment 1's at 0x1048. 0x1008 lies in both, and offset 0x8 instead of
	// 0x100 shows that segment 0 answered, the reverse of the entry point's rule.
	const Case cases[] = {
		{0x1000, 0x100, 0x0},
		{0x1008, 0x8, 0x8}, // the first segment that yields a view wins
		{0x10F8, 0x10, -1}, // straddles into nothing
		{0x2000, 0x10, 0x200},
		{0x2008, 0x10, -1}, // beyond the file bytes, inside the memory size
		{0x3000, 0x10, 0x300}, // segment 3 is cut short by the file, segment 4 answers
		{0x3070, 0x20, -1},
		{0xFFFFFFF0, 0x10, -1}, // the end would be 2^32
		{0xFFFFFFF0, 0x0F, -1}, // the segment's end wraps to 0
		{0x0, 0x0, -1},
	};
	for (const Case& c : cases)
	{
		const auto bytes = elf->bytes_at_address(c.address, c.size);
		ASSERT_EQ(bytes.has_value(), c.offset >= 0) << std::hex << c.address;
		if (bytes)
		{
			// Compares pointers, not contents: the result must be a view into the image that the
			// ElfImage holds.
			EXPECT_EQ(bytes->data(), elf->image.data() + c.offset) << std::hex << c.address;
			EXPECT_EQ(bytes->size(), c.size);
		}
	}

	// The last of two segments that hold the entry point wins, whatever its type; memory size
	// alone does not count.
	ElfBuilder memory_only;
	// 0x2010 is the first address after the 0x10 file bytes, though well within the 0x100 bytes of
	// memory.
	memory_only.Entry(0x2010);
	memory_only.Segment({.Offset = 0, .VirtualAddress = 0x2000, .FileSize = 0x10, .MemorySize = 0x100});
	EXPECT_EQ(Read(memory_only.Build())->entry_point_segment(), nullptr);
}

TEST(CccElf, SectionHeadersBecomeSectionSymbols)
{
	const ccc::Outcome<ccc::ElfImage> elf = Read(TwoSections().Build());
	ASSERT_TRUE(elf.success()) << MessageOf(elf);
	ccc::SymbolDatabase database;
	kvex::test::CccDatabaseBuilder build(database);
	// The module's address is added to that of a section: 0x10000 + 0x1000 gives the 0x11000
	// expected for .text.
	const auto module = build.Module("m", 0x10000);
	build.InModule(module);
	const ccc::ElfSectionHeadersSymbolTable table(*elf);
	ASSERT_TRUE(table.import_sections(database, build.Origin()).success());
	ASSERT_EQ(database.sections.size(), 3);
	EXPECT_EQ(database.sections.symbol_at(0).name(), "");
	// An address of 0 in the header means that the section has no place in memory, so it becomes
	// NO_ADDRESS and not the module's own 0x10000.
	EXPECT_EQ(database.sections.symbol_at(0).address(), ccc::NO_ADDRESS);
	EXPECT_EQ(database.sections.symbol_at(1).name(), ".text");
	EXPECT_EQ(database.sections.symbol_at(1).address(), 0x11000u);
	EXPECT_EQ(database.sections.symbol_at(1).size(), 0x20u);
	EXPECT_EQ(database.sections.symbol_at(1).module(), module);
	EXPECT_EQ(database.sections.symbol_at(2).address(), ccc::NO_ADDRESS);
}

TEST(CccElf, GnuFixturesReadAsReadelfListsThem)
{
	for (const char* name : {"symtab_program", "stabs_basic", "program"})
	{
		SCOPED_TRACE(name);
		// The expected values come from readelf's listing of the same program. The two checks
		// after this keep an empty listing from letting the loops below pass without comparing
		// anything.
		const kvex::test::ReadelfListing listing = kvex::test::ReadFixtureListing(name);
		ASSERT_FALSE(listing.sections.empty());
		ASSERT_FALSE(listing.segments.empty());
		const ccc::Outcome<ccc::ElfImage> elf = ccc::read_elf_image(kvex::test::ReadFixtureBytes(std::string(name) + ".elf"));
		ASSERT_TRUE(elf.success()) << MessageOf(elf);

		EXPECT_EQ(elf->header.e_entry, listing.entry);
		// Must stop the test on a mismatch, since the loop uses one index for both lists.
		ASSERT_EQ(elf->sections.size(), listing.sections.size());
		for (std::size_t i = 0; i < listing.sections.size(); i++)
		{
			const ccc::ElfSection& section = elf->sections[i];
			const auto& expected = listing.sections[i];
			EXPECT_EQ(section.name, expected.name) << i;
			EXPECT_EQ(section.header.sh_addr, expected.address) << expected.name;
			EXPECT_EQ(section.header.sh_offset, expected.offset) << expected.name;
			EXPECT_EQ(section.header.sh_size, expected.size) << expected.name;
			EXPECT_EQ(section.header.sh_entsize, expected.entry_size) << expected.name;
			EXPECT_EQ(section.header.sh_link, expected.link) << expected.name;
			EXPECT_EQ(section.header.sh_info, expected.info) << expected.name;
			EXPECT_EQ(section.header.sh_addralign, expected.align) << expected.name;
		}
		ASSERT_EQ(elf->segments.size(), listing.segments.size());
		for (std::size_t i = 0; i < listing.segments.size(); i++)
		{
			const ccc::ElfProgramHeader& segment = elf->segments[i];
			const auto& expected = listing.segments[i];
			EXPECT_EQ(segment.p_offset, expected.offset) << i;
			EXPECT_EQ(segment.p_vaddr, expected.virtual_address) << i;
			EXPECT_EQ(segment.p_paddr, expected.physical_address) << i;
			EXPECT_EQ(segment.p_filesz, expected.file_size) << i;
			EXPECT_EQ(segment.p_memsz, expected.memory_size) << i;
			EXPECT_EQ(segment.p_flags, expected.flags) << i;
			EXPECT_EQ(segment.p_align, expected.align) << i;
		}

		// The entry point lies in the executable LOAD segment, and its bytes are the text's.
		const ccc::ElfProgramHeader* entry = elf->entry_point_segment();
		ASSERT_NE(entry, nullptr);
		// 1 is the ELF type LOAD.
		EXPECT_EQ(entry->p_type, 1u);
		const ccc::ElfSection* text = elf->lookup_section(".text");
		ASSERT_NE(text, nullptr);
		// Reaches the start of .text in two ways, by address through the segments and by the
		// section's file offset, and both must give the same 8 bytes.
		const auto code = elf->bytes_at_address(text->header.sh_addr, 8);
		ASSERT_TRUE(code.has_value());
		EXPECT_EQ(0, std::memcmp(code->data(), elf->image.data() + text->header.sh_offset, 8));
	}
}
