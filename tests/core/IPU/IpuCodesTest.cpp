// The macroblock-level codes and the DCT coefficients through the decoder, on streams written by
// MpegSliceBuilder from its own tables; blocks of random coefficients against the scalar reference.

#include "IpuReference.h"
#include "IpuTestStream.h"
#include "MpegSliceBuilder.h"

#include "core/IPU/Ipu.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuVlcTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace
{
	using namespace kvex::test;

	// Puts a built stream in front of the decoder with 64 bits ready, because the code decoders
	// are called once, without a retry for missing input. Callers reset the decoder before this,
	// not after. The static vector keeps the bytes alive until the next call. A failed assertion
	// returns from this helper only; the calling test goes on.
	void Load(const MpegSliceBuilder& builder)
	{
		static std::vector<std::uint8_t> bytes;
		bytes = builder.Bytes(32);
		IpuTestStream feed(bytes, 0);
		feed.TopUp();
		ASSERT_TRUE(IpuBits::Fill(64));
	}

	TEST(IpuCodes, AddressIncrementsWithEscapesAndStuffing)
	{
		for (const bool mpeg1 : {false, true})
		{
			// 1 to 33 are the increments with a code of their own; larger ones need escapes in
			// front.
			for (std::uint32_t increment = 1; increment <= 33; increment++)
			{
				SCOPED_TRACE(testing::Message() << "increment " << increment << (mpeg1 ? " MPEG-1" : ""));
				IpuResetState();
				IpuDecoderState.mpeg1 = mpeg1;
				MpegSliceBuilder plain;
				plain.AddressIncrement(increment);
				Load(plain);
				// The result packs two values: the increment in the low half and the code's length
				// in bits in the high half.
				const std::uint32_t result = IpuCodes::DecodeMacroblockAddressIncrement();
				EXPECT_EQ(result & 0xffff, increment);
				EXPECT_EQ(result >> 16, plain.BitCount());
				EXPECT_EQ(IpuBitstream.bitPointer, plain.BitCount());

				// Escape and stuffing: the VLC decode returns each as its own code; stuffing only in
				// MPEG-1, and consuming nothing otherwise.
				IpuResetState();
				IpuDecoderState.mpeg1 = mpeg1;
				MpegSliceBuilder escaped;
				// Two escapes and one stuffing code precede the increment, with the stuffing first
				// in the stream.
				escaped.AddressIncrement(increment, 2, 1);
				Load(escaped);
				const std::uint32_t stuffing = IpuCodes::DecodeMacroblockAddressIncrement();
				// 0x000b is the length 11, and 0x22 (34) marks stuffing, just past the largest
				// increment. The escape below is 0x23 (35).
				EXPECT_EQ(stuffing, mpeg1 ? 0x000b0022u : 0u);
				if (!mpeg1)
				{
					EXPECT_EQ(IpuBitstream.bitPointer, 0u);
					// The MPEG-2 decode stopped at the stuffing, so its 11 bits are skipped by
					// hand to bring the escapes to the front.
					IpuBits::Advance(11);
				}
				// Each escape needs a call of its own. The decoder does not add the 33 that an
				// escape stands for to the increment that follows.
				EXPECT_EQ(IpuCodes::DecodeMacroblockAddressIncrement(), 0x000b0023u);
				EXPECT_EQ(IpuCodes::DecodeMacroblockAddressIncrement(), 0x000b0023u);
				EXPECT_EQ(IpuCodes::DecodeMacroblockAddressIncrement() & 0xffff, increment);
			}
		}
	}

	TEST(IpuCodes, MotionCodesCodedBlockPatternsAndDcDifferentials)
	{
		for (std::int32_t code = -16; code <= 16; code++)
		{
			IpuResetState();
			MpegSliceBuilder builder;
			builder.MotionCode(code);
			Load(builder);
			const std::uint32_t result = IpuCodes::DecodeMotionCode();
			// The code sits in the low half as a signed 16-bit value, so -5 arrives as 0xfffb and
			// needs the cast.
			EXPECT_EQ(static_cast<std::int16_t>(result & 0xffff), code) << code;
			if (code >= 0)
			{
				// The reported length leaves out the sign bit, which code 0 does not have: code 1
				// takes three bits and reports 2. The bit pointer below counts the sign as well.
				EXPECT_EQ(result >> 16, builder.BitCount() - (code != 0)) << code;
			}
			EXPECT_EQ(IpuBitstream.bitPointer, builder.BitCount()) << code;
		}
		for (std::uint32_t pattern = 0; pattern < 64; pattern++)
		{
			IpuResetState();
			MpegSliceBuilder builder;
			builder.CodedBlockPattern(pattern);
			Load(builder);
			// The whole result is compared, so unlike the two decodes above this one must return
			// no length in its high half.
			EXPECT_EQ(IpuCodes::DecodeCodedBlockPattern(), pattern);
			EXPECT_EQ(IpuBitstream.bitPointer, builder.BitCount()) << pattern;
		}
		// Every DC size on both tables: the predictor moves by the differential.
		for (const std::uint32_t block : {1u, 5u, 6u})
		{
			// The values cover each size from 0 to 11 bits, with the extremes of the largest,
			// -2047 and 2047.
			for (std::int32_t differential : {0, 1, -1, 2, -3, 5, -7, 12, -20, 40, -63, 100, -200, 255, -400, 511, -1000, 1023, -2047, 2047})
			{
				IpuResetState();
				// The precision must be set before the predictors are reset, as it scales their
				// start value: 128 << 2 = 512.
				IpuDecoderState.intraDcPrecision = 2;
				IpuBlocks::ResetDcPredictors();
				MpegSliceBuilder builder;
				// The two bits '10' end the block straight after its DC, so nothing but the
				// differential is under test.
				builder.DcDifferential(block < 5, differential).Bits(block < 5 ? 0x2 : 0x2, 2);
				Load(builder);
				IpuBlockPosition position = {};
				ASSERT_TRUE(IpuBlocks::DecodeIntra(block, position));
				// Luminance uses predictor 0, blocks 5 and 6 use 1 and 2. The sum is not clamped:
				// 512 - 2047 leaves -1535.
				EXPECT_EQ(IpuDecoderState.dcPredictors[block < 5 ? 0 : block - 4], 512 + differential) << block << " " << differential;
			}
		}
	}

	// Every code of both coefficient tables, with either sign, as the decoder's tables read it;
	// the builder's tables are prefix-free on their own.
	TEST(IpuCodes, CoefficientTablesAgreeWithTheDecoders)
	{
		for (const bool table1 : {false, true})
		{
			SCOPED_TRACE(table1 ? "B-15" : "B-14");
			const IpuVlcTable& decoder = table1 ? IpuVlc::DctCoefficients1() : IpuVlc::DctCoefficients0();
			const std::vector<MpegSliceBuilder::RunLevel> codes = MpegSliceBuilder::CoefficientCodes(table1);
			EXPECT_EQ(codes.size(), 111u) << "113 rows less end of block and escape";
			double kraft = 0;
			for (const MpegSliceBuilder::RunLevel& code : codes)
			{
				for (const int sign : {1, -1})
				{
					SCOPED_TRACE(testing::Message() << "run " << code.run << " level " << sign * static_cast<int>(code.level));
					MpegSliceBuilder builder;
					// Ten one bits follow the sign, so the lookup sees set bits behind the code
					// and must not let them affect the match.
					builder.Coefficient(code.run, sign * static_cast<std::int32_t>(code.level), table1).Bits(0x3ff, 10);
					EXPECT_EQ(builder.BitCount(), code.length + 11) << "a code of its own, not an escape";
					const std::vector<std::uint8_t> bytes = builder.Bytes(8);
					// The lookup takes the next 32 bits of the stream with the first bit on top.
					const std::uint32_t next = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
					const IpuVlcEntry& entry = decoder.Lookup(next);
					// A negative value cannot be split into run and level, so the test stops
					// before the unsigned casts below.
					ASSERT_GE(entry.value, 0);
					EXPECT_EQ(static_cast<std::uint32_t>(entry.value) & IPU_DCT_RUN_MASK, code.run);
					EXPECT_EQ(static_cast<std::uint32_t>(entry.value) >> IPU_DCT_LEVEL_SHIFT, code.level);
					EXPECT_EQ(entry.length, code.length);
					EXPECT_EQ((next >> (31 - code.length)) & 1, sign < 0 ? 1u : 0u) << "the sign bit follows the code";
				}
				// A code of n bits takes 1/2^n of the code space. This is outside the sign loop
				// because both signs share one code.
				kraft += 1.0 / static_cast<double>(1u << code.length);
			}
			// End of block and escape, and what is left of the code space.
			for (const bool eob : {true, false})
			{
				MpegSliceBuilder builder;
				if (eob)
					builder.EndOfBlock(table1);
				else
					builder.Escape(5, 300);
				// Only the six-bit escape prefix matters to the lookup; the run and level behind
				// it are not part of the table.
				const std::vector<std::uint8_t> bytes = builder.Bytes(8);
				const std::uint32_t next = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
				const IpuVlcEntry& entry = decoder.Lookup(next);
				EXPECT_EQ(entry.value, eob ? IPU_DCT_END_OF_BLOCK : IPU_DCT_ESCAPE);
				EXPECT_EQ(entry.length, eob ? (table1 ? 4u : 2u) : 6u);
				kraft += eob ? (table1 ? 1.0 / 16 : 0.25) : 1.0 / 64;
			}
			EXPECT_LE(kraft, 1.0);
			// B-14 fills its code space but for the 12 leading zeros; B-15 leaves ten codes free.
			EXPECT_DOUBLE_EQ(kraft, table1 ? 1.0 - 1.0 / 4096 - 6.0 / 4096 - 4.0 / 8192 : 1.0 - 1.0 / 4096);
		}
		// Pairs outside the tables go to the escape.
		EXPECT_TRUE(MpegSliceBuilder::HasCoefficientCode(31, -1, false));
		// Table 0 stops at level 40 for run 0, and no run goes beyond 31; these are the first
		// pairs past each limit.
		EXPECT_FALSE(MpegSliceBuilder::HasCoefficientCode(0, 41, false));
		EXPECT_FALSE(MpegSliceBuilder::HasCoefficientCode(32, 1, true));
	}

	// Every macroblock_type of Tables B-2, B-3 and B-4 back through the decoder, frame pictures
	// with frame-only DCT: P pictures copy the forward flag to bit 7, B pictures set bit 7 and
	// return the code length.
	TEST(IpuCodes, MacroblockTypesOfEveryPictureType)
	{
		constexpr std::uint32_t I = MACROBLOCK_INTRA, C = MACROBLOCK_PATTERN, B = MACROBLOCK_MOTION_BACKWARD,
								F = MACROBLOCK_MOTION_FORWARD, Q = MACROBLOCK_QUANT;
		struct Case
		{
			std::uint32_t picture;
			std::uint32_t flags;
			std::uint32_t length;
		};
		// The rows are picture type (1 is I, 2 is P, 3 is B), flags and code length: 2 for I, 7
		// for P and 11 for B pictures.
		const Case cases[] = {{1, I, 1}, {1, Q | I, 2}, {2, F | C, 1}, {2, C, 2}, {2, F, 3}, {2, I, 5}, {2, Q | F | C, 5}, {2, Q | C, 5},
			{2, Q | I, 6}, {3, F | B, 2}, {3, F | B | C, 2}, {3, B, 3}, {3, B | C, 3}, {3, F, 4}, {3, F | C, 4}, {3, I, 5},
			{3, Q | F | B | C, 5}, {3, Q | F | C, 6}, {3, Q | B | C, 6}, {3, Q | I, 6}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "picture " << c.picture << " flags " << c.flags);
			IpuResetState();
			IpuDecoderState.pictureCodingType = static_cast<std::int32_t>(c.picture);
			// With frame-only DCT no further mode bits are read after the type, which is why the
			// bit pointer must stop at the code's length.
			IpuDecoderState.frameOnlyDct = 1;
			MpegSliceBuilder builder;
			builder.MacroblockType(c.picture, c.flags);
			EXPECT_EQ(builder.BitCount(), c.length);
			Load(builder);
			std::uint32_t want = c.flags;
			// A P type without the forward flag, such as the pattern alone, gains nothing here.
			if (c.picture == 2)
				want |= (c.flags & F) << 4;
			// Motion type 2 and the length are expected on every B type, intra included: forward
			// plus backward, a two-bit code, has 2 in its high half.
			if (c.picture == 3)
				want |= (2u << MOTION_TYPE_SHIFT) | (c.length << 16);
			EXPECT_EQ(IpuCodes::DecodeMacroblockType(), want);
			EXPECT_EQ(IpuBitstream.bitPointer, c.length);
		}
		MpegSliceBuilder builder;
		EXPECT_THROW(builder.MacroblockType(1, C), std::invalid_argument);
		EXPECT_THROW(builder.MacroblockType(4, I), std::invalid_argument);
	}

	// Blocks of random coefficients, table-coded and escaped, through both block decoders under
	// every table and MPEG version, against dequantisation and the inverse DCT of the reference.
	TEST(IpuCodes, RandomCoefficientBlocksDecodeAsTheReference)
	{
		namespace Ref = kvex::test::IpuReference;
		struct Mode
		{
			const char* name;
			bool intra;
			bool mpeg1;
			bool table1;
		};
		// Non-intra blocks appear only with table 0, as the second table is an intra option.
		const Mode modes[] = {{"intra B-14", true, false, false}, {"intra B-15", true, false, true}, {"intra MPEG-1", true, true, false},
			{"non-intra", false, false, false}, {"non-intra MPEG-1", false, true, false}};
		std::mt19937 random(1311);
		for (const Mode& mode : modes)
		{
			for (int round = 0; round < 60; round++)
			{
				SCOPED_TRACE(testing::Message() << mode.name << " round " << round);
				IpuResetState();
				IpuDecoder& d = IpuDecoderState;
				d.mpeg1 = mode.mpeg1;
				d.intraVlcFormat = mode.table1;
				d.alternateScan = static_cast<std::uint8_t>(round & 1);
				d.quantiserScale = static_cast<std::int32_t>(random() % 112 + 1);
				std::uint8_t* matrix = mode.intra ? d.intraMatrix : d.nonIntraMatrix;
				for (int i = 0; i < 64; i++)
					matrix[i] = static_cast<std::uint8_t>(random() % 255 + 1);
				IpuBlocks::ResetDcPredictors();

				MpegSliceBuilder builder;
				std::int16_t natural[64] = {};
				// The next free scan position, kept in step with what the decoder should count.
				std::uint32_t i = 0;
				if (mode.intra)
				{
					// -127 to 127 around the predictor 128 keeps the DC within 1 to 255: a
					// differential of -28 gives 100 << 3 = 800.
					const std::int32_t differential = static_cast<std::int32_t>(random() % 255) - 127;
					builder.DcDifferential(true, differential);
					natural[0] = static_cast<std::int16_t>((128 + differential) << 3);
					i = 1;
				}
				const std::uint8_t* scan = d.alternateScan ? IpuAlternateScan : IpuZigzagScan;
				// A coded non-intra block has a coefficient: end of block cannot come first.
				const std::uint32_t coefficients = random() % 24 + (mode.intra ? 0 : 1);
				for (std::uint32_t n = 0; n < coefficients; n++)
				{
					// Mostly runs of 0 to 2 to fill the block, with a quarter drawn from 0 to 31
					// to reach the high positions.
					const std::uint32_t run = random() % 4 == 0 ? random() % 32 : random() % 3;
					// Position 63 is the last, so a run past it ends the block early. The first
					// run is at most 31, so a non-intra block still gets its one required
					// coefficient.
					if (i + run >= 64)
						break;
					std::int32_t level;
					switch (random() % 4)
					{
						case 0:
							// Magnitudes stay within what an escape can carry here, 255 for MPEG-1
							// and 2047 for MPEG-2; the other cases favour small levels that have
							// table codes.
							level = static_cast<std::int32_t>(random() % (mode.mpeg1 ? 255 : 2047)) + 1;
							break;
						case 1:
							level = static_cast<std::int32_t>(random() % 40) + 1;
							break;
						default:
							level = static_cast<std::int32_t>(random() % 3) + 1;
							break;
					}
					if (random() & 1)
						level = -level;
					const bool first = !mode.intra && n == 0;
					const bool forced_escape = random() % 8 == 0;
					// This has to predict the form the builder will pick, because the form changes
					// the rounding in dequantisation. The last clause covers the short code for a
					// leading run 0, level 1 in a non-intra block.
					const bool table = !forced_escape && (MpegSliceBuilder::HasCoefficientCode(run, level, mode.table1 && !first) ||
						(first && run == 0 && std::abs(level) == 1));
					if (forced_escape)
						builder.Escape(run, level, mode.mpeg1);
					else
						builder.Coefficient(run, level, mode.table1, mode.mpeg1, first);
					const Ref::CodeForm form = table ? Ref::CodeForm::Table : (mode.mpeg1 ? Ref::CodeForm::Mpeg1Escape : Ref::CodeForm::Mpeg2Escape);
					// The run skips zeros before the coefficient is placed: from position 1, run 2
					// places it at 3 and the next starts at 4.
					i += run;
					const std::int32_t weight = matrix[i];
					natural[scan[i]] = static_cast<std::int16_t>(mode.intra ? Ref::DequantiseIntra(level, form, mode.mpeg1, d.quantiserScale, weight)
																		   : Ref::DequantiseNonIntra(level, form, mode.mpeg1, d.quantiserScale, weight));
					i++;
				}
				// The marker 0xa5 behind the end-of-block code shows later whether the decoder
				// read too few or too many bits.
				builder.EndOfBlock(mode.intra && mode.table1).Bits(0xa5, 8);
				const std::vector<std::uint8_t> bytes = builder.Bytes(32);
				IpuTestStream feed(bytes, 0);
				IpuBlockPosition position = {};
				// Input arrives one push at a time, so the decoder runs dry within blocks. A false
				// return keeps its place in position and the bit pointer, and the next call
				// resumes there.
				while (!(mode.intra ? IpuBlocks::DecodeIntra(1, position) : IpuBlocks::DecodeNonIntra(1, position)))
					ASSERT_TRUE(feed.PushOne()) << "the stream ran out";
				ASSERT_TRUE(feed.Ensure(8));
				EXPECT_EQ(IpuBits::PeekBits(8), 0xa5u) << "the block ended at its end-of-block code";
				std::int16_t want[64];
				Ref::InverseDct(natural, want);
				for (int s = 0; s < 64; s++)
				{
					// Block 1 sits at the macroblock's origin with 16 samples to a line, so sample
					// 9 (y 1, x 1) is read from index 17.
					const int y = s / 8, x = s % 8;
					const int got = mode.intra ? d.raw8[y * 16 + x] : d.raw16[y * 16 + x];
					ASSERT_EQ(got, mode.intra ? std::clamp<int>(want[s], 0, 255) : want[s]) << "sample " << s;
				}
			}
		}
	}
} // namespace
