#include "core/HW/GifDma.h"

#include "core/EE/R5900Events.h"
#include "core/HW/EENeighbourCalls.h"

GifDmaState gifDmaState = {};
GifFifo gifFifo = {};

void GifDmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_GIF_DMA);
}

void GifMfifoInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_GIF_MFIFO);
}

void GifDmaStart()
{
	RecordEENeighbourCall("GifDmaStart");
}

void ResetGifDmaState()
{
	RecordEENeighbourCall("ResetGifDmaState");
	gifDmaState = {};
	gifFifo = {};
}

void GifFifoWrite(const std::uint32_t* quadword)
{
	RecordEENeighbourCall("GifFifoWrite", quadword[0], quadword[1], quadword[2]);
}

void ReadFIFO_VIF1(std::uint32_t* quadword)
{
	// Each word answers on its own, so a test can hand out a whole quadword.
	for (std::uint32_t i = 0; i < 4; i++)
		quadword[i] = RecordEENeighbourCall("ReadFIFO_VIF1", i);
}
