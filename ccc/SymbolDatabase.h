#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The symbol database: named symbols of a few kinds, each kind in a list of its own, each symbol
// reached through a handle that stays valid until the symbol is destroyed. Every symbol belongs to
// a symbol source (where it came from) and may belong to a module. So far the kinds the IOP module
// loader fills: sources, modules and functions.
namespace ccc
{
	template <typename Symbol>
	struct SymbolHandle
	{
		// 0 is no symbol.
		std::uint32_t value = 0;

		bool valid() const { return value != 0; }
		bool operator==(const SymbolHandle&) const = default;
	};

	struct SymbolSource
	{
		SymbolHandle<SymbolSource> handle;
		std::string name;
	};

	struct Module
	{
		SymbolHandle<Module> handle;
		std::string name;
		SymbolHandle<SymbolSource> source;
		// A module of the IOP kernel, with the version its export table carries.
		bool is_irx = false;
		std::int32_t version_major = -1;
		std::int32_t version_minor = -1;
	};

	struct Function
	{
		SymbolHandle<Function> handle;
		std::string name;
		SymbolHandle<SymbolSource> source;
		SymbolHandle<Module> module;
		std::uint32_t address = 0;
	};

	// The symbols of one kind, in the order they were added.
	template <typename Symbol>
	class SymbolKindList
	{
	public:
		using Handle = SymbolHandle<Symbol>;

		// Null when no symbol of this kind has the handle.
		Symbol* find_by_handle(Handle handle);
		const Symbol* find_by_handle(Handle handle) const;
		// The handles of the symbols of that name, oldest first.
		std::vector<Handle> range_for_name(std::string_view name) const;

		// A new symbol of that name, or null when the handles have run out.
		Symbol* add_named(SymbolHandle<SymbolSource> source, std::string_view name);
		// A new function of the module (which may be no module) at the address, or null when the
		// handles have run out.
		Symbol* add(SymbolHandle<SymbolSource> source, SymbolHandle<Module> module, std::string_view name,
			std::uint32_t address)
			requires std::is_same_v<Symbol, Function>
		{
			Symbol* symbol = add_named(source, name);
			if (symbol)
			{
				symbol->module = module;
				symbol->address = address;
			}
			return symbol;
		}

		// Destroys every symbol the predicate selects; returns how many.
		template <typename Predicate>
		std::size_t destroy_if(Predicate predicate)
		{
			const std::size_t before = m_symbols.size();
			std::erase_if(m_symbols, predicate);
			return before - m_symbols.size();
		}

		const std::vector<Symbol>& symbols() const { return m_symbols; }
		std::size_t size() const { return m_symbols.size(); }
		void clear() { m_symbols.clear(); }

		// How many handles this list may still hand out; a real database runs out at 2^32 - 1.
		void set_handles_left(std::uint32_t count) { m_handlesLeft = count; }

	private:
		std::vector<Symbol> m_symbols;
		std::uint32_t m_nextHandle = 1;
		std::uint32_t m_handlesLeft = std::numeric_limits<std::uint32_t>::max() - 1;
	};

	class SymbolDatabase
	{
	public:
		SymbolKindList<SymbolSource> symbol_sources;
		SymbolKindList<Module> modules;
		SymbolKindList<Function> functions;

		// The source of that name, created when missing; an invalid handle when it cannot be.
		SymbolHandle<SymbolSource> source_for_name(std::string_view name);

		// Destroys the module and every symbol that belongs to it.
		void drop_symbols_of_module(SymbolHandle<Module> module);

		void clear();
	};
} // namespace ccc
