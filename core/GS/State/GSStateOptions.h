#pragma once

#include "core/Config/OlvixConfig.h"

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
	// Texture filtering: 0 nearest, 1 bilinear forced, 2 bilinear as the GS asks, 3 bilinear
	// forced except for sprites. The vertex trace reads it.
	uint8_t filter = 2;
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

	// Triangles are batched one by one, not as strips and fans, so that every overlap gets its
	// barrier.
	bool UseDebugBlend = false;

	bool pcrtc_offsets = false;
	bool pcrtc_overscan = false;
	bool pcrtc_antiblur = true;
	// 0 "Automatic (Default)", 1 "No Deinterlacing", then the weave, bob, blend and adaptive modes.
	uint8_t deinterlace_mode = 0;

	std::string HWDumpDirectory;
	std::string SWDumpDirectory;

	// Debug dumps: taken only with DumpGSData on and for the draws and frames of the range below
	// (a negative count means no limit). SaveInfo writes the text files, SaveTransferImages the
	// images of the memory transfers wrote, SaveDrawStats the counters each draw added.
	bool DumpGSData = false;
	bool SaveInfo = false;
	bool SaveTransferImages = false;
	bool SaveDrawStats = false;
	bool SaveAlpha = false;
	uint8_t png_compression_level = 1;
	int32_t SaveDrawStart = 0;
	int32_t SaveDrawCount = 5000;
	int32_t SaveDrawBy = 1;
	int32_t SaveFrameStart = 0;
	int32_t SaveFrameCount = -1;
	int32_t SaveFrameBy = 1;

	// Whether draw number draw of GS frame frame is to be dumped; the same test as the
	// configuration's, on the copies above.
	bool InDumpRange(int64_t draw, int64_t frame) const;

	// The GS's part of the graphics options, for a software or another renderer: the mipmap
	// switch is "mipmap" for the software renderer and "hw_mipmap" for the others.
	static GSStateOptions FromGraphicsOptions(const OlvixConfig::GraphicsOptions& options, bool softwareRenderer);
};
