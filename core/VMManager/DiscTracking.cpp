#include "core/VMManager/VMManager.h"

#include "common/Error.h"

#include <array>
#include <fmt/format.h>

namespace
{
	bool EndsWithNoCase(std::string_view path, std::string_view suffix)
	{
		if (path.size() < suffix.size())
			return false;
		const std::string_view tail = path.substr(path.size() - suffix.size());
		for (std::size_t i = 0; i < suffix.size(); i++)
		{
			char c = tail[i];
			if (c >= 'A' && c <= 'Z')
				c = static_cast<char>(c - 'A' + 'a');
			if (c != suffix[i])
				return false;
		}
		return true;
	}
} // namespace

bool VMManager::IsElfPath(std::string_view path)
{
	return EndsWithNoCase(path, ".elf");
}

bool VMManager::IsDiscImagePath(std::string_view path)
{
	static constexpr std::array<std::string_view, 8> kExtensions = {
		".iso", ".bin", ".img", ".mdf", ".gz", ".cso", ".zso", ".chd"};
	for (const std::string_view extension : kExtensions)
	{
		if (EndsWithNoCase(path, extension))
			return true;
	}
	return false;
}

void VMManager::RefreshDiscInfo(bool)
{
}

bool VMManager::SwapDisc(CdvdSourceType, std::string)
{
	return false;
}

void VMManager::ClearGameInfo()
{
}

void VMManager::UpdateDiscInfoAfterElf()
{
}

void VMManager::OnElfChanged(bool)
{
}

void VMManager::ReadActiveElf(const std::string&)
{
}

bool VMManager::ReloadPatchesForGame(bool reloadFiles, bool, bool, bool)
{
	return reloadFiles;
}

std::string VMManager::CopyDiscRegion()
{
	return GetDiscRegion();
}

void VMManager::ReportBootFileMissing(Error* error, std::string_view message, std::string_view path)
{
	if (error)
		Error::StoreText(error, fmt::format(fmt::runtime(message), path));
}
