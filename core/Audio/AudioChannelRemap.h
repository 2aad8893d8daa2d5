#pragma once

#include "core/Audio/AudioStream.h"

#include <cstdint>

// Functions that turn ring frames (the upmixer's channel order) into device frames. Cubeb and
// SDL2 both take the channels of a layout in the order of cubeb's channel bits: front left, front
// right, front centre, LFE, back left, back right, side left, side right.
namespace AudioChannelRemap
{
	// Cubeb's channel-layout mask of the device frames a mode writes.
	std::uint32_t CubebLayoutMask(AudioExpansionMode mode);
	// The remap function of a mode; the stereo copy for Disabled.
	AudioStream::FrameRemapFn ForMode(AudioExpansionMode mode);
	// The ring channel each device channel takes, in device order; DeviceChannels(mode) entries.
	const std::uint8_t* SourceChannels(AudioExpansionMode mode);
} // namespace AudioChannelRemap
