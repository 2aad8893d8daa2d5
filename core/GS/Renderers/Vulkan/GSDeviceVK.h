#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include "core/GS/GSAdapterDescription.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSShaderText.h"
#include "core/GS/Renderers/Vulkan/VKFenceSource.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "core/GS/Renderers/Vulkan/VKOptionalExtensions.h"
#include "core/GS/Renderers/Vulkan/VKStreamBuffer.h"
#include "core/GS/Renderers/Vulkan/VKPresenter.h"
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"
#include "core/GS/Renderers/Vulkan/VKTfxPipelineKey.h"

#include "common/ReadbackSpinEstimator.h"

#include "common/Logging.h"

#include <array>
#include <cstddef>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

// The Vulkan device (renderer type 14). Creation opens the Vulkan library, makes an instance
// with the extensions the window needs, chooses the GPU named by the "Adapter" option and builds
// everything else on it; Teardown releases it all, the instance and the library last.
//
// Opening, enumerating with and releasing the library happen under one process-wide mutex, so
// that the settings' adapter list can run on another thread at any time. Everything else runs
// on the thread that owns the GS.
//
// Commands are recorded into a ring of three frames. Each frame has a command pool with a setup
// and a draw command buffer and a fence; activating a frame waits for its previous submission.
// Every activation hands out the next fence counter, so "the work of counter n has completed" is
// one comparison with the completed counter. Objects the GPU may still use are destroyed through
// the current frame's clean-up list, which runs once that frame is known complete.
class GSTextureVK;

class GSDeviceVK final : public GSDevice, public VKFenceSource
{
public:
	// The usable GPUs in the driver's order, with the names the settings show.
	using GPUList = std::vector<std::pair<VkPhysicalDevice, GSAdapterDescription>>;

	static constexpr uint32_t NumCommandBuffers = 3;
	// The push descriptors a draw needs at most.
	static constexpr uint32_t RequiredPushDescriptors = 7;
	// Timestamp queries: frame i writes 2i and 2i+1, spin slot i 6+2i and 7+2i.
	static constexpr uint32_t NumTimestampQueries = 12;

	// How FlushCommandBuffer waits for the work it submits.
	enum class WaitType : uint8_t
	{
		None = 0,
		Sleep = 1,
		// Spins the CPU while the fence is pending, then waits ("HWSpinCPUForReadbacks").
		Spin = 2,
	};

	GSDeviceVK();
	~GSDeviceVK() override;

	// The window to present into, as the host describes it; surfaceless until set.
	void SetRenderWindow(const GSWindowInfo& window) { m_window = window; }

	VkInstance Instance() const { return m_instance; }
	VkPhysicalDevice PhysicalDevice() const { return m_physical_device; }
	// The chosen GPU's properties, with the alignment limits raised to at least 32.
	const VkPhysicalDeviceProperties& DeviceProperties() const { return m_device_properties; }
	const VKOptionalExtensions& OptionalExtensions() const { return m_optional_extensions; }
	VkDevice Device() const { return m_device; }
	VmaAllocator Allocator() const { return m_allocator; }
	VkQueue GraphicsQueue() const { return m_graphics_queue; }
	uint32_t GraphicsQueueFamily() const { return m_graphics_queue_family; }
	VkQueue PresentQueue() const { return m_present_queue; }
	uint32_t PresentQueueFamily() const { return m_present_queue_family; }
	const VkPhysicalDeviceFeatures& EnabledFeatures() const { return m_enabled_features; }
	const VkPhysicalDeviceDriverProperties& DriverProperties() const { return m_driver_properties; }
	VkDebugUtilsMessengerEXT DebugMessenger() const { return m_debug_messenger; }

	// The queue of the readback spin, as the queue walk chose it.
	struct SpinQueueChoice
	{
		uint32_t family; // the number of families when none
		bool second_queue; // a second queue of the graphics (or present) family
		bool usable;
		bool on_graphics_queue;
	};
	SpinQueueChoice SpinQueue() const
	{
		return {m_spin_queue_family, m_spin_second_queue, m_spin_usable, m_spin_on_graphics_queue};
	}
	double SpinTimestampPeriod() const { return m_spin_timestamp_period; }
	// Calibrated timestamps pair the device's clock with this host clock (CLOCK_MONOTONIC).
	uint32_t HostTimeDomain() const { return m_host_time_domain; }

	// The command buffers of the frame being recorded, and the ring's counters.
	VkCommandBuffer CurrentCommandBuffer() const { return m_current_command_buffer; }
	uint32_t CurrentFrame() const { return m_current_frame; }
	uint64_t CompletedFenceCounter() const override { return m_completed_fence_counter; }
	uint64_t CurrentFenceCounter() const override { return m_frames[m_current_frame].fence_counter; }
	VmaAllocator MemoryAllocator() const override { return m_allocator; }
	// Set when a submission or a wait failed; never cleared. Nothing is submitted afterwards.
	bool IsDeviceLost() const { return m_device_lost; }
	bool GpuTimingSupported() const { return m_gpu_timing_supported; }
	bool InvocationStatsSupported() const { return m_statistics_supported; }
	VkDescriptorPool GlobalDescriptorPool() const { return m_global_descriptor_pool; }

	// ------------------------------------------------------------------------------------------
	// Logical device, extensions and features.

	// Chooses the queue families (drawing, presenting with a surface, the readback spin), selects
	// the extensions and features and creates the device with its queues. False on failure
	// (logged); what was made stays for Teardown.
	bool CreateDevice(VkSurfaceKHR surface);
	// Appends the device extensions to enable, in the order they are requested, and sets the
	// flags of what was found; false when a required one is missing or none can be listed.
	bool SelectDeviceExtensions(std::vector<const char*>& names, bool withSurface);
	// Clears the flags whose features the GPU lacks and logs what is supported; false when the
	// GPU has too few push descriptors.
	bool ProbeOptionalFeatures();
	// The memory allocator for the device; with "UseDebugDevice" small device-local upload heaps
	// are closed to it.
	bool CreateAllocator();
	// The heap limits of a debug device: every heap below 512 MiB that has a memory type both
	// device-local and host-visible is limited to 0 (logged once per heap), the rest unlimited.
	// False when no heap was limited.
	static bool DebugDeviceHeapLimits(const VkPhysicalDeviceMemoryProperties& memory,
		std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS>& limits);
	// Fills the base's feature flags from the options and the GPU, and checks that every texture
	// format can be sampled and rendered to; false (reported) when one cannot. Creation step 3.
	bool ValidateFeatures();

	// The debug messenger of a debug device; a failure is logged and the set-up goes on.
	void EnableDebugUtils();
	// Logs what the validation layer and the driver report. Runs on whichever thread made the
	// Vulkan call it reports on.
	static VKAPI_ATTR VkBool32 VKAPI_CALL DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
		VkDebugUtilsMessageTypeFlagsEXT types, const VkDebugUtilsMessengerCallbackDataEXT* data, void* userData);

	// vkCmdPipelineBarrier2KHR for devices without synchronization2: one legacy barrier per
	// barrier, with the stage and access masks cut to 32 bits.
	static VKAPI_ATTR void VKAPI_CALL EmulatedPipelineBarrier2(VkCommandBuffer commandBuffer,
		const VkDependencyInfo* dependencyInfo);
	// The access of a shader reading an attachment it renders to.
	VkAccessFlags FeedbackLoopReadAccess() const;
	// The texture layout numbers: the image layout of each, the feedback loop's as this device
	// renders it.
	static constexpr uint32_t NumTextureLayouts = 17;
	static constexpr uint32_t FeedbackLoopTextureLayout = 13;
	VkImageLayout VKImageLayoutOf(uint32_t layout) const;

	// Makes the devices created afterwards behave as if the GPU had no VK_KHR_synchronization2.
	static void DisableSynchronization2ForTest(bool disable);

	// ------------------------------------------------------------------------------------------
	// Frame ring, submission and deferred destruction.

	// The global descriptor pool and the timestamp and statistics query pools.
	bool CreateGlobalDescriptorPool();
	// The three frames; activates frame 0.
	bool CreateCommandBuffers();
	// Makes frame index current (waiting for its previous submission) and begins recording.
	void ActivateCommandBuffer(uint32_t index);
	// Ends and submits the current frame, presenting the swap chain's current image when one is
	// given. The caller activates the next one.
	void SubmitCommandBuffer(VKPresenter* present = nullptr);
	// Submits the current frame, activates the next and, unless told not to, waits for the
	// submitted work. Nothing once the device is lost.
	void FlushCommandBuffer(WaitType wait);
	// Waits for frame index and retires it with every older frame: their clean-ups run in order
	// and their timings are read.
	void WaitForCommandBufferCompletion(uint32_t index);
	void WaitUntilCounterComplete(uint64_t counter) override;
	// Retires the frames that have completed, without blocking.
	void PollCompletedWork();
	VkResult WaitForDeviceIdle();
	// The current frame's setup command buffer, begun on first use; it is submitted ahead of the
	// draw command buffer.
	VkCommandBuffer SetupCommandBuffer();

	void DeferBufferDestruction(VkBuffer buffer, VmaAllocation allocation) override;
	void DeferImageDestruction(VkImage image, VmaAllocation allocation);
	void DeferFramebufferDestruction(VkFramebuffer framebuffer);
	void DeferImageViewDestruction(VkImageView view);

	// Adds the frame's GPU time to the accumulated time.
	void ReadGPUTiming(uint32_t index);

	// A device-local buffer of size bytes (transfer destination and index usage) whose contents
	// fill writes into a staging buffer; the copy is recorded on the setup command buffer.
	bool AllocatePreinitializedGPUBuffer(uint32_t size, VkBuffer* buffer, VmaAllocation* allocation,
		const std::function<void(void*)>& fill);

	// ------------------------------------------------------------------------------------------
	// Instance, GPUs and the adapter list.

	// The adapters for the settings, with or without a Vulkan device; empty without Vulkan.
	static std::vector<GSAdapterDescription> ListAdapters();
	// The same with the GPU handles. While a Vulkan device holds the library it enumerates on
	// that device's instance; otherwise it opens the library around a temporary instance.
	static GPUList ListPhysicalDevices();

	// An instance with the extensions the window needs and, when asked, debug utils and the
	// validation layer; null on failure (logged). Sets the maintenance1 bits of extensions.
	static VkInstance CreateVulkanInstance(const GSWindowInfo& window, VKOptionalExtensions& extensions,
		bool enableDebugUtils, bool enableValidationLayer);
	// Appends the extensions to enable, in the order they are requested; false when a required
	// one is missing or none can be listed.
	static bool SelectInstanceExtensions(std::vector<const char*>& names, const GSWindowInfo& window,
		VKOptionalExtensions& extensions, bool enableDebugUtils);
	// The GPUs that claim Vulkan 1.1 and offer push descriptors; equal names get " (2)", " (3)"...
	static GPUList EnumerateGPUs(VkInstance instance);
	// The index of the GPU the "Adapter" option names: empty or "(Default)" takes the first, a
	// name takes its exact match, an unknown name falls back to the first with a warning. The
	// list must not be empty.
	static size_t ChooseGPU(const GPUList& gpus, std::string_view configuredName);
	// Raises the buffer alignments to at least 32 and the copy row pitch alignment to a power of
	// two of at least 32, which the backend's own sub-allocations rely on.
	static void AdjustDeviceLimits(VkPhysicalDeviceLimits& limits);

	// The application and engine version the instance reports: the program's version packed as
	// major << 22 | minor << 12 | patch.
	static uint32_t ProgramVersion();

	// ------------------------------------------------------------------------------------------
	// Render passes (GSDeviceVKRenderPasses.cpp). A render pass is known by a 27-bit key: colour
	// format (bits 0-7), depth format (8-15), colour load (16-17) and store (18) ops, depth load
	// (19-20) and store (21) ops, stencil load (22-23) and store (24) ops, colour feedback (25)
	// and depth sampling (26). Passes are made on first use and kept until teardown.

	static uint32_t MakeRenderPassKey(VkFormat colourFormat, VkFormat depthFormat, VkAttachmentLoadOp colourLoad,
		VkAttachmentStoreOp colourStore, VkAttachmentLoadOp depthLoad, VkAttachmentStoreOp depthStore,
		VkAttachmentLoadOp stencilLoad, VkAttachmentStoreOp stencilStore, bool colourFeedback, bool depthSampling);
	// The cached pass of the key, made on a miss; null when it cannot be made (logged, not cached).
	VkRenderPass GetRenderPass(VkFormat colourFormat, VkFormat depthFormat, VkAttachmentLoadOp colourLoad,
		VkAttachmentStoreOp colourStore, VkAttachmentLoadOp depthLoad, VkAttachmentStoreOp depthStore,
		VkAttachmentLoadOp stencilLoad, VkAttachmentStoreOp stencilStore, bool colourFeedback, bool depthSampling);
	VkRenderPass GetRenderPassForKey(uint32_t key);
	// The pass to begin again after a submission cut one short: every CLEAR load op becomes
	// LOAD. A pass the cache does not hold, or one without a CLEAR, comes back unchanged.
	VkRenderPass GetRenderPassForRestarting(VkRenderPass renderPass);
	// The key of a cached pass.
	std::optional<uint32_t> RenderPassKeyOf(VkRenderPass renderPass) const;
	size_t RenderPassCacheSize() const { return m_render_pass_cache.size(); }

	// The hardware draw's passes, indexed outermost first by: colour attachment, depth attachment,
	// colour format (0 RGBA8, 1 the colour-clip RGBA16), stencil destination-alpha test, colour
	// feedback, depth sampling, colour load op and depth load op (0 load, 1 clear, 2 don't care).
	static constexpr uint32_t NumTfxColourFormats = 2;
	static constexpr uint32_t NumLoadOps = 3;
	static constexpr uint32_t NumTfxRenderPasses = 2 * 2 * NumTfxColourFormats * 2 * 2 * 2 * NumLoadOps * NumLoadOps;
	static constexpr uint32_t TfxRenderPassIndex(uint32_t colour, uint32_t depth, uint32_t colourFormat, uint32_t stencil,
		uint32_t colourFeedback, uint32_t depthSampling, uint32_t colourLoad, uint32_t depthLoad)
	{
		return ((((((colour * 2 + depth) * NumTfxColourFormats + colourFormat) * 2 + stencil) * 2 + colourFeedback) * 2 +
					depthSampling) * NumLoadOps + colourLoad) * NumLoadOps + depthLoad;
	}
	// The key the table's entry carries.
	uint32_t TfxRenderPassKey(uint32_t colour, uint32_t depth, uint32_t colourFormat, uint32_t stencil,
		uint32_t colourFeedback, uint32_t depthSampling, uint32_t colourLoad, uint32_t depthLoad) const;
	VkRenderPass TfxRenderPass(uint32_t index) const { return m_tfx_render_passes[index]; }

	// The fixed passes of the utility draws.
	enum class FixedRenderPass : uint8_t
	{
		UtilityColourLoad,
		UtilityColourClear,
		UtilityColourDiscard,
		UtilityDepthLoad,
		UtilityDepthClear,
		UtilityDepthDiscard,
		DestinationAlphaSetup,
		// Presenting into the swap chain, or into RGBA8 without one; fixed at creation.
		Present,
		// The merge, interlace and post-processing passes.
		RGBA8Load,
		RGBA8Discard,
		// The primitive-id image set-up, without and with depth (loaded or cleared).
		PrimIDSetupNoDepth,
		PrimIDSetupDepthLoad,
		PrimIDSetupDepthClear,
		Count,
	};
	VkRenderPass GetFixedRenderPass(FixedRenderPass pass) const { return m_fixed_render_passes[static_cast<size_t>(pass)]; }
	// The key of a fixed pass.
	uint32_t FixedRenderPassKey(FixedRenderPass pass) const;

	// The VkFormat of a texture format; depth depends on the stencil buffer.
	VkFormat LookupNativeFormat(GSTextureFormat format) const;
	VkFormat DepthFormat() const;
	// The feedback-loop layout is used: the extension is enabled and framebuffer fetch is off.
	bool UsesFeedbackLoopLayout() const;

	// ------------------------------------------------------------------------------------------
	// Fixed objects (GSDeviceVKResources.cpp): the null texture and framebuffer, the layouts,
	// the stream buffers and the sprite index buffer, and the persistent uniform set.

	static constexpr uint32_t VertexBufferSize = 32 * 1024 * 1024;
	static constexpr uint32_t IndexBufferSize = 16 * 1024 * 1024;
	static constexpr uint32_t VertexShaderIndexBufferSize = 16 * 1024 * 1024;
	static constexpr uint32_t VertexUniformBufferSize = 8 * 1024 * 1024;
	static constexpr uint32_t FragmentUniformBufferSize = 8 * 1024 * 1024;
	static constexpr uint32_t TextureUploadBufferSize = 64 * 1024 * 1024;
	static constexpr uint32_t ExpandIndexBufferSize = QuadIndexCount * sizeof(uint16_t);
	// The vertex and pixel constant blocks and the utility push constants.
	static constexpr uint32_t VertexUniformBlockSize = 48;
	static constexpr uint32_t FragmentUniformBlockSize = 272;
	static constexpr uint32_t UtilityPushConstantSize = 96;
	static constexpr uint32_t ExpandPushConstantSize = 16;
	static constexpr uint32_t NumTfxTextureSlots = 7;

	bool CreateNullTexture();
	VkFramebuffer CreateNullFramebuffer(uint32_t width, uint32_t height);
	bool CreatePipelineLayouts();
	bool CreateRenderPasses();
	bool CreateBuffers();
	bool CreatePersistentDescriptorSets();

	GSTextureVK* NullTexture() const { return m_null_texture.get(); }
	VkFramebuffer NullFramebuffer() const { return m_null_framebuffer; }
	const std::string& TfxSource() const { return m_tfx_source; }
	VkDescriptorSetLayout UtilitySetLayout() const { return m_utility_set_layout; }
	VkPipelineLayout UtilityPipelineLayout() const { return m_utility_pipeline_layout; }
	VkDescriptorSetLayout TfxUniformSetLayout() const { return m_tfx_uniform_set_layout; }
	VkDescriptorSetLayout TfxTextureSetLayout() const { return m_tfx_texture_set_layout; }
	VkPipelineLayout TfxPipelineLayout() const { return m_tfx_pipeline_layout; }
	VkDescriptorSet TfxUniformDescriptorSet() const { return m_tfx_uniform_descriptor_set; }
	VKStreamBuffer& VertexStreamBuffer() { return m_vertex_stream_buffer; }
	VKStreamBuffer& IndexStreamBuffer() { return m_index_stream_buffer; }
	VKStreamBuffer& VertexShaderIndexBuffer() { return m_vertex_shader_index_buffer; }
	VKStreamBuffer& VertexUniformStreamBuffer() { return m_vertex_uniform_stream_buffer; }
	VKStreamBuffer& FragmentUniformStreamBuffer() { return m_fragment_uniform_stream_buffer; }
	VKStreamBuffer& TextureUploadBuffer() { return m_texture_stream_buffer; }
	VkBuffer ExpandIndexBuffer() const { return m_expand_index_buffer; }
	// The buffer the cached draw state binds as index buffer.
	VkBuffer BoundIndexBuffer() const { return m_bound_index_buffer; }
	// Tests: the size of the texture upload buffer made from here on (0 restores the normal one).
	static void SetTextureUploadBufferSizeForTest(uint32_t size);

	// ------------------------------------------------------------------------------------------
	// Utility pipelines (GSDeviceVKPipelines.cpp), made once at creation and kept until teardown.

	static constexpr uint32_t NumInterlacePipelines = 5;
	static constexpr uint32_t NumMergePipelines = 2;
	static constexpr uint32_t NumPrimIDSetupVariants = 4;

	// Creation steps; each false when a source cannot be read (reported), a shader does not
	// compile (the compiler reports) or a pipeline cannot be made (logged).
	bool CreateConvertPipelines();
	bool CreatePresentPipelines();
	bool CreateInterlacePipelines();
	bool CreateMergePipelines();
	bool CreatePostProcessingPipelines();
	bool CreateCASPipelines();
	bool CreateImGuiPipeline();
	// Tests of the shader cache's files: devices created from here on build no utility pipeline,
	// so that the cache holds only what the test compiles.
	static void SkipUtilityPipelinesForTest(bool skip);

	// The readback spin's pipeline, buffer and slots (GSDeviceVKSpin.cpp); nothing without a
	// usable spin.
	bool InitSpinResources();

	// The convert pipeline of a selector; null for one the list has no entry for, or whose
	// pipeline could not be made (logged at its first use).
	VkPipeline ConvertPipeline(GSConvertStretchWord word);
	VkPipeline ConvertPipelineAt(uint32_t index);
	// [depth][feedback].
	VkPipeline ColourClipSetupPipeline(bool depth, bool feedback);
	VkPipeline ColourClipResolvePipeline(bool depth, bool feedback);
	// A CPU device's pipeline cache keeps no compiled code, so every creation would build all the
	// convert pipelines again; there each is made on first use instead, from the shaders creation
	// put into the shader cache. True when this device makes them so.
	bool ConvertPipelinesOnFirstUse() const { return m_convert_on_first_use; }
	// Tests: devices created from here on make their convert pipelines on first use (true), at
	// creation (false), or by their kind (none).
	static void ConvertPipelinesOnFirstUseForTest(std::optional<bool> onFirstUse);
	VkPipeline PrimIDSetupPipeline(bool depth, uint32_t variant) const { return m_primid_setup_pipelines[depth][variant]; }
	VkPipeline PresentPipeline(GSPresentShader shader) const { return m_present_pipelines[static_cast<size_t>(shader)]; }
	VkPipeline InterlacePipeline(uint32_t shader) const { return m_interlace_pipelines[shader]; }
	VkPipeline MergePipeline(uint32_t shader) const { return m_merge_pipelines[shader]; }
	VkPipeline FxaaPipeline() const { return m_fxaa_pipeline; }
	VkPipeline ShadeBoostPipeline() const { return m_shadeboost_pipeline; }
	VkPipeline CasPipeline(bool sharpenOnly) const { return m_cas_pipelines[sharpenOnly]; }
	VkPipeline ImGuiPipeline() const { return m_imgui_pipeline; }
	// The text of shaders/vulkan/convert.glsl, kept for the CAS vertex stage.
	const std::string& ConvertSource() const { return m_convert_source; }

	// ------------------------------------------------------------------------------------------
	// Samplers, by the renderer's sampler selector: bit 0 repeat in U, bit 1 in V, bit 2
	// bilinear, bits 3-5 the mip mode, bit 6 LOD clamp.

	// The cached sampler of the selector, made on first use. A selector whose sampler cannot be
	// made draws with the point sampler (logged once); null only when that cannot be made either.
	VkSampler GetSampler(uint32_t selector);
	VkSampler PointSampler() const { return m_point_sampler; }
	VkSampler LinearSampler() const { return m_linear_sampler; }
	VkSampler UtilitySampler() const { return m_utility_sampler; }
	VkSampler TfxSampler() const { return m_tfx_sampler; }
	size_t SamplerCacheSize() const { return m_samplers.size(); }
	// Creation's last step: no pass open, the two utility samplers, every texture slot on the null
	// texture, everything dirty, and the vertex stream bound.
	bool SetInitialState();

	// ------------------------------------------------------------------------------------------
	// Render pass state, command-buffer executions and texture bindings.

	bool InRenderPass() const { return m_current_render_pass != VK_NULL_HANDLE; }
	// Ends the open render pass, counting it.
	void EndRenderPass();
	// The pass the draw code began; the render pass is recorded by the caller.
	void SetCurrentRenderPass(VkRenderPass renderPass) { m_current_render_pass = renderPass; }
	// Logs "VK: Executing command buffer due to '<reason>'", ends the render pass and executes,
	// waiting when asked.
	void ExecuteCommandBufferForReason(bool wait, const char* reason, ...) KVEX_PRINTF_FORMAT(3, 4);
	// Executes and waits before the CPU reads GPU results.
	void ExecuteCommandBufferForReadback();
	// Removes the texture from every binding; ends the pass when it is a current target.
	void UnbindTexture(GSTextureVK* texture);

	// The draw state's texture slots; never null once created (the null texture fills them).
	GSTextureVK* TfxTexture(uint32_t slot) const { return m_tfx_textures[slot]; }
	void SetTfxTexture(uint32_t slot, GSTextureVK* texture);
	GSTextureVK* UtilityTexture() const { return m_utility_texture; }
	void SetUtilityTexture(GSTextureVK* texture);
	GSTextureVK* CurrentRenderTarget() const { return m_current_render_target; }
	GSTextureVK* CurrentDepthTarget() const { return m_current_depth_target; }
	void SetCurrentTargets(GSTextureVK* colour, GSTextureVK* depth, VkFramebuffer framebuffer);
	// Dirty bits of the cached draw state: texture slots 0-6 and the utility texture (8).
	static constexpr uint32_t DirtyFlagUniformSet = 1u << 7;
	static constexpr uint32_t DirtyFlagUtilityTexture = 1u << 8;
	static constexpr uint32_t DirtyFlagIndexBuffer = 1u << 11;
	// After a submission everything is sent again but the uniform set, whose offsets still hold.
	static constexpr uint32_t DirtyFlagsAfterSubmit = ((1u << 18) - 1) & ~DirtyFlagUniformSet;
	uint32_t DirtyFlags() const { return m_dirty_flags; }

	// ------------------------------------------------------------------------------------------
	// Utility draws (GSDeviceVKDraws.cpp): target binding, the stretch pass, vertex and index
	// uploads and the utility draw state, applied just before each draw.

	// BindRenderTargets' feedback flags.
	static constexpr uint32_t FeedbackColour = 1u << 0;
	static constexpr uint32_t FeedbackDepthSampled = 1u << 1;
	static constexpr uint32_t FeedbackDepth = 1u << 2;
	static constexpr uint32_t DirtyFlagBlendConstant = 1u << 9;
	static constexpr uint32_t DirtyFlagLineWidth = 1u << 10;
	static constexpr uint32_t DirtyFlagViewport = 1u << 12;
	static constexpr uint32_t DirtyFlagScissor = 1u << 13;
	static constexpr uint32_t DirtyFlagPipeline = 1u << 14;
	// The GPUs of this vendor clear a bound target through the next pass's load op instead of
	// an attachment clear inside the open pass.
	static constexpr uint32_t NvidiaVendorID = 0x10DE;

	// Which pipeline layout the bound descriptors belong to.
	enum class LayoutKind : uint8_t
	{
		None,
		Tfx,
		Utility,
	};

	// The 32-byte vertex of the utility pipelines.
	using UtilityVertex = GSUtilityVertex;

	// Logs the reason and executes the command buffer; a render pass that was open is begun
	// again on the same targets, loading what the first half drew. The swap-chain pass is begun
	// again on the same image with the presentation's viewport.
	void ExecuteCommandBufferAndRestartRenderPass(bool wait, const char* reason);
	// Binds the targets (either may be null) with the scissor; flags are the Feedback bits.
	void BindRenderTargets(GSTextureVK* colour, GSTextureVK* depth, const GSRect& scissor, uint32_t feedback);
	// Begins the utility pass on the bound target over full: its contents are kept, cleared or
	// (when discard is allowed and draw covers full) dropped.
	void BeginRenderPassForStretch(GSTextureVK* target, const GSRect& full, const GSRect& draw, bool allowDiscard);
	// One textured quad from sourceRect (normalised) to destinationRect (pixels) of target, or of
	// the open swap-chain pass when target is null.
	void DrawStretchQuad(GSTextureVK* source, const GSRectF& sourceRect, GSTextureVK* target,
		const GSRectF& destinationRect, VkPipeline pipeline, bool linear, bool allowDiscard);
	// Records what the utility draw state has marked dirty.
	void ApplyUtilityState();
	// The state both layouts share, in this order: index buffer, pipeline, viewport, scissor,
	// blend constants, line width; each when its bit is in dirty.
	void ApplyFixedState(uint32_t dirty);
	// Copies count vertices into the vertex stream at a multiple of stride x multiple; false when
	// there is no room even in a fresh command buffer (asserted).
	bool IASetVertexBuffer(const void* data, uint32_t stride, uint32_t count, uint32_t multiple);
	bool UploadIndices(const uint16_t* data, uint32_t count);
	void SetPipeline(VkPipeline pipeline);
	void SetUtilityTexture(GSTextureVK* texture, VkSampler sampler);
	// The pass's constants for the utility layout's push range; sent with the next draw, and again
	// after a submission cut the pass short.
	void SetUtilityConstants(const void* data, uint32_t size);
	// What a new command buffer starts from: everything dirty but the uniform set, the null
	// texture in every draw slot, no targets or pass, the vertex stream bound.
	void InvalidateCachedState();

	VkRenderPass CurrentRenderPass() const { return m_current_render_pass; }
	VkPipeline CurrentPipeline() const { return m_current_pipeline; }
	LayoutKind CurrentLayoutKind() const { return m_layout_kind; }
	const VkViewport& CurrentViewport() const { return m_viewport; }
	const GSRect& CurrentScissor() const { return m_scissor; }
	uint32_t CurrentFeedback() const { return m_current_feedback; }
	uint32_t FirstVertex() const { return m_first_vertex; }
	uint32_t VertexCount() const { return m_vertex_count; }
	uint32_t FirstIndex() const { return m_first_index; }
	uint32_t IndexCount() const { return m_index_count; }

	// The GPU's vendor, or the one a test set.
	uint32_t VendorID() const;
	// Tests: devices behave as GPUs of this vendor (0 restores the GPU's own).
	static void SetVendorIDForTest(uint32_t vendor);
	// Tests: the size of the vertex stream made from here on (0 restores the normal one).
	static void SetVertexBufferSizeForTest(uint32_t size);
	// Tests: the size of both uniform streams made from here on (0 restores the normal ones).
	static void SetUniformBufferSizeForTest(uint32_t size);

	// The draws of a batch that share source, filter and write mask (GSDeviceVKStretches.cpp).
	void DoMultiStretchRects(std::span<const GSStretchRect> entries, GSTextureVK* target, GSConvertStretchWord word);

	// ------------------------------------------------------------------------------------------
	// Hardware draws: pipelines by key and the cached draw state (GSDeviceVKTfx.cpp), and the
	// draw sequence of one configuration (GSDeviceVKHwDraw.cpp).

	static constexpr uint32_t DirtyFlagVertexUniforms = 1u << 15;
	static constexpr uint32_t DirtyFlagPixelUniforms = 1u << 16;
	static constexpr uint32_t DirtyFlagPushConstants = 1u << 17;
	static constexpr uint32_t DirtyFlagAllTextures = (1u << NumTfxTextureSlots) - 1;

	// Whether a pixel selector reads the colour target (with the texture hazard when RT counts)
	// or the depth target.
	static bool ReadsColourTarget(const GSPixelShaderKey& ps, GSTextureHazard hazard);
	static bool ReadsDepthTarget(const GSPixelShaderKey& ps, GSTextureHazard hazard);
	// The pipeline key of a configuration as this device draws it.
	void UpdateTfxPipelineKey(const GSHardwareDrawConfig& config);
	const TfxPipelineKey& PipelineKey() const { return m_pipeline_key; }
	TfxPipelineKey& MutablePipelineKey() { return m_pipeline_key; }
	// The cached pipeline of a key, made on a miss; a failure is remembered as null.
	VkPipeline GetTfxPipeline(const TfxPipelineKey& key);
	VkPipeline CreateTfxPipeline(const TfxPipelineKey& key);
	// A module with the input locations it reads (VKShaderCache::InputLocations): the vertex
	// attributes of a vertex module, the interstage locations of a fragment module.
	struct TfxShaderModule
	{
		VkShaderModule module = VK_NULL_HANDLE;
		uint32_t inputs = 0;
	};
	// The vertex module of a selector that writes only the interstage locations a fragment
	// module reads.
	TfxShaderModule GetTfxVertexShader(GSVertexShaderKey selector, uint32_t fragmentInputs);
	TfxShaderModule GetTfxFragmentShader(const GSPixelShaderKey& selector);
	// Records the dirty parts of the hardware-draw state; false when no uniform space can be had.
	bool ApplyTfxState(bool alreadyExecuted = false);
	size_t TfxPipelineCount() const { return m_tfx_pipelines.size(); }
	size_t TfxFragmentShaderCount() const { return m_tfx_fragment_shaders.size(); }
	size_t TfxVertexShaderCount() const { return m_tfx_vertex_shaders.size(); }
	// Passes skipped because their key has no pipeline.
	uint64_t SkippedTfxDraws() const { return m_skipped_tfx_draws; }
	uint32_t VertexUniformOffset() const { return m_vertex_uniform_offset; }
	uint32_t PixelUniformOffset() const { return m_pixel_uniform_offset; }

	// The layout a target sampled while attached is kept in.
	VkImageLayout GetFeedbackLoopLayout() const;
	void IssueFeedbackBarriers(GSTextureVK* colour, GSTextureVK* depth, VkDependencyFlags flags);
	void EnterFeedbackLoop(GSTextureVK* texture);
	void SetupStencilDate(GSTextureVK* colour, GSTextureVK* depth, GSDatmShader datm, const GSRect& area);
	GSTextureVK* SetupPrimIdDate(GSHardwareDrawConfig& config);
	// Vertices and indices of the draw; false when the draw cannot be uploaded.
	bool UploadDrawIndices(const GSHardwareDrawConfig& config);
	void SendHwDraw(const GSHardwareDrawConfig& config, GSTextureVK* colourFeedback, GSTextureVK* depthFeedback,
		bool oneBarrier, bool fullBarrier);
	void SetRovImages(GSTextureVK* colour, GSTextureVK* depth, bool colourWritten, bool depthWritten);

	// ------------------------------------------------------------------------------------------
	// Virtual operations.

	GSTexture* MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format) override;
	void MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
		GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
		uint32_t backgroundColor, bool linear) override;
	void InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants) override;
	void FxaaPass(GSTexture* source, GSTexture* destination) override;
	void ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors) override;
	bool CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants) override;
	void ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSConvertStretchWord word, bool linear) override;
	void DoStretchRect(GSTexture* source, const GSRectF& sourceRect, const GSRectF& destinationRect,
		GSPresentShader shader, bool linear) override;
	void StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination, GSConvertStretchWord word) override;

	// Stores the vsync mode and throttle flag, then sets the device up; false when it cannot be
	// made (reported). Whatever was made stays until Teardown.
	bool Initialise(GSVSyncMode vsyncMode, bool presentThrottle) override;
	// Releases everything the device made, the instance and the library last.
	void Teardown() override;

	GSRenderAPI ApiKind() const override { return GSRenderAPI::Vulkan; }
	// True while a swap chain exists; the device presents nowhere until one does.
	bool OwnsSurface() const override { return static_cast<bool>(m_swap_chain); }
	void ReleaseSurface() override;
	bool RebindWindow() override;
	void ResizeWindow(int32_t width, int32_t height, float scale) override;
	bool OffersExclusiveFullscreen() const override { return false; }
	PresentResult BeginPresent(bool frameSkip) override;
	void FinishPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool presentThrottle) override;
	std::string DescribeDriver() const override;
	bool EnableGpuTiming(bool enable) override;
	float TakeGpuTime() override;
	bool EnableInvocationStats(bool enable) override;
	GSShaderInvocationStats TakeInvocationStats() override;

	std::unique_ptr<GSDownloadTexture> MakeDownloadTexture(uint32_t width, uint32_t height, GSTextureFormat format) override;
	void CopyRegion(GSTexture* source, GSTexture* destination, const GSRect& sourceRect, int32_t destX,
		int32_t destY) override;
	void DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear) override;
	void RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* clut,
		uint32_t destOffset, uint32_t count) override;
	void IndexConvert(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW, uint32_t SPSM,
		GSTexture* destination, uint32_t DBW) override;
	void DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX, int32_t clampY,
		const GSRectF& destinationRect) override;
	void SubmitHwDraw(GSHardwareDrawConfig& config) override;
	void ResetSamplers() override;

	// ------------------------------------------------------------------------------------------
	// Presentation (GSDeviceVKPresent.cpp).

	// What presents to the window: the swap chain or the host presenter; null without a window.
	VKPresenter* Presenter() const { return m_swap_chain.get(); }
	// The presenter when it is a swap chain, else null.
	VKSwapChain* SwapChain() const { return dynamic_cast<VKSwapChain*>(m_swap_chain.get()); }
	// Between a BeginPresent that answered Ok and FinishPresent.
	bool IsInPresent() const { return m_in_present; }
	// A present found the swap chain out of date; the next BeginPresent rebuilds it.
	bool IsResizeRequested() const { return m_resize_requested; }
	// Clears a newly acquired swap-chain image to black and presents it.
	void RenderBlankFrame();
	// Draws ImGui's draw data of the frame into the open swap-chain pass.
	void RenderImGui();
	// The format the present pass and the present and ImGui pipelines were built for.
	VkFormat PresentFormat() const { return m_present_format; }
	// The six lines of DescribeDriver read the driver properties; tests take them away.
	void SetDriverPropertiesAvailableForTest(bool available) { m_optional_extensions.driver_properties = available; }

	// ------------------------------------------------------------------------------------------
	// Readback spin (GSDeviceVKSpin.cpp).

	// Spin cycles run after a submission: the prediction less an overhead margin, capped, or 0
	// when too little would remain. scale is the estimator's cycles per nanosecond.
	static uint32_t SpinCyclesFor(uint32_t predicted, double scale, bool calibrated);
	static constexpr uint32_t SpinTimerFrames = 30;
	uint32_t SpinTimer() const { return m_spin_timer; }
	const ReadbackSpinEstimator& SpinEstimator() const { return m_spin_estimator; }
	// Nanoseconds to add to a device timestamp in nanoseconds to get CLOCK_MONOTONIC time.
	double SpinTimeOffset() const { return m_spin_time_offset; }
	void CalibrateSpinTimestamp();
	// Tests: devices made from here on have calibrated timestamps off (false) or on (true, the
	// test supplying vkGetCalibratedTimestampsEXT), whatever the GPU offers; none restores that.
	static void SetCalibratedTimestampsForTest(std::optional<bool> available);
	// Spin jobs submitted, and their slots in flight.
	uint32_t SpinSubmissions() const { return m_spin_submissions; }
	bool SpinInFlight(uint32_t slot) const { return m_spin_slots[slot].in_flight; }

private:
	struct FrameResources
	{
		VkCommandPool command_pool;
		VkCommandBuffer setup_command_buffer;
		VkCommandBuffer draw_command_buffer;
		// Signalled when the frame's submission completes; created signalled.
		VkFence fence;
		// The counter the frame got at its last activation.
		uint64_t fence_counter;
		// The readback-spin draw of the submission; -1 for none.
		int32_t spin_id;
		// Low 32 bits of the host time in nanoseconds at submission, for calibrated timing.
		uint32_t submit_time;
		bool setup_used;
		// 0 none, 1 begin timestamp written, 2 begin and end written.
		uint32_t timestamp_state;
		// 0 none, 1 statistics query begun, 2 ended.
		uint32_t statistics_state;
		std::vector<std::function<void()>> cleanup_list;
	};

	// Library, instance, GPU, logical device, allocator, pools and frames: the set-up that every
	// later creation step stands on. Holds the device mutex throughout and reports its own
	// failures.
	bool SetupVulkanDevice();
	// Destroys everything the device made, the instance and the library last. The caller holds
	// the device mutex.
	void ReleaseVulkanObjects();
	// The frames, the pools and the allocator.
	void DestroyResources();

	// The readback spin's family: compute with timestamps, preferring a family of its own.
	void ChooseSpinQueueFamily(const std::vector<VkQueueFamilyProperties>& families);
	// Waits for a frame's fence in steps of a second; false (device lost) after a failure or
	// when the GPU has not finished in time.
	bool WaitForFrameFence(uint32_t index);
	// Runs and empties a frame's clean-ups, in the order they were deferred.
	void RunCleanups(FrameResources& frame);
	// Runs a retired frame's clean-ups and reads its timing.
	void RetireFrame(FrameResources& frame);

	void DeferDestruction(std::function<void()> destroy);

	static bool HasExtension(const std::vector<VkExtensionProperties>& available, const char* name);
	// Appends name (logged) when it is available and not listed yet; true when available. A
	// required one that is missing is logged.
	static bool EnableExtension(const std::vector<VkExtensionProperties>& available, std::vector<const char*>& names,
		const char* name, bool required);
	// The device extensions of a GPU; the first failed call's result, else VK_SUCCESS.
	static VkResult ListDeviceExtensions(VkPhysicalDevice gpu, std::vector<VkExtensionProperties>& extensions);

	// The process-wide Vulkan device mutex, and the device whose set-up holds the library open
	// (guarded by it).
	static std::mutex s_device_mutex;
	static GSDeviceVK* s_library_owner;

	VkInstance m_instance = VK_NULL_HANDLE;
	VkPhysicalDevice m_physical_device = VK_NULL_HANDLE;
	VkPhysicalDeviceProperties m_device_properties = {};
	VKOptionalExtensions m_optional_extensions;
	// The set-up opened the library, so Teardown closes it.
	bool m_library_open = false;

	VkDebugUtilsMessengerEXT m_debug_messenger = VK_NULL_HANDLE;
	VkDevice m_device = VK_NULL_HANDLE;
	VmaAllocator m_allocator = nullptr;
	VkQueue m_graphics_queue = VK_NULL_HANDLE;
	VkQueue m_present_queue = VK_NULL_HANDLE;
	// A family index equal to the number of families stands for none.
	uint32_t m_graphics_queue_family = 0;
	uint32_t m_present_queue_family = 0;
	VkPhysicalDeviceFeatures m_enabled_features = {};
	VkPhysicalDeviceDriverProperties m_driver_properties = {};
	uint32_t m_max_framebuffer_width = 0;
	uint32_t m_max_framebuffer_height = 0;

	// The readback spin's queue and clocks. The spin itself runs only while the spin timer is
	// nonzero, which the readback path sets.
	uint32_t m_spin_queue_family = 0;
	bool m_spin_second_queue = false;
	bool m_spin_usable = false;
	bool m_spin_on_graphics_queue = false;
	VkQueue m_spin_queue = VK_NULL_HANDLE;
	double m_spin_timestamp_period = 0.0;
	double m_ns_per_tick = 0.0;
	uint32_t m_host_time_domain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;
	uint32_t m_spin_timer = 0;

	std::array<FrameResources, NumCommandBuffers> m_frames{};
	uint64_t m_next_fence_counter = 1;
	uint64_t m_completed_fence_counter = 0;
	uint32_t m_current_frame = 0;
	bool m_device_lost = false;
	VkCommandBuffer m_current_command_buffer = VK_NULL_HANDLE;

	VkDescriptorPool m_global_descriptor_pool = VK_NULL_HANDLE;
	VkQueryPool m_timestamp_query_pool = VK_NULL_HANDLE;
	VkQueryPool m_statistics_query_pool = VK_NULL_HANDLE;
	float m_gpu_time_ms = 0.0f;
	bool m_gpu_timing_enabled = false;
	bool m_gpu_timing_supported = false;
	bool m_statistics_enabled = false;
	bool m_statistics_supported = false;
	// Vertex-shader, then fragment-shader invocations.
	std::array<uint64_t, 2> m_invocation_counts{};
	// Render passes begun since the last submission: the size of a submission for the spin.
	uint32_t m_render_passes_since_submit = 0;

	static bool s_disable_synchronization2;

	// Fixed objects.
	std::unique_ptr<GSTextureVK> m_null_texture;
	VkFramebuffer m_null_framebuffer = VK_NULL_HANDLE;
	std::string m_tfx_source;
	std::map<uint32_t, VkRenderPass> m_render_pass_cache;
	std::array<VkRenderPass, NumTfxRenderPasses> m_tfx_render_passes{};
	std::array<VkRenderPass, static_cast<size_t>(FixedRenderPass::Count)> m_fixed_render_passes{};
	VkDescriptorSetLayout m_utility_set_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_utility_pipeline_layout = VK_NULL_HANDLE;
	VkDescriptorSetLayout m_tfx_uniform_set_layout = VK_NULL_HANDLE;
	VkDescriptorSetLayout m_tfx_texture_set_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_tfx_pipeline_layout = VK_NULL_HANDLE;
	VkDescriptorSet m_tfx_uniform_descriptor_set = VK_NULL_HANDLE;
	VKStreamBuffer m_vertex_stream_buffer{*this};
	VKStreamBuffer m_index_stream_buffer{*this};
	VKStreamBuffer m_vertex_shader_index_buffer{*this};
	VKStreamBuffer m_vertex_uniform_stream_buffer{*this};
	VKStreamBuffer m_fragment_uniform_stream_buffer{*this};
	VKStreamBuffer m_texture_stream_buffer{*this};
	VkBuffer m_expand_index_buffer = VK_NULL_HANDLE;
	VmaAllocation m_expand_index_allocation = nullptr;
	VkBuffer m_bound_index_buffer = VK_NULL_HANDLE;
	static uint32_t s_texture_upload_buffer_size;

	// Render pass state and texture bindings.
	VkRenderPass m_current_render_pass = VK_NULL_HANDLE;
	VkFramebuffer m_current_framebuffer = VK_NULL_HANDLE;
	GSTextureVK* m_current_render_target = nullptr;
	GSTextureVK* m_current_depth_target = nullptr;
	std::array<GSTextureVK*, NumTfxTextureSlots> m_tfx_textures{};
	GSTextureVK* m_utility_texture = nullptr;
	uint32_t m_dirty_flags = 0;
	VkRect2D m_current_render_area{};
	uint32_t m_current_feedback = 0;
	VkViewport m_viewport{};
	GSRect m_scissor{};
	VkPipeline m_current_pipeline = VK_NULL_HANDLE;
	LayoutKind m_layout_kind = LayoutKind::None;
	float m_line_width = 1.0f;
	uint8_t m_blend_constant = 0;
	uint32_t m_first_vertex = 0;
	uint32_t m_vertex_count = 0;
	uint32_t m_first_index = 0;
	uint32_t m_index_count = 0;
	std::array<uint8_t, UtilityPushConstantSize> m_utility_constants{};
	uint32_t m_utility_constants_size = 0;
	bool m_utility_constants_pending = false;
	static uint32_t s_vendor_id_override;
	static uint32_t s_vertex_buffer_size;
	static uint32_t s_uniform_buffer_size;

	// Carries out the pending clear of a texture about to be sampled, moves it into the
	// shader-read layout (ending the pass when it must move) and marks it used.
	void PrepareSource(GSTextureVK* texture);
	// A copy from a source pending a clear, into a target that cannot take the clear over: the
	// clear is recorded over the copy's destination rectangle.
	void ClearInsteadOfCopy(GSTextureVK* source, GSTextureVK* destination, const GSRect& rect, int32_t destX, int32_t destY);
	// Begins a fixed utility pass on the bound framebuffer over the whole of target.
	void BeginFixedRenderPass(FixedRenderPass pass, GSTextureVK* target, const VkClearValue* clear);
	// A textured quad of the utility vertex layout in a target of size, drawn with the bound state.
	void DrawUtilityQuad(const GSRectF& sourceRect, const GSRectF& destinationRect, const GSSize& size);

	// Hardware-draw state.
	struct PixelSelectorHash
	{
		size_t operator()(const GSPixelShaderKey& key) const;
	};
	// The plain draw of the bound pipeline over indices [offset, offset + count) of the upload.
	void DrawIndexRange(const GSHardwareDrawConfig& config, uint32_t offset, uint32_t count);
	// Draws of one configuration whose uploads fit the streams; SubmitHwDraw splits larger ones.
	void SubmitFittingHwDraw(GSHardwareDrawConfig& config);
	// The largest index count one upload of this draw form can hold.
	uint32_t MaxIndicesPerUpload(const GSHardwareDrawConfig& config) const;
	void SubmitSplitHwDraw(GSHardwareDrawConfig& config, uint32_t maxIndices);
	// Resolves the colour-clip target into target over area, drawing the quad over quad.
	void ResolveColourClip(GSTextureVK* target, GSTextureVK* depth, const GSRect& area, const GSRect& quad);
	// A utility quad over area of a target of size.
	void DrawAreaQuad(const GSRect& area, const GSSize& size);
	void DestroyTfxObjects();

	TfxPipelineKey m_pipeline_key;
	std::unordered_map<uint32_t, TfxShaderModule> m_tfx_vertex_shaders;
	std::unordered_map<GSPixelShaderKey, TfxShaderModule, PixelSelectorHash> m_tfx_fragment_shaders;
	std::unordered_map<TfxPipelineKey, VkPipeline, TfxPipelineKeyHash> m_tfx_pipelines;
	std::array<uint8_t, VertexUniformBlockSize> m_vertex_constants{};
	std::array<uint8_t, FragmentUniformBlockSize> m_pixel_constants{};
	std::array<uint32_t, ExpandPushConstantSize / 4> m_expand_constants{};
	uint32_t m_vertex_uniform_offset = 0;
	uint32_t m_pixel_uniform_offset = 0;
	uint64_t m_skipped_tfx_draws = 0;
	// The second index stream is read by the vertex shader (antialiased triangles), not bound.
	bool m_draw_from_shader_indices = false;

	// Samplers by selector; a null entry is a selector whose sampler could not be made.
	std::unordered_map<uint32_t, VkSampler> m_samplers;
	VkSampler m_point_sampler = VK_NULL_HANDLE;
	VkSampler m_linear_sampler = VK_NULL_HANDLE;
	VkSampler m_utility_sampler = VK_NULL_HANDLE;
	VkSampler m_tfx_sampler = VK_NULL_HANDLE;
	uint32_t m_tfx_sampler_selector = 0;
	void DestroySamplers();

	// Destroys the objects of the creation steps; the GPU is idle.
	void DestroyFixedObjects();

	// Utility pipelines.
	std::array<VkPipeline, GSConvertVariantCount> m_convert_pipelines{};
	std::array<std::array<VkPipeline, 2>, 2> m_colclip_setup_pipelines{};
	std::array<std::array<VkPipeline, 2>, 2> m_colclip_resolve_pipelines{};
	std::array<std::array<VkPipeline, NumPrimIDSetupVariants>, 2> m_primid_setup_pipelines{};
	std::array<VkPipeline, GSPresentShaderCount> m_present_pipelines{};
	std::array<VkPipeline, NumInterlacePipelines> m_interlace_pipelines{};
	std::array<VkPipeline, NumMergePipelines> m_merge_pipelines{};
	VkPipeline m_fxaa_pipeline = VK_NULL_HANDLE;
	VkPipeline m_shadeboost_pipeline = VK_NULL_HANDLE;
	std::array<VkPipeline, 2> m_cas_pipelines{};
	VkPipeline m_imgui_pipeline = VK_NULL_HANDLE;
	std::string m_convert_source;
	bool m_convert_on_first_use = false;
	// Entries whose pipeline failed on first use; not tried again.
	std::array<bool, GSConvertVariantCount> m_convert_failed{};
	// The pipeline of entry index (and the colour-clip ones that go with COLCLIP_INIT and
	// COLCLIP_RESOLVE), or with shadersOnly its shaders alone; the stages compile through the
	// shader cache.
	class ConvertStages;
	bool BuildConvertPipeline(size_t index, ConvertStages& stages, bool shadersOnly);
	// Makes entry index when it is made on first use and not made yet; its pipeline or null.
	VkPipeline EnsureConvertPipeline(size_t index);
	static bool s_skip_utility_pipelines;
	static std::optional<bool> s_convert_on_first_use_for_test;
	// The source text of the device's shaders: header, stage macro, entry renaming, body.
	std::string UtilitySource(GSShaderStage stage, std::string_view body, std::string_view entry = {}) const;
	void DestroyPipelines();
	// Presentation.
	// What presents to the window the surface was made on: the host presenter where it serves
	// (the surface is then destroyed), else a swap chain on the surface, which then owns it; false
	// leaves the surface with the caller.
	bool CreatePresenter(VKSwapChain::Surface& surface, bool swapChainPossible);
	// Submits the frame without presenting, activates the next and sends the draw state again.
	void SubmitAndActivateNext();
	// Rebuilds the present pass and the present and ImGui pipelines when the swap chain's image
	// format is not the one they were made for; false when they cannot be made again.
	bool MatchPresentFormat();
	// The resize of BeginPresent: rebuilds at the surface's size and acquires again.
	VkResult ResizeAndAcquire();
	// The viewport and scissor of the swap-chain pass: the whole image.
	void SetPresentViewport(uint32_t width, uint32_t height);
	// Binds the utility texture and sampler with a push descriptor.
	void PushUtilityTexture(GSTextureVK* texture, VkSampler sampler);
	// Destroys the present and ImGui pipelines.
	void DestroyPresentPipelines();

	std::unique_ptr<VKPresenter> m_swap_chain;
	bool m_resize_requested = false;
	bool m_in_present = false;
	VkFormat m_present_format = VK_FORMAT_R8G8B8A8_UNORM;

	// Readback spin.
	struct SpinSlot
	{
		VkCommandPool command_pool;
		VkCommandBuffer command_buffer;
		VkSemaphore semaphore;
		VkFence fence;
		uint32_t cycles;
		bool in_flight;
	};
	void DestroySpinResources();
	void SubmitSpinCommand(uint32_t index, uint32_t cycles);
	void WaitForSpinCompletion(uint32_t index);
	void SpinCommandCompleted(uint32_t index);
	// The spin decision of a submission: cycles to spin (0 for none); sets the frame's spin id.
	uint32_t DecideSpin(FrameResources& frame);
	// The end-of-frame step of a presented frame.
	void EndSpinFrame();
	// Turns the spin timer on after a readback.
	void NoteReadbackForSpin();

	VkDescriptorSetLayout m_spin_descriptor_set_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_spin_pipeline_layout = VK_NULL_HANDLE;
	VkPipeline m_spin_pipeline = VK_NULL_HANDLE;
	VkBuffer m_spin_buffer = VK_NULL_HANDLE;
	VmaAllocation m_spin_buffer_allocation = nullptr;
	VkDescriptorSet m_spin_descriptor_set = VK_NULL_HANDLE;
	bool m_spin_buffer_initialised = false;
	std::array<SpinSlot, NumCommandBuffers> m_spin_slots{};
	ReadbackSpinEstimator m_spin_estimator;
	double m_spin_time_offset = 0.0;
	bool m_recalibrate_on_wait = false;
	bool m_no_calibration_message_shown = false;
	uint32_t m_spin_submissions = 0;
	static std::optional<bool> s_calibrated_timestamps_override;
};
