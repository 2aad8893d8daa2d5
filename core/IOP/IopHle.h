#pragma once

#include <cstdint>

// The IOP's module import hooks: a J whose delay slot is ADDIU r0, r0, n calls export n of an IRX
// library through its import stub, and a few (library, export) pairs are answered on the host.
// The hooks are not built yet: no import table is ever found and no call is answered, so every
// such jump is taken as usual.

// The IOP address of the import table's marker word that the stub at `delay_slot_address` belongs
// to, or 0.
std::uint32_t FindIopModuleImportTable(std::uint32_t delay_slot_address);
// Runs the hook of the stub's export (the delay-slot word carries its index): non-zero when the
// call was answered and pc set by the hook, 0 when there is no table or no hook.
int RunIopImportHook(std::uint32_t table, std::uint32_t delay_slot_word);
