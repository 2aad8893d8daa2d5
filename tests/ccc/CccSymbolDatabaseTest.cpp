/*
 * Fills symbol databases through a builder and checks the queries and bulk changes on them:
 * finding by address or name, dropping a source or a module, moving one database into another,
 * merging equal data types, and keeping the links between files and their symbols. Handles are
 * what the tests hold on to, while pointers are fetched again by handle, because creating a symbol
 * may move the list it lives in. Where a query also reports the kind it found, the tests check
 * that kind along with the symbol.
 */
#include "ccc/ast.h"
#include "ccc/symbol_database.h"

#include "CccFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	using kvex::test::CccDatabaseBuilder;
	namespace ast = kvex::test::ccc_ast;

	// The name and kind a query reported, as one value, so that a single comparison covers both.
	// The stream operator below lets a failed comparison print them readably.
	struct Found
	{
		std::string name;
		ccc::SymbolKindFlags kind;
		bool operator==(const Found&) const = default;
	};

	std::ostream& operator<<(std::ostream& out, const Found& found) { return out << found.name << "/" << found.kind; }

	// Equality with this value says two things: the query returned null, and it left the kind it
	// was passed untouched at 0xDEAD.
	const Found NOTHING{"(none)", 0xDEAD};

	// Runs a query with the out-parameter preset to a marker, so that an untouched one shows.
	template <typename Query>
	Found Ask(Query query)
	{
		// The marker is not a kind that a query in these tests reports, so a value written on a
		// failed lookup would show up in the comparison.
		ccc::SymbolKindFlags kind = 0xDEAD;
		const ccc::Symbol* symbol = query(&kind);
		return symbol ? Found{symbol->name(), kind} : Found{"(none)", kind};
	}
} // namespace

TEST(CccSymbolDatabase, StartingAtAndNamedSearchTheKindsInOrder)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	// Three symbols share address 0x100, so the answer for it depends on the order in which kinds
	// are searched and not on the order of creation: the function wins although the global was
	// made first.
	build.Global("global", 0x100, 4);
	build.Function("function", 0x100, 8);
	build.Label("label", 0x100);
	build.Local("local", 0x200);
	build.Section(".text", 0x300, 0x10);
	build.DataType("type", nullptr);

	auto starting_at = [&](std::uint32_t address, ccc::SymbolKindFlags kinds) {
		return Ask([&](ccc::SymbolKindFlags* kind) { return database.any_symbol_starting_at(address, kinds, kind); });
	};
	auto named = [&](const char* name, ccc::SymbolKindFlags kinds) {
		return Ask([&](ccc::SymbolKindFlags* kind) { return database.any_symbol_named(name, kinds, kind); });
	};

	EXPECT_EQ(starting_at(0x100, ccc::ALL_SYMBOL_KINDS), (Found{"function", 0x2}));
	// Naming one kind in the mask uncovers the symbol that the function hid.
	EXPECT_EQ(starting_at(0x100, 0x4), (Found{"global", 0x4}));
	EXPECT_EQ(starting_at(0x100, 0x8), (Found{"label", 0x8}));
	EXPECT_EQ(starting_at(0x200, ccc::ALL_SYMBOL_KINDS), (Found{"local", 0x10}));
	EXPECT_EQ(starting_at(0x300, ccc::ALL_SYMBOL_KINDS), (Found{".text", 0x80}));
	// The address lies inside the function, which covers 0x100 to 0x107, but nothing starts there.
	EXPECT_EQ(starting_at(0x104, ccc::ALL_SYMBOL_KINDS), NOTHING);
	// These masks hold bits of kinds that neither query searches, and 0x261 is 0x1, 0x20, 0x40 and
	// 0x200 together. They give nothing even though 0x100 has three symbols and a data type called
	// "type" exists.
	for (const ccc::SymbolKindFlags unsearched : {0u, 0x1u, 0x20u, 0x40u, 0x200u, 0x261u})
	{
		EXPECT_EQ(starting_at(0x100, unsearched), NOTHING) << unsearched;
		EXPECT_EQ(named("type", unsearched), NOTHING) << unsearched;
	}

	EXPECT_EQ(named("label", ccc::ALL_SYMBOL_KINDS), (Found{"label", 0x8}));
	// Names are compared with case.
	EXPECT_EQ(named("Label", ccc::ALL_SYMBOL_KINDS), NOTHING);
	// A local variable is found by its address above but not by its name; a data type is not found
	// by name either.
	EXPECT_EQ(named("local", ccc::ALL_SYMBOL_KINDS), NOTHING);
	EXPECT_EQ(named("type", ccc::ALL_SYMBOL_KINDS), NOTHING);
	EXPECT_EQ(named("global", 0x2), NOTHING);
	// The mask 0x6 is function plus global. No function has this name, so the search goes on to
	// the global.
	EXPECT_EQ(named("global", 0x6), (Found{"global", 0x4}));
	// Without the out-parameter.
	EXPECT_NE(database.any_symbol_named("function", ccc::FUNCTION), nullptr);
}

// The query wants an address strictly above the given one. The lowest such address wins, and the
// order of kinds decides between symbols at the same address.
TEST(CccSymbolDatabase, AfterPrefersTheLowerAddressThenTheEarlierKind)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	build.Label("label", 0x100);
	build.Function("function", 0x100);
	build.Label("earlier label", 0x40);
	auto after = [&](std::uint32_t address, ccc::SymbolKindFlags kinds) {
		return Ask([&](ccc::SymbolKindFlags* kind) { return database.any_symbol_after(address, kinds, kind); });
	};
	// Function and label both sit at 0x100. The function is preferred although the label was
	// created first.
	EXPECT_EQ(after(0x40, ccc::ALL_SYMBOL_KINDS), (Found{"function", 0x2}));
	// From 0x3F the label at 0x40 is nearer than the function at 0x100, so address comes before
	// kind.
	EXPECT_EQ(after(0x3F, ccc::ALL_SYMBOL_KINDS), (Found{"earlier label", 0x8}));
	EXPECT_EQ(after(0x100, ccc::ALL_SYMBOL_KINDS), NOTHING);
	// The largest address has nothing after it, and the search must not wrap round to 0.
	EXPECT_EQ(after(0xFFFFFFFF, ccc::ALL_SYMBOL_KINDS), NOTHING);
	EXPECT_EQ(after(0x40, 0), NOTHING);

	ccc::SymbolDatabase second;
	CccDatabaseBuilder build2(second);
	// Here the label lies 4 bytes below the function, and again the lower address beats the
	// earlier kind.
	build2.Label("label", 0xFC);
	build2.Function("function", 0x100);
	// A function without an address must not turn up as one at a very high address, which the
	// query from 0x100 checks.
	build2.Function("no address", ccc::NO_ADDRESS);
	EXPECT_EQ(Ask([&](ccc::SymbolKindFlags* kind) { return second.any_symbol_after(0x10, ccc::ALL_SYMBOL_KINDS, kind); }),
		(Found{"label", 0x8}));
	EXPECT_EQ(Ask([&](ccc::SymbolKindFlags* kind) { return second.any_symbol_after(0x100, ccc::ALL_SYMBOL_KINDS, kind); }),
		NOTHING);
}

TEST(CccSymbolDatabase, OverlappingNeedsTheAddressBelowTheEnd)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	build.Function("function", 0x100, 0x10);
	build.Global("empty", 0x200, 0);
	// Covers 0x108 up to but not including 0x208, so it overlaps the end of the function and
	// encloses the start of the empty symbol.
	build.Global("global", 0x108, 0x100);
	build.SourceFile("file.c");
	auto overlapping = [&](std::uint32_t address) {
		return Ask([&](ccc::SymbolKindFlags* kind) {
			return database.any_symbol_overlapping(address, ccc::ALL_SYMBOL_KINDS, kind);
		});
	};
	// The last byte of the function, 0x100 + 0x10 - 1, also lies in the global; the function comes
	// first. One byte further on, the global is left.
	EXPECT_EQ(overlapping(0x10F), (Found{"function", 0x2}));
	EXPECT_EQ(overlapping(0x110), (Found{"global", 0x4}));
	// The address is inside the larger global, yet the expected answer is nothing: the empty
	// global starts exactly here, is the closest one at or below the address, and has no bytes to
	// cover it.
	EXPECT_EQ(overlapping(0x200), NOTHING);
	EXPECT_EQ(overlapping(0x208), NOTHING);
	EXPECT_EQ(overlapping(0xFF), NOTHING);
}

TEST(CccSymbolDatabase, SourceForNameFindsOrCreates)
{
	ccc::SymbolDatabase database;
	const ccc::SymbolHandle<ccc::SymbolSource> first = *database.source_for_name("Built-In");
	EXPECT_EQ(*database.source_for_name("Built-In"), first);
	EXPECT_EQ(database.symbol_sources.size(), 1);
	// A symbol source is a symbol too, and the source it belongs to is itself. That is why
	// dropping the symbols of a source also removes the source.
	EXPECT_EQ(database.symbol_sources.find_by_handle(first)->source(), first);

	database.drop_symbols_of_source(first, false);
	EXPECT_EQ(database.symbol_sources.size(), 0);
	const ccc::SymbolHandle<ccc::SymbolSource> second = *database.source_for_name("Built-In");
	// The same name gets a new, larger handle, so an old handle cannot come to mean the new
	// source.
	EXPECT_GT(second.value, first.value);

	database.clear_all();
	EXPECT_EQ(database.size_signature(), 0u);
	// Even clearing the whole database does not start the handles again from the beginning.
	EXPECT_GT(database.source_for_name("Built-In")->value, second.value);
}

TEST(CccSymbolDatabase, AbsorbMovesEverythingAndKeepsHandles)
{
	ccc::SymbolDatabase target;
	CccDatabaseBuilder build_target(target, "target");
	const auto kept = build_target.Function("kept", 0x10);

	ccc::SymbolDatabase other;
	CccDatabaseBuilder build_other(other, "other");
	const auto module = build_other.Module("module", 0x1000);
	// Symbols built from here on belong to the module and are placed relative to it.
	build_other.InModule(module);
	const auto moved = build_other.Function("moved", 0x20);
	const auto file = build_other.SourceFile("f.c");
	build_other.Global("g", 0x30);
	build_other.DataType("t", ast::BuiltIn(ccc::ast::SIGNED_32));

	// Taken before the move, because absorbing empties the other database. The sum must come out
	// unchanged, so nothing is lost or counted twice.
	const std::uint32_t before = target.size_signature() + other.size_signature();
	target.absorb(std::move(other));
	EXPECT_EQ(target.size_signature(), before);
	EXPECT_EQ(other.size_signature(), 0u);
	EXPECT_EQ(target.functions.find_by_handle(kept)->name(), "kept");
	// The old handle finds the function in its new database, at 0x1000 + 0x20 = 0x1020. Handles of
	// both databases have to be distinct for this, or one of kept and moved would be out of reach.
	EXPECT_EQ(target.functions.find_by_handle(moved)->address(), 0x1020u);
	EXPECT_EQ(target.functions.find_by_handle(moved)->module(), module);
	EXPECT_NE(target.source_files.find_by_handle(file), nullptr);
	EXPECT_NE(target.any_symbol_named("g", ccc::ALL_SYMBOL_KINDS), nullptr);

	// The emptied database is still usable.
	CccDatabaseBuilder again(other, "again");
	again.Function("new", 0x40);
	// Two symbols: the source that the builder registers and the function.
	EXPECT_EQ(other.size_signature(), 2u);
}

// Source A owns a function and a file; the things attached to them belong to source B. Without
// cascade a drop takes A's own symbols and no others. With cascade it also follows the lists of
// the dropped function and file into B's symbols.
TEST(CccSymbolDatabase, DroppingWithAndWithoutCascade)
{
	for (const bool cascade : {false, true})
	{
		SCOPED_TRACE(cascade ? "cascade" : "no cascade");
		ccc::SymbolDatabase database;
		CccDatabaseBuilder a(database, "A");
		CccDatabaseBuilder b(database, "B");
		const auto function = a.Function("f", 0x100);
		const auto file = a.SourceFile("file.c");
		const auto parameter = b.Parameter("p");
		const auto local = b.Local("l", 0x104);
		const auto listed_function = b.Function("listed", 0x200);
		const auto listed_global = b.Global("listed", 0x300);
		const auto listed_parameter = b.Parameter("lp");
		b.Label("survivor", 0x400);

		// The lists are set up after the last create, and each line fetches its symbol again by
		// handle.
		database.functions.find_by_handle(function)->assign_parameter_variables(std::vector{parameter}, database);
		database.functions.find_by_handle(function)->assign_local_variables(std::vector{local}, database);
		// Adds a second step to the chain: the file lists this function, and the function lists
		// this parameter. A cascade has to go through the function to reach it.
		database.functions.find_by_handle(listed_function)->assign_parameter_variables(std::vector{listed_parameter}, database);
		database.source_files.find_by_handle(file)->assign_functions(std::vector{listed_function}, database);
		database.source_files.find_by_handle(file)->assign_global_variables(std::vector{listed_global}, database);

		database.drop_symbols_of_source(a.Source(), cascade);
		EXPECT_EQ(database.functions.find_by_handle(function), nullptr);
		EXPECT_EQ(database.source_files.find_by_handle(file), nullptr);
		EXPECT_EQ(database.symbol_sources.find_by_handle(a.Source()), nullptr);
		// One line serves both passes: the symbol must be gone exactly when cascade is on.
		EXPECT_EQ(database.parameter_variables.find_by_handle(parameter) == nullptr, cascade);
		EXPECT_EQ(database.local_variables.find_by_handle(local) == nullptr, cascade);
		EXPECT_EQ(database.functions.find_by_handle(listed_function) == nullptr, cascade);
		EXPECT_EQ(database.global_variables.find_by_handle(listed_global) == nullptr, cascade);
		EXPECT_EQ(database.parameter_variables.find_by_handle(listed_parameter) == nullptr, cascade);
		if (!cascade)
		{
			// Left behind with handles that no longer resolve.
			EXPECT_EQ(database.parameter_variables.find_by_handle(parameter)->function, function);
			EXPECT_EQ(database.functions.find_by_handle(listed_function)->source_file, file);
		}
		// The label belongs to B and is on no list, so it stays in both passes.
		EXPECT_NE(database.any_symbol_named("survivor", ccc::LABEL), nullptr);
		// The maps went with the symbols.
		EXPECT_EQ(database.any_symbol_named("f", ccc::ALL_SYMBOL_KINDS), nullptr);
		EXPECT_EQ(database.any_symbol_starting_at(0x100, ccc::ALL_SYMBOL_KINDS), nullptr);
	}
}

// Symbols of the module go together with the module itself, whatever their kind. Those of another
// module or of none stay, which leaves the two functions "outside" and "no module".
TEST(CccSymbolDatabase, DroppingAModuleTakesTheModuleAndItsSymbols)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const auto module = build.Module("m", 0x1000);
	const auto other_module = build.Module("other");
	build.InModule(module);
	build.Function("inside", 0x10);
	build.Label("inside", 0x20);
	build.InModule(other_module);
	build.Function("outside", 0x10);
	// An empty handle ends the module setting, so the next function belongs to no module.
	build.InModule({});
	build.Function("no module", 0x30);

	database.drop_symbols_of_module(module, false);
	EXPECT_EQ(database.modules.find_by_handle(module), nullptr);
	EXPECT_NE(database.modules.find_by_handle(other_module), nullptr);
	EXPECT_EQ(database.functions.size(), 2);
	EXPECT_EQ(database.labels.size(), 0);
	EXPECT_EQ(database.any_symbol_named("inside", ccc::ALL_SYMBOL_KINDS), nullptr);
}

// Equal types of one origin are kept once. The call returns the new data type when it makes one
// and a null pointer when it merges into one already there. An outcome that holds null is
// therefore a success.
TEST(CccSymbolDatabase, CreateOrMergeDataType)
{
	const ccc::StabsTypeNumber number{0, 12};
	// Builds a new tree for each call, since the call takes the tree over.
	auto int_tree = [] { return ast::BuiltIn(ccc::ast::SIGNED_32); };

	{
		SCOPED_TRACE("two files, one origin");
		ccc::SymbolDatabase database;
		CccDatabaseBuilder build(database);
		const auto f1 = build.SourceFile("a.c");
		const auto f2 = build.SourceFile("b.c");
		// The reference is taken after both files were created, because creating the second could
		// have moved the first.
		ccc::SourceFile& a = *database.source_files.find_by_handle(f1);
		ccc::DataType* made = *database.create_or_merge_data_type(int_tree(), number, "t", a, build.Origin());
		ASSERT_NE(made, nullptr);
		const auto handle = made->handle();
		EXPECT_EQ(made->type_revision(), 1u);
		ccc::SourceFile& b = *database.source_files.find_by_handle(f2);
		// The second file has the same type under its own number {1, 3}. Nothing new is made; the
		// file's number is entered as another way to the same handle, and the file joins the list
		// of defining files.
		EXPECT_EQ(*database.create_or_merge_data_type(int_tree(), {1, 3}, "t", b, build.Origin()), nullptr);
		EXPECT_EQ(database.data_types.size(), 1);
		const ccc::DataType& type = *database.data_types.find_by_handle(handle);
		EXPECT_EQ(type.defining_files, (std::vector{f1, f2}));
		EXPECT_EQ(database.source_files.find_by_handle(f1)->type_numbers.at(number), handle);
		EXPECT_EQ(database.source_files.find_by_handle(f2)->type_numbers.at({1, 3}), handle);
		EXPECT_EQ(type.mismatch_reason, nullptr);

		// A tree that prefers the right side replaces the old one.
		EXPECT_EQ(*database.create_or_merge_data_type(ast::WithStorageClass(ccc::ast::SC_TYPEDEF, int_tree()), {1, 4},
					  "t", b, build.Origin()),
			nullptr);
		// The typedef tree took the place of the plain one, and the revision went from 1 to 2 so
		// that the change can be noticed. When the old tree is kept, the revision stays as it was.
		EXPECT_EQ(type.type_revision(), 2u);
		EXPECT_EQ(type.type()->storage_class, ccc::ast::SC_TYPEDEF);
		// One the left prefers keeps the old tree.
		EXPECT_EQ(*database.create_or_merge_data_type(int_tree(), {1, 5}, "t", b, build.Origin()), nullptr);
		EXPECT_EQ(type.type_revision(), 2u);
		// A negative type index is not entered.
		EXPECT_EQ(*database.create_or_merge_data_type(int_tree(), {1, -1}, "t", b, build.Origin()), nullptr);
		EXPECT_FALSE(database.source_files.find_by_handle(f2)->type_numbers.contains({1, -1}));
	}
	{
		SCOPED_TRACE("two origins");
		ccc::SymbolDatabase database;
		CccDatabaseBuilder first(database, "first");
		CccDatabaseBuilder second(database, "second");
		ccc::SourceFile& file = *database.source_files.find_by_handle(first.SourceFile("a.c"));
		EXPECT_NE(*database.create_or_merge_data_type(int_tree(), number, "t", file, first.Origin()), nullptr);
		ccc::SourceFile& same_file = *database.source_files.find_by_handle(file.handle());
		// Name, number, file and tree are all the same as before and just the source differs,
		// which is enough to keep the two types apart.
		EXPECT_NE(*database.create_or_merge_data_type(int_tree(), number, "t", same_file, second.Origin()), nullptr);
		EXPECT_EQ(database.data_types.size(), 2);
	}
	{
		SCOPED_TRACE("different");
		ccc::SymbolDatabase database;
		CccDatabaseBuilder build(database);
		ccc::SourceFile& file = *database.source_files.find_by_handle(build.SourceFile("a.c"));
		const auto old_type = (*database.create_or_merge_data_type(int_tree(), number, "t", file, build.Origin()))->handle();
		ccc::DataType* second = *database.create_or_merge_data_type(ast::BuiltIn(ccc::ast::FLOAT_32), {0, 13}, "t",
			file, build.Origin());
		ASSERT_NE(second, nullptr);
		// The trees clash, so both types are kept and both carry the reason: the new one and the
		// one that was there before.
		EXPECT_STREQ(second->mismatch_reason, "builtin class");
		EXPECT_STREQ(database.data_types.find_by_handle(old_type)->mismatch_reason, "builtin class");
	}
	{
		SCOPED_TRACE("anonymous enums");
		ccc::SymbolDatabase database;
		CccDatabaseBuilder build(database);
		ccc::SourceFile& file = *database.source_files.find_by_handle(build.SourceFile("a.c"));
		const auto first = (*database.create_or_merge_data_type(ast::Enum({{0, "A"}}), number, "", file, build.Origin()))->handle();
		// Unnamed types are not expected to be the same type, so a different enumerator is no
		// mismatch and neither side gets a reason.
		ccc::DataType* second = *database.create_or_merge_data_type(ast::Enum({{0, "B"}}), {0, 13}, "", file, build.Origin());
		ASSERT_NE(second, nullptr);
		EXPECT_EQ(second->mismatch_reason, nullptr);
		EXPECT_EQ(database.data_types.find_by_handle(first)->mismatch_reason, nullptr);
	}
}

TEST(CccSymbolDatabase, SourceFileListsKeepBackReferencesInStep)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const auto a = build.SourceFile("a.c");
	const auto b = build.SourceFile("b.c");
	const auto f = build.Function("f", 0x10);
	const auto g = build.Global("g", 0x20);
	// Looks the file up anew at each use, so no pointer is held across changes.
	auto file = [&](ccc::SymbolHandle<ccc::SourceFile> h) { return database.source_files.find_by_handle(h); };

	// The second handle is an invalid one. It must be passed over without harm to f.
	file(a)->assign_functions({f, ccc::SymbolHandle<ccc::Function>()}, database);
	file(a)->assign_global_variables({g}, database);
	EXPECT_EQ(database.functions.find_by_handle(f)->source_file, a);
	EXPECT_EQ(database.global_variables.find_by_handle(g)->source_file, a);

	// b takes f over; replacing a's list afterwards leaves f with b.
	file(b)->assign_functions({f}, database);
	EXPECT_EQ(database.functions.find_by_handle(f)->source_file, b);
	// The old list of a still held f, but f now names b as its file. Clearing a list resets the
	// link of a symbol only if that link still points to the file being changed; otherwise b would
	// lose f.
	file(a)->assign_functions({}, database);
	EXPECT_EQ(database.functions.find_by_handle(f)->source_file, b);
	file(a)->assign_global_variables({}, database);
	// The global still belonged to a, so here the link is reset.
	EXPECT_FALSE(database.global_variables.find_by_handle(g)->source_file.valid());
}

TEST(CccSymbolDatabase, SmallOperations)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	struct Case
	{
		const char* name;
		bool code;
		bool data;
	};
	// Section names have to match in full: ".text2" and ".sbssx" are neither code nor data, and a
	// name without the leading dot does not count.
	const Case cases[] = {{".text", true, false}, {".lit", false, true}, {".sbss", false, true}, {".data", false, true},
		{".rodata", false, true}, {".lit4", false, true}, {".text2", false, false}, {".sbssx", false, false},
		{"sbss", false, false}, {"text", false, false}, {".bss", false, true}, {"", false, false}};
	for (const Case& c : cases)
	{
		const ccc::Section& section = *database.sections.find_by_handle(build.Section(c.name, 0, 0));
		EXPECT_EQ(section.is_code_section(), c.code) << c.name;
		EXPECT_EQ(section.is_data_section(), c.data) << c.name;
	}

	const auto f = build.Function("f", 0x10);
	database.functions.find_by_handle(f)->set_hash_value(0xCAFE);
	EXPECT_EQ(database.functions.find_by_handle(f)->code_hash, 0xCAFEu);

	const auto module = build.Module("m");
	build.InModule(module);
	const auto g = build.Function("g", 0x20);
	// Pointers are taken after the last create: a create may move the list.
	const ccc::Function& function = *database.functions.find_by_handle(f);
	const ccc::Function& inside = *database.functions.find_by_handle(g);
	// An origin is a source together with a module, and both have to match. A null module means
	// symbols that have none, not symbols of any module, so plain leaves out the function inside
	// the module.
	const ccc::SymbolOrigin plain{build.Source(), nullptr};
	const ccc::SymbolOrigin with_module{build.Source(), database.modules.find_by_handle(module)};
	EXPECT_TRUE(plain.includes(function));
	EXPECT_FALSE(with_module.includes(function));
	EXPECT_TRUE(with_module.includes(inside));
	EXPECT_FALSE(plain.includes(inside));
	const ccc::SymbolHandle<ccc::SymbolSource> elsewhere = *database.source_for_name("elsewhere");
	// The module fits here, as both have none, and the different source alone excludes the
	// function.
	EXPECT_FALSE((ccc::SymbolOrigin{elsewhere, nullptr}).includes(*database.functions.find_by_handle(f)));
}
