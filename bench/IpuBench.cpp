#include "core/GS/HostCpuFeatures.h"
#include "core/HW/Dmac.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuConversion.h"
#include "core/IPU/IpuDma.h"
#include "core/IPU/IpuState.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

// The IPU's intra decode to RGBA32 of a 640 x 448 picture (28 slices of 40 macroblocks), per
// vector ISA level, in the processor time of the calling thread. The bench is the two DMA
// channels itself: it tops the input FIFO up through the EE's port and empties the output FIFO,
// with IPU0 marked running so that the command goes on.
namespace
{
	constexpr int MACROBLOCKS_PER_SLICE = 40;
	constexpr int SLICES = 28;
	constexpr double REAL_TIME_PICTURES_PER_SECOND = 60.0;

	class BitWriter
	{
	public:
		void Bits(std::uint32_t value, int count)
		{
			for (int i = count - 1; i >= 0; i--)
			{
				if (m_bits % 8 == 0)
					m_bytes.push_back(0);
				if ((value >> i) & 1)
					m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_bits % 8));
				m_bits++;
			}
		}
		std::vector<std::uint8_t> Finish()
		{
			while (m_bits % 8)
				Bits(0, 1);
			Bits(0x000001, 24);
			Bits(0x01, 8);
			m_bytes.resize((m_bytes.size() + 15) / 16 * 16 + 32, 0);
			return m_bytes;
		}

	private:
		std::vector<std::uint8_t> m_bytes;
		int m_bits = 0;
	};

	// One slice from its first macroblock_type: intra macroblocks whose blocks carry a DC
	// differential and three AC coefficients (table zero), then the next slice's start code.
	std::vector<std::uint8_t> MakeSlice()
	{
		BitWriter w;
		for (int mb = 0; mb < MACROBLOCKS_PER_SLICE; mb++)
		{
			if (mb > 0)
				w.Bits(1, 1); // address increment 1
			w.Bits(1, 1); // intra
			for (int block = 1; block <= 6; block++)
			{
				if (block <= 4)
					w.Bits(0x5, 3), w.Bits(mb & 7, 3); // luminance size 3
				else
					w.Bits(0x2, 2), w.Bits(mb & 3, 2); // chrominance size 2
				w.Bits(0x6, 3); // run 0, level 1, +
				w.Bits(0xb, 4); // run 1, level 1, -
				w.Bits(0x8, 4); // run 0, level 2, +
				w.Bits(0x2, 2); // end of block
			}
		}
		return w.Finish();
	}

	void PushQuadwords(const std::vector<std::uint8_t>& slice, std::size_t& at)
	{
		while (at + 16 <= slice.size() && IpuBitstream.inputCount < IPU_FIFO_QUADWORDS)
		{
			std::uint32_t words[4];
			std::memcpy(words, slice.data() + at, 16);
			IpuWriteHardwareFifo(words);
			at += 16;
		}
	}

	void BM_IpuIdecPicture(benchmark::State& state)
	{
		const auto level = static_cast<std::uint32_t>(state.range(0));
		const auto host = static_cast<std::uint32_t>(GetHostCpuFeatures().vectorIsa);
		if (level > host)
		{
			state.SkipWithError("the host lacks this ISA level");
			return;
		}
		const std::vector<std::uint8_t> slice = MakeSlice();
		IpuResetState();
		IpuSelectIsa(level);
		std::memset(IpuDecoderState.intraMatrix, 16, sizeof(IpuDecoderState.intraMatrix));
		std::uint32_t sink[4];
		std::uint64_t macroblocks = 0;
		for (auto _ : state)
		{
			for (int s = 0; s < SLICES; s++)
			{
				IpuWriteRegister32(IPU_CMD, 0);
				EEHwWrite32(DMA_IPU0_BASE + DMA_CHCR, CHCR_STR);
				EEHwWrite32(DMA_IPU0_BASE + DMA_QWC, 0xffff);
				std::size_t at = 0;
				PushQuadwords(slice, at);
				IpuWriteRegister32(IPU_CMD, 0x10000000u | (4u << 16));
				while (IpuRegisterLow(IPU_CTRL) & IPU_CTRL_BUSY)
				{
					PushQuadwords(slice, at);
					IpuResumeCommandIfBusy();
					while (IpuOutputFifoCount() != 0)
						IpuReadHardwareFifo(sink);
				}
			}
			macroblocks += SLICES * MACROBLOCKS_PER_SLICE;
			benchmark::DoNotOptimize(sink);
		}
		const double pictures = static_cast<double>(state.iterations());
		state.counters["pictures_per_second"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
		state.counters["ratio_to_60"] = benchmark::Counter(pictures / REAL_TIME_PICTURES_PER_SECOND, benchmark::Counter::kIsRate);
		state.counters["macroblocks"] = static_cast<double>(macroblocks);
	}
	BENCHMARK(BM_IpuIdecPicture)->ArgName("isa")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
} // namespace
