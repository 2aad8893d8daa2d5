/*
 * Starts and completes the IOP's DMA transfers and keeps their two interrupt registers. A write to
 * a channel's control register stores the value and hands address, block count and control to the
 * channel's start method, which moves the data itself or calls the device's code. Completion
 * methods later clear the busy bit and raise the interrupt; channel 6 does both within its start.
 * Channels 0-6 report through DICR and 7-12 through DICR2, where an index is the channel number
 * less 7. The state lives in the hardware registers, so a value must be stored before a method
 * that reads it back is called.
 */
#include "core/IOP/IopDma.h"

#include "common/Logging.h"
#include "core/CDVD/PsxCdrom.h"
#include "core/DEV9/Dev9.h"
#include "core/HW/SifDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/Mdec.h"
#include "core/IOP/Pgif.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/RamSize.h"
#include "core/SIO/Sio2.h"
#include "core/SPU2/Spu2.h"

#include <algorithm>

namespace
{
	// CHCR values the channels act on.
	constexpr std::uint32_t CHCR_TO_DEVICE = 0x01000201;
	constexpr std::uint32_t CHCR_FROM_DEVICE = 0x01000200;
	constexpr std::uint32_t CHCR_DIRECTION_MASK = 0x01000201;
	constexpr std::uint32_t CHCR_ORDERING_TABLE_CLEAR = 0x11000002;
	constexpr std::uint32_t CHCR_SIO2_OUT = 0x41000200;
	// The terminator the ordering-table clear leaves in its last entry.
	constexpr std::uint32_t ORDERING_TABLE_END = 0xffffff;
	constexpr std::uint32_t ORDERING_TABLE_LINK_MASK = 0xffffff;

	constexpr std::uint32_t DICR_CHANNEL_BITS = 0x7f;
	// DICR2 indices 2 and 3 (SIF0, SIF1) count whatever their enable bit says.
	constexpr std::uint32_t DICR2_UNGATED = 0xc;
	constexpr std::uint32_t DICR2_GATED = 0x33;

	std::uint32_t Register(std::uint32_t channel, std::uint32_t offset)
	{
		return IopHwRead32(IopDmaChannelBase(channel) + offset);
	}

	void SetRegister(std::uint32_t channel, std::uint32_t offset, std::uint32_t value)
	{
		IopHwWrite32(IopDmaChannelBase(channel) + offset, value);
	}

	// DPCR holds channels 0-6, DPCR2 channels 7-12: bit 4 * (c mod 7) + 3 enables channel c.
	bool ChannelEnabled(std::uint32_t channel)
	{
		// Channel 9 is the third of its register (9 mod 7 = 2), so its enable is bit 11 of DPCR2.
		const std::uint32_t dpcr = IopHwRead32(channel < 7 ? IOP_DPCR : IOP_DPCR2);
		return (dpcr & (1u << (4 * (channel % 7) + 3))) != 0;
	}

	std::uint32_t RamMask()
	{
		// Works as an address mask as long as the RAM size is a power of two.
		return IopRamSize() - 1;
	}

	std::uint8_t* RamAt(std::uint32_t madr)
	{
		return IopMemory::Block() + (madr & RamMask());
	}

	// Words of a block transfer (blocks x block size), cut to what is left of IOP RAM from the
	// start address: the count is the guest's and could otherwise reach 2^32.
	std::uint32_t BlockTransferWords(std::uint32_t channel, std::uint32_t madr, std::uint32_t bcr)
	{
		// A bcr of 0x00040010 asks for 4 blocks of 16, or 64 words. With 2 MB of RAM and a start
		// at 0x1ffff0 there is room for 4, so 4 are moved. The 64-bit product cannot overflow.
		const std::uint64_t words = std::uint64_t{bcr >> 16} * (bcr & 0xffff);
		const std::uint64_t room = (IopRamSize() - (madr & RamMask())) / 4;
		if (words <= room)
			return static_cast<std::uint32_t>(words);
		Logging::InfoWarningPrintf("IOP DMA %u: %llu words from 0x%08x run past the end of IOP RAM; only %llu move",
			channel, static_cast<unsigned long long>(words), madr, static_cast<unsigned long long>(room));
		return static_cast<std::uint32_t>(room);
	}

	void StartSpu2(std::uint32_t channel, std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
	{
		const bool core0 = channel == 4;
		// The whole register has to match, so a start with further bits set is refused and the
		// busy bit stays as written.
		if (chcr != CHCR_TO_DEVICE && chcr != CHCR_FROM_DEVICE)
		{
			Logging::InfoErrorPrintf("*** DMA %d - SPU unknown *** %x addr = %x size = %x", channel, chcr, madr, bcr);
			return;
		}
		const std::uint32_t words = BlockTransferWords(channel, madr, bcr);
		// The SPU2 calls take 16-bit units, hence two per word below.
		std::uint16_t* const data = reinterpret_cast<std::uint16_t*>(RamAt(madr));
		if (chcr == CHCR_TO_DEVICE)
		{
			(core0 ? Spu2Core0DmaWrite : Spu2Core1DmaWrite)(data, words * 2);
			return;
		}
		(core0 ? Spu2Core0DmaRead : Spu2Core1DmaRead)(data, words * 2);
		// The read changed RAM without going through the CPU, so code the CPU core holds for these
		// words has to be discarded.
		ActiveIopCpu->Clear(Register(channel, IOP_DMA_MADR), words);
	}

	// Clears the busy bit of a channel; true when it was set.
	bool EndChannel(std::uint32_t channel)
	{
		const std::uint32_t chcr = Register(channel, IOP_DMA_CHCR);
		// A completion that arrives when the channel is no longer busy gets false, and the callers
		// then raise no interrupt.
		if ((chcr & IOP_CHCR_BUSY) == 0)
			return false;
		SetRegister(channel, IOP_DMA_CHCR, chcr & ~IOP_CHCR_BUSY);
		return true;
	}

	std::uint32_t Flags(std::uint32_t dicr)
	{
		return (dicr >> DICR_FLAG_SHIFT) & DICR_CHANNEL_BITS;
	}

	std::uint32_t Enables(std::uint32_t dicr)
	{
		return (dicr >> DICR_ENABLE_SHIFT) & DICR_CHANNEL_BITS;
	}

	// Bit 31 with the master enable, then line 3.
	void RaiseDmaLine(std::uint32_t address)
	{
		// Reads the register afresh, so the caller must have stored a new channel flag before the
		// call.
		std::uint32_t dicr = IopHwRead32(address);
		if (dicr & DICR_MASTER_ENABLE)
			dicr |= DICR_MASTER_FLAG;
		IopHwWrite32(address, dicr);
		RaiseIopInterrupt(IOP_IRQ_DMA);
	}

	void ClearCauseCode()
	{
		iopRegs.cp0[IOP_COP0_CAUSE] &= ~IOP_CAUSE_EXCCODE;
	}

	// The register after a write of its low half: forced, or re-evaluated.
	void AfterDicrWrite(bool second, std::uint32_t value)
	{
		if (value & DICR_FORCE)
		{
			Logging::InfoWarningPrintf(second ? "Force ICR2 IRQ!" : "Force ICR IRQ!");
			ClearCauseCode();
			RaiseIopInterrupt(IOP_IRQ_DMA);
			return;
		}
		if (second)
			RaiseIopDma2Interrupt(IOP_DMA_REEVALUATE);
		else
			RaiseIopDmaInterrupt(IOP_DMA_REEVALUATE);
	}

	// A write at the high halfword: the enables become v's low byte, the flags that v's high
	// byte acknowledges are cleared; the halfword after the register becomes 0.
	void WriteDicrHigh(std::uint32_t address, std::uint32_t value, bool second)
	{
		Logging::InfoWarningPrintf(second ? "ICR2 high write!" : "High ICR Write!!");
		const std::uint32_t register_address = address & ~3u;
		const std::uint32_t old = IopHwRead32(register_address);
		const std::uint32_t v = value << 16;
		// In bits 16-23 the two terms combine to v itself; in bits 24-31 just old & ~v remains.
		// With old 0x04840000 and a value of 0x0488, t is 0x00880000: the enables are replaced and
		// the channel 2 flag is acknowledged.
		const std::uint32_t t = (old & ~v) ^ ((old | v) & 0x00ff0000);
		IopHwWrite32(register_address + 2, t >> 16);
	}
} // namespace

void IopDmaWriteChcr(std::uint32_t channel, std::uint32_t value)
{
	// The start methods and completions work on the stored register. MADR and BCR are taken as
	// they stand now, so the guest has to set them before this write.
	SetRegister(channel, IOP_DMA_CHCR, value);
	const std::uint32_t madr = Register(channel, IOP_DMA_MADR);
	const std::uint32_t bcr = Register(channel, IOP_DMA_BCR);
	const std::uint32_t chcr = Register(channel, IOP_DMA_CHCR);

	// The MDEC channels start on every write; channel 5 has no device.
	switch (channel)
	{
		case 0:
			psxDma0(madr, bcr, chcr);
			return;
		case 1:
			psxDma1(madr, bcr, chcr);
			return;
		case 5:
			return;
		default:
			break;
	}
	// Channel 2 can pass this test but has no case below, so its write does nothing more.
	if ((chcr & IOP_CHCR_BUSY) == 0 || !ChannelEnabled(channel))
		return;
	switch (channel)
	{
		case 3: PsxCdromDma3(madr, bcr, chcr); break;
		case 4: IopDma4Start(madr, bcr, chcr); break;
		case 6: IopDma6Start(madr, bcr, chcr); break;
		case 7: IopDma7Start(madr, bcr, chcr); break;
		case 8: IopDma8Start(madr, bcr, chcr); break;
		case 9: IopDma9Start(madr, bcr, chcr); break;
		case 10: IopDma10Start(madr, bcr, chcr); break;
		case 11: IopDma11Start(madr, bcr, chcr); break;
		case 12: IopDma12Start(madr, bcr, chcr); break;
		default: break;
	}
}

void IopDmaWriteDicr16(std::uint32_t address, std::uint16_t value)
{
	// Comparing page offsets ignores the segment bits of the address and also places the upper
	// halfword of DICR2 with the second register.
	const bool second = (address & 0xfff) >= (IOP_DICR2 & 0xfff);
	if (address & 2)
	{
		WriteDicrHigh(address, value, second);
		return;
	}
	const std::uint32_t old = IopHwRead32(address);
	// A write to the low half does not carry the flags, so the top byte comes from the old value.
	std::uint32_t dicr = value | (old & 0xff000000);
	if (value & DICR_FORCE)
		dicr |= DICR_MASTER_FLAG;
	else
		dicr &= 0x7f007fff;
	IopHwWrite32(address, dicr);
	AfterDicrWrite(second, dicr);
}

void IopDmaWriteDicr32(std::uint32_t address, std::uint32_t value)
{
	const bool second = (address & 0xfff) >= (IOP_DICR2 & 0xfff);
	if (address & 2)
	{
		WriteDicrHigh(address, value, second);
		return;
	}
	const std::uint32_t old = IopHwRead32(address);
	std::uint32_t dicr = (value & 0x00ffffff) | (old & 0xff000000);
	// Flags written as 1 are acknowledged.
	dicr &= ~value | 0x80ffffff;
	// Shifting right by 8 lays the flags over the enables: a flag of channel 4 at bit 28 meets its
	// enable at bit 20. Flags acknowledged just above no longer count towards the master flag.
	if (value & DICR_FORCE)
		dicr |= DICR_MASTER_FLAG;
	else if ((value & DICR_MASTER_ENABLE) && (value & (dicr >> 8) & 0x007f0000) != 0)
		dicr |= DICR_MASTER_FLAG;
	else
		dicr &= ~(DICR_MASTER_FLAG | DICR_FORCE);
	// Stored before the re-evaluation, which reads the register again.
	IopHwWrite32(address, dicr);
	AfterDicrWrite(second, dicr);
}

void RaiseIopDmaInterrupt(std::uint32_t channel)
{
	const std::uint32_t dicr = IopHwRead32(IOP_DICR);
	if (channel == IOP_DMA_REEVALUATE)
	{
		if ((Enables(dicr) & Flags(dicr)) != 0)
		{
			ClearCauseCode();
			RaiseDmaLine(IOP_DICR);
		}
		return;
	}
	// Told before the enable bit is tested, so it also hears of completions that raise no
	// interrupt.
	if (IopSignalWatcher.dma_completed)
		IopSignalWatcher.dma_completed(channel);
	if ((dicr & (1u << (DICR_ENABLE_SHIFT + channel))) == 0)
		return;
	IopHwWrite32(IOP_DICR, dicr | (1u << (DICR_FLAG_SHIFT + channel)));
	RaiseDmaLine(IOP_DICR);
}

void RaiseIopDma2Interrupt(std::uint32_t index)
{
	const std::uint32_t dicr = IopHwRead32(IOP_DICR2);
	if (index == IOP_DMA_REEVALUATE)
	{
		// Indices 0, 1, 4 and 5 need both flag and enable, while a flag at index 2 or 3 is enough
		// by itself.
		if ((Enables(dicr) & Flags(dicr) & DICR2_GATED) != 0 || (Flags(dicr) & DICR2_UNGATED) != 0)
			RaiseDmaLine(IOP_DICR2);
		return;
	}
	if (IopSignalWatcher.dma_completed)
		IopSignalWatcher.dma_completed(index + 7);
	const bool ungated = ((1u << index) & DICR2_UNGATED) != 0;
	if (!ungated && (dicr & (1u << (DICR_ENABLE_SHIFT + index))) == 0)
		return;
	IopHwWrite32(IOP_DICR2, dicr | (1u << (DICR_FLAG_SHIFT + index)));
	RaiseDmaLine(IOP_DICR2);
}

void IopDma4Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	StartSpu2(4, madr, bcr, chcr);
}

void IopDma7Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	StartSpu2(7, madr, bcr, chcr);
}

void IopDma6Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	if (chcr == CHCR_ORDERING_TABLE_CLEAR)
	{
		// Each entry links to the one below it; the addresses written wrap within IOP RAM, so
		// that a table reaching below its start cannot write outside it.
		std::uint8_t* const ram = IopMemory::Block();
		const std::uint32_t mask = RamMask();
		std::uint32_t address = madr;
		// The table is filled from its highest entry down. With madr 0x1000 and bcr 3, 0x1000
		// links to 0xffc, 0xffc to 0xff8 and 0xff8 to 0xff4; address ends at 0xff4, and the store
		// after the loop turns the entry at 0xff8 into the terminator.
		for (std::uint32_t n = bcr; n != 0; n--)
		{
			const std::uint32_t link = (address - 4) & ORDERING_TABLE_LINK_MASK;
			std::memcpy(ram + (address & mask), &link, sizeof(link));
			address -= 4;
		}
		std::memcpy(ram + ((address + 4) & mask), &ORDERING_TABLE_END, sizeof(ORDERING_TABLE_END));
	}
	// Reached for other control values too, so such a start completes at once without touching
	// RAM.
	SetRegister(6, IOP_DMA_CHCR, Register(6, IOP_DMA_CHCR) & ~IOP_CHCR_BUSY);
	RaiseIopDmaInterrupt(6);
}

void IopDma8Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	// Other control bits are ignored here, whereas the SPU2 channels compare the whole register.
	const std::uint32_t direction = chcr & CHCR_DIRECTION_MASK;
	if (direction != CHCR_FROM_DEVICE && direction != CHCR_TO_DEVICE)
		return;
	const std::uint32_t words = BlockTransferWords(8, madr, bcr);
	std::uint8_t* const data = RamAt(madr);
	if (direction == CHCR_FROM_DEVICE)
	{
		DEV9readDMA8Mem(data, words * 4);
		ActiveIopCpu->Clear(madr, words);
	}
	else
	{
		DEV9writeDMA8Mem(data, words * 4);
	}
}

void IopDma9Start(std::uint32_t, std::uint32_t, std::uint32_t)
{
	// The IOP side is marked as running before the start call; the register values passed in are
	// not used.
	sif0.iop.finished = false;
	sif0.iop.active = true;
	Sif0StartFromIop();
}

void IopDma10Start(std::uint32_t, std::uint32_t, std::uint32_t)
{
	sif1.iop.finished = false;
	sif1.iop.active = true;
	Sif1StartFromIop();
}

void IopDma11Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	const std::uint32_t block_size = bcr & 0xffff;
	const std::uint32_t blocks = bcr >> 16;
	// Kept in bytes, so 9 words give 36. It is set even when the control value is refused below.
	sio2.dmaBlockSize = block_size * 4;
	if (chcr != CHCR_TO_DEVICE)
		return;
	std::uint32_t address = madr;
	for (std::uint32_t block = 0; block < blocks; block++)
	{
		for (std::uint32_t i = 0; i < block_size * 4; i++)
			Sio2::Write(IopMemory::Read8(address++));
	}
	// Leaves MADR just past the last byte sent.
	SetRegister(11, IOP_DMA_MADR, address);
	// The data has already moved; the busy bit stays set until IopDma11Complete. The delay is a
	// quarter of the word count, so 2 blocks of 32 words give 16.
	ScheduleIopInterrupt(IOP_EVENT_SIO2_IN_DMA, static_cast<std::int32_t>((blocks * block_size) / 4));
}

void IopDma12Start(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
{
	if (chcr != CHCR_SIO2_OUT)
		return;
	// Widened before multiplying, since block size times count times 4 can exceed 32 bits.
	const std::uint64_t bytes = std::uint64_t{bcr & 0xffff} * 4 * (bcr >> 16);
	std::uint32_t address = madr;
	for (std::uint64_t i = 0; i < bytes; i++)
		IopMemory::Write8(address++, Sio2::Read());
	SetRegister(12, IOP_DMA_MADR, address);
	// The delay is the full word count here: 2 blocks of 32 words are 256 bytes and give 64.
	ScheduleIopInterrupt(IOP_EVENT_SIO2_OUT_DMA, static_cast<std::int32_t>(bytes / 4));
}

void IopDma4Complete()
{
	// Acknowledged whether or not the channel is still busy; the interrupt alone depends on the
	// busy bit.
	Spu2Core0DmaInterruptAck();
	if (EndChannel(4))
		RaiseIopDmaInterrupt(4);
}

void IopDma7Complete()
{
	Spu2Core1DmaInterruptAck();
	if (EndChannel(7))
		RaiseIopDma2Interrupt(0);
}

void IopDma8Complete()
{
	if (EndChannel(8))
		RaiseIopDma2Interrupt(1);
}

void IopDma11Complete()
{
	// Clearing the busy bit first means a second completion finds it clear and raises nothing.
	if (EndChannel(11))
		RaiseIopDma2Interrupt(4);
}

void IopDma12Complete()
{
	if (EndChannel(12))
		RaiseIopDma2Interrupt(5);
}
