#include "core/HW/MTGS.h"

std::int32_t MTGS::GetQueuedVsyncCount()
{
	return 0;
}
