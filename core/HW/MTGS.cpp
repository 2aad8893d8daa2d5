#include "core/HW/MTGS.h"

#include <cstddef>

std::int32_t MTGS::GetQueuedVsyncCount()
{
	return 0;
}

void MTGS::ReadGSFifo(void* destination, std::uint32_t qwc)
{
	std::uint8_t* out = static_cast<std::uint8_t*>(destination);
	const std::size_t bytes = static_cast<std::size_t>(qwc) * 16;
	for (std::size_t i = 0; i < bytes; i++)
	{
		if (GSDownloadFifo.empty())
		{
			out[i] = 0;
			continue;
		}
		out[i] = GSDownloadFifo.front();
		GSDownloadFifo.pop_front();
	}
}
