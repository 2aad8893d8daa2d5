/*
 * Shows a window with the save state slots, their previews and ages, and loads or saves the slot
 * that is selected. Hotkey calls change the selected index and then either show a message or post
 * work to the GS thread, where Open fills the entries and the legend and Draw shows them until the
 * time runs out. Loading and saving are handed to the CPU thread with the slot number fixed at the
 * time of the call. Previews outlive the window: they are released by the next RefreshList, by
 * Clear or by DestroyTextures.
 */
#include "core/ImGui/SaveStateSelectorUI.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/HW/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/Input/InputManager.h"
#include "core/VMManager/SaveState.h"
#include "core/VMManager/VMManager.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace
{
	constexpr const char* kContext = "ImGuiOverlays";
	constexpr const char* kNoSaveImage = "fullscreenui/no-save.svg";
	constexpr float kScrollSeconds = 0.25f;
	constexpr float kHighlightSeconds = 0.15f;
	constexpr float kUnavailableMessageSeconds = 2.0f;
	constexpr float kSlotMessageSeconds = 2.5f;
	// Icons of the two messages (U+2364 and U+F002).
	constexpr const char* kUnavailableIcon = "\u2364";
	constexpr const char* kSlotMessageIcon = "\uF002";

	constexpr float kWindowWidth = 600.0f;
	constexpr float kWindowHeight = 430.0f;
	constexpr float kImageWidth = 128.0f;
	constexpr float kImageHeight = 96.0f;
	const ImVec4 kWindowBackground(0.11f, 0.15f, 0.17f, 0.8f);
	const ImVec4 kHighlightColour(0.22f, 0.30f, 0.34f, 0.9f);

	struct SlotEntry
	{
		std::string title;
		std::string summary;
		std::string fileName;
		// Owned; goes back to the device's pool.
		GSTexture* previewTexture = nullptr;
	};

	// A value gliding to a target: fast at first, settling within about half its duration.
	struct Animated
	{
		float current = 0.0f;
		float start = 0.0f;
		float target = 0.0f;
		float elapsed = 0.0f;
		float duration = 0.0f;

		// Leaves the duration at 0, which is allowed because current equals target: DrawList calls
		// Advance only while the two differ, and Restart sets a duration first. Calling Advance
		// straight after Reset would divide by zero.
		void Reset(float value) { *this = {value, value, value, 0.0f, 0.0f}; }
		void Restart(float from, float to, float seconds)
		{
			current = start = from;
			target = to;
			elapsed = 0.0f;
			duration = seconds;
		}
		float Advance(float deltaSeconds)
		{
			elapsed += deltaSeconds;
			// The share of the way covered: 0.8 after a quarter of the duration, 0.9875 after
			// half. The added 0.05 lets it reach 1 at about 0.54 of the duration; the exponential
			// alone would only creep towards the target.
			const float k = std::min(1.0f, 1.0f - std::exp2(-8.0f * elapsed / duration) + 0.05f);
			const float value = start + (target - start) * k;
			// Keeps rounding from carrying the value past either end.
			current = std::clamp(value, std::min(start, target), std::max(start, target));
			return current;
		}
	};

	// Indexes s_legend. The hotkey table in Open relies on this order, while DrawLegend has its
	// own.
	enum LegendText
	{
		LegendLoad,
		LegendSave,
		LegendPrevious,
		LegendNext,
		LegendClose,
		LegendCount
	};

	// The selected slot is written by the hotkey thread and read by the GS thread; everything
	// else belongs to the GS thread.
	std::atomic<std::int32_t> s_selected{0};
	// A plain bool without a lock: changes go through the GS thread, which is why Dismiss hands
	// DismissNow over instead of calling it.
	bool s_shown = false;
	float s_openTimer = 0.0f;
	float s_openDuration = 0.0f;
	std::array<SlotEntry, SaveStateSelectorUI::SlotCount> s_entries;
	std::array<std::string, LegendCount> s_legend;
	Animated s_scroll;
	Animated s_highlight;
	// 0 means the real clock, so a test cannot set the time to 0 itself.
	std::time_t s_nowForTest = 0;

	std::string_view Tr(std::string_view text)
	{
		return Host::TranslatedView(kContext, text);
	}

	// Also called for entries without a preview, where the pointer passed on is null. Setting it
	// to null afterwards keeps a second release, such as DestroyTextures after Clear, from
	// returning the same texture twice.
	void ReleasePreview(SlotEntry& entry)
	{
		GSDevice::RecycleTexture(entry.previewTexture);
		entry.previewTexture = nullptr;
	}

	// On the GS thread while it runs: a frame there may be drawing the legend.
	void DismissNow()
	{
		s_shown = false;
		for (std::string& text : s_legend)
			text.clear();
	}

	std::time_t Now()
	{
		return s_nowForTest != 0 ? s_nowForTest : std::time(nullptr);
	}

	// The preview of a state file: its screenshot uploaded into a texture of its size.
	GSTexture* LoadPreview(const std::string& path)
	{
		std::uint32_t width = 0, height = 0;
		std::vector<std::uint32_t> pixels;
		if (!SaveState_ExtractScreenshot(path, &width, &height, &pixels))
			return nullptr;

		GSTexture* texture = GSActiveDevice ?
			GSActiveDevice->AllocateTexture(static_cast<int32_t>(width), static_cast<int32_t>(height), 1,
				GSTextureFormat::RGBA8, false) :
			nullptr;
		// The row pitch is width * 4 because each RGBA8 pixel is one 32-bit value, with no padding
		// between rows.
		if (texture && texture->Upload(GSRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)}, pixels.data(),
						   width * 4, 0))
			return texture;

		Logging::InfoErrorPrintf("Failed to upload save state image to GPU");
		// The texture still belongs to this function here, so it goes back to the pool before null
		// is returned.
		GSDevice::RecycleTexture(texture);
		return nullptr;
	}

	void StepSlot(std::int32_t delta, bool openSelector)
	{
		const std::int32_t slot = s_selected.load();
		// Adding SlotCount before the remainder keeps the index from going negative: a step of -1
		// from 0 gives SlotCount - 1, and a step of 1 from there gives 0.
		s_selected.store((slot + delta + SaveStateSelectorUI::SlotCount) % SaveStateSelectorUI::SlotCount);
		if (!openSelector)
		{
			SaveStateSelectorUI::ShowSlotOSDMessage();
			return;
		}
		// An open window is not refreshed by a step: it only moves its highlight and restarts its
		// five seconds.
		MTGS::PostToGSThread([]() {
			if (!s_shown)
				SaveStateSelectorUI::Open(SaveStateSelectorUI::DefaultOpenSeconds);
			s_openTimer = 0.0f;
		});
	}

	// Loads the selected slot (or its backup) on the CPU thread without waiting for it.
	void LoadSlot(bool backup)
	{
		// Slots are numbered from 1 outside this selector, while s_selected counts from 0. The
		// number is taken now and copied into the task, so a later step cannot change which slot
		// is loaded.
		const std::int32_t slot = s_selected.load() + 1;
		Host::RunOnCPUThread([slot, backup]() {
			Error error;
			if (!VMManager::LoadStateSlot(slot, backup, &error))
				FullscreenUI::ReportStateLoadError(error.GetDescription(), slot, backup);
		});
		SaveStateSelectorUI::Dismiss();
	}

	// The entry's three texts from the cursor down, one line each.
	void DrawRowTexts(const SlotEntry& entry, float scale)
	{
		// Writes to the draw list directly, which does not move the ImGui cursor; DrawList
		// reserves the space of the row itself.
		ImDrawList* list = ImGui::GetWindowDrawList();
		const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
		ImVec2 position = ImGui::GetCursorScreenPos();
		const float lineHeight = ImGui::GetTextLineHeightWithSpacing();
		OverlayDrawing::Text(list, ImGui::GetFont(), ImGui::GetFontSize(), position, colour, entry.title);
		position.y += lineHeight;
		OverlayDrawing::Text(list, ImGui::GetFont(), ImGui::GetFontSize(), position, colour, entry.summary);
		position.y += lineHeight;
		OverlayDrawing::Text(list, ImGuiManager::OverlayFont(), std::ceil(12.0f * scale), position, colour, entry.fileName);
	}

	void DrawList(float scale, float u)
	{
		const ImVec2 imageSize(kImageWidth * scale, kImageHeight * scale);
		// Requested at the size it is shown in, and shared by the rows without a preview.
		GSTexture* const noSaveImage = ImGuiFullscreen::SvgTextureForSize(kNoSaveImage,
			static_cast<std::uint32_t>(imageSize.x), static_cast<std::uint32_t>(imageSize.y));
		const float rowWidth = std::floor(kWindowWidth * scale - 2.0f * u - ImGui::GetStyle().ScrollbarSize);
		// The image with a gap of u above and below: 96 + 20 = 116 at a scale of 1, so row 2
		// starts at 232. Rounded down, so that rows begin at whole pixels of the content.
		const float rowHeight = std::floor(kImageHeight * scale + 2.0f * u);
		// The image plus a gap of u on either side, 148 at a scale of 1.
		const float textIndent = kImageWidth * scale + 2.0f * u;
		const float delta = ImGui::GetIO().DeltaTime;
		const std::int32_t selected = s_selected.load();

		for (std::int32_t i = 0; i < SaveStateSelectorUI::SlotCount; i++)
		{
			const SlotEntry& entry = s_entries[i];
			const float rowTop = static_cast<float>(i) * rowHeight;

			if (i == selected)
			{
				ImGui::SetCursorPosY(rowTop);
				const ImVec2 p = ImGui::GetCursorScreenPos();
				const ImVec2 clipMin = ImGui::GetWindowDrawList()->GetClipRectMin();
				const ImVec2 clipMax = ImGui::GetWindowDrawList()->GetClipRectMax();
				const float scroll = ImGui::GetScrollY();
				// Scrolls only if the selected row is cut off at the top or the bottom, and just
				// far enough to show it.
				if (p.y < clipMin.y || p.y + rowHeight > clipMax.y)
				{
					// The result stays the same while the list moves: a row ending 40 below the
					// clip at scroll 100 gives 140, and at scroll 120 it ends 20 below and gives
					// 140 again. The check below therefore does not restart a glide that is under
					// way.
					const float target = p.y < clipMin.y ? scroll - (clipMin.y - p.y) : scroll + (p.y + rowHeight - clipMax.y);
					if (target != s_scroll.target)
						s_scroll.Restart(scroll, target, kScrollSeconds);
				}
				if (s_scroll.current != s_scroll.target)
					ImGui::SetScrollY(s_scroll.Advance(delta));

				// The target is a position on the screen, so both a new selection and scrolling
				// move it. The glide goes on from where the box is now, which avoids a jump when
				// steps follow quickly.
				if (p.y != s_highlight.target)
					s_highlight.Restart(s_highlight.current, p.y, kHighlightSeconds);
				const float y = s_highlight.current != s_highlight.target ? s_highlight.Advance(delta) : p.y;
				// Drawn before the image and the texts of this row, so that they lie on top of it.
				OverlayDrawing::FilledBox(ImGui::GetWindowDrawList(), ImVec2(p.x, y), ImVec2(p.x + rowWidth, y + rowHeight),
					ImGui::GetColorU32(kHighlightColour), u);
			}

			if (GSTexture* image = entry.previewTexture ? entry.previewTexture : noSaveImage)
			{
				ImGui::SetCursorPos(ImVec2(u, rowTop + u));
				ImGui::Image(image->HostHandle(), imageSize);
			}

			// Goes back to the top of the row, because the image has moved the cursor below
			// itself.
			ImGui::SetCursorPosY(rowTop + u);
			ImGui::Indent(textIndent);
			DrawRowTexts(entry, scale);
			ImGui::Unindent(textIndent);
			ImGui::SetCursorPosY(rowTop);
			// Declares the row so that the list's content covers every row.
			ImGui::Dummy(ImVec2(rowWidth, rowHeight));
		}
	}

	void DrawLegend(float u)
	{
		ImGui::SetCursorPosX(u);
		if (!ImGui::BeginTable("table", 2, 0))
			return;
		// Filled row by row into two columns: Load and Previous, Save and Next, then Close alone.
		// Load and Save thus stand below each other.
		for (const LegendText cell : {LegendLoad, LegendPrevious, LegendSave, LegendNext, LegendClose})
		{
			ImGui::TableNextColumn();
			ImGui::TextUnformatted(s_legend[cell].c_str());
		}
		// ImGui allows this call only after BeginTable returned true, hence the early return
		// above.
		ImGui::EndTable();
	}
} // namespace

// Has to run on the GS thread, as it changes the entries and creates textures. For a window
// already shown it only restarts the time with the new duration; list and legend stay as they are.
void SaveStateSelectorUI::Open(float duration)
{
	const std::string serial = VMManager::CopyDiscSerial();
	if (serial.empty())
	{
		Host::QueueIconOSDMessage("SaveStateSelectorUIUnavailable", kUnavailableIcon,
			Tr("Save state selector is unavailable without a valid game serial."), kUnavailableMessageSeconds);
		return;
	}

	s_openTimer = 0.0f;
	s_openDuration = duration;
	if (s_shown)
		return;

	s_scroll.Reset(0.0f);
	s_highlight.Reset(0.0f);
	s_shown = true;
	RefreshList(serial, VMManager::DiscCrc());

	// In the order of LegendText, since the index is used for s_legend. The first text is the key
	// read from the "Hotkeys" section, the second the label to translate.
	static constexpr std::array<std::pair<const char*, const char*>, LegendCount> hotkeys = {{
		{"LoadStateFromSlot", "Load"},
		{"SaveStateToSlot", "Save"},
		{"PreviousSaveStateSlot", "Select Previous"},
		{"NextSaveStateSlot", "Select Next"},
		{"OpenPauseMenu", "Close Menu"},
	}};
	for (std::size_t i = 0; i < hotkeys.size(); i++)
	{
		const auto binding = Host::ReadEffectiveSmallString("Hotkeys", hotkeys[i].first);
		s_legend[i] = FormatLegendEntry(binding.as_view(), Tr(hotkeys[i].second));
	}
}

void SaveStateSelectorUI::RefreshList(std::string_view serial, std::uint32_t crc)
{
	// All old previews are released before new ones are loaded. This also leaves the pointer null
	// for slots that have no file now.
	for (SlotEntry& entry : s_entries)
		ReleasePreview(entry);

	for (std::int32_t slot = 1; slot <= SlotCount; slot++)
	{
		SlotEntry& entry = s_entries[slot - 1];
		const std::string path = VMManager::SlotFileName(serial, crc, slot, false);
		// fmt::runtime is needed because the translated format is known only at run time. A
		// translation has to keep to the arguments passed here, or fmt reports a format error.
		entry.title = fmt::format(fmt::runtime(Tr("Save Slot {0}")), slot);
		entry.fileName = std::string(Path::FileNameOf(path));

		FileStatInfo info;
		if (!path.empty() && FileSystem::QueryFileInfo(path, &info))
		{
			entry.summary = FormatSaveAge(static_cast<std::time_t>(info.ModificationTime));
			entry.previewTexture = LoadPreview(path);
		}
		else
		{
			entry.summary = std::string(Tr("No save present in this slot"));
		}
	}
}

bool SaveStateSelectorUI::IsShown()
{
	return s_shown;
}

void SaveStateSelectorUI::Dismiss()
{
	// Handed over because DismissNow clears the legend strings, which Draw reads on that thread.
	MTGS::RunOnGSThread(&DismissNow);
}

// Works on the entries directly, where Clear goes through RunOnGSThread, so it has to be called on
// the GS thread. Previews are released after the window is hidden.
void SaveStateSelectorUI::DestroyTextures()
{
	DismissNow();
	for (SlotEntry& entry : s_entries)
		ReleasePreview(entry);
}

void SaveStateSelectorUI::Clear()
{
	// A frame on the GS thread may be drawing the entries: they change there.
	MTGS::RunOnGSThread([]() {
		for (SlotEntry& entry : s_entries)
		{
			ReleasePreview(entry);
			entry.title.clear();
			entry.summary.clear();
			entry.fileName.clear();
		}
	});
	s_selected.store(0);
}

void SaveStateSelectorUI::SelectNextSlot(bool openSelector)
{
	StepSlot(1, openSelector);
}

void SaveStateSelectorUI::SelectPreviousSlot(bool openSelector)
{
	StepSlot(-1, openSelector);
}

std::int32_t SaveStateSelectorUI::SelectedSlot()
{
	return s_selected.load();
}

void SaveStateSelectorUI::ShowSlotOSDMessage()
{
	// Reads the selection again, so StepSlot must store the new index before it calls this.
	const std::int32_t slot = s_selected.load() + 1;
	const std::string path = VMManager::SlotFileName(VMManager::CopyDiscSerial(), VMManager::DiscCrc(), slot, false);
	FileStatInfo info;
	const std::string date = !path.empty() && FileSystem::QueryFileInfo(path, &info) ?
		FormatSaveAge(static_cast<std::time_t>(info.ModificationTime)) :
		std::string(Host::TranslatedView("Hotkeys", "no save yet"));
	Host::QueueIconOSDMessage("ShowSlotOSDMessage", kSlotMessageIcon,
		fmt::format(fmt::runtime(Host::TranslatedView("Hotkeys", "Save slot {0} selected ({1}).")), slot, date),
		kSlotMessageSeconds);
}

void SaveStateSelectorUI::LoadCurrentSlot()
{
	LoadSlot(false);
}

void SaveStateSelectorUI::LoadCurrentBackupSlot()
{
	LoadSlot(true);
}

void SaveStateSelectorUI::SaveCurrentSlot()
{
	const std::int32_t slot = s_selected.load() + 1;
	Host::RunOnCPUThread([slot]() {
		// The callback carries its own copy of the slot, so an error names the slot that was being
		// saved even if the selection has moved on.
		VMManager::SaveStateToSlot(slot, true, [slot](const std::string& error) {
			FullscreenUI::ReportStateSaveError(error, slot);
		});
	});
	Dismiss();
}

void SaveStateSelectorUI::Draw()
{
	if (!s_shown)
		return;

	const float scale = ImGuiManager::ScaleFactor();
	const float u = 10.0f * scale;
	constexpr ImGuiWindowFlags kListFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMouseInputs |
		ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, u);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(u, u));
	ImGui::PushStyleColor(ImGuiCol_WindowBg, kWindowBackground);
	ImGui::SetNextWindowSize(ImVec2(kWindowWidth * scale, kWindowHeight * scale), ImGuiCond_Always);
	// The pivot of 0.5 puts the middle of the window, not its corner, at the middle of the
	// display.
	ImGui::SetNextWindowPos(ImVec2(ImGuiManager::DisplayWidth() * 0.5f, ImGuiManager::DisplayHeight() * 0.5f),
		ImGuiCond_Always, ImVec2(0.5f, 0.5f));

	if (ImGui::Begin("##save_state_selector", nullptr, kListFlags | ImGuiWindowFlags_NoScrollbar))
	{
		// The negative height leaves that much room below the list: four text lines for the
		// legend.
		if (ImGui::BeginChild("##item_list", ImVec2(0.0f, -4.0f * ImGui::GetTextLineHeightWithSpacing()), false,
				kListFlags | ImGuiWindowFlags_NoBackground))
			DrawList(scale, u);
		// ImGui wants EndChild, and End below, whatever the matching Begin returned, so both stand
		// outside the conditions.
		ImGui::EndChild();

		if (ImGui::BeginChild("##legend", ImVec2(0.0f, 0.0f), false,
				kListFlags | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar))
			DrawLegend(u);
		ImGui::EndChild();
	}
	ImGui::End();
	// The counts match the two style variables and the one colour pushed above; a push added there
	// needs its pop here.
	ImGui::PopStyleVar(2);
	ImGui::PopStyleColor(1);

	// Counted after drawing, so the window is shown for at least one frame, however short its
	// duration.
	s_openTimer += ImGui::GetIO().DeltaTime;
	if (s_openTimer >= s_openDuration)
		DismissNow();
}

std::string SaveStateSelectorUI::FormatLegendEntry(std::string_view binding, std::string_view label)
{
	SmallString<256> text(binding);
	// Rewrites the binding in place into its display form. If nothing is left, the entry reads
	// "Empty - Load", so the action stays in the legend without a key.
	InputManager::FormatBindingForDisplay(text, true);
	if (text.empty())
		return fmt::format("{} - {}", Tr("Empty"), label);
	return fmt::format("{} - {}", text.as_view(), label);
}

std::string SaveStateSelectorUI::FormatSaveAge(std::time_t modificationTime)
{
	std::tm saved = {};
	// The reentrant form matters: RefreshList gets here on the GS thread and ShowSlotOSDMessage on
	// the thread of its caller.
	localtime_r(&modificationTime, &saved);
	// mktime may change the structure it is given, so it gets a copy and saved stays as it is for
	// the texts below.
	std::tm copy = saved;
	const std::int64_t age = static_cast<std::int64_t>(Now() - std::mktime(&copy));

	if (age < 0)
		return fmt::format(fmt::runtime(Tr("Saved in the future at {0:%H:%M} on {0:%a} {0:%Y/%m/%d}")), saved);
	// From here the largest unit is tested first, and parts below it are cut off: 90000 s is "1
	// days", 7500 s is 2 hours and (7500 / 60) % 60 = 5 minutes, 119 s is 1 minute. Ages from 0 to
	// 4 s fall through to "just now".
	if (age >= 86400)
		return fmt::format(fmt::runtime(Tr("Saved {0} days ago at {1:%H:%M} on {1:%a} {1:%Y/%m/%d}")), age / 86400, saved);
	if (age >= 3600)
		return fmt::format(fmt::runtime(Tr("Saved {0} hours, {1} minutes ago at {2:%H:%M}")), age / 3600, (age / 60) % 60,
			saved);
	if (age >= 60)
		return fmt::format(fmt::runtime(Tr("Saved {0} minutes ago at {1:%H:%M}")), age / 60, saved);
	if (age >= 5)
		return fmt::format(fmt::runtime(Tr("Saved {} seconds ago")), age);
	return std::string(Tr("Saved just now"));
}

void SaveStateSelectorUI::SetCurrentTimeForTest(std::time_t now)
{
	s_nowForTest = now;
}

SaveStateSelectorUI::EntryView SaveStateSelectorUI::EntryForTest(std::int32_t index)
{
	const SlotEntry& entry = s_entries[static_cast<std::size_t>(index)];
	return {entry.title, entry.summary, entry.fileName, entry.previewTexture != nullptr};
}

float SaveStateSelectorUI::HighlightYForTest()
{
	return s_highlight.current;
}

float SaveStateSelectorUI::ScrollYForTest()
{
	return s_scroll.current;
}
