#include "core/HW/GifUnit.h"

#include "core/HW/EEHardwareRegisters.h"

GifUnit gifUnit;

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

void GifUnit::Reset(bool soft)
{
	(soft ? softResets : hardResets)++;
	EEHwWrite32(GIF_STAT, 0);
	EEHwWrite32(GIF_CTRL, 0);
	EEHwWrite32(GIF_MODE, 0);
}

bool GifUnit::IsPathIdle(std::uint32_t) const
{
	return true;
}

bool GifUnit::CanRunPath2() const
{
	const std::uint32_t stat = EEHwRead32(GIF_STAT);
	const std::uint32_t apath = (stat & GIF_STAT_APATH_MASK) >> GIF_STAT_APATH_SHIFT;
	if (apath == GIF_APATH_PATH1 || apath == GIF_APATH_PATH3)
		return false;
	return (stat & (GIF_STAT_DIR | GIF_STAT_PSE)) == 0;
}
