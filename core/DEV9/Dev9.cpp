// The DEV9 window's routing (ATA task file, SPEED registers, SMAP, flash, the fixed port at
// 0x1F80146E), its interrupt line to the IOP and its lifecycle.
#include "core/DEV9/Dev9.h"

#include "core/DEV9/Dev9State.h"
#include "core/DEV9/Eeprom.h"
#include "core/DEV9/Flash.h"
#include "core/DEV9/Smap.h"
#include "core/DEV9/net/NetCore.h"

#include "core/Config/DataFolders.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopNeighbourCalls.h"

#include "common/Logging.h"
#include "common/Path.h"

#include <algorithm>

// Routes each guest access to the DEV9 window to the unit that owns its address, and keeps the
// state those units share in `dev9`. A register entry first offers the access to the test hook,
// then drops it if no device is enabled, strips the address to its physical form and walks the
// ranges; what no range claims falls to the register image or the log. Interrupt bits gather in
// `dev9.intrStat`, and the mask is applied only when the IOP asks. DEV9init must come before
// DEV9open, since it builds the state and the ATA device that opening uses.
Dev9State dev9;
bool Dev9IsOpen = false;

namespace
{
	// Works as a mask because the image size is a power of two: 0x1000481F lands on byte 0x481F.
	constexpr std::uint32_t IMAGE_MASK = DEV9_IMAGE_SIZE - 1;
	// The IOP hands over the address as the guest used it, kseg1 view (0xB0000000) included.
	constexpr std::uint32_t PHYSICAL_MASK = 0x1fffffff;
	constexpr std::uint32_t SPD_R_INTR_MASK_ADDRESS = Dev9Address::BASE + SpeedRegister::INTR_MASK;

	// Null leaves every access to the device.
	Dev9EntryHook s_hook = nullptr;
	std::string s_fileFolder;

	unsigned long LongOf(std::uint32_t address)
	{
		// Matches the %lx of the log formats, which takes an unsigned long whatever its width on
		// the host.
		return static_cast<unsigned long>(address);
	}

	bool InRange(std::uint32_t address, std::uint32_t first, std::uint32_t last)
	{
		return address >= first && address <= last;
	}

	bool IsAta(std::uint32_t address)
	{
		return InRange(address, Dev9Address::ATA_START, Dev9Address::ATA_END);
	}

	bool IsSpeed(std::uint32_t address)
	{
		return InRange(address, Dev9Address::BASE, Dev9Address::SPEED_END);
	}

	bool IsSmap(std::uint32_t address)
	{
		return InRange(address, Dev9Address::SMAP_START, Dev9Address::SMAP_END);
	}

	bool IsFlash(std::uint32_t address)
	{
		return InRange(address, Dev9Address::FLASH_START, Dev9Address::FLASH_END);
	}

	std::uint16_t AtaRead(std::uint32_t address, int width)
	{
		// The device exists only from DEV9init to DEV9shutdown; outside that span the task file
		// reads 0 and ignores writes.
		return dev9.ata ? dev9.ata->ReadRegister(address, width) : 0;
	}

	void AtaWrite(std::uint32_t address, std::uint16_t value, int width)
	{
		if (dev9.ata)
			dev9.ata->WriteRegister(address, value, width);
	}

	// A 32-bit access the SPEED range and unknown addresses share: the image and a message.
	std::uint32_t ReadUnknown32(std::uint32_t address)
	{
		const std::uint32_t value = Dev9ImageRead32(address);
		Logging::InfoErrorPrintf("DEV9: Unknown 32bit read at address %lx value %x", LongOf(address), value);
		return value;
	}

	void WriteUnknown32(std::uint32_t address, std::uint32_t value)
	{
		// Only the exact address 0x1000002A is caught, and its value is dropped. Other 32-bit
		// writes reach the image alone, so fields such as `dev9.intrStat` keep their values.
		if (address == SPD_R_INTR_MASK_ADDRESS)
		{
			Logging::InfoErrorPrintf("DEV9: SPD_R_INTR_MASK, WTFH ?");
			return;
		}
		Dev9ImageWrite32(address, value);
		Logging::InfoErrorPrintf("DEV9: Unknown 32bit write at address %lx write %x", LongOf(address), value);
	}

	void OpenHddImage(const std::string& path)
	{
		// A failed open clears the running setting, so Dev9DeviceEnabled stops counting the disk;
		// with Ethernet off too, the whole window then reads 0.
		if (!dev9.ata || dev9.ata->Open(path) != 0)
			CurrentConfig.DEV9.HddEnable = false;
	}

	void CloseHddImage()
	{
		if (dev9.ata)
			dev9.ata->Close();
	}
} // namespace

bool Dev9DeviceEnabled()
{
	return CurrentConfig.DEV9.EthEnable || CurrentConfig.DEV9.HddEnable;
}

bool Dev9EntryHookTakes(std::string_view name, std::uint8_t* data, std::uint32_t bytes)
{
	if (!s_hook)
		return false;
	// The hook gets an offset into IOP RAM rather than a host pointer, and its answer is ignored
	// here.
	s_hook(name, IopRamOffsetOf(data), bytes, 0);
	return true;
}

void SetDev9EntryHook(Dev9EntryHook hook)
{
	s_hook = hook;
}

std::uint16_t Dev9ImageRead16(std::uint32_t address)
{
	// Low byte first, each index masked by itself: a read at image offset 0xFFFF takes its high
	// byte from offset 0 instead of running past the array.
	return static_cast<std::uint16_t>(dev9.image[address & IMAGE_MASK] | (dev9.image[(address + 1) & IMAGE_MASK] << 8));
}

std::uint32_t Dev9ImageRead32(std::uint32_t address)
{
	// Bytes 78 56 34 12 in rising order give 0x12345678.
	return Dev9ImageRead16(address) | (static_cast<std::uint32_t>(Dev9ImageRead16(address + 2)) << 16);
}

void Dev9ImageWrite16(std::uint32_t address, std::uint16_t value)
{
	dev9.image[address & IMAGE_MASK] = static_cast<std::uint8_t>(value);
	dev9.image[(address + 1) & IMAGE_MASK] = static_cast<std::uint8_t>(value >> 8);
}

void Dev9ImageWrite32(std::uint32_t address, std::uint32_t value)
{
	Dev9ImageWrite16(address, static_cast<std::uint16_t>(value));
	Dev9ImageWrite16(address + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint8_t Dev9ReadRegister8(std::uint32_t address)
{
	// Asked before the enable test and the masking, so the hook sees the guest's raw address even
	// with both devices off.
	if (s_hook)
		return static_cast<std::uint8_t>(s_hook("Dev9ReadRegister8", address, 0, 0));
	if (!Dev9DeviceEnabled())
		return 0;
	// 0xB0000040 becomes 0x10000040; without this, kseg1 addresses would match none of the ranges.
	address &= PHYSICAL_MASK;
	// Must precede the SPEED test: 0x10000040-0x1000005F lies inside the SPEED range, which would
	// otherwise swallow the task file.
	if (IsAta(address))
		return static_cast<std::uint8_t>(AtaRead(address, 8));
	if (IsSpeed(address))
		return static_cast<std::uint8_t>(SpeedReadRegister(address, 8));
	if (IsSmap(address))
		return SmapRead8(address);
	if (IsFlash(address))
		return static_cast<std::uint8_t>(FlashReadRegister(address, 1));
	// This port lies outside the window. Left to the image, its low 16 bits would pick offset
	// 0x146E, among the SMAP registers.
	if (address == Dev9Address::PORT_146E)
		return static_cast<std::uint8_t>(Dev9Address::PORT_146E_VALUE);
	const std::uint8_t value = dev9.image[address & IMAGE_MASK];
	Logging::InfoErrorPrintf("DEV9: Unknown 8bit read at address %lx value %x", LongOf(address), value);
	return value;
}

std::uint16_t Dev9ReadRegister16(std::uint32_t address)
{
	if (s_hook)
		return static_cast<std::uint16_t>(s_hook("Dev9ReadRegister16", address, 0, 0));
	if (!Dev9DeviceEnabled())
		return 0;
	address &= PHYSICAL_MASK;
	if (IsAta(address))
		return AtaRead(address, 16);
	if (IsSpeed(address))
		return SpeedReadRegister(address, 16);
	if (IsSmap(address))
		return SmapRead16(address);
	// Flash takes its width in bytes (1, 2 or 4), whereas the ATA and SPEED calls take bits.
	if (IsFlash(address))
		return static_cast<std::uint16_t>(FlashReadRegister(address, 2));
	if (address == Dev9Address::PORT_146E)
		return Dev9Address::PORT_146E_VALUE;
	const std::uint16_t value = Dev9ImageRead16(address);
	Logging::InfoErrorPrintf("DEV9: Unknown 16bit read at address %lx value %x", LongOf(address), value);
	return value;
}

std::uint32_t Dev9ReadRegister32(std::uint32_t address)
{
	if (s_hook)
		return s_hook("Dev9ReadRegister32", address, 0, 0);
	if (!Dev9DeviceEnabled())
		return 0;
	address &= PHYSICAL_MASK;
	if (IsAta(address))
	{
		Logging::InfoErrorPrintf("DEV9: ATA does not support 32bit reads %lx", LongOf(address));
		return 0;
	}
	// SPEED registers read as their image at this width, like any unknown address.
	if (IsSpeed(address))
		return ReadUnknown32(address);
	if (IsSmap(address))
		return SmapRead32(address);
	if (IsFlash(address))
		return FlashReadRegister(address, 4);
	return ReadUnknown32(address);
}

void Dev9WriteRegister8(std::uint32_t address, std::uint8_t value)
{
	if (s_hook)
	{
		s_hook("Dev9WriteRegister8", address, value, 0);
		return;
	}
	if (!Dev9DeviceEnabled())
		return;
	address &= PHYSICAL_MASK;
	// Same order as the reads, ATA ahead of SPEED. A byte write that no range claims is logged and
	// not stored.
	if (IsAta(address))
		AtaWrite(address, value, 8);
	else if (IsSpeed(address))
		SpeedWriteRegister(address, value, 8);
	else if (IsSmap(address))
		SmapWrite8(address, value);
	else if (IsFlash(address))
		FlashWriteRegister(address, value, 1);
	else
		Logging::InfoErrorPrintf("DEV9: Unknown 8bit write at address %lx value %x", LongOf(address), value);
}

void Dev9WriteRegister16(std::uint32_t address, std::uint16_t value)
{
	if (s_hook)
	{
		s_hook("Dev9WriteRegister16", address, value, 0);
		return;
	}
	if (!Dev9DeviceEnabled())
		return;
	address &= PHYSICAL_MASK;
	if (IsAta(address))
		AtaWrite(address, value, 16);
	else if (IsSpeed(address))
		SpeedWriteRegister(address, value, 16);
	else if (IsSmap(address))
		SmapWrite16(address, value);
	else if (IsFlash(address))
		FlashWriteRegister(address, value, 2);
	else
	{
		Dev9ImageWrite16(address, value);
		Logging::InfoErrorPrintf("DEV9: *Unknown 16bit write at address %lx value %x", LongOf(address), value);
	}
}

void Dev9WriteRegister32(std::uint32_t address, std::uint32_t value)
{
	if (s_hook)
	{
		s_hook("Dev9WriteRegister32", address, value, 0);
		return;
	}
	// The task file has no 32-bit port; such writes vanish without a word.
	address &= PHYSICAL_MASK;
	// There is no SPEED test below: at this width those registers go to WriteUnknown32 with the
	// unclaimed addresses.
	if (IsAta(address) || !Dev9DeviceEnabled())
		return;
	if (IsSmap(address))
		SmapWrite32(address, value);
	else if (IsFlash(address))
		FlashWriteRegister(address, value, 4);
	else
		WriteUnknown32(address, value);
}

int Dev9InterruptPending()
{
	if (s_hook)
		return s_hook("Dev9InterruptPending", 0, 0, 0) != 0 ? 1 : 0;
	// A level, not a latch: it holds until the status bit or its mask bit is cleared. With status
	// 0x4001 and mask 0x0001 the answer is 1; with mask 0x0002 it is 0.
	return (dev9.intrStat & dev9.intrMask) != 0 ? 1 : 0;
}

void Dev9RaiseInterrupt(std::uint16_t bits, std::int32_t cycles)
{
	// The status changes at once and regardless of the mask; only the IOP's event is delayed. A
	// zero or negative delay becomes 1.
	dev9.intrStat |= bits;
	ScheduleIopDev9Event(std::max(cycles, 1));
}

void Dev9RunAsyncWork(int)
{
	// Runs without looking at Dev9IsOpen or the enable settings, and the cycle count goes unused.
	SmapRaiseDeferredRxInterrupt();
	if (dev9.ata)
		dev9.ata->RunAsyncWork();
}

void Dev9SetFileFolder(std::string folder)
{
	// Takes effect at the next DEV9init, where both file paths are built.
	s_fileFolder = std::move(folder);
}

std::string Dev9FilePath(std::string_view name)
{
	return s_fileFolder.empty() ? std::string(name) : Path::JoinPath(s_fileFolder, name);
}

std::string Dev9HddImagePath()
{
	auto& settings = CurrentConfig.DEV9;
	if (settings.HddFile.empty())
	{
		settings.HddEnable = false;
		return {};
	}
	if (Path::IsRootedPath(settings.HddFile))
		return settings.HddFile;
	return Path::JoinPath(DataFolders::DataRoot, settings.HddFile);
}

int DEV9init()
{
	Logging::VerbosePrintf("DEV9: DEV9init");
	// Must come first: it clears the image, FIFO counts and pending DMA, and frees any earlier ATA
	// device. Run after EepromOpen, it would wipe the `eepromData` pointer set there. The hook,
	// the file folder and Dev9IsOpen live outside `dev9` and survive.
	dev9 = Dev9State{};
	dev9.ata = std::make_unique<AtaDevice>();
	Logging::VerbosePrintf("DEV9: DEV9init2");
	Logging::VerbosePrintf("DEV9: DEV9init3");
	FlashReset(Dev9FilePath("flash.dat"));
	EepromOpen(Dev9FilePath("eeprom.dat"));
	SmapInit();
	Logging::VerbosePrintf("DEV9: DEV9init ok");
	return 0;
}

void DEV9shutdown()
{
	Logging::VerbosePrintf("DEV9: DEV9shutdown");
	// Only the ATA device is freed; the remaining state stays readable until the next DEV9init.
	dev9.ata.reset();
}

int DEV9open()
{
	Logging::VerbosePrintf("DEV9: DEV9open");
	// Called before HddEnable is tested because an empty file name clears that setting.
	const std::string path = Dev9HddImagePath();
	if (CurrentConfig.DEV9.HddEnable)
		OpenHddImage(path);
	if (CurrentConfig.DEV9.EthEnable)
		NetStart();
	Dev9IsOpen = true;
	return 0;
}

void DEV9close()
{
	Logging::VerbosePrintf("DEV9: DEV9close");
	// Abandons a waiting DMA 8 request without completing the channel, so no later FIFO transfer
	// touches that buffer.
	dev9.dma8Buffer = nullptr;
	CloseHddImage();
	NetStop();
	Dev9IsOpen = false;
}

void Dev9ApplySettingsChange(const OlvixConfig::NetworkDiskOptions& old)
{
	// While closed there is nothing to adjust; DEV9open reads the current settings itself.
	if (!Dev9IsOpen)
		return;
	NetApplySettingsChange(old);
	const std::string path = Dev9HddImagePath();
	// Read after the path call, which may clear it. If the name goes from "a.raw" to empty with
	// the disk still ticked, `now` is false and the last branch closes the image.
	const bool now = CurrentConfig.DEV9.HddEnable;
	if (now && old.HddEnable)
	{
		// An unchanged name keeps the image open, so other settings can change without disturbing
		// the disk.
		if (old.HddFile != CurrentConfig.DEV9.HddFile)
		{
			CloseHddImage();
			OpenHddImage(path);
		}
	}
	else if (now)
	{
		OpenHddImage(path);
	}
	else if (old.HddEnable)
	{
		CloseHddImage();
	}
}
