/*
 * Maps a 1280 x 720 canvas onto the display and supplies the fonts, colours, focus and back
 * handling, footer and window frames drawn on it. All of it shares the one LayerState below:
 * RecomputeLayoutScale sets the scale, RecomputeLayoutMetrics derives font sizes from it, and
 * nearly every drawing call converts through LayoutScaled. Within a frame, BeginLayout pushes the
 * style, windows set or queue footer hints, DrawFooter merges and draws them, and ClearFooterText
 * and ResetBackState close the frame. Begin and Push calls leave entries on ImGui's stacks, so
 * each needs its matching End or Pop.
 */
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"

#include "common/Logging.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenInternal.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenLoader.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Input/InputManager.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
	// The 16:9 aspect of the reference canvas, as the float it compares with.
	constexpr float kReferenceAspect = 1.7777778f;
	constexpr float kFooterFadeSeconds = 0.15f;
	// 1 / kFooterFadeSeconds: turns the remaining fade time into an alpha.
	constexpr float kFooterFadeFactor = 6.6666665f;
	constexpr float kFooterPadding = 10.0f;
	// Size of the placeholder in layout units; Startup scales it to pixels before rendering.
	constexpr float kPlaceholderWidth = 487.0f;
	constexpr float kPlaceholderHeight = 354.0f;
	constexpr std::uint8_t kContainFit = 1;
	constexpr std::uint8_t kFocusWindowOpened = 3;
	constexpr std::uint8_t kNintendoStyle = 3;

	// The order of the values matters: IsBackRequested and ResetBackState treat everything from
	// BackCancelPressed up as a request, so a state that is still waiting must stay below it.
	enum BackState : std::uint32_t
	{
		BackIdle = 0,
		BackEscapeHeld = 1,
		BackCancelPressed = 2,
		BackFired = 3,
	};

	struct FontSlotState
	{
		// Not owned here; AssignFonts puts the same handle in all three slots, so the slots differ
		// in size alone.
		ImFont* font = nullptr;
		float size = 0.0f;
	};

	struct LayerState
	{
		float layoutScale = 1.0f;
		float inverseScale = 1.0f;
		// Top-left corner of the canvas in display pixels; one of its coordinates is 0, the other
		// half of the space left over.
		ImVec2 origin{0.0f, 0.0f};
		std::array<FontSlotState, 3> fonts{};
		// The scale each pushed slot replaced, for the pop.
		std::vector<std::pair<ImFont*, float>> fontScales;
		ImGuiFullscreen::ThemeColours theme{};
		// Kind of the waiting focus reset, 0 for none. There is room for one, so a later request
		// replaces an earlier one.
		std::uint8_t queuedFocus = 0;
		std::uint32_t backState = BackIdle;
		std::uint8_t promptStyle = 0;
		ImGuiFullscreen::FooterText footer;
		// The text that a cross-fade starts from; it takes over the current text once the fade has
		// run out.
		ImGuiFullscreen::FooterText previousFooter;
		// Seconds left of the cross-fade. When the two texts differ, 0 means that the fade has yet
		// to start.
		float footerFade = 0.0f;
		std::vector<std::pair<const char*, std::string>> queuedHints;
	};
	LayerState s;

	// Colours as RRGGBBAA, in the order of ThemeColours.
	struct ThemeRow
	{
		const char* name;
		// Copied by position into the fields of ThemeColours, so a new colour needs a field there
		// and a value in the same place of every row.
		std::array<std::uint32_t, 14> colours;
	};
	// clang-format off
	constexpr ThemeRow kThemes[] = {
		{"Dark", {0x212121FF, 0xFFFFFFFF, 0xF0F0F0FF, 0x4B4B4BFF, 0x212121F2, 0xAAAAAAFF, 0x2E2E2EFF, 0x484848FF, 0x000000FF, 0xFFFFFFFF, 0x00000040, 0x0D47A1FF, 0x63A4FFFF, 0xFFFFFFFF}},
		{"Light", {0xC8C8C8FF, 0x000000FF, 0xE1E2E1FF, 0xE1E2E1FF, 0xD8D8D8F2, 0x999999FF, 0x2A3E78FF, 0x235CD9FF, 0x1D2953FF, 0xFFFFFFFF, 0x00000000, 0x2A3E78FF, 0x464DB1FF, 0x000000FF}},
		{"AMOLED", {0x0A0A0AFF, 0xFFFFFFFF, 0xF0F0F0FF, 0x0C0C0CFF, 0x212121F2, 0x8D8D8DFF, 0x0A0A0AFF, 0xB5B5B5FF, 0x0A0A0AFF, 0xFFFFFFFF, 0x00000040, 0x969696FF, 0x191919FF, 0xFFFFFFFF}},
		{"CobaltSky", {0x2B3760FF, 0xFFFFFFFF, 0xF0F0F0FF, 0x3B54ACFF, 0x2B3760F2, 0x8D8D8DFF, 0x202E5AFF, 0xB5B5B5FF, 0x222C4DFF, 0xFFFFFFFF, 0x00000040, 0x969696FF, 0x245DDAFF, 0xFFFFFFFF}},
		{"OLVIXBlue", {0x819AF0FF, 0x000000FF, 0x89A5FFFF, 0xFEFFFEFF, 0xB4CFFEF2, 0x4B4B4BFF, 0x92B6FEFF, 0x89A5FFFF, 0x7C8EF3FF, 0x000000FF, 0x00000000, 0x92B6FEFF, 0x0C53C5FF, 0x000000FF}},
		{"GreyMatter", {0x353944FF, 0xFFFFFFFF, 0xF0F0F0FF, 0x484D57FF, 0x212121F2, 0x8D8D8DFF, 0x292D35FF, 0xB5B5B5FF, 0x212121FF, 0xFFFFFFFF, 0x00000040, 0x969696FF, 0x191919FF, 0xFFFFFFFF}},
		{"BabyPastel", {0xF1D9EEFF, 0x000000FF, 0xE05885FF, 0xE05885FF, 0xEBA0B9F2, 0x4B4B4BFF, 0xFFAEC9FF, 0xE05885FF, 0xC3859AFF, 0x000000FF, 0x00000000, 0xE05885FF, 0xDC6C68FF, 0x000000FF}},
		{"PizzaBrown", {0xD9C9BAFF, 0x000000FF, 0xF0F0F0FF, 0xAA5A36FF, 0xEFAD42F2, 0x4B4B4BFF, 0xE9BB93FF, 0xF9E7ACFF, 0xEFAD42FF, 0x000000FF, 0x00000000, 0x969696FF, 0xAF1C2FFF, 0x000000FF}},
		{"VioletAngel", {0x6E1E7DFF, 0xFFFFFFFF, 0x862C9CFF, 0x862C9CFF, 0x502657F2, 0x969696FF, 0x321846FF, 0x9833D6FF, 0x70269EFF, 0xFFFFFFFF, 0x00000040, 0xE200CBFF, 0xFF00E6FF, 0xFFFFFFFF}},
		{"ScarletDevil", {0x782C44FF, 0xFFFFFFFF, 0xF0F0F0FF, 0xA73E5FFF, 0x88475DF2, 0x969696FF, 0x4F2C44FF, 0xB5B5B5FF, 0x632438FF, 0xFFFFFFFF, 0x00000040, 0x969696FF, 0xC80000FF, 0xFFFFFFFF}},
		{"UntouchedLagoon", {0x9DB1BBFF, 0x000000FF, 0xF0F0F0FF, 0x1B7F7FFF, 0x488C8CF2, 0x4B4B4BFF, 0xA2C2BCFF, 0xADCFC8FF, 0x488C8CFF, 0x000000FF, 0x00000000, 0x969696FF, 0x2A5151FF, 0x000000FF}},
	};
	// clang-format on
	constexpr auto kThemeNames = [] {
		// Built from the table at compile time, so the list of names follows the rows and their
		// order by itself.
		std::array<const char*, std::size(kThemes)> names{};
		for (std::size_t i = 0; i < names.size(); i++)
			names[i] = kThemes[i].name;
		return names;
	}();

	// Splits the bytes from the top down and maps 0..255 to 0..1: 0x212121F2 gives 33 / 255 =
	// 0.129 for red, green and blue and 242 / 255 = 0.949 for alpha.
	ImVec4 ColourOf(std::uint32_t rrggbbaa)
	{
		return ImVec4(static_cast<float>((rrggbbaa >> 24) & 0xFF) / 255.0f, static_cast<float>((rrggbbaa >> 16) & 0xFF) / 255.0f,
			static_cast<float>((rrggbbaa >> 8) & 0xFF) / 255.0f, static_cast<float>(rrggbbaa & 0xFF) / 255.0f);
	}

	// clang-format off
	// Single code points of the prompt font, per style: automatic and generic, Xbox, PlayStation,
	// Nintendo.
	constexpr ImGuiFullscreen::ButtonGlyphs kGenericGlyphs = {"\u21A7", "\u21A6", "\u21A4", "\u21A5", "\u21CE", "\u21A2", "\u21A3", "\u21FA", "\u21FB"};
	constexpr ImGuiFullscreen::ButtonGlyphs kXboxGlyphs = {"\u21D3", "\u21D2", "\u21D0", "\u21D1", "\u2284", "\u227E", "\u227F", "\u21FA", "\u21FB"};
	constexpr ImGuiFullscreen::ButtonGlyphs kPlayStationGlyphs = {"\u21E3", "\u21E2", "\u21E0", "\u21E1", "\u21CE", "\u21A2", "\u21A3", "\u21F7", "\u21F8"};
	constexpr ImGuiFullscreen::ButtonGlyphs kNintendoGlyphs = {"\u21D2", "\u21D3", "\u21D1", "\u21D0", "\u21CE", "\u21A2", "\u21A3", "\u21FD", "\u21FE"};
	// clang-format on

	void AppendHint(SmallStringBase& target, const char* glyph, std::string_view label)
	{
		// The blanks go between hints, never before the first. Testing the target rather than a
		// counter lets queued hints continue a footer that a window has already set.
		if (!target.empty())
			target.add_view("    ");
		// A null glyph adds no characters, but the blank before the label stays.
		target.add_cstr(glyph ? glyph : "");
		target.add_char(' ');
		target.add_view(label);
	}

	// The cancel button of gamepad navigation: east, or south while accept and cancel are swapped.
	ImGuiCompat::GamepadKey CancelButton()
	{
		return ImGuiCompat::SwapGamepadAcceptCancel() ? ImGuiCompat::GamepadKey::FaceDown : ImGuiCompat::GamepadKey::FaceRight;
	}

	// Draws the shadow first so that the text lies over it. Both follow the fade: at alpha 0.5 the
	// shadow's alpha is 32 of 255 and the text's is one half.
	void DrawFooterText(ImDrawList* list, ImFont* font, float size, const ImVec2& position, float alpha,
		std::string_view text)
	{
		const float shadowOffset = ImGuiFullscreen::LayoutScaled(1.0f);
		const ImU32 shadow = IM_COL32(0, 0, 0, static_cast<int>(64.0f * alpha));
		list->AddText(font, size, ImVec2(position.x + shadowOffset, position.y + shadowOffset), shadow, text.data(),
			text.data() + text.size());
		// A copy, because the fade's alpha must not end up in the shared theme.
		ImVec4 colour = s.theme.UIPrimaryTextColor;
		colour.w = alpha;
		list->AddText(font, size, position, ImGui::GetColorU32(colour), text.data(), text.data() + text.size());
	}
} // namespace

float ImGuiFullscreen::LayoutScale()
{
	return s.layoutScale;
}

float ImGuiFullscreen::InverseLayoutScale()
{
	return s.inverseScale;
}

ImVec2 ImGuiFullscreen::LayoutOrigin()
{
	return s.origin;
}

// Rounding up keeps a small positive length from vanishing: 1 unit at scale 0.4 is still 1 pixel,
// and 3 units at 1.5 are 5. Negative values round towards zero, so -3 units at 1.5 become -4.
float ImGuiFullscreen::LayoutScaled(float v)
{
	return std::ceil(v * s.layoutScale);
}

ImVec2 ImGuiFullscreen::LayoutScaled(const ImVec2& v)
{
	return ImVec2(LayoutScaled(v.x), LayoutScaled(v.y));
}

// Fits the canvas into the display by the side that limits it and centres it on the other. The
// result speaks for the scale alone: going from 2560 x 1080 to 3440 x 1080 keeps 1.5 and returns
// false, although the origin moves from 320 to 760.
bool ImGuiFullscreen::RecomputeLayoutScale()
{
	// Without a context the reference size stands in, which gives scale 1 and origin 0.
	const ImVec2 display = ImGui::GetCurrentContext() ? ImGui::GetIO().DisplaySize : ImVec2(LayoutWidth, LayoutHeight);
	// A display size of zero would otherwise lead to a division by zero in the aspect and in the
	// inverse scale.
	const float width = std::max(display.x, 1.0f);
	const float height = std::max(display.y, 1.0f);
	const float previous = s.layoutScale;
	if (width / height > kReferenceAspect)
	{
		// Wider than 16:9, so the height limits: 2560 x 1080 gives 1080 / 720 = 1.5, and the 640
		// pixels left over put the origin at x = 320.
		s.layoutScale = height / LayoutHeight;
		s.origin = ImVec2((width - LayoutWidth * s.layoutScale) * 0.5f, 0.0f);
	}
	else
	{
		// 16:9 or narrower, so the width limits: 1280 x 800 gives scale 1 and an origin at y = 40.
		s.layoutScale = width / LayoutWidth;
		s.origin = ImVec2(0.0f, (height - LayoutHeight * s.layoutScale) * 0.5f);
	}
	s.inverseScale = 1.0f / s.layoutScale;
	return s.layoutScale != previous;
}

// Has to run after RecomputeLayoutScale, since the medium and large sizes come from the scale: at
// 1.5 they are 21 and 33 pixels. The standard size comes from ImGuiManager instead.
void ImGuiFullscreen::RecomputeLayoutMetrics()
{
	s.fonts[static_cast<std::size_t>(FontSlot::Standard)].size = ImGuiManager::ScaledBaseUnit();
	s.fonts[static_cast<std::size_t>(FontSlot::Medium)].size = LayoutScaled(MediumFontSize);
	s.fonts[static_cast<std::size_t>(FontSlot::Large)].size = LayoutScaled(LargeFontSize);
}

void ImGuiFullscreen::AssignFonts(ImFont* font)
{
	for (FontSlotState& slot : s.fonts)
		slot.font = font;
}

ImFont* ImGuiFullscreen::StandardFont()
{
	return s.fonts[static_cast<std::size_t>(FontSlot::Standard)].font;
}

float ImGuiFullscreen::FontSlotSize(FontSlot slot)
{
	return s.fonts[static_cast<std::size_t>(slot)].size;
}

// Changes the scale of a font that all slots share, so the old value goes on a stack first. With a
// font baked at 33 pixels, the medium slot's 21 pixels make a scale of 0.636.
void ImGuiFullscreen::PushFontSlot(FontSlot slot)
{
	const FontSlotState& state = s.fonts[static_cast<std::size_t>(slot)];
	// Recorded even when there is no font, so that PopFontSlot finds one entry per push and knows
	// from the null handle to leave ImGui's font stack alone.
	s.fontScales.emplace_back(state.font, state.font ? state.font->Scale : 1.0f);
	if (!state.font)
		return;
	// Must come before PushFont, which works out the current font size from the scale at that
	// moment.
	state.font->Scale = state.font->FontSize > 0.0f ? state.size / state.font->FontSize : 1.0f;
	ImGui::PushFont(state.font);
}

void ImGuiFullscreen::PopFontSlot()
{
	// A pop without a push is ignored.
	if (s.fontScales.empty())
		return;
	const auto [font, scale] = s.fontScales.back();
	s.fontScales.pop_back();
	if (!font)
		return;
	ImGui::PopFont();
	font->Scale = scale;
}

const ImGuiFullscreen::ThemeColours& ImGuiFullscreen::Theme()
{
	return s.theme;
}

ImGuiFullscreen::ThemeColours& ImGuiFullscreen::MutableTheme()
{
	return s.theme;
}

std::span<const char* const> ImGuiFullscreen::ThemeNames()
{
	return kThemeNames;
}

void ImGuiFullscreen::ApplyTheme(std::string_view name)
{
	for (const ThemeRow& row : kThemes)
	{
		if (name != row.name)
			continue;
		// Fills the struct as fourteen consecutive colours starting at its first field, which ties
		// the order of the fields in ThemeColours to the columns of the table.
		ImVec4* colours = &s.theme.UIBackgroundColor;
		for (std::size_t i = 0; i < row.colours.size(); i++)
			colours[i] = ColourOf(row.colours[i]);
		return;
	}
}

// PopLayoutStyle pops by the two constants in the header, so adding or removing a push here means
// changing LayoutStyleVarCount or LayoutStyleColourCount as well. Otherwise ImGui's stacks go out
// of step.
void ImGuiFullscreen::PushLayoutStyle()
{
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScaled(8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScaled(ImVec2(8.0f, 8.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(4.0f, 3.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, LayoutScaled(ImVec2(8.0f, 4.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, LayoutScaled(ImVec2(4.0f, 4.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, LayoutScaled(ImVec2(4.0f, 2.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, LayoutScaled(21.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, LayoutScaled(14.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, LayoutScaled(5.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, LayoutScaled(10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_TabRounding, LayoutScaled(4.0f));

	ImGui::PushStyleColor(ImGuiCol_Text, s.theme.UISecondaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_TextDisabled, s.theme.UIDisabledColor);
	ImGui::PushStyleColor(ImGuiCol_Button, s.theme.UISecondaryColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonActive, s.theme.UIBackgroundColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonHovered, s.theme.UIBackgroundHighlightColor);
	ImGui::PushStyleColor(ImGuiCol_Border, s.theme.UIBackgroundLineColor);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, s.theme.UIBackgroundColor);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, s.theme.UIPrimaryColor);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, s.theme.UIPrimaryLightColor);
	ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, s.theme.UIPrimaryDarkColor);
	ImGui::PushStyleColor(ImGuiCol_PopupBg, s.theme.UIPopupBackgroundColor);
}

void ImGuiFullscreen::PopLayoutStyle()
{
	ImGui::PopStyleColor(LayoutStyleColourCount);
	ImGui::PopStyleVar(LayoutStyleVarCount);
}

// Goes on top of the layout style and covers its text, button and border colours until
// PopPrimaryColors. The number 5 there has to match the pushes here.
void ImGuiFullscreen::PushPrimaryColors()
{
	ImGui::PushStyleColor(ImGuiCol_Text, s.theme.UIPrimaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_Button, s.theme.UIPrimaryDarkColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonActive, s.theme.UIPrimaryColor);
	ImGui::PushStyleColor(ImGuiCol_ButtonHovered, s.theme.UIPrimaryLightColor);
	ImGui::PushStyleColor(ImGuiCol_Border, s.theme.UIPrimaryLightColor);
}

void ImGuiFullscreen::PopPrimaryColors()
{
	ImGui::PopStyleColor(5);
}

// Queues a focus reset for the first window, renders the placeholder and then starts the loader.
// The placeholder is rendered at the current layout scale, so the scale should be computed
// beforehand: at 1.5 the image is 731 x 531 pixels.
bool ImGuiFullscreen::Startup(const char* placeholderImagePath)
{
	RequestFocusReset(kFocusWindowOpened);
	const std::string_view path = placeholderImagePath ? placeholderImagePath : "";
	std::shared_ptr<GSTexture> placeholder =
		LoadSvgTexture(path, LayoutScaled(ImVec2(kPlaceholderWidth, kPlaceholderHeight)), kContainFit);
	PlaceholderTexture() = std::move(placeholder);
	// The getters hand out the placeholder until a real image is there, so start-up ends here
	// without one, before the loader is started.
	if (!PlaceholderTexture())
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "Missing placeholder texture '{}', cannot continue",
			path);
		return false;
	}
	return Loader::Start();
}

// Stops the loader before the textures go, so that it is not at work while the cache is emptied.
// With clearState false the footer, notifications and dialogs are kept; the theme, layout scale
// and prompt style stay in both cases.
void ImGuiFullscreen::Shutdown(bool clearState)
{
	Loader::Stop();
	PlaceholderTexture().reset();
	AssignFonts(nullptr);
	ClearTextureCache();
	if (clearState)
	{
		s.footer.make_empty();
		s.previousFooter.make_empty();
		s.footerFade = 0.0f;
		s.queuedHints.clear();
		Internal::ClearNotificationState();
		Internal::ClearDialogState();
		Internal::ResetRowHighlight();
	}
}

void ImGuiFullscreen::BeginLayout()
{
	TrimTextureCache();
	PushLayoutStyle();
}

// Also drops a back request in progress, so the press that opened or closed something does not
// reach the next window as well. A key still held does not arm again, because IsBackRequested
// ignores key repeats.
void ImGuiFullscreen::RequestFocusReset(std::uint8_t kind)
{
	s.queuedFocus = kind;
	s.backState = BackIdle;
}

bool ImGuiFullscreen::HasQueuedFocusReset()
{
	return s.queuedFocus != 0;
}

std::uint8_t ImGuiFullscreen::QueuedFocusResetKind()
{
	return s.queuedFocus;
}

// Works on the window that is current, hence the call right after its Begin. The reset is used up
// by the first window that no modal blocks, even when the mouse is in use and the result is false.
bool ImGuiFullscreen::TakeQueuedFocus()
{
	if (s.queuedFocus == 0)
		return false;
	ImGuiContext& g = *GImGui;
	ImGuiWindow* window = g.CurrentWindow;
	// A modal above the window keeps the reset for the first window it does not block.
	if (ImGuiWindow* modal = ImGui::GetTopMostPopupModal(); modal && window && !ImGui::IsWindowChildOf(window, modal, false))
		return false;
	// Cleared after the modal test; clearing it earlier would lose the reset for the window behind
	// which it has to wait.
	s.queuedFocus = 0;
	ImGui::SetWindowFocus();
	return g.NavInputSource == ImGuiInputSource_Keyboard || g.NavInputSource == ImGuiInputSource_Gamepad;
}

void ImGuiFullscreen::ShowNavigationCursor()
{
	ImGuiContext& g = *GImGui;
	// Just the mouse is replaced as the source. A gamepad stays, so that IsGamepadNavigation and
	// the footer glyphs do not change over to the keyboard.
	if (g.NavInputSource == ImGuiInputSource_Mouse)
		g.NavInputSource = ImGuiInputSource_Keyboard;
	// Shows the highlight around the focused item and mutes mouse hovering until the mouse is used
	// again.
	g.NavDisableHighlight = false;
	g.NavDisableMouseHover = true;
}

bool ImGuiFullscreen::IsGamepadNavigation()
{
	// The context is tested first because GImGui is null without one.
	return ImGui::GetCurrentContext() && GImGui->NavInputSource == ImGuiInputSource_Gamepad;
}

// Moves the state on by one step per call. Escape goes to 1 on its press, which returns false, and
// to 3 on its release, which returns true; the cancel button goes to 2 and returns true at once.
// The answer stays true for further calls in the frame until ResetBackState or RequestFocusReset
// sets the state to idle.
bool ImGuiFullscreen::IsBackRequested()
{
	using ImGuiCompat::Key;
	switch (s.backState)
	{
		case BackIdle:
			// The false argument turns key repeat off, so holding the key counts as one press.
			if (ImGuiCompat::IsKeyPressed(Key::Escape, false))
				s.backState = BackEscapeHeld;
			else if (ImGuiCompat::IsKeyPressed(CancelButton(), false))
				s.backState = BackCancelPressed;
			break;
		case BackEscapeHeld:
			if (ImGuiCompat::IsKeyReleased(Key::Escape))
				s.backState = BackFired;
			break;
		case BackCancelPressed:
			if (ImGuiCompat::IsKeyReleased(CancelButton()))
				s.backState = BackFired;
			break;
		default:
			break;
	}
	return s.backState >= BackCancelPressed;
}

void ImGuiFullscreen::ResetBackState()
{
	// BackEscapeHeld is left alone, since its release may come many frames later and would go
	// unnoticed from idle.
	if (s.backState >= BackCancelPressed)
		s.backState = BackIdle;
}

std::uint32_t ImGuiFullscreen::BackState()
{
	return s.backState;
}

// Stores the style before the refresh, so code that reads PromptStyle() during it sees the new
// family. An unchanged style returns early and spares the refresh on repeated input from one
// controller.
void ImGuiFullscreen::SetPromptStyle(std::uint8_t style)
{
	if (style == s.promptStyle)
		return;
	s.promptStyle = style;
	FullscreenUI::RefreshGlyphStyle();
}

std::uint8_t ImGuiFullscreen::PromptStyle()
{
	return s.promptStyle;
}

const ImGuiFullscreen::ButtonGlyphs& ImGuiFullscreen::ButtonGlyphsForLayout()
{
	// A style chosen in the settings wins; 0 hands the choice to the last controller. When both
	// are 0, or the choice is 4, the default case gives the generic glyphs.
	const std::uint8_t chosen = InputManager::PromptGlyphStyle();
	switch (chosen != 0 ? chosen : s.promptStyle)
	{
		case 1: return kXboxGlyphs;
		case 2: return kPlayStationGlyphs;
		case kNintendoStyle: return kNintendoGlyphs;
		default: return kGenericGlyphs;
	}
}

// Replaces what the target held; no hints leave it empty. Two hints come out as "X Select    Y
// Back", with X and Y for the glyphs.
void ImGuiFullscreen::FormatFooterHints(SmallStringBase& target, std::span<const FooterHint> hints)
{
	target.make_empty();
	for (const FooterHint& hint : hints)
		AppendHint(target, hint.glyph, hint.label);
}

void ImGuiFullscreen::SetFooterHints(std::span<const FooterHint> hints)
{
	FormatFooterHints(s.footer, hints);
}

void ImGuiFullscreen::SetFooterText(std::string_view text)
{
	s.footer.set_view(text);
}

// The glyph is kept as a pointer, so its text must last until DrawFooter; the constant glyph
// tables meet that.
void ImGuiFullscreen::QueueFooterHints(std::span<const FooterHint> hints)
{
	// The labels are the caller's texts of this frame; kept as copies so a temporary label lasts.
	for (const FooterHint& hint : hints)
		s.queuedHints.emplace_back(hint.glyph, std::string(hint.label));
}

// Writes into the footer at once. A later SetFooterHints or SetFooterText in the same frame
// replaces these hints, whereas those from QueueFooterHints are added when the footer is drawn.
void ImGuiFullscreen::AppendQueuedFooterHints(std::span<const FooterHint> hints)
{
	for (const FooterHint& hint : hints)
		AppendHint(s.footer, hint.glyph, hint.label);
}

const ImGuiFullscreen::FooterText& ImGuiFullscreen::CurrentFooterText()
{
	return s.footer;
}

const ImGuiFullscreen::FooterText& ImGuiFullscreen::PreviousFooterText()
{
	return s.previousFooter;
}

// Leaves the previous text in place, because DrawFooter compares the next frame's text with it to
// notice a change.
void ImGuiFullscreen::ClearFooterText()
{
	s.footer.make_empty();
}

// Adds the queued hints, draws the bar and then one or two texts. The hints count towards the
// comparison with the previous text, so a widget's hint coming or going starts a fade as well.
void ImGuiFullscreen::DrawFooter()
{
	for (const auto& [glyph, label] : s.queuedHints)
		AppendHint(s.footer, glyph, label);
	s.queuedHints.clear();

	if (s.footer.empty())
	{
		// Forgetting the old text makes the next footer appear at once instead of fading from
		// something no longer shown.
		s.previousFooter.make_empty();
		return;
	}

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float pad = LayoutScaled(kFooterPadding);
	ImDrawList* list = ImGui::GetForegroundDrawList();
	list->AddRectFilled(ImVec2(0.0f, display.y - LayoutScaled(FooterHeight)), display,
		ImGui::GetColorU32(s.theme.UIPrimaryColor));

	// Share of the old text in the fade; the new one gets 1 - fade. It stays 0 when nothing
	// changed, so the current text is drawn in full.
	float fade = 0.0f;
	if (s.previousFooter.empty())
	{
		s.previousFooter.set_copy(s.footer);
	}
	else if (!s.previousFooter.same_as(s.footer))
	{
		// The frame that notices the change sets the full time and still shows the old text alone.
		// With frames of 0.05 s the share then goes 1, 0.67, 0.33, 0, and at 0 the new text
		// becomes the previous one, which ends the fade.
		if (s.footerFade == 0.0f)
		{
			s.footerFade = kFooterFadeSeconds;
		}
		else
		{
			s.footerFade = std::max(s.footerFade - ImGui::GetIO().DeltaTime, 0.0f);
			if (s.footerFade == 0.0f)
				s.previousFooter.set_copy(s.footer);
		}
		fade = s.footerFade * kFooterFadeFactor;
	}

	const FontSlotState& medium = s.fonts[static_cast<std::size_t>(FontSlot::Medium)];
	// Before a font is assigned, and after Shutdown, ImGui's current font and size are used.
	ImFont* font = medium.font ? medium.font : ImGui::GetFont();
	const float size = medium.font ? medium.size : ImGui::GetFontSize();
	// Right-aligns the text two pads from the right edge and one pad from the bottom. On 1280 x
	// 720 at scale 1, a text 300 pixels wide starts at x = 960 and y = 696, inside the bar that
	// begins at 686.
	auto place = [&](const FooterText& text) {
		const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.length());
		return ImVec2(display.x - 2.0f * pad - extent.x, display.y - size - pad);
	};
	// The two tests skip a text that would be fully transparent; in the middle of a fade both are
	// drawn.
	if (fade > 0.0f)
		DrawFooterText(list, font, size, place(s.previousFooter), fade, s.previousFooter.as_view());
	if (fade < 1.0f)
		DrawFooterText(list, font, size, place(s.footer), 1.0f - fade, s.footer.as_view());
}

// Position and size are display pixels, while padding and rounding are layout units scaled here.
// EndPanel has to follow even when the result is false, as ImGui asks of Begin and because the
// colour and the three variables stay pushed.
bool ImGuiFullscreen::BeginPanel(const ImVec2& position, const ImVec2& size, const char* name, const ImVec4& background,
	float rounding, const ImVec2& padding, ImGuiWindowFlags flags)
{
	ImGui::SetNextWindowPos(position);
	ImGui::SetNextWindowSize(size);
	ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScaled(padding));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScaled(rounding));
	return ImGui::Begin(name, nullptr,
		flags | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
			ImGuiWindowFlags_NoBringToFrontOnFocus);
}

void ImGuiFullscreen::EndPanel()
{
	ImGui::End();
	ImGui::PopStyleVar(3);
	ImGui::PopStyleColor(1);
}

// The top is in pixels. On 1920 x 1080 at scale 1.5, a top of 0 with footer room gives a height of
// 1080 - 51 = 1029. Without fullWidth the window covers the centred canvas and leaves the side
// bars free.
bool ImGuiFullscreen::BeginColumnsWindow(const char* title, float top, bool fullWidth, bool leaveFooterRoom)
{
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const ImVec2 position(fullWidth ? 0.0f : s.origin.x, top);
	const ImVec2 size(fullWidth ? display.x : LayoutScaled(LayoutWidth),
		display.y - top - (leaveFooterRoom ? LayoutScaled(FooterHeight) : 0.0f));
	ImGui::SetNextWindowPos(position);
	ImGui::SetNextWindowSize(size);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
	// Without a title there is no title bar, and one fixed name identifies the window, so the
	// position and size set above apply to the same window each time.
	if (!title)
	{
		return ImGui::Begin("fullscreen_ui_columns_parent", nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
	}
	// Begin draws the title bar, so the large font is needed just around that call; the contents
	// get the font that was current before.
	PushFontSlot(FontSlot::Large);
	const bool visible = ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
	PopFontSlot();
	return visible;
}

// Needed after a false result too: it closes the window and pops the three variables that both
// paths of BeginColumnsWindow push.
void ImGuiFullscreen::EndColumnsWindow()
{
	ImGui::End();
	ImGui::PopStyleVar(3);
}

// Turns the two edges into pixels from the left and opens a child between them. With scale 1.5 on
// a display 1920 wide, a start of -300 and an end of 0 give 1470 and 1920, a column 450 pixels
// wide at the right edge.
bool ImGuiFullscreen::BeginColumn(float start, float end, const char* name, const ImVec4& background)
{
	const float displayWidth = ImGui::GetIO().DisplaySize.x;
	float x0 = LayoutScaled(start);
	if (x0 < 0.0f)
		x0 += displayWidth;
	float x1 = LayoutScaled(end);
	// Unlike the start, an end of exactly 0 also counts from the right: 0 means the left edge for
	// a start and the right edge for an end.
	if (x1 <= 0.0f)
		x1 += displayWidth;
	ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
	ImGui::SetCursorPos(ImVec2(x0, 0.0f));
	// The child is as tall as the window around it. NavFlattened lets keyboard and gamepad
	// navigation cross from one column to the next as if they were one window.
	return ImGui::BeginChild(name, ImVec2(x1 - x0, ImGui::GetCurrentWindow()->Size.y), false,
		ImGuiWindowFlags_NavFlattened);
}

// Called whatever BeginColumn returned, since the child and its background colour are open in both
// cases.
void ImGuiFullscreen::EndColumn()
{
	ImGui::EndChild();
	ImGui::PopStyleColor(1);
}
