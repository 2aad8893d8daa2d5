#include "core/HW/SifDma.h"

#include "core/EE/R5900Events.h"

void Sif0EEComplete()
{
	RecordEEEventHandlerCall(EE_EVENT_SIF0_EE);
}

void Sif1EEComplete()
{
	RecordEEEventHandlerCall(EE_EVENT_SIF1_EE);
}
