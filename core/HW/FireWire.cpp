/*
 * Emulates the register side of a FireWire controller. Reads come from a memory image, apart from
 * two fixed identity words, and writes pass through a switch that gives some registers an effect.
 * The PHY registers live outside the image, in s_phy; a command word written to FW_PHY_ACCESS
 * reaches them and is complete before the write returns.
 */
#include "core/HW/FireWire.h"

#include "common/Logging.h"
#include "core/IOP/IopHw.h"

#include <cstring>
#include <memory>
#include <new>

namespace
{
	constexpr std::uint32_t IMAGE_SIZE = 0x10000;
	constexpr std::uint32_t PHY_REGISTERS = 16;

	constexpr std::uint32_t FW_ID = 0x1f808400;
	constexpr std::uint32_t FW_CONTROL = 0x1f808408;
	constexpr std::uint32_t FW_STATUS = 0x1f808410;
	constexpr std::uint32_t FW_PHY_ACCESS = 0x1f808414;
	constexpr std::uint32_t FW_INTERRUPT0 = 0x1f808420;
	constexpr std::uint32_t FW_INTERRUPT0_MASK = 0x1f808424;
	constexpr std::uint32_t FW_INTERRUPT1 = 0x1f808428;
	constexpr std::uint32_t FW_INTERRUPT2 = 0x1f808430;
	constexpr std::uint32_t FW_VERSION = 0x1f80847c;

	constexpr std::uint32_t ID_VALUE = 0xffc00001;
	constexpr std::uint32_t VERSION_VALUE = 0x10000001;
	constexpr std::uint32_t CONTROL_MASK = 0xff7fffff;
	constexpr std::uint32_t STATUS_VALUE = 8;
	constexpr std::uint32_t PHY_WRITE = 1u << 30;
	constexpr std::uint32_t PHY_READ = 1u << 31;
	constexpr std::uint32_t PHY_WRITE_DONE_MASK = 0xbfff0000;
	constexpr std::uint32_t PHY_READ_DONE = 1u << 30;
	constexpr std::uint32_t IRQ_FIREWIRE = 24;

	std::unique_ptr<std::uint8_t[]> s_image;
	std::uint8_t s_phy[PHY_REGISTERS] = {};

	// Needs an allocated image, which both callers check. Addresses wrap at 64 KB: 0x1f808414
	// becomes offset 0x8414, word 0x2105.
	std::uint32_t& Word(std::uint32_t address)
	{
		return reinterpret_cast<std::uint32_t*>(s_image.get())[(address & (IMAGE_SIZE - 1)) / 4];
	}
} // namespace

int FireWireInit()
{
	std::memset(s_phy, 0, sizeof(s_phy));
	// The trailing parentheses zero the new image.
	s_image.reset(new (std::nothrow) std::uint8_t[IMAGE_SIZE]());
	if (!s_image)
	{
		Logging::VerbosePrintf("FW: Error allocating Memory");
		return -1;
	}
	return 0;
}

void FireWireShutdown()
{
	s_image.reset();
}

std::uint32_t FireWireRead32(std::uint32_t address)
{
	std::uint32_t value = 0;
	if (address == FW_ID)
		value = ID_VALUE;
	else if (address == FW_VERSION)
		value = VERSION_VALUE;
	else if (s_image)
		value = Word(address);
	Logging::VerbosePrintf("FW: read mem 0x%x: 0x%x", address, value);
	return value;
}

void FireWireWrite32(std::uint32_t address, std::uint32_t value)
{
	Logging::VerbosePrintf("FW: write mem 0x%x: 0x%x", address, value);
	if (!s_image)
		return;
	switch (address)
	{
		case FW_CONTROL:
			Word(address) = value & CONTROL_MASK;
			break;
		case FW_STATUS:
			// The written value is ignored.
			Word(address) = STATUS_VALUE;
			break;
		case FW_PHY_ACCESS:
			Word(address) = value;
			if (value & PHY_WRITE)
			{
				// 0x40000512 puts 0x12 into PHY register 5; the mask then clears the command bit
				// and the low half, leaving 0.
				s_phy[(value >> 8) & 0xf] = static_cast<std::uint8_t>(value);
				Word(address) = value & PHY_WRITE_DONE_MASK;
			}
			else if (value & PHY_READ)
			{
				// The reply repeats the register number in bits 8-11, with the data below it.
				// Reading register 5 with 0x85000000 while it holds 0x12 gives 0x05000512; the
				// cleared bit 31 shows completion.
				Word(address) = ((value >> 16) & 0xf00) | s_phy[(value >> 24) & 0xf] | (value & 0x7fffffff);
				if (Word(FW_INTERRUPT0_MASK) & PHY_READ_DONE)
				{
					Word(FW_INTERRUPT0) |= PHY_READ_DONE;
					RaiseIopInterrupt(IRQ_FIREWIRE);
				}
			}
			break;
		case FW_INTERRUPT0:
		case FW_INTERRUPT1:
		case FW_INTERRUPT2:
			// Ones acknowledge interrupts, zeros leave them pending.
			Word(address) &= ~value;
			break;
		default:
			Word(address) = value;
			break;
	}
}

std::uint8_t FireWirePhyRegister(std::uint32_t n)
{
	return s_phy[n & (PHY_REGISTERS - 1)];
}
