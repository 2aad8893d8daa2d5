#include "core/IPU/IpuDma.h"

#include "core/EE/R5900Events.h"

void IpuFromIpuDmaEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_IPU_FROM_DMA);
}

void IpuToIpuDmaEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_IPU_TO_DMA);
}

void IpuCommandEvent()
{
	RecordEEEventHandlerCall(EE_EVENT_IPU_COMMAND);
}
