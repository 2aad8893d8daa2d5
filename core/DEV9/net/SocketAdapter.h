#pragma once

#include "core/DEV9/net/NetAdapter.h"
#include "core/DEV9/net/packets/NetBytes.h"
#include "core/DEV9/net/sessions/ConnectionKey.h"
#include "core/DEV9/net/sessions/ConnectionTable.h"
#include "core/DEV9/net/sessions/ReplyQueue.h"
#include "core/DEV9/net/sessions/SessionServices.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace PacketReader::IP
{
	class IP_Packet;
}

namespace PacketReader::IP::TCP
{
	class TCP_Packet;
}

namespace Sessions
{
	class BaseSession;
	class UDP_FixedPort;
} // namespace Sessions

// The host back end that needs no raw access to a host network device: it plays the router of a
// small private network (the guest at 192.0.2.100/24, the router at 192.0.2.1), answers the
// guest's ARP with the router's MAC, hands the guest its address through the internal DHCP server,
// and turns the guest's ICMP echoes, TCP connections and UDP datagrams into host socket sessions,
// one per connection. Construction chooses the host interface named by "EthDevice" ("Auto": the
// first one with an address, a name server and a gateway) and takes the guest MAC's last two bytes
// from the host interface's.
//
// send runs on the thread that made the adapter, recv on the net core's receive thread. A session
// that closes is taken out of the table at once and deleted later by the thread it closed on, at
// a moment the other thread cannot be using it: send deletes under the receive mutex, recv under
// the send mutex.
class SocketAdapter final : public NetAdapter
{
public:
	static constexpr int Api = 4;
	static constexpr PacketReader::IP_Address GuestIP = {192, 0, 2, 100};
	static constexpr PacketReader::IP_Address NetMask = {255, 255, 255, 0};
	static constexpr PacketReader::IP_Address RouterIP = {192, 0, 2, 1};
	// Every new TCP or UDP session holds a host socket: past this many live sessions a guest SYN
	// is answered with a reset and a datagram is dropped.
	static constexpr std::size_t MaxSessions = 1024;

	// services: the host's sockets, clock and echo service that the sessions use.
	explicit SocketAdapter(const Sessions::SessionServices& services = Sessions::SessionServices::System());
	~SocketAdapter() override;

	bool recvWaits() override { return false; }
	bool isReady() override { return m_initialised; }
	bool recv(NetFrameBuffer* frame) override;
	bool send(NetFrameBuffer* frame) override;
	void reset() override;
	void applySettings() override;

	// The chosen host interface's IPv4 address that sessions bind to; 0.0.0.0 for "Auto".
	const PacketReader::IP_Address& HostAddress() const { return m_hostAddress; }
	// Sessions in the table (a fixed port and each of its children count once each).
	std::size_t SessionCount() const { return m_connections.Size(); }

	// "Auto" first, then every host interface that is up and is not the loopback.
	static std::vector<AdapterEntry> ListHostAdapters();
	// DHCP forced on, the guest address, mask and gateway all set by this back end.
	static int SupportedOptions();

private:
	using Packet = PacketReader::IP::IP_Packet;

	bool SendArp(const std::uint8_t* data, int length);
	bool SendIP(Packet& packet);
	bool SendICMP(Sessions::ConnectionKey key, Packet& packet);
	bool SendTCP(Sessions::ConnectionKey key, Packet& packet);
	bool SendUDP(Sessions::ConnectionKey key, Packet& packet);

	// A reset for a guest segment no session will take, queued for the guest.
	void RefuseSegment(const Packet& packet, const PacketReader::IP::TCP::TCP_Packet& segment);
	// Wraps the payload for the guest and queues the frame; false when it does not fit one.
	bool QueueFrame(std::unique_ptr<PacketReader::Payload> payload, std::uint16_t etherType);

	// Gives a new session the closed handler, its addresses and its place in the table.
	void AddSession(Sessions::BaseSession* session, const PacketReader::IP_Address& destination);
	bool PollSessions(NetFrameBuffer* frame);
	// Deletes the queue's sessions while holding the other thread's mutex.
	void DeleteQueued(std::vector<Sessions::BaseSession*>& queue, std::mutex& otherThread);
	void SessionClosed(Sessions::BaseSession* session);
	void FixedPortClosed(Sessions::BaseSession* session);
	void QueueForDeletion(Sessions::BaseSession* session);
	static void DeleteSessions(std::vector<Sessions::BaseSession*>& sessions);

	Sessions::SessionServices m_services;
	PacketReader::IP_Address m_hostAddress{};
	bool m_initialised = false;
	// The thread that made the adapter, which the system later calls send on.
	std::thread::id m_sendThread;

	// Frames the adapter made itself (ARP answers, refusals): filled by send, emptied by recv.
	ReplyQueue<std::unique_ptr<NetFrameBuffer>> m_frames;
	// Owns every session in it.
	Sessions::ConnectionTable m_connections;
	std::shared_mutex m_fixedPortLock;
	std::unordered_map<std::uint16_t, Sessions::UDP_FixedPort*> m_fixedPorts;

	// Sessions closed on the send thread (deleted by send) and on any other (deleted by recv);
	// the lock only guards the lists.
	std::mutex m_deleteLock;
	std::vector<Sessions::BaseSession*> m_sendDeleteQueue;
	std::vector<Sessions::BaseSession*> m_recvDeleteQueue;

	// Held while recv polls the sessions, and by send while it deletes.
	std::mutex m_receiveMutex;
	// Held while a guest packet is dispatched to a session, and by recv while it deletes.
	std::mutex m_sendMutex;
};
