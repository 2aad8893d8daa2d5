// The save-state list of the full-screen front end: the slots of one game with their screenshots,
// opened for the running game or a listed one, and the resume prompt the game list offers before
// a boot.

#include "core/ImGui/FullscreenUISaveStates.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GameList/GameList.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/FullscreenUIGameList.h"
#include "core/ImGui/FullscreenUIState.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>

using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::LayoutScaled;

namespace
{
	// Slots are numbered from 1 to this value, both included.
	constexpr std::int32_t kSlotCount = 10;
	// Lies outside 1 to kSlotCount, so PopulateStateList never lists the resume state among the
	// ordinary slots.
	constexpr std::int32_t kResumeSlot = -1;
	constexpr float kBriefSeconds = 10.0f;
	constexpr float kNoStatesSeconds = 5.0f;

	// Shared by the slot list and the resume prompt, which holds its single state as the first
	// entry. The entries own their preview textures, so emptying the list goes through
	// ReleaseEntries.
	std::vector<FullscreenUI::StateListEntry> s_entries;

	std::string_view Tr(std::string_view message)
	{
		return Host::TranslatedView("FullscreenUI", message);
	}

	// Textures of a discarded list go back to the device's pool at the next frame's start.
	void ReleaseEntries()
	{
		auto& release = FullscreenUI::State().textureReleaseList;
		for (FullscreenUI::StateListEntry& entry : s_entries)
		{
			// Moved out before the clear, because draw commands already recorded for this frame
			// may still refer to the texture and destroying it here would leave them a dead
			// handle.
			if (entry.preview)
				release.push_back(std::move(entry.preview));
		}
		s_entries.clear();
	}

	void ResetSelectorFlags()
	{
		FullscreenUI::FrontEndState& state = FullscreenUI::State();
		state.selectorOpen = false;
		state.selectorLoading = false;
		state.selectorResumeMode = false;
		// -1 stands for no entry, as 0 is a valid index.
		state.selectorOptionIndex = -1;
		state.selectorGamePath.clear();
	}

	// The screenshot in a texture of its own size. A size from the file beyond 4096 x 4096 or the
	// device's limit is refused like a failed upload.
	std::unique_ptr<GSTexture> LoadPreview(const std::string& path)
	{
		std::uint32_t width = 0, height = 0;
		std::vector<std::uint32_t> pixels;
		// A state without a readable screenshot simply has no preview; the message below is kept
		// for images that were read but could not be used.
		if (!SaveState_ExtractScreenshot(path, &width, &height, &pixels))
			return nullptr;

		// Without a device the limit is 0, so every size fails the test below and the null device
		// is never used to allocate.
		const std::uint32_t limit =
			std::min<std::uint32_t>(FullscreenUI::MaxPreviewSize, GSActiveDevice ? GSActiveDevice->MaxTextureSize() : 0);
		GSTexture* texture = nullptr;
		// The dimensions come from a file, so the pixel count is checked too: the upload reads
		// width x height pixels and would run past a shorter buffer. The product is widened first
		// so that it is not computed in 32 bits.
		if (width > 0 && height > 0 && width <= limit && height <= limit &&
			pixels.size() >= static_cast<std::size_t>(width) * height)
		{
			texture = GSActiveDevice->AllocateTexture(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1,
				GSTextureFormat::RGBA8, false);
			// The row pitch is in bytes, four for each RGBA8 pixel.
			if (texture && texture->Upload(GSRect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)},
							   pixels.data(), width * 4, 0))
			{
				return std::unique_ptr<GSTexture>(texture);
			}
		}
		// Refused sizes, failed allocations and failed uploads all end here; texture is non-null
		// only when the upload was what failed.
		Logging::InfoErrorPrintf("Failed to upload save state image to GPU");
		GSDevice::RecycleTexture(texture);
		return nullptr;
	}
} // namespace

std::span<FullscreenUI::StateListEntry> FullscreenUI::StateListEntries()
{
	return s_entries;
}

void FullscreenUI::FillEmptyStateListEntry(StateListEntry* entry, std::int32_t slot)
{
	// The format is a translation known only at run time, hence fmt::runtime; its placeholders are
	// not checked by the compiler.
	const std::string visible = fmt::format(fmt::runtime(Tr("Save Slot {0}")), slot);
	// ImGui hides what follows the two hashes but counts it in the ID, so the row shows "Save Slot
	// 3" while its label is "Save Slot 3##game_slot_3".
	entry->title = fmt::format("{}##game_slot_{}", visible, slot);
	entry->summary = Tr("No save present in this slot.");
	entry->path.clear();
	entry->timestamp = 0;
	entry->slot = slot;
	entry->preview.reset();
}

// True means that the state file exists, even if its preview could not be loaded. On false the
// entry is a complete empty slot, which the caller may show or drop.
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
	entry->title = fmt::format("{}##game_slot_{}", visible, slot);
	entry->summary = fmt::format(fmt::runtime(Tr("Saved {}")), FormatLocalTime(static_cast<std::time_t>(info.ModificationTime)).as_view());
	entry->timestamp = info.ModificationTime;
	entry->slot = slot;
	// Moved last, after the file query; the preview is therefore loaded through entry->path, since
	// the local string no longer holds the path.
	entry->path = std::move(path);
	entry->preview.reset();
	entry->preview = LoadPreview(entry->path);
	return true;
}

// Takes its mode from selectorLoading, so a caller must set that first. Loading lists only files
// that exist, backups included; saving lists all ten slots and no backups. With just slot 2 and
// its backup on disk, loading gives 2 entries and saving gives 10.
std::uint32_t FullscreenUI::PopulateStateList(std::string_view serial, std::uint32_t crc)
{
	ReleaseEntries();
	const bool loading = State().selectorLoading;
	for (std::int32_t slot = 1; slot <= kSlotCount; slot++)
	{
		StateListEntry entry;
		// The fill stands first so that it runs in both modes; when saving, its result is ignored
		// and an empty slot is listed as well.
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

void FullscreenUI::CloseStateSelector()
{
	ReleaseEntries();
	ResetSelectorFlags();
}

bool FullscreenUI::OpenStateSelectorForGame(const std::string& path)
{
	// Held to the end of the function, because the entry found is a pointer into the game list and
	// its serial and checksum are read while the slots are filled.
	auto lock = GameList::AcquireLock();
	if (const GameListEntry* entry = GameList::FindByPath(path))
	{
		// Must come before PopulateStateList, which reads it to choose between existing states and
		// all slots.
		State().selectorLoading = true;
		if (PopulateStateList(entry->serial, entry->crc) > 0)
		{
			FrontEndState& state = State();
			state.selectorOpen = true;
			state.selectorResumeMode = false;
			state.selectorGamePath = path;
			return true;
		}
	}
	ImGuiFullscreen::ShowBriefMessage("\uF0C7", std::string(Tr("No save states found.")), kNoStatesSeconds);
	return false;
}

bool FullscreenUI::OpenResumePromptForGame(const GameListEntry* entry)
{
	// Filled in a local first, so that a game without a resume state returns false and leaves the
	// current list and flags alone.
	StateListEntry resume;
	if (!FillStateListEntry(&resume, entry->serial, entry->crc, kResumeSlot, false))
		return false;

	// Clears the flags as well as the list, so it has to come before the new entry and the flags
	// set below.
	CloseStateSelector();
	s_entries.push_back(std::move(resume));
	FrontEndState& state = State();
	state.selectorGamePath = entry->path;
	state.selectorLoading = true;
	state.selectorOpen = true;
	state.selectorResumeMode = true;
	return true;
}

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
	// Asked for in every frame the prompt is up; the selector flags decide whether it is open.
	// ImGui finds the popup by this title, so BeginPopupModal must get the same string.
	ImGui::OpenPopup(title.c_str());
	ImGuiFullscreen::PushFontSlot(FontSlot::Large);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScaled(10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScaled(ImVec2(20.0f, 20.0f)));

	// Closing is only noted here and done after EndPopup, since CloseStateSelector destroys the
	// list element that the rows below still read.
	bool close = false;
	if (ImGui::BeginPopupModal(title.c_str(), nullptr,
			ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar))
	{
		const StateListEntry& entry = s_entries.front();
		// The text is a printf format: a translation must keep its one %s, which receives the
		// time.
		ImGui::TextWrapped(std::string(Tr("A resume save state created at %s was found.\n\nDo you want to load this save and "
										  "continue?")).c_str(),
			FormatLocalTime(static_cast<std::time_t>(entry.timestamp)).c_str());

		GSTexture* image = entry.preview ? entry.preview.get() : ImGuiFullscreen::PlaceholderTexture().get();
		const float height = LayoutScaled(250.0f);
		if (image)
		{
			// The height is fixed and the width follows the image's proportions: at a layout scale
			// of 1, a 640 x 480 image becomes about 333 x 250.
			const float width = height * static_cast<float>(image->Width()) / static_cast<float>(image->Height());
			const ImVec2 cursor = ImGui::GetCursorScreenPos();
			const ImVec2 min(cursor.x + (ImGui::GetContentRegionAvail().x - width) * 0.5f, cursor.y + LayoutScaled(20.0f));
			ImGui::GetWindowDrawList()->AddImage(image->HostHandle(), min, ImVec2(min.x + width, min.y + height),
				ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
				entry.preview ? IM_COL32_WHITE : ImGui::GetColorU32(theme.UIBackgroundTextColor));
		}
		// Drawing through the draw list does not move the cursor, so the space is skipped by hand:
		// 20 units above the image, 250 for it and 20 below. It is skipped even when there is no
		// image.
		ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height + LayoutScaled(40.0f));

		ImGuiFullscreen::BeginButtonList(0, 0.0f, ImGuiFullscreen::MenuItemPaddingX, ImGuiFullscreen::MenuItemPaddingY,
			ImGuiFullscreen::MenuItemHeight);
		// A copy, so that the boot calls below do not depend on the selector's state staying
		// unchanged.
		const std::string path = state.selectorGamePath;
		auto row = [](const char* icon, std::string_view text) {
			return ImGuiFullscreen::RowButtonTitleOnly(fmt::format("{} {}", icon, Tr(text)).c_str(), false, true,
				ImGuiFullscreen::DialogItemHeight, FontSlot::Large);
		};
		if (row("\uF04B", "Load State"))
		{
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
			// The game boots only once the file is gone. If removal fails, the prompt stays open
			// and the player can choose again.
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
	// Outside the popup's block, because the font and both style values were pushed before it and
	// must be popped even when the popup was not drawn.
	ImGui::PopStyleVar(2);
	ImGuiFullscreen::PopFontSlot();

	if (close)
	{
		CloseStateSelector();
		return;
	}
	SmallString<256> hints;
	FormatNavigationHints(hints, false);
	ImGuiFullscreen::SetFooterText(hints.as_view());
}
