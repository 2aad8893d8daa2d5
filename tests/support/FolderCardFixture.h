#pragma once

#include "McdImage.h"
#include "TempDir.h"

#include "core/SIO/Memcard/FolderCardRecords.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class FolderMemoryCard;

namespace kvex::test
{
	// A sandbox for one folder card:
	//   <temp>/cards/card/          the card folder (empty at first)
	//   <temp>/cards/sibling/       a folder beside it with files ("keep.txt", "sub/deep.bin")
	//   <temp>/cards/beside.txt     a file beside it
	// and a snapshot of everything outside the card folder, taken at construction, that tests
	// compare at their end: whatever a card does must stay inside its folder.
	class FolderCardFixture
	{
	public:
		struct Node
		{
			char kind = '?'; // 'f' file, 'd' folder, 'l' link (not followed)
			std::string content; // file bytes or link target
			bool operator==(const Node&) const = default;
		};
		using Snapshot = std::map<std::string, Node>;

		FolderCardFixture();

		const std::string& card() const { return m_card; }
		const std::string& sandbox() const { return m_sandbox; }
		std::string in_card(std::string_view relative) const;

		// Everything below the sandbox except the card folder, paths relative to the sandbox.
		Snapshot TakeOutsideSnapshot() const;
		// Everything below the card folder, paths relative to it.
		Snapshot TakeCardSnapshot() const;
		// Fails the current test when anything outside the card folder changed.
		void ExpectOutsideUnchanged() const;
		// Empties the card folder, as a new fixture has it; false when it could not be emptied.
		// For fuzz entries that run many inputs in one sandbox.
		bool ClearCard() const;

		// Writers of host saves, paths relative to the card folder; parents are made as needed.
		void WriteHostFile(std::string_view relative, std::string_view bytes) const;
		void MakeHostFolder(std::string_view relative) const;
		void WriteIndex(std::string_view folder, std::string_view yaml) const;
		// "<folder>/_olvix_meta/<name>" for a file, "<folder>/_olvix_meta_directory" for a folder.
		void WriteFileMetadata(std::string_view folder, std::string_view name, const CardDirEntry& entry) const;
		void WriteFolderMetadata(std::string_view folder, const CardDirEntry& entry) const;
		// A formatted card's superblock of 8,192 or 16,384 clusters, as the project's formatter
		// writes it; or any bytes.
		void WriteSuperblock(std::uint32_t clusters) const;
		void WriteSuperblockBytes(std::string_view bytes) const;
		static std::vector<std::uint8_t> FormattedSuperblock(std::uint32_t clusters);

	private:
		TempDir m_dir;
		std::string m_sandbox;
		std::string m_card;
		Snapshot m_outside;
	};

	// A card entry for metadata records: mode, name and attributes, the rest zero.
	CardDirEntry MakeCardEntry(std::uint32_t mode, std::string_view name, std::uint32_t attributes = 0);

	// The page operations of McdImage sent straight to a folder card.
	class McdFolderCardDevice final : public McdPageDevice
	{
	public:
		explicit McdFolderCardDevice(FolderMemoryCard& card) : m_card(card) {}

		bool ReadPage(std::uint32_t page, std::span<std::uint8_t, McdPageBytes> out) override;
		bool WritePage(std::uint32_t page, std::span<const std::uint8_t, McdPageBytes> in) override;
		bool EraseBlock(std::uint32_t block) override;

	private:
		FolderMemoryCard& m_card;
	};
} // namespace kvex::test
