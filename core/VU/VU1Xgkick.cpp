#include "core/VU/VU1Xgkick.h"

#include "common/Logging.h"
#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GifUnit.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/VU/VUpipeline.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr std::uint32_t QUADWORD = 16;
	constexpr std::uint32_t GIF_TAG_BYTES = 16;
	constexpr std::uint32_t VU1_DATA_MASK = VU1_MEMORY_SIZE - 1;
	// A single tag's data must leave room for the tag itself in 16 KB.
	constexpr std::uint32_t PATH1_MAX_TAG_DATA = 0x3fef;
	constexpr std::uint32_t PATH1_MAX_PACKET = 0x3fff;
	constexpr std::uint32_t PACKET_SIZE_MASK = 0xffff;
	// Two VU1 cycles per quadword sent.
	constexpr std::uint32_t CYCLES_PER_QUADWORD = 2;
	// One pass over the whole data memory: a larger credit would only send the same memory again.
	constexpr std::uint64_t MAX_CREDIT = CYCLES_PER_QUADWORD * (VU1_MEMORY_SIZE / QUADWORD);
	// A VIF1 waiting for the GIF resumes this many EE cycles after the packet has gone.
	constexpr std::int32_t VIF1_RESUME_DELAY = 8;

	enum GifTagFlag : std::uint32_t
	{
		GIF_FLG_PACKED = 0,
		GIF_FLG_REGLIST = 1,
	};

	struct GifTagFields
	{
		std::uint32_t nloop;
		bool eop;
		std::uint32_t flg;
		std::uint32_t nreg;
	};

	GifTagFields ReadTag(const std::uint8_t* memory, std::uint32_t offset)
	{
		std::uint64_t low;
		std::memcpy(&low, memory + offset, sizeof(low));
		const std::uint32_t nreg = static_cast<std::uint32_t>(low >> 60) & 15;
		return {static_cast<std::uint32_t>(low) & 0x7fff, ((low >> 15) & 1) != 0, static_cast<std::uint32_t>(low >> 58) & 3,
			nreg == 0 ? 16u : nreg};
	}

	// The bytes of data that follow a tag.
	std::uint32_t TagDataSize(const GifTagFields& tag)
	{
		switch (tag.flg)
		{
			case GIF_FLG_PACKED:
				return tag.nloop * tag.nreg * QUADWORD;
			case GIF_FLG_REGLIST:
				// Two 64-bit registers per quadword; an odd count leaves the last half empty.
				return (tag.nloop * tag.nreg * 8 + 8) & ~15u;
			default:
				return tag.nloop * QUADWORD;
		}
	}

	std::uint32_t PacketTooLarge()
	{
		Logging::InfoErrorPrintf("Gif Unit - GS packet size exceeded VU memory size!");
		return 0;
	}

	void EndKick(VURegisters& vu)
	{
		vu.xgkickActive = 0;
		// On the VU thread the kick bit and VIF1's wait for it are the EE's own business.
		if (VU_Thread::OnThread())
			return;
		VpuStat() &= ~VPU_STAT_VU1_XGKICK;
		const std::uint32_t stat = EEHwRead32(VIF1_STAT);
		if (stat & VIF_STAT_VGW)
		{
			EEHwWrite32(VIF1_STAT, stat & ~VIF_STAT_VGW);
			ScheduleEEInterrupt(EE_EVENT_VIF1_DMA, VIF1_RESUME_DELAY);
		}
	}
} // namespace

namespace
{
	// Whether the sizing walks every tag up to the EOP tag, and whether it reports that tag in
	// bit 31.
	bool SizingWalksToEop(bool whole_packet)
	{
		const OlvixConfig& config = CurrentConfig;
		return whole_packet || (!config.Gamefixes.XgKickHack && config.Cpu.Recompiler.EnableVU1);
	}

	bool SizingReportsEop()
	{
		const OlvixConfig& config = CurrentConfig;
		return config.Gamefixes.XgKickHack || !config.Cpu.Recompiler.EnableVU1;
	}
} // namespace

std::uint32_t GifPath1PacketSize(GifUnit&, std::uint32_t path, const std::uint8_t* memory, std::uint32_t offset,
	std::uint32_t limit, bool whole_packet)
{
	const bool to_eop = SizingWalksToEop(whole_packet);
	const bool report_eop = SizingReportsEop();
	const bool path1 = path == GIF_PATH1_INDEX;

	std::uint32_t size = 0;
	for (;;)
	{
		const std::uint32_t at = path1 ? (offset + size) & VU1_DATA_MASK : offset + size;
		const GifTagFields tag = ReadTag(memory, at);
		const std::uint32_t data = TagDataSize(tag);
		if (path1 && !to_eop && data > PATH1_MAX_TAG_DATA)
			return PacketTooLarge();
		// Widened: NLOOP x NREG x 16 alone stays below 2^24, but the sum is kept exact.
		const std::uint64_t next = static_cast<std::uint64_t>(size) + data + GIF_TAG_BYTES;
		if (next >= limit)
			return limit;
		size = static_cast<std::uint32_t>(next);
		if (!to_eop)
			return size | (report_eop && tag.eop ? GIF_PACKET_SIZE_EOP : 0);
		if (path1 && size > PATH1_MAX_PACKET)
			return PacketTooLarge();
		if (tag.eop)
			return size | (report_eop ? GIF_PACKET_SIZE_EOP : 0);
	}
}

void Vu1XgkickTransfer(std::uint32_t cycles, bool flush)
{
	VURegisters& vu = vu1Regs;
	if (!vu.xgkickActive)
		return;

	for (;;)
	{
		// A kick left running over a restart of VU1 (or loaded so) meets a large gap; over memory
		// without an EOP tag it would go round the memory for as many cycles.
		vu.xgkickCycles = static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(vu.xgkickCycles) + cycles, MAX_CREDIT));
		vu.xgkickLastCycle += cycles;
		while (vu.xgkickActive && (flush || vu.xgkickCycles >= CYCLES_PER_QUADWORD))
		{
			if (vu.xgkickSizeLeft == 0)
			{
				const std::uint32_t r = GifPath1PacketSize(gifUnit, GIF_PATH1_INDEX, vu.dataMem, vu.xgkickAddr, 0xffffffff, flush);
				vu.xgkickSizeLeft = r & PACKET_SIZE_MASK;
				// With EnableVU1 (the VU thread's mode too) the sizing always walks to the EOP tag
				// and leaves bit 31 clear for the recompiler: the packet still ends there, or a
				// flush would go on sending the packets after it for ever.
				vu.xgkickLastPacket = (r & GIF_PACKET_SIZE_EOP) != 0 || SizingWalksToEop(flush);
				vu.xgkickBytesToEnd = VU1_MEMORY_SIZE - vu.xgkickAddr;
				if (vu.xgkickSizeLeft == 0)
				{
					// A packet that cannot be sized is dropped (the sizing logged it): the kick ends
					// as a sent one does, or VPU-STAT would show it running and a VIF1 waiting for
					// it would wait for ever.
					EndKick(vu);
					break;
				}
			}

			std::uint32_t q = vu.xgkickSizeLeft / QUADWORD;
			if (!flush)
				q = std::min(q, vu.xgkickCycles / CYCLES_PER_QUADWORD);
			q = std::min(q, vu.xgkickBytesToEnd / QUADWORD);
			if (VU_Thread::OnThread())
				gifUnit.TransferVuThreadPath1(vu.dataMem + vu.xgkickAddr, q * QUADWORD);
			else
				gifUnit.TransferData(GIF_TRANSFER_XGKICK, vu.dataMem + vu.xgkickAddr, q * QUADWORD);

			if (flush && (VU_Thread::OnThread() ? vu1Thread.programRunning : (VpuStat() & VPU_STAT_VU1_RUNNING) != 0))
				vu.cycle += CYCLES_PER_QUADWORD * q;
			// A flush may send more than the credit covers; the credit then stays at 0.
			vu.xgkickCycles -= std::min(vu.xgkickCycles, CYCLES_PER_QUADWORD * q);
			vu.xgkickAddr = (vu.xgkickAddr + QUADWORD * q) & VU1_DATA_MASK;
			vu.xgkickBytesToEnd = VU1_MEMORY_SIZE - vu.xgkickAddr;
			vu.xgkickSizeLeft -= QUADWORD * q;
			if (vu.xgkickSizeLeft == 0 && vu.xgkickLastPacket)
				EndKick(vu);
		}

		if (!flush)
			return;
		VuPipeline_RetireCompleted(vu);
		if (!vu.xgkickActive)
			return;
		flush = false;
		cycles = static_cast<std::uint32_t>(vu.cycle - vu.xgkickLastCycle - 1);
	}
}
