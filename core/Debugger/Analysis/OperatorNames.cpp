/*
 * Turns a member-function name such as "__pl" into "operator+": Demangle strips the two
 * underscores, NameOfCode looks up the rest in a constant table, and the name found is copied to
 * the heap.
 */
#include "core/Debugger/Analysis/OperatorNames.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{
	// Codes are unique but names are not: "ps" and "pl" both give "operator+", so a name can't be
	// turned back into its code.
	struct OperatorCode
	{
		std::string_view code;
		const char* name;
	};

	// Every operator of the Itanium C++ ABI that has a fixed code.
	constexpr OperatorCode OPERATOR_CODES[] = {
		{"nw", "operator new"},
		{"na", "operator new[]"},
		{"dl", "operator delete"},
		{"da", "operator delete[]"},
		{"aw", "operator co_await"},
		{"ps", "operator+"},
		{"ng", "operator-"},
		{"ad", "operator&"},
		{"de", "operator*"},
		{"co", "operator~"},
		{"pl", "operator+"},
		{"mi", "operator-"},
		{"ml", "operator*"},
		{"dv", "operator/"},
		{"rm", "operator%"},
		{"an", "operator&"},
		{"or", "operator|"},
		{"eo", "operator^"},
		{"aS", "operator="},
		{"pL", "operator+="},
		{"mI", "operator-="},
		{"mL", "operator*="},
		{"dV", "operator/="},
		{"rM", "operator%="},
		{"aN", "operator&="},
		{"oR", "operator|="},
		{"eO", "operator^="},
		{"ls", "operator<<"},
		{"rs", "operator>>"},
		{"lS", "operator<<="},
		{"rS", "operator>>="},
		{"eq", "operator=="},
		{"ne", "operator!="},
		{"lt", "operator<"},
		{"gt", "operator>"},
		{"le", "operator<="},
		{"ge", "operator>="},
		{"ss", "operator<=>"},
		{"nt", "operator!"},
		{"aa", "operator&&"},
		{"oo", "operator||"},
		{"pp", "operator++"},
		{"mm", "operator--"},
		{"cm", "operator,"},
		{"pm", "operator->*"},
		{"pt", "operator->"},
		{"cl", "operator()"},
		{"ix", "operator[]"},
		{"qu", "operator?"},
	};

	constexpr std::string_view CODE_PREFIX = "__";
} // namespace

const char* OperatorNames::NameOfCode(std::string_view code)
{
	for (const OperatorCode& entry : OPERATOR_CODES)
	{
		// The whole code must match, case included: "pl" is operator+, "pL" is operator+=, and
		// "plx" or an empty code matches nothing.
		if (entry.code == code)
			return entry.name;
	}
	return nullptr;
}

char* OperatorNames::Demangle(const char* name, int)
{
	// Must come before the string_view is built, which would read through the null pointer.
	if (!name)
		return nullptr;
	const std::string_view text(name);
	if (!text.starts_with(CODE_PREFIX))
		return nullptr;
	const char* operator_name = NameOfCode(text.substr(CODE_PREFIX.size()));
	if (!operator_name)
		return nullptr;
	// One byte more for the terminating zero, which the memcpy copies along: "operator+" takes 10
	// bytes.
	const std::size_t size = std::strlen(operator_name) + 1;
	char* result = static_cast<char*>(std::malloc(size));
	// When malloc fails the caller gets null, just as for a name that is no operator.
	if (result)
		std::memcpy(result, operator_name, size);
	return result;
}
