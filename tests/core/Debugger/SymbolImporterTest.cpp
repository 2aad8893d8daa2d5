// The symbol importer: the built-in types, nocash symbol files, extra symbol files, which sources
// an analysis clears, the function scan range, the run conditions, and the worker from a program's
// ELF to the EE's database, waiting for the program to reach memory when it scans there.

#include "EeTestRig.h"
#include "ElfBuilder.h"
#include "LogCapture.h"
#include "MipsAssembler.h"
#include "SndllBuilder.h"
#include "TempDir.h"

#include "common/FileSystem.h"
#include "core/Config/OlvixConfig.h"
#include "core/Debugger/DebugInterface.h"
#include "core/Debugger/ExpressionParser.h"
#include "core/Debugger/MipsExpressionFunctions.h"
#include "core/Debugger/SymbolGuardian.h"
#include "core/Debugger/Analysis/SymbolImporter.h"
#include "core/VMManager/VMManager.h"

#include "ccc/ast.h"
#include "ccc/elf.h"
#include "ccc/symbol_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

namespace kvex::test
{
	namespace
	{
		using namespace mips;
		using Options = OlvixConfig::DebugAnalysisOptions;

		// Binary mode keeps every byte as given, so the text tests get plain "\n" line ends and
		// ELF images survive with their zero bytes. The stream closes on return, so the importer
		// can open the file at once.
		void WriteText(const std::string& path, std::string_view text)
		{
			std::ofstream out(path, std::ios::binary);
			out << text;
		}

		// Keeps the analysis options, the machine state and the EE database of one test to itself.
		class ImporterScope
		{
		public:
			// The whole option block is copied, so a test may change any field of it. The machine
			// is marked as running because OnElfChanged starts no worker without one.
			ImporterScope() : m_saved(CurrentConfig.DebuggerAnalysis) { VMManager::RunStateForTest().state = VMState::Running; }
			~ImporterScope()
			{
				// The worker goes first: it merges into the same database that is cleared below,
				// and a merge after clear_all would leak symbols into the next test. The debugger
				// flag is put back to closed, which the run condition test takes as its starting
				// point.
				R5900SymbolImporter.StopWorker();
				R5900SymbolImporter.SetDebuggerOpen(false);
				CurrentConfig.DebuggerAnalysis = m_saved;
				VMManager::RunStateForTest().state = VMState::Shutdown;
				R5900SymbolGuardian.WithExclusiveAccess([](ccc::SymbolDatabase& database) { database.clear_all(); });
			}
			// A copy would restore the options and clear the database a second time, possibly in
			// the middle of another test.
			ImporterScope(const ImporterScope&) = delete;
			ImporterScope& operator=(const ImporterScope&) = delete;

		private:
			Options m_saved;
		};

		// The names come in the order of the source list, so comparing the vector also checks the
		// order in which sources were created.
		std::vector<std::string> SourceNames(const ccc::SymbolDatabase& database)
		{
			std::vector<std::string> names;
			for (const ccc::SymbolSource& source : database.symbol_sources)
				names.push_back(source.name());
			return names;
		}

		TEST(SymbolImporter, ResetCreatesTheBuiltInTypesInOrder)
		{
			ImporterScope scope;
			// A function under a source of its own is planted first. Reset has to remove both: no
			// function is left, and "Old" is missing from the source names.
			R5900SymbolGuardian.WithExclusiveAccess([](ccc::SymbolDatabase& database) {
				(void)database.functions.add("stale", 0x1000, *database.source_for_name("Old"), nullptr);
			});
			R5900SymbolImporter.Reset();
			// Order matters here, since entry i is compared with the data type at index i. Aliases
			// repeat a class ("unsigned" and "unsigned int" are both UNSIGNED_32), while plain
			// "char" is UNQUALIFIED_8, distinct from its signed and unsigned forms.
			const std::pair<const char*, ccc::ast::BuiltInClass> expected[] = {{"char", ccc::ast::UNQUALIFIED_8},
				{"signed char", ccc::ast::SIGNED_8}, {"unsigned char", ccc::ast::UNSIGNED_8}, {"short", ccc::ast::SIGNED_16},
				{"unsigned short", ccc::ast::UNSIGNED_16}, {"int", ccc::ast::SIGNED_32}, {"unsigned int", ccc::ast::UNSIGNED_32},
				{"unsigned", ccc::ast::UNSIGNED_32}, {"long", ccc::ast::SIGNED_64}, {"unsigned long", ccc::ast::UNSIGNED_64},
				{"long long", ccc::ast::SIGNED_64}, {"unsigned long long", ccc::ast::UNSIGNED_64}, {"bool", ccc::ast::BOOL_8},
				{"float", ccc::ast::FLOAT_32}, {"double", ccc::ast::FLOAT_64}, {"void", ccc::ast::VOID_TYPE},
				{"s8", ccc::ast::SIGNED_8}, {"u8", ccc::ast::UNSIGNED_8}, {"s16", ccc::ast::SIGNED_16},
				{"u16", ccc::ast::UNSIGNED_16}, {"s32", ccc::ast::SIGNED_32}, {"u32", ccc::ast::UNSIGNED_32},
				{"s64", ccc::ast::SIGNED_64}, {"u64", ccc::ast::UNSIGNED_64}, {"s128", ccc::ast::SIGNED_128},
				{"u128", ccc::ast::UNSIGNED_128}, {"f32", ccc::ast::FLOAT_32}, {"f64", ccc::ast::FLOAT_64}};
			R5900SymbolGuardian.WithSharedAccess([&](const ccc::SymbolDatabase& database) {
				EXPECT_EQ(database.functions.size(), 0);
				EXPECT_EQ(SourceNames(database), std::vector<std::string>{"Built-In"});
				// The loop below indexes both lists up to 28, so a wrong count has to stop here.
				// An ASSERT inside this lambda leaves only the lambda; the two importer checks
				// after it still run.
				ASSERT_EQ(database.data_types.size(), 28);
				for (std::int32_t i = 0; i < 28; i++)
				{
					const ccc::DataType& type = database.data_types.symbol_at(i);
					EXPECT_EQ(type.name(), expected[i].first);
					ASSERT_NE(type.type(), nullptr);
					// The descriptor is checked before the static_cast, which itself verifies
					// nothing about the node.
					ASSERT_EQ(type.type()->descriptor, ccc::ast::BUILTIN);
					EXPECT_EQ(static_cast<const ccc::ast::BuiltIn*>(type.type())->builtin_class, expected[i].second) << type.name();
					// The size has to be filled in on the node already, and it must agree with the
					// library's size for that class.
					EXPECT_EQ(type.type()->computed_size, ccc::ast::size_of_builtin_class(expected[i].second));
				}
			});
			// Only the EE's debug interface has an importer; the R3000's returns null.
			EXPECT_EQ(R5900Debug.GetSymbolImporter(), &R5900SymbolImporter);
			EXPECT_EQ(R3000Debug.GetSymbolImporter(), nullptr);
		}

		TEST(SymbolImporter, NocashSymbolFiles)
		{
			TempDir dir;
			const std::string path = dir.file("game.sym");
			// Eleven lines, six symbols. Sizes are hexadecimal: "main,40" is 0x40 bytes and
			// ".byt:0010" is 16. The unknown ".xyz", the ".asc" lines without a usable size, the
			// "0" line and the free text give no function, label or variable, and do not stop the
			// lines after them from being read.
			WriteText(path,
				"00100000 main,40\n"
				"00100100 loop\n"
				"00200000 .byt:0010\n"
				"00200020 .dbl:0004\n"
				"00200030 .WRD:0006\n"
				"00200040 .xyz:0004\n"
				"00200050 .asc\n"
				"00200060 .asc:zz\n"
				"00000000 0\n"
				"not a symbol line\n"
				"00300000 one,1\n");
			ccc::SymbolDatabase database;
			SymbolImporter::BuiltInTypes builtins;
			// Only "u8" is put in the map, so the one import takes both routes: a type found in
			// the map is referred to by name, and one not found gets a built-in node of its own.
			const ccc::DataType* u8 = *database.data_types.add_named("u8", *database.source_for_name("Built-In"), nullptr);
			builtins.emplace("u8", u8->handle());

			// The base is added to each address in the file: 0x00100000 + 0x1000 gives 0x101000
			// for main.
			ccc::Outcome<bool> outcome = SymbolImporter::ImportNocashSymbols(database, path, 0x1000, builtins);
			ASSERT_TRUE(outcome.success());
			// The outcome has two layers: success means no error occurred, and the bool inside
			// tells whether the file was read.
			EXPECT_TRUE(*outcome);
			EXPECT_EQ(SourceNames(database), (std::vector<std::string>{"Built-In", "Nocash Symbols"}));

			ASSERT_EQ(database.functions.size(), 1);
			EXPECT_EQ(database.functions.symbol_at(0).name(), "main");
			EXPECT_EQ(database.functions.symbol_at(0).address(), 0x101000u);
			EXPECT_EQ(database.functions.symbol_at(0).size(), 0x40u);
			// "loop" has no size and becomes a label. "one,1" has a size, but one of a single
			// byte, and is a label as well rather than a function.
			ASSERT_EQ(database.labels.size(), 2);
			EXPECT_EQ(database.labels.symbol_at(0).name(), "loop");
			EXPECT_EQ(database.labels.symbol_at(0).address(), 0x101100u);
			EXPECT_EQ(database.labels.symbol_at(1).name(), "one");

			ASSERT_EQ(database.global_variables.size(), 3);
			// 16 bytes of u8: an array whose elements name the built-in type.
			const ccc::GlobalVariable& bytes = database.global_variables.symbol_at(0);
			// A data directive carries no name, so the variable is named after its whole line.
			EXPECT_EQ(bytes.name(), "00200000 .byt:0010");
			EXPECT_EQ(bytes.address(), 0x201000u);
			ASSERT_EQ(bytes.type()->descriptor, ccc::ast::ARRAY);
			const auto& array = static_cast<const ccc::ast::Array&>(*bytes.type());
			EXPECT_EQ(array.element_count, 16);
			EXPECT_EQ(array.computed_size, 16);
			ASSERT_EQ(array.element_type->descriptor, ccc::ast::TYPE_NAME);
			EXPECT_EQ(static_cast<const ccc::ast::TypeName&>(*array.element_type).data_type, u8->handle());
			// One u32, not in the map: a built-in node of its class.
			const ccc::GlobalVariable& word = database.global_variables.symbol_at(1);
			EXPECT_EQ(word.name(), "00200020 .dbl:0004");
			ASSERT_EQ(word.type()->descriptor, ccc::ast::BUILTIN);
			EXPECT_EQ(static_cast<const ccc::ast::BuiltIn&>(*word.type()).builtin_class, ccc::ast::UNSIGNED_32);
			// Directives are compared without regard to case.
			const ccc::GlobalVariable& halves = database.global_variables.symbol_at(2);
			// ".WRD:0006" is six bytes of two-byte elements, hence 6 / 2 = 3.
			ASSERT_EQ(halves.type()->descriptor, ccc::ast::ARRAY);
			EXPECT_EQ(static_cast<const ccc::ast::Array&>(*halves.type()).element_count, 3);

			// A file that cannot be opened changes nothing.
			ccc::SymbolDatabase untouched;
			// A missing file is a success holding false, not an error. The source is not created
			// either, so the database keeps no empty "Nocash Symbols" entry.
			ccc::Outcome<bool> missing = SymbolImporter::ImportNocashSymbols(untouched, dir.file("missing.sym"), 0, builtins);
			ASSERT_TRUE(missing.success());
			EXPECT_FALSE(*missing);
			EXPECT_EQ(untouched.symbol_sources.size(), 0);
		}

		// The extension is replaced, or ".sym" is appended when the path has no dot. The dot is
		// looked for in the whole path, directories included, which is why "/my.games/game" gives
		// "/my.sym". Backslashes pass through unchanged.
		TEST(SymbolImporter, NocashPathNextToTheImage)
		{
			const std::pair<const char*, const char*> cases[] = {{"/games/game.iso", "/games/game.sym"},
				{"/games/game", "/games/game.sym"}, {"/my.games/game", "/my.sym"}, {"D:\\games\\game.iso", "D:\\games\\game.sym"}};
			for (const auto& [image, expected] : cases)
				EXPECT_EQ(SymbolImporter::NocashPathFor(image), expected) << image;
		}

		TEST(SymbolImporter, ClearingSources)
		{
			const char* const names[] = {"ELF Symbol Table", "Nocash Symbols", "Function Scanner", "ELF Section Headers",
				"Built-In", "User Notes"};
			// Each source gets one label that bears the source's own name, so the labels left
			// after clearing tell which sources were kept. The address is advanced before use: the
			// first label is at 0x1004, the next at 0x1008.
			const auto fill = [&](ccc::SymbolDatabase& database) {
				std::uint32_t address = 0x1000;
				for (const char* name : names)
					(void)database.labels.add(name, address += 4, *database.source_for_name(name), nullptr);
			};
			const auto remaining = [](const ccc::SymbolDatabase& database) {
				std::vector<std::string> labels;
				for (const ccc::Label& label : database.labels)
					labels.push_back(label.name());
				return labels;
			};

			Options options;
			ccc::SymbolDatabase by_default;
			fill(by_default);
			// With default options the four sources that an analysis can produce again are
			// cleared, and the built-in types and the unrecognised "User Notes" stay.
			SymbolImporter::ClearExistingSymbols(by_default, options);
			EXPECT_EQ(remaining(by_default), (std::vector<std::string>{"Built-In", "User Notes"}));

			// The list decides only when the automatic choice is off; the last entry of a name wins.
			options.SymbolSources = {{"Function Scanner", false}, {"User Notes", false}, {"User Notes", true}};
			ccc::SymbolDatabase automatic;
			fill(automatic);
			SymbolImporter::ClearExistingSymbols(automatic, options);
			EXPECT_EQ(remaining(automatic), (std::vector<std::string>{"Built-In", "User Notes"}));
			options.AutomaticallySelectSymbolsToClear = false;
			ccc::SymbolDatabase listed;
			fill(listed);
			// "Function Scanner" is listed as false and stays; "User Notes" ends as true and goes.
			// The ELF and nocash sources have no entry and are cleared, so with the automatic
			// choice off a source must be listed as false to survive. "Built-In" is the exception:
			// it has no entry either and is kept.
			SymbolImporter::ClearExistingSymbols(listed, options);
			EXPECT_EQ(remaining(listed), (std::vector<std::string>{"Function Scanner", "Built-In"}));
		}

		TEST(SymbolImporter, ExtraFilesAndErrorMessages)
		{
			TempDir dir;
			WriteText(dir.file("extra.sym"), "00000010 tick,8\n");
			WriteText(dir.file("skipped.sym"), "00000020 never,8\n");
			WriteText(dir.file("not_an_elf.bin"), "plain text");
			Options options;
			// Each entry holds a path, a base address expression and a condition. Entries are
			// handled in order against the growing database, so "tick" in the third can name the
			// function from the first; its value 0x1010 is not zero and the condition holds. "1 -
			// 1" is zero and skips its file. An empty condition lets the import go ahead.
			options.ExtraSymbolFiles = {
				{dir.file("extra.sym"), "0x1000", ""},
				{dir.file("skipped.sym"), "", "1 - 1"},
				{dir.file("extra.SYM"), "no_such_symbol", "tick"},
				{dir.file("missing.sym"), "", ""},
				{dir.file("missing.elf"), "", ""},
				{dir.file("not_an_elf.bin"), "", ""},
			};
			ccc::SymbolDatabase database;
			LogCapture log;
			SymbolImporter::ImportExtraSymbols(database, options, {}, SymbolImporter::IMPORTER_FLAGS, {}, nullptr);

			// The first at base 0x1000; the third (its condition names the first's function) at base
			// 0 after the failed base expression. The host file system is case-sensitive, so
			// "extra.SYM" cannot be opened.
			ASSERT_EQ(database.functions.size(), 1);
			// The file's address 0x10 plus the base 0x1000. The size check above also shows that
			// the skipped file added no function.
			EXPECT_EQ(database.functions.symbol_at(0).address(), 0x1010u);
			EXPECT_TRUE(log.contains("Failed to evaluate base address expression 'no_such_symbol' while importing extra symbol file '" +
				dir.file("extra.SYM") + "': "))
				<< log.text();
			EXPECT_TRUE(log.contains("Cannot open symbol file '" + dir.file("extra.SYM") + "'.")) << log.text();
			EXPECT_TRUE(log.contains("Cannot open symbol file '" + dir.file("missing.sym") + "'.")) << log.text();
			// The two kinds of reader report a missing file in different words: nocash files say
			// "Cannot open", other symbol files say "Failed to read".
			EXPECT_TRUE(log.contains("Failed to read extra symbol file '" + dir.file("missing.elf") + "'.")) << log.text();
			// This comes from the plain text file: it can be read, but its content is rejected by
			// the parser, whose error goes through the import error callback.
			EXPECT_TRUE(log.contains("Error while importing symbol table: ")) << log.text();
			EXPECT_FALSE(log.contains("never"));

			Options failing;
			// A condition that cannot be parsed is different from one that evaluates to zero: it
			// is logged together with the expression and the file name.
			failing.ExtraSymbolFiles = {{dir.file("extra.sym"), "", "(("}};
			SymbolImporter::ImportExtraSymbols(database, failing, {}, SymbolImporter::IMPORTER_FLAGS, {}, nullptr);
			EXPECT_TRUE(log.contains("Failed to evaluate condition expression '((' while importing extra symbol file '" +
				dir.file("extra.sym") + "': "))
				<< log.text();

			// The library's error callback: errors, warnings and debug notes in their own forms,
			// nothing else.
			ccc::ErrorRecord record;
			record.message = "bad table";
			SymbolImporter::ReportImportError(record, ccc::ERROR_LEVEL_ERROR);
			SymbolImporter::ReportImportError(record, ccc::ERROR_LEVEL_WARNING);
			SymbolImporter::ReportImportError(record, ccc::ERROR_LEVEL_DEBUG);
			// A level outside the three handled ones must log nothing. The count below proves it:
			// four calls, three lines with "bad table".
			SymbolImporter::ReportImportError(record, static_cast<ccc::ErrorLevel>(7));
			EXPECT_TRUE(log.contains("Error while importing symbol table: bad table"));
			EXPECT_TRUE(log.contains("Warning while importing symbol table: bad table"));
			EXPECT_TRUE(log.contains("While importing symbol table: bad table"));
			const std::vector<std::string> lines = log.lines();
			EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
						  [](const std::string& line) { return line.find("bad table") != std::string::npos; }),
				3);
		}

		// The same debug note is reported under two capture levels: it is absent at Verbose and
		// present at Debug.
		TEST(SymbolImporter, DebugNotesOfTheLibraryAreLoggedAtTheDebugLevel)
		{
			ccc::ErrorRecord record;
			record.message = "passed over";
			{
				// The block ends this capture before the Debug one is made, so the two levels are
				// not in force together.
				LogCapture verbose(LogLevel::Verbose);
				SymbolImporter::ReportImportError(record, ccc::ERROR_LEVEL_DEBUG);
				EXPECT_FALSE(verbose.contains("passed over")) << verbose.text();
			}
			LogCapture debug(LogLevel::Debug);
			SymbolImporter::ReportImportError(record, ccc::ERROR_LEVEL_DEBUG);
			EXPECT_TRUE(debug.contains("While importing symbol table: passed over")) << debug.text();
		}

		// A program of two functions at 0x00100000 whose ELF names only the first.
		struct ProgramFixture
		{
			// The address of the first instruction, the ELF's entry point and the segment's
			// virtual address are all this value, so expected addresses can be written as offsets
			// from it.
			static constexpr std::uint32_t BASE = 0x00100000;

			// The same code in two forms: the program is loaded into EE memory by the rig, and the
			// ELF bytes are handed to the importer. A scan from memory and a scan from the file
			// therefore see the same instructions.
			MipsProgram program;
			std::vector<std::uint8_t> elf;

			// A segment header may claim more file bytes than the file has.
			explicit ProgramFixture(std::optional<std::uint32_t> claimed_file_size = std::nullopt)
			{
				MipsAssembler a(BASE);
				// The first function takes four instructions, 0x10 bytes, which matches the size
				// its symbol states below. The nop after the jump fills the branch delay slot.
				a.addiu(v0, zero, 1);
				a.jr(ra);
				a.nop();
				a.nop();
				// The second function starts at 0x00100010, lowers and restores the stack pointer
				// and returns. No symbol names it, so only the function scanner can find it.
				a.addiu(sp, sp, -16);
				a.addiu(sp, sp, 16);
				a.jr(ra);
				a.nop();
				program = a.Finish();
				const std::vector<std::uint8_t>& code = program.segments[0].bytes;
				const auto build = [&](std::uint32_t offset) {
					ElfBuilder builder;
					// The claimed size goes into the header alone; the body keeps its true length.
					// A large claim thus describes bytes that the file does not have.
					const std::uint32_t file_size = claimed_file_size.value_or(static_cast<std::uint32_t>(code.size()));
					builder.Entry(BASE).Segment(
						{.Offset = offset, .VirtualAddress = BASE, .FileSize = file_size, .MemorySize = file_size});
					builder.Body(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
					// ELF reserves section index 0 for an empty entry, so the unnamed section has
					// to come first.
					builder.Section({.Name = ""});
					builder.Section({.Name = ".shstrtab", .HoldsNames = true});
					// Type 2 marks a function in an ELF symbol table. The mangled symbol lies at
					// offset 0x40, past the eight instructions (0x20 bytes) assembled above, and
					// serves to test names rather than code.
					builder.SymbolTable({{.Name = "known_fn", .Value = BASE, .Size = 0x10, .Info = ElfSymbolInfo(2)},
						{.Name = "_Z7mangledi", .Value = BASE + 0x40, .Size = 4, .Info = ElfSymbolInfo(2)}});
					return builder;
				};
				// The segment header must hold the file offset of the body, which is known only
				// once the headers are laid out. The first build uses offset 0 just to ask for
				// BodyOffset, and the second writes the real one. This works because the offset's
				// value does not change the layout.
				const std::string bytes = build(static_cast<std::uint32_t>(build(0).BodyOffset())).Build();
				elf.assign(bytes.begin(), bytes.end());
			}
		};

		// Where an imported symbol landed: its kind, address, source and module.
		struct Placed
		{
			std::string kind;
			std::uint32_t address;
			std::string source;
			std::string module;
			// Comparing all four members lets a whole map of placed symbols be checked with a
			// single EXPECT_EQ.
			bool operator==(const Placed&) const = default;
		};

		// The map is keyed by name alone. Of two symbols with the same name the later one stays,
		// and labels are added after functions, so tests that use this need distinct names.
		std::map<std::string, Placed> PlacedSymbols(const ccc::SymbolDatabase& database)
		{
			std::map<std::string, Placed> placed;
			const auto add = [&](const char* kind, const ccc::Symbol& symbol) {
				// A handle that finds nothing becomes an empty string. The nocash symbols belong
				// to no module and show up with "" there.
				const ccc::SymbolSource* source = database.symbol_sources.find_by_handle(symbol.source());
				const ccc::Module* module = database.modules.find_by_handle(symbol.module());
				placed[symbol.name()] = {kind, symbol.address(), source ? source->name() : "", module ? module->name() : ""};
			};
			for (const ccc::Function& function : database.functions)
				add("function", function);
			for (const ccc::Label& label : database.labels)
				add("label", label);
			return placed;
		}

		// The file's extension, not its bytes, picks the reader: ".sym" (in any case) is read as
		// nocash text, anything else as an ELF or SNDLL symbol file, imported as a module named
		// after the file at the configured base.
		TEST(SymbolImporter, ExtraSymFilesAgainstElfAndSndllFiles)
		{
			TempDir dir;
			const ProgramFixture program;
			const std::string elf(program.elf.begin(), program.elf.end());
			const std::string sndll = SndllBuilder().Symbol("sndll_entry", 0x00300000).Build();
			WriteText(dir.file("overlay.sym"), "00000100 nocash_fn,10\n00000200 nocash_label\n");
			WriteText(dir.file("program.elf"), elf);
			WriteText(dir.file("overlay.irx"), sndll);
			// The same binaries under a nocash name: no line of them scans as a symbol.
			WriteText(dir.file("program.sym"), elf);
			WriteText(dir.file("overlay.SYM"), sndll);
			Options options;
			options.ExtraSymbolFiles = {
				{dir.file("overlay.sym"), "0x2000", ""},
				{dir.file("program.elf"), "", ""},
				{dir.file("overlay.irx"), "0x4000", ""},
				{dir.file("program.sym"), "", ""},
				{dir.file("overlay.SYM"), "", ""},
			};
			ccc::SymbolDatabase database;
			LogCapture log;
			// Only three of the five files give symbols. Bases are added to the file's addresses:
			// 0x100 + 0x2000 = 0x2100 for nocash_fn, and 0x00300000 + 0x4000 = 0x00304000 for
			// sndll_entry.
			SymbolImporter::ImportExtraSymbols(database, options, {}, SymbolImporter::IMPORTER_FLAGS, {}, nullptr);

			const std::map<std::string, Placed> expected = {
				{"nocash_fn", {"function", 0x2100, "Nocash Symbols", ""}},
				{"nocash_label", {"label", 0x2200, "Nocash Symbols", ""}},
				{"known_fn", {"function", ProgramFixture::BASE, "ELF Symbol Table", "program.elf"}},
				{"_Z7mangledi", {"function", ProgramFixture::BASE + 0x40, "ELF Symbol Table", "program.elf"}},
				// The module's base moves the symbols of the file given one.
				{"sndll_entry", {"label", 0x00304000, "SNDLL Symbol Table", "overlay.irx"}},
			};
			EXPECT_EQ(PlacedSymbols(database), expected) << log.text();
			EXPECT_EQ(database.global_variables.size(), 0);
			std::map<std::string, std::uint32_t> modules;
			for (const ccc::Module& module : database.modules)
				modules[module.name()] = module.address();
			// An empty base expression leaves the module without an address, which is NO_ADDRESS
			// and not 0. The two binaries read as nocash text create no module.
			EXPECT_EQ(modules, (std::map<std::string, std::uint32_t>{{"program.elf", ccc::NO_ADDRESS}, {"overlay.irx", 0x4000}}));
			// Binary bytes read as nocash text are no error, only no symbols.
			EXPECT_FALSE(log.contains("symbol file")) << log.text();
			EXPECT_FALSE(log.contains("Error while importing")) << log.text();
		}

		// A plain copy of the fields that the tests compare, so that they can be looked at after
		// access to the database has ended.
		struct FoundFunction
		{
			std::string name;
			std::uint32_t address;
			std::uint32_t size;
			std::uint32_t hash;
		};

		// Call this once the worker has been joined or stopped; before that the list may lack what
		// the worker has yet to merge.
		std::vector<FoundFunction> EEFunctions()
		{
			std::vector<FoundFunction> found;
			R5900SymbolGuardian.WithSharedAccess([&](const ccc::SymbolDatabase& database) {
				for (const ccc::Function& f : database.functions)
					found.push_back({f.name(), f.address(), f.size(), f.code_hash});
			});
			// Sorting by address lets tests index the result without depending on whether the
			// symbol table or the scanner added a function first.
			std::sort(found.begin(), found.end(), [](const auto& l, const auto& r) { return l.address < r.address; });
			return found;
		}

		// A result of 28 means that the built-in types are present once and that no analysis has
		// added or doubled any.
		std::int32_t EEDataTypes()
		{
			std::int32_t count = 0;
			R5900SymbolGuardian.WithSharedAccess([&](const ccc::SymbolDatabase& database) { count = database.data_types.size(); });
			return count;
		}

		TEST(SymbolImporter, RunConditions)
		{
			ImporterScope scope;
			const ProgramFixture fixture;
			CurrentConfig.DebuggerAnalysis.RunCondition = SymbolImporter::RUN_IF_DEBUGGER_OPEN;
			// The debugger is closed here, so the condition is not met and no analysis starts. The
			// built-in types are present all the same.
			R5900SymbolImporter.OnElfChanged(fixture.elf, "GAME.ELF");
			EXPECT_FALSE(R5900SymbolImporter.IsAnalysed());
			EXPECT_TRUE(EEFunctions().empty());
			EXPECT_EQ(EEDataTypes(), 28);

			// The condition is switched before the debugger is opened, so the debugger is not open
			// under RUN_IF_DEBUGGER_OPEN while the machine still counts as running.
			CurrentConfig.DebuggerAnalysis.RunCondition = SymbolImporter::RUN_NEVER;
			R5900SymbolImporter.SetDebuggerOpen(true);
			R5900SymbolImporter.OnElfChanged(fixture.elf, "GAME.ELF");
			EXPECT_FALSE(R5900SymbolImporter.IsAnalysed());

			// Without a machine nothing is started, though the analysis counts as asked for.
			VMManager::RunStateForTest().state = VMState::Shutdown;
			CurrentConfig.DebuggerAnalysis.RunCondition = SymbolImporter::RUN_IF_DEBUGGER_OPEN;
			R5900SymbolImporter.OnElfChanged(fixture.elf, "GAME.ELF");
			EXPECT_TRUE(R5900SymbolImporter.IsAnalysed());
			// No worker was started, and the join must return at once in that case too.
			R5900SymbolImporter.JoinWorkerForTest();
			EXPECT_TRUE(EEFunctions().empty());
		}

		TEST(SymbolImporter, WorkerImportsHashesAndScansTheElf)
		{
			ImporterScope scope;
			const ProgramFixture fixture;
			CurrentConfig.DebuggerAnalysis.RunCondition = SymbolImporter::RUN_ALWAYS;
			// Scanning from the ELF needs nothing in EE memory, so this test has no rig and sends
			// no notice that the program has arrived.
			CurrentConfig.DebuggerAnalysis.FunctionScanMode = SymbolImporter::SCAN_FROM_ELF;
			LogCapture log;
			R5900SymbolImporter.OnElfChanged(fixture.elf, "GAME.ELF");
			EXPECT_TRUE(R5900SymbolImporter.IsAnalysed());
			// The import runs on the worker thread, so the database is read only after the join.
			R5900SymbolImporter.JoinWorkerForTest();

			const std::vector<FoundFunction> functions = EEFunctions();
			ASSERT_EQ(functions.size(), 4u) << log.text();
			EXPECT_EQ(functions[0].name, "known_fn");
			EXPECT_EQ(functions[0].size, 0x10u);
			// The word hash of addiu, jr, nop, nop: primary opcodes 9, 0, 0, 0.
			EXPECT_EQ(functions[0].hash, ((9u * 31 + 0) * 31 + 0) * 31 + 0);
			// Scanned functions are named "z_un_" plus the address as eight hexadecimal digits.
			EXPECT_EQ(functions[1].name, "z_un_00100010");
			EXPECT_EQ(functions[1].size, 0x10u);
			EXPECT_NE(functions[1].hash, 0u);
			EXPECT_EQ(functions[2].name, "z_un_00100020");
			// The mangled symbol comes last because of its address, 0x00100040, and appears in
			// demangled form with its parameters.
			EXPECT_EQ(functions[3].name, "mangled(int)");
			EXPECT_EQ(EEDataTypes(), 28);
			EXPECT_TRUE(log.contains("Imported ")) << log.text();

			// The evaluator finds the imported and the scanned functions by name.
			R5900SymbolGuardian.WithSharedAccess([](const ccc::SymbolDatabase& database) {
				// The evaluator keeps a pointer to the database, so it is made and used inside the
				// shared access and ends with it.
				MipsExpressionFunctions functions(R5900Debug, &database, true);
				std::uint64_t value = 0;
				std::string error;
				ASSERT_TRUE(EvaluateExpressionString("known_fn + 4", functions, value, error)) << error;
				EXPECT_EQ(value, 0x00100004u);
				ASSERT_TRUE(EvaluateExpressionString("z_un_00100010", functions, value, error)) << error;
				EXPECT_EQ(value, 0x00100010u);
			});

			// The next analysis clears the scanner's functions and imports the ELF's again.
			CurrentConfig.DebuggerAnalysis.FunctionScanMode = SymbolImporter::SCAN_SKIP;
			R5900SymbolImporter.OnElfChanged(fixture.elf, "GAME.ELF");
			R5900SymbolImporter.JoinWorkerForTest();
			// The four functions become two: known_fn and the demangled one come from the symbol
			// table again, and both scanned ones are gone. The table's functions are not doubled,
			// as the first import was cleared too.
			ASSERT_EQ(EEFunctions().size(), 2u);
		}

		// Looks at the process's thread names until one matches, a bounded number of times.
		bool SomeThreadIsNamed(const std::string& name, int attempts = 100000)
		{
			for (int attempt = 0; attempt < attempts; attempt++)
			{
				for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
				{
					std::ifstream comm(task.path() / "comm");
					std::string line;
					// A thread can end between being listed and having its file read. The read
					// then fails, and the thread is passed over.
					if (std::getline(comm, line) && line == name)
						return true;
				}
				// Gives up the processor so that a worker just started can run far enough to name
				// itself.
				std::this_thread::yield();
			}
			return false;
		}

		TEST(SymbolImporter, ScanFromMemoryWaitsForTheProgram)
		{
			ImporterScope scope;
			EeTestRig rig;
			rig.Reset();
			const ProgramFixture fixture;
			// Loading the code does not release the worker; it waits for NotifyElfInMemory, which
			// the first half of this test leaves out on purpose.
			rig.Load(fixture.program);
			CurrentConfig.DebuggerAnalysis.RunCondition = SymbolImporter::RUN_ALWAYS;
			CurrentConfig.DebuggerAnalysis.FunctionScanMode = SymbolImporter::SCAN_FROM_MEMORY;

			// Stopped while it waits: nothing merged, the built-ins alone remain. The worker names
			// itself first of all; it is seen by that name while it waits.
			R5900SymbolImporter.OnElfChanged(fixture.elf, "GAME.ELF");
			EXPECT_TRUE(SomeThreadIsNamed("Symbol Worker"));
			// Stopping has to wake a worker that is still waiting and see it end: right after the
			// call, a single look finds no thread of that name.
			R5900SymbolImporter.StopWorker();
			EXPECT_FALSE(SomeThreadIsNamed("Symbol Worker", 1));
			EXPECT_TRUE(EEFunctions().empty());
			EXPECT_EQ(EEDataTypes(), 28);

			R5900SymbolImporter.OnElfChanged(fixture.elf, "GAME.ELF");
			// The notice must come before the join, since the worker does not go on to scan until
			// it has it.
			R5900SymbolImporter.NotifyElfInMemory();
			R5900SymbolImporter.JoinWorkerForTest();
			const std::vector<FoundFunction> functions = EEFunctions();
			// The scan may find more code in memory after these two, so only a minimum is required
			// and only the two lowest addresses are checked.
			ASSERT_GE(functions.size(), 2u);
			EXPECT_EQ(functions[0].name, "known_fn");
			EXPECT_EQ(functions[1].name, "z_un_00100010");
		}

		TEST(SymbolImporter, DemanglingFollowsTheOptions)
		{
			const ProgramFixture fixture;
			struct Case
			{
				bool demangle;
				bool parameters;
				const char* name;
			};
			// The parameter option counts only while demangling is on: in the last case it is set,
			// yet the raw name stays.
			const Case cases[] = {{true, true, "mangled(int)"}, {true, false, "mangled"}, {false, true, "_Z7mangledi"}};
			for (const Case& c : cases)
			{
				// The image is read again for each case because the symbol file below takes it
				// over by move.
				ccc::Outcome<ccc::ElfImage> image = ccc::read_elf_image(fixture.elf);
				ASSERT_TRUE(image.success());
				const ccc::ElfSymbolFile file(std::move(*image), "GAME.ELF");
				Options options;
				options.DemangleSymbols = c.demangle;
				options.DemangleParameters = c.parameters;
				ccc::SymbolDatabase database;
				SymbolImporter::ImportSymbols(database, file, "", options, {}, nullptr);
				// The function is looked up by address, as its name is what differs between the
				// cases.
				const ccc::Function* function =
					database.functions.find_by_handle(database.functions.handle_at_start_address(ProgramFixture::BASE + 0x40));
				ASSERT_NE(function, nullptr);
				EXPECT_EQ(function->name(), c.name);
			}
		}

		TEST(SymbolImporter, ScanFromElfStaysInsideTheFile)
		{
			// Pins the flag set at compile time: changing it stops the build here until the
			// expected value is changed too.
			static_assert(SymbolImporter::IMPORTER_FLAGS == 0x2180);
			// The header claims 256 MB; the scan covers what the file holds and ends.
			const ProgramFixture fixture(0x0FFFFFF0);
			ccc::Outcome<ccc::ElfImage> image = ccc::read_elf_image(fixture.elf);
			ASSERT_TRUE(image.success());
			// What the file really holds from the segment's start to its end. This has to be
			// worked out before the image is moved into the symbol file on the next line.
			const std::uint32_t file_bytes = static_cast<std::uint32_t>(fixture.elf.size() - image->segments[0].p_offset);
			const ccc::ElfSymbolFile file(std::move(*image), "GAME.ELF");
			ccc::SymbolDatabase database;
			SymbolImporter::ScanForFunctions(database, file, Options{}, nullptr);
			// Without a minimum the loop below would pass on an empty database.
			ASSERT_GE(database.functions.size(), 2);
			for (const ccc::Function& function : database.functions)
				EXPECT_LE(function.address(), ProgramFixture::BASE + file_bytes + 8) << function.name();
		}

		TEST(SymbolImporter, CustomScanRanges)
		{
			const ProgramFixture fixture;
			ccc::Outcome<ccc::ElfImage> image = ccc::read_elf_image(fixture.elf);
			ASSERT_TRUE(image.success());
			const ccc::ElfSymbolFile file(std::move(*image), "GAME.ELF");
			Options options;
			options.CustomFunctionScanRange = true;
			// The limits are expressions given as text, not numbers, which is why they can fail to
			// evaluate further down. This range covers just the second function, so the named
			// first one at 0x100000 must not be found.
			options.FunctionScanStartAddress = "0x100010";
			options.FunctionScanEndAddress = "0x100020";
			ccc::SymbolDatabase database;
			SymbolImporter::ScanForFunctions(database, file, options, nullptr);
			ASSERT_GE(database.functions.size(), 1);
			EXPECT_EQ(database.functions.symbol_at(0).address(), 0x100010u);

			LogCapture log;
			// A start that cannot be evaluated ends the scan with a message; it does not fall back
			// to the default range.
			options.FunctionScanStartAddress = "nowhere";
			ccc::SymbolDatabase none;
			SymbolImporter::ScanForFunctions(none, file, options, nullptr);
			EXPECT_EQ(none.functions.size(), 0);
			EXPECT_TRUE(log.contains("Failed to evaluate start address expression 'nowhere' while scanning for functions: "));
			// The start is made valid again so that the end expression is the one that fails. The
			// same empty database serves both cases because neither may add to it.
			options.FunctionScanStartAddress = "0x100010";
			options.FunctionScanEndAddress = "+";
			SymbolImporter::ScanForFunctions(none, file, options, nullptr);
			EXPECT_EQ(none.functions.size(), 0);
			EXPECT_TRUE(log.contains("Failed to evaluate end address expression '+' while scanning for functions: "));
		}
		// A GNU-built program with .mdebug STABS, loaded into EE memory the way a game's program
		// arrives: the worker waits for it, imports its tables, hashes its functions from memory and
		// leaves them to the evaluator by name.
		TEST(SymbolImporter, GnuProgramInMemoryEndToEnd)
		{
			constexpr std::uint32_t kLoadSegment = 1; // PT_LOAD
			ImporterScope scope;
			std::optional<std::vector<std::uint8_t>> elf = FileSystem::ReadWholeFileBytes(KVEX_CCC_FIXTURES_DIR "/program.elf");
			ASSERT_TRUE(elf.has_value()) << "the symbol-table fixtures are built with the tests";
			ccc::Outcome<ccc::ElfImage> image = ccc::read_elf_image(*elf);
			ASSERT_TRUE(image.success());
			MipsProgram program;
			for (const ccc::ElfProgramHeader& segment : image->segments)
			{
				// Only loadable segments with bytes in the file are copied. Memory that a segment
				// has beyond its file bytes is not filled in here.
				if (segment.p_type != kLoadSegment || segment.p_filesz == 0)
					continue;
				// The range is taken straight from the header without a bounds check, so the
				// fixture's segments have to lie wholly inside the file.
				const auto first = elf->begin() + segment.p_offset;
				program.segments.push_back({segment.p_vaddr, std::vector<std::uint8_t>(first, first + segment.p_filesz)});
			}
			ASSERT_FALSE(program.segments.empty());
			const std::uint32_t entry = image->header.e_entry;

			EeTestRig rig;
			rig.Reset();
			// The code must be in memory before the notice is sent, because the worker hashes the
			// functions from there.
			rig.Load(program);
			CurrentConfig.DebuggerAnalysis.RunCondition = SymbolImporter::RUN_ALWAYS;
			CurrentConfig.DebuggerAnalysis.FunctionScanMode = SymbolImporter::SCAN_FROM_MEMORY;
			LogCapture log;
			R5900SymbolImporter.OnElfChanged(*elf, "PROGRAM.ELF");
			R5900SymbolImporter.NotifyElfInMemory();
			R5900SymbolImporter.JoinWorkerForTest();

			const std::vector<FoundFunction> functions = EEFunctions();
			// Returns an iterator into the local list, which is the end iterator when there is no
			// such function. The loop below asserts that the three names exist, and the later uses
			// dereference the result relying on that.
			const auto named = [&](std::string_view name) {
				return std::find_if(functions.begin(), functions.end(), [&](const FoundFunction& f) { return f.name == name; });
			};
			for (const char* name : {"helper", "main", "scale"})
			{
				const auto function = named(name);
				ASSERT_NE(function, functions.end()) << name << "\n" << log.text();
				EXPECT_GT(function->size, 0u) << name;
			}
			// The hash folds primary opcodes: helper's "jr ra; nop" is all SPECIAL (0), main starts
			// with addiu (9).
			EXPECT_EQ(named("helper")->hash, 0u);
			EXPECT_NE(named("main")->hash, 0u);
			// The program is linked with main as its entry: an outside oracle for the address.
			EXPECT_EQ(named("main")->address, entry);
			// The scanner names the code the tables leave out, and only that code.
			std::size_t scanned = 0;
			for (const FoundFunction& function : functions)
			{
				// rfind with position 0 can match only at the start, so this is a prefix test that
				// passes over functions named by the tables.
				if (function.name.rfind("z_un_", 0) != 0)
					continue;
				scanned++;
				for (const FoundFunction& table : functions)
				{
					if (table.name.rfind("z_un_", 0) != 0)
					{
						// The range is half-open: a scanned function may begin exactly where a
						// named one ends, but not inside it.
						EXPECT_FALSE(function.address >= table.address && function.address < table.address + table.size)
							<< function.name << " inside " << table.name;
					}
				}
			}
			// If the scanner had found nothing, the overlap check above would have passed without
			// testing anything.
			EXPECT_GT(scanned, 0u);

			R5900SymbolGuardian.WithSharedAccess([&](const ccc::SymbolDatabase& database) {
				// The variable comes from the program's own tables, which shows that data symbols
				// are imported along with functions.
				bool counter = false;
				for (const ccc::GlobalVariable& variable : database.global_variables)
					counter |= variable.name() == "counter";
				EXPECT_TRUE(counter);
				MipsExpressionFunctions evaluator(R5900Debug, &database, true);
				std::uint64_t value = 0;
				std::string error;
				ASSERT_TRUE(EvaluateExpressionString("main + 8", evaluator, value, error)) << error;
				EXPECT_EQ(value, entry + 8u);
				ASSERT_TRUE(EvaluateExpressionString("scale", evaluator, value, error)) << error;
				EXPECT_EQ(value, named("scale")->address);
			});
		}
	} // namespace
} // namespace kvex::test
