/*
 * Holds the EE's register block and turns its INTC and DMAC status registers into COP0 Cause bits.
 * RaiseIntcInterrupt records a request in INTC_STAT, which GetIntcCauseBits later weighs against
 * INTC_MASK. The hardware reset clears the block before it resets the devices.
 */
#include "core/HW/EEHardwareRegisters.h"

#include "core/EE/R5900Events.h"
#include "core/HW/EECounters.h"
#include "core/HW/EEHwPages.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/SprDma.h"
#include "core/HW/SifDma.h"
#include "core/IPU/Ipu.h"
#include "core/SPU2/Spu2.h"
#include "core/USB/UsbOhci.h"
#include "core/VIF/Vif.h"

alignas(16) std::uint8_t EEHardwareRegisters[EE_HW_SIZE] = {};

namespace
{
	constexpr std::uint32_t SBUS_F260_RESET = 0x1d000060;
	constexpr std::uint32_t D_ENABLE_RESET = 0x00001201;
	constexpr std::uint32_t INTC_CAUSE = 0x400;
	constexpr std::uint32_t DMAC_CAUSE = 0x800;
} // namespace

void ResetEEHardware()
{
	// Must come first: it would wipe the nonzero reset values written below.
	std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
	ResetEESerialPort();
	EEHwWrite32(SBUS_F260, SBUS_F260_RESET);
	EEHwWrite32(D_ENABLEW, D_ENABLE_RESET);
	EEHwWrite32(D_ENABLER, D_ENABLE_RESET);

	ResetEECounters();
	Spu2ResetCores(false);
	ResetSif();
	ResetGSPrivRegs();
	gifUnit.Reset(false);
	IpuResetState();
	ResetVif0State();
	ResetVif1State();
	ResetGifDmaState();
	ResetSprDmaState();
	UsbResetController();
}

std::uint32_t GetIntcCauseBits()
{
	const std::uint32_t stat = EEHwRead32(INTC_STAT);
	if (stat == 0 || (stat & EEHwRead32(INTC_MASK)) == 0)
		return 0;
	// An SBUS interrupt latches timers 0 and 1 into HOLD.
	if (stat & (1u << INTC_SBUS))
	{
		// SBUS need not be unmasked itself; any enabled pending line gets this far.
		for (std::uint32_t n = 0; n < 2; n++)
			EECounters[n].hold = EECounterCurrentCount(n);
	}
	return INTC_CAUSE;
}

std::uint32_t GetDmacCauseBits()
{
	const std::uint32_t stat = EEHwRead32(D_STAT);
	// The upper half of D_STAT enables the flags in the lower half: 0x00040004 is channel 2,
	// flagged and enabled.
	const std::uint32_t enabled = (stat >> 16) | D_STAT_BEIS;
	const bool flagged = (enabled & stat & 0xffff) != 0;
	const bool running = (EEHwRead32(D_CTRL) & D_CTRL_DMAE) != 0;
	const bool suspended = ((EEHwRead32(D_ENABLER) >> 16) & 0xff) == 1;
	return flagged && running && !suspended ? DMAC_CAUSE : 0;
}

void RaiseIntcInterrupt(std::uint32_t n)
{
	const std::uint32_t bit = 1u << (n & 31);
	// A masked request stays recorded and counts once INTC_MASK enables it.
	EEHwWrite32(INTC_STAT, EEHwRead32(INTC_STAT) | bit);
	if (EEHwRead32(INTC_MASK) & bit)
		CheckIntcInterruptPending();
}
