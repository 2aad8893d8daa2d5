// PATH3 image packets through the GIF unit (GifUnit::TransferData) and the core's GS thread's ring
// into a GS front that does nothing with them: bytes per second, and "memcpy_ratio", their rate over
// memcpy's of the same bytes measured in the same run. The unit copies each byte once into its
// path buffer and walks only the tags, so the ratio should stay near 1; the GS thread's side is
// a pointer hand-off.

#include "BenchMemcpyBaseline.h"

#include "core/Config/OlvixConfig.h"
#include "core/HW/EEHardwareRegisters.h"
#include "core/HW/GifUnit.h"
#include "core/HW/MTGS.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
	constexpr std::uint32_t QUADWORD = 16;

	const MTGS::GSFront NullFront = {
		[](const GSPrivilegedRegisters*) { return true; },
		[]() {},
		[](std::uint32_t, bool) {},
		[](int, GSFreezeData*) { return 0; },
		[](bool) {},
		[](const std::uint8_t*, std::uint32_t) {},
		[](std::uint8_t*, std::uint32_t) {},
	};

	// An IMAGE packet of the given number of quadwords, tag included.
	std::vector<std::uint8_t> ImagePacket(std::uint32_t qwords)
	{
		std::vector<std::uint8_t> bytes(static_cast<std::size_t>(qwords) * QUADWORD);
		const std::uint64_t tag = (qwords - 1) | (1ull << 15) | (2ull << 58);
		std::memcpy(bytes.data(), &tag, sizeof(tag));
		for (std::size_t i = QUADWORD; i < bytes.size(); i++)
			bytes[i] = static_cast<std::uint8_t>(i * 31);
		return bytes;
	}

	void BM_Path3ImagePackets(benchmark::State& state)
	{
		const std::uint32_t qwords = static_cast<std::uint32_t>(state.range(0));
		const std::vector<std::uint8_t> packet = ImagePacket(qwords);
		CurrentConfig.Cpu.Recompiler.EnableVU1 = false;
		EEHwWrite32(GIF_STAT, 0);
		gifUnit.Reset(false);
		MTGS::SetGSFrontForTest(&NullFront);
		if (!MTGS::StartThread())
		{
			state.SkipWithError("the GS thread did not start");
			return;
		}
		// Enough packets per iteration that the waits for the thread are a small part.
		constexpr int packetsPerIteration = 64;
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		for (auto _ : state)
		{
			for (int i = 0; i < packetsPerIteration; i++)
				benchmark::DoNotOptimize(gifUnit.TransferData(GIF_TRANSFER_DMA, packet.data(), static_cast<std::uint32_t>(packet.size())));
		}
		MTGS::WaitGS(false);
		const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
		const double total = static_cast<double>(packet.size()) * packetsPerIteration * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<std::int64_t>(total));
		if (seconds > 0)
			state.counters["memcpy_ratio"] = total / seconds / BenchMemcpyBytesPerSecond(packet.size());
		MTGS::CloseThread();
		MTGS::SetGSFrontForTest(nullptr);
		gifUnit.Reset(false);
	}
} // namespace

BENCHMARK(BM_Path3ImagePackets)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
