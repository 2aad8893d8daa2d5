/*
 * Decides whether a draw should access its targets through ordered views, rewrites the draw
 * configuration for that, and swaps target textures to a fitting kind. SetupRasterOrderedAccess
 * makes the choice and saves the configuration before ApplyRasterOrderedAccess moves
 * fixed-function work into the shader key. EnsureStorageTargets has to follow, as it reads the
 * view selections from that key and converts the textures to match. If a conversion fails, it
 * restores the saved configuration, and m_rovApplied tells whether there is one to restore.
 */
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/HW/GSDrawFacts.h"
#include "core/GS/Renderers/HW/TextureCache/GSTextureCacheSurfaces.h"

// Rasterizer-ordered views let the pixel shader read and write the colour and depth targets in
// primitive order, so shader blending, partial alpha-test writes and the destination-alpha test
// need no barriers. The targets must then be storage-capable textures.

namespace
{
	using GSDrawFacts::KeyUsesSoftwareDepth;
	using GSDrawFacts::ReadableDestination;

	constexpr uint8_t StorageColorKind = KindRenderTarget | KindFeedback | KindStorage;
	constexpr uint8_t PlainColorKind = KindRenderTarget | KindFeedback;
	// Depth used through a view is a render target kind rather than a depth-stencil one, which
	// fits the R32F format it is created with.
	constexpr uint8_t StorageDepthKind = KindRenderTarget | KindFeedback | KindStorage;
	constexpr uint8_t ColorMaskAll = 0xF;
	// An alpha of 128 stands for 1.0 in GS blending.
	constexpr int32_t AlphaOne = 128;

	bool KeyReadsColor(const GSPixelShaderKey& ps)
	{
		// The blend is (A - B) * C + D. With A, B and D all set to the source the product
		// vanishes, so a destination alpha in C does not matter then.
		const bool selectorsRead = (ps.blend_a || ps.blend_b || ps.blend_d) &&
			(ps.blend_a == GSBlendColor::Destination || ps.blend_b == GSBlendColor::Destination ||
				ps.blend_c == GSBlendAlpha::Destination || ps.blend_d == GSBlendColor::Destination);
		return ps.fbmask || ps.tex_is_fb || selectorsRead || (ps.a_masked && ps.blend_c == GSBlendAlpha::Destination) ||
			ps.date >= GSPsDate::BarrierDatm0 || ps.afail == GSPsAlphaFail::ZB_ONLY || ps.afail == GSPsAlphaFail::RGB_ONLY ||
			ps.afail == GSPsAlphaFail::RGB_ONLY_SW_Z;
	}
} // namespace

void GSRendererHW::SetupRasterOrderedAccess(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget)
{
	m_rovApplied = false;
	GSHardwareDrawConfig& config = draw_config;
	const GSDeviceFeatures& features = GSActiveDevice->Features();
	// Framebuffer fetch already lets the shader read the target without these views, so such
	// devices keep the normal path.
	if (!GraphicsOptions().HWROV || !features.rov || features.framebuffer_fetch)
		return;
	GSTexture* colorTexture = colorTarget ? colorTarget->host_texture : nullptr;
	GSTexture* depthTexture = depthTarget ? depthTarget->host_texture : nullptr;
	// A target sampled as an ordinary texture cannot be bound as a writable view as well. Colour
	// read through tex_is_fb is exempt, as it is not a separate texture binding.
	if (config.sampled_texture && ((colorTexture && config.sampled_texture == colorTexture && !config.ps.tex_is_fb) ||
									  (depthTexture && config.sampled_texture == depthTexture)))
		return;

	const GSSecondAlphaPass& second = config.alpha_second_pass;
	const bool mainFull = config.require_full_barrier;
	const bool secondFull = second.enable && second.require_full_barrier;
	const bool fullBarrier = mainFull || secondFull;
	// Views are wanted where a pass needs full barriers and its shader also reads colour. The main
	// pass and the second alpha pass are judged separately, each with its own key.
	const bool colorWanted = colorTexture && config.colormask != 0 &&
		((mainFull && KeyReadsColor(config.ps)) || (secondFull && KeyReadsColor(second.ps)));
	const bool depthWanted = (mainFull && KeyUsesSoftwareDepth(config.ps)) || (secondFull && KeyUsesSoftwareDepth(second.ps));
	const bool colorNow = colorTexture && colorTexture->HasSpecialLayout();
	const bool depthNow = depthTexture && (depthTexture->Kind() & KindStorage);

	const GIFRegTEST& TEST = working.TEST;
	// A target that already is in this state stays there, even if this draw alone would not ask
	// for it.
	bool color = colorWanted || colorNow;
	bool depth = (DepthWrittenByTest() && depthWanted) || depthNow;
	// When the two disagree, depth pulls colour along, while colour pulls depth along only if the
	// shader or the tests involve depth.
	if (colorTexture && depthTexture && color != depth)
	{
		if (depth)
			color = true;
		else
		{
			// Depth the shader touches must go through the view the colour does.
			const GSPixelShaderKey& ps = config.ps;
			depth = KeyUsesSoftwareDepth(ps) || ps.atst || ps.afail || ps.scanmsk || (ps.ztst & 2) || ps.date || ps.zclamp ||
				ps.zfloor || ps.aa1 == GSPsAA1::TRIANGLE_SW_Z || (TEST.ATE && (TEST.AFAIL & 1)) || TEST.DATE ||
				ps.rov_depth == GSRovDepthMode::READ_WRITE;
		}
	}
	color = color && colorTexture;
	depth = depth && depthTexture;

	// Without a full barrier one batch is assumed. The overlap count tells whether barriers would
	// split the draw.
	size_t batches = 1;
	if (fullBarrier)
		batches = PrimitiveOverlapCount(1.0f);
	const bool changes = color != colorNow || depth != depthNow;
	// Converting a texture has a cost, so a change from plain targets is made only when there is
	// more than one batch.
	if (colorNow || depthNow || (changes && batches > 1))
	{
		// The copy must be taken before the rewrite, because EnsureStorageTargets falls back to
		// it.
		m_configBeforeRov = config;
		m_rovApplied = true;
		ApplyRasterOrderedAccess(color, depth);
	}
}

void GSRendererHW::ApplyRasterOrderedAccess(bool color, bool depth)
{
	GSHardwareDrawConfig& config = draw_config;
	GSPixelShaderKey& ps = config.ps;
	const GIFRegTEST& TEST = working.TEST;
	if (depth)
	{
		// Read before it is cleared below, since it decides between read-write and read-only
		// access.
		const bool depthWritten = config.depth.zwe;
		// The shader takes over the depth test, so the fixed-function test lets everything through
		// and writes nothing.
		config.depth.ztst = GSDepthTestMethod::Always;
		config.depth.zwe = 0;
		ps.rov_depth = depthWritten ? GSRovDepthMode::READ_WRITE : GSRovDepthMode::READ_ONLY;
		if (TEST.ZTE && (TEST.ZTST == GSDepthTestMethod::GreaterEqual || TEST.ZTST == GSDepthTestMethod::Greater))
			ps.ztst = static_cast<uint32_t>(TEST.ZTST);
		// With depth alone the shader's colour handling is left as it is; just the barriers are
		// dropped.
		if (!color)
		{
			config.require_one_barrier = false;
			config.require_full_barrier = false;
			return;
		}
	}
	if (!color)
		return;

	const uint8_t mask = config.colormask & ColorMaskAll;
	// A partial write mask becomes a shader mask in which 255 protects a channel: with 0x7,
	// channel 3 is kept.
	if (mask != 0 && mask != ColorMaskAll)
	{
		ps.fbmask = 1;
		for (int channel = 0; channel < 4; channel++)
			if (!(mask & (1 << channel)))
				config.cb_ps.FbMask[channel] |= 255;
	}

	const bool blendActive = ps.blend_a || ps.blend_b || ps.blend_c || ps.blend_d || config.blend.enable || config.blend_multi_pass.enable;
	if (blendActive)
	{
		// The fixed-function blend and the helpers that split work with it are cleared, so the
		// shader does the complete blend from the selectors saved earlier.
		config.blend = GSBlendSetup{};
		config.blend_multi_pass = GSExtraBlendPass{};
		ps.round_inv = 0;
		ps.no_color1 = 1;
		ps.blend_hw = 0;
		ps.a_masked = 0;
		ps.blend_mix = 0;
		// Four selectors of two bits each, A lowest: 0x44 unpacks to A = 0, B = 1, C = 0, D = 1.
		ps.blend_a = saved_blend_selectors & 3;
		ps.blend_b = (saved_blend_selectors >> 2) & 3;
		ps.blend_c = (saved_blend_selectors >> 4) & 3;
		ps.blend_d = (saved_blend_selectors >> 6) & 3;
		// The fixed factor is scaled so that 128 is 1.0; a value of 64 gives 0.5.
		if (ps.blend_c == GSBlendAlpha::Fixed)
			config.cb_ps.TA_MaxDepth_Af[3] = static_cast<float>(saved_blend_fix) / static_cast<float>(AlphaOne);
	}
	if (ps.dither)
		ps.dither_adjust = 0;

	const uint32_t datm = static_cast<uint32_t>(TEST.DATM);
	// The stencil and primitive-number methods need separate preparation. Here the shader reads
	// the destination alpha itself, with DATM choosing the variant.
	if (config.destination_alpha == GSDestAlphaMode::Stencil || config.destination_alpha == GSDestAlphaMode::StencilOne ||
		config.destination_alpha == GSDestAlphaMode::PrimIDTracking)
	{
		config.destination_alpha = GSDestAlphaMode::Full;
		config.datm = GSDatmShader::DATM0;
		ps.date = GSPsDate::BarrierDatm0 + datm;
		config.depth.date = 0;
		config.depth.date_one = 0;
	}
	if (ps.colclip_hw)
	{
		ps.colclip_hw = 0;
		ps.colclip = 1;
		config.colclip_mode = GSColorClipMode::NoModify;
	}

	GSVertexTraceState& trace = m_vertexTrace;
	if (m_drawEnv->PABE.PABE)
	{
		if (!trace.alphaRange.valid)
			ComputeDrawAlphaRange(0, 500);
		// PABE skips blending for pixels with alpha below 128. If the smallest alpha reaches 128,
		// no pixel is affected and the shader flag stays off.
		if (trace.alphaRange.min < AlphaOne && (blendActive || ps.blend_a || ps.blend_b || ps.blend_d))
			ps.pabe = 1;
	}

	if (TEST.ATE && config.alpha_test_mode != 1)
	{
		const GSShaderAlphaTest test = GSAlphaTestToShader(static_cast<uint32_t>(TEST.ATST), static_cast<uint32_t>(TEST.AREF), false);
		config.alpha_test_mode = 2;
		ps.atst = test.atst;
		config.cb_ps.FogColor_AREF[3] = test.ref;
		// The shader handles pass and fail in one go, so the second pass is reset below. The
		// RGB-only mode needs its own variant when depth is written too, because failing pixels
		// must not store depth.
		ps.afail = (TEST.AFAIL == GSAlphaFailMode::RgbOnly && DepthWrittenByTest()) ? GSPsAlphaFail::RGB_ONLY_SW_Z : static_cast<uint32_t>(TEST.AFAIL);
		config.alpha_second_pass = GSSecondAlphaPass{};
		config.alpha_second_pass.colormask = ColorMaskAll;
	}

	// EnsureStorageTargets reads this flag to decide whether the colour texture needs storage.
	ps.rov_color = 1;
	config.require_one_barrier = false;
	config.require_full_barrier = false;
}

// Depth is converted in either direction, as a draw without the depth view needs a real
// depth-stencil texture. Colour is converted only towards storage. True means that the textures
// fit the configuration.
bool GSRendererHW::EnsureStorageTargets(GSTextureCache::Target* colorTarget, GSTextureCache::Target* depthTarget)
{
	GSHardwareDrawConfig& config = draw_config;
	GSTextureCache::Target* converted[2] = {};
	int count = 0;
	bool ok = true;
	if (depthTarget && depthTarget->host_texture)
	{
		const uint8_t kind = depthTarget->host_texture->Kind();
		const bool wantStorage = config.ps.rov_depth != GSRovDepthMode::NONE;
		if ((wantStorage && !(kind & KindStorage)) || (!wantStorage && !(kind & KindDepthStencil)))
		{
			if (ConvertTargetToStorage(*depthTarget, wantStorage))
				converted[count++] = depthTarget;
			else
				ok = false;
		}
	}
	if (ok && colorTarget && colorTarget->host_texture && config.ps.rov_color && !(colorTarget->host_texture->Kind() & KindStorage))
	{
		if (ConvertTargetToStorage(*colorTarget, true))
			converted[count++] = colorTarget;
		else
			ok = false;
	}
	if (ok || !m_rovApplied)
		return ok;

	// A view over a texture that is no storage image would be bound: the draw goes back to
	// barriers, and what this call converted goes back too.
	for (int i = 0; i < count; i++)
		ConvertTargetToStorage(*converted[i], false);
	GSTexture* colorTexture = colorTarget ? colorTarget->host_texture : nullptr;
	GSTexture* depthTexture = depthTarget ? depthTarget->host_texture : nullptr;
	// The saved configuration may point at textures that were replaced since, so the target
	// pointers are set again from the targets.
	config = m_configBeforeRov;
	if (colorTarget)
		config.color_target = colorTexture;
	if (depthTarget)
		config.depth_target = depthTexture;
	m_rovApplied = false;
	return false;
}

// The replacement is obtained first; if that fails, the target keeps its old texture and false is
// returned.
bool GSRendererHW::ConvertTargetToStorage(GSTextureCache::Target& target, bool storage)
{
	GSTexture* old = target.host_texture;
	if (!old)
		return false;
	GSDevice& device = *GSActiveDevice;
	const bool depth = target.kind == GSTextureCache::DepthTarget;
	GSTexture* replacement = nullptr;
	if (depth && !storage)
		replacement = device.FetchDepthStencil(old->Width(), old->Height(), false, true);
	else
		replacement = device.FetchPooledTexture(storage ? (depth ? StorageDepthKind : StorageColorKind) : PlainColorKind, old->Width(),
			old->Height(), 1, depth ? GSTextureFormat::R32F : old->Format(), false, true);
	if (!replacement)
		return false;

	// The contents are carried over according to state: defined pixels are copied, undefined ones
	// are not, and a pending clear is passed on with its value so that it is not lost.
	switch (old->State())
	{
		case GSTextureState::Defined:
			device.StretchToRect(old, replacement, false, 32, 32);
			break;
		case GSTextureState::Undefined:
			GSDevice::MarkInvalidated(replacement);
			break;
		case GSTextureState::ClearPending:
			if (depth)
				GSDevice::MarkDepthClear(replacement, old->ClearDepth());
			else
				GSDevice::MarkColorClear(replacement, old->ClearColor());
			break;
	}
	target.host_texture = replacement;
	// The draw may already refer to the old texture, so its pointers must follow before that
	// texture returns to the pool.
	if (draw_config.color_target == old)
		draw_config.color_target = replacement;
	if (draw_config.depth_target == old)
		draw_config.depth_target = replacement;
	device.ReturnTextureToPool(old);
	return true;
}
