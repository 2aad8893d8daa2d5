// The Vulkan device's presentation on lavapipe into the windows of a private Xvfb: the swap
// chain's choices, frames read back from the window, resizes, lost and replaced surfaces, the
// ImGui pass, teardown after every kind of creation, and the readback spin; then the host
// presenter lavapipe gets on a server without DRI3 (Xvfb), through MIT-SHM and in bands.

#include "VKDeviceTestUtil.h"

#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKHostPresenter.h"
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"

#include "HostPresentWays.h"
#include "LogCapture.h"
#include "X11TestWindow.h"
#include "XvfbServer.h"

#include "common/Timer.h"
#include "core/GS/GSPerfCounters.h"
#include "core/ImGui/ImGuiManager.h"
#include "gslib/RenderWindow.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{
	constexpr uint32_t kRed = 0xFF0000;
	constexpr uint32_t kBlue = 0x0000FF;
	constexpr uint32_t kGreen = 0x00FF00;
	constexpr uint32_t kBlack = 0x000000;
	// The windows start in a colour no frame draws, so that a black frame shows.
	constexpr uint32_t kBackground = 0x808080;

	// Commands of the device's table replaced by the tests, with what they saw.
	struct HookedCommands
	{
		static inline PFN_vkAcquireNextImageKHR realAcquire = nullptr;
		static inline PFN_vkQueuePresentKHR realPresent = nullptr;
		static inline PFN_vkQueueSubmit realSubmit = nullptr;
		static inline PFN_vkCreateSwapchainKHR realCreateSwapchain = nullptr;
		static inline bool failSwapchains = false;
		static inline std::vector<VkResult> acquires;
		static inline std::vector<uint64_t> acquireTimeouts;
		static inline std::vector<VkResult> presents;
		static inline bool failSubmit = false;
		// The next acquisition answers this instead of asking the engine (VK_SUCCESS: none).
		static inline VkResult injectedAcquire = VK_SUCCESS;
		// Submissions so far, and the number of the one to fail (0 for none).
		static inline uint32_t submitCount = 0;
		static inline uint32_t failSubmitNumber = 0;
		// The semaphores each submission waits for, in order.
		static inline std::vector<uint32_t> submitWaits;

		static VKAPI_ATTR VkResult VKAPI_CALL Acquire(VkDevice device, VkSwapchainKHR swapChain, uint64_t timeout,
			VkSemaphore semaphore, VkFence fence, uint32_t* index)
		{
			acquireTimeouts.push_back(timeout);
			if (injectedAcquire != VK_SUCCESS)
			{
				const VkResult injected = injectedAcquire;
				injectedAcquire = VK_SUCCESS;
				acquires.push_back(injected);
				return injected;
			}
			const VkResult res = realAcquire(device, swapChain, timeout, semaphore, fence, index);
			acquires.push_back(res);
			return res;
		}
		static VKAPI_ATTR VkResult VKAPI_CALL Present(VkQueue queue, const VkPresentInfoKHR* info)
		{
			const VkResult res = realPresent(queue, info);
			presents.push_back(res);
			return res;
		}
		static VKAPI_ATTR VkResult VKAPI_CALL Submit(VkQueue queue, uint32_t count, const VkSubmitInfo* batches, VkFence fence)
		{
			submitCount++;
			submitWaits.push_back(count > 0 ? batches[0].waitSemaphoreCount : 0);
			if (failSubmit)
				return VK_ERROR_DEVICE_LOST;
			if (submitCount == failSubmitNumber)
				return VK_ERROR_OUT_OF_DEVICE_MEMORY;
			return realSubmit(queue, count, batches, fence);
		}

		static VKAPI_ATTR VkResult VKAPI_CALL CreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
			const VkAllocationCallbacks* allocator, VkSwapchainKHR* swapChain)
		{
			if (failSwapchains)
				return VK_ERROR_NATIVE_WINDOW_IN_USE_KHR;
			return realCreateSwapchain(device, info, allocator, swapChain);
		}

		static void Install(VKCommandHooks& hooks)
		{
			acquires.clear();
			submitWaits.clear();
			acquireTimeouts.clear();
			presents.clear();
			failSubmit = false;
			failSwapchains = false;
			injectedAcquire = VK_SUCCESS;
			submitCount = 0;
			failSubmitNumber = 0;
			hooks.OnStage(Vulkan::EntryPointGroup::Device, [] {
				realAcquire = vkAcquireNextImageKHR;
				realPresent = vkQueuePresentKHR;
				realSubmit = vkQueueSubmit;
				realCreateSwapchain = vkCreateSwapchainKHR;
				vkCreateSwapchainKHR = &CreateSwapchain;
				vkAcquireNextImageKHR = &Acquire;
				vkQueuePresentKHR = &Present;
				vkQueueSubmit = &Submit;
			});
		}
	};

	class GSDeviceVKPresentTest : public kvex::test::VulkanTest
	{
	protected:
		static constexpr uint32_t Width = 320;
		static constexpr uint32_t Height = 240;

		VKDeviceFolders m_folders{true};
		VKCommandHooks m_hooks;
		kvex::test::XvfbServer m_xvfb;
		kvex::test::X11TestWindow m_window;
		std::unique_ptr<GSDeviceVK> m_device;

		void SetUp() override
		{
			VulkanTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			std::string reason;
			if (!m_xvfb.start(&reason))
				GTEST_SKIP() << "no Xvfb (install xvfb and xauth): " << reason;
			ASSERT_TRUE(m_window.create(m_xvfb.display(), Width, Height, &reason, kBackground)) << reason;
			HookedCommands::Install(m_hooks);
			// lavapipe on Xvfb would present from the host: these tests are the swap chain's.
			SetPresenterChoice("swapchain");
		}

		static void SetPresenterChoice(const char* choice)
		{
			if (choice)
				setenv(VKHostPresenter::OverrideVariable, choice, 1);
			else
				unsetenv(VKHostPresenter::OverrideVariable);
		}

		void TearDown() override
		{
			if (ImGuiManager::HasContext())
				ImGuiManager::TearDown(true);
			ImGuiManager::SetFonts({});
			GSActiveDevice = nullptr;
			if (m_device)
				m_device->Teardown();
			m_device.reset();
			SetPresenterChoice(nullptr);
			EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
			VulkanTest::TearDown();
		}

		GSWindowInfo WindowInfo(uint64_t window, uint32_t width = Width, uint32_t height = Height) const
		{
			GSWindowInfo info;
			info.kind = GSWindowInfo::Kind::X11;
			info.displayName = m_xvfb.display();
			info.windowId = window;
			info.surfaceWidth = width;
			info.surfaceHeight = height;
			return info;
		}

		// A device on the test window (or surfaceless); its answer.
		bool Create(GSVSyncMode vsync = GSVSyncMode::FIFO, bool surfaceless = false,
			const std::function<void(OlvixConfig::GraphicsOptions&)>& edit = nullptr)
		{
			m_device = std::make_unique<GSDeviceVK>();
			OlvixConfig::GraphicsOptions options;
			if (edit)
				edit(options);
			m_device->SetOptions(options);
			if (!surfaceless)
				m_device->SetRenderWindow(WindowInfo(m_window.id()));
			return m_device->Initialise(vsync, false);
		}

		// A plain RGBA8 texture, red in its top half and blue in its bottom half.
		GSTexture* RedOverBlue(int32_t width = 8, int32_t height = 8)
		{
			GSTexture* texture = m_device->MakeSurface(0, width, height, 1, GSTextureFormat::RGBA8);
			EXPECT_NE(texture, nullptr);
			std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
			for (int32_t y = 0; y < height; y++)
				for (int32_t x = 0; x < width; x++)
					pixels[static_cast<size_t>(y) * width + x] = y < height / 2 ? 0xFF0000FFu : 0xFFFF0000u;
			EXPECT_TRUE(texture->Upload(GSRect{0, 0, width, height}, pixels.data(), static_cast<uint32_t>(width) * 4, 0));
			return texture;
		}

		// Destroys the window under the presenter: the next frames are skipped, never reported as a
		// lost device, and the device still draws (the red-over-blue texture reads back as uploaded).
		void ExpectFramesSkippedOnceTheWindowIsGone(GSTexture* texture)
		{
			m_window.destroy();
			int skipped = 0;
			for (int frame = 0; frame < 6; frame++)
			{
				const GSDevice::PresentResult result = PresentFrame(texture);
				EXPECT_NE(result, GSDevice::PresentResult::DeviceLost);
				skipped += result == GSDevice::PresentResult::FrameSkipped;
			}
			EXPECT_GE(skipped, 5);
			EXPECT_FALSE(m_device->IsDeviceLost());

			const std::vector<uint8_t> rows = ReadBackTexture(*m_device, texture, GSRect{0, 0, 8, 8});
			ASSERT_EQ(rows.size(), 8u * 8u * 4u);
			EXPECT_EQ(rows[0], 0xFF);
			EXPECT_EQ(rows[2], 0x00);
			EXPECT_EQ(rows[rows.size() - 2], 0xFF);
		}

		// One frame of the texture over the whole window; the answer of BeginPresent.
		GSDevice::PresentResult PresentFrame(GSTexture* texture)
		{
			const GSDevice::PresentResult result = m_device->BeginPresent(false);
			if (result != GSDevice::PresentResult::Ok)
				return result;
			const GSWindowInfo& window = m_device->Window();
			if (texture)
			{
				m_device->DrawPresentRect(texture, GSRectF{0, 0, 1, 1}, nullptr,
					GSRectF{0, 0, static_cast<float>(window.surfaceWidth), static_cast<float>(window.surfaceHeight)},
					GSPresentShader::COPY, 0.0f, false);
			}
			m_device->FinishPresent();
			return result;
		}

		void ExpectRedOverBlue(const kvex::test::X11TestWindow& window, uint32_t width, uint32_t height)
		{
			EXPECT_EQ(window.waitForPixel(static_cast<int32_t>(width / 2), 2, kRed), kRed);
			EXPECT_EQ(window.waitForPixel(static_cast<int32_t>(width / 2), static_cast<int32_t>(height) - 3, kBlue), kBlue);
		}
	};
} // namespace

// ------------------------------------------------------------------------------------------------
// The swap chain's choices.

TEST(VKSwapChainChoices, PresentModeForEachVsyncModeAndWhatTheSurfaceOffers)
{
	using M = GSVSyncMode;
	constexpr VkPresentModeKHR I = VK_PRESENT_MODE_IMMEDIATE_KHR;
	constexpr VkPresentModeKHR MB = VK_PRESENT_MODE_MAILBOX_KHR;
	constexpr VkPresentModeKHR F = VK_PRESENT_MODE_FIFO_KHR;
	const struct
	{
		M asked;
		std::vector<VkPresentModeKHR> offered;
		VkPresentModeKHR mode;
		M after;
		const char* warning;
	} cases[] = {
		{M::Disabled, {F, MB, I}, I, M::Disabled, nullptr},
		{M::Disabled, {F, MB}, MB, M::Mailbox, "Immediate not supported for vsync-disabled, using mailbox."},
		{M::Disabled, {F}, F, M::FIFO, "Mailbox not supported for vsync-disabled, using FIFO."},
		{M::FIFO, {F, MB, I}, F, M::FIFO, nullptr},
		{M::FIFO, {F}, F, M::FIFO, nullptr},
		{M::Mailbox, {I, MB, F}, MB, M::Mailbox, nullptr},
		{M::Mailbox, {F, I}, F, M::FIFO, "Mailbox not supported for vsync-mailbox, using FIFO."},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(fmt::format("asked {} of {} modes", static_cast<int>(c.asked), c.offered.size()));
		kvex::test::LogCapture log(LogLevel::Warning);
		GSVSyncMode mode = c.asked;
		EXPECT_EQ(VKSwapChain::ChoosePresentMode(c.offered, mode), c.mode);
		EXPECT_EQ(mode, c.after);
		EXPECT_EQ(log.lines(), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
	}
}

TEST(VKSwapChainChoices, ImageCountExtentAndFormat)
{
	const auto caps = [](uint32_t minCount, uint32_t maxCount, VkExtent2D current, VkExtent2D minimum, VkExtent2D maximum) {
		VkSurfaceCapabilitiesKHR c = {};
		c.minImageCount = minCount;
		c.maxImageCount = maxCount;
		c.currentExtent = current;
		c.minImageExtent = minimum;
		c.maxImageExtent = maximum;
		return c;
	};
	constexpr VkExtent2D any = {0xFFFFFFFFu, 0xFFFFFFFFu};
	const struct
	{
		VkPresentModeKHR mode;
		VkSurfaceCapabilitiesKHR caps;
		uint32_t count;
	} counts[] = {
		{VK_PRESENT_MODE_FIFO_KHR, caps(2, 0, any, {1, 1}, {4096, 4096}), 2},
		{VK_PRESENT_MODE_MAILBOX_KHR, caps(2, 0, any, {1, 1}, {4096, 4096}), 3},
		{VK_PRESENT_MODE_MAILBOX_KHR, caps(1, 2, any, {1, 1}, {4096, 4096}), 2},
		{VK_PRESENT_MODE_FIFO_KHR, caps(4, 8, any, {1, 1}, {4096, 4096}), 4},
		{VK_PRESENT_MODE_IMMEDIATE_KHR, caps(1, 1, any, {1, 1}, {4096, 4096}), 1},
	};
	for (const auto& c : counts)
		EXPECT_EQ(VKSwapChain::ChooseImageCount(c.mode, c.caps), c.count) << c.caps.minImageCount << "-" << c.caps.maxImageCount;

	const struct
	{
		VkSurfaceCapabilitiesKHR caps;
		uint32_t windowWidth;
		uint32_t windowHeight;
		VkExtent2D extent;
	} extents[] = {
		// The surface's own extent wins over the window record.
		{caps(2, 0, {640, 480}, {1, 1}, {4096, 4096}), 320, 240, {640, 480}},
		// Left to the swap chain: the window's size, clamped to the limits.
		{caps(2, 0, any, {1, 1}, {4096, 4096}), 320, 240, {320, 240}},
		{caps(2, 0, any, {100, 100}, {300, 200}), 320, 50, {300, 100}},
		{caps(2, 0, any, {1, 1}, {4096, 4096}), 0, 0, {1, 1}},
	};
	for (const auto& c : extents)
	{
		const VkExtent2D extent = VKSwapChain::ChooseExtent(c.caps, c.windowWidth, c.windowHeight);
		EXPECT_EQ(extent.width, c.extent.width);
		EXPECT_EQ(extent.height, c.extent.height);
	}

	const std::pair<VkFormat, VkFormat> formats[] = {
		{VK_FORMAT_UNDEFINED, VK_FORMAT_R8G8B8A8_UNORM},
		{VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM},
		{VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM},
		{VK_FORMAT_R8_SRGB, VK_FORMAT_R8_UNORM},
		{VK_FORMAT_R8G8_SRGB, VK_FORMAT_R8G8_UNORM},
		{VK_FORMAT_R8G8B8_SRGB, VK_FORMAT_R8G8B8_UNORM},
		{VK_FORMAT_B8G8R8_SRGB, VK_FORMAT_B8G8R8_UNORM},
		{VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
		{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
	};
	for (const auto& [reported, used] : formats)
		EXPECT_EQ(VKSwapChain::ChooseSurfaceFormat(reported), used) << reported;
}

// ------------------------------------------------------------------------------------------------
// Frames in the window.

TEST_F(GSDeviceVKPresentTest, CreationShowsBlackThenFramesShowTheTextureTheRightWayUp)
{
	ASSERT_TRUE(Create());
	ASSERT_TRUE(m_device->OwnsSurface());
	VKSwapChain* swapChain = m_device->SwapChain();

	// The surface's rules, asked of the surface itself.
	uint32_t count = 0;
	ASSERT_EQ(vkGetPhysicalDeviceSurfaceFormatsKHR(m_device->PhysicalDevice(), swapChain->SurfaceHandle(), &count, nullptr), VK_SUCCESS);
	std::vector<VkSurfaceFormatKHR> formats(count);
	ASSERT_EQ(vkGetPhysicalDeviceSurfaceFormatsKHR(m_device->PhysicalDevice(), swapChain->SurfaceHandle(), &count, formats.data()),
		VK_SUCCESS);
	ASSERT_FALSE(formats.empty());
	EXPECT_EQ(swapChain->GetTextureFormat(), VKSwapChain::ChooseSurfaceFormat(formats[0].format));
	EXPECT_EQ(m_device->PresentFormat(), swapChain->GetTextureFormat());
	VkSurfaceCapabilitiesKHR caps = {};
	ASSERT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_device->PhysicalDevice(), swapChain->SurfaceHandle(), &caps), VK_SUCCESS);
	EXPECT_GE(swapChain->ImageCount(), VKSwapChain::ChooseImageCount(swapChain->PresentMode(), caps));
	EXPECT_EQ(swapChain->PresentMode(), VK_PRESENT_MODE_FIFO_KHR);
	EXPECT_EQ(m_device->Window().surfaceWidth, Width);
	EXPECT_EQ(m_device->Window().surfaceHeight, Height);

	// The blank frame of creation.
	EXPECT_EQ(m_window.waitForPixel(Width / 2, Height / 2, kBlack), kBlack);

	GSTexture* texture = RedOverBlue();
	for (int frame = 0; frame < 3; frame++)
	{
		const uint64_t passes = GSLivePerfCounters[GSPerfCounters::RenderPasses];
		ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses] - passes, 2u);
		EXPECT_FALSE(m_device->IsInPresent());
	}
	ExpectRedOverBlue(m_window, Width, Height);
	delete texture;
}

TEST_F(GSDeviceVKPresentTest, EveryVsyncModeGivesAWorkingChainAndWithoutOneTheModeIsOnlyStored)
{
	ASSERT_TRUE(Create(GSVSyncMode::Disabled));
	GSTexture* texture = RedOverBlue();
	for (const GSVSyncMode mode : {GSVSyncMode::Mailbox, GSVSyncMode::FIFO, GSVSyncMode::Disabled, GSVSyncMode::FIFO})
	{
		SCOPED_TRACE(static_cast<int>(mode));
		m_device->SetVSyncMode(mode, true);
		ASSERT_TRUE(m_device->OwnsSurface());
		EXPECT_TRUE(m_device->PresentThrottle());
		// What Xvfb's list left of the mode is the one the swap chain runs.
		GSVSyncMode expected = mode;
		VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
		ASSERT_TRUE(VKSwapChain::SelectPresentMode(*m_device, m_device->SwapChain()->SurfaceHandle(), expected, presentMode));
		EXPECT_EQ(m_device->VSyncMode(), expected);
		EXPECT_EQ(m_device->SwapChain()->PresentMode(), presentMode);
		for (int frame = 0; frame < 2; frame++)
			ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
		ExpectRedOverBlue(m_window, Width, Height);
	}
	delete texture;
	m_device->Teardown();

	// Without a swap chain nothing is asked of a surface: the mode is kept as given.
	ASSERT_TRUE(Create(GSVSyncMode::FIFO, true));
	ASSERT_FALSE(m_device->OwnsSurface());
	m_device->SetVSyncMode(GSVSyncMode::Mailbox, false);
	EXPECT_EQ(m_device->VSyncMode(), GSVSyncMode::Mailbox);
	EXPECT_FALSE(m_device->PresentThrottle());
	EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
}

TEST_F(GSDeviceVKPresentTest, APresentModeTheSwapChainCannotTakeLeavesTheDeviceWithoutASurface)
{
	ASSERT_TRUE(Create(GSVSyncMode::FIFO));
	GSVSyncMode other = GSVSyncMode::Disabled;
	VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
	ASSERT_TRUE(VKSwapChain::SelectPresentMode(*m_device, m_device->SwapChain()->SurfaceHandle(), other, mode));
	if (mode == VK_PRESENT_MODE_FIFO_KHR)
		GTEST_SKIP() << "this Xvfb surface offers FIFO only";

	// Not a programming error: logged, and the device carries on without a surface.
	HookedCommands::failSwapchains = true;
	kvex::test::LogCapture log;
	m_device->SetVSyncMode(GSVSyncMode::Disabled, false);
	EXPECT_TRUE(log.contains("vkCreateSwapchainKHR failed: ")) << log.text();
	EXPECT_FALSE(m_device->OwnsSurface());
	EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
	EXPECT_FALSE(m_device->IsDeviceLost());
}

TEST_F(GSDeviceVKPresentTest, ResizedWindowRebuildsAtTheSurfaceSizeAndPresentationGoesOn)
{
	ASSERT_TRUE(Create());
	GSTexture* texture = RedOverBlue();
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);

	// The same size only changes the scale: the swap chain stays.
	const VkSwapchainKHR before = m_device->SwapChain()->Handle();
	m_device->ResizeWindow(Width, Height, 2.0f);
	EXPECT_EQ(m_device->SwapChain()->Handle(), before);
	EXPECT_EQ(m_device->Window().surfaceScale, 2.0f);

	// Two acquisitions without a present give the first result without asking the engine again.
	VKSwapChain* swapChain = m_device->SwapChain();
	const VkResult first = swapChain->AcquireNextImage();
	const size_t acquires = HookedCommands::acquires.size();
	const uint32_t image = swapChain->CurrentImageIndex();
	EXPECT_EQ(swapChain->AcquireNextImage(), first);
	EXPECT_EQ(HookedCommands::acquires.size(), acquires);
	EXPECT_EQ(swapChain->CurrentImageIndex(), image);

	constexpr uint32_t NewWidth = 400;
	constexpr uint32_t NewHeight = 300;
	m_window.resize(NewWidth, NewHeight);
	HookedCommands::acquires.clear();
	HookedCommands::presents.clear();
	// The engine notices the new size at its own pace; a few frames are enough.
	for (int frame = 0; frame < 10 && m_device->Window().surfaceWidth != NewWidth; frame++)
		ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	EXPECT_EQ(m_device->Window().surfaceWidth, NewWidth);
	EXPECT_EQ(m_device->Window().surfaceHeight, NewHeight);
	std::vector<VkResult> reported = HookedCommands::acquires;
	reported.insert(reported.end(), HookedCommands::presents.begin(), HookedCommands::presents.end());
	EXPECT_TRUE(std::find(reported.begin(), reported.end(), VK_SUBOPTIMAL_KHR) != reported.end() ||
				std::find(reported.begin(), reported.end(), VK_ERROR_OUT_OF_DATE_KHR) != reported.end());
	EXPECT_EQ(m_device->Window().surfaceScale, 2.0f);

	for (int frame = 0; frame < 2; frame++)
		ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	ExpectRedOverBlue(m_window, NewWidth, NewHeight);
	delete texture;
}

TEST_F(GSDeviceVKPresentTest, ReleasedSurfaceIsReboundOntoANewWindowOfADeviceMadeSurfaceless)
{
	ASSERT_TRUE(Create(GSVSyncMode::FIFO, true));
	EXPECT_EQ(m_device->PresentFormat(), VK_FORMAT_R8G8B8A8_UNORM);
	GSActiveDevice = m_device.get();

	// The host's window: the library's render window, a child covering the test window.
	ASSERT_EQ(setenv("DISPLAY", m_xvfb.display().c_str(), 1), 0);
	ASSERT_TRUE(RenderWindow::Open(m_window.id()));
	struct CloseWindow
	{
		~CloseWindow() { RenderWindow::Close(); }
	} closeWindow;

	ASSERT_TRUE(m_device->RebindWindow());
	ASSERT_TRUE(m_device->OwnsSurface());
	EXPECT_EQ(m_device->Window().windowId, RenderWindow::Window());
	// The present pass and pipelines follow the swap chain's format.
	EXPECT_EQ(m_device->PresentFormat(), m_device->SwapChain()->GetTextureFormat());
	EXPECT_EQ(m_window.waitForPixel(Width / 2, Height / 2, kBlack), kBlack);

	GSTexture* texture = RedOverBlue();
	const uint32_t width = m_device->Window().surfaceWidth;
	const uint32_t height = m_device->Window().surfaceHeight;
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	ExpectRedOverBlue(m_window, width, height);

	m_device->ReleaseSurface();
	EXPECT_FALSE(m_device->OwnsSurface());
	EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped);

	ASSERT_TRUE(m_device->RebindWindow());
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	ExpectRedOverBlue(m_window, width, height);
	delete texture;
	// The surface goes before the window it was made on.
	m_device->ReleaseSurface();
}

TEST_F(GSDeviceVKPresentTest, DestroyedWindowSkipsFramesAndTheDeviceStaysUsable)
{
	ASSERT_TRUE(Create());
	GSTexture* texture = RedOverBlue();
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);

	kvex::test::LogCapture log;
	ExpectFramesSkippedOnceTheWindowIsGone(texture);
	delete texture;
}

TEST_F(GSDeviceVKPresentTest, FrameSkipLeavesTheSwapChainAloneAndALostDeviceAnswersLostEveryTime)
{
	ASSERT_TRUE(Create());
	const size_t acquires = HookedCommands::acquires.size();
	const size_t presents = HookedCommands::presents.size();
	EXPECT_EQ(m_device->BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
	EXPECT_EQ(HookedCommands::acquires.size(), acquires);
	EXPECT_EQ(HookedCommands::presents.size(), presents);
	EXPECT_FALSE(m_device->IsInPresent());

	HookedCommands::failSubmit = true;
	m_device->ExecuteCommandBufferForReason(false, "test");
	ASSERT_TRUE(m_device->IsDeviceLost());
	HookedCommands::failSubmit = false;
	for (const bool skip : {false, true, false})
		EXPECT_EQ(m_device->BeginPresent(skip), GSDevice::PresentResult::DeviceLost);
	// Teardown after the loss still releases everything (the layer reports any leak).
}

// A vertex stream that runs out inside the presentation's pass submits what was recorded so far,
// the first writes of the swap-chain image among them: that submission waits for the image, and
// the present's own submission (which follows it on the queue) does not wait a second time.
TEST_F(GSDeviceVKPresentTest, AStreamRunningOutInThePresentPassWaitsForTheImageFirst)
{
	ASSERT_TRUE(Create());
	GSTexture* texture = RedOverBlue();
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	HookedCommands::submitWaits.clear();

	ASSERT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::Ok);
	// The frame being recorded holds all but a few bytes of the vertex stream buffer.
	VKStreamBuffer& vertices = m_device->VertexStreamBuffer();
	const uint32_t fill = vertices.GetCurrentSize() - vertices.GetCurrentOffset() - 64;
	ASSERT_TRUE(vertices.ReserveMemory(fill, 1));
	vertices.CommitMemory(fill);
	{
		kvex::test::LogCapture log;
		m_device->DrawPresentRect(texture, GSRectF{0, 0, 1, 1}, nullptr, GSRectF{0, 0, Width, Height},
			GSPresentShader::COPY, 0.0f, false);
		EXPECT_TRUE(log.contains("VK: Executing command buffer due to 'Uploading bytes to vertex buffer'")) << log.text();
	}
	m_device->FinishPresent();
	EXPECT_EQ(HookedCommands::submitWaits, (std::vector<uint32_t>{1, 0})) << testing::PrintToString(HookedCommands::submitWaits);
	ExpectRedOverBlue(m_window, Width, Height);

	// The frame after waits at its present again.
	HookedCommands::submitWaits.clear();
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	EXPECT_EQ(HookedCommands::submitWaits, (std::vector<uint32_t>{1}));
	delete texture;
}

TEST_F(GSDeviceVKPresentTest, AcquisitionGivesUpAfterASecondAndTheFrameIsSkipped)
{
	ASSERT_TRUE(Create());
	GSTexture* texture = RedOverBlue();
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	ASSERT_FALSE(HookedCommands::acquireTimeouts.empty());
	for (const uint64_t timeout : HookedCommands::acquireTimeouts)
		EXPECT_EQ(timeout, VKSwapChain::AcquireTimeoutNs);

	// A presentation engine that hands out no image in time: the frame is skipped, not waited for.
	m_device->SwapChain()->ReleaseCurrentImage();
	HookedCommands::injectedAcquire = VK_TIMEOUT;
	kvex::test::LogCapture log;
	EXPECT_EQ(PresentFrame(texture), GSDevice::PresentResult::FrameSkipped);
	EXPECT_TRUE(log.contains("vkAcquireNextImageKHR() failed: ")) << log.text();
	EXPECT_FALSE(m_device->SwapChain()->HoldsImage());
	EXPECT_FALSE(m_device->IsDeviceLost());

	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	ExpectRedOverBlue(m_window, Width, Height);
	delete texture;
}

TEST_F(GSDeviceVKPresentTest, PresentShaderDrawsIntoATargetTheRightWayUp)
{
	// Surfaceless, the present pass is made for RGBA8 targets.
	ASSERT_TRUE(Create(GSVSyncMode::FIFO, true));
	GSTexture* texture = RedOverBlue();
	GSTexture* target = m_device->MakeSurface(KindRenderTarget, 16, 16, 1, GSTextureFormat::RGBA8);
	ASSERT_NE(target, nullptr);
	m_device->DrawPresentRect(texture, GSRectF{0, 0, 1, 1}, target, GSRectF{0, 0, 16, 16}, GSPresentShader::COPY, 0.0f, false);
	const std::vector<uint8_t> rows = ReadBackTexture(*m_device, target, GSRect{0, 0, 16, 16});
	ASSERT_EQ(rows.size(), 16u * 16u * 4u);
	const auto pixel = [&rows](uint32_t x, uint32_t y) {
		const uint8_t* p = &rows[(y * 16 + x) * 4];
		return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
	};
	EXPECT_EQ(pixel(8, 0), kRed);
	EXPECT_EQ(pixel(8, 7), kRed);
	EXPECT_EQ(pixel(8, 8), kBlue);
	EXPECT_EQ(pixel(8, 15), kBlue);
	delete target;
	delete texture;
}

TEST_F(GSDeviceVKPresentTest, DriverTextHasSixLinesWithDriverPropertiesAndThreeWithout)
{
	ASSERT_TRUE(Create());
	const VkPhysicalDeviceProperties& properties = m_device->DeviceProperties();
	const uint32_t driver = properties.driverVersion;
	const uint32_t api = properties.apiVersion;
	const std::string head = fmt::format("Driver {}.{}.{}\nVulkan {}.{}.{}\n", driver >> 22, (driver >> 12) & 0x3FF,
		driver & 0xFFF, (api >> 22) & 0x7F, (api >> 12) & 0x3FF, api & 0xFFF);

	ASSERT_TRUE(m_device->OptionalExtensions().driver_properties);
	const VkPhysicalDeviceDriverProperties& driverProperties = m_device->DriverProperties();
	const VkConformanceVersion& c = driverProperties.conformanceVersion;
	EXPECT_EQ(m_device->DescribeDriver(),
		head + fmt::format("Conformance Version {}.{}.{}.{}\n{}\n{}\n{}", c.major, c.minor, c.subminor, c.patch,
				   driverProperties.driverInfo, driverProperties.driverName, properties.deviceName));

	m_device->SetDriverPropertiesAvailableForTest(false);
	EXPECT_EQ(m_device->DescribeDriver(), head + properties.deviceName);
}

// ------------------------------------------------------------------------------------------------
// ImGui over the presented frame.

namespace
{
	class GSDeviceVKImGuiTest : public GSDeviceVKPresentTest
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKPresentTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			ASSERT_TRUE(Create());
			GSActiveDevice = m_device.get();
			ImGuiManager::SetFonts(kvex::test::StagedResources::StandardFontList());
			ASSERT_TRUE(ImGuiManager::Initialize());
		}

		// Commands of the frame's draw data, and those of them with an empty clip rectangle.
		static std::pair<uint32_t, uint32_t> CountCommands()
		{
			const ImDrawData* data = ImGui::GetDrawData();
			uint32_t all = 0;
			uint32_t empty = 0;
			for (int list = 0; list < data->CmdListsCount; list++)
			{
				for (const ImDrawCmd& command : data->CmdLists[list]->CmdBuffer)
				{
					all++;
					empty += command.ClipRect.z <= command.ClipRect.x || command.ClipRect.w <= command.ClipRect.y;
				}
			}
			return {all, empty};
		}
	};
} // namespace

TEST_F(GSDeviceVKImGuiTest, DrawsOverTheFrameWithTheLinearSamplerSkippingEmptyClipsButCountingThem)
{
	GSTexture* texture = RedOverBlue();
	ImDrawList* drawList = ImGui::GetBackgroundDrawList();
	drawList->AddRectFilled(ImVec2(20, 20), ImVec2(60, 60), IM_COL32(0, 255, 0, 255));
	drawList->PushClipRect(ImVec2(100, 20), ImVec2(100, 60), false);
	drawList->AddRectFilled(ImVec2(100, 20), ImVec2(140, 60), IM_COL32(0, 255, 0, 255));
	drawList->PopClipRect();
	drawList->AddRectFilled(ImVec2(200, 200), ImVec2(240, 230), IM_COL32(0, 255, 0, 255));

	const uint64_t drawCalls = GSLivePerfCounters[GSPerfCounters::DrawCalls];
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	const auto [commands, empty] = CountCommands();
	EXPECT_GE(empty, 1u);
	// The present draw, then every ImGui command, drawn or skipped.
	EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::DrawCalls] - drawCalls, 1u + commands);
	EXPECT_EQ(m_device->UtilitySampler(), m_device->LinearSampler());

	EXPECT_EQ(m_window.waitForPixel(40, 40, kGreen), kGreen);
	EXPECT_EQ(m_window.waitForPixel(220, 215, kGreen), kGreen);
	EXPECT_EQ(m_window.pixel(120, 40), kRed);
	EXPECT_EQ(m_window.pixel(Width / 2, Height - 3), kBlue);
	delete texture;
}

TEST_F(GSDeviceVKImGuiTest, WithoutVertexBufferSpaceTheRestIsDroppedAndTheFrameStillPresented)
{
	GSTexture* texture = RedOverBlue();
	ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(20, 20), ImVec2(60, 60), IM_COL32(0, 255, 0, 255));

	ASSERT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::Ok);
	m_device->DrawPresentRect(texture, GSRectF{0, 0, 1, 1}, nullptr, GSRectF{0, 0, Width, Height}, GSPresentShader::COPY, 0.0f, true);
	// The frame being recorded holds all but a few bytes of the vertex stream buffer.
	VKStreamBuffer& vertices = m_device->VertexStreamBuffer();
	const uint32_t fill = vertices.GetCurrentSize() - vertices.GetCurrentOffset() - 64;
	ASSERT_TRUE(vertices.ReserveMemory(fill, 1));
	vertices.CommitMemory(fill);

	kvex::test::LogCapture log(LogLevel::Warning);
	m_device->FinishPresent();
	EXPECT_TRUE(log.contains("VK: Skipping ImGui draw because of no vertex buffer space")) << log.text();
	ExpectRedOverBlue(m_window, Width, Height);
	EXPECT_EQ(m_window.pixel(40, 40), kRed);

	// The next frame has its room again.
	ImGuiManager::StartImGuiFrame();
	ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(20, 20), ImVec2(60, 60), IM_COL32(0, 255, 0, 255));
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	EXPECT_EQ(m_window.waitForPixel(40, 40, kGreen), kGreen);
	delete texture;
}

// ------------------------------------------------------------------------------------------------
// Teardown.

TEST_F(GSDeviceVKPresentTest, TeardownAfterPresentingWritesTheDriverPipelineCache)
{
	ASSERT_TRUE(Create());
	GSTexture* texture = RedOverBlue();
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	delete texture;
	m_device->Teardown();
	m_device.reset();
	EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
	EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(m_folders.Cache()) / "vulkan_pipelines.bin"));
}

TEST_F(GSDeviceVKPresentTest, TeardownAfterEachFailedCreationStepReleasesEverything)
{
	using Install = void (*)();
	const struct
	{
		const char* label;
		Vulkan::EntryPointGroup group;
		Install install;
		bool swapChainMade;
	} failures[] = {
		{"surface", Vulkan::EntryPointGroup::Instance,
			[] {
				vkCreateXlibSurfaceKHR = [](VkInstance, const VkXlibSurfaceCreateInfoKHR*, const VkAllocationCallbacks*,
											 VkSurfaceKHR*) { return VK_ERROR_INITIALIZATION_FAILED; };
			},
			false},
		{"surface formats", Vulkan::EntryPointGroup::Instance,
			[] {
				vkGetPhysicalDeviceSurfaceFormatsKHR = [](VkPhysicalDevice, VkSurfaceKHR, uint32_t*, VkSurfaceFormatKHR*) {
					return VK_ERROR_SURFACE_LOST_KHR;
				};
			},
			false},
		{"swap chain", Vulkan::EntryPointGroup::Device,
			[] {
				vkCreateSwapchainKHR = [](VkDevice, const VkSwapchainCreateInfoKHR*, const VkAllocationCallbacks*,
										   VkSwapchainKHR*) { return VK_ERROR_INITIALIZATION_FAILED; };
			},
			false},
		{"semaphores", Vulkan::EntryPointGroup::Device,
			[] {
				vkCreateSemaphore = [](VkDevice, const VkSemaphoreCreateInfo*, const VkAllocationCallbacks*, VkSemaphore*) {
					return VK_ERROR_OUT_OF_HOST_MEMORY;
				};
			},
			false},
		{"render passes", Vulkan::EntryPointGroup::Device,
			[] {
				vkCreateRenderPass = [](VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*, VkRenderPass*) {
					return VK_ERROR_OUT_OF_HOST_MEMORY;
				};
			},
			true},
		{"spin pipeline", Vulkan::EntryPointGroup::Device,
			[] {
				vkCreateComputePipelines = [](VkDevice, VkPipelineCache, uint32_t, const VkComputePipelineCreateInfo*,
											   const VkAllocationCallbacks*, VkPipeline*) { return VK_ERROR_OUT_OF_HOST_MEMORY; };
			},
			true},
	};
	for (const auto& failure : failures)
	{
		SCOPED_TRACE(failure.label);
		VKCommandHooks hooks;
		hooks.OnStage(failure.group, failure.install);
		EXPECT_FALSE(Create());
		EXPECT_EQ(m_device->OwnsSurface(), failure.swapChainMade);
		m_device->Teardown();
		m_device.reset();
		EXPECT_FALSE(Vulkan::IsVulkanLibraryOpen());
		EXPECT_EQ(TakeValidationMessages(), "");
	}
}

// ------------------------------------------------------------------------------------------------
// Readback spin.

TEST(GSDeviceVKSpinDecision, LengthIsThePredictionLessTheMarginsWithinTheCap)
{
	const struct
	{
		uint32_t predicted;
		double scale;
		bool calibrated;
		uint32_t cycles;
	} cases[] = {
		// Nothing measured: no margins, a cap of 1024.
		{128, 0.0, false, 128},
		{5000, 0.0, true, 1024},
		{0, 0.0, false, 0},
		// A scale of 0.01 cycles/ns: overhead 4000 (2000 calibrated), 2000 least, cap 160000.
		{6000, 0.01, false, 0},
		{6001, 0.01, false, 2001},
		{4000, 0.01, true, 0},
		{4001, 0.01, true, 2001},
		{1'000'000, 0.01, false, 160'000},
		// A scale that overflows 32 bits saturates, and a saturated margin never wraps into a spin.
		{0xFFFFFFFFu, 1e6, false, 0},
		{0xFFFFFFFFu, 1e6, true, 0},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(GSDeviceVK::SpinCyclesFor(c.predicted, c.scale, c.calibrated), c.cycles)
			<< c.predicted << " at " << c.scale << (c.calibrated ? " calibrated" : "");
	}
}

TEST_F(GSDeviceVKPresentTest, ReadbackStartsTheSpinOnTheGraphicsQueueAndThirtyFramesStopIt)
{
	GSDeviceVK::SetCalibratedTimestampsForTest(false);
	const bool created = Create(GSVSyncMode::FIFO, false, [](OlvixConfig::GraphicsOptions& options) { options.HWSpinGPUForReadbacks = true; });
	GSDeviceVK::SetCalibratedTimestampsForTest(std::nullopt);
	ASSERT_TRUE(created);
	const GSDeviceVK::SpinQueueChoice spin = m_device->SpinQueue();
	ASSERT_TRUE(spin.usable);
	// lavapipe's one queue: the spin follows the frame there, ordered by a barrier, no semaphore.
	EXPECT_TRUE(spin.on_graphics_queue);
	EXPECT_FALSE(m_device->OptionalExtensions().calibrated_timestamps);
	EXPECT_EQ(m_device->SpinTimer(), 0u);

	GSTexture* texture = RedOverBlue();
	kvex::test::LogCapture log;
	for (int readback = 0; readback < 2; readback++)
	{
		ASSERT_EQ(ReadBackTexture(*m_device, texture, GSRect{0, 0, 8, 8}).size(), 8u * 8u * 4u);
		EXPECT_EQ(m_device->SpinTimer(), GSDeviceVK::SpinTimerFrames);
	}
	std::vector<std::string> messages;
	for (const std::string& line : log.lines())
	{
		if (line.find("GSDeviceVK_NoCalibratedTimestamps") != std::string::npos)
			messages.push_back(line);
	}
	EXPECT_EQ(messages.size(), 1u) << log.text();

	for (uint32_t frame = 0; frame < GSDeviceVK::SpinTimerFrames; frame++)
	{
		EXPECT_EQ(m_device->SpinTimer(), GSDeviceVK::SpinTimerFrames - frame);
		ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	}
	EXPECT_EQ(m_device->SpinTimer(), 0u);
	EXPECT_GT(m_device->SpinSubmissions(), 0u);
	EXPECT_GT(m_device->SpinEstimator().GetTimeScale(), 0.0);

	// Off again: no more spins.
	const uint32_t submitted = m_device->SpinSubmissions();
	for (int frame = 0; frame < 3; frame++)
		ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	EXPECT_EQ(m_device->SpinSubmissions(), submitted);
	delete texture;
}

TEST_F(GSDeviceVKPresentTest, AFailedSpinSubmissionStopsTheSpinInsteadOfWaitingForItsFence)
{
	ASSERT_TRUE(Create(GSVSyncMode::FIFO, false, [](OlvixConfig::GraphicsOptions& options) { options.HWSpinGPUForReadbacks = true; }));
	ASSERT_TRUE(m_device->SpinQueue().usable);
	GSTexture* texture = RedOverBlue();
	ASSERT_EQ(ReadBackTexture(*m_device, texture, GSRect{0, 0, 8, 8}).size(), 8u * 8u * 4u);
	ASSERT_EQ(m_device->SpinTimer(), GSDeviceVK::SpinTimerFrames);

	// The frame's own submission goes through; the spin job that follows it does not.
	HookedCommands::failSubmitNumber = HookedCommands::submitCount + 2;
	kvex::test::LogCapture log;
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	EXPECT_EQ(HookedCommands::submitCount, HookedCommands::failSubmitNumber);
	EXPECT_TRUE(log.contains("(SubmitSpinCommand) vkQueueSubmit failed: ")) << log.text();
	EXPECT_EQ(m_device->SpinSubmissions(), 0u);
	EXPECT_FALSE(m_device->SpinQueue().usable);
	EXPECT_EQ(m_device->SpinTimer(), 0u);
	for (uint32_t slot = 0; slot < GSDeviceVK::NumCommandBuffers; slot++)
		EXPECT_FALSE(m_device->SpinInFlight(slot));

	// Frames and readbacks go on without it.
	for (int frame = 0; frame < 4; frame++)
		ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	ASSERT_EQ(ReadBackTexture(*m_device, texture, GSRect{0, 0, 8, 8}).size(), 8u * 8u * 4u);
	EXPECT_EQ(m_device->SpinTimer(), 0u);
	EXPECT_FALSE(m_device->IsDeviceLost());
	delete texture;
}

namespace
{
	// A calibration that answers one fixed pair of readings, so that what the device makes of them
	// can be compared exactly, whatever the machine's load.
	struct FakeCalibration
	{
		static inline uint64_t deviation = 0;
		static inline uint32_t calls = 0;
		static constexpr uint64_t DeviceTicks = 987'654'321;
		static constexpr uint64_t MonotonicNs = 5'000'123'456'789;
		// The host side answers only the monotonic domain.

		static VKAPI_ATTR VkResult VKAPI_CALL Get(VkDevice, uint32_t count, const VkCalibratedTimestampInfoEXT* infos,
			uint64_t* timestamps, uint64_t* maxDeviation)
		{
			calls++;
			for (uint32_t i = 0; i < count; i++)
			{
				if (infos[i].timeDomain == VK_TIME_DOMAIN_DEVICE_EXT)
					timestamps[i] = DeviceTicks;
				else if (infos[i].timeDomain == VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT)
					timestamps[i] = MonotonicNs;
				else
					return VK_ERROR_FEATURE_NOT_PRESENT;
			}
			*maxDeviation = deviation;
			return VK_SUCCESS;
		}
	};
} // namespace

TEST_F(GSDeviceVKPresentTest, CalibratedTimestampsMapTheDeviceClockOntoTheMonotonicClock)
{
	for (const uint64_t deviation : {uint64_t{20'000}, uint64_t{150'000}})
	{
		SCOPED_TRACE(deviation);
		FakeCalibration::deviation = deviation;
		FakeCalibration::calls = 0;
		VKCommandHooks hooks;
		hooks.OnStage(Vulkan::EntryPointGroup::Device, [] { vkGetCalibratedTimestampsEXT = &FakeCalibration::Get; });
		GSDeviceVK::SetCalibratedTimestampsForTest(true);
		kvex::test::LogCapture log;
		const bool created = Create();
		GSDeviceVK::SetCalibratedTimestampsForTest(std::nullopt);
		ASSERT_TRUE(created);
		ASSERT_TRUE(m_device->SpinQueue().usable);

		// Calibrated once at creation; a deviation that stays high is asked for four times, then used.
		const bool high = deviation >= 100'000;
		EXPECT_EQ(FakeCalibration::calls, high ? 4u : 1u);
		EXPECT_EQ(log.contains("vkGetCalibratedTimestampsEXT returned high max deviation of 150us"), high) << log.text();

		// The device reading of the calibration lands on its monotonic reading, in nanoseconds;
		// later device readings land as far past it as their ticks take.
		const double period = m_device->SpinTimestampPeriod();
		const double nsPerTick = 1e9 / static_cast<double>(SystemInfo::CounterFrequency());
		const auto mapped = [&](uint64_t ticks) { return static_cast<double>(ticks) * period + m_device->SpinTimeOffset(); };
		EXPECT_DOUBLE_EQ(mapped(FakeCalibration::DeviceTicks), static_cast<double>(FakeCalibration::MonotonicNs) * nsPerTick);
		EXPECT_DOUBLE_EQ(mapped(FakeCalibration::DeviceTicks + 1'000'000) - mapped(FakeCalibration::DeviceTicks), 1'000'000 * period);
		m_device->Teardown();
		m_device.reset();
	}
}

// ------------------------------------------------------------------------------------------------
// The host presenter.

namespace
{
	using kvex::test::HostPresentWay;

	class GSDeviceVKHostPresentTest : public GSDeviceVKPresentTest, public ::testing::WithParamInterface<HostPresentWay>
	{
	protected:
		void SetUp() override
		{
			GSDeviceVKPresentTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			SetPresenterChoice(GetParam().choice);
		}

		// The device on the test window, checked to present from the host the way asked for.
		void CreateOnHost(GSVSyncMode vsync = GSVSyncMode::Disabled)
		{
			ASSERT_TRUE(Create(vsync));
			ASSERT_TRUE(m_device->OwnsSurface());
			EXPECT_EQ(m_device->SwapChain(), nullptr);
			const VKHostPresenter* presenter = dynamic_cast<VKHostPresenter*>(m_device->Presenter());
			ASSERT_NE(presenter, nullptr);
			EXPECT_EQ(presenter->UsesSharedMemory(), GetParam().sharedMemory);
			EXPECT_EQ(m_device->PresentFormat(), VK_FORMAT_B8G8R8A8_UNORM);
		}

		// A texture of the window's size whose every pixel differs from its neighbours in some
		// channel, with the window's view of it (0xRRGGBB, row by row).
		GSTexture* Pattern(uint32_t width, uint32_t height, uint32_t seed, std::vector<uint32_t>& expected)
		{
			GSTexture* texture = m_device->MakeSurface(0, static_cast<int32_t>(width), static_cast<int32_t>(height), 1, GSTextureFormat::RGBA8);
			EXPECT_NE(texture, nullptr);
			std::vector<uint32_t> texels;
			kvex::test::WindowPattern(width, height, seed, texels, expected);
			EXPECT_TRUE(texture->Upload(GSRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)}, texels.data(),
				width * 4, 0));
			return texture;
		}

		// How many pixels of the window differ from expected (all of them when it cannot be read).
		size_t DifferingPixels(uint32_t width, uint32_t height, const std::vector<uint32_t>& expected) const
		{
			return m_window.differingPixels(width, height, expected);
		}
	};
} // namespace

TEST_P(GSDeviceVKHostPresentTest, FramesReachTheWindowPixelForPixel)
{
	CreateOnHost();
	EXPECT_EQ(m_device->Window().surfaceWidth, Width);
	EXPECT_EQ(m_device->Window().surfaceHeight, Height);
	// The blank frame of creation, already on the server when creation returns.
	EXPECT_EQ(m_window.pixel(Width / 2, Height / 2), kBlack);

	for (uint32_t seed : {1u, 90u})
	{
		SCOPED_TRACE(seed);
		std::vector<uint32_t> expected;
		GSTexture* texture = Pattern(Width, Height, seed, expected);
		const uint64_t passes = GSLivePerfCounters[GSPerfCounters::RenderPasses];
		ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses] - passes, 2u);
		EXPECT_FALSE(m_device->IsInPresent());
		// The put has been taken when the present returns: no waiting on the window.
		EXPECT_EQ(DifferingPixels(Width, Height, expected), 0u);
		delete texture;
	}
}

TEST_P(GSDeviceVKHostPresentTest, AResizedWindowGetsFramesOfItsNewSize)
{
	CreateOnHost();
	std::vector<uint32_t> expected;
	GSTexture* texture = Pattern(Width, Height, 3, expected);
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	delete texture;

	// The same size only changes the scale.
	m_device->ResizeWindow(Width, Height, 2.0f);
	EXPECT_EQ(m_device->Window().surfaceScale, 2.0f);
	EXPECT_EQ(m_device->Window().surfaceWidth, Width);

	constexpr uint32_t NewWidth = 400;
	constexpr uint32_t NewHeight = 300;
	m_window.resize(NewWidth, NewHeight);
	// The frame after the resize notices it; the next one is drawn at the new size.
	texture = Pattern(Width, Height, 4, expected);
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	EXPECT_TRUE(m_device->IsResizeRequested());
	delete texture;

	texture = Pattern(NewWidth, NewHeight, 5, expected);
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	EXPECT_EQ(m_device->Window().surfaceWidth, NewWidth);
	EXPECT_EQ(m_device->Window().surfaceHeight, NewHeight);
	EXPECT_EQ(m_device->Window().surfaceScale, 2.0f);
	EXPECT_EQ(DifferingPixels(NewWidth, NewHeight, expected), 0u);
	delete texture;

	// A resize through the slot rebuilds at once.
	m_window.resize(Width, Height);
	m_device->ResizeWindow(Width, Height, 1.0f);
	EXPECT_EQ(m_device->Window().surfaceWidth, Width);
	texture = Pattern(Width, Height, 6, expected);
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	EXPECT_EQ(DifferingPixels(Width, Height, expected), 0u);
	delete texture;
}

TEST_P(GSDeviceVKHostPresentTest, VsyncPacesFramesToTheDisplayRateAndEveryModeIsKept)
{
	CreateOnHost(GSVSyncMode::FIFO);
	EXPECT_EQ(m_device->Presenter()->PresentMode(), VK_PRESENT_MODE_FIFO_KHR);
	GSTexture* texture = RedOverBlue();
	// Each frame follows the one before by at least a refresh (the first follows the blank frame
	// of creation, part of whose refresh may have passed before the clock starts).
	constexpr int Frames = 7;
	const Stopwatch clock;
	for (int frame = 0; frame < Frames; frame++)
		ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	EXPECT_GE(clock.ElapsedSeconds(), (Frames - 1) / static_cast<double>(VKHostPresenter::DefaultRefreshRate));
	ExpectRedOverBlue(m_window, Width, Height);

	for (const auto& [mode, presentMode] : {std::pair{GSVSyncMode::Disabled, VK_PRESENT_MODE_IMMEDIATE_KHR},
			 std::pair{GSVSyncMode::Mailbox, VK_PRESENT_MODE_MAILBOX_KHR}, std::pair{GSVSyncMode::FIFO, VK_PRESENT_MODE_FIFO_KHR}})
	{
		SCOPED_TRACE(static_cast<int>(mode));
		m_device->SetVSyncMode(mode, false);
		EXPECT_EQ(m_device->VSyncMode(), mode);
		EXPECT_EQ(m_device->Presenter()->PresentMode(), presentMode);
		ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);
	}
	delete texture;
}

TEST_P(GSDeviceVKHostPresentTest, ADestroyedWindowSkipsFramesAndTheDeviceStaysUsable)
{
	CreateOnHost();
	GSTexture* texture = RedOverBlue();
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);

	ExpectFramesSkippedOnceTheWindowIsGone(texture);
	delete texture;
}

TEST_P(GSDeviceVKHostPresentTest, ALostDeviceAnswersLostWithoutPuttingAndClosesCleanly)
{
	CreateOnHost();
	std::vector<uint32_t> expected;
	GSTexture* texture = Pattern(Width, Height, 7, expected);
	ASSERT_EQ(PresentFrame(texture), GSDevice::PresentResult::Ok);

	// The presenting submission fails: nothing is read from the host buffer, and from then on
	// every frame answers lost, as with the swap chain.
	HookedCommands::failSubmit = true;
	std::vector<uint32_t> other;
	GSTexture* next = Pattern(Width, Height, 8, other);
	EXPECT_EQ(PresentFrame(next), GSDevice::PresentResult::Ok);
	EXPECT_TRUE(m_device->IsDeviceLost());
	EXPECT_EQ(DifferingPixels(Width, Height, expected), 0u);
	for (int frame = 0; frame < 2; frame++)
		EXPECT_EQ(m_device->BeginPresent(false), GSDevice::PresentResult::DeviceLost);
	HookedCommands::failSubmit = false;
	delete next;
	delete texture;
}

INSTANTIATE_TEST_SUITE_P(Ways, GSDeviceVKHostPresentTest,
	::testing::ValuesIn(kvex::test::kHostPresentWays), kvex::test::HostPresentWayName);
