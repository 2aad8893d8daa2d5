/*
 * Builds small ELF symbol tables in memory, imports or prints them, and checks the resulting
 * symbols, text and error messages. Table owns the bytes that the calls read through spans, and
 * ImportSymtab adds the database builder whose origin the importer needs. Since imports add to the
 * database they are given, a test that imports several times checks what has piled up so far. The
 * last two tests use ELF fixtures instead and take their expected values from readelf listings of
 * the same programs.
 */
#include "ccc/elf.h"
#include "ccc/elf_symtab.h"

#include "CccFixtures.h"
#include "ElfBuilder.h"
#include "ReadelfListing.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using kvex::test::ElfSymbolInfo;
	using kvex::test::ElfSymbolRecord;
	using kvex::test::MessageOf;

	// ELF symbol types, given as the first argument of ElfSymbolInfo; the second is the binding.
	// Types without a constant here are written as numbers, such as 6, which the printer shows as
	// TLS.
	constexpr std::uint8_t NOTYPE = 0, OBJECT = 1, FUNC = 2, SECTION = 3, FILE_TYPE = 4, COMMON = 5;
	constexpr std::uint8_t HIDDEN = 2;

	// Owns the symbol and string bytes. The spans from symtab() and strtab() point into this
	// object, so it must outlive them.
	struct Table
	{
		explicit Table(const std::vector<ElfSymbolRecord>& records)
			: bytes(kvex::test::BuildElfSymbolTable(records))
		{
		}
		std::span<const std::uint8_t> symtab() const
		{
			// The cast changes only the element type, and size() serves as the byte count, so the
			// container's elements must stay one byte wide.
			return {reinterpret_cast<const std::uint8_t*>(bytes.Symbols.data()), bytes.Symbols.size()};
		}
		std::span<const std::uint8_t> strtab() const
		{
			return {reinterpret_cast<const std::uint8_t*>(bytes.Strings.data()), bytes.Strings.size()};
		}
		kvex::test::ElfSymbolTableBytes bytes;
	};

	// A test can pass its own symtab span to cut the symbol table short while the string table
	// stays whole; without one the full table is imported.
	ccc::Outcome<void> ImportSymtab(ccc::SymbolDatabase& database, const Table& table, std::uint32_t flags = 0,
		std::optional<std::span<const std::uint8_t>> symtab = std::nullopt)
	{
		kvex::test::CccDatabaseBuilder build(database, "ELF Symbol Table");
		return ccc::import_elf_symtab(database, build.Origin(), symtab.value_or(table.symtab()), table.strtab(), flags, {});
	}
} // namespace

TEST(CccSymtab, EachTypeMakesItsKindOfSymbol)
{
	// Fields left out are zero, as the first row of the printer test shows, so "null" has the
	// value 0 and makes no symbol. The other records differ in type, size or name, which together
	// decide the kind of symbol.
	const Table table({
		{.Name = "null"},
		{.Name = "label", .Value = 0x100, .Info = ElfSymbolInfo(NOTYPE)},
		{.Name = "__gnu_compiled_cplusplus", .Value = 0x104, .Info = ElfSymbolInfo(NOTYPE)},
		{.Name = "gcc2_compiled.", .Value = 0x108, .Info = ElfSymbolInfo(NOTYPE)},
		{.Name = "gcc2_compiled", .Value = 0x10C, .Info = ElfSymbolInfo(NOTYPE)},
		{.Name = "__gnu_compiled_c", .Value = 0x110, .Size = 0, .Info = ElfSymbolInfo(OBJECT)},
		{.Name = "global", .Value = 0x200, .Size = 8, .Info = ElfSymbolInfo(OBJECT)},
		{.Name = "function", .Value = 0x300, .Size = 64, .Info = ElfSymbolInfo(FUNC)},
		{.Name = "file.c", .Value = 0x400, .Info = ElfSymbolInfo(FILE_TYPE)},
		{.Name = "plain.c", .Value = 0, .Info = ElfSymbolInfo(FILE_TYPE)},
		{.Name = ".text", .Value = 0x500, .Info = ElfSymbolInfo(SECTION)},
		{.Name = "common", .Value = 0x600, .Size = 4, .Info = ElfSymbolInfo(COMMON)},
		{.Name = "tls", .Value = 0x700, .Info = ElfSymbolInfo(6)},
	});
	ccc::SymbolDatabase database;
	ASSERT_TRUE(ImportSymtab(database, table).success());

	// Holds just the compared properties of a label; the defaulted operator== lets whole vectors
	// be compared, order included.
	struct Label
	{
		std::string name;
		std::uint32_t address;
		bool marker;
		bool operator==(const Label&) const = default;
	};
	std::vector<Label> labels;
	for (const ccc::Label& label : database.labels)
		labels.push_back({label.name(), label.address(), label.compiler_marker});
	// The marker depends on the exact name: "gcc2_compiled." with its dot is one, "gcc2_compiled"
	// is not. "__gnu_compiled_c" is an OBJECT of size 0, which becomes a plain label instead of a
	// global variable.
	EXPECT_EQ(labels, (std::vector<Label>{{"label", 0x100, false}, {"__gnu_compiled_cplusplus", 0x104, true},
						  {"gcc2_compiled.", 0x108, true}, {"gcc2_compiled", 0x10C, false},
						  {"__gnu_compiled_c", 0x110, false}}));

	// The size is asserted first so that symbol_at(0) has an element to return. A count of 1 also
	// shows that the COMMON and type 6 records made no variable.
	ASSERT_EQ(database.global_variables.size(), 1);
	EXPECT_EQ(database.global_variables.symbol_at(0).name(), "global");
	EXPECT_EQ(database.global_variables.symbol_at(0).size(), 8u);
	ASSERT_EQ(database.functions.size(), 1);
	EXPECT_EQ(database.functions.symbol_at(0).address(), 0x300u);
	EXPECT_EQ(database.functions.symbol_at(0).size(), 64u);
	// Of the two FILE records only "file.c" with the value 0x400 counts; "plain.c" has the value 0
	// and is passed over.
	ASSERT_EQ(database.source_files.size(), 1);
	EXPECT_EQ(database.source_files.symbol_at(0).name(), "file.c");
	// The record's value 0x400 is not taken over as the source file's address.
	EXPECT_EQ(database.source_files.symbol_at(0).address(), ccc::NO_ADDRESS);
	EXPECT_EQ(database.sections.size(), 0);
}

TEST(CccSymtab, PassOverRulesAndASecondImport)
{
	// Each record tries one rule: the values 0 and 0xFFFFFFFF, the visibilities 1 and 2, an
	// address already taken, and a local binding with a special section index. Order matters for
	// "same place" and "label at function", which lose 0x200 to the "function" record before them.
	const Table table({
		{.Name = "zero", .Value = 0, .Size = 4, .Info = ElfSymbolInfo(FUNC)},
		{.Name = "ones", .Value = 0xFFFFFFFF, .Size = 4, .Info = ElfSymbolInfo(FUNC)},
		{.Name = "hidden", .Value = 0x100, .Size = 4, .Info = ElfSymbolInfo(FUNC), .Other = HIDDEN},
		{.Name = "internal", .Value = 0x104, .Size = 4, .Info = ElfSymbolInfo(FUNC), .Other = 1},
		{.Name = "protected", .Value = 0x108, .Size = 4, .Info = ElfSymbolInfo(FUNC), .Other = 0xF4},
		{.Name = "function", .Value = 0x200, .Size = 4, .Info = ElfSymbolInfo(FUNC)},
		{.Name = "same place", .Value = 0x200, .Size = 8, .Info = ElfSymbolInfo(OBJECT)},
		{.Name = "label", .Value = 0x300, .Info = ElfSymbolInfo(NOTYPE)},
		{.Name = "label at function", .Value = 0x200, .Info = ElfSymbolInfo(NOTYPE)},
		{.Name = "file.c", .Value = 0x10, .Info = ElfSymbolInfo(FILE_TYPE)},
		{.Name = "local global", .Value = 0x400, .Size = 4, .Info = ElfSymbolInfo(OBJECT, 0), .SectionIndex = 0xFFF1},
	});
	ccc::SymbolDatabase database;
	kvex::test::CccDatabaseBuilder build(database, "Other");
	// This symbol must exist before the import, to show that the address check also sees symbols
	// that came from elsewhere.
	build.Local("local", 0x300);
	ASSERT_TRUE(ImportSymtab(database, table).success());
	// Visibility is the low two bits only: "protected" has 0 there.
	auto names = [](const auto& list) {
		// Names are collected in list order, so the comparisons below check the order as well as
		// the contents.
		std::vector<std::string> result;
		for (const auto& symbol : list)
			result.push_back(symbol.name());
		return result;
	};
	// Two of six FUNC records remain: "zero" and "ones" fall out by value, "hidden" and "internal"
	// by visibility.
	EXPECT_EQ(names(database.functions), (std::vector<std::string>{"protected", "function"}));
	// "same place" is missing because a function already starts at 0x200, even though the kinds
	// differ. Neither binding 0 nor section index 0xFFF1 keeps "local global" out.
	EXPECT_EQ(names(database.global_variables), (std::vector<std::string>{"local global"}));
	// The label at 0x300 is passed over since a local variable starts there.
	EXPECT_EQ(names(database.labels), (std::vector<std::string>{}));
	// The FILE record's value 0x10 only has to be nonzero.
	EXPECT_EQ(names(database.source_files), (std::vector<std::string>{"file.c"}));

	// Again: no function or global again, but labels and source files once more.
	const Table labels({
		{.Name = "function", .Value = 0x200, .Size = 4, .Info = ElfSymbolInfo(FUNC)},
		{.Name = "free label", .Value = 0x500, .Info = ElfSymbolInfo(NOTYPE)},
		{.Name = "file.c", .Value = 0x10, .Info = ElfSymbolInfo(FILE_TYPE)},
		{.Name = "local global", .Value = 0x400, .Size = 4, .Info = ElfSymbolInfo(OBJECT)},
	});
	// The same table goes in twice. The second "free label" finds a label at 0x500 already and is
	// still added, so labels do not block one another, while a function or variable would.
	ASSERT_TRUE(ImportSymtab(database, labels).success());
	ASSERT_TRUE(ImportSymtab(database, labels).success());
	EXPECT_EQ(names(database.functions), (std::vector<std::string>{"protected", "function"}));
	EXPECT_EQ(names(database.global_variables), (std::vector<std::string>{"local global"}));
	EXPECT_EQ(names(database.labels), (std::vector<std::string>{"free label", "free label"}));
	EXPECT_EQ(names(database.source_files), (std::vector<std::string>{"file.c", "file.c", "file.c"}));

	// Skipping the check adds them again.
	ASSERT_TRUE(ImportSymtab(database, labels, ccc::SKIP_SAME_ADDRESS_CHECK).success());
	// The table holds one function and one variable, so the counts go from 2 to 3 and from 1 to 2.
	EXPECT_EQ(database.functions.size(), 3);
	EXPECT_EQ(database.global_variables.size(), 2);
}

TEST(CccSymtab, ANameOutsideTheStringTableStopsTheImport)
{
	// NameOffset replaces the offset the builder would have set, here with one far past the end of
	// the string table. The value is nonzero so that the record is not passed over before its name
	// is read.
	const Table table({
		{.Name = "first", .Value = 0x100, .Size = 4, .Info = ElfSymbolInfo(FUNC)},
		{.Name = "", .Value = 0x200, .Size = 4, .Info = ElfSymbolInfo(FUNC), .NameOffset = 0x10000},
		{.Name = "third", .Value = 0x300, .Size = 4, .Info = ElfSymbolInfo(FUNC)},
	});
	ccc::SymbolDatabase database;
	EXPECT_EQ(MessageOf(ImportSymtab(database, table)), "Symbol string out of range.");
	// Symbols made before the failure stay in the database, as nothing is rolled back; "third" is
	// never reached.
	ASSERT_EQ(database.functions.size(), 1);
	EXPECT_EQ(database.functions.symbol_at(0).name(), "first");
	// A passed-over record's name is never read.
	const Table skipped({{.Name = "", .Value = 0, .Info = ElfSymbolInfo(FUNC), .NameOffset = 0x10000}});
	EXPECT_TRUE(ImportSymtab(database, skipped).success());

	// Short tables import nothing; a partial record at the end is ignored.
	EXPECT_TRUE(ImportSymtab(database, table, 0, table.symtab().first(15)).success());
	// A 32-bit ELF symbol record takes 16 bytes, so 15 bytes hold no whole record, just as 0 bytes
	// do.
	EXPECT_TRUE(ImportSymtab(database, table, 0, table.symtab().first(0)).success());
	// A new database keeps the earlier "first" out of the count. 31 bytes are one whole record and
	// 15 bytes of the second, whose bad name offset would otherwise make the import fail.
	ccc::SymbolDatabase fresh;
	EXPECT_TRUE(ImportSymtab(fresh, table, 0, table.symtab().first(31)).success());
	EXPECT_EQ(fresh.functions.size(), 1);
}

TEST(CccSymtab, PrinterLayout)
{
	// Types 10 and 12 and bindings 10 and 11 lie beyond the common codes: 10 has a name in both
	// columns, while 12 and 11 print as ERROR. The Other values 0 to 3 cover the four
	// visibilities.
	const Table table({
		{.Name = ""},
		{.Name = "main", .Value = 0x400100, .Size = 24, .Info = ElfSymbolInfo(FUNC, 1), .SectionIndex = 3},
		{.Name = "ifunc", .Value = 0x10, .Size = 123456, .Info = ElfSymbolInfo(10, 10), .Other = 2, .SectionIndex = 65535},
		{.Name = "odd", .Value = 0xFFFFFFFF, .Info = ElfSymbolInfo(12, 11), .Other = 3},
		{.Name = "tls", .Info = ElfSymbolInfo(6, 2), .Other = 1},
	});
	std::string printed = kvex::test::PrintedText([&](std::FILE* out) {
		EXPECT_TRUE(ccc::print_elf_symtab(out, table.symtab(), table.strtab()).success());
	});
	// Widths are minimums: the size 123456 and the name GNU_IFUNC overrun their columns and push
	// the rest of the row to the right. Values are in hexadecimal, sizes in decimal. Unlike the
	// importer, the printer also lists hidden symbols and those with the values 0 and ffffffff.
	EXPECT_EQ(printed, "ELF SYMBOLS:\n"
					   "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"
					   "     0: 00000000     0 NOTYPE  LOCAL   DEFAULT   0 \n"
					   "     1: 00400100    24 FUNC    GLOBAL  DEFAULT   3 main\n"
					   "     2: 00000010 123456 GNU_IFUNC GNU_UNIQUE HIDDEN  65535 ifunc\n"
					   "     3: ffffffff     0 ERROR   ERROR   PROTECTED   0 odd\n"
					   "     4: 00000000     0 TLS     WEAK    INTERNAL   0 tls\n");

	// Empty tables print the two header lines; a missing name fails after the lines before it.
	EXPECT_EQ(kvex::test::PrintedText([&](std::FILE* out) {
		EXPECT_TRUE(ccc::print_elf_symtab(out, table.symtab().first(15), table.strtab()).success());
	}),
		"ELF SYMBOLS:\n   Num:    Value  Size Type    Bind   Vis      Ndx Name\n");
	const Table broken({{.Name = "a"}, {.Name = "", .NameOffset = 0x999}});
	printed = kvex::test::PrintedText([&](std::FILE* out) {
		EXPECT_EQ(MessageOf(ccc::print_elf_symtab(out, broken.symtab(), broken.strtab())), "Symbol string out of range.");
	});
	// The failing record leaves no trace in the output, not even its number, so the name has to be
	// resolved before the row is begun.
	EXPECT_EQ(printed, "ELF SYMBOLS:\n   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"
					   "     0: 00000000     0 NOTYPE  LOCAL   DEFAULT   0 a\n");
}

TEST(CccSymtab, GnuFixtureAgreesWithReadelf)
{
	const ccc::Outcome<ccc::ElfImage> elf = ccc::read_elf_image(kvex::test::ReadFixtureBytes("symtab_program.elf"));
	ASSERT_TRUE(elf.success()) << MessageOf(elf);
	const ccc::ElfSection* symtab = elf->lookup_section(".symtab");
	ASSERT_NE(symtab, nullptr);
	// sh_link of a symbol table section holds the index of its string table, so the right one is
	// found without relying on a name.
	const ccc::ElfSection& strtab = elf->sections.at(symtab->header.sh_link);
	const std::span<const std::uint8_t> image = elf->image;
	// Offsets and sizes are positions in the file image. The spans view the bytes held by elf,
	// which must stay alive until the last import and print.
	const auto symbols = image.subspan(symtab->header.sh_offset, symtab->header.sh_size);
	const auto strings = image.subspan(strtab.header.sh_offset, strtab.header.sh_size);

	// The printer's rows against readelf's, field by field.
	const std::string printed =
		kvex::test::PrintedText([&](std::FILE* out) { ASSERT_TRUE(ccc::print_elf_symtab(out, symbols, strings).success()); });
	const kvex::test::ReadelfListing listing = kvex::test::ReadFixtureListing("symtab_program");
	std::istringstream lines(printed);
	std::string line;
	// These two reads drop the title and the column headings, leaving one line per symbol.
	std::getline(lines, line);
	std::getline(lines, line);
	// The eight groups are number, value, size, type, binding, visibility, section index and name.
	// "     1: 00400100    24 FUNC    GLOBAL  DEFAULT   3 main" gives 1, 00400100, 24, FUNC,
	// GLOBAL, DEFAULT, 3 and main. The last group may be empty, for symbols without a name.
	static const std::regex row(R"(^ *(\d+): ([0-9a-f]{8}) +(\d+) (\S+) +(\S+) +(\S+) +(\d+) (.*)$)");
	std::size_t count = 0;
	while (std::getline(lines, line))
	{
		// The match refers to characters inside line, so line must not change until the row's
		// checks are done.
		std::smatch m;
		ASSERT_TRUE(std::regex_match(line, m, row)) << line;
		// Stops before indexing past the listing if too many rows were printed; too few are caught
		// by the count after the loop.
		ASSERT_LT(count, listing.symbols.size());
		const auto& expected = listing.symbols[count++];
		EXPECT_EQ(std::stoul(m[1]), expected.number);
		EXPECT_EQ(std::stoul(m[2], nullptr, 16), expected.value) << line;
		EXPECT_EQ(std::stoul(m[3]), expected.size) << line;
		EXPECT_EQ(m[4], expected.type) << line;
		EXPECT_EQ(m[5], expected.binding) << line;
		EXPECT_EQ(m[6], expected.visibility) << line;
		EXPECT_EQ(std::stoul(m[7]), expected.section_index) << line;
		// readelf names section symbols after their section; their own name is empty.
		EXPECT_EQ(m[8], expected.type == "SECTION" ? "" : expected.name) << line;
	}
	EXPECT_EQ(count, listing.symbols.size());

	// What the fixture's source defines.
	ccc::SymbolDatabase database;
	kvex::test::CccDatabaseBuilder build(database, "ELF Symbol Table");
	ASSERT_TRUE(ccc::import_elf_symtab(database, build.Origin(), symbols, strings, 0, {}).success());
	auto function = [&](const char* name) { return database.any_symbol_named(name, ccc::FUNCTION); };
	auto global = [&](const char* name) { return database.any_symbol_named(name, ccc::GLOBAL_VARIABLE); };
	// The cast is valid because the lookup asks for symbols of the kind LABEL only. A missing
	// label gives null.
	auto label = [&](const char* name) {
		const ccc::Symbol* symbol = database.any_symbol_named(name, ccc::LABEL);
		return symbol ? static_cast<const ccc::Label*>(symbol) : nullptr;
	};
	ASSERT_NE(function("main"), nullptr);
	EXPECT_EQ(function("main")->size(), 24u);
	EXPECT_EQ(function("main")->address(), elf->header.e_entry);
	ASSERT_NE(function("helper"), nullptr);
	EXPECT_EQ(function("helper")->size(), 12u);
	EXPECT_NE(function("weak_function"), nullptr);
	// Hidden visibility keeps this one out, while the weak binding of the function before it does
	// not matter.
	EXPECT_EQ(function("hidden_function"), nullptr);
	EXPECT_EQ(global("counter")->size(), 4u);
	EXPECT_EQ(global("table")->size(), 16u);
	EXPECT_EQ(global("buffer")->size(), 64u);
	EXPECT_EQ(global("small_value")->size(), 2u);
	// An object without a size becomes a label, as in the first test, so it is looked up under
	// both kinds.
	EXPECT_EQ(global("empty_object"), nullptr);
	ASSERT_NE(label("empty_object"), nullptr);
	EXPECT_FALSE(label("empty_object")->compiler_marker);
	EXPECT_TRUE(label("gcc2_compiled.")->compiler_marker);
	EXPECT_TRUE(label("__gnu_compiled_c")->compiler_marker);
	EXPECT_FALSE(label("loop_label")->compiler_marker);
	// FILE symbols carry the value 0 and are passed over.
	EXPECT_EQ(database.source_files.size(), 0);
}

TEST(CccSymtab, TextLayoutOfGnuFixturesAgreesWithReadelf)
{
	for (const char* name : {"symtab_program", "stabs_basic", "program"})
	{
		SCOPED_TRACE(name);
		const ccc::Outcome<ccc::ElfImage> elf = ccc::read_elf_image(kvex::test::ReadFixtureBytes(std::string(name) + ".elf"));
		ASSERT_TRUE(elf.success()) << MessageOf(elf);
		const ccc::ElfTextLayout layout = ccc::read_elf_text_layout(*elf);
		const kvex::test::ReadelfListing listing = kvex::test::ReadFixtureListing(name);

		// Built from the listing as start and exclusive end, for sections that are executable,
		// have an address and are not empty.
		std::vector<std::pair<std::uint32_t, std::uint32_t>> expected_ranges;
		for (const auto& section : listing.sections)
		{
			if (section.flags.find('X') != std::string::npos && section.address != 0 && section.size != 0)
				expected_ranges.emplace_back(section.address, section.address + section.size);
		}
		// Keeps two empty lists from agreeing by accident, and front() and back() below need an
		// element.
		ASSERT_FALSE(expected_ranges.empty());
		std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
		for (const ccc::ElfTextLayout::Range& range : layout.executable_sections)
			ranges.emplace_back(range.start, range.end);
		EXPECT_EQ(ranges, expected_ranges);

		// A multimap, since one name can belong to several functions, such as static ones in
		// different source files. Entries with equal names compare in insertion order, so the
		// layout has to keep the order of the symbol table.
		std::multimap<std::string, std::uint32_t, std::less<>> expected_functions;
		for (const auto& symbol : listing.symbols)
		{
			if (symbol.type == "FUNC")
				expected_functions.emplace(symbol.name, symbol.value);
		}
		ASSERT_FALSE(expected_functions.empty());
		EXPECT_EQ(layout.function_addresses, expected_functions);

		// Every function readelf lists may start where it says, and nowhere else in the code.
		for (const auto& [function, address] : expected_functions)
		{
			// misplacement returns null for an acceptable address and otherwise the reason as
			// text.
			EXPECT_EQ(layout.misplacement(function, address), nullptr) << function;
			EXPECT_STREQ(layout.misplacement(function, address + 4), "is not where the ELF symbol table places the function");
		}
		// A name absent from the symbol table is checked against the ranges alone. The end of a
		// range is exclusive, so the end of the last one is already outside, while the start of
		// the first is inside.
		EXPECT_STREQ(layout.misplacement("unlisted", expected_ranges.back().second), "lies outside the executable sections");
		EXPECT_EQ(layout.misplacement("unlisted", expected_ranges.front().first), nullptr);
	}

	// An object file's sections have no addresses: nothing is checked against them.
	ccc::ElfTextLayout unplaced;
	EXPECT_EQ(unplaced.misplacement("anything", 0x12345678), nullptr);
}
