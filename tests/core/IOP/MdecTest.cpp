// The PS1 MDEC through its registers and IOP DMA channels 0 and 1: table loading, run-length
// decoding, DC-only macroblocks in both output depths, transfers that split macroblocks, unserved
// and hostile channel starts, and input that runs out.

#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMemory.h"
#include "core/IOP/Mdec.h"

#include "IopTest.h"
#include "LogCapture.h"
#include "MdecStreamBuilder.h"

#include <fmt/format.h>
#include <random>

namespace
{
	using namespace kvex::test;

	constexpr std::uint32_t MDEC_COMMAND = 0x1f801820;
	constexpr std::uint32_t MDEC_CONTROL = 0x1f801824;
	constexpr std::uint32_t IN = 0x10000;
	constexpr std::uint32_t OUT = 0x40000;
	constexpr std::uint32_t CHCR_IN = 0x01000201;
	constexpr std::uint32_t CHCR_OUT = 0x01000200;
	constexpr std::uint32_t DECODE_24BIT = 0x30000000;
	constexpr std::uint32_t DECODE_15BIT = 0x38000000;

	std::array<std::uint8_t, 64> Filled(std::uint8_t value)
	{
		std::array<std::uint8_t, 64> a;
		a.fill(value);
		return a;
	}

	class Mdec : public IopTest
	{
	protected:
		void SetUp() override
		{
			IopTest::SetUp();
			IopHwWrite32(IOP_DICR, DICR_MASTER_ENABLE | (3u << DICR_ENABLE_SHIFT));
		}

		static void StartChannel(std::uint32_t channel, std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)
		{
			const std::uint32_t base = IopDmaChannelBase(channel);
			IopMemory::Write32(base + IOP_DMA_MADR, madr);
			IopMemory::Write32(base + IOP_DMA_BCR, bcr);
			IopMemory::Write32(base + IOP_DMA_CHCR, chcr);
		}

		static std::uint32_t Chcr(std::uint32_t channel) { return IopHwRead32(IopDmaChannelBase(channel) + IOP_DMA_CHCR); }
		static bool Flagged(std::uint32_t channel) { return (IopHwRead32(IOP_DICR) >> (DICR_FLAG_SHIFT + channel)) & 1; }

		// The command, then the words through channel 0.
		static void Feed(std::uint32_t command, const std::vector<std::uint32_t>& words)
		{
			IopMemory::Write32(MDEC_COMMAND, command);
			for (std::size_t i = 0; i < words.size(); i++)
				IopMemory::Write32(IN + 4 * static_cast<std::uint32_t>(i), words[i]);
			StartChannel(0, IN, (1u << 16) | static_cast<std::uint32_t>(words.size()), CHCR_IN);
		}

		static void LoadTables(std::uint8_t luma, std::uint8_t chroma)
		{
			Feed(0x40000001, MdecStreamBuilder::Tables(Filled(luma), Filled(chroma)));
		}

		static void Decode(std::uint32_t words) { StartChannel(1, OUT, (1u << 16) | words, CHCR_OUT); }
	};

	TEST_F(Mdec, DcOnlyMacroblocksDecodeByTheFormulas)
	{
		struct Case
		{
			std::int32_t cb, cr;
			std::array<std::int32_t, 4> luma;
			std::uint8_t luma_q0, chroma_q0;
		};
		const Case cases[] = {
			{0, 0, {0, 0, 0, 0}, 1, 1},
			{0, 0, {10, -10, 200, -300}, 2, 1},
			{40, -25, {5, 60, -60, 0}, 3, 5},
			{-512, 511, {511, -512, 100, 7}, 1, 2},
		};
		for (const Case& c : cases)
		{
			const auto expected = MdecStreamBuilder::DcOnlyPixels(c.cb, c.cr, c.luma, c.luma_q0, c.chroma_q0);
			for (const bool fifteen_bit : {false, true})
			{
				SetUp();
				LoadTables(c.luma_q0, c.chroma_q0);
				MdecStreamBuilder stream;
				stream.DcOnlyMacroblock(c.cb, c.cr, c.luma);
				Feed(fifteen_bit ? DECODE_15BIT : DECODE_24BIT, stream.Words());
				const std::uint32_t words = fifteen_bit ? 128 : 192;
				Decode(words);
				EXPECT_EQ(Chcr(1) & IOP_CHCR_BUSY, 0u);
				EXPECT_TRUE(Flagged(0) && Flagged(1));
				EXPECT_EQ(MdecReadPosition(), stream.Halfwords());
				for (std::uint32_t p = 0; p < 256; p++)
				{
					const MdecRgb& e = expected[p];
					if (fifteen_bit)
					{
						EXPECT_EQ(IopMemory::Read16(OUT + 2 * p), MdecStreamBuilder::To15Bit(e)) << "pixel " << p;
					}
					else
					{
						// Bytes B, G, R.
						const MdecRgb got = {IopMemory::Read8(OUT + 3 * p + 2), IopMemory::Read8(OUT + 3 * p + 1), IopMemory::Read8(OUT + 3 * p)};
						EXPECT_EQ(got, e) << "pixel " << p;
					}
				}
				if (HasFailure())
					return;
			}
		}
		// Y = Cb = Cr = 0 is grey 128.
		const auto grey = MdecStreamBuilder::DcOnlyPixels(0, 0, {0, 0, 0, 0}, 1, 1);
		EXPECT_EQ(grey[0], (MdecRgb{128, 128, 128}));
		EXPECT_EQ(MdecStreamBuilder::To15Bit(grey[0]), 0x4210);
	}

	TEST_F(Mdec, ARunPastTheLastPositionEndsTheBlock)
	{
		LoadTables(1, 1);
		MdecStreamBuilder stream;
		// Cb, Cr as DC only; the first luma block has an AC of value 0 at position 63, then a run
		// past 63 that ends it with no end code; the other three are DC only.
		stream.Dc(1, 0);
		stream.End();
		stream.Dc(1, 0);
		stream.End();
		stream.Dc(1, 64);
		stream.Ac(62, 0);
		stream.Ac(0, 5);
		for (const std::int32_t dc : {32, 16, -16})
		{
			stream.Dc(1, dc);
			stream.End();
		}
		Feed(DECODE_15BIT, stream.Words());
		Decode(128);
		EXPECT_EQ(MdecReadPosition(), stream.Halfwords());
		const auto expected = MdecStreamBuilder::DcOnlyPixels(0, 0, {64, 32, 16, -16}, 1, 1);
		for (std::uint32_t p = 0; p < 256; p++)
			ASSERT_EQ(IopMemory::Read16(OUT + 2 * p), MdecStreamBuilder::To15Bit(expected[p])) << "pixel " << p;
	}

	TEST_F(Mdec, ShortTransfersDeliverPartsAndTheNextStartsANewMacroblock)
	{
		LoadTables(1, 1);
		MdecStreamBuilder stream;
		stream.DcOnlyMacroblock(0, 0, {40, 40, 40, 40});
		const std::size_t first = stream.Halfwords();
		stream.DcOnlyMacroblock(0, 0, {-40, -40, -40, -40});
		Feed(DECODE_15BIT, stream.Words());

		const std::uint16_t light = MdecStreamBuilder::To15Bit(MdecStreamBuilder::DcOnlyPixels(0, 0, {40, 40, 40, 40}, 1, 1)[0]);
		const std::uint16_t dark = MdecStreamBuilder::To15Bit(MdecStreamBuilder::DcOnlyPixels(0, 0, {-40, -40, -40, -40}, 1, 1)[0]);
		ASSERT_NE(light, dark);
		IopMemory::Write32(OUT + 256, 0xdeadbeef);
		Decode(64);
		EXPECT_EQ(MdecReadPosition(), first);
		for (std::uint32_t p = 0; p < 128; p++)
			ASSERT_EQ(IopMemory::Read16(OUT + 2 * p), light) << p;
		EXPECT_EQ(IopMemory::Read32(OUT + 256), 0xdeadbeefu);
		Decode(64);
		EXPECT_EQ(MdecReadPosition(), stream.Halfwords());
		for (std::uint32_t p = 0; p < 128; p++)
			ASSERT_EQ(IopMemory::Read16(OUT + 2 * p), dark) << p;
	}

	TEST_F(Mdec, ControlBit31KeepsTheCommandAndReadPosition)
	{
		LoadTables(1, 1);
		MdecStreamBuilder stream;
		stream.DcOnlyMacroblock(0, 0, {1, 2, 3, 4});
		stream.DcOnlyMacroblock(0, 0, {1, 2, 3, 4});
		Feed(DECODE_15BIT, stream.Words());
		Decode(64);
		const std::uint32_t position = MdecReadPosition();
		IopMemory::Write32(MDEC_CONTROL, 0x80000000);
		EXPECT_EQ(MdecReadPosition(), position);
		EXPECT_EQ(IopMemory::Read32(MDEC_COMMAND), DECODE_15BIT);
		// The clamp table is whole again: the next macroblock decodes as before.
		Decode(128);
		const auto expected = MdecStreamBuilder::DcOnlyPixels(0, 0, {1, 2, 3, 4}, 1, 1);
		for (std::uint32_t p = 0; p < 256; p++)
			ASSERT_EQ(IopMemory::Read16(OUT + 2 * p), MdecStreamBuilder::To15Bit(expected[p])) << p;
	}

	TEST_F(Mdec, UnservedAndNegativeStartsLeaveTheChannelBusy)
	{
		struct Case
		{
			std::uint32_t channel;
			std::uint32_t bcr;
			std::uint32_t chcr;
			const char* message;
		};
		const Case cases[] = {
			{0, 0x00010010, 0x01000200, nullptr},
			{0, 0x00010010, 0x01000001, nullptr},
			{1, 0x00010010, 0x01000201, nullptr},
			{1, 0x00010010, 0x11000200, nullptr},
			{0, 0xffffffff, CHCR_IN, "psxDma0 DMA transfer overflow !"},
			{1, 0x8001ffff, CHCR_OUT, "psxDma1 DMA transfer overflow !"},
		};
		for (const Case& c : cases)
		{
			SetUp();
			IopMemory::Write32(MDEC_COMMAND, DECODE_15BIT);
			IopMemory::Write32(IN, 0x12345678);
			IopMemory::Write32(OUT, 0x9abcdef0);
			LogCapture log;
			StartChannel(c.channel, c.channel ? OUT : IN, c.bcr, c.chcr);
			EXPECT_EQ(Chcr(c.channel), c.chcr) << fmt::format("{} {:08x} {:08x}", c.channel, c.bcr, c.chcr);
			EXPECT_FALSE(Flagged(c.channel));
			EXPECT_EQ(MdecReadPosition(), 0u);
			EXPECT_EQ(IopMemory::Read32(OUT), 0x9abcdef0u);
			if (c.message)
				EXPECT_TRUE(log.contains(c.message)) << log.text();
			else
				EXPECT_EQ(log.text(), "");
		}
	}

	TEST_F(Mdec, TransfersBeyondTheBuffersAreClampedAndComplete)
	{
		// 17 x 0xF0F1 = 0x100001 words.
		constexpr std::uint32_t BCR = (17u << 16) | 0xf0f1;
		{
			LogCapture log;
			IopMemory::Write32(MDEC_COMMAND, DECODE_15BIT);
			StartChannel(0, IN, BCR, CHCR_IN);
			EXPECT_TRUE(log.contains("psxDma0 DMA transfer overflow !")) << log.text();
			EXPECT_EQ(Chcr(0) & IOP_CHCR_BUSY, 0u);
			EXPECT_TRUE(Flagged(0));
		}
		{
			// IOP RAM is zero: every block is a zero DC followed by runs of one up past position 63,
			// 65 halfwords a block, so the input runs out before the 8192 macroblocks; decoding
			// stops at its end and the rest comes out as zero pixels.
			IopMemory::Write32(0, 0x12345678);
			LogCapture log;
			StartChannel(1, 0, BCR, CHCR_OUT);
			EXPECT_TRUE(log.contains("psxDma1 DMA transfer overflow !")) << log.text();
			EXPECT_EQ(Chcr(1) & IOP_CHCR_BUSY, 0u);
			EXPECT_TRUE(Flagged(1));
			EXPECT_EQ(MdecReadPosition(), 0x200000u);
			// 0x200000 halfwords hold 5377 whole macroblocks of 390 halfwords: they come out grey,
			// the rest zero. IOP RAM mirrors every 2 MB, so RAM keeps output words 0x80000 on:
			// grey up to word 5377 x 128 = 0xA8080, zero from there.
			constexpr std::uint32_t FIRST_ZERO = 5377 * 128 - 0x80000;
			EXPECT_EQ(IopMemory::Read32(0), 0x42104210u);
			EXPECT_EQ(IopMemory::Read32(4 * (FIRST_ZERO - 1)), 0x42104210u);
			EXPECT_EQ(IopMemory::Read32(4 * FIRST_ZERO), 0u);
			EXPECT_EQ(IopMemory::Read32(4 * 0x7ffff), 0u);
		}
	}

	TEST_F(Mdec, RandomStreamsDecodeAlikeWholeOrSplit)
	{
		// Random guest data (extreme coefficients, few end codes) decoded in one transfer and in
		// one transfer per macroblock must give the same pixels and the same read position.
		constexpr std::uint32_t MACROBLOCKS = 24;
		constexpr std::uint32_t WORDS = MACROBLOCKS * 192;
		std::mt19937 random(120);
		std::vector<std::uint32_t> stream(0x800);
		for (std::uint32_t& w : stream)
			w = static_cast<std::uint32_t>(random());
		std::array<std::uint8_t, 64> luma, chroma;
		for (std::uint32_t k = 0; k < 64; k++)
		{
			luma[k] = static_cast<std::uint8_t>(random());
			chroma[k] = static_cast<std::uint8_t>(random());
		}

		std::vector<std::uint32_t> whole(WORDS), split(WORDS);
		std::uint32_t whole_position = 0;
		for (const bool in_parts : {false, true})
		{
			SetUp();
			Feed(0x40000001, MdecStreamBuilder::Tables(luma, chroma));
			Feed(DECODE_24BIT, stream);
			if (in_parts)
			{
				for (std::uint32_t m = 0; m < MACROBLOCKS; m++)
				{
					StartChannel(1, OUT + m * 768, (1u << 16) | 192, CHCR_OUT);
					ASSERT_EQ(Chcr(1) & IOP_CHCR_BUSY, 0u);
				}
			}
			else
			{
				StartChannel(1, OUT, (2u << 16) | (WORDS / 2), CHCR_OUT);
				whole_position = MdecReadPosition();
			}
			std::vector<std::uint32_t>& out = in_parts ? split : whole;
			for (std::uint32_t i = 0; i < WORDS; i++)
				out[i] = IopMemory::Read32(OUT + 4 * i);
		}
		EXPECT_EQ(MdecReadPosition(), whole_position);
		EXPECT_GT(whole_position, 0u);
		EXPECT_EQ(whole, split);
	}
} // namespace
