// GSDevice12: the presentation passes: the merge of the two display circuits with the feedback
// write, deinterlacing, FXAA, shade boost and contrast-adaptive sharpening.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/Renderers/DX12/GSTexture12.h"

#include <algorithm>

namespace
{
	using Access = D3D12CommandContext::BeginningAccess;

	// Unchecked like any static downcast; null stays null, so absent circuits can be tested after
	// the cast.
	GSTexture12* D12(GSTexture* texture)
	{
		return static_cast<GSTexture12*>(texture);
	}

	constexpr GSRectF kUnitRect = {0.0f, 0.0f, 1.0f, 1.0f};

	GSRect WholeRectOf(const GSTexture* texture)
	{
		return {0, 0, texture->Width(), texture->Height()};
	}

	// A display source worth drawing: its contents are defined, or a clear to something.
	bool HasContent(const GSTexture12* texture)
	{
		return texture && (texture->State() != GSTextureState::Undefined || texture->ClearValueBits() != 0);
	}
} // namespace

// The sources are circuit 1, circuit 2 and the feedback target, in that order. Circuit 2 goes down
// first over the background, then its feedback is written, then circuit 1 is merged on top, and
// feedback from circuit 1 comes last. The destination ends up readable by shaders with no pass
// open.
void GSDevice12::MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
	GSTexture* destinationTexture, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
	uint32_t backgroundColor, bool linear)
{
	GSTexture12* const destination = D12(destinationTexture);
	GSTexture12* const circuit1 = D12(sources[0]);
	GSTexture12* const circuit2 = D12(sources[1]);
	GSTexture12* const feedback = D12(sources[2]);
	if (!destination)
		return;
	GSRegEXTBUF extbuf;
	extbuf.U64 = EXTBUF;

	// FBIN picks one circuit as the feedback source, so at most one of these two flags is set.
	const bool feedback2 = PMODE.EN2 && feedback && extbuf.FBIN == 1;
	const bool feedback1 = PMODE.EN1 && feedback && extbuf.FBIN == 0;
	const D3D12DescriptorHandle& sampler = linear ? m_linear_sampler : m_point_sampler;
	std::array<float, 4> background;
	for (uint32_t channel = 0; channel < 4; channel++)
		background[channel] = static_cast<float>((backgroundColor >> (8 * channel)) & 0xFF) / 255.0f;

	EndRenderPass();
	const bool draw1 = HasContent(circuit1);
	// SLBG shows the background in place of circuit 2, yet circuit 2 is still drawn when the
	// feedback write needs its picture.
	const bool draw2 = (!PMODE.SLBG || feedback2) && HasContent(circuit2);
	// Pending clears and transitions are settled here, before the first pass opens, because they
	// cannot be recorded inside one.
	for (GSTexture12* source : {draw1 ? circuit1 : nullptr, draw2 ? circuit2 : nullptr})
	{
		if (!source)
			continue;
		if (source->State() == GSTextureState::ClearPending)
			source->CommitClear(GetCommandList().GetCommandList());
		source->TransitionToState(GSTexture12::ResourceState::PixelShaderResource);
	}
	destination->TransitionToState(GSTexture12::ResourceState::RenderTarget);

	if (feedback1 || feedback2 || circuit1)
	{
		const ConversionConstants constants = {{background[0], background[1], background[2], background[3]},
			{static_cast<uint32_t>(extbuf.EMODA), static_cast<uint32_t>(extbuf.EMODC), 0, 0}};
		SetUtilityRootSignature();
		SetUtilityPushConstants(&constants, sizeof(constants));
	}

	const GSSize size = destination->Size();
	if (draw2)
	{
		// The background clear and circuit 2 in one pass.
		SetRenderTargets(destination, nullptr, nullptr, false, WholeRectOf(destination));
		SetUtilityTexture(circuit2, sampler);
		// The clear fills whatever circuit 2 does not cover with the background.
		BeginTargetRenderPass(destination, Access::Clear, &background);
		SetPipeline(GetConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::COPY)));
		// Under SLBG this picture is only an intermediate for the feedback write, so it goes to
		// the feedback rectangle and is cleared away again below.
		DrawStretchRect(sourceRects[1], PMODE.SLBG ? destinationRects[2] : destinationRects[1], size);
		destination->SetState(GSTextureState::Defined);
	}

	if (feedback2)
	{
		// The destination changes from target to shader input for the feedback write, so its pass
		// has to end.
		EndRenderPass();
		const bool depth = feedback->IsDepthStencil();
		SetRenderTargets(depth ? nullptr : feedback, nullptr, depth ? feedback : nullptr, false, WholeRectOf(feedback));
		if (draw2)
			SetUtilityTexture(destination, sampler);
		// The rectangle is truncated to whole pixels before the comparison. Old feedback contents
		// are discarded only if it matches the full texture; a right edge of 639.5 on a 640-wide
		// texture becomes 639 and keeps them.
		const GSRect written = {static_cast<int32_t>(destinationRects[2].left), static_cast<int32_t>(destinationRects[2].top),
			static_cast<int32_t>(destinationRects[2].right), static_cast<int32_t>(destinationRects[2].bottom)};
		Access access = TakeBeginningAccess(feedback);
		if (written == WholeRectOf(feedback))
			access = Access::Discard;
		BeginTargetRenderPass(feedback, access);
		if (draw2)
		{
			SetUtilityRootSignature();
			SetPipeline(GetConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::YUV)));
			DrawStretchRect(kUnitRect, destinationRects[2], feedback->Size());
		}
		EndRenderPass();
		// Circuit 1 may be the very texture just written. It was made readable at the start and
		// became a target since, so it is turned back before circuit 1 is drawn.
		if (feedback == circuit1)
			feedback->TransitionToState(GSTexture12::ResourceState::PixelShaderResource);
	}

	// Starts again from plain background when circuit 2 was not drawn, or was drawn just for the
	// feedback. In the remaining case circuit 2 must stay visible: either its pass is still open
	// and circuit 1 joins it, or the feedback write closed it and it is reopened with its contents
	// preserved.
	if (!draw2 || (PMODE.SLBG && feedback2))
	{
		EndRenderPass();
		SetRenderTargets(destination, nullptr, nullptr, false, WholeRectOf(destination));
		BeginTargetRenderPass(destination, Access::Clear, &background);
		destination->SetState(GSTextureState::Defined);
	}
	else if (!m_in_render_pass)
	{
		SetRenderTargets(destination, nullptr, nullptr, false, WholeRectOf(destination));
		BeginTargetRenderPass(destination, Access::Preserve);
	}

	if (draw1)
	{
		SetUtilityRootSignature();
		SetUtilityTexture(circuit1, sampler);
		SetPipeline(GetMergePipeline(PMODE.MMOD));
		DrawStretchRect(sourceRects[0], destinationRects[0], size);
	}

	// This write samples the merged picture, so it has to follow the circuit 1 draw and the end of
	// that pass.
	if (feedback1)
	{
		EndRenderPass();
		SetUtilityRootSignature();
		SetPipeline(GetConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::YUV)));
		SetUtilityTexture(destination, sampler);
		const bool depth = feedback->IsDepthStencil();
		SetRenderTargets(depth ? nullptr : feedback, nullptr, depth ? feedback : nullptr, false, WholeRectOf(feedback));
		BeginTargetRenderPass(feedback, Access::Preserve);
		DrawStretchRect(kUnitRect, destinationRects[2], feedback->Size());
	}

	EndRenderPass();
	if (destination->State() == GSTextureState::ClearPending)
		destination->CommitClear(GetCommandList().GetCommandList());
	destination->TransitionToState(GSTexture12::ResourceState::PixelShaderResource);
}

// Without a destination, or with a shader index past the pipeline table, nothing is recorded and
// the destination keeps its state.
void GSDevice12::InterlacePass(GSTexture* sourceTexture, const GSRectF& sourceRect, GSTexture* destinationTexture,
	const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants)
{
	GSTexture12* const destination = D12(destinationTexture);
	if (!destination || shader >= InterlacePipelineCount)
		return;
	const GSSize size = destination->Size();
	const auto clampTo = [](float value, int32_t limit) { return std::clamp(static_cast<int32_t>(value), 0, limit); };
	// The destination rectangle may reach outside the texture, but the scissor may not: on a
	// 448-line target a bottom of 500.7 becomes 448, and a top of -3.5 becomes 0.
	const GSRect scissor = {clampTo(destinationRect.left, size.width), clampTo(destinationRect.top, size.height),
		clampTo(destinationRect.right, size.width), clampTo(destinationRect.bottom, size.height)};

	EndRenderPass();
	const bool depth = destination->IsDepthStencil();
	SetRenderTargets(depth ? nullptr : destination, nullptr, depth ? destination : nullptr, false, scissor);
	SetUtilityRootSignature();
	SetUtilityTexture(D12(sourceTexture), linear ? m_linear_sampler : m_point_sampler);
	// The access comes from the texture's state rather than a discard, because the quad may cover
	// just part of the destination.
	BeginTargetRenderPass(destination, TakeBeginningAccess(destination));
	SetPipeline(GetInterlacePipeline(shader));
	SetUtilityPushConstants(constants.data(), sizeof(constants));
	DrawStretchRect(sourceRect, destinationRect, size);
	EndRenderPass();
	destination->TransitionToState(GSTexture12::ResourceState::PixelShaderResource);
}

// Shared by FXAA and shade boost. The quad covers the whole destination, which is why its old
// contents can be discarded. Constants are optional and go in after the root signature, since
// setting a new one would invalidate them. The destination is left readable, ready to be the
// source of a following pass.
void GSDevice12::DrawPostProcessPass(GSTexture12* source, GSTexture12* destination, ID3D12PipelineState* pipeline,
	bool linear, const std::array<float, 4>* constants)
{
	EndRenderPass();
	SetRenderTargets(destination, nullptr, nullptr, false, WholeRectOf(destination));
	SetUtilityRootSignature();
	SetUtilityTexture(source, linear ? m_linear_sampler : m_point_sampler);
	BeginTargetRenderPass(destination, Access::Discard);
	destination->SetState(GSTextureState::Defined);
	SetPipeline(pipeline);
	if (constants)
		SetUtilityPushConstants(constants->data(), sizeof(*constants));
	DrawStretchRect(kUnitRect, WholeOf(destination), destination->Size());
	EndRenderPass();
	destination->TransitionToState(GSTexture12::ResourceState::PixelShaderResource);
}

void GSDevice12::FxaaPass(GSTexture* source, GSTexture* destination)
{
	// FXAA samples between texels and so needs the linear sampler; it takes no constants.
	if (destination)
		DrawPostProcessPass(D12(source), D12(destination), m_fxaa.Get(), true, nullptr);
}

void GSDevice12::ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors)
{
	// Shade boost maps pixels one to one, so point sampling is enough, and the four factors travel
	// as push constants.
	if (destination)
		DrawPostProcessPass(D12(source), D12(destination), m_shadeboost.Get(), false, &factors);
}

// Returns false before recording anything when the destination or the pipeline is absent, so the
// caller can tell that the destination was not written.
bool GSDevice12::CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants)
{
	ID3D12PipelineState* const pipeline = GetCasPipeline(sharpenOnly);
	if (!destination || !pipeline)
		return false;
	// Both constant blocks and the source offset, padded to three float4s.
	std::array<uint32_t, 12> values = {};
	std::copy(constants.const0.begin(), constants.const0.end(), values.begin());
	std::copy(constants.const1.begin(), constants.const1.end(), values.begin() + 4);
	values[8] = static_cast<uint32_t>(constants.sourceOffset[0]);
	values[9] = static_cast<uint32_t>(constants.sourceOffset[1]);

	EndRenderPass();
	SetUtilityRootSignature();
	// The constants have to be in place before StretchRect, which issues the draw with the given
	// pipeline.
	SetUtilityPushConstants(values.data(), sizeof(values));
	StretchRect(D12(source), kUnitRect, D12(destination), WholeOf(destination), pipeline, false, true);
	return true;
}
