#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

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
		// A target can take the clear over, or already be pending the same one.
		if ((destination->IsRenderTarget() || destination->IsDepthStencil()) &&
			PropagateClearState(source, destination, full))
		{
			return;
		}
		source->CommitPendingClear();
	}

	GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
	// The rest of a partly covered destination must hold its clear.
	if (!full && destination->State() == GSTextureState::ClearPending)
		destination->CommitPendingClear();

	EndRenderPass();
	source->SetUseCounter(CurrentFenceCounter());
	destination->SetUseCounter(CurrentFenceCounter());
	if (source == destination)
	{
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
