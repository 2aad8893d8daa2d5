// The services every window of the full-screen front end shares: the controller glyph style and
// accept/cancel layout, the standard footer hints, the local-time text and image drawing.

#include "core/ImGui/FullscreenUI/FullscreenUI.h"

#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/TextUtil.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/EE/BiosImage.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/HostPreferences.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Input/InputManager.h"

#include <array>
#include <cwchar>
#include <string>

namespace
{
	constexpr const char* kSection = "UI";
	// Value of ImGuiFullscreen::PromptStyle() for a Nintendo pad; Apply tests the connected family
	// against it.
	constexpr std::uint8_t kNintendoFamily = 3;
	// BIOS regions whose consoles accept with the east face button.
	constexpr std::uint32_t kRegionJapan = 0;
	constexpr std::uint32_t kRegionAsia = 4;
	constexpr std::uint32_t kRegionChina = 6;

	// Keyboard glyphs of the prompt font.
	constexpr const char* kKeyUpDown = "\u23F5\u23F7";
	constexpr const char* kKeyEnter = "\u242E";
	constexpr const char* kKeyEscape = "\u242F";
	constexpr const char* kKeyBackspace = "\u242D";
	constexpr const char* kKeyKeyboard = "\u243D";

	// Slots of ImGuiFullscreen::ButtonGlyphs.
	enum GlyphSlot : std::size_t
	{
		South = 0,
		East = 1,
		West = 2,
		North = 3,
		// The slot numbers index the nine-entry arrays in ImGuiFullscreen.cpp, so reordering those
		// arrays means changing these values too.
		ChangeSelection = 6,
	};

	// FooterHint holds its label as a view as well, so the result goes straight into a Format
	// call, which writes the characters out before it returns.
	std::string_view Tr(std::string_view message)
	{
		return Host::TranslatedView("FullscreenUI", message);
	}

	// The fallback stands in when there is no layer or the lookup fails; a value that is stored
	// but empty comes back as it is.
	std::string ReadString(const SettingsInterface* si, const char* key, const char* fallback)
	{
		std::string value;
		if (!si || !si->LookupStringValue(kSection, key, &value))
			return fallback;
		return value;
	}

	// A missing layer, a missing key and an empty value all give an empty string, so a caller
	// needs just one test.
	std::string ReadOtherSection(const SettingsInterface* si, const char* section, const char* key)
	{
		std::string value;
		if (!si || !si->LookupStringValue(section, key, &value))
			return {};
		return value;
	}

	// The match is exact and case-sensitive, so "auto" and unknown words give 0, for which
	// ButtonGlyphsForLayout follows the last controller. "generic" is 4 and not 0: it pins the
	// generic glyphs even while an Xbox pad is in use.
	std::uint8_t ChosenGlyphStyle(std::string_view value)
	{
		if (value == "xbox")
			return 1;
		if (value == "playstation")
			return 2;
		if (value == "nintendo")
			return 3;
		if (value == "generic")
			return 4;
		return 0;
	}

	// Answers from the region of the configured BIOS image. No configured file or a failed probe
	// counts as false, which leaves the accept button on south.
	bool BiosAcceptsWithEast(const SettingsInterface* si)
	{
		const std::string file = ReadOtherSection(si, "Filenames", "BIOS");
		if (file.empty())
			return false;
		// The probe fills four outputs, of which the region alone decides the answer.
		std::uint32_t version = 0;
		std::uint32_t region = 0;
		std::string description;
		std::string zone;
		if (!ProbeBiosFile(Path::JoinPath(DataFolders::Bios, file), version, description, region, zone))
			return false;
		return region == kRegionJapan || region == kRegionAsia || region == kRegionChina;
	}

	// Derives three settings from one layer: the glyph style, the west/north exchange and the
	// accept/cancel swap. The last two look at the controller family in use, not at the chosen
	// style: choosing "nintendo" with an Xbox pad changes the pictures but does not by itself swap
	// accept and cancel.
	void Apply(const SettingsInterface* si)
	{
		InputManager::SetPromptGlyphStyle(ChosenGlyphStyle(ReadString(si, "FullscreenUIGlyphStyle", "auto")));

		const std::uint8_t family = ImGuiFullscreen::PromptStyle();
		const std::string nintendoLayout = ReadString(si, "SDL2NintendoLayout", "false");
		// Both "true" and "auto" exchange the two buttons on a Nintendo pad; a missing key reads
		// as "false" and leaves them alone.
		const bool westNorthExchanged = family == kNintendoFamily && (nintendoLayout == "true" || nintendoLayout == "auto");
		ImGuiManager::SetButtonGlyphStyle(westNorthExchanged ? 1 : 0);

		const std::string swap = ReadString(si, "SwapOKFullscreenUI", "auto");
		// Stays false for "false" and for any word other than "true" and "auto". Under "auto" the
		// tests run from left to right and stop at the first hit, so the BIOS file is probed only
		// when neither the controller family nor the host asks for the swap.
		bool swapped = false;
		if (swap == "true")
			swapped = true;
		else if (swap == "auto")
			swapped = family == kNintendoFamily || Host::PrefersSwappedGamepadButtons() || BiosAcceptsWithEast(si);
		ImGuiCompat::SetSwapGamepadAcceptCancel(swapped);
	}

	// Accept and cancel glyphs of gamepad navigation.
	std::pair<const char*, const char*> AcceptCancel(const ImGuiFullscreen::ButtonGlyphs& glyphs)
	{
		// CancelButton() in ImGuiFullscreen.cpp reads the same flag, so the glyph shown for cancel
		// is the button that IsBackRequested listens to.
		if (ImGuiCompat::SwapGamepadAcceptCancel())
			return {glyphs[East], glyphs[South]};
		return {glyphs[South], glyphs[East]};
	}

	// The span points into the initializer list, whose array lives until the end of the caller's
	// statement; FormatFooterHints finishes with it before that.
	void Format(SmallStringBase& target, std::initializer_list<ImGuiFullscreen::FooterHint> hints)
	{
		ImGuiFullscreen::FormatFooterHints(target, std::span(hints.begin(), hints.size()));
	}
} // namespace

// A layer passed in is read without taking the settings lock here; null selects the base layer and
// reads it under the lock.
void FullscreenUI::UpdateGlyphStyle(SettingsInterface* si)
{
	if (si)
	{
		Apply(si);
		return;
	}
	// Held until Apply returns, so that all keys are read from one state of the settings.
	const auto lock = Host::LockSettings();
	Apply(Host::Internal::BaseSettingsLayer());
}

// Picks glyphs by the device that navigates at the moment, so the text has to be formatted anew
// when the user changes between keyboard and gamepad. The back flag changes just the last label,
// not the button.
void FullscreenUI::FormatNavigationHints(SmallStringBase& target, bool back)
{
	const std::string_view last = back ? Tr("Back") : Tr("Cancel");
	if (ImGuiFullscreen::IsGamepadNavigation())
	{
		const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
		const auto [accept, cancel] = AcceptCancel(glyphs);
		Format(target, {{glyphs[ChangeSelection], Tr("Change Selection")}, {accept, Tr("Select")}, {cancel, last}});
	}
	else
	{
		Format(target, {{kKeyUpDown, Tr("Change Selection")}, {kKeyEnter, Tr("Select")}, {kKeyEscape, last}});
	}
}

void FullscreenUI::ShowNavigationFooter(bool back)
{
	SmallString<256> text;
	FormatNavigationHints(text, back);
	ImGuiFullscreen::SetFooterText(text.as_view());
}

void FullscreenUI::FormatDialogHints(SmallStringBase& target)
{
	FormatNavigationHints(target, false);
}

void FullscreenUI::FormatFileSelectorHints(SmallStringBase& target)
{
	if (ImGuiFullscreen::IsGamepadNavigation())
	{
		const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
		const auto [accept, cancel] = AcceptCancel(glyphs);
		// Glyph style 1 is what Apply sets when west and north are exchanged on a Nintendo pad;
		// the hint then takes the glyph from the west slot in place of north.
		const char* parent = ImGuiManager::ButtonGlyphStyle() == 1 ? glyphs[West] : glyphs[North];
		Format(target, {{glyphs[ChangeSelection], Tr("Change Selection")}, {parent, Tr("Parent Directory")},
						   {accept, Tr("Select")}, {cancel, Tr("Cancel")}});
	}
	else
	{
		Format(target, {{kKeyUpDown, Tr("Change Selection")}, {kKeyBackspace, Tr("Parent Directory")},
						   {kKeyEnter, Tr("Select")}, {kKeyEscape, Tr("Cancel")}});
	}
}

void FullscreenUI::FormatInputDialogHints(SmallStringBase& target)
{
	if (ImGuiFullscreen::IsGamepadNavigation())
	{
		const auto [accept, cancel] = AcceptCancel(ImGuiFullscreen::ButtonGlyphsForLayout());
		// The first hint keeps the keyboard glyph during gamepad navigation too; just the accept
		// and cancel hints follow the pad.
		Format(target, {{kKeyKeyboard, Tr("Enter Value")}, {accept, Tr("Select")}, {cancel, Tr("Cancel")}});
	}
	else
	{
		Format(target, {{kKeyKeyboard, Tr("Enter Value")}, {kKeyEnter, Tr("Select")}, {kKeyEscape, Tr("Cancel")}});
	}
}

// Writes the time in the local zone and in the date format of the current C locale. A time that
// localtime_r cannot convert gives an empty text.
SmallString<64> FullscreenUI::FormatLocalTime(std::time_t time)
{
	SmallString<64> out;
	std::tm local{};
	if (!localtime_r(&time, &local))
		return out;
	// Room for 64 wide characters and the terminator. When the text does not fit, wcsftime returns
	// 0, so the loop below adds nothing and the result is empty.
	std::array<wchar_t, 65> buffer{};
	const std::size_t length = std::wcsftime(buffer.data(), buffer.size(), L"%c", &local);
	std::string utf8;
	for (std::size_t i = 0; i < length; i++)
		TextUtil::AppendCodePoint(utf8, static_cast<std::uint32_t>(buffer[i]));
	out.set_view(utf8);
	return out;
}

// Draws the texture's top-left part at one texel per pixel: a size of 100 x 50 on a 128 x 64
// texture gives uv1 = (0.78, 0.78), leaving the rest of the texture out. The placeholder has its
// own dimensions, so it is stretched whole over the size and takes the theme's text colour instead
// of the tint. A null texture draws nothing.
void FullscreenUI::DrawImage(GSTexture* texture, const ImVec2& size, const ImVec4& tint)
{
	if (!texture)
		return;
	const bool placeholder = texture == ImGuiFullscreen::PlaceholderTexture().get();
	const ImVec2 uv1 = placeholder ? ImVec2(1.0f, 1.0f) :
									 ImVec2(size.x / static_cast<float>(texture->Width()), size.y / static_cast<float>(texture->Height()));
	ImGui::Image(texture->HostHandle(), size, ImVec2(0.0f, 0.0f), uv1,
		placeholder ? ImGuiFullscreen::Theme().UIBackgroundTextColor : tint, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
}

// Same rule as DrawImage, with the size taken from max - min. The caller's colour goes to the list
// unchanged, while the placeholder's passes through GetColorU32, which also applies the style's
// global alpha.
void FullscreenUI::AddImageToDrawList(ImDrawList* list, GSTexture* texture, const ImVec2& min, const ImVec2& max, ImU32 colour)
{
	if (!texture || !list)
		return;
	if (texture == ImGuiFullscreen::PlaceholderTexture().get())
	{
		list->AddImage(texture->HostHandle(), min, max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
			ImGui::GetColorU32(ImGuiFullscreen::Theme().UIBackgroundTextColor));
		return;
	}
	const ImVec2 uv1((max.x - min.x) / static_cast<float>(texture->Width()),
		(max.y - min.y) / static_cast<float>(texture->Height()));
	list->AddImage(texture->HostHandle(), min, max, ImVec2(0.0f, 0.0f), uv1, colour);
}
