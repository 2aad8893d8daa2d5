#pragma once

#include "core/GS/State/GSRegisters.h"
#include "core/GS/Memory/GSTypes.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCache.h"

#include <array>
#include <cstdint>

// What the hardware draw pipeline decides about one draw before its targets are known, kept in
// one place for the whole call of RenderDraw: the write masks and output needs of the entry
// stages, how much of the old frame and Z contents the draw needs (which steers every target
// lookup after it), and the texture levels, range and source of the draw. Reset at the start of
// every draw.
struct GSHwDrawRecord
{
	// Write masks: bits set are not written. depthMask is all ones when the draw cannot write Z.
	uint32_t frameMask = 0;
	uint32_t depthMask = 0;
	// The bits of a pixel word the FRAME format stores (0x00FFFFFF for 24-bit formats).
	uint32_t formatBits = 0;
	bool colorUnneeded = false;
	bool depthUnneeded = false;
	bool zTestAlwaysPasses = false;

	// Clear detection and content preservation.
	int32_t clearKind = 0; // 0 no clear, 1 constant clear, 2 a clear that depends on the destination
	bool fullCover = false; // every pixel of the rectangle replaced without reading it
	bool oldDepthNeeded = true;
	bool textureInsideFrame = false; // the texture lies in the blocks the frame write covers
	bool oldColorNeeded = false;
	bool oldAlphaNeeded = false;
	bool preload = false; // a new colour target is filled from GS memory
	bool colorClearCandidate = false;
	bool depthClearCandidate = false;
	bool colorClearToZero = false;
	bool depthClearToZero = false;
	bool tallClear = false; // the draw reaches row 1024

	bool OldContentsNeeded() const { return oldColorNeeded || oldAlphaNeeded; }

	// Texture level, range and source.
	GIFRegTEX0 levelTex0{}; // TEX0 of the first level read
	GIFRegCLAMP levelClamp{}; // CLAMP with its region fields in that level's texels
	GSTextureCache::LodRange mipRange{0, 0};
	bool passMipRange = false; // the source is built with mipRange
	GSRect textureRect{}; // the texels the draw reads
	uint8_t textureEdges = 0; // GSTextureRange::Edge bits of the ends of the range the draw reaches
	bool textureShuffle = false; // a 16-bit texture shuffle
	bool possibleShuffle = false;
	uint32_t predictedChannel = 0; // 0 none, 1 red, 2 green, 3 blue, 4 alpha, 6 GXBY
	bool colorMatters = false;
	bool alphaMatters = false;
	GSTextureCache::Source* source = nullptr;
	bool shuffleReadsFrame = false;
	// The frame's blocks start inside, or run into, the source's target.
	bool frameNearSourceTarget = false;

	// The draw's targets (stage 9): either may be none. rt's upscale is the draw's scale once
	// both are known.
	GSTextureCache::Target* rt = nullptr;
	GSTextureCache::Target* ds = nullptr;
	GSSize targetSize{}; // GS pixels the targets must cover
	float targetScale = 1.0f;
	int32_t rescaleClass = 0; // 2 upscale, 1 downscale, 0 none, -1 cannot tell
	bool rescaleFromSource = false;
	bool shuffleLookup = false; // the colour lookup treated the draw as a shuffle
	bool tallDraw = false;
	GSRect savedRect{}; // the draw rectangle before the lookups
	GSRect lookupRect{}; // the rectangle the colour lookup was given
	GIFRegTEX0 colorTex0{}; // the buffer the colour lookup asked for
	GIFRegTEX0 depthTex0{}; // the buffer a depth target is created for
	// Offsets of the frame and Z inside rt and ds while the temporary depth texture is in use:
	// whole pages, and pixels.
	int32_t framePages = 0;
	int32_t depthPages = 0;
	std::array<int32_t, 2> frameOffset{}; // x, y
	std::array<int32_t, 2> depthOffset{};

	// Target preparation (stage 10).
	GSSize commonSize{}; // the size both targets were brought to
	bool shuffleOrClear = false;
	bool fullWidthClear = false;
	bool deviceCleared = false; // the draw became device clears: no configuration follows
	// Targets whose contents were copied into rt or ds because these grew over them.
	GSTextureCache::Target* overlappedColor = nullptr;
	GSTextureCache::Target* overlappedDepth = nullptr;
};

