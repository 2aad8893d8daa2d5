/*
 * Forms absolute addresses of OHCI registers by adding each register's byte offset to OHCI_BASE,
 * which comes from the controller's own header, so these addresses follow that base.
 */
#pragma once

#include "core/USB/OhciController.h"

#include <cstdint>

namespace kvex::test
{
	// The OHCI controller's operational registers as the IOP addresses them.
	inline constexpr std::uint32_t HC_CONTROL = OHCI_BASE + 0x04;
	inline constexpr std::uint32_t HC_COMMAND_STATUS = OHCI_BASE + 0x08;
	inline constexpr std::uint32_t HC_INTERRUPT_STATUS = OHCI_BASE + 0x0C;
	inline constexpr std::uint32_t HC_INTERRUPT_ENABLE = OHCI_BASE + 0x10;
	inline constexpr std::uint32_t HC_INTERRUPT_DISABLE = OHCI_BASE + 0x14;
	inline constexpr std::uint32_t HC_HCCA = OHCI_BASE + 0x18;
	inline constexpr std::uint32_t HC_FM_INTERVAL = OHCI_BASE + 0x34;
	inline constexpr std::uint32_t HC_FM_REMAINING = OHCI_BASE + 0x38;
	inline constexpr std::uint32_t HC_RH_STATUS = OHCI_BASE + 0x50;
	// Port registers lie 4 bytes apart: port 1 at offset 0x54, port 2 at 0x58.
	inline constexpr std::uint32_t HC_RH_PORT1 = OHCI_BASE + 0x54;
	inline constexpr std::uint32_t HC_RH_PORT2 = OHCI_BASE + 0x58;
} // namespace kvex::test
