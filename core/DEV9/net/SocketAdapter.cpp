/*
 * Carries the guest's traffic over ordinary host sockets, without touching the host's interface at
 * the packet level. send parses each frame, answers ARP itself and finds or creates a session per
 * connection in m_connections; recv returns router replies first, then queued frames, then
 * whatever one session has to say. The emulation thread holds m_sendMutex while in sessions and
 * the receive thread holds m_receiveMutex. A closed session leaves the table at once but is
 * deleted later by the thread that closed it, after that thread has taken the other's mutex, so
 * neither loses a session it is using.
 */
#include "core/DEV9/net/SocketAdapter.h"

#include "core/DEV9/net/packets/ARP_Packet.h"
#include "core/DEV9/net/packets/EthFrame.h"
#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/TCP_Packet.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/sessions/ICMP_Session.h"
#include "core/DEV9/net/sessions/TCP_Session.h"
#include "core/DEV9/net/sessions/UDP_FixedPort.h"
#include "core/DEV9/net/sessions/UDP_Session.h"

#include "core/Config/OlvixConfig.h"
#include "core/Config/TranslationCache.h"

#include "common/Logging.h"

#include <cstring>
#include <optional>

using namespace PacketReader;
using PacketReader::IP::IP_Packet;
using PacketReader::IP::IP_PayloadPtr;
using PacketReader::IP::TCP::TCP_Packet;
using PacketReader::IP::UDP::UDP_Packet;
using Sessions::BaseSession;
using Sessions::ConnectionKey;

namespace
{
	constexpr const char* AUTO_DEVICE = "Auto";

	// EtherTypes the guest's stack sends that carry nothing for the host.
	constexpr std::uint16_t ETHERTYPE_NONE = 0x0000;
	constexpr std::uint16_t ETHERTYPE_IGNORED = 0x0C00;

	constexpr std::uint16_t ARP_HARDWARE_ETHERNET = 1;
	constexpr std::uint16_t ARP_REQUEST = 1;
	constexpr std::uint16_t ARP_REPLY = 2;
	constexpr int ARP_HARDWARE_LENGTH = 6;
	constexpr int ARP_PROTOCOL_LENGTH = 4;

	constexpr std::uint8_t IP_PROTOCOL_IGMP = 2;
	constexpr IP_Address LIMITED_BROADCAST = {255, 255, 255, 255};
	constexpr std::uint8_t MULTICAST_FIRST = 224;
	constexpr std::uint8_t MULTICAST_LAST = 239;

	// The interface "EthDevice" names, or the automatic choice; nothing when there is none.
	std::optional<HostAdapter> SelectHostAdapter(bool* automatic)
	{
		// The identifier is compared untranslated, which is why ListHostAdapters translates only
		// the label of this choice.
		const std::string& device = CurrentConfig.DEV9.EthDevice;
		*automatic = device == AUTO_DEVICE;
		return *automatic ? HostAdapters::PickAutoAdapter() : HostAdapters::GetWin32Adapter(device);
	}
} // namespace

SocketAdapter::SocketAdapter(const Sessions::SessionServices& services)
	: m_services(services)
{
	bool automatic = false;
	const std::optional<HostAdapter> adapter = SelectHostAdapter(&automatic);
	if (!adapter)
	{
		Logging::InfoErrorPrintf(automatic ? "DEV9: Socket: Auto Selection Failed, Check You Connection or Manually Specify Adapter" :
											 "DEV9: Socket: Failed to Get Adapter");
		// Leaving early keeps m_initialised from being set here, so the adapter does not count as
		// set up.
		return;
	}
	// Only a device the user named ties the sessions to its address. With the automatic choice
	// m_hostAddress keeps its initial value.
	if (!automatic)
	{
		const std::optional<IP_Address> address = HostAdapters::AdapterIPv4(&*adapter);
		if (!address)
		{
			Logging::InfoErrorPrintf("DEV9: Socket: Failed To Get Adapter IP");
			return;
		}
		m_hostAddress = *address;
	}

	InitInternalServer(&*adapter, true, GuestIP, NetMask, RouterIP);

	// A guest MAC of its own per host: the last two bytes come from the host's, swapped.
	if (const std::optional<MAC_Address> hostMac = HostAdapters::AdapterMAC(&*adapter))
	{
		// Starts from the MAC set so far and keeps its first four bytes. A host address ending in
		// aa:bb gives the guest one ending in bb:aa.
		MAC_Address mac = GuestMac();
		mac[4] = (*hostMac)[5];
		mac[5] = (*hostMac)[4];
		SetGuestMac(&mac);
	}
	else
	{
		Logging::InfoErrorPrintf("DEV9: Socket: Failed to get MAC address for adapter");
	}

	// The host's socket layer needs no start-up here.
	m_sendThread = std::this_thread::get_id();
	m_initialised = true;
}

SocketAdapter::~SocketAdapter()
{
	// Both threads have stopped using the adapter: sessions go without raising their events.
	const std::vector<BaseSession*> sessions = m_connections.Snapshot();
	Logging::VerbosePrintf("DEV9: Socket: Closing %d Connections", static_cast<int>(sessions.size()));
	// The table owns the sessions, UDP fixed ports included, so m_fixedPorts is merely cleared
	// afterwards. Sessions in the delete queues have already left the table and are not deleted
	// twice.
	for (BaseSession* session : sessions)
	{
		m_connections.Erase(session->key);
		delete session;
	}
	{
		std::unique_lock lock(m_fixedPortLock);
		m_fixedPorts.clear();
	}

	std::lock_guard lock(m_deleteLock);
	Logging::VerbosePrintf("DEV9: Socket: Found %d Connections in send delete queue", static_cast<int>(m_sendDeleteQueue.size()));
	Logging::VerbosePrintf("DEV9: Socket: Found %d Connections in recv delete queue", static_cast<int>(m_recvDeleteQueue.size()));
	DeleteSessions(m_sendDeleteQueue);
	DeleteSessions(m_recvDeleteQueue);

	// Frames are pushed on this thread only, so no push is half done.
	while (m_frames.Pop())
	{
	}
}

bool SocketAdapter::recv(NetFrameBuffer* frame)
{
	// Replies of the internal servers go first and have been logged by TakeInternalReply, so they
	// are not logged again here.
	if (NetAdapter::recv(frame))
		return true;

	bool delivered = false;
	if (std::optional<std::unique_ptr<NetFrameBuffer>> queued = m_frames.Pop())
	{
		frame->size = (*queued)->size;
		std::memcpy(frame->bytes, (*queued)->bytes, (*queued)->size);
		LogReceivedFrame(*frame);
		delivered = true;
	}
	else
	{
		delivered = PollSessions(frame);
	}

	{
		// The usual empty queue is noticed here without waiting for the emulation thread's mutex.
		// The scope ends before DeleteQueued, which takes m_deleteLock itself.
		std::unique_lock lock(m_deleteLock);
		if (m_recvDeleteQueue.empty())
			return delivered;
	}
	DeleteQueued(m_recvDeleteQueue, m_sendMutex);
	return delivered;
}

bool SocketAdapter::PollSessions(NetFrameBuffer* frame)
{
	// Held for the whole poll, so send cannot delete a session from the snapshot while it is in
	// use.
	std::lock_guard lock(m_receiveMutex);
	// From the start of the table's order each time: one frame per call, the first session with
	// something to say wins.
	for (BaseSession* session : m_connections.Snapshot())
	{
		// Closed meanwhile (it is deleted only under this mutex or on this thread, so the pointer
		// still holds).
		if (m_connections.Find(session->key) != session)
			continue;
		// Recv may close the session and raise its handler. The object still lives, because this
		// thread deletes it only after the poll, so session->sourceIP can be read below.
		std::optional<Sessions::InboundPayload> inbound = session->Recv();
		if (!inbound || !inbound->payload)
			continue;

		auto ip = std::make_unique<IP_Packet>(std::move(inbound->payload));
		ip->sourceIP = inbound->sourceIP;
		ip->destinationIP = session->sourceIP;
		EthFrame eth(std::move(ip));
		eth.destinationMAC = GuestMac();
		eth.sourceMAC = INTERNAL_SERVER_MAC;
		eth.etherType = ETHERTYPE_IPV4;
		if (!eth.WriteTo(*frame))
		{
			Logging::InfoErrorPrintf("DEV9: Socket: Dropped a packet for the guest larger than one frame");
			continue;
		}
		LogReceivedFrame(*frame);
		return true;
	}
	return false;
}

bool SocketAdapter::send(NetFrameBuffer* frame)
{
	// Logged before the router takes its share, so that queries to the internal DHCP and DNS
	// servers show up as well.
	LogSentFrame(*frame);
	bool result = true;
	if (!NetAdapter::send(frame))
	{
		const std::unique_ptr<EthFrame> eth = EthFrame::Parse(*frame);
		if (!eth)
		{
			Logging::InfoErrorPrintf("DEV9: Socket: Dropped a frame of %u bytes", frame->size);
			result = false;
		}
		else
		{
			auto* payload = static_cast<PayloadPtr*>(eth->GetPayload());
			switch (eth->etherType)
			{
				case ETHERTYPE_NONE:
				case ETHERTYPE_IGNORED:
					break;
				case ETHERTYPE_IPV4:
					if (const std::unique_ptr<IP_Packet> ip = IP_Packet::Parse(payload->Data(), payload->Length()))
						result = SendIP(*ip);
					else
					{
						Logging::InfoErrorPrintf("DEV9: Socket: Dropped a malformed IPv4 packet");
						result = false;
					}
					break;
				case ETHERTYPE_ARP:
					result = SendArp(payload->Data(), payload->Length());
					break;
				default:
					Logging::InfoErrorPrintf("DEV9: Socket: Unkown EtherframeType %X", eth->etherType);
					result = false;
					break;
			}
		}
	}

	{
		// Sessions closed while sending are deleted only now, when their own Send has returned and
		// SendIP has released m_sendMutex.
		std::unique_lock lock(m_deleteLock);
		if (m_sendDeleteQueue.empty())
			return result;
	}
	DeleteQueued(m_sendDeleteQueue, m_receiveMutex);
	return result;
}

bool SocketAdapter::SendArp(const std::uint8_t* data, int length)
{
	// Only Ethernet and IPv4 addresses, wholly inside the frame, are answered: a reply copies the
	// requester's addresses into fields of those sizes. Anything else is taken and left unanswered.
	const std::unique_ptr<ARP::ARP_Packet> request = ARP::ARP_Packet::Parse(data, length);
	if (!request || request->hardwareType != ARP_HARDWARE_ETHERNET || request->HardwareAddressLength() != ARP_HARDWARE_LENGTH ||
		request->ProtocolAddressLength() != ARP_PROTOCOL_LENGTH)
		return true;
	if (request->protocolType != ETHERTYPE_IPV4 || request->op != ARP_REQUEST)
		return true;
	IP_Address target;
	std::memcpy(target.data(), request->TargetProtocolAddress().data(), target.size());
	// Every address but the guest's own resolves to the router; a probe for the guest's own
	// address must find no one.
	if (target == dhcpServer.GuestIP())
		return true;

	auto reply = std::make_unique<ARP::ARP_Packet>(ARP_HARDWARE_LENGTH, ARP_PROTOCOL_LENGTH);
	reply->hardwareType = request->hardwareType;
	reply->protocolType = request->protocolType;
	reply->op = ARP_REPLY;
	// The reply claims the asked-for address for the router's MAC, whatever that address is. The
	// guest then sends every IPv4 packet to the router, and this adapter sorts them by destination
	// IP.
	std::memcpy(reply->SenderHardwareAddress().data(), INTERNAL_SERVER_MAC.data(), ARP_HARDWARE_LENGTH);
	std::memcpy(reply->SenderProtocolAddress().data(), target.data(), ARP_PROTOCOL_LENGTH);
	std::memcpy(reply->TargetHardwareAddress().data(), request->SenderHardwareAddress().data(), ARP_HARDWARE_LENGTH);
	std::memcpy(reply->TargetProtocolAddress().data(), request->SenderProtocolAddress().data(), ARP_PROTOCOL_LENGTH);
	QueueFrame(std::move(reply), ETHERTYPE_ARP);
	return true;
}

bool SocketAdapter::SendIP(IP_Packet& packet)
{
	if (!packet.HeaderChecksumIsValid())
	{
		Logging::InfoErrorPrintf("DEV9: Socket: IP packet with bad CSUM");
		return false;
	}

	// Covers the lookup, the creation and the use of a session. The protocol handlers below rely
	// on it being held, since it keeps the receive thread from deleting what they find.
	std::lock_guard lock(m_sendMutex);
	switch (packet.protocol)
	{
		case IP::IP_PROTOCOL_ICMP:
			// ICMP has no ports, so both stay 0 and one session serves each destination. TCP and
			// UDP fill in theirs after parsing.
			return SendICMP(ConnectionKey{packet.destinationIP, IP::IP_PROTOCOL_ICMP, 0, 0}, packet);
		case IP_PROTOCOL_IGMP:
			Logging::InfoErrorPrintf("DEV9: Socket: IGMP Packets not supported in socket mode");
			return false;
		case IP::IP_PROTOCOL_TCP:
			return SendTCP(ConnectionKey{packet.destinationIP, IP::IP_PROTOCOL_TCP, 0, 0}, packet);
		case IP::IP_PROTOCOL_UDP:
			return SendUDP(ConnectionKey{packet.destinationIP, IP::IP_PROTOCOL_UDP, 0, 0}, packet);
		default:
			Logging::InfoErrorPrintf("DEV9: Socket: Unkown IPv4 Protocol %X", packet.protocol);
			return false;
	}
}

bool SocketAdapter::SendICMP(ConnectionKey key, IP_Packet& packet)
{
	// The protocol is part of the key, so a match is an ICMP session and the cast holds. It is
	// needed because this Send also takes the whole IP packet.
	if (BaseSession* session = m_connections.Find(key))
		return static_cast<Sessions::ICMP_Session*>(session)->Send(packet.GetPayload(), &packet);

	Logging::VerbosePrintf("DEV9: Socket: Creating New ICMP Connection");
	auto* session = new Sessions::ICMP_Session(key, m_hostAddress, m_connections, m_services);
	AddSession(session, packet.destinationIP);
	return session->Send(packet.GetPayload(), &packet);
}

bool SocketAdapter::SendTCP(ConnectionKey key, IP_Packet& packet)
{
	auto* view = static_cast<IP_PayloadPtr*>(packet.GetPayload());
	const std::unique_ptr<TCP_Packet> segment = TCP_Packet::Parse(view->Data(), view->Length());
	if (!segment)
	{
		Logging::InfoErrorPrintf("DEV9: Socket: Dropped a TCP segment shorter than its header");
		return false;
	}
	key.sourcePort = segment->sourcePort;
	key.destinationPort = segment->destinationPort;
	if (BaseSession* session = m_connections.Find(key))
		return session->Send(segment.get());

	// Checked only for a new connection, so segments of open ones still pass when the table is
	// full.
	if (m_connections.Size() >= MaxSessions)
	{
		Logging::InfoErrorPrintf("DEV9: Socket: %zu connections open, refused a new one to port %d", MaxSessions,
			segment->destinationPort);
		// A reset is never answered with a reset, which could otherwise bounce back and forth.
		// True is returned in both cases, as the segment has been dealt with.
		if (!segment->GetRST())
			RefuseSegment(packet, *segment);
		return true;
	}

	Logging::InfoPrintf("DEV9: Socket: Creating New TCP Connection to %d", segment->destinationPort);
	auto* session = new Sessions::TCP_Session(key, m_hostAddress, m_services);
	AddSession(session, packet.destinationIP);
	return session->Send(segment.get());
}

bool SocketAdapter::SendUDP(ConnectionKey key, IP_Packet& packet)
{
	auto* view = static_cast<IP_PayloadPtr*>(packet.GetPayload());
	const std::unique_ptr<UDP_Packet> datagram = UDP_Packet::Parse(view->Data(), view->Length());
	if (!datagram)
	{
		Logging::InfoErrorPrintf("DEV9: Socket: Dropped a UDP datagram shorter than its header");
		return false;
	}
	key.sourcePort = datagram->sourcePort;
	key.destinationPort = datagram->destinationPort;
	if (BaseSession* session = m_connections.Find(key))
		return session->Send(datagram.get());

	const std::uint16_t port = datagram->sourcePort;
	const ConnectionKey fixedKey{{}, IP::IP_PROTOCOL_UDP, port, 0};
	// Such a session would take the key of its own fixed port.
	if (key == fixedKey)
	{
		Logging::InfoErrorPrintf("DEV9: Socket: Dropped a UDP datagram to 0.0.0.0 port 0");
		return false;
	}

	Sessions::UDP_FixedPort* fixedPort = nullptr;
	{
		// The pointer may be used after this lock is gone: even if the receive thread closes the
		// port, deleting it needs m_sendMutex, which is held here.
		std::shared_lock lock(m_fixedPortLock);
		if (const auto it = m_fixedPorts.find(port); it != m_fixedPorts.end())
			fixedPort = it->second;
	}
	// An unbound port adds itself and its first client. With one place left, a datagram from a
	// bound port gets its session, while one from a new port is refused.
	const std::size_t needed = fixedPort ? 1 : 2;
	if (m_connections.Size() + needed > MaxSessions)
	{
		Logging::InfoErrorPrintf("DEV9: Socket: %zu connections open, refused a new one to port %d", MaxSessions,
			datagram->destinationPort);
		return false;
	}

	if (!fixedPort)
	{
		Logging::InfoPrintf("DEV9: Socket: Binding UDP fixed port %d", port);
		fixedPort = new Sessions::UDP_FixedPort(fixedKey, m_hostAddress, port, m_services);
		fixedPort->AddClosedHandler([this](BaseSession* closed) { FixedPortClosed(closed); });
		fixedPort->destIP = {};
		fixedPort->sourceIP = dhcpServer.GuestIP();
		// Entered in both tables before OpenPort. Should opening fail and raise the closed
		// handler, FixedPortClosed finds the entries to remove; it also takes m_fixedPortLock, so
		// that must be free by then. The object itself lasts until the end of send, which keeps
		// the pointer usable below.
		m_connections.Insert(fixedKey, fixedPort);
		{
			std::unique_lock lock(m_fixedPortLock);
			m_fixedPorts[port] = fixedPort;
		}
		fixedPort->OpenPort();
	}

	Logging::InfoPrintf("DEV9: Socket: Creating New UDP Connection from fixed port %d to %d", port, datagram->destinationPort);
	const IP_Address& destination = packet.destinationIP;
	// Either the all-ones address or the broadcast address of the guest's own subnet counts.
	const bool broadcast = destination == LIMITED_BROADCAST || destination == dhcpServer.Broadcast();
	const bool multicast = destination[0] >= MULTICAST_FIRST && destination[0] <= MULTICAST_LAST;
	BaseSession* session = fixedPort->NewClientSession(key, broadcast, multicast);
	if (!session)
	{
		Logging::InfoErrorPrintf("DEV9: Socket: Failed to Create New UDP Connection from fixed port");
		Logging::InfoPrintf("DEV9: Socket: Retrying with dynamic port to %d", datagram->destinationPort);
		// The fallback does without the shared port: the session stands on its own and is handed
		// no local port number.
		session = new Sessions::UDP_Session(key, m_hostAddress, m_services);
	}
	AddSession(session, destination);
	return session->Send(datagram.get());
}

void SocketAdapter::RefuseSegment(const IP_Packet& packet, const TCP_Packet& segment)
{
	// As a host with nothing listening answers: at the acknowledged number, or acknowledging
	// what the segment took up.
	auto reset = std::make_unique<TCP_Packet>(std::make_unique<PayloadData>(0));
	reset->sourcePort = segment.destinationPort;
	reset->destinationPort = segment.sourcePort;
	reset->SetRST(true);
	if (segment.GetACK())
	{
		reset->sequenceNumber = segment.acknowledgementNumber;
	}
	else
	{
		// SYN and FIN each take up one sequence number beside the data. A bare SYN with sequence
		// 1000 is acknowledged with 1001, and 10 bytes with FIN with 1011. Unsigned arithmetic
		// wraps at 2^32 as sequence numbers do.
		const std::uint32_t taken = static_cast<std::uint32_t>(segment.GetPayload()->Length()) + (segment.GetSYN() ? 1 : 0) +
									(segment.GetFIN() ? 1 : 0);
		reset->acknowledgementNumber = segment.sequenceNumber + taken;
		reset->SetACK(true);
	}
	auto ip = std::make_unique<IP_Packet>(std::move(reset));
	ip->sourceIP = packet.destinationIP;
	ip->destinationIP = dhcpServer.GuestIP();
	QueueFrame(std::move(ip), ETHERTYPE_IPV4);
}

bool SocketAdapter::QueueFrame(std::unique_ptr<Payload> payload, std::uint16_t etherType)
{
	EthFrame eth(std::move(payload));
	eth.destinationMAC = GuestMac();
	eth.sourceMAC = INTERNAL_SERVER_MAC;
	eth.etherType = etherType;
	// The frame gets a buffer of its own, since the receive thread reads it after the guest's
	// frame is gone. Called only on the sending side, so the queue has a single producer.
	auto frame = std::make_unique<NetFrameBuffer>();
	if (!eth.WriteTo(*frame))
		return false;
	m_frames.Push(std::move(frame));
	return true;
}

void SocketAdapter::AddSession(BaseSession* session, const IP_Address& destination)
{
	// Insert comes last, because the receive thread can poll the session from then on and reads
	// sourceIP for its packets. Callers send only afterwards: a session that closes during its
	// first Send must already have its handler and its table entry.
	session->AddClosedHandler([this](BaseSession* closed) { SessionClosed(closed); });
	session->destIP = destination;
	session->sourceIP = dhcpServer.GuestIP();
	m_connections.Insert(session->key, session);
}

void SocketAdapter::SessionClosed(BaseSession* session)
{
	// Whoever removes the entry also queues the session; a second close finds nothing and returns,
	// so no session is queued twice.
	if (!m_connections.Erase(session->key))
		return;
	// The session may still be read after this, as only the thread running here empties the queue
	// it was put on.
	QueueForDeletion(session);
	switch (session->key.protocol)
	{
		case IP::IP_PROTOCOL_ICMP:
		case IP_PROTOCOL_IGMP:
			Logging::InfoPrintf("DEV9: Socket: Closed Dead ICMP Connection");
			break;
		case IP::IP_PROTOCOL_TCP:
			Logging::InfoPrintf("DEV9: Socket: Closed Dead TCP Connection to %d", session->key.destinationPort);
			break;
		case IP::IP_PROTOCOL_UDP:
			Logging::InfoPrintf("DEV9: Socket: Closed Dead UDP Connection to %d", session->key.destinationPort);
			break;
		default:
			Logging::InfoPrintf("DEV9: Socket: Closed Dead Unk Connection");
			break;
	}
}

void SocketAdapter::FixedPortClosed(BaseSession* session)
{
	if (!m_connections.Erase(session->key))
		return;
	// A fixed port has a second index to leave. Once it is out of m_fixedPorts, the next datagram
	// from this guest port binds a new one.
	const std::uint16_t port = static_cast<Sessions::UDP_FixedPort*>(session)->Port();
	{
		std::unique_lock lock(m_fixedPortLock);
		m_fixedPorts.erase(port);
	}
	QueueForDeletion(session);
	Logging::InfoPrintf("DEV9: Socket: Unbound fixed port %d", port);
}

void SocketAdapter::QueueForDeletion(BaseSession* session)
{
	// Sorted by the closing thread and not by session type. Each thread then deletes what it
	// closed itself, once it is out of the session's code.
	std::lock_guard lock(m_deleteLock);
	(std::this_thread::get_id() == m_sendThread ? m_sendDeleteQueue : m_recvDeleteQueue).push_back(session);
}

void SocketAdapter::DeleteQueued(std::vector<BaseSession*>& queue, std::mutex& otherThread)
{
	std::vector<BaseSession*> doomed;
	{
		// The queue is emptied into a local list so that m_deleteLock is free before the wait for
		// the other mutex. The other thread can close a session while holding that mutex and needs
		// m_deleteLock to queue it; keeping both would deadlock. For the same reason a caller must
		// not hold its own session mutex here.
		std::lock_guard lock(m_deleteLock);
		doomed.swap(queue);
	}
	// The other thread may be inside one of these sessions until it lets go of its mutex.
	std::lock_guard lock(otherThread);
	DeleteSessions(doomed);
}

void SocketAdapter::DeleteSessions(std::vector<BaseSession*>& sessions)
{
	for (BaseSession* session : sessions)
		delete session;
	sessions.clear();
}

void SocketAdapter::reset()
{
	// Held so that recv cannot delete a session between finding it here and resetting it.
	std::lock_guard lock(m_sendMutex);
	const std::vector<BaseSession*> sessions = m_connections.Snapshot();
	Logging::VerbosePrintf("DEV9: Socket: Reset %d Connections", static_cast<int>(sessions.size()));
	for (BaseSession* session : sessions)
	{
		// Checked again for each one, since resetting a session can close it or others and take
		// them out of the table. Those closed here wait in the send queue until the next send.
		if (m_connections.Find(session->key) == session)
			session->Reset();
	}
}

void SocketAdapter::applySettings()
{
	bool automatic = false;
	const std::optional<HostAdapter> adapter = SelectHostAdapter(&automatic);
	// Open sessions and m_hostAddress stay as they are. Without an adapter a null goes in, which
	// is logged while the servers are still set up again.
	ReloadInternalServer(adapter ? &*adapter : nullptr, true, GuestIP, NetMask, RouterIP);
}

std::vector<AdapterEntry> SocketAdapter::ListHostAdapters()
{
	std::vector<AdapterEntry> entries;
	entries.push_back({Api, Host::TranslatedCopy("DEV9", AUTO_DEVICE), AUTO_DEVICE});
	// If the query fails, the list still offers the automatic choice.
	if (const std::optional<std::vector<HostAdapter>> adapters = HostAdapters::QueryAll(false))
	{
		for (const HostAdapter& adapter : *adapters)
		{
			if (adapter.loopback || !adapter.up)
				continue;
			// The name doubles as the identifier, as SelectHostAdapter looks the interface up by
			// it.
			entries.push_back({Api, adapter.name, adapter.name});
		}
	}
	return entries;
}

int SocketAdapter::SupportedOptions()
{
	// The address, mask and gateway are fixed by this back end, which hands them to
	// InitInternalServer with DHCP forced, so the settings page locks all four.
	return NET_OPTION_DHCP_FORCED | NET_OPTION_SETS_IP | NET_OPTION_SETS_MASK | NET_OPTION_SETS_GATEWAY;
}
