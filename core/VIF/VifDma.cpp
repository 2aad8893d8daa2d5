/*
 * Drives the DMA channels of both VIF units as a chain of timed EE events. DmaStart reads the
 * channel registers, sets the mode and flags in VifState and schedules the first event; from then
 * on each DmaStep sends a block, reads a chain tag or ends the transfer. The block flag in
 * inProgress and transferDone choose between these, while wordOffset and offsetPending mark where
 * a stalled transfer resumes. When a command waits for its VU, the DMA event hands over to the
 * VU-finish event, which polls the VU and then restarts the step. VIF1 can also move data to
 * memory or pass its event on to the MFIFO drain.
 */
#include "core/VIF/VifDma.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/HW/GifUnit.h"
#include "core/HW/MTGS.h"
#include "core/VIF/VifUnit.h"
#include "core/VU/VUmicro.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr std::uint32_t QUADWORD_WORDS = 4;
	constexpr std::uint32_t QUADWORD_BYTES = 16;
	constexpr std::int32_t START_DELAY = 4;
	constexpr std::int32_t VU_FINISH_POLL = 128;
	constexpr std::int32_t VU_FINISH_FIRST = 16;
	constexpr std::int32_t PATH2_RETRY = 128;
	constexpr std::uint32_t MARK_COMMAND = 0x07;
	constexpr std::uint32_t CODE_COMMAND_BITS = 0x7f000000;
	constexpr std::uint32_t CODE_COMMAND_SHIFT = 24;
	constexpr std::uint32_t DIRECT_COMMAND = 0x50;
	constexpr std::uint32_t DIRECTHL_COMMAND = 0x51;
	constexpr std::uint32_t INTC_VIF0 = 4;
	constexpr std::uint32_t INTC_VIF1 = 5;
	constexpr std::uint8_t DMA_MODE_DOWNLOAD = 0;
	constexpr std::uint8_t DMA_MODE_FROM_MEMORY = 1;
	constexpr std::uint8_t DMA_MODE_CHAIN_TAGS = 2;
	constexpr std::uint32_t GIF_PATH1 = 0;
	constexpr std::uint32_t GIF_PATH2 = 1;
	constexpr std::uint32_t GIF_PATH3 = 2;
	constexpr std::uint32_t TAG_ID_MASK = 7;

	// The three TTE buffers: VIF0's and VIF1's chain tags (VIF1's MFIFO tags have their own).
	alignas(16) std::uint32_t s_tteBuffer[2][QUADWORD_WORDS] = {};

	template <int Unit>
	DmaChannel Channel()
	{
		return DmaChannel{VifTraits<Unit>::CHANNEL};
	}

	bool Vif1DirSet()
	{
		return (VifChannel<1>(DMA_CHCR) & CHCR_DIR) != 0;
	}

	// ---- Blocks ----

	void Vif1TransferToMemory();

	template <int Unit>
	bool TransferFromMadr()
	{
		VifState& vif = VifStateOf<Unit>();
		const std::uint32_t qwc = VifChannel<Unit>(DMA_QWC);
		// An empty block is finished: clearing the block flag lets the next DmaStep read a tag or
		// end the transfer.
		if (qwc == 0)
		{
			if constexpr (Unit == 0)
			{
				vif.inProgress = 0;
			}
			else
			{
				vif.inProgress &= static_cast<std::uint8_t>(~VIF_IN_PROGRESS_BLOCK);
				vif.wordOffset = 0;
				vif.offsetPending = 0;
			}
			return true;
		}
		if constexpr (Unit == 1)
		{
			// A download is done in one step. The block flag is cleared even if the GS had fewer
			// quadwords ready than QWC asked for.
			if (vif.dmaMode == DMA_MODE_DOWNLOAD)
			{
				Vif1TransferToMemory();
				vif.inProgress &= static_cast<std::uint8_t>(~VIF_IN_PROGRESS_BLOCK);
				return true;
			}
		}
		const bool write = Unit == 1 && !Vif1DirSet();
		const std::uint8_t* const data = dmaGetAddr(VifChannel<Unit>(DMA_MADR), write);
		if (!data)
		{
			// The block is dropped.
			vif.command = 0;
			vif.cmdWordsLeft = 0;
			SetVifChannel<Unit>(DMA_QWC, 0);
			return true;
		}
		// Resumes inside the block: with QWC 5 and wordOffset 3, sending starts at the fourth word
		// and 17 words are left. A stale offset would drop words, which is why it counts only
		// while offsetPending is set.
		const std::uint32_t skip = vif.offsetPending ? vif.wordOffset : 0;
		const std::uint32_t* words = reinterpret_cast<const std::uint32_t*>(data) + skip;
		const std::int32_t count = static_cast<std::int32_t>(qwc * QUADWORD_WORDS - skip);
		return Unit == 0 ? Vif0TransferData(words, count, false) : Vif1TransferData(words, count, false);
	}

	// VIF1 to memory: the quadwords the GS has ready for the EE.
	void Vif1TransferToMemory()
	{
		VifState& vif = vif1State;
		std::uint8_t* const destination = dmaGetAddr(VifChannel<1>(DMA_MADR), true);
		if (!destination)
		{
			Logging::InfoPrintf("Vif1 Tag BUSERR");
			EEHwWrite32(D_STAT, EEHwRead32(D_STAT) | D_STAT_BEIS);
			SetVifFqc<1>(0);
			SetVifChannel<1>(DMA_QWC, 0);
			// The failed download is marked done, and an event without delay is scheduled to end
			// it.
			vif.transferDone = 1;
			ScheduleEEInterrupt(EE_EVENT_VIF1_DMA, 0);
			return;
		}
		const std::uint32_t qwc = VifChannel<1>(DMA_QWC);
		// Limits the read to what the GS still has to deliver. With QWC 20 and 12 left, 12
		// quadwords are read, MADR moves on by 192 bytes and QWC keeps 8.
		const std::uint32_t q = std::min(qwc, vif.downloadQwordsLeft);
		MTGS::ReadGSFifo(destination, q);
		vif1PendingCycles += 2 * q;
		SetVifChannel<1>(DMA_MADR, VifChannel<1>(DMA_MADR) + QUADWORD_BYTES * q);
		if (vif.downloadQwordsLeft < qwc)
		{
			SetVifFqc<1>(0);
			SetVifChannel<1>(DMA_QWC, qwc - vif.downloadQwordsLeft);
			vif.downloadQwordsLeft = 0;
			Logging::VerboseWarningPrintf("QWC left on VIF FIFO Reverse");
		}
		else
		{
			vif.downloadQwordsLeft -= qwc;
			// With 40 quadwords ready and QWC 10, 30 remain, and FQC shows 16, the most it is
			// given here.
			SetVifFqc<1>(std::min(vif.downloadQwordsLeft, 16u));
			SetVifChannel<1>(DMA_QWC, 0);
		}
	}

	// ---- The DMA event ----

	template <int Unit>
	void ScheduleNext()
	{
		if constexpr (Unit == 1)
		{
			if (Vif1DirSet())
				SetVifFqcFromQwc<1>();
			// No event is scheduled while VIF1 waits for the GIF and PATH3 is still at work,
			// because another step would find the same wait.
			if ((VifRegister<1>(VIF_REG_STAT) & VIF_STAT_VGW) && !gifUnit.IsPathIdle(GIF_PATH3))
				return;
			std::int32_t cycles = static_cast<std::int32_t>(vif1PendingCycles);
			// While a command waits for VU1, coming back before the VU1 thread's event is of no
			// use. With 40 cycles of transfer and 300 until that event, the delay is 300.
			if (vif1State.waitingForVu)
				cycles = std::max(cycles, EEInterruptCyclesRemaining(EE_EVENT_VU1_THREAD));
			ScheduleEEInterrupt(EE_EVENT_VIF1_DMA, cycles);
		}
		else
		{
			SetVifFqcFromQwc<0>();
			ScheduleEEInterrupt(EE_EVENT_VIF0_DMA, static_cast<std::int32_t>(vif0PendingCycles));
		}
	}

	// The i-bit: the interrupt is raised, and the unit stays stopped unless nothing is left (or,
	// for VIF1, the stall game fix is on). Returns true when the event stops here.
	template <int Unit>
	bool RaiseOwedInterrupt()
	{
		VifState& vif = VifStateOf<Unit>();
		// An owed i-bit is not enough: the unit must also have stalled with the stop reason. Until
		// then the event goes on, so the words before the stop are still delivered.
		if (!(vif.pendingIrq && vif.stalled && vif.stallReason == VIF_STALL_STOP))
			return false;
		const std::uint32_t stat = VifRegister<Unit>(VIF_REG_STAT);
		// A stop caused by an error already shows as ER1 and does not also set INT.
		if (!(stat & VIF_STAT_ER1))
			SetVifStatBits<Unit>(VIF_STAT_INT, true);
		// A stop on a MARK code leaves VIS clear.
		if (((VifRegister<Unit>(VIF_REG_CODE) & CODE_COMMAND_BITS) >> CODE_COMMAND_SHIFT) != MARK_COMMAND)
			SetVifStatBits<Unit>(VIF_STAT_VIS, true);
		RaiseIntcInterrupt(Unit == 0 ? INTC_VIF0 : INTC_VIF1);
		vif.pendingIrq--;
		if (Unit == 1 && CurrentConfig.Gamefixes.VIF1StallHack)
			return false;
		if (VifRegister<Unit>(VIF_REG_STAT) & VIF_STAT_STOPPED)
		{
			SetVifFqcFromQwc<Unit>();
			// The unit stays stopped while there is data or another tag to come. With QWC 0 and
			// transferDone set, the event goes on, so that the channel can still end.
			if (VifChannel<Unit>(DMA_QWC) != 0 || vif.transferDone == 0)
			{
				SetVifVps<Unit>(VIF_STAT_VPS_STOPPED);
				SetEEDmaStallFlag(VifTraits<Unit>::DMA_EVENT, true);
				return true;
			}
		}
		return false;
	}

	template <int Unit>
	void EndTransfer()
	{
		VifState& vif = VifStateOf<Unit>();
		if constexpr (Unit == 1)
		{
			// The GIF's output flag is dropped after a download only when at most 16 quadwords
			// remain for the EE.
			if (!Vif1DirSet() && vif.downloadQwordsLeft <= 16)
				EEHwWrite32(GIF_STAT, EEHwRead32(GIF_STAT) & ~GIF_STAT_OPH);
			if (Vif1DirSet())
				SetVifFqcFromQwc<1>();
		}
		else
		{
			SetVifFqcFromQwc<0>();
		}
		SetVifChannel<Unit>(DMA_CHCR, VifChannel<Unit>(DMA_CHCR) & ~CHCR_STR);
		vif.stalled = 0;
		vif.offsetPending = 0;
		// With the transfer over, no later command of this transfer can start the queued program,
		// so it gets its chance here.
		if (vif.programQueued)
			VifRunQueuedProgram(Unit);
		VifPendingCycles<Unit>() = 0;
		RaiseDmacInterrupt(Unit == 0 ? DMAC_CHANNEL_VIF0 : DMAC_CHANNEL_VIF1);
		SetEEDmaStallFlag(VifTraits<Unit>::DMA_EVENT, false);
		if constexpr (Unit == 0)
			SetVifFqc<0>(0);
	}

	// A chain tag: its address word, its step, and its upper half for the VIF under TTE.
	template <int Unit>
	void ReadTag()
	{
		VifState& vif = VifStateOf<Unit>();
		const DmaChannel channel = Channel<Unit>();
		const std::uint32_t* tag = reinterpret_cast<const std::uint32_t*>(dmaGetAddr(channel.Read(DMA_TADR), false));
		// A tag that fails the check ends this read before any of its words are used.
		if (!channel.LoadTagChecked(Unit == 0 ? "vif0 Tag" : "Vif1 Tag", tag))
			return;
		const std::uint32_t id = (tag[0] >> CHCR_TAG_ID_SHIFT) & TAG_ID_MASK;
		if constexpr (Unit == 1)
		{
			// Stall control: a refs tag past the stall address waits to be read again.
			const bool std_vif1 = ((EEHwRead32(D_CTRL) & D_CTRL_STD_MASK) >> D_CTRL_STD_SHIFT) == D_CTRL_STD_VIF1;
			// For a tag address of 0x1000 and QWC 4 the data ends at 0x1040, so with D_STADR at
			// 0x1030 the tag has to wait. Leaving before the chain step keeps TADR on this tag.
			if (std_vif1 && id == DMA_TAG_REFS && tag[1] + QUADWORD_BYTES * channel.Read(DMA_QWC) > EEHwRead32(D_STADR))
			{
				RaiseDmacInterrupt(DMAC_STALL_INTERRUPT);
				SetEEDmaStallFlag(EE_EVENT_VIF1_DMA, true);
				return;
			}
		}
		channel.Write(DMA_MADR, tag[1]);
		VifPendingCycles<Unit>() += 1;
		if constexpr (Unit == 0)
			vif.inProgress = 0;
		else
			vif.inProgress &= static_cast<std::uint8_t>(~VIF_IN_PROGRESS_BLOCK);

		if (channel.Read(DMA_CHCR) & CHCR_TTE)
		{
			// The VIF sees the tag's upper 64 bits as buffer words 2 and 3.
			std::uint32_t* buffer = s_tteBuffer[Unit];
			buffer[0] = 0;
			buffer[1] = 0;
			buffer[2] = tag[2];
			buffer[3] = tag[3];
			bool ok;
			// A tag whose words were cut short resumes at wordOffset: at 3, the one remaining word
			// is sent.
			if (vif.offsetPending)
			{
				ok = Unit == 0 ? Vif0TransferData(buffer + vif.wordOffset, static_cast<std::int32_t>(QUADWORD_WORDS - vif.wordOffset), true)
							   : Vif1TransferData(buffer + vif.wordOffset, static_cast<std::int32_t>(QUADWORD_WORDS - vif.wordOffset), true);
			}
			else
			{
				// The offset is set before the words are sent, so a stall during the transfer
				// already has a place to resume from.
				vif.wordOffset = 2;
				vif.offsetPending = 1;
				ok = Unit == 0 ? Vif0TransferData(buffer + 2, 2, true) : Vif1TransferData(buffer + 2, 2, true);
			}
			if (!ok && vif.offsetPending)
			{
				// TADR has not moved: the same tag is read again and its words resume.
				vif.inProgress = Unit == 0 ? 0 : (vif.inProgress & static_cast<std::uint8_t>(~VIF_IN_PROGRESS_BLOCK));
				// The tag's count is withdrawn; reading the tag again brings it back.
				channel.Write(DMA_QWC, 0);
				return;
			}
		}
		// The offset belonged to the tag's own words. Left in place, it would make
		// TransferFromMadr skip the first words of the data block.
		vif.wordOffset = 0;
		vif.offsetPending = 0;
		// transferDone means that no further tag follows. The tag's own data is still sent,
		// because DmaStep looks at the block flag first.
		if (channel.ProcessChainTagCallRet(id))
			vif.transferDone = 1;
		// A tag without data sets no block flag, so the next step goes straight on to another tag
		// or to the end.
		if (channel.Read(DMA_QWC) != 0)
			vif.inProgress |= VIF_IN_PROGRESS_BLOCK;
		// With TIE set, a tag that carries the interrupt bit ends the chain after its data,
		// whatever its id.
		if ((channel.Read(DMA_CHCR) & CHCR_TIE) && (tag[0] & CHCR_TAG_IRQ))
			vif.transferDone = 1;
	}

	// The owed interrupt comes first because its test reads vif.stalled, which is cleared right
	// after it. The block flag is tested before transferDone so that the last tag's data goes out
	// before the channel ends.
	template <int Unit>
	void DmaStep()
	{
		VifState& vif = VifStateOf<Unit>();
		if (RaiseOwedInterrupt<Unit>())
			return;

		vif.stalled = 0;
		UpdateVifVps<Unit>();

		if (vif.inProgress & VIF_IN_PROGRESS_BLOCK)
		{
			TransferFromMadr<Unit>();
			ScheduleNext<Unit>();
			return;
		}
		if (!vif.transferDone)
		{
			// With the DMA controller off or the unit stopped through VSS, the step leaves without
			// scheduling an event. The flags are unchanged, so a later event finds the same tag
			// still to read.
			if (!(EEHwRead32(D_CTRL) & D_CTRL_DMAE) || (VifRegister<Unit>(VIF_REG_STAT) & VIF_STAT_VSS))
				return;
			ReadTag<Unit>();
			ScheduleNext<Unit>();
			return;
		}
		EndTransfer<Unit>();
	}

	template <int Unit>
	void DmaStart()
	{
		VifState& vif = VifStateOf<Unit>();
		const std::uint32_t chcr = VifChannel<Unit>(DMA_CHCR);
		const std::uint32_t qwc = VifChannel<Unit>(DMA_QWC);
		VifPendingCycles<Unit>() = 0;
		SetEEDmaStallFlag(VifTraits<Unit>::DMA_EVENT, false);
		// VIF1 begins with all its progress flags clear. On VIF0 just the block flag is changed,
		// further down.
		if constexpr (Unit == 1)
			vif.inProgress = 0;

		const bool chain = ((chcr & CHCR_MOD_MASK) >> CHCR_MOD_SHIFT) == DMA_MODE_CHAIN;
		// FQC is left alone when VIF1 sends data to memory, since there it counts what the GS has
		// ready, not what QWC asks for.
		const bool apply_fqc = Unit == 0 || (chcr & CHCR_DIR);
		// Without a count there is no block to send, so the first step reads a tag.
		if (qwc == 0)
		{
			vif.dmaMode = DMA_MODE_CHAIN_TAGS;
			vif.transferDone = 0;
			vif.inProgress &= static_cast<std::uint8_t>(~VIF_IN_PROGRESS_BLOCK);
			if (apply_fqc)
				SetVifFqc<Unit>(0);
		}
		else
		{
			if (chain && (Unit == 0 || (chcr & CHCR_DIR)))
			{
				const std::uint32_t id = (chcr >> CHCR_TAG_ID_SHIFT) & TAG_ID_MASK;
				vif.dmaMode = DMA_MODE_CHAIN_TAGS;
				// The chain starts with data still due from a tag that was read earlier. The copy
				// of its bits in CHCR tells whether it was the last: a refe or end id, or TIE with
				// the interrupt bit, finishes the transfer after this block.
				vif.transferDone = (id == DMA_TAG_REFE || id == DMA_TAG_END || ((chcr & CHCR_TIE) && (chcr & CHCR_TAG_IRQ))) ? 1 : 0;
			}
			else
			{
				if constexpr (Unit == 1)
				{
					if (((EEHwRead32(D_CTRL) & D_CTRL_STD_MASK) >> D_CTRL_STD_SHIFT) == D_CTRL_STD_VIF1)
						Logging::InfoPrintf("DMA Stall Control on VIF1 normal not implemented - Report which game to OLVIX Team");
					vif.dmaMode = (chcr & CHCR_DIR) ? DMA_MODE_FROM_MEMORY : DMA_MODE_DOWNLOAD;
				}
				else
				{
					vif.dmaMode = DMA_MODE_FROM_MEMORY;
				}
				const bool was_done = vif.transferDone != 0;
				// A plain block is the whole transfer, so it is marked done up front and ends once
				// the block flag clears.
				vif.transferDone = 1;
				if (vif.offsetPending && !was_done)
				{
					Logging::VerboseWarningPrintf(Unit == 0
							? "Warning! VIF0 starting a Normal transfer with vif offset set (Possible force stop?)"
							: "Warning! VIF1 starting a Normal transfer with vif offset set (Possible force stop?)");
				}
			}
			vif.inProgress |= VIF_IN_PROGRESS_BLOCK;
			if (apply_fqc)
				SetVifFqc<Unit>(std::min(qwc, VifFqcLimit<Unit>()));
		}
		// On a stopped unit the channel is set up but gets no event. Nothing moves until something
		// else schedules one.
		if (apply_fqc && (VifRegister<Unit>(VIF_REG_STAT) & VIF_STAT_STOPPED))
			return;
		ScheduleEEInterrupt(VifTraits<Unit>::DMA_EVENT, START_DELAY);
	}

	// ---- Waiting for the VU ----

	template <int Unit>
	void VuFinishEvent()
	{
		VURegisters& vu = VuRecord<Unit>();
		BaseVUmicroCPU* const engine = Unit == 0 ? CpuVU0 : CpuVU1;
		const std::uint32_t running = Unit == 0 ? VPU_STAT_VU0_RUNNING : VPU_STAT_VU1_RUNNING;
		const bool thread = Unit == 1 && IsVu1ThreadOn();
		// VU1 on its own thread must not be stepped from here as well.
		if (!thread && engine)
		{
			while (VpuStat() & running)
			{
				// The difference is cut to 32 bits and read as signed, so a VU ahead of the EE
				// gives a negative value. With the EE at 1000 and the VU at 900, blocks are run
				// until the VU reaches 1000.
				const std::int32_t d = static_cast<std::int32_t>(static_cast<std::uint32_t>(cpuRegs.cycle - vu.cycle));
				if (d <= 0)
					break;
				if (CurrentConfig.Gamefixes.VUSyncHack && d < vu.cyclesAhead)
					break;
				const std::uint64_t before = vu.cycle;
				engine->ExecuteBlock(false);
				// A block that leaves the cycle count unchanged would make this loop endless.
				if (vu.cycle == before)
					break;
			}
		}
		const std::uint32_t event = Unit == 0 ? EE_EVENT_VIF0_VU_FINISH : EE_EVENT_VIF1_VU_FINISH;
		if (VpuStat() & VifTraits<Unit>::VU_BUSY)
		{
			// The event schedules itself again, normally 128 cycles later. With VU1 running on its
			// thread and not in instant mode, it comes back when the thread's own event is due.
			std::int32_t delay = VU_FINISH_POLL;
			if constexpr (Unit == 1)
			{
				vu1Thread.ApplyPendingGsEvents();
				if (IsVu1ThreadOn() && !CurrentConfig.Speedhacks.vu1Instant && (VpuStat() & VPU_STAT_VU1_RUNNING))
					delay = EEInterruptCyclesRemaining(EE_EVENT_VU1_THREAD);
			}
			ScheduleEEInterrupt(event, delay);
			SetEEDmaStallFlag(event, true);
			return;
		}
		VifState& vif = VifStateOf<Unit>();
		// VEW falls as soon as the VU is free, even if no command was waiting for it.
		SetVifStatBits<Unit>(VIF_STAT_VEW, false);
		if (!vif.waitingForVu)
			return;
		vif.waitingForVu = 0;
		const std::uint32_t pending_dma = Unit == 0 ? (1u << EE_EVENT_VIF0_DMA) : ((1u << EE_EVENT_VIF1_DMA) | (1u << EE_EVENT_VIF1_MFIFO));
		// A DMA or MFIFO event that is already pending will do the step itself, and a second one
		// from here would run it twice. Nor is there a step to do when the channel is off or the
		// unit is stopped.
		if ((cpuRegs.pendingEvents & pending_dma) || !VifChannelRunning<Unit>() || (VifRegister<Unit>(VIF_REG_STAT) & VIF_STAT_STOPPED))
			return;
		if constexpr (Unit == 0)
		{
			vif0PendingCycles = 0;
			SetVifFqcFromQwc<0>();
			DmaStep<0>();
		}
		else
		{
			// VIF1 goes through its full event function, not straight to DmaStep, because the GIF
			// may have become busy during the wait and has to be checked again.
			Vif1DrainsMfifo() ? RunVif1MfifoEvent() : RunVif1DmaEvent();
		}
	}
} // namespace

void Vif0DmaStart()
{
	DmaStart<0>();
}

void Vif1DmaStart()
{
	DmaStart<1>();
}

void Vif0DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF0_DMA);
	vif0PendingCycles = 0;
	SetVifFqcFromQwc<0>();
	if (!VifChannelRunning<0>())
		Logging::InfoPrintf("vif0 running when CHCR == %x", VifChannel<0>(DMA_CHCR));
	if (vif0State.waitingForVu)
	{
		// The DMA event is not scheduled again here. The VU-finish event takes over and calls
		// DmaStep itself once the wait is over.
		ScheduleEEInterrupt(EE_EVENT_VIF0_VU_FINISH, VU_FINISH_FIRST);
		SetEEDmaStallFlag(EE_EVENT_VIF0_DMA, true);
		return;
	}
	DmaStep<0>();
}

// Kept apart from RunVif1DmaEvent so that the VU-finish event can run the same work without
// recording a DMA event call.
void Vif1DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF1_DMA);
	RunVif1DmaEvent();
}

void RunVif1DmaEvent()
{
	VifState& vif = vif1State;
	vif1PendingCycles = 0;
	const std::uint32_t gif_stat = EEHwRead32(GIF_STAT);
	// GIF_STAT still names PATH2 as active although the path has run dry. Clearing this here,
	// along with VGW, keeps the checks below from waiting for a transfer that is over.
	if (((gif_stat & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT) == GIF_APATH_PATH2 && gifUnit.IsPathIdle(GIF_PATH2))
	{
		EEHwWrite32(GIF_STAT, gif_stat & ~(GIF_STAT_OPH | GIF_STAT_APATH_MASK));
		SetVifStatBits<1>(VIF_STAT_VGW, false);
	}
	if (Vif1DrainsMfifo())
	{
		if (((VifChannel<1>(DMA_CHCR) & CHCR_MOD_MASK) >> CHCR_MOD_SHIFT) == DMA_MODE_NORMAL)
			Logging::InfoPrintf("MFIFO mode is normal (which isn't normal here)! %x", VifChannel<1>(DMA_CHCR));
		SetVifFqcFromQwc<1>();
		RunVif1MfifoEvent();
		return;
	}
	if (Vif1DirSet())
	{
		const std::uint32_t open = vif.command & 0x7f;
		const bool direct = open == DIRECT_COMMAND || open == DIRECTHL_COMMAND;
		// An open DIRECT or DIRECTHL cannot go on without PATH2, so the event tries again 128
		// cycles later. VGW is shown only when PATH3 is the path in the way.
		if (direct && !gifUnit.CanRunPath2())
		{
			ScheduleEEInterrupt(EE_EVENT_VIF1_DMA, PATH2_RETRY);
			if (((EEHwRead32(GIF_STAT) & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT) == GIF_APATH_PATH3)
				SetVifStatBits<1>(VIF_STAT_VGW, true);
			SetEEDmaStallFlag(EE_EVENT_VIF1_DMA, true);
			return;
		}
		// Has to come before the VGW test below, or a wait that is already over would hold back a
		// transfer to the VIF.
		SetVifStatBits<1>(VIF_STAT_VGW, false);
		SetVifFqcFromQwc<1>();
	}
	if (vif.waitingForVu)
	{
		// The first poll comes after at least 16 cycles, or later if the VU1 thread's event is
		// further off: 500 cycles remaining gives 500, none gives 16.
		ScheduleEEInterrupt(EE_EVENT_VIF1_VU_FINISH, std::max(VU_FINISH_FIRST, EEInterruptCyclesRemaining(EE_EVENT_VU1_THREAD)));
		SetEEDmaStallFlag(EE_EVENT_VIF1_DMA, true);
		return;
	}
	// A transfer to the VIF had VGW cleared above, so this wait concerns the direction to memory.
	if (VifRegister<1>(VIF_REG_STAT) & VIF_STAT_VGW)
	{
		SetEEDmaStallFlag(EE_EVENT_VIF1_DMA, true);
		return;
	}
	if (!VifChannelRunning<1>())
	{
		Logging::InfoPrintf("Vif1 running when CHCR == %x", VifChannel<1>(DMA_CHCR));
		return;
	}
	DmaStep<1>();
}

void Vif0VuFinishEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF0_VU_FINISH);
	VuFinishEvent<0>();
}

void Vif1VuFinishEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF1_VU_FINISH);
	VuFinishEvent<1>();
}
