// The sockets back end behind the SMAP and the net core, chosen by "EthApi" 4 with the loopback
// interface: a guest TCP connection through the transmit and receive rings to a server on
// 127.0.0.1 carries 1 MiB each way, and stopping the network closes what is still open.
#include "GuestTcpPeer.h"
#include "LogCapture.h"
#include "LoopbackTcpServer.h"
#include "SmapTestFixture.h"

#include "core/DEV9/Eeprom.h"
#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/SocketAdapter.h"

#include <dirent.h>

#include <thread>

namespace
{
	using namespace kvex::test;
	namespace GF = kvex::test::GuestFrames;

	constexpr std::size_t MiB = 1024 * 1024;
	constexpr std::size_t SegmentBytes = 1460;
	// Guest bytes sent but not yet acknowledged, at most.
	constexpr std::uint32_t GuestWindow = 16 * SegmentBytes;
	const GF::Ipv4 Loopback = {127, 0, 0, 1};

	int OpenDescriptors()
	{
		int count = 0;
		if (DIR* dir = ::opendir("/proc/self/fd"))
		{
			while (::readdir(dir))
				count++;
			::closedir(dir);
		}
		return count;
	}

	class SocketAdapterEndToEnd : public SmapTest
	{
	protected:
		void SetUp() override
		{
			SmapTest::SetUp();
			CurrentConfig.DEV9.EthDevice = "lo";
			CurrentConfig.DEV9.EthLogDHCP = false;
			CurrentConfig.DEV9.EthLogDNS = false;
		}

		void TearDown() override
		{
			NetStop();
			SmapTest::TearDown();
		}

		void GuestSend(const GF::Bytes& frame)
		{
			QueueTxFrame(m_tx, static_cast<std::uint16_t>(m_tx * 0x600 % 0x4000), frame);
			StartTransmit();
			m_tx = (m_tx + 1) % SMAP_DESCRIPTOR_COUNT;
		}

		// The guest MAC the back end put into the EEPROM.
		static GF::Mac EepromMac()
		{
			GF::Mac mac;
			for (int i = 0; i < 3; i++)
			{
				mac[i * 2] = static_cast<std::uint8_t>(EepromWords()[i]);
				mac[i * 2 + 1] = static_cast<std::uint8_t>(EepromWords()[i] >> 8);
			}
			return mac;
		}

		// SYN, SYN+ACK, ACK through the rings; the server has its connection.
		bool Connect(GuestTcpPeer& peer, LoopbackTcpServer& server)
		{
			GuestSend(peer.Segment(GuestTcpPeer::Syn, {}, GF::TcpMss(1460)));
			for (;;)
			{
				std::optional<Bytes> frame = WaitRxFrame();
				if (!frame)
					return false;
				if (std::optional<GF::TcpView> segment = peer.Take(*frame))
				{
					if (segment->header.flags != (GuestTcpPeer::Syn | GuestTcpPeer::Ack))
						return false;
					break;
				}
			}
			GuestSend(peer.Segment(GuestTcpPeer::Ack));
			return server.Accept();
		}

		// Takes every frame waiting in the ring; true when any carried something for the peer.
		bool Drain(GuestTcpPeer& peer)
		{
			bool any = false;
			while (std::optional<Bytes> frame = TakeRxFrame())
				any |= peer.Take(*frame).has_value();
			return any;
		}

		std::uint32_t m_tx = 0;
	};

	TEST_F(SocketAdapterEndToEnd, OneMebibyteEachWayArrivesByteForByte)
	{
		LoopbackTcpServer server;
		NetStart();
		ASSERT_TRUE(CurrentConfig.DEV9.EthEnable);
		const GF::Mac mac = EepromMac();
		// The loopback's MAC is all zeros: the guest MAC ends in 00 00.
		EXPECT_EQ(mac, (GF::Mac{0x00, 0x04, 0x1f, 0x82, 0x00, 0x00}));
		GuestTcpPeer peer(mac, Loopback, 40000, server.Port());
		ASSERT_TRUE(Connect(peer, server));

		const Bytes toHost = Pattern(MiB, 11);
		const Bytes toGuest = Pattern(MiB, 97);
		Bytes atHost;
		bool written = false;
		std::thread reader([&] { atHost = server.Read(MiB); });
		std::thread writer([&] { written = server.Write(toGuest); });

		const std::uint32_t firstSequence = peer.nextSequence;
		std::size_t sent = 0;
		std::uint32_t acknowledged = peer.acknowledgement;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (std::chrono::steady_clock::now() < deadline)
		{
			bool progress = Drain(peer);
			// The remote side's data is acknowledged as it arrives.
			if (peer.acknowledgement != acknowledged)
			{
				acknowledged = peer.acknowledgement;
				GuestSend(peer.Segment(GuestTcpPeer::Ack));
				progress = true;
			}
			while (sent < toHost.size() && peer.nextSequence - peer.remoteAcknowledged < GuestWindow)
			{
				const std::size_t length = std::min(SegmentBytes, toHost.size() - sent);
				GuestSend(peer.Segment(GuestTcpPeer::Ack | GuestTcpPeer::Psh, Bytes(toHost.begin() + sent, toHost.begin() + sent + length)));
				sent += length;
				progress = true;
			}
			const bool allAcknowledged = peer.remoteAcknowledged == firstSequence + toHost.size();
			if (allAcknowledged && peer.received.size() == toGuest.size())
				break;
			if (!progress)
				std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		reader.join();
		writer.join();
		EXPECT_TRUE(written);
		ASSERT_EQ(atHost.size(), toHost.size());
		EXPECT_TRUE(atHost == toHost);
		ASSERT_EQ(peer.received.size(), toGuest.size());
		EXPECT_TRUE(peer.received == toGuest);
		EXPECT_EQ(peer.outOfOrder, 0);
		EXPECT_EQ(peer.malformed, 0);

		// The guest closes first; the host follows; the guest's last ACK ends the session.
		LogCapture log;
		GuestSend(peer.Segment(GuestTcpPeer::Fin | GuestTcpPeer::Ack));
		EXPECT_TRUE(server.SeesEndOfStream());
		server.Close();
		const std::uint32_t beforeFin = peer.acknowledgement;
		ASSERT_TRUE(WaitFor([&] {
			Drain(peer);
			return peer.acknowledgement == beforeFin + 1;
		}));
		GuestSend(peer.Segment(GuestTcpPeer::Ack));
		const std::string closed = "DEV9: Socket: Closed Dead TCP Connection to " + std::to_string(server.Port());
		EXPECT_TRUE(WaitFor([&] { return log.contains(closed); }));
	}

	TEST_F(SocketAdapterEndToEnd, StoppingTheNetworkClosesLiveSessionsAndTheirSockets)
	{
		LoopbackTcpServer server;
		const int descriptors = OpenDescriptors();
		NetStart();
		ASSERT_TRUE(CurrentConfig.DEV9.EthEnable);
		GuestTcpPeer peer(EepromMac(), Loopback, 40001, server.Port());
		ASSERT_TRUE(Connect(peer, server));
		GuestSend(peer.Segment(GuestTcpPeer::Ack | GuestTcpPeer::Psh, {1, 2, 3}));
		EXPECT_EQ(server.Read(3), (Bytes{1, 2, 3}));

		{
			LogCapture log;
			NetStop();
			EXPECT_TRUE(log.contains("DEV9: Socket: Closing 1 Connections"));
		}
		// The session's socket is gone: the server reads the end of the stream.
		EXPECT_TRUE(server.SeesEndOfStream());
		server.Close();
		EXPECT_EQ(OpenDescriptors(), descriptors);
	}

	TEST_F(SocketAdapterEndToEnd, GetNetAdapterGivesTheSocketsBackEndForApiFour)
	{
		CurrentConfig.DEV9.EthApi = 4;
		std::unique_ptr<NetAdapter> adapter = GetNetAdapter();
		ASSERT_NE(adapter, nullptr);
		EXPECT_NE(dynamic_cast<SocketAdapter*>(adapter.get()), nullptr);
		adapter.reset();
		// An interface that is not there leaves no back end.
		CurrentConfig.DEV9.EthDevice = "kvex-missing0";
		LogCapture log;
		EXPECT_EQ(GetNetAdapter(), nullptr);
		EXPECT_TRUE(log.contains("DEV9: Socket: Failed to Get Adapter"));
	}
} // namespace
