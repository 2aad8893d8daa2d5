#pragma once

#include "ccc/mdebug_section.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvex::test
{
	// One local or external symbol; its string goes among the file's (or the external) strings
	// unless StringOffset is given, which is written as it is (relative to the string base).
	struct MdebugSymbolSpec
	{
		std::string String = {};
		std::int32_t Value = 0;
		std::uint32_t SymbolType = ccc::SYMBOL_TYPE_NIL;
		std::uint32_t StorageClass = ccc::SC_NIL;
		std::uint32_t Index = 0;
		std::optional<std::int32_t> StringOffset = std::nullopt;
	};

	// A STABS symbol: the code in the index, the text as its string.
	MdebugSymbolSpec Stab(std::uint32_t code, std::string text, std::int32_t value = 0,
		std::uint32_t symbolType = ccc::SYMBOL_TYPE_NIL, std::uint32_t storageClass = ccc::SC_NIL);

	struct MdebugFileSpec
	{
		// Written first among the file's strings, so that a symbol with StringOffset 0 names it.
		std::string Path = {};
		std::uint32_t Address = 0;
		std::vector<MdebugSymbolSpec> Symbols = {};
		// Their symbol indices are relative to the file's first symbol.
		std::vector<ccc::MdebugProcedureDescriptor> Procedures = {};
		bool BigEndian = false;
		// Raw fields written in place of the laid-out ones.
		std::optional<std::int32_t> NameOffset = std::nullopt;
		std::optional<std::int32_t> StringBase = std::nullopt;
		std::optional<std::int32_t> FirstSymbol = std::nullopt;
		std::optional<std::int32_t> SymbolCount = std::nullopt;
		std::optional<std::uint16_t> FirstProcedure = std::nullopt;
		std::optional<std::uint16_t> ProcedureCount = std::nullopt;
	};

	// Where the tables of a built section lie, as file offsets of its layout.
	struct MdebugLayout
	{
		std::uint32_t Header = 0;
		std::uint32_t ProcedureDescriptors = 0;
		std::uint32_t LocalSymbols = 0;
		std::uint32_t LocalStrings = 0;
		std::uint32_t FileDescriptors = 0;
		std::uint32_t ExternalSymbols = 0;
		std::uint32_t ExternalStrings = 0;
		std::uint32_t End = 0;
	};

	// Writes .mdebug sections in the MIPS symbolic debugging format: the 96-byte header, then
	// procedure descriptors, local symbols, local strings, file descriptors, external symbols
	// and external strings, every table offset a file offset. An image is zeros up to the section.
	class MdebugBuilder
	{
	public:
		MdebugBuilder& File(MdebugFileSpec file);
		MdebugBuilder& External(MdebugSymbolSpec symbol);
		// Changes the header after it is laid out.
		MdebugBuilder& PatchHeader(std::function<void(ccc::MdebugSymbolicHeader&)> patch);

		MdebugLayout Layout(std::uint32_t sectionOffset) const;
		std::string Build(std::uint32_t sectionOffset) const { return BuildMoved(sectionOffset, sectionOffset); }
		// Laid out for layoutOffset but placed at sectionOffset: a section moved without its
		// offsets being updated.
		std::string BuildMoved(std::uint32_t layoutOffset, std::uint32_t sectionOffset) const;

	private:
		std::vector<MdebugFileSpec> m_files;
		std::vector<MdebugSymbolSpec> m_externals;
		std::vector<std::function<void(ccc::MdebugSymbolicHeader&)>> m_patches;
	};
} // namespace kvex::test
