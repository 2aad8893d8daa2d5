// GSDeviceVK: the fixed objects of creation (null texture and framebuffer, layouts, stream
// buffers, the sprite index buffer and the persistent uniform set), the open render pass, the
// command-buffer executions on the way, the texture bindings, and the texture slots.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSDownloadTextureVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "core/Host.h"

#include "common/Logging.h"

#include <cstdarg>

// Creates and destroys the Vulkan objects that outlive single draws, and tracks which textures,
// targets and render pass are current. Creation has an order: layouts and stream buffers come
// before the persistent descriptor set that points at them, and the null texture before
// SetInitialState, which binds it. SetTfxTexture and SetUtilityTexture record no commands; they
// replace a pointer and set a bit in m_dirty_flags. A submission made here first closes the open
// pass, since a command buffer cannot end inside one. Samplers are made on demand and kept by
// selector until DestroySamplers.
uint32_t GSDeviceVK::s_texture_upload_buffer_size = 0;
uint32_t GSDeviceVK::s_vertex_buffer_size = 0;
uint32_t GSDeviceVK::s_uniform_buffer_size = 0;

// Read once in CreateBuffers, so it must be set before the device creates its buffers. Zero
// restores the default size; the next two setters work the same way.
void GSDeviceVK::SetTextureUploadBufferSizeForTest(uint32_t size)
{
	s_texture_upload_buffer_size = size;
}

void GSDeviceVK::SetVertexBufferSizeForTest(uint32_t size)
{
	s_vertex_buffer_size = size;
}

// One value sizes both the vertex and the fragment uniform buffer.
void GSDeviceVK::SetUniformBufferSizeForTest(uint32_t size)
{
	s_uniform_buffer_size = size;
}

// Makes the 1x1 texture that stands in for an empty slot. The clear is only recorded, so this
// needs an open command buffer with no render pass active, and the texel is defined once that
// buffer has executed.
bool GSDeviceVK::CreateNullTexture()
{
	m_null_texture = GSTextureVK::Create(*this, KindRenderTarget | KindFeedback | KindStorage, GSTextureFormat::RGBA8, 1, 1, 1);
	if (!m_null_texture)
		return false;

	const VkCommandBuffer commandBuffer = m_current_command_buffer;
	// vkCmdClearColorImage takes the image in the transfer-destination layout, the one named in
	// the call below.
	m_null_texture->TransitionToLayout(commandBuffer, GSTextureVK::Layout::ClearDst);
	const VkClearColorValue black = {};
	const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	vkCmdClearColorImage(commandBuffer, m_null_texture->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
	// The general layout serves sampling as well as storage access, so the one texture fits either
	// kind of binding.
	m_null_texture->TransitionToLayout(commandBuffer, GSTextureVK::Layout::General);
	return true;
}

// With no attachments to take a size from, the width and height given here bound the area that can
// be drawn. The render pass stays in the cache, but the framebuffer is not tracked here; the
// device's own is held in m_null_framebuffer.
VkFramebuffer GSDeviceVK::CreateNullFramebuffer(uint32_t width, uint32_t height)
{
	const VkRenderPass renderPass = GetRenderPass(VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false);
	if (!renderPass)
		return VK_NULL_HANDLE;
	Vulkan::FramebufferBuilder builder;
	builder.SetRenderPass(renderPass);
	builder.SetSize(width, height, 1);
	return builder.Create(m_device);
}

// Both builders are reused for several layouts, which relies on each Create leaving its builder
// empty; otherwise binding 0 would appear twice. On failure the layouts made so far stay in their
// members for DestroyFixedObjects.
bool GSDeviceVK::CreatePipelineLayouts()
{
	Vulkan::DescriptorSetLayoutBuilder setBuilder;
	Vulkan::PipelineLayoutBuilder layoutBuilder;

	// Push descriptors are written straight into the command buffer, so no set is allocated from a
	// pool for them.
	setBuilder.SetPushFlag();
	setBuilder.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	if (!(m_utility_set_layout = setBuilder.Create(m_device)))
		return false;
	layoutBuilder.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, UtilityPushConstantSize);
	layoutBuilder.AddDescriptorSet(m_utility_set_layout);
	if (!(m_utility_pipeline_layout = layoutBuilder.Create(m_device)))
		return false;

	// Dynamic uniform buffers take their offset when the set is bound. One set can thus serve each
	// block written along the stream buffers.
	setBuilder.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT);
	setBuilder.AddBinding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	// Bindings 2 and 3 exist under the same feature tests that CreatePersistentDescriptorSets uses
	// for its writes. A write to a binding the layout lacks is invalid, so change both together.
	if (m_features.vs_expand)
		setBuilder.AddBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
	if (m_features.aa1_emulation)
		setBuilder.AddBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
	if (!(m_tfx_uniform_set_layout = setBuilder.Create(m_device)))
		return false;

	// The shader reads its own target as an input attachment unless it samples it in the
	// feedback-loop layout.
	const VkDescriptorType readBack =
		(m_features.texture_barrier && (m_features.framebuffer_fetch || !m_optional_extensions.attachment_feedback_loop_layout)) ?
			VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT :
			// Taken without texture barriers, or when the loop-layout extension is present and
			// framebuffer fetch is not. With barriers, the choice has to agree with asInput in
			// GetRenderPassForKey.
			VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
	// Vulkan allows one push-descriptor set per pipeline layout, so the textures use it and the
	// uniforms get an allocated set.
	setBuilder.SetPushFlag();
	setBuilder.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	setBuilder.AddBinding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	setBuilder.AddBinding(2, readBack, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	setBuilder.AddBinding(3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	// The shader fetches depth from a sampled image on every path.
	setBuilder.AddBinding(4, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	setBuilder.AddBinding(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	setBuilder.AddBinding(6, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	if (!(m_tfx_texture_set_layout = setBuilder.Create(m_device)))
		return false;

	// The order of the calls sets the numbers the shaders use: uniforms are set 0, textures set 1.
	layoutBuilder.AddDescriptorSet(m_tfx_uniform_set_layout);
	layoutBuilder.AddDescriptorSet(m_tfx_texture_set_layout);
	if (m_features.vs_expand)
		layoutBuilder.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT, 0, ExpandPushConstantSize);
	return (m_tfx_pipeline_layout = layoutBuilder.Create(m_device)) != VK_NULL_HANDLE;
}

// Stops at the first buffer that fails, so one message is reported, and leaves the earlier ones
// for DestroyFixedObjects. The feature flags must be final, since they decide usages and sizes.
bool GSDeviceVK::CreateBuffers()
{
	const auto create = [](VKStreamBuffer& buffer, VkBufferUsageFlags usage, uint32_t size, const char* message) {
		if (buffer.Create(usage, size))
			return true;
		Host::ReportErrorAsync("GS", message);
		return false;
	};
	const uint32_t uploadSize = s_texture_upload_buffer_size ? s_texture_upload_buffer_size : TextureUploadBufferSize;
	const uint32_t vertexSize = s_vertex_buffer_size ? s_vertex_buffer_size : VertexBufferSize;
	// With vs_expand the vertex shader fetches vertices itself through binding 2, hence the
	// storage usage. Without aa1_emulation nothing binds the expansion index buffer at binding 3,
	// and it shrinks to 4 bytes, as Vulkan does not allow a size of zero.
	if (!create(m_vertex_stream_buffer,
			VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | (m_features.vs_expand ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT : 0), vertexSize,
			"Failed to allocate vertex buffer") ||
		!create(m_index_stream_buffer, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, IndexBufferSize, "Failed to allocate index buffer") ||
		!create(m_vertex_shader_index_buffer, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
			m_features.aa1_emulation ? VertexShaderIndexBufferSize : 4, "Failed to allocate expansion index buffer (VS resource)") ||
		!create(m_vertex_uniform_stream_buffer, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
			s_uniform_buffer_size ? s_uniform_buffer_size : VertexUniformBufferSize,
			"Failed to allocate vertex uniform buffer") ||
		!create(m_fragment_uniform_stream_buffer, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
			s_uniform_buffer_size ? s_uniform_buffer_size : FragmentUniformBufferSize,
			"Failed to allocate fragment uniform buffer") ||
		!create(m_texture_stream_buffer, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, uploadSize, "Failed to allocate texture upload buffer"))
		return false;

	// These indices never change, so they are written once while the buffer is created.
	// ExpandIndexBufferSize must cover QuadIndexCount 16-bit entries.
	if (!AllocatePreinitializedGPUBuffer(ExpandIndexBufferSize, &m_expand_index_buffer, &m_expand_index_allocation,
			[](void* data) { BuildQuadIndexList(std::span<uint16_t, QuadIndexCount>(static_cast<uint16_t*>(data), QuadIndexCount)); }))
	{
		Host::ReportErrorAsync("GS", "Failed to allocate expansion index buffer");
		return false;
	}

	// Makes the stream buffer the current index buffer and flags it, so that it is bound to the
	// command buffer before it is used.
	if (m_bound_index_buffer != m_index_stream_buffer.GetBuffer())
	{
		m_bound_index_buffer = m_index_stream_buffer.GetBuffer();
		m_dirty_flags |= DirtyFlagIndexBuffer;
	}
	return true;
}

// The set is written once and holds the buffer handles themselves. Recreating a stream buffer
// means writing the set again.
bool GSDeviceVK::CreatePersistentDescriptorSets()
{
	VkDescriptorSetAllocateInfo allocate = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
	allocate.descriptorPool = m_global_descriptor_pool;
	allocate.descriptorSetCount = 1;
	allocate.pSetLayouts = &m_tfx_uniform_set_layout;
	// The handle is nulled on failure so that DestroyFixedObjects does not try to free it.
	if (vkAllocateDescriptorSets(m_device, &allocate, &m_tfx_uniform_descriptor_set) != VK_SUCCESS)
	{
		m_tfx_uniform_descriptor_set = VK_NULL_HANDLE;
		return false;
	}

	Vulkan::DescriptorSetUpdateBuilder writes;
	// The range covers one block at offset 0, and the dynamic offset moves that window. An offset
	// of 512 exposes VertexUniformBlockSize bytes from byte 512.
	writes.AddBufferDescriptorWrite(m_tfx_uniform_descriptor_set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
		m_vertex_uniform_stream_buffer.GetBuffer(), 0, VertexUniformBlockSize);
	writes.AddBufferDescriptorWrite(m_tfx_uniform_descriptor_set, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
		m_fragment_uniform_stream_buffer.GetBuffer(), 0, FragmentUniformBlockSize);
	// Storage bindings have no dynamic offset here, so the whole buffer is exposed. Its size is
	// asked of the buffer because SetVertexBufferSizeForTest can change it.
	if (m_features.vs_expand)
		writes.AddBufferDescriptorWrite(m_tfx_uniform_descriptor_set, 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
			m_vertex_stream_buffer.GetBuffer(), 0, m_vertex_stream_buffer.GetCurrentSize());
	if (m_features.aa1_emulation)
		writes.AddBufferDescriptorWrite(m_tfx_uniform_descriptor_set, 3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
			m_vertex_shader_index_buffer.GetBuffer(), 0, VertexShaderIndexBufferSize);
	writes.Update(m_device);
	return true;
}

// The GPU must have finished with these objects, and the device, allocator and global descriptor
// pool must still exist. Handles destroyed directly here are tested first and reset afterwards, so
// the function also follows a creation that stopped halfway.
void GSDeviceVK::DestroyFixedObjects()
{
	// Nothing may point at the textures that go now.
	m_tfx_textures = {};
	m_utility_texture = nullptr;
	m_current_render_target = nullptr;
	m_current_depth_target = nullptr;
	m_current_framebuffer = VK_NULL_HANDLE;
	// The pass is only forgotten; no vkCmdEndRenderPass is recorded.
	m_current_render_pass = VK_NULL_HANDLE;

	DestroyTfxObjects();
	DestroyPipelines();
	VKShaderCache::Destroy();
	DestroySamplers();

	if (m_tfx_uniform_descriptor_set)
	{
		vkFreeDescriptorSets(m_device, m_global_descriptor_pool, 1, &m_tfx_uniform_descriptor_set);
		m_tfx_uniform_descriptor_set = VK_NULL_HANDLE;
	}
	m_vertex_stream_buffer.Destroy(false);
	m_index_stream_buffer.Destroy(false);
	m_vertex_shader_index_buffer.Destroy(false);
	m_vertex_uniform_stream_buffer.Destroy(false);
	m_fragment_uniform_stream_buffer.Destroy(false);
	m_texture_stream_buffer.Destroy(false);
	// Forgetting the handle makes the comparison in CreateBuffers fail next time, so a new index
	// buffer is flagged for binding even if it gets the same handle value.
	m_bound_index_buffer = VK_NULL_HANDLE;
	if (m_expand_index_buffer)
	{
		vmaDestroyBuffer(m_allocator, m_expand_index_buffer, m_expand_index_allocation);
		m_expand_index_buffer = VK_NULL_HANDLE;
		m_expand_index_allocation = nullptr;
	}

	for (VkPipelineLayout* layout : {&m_utility_pipeline_layout, &m_tfx_pipeline_layout})
	{
		if (*layout)
			vkDestroyPipelineLayout(m_device, *layout, nullptr);
		*layout = VK_NULL_HANDLE;
	}
	for (VkDescriptorSetLayout* layout : {&m_utility_set_layout, &m_tfx_uniform_set_layout, &m_tfx_texture_set_layout})
	{
		if (*layout)
			vkDestroyDescriptorSetLayout(m_device, *layout, nullptr);
		*layout = VK_NULL_HANDLE;
	}

	if (m_null_framebuffer)
	{
		vkDestroyFramebuffer(m_device, m_null_framebuffer, nullptr);
		m_null_framebuffer = VK_NULL_HANDLE;
	}
	if (m_null_texture)
	{
		m_null_texture->Destroy(false);
		m_null_texture.reset();
	}

	// The cache owns the passes. The two tables below hold copies of its handles and are merely
	// emptied.
	for (const auto& [key, renderPass] : m_render_pass_cache)
		vkDestroyRenderPass(m_device, renderPass, nullptr);
	m_render_pass_cache.clear();
	m_tfx_render_passes = {};
	m_fixed_render_passes = {};
	m_tfx_source.clear();
}

// ------------------------------------------------------------------------------------------------
// The open render pass and executions of the command buffer on the way.

void GSDeviceVK::EndRenderPass()
{
	// Does nothing when no pass is open, so callers need not check first.
	if (!m_current_render_pass)
		return;
	m_current_render_pass = VK_NULL_HANDLE;
	GSLivePerfCounters[GSPerfCounters::RenderPasses]++;
	vkCmdEndRenderPass(m_current_command_buffer);
}

// Submits the work recorded so far and logs why, with a printf-style reason. The render pass is
// closed and not reopened here, so a caller in the middle of drawing has to begin one again.
void GSDeviceVK::ExecuteCommandBufferForReason(bool wait, const char* reason, ...)
{
	std::va_list args;
	va_start(args, reason);
	// A longer reason is cut to 255 characters and its terminator.
	char text[256];
	std::vsnprintf(text, sizeof(text), reason, args);
	va_end(args);
	Logging::InfoWarningPrintf("VK: Executing command buffer due to '%s'", text);

	EndRenderPass();
	// Without wait the call returns after submitting. With it, HWSpinCPUForReadbacks picks busy
	// waiting over sleeping.
	FlushCommandBuffer(!wait ? WaitType::None : (m_options.HWSpinCPUForReadbacks ? WaitType::Spin : WaitType::Sleep));
}

// Waits in either mode, since the caller is about to read what the GPU wrote. The readback is
// noted after the flush, so if the spin timer had run out, it is armed for later submissions and
// not for this one.
void GSDeviceVK::ExecuteCommandBufferForReadback()
{
	EndRenderPass();
	FlushCommandBuffer(m_options.HWSpinCPUForReadbacks ? WaitType::Spin : WaitType::Sleep);
	NoteReadbackForSpin();
}

// ------------------------------------------------------------------------------------------------
// Texture bindings.

void GSDeviceVK::SetTfxTexture(uint32_t slot, GSTextureVK* texture)
{
	// A null pointer becomes the null texture, which gives the slot a valid image to describe.
	GSTextureVK* const bound = texture ? texture : m_null_texture.get();
	if (m_tfx_textures[slot] == bound)
		return;
	m_tfx_textures[slot] = bound;
	// The low bits of m_dirty_flags are the texture slots: slot 2 sets bit 2, value 4. Other dirty
	// flags must stay clear of the first NumTfxTextureSlots bits.
	m_dirty_flags |= 1u << slot;
}

// Unlike SetTfxTexture, this stores a null pointer as it is.
void GSDeviceVK::SetUtilityTexture(GSTextureVK* texture)
{
	if (m_utility_texture == texture)
		return;
	m_utility_texture = texture;
	m_dirty_flags |= DirtyFlagUtilityTexture;
}

// Only records the targets. An open render pass goes on with its old framebuffer, so a caller that
// changes targets must end the pass itself.
void GSDeviceVK::SetCurrentTargets(GSTextureVK* colour, GSTextureVK* depth, VkFramebuffer framebuffer)
{
	m_current_render_target = colour;
	m_current_depth_target = depth;
	m_current_framebuffer = framebuffer;
}

// Drops each reference the device holds to a texture that is about to go away. The texture must
// not be null: null would match an unused target and close the pass.
void GSDeviceVK::UnbindTexture(GSTextureVK* texture)
{
	// The null texture itself leaves its slots empty.
	GSTextureVK* const replacement = texture == m_null_texture.get() ? nullptr : m_null_texture.get();
	for (uint32_t slot = 0; slot < NumTfxTextureSlots; slot++)
	{
		if (m_tfx_textures[slot] == texture)
		{
			m_tfx_textures[slot] = replacement;
			m_dirty_flags |= 1u << slot;
		}
	}
	if (m_utility_texture == texture)
	{
		m_utility_texture = replacement;
		m_dirty_flags |= DirtyFlagUtilityTexture;
	}
	// A framebuffer joins both attachments, so losing one target drops the pair. The pass is ended
	// while its framebuffer is still the current one.
	if (m_current_render_target == texture || m_current_depth_target == texture)
	{
		EndRenderPass();
		m_current_render_target = nullptr;
		m_current_depth_target = nullptr;
		m_current_framebuffer = VK_NULL_HANDLE;
	}
}

// ------------------------------------------------------------------------------------------------
// Samplers and the initial state.

VkSampler GSDeviceVK::GetSampler(uint32_t selector)
{
	// Bits 0 and 1 select repeat in U and V, bit 2 linear magnification, bits 3 to 5 the
	// minification mode, and bit 6 the LOD clamp. Selector 0x2F thus repeats both ways and is
	// linear, with mode 5.
	selector &= 0xFF;
	// A stored null marks a selector whose creation failed, and selector 0 is returned in its
	// place. The test for 0 ends the recursion when that one failed too.
	if (const auto it = m_samplers.find(selector); it != m_samplers.end())
		return it->second ? it->second : (selector != 0 ? GetSampler(0) : VK_NULL_HANDLE);

	const bool bilinear = (selector & 4) != 0;
	const uint32_t mode = (selector >> 3) & 7;
	VkSamplerCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
	info.magFilter = bilinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
	// Modes 0 and 1 follow the magnification filter, 2 and 3 are nearest, and 4 and above are
	// linear. The next line blends between mip levels for modes 3 and 5 only.
	info.minFilter = mode <= 1 ? info.magFilter : (mode >= 4 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
	info.mipmapMode = (mode == 3 || mode == 5) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
	info.addressModeU = (selector & 1) ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	info.addressModeV = (selector & 2) ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	info.mipLodBias = 0.0f;
	// The limit is 1 when the feature was not enabled at device creation, because a sampler may
	// not ask for anisotropy then.
	const uint32_t limit = m_enabled_features.samplerAnisotropy
							   ? static_cast<uint32_t>(m_device_properties.limits.maxSamplerAnisotropy)
							   : 1u;
	const uint32_t anisotropy = SamplerAnisotropy(selector, Options().MaxAnisotropy, limit);
	info.anisotropyEnable = anisotropy > 1 ? VK_TRUE : VK_FALSE;
	info.maxAnisotropy = static_cast<float>(anisotropy);
	info.compareEnable = VK_FALSE;
	info.compareOp = VK_COMPARE_OP_ALWAYS;
	// The upper bound below is 0.25 and not 0 because a LOD clamped to 0 counts as magnification,
	// and the minification filter would never be used.
	info.minLod = 0.0f;
	// Without mip-mapping (or with the LOD clamped) only level 0 is read.
	info.maxLod = ((selector & 0x40) || mode <= 1) ? 0.25f : VK_LOD_CLAMP_NONE;
	info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
	info.unnormalizedCoordinates = VK_FALSE;

	VkSampler sampler = VK_NULL_HANDLE;
	const VkResult res = vkCreateSampler(m_device, &info, nullptr, &sampler);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("GetSampler", res, "vkCreateSampler() failed: ");
		sampler = VK_NULL_HANDLE;
	}
	m_samplers.emplace(selector, sampler);
	if (sampler)
		return sampler;
	// Binding a null sampler is invalid: the point sampler stands in, the selector is not tried again.
	if (selector == 0)
		return VK_NULL_HANDLE;
	Logging::InfoErrorPrintf("VK: The sampler of selector 0x%02X could not be made; the point sampler stands in for it.", selector);
	return GetSampler(0);
}

// The map owns the samplers, and the four members hold copies of its handles, so they are nulled
// without being destroyed again. The GPU must no longer use them.
void GSDeviceVK::DestroySamplers()
{
	for (const auto& [selector, sampler] : m_samplers)
	{
		if (sampler)
			vkDestroySampler(m_device, sampler, nullptr);
	}
	m_samplers.clear();
	m_point_sampler = VK_NULL_HANDLE;
	m_linear_sampler = VK_NULL_HANDLE;
	m_utility_sampler = VK_NULL_HANDLE;
	m_tfx_sampler = VK_NULL_HANDLE;
}

// Rebuilds the samplers after an option they depend on, such as MaxAnisotropy, has changed; cached
// ones would keep the old value. Other selectors are made again when GetSampler is next asked for
// them.
void GSDeviceVK::ResetSamplers()
{
	// The GPU may still sample with them.
	EndRenderPass();
	FlushCommandBuffer(m_options.HWSpinCPUForReadbacks ? WaitType::Spin : WaitType::Sleep);
	DestroySamplers();
	m_point_sampler = GetSampler(0);
	m_linear_sampler = GetSampler(4);
	m_utility_sampler = m_point_sampler;
	m_tfx_sampler = m_point_sampler;
	// The selector must describe m_tfx_sampler, which is the point sampler again.
	m_tfx_sampler_selector = 0;
	// Bit 0 is texture slot 0, the binding that combines image and sampler. It and the utility
	// texture must be written again, or they would refer to destroyed samplers.
	m_dirty_flags |= 1u | DirtyFlagUtilityTexture;
}

// Expects the null texture to exist. GetSampler replaces a failed linear sampler with the point
// one, so the result is false only when selector 0 could not be made.
bool GSDeviceVK::SetInitialState()
{
	m_current_framebuffer = VK_NULL_HANDLE;
	m_current_render_pass = VK_NULL_HANDLE;
	m_point_sampler = GetSampler(0);
	m_linear_sampler = GetSampler(4);
	m_utility_sampler = m_point_sampler;
	m_tfx_sampler = m_point_sampler;
	m_tfx_sampler_selector = 0;
	m_utility_texture = m_null_texture.get();
	m_current_pipeline = VK_NULL_HANDLE;
	m_viewport = {};
	m_scissor = {};
	InvalidateCachedState();
	return m_point_sampler && m_linear_sampler;
}

// ------------------------------------------------------------------------------------------------
// Textures (slots 0 and 29).

GSTexture* GSDeviceVK::MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format)
{
	// The first attempt costs nothing extra; the expensive recovery runs only if it fails.
	std::unique_ptr<GSTextureVK> texture = GSTextureVK::Create(*this, kind, format, width, height, levels);
	if (!texture)
	{
		// Pooled textures and deferred frees may hold the memory: give them back and try once more.
		EmptyPool();
		ExecuteCommandBufferAndRestartRenderPass(true, "Couldn't allocate texture.");
		texture = GSTextureVK::Create(*this, kind, format, width, height, levels);
	}
	// Ownership passes to the caller as a raw pointer, which is null if the second attempt failed
	// too.
	return texture.release();
}

// Tried once, without the pool emptying and retry of MakeSurface.
std::unique_ptr<GSDownloadTexture> GSDeviceVK::MakeDownloadTexture(uint32_t width, uint32_t height, GSTextureFormat format)
{
	return GSDownloadTextureVK::Create(*this, width, height, format);
}
