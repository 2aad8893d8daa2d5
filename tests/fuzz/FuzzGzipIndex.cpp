// Index files of any content beside a valid gzip image: the reader loads what passes its checks
// and rebuilds the rest. Reads stay within what was asked; and whenever the index in use is the
// one the reader builds itself (rebuilt, or the input was that very file), the image reads back
// exactly. (A damaged dictionary inside an index that passes the checks decodes wrong bytes: the
// checks catch an index of another image, not every damage.)

#include "FuzzGzipDiscImage.h"
#include "GzipFixtures.h"

#include "common/Error.h"
#include "common/FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::InstallGzipSettings();
	static const std::vector<std::uint8_t> image = kvex::test::GzipIndexFuzzImage();
	static const std::string path = [] {
		const std::string gz = fuzz::DiscScratchPath("indexed.iso.gz");
		const std::string bytes = kvex::test::DeflateStream(image, 6);
		fuzz::WriteScratch(gz, 0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
		return gz;
	}();
	const std::string indexPath = path + ".pindex.tmp";
	// The index the reader builds for the image, once.
	static const std::vector<std::uint8_t> built = [&] {
		std::remove(indexPath.c_str());
		GzippedFileReader reader;
		fuzz::RequireDisc(reader.Open(path, nullptr), "the image opens");
		std::optional<std::vector<std::uint8_t>> bytes = FileSystem::ReadWholeFileBytes(indexPath);
		fuzz::RequireDisc(bytes.has_value(), "the built index is saved");
		return *bytes;
	}();

	// Written after the image: never older than it.
	fuzz::WriteScratch(indexPath, 0, data, size);
	GzippedFileReader reader;
	Error error;
	fuzz::RequireDisc(reader.Open(path, &error), "a valid image opens whatever its index file holds");
	const bool exact = FileSystem::ReadWholeFileBytes(indexPath) == built;
	std::mt19937_64 rng(fuzz::HashBytes(data, size));
	reader.SetBlockLength(2048);
	fuzz::RequireDisc(!exact || reader.CountBlocks() == image.size() / 2048, "the index gives the image's size");
	const std::uint32_t blocks = reader.CountBlocks();
	for (int i = 0; i < 2 && blocks != 0; i++)
	{
		const std::uint32_t first = static_cast<std::uint32_t>(rng() % blocks);
		const std::uint32_t count = 1 + static_cast<std::uint32_t>(rng() % 4);
		std::vector<std::uint8_t> out(std::size_t{2048} * count);
		const int got = reader.ReadBlocks(out.data(), first, count);
		fuzz::RequireDisc(got <= static_cast<int>(out.size()), "a read delivers at most what was asked");
		if (!exact)
			continue;
		const std::size_t expected = std::min<std::size_t>(out.size(), image.size() - std::size_t{first} * 2048);
		fuzz::RequireDisc(got == static_cast<int>(expected), "every read of the image is whole");
		fuzz::RequireDisc(std::memcmp(out.data(), image.data() + std::size_t{first} * 2048, expected) == 0,
			"the image reads back exactly");
	}
	return 0;
}
