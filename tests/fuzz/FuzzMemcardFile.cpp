// Card files of any content and of sizes around every card kind, opened in a slot, then random
// reads, writes and erases at random 32-bit offsets and lengths. The card file never grows.

#include "FuzzDiscImageFile.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Memcard/MemcardApi.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
	// The layouts' sizes; the first bytes of the input pick one and a small deviation.
	constexpr std::array<std::int64_t, 5> kSizes = {0x20000, 0x800000, 0x840000, 1081344, 528 * 4};

	struct Reader
	{
		const std::uint8_t* data;
		std::size_t size;
		std::size_t pos = 0;
		std::uint32_t Next32()
		{
			std::uint32_t v = 0;
			for (int i = 0; i < 4; i++)
				v = (v << 8) | (pos < size ? data[pos++] : 0);
			return v;
		}
		bool Done() const { return pos >= size; }
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	Reader in{data, size};
	const std::uint32_t pick = in.Next32();
	std::int64_t card_size = kSizes[pick % kSizes.size()] + static_cast<std::int8_t>(pick >> 8) % 3;
	const bool raw = (pick >> 16) & 1;
	if (card_size < 1)
		card_size = 1;

	const std::string path = fuzz::DiscScratchPath(raw ? "card.bin" : "card.ps2");
	FileSystem::RemoveFile(path + "x");
	{
		// The input's head also seeds the card's first bytes (format marks, change checksum); the
		// rest is erased. The bytes are kept between inputs with only the last head erased again:
		// a fresh card of up to 8 MB per input took more time than the input's operations.
		static std::vector<std::uint8_t> bytes;
		static std::size_t seeded = 0;
		std::fill_n(bytes.begin(), std::min(seeded, bytes.size()), std::uint8_t{0xFF});
		bytes.resize(static_cast<std::size_t>(card_size), 0xFF);
		seeded = std::min(bytes.size(), size);
		std::copy_n(data, seeded, bytes.begin());
		if (!FileSystem::WriteWholeFile(path, bytes.data(), bytes.size()))
			return 0;
	}
	DataFolders::MemoryCards = std::string(Path::DirectoryOf(path));
	for (auto& options : CurrentConfig.Mcd)
		options = {"", false, 1};
	CurrentConfig.Mcd[0] = {std::string(Path::FileNameOf(path)), true, 1};
	MemcardReopenAll("");
	const std::int64_t served = raw ? FileSystem::FileSizeOfPath(path + "x") : card_size;

	std::vector<std::uint8_t> buffer;
	for (int op = 0; op < 32 && !in.Done(); op++)
	{
		const std::uint32_t kind = in.Next32();
		std::uint32_t offset = in.Next32();
		// Mostly inside or around the card, sometimes anywhere in 32 bits.
		if (kind & 0x100)
			offset = static_cast<std::uint32_t>(offset % static_cast<std::uint32_t>(served + 64));
		const int length = static_cast<int>(in.Next32() % 20000);
		buffer.assign(static_cast<std::size_t>(length), static_cast<std::uint8_t>(kind >> 24));
		switch (kind % 4)
		{
			case 0: MemcardRead(0, 0, buffer.data(), offset, length); break;
			case 1: MemcardSave(0, 0, buffer.data(), offset, length); break;
			case 2: MemcardEraseBlock(0, 0, offset); break;
			default: (void)MemcardGetChecksum(0, 0); break;
		}
	}
	if (raw)
		fuzz::RequireDisc(FileSystem::FileSizeOfPath(path + "x") == served, "the work copy never grows");
	else
		fuzz::RequireDisc(FileSystem::FileSizeOfPath(path) == card_size, "the card never grows");
	MemcardShutdownFiles();
	fuzz::RequireDisc(FileSystem::FileSizeOfPath(path) == (raw ? card_size / 512 * 512 : card_size),
		"the card keeps its size");
	ImGuiManager::TakePendingOSDMessages();
	return 0;
}
