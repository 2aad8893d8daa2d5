/*
 * Keeps the IOP's register block and the interrupt controller's behaviour on top of it. Devices
 * report through RaiseIopInterrupt, which sets the line in I_STAT, tells the watcher and then
 * tests for delivery. The guest's own writes arrive through the two IopIntcWrite functions, which
 * either clear lines or change the mask and enable. DEV9 and USB first schedule an event, whose
 * handler raises the line.
 */
#include "core/IOP/IopHw.h"

#include "core/CDVD/Cdvd.h"
#include "core/CDVD/PsxCdrom.h"
#include "core/DEV9/Dev9.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/Mdec.h"
#include "core/IOP/R3000A.h"

alignas(16) std::uint8_t IopHardwareRegisters[IOP_HW_SIZE] = {};
IopSignalWatch IopSignalWatcher = {};

namespace
{
	// Writing all ones to I_STAT sets the CDVD and DMA lines instead of acknowledging.
	constexpr std::uint32_t I_STAT_ALL_ONES_SETS = (1u << IOP_IRQ_CDVD) | (1u << IOP_IRQ_DMA);
} // namespace

std::uint8_t IopHwBlockRead8(std::uint32_t address)
{
	return IopHwRead<std::uint8_t>(address);
}

std::uint16_t IopHwBlockRead16(std::uint32_t address)
{
	return IopHwRead<std::uint16_t>(address);
}

std::uint32_t IopHwBlockRead32(std::uint32_t address)
{
	return IopHwRead<std::uint32_t>(address);
}

void IopHwBlockWrite8(std::uint32_t address, std::uint8_t value)
{
	IopHwWrite<std::uint32_t>(address, value);
}

void IopHwBlockWrite16(std::uint32_t address, std::uint16_t value)
{
	IopHwWrite<std::uint32_t>(address, value);
}

void IopHwBlockWrite32(std::uint32_t address, std::uint32_t value)
{
	IopHwWrite<std::uint32_t>(address, value);
}

void ResetIopHardware()
{
	// Clearing comes first, so whatever a device reset puts into the block afterwards stays there.
	std::memset(IopHardwareRegisters, 0, sizeof(IopHardwareRegisters));
	MdecInit();
	PsxCdromReset();
	CdvdResetDrive();
	ResetIopCounters();
}

void RaiseIopInterrupt(std::uint32_t line)
{
	IopHwWrite32(IOP_I_STAT, IopHwRead32(IOP_I_STAT) | (1u << (line & 31)));
	if (IopSignalWatcher.line_raised)
		IopSignalWatcher.line_raised(line & 31);
	TestIopInterrupts();
}

void RaiseIopSpu2Interrupt()
{
	RaiseIopInterrupt(IOP_IRQ_SPU2);
}

void RaiseIopDev9Interrupt()
{
	if (Dev9InterruptPending())
		RaiseIopInterrupt(IOP_IRQ_DEV9);
}

void RaiseIopUsbInterrupt()
{
	RaiseIopInterrupt(IOP_IRQ_USB);
}

void ScheduleIopDev9Event(std::int32_t cycles)
{
	ScheduleIopInterrupt(IOP_EVENT_DEV9, cycles);
}

void ScheduleIopUsbEvent(std::int32_t cycles)
{
	ScheduleIopInterrupt(IOP_EVENT_USB, cycles);
}

void IopIntcWrite16(std::uint32_t address, std::uint16_t value)
{
	if ((address & 0xfff) < (IOP_I_MASK & 0xfff))
	{
		// Acknowledge: the 32-bit word at the address, so that a write to I_STAT's high half also
		// clears I_MASK's low half.
		IopHwWrite32(address, IopHwRead32(address) & value);
		return;
	}
	IopHwWrite32(address, value);
	TestIopInterrupts();
}

void IopIntcWrite32(std::uint32_t address, std::uint32_t value)
{
	if ((address & 0xfff) < (IOP_I_MASK & 0xfff))
	{
		const std::uint32_t old = IopHwRead32(address);
		const bool set_lines = value == 0xffffffff && (address & 0xfff) == (IOP_I_STAT & 0xfff);
		IopHwWrite32(address, set_lines ? old | I_STAT_ALL_ONES_SETS : old & value);
		return;
	}
	// A new mask or enable can make an already pending line deliverable, hence the test after the
	// store.
	IopHwWrite32(address, value);
	TestIopInterrupts();
}
