// GSDeviceVK: the passes that build the displayed frame: the merge of the two display circuits
// with the feedback write, interlacing, FXAA, shade boost and sharpening. Each leaves its target
// readable by shaders and no render pass open.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include <algorithm>

namespace
{
	// The cast is unchecked, so a texture handed to these passes must really be a GSTextureVK. A
	// null pointer stays null, which lets MergePass test its circuits after the cast.
	GSTextureVK* VK(GSTexture* texture)
	{
		return static_cast<GSTextureVK*>(texture);
	}

	// One extent comes in three forms because the calls below differ: a float rectangle places a
	// quad, FullOf gives the integer render area, and SizeOf gives the target size for
	// DrawUtilityQuad. The three helpers dereference the texture, so a null source has to be
	// replaced or skipped before them.
	GSRectF WholeOf(const GSTexture* texture)
	{
		return {0.0f, 0.0f, static_cast<float>(texture->Width()), static_cast<float>(texture->Height())};
	}

	GSRect FullOf(const GSTexture* texture)
	{
		return {0, 0, texture->Width(), texture->Height()};
	}

	GSSize SizeOf(const GSTexture* texture)
	{
		return {texture->Width(), texture->Height()};
	}

	// Source coordinates run from 0 to 1, so this selects the whole source whatever its size.
	constexpr GSRectF kUnitRect = {0.0f, 0.0f, 1.0f, 1.0f};
} // namespace

// Layers the picture from the back: circuit 2 over the background colour, then circuit 1 blended
// on top. The feedback write samples the target either between the two layers or after both,
// depending on which circuit feeds it. sources holds circuit 1, circuit 2 and the write target,
// each of which may be null; the destination may not.
void GSDeviceVK::MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
	GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
	uint32_t backgroundColor, bool linear)
{
	GSTextureVK* const target = VK(destination);
	GSTextureVK* const circuit1 = VK(sources[0]);
	GSTextureVK* const circuit2 = VK(sources[1]);
	GSTextureVK* const feedbackTarget = VK(sources[2]);
	GSRegEXTBUF extbuf;
	extbuf.U64 = EXTBUF;

	VkClearValue background = {};
	// The lowest byte is red: 0x80000040 gives red 64/255, about 0.25, green and blue 0, and alpha
	// 128/255, about 0.5.
	for (uint32_t channel = 0; channel < 4; channel++)
		background.color.float32[channel] = static_cast<float>((backgroundColor >> (8 * channel)) & 0xFF) / 255.0f;
	// FBIN names the circuit that feeds the write, so at most one of the two writes runs in a
	// merge.
	const bool feedback2 = PMODE.EN2 && feedbackTarget && extbuf.FBIN == 1;
	const bool feedback1 = PMODE.EN1 && feedbackTarget && extbuf.FBIN == 0;
	// With SLBG set, the background stands in for circuit 2 in the final picture. Circuit 2 is
	// then drawn only if the write has to read it, and is cleared away again afterwards.
	const bool blendBackgroundFeedback = PMODE.SLBG && feedback2;
	const bool circuit2Wanted = !PMODE.SLBG || blendBackgroundFeedback;
	const int32_t feedbackConstants[4] = {static_cast<int32_t>(extbuf.EMODA), static_cast<int32_t>(extbuf.EMODC), 0, 0};

	EndRenderPass();
	const auto prepare = [this](GSTextureVK* source) {
		// Undefined contents are only worth a pass when they stand for a clear to something.
		if (source && (source->State() != GSTextureState::Undefined || source->ClearValueBits() != 0))
			PrepareSource(source);
	};
	prepare(circuit1);
	if (circuit2Wanted)
		prepare(circuit2);

	const VkSampler sampler = linear ? m_linear_sampler : m_point_sampler;
	target->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);

	// A circuit without defined contents is not drawn. The target then gets its background from
	// the clear further down instead of from this block.
	const bool circuit2Drawn = circuit2 && circuit2->State() == GSTextureState::Defined && circuit2Wanted;
	if (circuit2Drawn)
	{
		PrepareSource(circuit2);
		BindRenderTargets(target, nullptr, FullOf(target), 0);
		SetUtilityTexture(circuit2, sampler);
		EndRenderPass();
		// The clear supplies the background wherever the quad of circuit 2 does not reach.
		BeginFixedRenderPass(FixedRenderPass::UtilityColourClear, target, &background);
		SetPipeline(ConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::COPY)));
		GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
		DrawUtilityQuad(sourceRects[1], PMODE.SLBG ? destinationRects[2] : destinationRects[1], SizeOf(target));
		target->SetState(GSTextureState::Defined);
	}

	if (feedback2)
	{
		// The target is about to be sampled, so the pass that draws into it has to end first.
		EndRenderPass();
		// The conversion drops fractions: an edge at 447.75 becomes 447.
		const GSRect rect3 = {static_cast<int32_t>(destinationRects[2].left), static_cast<int32_t>(destinationRects[2].top),
			static_cast<int32_t>(destinationRects[2].right), static_cast<int32_t>(destinationRects[2].bottom)};
		if (circuit2Drawn)
		{
			// The merged picture so far is the source of the write.
			PrepareSource(target);
			BindRenderTargets(feedbackTarget, nullptr, FullOf(feedbackTarget), 0);
			SetUtilityTexture(target, sampler);
			BeginRenderPassForStretch(feedbackTarget, FullOf(feedbackTarget), rect3, true);
			SetPipeline(ConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::YUV)));
			SetUtilityConstants(feedbackConstants, sizeof(feedbackConstants));
			GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
			DrawUtilityQuad(kUnitRect, destinationRects[2], SizeOf(feedbackTarget));
		}
		else
		{
			// There is no picture to copy, so the pass is opened and closed without a draw.
			BindRenderTargets(feedbackTarget, nullptr, FullOf(feedbackTarget), 0);
			BeginRenderPassForStretch(feedbackTarget, FullOf(feedbackTarget), rect3, true);
		}
		EndRenderPass();
		// Circuit 1 was made readable before the write turned this texture into a render target.
		// When both are the same texture, it has to become readable again for the circuit 1 draw
		// below.
		if (circuit1 == feedbackTarget)
			feedbackTarget->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
	}

	// Three cases meet here. If circuit 2 only served the write, or was never drawn, the target is
	// cleared to the background. If circuit 2 stays and the write closed the pass, a loading pass
	// keeps its pixels. If circuit 2 stays and nothing was written, its pass is still open and
	// circuit 1 continues in it.
	if (blendBackgroundFeedback || !circuit2Drawn)
	{
		EndRenderPass();
		BindRenderTargets(target, nullptr, FullOf(target), 0);
		BeginFixedRenderPass(FixedRenderPass::UtilityColourClear, target, &background);
		target->SetState(GSTextureState::Defined);
	}
	else if (!InRenderPass())
	{
		BindRenderTargets(target, nullptr, FullOf(target), 0);
		BeginFixedRenderPass(FixedRenderPass::UtilityColourLoad, target, nullptr);
	}

	if (circuit1 && circuit1->State() == GSTextureState::Defined)
	{
		SetUtilityTexture(circuit1, sampler);
		// The merge pipelines blend by source alpha, so circuit 1 mixes with what the target holds
		// by now, circuit 2 or the background. MMOD selects the pipeline, and the background
		// colour goes along as shader constants.
		SetPipeline(MergePipeline(PMODE.MMOD ? 1 : 0));
		SetUtilityConstants(background.color.float32, sizeof(background.color.float32));
		GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
		DrawUtilityQuad(sourceRects[0], destinationRects[0], SizeOf(target));
	}

	if (feedback1)
	{
		// This write runs after circuit 1 is drawn, so it samples the finished merge. As above,
		// the target must leave its pass before it can be sampled.
		EndRenderPass();
		SetPipeline(ConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::YUV)));
		PrepareSource(target);
		SetUtilityTexture(target, sampler);
		SetUtilityConstants(feedbackConstants, sizeof(feedbackConstants));
		// The load pass below would drop a clear the write target still owes.
		feedbackTarget->CommitPendingClear();
		BindRenderTargets(feedbackTarget, nullptr, FullOf(feedbackTarget), 0);
		BeginFixedRenderPass(FixedRenderPass::UtilityColourLoad, feedbackTarget, nullptr);
		GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
		DrawUtilityQuad(kUnitRect, destinationRects[2], SizeOf(feedbackTarget));
	}

	EndRenderPass();
	target->CommitPendingClear();
	target->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
}

// An unknown shader number returns before anything is touched, so the destination keeps its
// contents and layout.
void GSDeviceVK::InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants)
{
	if (shader >= NumInterlacePipelines)
		return;
	GSTextureVK* const target = VK(destination);
	target->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);
	// Truncates, then limits the edge to the target: on a 640 pixel wide target, -4 becomes 0 and
	// 700.5 becomes 640. Only the scissor is limited; the quad keeps the unclamped rectangle, so
	// the picture is cut at the edge and not squeezed.
	const auto clampTo = [](float value, int32_t limit) {
		return std::clamp(static_cast<int32_t>(value), 0, limit);
	};
	const GSRect scissor = {clampTo(destinationRect.left, target->Width()), clampTo(destinationRect.top, target->Height()),
		clampTo(destinationRect.right, target->Width()), clampTo(destinationRect.bottom, target->Height())};

	EndRenderPass();
	// The shader still needs an image bound when there is no source, so the null texture takes its
	// place.
	GSTextureVK* const sampled = source ? VK(source) : m_null_texture.get();
	PrepareSource(sampled);
	BindRenderTargets(target, nullptr, scissor, 0);
	SetUtilityTexture(sampled, linear ? m_linear_sampler : m_point_sampler);
	BeginRenderPassForStretch(target, FullOf(target), scissor, false);
	SetPipeline(InterlacePipeline(shader));
	SetUtilityConstants(constants.data(), sizeof(float) * 4);
	GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
	DrawUtilityQuad(sourceRect, destinationRect, SizeOf(target));
	EndRenderPass();
	target->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
}

void GSDeviceVK::FxaaPass(GSTexture* source, GSTexture* destination)
{
	GSTextureVK* const target = VK(destination);
	EndRenderPass();
	GSTextureVK* const sampled = source ? VK(source) : m_null_texture.get();
	PrepareSource(sampled);
	BindRenderTargets(target, nullptr, FullOf(target), 0);
	SetUtilityTexture(sampled, m_linear_sampler);
	// The quad covers the whole target, so its old pixels need not be loaded. The state is set to
	// Defined by hand because the draw, not a clear, supplies the contents.
	BeginFixedRenderPass(FixedRenderPass::UtilityColourDiscard, target, nullptr);
	target->SetState(GSTextureState::Defined);
	SetPipeline(m_fxaa_pipeline);
	GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
	DrawUtilityQuad(kUnitRect, WholeOf(target), SizeOf(target));
	EndRenderPass();
	target->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
}

void GSDeviceVK::ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors)
{
	GSTextureVK* const target = VK(destination);
	EndRenderPass();
	GSTextureVK* const sampled = source ? VK(source) : m_null_texture.get();
	PrepareSource(sampled);
	BindRenderTargets(target, nullptr, FullOf(target), 0);
	// Point sampling hands the shader unfiltered source pixels; the four factors reach it as one
	// block of 16 bytes.
	SetUtilityTexture(sampled, m_point_sampler);
	BeginFixedRenderPass(FixedRenderPass::UtilityColourDiscard, target, nullptr);
	target->SetState(GSTextureState::Defined);
	SetPipeline(m_shadeboost_pipeline);
	SetUtilityConstants(factors.data(), sizeof(float) * 4);
	GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
	DrawUtilityQuad(kUnitRect, WholeOf(target), SizeOf(target));
	EndRenderPass();
	target->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
}

bool GSDeviceVK::CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants)
{
	// Without its pipelines (creation turned the feature off) the pass does not run.
	const VkPipeline pipeline = m_cas_pipelines[sharpenOnly ? 1 : 0];
	if (!pipeline)
		return false;
	GSTextureVK* const target = VK(destination);
	EndRenderPass();
	VK(source)->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
	target->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);

	// Mirrors the constant block of the shader: 16 + 16 + 8 bytes of data and 8 of padding make
	// 48. The copies below do no bounds check, so the source arrays must not be longer than these
	// members.
	struct
	{
		uint32_t const0[4];
		uint32_t const1[4];
		int32_t sourceOffset[2];
		int32_t pad[2];
	} block = {};
	std::copy(constants.const0.begin(), constants.const0.end(), block.const0);
	std::copy(constants.const1.begin(), constants.const1.end(), block.const1);
	std::copy(constants.sourceOffset.begin(), constants.sourceOffset.end(), block.sourceOffset);
	static_assert(sizeof(block) == 48);
	// The constants have to be in place before DrawStretchQuad, which issues the draw.
	SetUtilityConstants(&block, sizeof(block));
	DrawStretchQuad(VK(source), kUnitRect, target, WholeOf(target), pipeline, false, true);
	EndRenderPass();
	target->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
	return true;
}
