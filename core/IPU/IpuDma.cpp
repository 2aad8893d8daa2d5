/*
 * Moves data between memory and the IPU's FIFOs in steps driven by EE events. On the input side a
 * step reads a chain tag if no data is pending, fills the FIFO, then parks until the decoder
 * drains it, or schedules its own next event. On the output side a step empties the FIFO into
 * memory, and the event after the last quadword ends the channel. The IpuWait flags tie both sides
 * to the command worker: a transfer that gives a waiting command data or room clears its flag and
 * schedules or runs it.
 */
#include "core/IPU/IpuDma.h"

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuWorker.h"
#include "core/VMManager/SaveState.h"

#include <algorithm>

namespace
{
	constexpr std::uint32_t QUADWORD_BYTES = 16;
	const DmaChannel IPU0 = {DMA_IPU0_BASE};
	const DmaChannel IPU1 = {DMA_IPU1_BASE};

	// D_CTRL bits 4-5, the stall source; 3 is IPU0.
	constexpr std::uint32_t D_CTRL_STS_SHIFT = 4;
	constexpr std::uint32_t D_CTRL_STS_IPU0 = 3;
	constexpr std::uint32_t STADR_KEEP = 0x80000000u;
	// QWC as the DMAC leaves it for a normal-mode start with QWC 0.
	constexpr std::uint32_t NORMAL_START_EMPTY_QWC = 0x10000;
	// Cycles per unit of a step, the tag's unit, and the least units after data or a miss.
	constexpr std::int32_t CYCLES_PER_UNIT = 2;
	constexpr std::uint32_t TAG_UNITS = 1;
	constexpr std::uint32_t MIN_UNITS = 4;
	constexpr std::int32_t PARK_RESUME_CYCLES = 8;

	bool EventPending(std::uint32_t n) { return (cpuRegs.pendingEvents & (1u << n)) != 0; }

	// An event that is already pending is left as it was scheduled.
	void ScheduleUnlessPending(std::uint32_t n, std::int32_t cycles)
	{
		if (!EventPending(n))
			ScheduleEEInterrupt(n, cycles);
	}

	std::uint32_t ChannelMode(std::uint32_t chcr) { return (chcr & CHCR_MOD_MASK) >> CHCR_MOD_SHIFT; }

	bool StallSourceIsIpu0() { return ((EEHwRead32(D_CTRL) >> D_CTRL_STS_SHIFT) & 3) == D_CTRL_STS_IPU0; }

	// Replaces the low 31 bits and keeps bit 31 of D_STADR.
	void UpdateStallAddress(std::uint32_t madr)
	{
		EEHwWrite32(D_STADR, (EEHwRead32(D_STADR) & STADR_KEEP) | (madr & ~STADR_KEEP));
	}

	// The marker together with a running channel is what IpuDmaIsParked looks for. Input FIFO
	// reads and IpuWakeParkedDma start the transfer again.
	void Park()
	{
		cpuRegs.eventDelta[EE_EVENT_IPU_TO_DMA] = IPU1_PARKED_MARKER;
		SetEEDmaStallFlag(EE_EVENT_IPU_TO_DMA, true);
	}

	// The number serves both as DMAC channel and as EE event, which coincide for these two
	// channels (3 and 4).
	void EndChannel(const DmaChannel& channel, std::uint32_t number)
	{
		channel.Write(DMA_CHCR, channel.Read(DMA_CHCR) & ~CHCR_STR);
		RaiseDmacInterrupt(number);
		SetEEDmaStallFlag(number, false);
	}

	// Wakes a command that waits for input once the FIFO holds data again.
	void WakeCommandOnInput(std::uint32_t units)
	{
		if (IpuWait.inputWait && IpuBitstream.inputCount >= 1)
		{
			// Cleared before scheduling, so one wait causes one wake-up; the worker's next dry
			// fill sets it again.
			IpuWait.inputWait = false;
			ScheduleUnlessPending(EE_EVENT_IPU_COMMAND, CYCLES_PER_UNIT * static_cast<std::int32_t>(units));
		}
	}

	// Reads the next chain tag; false when the step stops on a bus error. Sets units.
	bool ReadTag()
	{
		if (IpuDma.chainFinished)
			Logging::VerboseWarningPrintf("IPU1 DMA Somehow reading tag when finished??");
		const std::uint32_t tadr = IPU1.Read(DMA_TADR);
		const std::uint8_t* tag = dmaGetAddr(tadr, false);
		if (!IPU1.LoadTagChecked("IPU1", reinterpret_cast<const std::uint32_t*>(tag)))
			return false;
		const auto* words = reinterpret_cast<const std::uint32_t*>(tag);
		IPU1.Write(DMA_MADR, words[1]);
		// CHCR is read after the tag is loaded, because the tag's id and interrupt bit are taken
		// from it.
		const std::uint32_t chcr = IPU1.Read(DMA_CHCR);
		if (chcr & CHCR_TTE)
			Logging::VerboseWarningPrintf("TTE?");
		const std::uint32_t id = (chcr >> CHCR_TAG_ID_SHIFT) & 7;
		IpuDma.chainFinished = IPU1.ProcessChainTag(id);
		// A tag with its interrupt bit set ends the chain when CHCR enables it, even if its id
		// would go on to another tag. Its own data is still moved first.
		if ((chcr & CHCR_TIE) && (chcr & CHCR_TAG_IRQ))
			IpuDma.chainFinished = true;
		return true;
	}
} // namespace

bool IpuDmaIsParked()
{
	return (IPU1.Read(DMA_CHCR) & CHCR_STR) && cpuRegs.eventDelta[EE_EVENT_IPU_TO_DMA] == IPU1_PARKED_MARKER;
}

// Does nothing unless the transfer is parked, so a running or scheduled step is not disturbed.
void IpuWakeParkedDma(std::int32_t cycles)
{
	if (IpuDmaIsParked())
		ScheduleEEInterrupt(EE_EVENT_IPU_TO_DMA, cycles);
}

bool IpuOutputChannelRunning()
{
	return (IPU0.Read(DMA_CHCR) & CHCR_STR) != 0;
}

bool IpuOutputChannelReady()
{
	return IpuOutputChannelRunning() && IpuOutputFifoCount() == 0 && IPU0.Read(DMA_QWC) != 0;
}

void IpuResumeCommandIfBusy()
{
	if (IpuIsBusy())
		IpuRunCommand();
}

// One step of the input side. dataPending says that the current tag still has quadwords to move,
// and chainFinished that no tag follows; the channel ends only when the first is false and the
// second true.
void IpuTransferToIpu()
{
	const std::uint32_t chcr = IPU1.Read(DMA_CHCR);
	if (!(chcr & CHCR_STR) || ChannelMode(chcr) == DMA_MODE_INTERLEAVE)
	{
		Logging::VerboseWarningPrintf("IPU1 running when IPU1 DMA disabled! CHCR %x QWC %x", chcr,
			IPU1.Read(DMA_QWC));
		SetEEDmaStallFlag(EE_EVENT_IPU_TO_DMA, true);
		return;
	}
	// The FIFO has filled and the decoder has not yet asked for more. A command still marked as
	// waiting is resumed, since only its reads can raise the demand again.
	if (!IpuWait.inputWanted)
	{
		Park();
		if (IpuWait.inputWait)
		{
			IpuWait.inputWait = false;
			ScheduleUnlessPending(EE_EVENT_IPU_COMMAND, PARK_RESUME_CYCLES);
		}
		return;
	}

	std::uint32_t units = 0;
	if (!IpuDma.dataPending)
	{
		if (!ReadTag())
			return;
		units += TAG_UNITS;
		// An empty tag moves nothing; the next event comes after 2 * (1 + 4) = 10 cycles and
		// either reads the next tag or ends the channel.
		if (IPU1.Read(DMA_QWC) == 0)
		{
			units += MIN_UNITS;
			ScheduleUnlessPending(EE_EVENT_IPU_TO_DMA, CYCLES_PER_UNIT * static_cast<std::int32_t>(units));
			WakeCommandOnInput(units);
			return;
		}
		IpuDma.dataPending = true;
	}

	const std::uint32_t madr = IPU1.Read(DMA_MADR);
	const std::uint8_t* source = dmaGetAddr(madr, false);
	if (!source)
	{
		Logging::InfoErrorPrintf("ipu1dma NULL!");
		units += MIN_UNITS;
	}
	else
	{
		const std::uint32_t qwc = IPU1.Read(DMA_QWC);
		// The FIFO may take less than QWC. If 5 of 10 quadwords fit, MADR moves on by 80 bytes and
		// QWC drops to 5, from where the next step continues.
		const std::uint32_t n = IpuInputFifo::Write(source, qwc);
		IPU1.Write(DMA_MADR, madr + QUADWORD_BYTES * n);
		IPU1.Write(DMA_QWC, qwc - n);
		IPU1.FollowCntTag();
		if (qwc - n == 0)
			IpuDma.dataPending = false;
		// With more to come the channel waits for the decoder's demand instead of scheduling
		// itself. When the last data has gone in, it falls through to an event that ends the
		// channel.
		if (n > 0 && (IpuDma.dataPending || !IpuDma.chainFinished))
		{
			Park();
			WakeCommandOnInput(n);
			return;
		}
		// Six quadwords after a tag read in the same step make 7 units, or 14 cycles; small
		// transfers count as at least 4 units.
		units += std::max(MIN_UNITS, n);
	}
	ScheduleUnlessPending(EE_EVENT_IPU_TO_DMA, CYCLES_PER_UNIT * static_cast<std::int32_t>(units));
	WakeCommandOnInput(units);
}

// One step of the output side, moving the smaller of what the FIFO holds and what QWC asks for.
void IpuTransferFromIpu()
{
	const std::uint32_t held = IpuOutputFifoCount();
	if (held == 0)
	{
		if (IpuWait.outputWait)
		{
			// Cleared before the worker runs, because that run may fill the FIFO and have to wait
			// again.
			IpuWait.outputWait = false;
			IpuResumeCommandIfBusy();
		}
		SetEEDmaStallFlag(EE_EVENT_IPU_FROM_DMA, true);
		return;
	}
	const std::uint32_t chcr = IPU0.Read(DMA_CHCR);
	const std::uint32_t qwc = IPU0.Read(DMA_QWC);
	if (!(chcr & CHCR_STR) || EventPending(EE_EVENT_IPU_FROM_DMA) || qwc == 0)
	{
		Logging::VerboseWarningPrintf("How??");
		if (IpuWait.outputWait)
		{
			IpuWait.outputWait = false;
			ScheduleUnlessPending(EE_EVENT_IPU_COMMAND, CYCLES_PER_UNIT * static_cast<std::int32_t>(held));
		}
		return;
	}

	const std::uint32_t madr = IPU0.Read(DMA_MADR);
	// An untranslatable address moves nothing: the channel stops with a bus error.
	std::uint8_t* destination = IPU0.GetAddrOrBusError(madr, DMAC_CHANNEL_IPU0, true);
	if (!destination)
		return;
	const std::uint32_t n = IpuOutputFifo::ReadQuadwords(destination, std::min(held, qwc));
	IPU0.Write(DMA_MADR, madr + QUADWORD_BYTES * n);
	IPU0.Write(DMA_QWC, qwc - n);
	// With IPU0 as the stall source, D_STADR must follow the data written, as it bounds how far
	// the draining channel may read.
	if (StallSourceIsIpu0())
		UpdateStallAddress(madr + QUADWORD_BYTES * n);
	const std::int32_t cycles = CYCLES_PER_UNIT * static_cast<std::int32_t>(n);
	// Only a completed count schedules the closing event. Otherwise the next write to the output
	// FIFO raises event 3 for a further step.
	if (qwc - n == 0)
		ScheduleEEInterrupt(EE_EVENT_IPU_FROM_DMA, cycles);
	SetEEDmaStallFlag(EE_EVENT_IPU_FROM_DMA, true);
	// There is room again, so the command resumes once the time of this transfer has passed.
	if (IpuIsBusy() && IpuWait.outputWait)
	{
		IpuWait.outputWait = false;
		ScheduleUnlessPending(EE_EVENT_IPU_COMMAND, cycles);
	}
}

void IpuStartToIpuDma()
{
	SetEEDmaStallFlag(EE_EVENT_IPU_TO_DMA, false);
	const std::uint32_t chcr = IPU1.Read(DMA_CHCR);
	// Outside chain mode QWC describes the whole transfer, so no tag is read.
	if (ChannelMode(chcr) != DMA_MODE_CHAIN)
	{
		IpuDma.dataPending = true;
		IpuDma.chainFinished = true;
	}
	else if (IPU1.Read(DMA_QWC) != 0)
	{
		// A chain started with QWC left over first finishes the tag recorded in CHCR, whose id and
		// interrupt bit decide whether another follows.
		const std::uint32_t id = (chcr >> CHCR_TAG_ID_SHIFT) & 7;
		IpuDma.dataPending = true;
		IpuDma.chainFinished = id == DMA_TAG_REFE || id == DMA_TAG_END || ((chcr & CHCR_TIE) && (chcr & CHCR_TAG_IRQ));
	}
	else
	{
		IpuDma.dataPending = false;
		IpuDma.chainFinished = false;
	}
	IpuTransferToIpu();
}

void IpuStartFromIpuDma()
{
	if (StallSourceIsIpu0())
		UpdateStallAddress(IPU0.Read(DMA_MADR));
	SetEEDmaStallFlag(EE_EVENT_IPU_FROM_DMA, false);
	IpuTransferFromIpu();
	// QWC still has this value only if the step above moved nothing; the channel then ends at once
	// with its interrupt.
	if (IPU0.Read(DMA_QWC) == NORMAL_START_EMPTY_QWC)
	{
		IPU0.Write(DMA_QWC, 0);
		IPU0.Write(DMA_CHCR, IPU0.Read(DMA_CHCR) & ~CHCR_STR);
		RaiseDmacInterrupt(DMAC_CHANNEL_IPU0);
	}
}

void IpuFromIpuDmaEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_IPU_FROM_DMA);
	// QWC 0 means that the last step completed the count and only the ending was left for this
	// event.
	if (IPU0.Read(DMA_QWC) != 0)
		IpuTransferFromIpu();
	else
		EndChannel(IPU0, DMAC_CHANNEL_IPU0);
}

void IpuToIpuDmaEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_IPU_TO_DMA);
	if (IpuDma.chainFinished && !IpuDma.dataPending)
		EndChannel(IPU1, DMAC_CHANNEL_IPU1);
	else
		IpuTransferToIpu();
}

void IpuCommandEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_IPU_COMMAND);
	IpuResumeCommandIfBusy();
}

bool FreezeIpuDma(SaveStateBase& state)
{
	if (!state.MatchSectionTag("IPUdma"))
		return false;
	// Loaded as bytes: any value other than 0 or 1 would be an invalid bool.
	std::uint8_t flags[2] = {IpuDma.dataPending, IpuDma.chainFinished};
	state.Freeze(flags);
	if (state.HasError())
		return false;
	if (state.IsLoading())
	{
		// Both bytes are checked before either flag is changed, so a rejected load leaves the two
		// as they were.
		if (flags[0] > 1 || flags[1] > 1)
			return false;
		IpuDma.dataPending = flags[0] != 0;
		IpuDma.chainFinished = flags[1] != 0;
	}
	return true;
}
