#include "core/HW/Dmac.h"

#include "common/Logging.h"
#include "core/EE/R5900Events.h"
#include "core/HW/GifUnit.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"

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
	constexpr std::uint32_t D_STAT_MASK_SHIFT = 16;
} // namespace

std::uint8_t* dmaGetAddr(std::uint32_t address, bool write)
{
	if (!EEmem)
		return nullptr;
	const std::uint32_t d = address & QUADWORD_ADDRESS;
	if (address & SCRATCHPAD_BIT)
		return EEmem + MemoryLayout::EE_SCRATCHPAD.offset + (address & SCRATCHPAD_OFFSET);
	if (d < EERamSize())
		return EEmem + d;
	if (d <= BLANK_LIMIT)
		return EEmem + (write ? MemoryLayout::EE_BLANK_WRITE.offset : MemoryLayout::EE_BLANK_READ.offset);
	if (d <= SCRATCHPAD_WINDOW_END)
		return EEmem + MemoryLayout::EE_SCRATCHPAD.offset + (address & SCRATCHPAD_OFFSET);
	Logging::InfoErrorPrintf("*OLVIX*: DMA error: %8.8x", d);
	return nullptr;
}

void DmaChannel::LoadTag(const std::uint32_t* tag) const
{
	Write(DMA_CHCR, (Read(DMA_CHCR) & ~TAG_UPPER_MASK) | (tag[0] & TAG_UPPER_MASK));
	Write(DMA_QWC, tag[0] & QWC_MASK);
}

bool DmaChannel::LoadTagChecked(const char* name, const std::uint32_t* tag) const
{
	if (!tag)
	{
		Logging::InfoErrorPrintf("%s BUSERR", name);
		EEHwWrite32(D_STAT, EEHwRead32(D_STAT) | D_STAT_BEIS);
		return false;
	}
	LoadTag(tag);
	return true;
}

bool DmaChannel::ProcessChainTagCallRet(std::uint32_t id) const
{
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
			Write(asp == 0 ? DMA_ASR0 : DMA_ASR1, data + Read(DMA_QWC) * QUADWORD_BYTES);
			set_asp(asp + 1);
			Write(DMA_TADR, madr);
			return false;
		}
		case DMA_TAG_RET:
			Write(DMA_MADR, tadr + QUADWORD_BYTES);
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
	if ((chcr & CHCR_STR) && chain && ((chcr >> CHCR_TAG_ID_SHIFT) & 7) == DMA_TAG_CNT)
		Write(DMA_TADR, Read(DMA_MADR));
}

void RaiseDmacInterrupt(std::uint32_t channel)
{
	const std::uint32_t bit = channel & 31;
	const std::uint32_t stat = EEHwRead32(D_STAT) | (1u << bit);
	EEHwWrite32(D_STAT, stat);
	if (bit < D_STAT_MASK_SHIFT && (stat & (1u << (D_STAT_MASK_SHIFT + bit))))
		CheckDmacInterruptPending();
}

void SignalMfifoEmpty()
{
	// STAT bits 24-28 of both drains: the quadwords in their FIFO.
	constexpr std::uint32_t FQC_MASK = 0x1fu << 24;
	constexpr std::uint32_t MFD_GIF = 3;
	const std::uint32_t stat = EEHwRead32(D_STAT);
	EEHwWrite32(D_STAT, stat | D_STAT_MEIS);
	if (stat & D_STAT_MEIM)
		CheckDmacInterruptPending();
	const std::uint32_t mfd = (EEHwRead32(D_CTRL) & D_CTRL_MFD_MASK) >> D_CTRL_MFD_SHIFT;
	if (mfd == MFD_GIF)
		EEHwWrite32(GIF_STAT, EEHwRead32(GIF_STAT) & ~FQC_MASK);
	else if (mfd == D_CTRL_MFD_VIF1)
		EEHwWrite32(VIF1_STAT, EEHwRead32(VIF1_STAT) & ~FQC_MASK);
}
