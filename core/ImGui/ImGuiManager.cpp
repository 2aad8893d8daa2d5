/*
 * Keeps the one ImGui context running from device open to device close, with everything it needs
 * held in the file-local state s. Initialize loads the font files, creates the context, applies
 * style and key map, obtains an atlas and opens the first frame; StartImGuiFrame then opens each
 * later one and is where a requested scale change takes effect. Fonts, atlas and style are swapped
 * only between two frames, since an open frame draws from them. The capture answers and the live
 * flag are atomics because the input thread reads them, while the rest of the work belongs to the
 * GS thread. TearDown undoes it in reverse and may leave a finished atlas behind for the next
 * context.
 */
#include "core/ImGui/ImGuiManager.h"

#include "common/Assertions.h"
#include "common/TextUtil.h"
#include "common/Timer.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiClock.h"
#include "core/ImGui/ImGuiFonts.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiGSOptions.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace
{
	// ImGui refuses a frame time of 0, which two frames within one tick of the clock would give.
	constexpr float kMinimumFrameSeconds = 1e-6f;

	// What an atlas is built from, by value: the fonts' bytes and settings and the font files.
	struct AtlasInputs
	{
		// An owned copy of one FontInfo. The caller's pointers may be gone by the time a later
		// context compares against them, so bytes, ranges and name are all duplicated.
		struct Font
		{
			std::vector<std::uint8_t> data;
			std::vector<ImGuiCompat::CodepointRange> excluded;
			std::string faceName;
			// Tells a null face name from an empty one, which faceName alone stores the same way.
			bool hasFaceName = false;
			bool isColour = false;

			// The ranges are compared through a lambda on first and last; the four-iterator form
			// of std::equal also answers false when the lengths differ.
			bool operator==(const Font& other) const
			{
				return data == other.data && faceName == other.faceName && hasFaceName == other.hasFaceName &&
					   isColour == other.isColour &&
					   std::equal(excluded.begin(), excluded.end(), other.excluded.begin(), other.excluded.end(),
						   [](const auto& a, const auto& b) { return a.first == b.first && a.last == b.last; });
			}
		};
		std::vector<Font> fonts;
		ImGuiFonts::FontFiles files;
		// The pixel size the large font was baked at, or 0 when the atlas had none.
		float largeSize = 0.0f;

		// Null data or null ranges leave the copy's vector empty, whatever the size or count
		// beside them says.
		static AtlasInputs Of(const ImGuiManager::FontList& fonts, const ImGuiFonts::FontFiles& files, float largeSize = 0.0f)
		{
			AtlasInputs inputs;
			for (const ImGuiManager::FontInfo& font : fonts)
			{
				Font copy;
				if (font.data)
					copy.data.assign(font.data, font.data + font.size);
				if (font.exclude_ranges)
					copy.excluded.assign(font.exclude_ranges, font.exclude_ranges + font.exclude_range_count);
				copy.hasFaceName = font.face_name != nullptr;
				copy.faceName = font.face_name ? font.face_name : "";
				copy.isColour = font.is_colour;
				inputs.fonts.push_back(std::move(copy));
			}
			inputs.files = files;
			inputs.largeSize = largeSize;
			return inputs;
		}

		// Checks the font count, bake size and file contents first, then each font in list order,
		// so the same fonts in another order do not match. The bake size must be equal exactly: a
		// layout scale that changed between two contexts forces a new build.
		bool Matches(const ImGuiManager::FontList& list, const ImGuiFonts::FontFiles& other, float otherLargeSize) const
		{
			if (list.size() != fonts.size() || largeSize != otherLargeSize || files.customOsdPath != other.customOsdPath || files.customOsd != other.customOsd ||
				files.prompt != other.prompt || files.fixed != other.fixed || files.icons != other.icons)
				return false;
			for (std::size_t i = 0; i < list.size(); i++)
			{
				// Wraps a single font in a one-element list to reuse the copying code; the empty
				// files and default size passed along play no part, as just fonts[0] is compared.
				if (!(Of({list[i]}, {}).fonts[0] == fonts[i]))
					return false;
			}
			return true;
		}
	};

	struct ManagerState
	{
		float scale = 1.0f;
		float displayWidth = 0.0f;
		float displayHeight = 0.0f;
		// Set by a resize or an option change and consumed by the next StartImGuiFrame, because
		// style and atlas must not change under an open frame.
		bool scaleRefresh = false;
		// Before a context exists this means the front end is wanted; once one exists it holds the
		// result of InitFrontEnd. It survives TearDown(false), so a reopened device brings the
		// front end back.
		bool fullscreenUI = false;

		ImGuiManager::FontList fonts;
		ImGuiFonts::FontFiles files;
		// The atlas io.Fonts points at. The context is created on an empty one, which the first
		// build replaces.
		ImGuiFonts::BuiltAtlas atlas;
		// The atlas of the last context, kept when it went with what it was built from: the next
		// context built from the same fonts and files takes it instead of rasterising every glyph
		// again (a reopen of the GS).
		ImGuiFonts::BuiltAtlas spareAtlas;
		// Describes spareAtlas; the two are filled together and taken out together.
		AtlasInputs spareInputs;

		std::uint64_t lastFrameTicks = 0;
		// Read by the input thread.
		std::atomic<bool> contextLive{false};
		std::atomic<bool> wantsKeyboard{false};
		std::atomic<bool> wantsMouse{false};
		// What the host was last told, so that text input is begun or ended just on a change.
		bool wantsText = false;
		// Needs no atomic for the input path, which reads it inside the function it queues to the
		// GS thread.
		std::uint8_t buttonGlyphStyle = 0;
		// Host key code to ImGui key, sorted by code.
		std::vector<std::pair<std::uint32_t, ImGuiCompat::Key>> keyMap;
	};
	ManagerState s;

	float WindowScale()
	{
		return GSActiveDevice ? GSActiveDevice->Window().surfaceScale : 1.0f;
	}

	// At a window scale of 1.5, an osdScale of 100 gives 1.5; at a window scale of 1, an osdScale
	// of 25 gives 0.25 and is raised to 0.5.
	float ScaleFor(float osdScale)
	{
		return std::max(0.5f, osdScale / 100.0f * WindowScale());
	}

	// Without a device both sizes become 0, which the resize code treats as no reason to refresh
	// the scale.
	void TakeDisplaySize()
	{
		s.displayWidth = GSActiveDevice ? static_cast<float>(GSActiveDevice->Window().surfaceWidth) : 0.0f;
		s.displayHeight = GSActiveDevice ? static_cast<float>(GSActiveDevice->Window().surfaceHeight) : 0.0f;
	}

	// Starts from a fresh ImGuiStyle on each call because ScaleAllSizes multiplies in place.
	// Rescaling the live style would compound: a rounding of 6 at scale 1.5 should be 9, but a
	// second pass would make it 13. Callers must set s.scale first.
	void ApplyStyle()
	{
		using namespace ImGuiCompat;
		ImGuiStyle style;
		ImGui::StyleColorsDark(&style);
		style.WindowRounding = 6.0f;
		style.WindowMinSize = ImVec2(1.0f, 1.0f);
		style.ChildRounding = 6.0f;
		style.PopupRounding = 6.0f;
		style.FrameRounding = 5.0f;
		style.ScrollbarRounding = 5.0f;
		style.GrabRounding = 5.0f;

		ImVec4* colours = style.Colors;
		colours[ImGuiCol_Text] = ImVec4(0.95f, 0.96f, 0.98f, 1.00f);
		colours[ImGuiCol_TextDisabled] = ImVec4(0.36f, 0.42f, 0.47f, 1.00f);
		colours[ImGuiCol_WindowBg] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		colours[ImGuiCol_ChildBg] = ImVec4(0.15f, 0.18f, 0.22f, 1.00f);
		colours[ImGuiCol_PopupBg] = ImVec4(0.08f, 0.08f, 0.08f, 0.94f);
		colours[ImGuiCol_Border] = ImVec4(0.08f, 0.10f, 0.12f, 1.00f);
		colours[ImGuiCol_BorderShadow] = ImVec4(0.00f, 0.00f, 0.00f, 0.00f);
		colours[ImGuiCol_FrameBg] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		colours[ImGuiCol_FrameBgHovered] = ImVec4(0.12f, 0.20f, 0.28f, 1.00f);
		colours[ImGuiCol_FrameBgActive] = ImVec4(0.09f, 0.12f, 0.14f, 1.00f);
		colours[ImGuiCol_TitleBg] = ImVec4(0.09f, 0.12f, 0.14f, 0.65f);
		colours[ImGuiCol_TitleBgActive] = ImVec4(0.08f, 0.10f, 0.12f, 1.00f);
		colours[ImGuiCol_TitleBgCollapsed] = ImVec4(0.00f, 0.00f, 0.00f, 0.51f);
		colours[ImGuiCol_MenuBarBg] = ImVec4(0.15f, 0.18f, 0.22f, 1.00f);
		colours[ImGuiCol_ScrollbarBg] = ImVec4(0.02f, 0.02f, 0.02f, 0.39f);
		colours[ImGuiCol_ScrollbarGrab] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		colours[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.18f, 0.22f, 0.25f, 1.00f);
		colours[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.09f, 0.21f, 0.31f, 1.00f);
		colours[ImGuiCol_CheckMark] = ImVec4(0.28f, 0.56f, 1.00f, 1.00f);
		colours[ImGuiCol_SliderGrab] = ImVec4(0.28f, 0.56f, 1.00f, 1.00f);
		colours[ImGuiCol_SliderGrabActive] = ImVec4(0.37f, 0.61f, 1.00f, 1.00f);
		colours[ImGuiCol_Button] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		colours[ImGuiCol_ButtonHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colours[ImGuiCol_ButtonActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colours[ImGuiCol_Header] = ImVec4(0.20f, 0.25f, 0.29f, 0.55f);
		colours[ImGuiCol_HeaderHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colours[ImGuiCol_HeaderActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colours[ImGuiCol_Separator] = ImVec4(0.20f, 0.25f, 0.29f, 1.00f);
		colours[ImGuiCol_SeparatorHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colours[ImGuiCol_SeparatorActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colours[ImGuiCol_ResizeGrip] = ImVec4(0.26f, 0.59f, 0.98f, 0.25f);
		colours[ImGuiCol_ResizeGripHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colours[ImGuiCol_ResizeGripActive] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colours[ImGuiCol_TabHovered] = ImVec4(0.33f, 0.38f, 0.46f, 1.00f);
		colours[ImGuiCol_Tab] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		colours[ImGuiCol_TabSelected] = ImVec4(0.27f, 0.32f, 0.38f, 1.00f);
		colours[ImGuiCol_TabDimmed] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		colours[ImGuiCol_TabDimmedSelected] = ImVec4(0.11f, 0.15f, 0.17f, 1.00f);
		colours[ImGuiCol_PlotLines] = ImVec4(0.61f, 0.61f, 0.61f, 1.00f);
		colours[ImGuiCol_PlotLinesHovered] = ImVec4(1.00f, 0.43f, 0.35f, 1.00f);
		colours[ImGuiCol_PlotHistogram] = ImVec4(0.90f, 0.70f, 0.00f, 1.00f);
		colours[ImGuiCol_PlotHistogramHovered] = ImVec4(1.00f, 0.60f, 0.00f, 1.00f);
		colours[ImGuiCol_TextSelectedBg] = ImVec4(0.26f, 0.59f, 0.98f, 0.35f);
		colours[ImGuiCol_DragDropTarget] = ImVec4(1.00f, 1.00f, 0.00f, 0.90f);
		colours[ImGuiCol_NavCursor] = ImVec4(0.26f, 0.59f, 0.98f, 0.70f);
		colours[ImGuiCol_NavWindowingHighlight] = ImVec4(1.00f, 1.00f, 1.00f, 0.70f);
		colours[ImGuiCol_NavWindowingDimBg] = ImVec4(0.80f, 0.80f, 0.80f, 0.20f);
		colours[ImGuiCol_ModalWindowDimBg] = ImVec4(0.80f, 0.80f, 0.80f, 0.35f);

		// Comes after the sizes above are set, as it scales just what is already in the style.
		style.ScaleAllSizes(s.scale);
		// Scaling rounds down, so below scale 1 the minimum window size would become 0, which
		// ImGui refuses.
		style.WindowMinSize = ImVec2(std::max(style.WindowMinSize.x, 1.0f), std::max(style.WindowMinSize.y, 1.0f));
		ImGui::GetStyle() = style;
	}

	// Looks up each ImGui key's host code by name, trying the alternative name only when the first
	// is unknown. A key the host knows by neither name is left out, so KeyForHostCode finds
	// nothing for it.
	void BuildKeyMap(ImGuiIO& io)
	{
		s.keyMap.clear();
		for (const ImGuiCompat::KeyName& name : ImGuiCompat::KeyNames())
		{
			std::optional<std::uint32_t> code = Host::KeyboardCodeFromName(name.name);
			if (!code && name.alternative)
				code = Host::KeyboardCodeFromName(name.alternative);
			if (code)
				s.keyMap.emplace_back(*code, name.key);
		}
		// The binary search in KeyForHostCode needs this order. Stability matters when two ImGui
		// keys share a host code: the one listed first in KeyNames stays first and is the one
		// found.
		std::stable_sort(s.keyMap.begin(), s.keyMap.end(),
			[](const auto& a, const auto& b) { return a.first < b.first; });
		ImGuiCompat::ApplyKeyMap(io, s.keyMap);
	}

	// io.Fonts points at the new atlas from here on; the previous one is freed. Outside a frame.
	void InstallAtlas(ImGuiFonts::BuiltAtlas atlas)
	{
		ImGui::GetIO().Fonts = atlas.atlas.get();
		// The old atlas lives in this local until the function returns, by which time io.Fonts no
		// longer points at it.
		ImGuiFonts::BuiltAtlas previous = std::exchange(s.atlas, std::move(atlas));
		// ImGui asserts if a locked atlas is destroyed.
		if (previous.atlas)
			previous.atlas->Locked = false;
		ImGuiFullscreen::AssignFonts(s.atlas.large);
	}

	// The full-screen UI's large font slot: its fonts are the standard font baked at this size.
	float LargeBakeSize()
	{
		// Reads the layout scale, so RecomputeLayoutScale has to run before a build that uses this
		// size.
		return ImGuiFullscreen::LayoutScaled(ImGuiFullscreen::LargeFontSize);
	}

	// The font files for the fonts in use; false when a resource font is missing.
	bool LoadFontFiles()
	{
		return ImGuiFonts::LoadFiles(s.files, ImGuiManager::ActiveGSOptions().OsdFontPath);
	}

	// Rebuilds the atlas between two frames. The new atlas replaces the old one only when it is
	// complete; a failure leaves the frame that is open and the atlas it draws with alone.
	void RebuildAtlas()
	{
		// Loading and building both happen while the current frame is still open; only when both
		// succeed is that frame ended, the atlas swapped and a new frame begun.
		if (!LoadFontFiles())
		{
			KVEX_FAIL_MSG("Failed to load font data");
			return;
		}
		ImGuiFonts::BuiltAtlas atlas = ImGuiFonts::Build(s.fonts, s.files, LargeBakeSize());
		if (!atlas.atlas)
		{
			KVEX_FAIL_MSG("Failed to create ImGui font text");
			return;
		}
		// Ends the frame without drawing it, dropping what the overlays had put into it so far.
		ImGui::EndFrame();
		InstallAtlas(std::move(atlas));
		ImGuiManager::StartImGuiFrame();
	}

	// The layout scale changed: the large bake follows it. Between frames; a failure keeps the
	// atlas in use.
	void RebakeLargeFont()
	{
		// Builds the whole atlas again, not just the large font, from the font files already in
		// memory. No EndFrame is needed, since StartImGuiFrame calls this before NewFrame.
		ImGuiFonts::BuiltAtlas atlas = ImGuiFonts::Build(s.fonts, s.files, LargeBakeSize());
		if (!atlas.atlas)
		{
			KVEX_FAIL_MSG("Failed to create ImGui font text");
			return;
		}
		InstallAtlas(std::move(atlas));
	}

	void DestroyContext()
	{
		// The context was created on an atlas passed in from here, so ImGui does not free it and
		// it can still be used below.
		ImGui::DestroyContext();
		// NewFrame locks the atlas and only EndFrame unlocks it; the context may go mid-frame.
		if (s.atlas.atlas)
			s.atlas.atlas->Locked = false;
		// A built atlas is kept for the next context; its texture belonged to this one's device.
		if (s.atlas.atlas && s.atlas.atlas->IsBuilt() && s.atlas.standard)
		{
			s.atlas.atlas->SetTexID(nullptr);
			s.spareInputs = AtlasInputs::Of(s.fonts, s.files, s.atlas.large ? s.atlas.large->FontSize : 0.0f);
			s.spareAtlas = std::move(s.atlas);
		}
		// Frees an atlas that was not kept, and makes the font getters return null.
		s.atlas = {};
	}

	// The kept atlas when it was built from the fonts and files in use, else a new one.
	ImGuiFonts::BuiltAtlas TakeOrBuildAtlas()
	{
		// Both are taken out of the state whatever the outcome, so a spare that does not match is
		// freed on return instead of lingering.
		ImGuiFonts::BuiltAtlas spare = std::exchange(s.spareAtlas, {});
		AtlasInputs inputs = std::exchange(s.spareInputs, {});
		if (spare.atlas && inputs.Matches(s.fonts, s.files, LargeBakeSize()))
			return spare;
		return ImGuiFonts::Build(s.fonts, s.files, LargeBakeSize());
	}

	void FreeFontFiles()
	{
		s.files = {};
	}
} // namespace

// Chooses anew on each call, so the reference should not be held across a device opening or
// closing.
const OlvixConfig::GraphicsOptions& ImGuiManager::ActiveGSOptions()
{
	return GSActiveDevice ? GSActiveDevice->Options() : CurrentConfig.GS;
}

void ImGuiManager::SetFonts(FontList fonts)
{
	s.fonts = std::move(fonts);
	if (HasContext())
		RebuildAtlas();
}

// On success a frame is already open when this returns. A second call with a live context reports
// the mistake but returns true and changes nothing.
bool ImGuiManager::Initialize()
{
	if (HasContext())
	{
		KVEX_FAIL_MSG("ImGui is already initialized");
		return true;
	}

	// Done before the context exists, so a failure here has nothing to undo.
	if (!LoadFontFiles())
	{
		KVEX_FAIL_MSG("Failed to load font data");
		return false;
	}

	s.scale = ScaleFor(ActiveGSOptions().OsdScale);
	s.scaleRefresh = false;
	TakeDisplaySize();

	IMGUI_CHECKVERSION();
	s.atlas = {};
	s.atlas.atlas = std::make_unique<ImFontAtlas>();
	ImGui::CreateContext(s.atlas.atlas.get());

	ImGuiIO& io = ImGui::GetIO();
	// Stops ImGui from reading and writing its settings file.
	io.IniFilename = nullptr;
	// Keyboard navigation too, as far as the key map allows (BuildKeyMap).
	io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
	// The vertex offset flag lets ImGui emit draw commands with a non-zero vertex offset, which
	// the renderer must then add.
	io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
	io.KeyRepeatDelay = 0.5f;
	io.DisplaySize = ImVec2(s.displayWidth, s.displayHeight);
	io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
	// ImGui stores plain function pointers here, so these lambdas cannot capture anything.
	io.GetClipboardTextFn = [](void*) -> const char* { return ""; };
	io.SetClipboardTextFn = [](void*, const char* text) { Host::SetClipboardText(text ? text : ""); };

	BuildKeyMap(io);
	ApplyStyle();

	if (FullscreenUI::IsRunning())
		KVEX_FAIL_MSG("Fullscreen UI is not initialized on ImGui init");
	// The large font bake follows the layout, with or without the full-screen UI.
	ImGuiFullscreen::RecomputeLayoutScale();
	ImGuiFullscreen::RecomputeLayoutMetrics();

	// Must follow the layout scale computation, because both the match against the spare and a new
	// build use LargeBakeSize.
	ImGuiFonts::BuiltAtlas atlas = TakeOrBuildAtlas();
	if (!atlas.atlas)
	{
		Host::ReportErrorAsync("ImGuiManager", "Failed to create ImGui font text");
		// The atlas in place is still the empty one from above, so it is dropped, not kept as a
		// spare.
		DestroyContext();
		FreeFontFiles();
		return false;
	}
	InstallAtlas(std::move(atlas));

	// Restarts the clock after the atlas work, so the first frame time counts neither that nor the
	// gap since an earlier context.
	s.lastFrameTicks = ImGuiClock::NowTicks();
	s.wantsText = false;
	StartImGuiFrame();
	if (s.fullscreenUI)
		s.fullscreenUI = FullscreenUI::InitFrontEnd();
	CreateSoftwareCursorTextures();
	// Set last: from here the input thread may search the key map and queue events, so both map
	// and context must be complete.
	s.contextLive.store(true);
	return true;
}

// Works without a context too. With clearState false the font files and the wish for the front end
// stay for the next Initialize.
void ImGuiManager::TearDown(bool clearState)
{
	// Cleared first so that the input thread stops queuing. Events already queued are dropped
	// later by the HasContext test they run behind.
	s.contextLive.store(false);
	DestroySoftwareCursorTextures();
	ImGuiFullscreen::ClearTextureCache();
	FullscreenUI::TearDown(clearState);
	ImGuiFullscreen::AssignFonts(nullptr);
	if (clearState)
		s.fullscreenUI = false;
	// Textures go back while the device still exists and before the context is destroyed.
	if (GSActiveDevice)
		GSActiveDevice->ReleaseImGuiTextures();
	if (HasContext())
		DestroyContext();
	if (clearState)
		FreeFontFiles();
}

bool ImGuiManager::HasContext()
{
	return ImGui::GetCurrentContext() != nullptr;
}

void ImGuiManager::StartImGuiFrame()
{
	if (!HasContext())
		return;
	ImGuiIO& io = ImGui::GetIO();

	const std::uint64_t now = ImGuiClock::NowTicks();
	// The subtraction is unsigned: with a last tick of 100 and a current one of 90 it would wrap
	// to a huge time, so a clock that did not advance counts as 0, which the minimum below then
	// lifts.
	const std::uint64_t elapsed = now > s.lastFrameTicks ? now - s.lastFrameTicks : 0;
	s.lastFrameTicks = now;
	io.DeltaTime = std::max(static_cast<float>(Stopwatch::TicksToSeconds(elapsed)), kMinimumFrameSeconds);

	// Runs before NewFrame, the point where no frame is open.
	if (s.scaleRefresh)
	{
		s.scaleRefresh = false;
		const float scale = ScaleFor(CurrentConfig.GS.OsdScale);
		const bool layoutChanged = ImGuiFullscreen::RecomputeLayoutScale();
		// Needs the layout scale just recomputed, and replaces the atlas before NewFrame locks it.
		if (layoutChanged)
			RebakeLargeFont();
		if (layoutChanged || scale != s.scale)
		{
			// Stored before ApplyStyle, which reads it.
			s.scale = scale;
			ApplyStyle();
			ImGuiFullscreen::RecomputeLayoutMetrics();
			if (FullscreenUI::IsRunning())
				FullscreenUI::ReloadIcons();
		}
	}

	ImGui::NewFrame();
	ImGuiCompat::KeepNavigationOffFallbackWindow();

	// NewFrame has just worked these out; storing them now is what lets the input thread get an
	// answer without touching ImGui.
	s.wantsKeyboard.store(io.WantCaptureKeyboard);
	s.wantsMouse.store(io.WantCaptureMouse);
	if (io.WantTextInput != s.wantsText)
	{
		s.wantsText = io.WantTextInput;
		if (s.wantsText)
			Host::BeginTextInput();
		else
			Host::EndTextInput();
	}
}

void ImGuiManager::SkipImGuiFrame()
{
	if (!HasContext())
		return;
	// ImGui asserts if NewFrame is called while the previous frame has not been ended.
	ImGui::EndFrame();
	StartImGuiFrame();
}

// The new size reaches ImGui at once, but the scale waits for the next frame start. A size of 0 in
// either direction is stored without asking for a refresh, so the scale in use stays.
void ImGuiManager::OnDisplayResized()
{
	TakeDisplaySize();
	if (HasContext())
		ImGui::GetIO().DisplaySize = ImVec2(s.displayWidth, s.displayHeight);
	if (s.displayWidth > 0.0f && s.displayHeight > 0.0f)
		s.scaleRefresh = true;
	if (HasContext())
		ImGuiCompat::ReinitialiseNavigation();
}

void ImGuiManager::FlagScaleRefresh()
{
	if (s.displayWidth > 0.0f && s.displayHeight > 0.0f)
		s.scaleRefresh = true;
}

void ImGuiManager::ReloadFonts()
{
	if (HasContext())
		RebuildAtlas();
}

bool ImGuiManager::BringUpFullscreenUI()
{
	if (!HasContext())
	{
		// Initialize reads this flag and starts the front end once its first frame is open.
		s.fullscreenUI = true;
		return true;
	}
	s.fullscreenUI = FullscreenUI::InitFrontEnd();
	return s.fullscreenUI;
}

float ImGuiManager::ScaleFactor()
{
	return s.scale;
}

float ImGuiManager::DisplayWidth()
{
	return s.displayWidth;
}

float ImGuiManager::DisplayHeight()
{
	return s.displayHeight;
}

// Rounds up to whole pixels: scale 1.25 gives 15, and scale 1.3 gives 15.6, which becomes 16.
float ImGuiManager::ScaledBaseUnit()
{
	return std::ceil(12.0f * s.scale);
}

// The font belongs to the current atlas and goes when another is installed, so callers should ask
// again instead of keeping the pointer.
ImFont* ImGuiManager::StandardFont()
{
	return s.atlas.standard;
}

ImFont* ImGuiManager::OverlayFont()
{
	return s.atlas.fixed;
}

ImFont* ImGuiManager::OsdFont()
{
	return s.atlas.osd;
}

bool ImGuiManager::WantsKeyboardInput()
{
	return s.wantsKeyboard.load();
}

bool ImGuiManager::WantsMouseInput()
{
	return s.wantsMouse.load();
}

bool ImGuiManager::AcceptsInputEvents()
{
	return s.contextLive.load();
}

void ImGuiManager::SetButtonGlyphStyle(std::uint8_t style)
{
	s.buttonGlyphStyle = style;
}

std::uint8_t ImGuiManager::ButtonGlyphStyle()
{
	return s.buttonGlyphStyle;
}

std::optional<ImGuiCompat::Key> ImGuiManager::KeyForHostCode(std::uint32_t code)
{
	const auto it = std::lower_bound(s.keyMap.begin(), s.keyMap.end(), code,
		[](const auto& entry, std::uint32_t value) { return entry.first < value; });
	// The search stops at the first code not below the one asked for, which may be a different
	// key: with codes 10 and 20 in the map, 15 lands on 20 and must be rejected.
	if (it == s.keyMap.end() || it->first != code)
		return std::nullopt;
	return it->second;
}

// Copies the text one code point at a time, as whole byte sequences, so multi-byte characters that
// are kept stay intact. The loop relies on the decoder returning a non-zero length.
std::string ImGuiManager::StripIconCodepoints(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	for (std::size_t offset = 0; offset < text.size();)
	{
		std::uint32_t codepoint;
		const std::size_t length = TextUtil::DecodeCodePointAt(text, offset, &codepoint);
		// U+E001 and U+33000 are dropped while U+1F600 is kept, being below the second range. A
		// decoded value of 0xFFFFFFFF is exempted from that open-ended range, so its bytes are
		// copied through unchanged.
		const bool icon = (codepoint >= 0xE000 && codepoint <= 0xF8FF) || (codepoint >= 0x33000 && codepoint != 0xFFFFFFFFu);
		if (!icon)
			out.append(text.substr(offset, length));
		offset += length;
	}
	return out;
}
