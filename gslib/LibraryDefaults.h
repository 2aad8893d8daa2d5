#pragma once

#include "core/Config/OlvixConfig.h"

class SettingsInterface;

// The library's own defaults, written into the in-memory base settings when it opens: no frame
// limiter and no vertical sync of the core's own, PNG screenshots, no host input sources and no
// audio output, no pad bindings and no hotkeys (the runner owns the input), console logging,
// the on-screen statistics and no memory cards.
void ApplyLibraryDefaults(SettingsInterface& si);

// The runner's on-screen statistics switch: the frame rate, resolution, GS statistics, GPU and
// frame-time displays and the messages on or off together; the other display switches stay.
void SetOsdStatistics(OlvixConfig::GraphicsOptions& options, bool on);
