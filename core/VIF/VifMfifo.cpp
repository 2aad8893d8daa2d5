/*
 * Advances VIF1's ring transfer by one step per event. RunVif1MfifoEvent first deals with whatever
 * holds the transfer up (a busy PATH2, a VU wait, an owed interrupt, an empty ring), then closes
 * the channel, reads a tag or feeds a block, and schedules itself again. The steps talk through
 * vif1State: the BLOCK bit of inProgress chooses data over a tag, its MFIFO_EMPTY bit makes the
 * next event report the empty ring, and transferDone lets the channel close once QWC is 0. The
 * cost gathered in vif1PendingCycles becomes the delay to the next event.
 */
#include "core/VIF/VifDma.h"

#include "common/Logging.h"
#include "core/HW/GifUnit.h"
#include "core/Memory/vtlb.h"
#include "core/VIF/VifCommands.h"
#include "core/VIF/VifUnit.h"

#include <algorithm>

// VIF1 draining the MFIFO: the ring in main memory that the SPR0 channel fills, read through
// VIF1's TADR (tags) and MADR (data). Event 10 steps it: a tag read or a data block, split at the
// ring's end.

namespace
{
	constexpr std::uint32_t QUADWORD_WORDS = 4;
	constexpr std::uint32_t QUADWORD_BYTES = 16;
	constexpr std::uint32_t ADDRESS_MASK = 0x7fffffff;
	constexpr std::uint32_t PHYSICAL_MASK = 0x1fffffff;
	// Also the delay after a step that cost nothing.
	constexpr std::int32_t EMPTY_CYCLES = 4;
	constexpr std::int32_t TTE_CYCLES = 2;
	constexpr std::int32_t PATH2_RETRY = 128;
	constexpr std::int32_t VU_FINISH_FIRST = 16;
	constexpr std::uint32_t TAG_ID_MASK = 7;
	constexpr std::uint32_t INTC_VIF1 = 5;
	constexpr std::uint32_t DIRECT_COMMAND = 0x50;
	constexpr std::uint32_t DIRECTHL_COMMAND = 0x51;
	constexpr std::uint32_t GIF_PATH2 = 1;
	constexpr std::uint32_t GIF_PATH3 = 2;

	// A tag as VIF1 receives it: the first two words stay zero and only words 2 and 3 are sent.
	alignas(16) std::uint32_t s_mfifoTteBuffer[QUADWORD_WORDS] = {};

	// The ring's size is mask + 16 bytes. With base 0x100000 and mask 0x3ff0 it is 0x4000 bytes,
	// End is 0x104000, and Wrap turns 0x104010 into 0x100010.
	struct Ring
	{
		std::uint32_t base;
		std::uint32_t mask;

		static Ring Current() { return {EEHwRead32(D_RBOR) & ADDRESS_MASK, EEHwRead32(D_RBSR) & ADDRESS_MASK}; }
		std::uint32_t Wrap(std::uint32_t address) const { return base + (address & mask); }
		std::uint32_t End() const { return base + mask + QUADWORD_BYTES; }
		bool Contains(std::uint32_t address) const { return address >= base && address < End(); }
	};

	DmaChannel Vif1Channel()
	{
		return DmaChannel{DMA_VIF1_BASE};
	}

	std::uint32_t WritePosition()
	{
		return EEHwRead32(DMA_SPR0_MADR) & ADDRESS_MASK;
	}

	// Bytes the ring holds from a read position up to the write position.
	std::uint32_t Available(const Ring& ring, std::uint32_t from)
	{
		const std::uint32_t to = WritePosition();
		// When the writer has wrapped, the ring's size is added back: with mask 0x3ff0, reading at
		// 0x103ff0 and writing at 0x100020 leaves 0x30 bytes, one quadword at the end and two at
		// the start. Equal positions count as empty.
		return to >= from ? to - from : to - from + ring.mask + QUADWORD_BYTES;
	}

	// Feeds words of the ring or of memory to VIF1, resuming inside the first quadword.
	bool Feed(const std::uint32_t* words, std::uint32_t quadwords)
	{
		const VifState& vif = vif1State;
		// With wordOffset 3 and two quadwords, 5 words are sent from words + 3. The accounting
		// adds the 3 back, so taking them all moves MADR by two whole quadwords.
		const std::uint32_t skip = vif.offsetPending ? vif.wordOffset : 0;
		return Vif1TransferData(words + skip, static_cast<std::int32_t>(quadwords * QUADWORD_WORDS - skip), false);
	}

	void ProcessChainTag()
	{
		VifState& vif = vif1State;
		const DmaChannel channel = Vif1Channel();
		vif1PendingCycles = 0;
		if (channel.Read(DMA_QWC) != 0)
		{
			Logging::VerboseWarningPrintf("Vif MFIFO QWC not 0 on tag");
			return;
		}
		const Ring ring = Ring::Current();
		// Less than a quadword means the tag has not been written yet. Only the mark is set here;
		// the next event signals the empty ring.
		if (Available(ring, channel.Read(DMA_TADR) & ADDRESS_MASK) <= 15)
		{
			vif.inProgress |= VIF_IN_PROGRESS_MFIFO_EMPTY;
			vif1PendingCycles = EMPTY_CYCLES;
			return;
		}
		// TADR may stand at the ring's end, so it is wrapped before the tag is read through it.
		channel.Write(DMA_TADR, ring.Wrap(channel.Read(DMA_TADR)));
		const std::uint32_t* tag = static_cast<const std::uint32_t*>(vtlb_PhysToHostPtr(channel.Read(DMA_TADR) & PHYSICAL_MASK));
		if (!tag)
		{
			// Nothing is read through a tag address that maps nowhere: the transfer ends.
			Logging::InfoPrintf("Vif1 Tag BUSERR");
			EEHwWrite32(D_STAT, EEHwRead32(D_STAT) | D_STAT_BEIS);
			channel.Write(DMA_QWC, 0);
			// With QWC at 0, this makes the next event close the channel.
			vif.transferDone = 1;
			vif.inProgress &= static_cast<std::uint8_t>(~VIF_IN_PROGRESS_BLOCK);
			return;
		}
		const std::uint32_t id = (tag[0] >> CHCR_TAG_ID_SHIFT) & TAG_ID_MASK;
		if (((EEHwRead32(D_CTRL) & D_CTRL_STD_MASK) >> D_CTRL_STD_SHIFT) == D_CTRL_STD_VIF1 && id == DMA_TAG_REFS)
			Logging::InfoPrintf("VIF MFIFO DMA Stall not implemented - Report which game to OLVIX Team");

		if (channel.Read(DMA_CHCR) & CHCR_TTE)
		{
			s_mfifoTteBuffer[0] = 0;
			s_mfifoTteBuffer[1] = 0;
			s_mfifoTteBuffer[2] = tag[2];
			s_mfifoTteBuffer[3] = tag[3];
			bool ok;
			// A stall inside the tag's words leaves TADR on the same tag, so the tag is read again
			// here and sending resumes at the word that was not taken.
			if (vif.offsetPending)
			{
				ok = Vif1TransferData(s_mfifoTteBuffer + vif.wordOffset, static_cast<std::int32_t>(QUADWORD_WORDS - vif.wordOffset), true);
			}
			else
			{
				// Starting the count at 2 makes two taken words end at 4, a whole quadword with
				// offset 0. If only one is taken, the offset becomes 3 and the next event sends
				// the single word left.
				vif.wordOffset = 2;
				vif.offsetPending = 1;
				ok = Vif1TransferData(s_mfifoTteBuffer + 2, 2, true);
			}
			// A stall after both words were taken has no offset pending, so the tag is still
			// loaded; returning then would send its words twice.
			if (!ok && vif.offsetPending)
			{
				vif.inProgress &= static_cast<std::uint8_t>(~VIF_IN_PROGRESS_BLOCK);
				return;
			}
			vif1PendingCycles += TTE_CYCLES;
		}

		// The tag's offset must not carry over, or Feed would skip the first words of the data.
		vif.wordOffset = 0;
		vif.offsetPending = 0;
		channel.LoadTag(tag);
		channel.Write(DMA_MADR, tag[1]);
		if (channel.ProcessChainTagCallRet(id))
			vif.transferDone = 1;
		// The data of cnt, next, call, ret and end lies in the ring.
		if (id == DMA_TAG_CNT || id == DMA_TAG_NEXT || id == DMA_TAG_CALL || id == DMA_TAG_RET || id == DMA_TAG_END)
		{
			const std::uint32_t madr = channel.Read(DMA_MADR);
			if (madr < ring.base || madr > ring.base + ring.mask)
				channel.Write(DMA_MADR, ring.Wrap(madr));
		}
		// The tag's interrupt bit ends the chain here, but its data is still sent, because the
		// channel closes only when QWC is 0.
		if ((channel.Read(DMA_CHCR) & CHCR_TIE) && (tag[0] & CHCR_TAG_IRQ))
			vif.transferDone = 1;
		channel.Write(DMA_TADR, ring.Wrap(channel.Read(DMA_TADR)));
		if (channel.Read(DMA_QWC) != 0)
			vif.inProgress |= VIF_IN_PROGRESS_BLOCK;
	}

	void TransferBlock()
	{
		VifState& vif = vif1State;
		const DmaChannel channel = Vif1Channel();
		const std::uint32_t qwc = channel.Read(DMA_QWC);
		if (qwc == 0)
		{
			vif.inProgress &= static_cast<std::uint8_t>(~VIF_IN_PROGRESS_BLOCK);
			return;
		}
		const Ring ring = Ring::Current();
		const std::uint32_t madr = channel.Read(DMA_MADR);
		// Data outside the ring, as a reference tag can name, does not depend on the write
		// position and is offered in one piece.
		if (!ring.Contains(madr))
		{
			const bool write = !(channel.Read(DMA_CHCR) & CHCR_DIR);
			if (const std::uint8_t* data = dmaGetAddr(madr, write))
				Feed(reinterpret_cast<const std::uint32_t*>(data), qwc);
			return;
		}

		const std::uint32_t available = Available(ring, madr) / QUADWORD_BYTES;
		if (available < 1)
		{
			vif.inProgress |= VIF_IN_PROGRESS_MFIFO_EMPTY;
			vif1PendingCycles += EMPTY_CYCLES;
			return;
		}
		// Never reads past the write position; the remaining QWC waits for a later event.
		const std::uint32_t q = std::min(qwc, available);
		const std::uint32_t* words = static_cast<const std::uint32_t*>(vtlb_PhysToHostPtr(madr & PHYSICAL_MASK));
		if (madr + QUADWORD_BYTES * q <= ring.End())
		{
			if (words)
				Feed(words, q);
		}
		else
		{
			// Up to the ring's end, then the rest from its start.
			const std::uint32_t first = (ring.End() - madr) / QUADWORD_BYTES;
			channel.Write(DMA_MADR, ring.Wrap(madr));
			const bool ok = words ? Feed(words, first) : true;
			// If VIF1 stalls in the first part, the second must not be sent, as its words would
			// overtake those still waiting.
			if (ok && words)
			{
				if (vif.wordOffset != 0)
					Logging::VerboseWarningPrintf("VIF1 MFIFO Offest != 0! vifoffset=%x", vif.wordOffset);
				channel.Write(DMA_TADR, ring.Wrap(channel.Read(DMA_TADR)));
				channel.Write(DMA_MADR, ring.Wrap(channel.Read(DMA_MADR)));
				const std::uint32_t* start = static_cast<const std::uint32_t*>(vtlb_PhysToHostPtr(ring.base & PHYSICAL_MASK));
				const std::uint32_t rest = q * QUADWORD_WORDS - (ring.End() - madr) / 4;
				if (start && rest != 0)
					Vif1TransferData(start, static_cast<std::int32_t>(rest), false);
			}
		}
		// The accounting only adds to MADR. Left at the ring's end, it would fail Contains and the
		// next block would be read as memory outside the ring.
		channel.Write(DMA_MADR, ring.Wrap(channel.Read(DMA_MADR)));
		channel.Write(DMA_TADR, channel.Read(DMA_MADR));
	}

	// The i-bit, as VIF1's DMA event raises it, but INT whatever ER1 says and no stall game fix.
	bool RaiseOwedInterrupt()
	{
		VifState& vif = vif1State;
		if (!(vif.pendingIrq && vif.stalled && vif.stallReason == VIF_STALL_STOP))
			return false;
		SetVifStatBits<1>(VIF_STAT_INT, true);
		if (((VifRegister<1>(VIF_REG_CODE) >> 24) & 0x7f) != 0x07)
			SetVifStatBits<1>(VIF_STAT_VIS, true);
		RaiseIntcInterrupt(INTC_VIF1);
		vif.pendingIrq--;
		if (VifRegister<1>(VIF_REG_STAT) & VIF_STAT_STOPPED)
		{
			SetVifFqcFromQwc<1>();
			// Unfinished transfers stop here without scheduling another event. With QWC at 0 and
			// transferDone set, the event goes on so that it can close the channel.
			if (VifChannel<1>(DMA_QWC) != 0 || vif.transferDone == 0)
			{
				SetVifVps<1>(VIF_STAT_VPS_STOPPED);
				SetEEDmaStallFlag(EE_EVENT_VIF1_MFIFO, true);
				return true;
			}
		}
		return false;
	}
} // namespace

void Vif1MfifoInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF1_MFIFO);
	RunVif1MfifoEvent();
}

// The returns before the tag or block step leave the transfer where it is, so a later event
// repeats the checks from the top.
void RunVif1MfifoEvent()
{
	VifState& vif = vif1State;
	const DmaChannel channel = Vif1Channel();
	vif1PendingCycles = 0;
	if (!Vif1DrainsMfifo())
	{
		RunVif1DmaEvent();
		return;
	}
	const std::uint32_t gif_stat = EEHwRead32(GIF_STAT);
	if (((gif_stat & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT) == GIF_APATH_PATH2 && gifUnit.IsPathIdle(GIF_PATH2))
		EEHwWrite32(GIF_STAT, gif_stat & ~(GIF_STAT_OPH | GIF_STAT_APATH_MASK));
	if (channel.Read(DMA_CHCR) & CHCR_DIR)
	{
		const std::uint32_t open = vif.command & 0x7f;
		// An open DIRECT or DIRECTHL cannot take data without PATH2, so nothing is fed and the
		// event tries again 128 cycles later.
		if ((open == DIRECT_COMMAND || open == DIRECTHL_COMMAND) && !gifUnit.CanRunPath2())
		{
			ScheduleEEInterrupt(EE_EVENT_VIF1_MFIFO, PATH2_RETRY);
			SetEEDmaStallFlag(EE_EVENT_VIF1_MFIFO, true);
			return;
		}
	}
	if (vif.waitingForVu)
	{
		// Hands over to the VU finish event, after at least 16 cycles or when the VU1 thread event
		// is due, whichever is later.
		ScheduleEEInterrupt(EE_EVENT_VIF1_VU_FINISH, std::max(VU_FINISH_FIRST, EEInterruptCyclesRemaining(EE_EVENT_VU1_THREAD)));
		SetEEDmaStallFlag(EE_EVENT_VIF1_MFIFO, true);
		return;
	}
	if (RaiseOwedInterrupt())
		return;
	UpdateVifVps<1>();
	if (vif.inProgress & VIF_IN_PROGRESS_MFIFO_EMPTY)
	{
		SignalMfifoEmpty();
		SetEEDmaStallFlag(EE_EVENT_VIF1_MFIFO, true);
		return;
	}
	// Cleared only now, because RaiseOwedInterrupt needs to see the stall.
	vif.stalled = 0;

	if (vif.transferDone && channel.Read(DMA_QWC) == 0)
	{
		vif.offsetPending = 0;
		// The reader has caught up with the writer, so the ring is reported empty along with the
		// end of the transfer.
		if (WritePosition() == (channel.Read(DMA_TADR) & ADDRESS_MASK))
			SignalMfifoEmpty();
		vif1PendingCycles = 0;
		SetVifFqc<1>(0);
		channel.Write(DMA_CHCR, channel.Read(DMA_CHCR) & ~CHCR_STR);
		RaiseDmacInterrupt(DMAC_CHANNEL_VIF1);
		SetEEDmaStallFlag(EE_EVENT_VIF1_MFIFO, false);
		return;
	}
	// One step per event: a tag, or a block.
	if (!(vif.inProgress & VIF_IN_PROGRESS_BLOCK))
	{
		ProcessChainTag();
		SetVifFqcFromQwc<1>();
	}
	else
	{
		TransferBlock();
	}

	// While VIF1 waits for the GIF and PATH3 is busy, no further event is scheduled from here.
	if ((VifRegister<1>(VIF_REG_STAT) & VIF_STAT_VGW) && !gifUnit.IsPathIdle(GIF_PATH3))
		return;
	std::int32_t cycles = vif1PendingCycles != 0 ? static_cast<std::int32_t>(vif1PendingCycles) : EMPTY_CYCLES;
	if (vif.waitingForVu)
		cycles = std::max(cycles, EEInterruptCyclesRemaining(EE_EVENT_VU1_THREAD));
	ScheduleEEInterrupt(EE_EVENT_VIF1_MFIFO, cycles);
	SetVifFqcFromQwc<1>();
}
