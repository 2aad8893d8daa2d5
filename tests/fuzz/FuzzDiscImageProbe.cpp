// Image files of any content through the open image: the layout probe, the type, and reads of
// random blocks in random modes. The first byte chooses the layout the rest is placed in: the
// block size of the 16 zero blocks before it (2048, 2336, 2352 or 2448), a 150-sector lead-in,
// and the extension (.iso, or .bin). The rest is the image from block 16 on.

#include "FuzzDiscImageFile.h"

#include "common/Error.h"

#include <cstdint>

namespace
{
	constexpr std::uint32_t kUnits[] = {2048, 2336, 2352, 2448};
	constexpr std::size_t kLeadInBytes = 307200;
	constexpr std::size_t kSystemAreaBlocks = 16;
	constexpr std::uint8_t kLeadInBit = 0x04;
	constexpr std::uint8_t kBinBit = 0x08;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size == 0)
		return 0;
	const std::uint8_t control = data[0];
	const std::string path = fuzz::DiscScratchPath((control & kBinBit) ? "probe.bin" : "probe.iso");
	const std::size_t zeros = ((control & kLeadInBit) ? kLeadInBytes : 0) + kSystemAreaBlocks * kUnits[control & 3];
	fuzz::WriteScratch(path, zeros, data + 1, size - 1);

	IsoFile iso;
	Error error;
	if (!iso.Open(path, &error))
	{
		fuzz::RequireDisc(error.IsValid(), "a failed open says why");
		fuzz::RequireDisc(!iso.IsOpen(), "a failed open leaves the image closed");
		return 0;
	}
	const IsoImageType type = iso.GetType();
	fuzz::RequireDisc(type == IsoImageType::CD || type == IsoImageType::DVD || type == IsoImageType::AudioCD,
		"detection gives CD, DVD or audio CD");
	fuzz::ExerciseImage(iso, fuzz::HashBytes(data, size));
	iso.Close();
	return 0;
}
