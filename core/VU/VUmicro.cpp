#include "core/VU/VUmicro.h"

#include "core/EE/R5900Events.h"

BaseVUmicroCPU* CpuVU0 = nullptr;
BaseVUmicroCPU* CpuVU1 = nullptr;

void BaseVUmicroCPU::ExecuteBlock(bool force)
{
	executeBlockCalls++;
	lastExecuteBlockForce = force;
}

void ClearVu1RunningByte()
{
	RecordEEEventHandlerCall(EE_EVENT_VU1_THREAD);
}
