// Block-dump files of any content: through the open image (the dump reader under every layout
// probe) with reads of random blocks and modes, and through the dump reader alone with every block
// length a probe sets, into destinations of exactly the requested size.

#include "FuzzDiscImageFile.h"

#include "core/CDVD/images/BlockdumpFileReader.h"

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
	const std::string path = fuzz::DiscScratchPath("image.dump");
	fuzz::WriteScratch(path, 0, data, size);
	const std::uint64_t seed = fuzz::HashBytes(data, size);

	{
		IsoFile iso;
		Error error;
		if (iso.Open(path, &error))
		{
			fuzz::ExerciseImage(iso, seed);
			iso.Close();
		}
		else
		{
			fuzz::RequireDisc(error.IsValid(), "a failed open says why");
		}
	}

	BlockdumpFileReader reader;
	Error error;
	if (!reader.Open(path, &error))
	{
		fuzz::RequireDisc(error.IsValid(), "a failed open says why");
		return 0;
	}
	std::mt19937_64 rng(seed);
	const std::uint32_t count = reader.CountBlocks();
	for (int i = 0; i < 8; i++)
	{
		const std::uint32_t length = kBlockLengths[rng() % 4];
		reader.SetBlockLength(length);
		const std::uint32_t first = static_cast<std::uint32_t>(rng() % (std::uint64_t{count} + 2));
		const std::uint32_t blocks = 1 + static_cast<std::uint32_t>(rng() % 2);
		std::vector<std::uint8_t> out(std::size_t{length} * blocks);
		const int got = reader.ReadBlocks(out.data(), first, blocks);
		fuzz::RequireDisc(got <= static_cast<int>(out.size()), "a read delivers at most what was asked");
	}
	reader.Close();
	return 0;
}
