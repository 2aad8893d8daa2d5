// GSDevice12: one hardware draw from its configuration: the targets it really uses, destination
// alpha, colour clip, the copies and barriers of draws reading their own target, and the passes.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Common/GSDirtyArea.h"
#include "core/GS/Renderers/DX12/GSTexture12.h"

#include "common/Logging.h"

#include <algorithm>

#include <cstring>

namespace
{
	using Access = D3D12CommandContext::BeginningAccess;
	using State = GSTexture12::ResourceState;

	// An 8-bit colour cleared into the 16-bit colour-clip target keeps its value: v/255 x 1/257.
	constexpr float kColourClipClearScale = 1.0f / 257.0f;

	// The downcast is unchecked, so the argument has to be a GSTexture12. A null pointer stays
	// null, which lets the optional targets and textures of a draw pass through it.
	GSTexture12* D12(GSTexture* texture) { return static_cast<GSTexture12*>(texture); }

	// An inverted or empty rectangle counts as zero in that dimension, so left 10 and right 4 give
	// width 0 and area 0 instead of a negative number. The product is taken in 64 bits and cannot
	// overflow there.
	int64_t AreaOf(const GSRect& r)
	{
		return static_cast<int64_t>(std::max(r.right - r.left, 0)) * std::max(r.bottom - r.top, 0);
	}

	GSRectF ToFloat(const GSRect& r)
	{
		return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
			static_cast<float>(r.bottom)};
	}

	// Turns pixels into texture coordinates: 0, 0, 320, 224 on a 640x448 texture gives 0, 0, 0.5,
	// 0.5. Both dimensions of the size have to be non-zero, as nothing here guards the division.
	GSRectF Normalised(const GSRect& r, GSSize size)
	{
		const float w = static_cast<float>(size.width);
		const float h = static_cast<float>(size.height);
		return {r.left / w, r.top / h, r.right / w, r.bottom / h};
	}

	// The colour target's current contents are read by the shader (the first five tests are
	// those the alpha second pass also answers for).
	bool ReadsColourBack(const GSPixelShaderKey& ps)
	{
		// Bit 0 of a blend selector marks the destination. Selectors a=0, b=2, c=0, d=1 combine to
		// 3, whose low bit is set, so the target is read; a=0, b=2, c=0, d=2 combine to 2 and do
		// not read it. With a, b and d all zero there is no blend equation, and c counts only
		// together with a_masked.
		const bool blendReadsDestination =
			((ps.blend_a || ps.blend_b || ps.blend_d) &&
				((ps.blend_a | ps.blend_b | ps.blend_c | ps.blend_d) & 1)) ||
			((ps.blend_c & 1) && ps.a_masked);
		return ps.fbmask || ps.tex_is_fb || ps.date >= 5 || blendReadsDestination || ps.afail == 2 || ps.afail == 3 ||
			ps.afail == 5;
	}

	D3D_PRIMITIVE_TOPOLOGY TopologyOf(GSDrawTopology topology)
	{
		switch (topology)
		{
			case GSDrawTopology::Point: return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
			case GSDrawTopology::Line: return D3D_PRIMITIVE_TOPOLOGY_LINELIST;
			// Any topology other than points and lines ends up as a triangle list.
			default: return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
		}
	}
} // namespace

void GSDevice12::MakeShaderResource(GSTexture12* texture)
{
	// A transition cannot be recorded inside an open render pass, so the pass has to end first. A
	// texture that is already readable skips this and does not break up the pass.
	if (texture->GetResourceState() != State::PixelShaderResource)
		EndRenderPass();
	// A clear that was only noted so far has to reach the command list before the shader reads the
	// texture.
	if (texture->State() == GSTextureState::ClearPending)
		texture->CommitClear(GetCommandList().GetCommandList());
	texture->TransitionToState(State::PixelShaderResource);
	texture->SetUseFenceCounter(GetCurrentFenceValue());
}

// Either target may be null and is then left out of the pass. The read-only choice comes from
// m_current_depth_read_only rather than from a parameter, so callers set their render targets
// first. The stencil access is the caller's decision, while the colour and depth accesses are
// taken from the textures themselves.
void GSDevice12::BeginTfxRenderPass(GSTexture12* colour, GSTexture12* depth, Access stencilBegin, bool colourClip)
{
	D3D12CommandContext::RenderTarget target;
	if (colour)
	{
		target.descriptor = colour->GetWriteDescriptor().cpu;
		target.resource = colour->GetResource();
		target.access = TakeBeginningAccess(colour);
		std::array<float, 4> clear = ClearColourOf(colour);
		if (colourClip)
		{
			// Alpha keeps its full scale. For a colour channel, 128/255 times 1/257 is about
			// 0.00195, which a 16-bit normalised channel stores as 128, the same number as in the
			// 8-bit target.
			for (size_t c = 0; c < 3; c++)
				clear[c] *= kColourClipClearScale;
		}
		std::copy(clear.begin(), clear.end(), target.clearColor);
	}
	D3D12CommandContext::DepthStencil ds;
	if (depth)
	{
		// A depth texture without a read-only descriptor falls back to its write descriptor, even
		// when the current set-up is read-only.
		ds.descriptor = (m_current_depth_read_only && !depth->GetReadOnlyDepthDescriptor().IsEmpty() ?
							 depth->GetReadOnlyDepthDescriptor() :
							 depth->GetWriteDescriptor())
							.cpu;
		ds.resource = depth->GetResource();
		ds.depthAccess = TakeBeginningAccess(depth);
		ds.stencilAccess = stencilBegin;
		ds.clearDepth = depth->ClearDepth();
		// The same value that step 18 of the draw writes for pixels that pass.
		ds.clearStencil = 1;
		ds.readOnlyDepth = m_current_depth_read_only;
	}
	BeginRenderPass(colour ? std::span(&target, 1) : std::span<const D3D12CommandContext::RenderTarget>(),
		depth ? &ds : nullptr);
}

// Draws the kept colour-clip target back into rt over the given area, then gives it up. It needs a
// non-null m_colorClipTarget and rt, and depthVariant has to agree with whether the pass has a
// depth attachment. Callers holding their own pointer to the clip target must drop it afterwards.
void GSDevice12::ResolveColourClip(GSTexture12* rt, GSTexture12* depth, const GSRect& area, bool depthVariant)
{
	GSTexture12* const clip = D12(m_colorClipTarget);
	// The clip target may be an attachment of the open pass, so that pass ends before the target
	// becomes a shader input.
	EndRenderPass();
	clip->TransitionToState(State::PixelShaderResource);
	clip->SetUseFenceCounter(GetCurrentFenceValue());
	SetRenderTargets(rt, nullptr, depth, false, area);
	BeginTfxRenderPass(rt, depth, Access::NoAccess, false);
	SetUtilityRootSignature();
	SetPipeline(GetColClipPipeline(false, depthVariant));
	SetUtilityTexture(clip, m_point_sampler);
	DrawStretchRect(Normalised(area, rt->Size()), ToFloat(area), rt->Size());
	ReturnTextureToPool(clip);
	// Cleared together with the return to the pool, otherwise the next draw would take a pooled
	// texture for a kept clip target.
	m_colorClipTarget = nullptr;
}

// Builds an image holding, per pixel, the smallest primitive id that matters for destination
// alpha, and switches the draw to the shader variant that tests against it. It reads
// config.color_target, which the caller has temporarily pointed at the target really in use. On a
// failed allocation it returns null with key and config unchanged; otherwise the caller returns
// the image to the pool after the draw.
GSTexture12* GSDevice12::SetupPrimIdDate(GSHardwareDrawConfig& config, TfxPipelineKey& key)
{
	GSTexture12* const rt = D12(config.color_target);
	GSTexture12* const ds = D12(config.depth_target);
	// Its set-up quad counts as the one texture copy of this step.
	GSTexture12* const image =
		D12(FetchRenderTarget(rt->Width(), rt->Height(), GSTextureFormat::PrimIDF32, false, true));
	if (!image)
		return nullptr;

	EndRenderPass();
	SetUtilityTexture(rt, m_point_sampler);
	SetRenderTargets(image, nullptr, ds, false, config.drawarea);
	image->SetState(GSTextureState::Undefined);
	BeginTfxRenderPass(image, ds, Access::NoAccess, false);
	SetUtilityRootSignature();
	SetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
	SetPipeline(GetPrimIDSetupPipeline((key.attachments & TfxKeyDepthTarget) != 0, static_cast<uint32_t>(config.datm)));
	DrawStretchRect(Normalised(config.drawarea, rt->Size()), ToFloat(config.drawarea), rt->Size());

	// The geometry once, writing only the smallest primitive id per pixel.
	SetPrimitiveTopology(TopologyOf(config.topology));
	UploadDrawIndices(config);
	TfxPipelineKey setup = key;
	GSDepthTestSetup dss;
	dss.key = setup.dss;
	// Depth writes are off because the same geometry is drawn again by the main pass, which must
	// find the depth values it would have found without this one.
	dss.zwe = 0;
	setup.dss = dss.key;
	setup.colormask &= ~0xFu;
	setup.blend = 0;
	// The image is bound as colour here, so the pipeline needs a colour attachment even if the
	// main draw has none.
	setup.attachments |= TfxKeyColourTarget;
	GSPixelShaderKey ps = setup.PixelSelector();
	ps.blend_a = ps.blend_b = ps.blend_c = ps.blend_d = 0;
	// The id leaves through the colour output, so that output has to stay on even when the main
	// draw writes no colour.
	ps.no_color = 0;
	ps.no_color1 = 1;
	setup.SetPixelSelector(ps);
	if (BindTfxPipeline(setup))
		DrawIndexedPrimitive(config, 0, m_indexRange.count);
	EndRenderPass();

	// The selector is changed in two places because the alpha second pass later replaces the key's
	// whole selector with its own; without the second change it would lose the id test.
	GSPixelShaderKey keyPs = key.PixelSelector();
	keyPs.date = 3;
	key.SetPixelSelector(keyPs);
	config.alpha_second_pass.ps.date = 3;
	image->TransitionToState(State::PixelShaderResource);
	image->SetUseFenceCounter(GetCurrentFenceValue());
	// Slot 1 is used since slot 0 belongs to the read-back copy of the colour target.
	SetTfxTarget(1, image->GetSRVDescriptor());
	return image;
}

void GSDevice12::SubmitHwDraw(GSHardwareDrawConfig& config)
{
	if (!config.color_target && !config.depth_target)
		return;
	// The draw's size comes from the game: a draw the streams cannot hold in one piece is drawn in
	// pieces of whole primitives, never reserved past their end.
	const bool quadList = config.vs.expand == GSVertexExpand::Point || config.vs.expand == GSVertexExpand::Sprite;
	// Widened before multiplying, so a huge vertex count cannot wrap around and appear to fit.
	const uint64_t vertexBytes = static_cast<uint64_t>(config.vertex_count) * sizeof(GSGuestVertex);
	// Indexed geometry may refer to any of its vertices, so splitting the indices would not shrink
	// the vertex upload; such a draw cannot be rescued by pieces.
	if (!quadList && vertexBytes > VertexBufferSize)
	{
		Logging::InfoWarningPrintf("D3D12: %u vertices do not fit the vertex stream; the draw is dropped", config.vertex_count);
		return;
	}
	uint32_t maxIndices = (config.vs.expand == GSVertexExpand::TriangleAA1 ? ExpandIndexBufferSize : IndexBufferSize) /
						  static_cast<uint32_t>(sizeof(uint16_t));
	if (quadList)
	{
		const uint32_t stride = static_cast<uint32_t>(std::max(config.primitive_index_stride, 1));
		const uint32_t perVertex = config.vs.expand == GSVertexExpand::Sprite ? 2 : 1;
		const uint64_t verticesFit = VertexBufferSize / sizeof(GSGuestVertex) / 2;
		// Dividing before multiplying rounds down to whole primitives. If 1001 vertices fit and
		// the stride is 6, sprites use two vertices apiece and get 1001 / 2 * 6 = 3000 indices,
		// while points get 6006. The shared quad index count caps both.
		maxIndices = static_cast<uint32_t>(std::min<uint64_t>(QuadIndexCount, verticesFit / perVertex * stride));
	}
	if (config.index_count <= maxIndices)
	{
		SubmitFittingHwDraw(config);
		return;
	}
	SubmitHwDrawInPieces(config, maxIndices, [&](GSHardwareDrawConfig& piece) {
		SubmitFittingHwDraw(piece);
		// A piece is a separate configuration, so the fields the draw alters are carried back by
		// hand. One example is StencilOne turned into Stencil; another is the grown colour-clip
		// area, which the later resolve depends on.
		config.destination_alpha = piece.destination_alpha;
		config.alpha_second_pass.ps.date = piece.alpha_second_pass.ps.date;
		config.colclip_update_area = piece.colclip_update_area;
		config.cb_ps.FogColor_AREF = piece.cb_ps.FogColor_AREF;
	});
}

// Expects a draw that already fits the streams and at least one target. The key is built once and
// then patched as steps swap targets, so later steps must use colour and depth rather than the
// configuration's own pointers: colour may be the real target, the clip target or one kept from
// the open pass. Failing to get the id image or the clip target drops the draw.
void GSDevice12::SubmitFittingHwDraw(GSHardwareDrawConfig& config)
{
	GSTexture12* const rt = D12(config.color_target);
	GSTexture12* const ds = D12(config.depth_target);
	GSTexture12* const tex = D12(config.sampled_texture);
	const GSPixelShaderKey& ps = config.ps;

	// 1. The targets and the key.
	GSTexture12* clip = D12(m_colorClipTarget);
	// A target written through a rasterizer-ordered view is not bound as an attachment as well, so
	// the matching colour or depth pointer becomes null.
	GSTexture12* const rovColour = ps.rov_color ? rt : nullptr;
	GSTexture12* const rovDepth = ps.rov_depth != 0 ? ds : nullptr;
	GSTexture12* depth = ps.rov_depth != 0 ? nullptr : ds;
	const GSSize size = (rt ? rt : ds)->Size();
	const GSRect whole = {0, 0, size.width, size.height};
	TfxPipelineKey key = BuildPipelineKey(config);
	const bool depthVariant = (key.attachments & TfxKeyDepthTarget) != 0;
	const auto setColclip = [&key]() {
		GSPixelShaderKey selector = key.PixelSelector();
		selector.colclip_hw = 1;
		key.SetPixelSelector(selector);
	};

	// 2. A kept colour-clip target: resolved first on request, drawn into otherwise.
	GSTexture12* colour = rovColour ? nullptr : rt;
	if (clip && config.colclip_mode == GSColorClipMode::EarlyResolve)
	{
		ResolveColourClip(rt, depth, config.colclip_update_area, depthVariant);
		// With the pointer cleared, colour stays the real target, and step 10 can still create a
		// fresh clip target if this draw asks for one.
		clip = nullptr;
	}
	else if (clip)
	{
		setColclip();
		colour = clip;
	}

	// 3-4. Barriers, then the stencil mask of destination alpha.
	const bool barriers = config.require_one_barrier || (config.require_full_barrier && m_features.texture_barrier);
	if (ds && (config.destination_alpha == GSDestAlphaMode::Stencil ||
				  (config.destination_alpha == GSDestAlphaMode::StencilOne && !barriers)))
	{
		SetupStencilDate(colour, ds, config.datm, config.drawarea);
		// Rewritten so that step 18 does not reset the mask just drawn and step 19 preserves it.
		config.destination_alpha = GSDestAlphaMode::Stencil;
	}

	// 5-8. Constants, textures, sampler and blend constant.
	SetVSConstantBuffer(config.cb_vs);
	SetPSConstantBuffer(config.cb_ps);
	if (tex)
	{
		// A texture that is also a target of this draw is not transitioned here, because it is
		// about to be bound for writing; step 15 may put a copy in its place.
		if (tex != rt && tex != ds)
			MakeShaderResource(tex);
		tex->SetUseFenceCounter(GetCurrentFenceValue());
		SetTfxTexture(0, tex->GetSRVDescriptor());
		if (config.sampler.key != m_sampler_selector)
			SetTfxSampler(config.sampler.key);
	}
	if (GSTexture12* const pal = D12(config.palette_texture))
	{
		MakeShaderResource(pal);
		SetTfxTexture(1, pal->GetSRVDescriptor());
	}
	if (config.blend.constant_enable)
		SetBlendConstant(config.blend.constant);

	// 9. Primitive-id destination alpha draws its image before anything else.
	GSTexture12* primId = nullptr;
	if (config.destination_alpha == GSDestAlphaMode::PrimIDTracking)
	{
		GSTexture* const real = config.color_target;
		// The id set-up must test the alpha of the target being drawn into, which can be the clip
		// target. The real pointer is restored before the failure check, so the early return
		// leaves the configuration intact.
		config.color_target = colour;
		primId = SetupPrimIdDate(config, key);
		config.color_target = real;
		if (!primId)
		{
			Logging::InfoWarningPrintf("D3D12: Failed to allocate DATE image, aborting draw.");
			return;
		}
	}

	// 10. A new colour-clip target.
	if (key.PixelSelector().colclip_hw && !clip && rt)
	{
		// The area starts with this draw and grows by a union in step 27, so the resolve covers
		// all that was drawn into the clip target.
		config.colclip_update_area = config.drawarea;
		EndRenderPass();
		clip = D12(FetchRenderTargetWithFeedback(size.width, size.height, GSTextureFormat::RGBA16, false, true));
		if (!clip)
		{
			Logging::InfoWarningPrintf("D3D12: Failed to allocate ColorClip render target, aborting draw.");
			ReturnTextureToPool(primId);
			return;
		}
		m_colorClipTarget = clip;
		// Defined contents are sampled by the conversion in step 20. A pending clear needs no
		// conversion: it moves to the clip target, where the pass applies it with the scaled
		// colour.
		if (rt->State() == GSTextureState::Defined)
			rt->TransitionToState(State::PixelShaderResource);
		else if (rt->State() == GSTextureState::ClearPending)
			PropagateClearState(rt, clip, true);
		if (config.require_one_barrier && !m_features.texture_barrier)
		{
			MakeShaderResource(rt);
			SetTfxTarget(0, rt->GetSRVDescriptor());
		}
		colour = clip;
	}
	const bool colourClip = clip != nullptr && colour == clip;

	// 11. Slot 0 never samples a target of the draw when the draw samples nothing.
	if (!tex && ((colour && m_tfx_textures[0] == colour->GetSRVDescriptor()) ||
					(depth && m_tfx_textures[0] == ds->GetSRVDescriptor())))
		SetTfxTexture(0, m_null_texture->GetSRVDescriptor());

	// 12. A single attachment matching the open pass keeps the other one bound.
	if (InRenderPass())
	{
		GSTexture12* const open = m_current_render_target;
		GSTexture12* const openDepth = m_current_depth_target;
		// Reusing the open attachment avoids ending the pass. It must have the same size and must
		// not be the texture this draw samples. The key gains the attachment too, because a
		// pipeline has to match the targets of its pass.
		if (!colour && !rovColour && depth && open && open != tex && open->Size() == ds->Size())
		{
			colour = open;
			key.attachments |= TfxKeyColourTarget;
		}
		else if (!depth && !rovDepth && colour && openDepth && openDepth != tex && openDepth->Size() == colour->Size())
		{
			depth = openDepth;
			key.attachments |= TfxKeyDepthTarget;
		}
	}

	// 13-14. Depth as colour and the read-back of the colour target.
	GSTexture12* const second = ReadsDepthAsColour(ps) ? D12(m_depthCopy.copy) : nullptr;
	const bool readDepth = second != nullptr;
	// The alpha second pass is tested here as well, since it shares the copy made for the main
	// pass.
	const bool readColour = colour && barriers &&
							(ReadsColourBack(ps) || config.tex_hazard == GSTextureHazard::RT ||
								ReadsColourBack(config.alpha_second_pass.ps));

	// 15. Without texture barriers a draw reading its target reads a copy of it.
	GSTexture12* copy = nullptr;
	if (readColour && !m_features.texture_barrier)
	{
		copy = D12(AllocateTexture(size.width, size.height, 1, colour->Format(), true));
		if (!copy)
		{
			Logging::InfoWarningPrintf("D3D12: Failed to allocate temp texture for RT copy.");
		}
		else
		{
			EndRenderPass();
			const auto copyArea = [&](const GSRect& area, bool snap) {
				const GSRect r = snap ? SnapNearlyFullRect(whole, area) : area;
				if (AreaOf(r) != 0)
					CopyRegion(colour, copy, r, r.left, r.top);
			};
			// Two separate copies are made when the union would cover more than both areas
			// together. Two 100x100 areas 400 pixels apart have a 600x100 union, 60000 against
			// 20000, so they are copied apart; side by side the union is 20000 and one copy does.
			const GSRect both = GSRectOps::Union(config.drawarea, config.samplearea);
			if (config.tex_hazard == GSTextureHazard::NONE)
			{
				copyArea(config.drawarea, false);
			}
			else if (AreaOf(both) > AreaOf(config.drawarea) + AreaOf(config.samplearea))
			{
				copyArea(config.drawarea, true);
				copyArea(config.samplearea, true);
			}
			else
			{
				copyArea(both, false);
			}
			if (config.require_one_barrier)
			{
				MakeShaderResource(copy);
				SetTfxTarget(0, copy->GetSRVDescriptor());
			}
			// Slot 0 was pointed at the target itself in the texture step and is redirected, as a
			// resource cannot be attachment and shader input at once.
			if (config.tex_hazard == GSTextureHazard::RT)
			{
				MakeShaderResource(copy);
				SetTfxTexture(0, copy->GetSRVDescriptor());
			}
		}
	}

	// 16-17. Rasterizer-ordered views, then the attachments.
	BindRovTargets(rovColour, rovDepth, !ps.no_color, ps.rov_depth == 1);
	// Depth may be sampled and tested in the same pass only through a read-only view, which rules
	// out draws that write depth.
	const bool readOnlyDepth =
		tex && (tex == depth || ReadsDepthAsColour(ps)) && !config.depth.zwe && ps.rov_depth == 0;
	SetRenderTargets(colour, second, depth, readOnlyDepth, config.scissor_rect);

	// 18. Under barriers StencilOne starts every pixel of the area as passing.
	if (config.destination_alpha == GSDestAlphaMode::StencilOne && depth)
	{
		// A direct clear is not allowed inside a render pass. Only the stencil of the draw area is
		// reset; the 0.0 depth value goes unused because the depth flag is absent.
		EndRenderPass();
		depth->TransitionToState(State::DepthWrite);
		const D3D12_RECT rect = {config.drawarea.left, config.drawarea.top, config.drawarea.right, config.drawarea.bottom};
		GetCommandList().GetCommandList()->ClearDepthStencilView(
			depth->GetWriteDescriptor().cpu, D3D12_CLEAR_FLAG_STENCIL, 0.0f, 1, 1, &rect);
	}

	// 19. A pass when none is open.
	if (!InRenderPass())
	{
		// The stencil is worth loading only when it carries the destination alpha mask; otherwise
		// its old contents are dropped.
		const bool stencil = config.destination_alpha == GSDestAlphaMode::Stencil ||
							 config.destination_alpha == GSDestAlphaMode::StencilOne;
		BeginTfxRenderPass(colour, depth, stencil ? Access::Preserve : Access::Discard, key.PixelSelector().colclip_hw != 0);
	}

	// 20. The colour-clip target takes the target's contents.
	if (colourClip && rt->State() == GSTextureState::Defined &&
		(config.colclip_mode == GSColorClipMode::ConvertOnly || config.colclip_mode == GSColorClipMode::ConvertAndResolve))
	{
		// ConvertOnly keeps the clip target for later draws that may land anywhere, so all of it
		// is filled. ConvertAndResolve is finished within this draw, so its own area is enough.
		const GSRect area = config.colclip_mode == GSColorClipMode::ConvertOnly ? whole : config.drawarea;
		// The scissor is widened to the whole target, otherwise the draw's scissor would cut the
		// conversion short.
		SetRenderTargets(clip, nullptr, depth, false, whole);
		SetUtilityRootSignature();
		SetUtilityTexture(rt, m_point_sampler);
		SetPipeline(GetColClipPipeline(true, depthVariant));
		DrawStretchRect(Normalised(area, size), ToFloat(area), size);
		// The draw goes on with everything the key describes: the second target and read-only depth too.
		SetRenderTargets(colour, second, depth, readOnlyDepth, config.scissor_rect);
	}

	// 21-23. Topology, upload and the main pass.
	SetPrimitiveTopology(TopologyOf(config.topology));
	// The primitive id set-up has already uploaded the same indices, and they are used again
	// unless a colour-clip target is in use.
	if (!primId || colourClip)
		UploadDrawIndices(config);
	SendHwDraw(key, config, colour, second, readColour, readDepth, config.require_one_barrier, config.require_full_barrier);

	// 24. Blend multi-pass: the same geometry with a second blend.
	if (config.blend_multi_pass.enable)
	{
		const GSBlendSetup& blend = config.blend_multi_pass.blend;
		if (blend.constant_enable)
			SetBlendConstant(blend.constant);
		std::memcpy(&key.blend, &blend, sizeof(key.blend));
		GSPixelShaderKey selector = key.PixelSelector();
		selector.no_color1 = config.blend_multi_pass.no_color1;
		selector.blend_hw = config.blend_multi_pass.blend_hw;
		selector.dither = config.blend_multi_pass.dither;
		key.SetPixelSelector(selector);
		if (BindTfxPipeline(key))
			DrawIndexedPrimitive(config, 0, m_indexRange.count);
	}

	// 25. Alpha second pass.
	if (config.alpha_second_pass.enable)
	{
		float& aref = config.cb_ps.FogColor_AREF[3];
		// Skips the constant upload when the reference is unchanged. Written as a negated
		// equality, it also uploads when a value is NaN.
		if (!(config.alpha_second_pass.ps_aref == aref))
		{
			aref = config.alpha_second_pass.ps_aref;
			SetPSConstantBuffer(config.cb_ps);
		}
		key.SetPixelSelector(config.alpha_second_pass.ps);
		key.colormask = config.alpha_second_pass.colormask;
		key.dss = config.alpha_second_pass.dss.key;
		// Blend multi-pass may have left its own blend in the key, so the main one is put back.
		std::memcpy(&key.blend, &config.blend, sizeof(key.blend));
		SendHwDraw(key, config, colour, second, readColour, readDepth, config.alpha_second_pass.require_one_barrier,
			config.alpha_second_pass.require_full_barrier);
	}

	// 26-27. Temporaries back to the pool; the colour-clip target resolved on request.
	ReturnTextureToPool(primId);
	ReturnTextureToPool(copy);
	if (colourClip)
	{
		config.colclip_update_area = GSRectOps::Union(config.colclip_update_area, config.drawarea);
		// In the other modes the clip target stays in m_colorClipTarget, and the next draw picks
		// it up in step 2.
		if (config.colclip_mode == GSColorClipMode::ResolveOnly || config.colclip_mode == GSColorClipMode::ConvertAndResolve)
			ResolveColourClip(rt, depth, config.colclip_update_area, depthVariant);
	}
}
