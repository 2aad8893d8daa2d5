// Programs that Debian's MIPS cross compilers build while the test runs, with STABS in .mdebug
// and with the assembler's own .mdebug, imported as the debugger imports them. The outside
// oracles: the functions and globals that nm lists with their sizes, and a table of sizeof and
// offsetof values that the compiler itself puts into the program.
#include "ccc/ast.h"
#include "ccc/elf.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"

#include "CccFixtures.h"
#include "ProcessRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using kvex::test::CccWarningCapture;
	using kvex::test::MessageOf;

	constexpr std::uint32_t DEBUGGER_FLAGS =
		ccc::OMIT_MEMBER_FUNCTIONS | ccc::DROP_ADDRESSLESS_FUNCTIONS | ccc::ONE_FUNCTION_PER_ADDRESS_NAME;
	constexpr const char* TEXT_ADDRESS = "-Ttext=0x100000";
	// The name of the table of sizeof and offsetof values in every source.
	constexpr const char* LAYOUT_TABLE = "layout";

	// A struct of the source and its members in declaration order: the layout table holds its
	// size, then each member's offset.
	struct SourceStruct
	{
		const char* name;
		std::vector<const char*> members;
	};

	struct CompiledProgram
	{
		const char* compiler;
		const char* package;
		const char* file_name;
		const char* source;
		const char* entry;
		std::vector<SourceStruct> structs;
	};

	// Forward declarations before definitions, a self-pointing struct, an array of structs, a
	// union, a struct holding others, a static function.
	const CompiledProgram C_PROGRAM = {"mipsel-linux-gnu-gcc", "gcc-mipsel-linux-gnu", "shapes.c", R"(
struct Point;
struct Point *cursor;
struct Point { int x; int y; };
struct Point origin;
struct Pair { char tag; short count; double value; struct Pair *next; };
struct Pair pairs[3];
union Word { unsigned int whole; unsigned char bytes[4]; };
struct Packet { unsigned char kind; union Word word; struct Point at; long long stamp; };
struct Packet packet;
const unsigned int layout[] = {
	sizeof(struct Point), __builtin_offsetof(struct Point, x), __builtin_offsetof(struct Point, y),
	sizeof(struct Pair), __builtin_offsetof(struct Pair, tag), __builtin_offsetof(struct Pair, count),
	__builtin_offsetof(struct Pair, value), __builtin_offsetof(struct Pair, next),
	sizeof(union Word), __builtin_offsetof(union Word, whole), __builtin_offsetof(union Word, bytes),
	sizeof(struct Packet), __builtin_offsetof(struct Packet, kind), __builtin_offsetof(struct Packet, word),
	__builtin_offsetof(struct Packet, at), __builtin_offsetof(struct Packet, stamp)};
int add(int a, int b) { return a + b; }
static int twice(int v) { return add(v, v); }
int use(struct Pair *q) { return twice(q->count) + origin.x + packet.word.whole + (cursor != 0) + (int)layout[0]; }
)",
		"use",
		{{"Point", {"x", "y"}}, {"Pair", {"tag", "count", "value", "next"}}, {"Word", {"whole", "bytes"}},
			{"Packet", {"kind", "word", "at", "stamp"}}}};

	// A template member and inline operators, which G++ puts in COMDAT sections, and a type
	// that a function returns before the file defines it.
	const CompiledProgram CPP_PROGRAM = {"mipsel-linux-gnu-g++", "g++-mipsel-linux-gnu", "ring.cpp", R"(
template <typename T, int N>
struct Ring
{
	T items[N];
	int head;
	void push(T value) { items[head] = value; head = (head + 1) % N; }
};
struct Vec
{
	int x, y;
	Vec operator+(const Vec& o) const { Vec r = {x + o.x, y + o.y}; return r; }
	bool operator==(const Vec& o) const;
	int operator[](int i) const { return i ? y : x; }
	int operator()(int a) const { return a * x; }
};
bool Vec::operator==(const Vec& o) const { return x == o.x && y == o.y; }
Ring<int, 5> ring;
Vec total;
int filler[4] = {1, 2, 3, 4};
extern const unsigned int layout[] = {
	sizeof(Ring<int, 5>), __builtin_offsetof(Ring<int, 5>, items), __builtin_offsetof(Ring<int, 5>, head),
	sizeof(Vec), __builtin_offsetof(Vec, x), __builtin_offsetof(Vec, y)};
int run(int v)
{
	ring.push(v);
	Vec a = {v, v};
	total = total + a;
	return (total == a) + total[1] + total(2) + filler[v & 3] + (int)layout[0];
}
)",
		"_Z3runi", {{"Ring", {"items", "head"}}, {"Vec", {"x", "y"}}}};

	enum class Debugging
	{
		// -gstabs: STABS texts inside the .mdebug that `as -mdebug` writes.
		STABS,
		// No debugging option: only what the assembler itself records in .mdebug.
		NATIVE,
	};

	bool RunTool(const std::vector<std::string>& arguments)
	{
		const kvex::test::ProcessRun run = kvex::test::RunProcess(arguments);
		EXPECT_TRUE(run.ExitedWith(0)) << arguments[0] << " failed: " << run.error << run.output;
		return run.ExitedWith(0);
	}

	// GCC 12 writes its line numbers as differences ($LM1-$LFBB1), which `as -mdebug` cannot put
	// into .mdebug: the plain labels instead.
	std::string PlainLineLabels(const std::string& assembly)
	{
		static const std::regex difference(R"((\$LM\d+)-\$LFBB\d+)");
		return std::regex_replace(assembly, difference, "$1");
	}

	// Compiles, assembles and links the program into an ELF in the folder; none on failure.
	std::optional<std::string> Build(const kvex::test::TempDir& folder, const CompiledProgram& program, Debugging debugging)
	{
		const std::string source = folder.file(program.file_name);
		const std::string assembly = folder.file("program.s");
		const std::string object = folder.file("program.o");
		const std::string elf = folder.file("program.elf");
		kvex::test::WriteFile(source, program.source);
		std::vector<std::string> compile = {program.compiler, "-O1", "-fno-inline", "-mno-abicalls", "-fno-pic", "-G0", "-S",
			source, "-o", assembly};
		if (debugging == Debugging::STABS)
			compile.push_back("-gstabs");
		if (!RunTool(compile))
			return std::nullopt;
		kvex::test::WriteFile(assembly, PlainLineLabels(kvex::test::ReadFile(assembly)));
		if (!RunTool({"mipsel-linux-gnu-as", "-mdebug", assembly, "-o", object}) ||
			!RunTool({"mipsel-linux-gnu-ld", "-static", "-e", program.entry, TEXT_ADDRESS, object, "-o", elf}))
			return std::nullopt;
		return elf;
	}

	struct NmSymbol
	{
		std::uint32_t address = 0;
		std::uint32_t size = 0;
		char type = 0;
		std::string name;

		bool is_code() const { return std::string_view("TtWw").find(type) != std::string_view::npos; }
		bool is_data() const { return std::string_view("BbDdRrVv").find(type) != std::string_view::npos; }
	};

	// The symbols that `nm -S` gives a size.
	std::vector<NmSymbol> SizedSymbols(const std::string& elf)
	{
		const kvex::test::ProcessRun run = kvex::test::RunProcess({"mipsel-linux-gnu-nm", "-S", elf});
		EXPECT_TRUE(run.ExitedWith(0)) << run.output;
		static const std::regex line(R"(^([0-9a-f]{8}) ([0-9a-f]{8}) (\w) (\S+)$)");
		std::vector<NmSymbol> symbols;
		std::istringstream lines(run.output);
		std::string text;
		std::smatch m;
		while (std::getline(lines, text))
		{
			if (std::regex_match(text, m, line))
				symbols.push_back({static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)),
					static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16)), m[3].str()[0], m[4]});
		}
		return symbols;
	}

	// The compiler's own sizeof and offsetof values, from the program's data.
	std::vector<std::uint32_t> LayoutTable(const ccc::ElfImage& elf, const std::vector<NmSymbol>& symbols)
	{
		std::vector<std::uint32_t> values;
		for (const NmSymbol& symbol : symbols)
		{
			if (symbol.name != LAYOUT_TABLE)
				continue;
			const std::optional<std::span<const std::uint8_t>> bytes = elf.bytes_at_address(symbol.address, symbol.size);
			EXPECT_TRUE(bytes.has_value());
			for (std::size_t at = 0; bytes && at + 4 <= bytes->size(); at += 4)
				values.push_back(static_cast<std::uint32_t>((*bytes)[at]) | ((*bytes)[at + 1] << 8) |
								 ((*bytes)[at + 2] << 16) | (static_cast<std::uint32_t>((*bytes)[at + 3]) << 24));
		}
		return values;
	}

	void ExpectFunctionsAsNmLists(const ccc::SymbolDatabase& database, const std::vector<NmSymbol>& symbols)
	{
		std::size_t functions = 0;
		for (const NmSymbol& symbol : symbols)
		{
			if (!symbol.is_code())
				continue;
			functions++;
			const ccc::Function* found = nullptr;
			for (const ccc::Function& function : database.functions)
			{
				if (function.name() == symbol.name && function.address() == symbol.address)
					found = &function;
			}
			ASSERT_NE(found, nullptr) << symbol.name;
			EXPECT_EQ(found->size(), symbol.size) << symbol.name;
		}
		EXPECT_GE(functions, 3u);
		// No function where nm has none of that name: the debugging values of COMDAT functions
		// are not relocated, and must not make functions at the addresses they name.
		for (const ccc::Function& function : database.functions)
		{
			bool listed = false;
			for (const NmSymbol& symbol : symbols)
				listed |= symbol.is_code() && symbol.name == function.name() && symbol.address == function.address();
			EXPECT_TRUE(listed) << function.name() << " at " << std::hex << function.address();
		}
	}

	void ExpectGlobalsAsNmLists(const ccc::SymbolDatabase& database, const std::vector<NmSymbol>& symbols)
	{
		for (const NmSymbol& symbol : symbols)
		{
			if (!symbol.is_data())
				continue;
			const ccc::Symbol* global = database.any_symbol_named(symbol.name, ccc::GLOBAL_VARIABLE);
			ASSERT_NE(global, nullptr) << symbol.name;
			EXPECT_EQ(global->address(), symbol.address) << symbol.name;
			EXPECT_EQ(global->size(), symbol.size) << symbol.name;
		}
	}

	void ExpectStructsAsTheCompilerLaysThemOut(const ccc::SymbolDatabase& database, const CompiledProgram& program,
		const std::vector<std::uint32_t>& layout)
	{
		std::size_t next = 0;
		for (const SourceStruct& source : program.structs)
		{
			SCOPED_TRACE(source.name);
			ASSERT_LE(next + 1 + source.members.size(), layout.size());
			// One data type of the name: a declaration before the definition makes no second one.
			const ccc::DataType* data_type = nullptr;
			for (const ccc::DataType& candidate : database.data_types)
			{
				if (candidate.name() != source.name)
					continue;
				EXPECT_EQ(data_type, nullptr) << "a second data type";
				data_type = &candidate;
			}
			ASSERT_NE(data_type, nullptr);
			const ccc::ast::Node* node = data_type->type();
			ASSERT_NE(node, nullptr);
			EXPECT_EQ(static_cast<std::uint32_t>(node->computed_size), layout[next++]);
			ASSERT_EQ(node->descriptor, ccc::ast::STRUCT_OR_UNION);
			const ccc::ast::StructOrUnion& structure = node->as<ccc::ast::StructOrUnion>();
			ASSERT_EQ(structure.fields.size(), source.members.size());
			for (std::size_t i = 0; i < source.members.size(); i++)
			{
				EXPECT_EQ(structure.fields[i]->name, source.members[i]);
				EXPECT_EQ(static_cast<std::uint32_t>(structure.fields[i]->offset_bytes), layout[next++])
					<< source.members[i];
			}
		}
		EXPECT_EQ(next, layout.size());
	}

	void CheckProgram(const CompiledProgram& program)
	{
		const kvex::test::ProcessRun probe = kvex::test::RunProcess({program.compiler, "--version"});
		if (!probe.started)
			GTEST_SKIP() << program.compiler << " is missing: the package " << program.package << " brings it";

		for (const Debugging debugging : {Debugging::STABS, Debugging::NATIVE})
		{
			SCOPED_TRACE(debugging == Debugging::STABS ? "STABS" : "native .mdebug");
			const kvex::test::TempDir folder;
			const std::optional<std::string> path = Build(folder, program, debugging);
			ASSERT_TRUE(path.has_value());
			const std::string image = kvex::test::ReadFile(*path);
			ccc::Outcome<std::unique_ptr<ccc::SymbolFile>> file =
				ccc::read_symbol_file(std::vector<std::uint8_t>(image.begin(), image.end()), "program.elf");
			ASSERT_TRUE(file.success()) << MessageOf(file);
			ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*file)->all_tables();
			ASSERT_TRUE(tables.success()) << MessageOf(tables);

			ccc::SymbolDatabase database;
			CccWarningCapture capture;
			const ccc::Outcome<ccc::SymbolHandle<ccc::Module>> module =
				ccc::import_tables_into_database(database, *tables, "program.elf", ccc::NO_ADDRESS, DEBUGGER_FLAGS, {}, nullptr);
			ASSERT_TRUE(module.success()) << MessageOf(module);
			EXPECT_EQ(capture.Warnings(), std::vector<std::string>());
			EXPECT_EQ(capture.Errors(), std::vector<std::string>());

			const std::vector<NmSymbol> symbols = SizedSymbols(*path);
			ExpectFunctionsAsNmLists(database, symbols);
			ExpectGlobalsAsNmLists(database, symbols);
			if (debugging == Debugging::STABS)
			{
				const ccc::ElfImage& elf = static_cast<const ccc::ElfSymbolFile&>(**file).elf();
				ExpectStructsAsTheCompilerLaysThemOut(database, program, LayoutTable(elf, symbols));
			}
		}
	}
} // namespace

TEST(CccCompiledProgram, CImportsAsNmAndTheCompilerSay)
{
	CheckProgram(C_PROGRAM);
}

TEST(CccCompiledProgram, CppImportsAsNmAndTheCompilerSay)
{
	CheckProgram(CPP_PROGRAM);
}
