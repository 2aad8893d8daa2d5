// The achievements login window: user name and password typed on the GS thread, the login handed
// to the CPU thread with copies of both, then the questions about enabling tracking and hardcore
// mode. The task and the window share two atomic flags; the password never outlives its use: the
// task's copy and the window's buffer are wiped whole, and so is ImGui's edit copy.

#include "core/ImGui/FullscreenUI/Settings/FullscreenUIAchievements.h"

#include "common/Error.h"
#include "core/Achievements/Achievements.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"
#include "core/HW/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace FullscreenUI
{
	namespace
	{
		constexpr const char* kContext = "FullscreenUI";
		constexpr const char* kSection = "Achievements";
		constexpr const char* kPopup = "RetroAchievements";
		constexpr const char* kIconPath = "icons/ra-icon.svg";
		constexpr const char* kIconFailure = "\uF071";
		constexpr const char* kYes = "\uF00C Yes";
		constexpr const char* kNo = "\uF00D No";
		constexpr float kToastSeconds = 10.0f;
		// ImGui counts the terminator in a buffer's size, so a field takes at most 255 bytes of
		// text, fewer characters when the name or password holds multi-byte UTF-8.
		constexpr std::size_t kFieldBytes = 256;

		constexpr float kWindowUnits = 420.0f;
		constexpr float kMinimumWindowPixels = 300.0f;
		constexpr float kWindowRounding = 8.0f;
		constexpr float kWindowPadding = 24.0f;
		constexpr float kIconUnits = 24.0f;
		// The icon's drawing is this much wider than high.
		constexpr float kIconAspect = 1.8181819f;
		constexpr float kHeaderGapUnits = 10.0f;
		constexpr float kFieldRounding = 6.0f;
		constexpr float kFieldPaddingX = 12.0f;
		constexpr float kFieldPaddingY = 10.0f;
		constexpr float kButtonGapUnits = 12.0f;
		constexpr float kButtonUnits = 36.0f;
		constexpr float kMinimumButtonPixels = 28.0f;
		constexpr std::uint8_t kFocusOpen = 1;
		constexpr std::uint8_t kFocusClosed = 2;

		const ImVec4 kPopupBackground(0.13f, 0.13f, 0.13f, 0.95f);
		const ImVec4 kPromptColour(0.8f, 0.8f, 0.8f, 1.0f);
		const ImVec4 kLoggingInColour(0.7f, 0.7f, 0.7f, 1.0f);
		const ImVec4 kSuccessColour(0.35f, 0.9f, 0.35f, 1.0f);

		struct ButtonColours
		{
			ImVec4 button, hovered, active;
		};
		const ButtonColours kBlue{{0.2f, 0.5f, 0.9f, 1.0f}, {0.3f, 0.6f, 1.0f, 1.0f}, {0.1f, 0.4f, 0.8f, 1.0f}};
		// The same grey for all three states, so that a Login button that can't act yet shows no
		// reaction to the pointer.
		const ButtonColours kGrey{{0.3f, 0.3f, 0.3f, 1.0f}, {0.3f, 0.3f, 0.3f, 1.0f}, {0.3f, 0.3f, 0.3f, 1.0f}};
		const ButtonColours kCancelGrey{{0.4f, 0.4f, 0.4f, 1.0f}, {0.5f, 0.5f, 0.5f, 1.0f}, {0.3f, 0.3f, 0.3f, 1.0f}};

		using Field = std::array<char, kFieldBytes>;

		// Through a volatile pointer, so that the compiler keeps the stores to memory that is about
		// to be freed or left alone.
		void Wipe(void* data, std::size_t size)
		{
			// A plain memset before a free may be dropped as a dead store; each volatile write
			// must be carried out.
			volatile char* bytes = static_cast<volatile char*>(data);
			for (std::size_t i = 0; i < size; i++)
				bytes[i] = 0;
		}

		// The window's whole state between frames. Whether it is open is not kept here but in
		// State().achievementsLoginOpen.
		struct LoginWindow
		{
			// Written by the login task on the CPU thread while the GS thread draws.
			std::atomic<bool> loggingIn{false};
			// Set by RunLogin on success, cleared when a login starts and when the window opens or
			// closes. While it is set, the form is locked and "Dismiss" takes the place of
			// "Cancel".
			std::atomic<bool> loggedIn{false};
			// GS thread only.
			Field username{};
			Field password{};
			// The password field's ImGui id, taken anew on each DrawFields. Before the first draw
			// it is 0, which WipeEditCopy takes as nothing to wipe.
			ImGuiID passwordId = 0;
			bool headerIcon = false;
			std::string status;
		};

		// One instance, built on first use and kept until the program exits, so the reference
		// RunLogin takes on the CPU thread stays valid even if the window has been closed
		// meanwhile.
		LoginWindow& Window()
		{
			static LoginWindow window;
			return window;
		}

		// What the task logs in with: its own copies, the password wiped when the last holder lets
		// go (the function the CPU thread runs may be copied; they share this).
		struct LoginRequest
		{
			Field username{};
			Field password{};
			~LoginRequest() { Wipe(password.data(), password.size()); }
		};

		const char* Tr(std::string_view text)
		{
			return Host::TranslatedCText(kContext, text);
		}

		// Callers pass title and message as English source text, since the translation happens
		// here; the two button labels go through untranslated.
		void ShowYesNo(const char* title, const char* message, ImGuiFullscreen::ConfirmMessageDialogCallback callback)
		{
			ImGuiFullscreen::ShowConfirmDialog(Tr(title), Tr(message), std::move(callback), true, kYes, kNo);
		}

		// ImGui keeps its own copy of the field being edited (and of its text when editing began).
		void WipeEditCopy(ImGuiID id)
		{
			ImGuiContext* context = ImGui::GetCurrentContext();
			// InputTextState belongs to the field edited last, and its id remains after that field
			// loses focus. A match therefore also covers a password field the user has already
			// left; if the user name was edited last, there is nothing of the password here.
			if (!context || id == 0 || context->InputTextState.ID != id)
				return;
			ImGuiInputTextState& state = context->InputTextState;
			// TextW holds wide characters, so its element count is turned into bytes; the two
			// UTF-8 buffers below count bytes already.
			Wipe(state.TextW.Data, static_cast<std::size_t>(state.TextW.Size) * sizeof(ImWchar));
			Wipe(state.TextA.Data, static_cast<std::size_t>(state.TextA.Size));
			Wipe(state.InitialTextA.Data, static_cast<std::size_t>(state.InitialTextA.Size));
			state.CurLenW = 0;
			state.CurLenA = 0;
			// An active field goes on editing ImGui's own copy and writes it back to the caller's
			// buffer, so the field must also stop being active once its text is gone.
			if (context->ActiveId == id)
				ImGui::ClearActiveID();
		}

		void WipePassword(LoginWindow& window)
		{
			Wipe(window.password.data(), window.password.size());
			WipeEditCopy(window.passwordId);
		}

		// Must run between BeginPopupModal and EndPopup, because CloseCurrentPopup acts on the
		// popup being drawn; DrawButtons calls it there. The open flag has to be cleared as well,
		// or the next frame would find the popup closed and open it again.
		void CloseWindow(LoginWindow& window)
		{
			State().achievementsLoginOpen = false;
			window.loggingIn.store(false);
			window.loggedIn.store(false);
			Wipe(window.username.data(), window.username.size());
			WipePassword(window);
			ImGuiFullscreen::RequestFocusReset(kFocusClosed);
			ImGui::CloseCurrentPopup();
		}

		// CPU thread.
		void RunLogin(const LoginRequest& request)
		{
			LoginWindow& window = Window();
			Error error;
			const bool success = Achievements::LoginWithPassword(request.username.data(), request.password.data(), &error);
			// Logged in is set before logging in is cleared: no frame sees the form ready for a
			// second login in between.
			if (success)
				window.loggedIn.store(true);
			// After a failure this is the only flag that changes: the fields unlock with name and
			// password still in them, so the user can correct a typo and try again.
			window.loggingIn.store(false);
			if (!success)
			{
				std::string message = fmt::format(
					fmt::runtime(Tr("Login failed.\nError: {}\n\nPlease check your username and password, and try again.")),
					error.GetDescription());
				// The text is formatted here, while the local error still exists, and the task
				// owns the finished string. The lambda is mutable so that it can move that string
				// on into the toast.
				MTGS::PostToGSThread([message = std::move(message)]() mutable {
					ImGuiFullscreen::ShowBriefMessage(kIconFailure, std::move(message), kToastSeconds);
				});
			}
		}

		void StartLogin(LoginWindow& window)
		{
			// Set on the GS thread before the task is queued, so that the next frame already draws
			// the locked form, however late the CPU thread gets to the login. It also keeps a
			// second press from queuing another login.
			window.loggingIn.store(true);
			window.loggedIn.store(false);
			auto request = std::make_shared<LoginRequest>();
			// Both arrays are copied whole, so the task reads nothing that the GS thread may edit
			// or wipe while the login runs.
			request->username = window.username;
			request->password = window.password;
			Host::RunOnCPUThread([request]() { RunLogin(*request); });
		}

		// After "Dismiss": tracking must be on for the login to matter, then hardcore mode.
		void AskFollowUp()
		{
			if (Host::ReadBaseBool(kSection, "Enabled", false))
			{
				OfferHardcoreMode();
				return;
			}
			// A no ends the chain here and hardcore mode is never offered; a yes leads on to
			// OfferHardcoreMode, which may in turn lead to AskHardcoreReset.
			ShowYesNo("Enable Achievements",
				"Achievement tracking is not currently enabled. Your login will have no effect until after tracking is "
				"enabled.\n\nDo you want to enable tracking now?",
				[](bool yes) {
					if (!yes)
						return;
					// Stored and flushed before the apply task is queued, so that the task finds
					// the new value.
					Host::WriteBaseBool(kSection, "Enabled", true);
					Host::FlushBaseSettings();
					Host::RunOnCPUThread([]() { VMManager::ApplySettingsAndReport(); });
					OfferHardcoreMode();
				});
		}

		// The text fields and buttons are plain ImGui items; tests see them through the widget log.
		void ReportItem(ImGuiFullscreen::WidgetKind kind, std::string_view label, std::string_view value, bool enabled,
			bool pressed)
		{
			if (!ImGuiFullscreen::HasWidgetObserver())
				return;
			// Describes the item submitted last, so ReportItem must follow its widget before
			// another item is submitted. The EndDisabled and PopStyleColor calls that Button makes
			// in between submit none.
			const ImGuiLastItemData& item = GImGui->LastItemData;
			ImGuiFullscreen::ReportWidget({kind, label, item.ID, item.Rect, enabled, true,
				(item.StatusFlags & ImGuiItemStatusFlags_HoveredRect) != 0, pressed, value, {},
				ImGui::GetCurrentWindow()->Name, 0.0f});
		}

		bool Button(const char* label, const ButtonColours& colours, const ImVec2& size, bool enabled = true)
		{
			ImGui::PushStyleColor(ImGuiCol_Button, colours.button);
			ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colours.hovered);
			ImGui::PushStyleColor(ImGuiCol_ButtonActive, colours.active);
			ImGui::BeginDisabled(!enabled);
			const bool pressed = ImGui::Button(label, size);
			ImGui::EndDisabled();
			ImGui::PopStyleColor(3);
			// Free-standing buttons report as the layer's free-standing button kind.
			ReportItem(ImGuiFullscreen::WidgetKind::CornerIconButton, label, {}, enabled, pressed);
			return pressed && enabled;
		}

		void DrawHeader(LoginWindow& window, float scale)
		{
			// Pushed before CalcTextSize, which measures with the current font; otherwise the
			// title would be centred by the wrong width.
			ImGuiFullscreen::PushFontSlot(ImGuiFullscreen::FontSlot::Large);
			// Rounded up to whole pixels: at scale 1.5 the icon is 36 pixels high and 36 *
			// 1.8181819, about 65.5, wide.
			const float iconHeight = std::ceil(kIconUnits * scale);
			const ImVec2 iconSize(iconHeight * kIconAspect, iconHeight);
			GSTexture* icon = ImGuiFullscreen::SvgTextureForSizeAsync(kIconPath, iconSize, 0);
			const float textWidth = ImGui::CalcTextSize(kPopup).x;
			const float content = ImGui::GetContentRegionAvail().x;
			const float x = ImGui::GetCursorPosX();
			window.headerIcon = icon != nullptr;
			// Without a texture the title is centred alone, and the icon joins it on a later frame
			// that gets one. With 372 pixels of content, a 150 pixel title, a gap of 10 and an
			// icon 43.6 wide, the row starts (372 - 203.6) / 2 = 84.2 pixels in.
			if (icon)
			{
				ImGui::SetCursorPosX(x + (content - (textWidth + std::ceil(kHeaderGapUnits * scale) + iconSize.x)) * 0.5f);
				DrawImage(icon, iconSize);
				ImGui::SameLine();
				ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::ceil(scale));
			}
			else
			{
				ImGui::SetCursorPosX(x + (content - textWidth) * 0.5f);
			}
			ImGui::TextUnformatted(kPopup);
			ImGuiFullscreen::PopFontSlot();
		}

		void DrawFields(LoginWindow& window, float scale, bool disabled)
		{
			ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ImGuiFullscreen::LayoutScaled(kFieldRounding));
			ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImGuiFullscreen::LayoutScaled(ImVec2(kFieldPaddingX, kFieldPaddingY)));
			ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, std::ceil(scale));
			ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
			ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
			ImGui::BeginDisabled(disabled);

			const float width = ImGui::GetContentRegionAvail().x;
			const char* userHint = Tr("Username");
			ImGui::SetNextItemWidth(width);
			ImGui::InputTextWithHint("##username", userHint, window.username.data(), window.username.size());
			ReportItem(ImGuiFullscreen::WidgetKind::InputField, userHint, window.username.data(), !disabled, false);
			ImGui::Spacing();
			const char* passwordHint = Tr("Password");
			ImGui::SetNextItemWidth(width);
			ImGui::InputTextWithHint("##password", passwordHint, window.password.data(), window.password.size(),
				ImGuiInputTextFlags_Password);
			// Read straight after the field is submitted, while it is still the last item.
			window.passwordId = GImGui->LastItemData.ID;
			// The field shows one mask character per byte; so does its report.
			ReportItem(ImGuiFullscreen::WidgetKind::InputField, passwordHint,
				std::string(std::strlen(window.password.data()), '*'), !disabled, false);

			ImGui::EndDisabled();
			ImGui::PopStyleColor(5);
			ImGui::PopStyleVar(3);
		}

		void DrawStatus(LoginWindow& window, bool loggingIn, bool loggedIn)
		{
			window.status.clear();
			ImVec4 colour;
			if (loggingIn)
			{
				window.status = Tr("Logging in...");
				colour = kLoggingInColour;
			}
			else if (loggedIn)
			{
				// The name comes from the stored settings, not from the field.
				const std::string name = Host::ReadBaseString(kSection, "Username");
				// "Unknown" stays untranslated here.
				window.status = fmt::format(fmt::runtime(Tr("Successfully logged in as {}.")), name.empty() ? "Unknown" : name);
				colour = kSuccessColour;
			}
			if (window.status.empty())
				return;
			ImGui::SetCursorPosX(
				ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(window.status.c_str()).x) * 0.5f);
			// The text goes in as an argument, not as the format, since a user name may contain a
			// percent sign.
			ImGui::TextColored(colour, "%s", window.status.c_str());
			ImGui::Spacing();
		}

		void DrawButtons(LoginWindow& window, float scale, bool loggingIn, bool loggedIn)
		{
			const float gap = std::ceil(kButtonGapUnits * scale);
			// Two equal halves: 372 pixels of content and a gap of 12 give 180 each. The height
			// stops shrinking at 28 pixels: at scale 0.5 the 36 units would give only 18.
			const ImVec2 size((ImGui::GetContentRegionAvail().x - gap) * 0.5f,
				std::max(kMinimumButtonPixels, std::ceil(kButtonUnits * scale)));
			ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ImGuiFullscreen::LayoutScaled(kFieldRounding));
			// Back is ignored while a login runs, just as "Cancel" is below, so neither closes the
			// window before the task has answered.
			const bool back = !loggingIn && ImGuiFullscreen::IsBackRequested();
			if (loggedIn)
			{
				const bool dismiss = Button(Tr("Dismiss"), kBlue, size);
				ImGui::SameLine(0.0f, gap);
				Button(Tr("Login"), kGrey, size, false);
				if (dismiss || back)
				{
					// Closed first, so that the follow-up question is asked with the login window
					// already given up and its fields wiped.
					CloseWindow(window);
					AskFollowUp();
				}
			}
			else
			{
				const bool ready = !loggingIn && window.username[0] != '\0' && window.password[0] != '\0';
				// An unready Login is only coloured grey, not disabled: it can still be pressed,
				// and the check of ready below discards the press.
				const bool login = Button(Tr("Login"), ready ? kBlue : kGrey, size);
				ImGui::SameLine(0.0f, gap);
				const bool cancel = Button(Tr("Cancel"), kCancelGrey, size);
				if (login && ready)
					StartLogin(window);
				else if ((cancel && !loggingIn) || back)
					CloseWindow(window);
			}
			ImGui::PopStyleVar();
		}
	} // namespace

	float AchievementsLoginWindowWidth(float displayWidth, float layoutScale)
	{
		// At scale 1 on a 1280 pixel display this gives 420; at scale 0.5 the 210 is raised to
		// 300; at scale 2 on an 800 pixel display the 840 gives way to 800.
		const float preferred = std::ceil(kWindowUnits * layoutScale);
		return displayWidth < preferred ? displayWidth : std::max(kMinimumWindowPixels, preferred);
	}

	void OpenAchievementsLoginWindow()
	{
		// Without this a success left from an earlier login would show "Dismiss" instead of the
		// form. The logging-in flag is left alone, so a login still running shows as such.
		Window().loggedIn.store(false);
		State().achievementsLoginOpen = true;
		ImGuiFullscreen::RequestFocusReset(kFocusOpen);
	}

	void AskHardcoreReset()
	{
		ShowYesNo("Reset System",
			"Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?",
			[](bool yes) {
				// Asked again when the answer comes, since the VM may have stopped while the
				// dialog was up.
				if (yes && VMManager::HasActiveVM())
					RequestReset();
			});
	}

	void OfferHardcoreMode()
	{
		if (Host::ReadBaseBool(kSection, "ChallengeMode", false))
			return;
		ShowYesNo("Enable Hardcore Mode",
			"Hardcore mode is not currently enabled. Enabling hardcore mode allows you to set times, scores, and "
			"participate in game-specific leaderboards.\n\nHowever, hardcore mode also prevents the usage of save states, "
			"cheats and slowdown functionality.\n\nDo you want to enable hardcore mode?",
			[](bool yes) {
				if (!yes)
					return;
				Host::WriteBaseBool(kSection, "ChallengeMode", true);
				Host::FlushBaseSettings();
				Host::RunOnCPUThread([]() { VMManager::ApplySettingsAndReport(); });
				if (VMManager::HasActiveVM())
					AskHardcoreReset();
			});
	}

	void DrawAchievementsLoginWindow()
	{
		LoginWindow& window = Window();
		FrontEndState& s = State();
		// Read in the reverse of the order RunLogin writes them: once logging in reads false after
		// a success, logged in is sure to read true. Both are read once, so the whole frame draws
		// from the same pair.
		const bool loggingIn = window.loggingIn.load();
		const bool loggedIn = window.loggedIn.load();
		// The task said it succeeded: the password has done its work.
		if (loggedIn && window.password[0] != '\0')
			WipePassword(window);

		if (s.achievementsLoginOpen && !ImGui::IsPopupOpen(kPopup))
			ImGui::OpenPopup(kPopup);

		const float scale = ImGuiFullscreen::LayoutScale();
		const ImVec2 display = ImGui::GetIO().DisplaySize;
		const float width = AchievementsLoginWindowWidth(display.x, scale);
		// Equal minimum and maximum fix the width, while the height follows the content up to the
		// display's.
		ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, display.y));
		ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		// The window takes its rounding, padding and background when it begins, so these are
		// pushed before BeginPopupModal and popped after both branches.
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ImGuiFullscreen::LayoutScaled(kWindowRounding));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGuiFullscreen::LayoutScaled(ImVec2(kWindowPadding, kWindowPadding)));
		ImGui::PushStyleColor(ImGuiCol_PopupBg, kPopupBackground);
		// Given the flag's address, ImGui closes the popup and returns false once the flag is
		// false, so clearing it elsewhere is enough to reach the else branch. EndPopup belongs to
		// the true branch only.
		if (ImGui::BeginPopupModal(kPopup, &s.achievementsLoginOpen,
				ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
					ImGuiWindowFlags_AlwaysAutoResize))
		{
			ImGuiFullscreen::TakeQueuedFocus();
			DrawHeader(window, scale);

			ImGui::Spacing();
			ImGui::Spacing();
			const std::string prompt = fmt::format(
				fmt::runtime(Tr("Please enter your user name and password for {}.")), AchievementsServiceHost);
			ImGui::PushStyleColor(ImGuiCol_Text, kPromptColour);
			ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
			ImGui::TextUnformatted(prompt.c_str());
			ImGui::TextUnformatted("");
			ImGui::TextUnformatted(
				Tr("Your password will not be saved in OLVIX, an access token will be generated and used instead."));
			ImGui::PopTextWrapPos();
			ImGui::PopStyleColor();

			ImGui::Spacing();
			ImGui::Spacing();
			DrawFields(window, scale, loggingIn || loggedIn);

			ImGui::Spacing();
			ImGui::Spacing();
			DrawStatus(window, loggingIn, loggedIn);
			// Drawn after the fields, so ready already counts what was typed this frame, and last
			// in the popup, since it may close the window.
			DrawButtons(window, scale, loggingIn, loggedIn);
			ImGui::EndPopup();
		}
		else
		{
			window.status.clear();
			// Closed without its buttons (the front end let go of it): nothing typed stays.
			if (!s.achievementsLoginOpen && (window.username[0] != '\0' || window.password[0] != '\0'))
			{
				Wipe(window.username.data(), window.username.size());
				WipePassword(window);
			}
		}
		ImGui::PopStyleColor();
		ImGui::PopStyleVar(2);
	}

	AchievementsLoginView AchievementsLoginForTest()
	{
		const LoginWindow& window = Window();
		AchievementsLoginView view;
		view.open = State().achievementsLoginOpen;
		view.loggingIn = window.loggingIn.load();
		view.loggedIn = window.loggedIn.load();
		view.status = window.status;
		view.usernameLength = std::strlen(window.username.data());
		view.passwordLength = std::strlen(window.password.data());
		// Every byte is checked because a length of 0 proves only that the first is zero;
		// characters could remain behind it.
		view.passwordWiped = std::all_of(window.password.begin(), window.password.end(), [](char c) { return c == '\0'; });
		view.headerIcon = window.headerIcon;
		return view;
	}
} // namespace FullscreenUI
