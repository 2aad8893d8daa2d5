/*
 * Moves quadwords from EE memory to PATH3 of the GIF unit, one step per EE event, in normal or
 * chain mode or out of the MFIFO ring. RunGifDmaEvent first frees PATH3, then empties the FIFO,
 * and only then runs GifDmaTransfer or ends the channel; GifMfifoInterrupt does the same around
 * GifMfifoTransfer. Both engines read a tag when QWC is 0 and pass the data to incGifAddr, which
 * sends it to PATH3 or parks it in the FIFO. The channel's addresses and counts live in the
 * hardware registers, while gifDmaState keeps the end-of-chain flag, cycle counts and MFIFO state
 * between events.
 */
#include "core/HW/GifDma.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/GifUnit.h"
#include "core/HW/MTGS.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifUnit.h"
#include "core/VMManager/SaveState.h"

#include <algorithm>
#include <cstring>

GifDmaState gifDmaState = {};
GifFifo gifFifo = {};

namespace
{
	constexpr std::uint32_t QUADWORD = 16;
	constexpr DmaChannel gif{DMA_GIF_BASE};
	// D_CTRL.STD 2: the GIF is the stall-control drain.
	constexpr std::uint32_t D_CTRL_STD_GIF = 2;
	constexpr std::uint32_t D_STADR_ADDRESS_MASK = 0x7fffffff;
	// VIF1_STAT bits 8-11: the unit is stalled.
	constexpr std::uint32_t VIF_STAT_STALL_BITS = 0xf00;
	// The image transfer hands its last 16 quadwords to the FIFO; OPH clears then.
	constexpr std::uint32_t DOWNLOAD_TAIL_QUADWORDS = 16;
	constexpr std::uint64_t CSR_FIFO_MASK = 3ull << 14;
	constexpr std::uint64_t CSR_FIFO_EMPTY = 1ull << 14;
	constexpr std::uint64_t CSR_FIFO_ALMOST_FULL = 2ull << 14;
	constexpr std::int32_t FIFO_ALMOST_FULL = 15;
	// Tags without data one step reads at most: a chain of them that goes round in a circle goes
	// on at the next event instead of keeping the EE thread here.
	constexpr int MAX_EMPTY_TAGS_PER_STEP = 1024;

	std::uint32_t Stat()
	{
		return EEHwRead32(GIF_STAT);
	}

	std::uint32_t Chcr()
	{
		return gif.Read(DMA_CHCR);
	}

	std::uint32_t Mode()
	{
		return (Chcr() & CHCR_MOD_MASK) >> CHCR_MOD_SHIFT;
	}

	std::uint32_t DCtrlField(std::uint32_t mask, std::uint32_t shift)
	{
		return (EEHwRead32(D_CTRL) & mask) >> shift;
	}

	bool DrainsMfifo()
	{
		return DCtrlField(D_CTRL_MFD_MASK, D_CTRL_MFD_SHIFT) == D_CTRL_MFD_GIF;
	}

	bool StallDrain()
	{
		return DCtrlField(D_CTRL_STD_MASK, D_CTRL_STD_SHIFT) == D_CTRL_STD_GIF;
	}

	std::uint32_t ActivePath()
	{
		return (Stat() & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT;
	}

	// GIF_STAT.FQC and CSR.FIFO for n quadwords held.
	void UpdateFifoState(std::int32_t n)
	{
		// FQC takes the count itself, while CSR.FIFO has three steps: 0 quadwords give empty (1),
		// 1 to 14 give 0, and 15 or 16 give almost full (2).
		EEHwWrite32(GIF_STAT, (Stat() & ~GIF_STAT_FQC_MASK) | ((static_cast<std::uint32_t>(n) & 0x1f) << GIF_STAT_FQC_SHIFT));
		std::uint64_t fifo = 0;
		if (n == 0)
			fifo = CSR_FIFO_EMPTY;
		else if (n >= FIFO_ALMOST_FULL)
			fifo = CSR_FIFO_ALMOST_FULL;
		EEGSPrivRegs.CSR.value = (EEGSPrivRegs.CSR.value & ~CSR_FIFO_MASK) | fifo;
	}

	std::uint32_t GifEvent()
	{
		return DrainsMfifo() ? EE_EVENT_GIF_MFIFO : EE_EVENT_GIF_DMA;
	}

	bool EventPending(std::uint32_t n)
	{
		return (cpuRegs.pendingEvents & (1u << n)) != 0;
	}

	// Schedules the GIF event in c cycles unless it is already due no sooner.
	void ScheduleGif(std::int32_t c)
	{
		const std::uint32_t n = GifEvent();
		// The later time wins: an event due in 128 cycles stays when 16 are asked for, and one due
		// in 4 is scheduled anew at 16. A step can therefore call this several times and the
		// longest delay holds.
		if (EventPending(n) && EEInterruptCyclesRemaining(n) >= c)
			return;
		ScheduleEEInterrupt(n, c);
	}

	bool Path3Stopped()
	{
		const std::uint32_t apath = ActivePath();
		return gifUnit.IsPath3Masked() || apath == GIF_APATH_PATH1 || apath == GIF_APATH_PATH2 || gifUnit.signal.waiting ||
			(Stat() & (GIF_STAT_PSE | GIF_STAT_DIR));
	}

	void UpdateStallFlag(std::uint32_t event)
	{
		SetEEDmaStallFlag(event, Path3Stopped());
	}

	bool Path3Idle()
	{
		return gifUnit.IsPathIdle(2);
	}

	// PATH3's Wait turns into Idle, and an active PATH3 lets go of the bus.
	void ReleasePath3()
	{
		GifPath& path3 = gifUnit.paths[2];
		if (path3.state == GifPathMode::Wait)
			path3.state = GifPathMode::Idle;
		if (ActivePath() == GIF_APATH_PATH3)
		{
			EEHwWrite32(GIF_STAT, Stat() & ~(GIF_STAT_APATH_MASK | GIF_STAT_OPH));
			if (Path3Idle() && (gifUnit.HasWork(0) || gifUnit.HasWork(1)))
				gifUnit.Execute(false);
		}
	}

	// PATH3 idle while VIF1 waits for the GIF: VIF1 goes on. True when the caller stops here.
	bool WakeVif1WhenPath3Idle()
	{
		if (!Path3Idle() || !(EEHwRead32(VIF1_STAT) & VIF_STAT_VGW))
			return false;
		if (!EventPending(EE_EVENT_VIF1_DMA))
			ScheduleEEInterrupt(EE_EVENT_VIF1_DMA, 1);
		// With PATH3 masked and data still to send, another GIF event could not move anything, so
		// none is scheduled.
		if (!((Stat() & (GIF_STAT_M3R | GIF_STAT_M3P)) && gif.Read(DMA_QWC) != 0))
			ScheduleGif(16);
		return true;
	}

	void EndChannel(std::uint32_t stallEvent)
	{
		gifDmaState.cycles = 0;
		gif.Write(DMA_CHCR, Chcr() & ~CHCR_STR);
		UpdateFifoState(gifFifo.fifoCount);
		RaiseDmacInterrupt(DMAC_CHANNEL_GIF);
		if (stallEvent == EE_EVENT_GIF_MFIFO)
			SetEEDmaStallFlag(EE_EVENT_GIF_MFIFO, false);
		// The channel is over, but quadwords may still sit in the FIFO; another event flushes
		// them, which works with STR already clear.
		if (gifFifo.fifoCount != 0)
			ScheduleGif(16);
	}

	std::uint32_t Wrap(std::uint32_t address)
	{
		// D_RBSR is the ring's size less 16 and serves as the address mask: with D_RBOR 0x100000
		// and D_RBSR 0xFFF0, address 0x110000 wraps to 0x100000.
		return EEHwRead32(D_RBOR) + (address & EEHwRead32(D_RBSR));
	}

	std::uint32_t RingBytesAvailable(std::uint32_t from)
	{
		const std::int64_t size = static_cast<std::int64_t>(EEHwRead32(D_RBSR)) + QUADWORD;
		// SPR0's MADR is the ring's write position. In a ring of 0x10000 bytes at 0x100000, with
		// the write position at 0x100020 and from at 0x10FFE0, the difference is -0xFFC0, and
		// adding the size gives 64 bytes. Equal positions give 0, which counts as an empty ring.
		std::int64_t bytes = static_cast<std::int64_t>(EEHwRead32(DMA_SPR0_MADR)) - from;
		if (bytes < 0)
			bytes += size;
		return static_cast<std::uint32_t>(bytes);
	}
} // namespace

std::int32_t GifFifo::Write(const std::uint32_t* quadwords, std::int32_t qwc)
{
	if (fifoCount >= GIF_FIFO_QUADWORDS)
		return 0;
	// Only the free room is filled: with 14 quadwords held and 5 offered, 2 are copied and 2 is
	// returned, and the caller keeps the rest.
	const std::int32_t n = std::min(GIF_FIFO_QUADWORDS - fifoCount, qwc);
	std::memcpy(data + fifoCount * 4, quadwords, static_cast<std::size_t>(n) * QUADWORD);
	fifoCount += n;
	UpdateFifoState(fifoCount);
	return n;
}

std::int32_t GifFifo::Flush()
{
	if (fifoCount > 0 && gifUnit.CanDoPath3())
	{
		// PATH3 may take less than it was handed: when a packet ends while PATH3 is masked,
		// TransferData gives back the bytes after it. Those quadwords move to the front of the
		// FIFO and stay first in line.
		const std::int32_t taken = static_cast<std::int32_t>(
			gifUnit.TransferData(GIF_TRANSFER_DMA, reinterpret_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(fifoCount) * QUADWORD) /
			QUADWORD);
		const std::int32_t left = fifoCount - taken;
		std::memmove(data, data + taken * 4, static_cast<std::size_t>(left) * QUADWORD);
		fifoCount = left;
		UpdateFifoState(fifoCount);
		return taken;
	}
	UpdateFifoState(fifoCount);
	if (fifoCount > 0)
		ScheduleGif(128);
	return 0;
}

std::int32_t incGifAddr(const std::uint8_t* data, std::int32_t qwc)
{
	// How much goes straight to PATH3 in one step. For 100 quadwords that is 50 in IMT mode and 92
	// otherwise; for 20 it is 8 and 12.
	std::int32_t n;
	if (Stat() & GIF_STAT_IMT)
		n = qwc <= 64 ? std::min(qwc, 8) : static_cast<std::int32_t>(static_cast<float>(qwc) * 0.5f);
	else
		n = qwc <= 8 ? qwc : qwc - 8;

	std::int32_t taken;
	const bool mayRun = gifUnit.CanDoPath3();
	if (!mayRun && !gifUnit.IsPath3Masked())
		ScheduleGif(128);
	// With the GIFFIFOHack fix on, short blocks and data behind a non-empty FIFO go through the
	// FIFO. n limits only the direct transfer; the FIFO is offered the whole qwc.
	if (mayRun && ((gifFifo.fifoCount == 0 && n >= 8) || !CurrentConfig.Gamefixes.GIFFIFOHack))
	{
		taken = static_cast<std::int32_t>(gifUnit.TransferData(GIF_TRANSFER_DMA, data, static_cast<std::uint32_t>(n) * QUADWORD) / QUADWORD);
	}
	else
	{
		// The FIFO holds the data until PATH3 may run.
		if (gifFifo.fifoCount >= GIF_FIFO_QUADWORDS)
			return 4;
		taken = gifFifo.Write(reinterpret_cast<const std::uint32_t*>(data), qwc);
	}

	if (Chcr() & CHCR_STR)
	{
		gif.Write(DMA_MADR, gif.Read(DMA_MADR) + static_cast<std::uint32_t>(taken) * QUADWORD);
		gif.Write(DMA_QWC, gif.Read(DMA_QWC) - static_cast<std::uint32_t>(taken));
		gif.FollowCntTag();
	}
	else
	{
		Logging::VerboseErrorPrintf("incGifAddr() Error!");
	}
	return taken;
}

void GifDmaTransfer()
{
	GifDmaState& st = gifDmaState;
	// Nothing is left to move: the next event finds QWC 0 and chainDone set and ends the channel
	// through EndChannel.
	if (gif.Read(DMA_QWC) == 0 && st.chainDone)
	{
		st.stalledCycles = 0;
		ScheduleGif(16);
		return;
	}
	for (int emptyTags = 0; gif.Read(DMA_QWC) == 0; emptyTags++)
	{
		if (emptyTags == MAX_EMPTY_TAGS_PER_STEP)
		{
			ScheduleGif(16);
			return;
		}
		st.cycles = st.stalledCycles;
		if (EEHwRead32(GIF_CTRL) & GIF_CTRL_PSE)
		{
			Logging::VerbosePrintf("Gif dma paused by PSE bit.");
			ScheduleGif(16);
			SetEEDmaStallFlag(EE_EVENT_GIF_DMA, true);
			return;
		}
		if (StallDrain() && st.stalledCycles != 0)
		{
			// QWC is 0 inside this loop, so this tests only the block's start. Past it the REFS
			// tag is loaded again, and the test after the tag load covers the whole block.
			if (gif.Read(DMA_MADR) + gif.Read(DMA_QWC) * QUADWORD > (EEHwRead32(D_STADR) & D_STADR_ADDRESS_MASK))
			{
				ScheduleGif(4);
				SetEEDmaStallFlag(EE_EVENT_GIF_DMA, true);
				st.cycles = 0;
				return;
			}
			st.stalledCycles = 0;
			gif.Write(DMA_QWC, 0);
		}
		if (Mode() == DMA_MODE_CHAIN && !st.chainDone)
		{
			const std::uint32_t tadr = gif.Read(DMA_TADR);
			const std::uint8_t* ptag = dmaGetAddr(tadr, false);
			if (!gif.LoadTagChecked("Gif", reinterpret_cast<const std::uint32_t*>(ptag)))
				return;
			DmaTag tag;
			std::memcpy(&tag, ptag, sizeof(tag));
			gif.Write(DMA_MADR, tag.upper);
			st.cycles += 2;
			st.chainDone = gif.ProcessChainTagCallRet(tag.Id());
			UpdateFifoState(static_cast<std::int32_t>(std::min<std::uint32_t>(gif.Read(DMA_QWC), GIF_FIFO_QUADWORDS)));
			if (StallDrain() && tag.Id() == DMA_TAG_REFS &&
				gif.Read(DMA_MADR) + gif.Read(DMA_QWC) * QUADWORD > (EEHwRead32(D_STADR) & D_STADR_ADDRESS_MASK))
			{
				// A REFS block may not run past D_STADR: a block at 0x1000 with QWC 4 ends at
				// 0x1040, so D_STADR 0x1030 stops it and 0x1040 lets it pass. TADR goes back onto
				// the tag and QWC to 0, which makes a later step read the tag again; the nonzero
				// stalledCycles marks the stop.
				st.stalledCycles = st.cycles;
				gif.Write(DMA_TADR, gif.Read(DMA_TADR) - QUADWORD);
				gif.Write(DMA_QWC, 0);
				RaiseDmacInterrupt(DMAC_STALL_INTERRUPT);
				ScheduleGif(128);
				st.cycles = 0;
				SetEEDmaStallFlag(EE_EVENT_GIF_DMA, true);
				return;
			}
			// The tag's own data is still sent; only no further tag is read.
			if ((Chcr() & CHCR_TIE) && tag.Irq())
				st.chainDone = true;
		}
		else
		{
			if (StallDrain() && Mode() == DMA_MODE_NORMAL)
				Logging::InfoPrintf("GIF DMA Stall in Normal mode not implemented - Report which game to OLVIX Team");
			if (gif.Read(DMA_QWC) == 0 && st.chainDone)
			{
				st.stalledCycles = 0;
				ScheduleGif(16);
				return;
			}
		}
		if (gif.Read(DMA_QWC) == 0 && st.chainDone)
		{
			st.stalledCycles = 0;
			ScheduleGif(16);
			return;
		}
	}

	const std::uint32_t madr = gif.Read(DMA_MADR);
	const std::uint8_t* data = dmaGetAddr(madr, false);
	if (data)
	{
		const std::int32_t taken = incGifAddr(data, static_cast<std::int32_t>(gif.Read(DMA_QWC)));
		st.cycles += taken * 2;
		// With PATH3 masked and the FIFO full no step could get further, so the channel sleeps
		// without an event; GifPath3Kick is one place that schedules it again.
		if (!(gifUnit.IsPath3Masked() && gifFifo.fifoCount >= GIF_FIFO_QUADWORDS))
			ScheduleGif(std::max(st.cycles, 1));
	}
	else
	{
		gif.Write(DMA_MADR, madr + gif.Read(DMA_QWC) * QUADWORD);
		gif.Write(DMA_QWC, 0);
		Logging::InfoWarningPrintf("Hackfix - NULL GIFchain");
	}
	UpdateStallFlag(EE_EVENT_GIF_DMA);
}

void GifDmaStart()
{
	GifDmaState& st = gifDmaState;
	st.chainDone = false;
	SetEEDmaStallFlag(EE_EVENT_GIF_DMA, false);
	const std::uint32_t chcr = Chcr();
	if (Mode() == DMA_MODE_NORMAL)
	{
		st.chainDone = true;
	}
	else if (Mode() == DMA_MODE_CHAIN && gif.Read(DMA_QWC) > 0)
	{
		// QWC already set in chain mode means that the block of an earlier tag comes first. CHCR's
		// upper bits hold that tag's id and IRQ flag, which tell whether it was the chain's last.
		const std::uint32_t id = (chcr >> CHCR_TAG_ID_SHIFT) & 7;
		if (id == DMA_TAG_END || id == DMA_TAG_REFE || ((chcr & CHCR_TAG_IRQ) && (chcr & CHCR_TIE)))
			st.chainDone = true;
	}
	RunGifDmaEvent();
}

void GifDmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_GIF_DMA);
	RunGifDmaEvent();
}

void RunGifDmaEvent()
{
	ReleasePath3();
	if (WakeVif1WhenPath3Idle())
	{
		UpdateStallFlag(EE_EVENT_GIF_DMA);
		return;
	}
	if (DrainsMfifo())
	{
		GifMfifoInterrupt();
		return;
	}
	if (gifUnit.signal.waiting)
	{
		// A waiting SIGNAL stops PATH3 but not the DMA: until the FIFO is full, the step goes on
		// and incGifAddr stores into it.
		ScheduleEEInterrupt(EE_EVENT_GIF_DMA, 128);
		SetEEDmaStallFlag(EE_EVENT_GIF_DMA, true);
		if (gifFifo.fifoCount >= GIF_FIFO_QUADWORDS)
			return;
	}
	// Held quadwords are older than anything the channel still has to fetch, so they go first; if
	// some went, the channel waits for its next event. With the FIFO stuck but not full, the
	// channel goes on and fills it.
	if (gifFifo.fifoCount > 0)
	{
		const std::int32_t n = gifFifo.Flush();
		if (n > 0)
			ScheduleGif(n * 2);
		if (!gifUnit.CanDoPath3())
		{
			if (!gifUnit.IsPath3Masked())
				ScheduleGif(128);
			if (gifFifo.fifoCount >= GIF_FIFO_QUADWORDS)
			{
				UpdateStallFlag(EE_EVENT_GIF_DMA);
				return;
			}
		}
		if (n > 0)
		{
			UpdateStallFlag(EE_EVENT_GIF_DMA);
			return;
		}
	}
	if (!(Chcr() & CHCR_STR))
		return;
	if (gif.Read(DMA_QWC) != 0 || !gifDmaState.chainDone)
	{
		if (EEHwRead32(D_CTRL) & D_CTRL_DMAE)
		{
			GifDmaTransfer();
			return;
		}
		Logging::InfoWarningPrintf("gs dma masked, re-scheduling...");
		ScheduleGif(64);
		SetEEDmaStallFlag(EE_EVENT_GIF_DMA, true);
		return;
	}
	EndChannel(EE_EVENT_GIF_DMA);
}

void GifMfifoInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_GIF_MFIFO);
	GifDmaState& st = gifDmaState;
	st.drainCycles = 0;
	if (!DrainsMfifo())
	{
		Logging::InfoPrintf("GIF Leaving MFIFO - Report if any errors");
		RunGifDmaEvent();
		SetEEDmaStallFlag(EE_EVENT_GIF_MFIFO, true);
		return;
	}
	ReleasePath3();
	if (WakeVif1WhenPath3Idle())
	{
		UpdateStallFlag(EE_EVENT_GIF_MFIFO);
		return;
	}
	if (gifUnit.signal.waiting)
	{
		ScheduleGif(128);
		SetEEDmaStallFlag(EE_EVENT_GIF_MFIFO, true);
		return;
	}
	if (gifFifo.fifoCount > 0)
	{
		const std::int32_t n = gifFifo.Flush();
		if (n > 0)
			ScheduleGif(n * 2);
		const bool blocked = !gifUnit.CanDoPath3();
		if (blocked && !gifUnit.IsPath3Masked())
			ScheduleGif(128);
		if (n > 0 || (blocked && gifFifo.fifoCount >= GIF_FIFO_QUADWORDS))
		{
			UpdateStallFlag(EE_EVENT_GIF_MFIFO);
			return;
		}
	}
	if (!(Chcr() & CHCR_STR))
		return;
	const bool more = gif.Read(DMA_QWC) != 0 || !st.chainDone;
	// SPR0's write position equal to TADR means the drain has caught up. A chain that has reached
	// its end and has no quadwords left still falls through to EndChannel.
	if (EEHwRead32(DMA_SPR0_MADR) == gif.Read(DMA_TADR) || st.mfifoState == GIF_MFIFO_EMPTY)
	{
		// Nothing in the ring: SPR0's next write wakes the drain.
		st.mfifoState = GIF_MFIFO_EMPTY;
		SignalMfifoEmpty();
		if (more)
		{
			SetEEDmaStallFlag(EE_EVENT_GIF_MFIFO, true);
			return;
		}
	}
	else if (more)
	{
		GifMfifoTransfer();
		SetEEDmaStallFlag(EE_EVENT_GIF_MFIFO, gifUnit.IsPath3Masked() || !gifUnit.CanDoPath3());
		return;
	}
	if (more)
		return;
	st.mfifoState = 0;
	EndChannel(EE_EVENT_GIF_MFIFO);
}

void GifMfifoTransfer()
{
	GifDmaState& st = gifDmaState;
	st.drainCycles = 0;
	if (EEHwRead32(GIF_CTRL) & GIF_CTRL_PSE)
	{
		Logging::VerbosePrintf("Gif MFIFO dma paused by PSE bit.");
		ScheduleEEInterrupt(EE_EVENT_GIF_MFIFO, 16);
		SetEEDmaStallFlag(EE_EVENT_GIF_MFIFO, true);
		return;
	}
	const std::uint32_t rbor = EEHwRead32(D_RBOR);
	const std::uint32_t rbsr = EEHwRead32(D_RBSR);
	if (gif.Read(DMA_QWC) == 0)
	{
		gif.Write(DMA_TADR, Wrap(gif.Read(DMA_TADR)));
		// Less than one quadword is there, so the tag has not been written yet. The event in 4
		// cycles lets GifMfifoInterrupt see the empty state and signal it.
		if (RingBytesAvailable(gif.Read(DMA_TADR)) <= 15)
		{
			st.mfifoState = GIF_MFIFO_EMPTY;
			ScheduleGif(4);
			SetEEDmaStallFlag(EE_EVENT_GIF_MFIFO, true);
			return;
		}
		const std::uint8_t* ptag = dmaGetAddr(gif.Read(DMA_TADR), false);
		if (!gif.LoadTagChecked("Gif MFIFO", reinterpret_cast<const std::uint32_t*>(ptag)))
			return;
		DmaTag tag;
		std::memcpy(&tag, ptag, sizeof(tag));
		gif.Write(DMA_MADR, tag.upper);
		UpdateFifoState(static_cast<std::int32_t>(std::min<std::uint32_t>(gif.Read(DMA_QWC), GIF_FIFO_QUADWORDS)));
		st.drainCycles += 2;
		st.chainDone = gif.ProcessChainTagCallRet(tag.Id());
		if (StallDrain() && tag.Id() == DMA_TAG_REFS)
			Logging::InfoPrintf("GIF MFIFO DMA Stall not implemented - Report which game to OLVIX Team");
		// The data of these tags follows in the ring, so an address outside it is wrapped back in;
		// other tags point at data that may lie elsewhere in memory and keep their address.
		switch (tag.Id())
		{
			case DMA_TAG_CNT:
			case DMA_TAG_NEXT:
			case DMA_TAG_CALL:
			case DMA_TAG_RET:
			case DMA_TAG_END:
			{
				const std::uint32_t madr = gif.Read(DMA_MADR);
				if (madr < rbor || madr > rbor + rbsr)
					gif.Write(DMA_MADR, Wrap(madr));
				break;
			}
			default: break;
		}
		gif.Write(DMA_TADR, Wrap(gif.Read(DMA_TADR)));
		if ((Chcr() & CHCR_TIE) && tag.Irq())
			st.chainDone = true;
		if (gif.Read(DMA_QWC) == 0)
		{
			st.drainCycles += 4;
			ScheduleGif(std::max(st.drainCycles, 4));
			return;
		}
	}

	const std::uint32_t madr = gif.Read(DMA_MADR);
	if ((madr & ~rbsr) == rbor)
	{
		const std::uint32_t available = RingBytesAvailable(madr);
		if (available <= 15)
		{
			st.mfifoState = GIF_MFIFO_EMPTY;
			st.drainCycles += 4;
		}
		else
		{
			const std::int32_t want = static_cast<std::int32_t>(std::min<std::uint32_t>(gif.Read(DMA_QWC), available / QUADWORD));
			// The quadwords up to the ring's end, where one transfer must stop: in a ring at
			// 0x100000 with D_RBSR 0xFFF0, madr 0x10FFE0 leaves 2. If 4 are wanted, the other 2
			// come from D_RBOR.
			const std::int32_t toEnd = static_cast<std::int32_t>((rbor + rbsr + QUADWORD - madr) / QUADWORD);
			const std::int32_t first = std::min(want, toEnd);
			const std::uint8_t* src = dmaGetAddr(madr, false);
			std::int32_t taken = 0;
			if (!src)
			{
				RaiseDmacInterrupt(DMAC_CHANNEL_GIF);
				EEHwWrite32(D_STAT, EEHwRead32(D_STAT) | D_STAT_BEIS);
			}
			else
			{
				taken = incGifAddr(src, first);
				// incGifAddr adds without wrapping, so an address just past the ring's end has to
				// come back to D_RBOR before it is used again.
				gif.Write(DMA_MADR, Wrap(gif.Read(DMA_MADR)));
				gif.Write(DMA_TADR, Wrap(gif.Read(DMA_TADR)));
				// Had the first part been taken only in part, sending the second would put the
				// data out of order.
				if (taken == first && want > first && gif.Read(DMA_QWC) != 0)
				{
					// The ring's end: the rest follows from its start.
					const std::uint8_t* start = dmaGetAddr(rbor, false);
					if (start)
						taken += incGifAddr(start, want - first);
				}
			}
			st.drainCycles += taken * 2;
		}
		gif.Write(DMA_MADR, Wrap(gif.Read(DMA_MADR)));
		// While data comes from the ring TADR follows MADR, because GifMfifoInterrupt compares
		// TADR with SPR0's write position to find the ring empty.
		gif.Write(DMA_TADR, gif.Read(DMA_MADR));
	}
	else
	{
		const std::uint8_t* src = dmaGetAddr(madr, false);
		if (src)
			st.drainCycles += incGifAddr(src, static_cast<std::int32_t>(gif.Read(DMA_QWC))) * 2;
		else
		{
			gif.Write(DMA_MADR, madr + gif.Read(DMA_QWC) * QUADWORD);
			gif.Write(DMA_QWC, 0);
			Logging::InfoWarningPrintf("Hackfix - NULL GIFchain");
		}
	}
	ScheduleGif(std::max(st.drainCycles, 4));
}

void GifPath3Kick()
{
	// A running channel has its own events and needs a push only when a full FIFO may have put it
	// to sleep.
	if (Chcr() & CHCR_STR)
	{
		if (gifFifo.fifoCount >= GIF_FIFO_QUADWORDS)
			ScheduleGif(16);
		return;
	}
	GifPath& path3 = gifUnit.paths[2];
	// The same release as in ReleasePath3, but without running the unit: GifUnit::Execute calls
	// this function, and another Execute from here would nest.
	if (path3.state == GifPathMode::Wait)
		path3.state = GifPathMode::Idle;
	if (ActivePath() == GIF_APATH_PATH3)
		EEHwWrite32(GIF_STAT, Stat() & ~(GIF_STAT_APATH_MASK | GIF_STAT_OPH));
	if (Path3Idle() && (EEHwRead32(VIF1_STAT) & VIF_STAT_VGW))
	{
		if (!EventPending(EE_EVENT_VIF1_DMA))
			ScheduleEEInterrupt(EE_EVENT_VIF1_DMA, 1);
		if ((Stat() & (GIF_STAT_M3R | GIF_STAT_M3P)) && gif.Read(DMA_QWC) != 0)
			return;
		if (!(Chcr() & CHCR_STR) && gifFifo.fifoCount == 0)
			return;
		ScheduleGif(16);
	}
}

void ResetGifDmaState()
{
	gifFifo = {};
	gifDmaState = {};
	gifDmaState.chainDone = true;
	EEHwWrite32(GIF_STAT, Stat() & ~GIF_STAT_FQC_MASK);
}

bool FreezeGifDma(SaveStateBase& state)
{
	if (!state.MatchSectionTag("GIFdma"))
		return false;
	// The section is read into copies, so damaged data leaves the live state as it was.
	GifDmaState st = gifDmaState;
	GifFifo fifo = gifFifo;
	state.FreezeMem(&st, sizeof(st));
	state.FreezeMem(fifo.data, sizeof(fifo.data));
	state.Freeze(fifo.fifoCount);
	if (state.HasError())
		return false;
	if (state.IsLoading())
	{
		std::uint8_t chainDone;
		// The flag is looked at as a raw byte, since a bool holding anything but 0 or 1 must not
		// be read as a bool. fifoCount is bounded because it becomes a copy offset and length.
		std::memcpy(&chainDone, &st.chainDone, 1);
		if (fifo.fifoCount < 0 || fifo.fifoCount > GIF_FIFO_QUADWORDS || chainDone > 1)
		{
			Logging::InfoErrorPrintf("GIFdma state damaged: the GIF FIFO holds %d quadwords", fifo.fifoCount);
			return false;
		}
		gifDmaState = st;
		gifFifo = fifo;
	}
	return true;
}

void GifFifoWrite(const std::uint32_t* quadword)
{
	// Only an empty FIFO may be bypassed, or the new quadword would overtake those held.
	if (gifUnit.CanDoPath3() && gifFifo.fifoCount == 0)
	{
		gifUnit.lastSource = GIF_TRANSFER_FIFO;
		gifUnit.paths[2].AppendData(reinterpret_cast<const std::uint8_t*>(quadword), QUADWORD);
		gifUnit.Execute(false);
	}
	else
	{
		gifFifo.Write(quadword, 1);
		gifFifo.Flush();
	}
	ReleasePath3();
}

void ReadFIFO_VIF1(std::uint32_t* quadword)
{
	std::memset(quadword, 0, QUADWORD);
	const std::uint32_t stat = VifRegister<1>(VIF_REG_STAT);
	if (stat & VIF_STAT_STALL_BITS)
		Logging::VerboseWarningPrintf("Reading from vif1 fifo when stalled");
	const std::uint32_t fqc = (stat & VIF_STAT_FQC_MASK) >> VIF_STAT_FQC_SHIFT;
	if (fqc == 0)
	{
		// A guest read of an empty FIFO: nothing to hand out.
		Logging::VerboseWarningPrintf("FQC = 0 on VIF FIFO READ!");
		return;
	}
	if (!(stat & VIF_STAT_FDR))
		return;
	if (vif1State.downloadQwordsLeft < fqc)
		Logging::VerboseWarningPrintf("Warning! GS Download size < FIFO count!");
	MTGS::ReadGSFifo(quadword, 1);
	if (vif1State.downloadQwordsLeft != 0)
		vif1State.downloadQwordsLeft--;
	// With 17 quadwords left this read brings the count to 16: OPH clears while FQC still shows
	// 16, and from the next read on FQC falls with the count.
	if (vif1State.downloadQwordsLeft <= DOWNLOAD_TAIL_QUADWORDS)
		EEHwWrite32(GIF_STAT, Stat() & ~GIF_STAT_OPH);
	SetVifFqc<1>(std::min<std::uint32_t>(vif1State.downloadQwordsLeft, DOWNLOAD_TAIL_QUADWORDS));
}
