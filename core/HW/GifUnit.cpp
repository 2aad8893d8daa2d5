#include "core/HW/GifUnit.h"

#include "core/HW/VifDownload.h"

GifUnit gifUnit;
Vif1DownloadState vif1Download;

std::uint32_t GifUnit::TransferData(std::uint32_t type, const std::uint8_t* data, std::uint32_t size)
{
	if (transfers.size() >= GIF_TRANSFER_RECORD_LIMIT)
		transfers.pop_front();
	transfers.push_back({type, std::vector<std::uint8_t>(data, data + size)});
	return size;
}

std::uint32_t GifUnit::Execute(bool isPath3)
{
	(void)isPath3;
	executeCalls++;
	return 0;
}
