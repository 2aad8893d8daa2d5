/*
 * Decodes the 16-byte records of an ELF symbol table for three uses: the code layout that function
 * addresses are checked against, the import into the symbol database, and a printed listing. Each
 * walks the table up to its size divided by 16, so a partial record at the end is ignored. The
 * layout reader tolerates bad input and returns what it has gathered. The import and the listing
 * stop with a failure at the first name they cannot read, and do not undo what they have already
 * added or printed.
 */
#include "ccc/elf_symtab.h"

#include "ccc/elf.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ccc
{
	namespace
	{
		constexpr std::size_t SYMBOL_SIZE = 16;

		enum SymbolType : std::uint8_t
		{
			STT_NOTYPE = 0,
			STT_OBJECT = 1,
			STT_FUNC = 2,
			STT_FILE = 4,
		};
		constexpr std::uint8_t VISIBILITY_MASK = 3;
		constexpr std::uint32_t SHF_EXECINSTR = 0x4;
		constexpr std::uint8_t VISIBILITY_DEFAULT = 0;

		// Indexed by the low four bits of st_info, which reach 15; name_in() covers the values
		// past the end of the table.
		constexpr std::array<const char*, 11> TYPE_NAMES = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON",
			"TLS", "NUM", "ERROR", "ERROR", "GNU_IFUNC"};
		constexpr std::array<const char*, 11> BINDING_NAMES = {"LOCAL", "GLOBAL", "WEAK", "NUM", "ERROR", "ERROR",
			"ERROR", "ERROR", "ERROR", "ERROR", "GNU_UNIQUE"};
		constexpr std::array<const char*, 4> VISIBILITY_NAMES = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};

		// The labels a compiler leaves to mark its output, which the function scanner passes over.
		constexpr std::array<std::string_view, 3> COMPILER_MARKERS = {
			"gcc2_compiled.", "__gnu_compiled_c", "__gnu_compiled_cplusplus"};

		struct ElfSymbol
		{
			std::uint32_t st_name;
			std::uint32_t st_value;
			std::uint32_t st_size;
			std::uint8_t st_info;
			std::uint8_t st_other;
			std::uint16_t st_shndx;

			// An st_info of 0x12 splits into type 2, a function, and binding 1, global.
			std::uint8_t type() const { return st_info & 0xF; }
			std::uint8_t binding() const { return st_info >> 4; }
			std::uint8_t visibility() const { return st_other & VISIBILITY_MASK; }
		};

		// Does no bounds check: the index must be below the table size divided by SYMBOL_SIZE.
		// Building the fields from single bytes keeps the result independent of the host's byte
		// order and alignment.
		ElfSymbol read_symbol(std::span<const std::uint8_t> symtab, std::size_t index)
		{
			const std::uint8_t* p = symtab.data() + index * SYMBOL_SIZE;
			auto word = [p](int at) {
				return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
					   (static_cast<std::uint32_t>(p[at + 2]) << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
			};
			return {word(0), word(4), word(8), p[12], p[13], static_cast<std::uint16_t>(p[14] | (p[15] << 8))};
		}

		template <std::size_t Size>
		const char* name_in(const std::array<const char*, Size>& names, std::uint8_t value)
		{
			return value < Size ? names[value] : "ERROR";
		}

		// Labels are not consulted, so a label at an address does not keep another symbol from
		// being imported there.
		bool starts_known_symbol(const SymbolDatabase& database, std::uint32_t address)
		{
			return database.functions.handle_at_start_address(address).valid() ||
				   database.global_variables.handle_at_start_address(address).valid() ||
				   database.local_variables.handle_at_start_address(address).valid();
		}
	} // namespace

	// Makes two independent tests, each skipped when the ELF file gives nothing to test against:
	// no executable ranges, or no function of that name. The texts are constants that complete a
	// sentence beginning with "the address".
	const char* ElfTextLayout::misplacement(std::string_view name, std::uint32_t address) const
	{
		if (!executable_sections.empty() && std::none_of(executable_sections.begin(), executable_sections.end(),
												 [&](const Range& range) { return address >= range.start && address < range.end; }))
			return "lies outside the executable sections";
		// A name may have several addresses, and matching one of them is enough. With entries at
		// 0x1000 and 0x2000, address 0x2000 is accepted and 0x1800 is not.
		const auto [first, last] = function_addresses.equal_range(name);
		if (first != last && std::none_of(first, last, [&](const auto& entry) { return entry.second == address; }))
			return "is not where the ELF symbol table places the function";
		return nullptr;
	}

	ElfTextLayout read_elf_text_layout(const ElfImage& elf)
	{
		ElfTextLayout layout;
		for (const ElfSection& section : elf.sections)
		{
			const ElfSectionHeader& header = section.header;
			if ((header.sh_flags & SHF_EXECINSTR) && header.sh_addr != 0 && header.sh_size != 0)
			{
				// The end is summed in 64 bits and capped: start 0xFFFFF000 with size 0x2000 would
				// end at 0x100001000 and becomes 0xFFFFFFFF instead of wrapping to a small number.
				const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(header.sh_addr) + header.sh_size,
					std::uint64_t{0xFFFFFFFF});
				layout.executable_sections.push_back({header.sh_addr, static_cast<std::uint32_t>(end)});
			}
		}

		const ElfSection* symtab = elf.lookup_section(".symtab");
		// sh_link is the index of the string table's section, and index 0 is the reserved null
		// section. The early return still hands back the executable ranges found above.
		if (!symtab || symtab->header.sh_link == 0 || symtab->header.sh_link >= elf.sections.size())
			return layout;
		const std::optional<std::span<const std::uint8_t>> symbols = elf.section_bytes(*symtab);
		const std::optional<std::span<const std::uint8_t>> strings = elf.section_bytes(elf.sections[symtab->header.sh_link]);
		if (!symbols || !strings)
			return layout;
		for (std::size_t i = 0; i < symbols->size() / SYMBOL_SIZE; i++)
		{
			const ElfSymbol symbol = read_symbol(*symbols, i);
			if (symbol.type() != STT_FUNC)
				continue;
			// Unreadable and empty names are left out instead of failing. The multimap keeps each
			// address of a repeated name.
			if (const std::optional<std::string_view> name = get_string(*strings, symbol.st_name); name && !name->empty())
				layout.function_addresses.emplace(std::string(*name), symbol.st_value);
		}
		return layout;
	}

	Outcome<void> import_elf_symtab(SymbolDatabase& database, const SymbolOrigin& origin,
		std::span<const std::uint8_t> symtab, std::span<const std::uint8_t> strtab, std::uint32_t importer_flags,
		const DemanglerFunctions& demangler)
	{
		const std::size_t count = symtab.size() / SYMBOL_SIZE;
		for (std::size_t i = 0; i < count; i++)
		{
			const ElfSymbol symbol = read_symbol(symtab, i);
			// Symbols with value 0 or all ones, and those with internal, hidden or protected
			// visibility, are not imported.
			if (symbol.st_value == 0 || symbol.st_value == 0xFFFFFFFF || symbol.visibility() != VISIBILITY_DEFAULT)
				continue;
			// Tested before the name is read, so an unreadable name on a symbol skipped here does
			// not fail the import.
			if ((importer_flags & SKIP_SAME_ADDRESS_CHECK) == 0 && starts_known_symbol(database, symbol.st_value))
				continue;

			const std::optional<std::string_view> name = get_string(strtab, symbol.st_name);
			if (!name)
				return CCC_FAILURE("Symbol string out of range.");

			switch (symbol.type())
			{
				case STT_NOTYPE:
				case STT_OBJECT:
				{
					// Only an object with a size becomes a global variable. One of size 0 falls
					// through to the label code, as untyped symbols do.
					if (symbol.type() == STT_OBJECT && symbol.st_size != 0)
					{
						Outcome<GlobalVariable*> global = database.global_variables.add_demangled(std::string(*name),
							origin.source, origin.module, symbol.st_value, importer_flags, demangler);
						CCC_RETURN_IF_ERROR(global);
						(*global)->set_size(symbol.st_size);
						break;
					}
					Outcome<Label*> label =
						database.labels.add_at(std::string(*name), origin.source, origin.module, symbol.st_value);
					CCC_RETURN_IF_ERROR(label);
					// Only untyped symbols can be compiler markers; an object of size 0 with the
					// same name stays an ordinary label.
					if (symbol.type() == STT_NOTYPE)
					{
						for (const std::string_view marker : COMPILER_MARKERS)
							(*label)->compiler_marker |= *name == marker;
					}
					break;
				}
				case STT_FUNC:
				{
					Outcome<Function*> function = database.functions.add_demangled(std::string(*name), origin.source,
						origin.module, symbol.st_value, importer_flags, demangler);
					CCC_RETURN_IF_ERROR(function);
					(*function)->set_size(symbol.st_size);
					break;
				}
				case STT_FILE:
				{
					Outcome<SourceFile*> file =
						database.source_files.add_named(std::string(*name), origin.source, origin.module);
					CCC_RETURN_IF_ERROR(file);
					break;
				}
				// Section, common, thread-local and other types add nothing to the database and
				// are not errors.
				default:
					break;
			}
		}
		return {};
	}

	Outcome<void> print_elf_symtab(std::FILE* out, std::span<const std::uint8_t> symtab,
		std::span<const std::uint8_t> strtab)
	{
		std::fprintf(out, "ELF SYMBOLS:\n");
		std::fprintf(out, "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n");
		const std::size_t count = symtab.size() / SYMBOL_SIZE;
		for (std::size_t i = 0; i < count; i++)
		{
			// The listing applies none of the import's filters, so symbols the import leaves out
			// show up here too.
			const ElfSymbol symbol = read_symbol(symtab, i);
			const std::optional<std::string_view> name = get_string(strtab, symbol.st_name);
			if (!name)
				return CCC_FAILURE("Symbol string out of range.");
			// %s needs a terminated string, which a string view does not promise, hence the copy.
			const std::string text(*name);
			// The visibility is masked to 0 to 3, so it can index its four names directly, while
			// type and binding need name_in().
			std::fprintf(out, "%6u: %08x %5u %-7s %-7s %-7s %3u %s\n", static_cast<unsigned>(i), symbol.st_value,
				symbol.st_size, name_in(TYPE_NAMES, symbol.type()), name_in(BINDING_NAMES, symbol.binding()),
				VISIBILITY_NAMES[symbol.visibility()], static_cast<unsigned>(symbol.st_shndx), text.c_str());
		}
		return {};
	}
} // namespace ccc
