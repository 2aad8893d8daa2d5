/*
 * Tests the reading and printing of MIPS .mdebug sections through ccc::MdebugReader and
 * ccc::MdebugSymbolTable. Most tests assemble a synthetic image with MdebugBuilder, open it at the
 * section offset it was built for, and compare the fields, error messages or printed text with
 * literal expectations. The last two use an ELF fixture instead, with readelf's symbol listing as
 * an independent source of addresses. Opening and reading are separate stages, and the failure
 * tests pin down which stage reports which error. An image has to stay alive while symbols read
 * from it are in use, because their strings point into it.
 */
#include "ccc/mdebug_section.h"
#include "ccc/symbol_table.h"

#include "CccFixtures.h"
#include "CccImageBytes.h"
#include "MdebugBuilder.h"
#include "ReadelfListing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
	using kvex::test::MdebugBuilder;
	using kvex::test::MdebugFileSpec;
	using kvex::test::MdebugSymbolSpec;
	using kvex::test::MessageOf;
	using kvex::test::Stab;

	using kvex::test::View;


	// Fills in just the symbol index and the frame size and leaves the other fields at the
	// descriptor's own defaults. The index counts from the start of the file's symbols, so 0 is
	// the first one.
	ccc::MdebugProcedureDescriptor Procedure(std::uint32_t symbol_index, std::int32_t frame_size)
	{
		ccc::MdebugProcedureDescriptor pd;
		pd.symbol_index = symbol_index;
		pd.frame_size = frame_size;
		return pd;
	}

	// One file with a few symbols, one procedure and one external.
	MdebugBuilder SmallSection()
	{
		MdebugBuilder builder;
		// The symbol order matters: Procedure(1, 24) names index 1, the PROC symbol, so that is
		// the symbol expected to receive the frame size of 24. The label at index 2 has the same
		// address but must receive nothing.
		builder.File({.Path = "src/a.c",
			.Address = 0x100000,
			.Symbols = {Stab(ccc::N_LSYM, "int:t1=r1;0;1;"), {"f", 0x100000, ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, 2},
				Stab(ccc::N_FUN, "f:F1", 0x100000, ccc::SYMBOL_TYPE_LABEL, ccc::SC_TEXT),
				{"f", 0x20, ccc::SYMBOL_TYPE_END, ccc::SC_TEXT, 1}},
			.Procedures = {Procedure(1, 24)}});
		builder.External({"f", 0x100000, ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, 1});
		return builder;
	}

	// The section offset of an ELF's .mdebug from its section headers alone.
	std::uint32_t MdebugOffsetOf(const std::vector<std::uint8_t>& elf)
	{
		// Copying the bytes avoids unaligned access through a cast pointer. The value is taken in
		// host byte order, so this works for a little-endian ELF on a little-endian host.
		auto u32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, elf.data() + at, 4); return v; };
		auto u16 = [&](std::size_t at) { std::uint16_t v; std::memcpy(&v, elf.data() + at, 2); return v; };
		// Offsets from the 32-bit ELF header: the section header table's position is at 32, the
		// number of headers at 48, and the index of the section that holds the section names at
		// 50.
		const std::uint32_t shoff = u32(32);
		const std::uint16_t shnum = u16(48);
		// A 32-bit section header is 40 bytes long, with the section's file offset at byte 16.
		// This picks the header of the name table and takes the position of its strings.
		const std::uint32_t names = u32(shoff + 40 * u16(50) + 16);
		for (std::uint32_t i = 0; i < shnum; i++)
		{
			// The first word of a section header is its name's offset within the name table, hence
			// the sum of names and that word in the comparison.
			const std::size_t header = shoff + 40 * i;
			if (std::strcmp(reinterpret_cast<const char*>(elf.data() + names + u32(header)), ".mdebug") == 0)
				return u32(header + 16);
		}
		// ADD_FAILURE is used because the fatal assertions return void and cannot appear in a
		// function that returns a value. The test is marked failed, and the caller carries on with
		// offset 0.
		ADD_FAILURE() << "no .mdebug section";
		return 0;
	}
} // namespace

TEST(CccMdebugReader, AMovedSectionIsReadWithItsOffsetsAdjusted)
{
	const MdebugBuilder builder = SmallSection();
	const std::string in_place = builder.Build(0x1000);
	// Same contents, with offsets written for 0x1000 but the section placed at 0x2000. The
	// difference, 0x1000, is the 4096 expected as the adjustment below.
	const std::string moved = builder.BuildMoved(0x1000, 0x2000);

	// Declared before both opens, so the list checked after the second one also proves that the
	// first open added nothing to it.
	kvex::test::CccWarningCapture warnings;
	ccc::MdebugReader reader;
	ASSERT_TRUE(reader.open(View(in_place), 0x1000).success());
	EXPECT_EQ(reader.offset_adjustment(), 0);
	EXPECT_TRUE(warnings.Warnings().empty());
	// The header takes 96 bytes, so the first table begins at 0x1000 + 0x60 = 0x1060. There are no
	// line numbers or other earlier tables here, which makes the procedure descriptors the first
	// one.
	EXPECT_EQ(reader.header().procedure_descriptors_offset, 0x1060);

	ccc::MdebugReader moved_reader;
	ASSERT_TRUE(moved_reader.open(View(moved), 0x2000).success());
	EXPECT_EQ(moved_reader.offset_adjustment(), 4096);
	EXPECT_EQ(warnings.Warnings(), (std::vector<std::string>{
							  "The .mdebug section was moved without updating its contents. Adjusting file offsets by 4096 bytes."}));

	// Every table is read 4096 bytes further on, to the same effect.
	for (const ccc::MdebugReader* r : {&reader, &moved_reader})
	{
		// Fatal assertions guard the counts and results that the following lines index or
		// dereference, so a bad read ends the test instead of running past the end of a vector.
		ASSERT_EQ(r->file_count(), 1);
		const ccc::Outcome<ccc::MdebugFile> file = r->read_file_descriptor(0);
		ASSERT_TRUE(file.success()) << MessageOf(file);
		EXPECT_EQ(file->raw_path, "src/a.c");
		EXPECT_EQ(file->address, 0x100000u);
		ASSERT_EQ(file->symbols.size(), 4u);
		EXPECT_STREQ(file->symbols[0].string, "int:t1=r1;0;1;");
		EXPECT_TRUE(file->symbols[0].is_stabs());
		EXPECT_EQ(file->symbols[0].stabs_code(), ccc::N_LSYM);
		ASSERT_TRUE(file->symbols[1].procedure_descriptor.has_value());
		EXPECT_EQ(file->symbols[1].procedure_descriptor->frame_size, 24);
		EXPECT_FALSE(file->symbols[2].procedure_descriptor.has_value());
		const ccc::Outcome<std::vector<ccc::MdebugSymbol>> externals = r->read_external_symbols();
		ASSERT_TRUE(externals.success());
		ASSERT_EQ(externals->size(), 1u);
		EXPECT_STREQ((*externals)[0].string, "f");
		EXPECT_EQ((*externals)[0].symbol_type, ccc::SYMBOL_TYPE_PROC);
		EXPECT_EQ((*externals)[0].value, 0x100000);
	}
}

TEST(CccMdebugReader, OpenFailures)
{
	struct Case
	{
		const char* what;
		// May be null, in which case the builder's header is left as it is and the case depends on
		// the section offset alone.
		std::function<void(ccc::MdebugSymbolicHeader&)> patch;
		std::size_t cut; // bytes taken off the end
		std::int32_t section_offset;
		const char* message;
	};
	// Clears all eleven table offsets. Cases that need a particular offset must set it after this
	// call, or it is wiped again.
	auto zero_offsets = [](ccc::MdebugSymbolicHeader& h) {
		for (std::int32_t* offset : {&h.line_numbers_offset, &h.dense_numbers_offset, &h.procedure_descriptors_offset,
				 &h.local_symbols_offset, &h.optimization_symbols_offset, &h.auxiliary_symbols_offset,
				 &h.local_strings_offset, &h.external_strings_offset, &h.file_descriptors_offset,
				 &h.relative_file_descriptors_offset, &h.external_symbols_offset})
			*offset = 0;
	};
	const Case cases[] = {
		{"all offsets zero", zero_offsets, 0, 0x100, "Invalid symbolic header."},
		{"all offsets zero or negative",
			[&](ccc::MdebugSymbolicHeader& h) {
				zero_offsets(h);
				// With the rest at zero, these negative values show that the test is for an offset
				// above zero, not merely for one that is not zero. INT32_MIN covers the far end of
				// the range.
				h.local_symbols_offset = -5;
				h.external_symbols_offset = INT32_MIN;
			},
			0, 0x100, "Invalid symbolic header."},
		{"wrong magic", [](ccc::MdebugSymbolicHeader& h) { h.magic = 0x7008; }, 0, 0x100, "Invalid symbolic header."},
		{"one positive offset is enough",
			[&](ccc::MdebugSymbolicHeader& h) {
				// Saved first because zero_offsets clears this field too. It is then the only
				// positive offset in the header.
				const std::int32_t strings = h.local_strings_offset;
				zero_offsets(h);
				h.local_strings_offset = strings;
				// The descriptor table's offset has just been zeroed, so a count of zero leaves
				// open with no descriptors to look up there.
				h.file_descriptor_count = 0;
			},
			0, 0x100, "(success)"},
		{"short image", nullptr, 0, 0x100000, "MIPS debug section header out of bounds."},
		{"section offset negative", nullptr, 0, -16, "MIPS debug section header out of bounds."},
		{"a descriptor claims more symbols than there are",
			[](ccc::MdebugSymbolicHeader& h) { h.local_symbol_count = 3; }, 0, 0x100, "Invalid symbolic header."},
		{"a descriptor claims more procedures than there are",
			[](ccc::MdebugSymbolicHeader& h) { h.procedure_descriptor_count = 0; }, 0, 0x100, "Invalid symbolic header."},
	};
	for (const Case& c : cases)
	{
		MdebugBuilder builder = SmallSection();
		// An empty std::function throws when called, so the null patches have to be filtered out
		// here.
		if (c.patch)
			builder.PatchHeader(c.patch);
		std::string image = builder.Build(0x100);
		image.resize(image.size() - c.cut);
		ccc::MdebugReader reader;
		// Created anew for every case, so warnings raised by one open are not carried into the
		// next.
		kvex::test::CccWarningCapture quiet;
		EXPECT_EQ(MessageOf(reader.open(View(image), c.section_offset)), c.message) << c.what;
	}

	// Exactly 96 bytes from the section offset to the end are enough to open.
	std::string header_only = SmallSection().Build(0x100).substr(0, 0x100 + 96);
	// Every table lies beyond this cut, yet open succeeds: it needs the header alone, and tables
	// that cannot be reached are reported later, by the read calls. One byte less, 95, and the
	// header itself no longer fits.
	ccc::MdebugReader reader;
	EXPECT_EQ(MessageOf(reader.open(View(header_only), 0x100)), "(success)");
	EXPECT_EQ(MessageOf(reader.open(View(header_only.substr(0, 0x100 + 95)), 0x100)),
		"MIPS debug section header out of bounds.");
}

TEST(CccMdebugReader, OverlappingDescriptorsAreRefusedAtOpen)
{
	// Two descriptors that each claim every symbol: together more than the header holds.
	MdebugBuilder builder;
	builder.File({.Path = "a.c", .Symbols = {Stab(ccc::N_LSYM, "x:t1=1"), Stab(ccc::N_LSYM, "y:t2=1")}});
	// Starts again at symbol 0 and claims both of them, so the two files ask for 2 + 2 = 4 symbols
	// while only 2 were written.
	builder.File({.Path = "b.c", .FirstSymbol = 0, .SymbolCount = 2});
	ccc::MdebugReader reader;
	// The built string is a temporary that dies at the end of this statement. That is enough for
	// checking the message, but the reader must be opened again on a longer-lived image before
	// anything is read through it.
	EXPECT_EQ(MessageOf(reader.open(View(builder.Build(0x40)), 0x40)), "Invalid symbolic header.");

	// A single file whose range starts before the table. The total of its symbols is fine, so the
	// negative start is what has to be refused.
	MdebugBuilder negative;
	negative.File({.Path = "a.c", .Symbols = {Stab(ccc::N_LSYM, "x:t1=1")}, .FirstSymbol = -1});
	EXPECT_EQ(MessageOf(reader.open(View(negative.Build(0x40)), 0x40)), "Invalid symbolic header.");

	// Counts of zero or below read nothing and claim nothing.
	MdebugBuilder empty;
	empty.File({.Path = "a.c", .Symbols = {Stab(ccc::N_LSYM, "x:t1=1")}});
	// The start index is far beyond the table, but with a count of -4 no symbol is ever looked up
	// from it, so open accepts the file and reading it gives an empty list.
	empty.File({.Path = "b.c", .FirstSymbol = 1000000, .SymbolCount = -4});
	// The reader's symbols point into the image, which must outlive them.
	const std::string image = empty.Build(0x40);
	ASSERT_TRUE(reader.open(View(image), 0x40).success());
	EXPECT_TRUE(reader.read_file_descriptor(1)->symbols.empty());
}

TEST(CccMdebugReader, ReadFailures)
{
	struct Case
	{
		const char* what;
		// Adds the files, externals and header patches of the case to an empty builder. The loop
		// adds one more file afterwards for the externals cases, which bring none.
		std::function<void(MdebugBuilder&)> build;
		bool externals; // read the externals instead of file 0
		const char* message;
	};
	const Case cases[] = {
		{"descriptor out of bounds",
			[](MdebugBuilder& b) {
				b.PatchHeader([](ccc::MdebugSymbolicHeader& h) { h.file_descriptors_offset += 0x100000; });
			},
			false, "MIPS debug file descriptor out of bounds."},
		{"big-endian descriptor", [](MdebugBuilder& b) { b.File({.Path = "a.c", .BigEndian = true}); }, false,
			"Not little endian or bad file descriptor table."},
		{"symbol out of bounds",
			[](MdebugBuilder& b) {
				b.File({.Path = "a.c", .Symbols = {Stab(ccc::N_LSYM, "x")}});
				// Only the symbol table is displaced. The file descriptor is still found, so the
				// failure comes from the first symbol read.
				b.PatchHeader([](ccc::MdebugSymbolicHeader& h) { h.local_symbols_offset += 0x100000; });
			},
			false, "Symbol header out of bounds."},
		{"symbol string past the end",
			[](MdebugBuilder& b) { b.File({.Path = "a.c", .Symbols = {{.String = "", .StringOffset = 0x100000}}}); }, false,
			"Symbol has invalid string."},
		{"symbol string before the image",
			[](MdebugBuilder& b) { b.File({.Path = "a.c", .Symbols = {{.String = "", .StringOffset = -0x100000}}}); }, false,
			"Symbol has invalid string."},
		{"stabs code without a name",
			[](MdebugBuilder& b) { b.File({.Path = "a.c", .Symbols = {Stab(0xFF, "x")}}); }, false,
			"Bad stabs symbol code 'ff'."},
		{"procedure descriptor out of bounds",
			[](MdebugBuilder& b) {
				// Symbol index 0 is valid for this file, which leaves the position of the
				// descriptor table as the one thing that can fail.
				b.File({.Path = "a.c", .Symbols = {{"f"}}, .Procedures = {Procedure(0, 0)}});
				// The unread line-number offset keeps the smallest offset where it was.
				b.PatchHeader([](ccc::MdebugSymbolicHeader& h) {
					h.line_numbers_offset = h.procedure_descriptors_offset;
					h.procedure_descriptors_offset += 0x100000;
				});
			},
			false, "Procedure descriptor out of bounds."},
		{"procedure symbol index equal to the count",
			[](MdebugBuilder& b) { b.File({.Path = "a.c", .Symbols = {{"f"}, {"g"}}, .Procedures = {Procedure(2, 0)}}); },
			false, "Symbol index out of bounds."},
		{"external out of bounds",
			[](MdebugBuilder& b) {
				b.External({"e"});
				// One external of 16 bytes was written, so a count of 3 makes the reader ask for
				// 48 bytes, 32 more than the table has.
				b.PatchHeader([](ccc::MdebugSymbolicHeader& h) { h.external_symbols_count = 3; });
			},
			true, "External header out of bounds."},
		{"external with a bad code", [](MdebugBuilder& b) { b.External(Stab(0x01, "e")); }, true,
			"Bad stabs symbol code '1'."},
		{"external string past the end", [](MdebugBuilder& b) { b.External({.String = "", .StringOffset = 0x7FFFFFFF}); },
			true, "Symbol has invalid string."},
		{"code 0xFE is N_LENG, an index below the codes is plain",
			[](MdebugBuilder& b) {
				// GNU tools store a stabs code in the symbol index as 0x8F300 plus the code.
				// 0x8F2FF is one below that range, so y must be read as an ordinary symbol and not
				// rejected for an unknown code.
				b.File({.Path = "a.c", .Symbols = {Stab(ccc::N_LENG, "x"), {.String = "y", .Index = 0x8F2FF}}});
			},
			false, "(success)"},
	};
	for (const Case& c : cases)
	{
		MdebugBuilder builder;
		c.build(builder);
		if (c.externals)
			builder.File({.Path = "a.c"});
		const std::string image = builder.Build(0x20);
		ccc::MdebugReader reader;
		// Each of these sections must open, since the errors under test belong to the read calls.
		// A failed open ends the whole test, and the message says which case it was.
		ASSERT_TRUE(reader.open(View(image), 0x20).success()) << c.what;
		if (c.externals)
			EXPECT_EQ(MessageOf(reader.read_external_symbols()), c.message) << c.what;
		else
			EXPECT_EQ(MessageOf(reader.read_file_descriptor(0)), c.message) << c.what;
	}
}

TEST(CccMdebugReader, BaseDirectoryComesFromAnNSoPairAfterTwoSymbols)
{
	// The second N_SO shares the descriptor's name string (offset 0 of the file's strings).
	auto build = [](std::size_t before) {
		// The path doubles as the descriptor's name, and the closing N_SO symbol is made to refer
		// to that same string rather than to a second copy.
		MdebugFileSpec file{.Path = "src/a.c"};
		for (std::size_t i = 0; i < before; i++)
			file.Symbols.push_back(Stab(ccc::N_LSYM, "x" + std::to_string(i)));
		file.Symbols.push_back(Stab(ccc::N_SO, "/home/u/"));
		MdebugSymbolSpec name = Stab(ccc::N_SO, "");
		// Replaces the offset for the empty string given above, so the symbol reads as "src/a.c",
		// which the last check in the loop confirms.
		name.StringOffset = 0;
		file.Symbols.push_back(name);
		MdebugBuilder builder;
		builder.File(file);
		return builder.Build(0);
	};
	struct Case
	{
		std::size_t before;
		const char* base_directory;
		const char* full_path;
	};
	// The pair sits at indexes before and before + 1. With 0 or 1 symbols ahead it is ignored and
	// the full path is just the name; from 2 on it counts, and "/home/u/" is put in front of
	// "src/a.c". The case of 5 shows that the pair need not be at one fixed index.
	const Case cases[] = {{0, "", "src/a.c"}, {1, "", "src/a.c"}, {2, "/home/u/", "/home/u/src/a.c"},
		{5, "/home/u/", "/home/u/src/a.c"}};
	for (const Case& c : cases)
	{
		const std::string image = build(c.before);
		ccc::MdebugReader reader;
		ASSERT_TRUE(reader.open(View(image), 0).success());
		const ccc::Outcome<ccc::MdebugFile> file = reader.read_file_descriptor(0);
		ASSERT_TRUE(file.success()) << MessageOf(file);
		EXPECT_EQ(file->base_directory, c.base_directory) << c.before;
		EXPECT_EQ(file->full_path, c.full_path) << c.before;
		EXPECT_STREQ(file->symbols.back().string, "src/a.c");
	}
}

TEST(CccMdebugReader, AnUnterminatedFileNameLeavesTheRawPathEmpty)
{
	// The name points at the external string "tail", whose terminator is then cut off.
	auto build = [](std::optional<std::int32_t> name_offset) {
		MdebugBuilder builder;
		builder.File({.Path = "a.c", .Symbols = {Stab(ccc::N_LSYM, "x:t1=1")}, .NameOffset = name_offset});
		builder.External({"tail"});
		return builder;
	};
	// Built twice because the name offset depends on the layout. The first pass, with the default
	// name, tells where the strings land; the second stores the distance from the local strings,
	// which name offsets are relative to. This holds as long as changing the name offset does not
	// shift any table.
	const kvex::test::MdebugLayout layout = build(std::nullopt).Layout(0);
	const MdebugBuilder pointing = build(static_cast<std::int32_t>(layout.ExternalStrings - layout.LocalStrings));
	std::string image = pointing.Build(0);
	// Drops the last byte of the image, the zero that ends "tail". The name then runs to the end
	// of the data, which must cost only the path: the read still succeeds and returns the symbol.
	image.pop_back();
	ccc::MdebugReader reader;
	ASSERT_TRUE(reader.open(View(image), 0).success());
	const ccc::Outcome<ccc::MdebugFile> file = reader.read_file_descriptor(0);
	ASSERT_TRUE(file.success()) << MessageOf(file);
	EXPECT_EQ(file->raw_path, "");
	EXPECT_EQ(file->symbols.size(), 1u);

	// With the terminator the name reads.
	const std::string whole = pointing.Build(0);
	// The same reader is opened again, so this also checks that the earlier image leaves nothing
	// behind in the name.
	ASSERT_TRUE(reader.open(View(whole), 0).success());
	EXPECT_EQ(reader.read_file_descriptor(0)->raw_path, "tail");
}

TEST(CccMdebugReader, PrinterLayouts)
{
	MdebugBuilder builder;
	ccc::MdebugProcedureDescriptor pd;
	pd.address = 0x1234;
	// Points at "f", the second symbol, so the printed descriptor has to appear in the middle of
	// the listing and not at either end.
	pd.symbol_index = 1;
	pd.line_number_entry_index = -1;
	// The literal does not fit a signed 32-bit integer, so the cast keeps the bit pattern. Masks
	// print as eight hex digits, while the offsets and registers print as signed decimals, which
	// is why several of them are negative here.
	pd.saved_register_mask = static_cast<std::int32_t>(0x80000000);
	pd.saved_register_offset = -4;
	pd.optimization_entry_index = 2;
	pd.saved_float_register_mask = 0xF;
	pd.saved_float_register_offset = -8;
	pd.frame_size = 32;
	pd.frame_pointer_register = 29;
	pd.return_pc_register = -1;
	pd.line_number_low = 10;
	pd.line_number_high = 20;
	pd.line_number_offset = 3;
	builder.File({.Path = "a.c",
		.Symbols = {Stab(ccc::N_SO, "a.c", 0x100, ccc::SYMBOL_TYPE_LABEL, ccc::SC_TEXT),
			{"f", -1, ccc::SYMBOL_TYPE_PROC, ccc::SC_TEXT, 7}, {"odd", 5, 13, 28, 4095}},
		.Procedures = {pd}});
	// 0xFFFFF is the largest value the 20-bit index can hold and is expected as SI(1048575). It
	// lies above the stabs codes and must print as a plain index.
	builder.External({"g", 0x200, ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_DATA, 0xFFFFF});
	const std::string image = builder.Build(0x10);
	ccc::MdebugReader reader;
	ASSERT_TRUE(reader.open(View(image), 0x10).success());

	const std::string header = kvex::test::PrintedText([&](std::FILE* out) { reader.print_header(out); });
	const kvex::test::MdebugLayout l = builder.Layout(0x10);
	char expected[2048];
	// The fixed sizes are count times entry size: one procedure descriptor is 0x34 bytes, three
	// symbols of 12 bytes make 0x24, one file descriptor is 0x48 and one external 0x10. The
	// external strings take 2 bytes, "g" and its terminator. Offsets come from the builder's
	// layout, and the local strings run up to the file descriptors.
	std::snprintf(expected, sizeof(expected),
		"Symbolic Header, magic = 7009, vstamp = 0:\n"
		"\n"
		"                              Offset              Size (Bytes)        Count\n"
		"                              ------              ------------        -----\n"
		"  Line Numbers                0x0                 0x0                 0       \n"
		"  Dense Numbers               0x0                 0x0                 0       \n"
		"  Procedure Descriptors       0x%-8x          0x34                1       \n"
		"  Local Symbols               0x%-8x          0x24                3       \n"
		"  Optimization Symbols        0x0                 -                   0       \n"
		"  Auxiliary Symbols           0x0                 0x0                 0       \n"
		"  Local Strings               0x%-8x          0x%-8x          -\n"
		"  External Strings            0x%-8x          0x2                 -\n"
		"  File Descriptors            0x%-8x          0x48                1       \n"
		"  Relative File Descriptors   0x0                 0x0                 0       \n"
		"  External Symbols            0x%-8x          0x10                1       \n",
		l.ProcedureDescriptors, l.LocalSymbols, l.LocalStrings, l.FileDescriptors - l.LocalStrings, l.ExternalStrings,
		l.FileDescriptors, l.ExternalSymbols);
	EXPECT_EQ(header, expected);

	// Values print as unsigned hex, so -1 becomes ffffffff. A stabs symbol shows its code's name
	// in the last column, where other symbols show SI and the index.
	const std::string symbol_lines = "         100 LABEL       TEXT SO       a.c\n"
									 "    ffffffff PROC        TEXT SI(   7) f\n";
	// Type 13 and storage class 28 have no names, so the printer falls back to the numbers in
	// brackets.
	const std::string odd_line = "           5 ST(     13) SC(  28) SI(4095) odd\n";
	const std::string procedure_lines = "                    Address                       0x00001234\n"
										"                    Symbol Index                  1\n"
										"                    Line Number Entry Index       -1\n"
										"                    Saved Register Mask           0x80000000\n"
										"                    Saved Register Offset         -4\n"
										"                    Optimization Entry Index      2\n"
										"                    Saved Float Register Mask     0x0000000f\n"
										"                    Saved Float Register Offset   -8\n"
										"                    Frame Size                    32\n"
										"                    Frame Pointer Register        29\n"
										"                    Return PC Register            -1\n"
										"                    Line Number Low               10\n"
										"                    Line Number High              20\n"
										"                    Line Number Offset            3\n";
	const std::string externals = "EXTERNAL SYMBOLS:\n         200 GLOBAL      DATA SI(1048575) g\n";
	// Prints with one choice of the three switches and also checks that printing reported success,
	// so each comparison below covers both.
	auto print = [&](bool locals, bool procedures, bool external_symbols) {
		return kvex::test::PrintedText([&](std::FILE* out) {
			EXPECT_TRUE(reader.print_file_symbols(out, locals, procedures, external_symbols).success());
		});
	};
	EXPECT_EQ(print(false, false, false), "");
	EXPECT_EQ(print(true, false, false), "FILE a.c:\n" + symbol_lines + odd_line);
	// With procedures alone, only symbols that own a descriptor are listed. Their own line is
	// still printed first, so the block below it can be identified.
	EXPECT_EQ(print(false, true, false), "FILE a.c:\n    ffffffff PROC        TEXT SI(   7) f\n" + procedure_lines);
	// The descriptor follows its symbol directly, ahead of the next symbol, instead of being
	// gathered at the end.
	EXPECT_EQ(print(true, true, false), "FILE a.c:\n" + symbol_lines + procedure_lines + odd_line);
	EXPECT_EQ(print(false, false, true), externals);
	EXPECT_EQ(print(true, false, true), "FILE a.c:\n" + symbol_lines + odd_line + externals);

	EXPECT_STREQ(ccc::stab_code_name(0x84), "SOL");
	EXPECT_EQ(ccc::stab_code_name(0x86), nullptr);
	EXPECT_STREQ(ccc::storage_class_name(27), "NONGP");
	// 27 is the last storage class with a name, and 28 gives null. That null is what leads to the
	// SC(28) form expected above.
	EXPECT_EQ(ccc::storage_class_name(28), nullptr);
}

namespace
{
	// What a fixture's source wrote, in order; symbols that GNU as adds on its own (the file
	// symbol, the "@stabs" marker, line-number N_SOL entries, the end-of-file symbol) may come
	// between them.
	struct Written
	{
		std::uint32_t symbol_type;
		std::uint32_t storage_class;
		std::int32_t code; // -1: no STABS code
		const char* string;
		std::optional<std::int32_t> value; // none: an address
		// Set only for symbols that must own a procedure descriptor. Left empty, it demands that
		// there is none.
		std::optional<std::int32_t> frame_size = std::nullopt;
	};
} // namespace

TEST(CccMdebugReader, GnuFixtureReadsBackWhatItsSourceWrote)
{
	const std::vector<std::uint8_t> elf = kvex::test::ReadFixtureBytes("stabs_basic.elf");
	const kvex::test::ReadelfListing listing = kvex::test::ReadFixtureListing("stabs_basic");
	ccc::MdebugReader reader;
	ASSERT_TRUE(reader.open(elf, static_cast<std::int32_t>(MdebugOffsetOf(elf))).success());
	// Zero means that the offsets stored in the section agree with its place in the ELF file.
	EXPECT_EQ(reader.offset_adjustment(), 0);
	ASSERT_EQ(reader.file_count(), 1);
	const ccc::Outcome<ccc::MdebugFile> file = reader.read_file_descriptor(0);
	ASSERT_TRUE(file.success()) << MessageOf(file);
	EXPECT_EQ(file->raw_path, "main.c");
	EXPECT_EQ(file->base_directory, "/home/user/project/");
	EXPECT_EQ(file->full_path, "/home/user/project/main.c");

	using namespace ccc;
	// The entries must stand in the order of the symbol table. The point type is split over two
	// symbols, the first ending in a backslash, and the reader is expected to return both pieces
	// as they are, without joining them.
	const Written written[] = {
		{SYMBOL_TYPE_NIL, SC_INFO, N_STAB, "@stabs", -1},
		{SYMBOL_TYPE_LABEL, SC_TEXT, N_SO, "/home/user/project/", std::nullopt},
		{SYMBOL_TYPE_LABEL, SC_TEXT, N_SO, "main.c", std::nullopt},
		{SYMBOL_TYPE_NIL, SC_NIL, N_LSYM, "int:t1=r1;-2147483648;2147483647;", 0},
		{SYMBOL_TYPE_NIL, SC_NIL, N_LSYM, "char:t2=r2;0;127;", 0},
		{SYMBOL_TYPE_NIL, SC_NIL, N_LSYM, "point:T3=s8x:1,0,32;\\", 0},
		{SYMBOL_TYPE_NIL, SC_NIL, N_LSYM, "y:1,32,32;;", 0},
		{SYMBOL_TYPE_NIL, SC_NIL, N_GSYM, "counter:G1", 0},
		{SYMBOL_TYPE_STATIC, SC_DATA, N_STSYM, "hidden:S1", std::nullopt},
		{SYMBOL_TYPE_PROC, SC_TEXT, -1, "main", std::nullopt, 32},
		{SYMBOL_TYPE_LABEL, SC_TEXT, N_FUN, "main:F1", std::nullopt},
		{SYMBOL_TYPE_NIL, SC_NIL, N_PSYM, "argc:p1", 32},
		{SYMBOL_TYPE_NIL, SC_NIL, N_RSYM, "i:r1", 16},
		{SYMBOL_TYPE_NIL, SC_NIL, N_LBRAC, "$LBB2", 0},
		{SYMBOL_TYPE_NIL, SC_NIL, N_RBRAC, "$LBE2", 8},
		{SYMBOL_TYPE_END, SC_TEXT, -1, "main", 0x14},
		{SYMBOL_TYPE_LABEL, SC_TEXT, N_SOL, "header.h", std::nullopt},
		{SYMBOL_TYPE_STATICPROC, SC_TEXT, -1, "helper", std::nullopt, 8},
		{SYMBOL_TYPE_LABEL, SC_TEXT, N_FUN, "helper:f1", std::nullopt},
		{SYMBOL_TYPE_END, SC_TEXT, -1, "helper", 0xC},
	};
	std::size_t next = 0;
	for (const MdebugSymbol& symbol : file->symbols)
	{
		if (next == std::size(written))
			break;
		const Written& w = written[next];
		const std::int32_t code = symbol.is_stabs() ? static_cast<std::int32_t>(symbol.stabs_code()) : -1;
		// String, code and type decide whether a symbol is the awaited one; anything else is
		// skipped as an addition. The type is needed because "main" occurs as both PROC and END.
		// Storage class, value and frame size are left out of the match so that a wrong one is
		// reported as a mismatch and not as a missing symbol.
		if (std::strcmp(symbol.string, w.string) != 0 || code != w.code || symbol.symbol_type != w.symbol_type)
			continue;
		SCOPED_TRACE(w.string);
		EXPECT_EQ(symbol.storage_class, w.storage_class);
		if (w.value)
		{
			EXPECT_EQ(symbol.value, *w.value);
		}
		EXPECT_EQ(symbol.procedure_descriptor.has_value(), w.frame_size.has_value());
		if (w.frame_size && symbol.procedure_descriptor)
		{
			EXPECT_EQ(symbol.procedure_descriptor->frame_size, *w.frame_size);
		}
		next++;
	}
	// The index moves on only after a match, so one absent entry holds up all that follow, and the
	// message names the first one not found. The bounds test keeps the message from reading past
	// the array when everything matched.
	EXPECT_EQ(next, std::size(written)) << "missing: " << (next < std::size(written) ? written[next].string : "");

	// Addresses agree with the ELF symbol table.
	auto address_of = [&](const std::string& name) {
		// A lambda's return statements must all deduce the same type, so the 0u at the end has to
		// match the type of the listing's values.
		for (const auto& symbol : listing.symbols)
		{
			if (symbol.name == name)
				return symbol.value;
		}
		ADD_FAILURE() << "readelf lists no " << name;
		return 0u;
	};
	for (const MdebugSymbol& symbol : file->symbols)
	{
		const std::string text = symbol.string;
		const std::uint32_t value = static_cast<std::uint32_t>(symbol.value);
		// END symbols are excluded because their value is not an address: the one for main holds
		// 0x14, as the table above expects.
		if ((text == "main:F1" || text == "main") && symbol.symbol_type != SYMBOL_TYPE_END)
		{
			EXPECT_EQ(value, address_of("main")) << text;
		}
		else if (text == "hidden:S1")
		{
			EXPECT_EQ(value, address_of("hidden"));
		}
		else if (text == "helper:f1")
		{
			EXPECT_EQ(value, address_of("helper"));
		}
	}

	const ccc::Outcome<std::vector<MdebugSymbol>> externals = reader.read_external_symbols();
	ASSERT_TRUE(externals.success()) << MessageOf(externals);
	bool found_main = false;
	for (const MdebugSymbol& symbol : *externals)
	{
		if (std::strcmp(symbol.string, "main") == 0 && symbol.symbol_type == SYMBOL_TYPE_PROC)
		{
			found_main = true;
			EXPECT_EQ(static_cast<std::uint32_t>(symbol.value), address_of("main"));
		}
	}
	// Without this flag an empty list, or one that lacks main, would pass the loop unnoticed.
	EXPECT_TRUE(found_main);
}

TEST(CccMdebugReader, TheTablePrintsWhatTheReaderPrints)
{
	const std::vector<std::uint8_t> elf = kvex::test::ReadFixtureBytes("stabs_basic.elf");
	const std::int32_t offset = static_cast<std::int32_t>(MdebugOffsetOf(elf));
	ccc::MdebugReader reader;
	ASSERT_TRUE(reader.open(elf, offset).success());
	const ccc::MdebugSymbolTable table(elf, offset);

	EXPECT_EQ(kvex::test::PrintedText([&](std::FILE* out) { EXPECT_TRUE(table.print_headers(out).success()); }),
		kvex::test::PrintedText([&](std::FILE* out) { reader.print_header(out); }));
	// Runs through all settings of the lowest three bits. The table takes the options as one
	// number, while the reader takes three switches, so each flag is masked out and converted to
	// bool.
	for (std::uint32_t options = 0; options < 8; options++)
	{
		const std::string by_table = kvex::test::PrintedText(
			[&](std::FILE* out) { EXPECT_TRUE(table.print_symbols(out, options).success()); });
		const std::string by_reader = kvex::test::PrintedText([&](std::FILE* out) {
			EXPECT_TRUE(reader.print_file_symbols(out, options & ccc::PRINT_LOCALS, options & ccc::PRINT_PROCEDURE_DESCRIPTORS,
				options & ccc::PRINT_EXTERNALS).success());
		});
		EXPECT_EQ(by_table, by_reader) << options;
	}

	// A table over a broken section fails to print with the reader's message.
	const ccc::MdebugSymbolTable broken(elf, offset + 1);
	EXPECT_EQ(MessageOf(broken.print_headers(stdout)), "Invalid symbolic header.");
	EXPECT_EQ(MessageOf(broken.print_symbols(stdout, 7)), "Invalid symbolic header.");
}
