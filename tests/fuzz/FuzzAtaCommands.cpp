// The ATA hard disk over sequences of any content against a small image of random size: task-file
// writes and reads at both widths, commands (the known codes and any other, with addresses in and
// past the image), ATA_R_CONTROL values, DMA transfers both ways through the SPEED FIFO and IOP DMA
// channel 8, PIO data reads, soft resets and DEV9 ticks. Afterwards the image is closed and must
// have its size still: nothing is written outside it.
//
// Input: 4 bytes of image size, then records of 8 bytes: kind, selector, a 16-bit offset, a
// 32-bit value.
#include "core/Config/OlvixConfig.h"
#include "core/DEV9/AtaDevice.h"
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"
#include "core/IOP/IopDma.h"
#include "core/Memory/EmulatorMemory.h"
#include "FuzzScratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr std::size_t RECORD = 8;
	constexpr std::uint32_t ATA_BASE = 0x10000040;
	constexpr std::uint32_t CHCR_FROM_DEVICE = 0x01000200;
	constexpr std::uint32_t CHCR_TO_DEVICE = 0x01000201;
	constexpr std::uint16_t COMMANDS[] = {0x00, 0x10, 0x20, 0x24, 0x25, 0x29, 0x35, 0x40, 0x42, 0x70, 0x90, 0x91,
		0xb0, 0xc4, 0xc6, 0xc8, 0xca, 0xe1, 0xe3, 0xe7, 0xea, 0xec, 0xef};

	void Fail(const char* what)
	{
		std::fprintf(stderr, "fuzz_ata_commands: %s\n", what);
		std::abort();
	}

	std::string ScratchImage()
	{
		static const std::string path = [] {
			std::string folder = kvex::fuzz::ScratchName("kvex-ata-fuzz-XXXXXX");
			if (!mkdtemp(folder.data()))
				Fail("cannot make a temporary folder");
			static std::string removeAtExit = folder;
			std::atexit([] {
				std::error_code ec;
				std::filesystem::remove_all(removeAtExit, ec);
			});
			return folder + "/disk.raw";
		}();
		return path;
	}

	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
			Fail("the host memory could not be reserved");
		Dev9SetFileFolder("/nonexistent/kvex-fuzz-ata");
		CurrentConfig.DEV9.HddEnable = true;
		CurrentConfig.DEV9.EthEnable = false;
		DEV9init();
		return true;
	}

	void ResetForInput()
	{
		dev9.ata = std::make_unique<AtaDevice>();
		dev9.intrStat = dev9.intrMask = dev9.dmaCtrl = dev9.xfrCtrl = dev9.ifCtrl = 0;
		dev9.fifoReadCount = dev9.fifoWriteCount = 0;
		dev9.dma8Buffer = nullptr;
		dev9.dma8Position = dev9.dma8Size = 0;
		CurrentConfig.DEV9.HddEnable = true;
		CurrentConfig.DEV9.EthEnable = false;
	}

	void Command(std::uint8_t selector, std::uint16_t offset, std::uint32_t value, std::uint64_t sectors)
	{
		const std::uint16_t command = (selector & 0x80) ? offset : COMMANDS[offset % std::size(COMMANDS)];
		// Addresses near the image's end are the interesting ones.
		const std::uint64_t lba = (selector & 0x40) ? value : (sectors + 4 - value % 16);
		const bool lba48 = (selector & 0x20) != 0;
		if (lba48)
		{
			Dev9WriteRegister16(ATA_BASE + 0x04, static_cast<std::uint8_t>(selector >> 2));
			Dev9WriteRegister16(ATA_BASE + 0x06, static_cast<std::uint8_t>(lba >> 24));
			Dev9WriteRegister16(ATA_BASE + 0x08, 0);
			Dev9WriteRegister16(ATA_BASE + 0x0a, 0);
		}
		Dev9WriteRegister16(ATA_BASE + 0x0c, static_cast<std::uint16_t>((selector & 0x10 ? 0x00 : 0x40) | ((lba >> 24) & 0x0f)));
		Dev9WriteRegister16(ATA_BASE + 0x02, static_cast<std::uint8_t>(value >> 24));
		Dev9WriteRegister16(ATA_BASE + 0x04, static_cast<std::uint8_t>(selector & 0x0f));
		Dev9WriteRegister16(ATA_BASE + 0x06, static_cast<std::uint8_t>(lba));
		Dev9WriteRegister16(ATA_BASE + 0x08, static_cast<std::uint8_t>(lba >> 8));
		Dev9WriteRegister16(ATA_BASE + 0x0a, static_cast<std::uint8_t>(lba >> 16));
		Dev9WriteRegister16(ATA_BASE + 0x0e, command);
	}

	void Dma(bool toDevice, std::uint16_t offset, std::uint32_t value)
	{
		Dev9WriteRegister16(0x10000064, toDevice ? 0x0044 : 0x0046);
		Dev9WriteRegister16(0x10000032, toDevice ? 0x0081 : 0x0080);
		const std::uint32_t bcr = ((((offset >> 8) & 0x3f) + 1u) << 16) | 128u;
		IopDma8Start(value & 0x1ffffc, bcr, toDevice ? CHCR_TO_DEVICE : CHCR_FROM_DEVICE);
		for (int i = 0; i < (offset & 0xff) && dev9.dma8Buffer; i++)
			Dev9WriteRegister16(0x10000032, toDevice ? 0x0081 : 0x0080);
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool ready = Initialise();
	(void)ready;
	if (size < 4)
		return 0;
	ResetForInput();

	std::uint32_t head;
	std::memcpy(&head, data, sizeof(head));
	// Up to 256 KiB, and sometimes a partial last sector.
	const std::uint64_t imageBytes = (1 + head % 512) * 512ull + ((head & 0x80000000u) ? (head >> 12) % 512 : 0);
	const std::string path = ScratchImage();
	{
		std::FILE* f = std::fopen(path.c_str(), "wb");
		if (!f)
			Fail("cannot write the image");
		std::vector<std::uint8_t> bytes(static_cast<std::size_t>(imageBytes));
		for (std::size_t i = 0; i < bytes.size(); i++)
			bytes[i] = (i / 512) % 3 == 0 ? 0 : static_cast<std::uint8_t>(i * 7);
		std::fwrite(bytes.data(), 1, bytes.size(), f);
		std::fclose(f);
	}
	AtaDevice& ata = *dev9.ata;
	if (ata.Open(path) != 0)
		Fail("the image did not open");
	const std::uint64_t sectors = imageBytes / 512;

	for (std::size_t i = 4; i + RECORD <= size; i += RECORD)
	{
		const std::uint8_t selector = data[i + 1];
		const std::uint16_t offset = static_cast<std::uint16_t>(data[i + 2] | (data[i + 3] << 8));
		std::uint32_t value;
		std::memcpy(&value, data + i + 4, sizeof(value));
		const std::uint32_t address = ATA_BASE + (offset & 0x1f);
		switch (data[i] % 9)
		{
			case 0:
				if (selector & 1)
					Dev9WriteRegister8(address, static_cast<std::uint8_t>(value));
				else
					Dev9WriteRegister16(address, static_cast<std::uint16_t>(value));
				break;
			case 1:
				if (selector & 1)
					Dev9ReadRegister8(address);
				else
					Dev9ReadRegister16(address);
				break;
			case 2: Command(selector, offset, value, sectors); break;
			case 3: Dev9WriteRegister16(0x1000005c, static_cast<std::uint16_t>(value)); break;
			case 4: Dma(false, offset, value); break;
			case 5: Dma(true, offset, value); break;
			case 6:
				for (int n = 0; n < (offset & 0x3ff); n++)
					Dev9ReadRegister16(ATA_BASE);
				break;
			case 7:
				for (int n = 0; n < (offset & 0xff) + 1; n++)
					Dev9RunAsyncWork(1);
				break;
			default:
				// IF_CTRL: a soft reset when bit 6 is clear.
				Dev9WriteRegister16(0x10000064, static_cast<std::uint16_t>(value & 0xff));
				break;
		}
	}

	ata.Close();
	struct stat st = {};
	if (stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != imageBytes)
		Fail("the image changed its size");
	return 0;
}
