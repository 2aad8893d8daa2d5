/*
 * Compares two type trees node by node and tells whether they are the same type and, if so, which
 * side is the better one to keep. compare_nodes checks one pair of nodes and hands their children
 * to compare_and_merge, which calls compare_nodes again and folds each child's verdict into the
 * parent's running result. A pair that differs gets a second chance when one side is an unresolved
 * type name that the database can look up. The first difference that stands ends the walk, and the
 * depth passed along bounds the recursion.
 */
#include "ccc/ast.h"

#include <array>

namespace ccc::ast
{
	namespace
	{
		// Indexed by builtin class, so the position of an entry is its meaning: class 4 takes 1
		// byte and class 16, the last, takes 16.
		constexpr std::array<std::int32_t, 17> BUILTIN_CLASS_SIZES = {0, 1, 1, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8, 16, 16, 16, 16};

		constexpr std::array<const char*, 3> TYPE_NAME_ORIGIN_TEXTS = {"reference", "cross_reference", "this"};

		// Indexed by the numeric value of the mismatch, so the order here and the order of the
		// enumerators have to change together.
		constexpr std::array<const char*, 25> COMPARE_MISMATCH_TEXTS = {"error", "descriptor", "storage class", "name",
			"relative offset", "absolute offset", "bitfield offset", "size", "constness", "array element count",
			"builtin class", "function return type has value", "function paramaeter count", "function parameter",
			"function modifier", "enum constant", "base class count", "fields size", "member function count",
			"vtable global", "type name", "variable class", "variable type", "variable storage", "variable block"};

		CompareResult different(CompareMismatch mismatch) { return {DIFFERENT, mismatch}; }

		// Names that compilers give anonymous types ("$_12") match one another.
		bool names_match(const Node& lhs, const Node& rhs)
		{
			if (lhs.name == rhs.name)
				return true;
			// Two vtable pointers match whatever they are called.
			if (lhs.is_vtable_pointer && rhs.is_vtable_pointer)
				return true;
			return lhs.name.size() >= 2 && rhs.name.size() >= 2 && lhs.name.starts_with("$_") &&
				   rhs.name.starts_with("$_");
		}

		// Merges a child's verdict into the running one. A difference outweighs everything, then a
		// conflict; opposite preferences make a conflict, and a single preference wins over plain
		// equality. So a left preference followed by an equal child stays left, and a right
		// preference after that gives EQUAL_CONFLICT, which only a difference can still change.
		CompareVerdict fold(CompareVerdict running, CompareVerdict child)
		{
			if (running == child)
				return running;
			if (running == DIFFERENT || child == DIFFERENT)
				return DIFFERENT;
			if (running == EQUAL_CONFLICT || child == EQUAL_CONFLICT)
				return EQUAL_CONFLICT;
			if ((running == EQUAL_PREFER_LEFT && child == EQUAL_PREFER_RIGHT) ||
				(running == EQUAL_PREFER_RIGHT && child == EQUAL_PREFER_LEFT))
				return EQUAL_CONFLICT;
			if (running == EQUAL_PREFER_LEFT || child == EQUAL_PREFER_LEFT)
				return EQUAL_PREFER_LEFT;
			return EQUAL_PREFER_RIGHT;
		}

		// Compares two optional children; a child on one side only makes the trees different.
		bool compare_children(CompareResult& result, const std::unique_ptr<Node>& lhs, const std::unique_ptr<Node>& rhs,
			const SymbolDatabase* database, std::int32_t depth)
		{
			if (!lhs || !rhs)
			{
				if (lhs || rhs)
				{
					result.verdict = DIFFERENT;
					// A reason recorded earlier is kept; MISMATCH_ERROR stands for none so far.
					if (result.mismatch == MISMATCH_ERROR)
						result.mismatch = MISMATCH_DESCRIPTOR;
				}
				// Two absent children count as equal and leave the running result as it was.
				return result.verdict == DIFFERENT;
			}
			return compare_and_merge(result, *lhs, *rhs, database, depth);
		}

		// Compares two lists of children pairwise; true when the comparison must stop.
		bool compare_lists(CompareResult& result, const std::vector<std::unique_ptr<Node>>& lhs,
			const std::vector<std::unique_ptr<Node>>& rhs, const SymbolDatabase* database, std::int32_t depth)
		{
			// Only the left list's size bounds the loop, so callers must have checked that both
			// lists are equally long.
			for (std::size_t i = 0; i < lhs.size(); i++)
			{
				if (compare_children(result, lhs[i], rhs[i], database, depth))
					return true;
			}
			return false;
		}
	} // namespace

	void Node::set_access(MemberAccess member_access, std::uint32_t importer_flags)
	{
		// With the flag set, the node keeps the access it already had.
		if ((importer_flags & OMIT_ACCESS_SPECIFIERS) == 0)
			access = member_access;
	}

	// Looks up the type that an unresolved type name refers to, through the type number in its
	// source file, and compares that type with the other node. Any node that is not such a name,
	// or whose number the file does not list, gives false and leaves the earlier verdict of
	// different in place.
	bool TypeName::matches_when_resolved(const Node& node, const Node& other, const SymbolDatabase& database,
		std::int32_t depth)
	{
		if (node.descriptor != TYPE_NAME)
			return false;
		const TypeName& type_name = node.as<TypeName>();
		if (!type_name.unresolved)
			return false;
		const UnresolvedTypeName& unresolved = *type_name.unresolved;
		if (!unresolved.source_file.valid() || unresolved.type_number.type < 0)
			return false;

		const SourceFile* source_file = database.source_files.find_by_handle(unresolved.source_file);
		// A type number may be missing, but a handle that leads nowhere means an inconsistent
		// database, so the file here and the data type below are checked as fatal.
		CCC_CHECK_FATAL(source_file);
		const auto entry = source_file->type_numbers.find(unresolved.type_number);
		if (entry == source_file->type_numbers.end())
			return false;
		const DataType* referenced_type = database.data_types.find_by_handle(entry->second);
		CCC_CHECK_FATAL(referenced_type && referenced_type->type());

		// The common attributes of the top pair are left out, as the referenced type carries its
		// own name and storage class, not those of the node that refers to it. The extra level of
		// depth is what ends a cycle of names.
		return compare_nodes(*referenced_type->type(), other, &database, false, depth + 1).verdict != DIFFERENT;
	}

	// Each return through different() drops the preferences gathered so far, while a return of
	// result after a child stopped the walk passes on that child's reason. Tests run in a fixed
	// order, so when several things differ the earliest test names the mismatch.
	CompareResult compare_nodes(const Node& lhs, const Node& rhs, const SymbolDatabase* database, bool check_common,
		std::int32_t depth)
	{
		// Type names resolved on the way can name one another without end.
		if (depth > MAX_TYPE_DEPTH)
			return different(MISMATCH_TYPE_NAME);

		CompareResult result;
		if (lhs.descriptor != rhs.descriptor)
			return different(MISMATCH_DESCRIPTOR);

		if (check_common)
		{
			if (lhs.storage_class != rhs.storage_class)
			{
				// A typedef against a node with no storage class is still the same type, with the
				// typedef side preferred. If a child then prefers the other side, the fold turns
				// this into a conflict.
				if (lhs.storage_class == SC_TYPEDEF && rhs.storage_class == SC_NONE)
					result.verdict = EQUAL_PREFER_LEFT;
				else if (lhs.storage_class == SC_NONE && rhs.storage_class == SC_TYPEDEF)
					result.verdict = EQUAL_PREFER_RIGHT;
				else
					return different(MISMATCH_STORAGE_CLASS);
			}
			if (!names_match(lhs, rhs))
				return different(MISMATCH_NAME);
			if (lhs.offset_bytes != rhs.offset_bytes)
				return different(MISMATCH_RELATIVE_OFFSET);
			if (lhs.bit_size != rhs.bit_size)
				return different(MISMATCH_SIZE);
			if (lhs.is_const != rhs.is_const)
				return different(MISMATCH_CONSTNESS);
		}

		const std::int32_t child_depth = depth + 1;
		switch (lhs.descriptor)
		{
			case ARRAY:
			{
				const Array& l = lhs.as<Array>();
				const Array& r = rhs.as<Array>();
				if (compare_children(result, l.element_type, r.element_type, database, child_depth))
					return result;
				// Checked after the element types, so arrays that differ in both report the
				// element's mismatch.
				if (l.element_count != r.element_count)
					return different(MISMATCH_ARRAY_ELEMENT_COUNT);
				break;
			}
			case BITFIELD:
			{
				const BitField& l = lhs.as<BitField>();
				const BitField& r = rhs.as<BitField>();
				if (l.bit_offset != r.bit_offset)
					return different(MISMATCH_BITFIELD_OFFSET);
				if (compare_children(result, l.underlying_type, r.underlying_type, database, child_depth))
					return result;
				break;
			}
			case BUILTIN:
				if (lhs.as<BuiltIn>().builtin_class != rhs.as<BuiltIn>().builtin_class)
					return different(MISMATCH_BUILTIN_CLASS);
				break;
			case ENUM:
				// Constants are compared as a whole, so their order counts too.
				if (lhs.as<Enum>().constants != rhs.as<Enum>().constants)
					return different(MISMATCH_ENUM_CONSTANT);
				break;
			// Two error nodes have nothing further to compare and count as equal.
			case ERROR_NODE:
				break;
			case FUNCTION:
			{
				const Function& l = lhs.as<Function>();
				const Function& r = rhs.as<Function>();
				// Tested before the children are compared, which would otherwise report a
				// one-sided return type as a descriptor mismatch.
				if ((l.return_type != nullptr) != (r.return_type != nullptr))
					return different(MISMATCH_FUNCTION_RETURN_TYPE_HAS_VALUE);
				if (compare_children(result, l.return_type, r.return_type, database, child_depth))
					return result;
				// A function without a parameter list differs from one whose list is empty.
				if (l.parameters.has_value() != r.parameters.has_value())
					return different(MISMATCH_FUNCTION_PARAMETER);
				if (l.parameters)
				{
					// The sizes must agree before compare_lists, which indexes the right list by
					// the left one's length.
					if (l.parameters->size() != r.parameters->size())
						return different(MISMATCH_FUNCTION_PARAMAETER_COUNT);
					if (compare_lists(result, *l.parameters, *r.parameters, database, child_depth))
						return result;
				}
				if (l.modifier != r.modifier)
					return different(MISMATCH_FUNCTION_MODIFIER);
				break;
			}
			case POINTER_OR_REFERENCE:
			{
				const PointerOrReference& l = lhs.as<PointerOrReference>();
				const PointerOrReference& r = rhs.as<PointerOrReference>();
				if (l.is_pointer != r.is_pointer)
					return different(MISMATCH_DESCRIPTOR);
				if (compare_children(result, l.value_type, r.value_type, database, child_depth))
					return result;
				break;
			}
			case POINTER_TO_DATA_MEMBER:
			{
				const PointerToDataMember& l = lhs.as<PointerToDataMember>();
				const PointerToDataMember& r = rhs.as<PointerToDataMember>();
				if (compare_children(result, l.class_type, r.class_type, database, child_depth))
					return result;
				if (compare_children(result, l.member_type, r.member_type, database, child_depth))
					return result;
				break;
			}
			case STRUCT_OR_UNION:
			{
				const StructOrUnion& l = lhs.as<StructOrUnion>();
				const StructOrUnion& r = rhs.as<StructOrUnion>();
				if (l.is_struct != r.is_struct)
					return different(MISMATCH_DESCRIPTOR);
				// Each of the three lists is compared by position after its size check, so the
				// same fields in another order make the types different.
				if (l.base_classes.size() != r.base_classes.size())
					return different(MISMATCH_BASE_CLASS_COUNT);
				if (compare_lists(result, l.base_classes, r.base_classes, database, child_depth))
					return result;
				if (l.fields.size() != r.fields.size())
					return different(MISMATCH_FIELDS_SIZE);
				if (compare_lists(result, l.fields, r.fields, database, child_depth))
					return result;
				if (l.member_functions.size() != r.member_functions.size())
					return different(MISMATCH_MEMBER_FUNCTION_COUNT);
				if (compare_lists(result, l.member_functions, r.member_functions, database, child_depth))
					return result;
				break;
			}
			case TYPE_NAME:
			{
				const TypeName& l = lhs.as<TypeName>();
				const TypeName& r = rhs.as<TypeName>();
				// Names are compared as they stand, by data type handle and by text, without
				// looking up what they refer to; that is left to compare_and_merge.
				if (l.data_type != r.data_type)
					return different(MISMATCH_TYPE_NAME);
				if ((l.unresolved != nullptr) != (r.unresolved != nullptr))
					return different(MISMATCH_TYPE_NAME);
				if (l.unresolved && l.unresolved->type_name != r.unresolved->type_name)
					return different(MISMATCH_TYPE_NAME);
				break;
			}
		}
		return result;
	}

	// Returns true when the walk must stop because the trees differ. Without a database, type
	// names are not looked up and the node's own verdict stands.
	bool compare_and_merge(CompareResult& result, const Node& lhs, const Node& rhs, const SymbolDatabase* database,
		std::int32_t depth)
	{
		const CompareResult child = compare_nodes(lhs, rhs, database, true, depth);
		CompareVerdict verdict = child.verdict;
		// A type name is preferred over a tree that spells out the type it names.
		if (database && verdict == DIFFERENT)
		{
			// If the left is a type name and the right a struct, the descriptors differ; when the
			// name resolves to a matching struct, the verdict becomes EQUAL_PREFER_LEFT. The left
			// side is tried first, so it wins if both would resolve.
			if (TypeName::matches_when_resolved(lhs, rhs, *database, depth))
				verdict = EQUAL_PREFER_LEFT;
			else if (TypeName::matches_when_resolved(rhs, lhs, *database, depth))
				verdict = EQUAL_PREFER_RIGHT;
		}
		result.verdict = fold(result.verdict, verdict);
		if (result.mismatch == MISMATCH_ERROR)
			result.mismatch = child.mismatch;
		return result.verdict == DIFFERENT;
	}

	std::int32_t size_of_builtin_class(std::int32_t builtin_class)
	{
		// Negative classes are caught before the cast to an unsigned index. Both -1 and 17 give 0,
		// the same answer as class 0, so 0 alone does not show that a class is out of range.
		if (builtin_class < 0 || builtin_class >= static_cast<std::int32_t>(BUILTIN_CLASS_SIZES.size()))
			return 0;
		return BUILTIN_CLASS_SIZES[static_cast<std::size_t>(builtin_class)];
	}

	const char* type_name_origin_to_string(std::uint8_t origin)
	{
		// An origin past the table gives an empty text, not null, so the result can be used as a
		// string directly.
		return origin < TYPE_NAME_ORIGIN_TEXTS.size() ? TYPE_NAME_ORIGIN_TEXTS[origin] : "";
	}

	const char* compare_mismatch_to_string(std::uint32_t mismatch)
	{
		return mismatch < COMPARE_MISMATCH_TEXTS.size() ? COMPARE_MISMATCH_TEXTS[mismatch] : "";
	}
} // namespace ccc::ast
