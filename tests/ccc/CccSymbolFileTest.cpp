/*
 * Follows symbols on the way from raw bytes to symbol tables to a database. Builders assemble
 * small ELF and SNDLL images in memory; these are parsed and turned into tables, either for one
 * section or for a whole file, and failures are compared by their exact message. Lists of tables
 * are compared by name, so their order counts as well. The import tests then feed such lists into
 * a database and check what was added, or what stayed after a table failed. The last test does the
 * same with a linked ELF fixture instead of built bytes.
 */
#include "ccc/elf.h"
#include "ccc/sndll.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"

#include "CccFixtures.h"
#include "CccImageBytes.h"
#include "ElfBuilder.h"
#include "ReadelfListing.h"
#include "SndllBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
	using kvex::test::ElfBuilder;
	using kvex::test::ElfSection;
	using kvex::test::ElfSymbolInfo;
	using kvex::test::MessageOf;
	using kvex::test::SndllBuilder;

	// Standard ELF section type numbers, for sections that the cases describe field by field.
	constexpr std::uint32_t SHT_SYMTAB = 2;
	constexpr std::uint32_t SHT_STRTAB = 3;

	using kvex::test::Bytes;


	// Builds and parses an image and returns it by value. A failed parse is recorded with EXPECT,
	// which does not stop the test, so an empty image is returned instead of dereferencing a
	// failed outcome.
	ccc::ElfImage Elf(const ElfBuilder& builder)
	{
		ccc::Outcome<ccc::ElfImage> elf = ccc::read_elf_image(Bytes(builder.Build()));
		EXPECT_TRUE(elf.success()) << MessageOf(elf);
		return elf.success() ? std::move(*elf) : ccc::ElfImage();
	}

	// Keeps the order of the list, so comparing the result with a vector checks order and count as
	// well as names.
	std::vector<std::string> TableNames(const std::vector<std::unique_ptr<ccc::SymbolTable>>& tables)
	{
		std::vector<std::string> names;
		for (const auto& table : tables)
			names.push_back(table->name());
		return names;
	}

	// Formats one symbol the way print_symbols is expected to: type padded to eight characters,
	// value as eight hex digits. EXTERNAL is exactly eight long, so 0x40 and "lone" give "EXTERNAL
	// 00000040 lone".
	std::string SndllLine(const char* type, std::uint32_t value, const char* name)
	{
		char line[128];
		std::snprintf(line, sizeof(line), "%8s %08x %s\n", type, value, name);
		return line;
	}
} // namespace

// Each case adds its own sections to a fresh image and asks for a table for one of them. The first
// case has both a bad range and a link to a section that does not exist, and it expects the range
// message, so the range has to be checked before the link.
TEST(CccSymbolTables, MakingATableChecksTheSectionFirst)
{
	struct Case
	{
		const char* what;
		std::function<void(ElfBuilder&)> sections;
		const char* section;
		// Chosen by the caller, not read from the section. The last case passes 7, which none of
		// the other cases use, and expects success with a null table rather than an error.
		ccc::SymbolTableFormat format;
		const char* expected; // a message, or the table's name
	};
	// Larger than the images built here, so a section of this size starting at 0x10 runs past the
	// end.
	const std::uint32_t FAR = 0x10000;
	const Case cases[] = {
		{"symtab past the end",
			[&](ElfBuilder& b) { b.Section({.Name = ".symtab", .Type = SHT_SYMTAB, .Offset = 0x10, .Size = FAR, .Link = 2}); },
			".symtab", ccc::SymbolTableFormat::SYMTAB, "Section '.symtab' out of range."},
		{"symtab wrapping 2^32",
			[&](ElfBuilder& b) {
				// 0xFFFFFFF0 + 0x20 is 0x100000010, which becomes 0x10 in 32 bits. A range check
				// that added the two in 32 bits would accept this section.
				b.Section({.Name = ".symtab", .Type = SHT_SYMTAB, .Offset = 0xFFFFFFF0, .Size = 0x20, .Link = 2});
			},
			".symtab", ccc::SymbolTableFormat::SYMTAB, "Section '.symtab' out of range."},
		{"no link", [&](ElfBuilder& b) { b.Section({.Name = ".symtab", .Type = SHT_SYMTAB, .Offset = 0x10, .Size = 0x10}); },
			".symtab", ccc::SymbolTableFormat::SYMTAB, "Section '.symtab' has no linked string table."},
		{"link out of range",
			[&](ElfBuilder& b) { b.Section({.Name = ".symtab", .Type = SHT_SYMTAB, .Offset = 0x10, .Size = 0x10, .Link = 3}); },
			".symtab", ccc::SymbolTableFormat::SYMTAB, "Section '.symtab' has out of range link field."},
		{"linked section out of range",
			[&](ElfBuilder& b) {
				// This section itself is in range, so the check gets as far as link 2. Counting
				// .shstrtab as 0 and .symtab as 1, that is the .strtab added next.
				b.Section({.Name = ".symtab", .Type = SHT_SYMTAB, .Offset = 0x10, .Size = 0x10, .Link = 2});
				// 0x10 + 0xFFFFFFFF wraps to 0xF in 32 bits, so the linked section needs a check
				// that does not overflow, just like the first one.
				b.Section({.Name = ".strtab", .Type = SHT_STRTAB, .Offset = 0x10, .Size = 0xFFFFFFFF});
			},
			".symtab", ccc::SymbolTableFormat::SYMTAB, "Linked section '.strtab' out of range."},
		{"symtab", [&](ElfBuilder& b) { b.Section({.Name = ".symtab", .Type = SHT_SYMTAB, .Offset = 0x10, .Size = 0x10, .Link = 1}); },
			".symtab", ccc::SymbolTableFormat::SYMTAB, "ELF Symbol Table"},
		{"sndata past the end",
			[&](ElfBuilder& b) { b.Section({.Name = ".sndata", .Offset = 0xFFFFFFF0, .Size = 0x20}); }, ".sndata",
			ccc::SymbolTableFormat::SNDLL, "Section '.sndata' out of range."},
		{"sndata not SNDLL", [&](ElfBuilder& b) { b.SndataSection("xyz!", 0x1000); }, ".sndata",
			ccc::SymbolTableFormat::SNDLL, "Not a SNDLL section."},
		{"sndata without an address",
			[&](ElfBuilder& b) { b.SndataSection("xyz!", 0); }, ".sndata", ccc::SymbolTableFormat::SNDLL,
			"Not a SNDLL file."},
		{"sndata", [&](ElfBuilder& b) { b.SndataSection(SndllBuilder().BaseAddress(0x1000).Build(), 0x1000); },
			".sndata", ccc::SymbolTableFormat::SNDLL, "SNDLL Symbol Table"},
		{"mdebug past the end, never checked here",
			[&](ElfBuilder& b) { b.Section({.Name = ".mdebug", .Offset = 0xFFFFFFF0, .Size = 0x20}); }, ".mdebug",
			ccc::SymbolTableFormat::MDEBUG, "MIPS Debug Symbol Table"},
		{"unknown format", [&](ElfBuilder& b) { b.Section({.Name = ".symtab", .Offset = 0xFFFFFFF0, .Size = 0x20}); },
			".symtab", static_cast<ccc::SymbolTableFormat>(7), "(no table)"},
	};
	for (const Case& c : cases)
	{
		ElfBuilder builder;
		// Added first, so it has index 0 and the case's own section has index 1. The links in the
		// cases count from here: 1 is .symtab itself, which is accepted, and 3 is beyond the last
		// section.
		builder.Section({.Name = ".shstrtab", .HoldsNames = true});
		c.sections(builder);
		// Makes the image at least 0x40 bytes long, so the range 0x10 to 0x20 used by the valid
		// symbol table lies inside it.
		builder.Body(std::string(0x40, '\0'));
		const ccc::ElfImage elf = Elf(builder);
		const ccc::ElfSection* section = elf.lookup_section(c.section);
		ASSERT_NE(section, nullptr) << c.what;
		ccc::Outcome<std::unique_ptr<ccc::SymbolTable>> table = ccc::make_tables_for_elf(*section, elf, c.format);
		// Folds three results into one string: the error message, the table's name, or "(no
		// table)" for a success that holds a null pointer.
		const std::string result = !table.success() ? table.error().message : *table ? (*table)->name() : "(no table)";
		EXPECT_EQ(result, c.expected) << c.what;
	}
}

// A symbol table in the same image is still returned: all_tables leaves out the .sndata table and
// warns, where an error would lose the whole list.
TEST(CccSymbolTables, AnInvalidSndataSectionOnlyWarns)
{
	// One content is shorter than a four-byte signature, the other starts with a zero byte. The
	// second needs its length of 8 spelled out, because a string made from the bare literal would
	// end at that first byte.
	for (const std::string& contents : {std::string("SNR"), std::string("\0NR2xxxx", 8)})
	{
		ElfBuilder builder;
		// Takes index 0, which ELF reserves for the null section, so the sections that follow have
		// nonzero indexes.
		builder.Section({.Name = ""});
		builder.Section({.Name = ".shstrtab", .HoldsNames = true});
		builder.SymbolTable({{.Name = "f", .Value = 0x100, .Size = 4, .Info = ElfSymbolInfo(2)}});
		builder.SndataSection(contents, 0x1000);
		ccc::ElfSymbolFile file(Elf(builder), "game.elf");
		// Created after the image was parsed, so the warnings compared below belong to all_tables.
		kvex::test::CccWarningCapture warnings;
		ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = file.all_tables();
		ASSERT_TRUE(tables.success()) << MessageOf(tables);
		EXPECT_EQ(TableNames(*tables), (std::vector<std::string>{"ELF Section Headers", "ELF Symbol Table"}));
		EXPECT_EQ(warnings.Warnings(), (std::vector<std::string>{"Invalid SNDLL section."}));
	}
}

TEST(CccSymbolTables, AFailedImportLeavesTheDatabaseAsItWas)
{
	ElfBuilder builder;
	builder.Section({.Name = ""});
	builder.Section({.Name = ".text", .Address = 0x1000, .Size = 0x100});
	builder.Section({.Name = ".shstrtab", .HoldsNames = true});
	// The second symbol places its name at 0x9999, past the end of the string table. Making the
	// tables does not notice this: all_tables succeeds below, and the error appears only during
	// the import, after the section headers table has had its turn.
	builder.SymbolTable({{.Name = "f", .Value = 0x1000, .Size = 4, .Info = ElfSymbolInfo(2)},
		{.Name = "", .Value = 0x1010, .Size = 4, .Info = ElfSymbolInfo(2), .NameOffset = 0x9999}});
	builder.SndataSection(SndllBuilder().BaseAddress(0x2000).Symbol("s", 0x1020).Build(), 0x2000);
	ccc::ElfSymbolFile file(Elf(builder), "game.elf");
	ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = file.all_tables();
	ASSERT_TRUE(tables.success()) << MessageOf(tables);
	ASSERT_EQ(TableNames(*tables),
		(std::vector<std::string>{"ELF Section Headers", "ELF Symbol Table", "SNDLL Symbol Table"}));

	ccc::SymbolDatabase database;
	kvex::test::CccDatabaseBuilder build(database, "Earlier");
	const auto earlier = build.Function("earlier", 0x1000, 8);
	const auto earlier_module = build.Module("earlier.elf");
	// Taken with the earlier symbols already in place, so that the failed import can be measured
	// against it.
	const std::uint32_t before = database.size_signature();

	ccc::Outcome<ccc::SymbolHandle<ccc::Module>> imported =
		ccc::import_tables_into_database(database, *tables, "game.elf", ccc::NO_ADDRESS, 0, {}, nullptr);
	EXPECT_EQ(MessageOf(imported), "Symbol string out of range.");
	// Only the sources made on the way stay: the importer's and those of the first two tables.
	EXPECT_EQ(database.size_signature(), before + 3);
	// One source from the builder above and three from the failed import.
	EXPECT_EQ(database.symbol_sources.size(), 4);
	EXPECT_EQ(database.modules.size(), 1);
	// The section headers table comes before the broken one and would have added sections; none of
	// them may remain.
	EXPECT_EQ(database.sections.size(), 0);
	EXPECT_EQ(database.functions.size(), 1);
	EXPECT_EQ(database.functions.find_by_handle(earlier)->address(), 0x1000u);
	EXPECT_NE(database.modules.find_by_handle(earlier_module), nullptr);
	EXPECT_EQ(database.any_symbol_named("s", ccc::ALL_SYMBOL_KINDS), nullptr);

	// Without the broken table everything comes in under the module at the base address.
	std::vector<std::unique_ptr<ccc::SymbolTable>> good;
	// Moving leaves null pointers at 0 and 2 of the old list, so that list must not be imported
	// again. Index 1, the broken ELF symbol table, is left behind.
	good.push_back(std::move((*tables)[0]));
	good.push_back(std::move((*tables)[2]));
	const ccc::Outcome<ccc::SymbolHandle<ccc::Module>> module =
		ccc::import_tables_into_database(database, good, "game.elf", 0x100000, 0, {}, nullptr);
	ASSERT_TRUE(module.success()) << MessageOf(module);
	const ccc::Module* game = database.modules.find_by_handle(*module);
	ASSERT_NE(game, nullptr);
	EXPECT_EQ(game->name(), "game.elf");
	EXPECT_EQ(game->address(), 0x100000u);
	EXPECT_EQ(game->source(), *database.source_for_name("Symbol Table Importer"));
	// Three sections added by hand, two from SymbolTable (the symbols and their strings) and
	// .sndata make six.
	EXPECT_EQ(database.sections.size(), 6);
	// The SNDLL symbol's value is looked up among sections that moved with the module, so none
	// holds it and it becomes a label, moved with the module too.
	const ccc::Symbol* s = database.any_symbol_named("s", ccc::ALL_SYMBOL_KINDS);
	ASSERT_NE(s, nullptr);
	// 0x100000 + 0x1020. By then .text covers 0x101000 to 0x101100, which does not contain the
	// unmoved 0x1020.
	EXPECT_EQ(s->address(), 0x101020u);
	EXPECT_EQ(s->module(), *module);
}

TEST(CccSymbolTables, AnEmptyListStillMakesTheSourceAndModule)
{
	ccc::SymbolDatabase database;
	const ccc::Outcome<ccc::SymbolHandle<ccc::Module>> module =
		ccc::import_tables_into_database(database, {}, "empty", ccc::NO_ADDRESS, 0, {}, nullptr);
	ASSERT_TRUE(module.success());
	EXPECT_EQ(database.modules.find_by_handle(*module)->name(), "empty");
	EXPECT_EQ(database.symbol_sources.size(), 1);
	EXPECT_EQ(database.symbol_sources.symbol_at(0).name(), "Symbol Table Importer");
	// The order of this array is also the order in which ElfTablesComeInFormatOrder expects the
	// tables, after the section headers.
	EXPECT_EQ(ccc::symbol_table_formats[0].section_name, std::string(".mdebug"));
	EXPECT_EQ(ccc::symbol_table_formats[1].short_name, std::string("symtab"));
	EXPECT_EQ(ccc::symbol_table_formats[2].section_name, std::string(".sndata"));
}

TEST(CccSymbolFiles, RecognisedByTheirFirstFourBytes)
{
	struct Case
	{
		const char* what;
		std::string bytes;
		const char* expected; // a message, or the file name
	};
	// Versions 1 and 2 are accepted and 3 is not. An SNDLL file is named by the path inside it,
	// even when that is empty, while an ELF file takes the name passed in. The broken files keep a
	// good signature and fail later: one claims five symbols but has none, the other is cut to 40
	// bytes, less than the 52 of a 32-bit ELF header.
	const Case cases[] = {
		{"three bytes", "SNR", "File too small."},
		{"SNR3", SndllBuilder().Version('3').Build(), "Unknown file type."},
		{"text", "hello", "Unknown file type."},
		{"SNR1", SndllBuilder().Version('1').ElfPath("host:a.elf").Build(), "host:a.elf"},
		{"SNR2 without a path", SndllBuilder().Build(), ""},
		{"SNR2 broken", SndllBuilder().SymbolCountField(5).Build(), "SNDLL symbol out of range."},
		{"ELF", ElfBuilder().Build(), "given.elf"},
		{"ELF broken", ElfBuilder().Build().substr(0, 40), "ELF file header out of range."},
	};
	for (const Case& c : cases)
	{
		ccc::Outcome<std::unique_ptr<ccc::SymbolFile>> file = ccc::read_symbol_file(Bytes(c.bytes), "given.elf");
		EXPECT_EQ(file.success() ? (*file)->file_name() : file.error().message, c.expected) << c.what;
	}
}

// The sections are added in a different order from the expected tables, so a list that merely
// followed the file would fail.
TEST(CccSymbolFiles, ElfTablesComeInFormatOrder)
{
	ElfBuilder builder;
	builder.Section({.Name = ""});
	builder.SndataSection(SndllBuilder().BaseAddress(0x1000).Build(), 0x1000);
	builder.SymbolTable({});
	builder.Section({.Name = ".mdebug", .Offset = 0x10, .Size = 0x10});
	builder.Section({.Name = ".shstrtab", .HoldsNames = true});
	ccc::Outcome<std::unique_ptr<ccc::SymbolFile>> file = ccc::read_symbol_file(Bytes(builder.Build()), "game.elf");
	ASSERT_TRUE(file.success()) << MessageOf(file);
	EXPECT_EQ((*file)->file_name(), "game.elf");

	ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> all = (*file)->all_tables();
	ASSERT_TRUE(all.success()) << MessageOf(all);
	EXPECT_EQ(TableNames(*all), (std::vector<std::string>{"ELF Section Headers", "MIPS Debug Symbol Table",
									"ELF Symbol Table", "SNDLL Symbol Table"}));

	// Here the order of the request decides, and no section headers table is added.
	ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> requested = (*file)->tables_from_sections(
		{{".sndata", ccc::SymbolTableFormat::SNDLL}, {".symtab", ccc::SymbolTableFormat::SYMTAB}});
	ASSERT_TRUE(requested.success()) << MessageOf(requested);
	EXPECT_EQ(TableNames(*requested), (std::vector<std::string>{"SNDLL Symbol Table", "ELF Symbol Table"}));

	// The first section exists, but the missing second one makes the whole call fail.
	EXPECT_EQ(MessageOf((*file)->tables_from_sections(
				  {{".symtab", ccc::SymbolTableFormat::SYMTAB}, {".debug", ccc::SymbolTableFormat::MDEBUG}})),
		"No '.debug' section.");

	// A failing table fails the whole list.
	ElfBuilder broken;
	broken.Section({.Name = ".shstrtab", .HoldsNames = true});
	broken.Section({.Name = ".symtab", .Type = SHT_SYMTAB, .Offset = 0x10, .Size = 0x10});
	ccc::ElfSymbolFile broken_file(Elf(broken), "broken.elf");
	EXPECT_EQ(MessageOf(broken_file.all_tables()), "Section '.symtab' has no linked string table.");
}

TEST(CccSymbolFiles, AnSndllFileHasOneTableThatOutlivesIt)
{
	ccc::Outcome<std::unique_ptr<ccc::SymbolFile>> file =
		ccc::read_symbol_file(Bytes(SndllBuilder().ElfPath("host:b.elf").Symbol("lone", 0x40).Build()), "ignored");
	ASSERT_TRUE(file.success()) << MessageOf(file);
	EXPECT_EQ(MessageOf((*file)->tables_from_sections({})), "An SNDLL file is not composed of sections.");
	EXPECT_EQ(MessageOf((*file)->tables_from_sections({{".sndata", ccc::SymbolTableFormat::SNDLL}})),
		"An SNDLL file is not composed of sections.");
	ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*file)->all_tables();
	ASSERT_TRUE(tables.success());
	ASSERT_EQ(tables->size(), 1u);
	(*file).reset();

	// The file object is gone by now, so importing and printing can rely only on what the table
	// itself keeps alive.
	ccc::SymbolDatabase database;
	ASSERT_TRUE(ccc::import_tables_into_database(database, *tables, "b", ccc::NO_ADDRESS, 0, {}, nullptr).success());
	// The database has no section that holds 0x40, so the symbol comes in as a label.
	EXPECT_NE(database.any_symbol_named("lone", ccc::LABEL), nullptr);
	EXPECT_EQ(kvex::test::PrintedText([&](std::FILE* out) { EXPECT_TRUE((*tables)[0]->print_symbols(out, 0).success()); }),
		"SNDLL SYMBOLS:\nEXTERNAL 00000040 lone\n");
}

TEST(CccSymbolFiles, GnuFixtureSndataSection)
{
	ccc::Outcome<std::unique_ptr<ccc::SymbolFile>> file =
		ccc::read_symbol_file(kvex::test::ReadFixtureBytes("symtab_program.elf"), "program.elf");
	ASSERT_TRUE(file.success()) << MessageOf(file);
	// The cast is unchecked and relies on the fixture being an ELF file. The reference points into
	// the file object, which therefore has to outlive it.
	const auto& elf = static_cast<const ccc::ElfSymbolFile&>(**file).elf();

	std::vector<std::unique_ptr<ccc::SymbolTable>> tables;
	// Has to come before the SNDLL table: its sections decide whether an SNDLL symbol becomes a
	// function or a variable.
	tables.push_back(std::make_unique<ccc::ElfSectionHeadersSymbolTable>(elf));
	ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> sndll =
		(*file)->tables_from_sections({{".sndata", ccc::SymbolTableFormat::SNDLL}});
	ASSERT_TRUE(sndll.success()) << MessageOf(sndll);
	tables.push_back(std::move(sndll->at(0)));

	ccc::SymbolDatabase database;
	ASSERT_TRUE(ccc::import_tables_into_database(database, tables, "program.elf", ccc::NO_ADDRESS, 0, {}, nullptr).success());
	// The linker filled the address fields: the names resolve relative to the section's address,
	// and each symbol lands in the section that holds it.
	const ccc::Symbol* main = database.any_symbol_named("sndll_main", ccc::FUNCTION);
	ASSERT_NE(main, nullptr);
	EXPECT_EQ(main->address(), elf.header.e_entry);
	const ccc::Symbol* counter = database.any_symbol_named("sndll_counter", ccc::GLOBAL_VARIABLE);
	ASSERT_NE(counter, nullptr);
	EXPECT_EQ(counter->address(), elf.lookup_section(".data")->header.sh_addr);
	// The expected text is put together from the ELF headers, so relinking the fixture at other
	// addresses does not break it.
	EXPECT_EQ(kvex::test::PrintedText([&](std::FILE* out) { EXPECT_TRUE(tables[1]->print_symbols(out, 0).success()); }),
		"SNDLL SYMBOLS:\n" + SndllLine("EXTERNAL", elf.header.e_entry, "sndll_main") +
			SndllLine("EXTERNAL", elf.lookup_section(".data")->header.sh_addr, "sndll_counter"));
}
