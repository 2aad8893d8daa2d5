/*
 * Builds the folder tree a folder card is tested in and fills the card folder from the host's
 * side. The constructor lays out the card folder and its neighbours and then keeps a snapshot;
 * after the card has run, ExpectOutsideUnchanged walks the same tree again and compares. The
 * writers build a path below the card folder and hand it to Put, which makes the parents.
 * McdFolderCardDevice turns page and block numbers into the card's byte addresses.
 */
#include "FolderCardFixture.h"

#include "core/SIO/Memcard/FolderMemoryCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kvex::test
{
	namespace
	{
		std::string ReadBytes(const fs::path& path)
		{
			std::ifstream in(path, std::ios::binary);
			std::ostringstream out;
			out << in.rdbuf();
			return out.str();
		}

		void Put(const std::string& path, std::string_view bytes)
		{
			std::error_code ec;
			fs::create_directories(fs::path(path).parent_path(), ec);
			WriteFile(path, std::string(bytes));
		}

		FolderCardFixture::Snapshot Walk(const fs::path& base, const fs::path& skip)
		{
			FolderCardFixture::Snapshot out;
			std::error_code ec;
			for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
				 it.increment(ec))
			{
				const fs::path& p = it->path();
				// The skipped folder is neither recorded nor entered, so changes inside it cannot
				// show up in the snapshot.
				if (!skip.empty() && p == skip)
				{
					it.disable_recursion_pending();
					continue;
				}
				FolderCardFixture::Node node;
				// Links are tested first because is_directory follows them: a link to a folder
				// would otherwise be recorded as a folder and its target lost.
				if (it->is_symlink())
				{
					node.kind = 'l';
					node.content = fs::read_symlink(p, ec).string();
				}
				else if (it->is_directory())
				{
					node.kind = 'd';
				}
				else
				{
					node.kind = 'f';
					node.content = ReadBytes(p);
				}
				out[fs::relative(p, base).string()] = node;
			}
			return out;
		}
	} // namespace

	FolderCardFixture::FolderCardFixture()
		: m_sandbox(m_dir.path() + "/cards")
		, m_card(m_sandbox + "/card")
	{
		fs::create_directories(m_card);
		Put(m_sandbox + "/sibling/keep.txt", "keep me");
		// The length is given because the first byte is zero and would end a plain C string at
		// once.
		Put(m_sandbox + "/sibling/sub/deep.bin", std::string("\x00\x01\x02", 3));
		Put(m_sandbox + "/beside.txt", "beside");
		// Must come last, or the neighbours made above would count as changes. Keys are relative
		// to the temp folder, such as "cards/beside.txt".
		m_outside = TakeOutsideSnapshot();
	}

	std::string FolderCardFixture::in_card(std::string_view relative) const
	{
		return m_card + "/" + std::string(relative);
	}

	FolderCardFixture::Snapshot FolderCardFixture::TakeOutsideSnapshot() const
	{
		// The temp folder above the sandbox too: nothing may appear beside the sandbox either.
		return Walk(m_dir.path(), m_card);
	}

	FolderCardFixture::Snapshot FolderCardFixture::TakeCardSnapshot() const
	{
		return Walk(m_card, {});
	}

	void FolderCardFixture::ExpectOutsideUnchanged() const
	{
		const Snapshot now = TakeOutsideSnapshot();
		// This pass finds new and changed nodes, the next one missing nodes. A renamed file
		// therefore fails twice, once under each name.
		for (const auto& [path, node] : now)
		{
			const auto it = m_outside.find(path);
			EXPECT_TRUE(it != m_outside.end() && it->second == node) << "changed or made outside the card folder: " << path;
		}
		for (const auto& [path, node] : m_outside)
			EXPECT_TRUE(now.contains(path)) << "removed outside the card folder: " << path;
	}

	bool FolderCardFixture::ClearCard() const
	{
		std::error_code ec;
		fs::remove_all(m_card, ec);
		// create_directory returns false for a folder that already exists, so success means the
		// folder was really removed and made anew.
		return !ec && fs::create_directory(m_card, ec) && !ec;
	}

	void FolderCardFixture::WriteHostFile(std::string_view relative, std::string_view bytes) const
	{
		Put(in_card(relative), bytes);
	}

	void FolderCardFixture::MakeHostFolder(std::string_view relative) const
	{
		fs::create_directories(in_card(relative));
	}

	void FolderCardFixture::WriteIndex(std::string_view folder, std::string_view yaml) const
	{
		// An empty folder name gives a double slash, which still names the index at the top of the
		// card folder.
		Put(in_card(folder) + "/_olvix_index", yaml);
	}

	void FolderCardFixture::WriteFileMetadata(std::string_view folder, std::string_view name, const CardDirEntry& entry) const
	{
		Put(in_card(folder) + "/_olvix_meta/" + std::string(name),
			std::string_view(reinterpret_cast<const char*>(&entry), sizeof(entry)));
	}

	void FolderCardFixture::WriteFolderMetadata(std::string_view folder, const CardDirEntry& entry) const
	{
		Put(in_card(folder) + "/_olvix_meta_directory", std::string_view(reinterpret_cast<const char*>(&entry), sizeof(entry)));
	}

	std::vector<std::uint8_t> FolderCardFixture::FormattedSuperblock(std::uint32_t clusters)
	{
		// A cluster is two pages here, so 8,192 clusters make an image of 16,384 pages.
		McdByteImage image(McdByteImage::Layout::Pages528, clusters * 2);
		EXPECT_TRUE(McdImage(image).Format(clusters));
		std::vector<std::uint8_t> block(McdPagesPerBlock * McdPageData);
		// Keeps only the first McdPageData bytes of each page and closes the gaps: page 1 is read
		// at McdPageBytes but lands at McdPageData.
		for (std::uint32_t p = 0; p < McdPagesPerBlock; p++)
			std::memcpy(block.data() + p * McdPageData, image.Bytes().data() + p * McdPageBytes, McdPageData);
		return block;
	}

	void FolderCardFixture::WriteSuperblock(std::uint32_t clusters) const
	{
		const std::vector<std::uint8_t> block = FormattedSuperblock(clusters);
		WriteSuperblockBytes(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
	}

	void FolderCardFixture::WriteSuperblockBytes(std::string_view bytes) const
	{
		Put(in_card("_olvix_superblock"), bytes);
	}

	CardDirEntry MakeCardEntry(std::uint32_t mode, std::string_view name, std::uint32_t attributes)
	{
		CardDirEntry entry;
		// The metadata writers store the entry's raw bytes, so every byte has to be defined,
		// unused fields included.
		std::memset(&entry, 0, sizeof(entry));
		entry.mode = mode;
		entry.attributes = attributes;
		// A longer name is cut to the field, and one that fills it has no terminating zero.
		std::memcpy(entry.name, name.data(), std::min(name.size(), sizeof(entry.name)));
		return entry;
	}

	bool McdFolderCardDevice::ReadPage(std::uint32_t page, std::span<std::uint8_t, McdPageBytes> out)
	{
		// Only a return of exactly 1 counts as success.
		return m_card.Read(out.data(), page * McdPageBytes, McdPageBytes) == 1;
	}

	bool McdFolderCardDevice::WritePage(std::uint32_t page, std::span<const std::uint8_t, McdPageBytes> in)
	{
		return m_card.Write(in.data(), page * McdPageBytes, McdPageBytes) == 1;
	}

	bool McdFolderCardDevice::EraseBlock(std::uint32_t block)
	{
		// The card is given the byte address of the block's first page: block 2 starts at page 2 *
		// McdPagesPerBlock.
		return m_card.EraseBlock(block * McdPagesPerBlock * McdPageBytes) == 1;
	}
} // namespace kvex::test
