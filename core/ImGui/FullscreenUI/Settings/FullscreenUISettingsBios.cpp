// The BIOS page: the BIOS search folder, the image the next session starts from (one found in
// that folder, or automatic selection) and the fast boot options.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/EE/BiosImage.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kContext = "FullscreenUI";

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		// Only regular files are opened: a FIFO or a device node in the folder would block the
		// probe's open, and with it the front end, for good.
		bool IsRegularFile(const std::string& path)
		{
			std::error_code error;
			return std::filesystem::is_regular_file(path, error);
		}

		void OpenBiosChoice(SettingsInterface* bsi, const std::string& current)
		{
			ImGuiFullscreen::ChoiceDialogOptions options;
			std::vector<std::string> values;
			options.emplace_back(Tr("Automatic"), current.empty());
			values.emplace_back();

			std::vector<FoundFileInfo> files;
			if (!DataFolders::Bios.empty())
			{
				FileSystem::FindMatchingFiles(DataFolders::Bios, "*", FileSystem::FindFiles | FileSystem::FindHiddenFiles,
					&files);
			}
			for (const FoundFileInfo& file : files)
			{
				if (!IsRegularFile(file.FileName))
					continue;
				std::uint32_t version;
				std::uint32_t region;
				std::string description;
				std::string zone;
				if (!ProbeBiosFile(file.FileName, version, description, region, zone))
					continue;
				std::string name(Path::FileNameOf(file.FileName));
				options.emplace_back(fmt::format("{} ({})", description, name), name == current);
				values.push_back(std::move(name));
			}

			const bool game = IsEditingGameSettings(bsi);
			ImGuiFullscreen::ShowChoiceDialog(Tr("BIOS Selection"), false, std::move(options),
				[game, values = std::move(values)](std::int32_t index, const std::string&, bool) {
					if (index < 0 || static_cast<std::size_t>(index) >= values.size())
						return;
					const auto lock = Host::LockSettings();
					SettingsInterface* target = EditedSettings(game);
					target->SetStringValue("Filenames", "BIOS", values[static_cast<std::size_t>(index)].c_str());
					MarkSettingsChanged(target);
					// The automatic swap of accept and cancel follows the chosen image's region.
					UpdateGlyphStyle(target);
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}
	} // namespace

	void DrawBIOSSettingsPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		ImGuiFullscreen::BeginButtonList(0);

		ImGuiFullscreen::SectionHeading(Tr("BIOS Configuration"));
		const std::string folderTitle = fmt::format("{} {}", "\uF07C", Tr("Change Search Directory"));
		DrawFolderSetting(bsi, folderTitle.c_str(), "Folders", "Bios", DataFolders::Bios);

		std::string current;
		bsi->LookupStringValue("Filenames", "BIOS", &current);
		const std::string selectionTitle = fmt::format("{} {}", "\u235E", Tr("BIOS Selection"));
		if (ImGuiFullscreen::ValueButton(selectionTitle.c_str(), Tr("Changes the BIOS image used to start future sessions."),
				current.empty() ? Tr("Automatic") : current.c_str()))
		{
			OpenBiosChoice(bsi, current);
		}

		ImGuiFullscreen::SectionHeading(Tr("Fast Boot Options"));
		const std::string fastBootTitle = fmt::format("{} {}", "\uF050", Tr("Fast Boot"));
		DrawSwitchSetting(bsi, fastBootTitle.c_str(), Tr("Patches the BIOS to skip the console's boot animation."),
			"EmuCore", "EnableFastBoot", true);
		// Read after the switch so that a change it made this frame counts.
		const bool fastBoot = ReadEffectiveBool(bsi, "EmuCore", "EnableFastBoot", true);
		const std::string fastForwardTitle = fmt::format("{} {}", "\uF04E", Tr("Fast Forward Boot"));
		DrawSwitchSetting(bsi, fastForwardTitle.c_str(),
			Tr("Removes emulation speed throttle until the game starts to reduce startup time."), "EmuCore",
			"EnableFastBootFastForward", false, fastBoot);

		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
