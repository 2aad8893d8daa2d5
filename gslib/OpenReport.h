#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"

#include <cstdint>
#include <string>

// What the library's GS runs after an open, set against what the parameter block asked for, so
// that a user hears of a difference: the renderer an automatic choice took, an upscale the
// renderer or the device does not reach, a device that shows nothing.
struct OpenedGs
{
	// False when nothing could be learned (no GS of this program was opened).
	bool known = false;
	GSRendererType renderer = GSRendererType::Auto;
	GSRenderAPI api = GSRenderAPI::None;
	// The multiplier the renderer draws at, and the largest the device allows.
	float upscale = 1.0f;
	std::uint32_t deviceUpscaleLimit = 0;
};

namespace OpenReport
{
	// What the open GS runs; on the GS's own thread.
	OpenedGs Describe();

	// The line after "open:" when the GS runs otherwise than asked ("[kvex-gs] running: Vulkan,
	// 12x (the device allows at most 12x)\n"); empty when it runs as asked or nothing is known.
	std::string RunningLine(GSRendererType asked, float askedUpscale, const OpenedGs& opened);
} // namespace OpenReport
