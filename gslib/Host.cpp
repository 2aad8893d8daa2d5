/*
 * Answers the core's requests to its host in a library that runs no virtual machine of its own. A
 * service with nothing behind it here is at most reported by name, its arguments turned into text,
 * to an observer that tests can install, and is then dropped or declined; window requests go to
 * RenderWindow. Overlay lines set through the exported function wait in shared state until
 * DrawRunnerOverlayLines puts them into a frame, and the last error text waits for
 * LastReportedError. Overlay, error, CPU runner and seams each have their own mutex, since setters
 * and readers may be on different threads.
 */
#include "core/Host.h"
#include "core/HostPreferences.h"

#include "common/Assertions.h"
#include "common/Logging.h"
#include "common/ProgressCallback.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/HostServiceSeams.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiGSOptions.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/ImGui/OverlayDrawing.h"
#include "core/Input/InputTypes.h"
#include "core/VMManager/VMManager.h"
#include "gslib/LibraryFront.h"
#include "gslib/RenderWindow.h"
#include "gslib/kvexgs.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <span>

namespace
{
	// The runner's lines of text over every presented frame (kvexgs_set_overlay).
	constexpr std::uint32_t OverlayLineCount = 4;
	// Opaque black: the top byte of ImGui's packed colour is the alpha.
	constexpr ImU32 OverlayShadowColour = 0xff000000;
	constexpr float OverlayFontSize = 20.0f;
	constexpr float OverlayOrigin = 8.0f;
	// Measured from the top of one line to the top of the next, before scaling. Four filled lines
	// at scale 1 start at 8, 32, 56 and 80.
	constexpr float OverlayLineSpacing = 24.0f;

	// One mutex covers both arrays, so a frame never pairs the text of one call with the colour of
	// another.
	struct OverlayLines
	{
		std::mutex mutex;
		std::array<std::string, OverlayLineCount> text;
		std::array<std::uint32_t, OverlayLineCount> colour = {};
	};
	OverlayLines s_overlay;
} // namespace

namespace
{
	std::mutex s_lastErrorMutex;
	std::string s_lastError;
} // namespace

// Returns a copy made under the lock, so a later error cannot change the string in the caller's
// hands. The title is not part of it.
std::string LibraryFront::LastReportedError()
{
	std::lock_guard lock(s_lastErrorMutex);
	return s_lastError;
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	// The observer hears of each report, even one with an empty message; such a report then leaves
	// the stored error as it was and logs nothing.
	Internal::NotifyServiceObserver("ReportErrorAsync", {title, message});
	if (message.empty())
		return;
	{
		// The lock ends with this block, so no reader of the last error waits for the log write
		// below.
		std::lock_guard lock(s_lastErrorMutex);
		s_lastError = message;
	}
	if (title.empty())
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "ReportErrorAsync: {}", message);
	else
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "ReportErrorAsync: {}: {}", title, message);
}

void Host::ReportInfoAsync(std::string_view title, std::string_view message)
{
	Internal::NotifyServiceObserver("ReportInfoAsync", {title, message});
	if (message.empty())
		return;
	if (title.empty())
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White, "ReportInfoAsync: {}", message);
	else
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::White, "ReportInfoAsync: {}: {}", title, message);
}

namespace
{
	std::mutex s_cpuThreadRunnerMutex;
	Host::Internal::CPUThreadRunner s_cpuThreadRunner;
} // namespace

void Host::RunOnCPUThread(std::function<void()> function, bool block)
{
	// The runner is copied under the lock and called after it is released, so work that runs at
	// once may itself call RunOnCPUThread or replace the runner without a deadlock.
	Internal::CPUThreadRunner runner;
	{
		std::lock_guard lock(s_cpuThreadRunnerMutex);
		runner = s_cpuThreadRunner;
	}
	if (runner)
	{
		// The runner decides what blocking means. Without a runner the flag has no effect and the
		// call returns at once.
		runner(std::move(function), block);
		return;
	}
	// The library runs no virtual machine, so there is no thread to hand the work to. Whoever asks
	// (a hotkey, the save-state selector, a device that lost full screen) can live without it: the
	// work is dropped and the process goes on.
	if (function)
		Logging::InfoErrorPrintf("Host::RunOnCPUThread: this library runs no CPU thread; the work is dropped.");
}

// An empty runner brings back the dropping of work. A call that has already taken its copy still
// uses the old runner.
void Host::Internal::SetCPUThreadRunner(CPUThreadRunner runner)
{
	std::lock_guard lock(s_cpuThreadRunnerMutex);
	s_cpuThreadRunner = std::move(runner);
}

void Host::PumpMessagesOnCPUThread()
{
}

std::unique_ptr<ProgressCallback> Host::MakeProgressReporter()
{
	return std::make_unique<NullProgressCallbacks>();
}

namespace
{
	// A test's stand-in for a host with selection dialogs of its own (GS thread only).
	Host::Internal::NativeFileSelector s_nativeFileSelector;
} // namespace

// With a selector installed, the callback is handed over and is the selector's to call. Otherwise
// it runs before this function returns, with an empty string for the path, so a caller must be
// ready for its callback inside the call.
void Host::DeclineFileSelection(std::string_view title, bool selectFolder, FileSelectionCallback callback,
	FileSelectionFilters filters, std::string_view initialDirectory)
{
	if (s_nativeFileSelector)
	{
		s_nativeFileSelector(title, selectFolder, std::move(callback), std::move(filters), initialDirectory);
		return;
	}
	if (callback)
		callback(std::string());
}

bool Host::HasNativeFileSelector()
{
	return static_cast<bool>(s_nativeFileSelector);
}

void Host::Internal::SetNativeFileSelector(NativeFileSelector selector)
{
	s_nativeFileSelector = std::move(selector);
}

// Puts the count in place of each "%n" and ignores the other texts, so no plural form is chosen:
// "%n files" with 3 gives "3 files". A "%" before any other character, or at the end, is copied as
// it stands.
std::string Host::FormatPluralCount(std::string_view, std::string_view message, std::string_view, std::int32_t count)
{
	const std::string number = fmt::format("{}", count);
	std::string result;
	result.reserve(message.size());
	for (std::size_t i = 0; i < message.size(); i++)
	{
		if (message[i] == '%' && i + 1 < message.size() && message[i + 1] == 'n')
		{
			result += number;
			// Steps over the "n" as well; the loop's own increment only passes the "%".
			i++;
		}
		else
		{
			result += message[i];
		}
	}
	return result;
}

// Hands back the untranslated message as its own translation. The result is the number of bytes
// copied, with no terminating null added; a message of 5 bytes fits a room of exactly 5.
std::int32_t Host::CopyTranslationKey(std::string_view, std::string_view message, char* dest, std::int32_t room)
{
	// The sign is tested first, because a negative room cast to size_t would become a huge one and
	// let the copy through.
	if (room < 0 || message.size() > static_cast<std::size_t>(room))
		return -1;
	// An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
	if (!message.empty())
		std::memcpy(dest, message.data(), message.size());
	return static_cast<std::int32_t>(message.size());
}

bool Host::SetClipboardText(std::string_view text)
{
	// No clipboard of its own: the request is only handed to the service observer.
	Internal::NotifyServiceObserver("SetClipboardText", {text});
	return false;
}

bool Host::PrefersSwappedGamepadButtons()
{
	return false;
}

void Host::BeginTextInput()
{
}

void Host::EndTextInput()
{
}

// Succeeds even without a window: the description then keeps its default values. If the display
// cannot be reached or the size is unknown, the window is still named and only the surface size
// stays at its default.
bool Host::DescribeGsWindow(GSWindowInfo& info)
{
	info = GSWindowInfo();
	const std::uint64_t window = RenderWindow::Window();
	if (!window)
		return true;
	info.kind = GSWindowInfo::Kind::X11;
	info.displayName = RenderWindow::DisplayName();
	info.windowId = window;
	// A connection of the calling thread's own: Xlib connections are not shared between threads.
	RenderWindow::Connection connection;
	// The connection serves this one question and is closed by its destructor on return.
	if (connection.Open(info.displayName))
	{
		if (const std::optional<RenderWindow::Size> size = connection.WindowSize(window))
		{
			info.surfaceWidth = static_cast<std::uint32_t>(size->width);
			info.surfaceHeight = static_cast<std::uint32_t>(size->height);
		}
	}
	return true;
}

// Line numbers from 4 up are ignored. The text is copied, so the caller may free it afterwards;
// null clears the line just as an empty text does.
extern "C" KVEXGS_API void kvexgs_set_overlay(uint32_t line, const char* text, uint32_t colour)
{
	if (line >= OverlayLineCount)
		return;
	std::lock_guard lock(s_overlay.mutex);
	s_overlay.text[line] = text ? text : "";
	s_overlay.colour[line] = colour;
}

void DrawRunnerOverlayLines()
{
	{
		// Held while the lines are drawn, so kvexgs_set_overlay cannot change a string that is
		// being read.
		std::lock_guard lock(s_overlay.mutex);
		if (ImGuiManager::HasContext())
		{
			// Below scale 1 the lines would become hard to read; they never shrink.
			const float scale = std::max(1.0f, ImGuiManager::ScaleFactor());
			ImFont* const font = ImGui::GetFont();
			ImDrawList* const list = ImGui::GetForegroundDrawList();
			const float size = OverlayFontSize * scale;
			const float x = OverlayOrigin * scale;
			// Moves down only for lines that are drawn. Two lines at scale 1 leave it at 8 + 24 +
			// 24 = 56, which becomes the inset for the messages; still at its start, it means no
			// line was drawn and the inset is 0.
			float y = OverlayOrigin * scale;
			for (std::uint32_t i = 0; i < OverlayLineCount; i++)
			{
				const std::string& text = s_overlay.text[i];
				if (text.empty())
					continue;
				// The shadow goes first so that the coloured text lies over it. Its offset stays
				// one pixel at every scale.
				OverlayDrawing::Text(list, font, size, ImVec2(x + 1.0f, y + 1.0f), OverlayShadowColour, text);
				OverlayDrawing::Text(list, font, size, ImVec2(x, y), s_overlay.colour[i], text);
				y += OverlayLineSpacing * scale;
			}
			// The lines are drawn over everything: the message boxes at the top go below them.
			ImGuiManager::SetMessagesTopInset(y > OverlayOrigin * scale ? y : 0.0f);
		}
	}
	// The status overlays follow, outside the overlay lock: they read the GS state, not the lines.
	if (ImGuiManager::HasContext() && ImGuiManager::ActiveGSOptions().OsdShowFPS)
		ImGuiOverlays::DrawStatusOverlays();
}

// The stop request, the input services that only a full front end gives meaning to, and the
// seams through which tests watch the services and give the host a keyboard.
namespace
{
	// The span does not own its rows: the array given to SetKeyNameTable must outlive its use
	// here.
	struct ServiceSeams
	{
		std::mutex mutex;
		Host::Internal::ServiceObserver observer;
		std::span<const Host::Internal::KeyNameRow> keys;
	};
	ServiceSeams s_seams;

	// The caller must hold the seams' mutex. The first matching row wins, and the pointer leads
	// into the table itself.
	const Host::Internal::KeyNameRow* FindKey(auto matches)
	{
		const auto it = std::find_if(s_seams.keys.begin(), s_seams.keys.end(), matches);
		return it != s_seams.keys.end() ? &*it : nullptr;
	}

	// How the seams show a flag.
	std::string_view Flag(bool value)
	{
		return value ? "true" : "false";
	}
} // namespace

void Host::AskVMToStop(bool confirm, bool allowSaveState, bool defaultSaveState)
{
	Internal::NotifyServiceObserver("AskVMToStop", {Flag(confirm), Flag(allowSaveState), Flag(defaultSaveState)});
	// A default of saving counts only where saving is allowed. When the question is taken up, the
	// stop is left to its answer; otherwise the state changes right away.
	if (confirm && FullscreenUI::AskToConfirmShutdown(allowSaveState && defaultSaveState))
		return;
	VMManager::ChangeState(VMState::Stopping);
}

std::optional<std::uint32_t> Host::KeyboardCodeFromName(std::string_view name)
{
	std::lock_guard lock(s_seams.mutex);
	const Internal::KeyNameRow* const key = FindKey([&](const Internal::KeyNameRow& row) { return row.name == name; });
	return key ? std::optional<std::uint32_t>(key->code) : std::nullopt;
}

std::optional<std::string> Host::KeyCodeToName(std::uint32_t code)
{
	std::lock_guard lock(s_seams.mutex);
	const Internal::KeyNameRow* const key = FindKey([&](const Internal::KeyNameRow& row) { return row.code == code; });
	return key ? std::optional<std::string>(key->name) : std::nullopt;
}

// Returns the table's own pointer, not a copy as KeyCodeToName does, so it is good only as long as
// the table's text; null for an unknown code.
const char* Host::KeyCodeToIcon(std::uint32_t code)
{
	std::lock_guard lock(s_seams.mutex);
	const Internal::KeyNameRow* const key = FindKey([&](const Internal::KeyNameRow& row) { return row.code == code; });
	return key ? key->icon : nullptr;
}

void Host::ApplyMouseMode(bool relative, bool hideCursor)
{
	Internal::NotifyServiceObserver("ApplyMouseMode", {Flag(relative), Flag(hideCursor)});
}

// Tells the state last seen on the window itself, so it can lag behind a SetFullscreen call.
bool Host::IsFullscreen()
{
	return RenderWindow::IsFullscreen();
}

void Host::SetFullscreen(bool fullscreen)
{
	Internal::NotifyServiceObserver("SetFullscreen", {Flag(fullscreen)});
	// Only leaves a request for the window thread; it is ignored when there is no window or the
	// window sits inside a parent.
	RenderWindow::SetFullscreen(fullscreen);
}

void Host::RequestGameListRefresh(bool invalidate)
{
	Internal::NotifyServiceObserver("RequestGameListRefresh", {Flag(invalidate)});
}

void Host::RequestApplicationExit(bool allowConfirm)
{
	Internal::NotifyServiceObserver("RequestApplicationExit", {Flag(allowConfirm)});
}

void Host::RequestDesktopMode()
{
	Internal::NotifyServiceObserver("RequestDesktopMode");
}

void Host::OpenURL(std::string_view url)
{
	Internal::NotifyServiceObserver("OpenURL", {url});
}

void Host::FlushBaseSettings()
{
	Internal::NotifyServiceObserver("FlushBaseSettings");
}

bool Host::ResetSettingsToDefaults(bool folders, bool core, bool controllers, bool hotkeys, bool ui)
{
	auto flag = [](bool value) { return value ? "true" : "false"; };
	Internal::NotifyServiceObserver(
		"ResetSettingsToDefaults", {flag(folders), flag(core), flag(controllers), flag(hotkeys), flag(ui)});
	return false;
}

namespace
{
	std::atomic<bool> s_bigPictureOnly{false};
} // namespace

bool Host::IsBigPictureOnly()
{
	return s_bigPictureOnly.load();
}

void Host::Internal::SetBigPictureOnly(bool bigPictureOnly)
{
	s_bigPictureOnly.store(bigPictureOnly);
}

void Host::SetMouseLock(bool locked)
{
	Internal::NotifyServiceObserver("SetMouseLock", {Flag(locked)});
}

void Host::InputDeviceAttached(std::string_view identifier, std::string_view displayName)
{
	Internal::NotifyServiceObserver("InputDeviceAttached", {identifier, displayName});
}

void Host::InputDeviceDetached(InputBindingKey key, std::string_view identifier)
{
	// The whole key as 16 hexadecimal digits with leading zeros, so 0x1f ends in "001f". The bit
	// cast compiles only while the key is exactly 64 bits wide.
	const std::string word = fmt::format("{:016x}", std::bit_cast<std::uint64_t>(key));
	Internal::NotifyServiceObserver("InputDeviceDetached", {word, identifier});
}

// Waits for an observer call in progress, so once this returns the old observer is no longer
// running. An empty observer ends the notifications.
void Host::Internal::SetServiceObserver(ServiceObserver observer)
{
	std::lock_guard lock(s_seams.mutex);
	s_seams.observer = std::move(observer);
}

// The observer runs with the seams' mutex held. It must not call a service that notifies, look up
// a key or replace the observer on the same thread, since the mutex is not recursive.
void Host::Internal::NotifyServiceObserver(std::string_view service, std::initializer_list<std::string_view> args)
{
	std::lock_guard lock(s_seams.mutex);
	if (!s_seams.observer)
		return;
	// The views are copied into strings, so an observer can keep the call after the arguments are
	// gone.
	ServiceCall call{std::string(service), {}};
	for (const std::string_view arg : args)
		call.args.emplace_back(arg);
	s_seams.observer(call);
}

void Host::Internal::SetKeyNameTable(std::span<const KeyNameRow> rows)
{
	std::lock_guard lock(s_seams.mutex);
	s_seams.keys = rows;
}
