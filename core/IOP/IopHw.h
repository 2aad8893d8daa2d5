#pragma once

#include <cstdint>
#include <cstring>

// The IOP's hardware window 0x1F800000-0x1F80FFFF as 64 KB of register storage: a register at
// address A lives at offset A & 0xFFFF, little-endian. Devices keep their IOP-visible registers
// here (the interrupt controller, the DMA channels, the configuration register, ...); the page
// handlers of IopMemory.h dispatch accesses of pages 1, 3 and 8 to the devices, the rest of the
// window is plain storage. The block is saved whole in save states and cleared by
// ResetIopHardware.
//
// The interrupt controller collects the devices' interrupt lines: I_STAT has one bit per line,
// I_MASK enables lines, I_CTRL is the global enable (reading it clears it). An interrupt is
// deliverable while I_CTRL != 0 and I_STAT & I_MASK != 0; the IOP event test delivers it.

inline constexpr std::uint32_t IOP_HW_BASE = 0x1f800000;
inline constexpr std::uint32_t IOP_HW_SIZE = 0x10000;

alignas(16) extern std::uint8_t IopHardwareRegisters[IOP_HW_SIZE];

// Interrupt controller.
inline constexpr std::uint32_t IOP_I_STAT = 0x1f801070;
inline constexpr std::uint32_t IOP_I_MASK = 0x1f801074;
inline constexpr std::uint32_t IOP_I_CTRL = 0x1f801078;
// IOP configuration: bit 1 raises EE interrupt 1 when written, bit 3 is the PS1 mode.
inline constexpr std::uint32_t IOP_CONFIG = 0x1f801450;
inline constexpr std::uint32_t IOP_CONFIG_RAISE_SBUS = 1u << 1;
inline constexpr std::uint32_t IOP_CONFIG_PS1_MODE = 1u << 3;

// I_STAT lines.
enum IopInterruptLine : std::uint32_t
{
	IOP_IRQ_VBLANK_START = 0,
	IOP_IRQ_SBUS = 1,
	IOP_IRQ_CDVD = 2,
	IOP_IRQ_DMA = 3,
	IOP_IRQ_COUNTER0 = 4,
	IOP_IRQ_COUNTER1 = 5,
	IOP_IRQ_COUNTER2 = 6,
	IOP_IRQ_SIO0 = 7,
	IOP_IRQ_SPU2 = 9,
	IOP_IRQ_VBLANK_END = 11,
	IOP_IRQ_DEV9 = 13,
	IOP_IRQ_COUNTER3 = 14,
	IOP_IRQ_COUNTER4 = 15,
	IOP_IRQ_COUNTER5 = 16,
	IOP_IRQ_SIO2 = 17,
	IOP_IRQ_USB = 22,
	IOP_IRQ_FIREWIRE = 24,
};

// The block at (address & 0xFFFF), at any alignment; an access that would run past the end of
// the block is moved back to end at it.
inline std::uint32_t IopHwOffset(std::uint32_t address, std::uint32_t size)
{
	const std::uint32_t offset = address & (IOP_HW_SIZE - 1);
	return offset <= IOP_HW_SIZE - size ? offset : IOP_HW_SIZE - size;
}

template <typename T>
inline T IopHwRead(std::uint32_t address)
{
	T value;
	std::memcpy(&value, &IopHardwareRegisters[IopHwOffset(address, sizeof(T))], sizeof(T));
	return value;
}

template <typename T>
inline void IopHwWrite(std::uint32_t address, T value)
{
	std::memcpy(&IopHardwareRegisters[IopHwOffset(address, sizeof(T))], &value, sizeof(T));
}

inline std::uint32_t IopHwRead32(std::uint32_t address)
{
	return IopHwRead<std::uint32_t>(address);
}

inline void IopHwWrite32(std::uint32_t address, std::uint32_t value)
{
	IopHwWrite<std::uint32_t>(address, value);
}

// Bit 3 of the configuration register: the IOP runs a PS1 program.
inline bool IopInPs1Mode()
{
	return (IopHwRead32(IOP_CONFIG) & IOP_CONFIG_PS1_MODE) != 0;
}

// The plain accessors of the window for the EE's map: reads of the width; 8- and 16-bit writes
// store the value zero-extended as a 32-bit word, 32-bit writes the word.
std::uint8_t IopHwBlockRead8(std::uint32_t address);
std::uint16_t IopHwBlockRead16(std::uint32_t address);
std::uint32_t IopHwBlockRead32(std::uint32_t address);
void IopHwBlockWrite8(std::uint32_t address, std::uint8_t value);
void IopHwBlockWrite16(std::uint32_t address, std::uint16_t value);
void IopHwBlockWrite32(std::uint32_t address, std::uint32_t value);

// Clears the block, then resets the MDEC, the PS1 CD-ROM, the CDVD drive and the root
// counters, in this order.
void ResetIopHardware();

// I_STAT |= 1 << line, then TestIopInterrupts. The general entry for every device.
void RaiseIopInterrupt(std::uint32_t line);

// The SPU2's line 9.
void RaiseIopSpu2Interrupt();
// Handler of the DEV9 event: line 13, only while DEV9 reports an unmasked interrupt.
void RaiseIopDev9Interrupt();
// Handler of the USB event: line 22.
void RaiseIopUsbInterrupt();
// DEV9 and USB schedule their IOP events through these.
void ScheduleIopDev9Event(std::int32_t cycles);
void ScheduleIopUsbEvent(std::int32_t cycles);

// Register writes of the interrupt controller, by the page-1 handlers. I_STAT: a 32-bit write
// acknowledges (I_STAT &= v; 0xFFFFFFFF sets lines 2 and 3 instead), a 16-bit write ANDs the
// 32-bit word at its address with v zero-extended. I_MASK and I_CTRL: stored (16-bit writes
// zero-extended), then the interrupts are tested.
void IopIntcWrite16(std::uint32_t address, std::uint16_t value);
void IopIntcWrite32(std::uint32_t address, std::uint32_t value);

// Tests watch the devices' signals through this: every line raised through RaiseIopInterrupt,
// once I_STAT has it, and every DMA channel whose completion is flagged (RaiseIopDmaInterrupt,
// RaiseIopDma2Interrupt), whether or not the guest enabled that channel's interrupt. A null
// member watches nothing, which is the default.
struct IopSignalWatch
{
	void (*line_raised)(std::uint32_t line);
	void (*dma_completed)(std::uint32_t channel);
};
extern IopSignalWatch IopSignalWatcher;
