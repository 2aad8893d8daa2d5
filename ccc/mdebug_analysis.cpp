/*
 * Turns the symbols of one source file, delivered one call at a time and in order, into functions,
 * variables and data types in the database. Creating a function opens it, the text end records its
 * size, and ending it hands over the parameters and locals gathered meanwhile. A function that the
 * ELF layout says cannot start at its address is not created, and its parameters, locals and
 * blocks are dropped until another function is created. finish_analysis() has to come last, since
 * it gives the gathered functions and global variables to the source file.
 */
#include "ccc/mdebug_analysis.h"

namespace ccc
{
	namespace
	{
		using NodeOutcome = Outcome<std::unique_ptr<ast::Node>>;
	} // namespace

	// Gives none for a storage class that is not a place for global data; local_variable() turns
	// that into a failure.
	std::optional<GlobalLocation> global_location_for(std::uint32_t storage_class)
	{
		switch (storage_class)
		{
			case SC_NIL: return NIL;
			case SC_DATA: return DATA;
			case SC_BSS: return BSS;
			case SC_ABS: return ABS;
			case SC_SDATA: return SDATA;
			case SC_SBSS: return SBSS;
			case SC_RDATA: return RDATA;
			case SC_COMMON: return COMMON;
			case SC_SCOMMON: return SCOMMON;
			case SC_SUNDEFINED: return SUNDEFINED;
			default: return std::nullopt;
		}
	}

	LocalSymbolTableAnalyser::LocalSymbolTableAnalyser(SymbolDatabase& database, const SymbolOrigin& origin,
		std::uint32_t importer_flags, const DemanglerFunctions& demangler, const StabsToAstState& stabs_to_ast_state,
		SourceFile& source_file, const ElfTextLayout* text_layout)
		: m_database(database)
		, m_origin(origin)
		, m_importer_flags(importer_flags)
		, m_demangler(demangler)
		, m_stabs_to_ast_state(stabs_to_ast_state)
		, m_text_layout(text_layout)
		, m_source_file(source_file)
	{
	}

	// Looked up by handle at each use instead of keeping a pointer across calls that add symbols.
	// The callers take null to mean that no function is open.
	Function* LocalSymbolTableAnalyser::current_function() { return m_database.functions.find_by_handle(m_current_function); }

	Outcome<void> LocalSymbolTableAnalyser::create_function(const std::string& name, std::uint32_t address)
	{
		// A function that is still open is ended first, so that its parameters and locals go to it
		// and not to the new one.
		if (m_current_function.valid())
		{
			Outcome<void> ended = on_function_end();
			CCC_RETURN_IF_ERROR(ended);
		}

		Outcome<Function*> function = m_database.functions.add_demangled(name, m_origin.source, m_origin.module, address,
			m_importer_flags, m_demangler);
		CCC_RETURN_IF_ERROR(function);
		CCC_CHECK_FATAL(*function);
		m_current_function = (*function)->handle();
		m_functions.push_back(m_current_function);
		m_state = State::INSIDE_FUNCTION;
		// Needed here as well as in on_function_end(): after a function was passed over none is
		// open, so the call above is skipped and the flag would stay set.
		m_passing_over_function = false;

		// The file the STABS data named last before the function holds it.
		if (!m_pending_path.empty())
			(*function)->subfile_path = m_pending_path;
		return {};
	}

	// Returns true when the function must not be made. Without a text layout nothing is passed
	// over.
	Outcome<bool> LocalSymbolTableAnalyser::pass_over_misplaced_function(const std::string& name, std::uint32_t address)
	{
		const char* reason = m_text_layout ? m_text_layout->misplacement(name, address) : nullptr;
		if (!reason)
			return false;
		CCC_DEBUG("Made no function '%s' at 0x%08x: the address %s.", name.c_str(), address, reason);
		// The previous function is closed although no new one opens; otherwise the parameters and
		// locals of the passed-over function would be added to it.
		if (m_current_function.valid())
		{
			Outcome<void> ended = on_function_end();
			CCC_RETURN_IF_ERROR(ended);
		}
		// Must come after on_function_end(), which clears this flag.
		m_passing_over_function = true;
		return true;
	}

	Outcome<void> LocalSymbolTableAnalyser::on_procedure(const char* name, std::uint32_t address,
		const std::optional<MdebugProcedureDescriptor>& procedure_descriptor, bool is_static)
	{
		// A function can be announced both here and in on_function(). Whichever comes first
		// creates it, and the other finds it open under the same name and only adds its details.
		const Function* function = current_function();
		if (!function || function->effective_name() != name)
		{
			Outcome<bool> passed_over = pass_over_misplaced_function(name, address);
			CCC_RETURN_IF_ERROR(passed_over);
			if (*passed_over)
				return {};
			Outcome<void> created = create_function(name, address);
			CCC_RETURN_IF_ERROR(created);
		}
		// Looked up again because the pointer above is null or stale when a function has just been
		// created.
		Function* current = current_function();
		if (is_static)
			current->storage_class = ast::SC_STATIC;
		if (procedure_descriptor)
			current->frame_size = procedure_descriptor->frame_size;
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::on_function(const std::string& name, const StabsType& type,
		std::uint32_t address)
	{
		const Function* function = current_function();
		if (!function || function->effective_name() != name)
		{
			Outcome<bool> passed_over = pass_over_misplaced_function(name, address);
			CCC_RETURN_IF_ERROR(passed_over);
			if (*passed_over)
				return {};
			Outcome<void> created = create_function(name, address);
			CCC_RETURN_IF_ERROR(created);
		}
		else if (m_origin.module && (m_origin.module->address() == 0 || m_origin.module->address() == NO_ADDRESS) &&
				 address != NO_ADDRESS && address > function->address() &&
				 !(m_text_layout && m_text_layout->misplacement(name, address)))
		{
			// Reached when the function is already open, its module has no address of its own and
			// the new address is higher and not refused by the layout. A function made at 0x100
			// moves to 0x180 if this symbol says so, but stays put for 0x80.
			m_database.functions.move_symbol(m_current_function, address);
		}

		// The function already exists at this point, so a type that fails to convert returns an
		// error but leaves the function in the database without that type.
		NodeOutcome node = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, true, true);
		CCC_RETURN_IF_ERROR(node);
		current_function()->assign_type(std::move(*node));
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::on_text_end(const char*, std::int32_t value)
	{
		// Ignores a text end that belongs to a passed-over function, and a second one for the same
		// function, since the first has already changed the state.
		if (m_state != State::INSIDE_FUNCTION)
			return {};
		Function* function = current_function();
		if (!function)
			return CCC_FAILURE("END TEXT symbol outside of function.");
		// The value of this symbol is the size of the function, not an address.
		function->set_size(static_cast<std::uint32_t>(value));
		// The function stays open for its parameters, locals and blocks, but a sub-source file
		// named from here on counts for the next function.
		m_state = State::AFTER_TEXT_END;
		return {};
	}

	// Hands the gathered variables to the open function and resets the per-function state. With no
	// function open the lists are simply discarded.
	Outcome<void> LocalSymbolTableAnalyser::on_function_end()
	{
		if (Function* function = current_function())
		{
			function->assign_parameter_variables(std::move(m_current_parameters), m_database);
			function->assign_local_variables(std::move(m_current_locals), m_database);
		}
		m_current_function = SymbolHandle<Function>();
		// A moved-from vector has unspecified contents, so the lists are cleared explicitly before
		// the next function fills them.
		m_current_parameters.clear();
		m_current_locals.clear();
		m_blocks.clear();
		m_pending_locals.clear();
		m_state = State::OUTSIDE_FUNCTION;
		m_passing_over_function = false;
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::on_label(const char* name, std::uint32_t address, std::int32_t line)
	{
		Function* function = current_function();
		// Only labels whose name begins with '$' carry line numbers; other labels, and those
		// outside a function, are ignored.
		if (address != NO_ADDRESS && function && name[0] == '$')
			function->line_table.push_back({address, line});
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::on_source_file(const char*, std::uint32_t)
	{
		// Only a fallback: a path already set by a sub-source file is kept.
		if (m_pending_path.empty())
			m_pending_path = m_source_file.recorded_path;
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::on_sub_source_file(const char* path, std::uint32_t address)
	{
		Function* function = current_function();
		// Inside a function's text the file change is recorded with its address. Elsewhere the
		// path waits for the next function, and since create_function() does not clear it, it also
		// applies to later ones until another path replaces it.
		if (function && m_state == State::INSIDE_FUNCTION)
			function->subfiles.push_back({address, path});
		else
			m_pending_path = path;
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::on_data_type(const ParsedSymbol& symbol)
	{
		const StabsType& type = *symbol.stabs.type;
		NodeOutcome converted = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, false, false);
		CCC_RETURN_IF_ERROR(converted);
		std::unique_ptr<ast::Node> node = std::move(*converted);

		if (symbol.as_typedef && node->descriptor == ast::STRUCT_OR_UNION)
			name_self_referencing_parameters(node->as<ast::StructOrUnion>(), symbol.stabs.name, type.type_number,
				m_source_file.handle());

		// The importer flags can make a struct, union or enum a typedef even when the symbol does
		// not declare it as one.
		bool forced_typedef = false;
		if (node->descriptor == ast::STRUCT_OR_UNION)
		{
			const bool is_struct = node->as<ast::StructOrUnion>().is_struct;
			forced_typedef = (is_struct && (m_importer_flags & STRUCTS_AS_TYPEDEFS)) ||
							 (!is_struct && (m_importer_flags & UNIONS_AS_TYPEDEFS));
		}
		else if (node->descriptor == ast::ENUM)
		{
			forced_typedef = (m_importer_flags & ENUMS_AS_TYPEDEFS) != 0;
		}

		// A name of a single space stands for an unnamed type.
		node->name = symbol.stabs.name == " " ? std::string() : symbol.stabs.name;
		if (symbol.as_typedef || forced_typedef)
			node->storage_class = ast::SC_TYPEDEF;

		// Without merging, each definition gets a data type of its own, and the type number and
		// defining file are recorded here. Otherwise the database call below receives the type
		// number and source file.
		if (m_importer_flags & NEVER_MERGE_DATA_TYPES)
		{
			Outcome<DataType*> data_type = m_database.data_types.add_named(node->name, m_origin.source, m_origin.module);
			CCC_RETURN_IF_ERROR(data_type);
			if (type.type_number.valid())
				m_source_file.type_numbers[type.type_number] = (*data_type)->handle();
			(*data_type)->assign_type(std::move(node));
			(*data_type)->defining_files.push_back(m_source_file.handle());
			return {};
		}

		// Copied out before the call, because the node is moved in the same argument list and
		// reading its name there could come after the move.
		std::string name = node->name;
		Outcome<DataType*> merged =
			m_database.create_or_merge_data_type(std::move(node), type.type_number, std::move(name), m_source_file, m_origin);
		CCC_RETURN_IF_ERROR(merged);
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::on_global_variable(const std::string& name, std::uint32_t address,
		const StabsType& type, bool is_static, GlobalLocation location)
	{
		Outcome<GlobalVariable*> created = m_database.global_variables.add_demangled(name, m_origin.source,
			m_origin.module, address, m_importer_flags, m_demangler);
		CCC_RETURN_IF_ERROR(created);
		CCC_CHECK_FATAL(*created);
		const SymbolHandle<GlobalVariable> handle = (*created)->handle();
		// Listed before the type is converted; the source file receives the list only in
		// finish_analysis().
		m_global_variables.push_back(handle);

		NodeOutcome node = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, true, false);
		CCC_RETURN_IF_ERROR(node);
		// Fetched again by handle, so that the pointer from before the type conversion is not
		// relied on.
		GlobalVariable* global = m_database.global_variables.find_by_handle(handle);
		if (is_static)
			global->storage_class = ast::SC_STATIC;
		global->assign_type(std::move(*node));
		global->location = location;
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::on_parameter(const std::string& name, const StabsType& type,
		bool is_stack, std::int32_t value, bool is_by_reference)
	{
		if (!current_function())
		{
			// A parameter without an open function is expected after a passed-over function; in
			// other cases the symbol table is out of order and the import fails.
			if (m_passing_over_function)
				return {};
			return CCC_FAILURE("Parameter symbol before first func/proc symbol.");
		}

		Outcome<ParameterVariable*> created = m_database.parameter_variables.add_named(name, m_origin.source, m_origin.module);
		CCC_RETURN_IF_ERROR(created);
		const SymbolHandle<ParameterVariable> handle = (*created)->handle();
		m_current_parameters.push_back(handle);

		NodeOutcome node = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, true, true);
		CCC_RETURN_IF_ERROR(node);
		ParameterVariable* parameter = m_database.parameter_variables.find_by_handle(handle);
		parameter->assign_type(std::move(*node));
		// The value is a stack offset or a register number depending on is_stack. Passing by
		// reference is recorded only for register parameters.
		if (is_stack)
			parameter->storage = StackStorage{value};
		else
			parameter->storage = RegisterStorage{value, is_by_reference};
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::local_variable(const std::string& name, const StabsType& type,
		std::int32_t value, char descriptor, std::uint32_t storage_class)
	{
		// Locals outside a function are dropped.
		if (!current_function())
			return {};

		// Only a static local has an address of its own; for the others the value is a register
		// number or stack offset, used further down.
		const std::uint32_t address = descriptor == STABS_STATIC_LOCAL_VARIABLE ? static_cast<std::uint32_t>(value) : NO_ADDRESS;
		Outcome<LocalVariable*> created = m_database.local_variables.add(name, address, m_origin.source, m_origin.module);
		CCC_RETURN_IF_ERROR(created);
		const SymbolHandle<LocalVariable> handle = (*created)->handle();
		// The handle goes into two lists: one for the whole function, handed over at its end, and
		// one for locals still waiting for the block that gives them a live range.
		m_current_locals.push_back(handle);
		m_pending_locals.push_back(handle);

		NodeOutcome node = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, true, false);
		CCC_RETURN_IF_ERROR(node);

		LocalStorage storage;
		switch (descriptor)
		{
			case STABS_STATIC_LOCAL_VARIABLE:
			{
				const std::optional<GlobalLocation> location = global_location_for(storage_class);
				// A static local is stored like a global, so its storage class must name one of
				// the global locations.
				if (!location)
				{
					const char* class_name = storage_class_name(storage_class);
					return CCC_FAILURE("Invalid static local variable location %s.", class_name ? class_name : "");
				}
				storage = GlobalStorage{*location};
				(*node)->storage_class = ast::SC_STATIC;
				break;
			}
			case STABS_REGISTER_VARIABLE:
				storage = RegisterStorage{value, false};
				break;
			case STABS_LOCAL_VARIABLE:
				storage = StackStorage{value};
				break;
			default:
				return CCC_FAILURE("LocalSymbolTableAnalyser::local_variable() called with bad symbol descriptor.");
		}

		LocalVariable* local = m_database.local_variables.find_by_handle(handle);
		local->storage = storage;
		local->assign_type(std::move(*node));
		return {};
	}

	// Locals arrive before the start of their block, so those pending now belong to the block that
	// opens here.
	Outcome<void> LocalSymbolTableAnalyser::on_lbrac(std::int32_t offset)
	{
		if (m_passing_over_function)
			return {};
		// Block offsets count from the start of the source file: with the file at 0x100000, offset
		// 0x40 gives 0x100040.
		const std::uint32_t start = m_source_file.address() + static_cast<std::uint32_t>(offset);
		for (const SymbolHandle<LocalVariable> handle : m_pending_locals)
		{
			if (LocalVariable* local = m_database.local_variables.find_by_handle(handle))
				local->live_start = start;
		}
		// Pushed even when it holds no locals, so that each block end finds its own entry.
		m_blocks.push_back(std::move(m_pending_locals));
		m_pending_locals = {};
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::on_rbrac(std::int32_t offset)
	{
		if (m_passing_over_function)
			return {};
		if (m_blocks.empty())
			return CCC_FAILURE("RBRAC symbol without a matching LBRAC symbol.");
		const std::uint32_t end = m_source_file.address() + static_cast<std::uint32_t>(offset);
		// Blocks nest, so an end closes the innermost open one. With A opened before B, the first
		// end sets the live end of B's locals and the second that of A's.
		for (const SymbolHandle<LocalVariable> handle : m_blocks.back())
		{
			if (LocalVariable* local = m_database.local_variables.find_by_handle(handle))
				local->live_end = end;
		}
		m_blocks.pop_back();
		return {};
	}

	Outcome<void> LocalSymbolTableAnalyser::finish_analysis()
	{
		// A function whose text end never came means the table was cut short. One that has its
		// text end but was not closed is ended normally below.
		if (m_state == State::INSIDE_FUNCTION)
			return CCC_FAILURE("Unexpected end of symbol table for '%s'.", m_source_file.name().c_str());
		if (m_current_function.valid())
		{
			Outcome<void> ended = on_function_end();
			CCC_RETURN_IF_ERROR(ended);
		}
		// Both lists are moved out, so this is meant to run once, after the last symbol.
		m_source_file.assign_functions(std::move(m_functions), m_database);
		m_source_file.assign_global_variables(std::move(m_global_variables), m_database);
		return {};
	}
} // namespace ccc
