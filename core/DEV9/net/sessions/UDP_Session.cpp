/*
 * Carries the guest's datagrams to one remote peer in two modes, told apart by m_isFixedPort. A
 * stand-alone session has no socket until its first Send creates and connects one, and its Recv
 * then reads that socket. A fixed port's child starts open on a borrowed socket, and its Recv
 * merely checks the idle limit. Send and AcceptsFrom stamp m_lastActivity, which IdleTooLong
 * compares with the clock.
 */
#include "core/DEV9/net/sessions/UDP_Session.h"

#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/sessions/UDP_Common.h"

#include "common/Logging.h"

#include <cerrno>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;

namespace Sessions
{
	namespace
	{
		const IP_Address LimitedBroadcast = {255, 255, 255, 255};

		// The guest's datagram: the payload itself when it is one, else parsed from its bytes
		// (kept in scratch, which must outlive the result).
		UDP_Packet* AsDatagram(IP_Payload* payload, std::vector<std::uint8_t>& scratch, std::unique_ptr<UDP_Packet>& parsed)
		{
			if (auto* datagram = dynamic_cast<UDP_Packet*>(payload))
				return datagram;
			// Any other payload type is flattened to bytes first. offset starts at 0 and, once
			// Serialize has moved it, serves as the length to parse; a failed parse yields null,
			// which Send checks for.
			scratch.resize(static_cast<std::size_t>(payload->Length()));
			int offset = 0;
			payload->Serialize(scratch.data(), &offset);
			parsed = UDP_Packet::Parse(scratch.data(), offset);
			return parsed.get();
		}
	} // namespace

	UDP_Session::UDP_Session(const ConnectionKey& key, const IP_Address& hostAdapterIP, const SessionServices& services)
		: UDP_BaseSession(key, hostAdapterIP, services)
		, m_open(false)
		, m_socket(InvalidHostSocket)
		, m_sourcePort(0)
		, m_destinationPort(0)
		, m_isBroadcast(false)
		, m_isMulticast(false)
		, m_isFixedPort(false)
		, m_lastActivity(services.clock->NowNanoseconds())
	{
	}

	// The ports come from the key at once, because Send compares even a child's first datagram
	// with them.
	UDP_Session::UDP_Session(const ConnectionKey& key, const IP_Address& hostAdapterIP, bool isBroadcast, bool isMulticast,
		HostSocket fixedPortSocket, const SessionServices& services)
		: UDP_BaseSession(key, hostAdapterIP, services)
		, m_open(true)
		, m_socket(fixedPortSocket)
		, m_sourcePort(key.sourcePort)
		, m_destinationPort(key.destinationPort)
		, m_isBroadcast(isBroadcast)
		, m_isMulticast(isMulticast)
		, m_isFixedPort(true)
		, m_lastActivity(services.clock->NowNanoseconds())
	{
	}

	UDP_Session::~UDP_Session()
	{
		m_open = false;
		// A child's socket belongs to the fixed port and still serves its siblings, so only a
		// stand-alone session closes its own.
		if (!m_isFixedPort && m_socket != InvalidHostSocket)
			m_services.sockets->Close(m_socket);
	}

	bool UDP_Session::IdleTooLong()
	{
		// The limit itself still counts as active: at exactly 120 s the session stays, one
		// nanosecond later it is too old.
		return m_services.clock->NowNanoseconds() - m_lastActivity.load() > UdpMaxIdleNanoseconds;
	}

	std::optional<InboundPayload> UDP_Session::Recv()
	{
		// A stand-alone session is not open before its first datagram, so until then it neither
		// reads nor runs into the idle limit.
		if (!m_open)
			return std::nullopt;

		if (m_isFixedPort)
		{
			// The fixed port reads the socket and hands the child its datagrams.
			if (IdleTooLong())
			{
				Logging::InfoPrintf("DEV9: UDP: Fixed port max idle reached");
				// Cleared before the event, so that AcceptsFrom refuses further datagrams and a
				// later Recv does not raise it again.
				m_open = false;
				RaiseClosed();
			}
			return std::nullopt;
		}

		UdpReceiveResult result = ReceiveFromUdpSocket(*m_services.sockets, m_socket, m_sourcePort);
		if (result.payload)
			return std::move(result.payload);
		if (!result.usable)
		{
			RaiseClosed();
			return std::nullopt;
		}
		if (IdleTooLong())
		{
			Logging::InfoPrintf("DEV9: UDP: Max idle reached");
			RaiseClosed();
		}
		return std::nullopt;
	}

	bool UDP_Session::Send(IP_Payload* payload)
	{
		// Stamped ahead of the checks, so even a datagram refused below restarts the idle count.
		m_lastActivity = m_services.clock->NowNanoseconds();

		std::vector<std::uint8_t> scratch;
		std::unique_ptr<UDP_Packet> parsed;
		UDP_Packet* datagram = AsDatagram(payload, scratch, parsed);
		if (!datagram)
		{
			Logging::InfoErrorPrintf("DEV9: UDP: Dropped a datagram shorter than its header");
			return false;
		}

		// The first datagram opens the socket. Told by the socket rather than by a destination
		// port of 0, which a guest may send to: a second socket would leak the first.
		if (!m_isFixedPort && m_socket == InvalidHostSocket)
		{
			m_destinationPort = datagram->destinationPort;
			m_sourcePort = datagram->sourcePort;
			m_socket = CreateUdpSocket(*m_services.sockets, m_hostAdapterIP, std::nullopt);
			if (m_socket == InvalidHostSocket)
			{
				RaiseClosed();
				return false;
			}
			// Connecting fixes the peer: SendData can then pass no destination, and the host
			// delivers only that peer's datagrams to this socket. If it fails, the socket stays in
			// m_socket for the destructor to close.
			if (m_services.sockets->Connect(m_socket, MakeSocketAddress(destIP.data(), m_destinationPort)) != 0)
			{
				Logging::InfoErrorPrintf("DEV9: UDP: Failed to connect socket. Error: %d", errno);
				RaiseClosed();
				return false;
			}
			// With source port 0 the session stays unopened, so Recv never looks for a reply.
			if (m_sourcePort != 0)
				m_open = true;
		}
		else if (datagram->destinationPort != m_destinationPort || datagram->sourcePort != m_sourcePort)
		{
			// Both ports must match those the session began with: one opened for 3000 to 53
			// refuses 3001 to 53, and stays open.
			Logging::InfoErrorPrintf("DEV9: UDP: Packet invalid for current session (duplicate key?)");
			return false;
		}

		std::vector<std::uint8_t> dataScratch;
		const std::span<const std::uint8_t> data = PayloadBytes(*datagram->GetPayload(), dataScratch);
		if (SendData(data.data(), data.size(), false) < 0)
		{
			// Saved before logging, which may itself change errno.
			const int error = errno;
			Logging::InfoErrorPrintf("DEV9: UDP: Send error %d", error);
			// A refusal reports an earlier datagram rejected by the peer: this one is sent again.
			if (error != ECONNREFUSED)
			{
				RaiseClosed();
				return false;
			}
			// Reporting the refusal cleared it from the socket, so the same data can go out now. A
			// second failure loses this datagram but leaves the session open.
			if (SendData(data.data(), data.size(), true) < 0)
			{
				Logging::InfoErrorPrintf("DEV9: UDP: Send error (second attempt) %d", errno);
				return false;
			}
		}

		// A session from guest port 0 carries one datagram only.
		if (m_sourcePort == 0)
			RaiseClosed();
		return true;
	}

	ssize_t UDP_Session::SendData(const std::uint8_t* data, std::size_t length, bool retry)
	{
		if (m_isFixedPort)
		{
			// A broadcast child first sends to the limited broadcast address; the retry after a
			// refusal goes to destIP instead.
			const bool toBroadcast = m_isBroadcast && !retry;
			const sockaddr_in destination = MakeSocketAddress(toBroadcast ? LimitedBroadcast.data() : destIP.data(), m_destinationPort);
			return m_services.sockets->SendTo(m_socket, data, length, &destination);
		}
		return m_services.sockets->SendTo(m_socket, data, length, nullptr);
	}

	void UDP_Session::Reset()
	{
		RaiseClosed();
	}

	bool UDP_Session::AcceptsFrom(const IP_Address& sender)
	{
		if (!m_open)
			return false;
		// Answers to a broadcast or multicast come from the individual hosts' own addresses, so
		// they cannot be matched against destIP. Only the address is compared, not the sender's
		// port.
		if (m_isBroadcast || m_isMulticast || sender == destIP)
		{
			m_lastActivity = m_services.clock->NowNanoseconds();
			return true;
		}
		return false;
	}

	void UDP_Session::CloseNow()
	{
		RaiseClosed();
	}
} // namespace Sessions
