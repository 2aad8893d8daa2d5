// The save-state list of the full-screen front end: the slots of one game with their screenshots,
// opened for the running game or a listed one, and the resume prompt the game list offers before
// a boot.

#include "core/ImGui/FullscreenUI/FullscreenUISaveStates.h"

#include "common/FileSystem.h"
#include "common/Error.h"
#include "common/Logging.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdTypes.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GameList/GameList.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::LayoutScaled;

namespace
{
	// The selector's slots are numbered from 1 to this value, both ends included.
	constexpr std::int32_t kSlotCount = 10;
	// Lies outside the range PopulateStateList walks, so the resume state does not appear in the
	// slot list; it is reached through OpenResumePromptForGame.
	constexpr std::int32_t kResumeSlot = -1;
	constexpr float kBriefSeconds = 10.0f;
	constexpr float kNoStatesSeconds = 5.0f;

	// The list behind both the slot selector and the resume prompt, which therefore cannot be open
	// together; selectorResumeMode tells which one owns it. References into it die when the list
	// is refilled or the selector is closed.
	std::vector<FullscreenUI::StateListEntry> s_entries;

	std::string_view Tr(std::string_view message)
	{
		return Host::TranslatedView("FullscreenUI", message);
	}

	// Textures of a discarded list go back to the device's pool at the next frame's start.
	void ReleaseEntries()
	{
		// The textures are moved out before the clear, since clearing would destroy them at once
		// while draw lists built earlier in the frame may still hold their handles.
		auto& release = FullscreenUI::State().textureReleaseList;
		for (FullscreenUI::StateListEntry& entry : s_entries)
		{
			if (entry.preview)
				release.push_back(std::move(entry.preview));
		}
		s_entries.clear();
	}

	// Puts the shared selector state back to closed. An option index of -1 means no options popup,
	// and an empty game path means the running game, so whoever still needs the path must copy it
	// before this runs.
	void ResetSelectorFlags()
	{
		FullscreenUI::FrontEndState& state = FullscreenUI::State();
		state.selectorOpen = false;
		state.selectorLoading = false;
		state.selectorResumeMode = false;
		state.selectorOptionIndex = -1;
		state.selectorGamePath.clear();
	}

	// The screenshot in a texture of its own size. A size from the file beyond 4096 x 4096 or the
	// device's limit is refused like a failed upload.
	std::unique_ptr<GSTexture> LoadPreview(const std::string& path)
	{
		std::uint32_t width = 0, height = 0;
		std::vector<std::uint32_t> pixels;
		if (!SaveState_ExtractScreenshot(path, &width, &height, &pixels))
			return nullptr;

		// Without a device the limit is 0, so no size above zero passes the test below and
		// GSActiveDevice is not dereferenced.
		const std::uint32_t limit =
			std::min<std::uint32_t>(FullscreenUI::MaxPreviewSize, GSActiveDevice ? GSActiveDevice->MaxTextureSize() : 0);
		GSTexture* texture = nullptr;
		// The product is computed in size_t so that it cannot wrap at 32 bits on a 64-bit build,
		// and the upload cannot read past the pixels: a 640 x 480 image needs at least 307200 of
		// them.
		if (width > 0 && height > 0 && width <= limit && height <= limit &&
			pixels.size() >= static_cast<std::size_t>(width) * height)
		{
			texture = GSActiveDevice->AllocateTexture(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1,
				GSTextureFormat::RGBA8, false);
			// The pitch is in bytes, four for each 32-bit pixel, with no padding between rows.
			if (texture && texture->Upload(GSRect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)},
							   pixels.data(), width * 4, 0))
			{
				return std::unique_ptr<GSTexture>(texture);
			}
		}
		// Reached by a refused size, a failed allocation and a failed upload alike. The null
		// result is not an error for the caller: the entry stays usable and is drawn with the
		// placeholder image.
		Logging::InfoErrorPrintf("Failed to upload save state image to GPU");
		GSDevice::RecycleTexture(texture);
		return nullptr;
	}
} // namespace

// A view into s_entries without a copy, valid until the list next changes.
std::span<FullscreenUI::StateListEntry> FullscreenUI::StateListEntries()
{
	return s_entries;
}

// Makes the entry describe an unused slot. The slot number is kept because saving needs it, while
// the empty path marks that there is no file to load or delete.
void FullscreenUI::FillEmptyStateListEntry(StateListEntry* entry, std::int32_t slot)
{
	const std::string visible = fmt::format(fmt::runtime(Tr("Save Slot {0}")), slot);
	// ImGui hides what follows "##" but includes it in the ID, and the title doubles as the name
	// of the options popup. Slot 3 becomes "Save Slot 3##game_slot_3" and shows as "Save Slot 3".
	entry->title = fmt::format("{}##game_slot_{}", visible, slot);
	entry->summary = Tr("No save present in this slot.");
	entry->path.clear();
	entry->timestamp = 0;
	entry->slot = slot;
	entry->preview.reset();
}

// Fills the entry in either case and answers whether a state file exists. On false it holds the
// empty-slot form, which PopulateStateList shows when saving and drops when loading.
bool FullscreenUI::FillStateListEntry(StateListEntry* entry, std::string_view serial, std::uint32_t crc,
	std::int32_t slot, bool backup)
{
	std::string path = VMManager::SlotFileName(serial, crc, slot, backup);
	FileStatInfo info;
	if (path.empty() || !FileSystem::QueryFileInfo(path, &info))
	{
		FillEmptyStateListEntry(entry, slot);
		return false;
	}

	const std::string visible =
		fmt::format(fmt::runtime(Tr("{0} Slot {1}")), backup ? "Backup Save" : "Save", slot);
	// A slot's save and its backup share the part after "##", but the visible part is hashed as
	// well, so their IDs still differ.
	entry->title = fmt::format("{}##game_slot_{}", visible, slot);
	entry->summary = fmt::format(fmt::runtime(Tr("Saved {}")), FormatLocalTime(static_cast<std::time_t>(info.ModificationTime)).as_view());
	entry->timestamp = info.ModificationTime;
	entry->slot = slot;
	// The local path is moved from here, so the preview below is loaded through entry->path.
	entry->path = std::move(path);
	// Lets go of a previous texture before the new one is allocated, so the two do not exist side
	// by side.
	entry->preview.reset();
	entry->preview = LoadPreview(entry->path);
	return true;
}

// Refills s_entries and answers its size. selectorLoading must be set beforehand, as it picks the
// form of the list. With files for slot 1, its backup and slot 4, loading lists those three
// entries, while saving lists ten, empty slots included and backups left out.
std::uint32_t FullscreenUI::PopulateStateList(std::string_view serial, std::uint32_t crc)
{
	ReleaseEntries();
	const bool loading = State().selectorLoading;
	for (std::int32_t slot = 1; slot <= kSlotCount; slot++)
	{
		StateListEntry entry;
		// The fill stands first in the condition so that it runs in both modes; an empty slot is
		// then kept only for saving.
		if (FillStateListEntry(&entry, serial, crc, slot, false) || !loading)
			s_entries.push_back(std::move(entry));
		if (!loading)
			continue;
		StateListEntry backup;
		if (FillStateListEntry(&backup, serial, crc, slot, true))
			s_entries.push_back(std::move(backup));
	}
	return static_cast<std::uint32_t>(s_entries.size());
}

// Ends either use of the selector. Entries and game path are gone afterwards, so callers finish
// with both first and then choose the next main window.
void FullscreenUI::CloseStateSelector()
{
	ReleaseEntries();
	ResetSelectorFlags();
}

bool FullscreenUI::OpenStateSelectorForGame(const std::string& path)
{
	// Held for the whole method, because the entry pointer into the game list is read while the
	// states are looked up.
	auto lock = GameList::AcquireLock();
	if (const GameListEntry* entry = GameList::FindByPath(path))
	{
		// PopulateStateList reads this flag, so it is set before the call; a listed game can only
		// be loaded, not saved.
		State().selectorLoading = true;
		if (PopulateStateList(entry->serial, entry->crc) > 0)
		{
			FrontEndState& state = State();
			state.selectorOpen = true;
			state.selectorResumeMode = false;
			// A non-empty path tells DoLoadState which game to boot, or which disc to swap in if a
			// machine is already running.
			state.selectorGamePath = path;
			return true;
		}
	}
	// Shared by a path that is not in the game list and a listed game without state files.
	ImGuiFullscreen::ShowBriefMessage("\uF0C7", std::string(Tr("No save states found.")), kNoStatesSeconds);
	return false;
}

bool FullscreenUI::OpenResumePromptForGame(const GameListEntry* entry)
{
	// Filled locally first, so that without a resume state the method answers false and leaves the
	// current list and flags alone.
	StateListEntry resume;
	if (!FillStateListEntry(&resume, entry->serial, entry->crc, kResumeSlot, false))
		return false;

	// Clears the old list and resets the flags, so it has to come before the new entry and flags
	// are set.
	CloseStateSelector();
	s_entries.push_back(std::move(resume));
	FrontEndState& state = State();
	state.selectorGamePath = entry->path;
	state.selectorLoading = true;
	state.selectorOpen = true;
	state.selectorResumeMode = true;
	return true;
}

// Called for each frame; draws nothing unless the resume prompt is open. Each choice is noted in a
// local flag, and the selector is closed after the popup has ended, because the entry and its
// image are still in use until then.
void FullscreenUI::DrawResumeStateSelector()
{
	FrontEndState& state = State();
	if (!state.selectorOpen || !state.selectorResumeMode || s_entries.empty())
		return;

	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const std::string title(Tr("Load Resume State"));
	ImGui::SetNextWindowSize(LayoutScaled(ImVec2(800.0f, 600.0f)));
	ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
	ImGui::OpenPopup(title.c_str());
	ImGuiFullscreen::PushFontSlot(FontSlot::Large);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScaled(10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScaled(ImVec2(20.0f, 20.0f)));

	bool close = false;
	if (ImGui::BeginPopupModal(title.c_str(), nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar))
	{
		const StateListEntry& entry = s_entries.front();
		// The translated text is the printf-style format here, so a translation has to keep
		// exactly one %s for the date.
		ImGui::TextWrapped(std::string(Tr("A resume save state created at %s was found.\n\nDo you want to load this save and "
										  "continue?")).c_str(),
			FormatLocalTime(static_cast<std::time_t>(entry.timestamp)).c_str());

		GSTexture* image = entry.preview ? entry.preview.get() : ImGuiFullscreen::PlaceholderTexture().get();
		const float height = LayoutScaled(250.0f);
		if (image)
		{
			// The height is fixed and the width follows the image: at scale 1 a 640 x 480
			// screenshot becomes 250 * 640 / 480 = 333 pixels wide and is centred in the popup.
			const float width = height * static_cast<float>(image->Width()) / static_cast<float>(image->Height());
			const ImVec2 cursor = ImGui::GetCursorScreenPos();
			const ImVec2 min(cursor.x + (ImGui::GetContentRegionAvail().x - width) * 0.5f, cursor.y + LayoutScaled(20.0f));
			ImGui::GetWindowDrawList()->AddImage(image->HostHandle(), min, ImVec2(min.x + width, min.y + height),
				ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
				entry.preview ? IM_COL32_WHITE : ImGui::GetColorU32(theme.UIBackgroundTextColor));
		}
		// AddImage does not move the cursor, so the space is skipped by hand: the image plus 20
		// units above and 20 below. It is kept even without an image, so the rows do not shift.
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height + LayoutScaled(40.0f));

		ImGuiFullscreen::BeginButtonList(0, 0.0f, ImGuiFullscreen::MenuItemPaddingX, ImGuiFullscreen::MenuItemPaddingY,
			ImGuiFullscreen::MenuItemHeight);
		// A copy, so the rows do not depend on selectorGamePath staying set during the calls they
		// make.
		const std::string path = state.selectorGamePath;
		auto row = [](const char* icon, std::string_view text) {
			return ImGuiFullscreen::RowButtonTitleOnly(fmt::format("{} {}", icon, Tr(text)).c_str(), false, true,
				ImGuiFullscreen::DialogItemHeight, FontSlot::Large);
		};
		if (row("\uF04B", "Load State"))
		{
			// The slot number makes this a boot from the resume state; "Default Boot" leaves it
			// out and keeps the state file.
			DoStartPath(path, kResumeSlot);
			close = true;
		}
		if (row("\uF51F", "Default Boot"))
		{
			DoStartPath(path);
			close = true;
		}
		if (row("\uF1F8", "Delete State"))
		{
			// The game boots only once the file is gone. If the deletion fails, the prompt stays
			// open with a message and the other choices remain available.
			if (FileSystem::RemoveFile(entry.path))
			{
				DoStartPath(path);
				close = true;
			}
			else
			{
				ImGuiFullscreen::ShowBriefMessage("\uF071", std::string(Tr("Failed to delete save state.")), kBriefSeconds);
			}
		}
		if (row("\uF2D3", "Cancel") || ImGuiFullscreen::IsBackRequested())
			close = true;
		ImGuiFullscreen::EndButtonList();
		if (close)
			ImGui::CloseCurrentPopup();
		ImGui::EndPopup();
	}
	ImGui::PopStyleVar(2);
	ImGuiFullscreen::PopFontSlot();

	// The style and font are already restored at this point, so returning early leaves ImGui's
	// stacks balanced.
	if (close)
	{
		CloseStateSelector();
		return;
	}
	SmallString<256> hints;
	FormatNavigationHints(hints, false);
	ImGuiFullscreen::SetFooterText(hints.as_view());
}

namespace
{
	// Distance from one box to the next, with kSpacing included: a box is 320 - 20 = 300 wide
	// before scaling.
	constexpr float kStride = 320.0f;
	constexpr float kSpacing = 20.0f;
	constexpr float kOptionsWidth = 600.0f;

	// Back out of the selector: to the pause menu when it was open over a machine.
	void LeaveSelector()
	{
		FullscreenUI::CloseStateSelector();
		if (VMManager::HasActiveVM() && FullscreenUI::State().pauseMenuWasOpen)
			FullscreenUI::SwitchToMainWindow(FullscreenUI::MainWindowType::PauseMenu);
		else
			FullscreenUI::ReturnToMainWindow();
	}

	// A load or save was asked for: the selector closes and the main window follows the machine.
	void ActOnEntry(const FullscreenUI::StateListEntry& entry, bool loading)
	{
		// Order matters: DoLoadState copies the entry's path and selectorGamePath into its task,
		// and CloseStateSelector then clears both. The entry reference is dead after that call and
		// must not be touched again by the caller.
		if (loading)
			FullscreenUI::DoLoadState(entry.path, entry.slot, false);
		else
			FullscreenUI::DoSaveState(entry.slot);
		FullscreenUI::CloseStateSelector();
		FullscreenUI::ReturnToMainWindow();
	}

	void SetSelectorFooter()
	{
		if (!ImGuiFullscreen::IsGamepadNavigation())
		{
			const std::array hints = {
				ImGuiFullscreen::FooterHint{"\u23F5\u23F7\u23F4\u23F6", Tr("Select State")},
				ImGuiFullscreen::FooterHint{"\u2460", Tr("Options")},
				ImGuiFullscreen::FooterHint{"\u242E", Tr("Load/Save State")},
				ImGuiFullscreen::FooterHint{"\u242F", Tr("Cancel")},
			};
			ImGuiFullscreen::SetFooterHints(hints);
			return;
		}
		const ImGuiFullscreen::ButtonGlyphs& glyphs = ImGuiFullscreen::ButtonGlyphsForLayout();
		// With accept and cancel swapped, the last two hints exchange glyphs so that the footer
		// names the buttons that really act.
		const bool swap = ImGuiCompat::SwapGamepadAcceptCancel();
		const std::array hints = {
			ImGuiFullscreen::FooterHint{glyphs[4], Tr("Select State")},
			ImGuiFullscreen::FooterHint{glyphs[ImGuiManager::ButtonGlyphStyle() == 1 ? 3 : 2], Tr("Options")},
			ImGuiFullscreen::FooterHint{glyphs[swap ? 1 : 0], Tr("Load/Save State")},
			ImGuiFullscreen::FooterHint{glyphs[swap ? 0 : 1], Tr("Cancel")},
		};
		ImGuiFullscreen::SetFooterHints(hints);
	}

	// What one frame of the options popup led to. Open keeps it up, Closed returns to the list,
	// and the third value tells the caller that s_entries has been cleared.
	enum class OptionsOutcome
	{
		Open,
		Closed,
		// The selector closed (an action, or the last entry deleted).
		SelectorClosed,
	};

	// Deletes the state file behind one entry and brings the list in line. The outcome is written
	// only where the popup has to end; otherwise it keeps the caller's value, Open.
	void DeleteEntry(std::size_t index, bool loading, OptionsOutcome* outcome)
	{
		FullscreenUI::StateListEntry& entry = s_entries[index];
		// Also catches an empty slot, whose path is empty. The popup stays open after this
		// message.
		if (!FileSystem::IsFile(entry.path))
		{
			ImGuiFullscreen::ShowBriefMessage("\uF071", fmt::format(fmt::runtime(Tr("{} does not exist.")), entry.title),
				kBriefSeconds);
			return;
		}
		if (!FileSystem::RemoveFile(entry.path))
		{
			ImGuiFullscreen::ShowBriefMessage("\uF071", fmt::format(fmt::runtime(Tr("Failed to delete {}.")), entry.title),
				kBriefSeconds);
			*outcome = OptionsOutcome::Closed;
			return;
		}
		// The message is formed before the list changes, because both branches below destroy or
		// overwrite the title.
		ImGuiFullscreen::ShowBriefMessage("\uF1F8", fmt::format(fmt::runtime(Tr("{} deleted.")), entry.title), kBriefSeconds);
		// When loading, the entry vanishes and later ones move down by one index; when saving, the
		// slot stays as an empty target. The resulting Closed outcome resets selectorOptionIndex,
		// so the old index is not reused for a different entry.
		if (loading)
			s_entries.erase(s_entries.begin() + static_cast<std::ptrdiff_t>(index));
		else
			FullscreenUI::FillEmptyStateListEntry(&entry, entry.slot);
		// Can happen only when loading, since a list for saving keeps its slots.
		if (s_entries.empty())
		{
			FullscreenUI::CloseStateSelector();
			FullscreenUI::ReturnToMainWindow();
			*outcome = OptionsOutcome::SelectorClosed;
			return;
		}
		*outcome = OptionsOutcome::Closed;
	}

	OptionsOutcome DrawOptionsPopup(std::size_t index, bool loading)
	{
		const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
		ImGuiFullscreen::PushLayoutStyle();
		ImGuiFullscreen::PushFontSlot(FontSlot::Large);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScaled(10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(15.0f, 10.0f)));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleColor(ImGuiCol_Text, theme.UIPrimaryTextColor);
		ImGui::PushStyleColor(ImGuiCol_TitleBg, theme.UIPrimaryDarkColor);
		ImGui::PushStyleColor(ImGuiCol_TitleBgActive, theme.UIPrimaryColor);
		ImGui::PushStyleColor(ImGuiCol_PopupBg, theme.UIPopupBackgroundColor);

		const ImVec2 display = ImGui::GetIO().DisplaySize;
		// Room for the three rows, the window padding and the title bar. It is computed after the
		// style pushes because GetFrameHeight depends on the font and frame padding. At scale 1
		// with a 24-pixel line and font this gives 3 * 44 + 44 = 176 plus the padding.
		const float height = 3.0f * (LayoutScaled(20.0f) + ImGuiFullscreen::SlotLineHeight(FontSlot::Large)) +
							 2.0f * ImGui::GetStyle().WindowPadding.y + ImGui::GetFrameHeight();
		ImGui::SetNextWindowSize(ImVec2(LayoutScaled(kOptionsWidth), height));
		ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		const std::string name = s_entries[index].title;
		ImGui::OpenPopup(name.c_str());

		OptionsOutcome outcome = OptionsOutcome::Open;
		// ImGui sets this to false when the title bar's close button is used; it is turned into an
		// outcome after the popup has been drawn.
		bool open = true;
		if (ImGui::BeginPopupModal(name.c_str(), &open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
															ImGuiWindowFlags_NoCollapse))
		{
			ImGui::PushStyleColor(ImGuiCol_Text, theme.UIBackgroundTextColor);
			ImGuiFullscreen::BeginButtonList(0, 0.0f, ImGuiFullscreen::MenuItemPaddingX, ImGuiFullscreen::MenuItemPaddingY,
				ImGuiFullscreen::MenuItemHeight);
			auto row = [](const char* icon, std::string_view text, bool enabled = true) {
				return ImGuiFullscreen::RowButtonTitleOnly(fmt::format("{} {}", icon, Tr(text)).c_str(), false, enabled,
					ImGuiFullscreen::DialogItemHeight, FontSlot::Large);
			};
			if (loading ? row("\uF07C", "Load State", !Achievements::HardcoreActive()) : row("\uF07C", "Save State"))
			{
				// This clears s_entries, so the index is invalid from here on. The outcome checks
				// on the following rows keep them from being drawn and from using it.
				ActOnEntry(s_entries[index], loading);
				outcome = OptionsOutcome::SelectorClosed;
			}
			if (outcome == OptionsOutcome::Open && row("\uF1F8", "Delete Save"))
				DeleteEntry(index, loading, &outcome);
			if (outcome == OptionsOutcome::Open && row("\uF2D3", "Close Menu"))
				outcome = OptionsOutcome::Closed;
			ImGuiFullscreen::EndButtonList();
			ImGui::PopStyleColor(1);
			if (outcome != OptionsOutcome::Open)
				ImGui::CloseCurrentPopup();
			ImGui::EndPopup();
		}
		// Applied only if no row was chosen, so that it cannot overwrite SelectorClosed and let
		// the caller go on with a cleared list.
		if (!open && outcome == OptionsOutcome::Open)
			outcome = OptionsOutcome::Closed;

		ImGui::PopStyleColor(4);
		ImGui::PopStyleVar(3);
		ImGuiFullscreen::PopFontSlot();
		ImGuiFullscreen::PopLayoutStyle();
		return outcome;
	}
} // namespace

// Opens the selector for the running game. Saving lists the empty slots as well, so it finds
// entries in any case, and the message below can appear only when loading. On false the caller
// keeps its own window, as the pause menu does.
bool FullscreenUI::OpenStateSelector(bool isLoading)
{
	FrontEndState& state = State();
	// Left empty for the running game, which makes DoLoadState load the state without swapping the
	// disc.
	state.selectorGamePath.clear();
	state.selectorLoading = isLoading;
	state.selectorResumeMode = false;
	if (PopulateStateList(state.currentGameSerial, state.currentDiscCrc) > 0)
	{
		state.selectorOpen = true;
		return true;
	}
	ImGuiFullscreen::ShowBriefMessage("\uF0C7", std::string(Tr("No save states found.")), kNoStatesSeconds);
	return false;
}

// Called for each frame; draws the slot grid unless the selector is closed or the list belongs to
// the resume prompt. The popup is reopened by name on each call, so selectorOpen decides whether
// it is shown.
void FullscreenUI::DrawSaveStateSelector(bool isLoading)
{
	FrontEndState& state = State();
	if (!state.selectorOpen || state.selectorResumeMode)
		return;

	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float footer = LayoutScaled(ImGuiFullscreen::FooterHeight);
	ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
	ImGui::SetNextWindowSize(ImVec2(display.x, display.y - footer));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);

	const std::string title(Tr(isLoading ? "Load State" : "Save State"));
	ImGui::OpenPopup(title.c_str());
	bool leave = false;
	bool open = true;
	if (ImGui::BeginPopupModal(title.c_str(), &open,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
				ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground))
	{
		const float titleHeight =
			ImGuiFullscreen::SlotLineHeight(FontSlot::Large) + LayoutScaled(20.0f) + LayoutScaled(2.0f);
		ImVec4 barColour = theme.UIPrimaryColor;
		barColour.w = 0.9f;
		ImGui::PushStyleColor(ImGuiCol_ChildBg, barColour);
		if (ImGui::BeginChild("state_titlebar", ImVec2(display.x, titleHeight), false, ImGuiWindowFlags_NavFlattened))
		{
			ImGuiFullscreen::BeginTopBar(ImGuiFullscreen::MenuItemPaddingX, ImGuiFullscreen::MenuItemPaddingY);
			if (ImGuiFullscreen::TopBarButton("\u23CC", true, true, -1.0f, 26.0f, FontSlot::Large))
				leave = true;
			ImGuiFullscreen::TopBarTitle(title.c_str(), 26.0f, FontSlot::Large);
			ImGuiFullscreen::EndTopBar();
		}
		// EndChild has to be called even when BeginChild answers false; the list child below
		// follows the same rule.
		ImGui::EndChild();
		ImGui::PopStyleColor(1);

		ImVec4 listColour = theme.UIBackgroundColor;
		// Over a running machine the list has no background of its own, so the game stays visible
		// behind it.
		listColour.w = VMManager::HasActiveVM() ? 0.0f : 0.9f;
		ImGui::PushStyleColor(ImGuiCol_ChildBg, listColour);
		ImGui::SetCursorPos(ImVec2(0.0f, titleHeight));
		// Set once an action has closed the selector and emptied s_entries. The loop, the options
		// popup and the footer check it before going on.
		bool closed = false;
		if (ImGui::BeginChild("state_list", ImVec2(display.x, display.y - footer - titleHeight), false,
				ImGuiWindowFlags_NavFlattened))
		{
			ImGuiFullscreen::BeginButtonList(0, 0.0f, ImGuiFullscreen::MenuItemPaddingX, ImGuiFullscreen::MenuItemPaddingY,
				ImGuiFullscreen::MenuItemHeight);
			const ImGuiStyle& style = ImGui::GetStyle();
			const float stride = LayoutScaled(kStride);
			const float spacing = LayoutScaled(kSpacing);
			// At scale 1 a box is 300 wide. With a horizontal frame padding of 10 the image area
			// is 280 wide and 280 / 1.33 = 210 high, with a title and a summary line below it.
			const float boxWidth = stride - spacing;
			const float imageWidth = boxWidth - 2.0f * style.FramePadding.x;
			const float imageHeight = imageWidth / 1.33f;
			const ImVec2 boxSize(boxWidth, 2.0f * style.FramePadding.y + imageHeight + LayoutScaled(10.0f) +
												ImGuiFullscreen::SlotLineHeight(FontSlot::Large) + LayoutScaled(4.0f) +
												ImGuiFullscreen::SlotLineHeight(FontSlot::Medium));
			const float width = ImGui::GetWindowWidth();
			// As many whole strides as fit, at least one, with the rest split between both sides:
			// a width of 1400 at scale 1 gives 4 columns and a margin of (1400 - 1280) / 2 = 60.
			const std::uint32_t columns = std::max(1u, static_cast<std::uint32_t>(std::floor(width / stride)));
			const float margin = (width - static_cast<float>(columns) * stride) * 0.5f;
			ImGuiFullscreen::TakeQueuedFocus();

			ImGuiWindow* window = ImGui::GetCurrentWindow();
			ImDrawList* list = ImGui::GetWindowDrawList();
			std::uint32_t column = 0;
			for (std::size_t i = 0; i < s_entries.size() && !closed; i++)
			{
				if (column == 0)
					ImGui::SetCursorPosX(margin);
				else
					ImGui::SameLine(static_cast<float>(column) * stride + margin);

				const StateListEntry& entry = s_entries[i];
				const ImGuiID id = window->GetID(static_cast<int>(i));
				// Taken before ItemSize, which moves the cursor on to the next position.
				const ImVec2 pos = window->DC.CursorPos;
				const ImRect bb(pos, ImVec2(pos.x + boxSize.x, pos.y + boxSize.y));
				ImGui::ItemSize(boxSize);
				// Counted before the visibility test, so that boxes scrolled out of view still
				// take their place in the grid and the rows keep their positions.
				if (++column == columns)
				{
					column = 0;
					ImGui::SetCursorPosY(ImGui::GetCursorPosY() + spacing);
				}
				// False for a box outside the visible area; it then needs neither drawing nor
				// input.
				if (!ImGui::ItemAdd(bb, id))
					continue;
				bool hovered = false, held = false;
				const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
				if (hovered)
				{
					ImVec4 border = ImGui::GetStyle().Colors[ImGuiCol_Border];
					// Makes the border pulse: the factor is 0 at time 0 and would reach 1.1 after
					// about 2.1 seconds, but is capped at 1, so full strength is held briefly at
					// each peak.
					border.w *= std::min(1.0f, std::abs(std::sin(static_cast<float>(ImGui::GetTime()) * 0.75f) * 1.1f));
					ImGui::PushStyleColor(ImGuiCol_Border, border);
					ImGuiFullscreen::DrawRowFrame(bb.Min, bb.Max,
						ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, 0.7f), true, 0.0f);
					ImGui::PopStyleColor(1);
				}

				const ImVec2 inner(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y);
				GSTexture* image = entry.preview ? entry.preview.get() : ImGuiFullscreen::PlaceholderTexture().get();
				if (image)
				{
					const ImRect fitted = ImGuiFullscreen::FitImageInRect(
						ImRect(inner, ImVec2(inner.x + imageWidth, inner.y + imageHeight)),
						ImVec2(static_cast<float>(image->Width()), static_cast<float>(image->Height())), false);
					list->AddImage(image->HostHandle(), fitted.Min, fitted.Max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
						entry.preview ? IM_COL32_WHITE : ImGui::GetColorU32(theme.UIBackgroundTextColor));
				}
				const float titleY = inner.y + imageHeight + LayoutScaled(10.0f);
				const float largeLine = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
				ImGuiFullscreen::PushFontSlot(FontSlot::Large);
				ImGuiFullscreen::DrawShadowedTextInRect(ImVec2(inner.x, titleY), ImVec2(bb.Max.x, titleY + largeLine),
					entry.title.c_str(), nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
				ImGuiFullscreen::PopFontSlot();
				if (!entry.summary.empty())
				{
					const float summaryY = titleY + largeLine + LayoutScaled(4.0f);
					ImGuiFullscreen::PushFontSlot(FontSlot::Medium);
					ImGuiFullscreen::DrawShadowedTextInRect(ImVec2(inner.x, summaryY),
						ImVec2(bb.Max.x, summaryY + ImGuiFullscreen::SlotLineHeight(FontSlot::Medium)), entry.summary.c_str(),
						nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
					ImGuiFullscreen::PopFontSlot();
				}
				if (ImGuiFullscreen::HasWidgetObserver())
				{
					// The observer gets the title without its ID part, for example "Save Slot 3"
					// from "Save Slot 3##game_slot_3".
					ImGuiFullscreen::ReportWidget({ImGuiFullscreen::WidgetKind::RowFrame,
						std::string_view(entry.title).substr(0, entry.title.find("##")), id, bb, true, true, hovered,
						pressed, {}, entry.summary, window->Name, 0.0f});
				}

				if (pressed)
				{
					// The entry reference is invalid after this call, so the loop is left at once.
					ActOnEntry(entry, isLoading);
					closed = true;
					break;
				}
				if (hovered && (ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
								   ImGuiCompat::IsKeyPressed(ImGuiCompat::Key::F1, false) ||
								   ImGuiCompat::IsKeyPressed(ImGuiCompat::GamepadKey::FaceLeft, false)))
				{
					// Only the index is stored; the popup is drawn further down, outside the
					// list's child window.
					state.selectorOptionIndex = static_cast<std::int32_t>(i);
				}
			}
			ImGuiFullscreen::EndButtonList();
		}
		ImGui::EndChild();
		ImGui::PopStyleColor(1);

		// The options popup of one entry, opened from the selector's own window so that it lies
		// above the list.
		const std::int32_t option = state.selectorOptionIndex;
		// The index is checked against the current size, as it is kept across frames in which the
		// list may have become shorter.
		if (!closed && option >= 0 && static_cast<std::size_t>(option) < s_entries.size())
		{
			const OptionsOutcome outcome = DrawOptionsPopup(static_cast<std::size_t>(option), isLoading);
			if (outcome == OptionsOutcome::SelectorClosed)
			{
				closed = true;
			}
			else if (outcome == OptionsOutcome::Closed)
			{
				state.selectorOptionIndex = -1;
				ImGuiFullscreen::RequestFocusReset(3);
			}
		}
		if (closed)
			ImGui::CloseCurrentPopup();
		ImGui::EndPopup();
		// After an action another main window takes over, so its footer hints are not replaced
		// with the selector's.
		if (!closed)
			SetSelectorFooter();
	}
	ImGui::PopStyleVar(5);

	// selectorOpen is read again because an action above may have closed the selector and already
	// chosen the next window; LeaveSelector would then choose a second time.
	if (state.selectorOpen && (leave || !open || ImGuiFullscreen::IsBackRequested()))
		LeaveSelector();
}

void FullscreenUI::DoLoadState(std::string path, std::optional<std::int32_t> slot, bool backup)
{
	// The game path is copied while the task is being built, on the calling thread, since
	// ActOnEntry clears the selector state right after this call.
	Host::RunOnCPUThread([gamePath = State().selectorGamePath, path = std::move(path), slot, backup]() {
		if (VMManager::HasActiveVM())
		{
			Error error;
			// A failed load is reported and ends the task, so the disc is not swapped for a state
			// that was not loaded.
			if (!VMManager::LoadStateFileChecked(path, &error))
			{
				ReportStateLoadError(error.GetDescription(), slot, backup);
				return;
			}
			// A state of another listed game: its disc goes in too.
			if (!gamePath.empty() && gamePath != CdvdSourcePathFor(CdvdCurrentSourceType()))
				VMManager::SwapDisc(CdvdSourceType::Iso, gamePath);
			return;
		}
		// With no machine running, the listed game is booted straight into the chosen state.
		VMManager::VMBootParameters params;
		params.filename = gamePath;
		params.save_state = path;
		DoVMInitialize(params, false);
	});
}

void FullscreenUI::DoSaveState(std::int32_t slot)
{
	Host::RunOnCPUThread([slot]() {
		// The slot is captured by value in the callback too, so the error report does not depend
		// on this call's frame still existing.
		VMManager::SaveStateToSlot(slot, true, [slot](const std::string& error) { ReportStateSaveError(error, slot); });
	});
}
