#pragma once

#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The STABS symbol strings of .mdebug sections: a name, a colon, a symbol descriptor and a type
// in STABS's compact grammar, parsed by recursive descent into a tree of STABS types. Every
// operation takes a cursor into a NUL-terminated text and leaves it just after what it consumed.
namespace ccc
{
	enum StabsSymbolDescriptor : char
	{
		STABS_LOCAL_VARIABLE = '_',
		STABS_GLOBAL_FUNCTION = 'F',
		STABS_STATIC_FUNCTION = 'f',
		STABS_GLOBAL_VARIABLE = 'G',
		STABS_STATIC_GLOBAL_VARIABLE = 'S',
		STABS_STATIC_LOCAL_VARIABLE = 'V',
		STABS_REGISTER_PARAMETER = 'P',
		STABS_REGISTER_REFERENCE_PARAMETER = 'a',
		STABS_VALUE_PARAMETER = 'p',
		STABS_REGISTER_VARIABLE = 'r',
		STABS_REFERENCE_PARAMETER = 'v',
		STABS_TYPE_NAME = 'T',
		STABS_TYPEDEF = 't',
	};

	enum StabsTypeDescriptor : std::uint8_t
	{
		STABS_TYPE_REFERENCE = 0xEF,
		STABS_ARRAY = 'a',
		STABS_ENUM = 'e',
		STABS_FUNCTION = 'f',
		STABS_VOLATILE_QUALIFIER = 'B',
		STABS_CONST_QUALIFIER = 'k',
		STABS_RANGE = 'r',
		STABS_STRUCT = 's',
		STABS_UNION = 'u',
		STABS_CROSS_REFERENCE = 'x',
		STABS_FLOATING_POINT_BUILTIN = 'R',
		STABS_METHOD = '#',
		STABS_REFERENCE = '&',
		STABS_POINTER = '*',
		STABS_POINTER_TO_DATA_MEMBER = 0xEE,
		STABS_TYPE_ATTRIBUTE = '@',
		STABS_BUILTIN = '-',
	};

	enum class StabsVisibility : std::uint8_t
	{
		NONE = 0,
		PRIVATE = 1,
		PROTECTED = 2,
		PUBLIC = 3,
		PUBLIC_OPTIMIZED_OUT = 4,
	};

	struct StabsType;
	using StabsTypeMap = std::map<StabsTypeNumber, const StabsType*>;

	// A type that is only a reference by number when it has no descriptor.
	struct StabsType
	{
		StabsTypeNumber type_number;
		std::optional<std::string> name;
		bool is_typedef = false;
		bool is_root = false;
		std::optional<StabsTypeDescriptor> descriptor;

		explicit StabsType(StabsTypeNumber number)
			: type_number(number)
		{
		}
		StabsType(StabsTypeNumber number, StabsTypeDescriptor type_descriptor)
			: type_number(number)
			, descriptor(type_descriptor)
		{
		}
		virtual ~StabsType() = default;
		StabsType(const StabsType&) = delete;
		StabsType& operator=(const StabsType&) = delete;

		// Enters this type and every numbered type it contains; the first definition of a number
		// wins, unless it only declared the type forward (see completes_forward_reference).
		virtual void enumerate_numbered_types(StabsTypeMap& output) const;

		template <typename SubType>
		const SubType& as() const
		{
			CCC_CHECK_FATAL(descriptor == SubType::DESCRIPTOR);
			return static_cast<const SubType&>(*this);
		}
		template <typename SubType>
		SubType& as()
		{
			CCC_CHECK_FATAL(descriptor == SubType::DESCRIPTOR);
			return static_cast<SubType&>(*this);
		}
	};

	template <StabsTypeDescriptor Descriptor>
	struct StabsTypeOf : StabsType
	{
		static constexpr StabsTypeDescriptor DESCRIPTOR = Descriptor;
		explicit StabsTypeOf(StabsTypeNumber number)
			: StabsType(number, Descriptor)
		{
		}
	};

	struct StabsTypeReferenceType : StabsTypeOf<STABS_TYPE_REFERENCE>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> type;
	};

	struct StabsArrayType : StabsTypeOf<STABS_ARRAY>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> index_type;
		std::unique_ptr<StabsType> element_type;
	};

	struct StabsEnumType : StabsTypeOf<STABS_ENUM>
	{
		using StabsTypeOf::StabsTypeOf;
		std::vector<std::pair<std::int32_t, std::string>> fields;
	};

	struct StabsFunctionType : StabsTypeOf<STABS_FUNCTION>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> return_type;
	};

	struct StabsVolatileQualifierType : StabsTypeOf<STABS_VOLATILE_QUALIFIER>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> type;
	};

	struct StabsConstQualifierType : StabsTypeOf<STABS_CONST_QUALIFIER>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> type;
	};

	struct StabsRangeType : StabsTypeOf<STABS_RANGE>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> type;
		// Kept as text: they may be octal, negative or wider than 64 bits.
		std::string low;
		std::string high;
	};

	struct StabsBaseClass
	{
		bool is_virtual = false;
		StabsVisibility visibility = StabsVisibility::NONE;
		std::int32_t offset = -1;
		std::unique_ptr<StabsType> type;
	};

	struct StabsField
	{
		std::string name;
		StabsVisibility visibility = StabsVisibility::NONE;
		std::unique_ptr<StabsType> type;
		bool is_static = false;
		std::int32_t offset_bits = 0;
		std::int32_t size_bits = 0;
		// The type name written after a static field.
		std::string type_name;
	};

	struct StabsMemberFunction
	{
		std::unique_ptr<StabsType> type;
		std::unique_ptr<StabsType> virtual_type;
		StabsVisibility visibility = StabsVisibility::NONE;
		bool is_const = false;
		bool is_volatile = false;
		// The values of ast::FunctionModifier.
		std::int32_t modifier = 0;
		std::int32_t vtable_index = -1;
	};

	struct StabsMemberFunctionSet
	{
		std::string name;
		std::vector<StabsMemberFunction> overloads;
	};

	struct StabsStructOrUnionType : StabsType
	{
		StabsStructOrUnionType(StabsTypeNumber number, StabsTypeDescriptor type_descriptor)
			: StabsType(number, type_descriptor)
		{
		}
		void enumerate_numbered_types(StabsTypeMap& output) const override;

		std::int64_t size = -1;
		std::vector<StabsBaseClass> base_classes;
		std::vector<StabsField> fields;
		std::vector<StabsMemberFunctionSet> member_functions;
		std::unique_ptr<StabsType> first_base_class;
	};

	struct StabsStructType : StabsStructOrUnionType
	{
		static constexpr StabsTypeDescriptor DESCRIPTOR = STABS_STRUCT;
		explicit StabsStructType(StabsTypeNumber number)
			: StabsStructOrUnionType(number, DESCRIPTOR)
		{
		}
	};

	struct StabsUnionType : StabsStructOrUnionType
	{
		static constexpr StabsTypeDescriptor DESCRIPTOR = STABS_UNION;
		explicit StabsUnionType(StabsTypeNumber number)
			: StabsStructOrUnionType(number, DESCRIPTOR)
		{
		}
	};

	struct StabsCrossReferenceType : StabsTypeOf<STABS_CROSS_REFERENCE>
	{
		using StabsTypeOf::StabsTypeOf;
		// The values of ast::CrossReferenceKind: struct 0, union 1, enum 2.
		std::int32_t kind = 0;
		std::string identifier;
	};

	struct StabsFloatingPointBuiltInType : StabsTypeOf<STABS_FLOATING_POINT_BUILTIN>
	{
		using StabsTypeOf::StabsTypeOf;
		std::int32_t fpclass = -1;
		std::int32_t bytes = -1;
	};

	struct StabsMethodType : StabsTypeOf<STABS_METHOD>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> return_type;
		std::unique_ptr<StabsType> class_type;
		std::vector<std::unique_ptr<StabsType>> parameter_types;
	};

	struct StabsReferenceType : StabsTypeOf<STABS_REFERENCE>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> value_type;
	};

	struct StabsPointerType : StabsTypeOf<STABS_POINTER>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> value_type;
	};

	struct StabsPointerToDataMemberType : StabsTypeOf<STABS_POINTER_TO_DATA_MEMBER>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::unique_ptr<StabsType> class_type;
		std::unique_ptr<StabsType> member_type;
	};

	struct StabsSizeTypeAttributeType : StabsTypeOf<STABS_TYPE_ATTRIBUTE>
	{
		using StabsTypeOf::StabsTypeOf;
		void enumerate_numbered_types(StabsTypeMap& output) const override;
		std::int64_t size_bits = -1;
		std::unique_ptr<StabsType> type;
	};

	struct StabsBuiltInType : StabsTypeOf<STABS_BUILTIN>
	{
		using StabsTypeOf::StabsTypeOf;
		std::int64_t type_id = -1;
	};

	struct StabsSymbol
	{
		char descriptor = STABS_LOCAL_VARIABLE;
		std::string name;
		std::unique_ptr<StabsType> type;
	};

	// Whether a later definition of a type number takes the place of the earlier one. Compilers
	// declare a struct forward as a cross reference (p:G(0,2)=*(0,3)=xsPoint:) and define the same
	// number in full further on (Point:T(0,3)=s8...): the full definition is the type's.
	bool completes_forward_reference(const StabsType& earlier, const StabsType& later);

	// The failure of a text that ends inside an identifier, which the .mdebug symbol parsing
	// recognises by its exact text.
	extern const char* const STABS_TRUNCATED_ERROR_MESSAGE;

	Outcome<StabsSymbol> parse_stabs_symbol(const char*& input);
	// A type with the suffixes that only a symbol's root type may carry.
	Outcome<std::unique_ptr<StabsType>> parse_top_level_stabs_type(const char*& input);
	Outcome<std::unique_ptr<StabsType>> parse_stabs_type_text(const char*& input);
	Outcome<std::vector<StabsField>> parse_stabs_fields(const char*& input);
	Outcome<std::vector<StabsMemberFunctionSet>> parse_stabs_member_functions(const char*& input);
	// Up to the terminator at bracket depth 0, quoted characters skipped; the cursor is left on it.
	Outcome<std::string> read_stabs_identifier(const char*& input, char terminator);
	// Up to the terminator (the cursor is left on it); none when the text ends first.
	std::optional<std::string> read_stabs_text_until(const char*& input, char terminator);
	Outcome<StabsVisibility> parse_stabs_visibility(const char*& input);
} // namespace ccc
