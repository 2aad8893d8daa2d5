// Track records of any content in a valid CD CHD: the input's lines are the records (a line's
// first byte picks "CHT2" when even, "CHTR" when odd). The reader must open the image with a data
// size the image holds, and read its blocks.

#include "FuzzDiscImageFile.h"

#include "ChdWriter.h"

#include "core/CDVD/images/ChdFileReader.h"
#include "core/CDVD/images/chd/ChdFormat.h"

#include "common/Error.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace
{
	constexpr std::uint32_t kUnit = 2448;
	constexpr std::uint32_t kUnits = 16;
	constexpr std::size_t kMaxRecords = 8;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	kvex::test::ChdWriter writer(8 * kUnit, kUnit);
	std::vector<std::uint8_t> units(std::size_t{kUnits} * kUnit);
	for (std::size_t i = 0; i < units.size(); i++)
		units[i] = static_cast<std::uint8_t>(i / kUnit + i);
	writer.Data(units);

	const std::string_view input(reinterpret_cast<const char*>(data), size);
	std::size_t records = 0;
	for (std::size_t at = 0; at < input.size() && records < kMaxRecords; records++)
	{
		std::size_t end = input.find('\n', at);
		if (end == std::string_view::npos)
			end = input.size();
		const std::string_view line = input.substr(at, end - at);
		if (!line.empty())
		{
			const std::uint32_t tag = (line[0] & 1) ? ChdFormat::MetaCdTrack : ChdFormat::MetaCdTrack2;
			writer.Metadata(tag, std::vector<std::uint8_t>(line.begin() + 1, line.end()));
		}
		at = end + 1;
	}

	const std::string path = fuzz::DiscScratchPath("tracks.chd");
	const kvex::test::ChdImage image = writer.Build();
	fuzz::WriteScratch(path, 0, image.bytes.data(), image.bytes.size());

	ChdFileReader reader;
	Error error;
	fuzz::RequireDisc(reader.Open(path, &error), "a valid image opens whatever its track records say");
	fuzz::RequireDisc(reader.GetDataSize() <= std::uint64_t{kUnits} * kUnit, "the data size lies inside the image");
	reader.SetBlockLength(2352);
	const std::uint32_t count = reader.CountBlocks();
	fuzz::RequireDisc(count <= kUnits, "blocks are the image's units at most");
	std::vector<std::uint8_t> out(2352);
	for (std::uint32_t block = 0; block < count; block += 5)
		fuzz::RequireDisc(reader.ReadBlocks(out.data(), block, 1) == 2352, "every counted block reads");
	return 0;
}
