// GSDeviceVK: the utility draw state. Target binding and the passes the stretches open, the
// vertex and index uploads (with the submission that makes room when a stream is full), and the
// dirty state recorded just before each draw.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Zero means no override, so VendorID reports the device's own ID.
uint32_t GSDeviceVK::s_vendor_id_override = 0;

namespace
{
	// The dirty bits the utility state records; the rest belong to the hardware draws.
	constexpr uint32_t kUtilityDirtyFlags = GSDeviceVK::DirtyFlagUtilityTexture | GSDeviceVK::DirtyFlagBlendConstant |
		GSDeviceVK::DirtyFlagLineWidth | GSDeviceVK::DirtyFlagIndexBuffer | GSDeviceVK::DirtyFlagViewport |
		GSDeviceVK::DirtyFlagScissor | GSDeviceVK::DirtyFlagPipeline;
	// The draw slots that read the colour and the depth target back.
	constexpr uint32_t kColourReadSlot = 2;
	// These numbers double as bit positions in m_dirty_flags: BindRenderTargets marks slot n with
	// 1u << n.
	constexpr uint32_t kDepthReadSlot = 4;
	constexpr uint32_t kSourceSlot = 0;

	GSSize SizeOf(const GSTextureVK* texture)
	{
		return {texture->Width(), texture->Height()};
	}
} // namespace

uint32_t GSDeviceVK::VendorID() const
{
	return s_vendor_id_override ? s_vendor_id_override : m_device_properties.vendorID;
}

void GSDeviceVK::SetVendorIDForTest(uint32_t vendor)
{
	s_vendor_id_override = vendor;
}

// Forgets what a fresh command buffer does not know. With the targets and the framebuffer cleared,
// the next BindRenderTargets takes its full path even for the same textures. The viewport, scissor
// and pipeline values are not reset here, since marking them dirty is enough to have them recorded
// again.
void GSDeviceVK::InvalidateCachedState()
{
	m_dirty_flags |= DirtyFlagsAfterSubmit;
	m_tfx_textures.fill(m_null_texture.get());
	m_current_render_target = nullptr;
	m_current_depth_target = nullptr;
	m_current_framebuffer = VK_NULL_HANDLE;
	m_current_render_pass = VK_NULL_HANDLE;
	m_current_feedback = 0;
	m_layout_kind = LayoutKind::None;
	// Push constants do not outlive their command buffer.
	m_utility_constants_pending = m_utility_constants_size != 0;
	// After a loss the new command buffer may not be recording.
	if (m_vertex_stream_buffer.IsValid() && m_current_command_buffer && !m_device_lost)
	{
		// The whole stream is bound at offset 0, and the draws find their data through
		// m_first_vertex. Uploads therefore need no new binding, even when the vertex size
		// changes.
		const VkBuffer buffer = m_vertex_stream_buffer.GetBuffer();
		const VkDeviceSize offset = 0;
		vkCmdBindVertexBuffers(m_current_command_buffer, 0, 1, &buffer, &offset);
	}
}

// Submits in the middle of a draw and puts the draw's surroundings back. Everything needed is
// copied to locals first, because the submission resets the members. The uploads call this when a
// stream is full, so the draw can go on as if nothing had happened.
void GSDeviceVK::ExecuteCommandBufferAndRestartRenderPass(bool wait, const char* reason)
{
	const VkRenderPass renderPass = m_current_render_pass;
	const VkFramebuffer framebuffer = m_current_framebuffer;
	const VkRect2D area = m_current_render_area;
	const GSRect scissor = m_scissor;
	GSTextureVK* const colour = m_current_render_target;
	GSTextureVK* const depth = m_current_depth_target;
	const uint32_t feedback = m_current_feedback;
	// A new command buffer starts with empty draw slots; the draw in progress still samples what it
	// bound (its own target among them when it reads the destination).
	const std::array<GSTextureVK*, NumTfxTextureSlots> textures = m_tfx_textures;

	// The reason goes in as an argument, so a percent sign in it is not read as a format.
	ExecuteCommandBufferForReason(wait, "%s", reason);
	// After a loss nothing is put back, and callers find no open render pass.
	if (m_device_lost)
		return;
	// The restored textures are now used by the new command buffer too, so they take its counter.
	// No null test is needed, because empty slots hold the null texture.
	for (GSTextureVK* texture : textures)
		texture->SetUseCounter(CurrentFenceCounter());
	m_tfx_textures = textures;
	// With no pass open before, the targets stay forgotten and the next BindRenderTargets sets
	// them up again.
	if (!renderPass)
		return;

	// The swap-chain image is no target of the binding cache: its pass goes on in its framebuffer.
	if (m_in_present)
		m_current_framebuffer = framebuffer;
	else
		BindRenderTargets(colour, depth, scissor, feedback);
	// What was drawn before the submission is kept: the restarted pass loads instead of clearing.
	const VkRenderPass restart = GetRenderPassForRestarting(renderPass);
	EndRenderPass();
	VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	begin.renderPass = restart;
	begin.framebuffer = m_current_framebuffer;
	begin.renderArea = area;
	vkCmdBeginRenderPass(m_current_command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
	m_current_render_pass = restart;
	m_current_render_area = area;
	m_render_passes_since_submit++;
	// The presentation's draws keep the viewport BeginPresent set, which the new command buffer
	// does not have.
	if (m_in_present)
	{
		SetPresentViewport(area.extent.width, area.extent.height);
		m_dirty_flags &= ~(DirtyFlagViewport | DirtyFlagScissor);
	}
}

// Makes the targets current and prepares the framebuffer, layouts, viewport and scissor, but never
// begins a pass. If targets and feedback are unchanged, an open pass normally goes on. If not, it
// is ended. Callers must therefore test InRenderPass afterwards and begin a pass themselves. With
// neither target, the null framebuffer is used.
void GSDeviceVK::BindRenderTargets(GSTextureVK* colour, GSTextureVK* depth, const GSRect& scissor, uint32_t feedback)
{
	const bool nvidia = VendorID() == NvidiaVendorID;
	if (colour != m_current_render_target || depth != m_current_depth_target || feedback != m_current_feedback ||
		!m_current_framebuffer)
	{
		EndRenderPass();
		const bool depthFeedback = (feedback & (FeedbackDepthSampled | FeedbackDepth)) != 0;
		if (colour)
			m_current_framebuffer = colour->GetLinkedFramebuffer(depth, (feedback & FeedbackColour) != 0, depthFeedback);
		else if (depth)
			m_current_framebuffer = depth->GetLinkedFramebuffer(nullptr, false, depthFeedback);
		else
			m_current_framebuffer = m_null_framebuffer;
	}
	else if (InRenderPass())
	{
		// The targets stay: their pending clears are carried out inside the open pass.
		VkClearAttachment attachments[2] = {};
		// Counts only the targets that need a clear, so the array has no gaps: a lone depth clear
		// goes into entry 0.
		uint32_t count = 0;
		for (GSTextureVK* target : {colour, depth})
		{
			if (!target)
				continue;
			if (target->State() == GSTextureState::Undefined)
			{
				// There is no clear to carry out and the open pass is about to draw here, so only
				// the state changes.
				target->SetState(GSTextureState::Defined);
				continue;
			}
			if (target->State() != GSTextureState::ClearPending)
				continue;
			if (nvidia)
			{
				// These GPUs clear faster through the next pass's load op: the clear stays pending.
				EndRenderPass();
				// Old and new layout are the same, so the image stays where it is. The state stays
				// ClearPending, which lets BeginRenderPassForStretch choose the clearing load op.
				target->TransitionSubresourcesToLayout(m_current_command_buffer, 0, 1, target->GetLayout(), target->GetLayout());
				continue;
			}
			VkClearAttachment& attachment = attachments[count++];
			if (target->IsDepthStencil())
			{
				attachment.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
				attachment.clearValue.depthStencil = {target->ClearDepth(), 0};
			}
			else
			{
				attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
				attachment.colorAttachment = 0;
				attachment.clearValue.color = target->ColourClearValue();
			}
			target->SetState(GSTextureState::Defined);
		}
		if (count != 0)
		{
			const GSTextureVK* const sized = colour ? colour : depth;
			const VkClearRect rect = {{{0, 0}, {static_cast<uint32_t>(sized->Width()), static_cast<uint32_t>(sized->Height())}}, 0, 1};
			vkCmdClearAttachments(m_current_command_buffer, count, attachments, 1, &rect);
		}
	}

	m_current_render_target = colour;
	m_current_depth_target = depth;
	m_current_feedback = feedback;

	// The layouts change only while no pass is open. In an open pass with unchanged targets they
	// were already set when the targets were bound.
	if (!InRenderPass())
	{
		// Moving a texture the draw slots hold changes the layout their descriptors name.
		const auto toFeedbackLayout = [this](GSTextureVK* target, GSTextureVK::Layout layout, uint32_t slot) {
			if (target->GetLayout() == layout)
				return;
			target->TransitionToLayout(layout);
			// The descriptor for this slot must be written again with the new layout. If the same
			// texture is also the draw's source, that slot's descriptor is out of date too.
			m_dirty_flags |= 1u << slot;
			if (m_tfx_textures[kSourceSlot] == target)
				m_dirty_flags |= 1u << kSourceSlot;
		};
		if (colour)
		{
			if (feedback & FeedbackColour)
			{
				if (nvidia)
					colour->CommitPendingClear();
				toFeedbackLayout(colour, GSTextureVK::Layout::FeedbackLoop, kColourReadSlot);
			}
			else
			{
				colour->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);
			}
		}
		if (depth)
		{
			if (feedback & FeedbackDepth)
				toFeedbackLayout(depth, GSTextureVK::Layout::FeedbackLoop, kDepthReadSlot);
			else if (feedback & FeedbackDepthSampled)
				toFeedbackLayout(depth, m_features.depth_feedback ? GSTextureVK::Layout::FeedbackLoop : GSTextureVK::Layout::General,
					kDepthReadSlot);
			else
				depth->TransitionToLayout(GSTextureVK::Layout::DepthStencilAttachment);
		}
	}

	// The colour target gives the size when there are two. With none, the scissor's far edges do:
	// a scissor of 0, 0, 640, 448 gives a 640 by 448 viewport.
	const GSTextureVK* const sized = colour ? colour : depth;
	const float width = static_cast<float>(sized ? sized->Width() : scissor.right);
	const float height = static_cast<float>(sized ? sized->Height() : scissor.bottom);
	const VkViewport viewport = {0.0f, 0.0f, width, height, 0.0f, 1.0f};
	// The struct is six floats without padding, so comparing bytes is enough. An unchanged
	// viewport is not recorded again.
	if (std::memcmp(&viewport, &m_viewport, sizeof(viewport)) != 0)
	{
		m_viewport = viewport;
		m_dirty_flags |= DirtyFlagViewport;
	}
	if (scissor != m_scissor)
	{
		m_scissor = scissor;
		m_dirty_flags |= DirtyFlagScissor;
	}
}

// Begins a pass over the bound framebuffer with the cheapest load op that keeps what is still
// needed. BindRenderTargets must come first, with this target. If the render pass or the
// framebuffer is missing, nothing is begun and the target's state is left alone, so callers check
// InRenderPass.
void GSDeviceVK::BeginRenderPassForStretch(GSTextureVK* target, const GSRect& full, const GSRect& draw, bool allowDiscard)
{
	// The order of the tests matters. On a 640 by 448 target with a pending clear, a draw over the
	// whole area may discard, because every pixel is replaced. A draw over the left half must use
	// the clear, or the right half would be left undefined. Defined contents are loaded.
	VkAttachmentLoadOp op = VK_ATTACHMENT_LOAD_OP_LOAD;
	if (allowDiscard && draw == full)
		op = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
	else if (target->State() == GSTextureState::ClearPending)
		op = VK_ATTACHMENT_LOAD_OP_CLEAR;
	else if (target->State() == GSTextureState::Undefined)
		op = VK_ATTACHMENT_LOAD_OP_DONT_CARE;

	const auto pick = [op](FixedRenderPass load, FixedRenderPass clear, FixedRenderPass discard) {
		return op == VK_ATTACHMENT_LOAD_OP_LOAD ? load : (op == VK_ATTACHMENT_LOAD_OP_CLEAR ? clear : discard);
	};
	VkClearValue clear = {};
	VkRenderPass renderPass;
	if (target->IsDepthStencil())
	{
		renderPass = GetFixedRenderPass(
			pick(FixedRenderPass::UtilityDepthLoad, FixedRenderPass::UtilityDepthClear, FixedRenderPass::UtilityDepthDiscard));
		clear.depthStencil = {target->ClearDepth(), 0};
	}
	else
	{
		// Each format keeps its own clear word: a float for R32F, integers for the integer formats.
		clear.color = target->ColourClearValue();
		renderPass = target->Format() == GSTextureFormat::RGBA8 ?
						 GetFixedRenderPass(pick(FixedRenderPass::UtilityColourLoad, FixedRenderPass::UtilityColourClear,
							 FixedRenderPass::UtilityColourDiscard)) :
						 GetRenderPass(target->GetVkFormat(), VK_FORMAT_UNDEFINED, op, VK_ATTACHMENT_STORE_OP_STORE,
							 VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
							 VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false);
	}
	if (!renderPass || !m_current_framebuffer)
		return;
	// The pass about to begin uses up a pending clear, so the state changes only once nothing can
	// stop it from beginning.
	target->SetState(GSTextureState::Defined);

	const VkRect2D area = {{full.left, full.top},
		{static_cast<uint32_t>(full.right - full.left), static_cast<uint32_t>(full.bottom - full.top)}};
	VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	begin.renderPass = renderPass;
	begin.framebuffer = m_current_framebuffer;
	begin.renderArea = area;
	// The clear value is filled in for every load op but handed over only for the clearing one.
	begin.clearValueCount = op == VK_ATTACHMENT_LOAD_OP_CLEAR ? 1 : 0;
	begin.pClearValues = &clear;
	vkCmdBeginRenderPass(m_current_command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
	m_current_render_pass = renderPass;
	m_current_render_area = area;
	m_render_passes_since_submit++;
}

// Unlike BeginRenderPassForStretch, this leaves the load op to the caller's choice of pass. The
// target only supplies the render area and its state is not changed, so a caller passing a clear
// value has to track that itself.
void GSDeviceVK::BeginFixedRenderPass(FixedRenderPass pass, GSTextureVK* target, const VkClearValue* clear)
{
	const VkRenderPass renderPass = GetFixedRenderPass(pass);
	if (!renderPass || !m_current_framebuffer)
		return;
	const VkRect2D area = {{0, 0}, {static_cast<uint32_t>(target->Width()), static_cast<uint32_t>(target->Height())}};
	VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	begin.renderPass = renderPass;
	begin.framebuffer = m_current_framebuffer;
	begin.renderArea = area;
	begin.clearValueCount = clear ? 1 : 0;
	begin.pClearValues = clear;
	vkCmdBeginRenderPass(m_current_command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
	m_current_render_pass = renderPass;
	m_current_render_area = area;
	m_render_passes_since_submit++;
}

// Makes a texture ready for sampling. This can end the open pass, so it has to happen before the
// pass for the draw is begun, as DrawStretchQuad does.
void GSDeviceVK::PrepareSource(GSTextureVK* texture)
{
	texture->CommitPendingClear();
	// The null texture stays in the general layout, where the storage slots need it and
	// sampling works as well.
	if (texture != m_null_texture.get() && texture->GetLayout() != GSTextureVK::Layout::ShaderReadOnly)
	{
		EndRenderPass();
		texture->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
	}
	texture->SetUseCounter(CurrentFenceCounter());
}

// Only notes the choice, and ApplyFixedState binds it before the draw. Null is accepted:
// DrawUtilityQuad then draws nothing.
void GSDeviceVK::SetPipeline(VkPipeline pipeline)
{
	if (m_current_pipeline == pipeline)
		return;
	m_current_pipeline = pipeline;
	m_dirty_flags |= DirtyFlagPipeline;
}

void GSDeviceVK::SetUtilityTexture(GSTextureVK* texture, VkSampler sampler)
{
	SetUtilityTexture(texture);
	if (m_utility_sampler != sampler)
	{
		m_utility_sampler = sampler;
		m_dirty_flags |= DirtyFlagUtilityTexture;
	}
}

// Keeps a copy, so the data need not outlive the call and can be pushed again in a later command
// buffer. Anything beyond UtilityPushConstantSize is cut off.
void GSDeviceVK::SetUtilityConstants(const void* data, uint32_t size)
{
	size = std::min(size, UtilityPushConstantSize);
	std::memcpy(m_utility_constants.data(), data, size);
	m_utility_constants_size = size;
	m_utility_constants_pending = true;
}

// Records what changed since the last utility draw. It must run after the uploads and directly
// before the draw, because a submission in between would start a command buffer without this
// state.
void GSDeviceVK::ApplyUtilityState()
{
	const VkCommandBuffer cmd = m_current_command_buffer;
	// The constants have their own flag outside the dirty bits, so they are dealt with before the
	// early return below.
	if (m_utility_constants_pending)
	{
		m_utility_constants_pending = false;
		vkCmdPushConstants(cmd, m_utility_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
			m_utility_constants_size, m_utility_constants.data());
	}
	if ((m_dirty_flags & kUtilityDirtyFlags) == 0 && m_layout_kind == LayoutKind::Utility)
		return;
	const uint32_t dirty = m_dirty_flags;
	// Only the utility bits are cleared. Bits that belong to the hardware draws stay set until
	// those draws record them.
	m_dirty_flags &= ~kUtilityDirtyFlags;

	// After draws with another pipeline layout the pushed descriptor cannot be relied on, so it is
	// pushed again even if texture and sampler are unchanged.
	if (m_layout_kind != LayoutKind::Utility || (dirty & DirtyFlagUtilityTexture))
	{
		m_layout_kind = LayoutKind::Utility;
		GSTextureVK* const texture = m_utility_texture ? m_utility_texture : m_null_texture.get();
		texture->SetUseCounter(CurrentFenceCounter());
		const VkDescriptorImageInfo image = {m_utility_sampler, texture->GetView(), texture->GetVkLayout()};
		VkWriteDescriptorSet write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
		write.dstBinding = 0;
		write.descriptorCount = 1;
		write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
		write.pImageInfo = &image;
		vkCmdPushDescriptorSetKHR(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_utility_pipeline_layout, 0, 1, &write);
	}
	ApplyFixedState(dirty);
}

void GSDeviceVK::ApplyFixedState(uint32_t dirty)
{
	const VkCommandBuffer cmd = m_current_command_buffer;
	if (dirty & DirtyFlagIndexBuffer)
		vkCmdBindIndexBuffer(cmd, m_bound_index_buffer, 0, VK_INDEX_TYPE_UINT16);
	// With no pipeline there is nothing to bind, and SetPipeline sets the flag again when one
	// arrives.
	if ((dirty & DirtyFlagPipeline) && m_current_pipeline)
		vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_current_pipeline);
	if (dirty & DirtyFlagViewport)
		vkCmdSetViewport(cmd, 0, 1, &m_viewport);
	if (dirty & DirtyFlagScissor)
	{
		// A reversed scissor becomes empty. Without the limit, left 20 and right 10 would give
		// -10, which as an unsigned width is 4294967286.
		const VkRect2D rect = {{m_scissor.left, m_scissor.top},
			{static_cast<uint32_t>(std::max(m_scissor.right - m_scissor.left, 0)),
				static_cast<uint32_t>(std::max(m_scissor.bottom - m_scissor.top, 0))}};
		vkCmdSetScissor(cmd, 0, 1, &rect);
	}
	if (dirty & DirtyFlagBlendConstant)
	{
		// 128 stands for 1.0, so 64 gives 0.5 and values above 128 give factors greater than one.
		const float value = static_cast<float>(m_blend_constant) / 128.0f;
		const float constants[4] = {value, value, value, value};
		vkCmdSetBlendConstants(cmd, constants);
	}
	if (dirty & DirtyFlagLineWidth)
		vkCmdSetLineWidth(cmd, m_line_width);
}

// Copies the vertices into the stream and notes where the draw starts. The caller must have its
// targets bound and any pass open already, since a full stream leads to a submission that restores
// them. The stride must not be zero.
bool GSDeviceVK::IASetVertexBuffer(const void* data, uint32_t stride, uint32_t count, uint32_t multiple)
{
	const uint32_t size = stride * count;
	if (!m_vertex_stream_buffer.ReserveMemory(size, stride * multiple))
	{
		// The submission makes room and is tried once. If the reservation still fails, the false
		// result tells the caller to skip the draw.
		ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to vertex buffer");
		if (!m_vertex_stream_buffer.ReserveMemory(size, stride * multiple))
		{
			ReportAssertionFailure("GS/Renderers/Vulkan/GSDeviceVK", __LINE__, "GSDeviceVK::IASetVertexBuffer",
				"Failed to reserve space for vertices");
			return false;
		}
	}
	// The draw counts in vertices, not bytes: offset 96 with a stride of 32 is vertex 3. This is
	// exact only at a multiple of the stride, hence the stride in the reservation.
	m_first_vertex = m_vertex_stream_buffer.GetCurrentOffset() / stride;
	m_vertex_count = count;
	std::memcpy(m_vertex_stream_buffer.GetCurrentHostPointer(), data, size);
	m_vertex_stream_buffer.CommitMemory(size);
	return true;
}

// Works like the vertex upload, with 16-bit indices. The offset is turned into an index number, so
// byte 24 is index 12.
bool GSDeviceVK::UploadIndices(const uint16_t* data, uint32_t count)
{
	const uint32_t size = count * sizeof(uint16_t);
	if (!m_index_stream_buffer.ReserveMemory(size, sizeof(uint16_t)))
	{
		ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to index buffer");
		if (!m_index_stream_buffer.ReserveMemory(size, sizeof(uint16_t)))
		{
			ReportAssertionFailure("GS/Renderers/Vulkan/GSDeviceVK", __LINE__, "GSDeviceVK::UploadIndices",
				"Failed to reserve space for indices");
			return false;
		}
	}
	m_first_index = m_index_stream_buffer.GetCurrentOffset() / sizeof(uint16_t);
	m_index_count = count;
	std::memcpy(m_index_stream_buffer.GetCurrentHostPointer(), data, size);
	m_index_stream_buffer.CommitMemory(size);
	// Offsets are carried by m_first_index, so the buffer is bound again only when the buffer
	// itself changes or a new command buffer marks it dirty.
	if (m_bound_index_buffer != m_index_stream_buffer.GetBuffer())
	{
		m_bound_index_buffer = m_index_stream_buffer.GetBuffer();
		m_dirty_flags |= DirtyFlagIndexBuffer;
	}
	return true;
}

void GSDeviceVK::DrawUtilityQuad(const GSRectF& sourceRect, const GSRectF& destinationRect, const GSSize& size)
{
	// A pipeline that could not be made (logged where it failed) draws nothing rather than leave
	// the draw to whatever pipeline is bound.
	if (!m_current_pipeline)
		return;
	// Positions go to clip space with y as 1 - 2y/H, which the shared vertex stage turns the right
	// way up.
	UtilityVertex vertices[4];
	GSStretchStrip::WriteQuad(vertices, sourceRect, destinationRect, size.width, size.height);
	// The upload comes before the state because it may submit. State recorded first would stay
	// behind in the old command buffer.
	if (!IASetVertexBuffer(vertices, sizeof(UtilityVertex), 4, 1))
		return;
	ApplyUtilityState();
	GSLivePerfCounters[GSPerfCounters::DrawCalls]++;
	vkCmdDraw(m_current_command_buffer, m_vertex_count, 1, m_first_vertex, 0);
}

// The steps run in a fixed order: the source first, as its layout change may end a pass, then the
// targets and the pass, then the quad. A null source samples the null texture. A null target means
// the swap chain, whose pass must already be open because none is begun for it here.
void GSDeviceVK::DrawStretchQuad(GSTextureVK* source, const GSRectF& sourceRect, GSTextureVK* target,
	const GSRectF& destinationRect, VkPipeline pipeline, bool linear, bool allowDiscard)
{
	GSTextureVK* const sampled = source ? source : m_null_texture.get();
	PrepareSource(sampled);
	SetUtilityTexture(sampled, linear ? m_linear_sampler : m_point_sampler);
	SetPipeline(pipeline);

	const GSSize size = target ? SizeOf(target) :
								 GSSize{static_cast<int32_t>(m_window.surfaceWidth), static_cast<int32_t>(m_window.surfaceHeight)};
	// The cast drops the fraction before the limits apply: 100.7 becomes 100, -5.0 becomes 0, and
	// 700.0 on a 640 wide target becomes 640.
	const auto clampTo = [](float value, int32_t limit) {
		return std::clamp(static_cast<int32_t>(value), 0, limit);
	};
	const GSRect scissor = {clampTo(destinationRect.left, size.width), clampTo(destinationRect.top, size.height),
		clampTo(destinationRect.right, size.width), clampTo(destinationRect.bottom, size.height)};

	if (target)
	{
		const bool depth = target->IsDepthStencil();
		BindRenderTargets(depth ? nullptr : target, depth ? target : nullptr, scissor, 0);
		// A clear still pending must go through a load op, so the pass is ended and a new one
		// begun below.
		if (InRenderPass() && target->State() == GSTextureState::ClearPending)
			EndRenderPass();
		if (!InRenderPass())
			BeginRenderPassForStretch(target, {0, 0, size.width, size.height}, scissor, allowDiscard);
	}
	else
	{
		// The swap-chain pass keeps the viewport and scissor the presentation set.
		m_dirty_flags &= ~(DirtyFlagViewport | DirtyFlagScissor);
	}
	// Reached when the pass could not be made, or when there is no target and no presentation pass
	// is open. Drawing outside a pass is not allowed in Vulkan.
	if (!InRenderPass())
	{
		Logging::InfoErrorPrintf("VK: No render pass to draw a stretch into");
		return;
	}

	GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
	DrawUtilityQuad(sourceRect, destinationRect, size);
}
