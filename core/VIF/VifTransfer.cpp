#include "core/VIF/VifDma.h"

#include "common/Logging.h"
#include "core/EE/R5900Cop2.h"
#include "core/HW/GifUnit.h"
#include "core/VIF/VifCommands.h"
#include "core/VIF/VifUnit.h"
#include "core/VIF/VifUnpack.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr std::uint32_t QUADWORD_WORDS = 4;
	constexpr std::uint32_t QUADWORD_BYTES = 16;

	// Words of a FIFO quadword a waiting command left.
	struct FifoCarry
	{
		std::uint32_t words[QUADWORD_WORDS];
		std::uint32_t count;
	};

	FifoCarry s_fifoCarry[2] = {};

	template <int Unit>
	bool TransferData(const std::uint32_t* data, std::int32_t count, bool tag_words)
	{
		VifState& vif = VifStateOf<Unit>();
		const std::uint32_t base = vif.offsetPending ? vif.wordOffset : 0;
		vif.wordsLeft = static_cast<std::uint32_t>(count);
		const std::uint32_t* cursor = data;
		Unit == 0 ? Vif0RunCommands(cursor) : Vif1RunCommands(cursor);

		// The cost counts from the start of the first quadword.
		const std::uint32_t w = base + (static_cast<std::uint32_t>(count) - vif.wordsLeft);
		VifPendingCycles<Unit>() += std::max<std::uint32_t>(1, w / 2);
		vif.wordOffset = w % QUADWORD_WORDS;
		if (vif.pendingIrq && vif.command == 0)
			VifStall<Unit>(VIF_STALL_STOP);

		if (tag_words)
		{
			vif.offsetPending = vif.wordOffset != 0 ? 1 : 0;
		}
		else
		{
			const std::uint32_t qwc = VifChannel<Unit>(DMA_QWC);
			const std::uint32_t q = std::min(w / QUADWORD_WORDS, qwc);
			SetVifChannel<Unit>(DMA_MADR, VifChannel<Unit>(DMA_MADR) + QUADWORD_BYTES * q);
			SetVifChannel<Unit>(DMA_QWC, qwc - q);
			// A cnt tag's next tag follows its data.
			DmaChannel{VifTraits<Unit>::CHANNEL}.FollowCntTag();
			vif.offsetPending = 0;
			if (qwc - q == 0)
				vif.inProgress &= static_cast<std::uint8_t>(~VIF_IN_PROGRESS_BLOCK);
			else
				vif.offsetPending = vif.wordOffset != 0 ? 1 : 0;
		}
		VifRunQueuedProgram(Unit);
		return !vif.stalled;
	}

	// The unit a waiting command waits for runs once: the VU to its end, or the GIF unit (which
	// takes every packet whole, so nothing is left to run there). On the VU thread VU1's end is
	// the thread having run what was queued; the EE's estimate of it then ends early.
	template <int Unit>
	void RunWaitedForUnit()
	{
		VifState& vif = VifStateOf<Unit>();
		if (vif.waitingForVu)
		{
			if constexpr (Unit == 0)
			{
				Vu0FinishMicroProgram();
			}
			else if (IsVu1ThreadOn())
			{
				vu1Thread.WaitUntilIdle();
				vu1Thread.ApplyPendingGsEvents();
				ClearVu1RunningByte();
			}
			else
			{
				vu1FinishMicroProgram(false);
			}
			vif.waitingForVu = 0;
			SetVifStatBits<Unit>(VIF_STAT_VEW, false);
		}
		SetVifStatBits<1>(VIF_STAT_VGW, false);
	}

	// Feeds words through the window; returns how many were not taken.
	template <int Unit>
	std::uint32_t FeedFifo(const std::uint32_t* words, std::uint32_t count)
	{
		VifState& vif = VifStateOf<Unit>();
		TransferData<Unit>(words, static_cast<std::int32_t>(count), false);
		return vif.wordsLeft;
	}

	template <int Unit>
	void FifoWrite(const std::uint32_t* quadword)
	{
		// VIF0 counts the quadword in; the accounting takes it out again.
		if constexpr (Unit == 0)
			SetVifChannel<0>(DMA_QWC, VifChannel<0>(DMA_QWC) + 1);
		FifoCarry& carry = s_fifoCarry[Unit];
		// The unpacks read past their data's end (VIF_UNPACK_READ_SLACK): an UNPACK whose data
		// ends with the window reads zeros there, not the stack beyond it.
		std::uint32_t words[2 * QUADWORD_WORDS + VIF_UNPACK_READ_SLACK / sizeof(std::uint32_t)] = {};
		std::uint32_t count = carry.count;
		std::memcpy(words, carry.words, count * sizeof(std::uint32_t));
		std::memcpy(words + count, quadword, QUADWORD_BYTES);
		count += QUADWORD_WORDS;
		carry.count = 0;

		std::uint32_t left = FeedFifo<Unit>(words, count);
		if (left != 0)
		{
			RunWaitedForUnit<Unit>();
			left = FeedFifo<Unit>(words + (count - left), left);
		}
		if (left > QUADWORD_WORDS)
		{
			// Running the waited-for unit always lets the waiting command go on, so at most the
			// rest of one quadword is left; more would grow without end.
			Logging::InfoErrorPrintf("VIF%d FIFO: %u words could not be taken", Unit, left - QUADWORD_WORDS);
			left = QUADWORD_WORDS;
		}
		std::memcpy(carry.words, words + (count - left), left * sizeof(std::uint32_t));
		carry.count = left;

		UpdateVifVps<Unit>();
		if constexpr (Unit == 1)
		{
			// A finished PATH2 is released, as VIF1's DMA event does.
			const std::uint32_t gif_stat = EEHwRead32(GIF_STAT);
			if (((gif_stat & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT) == GIF_APATH_PATH2 && gifUnit.IsPathIdle(1))
			{
				EEHwWrite32(GIF_STAT, gif_stat & ~(GIF_STAT_OPH | GIF_STAT_APATH_MASK));
				SetVifStatBits<1>(VIF_STAT_VGW, false);
			}
		}
	}
} // namespace

bool Vif0TransferData(const std::uint32_t* data, std::int32_t count, bool tag_words)
{
	return TransferData<0>(data, count, tag_words);
}

bool Vif1TransferData(const std::uint32_t* data, std::int32_t count, bool tag_words)
{
	return TransferData<1>(data, count, tag_words);
}

void Vif0FifoWrite(const std::uint32_t* quadword)
{
	FifoWrite<0>(quadword);
}

void Vif1FifoWrite(const std::uint32_t* quadword)
{
	FifoWrite<1>(quadword);
}

void VifFifoReset(int unit)
{
	s_fifoCarry[unit == 0 ? 0 : 1] = {};
}

std::uint32_t VifFifoHeldWords(int unit)
{
	return s_fifoCarry[unit == 0 ? 0 : 1].count;
}
