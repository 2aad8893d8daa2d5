#pragma once

#include "TempDir.h"
#include "TextureReplacementFixtures.h"

#include <string>
#include <vector>

namespace kvex::test
{
	// A data root in a temp folder for the patch store: the patches, cheats and resources folders
	// are set to its "patches", "cheats" and "resources" folders while it lives, and put back
	// afterwards.
	class PatchDataRoot
	{
	public:
		PatchDataRoot();
		~PatchDataRoot();
		PatchDataRoot(const PatchDataRoot&) = delete;
		PatchDataRoot& operator=(const PatchDataRoot&) = delete;

		std::string patches() const { return m_dir.file("patches"); }
		std::string cheats() const { return m_dir.file("cheats"); }
		std::string resources() const { return m_dir.file("resources"); }

		// Writes a qorba file (any name) into the folder; returns its path.
		std::string WritePatchFile(const std::string& name, const std::string& text) const;
		std::string WriteCheatFile(const std::string& name, const std::string& text) const;
		// Writes "patches.zip" into the resources folder; names as given, any case.
		void WriteArchive(const std::vector<ZipMember>& members) const;
		// Writes "GameIndex.yaml" into the resources folder (read once per process).
		void WriteGameIndex(const std::string& yaml) const;

	private:
		TempDir m_dir;
		std::string m_savedPatches;
		std::string m_savedCheats;
		std::string m_savedResources;
	};
} // namespace kvex::test
