/*
 * Carries out the EE's reads and writes of the VIF registers. ROW and COL live in the unit's
 * VifState, or in the VU thread's copy when that thread is in use, while the other registers are
 * read from hardware register memory. Writes to STAT and FBRST act on the transfer: they stop it,
 * resume it, reset the unit or turn VIF1's FIFO around, which means changing STAT, the channel and
 * the scheduled events together. A write function returns false when the write is finished here
 * and true when the value itself has not been stored.
 */
#include "core/VIF/Vif.h"

#include "common/Logging.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/GifUnit.h"
#include "core/VIF/VifUnit.h"
#include "core/VU/VUThread.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Each register takes the first word of a 16-byte slot; the other three words are not
	// registers.
	constexpr std::uint32_t SLOT_BYTES = 16;
	constexpr std::uint32_t ROW_INDEX = VIF_REG_R0 / SLOT_BYTES;
	constexpr std::uint32_t COL_INDEX = VIF_REG_C0 / SLOT_BYTES;
	constexpr std::uint32_t ROW_COL_SLOTS = 8;
	constexpr std::uint32_t VIF0_FIFO = 0x10004000;
	constexpr std::uint32_t QUADWORD_BYTES = 16;
	constexpr std::uint32_t VIF1_FQC_LIMIT = 16;
	// STAT bits 8-13, which STC clears: the stops, the interrupt and the two errors.
	constexpr std::uint32_t STC_CLEARED = VIF_STAT_VSS | VIF_STAT_VFS | VIF_STAT_VIS | VIF_STAT_INT | VIF_STAT_ER0 | VIF_STAT_ER1;
	// STAT bits 8-11: an FDR change leaves a stopped or interrupted transfer alone when QWC is 0.
	constexpr std::uint32_t STOPPED_OR_INTERRUPTED = VIF_STAT_VSS | VIF_STAT_VFS | VIF_STAT_VIS | VIF_STAT_INT;

	std::uint32_t WithFqc(std::uint32_t stat, std::uint32_t fqc)
	{
		return (stat & ~VIF_STAT_FQC_MASK) | (fqc << VIF_STAT_FQC_SHIFT);
	}

	// Element i of R0-R3 then C0-C3 that an address reads or writes, or -1 for the other words.
	template <int Unit>
	int RowColSlot(std::uint32_t address)
	{
		const std::uint32_t offset = address - VifTraits<Unit>::PAGE;
		if (offset % SLOT_BYTES != 0)
			return -1;
		// C1 lies five slots after R0, so it gives 5, which RowColValue reads as col[1].
		const std::uint32_t index = offset / SLOT_BYTES;
		if (index < ROW_INDEX || index >= ROW_INDEX + ROW_COL_SLOTS)
			return -1;
		return static_cast<int>(index - ROW_INDEX);
	}

	std::uint32_t RowColValue(const VifState& vif, int slot)
	{
		return slot < 4 ? vif.row[slot] : vif.col[slot - 4];
	}

	template <int Unit>
	void ForceBreak()
	{
		// The channel's CHCR and QWC are left alone, so a later StallCancel can take up the
		// transfer again. Events already scheduled are removed below, or the transfer would step
		// on in spite of the break.
		std::uint32_t stat = (VifRegister<Unit>(VIF_REG_STAT) | VIF_STAT_VFS) & ~VIF_STAT_VPS_MASK;
		SetVifRegister<Unit>(VIF_REG_STAT, stat);
		if constexpr (Unit == 0)
		{
			ClearEEInterrupt(EE_EVENT_VIF0_DMA);
			Logging::InfoPrintf("vif0 force break");
		}
		else
		{
			ClearEEInterrupt(EE_EVENT_VIF1_DMA);
			ClearEEInterrupt(EE_EVENT_VIF1_MFIFO);
			VifStall<Unit>(VIF_STALL_STOP);
			Logging::InfoPrintf("vif1 force break");
		}
	}

	template <int Unit>
	void Stop()
	{
		// Unlike ForceBreak, this removes no scheduled event; the stop is recorded in STAT and in
		// the unit's stall state.
		SetVifRegister<Unit>(VIF_REG_STAT, (VifRegister<Unit>(VIF_REG_STAT) | VIF_STAT_VSS) & ~VIF_STAT_VPS_MASK);
		VifStall<Unit>(VIF_STALL_STOP);
	}

	template <int Unit>
	void StallCancel()
	{
		// The value from before the clearing is kept, because the tests below ask whether the unit
		// was stopped and which way its FIFO ran.
		const std::uint32_t stat = VifRegister<Unit>(VIF_REG_STAT);
		SetVifRegister<Unit>(VIF_REG_STAT, stat & ~STC_CLEARED);
		// Without a stop there is nothing to resume, and scheduling an event would add a step to a
		// transfer that is already running.
		if (!(stat & VIF_STAT_STOPPED))
			return;
		VifPendingCycles<Unit>() = 0;
		if (!VifChannelRunning<Unit>())
			return;
		if constexpr (Unit == 0)
		{
			ScheduleEEInterrupt(EE_EVENT_VIF0_DMA, 0);
		}
		else if (!(stat & VIF_STAT_FDR))
		{
			const bool mfifo = Vif1DrainsMfifo();
			ScheduleEEInterrupt(mfifo ? EE_EVENT_VIF1_MFIFO : EE_EVENT_VIF1_DMA, 0);
		}
	}

	void ClearCommandState(VifState& vif)
	{
		// Zeroes everything from VIF_STATE_COMMAND_START to the end of the struct, so a field's
		// place in VifState decides whether it survives a reset.
		std::memset(reinterpret_cast<std::uint8_t*>(&vif) + VIF_STATE_COMMAND_START, 0,
			sizeof(VifState) - VIF_STATE_COMMAND_START);
	}

	// ROW and COL survive the reset.
	void ResetVif0()
	{
		VifState& vif = vif0State;
		ClearCommandState(vif);
		SetVifChannel<0>(DMA_QWC, 0);
		ClearEEInterrupt(EE_EVENT_VIF0_DMA);
		std::memset(&EEHardwareRegisters[VIF0_FIFO - EE_HW_BASE], 0, QUADWORD_BYTES);
		// Set after ClearCommandState, which could otherwise wipe it.
		vif.transferDone = 1;
		SetVifChannel<0>(DMA_CHCR, VifChannel<0>(DMA_CHCR) & ~CHCR_STR);
		SetVifRegister<0>(VIF_REG_ERR, 0);
		constexpr std::uint32_t cleared = VIF_STAT_VPS_MASK | VIF_STAT_VSS | VIF_STAT_VFS | VIF_STAT_VIS | VIF_STAT_INT | VIF_STAT_FQC_MASK;
		SetVifRegister<0>(VIF_REG_STAT, VifRegister<0>(VIF_REG_STAT) & ~cleared);
	}

	// VIF1 keeps only its MFIFO-empty mark.
	void ResetVif1()
	{
		VifState& vif = vif1State;
		// Saved before the clearing and put back below, so a reset does not make an empty ring
		// look filled.
		const std::uint8_t mfifo_empty = vif.inProgress & VIF_IN_PROGRESS_MFIFO_EMPTY;
		ClearCommandState(vif);
		SetVifRegister<1>(VIF_REG_MSKPATH3, 0);
		// The GIF's M3P bit goes together with MSKPATH3, so that the two do not disagree about
		// PATH3's mask.
		EEHwWrite32(GIF_STAT, EEHwRead32(GIF_STAT) & ~GIF_STAT_M3P);
		SetVifRegister<1>(VIF_REG_ERR, 0);
		vif.inProgress = mfifo_empty;
		// Clears FDR as well, so the FIFO points towards VIF1 again. The channel's QWC and CHCR
		// are not touched, unlike in VIF0's reset.
		SetVifRegister<1>(VIF_REG_STAT, 0);
	}

	template <int Unit>
	void WriteFbrst(std::uint32_t value)
	{
		// One write can set several bits, and they act in this order. STP with STC stops the unit
		// and cancels that stop at once, and RST comes last, so it clears what the others left.
		if (value & VIF_FBRST_FBK)
			ForceBreak<Unit>();
		if (value & VIF_FBRST_STP)
			Stop<Unit>();
		if (value & VIF_FBRST_STC)
			StallCancel<Unit>();
		if (value & VIF_FBRST_RST)
		{
			if constexpr (Unit == 0)
				ResetVif0();
			else
				ResetVif1();
		}
	}

	// Only FDR, the FIFO direction, can be written. A change ends a running transfer, unless it
	// is stopped or interrupted with nothing left to send.
	void WriteVif1Stat(std::uint32_t value)
	{
		const std::uint32_t stat = VifRegister<1>(VIF_REG_STAT);
		const bool changes = ((stat ^ value) & VIF_STAT_FDR) != 0;
		if (changes && (!(stat & STOPPED_OR_INTERRUPTED) || VifChannel<1>(DMA_QWC) != 0))
		{
			// Ending the transfer takes all three steps: no data left, the DMAC told, and STR
			// cleared.
			if (VifChannelRunning<1>())
			{
				SetVifChannel<1>(DMA_QWC, 0);
				RaiseDmacInterrupt(DMAC_CHANNEL_VIF1);
				SetVifChannel<1>(DMA_CHCR, VifChannel<1>(DMA_CHCR) & ~CHCR_STR);
			}
			// An event left behind would step a transfer whose direction no longer holds.
			ClearEEInterrupt(EE_EVENT_VIF1_DMA);
			ClearEEInterrupt(EE_EVENT_VIF1_MFIFO);
		}

		const std::uint32_t now = VifRegister<1>(VIF_REG_STAT);
		if (value & VIF_STAT_FDR)
		{
			// FQC shows at most 16 quadwords: 40 left to download read as 16, and 5 read as 5.
			const std::uint32_t fqc = std::min(vif1State.downloadQwordsLeft, VIF1_FQC_LIMIT);
			SetVifRegister<1>(VIF_REG_STAT, WithFqc(now | VIF_STAT_FDR, fqc));
		}
		else
		{
			SetVifRegister<1>(VIF_REG_STAT, WithFqc(now & ~VIF_STAT_FDR, 0));
			// A channel still running can go on now that the FIFO points towards VIF1.
			if (VifChannelRunning<1>())
				ScheduleEEInterrupt(EE_EVENT_VIF1_DMA, 0);
		}
	}

	template <int Unit>
	bool WriteRegister(std::uint32_t address, std::uint32_t value)
	{
		const std::uint32_t offset = address - VifTraits<Unit>::PAGE;
		if (offset % SLOT_BYTES != 0)
			return true;
		VifState& vif = VifStateOf<Unit>();
		const std::uint32_t index = offset / SLOT_BYTES;
		switch (index)
		{
			// VIF0 has no FIFO direction, so its STAT writes change nothing.
			case VIF_REG_STAT / SLOT_BYTES:
				if constexpr (Unit == 1)
					WriteVif1Stat(value);
				return false;
			case VIF_REG_FBRST / SLOT_BYTES:
				WriteFbrst<Unit>(value);
				return false;
			case VIF_REG_MARK / SLOT_BYTES:
				// Writing MARK withdraws the mark flag; the new MARK value is left to be stored.
				SetVifRegister<Unit>(VIF_REG_STAT, VifRegister<Unit>(VIF_REG_STAT) & ~VIF_STAT_MRK);
				return true;
			default:
				break;
		}
		if (index >= ROW_INDEX && index < ROW_INDEX + 4)
		{
			vif.row[index - ROW_INDEX] = value;
			if constexpr (Unit == 1)
			{
				// The thread unpacks with its own ROW, so it is handed the state once the new
				// value is in it.
				if (IsVu1ThreadOn())
					vu1Thread.WriteRow(vif);
			}
			return false;
		}
		if (index >= COL_INDEX && index < COL_INDEX + 4)
		{
			vif.col[index - COL_INDEX] = value;
			if constexpr (Unit == 1)
			{
				if (IsVu1ThreadOn())
					vu1Thread.WriteCol(vif);
			}
			return false;
		}
		return true;
	}
} // namespace

std::uint32_t Vif0ReadRegister(std::uint32_t address)
{
	const int slot = RowColSlot<0>(address);
	return slot < 0 ? EEHwRead32(address) : RowColValue(vif0State, slot);
}

// With the VU thread in use, ROW and COL are the thread's, once every queued command has run.
std::uint32_t Vif1ReadRegister(std::uint32_t address)
{
	const int slot = RowColSlot<1>(address);
	if (slot < 0)
		return EEHwRead32(address);
	if (!IsVu1ThreadOn())
		return RowColValue(vif1State, slot);
	// Commands still queued may change ROW and COL, so reading earlier could return old values.
	vu1Thread.WaitUntilIdle();
	return RowColValue(vu1Thread.vifState, slot);
}

bool Vif0WriteRegister(std::uint32_t address, std::uint32_t value)
{
	return WriteRegister<0>(address, value);
}

bool Vif1WriteRegister(std::uint32_t address, std::uint32_t value)
{
	return WriteRegister<1>(address, value);
}
