#pragma once

#include <cstdint>
#include <string_view>

// The IOP's module import hooks. IOP programs call the exports of IRX libraries through import
// stubs: a J whose delay slot is ADDIU r0, r0, n carrying the export index n. The stub lies in the
// library's import table, which starts with a marker word and the library's name. A few (library,
// export) pairs are answered on the host: the host: file device of ioman and iomanx and sysmem's
// Kprintf replace the export; loadcore's library registration is only watched, to name the
// exports for the debugger and find the kernel's thread and module lists.

// Non-zero: handled (result registers and pc = ra set, so the export does not run); zero: the
// export runs as usual.
using IopHleHandler = int (*)();

inline constexpr std::uint32_t IOP_IMPORT_TABLE_MARKER = 0x41e00000;

// The IOP address of the import table's marker word that the stub whose delay slot is at
// `delay_slot_address` belongs to: the nearest marker from 24 bytes back, at most 8,188 bytes
// back; 0 when there is none.
std::uint32_t FindIopModuleImportTable(std::uint32_t delay_slot_address);

// The handler of an export, or null. Library names are compared exactly.
IopHleHandler GetIopHleFunction(std::string_view library, std::uint16_t index);

// The interpreter's hook for one stub call: logs the interrupt-handler and RPC registrations, then
// runs the export's handler. The handler's result; 0 when there is no table or no handler.
int RunIopImportHook(std::uint32_t table, std::uint32_t delay_slot_word);

namespace R3000A::loadcore
{
	// With "GenerateSymbolsForIRXExports" on, names the library's exports in the IOP symbol
	// database (table: the export table at RegisterLibraryEntries' a0).
	void RegisterLibraryEntries(std::uint32_t table);
	// Drops the symbols of the library's IRX module of the same version.
	void ReleaseLibraryEntries(std::uint32_t table);
} // namespace R3000A::loadcore

// The loadcore hooks (exports 6 and 7): watch only, so they return 0.
int LoadcoreRegisterLibraryEntriesHle();
int LoadcoreReleaseLibraryEntriesHle();
