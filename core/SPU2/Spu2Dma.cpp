/*
 * Moves data between IOP memory and sound RAM for each SPU2 core and paces the transfers in IOP
 * cycles. A start call records the pointer, length and clock in the core, then Spu2DmaTimeStep
 * counts the elapsed cycles down and, at zero, raises pending IRQs and either runs the next chunk
 * or completes the IOP channel. Plain writes copy a chunk first and wait afterwards, while reads
 * wait first and copy afterwards. Auto-DMA instead fills the waiting half of the core's input
 * buffer, 256 words per side.
 */
#include "core/SPU2/Spu2Dma.h"

#include "common/Logging.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/RamSize.h"
#include "core/SPU2/Spu2Core.h"

#include <algorithm>

namespace
{
	constexpr std::int32_t CyclesPerWord = 24;
	constexpr std::int32_t ChunkWords = 256;
	constexpr std::uint32_t RamEnd = Spu2SoundRamWords;
	// The channel's target address word, beside its control register.
	constexpr std::uint32_t ChannelTargetOffset = 0xC;
	constexpr std::uint32_t ChannelOf[2] = {4, 7};

	constexpr std::uint16_t StatusDmaReady = 1u << 7;
	constexpr std::uint16_t StatusDmaBusy = 1u << 10;

	constexpr std::uint32_t NoHalf = 0xFFFF;
	constexpr std::uint32_t HalfBit = 0x100;
	constexpr std::uint32_t LeftFilled = 0x80;
	constexpr std::uint32_t InputLeft = 0x2000;
	constexpr std::uint32_t InputRight = 0x2200;
	constexpr std::uint32_t InputCoreStride = 0x400;

	bool AutoDmaEnabled(std::uint32_t core)
	{
		return ((Spu2Cores[core].autoDmaControl >> core) & 1) != 0;
	}

	std::uint16_t* IopRamBase()
	{
		return reinterpret_cast<std::uint16_t*>(IopMemory::Block());
	}

	// 16-bit words from p to the end of IOP RAM.
	std::uint32_t WordsLeftInIopRam(const std::uint16_t* p)
	{
		const std::uint16_t* base = IopRamBase();
		const std::uint16_t* end = base + IopRamSize() / 2;
		if (p < base || p >= end)
			return 0;
		return static_cast<std::uint32_t>(end - p);
	}

	// Cuts a copy to what is left of IOP RAM, with one line per transfer that runs over.
	std::uint32_t ClampToIopRam(std::uint32_t core, const std::uint16_t* p, std::uint32_t words)
	{
		const std::uint32_t room = WordsLeftInIopRam(p);
		if (words <= room)
			return words;
		// Static, so the warning appears once per core for the life of the process.
		static bool s_logged[2] = {};
		if (!s_logged[core])
		{
			Logging::InfoWarningPrintf("SPU2: Core %u DMA of %u words runs past the end of IOP RAM; only %u move",
				core, words, room);
			s_logged[core] = true;
		}
		return room;
	}

	std::uint16_t* PointerFromChannel(std::uint32_t core)
	{
		// The mask wraps the channel address into RAM and relies on the RAM size being a power of
		// two; halving turns bytes into words.
		return IopRamBase() + (Spu2ChannelAddress(core) & (IopRamSize() - 1)) / 2;
	}

	// Marks the cores whose IRQ address lies in a transfer's range [from, end).
	void MarkRange(std::uint32_t from, std::uint32_t end)
	{
		for (std::uint32_t c = 0; c < 2; c++)
		{
			const Spu2Core& k = Spu2Cores[c];
			if (!k.irqEnable)
				continue;
			if (end > RamEnd)
			{
				// A wrapped range is hit above its start or below its folded end: 0x20 words from
				// 0xFFFF0 end at 0x100010, so 0xFFFF8 and 0x0000F match. The start word itself
				// does not count in either branch.
				if (k.irqAddress > from || k.irqAddress < (end & Spu2AddressMask))
					Spu2MarkDmaIrqPending(c);
			}
			else if (k.irqAddress > from && k.irqAddress < end)
			{
				Spu2MarkDmaIrqPending(c);
			}
		}
	}

	// Copies between IOP memory at p and sound RAM from `from` for `words`, wrapping at the end of
	// sound RAM; the part that wraps is not invalidated. Returns the words moved.
	std::uint32_t CopyChunk(std::uint32_t core, std::uint16_t*& p, std::uint32_t from, std::uint32_t words, bool toRam)
	{
		words = ClampToIopRam(core, p, words);
		const std::uint32_t end = from + words;
		// from must already be below RamEnd, which the callers ensure by masking the address;
		// otherwise this unsigned subtraction would wrap.
		const std::uint32_t first = std::min(end, RamEnd) - from;
		if (toRam)
		{
			// Rounds outward to whole 8-word blocks, so that partly overwritten ones are decoded
			// again: 256 words at 0x2804 clear entries 0x500 to 0x520.
			for (std::uint32_t b = from / 8; b < (std::min(end, RamEnd) + 7) / 8; b++)
				Spu2AdpcmCache[b].valid = 0;
			std::copy_n(p, first, &Spu2SoundRam[from]);
		}
		else
		{
			std::copy_n(&Spu2SoundRam[from], first, p);
		}
		// p refers to the core's stored pointer, so the next chunk resumes where this one stopped.
		p += first;
		if (end > RamEnd)
		{
			const std::uint32_t rest = end - RamEnd;
			if (toRam)
				std::copy_n(p, rest, &Spu2SoundRam[0]);
			else
				std::copy_n(&Spu2SoundRam[0], rest, p);
			p += rest;
		}
		MarkRange(from, end);
		return words;
	}
} // namespace

std::uint32_t Spu2ChannelAddress(std::uint32_t core)
{
	return IopHwRead32(IopDmaChannelBase(ChannelOf[core]) + IOP_DMA_MADR);
}

void Spu2SetChannelAddress(std::uint32_t core, std::uint32_t address)
{
	IopHwWrite32(IopDmaChannelBase(ChannelOf[core]) + IOP_DMA_MADR, address);
}

std::uint32_t Spu2ChannelTarget(std::uint32_t core)
{
	return IopHwRead32(IopDmaChannelBase(ChannelOf[core]) + ChannelTargetOffset);
}

namespace
{
	void SetChannelTarget(std::uint32_t core, std::uint32_t address)
	{
		IopHwWrite32(IopDmaChannelBase(ChannelOf[core]) + ChannelTargetOffset, address);
	}
} // namespace

void Spu2MarkDmaIrqPending(std::uint32_t core)
{
	Spu2DmaIrqPending[core] = 1;
}

void Spu2ScheduleIopEvent(std::int32_t cycles)
{
	// The counter event is what runs the SPU2's time base: it is due no later than the chunk.
	const std::int64_t due = static_cast<std::int64_t>(iopRegs.cycle - nextCounterStart) + cycles;
	// The counter event is only pulled closer. If it started 1000 cycles ago with a delta of 5000,
	// asking for 24 cycles gives 1024 and restarts it from now, while asking for 6144 gives 7144
	// and leaves it alone.
	if (due < nextCounterDelta)
	{
		nextCounterStart = iopRegs.cycle;
		nextCounterDelta = cycles;
	}
	ScheduleIopNextEventAt(iopRegs.cycle, cycles);
}

void Spu2CompleteIopChannel(std::uint32_t core)
{
	if (core == 0)
		IopDma4Complete();
	else
		IopDma7Complete();
}

void Spu2DmaInterruptAck(std::uint32_t core)
{
	Spu2Core& k = Spu2Cores[core];
	k.status &= static_cast<std::uint16_t>(~StatusDmaBusy);
	if (k.dmaMode != 0)
		k.status |= StatusDmaReady;
	k.transferAddress = k.activeTransferAddress;
}

void Spu2StartDmaWrite(std::uint32_t core, std::uint16_t* data, std::uint32_t halfwords)
{
	Spu2Core& k = Spu2Cores[core];
	k.dmaWritePointer = data;
	if (halfwords < 2)
	{
		k.status &= static_cast<std::uint16_t>(~StatusDmaReady);
		k.dmaInterruptCounter = CyclesPerWord;
		k.lastDmaClock = iopRegs.cycle;
		return;
	}
	k.activeTransferAddress = k.transferAddress & Spu2AddressMask;
	// The end address in bytes is kept beside the channel and becomes its memory address on
	// completion, which settles whatever the cycle-based stepping left behind.
	SetChannelTarget(core, Spu2ChannelAddress(core) + halfwords * 2);

	if (!AutoDmaEnabled(core))
	{
		k.readSize = static_cast<std::int32_t>(halfwords);
		k.dmaIsRead = 0;
		k.dmaInterruptCounter = 0;
		k.lastDmaClock = iopRegs.cycle;
		k.status &= static_cast<std::uint16_t>(~(StatusDmaReady | StatusDmaBusy));
		k.status |= StatusDmaBusy;
		Spu2PlainDmaWrite(core);
		return;
	}

	k.autoDmaProgress = 0;
	if (halfwords >= static_cast<std::uint32_t>(ChunkWords))
	{
		k.autoDmaDataLeft = halfwords;
		if (k.autoDmaTargetHalf != NoHalf)
			Spu2AutoDmaTransferBlock(core);
		k.autoDmaInProgress = 1;
	}
	else
	{
		// Less than one 256-word unit copies nothing, yet still takes its time: 100 words wait
		// 2400 cycles.
		k.autoDmaDataLeft = 0;
		k.dmaInterruptCounter = CyclesPerWord * static_cast<std::int32_t>(halfwords);
		k.lastDmaClock = iopRegs.cycle;
	}
}

void Spu2PlainDmaWrite(std::uint32_t core)
{
	Spu2Core& k = Spu2Cores[core];
	// A control write may have copied an unmasked transfer address; sound RAM is 20 bits wide.
	k.activeTransferAddress &= Spu2AddressMask;
	if (!k.dmaWritePointer)
		k.dmaWritePointer = PointerFromChannel(core);
	// Long transfers take bigger chunks, which shrink as the rest does: 4800 words left give 4800
	// / 24 + 256 = 456, then 4344 left give 437. The last chunk is whatever remains.
	const std::int32_t chunk = std::min(k.readSize, std::abs(k.readSize / CyclesPerWord) + ChunkWords);
	const std::uint32_t moved = CopyChunk(core, k.dmaWritePointer, k.activeTransferAddress, static_cast<std::uint32_t>(chunk), true);
	// A copy cut at the end of IOP RAM ends the transfer there.
	k.readSize = (moved < static_cast<std::uint32_t>(chunk)) ? 0 : k.readSize - static_cast<std::int32_t>(moved);
	k.dmaInterruptCounter = static_cast<std::int32_t>(moved) * CyclesPerWord;
	// Spu2DmaTimeStep ignores a counter of zero, so a chunk that moved nothing still needs a wait
	// for the channel to complete.
	if (k.dmaInterruptCounter == 0)
		k.dmaInterruptCounter = CyclesPerWord;
	Spu2ScheduleIopEvent(k.dmaInterruptCounter);
	const std::uint32_t end = (k.activeTransferAddress + moved) & Spu2AddressMask;
	k.transferAddress = end;
	k.activeTransferAddress = end;
}

void Spu2StartDmaRead(std::uint32_t core, std::uint16_t* data, std::uint32_t halfwords)
{
	Spu2Core& k = Spu2Cores[core];
	k.dmaReadPointer = data;
	k.activeTransferAddress = k.transferAddress & Spu2AddressMask;
	k.readSize = static_cast<std::int32_t>(halfwords);
	k.dmaIsRead = 1;
	k.lastDmaClock = iopRegs.cycle;
	k.dmaInterruptCounter = std::min<std::int32_t>(static_cast<std::int32_t>(halfwords), ChunkWords) * CyclesPerWord;
	k.status &= static_cast<std::uint16_t>(~(StatusDmaReady | StatusDmaBusy));
	k.status |= StatusDmaBusy;
	SetChannelTarget(core, Spu2ChannelAddress(core) + halfwords * 2);
	Spu2ScheduleIopEvent(k.dmaInterruptCounter);
}

void Spu2FinishDmaRead(std::uint32_t core)
{
	Spu2Core& k = Spu2Cores[core];
	k.activeTransferAddress &= Spu2AddressMask;
	if (!k.dmaReadPointer)
		k.dmaReadPointer = PointerFromChannel(core);
	const std::int32_t chunk = std::min(k.readSize, std::abs(k.dmaInterruptCounter / CyclesPerWord) + ChunkWords);
	const std::uint32_t moved = CopyChunk(core, k.dmaReadPointer, k.activeTransferAddress, static_cast<std::uint32_t>(chunk), false);
	k.readSize = (moved < static_cast<std::uint32_t>(chunk)) ? 0 : k.readSize - static_cast<std::int32_t>(moved);
	// The last copy still leaves a 24-cycle wait. A 300-word read waits 6144 cycles and copies 256
	// words, waits 1056 and copies 44, then waits 24 before the channel completes.
	k.dmaInterruptCounter = (k.readSize > 0) ? std::min(k.readSize, ChunkWords) * CyclesPerWord : CyclesPerWord;
	Spu2ScheduleIopEvent(k.dmaInterruptCounter);
	const std::uint32_t end = (k.activeTransferAddress + moved) & Spu2AddressMask;
	k.transferAddress = end;
	k.activeTransferAddress = end;
}

void Spu2DmaTimeStep(std::uint32_t core, std::uint64_t cycle)
{
	Spu2Core& k = Spu2Cores[core];
	if (k.dmaInterruptCounter <= 0 || cycle == k.lastDmaClock)
		return;
	const std::uint64_t elapsed = cycle - k.lastDmaClock;
	// Time beyond the chunk's end is dropped, so a late call cannot push the counter below zero,
	// and the next chunk is timed from this cycle.
	const std::int32_t e = static_cast<std::int32_t>(std::min<std::uint64_t>(elapsed, static_cast<std::uint64_t>(k.dmaInterruptCounter)));
	k.dmaInterruptCounter -= e;
	k.lastDmaClock = cycle;
	if (!k.autoDmaInProgress)
		Spu2SetChannelAddress(core, Spu2ChannelAddress(core) + static_cast<std::uint32_t>(e / 2));

	if (k.dmaInterruptCounter == 0)
	{
		// Both cores are checked because one core's transfer can cross the other's IRQ address.
		// This comes before the next chunk, whose copy may set the marks again for its own
		// completion.
		for (std::uint32_t c = 0; c < 2; c++)
		{
			if (Spu2DmaIrqPending[c])
			{
				Spu2DmaIrqPending[c] = 0;
				Spu2RaiseCoreIrq(c);
			}
		}
		if (!AutoDmaEnabled(core) && k.readSize > 0)
		{
			if (k.dmaIsRead)
				Spu2FinishDmaRead(core);
			else
				Spu2PlainDmaWrite(core);
		}
		// Either chunk function sets a nonzero counter, so it is still zero here only when no
		// further chunk was started.
		if (k.dmaInterruptCounter == 0)
		{
			Spu2SetChannelAddress(core, Spu2ChannelTarget(core));
			Spu2CompleteIopChannel(core);
		}
	}
	else
	{
		Spu2ScheduleIopEvent(k.dmaInterruptCounter);
	}
}

void Spu2AutoDmaTransferBlock(std::uint32_t core)
{
	Spu2Core& k = Spu2Cores[core];
	if (k.autoDmaTargetHalf == NoHalf)
		return;
	k.autoDmaControl &= 3;
	const std::uint32_t amount = std::min(k.autoDmaDataLeft, (k.autoDmaTargetHalf & LeftFilled) ? 256u : 512u);
	if (!k.dmaWritePointer)
	{
		k.dmaWritePointer = PointerFromChannel(core);
		k.autoDmaProgress = 0;
	}
	// Whole 256-word units only: a remainder of the transfer is dropped.
	for (std::uint32_t unit = 0; unit < amount / ChunkWords; unit++)
	{
		// Adding 0x80 steps from left to right and then out of the half. On core 1 a target of
		// 0x100 writes left at 0x2500, becomes 0x180 and writes right at 0x2700, then becomes
		// 0x200, whose clear bit 7 marks the half as done.
		const std::uint32_t half = k.autoDmaTargetHalf & HalfBit;
		const std::uint32_t side = (k.autoDmaTargetHalf & LeftFilled) ? InputRight : InputLeft;
		std::uint16_t* source = k.dmaWritePointer + k.autoDmaProgress;
		const std::uint32_t words = ClampToIopRam(core, source, ChunkWords);
		// The highest word reachable is 0x27FF, just below the first cached block, so no cache
		// entry has to be cleared.
		std::uint16_t* dest = &Spu2SoundRam[side + InputCoreStride * core + half];
		std::copy_n(source, words, dest);
		std::fill(dest + words, dest + ChunkWords, 0);
		k.autoDmaHandedOver += ChunkWords * 2;
		k.autoDmaDataLeft -= ChunkWords;
		k.autoDmaProgress += ChunkWords;
		k.autoDmaTargetHalf += LeftFilled;
	}
	// When only 256 words were available, an empty half now has its left side filled and stays the
	// target, so the next block supplies the right side.
	if ((k.autoDmaTargetHalf & LeftFilled) == 0)
		k.autoDmaTargetHalf = NoHalf;
	// A length that is not a whole number of units: the rest is dropped, so that the channel
	// completes once what moved has been reported.
	if (k.autoDmaDataLeft < static_cast<std::uint32_t>(ChunkWords))
		k.autoDmaDataLeft = 0;
}
