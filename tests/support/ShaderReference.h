#pragma once

#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/GS/Renderers/Null/GSDeviceNull.h"
#include "core/GS/Renderers/Null/GSTextureNull.h"

#include <array>
#include <cstdint>

// CPU models of the utility shaders of resources/shaders (the table atop convert.glsl and the
// headers of the other files say what each computes): every convert entry, the primitive-id
// set-ups, both merge programs, interlace 0-4, shade boost, the blurs and the present copy. They
// draw into textures of the null device with the rules a GPU follows (pixel centres, clamped
// addressing, nearest or bilinear), so that a device's pixel test can run the same draw on the
// GPU and here and compare. Where the null device draws a shader itself, the model is that
// drawing.
namespace kvex::test::ShaderReference
{
	using Texel = GSTextureNull::Texel;

	// The constants of the conversion slots and of the feedback write.
	struct ConvertConstants
	{
		// CLUT_4, CLUT_8: where the CLUT lies in the source (GS pixels), the first entry written.
		uint32_t clutX = 0;
		uint32_t clutY = 0;
		uint32_t clutFirstEntry = 0;
		// RGBA_TO_8I, RGB5A1_TO_8I: the buffer widths in pixels (BW x 64) and the source's PSM.
		uint32_t SBW = 64;
		uint32_t DBW = 128;
		uint32_t PSM = 0;
		// CLUT and index conversions: source texels per GS pixel.
		float scale = 1.0f;
		// DOWNSAMPLE_COPY: the least source texel, the block edge, the weight of the first texel.
		int32_t clampX = 0;
		int32_t clampY = 0;
		int32_t factor = 1;
		float firstWeight = 1.0f;
		// YUV: EXTBUF's EMODA and EMODC.
		uint32_t emoda = 0;
		uint32_t emodc = 0;
	};

	// The convert shader of word from sourceRect of source (normalised) over the pixels of
	// destination whose centres lie in destinationRect, as a device's ConvertStretch or
	// conversion slot draws it; linear picks the sampler's filter (the conversions to depth filter
	// by bit 17 instead). Integer outputs are stored as the target keeps them; an R16UI target is
	// only given 16-bit values (a GPU clamps larger ones, the model keeps their low 16 bits). The
	// stencil shaders (DATM) write what they leave in the stencil into the red channel: 1 where
	// the pixel is kept, 0 where it is discarded.
	void Convert(GSDeviceNull& device, GSTextureNull& source, const GSRectF& sourceRect, GSTextureNull& destination,
		const GSRectF& destinationRect, GSConvertStretchWord word, bool linear, const ConvertConstants& constants = {});

	// ps_primid_image_init_<variant> over the whole of destination (R32F), from source's alpha.
	void PrimIDImageInit(GSTextureNull& source, GSTextureNull& destination, uint32_t variant);

	// The merge of the two display circuits, with the background colour as MergePass takes it.
	void Merge(GSDeviceNull& device, const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
		GSTextureNull& destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
		uint32_t backgroundColor, bool linear);

	// The whole merge pass as a GPU device draws it, feedback write included: the target takes
	// the background colour; circuit 2 is copied into its rectangle, or under SLBG only when it is
	// written back, into the feedback rectangle; circuit 2's feedback write converts the whole
	// target through YUV (EXTBUF's EMODA and EMODC) into the third rectangle of the feedback
	// texture, after which SLBG brings the background back; circuit 1 is blended over with the
	// merge shader's alpha (its own doubled and clamped, or under MMOD the background's alpha
	// byte), which also replaces the target's alpha unless AMOD keeps it; circuit 1's feedback
	// write comes last. Any circuit and the feedback texture may be null.
	void MergeWithFeedback(GSDeviceNull& device, GSTextureNull* circuit1, GSTextureNull* circuit2, GSTextureNull* feedback,
		const std::array<GSRectF, 3>& sourceRects, GSTextureNull& destination, const std::array<GSRectF, 3>& destinationRects,
		GSRegPMODE PMODE, uint64_t EXTBUF, uint32_t backgroundColor, bool linear);

	// Interlace shader 0-4 with its constants ZrH (first value, 1 / H, H, 0.08).
	void Interlace(GSDeviceNull& device, GSTextureNull& source, const GSRectF& sourceRect, GSTextureNull& destination,
		const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& ZrH);

	// Shade boost over the whole destination with (brightness, contrast, saturation, gamma).
	void ShadeBoost(GSTextureNull& source, GSTextureNull& destination, const std::array<float, 4>& params);

	// The present shader ps_copy into a texture.
	void PresentCopy(GSDeviceNull& device, GSTextureNull& source, const GSRectF& sourceRect, GSTextureNull& destination,
		const GSRectF& destinationRect, bool linear);
} // namespace kvex::test::ShaderReference
