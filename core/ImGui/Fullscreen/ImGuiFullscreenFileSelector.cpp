// The full-screen layer's own file and folder selector: a modal list of the parent entry, the
// folders and the files of one directory that match the caller's patterns, or of the file-system
// roots. A directory is listed once, when the selector moves there. A host with selection dialogs
// of its own gets the request instead.

#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogs.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI/FullscreenUI.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenDialogFrame.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenInternal.h"
#include "core/ImGui/Fullscreen/ImGuiFullscreenWidgets.h"
#include "core/ImGui/ImGuiManager.h"

#include <algorithm>

namespace
{
	using namespace ImGuiFullscreen;

	constexpr float kWidth = 1000.0f;
	constexpr float kHeight = 680.0f;
	constexpr std::uint8_t kFocusDialogOpened = 1;
	constexpr std::uint8_t kFocusDialogClosed = 2;
	constexpr std::uint8_t kFocusSelectorMoved = 4;
	constexpr char kSeparator = '/';
	constexpr const char* kFolderIcon = "\uF07B";
	constexpr const char* kOpenFolderIcon = "\uF07C";
	constexpr const char* kFileIcon = "\uF15B";
	constexpr const char* kParentText = "\uF07C <Parent Directory>";
	constexpr const char* kUseDirectoryText = "\uF65E <Use This Directory>";

	// The one selector there is. CloseFileSelector empties it field by field instead of assigning
	// a fresh one, so that generation keeps counting.
	struct FileSelector
	{
		bool open = false;
		bool selectFolder = false;
		std::string title;
		FileSelectorCallback callback;
		FileSelectorFilters filters;
		std::string directory;
		std::vector<FileSelectorEntry> entries;
		// The row above the entries that names the directory.
		std::string heading;
		// Goes up on each opening and each closing. Code that runs a callback compares it before
		// and after to learn whether the selector it started with is still the open one.
		std::uint32_t generation = 0;
	};
	FileSelector s_selector;

	// "/a/b" gives "/a" and "/a" gives "/". The root itself, or a name without a slash, gives an
	// empty string, which SetFileSelectorDirectory takes as the list of roots.
	std::string ParentOf(const std::string& directory)
	{
		if (directory.size() <= 1)
			return std::string();
		const std::size_t slash = directory.rfind(kSeparator);
		if (slash == std::string::npos)
			return std::string();
		if (slash == 0)
			return std::string(1, kSeparator);
		return directory.substr(0, slash);
	}

	// Byte order of signed chars, a prefix first: upper case before lower case, bytes from 0x80
	// before plain ASCII.
	bool SignedByteLess(const std::string& a, const std::string& b)
	{
		// Whether plain char is signed depends on the platform; the casts fix the order, so byte
		// 0xC3 counts as -61 everywhere.
		return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
			[](char x, char y) { return static_cast<signed char>(x) < static_cast<signed char>(y); });
	}

	// With no filters nothing matches, and a directory then shows only its folders.
	bool MatchesAnyFilter(const std::string& name)
	{
		return std::any_of(s_selector.filters.begin(), s_selector.filters.end(),
			[&name](const std::string& pattern) { return TextUtil::WildcardMatch(name.c_str(), pattern.c_str(), false); });
	}

	// Takes the callback out while it runs (it may close or reopen the selector, which would
	// destroy it mid-call) and puts it back when the same selector is still open.
	void CallBack(const std::string& path)
	{
		FileSelectorCallback callback = std::move(s_selector.callback);
		const std::uint32_t generation = s_selector.generation;
		if (callback)
			callback(path);
		if (s_selector.open && s_selector.generation == generation)
			s_selector.callback = std::move(callback);
	}
} // namespace

void ImGuiFullscreen::ShowFileSelector(std::string title, bool selectFolder, FileSelectorCallback callback,
	FileSelectorFilters filters, std::string initialDirectory)
{
	// Settled before the host is asked, so both kinds of selector start from the same fallback.
	if (initialDirectory.empty() || !FileSystem::IsDirectory(initialDirectory))
		initialDirectory = FileSystem::CurrentDirectory();
	if (Host::HasNativeFileSelector())
	{
		Host::DeclineFileSelection(ImGuiManager::StripIconCodepoints(title), selectFolder, std::move(callback),
			std::move(filters), initialDirectory);
		return;
	}
	// Drops a selector that is still open without calling its callback. It has to run before the
	// new title is stored, because it finds the old popup by the old title.
	CloseFileSelector();
	s_selector.open = true;
	s_selector.selectFolder = selectFolder;
	s_selector.title = std::move(title);
	// ImGui shows only the text before "##" but keeps the whole string as the window name, which
	// CloseFileSelector compares with this title.
	s_selector.title += "##file_selector";
	s_selector.callback = std::move(callback);
	s_selector.filters = std::move(filters);
	// Needed besides the increment in CloseFileSelector, which returns early when nothing was
	// open.
	s_selector.generation++;
	// Comes after the filters are stored, since the listing reads them through MatchesAnyFilter.
	SetFileSelectorDirectory(std::move(initialDirectory));
	RequestFocusReset(kFocusDialogOpened);
}

bool ImGuiFullscreen::IsFileSelectorOpen()
{
	return s_selector.open;
}

void ImGuiFullscreen::CloseFileSelector()
{
	// Closing twice is harmless: the second call neither counts up the generation nor asks for a
	// focus reset.
	if (!s_selector.open)
		return;
	// Only the selector's own popup: a caller inside a popup of its own keeps that one.
	if (ImGuiWindow* window = ImGui::GetCurrentContext() ? GImGui->CurrentWindow : nullptr;
		window && (window->Flags & ImGuiWindowFlags_Popup) && s_selector.title == window->Name)
	{
		ImGui::CloseCurrentPopup();
	}
	s_selector.open = false;
	s_selector.selectFolder = false;
	s_selector.title.clear();
	s_selector.callback = {};
	s_selector.filters.clear();
	s_selector.directory.clear();
	s_selector.entries.clear();
	s_selector.heading.clear();
	s_selector.generation++;
	RequestFocusReset(kFocusDialogClosed);
}

const std::string& ImGuiFullscreen::FileSelectorDirectory()
{
	return s_selector.directory;
}

std::span<const ImGuiFullscreen::FileSelectorEntry> ImGuiFullscreen::FileSelectorEntries()
{
	return s_selector.entries;
}

void ImGuiFullscreen::SetFileSelectorDirectory(std::string directory)
{
	// With its trailing slash "/roms/" would get "/roms" as its parent, which is the same
	// directory. The size check keeps the root "/" whole.
	while (directory.size() > 1 && directory.back() == kSeparator)
		directory.pop_back();
	s_selector.directory = std::move(directory);
	s_selector.entries.clear();
	s_selector.heading.clear();

	const std::string& current = s_selector.directory;
	// An empty path stands for the roots. That list has no heading and no parent row.
	if (current.empty())
	{
		for (std::string& root : FileSystem::LogicalDriveRoots())
		{
			// The text is built first because the next line moves root away.
			std::string display = std::string(kFolderIcon) + ' ' + root;
			s_selector.entries.push_back({std::move(display), std::move(root), false});
		}
		return;
	}
	s_selector.heading = std::string(kOpenFolderIcon) + ' ' + current;

	std::vector<FoundFileInfo> found;
	// Asks for everything, as the caller's patterns apply to files only and are checked in the
	// loop below.
	FileSystem::FindMatchingFiles(current, "*",
		FileSystem::FindRelativePaths | FileSystem::FindHiddenFiles | FileSystem::FindFolders | FileSystem::FindFiles |
			FileSystem::FindSortByName,
		&found);
	// Added ahead of the sorted items so that it stays at the front, where DrawFileSelector looks
	// for it. In "/" its path is empty and leads to the roots.
	s_selector.entries.push_back({kParentText, ParentOf(current), false});

	auto isFolder = [](const FoundFileInfo& info) { return (info.Attributes & FileSystem::AttributeDirectory) != 0; };
	// Folders come before files whatever their names: a folder "z" precedes a file "a".
	std::sort(found.begin(), found.end(), [&](const FoundFileInfo& a, const FoundFileInfo& b) {
		if (isFolder(a) != isFolder(b))
			return isFolder(a);
		return SignedByteLess(a.FileName, b.FileName);
	});
	for (const FoundFileInfo& info : found)
	{
		if (isFolder(info))
		{
			s_selector.entries.push_back(
				{std::string(kFolderIcon) + ' ' + info.FileName, Path::JoinPath(current, info.FileName), false});
		}
		else if (MatchesAnyFilter(info.FileName))
		{
			s_selector.entries.push_back(
				{std::string(kFileIcon) + ' ' + info.FileName, Path::JoinPath(current, info.FileName), true});
		}
	}
}

void ImGuiFullscreen::Internal::DrawFileSelector()
{
	// A back request starts the frame with open already false, which ends up as a dismissal below.
	bool open = !IsBackRequested();
	// The rows only record what was chosen. Acting on it inside the loop could clear the entries
	// while they are being walked, so that waits until the frame has ended.
	const FileSelectorEntry* selected = nullptr;
	bool useDirectory = false;
	bool parentStep = false;
	DialogFrame frame(s_selector.title.c_str(), LayoutScaled(ImVec2(kWidth, kHeight)), DialogStyle::FileSelector, &open,
		ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
	if (frame.BeginContent())
	{
		if (!s_selector.directory.empty())
		{
			DetailButton(s_selector.heading.c_str(), nullptr, false, DialogItemHeight, FontSlot::Large, FontSlot::Medium);
			if (s_selector.selectFolder &&
				DetailButton(kUseDirectoryText, nullptr, true, DialogItemHeight, FontSlot::Large, FontSlot::Medium))
			{
				useDirectory = true;
			}
		}
		for (const FileSelectorEntry& entry : s_selector.entries)
		{
			if (DetailButton(entry.display.c_str(), nullptr, true, DialogItemHeight, FontSlot::Large, FontSlot::Medium))
				selected = &entry;
		}
		frame.EndContent();
		const bool upPressed = ImGuiCompat::IsKeyPressed(ImGuiCompat::Key::Backspace, false) ||
							   ImGuiCompat::IsKeyPressed(ImGuiCompat::GamepadKey::FaceUp, false);
		// The front row is the parent entry only inside a directory; in the list of roots the key
		// does nothing.
		parentStep = upPressed && !s_selector.entries.empty() && s_selector.entries.front().display == kParentText;
	}
	const bool dismissed = !frame.Began() || !open;
	frame.End();

	// At most one action runs per frame, in this order: a chosen row wins over a dismissal, and a
	// dismissal over the step to the parent.
	if (selected && selected->isFile)
	{
		// The path outlives the entries, which the callback may clear.
		const std::string path = selected->fullPath;
		// Choosing a file does not close the selector; it stays open until the callback or a later
		// dismissal closes it.
		CallBack(path);
		RequestFocusReset(kFocusSelectorMoved);
	}
	else if (selected)
	{
		// The call clears the entries, so it gets its own copy of the path and selected must not
		// be used afterwards.
		SetFileSelectorDirectory(std::string(selected->fullPath));
	}
	else if (useDirectory)
	{
		// Copied because a callback that closes the selector clears s_selector.directory.
		const std::string directory = s_selector.directory;
		CallBack(directory);
	}
	else if (dismissed)
	{
		// An empty path tells the callback that nothing was chosen. If it opens another selector,
		// the generation goes from 5 to 6 on closing and 7 on opening, and the new one is left
		// alone.
		const std::uint32_t generation = s_selector.generation;
		CallBack(std::string());
		if (s_selector.open && s_selector.generation == generation)
			CloseFileSelector();
	}
	else if (parentStep)
	{
		SetFileSelectorDirectory(std::string(s_selector.entries.front().fullPath));
		RequestFocusReset(kFocusSelectorMoved);
	}

	// Checked again because the actions above may have closed the selector.
	if (s_selector.open)
	{
		FooterText hints;
		FullscreenUI::FormatFileSelectorHints(hints);
		SetFooterText(hints.as_view());
	}
}
