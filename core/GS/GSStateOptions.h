#pragma once

#include <cstdint>
#include <string>

// The GS options that GSState and its display state read. The GS front end fills it from its own
// copy of the graphics options and hands a new one over whenever they change; the members carry
// the names and defaults of the settings they come from.
struct GSStateOptions
{
	// Fixed for the life of a GSState: whether the renderer deriving from it is the software one.
	bool softwareRenderer = false;

	bool mipmap = true;
	bool autoflush_sw = true;
	// 0 "Disabled (Default)", 1 "Enabled (Sprites Only)", 2 "Enabled (All Primitives)".
	uint8_t UserHacks_AutoFlushLevel = 0;
	bool UserHacks_ForceEvenSpritePosition = false;
	bool UserHacks_DrawBuffering = false;
	// 0 "Disabled (Default)", 1 "Prioritize Upper Bits", 2 "Prioritize Lower Bits".
	uint8_t UserHacks_Limit24BitDepth = 0;
	float upscale_multiplier = 1.0f;
	// 0 off; otherwise palettes may be taken from render targets.
	uint8_t UserHacks_GPUTargetCLUTMode = 0;
	// Saving the GS state first writes the renderer's cached targets back to local memory.
	bool UserHacks_ReadTCOnClose = false;

	bool pcrtc_offsets = false;
	bool pcrtc_overscan = false;
	bool pcrtc_antiblur = true;
	// 0 "Automatic (Default)", 1 "No Deinterlacing", then the weave, bob, blend and adaptive modes.
	uint8_t deinterlace_mode = 0;

	std::string HWDumpDirectory;
	std::string SWDumpDirectory;
};
