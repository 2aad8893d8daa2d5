#pragma once

#include "ccc/ast.h"
#include "ccc/importer_flags.h"
#include "ccc/stabs.h"
#include "ccc/util.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Parsed STABS types turned into type trees: named types become type names where a reference is
// wanted, references by number are followed through the file's map, ranges become built-in
// classes, bit-fields are recognised and special member functions flagged.
namespace ccc
{
	// Shared by every conversion of one source file.
	struct StabsToAstState
	{
		SymbolHandle<SourceFile> file_handle;
		const StabsTypeMap* stabs_types = nullptr;
		std::uint32_t importer_flags = 0;
		DemanglerFunctions demangler;
		// The structs and unions whose conversion has begun and not ended, outermost first: one
		// met again inside itself is referred to, not expanded again, so that a struct with
		// several fields pointing back at it converts in time linear in its text.
		mutable std::vector<const StabsStructOrUnionType*> structs_in_progress;
		// How often one conversion from the top has expanded each type of several parts that it
		// reached by number; see MAX_EXPANSIONS_BY_NUMBER.
		mutable std::map<const StabsType*, std::int32_t> expansions_by_number;
	};

	// substitute_type_name: a named type may become a type name; force_substitute: a reference
	// to the enclosing struct itself becomes a type name.
	Outcome<std::unique_ptr<ast::Node>> stabs_type_to_ast(const StabsType& type,
		const StabsStructOrUnionType* enclosing_struct, const StabsToAstState& state, std::int32_t depth,
		bool substitute_type_name, bool force_substitute);

	Outcome<ast::BuiltInClass> classify_stabs_range(const StabsRangeType& type);

	Outcome<std::vector<std::unique_ptr<ast::Node>>> convert_member_functions(const StabsStructOrUnionType& type,
		const StabsToAstState& state, std::int32_t depth);

	// Parameters of the struct's member functions that point at a struct shaped like it become
	// pointers to its type name.
	void name_self_referencing_parameters(ast::StructOrUnion& node, const std::string& name, StabsTypeNumber number,
		SymbolHandle<SourceFile> file_handle);
} // namespace ccc
