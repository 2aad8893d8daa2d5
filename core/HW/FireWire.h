#pragma once

#include <cstdint>

// The IOP's FireWire (IEEE 1394) controller at 0x1F808400-0x1F808550, as far as the BIOS probes
// it: a 64 KB register image with a few registers that answer or act, and the PHY's 16 registers
// reached through the PHY access register. No bus exists behind it. The image lives from VM boot
// (FireWireInit) to VM shutdown; without it reads give 0 and writes are dropped.

// 0, or -1 (with "FW: Error allocating Memory") when the image cannot be allocated.
int FireWireInit();
void FireWireShutdown();

std::uint32_t FireWireRead32(std::uint32_t address);
void FireWireWrite32(std::uint32_t address, std::uint32_t value);

// Tests: PHY register n (0-15).
std::uint8_t FireWirePhyRegister(std::uint32_t n);
