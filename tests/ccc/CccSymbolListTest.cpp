/*
 * Checks the symbol lists of the database: how handles are numbered, how the name and address maps
 * follow adds, moves, merges and removals, and how demangled names are stored. The first tests pin
 * single rules with hand-picked symbols and mostly compare vectors of raw handles. The last one
 * applies random operations to two databases and to a simple model side by side, and compares
 * their lookups after each step. Handle counters are shared between databases and never go back,
 * so expected handles are taken from symbols just made, and the test that sets a counter runs in a
 * fresh process.
 */
#include "ccc/ast.h"
#include "ccc/symbol_database.h"

#include "CccFixtures.h"
#include "CccListModel.h"
#include "FreshProcess.h"

#include <gtest/gtest.h>

// libiberty declares basename itself unless told that the C library does.
#define HAVE_DECL_BASENAME 1
#include <demangle.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
	using kvex::test::CccDatabaseBuilder;

	// Copies a range of handles into plain numbers in the order the range yields them, so a
	// comparison also checks how equal keys are ordered.
	template <typename Range>
	std::vector<std::uint32_t> Values(const Range& range)
	{
		std::vector<std::uint32_t> values;
		for (const auto handle : range)
			values.push_back(handle.value);
		return values;
	}

	// Walks the stored symbols themselves, whereas Values is used on the results of map lookups.
	// Together they show whether the list and its maps agree.
	template <typename Kind>
	std::vector<std::uint32_t> HandlesOf(const ccc::SymbolKindList<Kind>& list)
	{
		std::vector<std::uint32_t> handles;
		for (const Kind& symbol : list)
			handles.push_back(symbol.raw_handle());
		return handles;
	}

	// Adds a function under a shared test source and returns it, or null after recording a
	// failure. The EXPECT does not stop the caller, so a test that cannot go on without the
	// function has to check the pointer.
	ccc::Function* AddFunction(ccc::SymbolDatabase& database, std::string name, std::uint32_t address,
		const ccc::Module* module = nullptr)
	{
		ccc::Outcome<ccc::SymbolHandle<ccc::SymbolSource>> source = database.source_for_name("Test Source");
		ccc::Outcome<ccc::Function*> function = database.functions.add(std::move(name), address, *source, module);
		EXPECT_TRUE(function.success());
		return function.success() ? *function : nullptr;
	}
} // namespace

// Adding to the two databases in turn gives a the handles first, first + 2 and first + 4, and b
// the ones between. Merging must then weave them together by handle instead of appending b's to
// the end.
TEST(CccHandles, CountersAreSharedByEveryDatabaseAndNeverReset)
{
	ccc::SymbolDatabase a;
	ccc::SymbolDatabase b;
	std::vector<std::uint32_t> made;
	for (int i = 0; i < 3; i++)
	{
		made.push_back(AddFunction(a, "a", 0x100)->raw_handle());
		made.push_back(AddFunction(b, "b", 0x200)->raw_handle());
	}
	// Earlier tests in the same process may have used up handles, so the expected values are
	// counted from this one.
	const std::uint32_t first = made[0];
	for (std::uint32_t i = 0; i < made.size(); i++)
		EXPECT_EQ(made[i], first + i);
	EXPECT_EQ(HandlesOf(a.functions), (std::vector<std::uint32_t>{first, first + 2, first + 4}));
	EXPECT_EQ(HandlesOf(b.functions), (std::vector<std::uint32_t>{first + 1, first + 3, first + 5}));

	a.functions.merge_from(b.functions);
	EXPECT_EQ(HandlesOf(a.functions),
		(std::vector<std::uint32_t>{first, first + 1, first + 2, first + 3, first + 4, first + 5}));
	// A merge empties the list it takes from, and the name and address maps have to be emptied
	// with it.
	EXPECT_EQ(b.functions.size(), 0);
	EXPECT_TRUE(b.functions.range_for_name("b").empty());
	EXPECT_TRUE(b.functions.address_lower_bound(0x200).empty());
	// The merged maps list equal keys in handle order.
	EXPECT_EQ(Values(a.functions.address_lower_bound(0x200)),
		(std::vector<std::uint32_t>{first + 1, first + 3, first + 5}));
	EXPECT_EQ(Values(a.functions.range_for_name("a")), (std::vector<std::uint32_t>{first, first + 2, first + 4}));

	// Neither clearing nor destroying resets the counter.
	a.clear_all();
	{
		ccc::SymbolDatabase gone;
		AddFunction(gone, "c", 0);
	}
	// The loop used first to first + 5 and the destroyed database used first + 6, so the next
	// handle is first + 7.
	EXPECT_EQ(AddFunction(a, "d", 0)->raw_handle(), first + 7);
	// Since handles are not reused, one kept from before the clear finds nothing instead of some
	// newer symbol.
	EXPECT_EQ(a.functions.find_by_handle(ccc::SymbolHandle<ccc::Function>(first)), nullptr);
	EXPECT_EQ(a.functions.find_by_handle(ccc::SymbolHandle<ccc::Function>()), nullptr);
}

// The counter belongs to the process and is never reset, so leaving it at its end would make
// functions fail to be added in every later test. Hence the separate process.
TEST(CccHandles, RunningOutFailsOnceTheLastHandleIsIssued)
{
	KVEX_TEST_IN_FRESH_PROCESS({});
	// 4294967294 is 2^32 - 2. It is still issued, but the next value, 4294967295, is not.
	ccc::SymbolKindList<ccc::Function>::set_next_handle_for_testing(4294967294u);
	ccc::SymbolDatabase database;
	ccc::Function* last = AddFunction(database, "last", 0x10);
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(last->raw_handle(), 4294967294u);

	const ccc::SymbolHandle<ccc::SymbolSource> source = *database.source_for_name("Test Source");
	ccc::Outcome<ccc::Function*> more = database.functions.add("more", 0x20, source, nullptr);
	ASSERT_FALSE(more.success());
	EXPECT_EQ(more.error().message, "Ran out of handles to use for Function symbols.");
	// The failed add must leave nothing behind: no symbol, no name entry and no address entry.
	EXPECT_EQ(database.functions.size(), 1);
	EXPECT_TRUE(database.functions.range_for_name("more").empty());
	EXPECT_TRUE(database.functions.address_lower_bound(0x20).empty());
	// Other kinds still have handles.
	EXPECT_TRUE(database.labels.add("label", 0x20, source, nullptr).success());
}

TEST(CccSymbolList, AddPlacesSymbolsRelativeToTheirModule)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const ccc::SymbolHandle<ccc::Module> placed = build.Module("placed", 0x1000);
	const ccc::SymbolHandle<ccc::Module> floating = build.Module("floating");

	struct Case
	{
		ccc::SymbolHandle<ccc::Module> module;
		std::uint32_t address;
		std::uint32_t expected;
	};
	// 0x20 in the module at 0x1000 ends up at 0x1020. A missing address stays missing instead of
	// being shifted, and a module without an address, or no module, leaves 0x20 as it is.
	const Case cases[] = {
		{placed, 0x20, 0x1020},
		{placed, ccc::NO_ADDRESS, ccc::NO_ADDRESS},
		{floating, 0x20, 0x20},
		{ccc::SymbolHandle<ccc::Module>(), 0x20, 0x20},
	};
	for (const Case& c : cases)
	{
		// Looking up the invalid handle of the last case gives a null module, which add accepts.
		const ccc::Function* function = *database.functions.add("f", c.address, build.Source(),
			database.modules.find_by_handle(c.module));
		EXPECT_EQ(function->address(), c.expected);
		EXPECT_EQ(function->module(), c.module);
		EXPECT_EQ(function->size(), 0u);
		EXPECT_EQ(function->source(), build.Source());
	}
	// Only symbols with an address enter the address map.
	EXPECT_EQ(std::ranges::distance(database.functions.address_lower_bound(0x1020)), 1);
	// The floating case and the one without a module both ended up at 0x20.
	EXPECT_EQ(std::ranges::distance(database.functions.address_lower_bound(0x20)), 2);

	// A module holds its own handle whatever module it was given; a source holds its own handle.
	const ccc::Module* inner = *database.modules.add("inner", 0x10, build.Source(), database.modules.find_by_handle(placed));
	EXPECT_EQ(inner->module(), inner->handle());
	// The module is its own owner, yet its address is still counted from the one passed in: 0x1000
	// + 0x10.
	EXPECT_EQ(inner->address(), 0x1010u);
	const ccc::SymbolSource* source = *database.symbol_sources.add("other", ccc::NO_ADDRESS, build.Source(), nullptr);
	EXPECT_EQ(source->source().value, source->raw_handle());
	EXPECT_FALSE(source->module().valid());
}

// At a shared address the two lookups pick opposite ends: handle_at_start_address gives the first
// symbol inserted, find_overlapping looks only at the last.
TEST(CccSymbolList, AddressLookupsTakeEqualAddressesInInsertionOrder)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const auto first = build.Function("first", 0x100, 0x10);
	const auto second = build.Function("second", 0x100, 0x4);
	const auto third = build.Function("third", 0x100, 0);
	const auto large = build.Function("large", 0x200, 0x100);
	const auto small = build.Function("small", 0x240, 0x8);

	EXPECT_EQ(database.functions.handle_at_start_address(0x100), first);
	EXPECT_EQ(Values(database.functions.address_lower_bound(0x100)),
		(std::vector<std::uint32_t>{first.value, second.value, third.value}));
	// Only the last entry at the address counts, and it has size 0.
	EXPECT_EQ(database.functions.find_overlapping(0x100), nullptr);
	EXPECT_EQ(database.functions.find_overlapping(0xFF), nullptr);
	EXPECT_EQ(database.functions.find_overlapping(0x0), nullptr);
	// The closest start at or below 0x210 is 0x200, and large reaches from there up to 0x300.
	EXPECT_EQ(database.functions.find_overlapping(0x210)->handle(), large);
	// The last byte of small, which covers 0x240 up to but not including 0x248.
	EXPECT_EQ(database.functions.find_overlapping(0x247)->handle(), small);
	// Inside the large function but past the one that starts closest below.
	EXPECT_EQ(database.functions.find_overlapping(0x248), nullptr);
	// Only an exact start address counts, even though 0x101 lies inside the first function.
	EXPECT_EQ(database.functions.handle_at_start_address(0x101), ccc::SymbolHandle<ccc::Function>());
	EXPECT_TRUE(database.functions.address_lower_bound(0x101).empty());

	// Kinds without a name map never find names.
	build.Local("x", 0x300);
	build.Parameter("x");
	EXPECT_TRUE(database.local_variables.range_for_name("x").empty());
	EXPECT_TRUE(database.parameter_variables.range_for_name("x").empty());
	// A parameter without an address is not filed under NO_ADDRESS either.
	EXPECT_TRUE(database.parameter_variables.address_lower_bound(ccc::NO_ADDRESS).empty());
	EXPECT_EQ(database.local_variables.handle_at_start_address(0x300).valid(), true);
	EXPECT_EQ(Values(database.functions.range_for_name("second")), (std::vector<std::uint32_t>{second.value}));
	// Five functions were added, so 5 is the first index past the end, and it throws.
	EXPECT_THROW((void)database.functions.symbol_at(5), std::out_of_range);
	EXPECT_EQ(database.functions.symbol_at(4).handle(), small);
}

TEST(CccSymbolList, MoveSymbolKeepsTheAddressMapInStep)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const auto moving = build.Function("moving", ccc::NO_ADDRESS, 4);
	const auto other = build.Function("other", 0x40, 4);

	EXPECT_TRUE(database.functions.move_symbol(moving, 0x40));
	// The moved function has the lower handle but is listed second: a move files it behind what is
	// already at that address. After a merge, equal addresses are in handle order instead.
	EXPECT_EQ(Values(database.functions.address_lower_bound(0x40)), (std::vector<std::uint32_t>{other.value, moving.value}));
	EXPECT_EQ(database.functions.find_by_handle(moving)->size(), 4u);
	// Moving to the current address succeeds and must not leave a second entry.
	EXPECT_TRUE(database.functions.move_symbol(moving, 0x40));
	EXPECT_EQ(std::ranges::distance(database.functions.address_lower_bound(0x40)), 2);
	// Taking the address away removes the map entry but keeps the symbol, which can still be found
	// by its handle.
	EXPECT_TRUE(database.functions.move_symbol(moving, ccc::NO_ADDRESS));
	EXPECT_EQ(Values(database.functions.address_lower_bound(0x40)), (std::vector<std::uint32_t>{other.value}));
	EXPECT_EQ(database.functions.find_by_handle(moving)->address(), ccc::NO_ADDRESS);
	// An invalid handle and one that belongs to no symbol both return false.
	EXPECT_FALSE(database.functions.move_symbol(ccc::SymbolHandle<ccc::Function>(), 0x10));
	EXPECT_FALSE(database.functions.move_symbol(ccc::SymbolHandle<ccc::Function>(moving.value + 1000000), 0x10));
}

TEST(CccSymbolList, DestroyMarkedRemovesOnlyMarkedSymbolsAndTheirEntries)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const auto a = build.Label("same", 0x10);
	const auto b = build.Label("same", 0x10);
	const auto c = build.Label("other", 0x20);

	// With nothing marked, a sweep changes neither the list nor the maps.
	database.labels.destroy_marked();
	EXPECT_EQ(HandlesOf(database.labels), (std::vector<std::uint32_t>{a.value, b.value, c.value}));
	EXPECT_EQ(std::ranges::distance(database.labels.address_lower_bound(0x10)), 2);

	// The first two labels share both name and address, so their map entries must be removed by
	// handle. Erasing by key alone would take the second label's entries as well.
	database.labels.find_by_handle(a)->mark_for_destruction();
	database.labels.destroy_marked();
	EXPECT_EQ(HandlesOf(database.labels), (std::vector<std::uint32_t>{b.value, c.value}));
	EXPECT_EQ(Values(database.labels.range_for_name("same")), (std::vector<std::uint32_t>{b.value}));
	EXPECT_EQ(Values(database.labels.address_lower_bound(0x10)), (std::vector<std::uint32_t>{b.value}));
	EXPECT_EQ(database.labels.find_by_handle(a), nullptr);
}

TEST(CccSymbolList, AssignTypeCountsRevisionsAndKeepsTheMark)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	// Passing a null type to the builder leaves the revision at 1, the base for the counts below.
	ccc::DataType* type = database.data_types.find_by_handle(build.DataType("t", nullptr));
	EXPECT_EQ(type->type_revision(), 1u);
	type->assign_type(kvex::test::ccc_ast::BuiltIn(ccc::ast::SIGNED_32));
	EXPECT_EQ(type->type_revision(), 2u);
	type->mark_for_destruction();
	// Assigning null counts as a change like any other, and it must not clear the mark set just
	// before.
	type->assign_type(nullptr);
	EXPECT_EQ(type->type(), nullptr);
	EXPECT_EQ(type->type_revision(), 3u);
	EXPECT_TRUE(type->destroy_mark());
}

namespace
{
	// Holds one call made to FakeDemangle. The name is copied, so it stays readable after the
	// caller's buffer is gone.
	struct DemanglerCall
	{
		std::string name;
		int options;
	};
	std::vector<DemanglerCall> g_demangler_calls;
	// What FakeDemangle returns next; null stands for a name that could not be demangled.
	const char* g_demangler_answer = nullptr;

	// Has to be a plain function because the database takes a function pointer. That is why the
	// recorded calls and the answer live in globals and not in a lambda's captures.
	char* FakeDemangle(const char* name, int options)
	{
		g_demangler_calls.push_back({name, options});
		// Released by the caller with free: ASan reports it otherwise.
		return g_demangler_answer ? strdup(g_demangler_answer) : nullptr;
	}
} // namespace

TEST(CccSymbolList, AddDemangledAsksTheDemanglerAndKeepsTheRawName)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const ccc::DemanglerFunctions demangler{&FakeDemangle, nullptr};
	struct Case
	{
		std::uint32_t flags;
		const char* answer;
		bool with_demangler;
		int expected_options; // -1: not called
		const char* name;
		const char* raw_name;
	};
	// Each flag adds its own option bit, so 0x1 and 0x20 together give 0x21. When mangled names
	// are kept or no demangler is given, nothing is called. A null or empty answer leaves the
	// mangled name in place and raw_name empty, because raw_name is filled only when demangling
	// changed the name.
	const Case cases[] = {
		{0, "foo(int)", true, 0, "foo(int)", "_Z3fooi"},
		{ccc::DEMANGLE_WITH_PARAMETERS, "foo(int)", true, 0x1, "foo(int)", "_Z3fooi"},
		{ccc::DEMANGLE_WITH_RETURN_TYPE, "foo(int)", true, 0x20, "foo(int)", "_Z3fooi"},
		{ccc::DEMANGLE_WITH_PARAMETERS | ccc::DEMANGLE_WITH_RETURN_TYPE, "foo", true, 0x21, "foo", "_Z3fooi"},
		{ccc::KEEP_MANGLED_NAMES, "foo(int)", true, -1, "_Z3fooi", ""},
		{0, nullptr, true, 0, "_Z3fooi", ""},
		{0, "", true, 0, "_Z3fooi", ""},
		{0, "foo(int)", false, -1, "_Z3fooi", ""},
	};
	for (const Case& c : cases)
	{
		g_demangler_calls.clear();
		g_demangler_answer = c.answer;
		// A default-constructed DemanglerFunctions stands for having no demangler, and the name is
		// then stored as given.
		const ccc::DemanglerFunctions used = c.with_demangler ? demangler : ccc::DemanglerFunctions{};
		ccc::Outcome<ccc::Function*> function =
			database.functions.add_demangled("_Z3fooi", build.Source(), nullptr, 0x100, c.flags, used);
		ASSERT_TRUE(function.success());
		EXPECT_EQ((*function)->name(), c.name) << c.flags;
		EXPECT_EQ((*function)->raw_name, c.raw_name) << c.flags;
		// The raw name if there is one, otherwise the name, so it is _Z3fooi in each of these
		// cases.
		EXPECT_EQ((*function)->effective_name(), std::string(*c.raw_name ? c.raw_name : c.name));
		if (c.expected_options < 0)
			EXPECT_TRUE(g_demangler_calls.empty());
		else
		{
			ASSERT_EQ(g_demangler_calls.size(), 1u);
			EXPECT_EQ(g_demangler_calls[0].name, "_Z3fooi");
			EXPECT_EQ(g_demangler_calls[0].options, c.expected_options);
		}

		// This calls the fake demangler again and adds to the recorded calls, so the count of one
		// has to be checked before it.
		ccc::Outcome<ccc::GlobalVariable*> global =
			database.global_variables.add_demangled("_Z3fooi", build.Source(), nullptr, 0x100, c.flags, used);
		EXPECT_EQ((*global)->name(), c.name);
		EXPECT_EQ((*global)->raw_name, c.raw_name);
	}
	// Puts the shared answer back to its default, so that no later use of the fake depends on the
	// last case.
	g_demangler_answer = nullptr;
	// The map holds the demangled name.
	EXPECT_FALSE(database.functions.range_for_name("foo(int)").empty());
}

TEST(CccSymbolList, AddDemangledWithLibiberty)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const ccc::DemanglerFunctions demangler{&cplus_demangle, nullptr};
	ccc::Function* with_parameters = *database.functions.add_demangled("_ZN3Foo3barEi", build.Source(), nullptr, 0x10,
		ccc::DEMANGLE_WITH_PARAMETERS, demangler);
	EXPECT_EQ(with_parameters->name(), "Foo::bar(int)");
	EXPECT_EQ(with_parameters->raw_name, "_ZN3Foo3barEi");
	// The same symbol without the parameter flag loses its "(int)".
	ccc::Function* bare = *database.functions.add_demangled("_ZN3Foo3barEi", build.Source(), nullptr, 0x20, 0, demangler);
	EXPECT_EQ(bare->name(), "Foo::bar");
	// A name that is not mangled ends up like the failed cases of the previous test: kept as it
	// is, with no raw name.
	ccc::Function* plain = *database.functions.add_demangled("main", build.Source(), nullptr, 0x30, 0, demangler);
	EXPECT_EQ(plain->name(), "main");
	EXPECT_EQ(plain->raw_name, "");
}

TEST(CccSymbolList, AssigningVariablesKeepsTheirFunctionInStep)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const auto f = build.Function("f", 0x100);
	const auto g = build.Function("g", 0x200);
	const auto p1 = build.Parameter("p1");
	const auto p2 = build.Parameter("p2");
	const auto l1 = build.Local("l1");
	// Symbols are looked up by handle each time they are needed, so no pointer is held across the
	// assignments.
	auto function = [&](ccc::SymbolHandle<ccc::Function> h) { return database.functions.find_by_handle(h); };
	auto parameter = [&](ccc::SymbolHandle<ccc::ParameterVariable> h) { return database.parameter_variables.find_by_handle(h); };

	// The last two handles match no variable, one being invalid and one far past p2. They are
	// skipped, and the valid ones are still linked.
	function(f)->assign_parameter_variables(
		std::vector{p1, p2, ccc::SymbolHandle<ccc::ParameterVariable>(), ccc::SymbolHandle<ccc::ParameterVariable>(p2.value + 99999)},
		database);
	EXPECT_EQ(parameter(p1)->function, f);
	EXPECT_EQ(parameter(p2)->function, f);

	// p2 is claimed by g: clearing f's list leaves it with g.
	function(g)->assign_parameter_variables(std::vector{p2}, database);
	// Dropping the list resets the link of p1, which still points to f, but not that of p2.
	function(f)->assign_parameter_variables(std::nullopt, database);
	EXPECT_FALSE(function(f)->parameters.has_value());
	EXPECT_FALSE(parameter(p1)->function.valid());
	EXPECT_EQ(parameter(p2)->function, g);

	// An empty list is stored as a list with no entries, which is different from having no list at
	// all.
	function(f)->assign_local_variables(std::vector<ccc::SymbolHandle<ccc::LocalVariable>>{}, database);
	EXPECT_TRUE(function(f)->locals.has_value());
	function(f)->assign_local_variables(std::vector{l1}, database);
	EXPECT_EQ(database.local_variables.find_by_handle(l1)->function, f);
	function(f)->assign_local_variables(std::nullopt, database);
	EXPECT_FALSE(database.local_variables.find_by_handle(l1)->function.valid());
}

namespace
{
	// A seeded random run of creates, moves, marks, sweeps, merges and clears on two databases,
	// checked after every step against the plain-vector model.
	void RunAgainstTheModel(std::uint32_t seed)
	{
		// Adds the seed to each failure message, so that a failing run can be repeated.
		SCOPED_TRACE("seed " + std::to_string(seed));
		// The standard fixes the output of mt19937, and pick uses a plain remainder instead of a
		// library distribution, whose results may differ between implementations. A seed therefore
		// gives the same random draws on each platform.
		std::mt19937 rng(seed);
		auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };

		const std::vector<std::string> names = {"a", "b", "c", "d"};
		// Few names and addresses make duplicates common. 0x20 and 0x28 are close enough for a
		// size of 16 to overlap, and 0xFFFFFFF0 + 16 is exactly 2^32, which wraps to 0 in 32 bits.
		const std::vector<std::uint32_t> addresses = {0x0, 0x10, 0x20, 0x28, 0x100, 0xFFFFFFF0, ccc::NO_ADDRESS};
		ccc::SymbolDatabase databases[2];
		kvex::test::CccListModel models[2];
		const ccc::SymbolHandle<ccc::SymbolSource> sources[2] = {*databases[0].source_for_name("left"),
			*databases[1].source_for_name("right")};

		// Compares both databases, because a merge changes the two of them. An ASSERT in here
		// leaves only this lambda, so the caller has to look for a fatal failure itself.
		auto check = [&](int step) {
			for (int d = 0; d < 2; d++)
			{
				const ccc::SymbolKindList<ccc::Function>& list = databases[d].functions;
				const kvex::test::CccListModel& model = models[d];
				ASSERT_EQ(list.size(), static_cast<std::int32_t>(model.Entries().size())) << "step " << step;
				for (std::size_t i = 0; i < model.Entries().size(); i++)
				{
					const auto& entry = model.Entries()[i];
					const ccc::Function& function = list.symbol_at(static_cast<std::int32_t>(i));
					ASSERT_EQ(function.raw_handle(), entry.handle) << "step " << step;
					ASSERT_EQ(function.address(), entry.address) << "step " << step;
					// Compares addresses, so the handle lookup has to return this very object and
					// not an equal copy.
					ASSERT_EQ(list.find_by_handle(function.handle()), &function);
				}
				for (const std::string& name : names)
					ASSERT_EQ(Values(list.range_for_name(name)), model.HandlesNamed(name)) << "step " << step;
				for (const std::uint32_t base : addresses)
				{
					// Probes the start, the next byte, the last byte of a symbol of size 8, and
					// the byte before the start. For base 0 the last one wraps to 0xFFFFFFFF.
					for (const std::uint32_t address : {base, base + 1, base + 7, base - 1})
					{
						ASSERT_EQ(list.handle_at_start_address(address).value, model.HandleAtStartAddress(address))
							<< "step " << step << " address " << address;
						ASSERT_EQ(Values(list.address_lower_bound(address)), model.HandlesStartingAt(address))
							<< "step " << step << " address " << address;
						const ccc::Function* overlapping = list.find_overlapping(address);
						// No overlap is a null pointer in the list and NO_HANDLE in the model, so
						// the two are brought to one form.
						ASSERT_EQ(overlapping ? overlapping->raw_handle() : ccc::NO_HANDLE, model.Overlapping(address))
							<< "step " << step << " address " << address;
					}
				}
			}
		};

		for (int step = 0; step < 600; step++)
		{
			const int d = static_cast<int>(pick(2));
			ccc::SymbolKindList<ccc::Function>& list = databases[d].functions;
			kvex::test::CccListModel& model = models[d];
			// Out of 100 draws, 45 add, 15 move, 15 mark, 10 sweep, 12 merge and 3 clear. On an
			// empty list a move or mark falls through to the sweep: a draw of 50 then runs
			// destroy_marked.
			const std::uint32_t operation = pick(100);
			if (operation < 45)
			{
				const std::uint32_t address = addresses[pick(static_cast<std::uint32_t>(addresses.size()))];
				ccc::Function* function = *list.add(names[pick(4)], address, sources[d], nullptr);
				// Gives 0, 8 or 16. A size of 0 matters because such a symbol overlaps nothing but
				// can still hide one before it.
				function->set_size(pick(3) * 8);
				model.Add(function->raw_handle(), function->name(), address);
				model.Find(function->raw_handle())->size = function->size();
			}
			else if (operation < 60 && list.size() > 0)
			{
				const ccc::Function& function = list.symbol_at(static_cast<std::int32_t>(pick(static_cast<std::uint32_t>(list.size()))));
				const ccc::SymbolHandle<ccc::Function> handle = function.handle();
				const std::uint32_t address = addresses[pick(static_cast<std::uint32_t>(addresses.size()))];
				ASSERT_TRUE(list.move_symbol(handle, address));
				model.Move(handle.value, address);
			}
			else if (operation < 75 && list.size() > 0)
			{
				ccc::Function& function = list.symbol_at(static_cast<std::int32_t>(pick(static_cast<std::uint32_t>(list.size()))));
				function.mark_for_destruction();
				model.Find(function.raw_handle())->marked = true;
			}
			else if (operation < 85)
			{
				list.destroy_marked();
				model.DestroyMarked();
			}
			else if (operation < 97)
			{
				// Marks travel with their symbols.
				databases[d].absorb(std::move(databases[1 - d]));
				model.MergeFrom(models[1 - d]);
				// The other database must be left with nothing, its symbol source included.
				EXPECT_EQ(databases[1 - d].size_signature(), 0u);
			}
			else
			{
				list.clear();
				model.Clear();
			}
			check(step);
			// Stops at the first step that differs, since the later ones would only repeat the
			// mismatch.
			if (testing::Test::HasFatalFailure())
				return;
		}
	}
} // namespace

TEST(CccSymbolList, RandomOperationsAgreeWithTheReferenceModel)
{
	// Fixed seeds keep the test repeatable, and a fatal failure in one skips the rest.
	for (const std::uint32_t seed : {1u, 2u, 3u, 4u})
	{
		RunAgainstTheModel(seed);
		if (HasFatalFailure())
			return;
	}
}
