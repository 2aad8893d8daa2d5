#pragma once

#include <cstdint>
#include <span>

class Error;
class SaveStateBase;

// The sections of the internal-structures entry, in the order FreezeInternals runs them: the
// running ELF, the processor registers, the cycle counts, then the EE devices under
// "EE-Subsystems" and the IOP devices under "IOP-Subsystems". Each device's own function writes
// what is inside its section; the blocks that belong to no device are written here.
struct SaveStateSection
{
	const char* name;
	// False ends the freeze. Only the EE memory section fills the error.
	bool (*freeze)(SaveStateBase& state, Error* error);
};

std::span<const SaveStateSection> SaveStateDefaultSections();
// Tests: runs FreezeInternals through another table (recorders around the real sections); an
// empty span restores the default table.
void SaveStateSetSectionsForTest(std::span<const SaveStateSection> sections);

// The blocks written here, by their section names in the default table.
// "cpuRegs": tag, the EE registers (1160 bytes), the IOP registers (952), the EE FPU (264), the
// TLB (768), the cached-TLB table (976), and the two flags of the OSD configuration system calls.
bool FreezeCpuRegisterSection(SaveStateBase& state);
// "Cycles": tag, the EE cycles owed to the IOP and the cycle of the last hand-over, then the EE
// and IOP counters' next-event delta and base.
bool FreezeCycleSection(SaveStateBase& state);
// "IOP-Subsystems": tag and the 256 bytes the IOP writes at 0x1D000000.
bool FreezeIopSubsystemsHead(SaveStateBase& state);
// The serial ports (SIO0, SIO2, both multitaps) through an embedded StateWrapper without a
// length of its own; a load must leave bytes behind it.
bool FreezeSerialPortBlock(SaveStateBase& state);

namespace VMManager
{
	// The untagged ELF section: the active CRC, the length and bytes of the active ELF path, and
	// whether the entry point was reached. A stored path longer than the bytes left fails the
	// stream.
	bool FreezeElfInfo(SaveStateBase& state);
} // namespace VMManager
