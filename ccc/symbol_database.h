#pragma once

#include "ccc/importer_flags.h"
#include "ccc/util.h"

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The symbol database: ten lists, one per kind of symbol, each sorted by handle with maps from
// name and start address to handle. Handles come from ten process-wide counters that only grow,
// so symbols made in different databases (on different threads) never collide and whole
// databases merge without renumbering. Symbols refer to one another by handle only: a pointer
// to a symbol stays valid only until its list next gains or loses symbols.
namespace ccc
{
	namespace ast
	{
		struct Node;
	}

	class SymbolDatabase;

	constexpr std::uint32_t NO_ADDRESS = 0xFFFFFFFF;
	constexpr std::uint32_t NO_HANDLE = 0xFFFFFFFF;

	// Names one symbol within its kind; all ones names none.
	template <typename Kind>
	struct SymbolHandle
	{
		std::uint32_t value = NO_HANDLE;

		SymbolHandle() = default;
		explicit SymbolHandle(std::uint32_t handle)
			: value(handle)
		{
		}

		bool valid() const { return value != NO_HANDLE; }
		auto operator<=>(const SymbolHandle&) const = default;
	};

	// A STABS type number: file index, then type index; a negative type index means none.
	struct StabsTypeNumber
	{
		std::int32_t file = -1;
		std::int32_t type = -1;

		bool valid() const { return type >= 0; }
		auto operator<=>(const StabsTypeNumber&) const = default;
	};

	struct DataType;
	struct Function;
	struct GlobalVariable;
	struct Label;
	struct LocalVariable;
	struct Module;
	struct ParameterVariable;
	struct Section;
	struct SourceFile;
	struct SymbolSource;

	// One bit per kind, in list order.
	using SymbolKindFlags = std::uint32_t;
	enum : SymbolKindFlags
	{
		DATA_TYPE = 1u << 0,
		FUNCTION = 1u << 1,
		GLOBAL_VARIABLE = 1u << 2,
		LABEL = 1u << 3,
		LOCAL_VARIABLE = 1u << 4,
		MODULE = 1u << 5,
		PARAMETER_VARIABLE = 1u << 6,
		SECTION = 1u << 7,
		SOURCE_FILE = 1u << 8,
		SYMBOL_SOURCE = 1u << 9,
		ALL_SYMBOL_KINDS = 0xFFFFFFFF,
	};

	// Where a global variable or a static local lives (the .mdebug storage classes).
	enum GlobalLocation : std::uint32_t
	{
		NIL = 0,
		DATA = 1,
		BSS = 2,
		ABS = 3,
		SDATA = 4,
		SBSS = 5,
		RDATA = 6,
		COMMON = 7,
		SCOMMON = 8,
		SUNDEFINED = 9,
	};

	struct GlobalStorage
	{
		GlobalLocation location = NIL;
		bool operator==(const GlobalStorage&) const = default;
	};

	struct RegisterStorage
	{
		std::int32_t register_number = -1;
		// The register holds the value's address.
		bool by_reference = false;
		bool operator==(const RegisterStorage&) const = default;
	};

	struct StackStorage
	{
		std::int32_t stack_offset = 0;
		bool operator==(const StackStorage&) const = default;
	};

	using LocalStorage = std::variant<GlobalStorage, RegisterStorage, StackStorage>;
	using ParameterStorage = std::variant<RegisterStorage, StackStorage>;

	// The fields every kind begins with. Name and address are kept in step with the list's maps,
	// so they change only through the list.
	class Symbol
	{
	public:
		Symbol();
		Symbol(Symbol&& rhs) noexcept;
		Symbol& operator=(Symbol&& rhs) noexcept;
		~Symbol();

		std::uint32_t raw_handle() const { return m_handle; }
		SymbolHandle<SymbolSource> source() const { return m_source; }
		SymbolHandle<Module> module() const { return m_module; }
		std::uint32_t address() const { return m_address; }
		std::uint32_t size() const { return m_size; }
		void set_size(std::uint32_t size) { m_size = size; }
		const std::string& name() const { return m_name; }

		ast::Node* type() { return m_type.get(); }
		const ast::Node* type() const { return m_type.get(); }
		// Frees the previous tree; counts the assignment even when the node is empty.
		void assign_type(std::unique_ptr<ast::Node> type);
		std::uint32_t type_revision() const { return m_revision_and_mark & TYPE_REVISION_MASK; }

		bool destroy_mark() const { return (m_revision_and_mark & DESTROY_MARK) != 0; }
		void mark_for_destruction() { m_revision_and_mark |= DESTROY_MARK; }

	protected:
		template <typename Kind>
		friend class SymbolKindList;

		static constexpr std::uint32_t DESTROY_MARK = 0x80000000;
		static constexpr std::uint32_t TYPE_REVISION_MASK = 0x7FFFFFFF;

		std::uint32_t m_handle = NO_HANDLE;
		SymbolHandle<SymbolSource> m_source;
		std::uint32_t m_address = NO_ADDRESS;
		std::uint32_t m_size = 0;
		std::string m_name;
		std::unique_ptr<ast::Node> m_type;
		std::uint32_t m_revision_and_mark = 0;
		SymbolHandle<Module> m_module;
	};

	// Gives each kind its typed handle.
	template <typename Kind>
	class SymbolOfKind : public Symbol
	{
	public:
		SymbolHandle<Kind> handle() const { return SymbolHandle<Kind>(m_handle); }
	};

	struct LineEntry
	{
		std::uint32_t address = 0;
		std::int32_t line = 0;
	};

	struct SubfileEntry
	{
		std::uint32_t address = 0;
		std::string path;
	};

	struct DataType : SymbolOfKind<DataType>
	{
		static constexpr const char* KIND_NAME = "Data Type";
		static constexpr SymbolKindFlags FLAG = DATA_TYPE;
		static constexpr bool NAME_MAP = true;
		static constexpr bool ADDRESS_MAP = false;

		std::vector<SymbolHandle<SourceFile>> defining_files;
		// Why a same-named definition of another file differed (static text), or null.
		const char* mismatch_reason = nullptr;
		// Made for a type name that no file defines.
		bool placeholder = false;
		bool single_file = false;
	};

	struct Function : SymbolOfKind<Function>
	{
		static constexpr const char* KIND_NAME = "Function";
		static constexpr SymbolKindFlags FLAG = FUNCTION;
		static constexpr bool NAME_MAP = true;
		static constexpr bool ADDRESS_MAP = true;

		// The raw name when the name was demangled.
		const std::string& effective_name() const { return raw_name.empty() ? m_name : raw_name; }
		void set_hash_value(std::uint32_t hash) { code_hash = hash; }
		// Marks the function's parameter and local variables for destruction.
		void mark_children(SymbolDatabase* database) const;
		// Replace the lists and keep every listed variable's function handle in step.
		void assign_parameter_variables(std::optional<std::vector<SymbolHandle<ParameterVariable>>> handles,
			SymbolDatabase& database);
		void assign_local_variables(std::optional<std::vector<SymbolHandle<LocalVariable>>> handles,
			SymbolDatabase& database);

		std::string subfile_path;
		std::uint32_t storage_class = 0;
		std::int32_t frame_size = -1;
		std::vector<LineEntry> line_table;
		std::vector<SubfileEntry> subfiles;
		bool never_returns = false;
		SymbolHandle<SourceFile> source_file;
		std::optional<std::vector<SymbolHandle<ParameterVariable>>> parameters;
		std::optional<std::vector<SymbolHandle<LocalVariable>>> locals;
		std::string raw_name;
		std::uint32_t code_hash = 0;
	};

	struct GlobalVariable : SymbolOfKind<GlobalVariable>
	{
		static constexpr const char* KIND_NAME = "Global Variable";
		static constexpr SymbolKindFlags FLAG = GLOBAL_VARIABLE;
		static constexpr bool NAME_MAP = true;
		static constexpr bool ADDRESS_MAP = true;

		const std::string& effective_name() const { return raw_name.empty() ? m_name : raw_name; }

		GlobalLocation location = NIL;
		std::uint32_t storage_class = 0;
		SymbolHandle<SourceFile> source_file;
		std::string raw_name;
	};

	struct Label : SymbolOfKind<Label>
	{
		static constexpr const char* KIND_NAME = "Label";
		static constexpr SymbolKindFlags FLAG = LABEL;
		static constexpr bool NAME_MAP = true;
		static constexpr bool ADDRESS_MAP = true;

		// One of the compiler's marker symbols, which the function scanner passes over.
		bool compiler_marker = false;
	};

	struct LocalVariable : SymbolOfKind<LocalVariable>
	{
		static constexpr const char* KIND_NAME = "Local Variable";
		static constexpr SymbolKindFlags FLAG = LOCAL_VARIABLE;
		static constexpr bool NAME_MAP = false;
		static constexpr bool ADDRESS_MAP = true;

		LocalStorage storage;
		std::uint32_t live_start = NO_ADDRESS;
		std::uint32_t live_end = NO_ADDRESS;
		SymbolHandle<Function> function;
	};

	struct Module : SymbolOfKind<Module>
	{
		static constexpr const char* KIND_NAME = "Module";
		static constexpr SymbolKindFlags FLAG = MODULE;
		static constexpr bool NAME_MAP = true;
		static constexpr bool ADDRESS_MAP = false;

		// Registered by the IOP module loader, with the version of its export table.
		bool irx_module = false;
		std::int32_t major_version = -1;
		std::int32_t minor_version = -1;
	};

	struct ParameterVariable : SymbolOfKind<ParameterVariable>
	{
		static constexpr const char* KIND_NAME = "Parameter Variable";
		static constexpr SymbolKindFlags FLAG = PARAMETER_VARIABLE;
		static constexpr bool NAME_MAP = false;
		static constexpr bool ADDRESS_MAP = false;

		ParameterStorage storage;
		SymbolHandle<Function> function;
	};

	struct Section : SymbolOfKind<Section>
	{
		static constexpr const char* KIND_NAME = "Section";
		static constexpr SymbolKindFlags FLAG = SECTION;
		static constexpr bool NAME_MAP = true;
		static constexpr bool ADDRESS_MAP = true;

		bool is_code_section() const;
		bool is_data_section() const;
	};

	struct SourceFile : SymbolOfKind<SourceFile>
	{
		static constexpr const char* KIND_NAME = "Source File";
		static constexpr SymbolKindFlags FLAG = SOURCE_FILE;
		static constexpr bool NAME_MAP = true;
		static constexpr bool ADDRESS_MAP = true;

		// Marks the file's functions (with their children) and globals for destruction.
		void mark_children(SymbolDatabase* database) const;
		// Replace the lists and keep every listed symbol's source file handle in step.
		void assign_functions(std::vector<SymbolHandle<Function>> handles, SymbolDatabase& database);
		void assign_global_variables(std::vector<SymbolHandle<GlobalVariable>> handles, SymbolDatabase& database);

		std::string compile_dir;
		std::string recorded_path;
		std::map<StabsTypeNumber, SymbolHandle<DataType>> type_numbers;
		std::set<std::string> producer_notes;
		std::vector<SymbolHandle<Function>> function_handles;
		std::vector<SymbolHandle<GlobalVariable>> global_handles;
	};

	struct SymbolSource : SymbolOfKind<SymbolSource>
	{
		static constexpr const char* KIND_NAME = "Symbol Source";
		static constexpr SymbolKindFlags FLAG = SYMBOL_SOURCE;
		static constexpr bool NAME_MAP = true;
		static constexpr bool ADDRESS_MAP = false;
	};

	// The importer a symbol belongs to: a symbol source and, optionally, a module.
	struct SymbolOrigin
	{
		SymbolHandle<SymbolSource> source;
		const Module* module = nullptr;

		bool includes(const Symbol& symbol) const;
	};

	// The values of a run of map entries, for range-for. A plain iterator pair: clang 14 cannot
	// instantiate libstdc++ 12's subrange and views, and the project builds with both compilers.
	template <typename MapIterator>
	class MapValueRange
	{
	public:
		class iterator
		{
		public:
			using iterator_category = std::bidirectional_iterator_tag;
			using value_type = typename std::iterator_traits<MapIterator>::value_type::second_type;
			using difference_type = std::ptrdiff_t;
			using pointer = const value_type*;
			using reference = const value_type&;

			iterator() = default;
			explicit iterator(MapIterator entry)
				: m_entry(entry)
			{
			}
			reference operator*() const { return m_entry->second; }
			pointer operator->() const { return &m_entry->second; }
			iterator& operator++()
			{
				++m_entry;
				return *this;
			}
			iterator operator++(int)
			{
				const iterator old = *this;
				++m_entry;
				return old;
			}
			iterator& operator--()
			{
				--m_entry;
				return *this;
			}
			iterator operator--(int)
			{
				const iterator old = *this;
				--m_entry;
				return old;
			}
			bool operator==(const iterator&) const = default;

		private:
			MapIterator m_entry{};
		};

		MapValueRange(MapIterator first, MapIterator last)
			: m_first(first)
			, m_last(last)
		{
		}
		iterator begin() const { return iterator(m_first); }
		iterator end() const { return iterator(m_last); }
		bool empty() const { return m_first == m_last; }

	private:
		MapIterator m_first;
		MapIterator m_last;
	};

	// The symbols of one kind, stored by value and sorted by handle.
	template <typename Kind>
	class SymbolKindList
	{
	public:
		using value_type = Kind;
		using Handle = SymbolHandle<Kind>;
		using AddressMap = std::multimap<std::uint32_t, Handle>;
		using NameMap = std::multimap<std::string, Handle, std::less<>>;

		Kind* find_by_handle(Handle handle);
		const Kind* find_by_handle(Handle handle) const;

		typename std::vector<Kind>::iterator begin_iter() { return m_symbols.begin(); }
		typename std::vector<Kind>::iterator end_iter() { return m_symbols.end(); }
		typename std::vector<Kind>::const_iterator begin_iter() const { return m_symbols.begin(); }
		typename std::vector<Kind>::const_iterator end_iter() const { return m_symbols.end(); }
		// For range-for.
		auto begin() { return begin_iter(); }
		auto end() { return end_iter(); }
		auto begin() const { return begin_iter(); }
		auto end() const { return end_iter(); }

		std::int32_t size() const { return static_cast<std::int32_t>(m_symbols.size()); }
		// Checked access by position in handle order.
		Kind& symbol_at(std::int32_t index) { return m_symbols.at(static_cast<std::size_t>(index)); }
		const Kind& symbol_at(std::int32_t index) const { return m_symbols.at(static_cast<std::size_t>(index)); }

		// The handles of the symbols of exactly that name, oldest first.
		auto range_for_name(std::string_view name) const
		{
			const auto [first, last] = m_name_map.equal_range(name);
			return MapValueRange(first, last);
		}
		// The handles of the symbols that start exactly at the address, oldest first.
		auto address_lower_bound(std::uint32_t address) const
		{
			return MapValueRange(m_address_map.lower_bound(address), m_address_map.upper_bound(address));
		}
		Handle handle_at_start_address(std::uint32_t address) const;
		// The symbol that starts closest at or below the address, when it covers the address.
		Kind* find_overlapping(std::uint32_t address);
		const Kind* find_overlapping(std::uint32_t address) const;

		// A new symbol; with a module, its address is relative to the module's.
		Outcome<Kind*> add(std::string name, std::uint32_t address, SymbolHandle<SymbolSource> source,
			const Module* module);
		Outcome<Kind*> add_named(std::string name, SymbolHandle<SymbolSource> source, const Module* module)
		{
			return add(std::move(name), NO_ADDRESS, source, module);
		}
		// Functions and global variables: created under the demangled name when there is one.
		Outcome<Kind*> add_demangled(std::string name, SymbolHandle<SymbolSource> source, const Module* module,
			std::uint32_t address, std::uint32_t importer_flags, const DemanglerFunctions& demangler)
			requires(std::is_same_v<Kind, Function> || std::is_same_v<Kind, GlobalVariable>);
		// Labels: the argument order of add_demangled, never demangled.
		Outcome<Kind*> add_at(std::string name, SymbolHandle<SymbolSource> source, const Module* module,
			std::uint32_t address)
			requires std::is_same_v<Kind, Label>
		{
			return add(std::move(name), address, source, module);
		}

		// Functions move when the function scanner or the .mdebug importer corrects them.
		bool move_symbol(Handle handle, std::uint32_t new_address)
			requires std::is_same_v<Kind, Function>;
		void unlink_address(const Kind& symbol);

		// Takes over every symbol of the other list, which ends empty.
		void merge_from(SymbolKindList& other);
		void destroy_marked();
		void clear();

		// Sets this kind's process-wide counter, for tests that run the handles out.
		static void set_next_handle_for_testing(std::uint32_t next) { s_next_handle.store(next); }

	private:
		friend class SymbolDatabase;

		static Outcome<std::uint32_t> allocate_handle();
		void link(const Kind& symbol);

		static inline std::atomic<std::uint32_t> s_next_handle{0};

		std::vector<Kind> m_symbols;
		AddressMap m_address_map;
		NameMap m_name_map;
	};

	class SymbolDatabase
	{
	public:
		// In kind order: flag bit n is list n. Destroyed from symbol_sources back to data_types.
		SymbolKindList<DataType> data_types;
		SymbolKindList<Function> functions;
		SymbolKindList<GlobalVariable> global_variables;
		SymbolKindList<Label> labels;
		SymbolKindList<LocalVariable> local_variables;
		SymbolKindList<Module> modules;
		SymbolKindList<ParameterVariable> parameter_variables;
		SymbolKindList<Section> sections;
		SymbolKindList<SourceFile> source_files;
		SymbolKindList<SymbolSource> symbol_sources;

		// The number of symbols of all kinds.
		std::uint32_t size_signature() const;

		// Searches functions, globals, labels, locals, sections and source files (in that order)
		// among the kinds selected; the kind found is written to found_kind when given.
		const Symbol* any_symbol_starting_at(std::uint32_t address, SymbolKindFlags kinds,
			SymbolKindFlags* found_kind = nullptr) const;
		// The symbol with the lowest start above the address; the earlier kind on a tie.
		const Symbol* any_symbol_after(std::uint32_t address, SymbolKindFlags kinds,
			SymbolKindFlags* found_kind = nullptr) const;
		const Symbol* any_symbol_overlapping(std::uint32_t address, SymbolKindFlags kinds,
			SymbolKindFlags* found_kind = nullptr) const;
		const Symbol* any_symbol_named(std::string_view name, SymbolKindFlags kinds,
			SymbolKindFlags* found_kind = nullptr) const;

		// The symbol source of that name, created when there is none.
		Outcome<SymbolHandle<SymbolSource>> source_for_name(std::string_view name);

		// Moves every symbol of the other database in; handles are kept, the other ends empty.
		void absorb(SymbolDatabase&& other);

		// With cascade, symbols that a dropped function or source file lists go too.
		void drop_symbols_of_source(SymbolHandle<SymbolSource> source, bool cascade);
		void drop_symbols_of_module(SymbolHandle<Module> module, bool cascade);
		void sweep_marked_symbols();
		// Handles are not reused afterwards: the counters keep running.
		void clear_all();

		// Adds a data type unless an equal one of the same name and origin exists, in which case
		// the source file is recorded as defining that one. Gives the new data type, or null.
		Outcome<DataType*> create_or_merge_data_type(std::unique_ptr<ast::Node> node, StabsTypeNumber number,
			std::string name, SourceFile& source_file, const SymbolOrigin& origin);

	private:
		template <typename Visit>
		void for_each_list(Visit visit);
		template <typename Match>
		void mark_and_sweep(Match match, bool cascade);
	};
} // namespace ccc
