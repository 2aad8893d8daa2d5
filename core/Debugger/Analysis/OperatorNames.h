#pragma once

#include <string_view>

// The names of C++ operator member functions as GNU compilers of the STABS era write them in a
// struct's member-function list: two underscores and the operator's code, which the Itanium C++
// ABI also mangles with (__pl for operator+, __ix for operator[]). Debian's libiberty no longer
// has a demangler for them, so the symbol importer hands the STABS conversion this one.
namespace OperatorNames
{
	// "operator+" for the code "pl"; null when the code names no operator. Conversions (cv),
	// literal operators (li) and vendor operators (v) carry a type or a name of their own and are
	// no fixed code.
	const char* NameOfCode(std::string_view code);

	// The operator's name for a member-function name of that form, allocated with malloc for the
	// caller to free; null for any other name. Fits ccc::DemanglerFunctions; the options are unused.
	char* Demangle(const char* name, int options);
} // namespace OperatorNames
