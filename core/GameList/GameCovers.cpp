/*
 * Finds cover images for list entries in the covers folder and downloads the ones that are absent.
 * DownloadCovers() first expands the URL templates for entries without a cover while holding the
 * list lock, then fetches the results one at a time with the lock released. Between those steps an
 * entry is known only by its path and is looked up again whenever it is needed. FindCoverImage()
 * decides whether an entry still needs a cover, so a stored file ends the work for that entry.
 */
#include "core/GameList/GameList.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HTTPDownloader.h"
#include "common/Path.h"
#include "common/ProgressCallback.h"
#include "common/TextUtil.h"
#include "core/Config/DataFolders.h"
#include "core/Config/HostSettings.h"
#include "core/Config/TranslationCache.h"

#include <array>
#include <fmt/format.h>
#include <memory>

namespace
{
	constexpr std::string_view kContext = "GameList";
	constexpr std::array<std::string_view, 4> kCoverExtensions = {".jpg", ".jpeg", ".png", ".webp"};

	// The leading "${" keeps the names apart: "${title}" does not match inside "${filetitle}", so
	// the order of replacement does not matter.
	constexpr std::string_view kTitlePlaceholder = "${title}";
	constexpr std::string_view kFileTitlePlaceholder = "${filetitle}";
	constexpr std::string_view kSerialPlaceholder = "${serial}";

	// A name made into one file name in the covers folder: no separators, no characters other
	// file systems refuse.
	std::string InCoversFolder(std::string_view name)
	{
		return Path::JoinPath(DataFolders::Covers, Path::WithInvalidFileNameCharsReplaced(name, true));
	}

	// Holds a path instead of an entry pointer, because the list may change while the lock is
	// released for a transfer.
	struct DownloadItem
	{
		std::string path;
		std::string url;
	};

	void ShowError(ProgressCallback* progress, const std::string& text)
	{
		progress->ShowError(text.c_str());
	}

	// The name whose extension the stored cover takes: the content type's, else the URL's last
	// component when it has one, else a JPEG's.
	std::string DownloadedFileName(const std::string& contentType, std::string_view url)
	{
		const std::string extension = HTTPDownloader::ExtensionForMimeType(contentType);
		if (!extension.empty())
			return fmt::format("cover.{}", extension);
		// The dot must come after the last slash to count: "a/b.png" gives "b.png", while "a.b/c"
		// has its dot in a folder name and falls through to "cover.jpg".
		const std::size_t dot = url.rfind('.');
		const std::size_t slash = url.rfind('/');
		if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
			return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
		return "cover.jpg";
	}
} // namespace

// The extension is the outer loop, so any name with ".jpg" wins over every name with ".png".
// Within one extension the order is file title, serial, title, English title. Returns an empty
// string when nothing matches.
std::string GameList::FindCoverImage(const GameListEntry& entry)
{
	if (DataFolders::Covers.empty())
		return {};
	const std::string_view fileTitle = Path::FileTitleOf(entry.path);
	for (const std::string_view extension : kCoverExtensions)
	{
		const auto tryName = [extension](std::string_view base) -> std::string {
			std::string candidate = InCoversFolder(fmt::format("{}{}", base, extension));
			return FileSystem::IsFile(candidate) ? candidate : std::string();
		};
		std::string found;
		// A file title equal to the entry's title is left to the title test below, which saves a
		// second check of the same file.
		if (!fileTitle.empty() && fileTitle != entry.title && !(found = tryName(fileTitle)).empty())
			return found;
		// The serial comes from the disc: made safe like every other name, so that "../" in it
		// cannot reach outside the folder.
		if (!entry.serial.empty() && !(found = tryName(entry.serial)).empty())
			return found;
		if (!entry.title.empty() && !(found = tryName(entry.title)).empty())
			return found;
		if (!entry.title_en.empty() && !(found = tryName(entry.title_en)).empty())
			return found;
	}
	return {};
}

// Only the extension of the given name is used: "cover.png" yields the title or serial followed by
// ".png". A name without a dot, or ending in one, yields an empty path.
std::string GameList::NewCoverImagePath(const GameListEntry& entry, std::string_view name, bool useSerial)
{
	const std::size_t dot = name.rfind('.');
	if (dot == std::string_view::npos || dot + 1 == name.size() || DataFolders::Covers.empty())
		return {};
	return InCoversFolder(fmt::format("{}.{}", useSerial ? entry.serial : entry.title, name.substr(dot + 1)));
}

bool GameList::DownloadCovers(const std::vector<std::string>& urlTemplates, bool useSerial, ProgressCallback* progress,
	const CoverSavedCallback& saveCallback)
{
	// Owns the do-nothing callback for the whole call, so the code below can use progress without
	// null tests.
	std::unique_ptr<ProgressCallback> nullProgress;
	if (!progress)
	{
		nullProgress = NullProgressCallbacks::MakeInstance();
		progress = nullProgress.get();
	}

	bool hasTitle = false;
	bool hasFileTitle = false;
	bool hasSerial = false;
	for (const std::string& url : urlTemplates)
	{
		hasTitle = hasTitle || url.find(kTitlePlaceholder) != std::string::npos;
		hasFileTitle = hasFileTitle || url.find(kFileTitlePlaceholder) != std::string::npos;
		hasSerial = hasSerial || url.find(kSerialPlaceholder) != std::string::npos;
	}
	if (!hasTitle && !hasFileTitle && !hasSerial)
	{
		ShowError(progress, "URL template must contain at least one of ${title}, ${filetitle}, or ${serial}.");
		return false;
	}

	if (DataFolders::Covers.empty() || !FileSystem::MakeDirectoryTree(DataFolders::Covers, true))
	{
		ShowError(progress, fmt::format("Failed to create covers directory: {}", DataFolders::Covers));
		return false;
	}

	std::vector<DownloadItem> items;
	{
		// EntryAt() hands out pointers into the list, so the lock spans the whole enumeration. It
		// is dropped before any network work.
		const auto lock = AcquireLock();
		const std::uint32_t count = EntryCount();
		for (std::uint32_t i = 0; i < count; i++)
		{
			const GameListEntry& entry = *EntryAt(i);
			if (!FindCoverImage(entry).empty())
				continue;
			// Each template gives its own item, so later templates act as fallbacks: two templates
			// and three entries without covers make six items.
			for (const std::string& urlTemplate : urlTemplates)
			{
				std::string url = urlTemplate;
				if (hasTitle)
					TextUtil::ReplaceEvery(url, kTitlePlaceholder, Path::PercentEncode(entry.title));
				if (hasFileTitle)
					TextUtil::ReplaceEvery(url, kFileTitlePlaceholder, Path::PercentEncode(Path::FileTitleOf(entry.path)));
				if (hasSerial)
					TextUtil::ReplaceEvery(url, kSerialPlaceholder, Path::PercentEncode(entry.serial));
				items.push_back({entry.path, std::move(url)});
			}
		}
	}
	if (items.empty())
	{
		ShowError(progress, "No URLs to download enumerated.");
		return false;
	}

	std::unique_ptr<HTTPDownloader> downloader = HTTPDownloader::MakeDownloader(Host::HttpAgentString());
	if (!downloader)
	{
		ShowError(progress, "Failed to create HTTP downloader.");
		return false;
	}

	progress->SetCancelAllowed(true);
	progress->SetRange(static_cast<std::uint32_t>(items.size()));
	for (const DownloadItem& item : items)
	{
		if (progress->WasCancelled())
			break;
		{
			// An earlier template may have stored a cover since the enumeration, or the entry may
			// be gone. Skipped items still advance the progress, whose range counts all items.
			const auto lock = AcquireLock();
			const GameListEntry* entry = FindByPath(item.path);
			if (!entry || !FindCoverImage(*entry).empty())
			{
				progress->Advance();
				continue;
			}
			const std::string status = fmt::format(
				fmt::runtime(Host::TranslatedView(kContext, "Downloading cover for {0} [{1}]...")), entry->title, entry->serial);
			progress->SetStatus(status.c_str());
		}

		// The callback holds saveCallback by reference, which relies on the request finishing
		// before this function returns; the wait below is there for that. The path and the decoded
		// URL are owned copies.
		downloader->QueueGet(item.url,
			[useSerial, &saveCallback, path = item.path, url = Path::PercentDecode(item.url)](
				std::int32_t status, const std::string& contentType, HTTPDownloader::Data body) {
				// A cover is never larger than this: a bigger body is not worth the disk.
				if (status != 200 || body.empty() || body.size() > MaxCoverBytes)
					return;
				// The lock was free during the transfer, so the entry is searched for anew. It
				// stays held through saveCallback, which receives a pointer into the list.
				const auto lock = AcquireLock();
				const GameListEntry* entry = FindByPath(path);
				if (!entry || !FindCoverImage(*entry).empty())
					return;
				const std::string coverPath = NewCoverImagePath(*entry, DownloadedFileName(contentType, url), useSerial);
				if (coverPath.empty())
					return;
				if (FileSystem::WriteWholeFile(coverPath, body.data(), body.size()) && saveCallback)
					saveCallback(entry, coverPath);
			});
		// Waiting here also lets the cover check for the next item see the file this one stored.
		downloader->WaitUntilIdle();
		progress->Advance();
	}
	return true;
}
