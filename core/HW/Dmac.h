#pragma once

#include "core/HW/EEHardwareRegisters.h"

#include <cstdint>

// The DMA controller's channel registers as the devices that own channels read and write them:
// the words, the address translation, the source-chain tag walk and the channel interrupt. The
// register writes, the channel starts and the MFIFO ring are not built yet.

// Each channel's registers at its base: CHCR, MADR, QWC and TADR, one per 16-byte slot.
inline constexpr std::uint32_t DMA_CHCR = 0x00;
inline constexpr std::uint32_t DMA_MADR = 0x10;
inline constexpr std::uint32_t DMA_QWC = 0x20;
inline constexpr std::uint32_t DMA_TADR = 0x30;

inline constexpr std::uint32_t DMA_VIF0_BASE = 0x10008000;
inline constexpr std::uint32_t DMA_VIF1_BASE = 0x10009000;

// DMAC channel numbers, as D_STAT counts them.
inline constexpr std::uint32_t DMAC_CHANNEL_VIF0 = 0;
inline constexpr std::uint32_t DMAC_CHANNEL_VIF1 = 1;

// CHCR bits: direction (1 = from memory), mode, tag transfer, tag interrupt enable, start.
inline constexpr std::uint32_t CHCR_DIR = 1u << 0;
inline constexpr std::uint32_t CHCR_MOD_SHIFT = 2;
inline constexpr std::uint32_t CHCR_MOD_MASK = 3u << CHCR_MOD_SHIFT;
inline constexpr std::uint32_t CHCR_TTE = 1u << 6;
inline constexpr std::uint32_t CHCR_TIE = 1u << 7;
inline constexpr std::uint32_t CHCR_STR = 1u << 8;

// D_CTRL: the MFIFO drain (2 = VIF1) and the stall-control drain (1 = VIF1).
inline constexpr std::uint32_t D_CTRL_MFD_SHIFT = 2;
inline constexpr std::uint32_t D_CTRL_MFD_MASK = 3u << D_CTRL_MFD_SHIFT;
inline constexpr std::uint32_t D_CTRL_MFD_VIF1 = 2;

inline constexpr std::uint32_t DMA_ASR0 = 0x40;
inline constexpr std::uint32_t DMA_ASR1 = 0x50;
// CHCR bits 4-5: the call-stack depth; bits 16-31 the upper half of the last tag's first word.
inline constexpr std::uint32_t CHCR_ASP_SHIFT = 4;
inline constexpr std::uint32_t CHCR_ASP_MASK = 3u << CHCR_ASP_SHIFT;
inline constexpr std::uint32_t CHCR_TAG_ID_SHIFT = 28;
inline constexpr std::uint32_t CHCR_TAG_IRQ = 1u << 31;
inline constexpr std::uint32_t DMA_MODE_NORMAL = 0;
inline constexpr std::uint32_t DMA_MODE_CHAIN = 1;

// Tag IDs.
inline constexpr std::uint32_t DMA_TAG_REFE = 0;
inline constexpr std::uint32_t DMA_TAG_CNT = 1;
inline constexpr std::uint32_t DMA_TAG_NEXT = 2;
inline constexpr std::uint32_t DMA_TAG_REF = 3;
inline constexpr std::uint32_t DMA_TAG_REFS = 4;
inline constexpr std::uint32_t DMA_TAG_CALL = 5;
inline constexpr std::uint32_t DMA_TAG_RET = 6;
inline constexpr std::uint32_t DMA_TAG_END = 7;

// D_CTRL bits 6-7: the stall-control drain (1 = VIF1).
inline constexpr std::uint32_t D_CTRL_STD_SHIFT = 6;
inline constexpr std::uint32_t D_CTRL_STD_MASK = 3u << D_CTRL_STD_SHIFT;
inline constexpr std::uint32_t D_CTRL_STD_VIF1 = 1;
inline constexpr std::uint32_t D_STADR = 0x1000e060;
// The MFIFO ring: size mask and base; the SPR0 channel's MADR is its write position.
inline constexpr std::uint32_t D_RBSR = 0x1000e040;
inline constexpr std::uint32_t D_RBOR = 0x1000e050;
inline constexpr std::uint32_t DMA_SPR0_MADR = 0x1000d010;
// D_STAT bit 14: the MFIFO ran empty; its mask is bit 30.
inline constexpr std::uint32_t D_STAT_MEIS = 1u << 14;
inline constexpr std::uint32_t D_STAT_MEIM = 1u << 30;
// D_STAT bit 13: a stall-control stop.
inline constexpr std::uint32_t DMAC_STALL_INTERRUPT = 13;

// The host address of a DMA transfer address: EE RAM, the scratchpad (bit 31, or 0x10000000-
// 0x10003fff), or a blank page for the rest below 0x10000000; null after "*OLVIX*: DMA error:
// %8.8x" for anything else.
std::uint8_t* dmaGetAddr(std::uint32_t address, bool write);

// One channel's register record, by its base address.
struct DmaChannel
{
	std::uint32_t base;

	std::uint32_t Read(std::uint32_t reg) const { return EEHwRead32(base + reg); }
	void Write(std::uint32_t reg, std::uint32_t value) const { EEHwWrite32(base + reg, value); }

	// Copies a tag's first word: bits 16-31 into CHCR's upper half, bits 0-15 into QWC.
	void LoadTag(const std::uint32_t* tag) const;
	// The same; a null tag logs "%s BUSERR" with the name, sets D_STAT.BEIS and fails.
	bool LoadTagChecked(const char* name, const std::uint32_t* tag) const;
	// One source-chain step for the tag just loaded (MADR holding its address word), with the
	// call stack; true when the chain ends with this tag.
	bool ProcessChainTagCallRet(std::uint32_t id) const;
	// A running chain whose last tag was cnt goes on after the data just sent.
	void FollowCntTag() const;
};

// Flags the channel's transfer end in D_STAT; with the channel unmasked the EE looks at its
// interrupts.
void RaiseDmacInterrupt(std::uint32_t channel);

// The MFIFO ran empty: D_STAT.MEIS, and the draining unit's FQC cleared (VIF1 STAT or GIF_STAT,
// by D_CTRL.MFD).
void SignalMfifoEmpty();
