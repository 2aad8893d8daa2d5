#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include "core/GS/GSAdapterDescription.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Vulkan/VKOptionalExtensions.h"

#include <cstddef>
#include <mutex>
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
class GSDeviceVK final : public GSDevice
{
public:
	// The usable GPUs in the driver's order, with the names the settings show.
	using GPUList = std::vector<std::pair<VkPhysicalDevice, GSAdapterDescription>>;

	GSDeviceVK();
	~GSDeviceVK() override;

	// The window to present into, as the host describes it; surfaceless until set.
	void SetRenderWindow(const GSWindowInfo& window) { m_window = window; }

	VkInstance Instance() const { return m_instance; }
	VkPhysicalDevice PhysicalDevice() const { return m_physical_device; }
	// The chosen GPU's properties, with the alignment limits raised to at least 32.
	const VkPhysicalDeviceProperties& DeviceProperties() const { return m_device_properties; }
	const VKOptionalExtensions& OptionalExtensions() const { return m_optional_extensions; }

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

	// Stores the vsync mode and throttle flag, then sets the device up; false when it cannot be
	// made (reported). Whatever was made stays until Teardown.
	bool Initialise(GSVSyncMode vsyncMode, bool presentThrottle) override;
	// Releases everything the device made, the instance and the library last.
	void Teardown() override;

	GSRenderAPI ApiKind() const override { return GSRenderAPI::Vulkan; }
	// True while a swap chain exists; the device presents nowhere until one does.
	bool OwnsSurface() const override { return false; }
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

private:
	// Library, instance and GPU: the set-up that every later creation step stands on. Holds the
	// device mutex throughout and reports its own failures.
	bool SetupVulkanDevice();
	// Destroys the instance and closes the library when this device opened it. The caller holds
	// the device mutex.
	void ReleaseVulkanObjects();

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
};
