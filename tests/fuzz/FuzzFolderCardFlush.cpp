// A formatted folder card holding a save, then page writes and erases from the input as a console
// might issue them (directory entries with any names, modes, lengths and clusters, FAT entries,
// data pages, erased blocks) with flushes between them, a close with flush and a reopen. Whatever
// the console writes, nothing outside the card folder changes.

#include "FuzzFolderCard.h"

#include "core/SIO/Memcard/FolderMemoryCard.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	constexpr std::uint32_t kFirstData = 41;
	constexpr std::uint32_t kClusters = 48; // data clusters the ops aim at

	struct Reader
	{
		const std::uint8_t* data;
		std::size_t size;
		std::size_t pos = 0;
		std::uint8_t Byte() { return pos < size ? data[pos++] : 0; }
		std::uint32_t Word()
		{
			std::uint32_t v = 0;
			for (int i = 0; i < 4; i++)
				v = (v << 8) | Byte();
			return v;
		}
		bool Done() const { return pos >= size; }
	};

	// Names a console could write, hostile ones first.
	constexpr std::array<const char*, 8> kNames = {"../x", "a/../../b", "/abs", "", ".", "..", "_olvix_index", "SAVE"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const std::vector<std::uint8_t> superblock = kvex::test::FolderCardFixture::FormattedSuperblock(8192);
	static const fuzz::CardSandbox sandbox;
	const kvex::test::FolderCardFixture& fixture = sandbox.Next();
	fixture.WriteSuperblockBytes(std::string(superblock.begin(), superblock.end()));
	fixture.WriteHostFile("SAVE/data.bin", std::string(1500, 'd'));
	fixture.WriteHostFile("SAVE/sub/inner", "inner");

	FolderMemoryCard card;
	card.Open(fixture.card(), {"card", true, 2}, 0, false, {});
	Reader in{data, size};
	std::array<std::uint8_t, 528> page;
	for (int op = 0; op < 48 && !in.Done(); op++)
	{
		const std::uint8_t kind = in.Byte();
		switch (kind % 6)
		{
			case 0:
			case 1:
			{
				// A directory entry.
				CardDirEntry entry;
				std::memset(&entry, 0, sizeof(entry));
				const std::uint8_t pick = in.Byte();
				constexpr std::array<std::uint32_t, 4> modes = {CardMode::DefaultFolder, CardMode::DefaultFile, CardMode::RootParent, 0x8000};
				entry.mode = (pick & 0x80) ? in.Word() : modes[pick & 3];
				entry.length = (pick & 0x40) ? in.Word() : in.Byte() * 16;
				entry.cluster = (pick & 0x20) ? 0xFFFFFFFFu : in.Byte() % kClusters;
				entry.attributes = (pick & 0x10) ? in.Byte() : 0;
				if (pick & 0x08)
					for (char& c : entry.name)
						c = static_cast<char>(in.Byte());
				else
				{
					// Names fill the field without a terminator when they are as long as it.
					const char* name = kNames[(pick >> 4) % kNames.size()];
					std::memset(entry.name, 0, sizeof(entry.name));
					std::memcpy(entry.name, name, std::min(std::strlen(name), sizeof(entry.name)));
				}
				const std::uint32_t cluster = in.Byte() % kClusters;
				const std::uint32_t index = in.Byte() & 1;
				card.Write(reinterpret_cast<const std::uint8_t*>(&entry), (kFirstData + cluster) * 1056 + index * 528, 512);
				break;
			}
			case 2:
			{
				// A FAT entry (FAT cluster 9 holds entries 0-255).
				const std::uint32_t index = in.Byte() % kClusters;
				const std::uint8_t pick = in.Byte();
				const std::uint32_t value = (pick & 1) ? in.Word() : (pick & 2) ? 0xFFFFFFFFu : (0x80000000u | (in.Byte() % kClusters));
				card.Write(reinterpret_cast<const std::uint8_t*>(&value), 9 * 1056 + (index / 128) * 528 + (index % 128) * 4, 4);
				break;
			}
			case 3:
			{
				const std::uint32_t p = in.Word() % (2 * (kFirstData + kClusters));
				page.fill(in.Byte());
				card.Write(page.data(), p * 528, 528);
				break;
			}
			case 4: card.EraseBlock((in.Byte() % 16) * 8448); break;
			default: card.Flush(); break;
		}
	}
	card.Close(true);
	card.Open(fixture.card(), {"card", true, 2}, 0, false, {});
	for (std::uint32_t p = 0; p < 2 * (kFirstData + kClusters); p++)
		card.Read(page.data(), p * 528, 528);
	card.Close(false);

	sandbox.RequireOutsideUnchanged();
	return 0;
}
