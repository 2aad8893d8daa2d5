// DEV9's guest side over sequences of any content: register reads and writes of every width across
// the window (SPEED, ATA, SMAP, flash, unknown addresses, the fixed port, the kseg1 view), DMA 8
// requests of any size into IOP RAM through the channel's start (which cuts them at the end of
// RAM), ATA commands with any task file against the drive without an image (every transfer
// refused by its range check), flash command sequences, EEPROM bit streams and the interrupt entries. The FIFO's counts can be driven out of
// range by one-sided resets; no copy may leave the ring or the DMA buffer.
//
// Input: records of 8 bytes: kind, selector, a 16-bit offset, a 32-bit value.
#include "core/Config/OlvixConfig.h"
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopMemory.h"
#include "core/Memory/EmulatorMemory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
	constexpr std::size_t RECORD = 8;
	constexpr std::uint32_t CHCR_FROM_DEVICE = 0x01000200;
	constexpr std::uint32_t CHCR_TO_DEVICE = 0x01000201;
	constexpr std::uint32_t SPEED_REGISTERS[] = {0x24, 0x28, 0x2a, 0x2c, 0x2e, 0x32, 0x38, 0x64, 0x70, 0x72, 0x74};

	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_dev9_register_access: the host memory could not be reserved\n");
			std::abort();
		}
		// No eeprom.dat or flash.dat: the built-in image and an erased chip.
		Dev9SetFileFolder("/nonexistent/kvex-fuzz-dev9");
		CurrentConfig.DEV9.HddEnable = true;
		CurrentConfig.DEV9.EthEnable = false;
		DEV9init();
		return true;
	}

	// Everything but the flash (whose reset reloads 8 MiB) back to a fresh start.
	void ResetForInput()
	{
		dev9.ata = std::make_unique<AtaDevice>();
		dev9.intrStat = dev9.intrMask = dev9.dmaCtrl = dev9.xfrCtrl = dev9.ifCtrl = 0;
		dev9.fifoReadCount = dev9.fifoWriteCount = 0;
		dev9.dma8Buffer = nullptr;
		dev9.dma8Position = dev9.dma8Size = 0;
		dev9.eepromState = 0;
		CurrentConfig.DEV9.HddEnable = true;
		CurrentConfig.DEV9.EthEnable = false;
	}

	std::uint32_t AddressOf(std::uint8_t selector, std::uint16_t offset)
	{
		switch ((selector >> 2) % 8)
		{
			case 0: return 0x10000000 + (offset & 0xff);
			case 1: return 0x10000040 + (offset & 0x1f);
			case 2: return 0x10000100 + offset % 0x4700;
			case 3: return 0x10004800 + (offset & 0x1f);
			case 4: return 0x1f80146e;
			case 5: return 0xb0000000 + offset;
			case 6: return 0x10000000 + SPEED_REGISTERS[offset % std::size(SPEED_REGISTERS)];
			default: return 0x10000000 + offset;
		}
	}

	void Access(bool write, std::uint8_t selector, std::uint16_t offset, std::uint32_t value)
	{
		const std::uint32_t address = AddressOf(selector, offset);
		switch (selector % 3)
		{
			case 0:
				if (write)
					Dev9WriteRegister8(address, static_cast<std::uint8_t>(value));
				else
					Dev9ReadRegister8(address);
				break;
			case 1:
				if (write)
					Dev9WriteRegister16(address, static_cast<std::uint16_t>(value));
				else
					Dev9ReadRegister16(address);
				break;
			default:
				if (write)
					Dev9WriteRegister32(address, value);
				else
					Dev9ReadRegister32(address);
				break;
		}
	}

	void Dma8(bool toDevice, std::uint16_t offset, std::uint32_t value)
	{
		// Up to 16 blocks of up to 256 words, anywhere in RAM; the channel cuts what runs past its end.
		const std::uint32_t bcr = ((((offset >> 8) & 0xf) + 1u) << 16) | ((offset & 0xff) + 1u);
		IopDma8Start(value & 0x1ffffc, bcr, toDevice ? CHCR_TO_DEVICE : CHCR_FROM_DEVICE);
	}

	// A task file (LBA mode, count and address from the value) and a command from the offset.
	void AtaCommand(std::uint16_t offset, std::uint32_t value)
	{
		Dev9WriteRegister16(0x1000004c, static_cast<std::uint16_t>(0x40 | ((value >> 24) & 0x0f)));
		Dev9WriteRegister16(0x10000044, static_cast<std::uint8_t>(offset >> 8));
		Dev9WriteRegister16(0x10000046, static_cast<std::uint8_t>(value));
		Dev9WriteRegister16(0x10000048, static_cast<std::uint8_t>(value >> 8));
		Dev9WriteRegister16(0x1000004a, static_cast<std::uint8_t>(value >> 16));
		Dev9WriteRegister16(0x1000004e, static_cast<std::uint16_t>(offset & 0xff));
	}

	void FlashSequence(std::uint16_t offset, std::uint32_t value)
	{
		Dev9WriteRegister32(0x10004804, value & 0xff);
		for (int i = 0; i < (offset & 3); i++)
			Dev9WriteRegister32(0x10004808, ((value >> (8 * (i + 1))) & 0xff) | (i + 1 < (offset & 3) ? 0x100u : 0u));
		for (int i = 0; i < ((offset >> 2) & 0x3f); i++)
		{
			if (offset & 0x8000)
				Dev9WriteRegister16(0x10004800, static_cast<std::uint16_t>(value));
			else
				Dev9ReadRegister32(0x10004800);
		}
	}

	void EepromBits(std::uint8_t selector, std::uint32_t value)
	{
		if (selector & 1)
			Dev9WriteRegister16(0x1000002c, 0xe0);
		for (int b = 31; b >= 0; b--)
		{
			Dev9WriteRegister16(0x1000002e, static_cast<std::uint16_t>(0xc0 | (((value >> b) & 1) << 5)));
			if (selector & 2)
				Dev9ReadRegister16(0x1000002e);
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool ready = Initialise();
	(void)ready;
	ResetForInput();
	for (std::size_t i = 0; i + RECORD <= size; i += RECORD)
	{
		const std::uint8_t selector = data[i + 1];
		const std::uint16_t offset = static_cast<std::uint16_t>(data[i + 2] | (data[i + 3] << 8));
		std::uint32_t value;
		std::memcpy(&value, data + i + 4, sizeof(value));
		switch (data[i] % 10)
		{
			case 0: Access(false, selector, offset, value); break;
			case 1: Access(true, selector, offset, value); break;
			case 2: Dma8(false, offset, value); break;
			case 3: Dma8(true, offset, value); break;
			case 4: AtaCommand(offset, value); break;
			case 5: FlashSequence(offset, value); break;
			case 6: EepromBits(selector, value); break;
			case 7:
				Dev9RaiseInterrupt(static_cast<std::uint16_t>(value), static_cast<std::int32_t>(offset) - 100);
				Dev9InterruptPending();
				break;
			case 8: Dev9RunAsyncWork(1); break;
			default:
				CurrentConfig.DEV9.HddEnable = (selector & 1) != 0;
				CurrentConfig.DEV9.EthEnable = (selector & 2) != 0;
				break;
		}
	}
	return 0;
}
