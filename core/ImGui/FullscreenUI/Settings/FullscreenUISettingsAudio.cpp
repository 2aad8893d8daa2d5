// The audio settings page: volumes, muting, the output back end, surround expansion, tempo
// synchronisation and buffering, with the enumeration rows that store keys.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsTable.h"

#include "common/SettingsInterface.h"
#include "core/Audio/AudioStream.h"
#include "core/Config/HostSettings.h"
#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kOutput = "SPU2/Output";

		const char* Tr(const char* text)
		{
			return Host::TranslatedCText("FullscreenUI", text);
		}

		PageRow Slider(const char* icon, const char* title, const char* summary, const char* key, int defaultValue,
			int minimum, int maximum, const char* format, bool translateFormat)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = kOutput, .key = key,
				.kind = PageRowKind::IntSlider, .number = static_cast<float>(defaultValue), .minimum = minimum,
				.maximum = maximum, .format = format, .translateFormat = translateFormat};
		}
		PageRow Toggle(const char* icon, const char* title, const char* summary, const char* key)
		{
			return {.icon = icon, .title = title, .summary = summary, .section = kOutput, .key = key,
				.kind = PageRowKind::Switch};
		}

		const std::array<PageRow, 3> kControlRows = {
			Slider("\uF028", "Standard Volume", "Controls the volume of the audio played on the host at normal speed.",
				"StandardVolume", 100, 0, 200, "%d%%", false),
			Slider("\uF050", "Fast Forward Volume",
				"Controls the volume of the audio played on the host when fast forwarding.", "FastForwardVolume", 100, 0,
				200, "%d%%", false),
			Toggle("\uF6A9", "Mute All Sound", "Prevents the emulator from producing any audible sound.", "OutputMuted"),
		};

		const std::array<PageRow, 1> kBufferRows = {
			Slider("\uE4CF", "Buffer Size", "Determines the amount of audio buffered before being pulled by the host API.",
				"BufferMS", 50, 10, 500, "%d ms", true),
		};
		// Not drawn at all while the effective minimal-latency flag is set.
		const std::array<PageRow, 1> kLatencyRows = {
			Slider("\uE06F", "Output Latency",
				"Determines how much latency there is between the audio being picked up by the host API, and played "
				"through speakers.",
				"OutputLatencyMS", 20, 1, 500, "%d ms", true),
		};
		const std::array<PageRow, 1> kMinimalRows = {
			Toggle("\uF2F2", "Minimal Output Latency",
				"When enabled, the minimum supported output latency will be used for the host API.",
				"OutputLatencyMinimal"),
		};

		const std::array<PageTable, 4> kTables = {
			PageTable{"Audio Control", kControlRows},
			PageTable{"Buffer Size", kBufferRows},
			PageTable{"Output Latency", kLatencyRows},
			PageTable{"Minimal Output Latency", kMinimalRows},
		};

		std::string RowTitle(const char* icon, const char* title)
		{
			return fmt::format("{} {}", icon, Tr(title));
		}
	} // namespace

	// One enumeration row storing the key of the chosen enumerator. A stored text no enumerator has
	// as its key shows "Unknown", as the other list rows do, and marks nothing.
	template <typename T>
	void DrawEnumSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
		const char* key, T defaultValue, std::optional<T> (*fromKey)(std::string_view), const char* (*toKey)(T),
		const char* (*toLabel)(T), T count, bool enabled = true, float height = SettingRowHeight,
		FontSlot titleFont = FontSlot::Large, FontSlot summaryFont = FontSlot::Medium)
	{
		const bool game = IsEditingGameSettings(bsi);
		std::optional<std::string> value;
		if (std::string stored; bsi->LookupStringValue(section, key, &stored))
			value = std::move(stored);
		else if (!game)
			value = toKey(defaultValue);
		const std::optional<T> current = value ? fromKey(*value) : std::nullopt;

		const char* shown = current ? toLabel(*current) : value ? Tr("Unknown") : Tr("Use Global Setting");
		if (!ImGuiFullscreen::ValueButton(title, summary, shown, enabled, height, titleFont, summaryFont))
			return;

		const std::size_t total = static_cast<std::size_t>(count);
		ImGuiFullscreen::ChoiceDialogOptions options;
		options.reserve(total + 1);
		if (game)
			options.emplace_back(Tr("Use Global Setting"), !value);
		for (std::size_t i = 0; i < total; i++)
			options.emplace_back(toLabel(static_cast<T>(i)), current && static_cast<std::size_t>(*current) == i);
		ImGuiFullscreen::ShowChoiceDialog(title, false, std::move(options),
			[section = std::string(section), key = std::string(key), toKey, game](std::int32_t index, const std::string&,
				bool) {
				if (index < 0)
				{
					ImGuiFullscreen::CloseChoiceDialog();
					return;
				}
				{
					const auto lock = Host::LockSettings();
					SettingsInterface* target = EditedSettings(game);
					if (game && IsEditingGameSettings(target))
					{
						if (index == 0)
							target->DeleteValue(section.c_str(), key.c_str());
						else
							target->SetStringValue(section.c_str(), key.c_str(), toKey(static_cast<T>(index - 1)));
					}
					else
					{
						// The game file closed since the press: its list's first entry was "Use Global
						// Setting", which the base layer does not have.
						const std::int32_t option = game ? index - 1 : index;
						if (option >= 0)
							target->SetStringValue(section.c_str(), key.c_str(), toKey(static_cast<T>(option)));
					}
					MarkSettingsChanged(target);
				}
				ImGuiFullscreen::CloseChoiceDialog();
			});
	}

	std::span<const PageTable> AudioPageTables()
	{
		return kTables;
	}

	void DrawAudioPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		ImGuiFullscreen::BeginButtonList(0);

		ImGuiFullscreen::SectionHeading(Tr("Audio Control"), true);
		DrawPageRows(bsi, kControlRows);

		ImGuiFullscreen::SectionHeading(Tr("Backend Settings"), true);
		{
			const std::string title = RowTitle("\uF026", "Backend");
			DrawEnumSetting<AudioBackend>(bsi, title.c_str(),
				Tr("Determines how audio frames produced by the emulator are submitted to the host."), kOutput, "Backend",
				AudioBackend::Cubeb, &AudioStream::BackendFromKey, &AudioStream::BackendKey, &AudioStream::BackendLabel,
				static_cast<AudioBackend>(3));
		}
		{
			const std::string title = RowTitle("\u2367", "Expansion Mode");
			DrawEnumSetting<AudioExpansionMode>(bsi, title.c_str(),
				Tr("Determines how audio is expanded from stereo to surround for supported games."), kOutput,
				"ExpansionMode", AudioExpansionMode::Disabled, &AudioStream::ExpansionModeFromKey,
				&AudioStream::ExpansionModeKey, &AudioStream::ExpansionModeLabel, static_cast<AudioExpansionMode>(6));
		}
		{
			const std::string title = RowTitle("\uE4BB", "Synchronization");
			DrawEnumSetting<SPU2SyncMode>(bsi, title.c_str(),
				Tr("When the emulation isn't running at 100% speed, adjusts the tempo of the audio\nwhich produces much "
				   "nicer sound during fast-forward/slowdown."),
				kOutput, "SyncMode", SPU2SyncMode::TimeStretch, &SPU2SyncModeFromName, &SPU2SyncModeName,
				&SPU2SyncModeDisplayName, static_cast<SPU2SyncMode>(2));
		}
		DrawPageRows(bsi, kBufferRows);
		// Read before the switch below is drawn: turning it changes the page from the next frame.
		if (!ReadEffectiveBool(bsi, kOutput, "OutputLatencyMinimal"))
			DrawPageRows(bsi, kLatencyRows);
		DrawPageRows(bsi, kMinimalRows);

		ImGuiFullscreen::EndButtonList();
	}
} // namespace FullscreenUI
