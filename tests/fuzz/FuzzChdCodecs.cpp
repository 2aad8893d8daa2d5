// Hunk payloads of every codec in a valid CHD file. The first byte picks the codec and the hunk
// size; with its top bit set the rest is the payload of hunk 0 as it stands, otherwise the rest
// edits a valid payload (triples of offset and XOR, and a last lone byte that cuts it short).
// Hunk 1 always holds a valid payload: after whatever hunk 0 did, it must read back its data.

#include "CdSectorParity.h"
#include "ChdMemoryStream.h"
#include "ChdWriter.h"

#include "core/CDVD/images/chd/ChdFile.h"

#include "common/Error.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <vector>

using namespace kvex::test;

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_chd_codecs: broken promise: %s\n", what);
			std::abort();
		}
	}

	constexpr std::uint32_t kCodecs[] = {ChdTag("zlib"), ChdTag("lzma"), ChdTag("zstd"), ChdTag("huff"), ChdTag("flac"),
		ChdTag("cdzl"), ChdTag("cdlz"), ChdTag("cdzs"), ChdTag("cdfl")};
	constexpr std::size_t kCodecCount = std::size(kCodecs);
	constexpr std::uint32_t kFrame = 2448;
	constexpr std::uint8_t kRawPayload = 0x80;

	bool IsCd(std::uint32_t tag)
	{
		return tag == ChdTag("cdzl") || tag == ChdTag("cdlz") || tag == ChdTag("cdzs") || tag == ChdTag("cdfl");
	}

	// Two hunks of data a codec has something to do with: a tone and text, and for CD codecs
	// frames of mode-1 sectors with true parity among others.
	struct Setup
	{
		std::uint32_t hunkBytes;
		std::uint32_t unitBytes;
		std::vector<std::uint8_t> data;
		std::vector<std::uint8_t> payloads[2];
	};

	std::vector<std::uint8_t> MakeData(std::uint32_t tag, std::uint32_t hunkBytes)
	{
		std::vector<std::uint8_t> data(std::size_t{hunkBytes} * 2);
		for (std::size_t i = 0; i + 1 < data.size(); i += 2)
		{
			const auto sample = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i) / 40.0));
			data[i] = static_cast<std::uint8_t>(sample);
			data[i + 1] = static_cast<std::uint8_t>(sample >> 8);
		}
		if (IsCd(tag))
		{
			for (std::size_t frame = 0; frame < data.size() / kFrame; frame += 2)
			{
				std::uint8_t* sector = &data[frame * kFrame];
				std::memset(sector, 0xFF, 12);
				sector[0] = sector[11] = 0;
				sector[15] = 1;
				for (std::size_t i = 16; i < 2076; i++)
					sector[i] = static_cast<std::uint8_t>("BOOT2 = cdrom0:\\SLUS_219.64;1 "[i % 31]);
				CdSectorParity::Fill(std::span(sector, 2352));
			}
		}
		return data;
	}

	const Setup& SetupFor(std::size_t codec, bool large)
	{
		static std::map<std::size_t, Setup> setups;
		const std::size_t key = codec * 2 + (large ? 1 : 0);
		auto it = setups.find(key);
		if (it != setups.end())
			return it->second;
		const std::uint32_t tag = kCodecs[codec];
		Setup setup;
		setup.hunkBytes = IsCd(tag) ? (large ? 32 : 8) * kFrame : (large ? 19584 : 4096);
		setup.unitBytes = IsCd(tag) ? kFrame : 4;
		setup.data = MakeData(tag, setup.hunkBytes);
		for (int hunk = 0; hunk < 2; hunk++)
			setup.payloads[hunk] =
				ChdCompressHunk(tag, std::span(setup.data).subspan(std::size_t{setup.hunkBytes} * static_cast<std::size_t>(hunk), setup.hunkBytes));
		return setups.emplace(key, std::move(setup)).first->second;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size == 0)
		return 0;
	const std::size_t codec = (data[0] & 0x7F) % kCodecCount;
	const bool large = ((data[0] & 0x7F) / kCodecCount) % 2 == 1;
	const Setup& setup = SetupFor(codec, large);
	const std::span<const std::uint8_t> rest(data + 1, size - 1);

	std::vector<std::uint8_t> payload;
	if (data[0] & kRawPayload)
		payload.assign(rest.begin(), rest.end());
	else
	{
		payload = setup.payloads[0];
		std::size_t at = 0;
		for (; at + 2 < rest.size(); at += 3)
		{
			if (!payload.empty())
				payload[(std::size_t{rest[at]} << 8 | rest[at + 1]) % payload.size()] ^= rest[at + 2];
		}
		if (at < rest.size())
			payload.resize(payload.size() * rest[at] / 256);
	}

	const ChdImage image = ChdWriter(setup.hunkBytes, setup.unitBytes)
							   .Codecs({kCodecs[codec], 0, 0, 0})
							   .Data(setup.data)
							   .Hunk(0, ChdHunkPlan::Raw(0, payload))
							   .Hunk(1, ChdHunkPlan::Raw(0, setup.payloads[1]))
							   .Build();
	Error error;
	std::unique_ptr<ChdFile> file = ChdFile::Open(std::make_unique<ChdMemoryStream>(image.bytes), nullptr, &error);
	Require(file != nullptr, "a valid file opens");

	std::vector<std::uint8_t> buffer(setup.hunkBytes);
	const bool first = file->ReadHunk(0, buffer, &error);
	const bool untouched = !(data[0] & kRawPayload) && rest.empty();
	Require(first || !untouched, "an untouched payload reads");
	if (first)
		Require(std::memcmp(buffer.data(), setup.data.data(), setup.hunkBytes) == 0, "a hunk that reads is its data");
	else
		Require(error.GetDescription() == "decompression error in hunk 0", "a failed hunk says so");
	Require(file->ReadHunk(1, buffer, &error), "the next hunk reads");
	Require(std::memcmp(buffer.data(), setup.data.data() + setup.hunkBytes, setup.hunkBytes) == 0, "the next hunk is its data");
	return 0;
}
