/*
 * Feeds the IPU through its FIFO and DMA channels on an EE rig, then plays out its events and logs
 * when its interrupts appear. A test starts a channel or pushes input, and RunEvents jumps the EE
 * clock from one due IPU event to the next, comparing the status registers after each. The log
 * depends on the last seen status bits, so these are cleared together with the registers.
 */
#include "IpuRig.h"

#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IPU/Ipu.h"
#include "core/Memory/EmulatorMemory.h"

#include <gtest/gtest.h>

#include <limits>

namespace kvex::test
{
	namespace
	{
		constexpr std::uint32_t IPU_EVENTS = (1u << EE_EVENT_IPU_FROM_DMA) | (1u << EE_EVENT_IPU_TO_DMA) | (1u << EE_EVENT_IPU_COMMAND);
		constexpr std::uint32_t INTC_IPU_LINE = 8;
	} // namespace

	IpuRig::IpuRig()
	{
		m_rig.UseMachineMemoryMap();
		EEHwWrite32(D_CTRL, D_CTRL_DMAE);
	}

	void IpuRig::Reset()
	{
		m_rig.Reset();
		// The rig's reset comes first; the memory map and the DMAC enable are then set again, as
		// in the constructor.
		m_rig.UseMachineMemoryMap();
		EEHwWrite32(D_CTRL, D_CTRL_DMAE);
		ClearInterrupts();
	}

	void IpuRig::PushInput(std::uint32_t first_word, std::uint32_t quadwords)
	{
		for (std::uint32_t q = 0; q < quadwords; q++)
		{
			std::uint32_t words[4];
			for (std::uint32_t w = 0; w < 4; w++)
				words[w] = first_word + q * 4 + w;
			// Words count up across quadwords: with first_word 0x100, the second quadword holds
			// 0x104 to 0x107.
			IpuWriteHardwareFifo(words);
		}
	}

	void IpuRig::StartIpu1Chain(std::uint32_t tadr)
	{
		const DmaChannel ipu1{DMA_IPU1_BASE};
		ipu1.Write(DMA_TADR, tadr);
		// With no quadwords left over, the chain begins by reading the tag at TADR.
		ipu1.Write(DMA_QWC, 0);
		ipu1.Write(DMA_CHCR, CHCR_STR | CHCR_DIR | (DMA_MODE_CHAIN << CHCR_MOD_SHIFT));
		IpuStartToIpuDma();
	}

	void IpuRig::StartIpu1Normal(std::uint32_t madr, std::uint32_t qwc)
	{
		const DmaChannel ipu1{DMA_IPU1_BASE};
		ipu1.Write(DMA_MADR, madr);
		ipu1.Write(DMA_QWC, qwc);
		ipu1.Write(DMA_CHCR, CHCR_STR | CHCR_DIR);
		IpuStartToIpuDma();
	}

	void IpuRig::StartIpu0(std::uint32_t madr, std::uint32_t qwc)
	{
		const DmaChannel ipu0{DMA_IPU0_BASE};
		ipu0.Write(DMA_MADR, madr);
		ipu0.Write(DMA_QWC, qwc);
		// Without CHCR_DIR the channel moves data from the IPU to memory.
		ipu0.Write(DMA_CHCR, CHCR_STR);
		IpuStartFromIpuDma();
	}

	int IpuRig::RunEvents(int limit)
	{
		int tests = 0;
		// Catches what was raised before the first event test, stamped with the present cycle.
		LogInterrupts();
		while (tests < limit && (cpuRegs.pendingEvents & IPU_EVENTS))
		{
			// Straight to the earliest due IPU event.
			std::uint64_t due = std::numeric_limits<std::uint64_t>::max();
			for (const std::uint32_t n : {EE_EVENT_IPU_FROM_DMA, EE_EVENT_IPU_TO_DMA, EE_EVENT_IPU_COMMAND})
			{
				if (cpuRegs.pendingEvents & (1u << n))
					due = std::min(due, cpuRegs.eventStart[n] + static_cast<std::uint32_t>(cpuRegs.eventDelta[n]));
			}
			// An overdue event must not turn the clock back: due at 900 with the clock at 1000, it
			// runs at 1000.
			cpuRegs.cycle = std::max(cpuRegs.cycle, due);
			RunEEEventTest();
			LogInterrupts();
			tests++;
		}
		return tests;
	}

	void IpuRig::ClearInterrupts()
	{
		m_interrupts.clear();
		EEHwWrite32(INTC_STAT, 0);
		EEHwWrite32(D_STAT, EEHwRead32(D_STAT) & ~((1u << DMAC_CHANNEL_IPU0) | (1u << DMAC_CHANNEL_IPU1)));
		m_seenIntc = 0;
		m_seenDstat = 0;
	}

	void IpuRig::LogInterrupts()
	{
		const std::uint32_t intc = EEHwRead32(INTC_STAT) & (1u << INTC_IPU_LINE);
		const std::uint32_t dstat = EEHwRead32(D_STAT) & ((1u << DMAC_CHANNEL_IPU0) | (1u << DMAC_CHANNEL_IPU1));
		// Only a bit going from clear to set is logged; one that stays set adds no second entry
		// until ClearInterrupts or a test clears it.
		if (intc & ~m_seenIntc)
			m_interrupts.push_back({IpuInterrupt::Kind::Intc, cpuRegs.cycle});
		if (dstat & ~m_seenDstat & (1u << DMAC_CHANNEL_IPU0))
			m_interrupts.push_back({IpuInterrupt::Kind::Ipu0Dma, cpuRegs.cycle});
		if (dstat & ~m_seenDstat & (1u << DMAC_CHANNEL_IPU1))
			m_interrupts.push_back({IpuInterrupt::Kind::Ipu1Dma, cpuRegs.cycle});
		m_seenIntc = intc;
		m_seenDstat = dstat;
	}
} // namespace kvex::test
