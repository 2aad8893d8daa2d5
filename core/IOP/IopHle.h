#pragma once

#include <cstdint>
#include <string_view>

// The IOP's module import hooks: a J whose delay slot is ADDIU r0, r0, n calls export n of an IRX
// library through its import stub, and a few (library, export) pairs are answered on the host.
// Until the host answers exist, both look-ups are tables that their users fill: ranges of IOP
// code that belong to one import table, and host functions by library name and export index.

// A host answer: non-zero when it handled the call and set pc, 0 to let the guest code run.
using IopHleFunction = int (*)();

// The IOP address of the import table's marker word that the stub at `delay_slot_address` belongs
// to, or 0.
std::uint32_t FindIopModuleImportTable(std::uint32_t delay_slot_address);
// The host answer to export `index` of the library named `library`, or null.
IopHleFunction GetIopHleFunction(std::string_view library, std::uint16_t index);
// Runs the hook of the stub's export (the delay-slot word carries its index): non-zero when the
// call was answered and pc set by the hook, 0 when there is no table or no hook.
int RunIopImportHook(std::uint32_t table, std::uint32_t delay_slot_word);

// Filling the tables: the stubs in [first, end) belong to the import table at `table`.
void RegisterIopModuleImportTable(std::uint32_t first, std::uint32_t end, std::uint32_t table);
void RegisterIopHleFunction(std::string_view library, std::uint16_t index, IopHleFunction function);
void ClearIopHleTables();
