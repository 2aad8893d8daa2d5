#include "core/HW/SprDma.h"

#include "core/EE/R5900Events.h"
#include "core/HW/EENeighbourCalls.h"

void Spr0DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_SPR0_DMA);
}

void Spr1DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_SPR1_DMA);
}

void Spr0DmaStart()
{
	RecordEENeighbourCall("Spr0DmaStart");
}

void Spr1DmaStart()
{
	RecordEENeighbourCall("Spr1DmaStart");
}
