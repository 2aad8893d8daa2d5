#pragma once

#include <cstdint>

// The FireWire (IEEE 1394) controller's registers at IOP 0x1F808400-0x1F808550. The controller is
// not built yet: accesses are recorded with the IOP's neighbour calls, and reads answer through
// the record.
std::uint32_t FireWireRead32(std::uint32_t address);
void FireWireWrite32(std::uint32_t address, std::uint32_t value);
