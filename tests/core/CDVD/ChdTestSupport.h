#pragma once

#include "ChdMemoryStream.h"
#include "ChdWriter.h"

#include "core/CDVD/images/chd/ChdFile.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace kvex::test::chd
{
	// Data that compresses somewhat, as disc sectors do: runs of a repeated phrase, zero stretches
	// and random bytes, chosen for every 256 bytes.
	inline std::vector<std::uint8_t> MakeData(std::size_t size, std::uint32_t seed)
	{
		std::mt19937 rng(seed);
		std::vector<std::uint8_t> data(size);
		static constexpr char kPhrase[] = "the quick brown fox jumps over the lazy dog ";
		for (std::size_t at = 0; at < size; at += 256)
		{
			const std::size_t end = std::min(size, at + 256);
			const unsigned kind = rng() % 3;
			for (std::size_t i = at; i < end; i++)
			{
				if (kind == 0)
					data[i] = static_cast<std::uint8_t>(kPhrase[i % (sizeof(kPhrase) - 1)]);
				else if (kind == 1)
					data[i] = 0;
				else
					data[i] = static_cast<std::uint8_t>(rng());
			}
		}
		return data;
	}

	inline std::unique_ptr<ChdFile> Open(const ChdImage& image, std::unique_ptr<ChdFile> parent = nullptr,
		Error* error = nullptr, ChdError* code = nullptr)
	{
		return ChdFile::Open(std::make_unique<ChdMemoryStream>(image.bytes), std::move(parent), error, code);
	}

	// The hunk's bytes of logical data, zero-padded past its end.
	inline std::vector<std::uint8_t> HunkOf(const std::vector<std::uint8_t>& data, std::uint32_t hunkBytes, std::uint32_t hunk)
	{
		std::vector<std::uint8_t> bytes(hunkBytes, 0);
		const std::size_t start = std::size_t{hunk} * hunkBytes;
		if (start < data.size())
			std::memcpy(bytes.data(), data.data() + start, std::min<std::size_t>(hunkBytes, data.size() - start));
		return bytes;
	}

	// Reads every hunk and compares it with the data it was written from.
	inline void ExpectHunks(ChdFile& file, const std::vector<std::uint8_t>& data)
	{
		const std::uint32_t hunkBytes = file.GetHeader().hunkBytes;
		std::vector<std::uint8_t> buffer(hunkBytes);
		for (std::uint32_t hunk = 0; hunk < file.GetHeader().hunkCount; hunk++)
		{
			Error error;
			ASSERT_TRUE(file.ReadHunk(hunk, buffer, &error)) << "hunk " << hunk << ": " << error.GetDescription();
			ASSERT_EQ(buffer, HunkOf(data, hunkBytes, hunk)) << "hunk " << hunk;
		}
	}
} // namespace kvex::test::chd
