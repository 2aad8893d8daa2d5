#include "core/HW/SprDma.h"

#include "core/EE/R5900Events.h"

void Spr0DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_SPR0_DMA);
}

void Spr1DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_SPR1_DMA);
}
