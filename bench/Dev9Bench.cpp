// Two DEV9 paths, each as a ratio to memcpy of the same bytes in the same run:
// - the ATA hard disk's DMA path: 1 MiB read and written through the SPEED FIFO and IOP DMA
//   channel 8, with the image on tmpfs;
// - the SMAP's receive path as the network receive thread drives it: 1,514-byte frames from a
//   back end's recv into the receive ring, taken out by a guest loop through SMAP DMA that frees
//   each descriptor;
// - the sockets back end's TCP path: 16 MiB from a server on 127.0.0.1 to the guest side (frames
//   from the back end's recv, the guest's acknowledgements through its send), as a ratio to reading
//   the same bytes straight from a loopback socket in the same run.
#include "BenchMemcpyBaseline.h"

#include "core/Config/OlvixConfig.h"
#include "core/DEV9/AtaDevice.h"
#include "core/DEV9/Dev9.h"
#include "core/DEV9/Dev9State.h"
#include "core/DEV9/Smap.h"
#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/NetCore.h"
#include "core/DEV9/net/SocketAdapter.h"
#include "core/DEV9/net/packets/EthFrame.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/TCP_Options.h"
#include "core/DEV9/net/packets/IP/TCP_Packet.h"
#include "core/IOP/IopDma.h"
#include "core/Memory/EmulatorMemory.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
	constexpr std::uint32_t TRANSFER_BYTES = 1024 * 1024;
	constexpr std::uint32_t TRANSFER_SECTORS = TRANSFER_BYTES / 512;
	// A 28-bit command moves at most 256 sectors (a count of 0).
	constexpr std::uint32_t COMMAND_SECTORS = 256;
	constexpr std::uint64_t IMAGE_BYTES = 8 * TRANSFER_BYTES;
	constexpr std::uint32_t IOP_BUFFER = 0x100000;

	// An 8 MiB image in a fresh folder on tmpfs (or $TMPDIR without it), removed at exit.
	const std::string& ImagePath()
	{
		static const std::string path = [] {
			const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::getenv("TMPDIR");
			std::string folder = std::string((base && *base) ? base : "/tmp") + "/kvex-dev9-bench-XXXXXX";
			if (!mkdtemp(folder.data()))
				std::abort();
			static std::string removeAtExit = folder;
			std::atexit([] {
				std::error_code ec;
				std::filesystem::remove_all(removeAtExit, ec);
			});
			const std::string file = folder + "/disk.raw";
			std::vector<std::uint8_t> bytes(IMAGE_BYTES);
			for (std::size_t i = 0; i < bytes.size(); i++)
				bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
			std::FILE* f = std::fopen(file.c_str(), "wb");
			if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
				std::abort();
			std::fclose(f);
			return file;
		}();
		return path;
	}

	void OpenDisk()
	{
		static const bool reserved = ReserveEmulatorMemory();
		if (!reserved)
			std::abort();
		Dev9SetFileFolder("/nonexistent/kvex-bench-dev9");
		CurrentConfig.DEV9.HddEnable = true;
		CurrentConfig.DEV9.EthEnable = false;
		DEV9init();
		if (dev9.ata->Open(ImagePath()) != 0)
			std::abort();
	}

	void CloseDisk()
	{
		DEV9close();
		DEV9shutdown();
	}

	void Command(std::uint16_t command, std::uint32_t lba)
	{
		Dev9WriteRegister16(0x1000004c, static_cast<std::uint16_t>(0x40 | ((lba >> 24) & 0x0f)));
		Dev9WriteRegister16(0x10000044, static_cast<std::uint8_t>(COMMAND_SECTORS));
		Dev9WriteRegister16(0x10000046, static_cast<std::uint8_t>(lba));
		Dev9WriteRegister16(0x10000048, static_cast<std::uint8_t>(lba >> 8));
		Dev9WriteRegister16(0x1000004a, static_cast<std::uint8_t>(lba >> 16));
		Dev9WriteRegister16(0x1000004e, command);
	}

	// TRANSFER_BYTES in commands of COMMAND_SECTORS: each command, its channel 8 request in
	// 512-byte blocks, and the FIFO re-armed until the channel has everything.
	void Transfer(bool write, std::uint32_t lba)
	{
		const std::uint16_t xfr = write ? 0x0081 : 0x0080;
		Dev9WriteRegister16(0x10000064, write ? 0x0044 : 0x0046);
		Dev9WriteRegister16(0x10000032, xfr);
		for (std::uint32_t done = 0; done < TRANSFER_SECTORS; done += COMMAND_SECTORS)
		{
			Command(write ? 0xca : 0xc8, lba + done);
			IopDma8Start(IOP_BUFFER + done * 512, (COMMAND_SECTORS << 16) | 128, write ? 0x01000201 : 0x01000200);
			while (dev9.dma8Buffer)
				Dev9WriteRegister16(0x10000032, xfr);
			// Writes finish on the IO thread: wait for the drive as a guest would, through its tick.
			while (Dev9ReadRegister16(0x1000005c) & 0x88)
				Dev9RunAsyncWork(0);
		}
	}

	void Run(benchmark::State& state, bool write)
	{
		OpenDisk();
		if (write)
		{
			// Write cache off: each WRITE DMA completes once the IO thread has written it, so the
			// drive's spin on its tick stands for the write itself.
			Dev9WriteRegister16(0x10000042, 0x82);
			Dev9WriteRegister16(0x1000004e, 0xef);
			while (Dev9ReadRegister16(0x1000005c) & 0x80)
				Dev9RunAsyncWork(0);
		}
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		std::uint32_t lba = 0;
		for (auto _ : state)
		{
			Transfer(write, lba);
			lba = (lba + TRANSFER_SECTORS) % static_cast<std::uint32_t>(IMAGE_BYTES / 512);
		}
		const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
		CloseDisk();
		const double rate = static_cast<double>(TRANSFER_BYTES) * static_cast<double>(state.iterations()) / seconds;
		state.SetBytesProcessed(static_cast<std::int64_t>(TRANSFER_BYTES) * state.iterations());
		state.counters["memcpy_ratio"] = rate / BenchMemcpyBytesPerSecond(TRANSFER_BYTES);
	}
} // namespace

// READ DMA of 1 MiB into IOP RAM.
static void BM_AtaDmaRead(benchmark::State& state)
{
	Run(state, false);
}
BENCHMARK(BM_AtaDmaRead);

// WRITE DMA of 1 MiB from IOP RAM, complete once the IO thread has written it to the image.
static void BM_AtaDmaWrite(benchmark::State& state)
{
	Run(state, true);
}
BENCHMARK(BM_AtaDmaWrite);

namespace
{
	constexpr std::uint32_t FRAME_BYTES = 1514;
	constexpr std::uint32_t BASE = 0x10000000;

	// A back end with one frame always ready, delivered through the base's recv first as every
	// back end whose recv does not wait does.
	class StreamingAdapter final : public NetAdapter
	{
	public:
		StreamingAdapter()
		{
			m_frame.size = FRAME_BYTES;
			for (std::uint32_t i = 0; i < FRAME_BYTES; i++)
				m_frame.bytes[i] = static_cast<std::uint8_t>(i * 13);
		}
		bool recvWaits() override { return false; }
		bool isReady() override { return true; }
		bool recv(NetFrameBuffer* frame) override
		{
			if (NetAdapter::recv(frame))
				return true;
			frame->size = m_frame.size;
			std::memcpy(frame->bytes, m_frame.bytes, FRAME_BYTES);
			return true;
		}
		void applySettings() override {}

	private:
		NetFrameBuffer m_frame;
	};

	// The guest's side of one frame: its descriptor, the read pointer, SMAP DMA, the descriptor
	// freed and the frame count lowered.
	void GuestTakeFrame(std::uint32_t& index, std::uint8_t* out)
	{
		const std::uint32_t descriptor = SMAP_RX_DESCRIPTORS + index * SMAP_DESCRIPTOR_BYTES;
		const std::uint16_t length = Dev9ReadRegister16(BASE + descriptor + SMAP_BD_LENGTH);
		const std::uint16_t pointer = Dev9ReadRegister16(BASE + descriptor + SMAP_BD_POINTER);
		Dev9WriteRegister16(BASE + SmapRegister::RXFIFO_RD_PTR, pointer & 0x3fff);
		Dev9WriteRegister8(BASE + SmapRegister::RXFIFO_CTRL, SMAP_FIFO_DMA_ENABLE);
		SmapDmaRead(out, (length + 3u) & ~3u);
		Dev9WriteRegister16(BASE + descriptor + SMAP_BD_CTRL, SMAP_BD_RX_EMPTY);
		Dev9WriteRegister8(BASE + SmapRegister::RXFIFO_FRAME_DEC, 1);
		index = (index + 1) % SMAP_DESCRIPTOR_COUNT;
	}

	void BM_SmapReceive(benchmark::State& state)
	{
		Dev9SetFileFolder("/nonexistent/kvex-bench-dev9");
		CurrentConfig.DEV9.EthEnable = true;
		DEV9init();
		StreamingAdapter adapter;
		NetFrameBuffer frame;
		std::vector<std::uint8_t> guest(2048);
		std::uint32_t index = 0;
		const double copyRate = BenchMemcpyBytesPerSecond(FRAME_BYTES);
		const BenchThreadClock::time_point start = BenchThreadClock::now();
		for (auto _ : state)
		{
			if (!rx_fifo_can_rx() || !adapter.recv(&frame))
			{
				state.SkipWithError("the receive ring did not take the frame");
				break;
			}
			{
				std::lock_guard lock(NetReceiveLock());
				if (!SmapHasRoomFor(frame.size) || !SmapReceiveFrame(frame))
				{
					state.SkipWithError("the receive ring did not take the frame");
					break;
				}
			}
			GuestTakeFrame(index, guest.data());
			benchmark::DoNotOptimize(guest.data());
		}
		const double seconds = std::chrono::duration<double>(BenchThreadClock::now() - start).count();
		const double total = static_cast<double>(FRAME_BYTES) * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<std::int64_t>(total));
		if (seconds > 0)
			state.counters["memcpy_ratio"] = total / seconds / copyRate;
		DEV9shutdown();
	}
	BENCHMARK(BM_SmapReceive);
} // namespace

namespace
{
	constexpr std::size_t TCP_BYTES = 16 * 1024 * 1024;
	constexpr std::uint16_t GUEST_WINDOW = 65535;
	// The guest acknowledges after this many segments, or when nothing more is waiting.
	constexpr int SEGMENTS_PER_ACK = 8;
	const PacketReader::IP_Address LOOPBACK = {127, 0, 0, 1};
	const PacketReader::IP_Address GUEST = {192, 0, 2, 100};

	// A listener on 127.0.0.1 whose every connection receives TCP_BYTES and is then closed.
	class LoopbackSender
	{
	public:
		LoopbackSender()
			: m_listener(::socket(AF_INET, SOCK_STREAM, 0))
		{
			sockaddr_in local{};
			local.sin_family = AF_INET;
			local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			m_ok = ::bind(m_listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 && ::listen(m_listener, 4) == 0;
			socklen_t length = sizeof(local);
			::getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &length);
			m_port = ntohs(local.sin_port);
			m_data.resize(TCP_BYTES);
			for (std::size_t i = 0; i < m_data.size(); i++)
				m_data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
		}
		~LoopbackSender()
		{
			Finish();
			::close(m_listener);
		}

		bool Ok() const { return m_ok; }
		std::uint16_t Port() const { return m_port; }

		// Serves the next connection on a thread of its own.
		void Serve()
		{
			Finish();
			m_thread = std::thread([this] {
				const int peer = ::accept(m_listener, nullptr, nullptr);
				if (peer < 0)
					return;
				std::size_t sent = 0;
				while (sent < m_data.size())
				{
					const ssize_t n = ::send(peer, m_data.data() + sent, m_data.size() - sent, MSG_NOSIGNAL);
					if (n <= 0)
						break;
					sent += static_cast<std::size_t>(n);
				}
				::close(peer);
			});
		}

		void Finish()
		{
			if (m_thread.joinable())
				m_thread.join();
		}

	private:
		int m_listener;
		bool m_ok = false;
		std::uint16_t m_port = 0;
		std::vector<std::uint8_t> m_data;
		std::thread m_thread;
	};

	// Seconds to read TCP_BYTES from the sender over a plain loopback socket; the best of three.
	double LoopbackReadSeconds(LoopbackSender& sender)
	{
		double best = 0;
		std::vector<std::uint8_t> buffer(64 * 1024);
		for (int run = 0; run < 3; run++)
		{
			sender.Serve();
			const auto start = std::chrono::steady_clock::now();
			const int client = ::socket(AF_INET, SOCK_STREAM, 0);
			sockaddr_in remote{};
			remote.sin_family = AF_INET;
			remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			remote.sin_port = htons(sender.Port());
			std::size_t got = 0;
			if (::connect(client, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0)
			{
				while (got < TCP_BYTES)
				{
					const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
					if (n <= 0)
						break;
					got += static_cast<std::size_t>(n);
				}
			}
			::close(client);
			sender.Finish();
			const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			if (got == TCP_BYTES && (best == 0 || seconds < best))
				best = seconds;
		}
		return best;
	}

	// The guest's side of one connection through the back end, in frames.
	class GuestConnection
	{
	public:
		GuestConnection(SocketAdapter& adapter, std::uint16_t guestPort, std::uint16_t remotePort)
			: m_adapter(adapter)
			, m_guestPort(guestPort)
			, m_remotePort(remotePort)
		{
		}

		void Send(std::uint8_t flags, bool withMss = false)
		{
			using namespace PacketReader::IP::TCP;
			auto segment = std::make_unique<TCP_Packet>(std::make_unique<PacketReader::PayloadData>(0));
			segment->sourcePort = m_guestPort;
			segment->destinationPort = m_remotePort;
			segment->sequenceNumber = m_sequence;
			segment->acknowledgementNumber = m_acknowledgement;
			segment->flags = flags;
			segment->windowSize = GUEST_WINDOW;
			if (withMss)
				segment->options.push_back(std::make_unique<TCPopMSS>(1460));
			if (flags & (TCP_FLAG_SYN | TCP_FLAG_FIN))
				m_sequence++;
			auto ip = std::make_unique<PacketReader::IP::IP_Packet>(std::move(segment));
			ip->sourceIP = GUEST;
			ip->destinationIP = LOOPBACK;
			ip->timeToLive = 64;
			EthFrame eth(std::move(ip));
			eth.destinationMAC = INTERNAL_SERVER_MAC;
			eth.sourceMAC = m_adapter.GuestMac();
			eth.etherType = ETHERTYPE_IPV4;
			NetFrameBuffer frame;
			eth.WriteTo(frame);
			m_adapter.send(&frame);
		}

		// One frame from the back end taken in; false when it had none.
		bool Receive()
		{
			using namespace PacketReader::IP::TCP;
			if (!m_adapter.recv(&m_frame))
				return false;
			const std::unique_ptr<EthFrame> eth = EthFrame::Parse(m_frame);
			if (!eth || eth->etherType != ETHERTYPE_IPV4)
				return true;
			auto* payload = static_cast<PacketReader::PayloadPtr*>(eth->GetPayload());
			const std::unique_ptr<PacketReader::IP::IP_Packet> ip = PacketReader::IP::IP_Packet::Parse(payload->Data(), payload->Length());
			if (!ip || ip->protocol != PacketReader::IP::IP_PROTOCOL_TCP)
				return true;
			auto* bytes = static_cast<PacketReader::IP::IP_PayloadPtr*>(ip->GetPayload());
			const std::unique_ptr<TCP_Packet> segment = TCP_Packet::Parse(bytes->Data(), bytes->Length());
			if (!segment || segment->destinationPort != m_guestPort)
				return true;
			if (segment->GetSYN())
			{
				m_acknowledgement = segment->sequenceNumber + 1;
				established = true;
			}
			else if (segment->sequenceNumber == m_acknowledgement)
			{
				const std::uint32_t length = static_cast<std::uint32_t>(segment->GetPayload()->Length());
				received += length;
				m_acknowledgement += length + (segment->GetFIN() ? 1 : 0);
				finished |= segment->GetFIN();
				m_unacknowledged++;
			}
			return true;
		}

		// Acknowledges what has arrived, when anything has since the last time.
		void Acknowledge()
		{
			if (m_unacknowledged == 0)
				return;
			m_unacknowledged = 0;
			Send(PacketReader::IP::TCP::TCP_FLAG_ACK);
		}

		bool NeedsAcknowledgement() const { return m_unacknowledged >= SEGMENTS_PER_ACK; }

		bool established = false;
		bool finished = false;
		std::size_t received = 0;

	private:
		SocketAdapter& m_adapter;
		const std::uint16_t m_guestPort;
		const std::uint16_t m_remotePort;
		std::uint32_t m_sequence = 1000;
		std::uint32_t m_acknowledgement = 0;
		int m_unacknowledged = 0;
		NetFrameBuffer m_frame;
	};

	// Polls the back end until the condition holds or ten seconds pass.
	template <typename Condition>
	bool PollUntil(GuestConnection& guest, Condition condition)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!condition())
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			bool any = false;
			while (guest.Receive())
			{
				any = true;
				if (guest.NeedsAcknowledgement())
					guest.Acknowledge();
			}
			guest.Acknowledge();
			if (!any)
				std::this_thread::yield();
		}
		return true;
	}

	void BM_SocketAdapterTcp(benchmark::State& state)
	{
		CurrentConfig.DEV9.EthDevice = "lo";
		CurrentConfig.DEV9.EthLogDHCP = false;
		CurrentConfig.DEV9.EthLogDNS = false;
		LoopbackSender sender;
		SocketAdapter adapter;
		if (!sender.Ok() || !adapter.isReady())
		{
			state.SkipWithError("no loopback interface to serve and connect on");
			return;
		}
		const double socketSeconds = LoopbackReadSeconds(sender);
		double adapterSeconds = 0;
		std::uint16_t guestPort = 40000;
		for (auto _ : state)
		{
			sender.Serve();
			const auto start = std::chrono::steady_clock::now();
			GuestConnection guest(adapter, guestPort++, sender.Port());
			guest.Send(PacketReader::IP::TCP::TCP_FLAG_SYN, true);
			bool ok = PollUntil(guest, [&] { return guest.established; });
			if (ok)
			{
				guest.Send(PacketReader::IP::TCP::TCP_FLAG_ACK);
				ok = PollUntil(guest, [&] { return guest.finished; }) && guest.received == TCP_BYTES;
			}
			const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			// The guest resets the connection, which ends the session.
			guest.Send(PacketReader::IP::TCP::TCP_FLAG_RST);
			sender.Finish();
			if (!ok)
			{
				state.SkipWithError("the 16 MiB did not arrive");
				break;
			}
			state.SetIterationTime(seconds);
			adapterSeconds += seconds;
		}
		const double total = static_cast<double>(TCP_BYTES) * static_cast<double>(state.iterations());
		state.SetBytesProcessed(static_cast<std::int64_t>(total));
		if (adapterSeconds > 0 && socketSeconds > 0)
			state.counters["loopback_ratio"] = (total / adapterSeconds) / (static_cast<double>(TCP_BYTES) / socketSeconds);
	}
	BENCHMARK(BM_SocketAdapterTcp)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
