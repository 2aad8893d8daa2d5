/*
 * Turns lists of files, symbols and procedures into the bytes of a .mdebug section with zeros in
 * front. File, External and PatchHeader only collect; Layout places each table straight after the
 * one before it, and BuildMoved fills the records at those places, adds the two string tables and
 * writes the header last. The string helpers and BuildMoved walk the symbols in the same order and
 * pass over the same ones, so the offsets in the records match the strings. Building leaves the
 * builder's lists unchanged.
 */
#include "MdebugBuilder.h"

namespace kvex::test
{
	namespace
	{
		// Record sizes in the file, not sizeof of a struct: BuildMoved writes each field by hand
		// at its own offset.
		constexpr std::uint32_t kHeaderSize = 96;
		constexpr std::uint32_t kFileDescriptorSize = 72;
		constexpr std::uint32_t kProcedureSize = 52;
		constexpr std::uint32_t kSymbolSize = 12;
		constexpr std::uint32_t kExternalSize = 16;
		constexpr std::uint16_t kMagic = 0x7009;

		// Low byte first. There is no bounds check, so `at` must lie inside a string that already
		// has its full size.
		void Put16(std::string& out, std::size_t at, std::uint16_t value)
		{
			out[at] = static_cast<char>(value);
			out[at + 1] = static_cast<char>(value >> 8);
		}

		void Put32(std::string& out, std::size_t at, std::uint32_t value)
		{
			for (int i = 0; i < 4; i++)
				out[at + i] = static_cast<char>(value >> (8 * i));
		}

		// Type in bits 0-5, storage class in bits 6-10, bit 11 left zero, index in bits 12-31.
		// Values too wide are cut, not reported. Type 6, class 1 and index 2 give 0x2046.
		std::uint32_t Packed(const MdebugSymbolSpec& symbol)
		{
			return (symbol.SymbolType & 0x3F) | ((symbol.StorageClass & 0x1F) << 6) | ((symbol.Index & 0xFFFFF) << 12);
		}

		std::uint32_t SymbolCount(const std::vector<MdebugFileSpec>& files)
		{
			std::uint32_t count = 0;
			for (const MdebugFileSpec& file : files)
				count += static_cast<std::uint32_t>(file.Symbols.size());
			return count;
		}

		std::uint32_t ProcedureCount(const std::vector<MdebugFileSpec>& files)
		{
			std::uint32_t count = 0;
			for (const MdebugFileSpec& file : files)
				count += static_cast<std::uint32_t>(file.Procedures.size());
			return count;
		}

		// The strings of each file, in file order: path first, then each symbol's string.
		std::string LocalStrings(const std::vector<MdebugFileSpec>& files, std::vector<std::uint32_t>* bases)
		{
			std::string strings;
			for (const MdebugFileSpec& file : files)
			{
				// Where this file's strings begin in the whole table; Layout passes null because
				// it needs only the total size.
				if (bases)
					bases->push_back(static_cast<std::uint32_t>(strings.size()));
				strings += file.Path;
				strings.push_back('\0');
				for (const MdebugSymbolSpec& symbol : file.Symbols)
				{
					// Such a symbol points at a place of the caller's choosing, so it adds no
					// string here, and BuildMoved does not advance its running offset for it
					// either.
					if (symbol.StringOffset)
						continue;
					strings += symbol.String;
					strings.push_back('\0');
				}
			}
			return strings;
		}

		std::string ExternalStrings(const std::vector<MdebugSymbolSpec>& externals)
		{
			std::string strings;
			for (const MdebugSymbolSpec& symbol : externals)
			{
				if (symbol.StringOffset)
					continue;
				strings += symbol.String;
				strings.push_back('\0');
			}
			return strings;
		}
	} // namespace

	MdebugSymbolSpec Stab(std::uint32_t code, std::string text, std::int32_t value, std::uint32_t symbolType,
		std::uint32_t storageClass)
	{
		return {std::move(text), value, symbolType, storageClass, ccc::STABS_INDEX_BASE + code};
	}

	MdebugBuilder& MdebugBuilder::File(MdebugFileSpec file)
	{
		m_files.push_back(std::move(file));
		return *this;
	}

	MdebugBuilder& MdebugBuilder::External(MdebugSymbolSpec symbol)
	{
		m_externals.push_back(std::move(symbol));
		return *this;
	}

	MdebugBuilder& MdebugBuilder::PatchHeader(std::function<void(ccc::MdebugSymbolicHeader&)> patch)
	{
		m_patches.push_back(std::move(patch));
		return *this;
	}

	MdebugLayout MdebugBuilder::Layout(std::uint32_t sectionOffset) const
	{
		MdebugLayout layout;
		layout.Header = sectionOffset;
		// With sectionOffset 0x100 and one file "a.c" holding one symbol "x" and no procedures,
		// the symbols start at 0x160, the strings at 0x16c, the file descriptor at 0x172, and the
		// end is 0x1ba. Nothing is aligned between tables.
		layout.ProcedureDescriptors = sectionOffset + kHeaderSize;
		layout.LocalSymbols = layout.ProcedureDescriptors + kProcedureSize * ProcedureCount(m_files);
		layout.LocalStrings = layout.LocalSymbols + kSymbolSize * SymbolCount(m_files);
		layout.FileDescriptors = layout.LocalStrings + static_cast<std::uint32_t>(LocalStrings(m_files, nullptr).size());
		layout.ExternalSymbols = layout.FileDescriptors + kFileDescriptorSize * static_cast<std::uint32_t>(m_files.size());
		layout.ExternalStrings = layout.ExternalSymbols + kExternalSize * static_cast<std::uint32_t>(m_externals.size());
		layout.End = layout.ExternalStrings + static_cast<std::uint32_t>(ExternalStrings(m_externals).size());
		return layout;
	}

	// Every table offset written comes from layoutOffset; sectionOffset only sets how many zeros
	// go in front. Laid out for 0x100 and placed at 0x200, the header still names 0x160 for a
	// table that lies at 0x260.
	std::string MdebugBuilder::BuildMoved(std::uint32_t layoutOffset, std::uint32_t sectionOffset) const
	{
		const MdebugLayout layout = Layout(layoutOffset);
		std::vector<std::uint32_t> bases;
		const std::string localStrings = LocalStrings(m_files, &bases);
		const std::string externalStrings = ExternalStrings(m_externals);

		// Written relative to the layout, then moved to where the section sits.
		std::string section(layout.End - layoutOffset, '\0');
		auto at = [layoutOffset](std::uint32_t fileOffset) { return static_cast<std::size_t>(fileOffset - layoutOffset); };

		std::uint32_t symbolIndex = 0;
		std::uint32_t procedureIndex = 0;
		for (std::size_t f = 0; f < m_files.size(); f++)
		{
			const MdebugFileSpec& file = m_files[f];
			// Symbol strings follow the path and its zero byte: for "a.c" the first is at 4, and
			// after "x" the next is at 6. These offsets are relative to the file's own string
			// base.
			std::uint32_t stringOffset = static_cast<std::uint32_t>(file.Path.size() + 1);
			for (std::size_t s = 0; s < file.Symbols.size(); s++)
			{
				const MdebugSymbolSpec& symbol = file.Symbols[s];
				const std::size_t record = at(layout.LocalSymbols) + kSymbolSize * (symbolIndex + s);
				std::uint32_t offset = 0;
				if (symbol.StringOffset)
					offset = static_cast<std::uint32_t>(*symbol.StringOffset);
				else
				{
					offset = stringOffset;
					stringOffset += static_cast<std::uint32_t>(symbol.String.size() + 1);
				}
				Put32(section, record, offset);
				Put32(section, record + 4, static_cast<std::uint32_t>(symbol.Value));
				Put32(section, record + 8, Packed(symbol));
			}
			for (std::size_t p = 0; p < file.Procedures.size(); p++)
			{
				const ccc::MdebugProcedureDescriptor& pd = file.Procedures[p];
				const std::size_t record = at(layout.ProcedureDescriptors) + kProcedureSize * (procedureIndex + p);
				// Nine words fill bytes 0-35 of the record, two halfwords 36-39 and three words
				// 40-51, which makes the 52 bytes of kProcedureSize.
				const std::uint32_t words[] = {pd.address, pd.symbol_index, static_cast<std::uint32_t>(pd.line_number_entry_index),
					static_cast<std::uint32_t>(pd.saved_register_mask), static_cast<std::uint32_t>(pd.saved_register_offset),
					static_cast<std::uint32_t>(pd.optimization_entry_index),
					static_cast<std::uint32_t>(pd.saved_float_register_mask),
					static_cast<std::uint32_t>(pd.saved_float_register_offset), static_cast<std::uint32_t>(pd.frame_size)};
				for (std::size_t w = 0; w < std::size(words); w++)
					Put32(section, record + 4 * w, words[w]);
				Put16(section, record + 36, static_cast<std::uint16_t>(pd.frame_pointer_register));
				Put16(section, record + 38, static_cast<std::uint16_t>(pd.return_pc_register));
				Put32(section, record + 40, static_cast<std::uint32_t>(pd.line_number_low));
				Put32(section, record + 44, static_cast<std::uint32_t>(pd.line_number_high));
				Put32(section, record + 48, static_cast<std::uint32_t>(pd.line_number_offset));
			}

			const std::size_t descriptor = at(layout.FileDescriptors) + kFileDescriptorSize * f;
			Put32(section, descriptor + 0, file.Address);
			Put32(section, descriptor + 4, static_cast<std::uint32_t>(file.NameOffset.value_or(0)));
			Put32(section, descriptor + 8, static_cast<std::uint32_t>(file.StringBase.value_or(static_cast<std::int32_t>(bases[f]))));
			// After the symbol loop the running offset is the size of all this file's strings,
			// path included.
			Put32(section, descriptor + 12, stringOffset);
			Put32(section, descriptor + 16, static_cast<std::uint32_t>(file.FirstSymbol.value_or(static_cast<std::int32_t>(symbolIndex))));
			Put32(section, descriptor + 20,
				static_cast<std::uint32_t>(file.SymbolCount.value_or(static_cast<std::int32_t>(file.Symbols.size()))));
			Put16(section, descriptor + 40, file.FirstProcedure.value_or(static_cast<std::uint16_t>(procedureIndex)));
			Put16(section, descriptor + 42, file.ProcedureCount.value_or(static_cast<std::uint16_t>(file.Procedures.size())));
			// The bytes not written here (24-39, 44-59 and 61-71) stay zero from the string's
			// construction.
			section[descriptor + 60] = static_cast<char>(file.BigEndian ? 0x80 : 0x00);
			// Counted from the real lists, not from the overriding fields, so a false count in one
			// file does not shift the files after it.
			symbolIndex += static_cast<std::uint32_t>(file.Symbols.size());
			procedureIndex += static_cast<std::uint32_t>(file.Procedures.size());
		}

		// The external strings have no path in front, so their offsets start at 0 and run on
		// across the externals.
		std::uint32_t externalOffset = 0;
		for (std::size_t e = 0; e < m_externals.size(); e++)
		{
			const MdebugSymbolSpec& symbol = m_externals[e];
			const std::size_t record = at(layout.ExternalSymbols) + kExternalSize * e;
			std::uint32_t offset = 0;
			if (symbol.StringOffset)
				offset = static_cast<std::uint32_t>(*symbol.StringOffset);
			else
			{
				offset = externalOffset;
				externalOffset += static_cast<std::uint32_t>(symbol.String.size() + 1);
			}
			// The first four bytes of an external record stay zero; the symbol proper follows
			// them.
			Put32(section, record + 4, offset);
			Put32(section, record + 8, static_cast<std::uint32_t>(symbol.Value));
			Put32(section, record + 12, Packed(symbol));
		}
		// The room was reserved from the same strings, so this replaces equal lengths and shifts
		// nothing behind them.
		section.replace(at(layout.LocalStrings), localStrings.size(), localStrings);
		section.replace(at(layout.ExternalStrings), externalStrings.size(), externalStrings);

		ccc::MdebugSymbolicHeader h;
		h.magic = static_cast<std::int16_t>(kMagic);
		h.procedure_descriptor_count = static_cast<std::int32_t>(ProcedureCount(m_files));
		h.procedure_descriptors_offset = static_cast<std::int32_t>(layout.ProcedureDescriptors);
		h.local_symbol_count = static_cast<std::int32_t>(SymbolCount(m_files));
		h.local_symbols_offset = static_cast<std::int32_t>(layout.LocalSymbols);
		h.local_strings_size = static_cast<std::int32_t>(localStrings.size());
		h.local_strings_offset = static_cast<std::int32_t>(layout.LocalStrings);
		h.file_descriptor_count = static_cast<std::int32_t>(m_files.size());
		h.file_descriptors_offset = static_cast<std::int32_t>(layout.FileDescriptors);
		h.external_strings_size = static_cast<std::int32_t>(externalStrings.size());
		h.external_strings_offset = static_cast<std::int32_t>(layout.ExternalStrings);
		h.external_symbols_count = static_cast<std::int32_t>(m_externals.size());
		h.external_symbols_offset = static_cast<std::int32_t>(layout.ExternalSymbols);
		// Patches run after all the computed values are set, in the order added. They change
		// header bytes only, as the tables are already in place.
		for (const auto& patch : m_patches)
			patch(h);
		Put16(section, 0, static_cast<std::uint16_t>(h.magic));
		Put16(section, 2, static_cast<std::uint16_t>(h.vstamp));
		// In file order: 23 words after the two halfwords, 4 + 23 * 4 = 96 bytes, the size of the
		// header. Moving an entry here moves the field in the file.
		const std::int32_t fields[] = {h.line_number_count, h.line_numbers_size, h.line_numbers_offset,
			h.dense_numbers_count, h.dense_numbers_offset, h.procedure_descriptor_count, h.procedure_descriptors_offset,
			h.local_symbol_count, h.local_symbols_offset, h.optimization_symbols_count, h.optimization_symbols_offset,
			h.auxiliary_symbol_count, h.auxiliary_symbols_offset, h.local_strings_size, h.local_strings_offset,
			h.external_strings_size, h.external_strings_offset, h.file_descriptor_count, h.file_descriptors_offset,
			h.relative_file_descriptor_count, h.relative_file_descriptors_offset, h.external_symbols_count,
			h.external_symbols_offset};
		for (std::size_t i = 0; i < std::size(fields); i++)
			Put32(section, 4 + 4 * i, static_cast<std::uint32_t>(fields[i]));

		return std::string(sectionOffset, '\0') + section;
	}
} // namespace kvex::test
