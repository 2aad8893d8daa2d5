// The macroblock-level codes through the decoder, on streams written by MpegSliceBuilder from its
// own tables.

#include "IpuTestStream.h"
#include "MpegSliceBuilder.h"

#include "core/IPU/Ipu.h"
#include "core/IPU/IpuMpeg.h"
#include "core/IPU/IpuState.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
	using namespace kvex::test;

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
			for (std::uint32_t increment = 1; increment <= 33; increment++)
			{
				SCOPED_TRACE(testing::Message() << "increment " << increment << (mpeg1 ? " MPEG-1" : ""));
				IpuResetState();
				IpuDecoderState.mpeg1 = mpeg1;
				MpegSliceBuilder plain;
				plain.AddressIncrement(increment);
				Load(plain);
				const std::uint32_t result = IpuCodes::DecodeMacroblockAddressIncrement();
				EXPECT_EQ(result & 0xffff, increment);
				EXPECT_EQ(result >> 16, plain.BitCount());
				EXPECT_EQ(IpuBitstream.bitPointer, plain.BitCount());

				// Escape and stuffing: the VLC decode returns each as its own code; stuffing only in
				// MPEG-1, and consuming nothing otherwise.
				IpuResetState();
				IpuDecoderState.mpeg1 = mpeg1;
				MpegSliceBuilder escaped;
				escaped.AddressIncrement(increment, 2, 1);
				Load(escaped);
				const std::uint32_t stuffing = IpuCodes::DecodeMacroblockAddressIncrement();
				EXPECT_EQ(stuffing, mpeg1 ? 0x000b0022u : 0u);
				if (!mpeg1)
				{
					EXPECT_EQ(IpuBitstream.bitPointer, 0u);
					IpuBits::Advance(11);
				}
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
			EXPECT_EQ(static_cast<std::int16_t>(result & 0xffff), code) << code;
			if (code >= 0)
			{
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
			EXPECT_EQ(IpuCodes::DecodeCodedBlockPattern(), pattern);
			EXPECT_EQ(IpuBitstream.bitPointer, builder.BitCount()) << pattern;
		}
		// Every DC size on both tables: the predictor moves by the differential.
		for (const std::uint32_t block : {1u, 5u, 6u})
		{
			for (std::int32_t differential : {0, 1, -1, 2, -3, 5, -7, 12, -20, 40, -63, 100, -200, 255, -400, 511, -1000, 1023, -2047, 2047})
			{
				IpuResetState();
				IpuDecoderState.intraDcPrecision = 2;
				IpuBlocks::ResetDcPredictors();
				MpegSliceBuilder builder;
				builder.DcDifferential(block < 5, differential).Bits(block < 5 ? 0x2 : 0x2, 2);
				Load(builder);
				IpuBlockPosition position = {};
				ASSERT_TRUE(IpuBlocks::DecodeIntra(block, position));
				EXPECT_EQ(IpuDecoderState.dcPredictors[block < 5 ? 0 : block - 4], 512 + differential) << block << " " << differential;
			}
		}
	}
} // namespace
