// The memory-card page: the card folder and folder-card filter, creating cards, swapping the cards
// of the two console slots, and per slot whether a card is inserted and which card it holds. The
// multitap slots have no rows here.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsPages.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/Memcard/MemcardApi.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace FullscreenUI
{
	namespace
	{
		// Draws the page against whichever settings store is being edited, global or per game, and
		// creates new cards on disk. A slot's card name has three states that the code keeps
		// apart: a stored name, a stored empty name for an ejected card, and no stored name, which
		// falls back to the default or the global setting. Picking a card happens in a dialog
		// callback that reopens the store under the lock. Creation runs through a name, a type
		// and, for file cards, a compression dialog before CreateMemoryCard checks the name and
		// reports the outcome in a toast.
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kSection = "MemoryCards";
		constexpr const char* kIconSuccess = "\uF058";
		constexpr const char* kIconFailure = "\uF071";
		constexpr const char* kIconSwap = "\uF021";
		constexpr float kToastSeconds = 10.0f;
		// Slots count from 0 in code. SwapCards names its two slots itself, so raising this number
		// would add slot rows but not extend the swap.
		constexpr std::uint32_t kSlotCount = 2;

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		void Toast(const char* icon, std::string message)
		{
			ImGuiFullscreen::ShowBriefMessage(icon, std::move(message), kToastSeconds);
		}

		// By MemcardFileKind.
		constexpr std::array<const char*, 6> kFileKindLabels = {
			"Unknown", "PS2 (8MB)", "PS2 (16MB)", "PS2 (32MB)", "PS2 (64MB)", "PS1"};

		// The creation dialog's kinds, in option order.
		struct CardKind
		{
			const char* label;
			// Decides the path through the dialogs: a folder is created at once, a file is first
			// followed by the compression question.
			MemcardSlotType cardType;
			// Unknown for the folder entry, which has no fixed size to choose.
			MemcardFileKind fileKind;
		};
		// The dialog's answer is an index into this list, so options must be added in exactly this
		// order.
		constexpr std::array<CardKind, 6> kCardKinds = {{
			{"PS2 (8MB)", MemcardSlotType::File, MemcardFileKind::PS2_8MB},
			{"PS2 (16MB)", MemcardSlotType::File, MemcardFileKind::PS2_16MB},
			{"PS2 (32MB)", MemcardSlotType::File, MemcardFileKind::PS2_32MB},
			{"PS2 (64MB)", MemcardSlotType::File, MemcardFileKind::PS2_64MB},
			{"PS1 (128KB)", MemcardSlotType::File, MemcardFileKind::PS1},
			{"Folder", MemcardSlotType::Folder, MemcardFileKind::Unknown},
		}};

		// Keys count slots from 1: "Slot{}_Filename" with slot 0 gives "Slot1_Filename".
		std::string SlotKey(const char* format, std::uint32_t slot)
		{
			return fmt::format(fmt::runtime(format), slot + 1);
		}

		// Keeps "not stored" apart from "stored as empty", which is how an ejected card is
		// recorded. A null store counts as not stored.
		std::optional<std::string> Lookup(const SettingsInterface* si, const char* section, const char* key)
		{
			std::string value;
			if (si && si->LookupStringValue(section, key, &value))
				return value;
			return std::nullopt;
		}

		// The name the row shows: the stored one, else the default in global mode; none (the
		// global setting applies) in per-game mode.
		std::optional<std::string> ShownCardName(SettingsInterface* bsi, std::uint32_t slot)
		{
			// An ejected slot returns here with its empty name, so the default does not come back
			// in its place.
			if (std::optional<std::string> stored = Lookup(bsi, kSection, SlotKey("Slot{}_Filename", slot).c_str()))
				return stored;
			if (IsEditingGameSettings(bsi))
				return std::nullopt;
			return MemcardDefaultFileName(slot);
		}

		// What a swap moves: the edited store's name, else the base layer's, else the default. The
		// base layer is read directly: the page already holds the settings lock.
		std::string SwapCardName(SettingsInterface* bsi, std::uint32_t slot)
		{
			const std::string key = SlotKey("Slot{}_Filename", slot);
			// A stored empty name ends the search too; the swap then sees an empty slot instead of
			// the global card.
			if (std::optional<std::string> stored = Lookup(bsi, kSection, key.c_str()))
				return *stored;
			if (std::optional<std::string> base = Lookup(Host::Internal::BaseSettingsLayer(), kSection, key.c_str()))
				return *base;
			return MemcardDefaultFileName(slot);
		}

		void SwapCards(SettingsInterface* bsi)
		{
			// Both names are read before either is written; reading the second after the first
			// write could return the name just stored.
			const std::string first = SwapCardName(bsi, 0);
			const std::string second = SwapCardName(bsi, 1);
			if (first.empty() || second.empty())
			{
				Toast(kIconFailure, Tr("Both slots must have a card selected to swap."));
				return;
			}
			// Both names go into the edited store, even when they came from the base layer. With
			// global cards A and B and nothing stored for the game, the game gets B in slot 1 and
			// A in slot 2, and the global settings keep their order.
			bsi->SetStringValue(kSection, "Slot1_Filename", second.c_str());
			bsi->SetStringValue(kSection, "Slot2_Filename", first.c_str());
			MarkSettingsChanged(bsi);
			Toast(kIconSwap, Tr("Swapped Slot 1 and Slot 2 memory cards."));
		}

		// Builds two lists side by side: the options shown and the card names behind them. Per
		// game the options have one extra entry at the front, which the callback has to allow for.
		void OpenCardChoice(SettingsInterface* bsi, std::uint32_t slot, const std::optional<std::string>& shown,
			const std::string& heading)
		{
			const bool game = IsEditingGameSettings(bsi);
			ImGuiFullscreen::ChoiceDialogOptions options;
			std::vector<std::string> names;
			if (game)
				options.emplace_back(Tr("Use Global Setting"), !shown.has_value());
			// The current card is listed first and checked without looking for its file, so a
			// missing card still shows. An ejected slot adds no such entry and leaves every option
			// unchecked.
			if (shown && !shown->empty())
			{
				options.emplace_back(fmt::format(fmt::runtime(Tr("{} (Current)")), *shown), true);
				names.push_back(*shown);
			}
			for (MemcardCardInfo& card : MemcardEnumerateCards(game))
			{
				if (card.slotType == MemcardSlotType::Folder)
				{
					options.emplace_back(fmt::format(fmt::runtime(Tr("{} (Folder)")), card.name), false);
				}
				else
				{
					// A kind beyond the label table falls back to entry 0, "Unknown", instead of
					// reading past its end.
					const std::size_t kind = static_cast<std::size_t>(card.fileKind);
					options.emplace_back(
						fmt::format("{} ({})", card.name, Tr(kFileKindLabels[kind < kFileKindLabels.size() ? kind : 0])),
						false);
				}
				// Moved only after the label above has been built from the name.
				names.push_back(std::move(card.name));
			}

			ImGuiFullscreen::ShowChoiceDialog(heading, false, std::move(options),
				[game, names = std::move(names), key = SlotKey("Slot{}_Filename", slot)](
					std::int32_t index, const std::string&, bool) {
					if (index < 0)
						return;
					const auto lock = Host::LockSettings();
					// Fetched again under the lock, since the callback runs after the page call
					// that opened the dialog; only the mode is remembered.
					SettingsInterface* target = EditedSettings(game);
					// Skips the "Use Global Setting" entry: per game, option 2 is names[1];
					// globally, option 2 is names[2].
					const std::size_t offset = game ? 1 : 0;
					// Must be tested first: for index 0 the unsigned subtraction below would wrap
					// around. Deleting the key, not emptying it, is what lets the global setting
					// apply again.
					if (game && index == 0)
						target->DeleteValue(kSection, key.c_str());
					else if (static_cast<std::size_t>(index) - offset < names.size())
						target->SetStringValue(kSection, key.c_str(), names[static_cast<std::size_t>(index) - offset].c_str());
					else
						return;
					MarkSettingsChanged(target);
					ImGuiFullscreen::CloseChoiceDialog();
				});
		}

		void DrawSlot(SettingsInterface* bsi, std::uint32_t slot)
		{
			const std::string heading = fmt::format(fmt::runtime(Tr("Slot {}")), slot + 1);
			ImGuiFullscreen::SectionHeading(heading.c_str());

			// The hidden identifiers keep the two slots' rows apart: their titles are the same.
			const std::string enableKey = SlotKey("Slot{}_Enable", slot);
			const std::string enableTitle =
				fmt::format("{} {}##card_enabled_{}", "\u2364", Tr("Memory Card Enabled"), slot);
			DrawSwitchSetting(bsi, enableTitle.c_str(), Tr("If not set, this card will be considered unplugged."),
				kSection, enableKey.c_str(), true);
			// Read after the switch: a change it made shows in this frame.
			const bool enabled = ReadEffectiveBool(bsi, kSection, enableKey.c_str(), true);

			const std::optional<std::string> shown = ShownCardName(bsi, slot);
			const std::string nameTitle = fmt::format("{} {}##card_name_{}", "\uF15B", Tr("Card Name"), slot);
			// With no name to show the row reads "Use Global Setting", which can only happen per
			// game. It cannot be pressed while the slot is disabled.
			if (ImGuiFullscreen::ValueButton(nameTitle.c_str(),
					Tr("The selected memory card image will be used for this slot."),
					shown ? shown->c_str() : Tr("Use Global Setting"), enabled))
			{
				OpenCardChoice(bsi, slot, shown, heading);
			}

			const std::string ejectTitle = fmt::format("{} {}##eject_card_{}", "\uF052", Tr("Eject Card"), slot);
			// The name row above was already drawn from the old value, so the empty name appears
			// with the next frame.
			if (ImGuiFullscreen::DetailButton(ejectTitle.c_str(), Tr("Removes the current card from the slot."), enabled))
			{
				// An empty name, not a deletion: per game too, the slot stays empty.
				bsi->SetStringValue(kSection, SlotKey("Slot{}_Filename", slot).c_str(), "");
				MarkSettingsChanged(bsi);
			}
		}
	} // namespace

	void DrawMemoryCardSettingsPage()
	{
		SettingsInterface* bsi = EditedSettings(true);
		ImGuiFullscreen::BeginButtonList(0);

		ImGuiFullscreen::SectionHeading(Tr("Settings and Operations"));
		const std::string createTitle = fmt::format("{} {}", "\uE494", Tr("Create Memory Card"));
		if (ImGuiFullscreen::DetailButton(createTitle.c_str(), Tr("Creates a new memory card file or folder.")))
			OpenMemoryCardCreateDialog();

		const std::string folderTitle = fmt::format("{} {}", "\uF07C", Tr("Memory Card Directory"));
		DrawFolderSetting(bsi, folderTitle.c_str(), "Folders", "MemoryCards", DataFolders::MemoryCards);

		const std::string filterTitle = fmt::format("{} {}", "\uF002", Tr("Folder Memory Card Filter"));
		DrawSwitchSetting(bsi, filterTitle.c_str(),
			Tr("Simulates a larger memory card by filtering saves only to the current game."), "EmuCore",
			"McdFolderAutoManage", true);

		const std::string swapTitle = fmt::format("{} {}", kIconSwap, Tr("Swap Memory Cards"));
		// Handled before the slots are drawn, so their rows read the swapped names in this same
		// frame.
		if (ImGuiFullscreen::DetailButton(swapTitle.c_str(), Tr("Swaps the selected memory cards in Slot 1 and Slot 2.")))
			SwapCards(bsi);

		for (std::uint32_t slot = 0; slot < kSlotCount; slot++)
			DrawSlot(bsi, slot);

		ImGuiFullscreen::EndButtonList();
	}

	// Each step opens from the callback of the one before, and nothing is written until the last
	// answer. Leaving any dialog early therefore creates no card.
	void OpenMemoryCardCreateDialog()
	{
		ImGuiFullscreen::ShowInputDialog(fmt::format("{} {}", "+", Tr("Create Memory Card")),
			Tr("Enter the name for the new memory card."), std::string(), fmt::format("{} {}", "\uF00C", Tr("Create")),
			[](std::string name) {
				if (name.empty())
					return;
				// The extension comes from the kind; dots would only make a second one.
				name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
				// Reached by a name made only of dots, such as "...". A name like "my.card" goes
				// on as "mycard".
				if (name.empty())
				{
					Toast(kIconFailure, Tr("Memory card name cannot be empty."));
					return;
				}
				ImGuiFullscreen::ChoiceDialogOptions options;
				// The list is empty only while the first option is being added, so the 8MB card is
				// the one preselected.
				for (const CardKind& kind : kCardKinds)
					options.emplace_back(Tr(kind.label), options.empty());
				// The name is captured by copy because this callback runs after the enclosing one
				// has returned.
				ImGuiFullscreen::ShowChoiceDialog(fmt::format("{} {}", "\uF0C7", Tr("Memory Card Type")), false,
					std::move(options), [name](std::int32_t index, const std::string&, bool) {
						if (index < 0 || static_cast<std::size_t>(index) >= kCardKinds.size())
							return;
						const CardKind& kind = kCardKinds[static_cast<std::size_t>(index)];
						if (kind.cardType == MemcardSlotType::Folder)
						{
							CreateMemoryCard(name, static_cast<std::int32_t>(kind.cardType),
								static_cast<std::int32_t>(kind.fileKind), false);
							ImGuiFullscreen::CloseChoiceDialog();
							return;
						}
						// This path does not close the choice dialog itself: the next question is
						// now being shown, and its callback closes it.
						ImGuiFullscreen::ShowChoiceDialog(fmt::format("{} {}", "\uF187", Tr("Use NTFS Compression?")),
							false,
							{{Tr("Yes - Enable NTFS compression"), true}, {Tr("No - Disable NTFS compression"), false}},
							[name, fileKind = kind.fileKind](std::int32_t answer, const std::string&, bool) {
								if (answer < 0)
									return;
								// Option 0 is "Yes", so only that answer asks for compression.
								CreateMemoryCard(name, static_cast<std::int32_t>(MemcardSlotType::File),
									static_cast<std::int32_t>(fileKind), answer == 0);
								ImGuiFullscreen::CloseChoiceDialog();
							});
					});
			});
	}

	// The checks run from cheapest to the one that touches the disk, and each failure ends the
	// call with its own toast. The type and kind arrive as integers and are cast back to their
	// enums here.
	void CreateMemoryCard(std::string name, std::int32_t cardType, std::int32_t fileType, bool compress)
	{
		if (name.empty())
		{
			Toast(kIconFailure, Tr("Memory card name cannot be empty."));
			return;
		}
		// Only the PS1 kind gets "mcr"; all others, folders included, get "ps2". "Save" thus
		// becomes "Save.mcr" or "Save.ps2".
		const std::string fileName =
			fmt::format("{}.{}", name, fileType == static_cast<std::int32_t>(MemcardFileKind::PS1) ? "mcr" : "ps2");
		// The name is typed by the user and joined to the card folder: no separators, no characters
		// a file name may not hold.
		if (!Path::HasOnlyValidFileNameChars(fileName, false))
		{
			Toast(kIconFailure,
				fmt::format(fmt::runtime(Tr(
								"Failed to create the Memory Card, because the name '{}' contains one or more invalid characters.")),
					name));
			return;
		}
		// Compared with the extension included, so a PS1 and a PS2 card may share the same typed
		// name.
		if (MemcardQueryCard(fileName).has_value())
		{
			Toast(kIconFailure,
				fmt::format(
					fmt::runtime(Tr("Failed to create the Memory Card, because another card with the name '{}' already exists.")),
					name));
			return;
		}
		const auto type = static_cast<MemcardSlotType>(cardType);
		if (!MemcardCreateNew(fileName, type, static_cast<MemcardFileKind>(fileType)))
		{
			Toast(kIconFailure, Tr("Failed to create the Memory Card, the log may contain more information."));
			return;
		}
		// Applied after creation because the file has to exist first. Folder cards skip it
		// whatever the caller passed.
		if (type == MemcardSlotType::File && compress)
			FileSystem::SetFolderCompression(Path::JoinPath(DataFolders::MemoryCards, fileName), true);
		Toast(kIconSuccess, fmt::format(fmt::runtime(Tr("Memory Card '{}' created.")), name));
	}
} // namespace FullscreenUI
