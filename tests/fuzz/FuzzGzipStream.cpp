// Gzip and zlib streams of any content: the scan that builds the index, then random reads through
// the open image and the gzip reader alone. No index is left from one input to the next.

#include "FuzzGzipDiscImage.h"

#include "common/Error.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::InstallGzipSettings();
	const std::string path = fuzz::DiscScratchPath("stream.iso.gz");
	std::remove((path + ".pindex.tmp").c_str());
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

	GzippedFileReader reader;
	Error error;
	if (!reader.Open(path, &error))
	{
		fuzz::RequireDisc(error.IsValid(), "a failed open says why");
		return 0;
	}
	fuzz::ExerciseGzipReader(reader, seed);
	return 0;
}
