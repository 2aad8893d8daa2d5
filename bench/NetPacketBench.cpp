// The packet classes sit on the path of every guest frame: the Internet checksum over a full
// frame, and a 1,460-byte TCP data segment read from its Ethernet frame and written back with
// fresh checksums. Each reports "memcpy_ratio", its bytes a second over memcpy's of the same bytes
// measured in the same run (1.0 is as fast as copying them).

#include "BenchMemcpyBaseline.h"

#include "core/DEV9/net/packets/EthFrame.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/TCP_Packet.h"
#include "core/DEV9/net/packets/InternetChecksum.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;

namespace
{
	using Clock = BenchThreadClock;

	void Report(benchmark::State& state, std::size_t bytesPerIteration, Clock::time_point start)
	{
		const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
		const double total = static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<std::int64_t>(total));
		if (seconds > 0)
			state.counters["memcpy_ratio"] = total / seconds / BenchMemcpyBytesPerSecond(bytesPerIteration);
	}

	// A TCP segment with 1,460 data bytes and time stamps in IPv4 in Ethernet.
	NetFrameBuffer DataSegmentFrame()
	{
		std::vector<std::uint8_t> data(1460);
		std::mt19937 rng(1);
		for (std::uint8_t& b : data)
			b = static_cast<std::uint8_t>(rng());
		auto tcp = std::make_unique<TCP::TCP_Packet>(std::make_unique<PayloadData>(data.data(), static_cast<int>(data.size())));
		tcp->sourcePort = 80;
		tcp->destinationPort = 50000;
		tcp->SetACK(true);
		tcp->SetPSH(true);
		tcp->windowSize = 65535;
		auto ip = std::make_unique<IP_Packet>(std::move(tcp));
		ip->timeToLive = 64;
		ip->sourceIP = {192, 0, 2, 1};
		ip->destinationIP = {192, 0, 2, 100};
		EthFrame eth(std::move(ip));
		eth.etherType = ETHERTYPE_IPV4;
		NetFrameBuffer frame{};
		eth.WriteTo(frame);
		return frame;
	}
} // namespace

static void BM_InternetChecksum(benchmark::State& state)
{
	std::vector<std::uint8_t> bytes(1500);
	std::mt19937 rng(2);
	for (std::uint8_t& b : bytes)
		b = static_cast<std::uint8_t>(rng());
	const Clock::time_point start = Clock::now();
	for (auto _ : state)
		benchmark::DoNotOptimize(InternetChecksum(bytes.data(), static_cast<int>(bytes.size())));
	Report(state, bytes.size(), start);
}
BENCHMARK(BM_InternetChecksum);

static void BM_TcpSegmentRoundTrip(benchmark::State& state)
{
	const NetFrameBuffer in = DataSegmentFrame();
	NetFrameBuffer out{};
	const Clock::time_point start = Clock::now();
	for (auto _ : state)
	{
		std::unique_ptr<EthFrame> eth = EthFrame::Parse(in);
		auto* ipBytes = static_cast<PayloadPtr*>(eth->GetPayload());
		std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(ipBytes->Data(), ipBytes->Length());
		auto* tcpBytes = static_cast<IP_PayloadPtr*>(ip->GetPayload());
		std::unique_ptr<TCP::TCP_Packet> tcp = TCP::TCP_Packet::Parse(tcpBytes->Data(), tcpBytes->Length());
		auto rebuilt = std::make_unique<IP_Packet>(std::move(tcp));
		rebuilt->timeToLive = ip->timeToLive;
		rebuilt->sourceIP = ip->sourceIP;
		rebuilt->destinationIP = ip->destinationIP;
		EthFrame frame(std::move(rebuilt));
		frame.etherType = eth->etherType;
		frame.WriteTo(out);
		benchmark::DoNotOptimize(out.bytes);
		benchmark::ClobberMemory();
	}
	Report(state, in.size, start);
}
BENCHMARK(BM_TcpSegmentRoundTrip);
