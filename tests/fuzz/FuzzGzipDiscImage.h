#pragma once

// What the gzip fuzzers share: a base settings layer for the index file's name template, and
// reads of random spans through a gzip reader whose answers must keep their promises.

#include "FuzzDiscImageFile.h"

#include "core/CDVD/images/GzippedFileReader.h"
#include "core/Config/HostSettings.h"

#include "common/MemorySettingsInterface.h"

#include <random>
#include <vector>

namespace fuzz
{
	// The reader takes the index file's name from the base settings (the default template).
	inline void InstallGzipSettings()
	{
		static MemorySettingsInterface base;
		static const bool installed = [] {
			Host::Internal::SetBaseSettingsLayer(&base);
			return true;
		}();
		(void)installed;
	}

	// Random reads across span ends, a few past the end.
	inline void ExerciseGzipReader(GzippedFileReader& reader, std::uint64_t seed)
	{
		std::mt19937_64 rng(seed);
		reader.SetBlockLength(2048);
		const std::uint32_t count = reader.CountBlocks();
		for (int i = 0; i < 4; i++)
		{
			const std::uint32_t first = static_cast<std::uint32_t>(rng() % (std::uint64_t{count} + 2));
			const std::uint32_t blocks = 1 + static_cast<std::uint32_t>(rng() % 4);
			std::vector<std::uint8_t> out(std::size_t{2048} * blocks);
			const int got = reader.ReadBlocks(out.data(), first, blocks);
			RequireDisc(got <= static_cast<int>(out.size()), "a read delivers at most what was asked");
		}
	}
} // namespace fuzz
