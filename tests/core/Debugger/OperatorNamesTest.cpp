// The symbol importer's operator names: every fixed operator code of the Itanium C++ ABI against
// what libiberty's demangler of whole mangled names makes of the same code, and the names through
// the STABS conversion of a struct's member functions.
#include "core/Debugger/Analysis/OperatorNames.h"

#include "ccc/stabs_to_ast.h"

// libiberty would declare basename() again, differently from the C library's.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

namespace
{
	// The codes of the ABI's operator names, but for those that carry a type or a name.
	constexpr const char* OPERATOR_CODES[] = {"nw", "na", "dl", "da", "aw", "ps", "ng", "ad", "de", "co", "pl", "mi", "ml",
		"dv", "rm", "an", "or", "eo", "aS", "pL", "mI", "mL", "dV", "rM", "aN", "oR", "eO", "ls", "rs", "lS", "rS", "eq", "ne",
		"lt", "gt", "le", "ge", "ss", "nt", "aa", "oo", "pp", "mm", "cm", "pm", "pt", "cl", "ix", "qu"};

	// What the importer's demangler makes of a name, or "(none)".
	std::string Demangled(const char* name)
	{
		char* text = OperatorNames::Demangle(name, 0);
		const std::string result = text ? text : "(none)";
		std::free(text);
		return result;
	}

	// libiberty's name of the operator: the member A::<code>() demangled, without "A::" and "()".
	std::string LibibertyName(const std::string& code)
	{
		const std::string mangled = "_ZN1A" + code + "Ev";
		char* text = cplus_demangle(mangled.c_str(), DMGL_PARAMS);
		const std::string demangled = text ? text : "";
		std::free(text);
		if (!demangled.starts_with("A::") || !demangled.ends_with("()"))
			return "(not demangled: " + demangled + ")";
		return demangled.substr(3, demangled.size() - 5);
	}
} // namespace

TEST(OperatorNames, EveryOperatorCodeNamesWhatLibibertyDemangles)
{
	for (const char* code : OPERATOR_CODES)
	{
		const std::string expected = LibibertyName(code);
		const char* name = OperatorNames::NameOfCode(code);
		ASSERT_NE(name, nullptr) << code;
		EXPECT_EQ(name, expected) << code;
		EXPECT_EQ(Demangled(("__" + std::string(code)).c_str()), expected) << code;
	}
}

TEST(OperatorNames, OtherNamesAreLeftAlone)
{
	// Every other pair of letters is no operator code.
	for (char first = 'A'; first <= 'z'; first++)
	{
		for (char second = 'A'; second <= 'z'; second++)
		{
			const std::string code = {first, second};
			if (std::find(std::begin(OPERATOR_CODES), std::end(OPERATOR_CODES), code) != std::end(OPERATOR_CODES))
				continue;
			EXPECT_EQ(OperatorNames::NameOfCode(code), nullptr) << code;
			EXPECT_EQ(Demangled(("__" + code).c_str()), "(none)") << code;
		}
	}
	// A member function may be called pl or eq; a name already readable stays as it is.
	for (const char* name : {"pl", "eq", "_pl", "__", "__p", "__pl2", "__plx", "__cv", "__cvi", "operator+", "", "size"})
		EXPECT_EQ(Demangled(name), "(none)") << name;
	EXPECT_EQ(OperatorNames::Demangle(nullptr, 0), nullptr);
}

TEST(OperatorNames, MemberFunctionsOfAStabsStructGetOperatorNames)
{
	const char* texts[] = {"int:t(0,1)=r(0,1);-2147483648;2147483647;",
		"Vec:T(0,5)=s8x:(0,1),0,32;y:(0,1),32,32;__pl::(0,7)=#(0,5),(0,5),(0,5);:a;2A.;"
		"__aS::(0,8)=#(0,5),(0,5),(0,5);:b;2A.;size::(0,9)=#(0,5),(0,1);:c;2A.;;"};
	struct Case
	{
		std::uint32_t flags;
		std::vector<std::string> members; // name, special flag
	};
	const Case cases[] = {
		{0, {"operator+ 0", "operator= 1", "size 0"}},
		{ccc::KEEP_MANGLED_NAMES, {"__pl 0", "__aS 0", "size 0"}},
	};
	for (const Case& test : cases)
	{
		std::deque<ccc::StabsSymbol> symbols;
		ccc::StabsTypeMap types;
		for (const char* text : texts)
		{
			const char* cursor = text;
			ccc::Outcome<ccc::StabsSymbol> symbol = ccc::parse_stabs_symbol(cursor);
			ASSERT_TRUE(symbol.success()) << text;
			symbols.push_back(std::move(*symbol));
			symbols.back().type->enumerate_numbered_types(types);
		}
		ccc::StabsToAstState state;
		state.stabs_types = &types;
		state.importer_flags = test.flags;
		state.demangler.demangle_operator_name = &OperatorNames::Demangle;
		ccc::Outcome<std::unique_ptr<ccc::ast::Node>> node = ccc::stabs_type_to_ast(*symbols.back().type, nullptr, state, 0,
			false, false);
		ASSERT_TRUE(node.success()) << node.error().message;
		std::vector<std::string> members;
		for (const auto& member : (*node)->as<ccc::ast::StructOrUnion>().member_functions)
			members.push_back(member->name + " " + std::to_string(member->is_special_member));
		EXPECT_EQ(members, test.members) << test.flags;
	}
}
