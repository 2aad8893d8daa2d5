/*
 * Applies guest writes to the DMAC registers, starts channels, turns DMA addresses into host
 * pointers and steps source chains. A write enters at DmacWriteRegister32; one to CHCR goes on to
 * WriteChcr, which calls the channel's start function from CHANNELS or, while the DMAC may not
 * run, sets a bit in DmacQueuedStarts. Enabling the DMAC or lifting its hold passes those bits to
 * DmacResumeChannels. The helpers hand results to each other through the emulated registers, so a
 * tag must be loaded into CHCR and QWC before its chain step is taken.
 */
#include "core/HW/Dmac.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/SifDma.h"
#include "core/HW/SprDma.h"
#include "core/IPU/Ipu.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/Memory/vtlb.h"
#include "core/VIF/Vif.h"
#include "core/VIF/VifDma.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUmicro.h"

#include <cstring>

namespace
{
	constexpr std::uint32_t QUADWORD_ADDRESS = 0x1ffffff0;
	constexpr std::uint32_t SCRATCHPAD_BIT = 1u << 31;
	constexpr std::uint32_t SCRATCHPAD_OFFSET = 0x3ff0;
	constexpr std::uint32_t BLANK_LIMIT = 0x0fffffff;
	constexpr std::uint32_t SCRATCHPAD_WINDOW_END = 0x10003fff;
	constexpr std::uint32_t QWC_MASK = 0xffff;
	constexpr std::uint32_t TAG_UPPER_MASK = 0xffff0000;
	constexpr std::uint32_t QUADWORD_BYTES = 16;
	// One more than QWC_MASK can hold, so this count can be stored by WriteChcr but not by a guest
	// write to QWC.
	constexpr std::uint32_t QWC_LIMIT = 0x10000;
	constexpr std::uint32_t SPR_MADR_MASK = 0x7fffffff;
	constexpr std::uint32_t SPR_SADR_MASK = 0x3ff0;
	constexpr std::uint32_t CHANNEL_REGISTER_MASK = 0xf0;
	constexpr std::uint32_t CHANNEL_BASE_MASK = 0xffffff00;
	constexpr std::uint32_t DMAC_CHANNELS_END = 0x1000e000;
	constexpr std::uint32_t DMAC_REGISTERS_START = 0x10008000;
	constexpr std::uint32_t D_ENABLER_HOLD_BYTE_SHIFT = 16;
	constexpr std::uint32_t D_ENABLEW_HOLD = 1u << 16;
	constexpr std::uint32_t MOD_FORBIDDEN = 3;
	// The scratchpad channels see the scratchpad where address bits 28-30 are all set.
	constexpr std::uint32_t SPR_SCRATCHPAD_BITS = 0x70000000;
	constexpr std::uint32_t VU_WINDOW_MASK = 0x1fff0000;
	constexpr std::uint32_t VU_WINDOW = 0x11000000;
	constexpr std::uint32_t VU0_DATA_WINDOW = 0x11004000;
	constexpr std::uint32_t VU1_MICRO_WINDOW = 0x11008000;
	constexpr std::uint32_t VU1_DATA_WINDOW = 0x1100c000;
	constexpr std::uint32_t VU0_OFFSET_MASK = 0xff0;
	constexpr std::uint32_t VU1_OFFSET_MASK = 0x3ff0;
	constexpr std::uint32_t RING_ADDRESS_MASK = 0x7fffffff;
	constexpr std::uint32_t RING_QUADWORD_MASK = 0x7ffffff0;
	constexpr std::uint32_t PHYSICAL_MASK = 0x1fffffff;
	constexpr std::uint32_t VIF1_STAT_FDR = 1u << 11;
	// Passes of DMABusyHack's run-to-completion before a channel that never finishes is left
	// running.
	constexpr std::uint32_t BUSY_HACK_PASS_LIMIT = 4096;

	struct ChannelInfo
	{
		std::uint32_t base;
		const char* name;
		void (*start)();
		// The channel's EE event handler; null for the channels that DMABusyHack does not finish.
		void (*finish)();
	};

	// The row index is the channel number, and it also serves as the D_STAT bit, the
	// DmacQueuedStarts bit and the EE event number. Rows must stay in the order of the
	// DMAC_CHANNEL constants.
	constexpr ChannelInfo CHANNELS[DMAC_CHANNEL_COUNT] = {
		{DMA_VIF0_BASE, "Vif 0", &Vif0DmaStart, &Vif0DmaInterrupt},
		{DMA_VIF1_BASE, "Vif 1", &Vif1DmaStart, &Vif1DmaInterrupt},
		{DMA_GIF_BASE, "GIF", &GifDmaStart, &GifDmaInterrupt},
		{DMA_IPU0_BASE, "Ipu 0", &IpuStartFromIpuDma, nullptr},
		{DMA_IPU1_BASE, "Ipu 1", &IpuStartToIpuDma, nullptr},
		{DMA_SIF0_BASE, "Sif 0", &Sif0StartFromEE, nullptr},
		{DMA_SIF1_BASE, "Sif 1", &Sif1StartFromEE, nullptr},
		{DMA_SIF2_BASE, "Sif 2", &Sif2StartFromEE, nullptr},
		{DMA_SPR0_BASE, "SPR 0", &Spr0DmaStart, &Spr0DmaInterrupt},
		{DMA_SPR1_BASE, "SPR 1", &Spr1DmaStart, &Spr1DmaInterrupt},
	};

	// The MOD 3 warning is shown once per process, whichever channel caused it.
	bool s_mod3Warned = false;

	// The channel whose register record holds the address; DMAC_CHANNEL_COUNT for none.
	std::uint32_t ChannelAt(std::uint32_t base)
	{
		for (std::uint32_t n = 0; n < DMAC_CHANNEL_COUNT; n++)
		{
			if (CHANNELS[n].base == base)
				return n;
		}
		return DMAC_CHANNEL_COUNT;
	}

	std::uint32_t ChcrMode(std::uint32_t chcr)
	{
		return (chcr & CHCR_MOD_MASK) >> CHCR_MOD_SHIFT;
	}

	std::uint8_t* ScratchpadAt(std::uint32_t address)
	{
		// The mask wraps the address within 16 KB and aligns it to a quadword: 0x80005238 gives
		// offset 0x1230.
		return EEmem + MemoryLayout::EE_SCRATCHPAD.offset + (address & SCRATCHPAD_OFFSET);
	}

	std::uint8_t* BlankPage(bool write)
	{
		return EEmem + (write ? MemoryLayout::EE_BLANK_WRITE.offset : MemoryLayout::EE_BLANK_READ.offset);
	}

	// DMABusyHack: a game that rewrites a running channel's registers expects the transfer to
	// have finished; run the channel's event until it has.
	void FinishRunningChannel(std::uint32_t channel)
	{
		// The finish pointer is null for the IPU and SIF channels; ApplyBusyHack deals with those
		// before it gets here.
		const DmaChannel dma{CHANNELS[channel].base};
		for (std::uint32_t pass = 0; dma.Read(DMA_CHCR) & CHCR_STR; pass++)
		{
			if (pass == BUSY_HACK_PASS_LIMIT)
			{
				Logging::VerboseWarningPrintf("DMABusyHack: %s did not finish", CHANNELS[channel].name);
				return;
			}
			// While VIF1 waits for VU1, its DMA handler is not the one to call: the microprogram
			// is finished first, then the VIF event that follows it.
			if (channel == DMAC_CHANNEL_VIF1 && (EEHwRead32(VIF1_STAT) & VIF_STAT_VEW))
			{
				vu1FinishMicroProgram(false);
				Vif1VuFinishEvent();
			}
			else
			{
				CHANNELS[channel].finish();
			}
			// Drops an event the handler may have scheduled for itself, because this loop makes
			// the next call directly.
			ClearEEInterrupt(channel);
		}
	}

	// Case 1 of the write rule; false when the write is dropped.
	bool ApplyBusyHack(std::uint32_t address)
	{
		// Register offset 0 is CHCR. It passes through untouched, since WriteChcr has its own rule
		// for a running channel.
		if (address < DMAC_REGISTERS_START || address >= DMAC_CHANNELS_END || (address & CHANNEL_REGISTER_MASK) == 0)
			return true;
		const std::uint32_t channel = ChannelAt(address & CHANNEL_BASE_MASK);
		if (channel == DMAC_CHANNEL_COUNT || !(EEHwRead32(CHANNELS[channel].base + DMA_CHCR) & CHCR_STR) ||
			!DmacIsRunning())
			return true;
		switch (channel)
		{
			case DMAC_CHANNEL_IPU0:
			case DMAC_CHANNEL_IPU1:
				// A running IPU channel still accepts a new QWC; writes to its other registers are
				// dropped.
				return (address & 0xff) == DMA_QWC;
			case DMAC_CHANNEL_SIF0:
			case DMAC_CHANNEL_SIF1:
			case DMAC_CHANNEL_SIF2:
				return false;
			default:
				FinishRunningChannel(channel);
				return true;
		}
	}

	void WriteChcr(std::uint32_t channel, std::uint32_t value)
	{
		const DmaChannel dma{CHANNELS[channel].base};
		const std::uint32_t old = dma.Read(DMA_CHCR);
		if (old & CHCR_STR)
		{
			// A running channel can only be stopped; the rest of CHCR is its own.
			if (value & CHCR_STR)
				return;
			// VIF1 and GIF have a second event for draining the MFIFO. It has to go as well, or it
			// could fire for a channel that was stopped.
			if (channel == DMAC_CHANNEL_VIF1)
				ClearEEInterrupt(EE_EVENT_VIF1_MFIFO);
			else if (channel == DMAC_CHANNEL_GIF)
				ClearEEInterrupt(EE_EVENT_GIF_MFIFO);
			// Writes back the old value without STR, so the mode, tag and call-stack bits in the
			// guest's value are ignored on a stop.
			dma.Write(DMA_CHCR, old & ~CHCR_STR);
			ClearEEInterrupt(channel);
			// Without this, a start queued before the stop would stay marked and could run on a
			// later, unrelated STR.
			DmacQueuedStarts &= static_cast<std::uint16_t>(~(1u << channel));
			return;
		}
		if (ChcrMode(value) == MOD_FORBIDDEN)
		{
			if (!s_mod3Warned)
			{
				s_mod3Warned = true;
				Logging::VerboseWarningPrintf("%s CHCR.MOD set to 3, assuming 1 (chain)", CHANNELS[channel].name);
			}
			// For example, 0x10c becomes 0x104: both MOD bits are cleared, then chain mode is put
			// in their place.
			value = (value & ~CHCR_MOD_MASK) | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT);
		}
		// CHCR must be stored before the start function runs, as the register is where the
		// channel's mode and STR are kept. The QWC adjustment below also comes before the start.
		dma.Write(DMA_CHCR, value);
		if (!(value & CHCR_STR))
			return;
		// A normal transfer of QWC 0 moves the whole 16-bit range.
		if (ChcrMode(value) == DMA_MODE_NORMAL && dma.Read(DMA_QWC) == 0)
			dma.Write(DMA_QWC, QWC_LIMIT);
		if (DmacIsRunning())
			CHANNELS[channel].start();
		else
			DmacQueuedStarts |= static_cast<std::uint16_t>(1u << channel);
	}
} // namespace

std::uint16_t DmacQueuedStarts = 0;

std::uint32_t DmaChannelBase(std::uint32_t channel)
{
	// The modulo keeps an out-of-range number inside the table: channel 12 gives the record of
	// channel 2.
	return CHANNELS[channel % DMAC_CHANNEL_COUNT].base;
}

const char* DmaChannelName(std::uint32_t channel)
{
	return CHANNELS[channel % DMAC_CHANNEL_COUNT].name;
}

bool DmacIsRunning()
{
	// A hold written as 0x00010000 leaves 1 after the shift and mask, so the DMAC counts as
	// stopped even with DMAE set.
	return (EEHwRead32(D_CTRL) & D_CTRL_DMAE) && ((EEHwRead32(D_ENABLER) >> D_ENABLER_HOLD_BYTE_SHIFT) & 0xff) == 0;
}

void DmacResumeChannels()
{
	for (std::uint32_t n = 0; n < DMAC_CHANNEL_COUNT; n++)
	{
		if (!(DmacQueuedStarts & (1u << n)))
			continue;
		// The DMAC state is read again for each channel, since a start function called earlier in
		// the loop may have changed it. A channel that fails the test keeps its queue bit for a
		// later resume.
		if ((EEHwRead32(CHANNELS[n].base + DMA_CHCR) & CHCR_STR) && DmacIsRunning())
		{
			// The bit is cleared before the start, so a start queued again from inside the call is
			// not lost.
			DmacQueuedStarts &= static_cast<std::uint16_t>(~(1u << n));
			CHANNELS[n].start();
		}
	}
}

bool DmacWriteRegister32(std::uint32_t address, const std::uint32_t* value)
{
	std::uint32_t v = *value;
	// This has to run before any register is stored: the old transfer must finish with its old
	// MADR, QWC and TADR.
	if (CurrentConfig.Gamefixes.DMABusyHack && !ApplyBusyHack(address))
		return false;

	const std::uint32_t channel = ChannelAt(address & CHANNEL_BASE_MASK);
	if (channel != DMAC_CHANNEL_COUNT)
	{
		const std::uint32_t reg = address - CHANNELS[channel].base;
		if (reg == DMA_CHCR)
		{
			WriteChcr(channel, v);
			return false;
		}
		if (reg == DMA_QWC)
		{
			EEHwWrite32(address, v & QWC_MASK);
			return false;
		}
		if (channel == DMAC_CHANNEL_SPR0 || channel == DMAC_CHANNEL_SPR1)
		{
			if (reg == DMA_MADR)
			{
				// Bit 31 is not kept for the scratchpad channels' MADR; SADR below keeps just a
				// quadword offset within 16 KB.
				EEHwWrite32(address, v & SPR_MADR_MASK);
				return false;
			}
			if (reg == DMA_SADR)
			{
				EEHwWrite32(address, v & SPR_SADR_MASK);
				return false;
			}
		}
		return true;
	}

	switch (address)
	{
		case D_CTRL:
		{
			const bool was_enabled = EEHwRead32(D_CTRL) & D_CTRL_DMAE;
			// Stored before resuming, because DmacResumeChannels decides from the register whether
			// channels may run. If the hold is still on, nothing starts and the queue stays as it
			// is.
			EEHwWrite32(D_CTRL, v);
			if (!was_enabled && (v & D_CTRL_DMAE) && DmacQueuedStarts)
				DmacResumeChannels();
			return false;
		}
		case D_STAT:
		case D_STAT_ALIAS:
		{
			const std::uint32_t stat = EEHwRead32(D_STAT);
			// Status bits are cleared by writing 1, while mask bits are toggled by writing 1. With
			// D_STAT at 0x00020006, writing 0x00020002 clears status bit 1 and switches mask bit
			// 17 off, leaving 0x00000004.
			const std::uint32_t status = (stat & 0xffff) & ~(v & 0xffff);
			const std::uint32_t masks = (stat & 0xffff0000) ^ (v & 0xffff0000);
			EEHwWrite32(D_STAT, status | masks);
			// The toggle may have unmasked a status bit that was already set, so interrupts are
			// checked on each write.
			CheckDmacInterruptPending();
			return false;
		}
		case D_ENABLEW:
		{
			const bool was_held = EEHwRead32(D_ENABLEW) & D_ENABLEW_HOLD;
			EEHwWrite32(D_ENABLEW, v);
			// The value is mirrored into D_ENABLER because DmacIsRunning reads the hold from
			// there.
			EEHwWrite32(D_ENABLER, v);
			if (was_held && !(v & D_ENABLEW_HOLD) && DmacQueuedStarts)
				DmacResumeChannels();
			return false;
		}
		default:
			return true;
	}
}

std::uint8_t* dmaGetAddr(std::uint32_t address, bool write)
{
	if (!EEmem)
		return nullptr;
	// Bits 29-31 and the low four bits are dropped, so 0x20100008 is looked up as 0x00100000. The
	// scratchpad test below needs the full address, since bit 31 is gone from d.
	const std::uint32_t d = address & QUADWORD_ADDRESS;
	if (address & SCRATCHPAD_BIT)
		return ScratchpadAt(address);
	// RAM is tested first, so the blank page covers just the range between the end of RAM and
	// 0x0fffffff.
	if (d < EERamSize())
		return EEmem + d;
	if (d <= BLANK_LIMIT)
		return BlankPage(write);
	if (d <= SCRATCHPAD_WINDOW_END)
		return ScratchpadAt(address);
	Logging::InfoErrorPrintf("*OLVIX*: DMA error: %8.8x", d);
	return nullptr;
}

std::uint8_t* SprDmaGetAddr(std::uint32_t address, bool write)
{
	if (!EEmem || !VUmem)
		return nullptr;
	const std::uint32_t d = address & QUADWORD_ADDRESS;
	if ((address & SPR_SCRATCHPAD_BITS) == SPR_SCRATCHPAD_BITS)
		return ScratchpadAt(address);
	if (d < EERamSize())
		return EEmem + d;
	if (d <= BLANK_LIMIT)
		return BlankPage(write);
	if ((address & VU_WINDOW_MASK) == VU_WINDOW)
	{
		// From this window up the target is VU1 memory, which the VU1 thread may be using; wait
		// for it before handing out a pointer.
		if (d >= VU1_MICRO_WINDOW && IsVu1ThreadOn())
		{
			Logging::VerboseWarningPrintf("MTVU: SPR Accessing VU1 Memory");
			vu1Thread.WaitUntilIdle();
		}
		// The windows are tested in ascending order, each relying on the one before. VU0 memories
		// repeat every 4 KB and VU1 memories every 16 KB: 0x11001010 lands at offset 0x010 of VU0
		// micro memory.
		if (d < VU0_DATA_WINDOW)
			return VUmem + MemoryLayout::VU0_MICRO_MEMORY.offset + (address & VU0_OFFSET_MASK);
		if (d < VU1_MICRO_WINDOW)
			return VUmem + MemoryLayout::VU0_DATA_MEMORY.offset + (address & VU0_OFFSET_MASK);
		if (d < VU1_DATA_WINDOW)
			return VUmem + MemoryLayout::VU1_MICRO_MEMORY.offset + (address & VU1_OFFSET_MASK);
		return VUmem + MemoryLayout::VU1_DATA_MEMORY.offset + (address & VU1_OFFSET_MASK);
	}
	Logging::InfoErrorPrintf("*OLVIX*: DMA error: %8.8x", d);
	return nullptr;
}

namespace
{
	void RaiseBusError(const DmaChannel& dma, std::uint32_t channel)
	{
		Logging::InfoErrorPrintf("%s BUSERR", "dmaGetAddr");
		EEHwWrite32(D_STAT, EEHwRead32(D_STAT) | (1u << (channel & 15)) | D_STAT_BEIS);
		// Clearing STR ends the transfer; the rest of CHCR stays readable.
		dma.Write(DMA_CHCR, dma.Read(DMA_CHCR) & ~CHCR_STR);
	}
} // namespace

std::uint8_t* DmaChannel::GetAddrOrBusError(std::uint32_t address, std::uint32_t channel, bool write) const
{
	std::uint8_t* host = dmaGetAddr(address, write);
	if (!host)
		RaiseBusError(*this, channel);
	return host;
}

const DmaTag* DmaChannel::FetchTagOrBusError(std::uint32_t address, std::uint32_t channel) const
{
	const std::uint8_t* host = dmaGetAddr(address, false);
	if (!host)
	{
		RaiseBusError(*this, channel);
		return nullptr;
	}
	// The result points into emulated memory and is not a copy, so later writes there show through
	// it. LoadTag takes the first word; the address word is left to the caller.
	const DmaTag* tag = reinterpret_cast<const DmaTag*>(host);
	LoadTag(tag);
	return tag;
}

void DmaChannel::LoadTag(const std::uint32_t* tag) const
{
	// The lower half holds STR, MOD and the call-stack depth, which must survive each tag. The
	// upper half keeps the tag ID that FollowCntTag reads later.
	Write(DMA_CHCR, (Read(DMA_CHCR) & ~TAG_UPPER_MASK) | (tag[0] & TAG_UPPER_MASK));
	Write(DMA_QWC, tag[0] & QWC_MASK);
}

bool DmaChannel::LoadTagChecked(const char* name, const std::uint32_t* tag) const
{
	if (!tag)
	{
		Logging::InfoErrorPrintf("%s BUSERR", name);
		// STR and the channel's own D_STAT bit are left alone here, unlike in RaiseBusError; the
		// false result tells the caller to act.
		EEHwWrite32(D_STAT, EEHwRead32(D_STAT) | D_STAT_BEIS);
		return false;
	}
	LoadTag(tag);
	return true;
}

bool DmaChannel::ProcessChainTag(std::uint32_t id) const
{
	if (id == DMA_TAG_CALL || id == DMA_TAG_RET)
		return true;
	return ProcessChainTagCallRet(id);
}

bool DmaChannel::ProcessChainTagCallRet(std::uint32_t id) const
{
	// TADR and MADR are read up front because several cases exchange them: next and call turn the
	// tag's address word, held in MADR, into the new TADR.
	const std::uint32_t tadr = Read(DMA_TADR);
	const std::uint32_t madr = Read(DMA_MADR);
	const std::uint32_t chcr = Read(DMA_CHCR);
	const std::uint32_t asp = (chcr & CHCR_ASP_MASK) >> CHCR_ASP_SHIFT;
	auto set_asp = [&](std::uint32_t value) {
		Write(DMA_CHCR, (Read(DMA_CHCR) & ~CHCR_ASP_MASK) | (value << CHCR_ASP_SHIFT));
	};
	switch (id)
	{
		case DMA_TAG_REFE:
			Write(DMA_TADR, tadr + QUADWORD_BYTES);
			return true;
		case DMA_TAG_CNT:
			Write(DMA_TADR, tadr + QUADWORD_BYTES);
			Write(DMA_MADR, tadr + QUADWORD_BYTES);
			return false;
		case DMA_TAG_NEXT:
			Write(DMA_MADR, tadr + QUADWORD_BYTES);
			Write(DMA_TADR, madr);
			return false;
		case DMA_TAG_REF:
		case DMA_TAG_REFS:
			Write(DMA_TADR, tadr + QUADWORD_BYTES);
			return false;
		case DMA_TAG_CALL:
		{
			const std::uint32_t data = tadr + QUADWORD_BYTES;
			Write(DMA_MADR, data);
			if (asp >= 2)
			{
				Logging::InfoWarningPrintf("Call Stack Overflow (report if it fixes/breaks anything)");
				return true;
			}
			// The return address lies just past the call's own data, so QWC must already come from
			// this tag. A call tag at 0x1000 with QWC 2 has data at 0x1010 and returns to 0x1030.
			Write(asp == 0 ? DMA_ASR0 : DMA_ASR1, data + Read(DMA_QWC) * QUADWORD_BYTES);
			set_asp(asp + 1);
			Write(DMA_TADR, madr);
			return false;
		}
		case DMA_TAG_RET:
			Write(DMA_MADR, tadr + QUADWORD_BYTES);
			// The depth picks the slot filled last: 2 pops ASR1, 1 pops ASR0. At any other depth
			// there is nothing to return to and the chain ends after this tag's data.
			if (asp == 1 || asp == 2)
			{
				const std::uint32_t slot = asp == 1 ? DMA_ASR0 : DMA_ASR1;
				Write(DMA_TADR, Read(slot));
				Write(slot, 0);
				set_asp(asp - 1);
				return false;
			}
			return true;
		default:
			Write(DMA_MADR, tadr + QUADWORD_BYTES);
			return true;
	}
}

void DmaChannel::FollowCntTag() const
{
	const std::uint32_t chcr = Read(DMA_CHCR);
	const bool chain = ((chcr & CHCR_MOD_MASK) >> CHCR_MOD_SHIFT) == DMA_MODE_CHAIN;
	// Call this once MADR has moved past the data. The chain step set TADR to the start of that
	// data, which is right as the next tag's address only for QWC 0.
	if ((chcr & CHCR_STR) && chain && ((chcr >> CHCR_TAG_ID_SHIFT) & 7) == DMA_TAG_CNT)
		Write(DMA_TADR, Read(DMA_MADR));
}

void RaiseDmacInterrupt(std::uint32_t channel)
{
	const std::uint32_t bit = channel & 31;
	const std::uint32_t stat = EEHwRead32(D_STAT) | (1u << bit);
	EEHwWrite32(D_STAT, stat);
	// Mask bits sit 16 above their status bits. The range test comes first so that the shift stays
	// below 32.
	if (bit < D_STAT_MASK_SHIFT && (stat & (1u << (D_STAT_MASK_SHIFT + bit))))
		CheckDmacInterruptPending();
}

void SignalMfifoEmpty()
{
	// STAT bits 24-28 of both drains: the quadwords in their FIFO.
	constexpr std::uint32_t FQC_MASK = 0x1fu << 24;
	const std::uint32_t stat = EEHwRead32(D_STAT);
	EEHwWrite32(D_STAT, stat | D_STAT_MEIS);
	if (stat & D_STAT_MEIM)
		CheckDmacInterruptPending();
	const std::uint32_t mfd = (EEHwRead32(D_CTRL) & D_CTRL_MFD_MASK) >> D_CTRL_MFD_SHIFT;
	if (mfd == D_CTRL_MFD_GIF)
		EEHwWrite32(GIF_STAT, EEHwRead32(GIF_STAT) & ~FQC_MASK);
	else if (mfd == D_CTRL_MFD_VIF1)
		EEHwWrite32(VIF1_STAT, EEHwRead32(VIF1_STAT) & ~FQC_MASK);
}

bool MfifoWrite(std::uint32_t address, const std::uint8_t* source, std::uint32_t qwc)
{
	const std::uint32_t rbsr = EEHwRead32(D_RBSR);
	const std::uint64_t ring_bytes = static_cast<std::uint64_t>(rbsr & RING_ADDRESS_MASK) + QUADWORD_BYTES;
	if (qwc > ring_bytes / QUADWORD_BYTES)
		Logging::VerboseWarningPrintf("MFIFO Write bigger than MFIFO! QWC=%x FifoSize=%x", qwc,
			static_cast<std::uint32_t>(ring_bytes / QUADWORD_BYTES));

	// The ring's base and size are guest values: the ring must lie wholly in EE RAM before one
	// host pointer may be written from.
	const std::uint32_t base = EEHwRead32(D_RBOR) & PHYSICAL_MASK;
	// The sum is done in 64 bits, so a large base and size cannot wrap around and pass the test.
	if (static_cast<std::uint64_t>(base) + ring_bytes > EERamSize())
	{
		Logging::InfoErrorPrintf("MFIFO ring at %08x of %llx bytes lies outside EE RAM", base,
			static_cast<unsigned long long>(ring_bytes));
		EEHwWrite32(D_STAT, EEHwRead32(D_STAT) | D_STAT_BEIS);
		CheckDmacInterruptPending();
		return false;
	}
	auto* ring = static_cast<std::uint8_t*>(vtlb_PhysToHostPtr(base));
	if (!ring)
		return false;

	// The size mask turns the guest address into a quadword index, and m is the last index. D_RBSR
	// 0x3ff0 gives m = 1023, a ring of 1,024 quadwords.
	const std::uint32_t e = (address & rbsr & RING_QUADWORD_MASK) / QUADWORD_BYTES;
	const std::uint32_t m = (rbsr / QUADWORD_BYTES) & (RING_QUADWORD_MASK >> 4);
	if (static_cast<std::uint64_t>(e) + qwc <= m)
	{
		std::memcpy(ring + static_cast<std::size_t>(e) * QUADWORD_BYTES, source, static_cast<std::size_t>(qwc) * QUADWORD_BYTES);
		return true;
	}
	// With m = 1023, e = 1022 and qwc = 4, two quadwords fill the end of the ring and two go to
	// its start. A write that ends exactly at the ring's end also comes here, with rest 0.
	const std::uint32_t first = m + 1 - e;
	const std::uint32_t rest = static_cast<std::uint32_t>((static_cast<std::uint64_t>(e) + qwc) % (static_cast<std::uint64_t>(m) + 1));
	std::memcpy(ring + static_cast<std::size_t>(e) * QUADWORD_BYTES, source, static_cast<std::size_t>(first) * QUADWORD_BYTES);
	std::memcpy(ring, source + static_cast<std::size_t>(first) * QUADWORD_BYTES, static_cast<std::size_t>(rest) * QUADWORD_BYTES);
	return true;
}

void MfifoResumeDrain()
{
	const std::uint32_t mfd = (EEHwRead32(D_CTRL) & D_CTRL_MFD_MASK) >> D_CTRL_MFD_SHIFT;
	// The drain waits as long as SPR0's transfer would.
	const std::int32_t delay = cpuRegs.eventDelta[EE_EVENT_SPR0_DMA];
	if (mfd == D_CTRL_MFD_GIF)
	{
		if (gifDmaState.mfifoState & GIF_MFIFO_EMPTY)
		{
			ScheduleEEInterrupt(EE_EVENT_GIF_MFIFO, delay);
			gifDmaState.mfifoState = 0;
		}
	}
	else if (mfd == D_CTRL_MFD_VIF1)
	{
		if (vif1State.inProgress & VIF_IN_PROGRESS_MFIFO_EMPTY)
		{
			// The empty flag is cleared even when no event is scheduled below, as the ring now has
			// data. The event needs a running channel, none already pending, and VIF1 not set to
			// the reverse direction.
			vif1State.inProgress &= static_cast<std::uint8_t>(~VIF_IN_PROGRESS_MFIFO_EMPTY);
			const bool running = EEHwRead32(DMA_VIF1_BASE + DMA_CHCR) & CHCR_STR;
			const bool pending = cpuRegs.pendingEvents & (1u << EE_EVENT_VIF1_MFIFO);
			if (running && !pending && !(EEHwRead32(VIF1_STAT) & VIF1_STAT_FDR))
				ScheduleEEInterrupt(EE_EVENT_VIF1_MFIFO, delay);
		}
	}
}
