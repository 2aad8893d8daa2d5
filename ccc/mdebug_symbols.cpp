/*
 * Turns the raw symbols of one file into a list of typed records in the same order, parsing the
 * STABS texts on the way. Texts split over several symbols are joined first, then parsed; paths,
 * block limits and function ends become records without a parsed text. Once the list is complete,
 * a last step marks typedefs and repeated type definitions, which needs all type numbers to be
 * known. Records point at the symbols of the given file, so its symbol vector must outlive them
 * unchanged.
 */
#include "ccc/mdebug_symbols.h"

#include "ccc/importer_flags.h"

#include <cstring>
#include <map>
#include <string>

namespace ccc
{
	namespace
	{
		// These codes have their string run through the STABS parser and may be continued in the
		// next symbol; the strings of other codes are not parsed.
		bool is_stabs_text(StabsCode code)
		{
			switch (code)
			{
				case N_GSYM:
				case N_FUN:
				case N_STSYM:
				case N_LCSYM:
				case N_RSYM:
				case N_LSYM:
				case N_PSYM:
					return true;
				default:
					return false;
			}
		}

		// Codes that carry nothing the importer uses, and are warned about.
		bool is_unhandled(StabsCode code)
		{
			switch (code)
			{
				case N_FNAME:
				case N_MAIN:
				case N_PC:
				case N_NSYMS:
				case N_NOMAP:
				case N_OBJ:
				case N_M2C:
				case N_SLINE:
				case N_DSLINE:
				case N_BSLINE:
				case N_EFD:
				case N_EHDECL:
				case N_CATCH:
				case N_SSYM:
				case N_ENTRY:
				case N_EXCL:
				case N_SCOPE:
				case N_BCOMM:
				case N_ECOMM:
				case N_ECOML:
				case N_NBTEXT:
				case N_NBDATA:
				case N_NBBSS:
				case N_NBSTS:
				case N_NBLCS:
				case N_LENG:
					return true;
				default:
					return false;
			}
		}

		ParsedSymbol make_record(ParsedSymbolKind kind, const MdebugSymbol& raw)
		{
			ParsedSymbol record;
			record.kind = kind;
			record.raw = &raw;
			return record;
		}

		// Marks the records that repeat a type definition, and the typedefs.
		void mark_records(std::vector<ParsedSymbol>& records)
		{
			// Maps a type number to the position of the record that defines it. The first
			// definition stays unless a later one completes it as a forward reference. Positions
			// remain valid because the passes below only change records in place.
			std::map<StabsTypeNumber, std::size_t> index;
			for (std::size_t i = 0; i < records.size(); i++)
			{
				const ParsedSymbol& record = records[i];
				if (record.kind != ParsedSymbolKind::STABS_DEFINITION)
					continue;
				const StabsType& type = *record.stabs.type;
				if (!type.type_number.valid() || !type.descriptor.has_value())
					continue;
				const auto [entry, entered] = index.emplace(type.type_number, i);
				if (!entered && completes_forward_reference(*records[entry->second].stabs.type, type))
					entry->second = i;
			}

			for (ParsedSymbol& record : records)
			{
				// A type without a descriptor also compares unequal to STABS_ENUM, so a typedef
				// that only names a type number counts as a typedef here.
				record.as_typedef = record.kind == ParsedSymbolKind::STABS_DEFINITION &&
									record.stabs.descriptor == STABS_TYPEDEF && record.stabs.type->descriptor != STABS_ENUM;
			}

			for (std::size_t i = 0; i < records.size(); i++)
			{
				ParsedSymbol& record = records[i];
				if (record.kind != ParsedSymbolKind::STABS_DEFINITION ||
					(record.stabs.descriptor != STABS_TYPEDEF && record.stabs.descriptor != STABS_TYPE_NAME))
					continue;
				const StabsType& type = *record.stabs.type;
				if (!type.descriptor.has_value())
				{
					// Only names a type number: a repeat when that number's definition has this name.
					const auto found = index.find(type.type_number);
					if (found != index.end() && records[found->second].stabs.name == record.stabs.name)
						record.duplicate = true;
				}
				else if (*type.descriptor == STABS_TYPE_REFERENCE)
				{
					const StabsType* referenced = type.as<StabsTypeReferenceType>().type.get();
					if (!referenced)
						continue;
					const auto found = index.find(referenced->type_number);
					// A record that refers to its own type number would otherwise be marked as a
					// duplicate of itself.
					if (found == index.end() || found->second == i)
						continue;
					ParsedSymbol& definition = records[found->second];
					// An anonymous struct named by the typedef that follows it.
					if (definition.stabs.name == " ")
					{
						// If type 7 is an anonymous struct and "Point" refers to it, the struct
						// becomes "Point" and the typedef a duplicate. A second typedef "Vec" for
						// type 7 then no longer matches and keeps its own record.
						definition.stabs.name = record.stabs.name;
						definition.as_typedef = true;
						record.duplicate = true;
					}
					if (definition.stabs.name == record.stabs.name)
					{
						definition.as_typedef = true;
						record.duplicate = true;
					}
				}
			}
		}
	} // namespace

	// May clear FAIL_ON_PARSE_PROBLEMS in importer_flags, and as that is a reference, the caller
	// sees the change too.
	Outcome<std::vector<ParsedSymbol>> collect_parsed_symbols(const MdebugFile& file, std::uint32_t& importer_flags)
	{
		std::vector<ParsedSymbol> records;
		std::string continuation;
		for (const MdebugSymbol& symbol : file.symbols)
		{
			if (!symbol.is_stabs())
			{
				records.push_back(make_record(ParsedSymbolKind::PLAIN, symbol));
				continue;
			}

			const StabsCode code = symbol.stabs_code();
			if (is_stabs_text(code))
			{
				const std::size_t length = std::strlen(symbol.string);
				if (length == 0)
				{
					// An empty text can't finish a split one, so pending pieces make it an error.
					// Otherwise an empty N_FUN marks the end of a function, and other empty texts
					// are dropped.
					if (!continuation.empty())
						return CCC_FAILURE("Invalid STABS continuation.");
					if (code == N_FUN)
						records.push_back(make_record(ParsedSymbolKind::FUNCTION_END, symbol));
					continue;
				}
				if (symbol.string[length - 1] == '\\')
				{
					// Kept without its backslash, so "Foo:T1=s4a:\" and "2,0,32;;" join to
					// "Foo:T1=s4a:2,0,32;;". The record made later points at the symbol with the
					// last piece.
					continuation.append(symbol.string, length - 1);
					continue;
				}

				// Declared out here because text and cursor may point into it until the end of
				// this iteration.
				std::string joined;
				const char* text = symbol.string;
				if (!continuation.empty())
				{
					joined = std::move(continuation) + symbol.string;
					continuation.clear();
					text = joined.c_str();
				}

				const char* cursor = text;
				Outcome<StabsSymbol> parsed = parse_stabs_symbol(cursor);
				if (!parsed.success())
				{
					// A compiler bug cuts some texts short: the rest of the file may be just as bad.
					if (parsed.error().message == STABS_TRUNCATED_ERROR_MESSAGE)
					{
						CCC_WARN("%s Symbol string: %s", parsed.error().message.c_str(), text);
						importer_flags &= ~static_cast<std::uint32_t>(FAIL_ON_PARSE_PROBLEMS);
						continue;
					}
					return CCC_FAILURE("%s Symbol string: %s", parsed.error().message.c_str(), text);
				}
				if (*cursor != '\0')
				{
					if (importer_flags & FAIL_ON_PARSE_PROBLEMS)
						return CCC_FAILURE("Unknown data '%s' at the end of the '%s' stab.", cursor, parsed->name.c_str());
					CCC_WARN("Unknown data '%s' at the end of the '%s' stab.", cursor, parsed->name.c_str());
				}

				ParsedSymbol record = make_record(ParsedSymbolKind::STABS_DEFINITION, symbol);
				record.stabs = std::move(*parsed);
				records.push_back(std::move(record));
				continue;
			}

			switch (code)
			{
				case N_SO:
					records.push_back(make_record(ParsedSymbolKind::SOURCE_PATH, symbol));
					break;
				case N_SOL:
					records.push_back(make_record(ParsedSymbolKind::INCLUDED_PATH, symbol));
					break;
				case N_LBRAC:
					records.push_back(make_record(ParsedSymbolKind::BLOCK_BEGIN, symbol));
					break;
				case N_RBRAC:
					records.push_back(make_record(ParsedSymbolKind::BLOCK_END, symbol));
					break;
				// N_STAB, N_OPT, N_BINCL and N_EINCL also land here and are dropped without a
				// warning.
				default:
					if (is_unhandled(code))
						CCC_WARN("Unhandled N_%s symbol: %s", stab_code_name(code), symbol.string);
					break;
			}
		}

		mark_records(records);
		return records;
	}
} // namespace ccc
