// The 'huff', 'flac' and CD hunk codecs through the container: writer round trips, sector sync
// and parity regenerated as the check equations want them, and damaged hunks failing.

#include "CdSectorParity.h"
#include "ChdTestSupport.h"

#include "core/CDVD/CdSectorEcc.h"
#include "core/CDVD/images/chd/ChdFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kvex::test;
using namespace kvex::test::chd;

namespace
{
	// A frame is a 2352-byte sector followed by 96 bytes of sub-code.
	constexpr std::uint32_t kFrame = 2448;
	constexpr std::uint32_t kSector = 2352;

	// Reports through ok whether the image opened and hunk 0 decoded. A failed open returns an
	// empty vector, but a failed read still returns the full buffer, so its content counts only
	// when ok is true.
	std::vector<std::uint8_t> ReadHunk0(const ChdImage& image, Error* error, bool* ok)
	{
		auto file = Open(image, nullptr, error);
		*ok = false;
		if (!file)
			return {};
		std::vector<std::uint8_t> buffer(file->GetHeader().hunkBytes);
		*ok = file->ReadHunk(0, buffer, error);
		return buffer;
	}

	// Builds an image that offers a single codec, then reads every hunk back and compares it with
	// the source. The data must be compressed and not stored, or the codec would never be
	// exercised.
	void ExpectRoundTrip(std::uint32_t tag, std::uint32_t hunkBytes, std::uint32_t unitBytes,
		const std::vector<std::uint8_t>& data, const ChdCodecOptions& options = {})
	{
		const ChdImage image = ChdWriter(hunkBytes, unitBytes).Codecs({tag, 0, 0, 0}).CodecOptions(options).Data(data).Build();
		// The writer compressed every hunk (none was stored instead).
		EXPECT_EQ(image.typeCounts[ChdFormat::MapNone], 0u);
		Error error;
		auto file = Open(image, nullptr, &error);
		ASSERT_TRUE(file) << error.GetDescription();
		ExpectHunks(*file, data);
	}

	// ---- 'huff' ----

	TEST(ChdHuffCodec, RoundTrips)
	{
		// Fixed seeds keep the data the same on each run.
		std::mt19937 rng(1);
		std::vector<std::uint8_t> random(4096 * 3);
		for (auto& b : random)
			b = static_cast<std::uint8_t>(rng());
		// Low values dominate, which gives codes of very different lengths. The distribution has
		// no upper limit, so values are capped at 255 to fit a byte.
		std::vector<std::uint8_t> skewed(4096 * 3);
		std::geometric_distribution<int> geometric(0.3);
		for (auto& b : skewed)
			b = static_cast<std::uint8_t>(std::min(geometric(rng), 255));
		// One repeated value leaves a code with a single symbol, the smallest tree the codec can
		// meet.
		const std::vector<std::uint8_t> single(4096 * 2, 0x5A);
		for (const auto* data : std::initializer_list<const std::vector<std::uint8_t>*>{&random, &skewed, &single})
			ExpectRoundTrip(ChdTag("huff"), 4096, 2048, *data);
	}

	// Counts rising by 5% a symbol over a 64 KiB hunk make a code of every symbol with lengths up
	// to the 16-bit limit.
	TEST(ChdHuffCodec, AllSymbolsWithSixteenBitCodes)
	{
		constexpr std::uint32_t kHunk = 65536;
		std::vector<double> weights(256);
		double total = 0;
		for (int i = 0; i < 256; i++)
			total += weights[static_cast<std::size_t>(i)] = std::pow(1.05, i);
		std::array<std::uint32_t, 256> counts = {};
		std::uint32_t used = 0;
		// A share below one is raised to 1 so that each symbol occurs; symbol 0 would get about
		// 0.01. Scaling to kHunk - 256 leaves room for those raises, so used cannot exceed kHunk
		// and the unsigned subtraction below cannot wrap.
		for (int i = 0; i < 256; i++)
			used += counts[static_cast<std::size_t>(i)] =
				std::max<std::uint32_t>(1, static_cast<std::uint32_t>(weights[static_cast<std::size_t>(i)] / total * (kHunk - 256)));
		// Rounding down leaves some bytes over. They go to the most frequent symbol, which makes
		// the data exactly one hunk long.
		counts[255] += kHunk - used;
		std::vector<std::uint8_t> data;
		for (int i = 0; i < 256; i++)
			data.insert(data.end(), counts[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(i));
		std::shuffle(data.begin(), data.end(), std::mt19937(2));

		const std::vector<std::uint8_t> lengths = ChdCodeLengths(counts, 16);
		// Confirms that the counts really produce the intended case: the longest code has 16 bits
		// and no symbol is left without one. Otherwise the round trip could pass without testing
		// the limit.
		EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 16);
		EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 0), 0);
		ExpectRoundTrip(ChdTag("huff"), kHunk, 2048, data);
	}

	// ---- 'flac' ----

	std::vector<std::uint8_t> Sine(std::size_t bytes)
	{
		std::vector<std::uint8_t> data(bytes);
		// Writes one stereo sample of four bytes at a time; up to three bytes at the end of an
		// uneven length stay zero. The channels differ in pitch, level and phase, so swapped
		// channels would show.
		for (std::size_t i = 0; i + 3 < bytes; i += 4)
		{
			const double t = static_cast<double>(i / 4) / 44100.0;
			const auto left = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * t));
			const auto right = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 660 * t + 1));
			// Stored little-endian; read big-endian the samples are noise, still lossless.
			data[i] = static_cast<std::uint8_t>(left);
			data[i + 1] = static_cast<std::uint8_t>(left >> 8);
			data[i + 2] = static_cast<std::uint8_t>(right);
			data[i + 3] = static_cast<std::uint8_t>(right >> 8);
		}
		return data;
	}

	std::vector<std::uint8_t> Noise(std::size_t bytes, std::uint32_t seed)
	{
		std::mt19937 rng(seed);
		std::vector<std::uint8_t> data(bytes);
		for (auto& b : data)
			b = static_cast<std::uint8_t>(rng());
		return data;
	}

	TEST(ChdFlacCodec, RoundTripsInBothByteOrders)
	{
		// 4096 bytes hold 1024 stereo samples, and 19,584 is eight CD frames. The unit size
		// follows the hunk because a hunk must hold whole units.
		for (const std::uint32_t hunk : {4096u, 19584u})
		{
			for (const char order : {'L', 'B'})
			{
				SCOPED_TRACE(testing::Message() << "hunk " << hunk << " order " << order);
				ChdCodecOptions options;
				options.flacByteOrder = order;
				ExpectRoundTrip(ChdTag("flac"), hunk, hunk == 4096 ? 2048 : kFrame, Sine(hunk * 3), options);
				ExpectRoundTrip(ChdTag("flac"), hunk, hunk == 4096 ? 2048 : kFrame, Noise(hunk * 2, hunk), options);
				// A separate image, built only to look at the payload: its first byte names the
				// byte order of the samples.
				const ChdImage image =
					ChdWriter(hunk, 4).Codecs({ChdTag("flac"), 0, 0, 0}).CodecOptions(options).Data(Sine(hunk)).Build();
				EXPECT_EQ(image.bytes[image.hunkOffsets[0]], static_cast<std::uint8_t>(order));
			}
		}
	}

	// ---- CD codecs ----

	enum class SectorKind
	{
		Mode1,
		// Has a valid sync and mode byte, but its parity cannot be regenerated from the data. The
		// codec must notice this and keep the sector whole.
		Mode1BadParity,
		Mode2,
		Audio,
	};

	// A frame: a sector of the kind (mode-1 ones with their sync and true parity) and random
	// sub-code bytes.
	void MakeFrame(std::uint8_t* frame, SectorKind kind, std::mt19937& rng)
	{
		// Everything is random at first, which already completes an audio frame and the sub-code
		// of the other kinds. The steps below overwrite only parts of the sector.
		for (std::uint32_t i = 0; i < kFrame; i++)
			frame[i] = static_cast<std::uint8_t>(rng());
		if (kind == SectorKind::Audio)
			return;
		const std::span<std::uint8_t> sector(frame, kSector);
		// The sync is twelve bytes: 0x00, ten of 0xFF, 0x00.
		std::fill_n(sector.begin(), 12, std::uint8_t{0xFF});
		sector[0] = sector[11] = 0;
		sector[12] = 0x00; // BCD minute, second, frame
		sector[13] = 0x02;
		sector[14] = static_cast<std::uint8_t>(rng() % 0x75);
		sector[15] = kind == SectorKind::Mode2 ? 2 : 1;
		if (kind == SectorKind::Mode2)
			return;
		// Text in the user data, as a data track holds; the EDC stays random: only sync and
		// parity come back.
		for (std::uint32_t i = 16; i < 2064; i++)
			sector[i] = static_cast<std::uint8_t>("SYSTEM.CNF;1 BOOT2 "[i % 19]);
		// Eight zero bytes lie between the EDC at 2064 and the parity at 2076. They are set before
		// Fill because the parity covers them.
		std::fill(sector.begin() + 2068, sector.begin() + 2076, std::uint8_t{0});
		CdSectorParity::Fill(sector);
		// Byte 2100 lies inside the parity, so one flipped bit there leaves the user data intact
		// and only makes the check fail.
		if (kind == SectorKind::Mode1BadParity)
			sector[2100] ^= 0x40;
	}

	std::vector<std::uint8_t> CdData(std::uint32_t frames, std::uint32_t seed, std::vector<SectorKind>* kinds = nullptr)
	{
		std::mt19937 rng(seed);
		std::vector<std::uint8_t> data(std::size_t{frames} * kFrame);
		for (std::uint32_t f = 0; f < frames; f++)
		{
			// Three frames out of four cycle through mode 1, bad parity and mode 2, so each group
			// of four has all of them. The fourth is drawn at random, which is the only way audio
			// comes in.
			const SectorKind kind = static_cast<SectorKind>(f % 4 == 3 ? rng() % 4 : f % 4);
			MakeFrame(&data[std::size_t{f} * kFrame], kind, rng);
			if (kinds)
				kinds->push_back(kind);
		}
		return data;
	}

	TEST(CdSectorEcc, GeneratedParityPassesTheCheckEquations)
	{
		std::mt19937 rng(3);
		for (int round = 0; round < 8; round++)
		{
			std::array<std::uint8_t, kSector> sector;
			for (auto& b : sector)
				b = static_cast<std::uint8_t>(rng());
			sector[15] = 1;
			CdSectorEcc::WriteSync(sector);
			CdSectorEcc::WriteParity(sector);
			EXPECT_TRUE(CdSectorParity::HasSync(sector));
			EXPECT_EQ(CdSectorParity::FailingCodewords(sector), 0u);
			// A second implementation solves the parity for the same sector. Equal results show
			// that the two agree on every byte, beyond both satisfying the check.
			std::array<std::uint8_t, kSector> solved = sector;
			CdSectorParity::Fill(solved);
			EXPECT_EQ(solved, sector);
			// One changed byte of user data breaks a P and a Q codeword at least.
			sector[16 + rng() % 2048] ^= 0x01;
			EXPECT_GE(CdSectorParity::FailingCodewords(sector), 2u);
		}
	}

	class ChdCdCodec : public testing::TestWithParam<std::uint32_t>
	{
	};

	TEST_P(ChdCdCodec, RoundTripsAndRegeneratesSyncAndParity)
	{
		const std::uint32_t tag = GetParam();
		// The two sizes lie on either side of 65,536 bytes, where the length field grows: 8 frames
		// are 19,584 bytes and 32 frames are 78,336.
		for (const std::uint32_t frames : {8u, 32u})
		{
			SCOPED_TRACE(testing::Message() << frames << " frames");
			std::vector<SectorKind> kinds;
			const std::vector<std::uint8_t> data = CdData(frames * 2, frames, &kinds);
			const std::uint32_t hunk = frames * kFrame;
			const ChdImage image = ChdWriter(hunk, kFrame).Codecs({tag, 0, 0, 0}).Data(data).Build();
			EXPECT_EQ(image.typeCounts[ChdFormat::MapNone], 0u);
			Error error;
			auto file = Open(image, nullptr, &error);
			ASSERT_TRUE(file) << error.GetDescription();
			ExpectHunks(*file, data);

			// The bitmap marks exactly the mode-1 sectors whose parity checks ('cdfl' keeps none).
			if (tag != ChdTag("cdfl"))
			{
				// The payload opens with the bitmap, then the length of the compressed sectors,
				// then the sectors, then the sub-codes.
				const std::uint8_t* bitmap = &image.bytes[image.hunkOffsets[0]];
				for (std::uint32_t f = 0; f < frames; f++)
				{
					// One bit for each frame, lowest bit first: frame 10 is bit 2 of byte 1.
					EXPECT_EQ((bitmap[f / 8] >> (f % 8)) & 1, kinds[f] == SectorKind::Mode1 ? 1 : 0) << "frame " << f;
				}
				// The sectors' length takes 3 bytes from 65,536-byte hunks on.
				const std::size_t lengthAt = (frames + 7) / 8;
				const std::size_t lengthBytes = hunk < 65536 ? 2 : 3;
				std::size_t sectorsLength = 0;
				// The length is stored with its highest byte first.
				for (std::size_t i = 0; i < lengthBytes; i++)
					sectorsLength = (sectorsLength << 8) | bitmap[lengthAt + i];
				EXPECT_LT(lengthAt + lengthBytes + sectorsLength, image.bytes.size() - image.hunkOffsets[0]);
			}
			std::vector<std::uint8_t> buffer(hunk);
			ASSERT_TRUE(file->ReadHunk(0, buffer, &error));
			for (std::uint32_t f = 0; f < frames; f++)
			{
				// Comparing with the source already covers these bytes; this asks the independent
				// check as well, for the sectors whose parity was left out of the payload.
				if (kinds[f] == SectorKind::Mode1)
				{
					EXPECT_EQ(CdSectorParity::FailingCodewords(std::span(&buffer[f * kFrame], kSector)), 0u);
				}
			}

			// Stored whole, mode-1 sectors come back byte for byte too.
			ChdCodecOptions whole;
			// With this off the writer keeps sync and parity in the payload, so the reader has
			// nothing to rebuild.
			whole.cdDropParity = false;
			ExpectRoundTrip(tag, hunk, kFrame, data, whole);
		}
	}

	INSTANTIATE_TEST_SUITE_P(Chd, ChdCdCodec,
		testing::Values(ChdTag("cdzl"), ChdTag("cdlz"), ChdTag("cdzs"), ChdTag("cdfl")),
		[](const testing::TestParamInfo<std::uint32_t>& info) { return ChdFormat::TagText(info.param); });

	// A marked frame whose sector is not mode 1 gets its sync back and nothing else.
	TEST(ChdCdCodecMarks, OnlyModeOneSectorsGetParity)
	{
		std::mt19937 rng(9);
		std::vector<std::uint8_t> hunk(8 * kFrame);
		for (std::uint32_t f = 0; f < 8; f++)
			MakeFrame(&hunk[f * kFrame], f == 2 ? SectorKind::Mode2 : SectorKind::Audio, rng);
		// What the codec sends: frame 2 without its sync, marked; the rest whole.
		std::vector<std::uint8_t> sectors, subcodes;
		for (std::uint32_t f = 0; f < 8; f++)
		{
			// The codec does not keep frames together: all sectors come first, then all sub-codes,
			// each as its own compressed stream.
			sectors.insert(sectors.end(), &hunk[f * kFrame], &hunk[f * kFrame] + kSector);
			subcodes.insert(subcodes.end(), &hunk[f * kFrame] + kSector, &hunk[f * kFrame] + kFrame);
		}
		// Only the copy that goes into the payload loses its sync. The hunk keeps it and serves as
		// the expected result.
		std::fill_n(sectors.begin() + 2 * kSector, 12, std::uint8_t{0});
		const std::vector<std::uint8_t> base = ChdCompressHunk(ChdTag("zlib"), sectors);
		const std::vector<std::uint8_t> tail = ChdCompressHunk(ChdTag("zlib"), subcodes);
		// Bit 2 marks frame 2. Two length bytes are enough because the hunk is 19,584 bytes, below
		// the limit of 65,536.
		std::vector<std::uint8_t> payload = {0b00000100, static_cast<std::uint8_t>(base.size() >> 8),
			static_cast<std::uint8_t>(base.size())};
		payload.insert(payload.end(), base.begin(), base.end());
		payload.insert(payload.end(), tail.begin(), tail.end());
		const ChdImage image =
			ChdWriter(8 * kFrame, kFrame).Codecs({ChdTag("cdzl"), 0, 0, 0}).Data(hunk).Hunk(0, ChdHunkPlan::Raw(0, payload)).Build();
		Error error;
		bool ok = false;
		// Equality with the whole hunk shows both halves of the rule: frame 2 has its sync again,
		// and the random bytes where mode 1 keeps its parity were not overwritten.
		EXPECT_EQ(ReadHunk0(image, &error, &ok), hunk);
		EXPECT_TRUE(ok) << error.GetDescription();
	}

	TEST(ChdCdCodecMarks, UnwholeFramesAreRefused)
	{
		for (const std::uint32_t tag : {ChdTag("cdzl"), ChdTag("cdlz"), ChdTag("cdzs"), ChdTag("cdfl")})
		{
			// A hunk of 4096 bytes is no multiple of 2448. The CD codec sits in the second slot,
			// behind a usable zlib, and the file is still refused when opened, before a hunk is
			// read.
			const ChdImage image = ChdWriter(4096, 2048).Codecs({ChdTag("zlib"), tag, 0, 0})
									   .Data(MakeData(4096, 1))
									   .Build();
			Error error;
			ChdError code = ChdError::None;
			EXPECT_FALSE(Open(image, nullptr, &error, &code)) << ChdFormat::TagText(tag);
			EXPECT_EQ(code, ChdError::UnsupportedCodec);
			EXPECT_NE(error.GetDescription().find("needs whole CD frames"), std::string::npos) << error.GetDescription();
		}
	}

	// ---- damage ----

	struct DamagedHunk
	{
		const char* name;
		std::uint32_t tag;
		std::uint32_t hunkBytes;
		// Takes the plain hunk and returns the damaged bytes to store in its place.
		std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& hunk)> payload;
	};

	// GoogleTest finds this function by argument type and then prints the name in place of the
	// object's raw bytes.
	void PrintTo(const DamagedHunk& c, std::ostream* os) { *os << c.name; }

	class ChdDamagedHunk : public testing::TestWithParam<DamagedHunk>
	{
	};

	TEST_P(ChdDamagedHunk, FailsTheHunk)
	{
		const DamagedHunk& c = GetParam();
		// A hunk of whole CD frames gets frames as content, any other size gets audio samples.
		const std::vector<std::uint8_t> data = c.hunkBytes % kFrame == 0 ? CdData(c.hunkBytes / kFrame, 5) : Sine(c.hunkBytes);
		const ChdImage image = ChdWriter(c.hunkBytes, 4)
								   .Codecs({c.tag, 0, 0, 0})
								   .Data(data)
								   .Hunk(0, ChdHunkPlan::Raw(0, c.payload(data)))
								   .Build();
		Error error;
		bool ok = true;
		ReadHunk0(image, &error, &ok);
		EXPECT_FALSE(ok);
		// The text matters as much as the failure: ok is also false when the image does not open,
		// and only this message shows that decoding the hunk was what failed.
		EXPECT_EQ(error.GetDescription(), "decompression error in hunk 0");
	}

	std::vector<std::uint8_t> Bits(std::initializer_list<std::pair<std::uint32_t, unsigned>> fields)
	{
		ChdBitWriter bits;
		for (const auto& [value, count] : fields)
			bits.Write(value, count);
		return bits.Bytes();
	}

	std::vector<std::uint8_t> FlacPayload(char order, std::span<const std::uint8_t> samples, std::uint32_t blockSize)
	{
		std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(order)};
		const auto frames = ChdFlacEncode(samples, order == 'B', blockSize);
		out.insert(out.end(), frames.begin(), frames.end());
		return out;
	}

	// A CD hunk's payload from its parts: bitmap, sectors' length, sectors, sub-codes.
	std::vector<std::uint8_t> CdPayload(std::uint32_t frames, const std::vector<std::uint8_t>& base,
		std::size_t statedLength, const std::vector<std::uint8_t>& tail)
	{
		// The bitmap stays zero, so no frame asks for sync or parity. The stated length is a
		// separate argument so that a case can give one that disagrees with the data.
		std::vector<std::uint8_t> out((frames + 7) / 8, 0);
		out.push_back(static_cast<std::uint8_t>(statedLength >> 8));
		out.push_back(static_cast<std::uint8_t>(statedLength));
		out.insert(out.end(), base.begin(), base.end());
		out.insert(out.end(), tail.begin(), tail.end());
		return out;
	}

	// Undoes the interleaving of sector and sub-code. The hunk must consist of whole frames, since
	// each step takes a full 2448 bytes.
	std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> Split(const std::vector<std::uint8_t>& hunk)
	{
		std::vector<std::uint8_t> sectors, subcodes;
		for (std::size_t at = 0; at < hunk.size(); at += kFrame)
		{
			sectors.insert(sectors.end(), hunk.begin() + static_cast<std::ptrdiff_t>(at),
				hunk.begin() + static_cast<std::ptrdiff_t>(at + kSector));
			subcodes.insert(subcodes.end(), hunk.begin() + static_cast<std::ptrdiff_t>(at + kSector),
				hunk.begin() + static_cast<std::ptrdiff_t>(at + kFrame));
		}
		return {sectors, subcodes};
	}

	INSTANTIATE_TEST_SUITE_P(Chd, ChdDamagedHunk,
		testing::Values(
			// Small code: symbol 0 of length 1, then symbols 1 and 2 of length 1 too.
			DamagedHunk{"huff_small_code_over_full", ChdTag("huff"), 4096,
				[](const auto&) { return Bits({{1, 3}, {0, 3}, {1, 3}, {1, 3}, {7, 3}, {0, 32}}); }},
			// Small code of symbols 0 and 18: 18 gives length 17, and 0 repeats it to the end.
			DamagedHunk{"huff_lengths_above_16", ChdTag("huff"), 4096,
				[](const auto&) {
					// After symbol 0 the 7 skips ahead to symbol 8, so the ten zeros cover symbols
					// 8 to 17 and the next field gives symbol 18 its length of 1. The repeat count
					// of 7 is extended by the 8-bit 255, enough to reach the last symbol.
					return Bits({{1, 3}, {7, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3},
						{1, 3}, {7, 3}, {1, 1}, {0, 1}, {7, 3}, {255, 8}, {0, 32}});
				}},
			DamagedHunk{"huff_input_ends_early", ChdTag("huff"), 4096,
				[](const std::vector<std::uint8_t>& hunk) {
					std::vector<std::uint8_t> payload = ChdHuffEncode(hunk);
					// The code table stays intact at the front; the input runs out while symbols
					// are still due.
					payload.resize(payload.size() * 3 / 4);
					return payload;
				}},
			DamagedHunk{"flac_fewer_samples", ChdTag("flac"), 4096,
				[](const std::vector<std::uint8_t>& hunk) { return FlacPayload('L', std::span(hunk).first(2048), 1024); }},
			DamagedHunk{"flac_more_samples", ChdTag("flac"), 4096,
				[](const std::vector<std::uint8_t>& hunk) {
					// Twice the samples in valid frames: the hunk is full while more frames
					// follow.
					std::vector<std::uint8_t> twice = hunk;
					twice.insert(twice.end(), hunk.begin(), hunk.end());
					return FlacPayload('L', twice, 1024);
				}},
			DamagedHunk{"flac_frame_past_the_end", ChdTag("flac"), 4096,
				[](const std::vector<std::uint8_t>& hunk) {
					std::vector<std::uint8_t> more = hunk;
					// 4096 + 512 bytes are 1152 stereo samples, exactly one block. A single frame
					// therefore runs 128 samples past the 1024 that the hunk holds.
					more.resize(hunk.size() + 512);
					return FlacPayload('L', more, 1152);
				}},
			DamagedHunk{"flac_unknown_byte_order", ChdTag("flac"), 4096,
				[](const std::vector<std::uint8_t>& hunk) {
					std::vector<std::uint8_t> payload = FlacPayload('L', hunk, 1024);
					payload[0] = 'X';
					return payload;
				}},
			DamagedHunk{"flac_damaged_frame", ChdTag("flac"), 4096,
				[](const std::vector<std::uint8_t>& hunk) {
					std::vector<std::uint8_t> payload = FlacPayload('B', hunk, 1024);
					// The middle of the payload falls in the frame data, where the frame's own
					// checksum covers it.
					payload[payload.size() / 2] ^= 0x21;
					return payload;
				}},
			DamagedHunk{"cd_base_length_past_the_hunk", ChdTag("cdzl"), 8 * kFrame,
				[](const std::vector<std::uint8_t>& hunk) {
					const auto [sectors, subcodes] = Split(hunk);
					const auto base = ChdCompressHunk(ChdTag("zlib"), sectors);
					const auto tail = ChdCompressHunk(ChdTag("zlib"), subcodes);
					// The stated length is one byte more than everything that follows it, so the
					// sectors would end outside the payload.
					return CdPayload(8, base, base.size() + tail.size() + 1, tail);
				}},
			DamagedHunk{"cd_subcodes_short", ChdTag("cdzl"), 8 * kFrame,
				[](const std::vector<std::uint8_t>& hunk) {
					const auto [sectors, subcodes] = Split(hunk);
					const auto base = ChdCompressHunk(ChdTag("zlib"), sectors);
					// The stream itself is valid but unpacks to 767 bytes where eight frames need
					// 768.
					const auto tail = ChdCompressHunk(ChdTag("zlib"), std::span(subcodes).first(subcodes.size() - 1));
					return CdPayload(8, base, base.size(), tail);
				}},
			DamagedHunk{"cd_subcodes_long", ChdTag("cdzs"), 8 * kFrame,
				[](const std::vector<std::uint8_t>& hunk) {
					auto [sectors, subcodes] = Split(hunk);
					const auto base = ChdCompressHunk(ChdTag("zstd"), sectors);
					// The opposite case: 769 bytes, one more than the frames can take.
					subcodes.push_back(0);
					const auto tail = ChdCompressHunk(ChdTag("zstd"), subcodes);
					return CdPayload(8, base, base.size(), tail);
				}},
			DamagedHunk{"cd_lzma_sectors_short", ChdTag("cdlz"), 8 * kFrame,
				[](const std::vector<std::uint8_t>& hunk) {
					const auto [sectors, subcodes] = Split(hunk);
					auto base = ChdCompressHunk(ChdTag("lzma"), sectors);
					// The stated length is taken after the cut and matches, so the error lies in
					// the LZMA data alone.
					base.resize(base.size() - 8);
					return CdPayload(8, base, base.size(), ChdCompressHunk(ChdTag("zlib"), subcodes));
				}},
			DamagedHunk{"cdfl_subcodes_short", ChdTag("cdfl"), 8 * kFrame,
				[](const std::vector<std::uint8_t>& hunk) {
					const auto [sectors, subcodes] = Split(hunk);
					// This codec has neither bitmap nor length: big-endian FLAC frames come first
					// and the compressed sub-codes follow directly.
					auto payload = ChdFlacEncode(sectors, true, 2352);
					// Leaves out the 96 bytes of one frame.
					const auto tail = ChdCompressHunk(ChdTag("zlib"), std::span(subcodes).first(subcodes.size() - 96));
					payload.insert(payload.end(), tail.begin(), tail.end());
					return payload;
				}},
			DamagedHunk{"cdfl_fewer_samples", ChdTag("cdfl"), 8 * kFrame,
				[](const std::vector<std::uint8_t>& hunk) {
					const auto [sectors, subcodes] = Split(hunk);
					// One sector, 588 stereo samples, is missing, so the decoder still needs audio
					// when it reaches the sub-codes.
					auto payload = ChdFlacEncode(std::span(sectors).first(sectors.size() - kSector), true, 2352);
					const auto tail = ChdCompressHunk(ChdTag("zlib"), subcodes);
					payload.insert(payload.end(), tail.begin(), tail.end());
					return payload;
				}}),
		[](const testing::TestParamInfo<DamagedHunk>& info) { return std::string(info.param.name); });
} // namespace
