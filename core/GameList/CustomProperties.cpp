/*
 * Keeps per-game properties in an INI file under the data root, one section per game path. A
 * favourite is saved to disk first, then copied to the matching list entry under the list lock.
 */
#include "core/GameList/GameList.h"
#include "core/GameList/GameListState.h"

#include "common/Error.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/INISettingsInterface.h"

std::string GameList::CustomPropertiesFilePath()
{
	return DataFolders::DataRoot.empty() ? std::string() : Path::JoinPath(DataFolders::DataRoot, "custom_properties.ini");
}

// Brackets delimit INI section headers, so they become doubled braces: "a[b].iso" turns into
// "a{{b}}.iso".
std::string GameList::PropertiesSectionName(std::string_view path)
{
	std::string name;
	name.reserve(path.size());
	for (const char c : path)
	{
		if (c == '[')
			name += "{{";
		else if (c == ']')
			name += "}}";
		else
			name += c;
	}
	return name;
}

void GameList::SaveFavoriteForPath(const std::string& path, bool favourite)
{
	const std::string file = CustomPropertiesFilePath();
	if (file.empty())
		return;
	INISettingsInterface properties(file);
	properties.LoadFromFile();
	const std::string section = PropertiesSectionName(path);
	if (favourite)
		properties.SetBoolValue(section.c_str(), "Favorite", true);
	else
		properties.DeleteValue(section.c_str(), "Favorite");
	// After a failed save the list keeps its old flag, matching the disk.
	if (!properties.Save(nullptr))
		return;

	const auto lock = AcquireLock();
	for (GameListEntry& entry : Internal::ListEntries())
	{
		if (entry.path == path)
		{
			entry.is_favourite = favourite;
			return;
		}
	}
}
