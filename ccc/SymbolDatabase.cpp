/*
 * Keeps each kind of symbol in a vector sorted by handle: additions append under a rising number
 * and removals keep the order, so a handle is found by bisection while a name takes a full scan.
 * The database on top finds or creates sources by name and drops a module together with its
 * functions. Clearing empties the lists but leaves the handle counters running, so an old handle
 * does not come to mean a later symbol.
 */
#include "ccc/SymbolDatabase.h"

#include <algorithm>
#include <utility>

namespace ccc
{
	template <typename Symbol>
	Symbol* SymbolKindList<Symbol>::find_by_handle(Handle handle)
	{
		return const_cast<Symbol*>(std::as_const(*this).find_by_handle(handle));
	}

	template <typename Symbol>
	const Symbol* SymbolKindList<Symbol>::find_by_handle(Handle handle) const
	{
		if (!handle.valid())
			return nullptr;
		// Handles grow with every addition and destruction keeps the order: a binary search.
		const auto it = std::lower_bound(m_symbols.begin(), m_symbols.end(), handle.value,
			[](const Symbol& symbol, std::uint32_t value) { return symbol.handle.value < value; });
		// With handles 1, 2 and 5 left, a search for 3 lands on 5; the equality test turns that
		// into null.
		return it != m_symbols.end() && it->handle == handle ? &*it : nullptr;
	}

	template <typename Symbol>
	std::vector<typename SymbolKindList<Symbol>::Handle> SymbolKindList<Symbol>::range_for_name(std::string_view name) const
	{
		std::vector<Handle> handles;
		for (const Symbol& symbol : m_symbols)
		{
			if (symbol.name == name)
				handles.push_back(symbol.handle);
		}
		return handles;
	}

	// The result points into the vector, so the next addition may leave it dangling; keep the
	// handle instead.
	template <typename Symbol>
	Symbol* SymbolKindList<Symbol>::add_named(SymbolHandle<SymbolSource> source, std::string_view name)
	{
		if (m_handlesLeft == 0)
			return nullptr;
		m_handlesLeft--;
		Symbol& symbol = m_symbols.emplace_back();
		symbol.handle.value = m_nextHandle++;
		symbol.name = name;
		if constexpr (!std::is_same_v<Symbol, SymbolSource>)
			symbol.source = source;
		return &symbol;
	}

	// The member templates above are defined only here, so a new kind needs its own instantiation
	// to link.
	template class SymbolKindList<SymbolSource>;
	template class SymbolKindList<Module>;
	template class SymbolKindList<Function>;

	SymbolHandle<SymbolSource> SymbolDatabase::source_for_name(std::string_view name)
	{
		const std::vector<SymbolHandle<SymbolSource>> existing = symbol_sources.range_for_name(name);
		if (!existing.empty())
			return existing.front();
		const SymbolSource* source = symbol_sources.add_named({}, name);
		return source ? source->handle : SymbolHandle<SymbolSource>{};
	}

	void SymbolDatabase::drop_symbols_of_module(SymbolHandle<Module> module)
	{
		if (!module.valid())
			return;
		functions.destroy_if([module](const Function& function) { return function.module == module; });
		modules.destroy_if([module](const Module& m) { return m.handle == module; });
	}

	void SymbolDatabase::clear()
	{
		symbol_sources.clear();
		modules.clear();
		functions.clear();
	}
} // namespace ccc
