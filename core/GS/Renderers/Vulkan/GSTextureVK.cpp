/*
 * Owns one Vulkan image with its views and framebuffers, and records the commands that clear it,
 * fill it, build its mipmaps and change its layout. m_layout describes all levels at once; code
 * that moves a single level puts it back afterwards, so that the field stays true. Pixel data
 * arrives through Upload or through Map and Unmap. Both place it in staging memory first and then
 * meet in RecordUpload, which settles a pending clear and copies the rows into the image. A clear
 * may wait as a mere state until CommitClear turns it into a command.
 */
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
	// The stages and accesses that one layout contributes to a barrier, used for the source side
	// and the destination side alike.
	struct BarrierSide
	{
		VkPipelineStageFlags2 stages;
		VkAccessFlags2 access;
	};

	// Targets from this size on get memory of their own.
	constexpr int32_t kDedicatedMinWidth = 512;
	constexpr int32_t kDedicatedMinHeight = 448;

	uint32_t AlignUp(uint32_t value, uint32_t alignment)
	{
		// Works for alignments that are not powers of two, but not for zero. With an alignment of
		// 64, 100 gives 163 / 64 * 64 = 128, and 128 stays 128.
		return (value + alignment - 1) / alignment * alignment;
	}
} // namespace

// Takes over the view, and the image too when an allocation comes with it. A null allocation marks
// an image that belongs to someone else.
GSTextureVK::GSTextureVK(GSDeviceVK& device, uint8_t kind, GSTextureFormat format, int32_t width, int32_t height,
	int32_t levels, VkImage image, VmaAllocation allocation, VkImageView view, VkFormat vkFormat)
	: m_device(device)
	, m_image(image)
	, m_allocation(allocation)
	, m_view(view)
	, m_vk_format(vkFormat)
{
	m_kind = kind;
	m_format = format;
	m_width = width;
	m_height = height;
	m_levels = levels;
}

GSTextureVK::~GSTextureVK()
{
	// Commands that use the image may not have completed yet, so everything is released through
	// the deferred queues.
	Destroy(true);
}

// Makes the image and then its view. It returns null if either fails, with nothing left allocated.
std::unique_ptr<GSTextureVK> GSTextureVK::Create(GSDeviceVK& device, uint8_t kind, GSTextureFormat format, int32_t width,
	int32_t height, int32_t levels)
{
	const VkFormat vkFormat = device.LookupNativeFormat(format);

	VkImageCreateInfo image = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	image.imageType = VK_IMAGE_TYPE_2D;
	image.format = vkFormat;
	image.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
	image.mipLevels = static_cast<uint32_t>(levels);
	image.arrayLayers = 1;
	image.samples = VK_SAMPLE_COUNT_1_BIT;
	image.tiling = VK_IMAGE_TILING_OPTIMAL;
	image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	// Every texture can be copied from, copied to and sampled. The source bit serves readbacks and
	// mipmap blits, the destination bit uploads, blits and clears.
	image.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
	if (kind & KindRenderTarget)
		image.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
	// How a shader reads the target it is drawing to depends on the device: through the feedback
	// loop layout or as an input attachment. The choice has to agree with the feedbackRead access
	// in TransitionSubresourcesToLayout.
	if (kind & KindFeedback)
		image.usage |= device.UsesFeedbackLoopLayout() ? VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT : VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
	if (kind & KindDepthStencil)
		image.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
	if (kind & KindStorage)
		image.usage |= VK_IMAGE_USAGE_STORAGE_BIT;

	VmaAllocationCreateInfo memory = {};
	// Makes the allocation fail with an out-of-memory result when it would exceed the heap's
	// budget, instead of pushing the heap over it.
	memory.flags = VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
	memory.usage = VMA_MEMORY_USAGE_GPU_ONLY;
	memory.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	// Both limits have to be met: a 512x448 target asks for memory of its own, a 1024x256 one does
	// not.
	if ((kind & (KindRenderTarget | KindDepthStencil)) && width >= kDedicatedMinWidth && height >= kDedicatedMinHeight)
		memory.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;

	VkImage vkImage = VK_NULL_HANDLE;
	VmaAllocation allocation = nullptr;
	VkResult res = vmaCreateImage(device.Allocator(), &image, &memory, &vkImage, &allocation, nullptr);
	if (res != VK_SUCCESS && (memory.flags & VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT))
	{
		// Memory of its own is a preference; the shared heaps will do.
		memory.flags &= ~VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
		res = vmaCreateImage(device.Allocator(), &image, &memory, &vkImage, &allocation, nullptr);
	}
	// The budget flag makes this an ordinary outcome under memory pressure, so it gets a verbose
	// message only; the caller sees null as for other failures.
	if (res == VK_ERROR_OUT_OF_DEVICE_MEMORY)
	{
		Logging::VerbosePrintf("Failed to allocate device memory for %ux%u texture", static_cast<uint32_t>(width),
			static_cast<uint32_t>(height));
		return nullptr;
	}
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Create", res, "vmaCreateImage failed: ");
		return nullptr;
	}

	VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
	view.image = vkImage;
	view.viewType = VK_IMAGE_VIEW_TYPE_2D;
	view.format = vkFormat;
	// The single channel of A8 is read as alpha, as the shaders expect of it.
	view.components = format == GSTextureFormat::A8 ?
						  VkComponentMapping{VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
							  VK_COMPONENT_SWIZZLE_R} :
						  VkComponentMapping{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
							  VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
	// A view that shaders sample may name only one of depth and stencil. AttachmentView makes a
	// second view where the stencil is needed.
	view.subresourceRange = {static_cast<VkImageAspectFlags>((kind & KindDepthStencil) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
		0, static_cast<uint32_t>(levels), 0, 1};
	VkImageView vkView = VK_NULL_HANDLE;
	res = vkCreateImageView(device.Device(), &view, nullptr, &vkView);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Create", res, "vkCreateImageView failed: ");
		// No texture object owns the image yet and no command has used it, so it is destroyed
		// directly.
		vmaDestroyImage(device.Allocator(), vkImage, allocation);
		return nullptr;
	}

	return std::unique_ptr<GSTextureVK>(
		new GSTextureVK(device, kind, format, width, height, levels, vkImage, allocation, vkView, vkFormat));
}

// Wraps an image made elsewhere. Only the view is created here and owned by the texture; the null
// allocation passed on keeps Destroy from freeing the image, and on failure the image is left
// untouched.
std::unique_ptr<GSTextureVK> GSTextureVK::Adopt(GSDeviceVK& device, VkImage image, uint8_t kind, GSTextureFormat format,
	int32_t width, int32_t height, int32_t levels, VkFormat vkFormat)
{
	VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
	view.image = image;
	view.viewType = VK_IMAGE_VIEW_TYPE_2D;
	view.format = vkFormat;
	view.subresourceRange = {static_cast<VkImageAspectFlags>((kind & KindDepthStencil) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
		0, static_cast<uint32_t>(levels), 0, 1};
	VkImageView vkView = VK_NULL_HANDLE;
	const VkResult res = vkCreateImageView(device.Device(), &view, nullptr, &vkView);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Adopt", res, "vkCreateImageView failed: ");
		return nullptr;
	}
	return std::unique_ptr<GSTextureVK>(new GSTextureVK(device, kind, format, width, height, levels, image, nullptr, vkView, vkFormat));
}

// Releases framebuffers, then views, then the image. Without defer the objects are destroyed at
// once, so the GPU must be finished with them. Handles are cleared along the way, so the
// destructor's call after an explicit Destroy finds nothing left to release.
void GSTextureVK::Destroy(bool defer)
{
	m_device.UnbindTexture(this);

	for (const LinkedFramebuffer& linked : m_framebuffers)
	{
		// A framebuffer shared with a partner is listed in both textures. Taking it off the
		// partner's list keeps the partner from handing it out again or destroying it a second
		// time.
		if (linked.partner)
		{
			std::vector<LinkedFramebuffer>& theirs = linked.partner->m_framebuffers;
			theirs.erase(std::remove_if(theirs.begin(), theirs.end(),
							 [&linked](const LinkedFramebuffer& other) { return other.framebuffer == linked.framebuffer; }),
				theirs.end());
		}
		if (defer)
			m_device.DeferFramebufferDestruction(linked.framebuffer);
		else
			vkDestroyFramebuffer(m_device.Device(), linked.framebuffer, nullptr);
	}
	m_framebuffers.clear();

	for (VkImageView* view : {&m_view, &m_attachment_view})
	{
		// m_attachment_view stays null unless AttachmentView had to make one.
		if (!*view)
			continue;
		if (defer)
			m_device.DeferImageViewDestruction(*view);
		else
			vkDestroyImageView(m_device.Device(), *view, nullptr);
		*view = VK_NULL_HANDLE;
	}
	// Null for adopted images, whose owner frees them.
	if (m_allocation)
	{
		if (defer)
			m_device.DeferImageDestruction(m_image, m_allocation);
		else
			vmaDestroyImage(m_device.Allocator(), m_image, m_allocation);
		m_allocation = nullptr;
	}
	m_image = VK_NULL_HANDLE;
}

VkImageLayout GSTextureVK::GetVkLayout() const
{
	return m_device.VKImageLayoutOf(static_cast<uint32_t>(m_layout));
}

// Meant for barriers, which have to name depth and stencil together when the format holds both.
// Clears, copies and the sampled view name the depth aspect alone.
VkImageAspectFlags GSTextureVK::AspectMask() const
{
	if (!IsDepthStencil())
		return VK_IMAGE_ASPECT_COLOR_BIT;
	return VK_IMAGE_ASPECT_DEPTH_BIT | (m_device.Features().stencil_buffer ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
}

// ------------------------------------------------------------------------------------------------
// Layouts.

void GSTextureVK::TransitionToLayout(Layout layout)
{
	TransitionToLayout(m_device.CurrentCommandBuffer(), layout);
}

// Moves all levels together, which relies on each of them really being in m_layout. When the
// layout is already right no barrier is recorded, so this call does not order two writes made in
// the same layout.
void GSTextureVK::TransitionToLayout(VkCommandBuffer commandBuffer, Layout layout)
{
	if (m_layout == layout)
		return;
	TransitionSubresourcesToLayout(commandBuffer, 0, m_levels, m_layout, layout);
	m_layout = layout;
}

// Records a barrier without touching m_layout: the caller either restores the old layout later or
// updates the field. The levels named must really be in oldLayout. Equal layouts still give a
// barrier, which orders the accesses on both sides.
void GSTextureVK::TransitionSubresourcesToLayout(VkCommandBuffer commandBuffer, int32_t firstLevel, int32_t levelCount,
	Layout oldLayout, Layout newLayout)
{
	// A storage image goes back through the attachment layout, so that its shader writes are
	// ordered with what reads it next as an attachment would be.
	if (oldLayout == Layout::ReadWriteImage && newLayout != Layout::ColorAttachment && newLayout != Layout::ReadWriteImage)
	{
		TransitionSubresourcesToLayout(commandBuffer, 0, levelCount, Layout::ReadWriteImage, Layout::ColorAttachment);
		oldLayout = Layout::ColorAttachment;
	}

	const bool depth = IsDepthStencil();
	const VkAccessFlags2 feedbackRead = m_device.UsesFeedbackLoopLayout() ? VK_ACCESS_2_SHADER_READ_BIT : VK_ACCESS_2_INPUT_ATTACHMENT_READ_BIT;
	// Translates a layout into the stages that use it and the accesses they make, so one table
	// serves whichever side of the barrier the layout stands on.
	const auto side = [depth, feedbackRead](Layout layout) -> BarrierSide {
		switch (layout)
		{
			// Leaving Undefined allows the old contents to be discarded, so there is no earlier
			// write to make available.
			case Layout::Undefined: return {VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, VK_ACCESS_2_NONE};
			case Layout::Preinitialized: return {VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_WRITE_BIT};
			case Layout::ColorAttachment:
				return {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
					VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
			case Layout::DepthStencilAttachment:
				return {VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
					VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
			case Layout::ShaderReadOnly: return {VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_READ_BIT};
			// Clears, copies and blits are kept as separate layouts because their stages differ,
			// even where Vulkan sees the same image layout. CommitClear names TRANSFER_DST_OPTIMAL
			// in its command, so ClearDst has to translate to that.
			case Layout::ClearDst: return {VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
			case Layout::TransferSrc: return {VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT};
			case Layout::TransferDst: return {VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
			case Layout::TransferSelf:
				return {VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT};
			case Layout::BlitSrc: return {VK_PIPELINE_STAGE_2_BLIT_BIT, VK_ACCESS_2_TRANSFER_READ_BIT};
			case Layout::BlitDst: return {VK_PIPELINE_STAGE_2_BLIT_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
			case Layout::BlitSelf:
				return {VK_PIPELINE_STAGE_2_BLIT_BIT, VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT};
			case Layout::PresentSrc: return {VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, VK_ACCESS_2_NONE};
			case Layout::FeedbackLoop:
				// In a feedback loop the image is attachment and shader input at once, so the
				// attachment stages and the fragment shader both have to be covered.
				return depth ? BarrierSide{VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT |
											   VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
								   VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | feedbackRead} :
							   BarrierSide{VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
								   VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | feedbackRead};
			// Storage access from fragment shaders; the compute layout below differs only in its
			// stage.
			case Layout::ReadWriteImage:
				return {VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT};
			case Layout::ComputeReadWriteImage:
				return {VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT};
			case Layout::General:
			case Layout::Count:
				break;
		}
		return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_NONE};
	};

	const BarrierSide source = side(oldLayout);
	const BarrierSide destination = side(newLayout);
	VkImageMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
	barrier.srcStageMask = source.stages;
	barrier.srcAccessMask = source.access;
	barrier.dstStageMask = destination.stages;
	barrier.dstAccessMask = destination.access;
	barrier.oldLayout = m_device.VKImageLayoutOf(static_cast<uint32_t>(oldLayout));
	barrier.newLayout = m_device.VKImageLayoutOf(static_cast<uint32_t>(newLayout));
	// The image stays on one queue family, so no ownership transfer takes place.
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.image = m_image;
	barrier.subresourceRange = {AspectMask(), static_cast<uint32_t>(firstLevel), static_cast<uint32_t>(levelCount), 0, 1};
	VkDependencyInfo dependency = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
	dependency.imageMemoryBarrierCount = 1;
	dependency.pImageMemoryBarriers = &barrier;
	vkCmdPipelineBarrier2KHR(commandBuffer, &dependency);

	// Counts moves of targets into or out of storage use. A move that takes the detour through
	// ColorAttachment is counted once: the inner call sees ReadWriteImage, the outer one no longer
	// does.
	if (IsTarget() && (oldLayout == Layout::ReadWriteImage || newLayout == Layout::ReadWriteImage))
	{
		GSLivePerfCounters[GSPerfCounters::Barriers]++;
		GSLivePerfCounters[GSPerfCounters::BarriersROV]++;
	}
}

// ------------------------------------------------------------------------------------------------
// Clears.

VkClearColorValue GSTextureVK::ColourClearValue(uint32_t bits, GSTextureFormat format)
{
	VkClearColorValue value = {};
	switch (format)
	{
		// The clear word already holds the bits of a float, so they are reinterpreted, not
		// converted.
		case GSTextureFormat::R32F:
			value.float32[0] = std::bit_cast<float>(bits);
			break;
		// Integer targets read the clear as integers: the word itself, cut to their width.
		case GSTextureFormat::R16UI:
			value.uint32[0] = bits & 0xFFFF;
			break;
		case GSTextureFormat::R32UI:
			value.uint32[0] = bits;
			break;
		default:
			// The lowest byte is the first channel: 0x80FF0040 gives 64 / 255 = 0.251, 0, 1.0 and
			// 128 / 255 = 0.502.
			for (uint32_t channel = 0; channel < 4; channel++)
				value.float32[channel] = static_cast<float>((bits >> (channel * 8)) & 0xFF) / 255.0f;
			break;
	}
	return value;
}

// Has to be called outside a render pass; it does not end one itself. Only level 0 is cleared, and
// the texture is left in ClearDst. The state becomes Defined only if a clear was recorded.
void GSTextureVK::CommitClear(VkCommandBuffer commandBuffer)
{
	TransitionToLayout(commandBuffer, Layout::ClearDst);
	if (IsDepthStencil())
	{
		// The stencil value has no effect, since the range below names the depth aspect alone.
		const VkClearDepthStencilValue value = {ClearDepth(), 0};
		const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
		vkCmdClearDepthStencilImage(commandBuffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
	}
	else if (IsRenderTarget())
	{
		const VkClearColorValue value = ColourClearValue();
		const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		vkCmdClearColorImage(commandBuffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
	}
	else
	{
		ReportAssertionFailure("GS/Renderers/Vulkan/GSTextureVK", __LINE__, "GSTextureVK::CommitClear", "Illegal texture type for clear.");
		return;
	}
	SetState(GSTextureState::Defined);
}

void GSTextureVK::CommitPendingClear()
{
	if (State() != GSTextureState::ClearPending)
		return;
	// Clear commands for whole images are not allowed inside a render pass. RecordUpload can call
	// CommitClear directly, because for a render target GetUploadCommandBuffer has already ended
	// the pass.
	m_device.EndRenderPass();
	CommitClear(m_device.CurrentCommandBuffer());
}

// ------------------------------------------------------------------------------------------------
// Uploads.

VkCommandBuffer GSTextureVK::GetUploadCommandBuffer()
{
	// A plain texture nothing recorded yet uses is filled ahead of the frame's draws, so that the
	// upload does not end a render pass.
	if (m_kind == 0 && m_use_counter != m_device.CurrentFenceCounter())
		return m_device.SetupCommandBuffer();
	// Targets, and textures already used in this frame, have to keep their place among the draws:
	// an upload in the setup buffer would run before draws that still expect the old contents.
	// Copies cannot be recorded inside a render pass, so the pass ends here.
	m_device.EndRenderPass();
	return m_device.CurrentCommandBuffer();
}

// Makes a buffer for one upload and fills it. The height is in pixels and is turned into rows of
// blocks here. The buffer is queued for destruction before the copy from it is recorded, so that
// copy has to go into the current frame without a submit in between.
VkBuffer GSTextureVK::AllocateUploadStagingBuffer(const void* data, uint32_t pitch, uint32_t uploadPitch, uint32_t height) const
{
	const uint32_t rows = BlocksForPixels(m_format, height);
	VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	info.size = static_cast<VkDeviceSize>(uploadPitch) * rows;
	info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
	info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	VmaAllocationCreateInfo memory = {};
	memory.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	// The CPU has to be able to write the memory; device-local memory is preferred where a heap
	// offers both, so that the GPU reads it quickly.
	memory.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
	memory.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	memory.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	VkBuffer buffer = VK_NULL_HANDLE;
	VmaAllocation allocation = nullptr;
	VmaAllocationInfo mapping = {};
	const VkResult res = vmaCreateBuffer(m_device.Allocator(), &info, &memory, &buffer, &allocation, &mapping);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("AllocateUploadStagingBuffer", res, "(AllocateUploadStagingBuffer) vmaCreateBuffer() failed: ");
		return VK_NULL_HANDLE;
	}
	// Gone once the commands that copy from it have completed.
	m_device.DeferBufferDestruction(buffer, allocation);
	CopyRows(static_cast<uint8_t*>(mapping.pMappedData), uploadPitch, data, pitch, rows);
	// The memory may not be coherent, in which case the GPU would miss the rows without this
	// flush.
	vmaFlushAllocation(m_device.Allocator(), allocation, 0, info.size);
	return buffer;
}

// Finds room in the shared upload buffer, submitting the current command buffer once if there is
// none, so that used space can be reclaimed. Because of that submit, a command buffer fetched
// before this call may be out of date after it; callers stage their data first and fetch the
// command buffer afterwards.
bool GSTextureVK::ReserveUploadMemory(uint32_t size)
{
	VKStreamBuffer& upload = m_device.TextureUploadBuffer();
	const uint32_t alignment = static_cast<uint32_t>(m_device.DeviceProperties().limits.optimalBufferCopyOffsetAlignment);
	if (upload.ReserveMemory(size, alignment))
		return true;
	m_device.ExecuteCommandBufferForReason(false, "While waiting for %u bytes in texture upload buffer", size);
	if (upload.ReserveMemory(size, alignment))
		return true;
	Logging::InfoErrorPrintf("Failed to reserve texture upload memory (%u bytes).", size);
	return false;
}

// Places the rows where the GPU can copy them from and reports the buffer and offset. The rows are
// rows of blocks, so they are multiplied by the block edge for the staging buffer, which expects
// pixels.
bool GSTextureVK::StageUpload(const void* data, uint32_t pitch, uint32_t uploadPitch, uint32_t rows, VkBuffer* buffer,
	uint32_t* offset)
{
	const uint32_t size = uploadPitch * rows;
	VKStreamBuffer& upload = m_device.TextureUploadBuffer();
	// An upload above half the shared buffer gets a buffer of its own, so that it cannot crowd out
	// the others. With a 64 MB buffer, 33 MB goes to its own and exactly 32 MB is still shared.
	if (size > upload.GetCurrentSize() / 2)
	{
		*buffer = AllocateUploadStagingBuffer(data, pitch, uploadPitch, rows * BlockEdge());
		*offset = 0;
		return *buffer != VK_NULL_HANDLE;
	}
	if (!ReserveUploadMemory(size))
		return false;
	*buffer = upload.GetBuffer();
	*offset = upload.GetCurrentOffset();
	// The pointer and offset belong to the reservation just made, so both are taken before
	// CommitMemory closes it.
	CopyRows(upload.GetCurrentHostPointer(), uploadPitch, data, pitch, rows);
	upload.CommitMemory(size);
	return true;
}

// Copies the caller's rows into staging memory and records the copy into one level. It returns
// false for a level out of range or when no staging memory can be had, and then no copy is
// recorded.
bool GSTextureVK::Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level)
{
	if (level >= m_levels || level < 0)
		return false;
	GSLivePerfCounters[GSPerfCounters::TextureUploads]++;

	const uint32_t alignment = static_cast<uint32_t>(m_device.DeviceProperties().limits.optimalBufferCopyRowPitchAlignment);
	// The caller's pitch only describes its own data; staged rows are spaced for the device. A
	// pitch of 300 with an alignment of 256 is staged at 512.
	const uint32_t uploadPitch = AlignUp(pitch, alignment);
	const uint32_t rows = BlocksForPixels(m_format, static_cast<uint32_t>(rect.bottom - rect.top));
	VkBuffer buffer = VK_NULL_HANDLE;
	uint32_t offset = 0;
	// Staging may submit the current command buffer, so it has to come before RecordUpload fetches
	// one.
	if (!StageUpload(data, pitch, uploadPitch, rows, &buffer, &offset))
		return false;
	RecordUpload(buffer, offset, rect, level, uploadPitch);
	return true;
}

// The common end of Upload and Unmap. The data already lies in the buffer at offset; this orders
// it against a pending clear, copies it and leaves the whole texture ready for sampling.
void GSTextureVK::RecordUpload(VkBuffer buffer, uint32_t offset, const GSRect& rect, int32_t level, uint32_t uploadPitch)
{
	const VkCommandBuffer commandBuffer = GetUploadCommandBuffer();
	// Moves all levels at once, so that m_layout holds for the levels this upload does not touch
	// and CopyFromBuffer need not move anything.
	if (m_layout == Layout::Undefined)
		TransitionToLayout(commandBuffer, Layout::TransferDst);

	if (IsRenderTarget())
	{
		// Data over the whole texture replaces a pending clear; over a part it lands on the clear.
		if (rect == GSRect{0, 0, m_width, m_height})
			SetState(GSTextureState::Defined);
		else if (State() == GSTextureState::ClearPending)
			CommitClear(commandBuffer);
	}

	const uint32_t width = static_cast<uint32_t>(rect.right - rect.left);
	const uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
	// The buffer height must be given in whole blocks: a height of 10 with a block edge of 4
	// becomes 12, while the copied extent stays 10.
	CopyFromBuffer(commandBuffer, level, static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top), width, height,
		AlignUp(height, BlockEdge()), PitchToPixels(uploadPitch), buffer, offset);
	TransitionToLayout(commandBuffer, Layout::ShaderReadOnly);

	// New data in the base level of a plain texture leaves the smaller levels out of date.
	if (m_kind == 0 && level == 0)
		SetMipmapsPending(true);
}

// Records one buffer-to-image copy. The texture ends in the layout it came in, except that an
// Undefined one stays in TransferDst. Row length and buffer height are in pixels, and the call has
// to be made outside a render pass.
void GSTextureVK::CopyFromBuffer(VkCommandBuffer commandBuffer, int32_t level, uint32_t x, uint32_t y, uint32_t width,
	uint32_t height, uint32_t bufferHeight, uint32_t rowLength, VkBuffer buffer, uint32_t bufferOffset)
{
	const Layout layout = m_layout;
	bool moved = false;
	if (layout == Layout::Undefined)
	{
		TransitionToLayout(commandBuffer, Layout::TransferDst);
	}
	else if (layout != Layout::TransferDst)
	{
		// Just the one level moves, and m_layout keeps the old value, which is true again after
		// the move back below.
		TransitionSubresourcesToLayout(commandBuffer, level, 1, layout, Layout::TransferDst);
		moved = true;
	}

	VkBufferImageCopy region = {};
	region.bufferOffset = bufferOffset;
	region.bufferRowLength = rowLength;
	region.bufferImageHeight = bufferHeight;
	region.imageSubresource = {static_cast<VkImageAspectFlags>(IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
		static_cast<uint32_t>(level), 0, 1};
	region.imageOffset = {static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
	region.imageExtent = {width, height, 1};
	vkCmdCopyBufferToImage(commandBuffer, buffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);

	if (moved)
		TransitionSubresourcesToLayout(commandBuffer, level, 1, Layout::TransferDst, layout);
}

// Lets the caller write straight into the shared upload buffer. Unmap takes the offset from the
// buffer's current position, so nothing else may reserve or commit upload memory between the two
// calls. On false nothing is mapped, and the caller has to use Upload.
bool GSTextureVK::Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level)
{
	if (level >= m_levels || level < 0 || IsCompressedFormat(m_format))
		return false;

	const GSRect area = rect ? *rect : GSRect{0, 0, m_width, m_height};
	const uint32_t alignment = static_cast<uint32_t>(m_device.DeviceProperties().limits.optimalBufferCopyRowPitchAlignment);
	const uint32_t pitch = RowBytesAligned(m_format, static_cast<uint32_t>(area.right - area.left), alignment);
	const uint32_t size = pitch * BlocksForPixels(m_format, static_cast<uint32_t>(area.bottom - area.top));
	// Mapped data has to fit the upload buffer: there is no staging buffer behind a mapping.
	if (size >= m_device.TextureUploadBuffer().GetCurrentSize() / 2)
		return false;
	if (!ReserveUploadMemory(size))
		return false;

	// Unmap works out the pitch and size again from this area, so they match what the caller was
	// told.
	m_map_area = area;
	m_map_level = level;
	mapping.bits = m_device.TextureUploadBuffer().GetCurrentHostPointer();
	mapping.pitch = pitch;
	return true;
}

void GSTextureVK::Unmap()
{
	// INT_MAX means that no mapping is open, so a stray call does nothing.
	if (m_map_level == INT_MAX)
		return;
	GSLivePerfCounters[GSPerfCounters::TextureUploads]++;

	const uint32_t alignment = static_cast<uint32_t>(m_device.DeviceProperties().limits.optimalBufferCopyRowPitchAlignment);
	const uint32_t pitch = RowBytesAligned(m_format, static_cast<uint32_t>(m_map_area.right - m_map_area.left), alignment);
	const uint32_t size = pitch * BlocksForPixels(m_format, static_cast<uint32_t>(m_map_area.bottom - m_map_area.top));
	VKStreamBuffer& upload = m_device.TextureUploadBuffer();
	// Read before CommitMemory moves the position on: this is where the pointer given out by Map
	// begins.
	const uint32_t offset = upload.GetCurrentOffset();
	upload.CommitMemory(size);

	const int32_t level = m_map_level;
	m_map_level = INT_MAX;
	RecordUpload(upload.GetBuffer(), offset, m_map_area, level, pitch);
}

// ------------------------------------------------------------------------------------------------
// Mipmaps.

void GSTextureVK::BuildMipmaps()
{
	// Fills each level by scaling down the one above it, so level 0 must hold its data first.
	// Blits, like copies, are recorded outside a render pass.
	const VkCommandBuffer commandBuffer = GetUploadCommandBuffer();
	// The loop returns levels to m_layout, and an image cannot be moved back to Undefined, so a
	// real layout is set first.
	if (m_layout == Layout::Undefined)
		TransitionToLayout(commandBuffer, Layout::BlitSrc);

	// Starts at 1, so a texture with a single level gets no blits.
	for (int32_t level = 1; level < m_levels; level++)
	{
		// Source and destination need different layouts at the same time, so the two levels move
		// separately.
		TransitionSubresourcesToLayout(commandBuffer, level - 1, 1, m_layout, Layout::BlitSrc);
		TransitionSubresourcesToLayout(commandBuffer, level, 1, m_layout, Layout::BlitDst);

		VkImageBlit blit = {};
		blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<uint32_t>(level - 1), 0, 1};
		blit.srcOffsets[1] = {std::max(m_width >> (level - 1), 1), std::max(m_height >> (level - 1), 1), 1};
		blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<uint32_t>(level), 0, 1};
		// Sizes halve and stop at 1: a 20x3 texture has levels of 10x1, 5x1 and 2x1, where 3 >> 2
		// would otherwise give 0.
		blit.dstOffsets[1] = {std::max(m_width >> level, 1), std::max(m_height >> level, 1), 1};
		vkCmdBlitImage(commandBuffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_image,
			VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);

		// Both levels return to m_layout, because the next round takes the level just written as
		// its source and expects it there. These barriers also make the blit finish before that
		// read.
		TransitionSubresourcesToLayout(commandBuffer, level - 1, 1, Layout::BlitSrc, m_layout);
		TransitionSubresourcesToLayout(commandBuffer, level, 1, Layout::BlitDst, m_layout);
	}
}

// ------------------------------------------------------------------------------------------------
// Framebuffers.

VkFramebuffer GSTextureVK::GetLinkedFramebuffer(GSTextureVK* partner, bool colourFeedback, bool depthFeedback)
{
	if (!IsTarget())
	{
		ReportAssertionFailure("GS/Renderers/Vulkan/GSTextureVK", __LINE__, "GSTextureVK::GetLinkedFramebuffer",
			"Texture is a render target");
		return VK_NULL_HANDLE;
	}
	// Framebuffers are kept for reuse. The feedback flags are part of the key because they are
	// passed to the render pass the framebuffer is made for.
	for (const LinkedFramebuffer& linked : m_framebuffers)
	{
		if (linked.partner == partner && linked.colour_feedback == colourFeedback && linked.depth_feedback == depthFeedback)
			return linked.framebuffer;
	}

	const VkFormat colourFormat = IsRenderTarget() ? m_vk_format : VK_FORMAT_UNDEFINED;
	// For a colour target the depth format comes from the partner, if there is one; a depth target
	// uses its own.
	const VkFormat depthFormat = IsDepthStencil() ? m_vk_format : (partner ? partner->m_vk_format : VK_FORMAT_UNDEFINED);
	// Vulkan ignores load and store operations when it matches framebuffers with render passes, so
	// the framebuffer also serves passes that clear or discard.
	const VkRenderPass renderPass = m_device.GetRenderPass(colourFormat, depthFormat, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, colourFeedback, depthFeedback);
	if (!renderPass)
		return VK_NULL_HANDLE;

	Vulkan::FramebufferBuilder builder;
	// This texture's view goes first and the partner's second; the order has to match the
	// attachments of the render pass.
	builder.AddAttachment(AttachmentView());
	if (partner)
		builder.AddAttachment(partner->AttachmentView());
	// The size is this texture's, so a partner must be at least as large.
	builder.SetSize(static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height), 1);
	builder.SetRenderPass(renderPass);
	const VkFramebuffer framebuffer = builder.Create(m_device.Device());
	if (!framebuffer)
		return VK_NULL_HANDLE;

	// Both textures list the framebuffer, each naming the other as partner. Whichever is destroyed
	// first can then release it and take it off the other's list.
	m_framebuffers.push_back({depthFeedback, colourFeedback, framebuffer, partner});
	if (partner)
		partner->m_framebuffers.push_back({depthFeedback, colourFeedback, framebuffer, this});
	return framebuffer;
}

VkImageView GSTextureVK::AttachmentView()
{
	// Shaders read depth through the depth-only view; the attachment carries the stencil as well,
	// so that the stencil can be cleared inside a pass.
	if (!IsDepthStencil() || m_vk_format != VK_FORMAT_D32_SFLOAT_S8_UINT)
		return m_view;
	// Made on first use and kept until Destroy.
	if (!m_attachment_view)
	{
		VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
		view.image = m_image;
		view.viewType = VK_IMAGE_VIEW_TYPE_2D;
		view.format = m_vk_format;
		// An attachment view may cover only a single level, so this one names level 0.
		view.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
		const VkResult res = vkCreateImageView(m_device.Device(), &view, nullptr, &m_attachment_view);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("AttachmentView", res, "vkCreateImageView failed: ");
			// The field stays null, so the next call tries again; until then the attachment is the
			// depth-only view.
			m_attachment_view = VK_NULL_HANDLE;
			return m_view;
		}
	}
	return m_attachment_view;
}
