#pragma once

#include "core/GS/Renderers/HW/GSRendererHW.h"

// "tfx" of a draw that samples nothing.
inline constexpr uint32_t GSPsNoTexture = 4;

// What the configuration assembly of one draw works out on the way and reads again later: the
// destination-alpha decision, the alpha bounds and scaling, what is sampled and at which size and
// scale, and the textures the draw holds until its submission.
struct GSRendererHW::DrawSubmitValues
{
	GSDestAlphaDecision date;
	AlphaRange alpha; // before: what the draw reads of the target; after: what it leaves there
	AlphaScaling scaling;
	bool samplesRt = false; // the source samples the colour target's own texture
	GSTexture* hazardCopy = nullptr;
	GSTexture* stencilTexture = nullptr;
	float textureScale = 1.0f;
	GSSize textureSize{1, 1};
	bool shaderFiltering = false;
	bool untextured = false; // nothing could be sampled: the draw goes on without its texture
	bool linear = false; // the sampler filters (possibly forced by trilinear option 2)
	uint32_t trilinear = 0;
	bool automaticMipmaps = false;
	float scale = 1.0f; // the target scale
	GSTexture* targetTexture = nullptr; // what the draw renders into (rt's texture, else ds's)
};
