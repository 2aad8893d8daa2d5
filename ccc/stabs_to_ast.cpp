/*
 * Turns the tree of parsed STABS types into ast nodes. stabs_type_to_ast decides for each type
 * whether a type name will do, follows type numbers through the state's map, and hands a type with
 * a descriptor to convert_by_descriptor, which comes back through convert with the depth raised.
 * Structs also draw on natural_size_in_bits to recognise bitfields and on convert_member_functions
 * for their methods. The state is passed as const, yet its list of structs in progress and its
 * expansion counts change during a conversion. Together with the depth limit these two end
 * self-referring types, and a conversion begun at depth 0 resets the counts.
 */
#include "ccc/stabs_to_ast.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace ccc
{
	namespace
	{
		using NodeOutcome = Outcome<std::unique_ptr<ast::Node>>;

		constexpr std::int32_t MAX_DEPTH = ast::MAX_TYPE_DEPTH;
		// Caps the steps natural_size_in_bits takes from type to type, so that numbers referring
		// to each other in a ring end in an unknown size instead of an endless loop.
		constexpr std::int32_t MAX_BITFIELD_LINKS = 49;
		// The one built-in type id that converts; any other fails the conversion, even outside
		// strict mode.
		constexpr std::int64_t BOOL_TYPE_ID = 16;
		// A struct, union, method or pointer to data member reached by number is written out in
		// full this many times in one conversion; after that the reference stays a type name. Types
		// that refer by number to others, each several times, would otherwise expand into a tree
		// exponential in their number (a chain of unnamed structs with two pointers to the next);
		// a real struct rarely holds more than a few members of one unnamed type.
		constexpr std::int32_t MAX_EXPANSIONS_BY_NUMBER = 64;

		// Both bounds must match character for character, leading zeros included. Comparing text
		// also keeps apart bounds that do not fit 64 bits: 18446744073709551615 read as a signed
		// number would be clamped to the largest one.
		struct RangeRow
		{
			const char* low;
			const char* high;
			ast::BuiltInClass builtin_class;
		};

		// Bounds that compilers write for types wider than the numbers can say, matched as text.
		constexpr RangeRow RANGE_TEXT_ROWS[] = {
			{"4", "0", ast::FLOAT_32},
			{"000000000000000000000000", "001777777777777777777777", ast::UNSIGNED_64},
			{"00000000000000000000000000000000000000000000", "00000000000000000000001777777777777777777777", ast::UNSIGNED_64},
			{"0000000000000", "01777777777777777777777", ast::UNSIGNED_64},
			{"0", "18446744073709551615", ast::UNSIGNED_64},
			{"001000000000000000000000", "000777777777777777777777", ast::SIGNED_64},
			{"00000000000000000000001000000000000000000000", "00000000000000000000000777777777777777777777", ast::SIGNED_64},
			{"01000000000000000000000", "0777777777777777777777", ast::SIGNED_64},
			{"-9223372036854775808", "9223372036854775807", ast::SIGNED_64},
			{"8", "0", ast::FLOAT_64},
			{"00000000000000000000000000000000000000000000", "03777777777777777777777777777777777777777777", ast::UNSIGNED_128},
			{"02000000000000000000000000000000000000000000", "01777777777777777777777777777777777777777777", ast::SIGNED_128},
			{"000000000000000000000000", "0377777777777777777777777777777777", ast::UNQUALIFIED_128},
			{"16", "0", ast::FLOAT_128},
			{"0", "-1", ast::UNQUALIFIED_128},
		};

		// Compared after parsing, so the way a bound was written does not matter: octal 0377 and
		// decimal 255 both reach the row for UNSIGNED_8.
		struct RangeValues
		{
			std::int64_t low;
			std::int64_t high;
			ast::BuiltInClass builtin_class;
		};

		// Signed types have two rows, since their low bound is written either as a negative number
		// or as the same magnitude without a sign: -128 to 127 and 0200 to 0177 (128 and 127) are
		// both SIGNED_8.
		constexpr RangeValues RANGE_VALUE_ROWS[] = {
			{0, 255, ast::UNSIGNED_8},
			{-128, 127, ast::SIGNED_8},
			{128, 127, ast::SIGNED_8},
			{0, 127, ast::UNQUALIFIED_8},
			{0, 65535, ast::UNSIGNED_16},
			{-32768, 32767, ast::SIGNED_16},
			{32768, 32767, ast::SIGNED_16},
			{0, 4294967295, ast::UNSIGNED_32},
			{-2147483648LL, 2147483647, ast::SIGNED_32},
			{2147483648LL, 2147483647, ast::SIGNED_32},
		};

		// Compared with the whole member function name, after any demangling.
		constexpr const char* CONSTRUCTOR_DESTRUCTOR_NAMES[] = {
			"__ct", "__comp_ctor", "__base_ctor", "__dt", "__comp_dtor", "__base_dtor", "__deleting_dtor"};

		// Reads the leading number and ignores what follows it, so "12x" gives 12. A value beyond
		// 64 bits comes back clamped to the nearest limit, as strtoll does, and is not reported.
		std::optional<std::int64_t> parse_integer(const std::string& text, int base)
		{
			const char* start = text.c_str();
			char* end = nullptr;
			const long long value = std::strtoll(start, &end, base);
			// strtoll leaves the end at the start when it finds no digits, which also covers empty
			// text.
			if (end == start)
				return std::nullopt;
			return value;
		}

		// A problem that stops the conversion in strict mode and otherwise leaves an Error node.
		NodeOutcome tolerable_problem(const StabsToAstState& state, ErrorRecord error)
		{
			if (state.importer_flags & FAIL_ON_PARSE_PROBLEMS)
				return error;
			emit_warning(error);
			// The Error node stands where the type would have been, so the tree around it can
			// still be built.
			auto node = std::make_unique<ast::Error>();
			node->message = error.message;
			return std::unique_ptr<ast::Node>(std::move(node));
		}

		NodeOutcome depth_limit(const StabsToAstState& state)
		{
			return tolerable_problem(state,
				CCC_FAILURE("Call depth greater than %d in stabs_type_to_ast, probably infinite recursion.", MAX_DEPTH));
		}

		// Public is also the answer for NONE, where no visibility was recorded, and for
		// PUBLIC_OPTIMIZED_OUT.
		void set_access(ast::Node& node, StabsVisibility visibility, std::uint32_t importer_flags)
		{
			switch (visibility)
			{
				case StabsVisibility::PRIVATE:
					node.set_access(ast::AS_PRIVATE, importer_flags);
					break;
				case StabsVisibility::PROTECTED:
					node.set_access(ast::AS_PROTECTED, importer_flags);
					break;
				default:
					node.set_access(ast::AS_PUBLIC, importer_flags);
					break;
			}
		}

		// The name is left unresolved and carries the text, file and number to find the type by.
		// The text may be empty for an unnamed struct, and then the number has to identify it.
		std::unique_ptr<ast::Node> make_type_name(ast::TypeNameOrigin origin, std::string name,
			SymbolHandle<SourceFile> file, StabsTypeNumber number)
		{
			auto node = std::make_unique<ast::TypeName>();
			node->origin = origin;
			node->unresolved = std::make_unique<ast::UnresolvedTypeName>();
			node->unresolved->type_name = std::move(name);
			node->unresolved->source_file = file;
			node->unresolved->type_number = number;
			return node;
		}

		// A pointer chain that ends in a type defined as its own number: void.
		bool is_void_chain(const StabsType& type)
		{
			const StabsType* current = &type;
			// Numbers are not looked up here: a pointee without a descriptor ends the walk on the
			// pointer, and the answer is false. For *(0,1)=(0,1) the walk reaches the type
			// reference (0,1), whose target is again (0,1), so the chain is void.
			while (current->descriptor == STABS_POINTER)
			{
				const StabsType* pointee = current->as<StabsPointerType>().value_type.get();
				if (!pointee || !pointee->descriptor.has_value())
					break;
				current = pointee;
			}
			if (current->descriptor != STABS_TYPE_REFERENCE)
				return false;
			const StabsType* referenced = current->as<StabsTypeReferenceType>().type.get();
			return referenced && referenced->type_number == current->type_number;
		}

		// The kinds that can hold more than one converted type. They are where repeated expansion
		// by number multiplies, so only these are counted against MAX_EXPANSIONS_BY_NUMBER.
		bool has_several_parts(const StabsType& type)
		{
			return type.descriptor == STABS_STRUCT || type.descriptor == STABS_UNION || type.descriptor == STABS_METHOD ||
				   type.descriptor == STABS_POINTER_TO_DATA_MEMBER;
		}

		// A name of a single space counts as no name, like an empty one.
		bool has_type_name(const StabsType& type)
		{
			return type.name.has_value() && !type.name->empty() && *type.name != " ";
		}

		// The full definition that the file gives later for a forward cross reference's number.
		const StabsType* completed_forward_reference(const StabsType& type, const StabsToAstState& state)
		{
			// Null means the type is to be used as it stands: it is not a cross reference, has no
			// valid number, or the map's entry for that number does not complete it.
			if (type.descriptor != STABS_CROSS_REFERENCE || !type.type_number.valid() || !state.stabs_types)
				return nullptr;
			const auto found = state.stabs_types->find(type.type_number);
			if (found == state.stabs_types->end() || !completes_forward_reference(type, *found->second))
				return nullptr;
			return found->second;
		}

		// Leads back into stabs_type_to_ast, closing the recursion. The depth is passed on
		// unchanged, so the caller must already have raised it.
		NodeOutcome convert(const StabsType& type, const StabsStructOrUnionType* enclosing, const StabsToAstState& state,
			std::int32_t depth, bool substitute, bool force)
		{
			return stabs_type_to_ast(type, enclosing, state, depth, substitute, force);
		}

		// Converts a contained type into the slot; a missing one (which the parser never leaves)
		// converts to nothing.
		Outcome<void> convert_into(std::unique_ptr<ast::Node>& slot, const std::unique_ptr<StabsType>& type,
			const StabsStructOrUnionType* enclosing, const StabsToAstState& state, std::int32_t depth, bool substitute,
			bool force)
		{
			// The slot keeps its earlier content both here and on failure, so callers that start
			// with an empty one have to check it where a type can be missing.
			if (!type)
				return {};
			NodeOutcome node = convert(*type, enclosing, state, depth, substitute, force);
			CCC_RETURN_IF_ERROR(node);
			slot = std::move(*node);
			return {};
		}

// Returns from the function it is used in when the conversion fails. The do-while wrapper makes it
// a single statement, so it can stand under an if without braces.
#define CCC_CONVERT_INTO(slot, type, enclosing, state, depth, substitute, force) \
	do \
	{ \
		Outcome<void> converted_into = convert_into(slot, type, enclosing, state, depth, substitute, force); \
		CCC_RETURN_IF_ERROR(converted_into); \
	} while (0)

		// The natural size in bits of a field's type, when one can be found.
		Outcome<std::optional<std::int32_t>> natural_size_in_bits(const StabsType& field_type, const StabsToAstState& state)
		{
			// Walks through numbers, qualifiers and type references to the type that fixes the
			// size. Pointers, arrays and structs, among others, have no size here, and
			// convert_struct then treats the field as an ordinary member.
			const StabsType* current = &field_type;
			std::int32_t links = 0;
			// Moves on to the next type, or answers false when there is none or the links are used
			// up; the callers turn false into an unknown size.
			auto follow = [&](const StabsType* next) {
				if (!next || links == MAX_BITFIELD_LINKS)
					return false;
				links++;
				current = next;
				return true;
			};
			for (;;)
			{
				if (!current->descriptor.has_value())
				{
					if (current->type_number.type < 0)
						return std::optional<std::int32_t>();
					const auto found = state.stabs_types->find(current->type_number);
					// An entry that is the very type being looked at would lead nowhere, so it
					// counts as unknown.
					if (found == state.stabs_types->end() || found->second == current || !follow(found->second))
						return std::optional<std::int32_t>();
					continue;
				}
				switch (*current->descriptor)
				{
					case STABS_VOLATILE_QUALIFIER:
						if (!follow(current->as<StabsVolatileQualifierType>().type.get()))
							return std::optional<std::int32_t>();
						continue;
					case STABS_CONST_QUALIFIER:
						if (!follow(current->as<StabsConstQualifierType>().type.get()))
							return std::optional<std::int32_t>();
						continue;
					case STABS_TYPE_REFERENCE:
						if (!follow(current->as<StabsTypeReferenceType>().type.get()))
							return std::optional<std::int32_t>();
						continue;
					case STABS_BUILTIN:
						return std::optional<std::int32_t>(8);
					case STABS_TYPE_ATTRIBUTE:
					{
						// A size of 0 would make nearly every field look like a bitfield, so it is
						// reported as unknown, here and for ranges below.
						const std::int32_t bits = static_cast<std::int32_t>(current->as<StabsSizeTypeAttributeType>().size_bits);
						return bits == 0 ? std::optional<std::int32_t>() : std::optional<std::int32_t>(bits);
					}
					case STABS_RANGE:
					{
						// A range that cannot be classified is an error rather than an unknown
						// size, and it fails the conversion of the whole struct.
						Outcome<ast::BuiltInClass> builtin = classify_stabs_range(current->as<StabsRangeType>());
						CCC_RETURN_IF_ERROR(builtin);
						const std::int32_t bits = ast::size_of_builtin_class(*builtin) * 8;
						return bits == 0 ? std::optional<std::int32_t>() : std::optional<std::int32_t>(bits);
					}
					case STABS_CROSS_REFERENCE:
						// A forward declared enum is taken as 32 bits wide; a forward declared
						// struct or union says nothing of its size.
						if (current->as<StabsCrossReferenceType>().kind == ast::CROSS_REFERENCE_ENUM)
							return std::optional<std::int32_t>(32);
						return std::optional<std::int32_t>();
					default:
						return std::optional<std::int32_t>();
				}
			}
		}

		// Keeps a struct on the list of those being converted while it lives.
		class StructInProgress
		{
		public:
			StructInProgress(const StabsStructOrUnionType& type, const StabsToAstState& state)
				: m_list(state.structs_in_progress)
			{
				m_list.push_back(&type);
			}
			// Structs entered later have already left the list, so the last entry is this one.
			// Being a destructor, it also runs when a failed member makes convert_struct return
			// early.
			~StructInProgress() { m_list.pop_back(); }
			StructInProgress(const StructInProgress&) = delete;
			StructInProgress& operator=(const StructInProgress&) = delete;

		private:
			std::vector<const StabsStructOrUnionType*>& m_list;
		};

		NodeOutcome convert_struct(const StabsStructOrUnionType& type, const StabsToAstState& state, std::int32_t depth,
			bool force)
		{
			// Met again inside its own conversion: a type name standing for the struct, by number
			// where it has no name (an unnamed struct of a V symbol).
			const std::vector<const StabsStructOrUnionType*>& in_progress = state.structs_in_progress;
			// Structs are recognised by address, not by number or name, so only the same parsed
			// object counts as met again.
			if (std::find(in_progress.begin(), in_progress.end(), &type) != in_progress.end())
			{
				return make_type_name(ast::TYPE_NAME_THIS, has_type_name(type) ? *type.name : std::string(),
					state.file_handle, type.type_number);
			}
			// Must come after the search above, or the struct would find itself and turn into a
			// type name at once. It stays entered until the member functions are converted.
			const StructInProgress entered(type, state);

			auto node = std::make_unique<ast::StructOrUnion>();
			node->is_struct = type.descriptor == STABS_STRUCT;
			// Bytes become bits in unsigned arithmetic, which wraps where signed multiplication
			// would be undefined: 8 bytes give 64, and an unset size of -1 gives -8.
			node->bit_size = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(type.size)) * 8u);

			for (const StabsBaseClass& base : type.base_classes)
			{
				std::unique_ptr<ast::Node> base_node;
				// A named base becomes a type name, because substitution is on. The offset, access
				// and virtual mark set below belong to the base's place in this struct and go on
				// that node.
				CCC_CONVERT_INTO(base_node, base.type, &type, state, depth + 1, true, force);
				if (!base_node)
					continue;
				base_node->offset_bytes = base.offset;
				set_access(*base_node, base.visibility, state.importer_flags);
				if (base.is_virtual)
					base_node->is_virtual_base = 1;
				node->base_classes.push_back(std::move(base_node));
			}

			for (const StabsField& field : type.fields)
			{
				if (!field.type)
					continue;
				bool bitfield = false;
				// A static field takes no room in the struct, so its recorded size says nothing
				// about a bitfield.
				if (!field.is_static)
				{
					Outcome<std::optional<std::int32_t>> natural = natural_size_in_bits(*field.type, state);
					CCC_RETURN_IF_ERROR(natural);
					// An int has 32 natural bits: recorded with 5 bits it is a bitfield, with 32
					// an ordinary member. Without a natural size there is nothing to compare, and
					// the field stays ordinary.
					bitfield = natural->has_value() && **natural != field.size_bits;
				}

				std::unique_ptr<ast::Node> member;
				// Forced substitution is switched off for fields, whatever the caller asked. A
				// field that leads back to this struct by number is caught by the list of structs
				// in progress instead.
				CCC_CONVERT_INTO(member, field.type, &type, state, depth + 1, true, false);
				if (bitfield)
				{
					// The wrapper takes the name, position and access, while the converted type
					// beneath it stays as the declared type.
					auto bits = std::make_unique<ast::BitField>();
					bits->underlying_type = std::move(member);
					bits->name = field.name == " " ? std::string() : field.name;
					// The position is split into whole bytes and remaining bits: a field at bit 37
					// lies at byte 4, bit 5.
					bits->offset_bytes = field.offset_bits / 8;
					bits->bit_offset = field.offset_bits % 8;
					bits->bit_size = field.size_bits;
					set_access(*bits, field.visibility, state.importer_flags);
					node->fields.push_back(std::move(bits));
					continue;
				}
				member->name = field.name;
				member->offset_bytes = field.offset_bits / 8;
				member->bit_size = field.size_bits;
				set_access(*member, field.visibility, state.importer_flags);
				// Nothing but the name tells a vtable pointer from other fields, so it is
				// recognised by the prefixes compilers give it.
				if (field.name.starts_with("$vf") || field.name.starts_with("_vptr$") || field.name.starts_with("_vptr."))
					member->is_vtable_pointer = 1;
				if (field.is_static)
					member->storage_class = ast::SC_STATIC;
				node->fields.push_back(std::move(member));
			}

			// Runs while this struct is still in progress, so a parameter that leads back to it
			// ends in a type name. The depth goes in unraised because convert_member_functions
			// adds the one itself.
			Outcome<std::vector<std::unique_ptr<ast::Node>>> member_functions = convert_member_functions(type, state, depth);
			CCC_RETURN_IF_ERROR(member_functions);
			node->member_functions = std::move(*member_functions);
			return std::unique_ptr<ast::Node>(std::move(node));
		}

		// Passes the depth on unraised from convert_by_descriptor and adds one for the element.
		// The element comes first, so its failure is reported before one of the index.
		NodeOutcome convert_array(const StabsArrayType& type, const StabsStructOrUnionType* enclosing,
			const StabsToAstState& state, std::int32_t depth, bool force)
		{
			auto node = std::make_unique<ast::Array>();
			CCC_CONVERT_INTO(node->element_type, type.element_type, enclosing, state, depth + 1, true, force);

			// The index type must be a range from 0 that a signed 32-bit count can hold.
			if (!type.index_type || type.index_type->descriptor != STABS_RANGE)
				return CCC_FAILURE("Invalid index type for array.");
			// The index type is not looked up by number: it must be a range written in place, or
			// the check above has already failed.
			const StabsRangeType& index = type.index_type->as<StabsRangeType>();
			// Array bounds are read as decimal, unlike those in classify_stabs_range, where a
			// leading 0 means octal.
			const std::optional<std::int64_t> low = parse_integer(index.low, 10);
			if (!low)
				return CCC_FAILURE("Failed to parse low part of range as integer.");
			if (*low != 0)
				return CCC_FAILURE("Invalid index type for array.");
			const std::optional<std::int64_t> high = parse_integer(index.high, 10);
			if (!high)
				return CCC_FAILURE("Failed to parse high part of range as integer.");
			// The count is the high bound plus one: 9 gives 10 elements and -1 gives an empty
			// array. The largest 32-bit value is refused because adding one would overflow the
			// count.
			if (*high >= std::numeric_limits<std::int32_t>::max() || *high < -1)
				return CCC_FAILURE("Invalid index type for array.");
			node->element_count = static_cast<std::int32_t>(*high + 1);
			return std::unique_ptr<ast::Node>(std::move(node));
		}

		// Needs a type with a descriptor. Types that build a node of their own ask for names in
		// place of the named types they contain, while qualifiers, size attributes and type
		// references pass the caller's choice through, as they add no node.
		NodeOutcome convert_by_descriptor(const StabsType& type, const StabsStructOrUnionType* enclosing,
			const StabsToAstState& state, std::int32_t depth, bool substitute, bool force)
		{
			const std::int32_t inner = depth + 1;
			switch (*type.descriptor)
			{
				case STABS_METHOD:
				{
					const StabsMethodType& method = type.as<StabsMethodType>();
					auto node = std::make_unique<ast::Function>();
					// Substitution is forced for the return type and the parameters, so a mention
					// of the enclosing struct's number becomes a type name even where the struct
					// has no name.
					CCC_CONVERT_INTO(node->return_type, method.return_type, enclosing, state, inner, true, true);
					// The list is created even when it stays empty. That sets a method without
					// parameters apart from a STABS_FUNCTION, whose parameters are not recorded
					// and stay unset.
					node->parameters.emplace();
					for (const std::unique_ptr<StabsType>& parameter : method.parameter_types)
					{
						std::unique_ptr<ast::Node> parameter_node;
						CCC_CONVERT_INTO(parameter_node, parameter, enclosing, state, inner, true, true);
						if (parameter_node)
							node->parameters->push_back(std::move(parameter_node));
					}
					return std::unique_ptr<ast::Node>(std::move(node));
				}
				case STABS_FUNCTION:
				{
					auto node = std::make_unique<ast::Function>();
					CCC_CONVERT_INTO(node->return_type, type.as<StabsFunctionType>().return_type, enclosing, state, inner, true,
						force);
					return std::unique_ptr<ast::Node>(std::move(node));
				}
				case STABS_REFERENCE:
				case STABS_POINTER:
				{
					auto node = std::make_unique<ast::PointerOrReference>();
					node->is_pointer = type.descriptor == STABS_POINTER;
					const std::unique_ptr<StabsType>& value = node->is_pointer ? type.as<StabsPointerType>().value_type :
																				 type.as<StabsReferenceType>().value_type;
					CCC_CONVERT_INTO(node->value_type, value, enclosing, state, inner, true, force);
					return std::unique_ptr<ast::Node>(std::move(node));
				}
				case STABS_VOLATILE_QUALIFIER:
				case STABS_CONST_QUALIFIER:
				case STABS_TYPE_ATTRIBUTE:
				{
					const std::unique_ptr<StabsType>& inner_type = type.descriptor == STABS_VOLATILE_QUALIFIER ?
						type.as<StabsVolatileQualifierType>().type :
						type.descriptor == STABS_CONST_QUALIFIER ? type.as<StabsConstQualifierType>().type :
																   type.as<StabsSizeTypeAttributeType>().type;
					// A missing type is a failure here, where convert_into would accept it,
					// because the qualifier or size needs a node to be put on.
					if (!inner_type)
						return CCC_FAILURE("Unexpected end of input.");
					NodeOutcome node = convert(*inner_type, enclosing, state, inner, substitute, force);
					CCC_RETURN_IF_ERROR(node);
					// The mark goes on the contained type's own node, so const and volatile
					// wrapped around each other end as two flags on one node. A size attribute
					// replaces the bit size that node had.
					if (type.descriptor == STABS_VOLATILE_QUALIFIER)
						(*node)->is_volatile = 1;
					else if (type.descriptor == STABS_CONST_QUALIFIER)
						(*node)->is_const = 1;
					else
						(*node)->bit_size = static_cast<std::int32_t>(type.as<StabsSizeTypeAttributeType>().size_bits);
					return node;
				}
				case STABS_POINTER_TO_DATA_MEMBER:
				{
					const StabsPointerToDataMemberType& member = type.as<StabsPointerToDataMemberType>();
					auto node = std::make_unique<ast::PointerToDataMember>();
					CCC_CONVERT_INTO(node->class_type, member.class_type, enclosing, state, inner, true, true);
					CCC_CONVERT_INTO(node->member_type, member.member_type, enclosing, state, inner, true, true);
					return std::unique_ptr<ast::Node>(std::move(node));
				}
				case STABS_TYPE_REFERENCE:
				{
					const StabsType* referenced = type.as<StabsTypeReferenceType>().type.get();
					// A type defined as its own number is void.
					if (!referenced || (type.type_number.valid() && referenced->type_number == type.type_number))
					{
						auto node = std::make_unique<ast::BuiltIn>();
						node->builtin_class = ast::VOID_TYPE;
						return std::unique_ptr<ast::Node>(std::move(node));
					}
					// The referenced type's node stands for the reference itself, with nothing to
					// show that a step lay between.
					return convert(*referenced, enclosing, state, inner, substitute, force);
				}
				case STABS_BUILTIN:
				{
					if (type.as<StabsBuiltInType>().type_id != BOOL_TYPE_ID)
						return CCC_FAILURE("Unknown built-in type!");
					auto node = std::make_unique<ast::BuiltIn>();
					node->builtin_class = ast::BOOL_8;
					return std::unique_ptr<ast::Node>(std::move(node));
				}
				case STABS_FLOATING_POINT_BUILTIN:
				{
					auto node = std::make_unique<ast::BuiltIn>();
					switch (type.as<StabsFloatingPointBuiltInType>().bytes)
					{
						case 2:
							node->builtin_class = ast::UNSIGNED_16;
							break;
						case 4:
							node->builtin_class = ast::UNSIGNED_32;
							break;
						case 8:
							node->builtin_class = ast::UNSIGNED_64;
							break;
						case 16:
							node->builtin_class = ast::UNSIGNED_128;
							break;
						default:
							node->builtin_class = ast::UNSIGNED_8;
							break;
					}
					return std::unique_ptr<ast::Node>(std::move(node));
				}
				case STABS_RANGE:
				{
					Outcome<ast::BuiltInClass> builtin = classify_stabs_range(type.as<StabsRangeType>());
					CCC_RETURN_IF_ERROR(builtin);
					auto node = std::make_unique<ast::BuiltIn>();
					node->builtin_class = *builtin;
					return std::unique_ptr<ast::Node>(std::move(node));
				}
				case STABS_ARRAY:
					return convert_array(type.as<StabsArrayType>(), enclosing, state, depth, force);
				case STABS_ENUM:
				{
					auto node = std::make_unique<ast::Enum>();
					node->constants = type.as<StabsEnumType>().fields;
					return std::unique_ptr<ast::Node>(std::move(node));
				}
				case STABS_STRUCT:
				case STABS_UNION:
					return convert_struct(static_cast<const StabsStructOrUnionType&>(type), state, depth, force);
				case STABS_CROSS_REFERENCE:
				{
					const StabsCrossReferenceType& cross = type.as<StabsCrossReferenceType>();
					// Reached when the map gave no full definition. File and number are left
					// invalid, so the identifier and the kind are all there is to find the type
					// by.
					std::unique_ptr<ast::Node> node = make_type_name(ast::TYPE_NAME_CROSS_REFERENCE, cross.identifier,
						SymbolHandle<SourceFile>(), StabsTypeNumber{-1, -1});
					node->as<ast::TypeName>().unresolved->cross_reference_kind =
						static_cast<ast::CrossReferenceKind>(cross.kind);
					return node;
				}
			}
			return CCC_FAILURE("Unknown built-in type!");
		}
	} // namespace

	// Follows numbers in a loop and recurses just for contained types; both raise the depth, so a
	// ring of numbers ends at the limit. The order of the steps matters: complete a forward
	// reference, try a type name, try the enclosing struct, convert by descriptor, and look up the
	// number last.
	Outcome<std::unique_ptr<ast::Node>> stabs_type_to_ast(const StabsType& type,
		const StabsStructOrUnionType* enclosing_struct, const StabsToAstState& state, std::int32_t depth,
		bool substitute_type_name, bool force_substitute)
	{
		// A conversion from the top counts its expansions afresh.
		if (depth == 0)
			state.expansions_by_number.clear();

		const StabsType* current = &type;
		for (;;)
		{
			if (depth > MAX_DEPTH)
				return depth_limit(state);

			const StabsType& t = *current;
			// Done before the name is examined, so that the name, number and descriptor used below
			// are those of the full definition.
			if (const StabsType* definition = completed_forward_reference(t, state))
			{
				current = definition;
				depth++;
				continue;
			}

			const bool named = has_type_name(t);
			// Below the top, roots, ranges and built-ins go by name even when the caller did not
			// ask for it: a const around a named int keeps the name. At depth 0 this must not
			// apply, or a type being defined would turn into its own name.
			const bool named_root = depth > 0 && (t.is_root || t.descriptor == STABS_RANGE || t.descriptor == STABS_BUILTIN);
			// Cross references are left out because they carry their own identifier, and void
			// chains so that they are written out down to the void built-in.
			if (named && t.descriptor != STABS_CROSS_REFERENCE && (substitute_type_name || named_root) && !is_void_chain(t))
				return make_type_name(ast::TYPE_NAME_REFERENCE, *t.name, state.file_handle, t.type_number);

			// Compares just the numbers, so a bare reference to the enclosing struct ends here
			// before it is looked up and expanded.
			if (enclosing_struct && force_substitute && t.type_number.valid() && enclosing_struct->type_number.valid() &&
				t.type_number == enclosing_struct->type_number)
				return make_type_name(ast::TYPE_NAME_THIS, enclosing_struct->name.value_or(std::string()), state.file_handle,
					t.type_number);

			if (t.descriptor.has_value())
				return convert_by_descriptor(t, enclosing_struct, state, depth, substitute_type_name, force_substitute);

			// A bare reference: follow the number.
			if (t.type_number.type < 0)
				return CCC_FAILURE("Cannot lookup type (type is anonymous).");
			// The default iterator is a mere placeholder without a map; the condition below tests
			// the map first and never compares it.
			const auto found = state.stabs_types ? state.stabs_types->find(t.type_number) : StabsTypeMap::const_iterator();
			if (!state.stabs_types || found == state.stabs_types->end())
				return tolerable_problem(state, CCC_FAILURE("Failed to lookup STABS type by its type number (%d,%d).",
													t.type_number.file, t.type_number.type));
			const StabsType& target = *found->second;
			// Counts each arrival by number, and only for targets with several parts: the 64th is
			// still written out, the 65th becomes a name. An unnamed target gets an empty name and
			// is known by its number.
			if (has_several_parts(target) && ++state.expansions_by_number[&target] > MAX_EXPANSIONS_BY_NUMBER)
				return make_type_name(ast::TYPE_NAME_REFERENCE, has_type_name(target) ? *target.name : std::string(),
					state.file_handle, t.type_number);
			current = &target;
			depth++;
		}
	}

	Outcome<ast::BuiltInClass> classify_stabs_range(const StabsRangeType& type)
	{
		// Tried before any parsing, since some of these bounds overflow 64 bits and others, such
		// as 4 to 0, are no real interval.
		for (const RangeRow& row : RANGE_TEXT_ROWS)
		{
			if (type.low == row.low && type.high == row.high)
				return row.builtin_class;
		}

		// A leading 0 means octal, so "0377" is 255. A negative bound starts with its sign and is
		// read as decimal, and "0" is the same in both.
		auto read = [](const std::string& text) { return parse_integer(text, !text.empty() && text[0] == '0' ? 8 : 10); };
		const std::optional<std::int64_t> low = read(type.low);
		if (!low)
			return CCC_FAILURE("Failed to parse low part of range as integer.");
		const std::optional<std::int64_t> high = read(type.high);
		if (!high)
			return CCC_FAILURE("Failed to parse high part of range as integer.");
		for (const RangeValues& row : RANGE_VALUE_ROWS)
		{
			if (*low == row.low && *high == row.high)
				return row.builtin_class;
		}
		// An unknown pair of bounds is an error; no class is picked by nearness.
		return CCC_FAILURE("Failed to classify range.");
	}

	Outcome<std::vector<std::unique_ptr<ast::Node>>> convert_member_functions(const StabsStructOrUnionType& type,
		const StabsToAstState& state, std::int32_t depth)
	{
		std::vector<std::unique_ptr<ast::Node>> result;
		if (state.importer_flags & OMIT_MEMBER_FUNCTIONS)
			return result;

		const std::string struct_name = type.name.value_or(std::string());
		// Constructors of a template carry the name without its arguments: for "Vec<int>" the name
		// to compare is "Vec". Without a '<' the whole name is kept.
		const std::string short_name = struct_name.substr(0, struct_name.find('<'));
		bool all_special = true;
		for (const StabsMemberFunctionSet& set : type.member_functions)
		{
			std::string name = set.name;
			if (state.demangler.demangle_operator_name && (state.importer_flags & KEEP_MANGLED_NAMES) == 0)
			{
				// The returned text belongs to this function and is released with free, so the
				// demangler must allocate it with malloc. A null or empty result keeps the name as
				// it was.
				if (char* demangled = state.demangler.demangle_operator_name(set.name.c_str(), 0))
				{
					if (*demangled)
						name = demangled;
					std::free(demangled);
				}
			}

			// Two separate marks: constructors and destructors get both, while operator= is just a
			// special member.
			bool ctor_or_dtor = false;
			bool special = false;
			if (!short_name.empty() && name == short_name)
				ctor_or_dtor = special = true;
			for (const char* known : CONSTRUCTOR_DESTRUCTOR_NAMES)
			{
				if (name == known)
					ctor_or_dtor = special = true;
			}
			if (name == "~" + short_name)
				ctor_or_dtor = special = true;
			if (name.size() >= 2 && name.starts_with("$_"))
				ctor_or_dtor = special = true;
			if (name == "operator=")
				special = true;
			all_special = all_special && special;

			for (const StabsMemberFunction& overload : set.overloads)
			{
				if (!overload.type)
					continue;
				// Passes this struct as the enclosing one with substitution forced, which is what
				// lets its number become a type name in the signature.
				NodeOutcome node = stabs_type_to_ast(*overload.type, &type, state, depth + 1, true, true);
				CCC_RETURN_IF_ERROR(node);
				ast::Node& function = **node;
				function.is_ctor_or_dtor = ctor_or_dtor;
				function.is_special_member = special;
				function.is_operator_member = 0;
				function.name = name;
				set_access(function, overload.visibility, state.importer_flags);
				// The overload's type may have converted to something other than a function, such
				// as an Error node, which has no modifier or vtable index to fill.
				if (function.descriptor == ast::FUNCTION)
				{
					ast::Function& f = function.as<ast::Function>();
					f.modifier = static_cast<ast::FunctionModifier>(overload.modifier);
					f.vtable_index = overload.vtable_index;
				}
				result.push_back(std::move(*node));
			}
		}

		// A list of nothing but special members is dropped unless the flag keeps it, while one
		// ordinary function keeps them all: a struct with Vec, ~Vec and operator= ends with none,
		// and adding length leaves all four.
		if (all_special && (state.importer_flags & KEEP_SPECIAL_MEMBER_LISTS) == 0)
			result.clear();
		return result;
	}

	// Works on a finished struct node: a parameter that points or refers to a written-out struct
	// of the same shape gets the given name and number in place of that copy.
	void name_self_referencing_parameters(ast::StructOrUnion& node, const std::string& name, StabsTypeNumber number,
		SymbolHandle<SourceFile> file_handle)
	{
		for (std::unique_ptr<ast::Node>& member : node.member_functions)
		{
			if (!member || member->descriptor != ast::FUNCTION)
				continue;
			ast::Function& function = member->as<ast::Function>();
			if (!function.parameters)
				continue;
			for (std::unique_ptr<ast::Node>& parameter : *function.parameters)
			{
				if (!parameter || parameter->descriptor != ast::POINTER_OR_REFERENCE)
					continue;
				ast::PointerOrReference& pointer = parameter->as<ast::PointerOrReference>();
				if (!pointer.value_type || pointer.value_type->descriptor != ast::STRUCT_OR_UNION)
					continue;
				const ast::StructOrUnion& pointee = pointer.value_type->as<ast::StructOrUnion>();
				// The shape is three counts: base classes, fields and member functions. Names and
				// types of the members are not compared.
				if (pointee.base_classes.size() != node.base_classes.size() || pointee.fields.size() != node.fields.size() ||
					pointee.member_functions.size() != node.member_functions.size())
					continue;
				// The assignment destroys the written-out copy, so pointee must not be used after
				// this line.
				pointer.value_type = make_type_name(ast::TYPE_NAME_REFERENCE, name, file_handle, number);
			}
		}
	}
} // namespace ccc
