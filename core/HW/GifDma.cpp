#include "core/HW/GifDma.h"

#include "core/EE/R5900Events.h"

void GifDmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_GIF_DMA);
}

void GifMfifoInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_GIF_MFIFO);
}
