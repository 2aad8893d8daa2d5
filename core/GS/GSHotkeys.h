#pragma once

#include "core/VMManager/HotkeyEntry.h"

#include <array>
#include <cstdint>

// The GS's hotkeys, category "Graphics": screenshots, GS dumps, metrics, the renderer switch,
// the upscale multiplier, the on-screen display and the cycles of aspect ratio, deinterlacing, TV
// shader and blending accuracy, and the texture replacement switches. Handlers run on the thread
// that delivers hotkeys and reach the GS only through the GS thread's ring.
extern const HotkeyEntry GSHotkeys[];

namespace GSHotkeyNames
{
	extern const std::array<const char*, 5> AspectRatios;
	extern const std::array<const char*, 10> DeinterlaceModes;
	extern const std::array<const char*, 8> TVShaders;
	extern const std::array<const char*, 6> BlendingAccuracy;
} // namespace GSHotkeyNames

// Changes the configured upscale multiplier by delta (+1 or -1) within what the running hardware
// renderer's device allows, with a message naming the new value and output size.
void GSChangeUpscaleMultiplier(std::int32_t delta);
