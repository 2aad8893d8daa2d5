// Intra decode of slices written by MpegSliceBuilder, against a reference decode made from the
// builder's own coefficients with the scalar dequantisation, inverse DCT and pixel conversions:
// one interrupt per slice, every output option, every DMA cut size, the start delays, the end
// check under a starved input, and a state saved and loaded at every event.

#include "DmaChainBuilder.h"
#include "IpuReference.h"
#include "IpuRig.h"
#include "MpegSliceBuilder.h"

#include "core/EE/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/GS/HostCpuFeatures.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuConversion.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuState.h"
#include "core/IPU/IpuVlcTables.h"
#include "core/IPU/IpuWorker.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/VMManager/SaveState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace
{
	using namespace kvex::test;
	namespace Ref = kvex::test::IpuReference;

	constexpr std::uint32_t SOURCE = 0x100000, CHAIN = 0x180000, TARGET = 0x200000;
	constexpr std::uint32_t IDEC = 0x10000000u;
	constexpr std::uint32_t IDEC_DTD = 1u << 24, IDEC_SGN = 1u << 25, IDEC_DTE = 1u << 26, IDEC_OFM = 1u << 27;
	constexpr std::uint32_t STEP_OUTPUT = 2;
	constexpr std::uint32_t INTC_IPU_BIT = 1u << INTC_IPU;

	// ISO/IEC 13818-2 Table 7-6.
	constexpr std::uint8_t NON_LINEAR_SCALE[32] = {
		0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

	struct SliceOptions
	{
		int macroblocks = 3;
		bool nonLinear = false;
		bool table1 = false;
		bool alternate = false;
		std::uint32_t dcPrecision = 0;
		bool dctTypes = false; // the command's DCT-type bit, a dct_type bit per macroblock
		bool skips = false; // address increments past 1, with escapes and stuffing
		std::uint32_t scaleCode = 9; // the command's
		std::uint32_t maxCoefficients = 10; // per block
	};

	struct SliceReference
	{
		std::uint8_t intraMatrix[64];
		std::vector<std::array<std::uint8_t, 384>> raw8;
	};

	// Writes the slice's macroblocks from the first macroblock_type on, and decodes them by the
	// reference rules.
	SliceReference WriteMacroblocks(std::mt19937& random, const SliceOptions& o, MpegSliceBuilder& builder)
	{
		SliceReference ref;
		for (std::uint8_t& w : ref.intraMatrix)
			w = static_cast<std::uint8_t>(random() % 64 + 8);
		const std::uint8_t* scan = o.alternate ? IpuAlternateScan : IpuZigzagScan;
		const std::int32_t reset = 128 << o.dcPrecision;
		std::int32_t predictors[3] = {reset, reset, reset};
		const auto scale_of = [&](std::uint32_t code) { return o.nonLinear ? NON_LINEAR_SCALE[code] : static_cast<std::int32_t>(code * 2); };
		std::int32_t scale = scale_of(o.scaleCode);
		for (int m = 0; m < o.macroblocks; m++)
		{
			if (m > 0)
			{
				std::uint32_t escapes = 0, stuffing = 0, increment = 1;
				if (o.skips && (random() & 1))
				{
					escapes = random() % 2;
					stuffing = random() % 2;
					increment = 1 + random() % 33;
				}
				builder.AddressIncrement(increment, escapes, stuffing);
				if (33 * escapes + increment != 1)
					std::fill(std::begin(predictors), std::end(predictors), reset);
			}
			const bool quant = random() % 3 == 0;
			builder.MacroblockType(1, MACROBLOCK_INTRA | (quant ? MACROBLOCK_QUANT : 0));
			bool field = false;
			if (o.dctTypes)
			{
				field = (random() & 1) != 0;
				builder.Bits(field ? 1 : 0, 1);
			}
			if (quant)
			{
				const std::uint32_t code = 1 + random() % 31;
				builder.Bits(code, 5);
				scale = scale_of(code);
			}
			std::array<std::uint8_t, 384> raw8 = {};
			for (std::uint32_t block = 1; block <= 6; block++)
			{
				const bool luminance = block < 5;
				std::int32_t& predictor = predictors[luminance ? 0 : block - 4];
				const std::int32_t target = static_cast<std::int32_t>(random() % (256u << o.dcPrecision));
				builder.DcDifferential(luminance, target - predictor);
				predictor = target;
				std::int16_t natural[64] = {};
				natural[0] = static_cast<std::int16_t>(target << (3 - o.dcPrecision));
				std::uint32_t i = 1;
				const std::uint32_t count = random() % (o.maxCoefficients + 1);
				for (std::uint32_t n = 0; n < count; n++)
				{
					const std::uint32_t run = random() % 4 == 0 ? random() % 20 : random() % 3;
					if (i + run >= 64)
						break;
					std::int32_t level = random() % 8 == 0 ? static_cast<std::int32_t>(random() % 300) + 1 : static_cast<std::int32_t>(random() % 4) + 1;
					if (random() & 1)
						level = -level;
					const bool escape = random() % 10 == 0 || !MpegSliceBuilder::HasCoefficientCode(run, level, o.table1);
					if (escape)
						builder.Escape(run, level);
					else
						builder.Coefficient(run, level, o.table1);
					i += run;
					natural[scan[i]] = static_cast<std::int16_t>(Ref::DequantiseIntra(level, escape ? Ref::CodeForm::Mpeg2Escape : Ref::CodeForm::Table,
						false, scale, ref.intraMatrix[i]));
					i++;
				}
				builder.EndOfBlock(o.table1);
				std::int16_t samples[64];
				Ref::InverseDct(natural, samples);
				for (int y = 0; y < 8; y++)
				{
					for (int x = 0; x < 8; x++)
					{
						std::uint32_t at;
						if (!luminance)
							at = 256 + (block - 5) * 64 + y * 8 + x;
						else if (field)
							at = ((block - 1) >> 1) * 16 + ((block - 1) & 1) * 8 + y * 32 + x;
						else
							at = ((block - 1) >> 1) * 128 + ((block - 1) & 1) * 8 + y * 16 + x;
						raw8[at] = static_cast<std::uint8_t>(std::clamp<int>(samples[y * 8 + x], 0, 255));
					}
				}
			}
			ref.raw8.push_back(raw8);
		}
		return ref;
	}

	struct OutputOptions
	{
		bool rgb16 = false;
		bool dither = false;
		bool sign = false;
		std::uint16_t th0 = 0;
		std::uint16_t th1 = 0;
	};

	std::vector<std::uint8_t> ExpectedOutput(const SliceReference& ref, const OutputOptions& out)
	{
		std::vector<std::uint8_t> bytes;
		for (const auto& raw8 : ref.raw8)
		{
			for (int p = 0; p < 256; p++)
			{
				const int r = p / 16, c = p % 16;
				const int chroma = (r / 2) * 8 + c / 2;
				std::uint32_t rgba = Ref::Threshold(Ref::YuvToRgba(raw8[p], raw8[256 + chroma], raw8[320 + chroma]), out.th0, out.th1);
				if (out.sign)
					rgba ^= 0x00808080u;
				if (out.rgb16)
				{
					const std::uint16_t pixel = Ref::ToRgb16(rgba, r, c, out.dither);
					bytes.push_back(static_cast<std::uint8_t>(pixel));
					bytes.push_back(static_cast<std::uint8_t>(pixel >> 8));
				}
				else
				{
					for (int b = 0; b < 4; b++)
						bytes.push_back(static_cast<std::uint8_t>(rgba >> (8 * b)));
				}
			}
		}
		return bytes;
	}

	struct Pacing
	{
		std::uint32_t ipu1Cut = 0; // 0: one normal-mode transfer; else a chain of tags this long
		std::uint32_t ipu0Cut = 0; // 0: IPU0 takes all at once; else restarted this many at a time
		bool port = false; // input a quadword per input wait through the FIFO port instead of IPU1
		bool saveEveryEvent = false;
	};

	struct Outcome
	{
		bool done = false;
		std::vector<std::uint8_t> output;
		std::uint32_t ctrl = 0, top = 0, topBusy = 0, cmdBusy = 0, bp = 0;
		int interrupts = 0;

		bool operator==(const Outcome&) const = default;
	};

	class IpuSlices : public testing::Test
	{
	protected:
		static std::vector<std::uint32_t> Levels()
		{
			std::vector<std::uint32_t> levels = {0};
			const auto host = static_cast<std::uint32_t>(GetHostCpuFeatures().vectorIsa);
			for (std::uint32_t level = 1; level <= 2; level++)
				if (host >= level)
					levels.push_back(level);
			return levels;
		}

		static std::uint32_t Command(const SliceOptions& o, const OutputOptions& out)
		{
			return IDEC | (o.scaleCode << 16) | (o.dctTypes ? IDEC_DTD : 0) | (out.sign ? IDEC_SGN : 0) | (out.dither ? IDEC_DTE : 0) |
				   (out.rgb16 ? IDEC_OFM : 0);
		}

		// Everything the decode needs up to the command write: the stream in memory, the control
		// register, the matrix and the thresholds. Returns the stream's length in quadwords.
		// `light` resets only the IPU, its channels and events, which is all these runs touch (the
		// machine's reset clears all of guest memory, too slow for runs by the hundred).
		std::uint32_t Prepare(const std::vector<std::uint8_t>& stream, const SliceReference& ref, const SliceOptions& o, const OutputOptions& out,
			std::uint32_t level, std::uint32_t bitPointer = 0, bool light = true)
		{
			if (light)
			{
				IpuResetState();
				EEHwWrite32(DMA_IPU0_BASE + DMA_CHCR, 0);
				EEHwWrite32(DMA_IPU1_BASE + DMA_CHCR, 0);
				cpuRegs.pendingEvents &= ~((1u << EE_EVENT_IPU_FROM_DMA) | (1u << EE_EVENT_IPU_TO_DMA) | (1u << EE_EVENT_IPU_COMMAND));
			}
			else
			{
				rig.Reset();
			}
			IpuSelectIsa(level);
			const std::uint32_t quadwords = static_cast<std::uint32_t>((stream.size() + 15) / 16);
			std::memset(EEmem + SOURCE, 0, 16 * quadwords + 64);
			std::memcpy(EEmem + SOURCE, stream.data(), stream.size());
			IpuWriteRegister32(IPU_CTRL, (o.dcPrecision << IPU_CTRL_IDP_SHIFT) | (o.alternate ? IPU_CTRL_AS : 0) | (o.table1 ? IPU_CTRL_IVF : 0) |
											 (o.nonLinear ? IPU_CTRL_QST : 0));
			std::memcpy(IpuDecoderState.intraMatrix, ref.intraMatrix, 64);
			IpuWriteRegister32(IPU_CMD, bitPointer);
			IpuWriteRegister32(IPU_CMD, 0x90000000u | (static_cast<std::uint32_t>(out.th1) << 16) | out.th0);
			EEHwWrite32(INTC_STAT, 0);
			return quadwords;
		}

		// Feeds, drains and steps the events one at a time until the command is done or stuck.
		Outcome Run(std::uint32_t quadwords, std::uint32_t outputQuadwords, std::uint32_t command, const Pacing& pacing)
		{
			std::memset(EEmem + TARGET, 0xcd, 16 * outputQuadwords);
			std::uint32_t given = pacing.ipu0Cut ? std::min(pacing.ipu0Cut, outputQuadwords) : outputQuadwords;
			rig.StartIpu0(TARGET, given);
			std::uint32_t fed = 0;
			if (!pacing.port && pacing.ipu1Cut == 0)
			{
				rig.StartIpu1Normal(SOURCE, quadwords);
			}
			else if (!pacing.port)
			{
				DmaChainBuilder chain(EEmem, CHAIN);
				for (std::uint32_t at = 0; at < quadwords; at += pacing.ipu1Cut)
				{
					const std::uint32_t n = std::min(pacing.ipu1Cut, quadwords - at);
					chain.Tag(at + n == quadwords ? DMA_TAG_REFE : DMA_TAG_REF, n, SOURCE + 16 * at);
				}
				rig.StartIpu1Chain(CHAIN);
			}
			Outcome outcome;
			const auto count_interrupt = [&] {
				const std::uint32_t stat = EEHwRead32(INTC_STAT);
				if (stat & INTC_IPU_BIT)
				{
					outcome.interrupts++;
					EEHwWrite32(INTC_STAT, stat & ~INTC_IPU_BIT);
				}
			};
			IpuWriteRegister32(IPU_CMD, command);
			count_interrupt();
			for (int step = 0; step < 200000; step++)
			{
				bool acted = false;
				if (pacing.port && IpuWait.inputWait && fed < quadwords)
				{
					IpuWriteHardwareFifo(reinterpret_cast<const std::uint32_t*>(EEmem + SOURCE + 16 * fed));
					fed++;
					acted = true;
				}
				if (pacing.ipu0Cut && !(EEHwRead32(DMA_IPU0_BASE + DMA_CHCR) & CHCR_STR) && given < outputQuadwords)
				{
					const std::uint32_t n = std::min(pacing.ipu0Cut, outputQuadwords - given);
					rig.StartIpu0(TARGET + 16 * given, n);
					given += n;
					acted = true;
				}
				count_interrupt();
				const int ran = rig.RunEvents(1);
				count_interrupt();
				if (pacing.saveEveryEvent)
					SaveAndLoad();
				// A finished command may leave output in the FIFO for IPU0 to take.
				if (!IpuIsBusy() && IpuOutputFifoCount() == 0 && !(cpuRegs.pendingEvents & (1u << EE_EVENT_IPU_FROM_DMA)))
					break;
				if (ran == 0 && !acted)
					break;
			}
			outcome.done = !IpuIsBusy();
			outcome.output.assign(EEmem + TARGET, EEmem + TARGET + 16 * outputQuadwords);
			outcome.ctrl = IpuReadRegister32(IPU_CTRL);
			outcome.top = IpuRegisterLow(IPU_TOP);
			outcome.topBusy = IpuRegisterHigh(IPU_TOP);
			outcome.cmdBusy = IpuRegisterHigh(IPU_CMD);
			outcome.bp = IpuReadRegister32(IPU_BP);
			return outcome;
		}

		// Both IPU sections through a state stream, with the live records spoiled in between.
		static void SaveAndLoad()
		{
			std::vector<std::uint8_t> saved;
			memSavingState save(saved);
			ASSERT_TRUE(FreezeIpuState(save));
			ASSERT_TRUE(FreezeIpuDma(save));
			std::memset(&IpuDecoderState, 0x5a, sizeof(IpuDecoderState));
			std::memset(&IpuCommand, 0x5a, sizeof(IpuCommand));
			std::memset(&IpuBitstream, 0x5a, sizeof(IpuBitstream));
			std::memset(&IpuFifos, 0x5a, sizeof(IpuFifos));
			memLoadingState load(saved);
			ASSERT_TRUE(FreezeIpuState(load));
			ASSERT_TRUE(FreezeIpuDma(load));
		}

		static void SetUpTestSuite()
		{
			if (!EEmem)
			{
				ASSERT_TRUE(ReserveEmulatorMemory());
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

	// A slice start code and a few bytes of its header after the macroblocks.
	std::vector<std::uint8_t> Finish(MpegSliceBuilder& builder, std::uint8_t startCode)
	{
		builder.StartCode(startCode).Bits(0x5a5a5a5a, 32);
		return builder.Bytes(32);
	}

	TEST_F(IpuSlices, ThreeMacroblocksOneInterruptAndTheNextStartCodeOnTop)
	{
		std::mt19937 random(1);
		const SliceOptions o;
		MpegSliceBuilder builder;
		const SliceReference ref = WriteMacroblocks(random, o, builder);
		builder.AlignToByte().Bits(0, 8 * 21); // zero bytes the end check runs over
		const std::vector<std::uint8_t> stream = Finish(builder, 0x07);
		const OutputOptions out;
		const std::uint32_t quadwords = Prepare(stream, ref, o, out, 0);
		const Outcome outcome = Run(quadwords, 3 * 64, Command(o, out), {});
		ASSERT_TRUE(outcome.done);
		EXPECT_EQ(outcome.output, ExpectedOutput(ref, out));
		EXPECT_EQ(outcome.interrupts, 1);
		EXPECT_EQ(outcome.top, 0x00000107u);
		EXPECT_EQ(outcome.ctrl & (IPU_CTRL_SCD | IPU_CTRL_ECD), IPU_CTRL_SCD);
		EXPECT_EQ((outcome.ctrl & IPU_CTRL_CBP_MASK) >> IPU_CTRL_CBP_SHIFT, 63u);
		EXPECT_EQ(outcome.topBusy, 0u);
		EXPECT_EQ(outcome.cmdBusy, 0u);
		EXPECT_EQ(EEHwRead32(DMA_IPU0_BASE + DMA_QWC), 0u);
	}

	// The stream options the decoder copies from the control register and the command, and every
	// output option, on every ISA level: the reference's pixels, and one outcome for all levels.
	TEST_F(IpuSlices, OutputOptionsAndStreamFormsOnEveryLevel)
	{
		SliceOptions forms[4];
		forms[1].nonLinear = true, forms[1].table1 = true, forms[1].alternate = true, forms[1].dcPrecision = 1, forms[1].scaleCode = 13;
		forms[2].dctTypes = true, forms[2].skips = true, forms[2].dcPrecision = 2, forms[2].macroblocks = 5, forms[2].scaleCode = 31;
		forms[3].nonLinear = true, forms[3].skips = true, forms[3].maxCoefficients = 30, forms[3].scaleCode = 1;
		OutputOptions outputs[6];
		outputs[1].sign = true;
		outputs[2].sign = true, outputs[2].th0 = 40, outputs[2].th1 = 120;
		outputs[3].rgb16 = true;
		outputs[4].rgb16 = true, outputs[4].dither = true, outputs[4].th1 = 80;
		outputs[5].rgb16 = true, outputs[5].dither = true, outputs[5].sign = true, outputs[5].th0 = 300;
		std::mt19937 random(2);
		for (int f = 0; f < 4; f++)
		{
			const SliceOptions& o = forms[f];
			MpegSliceBuilder builder;
			const SliceReference ref = WriteMacroblocks(random, o, builder);
			const std::vector<std::uint8_t> stream = Finish(builder, static_cast<std::uint8_t>(0x10 + f));
			for (int k = 0; k < 6; k++)
			{
				const OutputOptions& out = outputs[k];
				Outcome first;
				for (const std::uint32_t level : Levels())
				{
					SCOPED_TRACE(testing::Message() << "form " << f << " output " << k << " level " << level);
					const std::uint32_t quadwords = Prepare(stream, ref, o, out, level);
					const Outcome outcome = Run(quadwords, static_cast<std::uint32_t>(o.macroblocks) * (out.rgb16 ? 32 : 64), Command(o, out), {});
					ASSERT_TRUE(outcome.done);
					const std::vector<std::uint8_t> want = ExpectedOutput(ref, out);
					ASSERT_EQ(outcome.output.size(), want.size());
					for (std::size_t i = 0; i < want.size(); i++)
						ASSERT_EQ(outcome.output[i], want[i]) << "byte " << i << " of macroblock " << i / (out.rgb16 ? 512 : 1024);
					EXPECT_EQ(outcome.interrupts, 1);
					EXPECT_EQ(outcome.top, 0x00000110u + static_cast<std::uint32_t>(f));
					if (level == 0)
						first = outcome;
					EXPECT_TRUE(outcome == first) << "differs from the SSE4.1 build";
				}
			}
		}
	}

	// IPU1 chains cut into tags of 1 to 8 quadwords, IPU0 restarted for 1 to 8 quadwords at a
	// time, and the input port fed a quadword per wait: one outcome for all.
	TEST_F(IpuSlices, EveryDmaCutSizeGivesTheSameOutcome)
	{
		std::mt19937 random(3);
		SliceOptions o;
		o.macroblocks = 4;
		o.skips = true;
		o.maxCoefficients = 20;
		MpegSliceBuilder builder;
		const SliceReference ref = WriteMacroblocks(random, o, builder);
		const std::vector<std::uint8_t> stream = Finish(builder, 0x21);
		OutputOptions out;
		out.rgb16 = true;
		out.dither = true;
		const std::vector<std::uint8_t> want = ExpectedOutput(ref, out);
		std::vector<Pacing> pacings;
		for (std::uint32_t cut = 1; cut <= 8; cut++)
		{
			pacings.push_back({cut, 0, false, false});
			pacings.push_back({0, cut, false, false});
			pacings.push_back({cut, cut, false, false});
		}
		pacings.push_back({0, 0, true, false});
		pacings.push_back({0, 3, true, false});
		Outcome first;
		for (const Pacing& pacing : pacings)
		{
			SCOPED_TRACE(testing::Message() << "IPU1 cut " << pacing.ipu1Cut << " IPU0 cut " << pacing.ipu0Cut << " port " << pacing.port);
			const std::uint32_t quadwords = Prepare(stream, ref, o, out, 0);
			const Outcome outcome = Run(quadwords, 4 * 32, Command(o, out), pacing);
			ASSERT_TRUE(outcome.done);
			EXPECT_EQ(outcome.output, want);
			EXPECT_EQ(outcome.interrupts, 1);
			if (&pacing == &pacings.front())
				first = outcome;
			// The bit pointer's FIFO count depends on how much IPU1 had sent by the end.
			EXPECT_EQ(outcome.ctrl & ~IPU_CTRL_IFC_MASK, first.ctrl & ~IPU_CTRL_IFC_MASK);
			EXPECT_EQ(outcome.top, first.top);
		}
	}

	// The command write waits 64 cycles before the worker first runs, and the first entry of each
	// macroblock's output only schedules the next run 64 cycles on.
	TEST_F(IpuSlices, StartDelaysOf64Cycles)
	{
		std::mt19937 random(4);
		SliceOptions o;
		o.macroblocks = 3;
		MpegSliceBuilder builder;
		const SliceReference ref = WriteMacroblocks(random, o, builder);
		const std::vector<std::uint8_t> stream = Finish(builder, 0x02);
		const OutputOptions out;
		const std::uint32_t quadwords = Prepare(stream, ref, o, out, 0);
		rig.StartIpu0(TARGET, 3 * 64);
		rig.StartIpu1Normal(SOURCE, quadwords);
		const auto command_due = [] {
			return cpuRegs.eventStart[EE_EVENT_IPU_COMMAND] + static_cast<std::uint64_t>(cpuRegs.eventDelta[EE_EVENT_IPU_COMMAND]);
		};
		const std::uint64_t written = cpuRegs.cycle;
		IpuWriteRegister32(IPU_CMD, Command(o, out));
		ASSERT_TRUE(cpuRegs.pendingEvents & (1u << EE_EVENT_IPU_COMMAND));
		EXPECT_EQ(command_due(), written + 64);
		EXPECT_EQ(IpuCommand.position[0], 0u) << "nothing ran yet";
		// A macroblock waiting for its first output: the delay taken, nothing sent.
		const auto waiting = [] {
			return (static_cast<std::uint32_t>(IpuDecoderState.reserved1) & IPU_PRIVATE_IDEC_DELAY) && IpuCommand.position[1] == STEP_OUTPUT &&
				   IpuDecoderState.outputCount == 64u;
		};
		int delays = 0;
		for (int step = 0; step < 20000 && IpuIsBusy(); step++)
		{
			const bool waiting_before = waiting();
			rig.RunEvents(1);
			if (waiting_before || !waiting())
				continue;
			// Entered a macroblock's output step: nothing sent yet, the next run 64 cycles on.
			SCOPED_TRACE(testing::Message() << "macroblock " << delays);
			EXPECT_EQ(IpuCommand.position[1], STEP_OUTPUT);
			EXPECT_EQ(IpuDecoderState.outputCount, 64u);
			EXPECT_EQ(IpuOutputFifoCount(), 0u);
			ASSERT_TRUE(cpuRegs.pendingEvents & (1u << EE_EVENT_IPU_COMMAND));
			const std::uint64_t entered = cpuRegs.cycle;
			EXPECT_EQ(command_due(), entered + 64);
			// Nothing goes out before it.
			while (IpuDecoderState.outputCount == 64u)
			{
				ASSERT_GT(rig.RunEvents(1), 0);
				if (IpuDecoderState.outputCount == 64u)
				{
					EXPECT_LT(cpuRegs.cycle, entered + 64);
				}
			}
			EXPECT_EQ(cpuRegs.cycle, entered + 64);
			delays++;
		}
		EXPECT_FALSE(IpuIsBusy());
		EXPECT_EQ(delays, 3);
		const std::vector<std::uint8_t> want = ExpectedOutput(ref, out);
		EXPECT_EQ(std::memcmp(EEmem + TARGET, want.data(), want.size()), 0);
	}

	// Started while IPU0 is stopped, the decode resets the predictors, fills and waits; starting
	// IPU0 resumes it at once.
	TEST_F(IpuSlices, AStoppedIpu0HoldsTheDecodeUntilItStarts)
	{
		std::mt19937 random(5);
		SliceOptions o;
		o.macroblocks = 2;
		MpegSliceBuilder builder;
		const SliceReference ref = WriteMacroblocks(random, o, builder);
		const std::vector<std::uint8_t> stream = Finish(builder, 0x03);
		const OutputOptions out;
		const std::uint32_t quadwords = Prepare(stream, ref, o, out, 0);
		IpuDecoderState.dcPredictors[1] = 7;
		rig.StartIpu1Normal(SOURCE, quadwords);
		IpuWriteRegister32(IPU_CMD, Command(o, out));
		rig.RunEvents();
		EXPECT_TRUE(IpuWait.outputWait);
		EXPECT_EQ(IpuCommand.position[0], 2u);
		EXPECT_EQ(IpuCommand.position[1], 0u);
		EXPECT_EQ(IpuDecoderState.dcPredictors[1], 128);
		EXPECT_EQ(IpuBitstream.bitPointer, 0u) << "nothing of the macroblock read";
		rig.StartIpu0(TARGET, 2 * 64);
		EXPECT_EQ(IpuCommand.position[1], STEP_OUTPUT) << "the blocks decoded within the start";
		rig.RunEvents(10000);
		EXPECT_FALSE(IpuIsBusy());
		const std::vector<std::uint8_t> want = ExpectedOutput(ref, out);
		EXPECT_EQ(std::memcmp(EEmem + TARGET, want.data(), want.size()), 0);
	}

	// The end check after the slice looks at the next 8 bits, aligns, then looks at 24 while they
	// are zero: with the input arriving a quadword per wait, at every alignment of the slice in the
	// stream, it reports what a decode with all input at hand reports. Three tails: a non-zero byte
	// right at the aligned pointer (bit 14), a run of zero bytes and a start code (bit 15), a run
	// of zero bytes and 0x000002 (bit 14).
	TEST_F(IpuSlices, EndCheckUnderAStarvedInputAtEveryAlignment)
	{
		std::mt19937 random(6);
		SliceOptions o;
		o.macroblocks = 1;
		o.maxCoefficients = 3;
		const OutputOptions out;
		MpegSliceBuilder body;
		const SliceReference ref = WriteMacroblocks(random, o, body);
		const std::vector<std::uint8_t> body_bytes = body.Bytes(0);
		for (int tail = 0; tail < 3; tail++)
		{
			for (std::uint32_t shift = 0; shift < 128; shift++)
			{
				SCOPED_TRACE(testing::Message() << "tail " << tail << " shift " << shift);
				MpegSliceBuilder builder;
				builder.Bits(0, shift);
				for (std::uint32_t bit = 0; bit < body.BitCount(); bit++)
					builder.Bits((body_bytes[bit / 8] >> (7 - bit % 8)) & 1, 1);
				// A macroblock_stuffing first: its 16-bit fill, not a block's 32-bit one, is the
				// last before the check, so the check's own look can run past the input at hand.
				builder.Bits(0x00f, 11);
				const std::uint32_t end = builder.BitCount();
				builder.Bits(0, 8);
				if (tail == 0)
				{
					// A one at the end of the byte the zeros end in: the aligned byte is not zero.
					if (end % 8)
						builder.Bits(1, 8 - end % 8);
				}
				else
				{
					builder.AlignToByte().Bits(0, 8 * (3 + shift % 19));
					builder.Bits(tail == 1 ? 0x000001b3u : 0x00000002u, 32);
				}
				builder.Bits(0xffffffff, 32);
				const std::vector<std::uint8_t> stream = builder.Bytes(32);
				Outcome outcomes[2];
				for (const bool port : {false, true})
				{
					const std::uint32_t quadwords = Prepare(stream, ref, o, out, 0, shift);
					outcomes[port] = Run(quadwords, 64, Command(o, out), {0, 0, port, false});
					ASSERT_TRUE(outcomes[port].done) << "port " << port;
					EXPECT_EQ(outcomes[port].output, ExpectedOutput(ref, out)) << "port " << port;
					EXPECT_EQ(outcomes[port].ctrl & (IPU_CTRL_SCD | IPU_CTRL_ECD), tail == 1 ? IPU_CTRL_SCD : IPU_CTRL_ECD) << "port " << port;
				}
				EXPECT_EQ(outcomes[1].top, outcomes[0].top);
				if (tail == 1)
				{
					EXPECT_EQ(outcomes[0].top, 0x000001b3u);
				}
			}
		}
	}

	// A state saved and loaded at every event, with the live records spoiled in between, while the
	// input comes a quadword per wait (so blocks suspend inside their codes) and IPU0 takes a few
	// quadwords at a time: the same outcome as an uninterrupted decode.
	TEST_F(IpuSlices, StateSavedAtEveryEventFinishesTheSame)
	{
		std::mt19937 random(7);
		SliceOptions o;
		o.macroblocks = 3;
		o.skips = true;
		o.dctTypes = true;
		o.maxCoefficients = 24;
		MpegSliceBuilder builder;
		const SliceReference ref = WriteMacroblocks(random, o, builder);
		const std::vector<std::uint8_t> stream = Finish(builder, 0x05);
		OutputOptions out;
		out.rgb16 = true;
		out.dither = true;
		std::uint32_t quadwords = Prepare(stream, ref, o, out, 0);
		const Outcome plain = Run(quadwords, 3 * 32, Command(o, out), {0, 5, true, false});
		ASSERT_TRUE(plain.done);
		EXPECT_EQ(plain.output, ExpectedOutput(ref, out));
		quadwords = Prepare(stream, ref, o, out, 0);
		const Outcome saved = Run(quadwords, 3 * 32, Command(o, out), {0, 5, true, true});
		ASSERT_TRUE(saved.done);
		EXPECT_TRUE(saved == plain);
		quadwords = Prepare(stream, ref, o, out, 0);
		const Outcome chained = Run(quadwords, 3 * 32, Command(o, out), {3, 7, false, true});
		ASSERT_TRUE(chained.done);
		EXPECT_EQ(chained.output, plain.output);
	}
} // namespace
