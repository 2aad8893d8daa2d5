#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One adapter (GPU) as the settings offer it to the user.
struct GSAdapterDescription
{
	// Unique within one list: equal GPUs are told apart by a suffix, "Name (2)".
	std::string name;
	// "W x H @ R Hz" entries; empty where the API has no exclusive modes to offer.
	std::vector<std::string> fullscreen_modes;
	uint32_t max_texture_size = 0;
	uint32_t max_upscale_multiplier = 0;
};

// "(Default)": the first entry of an adapter list, standing for whichever adapter the API
// offers first.
std::string GSMakeDefaultAdapterName();

// The largest upscale multiplier a maximum texture size allows: the size over 1280 (the widest
// target the GS draws at native resolution), and at least 1.
uint32_t GSMaxUpscaleForTextureSize(uint32_t maxTextureSize);
