#pragma once

#include "core/HW/EEHardwareRegisters.h"

#include <cstdint>

// The DMA controller (DMAC): the ten channels' register records at 0x10008000-0x1000D4FF, the
// controller's registers D_CTRL, D_STAT, D_RBSR, D_RBOR ..., the write rules that start and stop
// channels, the DMA address translations, the source-chain tag walk, the channel interrupt and
// the MFIFO ring that SPR0 fills and the GIF or VIF1 channel drains. EE thread only.

// Each channel's registers at its base: CHCR, MADR, QWC and TADR, one per 16-byte slot.
inline constexpr std::uint32_t DMA_CHCR = 0x00;
inline constexpr std::uint32_t DMA_MADR = 0x10;
inline constexpr std::uint32_t DMA_QWC = 0x20;
inline constexpr std::uint32_t DMA_TADR = 0x30;
inline constexpr std::uint32_t DMA_SADR = 0x80;

inline constexpr std::uint32_t DMA_VIF0_BASE = 0x10008000;
inline constexpr std::uint32_t DMA_VIF1_BASE = 0x10009000;
inline constexpr std::uint32_t DMA_GIF_BASE = 0x1000a000;
inline constexpr std::uint32_t DMA_IPU0_BASE = 0x1000b000;
inline constexpr std::uint32_t DMA_IPU1_BASE = 0x1000b400;
inline constexpr std::uint32_t DMA_SIF0_BASE = 0x1000c000;
inline constexpr std::uint32_t DMA_SIF1_BASE = 0x1000c400;
inline constexpr std::uint32_t DMA_SIF2_BASE = 0x1000c800;
inline constexpr std::uint32_t DMA_SPR0_BASE = 0x1000d000;
inline constexpr std::uint32_t DMA_SPR1_BASE = 0x1000d400;

// DMAC channel numbers, as D_STAT counts them; also the numbers of their EE events.
inline constexpr std::uint32_t DMAC_CHANNEL_VIF0 = 0;
inline constexpr std::uint32_t DMAC_CHANNEL_VIF1 = 1;
inline constexpr std::uint32_t DMAC_CHANNEL_GIF = 2;
inline constexpr std::uint32_t DMAC_CHANNEL_IPU0 = 3;
inline constexpr std::uint32_t DMAC_CHANNEL_IPU1 = 4;
inline constexpr std::uint32_t DMAC_CHANNEL_SIF0 = 5;
inline constexpr std::uint32_t DMAC_CHANNEL_SIF1 = 6;
inline constexpr std::uint32_t DMAC_CHANNEL_SIF2 = 7;
inline constexpr std::uint32_t DMAC_CHANNEL_SPR0 = 8;
inline constexpr std::uint32_t DMAC_CHANNEL_SPR1 = 9;
inline constexpr std::uint32_t DMAC_CHANNEL_COUNT = 10;

// A channel's base address and the name its messages use, by channel number.
std::uint32_t DmaChannelBase(std::uint32_t channel);
const char* DmaChannelName(std::uint32_t channel);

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
inline constexpr std::uint32_t D_CTRL_MFD_GIF = 3;

inline constexpr std::uint32_t DMA_ASR0 = 0x40;
inline constexpr std::uint32_t DMA_ASR1 = 0x50;
// CHCR bits 4-5: the call-stack depth; bits 16-31 the upper half of the last tag's first word.
inline constexpr std::uint32_t CHCR_ASP_SHIFT = 4;
inline constexpr std::uint32_t CHCR_ASP_MASK = 3u << CHCR_ASP_SHIFT;
inline constexpr std::uint32_t CHCR_TAG_ID_SHIFT = 28;
inline constexpr std::uint32_t CHCR_TAG_IRQ = 1u << 31;
inline constexpr std::uint32_t DMA_MODE_NORMAL = 0;
inline constexpr std::uint32_t DMA_MODE_CHAIN = 1;
inline constexpr std::uint32_t DMA_MODE_INTERLEAVE = 2;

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

// D_STAT's second write address (reads give the word stored there, always 0).
inline constexpr std::uint32_t D_STAT_ALIAS = 0x1000e100;
// D_STAT bits 16-31: the channel masks (and SIM, MEIM).
inline constexpr std::uint32_t D_STAT_MASK_SHIFT = 16;

// The first 64-bit word of a 16-byte DMA tag: QWC, PCE, ID, IRQ in the lower word, ADDR and SPR in
// the upper.
struct DmaTag
{
	std::uint32_t lower;
	std::uint32_t upper;

	std::uint32_t Qwc() const { return lower & 0xffff; }
	std::uint32_t Id() const { return (lower >> 28) & 7; }
	bool Irq() const { return (lower >> 31) != 0; }
	std::uint32_t Addr() const { return upper & 0x7fffffff; }
	bool Spr() const { return (upper >> 31) != 0; }
};
static_assert(sizeof(DmaTag) == 8);

// The host address of a DMA transfer address: EE RAM, the scratchpad (bit 31, or 0x10000000-
// 0x10003fff), or a blank page for the rest below 0x10000000; null after "*OLVIX*: DMA error:
// %8.8x" for anything else. Callers handle null.
std::uint8_t* dmaGetAddr(std::uint32_t address, bool write);

// The scratchpad channels' translation: the scratchpad (bits 28-30 set), EE RAM, the blank pages,
// and VU0 and VU1 memories at 0x11000000-0x1100FFFF; null after the DMA error message for
// anything else (0x10000000-0x10003FFF included).
std::uint8_t* SprDmaGetAddr(std::uint32_t address, bool write);

// One channel's register record, by its base address.
struct DmaChannel
{
	std::uint32_t base;

	std::uint32_t Read(std::uint32_t reg) const { return EEHwRead32(base + reg); }
	void Write(std::uint32_t reg, std::uint32_t value) const { EEHwWrite32(base + reg, value); }

	// dmaGetAddr; on failure logs "%s BUSERR" with "dmaGetAddr", raises the channel's D_STAT bit
	// and BEIS, stops the channel and gives null.
	std::uint8_t* GetAddrOrBusError(std::uint32_t address, std::uint32_t channel, bool write) const;
	// Translates a tag address (a blank page reads as the blank read page) and loads the tag;
	// null with the bus error above.
	const DmaTag* FetchTagOrBusError(std::uint32_t address, std::uint32_t channel) const;

	// Copies a tag's first word: bits 16-31 into CHCR's upper half, bits 0-15 into QWC.
	void LoadTag(const std::uint32_t* tag) const;
	void LoadTag(const DmaTag* tag) const { LoadTag(&tag->lower); }
	// The same; a null tag logs "%s BUSERR" with the name, sets D_STAT.BEIS and fails.
	bool LoadTagChecked(const char* name, const std::uint32_t* tag) const;
	// One source-chain step for the tag just loaded (MADR holding its address word), with the
	// call stack (VIF0, VIF1, GIF); true when the chain ends with this tag.
	bool ProcessChainTagCallRet(std::uint32_t id) const;
	// The same without a call stack (SIF1, SPR1, IPU1): call and ret end the chain.
	bool ProcessChainTag(std::uint32_t id) const;
	// A running chain whose last tag was cnt goes on after the data just sent.
	void FollowCntTag() const;
};

// Channels started while the DMAC was disabled or held: bit n for channel n.
extern std::uint16_t DmacQueuedStarts;

// The 32-bit write rule of 0x10008000-0x1000E100 and D_ENABLEW: true when the caller stores the
// value at the address itself, false when the rule consumed or dropped it.
bool DmacWriteRegister32(std::uint32_t address, const std::uint32_t* value);
// Starts the queued channels that may run now, in channel order.
void DmacResumeChannels();
// Whether the DMAC may run transfers: D_CTRL.DMAE set and D_ENABLER bits 16-23 zero.
bool DmacIsRunning();

// Flags the channel's transfer end in D_STAT; with the channel unmasked the EE looks at its
// interrupts.
void RaiseDmacInterrupt(std::uint32_t channel);

// The MFIFO ran empty: D_STAT.MEIS, and the draining unit's FQC cleared (VIF1 STAT or GIF_STAT,
// by D_CTRL.MFD).
void SignalMfifoEmpty();
// SPR0 writes qwc quadwords into the ring at the guest address, wrapping at its end. False, with a
// bus error, when the ring (D_RBOR, D_RBSR) does not lie wholly in EE RAM.
bool MfifoWrite(std::uint32_t address, const std::uint8_t* source, std::uint32_t qwc);
// After SPR0 added data: the drain stopped on an empty ring goes on.
void MfifoResumeDrain();
