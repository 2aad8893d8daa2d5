/*
 * Checks the IPU's block decoding against a scalar reference: first the inverse DCT alone, then
 * dequantisation, scan order, DC prediction and field placement through IpuBlocks. Streams are
 * written as strings of binary digits, packed by Bits and queued through an IpuTestStream. The
 * decoder takes its settings from the global IpuDecoderState and leaves predictors and samples
 * there, so each test resets that state, then sets its modes, then queues the stream, then
 * decodes. Coefficients cannot be read back directly; a wrong value or position shows up as wrong
 * samples.
 */
#include "IpuReference.h"
#include "IpuTestStream.h"

#include "core/IPU/Ipu.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuVlcTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;
	namespace Ref = kvex::test::IpuReference;

	// Bits written most significant first, from strings of '0' and '1' (spaces ignored).
	std::vector<std::uint8_t> Bits(const std::string& text)
	{
		// Bytes start at zero and only '1' sets a bit, so a partial last byte is padded with
		// zeros: "011 0 10" gives the single byte 0x68.
		std::vector<std::uint8_t> bytes;
		std::uint32_t count = 0;
		for (char c : text)
		{
			// Skipped characters leave count alone, so the '|' separators in some streams take no
			// bit.
			if (c != '0' && c != '1')
				continue;
			if (count % 8 == 0)
				bytes.push_back(0);
			if (c == '1')
				bytes.back() |= static_cast<std::uint8_t>(0x80 >> (count % 8));
			count++;
		}
		return bytes;
	}

	// The decoder's inverse DCT wants rows and columns reordered by one shared table, while the
	// reference takes natural order. The two arrays must not overlap, as natural is still being
	// read while stored is written.
	void Permute(const std::int16_t* natural, std::int16_t* stored)
	{
		for (int v = 0; v < 8; v++)
			for (int u = 0; u < 8; u++)
				stored[IPU_COEFFICIENT_PERMUTATION[v] * 8 + IPU_COEFFICIENT_PERMUTATION[u]] = natural[v * 8 + u];
	}

	class IpuBlocksTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The reset has to come first, since the lines after it replace values in the same
			// state. The predictors come last because their start value follows the DC precision:
			// 128 at precision 0.
			IpuResetState();
			std::memset(IpuDecoderState.intraMatrix, 16, 64);
			std::memset(IpuDecoderState.nonIntraMatrix, 16, 64);
			IpuDecoderState.quantiserScale = 2;
			IpuBlocks::ResetDcPredictors();
		}

		// The coefficient the decoder stored at scan position i, read back through the IDCT's
		// input of a block that has just one coefficient: the block is decoded and its samples
		// compared against the reference IDCT of the expected coefficient.
		static std::vector<std::int16_t> Samples(bool intra, std::uint32_t block)
		{
			// A zeroed position starts a new block. There is no refill here, so the caller must
			// have queued the whole block; a false return means the decoder ran short of input.
			std::vector<std::int16_t> out(64);
			IpuBlockPosition position = {};
			const bool done = intra ? IpuBlocks::DecodeIntra(block, position) : IpuBlocks::DecodeNonIntra(block, position);
			EXPECT_TRUE(done);
			// Lines are 16 samples apart because the buffer holds a whole macroblock. Reading from
			// offset 0 fits block 1 in frame placement only. Intra samples are bytes, non-intra
			// ones signed 16-bit residuals.
			for (int y = 0; y < 8; y++)
				for (int x = 0; x < 8; x++)
					out[y * 8 + x] = intra ? IpuDecoderState.raw8[y * 16 + x] : IpuDecoderState.raw16[y * 16 + x];
			return out;
		}

		static std::vector<std::int16_t> Expected(int raster, std::int32_t value, bool intra)
		{
			std::int16_t natural[64] = {};
			natural[raster] = static_cast<std::int16_t>(value);
			std::int16_t samples[64];
			Ref::InverseDct(natural, samples);
			std::vector<std::int16_t> out(samples, samples + 64);
			if (intra)
				for (auto& s : out)
					s = static_cast<std::int16_t>(std::clamp<int>(s, 0, 255));
			return out;
		}
	};

	TEST(IpuInverseDct, RandomBlocksEqualTheReferenceAndStayNearTheExactTransform)
	{
		std::mt19937 random(130);
		double worst = 0;
		double squared = 0;
		constexpr int BLOCKS = 4000;
		for (int n = 0; n < BLOCKS; n++)
		{
			// Mostly the accuracy test's range; every tenth block at the decoder's full range,
			// and a few sparse ones.
			const int range = n % 10 == 0 ? 2048 : 256;
			std::int16_t natural[64] = {};
			for (int i = 0; i < 64; i++)
			{
				// In every third block about three quarters of the coefficients keep the zero they
				// were initialised with.
				if (n % 3 == 0 && random() % 4 != 0)
					continue;
				// The remainder is unsigned, so it becomes an int before the subtraction. Range
				// 256 gives -256 to 255, range 2048 gives -2048 to 2047.
				natural[i] = static_cast<std::int16_t>(static_cast<int>(random() % (2 * range)) - range);
			}
			std::int16_t stored[64];
			Permute(natural, stored);
			std::int16_t got[64], want[64];
			IpuInverseDct(stored, got);
			Ref::InverseDct(natural, want);
			ASSERT_EQ(std::memcmp(got, want, sizeof(got)), 0) << "block " << n;
			// The exact transform judges only the narrow range; full-range blocks need just match
			// the reference bit for bit.
			if (range == 256)
			{
				double exact[64];
				Ref::InverseDctExact(natural, exact);
				for (int i = 0; i < 64; i++)
				{
					const double e = got[i] - exact[i];
					worst = std::max(worst, std::fabs(e));
					squared += e * e;
				}
			}
		}
		EXPECT_LE(worst, 2.0);
		// One block in ten was left out above, so the mean is over 3600 blocks of 64 samples,
		// 230400 in all.
		EXPECT_LT(squared / (BLOCKS * 0.9 * 64), 0.1);
	}

	TEST(IpuInverseDct, DcOnlyAndExtremeBlocks)
	{
		std::int16_t stored[64] = {};
		// A lone DC spreads evenly as one eighth of its value: 1024 / 8 = 128.
		stored[0] = 1024;
		std::int16_t samples[64];
		IpuInverseDct(stored, samples);
		for (std::int16_t s : samples)
			EXPECT_EQ(s, 128);
		// Extreme values wrap as 32-bit arithmetic does, the same in both (no undefined overflow).
		std::int16_t natural[64];
		// Rows have eight entries, so the sign alternates by column and is the same on each row.
		for (int i = 0; i < 64; i++)
			natural[i] = static_cast<std::int16_t>(i % 2 ? 32767 : -32768);
		Permute(natural, stored);
		std::int16_t want[64];
		IpuInverseDct(stored, samples);
		Ref::InverseDct(natural, want);
		EXPECT_EQ(std::memcmp(samples, want, sizeof(want)), 0);
	}

	TEST(IpuDequantisation, TheReferenceHoldsTheDocumentedCases)
	{
		using Ref::CodeForm;
		// The arguments are level, code form, MPEG-1 flag, scale and weight: 1 x 1 x 16 / 16 = 1.
		EXPECT_EQ(Ref::DequantiseIntra(1, CodeForm::Table, false, 1, 16), 1);
		EXPECT_EQ(Ref::DequantiseIntra(1, CodeForm::Table, true, 1, 16), 1);
		// The code form decides the rounding of negative levels: -1 x 1 x 1 / 16 goes down to -1
		// for an MPEG-2 escape but to 0 for a table code.
		EXPECT_EQ(Ref::DequantiseIntra(-1, CodeForm::Mpeg2Escape, false, 1, 1), -1);
		EXPECT_EQ(Ref::DequantiseIntra(-1, CodeForm::Table, false, 1, 1), 0);
		// 2000 x 40 x 16 / 16 = 80000 is far outside the coefficient range, so both signs
		// saturate.
		EXPECT_EQ(Ref::DequantiseIntra(2000, CodeForm::Mpeg2Escape, false, 40, 16), 2047);
		EXPECT_EQ(Ref::DequantiseIntra(-2000, CodeForm::Mpeg2Escape, false, 40, 16), -2048);
	}

	// A table of single-coefficient blocks through the decoder against the reference: the code,
	// the form, and the scan position its run gives.
	struct CoefficientCase
	{
		const char* name;
		bool intra;
		bool mpeg1;
		bool alternate;
		bool table1;
		std::string bits; // after the DC (intra) or from the block start (non-intra)
		Ref::CodeForm form;
		std::int32_t level;
		// In an intra block the DC holds position 0, so run 1 lands on 2; a non-intra block counts
		// from 0, so run 2 lands on 2.
		int scanPosition;
	};

	TEST_F(IpuBlocksTest, SingleCoefficientBlocksDequantiseAndPlaceAsTheReference)
	{
		using Ref::CodeForm;
		// Intra blocks start with luminance DC size 0 ('100'), so the DC is the predictor 128 << 3.
		const CoefficientCase cases[] = {
			{"table0 run1 level1", true, false, false, false, "011 0 10", CodeForm::Table, 1, 2},
			{"table0 run1 level-1", true, false, false, false, "011 1 10", CodeForm::Table, -1, 2},
			{"table0 0,40", true, false, false, false, "0000 0000 0010 000 0 10", CodeForm::Table, 40, 1},
			{"table0 31,1", true, false, false, false, "0000 0000 0001 1011 1 10", CodeForm::Table, -1, 32},
			{"table1 0,15", true, false, false, true, "1111 1111 0 0110", CodeForm::Table, 15, 1},
			{"table1 9,1", true, false, false, true, "1111 000 0 0110", CodeForm::Table, 1, 10},
			{"alternate scan", true, false, true, false, "0101 0 10", CodeForm::Table, 1, 3},
			{"mpeg2 escape", true, false, false, false, "0000 01 000101 1111 1111 1111 10", CodeForm::Mpeg2Escape, -1, 6},
			{"mpeg2 escape big", true, false, false, false, "0000 01 000000 0111 1111 1111 10", CodeForm::Mpeg2Escape, 2047, 1},
			{"mpeg1 escape 8-bit", true, true, false, false, "0000 01 000011 1111 1101 10", CodeForm::Mpeg1Escape, -3, 4},
			{"mpeg1 escape long +", true, true, false, false, "0000 01 000000 0000 0000 1100 1000 10", CodeForm::Mpeg1Escape, 200, 1},
			{"mpeg1 escape long -", true, true, false, false, "0000 01 000000 1000 0000 0011 1000 10", CodeForm::Mpeg1Escape, -200, 1},
			{"mpeg1 table", true, true, false, false, "0100 1 10", CodeForm::Table, -2, 1},
			{"non-intra first", false, false, false, false, "1 1 10", CodeForm::Table, -1, 0},
			{"non-intra run", false, false, false, false, "0101 0 10", CodeForm::Table, 1, 2},
			{"non-intra escape", false, false, false, false, "0000 01 000011 0000 0000 0101 10", CodeForm::Mpeg2Escape, 5, 3},
			{"non-intra mpeg1 escape", false, true, false, false, "0000 01 000000 1111 1011 10", CodeForm::Mpeg1Escape, -5, 0},
			{"non-intra mpeg1 table", false, true, false, false, "0011 1 0 10", CodeForm::Table, 1, 3},
		};
		std::mt19937 random(7);
		for (const CoefficientCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Round 0 uses scale 2 and flat weights of 16, which doubles an intra level; the later
			// rounds draw scales of 1 to 112 and weights of 1 to 255.
			for (int round = 0; round < 3; round++)
			{
				// The previous round left its bit position, predictors and samples behind. This
				// must precede the mode settings, which it would otherwise wipe.
				SetUp();
				IpuDecoderState.mpeg1 = c.mpeg1;
				IpuDecoderState.alternateScan = c.alternate;
				IpuDecoderState.intraVlcFormat = c.table1;
				const std::int32_t scale = round == 0 ? 2 : static_cast<std::int32_t>(random() % 112 + 1);
				IpuDecoderState.quantiserScale = scale;
				std::uint8_t* matrix = c.intra ? IpuDecoderState.intraMatrix : IpuDecoderState.nonIntraMatrix;
				for (int i = 0; i < 64; i++)
					matrix[i] = static_cast<std::uint8_t>(round == 0 ? 16 : random() % 255 + 1);
				const std::vector<std::uint8_t> stream = Bits((c.intra ? "100 " : "") + c.bits + " 0000 0000");
				IpuTestStream feed(stream, 0);
				feed.TopUp();
				const std::uint8_t* scan = c.alternate ? IpuAlternateScan : IpuZigzagScan;
				// Weights are indexed by scan position, but the coefficient goes to the raster
				// place that the scan table gives for it. Mixing the two up would pass in round 0,
				// where the weights are all equal.
				const std::int32_t weight = matrix[c.scanPosition];
				const std::int32_t value = c.intra ? Ref::DequantiseIntra(c.level, c.form, c.mpeg1, scale, weight)
												   : Ref::DequantiseNonIntra(c.level, c.form, c.mpeg1, scale, weight);
				std::int16_t natural[64] = {};
				if (c.intra)
					natural[0] = 128 * 8;
				natural[scan[c.scanPosition]] = static_cast<std::int16_t>(value);
				std::int16_t want[64];
				Ref::InverseDct(natural, want);
				const std::vector<std::int16_t> got = Samples(c.intra, 1);
				for (int i = 0; i < 64; i++)
				{
					// Intra samples are final pixels and saturate to a byte; non-intra ones are
					// residuals and keep their sign.
					const int expected = c.intra ? std::clamp<int>(want[i], 0, 255) : want[i];
					ASSERT_EQ(got[i], expected) << "sample " << i << " value " << value;
				}
			}
		}
	}

	TEST_F(IpuBlocksTest, DcDifferentialsPredictorsAndPrecision)
	{
		// Luminance size 0 keeps the predictor: coefficient (0,0) = 128 x 8 at precision 0, so
		// every sample is 128. Then chroma size 2 with '01' (= -2) on Cb: predictor 126.
		const std::vector<std::uint8_t> stream = Bits("100 10 | 10 01 10 | 0000 0000 0000 0000");
		IpuTestStream feed(stream, 0);
		feed.TopUp();
		IpuBlockPosition position = {};
		ASSERT_TRUE(IpuBlocks::DecodeIntra(1, position));
		EXPECT_EQ(IpuDecoderState.dcPredictors[0], 128);
		for (int y = 0; y < 8; y++)
			EXPECT_EQ(IpuDecoderState.raw8[y * 16 + 3], 128);
		// Only the block position starts afresh. The bit pointer and predictors carry on, so this
		// call reads the chroma block that follows in the same stream.
		position = {};
		ASSERT_TRUE(IpuBlocks::DecodeIntra(5, position));
		EXPECT_EQ(IpuDecoderState.dcPredictors[1], 126);
		// Chroma starts after the 16 x 16 luminance samples, at 256. Cb's predictor moved by 1 - 3
		// = -2, and Cr's, checked next, must not move.
		EXPECT_EQ(IpuDecoderState.raw8[256], 126);
		EXPECT_EQ(IpuDecoderState.dcPredictors[2], 128);
	}

	TEST_F(IpuBlocksTest, FieldDctPlacesLuminanceOnAlternateLines)
	{
		// Block 3 with a DC of +8 above the predictor (size 4 '110', '1000'): field placement puts
		// it on the odd lines 1, 3, ... 15 of columns 0-7.
		IpuDecoderState.macroblockModes = MACROBLOCK_INTRA | DCT_TYPE_INTERLACED;
		const std::vector<std::uint8_t> stream = Bits("110 1000 10 0000 0000 0000 0000");
		IpuTestStream feed(stream, 0);
		feed.TopUp();
		IpuBlockPosition position = {};
		ASSERT_TRUE(IpuBlocks::DecodeIntra(3, position));
		for (int line = 0; line < 16; line++)
		{
			// 128 + 8 = 136 on the odd lines. Even lines belong to the other field and column 10
			// to the right-hand blocks, so a stray write there would show as nonzero.
			EXPECT_EQ(IpuDecoderState.raw8[line * 16 + 2], line % 2 ? 136 : 0) << line;
			EXPECT_EQ(IpuDecoderState.raw8[line * 16 + 10], 0) << line;
		}
	}
} // namespace
