// The hotkey page: one binding row per hotkey of the list the front end collected at start, under
// a heading for each run of one category. Its texts are translated under "Hotkeys", the context of
// the hotkey tables' own texts.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/Input/InputTypes.h"
#include "core/VMManager/HotkeyEntry.h"

#include <cstring>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kContext = "Hotkeys";
		constexpr const char* kSection = "Hotkeys";
	} // namespace

	void DrawHotkeyPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		ImGuiFullscreen::BeginButtonList(0);
		const HotkeyEntry* heading = nullptr;
		for (const HotkeyEntry* hotkey : State().hotkeyList)
		{
			// Runs of one category share a heading; equal categories apart from each other do not.
			if (!heading || std::strcmp(hotkey->category, heading->category) != 0)
			{
				ImGuiFullscreen::SectionHeading(Host::TranslatedCText(kContext, hotkey->category));
				heading = hotkey;
			}
			DrawBindingButton(bsi, static_cast<std::uint8_t>(InputBindingInfo::Type::Button), kSection, hotkey->name,
				Host::TranslatedCText(kContext, hotkey->display_name), nullptr, false);
		}
		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
