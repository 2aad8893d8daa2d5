// Guest ICMP and UDP traffic of any content through the NAT sessions, interleaved with host
// events (datagrams arriving, echoes ending, socket errors, the clock moving), over the tests'
// socket layer and echo service: no real socket is opened. Every payload handed to the guest must
// fit one Ethernet frame, and once the sessions are gone no socket or echo may be left open.

#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/sessions/ICMP_Session.h"
#include "core/DEV9/net/sessions/UDP_FixedPort.h"
#include "core/DEV9/net/sessions/UDP_Session.h"

#include "FakeHostSockets.h"
#include "FakePingService.h"
#include "ManualSessionClock.h"

#include "common/Logging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;
using kvex::test::FakeHostSockets;

namespace
{
	constexpr int EthernetPayloadLimit = 1500;
	const IP_Address Guest = {192, 0, 2, 100};
	const IP_Address Remotes[] = {{127, 0, 0, 1}, {127, 0, 0, 2}, {224, 0, 0, 251}, {192, 0, 2, 255}};

	class Input
	{
	public:
		Input(const std::uint8_t* data, std::size_t size)
			: m_data(data)
			, m_size(size)
		{
		}
		bool Empty() const { return m_position >= m_size; }
		std::uint8_t Byte() { return m_position < m_size ? m_data[m_position++] : 0; }
		std::uint16_t U16() { return static_cast<std::uint16_t>((Byte() << 8) | Byte()); }
		std::vector<std::uint8_t> Bytes(std::size_t count)
		{
			std::vector<std::uint8_t> bytes;
			for (std::size_t i = 0; i < count; i++)
				bytes.push_back(Byte());
			return bytes;
		}

	private:
		const std::uint8_t* m_data;
		std::size_t m_size;
		std::size_t m_position = 0;
	};

	void CheckPayload(std::optional<Sessions::InboundPayload> inbound)
	{
		if (!inbound)
			return;
		IP_Packet ip(std::move(inbound->payload));
		ip.sourceIP = inbound->sourceIP;
		ip.destinationIP = Guest;
		const int length = ip.Length();
		if (length > EthernetPayloadLimit)
		{
			std::fprintf(stderr, "a payload of %d bytes for the guest\n", length);
			std::abort();
		}
		std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
		int offset = 0;
		ip.Serialize(bytes.data(), &offset);
		if (offset != length)
		{
			std::fprintf(stderr, "%d bytes written of %d\n", offset, length);
			std::abort();
		}
	}

	struct Rig
	{
		FakeHostSockets sockets;
		kvex::test::ManualSessionClock clock;
		kvex::test::FakePingService ping;
		Sessions::ConnectionTable table;
		// Sessions stay allocated until the end, as the adapter's delete queue keeps them until the
		// operation that closed them returns; closed ones are no longer used.
		std::vector<std::unique_ptr<Sessions::BaseSession>> sessions;
		std::vector<bool> closed;

		Sessions::SessionServices Services() { return {&sockets, &clock, &ping}; }

		void Register(Sessions::BaseSession* session)
		{
			const std::size_t index = sessions.size();
			sessions.emplace_back(session);
			closed.push_back(false);
			table.Insert(session->key, session);
			session->AddClosedHandler([this, index](Sessions::BaseSession* s) {
				closed[index] = true;
				if (table.Find(s->key) == s)
					table.Erase(s->key);
			});
		}
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		return true;
	}();
	(void)quiet;

	Input input(data, size);
	Rig rig;
	auto* icmp = new Sessions::ICMP_Session(Sessions::ConnectionKey{Remotes[0], 1, 0, 0}, {127, 0, 0, 1}, rig.table, rig.Services());
	icmp->destIP = Remotes[0];
	rig.Register(icmp);
	auto* fixedPort = new Sessions::UDP_FixedPort(Sessions::ConnectionKey{{}, 17, 5000, 0}, {}, 5000, rig.Services());
	rig.Register(fixedPort);
	fixedPort->OpenPort();
	auto* standAlone = new Sessions::UDP_Session(Sessions::ConnectionKey{Remotes[1], 17, 6000, 53}, {}, rig.Services());
	standAlone->destIP = Remotes[1];
	rig.Register(standAlone);

	std::vector<std::vector<std::uint8_t>> keep;
	for (int step = 0; step < 256 && !input.Empty(); step++)
	{
		switch (input.Byte() % 9)
		{
			case 0: // A guest ICMP message inside an IPv4 packet.
			{
				std::vector<std::uint8_t> packet = {0x45, 0, 0, 0, 0, 0, 0, 0, input.Byte(), 1, 0, 0};
				packet.insert(packet.end(), Guest.begin(), Guest.end());
				packet.insert(packet.end(), Remotes[0].begin(), Remotes[0].end());
				std::vector<std::uint8_t> message = input.Bytes(input.Byte() % 96);
				packet.insert(packet.end(), message.begin(), message.end());
				packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
				packet[3] = static_cast<std::uint8_t>(packet.size());
				keep.push_back(std::move(packet));
				std::unique_ptr<IP_Packet> parsed = IP_Packet::Parse(keep.back().data(), static_cast<int>(keep.back().size()));
				if (parsed && !rig.closed[0])
					icmp->Send(parsed->GetPayload(), parsed.get());
				break;
			}
			case 1: // A guest datagram to a child or the stand-alone session.
			{
				const std::size_t target = input.Byte() % rig.sessions.size();
				std::vector<std::uint8_t> datagram = input.Bytes(input.Byte() % 64);
				if (target == 0 || rig.closed[target])
					break;
				IP_PayloadPtr view(datagram.data(), static_cast<int>(datagram.size()), IP_PROTOCOL_UDP);
				rig.sessions[target]->Send(&view);
				break;
			}
			case 2: // A new child of the fixed port.
			{
				const std::uint8_t which = input.Byte();
				const IP_Address& remote = Remotes[which % 4];
				Sessions::ConnectionKey key{remote, 17, 5000, static_cast<std::uint16_t>(53 + which / 4 % 4)};
				if (rig.closed[1] || rig.table.Find(key))
					break;
				if (Sessions::UDP_Session* child = fixedPort->NewClientSession(key, which & 0x40, which & 0x80))
				{
					child->destIP = remote;
					rig.Register(child);
				}
				break;
			}
			case 3: // A datagram from the host side, of any size.
			{
				const Sessions::HostSocket socket = input.Byte() & 1 ? 1000 : rig.sockets.LastSocket();
				const IP_Address& from = Remotes[input.Byte() % 4];
				const std::uint16_t port = input.U16();
				const std::size_t length = input.Byte() & 0x80 ? 1400u + input.Byte() : input.Byte();
				rig.sockets.Deliver(socket, from.data(), port, std::vector<std::uint8_t>(length, 0x5A));
				break;
			}
			case 4: // An echo ends.
			{
				const std::size_t index = input.Byte();
				Sessions::PingReply reply;
				reply.kind = static_cast<Sessions::PingReply::Kind>(input.Byte() % 3);
				reply.address = Remotes[input.Byte() % 4];
				reply.icmpType = input.Byte() % 16;
				reply.icmpCode = input.Byte() % 16;
				reply.data = input.Bytes(input.Byte() % 80);
				rig.ping.Complete(index % 8, reply);
				break;
			}
			case 5:
				rig.clock.AdvanceSeconds(input.Byte());
				break;
			case 6: // A host call fails, or a socket reports an error.
			{
				const std::uint8_t which = input.Byte();
				const int errors[] = {ECONNREFUSED, EAGAIN, EPERM, ENETDOWN};
				if (which & 0x80)
					rig.sockets.SetPendingError(rig.sockets.LastSocket(), errors[which % 4]);
				else
					rig.sockets.FailNext(static_cast<FakeHostSockets::Call>(which % 12), errors[(which >> 4) % 4], 1);
				if (which == 0x7F)
					rig.ping.FailOpen(1);
				break;
			}
			case 7:
				if (!rig.closed[1] && input.Byte() < 16)
					fixedPort->Reset();
				break;
			default:
				break;
		}
		for (std::size_t i = 0; i < rig.sessions.size(); i++)
		{
			if (!rig.closed[i])
				CheckPayload(rig.sessions[i]->Recv());
		}
	}

	// Children before their fixed port, as the adapter deletes what closed first.
	const std::size_t count = rig.sessions.size();
	for (std::size_t i = count; i-- > 3;)
		rig.sessions[i].reset();
	rig.sessions.clear();
	if (rig.sockets.OpenCount() != 0)
	{
		std::fprintf(stderr, "%d sockets left open\n", rig.sockets.OpenCount());
		std::abort();
	}
	for (const auto& echo : rig.ping.Echoes())
	{
		if (!echo.destroyed)
		{
			std::fprintf(stderr, "an echo left open\n");
			std::abort();
		}
	}
	return 0;
}
