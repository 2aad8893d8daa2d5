/*
 * Builds textured quads in two ways: as a complete hardware draw configuration that is submitted
 * here, and as vertices and indices appended to buffers of the caller. For the first, the
 * preparation fills the shared draw_config and hands it out by reference, the caller adjusts it,
 * and the ending call settles how a target that is also the texture gets read. The quad's vertices
 * sit in one static array, so a prepared draw has to be ended before the next one is prepared. The
 * sprite emitter is independent of that state and works from its own template vertex, offsets and
 * texture size.
 */
#include "core/GS/Renderers/HW/GSEmitSpriteQuad.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Logging.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <algorithm>
#include <cstddef>

// Draws the renderer builds itself instead of translating GS state: a full quad over a rectangle
// of a target, usually sampling that same target with a special shader selection. The hooks and
// the cache prepare one, adjust the shader selection and constants, and end it; the end resolves
// the hazard of sampling a bound target and submits.

namespace
{
	// The replacement quad, left top, right top, left bottom, right bottom. Only positions and
	// texture coordinates are ever written; the rest stays zero.
	GSGuestVertex s_quadVertices[4] = {};
	// Two triangles that share the diagonal between right top and left bottom.
	constexpr uint16_t QuadIndices[6] = {0, 1, 2, 2, 1, 3};

	uint32_t Pack16(int32_t low, int32_t high)
	{
		// The low half is masked so that a negative value cannot spill into the high half: -16
		// becomes 0xFFF0.
		return (static_cast<uint32_t>(low) & 0xFFFF) | (static_cast<uint32_t>(high) << 16);
	}

	bool IsDualSourceFactor(uint32_t factor)
	{
		return factor == GSBlendFactor::Cs1 || factor == GSBlendFactor::InvCs1 || factor == GSBlendFactor::As1 ||
			   factor == GSBlendFactor::InvAs1;
	}
} // namespace

// The rectangle is in unscaled pixels and serves as both position and texture coordinate, so by
// default each pixel reads the texel at its own place. The returned reference is the shared
// draw_config itself, not a copy.
GSHardwareDrawConfig& GSRendererHW::PrepareHLEHardwareDraw(GSTexture* colorTarget, GSTexture* depthTarget, float targetScale,
	GSTexture* texture, float textureScale, const GSRect& rect)
{
	// Everything up to the constant blocks starts over; the colour-clip record belongs to the
	// target and stays.
	const GSColorClipMode colclipMode = draw_config.colclip_mode;
	const GIFRegFRAME colclipFrame = draw_config.colclip_frame;
	const GSRect colclipArea = draw_config.colclip_update_area;
	draw_config = GSHardwareDrawConfig{};
	draw_config.colclip_mode = colclipMode;
	draw_config.colclip_frame = colclipFrame;
	draw_config.colclip_update_area = colclipArea;

	// Positions carry four fraction bits, so pixel 640 is stored as 10240. Each coordinate is
	// packed into 16 bits.
	const int32_t left = rect.left << 4;
	const int32_t top = rect.top << 4;
	const int32_t right = rect.right << 4;
	const int32_t bottom = rect.bottom << 4;
	const int32_t corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
	for (int i = 0; i < 4; i++)
	{
		s_quadVertices[i].XY = Pack16(corners[i][0], corners[i][1]);
		s_quadVertices[i].UV = Pack16(corners[i][0], corners[i][1]);
	}

	GSHardwareDrawConfig& c = draw_config;
	c.color_target = colorTarget;
	c.depth_target = depthTarget;
	c.sampled_texture = texture;
	c.palette_texture = nullptr;
	c.vertex_data = s_quadVertices;
	c.index_data = QuadIndices;
	c.vertex_count = 4;
	c.index_count = 6;
	c.primitive_index_stride = 3;
	c.barrier_batches = nullptr;

	// The colour target gives the size, or the depth target when there is no colour. With neither,
	// a size of 1 by 1 keeps the divisions below away from zero.
	const GSTexture* sized = colorTarget ? colorTarget : depthTarget;
	const int32_t w = sized ? sized->Width() : 1;
	const int32_t h = sized ? sized->Height() : 1;
	// Scissor and draw area begin as the whole target. A caller that narrows drawarea also narrows
	// what CopyForSampling copies.
	c.scissor_rect = {0, 0, w, h};
	c.drawarea = {0, 0, w, h};

	c.topology = GSDrawTopology::Triangle;
	c.blend = GSBlendSetup{};
	c.colormask = 0xF;
	// The quad ignores existing depth and leaves it unchanged unless the caller sets something
	// else.
	c.depth.ztst = GSDepthTestMethod::Always;
	c.depth.zwe = 0;
	c.require_one_barrier = false;
	c.require_full_barrier = false;
	c.destination_alpha = GSDestAlphaMode::Off;
	c.datm = GSDatmShader::DATM0;
	c.line_expand = false;
	c.alpha_second_pass.enable = false;

	c.vs.fst = 1;
	c.vs.iip = 1;
	c.vs.tme = texture ? 1 : 0;
	c.ps.iip = 1;
	c.ps.fst = 1;
	c.ps.tcc = 1;
	// The texture colour replaces the vertex colour; untextured quads take the vertex colour.
	c.ps.tfx = texture ? 1 : 4;

	if (texture)
	{
		const float tw = static_cast<float>(texture->Width());
		const float th = static_cast<float>(texture->Height());
		c.cb_ps.WH = {tw / textureScale, th / textureScale, tw, th};
		c.cb_ps.STScale = {1.0f, 1.0f};
		// 0.0625 removes the four fraction bits, and the division by the unscaled width
		// normalises. For a texture 1280 wide at scale 2, 10240 * 0.0625 / 640 gives 1.0.
		c.cb_vs.texture_scale = {0.0625f / (tw / textureScale), 0.0625f / (th / textureScale)};
	}
	const float fw = static_cast<float>(w);
	const float fh = static_cast<float>(h);
	// Maps fixed-point positions to clip space, which is 2 wide: at scale 2 on a target 1280 wide,
	// 10240 * 4 / 20480 gives 2.0.
	c.cb_vs.vertex_scale = {2.0f * targetScale / (16.0f * fw), 2.0f * targetScale / (16.0f * fh)};
	// 1 / fw is half a target pixel in clip space, as fw pixels share a width of 2.
	c.cb_vs.vertex_offset = {1.0f - 1.0f / fw, 1.0f - 1.0f / fh};
	return c;
}

// Copies just the draw area, clamped to the source; texels outside it are not filled. The result
// is null when allocation fails, otherwise the caller must return it to the pool.
GSTexture* GSRendererHW::CopyForSampling(GSTexture* source)
{
	GSDevice* device = GSActiveDevice;
	GSTexture* copy = device->AllocateTexture(source->Width(), source->Height(), 1, source->Format(), true);
	if (!copy)
		return nullptr;
	const GSRect& area = draw_config.drawarea;
	const GSRect clamped = {std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, source->Width()),
		std::min(area.bottom, source->Height())};
	if (clamped.left < clamped.right && clamped.top < clamped.bottom)
		device->CopyRegion(source, copy, clamped, clamped.left, clamped.top);
	return copy;
}

// A texture that is also a bound target is read in one of three ways: colour through the
// framebuffer input, depth in place if it is not written, or a copy for the remaining cases and
// when forceCopy asks for it.
void GSRendererHW::EndHLEHardwareDraw(bool forceCopy)
{
	GSDevice* device = GSActiveDevice;
	if (!device)
		return;
	GSHardwareDrawConfig& c = draw_config;
	const GSDeviceFeatures& features = device->Features();

	GSTexture* copy = nullptr;
	GSTexture* sampled = c.sampled_texture;
	if (sampled && (sampled == c.color_target || sampled == c.depth_target))
	{
		const bool samplesColor = sampled == c.color_target;
		const bool depthBarrier = features.test_and_sample_depth || features.texture_barrier || features.barrier_by_copy;
		if (!forceCopy && samplesColor)
		{
			// The shader reads the frame it draws into.
			c.sampled_texture = nullptr;
			c.ps.tex_is_fb = 1;
			// Framebuffer fetch reads the current pixel without a barrier; other devices need one
			// so that earlier writes are visible.
			c.require_one_barrier = !features.framebuffer_fetch;
		}
		else if (!forceCopy && !c.depth.zwe && depthBarrier)
		{
			// A device that can test and sample the same depth texture needs no change here. The
			// others mark the hazard and get a barrier.
			if (!features.test_and_sample_depth)
			{
				c.tex_hazard = GSTextureHazard::DEPTH;
				c.require_one_barrier = !features.framebuffer_fetch;
			}
		}
		else
		{
			copy = CopyForSampling(samplesColor ? c.color_target : c.depth_target);
			if (!copy)
			{
				Logging::InfoErrorPrintf("HW: Texture allocation failure in EndHLEHardwareDraw()");
				// Without a copy the draw is dropped: nothing is submitted.
				return;
			}
			c.sampled_texture = copy;
		}
	}

	c.ps.no_color = c.color_target ? 0 : 1;
	const bool dualSource = c.blend.enable && (IsDualSourceFactor(c.blend.src_factor) || IsDualSourceFactor(c.blend.dst_factor));
	// The second shader output is kept only if there is a colour target and an enabled blend uses
	// one of its factors.
	c.ps.no_color1 = c.color_target && dualSource ? 0 : 1;

	device->SubmitHwDraw(c);
	// The copy goes back once the draw that samples it has been submitted.
	if (copy)
		device->ReturnTextureToPool(copy);
}

// Writes four vertices and six indices and moves both pointers past them, so the caller must have
// room for that many.
template <bool UV>
void GSEmitSpriteQuad::Emit(const GSRect& position, const GSRect& texture, GSGuestVertex*& vertices, uint16_t*& indices) const
{
	float tex[4] = {static_cast<float>(texture.left), static_cast<float>(texture.top), static_cast<float>(texture.right),
		static_cast<float>(texture.bottom)};
	if (filter == 1)
	{
		// Shifts by half an upscaled pixel measured in texels: 0.25 at an upscale of 2.
		for (float& edge : tex)
			edge += 0.5f / upscale;
	}

	const int32_t x[2] = {position.left, position.right};
	const int32_t y[2] = {position.top, position.bottom};
	for (int corner = 0; corner < 4; corner++)
	{
		// Bit 0 of the corner number selects right and bit 1 bottom, which gives left top, right
		// top, left bottom, right bottom.
		const int right = corner & 1;
		const int bottom = corner >> 1;
		GSGuestVertex& v = vertices[corner];
		// The template supplies the fields that are not set below, such as colour and depth.
		v = templateVertex;
		v.XY = Pack16(static_cast<int32_t>(offsetX) + x[right] * 16, static_cast<int32_t>(offsetY) + y[bottom] * 16);
		const float u = tex[right ? 2 : 0];
		const float t = tex[bottom ? 3 : 1];
		if constexpr (UV)
		{
			// Texels become sixteenths with the rest cut off: 0.25 is stored as 4.
			v.UV = Pack16(static_cast<int32_t>(u * 16.0f), static_cast<int32_t>(t * 16.0f));
		}
		else
		{
			v.S = u / textureWidth;
			v.T = t / textureHeight;
			// S and T are already divided by the texture size, so a Q of 1 keeps the perspective
			// division from changing them.
			v.Q = 1.0f;
		}
	}

	constexpr uint16_t Corners[6] = {0, 1, 2, 1, 2, 3};
	std::copy(std::begin(Corners), std::end(Corners), indices);
	vertices += 4;
	indices += 6;
}

void GSEmitSpriteQuad::EmitUV(const GSRect& position, const GSRect& texture, GSGuestVertex*& vertices, uint16_t*& indices) const
{
	Emit<true>(position, texture, vertices, indices);
}

void GSEmitSpriteQuad::EmitST(const GSRect& position, const GSRect& texture, GSGuestVertex*& vertices, uint16_t*& indices) const
{
	Emit<false>(position, texture, vertices, indices);
}
