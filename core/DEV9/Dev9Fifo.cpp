// The 8 KiB hard-disk FIFO between the ATA device and IOP DMA channel 8, its status register and
// interrupt bits, and the DMA 8 entries.
//
// The counts are running byte counts; a guest that zeroes only one of them through SPD_R_DBUF_STAT
// leaves a fill outside 0..8192. Every copy is clamped to what the ring holds or can take, so such
// a fill moves nothing (with one message) until the guest resets both counts.
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"
#include "core/DEV9/Smap.h"

#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr std::uint32_t FIFO_INDEX_MASK = DEV9_FIFO_SIZE - 1;
	constexpr std::int32_t FIFO_BLOCK = 512;
	constexpr std::int32_t FIFO_BLOCKS = DEV9_FIFO_SIZE / FIFO_BLOCK;

	constexpr std::uint16_t DBUF_RESET_READ = 1 << 0;
	constexpr std::uint16_t DBUF_RESET_WRITE = 1 << 1;
	constexpr std::uint16_t DBUF_RESET_BOTH = DBUF_RESET_READ | DBUF_RESET_WRITE;
	constexpr std::uint8_t DBUF_LOW = 0x20;
	constexpr std::uint8_t DBUF_BLOCKS_PRESENT = 0x40;
	constexpr std::uint8_t DBUF_FULL = 0x80;
	// Below this many 512-byte blocks the drive-to-host status reports "low".
	constexpr std::int32_t DBUF_LOW_BLOCKS = 16;

	bool s_fillReported = false;

	std::uint32_t IndexOf(std::int32_t count)
	{
		return static_cast<std::uint32_t>(count) & FIFO_INDEX_MASK;
	}

	// Counts run on for as long as the console does; they wrap as 32-bit values.
	void AddToCount(std::int32_t& count, std::uint32_t n)
	{
		count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + n);
	}

	std::int32_t Fill()
	{
		return static_cast<std::int32_t>(static_cast<std::uint32_t>(dev9.fifoWriteCount) - static_cast<std::uint32_t>(dev9.fifoReadCount));
	}

	// The fill, or nothing when the counts say something the ring cannot hold.
	bool FillInRange(std::int32_t& fill)
	{
		fill = Fill();
		if (fill >= 0 && fill <= DEV9_FIFO_SIZE)
		{
			s_fillReported = false;
			return true;
		}
		if (!s_fillReported)
		{
			Logging::InfoErrorPrintf("DEV9: FIFO counts out of range (fill %d), no data moves", fill);
			s_fillReported = true;
		}
		return false;
	}

	void SetStatusBit(std::uint16_t bit)
	{
		if (!(dev9.intrStat & bit))
		{
			dev9.intrStat |= bit;
			ScheduleIopDev9Event(1);
		}
	}

	// The two parts of `n` bytes from ring index `index`: up to the end, then from index 0.
	std::uint32_t FirstPart(std::uint32_t index, std::uint32_t n)
	{
		return std::min<std::uint32_t>(n, DEV9_FIFO_SIZE - index);
	}

	// Drive to FIFO: as much as the drive delivers into the free space.
	void PullFromDrive()
	{
		std::int32_t fill;
		if (!FillInRange(fill))
			return;
		const std::uint32_t free = static_cast<std::uint32_t>(DEV9_FIFO_SIZE - fill);
		const std::uint32_t index = IndexOf(dev9.fifoWriteCount);
		const std::uint32_t first = FirstPart(index, free);
		std::uint32_t delivered = first ? dev9.ata->DmaReadToFifo(&dev9.fifo[index], first) : 0;
		if (delivered == first && free > first)
			delivered += dev9.ata->DmaReadToFifo(&dev9.fifo[0], free - first);
		AddToCount(dev9.fifoWriteCount, delivered);
	}

	// FIFO to drive: the whole fill, as much as the drive takes.
	void PushToDrive()
	{
		std::int32_t fill;
		if (!FillInRange(fill))
			return;
		const std::uint32_t used = static_cast<std::uint32_t>(fill);
		const std::uint32_t index = IndexOf(dev9.fifoReadCount);
		const std::uint32_t first = FirstPart(index, used);
		std::uint32_t taken = first ? dev9.ata->DmaWriteFromFifo(&dev9.fifo[index], first) : 0;
		if (taken == first && used > first)
			taken += dev9.ata->DmaWriteFromFifo(&dev9.fifo[0], used - first);
		AddToCount(dev9.fifoReadCount, taken);
	}

	// FIFO to the pending DMA 8 buffer.
	void CopyToIop()
	{
		std::int32_t fill;
		if (!FillInRange(fill))
			return;
		const std::uint32_t n = static_cast<std::uint32_t>(std::min(fill, dev9.dma8Size - dev9.dma8Position));
		const std::uint32_t index = IndexOf(dev9.fifoReadCount);
		const std::uint32_t first = FirstPart(index, n);
		std::uint8_t* const out = dev9.dma8Buffer + dev9.dma8Position;
		std::memcpy(out, &dev9.fifo[index], first);
		std::memcpy(out + first, &dev9.fifo[0], n - first);
		dev9.dma8Position += static_cast<std::int32_t>(n);
		AddToCount(dev9.fifoReadCount, n);
		if (Fill() < 0)
			Logging::InfoErrorPrintf("DEV9: UNDERFLOW BY IOP");
	}

	// The pending DMA 8 buffer into the FIFO.
	void CopyFromIop()
	{
		std::int32_t fill;
		if (!FillInRange(fill))
			return;
		const std::uint32_t n = static_cast<std::uint32_t>(std::min(DEV9_FIFO_SIZE - fill, dev9.dma8Size - dev9.dma8Position));
		const std::uint32_t index = IndexOf(dev9.fifoWriteCount);
		const std::uint32_t first = FirstPart(index, n);
		const std::uint8_t* const in = dev9.dma8Buffer + dev9.dma8Position;
		std::memcpy(&dev9.fifo[index], in, first);
		std::memcpy(&dev9.fifo[0], in + first, n - first);
		dev9.dma8Position += static_cast<std::int32_t>(n);
		AddToCount(dev9.fifoWriteCount, n);
		if (Fill() > DEV9_FIFO_SIZE)
			Logging::InfoErrorPrintf("DEV9: OVERFLOW BY IOP");
	}

	void StartPendingDma8(std::uint8_t* data, std::uint32_t bytes)
	{
		dev9.dma8Buffer = data;
		// Channel 8 counts are cut at the end of IOP RAM (2 MiB), well inside 31 bits.
		dev9.dma8Size = static_cast<std::int32_t>(bytes);
		dev9.dma8Position = 0;
		Dev9FifoTransfer();
	}
} // namespace

void Dev9UpdateFifoStatus()
{
	const std::int32_t fill = Fill();
	if (fill >= 0 && fill <= DEV9_FIFO_SIZE)
		s_fillReported = false;
	if (fill == 0)
	{
		dev9.intrStat &= ~SPD_INTR_FIFO_DATA;
		SetStatusBit(SPD_INTR_FIFO_EMPTY);
		dev9.intrStat &= ~SPD_INTR_FIFO_FULL;
	}
	else if (fill > 0)
	{
		dev9.intrStat &= ~SPD_INTR_FIFO_EMPTY;
		SetStatusBit(SPD_INTR_FIFO_DATA);
		if (fill == DEV9_FIFO_SIZE)
			SetStatusBit(SPD_INTR_FIFO_FULL);
		else
			dev9.intrStat &= ~SPD_INTR_FIFO_FULL;
	}

	if (dev9.dma8Buffer && dev9.dma8Position == dev9.dma8Size)
	{
		dev9.dma8Buffer = nullptr;
		IopDma8Complete();
	}
}

void Dev9FifoTransfer()
{
	const bool active = (dev9.xfrCtrl & SPD_XFR_DMAEN) && dev9.dma8Buffer;
	AtaDevice* const ata = dev9.ata.get();
	const auto ready = [ata] { return ata && (dev9.ifCtrl & SPD_IF_DMA_ENABLE) && ata->IsDmaDataReady(); };
	// IF_CTRL bit 1: the drive reads (data flows toward the host).
	const bool toHost = (dev9.ifCtrl & SPD_IF_READ) != 0;

	if (!(dev9.xfrCtrl & SPD_XFR_WRITE))
	{
		if (ready() && toHost)
			PullFromDrive();
		if (active)
			CopyToIop();
		if (ready() && toHost)
			PullFromDrive();
	}
	else
	{
		if (active)
			CopyFromIop();
		if (ready() && !toHost)
			PushToDrive();
	}
	Dev9UpdateFifoStatus();
}

std::uint16_t Dev9ReadFifoStatus()
{
	// Truncated toward zero and taken as a byte, as the chip reports it.
	const std::uint8_t n = static_cast<std::uint8_t>(Fill() / FIFO_BLOCK);
	std::uint8_t value;
	if (!(dev9.xfrCtrl & SPD_XFR_WRITE))
	{
		value = n == 0 ? DBUF_BLOCKS_PRESENT : n;
		if (n < DBUF_LOW_BLOCKS)
			value |= DBUF_LOW;
	}
	else
	{
		value = static_cast<std::uint8_t>(FIFO_BLOCKS - n);
		value |= n == 0 ? DBUF_LOW : DBUF_BLOCKS_PRESENT;
	}
	if (n == FIFO_BLOCKS)
		value |= DBUF_FULL;
	return value;
}

void Dev9WriteFifoStatus(std::uint16_t value)
{
	if (value & DBUF_RESET_READ)
		dev9.fifoReadCount = 0;
	if (value & DBUF_RESET_WRITE)
		dev9.fifoWriteCount = 0;
	if (value != 0)
		Dev9UpdateFifoStatus();
	if (value != DBUF_RESET_BOTH)
		Logging::InfoErrorPrintf("DEV9: SPD_R_DBUF_STAT 16bit write %x Which != 3!!!", value);
}

void DEV9readDMA8Mem(std::uint8_t* data, std::uint32_t bytes)
{
	if (Dev9EntryHookTakes("DEV9readDMA8Mem", data, bytes))
		return;
	if (!Dev9DeviceEnabled())
		return;
	Logging::VerbosePrintf("DEV9: *DEV9readDMA8Mem: size %x", bytes);
	if (dev9.dmaCtrl & SPD_DMA_TO_SMAP)
	{
		SmapDmaRead(data, bytes);
		IopDma8Complete();
		return;
	}
	if (dev9.xfrCtrl & SPD_XFR_WRITE)
		return;
	StartPendingDma8(data, bytes);
}

void DEV9writeDMA8Mem(std::uint8_t* data, std::uint32_t bytes)
{
	if (Dev9EntryHookTakes("DEV9writeDMA8Mem", data, bytes))
		return;
	if (!Dev9DeviceEnabled())
		return;
	Logging::VerbosePrintf("DEV9: *DEV9writeDMA8Mem: size %x", bytes);
	if (dev9.dmaCtrl & SPD_DMA_TO_SMAP)
	{
		SmapDmaWrite(data, bytes);
		IopDma8Complete();
		return;
	}
	if (!(dev9.xfrCtrl & SPD_XFR_WRITE))
		return;
	StartPendingDma8(data, bytes);
}
