#pragma once

// What the compressed-image tests share: an image mounted from two files must deliver the same
// bytes, read in order through the threaded reader's queued reads, and read at random.

#include "core/CDVD/CdvdTypes.h"
#include "core/CDVD/images/IsoFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace kvex::test
{
	// Every block of the image in order, as the drive reads a stream: queued, then collected in the
	// raw 2352-byte window.
	inline std::vector<std::uint8_t> ReadSequentially(IsoFile& iso)
	{
		std::vector<std::uint8_t> all;
		all.reserve(std::size_t{iso.GetBlockCount()} * 2352);
		std::vector<std::uint8_t> sector(2352);
		for (std::uint32_t block = 0; block < iso.GetBlockCount(); block++)
		{
			std::fill(sector.begin(), sector.end(), std::uint8_t{0});
			iso.StartRead(block);
			EXPECT_EQ(iso.CollectRead(sector, CDVD_MODE_2352), 0) << "block " << block;
			all.insert(all.end(), sector.begin(), sector.end());
		}
		return all;
	}

	// Random single-block reads of both images, compared in the first bytes of the raw sector that
	// both layouts store.
	inline void ExpectSameRandomReads(IsoFile& expected, IsoFile& actual, std::uint32_t seed, int count)
	{
		ASSERT_EQ(expected.GetBlockCount(), actual.GetBlockCount());
		std::mt19937 rng(seed);
		const std::uint32_t compared = std::min(expected.GetBlockSize(), actual.GetBlockSize());
		for (int i = 0; i < count; i++)
		{
			const std::uint32_t block = rng() % expected.GetBlockCount();
			std::vector<std::uint8_t> a(IsoFile::MaxBlockBytes, 0), b(IsoFile::MaxBlockBytes, 0);
			ASSERT_GT(expected.ReadBlock(a, block), 0) << "block " << block;
			ASSERT_GT(actual.ReadBlock(b, block), 0) << "block " << block << " (seed " << seed << ")";
			const std::size_t from = static_cast<std::size_t>(std::max(expected.GetBlockOffset(), actual.GetBlockOffset()));
			const auto differ = std::mismatch(a.begin() + static_cast<std::ptrdiff_t>(from),
				a.begin() + static_cast<std::ptrdiff_t>(compared), b.begin() + static_cast<std::ptrdiff_t>(from));
			ASSERT_TRUE(differ.first == a.begin() + static_cast<std::ptrdiff_t>(compared))
				<< "block " << block << " differs at byte " << (differ.first - a.begin()) << " (seed " << seed << ")";
		}
	}

	// Both images open, have the same type and block count, and read back the same bytes in order
	// and at random. The expected image's sequential bytes may be given, read once before.
	inline void ExpectSameImage(IsoFile& expected, IsoFile& actual, std::uint32_t seed, int randomReads = 40,
		const std::vector<std::uint8_t>* expectedSequential = nullptr)
	{
		ASSERT_TRUE(expected.IsOpen());
		ASSERT_TRUE(actual.IsOpen());
		EXPECT_EQ(actual.GetType(), expected.GetType());
		ASSERT_EQ(actual.GetBlockCount(), expected.GetBlockCount());
		ExpectSameRandomReads(expected, actual, seed, randomReads);
		const std::vector<std::uint8_t> want = expectedSequential ? *expectedSequential : ReadSequentially(expected);
		const std::vector<std::uint8_t> got = ReadSequentially(actual);
		ASSERT_EQ(got.size(), want.size());
		EXPECT_TRUE(got == want) << "sequential reads differ";
	}
} // namespace kvex::test
