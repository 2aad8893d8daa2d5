#pragma once

#include "ImGuiTestSupport.h"
#include "ImageRegions.h"
#include "TempDir.h"
#include "X11TestWindow.h"
#include "XvfbServer.h"

#include "common/Image.h"
#include "common/MemorySettingsInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class GSDevice;
class GSRendererNull;
struct GSPrivilegedRegisters;

namespace kvex::test
{
	// The full-screen front end shown through a real device: the device in a window of a private
	// Xvfb, the null renderer presenting every frame through the renderer base's vertical sync (the
	// background blur, FullscreenUI::Render in the frame end, the device's ImGui drawing and
	// present), and the window read back from the X server. The front end itself is started by
	// the test; the settings base layer is a memory layer of this object's own, and the ImGui
	// clock a fake one moved a sixtieth of a second per frame.
	class FullscreenScreenshot
	{
	public:
		enum class Api
		{
			OpenGL,
			Vulkan,
		};
		static const char* Name(Api api);
		// Empty when the device can be made on this machine; otherwise what is missing, with the
		// package that brings it.
		static std::string UnavailableReason(Api api);

		FullscreenScreenshot();
		~FullscreenScreenshot();
		FullscreenScreenshot(const FullscreenScreenshot&) = delete;
		FullscreenScreenshot& operator=(const FullscreenScreenshot&) = delete;

		// The server, a window of that size, the device on it, the display's ImGui context and
		// the renderer; false with a reason when one of them does not come up.
		bool Start(Api api, std::uint32_t width, std::uint32_t height, std::string* error);
		// Everything Start made, in reverse; the front end must be torn down first.
		void Stop();

		MemorySettingsInterface& BaseLayer() { return m_settings; }
		// The GS registers the renderer reads (BGCOLOR is the background of the guest's frame).
		GSPrivilegedRegisters& Registers() { return *m_registers; }
		// Runs before each frame (the GS-thread work a test host queued); null: nothing.
		void SetBeforeFrame(std::function<void()> hook) { m_beforeFrame = std::move(hook); }

		// Vertical syncs of the renderer, each presenting a frame.
		void Present(int frames = 1);
		// Enough frames for fades to end and textures the front end asked for to be loaded, then
		// the window as the server shows it once the last frame has arrived. The top-left pixel
		// carries the frame's arrival mark and is given its right neighbour's colour.
		RGBA8Image Settle(int frames = 24);

	private:
		StagedResources m_resources;
		TempDir m_cache;
		std::string m_savedCache;
		std::string m_savedLogs;
		FakeImGuiClock m_clock;
		MemorySettingsInterface m_settings;
		XvfbServer m_server;
		X11TestWindow m_window;
		std::unique_ptr<GSDevice> m_device;
		std::unique_ptr<GSPrivilegedRegisters> m_registers;
		std::unique_ptr<GSRendererNull> m_renderer;
		std::function<void()> m_beforeFrame;
		std::uint32_t m_width = 0;
		std::uint32_t m_height = 0;
		std::uint32_t m_marks = 0;
		bool m_imgui = false;
		bool m_windowOpen = false;
	};
} // namespace kvex::test
