/*
 * Checks how ccc::ast compares type trees, together with its small text and size tables. Trees are
 * put together from the node factories of the fixtures, given to compare_nodes, and the verdict
 * and mismatch are folded into one string that a test can state whole. The first test works
 * without a database, so type names stay plain names. The next two fill a database in which a
 * source file maps type numbers to data types, and there the comparison can follow a name to its
 * tree, up to a depth limit.
 */
#include "ccc/ast.h"

#include "CccFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
	using kvex::test::CccDatabaseBuilder;
	using namespace kvex::test::ccc_ast;
	using ccc::ast::CompareResult;

	// Joins both parts of the result, as in "DIFFERENT/size". The mismatch text is added for equal
	// trees too: mismatch 0 has the text "error", so "EQUAL/error" means equal with no mismatch
	// noted.
	std::string DescribeComparison(const CompareResult& result)
	{
		// Indexed by the verdict's value, so the texts must stand in the order of the enum.
		static const char* const VERDICTS[] = {"EQUAL", "EQUAL_CONFLICT", "EQUAL_PREFER_LEFT", "EQUAL_PREFER_RIGHT",
			"DIFFERENT"};
		return std::string(VERDICTS[result.verdict]) + "/" + ccc::ast::compare_mismatch_to_string(result.mismatch);
	}

	NodePtr Int() { return BuiltIn(ccc::ast::SIGNED_32); }
	NodePtr Float() { return BuiltIn(ccc::ast::FLOAT_32); }

	// A pointer member at offset 0 with the vtable mark set. The mark is what lets two of them
	// named "a" and "b" compare as equal below, where other members would differ by name.
	NodePtr VtablePointer(std::string name)
	{
		NodePtr node = Member(std::move(name), 0, Pointer(Int()));
		node->is_vtable_pointer = 1;
		return node;
	}

	NodePtr ConstInt()
	{
		NodePtr node = Int();
		node->is_const = 1;
		return node;
	}

	// Changes the node it is given and hands it back, so it can be nested in other factories, as
	// in Member("a", 0, Sized(8, Int())). A node not passed through here keeps a bit size of -1.
	NodePtr Sized(std::int32_t bits, NodePtr node)
	{
		node->bit_size = bits;
		return node;
	}
} // namespace

TEST(CccAst, CompareGivesEveryVerdictAndMismatch)
{
	struct Case
	{
		const char* what;
		// Factories instead of finished trees: each row's nodes are built in the loop and die with
		// its iteration.
		std::function<NodePtr()> left;
		std::function<NodePtr()> right;
		// Goes to compare_nodes as its fourth argument. When it is false, differences in name,
		// offset and bit size do not count: member "a" at 0 with 8 bits equals member "b" at 4.
		bool common;
		// In the form of DescribeComparison. The mismatch part must match the library's text
		// letter for letter.
		const char* expected;
	};
	// Some rows differ in two ways at once and so fix which check speaks first: 10 ints against 11
	// floats gives "builtin class", so elements are compared before the count. A typedef on one
	// side only is a preference, not a difference. If one field prefers the left and another the
	// right, the struct's verdict becomes EQUAL_CONFLICT.
	const Case cases[] = {
		{"kinds", [] { return Int(); }, [] { return Pointer(Int()); }, true, "DIFFERENT/descriptor"},
		{"pointer and reference", [] { return Pointer(Int()); }, [] { return Reference(Int()); }, true,
			"DIFFERENT/descriptor"},
		{"struct and union", [] { return Struct({}); }, [] { return Union({}); }, true, "DIFFERENT/descriptor"},
		{"typedef left", [] { return WithStorageClass(ccc::ast::SC_TYPEDEF, Int()); }, [] { return Int(); }, true,
			"EQUAL_PREFER_LEFT/error"},
		{"typedef right", [] { return Int(); }, [] { return WithStorageClass(ccc::ast::SC_TYPEDEF, Int()); }, true,
			"EQUAL_PREFER_RIGHT/error"},
		{"static extern", [] { return WithStorageClass(ccc::ast::SC_STATIC, Int()); },
			[] { return WithStorageClass(ccc::ast::SC_EXTERN, Int()); }, true, "DIFFERENT/storage class"},
		{"anonymous names", [] { return Named("$_12", Int()); }, [] { return Named("$_47", Int()); }, true, "EQUAL/error"},
		{"anonymous and named", [] { return Named("$_1", Int()); }, [] { return Named("x", Int()); }, true,
			"DIFFERENT/name"},
		{"short dollar", [] { return Named("$", Int()); }, [] { return Named("$_", Int()); }, true, "DIFFERENT/name"},
		{"vtable pointers", [] { return VtablePointer("a"); }, [] { return VtablePointer("b"); }, true, "EQUAL/error"},
		{"offsets", [] { return Member("a", 0, Int()); }, [] { return Member("a", 4, Int()); }, true,
			"DIFFERENT/relative offset"},
		{"sizes", [] { return Sized(32, Int()); }, [] { return Sized(16, Int()); }, true, "DIFFERENT/size"},
		{"constness", [] { return ConstInt(); }, [] { return Int(); }, true, "DIFFERENT/constness"},
		{"common fields off", [] { return Member("a", 0, Sized(8, Int())); }, [] { return Member("b", 4, Int()); }, false,
			"EQUAL/error"},
		{"array counts", [] { return Array(Int(), 10); }, [] { return Array(Int(), 11); }, true,
			"DIFFERENT/array element count"},
		{"array elements", [] { return Array(Int(), 10); }, [] { return Array(Float(), 11); }, true,
			"DIFFERENT/builtin class"},
		{"bit offsets", [] { return BitField(Int(), 1); }, [] { return BitField(Int(), 2); }, true,
			"DIFFERENT/bitfield offset"},
		{"builtins", [] { return Int(); }, [] { return Float(); }, true, "DIFFERENT/builtin class"},
		{"enum order", [] { return Enum({{0, "A"}, {1, "B"}}); }, [] { return Enum({{1, "B"}, {0, "A"}}); }, true,
			"DIFFERENT/enum constant"},
		{"enum equal", [] { return Enum({{0, "A"}}); }, [] { return Enum({{0, "A"}}); }, true, "EQUAL/error"},
		{"errors", [] { return Error("x"); }, [] { return Error("y"); }, true, "EQUAL/error"},
		{"return type present", [] { return Function(Int(), std::nullopt); }, [] { return Function(nullptr, std::nullopt); },
			true, "DIFFERENT/function return type has value"},
		{"absent and empty parameters", [] { return Function(nullptr, std::vector<NodePtr>{}); },
			[] { return Function(nullptr, std::nullopt); }, true, "DIFFERENT/function parameter"},
		{"parameter counts", [] { return Function(nullptr, List(Int())); }, [] { return Function(nullptr, List(Int(), Int())); },
			true, "DIFFERENT/function paramaeter count"},
		{"parameters", [] { return Function(nullptr, List(Int())); }, [] { return Function(nullptr, List(Float())); }, true,
			"DIFFERENT/builtin class"},
		{"absent parameters, modifiers", [] { return Function(nullptr, std::nullopt, ccc::ast::MEMBER_STATIC); },
			[] { return Function(nullptr, std::nullopt); }, true, "DIFFERENT/function modifier"},
		{"absent parameters", [] { return Function(Int(), std::nullopt); }, [] { return Function(Int(), std::nullopt); },
			true, "EQUAL/error"},
		{"member pointers", [] { return PointerToDataMember(Int(), Int()); },
			[] { return PointerToDataMember(Int(), Float()); }, true, "DIFFERENT/builtin class"},
		{"base classes", [] { return Struct({}, List(Int())); }, [] { return Struct({}); }, true,
			"DIFFERENT/base class count"},
		{"field counts", [] { return Struct(List(Member("a", 0, Int()))); }, [] { return Struct({}); }, true,
			"DIFFERENT/fields size"},
		{"member function counts", [] { return Struct({}, {}, List(Function(nullptr, std::nullopt))); },
			[] { return Struct({}); }, true, "DIFFERENT/member function count"},
		// The first differing field ends the walk: the second would say "builtin class".
		{"first field decides", [] { return Struct(List(Member("a", 0, Int()), Member("b", 4, Int()))); },
			[] { return Struct(List(Member("a", 0, Pointer(Int())), Member("b", 4, Float()))); }, true,
			"DIFFERENT/descriptor"},
		{"field preferences conflict",
			[] { return Struct(List(Member("a", 0, WithStorageClass(ccc::ast::SC_TYPEDEF, Int())), Member("b", 4, Int()))); },
			[] { return Struct(List(Member("a", 0, Int()), Member("b", 4, WithStorageClass(ccc::ast::SC_TYPEDEF, Int())))); },
			true, "EQUAL_CONFLICT/error"},
		{"type names", [] { return UnresolvedTypeName("x", {}, {}); }, [] { return UnresolvedTypeName("y", {}, {}); }, true,
			"DIFFERENT/type name"},
		{"type names equal", [] { return UnresolvedTypeName("x", {}, {}); }, [] { return UnresolvedTypeName("x", {}, {}); },
			true, "EQUAL/error"},
		{"resolved and unresolved", [] { return ResolvedTypeName(ccc::SymbolHandle<ccc::DataType>()); },
			[] { return UnresolvedTypeName("x", {}, {}); }, true, "DIFFERENT/type name"},
		{"data types", [] { return ResolvedTypeName(ccc::SymbolHandle<ccc::DataType>(1)); },
			[] { return ResolvedTypeName(ccc::SymbolHandle<ccc::DataType>(2), true); }, true, "DIFFERENT/type name"},
		{"origin and by_name ignored", [] { return ResolvedTypeName(ccc::SymbolHandle<ccc::DataType>(1)); },
			[] { return ResolvedTypeName(ccc::SymbolHandle<ccc::DataType>(1), true); }, true, "EQUAL/error"},
	};
	for (const Case& c : cases)
	{
		const NodePtr left = c.left();
		const NodePtr right = c.right();
		// The null database means that no type name is looked up here, so "x" and "y" differ as
		// names alone.
		EXPECT_EQ(DescribeComparison(ccc::ast::compare_nodes(*left, *right, nullptr, c.common)), c.expected) << c.what;
	}
}

// A name and the struct it stands for count as equal, with the side that uses the name preferred.
// The mismatch still reads "descriptor", because the two nodes were of different kinds before the
// name was followed.
TEST(CccAst, ATypeNameIsPreferredOverTheTreeItNames)
{
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const auto file = build.SourceFile("a.c");
	const auto named = build.DataType("Point", Struct(List(Member("x", 0, Int()), Member("y", 4, Int()))));
	// This entry is what the lookup goes through: the file's handle and the pair {0, 7} lead to
	// the struct. The text "Point" alone does not, as the {0, 8} case below shows.
	database.source_files.find_by_handle(file)->type_numbers[{0, 7}] = named;

	// The same members at the same offsets as the registered Point, so the trees match once the
	// name is followed.
	auto spelled = [] { return Struct(List(Member("x", 0, Int()), Member("y", 4, Int()))); };
	auto by_name = [&] { return UnresolvedTypeName("Point", file, {0, 7}); };
	// Puts both trees one level down, in fields, so that preferences have to travel up to the
	// struct. Field b sits at 8, behind the two 4-byte ints of a Point.
	auto holder = [](NodePtr a, NodePtr b) { return Struct(List(Member("a", 0, std::move(a)), Member("b", 8, std::move(b)))); };

	// Field b is an int on both sides, so field a alone decides the preference.
	const NodePtr left = holder(by_name(), Int());
	const NodePtr right = holder(spelled(), Int());
	EXPECT_EQ(DescribeComparison(ccc::ast::compare_nodes(*left, *right, &database, true)), "EQUAL_PREFER_LEFT/descriptor");
	// Swapping the arguments must mirror the preference.
	EXPECT_EQ(DescribeComparison(ccc::ast::compare_nodes(*right, *left, &database, true)), "EQUAL_PREFER_RIGHT/descriptor");
	// Without the database nothing is resolved.
	EXPECT_EQ(DescribeComparison(ccc::ast::compare_nodes(*left, *right, nullptr, true)), "DIFFERENT/descriptor");

	// Field a prefers the left and field b the right, so neither side wins.
	const NodePtr mixed_left = holder(by_name(), spelled());
	const NodePtr mixed_right = holder(spelled(), by_name());
	EXPECT_EQ(DescribeComparison(ccc::ast::compare_nodes(*mixed_left, *mixed_right, &database, true)), "EQUAL_CONFLICT/descriptor");

	// A number that is not in the file's map, or no source file, resolves nothing.
	const NodePtr unknown = holder(UnresolvedTypeName("Point", file, {0, 8}), Int());
	EXPECT_EQ(ccc::ast::compare_nodes(*unknown, *right, &database, true).verdict, ccc::ast::DIFFERENT);
	// {0, 7} is in the map of a.c, but without a file handle there is no map to search.
	const NodePtr no_file = holder(UnresolvedTypeName("Point", {}, {0, 7}), Int());
	EXPECT_EQ(ccc::ast::compare_nodes(*no_file, *right, &database, true).verdict, ccc::ast::DIFFERENT);
	const NodePtr negative = holder(UnresolvedTypeName("Point", file, {0, -1}), Int());
	EXPECT_EQ(ccc::ast::compare_nodes(*negative, *right, &database, true).verdict, ccc::ast::DIFFERENT);
}

// The main check is that the comparison returns at all. It starts with **A against *B. One pointer
// down, B is followed and *A meets **B. One more down, A is followed and **A meets *B again, which
// is the start.
TEST(CccAst, TypeNamesThatNameEachOtherStopAtTheDepthLimit)
{
	// A = **A and B = **B resolve, one level out of step, into one endless walk.
	ccc::SymbolDatabase database;
	CccDatabaseBuilder build(database);
	const auto file = build.SourceFile("a.c");
	// The type refers to number {0, 1} before the map has it. That works because names are looked
	// up during the comparison, after both entries are filled in below.
	const auto a = build.DataType("A", Pointer(Pointer(UnresolvedTypeName("A", file, {0, 1}))));
	const auto b = build.DataType("B", Pointer(Pointer(UnresolvedTypeName("B", file, {0, 2}))));
	ccc::SourceFile& source = *database.source_files.find_by_handle(file);
	source.type_numbers[{0, 1}] = a;
	source.type_numbers[{0, 2}] = b;

	// One pointer fewer than the tree of B. With two on each side the walk would reach the names A
	// and B together and end there, by their different names.
	const NodePtr right = Pointer(UnresolvedTypeName("B", file, {0, 2}));
	const CompareResult result =
		ccc::ast::compare_nodes(*database.data_types.find_by_handle(a)->type(), *right, &database, true);
	EXPECT_EQ(result.verdict, ccc::ast::DIFFERENT);

	// Beyond the limit the verdict is DIFFERENT by "type name" whatever the trees.
	const NodePtr same = Int();
	// The last argument is the depth to start from. The same node stands on both sides, so only
	// the limit can make them differ.
	EXPECT_EQ(DescribeComparison(ccc::ast::compare_nodes(*same, *same, nullptr, true, ccc::ast::MAX_TYPE_DEPTH + 1)),
		"DIFFERENT/type name");
	// The limit itself is still allowed; only a depth above it is refused.
	EXPECT_EQ(DescribeComparison(ccc::ast::compare_nodes(*same, *same, nullptr, true, ccc::ast::MAX_TYPE_DEPTH)), "EQUAL/error");
}

TEST(CccAst, TablesAndAccess)
{
	struct SizeCase
	{
		// A plain integer, so that values outside the enum, such as 17 and -1, can be tried as
		// well.
		std::int32_t builtin_class;
		std::int32_t size;
	};
	// Sizes are in bytes. 0, 17 and -1 have no size and give 0.
	const SizeCase sizes[] = {{0, 0}, {1, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 4}, {9, 4}, {10, 8}, {12, 8}, {13, 16},
		{15, 16}, {16, 16}, {17, 0}, {-1, 0}};
	for (const SizeCase& c : sizes)
		EXPECT_EQ(ccc::ast::size_of_builtin_class(c.builtin_class), c.size) << c.builtin_class;

	EXPECT_STREQ(ccc::ast::type_name_origin_to_string(0), "reference");
	EXPECT_STREQ(ccc::ast::type_name_origin_to_string(1), "cross_reference");
	EXPECT_STREQ(ccc::ast::type_name_origin_to_string(2), "this");
	// One past the last name gives an empty text, not a null pointer, which EXPECT_STREQ would
	// tell apart.
	EXPECT_STREQ(ccc::ast::type_name_origin_to_string(3), "");
	EXPECT_STREQ(ccc::ast::compare_mismatch_to_string(0), "error");
	EXPECT_STREQ(ccc::ast::compare_mismatch_to_string(12), "function paramaeter count");
	EXPECT_STREQ(ccc::ast::compare_mismatch_to_string(24), "variable block");
	EXPECT_STREQ(ccc::ast::compare_mismatch_to_string(25), "");
	// The largest unsigned value must fail the range check too, and not be taken for -1 and pass
	// below an upper bound.
	EXPECT_STREQ(ccc::ast::compare_mismatch_to_string(0xFFFFFFFF), "");

	NodePtr node = Int();
	EXPECT_EQ(node->access, ccc::ast::AS_PUBLIC);
	// -1 marks a value that is not set; 0 could not, since it is a real offset.
	EXPECT_EQ(node->computed_size, -1);
	EXPECT_EQ(node->offset_bytes, -1);
	EXPECT_EQ(node->bit_size, -1);
	// With this flag the call leaves the access as it was, so the node stays public.
	node->set_access(ccc::ast::AS_PRIVATE, ccc::OMIT_ACCESS_SPECIFIERS);
	EXPECT_EQ(node->access, ccc::ast::AS_PUBLIC);
	node->set_access(ccc::ast::AS_PROTECTED, 0);
	EXPECT_EQ(node->access, ccc::ast::AS_PROTECTED);
	// Setting the storage class must leave the access from the step before untouched.
	node->storage_class = ccc::ast::SC_REGISTER;
	EXPECT_EQ(node->access, ccc::ast::AS_PROTECTED);
	EXPECT_EQ(node->storage_class, ccc::ast::SC_REGISTER);
}
