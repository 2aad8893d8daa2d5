#include "core/HW/SifDma.h"

#include "core/EE/R5900Events.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/EENeighbourCalls.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopNeighbourCalls.h"

SifChannel sif0 = {};
SifChannel sif1 = {};
SifChannel sif2 = {};

namespace
{
	// Channel `channel` of the IOP is no longer busy; its DICR2 flag is raised.
	void CompleteIopChannel(std::uint32_t channel, std::uint32_t dicr2_index)
	{
		const std::uint32_t chcr = IopDmaChannelBase(channel) + IOP_DMA_CHCR;
		IopHwWrite32(chcr, IopHwRead32(chcr) & ~IOP_CHCR_BUSY);
		RaiseIopDma2Interrupt(dicr2_index);
	}
} // namespace

void Sif0EEComplete()
{
	RecordEEEventHandlerCall(EE_EVENT_SIF0_EE);
}

void Sif1EEComplete()
{
	RecordEEEventHandlerCall(EE_EVENT_SIF1_EE);
}

void Sif0StartFromIop()
{
	RecordIopNeighbourCall("Sif0StartFromIop");
}

void Sif1StartFromIop()
{
	RecordIopNeighbourCall("Sif1StartFromIop");
}

void Sif0IopComplete()
{
	CompleteIopChannel(9, 2);
}

void Sif1IopComplete()
{
	CompleteIopChannel(10, 3);
}

void Sif2Transfer()
{
	RecordIopNeighbourCall("Sif2Transfer");
}

void Sif0StartFromEE()
{
	RecordEENeighbourCall("Sif0StartFromEE");
}

void Sif1StartFromEE()
{
	RecordEENeighbourCall("Sif1StartFromEE");
}

void Sif2StartFromEE()
{
	RecordEENeighbourCall("Sif2StartFromEE");
}

void ResetSif()
{
	RecordEENeighbourCall("ResetSif");
}

void Sif2FifoPopForEE()
{
	EEHwWrite32(SIF2_FIFO_EE, RecordEENeighbourCall("Sif2FifoPopForEE"));
}
