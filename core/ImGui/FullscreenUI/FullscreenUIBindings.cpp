// Input bindings in the settings window: the binding row, the capture of the next input or chord
// through the input manager's hook, and the modal window that counts the capture down.

#include "core/ImGui/FullscreenUI/FullscreenUIBindingCapture.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettings.h"
#include "core/ImGui/FullscreenUI/Settings/FullscreenUISettingsState.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include "common/SettingsInterface.h"
#include "common/SmallString.h"
#include "common/Timer.h"
#include "core/Config/HostSettings.h"
#include "core/Config/INISettingsInterface.h"
#include "core/Config/TranslationCache.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/ImGuiClock.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/Input/InputManager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <optional>

namespace FullscreenUI
{
	bool BindingCapture::SameInput(InputBindingKey a, InputBindingKey b)
	{
		return a.MaskDirection() == b.MaskDirection();
	}

	bool BindingCapture::Feed(InputBindingKey key, float value)
	{
		// The history is kept for each exact key. The first value seen is stored once as the rest
		// position and never changed; later events only lower the minimum.
		auto history = std::find_if(m_history.begin(), m_history.end(), [key](const History& h) { return h.key == key; });
		if (history == m_history.end())
		{
			m_history.push_back({key, value, value});
			history = m_history.end() - 1;
		}
		else
		{
			history->minimum = std::min(history->minimum, value);
		}

		// Only an axis whose first value is above 0.5 counts as resting at its top. A first value
		// of exactly 0.5, or any button, takes the ordinary path.
		const bool reversed =
			key.source_subtype == static_cast<std::uint32_t>(InputSubclass::Axis) && history->initial > PressThreshold;
		const auto pressed =
			std::find_if(m_pressed.begin(), m_pressed.end(), [key](InputBindingKey p) { return SameInput(p, key); });
		if (pressed == m_pressed.end())
		{
			InputBindingKey stored = key;
			if (reversed)
			{
				// For a reversed axis the press test is turned round. With a trigger resting at
				// 1.0, the first event at 1.0 is ignored and a later 0.4 counts as the press.
				if (std::abs(value) >= PressThreshold)
					return false;
				stored.invert = 1;
				stored.modifier = static_cast<std::uint32_t>(InputModifier::None);
			}
			else
			{
				// An input that was held before the capture began and is now let go ends here: its
				// value is near 0 and it was never recorded as pressed, so it cannot complete the
				// capture.
				if (std::abs(value) < PressThreshold)
					return false;
				// The sign gives the direction to store: a stick at -0.7 is kept with Negate, one
				// at 0.7 with None.
				stored.invert = 0;
				stored.modifier =
					static_cast<std::uint32_t>(value < 0.0f ? InputModifier::Negate : InputModifier::None);
			}
			// A press never completes the capture, which is what makes chords possible. Hold one
			// button, press a second, and releasing either returns true with both in the list.
			m_pressed.push_back(stored);
			return false;
		}

		if (reversed)
		{
			// The axis counts as released once it is back within 0.25 of its first value. Starting
			// from 1.0, a value of 0.7 is still held and 0.8 is a release.
			if (history->initial - value > RestTolerance)
				return false;
			// Decided only at release, when the lowest point is known. A trigger that went from
			// 1.0 down to -1.0 and back is stored as a full axis; one that only reached 0.0 keeps
			// the modifier from its press.
			if (history->minimum <= FullSweepThreshold)
				pressed->modifier = static_cast<std::uint32_t>(InputModifier::FullAxis);
			return true;
		}
		return std::abs(value) < PressThreshold;
	}

	namespace
	{
		using Result = InputInterceptHook::CallbackResult;
		constexpr double kCaptureSeconds = 5.0;
		constexpr const char* kContext = "FullscreenUI";

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		// What the hook owns: the capture and where it goes. It lives as long as the hook does.
		struct CaptureJob
		{
			BindingCapture capture;
			InputBindingInfo::Type kind;
			std::string section;
			std::string key;
			bool game;
			bool done = false;
		};

		// The capture as the GS thread sees it: the kind (the front end's bindingCaptureKind, 0 while
		// idle) and copies of the texts for the window. The hook reports a commit through s_commit (1 base layer, 2 game file); the
		// GS thread sets the change flag and ends the capture on its next frame.
		std::atomic<std::uint8_t> s_commit{0};
		std::string s_section;
		std::string s_displayName;
		std::uint64_t s_startTicks = 0;

		// A binding row's press, started by the settings window once the settings lock is free.
		struct CaptureRequest
		{
			bool game;
			std::uint8_t kind;
			std::string section;
			std::string key;
			std::string displayName;
		};
		// Holds one request at most. DrawBindingButton fills it and StartRequestedInputBinding
		// takes it; a second press before then replaces the first.
		std::optional<CaptureRequest> s_request;

		Result CaptureHook(CaptureJob& job, InputBindingKey key, float value)
		{
			// Once a binding has been committed, further events must not reach the finished
			// capture or write the setting again.
			if (job.done)
				return Result::StopProcessing;
			// Held through the choice of the store and the write, so the game file cannot be
			// replaced between the two.
			const auto lock = Host::LockSettings();
			if (!job.capture.Feed(key, value))
				return Result::StopProcessing;
			job.done = true;
			// The game file is read under the settings lock, under which it is replaced.
			SettingsInterface* target = job.game && GameSettingsInterface() ? GameSettingsInterface() :
			                                                                    Host::Internal::BaseSettingsLayer();
			const std::vector<InputBindingKey>& keys = job.capture.Pressed();
			// The whole chord becomes one string, with the inputs in the order they were first
			// pressed.
			const std::string binding = InputManager::KeysToBindingString(job.kind, keys.data(), keys.size(), false);
			// A key the input manager cannot name would write an empty binding over the old one.
			if (target && !binding.empty())
			{
				target->SetStringValue(job.section.c_str(), job.key.c_str(), binding.c_str());
				// Published after the value is written, so a GS thread that sees the commit can
				// mark the store as changed at once.
				s_commit.store(IsEditingGameSettings(target) ? 2 : 1);
			}
			else
			{
				// The value 3 ends the capture without a write, so the GS thread sets no change
				// flag and the old binding stays.
				s_commit.store(3);
			}
			return Result::RemoveHookAndStop;
		}

		void ClearCaptureState()
		{
			// Zero is what marks the capture as idle. The hook and s_commit are left alone here,
			// so callers remove the hook and collect a commit first.
			State().bindingCaptureKind = 0;
			s_section.clear();
			s_displayName.clear();
		}

		// A commit the hook reported: the change flag of its store, then idle.
		bool FinishCommittedCapture()
		{
			// Reading and clearing in one step means a commit from the input side is handled
			// exactly once.
			const std::uint8_t commit = s_commit.exchange(0);
			if (commit == 0)
				return false;
			if (commit != 3)
				MarkSettingsChanged(EditedSettings(commit == 2));
			ClearCaptureState();
			return true;
		}

		const char* KindGlyph(InputBindingInfo::Type kind)
		{
			switch (kind)
			{
				case InputBindingInfo::Type::Button: return "\uF192";
				case InputBindingInfo::Type::Axis:
				case InputBindingInfo::Type::HalfAxis: return "\uF140";
				case InputBindingInfo::Type::Motor: return "\u221A";
				case InputBindingInfo::Type::Macro: return "\u235C";
				default: return nullptr;
			}
		}
	} // namespace

	namespace
	{
		void FormatBindingRowTitle(SmallStringBase& title, std::uint8_t kind, const char* displayName, const char* iconName,
			bool showKind)
		{
			// The row's own icon wins over the glyph of its kind. With showKind off, or for a kind
			// without a glyph, the title is the display name alone.
			const char* glyph = showKind ? (iconName ? iconName : KindGlyph(static_cast<InputBindingInfo::Type>(kind))) : nullptr;
			if (glyph)
				title.AppendFormatted("{} {}", glyph, displayName);
			else
				title.set_cstr(displayName);
		}
	} // namespace

	std::string BindingRowTitle(std::uint8_t kind, const char* displayName, const char* iconName, bool showKind)
	{
		SmallString<256> title;
		FormatBindingRowTitle(title, kind, displayName, iconName, showKind);
		return std::string(title.as_view());
	}

	std::uint8_t BindingCaptureKind()
	{
		return State().bindingCaptureKind;
	}

	void BeginInputBinding(SettingsInterface* bsi, std::uint8_t kind, std::string_view section, std::string_view key,
		std::string_view displayName)
	{
		if (State().bindingCaptureKind != 0)
		{
			// The old hook is gone once this returns: it runs under the mutex the removal takes.
			InputManager::RemoveBindingHook();
			// Collected before s_commit is reset below; otherwise a binding the old capture had
			// just written would never be marked as changed.
			FinishCommittedCapture();
			ClearCaptureState();
		}
		// Everything the window and the hook share is set before the hook is installed, because an
		// event may arrive as soon as it is.
		s_commit.store(0);
		s_section = section;
		s_displayName = displayName;
		s_startTicks = ImGuiClock::NowTicks();
		State().bindingCaptureKind = kind;

		// The job is shared, so any copies of the hook feed the same capture history.
		auto job = std::make_shared<CaptureJob>();
		job->kind = static_cast<InputBindingInfo::Type>(kind);
		job->section = section;
		job->key = key;
		// Only the choice of store is kept, not the pointer. The hook looks the interface up again
		// under the settings lock, since the game file may be replaced meanwhile.
		job->game = IsEditingGameSettings(bsi);
		InputManager::InstallBindingHook(
			[job = std::move(job)](InputBindingKey key, float value) { return CaptureHook(*job, key, value); });
	}

	void CancelInputBinding()
	{
		// A request that has not started yet is dropped too, even when no capture is running.
		s_request.reset();
		if (State().bindingCaptureKind == 0)
			return;
		// The hook goes first: after that no new commit can come, so the next call is sure to
		// collect the last one.
		InputManager::RemoveBindingHook();
		FinishCommittedCapture();
		ClearCaptureState();
	}

	void StartRequestedInputBinding()
	{
		if (!s_request)
			return;
		const CaptureRequest request = std::move(*s_request);
		// Cleared before the capture begins, so that one press starts one capture.
		s_request.reset();
		BeginInputBinding(EditedSettings(request.game), request.kind, request.section, request.key, request.displayName);
	}

	void DrawBindingButton(SettingsInterface* bsi, std::uint8_t kind, const char* section, const char* key,
		const char* displayName, const char* iconName, bool showKind)
	{
		SmallString<128> id;
		// The row's id comes from the setting's place and not its title, so rows with the same
		// display name stay distinct.
		id.AppendFormatted("{}/{}", section, key);
		SmallString<256> binding;
		bsi->LookupSmallStringValue(section, key, &binding);
		// Counted on the stored text, before it is formatted for display. A chord of two inputs
		// has one '&' and fits beside the title; three inputs have two and get a line of their
		// own.
		const bool twoLines = binding.tally_char('&') >= 2;

		float content = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
		if (twoLines)
			content += ImGuiFullscreen::LayoutScaled(4.0f) + ImGuiFullscreen::SlotLineHeight(FontSlot::Medium);
		// The text is measured in pixels while row heights are in layout units, hence the inverse
		// scale. At a scale of 2, 101 pixels give 50.5, rounded up to 51 units. The standard
		// height is the minimum, so larger fonts can only make the row grow.
		const float height = std::max(twoLines ? ImGuiFullscreen::MenuItemHeight : ImGuiFullscreen::DialogItemHeight,
			std::ceil(content * ImGuiFullscreen::InverseLayoutScale()));

		bool visible = false, hovered = false;
		ImVec2 min, max;
		const bool pressed = ImGuiFullscreen::ButtonRowFrameAt(id.c_str(), true, height, &visible, &hovered, &min, &max, 0,
			ImGuiFullscreen::RowHoverAlpha);
		if (!visible)
			return;

		InputManager::FormatBindingForDisplay(binding, !twoLines);
		SmallString<256> title;
		FormatBindingRowTitle(title, kind, displayName, iconName, showKind);

		const float titleLine = ImGuiFullscreen::SlotLineHeight(FontSlot::Large);
		// An unbound row has no '&' in its setting, so it takes the one-line form and shows "-".
		const char* value = binding.empty() ? (twoLines ? Tr("No Binding") : "-") : binding.c_str();
		ImGuiFullscreen::PushFontSlot(FontSlot::Large);
		if (!twoLines)
		{
			ImFont* font = ImGuiFullscreen::SlotFont(FontSlot::Large);
			const ImVec2 valueSize =
				font->CalcTextSizeA(ImGuiFullscreen::SlotSize(FontSlot::Large), FLT_MAX, 0.0f, value);
			// The title ends where the value begins, so a long title is cut off instead of running
			// under it. In a row 600 pixels wide with a value of 200, the title gets 400.
			const ImVec2 titleMax(max.x - valueSize.x, min.y + titleLine + ImGuiFullscreen::LayoutScaled(4.0f));
			const ImRect titleClip(min, titleMax);
			ImGuiFullscreen::DrawShadowedTextInRect(min, titleMax, title.c_str(), nullptr, nullptr, ImVec2(0.0f, 0.0f),
				&titleClip);
			const ImRect rowClip(min, max);
			ImGuiFullscreen::DrawShadowedTextInRect(min, max, value, nullptr, &valueSize, ImVec2(1.0f, 0.5f), &rowClip);
			ImGuiFullscreen::PopFontSlot();
		}
		else
		{
			const ImVec2 bandMax(max.x, min.y + titleLine + ImGuiFullscreen::LayoutScaled(4.0f));
			const ImRect band(min, bandMax);
			ImGuiFullscreen::DrawShadowedTextInRect(min, bandMax, title.c_str(), nullptr, nullptr, ImVec2(0.0f, 0.0f), &band);
			ImGuiFullscreen::PopFontSlot();
			ImGuiFullscreen::PushFontSlot(FontSlot::Medium);
			const ImVec2 restMin(min.x, bandMax.y);
			const ImRect rest(restMin, max);
			ImGuiFullscreen::DrawShadowedTextInRect(restMin, max, value, nullptr, nullptr, ImVec2(0.0f, 0.0f), &rest);
			ImGuiFullscreen::PopFontSlot();
		}
		// The frame above reported the row before its texts were known; this reports what it shows.
		if (ImGuiFullscreen::HasWidgetObserver())
		{
			ImGuiFullscreen::ReportWidget({ImGuiFullscreen::WidgetKind::RowFrame, title.as_view(), ImGui::GetItemID(),
				ImRect(min, max), true, true, hovered, pressed, value, {}, ImGui::GetCurrentWindow()->Name, 0.0f});
		}

		if (pressed)
		{
			// Started after the page, outside the settings lock: the hook's install takes the
			// input mutex, under which a running hook takes the settings lock.
			s_request = CaptureRequest{IsEditingGameSettings(bsi), kind, section, key, displayName};
			return;
		}
		if (!hovered)
			return;
		if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
			ImGuiCompat::IsKeyPressed(ImGuiCompat::GamepadKey::FaceLeft, false))
		{
			// The key is removed from its store, not set to an empty text, and the store is marked
			// as changed so that the removal is saved.
			bsi->DeleteValue(section, key);
			MarkSettingsChanged(bsi);
			return;
		}
		const char* glyph = "\u27F6";
		if (ImGuiFullscreen::IsGamepadNavigation())
			glyph = ImGuiFullscreen::ButtonGlyphsForLayout()[ImGuiManager::ButtonGlyphStyle() != 0 ? 3 : 2];
		const ImGuiFullscreen::FooterHint hint{glyph, Tr("Clear Binding")};
		ImGuiFullscreen::QueueFooterHints(std::span(&hint, 1));
	}

	void DrawInputBindingWindow()
	{
		// A commit seen here ends the capture, and the window is not drawn in that frame.
		if (State().bindingCaptureKind == 0 || FinishCommittedCapture())
			return;
		const double remaining =
			kCaptureSeconds - Stopwatch::TicksToSeconds(ImGuiClock::NowTicks() - s_startTicks);
		if (remaining <= 0.0)
		{
			InputManager::RemoveBindingHook();
			// A commit that beat the removal still counts.
			if (!FinishCommittedCapture())
				ClearCaptureState();
			return;
		}

		SmallString<128> title;
		title.AppendFormatted("{} {}", "\uF11B", Tr("Set Input Binding"));
		ImGui::SetNextWindowSize(ImVec2(ImGuiFullscreen::LayoutScaled(500.0f), 0.0f));
		ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		// The popup is found by its title, so this call and BeginPopupModal must be given the same
		// string.
		ImGui::OpenPopup(title.c_str());
		ImGuiFullscreen::PushFontSlot(FontSlot::Large);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ImGuiFullscreen::LayoutScaled(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGuiFullscreen::LayoutScaled(ImVec2(20.0f, 20.0f)));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImGuiFullscreen::LayoutScaled(ImVec2(15.0f, 10.0f)));
		// The window takes no mouse or navigation input, because the presses made now are meant
		// for the capture.
		if (ImGui::BeginPopupModal(title.c_str(), nullptr,
				ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs |
					ImGuiWindowFlags_NoNavFocus))
		{
			SmallString<256> text;
			text.AppendFormatted("{}", Host::TranslatedView(kContext, "Setting %s binding %s."));
			std::string line(text.as_view());
			// The placeholders are filled by text replacement, the section first and the display
			// name second. A translation that lacks one simply leaves that part out, where a
			// printf call would depend on the format being right.
			for (const std::string* part : {&s_section, &s_displayName})
			{
				const std::size_t at = line.find("%s");
				if (at != std::string::npos)
					line.replace(at, 2, *part);
			}
			// Passed as an argument and not as the format, so a percent sign in a name is shown as
			// it is.
			ImGui::TextWrapped("%s", line.c_str());
			ImGui::TextUnformatted(Tr("Push a controller button or axis now."));
			ImGui::NewLine();
			std::string countdown(Host::TranslatedView(kContext, "Timing out in %.0f seconds..."));
			SmallString<32> seconds;
			// Rounded to the nearest second: 4.6 seconds left reads as 5, and 0.4 as 0 just before
			// the time runs out.
			seconds.AppendFormatted("{:.0f}", remaining);
			if (const std::size_t at = countdown.find("%.0f"); at != std::string::npos)
				countdown.replace(at, 4, seconds.as_view());
			ImGui::TextUnformatted(countdown.c_str());
			ImGui::EndPopup();
		}
		// Outside the popup's block because the four style values and the font were pushed whether
		// or not the popup opened.
		ImGui::PopStyleVar(4);
		ImGuiFullscreen::PopFontSlot();
	}
} // namespace FullscreenUI
