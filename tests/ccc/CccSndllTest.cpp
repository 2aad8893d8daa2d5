/*
 * Checks how SNDLL symbol tables are read from bytes, imported into a symbol database and printed.
 * SndllBuilder makes most of the images, read_sndll_file turns them into an SNDLLFile or an error,
 * and the tests compare the message or the fields. The base address links the steps: the reader
 * uses it to turn address fields into image positions, and the importer uses the one kept in the
 * struct to turn symbol values into addresses.
 */
#include "ccc/sndll.h"

#include "CccFixtures.h"
#include "CccImageBytes.h"
#include "SndllBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
	using kvex::test::MessageOf;
	using kvex::test::SndllBuilder;

	using kvex::test::View;

	// With no base address, the address fields of the image count as plain positions from its
	// start.
	ccc::Outcome<ccc::SNDLLFile> ReadFile(const std::string& image)
	{
		return ccc::read_sndll_file(View(image), ccc::NO_ADDRESS, ccc::SNDLLKind::FILE);
	}
} // namespace

TEST(CccSndll, EveryReadingFailureInItsOrder)
{
	struct Case
	{
		const char* what;
		std::function<std::string()> image;
		// The kind passed below is FILE in each case, so it is this base, not the kind, that
		// changes the wording from file to section in the third row.
		std::uint32_t base;
		const char* message;
	};
	const std::uint32_t NONE = ccc::NO_ADDRESS;
	// The lengths 51 and 59 are one byte short of the V1 and V2 headers. Position checks must hold
	// up under 32-bit wraparound: a records field of 0xFFFFFFF8 plus one 12-byte record wraps to
	// 4, and 0xFFC less the base 0x1000 gives 0xFFFFFFFC. In the last row the count is zero, so
	// the records field does not matter and a wild value still succeeds.
	const Case cases[] = {
		{"three bytes", [] { return std::string("SNR"); }, NONE, "Failed to read SNDLL header."},
		{"not SNDLL, file", [] { return std::string(64, 'x'); }, NONE, "Not a SNDLL file."},
		{"not SNDLL, section", [] { return std::string(64, 'x'); }, 0x1000, "Not a SNDLL section."},
		{"short V1", [] { return SndllBuilder().Version('1').Build().substr(0, 51); }, NONE,
			"File too small to contain SNDLL V1 header."},
		{"short V2", [] { return SndllBuilder().Version('2').Build().substr(0, 59); }, NONE,
			"File too small to contain SNDLL V2 header."},
		{"V2 with a V1 header's length", [] { return SndllBuilder().Version('2').Build().substr(0, 52); }, NONE,
			"File too small to contain SNDLL V2 header."},
		{"version 3", [] { return SndllBuilder().Version('3').Build(); }, NONE, "Unknown SNDLL version '3'."},
		{"ELF path past the end", [] { return SndllBuilder().ElfPathField(0x1000).Build(); }, NONE,
			"SNDLL header has invalid ELF path field."},
		{"ELF path unterminated",
			[] {
				std::string image = SndllBuilder().ElfPath("abc").Build();
				image.pop_back();
				return image;
			},
			NONE, "SNDLL header has invalid ELF path field."},
		{"count too high", [] { return SndllBuilder().SymbolCountField(838860).Build(); }, NONE,
			"SNDLL symbol count is too high."},
		{"last record past the end", [] { return SndllBuilder().Symbol("a", 1).SymbolCountField(2).Build(); }, NONE,
			"SNDLL symbol out of range."},
		{"records far away", [] { return SndllBuilder().Symbol("a", 1).SymbolsField(0xFFFFFFF8).Build(); }, NONE,
			"SNDLL symbol out of range."},
		{"records position wraps below the base", [] { return SndllBuilder().Symbol("a", 1).SymbolsField(0xFFC).Build(); },
			0x1000, "SNDLL symbol out of range."},
		{"no symbols, any records field", [] { return SndllBuilder().SymbolsField(0xFFFFFFF0).Build(); }, NONE,
			"(success)"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MessageOf(ccc::read_sndll_file(View(c.image()), c.base, ccc::SNDLLKind::FILE)), c.message) << c.what;
}

TEST(CccSndll, RecordCountLimit)
{
	constexpr std::uint32_t MOST = 838859;
	// Exactly the most records that are accepted, all present.
	SndllBuilder most;
	std::string image = most.SymbolCountField(MOST).Build();
	// At 12 bytes a record, this adds 10,066,308 bytes of zeroed records. They have no name and a
	// value of zero, yet the reader keeps them; it is the importer that drops such symbols.
	image.resize(most.RecordsOffset() + std::size_t{12} * MOST, '\0');
	const ccc::Outcome<ccc::SNDLLFile> read = ReadFile(image);
	ASSERT_TRUE(read.success()) << MessageOf(read);
	EXPECT_EQ(read->symbols.size(), MOST);

	// One more is refused before any record is stored, however large the image.
	SndllBuilder too_many;
	image = too_many.SymbolCountField(MOST + 1).Build();
	image.resize(too_many.RecordsOffset() + std::size_t{12} * (MOST + 1), '\0');
	EXPECT_EQ(MessageOf(ReadFile(image)), "SNDLL symbol count is too high.");

	// A 60-byte file claiming the most records fails before room is made for them.
	EXPECT_EQ(MessageOf(ReadFile(SndllBuilder().SymbolCountField(MOST).Build())), "SNDLL symbol out of range.");
}

TEST(CccSndll, AddressFieldsAreRelativeToTheBase)
{
	constexpr std::uint32_t BASE = 0x00500000;
	SndllBuilder builder;
	builder.BaseAddress(BASE).ElfPath("host:game.elf").Symbol("named", 0x1000, ccc::SNDLL_EXTERNAL);
	// String fields that name positions without the base, and none.
	builder.SymbolWithStringField(16, 0x2000, ccc::SNDLL_WEAK);
	// Zero means no name, and 0x100000 past the base lies outside this small image. A string field
	// that leads nowhere costs the symbol only its name, unlike a bad ELF path field, which fails
	// the whole read.
	builder.SymbolWithStringField(0, 0x3000, ccc::SNDLL_ABSOLUTE);
	builder.SymbolWithStringField(BASE + 0x100000, 0x4000, ccc::SNDLL_RELATIVE);
	const std::string image = builder.Build();

	const ccc::Outcome<ccc::SNDLLFile> section = ccc::read_sndll_file(View(image), BASE, ccc::SNDLLKind::SECTION);
	ASSERT_TRUE(section.success()) << MessageOf(section);
	EXPECT_EQ(section->base_address, BASE);
	EXPECT_EQ(section->kind, ccc::SNDLLKind::SECTION);
	EXPECT_EQ(section->version, ccc::SNDLLVersion::V2);
	// The ELF path field is a position without the base.
	EXPECT_EQ(section->elf_path, "host:game.elf");
	ASSERT_EQ(section->symbols.size(), 4u);
	EXPECT_EQ(section->symbols[0].name, "named");
	EXPECT_EQ(section->symbols[0].value, 0x1000u);
	EXPECT_EQ(section->symbols[0].type, ccc::SNDLL_EXTERNAL);
	// 16 - BASE wraps far past the image: no name.
	EXPECT_EQ(section->symbols[1].name, "");
	EXPECT_EQ(section->symbols[2].name, "");
	EXPECT_EQ(section->symbols[3].name, "");

	// Without the base, the records field points nowhere.
	EXPECT_EQ(MessageOf(ReadFile(image)), "SNDLL symbol out of range.");

	// A string field holding the base plus 16 and an ELF path field holding 16 both read image
	// position 16 (the symbol count's first byte, 1).
	SndllBuilder both;
	// The count is stored low byte first, so the 1 at position 16 is followed by a zero byte,
	// which ends the one-character string.
	both.Version('1').BaseAddress(BASE).SymbolWithStringField(BASE + 16, 0x10, ccc::SNDLL_NIL).ElfPathField(16);
	const ccc::Outcome<ccc::SNDLLFile> read = ccc::read_sndll_file(View(both.Build()), BASE, ccc::SNDLLKind::SECTION);
	ASSERT_TRUE(read.success()) << MessageOf(read);
	EXPECT_EQ(read->version, ccc::SNDLLVersion::V1);
	EXPECT_EQ(read->symbols.at(0).name, "\x01");
	EXPECT_EQ(read->elf_path, "\x01");
	EXPECT_EQ(ReadFile(SndllBuilder().Build())->base_address, ccc::NO_ADDRESS);
	EXPECT_EQ(ReadFile(SndllBuilder().Build())->elf_path, "");
}

TEST(CccSndll, ImportFilesSymbolsBySection)
{
	ccc::SymbolDatabase database;
	kvex::test::CccDatabaseBuilder build(database, "SNDLL Symbol Table");
	build.Section(".text", 0x1000, 0x800);
	build.Section(".sdata", 0x2000, 0x800);
	build.Section(".other", 0x3000, 0x800);
	build.Function("existing", 0x1080);

	// Once the base of 0x100 is added, code lands at 0x1110 in .text and becomes a function, data
	// at 0x2110 in .sdata becomes a global variable, and other and outside become labels. Three
	// are dropped: zero for its value, although the base would move it to 0x100; the one with an
	// empty name; and again, since 0xF80 + 0x100 is 0x1080, where existing starts.
	const std::string image = SndllBuilder()
								  .Symbol("code", 0x1010)
								  .Symbol("data", 0x2010)
								  .Symbol("other", 0x3010)
								  .Symbol("outside", 0x5000)
								  .Symbol("zero", 0)
								  .Symbol("", 0x1020)
								  .Symbol("again", 0xF80)
								  .Symbol("_Z3fooi", 0x1040, ccc::SNDLL_ABSOLUTE)
								  .Build();
	ccc::Outcome<ccc::SNDLLFile> file = ReadFile(image);
	ASSERT_TRUE(file.success()) << MessageOf(file);
	// A file's base address is added to every symbol that is not absolute.
	file->base_address = 0x100;
	ASSERT_TRUE(ccc::import_sndll_symbols(database, *file, build.Origin(), 0, {}).success());
	auto names = [](const auto& list) {
		std::vector<std::string> result;
		for (const auto& symbol : list)
			result.push_back(symbol.name() + "@" + std::to_string(symbol.address()));
		return result;
	};
	// Addresses are in decimal, so 4224 is 0x1080. The list keeps the order of insertion, with
	// 4368 before 4160.
	EXPECT_EQ(names(database.functions),
		(std::vector<std::string>{"existing@4224", "code@4368", "_Z3fooi@4160"}));
	EXPECT_EQ(names(database.global_variables), (std::vector<std::string>{"data@8464"}));
	EXPECT_EQ(names(database.labels), (std::vector<std::string>{"other@12560", "outside@20736"}));

	// As read from a section (or a file without a base), the address is the value; the same
	// address check passes over symbols where a function already starts.
	file->base_address = ccc::NO_ADDRESS;
	// This database has no sections to tell code from data, so the six symbols with a name and a
	// nonzero value become labels. Here again stays at 0xF80 and no longer meets existing.
	ccc::SymbolDatabase plain;
	kvex::test::CccDatabaseBuilder build_plain(plain);
	build_plain.Function("existing", 0x1080);
	ASSERT_TRUE(ccc::import_sndll_symbols(plain, *file, build_plain.Origin(), 0, {}).success());
	EXPECT_EQ(names(plain.functions), (std::vector<std::string>{"existing@4224"}));
	EXPECT_EQ(plain.labels.size(), 6);
	ASSERT_TRUE(ccc::import_sndll_symbols(plain, *file, build_plain.Origin(), ccc::SKIP_SAME_ADDRESS_CHECK, {}).success());
	EXPECT_EQ(plain.labels.size(), 12);
}

TEST(CccSndll, PrinterLayout)
{
	ccc::SNDLLFile file;
	// An empty name prints as (no string), and type 7, which is not a known one, as invalid. Types
	// are right-aligned to eight columns. The printer lists raw values: the base set below is not
	// added, so 0x10 stays 00000010.
	file.symbols = {{ccc::SNDLL_NIL, 0x10, "nil"}, {ccc::SNDLL_EXTERNAL, 0x1234, "external"},
		{ccc::SNDLL_ABSOLUTE, 0xFFFFFFFF, ""}, {7, 0, "seven"}};
	file.base_address = 0x1000;
	EXPECT_EQ(kvex::test::PrintedText([&](std::FILE* out) { ccc::print_sndll_symbols(out, file); }),
		"SNDLL SYMBOLS:\n"
		"     NIL 00000010 nil\n"
		"EXTERNAL 00001234 external\n"
		"ABSOLUTE ffffffff (no string)\n"
		" invalid 00000000 seven\n");
}
