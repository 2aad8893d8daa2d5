#pragma once

#include "core/DEV9/net/HostAdapters.h"
#include "core/DEV9/net/HostResolver.h"
#include "core/DEV9/net/packets/IP/IP_Payload.h"
#include "core/DEV9/net/packets/IP/UDP_Packet.h"
#include "core/DEV9/net/sessions/ReplyQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

// Answers the guest's A-record questions sent to the virtual router on port 53: from the hosts
// table of the settings ("DEV9/Eth/Hosts") when the name is listed there, otherwise through the
// host's resolver. Lookups finish on the resolver's threads; the last lookup of a query finishes
// it and queues the reply.
class InternalDNSServer
{
public:
	static constexpr std::uint32_t AnswerTimeToLive = 10800;
	// Replies longer than this are dropped.
	static constexpr int MaxReplyLength = 512;
	// Longer names, and names holding control bytes, are not handed to the host's resolver.
	static constexpr std::size_t MaxLookupNameLength = 253;

	// callback runs after each queued reply, on the thread that queued it. Without a resolver the
	// system's is used.
	explicit InternalDNSServer(std::function<void()> callback, std::unique_ptr<HostResolver> resolver = nullptr);
	// Stops new lookups, calls off waiting ones and waits for running ones, then drops the
	// replies nobody took.
	~InternalDNSServer();

	InternalDNSServer(const InternalDNSServer&) = delete;
	InternalDNSServer& operator=(const InternalDNSServer&) = delete;

	// Takes the host adapter's address (answers of 127.0.0.1 become it) and rebuilds the hosts
	// table from the settings.
	void Init(const HostAdapter* adapter);

	// Answers a datagram the guest sent to port 53; it is consumed whether answered or not.
	bool HandleQuery(PacketReader::IP::UDP::UDP_Packet& datagram);

	// The oldest queued reply (a UDP datagram from port 53), or null.
	std::unique_ptr<PacketReader::IP::IP_Payload> TakeReply();

	// Queries accepted whose reply has been neither taken nor dropped.
	int Outstanding() const { return m_outstanding.load(std::memory_order_acquire); }

private:
	struct QueryState;

	bool LookupHosts(std::size_t index, QueryState* state);
	void LookupHost(std::size_t index, QueryState* state);
	void LookupCompleted(int code, const PacketReader::IP_Address* address, std::size_t index, QueryState* state);
	void NameDone(QueryState* state);
	void FinishQuery(QueryState* state);

	std::function<void()> m_callback;
	std::unique_ptr<HostResolver> m_resolver;
	// Read by lookups that finish on other threads while Init may change it.
	std::atomic<std::uint32_t> m_adapterAddress;
	std::unordered_map<std::string, PacketReader::IP_Address> m_hosts;
	std::atomic<int> m_outstanding{0};
	ReplyQueue<std::unique_ptr<PacketReader::IP::IP_Payload>> m_replies;
};
