#pragma once

#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/VIF/Vif.h"
#include "core/VU/VU.h"

#include <cstdint>

// What the VIF's sources know of a unit by its number: its page, DMA channel and events, its VU's
// run bits, and the stall rule.
template <int Unit>
struct VifTraits;

template <>
struct VifTraits<0>
{
	static constexpr std::uint32_t PAGE = VIF0_PAGE;
	static constexpr std::uint32_t CHANNEL = DMA_VIF0_BASE;
	static constexpr std::uint32_t DMA_EVENT = EE_EVENT_VIF0_DMA;
	// The VU runs, or stopped at a T bit.
	static constexpr std::uint32_t VU_BUSY = VPU_STAT_VU0_RUNNING | VPU_STAT_VU0_T_STOP;
	static constexpr std::uint32_t PROGRAM_MASK = 0x1ff;
	static constexpr std::uint32_t ITOP_LIMIT = 0x100;
	static constexpr std::uint32_t MICRO_SIZE = VU0_MEMORY_SIZE;
};

template <>
struct VifTraits<1>
{
	static constexpr std::uint32_t PAGE = VIF1_PAGE;
	static constexpr std::uint32_t CHANNEL = DMA_VIF1_BASE;
	static constexpr std::uint32_t DMA_EVENT = EE_EVENT_VIF1_DMA;
	static constexpr std::uint32_t VU_BUSY = VPU_STAT_VU1_RUNNING | VPU_STAT_VU1_T_STOP;
	static constexpr std::uint32_t PROGRAM_MASK = 0x7ff;
	static constexpr std::uint32_t ITOP_LIMIT = 0x400;
	static constexpr std::uint32_t MICRO_SIZE = VU1_MEMORY_SIZE;
};

template <int Unit>
inline std::uint32_t VifChannel(std::uint32_t reg)
{
	return EEHwRead32(VifTraits<Unit>::CHANNEL + reg);
}

template <int Unit>
inline void SetVifChannel(std::uint32_t reg, std::uint32_t value)
{
	EEHwWrite32(VifTraits<Unit>::CHANNEL + reg, value);
}

template <int Unit>
inline bool VifChannelRunning()
{
	return (VifChannel<Unit>(DMA_CHCR) & CHCR_STR) != 0;
}

template <int Unit>
inline std::uint32_t& VifPendingCycles()
{
	return Unit == 0 ? vif0PendingCycles : vif1PendingCycles;
}

// Only a transfer in progress records a stall: a unit fed through its FIFO window never does.
template <int Unit>
inline void VifStall(std::uint32_t reason)
{
	VifState& vif = VifStateOf<Unit>();
	vif.stalled = VifChannelRunning<Unit>() ? 1 : 0;
	vif.stallReason = reason;
}

template <int Unit>
inline void SetVifStatBits(std::uint32_t bits, bool set)
{
	const std::uint32_t stat = VifRegister<Unit>(VIF_REG_STAT);
	SetVifRegister<Unit>(VIF_REG_STAT, set ? stat | bits : stat & ~bits);
}

template <int Unit>
inline void SetVifFqc(std::uint32_t fqc)
{
	const std::uint32_t stat = VifRegister<Unit>(VIF_REG_STAT);
	SetVifRegister<Unit>(VIF_REG_STAT, (stat & ~VIF_STAT_FQC_MASK) | (fqc << VIF_STAT_FQC_SHIFT));
}

// The most quadwords FQC counts: 8 for VIF0, 16 for VIF1.
template <int Unit>
constexpr std::uint32_t VifFqcLimit()
{
	return Unit == 0 ? 8 : 16;
}

template <int Unit>
inline void SetVifFqcFromQwc()
{
	const std::uint32_t qwc = VifChannel<Unit>(DMA_QWC);
	SetVifFqc<Unit>(qwc < VifFqcLimit<Unit>() ? qwc : VifFqcLimit<Unit>());
}

template <int Unit>
inline void SetVifVps(std::uint32_t vps)
{
	const std::uint32_t stat = VifRegister<Unit>(VIF_REG_STAT);
	SetVifRegister<Unit>(VIF_REG_STAT, (stat & ~VIF_STAT_VPS_MASK) | vps);
}

// VPS after a step's interrupt check: idle with no command open, waiting for data when the
// transfer has nothing left.
template <int Unit>
inline void UpdateVifVps()
{
	const VifState& vif = VifStateOf<Unit>();
	if (vif.command == 0)
		SetVifVps<Unit>(0);
	else if (vif.transferDone && VifChannel<Unit>(DMA_QWC) == 0)
		SetVifVps<Unit>(VIF_STAT_VPS_WAITING);
}

// D_CTRL.MFD selects VIF1 as the MFIFO drain.
inline bool Vif1DrainsMfifo()
{
	return ((EEHwRead32(D_CTRL) & D_CTRL_MFD_MASK) >> D_CTRL_MFD_SHIFT) == D_CTRL_MFD_VIF1;
}

// The VIF1 DMA and MFIFO events without their entry in the handler-call record, for the steps
// that run one from the other.
void RunVif1DmaEvent();
void RunVif1MfifoEvent();
