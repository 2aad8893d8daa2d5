/*
 * Carries out the EE's two scratchpad DMA channels: SPR0 copies out of the scratchpad and SPR1
 * copies into it. A start call moves the first block at once and schedules the channel's event
 * with a delay of two per quadword moved; the event handler then either ends the transfer or takes
 * the next step. Progress lives in the channel registers, while sprDmaState adds one flag per
 * channel saying that no further tag is to be read. A transfer ends only when that flag is set and
 * QWC is zero, so a block cut short simply goes on at the next event.
 */
#include "core/HW/SprDma.h"

#include "common/Logging.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Cop2.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/VMManager/SaveState.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"

#include <algorithm>
#include <cstring>

SprDmaState sprDmaState = {};

namespace
{
	constexpr std::uint32_t QUADWORD = 16;
	constexpr std::uint32_t SCRATCHPAD_SIZE = 0x4000;
	constexpr std::uint32_t SCRATCHPAD_MASK = SCRATCHPAD_SIZE - 1;
	constexpr std::uint32_t SCRATCHPAD_QUADWORDS = SCRATCHPAD_SIZE / QUADWORD;
	// The memory side is translated again at every 4 KB of guest addresses: the VU memories and
	// their mirrors are no larger.
	constexpr std::uint32_t GUEST_PAGE = 0x1000;
	constexpr std::uint32_t VU_MEMORY_START = 0x11000000;
	constexpr std::uint32_t VU_MEMORY_END = 0x11010000;
	constexpr std::uint32_t VU0_MICRO_END = 0x11004000;
	constexpr std::uint32_t VU1_START = 0x11008000;
	constexpr std::uint32_t VU1_MICRO_END = 0x1100c000;
	// VU0's micro range covers 0x4000 bytes of addresses but holds only 0x1000, so the same memory
	// appears four times and addresses are reduced modulo this size.
	constexpr std::uint32_t VU0_MICRO_SIZE = 0x1000;
	constexpr std::uint32_t VU1_MICRO_SIZE = 0x4000;
	// D_CTRL.STS 2: SPR0 is the stall source.
	constexpr std::uint32_t D_CTRL_STS_SHIFT = 4;
	constexpr std::uint32_t D_CTRL_STS_MASK = 3u << D_CTRL_STS_SHIFT;
	constexpr std::uint32_t D_CTRL_STS_SPR0 = 2;
	constexpr std::uint32_t D_STADR_KEPT_BIT = 1u << 31;
	constexpr std::uint32_t SQWC_MASK = 0xff;
	constexpr unsigned TQWC_SHIFT = 16;

	constexpr DmaChannel spr0{DMA_SPR0_BASE};
	constexpr DmaChannel spr1{DMA_SPR1_BASE};

	std::uint8_t* Scratchpad()
	{
		return EEmem + MemoryLayout::EE_SCRATCHPAD.offset;
	}

	std::uint32_t Mode(const DmaChannel& ch)
	{
		return (ch.Read(DMA_CHCR) & CHCR_MOD_MASK) >> CHCR_MOD_SHIFT;
	}

	std::uint32_t TagId(const DmaChannel& ch)
	{
		return (ch.Read(DMA_CHCR) >> CHCR_TAG_ID_SHIFT) & 7;
	}

	bool TieAndIrq(const DmaChannel& ch)
	{
		const std::uint32_t chcr = ch.Read(DMA_CHCR);
		return (chcr & CHCR_TIE) && (chcr & CHCR_TAG_IRQ);
	}

	bool StallSource()
	{
		return ((EEHwRead32(D_CTRL) & D_CTRL_STS_MASK) >> D_CTRL_STS_SHIFT) == D_CTRL_STS_SPR0;
	}

	// Bit 31 of D_STADR keeps its old value; only the other 31 bits come from madr.
	void UpdateStallAddress(std::uint32_t madr)
	{
		EEHwWrite32(D_STADR, (EEHwRead32(D_STADR) & D_STADR_KEPT_BIT) | (madr & ~D_STADR_KEPT_BIT));
	}

	std::uint32_t MfifoDrain()
	{
		return (EEHwRead32(D_CTRL) & D_CTRL_MFD_MASK) >> D_CTRL_MFD_SHIFT;
	}

	// Copies n quadwords between the scratchpad at sadr and guest memory at madr, splitting at the
	// scratchpad's end and at every guest page; false when madr does not translate (nothing of
	// that piece or after it moves).
	bool Copy(std::uint32_t madr, std::uint32_t sadr, std::uint32_t n, bool toMemory)
	{
		std::uint32_t bytes = n * QUADWORD;
		while (bytes != 0)
		{
			const std::uint32_t s = sadr & SCRATCHPAD_MASK;
			// Example: 64 bytes from sadr 0x3FE0 to madr 0x100FF0 go as 16 bytes up to the guest
			// page's end, 16 up to the scratchpad's end, then 32 from scratchpad offset 0.
			const std::uint32_t piece = std::min({bytes, SCRATCHPAD_SIZE - s, GUEST_PAGE - (madr & (GUEST_PAGE - 1))});
			std::uint8_t* memory = SprDmaGetAddr(madr, toMemory);
			if (!memory)
				return false;
			// The guest's MADR may name the scratchpad itself, so the two sides can overlap.
			if (toMemory)
				std::memmove(memory, Scratchpad() + s, piece);
			else
				std::memmove(Scratchpad() + s, memory, piece);
			madr += piece;
			sadr += piece;
			bytes -= piece;
		}
		return true;
	}

	// n must not exceed QWC, or the unsigned subtraction wraps; both callers take a minimum with
	// QWC first.
	void Advance(const DmaChannel& ch, std::uint32_t n)
	{
		ch.Write(DMA_SADR, (ch.Read(DMA_SADR) + n * QUADWORD) & SCRATCHPAD_MASK);
		ch.Write(DMA_QWC, ch.Read(DMA_QWC) - n);
	}

	// An empty block still schedules the event, with a delay of 0, because the transfer is only
	// completed from there.
	void ScheduleBlock(std::uint32_t event, std::int32_t moved)
	{
		ScheduleEEInterrupt(event, moved * 2);
	}
} // namespace

// Does more than warn: it brings a running VU to a point where its memory can be copied, and
// reports writes to micro memory to the VU's Clear. It therefore has to run before the copy.
// Addresses outside the VU range return at once.
void SprWarnVu0MirrorCrossing(std::uint32_t address, std::uint32_t quadwords, bool toMemory)
{
	if (address < VU_MEMORY_START || address >= VU_MEMORY_END)
		return;
	const std::uint32_t bytes = quadwords * QUADWORD;
	const int channel = toMemory ? 0 : 1;
	if (address < VU1_START)
	{
		if (VpuStat() & VPU_STAT_VU0_RUNNING)
		{
			WaitVU0Finish();
			if (CpuVU1)
				CpuVU1->ExecuteBlock(false);
		}
		// Example: at offset 0xff0 one quadword ends exactly at 0x1000 and does not cross, while
		// two reach 0x1010 and do.
		const bool crosses = (address & 0xff0) + bytes > VU0_MICRO_SIZE;
		if (address < VU0_MICRO_END)
		{
			// Only writes change the program, so reads skip this. The modulo folds mirrors
			// together: 0x11001010 becomes offset 0x10.
			if (toMemory && CpuVU0)
				CpuVU0->Clear(address % VU0_MICRO_SIZE, bytes);
			if (crosses)
				Logging::VerboseWarningPrintf("Warning! SPR%d Crossing in to VU0 Micro Mirror address! Start MADR = %x, End MADR = %x",
					channel, address, address + bytes);
		}
		else if (crosses)
		{
			Logging::VerboseWarningPrintf(
				"Warning! SPR%d Crossing in to VU0 Mem Mirror address! Start MADR = %x, End MADR = %x", channel, address, address + bytes);
		}
		return;
	}
	if (VpuStat() & VPU_STAT_VU1_RUNNING)
	{
		if (IsVu1ThreadOn())
		{
			// With VU1 on its own thread, a read must wait until that thread is idle, or it could
			// copy data the program is still changing.
			if (!toMemory)
				vu1Thread.WaitUntilIdle();
		}
		else if (CpuVU1)
		{
			CpuVU1->Execute(VU_FORCE_STOP_CYCLES);
			// VU1 has just run ahead, so the EE's cycle count is brought to the same point before
			// VU0 runs its block.
			cpuRegs.cycle = vu1Regs.cycle;
			if (CpuVU0)
				CpuVU0->ExecuteBlock(false);
		}
	}
	if (toMemory && address < VU1_MICRO_END && CpuVU1)
		CpuVU1->Clear(address % VU1_MICRO_SIZE, bytes);
}

// Moves one block and returns the quadwords moved: 0 when QWC is empty, -1 when the address cannot
// be used, in which case the registers stay as they were. A MADR inside the ring set by D_RBOR and
// D_RBSR goes through MfifoWrite, other addresses through Copy.
std::int32_t Spr0TransferBlock()
{
	const std::uint32_t qwc = spr0.Read(DMA_QWC);
	if (qwc == 0)
		return 0;
	std::uint32_t madr = spr0.Read(DMA_MADR);
	const std::uint32_t sadr = spr0.Read(DMA_SADR) & SCRATCHPAD_MASK;
	const std::uint32_t rbor = EEHwRead32(D_RBOR);
	const std::uint32_t rbsr = EEHwRead32(D_RBSR);
	// A block stops at the scratchpad's end. With SADR 0x3F00 and QWC 20, 16 quadwords move, SADR
	// wraps to 0 and the other 4 wait for the next event.
	const std::uint32_t n = std::min(qwc, SCRATCHPAD_QUADWORDS - (sadr / QUADWORD) % SCRATCHPAD_QUADWORDS);
	// D_RBSR is the ring size less one quadword, hence the added QUADWORD: base 0x100000 with
	// 0xFF0 covers 0x100000 to 0x100FFF. The sum is 64-bit so that a ring near the top of the
	// address space does not wrap.
	const bool inRing = madr >= rbor && static_cast<std::uint64_t>(madr) < static_cast<std::uint64_t>(rbor) + rbsr + QUADWORD;
	std::int32_t moved;
	if (!inRing)
	{
		if (!SprDmaGetAddr(madr, true))
			return -1;
		SprWarnVu0MirrorCrossing(madr, n, true);
		if (!Copy(madr, sadr, n, true))
			return -1;
		spr0.Write(DMA_MADR, madr + n * QUADWORD);
		Advance(spr0, n);
		moved = static_cast<std::int32_t>(n);
	}
	else if (rbsr == 0)
	{
		// With a ring size of zero no data moves; the registers advance by the whole QWC, not just
		// n, and the transfer counts as done.
		spr0.Write(DMA_MADR, madr + qwc * QUADWORD);
		spr0.Write(DMA_SADR, (sadr + qwc * QUADWORD) & SCRATCHPAD_MASK);
		spr0.Write(DMA_QWC, 0);
		sprDmaState.spr0Done = true;
		moved = 0;
	}
	else
	{
		// This is only logged; the write still goes ahead.
		if ((madr & ~rbsr) != rbor)
			Logging::InfoPrintf("SPR MFIFO Write outside MFIFO area");
		if (!MfifoWrite(madr, Scratchpad() + sadr, n))
			return -1;
		// Wraps MADR within the ring, using D_RBSR as a mask: base 0x100000, mask 0xFF0, MADR
		// 0x100FF0 and 2 quadwords give 0x100010.
		madr = rbor + ((madr + n * QUADWORD) & rbsr);
		spr0.Write(DMA_MADR, madr);
		Advance(spr0, n);
		sprDmaState.spr0Done = true;
		moved = static_cast<std::int32_t>(n);
	}
	// The stall address moves only once the whole block is written, since the channel stalling on
	// it may read up to that address.
	if (spr0.Read(DMA_QWC) == 0 && StallSource())
		UpdateStallAddress(spr0.Read(DMA_MADR));
	return moved;
}

// Does the whole transfer in one call: TQWC quadwords are copied, then SQWC quadwords are skipped
// in memory, while the scratchpad side stays contiguous. QWC 8, TQWC 2 and SQWC 6 from MADR
// 0x100000 write at 0x100000, 0x100080, 0x100100 and 0x100180. A TQWC of zero makes everything one
// block.
void Spr0Interleave()
{
	std::uint32_t remaining = spr0.Read(DMA_QWC);
	const std::uint32_t sqwc = EEHwRead32(D_SQWC);
	const std::uint32_t tqwc = (sqwc >> TQWC_SHIFT) & SQWC_MASK;
	const std::uint32_t skip = sqwc & SQWC_MASK;
	const std::uint32_t block = tqwc == 0 ? remaining : tqwc;
	ScheduleEEInterrupt(EE_EVENT_SPR0_DMA, static_cast<std::int32_t>(remaining * 2));
	while (remaining != 0 && block != 0)
	{
		const std::uint32_t n = std::min(remaining, block);
		const std::uint32_t sadr = spr0.Read(DMA_SADR) & SCRATCHPAD_MASK;
		const std::uint32_t madr = spr0.Read(DMA_MADR);
		if (SCRATCHPAD_QUADWORDS - sadr / QUADWORD < n)
			Logging::VerboseWarningPrintf("Warning! Interleave on SPR0 going outside of SPR memory!");
		if (MfifoDrain() >= D_CTRL_MFD_VIF1)
		{
			// The ring takes the block as it lies, in at most two pieces at the scratchpad's end.
			const std::uint32_t first = std::min(n, SCRATCHPAD_QUADWORDS - sadr / QUADWORD);
			MfifoWrite(madr, Scratchpad() + sadr, first);
			if (n > first)
				MfifoWrite(madr + first * QUADWORD, Scratchpad(), n - first);
		}
		else
		{
			SprWarnVu0MirrorCrossing(madr, n, true);
			Copy(madr, sadr, n, true);
		}
		spr0.Write(DMA_SADR, (sadr + n * QUADWORD) & SCRATCHPAD_MASK);
		spr0.Write(DMA_MADR, madr + (n + skip) * QUADWORD);
		remaining -= n;
	}
	if (StallSource())
		UpdateStallAddress(spr0.Read(DMA_MADR));
	spr0.Write(DMA_QWC, 0);
}

void Spr0DmaStart()
{
	// A start with QWC left and an END tag in CHCR resumes the chain's last block, so no new tag
	// may be fetched after it.
	sprDmaState.spr0Done = Mode(spr0) == DMA_MODE_CHAIN && TagId(spr0) == DMA_TAG_END && spr0.Read(DMA_QWC) != 0;
	RunSpr0Event();
}

void Spr0DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_SPR0_DMA);
	RunSpr0Event();
}

// One step of the channel, shared by the start and the event. The ending test comes first, so the
// interrupt is raised an event after the last data moved.
void RunSpr0Event()
{
	SprDmaState& st = sprDmaState;
	if (st.spr0Done && spr0.Read(DMA_QWC) == 0)
	{
		spr0.Write(DMA_CHCR, spr0.Read(DMA_CHCR) & ~CHCR_STR);
		RaiseDmacInterrupt(DMAC_CHANNEL_SPR0);
		return;
	}
	const std::uint32_t mode = Mode(spr0);
	if (mode == DMA_MODE_INTERLEAVE)
	{
		Spr0Interleave();
		st.spr0Done = true;
	}
	else if (mode == DMA_MODE_NORMAL)
	{
		// The stall address is first set to the block's start; Spr0TransferBlock moves it to the
		// end once QWC reaches zero.
		if (StallSource())
			UpdateStallAddress(spr0.Read(DMA_MADR));
		ScheduleBlock(EE_EVENT_SPR0_DMA, Spr0TransferBlock());
		st.spr0Done = true;
	}
	else if (spr0.Read(DMA_QWC) != 0)
	{
		ScheduleBlock(EE_EVENT_SPR0_DMA, Spr0TransferBlock());
	}
	else
	{
		// Destination chain: the tag comes from the scratchpad.
		const std::uint32_t sadr = spr0.Read(DMA_SADR) & SCRATCHPAD_MASK;
		std::uint32_t tagWords[4];
		std::memcpy(tagWords, Scratchpad() + sadr, sizeof(tagWords));
		// SADR steps past the tag before the transfer because the block's data follows it in the
		// scratchpad.
		spr0.Write(DMA_SADR, (sadr + QUADWORD) & SCRATCHPAD_MASK);
		spr0.LoadTag(tagWords);
		spr0.Write(DMA_MADR, tagWords[1]);
		DmaTag tag{tagWords[0], tagWords[1]};
		bool done = tag.Id() == DMA_TAG_END;
		// Unlike in SPR1's chain, this id does not end the transfer; it only publishes the block's
		// start as the stall address.
		if (tag.Id() == DMA_TAG_REFE && StallSource())
			UpdateStallAddress(spr0.Read(DMA_MADR));
		ScheduleBlock(EE_EVENT_SPR0_DMA, Spr0TransferBlock());
		if ((spr0.Read(DMA_CHCR) & CHCR_TIE) && tag.Irq())
			done = true;
		// Stored after the transfer because Spr0TransferBlock sets the flag itself for ring
		// addresses; here the tag decides.
		st.spr0Done = done;
	}
	// The block is now completely in memory, so the channel draining the ring can go on.
	if (spr0.Read(DMA_QWC) == 0 && MfifoDrain() >= D_CTRL_MFD_VIF1)
		MfifoResumeDrain();
}

std::int32_t Spr1TransferBlock()
{
	const std::uint32_t qwc = spr1.Read(DMA_QWC);
	if (qwc == 0)
		return 0;
	const std::uint32_t madr = spr1.Read(DMA_MADR);
	if (!SprDmaGetAddr(madr, false))
		return -1;
	// Unlike SPR0, the block may run over the scratchpad's end, as Copy wraps it. The limit is one
	// full scratchpad: QWC 1500 moves 1024 quadwords, then 476.
	const std::uint32_t n = std::min(qwc, SCRATCHPAD_QUADWORDS);
	if (madr >= VU_MEMORY_START && madr < VU_MEMORY_END)
		SprWarnVu0MirrorCrossing(madr, qwc, false);
	if (!Copy(madr, spr1.Read(DMA_SADR), n, false))
		return -1;
	spr1.Write(DMA_MADR, madr + n * QUADWORD);
	Advance(spr1, n);
	spr1.FollowCntTag();
	return static_cast<std::int32_t>(n);
}

// The counterpart of Spr0Interleave: the gaps are in the memory being read and the scratchpad is
// filled without any. A short last block still adds the full skip: QWC 6, TQWC 4 and SQWC 4
// advance MADR by 0x80 and then 0x60.
void Spr1Interleave()
{
	std::uint32_t remaining = spr1.Read(DMA_QWC);
	const std::uint32_t sqwc = EEHwRead32(D_SQWC);
	const std::uint32_t tqwc = (sqwc >> TQWC_SHIFT) & SQWC_MASK;
	const std::uint32_t skip = sqwc & SQWC_MASK;
	const std::uint32_t block = tqwc == 0 ? remaining : tqwc;
	ScheduleEEInterrupt(EE_EVENT_SPR1_DMA, static_cast<std::int32_t>(remaining * 2));
	while (remaining != 0 && block != 0)
	{
		const std::uint32_t n = std::min(remaining, block);
		const std::uint32_t sadr = spr1.Read(DMA_SADR) & SCRATCHPAD_MASK;
		const std::uint32_t madr = spr1.Read(DMA_MADR);
		Copy(madr, sadr, n, false);
		spr1.Write(DMA_SADR, (sadr + n * QUADWORD) & SCRATCHPAD_MASK);
		spr1.Write(DMA_MADR, madr + (n + skip) * QUADWORD);
		remaining -= n;
	}
	spr1.Write(DMA_QWC, 0);
}

// When QWC is left over in chain mode, the tag bits in CHCR tell whether that block is the last:
// END, REFE, or an interrupt tag with TIE set.
void Spr1DmaStart()
{
	SprDmaState& st = sprDmaState;
	st.spr1Done = false;
	if (Mode(spr1) == DMA_MODE_CHAIN && spr1.Read(DMA_QWC) != 0)
	{
		const std::uint32_t id = TagId(spr1);
		if (TieAndIrq(spr1) || id == DMA_TAG_END || id == DMA_TAG_REFE)
			st.spr1Done = true;
	}
	Spr1ChainStep();
}

void Spr1ChainStep()
{
	SprDmaState& st = sprDmaState;
	const std::uint32_t mode = Mode(spr1);
	if (mode == DMA_MODE_NORMAL)
	{
		ScheduleBlock(EE_EVENT_SPR1_DMA, Spr1TransferBlock());
		st.spr1Done = true;
		return;
	}
	if (mode == DMA_MODE_INTERLEAVE)
	{
		Spr1Interleave();
		st.spr1Done = true;
		return;
	}
	if (spr1.Read(DMA_QWC) != 0)
	{
		ScheduleBlock(EE_EVENT_SPR1_DMA, Spr1TransferBlock());
		return;
	}
	const std::uint8_t* ptag = SprDmaGetAddr(spr1.Read(DMA_TADR), false);
	if (!spr1.LoadTagChecked("SPR1 Tag", reinterpret_cast<const std::uint32_t*>(ptag)))
	{
		// A tag that cannot be loaded ends the chain; the event scheduled below then finds the
		// flag set.
		st.spr1Done = true;
	}
	else
	{
		DmaTag tag;
		std::memcpy(&tag, ptag, sizeof(tag));
		spr1.Write(DMA_MADR, tag.upper);
		if (spr1.Read(DMA_CHCR) & CHCR_TTE)
		{
			// The tag reaches the scratchpad ahead of its data.
			const std::uint32_t madr = spr1.Read(DMA_MADR);
			if (madr >= VU_MEMORY_START && madr < VU_MEMORY_END)
				SprWarnVu0MirrorCrossing(madr, spr1.Read(DMA_QWC), false);
			const std::uint32_t sadr = spr1.Read(DMA_SADR) & SCRATCHPAD_MASK;
			std::memcpy(Scratchpad() + sadr, ptag, QUADWORD);
			// Moving SADR on puts the data right behind the tag. The tag is not counted in QWC and
			// adds nothing to the delay.
			spr1.Write(DMA_SADR, (sadr + QUADWORD) & SCRATCHPAD_MASK);
		}
		bool done = spr1.ProcessChainTag(tag.Id());
		if ((spr1.Read(DMA_CHCR) & CHCR_TIE) && tag.Irq())
			done = true;
		st.spr1Done = done;
	}
	ScheduleBlock(EE_EVENT_SPR1_DMA, Spr1TransferBlock());
}

void Spr1DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_SPR1_DMA);
	// The ending test sits here and not in Spr1ChainStep, so a start always performs a step.
	if (sprDmaState.spr1Done && spr1.Read(DMA_QWC) == 0)
	{
		spr1.Write(DMA_CHCR, spr1.Read(DMA_CHCR) & ~CHCR_STR);
		RaiseDmacInterrupt(DMAC_CHANNEL_SPR1);
		return;
	}
	Spr1ChainStep();
}

void ResetSprDmaState()
{
	sprDmaState = {};
}

// Saves or loads through the same calls. The flags travel as bytes and are compared with zero on
// loading, so any nonzero byte becomes true. The live state is replaced only after the error
// check, so a failed load leaves it unchanged.
bool FreezeSprDma(SaveStateBase& state)
{
	if (!state.MatchSectionTag("SPRdma"))
		return false;
	std::uint8_t done[2] = {sprDmaState.spr0Done, sprDmaState.spr1Done};
	std::uint32_t reserved = sprDmaState.reserved;
	state.FreezeMem(done, sizeof(done));
	state.Freeze(reserved);
	if (state.HasError())
		return false;
	if (state.IsLoading())
		sprDmaState = {done[0] != 0, done[1] != 0, reserved};
	return true;
}
