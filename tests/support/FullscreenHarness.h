#pragma once

#include "ImGuiTestSupport.h"
#include "RecordingDevice.h"

#include "common/Image.h"
#include "common/MemorySettingsInterface.h"
#include "core/Config/INISettingsInterface.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	// One widget of a frame as the layer reported it (ImGuiFullscreen::WidgetReport, owned).
	struct WidgetRecord
	{
		ImGuiFullscreen::WidgetKind kind;
		std::string label;
		ImGuiID id = 0;
		ImRect rect;
		bool enabled = false;
		bool visible = false;
		bool hovered = false;
		bool pressed = false;
		std::string value;
		std::string summary;
		std::string window;
		float amount = 0.0f;
	};

	// One glyph quad a draw list holds: its code point, where it landed and its colour.
	struct DrawnGlyph
	{
		std::uint32_t codepoint = 0;
		ImRect rect;
		ImU32 colour = 0;
	};

	// A run of glyph quads drawn by one text call: consecutive in the list, one colour, one line
	// (each glyph's height overlapping the one before it).
	// Spaces draw no quad, so the text holds the visible characters only.
	struct DrawnText
	{
		std::string text;
		ImRect rect;
		ImU32 colour = 0;
	};

	// The full-screen UI layer on the on-screen display's context over the recording device: a
	// display of a chosen size, the fake clock every fade reads, keyboard, mouse, wheel, text and
	// gamepad input, a memory base settings layer (installed under the settings lock), temporary
	// INI files, and frames that run the layer's frame start and end (FinishFrame) around a
	// test's body. Every row, top-bar item, tile, dialog row, notification and toast of a frame
	// lands in its widget log, through which tests find, click and navigate to widgets. A frame
	// can be rasterised on the CPU (font atlas and device textures sampled) and written to a PNG
	// for a look.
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

		// One frame: begun (seeing the input given since the last one), finished textures
		// uploaded, the layout begun, the body, the frame end (dialogs, footer, notifications,
		// pops), the back state reset; then the frame is rendered and the clock moved by seconds.
		// Between frames the last frame's draw data stays readable.
		void Frame(const std::function<void()>& body = {}, double seconds = FrameSeconds);
		// The same frame, rasterised before the next one begins.
		RGBA8Image FrameImage(const std::function<void()>& body = {}, double seconds = FrameSeconds);

		// Front-end frames: after the body, FullscreenUI::Render draws the whole front end (its
		// layout, windows and frame end) in place of the layer's own frame start and end; the
		// hook runs first in every frame (the GS-thread work a test host queued). Null hook and
		// false: the layer's frames again.
		void SetFrontEndFrames(bool on, std::function<void()> beforeFrame = {});

		// Runs in every frame right after the footer is drawn, before its text is emptied (null: none).
		void SetFooterProbe(std::function<void()> probe) { m_footerProbe = std::move(probe); }

		// The text of the last footer the last frame drew (empty when none).
		std::string FooterText() const;
		// The footer text the layer makes of these hints.
		static std::string FooterHintsText(std::initializer_list<ImGuiFullscreen::FooterHint> hints);

		// The widget log of the last frame, in the order the widgets were laid out.
		const std::vector<WidgetRecord>& Widgets() const { return m_lastWidgets; }
		// The first widget of the last frame with that visible label (and kind); null when none.
		const WidgetRecord* Find(std::string_view label) const;
		const WidgetRecord* Find(ImGuiFullscreen::WidgetKind kind, std::string_view label) const;
		std::vector<WidgetRecord> FindAll(ImGuiFullscreen::WidgetKind kind) const;
		// Clicks the visible widget of the last frame with that label: the mouse moves onto its
		// centre, then three frames of the body (hover, press, release). False when there is none.
		bool Click(std::string_view label, const std::function<void()>& body);
		// Moves the navigation focus onto the widget with the gamepad's (or the keyboard's) arrows,
		// a bounded number of steps, then presses the accept button; frames run the body. False
		// when the widget is missing or cannot be reached.
		bool Activate(std::string_view label, const std::function<void()>& body, bool gamepad = true);
		// The navigation focus of the last frame (0 when none).
		static ImGuiID NavigationFocus();

		// A folder of this harness's own, removed with it.
		const std::filesystem::path& TemporaryFolder();
		// An INI store over a new file of that name in the temporary folder holding the text,
		// loaded under the settings lock.
		std::unique_ptr<INISettingsInterface> TemporaryIni(std::string_view name, std::string_view contents = {});
		// Saves the store under the settings lock, as the front end does.
		static bool SaveUnderSettingsLock(INISettingsInterface& ini);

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

		// The glyphs of a draw list of the last frame, found by their atlas coordinates (glyphs
		// clipped on the CPU are missed), in drawing order; and the same grouped into texts.
		static std::vector<DrawnGlyph> Glyphs(const ImDrawList& list);
		static std::vector<DrawnText> Texts(const ImDrawList& list);
		// The texts of a draw list that read the text's visible characters (its spaces removed).
		static std::vector<DrawnText> TextsReading(const ImDrawList& list, std::string text);

	private:
		StagedResources m_resources;
		RecordingDevice m_device;
		ActiveDeviceScope m_active{&m_device};
		FakeImGuiClock m_clock;
		MemorySettingsInterface m_settings;
		std::function<void()> m_footerProbe;
		bool m_frontEndFrames = false;
		std::function<void()> m_beforeFrame;
		std::vector<WidgetRecord> m_widgets;
		std::vector<WidgetRecord> m_lastWidgets;
		std::optional<std::filesystem::path> m_folder;

		static void Observe(const ImGuiFullscreen::WidgetReport& report, void* user);
		void Press(std::optional<ImGuiCompat::GamepadKey> pad, std::optional<ImGuiCompat::Key> key,
			const std::function<void()>& body);

		void BeginBody();
		void EndBody();
	};

	// The harness installs its memory layer as the base settings layer; a rig made after this
	// (one that installs a layer of its own and removes it at its end) takes the place while both
	// live, and the harness's layer is back afterwards.
	class BaseLayerHandOver
	{
	public:
		explicit BaseLayerHandOver(FullscreenHarness& harness);
		~BaseLayerHandOver();
		BaseLayerHandOver(const BaseLayerHandOver&) = delete;
		BaseLayerHandOver& operator=(const BaseLayerHandOver&) = delete;

	private:
		FullscreenHarness& m_harness;
	};
} // namespace kvex::test
