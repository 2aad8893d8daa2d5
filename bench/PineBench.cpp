// The PINE server's request executor on its heaviest common request: one batch of 10,000 Read32
// of EE RAM, as a ratio to memcpy of the 40,000 bytes read ("memcpy_ratio": 1.0 is as fast as
// the copy). No socket: the executor alone, against RAM in the host reservation.
#include "BenchGuestRam.h"
#include "BenchMemcpyBaseline.h"

#include "core/Config/OlvixConfig.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/PINEServer.h"
#include "core/VMManager/VMManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
	constexpr std::uint32_t RamAddress = kvex::bench::GuestRamAddress;
	constexpr std::uint32_t RamSpan = kvex::bench::GuestRamSpan;
	constexpr std::uint32_t Reads = 10'000;
	constexpr std::size_t ReadBytes = Reads * sizeof(std::uint32_t);

	// The PINE executor answers only while a machine runs.
	bool Prepare(benchmark::State& state)
	{
		if (!kvex::bench::PrepareGuestRam(state))
			return false;
		VMManager::RunStateForTest().state = VMState::Running;
		return true;
	}

	// Length field, then Read32 operations of random word addresses.
	std::vector<std::uint8_t> ReadRequest()
	{
		std::vector<std::uint8_t> request(4);
		std::mt19937 random(165);
		for (std::uint32_t i = 0; i < Reads; i++)
		{
			const std::uint32_t address = RamAddress + (random() % RamSpan & ~3u);
			request.push_back(2);
			const std::size_t at = request.size();
			request.resize(at + 4);
			std::memcpy(request.data() + at, &address, 4);
		}
		const std::uint32_t length = static_cast<std::uint32_t>(request.size());
		std::memcpy(request.data(), &length, 4);
		return request;
	}
} // namespace

static void BM_PineRead32Batch(benchmark::State& state)
{
	if (!Prepare(state))
		return;
	const std::vector<std::uint8_t> request = ReadRequest();
	std::vector<std::uint8_t> reply(PINEServer::ReplyBufferSize);
	const double copyRate = BenchMemcpyBytesPerSecond(ReadBytes);
	const BenchThreadClock::time_point start = BenchThreadClock::now();
	for (auto _ : state)
	{
		const std::uint32_t length = PINEServer::ExecuteRequest(request, reply);
		benchmark::DoNotOptimize(length);
		benchmark::ClobberMemory();
	}
	const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
	if (reply[4] != 0)
		state.SkipWithError("the request failed");
	state.SetBytesProcessed(static_cast<std::int64_t>(ReadBytes) * state.iterations());
	if (seconds > 0)
		state.counters["memcpy_ratio"] = static_cast<double>(ReadBytes) * static_cast<double>(state.iterations()) / seconds / copyRate;
}
BENCHMARK(BM_PineRead32Batch);
