// GSDeviceVK: the window and its swap chain (surface slots, resizes, vsync), the frame's
// presentation (BeginPresent ... FinishPresent with the blank frame and the ImGui pass), the
// present-shader draw and the driver text.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKHostPresenter.h"
#include "core/GS/Renderers/Vulkan/VKResult.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "core/GS/GSPerfCounters.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace
{
	// The key bits of the pass BeginPresent opens on the swap-chain image: colour cleared and
	// stored, no depth, stencil don't-care.
	constexpr VkAttachmentLoadOp kPresentColourLoad = VK_ATTACHMENT_LOAD_OP_CLEAR;

	// The display constants of the present shaders.
	struct PresentConstants
	{
		float source_rect[4];
		float target_rect[4];
		float source_size[2];
		float target_size[2];
		float target_resolution[2];
		float rcp_target_resolution[2];
		float source_resolution[2];
		float rcp_source_resolution[2];
		float time[4];
	};
	static_assert(sizeof(PresentConstants) == GSDeviceVK::UtilityPushConstantSize);

	constexpr uint32_t kImGuiVertexSize = sizeof(ImDrawVert);
	static_assert(kImGuiVertexSize == 20, "the ImGui pipeline reads 20-byte vertices");

	VkRect2D ScissorOf(float left, float top, float right, float bottom, uint32_t width, uint32_t height)
	{
		const auto clamp = [](float value, uint32_t limit) {
			const int32_t pixel = std::max(static_cast<int32_t>(value), 0);
			return std::min(static_cast<uint32_t>(pixel), limit);
		};
		const uint32_t l = clamp(left, width);
		const uint32_t t = clamp(top, height);
		const uint32_t r = std::max(clamp(right, width), l);
		const uint32_t b = std::max(clamp(bottom, height), t);
		return {{static_cast<int32_t>(l), static_cast<int32_t>(t)}, {r - l, b - t}};
	}
} // namespace

// ------------------------------------------------------------------------------------------------
// Submissions.

void GSDeviceVK::SubmitAndActivateNext()
{
	SubmitCommandBuffer();
	ActivateCommandBuffer((m_current_frame + 1) % NumCommandBuffers);
	InvalidateCachedState();
}

// ------------------------------------------------------------------------------------------------
// Surface slots.

void GSDeviceVK::ReleaseSurface()
{
	vkDeviceWaitIdle(m_device);
	m_swap_chain.reset();
}

bool GSDeviceVK::RebindWindow()
{
	vkDeviceWaitIdle(m_device);
	m_swap_chain.reset();

	if (!ObtainRenderWindow())
		return false;
	if (m_window.kind == GSWindowInfo::Kind::Surfaceless)
		return true;

	if (InRenderPass())
		EndRenderPass();
	if (!m_device_lost)
		SubmitAndActivateNext();
	vkDeviceWaitIdle(m_device);

	VKSwapChain::Surface surface = VKSwapChain::CreateVulkanSurface(m_instance, m_physical_device, m_window);
	if (!surface)
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "VK: Failed to create new surface for swap chain");
		return false;
	}

	// A device made without a window presents from its drawing queue, when that queue can.
	bool presentable = m_present_queue != VK_NULL_HANDLE;
	if (!presentable)
	{
		VkBool32 supported = VK_FALSE;
		if (vkGetPhysicalDeviceSurfaceSupportKHR(m_physical_device, m_graphics_queue_family, surface.handle, &supported) ==
				VK_SUCCESS &&
			supported && vkCreateSwapchainKHR)
		{
			m_present_queue_family = m_graphics_queue_family;
			m_present_queue = m_graphics_queue;
			presentable = true;
		}
	}

	if (!CreatePresenter(surface, presentable) || !MatchPresentFormat())
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "VK: Failed to create swap chain");
		m_swap_chain.reset();
		VKSwapChain::DestroyVulkanSurface(m_instance, m_physical_device, surface);
		return false;
	}

	m_window = m_swap_chain->Window();
	RenderBlankFrame();
	InvalidateCachedState();
	return true;
}

bool GSDeviceVK::CreatePresenter(VKSwapChain::Surface& surface, bool swapChainPossible)
{
	m_swap_chain = VKHostPresenter::Create(*this, m_window, m_vsyncMode);
	if (m_swap_chain)
	{
		// The host presenter puts frames on the window itself; the surface served to pick the queues.
		VKSwapChain::DestroyVulkanSurface(m_instance, m_physical_device, surface);
		return true;
	}

	VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
	if (swapChainPossible && VKSwapChain::SelectPresentMode(*this, surface.handle, m_vsyncMode, presentMode))
		m_swap_chain = VKSwapChain::Create(*this, m_window, surface, presentMode, OptionalBoolFromInt(m_options.ExclusiveFullscreenControl));
	return static_cast<bool>(m_swap_chain);
}

void GSDeviceVK::DestroyPresentPipelines()
{
	for (VkPipeline& pipeline : m_present_pipelines)
	{
		if (pipeline)
			vkDestroyPipeline(m_device, pipeline, nullptr);
		pipeline = VK_NULL_HANDLE;
	}
	if (m_imgui_pipeline)
		vkDestroyPipeline(m_device, m_imgui_pipeline, nullptr);
	m_imgui_pipeline = VK_NULL_HANDLE;
}

bool GSDeviceVK::MatchPresentFormat()
{
	const VkFormat format = m_swap_chain ? m_swap_chain->GetTextureFormat() : VK_FORMAT_UNDEFINED;
	if (format == VK_FORMAT_UNDEFINED || format == m_present_format)
		return true;

	// The pass and the pipelines drawn into the swap chain must be made for its format: a pass
	// of another format is not compatible with the image's framebuffer.
	Logging::VerbosePrintf("VK: Rebuilding the present pipelines for swap-chain format %d", static_cast<int>(format));
	vkDeviceWaitIdle(m_device);
	m_present_format = format;
	const size_t present = static_cast<size_t>(FixedRenderPass::Present);
	m_fixed_render_passes[present] = GetRenderPassForKey(FixedRenderPassKey(FixedRenderPass::Present));
	if (!m_fixed_render_passes[present])
		return false;
	// A device whose creation skipped the utility pipelines has none to rebuild.
	if (!m_present_pipelines[0] && !m_imgui_pipeline)
		return true;
	DestroyPresentPipelines();
	return CreatePresentPipelines() && CreateImGuiPipeline();
}

void GSDeviceVK::ResizeWindow(int32_t width, int32_t height, float scale)
{
	m_resize_requested = false;
	if (!m_swap_chain ||
		(m_swap_chain->Window().surfaceWidth == static_cast<uint32_t>(width) &&
			m_swap_chain->Window().surfaceHeight == static_cast<uint32_t>(height)))
	{
		m_window.surfaceScale = scale;
		return;
	}

	vkDeviceWaitIdle(m_device);
	if (m_swap_chain->RebuildForSize(static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)), scale) &&
		MatchPresentFormat())
		m_window = m_swap_chain->Window();
	else
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "VK: Failed to resize swap chain. Next present will fail.");
}

void GSDeviceVK::SetVSyncMode(GSVSyncMode mode, bool presentThrottle)
{
	m_presentThrottle = presentThrottle;
	if (!m_swap_chain)
	{
		// The next swap chain made uses it.
		m_vsyncMode = mode;
		return;
	}

	VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
	if (!m_swap_chain->SelectPresentMode(mode, presentMode))
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "Ignoring vsync mode change.");
		return;
	}
	if (mode == m_vsyncMode)
		return;
	m_vsyncMode = mode;

	vkDeviceWaitIdle(m_device);
	if (!m_swap_chain->ChangePresentMode(presentMode))
	{
		// A swap chain the surface will not take in that mode is no programming error: the
		// device goes on without a surface until the host gives it a window again.
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed,
			"Failed to update swap chain present mode. Continuing without a surface.");
		m_swap_chain.reset();
		return;
	}
	m_window = m_swap_chain->Window();
}

std::string GSDeviceVK::DescribeDriver() const
{
	const VkPhysicalDeviceProperties& properties = m_device_properties;
	const uint32_t driver = properties.driverVersion;
	const uint32_t api = properties.apiVersion;
	if (m_optional_extensions.driver_properties)
	{
		const VkConformanceVersion& conformance = m_driver_properties.conformanceVersion;
		return fmt::format("Driver {}.{}.{}\nVulkan {}.{}.{}\nConformance Version {}.{}.{}.{}\n{}\n{}\n{}", driver >> 22,
			(driver >> 12) & 0x3FF, driver & 0xFFF, (api >> 22) & 0x7F, (api >> 12) & 0x3FF, api & 0xFFF,
			conformance.major, conformance.minor, conformance.subminor, conformance.patch, m_driver_properties.driverInfo,
			m_driver_properties.driverName, properties.deviceName);
	}
	return fmt::format("Driver {}.{}.{}\nVulkan {}.{}.{}\n{}", driver >> 22, (driver >> 12) & 0x3FF, driver & 0xFFF,
		(api >> 22) & 0x7F, (api >> 12) & 0x3FF, api & 0xFFF, properties.deviceName);
}

// ------------------------------------------------------------------------------------------------
// Presentation.

void GSDeviceVK::RenderBlankFrame()
{
	const VkResult res = m_swap_chain->AcquireNextImage();
	if (res != VK_SUCCESS)
	{
		Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "VK: Failed to acquire image for blank frame present");
		return;
	}

	GSTextureVK* image = m_swap_chain->CurrentImage();
	// Whatever the image held is of no interest.
	image->OverrideLayout(GSTextureVK::Layout::Undefined);
	image->TransitionToLayout(GSTextureVK::Layout::ClearDst);
	const VkClearColorValue black = {{0.0f, 0.0f, 0.0f, 1.0f}};
	const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	vkCmdClearColorImage(m_current_command_buffer, image->GetImage(), image->GetVkLayout(), &black, 1, &range);
	m_swap_chain->RecordPresentReady();
	SubmitCommandBuffer(m_swap_chain.get());
	ActivateCommandBuffer((m_current_frame + 1) % NumCommandBuffers);
}

VkResult GSDeviceVK::ResizeAndAcquire()
{
	m_resize_requested = false;
	if (m_swap_chain->Window().surfaceWidth != 0 || m_swap_chain->Window().surfaceHeight != 0)
	{
		vkDeviceWaitIdle(m_device);
		// 0 x 0 takes the surface's current size.
		if (m_swap_chain->RebuildForSize(0, 0, m_window.surfaceScale) && MatchPresentFormat())
			m_window = m_swap_chain->Window();
		else
			Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "VK: Failed to resize swap chain. Next present will fail.");
	}
	ImGuiManager::OnDisplayResized();
	return m_swap_chain->AcquireNextImage();
}

GSDevice::PresentResult GSDeviceVK::BeginPresent(bool frameSkip)
{
	if (InRenderPass())
		EndRenderPass();
	if (frameSkip || m_device_lost)
		return m_device_lost ? PresentResult::DeviceLost : PresentResult::FrameSkipped;

	if (m_swap_chain)
	{
		// The statistics of the frame's drawing end before the presentation's own passes.
		FrameResources& frame = m_frames[m_current_frame];
		if (frame.statistics_state == 1)
		{
			vkCmdEndQuery(m_current_command_buffer, m_statistics_query_pool, m_current_frame);
			frame.statistics_state = 2;
		}

		VkResult res;
		if (m_resize_requested)
		{
			m_swap_chain->ReleaseCurrentImage();
			res = ResizeAndAcquire();
		}
		else
		{
			res = m_swap_chain->AcquireNextImage();
			if (res != VK_SUCCESS)
			{
				m_swap_chain->ReleaseCurrentImage();
				if (res == VK_SUBOPTIMAL_KHR || res == VK_ERROR_OUT_OF_DATE_KHR)
				{
					res = ResizeAndAcquire();
				}
				else if (res == VK_ERROR_SURFACE_LOST_KHR)
				{
					Logging::WriteView(LogLevel::Warning, ConsoleColour::StrongOrange, "VK: Surface lost, attempting to recreate");
					if (!m_swap_chain->RecreateSurface(m_window) || !MatchPresentFormat())
					{
						Logging::WriteView(LogLevel::Error, ConsoleColour::StrongRed, "VK: Failed to recreate surface after loss");
						if (InRenderPass())
							EndRenderPass();
						FlushCommandBuffer(WaitType::None);
						InvalidateCachedState();
						return PresentResult::FrameSkipped;
					}
					m_window = m_swap_chain->Window();
					res = m_swap_chain->AcquireNextImage();
				}
				else
				{
					Vulkan::LogVulkanResult("BeginPresent", res, "vkAcquireNextImageKHR() failed: ");
				}
			}
		}

		if (res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR)
		{
			GSTextureVK* image = m_swap_chain->CurrentImage();
			image->OverrideLayout(GSTextureVK::Layout::Undefined);
			image->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);
			// What the present draws from is made sampleable before the swap-chain pass: a
			// transition inside it would end the pass and leave the frame's draws outside any.
			for (GSTexture* texture : {m_presentation.current, m_presentation.cas, m_presentation.blur})
			{
				if (texture)
					static_cast<GSTextureVK*>(texture)->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
			}

			const VkRenderPass pass = GetRenderPass(image->GetVkFormat(), VK_FORMAT_UNDEFINED, kPresentColourLoad,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
				VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false);
			if (InRenderPass())
				EndRenderPass();
			const VkFramebuffer framebuffer = pass ? image->GetFramebuffer(false) : VK_NULL_HANDLE;
			if (!framebuffer)
				return PresentResult::FrameSkipped;

			const uint32_t width = static_cast<uint32_t>(image->Width());
			const uint32_t height = static_cast<uint32_t>(image->Height());
			const VkClearValue clear = {{{0.0f, 0.0f, 0.0f, 1.0f}}};
			VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
			begin.renderPass = pass;
			begin.framebuffer = framebuffer;
			begin.renderArea = {{0, 0}, {width, height}};
			begin.clearValueCount = 1;
			begin.pClearValues = &clear;
			vkCmdBeginRenderPass(m_current_command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
			m_current_render_pass = pass;
			m_current_framebuffer = framebuffer;
			m_current_render_area = begin.renderArea;
			m_render_passes_since_submit++;

			SetPresentViewport(width, height);
			// The draws of the presentation bind what they need themselves; whatever follows them
			// sends its own state again.
			m_dirty_flags |= DirtyFlagsAfterSubmit;
			m_in_present = true;
			return PresentResult::Ok;
		}

		if (InRenderPass())
			EndRenderPass();
		if (m_device_lost)
			return PresentResult::FrameSkipped;
	}

	SubmitAndActivateNext();
	return PresentResult::FrameSkipped;
}

void GSDeviceVK::SetPresentViewport(uint32_t width, uint32_t height)
{
	const VkViewport viewport = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
	const VkRect2D scissor = {{0, 0}, {width, height}};
	vkCmdSetViewport(m_current_command_buffer, 0, 1, &viewport);
	vkCmdSetScissor(m_current_command_buffer, 0, 1, &scissor);
}

void GSDeviceVK::FinishPresent()
{
	RenderImGui();
	EndRenderPass();
	m_in_present = false;
	m_swap_chain->RecordPresentReady();
	// The presentation counts as a pass of its own.
	GSLivePerfCounters[GSPerfCounters::RenderPasses]++;
	SubmitCommandBuffer(m_swap_chain.get());
	ActivateCommandBuffer((m_current_frame + 1) % NumCommandBuffers);
	InvalidateCachedState();
}

void GSDeviceVK::PushUtilityTexture(GSTextureVK* texture, VkSampler sampler)
{
	VkDescriptorImageInfo image = {};
	image.sampler = sampler;
	image.imageView = texture->GetView();
	image.imageLayout = texture->GetVkLayout();
	VkWriteDescriptorSet write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
	write.dstBinding = 0;
	write.descriptorCount = 1;
	write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
	write.pImageInfo = &image;
	vkCmdPushDescriptorSetKHR(m_current_command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, m_utility_pipeline_layout, 0, 1, &write);
	m_utility_texture = texture;
	m_utility_sampler = sampler;
	m_dirty_flags |= DirtyFlagsAfterSubmit;
}

void GSDeviceVK::RenderImGui()
{
	if (!ImGui::GetCurrentContext())
		return;
	ImGui::Render();
	const ImDrawData* data = ImGui::GetDrawData();
	if (!data || data->CmdListsCount == 0)
		return;

	UpdateImGuiTextures();

	const float width = static_cast<float>(m_window.surfaceWidth);
	const float height = static_cast<float>(m_window.surfaceHeight);
	const float constants[4] = {2.0f / width, 2.0f / height, -1.0f, -1.0f};
	vkCmdPushConstants(m_current_command_buffer, m_utility_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
		0, sizeof(constants), constants);
	vkCmdBindPipeline(m_current_command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, m_imgui_pipeline);
	m_dirty_flags |= DirtyFlagsAfterSubmit;
	// The viewport and scissor of BeginPresent stay until a command sets its scissor.

	const VkBuffer vertexBuffer = m_vertex_stream_buffer.GetBuffer();
	const VkDeviceSize noOffset = 0;
	vkCmdBindVertexBuffers(m_current_command_buffer, 0, 1, &vertexBuffer, &noOffset);
	vkCmdBindIndexBuffer(m_current_command_buffer, m_index_stream_buffer.GetBuffer(), 0, VK_INDEX_TYPE_UINT16);
	GSTextureVK* bound = nullptr;

	for (int list = 0; list < data->CmdListsCount; list++)
	{
		const ImDrawList* commands = data->CmdLists[list];
		const uint32_t vertexBytes = static_cast<uint32_t>(commands->VtxBuffer.Size) * kImGuiVertexSize;
		const uint32_t indexBytes = static_cast<uint32_t>(commands->IdxBuffer.Size) * sizeof(ImDrawIdx);
		// The swap-chain pass cannot be interrupted to wait for room: what does not fit is not drawn.
		if (!m_vertex_stream_buffer.ReserveMemory(vertexBytes, kImGuiVertexSize))
		{
			Logging::WriteView(LogLevel::Warning, ConsoleColour::StrongOrange, "VK: Skipping ImGui draw because of no vertex buffer space");
			break;
		}
		const uint32_t firstVertex = m_vertex_stream_buffer.GetCurrentOffset() / kImGuiVertexSize;
		std::memcpy(m_vertex_stream_buffer.GetCurrentHostPointer(), commands->VtxBuffer.Data, vertexBytes);
		m_vertex_stream_buffer.CommitMemory(vertexBytes);

		if (!m_index_stream_buffer.ReserveMemory(indexBytes, sizeof(ImDrawIdx)))
		{
			Logging::WriteView(LogLevel::Warning, ConsoleColour::StrongOrange, "VK: Skipping ImGui draw because of no index buffer space");
			break;
		}
		const uint32_t firstIndex = m_index_stream_buffer.GetCurrentOffset() / sizeof(ImDrawIdx);
		std::memcpy(m_index_stream_buffer.GetCurrentHostPointer(), commands->IdxBuffer.Data, indexBytes);
		m_index_stream_buffer.CommitMemory(indexBytes);

		for (const ImDrawCmd& command : commands->CmdBuffer)
		{
			const ImVec4& clip = command.ClipRect;
			if (clip.z <= clip.x || clip.w <= clip.y)
				continue;
			// A command without a texture is one whose atlas could not be made: it is not drawn.
			const ImTextureID textureId = ImGuiCompat::TextureOf(command);
			if (command.UserCallback || !textureId)
				continue;

			const VkRect2D scissor = ScissorOf(clip.x, clip.y, clip.z, clip.w, m_window.surfaceWidth, m_window.surfaceHeight);
			vkCmdSetScissor(m_current_command_buffer, 0, 1, &scissor);

			GSTextureVK* texture = static_cast<GSTextureVK*>(textureId);
			if (texture != bound)
			{
				texture->CommitPendingClear();
				texture->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
				PushUtilityTexture(texture, m_linear_sampler);
				bound = texture;
			}
			texture->SetUseCounter(CurrentFenceCounter());
			vkCmdDrawIndexed(m_current_command_buffer, command.ElemCount, 1, firstIndex + command.IdxOffset,
				static_cast<int32_t>(firstVertex + command.VtxOffset), 0);
		}
		GSLivePerfCounters[GSPerfCounters::DrawCalls] += static_cast<uint32_t>(commands->CmdBuffer.Size);
	}
}

// ------------------------------------------------------------------------------------------------
// Present-shader draws.

void GSDeviceVK::DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear)
{
	GSTextureVK* const sourceVK = static_cast<GSTextureVK*>(source);
	GSTextureVK* const target = static_cast<GSTextureVK*>(destination);
	const float targetWidth = target ? static_cast<float>(target->Width()) : static_cast<float>(m_window.surfaceWidth);
	const float targetHeight = target ? static_cast<float>(target->Height()) : static_cast<float>(m_window.surfaceHeight);
	const float sourceWidth = static_cast<float>(source->Width());
	const float sourceHeight = static_cast<float>(source->Height());

	const PresentConstants constants = {
		{sourceRect.left, sourceRect.top, sourceRect.right, sourceRect.bottom},
		{destinationRect.left, destinationRect.top, destinationRect.right, destinationRect.bottom},
		{sourceRect.Width() * sourceWidth, sourceRect.Height() * sourceHeight},
		{destinationRect.Width(), destinationRect.Height()},
		{targetWidth, targetHeight},
		{1.0f / targetWidth, 1.0f / targetHeight},
		{sourceWidth, sourceHeight},
		{1.0f / sourceWidth, 1.0f / sourceHeight},
		{shaderTime, shaderTime, shaderTime, shaderTime},
	};
	SetUtilityConstants(&constants, sizeof(constants));
	DrawStretchQuad(sourceVK, sourceRect, target, destinationRect, PresentPipeline(shader), linear, true);
}
