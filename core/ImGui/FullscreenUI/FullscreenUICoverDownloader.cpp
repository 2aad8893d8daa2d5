// The cover downloader: a modal window where the user gives URL templates, and the thread that
// downloads covers for the game list through them while the window shows its progress.

#include "core/ImGui/FullscreenUI/FullscreenUIGameList.h"

#include "common/ProgressCallback.h"
#include "common/TextUtil.h"
#include "common/Threading.h"
#include "core/Config/TranslationCache.h"
#include "core/GameList/GameList.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreen.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/FullscreenUI/FullscreenUIState.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

using ImGuiFullscreen::FontSlot;
using ImGuiFullscreen::LayoutScaled;

namespace
{
	// This size counts the terminating zero, so at most 4095 characters of templates fit.
	constexpr std::size_t kUrlTextSize = 4096;
	constexpr float kWindowWidth = 700.0f;
	constexpr float kFailureToastSeconds = 5.0f;

	// What the window and the download thread share. The thread writes its reports here through
	// the progress callback, and the window reads them each frame; both sides hold the mutex for
	// each access. Only short copies are made under it, because the window's frame waits for the
	// same lock.
	struct DownloaderState
	{
		std::mutex mutex;
		bool useTitle = false;
		// Doubles as the cancel flag: the callback's WasCancelled reports its inverse, so clearing
		// it asks a running thread to stop.
		bool downloading = false;
		// Tells whether the latest error, warning or info report was an error. A later warning or
		// info clears it, so an error followed by further progress messages does not count as a
		// failed download.
		bool error = false;
		// Zero means that the total is not known yet, and the bar then runs by time instead of by
		// value.
		std::uint32_t range = 0;
		std::uint32_t value = 0;
		std::string status;
		// Set by the thread as it ends, taken by the GS thread: the thread never posts to the GS
		// thread itself, whose queue has one producer (the CPU thread) and which may be joining it.
		bool finished = false;
		// The final status of a download that ended in error, and empty after one that did not. An
		// empty string therefore means that no toast is shown.
		std::string failure;
	};

	DownloaderState s_state;
	// The window's own, GS thread only.
	std::array<char, kUrlTextSize> s_urlText{};
	// Set only while there is a thread left to join, which includes one that has already run to
	// its end.
	std::unique_ptr<Threading::Thread> s_thread;
	FullscreenUI::CoverDownload s_downloadForTest;

	// Gives a view, which has no promised terminator, so callers wrap it in a std::string wherever
	// ImGui wants a C string.
	std::string_view Tr(std::string_view message)
	{
		return Host::TranslatedView("FullscreenUI", message);
	}

	// GS thread: what an ended download leaves to do, the failure toast and forgetting the cached
	// cover paths so that the new covers are found.
	void TakeFinishedDownload()
	{
		// The text is moved out so that the toast and the cache clearing run after the lock is
		// released.
		std::string failure;
		{
			std::lock_guard lock(s_state.mutex);
			if (!s_state.finished)
				return;
			// Taking the flag makes this a one-time step: a second call for the same download
			// returns early.
			s_state.finished = false;
			failure = std::move(s_state.failure);
			s_state.failure.clear();
		}
		if (!failure.empty())
			ImGuiFullscreen::ShowBriefMessage(std::string(Tr("Download Failed")), std::move(failure), kFailureToastSeconds);
		FullscreenUI::ClearCoverCache();
	}

	// Blocks until the thread has returned, then handles its result. The mutex must not be held by
	// the caller, since the thread takes it for its last writes and the two would wait for each
	// other.
	void JoinThread()
	{
		if (!s_thread)
			return;
		s_thread->Join();
		s_thread.reset();
		TakeFinishedDownload();
	}

	bool ThreadFinished()
	{
		std::lock_guard lock(s_state.mutex);
		return s_state.finished;
	}

	// Copies the templates out of the edit buffer, joins any earlier thread, resets the shared
	// progress and starts a new thread. The earlier thread goes first because its last writes
	// would otherwise land in the state of the new download.
	void StartDownload()
	{
		std::vector<std::string> templates = FullscreenUI::SplitCoverUrlTemplates(s_urlText.data());
		JoinThread();
		{
			std::lock_guard lock(s_state.mutex);
			if (s_state.downloading)
				return;
			s_state.range = 0;
			s_state.value = 0;
			s_state.status.clear();
			s_state.error = false;
			// Set before the thread starts. Were it set afterwards, the thread's first
			// WasCancelled could already see false here and give up.
			s_state.downloading = true;
		}
		auto thread = std::make_unique<Threading::Thread>();
		// The closure owns the list, so the reference that the thread function receives does not
		// depend on this stack frame or on later edits of the text.
		if (!thread->Start([templates = std::move(templates)]() { FullscreenUI::CoverDownloaderThreadFunc(templates); }))
		{
			std::lock_guard lock(s_state.mutex);
			// Taken back because no thread exists that would clear it; otherwise the window would
			// keep offering Stop for a download that is not running.
			s_state.downloading = false;
			s_state.error = true;
			s_state.status = fmt::format(fmt::runtime(Tr("Error: {}")), "Failed to start the download thread.");
			return;
		}
		s_thread = std::move(thread);
	}

	// Asks the thread to stop and waits for it. The wait lasts until the download code next checks
	// for cancellation and returns, and the calling thread is held up for that time.
	void StopDownload()
	{
		{
			std::lock_guard lock(s_state.mutex);
			// The inner scope releases the mutex before the join, as the thread needs it both to
			// see this flag and to finish.
			s_state.downloading = false;
		}
		JoinThread();
	}

	// Under the mutex: the status and the bar.
	void DrawProgress()
	{
		ImGui::Dummy(ImVec2(0.0f, LayoutScaled(10.0f)));
		ImGui::TextUnformatted(
			s_state.status.empty() ? std::string(Tr("Downloading covers...")).c_str() : s_state.status.c_str());
		const auto [fraction, text] = FullscreenUI::CoverDownloadBar(s_state.range, s_state.value, ImGui::GetTime());
		ImGui::ProgressBar(fraction, ImVec2(-1.0f, LayoutScaled(30.0f)), text.c_str());
	}
} // namespace

void FullscreenUI::SetCoverDownloadForTest(CoverDownload download)
{
	s_downloadForTest = std::move(download);
}

FullscreenUI::CoverDownloaderStatus FullscreenUI::CoverDownloaderStatusForTest()
{
	std::lock_guard lock(s_state.mutex);
	return {s_state.useTitle, s_state.downloading, s_state.error, s_state.range, s_state.value, s_state.status};
}

std::string_view FullscreenUI::CoverDownloaderText()
{
	return s_urlText.data();
}

void FullscreenUI::SetCoverDownloaderText(std::string_view text)
{
	// One byte is kept for the terminator: of a 5000 character text the first 4095 are copied, and
	// the fill below leaves the last byte zero.
	const std::size_t length = std::min(text.size(), kUrlTextSize - 1);
	s_urlText.fill(0);
	std::memcpy(s_urlText.data(), text.data(), length);
}

// Gives one template per line, trimmed, and drops the lines that are blank after trimming: "a", a
// line of spaces and " b " become "a" and "b". The results are copies, so they outlive the text
// they came from.
std::vector<std::string> FullscreenUI::SplitCoverUrlTemplates(std::string_view text)
{
	std::vector<std::string> templates;
	for (const std::string_view part : TextUtil::SplitOn(text, '\n', true))
	{
		if (const std::string_view trimmed = TextUtil::TrimmedView(part); !trimmed.empty())
			templates.emplace_back(trimmed);
	}
	return templates;
}

std::pair<float, std::string> FullscreenUI::CoverDownloadBar(std::uint32_t range, std::uint32_t value, double seconds)
{
	// An unknown total: a bar that fills every two seconds, without a percentage.
	if (range < 1)
		return {static_cast<float>(std::fmod(seconds, 2.0) * 0.5), std::string()};
	// With a range of 8 and a value of 3 the fraction is 0.375, and 37.5 rounds away from zero to
	// "38%".
	const float fraction = static_cast<float>(value) / static_cast<float>(range);
	return {fraction, fmt::format("{}%", std::lround(100.0f * fraction))};
}

void FullscreenUI::OpenCoverDownloader()
{
	State().coverDownloaderOpen = true;
	s_urlText.fill(0);
	{
		std::lock_guard lock(s_state.mutex);
		s_state.useTitle = false;
		s_state.downloading = false;
		s_state.error = false;
	}
	ImGuiFullscreen::RequestFocusReset(1);
}

bool FullscreenUI::IsCoverDownloaderOpen()
{
	return State().coverDownloaderOpen;
}

// Stops a running download before resetting the fields, so that the thread cannot write to them
// afterwards. Without a thread it only clears state, which lets the window's teardown call it
// whether or not the window was open.
void FullscreenUI::CloseCoverDownloader()
{
	if (s_thread)
		StopDownload();
	State().coverDownloaderOpen = false;
	s_urlText.fill(0);
	std::lock_guard lock(s_state.mutex);
	s_state.useTitle = false;
	s_state.error = false;
}

void FullscreenUI::CoverDownloaderThreadFunc(const std::vector<std::string>& urlTemplates)
{
	// Every report lands in the downloader's state, which the window reads under the mutex.
	class CoverDownloaderProgressCallback final : public ProgressCallback
	{
	public:
		bool WasCancelled() override
		{
			std::lock_guard lock(s_state.mutex);
			return !s_state.downloading;
		}
		bool CanBeCancelled() override { return true; }
		void SetCancelAllowed(bool) override {}
		void SetStatus(const char* text) override
		{
			std::lock_guard lock(s_state.mutex);
			s_state.status = text;
		}
		void SetRange(std::uint32_t range) override
		{
			std::lock_guard lock(s_state.mutex);
			s_state.range = range;
			// The count restarts with each new total, so an old position is not measured against a
			// new range.
			s_state.value = 0;
		}
		void SetPosition(std::uint32_t position) override
		{
			std::lock_guard lock(s_state.mutex);
			s_state.value = position;
		}
		void Advance() override
		{
			std::lock_guard lock(s_state.mutex);
			s_state.value++;
		}
		void ShowError(const char* text) override
		{
			std::lock_guard lock(s_state.mutex);
			s_state.status = fmt::format(fmt::runtime(Tr("Error: {}")), text);
			s_state.error = true;
		}
		void ShowWarning(const char* text) override
		{
			std::lock_guard lock(s_state.mutex);
			s_state.status = fmt::format(fmt::runtime(Tr("Warning: {}")), text);
			// A warning lifts an earlier error, so the download counts as failed only if another
			// error follows.
			s_state.error = false;
		}
		void ShowInfo(const char* text) override
		{
			std::lock_guard lock(s_state.mutex);
			s_state.status = text;
			s_state.error = false;
		}
		void ShowDebugInfo(const char*) override {}
		void ShowModalError(const char* text) override { ShowError(text); }
		// The thread has no way to put a question to the user here, so the answer is a refusal.
		bool AskConfirmation(const char*) override { return false; }
		void ShowModalInfo(const char* text) override { ShowInfo(text); }
	};

	CoverDownloaderProgressCallback progress;
	bool useTitle;
	{
		std::lock_guard lock(s_state.mutex);
		// Read once, so one download names its files in one way from start to end.
		useTitle = s_state.useTitle;
	}
	if (s_downloadForTest)
		s_downloadForTest(urlTemplates, !useTitle, &progress);
	else
		GameList::DownloadCovers(urlTemplates, !useTitle, &progress, {});

	// Left for the GS thread, which takes it at its next frame of the window or when it joins
	// this thread.
	std::lock_guard lock(s_state.mutex);
	// Failure, finished and downloading change under one lock, so the window cannot see an ended
	// download without its result. The status is copied here because the next start clears it.
	s_state.failure = s_state.error ? s_state.status : std::string();
	s_state.finished = true;
	s_state.downloading = false;
}

void FullscreenUI::DrawCoverDownloaderWindow()
{
	if (!State().coverDownloaderOpen)
		return;
	// A download that ended by itself: its thread is joined at once.
	if (ThreadFinished())
		JoinThread();

	const ImGuiFullscreen::ThemeColours& theme = ImGuiFullscreen::Theme();
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const std::string title = fmt::format("{} {}", "\uF019", Tr("Cover Downloader"));
	ImGui::SetNextWindowSize(ImVec2(LayoutScaled(kWindowWidth), 0.0f));
	// The pivot of one half centres the window in the area above the footer: with a display 1080
	// high and a footer of 60, the middle lies at 510.
	ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, (display.y - LayoutScaled(ImGuiFullscreen::FooterHeight)) * 0.5f),
		ImGuiCond_Always, ImVec2(0.5f, 0.5f));
	// Requested on each frame while the flag is set, so coverDownloaderOpen decides whether the
	// popup is up.
	ImGui::OpenPopup(title.c_str());

	ImGuiFullscreen::PushFontSlot(FontSlot::Large);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScaled(ImVec2(20.0f, 20.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScaled(10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(15.0f, 10.0f)));
	ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
	ImGui::PushStyleColor(ImGuiCol_Text, theme.UIPrimaryTextColor);
	ImGui::PushStyleColor(ImGuiCol_TitleBg, theme.UIPrimaryDarkColor);
	ImGui::PushStyleColor(ImGuiCol_TitleBgActive, theme.UIPrimaryColor);
	ImGui::PushStyleColor(ImGuiCol_PopupBg, theme.UIPopupBackgroundColor);

	// Back, the title bar's close button and the Close row all end in this one flag, which is
	// acted on after the popup and its styles are undone.
	bool open = !ImGuiFullscreen::IsBackRequested();
	if (ImGui::BeginPopupModal(title.c_str(), &open,
			ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
				ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize))
	{
		ImGui::PushStyleColor(ImGuiCol_Text, theme.UIBackgroundTextColor);
		ImGuiFullscreen::BeginButtonList(0, 0.0f, ImGuiFullscreen::MenuItemPaddingX, ImGuiFullscreen::MenuItemPaddingY,
			ImGuiFullscreen::MenuItemHeight);
		ImGuiFullscreen::TakeQueuedFocus();

		ImGui::TextWrapped("%s", std::string(Tr("OLVIX can automatically download covers for games which do not currently "
												"have a cover set. We do not host any cover images, the user must provide "
												"their own source for images.")).c_str());
		ImGui::Dummy(ImVec2(0.0f, LayoutScaled(8.0f)));
		ImGui::TextWrapped("%s", std::string(Tr("Enter one or more cover image URL templates below. Variables such as "
												"${serial} and ${title} are supported. See the Qt Cover Downloader for "
												"more information.")).c_str());
		ImGui::Dummy(ImVec2(0.0f, LayoutScaled(10.0f)));

		bool wasDownloading;
		bool useTitle;
		{
			// Takes a snapshot so that the lock is not held across the widgets, whose handlers
			// lock the same mutex, and so that the controls of this frame agree with each other.
			std::lock_guard lock(s_state.mutex);
			wasDownloading = s_state.downloading;
			useTitle = s_state.useTitle;
		}

		ImGui::TextUnformatted(std::string(Tr("URLs:")).c_str());
		ImGui::Dummy(ImVec2(0.0f, LayoutScaled(4.0f)));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, LayoutScaled(8.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScaled(ImVec2(12.0f, 10.0f)));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
		ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1.0f));
		ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
		// The thread works from its own copy of the templates, so edits during a download would
		// have no effect on it.
		ImGui::BeginDisabled(wasDownloading);
		ImGui::InputTextMultiline("##urls", s_urlText.data(), s_urlText.size(), ImVec2(-1.0f, LayoutScaled(55.0f)));
		ImGui::EndDisabled();
		ImGui::PopStyleColor(5);
		ImGui::PopStyleVar(3);
		ImGui::Dummy(ImVec2(0.0f, LayoutScaled(10.0f)));

		const std::string switchTitle = fmt::format("{} {}", "\uF573", Tr("Use Title File Names"));
		if (ImGuiFullscreen::SwitchButton(switchTitle.c_str(),
				std::string(Tr("Saves covers using the game's title instead of serial number.")).c_str(), &useTitle,
				!wasDownloading, ImGuiFullscreen::MenuItemHeight, FontSlot::Large, FontSlot::Medium))
		{
			// The switch changed the local copy only; it is written back here for the next
			// download to read.
			std::lock_guard lock(s_state.mutex);
			s_state.useTitle = useTitle;
		}

		{
			std::lock_guard lock(s_state.mutex);
			if (s_state.downloading)
				DrawProgress();
		}
		ImGui::Dummy(ImVec2(0.0f, LayoutScaled(20.0f)));

		// Chosen by the snapshot, so a download that ends halfway through this frame still shows
		// Stop until the next one.
		if (wasDownloading)
		{
			if (ImGuiFullscreen::RowButtonTitleOnly(fmt::format("{} {}", "\uF04D", Tr("Stop")).c_str()))
				StopDownload();
		}
		else
		{
			bool idle;
			{
				std::lock_guard lock(s_state.mutex);
				idle = !s_state.downloading;
			}
			if (ImGuiFullscreen::RowButtonTitleOnly(fmt::format("{} {}", "\uF04B", Tr("Start")).c_str(), false,
					idle && s_urlText[0] != '\0'))
				StartDownload();
		}
		if (ImGuiFullscreen::RowButtonTitleOnly(fmt::format("{} {}", "\uF00D", Tr("Close")).c_str()))
			open = false;

		ImGuiFullscreen::EndButtonList();
		ImGui::PopStyleColor(1);
		if (!open)
			ImGui::CloseCurrentPopup();
		ImGui::EndPopup();
	}
	ImGui::PopStyleColor(4);
	ImGui::PopStyleVar(4);
	ImGuiFullscreen::PopFontSlot();

	// Done last, since closing may wait for the thread and clears the text buffer that the input
	// field above was using.
	if (!open)
		CloseCoverDownloader();
}
