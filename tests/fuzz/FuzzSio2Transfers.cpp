// Random SIO2 queues and byte streams against a card file in slot 0: queue entries, control
// writes, DMA block sizes, bytes of any device and well-formed card commands with random
// arguments, and answer reads. The output FIFO stays within its limit and the card never grows.

#include "FuzzDiscImageFile.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/Config/DataFolders.h"
#include "core/Config/OlvixConfig.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/SIO/Memcard/MemcardApi.h"
#include "core/SIO/Memcard/MemcardSlots.h"
#include "core/SIO/Multitap.h"
#include "core/SIO/Sio2.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
	constexpr std::array<std::int64_t, 3> kSizes = {0x840000, 0x20000, 528 * 64};
	constexpr std::array<std::uint8_t, 18> kCardCommands = {0x11, 0x12, 0x21, 0x22, 0x23, 0x26, 0x27, 0x28, 0x42, 0x43, 0x52, 0x53, 0x57,
		0x58, 0x81, 0x82, 0x99, 0x00};
	constexpr std::array<std::uint8_t, 5> kDevices = {0x01, 0x21, 0x61, 0x81, 0x41};

	struct Reader
	{
		const std::uint8_t* data;
		std::size_t size;
		std::size_t pos = 0;
		std::uint8_t Next8() { return pos < size ? data[pos++] : 0; }
		std::uint32_t Next32()
		{
			std::uint32_t v = 0;
			for (int i = 0; i < 4; i++)
				v = (v << 8) | Next8();
			return v;
		}
		bool Done() const { return pos >= size; }
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	Reader in{data, size};
	const std::uint8_t pick = in.Next8();
	const std::int64_t card_size = kSizes[pick % kSizes.size()];
	const std::string path = fuzz::DiscScratchPath("sio2.ps2");
	// An erased card of the largest size, made once: a fresh buffer of megabytes for each input
	// took most of the entry's time.
	static const std::vector<std::uint8_t> erased(static_cast<std::size_t>(*std::max_element(kSizes.begin(), kSizes.end())), 0xFF);
	if (!FileSystem::WriteWholeFile(path, erased.data(), static_cast<std::size_t>(card_size)))
		return 0;
	DataFolders::MemoryCards = std::string(Path::DirectoryOf(path));
	for (auto& options : CurrentConfig.Mcd)
		options = {"", false, 1};
	CurrentConfig.Mcd[0] = {std::string(Path::FileNameOf(path)), true, 1};
	CurrentConfig.Pad.MultitapPort1 = (pick & 0x10) != 0;
	CurrentConfig.Pad.MultitapPort2 = (pick & 0x20) != 0;
	MemcardReopenAll("");
	if (pick & 0x40)
		MemcardStopAutoEjectAll();
	Sio2::ResetAll();
	g_MultitapPorts = {};

	for (int op = 0; op < 64 && !in.Done(); op++)
	{
		const std::uint8_t kind = in.Next8();
		switch (kind % 8)
		{
			case 0: Sio2::SetSend3(in.Next8() & 15, in.Next32()); break;
			case 1: Sio2::WriteControl(in.Next32()); break;
			case 2: sio2.dmaBlockSize = (in.Next32() & 0xFFFF) * 4; break;
			case 3:
			{
				const std::uint32_t count = in.Next8();
				for (std::uint32_t i = 0; i < count; i++)
					Sio2::Write(in.Next8());
				break;
			}
			case 4:
			{
				// A whole transfer for one device, card commands with random arguments.
				const std::uint8_t device = kDevices[in.Next8() % kDevices.size()];
				const std::uint32_t length = 2 + in.Next8() % 160;
				Sio2::SetSend3(0, (in.Next8() & 1) | (length << 8));
				Sio2::Write(device);
				Sio2::Write(device == 0x81 ? kCardCommands[in.Next8() % kCardCommands.size()] : in.Next8());
				for (std::uint32_t i = 2; i < length; i++)
					Sio2::Write(in.Next8());
				break;
			}
			case 5:
			{
				const std::uint32_t count = in.Next32() % 4096;
				for (std::uint32_t i = 0; i < count; i++)
					(void)Sio2::Read();
				break;
			}
			case 6: sio2.iStat &= ~in.Next32(); break;
			default: MemcardAutoEjectVsync(); break;
		}
		fuzz::RequireDisc(g_Sio2FifoOut.size() <= SIO2_OUTPUT_LIMIT, "the output FIFO stays bounded");
		fuzz::RequireDisc(g_Sio2FifoIn.size() <= SIO2_MAX_DMA_BLOCK + 1, "the input FIFO holds one transfer");
	}
	fuzz::RequireDisc(FileSystem::FileSizeOfPath(path) == card_size, "the card never grows");
	MemcardShutdownFiles();
	fuzz::RequireDisc(FileSystem::FileSizeOfPath(path) == card_size, "the card keeps its size");
	Sio2::ResetAll();
	ImGuiManager::TakePendingOSDMessages();
	return 0;
}
