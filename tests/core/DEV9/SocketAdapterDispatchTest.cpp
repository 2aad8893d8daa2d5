// The sockets back end's dispatch of guest frames: ARP answered for the router, frames and packets
// it refuses, TCP, UDP (fixed ports, broadcast and multicast children) and ICMP sessions, one frame
// per recv, the delete queues of both threads, the session limit, and DHCP. Over the tests' socket
// layer and echo service, except where servers on 127.0.0.1 take the traffic.
#include "core/DEV9/net/SocketAdapter.h"

#include "FakeHostSockets.h"
#include "FakePingService.h"
#include "GuestFrames.h"
#include "GuestTcpPeer.h"
#include "InjectedHostAdapters.h"
#include "LogCapture.h"
#include "ManualSessionClock.h"
#include "NetServerTestUtil.h"

#include "core/DEV9/net/sessions/HostSocketApi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

namespace
{
	namespace GF = kvex::test::GuestFrames;
	using kvex::test::FakeHostSockets;
	using kvex::test::GuestTcpPeer;
	using kvex::test::LogCapture;

	// These come from GuestTcpPeer so that the frames its peers build and the ones built here
	// carry the same router MAC and guest address; ReadUdp compares what comes back with both.
	const GF::Mac RouterMac = GuestTcpPeer::RouterMac;
	const GF::Ipv4 Guest = GuestTcpPeer::Guest;
	const GF::Ipv4 Router = {192, 0, 2, 1};
	const GF::Ipv4 Loopback = {127, 0, 0, 1};
	const GF::Ipv4 Loopback2 = {127, 0, 0, 2};
	const GF::Ipv4 LimitedBroadcast = {255, 255, 255, 255};

	// sin_port holds network byte order; the result can be compared with plain numbers such as
	// 5000.
	std::uint16_t PortOf(const sockaddr_in& address)
	{
		return ntohs(address.sin_port);
	}

	GF::Ipv4 AddressOf(const sockaddr_in& address)
	{
		GF::Ipv4 bytes;
		std::memcpy(bytes.data(), &address.sin_addr.s_addr, 4);
		return bytes;
	}

	// Runs one adapter through Send and Recv on the test's own thread. Host traffic comes in only
	// when a test calls sockets.Deliver or ping.Complete, so a Recv that finds nothing is a
	// definite result and needs no waiting.
	class SocketAdapterDispatch : public testing::Test
	{
	protected:
		void SetUp() override
		{
			CurrentConfig.DEV9.EthDevice = "lo";
			CurrentConfig.DEV9.EthLogDHCP = false;
			CurrentConfig.DEV9.EthLogDNS = false;
			Make();
		}

		// Tests call this again after changing the settings or to start with an empty session
		// table. The fakes live on, so socket numbers keep counting up across adapters. A failed
		// ASSERT here leaves only Make, not the test that called it.
		void Make()
		{
			// The old adapter must be gone before the next is built; the assignment alone would
			// construct the new one while the old one still held its sessions.
			adapter.reset();
			adapter = std::make_unique<SocketAdapter>(Sessions::SessionServices{&sockets, &clock, &ping});
			ASSERT_TRUE(adapter->isReady());
			guestMac = adapter->GuestMac();
		}

		// Returns the adapter's own verdict on the frame. The copy has no bounds check, so a frame
		// must fit the record's buffer.
		bool Send(const GF::Bytes& frame)
		{
			NetFrameBuffer record{};
			std::copy(frame.begin(), frame.end(), record.bytes);
			record.size = static_cast<std::uint32_t>(frame.size());
			return adapter->send(&record);
		}

		std::optional<GF::Bytes> Recv()
		{
			NetFrameBuffer record{};
			if (!adapter->recv(&record))
				return std::nullopt;
			return GF::Bytes(record.bytes, record.bytes + record.size);
		}

		// An IPv4 packet from the guest, addressed to the router's MAC whatever the destination.
		// The payload goes in as given, which lets a test send transport headers that are too
		// short.
		GF::Bytes IpFrame(std::uint8_t protocol, const GF::Ipv4& destination, const GF::Bytes& payload,
			std::optional<std::uint16_t> checksum = std::nullopt)
		{
			GF::Ipv4Header header;
			header.protocol = protocol;
			header.source = Guest;
			header.destination = destination;
			header.checksum = checksum;
			return GF::Ethernet(RouterMac, guestMac, GF::EtherTypeIpv4, GF::Ipv4Packet(header, payload));
		}

		GF::Bytes UdpFrame(std::uint16_t sourcePort, const GF::Ipv4& destination, std::uint16_t destinationPort, const GF::Bytes& data)
		{
			return GF::UdpFrame(RouterMac, guestMac, Guest, destination, sourcePort, destinationPort, data);
		}

		// The peer lives only for this call. A test that carries the connection on has to build
		// another with the same ports and a sequence number that follows on, as the session limit
		// test does.
		GF::Bytes Syn(std::uint16_t guestPort, std::uint16_t remotePort, const GF::Ipv4& remote = Loopback)
		{
			GuestTcpPeer peer(guestMac, remote, guestPort, remotePort);
			return peer.Segment(GuestTcpPeer::Syn);
		}

		// A datagram for the guest out of a frame, with both checksums checked.
		std::optional<GF::UdpFrameView> ReadUdp(const std::optional<GF::Bytes>& frame)
		{
			// Passing an empty result through lets callers write ReadUdp(Recv()) and check
			// delivery on the result.
			if (!frame)
				return std::nullopt;
			std::optional<GF::UdpFrameView> view = GF::ReadUdpFrame(*frame);
			if (view)
			{
				EXPECT_TRUE(view->ip.headerChecksumValid);
				EXPECT_TRUE(view->udp.checksumValid);
				EXPECT_EQ(view->ethernet.destination, guestMac);
				EXPECT_EQ(view->ethernet.source, RouterMac);
				EXPECT_EQ(view->ip.header.destination, Guest);
			}
			return view;
		}

		// Sockets the sessions opened, in order.
		std::vector<Sessions::HostSocket> Opened() const
		{
			// The fake numbers its sockets from 1000 without gaps, so the first number without a
			// state ends the list. A closed socket keeps its state and is therefore still listed.
			std::vector<Sessions::HostSocket> result;
			for (Sessions::HostSocket socket = 1000; sockets.State(socket); socket++)
				result.push_back(socket);
			return result;
		}

		// Members are destroyed in reverse order: the adapter goes before the sockets, clock and
		// echo service whose addresses it was given, and the settings scope goes last. Keep the
		// adapter declared below them.
		kvex::test::NetworkSettingsScope settings;
		FakeHostSockets sockets;
		kvex::test::ManualSessionClock clock;
		kvex::test::FakePingService ping;
		std::unique_ptr<SocketAdapter> adapter;
		GF::Mac guestMac{};
	};

	TEST_F(SocketAdapterDispatch, ArpRequestsForAnyAddressButTheGuestsOwnAreAnsweredWithTheRouterMac)
	{
		const GF::Bytes guestMacBytes(guestMac.begin(), guestMac.end());
		const GF::Bytes guestIp(Guest.begin(), Guest.end());
		// Builds a well-formed request from the guest; the cases below each spoil one property of
		// it, so a missing answer can be put down to that property.
		const auto request = [&](GF::Bytes target) {
			GF::Arp arp;
			arp.senderHardware = guestMacBytes;
			arp.senderProtocol = guestIp;
			arp.targetHardware = GF::Bytes(6, 0);
			arp.targetProtocol = std::move(target);
			return arp;
		};
		struct Case
		{
			const char* name;
			GF::Arp arp;
			bool answered;
			// Bytes cut off the end of the frame.
			std::size_t cut = 0;
		};
		std::vector<Case> cases;
		cases.push_back({"the router", request({192, 0, 2, 1}), true});
		cases.push_back({"an outside address", request({10, 9, 8, 7}), true});
		{
			// A probe before the guest takes its address: from 0.0.0.0 for 192.0.2.100.
			GF::Arp probe = request(guestIp);
			probe.senderProtocol = {0, 0, 0, 0};
			cases.push_back({"a probe for the guest's own address", probe, false});
		}
		{
			GF::Arp other = request({192, 0, 2, 1});
			other.hardwareType = 6;
			cases.push_back({"hardware type 6", other, false});
		}
		{
			GF::Arp longer = request({192, 0, 2, 1});
			// Both hardware addresses grow together because an ARP header has a single length
			// field for the two; the same holds for the protocol addresses in the next case.
			longer.senderHardware.resize(8, 0xaa);
			longer.targetHardware.resize(8, 0);
			cases.push_back({"8-byte hardware addresses", longer, false});
		}
		{
			GF::Arp v6 = request(GF::Bytes(16, 0xfe));
			v6.senderProtocol.resize(16, 0);
			cases.push_back({"16-byte protocol addresses", v6, false});
		}
		{
			GF::Arp reply = request({192, 0, 2, 1});
			reply.operation = 2;
			cases.push_back({"a reply", reply, false});
		}
		{
			GF::Arp notIp = request({192, 0, 2, 1});
			notIp.protocolType = 0x86dd;
			cases.push_back({"another protocol type", notIp, false});
		}
		// The announced addresses run past the frame.
		cases.push_back({"cut short", request({192, 0, 2, 1}), false, 3});

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GF::Bytes frame = GF::Ethernet({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, guestMac, GF::EtherTypeArp, GF::ArpPacket(c.arp));
			// An ARP body for IPv4 over Ethernet is 28 bytes and ends with the target's protocol
			// address, so a cut of 3 leaves 25 bytes and just one byte of that address.
			frame.resize(frame.size() - c.cut);
			// Send reports success for the unanswered cases as well, so only the missing reply
			// tells them apart.
			EXPECT_TRUE(Send(frame));
			std::optional<GF::Bytes> reply = Recv();
			ASSERT_EQ(reply.has_value(), c.answered);
			if (!reply)
				continue;
			std::optional<GF::EthernetView> eth = GF::ReadEthernet(*reply);
			ASSERT_TRUE(eth);
			EXPECT_EQ(eth->destination, guestMac);
			EXPECT_EQ(eth->source, RouterMac);
			EXPECT_EQ(eth->etherType, GF::EtherTypeArp);
			std::optional<GF::Arp> arp = GF::ReadArp(eth->payload);
			ASSERT_TRUE(arp);
			EXPECT_EQ(arp->hardwareType, 1);
			EXPECT_EQ(arp->protocolType, GF::EtherTypeIpv4);
			EXPECT_EQ(arp->operation, 2);
			EXPECT_EQ(arp->senderHardware, GF::Bytes(RouterMac.begin(), RouterMac.end()));
			EXPECT_EQ(arp->senderProtocol, c.arp.targetProtocol);
			EXPECT_EQ(arp->targetHardware, guestMacBytes);
			EXPECT_EQ(arp->targetProtocol, guestIp);
			EXPECT_FALSE(Recv());
		}
		EXPECT_EQ(sockets.LastSocket(), Sessions::InvalidHostSocket);
	}

	TEST_F(SocketAdapterDispatch, FramesAndPacketsWithoutAPathAreRefusedBeforeAnySession)
	{
		// A SYN whose header checksum is off by one.
		GF::Bytes badChecksum = Syn(40000, 80);
		// The Ethernet header takes 14 bytes and the IPv4 checksum sits at bytes 10 and 11 of the
		// next header, so this flips the lowest bit of the checksum and leaves all else intact.
		badChecksum[14 + 11] ^= 0x01;
		struct Case
		{
			const char* name;
			GF::Bytes frame;
			bool result;
			const char* message;
		};
		// EtherTypes 0 and 0x0C00 are swallowed with a true result and no expected message; the
		// other cases return false. The protocol number is logged in hexadecimal, so OSPF's 89
		// appears as 59. The runt's 10 bytes are less than an Ethernet header, and the truncated
		// payloads of 12 and 4 bytes are less than the 20 of a TCP header and the 8 of a UDP
		// header.
		const Case cases[] = {
			{"IPv6", GF::Ethernet(RouterMac, guestMac, 0x86dd, GF::Bytes(40, 0)), false, "DEV9: Socket: Unkown EtherframeType 86DD"},
			{"EtherType 0", GF::Ethernet(RouterMac, guestMac, 0x0000, GF::Bytes(46, 0)), true, nullptr},
			{"EtherType 0x0C00", GF::Ethernet(RouterMac, guestMac, 0x0c00, GF::Bytes(46, 0)), true, nullptr},
			{"bad header checksum", badChecksum, false, "DEV9: Socket: IP packet with bad CSUM"},
			{"IGMP", IpFrame(2, {224, 0, 0, 22}, GF::Bytes(8, 0)), false, "DEV9: Socket: IGMP Packets not supported in socket mode"},
			{"OSPF", IpFrame(89, Loopback, GF::Bytes(24, 0)), false, "DEV9: Socket: Unkown IPv4 Protocol 59"},
			{"a runt", GF::Bytes(10, 0), false, nullptr},
			{"a truncated segment", IpFrame(GF::ProtocolTcp, Loopback, GF::Bytes(12, 0)), false, nullptr},
			{"a truncated datagram", IpFrame(GF::ProtocolUdp, Loopback, GF::Bytes(4, 0)), false, nullptr},
			// Its session would take the key of its own fixed port.
			{"a datagram to 0.0.0.0 port 0", UdpFrame(5000, {0, 0, 0, 0}, 0, {1}), false, "DEV9: Socket: Dropped a UDP datagram to 0.0.0.0 port 0"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// A new capture for each case keeps a message logged by an earlier one from satisfying
			// this one.
			LogCapture log;
			EXPECT_EQ(Send(c.frame), c.result);
			if (c.message)
			{
				EXPECT_TRUE(log.contains(c.message)) << log.text();
			}
			EXPECT_FALSE(Recv());
			EXPECT_EQ(adapter->SessionCount(), 0u);
		}
		EXPECT_EQ(sockets.LastSocket(), Sessions::InvalidHostSocket);
	}

	TEST_F(SocketAdapterDispatch, AnAckForAnUnknownConnectionIsAnsweredByAResetAndItsSessionGoes)
	{
		GuestTcpPeer peer(guestMac, Loopback, 40001, 8080);
		// TCP answers a stray segment that carries an ACK with a bare RST, since the
		// acknowledgement number supplies the reset's sequence number. A refused SYN gets RST and
		// ACK together, as in the session limit test.
		peer.acknowledgement = 777;
		LogCapture log;
		EXPECT_TRUE(Send(peer.Segment(GuestTcpPeer::Ack)));
		EXPECT_TRUE(log.contains("DEV9: Socket: Creating New TCP Connection to 8080"));
		// Even a stray ACK gets a session, which has to stay until its reset has been fetched by
		// recv.
		EXPECT_EQ(adapter->SessionCount(), 1u);
		std::optional<GF::Bytes> frame = Recv();
		ASSERT_TRUE(frame);
		std::optional<GF::TcpView> reset = peer.Take(*frame);
		ASSERT_TRUE(reset);
		EXPECT_EQ(reset->header.flags, GuestTcpPeer::Rst);
		EXPECT_EQ(peer.malformed, 0);
		// The next poll closes the drained session and deletes it.
		EXPECT_FALSE(Recv());
		EXPECT_TRUE(log.contains("DEV9: Socket: Closed Dead TCP Connection to 8080"));
		EXPECT_EQ(adapter->SessionCount(), 0u);
		// It never needed a host socket.
		EXPECT_EQ(sockets.LastSocket(), Sessions::InvalidHostSocket);
	}

	// Calling reset takes sessions out of the table at once but leaves their destruction to a
	// queue belonging to the thread that closed them. Send empties one queue and recv the other,
	// so a session is not destroyed by the other side's call while that side may still be using
	// it.
	TEST_F(SocketAdapterDispatch, EachThreadDeletesTheSessionsThatClosedOnItOnItsNextCall)
	{
		for (const bool onReceiveThread : {false, true})
		{
			SCOPED_TRACE(onReceiveThread ? "closed on the receive thread" : "closed on the send thread");
			Make();
			// Taken after Make because the fake's numbering carries over from the first round; the
			// comparison below then proves that this round opened a socket of its own.
			const Sessions::HostSocket before = sockets.LastSocket();
			ASSERT_TRUE(Send(UdpFrame(5000, Loopback, 7, {1, 2, 3})));
			const Sessions::HostSocket fixedPort = sockets.LastSocket();
			ASSERT_NE(fixedPort, before);
			EXPECT_EQ(adapter->SessionCount(), 2u);

			LogCapture log;
			// The join makes the reset complete before the checks. That thread is then gone, and
			// the later Recv runs on the test's thread, yet it still empties the receive queue:
			// the call decides which queue is emptied.
			if (onReceiveThread)
				std::thread([&] { adapter->reset(); }).join();
			else
				adapter->reset();
			EXPECT_EQ(adapter->SessionCount(), 0u);
			EXPECT_TRUE(log.contains("DEV9: Socket: Reset 2 Connections"));
			EXPECT_TRUE(log.contains("DEV9: Socket: Closed Dead UDP Connection to 7"));
			EXPECT_TRUE(log.contains("DEV9: Socket: Unbound fixed port 5000"));
			// Out of the table, not yet deleted: the fixed port's socket is still open.
			EXPECT_TRUE(sockets.State(fixedPort)->open);

			// The other thread's call leaves them alone; the closing thread's next call deletes them.
			const GF::Bytes ignored = GF::Ethernet(RouterMac, guestMac, 0x0000, GF::Bytes(46, 0));
			// The ignored frame has EtherType 0, which is accepted without creating a session, so
			// the only effect of Send seen here is on its queue.
			if (onReceiveThread)
			{
				EXPECT_TRUE(Send(ignored));
				EXPECT_TRUE(sockets.State(fixedPort)->open);
				EXPECT_FALSE(Recv());
			}
			else
			{
				EXPECT_FALSE(Recv());
				EXPECT_TRUE(sockets.State(fixedPort)->open);
				EXPECT_TRUE(Send(ignored));
			}
			EXPECT_FALSE(sockets.State(fixedPort)->open);
		}
	}

	TEST_F(SocketAdapterDispatch, DatagramsFromOnePortShareAFixedPortAndBroadcastAndMulticastChildrenHearAnyone)
	{
		LogCapture log;
		// The payloads 1 to 5 number the datagrams in sending order; the check of the sent data
		// below relies on that.
		ASSERT_TRUE(Send(UdpFrame(5000, Loopback, 7, {1})));
		ASSERT_TRUE(Send(UdpFrame(5000, Loopback2, 9, {2})));
		ASSERT_TRUE(Send(UdpFrame(6000, {192, 0, 2, 255}, 9999, {3})));
		ASSERT_TRUE(Send(UdpFrame(6001, LimitedBroadcast, 9998, {4})));
		ASSERT_TRUE(Send(UdpFrame(6002, {239, 255, 255, 250}, 1900, {5})));
		const std::vector<std::string> lines = log.lines();
		EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEV9: Socket: Binding UDP fixed port 5000"), 1);
		EXPECT_TRUE(log.contains("DEV9: Socket: Creating New UDP Connection from fixed port 5000 to 9"));
		// Four fixed ports and five children.
		EXPECT_EQ(adapter->SessionCount(), 9u);
		const std::vector<Sessions::HostSocket> opened = Opened();
		// Nine sessions need just four sockets, one for each guest port, because the children send
		// through their fixed port.
		ASSERT_EQ(opened.size(), 4u);
		const std::uint16_t ports[] = {5000, 6000, 6001, 6002};
		for (std::size_t i = 0; i < opened.size(); i++)
		{
			const std::optional<FakeHostSockets::SocketState> state = sockets.State(opened[i]);
			ASSERT_TRUE(state->bound);
			// The sockets bind to the loopback interface the settings named, at the guest's ports.
			EXPECT_EQ(AddressOf(*state->bound), Loopback);
			EXPECT_EQ(PortOf(*state->bound), ports[i]);
		}

		// Both of port 5000's datagrams leave through its one socket; broadcasts go to
		// 255.255.255.255.
		const std::vector<FakeHostSockets::Sent> sent = sockets.SentData();
		ASSERT_EQ(sent.size(), 5u);
		struct Expected
		{
			Sessions::HostSocket socket;
			GF::Ipv4 address;
			std::uint16_t port;
		};
		const Expected expected[] = {{opened[0], Loopback, 7}, {opened[0], Loopback2, 9}, {opened[1], LimitedBroadcast, 9999},
			{opened[2], LimitedBroadcast, 9998}, {opened[3], {239, 255, 255, 250}, 1900}};
		for (std::size_t i = 0; i < sent.size(); i++)
		{
			SCOPED_TRACE(i);
			EXPECT_EQ(sent[i].socket, expected[i].socket);
			ASSERT_TRUE(sent[i].destination);
			EXPECT_EQ(AddressOf(*sent[i].destination), expected[i].address);
			EXPECT_EQ(PortOf(*sent[i].destination), expected[i].port);
			EXPECT_EQ(sent[i].data, GF::Bytes{static_cast<std::uint8_t>(i + 1)});
		}

		// Answers from anyone reach broadcast and multicast children; an ordinary child takes
		// only its own peer.
		struct Answer
		{
			Sessions::HostSocket socket;
			GF::Ipv4 from;
			std::uint16_t port;
			bool delivered;
		};
		const Answer answers[] = {{opened[1], {10, 1, 2, 3}, 9999, true}, {opened[3], {10, 4, 5, 6}, 1900, true},
			{opened[0], Loopback2, 9, true}, {opened[0], {10, 7, 7, 7}, 7, false}};
		for (const Answer& answer : answers)
		{
			sockets.Deliver(answer.socket, answer.from.data(), answer.port, {0x42, 0x43});
			std::optional<GF::UdpFrameView> view = ReadUdp(Recv());
			ASSERT_EQ(view.has_value(), answer.delivered);
			if (!view)
				continue;
			// The guest sees the host that really answered, not the broadcast or multicast address
			// it had sent to.
			EXPECT_EQ(view->ip.header.source, answer.from);
			EXPECT_EQ(view->udp.sourcePort, answer.port);
			EXPECT_EQ(view->udp.data, (GF::Bytes{0x42, 0x43}));
		}
	}

	TEST_F(SocketAdapterDispatch, OneRecvDeliversOneFrame)
	{
		ASSERT_TRUE(Send(UdpFrame(5000, Loopback, 7, {1})));
		ASSERT_TRUE(Send(UdpFrame(5001, Loopback2, 9, {2})));
		const std::vector<Sessions::HostSocket> opened = Opened();
		ASSERT_EQ(opened.size(), 2u);
		sockets.Deliver(opened[0], Loopback.data(), 7, {0x10});
		sockets.Deliver(opened[0], Loopback.data(), 7, {0x11});
		sockets.Deliver(opened[1], Loopback2.data(), 9, {0x20});
		std::vector<GF::Bytes> data;
		for (int i = 0; i < 3; i++)
		{
			std::optional<GF::UdpFrameView> view = ReadUdp(Recv());
			ASSERT_TRUE(view) << i;
			data.push_back(view->udp.data);
		}
		EXPECT_FALSE(Recv());
		// Two sockets had data waiting, and the test leaves open which is served first, so the
		// payloads are compared sorted.
		std::sort(data.begin(), data.end());
		EXPECT_EQ(data, (std::vector<GF::Bytes>{{0x10}, {0x11}, {0x20}}));
	}

	TEST_F(SocketAdapterDispatch, AnEchoRequestBecomesAHostEchoAndItsReplyComesBack)
	{
		LogCapture log;
		const GF::Bytes data(24, 0x61);
		// Type 8, code 0 is an echo request; the four bytes are identifier 0x1234 and sequence
		// number 1.
		ASSERT_TRUE(Send(IpFrame(GF::ProtocolIcmp, Loopback, GF::IcmpMessage(8, 0, {0x12, 0x34, 0, 1}, data))));
		EXPECT_TRUE(log.contains("DEV9: Socket: Creating New ICMP Connection"));
		const std::vector<kvex::test::FakePingService::Echo> echoes = ping.Echoes();
		ASSERT_EQ(echoes.size(), 1u);
		// The echo leaves from the host's loopback address, not from the guest's 192.0.2.100.
		EXPECT_EQ(echoes[0].source, (PacketReader::IP_Address{127, 0, 0, 1}));
		EXPECT_EQ(echoes[0].destination, (PacketReader::IP_Address{127, 0, 0, 1}));
		EXPECT_EQ(echoes[0].data, data);
		EXPECT_FALSE(Recv());

		// The host's reply brings only an address and data, so the identifier and sequence number
		// checked below must come from what the session kept of the request.
		Sessions::PingReply reply;
		reply.kind = Sessions::PingReply::Kind::Reply;
		reply.address = {127, 0, 0, 1};
		reply.data = data;
		ping.Complete(0, reply);
		std::optional<GF::Bytes> frame = Recv();
		ASSERT_TRUE(frame);
		std::optional<GF::EthernetView> eth = GF::ReadEthernet(*frame);
		ASSERT_TRUE(eth);
		std::optional<GF::Ipv4View> ip = GF::ReadIpv4(eth->payload);
		ASSERT_TRUE(ip);
		EXPECT_EQ(ip->header.source, Loopback);
		EXPECT_EQ(ip->header.destination, Guest);
		std::optional<GF::IcmpView> icmp = GF::ReadIcmp(ip->payload);
		ASSERT_TRUE(icmp);
		EXPECT_EQ(icmp->type, 0);
		EXPECT_EQ(icmp->rest, (std::array<std::uint8_t, 4>{0x12, 0x34, 0, 1}));
		EXPECT_EQ(icmp->data, data);
		EXPECT_TRUE(icmp->checksumValid);
		// Its last echo done, the session closed.
		EXPECT_TRUE(log.contains("DEV9: Socket: Closed Dead ICMP Connection"));
		// The Recv that delivered the reply also removed the session; the TCP reset above needed
		// one more call.
		EXPECT_EQ(adapter->SessionCount(), 0u);
	}

	TEST_F(SocketAdapterDispatch, DhcpHandsTheGuestTheFixedNetwork)
	{
		GF::DhcpMessage discover;
		discover.transactionId = 0x2468ace0;
		std::copy(guestMac.begin(), guestMac.end(), discover.clientHardwareAddress.begin());
		// Option 53 with value 1 marks a DISCOVER, option 55 asks for the subnet mask (1) and the
		// router (3), and 255 ends the list.
		discover.options = {{53, {1}}, {55, {1, 3}}, {255, {}}};
		ASSERT_TRUE(Send(GF::UdpFrame({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, guestMac, {0, 0, 0, 0}, LimitedBroadcast, 68, 67,
			GF::DhcpBytes(discover, 300))));
		std::optional<GF::Bytes> frame = Recv();
		ASSERT_TRUE(frame);
		std::optional<GF::UdpFrameView> view = GF::ReadUdpFrame(*frame);
		ASSERT_TRUE(view);
		EXPECT_EQ(view->ip.header.source, Router);
		EXPECT_EQ(view->ip.header.destination, LimitedBroadcast);
		std::optional<GF::DhcpMessage> offer = GF::ReadDhcp(view->udp.data);
		ASSERT_TRUE(offer);
		EXPECT_EQ(offer->transactionId, 0x2468ace0u);
		EXPECT_EQ(offer->yourIp, Guest);
		// Looking up an option that was not sent yields an empty value, so a missing one fails its
		// comparison below without a crash.
		std::map<std::uint8_t, GF::Bytes> options;
		for (const GF::DhcpOption& option : offer->options)
			options[option.code] = option.value;
		EXPECT_EQ(options[1], (GF::Bytes{255, 255, 255, 0}));
		EXPECT_EQ(options[3], (GF::Bytes{192, 0, 2, 1}));
		// The DHCP exchange is answered inside the adapter and opens no host socket.
		EXPECT_EQ(sockets.LastSocket(), Sessions::InvalidHostSocket);
	}

	TEST_F(SocketAdapterDispatch, WithAutoNoSessionBindsToAnAddress)
	{
		{
			// The inner block destroys the injected adapter list before "lo" is looked up further
			// down.
			kvex::test::InjectedAdapters injected(
				{kvex::test::AdapterRecord("eth0", {10, 0, 0, 9}, 24, {{10, 0, 0, 1}}, {{10, 0, 0, 53}})});
			CurrentConfig.DEV9.EthDevice = "Auto";
			Make();
			EXPECT_EQ(adapter->HostAddress(), (PacketReader::IP_Address{0, 0, 0, 0}));
			ASSERT_TRUE(Send(Syn(40000, 80)));
			const Sessions::HostSocket tcp = sockets.LastSocket();
			ASSERT_TRUE(Send(UdpFrame(5000, Loopback, 7, {1})));
			const Sessions::HostSocket udp = sockets.LastSocket();
			ASSERT_NE(tcp, udp);
			// Unbound, the TCP socket gets its source address when it connects. The UDP socket
			// still has to bind, because the guest's port number must be kept.
			EXPECT_FALSE(sockets.State(tcp)->bound);
			ASSERT_TRUE(sockets.State(tcp)->connected);
			EXPECT_EQ(AddressOf(*sockets.State(tcp)->connected), Loopback);
			// The fixed port binds its port on every address.
			ASSERT_TRUE(sockets.State(udp)->bound);
			EXPECT_EQ(AddressOf(*sockets.State(udp)->bound), (GF::Ipv4{0, 0, 0, 0}));
		}

		// Named, the interface's address is bound.
		CurrentConfig.DEV9.EthDevice = "lo";
		Make();
		ASSERT_TRUE(Send(Syn(40000, 80)));
		ASSERT_TRUE(sockets.State(sockets.LastSocket())->bound);
		EXPECT_EQ(AddressOf(*sockets.State(sockets.LastSocket())->bound), Loopback);
	}

	TEST_F(SocketAdapterDispatch, PastTheSessionLimitASynIsResetAndADatagramDropped)
	{
		const std::size_t limit = SocketAdapter::MaxSessions;
		// Each SYN uses its own guest port, 20000 up to 21023 for 1024 sessions, so none falls
		// into an existing session. Port 30000 below lies outside that range and needs a new one.
		for (std::size_t i = 0; i < limit; i++)
			ASSERT_TRUE(Send(Syn(static_cast<std::uint16_t>(20000 + i), 80)));
		EXPECT_EQ(adapter->SessionCount(), limit);
		EXPECT_EQ(sockets.OpenCount(), static_cast<int>(limit));
		const Sessions::HostSocket last = sockets.LastSocket();

		LogCapture log;
		GuestTcpPeer refused(guestMac, Loopback, 30000, 443, 5000);
		// The SYN counts as handled because a reset answers it; the datagram has no such answer
		// and is reported as refused.
		EXPECT_TRUE(Send(refused.Segment(GuestTcpPeer::Syn)));
		EXPECT_FALSE(Send(UdpFrame(5000, Loopback, 7, {1})));
		const std::vector<std::string> lines = log.lines();
		EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEV9: Socket: 1024 connections open, refused a new one to port 443"), 1);
		EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEV9: Socket: 1024 connections open, refused a new one to port 7"), 1);
		EXPECT_EQ(sockets.LastSocket(), last);
		EXPECT_EQ(adapter->SessionCount(), limit);

		// The reset acknowledges the SYN, as a host with nothing listening does.
		std::optional<GF::Bytes> frame = Recv();
		ASSERT_TRUE(frame);
		std::optional<GF::TcpView> reset = refused.Take(*frame);
		ASSERT_TRUE(reset);
		EXPECT_EQ(reset->header.flags, GuestTcpPeer::Rst | GuestTcpPeer::Ack);
		// The peer's SYN has sequence number 5000 and takes up one number itself, hence 5001.
		EXPECT_EQ(reset->header.acknowledgement, 5001u);
		EXPECT_EQ(refused.malformed, 0);

		// One connection reset by the guest makes room again.
		GuestTcpPeer first(guestMac, Loopback, 20000, 80, 1001);
		ASSERT_TRUE(Send(first.Segment(GuestTcpPeer::Rst)));
		EXPECT_EQ(adapter->SessionCount(), limit - 1);
		// The same peer that was refused is now let in, so the refusal left nothing behind for its
		// ports.
		ASSERT_TRUE(Send(refused.Segment(GuestTcpPeer::Syn)));
		EXPECT_EQ(adapter->SessionCount(), limit);
		EXPECT_NE(sockets.LastSocket(), last);
	}

	// A UDP server of the test's own on a loopback address.
	class LoopbackUdpServer
	{
	public:
		// Port 0 makes the host pick a free port, which Port reads back. The bind is checked with
		// EXPECT because ASSERT returns from its function and cannot be used in a constructor.
		explicit LoopbackUdpServer(const GF::Ipv4& address)
			: m_socket(::socket(AF_INET, SOCK_DGRAM, 0))
		{
			const sockaddr_in local = Sessions::MakeSocketAddress(address.data(), 0);
			EXPECT_EQ(::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
		}
		~LoopbackUdpServer() { ::close(m_socket); }

		std::uint16_t Port() const
		{
			sockaddr_in local{};
			socklen_t length = sizeof(local);
			::getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length);
			return ntohs(local.sin_port);
		}

		// The next datagram and its sender, waiting at most five seconds.
		std::optional<std::pair<GF::Bytes, sockaddr_in>> Receive()
		{
			pollfd entry{m_socket, POLLIN, 0};
			// Anything but 1 means a timeout or an error, and both end as an empty result, so a
			// lost datagram fails the test and does not hang it.
			if (::poll(&entry, 1, 5000) != 1)
				return std::nullopt;
			GF::Bytes data(2048);
			sockaddr_in sender{};
			socklen_t length = sizeof(sender);
			const ssize_t n = ::recvfrom(m_socket, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
			if (n < 0)
				return std::nullopt;
			// Cuts the buffer to what arrived. An empty datagram gives n = 0 and counts as
			// received, with empty data.
			data.resize(static_cast<std::size_t>(n));
			return std::make_pair(data, sender);
		}

		void SendTo(const sockaddr_in& peer, const GF::Bytes& data)
		{
			::sendto(m_socket, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
		}

	private:
		int m_socket;
	};

	TEST(SocketAdapterLoopback, TwoServersSeeOneGuestPortLeaveFromOneHostPortAndTheirAnswersComeBack)
	{
		kvex::test::NetworkSettingsScope settings;
		CurrentConfig.DEV9.EthDevice = "lo";
		SocketAdapter adapter;
		ASSERT_TRUE(adapter.isReady());
		// Both servers stay bound to the end of the test, so the guest port picked below cannot be
		// one of theirs.
		LoopbackUdpServer first(Loopback);
		LoopbackUdpServer second(Loopback);
		const GF::Mac mac = adapter.GuestMac();
		// The fixed port binds the guest's port on the host: one the host has just handed out
		// is free.
		const std::uint16_t guestPort = LoopbackUdpServer(Loopback).Port();

		std::vector<sockaddr_in> senders;
		for (LoopbackUdpServer* server : {&first, &second})
		{
			const GF::Bytes frame = GF::UdpFrame(RouterMac, mac, Guest, Loopback, guestPort, server->Port(), GF::Bytes{0x55, 0x66});
			NetFrameBuffer record{};
			std::copy(frame.begin(), frame.end(), record.bytes);
			record.size = static_cast<std::uint32_t>(frame.size());
			ASSERT_TRUE(adapter.send(&record));
			std::optional<std::pair<GF::Bytes, sockaddr_in>> got = server->Receive();
			ASSERT_TRUE(got);
			EXPECT_EQ(got->first, (GF::Bytes{0x55, 0x66}));
			senders.push_back(got->second);
		}
		EXPECT_EQ(PortOf(senders[0]), PortOf(senders[1]));
		EXPECT_EQ(PortOf(senders[0]), guestPort);
		// One fixed port and one child for each server.
		EXPECT_EQ(adapter.SessionCount(), 3u);

		// Each answer reaches the guest from its own server.
		for (LoopbackUdpServer* server : {&second, &first})
		{
			// Both servers saw the same sender, so both answers arrive at one host socket and only
			// their source port tells the children apart.
			server->SendTo(senders[0], {0x77});
			std::optional<GF::UdpFrameView> view;
			// Real sockets deliver in their own time and recv does not wait, so it is retried with
			// 1 ms pauses, about five seconds at the least before the test gives up.
			for (int i = 0; i < 5000 && !view; i++)
			{
				NetFrameBuffer record{};
				if (adapter.recv(&record))
					view = GF::ReadUdpFrame(std::span<const std::uint8_t>(record.bytes, record.size));
				else
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			ASSERT_TRUE(view);
			EXPECT_EQ(view->udp.sourcePort, server->Port());
			EXPECT_EQ(view->udp.destinationPort, guestPort);
			EXPECT_EQ(view->udp.data, GF::Bytes{0x77});
		}
	}
} // namespace
