#pragma once

#include "ccc/elf_symtab.h"
#include "ccc/mdebug_section.h"
#include "ccc/mdebug_symbols.h"
#include "ccc/stabs_to_ast.h"
#include "ccc/symbol_database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The state machine that turns the parsed records of one .mdebug file into database symbols: the
// file's data types, globals and functions, each function's parameters and locals with their
// storage and live ranges, its size, frame size, line table and sub-files. The importer calls one
// event per record, in order, then finish_analysis.
namespace ccc
{
	// The location of an .mdebug storage class, or none.
	std::optional<GlobalLocation> global_location_for(std::uint32_t storage_class);

	class LocalSymbolTableAnalyser
	{
	public:
		enum class State : std::uint32_t
		{
			OUTSIDE_FUNCTION = 0,
			INSIDE_FUNCTION = 1,
			AFTER_TEXT_END = 2,
		};

		// text_layout: where the ELF puts its functions, or null to take every function's address.
		LocalSymbolTableAnalyser(SymbolDatabase& database, const SymbolOrigin& origin, std::uint32_t importer_flags,
			const DemanglerFunctions& demangler, const StabsToAstState& stabs_to_ast_state, SourceFile& source_file,
			const ElfTextLayout* text_layout = nullptr);

		Outcome<void> on_data_type(const ParsedSymbol& symbol);
		Outcome<void> on_global_variable(const std::string& name, std::uint32_t address, const StabsType& type,
			bool is_static, GlobalLocation location);
		Outcome<void> on_function(const std::string& name, const StabsType& type, std::uint32_t address);
		Outcome<void> on_parameter(const std::string& name, const StabsType& type, bool is_stack, std::int32_t value,
			bool is_by_reference);
		Outcome<void> local_variable(const std::string& name, const StabsType& type, std::int32_t value,
			char descriptor, std::uint32_t storage_class);
		Outcome<void> on_source_file(const char* path, std::uint32_t address);
		Outcome<void> on_sub_source_file(const char* path, std::uint32_t address);
		Outcome<void> on_lbrac(std::int32_t offset);
		Outcome<void> on_rbrac(std::int32_t offset);
		Outcome<void> on_function_end();
		Outcome<void> on_label(const char* name, std::uint32_t address, std::int32_t line);
		Outcome<void> on_procedure(const char* name, std::uint32_t address,
			const std::optional<MdebugProcedureDescriptor>& procedure_descriptor, bool is_static);
		Outcome<void> on_text_end(const char* name, std::int32_t value);
		Outcome<void> finish_analysis();

		State state() const { return m_state; }

	private:
		Outcome<void> create_function(const std::string& name, std::uint32_t address);
		// True when the layout says the function cannot start there: the function being closed,
		// the records up to its end are passed over (they belong to no function made).
		Outcome<bool> pass_over_misplaced_function(const std::string& name, std::uint32_t address);
		Function* current_function();

		SymbolDatabase& m_database;
		const SymbolOrigin& m_origin;
		std::uint32_t m_importer_flags;
		const DemanglerFunctions& m_demangler;
		const StabsToAstState& m_stabs_to_ast_state;
		const ElfTextLayout* m_text_layout;
		State m_state = State::OUTSIDE_FUNCTION;
		// Inside the records of a function that was passed over.
		bool m_passing_over_function = false;
		// The source file lives in its own list, which this analysis never grows.
		SourceFile& m_source_file;
		std::vector<SymbolHandle<Function>> m_functions;
		std::vector<SymbolHandle<GlobalVariable>> m_global_variables;
		// A handle rather than a pointer: creating symbols moves the list.
		SymbolHandle<Function> m_current_function;
		std::vector<SymbolHandle<ParameterVariable>> m_current_parameters;
		std::vector<SymbolHandle<LocalVariable>> m_current_locals;
		std::vector<std::vector<SymbolHandle<LocalVariable>>> m_blocks;
		std::vector<SymbolHandle<LocalVariable>> m_pending_locals;
		std::string m_pending_path;
	};
} // namespace ccc
