#pragma once

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

class GSDeviceVK;

// A Vulkan image of the device with one view over all its levels, the layout its recorded
// commands leave it in, the fence counter of the last command buffer that used it, and the
// framebuffers that bind it. Uploads go through the device's texture upload buffer (or a one-off
// staging buffer for the largest), to the setup command buffer when the texture is a plain one
// not yet used in the frame, else to the draw command buffer. Clears are deferred until the
// texture is next used. Only the device makes textures; swap-chain images are adopted.
class GSTextureVK final : public GSTexture
{
public:
	// The layouts the image is moved between, with the stages and access of the barrier side
	// that uses each.
	enum class Layout : uint32_t
	{
		Undefined,
		Preinitialized,
		ColorAttachment,
		DepthStencilAttachment,
		ShaderReadOnly,
		ClearDst,
		TransferSrc,
		TransferDst,
		TransferSelf,
		BlitSrc,
		BlitDst,
		BlitSelf,
		PresentSrc,
		FeedbackLoop,
		ReadWriteImage,
		ComputeReadWriteImage,
		General,
		Count,
	};

	// A new texture; null when the image or view cannot be made (logged).
	static std::unique_ptr<GSTextureVK> Create(GSDeviceVK& device, uint8_t kind, GSTextureFormat format, int32_t width,
		int32_t height, int32_t levels);
	// A view over an image owned elsewhere (the swap chain's); the image is never freed here.
	static std::unique_ptr<GSTextureVK> Adopt(GSDeviceVK& device, VkImage image, uint8_t kind, GSTextureFormat format,
		int32_t width, int32_t height, int32_t levels, VkFormat vkFormat);

	~GSTextureVK() override;

	void* HostHandle() const override { return const_cast<GSTextureVK*>(this); }
	bool Upload(const GSRect& rect, const void* data, uint32_t pitch, int32_t level) override;
	bool Map(GSTextureMapping& mapping, const GSRect* rect, int32_t level) override;
	void Unmap() override;
	void BuildMipmaps() override;
	bool HasSpecialLayout() const override { return m_layout == Layout::ReadWriteImage; }

	VkImage GetImage() const { return m_image; }
	VkImageView GetView() const { return m_view; }
	// The view framebuffers attach: the view itself, or for a depth-stencil format both aspects.
	VkImageView AttachmentView();
	VkFormat GetVkFormat() const { return m_vk_format; }
	Layout GetLayout() const { return m_layout; }
	VkImageLayout GetVkLayout() const;
	uint64_t UseCounter() const { return m_use_counter; }
	// Marks the texture as used by the commands being recorded.
	void SetUseCounter(uint64_t counter) { m_use_counter = counter; }

	// Records the move of every level to layout, in the device's draw command buffer unless one
	// is given; nothing when the texture is in it already.
	void TransitionToLayout(Layout layout);
	void TransitionToLayout(VkCommandBuffer commandBuffer, Layout layout);
	// One barrier over levels [first, first + count). Leaving ReadWriteImage for anything but a
	// colour attachment passes through ColorAttachment first.
	void TransitionSubresourcesToLayout(VkCommandBuffer commandBuffer, int32_t firstLevel, int32_t levelCount,
		Layout oldLayout, Layout newLayout);
	// Sets the tracked layout without recording anything.
	void OverrideLayout(Layout layout) { m_layout = layout; }

	// The clear value bits of a colour texture of format as the GPU takes them: the float of
	// R32F, the integer of the integer formats, else the RGBA8 bytes over 255.
	static VkClearColorValue ColourClearValue(uint32_t bits, GSTextureFormat format);
	VkClearColorValue ColourClearValue() const { return ColourClearValue(ClearValueBits(), m_format); }

	// Performs the stored clear into commandBuffer; the contents are then defined.
	void CommitClear(VkCommandBuffer commandBuffer);
	// With a clear pending: ends the render pass and clears in the draw command buffer.
	void CommitPendingClear();

	void CopyFromBuffer(VkCommandBuffer commandBuffer, int32_t level, uint32_t x, uint32_t y, uint32_t width,
		uint32_t height, uint32_t bufferHeight, uint32_t rowLength, VkBuffer buffer, uint32_t bufferOffset);
	// A buffer holding the rows at uploadPitch, destroyed once the current commands complete;
	// null when it cannot be made (logged).
	VkBuffer AllocateUploadStagingBuffer(const void* data, uint32_t pitch, uint32_t uploadPitch, uint32_t height) const;

	// The framebuffer of this target with partner as depth attachment (or alone), made on first
	// use and shared with the partner; null when it cannot be made.
	VkFramebuffer GetLinkedFramebuffer(GSTextureVK* partner, bool colourFeedback, bool depthFeedback);
	VkFramebuffer GetFramebuffer(bool colourFeedback) { return GetLinkedFramebuffer(nullptr, colourFeedback, false); }
	size_t LinkedFramebufferCount() const { return m_framebuffers.size(); }

	// Releases framebuffers, view and (owned) image, now or once the current commands complete.
	void Destroy(bool defer);

private:
	struct LinkedFramebuffer
	{
		bool depth_feedback;
		bool colour_feedback;
		VkFramebuffer framebuffer;
		GSTextureVK* partner;
	};

	GSTextureVK(GSDeviceVK& device, uint8_t kind, GSTextureFormat format, int32_t width, int32_t height, int32_t levels,
		VkImage image, VmaAllocation allocation, VkImageView view, VkFormat vkFormat);

	// The command buffer uploads and mipmaps record into.
	VkCommandBuffer GetUploadCommandBuffer();
	// The rows of an upload in the upload buffer or a staging buffer; false when there is no room.
	bool StageUpload(const void* data, uint32_t pitch, uint32_t uploadPitch, uint32_t rows, VkBuffer* buffer,
		uint32_t* offset);
	// Upload steps after the data is in a buffer: layout, clear, copy, mipmaps flag.
	void RecordUpload(VkBuffer buffer, uint32_t offset, const GSRect& rect, int32_t level, uint32_t uploadPitch);
	// Room in the upload buffer, executing the command buffer once when it is full.
	bool ReserveUploadMemory(uint32_t size);
	VkImageAspectFlags AspectMask() const;

	GSDeviceVK& m_device;
	VkImage m_image;
	VmaAllocation m_allocation;
	VkImageView m_view;
	VkImageView m_attachment_view = VK_NULL_HANDLE;
	VkFormat m_vk_format;
	Layout m_layout = Layout::Undefined;
	uint64_t m_use_counter = 0;
	int32_t m_map_level = INT_MAX;
	GSRect m_map_area{};
	std::vector<LinkedFramebuffer> m_framebuffers;
};
