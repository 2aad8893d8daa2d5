#include "core/CDVD/Nvram.h"

#include "core/EE/BiosImage.h"

#include <algorithm>

std::array<std::uint8_t, CdvdNvmSize> CdvdNvmImage = {};

void CdvdSelectNvmLayout(std::span<std::uint8_t, CdvdOsdSettingsSize> out)
{
	const std::size_t offset =
		(BiosInfo.Version >= CdvdNvmLayoutChangeVersion) ? CdvdOsdSettingsOffsetNew : CdvdOsdSettingsOffsetOld;
	static_assert(CdvdOsdSettingsOffsetOld + CdvdOsdSettingsSize <= CdvdNvmSize);
	std::copy_n(CdvdNvmImage.begin() + offset, CdvdOsdSettingsSize, out.begin());
}
