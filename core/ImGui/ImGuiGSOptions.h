#pragma once

#include "core/Config/OlvixConfig.h"

namespace ImGuiManager
{
	// The GS options in effect for the running GS, which the display reads every frame: the copy
	// of the applied options that the GS front hands the device (GSActiveDevice). While no device
	// is open, the configured options.
	const OlvixConfig::GraphicsOptions& ActiveGSOptions();
} // namespace ImGuiManager
