/*
 * Parses STABS texts, the compact type descriptions in debug symbols, into trees of StabsType
 * nodes, and collects the numbered types of such a tree in a map. It is a recursive descent parser
 * whose functions share one `input` pointer by reference and move it past what they read.
 * parse_stabs_symbol reads the name and descriptor, then parse_top_level_stabs_type calls
 * parse_type, which calls itself for contained types and parse_struct_body for structs and unions.
 * Failures travel up as Outcome values and end the parse. enumerate_numbered_types later walks the
 * finished tree.
 */
#include "ccc/stabs.h"

#include "ccc/ast.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace ccc
{
	// Used wherever read_stabs_identifier runs out of text. It is passed as an argument to "%s",
	// so it is not itself read as a format.
	const char* const STABS_TRUNCATED_ERROR_MESSAGE =
		"STABS symbol truncated. This was probably caused by a GCC bug. Other symbols from the same translation unit may also be invalid.";

	namespace
	{
		// One long text of nested types such as x:1=*2=*3=*... would otherwise use up the stack.
		constexpr std::int32_t MAX_NESTING = ast::MAX_TYPE_DEPTH;

		constexpr char VALID_SYMBOL_DESCRIPTORS[] = "_FfGSVPaprvTt";

		bool is_digit(char c) { return c >= '0' && c <= '9'; }

		// strtoll accepts leading white space and a sign, and clamps values that do not fit a long
		// long. With no digits the result is empty and `input` stays where it was.
		std::optional<std::int64_t> parse_number(const char*& input)
		{
			char* end = nullptr;
			const long long value = std::strtoll(input, &end, 10);
			if (end == input)
				return std::nullopt;
			input = end;
			return value;
		}

		// Keeps the low 32 bits instead of refusing larger values, so a number written as unsigned
		// keeps its bit pattern: 4294967295 becomes -1.
		std::optional<std::int32_t> parse_number_s32(const char*& input)
		{
			const std::optional<std::int64_t> value = parse_number(input);
			if (!value)
				return std::nullopt;
			return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)));
		}

		// Moves `input` only on a match, so after a failure it still points at the character that
		// did not fit. The callers here never expect the terminating zero, so this cannot step
		// past the end of the text.
		Outcome<void> expect(const char*& input, char expected, const char* context)
		{
			if (*input != expected)
				return CCC_FAILURE("Expected '%c' in %s, got '%c' (%02hhx)", expected, context, *input,
					static_cast<unsigned char>(*input));
			input++;
			return {};
		}

// Returns from the function that uses it when the character does not match. The do/while gives the
// local its own scope, so several uses can follow each other in one block.
#define CCC_EXPECT(input, character, context) \
	do \
	{ \
		Outcome<void> expected_character = expect(input, character, context); \
		CCC_RETURN_IF_ERROR(expected_character); \
	} while (0)

		using TypeOutcome = Outcome<std::unique_ptr<StabsType>>;

		// Declared ahead because the functions are mutually recursive: a type can hold fields and
		// member functions, and those hold types again.
		TypeOutcome parse_type(const char*& input, std::int32_t depth);
		Outcome<std::vector<StabsField>> parse_fields(const char*& input, std::int32_t depth);
		Outcome<std::vector<StabsMemberFunctionSet>> parse_member_functions(const char*& input, std::int32_t depth);

		// Parses a contained type into the slot.
		Outcome<void> parse_into(std::unique_ptr<StabsType>& slot, const char*& input, std::int32_t depth)
		{
			// The slot is written only on success; after a failure it keeps what it held.
			TypeOutcome type = parse_type(input, depth);
			CCC_RETURN_IF_ERROR(type);
			slot = std::move(*type);
			return {};
		}

#define CCC_PARSE_INTO(slot, input, depth) \
	do \
	{ \
		Outcome<void> parsed_type = parse_into(slot, input, depth); \
		CCC_RETURN_IF_ERROR(parsed_type); \
	} while (0)

		// Reads what follows a struct or union descriptor, in fixed order: size, base classes,
		// fields, member functions. `depth` is already one more than that of the struct itself, so
		// it is passed on unchanged. Unions pass false for has_base_classes, and a '!' after their
		// size is then not treated as a base class section.
		Outcome<void> parse_struct_body(StabsStructOrUnionType& type, const char*& input, std::int32_t depth,
			bool has_base_classes)
		{
			const std::optional<std::int64_t> size = parse_number(input);
			if (!size)
				return CCC_FAILURE("Failed to parse struct size.");
			type.size = *size;

			if (has_base_classes && *input == '!')
			{
				input++;
				const std::optional<std::int32_t> count = parse_number_s32(input);
				if (!count)
					return CCC_FAILURE("Failed to parse base class count.");
				CCC_EXPECT(input, ',', "base class section");
				// An entry is a virtual digit, a visibility digit, an offset, ',', a type and ';'.
				// In "!1,020,(0,3);" the one base class is not virtual, is public, lies at offset
				// 0 and has type (0,3). A count of zero or less reads none.
				for (std::int32_t i = 0; i < *count; i++)
				{
					StabsBaseClass base;
					if (*input == '0' || *input == '1')
						base.is_virtual = *input++ == '1';
					else
						return CCC_FAILURE("Failed to parse base class (virtual character).");
					Outcome<StabsVisibility> visibility = parse_stabs_visibility(input);
					CCC_RETURN_IF_ERROR(visibility);
					base.visibility = *visibility;
					const std::optional<std::int32_t> offset = parse_number_s32(input);
					if (!offset)
						return CCC_FAILURE("Failed to parse base class offset.");
					base.offset = *offset;
					CCC_EXPECT(input, ',', "base class section");
					CCC_PARSE_INTO(base.type, input, depth);
					CCC_EXPECT(input, ';', "base class section");
					type.base_classes.push_back(std::move(base));
				}
			}

			// Fields must come first: when parse_fields meets a member function it puts `input`
			// back to the start of that name, which is where parse_member_functions has to begin.
			Outcome<std::vector<StabsField>> fields = parse_fields(input, depth);
			CCC_RETURN_IF_ERROR(fields);
			type.fields = std::move(*fields);
			Outcome<std::vector<StabsMemberFunctionSet>> member_functions = parse_member_functions(input, depth);
			CCC_RETURN_IF_ERROR(member_functions);
			type.member_functions = std::move(*member_functions);
			return {};
		}

		// Reads one type: an optional number, then '=' and a definition. "(0,5)=*(0,1)" gives a
		// pointer node numbered (0,5) whose value type is a bare reference to (0,1). Reading stops
		// where the type's own syntax ends, so `input` then points at whatever the caller expects
		// next, often a ',' or ';'.
		TypeOutcome parse_type(const char*& input, std::int32_t depth)
		{
			// Contained types are read one level deeper, so this stops the recursion before it can
			// use up the stack. A depth equal to the limit is still accepted.
			if (depth > MAX_NESTING)
				return CCC_FAILURE("STABS type nested too deeply.");
			if (*input == '\0')
				return CCC_FAILURE("Unexpected end of input.");

			StabsTypeNumber number;
			bool has_number = false;
			if (*input == '(')
			{
				input++;
				const std::optional<std::int32_t> file = parse_number_s32(input);
				if (!file)
					return CCC_FAILURE("Failed to parse type number (file index).");
				CCC_EXPECT(input, ',', "type number");
				const std::optional<std::int32_t> index = parse_number_s32(input);
				if (!index)
					return CCC_FAILURE("Failed to parse type number (type index).");
				CCC_EXPECT(input, ')', "type number");
				number = {*file, *index};
				has_number = true;
			}
			else if (is_digit(*input))
			{
				const std::optional<std::int32_t> index = parse_number_s32(input);
				if (!index)
					return CCC_FAILURE("Failed to parse type number (type index).");
				// The short form, "5" instead of "(0,5)", gives no file index, so that part of the
				// number keeps its default.
				number.type = *index;
				has_number = true;
			}

			if (has_number)
			{
				// A bare reference by number.
				if (*input != '=')
					return std::make_unique<StabsType>(number);
				input++;
				if (*input == '\0')
					return CCC_FAILURE("Unexpected end of input.");
			}

			const std::int32_t inner = depth + 1;
			// A second number straight after '=' makes this type an alias of another, as in
			// "(0,2)=(0,1)". The character is not consumed, because it begins the inner type.
			if (is_digit(*input) || *input == '(')
			{
				auto type = std::make_unique<StabsTypeReferenceType>(number);
				CCC_PARSE_INTO(type->type, input, inner);
				return std::unique_ptr<StabsType>(std::move(type));
			}

			// The end of the text is ruled out here, both on entry and after '=', so this step
			// cannot pass the terminating zero. The switch works on an unsigned byte, which keeps
			// codes above 127 from turning negative.
			const char descriptor = *input++;
			switch (static_cast<std::uint8_t>(descriptor))
			{
				case STABS_TYPE_REFERENCE:
				{
					auto type = std::make_unique<StabsTypeReferenceType>(number);
					CCC_PARSE_INTO(type->type, input, inner);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_REFERENCE:
				{
					auto type = std::make_unique<StabsReferenceType>(number);
					CCC_PARSE_INTO(type->value_type, input, inner);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_POINTER:
				{
					auto type = std::make_unique<StabsPointerType>(number);
					CCC_PARSE_INTO(type->value_type, input, inner);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_VOLATILE_QUALIFIER:
				{
					auto type = std::make_unique<StabsVolatileQualifierType>(number);
					CCC_PARSE_INTO(type->type, input, inner);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_CONST_QUALIFIER:
				{
					auto type = std::make_unique<StabsConstQualifierType>(number);
					CCC_PARSE_INTO(type->type, input, inner);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_FUNCTION:
				{
					auto type = std::make_unique<StabsFunctionType>(number);
					CCC_PARSE_INTO(type->return_type, input, inner);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_BUILTIN:
				{
					auto type = std::make_unique<StabsBuiltInType>(number);
					const std::optional<std::int64_t> id = parse_number(input);
					if (!id)
						return CCC_FAILURE("Failed to parse built-in.");
					type->type_id = *id;
					CCC_EXPECT(input, ';', "builtin");
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_TYPE_ATTRIBUTE:
				{
					// Two unrelated forms share this descriptor. A type number starts a pointer to
					// data member: the class, ',' and the member's type. An 's' starts a size
					// attribute: "@s64;(0,1)" is type (0,1) with size_bits 64.
					if (is_digit(*input) || *input == '(')
					{
						auto type = std::make_unique<StabsPointerToDataMemberType>(number);
						CCC_PARSE_INTO(type->class_type, input, inner);
						CCC_EXPECT(input, ',', "pointer to non-static data member");
						CCC_PARSE_INTO(type->member_type, input, inner);
						return std::unique_ptr<StabsType>(std::move(type));
					}
					if (*input != 's')
						return CCC_FAILURE("Weird value following '@' type descriptor.");
					input++;
					auto type = std::make_unique<StabsSizeTypeAttributeType>(number);
					const std::optional<std::int64_t> size = parse_number(input);
					if (!size)
						return CCC_FAILURE("Failed to parse type attribute.");
					type->size_bits = *size;
					CCC_EXPECT(input, ';', "type attribute");
					CCC_PARSE_INTO(type->type, input, inner);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_FLOATING_POINT_BUILTIN:
				{
					auto type = std::make_unique<StabsFloatingPointBuiltInType>(number);
					const std::optional<std::int32_t> fpclass = parse_number_s32(input);
					if (!fpclass)
						return CCC_FAILURE("Failed to parse floating point built-in class.");
					type->fpclass = *fpclass;
					CCC_EXPECT(input, ';', "floating point builtin");
					const std::optional<std::int32_t> bytes = parse_number_s32(input);
					if (!bytes)
						return CCC_FAILURE("Failed to parse floating point built-in.");
					type->bytes = *bytes;
					CCC_EXPECT(input, ';', "floating point builtin");
					// The third number has to be there, but its value is dropped.
					if (!parse_number(input))
						return CCC_FAILURE("Failed to parse floating point built-in.");
					CCC_EXPECT(input, ';', "floating point builtin");
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_ARRAY:
				{
					auto type = std::make_unique<StabsArrayType>(number);
					// Nothing separates the two types, so the index type must end by its own
					// syntax. In "ar1;0;9;2" the range takes "r1;0;9;" and the element type is 2.
					CCC_PARSE_INTO(type->index_type, input, inner);
					CCC_PARSE_INTO(type->element_type, input, inner);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_ENUM:
				{
					auto type = std::make_unique<StabsEnumType>(number);
					// An entry is a name, ':', a value and ','; a ';' ends the list.
					// "RED:0,BLUE:1,;" gives two fields. If the ';' is missing, the search for the
					// next ':' reaches the end of the text and fails, so the loop cannot run on.
					while (*input != ';')
					{
						std::optional<std::string> name = read_stabs_text_until(input, ':');
						if (!name)
							return CCC_FAILURE("Failed to parse enum field name.");
						input++;
						const std::optional<std::int32_t> value = parse_number_s32(input);
						if (!value)
							return CCC_FAILURE("Failed to parse enum value.");
						CCC_EXPECT(input, ',', "enum");
						type->fields.emplace_back(*value, std::move(*name));
					}
					input++;
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_RANGE:
				{
					auto type = std::make_unique<StabsRangeType>(number);
					CCC_PARSE_INTO(type->type, input, inner);
					CCC_EXPECT(input, ';', "range type descriptor");
					// The bounds are kept as text, not converted, so a bound too wide for 64 bits
					// survives as written. Either may be empty.
					std::optional<std::string> low = read_stabs_text_until(input, ';');
					if (!low)
						return CCC_FAILURE("Failed to parse low part of range.");
					input++;
					std::optional<std::string> high = read_stabs_text_until(input, ';');
					if (!high)
						return CCC_FAILURE("Failed to parse high part of range.");
					input++;
					type->low = std::move(*low);
					type->high = std::move(*high);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_STRUCT:
				{
					auto type = std::make_unique<StabsStructType>(number);
					Outcome<void> body = parse_struct_body(*type, input, inner, true);
					CCC_RETURN_IF_ERROR(body);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_UNION:
				{
					auto type = std::make_unique<StabsUnionType>(number);
					Outcome<void> body = parse_struct_body(*type, input, inner, false);
					CCC_RETURN_IF_ERROR(body);
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_CROSS_REFERENCE:
				{
					auto type = std::make_unique<StabsCrossReferenceType>(number);
					switch (*input)
					{
						case '\0':
							return CCC_FAILURE("Failed to parse cross reference type.");
						case 's':
							type->kind = ast::CROSS_REFERENCE_STRUCT;
							break;
						case 'u':
							type->kind = ast::CROSS_REFERENCE_UNION;
							break;
						case 'e':
							type->kind = ast::CROSS_REFERENCE_ENUM;
							break;
						default:
							return CCC_FAILURE("Invalid cross reference type '%c'.", *input);
					}
					input++;
					// Reading it as an identifier keeps a ':' inside template arguments from
					// ending the name: "xsBox<a::b>:" gives "Box<a::b>".
					Outcome<std::string> identifier = read_stabs_identifier(input, ':');
					CCC_RETURN_IF_ERROR(identifier);
					// The copy has to come before the move, which leaves nothing dependable in
					// `identifier`.
					type->identifier = *identifier;
					type->name = std::move(*identifier);
					CCC_EXPECT(input, ':', "cross reference");
					return std::unique_ptr<StabsType>(std::move(type));
				}
				case STABS_METHOD:
				{
					auto type = std::make_unique<StabsMethodType>(number);
					// The short form, marked by a second '#', has a return type only and an
					// optional ';'. class_type stays null and there are no parameters, so code
					// that walks a method must allow for both.
					if (*input == '#')
					{
						input++;
						CCC_PARSE_INTO(type->return_type, input, inner);
						if (*input == ';')
							input++;
						return std::unique_ptr<StabsType>(std::move(type));
					}
					CCC_PARSE_INTO(type->class_type, input, inner);
					CCC_EXPECT(input, ',', "method");
					CCC_PARSE_INTO(type->return_type, input, inner);
					// Parameters follow as ',' and a type until ';'. "(0,4),(0,1),(0,2);" gives
					// class (0,4), return type (0,1) and one parameter of type (0,2). The end of
					// the text also ends the list.
					while (*input != '\0')
					{
						if (*input == ';')
						{
							input++;
							break;
						}
						CCC_EXPECT(input, ',', "method");
						// The macro uses its slot argument once, so a parameter adds exactly one
						// element. The reference to it stays valid while it is filled, because
						// nothing else grows this vector in the meantime.
						CCC_PARSE_INTO(type->parameter_types.emplace_back(), input, inner);
					}
					return std::unique_ptr<StabsType>(std::move(type));
				}
				default:
					return CCC_FAILURE("Invalid type descriptor '%c' (%02x).", descriptor,
						static_cast<unsigned>(static_cast<std::uint8_t>(descriptor)));
			}
		}

		// Reads fields up to a ';' or the end of the text. "x:1,32,16;" is a field x of type 1 at
		// bit 32, 16 bits wide. What follows the type tells the kinds apart: ',' for an ordinary
		// field, ':' for a static one.
		Outcome<std::vector<StabsField>> parse_fields(const char*& input, std::int32_t depth)
		{
			std::vector<StabsField> fields;
			while (*input != '\0')
			{
				if (*input == ';')
				{
					input++;
					break;
				}

				// Remembered because a field and a member function both begin with a name and ':';
				// only what comes next shows which it is.
				const char* before = input;
				StabsField field;
				Outcome<std::string> name = read_stabs_identifier(input, ':');
				CCC_RETURN_IF_ERROR(name);
				field.name = std::move(*name);
				input++;
				// The visibility is optional: "x:/0(0,1),0,32;" is private, while without the '/'
				// the field keeps its default.
				if (*input == '/')
				{
					input++;
					Outcome<StabsVisibility> visibility = parse_stabs_visibility(input);
					CCC_RETURN_IF_ERROR(visibility);
					field.visibility = *visibility;
				}
				// A name followed by two colons is the first member function: read it again there.
				if (*input == ':')
				{
					input = before;
					break;
				}

				CCC_PARSE_INTO(field.type, input, depth);
				if (field.name.starts_with('$'))
				{
					// A compiler's internal field, a virtual-table pointer say: an offset and no size.
					CCC_EXPECT(input, ',', "field type");
					const std::optional<std::int32_t> offset = parse_number_s32(input);
					if (!offset)
						return CCC_FAILURE("Failed to parse field offset.");
					field.offset_bits = *offset;
					CCC_EXPECT(input, ';', "field offset");
				}
				else if (*input == ',')
				{
					input++;
					const std::optional<std::int32_t> offset = parse_number_s32(input);
					if (!offset)
						return CCC_FAILURE("Failed to parse field offset.");
					field.offset_bits = *offset;
					CCC_EXPECT(input, ',', "field offset");
					const std::optional<std::int32_t> size = parse_number_s32(input);
					if (!size)
						return CCC_FAILURE("Failed to parse field size.");
					field.size_bits = *size;
					CCC_EXPECT(input, ';', "field size");
				}
				else if (*input == ':')
				{
					// A static field has no place in the object, so no offset or size is read. In
					// "n:1:text;" the part up to the ';' goes unparsed into type_name.
					input++;
					field.is_static = true;
					std::optional<std::string> type_name = read_stabs_text_until(input, ';');
					if (!type_name)
						return CCC_FAILURE("Failed to parse static field type name.");
					field.type_name = std::move(*type_name);
					input++;
				}
				else
				{
					return CCC_FAILURE("Expected ':' or ',', got '%c' (%hhx).", *input, static_cast<unsigned char>(*input));
				}
				fields.push_back(std::move(field));
			}
			return fields;
		}

		// Reads sets of overloads that share a name. In "foo::5:_foo;2A.;;" the name is foo, the
		// type 5, the visibility public, 'A' means neither const nor volatile and '.' an ordinary
		// function. The first ';' of the closing pair ends the overloads of foo, the second the
		// whole list.
		Outcome<std::vector<StabsMemberFunctionSet>> parse_member_functions(const char*& input, std::int32_t depth)
		{
			std::vector<StabsMemberFunctionSet> sets;
			// A ':' or ',' belongs to what encloses this struct, for instance the offset of a
			// field whose type it is. There are no member functions then, and the character must
			// be left for the caller.
			if (*input == ':' || *input == ',')
				return sets;
			while (*input != '\0')
			{
				if (*input == ';')
				{
					input++;
					break;
				}

				StabsMemberFunctionSet set;
				std::optional<std::string> name = read_stabs_text_until(input, ':');
				if (!name)
					return CCC_FAILURE("Failed to parse member function name.");
				set.name = std::move(*name);
				input++;
				CCC_EXPECT(input, ':', "member function");

				while (*input != '\0')
				{
					if (*input == ';')
					{
						input++;
						break;
					}

					StabsMemberFunction function;
					CCC_PARSE_INTO(function.type, input, depth);
					CCC_EXPECT(input, ':', "member function");
					// The identifier must be present and end in ';', but its text is not kept.
					if (!read_stabs_text_until(input, ';'))
						return CCC_FAILURE("Invalid member function identifier.");
					input++;
					Outcome<StabsVisibility> visibility = parse_stabs_visibility(input);
					CCC_RETURN_IF_ERROR(visibility);
					function.visibility = *visibility;

					switch (*input)
					{
						case '\0':
							return CCC_FAILURE("Failed to parse member function modifiers.");
						case 'A':
							break;
						case 'B':
							function.is_const = true;
							break;
						case 'C':
							function.is_volatile = true;
							break;
						case 'D':
							function.is_const = true;
							function.is_volatile = true;
							break;
						case '.':
						case '?':
							break;
						default:
							return CCC_FAILURE("Invalid member function modifiers.");
					}
					input++;

					switch (*input)
					{
						case '.':
							input++;
							function.modifier = ast::MEMBER_NONE;
							break;
						case '?':
							input++;
							function.modifier = ast::MEMBER_STATIC;
							break;
						case '*':
						{
							// A virtual function carries more data: in "*3;(0,7);" the vtable
							// index is 3 and virtual_type is (0,7). For the other kinds
							// virtual_type stays null.
							input++;
							const std::optional<std::int32_t> vtable_index = parse_number_s32(input);
							if (!vtable_index)
								return CCC_FAILURE("Failed to parse vtable index.");
							function.vtable_index = *vtable_index;
							CCC_EXPECT(input, ';', "virtual member function");
							CCC_PARSE_INTO(function.virtual_type, input, depth);
							CCC_EXPECT(input, ';', "virtual member function");
							function.modifier = ast::MEMBER_VIRTUAL;
							break;
						}
						default:
							if (static_cast<unsigned char>(*input) <= '-')
								return CCC_FAILURE("Failed to parse member function type.");
							return CCC_FAILURE("Invalid member function type.");
					}
					set.overloads.push_back(std::move(function));
				}
				sets.push_back(std::move(set));
			}
			return sets;
		}
	} // namespace

	// Reads a whole symbol: name, ':', descriptor, type. "p:P7=*3" has the name p, the descriptor
	// P and a pointer type numbered 7. `input` is left after the last part understood, and
	// leftover text is not an error here.
	Outcome<StabsSymbol> parse_stabs_symbol(const char*& input)
	{
		StabsSymbol symbol;
		Outcome<std::string> name = read_stabs_identifier(input, ':');
		CCC_RETURN_IF_ERROR(name);
		symbol.name = std::move(*name);
		input++;
		if (*input == '\0')
			return CCC_FAILURE("Unexpected end of input.");

		// Without a descriptor letter, as in "i:(0,1)", the symbol is a local variable. The
		// character stays unread, being the start of the type.
		if (is_digit(*input) || *input == '(')
		{
			symbol.descriptor = STABS_LOCAL_VARIABLE;
		}
		else
		{
			const char descriptor = *input++;
			// strchr also finds the terminating zero of the list, hence the separate test for it.
			if (descriptor == '\0' || !std::strchr(VALID_SYMBOL_DESCRIPTORS, descriptor))
				return CCC_FAILURE("Invalid symbol descriptor '%c'.", descriptor);
			symbol.descriptor = descriptor;
		}
		// "Tt" is a tag that is also a typedef: read as T.
		if (*input == 't')
			input++;
		if (*input == '\0')
			return CCC_FAILURE("Unexpected end of input.");

		TypeOutcome type = parse_top_level_stabs_type(input);
		CCC_RETURN_IF_ERROR(type);
		symbol.type = std::move(*type);

		if ((symbol.descriptor == STABS_GLOBAL_FUNCTION || symbol.descriptor == STABS_STATIC_FUNCTION) && *input == ',')
		{
			// A nested function's suffix: the function it is nested in.
			input++;
			// Nothing of the suffix is stored. For "f:F1,inner,outer" this loop passes over
			// "inner" and the next one over "outer". The second comma is required; the last name
			// may end with the text.
			while (*input != ',')
			{
				if (*input == '\0')
					return CCC_FAILURE("Expected '%c' in %s, got '%c' (%02hhx)", ',', "nested function suffix", *input,
						static_cast<unsigned char>(*input));
				input++;
			}
			input++;
			while (*input != ',' && *input != '\0')
				input++;
		}

		// Only symbols that declare types lend them their name. In "p:P7=*3" type 7 can be
		// referred to from other symbols, and must not be called p because a variable introduced
		// it.
		if (symbol.descriptor == STABS_TYPE_NAME || symbol.descriptor == STABS_TYPEDEF)
			symbol.type->name = symbol.name;
		symbol.type->is_typedef = symbol.descriptor == STABS_TYPEDEF;
		// Marks the outermost node only; types nested in it are not touched here.
		symbol.type->is_root = true;
		return symbol;
	}

	// Parses a type together with the suffixes that can stand only at the outermost level. They
	// are tried in a fixed order, first base class and then live range.
	Outcome<std::unique_ptr<StabsType>> parse_top_level_stabs_type(const char*& input)
	{
		TypeOutcome type = parse_type(input, 0);
		CCC_RETURN_IF_ERROR(type);

		// After "~%" comes one more type, as in "~%(0,3);". The cast holds because parse_type
		// gives this descriptor to StabsStructType nodes. input[1] is read only when input[0] is
		// '~', so the test stays inside the text.
		if ((*type)->descriptor == STABS_STRUCT && input[0] == '~' && input[1] == '%')
		{
			input += 2;
			CCC_PARSE_INTO(static_cast<StabsStructType&>(**type).first_base_class, input, 1);
			CCC_EXPECT(input, ';', "first base class suffix");
		}

		// A live range, which nothing uses.
		if (input[0] == ';' && input[1] == 'l')
		{
			// The form is ";l(#3,#9)": both numbers must parse, and both are dropped. Reading it
			// through keeps `input` right for what follows, such as a nested function's suffix.
			input += 2;
			CCC_EXPECT(input, '(', "live range suffix");
			CCC_EXPECT(input, '#', "live range suffix");
			if (!parse_number(input))
				return CCC_FAILURE("Failed to parse live range suffix.");
			CCC_EXPECT(input, ',', "live range suffix");
			CCC_EXPECT(input, '#', "live range suffix");
			if (!parse_number(input))
				return CCC_FAILURE("Failed to parse live range suffix.");
			CCC_EXPECT(input, ')', "live range suffix");
		}
		return type;
	}

	// Reads neither of the top-level suffixes: if one follows, `input` is left pointing at it.
	Outcome<std::unique_ptr<StabsType>> parse_stabs_type_text(const char*& input) { return parse_type(input, 0); }

	Outcome<std::vector<StabsField>> parse_stabs_fields(const char*& input) { return parse_fields(input, 0); }

	Outcome<std::vector<StabsMemberFunctionSet>> parse_stabs_member_functions(const char*& input)
	{
		return parse_member_functions(input, 0);
	}

	// Reads a name that may contain the terminator inside template arguments. For "Map<a::b>:t1"
	// the colons at depth 1 are passed over and the result is "Map<a::b>". `input` is left on the
	// terminator, which callers then step over or check themselves.
	Outcome<std::string> read_stabs_identifier(const char*& input, char terminator)
	{
		const char* start = input;
		std::int32_t depth = 0;
		for (;;)
		{
			if (*input == '\'')
			{
				// A quoted character such as '>' or ':' ends nothing.
				input++;
				// A quote right after the opening one is itself the quoted character, as in "'''",
				// so it must not be taken for the closing quote.
				if (*input == '\'')
					input++;
				while (*input != '\'' && *input != '\0')
					input++;
				if (*input == '\0')
					return CCC_FAILURE("%s", STABS_TRUNCATED_ERROR_MESSAGE);
				input++;
				continue;
			}
			if (*input == '\0')
				return CCC_FAILURE("%s", STABS_TRUNCATED_ERROR_MESSAGE);
			if (*input == '<')
				depth++;
			else if (*input == '>')
				depth--;
			// Tested after the depth is updated and before moving on, so the terminator is neither
			// part of the result nor consumed.
			if (*input == terminator && depth == 0)
				return std::string(start, input);
			input++;
		}
	}

	// Plain search with no regard for quotes or angle brackets, for parts where the first
	// terminator is the right one. On success `input` is on the terminator; on failure it has
	// moved to the end of the text and the result is empty.
	std::optional<std::string> read_stabs_text_until(const char*& input, char terminator)
	{
		const char* start = input;
		while (*input != terminator)
		{
			if (*input == '\0')
				return std::nullopt;
			input++;
		}
		return std::string(start, input);
	}

	// Maps one digit to a visibility and consumes it. It serves base classes, fields and member
	// functions alike.
	Outcome<StabsVisibility> parse_stabs_visibility(const char*& input)
	{
		switch (*input)
		{
			case '0':
				input++;
				return StabsVisibility::PRIVATE;
			case '1':
				input++;
				return StabsVisibility::PROTECTED;
			case '2':
				input++;
				return StabsVisibility::PUBLIC;
			case '9':
				input++;
				return StabsVisibility::PUBLIC_OPTIMIZED_OUT;
			default:
				// The character is consumed all the same, except the end of the text.
				if (*input != '\0')
					input++;
				return CCC_FAILURE("Failed to parse visibility character.");
		}
	}

	// Enumerating numbered types.

	namespace
	{
		// Allows for empty slots, which are normal: virtual_type of a function that is not
		// virtual, class_type of a short method, or first_base_class without its suffix.
		void enumerate(const std::unique_ptr<StabsType>& type, StabsTypeMap& output)
		{
			if (type)
				type->enumerate_numbered_types(output);
		}
	} // namespace

	// Enters this node under its number. Nodes without a valid number or without a descriptor
	// define nothing and are left out. The map holds plain pointers into the tree, so the tree
	// must outlive it.
	void StabsType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		if (!type_number.valid() || !descriptor.has_value())
			return;
		// The first definition of a number is kept, except that a full one replaces a cross
		// reference. If type 5 comes as "xsFoo:", then as a struct, then as a struct again, the
		// map ends up with the second of the three.
		const auto [entry, entered] = output.emplace(type_number, this);
		if (!entered && completes_forward_reference(*entry->second, *this))
			entry->second = this;
	}

	// True only when a cross reference is followed by a real definition. Two cross references, or
	// a bare number as the later type, give false, so a complete type is not replaced by a lesser
	// one.
	bool completes_forward_reference(const StabsType& earlier, const StabsType& later)
	{
		return earlier.descriptor == STABS_CROSS_REFERENCE && later.descriptor.has_value() &&
			   later.descriptor != STABS_CROSS_REFERENCE;
	}

	// As in the other overrides, the node enters itself before its contained types. If both carry
	// the same number, the outer one is therefore entered first.
	void StabsTypeReferenceType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(type, output);
	}

	void StabsArrayType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(index_type, output);
		enumerate(element_type, output);
	}

	void StabsFunctionType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(return_type, output);
	}

	void StabsVolatileQualifierType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(type, output);
	}

	void StabsConstQualifierType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(type, output);
	}

	// Only the underlying type is walked; the bounds are text and hold no types.
	void StabsRangeType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(type, output);
	}

	// Goes through all places where a struct can hold a type, since a number may be defined at its
	// first use: a field "next:(0,2)=*(0,1),0,32;" is where type (0,2) comes from. Leaving one out
	// would lose the definitions made there.
	void StabsStructOrUnionType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		for (const StabsBaseClass& base : base_classes)
			enumerate(base.type, output);
		for (const StabsField& field : fields)
			enumerate(field.type, output);
		for (const StabsMemberFunctionSet& set : member_functions)
		{
			for (const StabsMemberFunction& overload : set.overloads)
			{
				enumerate(overload.type, output);
				enumerate(overload.virtual_type, output);
			}
		}
		enumerate(first_base_class, output);
	}

	// Parameter types can define numbers too, so they are walked along with the return type and
	// the class.
	void StabsMethodType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(return_type, output);
		enumerate(class_type, output);
		for (const std::unique_ptr<StabsType>& parameter : parameter_types)
			enumerate(parameter, output);
	}

	void StabsReferenceType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(value_type, output);
	}

	// A struct with a pointer to itself does not loop: the inner mention is a bare number, a leaf
	// without a link back to the struct's node.
	void StabsPointerType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(value_type, output);
	}

	void StabsPointerToDataMemberType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(class_type, output);
		enumerate(member_type, output);
	}

	void StabsSizeTypeAttributeType::enumerate_numbered_types(StabsTypeMap& output) const
	{
		StabsType::enumerate_numbered_types(output);
		enumerate(type, output);
	}
} // namespace ccc
