/*
 * Keeps symbols of ten kinds in one list per kind, where each symbol is found by handle and, if
 * its kind asks for it, by address or name through side maps. Symbols refer to one another by
 * handle rather than pointer, since vectors move their elements when they grow, merge or are
 * swept. New symbols enter through add, which settles handle, address, module and source before
 * linking the maps. Removal takes two passes: symbols are marked first, then each list is swept.
 * Data types of equal name and origin are compared as trees on arrival, so that equal ones share
 * one symbol.
 */
#include "ccc/symbol_database.h"

#include "ccc/ast.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace ccc
{
	// Defaulted here because ast.h makes ast::Node complete, which destroying the owned type
	// needs. The noexcept moves let a growing vector relocate symbols by moving them.
	Symbol::Symbol() = default;
	Symbol::Symbol(Symbol&& rhs) noexcept = default;
	Symbol& Symbol::operator=(Symbol&& rhs) noexcept = default;
	Symbol::~Symbol() = default;

	// The revision shares one word with the destruction mark. The count is advanced and wrapped
	// within its mask, then joined with the old mark, so giving a marked symbol a new type does
	// not rescue it from the next sweep.
	void Symbol::assign_type(std::unique_ptr<ast::Node> type)
	{
		m_type = std::move(type);
		const std::uint32_t revision = ((m_revision_and_mark & TYPE_REVISION_MASK) + 1) & TYPE_REVISION_MASK;
		m_revision_and_mark = (m_revision_and_mark & DESTROY_MARK) | revision;
	}

	// The per-kind lists.

	template <typename Kind>
	Outcome<std::uint32_t> SymbolKindList<Kind>::allocate_handle()
	{
		// A failed exchange reloads handle with the current counter, so the exhaustion test runs
		// again on each try. On exhaustion the counter is left as it is, and NO_HANDLE is not
		// given out.
		std::uint32_t handle = s_next_handle.load();
		do
		{
			if (handle == NO_HANDLE)
				return CCC_FAILURE("Ran out of handles to use for %s symbols.", Kind::KIND_NAME);
		} while (!s_next_handle.compare_exchange_weak(handle, handle + 1));
		return handle;
	}

	template <typename Kind>
	Kind* SymbolKindList<Kind>::find_by_handle(Handle handle)
	{
		return const_cast<Kind*>(std::as_const(*this).find_by_handle(handle));
	}

	// Binary search, which relies on m_symbols being sorted by handle: add appends ever larger
	// handles, merge_from interleaves two sorted lists and destroy_marked keeps the order. The
	// pointer returned holds only until the list next grows, merges or is swept.
	template <typename Kind>
	const Kind* SymbolKindList<Kind>::find_by_handle(Handle handle) const
	{
		if (!handle.valid())
			return nullptr;
		const auto it = std::lower_bound(m_symbols.begin(), m_symbols.end(), handle.value,
			[](const Kind& symbol, std::uint32_t value) { return symbol.m_handle < value; });
		if (it == m_symbols.end() || it->m_handle != handle.value)
			return nullptr;
		return &*it;
	}

	// With several symbols at one address, lower_bound yields the first map entry, the one linked
	// earliest. An invalid handle is returned if nothing starts exactly there.
	template <typename Kind>
	typename SymbolKindList<Kind>::Handle SymbolKindList<Kind>::handle_at_start_address(std::uint32_t address) const
	{
		const auto it = m_address_map.lower_bound(address);
		if (it == m_address_map.end() || it->first != address)
			return Handle();
		return it->second;
	}

	template <typename Kind>
	Kind* SymbolKindList<Kind>::find_overlapping(std::uint32_t address)
	{
		return const_cast<Kind*>(std::as_const(*this).find_overlapping(address));
	}

	// The end is exclusive: a symbol at 0x100 of size 0x10 covers 0x10f but not 0x110, and one of
	// size zero covers nothing. Of several symbols starting at the same address, the one linked
	// last is tested, unlike in handle_at_start_address.
	template <typename Kind>
	const Kind* SymbolKindList<Kind>::find_overlapping(std::uint32_t address) const
	{
		// Only the symbol that starts last at or below the address is a candidate.
		auto it = m_address_map.upper_bound(address);
		if (it == m_address_map.begin())
			return nullptr;
		--it;
		const Kind* symbol = find_by_handle(it->second);
		if (!symbol)
			return nullptr;
		if (address < static_cast<std::uint32_t>(symbol->m_address + symbol->m_size))
			return symbol;
		return nullptr;
	}

	// A given address is taken as relative to the module: 0x100 in a module at 0x80000 is stored
	// as 0x80100. The returned pointer is into the vector, so a later add to the same list may
	// invalidate it.
	template <typename Kind>
	Outcome<Kind*> SymbolKindList<Kind>::add(std::string name, std::uint32_t address, SymbolHandle<SymbolSource> source,
		const Module* module)
	{
		Outcome<std::uint32_t> handle = allocate_handle();
		CCC_RETURN_IF_ERROR(handle);

		// Read before the append: the module may live in this very list.
		std::uint32_t symbol_address = address;
		SymbolHandle<Module> module_handle;
		if (module)
		{
			// A module without an address counts as based at zero. A symbol without an address
			// keeps NO_ADDRESS; adding the base to that marker would turn it into an ordinary
			// address.
			const std::uint32_t base = module->address() == NO_ADDRESS ? 0 : module->address();
			symbol_address = address == NO_ADDRESS ? NO_ADDRESS : address + base;
			module_handle = module->handle();
		}

		Kind& symbol = m_symbols.emplace_back();
		symbol.m_handle = *handle;
		symbol.m_name = std::move(name);
		symbol.m_source = source;
		symbol.m_address = symbol_address;
		symbol.m_module = module_handle;
		// A module belongs to itself and a symbol source comes from itself. That is why dropping
		// by module or source also removes the module or source symbol, and why a source may be
		// added with an invalid source handle and still pass the check below.
		if constexpr (std::is_same_v<Kind, Module>)
			symbol.m_module = SymbolHandle<Module>(*handle);
		if constexpr (std::is_same_v<Kind, SymbolSource>)
			symbol.m_source = SymbolHandle<SymbolSource>(*handle);
		CCC_CHECK_FATAL(symbol.source().valid());

		// Linked last, because the maps copy the name, address and handle as they stand now.
		// Changing one of them later without updating the map would leave a stale key.
		link(symbol);
		return &symbol;
	}

	// Stores the demangled name as the symbol's name, which is also the key in the name map, and
	// keeps the mangled one in raw_name. If demangling is turned off, has no function to call or
	// yields nothing, the name goes in as given and raw_name is not set.
	template <typename Kind>
	Outcome<Kind*> SymbolKindList<Kind>::add_demangled(std::string name, SymbolHandle<SymbolSource> source,
		const Module* module, std::uint32_t address, std::uint32_t importer_flags, const DemanglerFunctions& demangler)
		requires(std::is_same_v<Kind, Function> || std::is_same_v<Kind, GlobalVariable>)
	{
		std::string demangled;
		if ((importer_flags & KEEP_MANGLED_NAMES) == 0 && demangler.demangle_name)
		{
			int options = 0;
			if (importer_flags & DEMANGLE_WITH_PARAMETERS)
				options |= DEMANGLER_OPTION_PARAMETERS;
			if (importer_flags & DEMANGLE_WITH_RETURN_TYPE)
				options |= DEMANGLER_OPTION_RETURN_TYPE_AFTER;
			if (char* text = demangler.demangle_name(name.c_str(), options))
			{
				demangled = text;
				// The demangler hands over a malloc buffer, so its text is copied into the string
				// before the buffer is released.
				std::free(text);
			}
		}

		if (demangled.empty())
			return add(std::move(name), address, source, module);

		// The demangled text is passed on and the original held back, since it is still needed for
		// raw_name once the symbol exists.
		Outcome<Kind*> symbol = add(demangled, address, source, module);
		// The constraint already limits this to the kinds with a raw name; clang 14 compiles the
		// body for every kind the list is instantiated for all the same.
		if constexpr (std::is_same_v<Kind, Function> || std::is_same_v<Kind, GlobalVariable>)
		{
			if (symbol.success())
				(*symbol)->raw_name = std::move(name);
		}
		return symbol;
	}

	// Changes the address and the map entry together; the old entry must go first, as it is looked
	// up by the address still stored in the symbol. The new address is taken as final, with no
	// module base added, and NO_ADDRESS leaves the function out of the map. False means the handle
	// was not found; an unchanged address counts as success. The list order is unaffected, being
	// by handle.
	template <typename Kind>
	bool SymbolKindList<Kind>::move_symbol(Handle handle, std::uint32_t new_address)
		requires std::is_same_v<Kind, Function>
	{
		Kind* symbol = find_by_handle(handle);
		if (!symbol)
			return false;
		if (symbol->m_address == new_address)
			return true;
		unlink_address(*symbol);
		symbol->m_address = new_address;
		if (new_address != NO_ADDRESS)
			m_address_map.emplace(new_address, handle);
		return true;
	}

	// Symbols may share an address, so the entry is picked by handle among those with the same
	// key. Erasing by key alone would also unlink the neighbours.
	template <typename Kind>
	void SymbolKindList<Kind>::unlink_address(const Kind& symbol)
	{
		if (symbol.m_address == NO_ADDRESS)
			return;
		const auto [first, last] = m_address_map.equal_range(symbol.m_address);
		for (auto it = first; it != last; ++it)
		{
			if (it->second.value == symbol.m_handle)
			{
				m_address_map.erase(it);
				return;
			}
		}
	}

	template <typename Kind>
	void SymbolKindList<Kind>::link(const Kind& symbol)
	{
		// A multimap places a new entry after the entries with an equal key.
		if constexpr (Kind::ADDRESS_MAP)
		{
			// Symbols without an address stay out of the map, so the address queries do not meet
			// NO_ADDRESS as a key.
			if (symbol.m_address != NO_ADDRESS)
				m_address_map.emplace(symbol.m_address, Handle(symbol.m_handle));
		}
		if constexpr (Kind::NAME_MAP)
			m_name_map.emplace(symbol.m_name, Handle(symbol.m_handle));
	}

	// Moves the symbols of the other list into this one and leaves the other empty. Handles keep
	// their values, so references held by other symbols stay good, but pointers into either list
	// do not. The self-check matters: without it, the list would be emptied by its own clear.
	template <typename Kind>
	void SymbolKindList<Kind>::merge_from(SymbolKindList& other)
	{
		if (&other == this)
			return;
		// The maps are rebuilt from nothing as symbols are placed, so entries with an equal key
		// end up in handle order, whichever side they came from.
		m_address_map.clear();
		m_name_map.clear();

		std::vector<Kind> lhs = std::move(m_symbols);
		std::vector<Kind> rhs = std::move(other.m_symbols);
		other.clear();
		m_symbols = std::vector<Kind>();
		m_symbols.reserve(lhs.size() + rhs.size());

		// Both sides are sorted by handle and handles are unique in the process.
		std::size_t l = 0;
		std::size_t r = 0;
		while (l < lhs.size() || r < rhs.size())
		{
			// Takes the left symbol when the right side is used up or the left handle is smaller.
			// Handles 1, 4 and 2, 3 merge to 1, 2, 3, 4, which keeps the binary search in
			// find_by_handle working.
			const bool take_left = r == rhs.size() || (l < lhs.size() && lhs[l].m_handle < rhs[r].m_handle);
			Kind& symbol = m_symbols.emplace_back(std::move(take_left ? lhs[l++] : rhs[r++]));
			link(symbol);
		}
		// Moving elements out leaves the sizes of lhs and rhs unchanged, so their sum is still the
		// expected count.
		CCC_CHECK_FATAL(m_symbols.size() == lhs.size() + rhs.size());
	}

	// Moves unmarked symbols to a new vector in their old order and unlinks the marked ones from
	// the maps. The maps hold handles, not positions, so entries of the kept symbols need no
	// update.
	template <typename Kind>
	void SymbolKindList<Kind>::destroy_marked()
	{
		std::vector<Kind> kept;
		kept.reserve(m_symbols.size());
		for (Kind& symbol : m_symbols)
		{
			if (!symbol.destroy_mark())
			{
				kept.emplace_back(std::move(symbol));
				continue;
			}
			if constexpr (Kind::ADDRESS_MAP)
				unlink_address(symbol);
			if constexpr (Kind::NAME_MAP)
			{
				// The name is still intact here because only kept symbols have been moved from.
				// Names may repeat, so the handle decides which entry goes.
				const auto [first, last] = m_name_map.equal_range(symbol.m_name);
				for (auto it = first; it != last; ++it)
				{
					if (it->second.value == symbol.m_handle)
					{
						m_name_map.erase(it);
						break;
					}
				}
			}
		}
		m_symbols = std::move(kept);
	}

	template <typename Kind>
	void SymbolKindList<Kind>::clear()
	{
		m_address_map.clear();
		m_name_map.clear();
		m_symbols.clear();
	}

	// The member templates are defined in this source file, so other translation units link
	// against these instantiations. A new kind of symbol needs its own line.
	template class SymbolKindList<DataType>;
	template class SymbolKindList<Function>;
	template class SymbolKindList<GlobalVariable>;
	template class SymbolKindList<Label>;
	template class SymbolKindList<LocalVariable>;
	template class SymbolKindList<Module>;
	template class SymbolKindList<ParameterVariable>;
	template class SymbolKindList<Section>;
	template class SymbolKindList<SourceFile>;
	template class SymbolKindList<SymbolSource>;

	// Operations of the kinds.

	namespace
	{
		// Clears the back-references of the old list that still point here, takes the new list
		// over and points every symbol it names here.
		template <typename Listed, typename Owner, typename Handles, typename BackReference>
		void reassign_list(Handles& list, Handles handles, SymbolKindList<Listed>& listed, SymbolHandle<Owner> owner,
			BackReference back_reference)
		{
			// Only back-references that still name this owner are cleared; a symbol since claimed
			// by another owner keeps its new one. Clearing comes before the second loop, so a
			// symbol in both lists ends up pointing here. Handles that no longer resolve are
			// skipped.
			for (const SymbolHandle<Listed> handle : list)
			{
				Listed* symbol = listed.find_by_handle(handle);
				if (symbol && symbol->*back_reference == owner)
					symbol->*back_reference = SymbolHandle<Owner>();
			}
			list = std::move(handles);
			for (const SymbolHandle<Listed> handle : list)
			{
				if (Listed* symbol = listed.find_by_handle(handle))
					symbol->*back_reference = owner;
			}
		}

		// Works as reassign_list, but either list may be absent. An absent new list releases the
		// old symbols and stores no list, while a present but empty one is stored as empty.
		template <typename Listed, typename Owner, typename Handles, typename BackReference>
		void reassign_optional_list(std::optional<Handles>& list, std::optional<Handles> handles,
			SymbolKindList<Listed>& listed, SymbolHandle<Owner> owner, BackReference back_reference)
		{
			if (list)
			{
				for (const SymbolHandle<Listed> handle : *list)
				{
					Listed* symbol = listed.find_by_handle(handle);
					if (symbol && symbol->*back_reference == owner)
						symbol->*back_reference = SymbolHandle<Owner>();
				}
			}
			list = std::move(handles);
			if (list)
			{
				for (const SymbolHandle<Listed> handle : *list)
				{
					if (Listed* symbol = listed.find_by_handle(handle))
						symbol->*back_reference = owner;
				}
			}
		}

		constexpr std::array<std::string_view, 10> DATA_SECTION_NAMES = {
			".bss", ".data", ".lit", ".lita", ".lit4", ".lit8", ".rdata", ".rodata", ".sbss", ".sdata"};
	} // namespace

	// Only sets marks; the variables remain until the lists are swept. Handles whose symbols are
	// already gone are passed over.
	void Function::mark_children(SymbolDatabase* database) const
	{
		if (!database)
			return;
		if (parameters)
		{
			for (const SymbolHandle<ParameterVariable> handle : *parameters)
			{
				if (ParameterVariable* variable = database->parameter_variables.find_by_handle(handle))
					variable->mark_for_destruction();
			}
		}
		if (locals)
		{
			for (const SymbolHandle<LocalVariable> handle : *locals)
			{
				if (LocalVariable* variable = database->local_variables.find_by_handle(handle))
					variable->mark_for_destruction();
			}
		}
	}

	void Function::assign_parameter_variables(std::optional<std::vector<SymbolHandle<ParameterVariable>>> handles,
		SymbolDatabase& database)
	{
		reassign_optional_list(parameters, std::move(handles), database.parameter_variables, handle(),
			&ParameterVariable::function);
	}

	void Function::assign_local_variables(std::optional<std::vector<SymbolHandle<LocalVariable>>> handles,
		SymbolDatabase& database)
	{
		reassign_optional_list(locals, std::move(handles), database.local_variables, handle(), &LocalVariable::function);
	}

	// Reaches the parameters and locals too, by way of each function's own mark_children.
	void SourceFile::mark_children(SymbolDatabase* database) const
	{
		if (!database)
			return;
		for (const SymbolHandle<Function> handle : function_handles)
		{
			if (Function* function = database->functions.find_by_handle(handle))
			{
				function->mark_for_destruction();
				function->mark_children(database);
			}
		}
		for (const SymbolHandle<GlobalVariable> handle : global_handles)
		{
			if (GlobalVariable* variable = database->global_variables.find_by_handle(handle))
				variable->mark_for_destruction();
		}
	}

	void SourceFile::assign_functions(std::vector<SymbolHandle<Function>> handles, SymbolDatabase& database)
	{
		reassign_list(function_handles, std::move(handles), database.functions, handle(), &Function::source_file);
	}

	void SourceFile::assign_global_variables(std::vector<SymbolHandle<GlobalVariable>> handles,
		SymbolDatabase& database)
	{
		reassign_list(global_handles, std::move(handles), database.global_variables, handle(),
			&GlobalVariable::source_file);
	}

	bool Section::is_code_section() const { return name() == ".text"; }

	// Matches whole names only, so a name such as ".data.x" is not a data section.
	bool Section::is_data_section() const
	{
		return std::find(DATA_SECTION_NAMES.begin(), DATA_SECTION_NAMES.end(), name()) != DATA_SECTION_NAMES.end();
	}

	// Both parts must agree. An origin without a module takes in only symbols that have no module,
	// not those of any module.
	bool SymbolOrigin::includes(const Symbol& symbol) const
	{
		const SymbolHandle<Module> module_handle = module ? module->handle() : SymbolHandle<Module>();
		return symbol.source() == source && symbol.module() == module_handle;
	}

	// The database.

	template <typename Visit>
	void SymbolDatabase::for_each_list(Visit visit)
	{
		// Sweeping and clearing go through this list, so a kind left out would keep its marked
		// symbols and survive clear_all.
		visit(data_types);
		visit(functions);
		visit(global_variables);
		visit(labels);
		visit(local_variables);
		visit(modules);
		visit(parameter_variables);
		visit(sections);
		visit(source_files);
		visit(symbol_sources);
	}

	namespace
	{
		// Visits the kinds the queries search, in their order, until the visitor says stop.
		template <typename Visit>
		void visit_searched_kinds(const SymbolDatabase& database, SymbolKindFlags kinds, Visit visit)
		{
			// The order of these tests is the precedence between kinds when a visitor stops at its
			// first hit: a function wins over a label at the same address. Data types, modules,
			// parameters and symbol sources are not searched, whatever kinds holds.
			if ((kinds & FUNCTION) && visit(database.functions))
				return;
			if ((kinds & GLOBAL_VARIABLE) && visit(database.global_variables))
				return;
			if ((kinds & LABEL) && visit(database.labels))
				return;
			if ((kinds & LOCAL_VARIABLE) && visit(database.local_variables))
				return;
			if ((kinds & SECTION) && visit(database.sections))
				return;
			if ((kinds & SOURCE_FILE) && visit(database.source_files))
				return;
		}
	} // namespace

	std::uint32_t SymbolDatabase::size_signature() const
	{
		std::uint32_t total = 0;
		for (const std::int32_t size : {data_types.size(), functions.size(), global_variables.size(), labels.size(),
				 local_variables.size(), modules.size(), parameter_variables.size(), sections.size(), source_files.size(),
				 symbol_sources.size()})
			total += static_cast<std::uint32_t>(size);
		return total;
	}

	// A kind with nothing at the address gives an invalid handle, which find_by_handle turns into
	// null, and the search moves on. found_kind is written only on a hit, so callers must not read
	// it after a null result.
	const Symbol* SymbolDatabase::any_symbol_starting_at(std::uint32_t address, SymbolKindFlags kinds,
		SymbolKindFlags* found_kind) const
	{
		const Symbol* result = nullptr;
		visit_searched_kinds(*this, kinds, [&](const auto& list) {
			using Kind = typename std::remove_cvref_t<decltype(list)>::value_type;
			if (const Kind* symbol = list.find_by_handle(list.handle_at_start_address(address)))
			{
				result = symbol;
				if (found_kind)
					*found_kind = Kind::FLAG;
				return true;
			}
			return false;
		});
		return result;
	}

	// The nearest symbol may be of any searched kind, so the visitor does not stop early. With the
	// next function at 0x200 and the next label at 0x180, the label wins. On a tie the strict
	// comparison keeps the kind visited first. A symbol at the address itself does not count.
	const Symbol* SymbolDatabase::any_symbol_after(std::uint32_t address, SymbolKindFlags kinds,
		SymbolKindFlags* found_kind) const
	{
		const Symbol* result = nullptr;
		visit_searched_kinds(*this, kinds, [&](const auto& list) {
			using Kind = typename std::remove_cvref_t<decltype(list)>::value_type;
			const auto it = list.m_address_map.upper_bound(address);
			if (it == list.m_address_map.end())
				return false;
			const Kind* symbol = list.find_by_handle(it->second);
			if (symbol && (!result || symbol->address() < result->address()))
			{
				result = symbol;
				if (found_kind)
					*found_kind = Kind::FLAG;
			}
			return false;
		});
		return result;
	}

	const Symbol* SymbolDatabase::any_symbol_overlapping(std::uint32_t address, SymbolKindFlags kinds,
		SymbolKindFlags* found_kind) const
	{
		const Symbol* result = nullptr;
		visit_searched_kinds(*this, kinds, [&](const auto& list) {
			using Kind = typename std::remove_cvref_t<decltype(list)>::value_type;
			if (const Kind* symbol = list.find_overlapping(address))
			{
				result = symbol;
				if (found_kind)
					*found_kind = Kind::FLAG;
				return true;
			}
			return false;
		});
		return result;
	}

	// Equal names resolve to the entry linked earliest within a kind, and to the first kind in
	// search order across kinds.
	const Symbol* SymbolDatabase::any_symbol_named(std::string_view name, SymbolKindFlags kinds,
		SymbolKindFlags* found_kind) const
	{
		const Symbol* result = nullptr;
		visit_searched_kinds(*this, kinds, [&](const auto& list) {
			using Kind = typename std::remove_cvref_t<decltype(list)>::value_type;
			const auto it = list.m_name_map.lower_bound(name);
			if (it == list.m_name_map.end() || it->first != name)
				return false;
			if (const Kind* symbol = list.find_by_handle(it->second))
			{
				result = symbol;
				if (found_kind)
					*found_kind = Kind::FLAG;
				return true;
			}
			return false;
		});
		return result;
	}

	Outcome<SymbolHandle<SymbolSource>> SymbolDatabase::source_for_name(std::string_view name)
	{
		// Returns on the first match, so the loop body runs at most once and a new source is added
		// only if the name is unknown.
		for (const SymbolHandle<SymbolSource> handle : symbol_sources.range_for_name(name))
			return handle;
		Outcome<SymbolSource*> source = symbol_sources.add(std::string(name), NO_ADDRESS, SymbolHandle<SymbolSource>(), nullptr);
		CCC_RETURN_IF_ERROR(source);
		return (*source)->handle();
	}

	// No handle is rewritten: handles are unique in the process, so cross-references between the
	// merged lists still resolve. Absorbing a database into itself changes nothing, as merge_from
	// returns at once.
	void SymbolDatabase::absorb(SymbolDatabase&& other)
	{
		data_types.merge_from(other.data_types);
		functions.merge_from(other.functions);
		global_variables.merge_from(other.global_variables);
		labels.merge_from(other.labels);
		local_variables.merge_from(other.local_variables);
		modules.merge_from(other.modules);
		parameter_variables.merge_from(other.parameter_variables);
		sections.merge_from(other.sections);
		source_files.merge_from(other.source_files);
		symbol_sources.merge_from(other.symbol_sources);
	}

	// With cascade, a matching function or source file also takes down the symbols it lists, even
	// those that do not match themselves. Without it, only the matches go.
	template <typename Match>
	void SymbolDatabase::mark_and_sweep(Match match, bool cascade)
	{
		// Every mark is set before the first sweep, so lookups while marking see every symbol.
		for_each_list([&](auto& list) {
			for (auto& symbol : list)
			{
				if (!match(symbol))
					continue;
				symbol.mark_for_destruction();
				if (cascade)
				{
					using Kind = std::remove_cvref_t<decltype(symbol)>;
					if constexpr (std::is_same_v<Kind, Function> || std::is_same_v<Kind, SourceFile>)
						symbol.mark_children(this);
				}
			}
		});
		sweep_marked_symbols();
	}

	void SymbolDatabase::drop_symbols_of_source(SymbolHandle<SymbolSource> source, bool cascade)
	{
		mark_and_sweep([source](const Symbol& symbol) { return symbol.source() == source; }, cascade);
	}

	// An invalid handle matches the symbols that were added without a module.
	void SymbolDatabase::drop_symbols_of_module(SymbolHandle<Module> module, bool cascade)
	{
		mark_and_sweep([module](const Symbol& symbol) { return symbol.module() == module; }, cascade);
	}

	void SymbolDatabase::sweep_marked_symbols()
	{
		for_each_list([](auto& list) { list.destroy_marked(); });
	}

	// The handle counter is not reset, so a handle kept from before finds nothing rather than a
	// newer symbol.
	void SymbolDatabase::clear_all()
	{
		for_each_list([](auto& list) { list.clear(); });
	}

	// Success with a null pointer means the type was merged into an existing one; a non-null
	// pointer is a newly added type. The node must not be null, as it is dereferenced for
	// comparison and later merges require each stored type to have a tree.
	Outcome<DataType*> SymbolDatabase::create_or_merge_data_type(std::unique_ptr<ast::Node> node,
		StabsTypeNumber number, std::string name, SourceFile& source_file, const SymbolOrigin& origin)
	{
		std::vector<SymbolHandle<DataType>> same_name;
		for (const SymbolHandle<DataType> handle : data_types.range_for_name(name))
			same_name.push_back(handle);

		const char* mismatch = nullptr;
		for (const SymbolHandle<DataType> handle : same_name)
		{
			DataType* existing_type = data_types.find_by_handle(handle);
			CCC_CHECK_FATAL(existing_type);
			// Types of the same name from another source or module are neither merged nor given a
			// mismatch reason.
			if (!origin.includes(*existing_type))
				continue;
			CCC_CHECK_FATAL(existing_type->type());

			const ast::CompareResult result = ast::compare_nodes(*existing_type->type(), *node, this, true);
			if (result.verdict == ast::DIFFERENT)
			{
				// Anonymous enums differ from one another all the time: no reason worth keeping.
				if (!(existing_type->type()->descriptor == ast::ENUM && name.empty()))
				{
					existing_type->mismatch_reason = ast::compare_mismatch_to_string(result.mismatch);
					// The last reason found is carried to the new type as well. If two existing
					// versions both differ from the node, each records its own reason and the
					// third version gets that of the second.
					mismatch = existing_type->mismatch_reason;
				}
				continue;
			}

			existing_type->defining_files.push_back(source_file.handle());
			// A negative type number means there is none to record. Otherwise the file's number is
			// mapped to the surviving symbol, so later references by number reach the merged type.
			if (number.type >= 0)
				source_file.type_numbers[number] = existing_type->handle();
			// The incoming tree replaces the stored one, but the symbol and its handle stay, so
			// existing references see the preferred version.
			if (result.verdict == ast::EQUAL_PREFER_RIGHT)
				existing_type->assign_type(std::move(node));
			return static_cast<DataType*>(nullptr);
		}

		Outcome<DataType*> created = data_types.add(std::move(name), NO_ADDRESS, origin.source, origin.module);
		CCC_RETURN_IF_ERROR(created);
		DataType* data_type = *created;
		data_type->defining_files = {source_file.handle()};
		if (number.type >= 0)
			source_file.type_numbers[number] = data_type->handle();
		data_type->mismatch_reason = mismatch;
		data_type->assign_type(std::move(node));
		return data_type;
	}
} // namespace ccc
