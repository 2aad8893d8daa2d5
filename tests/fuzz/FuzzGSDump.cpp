// GS dump files from outside through every reader. The first input byte picks the reader
// (uncompressed, XZ, Zstandard) or, for the fourth choice, feeds the rest as the packet area of
// an otherwise sound uncompressed dump. Besides running clean under the sanitizers, a parse must
// either fail with a reason or give packets that keep the format's promises.

#include "common/Error.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
	volatile unsigned g_sink;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_gsdump: broken promise: %s\n", what);
			std::abort();
		}
	}

	std::string SoundPrefix()
	{
		std::string prefix(8 + GSDumpFormat::kRegistersSize, '\0');
		prefix[0] = 0x0D; // old form: CRC, empty state, registers
		return prefix;
	}

	void CheckPackets(const GSDumpFile& dump, std::size_t inputSize, bool compressed)
	{
		Require(dump.GetRegisters().size() == GSDumpFormat::kRegistersSize, "registers are 8192 bytes");
		std::uint64_t total = 0;
		unsigned sum = 0;
		for (const GSDumpPacket& packet : dump.GetPackets())
		{
			Require(packet.id <= 3, "packet type is known");
			Require((packet.data == nullptr) == (packet.length == 0), "data pointer iff data");
			Require(reinterpret_cast<std::uintptr_t>(packet.data) % 16 == 0, "packet data is 16-byte aligned for the GIF parser");
			switch (static_cast<GSDumpFormat::PacketType>(packet.id))
			{
				case GSDumpFormat::PacketType::Transfer:
					total += 6;
					break;
				case GSDumpFormat::PacketType::VSync:
					Require(packet.length == 1 && packet.path == GSDumpFormat::kNoPath, "vsync packet");
					break;
				case GSDumpFormat::PacketType::ReadFIFO:
					Require(packet.length == 4 && packet.path == GSDumpFormat::kNoPath, "FIFO-read packet");
					break;
				case GSDumpFormat::PacketType::Registers:
					Require(packet.length == GSDumpFormat::kRegistersSize && packet.path == GSDumpFormat::kNoPath,
						"registers packet");
					break;
			}
			total += packet.length;
			// Touch every byte so that the sanitizer sees a record pointing outside its data.
			for (std::uint64_t i = 0; i < packet.length; i++)
				sum += packet.data[i];
		}
		Require(compressed || total <= inputSize, "packets fit in the input");
		g_sink = sum;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 2)
		return 0;
	static const char* const kNames[] = {"fuzz.gs", "fuzz.gs.xz", "fuzz.gs.zst", "fuzz.gs"};
	const unsigned choice = data[0] % 4;
	std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
	if (choice == 3)
		bytes.insert(0, SoundPrefix());

	std::FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
	Require(fp != nullptr, "fmemopen works");
	std::unique_ptr<GSDumpFile> dump = GSDumpFile::CreateByExtension(kNames[choice]);
	Error error;
	if (dump->Attach(FileSystem::OwnedStdioFile(fp), &error) && dump->ParseAll(&error))
		CheckPackets(*dump, bytes.size(), choice == 1 || choice == 2);
	else
		Require(!error.GetDescription().empty(), "a failed parse says why");
	return 0;
}
