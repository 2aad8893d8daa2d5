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

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvex::test
{
	// The label of the choice that hands a per-game setting back to the global one.
	inline constexpr const char* kUseGlobal = "Use Global Setting";
	// The settings section of the graphics options.
	inline constexpr const char* kGS = "EmuCore/GS";

	class FullscreenSettingsTest : public testing::Test
	{
	protected:
		static constexpr const char* kSerial = "SLUS-21964";
		static constexpr std::uint32_t kCrc = 0xC0FFEE;

		FullscreenSettingsTest()
		{
			ImGuiFullscreen::ApplyTheme("Dark");
			PointFolder(DataFolders::GameSettings, h.TemporaryFolder().string());
			PointFolder(DataFolders::DataRoot, h.TemporaryFolder().string());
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
			for (auto saved = m_savedFolders.rbegin(); saved != m_savedFolders.rend(); ++saved)
				*saved->first = saved->second;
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
		// Points a data folder at a new folder of that name in the test's folder until the test ends.
		std::filesystem::path UseFolder(std::string& folder, const char* name)
		{
			const std::filesystem::path path = h.TemporaryFolder() / name;
			std::filesystem::create_directories(path);
			PointFolder(folder, path.string());
			return path;
		}
		static void ClearFlags()
		{
			FullscreenUI::State().settingsChanged = false;
			FullscreenUI::State().gameSettingsChanged = false;
		}

		// A body drawing a page as the settings window does: in a full-display window of that name,
		// the settings lock held around it.
		static std::function<void()> Page(std::function<void()> page, const char* window = "page")
		{
			return [page = std::move(page), window] {
				ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
				ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
				ImGui::Begin(window, nullptr,
					ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
						ImGuiWindowFlags_NoSavedSettings);
				ImGuiFullscreen::TakeQueuedFocus();
				{
					const auto lock = Host::LockSettings();
					page();
				}
				ImGui::End();
			};
		}
		// The same around rows of a button list.
		static std::function<void()> List(std::function<void()> rows)
		{
			return Page(
				[rows = std::move(rows)] {
					ImGuiFullscreen::BeginButtonList(0);
					rows();
					ImGuiFullscreen::EndButtonList();
				},
				"rows");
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

		// The open choice dialog's title as shown (without its hidden identifier).
		static std::string ChoiceTitle()
		{
			const std::string title = ImGuiFullscreen::ChoiceDialogForTest().title;
			return title.substr(0, title.find("##"));
		}

		// A popup window of the frame by its name; null when it is not open.
		static ImGuiWindow* Popup(const char* name)
		{
			ImGuiWindow* window = ImGui::FindWindowByName(name);
			return window && window->Active ? window : nullptr;
		}

		FullscreenHarness h;

	private:
		void PointFolder(std::string& folder, std::string path)
		{
			m_savedFolders.emplace_back(&folder, folder);
			folder = std::move(path);
		}

		// Each data folder pointed elsewhere, with its value before.
		std::vector<std::pair<std::string*, std::string>> m_savedFolders;
	};
} // namespace kvex::test
