#pragma once

#include "VifTestAccess.h"

#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/VIF/Vif.h"
#include "core/VU/VU.h"

#include <cstdint>

// What the VIF tests share: a unit's DMA channel, status register and VU data memory.
namespace kvex::test
{
	// Words of data after an UNPACK's own, which it must not take.
	inline constexpr std::uint32_t PADDING_WORDS = 8;

	// A VIF write cycle: CL and WL.
	struct Cycle
	{
		std::uint32_t cl, wl;
	};

	inline std::uint32_t ChannelOf(int unit)
	{
		return unit == 0 ? DMA_VIF0_BASE : DMA_VIF1_BASE;
	}

	inline std::uint32_t Stat(int unit)
	{
		return EEHwRead32(VifPageOf(unit) + VIF_REG_STAT);
	}

	inline std::uint32_t* Memory(int unit)
	{
		return reinterpret_cast<std::uint32_t*>((unit == 0 ? vu0Regs : vu1Regs).dataMem);
	}
} // namespace kvex::test
