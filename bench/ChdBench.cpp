// Reading CHD hunks, what every read of a CHD disc image comes down to. Each codec reads a CD-like
// image (hunks of 8 frames of 2,448 bytes: data sectors, somewhat compressible, or for 'flac' and
// 'cdfl' an audio track) from memory, hunk after hunk; "stored_ratio" compares its rate with reading the same hunks stored uncompressed (CRC
// check included), measured in the same run with the thread's processor time: 1.0 is as fast as
// stored hunks.
//
// On one core of a busy Zen 5 host: stored about 2 GB/s; of that Zstandard about 0.9, zlib 0.2,
// FLAC and 'cdfl' 0.1, Huffman 0.06, LZMA and 'cdlz' 0.02.

#include "BenchMemcpyBaseline.h"

#include "ChdMemoryStream.h"
#include "ChdWriter.h"

#include "common/Error.h"
#include "core/CDVD/images/chd/ChdFile.h"
#include "core/CDVD/images/chd/ChdFormat.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace
{
	using Clock = BenchThreadClock;
	using kvex::test::ChdTag;

	constexpr std::uint32_t kHunkBytes = 19584;
	constexpr std::uint32_t kUnitBytes = 2448;
	constexpr std::uint32_t kHunks = 64;

	// 0 stands for hunks stored uncompressed.
	constexpr std::uint32_t kStored = 0;

	std::vector<std::uint8_t> DiscLikeData()
	{
		// Sectors of text, zero fill and noise in about equal parts, as a data track holds.
		std::mt19937 rng(3);
		std::vector<std::uint8_t> data(std::size_t{kHunkBytes} * kHunks);
		static constexpr char kText[] = "SLUS_219.64;1 SYSTEM.CNF BOOT2 = cdrom0:\\SLUS_219.64;1 VER = 1.00 VMODE = NTSC ";
		for (std::size_t at = 0; at < data.size(); at += kUnitBytes)
		{
			const unsigned kind = rng() % 3;
			for (std::size_t i = at; i < std::min(data.size(), at + kUnitBytes); i++)
				data[i] = kind == 0 ? static_cast<std::uint8_t>(kText[i % (sizeof(kText) - 1)]) :
						  kind == 1 ? 0 :
									  static_cast<std::uint8_t>(rng());
		}
		return data;
	}

	std::vector<std::uint8_t> AudioLikeData()
	{
		// Two tones with a little noise, 16-bit stereo little-endian, as an audio track holds.
		std::mt19937 rng(4);
		std::vector<std::uint8_t> data(std::size_t{kHunkBytes} * kHunks);
		for (std::size_t i = 0; i + 3 < data.size(); i += 4)
		{
			const double t = static_cast<double>(i / 4) / 44100.0;
			const auto left = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + static_cast<int>(rng() % 64));
			const auto right = static_cast<std::int16_t>(7000 * std::sin(2 * M_PI * 554 * t) + static_cast<int>(rng() % 64));
			data[i] = static_cast<std::uint8_t>(left);
			data[i + 1] = static_cast<std::uint8_t>(left >> 8);
			data[i + 2] = static_cast<std::uint8_t>(right);
			data[i + 3] = static_cast<std::uint8_t>(right >> 8);
		}
		return data;
	}

	bool IsAudioCodec(std::uint32_t codec) { return codec == ChdTag("flac") || codec == ChdTag("cdfl"); }

	const std::vector<std::uint8_t>& ImageFor(std::uint32_t codec)
	{
		static std::map<std::uint32_t, std::vector<std::uint8_t>> images;
		auto it = images.find(codec);
		if (it == images.end())
		{
			kvex::test::ChdWriter writer(kHunkBytes, kUnitBytes);
			writer.Data(IsAudioCodec(codec) ? AudioLikeData() : DiscLikeData());
			if (codec == kStored)
				writer.Codecs({ChdTag("zlib"), 0, 0, 0}).AllHunks(kvex::test::ChdHunkPlan::Stored());
			else
				writer.Codecs({codec, 0, 0, 0});
			it = images.emplace(codec, writer.Build().bytes).first;
		}
		return it->second;
	}

	// Bytes a second of reading every hunk of the codec's image, timed on the thread's clock.
	struct Run
	{
		double seconds = 0;
		std::uint64_t bytes = 0;
	};

	bool ReadAll(ChdFile& file, std::vector<std::uint8_t>& buffer, Run& run)
	{
		const Clock::time_point start = Clock::now();
		for (std::uint32_t hunk = 0; hunk < kHunks; hunk++)
		{
			if (!file.ReadHunk(hunk, buffer, nullptr))
				return false;
			benchmark::DoNotOptimize(buffer.data());
		}
		run.seconds += std::chrono::duration<double>(Clock::now() - start).count();
		run.bytes += std::uint64_t{kHunks} * kHunkBytes;
		return true;
	}

	std::unique_ptr<ChdFile> OpenFor(std::uint32_t codec, Error* error)
	{
		return ChdFile::Open(std::make_unique<kvex::test::ChdMemoryStream>(ImageFor(codec)), nullptr, error);
	}

	double StoredBytesPerSecond()
	{
		static double rate = 0;
		if (rate > 0)
			return rate;
		std::unique_ptr<ChdFile> file = OpenFor(kStored, nullptr);
		std::vector<std::uint8_t> buffer(kHunkBytes);
		Run run;
		while (file && run.seconds < 0.25)
		{
			if (!ReadAll(*file, buffer, run))
				break;
		}
		rate = run.seconds > 0 ? static_cast<double>(run.bytes) / run.seconds : 0;
		return rate;
	}

	// The benchmark's argument indexes this list.
	constexpr std::uint32_t kCodecList[] = {kStored, ChdTag("zlib"), ChdTag("lzma"), ChdTag("zstd"), ChdTag("huff"),
		ChdTag("flac"), ChdTag("cdlz"), ChdTag("cdfl")};

	void BM_ChdHunkRead(benchmark::State& state)
	{
		const std::uint32_t codec = kCodecList[state.range(0)];
		Error error;
		std::unique_ptr<ChdFile> file = OpenFor(codec, &error);
		if (!file)
		{
			state.SkipWithError(error.GetDescription().c_str());
			return;
		}
		const double storedRate = StoredBytesPerSecond();
		std::vector<std::uint8_t> buffer(kHunkBytes);
		Run run;
		for (auto _ : state)
		{
			if (!ReadAll(*file, buffer, run))
			{
				state.SkipWithError("a hunk failed to read");
				return;
			}
		}
		state.SetBytesProcessed(static_cast<std::int64_t>(run.bytes));
		if (run.seconds > 0 && storedRate > 0)
			state.counters["stored_ratio"] = static_cast<double>(run.bytes) / run.seconds / storedRate;
		state.SetLabel(codec == kStored ? "stored" : ChdFormat::TagText(codec));
	}
} // namespace

BENCHMARK(BM_ChdHunkRead)
	->ArgName("codec")
	->DenseRange(0, static_cast<int>(std::size(kCodecList)) - 1)
	->Unit(benchmark::kMicrosecond);
