// The command worker and its conversions: every ISA level's conversions against the scalar
// reference, and the commands on the machine's memory map with real DMA pacing.

#include "DmaChainBuilder.h"
#include "IpuReference.h"
#include "IpuRig.h"
#include "LogCapture.h"
#include "MpegSliceBuilder.h"

#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuConversion.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuFifo.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuWorker.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/VMManager/SaveState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
	using namespace kvex::test;
	namespace Ref = kvex::test::IpuReference;

#if defined(KVEX_SANITIZE) || defined(KVEX_SANITIZE_THREAD)
	constexpr int CHROMA_STRIDE = 15;
#else
	constexpr int CHROMA_STRIDE = 1;
#endif

	std::vector<std::uint32_t> Levels()
	{
		std::vector<std::uint32_t> levels = {0};
		const auto host = static_cast<std::uint32_t>(GetHostCpuFeatures().vectorIsa);
		for (std::uint32_t level = 1; level <= 2; level++)
			if (host >= level && host != static_cast<std::uint32_t>(VectorIsa::AVX512F))
				levels.push_back(level);
		if (host == static_cast<std::uint32_t>(VectorIsa::AVX512F))
			levels = {0, 1, 2};
		return levels;
	}

	TEST(IpuConversions, YuvToRgbaForEveryTripleOnEveryLevel)
	{
		IpuResetState();
		for (const std::uint32_t level : Levels())
		{
			SCOPED_TRACE(testing::Message() << "ISA level " << level);
			const IpuIsaFunctions isa = IpuIsaFunctionsFor(level);
			for (int cb = 0; cb < 256; cb += CHROMA_STRIDE)
			{
				for (int cr = 0; cr < 256; cr += CHROMA_STRIDE)
				{
					for (int i = 0; i < 256; i++)
						IpuDecoderState.raw8[i] = static_cast<std::uint8_t>(i);
					std::memset(IpuDecoderState.raw8 + 256, cb, 64);
					std::memset(IpuDecoderState.raw8 + 320, cr, 64);
					isa.convertYuvToRgb32();
					for (int y = 0; y < 256; y++)
					{
						const std::uint32_t want = Ref::YuvToRgba(static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(cb), static_cast<std::uint8_t>(cr));
						if (IpuDecoderState.rgba32[y] != want)
							FAIL() << "Y " << y << " Cb " << cb << " Cr " << cr << ": " << std::hex << IpuDecoderState.rgba32[y] << " want " << want;
					}
				}
			}
		}
		// The documented points.
		EXPECT_EQ(Ref::YuvToRgba(16, 128, 128), 0x80000000u);
		EXPECT_EQ(Ref::YuvToRgba(235, 128, 128), 0x80ffffffu);
		EXPECT_EQ(Ref::YuvToRgba(0, 77, 200), Ref::YuvToRgba(16, 77, 200));
	}

	TEST(IpuConversions, ThresholdsRgb16DitherAndIndx4OnEveryLevel)
	{
		std::mt19937 random(131);
		for (const std::uint32_t level : Levels())
		{
			SCOPED_TRACE(testing::Message() << "ISA level " << level);
			const IpuIsaFunctions isa = IpuIsaFunctionsFor(level);
			const std::uint32_t thresholds[][2] = {{0, 0}, {1, 0}, {0, 1}, {40, 90}, {90, 40}, {300, 0}, {0, 300}, {256, 511}};
			for (const auto& th : thresholds)
			{
				IpuResetState();
				IpuThreshold = {static_cast<std::uint16_t>(th[0]), static_cast<std::uint16_t>(th[1])};
				std::uint32_t source[256];
				for (std::uint32_t& p : source)
					p = (random() & 0x3f3f3f) | (random() % 3 == 0 ? 0 : (random() & 0xc0c0c0)) | 0x80000000u;
				source[0] = 0x80000000u;
				std::memcpy(IpuDecoderState.rgba32, source, sizeof(source));
				isa.applyThresholds();
				for (int i = 0; i < 256; i++)
					ASSERT_EQ(IpuDecoderState.rgba32[i], Ref::Threshold(source[i], th[0], th[1])) << th[0] << "/" << th[1] << " pixel " << i;
			}
			for (const bool dither : {false, true})
			{
				std::uint32_t source[256];
				for (std::uint32_t& p : source)
					p = static_cast<std::uint32_t>(random()) & 0xffffffu;
				const std::uint32_t alphas[] = {0x80, 0x40, 0xff, 0x00, 0x41};
				for (int i = 0; i < 256; i++)
					source[i] |= alphas[i % 5] << 24;
				source[0] = 0x40000002u; // R = 2 at row 0, column 0: dithered by -4, saturating at 0
				source[17] = 0x80fdfefdu; // row 1, column 1 takes -2; column 2 +3 saturates at 255
				source[18] = 0x80fdfefdu;
				std::uint16_t got[256];
				isa.convertRgb32ToRgb16(source, got, dither);
				for (int i = 0; i < 256; i++)
					ASSERT_EQ(got[i], Ref::ToRgb16(source[i], i / 16, i % 16, dither)) << "pixel " << i << " dither " << dither;
				EXPECT_EQ(got[0] & 0x801f, 0x8000) << "bit 15 for alpha 0x40, red 0";
			}
			// INDX4: random pixels, and ties going to the lower index.
			for (int round = 0; round < 4; round++)
			{
				IpuResetState();
				for (std::uint16_t& e : IpuVq.entries)
					e = static_cast<std::uint16_t>(random());
				IpuVq.entries[3] = 0x0000;
				IpuVq.entries[9] = 0x0002;
				std::uint16_t pixels[256];
				for (std::uint16_t& p : pixels)
					p = static_cast<std::uint16_t>(random());
				pixels[0] = 0x8001; // equally near entries 3 and 9 unless another is nearer
				std::uint8_t got[128];
				isa.convertRgb16ToIndx4(pixels, got);
				for (int i = 0; i < 256; i++)
					ASSERT_EQ((got[i / 2] >> (4 * (i & 1))) & 15, Ref::NearestVq(pixels[i], IpuVq.entries)) << "pixel " << i;
			}
		}
	}

	class IpuWorker : public testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			if (!EEmem)
			{
				ASSERT_TRUE(ReserveEmulatorMemory());
			}
		}

		static void PushBytes(const std::vector<std::uint8_t>& bytes)
		{
			for (std::size_t at = 0; at < bytes.size(); at += 16)
			{
				std::uint32_t words[4] = {};
				std::memcpy(words, bytes.data() + at, std::min<std::size_t>(16, bytes.size() - at));
				IpuWriteHardwareFifo(words);
			}
		}

		// The thresholds and the VQ table outlive the machine's reset: the tests that follow expect
		// none.
		void TearDown() override
		{
			IpuThreshold = {};
			IpuVq = {};
		}

		IpuRig rig;
	};

	TEST_F(IpuWorker, VlcDecodesReturnTheirResultsAndCountTowardsFmv)
	{
		const auto decode = [] {
			IpuWriteRegister32(IPU_CMD, 0);
			PushBytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44});
			cpuRegs.cycle += 1000;
			IpuWriteRegister32(IPU_CMD, 0x30000000u);
			EXPECT_EQ(IpuRegisterLow(IPU_CMD), 0x00010001u) << "address increment 1, length 1";
			EXPECT_EQ(IpuRegisterLow(IPU_CTRL) & (IPU_CTRL_BUSY | IPU_CTRL_ECD), 0u);
			EXPECT_EQ(IpuRegisterHigh(IPU_TOP), 0u);
			EXPECT_EQ(IpuFmvState.lastVdecCycle, cpuRegs.cycle);
		};
		// The detector's count is the worker's own: the first start comes within seven decodes.
		IpuFmvState = {};
		int runs = 0;
		while (!IpuFmvState.active && runs < 7)
		{
			decode();
			runs++;
		}
		ASSERT_TRUE(IpuFmvState.active);
		EXPECT_TRUE(IpuFmvState.starting);
		// While active, seven more do not start it again; once the counters ended it, the seventh
		// decode after the last start does.
		IpuFmvState.starting = false;
		for (int run = 0; run < 7; run++)
			decode();
		EXPECT_FALSE(IpuFmvState.starting);
		IpuFmvState.active = false;
		for (int run = 0; run < 6; run++)
			decode();
		EXPECT_FALSE(IpuFmvState.active);
		decode();
		EXPECT_TRUE(IpuFmvState.active);
		EXPECT_TRUE(IpuFmvState.starting);
		// No code: 0 with the error bit.
		IpuWriteRegister32(IPU_CMD, 0);
		PushBytes(std::vector<std::uint8_t>(32, 0));
		IpuWriteRegister32(IPU_CMD, 0x30000000u);
		EXPECT_EQ(IpuRegisterLow(IPU_CMD), 0u);
		EXPECT_NE(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_ECD, 0u);
	}

	TEST_F(IpuWorker, SetIqOneQuadwordAtATime)
	{
		IpuWriteRegister32(IPU_CMD, 0);
		EEHwWrite32(INTC_STAT, 0);
		IpuWriteRegister32(IPU_CMD, 0x50000000u);
		std::vector<std::uint8_t> matrix(64);
		for (int i = 0; i < 64; i++)
			matrix[i] = static_cast<std::uint8_t>(3 * i + 1);
		for (int q = 0; q < 4; q++)
		{
			EXPECT_NE(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u) << q;
			PushBytes(std::vector<std::uint8_t>(matrix.begin() + 16 * q, matrix.begin() + 16 * q + 16));
			rig.RunEvents();
		}
		EXPECT_EQ(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_IPU), 0u);
		EXPECT_EQ(std::memcmp(IpuDecoderState.intraMatrix, matrix.data(), 64), 0);
	}

	TEST_F(IpuWorker, ColourConversionOfTwoMacroblocksThroughBothChannels)
	{
		// Count 0 ends at once.
		EEHwWrite32(INTC_STAT, 0);
		IpuWriteRegister32(IPU_CMD, 0x70000000u);
		EXPECT_EQ(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
		EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_IPU), 0u);

		// Two RAW8 macroblocks by IPU1 in normal mode, RGBA32 out by IPU0.
		std::mt19937 random(77);
		constexpr std::uint32_t SOURCE = 0x10000, TARGET = 0x20000;
		for (std::uint32_t i = 0; i < 2 * 384; i++)
			EEmem[SOURCE + i] = static_cast<std::uint8_t>(random());
		IpuWriteRegister32(IPU_CMD, 0);
		IpuThreshold = {20, 60};
		rig.StartIpu0(TARGET, 128);
		rig.StartIpu1Normal(SOURCE, 48);
		IpuWriteRegister32(IPU_CMD, 0x70000000u | 2);
		rig.RunEvents(5000);
		EXPECT_EQ(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
		EXPECT_EQ(IpuCommand.macroblockCounter, 2u);
		EXPECT_EQ(EEHwRead32(DMA_IPU0_BASE + DMA_QWC), 0u);
		for (int mb = 0; mb < 2; mb++)
		{
			const std::uint8_t* raw = EEmem + SOURCE + 384 * mb;
			for (int p = 0; p < 256; p++)
			{
				const int r = p / 16, c = p % 16;
				const std::uint32_t want = Ref::Threshold(Ref::YuvToRgba(raw[p], raw[256 + (r / 2) * 8 + c / 2], raw[320 + (r / 2) * 8 + c / 2]), 20, 60);
				std::uint32_t got;
				std::memcpy(&got, EEmem + TARGET + 1024 * mb + 4 * p, 4);
				ASSERT_EQ(got, want) << "macroblock " << mb << " pixel " << p;
			}
		}
	}

	// Block decode of one intra and one coded macroblock through both channels: RAW16 out, the
	// pattern in the control register, and the end check when a non-zero byte follows.
	TEST_F(IpuWorker, BlockDecodeIntraAndCodedMacroblocks)
	{
		constexpr std::uint32_t SOURCE = 0x30000, TARGET = 0x40000;
		struct Case
		{
			bool intra;
			std::vector<std::int16_t> plane_values; // per block 1-6 (DC-only samples)
		};
		// Intra: DC differentials +10, -5, +3, 0 on luminance, +20 on Cb, -30 on Cr.
		MpegSliceBuilder intra;
		for (const auto& [luminance, differential] : std::vector<std::pair<bool, int>>{{true, 10}, {true, -5}, {true, 3}, {true, 0}, {false, 20}, {false, -30}})
			intra.DcDifferential(luminance, differential).Bits(0x2, 2);
		intra.Bits(0xff, 8);
		// Coded: pattern 33 (blocks 1 and 6), each a first coefficient of level 1 and end of block.
		MpegSliceBuilder coded;
		coded.CodedBlockPattern(33).Bits(0x2, 2).Bits(0x2, 2).Bits(0x2, 2).Bits(0x2, 2);
		coded.StartCode(0x01);

		for (const bool is_intra : {true, false})
		{
			SCOPED_TRACE(is_intra ? "intra" : "coded");
			rig.Reset();
			const std::vector<std::uint8_t> bytes = (is_intra ? intra : coded).Bytes(64);
			std::memcpy(EEmem + SOURCE, bytes.data(), bytes.size());
			std::memset(IpuDecoderState.nonIntraMatrix, 16, 64);
			IpuWriteRegister32(IPU_CMD, 0);
			rig.StartIpu0(TARGET, 48);
			rig.StartIpu1Normal(SOURCE, static_cast<std::uint32_t>(bytes.size() / 16));
			// Quantiser scale code 8; DC reset; intra or not.
			IpuWriteRegister32(IPU_CMD, 0x20000000u | (8u << 16) | (1u << 26) | (is_intra ? 1u << 27 : 0));
			rig.RunEvents(10000);
			ASSERT_EQ(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
			const std::uint32_t ctrl = IpuReadRegister32(IPU_CTRL);
			std::int16_t raw16[384];
			std::memcpy(raw16, EEmem + TARGET, sizeof(raw16));
			if (is_intra)
			{
				EXPECT_EQ(ctrl & (IPU_CTRL_ECD | IPU_CTRL_SCD), 0u) << "a non-zero byte follows";
				EXPECT_EQ((ctrl & IPU_CTRL_CBP_MASK) >> IPU_CTRL_CBP_SHIFT, 63u);
				const int values[6] = {138, 133, 136, 136, 148, 98};
				EXPECT_EQ(raw16[0], values[0]);
				EXPECT_EQ(raw16[8], values[1]);
				EXPECT_EQ(raw16[16 * 8], values[2]);
				EXPECT_EQ(raw16[16 * 15 + 15], values[3]);
				EXPECT_EQ(raw16[256], values[4]);
				EXPECT_EQ(raw16[320 + 63], values[5]);
			}
			else
			{
				EXPECT_NE(ctrl & IPU_CTRL_SCD, 0u);
				EXPECT_EQ((ctrl & IPU_CTRL_CBP_MASK) >> IPU_CTRL_CBP_SHIFT, 33u);
				// Level 1 at (0, 0): ((2 + 1) x 16 x 16) >> 5 = 24 through the inverse DCT.
				std::int16_t natural[64] = {24};
				std::int16_t want[64];
				Ref::InverseDct(natural, want);
				EXPECT_EQ(raw16[0], want[0]);
				EXPECT_EQ(raw16[8], 0) << "block 2 is not coded";
				EXPECT_EQ(raw16[256], 0) << "block 5 is not coded";
				EXPECT_EQ(raw16[320], want[0]);
			}
		}
	}

	// An intra decode with IPU0 stopped waits with output-wait set after its first fill; a new
	// command written meanwhile starts from its beginning.
	TEST_F(IpuWorker, IntraDecodeWaitsForIpu0AndANewCommandReplacesIt)
	{
		IpuWriteRegister32(IPU_CMD, 0);
		PushBytes(std::vector<std::uint8_t>(64, 0x80));
		IpuDecoderState.dcPredictors[0] = 5;
		IpuWriteRegister32(IPU_CMD, 0x10000000u);
		rig.RunEvents();
		EXPECT_TRUE(IpuWait.outputWait);
		EXPECT_EQ(IpuCommand.position[0], 2u);
		EXPECT_EQ(IpuDecoderState.dcPredictors[0], 128);
		EXPECT_NE(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
		// A fixed-length decode written now runs from its start and completes.
		IpuWriteRegister32(IPU_CMD, 0x40000000u);
		EXPECT_EQ(IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
		EXPECT_EQ(IpuRegisterLow(IPU_CMD), 0x80808080u);
	}

	// The pack command over random RGBA32 macroblocks, to RGB16 and to INDX4 against the VQ table
	// set by the set-VQ command, with and without dither: all input at once and all output room,
	// or IPU1 in tags of 3 quadwords and IPU0 restarted for 8 at a time, so that the command
	// suspends on input and on output and goes on at the same step. The top and command registers
	// stay as they were.
	TEST_F(IpuWorker, PackToRgb16AndIndx4EqualsTheReference)
	{
		constexpr std::uint32_t SOURCE = 0x50000, CHAIN = 0x58000, TARGET = 0x60000;
		constexpr std::uint32_t MACROBLOCKS = 3;
		std::mt19937 random(88);
		for (const bool rgb16 : {false, true})
		{
			for (const bool dither : {false, true})
			{
				for (const bool paced : {false, true})
				{
					SCOPED_TRACE(testing::Message() << "rgb16 " << rgb16 << " dither " << dither << " paced " << paced);
					rig.Reset();
					std::uint16_t vq[16];
					for (std::uint16_t& e : vq)
						e = static_cast<std::uint16_t>(random() & 0x7fff);
					vq[5] = vq[11]; // a tie: the lower index wins
					IpuWriteRegister32(IPU_CMD, 0);
					IpuWriteRegister32(IPU_CMD, 0x60000000u);
					PushBytes(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(vq), reinterpret_cast<const std::uint8_t*>(vq) + 32));
					rig.RunEvents();
					ASSERT_FALSE(IpuIsBusy());
					ASSERT_EQ(std::memcmp(IpuVq.entries, vq, 32), 0);

					std::vector<std::uint32_t> pixels(256 * MACROBLOCKS);
					const std::uint32_t alphas[] = {0x80, 0x40, 0x00, 0xff};
					for (std::uint32_t& p : pixels)
						p = (static_cast<std::uint32_t>(random()) & 0xffffffu) | (alphas[random() % 4] << 24);
					std::memcpy(EEmem + SOURCE, pixels.data(), 4 * pixels.size());
					const std::uint32_t in_quadwords = 64 * MACROBLOCKS;
					const std::uint32_t per_macroblock = rgb16 ? 32 : 8;
					const std::uint32_t out_quadwords = per_macroblock * MACROBLOCKS;
					std::memset(EEmem + TARGET, 0xcd, 16 * out_quadwords);
					SetIpuRegisterLow(IPU_TOP, 0x12345678u);
					SetIpuRegisterLow(IPU_CMD, 0x9abcdef0u);
					std::uint32_t given = paced ? 8 : out_quadwords;
					rig.StartIpu0(TARGET, given);
					if (paced)
					{
						DmaChainBuilder chain(EEmem, CHAIN);
						for (std::uint32_t at = 0; at < in_quadwords; at += 3)
							chain.Tag(at + 3 >= in_quadwords ? DMA_TAG_REFE : DMA_TAG_REF, std::min(3u, in_quadwords - at), SOURCE + 16 * at);
						rig.StartIpu1Chain(CHAIN);
					}
					else
					{
						rig.StartIpu1Normal(SOURCE, in_quadwords);
					}
					EEHwWrite32(INTC_STAT, 0);
					IpuWriteRegister64(IPU_CMD, 0x80000000u | (rgb16 ? 1u << 27 : 0) | (dither ? 1u << 26 : 0) | MACROBLOCKS);
					bool waited_for_input = false, waited_for_output = false;
					// A finished command may leave its last quadwords in the FIFO for IPU0.
					for (int step = 0; step < 5000 && (IpuIsBusy() || IpuOutputFifoCount() > 0); step++)
					{
						waited_for_input |= IpuWait.inputWait;
						waited_for_output |= IpuWait.outputWait;
						if (!(EEHwRead32(DMA_IPU0_BASE + DMA_CHCR) & CHCR_STR) && given < out_quadwords)
						{
							rig.StartIpu0(TARGET + 16 * given, 8);
							given += 8;
						}
						else if (rig.RunEvents(1) == 0)
						{
							break;
						}
					}
					rig.RunEvents();
					ASSERT_FALSE(IpuIsBusy());
					EXPECT_EQ(IpuCommand.macroblockCounter, MACROBLOCKS);
					EXPECT_NE(EEHwRead32(INTC_STAT) & (1u << INTC_IPU), 0u);
					if (paced)
					{
						EXPECT_TRUE(waited_for_input);
						// INDX4 macroblocks fit the output FIFO.
						EXPECT_EQ(waited_for_output, rgb16);
					}
					EXPECT_EQ(IpuRegisterLow(IPU_TOP), 0x12345678u);
					EXPECT_EQ(IpuRegisterLow(IPU_CMD), 0x9abcdef0u);
					EXPECT_EQ(IpuRegisterHigh(IPU_TOP), 0u);
					EXPECT_EQ(IpuRegisterHigh(IPU_CMD), 0u);
					for (std::uint32_t i = 0; i < pixels.size(); i++)
					{
						const std::uint32_t p = i % 256;
						const std::uint16_t pixel = Ref::ToRgb16(pixels[i], static_cast<int>(p / 16), static_cast<int>(p % 16), dither);
						const std::uint8_t* out = EEmem + TARGET + 16 * per_macroblock * (i / 256);
						if (rgb16)
						{
							std::uint16_t got;
							std::memcpy(&got, out + 2 * p, 2);
							ASSERT_EQ(got, pixel) << "pixel " << i;
						}
						else
						{
							ASSERT_EQ((out[p / 2] >> (4 * (p & 1))) & 15, Ref::NearestVq(pixel, vq)) << "pixel " << i;
						}
					}
				}
			}
		}
	}

	// A colour-space conversion of 2 macroblocks to RGB16 with dither, drained by IPU0 8
	// quadwords at a time: the count ends at 2 and the pixels are the reference's.
	TEST_F(IpuWorker, ColourConversionDrainedEightQuadwordsAtATime)
	{
		constexpr std::uint32_t SOURCE = 0x70000, TARGET = 0x78000;
		std::mt19937 random(99);
		for (std::uint32_t i = 0; i < 2 * 384; i++)
			EEmem[SOURCE + i] = static_cast<std::uint8_t>(random());
		IpuWriteRegister32(IPU_CMD, 0);
		IpuWriteRegister32(IPU_CMD, 0x90000000u | (70u << 16) | 0u);
		rig.StartIpu1Normal(SOURCE, 48);
		std::uint32_t given = 8;
		rig.StartIpu0(TARGET, given);
		IpuWriteRegister32(IPU_CMD, 0x70000000u | (1u << 27) | (1u << 26) | 2);
		int resumes = 0;
		for (int step = 0; step < 2000 && (IpuIsBusy() || IpuOutputFifoCount() > 0); step++)
		{
			if (!(EEHwRead32(DMA_IPU0_BASE + DMA_CHCR) & CHCR_STR))
			{
				ASSERT_LT(given, 64u);
				rig.StartIpu0(TARGET + 16 * given, 8);
				given += 8;
				resumes++;
			}
			else if (rig.RunEvents(1) == 0)
			{
				break;
			}
		}
		ASSERT_FALSE(IpuIsBusy());
		EXPECT_EQ(IpuCommand.macroblockCounter, 2u);
		EXPECT_EQ(resumes, 7);
		for (int mb = 0; mb < 2; mb++)
		{
			const std::uint8_t* raw = EEmem + SOURCE + 384 * mb;
			for (int p = 0; p < 256; p++)
			{
				const int r = p / 16, c = p % 16;
				const std::uint32_t rgba = Ref::Threshold(Ref::YuvToRgba(raw[p], raw[256 + (r / 2) * 8 + c / 2], raw[320 + (r / 2) * 8 + c / 2]), 0, 70);
				std::uint16_t got;
				std::memcpy(&got, EEmem + TARGET + 512 * mb + 2 * p, 2);
				ASSERT_EQ(got, Ref::ToRgb16(rgba, r, c, true)) << "macroblock " << mb << " pixel " << p;
			}
		}
	}

	// A block decode whose macroblock carries neither the intra nor the pattern mode (as a loaded
	// state may): the message, an empty macroblock of 48 quadwords, pattern 0, and completion.
	TEST_F(IpuWorker, BlockDecodeWithNoMacroblockMode)
	{
		constexpr std::uint32_t TARGET = 0x40000;
		IpuWriteRegister32(IPU_CMD, 0);
		PushBytes(std::vector<std::uint8_t>(16, 0x11));
		std::memset(EEmem + TARGET, 0xcd, 48 * 16);
		rig.StartIpu0(TARGET, 48);
		LogCapture log;
		IpuWriteRegister32(IPU_CMD, 0x20000000u | (1u << 27));
		IpuDecoderState.macroblockModes = 0;
		rig.RunEvents();
		EXPECT_TRUE(log.contains("No macroblock mode")) << log.text();
		EXPECT_FALSE(IpuIsBusy());
		EXPECT_EQ(IpuReadRegister32(IPU_CTRL) & IPU_CTRL_CBP_MASK, 0u);
		EXPECT_EQ(IpuReadRegister32(IPU_CTRL) & (IPU_CTRL_ECD | IPU_CTRL_SCD), 0u) << "a non-zero byte follows";
		EXPECT_EQ(IpuRegisterLow(IPU_TOP), 0x11111111u) << "nothing of the stream consumed";
		EXPECT_EQ(EEHwRead32(DMA_IPU0_BASE + DMA_QWC), 0u);
		for (int i = 0; i < 48 * 16; i++)
			ASSERT_EQ(EEmem[TARGET + i], 0) << "byte " << i;
	}

	// A block decode written while another waits out its output delay takes its own delay: the
	// abandoned command's flag does not carry over.
	TEST_F(IpuWorker, ANewBlockDecodeWaitsItsOwnStartDelay)
	{
		constexpr std::uint32_t TARGET = 0x48000;
		// Two intra macroblocks back to back, then a non-zero word for the end check.
		MpegSliceBuilder twice;
		for (int copy = 0; copy < 2; copy++)
		{
			for (int block = 0; block < 4; block++)
				twice.DcDifferential(true, 3 * block).EndOfBlock();
			twice.DcDifferential(false, -9).EndOfBlock().DcDifferential(false, 17).EndOfBlock();
		}
		twice.Bits(0xffffffff, 32);
		IpuWriteRegister32(IPU_CMD, 0);
		PushBytes(twice.Bytes(16));
		rig.StartIpu0(TARGET, 2 * 48);
		const std::uint32_t bdec = 0x20000000u | (1u << 27) | (1u << 26);
		IpuWriteRegister32(IPU_CMD, bdec);
		rig.RunEvents(1);
		ASSERT_EQ(IpuCommand.position[0], 3u) << "the first waits out its output delay";
		ASSERT_EQ(IpuDecoderState.outputCount, 48u);
		// Abandoned: the second starts from its beginning, after the first's bytes.
		IpuWriteRegister32(IPU_CMD, bdec);
		rig.RunEvents(1);
		ASSERT_EQ(IpuCommand.position[0], 3u);
		EXPECT_EQ(IpuDecoderState.outputCount, 48u) << "no output before its own delay";
		EXPECT_EQ(IpuOutputFifoCount(), 0u);
		EXPECT_EQ(cpuRegs.eventStart[EE_EVENT_IPU_COMMAND] + static_cast<std::uint64_t>(cpuRegs.eventDelta[EE_EVENT_IPU_COMMAND]), cpuRegs.cycle + 64);
		rig.RunEvents();
		EXPECT_FALSE(IpuIsBusy());
		EXPECT_EQ(IpuDecoderState.outputCount, 0u);
	}
} // namespace
