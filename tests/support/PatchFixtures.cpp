/*
 * Points the global patch, cheat and resource folders at a temporary directory for the object's
 * lifetime and writes test files there. Since the folders are process-wide, nested objects must be
 * destroyed in reverse order to restore the right paths.
 */
#include "PatchFixtures.h"

#include "core/Config/DataFolders.h"

#include <sys/stat.h>

namespace kvex::test
{
	PatchDataRoot::PatchDataRoot()
		: m_savedPatches(DataFolders::Patches)
		, m_savedCheats(DataFolders::Cheats)
		, m_savedResources(DataFolders::Resources)
	{
		// The folders are made up front, so the write methods can assume they exist.
		for (const std::string& folder : {patches(), cheats(), resources()})
			mkdir(folder.c_str(), 0755);
		DataFolders::Patches = patches();
		DataFolders::Cheats = cheats();
		DataFolders::Resources = resources();
	}

	PatchDataRoot::~PatchDataRoot()
	{
		// This runs before m_dir is destroyed, so the globals stop naming the temporary folders
		// while those still exist.
		DataFolders::Patches = m_savedPatches;
		DataFolders::Cheats = m_savedCheats;
		DataFolders::Resources = m_savedResources;
	}

	std::string PatchDataRoot::WritePatchFile(const std::string& name, const std::string& text) const
	{
		const std::string path = patches() + "/" + name;
		WriteFile(path, text);
		return path;
	}

	std::string PatchDataRoot::WriteCheatFile(const std::string& name, const std::string& text) const
	{
		const std::string path = cheats() + "/" + name;
		WriteFile(path, text);
		return path;
	}

	void PatchDataRoot::WriteArchive(const std::vector<ZipMember>& members) const
	{
		WriteZip(resources() + "/patches.zip", members);
	}

	void PatchDataRoot::WriteGameIndex(const std::string& yaml) const
	{
		WriteFile(resources() + "/GameIndex.yaml", yaml);
	}
} // namespace kvex::test
