#include "core/VIF/VifDma.h"

#include "core/EE/R5900Events.h"

void Vif0DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF0_DMA);
}

void Vif1DmaInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF1_DMA);
}

void Vif1MfifoInterrupt()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF1_MFIFO);
}

void Vif0VuFinishEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF0_VU_FINISH);
}

void Vif1VuFinishEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_VIF1_VU_FINISH);
}
