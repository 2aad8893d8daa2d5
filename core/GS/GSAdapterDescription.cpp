/*
 * Labels the default adapter and turns texture sizes into upscale limits.
 */
#include "core/GS/GSAdapterDescription.h"

namespace
{
	constexpr uint32_t kNativeTargetWidth = 1280;
} // namespace

std::string GSMakeDefaultAdapterName()
{
	return "(Default)";
}

uint32_t GSMaxUpscaleForTextureSize(uint32_t maxTextureSize)
{
	// Division truncates, so 16384 gives 12; below 1280 it would give 0.
	return maxTextureSize < kNativeTargetWidth ? 1 : maxTextureSize / kNativeTargetWidth;
}
