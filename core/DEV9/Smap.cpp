#include "core/DEV9/Smap.h"

#include "core/DEV9/Dev9State.h"

namespace
{
	constexpr std::uint32_t LENGTH_OFFSET = 4;
} // namespace

std::uint8_t SmapRead8(std::uint32_t address)
{
	return dev9.image[address & (DEV9_IMAGE_SIZE - 1)];
}

std::uint16_t SmapRead16(std::uint32_t address)
{
	return Dev9ImageRead16(address);
}

std::uint32_t SmapRead32(std::uint32_t address)
{
	return Dev9ImageRead32(address);
}

void SmapWrite8(std::uint32_t address, std::uint8_t value)
{
	dev9.image[address & (DEV9_IMAGE_SIZE - 1)] = value;
}

void SmapWrite16(std::uint32_t address, std::uint16_t value)
{
	Dev9ImageWrite16(address, value);
}

void SmapWrite32(std::uint32_t address, std::uint32_t value)
{
	Dev9ImageWrite32(address, value);
}

void SmapDmaRead(std::uint8_t*, std::uint32_t)
{
}

void SmapDmaWrite(std::uint8_t*, std::uint32_t)
{
}

void SmapRaiseDeferredRxInterrupt()
{
}

void SmapInit()
{
	for (std::uint32_t i = 0; i < SMAP_DESCRIPTOR_COUNT; i++)
	{
		const std::uint32_t descriptor = SMAP_RX_DESCRIPTORS + i * SMAP_DESCRIPTOR_BYTES;
		Dev9ImageWrite16(descriptor, SMAP_BD_RX_EMPTY);
		Dev9ImageWrite16(descriptor + LENGTH_OFFSET, 0);
	}
}
