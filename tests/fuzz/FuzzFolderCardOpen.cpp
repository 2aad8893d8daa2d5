// A card folder made from the input: a superblock (a formatted one with the input's bytes laid
// over its fields, or the raw bytes), metadata records of a save folder and of its files, and an
// index; then the card opened and every page read. Everything stays inside the card folder.

#include "FuzzFolderCard.h"

#include "core/SIO/Memcard/FolderMemoryCard.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	struct Reader
	{
		const std::uint8_t* data;
		std::size_t size;
		std::size_t pos = 0;
		std::string Take(std::size_t n)
		{
			n = std::min(n, size - pos);
			std::string out(reinterpret_cast<const char*>(data + pos), n);
			pos += n;
			return out;
		}
		std::uint8_t Byte() { return pos < size ? data[pos++] : 0; }
	};

	// Up to 512 bytes of the input as a directory entry, zero-filled.
	CardDirEntry Record(Reader& in)
	{
		CardDirEntry entry;
		std::memset(&entry, 0, sizeof(entry));
		const std::string bytes = in.Take(sizeof(entry));
		std::memcpy(&entry, bytes.data(), bytes.size());
		return entry;
	}

	const std::vector<std::uint8_t>& Formatted()
	{
		static const std::vector<std::uint8_t> block = kvex::test::FolderCardFixture::FormattedSuperblock(8192);
		return block;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	Reader in{data, size};
	static const fuzz::CardSandbox sandbox;
	const kvex::test::FolderCardFixture& fixture = sandbox.Next();
	const std::uint8_t mode = in.Byte();

	std::vector<std::uint8_t> superblock = Formatted();
	const std::string head = in.Take(0x60);
	if (mode & 1)
	{
		// Over the fields: the geometry, sizes, root, backups and indirect-FAT cluster.
		for (std::size_t i = 0; i < head.size(); i++)
			superblock[0x28 + (i % 0x2C)] ^= static_cast<std::uint8_t>(head[i]);
	}
	else if (mode & 2)
	{
		superblock.assign(head.begin(), head.end());
	}
	fixture.WriteSuperblockBytes(std::string(superblock.begin(), superblock.end()));

	fixture.WriteHostFile("SAVE/data.bin", std::string(1500, 'd'));
	fixture.WriteHostFile("SAVE/empty", "");
	fixture.WriteHostFile("SAVE/sub/inner", "inner");
	fixture.WriteHostFile("OTHER/x", std::string(3000, 'x'));
	if (mode & 4)
		fixture.WriteFolderMetadata("SAVE", Record(in));
	if (mode & 8)
		fixture.WriteFileMetadata("SAVE", "data.bin", Record(in));
	if (mode & 16)
		fixture.WriteFileMetadata("SAVE", "empty", Record(in));
	if (mode & 32)
		fixture.WriteIndex("SAVE", in.Take(256));
	if (mode & 64)
		fixture.WriteIndex("OTHER", in.Take(256));

	FolderMemoryCard card;
	card.Open(fixture.card(), {"card", true, 2}, (mode & 128) ? 16384 : 0, false, {});
	std::array<std::uint8_t, 528> page;
	const std::uint32_t pages = card.GetSizeInClusters() * 2;
	for (std::uint32_t p = 0; p < pages && p < 2 * 65536; p++)
		card.Read(page.data(), p * 528, 528);
	card.Close(false);

	sandbox.RequireOutsideUnchanged();
	return 0;
}
