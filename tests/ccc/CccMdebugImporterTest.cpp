/*
 * Imports whole symbol tables and checks the database they leave: addresses settled with the help
 * of external symbols, type names tied to data types, computed sizes, and the warnings or errors
 * given on the way. Where a test needs a section, it writes one with MdebugBuilder and runs it
 * through an Import, which has a database of its own; the offset given to the builder must match
 * the one given to Run unless moving the section is the point. Two tests call name resolution and
 * sizing directly on hand-built nodes. The last two read an ELF fixture and import its tables
 * together into one module.
 */
#include "ccc/mdebug_importer.h"
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"

#include "CccFixtures.h"
#include "CccImageBytes.h"
#include "MdebugBuilder.h"
#include "ReadelfListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using kvex::test::CccWarningCapture;
	using kvex::test::MdebugBuilder;
	using kvex::test::MdebugFileSpec;
	using kvex::test::MdebugSymbolSpec;
	using kvex::test::MessageOf;
	using kvex::test::Stab;
	namespace ast_build = kvex::test::ccc_ast;

	// Type 1 as a range over the 32-bit signed values, which gives it a size of 4. Type numbers
	// belong to one file, so a file whose symbols refer to type 1 carries its own copy, ahead of
	// its use.
	constexpr const char* INT = "int:t1=r1;-2147483648;2147483647;";

	using kvex::test::View;

	// For a procedure the value is its address; the last field is the symbol's index, which is 0
	// for a symbol that is not a stab.
	MdebugSymbolSpec Proc(const char* name, std::int32_t address, std::uint32_t type = ccc::SYMBOL_TYPE_PROC)
	{
		return {name, address, type, ccc::SC_TEXT, 0};
	}

	// Here the value is the function's size, not the address where it ends.
	MdebugSymbolSpec End(const char* name, std::int32_t size) { return {name, size, ccc::SYMBOL_TYPE_END, ccc::SC_TEXT, 0}; }

	// A function as a compiler writes it: PROC, the F definition, END and the empty N_FUN.
	std::vector<MdebugSymbolSpec> FunctionSymbols(const char* name, std::int32_t address, std::int32_t size)
	{
		// The F text returns type 1, so INT has to be in the same file before these symbols. The
		// address appears twice, in PROC and in F, and the size twice, in END and in the empty
		// N_FUN.
		return {Proc(name, address), Stab(ccc::N_FUN, std::string(name) + ":F1", address, ccc::SYMBOL_TYPE_LABEL, ccc::SC_TEXT),
			End(name, size), Stab(ccc::N_FUN, "", size)};
	}

	// Holds one database and the settings for importing into it. The tests make a new one for each
	// case, so addresses discarded in one case cannot affect the next.
	class Import
	{
	public:
		explicit Import(std::uint32_t flags = 0)
			: m_build(m_database, "MIPS Debug Symbol Table")
			, m_flags(flags)
		{
			// The module must be chosen before Run asks the builder for the origin, so that the
			// symbols come in under game.elf.
			m_module = m_build.Module("game.elf");
			m_build.InModule(m_module);
		}

		ccc::Outcome<void> Run(const std::string& image, std::int32_t section_offset, const std::uint8_t* interrupt = nullptr)
		{
			// The view does not copy the image. Passing the result of Build directly is fine,
			// since a temporary lives until the whole call has returned.
			return ccc::mdebug_import_table(m_database, View(image), section_offset, m_build.Origin(), m_flags, {},
				interrupt);
		}

		ccc::SymbolDatabase& Database() { return m_database; }
		ccc::SymbolOrigin Origin() { return m_build.Origin(); }

		// Gives the first symbol of that name, or null. Callers that read through the result rely
		// on the import having made it.
		template <typename Kind>
		const Kind* Named(const ccc::SymbolKindList<Kind>& list, const std::string& name)
		{
			for (const Kind& symbol : list)
			{
				if (symbol.name() == name)
					return &symbol;
			}
			return nullptr;
		}

	private:
		ccc::SymbolDatabase m_database;
		kvex::test::CccDatabaseBuilder m_build;
		ccc::SymbolHandle<ccc::Module> m_module;
		std::uint32_t m_flags;
	};

	// A textual account of what an import made, for comparing two imports.
	std::string DescribeDatabase(const ccc::SymbolDatabase& database)
	{
		// Writes no handles and no origins, so two databases filled by separate imports give the
		// same text when their contents agree. Numbers come out in decimal, so 0x1000 reads 4096.
		std::ostringstream out;
		// 99 stands for a missing list, so a function without known parameters does not look like
		// one with none.
		for (const ccc::Function& f : database.functions)
			out << "function " << f.name() << " " << f.address() << " " << f.size() << " " << f.frame_size << " "
				<< (f.parameters ? f.parameters->size() : 99) << " " << (f.locals ? f.locals->size() : 99) << " "
				<< f.subfile_path << "\n";
		for (const ccc::GlobalVariable& g : database.global_variables)
			out << "global " << g.name() << " " << g.address() << " " << g.size() << " " << g.location << "\n";
		for (const ccc::LocalVariable& l : database.local_variables)
			out << "local " << l.name() << " " << l.address() << " " << l.storage.index() << " " << l.live_start << " "
				<< l.live_end << "\n";
		for (const ccc::ParameterVariable& p : database.parameter_variables)
			out << "parameter " << p.name() << " " << p.storage.index() << "\n";
		// -2 marks a data type without a type node, apart from -1, which is the computed size of a
		// type whose size is unknown.
		for (const ccc::DataType& d : database.data_types)
			out << "type " << d.name() << " " << (d.type() ? d.type()->computed_size : -2) << " " << d.defining_files.size()
				<< "\n";
		for (const ccc::SourceFile& s : database.source_files)
			out << "file " << s.name() << " " << s.address() << " " << s.compile_dir << " " << s.recorded_path << "\n";
		return out.str();
	}
} // namespace

TEST(CccMdebugImporter, InterruptAndEmptySections)
{
	MdebugBuilder one_file;
	one_file.File({.Path = "a.c", .Symbols = {Stab(ccc::N_LSYM, INT)}});
	const std::string image = one_file.Build(0x10);
	// A stop is asked for by this exact value. The other byte, 0xFE, is not zero either, and the
	// import must run through with it.
	const std::uint8_t stop = ccc::INTERRUPT_REQUESTED;
	const std::uint8_t go = 0xFE;
	{
		Import import;
		// The flag is looked at before the first file is added, so a stopped import leaves no
		// source file behind.
		EXPECT_EQ(MessageOf(import.Run(image, 0x10, &stop)), "Operation interrupted by user.");
		EXPECT_EQ(import.Database().source_files.size(), 0);
	}
	{
		Import import;
		EXPECT_TRUE(import.Run(image, 0x10, &go).success());
		EXPECT_EQ(import.Database().source_files.size(), 1);
	}
	{
		Import import;
		MdebugBuilder no_files;
		no_files.External({"x"});
		// With no files to go through, the stop flag has no effect and the import succeeds. The
		// lone external makes no symbol either.
		EXPECT_TRUE(import.Run(no_files.Build(0x10), 0x10, &stop).success());
		// Only the test's own source and module.
		EXPECT_EQ(import.Database().size_signature(), 2u);
	}
}

TEST(CccMdebugImporter, GlobalVariablesTakeTheirPlaceFromExternals)
{
	MdebugBuilder builder;
	// The G stabs carry no address of their own; it must come from an external of the same name.
	// The S stab is static and brings its own address and storage class.
	builder.File({.Path = "a.c",
		.Symbols = {Stab(ccc::N_LSYM, INT), Stab(ccc::N_GSYM, "counter:G1"), Stab(ccc::N_GSYM, "lonely:G1"),
			Stab(ccc::N_STSYM, "stat:S1", 0x500000, ccc::SYMBOL_TYPE_STATIC, ccc::SC_DATA)}});
	builder.External({"counter", 0x400100, ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_SBSS, 0xFFFFF});
	// This external has a value, but its class is undefined. The value must not be taken: lonely
	// ends with no address and location NIL.
	builder.External({"lonely", 0x400200, ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_UNDEFINED, 0xFFFFF});
	Import import;
	ASSERT_TRUE(import.Run(builder.Build(0), 0).success());
	const auto& globals = import.Database().global_variables;
	const ccc::GlobalVariable* counter = import.Named(globals, "counter");
	EXPECT_EQ(counter->address(), 0x400100u);
	EXPECT_EQ(counter->location, ccc::SBSS);
	// The size comes from the variable's type, int, since neither the stab nor the external states
	// one.
	EXPECT_EQ(counter->size(), 4u);
	const ccc::GlobalVariable* lonely = import.Named(globals, "lonely");
	EXPECT_EQ(lonely->address(), ccc::NO_ADDRESS);
	EXPECT_EQ(lonely->location, ccc::NIL);
	const ccc::GlobalVariable* stat = import.Named(globals, "stat");
	EXPECT_EQ(stat->address(), 0x500000u);
	EXPECT_EQ(stat->location, ccc::DATA);
	EXPECT_EQ(stat->storage_class, 3u);
	// The variable without an address is still listed with its source file.
	EXPECT_EQ(import.Database().source_files.symbol_at(0).global_handles.size(), 3u);

	MdebugBuilder text_global;
	// A storage class on the G stab itself is checked too, and TEXT cannot hold a variable. This
	// fails the whole import, not just the one symbol.
	text_global.File({.Path = "a.c",
		.Symbols = {Stab(ccc::N_LSYM, INT), Stab(ccc::N_GSYM, "code:G1", 0, ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_TEXT)}});
	Import failing;
	EXPECT_EQ(MessageOf(failing.Run(text_global.Build(0), 0)), "Invalid global variable location.");
}

TEST(CccMdebugImporter, SameNameAndWrongAddressPasses)
{
	// Both files define f at 0x1000, and the external agrees with that address. The parameter
	// moves the first file's own start, which is what the two cases below differ in.
	auto two_files = [](std::uint32_t first_file_address) {
		MdebugBuilder builder;
		std::vector<MdebugSymbolSpec> first = {Stab(ccc::N_LSYM, INT)};
		for (auto& s : FunctionSymbols("f", 0x1000, 8))
			first.push_back(s);
		builder.File({.Path = "a.c", .Address = first_file_address, .Symbols = first});
		std::vector<MdebugSymbolSpec> second = {Stab(ccc::N_LSYM, INT)};
		for (auto& s : FunctionSymbols("f", 0x1000, 8))
			second.push_back(s);
		builder.File({.Path = "b.c", .Address = 0x1000, .Symbols = second});
		builder.External(Proc("f", 0x1000));
		return builder.Build(0);
	};
	{
		// The first file starts at 0x800, below the function. With that, the flag lets one f keep
		// 0x1000 and takes the address from the second, although both match the external by name.
		Import import(ccc::ONE_FUNCTION_PER_ADDRESS_NAME);
		ASSERT_TRUE(import.Run(two_files(0x800), 0).success());
		const auto& functions = import.Database().functions;
		ASSERT_EQ(functions.size(), 2);
		EXPECT_EQ(functions.symbol_at(0).address(), 0x1000u);
		EXPECT_EQ(functions.symbol_at(1).address(), ccc::NO_ADDRESS);
	}
	{
		// Without a source file below the address both keep it, and the external confirms both.
		Import import(ccc::ONE_FUNCTION_PER_ADDRESS_NAME);
		ASSERT_TRUE(import.Run(two_files(0x1000), 0).success());
		EXPECT_EQ(import.Database().functions.symbol_at(0).address(), 0x1000u);
		EXPECT_EQ(import.Database().functions.symbol_at(1).address(), 0x1000u);
	}

	// Puts two functions of different names at 0x2000 and one external there. The external's name
	// is the evidence for which function really has the address.
	auto a_and_b = [](const char* external) {
		MdebugBuilder builder;
		std::vector<MdebugSymbolSpec> symbols = {Stab(ccc::N_LSYM, INT)};
		for (const char* name : {"a", "b"})
		{
			for (auto& s : FunctionSymbols(name, 0x2000, 8))
				symbols.push_back(s);
		}
		builder.File({.Path = "a.c", .Address = 0x2000, .Symbols = symbols});
		builder.External(Proc(external, 0x2000));
		return builder.Build(0);
	};
	{
		CccWarningCapture warnings;
		Import import;
		ASSERT_TRUE(import.Run(a_and_b("a"), 0).success());
		EXPECT_EQ(import.Named(import.Database().functions, "a")->address(), 0x2000u);
		// The external is called a, so b loses its address. It stays in the database, because no
		// flag asks for functions without an address to be dropped.
		EXPECT_EQ(import.Named(import.Database().functions, "b")->address(), ccc::NO_ADDRESS);
		EXPECT_EQ(warnings.Warnings(),
			(std::vector<std::string>{"Discarding address of function symbol 'b' as it is probably incorrect."}));
	}
	{
		CccWarningCapture warnings;
		Import import;
		// The external matches neither name, so it cannot decide. The later function, b, then
		// keeps the address and a loses it.
		ASSERT_TRUE(import.Run(a_and_b("c"), 0).success());
		EXPECT_EQ(import.Named(import.Database().functions, "a")->address(), ccc::NO_ADDRESS);
		EXPECT_EQ(import.Named(import.Database().functions, "b")->address(), 0x2000u);
	}
}

TEST(CccMdebugImporter, FifteenDiscardsGiveTenNamedWarningsAndASummary)
{
	MdebugBuilder builder;
	std::vector<MdebugSymbolSpec> symbols = {Stab(ccc::N_LSYM, INT)};
	std::vector<std::string> names;
	// Sixteen functions share 0x3000 and there is no external to choose among them. The last, f15,
	// keeps the address, which leaves fifteen to be discarded.
	for (int i = 0; i < 16; i++)
		names.push_back("f" + std::to_string(i));
	for (const std::string& name : names)
	{
		for (auto& s : FunctionSymbols(name.c_str(), 0x3000, 4))
			symbols.push_back(s);
	}
	builder.File({.Path = "a.c", .Address = 0x3000, .Symbols = symbols});
	const std::string image = builder.Build(0);

	// Dropping must not change the warnings: both runs expect the same list, and the flag shows in
	// the number of functions left.
	for (const bool drop : {false, true})
	{
		CccWarningCapture warnings;
		Import import(drop ? static_cast<std::uint32_t>(ccc::DROP_ADDRESSLESS_FUNCTIONS) : 0u);
		ASSERT_TRUE(import.Run(image, 0).success());
		std::vector<std::string> expected;
		// The first ten discards, f0 to f9, are named. The other five, f10 to f14, share the one
		// summary line, so a bad file cannot flood the log.
		for (int i = 0; i < 10; i++)
			expected.push_back("Discarding address of function symbol 'f" + std::to_string(i) + "' as it is probably incorrect.");
		expected.push_back("Discarding more addresses of function symbols.");
		EXPECT_EQ(warnings.Warnings(), expected);
		// With the flag the fifteen functions without an address are removed, leaving f15; without
		// it they remain, with no address.
		EXPECT_EQ(import.Database().functions.size(), drop ? 1 : 16);
		EXPECT_EQ(import.Named(import.Database().functions, "f15")->address(), 0x3000u);
	}
}

TEST(CccMdebugImporter, TypeNamesResolveByNumberByNameOrToPlaceholders)
{
	MdebugBuilder builder;
	// Each global tries a different route. G1 refers to a number known in the file, xsfoo names a
	// struct that is defined here, and xsbar names one that is not. The last hides the same
	// missing name behind a pointer, so resolution has to descend into nested types.
	builder.File({.Path = "a.c",
		.Symbols = {Stab(ccc::N_LSYM, INT), Stab(ccc::N_LSYM, "foo:T2=s8a:1,0,32;b:1,32,32;;"),
			Stab(ccc::N_GSYM, "by_number:G1"), Stab(ccc::N_GSYM, "by_name:G3=xsfoo:"),
			Stab(ccc::N_GSYM, "missing:G4=xsbar:"), Stab(ccc::N_GSYM, "again:G5=*6=xsbar:")}});
	builder.External({"by_number", 0x100, ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_DATA, 0xFFFFF});
	builder.External({"by_name", 0x104, ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_DATA, 0xFFFFF});
	Import import;
	ASSERT_TRUE(import.Run(builder.Build(0), 0).success());
	ccc::SymbolDatabase& database = import.Database();

	const ccc::DataType* int_type = import.Named(database.data_types, "int");
	const ccc::DataType* foo = import.Named(database.data_types, "foo");
	const ccc::DataType* bar = import.Named(database.data_types, "bar");
	ASSERT_TRUE(int_type && foo && bar);
	EXPECT_TRUE(bar->placeholder);
	EXPECT_TRUE(bar->type()->as<ccc::ast::StructOrUnion>().is_struct);
	EXPECT_TRUE(foo->single_file);

	const ccc::ast::TypeName& number = import.Named(database.global_variables, "by_number")->type()->as<ccc::ast::TypeName>();
	// Once resolved, the node holds the handle of the data type and its unresolved part is gone.
	// The size then follows through the handle: 4 from int.
	EXPECT_EQ(number.data_type, int_type->handle());
	EXPECT_FALSE(number.by_name);
	EXPECT_EQ(number.unresolved, nullptr);
	EXPECT_EQ(number.computed_size, 4);
	EXPECT_EQ(import.Named(database.global_variables, "by_number")->size(), 4u);

	const ccc::ast::TypeName& name = import.Named(database.global_variables, "by_name")->type()->as<ccc::ast::TypeName>();
	EXPECT_EQ(name.data_type, foo->handle());
	// A match by name alone is marked as such and gives no size, even though foo is 8 bytes: the
	// name may belong to another struct in another file.
	EXPECT_TRUE(name.by_name);
	EXPECT_EQ(name.computed_size, -1);

	const ccc::ast::TypeName& missing = import.Named(database.global_variables, "missing")->type()->as<ccc::ast::TypeName>();
	EXPECT_EQ(missing.data_type, bar->handle());
	const ccc::ast::Node& again = *import.Named(database.global_variables, "again")->type();
	// The pointer has size 4 whatever it points at, so the placeholder beneath it does not make
	// the size unknown.
	EXPECT_EQ(again.as<ccc::ast::PointerOrReference>().value_type->as<ccc::ast::TypeName>().data_type, bar->handle());
	EXPECT_EQ(again.computed_size, 4);
	// Both uses of bar must share one placeholder; a second one would split one missing type in
	// two.
	EXPECT_EQ(std::count_if(database.data_types.begin(), database.data_types.end(),
				  [](const ccc::DataType& d) { return d.name() == "bar"; }),
		1);
}

TEST(CccMdebugImporter, UnresolvedNamesWarnOrFail)
{
	for (const bool strict : {false, true})
	{
		ccc::SymbolDatabase database;
		kvex::test::CccDatabaseBuilder build(database);
		// The node is built by hand with a name and a number that nothing in the database matches,
		// so both ways of finding the type fail.
		const auto file = build.SourceFile("a.c");
		ccc::ast::TypeName node;
		node.unresolved = std::make_unique<ccc::ast::UnresolvedTypeName>();
		node.unresolved->type_name = "ghost";
		node.unresolved->source_file = file;
		node.unresolved->type_number = {3, 9};
		CccWarningCapture warnings;
		const ccc::SymbolOrigin origin = build.Origin();
		// The initialisers are the database, the origin, the importer flags and the result. The
		// result starts as success, and a failure is recorded there rather than returned.
		ccc::TypeNameResolution resolution{database, origin, strict ? ccc::FAIL_ON_PARSE_PROBLEMS : 0u, {}};
		ccc::resolve_stabs_type_names(node, resolution);
		const std::string message = "Unresolved reference type name 'ghost' with STABS type number (3,9).";
		EXPECT_EQ(MessageOf(resolution.result), strict ? message : "(success)");
		// The same text is used either way. A strict run puts it in the result and logs nothing, a
		// lenient one logs it and goes on.
		EXPECT_EQ(warnings.Warnings(), strict ? std::vector<std::string>{} : std::vector<std::string>{message});
		// A failed look-up leaves the unresolved part in place, so the name and number are still
		// there to inspect.
		EXPECT_NE(node.unresolved, nullptr);

		// A name that names the struct being defined is left alone.
		ccc::ast::TypeName self;
		// This origin must be passed over before any look-up: even the strict flag gives no error
		// for a name nothing defines.
		self.origin = ccc::ast::TYPE_NAME_THIS;
		self.unresolved = std::make_unique<ccc::ast::UnresolvedTypeName>();
		self.unresolved->type_name = "ghost";
		ccc::TypeNameResolution quiet{database, origin, ccc::FAIL_ON_PARSE_PROBLEMS, {}};
		ccc::resolve_stabs_type_names(self, quiet);
		EXPECT_TRUE(quiet.result.success());
	}
}

TEST(CccMdebugImporter, TypeSizes)
{
	ccc::SymbolDatabase database;
	kvex::test::CccDatabaseBuilder build(database);
	// 96 bits make 12 bytes, the figure the expected sizes below are derived from.
	auto s = ast_build::Struct({});
	s->bit_size = 96;
	const auto big = build.DataType("big", std::move(s));
	const auto typedef_by_number = build.DataType("alias", ast_build::ResolvedTypeName(big));

	struct Case
	{
		const char* what;
		std::unique_ptr<ccc::ast::Node> node;
		std::int32_t expected;
	};
	std::vector<Case> cases;
	// Ten elements of 12 bytes give 120.
	auto array = ast_build::Array(ast_build::ResolvedTypeName(big), 10);
	cases.push_back({"array of 10", std::move(array), 120});
	cases.push_back({"pointer", ast_build::Pointer(ast_build::ResolvedTypeName(big)), 4});
	// The size is found through two links: the node names alias, and alias names big, which has 12
	// bytes.
	cases.push_back({"by number", ast_build::ResolvedTypeName(typedef_by_number), 12});
	// The same type reached by name has no size, in keeping with by_name in the test above.
	cases.push_back({"by name", ast_build::ResolvedTypeName(big, true), -1});
	cases.push_back({"enum", ast_build::Enum({}), 4});
	cases.push_back({"bool", ast_build::BuiltIn(ccc::ast::BOOL_8), 1});
	// A struct without a recorded bit size comes out as 0, not as -1, so it counts as sized.
	cases.push_back({"struct of unknown size", ast_build::Struct({}), 0});
	cases.push_back({"function", ast_build::Function(nullptr, std::nullopt), -1});
	// 12 times 0x7FFFFFFF is 25769803764, far beyond 32 bits. The result must be the unknown size,
	// not a wrapped number.
	cases.push_back({"array overflowing 32 bits", ast_build::Array(ast_build::ResolvedTypeName(big), 0x7FFFFFFF), -1});
	for (Case& c : cases)
	{
		ccc::compute_type_sizes(*c.node, database);
		EXPECT_EQ(c.node->computed_size, c.expected) << c.what;
		// The mark stays set on a node whose size could not be found and is cleared on one that
		// got a size, so it has to agree with the sign of the expected value.
		EXPECT_EQ(c.node->sizing_in_progress != 0, c.expected < 0) << c.what;
	}

	// A type that names itself ends; a typedef chain longer than 200 links leaves its size unknown.
	const auto self = build.DataType("self", nullptr);
	// The type can be assigned only after the data type exists, because it refers to that type's
	// own handle.
	database.data_types.find_by_handle(self)->assign_type(ast_build::ResolvedTypeName(self));
	ccc::compute_type_sizes(*database.data_types.find_by_handle(self)->type(), database);
	EXPECT_EQ(database.data_types.find_by_handle(self)->type()->computed_size, -1);

	// The two lengths lie on either side of the limit: 150 links still reach the 4 bytes of t0,
	// while 400 give up with -1.
	for (const std::int32_t links : {150, 400})
	{
		ccc::SymbolDatabase chain_database;
		kvex::test::CccDatabaseBuilder chain(chain_database);
		auto base = ast_build::BuiltIn(ccc::ast::SIGNED_32);
		ccc::SymbolHandle<ccc::DataType> previous = chain.DataType("t0", std::move(base));
		// Each type names the one before it, and top names the last, so sizing top has to walk the
		// whole chain down to t0.
		for (std::int32_t i = 1; i <= links; i++)
			previous = chain.DataType("t" + std::to_string(i), ast_build::ResolvedTypeName(previous));
		auto top = ast_build::ResolvedTypeName(previous);
		ccc::compute_type_sizes(*top, chain_database);
		EXPECT_EQ(top->computed_size, links < 200 ? 4 : -1) << links;
	}
}

TEST(CccMdebugImporter, AMovedSectionImportsTheSame)
{
	MdebugBuilder builder;
	std::vector<MdebugSymbolSpec> symbols = {Stab(ccc::N_SO, "/src/", 0x1000, ccc::SYMBOL_TYPE_LABEL, ccc::SC_TEXT),
		Stab(ccc::N_LSYM, INT), Stab(ccc::N_LSYM, "pair:T2=s8a:1,0,32;b:1,32,32;;"), Stab(ccc::N_GSYM, "g:G2")};
	ccc::MdebugProcedureDescriptor pd;
	// Four symbols are in the list so far, so the descriptor points at index 4, where the PROC of
	// main is about to go.
	pd.symbol_index = static_cast<std::uint32_t>(symbols.size());
	pd.frame_size = 24;
	for (auto& s : FunctionSymbols("main", 0x1000, 0x20))
		symbols.push_back(s);
	// Index 4 + 2 is just after main's PROC and F, so the parameter falls inside the function.
	// Inserting behind the PROC keeps the descriptor's index right.
	symbols.insert(symbols.begin() + static_cast<std::ptrdiff_t>(pd.symbol_index) + 2, Stab(ccc::N_PSYM, "argc:p1", 16));
	builder.File({.Path = "a.c", .Address = 0x1000, .Symbols = symbols, .Procedures = {pd}});
	builder.External({"g", 0x2000, ccc::SYMBOL_TYPE_GLOBAL, ccc::SC_DATA, 0xFFFFF});
	builder.External(Proc("main", 0x1000));

	Import in_place;
	ASSERT_TRUE(in_place.Run(builder.Build(0x100), 0x100).success());
	Import moved;
	CccWarningCapture warnings;
	// The offsets inside the section are still those for 0x100 while the data lies at 0x180. The
	// importer has to work out the shift of 0x80 by itself, and says so in one warning.
	ASSERT_TRUE(moved.Run(builder.BuildMoved(0x100, 0x180), 0x180).success());
	EXPECT_EQ(warnings.Warnings().size(), 1u);
	const std::string described = DescribeDatabase(in_place.Database());
	EXPECT_EQ(DescribeDatabase(moved.Database()), described);
	// Two empty databases would also compare equal, so known lines are checked as well: main at
	// 0x1000 (4096), size 0x20 (32), frame 24, one parameter and no locals.
	EXPECT_NE(described.find("function main 4096 32 24 1 0 "), std::string::npos) << described;
	// g sits at 0x2000 (8192) and takes its 8 bytes from the struct pair.
	EXPECT_NE(described.find("global g 8192 8 1"), std::string::npos) << described;
}

namespace
{
	// The GNU-built two-file program: main.c and util.c (see tests/ccc/fixtures/program_*.s).
	struct Program
	{
		// The file is declared first and so destroyed last, after the tables that were made from
		// it.
		std::unique_ptr<ccc::SymbolFile> file;
		std::vector<std::unique_ptr<ccc::SymbolTable>> tables;
	};

	// Takes the bytes by value, so a caller can pass a copy and keep its own for later changes.
	// Moving the file pointer into the result leaves the file object where it was, and the tables
	// are taken from it afterwards.
	Program ReadProgram(std::vector<std::uint8_t> bytes)
	{
		Program program;
		ccc::Outcome<std::unique_ptr<ccc::SymbolFile>> file = ccc::read_symbol_file(std::move(bytes), "program.elf");
		EXPECT_TRUE(file.success()) << MessageOf(file);
		program.file = std::move(*file);
		ccc::Outcome<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = program.file->all_tables();
		EXPECT_TRUE(tables.success()) << MessageOf(tables);
		program.tables = std::move(*tables);
		return program;
	}

	// Like Import::Named, for tests that hold a bare database. It returns the first match or null.
	template <typename Kind>
	const Kind* FindNamed(const ccc::SymbolKindList<Kind>& list, const std::string& name)
	{
		for (const Kind& symbol : list)
		{
			if (symbol.name() == name)
				return &symbol;
		}
		return nullptr;
	}
} // namespace

TEST(CccMdebugImporter, GnuProgramImportsWhatItsSourceDescribes)
{
	const kvex::test::ReadelfListing listing = kvex::test::ReadFixtureListing("program");
	// Expected addresses come from a readelf listing of the same fixture, an independent reader,
	// so they need not be written out here. A missing name fails the test, and 0u is returned just
	// to let it go on.
	auto address_of = [&](const std::string& name) {
		for (const auto& symbol : listing.symbols)
		{
			if (symbol.name == name)
				return symbol.value;
		}
		ADD_FAILURE() << "readelf lists no " << name;
		return 0u;
	};
	const Program program = ReadProgram(kvex::test::ReadFixtureBytes("program.elf"));
	ASSERT_EQ(program.tables.size(), 3u);

	ccc::SymbolDatabase database;
	CccWarningCapture warnings;
	const std::uint32_t flags = ccc::OMIT_MEMBER_FUNCTIONS | ccc::DROP_ADDRESSLESS_FUNCTIONS | ccc::ONE_FUNCTION_PER_ADDRESS_NAME;
	// Pins the numeric value of the three flags together, because the next test passes 0x2180 as a
	// plain number.
	ASSERT_EQ(flags, 0x2180u);
	ccc::Outcome<ccc::SymbolHandle<ccc::Module>> module =
		ccc::import_tables_into_database(database, program.tables, "program.elf", ccc::NO_ADDRESS, flags, {}, nullptr);
	ASSERT_TRUE(module.success()) << MessageOf(module);
	EXPECT_TRUE(warnings.Errors().empty());

	// Source files.
	const ccc::SourceFile* main_c = FindNamed(database.source_files, "/home/user/project/main.c");
	const ccc::SourceFile* util_c = FindNamed(database.source_files, "/home/user/project/util.c");
	ASSERT_TRUE(main_c && util_c);
	// The directory and the recorded path joined give the file's full name,
	// "/home/user/project/main.c".
	EXPECT_EQ(main_c->compile_dir, "/home/user/project/");
	EXPECT_EQ(main_c->recorded_path, "main.c");
	EXPECT_EQ(util_c->recorded_path, "util.c");
	// The start of a source file is the address of a function in it: helper for main.c and scale
	// for util.c. Block offsets further down are measured from here.
	EXPECT_EQ(main_c->address(), address_of("helper"));
	EXPECT_EQ(util_c->address(), address_of("scale"));

	// Functions, with the sizes and frames the assembler recorded.
	const ccc::Function* main_function = FindNamed(database.functions, "main");
	const ccc::Function* helper = FindNamed(database.functions, "helper");
	const ccc::Function* scale = FindNamed(database.functions, "scale");
	ASSERT_TRUE(main_function && helper && scale);
	EXPECT_EQ(main_function->address(), address_of("main"));
	EXPECT_EQ(main_function->size(), 24u);
	EXPECT_EQ(main_function->frame_size, 40);
	EXPECT_EQ(main_function->source_file, main_c->handle());
	EXPECT_EQ(helper->storage_class, 3u);
	EXPECT_EQ(helper->frame_size, 0);
	// helper's path is the included header, but its source_file would still be main.c; the path
	// records where the text of the function was written.
	EXPECT_EQ(helper->subfile_path, "include/inline.h");
	EXPECT_EQ(main_function->subfile_path, "main.c");
	EXPECT_EQ(scale->source_file, util_c->handle());
	// main belongs to main.c, yet part of its code comes from the header, so its subfile entries
	// must mention it.
	bool inline_entry = false;
	for (const ccc::SubfileEntry& entry : main_function->subfiles)
		inline_entry |= entry.path == "include/inline.h";
	EXPECT_TRUE(inline_entry);

	// Parameters of every descriptor.
	struct ParameterCase
	{
		// number is a stack offset when stack is true and a register number otherwise;
		// by_reference is compared for registers alone.
		const char* name;
		bool stack;
		std::int32_t number;
		bool by_reference;
	};
	const ParameterCase parameters[] = {{"argc", true, 40, false}, {"argv", false, 5, false}, {"out", false, 48, true},
		{"where", false, 6, true}};
	ASSERT_TRUE(main_function->parameters.has_value());
	// The rows are matched by position, so the parameters must be stored in their declared order,
	// and the count has to agree before the loop indexes them.
	ASSERT_EQ(main_function->parameters->size(), std::size(parameters));
	for (std::size_t i = 0; i < std::size(parameters); i++)
	{
		const ParameterCase& expected = parameters[i];
		const ccc::ParameterVariable* parameter = database.parameter_variables.find_by_handle((*main_function->parameters)[i]);
		ASSERT_NE(parameter, nullptr);
		EXPECT_EQ(parameter->name(), expected.name);
		EXPECT_EQ(parameter->function, main_function->handle());
		if (expected.stack)
		{
			EXPECT_EQ(std::get<ccc::StackStorage>(parameter->storage).stack_offset, expected.number);
		}
		else
		{
			EXPECT_EQ(std::get<ccc::RegisterStorage>(parameter->storage),
				(ccc::RegisterStorage{expected.number, expected.by_reference}))
				<< expected.name;
		}
	}
	// Parameters of both files share one list, so the link to the function is what shows that "by"
	// was filed under scale.
	EXPECT_EQ(FindNamed(database.parameter_variables, "by")->function, scale->handle());

	// Locals: stack, register, static (with its address and size) and one in an inner block.
	const ccc::LocalVariable* total = FindNamed(database.local_variables, "total");
	const ccc::LocalVariable* fast = FindNamed(database.local_variables, "fast");
	const ccc::LocalVariable* calls = FindNamed(database.local_variables, "calls");
	const ccc::LocalVariable* inner = FindNamed(database.local_variables, "inner");
	ASSERT_TRUE(total && fast && calls && inner);
	EXPECT_EQ(std::get<ccc::StackStorage>(total->storage).stack_offset, 16);
	EXPECT_EQ(std::get<ccc::RegisterStorage>(fast->storage).register_number, 17);
	// A static local is stored like a global, so it has a location, an address and a size, unlike
	// the stack and register locals above.
	EXPECT_EQ(std::get<ccc::GlobalStorage>(calls->storage).location, ccc::DATA);
	EXPECT_EQ(calls->address(), address_of("calls"));
	EXPECT_EQ(calls->size(), 4u);
	// Block offsets count from the source file's address.
	EXPECT_EQ(total->live_start, main_c->address() + 0);
	EXPECT_EQ(total->live_end, main_c->address() + 0xC);
	// inner lives from 4 to 8, within the 0 to 0xC of total, so nested blocks must not take over
	// each other's ranges.
	EXPECT_EQ(inner->live_start, main_c->address() + 4);
	EXPECT_EQ(inner->live_end, main_c->address() + 8);
	// The function lists its static and its inner-block local along with the others.
	EXPECT_EQ(main_function->locals->size(), 4u);

	// Globals with their places.
	const ccc::GlobalVariable* counter = FindNamed(database.global_variables, "counter");
	const ccc::GlobalVariable* hidden = FindNamed(database.global_variables, "hidden");
	ASSERT_TRUE(counter && hidden);
	EXPECT_EQ(counter->address(), address_of("counter"));
	EXPECT_EQ(counter->location, ccc::DATA);
	EXPECT_EQ(counter->size(), 4u);
	EXPECT_EQ(counter->source_file, main_c->handle());
	// hidden is static, so its class is 3, and its address must agree with the listing just as the
	// one of counter does.
	EXPECT_EQ(hidden->address(), address_of("hidden"));
	EXPECT_EQ(hidden->storage_class, 3u);
	EXPECT_EQ(hidden->size(), 4u);

	// Data types: the shared header type once with both files, the bit-field struct, the enum
	// and the self-referencing struct.
	const ccc::DataType* vec2 = FindNamed(database.data_types, "vec2");
	ASSERT_NE(vec2, nullptr);
	// Both files saw the same header, so their equal definitions merge into one type that lists
	// both, in import order.
	EXPECT_EQ(vec2->defining_files, (std::vector{main_c->handle(), util_c->handle()}));
	EXPECT_FALSE(vec2->single_file);
	EXPECT_EQ(vec2->type()->storage_class, ccc::ast::SC_TYPEDEF);
	EXPECT_EQ(vec2->type()->computed_size, 8);
	EXPECT_EQ(FindNamed(database.data_types, "int")->defining_files.size(), 2u);
	const ccc::ast::StructOrUnion& flags_struct = FindNamed(database.data_types, "flags")->type()->as<ccc::ast::StructOrUnion>();
	ASSERT_EQ(flags_struct.fields.size(), 3u);
	// Bit offsets add up from the fields before: this one starts at bit 1 and is 3 bits wide, so
	// the next starts at bit 4.
	EXPECT_EQ(flags_struct.fields[1]->as<ccc::ast::BitField>().bit_offset, 1);
	EXPECT_EQ(flags_struct.fields[1]->bit_size, 3);
	EXPECT_EQ(flags_struct.fields[2]->as<ccc::ast::BitField>().bit_offset, 4);
	EXPECT_EQ(FindNamed(database.data_types, "color")->type()->as<ccc::ast::Enum>().constants.size(), 3u);
	const ccc::ast::StructOrUnion& node = FindNamed(database.data_types, "node")->type()->as<ccc::ast::StructOrUnion>();
	EXPECT_TRUE(node.member_functions.empty()); // OMIT_MEMBER_FUNCTIONS
	// The pointer inside node must lead back to the data type itself, not to a placeholder or a
	// second copy.
	EXPECT_EQ(node.fields[0]->as<ccc::ast::PointerOrReference>().value_type->as<ccc::ast::TypeName>().data_type,
		FindNamed(database.data_types, "node")->handle());

	// The .symtab and section headers came in under the same module.
	EXPECT_EQ(database.modules.size(), 1);
	EXPECT_NE(FindNamed(database.sections, ".mdebug"), nullptr);
	// Functions may come from more than one table, and the import has to give them the single
	// module it returned.
	for (const ccc::Function& function : database.functions)
		EXPECT_EQ(function.module(), *module);
}

TEST(CccMdebugImporter, ASecondImportThatFailsUndoesOnlyItsOwnModule)
{
	std::vector<std::uint8_t> bytes = kvex::test::ReadFixtureBytes("program.elf");
	// ReadProgram receives a copy, which leaves bytes whole for the damaged second image.
	const Program first = ReadProgram(bytes);
	ccc::SymbolDatabase database;
	CccWarningCapture warnings;
	const ccc::Outcome<ccc::SymbolHandle<ccc::Module>> kept =
		ccc::import_tables_into_database(database, first.tables, "first", ccc::NO_ADDRESS, 0x2180, {}, nullptr);
	ASSERT_TRUE(kept.success()) << MessageOf(kept);
	// The text shows whether contents changed, and the signature whether the number of symbols
	// did. Both are taken before the second import, since either could miss what the other sees.
	const std::string before = DescribeDatabase(database);
	const std::uint32_t count = database.size_signature();

	// The second copy's .mdebug magic is broken.
	const ccc::ElfSection* mdebug = static_cast<const ccc::ElfSymbolFile&>(*first.file).elf().lookup_section(".mdebug");
	ASSERT_NE(mdebug, nullptr);
	// Flipping the bits of the section's first byte is sure to change it, and the section headers
	// stay intact, so the damage is not met until the tables are imported.
	bytes[mdebug->header.sh_offset] ^= 0xFF;
	const Program second = ReadProgram(bytes);
	// Another module name and base address make the second import distinct. Anything it added
	// before failing has to be taken back, without touching symbols of the first.
	EXPECT_EQ(MessageOf(ccc::import_tables_into_database(database, second.tables, "second", 0x100000, 0x2180, {}, nullptr)),
		"Invalid symbolic header.");
	EXPECT_EQ(DescribeDatabase(database), before);
	EXPECT_EQ(database.modules.size(), 1);
	// Comparing the handle, not just the count, shows that the module left is the first one.
	EXPECT_EQ(database.modules.symbol_at(0).handle(), *kept);
	// Only the second import's sources that did not exist yet are new.
	EXPECT_EQ(database.size_signature(), count);
}
