#pragma once

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "ImGuiTestSupport.h"
#include "TempDir.h"
#include "VulkanTestEnvironment.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Replaces commands of the backend's table each time a loader stage fills it, for as long as the
// object lives: injected failures and recording wrappers that forward to the command they
// replace (which the action reads from the table before replacing it).
class VKCommandHooks
{
public:
	using Action = std::function<void()>;

	VKCommandHooks();
	~VKCommandHooks();
	VKCommandHooks(const VKCommandHooks&) = delete;
	VKCommandHooks& operator=(const VKCommandHooks&) = delete;

	void OnStage(Vulkan::EntryPointGroup group, Action action);

private:
	static void Run(Vulkan::EntryPointGroup group);

	std::vector<std::pair<Vulkan::EntryPointGroup, Action>> m_actions;
	static VKCommandHooks* s_current;
};

// The folders a Vulkan device reads and writes while it lives: the build's staged shaders as
// resources, and a fresh cache and logs folder.
class VKDeviceFolders
{
public:
	VKDeviceFolders();
	~VKDeviceFolders();
	VKDeviceFolders(const VKDeviceFolders&) = delete;
	VKDeviceFolders& operator=(const VKDeviceFolders&) = delete;

	const std::string& Cache() const { return m_cache.path(); }
	const std::string& Logs() const { return m_logs.path(); }

private:
	kvex::test::StagedResources m_resources;
	kvex::test::TempDir m_cache;
	kvex::test::TempDir m_logs;
	std::string m_old_cache;
	std::string m_old_logs;
};

// A GSDeviceVK on lavapipe with the validation layer watching. TearDown tears the device down
// and checks that the library went with it; the layer reports any object left behind.
class GSDeviceVKFixture : public kvex::test::VulkanTest
{
protected:
	void TearDown() override;

	VKDeviceFolders m_folders;

	// A new surfaceless device with the default options changed by edit; its answer.
	bool Create(const std::function<void(OlvixConfig::GraphicsOptions&)>& edit = nullptr);
	void Destroy();

	// A buffer from the device's allocator, mapped and host-coherent.
	struct HostBuffer
	{
		VkBuffer buffer = VK_NULL_HANDLE;
		VmaAllocation allocation = nullptr;
		uint8_t* mapped = nullptr;
	};
	HostBuffer MakeHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage);
	void DestroyBuffer(HostBuffer& buffer);

	std::unique_ptr<GSDeviceVK> m_device;
};

// A 16 x 16 RGBA8 target to draw test pipelines into on the device's command buffers, read back
// after the frame has completed.
class VKTestTarget
{
public:
	static constexpr uint32_t Size = 16;

	explicit VKTestTarget(GSDeviceVK& device);
	~VKTestTarget();
	VKTestTarget(const VKTestTarget&) = delete;
	VKTestTarget& operator=(const VKTestTarget&) = delete;

	// Records, on commandBuffer: clear to black, draw (which binds nothing: the pipeline is bound),
	// and a copy of the target into the read-back buffer.
	void Record(VkCommandBuffer commandBuffer, VkPipeline pipeline, const std::function<void(VkCommandBuffer)>& draw);
	// A full-screen triangle (three vertices) and the points of an indexed draw, both white.
	VkPipeline TrianglePipeline() const { return m_triangle; }
	VkPipeline PointPipeline() const { return m_points; }
	// The pixels of the last recorded draw, once its frame has completed (RGBA8, row-major).
	std::vector<uint32_t> Pixels() const;

private:
	VkShaderModule LoadShader(const std::string& name);

	GSDeviceVK& m_device;
	VkImage m_image = VK_NULL_HANDLE;
	VmaAllocation m_image_allocation = nullptr;
	VkImageView m_view = VK_NULL_HANDLE;
	VkRenderPass m_render_pass = VK_NULL_HANDLE;
	VkFramebuffer m_framebuffer = VK_NULL_HANDLE;
	VkPipelineLayout m_layout = VK_NULL_HANDLE;
	VkPipeline m_triangle = VK_NULL_HANDLE;
	VkPipeline m_points = VK_NULL_HANDLE;
	VkBuffer m_readback = VK_NULL_HANDLE;
	VmaAllocation m_readback_allocation = nullptr;
	const uint8_t* m_readback_data = nullptr;
};
