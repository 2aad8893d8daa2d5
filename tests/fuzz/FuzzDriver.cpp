// Runs a fuzz entry point over every file of a seed corpus, then over a bounded number of
// mutations of them drawn from a seeded generator, so that a run is repeatable.
// Usage: <program> <corpus folder> <number of mutations> <seed>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace
{
	using Input = std::vector<std::uint8_t>;

	std::vector<Input> ReadCorpus(const std::filesystem::path& folder)
	{
		std::vector<std::filesystem::path> paths;
		for (const auto& entry : std::filesystem::directory_iterator(folder))
		{
			if (entry.is_regular_file())
				paths.push_back(entry.path());
		}
		std::sort(paths.begin(), paths.end());

		std::vector<Input> inputs;
		for (const auto& path : paths)
		{
			std::ifstream file(path, std::ios::binary);
			inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
		}
		return inputs;
	}

	// Bytes that carry meaning in text formats: structure, separators, line ends, marks.
	constexpr std::uint8_t s_interesting[] = {'[', ']', '=', '\n', '\r', ';', '#', '\\', ' ', '\t', '"', 0, 0xEF, 0xBB, 0xBF, 0xFF, 0x80};

	void Mutate(Input& input, const std::vector<Input>& corpus, std::mt19937_64& rng)
	{
		const auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
		const std::size_t steps = 1 + pick(4);
		for (std::size_t step = 0; step < steps; step++)
		{
			switch (pick(6))
			{
				case 0: // flip a bit
					if (!input.empty())
						input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
					break;
				case 1: // overwrite a byte
					if (!input.empty())
						input[pick(input.size())] = s_interesting[pick(std::size(s_interesting))];
					break;
				case 2: // insert a byte
					input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
						s_interesting[pick(std::size(s_interesting))]);
					break;
				case 3: // delete a range
					if (!input.empty())
					{
						const std::size_t at = pick(input.size());
						const std::size_t count = 1 + pick(std::min<std::size_t>(16, input.size() - at));
						input.erase(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + count));
					}
					break;
				case 4: // repeat a range
					if (!input.empty() && input.size() < 65536)
					{
						const std::size_t at = pick(input.size());
						const std::size_t count = 1 + pick(std::min<std::size_t>(64, input.size() - at));
						const Input piece(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + count));
						input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)), piece.begin(), piece.end());
					}
					break;
				default: // splice in part of another input
				{
					const Input& other = corpus[pick(corpus.size())];
					if (!other.empty())
					{
						const std::size_t from = pick(other.size());
						const std::size_t at = pick(input.size() + 1);
						input.erase(input.begin() + static_cast<std::ptrdiff_t>(at), input.end());
						input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
					}
					break;
				}
			}
		}
	}
} // namespace

int main(int argc, char** argv)
{
	if (argc != 4)
	{
		std::fprintf(stderr, "usage: %s <corpus folder> <mutations> <seed>\n", argv[0]);
		return 2;
	}
	const std::vector<Input> corpus = ReadCorpus(argv[1]);
	if (corpus.empty())
	{
		std::fprintf(stderr, "no seed inputs in %s\n", argv[1]);
		return 2;
	}
	const unsigned long mutations = std::strtoul(argv[2], nullptr, 10);
	const unsigned long long seed = std::strtoull(argv[3], nullptr, 10);
	// Printed first, so that a crash can be replayed with the same arguments.
	std::printf("corpus %zu inputs, %lu mutations, seed %llu\n", corpus.size(), mutations, seed);
	std::fflush(stdout);

	for (const Input& input : corpus)
		LLVMFuzzerTestOneInput(input.data(), input.size());

	std::mt19937_64 rng(seed);
	for (unsigned long i = 0; i < mutations; i++)
	{
		Input input = corpus[std::uniform_int_distribution<std::size_t>(0, corpus.size() - 1)(rng)];
		Mutate(input, corpus, rng);
		LLVMFuzzerTestOneInput(input.data(), input.size());
	}
	std::printf("done\n");
	return 0;
}
