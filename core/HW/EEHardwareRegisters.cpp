#include "core/HW/EEHardwareRegisters.h"

#include "core/EE/R5900Events.h"

alignas(16) std::uint8_t EEHardwareRegisters[EE_HW_SIZE] = {};

std::uint32_t GetIntcCauseBits()
{
	return (EEHwRead32(INTC_STAT) & EEHwRead32(INTC_MASK)) != 0 ? 0x400 : 0;
}

std::uint32_t GetDmacCauseBits()
{
	const std::uint32_t stat = EEHwRead32(D_STAT);
	const std::uint32_t enabled = (stat >> 16) | D_STAT_BEIS;
	const bool flagged = (enabled & stat & 0xffff) != 0;
	const bool running = (EEHwRead32(D_CTRL) & D_CTRL_DMAE) != 0;
	const bool suspended = ((EEHwRead32(D_ENABLER) >> 16) & 0xff) == 1;
	return flagged && running && !suspended ? 0x800 : 0;
}

void RaiseIntcInterrupt(std::uint32_t n)
{
	const std::uint32_t bit = 1u << (n & 31);
	EEHwWrite32(INTC_STAT, EEHwRead32(INTC_STAT) | bit);
	if (EEHwRead32(INTC_MASK) & bit)
		CheckIntcInterruptPending();
}
