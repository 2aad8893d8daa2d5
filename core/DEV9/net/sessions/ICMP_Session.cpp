/*
 * Carries the guest's pings to the host network and acts on the port-unreachable errors the guest
 * sends. Send starts a PingRequest for each echo request and stores it in m_pings; Recv polls that
 * list and turns a finished ping into an ICMP message for the guest. A port-unreachable error
 * instead resets the session whose packet it quotes, found through the shared connection table.
 * m_openPings counts pings from start to finish, and the session raises its closed event when the
 * count returns to zero.
 */
#include "core/DEV9/net/sessions/ICMP_Session.h"

#include "core/DEV9/net/packets/IP/ICMP_Packet.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::ICMP;

namespace Sessions
{
	namespace
	{
		constexpr std::uint8_t PortUnreachableCode = 3;
		// Past offset 1, a quoted header is looked for only where a header and 4 port bytes fit.
		constexpr int MinQuoteAfterShift = 24;

		// Tests only the version in the high four bits, so 0x45 passes; IP_Packet::Parse has to
		// confirm the rest.
		bool StartsIPv4Header(std::uint8_t byte) { return (byte >> 4) == 4; }

		std::vector<std::uint8_t> SerializeWhole(Payload& payload)
		{
			std::vector<std::uint8_t> bytes(static_cast<std::size_t>(payload.Length()));
			int offset = 0;
			payload.Serialize(bytes.data(), &offset);
			// Trims the buffer to the bytes Serialize actually wrote.
			bytes.resize(static_cast<std::size_t>(offset));
			return bytes;
		}

		std::vector<std::uint8_t> PayloadBytesOf(IP_Payload& payload)
		{
			if (auto* view = dynamic_cast<IP_PayloadPtr*>(&payload))
				return std::vector<std::uint8_t>(view->Data(), view->Data() + view->Length());
			if (auto* data = dynamic_cast<IP_PayloadData*>(&payload))
				return std::vector<std::uint8_t>(data->Data(), data->Data() + data->Length());
			std::vector<std::uint8_t> bytes(static_cast<std::size_t>(payload.Length()));
			int offset = 0;
			payload.Serialize(bytes.data(), &offset);
			bytes.resize(static_cast<std::size_t>(offset));
			return bytes;
		}
	} // namespace

	ICMP_Session::ICMP_Session(const ConnectionKey& key, const IP_Address& hostAdapterIP, ConnectionTable& connections,
		const SessionServices& services)
		: BaseSession(key, hostAdapterIP, services)
		, m_connections(connections)
	{
	}

	ICMP_Session::~ICMP_Session()
	{
		std::lock_guard lock(m_pingLock);
		m_pings.clear();
	}

	// Always refuses, because a ping also needs the time to live and a copy of the guest's IP
	// packet, which only the other overload receives.
	bool ICMP_Session::Send(IP_Payload*)
	{
		Logging::InfoErrorPrintf("DEV9: ICMP: Invalid Call");
		return false;
	}

	// Returns true for messages it drops or does not support, since they need no further handling;
	// false means only that an echo request could not be sent.
	bool ICMP_Session::Send(IP_Payload* payload, IP_Packet* packet)
	{
		const std::vector<std::uint8_t> bytes = PayloadBytesOf(*payload);
		std::unique_ptr<ICMP_Packet> message = ICMP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
		if (!message)
		{
			Logging::InfoErrorPrintf("DEV9: ICMP: Dropped a message of %zu bytes, shorter than its header", bytes.size());
			return true;
		}
		const std::uint8_t* data = bytes.data() + ICMP_Packet::HeaderLength;
		const int dataLength = static_cast<int>(bytes.size()) - ICMP_Packet::HeaderLength;

		switch (message->type)
		{
			case ICMP_ECHO_REQUEST:
				return SendEchoRequest(bytes.data(), static_cast<int>(bytes.size()), packet);
			case ICMP_DESTINATION_UNREACHABLE:
				if (message->code == PortUnreachableCode)
				{
					Logging::InfoErrorPrintf("DEV9: ICMP: Received Packet Rejected, Port Closed");
					ResetRejected(data, dataLength);
				}
				else
					Logging::InfoErrorPrintf("DEV9: ICMP: Unsupported ICMP Code For Destination Unreachable %d", message->code);
				return true;
			default:
				Logging::InfoErrorPrintf("DEV9: ICMP: Unsupported ICMP Type %d", message->type);
				return true;
		}
	}

	bool ICMP_Session::SendEchoRequest(const std::uint8_t* message, int length, IP_Packet* packet)
	{
		Logging::VerbosePrintf("DEV9: ICMP: Send Ping");
		// Counted before the ping is sent, so that Recv finishing an older ping meanwhile does not
		// close the session: the count goes from 1 to 2, then back to 1 rather than to 0.
		m_openPings++;
		auto ping = std::make_unique<PingRequest>(*m_services.ping);
		const std::span<const std::uint8_t> echoData(message + ICMP_Packet::HeaderLength,
			static_cast<std::size_t>(length - ICMP_Packet::HeaderLength));
		if (ping->IsValid() && ping->SendEcho(m_hostAdapterIP, destIP, packet->timeToLive, echoData))
		{
			// Keeps the echo's identifier and sequence number, bytes 4 to 7 of the message, for
			// the reply. This and the packet copy are filled in before the ping enters the list,
			// where Recv can take it.
			std::memcpy(ping->headerData, message + 4, 4);
			ping->guestPacket.reset(static_cast<IP_Packet*>(packet->Copy().release()));
			std::lock_guard lock(m_pingLock);
			m_pings.push_back(std::move(ping));
			return true;
		}
		ping.reset();
		PingDone();
		return false;
	}

	void ICMP_Session::ResetRejected(const std::uint8_t* data, int length)
	{
		// The quoted header should start the data; some stacks shift it, so it is looked for a few
		// bytes on, never past the message's end.
		int offset = 0;
		bool found = length > 0 && StartsIPv4Header(data[0]);
		if (!found)
		{
			Logging::InfoErrorPrintf("DEV9: ICMP: Malformed ICMP Packet");
			for (offset = 1; !found; offset++)
			{
				// Offset 1 is tried whenever the data reaches it; later offsets need 24 bytes
				// left. With 28 bytes of data the search goes up to offset 4, since offset 5 would
				// leave 23.
				if (offset >= length || (offset > 1 && length - offset < MinQuoteAfterShift))
					break;
				found = StartsIPv4Header(data[offset]);
				if (found)
					break;
			}
		}
		std::unique_ptr<IP_Packet> quoted;
		if (found)
			quoted = IP_Packet::Parse(data + offset, length - offset, true);
		IP_PayloadPtr* quotedPayload = quoted ? dynamic_cast<IP_PayloadPtr*>(quoted->GetPayload()) : nullptr;
		const bool needsPorts = quoted && (quoted->protocol == IP_PROTOCOL_TCP || quoted->protocol == IP_PROTOCOL_UDP);
		// TCP and UDP need the four port bytes to identify a session; other protocols go on with
		// ports 0.
		if (!quoted || (needsPorts && (!quotedPayload || quotedPayload->Length() < 4)))
		{
			Logging::InfoErrorPrintf("DEV9: ICMP: Unable To Recover Data");
			Logging::InfoErrorPrintf("DEV9: ICMP: Failed To Reset Rejected Connection");
			return;
		}
		if (offset > 0)
			Logging::InfoErrorPrintf("DEV9: ICMP: Payload delayed %d bytes", offset);

		std::uint16_t remotePort = 0;
		std::uint16_t guestPort = 0;
		if (needsPorts)
		{
			// The quoted packet is one the guest received, so its source is the remote side. A
			// packet from port 53 to guest port 4000 gives a key with source port 4000 and
			// destination port 53.
			remotePort = ReadU16BE(quotedPayload->Data());
			guestPort = ReadU16BE(quotedPayload->Data() + 2);
		}

		ConnectionKey key{quoted->sourceIP, quoted->protocol, guestPort, remotePort};
		BaseSession* session = m_connections.Find(key);
		// A session on a fixed port is stored without a remote address or port, so the exact key
		// misses it.
		if (!session)
			session = m_connections.Find(ConnectionKey{{}, quoted->protocol, guestPort, 0});
		if (!session)
		{
			Logging::InfoErrorPrintf("DEV9: ICMP: Failed To Reset Rejected Connection");
			return;
		}
		session->Reset();
		Logging::InfoPrintf("DEV9: ICMP: Reset Rejected Connection");
	}

	// Hands over at most one finished ping per call and leaves unfinished ones in the list. The
	// lock covers only the search, so it is already free when PingDone runs the closed handlers.
	std::optional<InboundPayload> ICMP_Session::Recv()
	{
		std::unique_ptr<PingRequest> ping;
		const PingResult* result = nullptr;
		{
			std::lock_guard lock(m_pingLock);
			for (auto it = m_pings.begin(); it != m_pings.end(); ++it)
			{
				if ((result = (*it)->PollReply()))
				{
					ping = std::move(*it);
					m_pings.erase(it);
					break;
				}
			}
		}
		if (!ping)
			return std::nullopt;

		// An unexpected status or a timeout sends the guest nothing, but the ping must still be
		// counted as done or the session would stay open.
		if (result->type == PingUnexpectedStatus)
		{
			Logging::InfoErrorPrintf("DEV9: ICMP: Unexpected ICMP status %d", result->code);
			PingDone();
			return std::nullopt;
		}
		if (result->type == PingTimedOut)
		{
			Logging::VerbosePrintf("DEV9: ICMP: ICMP timeout");
			PingDone();
			return std::nullopt;
		}

		std::unique_ptr<PayloadData> data;
		if (result->type == ICMP_ECHO_REPLY)
			data = std::make_unique<PayloadData>(result->data.data(), static_cast<int>(result->data.size()));
		else
		{
			// An error quotes the guest's IPv4 header and the first 8 bytes behind it.
			const std::vector<std::uint8_t> packet = SerializeWhole(*ping->guestPacket);
			// With a 20-byte header this quotes 28 bytes; the minimum keeps a shorter packet from
			// being read past its end.
			const int quoted = std::min(ping->guestPacket->HeaderLength() + 8, static_cast<int>(packet.size()));
			data = std::make_unique<PayloadData>(packet.data(), quoted);
		}
		auto reply = std::make_unique<ICMP_Packet>(std::move(data));
		reply->type = static_cast<std::uint8_t>(result->type);
		reply->code = static_cast<std::uint8_t>(result->code);
		// Lets the guest match an echo reply to its request.
		std::memcpy(reply->headerData, ping->headerData, 4);
		InboundPayload inbound{result->address, std::move(reply)};
		Logging::VerbosePrintf("DEV9: ICMP: Return Ping");
		// The ping is released only now, after its result and header bytes have been used for the
		// reply.
		ping.reset();
		PingDone();
		return inbound;
	}

	// Closes without waiting for open pings; if their count reaches zero later, the repeated event
	// finds no handlers left from this one.
	void ICMP_Session::Reset()
	{
		RaiseClosed();
	}

	// Must run exactly once for each ping counted in SendEchoRequest, whether it failed to start,
	// timed out or was answered.
	void ICMP_Session::PingDone()
	{
		if (--m_openPings == 0)
			RaiseClosed();
	}
} // namespace Sessions
