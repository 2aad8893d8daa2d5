#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Names of the functions that the console's IOP libraries export, by library name and export
// index, for naming the symbols of loaded IOP modules.

struct IrxExportName
{
	std::uint16_t Index;
	const char* Name;
};

struct IrxExportLibrary
{
	std::string_view Name;
	std::span<const IrxExportName> Exports;
};

// The listed name of the export; for an index the library does not list (or an unknown
// library) "start" for 0, "shutdown" for 2 and an empty text otherwise. Never null.
const char* GetIrxExportName(std::string_view library, std::uint16_t index);

// The table behind it: libraries sorted by name, each library's exports by index.
std::span<const IrxExportLibrary> IrxExportLibraries();
