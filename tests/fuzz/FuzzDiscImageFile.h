#pragma once

// What the disc image fuzzers share: one scratch file per process in a folder under $TMPDIR
// (removed at exit), and random reads through an open image whose answers must keep their
// promises.

#include "core/CDVD/images/IsoFile.h"
#include "FuzzScratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fuzz
{
	inline void RequireDisc(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "disc image fuzzer: broken promise: %s\n", what);
			std::abort();
		}
	}

	// A path in this process's scratch folder; the extension picks the image reader.
	inline std::string DiscScratchPath(const char* name)
	{
		static const std::string folder = [] {
			std::string templ = kvex::fuzz::ScratchName("kvex-disc-fuzz-XXXXXX");
			if (!mkdtemp(templ.data()))
			{
				std::fprintf(stderr, "disc image fuzzer: cannot make a temporary folder\n");
				std::abort();
			}
			static std::string removeAtExit = templ;
			std::atexit([] {
				std::error_code ec;
				std::filesystem::remove_all(removeAtExit, ec);
			});
			return templ;
		}();
		return folder + "/" + name;
	}

	// Writes zeroCount zero bytes, then the bytes.
	inline void WriteScratch(const std::string& path, std::size_t zeroCount, const std::uint8_t* bytes, std::size_t size)
	{
		std::FILE* file = std::fopen(path.c_str(), "wb");
		RequireDisc(file != nullptr, "scratch file opens");
		const std::vector<std::uint8_t> zeros(zeroCount, 0);
		const bool ok = (zeros.empty() || std::fwrite(zeros.data(), 1, zeros.size(), file) == zeros.size()) &&
						(size == 0 || std::fwrite(bytes, 1, size, file) == size);
		RequireDisc(std::fclose(file) == 0 && ok, "scratch file written");
	}

	// Reads of random blocks (a few past the end) and modes, synchronous and collected, into
	// destinations of exactly the size the layout needs, so the sanitizer sees any byte beyond.
	inline void ExerciseImage(IsoFile& iso, std::uint64_t seed)
	{
		std::mt19937_64 rng(seed);
		const std::uint32_t count = iso.GetBlockCount();
		RequireDisc(iso.GetBlockSize() <= IsoFile::MaxBlockBytes, "block size fits a raw sector");
		for (int i = 0; i < 12; i++)
		{
			const std::uint32_t block = static_cast<std::uint32_t>(rng() % (std::uint64_t{count} + 3));
			const int mode = static_cast<int>(rng() % 7) - 1;
			if (rng() & 1)
			{
				std::vector<std::uint8_t> raw(static_cast<std::size_t>(iso.GetBlockOffset()) + iso.GetBlockSize());
				const int got = iso.ReadBlock(raw, block);
				RequireDisc(got <= static_cast<int>(iso.GetBlockSize()), "a block read delivers at most a block");
				RequireDisc(block < count || got == -1, "blocks past the end are refused");
			}
			else
			{
				std::vector<std::uint8_t> sector(rng() % 4 == 0 ? 2048 : 2352);
				iso.StartRead(block);
				const int got = iso.CollectRead(sector, mode);
				RequireDisc(got == 0 || got == -1, "a collected read answers 0 or -1");
			}
		}
	}

	inline std::uint64_t HashBytes(const std::uint8_t* data, std::size_t size)
	{
		std::uint64_t hash = 1469598103934665603ull;
		for (std::size_t i = 0; i < size; i++)
			hash = (hash ^ data[i]) * 1099511628211ull;
		return hash;
	}
} // namespace fuzz
