/*
 * Turns an .mdebug section into database symbols in two phases. First each file descriptor's
 * records are parsed, its numbered types are indexed, and the records are fed in order to an
 * analyser made for that file. Once the last file is in, passes over the whole import resolve type
 * names, compute sizes, copy them to variables and thin out function addresses. The order matters:
 * sizing follows the handles that name resolution sets, and addressless functions can be dropped
 * only after the address passes have run. External symbols are read up front and shared through
 * the context, where they supply addresses for non-static globals and confirm those of functions.
 */
#include "ccc/mdebug_importer.h"

#include "ccc/mdebug_analysis.h"
#include "ccc/mdebug_symbols.h"
#include "ccc/stabs_to_ast.h"

#include <cstring>
#include <limits>

namespace ccc
{
	namespace
	{
		// How many discarded function addresses are named in warnings per import.
		constexpr std::int32_t NAMED_DISCARD_WARNINGS = 10;

		// Visits the direct children only, skipping null pointers; a visitor that wants the whole
		// tree calls this again for the child it is given, as the resolving and sizing passes do.
		template <typename Visit>
		void for_each_child(ast::Node& node, Visit visit)
		{
			auto child = [&](std::unique_ptr<ast::Node>& pointer) {
				if (pointer)
					visit(*pointer);
			};
			switch (node.descriptor)
			{
				case ast::ARRAY:
					child(node.as<ast::Array>().element_type);
					break;
				case ast::BITFIELD:
					child(node.as<ast::BitField>().underlying_type);
					break;
				case ast::FUNCTION:
				{
					ast::Function& function = node.as<ast::Function>();
					child(function.return_type);
					// The parameter list can be absent altogether, so it is tested before it is
					// walked.
					if (function.parameters)
					{
						for (std::unique_ptr<ast::Node>& parameter : *function.parameters)
							child(parameter);
					}
					break;
				}
				case ast::POINTER_OR_REFERENCE:
					child(node.as<ast::PointerOrReference>().value_type);
					break;
				case ast::POINTER_TO_DATA_MEMBER:
					child(node.as<ast::PointerToDataMember>().class_type);
					child(node.as<ast::PointerToDataMember>().member_type);
					break;
				case ast::STRUCT_OR_UNION:
				{
					ast::StructOrUnion& s = node.as<ast::StructOrUnion>();
					for (std::unique_ptr<ast::Node>& base : s.base_classes)
						child(base);
					for (std::unique_ptr<ast::Node>& field : s.fields)
						child(field);
					for (std::unique_ptr<ast::Node>& member : s.member_functions)
						child(member);
					break;
				}
				// Other kinds count as leaves. A type name is one of them: the data type it points
				// to is not followed, which keeps a tree walk finite when a struct refers to
				// itself.
				default:
					break;
			}
		}

		// Visits every symbol of the import that has a type, list by list in database order, by
		// position: symbols appended during the walk are visited too.
		template <typename Visit>
		void for_each_typed_symbol_of(SymbolDatabase& database, const SymbolOrigin& origin, Visit visit)
		{
			auto walk = [&](auto& list) {
				// The size is read again on each round and the symbol is fetched by index because
				// a visit may append to the list and move it. For the same reason the symbol is
				// not touched after its visit.
				for (std::int32_t i = 0; i < list.size(); i++)
				{
					Symbol& symbol = list.symbol_at(i);
					if (origin.includes(symbol) && symbol.type())
						visit(*symbol.type());
				}
			};
			// Data types go first. A placeholder type appended while a later list is being walked
			// is not reached any more, which is harmless for name resolution since it is empty and
			// has no names to resolve.
			walk(database.data_types);
			walk(database.functions);
			walk(database.global_variables);
			walk(database.labels);
			walk(database.local_variables);
			walk(database.modules);
			walk(database.parameter_variables);
			walk(database.sections);
			walk(database.source_files);
			walk(database.symbol_sources);
		}

		// Takes a snapshot of handles, so that callers can change addresses while they loop. A
		// handle in it may have lost its address by the time its turn comes, which is why both
		// callers look the function up and test the address again.
		std::vector<SymbolHandle<Function>> functions_of(const SymbolDatabase& database, const SymbolOrigin& origin)
		{
			std::vector<SymbolHandle<Function>> handles;
			for (const Function& function : database.functions)
			{
				if (origin.includes(function) && function.address() != NO_ADDRESS)
					handles.push_back(function.handle());
			}
			return handles;
		}

		// Of the functions of this import that share a start address and a name, only the first
		// keeps the address.
		void one_function_per_address_name(SymbolDatabase& database, const SymbolOrigin& origin)
		{
			for (const SymbolHandle<Function> handle : functions_of(database, origin))
			{
				const Function* function = database.functions.find_by_handle(handle);
				if (!function || function->address() == NO_ADDRESS)
					continue;
				const std::uint32_t address = function->address();
				const std::string name = function->effective_name();
				std::vector<SymbolHandle<Function>> same_address;
				for (const SymbolHandle<Function> other : database.functions.address_lower_bound(address))
					same_address.push_back(other);
				if (same_address.size() < 2)
					continue;

				// Nothing is changed unless some source file in the database, of any origin,
				// starts strictly below the address. With a single file starting at 0x1000,
				// duplicates at 0x1000 are left alone while duplicates at 0x1010 are handled.
				bool source_file_below = false;
				for (const SourceFile& file : database.source_files)
					source_file_below |= file.address() != NO_ADDRESS && file.address() < address;
				if (!source_file_below)
					continue;

				// Only functions of this import with the same name compete. With foo, bar and foo
				// at one address, the second foo is collected here and bar is left as it is.
				std::vector<SymbolHandle<Function>> later;
				bool first = true;
				for (const SymbolHandle<Function> other : same_address)
				{
					const Function* candidate = database.functions.find_by_handle(other);
					if (!candidate || !origin.includes(*candidate) || candidate->effective_name() != name)
						continue;
					if (!first)
						later.push_back(other);
					first = false;
				}
				// The function itself stays in the database without an address; whether it is
				// removed is decided later by DROP_ADDRESSLESS_FUNCTIONS.
				for (const SymbolHandle<Function> other : later)
					database.functions.move_symbol(other, NO_ADDRESS);
			}
		}

		// Functions that share an address with another and that no external symbol confirms lose it.
		void discard_wrong_addresses(SymbolDatabase& database, const MdebugImportContext& context)
		{
			std::int32_t discarded = 0;
			for (const SymbolHandle<Function> handle : functions_of(database, context.origin))
			{
				const Function* function = database.functions.find_by_handle(handle);
				if (!function || function->address() == NO_ADDRESS)
					continue;
				// The count covers functions of any origin and is taken afresh for each function,
				// so earlier discards are seen. If A and B share an address and neither is
				// confirmed, A loses it, B is then alone there and keeps it.
				if (std::ranges::distance(database.functions.address_lower_bound(function->address())) < 2)
					continue;
				// Confirmation needs both the address and the name to match an external procedure;
				// another name at the same address does not count.
				const auto external = context.external_functions.find(function->address());
				if (external != context.external_functions.end() && function->effective_name() == external->second->string)
					continue;

				const std::string name = function->effective_name();
				database.functions.move_symbol(handle, NO_ADDRESS);
				// The first ten discards are named, the eleventh gives one general warning and the
				// rest are silent, so 15 discards produce 11 warnings.
				if (discarded < NAMED_DISCARD_WARNINGS)
					CCC_WARN("Discarding address of function symbol '%s' as it is probably incorrect.", name.c_str());
				else if (discarded == NAMED_DISCARD_WARNINGS)
					CCC_WARN("Discarding more addresses of function symbols.");
				discarded++;
			}
		}

		// A static variable takes its address and location from its own record. A non-static one
		// is looked up by name among the externals; without a match it keeps the location of its
		// record and gets no address.
		Outcome<void> import_global(LocalSymbolTableAnalyser& analyser, const ParsedSymbol& record,
			const MdebugImportContext& context)
		{
			const bool is_static = record.stabs.descriptor == STABS_STATIC_GLOBAL_VARIABLE;
			std::optional<GlobalLocation> location = global_location_for(record.raw->storage_class);
			std::uint32_t address = NO_ADDRESS;
			if (!is_static)
			{
				const auto external = context.external_globals.find(record.stabs.name);
				if (external != context.external_globals.end())
				{
					address = static_cast<std::uint32_t>(external->second->value);
					// The external's storage class replaces the one from the record even when it
					// has no location, in which case the import fails below.
					location = global_location_for(external->second->storage_class);
				}
			}
			else
			{
				address = static_cast<std::uint32_t>(record.raw->value);
			}
			if (!location)
				return CCC_FAILURE("Invalid global variable location.");
			return analyser.on_global_variable(record.stabs.name, address, *record.stabs.type, is_static, *location);
		}

		// Picks the one analyser event that fits a record. Records with no matching event succeed
		// without effect, while an error from an event ends the import of the file and, through
		// the callers, of the whole table.
		Outcome<void> dispatch(LocalSymbolTableAnalyser& analyser, const ParsedSymbol& record,
			const MdebugImportContext& context)
		{
			const MdebugSymbol& raw = *record.raw;
			switch (record.kind)
			{
				case ParsedSymbolKind::STABS_DEFINITION:
				{
					const StabsSymbol& stabs = record.stabs;
					switch (stabs.descriptor)
					{
						case STABS_GLOBAL_FUNCTION:
						case STABS_STATIC_FUNCTION:
							return analyser.on_function(stabs.name, *stabs.type, static_cast<std::uint32_t>(raw.value));
						case STABS_GLOBAL_VARIABLE:
						case STABS_STATIC_GLOBAL_VARIABLE:
							return import_global(analyser, record, context);
						case STABS_REGISTER_PARAMETER:
						case STABS_REGISTER_REFERENCE_PARAMETER:
						case STABS_VALUE_PARAMETER:
						case STABS_REFERENCE_PARAMETER:
							// The descriptor is split into two independent flags.
							// STABS_VALUE_PARAMETER is on the stack and not by reference,
							// STABS_REFERENCE_PARAMETER is by reference with the stack flag false,
							// and STABS_REGISTER_PARAMETER has both false.
							return analyser.on_parameter(stabs.name, *stabs.type, stabs.descriptor == STABS_VALUE_PARAMETER,
								raw.value,
								stabs.descriptor == STABS_REGISTER_REFERENCE_PARAMETER || stabs.descriptor == STABS_REFERENCE_PARAMETER);
						case STABS_TYPE_NAME:
						case STABS_TYPEDEF:
							return analyser.on_data_type(record);
						case STABS_STATIC_LOCAL_VARIABLE:
						case STABS_LOCAL_VARIABLE:
						case STABS_REGISTER_VARIABLE:
							// Three kinds of local share this event, so the descriptor and storage
							// class are passed along to tell them apart.
							return analyser.local_variable(stabs.name, *stabs.type, raw.value, stabs.descriptor, raw.storage_class);
						default:
							return {};
					}
				}
				case ParsedSymbolKind::SOURCE_PATH:
					return analyser.on_source_file(raw.string, static_cast<std::uint32_t>(raw.value));
				case ParsedSymbolKind::INCLUDED_PATH:
					return analyser.on_sub_source_file(raw.string, static_cast<std::uint32_t>(raw.value));
				case ParsedSymbolKind::BLOCK_BEGIN:
					return analyser.on_lbrac(raw.value);
				case ParsedSymbolKind::BLOCK_END:
					return analyser.on_rbrac(raw.value);
				case ParsedSymbolKind::FUNCTION_END:
					return analyser.on_function_end();
				case ParsedSymbolKind::PLAIN:
					// Plain records matter only when they lie in the text section; data labels and
					// the like are passed over.
					if (raw.storage_class != SC_TEXT)
						return {};
					switch (raw.symbol_type)
					{
						case SYMBOL_TYPE_LABEL:
							// For a label the record's index field is handed on as the line
							// number.
							return analyser.on_label(raw.string, static_cast<std::uint32_t>(raw.value),
								static_cast<std::int32_t>(raw.index));
						case SYMBOL_TYPE_PROC:
							return analyser.on_procedure(raw.string, static_cast<std::uint32_t>(raw.value), raw.procedure_descriptor,
								false);
						case SYMBOL_TYPE_STATICPROC:
							return analyser.on_procedure(raw.string, static_cast<std::uint32_t>(raw.value), raw.procedure_descriptor,
								true);
						case SYMBOL_TYPE_END:
							return analyser.on_text_end(raw.string, raw.value);
						default:
							return {};
					}
			}
			return {};
		}

		// Declared ahead because compute_sizes and size_type_name call each other.
		void compute_sizes(ast::Node& node, SymbolDatabase& database, std::int32_t depth);

		// A type name takes the size of the data type it names by number; a chain of names is
		// followed for at most 200 links, after which the size stays unknown.
		void size_type_name(ast::TypeName& node, SymbolDatabase& database, std::int32_t depth)
		{
			DataType* data_type = database.data_types.find_by_handle(node.exact_data_type());
			if (!data_type)
				return;
			// Only the database's own broken invariant gets here: every data type is given a tree.
			ast::Node* resolved_node = data_type->type();
			CCC_CHECK_FATAL(resolved_node);
			// A type that is already being sized is not entered again, which ends cycles: if two
			// type names lead only to each other, the second finds the first in progress and both
			// stay unknown.
			if (resolved_node->computed_size < 0 && !resolved_node->sizing_in_progress)
			{
				if (depth >= ast::MAX_TYPE_DEPTH)
					return;
				compute_sizes(*resolved_node, database, depth + 1);
			}
			// This may copy a negative size, which means unknown.
			node.computed_size = resolved_node->computed_size;
		}

		// Sizes a tree from the leaves up, since an array needs its element's size first: 3
		// elements of 4 bytes give 12. A negative computed_size means unknown.
		void compute_sizes(ast::Node& node, SymbolDatabase& database, std::int32_t depth)
		{
			// Children are walked even if this node already has a size, so that nested nodes get
			// theirs too. The depth is passed on unchanged because it counts links between data
			// types, not nesting within one tree.
			for_each_child(node, [&](ast::Node& child) { compute_sizes(child, database, depth); });
			if (node.computed_size >= 0 || node.sizing_in_progress)
				return;
			node.sizing_in_progress = 1;
			switch (node.descriptor)
			{
				case ast::ARRAY:
				{
					const ast::Array& array = node.as<ast::Array>();
					if (array.element_type && array.element_type->computed_size >= 0)
					{
						// Crafted counts overflow 32 bits: such a size stays unknown.
						const std::int64_t size = static_cast<std::int64_t>(array.element_type->computed_size) * array.element_count;
						// The product is made in 64 bits and then checked. An element size of 4
						// with a count of 0x40000000 gives 4294967296, above the limit of
						// 2147483647, so no size is set; a count of zero gives the valid size 0.
						if (size >= 0 && size <= std::numeric_limits<std::int32_t>::max())
							node.computed_size = static_cast<std::int32_t>(size);
					}
					break;
				}
				case ast::BUILTIN:
					node.computed_size = ast::size_of_builtin_class(node.as<ast::BuiltIn>().builtin_class);
					break;
				case ast::ENUM:
				case ast::POINTER_OR_REFERENCE:
					// The size is fixed and does not depend on the child, so a pointer to a type
					// of unknown size is still sized.
					node.computed_size = 4;
					break;
				case ast::STRUCT_OR_UNION:
					// Uses the recorded size rather than the sum of the fields, so fields of
					// unknown size do no harm: 96 bits give 12 bytes.
					node.computed_size = node.bit_size / 8;
					break;
				case ast::TYPE_NAME:
					size_type_name(node.as<ast::TypeName>(), database, depth);
					break;
				// Functions, bit fields and pointers to data members get no size here.
				default:
					break;
			}
			// A node that could not be sized keeps its mark, so later visits return early instead
			// of trying again, and type names that lead to it copy the unknown size.
			if (node.computed_size >= 0)
				node.sizing_in_progress = 0;
		}
	} // namespace

	// Prepares what the files share, then runs the import. The context holds pointers to the local
	// reader and into the external symbol vector, so both must stay in place and unchanged until
	// the call at the end returns.
	Outcome<void> mdebug_import_table(SymbolDatabase& database, std::span<const std::uint8_t> image,
		std::int32_t section_offset, const SymbolOrigin& origin, std::uint32_t importer_flags,
		const DemanglerFunctions& demangler, const std::uint8_t* interrupt, const ElfTextLayout* text_layout)
	{
		MdebugReader reader;
		Outcome<void> opened = reader.open(image, section_offset);
		CCC_RETURN_IF_ERROR(opened);
		Outcome<std::vector<MdebugSymbol>> externals = reader.read_external_symbols();
		CCC_RETURN_IF_ERROR(externals);

		MdebugImportContext context;
		context.reader = &reader;
		for (const MdebugSymbol& symbol : *externals)
		{
			// Assignment through the index means that the last external procedure at an address
			// wins; the same goes for globals that share a name.
			if (symbol.symbol_type == SYMBOL_TYPE_PROC)
				context.external_functions[static_cast<std::uint32_t>(symbol.value)] = &symbol;
			// Undefined globals are left out, as they would otherwise hide a defined symbol of the
			// same name.
			if (symbol.symbol_type == SYMBOL_TYPE_GLOBAL && symbol.storage_class != SC_UNDEFINED)
				context.external_globals[symbol.string] = &symbol;
		}
		context.origin = origin;
		context.importer_flags = importer_flags;
		context.demangler = demangler;
		context.text_layout = text_layout;
		return mdebug_import_all_files(database, context, interrupt);
	}

	// Runs the per-file imports and then the passes that need the complete set of symbols. An
	// error returns at once, and nothing added before it is taken back here.
	Outcome<void> mdebug_import_all_files(SymbolDatabase& database, const MdebugImportContext& context,
		const std::uint8_t* interrupt)
	{
		const MdebugReader& reader = *context.reader;
		for (std::int32_t i = 0; i < reader.file_count(); i++)
		{
			// The flag is polled once before each file, so a request made during a file takes
			// effect at the next one, and the passes after the loop are not interrupted. A null
			// pointer turns polling off.
			if (interrupt && (*interrupt & INTERRUPT_REQUESTED))
				return CCC_FAILURE("Operation interrupted by user.");
			Outcome<MdebugFile> file = reader.read_file_descriptor(i);
			CCC_RETURN_IF_ERROR(file);
			Outcome<void> imported = mdebug_import_one_file(database, *file, context);
			CCC_RETURN_IF_ERROR(imported);
		}

		const SymbolOrigin& origin = context.origin;
		// This has to wait for the last file, because a later file can still add itself to a
		// type's defining files.
		for (DataType& data_type : database.data_types)
		{
			if (origin.includes(data_type) && data_type.defining_files.size() == 1)
				data_type.single_file = true;
		}

		TypeNameResolution resolution{database, origin, context.importer_flags, Outcome<void>()};
		// The walk does not stop at an error. Errors are stored in the resolution and tested once
		// afterwards, so if there are several the last one is returned.
		for_each_typed_symbol_of(database, origin, [&](ast::Node& node) { resolve_stabs_type_names(node, resolution); });
		CCC_RETURN_IF_ERROR(resolution.result);

		for_each_typed_symbol_of(database, origin, [&](ast::Node& node) { compute_type_sizes(node, database); });

		for (GlobalVariable& global : database.global_variables)
		{
			if (global.type() && global.type()->computed_size >= 0)
				global.set_size(static_cast<std::uint32_t>(global.type()->computed_size));
		}
		for (LocalVariable& local : database.local_variables)
		{
			// Only locals with global storage get their size here; those in registers or on the
			// stack are left as they are.
			if (std::holds_alternative<GlobalStorage>(local.storage) && local.type() && local.type()->computed_size >= 0)
				local.set_size(static_cast<std::uint32_t>(local.type()->computed_size));
		}

		// Runs before the discard pass, which would otherwise see the duplicates as sharing an
		// address. With two foo at one address, the first keeps it here, is then alone there and
		// is left in peace by the next pass.
		if (context.importer_flags & ONE_FUNCTION_PER_ADDRESS_NAME)
			one_function_per_address_name(database, origin);
		discard_wrong_addresses(database, context);

		if (context.importer_flags & DROP_ADDRESSLESS_FUNCTIONS)
		{
			bool marked = false;
			for (Function& function : database.functions)
			{
				if (origin.includes(function) && function.address() == NO_ADDRESS)
				{
					// Functions are only marked inside the loop and removed in one sweep after it,
					// so the list does not change while it is being iterated.
					function.mark_for_destruction();
					marked = true;
				}
			}
			if (marked)
				database.sweep_marked_symbols();
		}
		return {};
	}

	// Imports one file in two rounds over its records: the first indexes numbered types, the
	// second creates the symbols.
	Outcome<void> mdebug_import_one_file(SymbolDatabase& database, const MdebugFile& file,
		const MdebugImportContext& context)
	{
		std::uint32_t importer_flags = context.importer_flags;
		Outcome<std::vector<ParsedSymbol>> records = collect_parsed_symbols(file, importer_flags);
		CCC_RETURN_IF_ERROR(records);

		// The index must be complete before the first record is dispatched, since a type may refer
		// to a number that is defined further on. Duplicate records are indexed as well, although
		// they create no symbols below.
		StabsTypeMap stabs_types;
		for (const ParsedSymbol& record : *records)
		{
			if (record.kind == ParsedSymbolKind::STABS_DEFINITION)
				record.stabs.type->enumerate_numbered_types(stabs_types);
		}

		Outcome<SourceFile*> created =
			database.source_files.add(file.full_path, file.address, context.origin.source, context.origin.module);
		CCC_RETURN_IF_ERROR(created);
		SourceFile& source_file = **created;
		source_file.compile_dir = file.base_directory;
		source_file.recorded_path = file.raw_path;
		for (const MdebugSymbol& symbol : file.symbols)
		{
			// These notes come from the raw symbols rather than the parsed records, and only the
			// exact string "@stabs" is left out.
			if (symbol.storage_class == SC_INFO && std::strcmp(symbol.string, "@stabs") != 0)
				source_file.producer_notes.emplace(symbol.string);
		}

		// The analyser keeps a reference to this state, which in turn points to the type map, so
		// both must outlive the analyser.
		StabsToAstState state;
		state.file_handle = source_file.handle();
		state.stabs_types = &stabs_types;
		state.importer_flags = importer_flags;
		state.demangler = context.demangler;
		LocalSymbolTableAnalyser analyser(database, context.origin, importer_flags, context.demangler, state, source_file,
			context.text_layout);

		for (const ParsedSymbol& record : *records)
		{
			if (record.duplicate)
				continue;
			Outcome<void> handled = dispatch(analyser, record, context);
			CCC_RETURN_IF_ERROR(handled);
		}
		return analyser.finish_analysis();
	}

	// Resolves the type names of a tree in place, trying the type number first, then the name,
	// then a placeholder for a forward reference. A name that was resolved earlier has no
	// unresolved part left and is skipped.
	void resolve_stabs_type_names(ast::Node& node, TypeNameResolution& resolution)
	{
		if (node.descriptor == ast::TYPE_NAME && node.as<ast::TypeName>().unresolved)
		{
			ast::TypeName& type_name = node.as<ast::TypeName>();
			const ast::UnresolvedTypeName& unresolved = *type_name.unresolved;
			SymbolDatabase& database = resolution.database;
			bool resolved = false;

			// Type numbers have meaning only within their own source file, so the lookup goes
			// through that file's table. This match is preferred over a name, which several types
			// may share.
			if (unresolved.source_file.valid() && unresolved.type_number.valid())
			{
				const SourceFile* source_file = database.source_files.find_by_handle(unresolved.source_file);
				CCC_CHECK_FATAL(source_file);
				const auto found = source_file->type_numbers.find(unresolved.type_number);
				if (found != source_file->type_numbers.end())
				{
					type_name.data_type = found->second;
					type_name.by_name = false;
					resolved = true;
				}
			}
			if (!resolved && !unresolved.type_name.empty())
			{
				// The first type of that name that belongs to this import is taken; types from
				// other origins are passed over.
				for (const SymbolHandle<DataType> handle : database.data_types.range_for_name(unresolved.type_name))
				{
					const DataType* data_type = database.data_types.find_by_handle(handle);
					if (data_type && resolution.origin.includes(*data_type))
					{
						type_name.data_type = handle;
						type_name.by_name = true;
						resolved = true;
						break;
					}
				}
			}

			if (resolved)
			{
				// This destroys the object that the local reference unresolved refers to, so it
				// must come after the last use of that reference. The placeholder branch keeps to
				// the same order.
				type_name.unresolved.reset();
			}
			else if (type_name.origin == ast::TYPE_NAME_THIS)
			{
				// Names the struct being defined, which carries the name itself.
			}
			else if (unresolved.cross_reference_kind)
			{
				// A forward reference that no file defines: an empty placeholder of its kind.
				std::unique_ptr<ast::Node> placeholder;
				if (*unresolved.cross_reference_kind == ast::CROSS_REFERENCE_ENUM)
					placeholder = std::make_unique<ast::Enum>();
				else
				{
					auto s = std::make_unique<ast::StructOrUnion>();
					// Whatever is neither an enum nor a struct reference becomes a union here.
					s->is_struct = *unresolved.cross_reference_kind == ast::CROSS_REFERENCE_STRUCT;
					placeholder = std::move(s);
				}
				// The placeholder is created under the import's own origin, as the name search
				// above requires, so a later reference to the same name can find it instead of
				// adding another.
				Outcome<DataType*> created =
					database.data_types.add_named(unresolved.type_name, resolution.origin.source, resolution.origin.module);
				if (!created.success())
				{
					resolution.result = std::move(created);
				}
				else
				{
					(*created)->assign_type(std::move(placeholder));
					(*created)->placeholder = true;
					type_name.data_type = (*created)->handle();
					type_name.by_name = true;
					type_name.unresolved.reset();
				}
			}
			else
			{
				ErrorRecord error = CCC_FAILURE("Unresolved %s type name '%s' with STABS type number (%d,%d).",
					ast::type_name_origin_to_string(type_name.origin), unresolved.type_name.c_str(),
					unresolved.type_number.file, unresolved.type_number.type);
				// Without the flag the problem is only a warning: the type name stays unresolved
				// and the import goes on. With it the error is stored, and the import fails once
				// the walk is over.
				if (resolution.importer_flags & FAIL_ON_PARSE_PROBLEMS)
					resolution.result = std::move(error);
				else
					emit_warning(error);
			}
		}
		for_each_child(node, [&](ast::Node& child) { resolve_stabs_type_names(child, resolution); });
	}

	// Each call starts at depth 0, so the trees of different symbols do not use up each other's
	// allowance of links.
	void compute_type_sizes(ast::Node& node, SymbolDatabase& database) { compute_sizes(node, database, 0); }
} // namespace ccc
