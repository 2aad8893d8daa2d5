// GSDeviceVK: one hardware draw. Around the draw itself: the destination-alpha set-up (stencil
// mask or primitive-id image), the colour-clip target with its conversion and resolve, the copy
// of the target a draw reads when texture barriers are unavailable, feedback-loop layouts and
// barriers, the render pass (continued across draws whenever the attachments allow), and up to
// three shader passes over one upload of the geometry.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include "common/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
	// These three values are the load operations passed to TfxRenderPassIndex; LoadOpFor derives
	// them from a texture's state, and ResolveColourClip picks its own.
	constexpr uint32_t kLoad = 0;
	constexpr uint32_t kClear = 1;
	constexpr uint32_t kDontCare = 2;
	// 1/257: a colour-clip target holds 16-bit channels of what an 8-bit target stores.
	constexpr float kColourClipClearScale = 0.0038910506f;

	GSTextureVK* VK(GSTexture* texture)
	{
		return static_cast<GSTextureVK*>(texture);
	}

	void Count(GSPerfCounters::Counter counter)
	{
		GSLivePerfCounters[counter]++;
	}

	// Turns a texture's state into what a new render pass does with its old contents. It has to be
	// asked before the state is set to Defined: afterwards a pending clear would look like
	// ordinary contents and be loaded instead of carried out.
	uint32_t LoadOpFor(const GSTextureVK* texture)
	{
		if (!texture)
			return kDontCare;
		switch (texture->State())
		{
			case GSTextureState::ClearPending:
				return kClear;
			case GSTextureState::Undefined:
				return kDontCare;
			default:
				return kLoad;
		}
	}

	// Negative extents count as zero, so an inverted rectangle such as left 10, right 5 has no
	// area. The factors are widened before the multiplication, so the product cannot overflow 32
	// bits.
	uint64_t AreaOf(const GSRect& r)
	{
		return static_cast<uint64_t>(std::max(r.right - r.left, 0)) * static_cast<uint64_t>(std::max(r.bottom - r.top, 0));
	}

	// The result is the bounding box, which may take in pixels that belong to neither rectangle.
	// Step 15 of the draw weighs that extra area before it copies the box.
	GSRect Union(const GSRect& a, const GSRect& b)
	{
		return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
	}

	// Translates the key's feedback bits into the mask BindRenderTargets takes. Deriving one from
	// the other keeps the bound targets and the pipeline in agreement about which attachments the
	// shader reads.
	uint32_t FeedbackOfKey(const TfxPipelineKey& key)
	{
		return (key.Has(TfxPipelineKey::ColourFeedback) ? GSDeviceVK::FeedbackColour : 0) |
			   (key.Has(TfxPipelineKey::DepthSampled) ? GSDeviceVK::FeedbackDepthSampled : 0) |
			   (key.Has(TfxPipelineKey::DepthFeedback) ? GSDeviceVK::FeedbackDepth : 0);
	}

	// Point and sprite corners come from the device's quad list; the vertex shader reads its
	// vertices itself for every expansion.
	bool DrawsFromQuadList(uint32_t expand)
	{
		return expand == GSVertexExpand::Point || expand == GSVertexExpand::Sprite;
	}
} // namespace

// The general layout allows an image to be attachment and shader input at once, so it serves where
// the dedicated feedback-loop layout is not in use.
VkImageLayout GSDeviceVK::GetFeedbackLoopLayout() const
{
	return UsesFeedbackLoopLayout() ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL;
}

// Makes earlier attachment writes visible to fragment shader reads without changing a layout.
// Either texture may be null, and with both null nothing is recorded. Inside a render pass the
// callers pass the by-region flag; EnterFeedbackLoop, which has ended the pass, passes none.
void GSDeviceVK::IssueFeedbackBarriers(GSTextureVK* colour, GSTextureVK* depth, VkDependencyFlags flags)
{
	const VkImageLayout layout = GetFeedbackLoopLayout();
	const bool feedbackLayout = layout == VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT;
	// In the dedicated layout the shader samples the image; in the general layout it reads it as
	// an input attachment, which is a different access type for the barrier.
	const VkAccessFlags2 readAccess = feedbackLayout ? VK_ACCESS_2_SHADER_READ_BIT : VK_ACCESS_2_INPUT_ATTACHMENT_READ_BIT;
	VkImageMemoryBarrier2 barriers[2] = {};
	uint32_t count = 0;
	if (colour)
	{
		VkImageMemoryBarrier2& b = barriers[count++];
		b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
		b.srcStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
		b.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
		b.dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
		b.dstAccessMask = readAccess;
		// Equal old and new layouts make this a pure memory barrier. The image must therefore
		// already be in the feedback-loop layout when the barrier is issued.
		b.oldLayout = layout;
		b.newLayout = layout;
		b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		b.image = colour->GetImage();
		b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	}
	if (depth)
	{
		VkImageMemoryBarrier2& b = barriers[count++];
		b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
		// Depth may be written by the early or the late tests, depending on the shader, so the
		// barrier waits for both stages.
		b.srcStageMask = VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
		b.srcAccessMask = VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
		b.dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
		// Under framebuffer fetch depth is no input attachment: the shader samples it.
		b.dstAccessMask = m_features.framebuffer_fetch ? VK_ACCESS_2_SHADER_READ_BIT : readAccess;
		b.oldLayout = layout;
		b.newLayout = layout;
		b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		b.image = depth->GetImage();
		// With a combined depth-stencil format the barrier names both aspects, because Vulkan
		// treats them as one unless separate layouts are enabled.
		b.subresourceRange = {static_cast<VkImageAspectFlags>(
								  VK_IMAGE_ASPECT_DEPTH_BIT | (m_features.stencil_buffer ? VK_IMAGE_ASPECT_STENCIL_BIT : 0)),
			0, 1, 0, 1};
	}
	if (count == 0)
		return;
	VkDependencyInfo dependency = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
	// The feedback-loop extension asks for its own dependency flag when a barrier inside a render
	// pass covers an image in that layout.
	dependency.dependencyFlags = flags | (feedbackLayout ? VK_DEPENDENCY_FEEDBACK_LOOP_BIT_EXT : 0);
	dependency.imageMemoryBarrierCount = count;
	dependency.pImageMemoryBarriers = barriers;
	vkCmdPipelineBarrier2KHR(m_current_command_buffer, &dependency);
}

// Prepares a target that the coming draw also samples. A layout change cannot be recorded inside a
// render pass, so the open pass ends first. A texture already in the layout only needs a barrier
// that makes its earlier writes visible; otherwise the transition does the work.
void GSDeviceVK::EnterFeedbackLoop(GSTextureVK* texture)
{
	EndRenderPass();
	Count(GSPerfCounters::Barriers);
	if (texture->GetLayout() == GSTextureVK::Layout::FeedbackLoop)
	{
		const bool depth = texture->IsDepthStencil();
		IssueFeedbackBarriers(depth ? nullptr : texture, depth ? texture : nullptr, 0);
		return;
	}
	// The low bits of m_dirty_flags stand for texture slots, bit n for slot n. A descriptor names
	// the image's layout, so the slot must be written again although the texture in it stays the
	// same.
	if (m_tfx_textures[0] == texture)
		m_dirty_flags |= 1u;
	texture->TransitionToLayout(GSTextureVK::Layout::FeedbackLoop);
}

// Draws a quad over the area with each pixel reading the same position in the source. Coordinates
// are normalised by the size: pixels 64 to 128 of a width of 256 read 0.25 to 0.5. The source must
// therefore have the size given here.
void GSDeviceVK::DrawAreaQuad(const GSRect& area, const GSSize& size)
{
	const GSRectF pixels = {static_cast<float>(area.left), static_cast<float>(area.top), static_cast<float>(area.right),
		static_cast<float>(area.bottom)};
	const GSRectF source = {pixels.left / size.width, pixels.top / size.height, pixels.right / size.width,
		pixels.bottom / size.height};
	Count(GSPerfCounters::TextureCopies);
	DrawUtilityQuad(source, pixels, size);
}

// Builds the stencil mask in a pass of its own: the colour target is sampled, the depth-stencil is
// the only attachment, and one quad over the draw's area runs the destination-alpha test. It
// leaves no pass open, so the draw's own pass begins afterwards.
void GSDeviceVK::SetupStencilDate(GSTextureVK* colour, GSTextureVK* depth, GSDatmShader datm, const GSRect& area)
{
	// Indexed by the low two bits of the test mode, so the order here must follow the enumeration;
	// the mask at the lookup keeps the index inside the table.
	static constexpr GSConvertShader shaders[4] = {GSConvertShader::DATM_0, GSConvertShader::DATM_1,
		GSConvertShader::DATM_0_RTA_CORRECTION, GSConvertShader::DATM_1_RTA_CORRECTION};
	EndRenderPass();
	// A draw without a colour target still needs something valid in the sampled slot, and the null
	// texture fills it.
	GSTextureVK* const source = colour ? colour : m_null_texture.get();
	PrepareSource(source);
	SetUtilityTexture(source, m_point_sampler);
	// The pass loads the depth: a pending depth clear is carried out first.
	depth->CommitPendingClear();
	BindRenderTargets(nullptr, depth, area, 0);
	SetPipeline(ConvertPipeline(GSConvertStretchWord::Make(shaders[static_cast<uint32_t>(datm) & 3])));

	const VkRenderPass renderPass = GetFixedRenderPass(FixedRenderPass::DestinationAlphaSetup);
	if (!renderPass || !m_current_framebuffer)
		return;
	// No colour is attached, so the depth-stencil is attachment 0 and a single zeroed clear value
	// covers it.
	const VkClearValue clear = {};
	VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	begin.renderPass = renderPass;
	begin.framebuffer = m_current_framebuffer;
	begin.renderArea = {{area.left, area.top},
		{static_cast<uint32_t>(std::max(area.right - area.left, 0)), static_cast<uint32_t>(std::max(area.bottom - area.top, 0))}};
	begin.clearValueCount = 1;
	begin.pClearValues = &clear;
	vkCmdBeginRenderPass(m_current_command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
	m_current_render_pass = renderPass;
	m_current_render_area = begin.renderArea;
	m_render_passes_since_submit++;
	DrawAreaQuad(area, depth->Size());
	EndRenderPass();
}

// Works in two stages within one pass: a quad initialises the image from the target's destination
// alpha, then the draw's own geometry is rendered into it with colour writes and depth writes off.
// The image ends up in slot 3 for the main pass. Null means no image or a lost device; otherwise
// the caller owns the image and returns it to the pool.
GSTextureVK* GSDeviceVK::SetupPrimIdDate(GSHardwareDrawConfig& config)
{
	GSTextureVK* const rt = VK(config.color_target);
	GSTextureVK* const ds = VK(config.depth_target);
	const GSSize size = (rt ? rt : ds)->Size();
	Count(GSPerfCounters::TextureCopies);
	GSTextureVK* const image = VK(FetchRenderTarget(size.width, size.height, GSTextureFormat::PrimIDF32, false, true));
	// Making the image may have submitted the command buffer and lost the device with it.
	if (!image || m_device_lost)
	{
		ReturnTextureToPool(image);
		return nullptr;
	}

	EndRenderPass();
	GSTextureVK* const source = rt ? rt : m_null_texture.get();
	PrepareSource(source);
	SetUtilityTexture(source, m_point_sampler);
	BindRenderTargets(image, ds, config.drawarea, 0);

	VkClearValue clears[2] = {};
	VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	begin.framebuffer = m_current_framebuffer;
	// A pending depth clear is folded into this pass. A render pass clears only inside its render
	// area, so the area grows to the whole image; limited to the draw, the rest of the depth would
	// keep stale values while its state says Defined.
	if (ds && ds->State() == GSTextureState::ClearPending)
	{
		begin.renderPass = GetFixedRenderPass(FixedRenderPass::PrimIDSetupDepthClear);
		begin.renderArea = {{0, 0}, {static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)}};
		// Depth is attachment 1 here, behind the primitive-id image, so its clear value goes in
		// the second entry.
		clears[1].depthStencil = {ds->ClearDepth(), 1};
		begin.clearValueCount = 2;
		begin.pClearValues = clears;
		ds->SetState(GSTextureState::Defined);
	}
	else
	{
		begin.renderPass = GetFixedRenderPass(ds ? FixedRenderPass::PrimIDSetupDepthLoad : FixedRenderPass::PrimIDSetupNoDepth);
		const GSRect& a = config.drawarea;
		begin.renderArea = {{a.left, a.top},
			{static_cast<uint32_t>(std::max(a.right - a.left, 0)), static_cast<uint32_t>(std::max(a.bottom - a.top, 0))}};
		if (ds && ds->State() == GSTextureState::Undefined)
			ds->SetState(GSTextureState::Defined);
	}
	vkCmdBeginRenderPass(m_current_command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
	m_current_render_pass = begin.renderPass;
	m_current_render_area = begin.renderArea;
	m_render_passes_since_submit++;

	SetPipeline(PrimIDSetupPipeline(ds != nullptr, static_cast<uint32_t>(config.datm) & 3));
	DrawAreaQuad(config.drawarea, size);

	// The uploaded geometry is reused: step 22 of the draw skips its own upload when this image
	// exists, unless a conversion quad has been drawn in between.
	if (UploadDrawIndices(config))
	{
		// Slot 3 is emptied first, so that no primitive-id image from an earlier draw stays bound
		// while this pass renders into one.
		SetTfxTexture(3, nullptr);
		UpdateTfxPipelineKey(config);
		// This is a reference to the device's current key, so the changes below alter shared
		// state. The caller builds the key again after this method returns.
		TfxPipelineKey& key = m_pipeline_key;
		GSDepthTestSetup dss = key.Depth();
		// Depth is still tested, so hidden fragments leave no id, but it is not written: the main
		// pass has to find the same depth values this pass found.
		dss.zwe = 0;
		key.dss = dss.key;
		key.colormask = 0;
		key.blend = 0;
		key.Set(TfxPipelineKey::ColourAttachment, true);
		// The pass attaches the primitive-id image in place of the colour target, so the pipeline
		// must not expect any feedback attachment.
		key.attachments &= ~TfxPipelineKey::FeedbackBits;
		GSPixelShaderKey ps = key.PixelSelector();
		ps.blend_a = ps.blend_b = ps.blend_c = ps.blend_d = 0;
		ps.no_color = 0;
		ps.no_color1 = 1;
		key.SetPixelSelector(ps);
		if (const VkPipeline pipeline = GetTfxPipeline(key))
		{
			SetPipeline(pipeline);
			if (ApplyTfxState() && !m_device_lost)
				DrawIndexRange(config, 0, m_index_count);
		}
		else
		{
			m_skipped_tfx_draws++;
		}
	}
	EndRenderPass();

	// Switched only after the set-up draw, whose key was built with the original mode. The second
	// alpha pass uses its own selector, so it needs the same change to read the image.
	config.ps.date = GSPsDate::PrimIDMain;
	config.alpha_second_pass.ps.date = GSPsDate::PrimIDMain;
	image->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
	image->SetUseCounter(CurrentFenceCounter());
	SetTfxTexture(3, image);
	return image;
}

// The limit is in indices, not bytes: a buffer of 65536 bytes would hold 32768 of them. Quad-list
// draws upload no indices and are bounded by the length of the device's fixed list instead.
uint32_t GSDeviceVK::MaxIndicesPerUpload(const GSHardwareDrawConfig& config) const
{
	if (DrawsFromQuadList(config.vs.expand))
		return QuadIndexCount;
	if (config.vs.expand == GSVertexExpand::TriangleAA1)
		return (m_features.aa1_emulation ? VertexShaderIndexBufferSize : IndexBufferSize) / sizeof(uint16_t);
	return IndexBufferSize / sizeof(uint16_t);
}

// Puts the draw's vertices and indices in the streams and records where they start for
// DrawIndexRange. One call serves all passes of a draw. On false nothing may be drawn, as the
// recorded offsets do not describe this draw.
bool GSDeviceVK::UploadDrawIndices(const GSHardwareDrawConfig& config)
{
	const uint32_t expand = config.vs.expand;
	if (!IASetVertexBuffer(config.vertex_data, sizeof(GSGuestVertex), config.vertex_count,
			expand == GSVertexExpand::Sprite ? 2 : 1))
		return false;
	m_draw_from_shader_indices = false;
	if (DrawsFromQuadList(expand))
	{
		// The quad list is shared by all such draws and read from its beginning, so nothing is
		// copied and the buffer is bound again only when another one was in use.
		m_first_index = 0;
		m_index_count = config.index_count;
		if (m_bound_index_buffer != m_expand_index_buffer)
		{
			m_bound_index_buffer = m_expand_index_buffer;
			m_dirty_flags |= DirtyFlagIndexBuffer;
		}
	}
	else if (expand == GSVertexExpand::TriangleAA1 && m_features.aa1_emulation)
	{
		const uint32_t size = config.index_count * sizeof(uint16_t);
		VKStreamBuffer& buffer = m_vertex_shader_index_buffer;
		if (!buffer.ReserveMemory(size, sizeof(uint16_t)))
		{
			// Submitting the recorded commands lets the stream reuse space, so the reservation is
			// tried once more. The submission may also lose the device, which the caller checks
			// after the upload.
			ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to index buffer");
			if (!buffer.ReserveMemory(size, sizeof(uint16_t)))
			{
				Logging::InfoWarningPrintf("VK: %u indices do not fit the index stream; the draw is dropped", config.index_count);
				return false;
			}
		}
		// The stream offset is in bytes and aligned to one index, so the division is exact: byte
		// 600 becomes index 300.
		m_first_index = buffer.GetCurrentOffset() / sizeof(uint16_t);
		m_index_count = config.index_count;
		std::memcpy(buffer.GetCurrentHostPointer(), config.index_data, size);
		buffer.CommitMemory(size);
		m_draw_from_shader_indices = true;
	}
	else if (!UploadIndices(config.index_data, config.index_count))
	{
		return false;
	}
	if (expand != GSVertexExpand::None)
	{
		// Only a shader that fetches indices itself needs their base. The other expansions receive
		// ids through the bound index buffer and keep the base at zero, so moving through the
		// index stream causes no new push constants.
		const uint32_t baseIndex = m_draw_from_shader_indices ? m_first_index : 0;
		if (m_expand_constants[0] != m_first_vertex || m_expand_constants[1] != baseIndex)
		{
			m_expand_constants[0] = m_first_vertex;
			m_expand_constants[1] = baseIndex;
			m_dirty_flags |= DirtyFlagPushConstants;
		}
	}
	return true;
}

// Draws part of the uploaded geometry; offset and count are in indices relative to the start of
// the draw. It relies on UploadDrawIndices for the start and on ApplyTfxState having run for the
// current pipeline.
void GSDeviceVK::DrawIndexRange(const GSHardwareDrawConfig& config, uint32_t offset, uint32_t count)
{
	if (count == 0)
		return;
	Count(GSPerfCounters::DrawCalls);
	const uint32_t expand = config.vs.expand;
	if (expand == GSVertexExpand::None)
	{
		// Without expansion the fixed-function fetch adds the first vertex to each index. With a
		// first index of 300 and an offset of 6, reading starts at index 306.
		vkCmdDrawIndexed(m_current_command_buffer, count, 1, m_first_index + offset, static_cast<int32_t>(m_first_vertex), 0);
	}
	else if (m_draw_from_shader_indices)
	{
		// 13 triangles of three vertex ids per triangle; the shader reads the indices from offset.
		if (offset != 0)
		{
			// ApplyTfxState runs once before a whole series of batches, so a batch that starts
			// later has to push its own base index here.
			m_expand_constants[1] = m_first_index + offset;
			vkCmdPushConstants(m_current_command_buffer, m_tfx_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0,
				ExpandPushConstantSize, m_expand_constants.data());
			m_dirty_flags |= DirtyFlagPushConstants;
		}
		// The count already holds three indices per triangle, so 6 indices, two triangles, become
		// 78 vertices: 39 for each.
		vkCmdDraw(m_current_command_buffer, count * 13, 1, 0, 0);
	}
	else
	{
		// The vertex shader reads the vertices at the pushed base; ids come from the indices.
		vkCmdDrawIndexed(m_current_command_buffer, count, 1, m_first_index + offset, 0, 0);
	}
}

// Chooses how often the targets' earlier writes are made visible: never, once before the whole
// draw, or before each batch. A full barrier takes precedence over a single one, and falls back to
// a single one when the batches do not fit the draw.
void GSDeviceVK::SendHwDraw(const GSHardwareDrawConfig& config, GSTextureVK* colourFeedback, GSTextureVK* depthFeedback,
	bool oneBarrier, bool fullBarrier)
{
	// Rasterization-order attachment access orders the reads of the colour target by itself; the
	// depth the shader samples still needs its barriers, as under OpenGL's framebuffer fetch.
	if (m_features.framebuffer_fetch)
		colourFeedback = nullptr;
	// Without texture barriers the shader reads the copy made in step 15, so nothing has to be
	// synchronised inside the pass.
	if (!m_features.texture_barrier || (m_features.framebuffer_fetch && !depthFeedback))
	{
		DrawIndexRange(config, 0, m_index_count);
		return;
	}
	const uint32_t feedbackTextures = (colourFeedback ? 1 : 0) + (depthFeedback ? 1 : 0);
	if (fullBarrier && config.BarrierBatchesFit())
	{
		const std::vector<uint64_t>& batches = *config.barrier_batches;
		// Each batch issues one barrier per texture read: two textures over five batches add 10.
		GSLivePerfCounters[GSPerfCounters::Barriers] += static_cast<double>(feedbackTextures * batches.size());
		const uint32_t stride = static_cast<uint32_t>(config.primitive_index_stride);
		uint32_t offset = 0;
		for (const uint64_t batch : batches)
		{
			IssueFeedbackBarriers(colourFeedback, depthFeedback, VK_DEPENDENCY_BY_REGION_BIT);
			// The low half of a batch is its number of primitives. With a stride of 3, batches of
			// 2 and 3 primitives draw indices 0 to 5 and 6 to 14.
			const uint32_t count = static_cast<uint32_t>(batch & 0xFFFFFFFFu) * stride;
			DrawIndexRange(config, offset, count);
			offset += count;
		}
		return;
	}
	if (oneBarrier || fullBarrier)
	{
		GSLivePerfCounters[GSPerfCounters::Barriers] += feedbackTextures;
		// Inside a render pass, a barrier between stages that work on framebuffer pixels must be
		// by region.
		IssueFeedbackBarriers(colourFeedback, depthFeedback, VK_DEPENDENCY_BY_REGION_BIT);
	}
	DrawIndexRange(config, 0, m_index_count);
	if (config.ps.rov_color || config.ps.rov_depth)
		Count(GSPerfCounters::DrawCallsROV);
}

// Binds the targets that a rasterizer-ordered draw writes as storage images: slots 5 and 6 for
// colour and depth. The matching read slots, 2 and 4, are emptied, and so is slot 0 if it holds
// the same image, because one image cannot be described in two layouts at once. This has to run
// before the attachments are bound, since it may end the open pass.
void GSDeviceVK::SetRovImages(GSTextureVK* colour, GSTextureVK* depth, bool colourWritten, bool depthWritten)
{
	GSTextureVK* const null = m_null_texture.get();
	if (!colour && !depth && m_tfx_textures[5] == null && m_tfx_textures[6] == null)
		return;
	// Remembered before the slots are replaced, so that the check further down can tell a newly
	// bound image from one that was already there.
	GSTextureVK* const previousColour = m_tfx_textures[5];
	GSTextureVK* const previousDepth = m_tfx_textures[6];
	const auto bind = [&](GSTextureVK* image, uint32_t storageSlot, uint32_t readSlot, bool written) {
		if (!image)
		{
			SetTfxTexture(storageSlot, nullptr);
			return;
		}
		// A storage image has no load operation that could carry out a pending clear, so it is
		// done now.
		image->CommitPendingClear();
		if (image->GetLayout() != GSTextureVK::Layout::ReadWriteImage)
		{
			EndRenderPass();
			image->TransitionToLayout(GSTextureVK::Layout::ReadWriteImage);
			// The same image may already be in this slot with only its layout changed, so the slot
			// is marked explicitly.
			m_dirty_flags |= 1u << storageSlot;
		}
		image->SetUseCounter(CurrentFenceCounter());
		SetTfxTexture(storageSlot, image);
		SetTfxTexture(readSlot, nullptr);
		if (m_tfx_textures[0] == image)
			SetTfxTexture(0, nullptr);
		if (written)
			image->SetState(GSTextureState::Defined);
	};
	bind(colour, 5, 2, colourWritten);
	bind(depth, 6, 4, depthWritten);
	if (VendorID() == NvidiaVendorID && InRenderPass() &&
		((colour && colour != previousColour) || (depth && depth != previousDepth)))
		EndRenderPass();
	if ((colour || depth) && m_options.HWROVBarriersVK)
	{
		EndRenderPass();
		// A transition from a layout to itself changes nothing in the image and serves as a
		// barrier: writes of earlier draws finish before this draw touches the image. It is
		// recorded outside a pass.
		for (GSTextureVK* image : {colour, depth})
		{
			if (image)
				image->TransitionSubresourcesToLayout(m_current_command_buffer, 0, 1, GSTextureVK::Layout::ReadWriteImage,
					GSTextureVK::Layout::ReadWriteImage);
		}
	}
}

// Draws the quad's part of the colour-clip target back into the real target and then drops the
// colour-clip target. The pass begun here uses the draw's attachments and feedback bits and is not
// ended here, so that later drawing with the same attachments can continue it.
void GSDeviceVK::ResolveColourClip(GSTextureVK* target, GSTextureVK* depth, const GSRect& area, const GSRect& quad)
{
	GSTextureVK* const clip = VK(m_colorClipTarget);
	EndRenderPass();
	clip->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
	// With no depth attached only the colour bit may remain, as the other bits would describe an
	// attachment the pass does not have.
	const uint32_t feedback = FeedbackOfKey(m_pipeline_key) & (depth ? ~0u : FeedbackColour);
	BindRenderTargets(target, depth, area, feedback);
	const bool colourFeedback = (feedback & FeedbackColour) != 0;
	const bool depthRead = (feedback & (FeedbackDepth | FeedbackDepthSampled)) != 0;
	const uint32_t colourLoad = target->State() == GSTextureState::ClearPending ? kClear : kLoad;
	VkClearValue clears[2] = {};
	clears[0].color = target->ColourClearValue();
	if (depth)
		clears[1].depthStencil = {depth->ClearDepth(), 0};
	VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	begin.renderPass =
		TfxRenderPass(TfxRenderPassIndex(1, depth != nullptr, 0, 0, colourFeedback, depthRead, colourLoad, depth ? kLoad : kDontCare));
	begin.framebuffer = m_current_framebuffer;
	// The whole target is covered, because a pending colour clear must reach every pixel,
	// including those outside the quad.
	begin.renderArea = {{0, 0}, {static_cast<uint32_t>(target->Width()), static_cast<uint32_t>(target->Height())}};
	begin.clearValueCount = colourLoad == kClear ? (depth ? 2 : 1) : 0;
	begin.pClearValues = clears;
	// The pass loads depth, so a pending depth clear is carried out before the pass begins.
	if (depth)
		depth->CommitPendingClear();
	// Set only after the load operation and the clear value were taken from the old state.
	target->SetState(GSTextureState::Defined);
	vkCmdBeginRenderPass(m_current_command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
	m_current_render_pass = begin.renderPass;
	m_current_render_area = begin.renderArea;
	m_render_passes_since_submit++;

	SetPipeline(ColourClipResolvePipeline(depth != nullptr, colourFeedback));
	PrepareSource(clip);
	SetUtilityTexture(clip, m_point_sampler);
	DrawAreaQuad(quad, target->Size());
	DropColorClipTarget();
}

// A piece has its own configuration, and what SubmitFittingHwDraw changes in it would be lost with
// it. The fields that must outlive a piece are copied back; the colour-clip update area, for
// example, keeps growing over the pieces until the resolve.
void GSDeviceVK::SubmitSplitHwDraw(GSHardwareDrawConfig& config, uint32_t maxIndices)
{
	SubmitHwDrawInPieces(config, maxIndices, [&](GSHardwareDrawConfig& part) {
		SubmitFittingHwDraw(part);
		config.ps.date = part.ps.date;
		config.alpha_second_pass.ps.date = part.alpha_second_pass.ps.date;
		config.colclip_update_area = part.colclip_update_area;
		config.cb_ps.FogColor_AREF = part.cb_ps.FogColor_AREF;
		config.require_one_barrier = part.require_one_barrier;
	});
	config.colclip_mode = GSColorClipMode::NoModify;
}

// Checks and sizes the draw, then submits it whole or in pieces. Every way out, here and in
// SubmitFittingHwDraw, leaves the colour-clip mode at NoModify, so a configuration used again does
// not repeat a conversion or resolve.
void GSDeviceVK::SubmitHwDraw(GSHardwareDrawConfig& config)
{
	// After a loss the current command buffer is not recording: nothing more goes into it until
	// the renderer replaces the device.
	if ((!config.color_target && !config.depth_target) || m_device_lost)
	{
		config.colclip_mode = GSColorClipMode::NoModify;
		return;
	}
	// The draw's size comes from the game: a draw the streams cannot hold in one piece is drawn in
	// pieces, never reserved past their end.
	const uint64_t vertexBytes = static_cast<uint64_t>(config.vertex_count) * sizeof(GSGuestVertex);
	const uint32_t quadListVertices = config.vs.expand == GSVertexExpand::Sprite ? 2 : 1;
	// An index may name any vertex of the draw, so the vertices of these draws have to fit
	// together and cannot be cut up as quad-list draws can.
	if (!DrawsFromQuadList(config.vs.expand) && vertexBytes > m_vertex_stream_buffer.GetCurrentSize())
	{
		Logging::InfoWarningPrintf("VK: %u vertices do not fit the vertex stream; the draw is dropped", config.vertex_count);
		config.colclip_mode = GSColorClipMode::NoModify;
		return;
	}
	uint32_t maxIndices = MaxIndicesPerUpload(config);
	if (DrawsFromQuadList(config.vs.expand))
	{
		// Each piece's own vertices must fit as well.
		const uint32_t stride = static_cast<uint32_t>(std::max(config.primitive_index_stride, 1));
		const uint64_t verticesFit = m_vertex_stream_buffer.GetCurrentSize() / sizeof(GSGuestVertex) / 2;
		// Only half the stream is counted on. If 1000 vertices fit and a sprite takes two, 500
		// sprites fit, which at a stride of 6 gives 3000 indices. Counting whole primitives keeps
		// a piece from splitting one.
		maxIndices = static_cast<uint32_t>(std::min<uint64_t>(maxIndices, verticesFit / quadListVertices * stride));
	}
	if (config.index_count > maxIndices)
	{
		SubmitSplitHwDraw(config, maxIndices);
		return;
	}
	SubmitFittingHwDraw(config);
}

// The order of the steps carries the rules. Whatever ends a pass, changes a layout or copies comes
// before step 19 opens the pass; the key is complete before the attachments are bound; and
// geometry is uploaded last, after any utility quad. At least one target must be set, which
// SubmitHwDraw has checked.
void GSDeviceVK::SubmitFittingHwDraw(GSHardwareDrawConfig& config)
{
	// An earlier piece of a split draw may have lost the device.
	if (m_device_lost)
	{
		config.colclip_mode = GSColorClipMode::NoModify;
		return;
	}
	GSTextureVK* const rt = VK(config.color_target);
	GSTextureVK* const ds = VK(config.depth_target);
	GSTextureVK* const tex = VK(config.sampled_texture);

	// 1. A texture that is also an attachment is read in the feedback-loop layout.
	if (tex && (tex == rt || tex == ds) && !config.ps.tex_is_fb)
	{
		// EnterFeedbackLoop already synchronises the target, so the single barrier is dropped
		// unless the draw also reads depth while both targets are present.
		const bool readsDepth = ReadsDepthTarget(config.ps, config.tex_hazard);
		if (tex == rt)
		{
			EnterFeedbackLoop(rt);
			if (!ds || !readsDepth)
				config.require_one_barrier = false;
		}
		if (tex == ds)
		{
			EnterFeedbackLoop(ds);
			if (!rt || !readsDepth)
				config.require_one_barrier = false;
		}
	}

	// 2. Rasterizer-ordered draws write their targets as images.
	GSTextureVK* const rovColour = config.ps.rov_color ? rt : nullptr;
	GSTextureVK* const rovDepth = config.ps.rov_depth ? ds : nullptr;
	// From here on these two are the attachments, as distinct from the draw's real targets. They
	// are null for a target written as a storage image and may later become the colour-clip target
	// or an attachment of the open pass.
	GSTextureVK* drawColour = rovColour ? nullptr : rt;
	GSTextureVK* drawDepth = rovDepth ? nullptr : ds;
	const GSSize size = (rt ? rt : ds)->Size();
	const GSRect whole = {0, 0, size.width, size.height};
	GSTextureVK* clip = VK(m_colorClipTarget);

	// 3. Constants.
	if (std::memcmp(m_vertex_constants.data(), &config.cb_vs, VertexUniformBlockSize) != 0)
	{
		std::memcpy(m_vertex_constants.data(), &config.cb_vs, VertexUniformBlockSize);
		m_dirty_flags |= DirtyFlagVertexUniforms;
	}
	if (std::memcmp(m_pixel_constants.data(), &config.cb_ps, FragmentUniformBlockSize) != 0)
	{
		std::memcpy(m_pixel_constants.data(), &config.cb_ps, FragmentUniformBlockSize);
		m_dirty_flags |= DirtyFlagPixelUniforms;
	}

	// 4-5. Sampled texture, sampler and palette.
	if (tex)
	{
		bool transitioned = false;
		// A texture that is also a target was put in the feedback-loop layout by step 1 and must
		// stay in it.
		if (tex != rt && tex != ds)
		{
			tex->CommitPendingClear();
			if (tex->GetLayout() != GSTextureVK::Layout::ShaderReadOnly)
			{
				EndRenderPass();
				tex->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
				transitioned = true;
			}
		}
		tex->SetUseCounter(CurrentFenceCounter());
		if (transitioned || m_tfx_textures[0] != tex)
		{
			m_tfx_textures[0] = tex;
			m_dirty_flags |= 1u;
		}
		// The second test covers a key that happens to match the stored one before any sampler has
		// been fetched. Sampler and texture share slot 0, hence the same bit.
		if (m_tfx_sampler_selector != config.sampler.key || !m_tfx_sampler)
		{
			m_tfx_sampler_selector = config.sampler.key;
			m_tfx_sampler = GetSampler(config.sampler.key);
			m_dirty_flags |= 1u;
		}
	}
	if (GSTextureVK* const pal = VK(config.palette_texture))
	{
		pal->CommitPendingClear();
		bool transitioned = false;
		if (pal->GetLayout() != GSTextureVK::Layout::ShaderReadOnly)
		{
			EndRenderPass();
			pal->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
			transitioned = true;
		}
		pal->SetUseCounter(CurrentFenceCounter());
		if (transitioned || m_tfx_textures[1] != pal)
		{
			m_tfx_textures[1] = pal;
			m_dirty_flags |= 1u << 1;
		}
	}

	// 6-7. Blend constant and line width.
	if (config.blend.constant_enable && m_blend_constant != config.blend.constant)
	{
		m_blend_constant = config.blend.constant;
		m_dirty_flags |= DirtyFlagBlendConstant;
	}
	if (config.topology == GSDrawTopology::Line)
	{
		const float width = config.line_expand ? config.cb_ps.ScaleFactor[2] : 1.0f;
		if (!(width == m_line_width))
		{
			m_line_width = width;
			m_dirty_flags |= DirtyFlagLineWidth;
		}
	}

	// 8. Primitive-id destination alpha: the image is drawn before the key is built.
	GSTextureVK* primId = nullptr;
	// Both are declared ahead of the lambda, which captures them by reference and so returns
	// whatever they hold when it is called.
	GSTextureVK* copy = nullptr;
	// Making a texture or room in a stream may submit the command buffer, and a failed submission
	// loses the device: the draw then ends where it is, with its temporaries returned.
	const auto abandonedAfterLoss = [&]() {
		if (!m_device_lost)
			return false;
		ReturnTextureToPool(copy);
		ReturnTextureToPool(primId);
		config.colclip_mode = GSColorClipMode::NoModify;
		return true;
	};
	if (config.destination_alpha == GSDestAlphaMode::PrimIDTracking)
	{
		GSTexture* const real = config.color_target;
		// When earlier draws went to the colour-clip target, the current destination alpha is
		// there and not in the real target. The configuration is swapped for this one call and
		// then restored.
		if (clip)
			config.color_target = clip;
		primId = SetupPrimIdDate(config);
		config.color_target = real;
		if (!primId)
		{
			if (!m_device_lost)
				Logging::InfoWarningPrintf("VK: Failed to allocate DATE image, aborting draw.");
			// A finished draw leaves no colour-clip mode behind; neither does an aborted one.
			config.colclip_mode = GSColorClipMode::NoModify;
			return;
		}
	}

	// 9. The key.
	UpdateTfxPipelineKey(config);
	TfxPipelineKey& key = m_pipeline_key;

	// 10. A colour-clip target held from earlier draws.
	if (clip)
	{
		// An early resolve writes the held colours back first, so this draw goes to the real
		// target. In all other modes the draw stays in the colour-clip target, and its shader has
		// to be told so.
		if (config.colclip_mode == GSColorClipMode::EarlyResolve)
		{
			ResolveColourClip(rt, drawDepth, whole, config.colclip_update_area);
			clip = nullptr;
			drawColour = rovColour ? nullptr : rt;
		}
		else
		{
			GSPixelShaderKey ps = key.PixelSelector();
			ps.colclip_hw = 1;
			key.SetPixelSelector(ps);
			drawColour = clip;
		}
	}

	// 11. Stencil destination alpha.
	const bool barrierPlanned =
		config.require_one_barrier || (config.require_full_barrier && m_features.texture_barrier);
	if (ds && (config.destination_alpha == GSDestAlphaMode::Stencil ||
				  (config.destination_alpha == GSDestAlphaMode::StencilOne && !barrierPlanned)))
	{
		SetupStencilDate(drawColour, ds, config.datm, config.drawarea);
		// A StencilOne draw without a barrier falls back to the mask. Recording that makes step 19
		// choose a pass with stencil and keeps step 20 from overwriting the mask.
		config.destination_alpha = GSDestAlphaMode::Stencil;
	}

	// 12. A new colour-clip target.
	if (key.PixelSelector().colclip_hw && !clip && rt)
	{
		// The area starts with this draw, and step 27 widens it with each later one, so the
		// resolve writes back only what was drawn.
		config.colclip_update_area = config.drawarea;
		EndRenderPass();
		clip = VK(FetchRenderTargetWithFeedback(size.width, size.height, GSTextureFormat::RGBA16, false, true));
		if (clip && m_device_lost)
		{
			ReturnTextureToPool(clip);
			abandonedAfterLoss();
			return;
		}
		if (!clip)
		{
			Logging::InfoWarningPrintf("VK: Failed to allocate ColorClip render target, aborting draw.");
			ReturnTextureToPool(primId);
			config.colclip_mode = GSColorClipMode::NoModify;
			return;
		}
		m_colorClipTarget = clip;
		if (rt->State() == GSTextureState::Defined)
		{
			rt->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
		}
		else if (rt->State() == GSTextureState::ClearPending)
		{
			// A pending clear is handed on instead of converting pixels: the new target inherits
			// the clear value, and step 19 scales it when the pass begins.
			clip->SetState(GSTextureState::ClearPending);
			clip->SetClearValueBits(rt->ClearValueBits());
			// Clearing depth now turns its load operation into a plain load, so step 19 need not
			// widen the pass to the whole target for the clear's sake.
			if (ds && ds->State() == GSTextureState::ClearPending && !(config.drawarea == whole))
				ds->CommitPendingClear();
		}
		drawColour = clip;
		// The shader reads the real target in slot 2. Step 16 leaves this binding alone, and step
		// 15 replaces it if it makes a copy.
		if (config.require_one_barrier && !m_features.texture_barrier)
		{
			PrepareSource(rt);
			SetTfxTexture(2, rt);
		}
	}
	const bool colourClip = clip != nullptr && drawColour == clip;
	key.Set(TfxPipelineKey::ColourAttachment, drawColour != nullptr);

	// 13. Slot 0 never samples a target the draw writes when the draw samples nothing.
	if (!tex && (m_tfx_textures[0] == rt || m_tfx_textures[0] == ds) && m_tfx_textures[0])
		SetTfxTexture(0, nullptr);

	// 14. Continue the open pass where the attachments allow it.
	const bool converting = colourClip && (config.colclip_mode == GSColorClipMode::ConvertOnly ||
											  config.colclip_mode == GSColorClipMode::ConvertAndResolve);
	// The conversion needs a pass that begins with the colour-clip target attached, so no open
	// pass is continued.
	if (converting)
	{
		EndRenderPass();
	}
	else if (InRenderPass())
	{
		GSTextureVK* const openColour = m_current_render_target;
		GSTextureVK* const openDepth = m_current_depth_target;
		// The open pass's feedback is added to what the draw reads, never put in its place: a draw
		// that reads its target where the open pass does not makes the binding below end that pass.
		const auto mergeColour = [&]() {
			if (m_current_feedback & FeedbackColour)
				key.Set(TfxPipelineKey::ColourFeedback, true);
		};
		const auto mergeDepth = [&]() {
			if (m_current_feedback & FeedbackDepthSampled)
				key.Set(TfxPipelineKey::DepthSampled, true);
			if (m_current_feedback & FeedbackDepth)
				key.Set(TfxPipelineKey::DepthFeedback, true);
		};
		if (!drawColour || drawColour != openColour)
		{
			// Depth matches but colour does not. A depth-only draw can then adopt the open colour
			// target, provided the sizes agree and the draw does not sample it. The pass stays
			// open where a different set of attachments would end it.
			if (drawDepth && openDepth == drawDepth)
			{
				if (!drawColour && !rovColour && openColour && openColour != tex && openColour->Size() == ds->Size())
				{
					drawColour = openColour;
					key.Set(TfxPipelineKey::ColourAttachment, true);
				}
				if (drawColour)
					mergeColour();
				mergeDepth();
			}
		}
		else
		{
			// The mirror case: a colour-only draw keeps the open pass's depth attached, under the
			// same conditions.
			if (!drawDepth && !rovDepth && openDepth && openDepth != tex && openDepth->Size() == drawColour->Size())
			{
				drawDepth = openDepth;
				key.Set(TfxPipelineKey::DepthAttachment, true);
			}
			mergeColour();
			if (drawDepth)
				mergeDepth();
		}
	}

	// 15. Without texture barriers a draw reading its target reads a copy of it.
	if (drawColour && config.require_one_barrier &&
		(ReadsColourTarget(config.ps, config.tex_hazard) ||
			(config.alpha_second_pass.enable && ReadsColourTarget(config.alpha_second_pass.ps, GSTextureHazard::NONE))) &&
		!m_features.texture_barrier)
	{
		copy = VK(AllocateTexture(size.width, size.height, 1, drawColour->Format(), true));
		if (abandonedAfterLoss())
			return;
		if (!copy)
		{
			Logging::InfoWarningPrintf("VK: Failed to allocate temp texture for RT copy.");
		}
		else
		{
			// A copy cannot be recorded inside a render pass.
			EndRenderPass();
			const auto copyArea = [&](const GSRect& area) {
				const GSRect snapped = SnapNearlyFullRect(whole, area);
				// Vulkan does not accept a copy of zero extent. Each area is copied to its own
				// position, so the shader can read at unchanged coordinates.
				if (AreaOf(snapped) != 0)
					CopyRegion(drawColour, copy, snapped, snapped.left, snapped.top);
			};
			if (config.tex_hazard == GSTextureHazard::NONE)
			{
				copyArea(config.drawarea);
			}
			else
			{
				const GSRect u = Union(config.drawarea, config.samplearea);
				// One copy of the box is used when it costs no more than two. Areas of 10 by 10 at
				// x 0 and x 5 give 150 against 200, so one copy; at x 0 and x 90 the box is 1000
				// pixels, so two.
				if (AreaOf(u) <= AreaOf(config.drawarea) + AreaOf(config.samplearea))
				{
					copyArea(u);
				}
				else
				{
					copyArea(config.drawarea);
					copyArea(config.samplearea);
				}
			}
			PrepareSource(copy);
			SetTfxTexture(2, copy);
			// The draw's own texture is the colour target here, so slot 0 must read the copy as
			// well.
			if (config.tex_hazard == GSTextureHazard::RT)
				SetTfxTexture(0, copy);
		}
	}

	// 16. The targets the shader reads while attached.
	if (drawColour && key.Has(TfxPipelineKey::ColourFeedback))
	{
		drawColour->SetUseCounter(CurrentFenceCounter());
		SetTfxTexture(2, drawColour);
		if (m_tfx_textures[5] == drawColour)
			SetTfxTexture(5, nullptr);
	}
	else if (!copy && !(colourClip && config.require_one_barrier && !m_features.texture_barrier))
	{
		// Reached only when neither step 12 nor step 15 filled the slot for this draw, so a target
		// left by an earlier draw does not stay bound.
		SetTfxTexture(2, nullptr);
	}
	if (drawDepth && key.Has(TfxPipelineKey::DepthFeedback))
	{
		drawDepth->SetUseCounter(CurrentFenceCounter());
		SetTfxTexture(4, drawDepth);
		if (m_tfx_textures[6] == drawDepth)
			SetTfxTexture(6, nullptr);
	}
	else
	{
		SetTfxTexture(4, nullptr);
	}

	// 17-18. Storage images, then the attachments.
	SetRovImages(rovColour, rovDepth, !config.ps.no_color, config.ps.rov_depth == GSRovDepthMode::READ_WRITE);
	// Taken after step 14 has merged the open pass's feedback. With the same attachments and
	// feedback the binding can keep that pass; a difference ends it, and step 19 begins another.
	const uint32_t feedback = FeedbackOfKey(key);
	BindRenderTargets(drawColour, drawDepth, config.scissor_rect, feedback);

	// 19. Begin a pass when none is open.
	if (!InRenderPass())
	{
		// Both are read before the loop below marks the targets Defined.
		const uint32_t colourLoad = LoadOpFor(drawColour);
		const uint32_t depthLoad = LoadOpFor(drawDepth);
		const bool stencil = config.destination_alpha == GSDestAlphaMode::Stencil;
		const bool depthRead = key.Has(TfxPipelineKey::DepthSampled) || key.Has(TfxPipelineKey::DepthFeedback);
		VkClearValue clears[2] = {};
		uint32_t clearCount = 0;
		if (drawColour)
		{
			// For these formats the clear value is a single depth number, which goes in the first
			// channel unscaled.
			if (drawColour->IsDepthStencil() || drawColour->Format() == GSTextureFormat::R32F)
			{
				clears[0].color.float32[0] = drawColour->ClearDepth();
			}
			else
			{
				clears[0].color = GSTextureVK::ColourClearValue(drawColour->ClearValueBits(), GSTextureFormat::RGBA8);
				if (colourClip)
				{
					// Full intensity, 1.0, becomes 1/257, which a 16-bit channel stores as 65535 /
					// 257 = 255, the number an 8-bit target holds. Alpha is left as it is.
					for (int c = 0; c < 3; c++)
						clears[0].color.float32[c] *= kColourClipClearScale;
				}
			}
			clearCount = colourLoad == kClear ? 1 : 0;
		}
		if (drawDepth)
		{
			// Clear values are indexed by attachment, so depth comes second behind a colour
			// attachment and first without one.
			clears[drawColour ? 1 : 0].depthStencil = {drawDepth->ClearDepth(), 0};
			// The count must reach the highest attachment that is cleared: a depth clear behind a
			// loaded colour target still needs two entries.
			if (depthLoad == kClear)
				clearCount = drawColour ? 2 : 1;
		}
		// A target converted and resolved by the same draw is needed only inside the draw's area.
		// A depth clear rules this out, because it has to reach the whole image.
		const bool partial = colourClip && depthLoad != kClear && config.colclip_mode == GSColorClipMode::ConvertAndResolve;
		const GSRect area = partial ? config.drawarea : whole;
		VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
		begin.renderPass = TfxRenderPass(TfxRenderPassIndex(drawColour != nullptr, drawDepth != nullptr, colourClip, stencil,
			key.Has(TfxPipelineKey::ColourFeedback), depthRead, drawColour ? colourLoad : kDontCare,
			drawDepth ? depthLoad : kDontCare));
		begin.framebuffer = m_current_framebuffer;
		begin.renderArea = {{area.left, area.top},
			{static_cast<uint32_t>(area.right - area.left), static_cast<uint32_t>(area.bottom - area.top)}};
		begin.clearValueCount = clearCount;
		begin.pClearValues = clears;
		// After this pass the contents exist, so a later pass loads them instead of repeating the
		// clear.
		for (GSTextureVK* target : {drawColour, drawDepth})
		{
			if (target && target->State() != GSTextureState::Defined)
				target->SetState(GSTextureState::Defined);
		}
		// If either object is missing no pass opens, and the later InRenderPass checks keep the
		// draw from being recorded.
		if (begin.renderPass && m_current_framebuffer)
		{
			vkCmdBeginRenderPass(m_current_command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
			m_current_render_pass = begin.renderPass;
			m_current_render_area = begin.renderArea;
			m_render_passes_since_submit++;
		}
	}

	// 20. Under a barrier, StencilOne starts every pixel of the area as passing.
	if (config.destination_alpha == GSDestAlphaMode::StencilOne && drawDepth && InRenderPass() && m_features.stencil_buffer)
	{
		VkClearAttachment attachment = {};
		// Only stencil is named, so depth is untouched and the depth value given below has no
		// effect.
		attachment.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
		attachment.clearValue.depthStencil = {0.0f, 1};
		const GSRect& a = config.drawarea;
		const VkClearRect rect = {{{a.left, a.top}, {static_cast<uint32_t>(std::max(a.right - a.left, 0)),
									  static_cast<uint32_t>(std::max(a.bottom - a.top, 0))}},
			0, 1};
		vkCmdClearAttachments(m_current_command_buffer, 1, &attachment, 1, &rect);
	}

	// 21. Conversion of the real target into the colour-clip target.
	bool converted = false;
	// Only a Defined target holds pixels to convert; a pending clear was already passed on in step
	// 12.
	if (converting && rt->State() == GSTextureState::Defined)
	{
		BindRenderTargets(clip, drawDepth, whole, feedback);
		PrepareSource(rt);
		SetUtilityTexture(rt, m_point_sampler);
		SetPipeline(ColourClipSetupPipeline(drawDepth != nullptr, key.Has(TfxPipelineKey::ColourFeedback)));
		// A target kept for later draws is converted whole, since they may touch any part. One
		// resolved by this draw needs only the draw's area. The scissor is opened for the quad and
		// then set back to the draw's own.
		DrawAreaQuad(config.colclip_mode == GSColorClipMode::ConvertOnly ? whole : config.drawarea, size);
		BindRenderTargets(clip, drawDepth, config.scissor_rect, feedback);
		converted = true;
	}

	// 22. Geometry, once for every pass of the draw.
	bool uploaded = true;
	// The geometry uploaded for the primitive-id image still serves, unless the conversion has
	// since drawn a utility quad.
	if (!primId || converted)
		uploaded = UploadDrawIndices(config);
	if (abandonedAfterLoss())
		return;

	if (uploaded && InRenderPass())
	{
		// Barriers are issued only for attachments the pipeline reads as feedback. The second
		// alpha pass uses the same two.
		GSTextureVK* const colourRead = key.Has(TfxPipelineKey::ColourFeedback) ? drawColour : nullptr;
		GSTextureVK* const depthRead = key.Has(TfxPipelineKey::DepthFeedback) ? drawDepth : nullptr;

		// A pass whose key has no pipeline is skipped; one without uniform space draws nothing.
		const auto pass = [&](const auto& draw) {
			// The key is read when the lambda runs, so each pass edits the shared key first and
			// then calls this.
			if (const VkPipeline pipeline = GetTfxPipeline(key))
			{
				SetPipeline(pipeline);
				if (ApplyTfxState() && !m_device_lost)
					draw();
			}
			else
			{
				m_skipped_tfx_draws++;
			}
		};

		// 23. Main pass.
		pass([&] { SendHwDraw(config, colourRead, depthRead, config.require_one_barrier, config.require_full_barrier); });

		// 24. Blend multi-pass.
		if (config.blend_multi_pass.enable)
		{
			const GSBlendSetup multi = config.blend_multi_pass.blend;
			if (multi.constant_enable && m_blend_constant != multi.constant)
			{
				m_blend_constant = multi.constant;
				m_dirty_flags |= DirtyFlagBlendConstant;
			}
			GSBlendSetup keyBlend = multi;
			// The blend constant is dynamic state, tracked above. Leaving it out of the key keeps
			// one pipeline valid for all its values.
			keyBlend.constant = 0;
			key.blend = keyBlend.key;
			GSPixelShaderKey ps = key.PixelSelector();
			ps.no_color1 = config.blend_multi_pass.no_color1;
			ps.blend_hw = config.blend_multi_pass.blend_hw;
			ps.dither = config.blend_multi_pass.dither;
			key.SetPixelSelector(ps);
			pass([&] { DrawIndexRange(config, 0, m_index_count); });
		}

		// 25. Alpha second pass.
		if (config.alpha_second_pass.enable)
		{
			if (!(config.alpha_second_pass.ps_aref == config.cb_ps.FogColor_AREF[3]))
			{
				config.cb_ps.FogColor_AREF[3] = config.alpha_second_pass.ps_aref;
				if (std::memcmp(m_pixel_constants.data(), &config.cb_ps, FragmentUniformBlockSize) != 0)
				{
					std::memcpy(m_pixel_constants.data(), &config.cb_ps, FragmentUniformBlockSize);
					m_dirty_flags |= DirtyFlagPixelUniforms;
				}
			}
			GSPixelShaderKey ps = config.alpha_second_pass.ps;
			// The second pass brings its own selector, which does not reflect the choice made in
			// step 10, so the colour-clip flag is set again.
			if (colourClip)
				ps.colclip_hw = 1;
			key.SetPixelSelector(ps);
			key.colormask = config.alpha_second_pass.colormask;
			key.dss = config.alpha_second_pass.dss.key;
			// Taken from the main configuration again, because the blend multi-pass may have
			// replaced the key's blend state.
			GSBlendSetup blend = config.blend;
			blend.constant = 0;
			key.blend = blend.key;
			pass([&] {
				SendHwDraw(config, colourRead, depthRead, config.alpha_second_pass.require_one_barrier,
					config.alpha_second_pass.require_full_barrier);
			});
		}
	}

	// 26. Temporaries of this draw.
	if (abandonedAfterLoss())
		return;
	// Returned only after all passes that read them have been recorded.
	ReturnTextureToPool(copy);
	ReturnTextureToPool(primId);

	// 27. Colour-clip bookkeeping and resolve.
	if (m_colorClipTarget)
	{
		config.colclip_update_area = Union(config.colclip_update_area, config.drawarea);
		if (config.colclip_mode == GSColorClipMode::ResolveOnly || config.colclip_mode == GSColorClipMode::ConvertAndResolve)
		{
			// The resolve quad covers everything drawn since the conversion. A held target may
			// have been drawn to under other scissors, so ResolveOnly opens the scissor to the
			// whole target; a single-draw target keeps the draw's scissor.
			ResolveColourClip(rt, drawDepth,
				config.colclip_mode == GSColorClipMode::ResolveOnly ? whole : config.scissor_rect, config.colclip_update_area);
		}
	}

	// 28.
	config.colclip_mode = GSColorClipMode::NoModify;
}
