// Runs a libFuzzer-style entry point without libFuzzer: every file of the seed corpus once,
// then a bounded number of mutated inputs made from them by a seeded generator, so that a run
// is repeatable and fits in the test suite.
//
//   fuzz_x [--mutations=N] [--seed=S] [--only=I] [--max-length=L] PATH...
//
// PATH is a file or a folder of files. Mutation I depends only on the corpus, S and I, so
// "--seed=S --only=I" replays the one input that failed. On a crash the input is also written
// to "crash-<program>-<I>.bin" in the working folder.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace
{
	using Bytes = std::vector<std::uint8_t>;

	// What the crash report needs, kept where a signal handler can reach it.
	const char* s_program = "fuzz";
	std::uint64_t s_seed = 0;
	long long s_current = -1; // mutation index, -1 while running the corpus itself
	const char* s_currentFile = nullptr;
	const Bytes* s_currentInput = nullptr;

	void WriteText(const char* text)
	{
		const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
		(void)ignored;
	}

	void ReportCrash()
	{
		static bool reported = false;
		if (reported)
			return;
		reported = true;

		char line[512];
		if (s_current < 0)
		{
			std::snprintf(line, sizeof(line), "\nfuzz: %s failed on corpus file %s\n", s_program,
				s_currentFile ? s_currentFile : "?");
			WriteText(line);
			return;
		}
		char path[256];
		std::snprintf(path, sizeof(path), "crash-%s-%lld.bin", s_program, s_current);
		std::snprintf(line, sizeof(line), "\nfuzz: %s failed on mutation %lld; replay with --seed=%llu --only=%lld; input in %s\n",
			s_program, s_current, static_cast<unsigned long long>(s_seed), s_current, path);
		WriteText(line);
		if (s_currentInput)
		{
			const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
			if (fd >= 0)
			{
				const ssize_t ignored = ::write(fd, s_currentInput->data(), s_currentInput->size());
				(void)ignored;
				::close(fd);
			}
		}
	}

	void OnFatalSignal(int signal)
	{
		ReportCrash();
		std::signal(signal, SIG_DFL);
		std::raise(signal);
	}

	void InstallCrashReport()
	{
		for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
			std::signal(signal, OnFatalSignal);
#if defined(__SANITIZE_ADDRESS__)
		__sanitizer_set_death_callback(ReportCrash);
#endif
	}

	bool ReadFile(const std::filesystem::path& path, Bytes* out)
	{
		std::ifstream in(path, std::ios::binary);
		if (!in)
			return false;
		out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		return true;
	}

	class Mutator
	{
	public:
		Mutator(const std::vector<Bytes>& corpus, std::uint64_t seed, std::uint64_t index, std::size_t maxLength)
			: m_corpus(corpus)
			, m_random(seed * 0x9E3779B97F4A7C15ull + index)
			, m_maxLength(maxLength)
		{
		}

		Bytes Next()
		{
			Bytes data = m_corpus.empty() ? Bytes() : m_corpus[Below(m_corpus.size())];
			const std::size_t steps = 1 + Below(8);
			for (std::size_t i = 0; i < steps; i++)
				Step(data);
			if (data.size() > m_maxLength)
				data.resize(m_maxLength);
			return data;
		}

	private:
		std::size_t Below(std::size_t limit) { return limit ? static_cast<std::size_t>(m_random() % limit) : 0; }

		void PutLittleEndian(Bytes& data, std::size_t at, std::uint64_t value, std::size_t width)
		{
			for (std::size_t i = 0; i < width && at + i < data.size(); i++)
				data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
		}

		void Step(Bytes& data)
		{
			static constexpr std::uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
			static constexpr std::uint64_t kWords[] = {0, 1, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF,
				0x80000000, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull};
			const std::size_t kind = Below(9);
			if (data.empty() && kind != 5)
			{
				data.push_back(static_cast<std::uint8_t>(m_random()));
				return;
			}
			const std::size_t at = Below(data.size());
			switch (kind)
			{
				case 0: // flip a bit
					data[at] ^= static_cast<std::uint8_t>(1u << Below(8));
					break;
				case 1: // any byte
					data[at] = static_cast<std::uint8_t>(m_random());
					break;
				case 2: // a byte at a boundary
					data[at] = kBytes[Below(std::size(kBytes))];
					break;
				case 3: // a 16- or 32-bit field at a boundary
					PutLittleEndian(data, at, kWords[Below(std::size(kWords))], Below(2) ? 4 : 2);
					break;
				case 4: // small arithmetic on a byte, as counters and lengths change
					data[at] = static_cast<std::uint8_t>(data[at] + static_cast<int>(Below(33)) - 16);
					break;
				case 5: // insert random bytes
				{
					const std::size_t count = 1 + Below(16);
					Bytes extra(count);
					for (std::uint8_t& b : extra)
						b = static_cast<std::uint8_t>(m_random());
					data.insert(data.begin() + static_cast<std::ptrdiff_t>(data.empty() ? 0 : at), extra.begin(), extra.end());
					break;
				}
				case 6: // erase a range
				{
					const std::size_t count = 1 + Below(std::min<std::size_t>(data.size() - at, 64));
					data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + count));
					break;
				}
				case 7: // cut the end off
					data.resize(at);
					break;
				case 8: // splice in the tail of another input
				{
					if (m_corpus.empty())
						break;
					const Bytes& other = m_corpus[Below(m_corpus.size())];
					const std::size_t from = Below(other.size());
					data.resize(at);
					data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
					break;
				}
			}
		}

		const std::vector<Bytes>& m_corpus;
		std::mt19937_64 m_random;
		std::size_t m_maxLength;
	};

	bool ParseNumber(std::string_view text, std::string_view prefix, unsigned long long* value)
	{
		if (text.substr(0, prefix.size()) != prefix)
			return false;
		*value = std::strtoull(std::string(text.substr(prefix.size())).c_str(), nullptr, 0);
		return true;
	}
} // namespace

int main(int argc, char** argv)
{
	const std::string program = std::filesystem::path(argv[0]).filename().string();
	s_program = program.c_str();
	unsigned long long mutations = 1000;
	unsigned long long seed = 1;
	unsigned long long maxLength = 1 << 20;
	long long only = -1;

	std::vector<std::filesystem::path> files;
	for (int i = 1; i < argc; i++)
	{
		const std::string_view arg = argv[i];
		unsigned long long value = 0;
		if (ParseNumber(arg, "--mutations=", &value))
			mutations = value;
		else if (ParseNumber(arg, "--seed=", &value))
			seed = value;
		else if (ParseNumber(arg, "--max-length=", &value))
			maxLength = value;
		else if (ParseNumber(arg, "--only=", &value))
			only = static_cast<long long>(value);
		else if (std::filesystem::is_directory(arg))
		{
			for (const auto& entry : std::filesystem::directory_iterator(arg))
			{
				if (entry.is_regular_file())
					files.push_back(entry.path());
			}
		}
		else if (std::filesystem::is_regular_file(arg))
			files.push_back(arg);
		else
		{
			std::fprintf(stderr, "fuzz: no such file or folder: %s\n", argv[i]);
			return 2;
		}
	}
	// Directory order differs between machines; the mutations must not.
	std::sort(files.begin(), files.end());

	std::vector<Bytes> corpus;
	for (const auto& file : files)
	{
		Bytes data;
		if (!ReadFile(file, &data))
		{
			std::fprintf(stderr, "fuzz: cannot read %s\n", file.c_str());
			return 2;
		}
		corpus.push_back(std::move(data));
	}

	s_seed = seed;
	InstallCrashReport();

	if (only < 0)
	{
		for (std::size_t i = 0; i < corpus.size(); i++)
		{
			const std::string name = files[i].string();
			s_currentFile = name.c_str();
			s_currentInput = &corpus[i];
			LLVMFuzzerTestOneInput(corpus[i].data(), corpus[i].size());
		}
		s_currentFile = nullptr;
	}

	const unsigned long long first = (only >= 0) ? static_cast<unsigned long long>(only) : 0;
	const unsigned long long end = (only >= 0) ? first + 1 : mutations;
	for (unsigned long long index = first; index < end; index++)
	{
		Mutator mutator(corpus, seed, index, maxLength);
		const Bytes input = mutator.Next();
		s_current = static_cast<long long>(index);
		s_currentInput = &input;
		LLVMFuzzerTestOneInput(input.data(), input.size());
		s_currentInput = nullptr;
	}
	s_current = -1;

	std::printf("fuzz: %s ran %zu corpus files and %llu mutations (seed %llu)\n", s_program,
		(only < 0) ? corpus.size() : std::size_t{0}, end - first, seed);
	return 0;
}
