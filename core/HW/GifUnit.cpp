#include "core/HW/GifUnit.h"

GifUnit gifUnit;

std::uint32_t GifUnit::TransferData(std::uint32_t type, const std::uint8_t* data, std::uint32_t size)
{
	if (transfers.size() >= GIF_TRANSFER_RECORD_LIMIT)
		transfers.pop_front();
	transfers.push_back({type, std::vector<std::uint8_t>(data, data + size)});
	return size;
}

bool GifUnit::IsPathIdle(std::uint32_t) const
{
	return true;
}
