/*
 * Resolves the names of a guest's DNS query independently and joins the results into one reply.
 * HandleQuery filters the datagram and tries the hosts table before the resolver for each name;
 * both paths end in NameDone, and the last name to finish runs FinishQuery, which queues the reply
 * for TakeReply. The outstanding count covers a query from acceptance until its reply is taken or
 * dropped, and the destructor waits for it to reach zero. The hosts table has no lock, so Init
 * must not overlap HandleQuery.
 */
#include "core/DEV9/net/servers/InternalDNSServer.h"

#include "core/DEV9/net/packets/DNS/DNS_Packet.h"
#include "core/DEV9/net/servers/InternalServerAddress.h"

#include "core/Config/OlvixConfig.h"

#include "common/Logging.h"

#include <netdb.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::IP::UDP::DNS;

namespace
{
	// Marks a result slot without an address; FinishQuery turns it into a server failure.
	constexpr IP_Address NoAddress = {0, 0, 0, 0};
	constexpr IP_Address LocalHost = {127, 0, 0, 1};
	constexpr std::uint16_t ServerPort = 53;
	constexpr std::uint8_t RCodeServerFailure = 2;

	// Copies the four bytes in memory order, so that an address fits one atomic integer and a
	// reader cannot see half of an old one. The number itself has no meaning until Unpacked
	// reverses the copy.
	std::uint32_t Packed(const IP_Address& address)
	{
		std::uint32_t value;
		std::memcpy(&value, address.data(), 4);
		return value;
	}

	IP_Address Unpacked(std::uint32_t value)
	{
		IP_Address address;
		std::memcpy(address.data(), &value, 4);
		return address;
	}

	bool IsSafeToLookUp(const std::string& name)
	{
		if (name.size() > InternalDNSServer::MaxLookupNameLength)
			return false;
		for (const char c : name)
		{
			// The unsigned value matters: where char is signed, a byte such as 0xC3 would be
			// negative and be refused as a control character.
			const auto byte = static_cast<unsigned char>(c);
			if (byte < 0x20 || byte == 0x7F)
				return false;
		}
		return true;
	}
} // namespace

// One accepted query, alive until its last name is looked up. Every name has its own result
// slot, filled before any lookup starts and written only by that name's lookup.
struct InternalDNSServer::QueryState
{
	std::atomic<int> pending;
	std::vector<std::string> names;
	std::vector<IP_Address> results;
	std::unique_ptr<DNS_Packet> reply;
	std::uint16_t clientPort = 0;
};

InternalDNSServer::InternalDNSServer(std::function<void()> callback, std::unique_ptr<HostResolver> resolver)
	: m_callback(std::move(callback))
	, m_resolver(resolver ? std::move(resolver) : CreateSystemResolver())
	, m_adapterAddress(Packed(LocalHost))
{
}

InternalDNSServer::~InternalDNSServer()
{
	m_resolver->Shutdown();
	// A queued reply still counts as outstanding, so the loop has to take replies itself or it
	// would never end. It sleeps only when the queue is empty and a query is still unfinished.
	while (m_outstanding.load(std::memory_order_acquire) != 0)
	{
		if (!TakeReply())
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

void InternalDNSServer::Init(const HostAdapter* adapter)
{
	IP_Address address = LocalHost;
	if (std::optional<IP_Address> ipv4 = HostAdapters::AdapterIPv4(adapter))
		address = *ipv4;
	else
		Logging::InfoErrorPrintf("DEV9: Failed To Get Adapter IP");
	m_adapterAddress.store(Packed(address), std::memory_order_release);

	m_hosts.clear();
	for (const auto& entry : CurrentConfig.DEV9.EthHosts)
	{
		// When a name is listed twice, the last enabled entry wins.
		if (entry.Enabled)
			m_hosts[entry.Url] = entry.Address;
	}
}

bool InternalDNSServer::HandleQuery(UDP_Packet& datagram)
{
	std::vector<std::uint8_t> scratch;
	const std::span<const std::uint8_t> bytes = PayloadBytes(*datagram.GetPayload(), scratch);
	std::unique_ptr<DNS_Packet> query = DNS_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
	if (!query)
	{
		Logging::InfoErrorPrintf("DEV9: DNS: Dropped a malformed query of %zu bytes", bytes.size());
		return true;
	}

	// Only standard queries (opcode 0) are answered, and a packet with QR set is itself a
	// response.
	if (query->GetOPCode() != 0 || query->questions.empty() || query->GetQR())
	{
		Logging::InfoErrorPrintf("DEV9: Unexpected DNS OPCode, Code: %s", std::to_string(query->GetOPCode()).c_str());
		return true;
	}

	std::vector<std::string> names;
	for (const DNS_QuestionEntry& question : query->questions)
	{
		if (question.type == DNS_TYPE_A && question.entryClass == DNS_CLASS_IN)
			names.push_back(question.name);
		else
			Logging::InfoErrorPrintf("DEV9: Unexpected question type of class, T: %d C: %d", question.type, question.entryClass);
	}
	if (names.empty())
		return true;
	if (query->GetTC())
	{
		Logging::InfoErrorPrintf("DEV9: Truncated DNS packet Not Supported");
		return true;
	}

	auto reply = std::make_unique<DNS_Packet>();
	reply->id = query->id;
	reply->SetQR(true);
	reply->SetRD(true);
	reply->SetRA(true);
	reply->questions = query->questions;

	auto* state = new QueryState();
	// The full count is set before the first lookup, because a hosts match completes inside the
	// loop below. With two names and the first in the table, the count drops from 2 to 1 and the
	// query stays open for the second. Relaxed order is enough while no other thread knows the
	// state.
	state->pending.store(static_cast<int>(names.size()), std::memory_order_relaxed);
	state->results.assign(names.size(), NoAddress);
	state->names = std::move(names);
	state->reply = std::move(reply);
	state->clientPort = datagram.sourcePort;
	m_outstanding.fetch_add(1, std::memory_order_acq_rel);

	// Any lookup may finish the query and free the state, so the count is taken first.
	const std::size_t count = state->names.size();
	for (std::size_t i = 0; i < count; i++)
	{
		if (!LookupHosts(i, state))
			LookupHost(i, state);
	}
	return true;
}

bool InternalDNSServer::LookupHosts(std::size_t index, QueryState* state)
{
	// Lowercases a copy, so that the answer repeats the name as the guest spelled it.
	std::string lower = state->names[index];
	for (char& c : lower)
	{
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
	}
	const auto found = m_hosts.find(lower);
	if (found == m_hosts.end())
		return false;
	state->results[index] = found->second;
	Logging::InfoPrintf("DEV9: DNS: %s found in hosts", lower.c_str());
	NameDone(state);
	return true;
}

void InternalDNSServer::LookupHost(std::size_t index, QueryState* state)
{
	const std::string& name = state->names[index];
	// A refused name must still be counted down, or its query would never finish; its slot stays
	// 0.0.0.0. The log line comes first because NameDone may free the state that holds the name.
	if (!IsSafeToLookUp(name))
	{
		Logging::InfoErrorPrintf("DEV9: Internal DNS refused to look up a name of %zu bytes with control characters or too long", name.size());
		NameDone(state);
		return;
	}
	m_resolver->Start(name, [this, index, state](int code, const IP_Address* address) {
		LookupCompleted(code, address, index, state);
	});
}

void InternalDNSServer::LookupCompleted(int code, const IP_Address* address, std::size_t index, QueryState* state)
{
	// Success without an address is turned into a failure, so the null pointer is not read below.
	if (code == 0 && !address)
		code = -1;
	if (code == 0)
		state->results[index] = *address;
	else if (code == EAI_NONAME || code == EAI_AGAIN)
		Logging::InfoErrorPrintf("DEV9: Internal DNS failed to find host %s", state->names[index].c_str());
	else
	{
		Logging::InfoErrorPrintf("DEV9: Internal DNS failed to find host %s", state->names[index].c_str());
		Logging::InfoErrorPrintf("DEV9: with unexpected error code %d", code);
	}
	NameDone(state);
}

void InternalDNSServer::NameDone(QueryState* state)
{
	// The thread that takes the count to 0 finishes the query, once; acquire-release makes every
	// other lookup's result visible to it.
	if (state->pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
		FinishQuery(state);
}

void InternalDNSServer::FinishQuery(QueryState* state)
{
	std::unique_ptr<DNS_Packet> reply = std::move(state->reply);
	const IP_Address adapterAddress = Unpacked(m_adapterAddress.load(std::memory_order_acquire));
	for (std::size_t i = 0; i < state->names.size(); i++)
	{
		IP_Address address = state->results[i];
		if (address == LocalHost)
			address = adapterAddress;
		if (address != NoAddress)
		{
			reply->answers.emplace_back(state->names[i], DNS_TYPE_A, DNS_CLASS_IN,
				std::vector<std::uint8_t>(address.begin(), address.end()), AnswerTimeToLive);
		}
		else
			reply->SetRCode(RCodeServerFailure);
	}
	const std::uint16_t clientPort = state->clientPort;
	delete state;

	// A dropped reply never reaches TakeReply, so its count is given back here.
	if (reply->Length() > MaxReplyLength)
	{
		Logging::InfoErrorPrintf("DEV9: Generated DNS response too large, dropping");
		m_outstanding.fetch_sub(1, std::memory_order_acq_rel);
		return;
	}
	auto udp = std::make_unique<UDP_Packet>(std::move(reply));
	udp->sourcePort = ServerPort;
	udp->destinationPort = clientPort;
	// Queued before the callback runs, so a callback that takes replies can find this one.
	m_replies.Push(std::move(udp));
	m_callback();
}

std::unique_ptr<IP_Payload> InternalDNSServer::TakeReply()
{
	std::optional<std::unique_ptr<IP_Payload>> reply = m_replies.Pop();
	if (!reply)
		return nullptr;
	m_outstanding.fetch_sub(1, std::memory_order_acq_rel);
	return std::move(*reply);
}
