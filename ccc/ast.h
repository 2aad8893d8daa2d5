#pragma once

#include "ccc/symbol_database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The type AST: the trees in which data types, functions and variables describe a C or C++ type.
// A tree has exactly one owner and is moved, never shared. When one data type arrives from
// several translation units, the trees are compared structurally to decide whether it is one type.
namespace ccc::ast
{
	enum NodeDescriptor : std::uint8_t
	{
		ARRAY = 0,
		BITFIELD = 1,
		BUILTIN = 2,
		ENUM = 3,
		ERROR_NODE = 4,
		FUNCTION = 5,
		POINTER_OR_REFERENCE = 6,
		POINTER_TO_DATA_MEMBER = 7,
		STRUCT_OR_UNION = 8,
		TYPE_NAME = 9,
	};

	enum StorageClass : std::uint8_t
	{
		SC_NONE = 0,
		SC_TYPEDEF = 1,
		SC_EXTERN = 2,
		SC_STATIC = 3,
		SC_AUTO = 4,
		SC_REGISTER = 5,
	};

	enum MemberAccess : std::uint8_t
	{
		AS_PUBLIC = 0,
		AS_PROTECTED = 1,
		AS_PRIVATE = 2,
	};

	enum FunctionModifier : std::uint32_t
	{
		MEMBER_NONE = 0,
		MEMBER_STATIC = 1,
		MEMBER_VIRTUAL = 2,
	};

	enum TypeNameOrigin : std::uint8_t
	{
		TYPE_NAME_REFERENCE = 0,
		TYPE_NAME_CROSS_REFERENCE = 1,
		TYPE_NAME_THIS = 2,
	};

	enum CrossReferenceKind : std::uint32_t
	{
		CROSS_REFERENCE_STRUCT = 0,
		CROSS_REFERENCE_UNION = 1,
		CROSS_REFERENCE_ENUM = 2,
	};

	enum BuiltInClass : std::uint32_t
	{
		VOID_TYPE = 0,
		UNSIGNED_8 = 1,
		SIGNED_8 = 2,
		UNQUALIFIED_8 = 3,
		BOOL_8 = 4,
		UNSIGNED_16 = 5,
		SIGNED_16 = 6,
		UNSIGNED_32 = 7,
		SIGNED_32 = 8,
		FLOAT_32 = 9,
		UNSIGNED_64 = 10,
		SIGNED_64 = 11,
		FLOAT_64 = 12,
		UNSIGNED_128 = 13,
		SIGNED_128 = 14,
		UNQUALIFIED_128 = 15,
		FLOAT_128 = 16,
	};

	enum CompareVerdict : std::uint32_t
	{
		EQUAL = 0,
		// Equal, but different parts prefer different sides.
		EQUAL_CONFLICT = 1,
		EQUAL_PREFER_LEFT = 2,
		EQUAL_PREFER_RIGHT = 3,
		DIFFERENT = 4,
	};

	enum CompareMismatch : std::uint32_t
	{
		MISMATCH_ERROR = 0,
		MISMATCH_DESCRIPTOR = 1,
		MISMATCH_STORAGE_CLASS = 2,
		MISMATCH_NAME = 3,
		MISMATCH_RELATIVE_OFFSET = 4,
		MISMATCH_ABSOLUTE_OFFSET = 5,
		MISMATCH_BITFIELD_OFFSET = 6,
		MISMATCH_SIZE = 7,
		MISMATCH_CONSTNESS = 8,
		MISMATCH_ARRAY_ELEMENT_COUNT = 9,
		MISMATCH_BUILTIN_CLASS = 10,
		MISMATCH_FUNCTION_RETURN_TYPE_HAS_VALUE = 11,
		MISMATCH_FUNCTION_PARAMAETER_COUNT = 12,
		MISMATCH_FUNCTION_PARAMETER = 13,
		MISMATCH_FUNCTION_MODIFIER = 14,
		MISMATCH_ENUM_CONSTANT = 15,
		MISMATCH_BASE_CLASS_COUNT = 16,
		MISMATCH_FIELDS_SIZE = 17,
		MISMATCH_MEMBER_FUNCTION_COUNT = 18,
		MISMATCH_VTABLE_GLOBAL = 19,
		MISMATCH_TYPE_NAME = 20,
		MISMATCH_VARIABLE_CLASS = 21,
		MISMATCH_VARIABLE_TYPE = 22,
		MISMATCH_VARIABLE_STORAGE = 23,
		MISMATCH_VARIABLE_BLOCK = 24,
	};

	struct CompareResult
	{
		CompareVerdict verdict = EQUAL;
		CompareMismatch mismatch = MISMATCH_ERROR;
	};

	// How deep type trees, type-name resolution and type parsing may nest.
	constexpr std::int32_t MAX_TYPE_DEPTH = 200;

	struct Node
	{
		const NodeDescriptor descriptor;
		std::uint8_t is_const : 1 = 0;
		std::uint8_t is_volatile : 1 = 0;
		std::uint8_t is_virtual_base : 1 = 0;
		std::uint8_t is_vtable_pointer : 1 = 0;
		std::uint8_t is_ctor_or_dtor : 1 = 0;
		std::uint8_t is_special_member : 1 = 0;
		std::uint8_t is_operator_member : 1 = 0;
		// Set while the node's size is worked out, to stop cycles.
		std::uint8_t sizing_in_progress : 1 = 0;
		std::uint8_t storage_class : 4 = SC_NONE;
		std::uint8_t access : 2 = AS_PUBLIC;
		std::int32_t computed_size = -1;
		std::string name;
		// Of a field or base class from the start of its struct or union; -1 for no member.
		std::int32_t offset_bytes = -1;
		// As the debug information states it; -1 when not stated.
		std::int32_t bit_size = -1;

		explicit Node(NodeDescriptor node_descriptor)
			: descriptor(node_descriptor)
		{
		}
		virtual ~Node() = default;
		Node(const Node&) = delete;
		Node& operator=(const Node&) = delete;

		// Leaves the access alone when the import omits access specifiers.
		void set_access(MemberAccess member_access, std::uint32_t importer_flags);

		// Checked downcasts by descriptor.
		template <typename SubType>
		SubType& as()
		{
			CCC_CHECK_FATAL(descriptor == SubType::DESCRIPTOR);
			return static_cast<SubType&>(*this);
		}
		template <typename SubType>
		const SubType& as() const
		{
			CCC_CHECK_FATAL(descriptor == SubType::DESCRIPTOR);
			return static_cast<const SubType&>(*this);
		}
	};

	struct Array : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = ARRAY;
		Array()
			: Node(DESCRIPTOR)
		{
		}

		std::unique_ptr<Node> element_type;
		std::int32_t element_count = -1;
	};

	struct BitField : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = BITFIELD;
		BitField()
			: Node(DESCRIPTOR)
		{
		}

		// First bit inside the byte at offset_bytes, 0 to 7.
		std::int32_t bit_offset = -1;
		std::unique_ptr<Node> underlying_type;
	};

	struct BuiltIn : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = BUILTIN;
		BuiltIn()
			: Node(DESCRIPTOR)
		{
		}

		BuiltInClass builtin_class = VOID_TYPE;
	};

	struct Enum : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = ENUM;
		Enum()
			: Node(DESCRIPTOR)
		{
		}

		std::vector<std::pair<std::int32_t, std::string>> constants;
	};

	struct Error : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = ERROR_NODE;
		Error()
			: Node(DESCRIPTOR)
		{
		}

		std::string message;
	};

	struct Function : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = FUNCTION;
		Function()
			: Node(DESCRIPTOR)
		{
		}

		// Null when absent.
		std::unique_ptr<Node> return_type;
		// Absent and present-but-empty are different things.
		std::optional<std::vector<std::unique_ptr<Node>>> parameters;
		FunctionModifier modifier = MEMBER_NONE;
		std::int32_t vtable_index = -1;
	};

	struct PointerOrReference : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = POINTER_OR_REFERENCE;
		PointerOrReference()
			: Node(DESCRIPTOR)
		{
		}

		bool is_pointer = true;
		std::unique_ptr<Node> value_type;
	};

	struct PointerToDataMember : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = POINTER_TO_DATA_MEMBER;
		PointerToDataMember()
			: Node(DESCRIPTOR)
		{
		}

		std::unique_ptr<Node> class_type;
		std::unique_ptr<Node> member_type;
	};

	struct StructOrUnion : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = STRUCT_OR_UNION;
		StructOrUnion()
			: Node(DESCRIPTOR)
		{
		}

		bool is_struct = true;
		std::vector<std::unique_ptr<Node>> base_classes;
		std::vector<std::unique_ptr<Node>> fields;
		std::vector<std::unique_ptr<Node>> member_functions;
	};

	// What a type name carries until the importer resolves it.
	struct UnresolvedTypeName
	{
		std::string type_name;
		// Whose STABS type numbers apply; none for a cross reference.
		SymbolHandle<SourceFile> source_file;
		StabsTypeNumber type_number;
		std::optional<CrossReferenceKind> cross_reference_kind;
	};

	struct TypeName : Node
	{
		static constexpr NodeDescriptor DESCRIPTOR = TYPE_NAME;
		TypeName()
			: Node(DESCRIPTOR)
		{
		}

		// None when the data type was found by name.
		SymbolHandle<DataType> exact_data_type() const { return by_name ? SymbolHandle<DataType>() : data_type; }
		// Whether the node is a type name whose STABS type number resolves to a data type whose
		// tree does not differ from the other node.
		static bool matches_when_resolved(const Node& node, const Node& other, const SymbolDatabase& database,
			std::int32_t depth = 0);

		SymbolHandle<DataType> data_type;
		TypeNameOrigin origin = TYPE_NAME_REFERENCE;
		// The data type was found by looking the name up rather than by type number.
		bool by_name = false;
		std::unique_ptr<UnresolvedTypeName> unresolved;
	};

	// Compares two trees; with check_common the roots' own storage class, name, offset, size and
	// constness count too. depth counts the comparisons it is nested in, type names resolved on
	// the way included: past MAX_TYPE_DEPTH the trees are taken as different.
	CompareResult compare_nodes(const Node& lhs, const Node& rhs, const SymbolDatabase* database, bool check_common,
		std::int32_t depth = 0);
	// Folds the comparison of two children into the running result; true when it is now DIFFERENT.
	bool compare_and_merge(CompareResult& result, const Node& lhs, const Node& rhs, const SymbolDatabase* database,
		std::int32_t depth = 0);

	// 0 for void and for values outside the table.
	std::int32_t size_of_builtin_class(std::int32_t builtin_class);
	const char* type_name_origin_to_string(std::uint8_t origin);
	const char* compare_mismatch_to_string(std::uint32_t mismatch);
} // namespace ccc::ast
