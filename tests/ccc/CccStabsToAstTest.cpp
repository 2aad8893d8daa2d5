/*
 * Feeds short STABS strings through the parser, converts the parsed types to syntax tree nodes,
 * and compares the nodes or the exact failure texts with what is expected. Conversion carries the
 * state: parsing a text registers its numbered types in one map, and a later Convert looks numbers
 * up in that map, so a definition has to be parsed before a type that leans on it is converted.
 * Several tests run with and without the flag that turns a problem into a failed outcome instead
 * of an error node. The last tests bound how far a type reached by number is written out again.
 */
#include "ccc/stabs_to_ast.h"

#include "CccFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace
{
	using kvex::test::CccWarningCapture;
	using kvex::test::MessageOf;

	// Parsed STABS texts of one file, their numbered types, and the conversion state over them.
	class Conversion
	{
	public:
		// The state keeps a pointer to the member map, so a Conversion is used where it was made;
		// a copied or moved one would still point at the map of the first.
		explicit Conversion(std::uint32_t flags = 0)
		{
			// The 77 is an arbitrary mark. Tests look for it in source_file.value to see that a
			// type name points back to the file being converted.
			m_state.file_handle = ccc::SymbolHandle<ccc::SourceFile>(77);
			m_state.stabs_types = &m_types;
			m_state.importer_flags = flags;
		}

		// The parsed symbol goes into a deque, whose elements stay in place on push_back, so the
		// returned reference holds for the life of the Conversion while more texts are added.
		// Definitions nested in the text are registered too, such as the (0,6) inside a field of
		// struct (0,5).
		const ccc::StabsType& Symbol(const char* text)
		{
			const char* cursor = text;
			ccc::Outcome<ccc::StabsSymbol> symbol = ccc::parse_stabs_symbol(cursor);
			EXPECT_TRUE(symbol.success()) << text << ": " << MessageOf(symbol);
			m_symbols.push_back(std::move(*symbol));
			m_symbols.back().type->enumerate_numbered_types(m_types);
			return *m_symbols.back().type;
		}

		// Like Symbol, but for a bare type text without a name in front. A type parsed this way
		// has no name to be referred to by, which the range, array and depth tests rely on.
		const ccc::StabsType& Type(const char* text)
		{
			// Parsing works on a second pointer, so text still begins at the start of the string
			// for the failure message.
			const char* cursor = text;
			ccc::Outcome<std::unique_ptr<ccc::StabsType>> type = ccc::parse_stabs_type_text(cursor);
			EXPECT_TRUE(type.success()) << text << ": " << MessageOf(type);
			m_types_owned.push_back(std::move(*type));
			m_types_owned.back()->enumerate_numbered_types(m_types);
			return *m_types_owned.back();
		}

		// With substitute set, a named type comes back as a type name, so tests that want to see a
		// definition itself pass false. The outcome owns the returned node.
		ccc::Outcome<std::unique_ptr<ccc::ast::Node>> Convert(const ccc::StabsType& type, bool substitute = true,
			bool force = false)
		{
			return ccc::stabs_type_to_ast(type, nullptr, m_state, 0, substitute, force);
		}

		ccc::StabsToAstState& State() { return m_state; }

	private:
		// Both deques own the parsed types. They have to outlive each Convert call, which is
		// handed references into them.
		std::deque<ccc::StabsSymbol> m_symbols;
		std::deque<std::unique_ptr<ccc::StabsType>> m_types_owned;
		ccc::StabsTypeMap m_types;
		ccc::StabsToAstState m_state;
	};

	ccc::ast::BuiltInClass BuiltInOf(const ccc::ast::Node& node) { return node.as<ccc::ast::BuiltIn>().builtin_class; }

	// Folds success and failure into one string, so that a table row can expect either the number
	// of the class, such as "8", or the error message. The type number stays at its default
	// because the bounds alone are under test here.
	std::string Classify(const char* low, const char* high)
	{
		ccc::StabsRangeType range(ccc::StabsTypeNumber{});
		range.low = low;
		range.high = high;
		ccc::Outcome<ccc::ast::BuiltInClass> result = ccc::classify_stabs_range(range);
		return result.success() ? std::to_string(*result) : result.error().message;
	}
} // namespace

TEST(CccStabsToAst, NamedTypesBecomeTypeNamesWhereReferenced)
{
	Conversion c;
	// The int range names its own number as its base type. That is the usual way to write an
	// integer in STABS and, unlike the bare (0,20)=(0,20) further down, does not mean void.
	const ccc::StabsType& int_type = c.Symbol("int:t(0,1)=r(0,1);-2147483648;2147483647;");
	// This text has a number but no "=" and so no definition of its own. Its conversion depends on
	// the int symbol parsed just before.
	const ccc::StabsType& variable = c.Symbol("x:G(0,1)");

	ccc::Outcome<std::unique_ptr<ccc::ast::Node>> as_variable = c.Convert(variable, true, false);
	ASSERT_TRUE(as_variable.success()) << MessageOf(as_variable);
	const ccc::ast::TypeName& name = (*as_variable)->as<ccc::ast::TypeName>();
	EXPECT_EQ(name.origin, ccc::ast::TYPE_NAME_REFERENCE);
	ASSERT_NE(name.unresolved, nullptr);
	EXPECT_EQ(name.unresolved->type_name, "int");
	// A name found by number carries the file handle and the number, which together tell apart
	// equal numbers of different files.
	EXPECT_EQ(name.unresolved->source_file.value, 77u);
	EXPECT_EQ(name.unresolved->type_number, (ccc::StabsTypeNumber{0, 1}));
	EXPECT_FALSE(name.unresolved->cross_reference_kind.has_value());

	ccc::Outcome<std::unique_ptr<ccc::ast::Node>> definition = c.Convert(int_type, false, false);
	ASSERT_TRUE(definition.success());
	EXPECT_EQ(BuiltInOf(**definition), ccc::ast::SIGNED_32);

	// A type defined as its own number is void, named or not.
	const ccc::StabsType& void_type = c.Symbol("void:t(0,20)=(0,20)");
	// BuiltInOf returns an enum by value, so the temporary outcome may end with the statement.
	// This would not do for a reference to a node.
	EXPECT_EQ(BuiltInOf(**c.Convert(void_type, true, false)), ccc::ast::VOID_TYPE);
	// The same rule with a plain number instead of a (file,index) pair, and with substitution off.
	EXPECT_EQ(BuiltInOf(**c.Convert(c.Symbol("v:t1=1"), false, false)), ccc::ast::VOID_TYPE);
	// A named pointer to such a type is spelled out as a pointer to void, not named.
	// (The outcomes are kept: the nodes belong to them.)
	const ccc::Outcome<std::unique_ptr<ccc::ast::Node>> void_outcome = c.Convert(c.Symbol("vp:t(0,22)=*(0,23)=(0,23)"), true, false);
	const ccc::ast::Node& void_pointer = **void_outcome;
	EXPECT_EQ(BuiltInOf(*void_pointer.as<ccc::ast::PointerOrReference>().value_type), ccc::ast::VOID_TYPE);
	// Other named types are referred to by name.
	c.Symbol("p:t(0,21)=*(0,1)");
	EXPECT_EQ((*c.Convert(c.Symbol("q:G(0,21)"), true, false))->as<ccc::ast::TypeName>().unresolved->type_name, "p");

	// Cross references stay names of their kind.
	const ccc::Outcome<std::unique_ptr<ccc::ast::Node>> cross_outcome = c.Convert(c.Symbol("c:G(0,30)=xsfoo<a::b>:"), true, false);
	const ccc::ast::Node& cross = **cross_outcome;
	const ccc::ast::TypeName& cross_name = cross.as<ccc::ast::TypeName>();
	EXPECT_EQ(cross_name.origin, ccc::ast::TYPE_NAME_CROSS_REFERENCE);
	// The "::" inside the angle brackets belongs to the name; the single colon after the closing
	// bracket ends it. The "s" after the "x" makes it a struct.
	EXPECT_EQ(cross_name.unresolved->type_name, "foo<a::b>");
	// A cross reference is known by its name alone, so it has neither a file nor a usable number;
	// (-1,-1) stands for none.
	EXPECT_FALSE(cross_name.unresolved->source_file.valid());
	EXPECT_EQ(cross_name.unresolved->type_number, (ccc::StabsTypeNumber{-1, -1}));
	EXPECT_EQ(cross_name.unresolved->cross_reference_kind, ccc::ast::CROSS_REFERENCE_STRUCT);
}

TEST(CccStabsToAst, RangeClassification)
{
	struct Case
	{
		// The bounds are texts, and a leading zero means octal: 037777777777 is 4294967295, which
		// is why those two rows give the same class 7.
		const char* low;
		const char* high;
		std::string expected;
	};
	// Most rows give the smallest and largest value of a type. A positive low part over a high
	// part of 0 is instead a size in bytes, as with 4, 8 and 16. "128" to "127" counts as the
	// signed byte range, and "0" to "-1" lands in the same class as the unsigned 128-bit octal
	// row. A range that fits no known type, such as 1 to 5, is a failure and not a guess.
	const Case cases[] = {
		{"-128", "127", "2"},
		{"128", "127", "2"},
		{"0", "127", "3"},
		{"0", "255", "1"},
		{"0", "65535", "5"},
		{"-32768", "32767", "6"},
		{"0", "037777777777", "7"},
		{"0", "4294967295", "7"},
		{"-2147483648", "2147483647", "8"},
		{"4", "0", "9"},
		{"8", "0", "12"},
		{"16", "0", "16"},
		{"0", "-1", "15"},
		{"0", "18446744073709551615", "10"},
		{"-9223372036854775808", "9223372036854775807", "11"},
		{"0000000000000", "01777777777777777777777", "10"},
		{"01000000000000000000000", "0777777777777777777777", "11"},
		{"00000000000000000000000000000000000000000000", "03777777777777777777777777777777777777777777", "13"},
		{"02000000000000000000000000000000000000000000", "01777777777777777777777777777777777777777777", "14"},
		{"000000000000000000000000", "0377777777777777777777777777777777", "15"},
		{"1", "5", "Failed to classify range."},
		{"x", "5", "Failed to parse low part of range as integer."},
		{"0", "", "Failed to parse high part of range as integer."},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Classify(c.low, c.high), c.expected) << c.low << " " << c.high;

	// Floating-point built-ins are unsigned integers of their size.
	Conversion conversion;
	struct Float
	{
		const char* text;
		ccc::ast::BuiltInClass expected;
	};
	// The number after "R1;" is the size in bytes: 2, 4, 8 and 16 pick the unsigned class of that
	// width, while 3 and 32 match no width and fall back to UNSIGNED_8. The rows all define type 1
	// in one Conversion, which works because Convert is given the parsed type itself and not its
	// number.
	for (const Float& f : {Float{"1=R1;2;0;", ccc::ast::UNSIGNED_16}, Float{"1=R1;4;0;", ccc::ast::UNSIGNED_32},
			 Float{"1=R1;8;0;", ccc::ast::UNSIGNED_64}, Float{"1=R1;16;0;", ccc::ast::UNSIGNED_128},
			 Float{"1=R1;3;0;", ccc::ast::UNSIGNED_8}, Float{"1=R1;32;0;", ccc::ast::UNSIGNED_8}})
		EXPECT_EQ(BuiltInOf(**conversion.Convert(conversion.Type(f.text))), f.expected) << f.text;
	EXPECT_EQ(BuiltInOf(**conversion.Convert(conversion.Type("1=-16;"))), ccc::ast::BOOL_8);
	// No flag is set here, yet the outcome itself fails. An unknown built-in number is not
	// softened into an error node as a failed lookup is.
	EXPECT_EQ(MessageOf(conversion.Convert(conversion.Type("1=-5;"))), "Unknown built-in type!");
}

// The element count is the high bound plus one, and the low bound has to be 0. So 0 to 9 gives 10,
// and 0 to -1 gives an empty array, while -2 is refused. A high bound of 2147483646 gives
// 2147483647, the largest 32-bit signed count; one more would overflow it and is refused as well.
TEST(CccStabsToAst, Arrays)
{
	struct Case
	{
		// In the text, "ar" starts an array with a range as its index: the index type, the low
		// bound, the high bound, then the element type. The last row has a plain type reference in
		// place of the range, so there are no bounds to count from.
		const char* text;
		std::string expected; // the element count, or the failure
	};
	const Case cases[] = {
		{"(0,3)=ar(0,1);0;9;(0,2)", "10"},
		{"(0,3)=ar(0,1);1;9;(0,2)", "Invalid index type for array."},
		{"(0,3)=ar(0,1);0;-1;(0,2)", "0"},
		{"(0,3)=ar(0,1);0;-2;(0,2)", "Invalid index type for array."},
		{"(0,3)=ar(0,1);0;2147483646;(0,2)", "2147483647"},
		{"(0,3)=ar(0,1);0;2147483647;(0,2)", "Invalid index type for array."},
		{"(0,3)=ar(0,1);0;99999999999;(0,2)", "Invalid index type for array."},
		{"(0,3)=ar(0,1);x;9;(0,2)", "Failed to parse low part of range as integer."},
		{"(0,3)=ar(0,1);0;y;(0,2)", "Failed to parse high part of range as integer."},
		{"(0,3)=a(0,1)(0,2)", "Invalid index type for array."},
	};
	for (const Case& c : cases)
	{
		// The strict flag makes a bad index come back as a failed outcome whose message can be
		// compared. A new Conversion per row keeps the rows' definitions of (0,3) apart.
		Conversion conversion(ccc::FAIL_ON_PARSE_PROBLEMS);
		conversion.Symbol("int:t(0,1)=r(0,1);-2147483648;2147483647;");
		conversion.Symbol("char:t(0,2)=r(0,2);0;127;");
		ccc::Outcome<std::unique_ptr<ccc::ast::Node>> node = conversion.Convert(conversion.Type(c.text));
		const std::string result =
			node.success() ? std::to_string((*node)->as<ccc::ast::Array>().element_count) : node.error().message;
		EXPECT_EQ(result, c.expected) << c.text;
	}
}

TEST(CccStabsToAst, StructMembers)
{
	Conversion c;
	c.Symbol("int:t(0,1)=r(0,1);-2147483648;2147483647;");
	// A field reads name, type, offset in bits, size in bits. A "/0" before the type makes it
	// private and "/1" protected. The static member has a linker name after a second colon where
	// the others have offset and size.
	const ccc::StabsType& s = c.Symbol(
		"s:T(0,5)=s12bits:(0,1),0,3;whole:(0,1),32,32;odd:(0,1),35,4;_vptr$Foo:(0,6)=*(0,1),64,32;"
		"_vptrFoo:(0,6),64,32;hidden:/0(0,1),0,32;stat:/1(0,1):s_stat;$vf0:(0,6),0;;");
	ccc::Outcome<std::unique_ptr<ccc::ast::Node>> converted = c.Convert(s, false, false);
	ASSERT_TRUE(converted.success()) << MessageOf(converted);
	const ccc::ast::StructOrUnion& node = (*converted)->as<ccc::ast::StructOrUnion>();
	EXPECT_TRUE(node.is_struct);
	// The struct's size is written in bytes and kept in bits: 12 * 8 = 96.
	EXPECT_EQ(node.bit_size, 96);
	ASSERT_EQ(node.fields.size(), 8u);

	// Three bits are fewer than the 32 of the int type, so the field becomes a bit field around
	// the type. The next field fills all 32 bits and stays a plain type name.
	const ccc::ast::BitField& bits = node.fields[0]->as<ccc::ast::BitField>();
	EXPECT_EQ(bits.name, "bits");
	EXPECT_EQ(bits.bit_size, 3);
	EXPECT_EQ(bits.offset_bytes, 0);
	EXPECT_EQ(bits.bit_offset, 0);
	EXPECT_EQ(bits.underlying_type->descriptor, ccc::ast::TYPE_NAME);
	EXPECT_EQ(node.fields[1]->descriptor, ccc::ast::TYPE_NAME);
	EXPECT_EQ(node.fields[1]->offset_bytes, 4);
	const ccc::ast::BitField& odd = node.fields[2]->as<ccc::ast::BitField>();
	// Bit offset 35 splits into 35 / 8 = 4 whole bytes and 3 bits left over.
	EXPECT_EQ(odd.offset_bytes, 4);
	EXPECT_EQ(odd.bit_offset, 3);
	// The "$" decides: _vptr$Foo is taken for a vtable pointer, while _vptrFoo has the same type
	// and counts as an ordinary field. The short form $vf0 is recognised too.
	EXPECT_TRUE(node.fields[3]->is_vtable_pointer);
	EXPECT_FALSE(node.fields[4]->is_vtable_pointer);
	EXPECT_EQ(node.fields[5]->access, ccc::ast::AS_PRIVATE);
	EXPECT_EQ(node.fields[6]->storage_class, ccc::ast::SC_STATIC);
	EXPECT_EQ(node.fields[6]->access, ccc::ast::AS_PROTECTED);
	EXPECT_TRUE(node.fields[7]->is_vtable_pointer);

	// Without access specifiers every member stays public.
	Conversion omit(ccc::OMIT_ACCESS_SPECIFIERS);
	// The flag is part of the state, so the struct is parsed again in a second Conversion, with
	// one private and one protected member. Both share offset 0, which does not matter, as the
	// access is all that is compared.
	omit.Symbol("int:t(0,1)=r(0,1);-2147483648;2147483647;");
	const ccc::Outcome<std::unique_ptr<ccc::ast::Node>> public_outcome =
		omit.Convert(omit.Symbol("s:T(0,5)=s4a:/0(0,1),0,32;b:/1(0,1),0,32;;"), false, false);
	const ccc::ast::Node& public_only = **public_outcome;
	for (const auto& field : public_only.as<ccc::ast::StructOrUnion>().fields)
		EXPECT_EQ(field->access, ccc::ast::AS_PUBLIC);
}

// A member function list made up wholly of constructors, destructors and assignment operators is
// dropped unless the keep flag is set. One ordinary function, bar, is enough to keep the whole
// list, special members included. The omit flag drops the list in either case.
TEST(CccStabsToAst, SpecialMemberFunctionLists)
{
	// The struct is called Foo<int> but its constructor is called Foo, so the constructor is
	// recognised by comparing names without the template arguments.
	const char* special = "Foo<int>:T(0,5)=s4x:(0,1),0,32;Foo::(0,7)=#(0,5),(0,1);:a;2A.;~Foo::(0,7):b;2A.;"
						  "operator=::(0,7):c;2A.;;";
	const char* with_bar = "Foo<int>:T(0,5)=s4x:(0,1),0,32;Foo::(0,7)=#(0,5),(0,1);:a;2A.;~Foo::(0,7):b;2A.;"
						   "operator=::(0,7):c;2A.;bar::(0,7):d;2B?;;";
	struct Case
	{
		const char* text;
		std::uint32_t flags;
		std::vector<std::string> members; // name, ctor/dtor flag, special flag
	};
	const Case cases[] = {
		{special, 0, {}},
		{special, ccc::KEEP_SPECIAL_MEMBER_LISTS, {"Foo 1 1", "~Foo 1 1", "operator= 0 1"}},
		{with_bar, 0, {"Foo 1 1", "~Foo 1 1", "operator= 0 1", "bar 0 0"}},
		{with_bar, ccc::OMIT_MEMBER_FUNCTIONS, {}},
	};
	for (const Case& c : cases)
	{
		Conversion conversion(c.flags);
		conversion.Symbol("int:t(0,1)=r(0,1);-2147483648;2147483647;");
		ccc::Outcome<std::unique_ptr<ccc::ast::Node>> node = conversion.Convert(conversion.Symbol(c.text), false, false);
		ASSERT_TRUE(node.success()) << MessageOf(node);
		// Each member is flattened to one string, for example "~Foo 1 1", so that a single
		// comparison covers names, flags, order and count.
		std::vector<std::string> members;
		for (const auto& member : (*node)->as<ccc::ast::StructOrUnion>().member_functions)
			members.push_back(member->name + " " + std::to_string(member->is_ctor_or_dtor) + " " +
							  std::to_string(member->is_special_member));
		EXPECT_EQ(members, c.members) << c.flags;
	}

	// A member function taking the struct itself: a pointer to a type name of origin "this".
	Conversion conversion;
	conversion.Symbol("int:t(0,1)=r(0,1);-2147483648;2147483647;");
	// After the "#" come the class (0,6), the return type (0,1), and then the parameters (0,7) and
	// (0,6). The function thus takes a pointer to the struct and the struct itself, which gives
	// two parameters. The "?" marks it as static.
	ccc::Outcome<std::unique_ptr<ccc::ast::Node>> node = conversion.Convert(conversion.Symbol(
		"node:T(0,6)=s8next:(0,7)=*(0,6),0,32;get::(0,8)=#(0,6),(0,1),(0,7),(0,6);:g;2B?;;"), false, false);
	ASSERT_TRUE(node.success()) << MessageOf(node);
	const ccc::ast::StructOrUnion& s = (*node)->as<ccc::ast::StructOrUnion>();
	ASSERT_EQ(s.member_functions.size(), 1u);
	const ccc::ast::Function& get = s.member_functions[0]->as<ccc::ast::Function>();
	EXPECT_EQ(get.modifier, ccc::ast::MEMBER_STATIC);
	EXPECT_TRUE(get.is_const == 0);
	ASSERT_TRUE(get.parameters.has_value());
	ASSERT_EQ(get.parameters->size(), 2u);
	const ccc::ast::Node& pointee = *(*get.parameters)[0]->as<ccc::ast::PointerOrReference>().value_type;
	// While the struct is still being converted, a parameter that leads back to it becomes a name
	// and is not expanded, otherwise the conversion would go round without end.
	EXPECT_EQ(pointee.as<ccc::ast::TypeName>().origin, ccc::ast::TYPE_NAME_THIS);
	EXPECT_EQ(pointee.as<ccc::ast::TypeName>().unresolved->type_name, "node");
	EXPECT_EQ((*get.parameters)[1]->as<ccc::ast::TypeName>().origin, ccc::ast::TYPE_NAME_THIS);
	// The field's pointer names the struct by reference, as any named type.
	EXPECT_EQ(s.fields[0]->as<ccc::ast::PointerOrReference>().value_type->descriptor, ccc::ast::TYPE_NAME);
}

TEST(CccStabsToAst, DepthLimitAndMissingNumbers)
{
	for (const bool strict : {true, false})
	{
		SCOPED_TRACE(strict ? "strict" : "lenient");
		Conversion c(strict ? static_cast<std::uint32_t>(ccc::FAIL_ON_PARSE_PROBLEMS) : 0u);
		// Type 1 is defined as 2 and type 2 as 1, so following the numbers leads nowhere and the
		// depth limit has to stop it.
		c.Type("1=2");
		const ccc::StabsType& cycle = c.Type("2=1");
		CccWarningCapture warnings;
		ccc::Outcome<std::unique_ptr<ccc::ast::Node>> node = c.Convert(cycle);
		const std::string limit = "Call depth greater than 200 in stabs_type_to_ast, probably infinite recursion.";
		if (strict)
		{
			EXPECT_EQ(MessageOf(node), limit);
		}
		else
		{
			ASSERT_TRUE(node.success());
			EXPECT_EQ((*node)->as<ccc::ast::Error>().message, limit);
			// The capture lives until the end of the loop body and could collect more from the
			// lookup below, so the exact list is compared before that lookup runs.
			EXPECT_EQ(warnings.Warnings(), (std::vector<std::string>{limit}));
		}

		const std::string missing = "Failed to lookup STABS type by its type number (3,9).";
		// No text defines (3,9). In lenient mode the error node takes the place of the pointed-to
		// type and the pointer around it survives, so one bad number costs one part of the tree.
		ccc::Outcome<std::unique_ptr<ccc::ast::Node>> lookup = c.Convert(c.Type("(0,1)=*(3,9)"));
		if (strict)
		{
			EXPECT_EQ(MessageOf(lookup), missing);
		}
		else
		{
			ASSERT_TRUE(lookup.success());
			EXPECT_EQ((*lookup)->as<ccc::ast::PointerOrReference>().value_type->as<ccc::ast::Error>().message, missing);
		}
		// An index of -1 marks a type without a number, and there is nothing to look up. This
		// fails in both modes.
		EXPECT_EQ(MessageOf(c.Convert(c.Type("(0,-1)"))), "Cannot lookup type (type is anonymous).");
	}
}

// Works on a hand-made tree without any STABS text. A pointer parameter is taken to point at the
// enclosing struct when the struct it points to has the same counts of base classes, fields and
// member functions, and it is then replaced by a type name.
TEST(CccStabsToAst, SelfReferencingParametersAreNamed)
{
	ccc::ast::StructOrUnion node;
	node.fields.push_back(kvex::test::ccc_ast::BuiltIn(ccc::ast::SIGNED_32));
	// The same counts of base classes, fields and member functions as the struct.
	auto same_shape = std::make_unique<ccc::ast::StructOrUnion>();
	same_shape->fields.push_back(kvex::test::ccc_ast::BuiltIn(ccc::ast::SIGNED_32));
	same_shape->member_functions.push_back(kvex::test::ccc_ast::Function(nullptr, std::nullopt));
	same_shape->member_functions.push_back(kvex::test::ccc_ast::Function(nullptr, std::nullopt));
	auto other_shape = std::make_unique<ccc::ast::StructOrUnion>();
	std::vector<std::unique_ptr<ccc::ast::Node>> parameters;
	parameters.push_back(kvex::test::ccc_ast::Pointer(std::move(same_shape)));
	parameters.push_back(kvex::test::ccc_ast::Pointer(std::move(other_shape)));
	parameters.push_back(kvex::test::ccc_ast::BuiltIn(ccc::ast::SIGNED_32));
	node.member_functions.push_back(kvex::test::ccc_ast::Function(nullptr, std::move(parameters)));
	// Brings the struct to one field and two member functions, the counts that same_shape was
	// given. With one function fewer nothing would match and the first parameter would stay
	// expanded.
	node.member_functions.push_back(kvex::test::ccc_ast::Function(nullptr, std::nullopt));

	// The name, number and file handle given here are those the new type name must carry.
	// Other_shape has no fields or functions, so the second parameter keeps its struct.
	ccc::name_self_referencing_parameters(node, "self", {1, 2}, ccc::SymbolHandle<ccc::SourceFile>(9));
	const auto& renamed = *node.member_functions[0]->as<ccc::ast::Function>().parameters;
	const ccc::ast::TypeName& name = renamed[0]->as<ccc::ast::PointerOrReference>().value_type->as<ccc::ast::TypeName>();
	EXPECT_EQ(name.origin, ccc::ast::TYPE_NAME_REFERENCE);
	EXPECT_EQ(name.unresolved->type_name, "self");
	EXPECT_EQ(name.unresolved->type_number, (ccc::StabsTypeNumber{1, 2}));
	EXPECT_EQ(name.unresolved->source_file.value, 9u);
	EXPECT_EQ(renamed[1]->as<ccc::ast::PointerOrReference>().value_type->descriptor, ccc::ast::STRUCT_OR_UNION);
}

TEST(CccStabsToAst, AForwardCrossReferenceStandsForTheLaterDefinition)
{
	// The strict flag makes a problem met on the way fail the outcome instead of hiding in an
	// error node.
	Conversion c(ccc::FAIL_ON_PARSE_PROBLEMS);
	c.Symbol("int:t(0,1)=r(0,1);-2147483648;2147483647;");
	// As GCC writes a pointer to a struct declared before it is defined, and a global of it.
	const ccc::StabsType& pointer = c.Symbol("cursor:G(0,2)=*(0,3)=xsPoint:");
	const ccc::StabsType& global = c.Symbol("origin:G(0,4)=xsPair:");
	// Reuses number (0,3), which the pointer symbol has already bound to the cross reference
	// xsPoint. The definition must win over that earlier entry, and Convert runs after both were
	// read.
	c.Symbol("Point:T(0,3)=s8x:(0,1),0,32;y:(0,1),32,32;;");
	c.Symbol("Pair:T(0,4)=s8a:(0,1),0,32;b:(0,1),32,32;;");
	// Number (0,6) gets no later definition, so this is the counterpart of the two cases below.
	const ccc::StabsType& undefined = c.Symbol("hidden:G(0,5)=*(0,6)=xsOpaque:");

	struct Case
	{
		const ccc::StabsType* type;
		// The first case reaches its struct through a pointer, which has to be stepped over before
		// the type name can be checked; the second has the name at the top.
		bool through_pointer;
		const char* name;
		ccc::StabsTypeNumber number;
	};
	const Case cases[] = {{&pointer, true, "Point", {0, 3}}, {&global, false, "Pair", {0, 4}}};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		ccc::Outcome<std::unique_ptr<ccc::ast::Node>> node = c.Convert(*test.type);
		ASSERT_TRUE(node.success()) << MessageOf(node);
		const ccc::ast::Node* named = node->get();
		if (test.through_pointer)
			named = named->as<ccc::ast::PointerOrReference>().value_type.get();
		// By number, so that the import finds the data type and its size.
		const ccc::ast::TypeName& type_name = named->as<ccc::ast::TypeName>();
		EXPECT_EQ(type_name.origin, ccc::ast::TYPE_NAME_REFERENCE);
		EXPECT_EQ(type_name.unresolved->type_name, test.name);
		EXPECT_EQ(type_name.unresolved->type_number, test.number);
		EXPECT_EQ(type_name.unresolved->source_file.value, 77u);
		EXPECT_FALSE(type_name.unresolved->cross_reference_kind.has_value());
	}

	// A struct that the file never defines stays a cross reference by name.
	ccc::Outcome<std::unique_ptr<ccc::ast::Node>> opaque = c.Convert(undefined);
	ASSERT_TRUE(opaque.success()) << MessageOf(opaque);
	const ccc::ast::TypeName& opaque_name =
		(*opaque)->as<ccc::ast::PointerOrReference>().value_type->as<ccc::ast::TypeName>();
	EXPECT_EQ(opaque_name.origin, ccc::ast::TYPE_NAME_CROSS_REFERENCE);
	EXPECT_EQ(opaque_name.unresolved->type_name, "Opaque");
	EXPECT_EQ(opaque_name.unresolved->cross_reference_kind, ccc::ast::CROSS_REFERENCE_STRUCT);
}

namespace
{
	// An unnamed struct of a V symbol whose fields all point back at it, as its parameter
	// p:p3 has it: converted once, every field a pointer to a type name that stands for it.
	void ExpectSelfPointersReferred(std::int32_t pointers)
	{
		SCOPED_TRACE(std::to_string(pointers) + " self-pointing fields");
		// For two pointers the finished text is "node:V2=s8f0:3=*2,0,32;f1:3,32,32;;". The first
		// field defines type 3 as a pointer to struct 2, and later fields refer to 3 by number.
		std::string text = "node:V2=s" + std::to_string(4 * pointers);
		for (std::int32_t i = 0; i < pointers; i++)
			text += "f" + std::to_string(i) + ":3" + (i == 0 ? "=*2" : "") + "," + std::to_string(32 * i) + ",32;";
		text += ";";
		for (const std::uint32_t flags : {0u, static_cast<std::uint32_t>(ccc::FAIL_ON_PARSE_PROBLEMS)})
		{
			Conversion c(flags);
			const ccc::StabsType& node_type = c.Symbol(text.c_str());
			const ccc::StabsType& parameter = c.Symbol("p:p3");
			CccWarningCapture warnings;
			ccc::Outcome<std::unique_ptr<ccc::ast::Node>> converted = c.Convert(parameter, true, true);
			ASSERT_TRUE(converted.success()) << MessageOf(converted);
			// The streamed text is evaluated on failure alone, so front() is not called on an
			// empty list.
			EXPECT_TRUE(warnings.Warnings().empty()) << warnings.Warnings().front();
			const ccc::ast::Node& pointee = *(*converted)->as<ccc::ast::PointerOrReference>().value_type;
			ASSERT_EQ(pointee.descriptor, ccc::ast::STRUCT_OR_UNION);
			const ccc::ast::StructOrUnion& structure = pointee.as<ccc::ast::StructOrUnion>();
			ASSERT_EQ(structure.fields.size(), static_cast<std::size_t>(pointers));
			for (const std::unique_ptr<ccc::ast::Node>& field : structure.fields)
			{
				const ccc::ast::Node& target = *field->as<ccc::ast::PointerOrReference>().value_type;
				ASSERT_EQ(target.descriptor, ccc::ast::TYPE_NAME);
				const ccc::ast::TypeName& back = target.as<ccc::ast::TypeName>();
				// The way back to the struct is its type number and file handle, checked below.
				EXPECT_EQ(back.origin, ccc::ast::TYPE_NAME_THIS);
				EXPECT_EQ(back.unresolved->type_name, "");
				EXPECT_EQ(back.unresolved->type_number, node_type.type_number);
				EXPECT_EQ(back.unresolved->source_file.value, 77u);
			}
		}
	}
} // namespace

TEST(CccStabsToAst, AStructMetInsideItselfIsReferredToNotExpanded)
{
	// Expanded again per field and level, two such fields took minutes and gigabytes.
	for (const std::int32_t pointers : {1, 2, 3, 8})
	{
		ExpectSelfPointersReferred(pointers);
		// A fatal assertion in the helper leaves the helper and not the test, so the test has to
		// look for it. Stopping at the first bad count also avoids the larger ones, whose cost
		// would explode if the struct were expanded at each field again.
		if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure())
			return;
	}
}

namespace
{
	// Counts the node itself, what a pointer points to, and the fields of a struct. A type name
	// counts as one and is not followed, so the count ends even where names refer back to a struct
	// above them.
	std::int64_t CountNodes(const ccc::ast::Node& node)
	{
		std::int64_t count = 1;
		if (node.descriptor == ccc::ast::POINTER_OR_REFERENCE)
			count += CountNodes(*node.as<ccc::ast::PointerOrReference>().value_type);
		if (node.descriptor == ccc::ast::STRUCT_OR_UNION)
		{
			for (const std::unique_ptr<ccc::ast::Node>& field : node.as<ccc::ast::StructOrUnion>().fields)
				count += CountNodes(*field);
		}
		return count;
	}

	// A parameter pointing at the first of a chain of unnamed structs, each with two fields
	// pointing at the next: the size of its converted tree.
	std::int64_t ChainTreeSize(std::int32_t levels)
	{
		Conversion c;
		c.Symbol("int:t1=r1;-2147483648;2147483647;");
		for (std::int32_t level = 2; level < 2 + levels; level++)
		{
			// Pointer numbers start at 1002, clear of the struct numbers, which reach 57 for the
			// longest chain of 55. Level 2 gives "s2:V2=s8a:1002=*3,0,32;b:1002,32,32;;", with
			// both fields sharing one pointer type.
			const std::string pointer = std::to_string(1000 + level);
			c.Symbol(("s" + std::to_string(level) + ":V" + std::to_string(level) + "=s8a:" + pointer + "=*" +
					  std::to_string(level + 1) + ",0,32;b:" + pointer + ",32,32;;")
						 .c_str());
		}
		// Ends the chain with a struct that holds a single int. Without it the last pointer would
		// lead to an undefined number and the check for warnings would fail.
		c.Symbol(("last:V" + std::to_string(2 + levels) + "=s4x:1,0,32;;").c_str());
		CccWarningCapture warnings;
		// Type 1002 was defined inside struct 2 as a pointer to struct 3, so the counted tree
		// starts with that pointer.
		ccc::Outcome<std::unique_ptr<ccc::ast::Node>> node = c.Convert(c.Symbol("p:p1002"), true, true);
		EXPECT_TRUE(node.success()) << MessageOf(node);
		EXPECT_TRUE(warnings.Warnings().empty()) << levels;
		// A failed conversion yields -1, since there is no node to count.
		return node.success() ? CountNodes(**node) : -1;
	}
} // namespace

TEST(CccStabsToAst, TypesReachedByNumberManyTimesDoNotMultiplyTheTree)
{
	// Written out in full at every reference, the chain's tree doubled with each level. Each
	// further level adds the same number of nodes instead.
	const std::int64_t added = ChainTreeSize(13) - ChainTreeSize(12);
	// Two failed conversions would give -1 - -1 = 0, and a tree that stopped growing gives 0 as
	// well. Either would make the equal steps below meaningless.
	EXPECT_GT(added, 0);
	for (const std::int32_t levels : {14, 16, 55})
	{
		EXPECT_EQ(ChainTreeSize(levels) - ChainTreeSize(levels - 1), added) << levels;
		// Lengths rise from 14 to 55, and a tree that doubles per level could not be built at 55,
		// so the first failure ends the test.
		if (testing::Test::HasFailure())
			return;
	}

	// An unnamed struct that several members of one struct share is written out for each.
	Conversion c;
	c.Symbol("int:t(0,3)=r(0,3);-2147483648;2147483647;");
	// The field pos defines the struct (0,2) in place; vel and acc mention its number. The limit
	// on repeated expansion must not turn these two into names, so all three fields have to show a
	// struct with two fields.
	ccc::Outcome<std::unique_ptr<ccc::ast::Node>> outer = c.Convert(
		c.Symbol("Motion:T(0,1)=s24pos:(0,2)=s8x:(0,3),0,32;y:(0,3),32,32;;,0,64;vel:(0,2),64,64;acc:(0,2),128,64;;"),
		false, false);
	ASSERT_TRUE(outer.success()) << MessageOf(outer);
	const ccc::ast::StructOrUnion& motion = (*outer)->as<ccc::ast::StructOrUnion>();
	ASSERT_EQ(motion.fields.size(), 3u);
	for (const std::unique_ptr<ccc::ast::Node>& field : motion.fields)
	{
		ASSERT_EQ(field->descriptor, ccc::ast::STRUCT_OR_UNION) << field->name;
		EXPECT_EQ(field->as<ccc::ast::StructOrUnion>().fields.size(), 2u) << field->name;
	}
}
