// CSO and ZSO files of any content: through the open image (with reads of random blocks and
// modes), and through the CSO reader alone with every block length a probe sets, from the file or
// precached. The first byte chooses the extension and whether to precache; the rest is the file.

#include "FuzzDiscImageFile.h"

#include "core/CDVD/images/CsoFileReader.h"

#include "common/Error.h"

#include <cstdint>
#include <random>
#include <vector>

namespace
{
	constexpr std::uint32_t kBlockLengths[] = {2048, 2336, 2352, 2448};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size == 0)
		return 0;
	const std::uint8_t control = data[0];
	const std::string path = fuzz::DiscScratchPath(control & 1 ? "image.zso" : "image.cso");
	fuzz::WriteScratch(path, 0, data + 1, size - 1);
	const std::uint64_t seed = fuzz::HashBytes(data, size);
	// Precaching asks the free-memory rule; a fixed figure keeps every run alike.
	ThreadedFileReader::SetFreeMemoryForTest(std::uint64_t{8} << 30);

	{
		IsoFile iso;
		Error error;
		if (iso.Open(path, &error))
		{
			if (control & 2)
				iso.GetReader()->Precache(nullptr, nullptr);
			fuzz::ExerciseImage(iso, seed);
			iso.Close();
		}
		else
		{
			fuzz::RequireDisc(error.IsValid(), "a failed open says why");
		}
	}

	CsoFileReader reader;
	Error error;
	if (!reader.Open(path, &error))
	{
		fuzz::RequireDisc(error.IsValid(), "a failed open says why");
		return 0;
	}
	if (control & 4)
		reader.Precache(nullptr, nullptr);
	std::mt19937_64 rng(seed);
	for (int i = 0; i < 8; i++)
	{
		const std::uint32_t length = kBlockLengths[rng() % 4];
		reader.SetBlockLength(length);
		const std::uint32_t count = reader.CountBlocks();
		const std::uint32_t first = static_cast<std::uint32_t>(rng() % (std::uint64_t{count} + 2));
		const std::uint32_t blocks = 1 + static_cast<std::uint32_t>(rng() % 3);
		std::vector<std::uint8_t> out(std::size_t{length} * blocks);
		const int got = reader.ReadBlocks(out.data(), first, blocks);
		fuzz::RequireDisc(got <= static_cast<int>(out.size()), "a read delivers at most what was asked");
	}
	reader.Close();
	return 0;
}
