#pragma once

#include "ImGuiTestSupport.h"
#include "RecordingDevice.h"

#include "common/Image.h"
#include "common/MemorySettingsInterface.h"
#include "core/ImGui/ImGuiCompat.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kvex::test
{
	// The full-screen UI layer on the on-screen display's context over the recording device: a
	// display of a chosen size, the fake clock every fade reads, keyboard, mouse, wheel, text and
	// gamepad input, a memory base settings layer (installed under the settings lock) and frames
	// that run the layer's frame start and end around a test's body. A frame can be rasterised on
	// the CPU (font atlas and device textures sampled) and written to a PNG for a look.
	class FullscreenHarness
	{
	public:
		static constexpr double FrameSeconds = 1.0 / 60.0;

		explicit FullscreenHarness(std::int32_t width = 1280, std::int32_t height = 720);
		~FullscreenHarness();
		FullscreenHarness(const FullscreenHarness&) = delete;
		FullscreenHarness& operator=(const FullscreenHarness&) = delete;

		RecordingDevice& Device() { return m_device; }
		FakeImGuiClock& Clock() { return m_clock; }
		MemorySettingsInterface& BaseLayer() { return m_settings; }

		// Resizes the window and runs a frame so that the layout follows.
		void SetDisplaySize(std::int32_t width, std::int32_t height);

		// One frame: finished textures uploaded, the layout begun, the body, the footer drawn and
		// emptied, the layout style popped, the back state reset; then the frame is rendered, the
		// clock moved by seconds and the next frame begun.
		void Frame(const std::function<void()>& body = {}, double seconds = FrameSeconds);
		// The same frame, rasterised before the next one begins.
		RGBA8Image FrameImage(const std::function<void()>& body = {}, double seconds = FrameSeconds);

		// Runs in every frame right after the footer is drawn, before its text is emptied (null: none).
		void SetFooterProbe(std::function<void()> probe) { m_footerProbe = std::move(probe); }

		// Input as the display forwards it, seen by the next Frame. Keyboard keys get host codes of
		// the harness's own.
		void Key(ImGuiCompat::Key key, bool down);
		void Gamepad(ImGuiCompat::GamepadKey key, bool down);
		void MouseMove(float x, float y);
		void MouseButton(int button, bool down);
		void Wheel(float vertical);
		void Text(const char* utf8);

		// The rendered draw data of the current context on the CPU: nearest sampling, alpha blend.
		static RGBA8Image Rasterise();
		// Writes the image under the test output folder ($KVEX_TEST_OUTPUT or the temp folder);
		// the path written.
		static std::string WritePng(const RGBA8Image& image, const std::string& name);

	private:
		StagedResources m_resources;
		RecordingDevice m_device;
		ActiveDeviceScope m_active{&m_device};
		FakeImGuiClock m_clock;
		MemorySettingsInterface m_settings;
		// Input arrived after the open frame began: the next Frame begins a fresh one first.
		bool m_inputPending = false;
		std::function<void()> m_footerProbe;

		void BeginBody();
		void EndBody();
	};
} // namespace kvex::test
