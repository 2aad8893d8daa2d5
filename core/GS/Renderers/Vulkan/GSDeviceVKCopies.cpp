/*
 * Copies a rectangle from one texture to another, and avoids the copy when the source is only
 * waiting to be cleared. In that case a render target or depth destination takes over the pending
 * clear, or has the matching area cleared inside a render pass. Otherwise pending clears that
 * matter are carried out first, the open pass is ended, both images change layout and the copy is
 * recorded in the current command buffer. The texture state decides the path, so it must be right
 * before the call and is updated after it.
 */
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include <algorithm>

void GSDeviceVK::CopyRegion(GSTexture* sourceTexture, GSTexture* destinationTexture, const GSRect& rect, int32_t destX,
	int32_t destY)
{
	if (rect.left >= rect.right || rect.top >= rect.bottom)
		return;
	GSTextureVK* const source = static_cast<GSTextureVK*>(sourceTexture);
	GSTextureVK* const destination = static_cast<GSTextureVK*>(destinationTexture);
	const bool full = rect == GSRect{0, 0, destination->Width(), destination->Height()};

	if (source->State() == GSTextureState::ClearPending)
	{
		if (destination->IsRenderTarget() || destination->IsDepthStencil())
		{
			// A target can take the clear over, or already be pending the same one.
			if (PropagateClearState(source, destination, full))
				return;
			ClearInsteadOfCopy(source, destination, rect, destX, destY);
			return;
		}
		// A plain texture cannot take the clear over, so the source must really hold its clear
		// value before it is read.
		source->CommitPendingClear();
	}

	GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
	// The rest of a partly covered destination must hold its clear.
	if (!full && destination->State() == GSTextureState::ClearPending)
		destination->CommitPendingClear();

	// Vulkan forbids image copies inside a render pass, so the pass ends before the layout changes
	// and the copy.
	EndRenderPass();
	source->SetUseCounter(CurrentFenceCounter());
	destination->SetUseCounter(CurrentFenceCounter());
	if (source == destination)
	{
		// An image has one layout at a time, so a copy within one texture needs a layout that
		// serves for both reading and writing.
		source->TransitionToLayout(GSTextureVK::Layout::TransferSelf);
	}
	else
	{
		source->TransitionToLayout(GSTextureVK::Layout::TransferSrc);
		destination->TransitionToLayout(GSTextureVK::Layout::TransferDst);
	}

	const auto aspect = [](const GSTextureVK* texture) -> VkImageAspectFlags {
		return texture->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
	};
	VkImageCopy region = {};
	region.srcSubresource = {aspect(source), 0, 0, 1};
	region.srcOffset = {rect.left, rect.top, 0};
	region.dstSubresource = {aspect(destination), 0, 0, 1};
	region.dstOffset = {destX, destY, 0};
	region.extent = {static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top), 1};
	vkCmdCopyImage(CurrentCommandBuffer(), source->GetImage(), source->GetVkLayout(), destination->GetImage(),
		destination->GetVkLayout(), 1, &region);
	destination->SetState(GSTextureState::Defined);
}

void GSDeviceVK::ClearInsteadOfCopy(GSTextureVK* source, GSTextureVK* destination, const GSRect& rect, int32_t destX,
	int32_t destY)
{
	const bool depth = destination->IsDepthStencil();
	const GSRect full = {0, 0, destination->Width(), destination->Height()};
	// The copied rectangle within the destination: the clear lands where the copy would have.
	const GSRect area = {std::clamp(destX, 0, full.right), std::clamp(destY, 0, full.bottom),
		std::clamp(destX + rect.right - rect.left, 0, full.right), std::clamp(destY + rect.bottom - rect.top, 0, full.bottom)};
	// Clamping can leave nothing to clear. A 32 wide rectangle at destX -8 covers 0 to 24, while
	// one at destX -40 shrinks to 0 to 0 and ends here.
	if (area.left >= area.right || area.top >= area.bottom)
		return;
	// If the destination's pass is already open it may go on, and the clear lands between its
	// draws. Otherwise a pass is begun, which may discard the old contents if the area covers the
	// whole target.
	BindRenderTargets(depth ? nullptr : destination, depth ? destination : nullptr, full, 0);
	if (!InRenderPass())
		BeginRenderPassForStretch(destination, full, area, true);
	if (!InRenderPass())
		return;

	VkClearAttachment attachment = {};
	if (depth)
	{
		attachment.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
		attachment.clearValue.depthStencil = {source->ClearDepth(), 0};
	}
	else
	{
		attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
		// A depth source holds its clear as a float, as an R32F one does.
		attachment.clearValue.color =
			GSTextureVK::ColourClearValue(source->ClearValueBits(), source->IsDepthStencil() ? GSTextureFormat::R32F : source->Format());
	}
	const VkClearRect clearRect = {{{area.left, area.top},
		{static_cast<uint32_t>(area.right - area.left), static_cast<uint32_t>(area.bottom - area.top)}}, 0, 1};
	vkCmdClearAttachments(CurrentCommandBuffer(), 1, &attachment, 1, &clearRect);
}
