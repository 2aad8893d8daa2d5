#pragma once

// The settings rows and windows on the full-screen harness: a game settings folder of the test's
// own, per-game settings opened on a fresh file, and frames that draw rows inside a list window
// with the settings lock held as the settings window holds it around a page.

#include "FullscreenHarness.h"

#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsState.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	class FullscreenSettingsTest : public testing::Test
	{
	protected:
		static constexpr const char* kSerial = "SLUS-21964";
		static constexpr std::uint32_t kCrc = 0xC0FFEE;

		FullscreenSettingsTest()
		{
			ImGuiFullscreen::ApplyTheme("Dark");
			m_savedGameSettings = DataFolders::GameSettings;
			m_savedDataRoot = DataFolders::DataRoot;
			DataFolders::GameSettings = h.TemporaryFolder().string();
			DataFolders::DataRoot = h.TemporaryFolder().string();
			ClearFlags();
		}

		~FullscreenSettingsTest() override
		{
			FullscreenUI::CancelInputBinding();
			ImGuiFullscreen::CloseChoiceDialog();
			ImGuiFullscreen::CloseInputDialog();
			ImGuiFullscreen::CloseFileSelector();
			DropGame();
			FullscreenUI::ClearSettingsWindowState();
			ClearFlags();
			DataFolders::GameSettings = m_savedGameSettings;
			DataFolders::DataRoot = m_savedDataRoot;
		}

		// Per-game mode on an empty file of the test's folder; the game store.
		INISettingsInterface* OpenGame()
		{
			FullscreenUI::OpenGameSettings(kSerial, kCrc);
			return FullscreenUI::GameSettingsInterface();
		}
		static void DropGame()
		{
			FullscreenUI::OpenGlobalSettings();
			FullscreenUI::SetMainWindow(FullscreenUI::MainWindowType::None);
		}
		SettingsInterface* Base() { return &h.BaseLayer(); }
		static void ClearFlags()
		{
			FullscreenUI::State().settingsChanged = false;
			FullscreenUI::State().gameSettingsChanged = false;
		}

		// A body drawing the rows in a full-display list window, the settings lock held around them.
		static std::function<void()> List(std::function<void()> rows)
		{
			return [rows = std::move(rows)] {
				ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
				ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
				ImGui::Begin("rows", nullptr,
					ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
						ImGuiWindowFlags_NoSavedSettings);
				ImGuiFullscreen::TakeQueuedFocus();
				ImGuiFullscreen::BeginButtonList(0);
				{
					const auto lock = Host::LockSettings();
					rows();
				}
				ImGuiFullscreen::EndButtonList();
				ImGui::End();
			};
		}

		static std::optional<std::string> Stored(const SettingsInterface* si, const char* section, const char* key)
		{
			const auto lock = Host::LockSettings();
			std::string value;
			if (si->LookupStringValue(section, key, &value))
				return value;
			return std::nullopt;
		}
		// Booleans as the store reads them ("true", "1", ...), or none.
		static std::optional<bool> StoredBool(const SettingsInterface* si, const char* section, const char* key)
		{
			const auto lock = Host::LockSettings();
			bool value;
			if (si->LookupBoolValue(section, key, &value))
				return value;
			return std::nullopt;
		}
		static void Store(SettingsInterface* si, const char* section, const char* key, const char* value)
		{
			const auto lock = Host::LockSettings();
			si->SetStringValue(section, key, value);
		}
		static void Erase(SettingsInterface* si, const char* section, const char* key)
		{
			const auto lock = Host::LockSettings();
			si->DeleteValue(section, key);
		}

		// Clicks the widget as FullscreenHarness::Click does and answers the widget log of the frame
		// in which it reported the press (empty when it never did).
		std::vector<WidgetRecord> ClickKeepingPressFrame(std::string_view label, const std::function<void()>& body)
		{
			std::vector<WidgetRecord> pressFrame;
			const WidgetRecord* widget = h.Find(label);
			if (!widget || !widget->visible)
				return pressFrame;
			const ImVec2 centre = widget->rect.GetCenter();
			const auto keepIfPressed = [&] {
				const WidgetRecord* now = h.Find(label);
				if (pressFrame.empty() && now && now->pressed)
					pressFrame = h.Widgets();
			};
			h.MouseMove(centre.x, centre.y);
			h.Frame(body);
			h.MouseButton(0, true);
			h.Frame(body);
			keepIfPressed();
			h.MouseButton(0, false);
			h.Frame(body);
			keepIfPressed();
			return pressFrame;
		}

		// A popup window of the frame by its name; null when it is not open.
		static ImGuiWindow* Popup(const char* name)
		{
			ImGuiWindow* window = ImGui::FindWindowByName(name);
			return window && window->Active ? window : nullptr;
		}

		FullscreenHarness h;

	private:
		std::string m_savedGameSettings;
		std::string m_savedDataRoot;
	};
} // namespace kvex::test
