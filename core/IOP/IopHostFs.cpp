#include "core/IOP/IopHostFs.h"

std::uint32_t HleHostHandleCloseAllCount = 0;

void CloseAllHleHostHandles()
{
	HleHostHandleCloseAllCount++;
}
