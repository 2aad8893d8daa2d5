// The settings window: the header with its back button, title and page icons, page switching by
// keys and buttons, the body that draws the current page under the settings lock, and the footer.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsState.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include "common/SmallString.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/VMManager/VMManager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <span>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kContext = "FullscreenUI";
		constexpr float kPageButtonWidth = 25.0f;
		constexpr float kTopBarItemHeight = 26.0f;

		struct PageInfo
		{
			const char* title;
			const char* icon;
		};
		// Looked up by page number, so the entries must keep the order of SettingsPage: Graphics
		// is 4 and its title must be the fifth entry. An entry too many does not compile, but one
		// too few does and leaves null pointers at the end.
		constexpr std::array<PageInfo, static_cast<std::size_t>(SettingsPage::Count)> kPages = {{
			{"Summary", "\uF129"},
			{"Interface Settings", "\uF26C"},
			{"BIOS Settings", "\u235E"},
			{"Emulation Settings", "\u2699"},
			{"Graphics Settings", "\u2366"},
			{"On-Screen Display Settings", "\uF624"},
			{"Audio Settings", "\u2365"},
			{"Memory Card Settings", "\u2364"},
			{"Network & HDD Settings", "\uF6FF"},
			{"Folder Settings", "\uF07C"},
			{"Achievements Settings", "\uF091"},
			{"Controller Settings", "\u2360"},
			{"Hotkey Settings", "\u2361"},
			{"Advanced Settings", "\uF071"},
			{"Patches", "\uF462"},
			{"Cheats", "\u235B"},
			{"Game Fixes", "\uF071"},
		}};
		// Page numbers in the order of the header's icons. 0, 14, 15 and 16 are absent because
		// they belong to one game and appear only in kGamePages.
		constexpr std::array<std::uint32_t, 13> kGlobalPages = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
		// Also in icon order, which here differs from numeric order. Game Fixes (16) must stay
		// last: SettingsPageSet hides it by shortening the span by one.
		constexpr std::array<std::uint32_t, 9> kGamePages = {0, 3, 14, 15, 4, 5, 6, 7, 16};

		SettingsPageHook s_pageHook;

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		// Shared by the page keys and the icon buttons. The reset kind 3 is above the limit of 2
		// that DrawSettingsWindow tests, which is what makes the new page start at its top.
		void SelectPage(std::uint32_t page)
		{
			SetSettingsPage(page);
			ImGuiFullscreen::RequestFocusReset(3);
		}

		// Runs with the settings lock held by DrawSettingsWindow, and so does the hook. A number
		// without a page returns before the hook, so the hook sees only pages that were really
		// drawn.
		void DrawPage(std::uint32_t page, bool showAdvanced)
		{
			switch (static_cast<SettingsPage>(page))
			{
				case SettingsPage::Summary: DrawSummarySettingsPage(); break;
				case SettingsPage::Interface: DrawInterfaceSettingsPage(); break;
				case SettingsPage::BIOS: DrawBIOSSettingsPage(); break;
				case SettingsPage::Emulation: DrawEmulationPage(); break;
				case SettingsPage::Graphics: DrawGraphicsPage(EditedSettings(true), showAdvanced); break;
				case SettingsPage::OSD: DrawOSDSettingsPage(); break;
				case SettingsPage::Audio: DrawAudioPage(); break;
				case SettingsPage::MemoryCard: DrawMemoryCardSettingsPage(); break;
				case SettingsPage::NetworkHDD: DrawNetworkHDDSettingsPage(); break;
				case SettingsPage::Folders: DrawFolderPage(); break;
				case SettingsPage::Achievements: DrawAchievementsSettingsPage(); break;
				case SettingsPage::Controller: DrawControllerSettingsPage(); break;
				case SettingsPage::Hotkey: DrawHotkeyPage(); break;
				case SettingsPage::Advanced: DrawAdvancedPage(); break;
				// Patches and cheats share one page function; the argument picks the list, 0 for
				// patches and 1 for cheats.
				case SettingsPage::Patches: DrawPatchListPage(0); break;
				case SettingsPage::Cheats: DrawPatchListPage(1); break;
				case SettingsPage::GameFixes: DrawGameFixPage(); break;
				default: return;
			}
			if (s_pageHook)
				s_pageHook(page);
		}

		void SetSettingsFooter()
		{
			using ImGuiFullscreen::FooterHint;
			if (ImGuiFullscreen::IsGamepadNavigation())
			{
				const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
				// The swap setting trades the meaning of the two face buttons, so the hints trade
				// glyphs with it: Select shows glyph 0 normally and glyph 1 when swapped, Back the
				// other one.
				const bool swap = ImGuiCompat::SwapGamepadAcceptCancel();
				const FooterHint hints[] = {{glyphs[5], Tr("Change Page")}, {glyphs[6], Tr("Navigate")},
					{glyphs[swap ? 1 : 0], Tr("Select")}, {glyphs[swap ? 0 : 1], Tr("Back")}};
				ImGuiFullscreen::SetFooterHints(hints);
			}
			else
			{
				const FooterHint hints[] = {{"\u23F4\u23F6", Tr("Change Page")}, {"\u23F5\u23F7", Tr("Navigate")},
					{"\u242E", Tr("Select")}, {"\u242F", Tr("Back")}};
				ImGuiFullscreen::SetFooterHints(hints);
			}
		}
	} // namespace

	// The flag matters only for a game, where it adds the ninth page. The global set is the same
	// either way. The span refers to constant arrays, so a caller may keep it.
	std::span<const std::uint32_t> SettingsPageSet(bool game, bool showAdvanced)
	{
		if (game)
			return std::span<const std::uint32_t>(kGamePages.data(), showAdvanced ? 9 : 8);
		return kGlobalPages;
	}

	// The title comes back untranslated, and a number past the table gives an empty string instead
	// of reading beyond it.
	const char* SettingsPageTitle(std::uint32_t page)
	{
		return page < kPages.size() ? kPages[page].title : "";
	}

	void SetSettingsPageHookForTest(SettingsPageHook hook)
	{
		s_pageHook = std::move(hook);
	}

	void DrawSettingsWindow()
	{
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		// One line of the large font, 10 units of padding above and below, and 2 more. The body
		// panel starts at exactly this height and is shortened by it.
		const float headerHeight = ImGuiFullscreen::SlotLineHeight(FontSlot::Large) +
		                           2.0f * ImGuiFullscreen::LayoutScaled(10.0f) + ImGuiFullscreen::LayoutScaled(2.0f);
		const bool vm = VMManager::HasActiveVM();
		const float headerAlpha = vm ? 0.9f : 1.0f;
		// Half transparent over a running machine; without one, fully transparent when a custom
		// background is shown and opaque otherwise.
		const float bodyAlpha = vm ? 0.5f : CustomBackgroundShown() ? 0.0f : 1.0f;
		const bool game = GameSettingsInterface() != nullptr;
		// Read once for the frame, so that the page set in the header and the page drawn below go
		// by the same value.
		const bool showAdvanced = Host::ReadBaseBool("UI", "ShowAdvancedSettings", false);

		const std::span<const std::uint32_t> pages = SettingsPageSet(game, showAdvanced);
		// The place within the set, not the page number: for a game, page 14 is at position 2. A
		// page the set lacks leaves 0. The paging keys, the title and the highlighted icon all
		// start from this place.
		std::size_t position = 0;
		for (std::size_t i = 0; i < pages.size(); i++)
		{
			if (pages[i] == CurrentSettingsPage())
			{
				position = i;
				break;
			}
		}

		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		ImVec4 headerColour = theme.UIPrimaryColor;
		headerColour.w = headerAlpha;
		if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, 0.0f), ImVec2(display.x, headerHeight), "settings_category",
				headerColour, 0.0f, ImVec2(0.0f, 0.0f),
				// The top bar's items stand a few pixels past the band: it must not grow a scrollbar.
				ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
		{
			ImGuiFullscreen::BeginTopBar(15.0f, 10.0f);
			// Pages change by keys only while no popup (a row's editor or a dialog) is open.
			if (!ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId))
			{
				using ImGuiCompat::GamepadKey;
				using ImGuiCompat::Key;
				// Repeat is on, so holding a key keeps turning pages.
				if (ImGuiCompat::IsKeyPressed(GamepadKey::DpadLeft, true) || ImGuiCompat::IsKeyPressed(GamepadKey::L1, true) ||
					ImGuiCompat::IsKeyPressed(Key::LeftArrow, true))
				{
					// The first page wraps to the last. The test for 0 is needed because position
					// is unsigned and 0 - 1 would become a huge index.
					SelectPage(pages[position == 0 ? pages.size() - 1 : position - 1]);
				}
				else if (ImGuiCompat::IsKeyPressed(GamepadKey::DpadRight, true) ||
						 ImGuiCompat::IsKeyPressed(GamepadKey::R1, true) || ImGuiCompat::IsKeyPressed(Key::RightArrow, true))
				{
					// The last page wraps to the first: with 13 global pages, position 12 gives 13
					// % 13 = 0.
					SelectPage(pages[(position + 1) % pages.size()]);
				}
			}

			if (ImGuiFullscreen::TopBarButton("\u23CC", true, true, -1.0f, kTopBarItemHeight, FontSlot::Large))
			{
				if (vm)
					BackToPreviousScreen();
				else
					SwitchToLanding();
			}

			SmallString<256> title;
			const char* pageTitle = Tr(kPages[pages[position]].title);
			if (const std::optional<GameListEntry>& entry = GameSettingsEntry())
			{
				// The English title is used only when it is preferred and present. Both choices
				// are strings inside the entry or its like, so the reference binds without a copy.
				const std::string& name =
					State().preferEnglishTitles && !entry->title_en.empty() ? entry->title_en : entry->title;
				title.AppendFormatted("{} ({})", pageTitle, name);
			}
			else
			{
				title.set_cstr(pageTitle);
			}
			ImGuiFullscreen::TopBarTitle(title.c_str(), kTopBarItemHeight, FontSlot::Large);

			// Count and width must match the buttons drawn by the loop below, or the row would not
			// end at the right edge.
			ImGuiFullscreen::RightAlignTopBarItems(static_cast<std::uint32_t>(pages.size()), kPageButtonWidth);
			for (std::size_t i = 0; i < pages.size(); i++)
			{
				// The icon is the button's label and so its ImGui ID; the pushed position keeps
				// the buttons apart without relying on every icon being different.
				ImGui::PushID(static_cast<int>(i));
				if (ImGuiFullscreen::TopBarButton(kPages[pages[i]].icon, i == position, true, kPageButtonWidth,
						kTopBarItemHeight, FontSlot::Large))
				{
					SelectPage(pages[i]);
				}
				ImGui::PopID();
			}
			ImGuiFullscreen::EndTopBar();
		}
		ImGuiFullscreen::EndPanel();

		// A new page starts at its top.
		if (ImGuiFullscreen::HasQueuedFocusReset() && ImGuiFullscreen::QueuedFocusResetKind() > 2)
			ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));

		// The page is asked for again here, so a page picked in the header above is drawn in this
		// same frame. Its number in the panel's name gives each page an ImGui window of its own,
		// with its own scroll position.
		SmallString<64> name;
		name.AppendFormatted("settings_page_{}", CurrentSettingsPage());
		ImVec4 bodyColour = theme.UIBackgroundColor;
		bodyColour.w = bodyAlpha;
		if (ImGuiFullscreen::BeginPanel(ImVec2(0.0f, headerHeight),
				ImVec2(display.x, display.y - headerHeight - ImGuiFullscreen::LayoutScaled(ImGuiFullscreen::FooterHeight)),
				name.c_str(), bodyColour, 0.0f, ImVec2(12.0f, 0.0f)))
		{
			// Taken only now, because the scroll test above has to find the reset still queued.
			ImGuiFullscreen::TakeQueuedFocus();
			// The focus test leaves the back key to a popup while one has the focus. The page is
			// still drawn for the rest of this frame.
			if (ImGui::IsWindowFocused() && ImGuiFullscreen::IsBackRequested())
				BackToPreviousScreen();
			{
				// The inner braces end the lock's life before StartRequestedInputBinding is
				// called; widening the scope would break that order.
				const auto lock = Host::LockSettings();
				DrawPage(CurrentSettingsPage(), showAdvanced);
			}
			// A binding row's capture starts only now: its hook's install must not wait for the
			// input mutex while this thread holds the settings lock.
			StartRequestedInputBinding();
		}
		ImGuiFullscreen::EndPanel();

		SetSettingsFooter();
	}
} // namespace FullscreenUI
