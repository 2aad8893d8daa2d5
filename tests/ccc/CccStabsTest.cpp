/*
 * Checks the parser for STABS debug strings by rendering the parsed type trees as short text.
 * ParseSymbol and ParseType run the parser on a cursor and return the text made by Describe, or
 * the error message, together with what the cursor was left on; the table tests compare these with
 * expected strings. Further tests cover the nesting limit, the identifier and visibility readers,
 * and the map of numbered types. The expected trees are written in the notation of Describe, so a
 * change to one needs a change to the other.
 */
#include "ccc/stabs.h"

#include "CccFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	using kvex::test::MessageOf;

	std::string Number(const ccc::StabsTypeNumber& number)
	{
		return "(" + std::to_string(number.file) + "," + std::to_string(number.type) + ")";
	}

	const char* Visibility(ccc::StabsVisibility visibility)
	{
		switch (visibility)
		{
			case ccc::StabsVisibility::NONE: return "";
			case ccc::StabsVisibility::PRIVATE: return "/private";
			case ccc::StabsVisibility::PROTECTED: return "/protected";
			case ccc::StabsVisibility::PUBLIC: return "/public";
			case ccc::StabsVisibility::PUBLIC_OPTIMIZED_OUT: return "/optimised";
		}
		// Reached only by a value without a case above, since each case returns.
		return "/?";
	}

	// A compact rendering of a parsed type tree, for table tests.
	std::string Describe(const ccc::StabsType* type)
	{
		if (!type)
			return "null";
		std::string text = Number(type->type_number);
		if (type->name)
			text += "'" + *type->name + "'";
		// No descriptor means that the text only mentioned a number, so the number stands alone.
		// This also ends the recursion for types that refer to themselves: (0,20)=(0,20) gives one
		// ref node with a bare (0,20) below it.
		if (!type->descriptor)
			return text;
		text += "=";
		switch (*type->descriptor)
		{
			case ccc::STABS_TYPE_REFERENCE:
				return text + "ref:" + Describe(type->as<ccc::StabsTypeReferenceType>().type.get());
			case ccc::STABS_ARRAY:
			{
				const auto& a = type->as<ccc::StabsArrayType>();
				return text + "a[" + Describe(a.index_type.get()) + "," + Describe(a.element_type.get()) + "]";
			}
			case ccc::STABS_ENUM:
			{
				text += "e{";
				for (const auto& [value, name] : type->as<ccc::StabsEnumType>().fields)
					text += name + "=" + std::to_string(value) + ";";
				return text + "}";
			}
			case ccc::STABS_FUNCTION:
				return text + "f(" + Describe(type->as<ccc::StabsFunctionType>().return_type.get()) + ")";
			case ccc::STABS_VOLATILE_QUALIFIER:
				return text + "volatile " + Describe(type->as<ccc::StabsVolatileQualifierType>().type.get());
			case ccc::STABS_CONST_QUALIFIER:
				return text + "const " + Describe(type->as<ccc::StabsConstQualifierType>().type.get());
			case ccc::STABS_RANGE:
			{
				const auto& r = type->as<ccc::StabsRangeType>();
				return text + "r(" + Describe(r.type.get()) + ";" + r.low + ";" + r.high + ")";
			}
			case ccc::STABS_STRUCT:
			case ccc::STABS_UNION:
			{
				// Structs and unions share this base, so one branch reads both. The descriptor
				// character printed first keeps them apart, as in s8{ for an eight-byte struct.
				const auto& s = static_cast<const ccc::StabsStructOrUnionType&>(*type);
				text += std::string(1, static_cast<char>(*type->descriptor)) + std::to_string(s.size) + "{";
				for (const ccc::StabsBaseClass& base : s.base_classes)
					text += std::string("base ") + (base.is_virtual ? "virtual" : "plain") + Visibility(base.visibility) +
							" " + std::to_string(base.offset) + ":" + Describe(base.type.get()) + ";";
				for (const ccc::StabsField& field : s.fields)
				{
					text += field.name + Visibility(field.visibility) + ":" + Describe(field.type.get());
					// A static field has no place in the object, so the name after its second
					// colon is shown instead of offset and size. For other fields, @32+32 means
					// that the field starts at bit 32 and is 32 bits wide.
					if (field.is_static)
						text += " static " + field.type_name;
					else
						text += " @" + std::to_string(field.offset_bits) + "+" + std::to_string(field.size_bits);
					text += ";";
				}
				for (const ccc::StabsMemberFunctionSet& set : s.member_functions)
				{
					text += set.name + "::[";
					for (const ccc::StabsMemberFunction& f : set.overloads)
					{
						text += Describe(f.type.get()) + Visibility(f.visibility) + (f.is_const ? " const" : "") +
								(f.is_volatile ? " volatile" : "") + " mod" + std::to_string(f.modifier) + " vt" +
								std::to_string(f.vtable_index);
						// Set in the tables only for a virtual function: 2D*4;1; gives vt4 in
						// (-1,1), while the others have index -1 and no such type.
						if (f.virtual_type)
							text += " in " + Describe(f.virtual_type.get());
						text += ";";
					}
					text += "]";
				}
				if (s.first_base_class)
					text += "~%" + Describe(s.first_base_class.get());
				return text + "}";
			}
			case ccc::STABS_CROSS_REFERENCE:
			{
				const auto& x = type->as<ccc::StabsCrossReferenceType>();
				return text + "x" + std::to_string(x.kind) + ":" + x.identifier;
			}
			case ccc::STABS_FLOATING_POINT_BUILTIN:
			{
				const auto& r = type->as<ccc::StabsFloatingPointBuiltInType>();
				return text + "R" + std::to_string(r.fpclass) + "," + std::to_string(r.bytes);
			}
			case ccc::STABS_METHOD:
			{
				const auto& m = type->as<ccc::StabsMethodType>();
				// The ## form names no class, so class_type is null there and a dash takes its
				// place.
				text += "#(" + (m.class_type ? Describe(m.class_type.get()) : std::string("-")) + " -> " +
						Describe(m.return_type.get());
				for (const auto& parameter : m.parameter_types)
					text += ", " + Describe(parameter.get());
				return text + ")";
			}
			case ccc::STABS_REFERENCE:
				return text + "&" + Describe(type->as<ccc::StabsReferenceType>().value_type.get());
			case ccc::STABS_POINTER:
				return text + "*" + Describe(type->as<ccc::StabsPointerType>().value_type.get());
			case ccc::STABS_POINTER_TO_DATA_MEMBER:
			{
				const auto& p = type->as<ccc::StabsPointerToDataMemberType>();
				return text + "@(" + Describe(p.class_type.get()) + "," + Describe(p.member_type.get()) + ")";
			}
			case ccc::STABS_TYPE_ATTRIBUTE:
			{
				const auto& a = type->as<ccc::StabsSizeTypeAttributeType>();
				return text + "@s" + std::to_string(a.size_bits) + " " + Describe(a.type.get());
			}
			case ccc::STABS_BUILTIN:
				return text + "-" + std::to_string(type->as<ccc::StabsBuiltInType>().type_id);
		}
		return text + "?";
	}

	struct Parsed
	{
		std::string result; // the description, or the failure
		std::string rest;   // what the cursor was left on
	};

	// The parser moves the cursor through a reference, so on success it points at the unread text.
	// The suffixes show flags of the type: typedef is expected for t but not for T or Tt, and
	// not-root is in no expected string, so a symbol whose type lost its root flag fails its row.
	Parsed ParseSymbol(const char* text)
	{
		const char* cursor = text;
		ccc::Outcome<ccc::StabsSymbol> symbol = ccc::parse_stabs_symbol(cursor);
		if (!symbol.success())
			return {symbol.error().message, ""};
		std::string description = std::string(1, symbol->descriptor) + " " + symbol->name + " " +
								  Describe(symbol->type.get());
		if (symbol->type->is_typedef)
			description += " typedef";
		if (!symbol->type->is_root)
			description += " not-root";
		return {description, cursor};
	}

	Parsed ParseType(const char* text)
	{
		const char* cursor = text;
		ccc::Outcome<std::unique_ptr<ccc::StabsType>> type = ccc::parse_stabs_type_text(cursor);
		if (!type.success())
			return {type.error().message, ""};
		return {Describe(type->get()), cursor};
	}
} // namespace

TEST(CccStabs, SymbolsParseIntoTheirTrees)
{
	struct Case
	{
		const char* text;
		// A cross reference lends its identifier to a type that has no name, so xsfoo<a::b>:
		// yields 'foo<a::b>'. The t, T and Tt symbols pass their own name on to the type.
		const char* expected;
		// Unread text is no failure: x:G1rest leaves rest, and the nested function suffix takes
		// two names, so a third stays behind as ,more.
		const char* rest;
	};
	// A number without parentheses gets file index -1, and a type without a number shows as
	// (-1,-1), as the inner levels of kB&2 do. Type numbers keep their low 32 bits: 4294967297 is
	// 2^32 + 1 and becomes 1. The \xEF row is split into two literals because the hex escape would
	// otherwise take in the digit 2. In !2,020,2;112,3; the first 2 counts the base classes; 020,2
	// is then plain, public, at offset 0 and of type 2, and 112,3 is virtual, protected, at offset
	// 2 and of type 3.
	const Case cases[] = {
		{"x:G1", "G x (-1,1)", ""},
		{"x:(0,1)", "_ x (0,1)", ""},
		{"int:t1=r1;-2147483648;2147483647;", "t int (-1,1)'int'=r((-1,1);-2147483648;2147483647) typedef", ""},
		{"void:t(0,20)=(0,20)", "t void (0,20)'void'=ref:(0,20) typedef", ""},
		{"foo:Tt(0,5)=s8a:(0,1),0,32;b:(0,1),32,32;;", "T foo (0,5)'foo'=s8{a:(0,1) @0+32;b:(0,1) @32+32;}", ""},
		{"e:t2=eA:0,B:1,;", "t e (-1,2)'e'=e{A=0;B=1;} typedef", ""},
		{"e:t2=e;", "t e (-1,2)'e'=e{} typedef", ""},
		{"e:T2=e:-5,;", "T e (-1,2)'e'=e{=-5;}", ""},
		{"p:(0,3)=xsfoo<a::b>:", "_ p (0,3)'foo<a::b>'=x0:foo<a::b>", ""},
		{"u:(0,3)=xubar:", "_ u (0,3)'bar'=x1:bar", ""},
		{"v:(0,3)=xe'>':", "_ v (0,3)''>''=x2:'>'", ""},
		{"s:T1=s4$vf0:(0,9),0;;", "T s (-1,1)'s'=s4{$vf0:(0,9) @0+0;}", ""},
		{"S:T(0,1)=s0;;~%(0,1);", "T S (0,1)'S'=s0{~%(0,1)}", ""},
		{"a:(0,1);l(#1,#2)", "_ a (0,1)", ""},
		{"main:F1", "F main (-1,1)", ""},
		{"inner:f1,inner,outer", "f inner (-1,1)", ""},
		{"inner:f1,inner,outer,more", "f inner (-1,1)", ",more"},
		{"x:G1rest", "G x (-1,1)", "rest"},
		{"x:(0,1)=*(0,2)zz", "_ x (0,1)=*(0,2)", "zz"},
		{"n:( 0, -3)", "_ n (0,-3)", ""},
		{"n:(0,4294967297)", "_ n (0,1)", ""},
		{"b:t1=-  16;", "t b (-1,1)'b'=-16 typedef", ""},
		{"f:t1=R3;8;0;", "t f (-1,1)'f'=R3,8 typedef", ""},
		{"a:1=ar1;0;9;2", "_ a (-1,1)=a[(-1,-1)=r((-1,1);0;9),(-1,2)]", ""},
		{"q:1=@s64;2", "_ q (-1,1)=@s64 (-1,2)", ""},
		{"m:1=@2,3", "_ m (-1,1)=@((-1,2),(-1,3))", ""},
		{"c:1=kB&2", "_ c (-1,1)=const (-1,-1)=volatile (-1,-1)=&(-1,2)", ""},
		{"fn:1=f2", "_ fn (-1,1)=f((-1,2))", ""},
		{"r:1=##2;", "_ r (-1,1)=#(- -> (-1,2))", ""},
		{"t:1=\xEF" "2", "_ t (-1,1)=ref:(-1,2)", ""},
		{"d:1=s8!2,020,2;112,3;x:4,0,8;;", "_ d (-1,1)=s8{base plain/public 0:(-1,2);base virtual/protected 2:(-1,3);x:(-1,4) @0+8;}", ""},
		{"k:1=s4x:/02,0,32;y:/93:int;;", "_ k (-1,1)=s4{x/private:(-1,2) @0+32;y/optimised:(-1,3) static int;}", ""},
	};
	for (const Case& c : cases)
	{
		const Parsed parsed = ParseSymbol(c.text);
		EXPECT_EQ(parsed.result, c.expected) << c.text;
		EXPECT_EQ(parsed.rest, c.rest) << c.text;
	}
}

TEST(CccStabs, MemberFunctions)
{
	struct Case
	{
		const char* text;
		const char* expected;
	};
	// After the identifier come a visibility digit, a letter for the qualifiers (A none, B const,
	// C volatile, D both) and a character for the modifier: . is 0, ? is 1 and * is 2. So 0B? is
	// private, const and mod1. Of these, * alone brings a vtable index and a type, here 4 and 1.
	// The double colon is enough to mark a member function, so no extra semicolon is needed after
	// the last field.
	const Case cases[] = {
		{"(0,5)=s4x:(0,1),0,32;f::(0,2)=#(0,3),(0,1),(0,1);:mf;2A.;;",
			"(0,5)=s4{x:(0,1) @0+32;f::[(0,2)=#((0,3) -> (0,1), (0,1))/public mod0 vt-1;]}"},
		{"1=s4g::2:_ZN1A1gEv;0B?3:;1C.;;",
			"(-1,1)=s4{g::[(-1,2)/private const mod1 vt-1;(-1,3)/protected volatile mod0 vt-1;]}"},
		{"1=s4v::2:;2D*4;1;;", "(-1,1)=s4{v::[(-1,2)/public const volatile mod2 vt4 in (-1,1);]}"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(ParseType(c.text).result, c.expected) << c.text;
}

TEST(CccStabs, EveryFailureMessage)
{
	struct Case
	{
		bool symbol; // parsed as a symbol, else as a type
		const char* text;
		const char* message;
	};
	// The rows below keep pointers into this string, so it has to outlive them.
	const std::string truncated = ccc::STABS_TRUNCATED_ERROR_MESSAGE;
	// An unexpected character is quoted with its code in hex, as in ';' (3b). At the end of the
	// text that character is the terminator, which cuts the message off after the opening quote,
	// as for (1,1. Field names starting with $ follow their own rule: only a comma may come after
	// the type and no size is read, while other fields also accept a colon, which makes them
	// static.
	const Case cases[] = {
		{true, "x", truncated.c_str()},
		{true, "x<:", truncated.c_str()},
		{true, "x':", truncated.c_str()},
		{true, "x:", "Unexpected end of input."},
		{true, "x:G", "Unexpected end of input."},
		{true, "x:Tt", "Unexpected end of input."},
		{true, "x:Q1", "Invalid symbol descriptor 'Q'."},
		{false, "", "Unexpected end of input."},
		{false, "(0,1)=", "Unexpected end of input."},
		{false, "(a,1)", "Failed to parse type number (file index)."},
		{false, "(1,x)", "Failed to parse type number (type index)."},
		{false, "(1;1)", "Expected ',' in type number, got ';' (3b)"},
		{false, "(1,1", "Expected ')' in type number, got '"},
		{false, "(0,1)=Y", "Invalid type descriptor 'Y' (59)."},
		{false, "1=-x", "Failed to parse built-in."},
		{false, "1=-5x", "Expected ';' in builtin, got 'x' (78)"},
		{false, "1=@x", "Weird value following '@' type descriptor."},
		{false, "1=@sx", "Failed to parse type attribute."},
		{false, "1=@s8,2", "Expected ';' in type attribute, got ',' (2c)"},
		{false, "1=@2;3", "Expected ',' in pointer to non-static data member, got ';' (3b)"},
		{false, "1=Rx", "Failed to parse floating point built-in class."},
		{false, "1=R1;x", "Failed to parse floating point built-in."},
		{false, "1=R1;8;x", "Failed to parse floating point built-in."},
		{false, "1=R1,", "Expected ';' in floating point builtin, got ',' (2c)"},
		{false, "1=eA", "Failed to parse enum field name."},
		{false, "1=eA:x", "Failed to parse enum value."},
		{false, "1=eA:1;", "Expected ',' in enum, got ';' (3b)"},
		{false, "1=r1,", "Expected ';' in range type descriptor, got ',' (2c)"},
		{false, "1=r1;5", "Failed to parse low part of range."},
		{false, "1=r1;0;5", "Failed to parse high part of range."},
		{false, "1=sx", "Failed to parse struct size."},
		{false, "1=ux", "Failed to parse struct size."},
		{false, "1=s4!x", "Failed to parse base class count."},
		{false, "1=s4!1;", "Expected ',' in base class section, got ';' (3b)"},
		{false, "1=s4!1,x", "Failed to parse base class (virtual character)."},
		{false, "1=s4!1,0x", "Failed to parse visibility character."},
		{false, "1=s4!1,02x", "Failed to parse base class offset."},
		{false, "1=s4!1,020;", "Expected ',' in base class section, got ';' (3b)"},
		{false, "1=s4!1,020,2,", "Expected ';' in base class section, got ',' (2c)"},
		{false, "1=x", "Failed to parse cross reference type."},
		{false, "1=xq", "Invalid cross reference type 'q'."},
		{false, "1=xsfoo", truncated.c_str()},
		{false, "1=s4a:1;", "Expected ':' or ',', got ';' (3b)."},
		{false, "1=s4$a:1;", "Expected ',' in field type, got ';' (3b)"},
		{false, "1=s4$a:1,x", "Failed to parse field offset."},
		{false, "1=s4$a:1,0,", "Expected ';' in field offset, got ',' (2c)"},
		{false, "1=s4a:1,x", "Failed to parse field offset."},
		{false, "1=s4a:1,0;", "Expected ',' in field offset, got ';' (3b)"},
		{false, "1=s4a:1,0,x", "Failed to parse field size."},
		{false, "1=s4a:1,0,8,", "Expected ';' in field size, got ',' (2c)"},
		{false, "1=s4a:1:int", "Failed to parse static field type name."},
		{false, "1=s4a:/51,0,8;", "Failed to parse visibility character."},
		{false, "1=s4;f", "Failed to parse member function name."},
		{false, "1=s4;f:x", "Expected ':' in member function, got 'x' (78)"},
		{false, "1=s4;f::1;", "Expected ':' in member function, got ';' (3b)"},
		{false, "1=s4;f::1:x", "Invalid member function identifier."},
		{false, "1=s4;f::1:x;", "Failed to parse visibility character."},
		{false, "1=s4;f::1:x;2", "Failed to parse member function modifiers."},
		{false, "1=s4;f::1:x;2Z", "Invalid member function modifiers."},
		{false, "1=s4;f::1:x;2A", "Failed to parse member function type."},
		{false, "1=s4;f::1:x;2A,", "Failed to parse member function type."},
		{false, "1=s4;f::1:x;2A-", "Failed to parse member function type."},
		{false, "1=s4;f::1:x;2AZ", "Invalid member function type."},
		{false, "1=s4;f::1:x;2A*x", "Failed to parse vtable index."},
		{false, "1=s4;f::1:x;2A*1,", "Expected ';' in virtual member function, got ',' (2c)"},
		{false, "1=s4;f::1:x;2A*1;2,", "Expected ';' in virtual member function, got ',' (2c)"},
		{false, "1=#2;3", "Expected ',' in method, got ';' (3b)"},
		{false, "1=#2,3x", "Expected ',' in method, got 'x' (78)"},
		{true, "a:1;l(#x", "Failed to parse live range suffix."},
		{true, "a:1;l(#1,#y", "Failed to parse live range suffix."},
		{true, "a:1;lx", "Expected '(' in live range suffix, got 'x' (78)"},
		{true, "a:1;l(1", "Expected '#' in live range suffix, got '1' (31)"},
		{true, "a:1;l(#1;", "Expected ',' in live range suffix, got ';' (3b)"},
		{true, "a:1;l(#1,#2]", "Expected ')' in live range suffix, got ']' (5d)"},
		{true, "S:T1=s0;;~%2,", "Expected ';' in first base class suffix, got ',' (2c)"},
		{true, "f:F1,abc", "Expected ',' in nested function suffix, got '"},
	};
	for (const Case& c : cases)
	{
		const Parsed parsed = c.symbol ? ParseSymbol(c.text) : ParseType(c.text);
		EXPECT_EQ(parsed.result, c.message) << c.text;
	}
}

// Describe recurses once per level and has no limit of its own. It relies on the parser to refuse
// trees that are too deep before ParseSymbol renders them.
TEST(CccStabs, DeepNestingFailsInsteadOfExhaustingTheStack)
{
	std::string text = "x:1=";
	// Appends *2=*3= and so on up to 99999, so that each level defines a numbered type. The second
	// text nests without numbers, as the limit has to hold for both forms.
	for (int i = 2; i < 100000; i++)
		text += "*" + std::to_string(i) + "=";
	text += "*1";
	EXPECT_EQ(ParseSymbol(text.c_str()).result, "STABS type nested too deeply.");

	// A megabyte of nested descriptors without numbers.
	const std::string bare = "x:1=" + std::string(1 << 20, '*') + "1";
	EXPECT_EQ(ParseSymbol(bare.c_str()).result, "STABS type nested too deeply.");

	// 200 levels still parse.
	std::string fine = "x:1=";
	// These 199 pointers and the type 2 that the last one points to make up the 200 levels.
	for (int i = 0; i < 199; i++)
		fine += "*";
	fine += "2";
	EXPECT_EQ(ParseSymbol(fine.c_str()).rest, "");
	EXPECT_NE(ParseSymbol(fine.c_str()).result, "STABS type nested too deeply.");
}

TEST(CccStabs, IdentifiersAndText)
{
	struct Case
	{
		const char* text;
		const char* expected; // null: truncated
		const char* rest;
	};
	// A terminator inside angle brackets or single quotes belongs to the identifier, and brackets
	// nest: a<b<c:d>>:e ends at the last colon. A quote straight after an opening quote is the
	// quoted character, so in op''':z the third quote closes and the colon after it ends the name.
	// A closing bracket with no opening one, or a quote left open, fails as truncated.
	const Case cases[] = {
		{"abc:def", "abc", ":def"},
		{"a<b:c>:d", "a<b:c>", ":d"},
		{"a<b<c:d>>:e", "a<b<c:d>>", ":e"},
		{"op':'x:y", "op':'x", ":y"},
		{"op''':z", "op'''", ":z"},
		{"q'''x:r", "q'''x", ":r"},
		{"a>b:c", nullptr, ""},
		{"noend", nullptr, ""},
		{"quote'x", nullptr, ""},
	};
	for (const Case& c : cases)
	{
		const char* cursor = c.text;
		ccc::Outcome<std::string> identifier = ccc::read_stabs_identifier(cursor, ':');
		if (!c.expected)
		{
			EXPECT_EQ(MessageOf(identifier), ccc::STABS_TRUNCATED_ERROR_MESSAGE) << c.text;
			continue;
		}
		ASSERT_TRUE(identifier.success()) << c.text;
		EXPECT_EQ(*identifier, c.expected);
		EXPECT_STREQ(cursor, c.rest);
	}

	const char* cursor = "abc;rest";
	// The read stops on the terminator without taking it. If the text has no terminator, the
	// result is an empty optional.
	EXPECT_EQ(ccc::read_stabs_text_until(cursor, ';'), "abc");
	EXPECT_STREQ(cursor, ";rest");
	cursor = "abc";
	EXPECT_FALSE(ccc::read_stabs_text_until(cursor, ';').has_value());

	for (const auto& [text, visibility] : std::vector<std::pair<const char*, ccc::StabsVisibility>>{
			 {"0", ccc::StabsVisibility::PRIVATE}, {"1", ccc::StabsVisibility::PROTECTED},
			 {"2", ccc::StabsVisibility::PUBLIC}, {"9", ccc::StabsVisibility::PUBLIC_OPTIMIZED_OUT}})
	{
		cursor = text;
		EXPECT_EQ(*ccc::parse_stabs_visibility(cursor), visibility);
		EXPECT_STREQ(cursor, "");
	}
}

TEST(CccStabs, EnumeratingNumberedTypes)
{
	// Field a defines (0,2) as a pointer to (0,3), which is a const (0,1); b defines (0,2) again,
	// as a reference; c only mentions (0,4). The way back to (0,1) is a bare number, so the walk
	// over the tree ends.
	const char* cursor = "foo:T(0,1)=s8a:(0,2)=*(0,3)=k(0,1),0,32;b:(0,2)=&(0,1),32,32;c:(0,4),64,32;;";
	ccc::Outcome<ccc::StabsSymbol> symbol = ccc::parse_stabs_symbol(cursor);
	ASSERT_TRUE(symbol.success()) << MessageOf(symbol);
	ccc::StabsTypeMap types;
	// The map holds plain pointers into the tree that symbol owns, so symbol must outlive their
	// use.
	symbol->type->enumerate_numbered_types(types);
	ASSERT_EQ(types.size(), 3u);
	EXPECT_EQ(types.at({0, 1}), symbol->type.get());
	const auto& fields = symbol->type->as<ccc::StabsStructType>().fields;
	// The first definition of (0,2), the pointer, wins over the reference.
	EXPECT_EQ(types.at({0, 2}), fields[0].type.get());
	EXPECT_EQ(types.at({0, 2})->descriptor, ccc::STABS_POINTER);
	EXPECT_EQ(types.at({0, 3})->descriptor, ccc::STABS_CONST_QUALIFIER);
	// A bare reference is no definition.
	EXPECT_FALSE(types.contains({0, 4}));

	// Nested numbered types inside every kind of container.
	cursor = "m:1=#2=*3=-1;,4=a5=r5;0;1;6=f7=B8=k9=@s8;10=e;";
	ccc::Outcome<ccc::StabsSymbol> method = ccc::parse_stabs_symbol(cursor);
	ASSERT_TRUE(method.success()) << MessageOf(method);
	types.clear();
	method->type->enumerate_numbered_types(types);
	std::vector<std::int32_t> numbers;
	// The comparison relies on the map running in ascending order of type number.
	for (const auto& [number, type] : types)
		numbers.push_back(number.type);
	EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}
