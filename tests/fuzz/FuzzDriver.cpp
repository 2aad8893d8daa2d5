// Runs a fuzz entry point over a seed corpus and then over seeded random mutations of it, so that
// ctest can fuzz for a bounded time without libFuzzer. Usage:
//   kvex_fuzz <entry> <corpus folder> [--corpus FOLDER]... [--mutations N] [--seed S]...
// Each --seed runs N mutations from that seed; without one a random seed is taken, for runs by
// hand. Every seed is printed before its mutations; rerunning with it repeats the same inputs.
// Further --corpus folders (fixtures made in the build tree, say) join the committed seeds. After
// the first pass over the seeds, more passes over them must not leave the entry holding more heap:
// an entry that grows with the number of inputs ends a long fuzzing run out of memory.

#include "FuzzEntries.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's run time counts what the program holds; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
	using Input = std::vector<std::uint8_t>;

	// Passes over the seeds, after the first, that must leave the heap where they found it, and
	// what it may move by meanwhile: glibc counts the freed blocks it caches per thread as in use,
	// and libraries keep small caches of their own (a few KB over every entry's seeds, where
	// keeping what every input recorded grew by tens of KB).
	constexpr int kSteadyPasses = 3;
	constexpr std::size_t kSteadySlack = 16 * 1024;

	// Bytes of heap the process holds.
	std::size_t HeapInUse()
	{
#if defined(__SANITIZE_ADDRESS__)
		return __sanitizer_get_current_allocated_bytes();
#else
		const struct mallinfo2 info = mallinfo2();
		return info.uordblks + info.hblkhd;
#endif
	}

	// Each input gets a heap block of exactly its size, so the sanitizer sees any read past it.
	void RunOne(const FuzzEntry& entry, const Input& input)
	{
		auto copy = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(input.size(), 1));
		if (!input.empty())
			std::memcpy(copy.get(), input.data(), input.size());
		entry.run(input.empty() ? nullptr : copy.get(), input.size());
	}

	std::vector<Input> LoadCorpus(const std::filesystem::path& folder)
	{
		std::vector<std::filesystem::path> files;
		for (const auto& entry : std::filesystem::directory_iterator(folder))
		{
			if (entry.is_regular_file())
				files.push_back(entry.path());
		}
		std::sort(files.begin(), files.end());
		std::vector<Input> corpus;
		for (const auto& file : files)
		{
			std::ifstream in(file, std::ios::binary);
			corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}
		return corpus;
	}

	// Byte values that sit on the boundaries parsers tend to get wrong.
	constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x0A, 0x20, 0x25, 0x2D, 0x30, 0x39, 0x3D, 0x5C, 0x7E,
		0x7F, 0x80, 0x81, 0x9F, 0xA0, 0xBF, 0xC0, 0xDF, 0xE0, 0xEF, 0xF0, 0xF4, 0xF8, 0xFE, 0xFF};

	const FuzzEntry* FindEntry(const char* name)
	{
		for (std::size_t i = 0; i < kFuzzEntryCount; i++)
		{
			if (std::strcmp(kFuzzEntries[i].name, name) == 0)
				return &kFuzzEntries[i];
		}
		return nullptr;
	}

	void Mutate(Input& input, const std::vector<Input>& corpus, std::mt19937_64& rng)
	{
		auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
		const int steps = 1 + static_cast<int>(pick(4));
		for (int step = 0; step < steps; step++)
		{
			switch (pick(7))
			{
				case 0: // flip one bit
					if (!input.empty())
						input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
					break;
				case 1: // set an interesting byte
					if (!input.empty())
						input[pick(input.size())] = kInteresting[pick(std::size(kInteresting))];
					break;
				case 2: // insert a random byte
					input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
						static_cast<std::uint8_t>(rng()));
					break;
				case 3: // erase a run
					if (!input.empty())
					{
						const std::size_t at = pick(input.size());
						const std::size_t n = 1 + pick(std::min<std::size_t>(input.size() - at, 16));
						input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
							input.begin() + static_cast<std::ptrdiff_t>(at + n));
					}
					break;
				case 4: // duplicate a run
					if (!input.empty() && input.size() < 4096)
					{
						const std::size_t at = pick(input.size());
						const std::size_t n = 1 + pick(std::min<std::size_t>(input.size() - at, 32));
						const Input run(input.begin() + static_cast<std::ptrdiff_t>(at),
							input.begin() + static_cast<std::ptrdiff_t>(at + n));
						input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)), run.begin(),
							run.end());
					}
					break;
				case 5: // cut the end
					if (!input.empty())
						input.resize(pick(input.size()));
					break;
				default: // splice in a piece of another seed
					if (!corpus.empty())
					{
						const Input& other = corpus[pick(corpus.size())];
						if (!other.empty())
						{
							const std::size_t at = pick(other.size());
							const std::size_t n = 1 + pick(other.size() - at);
							input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
								other.begin() + static_cast<std::ptrdiff_t>(at),
								other.begin() + static_cast<std::ptrdiff_t>(at + n));
						}
					}
					break;
			}
		}
	}
} // namespace

int main(int argc, char** argv)
{
	const FuzzEntry* entry = argc >= 2 ? FindEntry(argv[1]) : nullptr;
	if (argc < 3 || !entry)
	{
		if (argc >= 2 && !entry)
			std::fprintf(stderr, "no fuzz entry named \"%s\"\n", argv[1]);
		std::fprintf(stderr, "usage: %s <entry> <corpus folder> [--corpus FOLDER]... [--mutations N] [--seed S]...\nentries:",
			argv[0]);
		for (std::size_t i = 0; i < kFuzzEntryCount; i++)
			std::fprintf(stderr, " %s", kFuzzEntries[i].name);
		std::fprintf(stderr, "\n");
		return 2;
	}
	long mutations = 0;
	std::vector<std::uint64_t> seeds;
	std::vector<std::string> folders = {argv[2]};
	for (int i = 3; i + 1 < argc; i += 2)
	{
		if (std::strcmp(argv[i], "--corpus") == 0)
			folders.push_back(argv[i + 1]);
		else if (std::strcmp(argv[i], "--mutations") == 0)
			mutations = std::strtol(argv[i + 1], nullptr, 10);
		else if (std::strcmp(argv[i], "--seed") == 0)
			seeds.push_back(std::strtoull(argv[i + 1], nullptr, 10));
	}
	if (seeds.empty())
		seeds.push_back(std::random_device{}());

	std::vector<Input> corpus;
	try
	{
		for (const std::string& folder : folders)
		{
			std::vector<Input> inputs = LoadCorpus(folder);
			corpus.insert(corpus.end(), std::make_move_iterator(inputs.begin()), std::make_move_iterator(inputs.end()));
		}
	}
	catch (const std::filesystem::filesystem_error& e)
	{
		std::fprintf(stderr, "cannot read corpus: %s\n", e.what());
		return 2;
	}
	std::printf("%zu corpus inputs\n", corpus.size());
	std::fflush(stdout);
	RunOne(*entry, {});
	for (const Input& input : corpus)
		RunOne(*entry, input);

	// An entry must not hold more with every input it runs, or a long fuzzing run ends out of
	// memory however clean its inputs. The pass above filled what an entry keeps for good (its
	// fixtures, caches); more passes over the same inputs must not add to it.
	const std::size_t heapBefore = HeapInUse();
	for (int pass = 0; pass < kSteadyPasses; pass++)
	{
		RunOne(*entry, {});
		for (const Input& input : corpus)
			RunOne(*entry, input);
	}
	const std::size_t heapAfter = HeapInUse();
	if (heapAfter > heapBefore + kSteadySlack)
	{
		std::fprintf(stderr, "fuzz entry %s holds %zu more bytes of heap after %d more passes over its seeds: an entry must not grow with the inputs it runs\n",
			entry->name, heapAfter - heapBefore, kSteadyPasses);
		return 1;
	}

	for (const std::uint64_t seed : seeds)
	{
		std::printf("seed %llu, %ld mutations\n", static_cast<unsigned long long>(seed), mutations);
		std::fflush(stdout);
		std::mt19937_64 rng(seed);
		for (long i = 0; i < mutations; i++)
		{
			Input input = corpus.empty() ? Input{} : corpus[rng() % corpus.size()];
			Mutate(input, corpus, rng);
			RunOne(*entry, input);
		}
	}
	std::printf("all inputs done\n");
	return 0;
}
