#pragma once

// The settings pages drawn as the settings window draws them: inside a full-display window with
// the settings lock held, on a display tall enough for every row of a page to be visible.

#include "FullscreenSettingsFixture.h"

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include <string>

namespace kvex::test
{
	class FullscreenSettingsPageTest : public FullscreenSettingsTest
	{
	protected:
		FullscreenSettingsPageTest() { h.SetDisplaySize(1280, 3200); }

		// "{icon} {title}" as the pages title their rows.
		static std::string Title(const char* icon, const char* title) { return std::string(icon) + " " + title; }

		// The row's widget in the last frame; fails the test when it is missing.
		const WidgetRecord& Row(const std::string& title)
		{
			static const WidgetRecord none{};
			const WidgetRecord* record = h.Find(title);
			EXPECT_NE(record, nullptr) << title;
			return record ? *record : none;
		}

		// Opens a value row's choice dialog and picks the option with that label.
		bool Choose(const std::string& row, const std::string& option, const std::function<void()>& body)
		{
			if (!h.Click(row, body))
				return false;
			h.Frame(body);
			return h.Click(option, body);
		}

		// Switches act on the mouse press: moves onto the row and runs the frame of the press, whose
		// widgets stay readable; the release is seen by the next frame.
		bool PressOnly(const std::string& label, const std::function<void()>& body)
		{
			const WidgetRecord* widget = h.Find(label);
			if (!widget || !widget->visible)
				return false;
			const ImVec2 centre = widget->rect.GetCenter();
			h.MouseMove(centre.x, centre.y);
			h.Frame(body);
			h.MouseButton(0, true);
			h.Frame(body);
			h.MouseButton(0, false);
			return true;
		}

		static std::vector<std::pair<std::string, bool>> DialogOptions()
		{
			return ImGuiFullscreen::ChoiceDialogForTest().options;
		}
	};
} // namespace kvex::test
