#include "FullscreenScreenshot.h"

#include "GLTestSupport.h"
#include "VulkanTestEnvironment.h"

#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/GS/Renderers/Common/GSRenderer.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/State/GSRegisters.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "gslib/RenderWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kvex::test
{
	namespace
	{
		// The largest window the tests ask for.
		constexpr const char* kScreen = "1920x1080x24";
		// The two colours (0xRRGGBB) the arrival mark takes in turn.
		constexpr std::uint32_t kMarks[2] = {0xFF00FF, 0x00FFFF};
	} // namespace

	const char* FullscreenScreenshot::Name(Api api)
	{
		return api == Api::OpenGL ? "OpenGL" : "Vulkan";
	}

	std::string FullscreenScreenshot::UnavailableReason(Api api)
	{
		if (std::string missing = XvfbUnavailableReason(); !missing.empty())
			return missing;
		if (api == Api::OpenGL)
			return OpenGLUnavailableReason();
		// The Vulkan tests' base skips without lavapipe itself and fails without the layer.
		return std::string();
	}

	FullscreenScreenshot::FullscreenScreenshot()
		: m_savedCache(DataFolders::Cache)
		, m_savedLogs(DataFolders::Logs)
	{
		DataFolders::Cache = m_cache.path();
		DataFolders::Logs = m_cache.path();
		const auto lock = Host::LockSettings();
		Host::Internal::SetBaseSettingsLayer(&m_settings);
	}

	FullscreenScreenshot::~FullscreenScreenshot()
	{
		Stop();
		{
			const auto lock = Host::LockSettings();
			Host::Internal::SetBaseSettingsLayer(nullptr);
		}
		DataFolders::Cache = m_savedCache;
		DataFolders::Logs = m_savedLogs;
	}

	bool FullscreenScreenshot::Start(Api api, std::uint32_t width, std::uint32_t height, std::string* error)
	{
		m_width = width;
		m_height = height;
		if (!m_server.running() && !m_server.start(error, kScreen))
			return false;
		if (!m_window.create(m_server.display(), width, height, error))
			return false;
		// The host's render window is a child of the test window and connects to $DISPLAY.
		setenv("DISPLAY", m_server.display().c_str(), 1);
		if (!RenderWindow::Open(m_window.id(), error))
			return false;
		m_windowOpen = true;

		if (api == Api::OpenGL)
			m_device = std::make_unique<GSDeviceOGL>();
		else
			m_device = std::make_unique<GSDeviceVK>();
		OlvixConfig::GraphicsOptions options;
		options.UseDebugDevice = true;
		m_device->SetOptions(options);
		GSActiveDevice = m_device.get();
		if (!m_device->Initialise(GSVSyncMode::Disabled, false))
		{
			if (error)
				*error = std::string("the ") + Name(api) + " device was not created";
			return false;
		}

		ImGuiManager::SetFonts(StagedResources::StandardFontList());
		if (!ImGuiManager::Initialize())
		{
			if (error)
				*error = "ImGui did not start on the device";
			return false;
		}
		m_imgui = true;

		m_registers = std::make_unique<GSPrivilegedRegisters>();
		std::memset(m_registers.get(), 0, sizeof(GSPrivilegedRegisters));
		GSRenderer::ResetProcessStateForTest();
		m_renderer = std::make_unique<GSRendererNull>(GSStateOptions{});
		m_renderer->SetPrivilegedRegisters(m_registers.get());
		m_renderer->SetGraphicsOptions(options);
		return true;
	}

	void FullscreenScreenshot::Stop()
	{
		m_renderer.reset();
		m_registers.reset();
		if (m_imgui)
		{
			ImGuiFullscreen::Shutdown(true);
			ImGuiManager::TearDown(true);
			ImGuiManager::SetFonts({});
			m_imgui = false;
		}
		if (m_device)
		{
			m_device->Teardown();
			m_device.reset();
		}
		GSActiveDevice = nullptr;
		if (m_windowOpen)
		{
			RenderWindow::Close();
			m_windowOpen = false;
		}
		unsetenv("DISPLAY");
		m_window.destroy();
	}

	void FullscreenScreenshot::Present(int frames)
	{
		for (int i = 0; i < frames; i++)
		{
			if (m_beforeFrame)
				m_beforeFrame();
			m_renderer->OnVSync(0, true, false);
			m_clock.Advance(1.0 / 60.0);
		}
	}

	RGBA8Image FullscreenScreenshot::Settle(int frames)
	{
		Present(frames);
		// The device's frames reach the server on its own connection, in no order with this
		// one's reads: the last frame carries a mark in its top-left pixel (over everything the
		// front end draws there), and the window is read once the mark is there.
		const std::uint32_t mark = kMarks[m_marks++ & 1];
		ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
			IM_COL32(mark >> 16, (mark >> 8) & 0xFF, mark & 0xFF, 0xFF));
		Present(1);
		EXPECT_EQ(m_window.waitForPixel(0, 0, mark), mark) << "the last frame did not reach the window";

		std::vector<std::uint32_t> pixels = m_window.pixels(m_width, m_height);
		EXPECT_EQ(pixels.size(), static_cast<std::size_t>(m_width) * m_height);
		pixels.resize(static_cast<std::size_t>(m_width) * m_height);
		pixels[0] = pixels[1];
		// 0xRRGGBB from the server to the images' 0xAABBGGRR.
		for (std::uint32_t& p : pixels)
			p = 0xFF000000u | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
		return RGBA8Image(m_width, m_height, std::move(pixels));
	}
} // namespace kvex::test
