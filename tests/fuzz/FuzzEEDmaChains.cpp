// The EE DMA channels over guest memory of any content: the GIF channel (normal, chain and the MFIFO
// drain), SIF0, SIF1 and the scratchpad channels, started with registers taken from the input and
// run through their events until they end or an event budget is spent. The GS thread is not
// running: the GIF unit walks the packets and drops them.
//
// Input: a 32-byte header (channel, CHCR, QWC, MADR, TADR, SADR, D_CTRL, D_STADR, D_RBOR, D_RBSR,
// GIF_MODE, SQWC and an address-mode byte), then bytes copied into EE RAM at 0x10000, the same bytes
// into the scratchpad and IOP RAM at 0x1000 (SIF0's IOP tags are read at 0x1000).

#include "core/Config/OlvixConfig.h"
#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GifDma.h"
#include "core/HW/GifUnit.h"
#include "core/HW/SifDma.h"
#include "core/HW/SprDma.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/Memory/EEMemoryMap.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/MemoryLayout.h"
#include "core/Memory/RamSize.h"
#include "core/VIF/Vif.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
	constexpr std::size_t HEADER = 32;
	constexpr std::uint32_t DATA_ADDRESS = 0x10000;
	constexpr std::size_t MAX_DATA = 0x10000;
	constexpr std::uint32_t IOP_TAGS = 0x1000;
	constexpr int EVENT_BUDGET = 200;
	constexpr std::uint32_t CHANNELS[] = {DMAC_CHANNEL_GIF, DMAC_CHANNEL_SIF0, DMAC_CHANNEL_SIF1, DMAC_CHANNEL_SPR0, DMAC_CHANNEL_SPR1};

	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_ee_dma_chains: the host memory could not be reserved\n");
			std::abort();
		}
		SetEERamSize(0);
		ResetEEMemoryMap();
		CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
		return true;
	}

	std::uint32_t Word(const std::uint8_t* data, std::size_t at)
	{
		std::uint32_t v;
		std::memcpy(&v, data + at, sizeof(v));
		return v;
	}

	void ResetChannels()
	{
		std::memset(EEHardwareRegisters, 0, sizeof(EEHardwareRegisters));
		EEHwWrite32(D_ENABLEW, 0x1201);
		EEHwWrite32(D_ENABLER, 0x1201);
		DmacQueuedStarts = 0;
		gifUnit.Reset(false);
		ResetGifDmaState();
		ResetSif();
		ResetSprDmaState();
		ResetVif1State();
		cpuRegs.pendingEvents = 0;
		cpuRegs.dmaStall = 0;
		iopRegs.pendingEvents = 0;
	}

	// Runs the due events of the channels until none is pending or the budget is spent.
	void RunEvents()
	{
		struct Handler
		{
			std::uint32_t event;
			void (*run)();
		};
		constexpr Handler ee[] = {{EE_EVENT_GIF_DMA, &GifDmaInterrupt}, {EE_EVENT_SIF0_EE, &Sif0EEComplete},
			{EE_EVENT_SIF1_EE, &Sif1EEComplete}, {EE_EVENT_SPR0_DMA, &Spr0DmaInterrupt}, {EE_EVENT_SPR1_DMA, &Spr1DmaInterrupt},
			{EE_EVENT_GIF_MFIFO, &GifMfifoInterrupt}};
		constexpr Handler iop[] = {{IOP_EVENT_SIF2_DMA, &Sif2Transfer}, {IOP_EVENT_SIF0_DMA, &Sif0IopComplete},
			{IOP_EVENT_SIF1_DMA, &Sif1IopComplete}};
		for (int budget = 0; budget < EVENT_BUDGET; budget++)
		{
			bool ran = false;
			for (const Handler& h : ee)
			{
				if (cpuRegs.pendingEvents & (1u << h.event))
				{
					cpuRegs.pendingEvents &= ~(1u << h.event);
					h.run();
					ran = true;
				}
			}
			for (const Handler& h : iop)
			{
				if (iopRegs.pendingEvents & (1u << h.event))
				{
					iopRegs.pendingEvents &= ~(1u << h.event);
					h.run();
					ran = true;
				}
			}
			if (!ran)
				return;
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool initialised = Initialise();
	(void)initialised;
	if (size < HEADER)
		return 0;

	ResetChannels();
	const std::size_t bytes = std::min(size - HEADER, MAX_DATA);
	std::memset(EEmem + DATA_ADDRESS, 0, MAX_DATA);
	std::memcpy(EEmem + DATA_ADDRESS, data + HEADER, bytes);
	std::memcpy(EEmem + MemoryLayout::EE_SCRATCHPAD.offset, data + HEADER, std::min<std::size_t>(bytes, 0x4000));
	std::memcpy(IOPmem + IOP_TAGS, data + HEADER, bytes);

	const std::uint32_t channel = CHANNELS[data[0] % std::size(CHANNELS)];
	const std::uint32_t base = DmaChannelBase(channel);
	// Addresses near the data, or (address mode bit 0) any 32-bit value.
	const bool anyAddress = data[31] & 1;
	const auto address = [&](std::size_t at) {
		const std::uint32_t v = Word(data, at);
		return anyAddress ? v : DATA_ADDRESS + (v % MAX_DATA & ~15u);
	};
	CurrentConfig.Gamefixes.GIFFIFOHack = (data[31] >> 1) & 1;
	EEHwWrite32(base + DMA_QWC, Word(data, 2) & 0x3ff);
	EEHwWrite32(base + DMA_MADR, address(4));
	EEHwWrite32(base + DMA_TADR, address(8));
	EEHwWrite32(base + DMA_SADR, Word(data, 12) & 0x3ff0);
	EEHwWrite32(D_STADR, address(16));
	EEHwWrite32(D_RBOR, address(20) & ~0xfffu);
	EEHwWrite32(D_RBSR, (Word(data, 24) & 0xfff0));
	EEHwWrite32(GIF_STAT, Word(data, 28) & (GIF_STAT_M3R | GIF_STAT_IMT));
	EEHwWrite32(D_SQWC, Word(data, 26) & 0x00ff00ff);
	EEHwWrite32(DMA_SPR0_MADR, channel == DMAC_CHANNEL_GIF ? address(12) : EEHwRead32(DMA_SPR0_MADR));
	IopHwWrite32(IopDmaChannelBase(9) + 0xc, IOP_TAGS);
	std::uint32_t dctrl = D_CTRL_DMAE | (data[30] & 0xfe);
	EEHwWrite32(D_CTRL, dctrl);

	const std::uint32_t chcr = (static_cast<std::uint32_t>(data[1]) & 0xcc) | (Word(data, 0) & 0xffff0000) | CHCR_STR |
		(channel == DMAC_CHANNEL_SIF1 || channel == DMAC_CHANNEL_GIF ? CHCR_DIR : 0);
	DmacWriteRegister32(base + DMA_CHCR, &chcr);
	if (channel == DMAC_CHANNEL_SIF0)
		IopDma9Start(0, 0, 0);
	else if (channel == DMAC_CHANNEL_SIF1)
		IopDma10Start(0, 0, 0);
	RunEvents();

	// Whatever ran, the units' counts stay within their buffers.
	for (const GifPath& path : gifUnit.paths)
	{
		if (path.usedBytes > GifPath::CAPACITY || path.parsePos > path.usedBytes)
			std::abort();
	}
	if (gifFifo.fifoCount < 0 || gifFifo.fifoCount > GIF_FIFO_QUADWORDS)
		std::abort();
	for (const SifChannel* sif : {&sif0, &sif1})
	{
		if (sif->fifo.count < 0 || sif->fifo.count > SIF_FIFO_WORDS)
			std::abort();
	}
	return 0;
}
