/*
 * Answers the guest's DHCP requests inside the emulator, without a real server. Init works out the
 * guest's address plan from overrides, settings and the host adapter, and must run before requests
 * are handled. HandleRequest parses a datagram, compares the guest's wishes with that plan, builds
 * a reply and queues it, then runs the callback. TakeReply hands queued replies out one at a time.
 * The plan is fixed by Init alone: a differing request is logged but does not change the offered
 * addresses.
 */
#include "core/DEV9/net/servers/InternalDHCPServer.h"

#include "core/DEV9/net/packets/DHCP/DHCP_Options.h"
#include "core/DEV9/net/packets/DHCP/DHCP_Packet.h"
#include "core/DEV9/net/servers/InternalServerAddress.h"

#include "core/Config/OlvixConfig.h"

#include "common/Logging.h"

#include <algorithm>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::IP::UDP::DHCP;

namespace
{
	// Stands for "not set" throughout: overrides with this value are ignored, and a gateway or DNS
	// server with it is left out of replies.
	constexpr IP_Address NoAddress = {0, 0, 0, 0};
	constexpr std::uint16_t ServerPort = 67;
	constexpr std::uint16_t ClientPort = 68;
	constexpr const char* DomainName = "OLVIX";

	// Values of ModeDNS1 and ModeDNS2.
	constexpr std::int32_t DnsManual = 0;
	constexpr std::int32_t DnsAuto = 1;
	constexpr std::int32_t DnsInternal = 2;

	std::optional<IP_Address> MaskOfPrefix(int prefixLength)
	{
		if (prefixLength < 0 || prefixLength > 32)
			return std::nullopt;
		// Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. Prefix 24
		// shifts by 8 and gives 0xFFFFFF00, which is split into 255.255.255.0.
		const std::uint32_t bits = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
		return IP_Address{static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
			static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
	}

	template <typename Option>
	const Option& As(const BaseOption& option)
	{
		// Unchecked cast: the option's code must already have been matched to the class named
		// here.
		return static_cast<const Option&>(option);
	}
} // namespace

IP_Address HostAdapterIPv4(const HostAdapter* adapter)
{
	return HostAdapters::AdapterIPv4(adapter).value_or(NoAddress);
}

InternalDHCPServer::InternalDHCPServer(std::function<void()> callback)
	: m_callback(std::move(callback))
{
}

InternalDHCPServer::~InternalDHCPServer()
{
	// A push may still be finishing on another thread; its node becomes ready shortly.
	while (TakeReply())
		;
}

void InternalDHCPServer::Init(const HostAdapter* adapter, const IP_Address& ipOverride, const IP_Address& maskOverride,
	const IP_Address& gatewayOverride)
{
	const auto& settings = CurrentConfig.DEV9;
	// Everything is cleared first, so a second Init cannot keep values from an earlier adapter or
	// earlier settings.
	m_netmask = m_gateway = m_broadcast = m_dns1 = m_dns2 = NoAddress;

	m_ps2IP = ipOverride != NoAddress ? ipOverride : settings.PS2IP;

	// The override wins over the manual mask, and the manual mask is used only when AutoMask is
	// off. Otherwise the prefix of the adapter's first unicast address decides, and without one
	// the mask stays zero.
	if (maskOverride != NoAddress || !settings.AutoMask)
		m_netmask = maskOverride != NoAddress ? maskOverride : settings.Mask;
	else if (adapter && !adapter->unicast.empty())
		m_netmask = MaskOfPrefix(adapter->unicast.front().prefixLength).value_or(NoAddress);

	if (gatewayOverride != NoAddress)
		m_gateway = gatewayOverride;
	else if (settings.AutoGateway)
	{
		// Only the first gateway of the adapter is used; with none, the router option is left out
		// of replies.
		const std::vector<IP_Address> gateways = HostAdapters::AdapterGateways(adapter);
		if (!gateways.empty())
			m_gateway = gateways.front();
	}
	else
		m_gateway = settings.Gateway;

	// Auto mode yields NoAddress here as a placeholder, so ResolveAutoDNS has to run after both
	// picks.
	auto pick = [](std::int32_t mode, const IP_Address& manual) {
		return mode == DnsInternal ? INTERNAL_SERVER_IP : mode == DnsManual ? manual : NoAddress;
	};
	m_dns1 = pick(settings.ModeDNS1, settings.DNS1);
	m_dns2 = pick(settings.ModeDNS2, settings.DNS2);
	ResolveAutoDNS(HostAdapters::AdapterDnsServers(adapter), settings.ModeDNS1 == DnsAuto, settings.ModeDNS2 == DnsAuto);

	if (m_netmask != NoAddress)
	{
		for (std::size_t i = 0; i < 4; i++)
			m_broadcast[i] = static_cast<std::uint8_t>(m_ps2IP[i] | ~m_netmask[i]);
	}
}

// Fills only the slots in auto mode from the host's servers. With both in auto, the first two
// servers go to DNS1 and DNS2 in order, and a lone server leaves DNS2 empty.
void InternalDHCPServer::ResolveAutoDNS(const std::vector<IP_Address>& servers, bool autoDns1, bool autoDns2)
{
	if (autoDns1 && !servers.empty())
	{
		m_dns1 = servers[0];
		if (autoDns2 && servers.size() >= 2)
			m_dns2 = servers[1];
	}
	else if (!autoDns1 && autoDns2 && !servers.empty())
	{
		// With DNS1 fixed, DNS2 takes the host's second server, or the only one if there is just
		// one.
		m_dns2 = servers.size() == 1 ? servers[0] : servers[1];
	}

	// HandleRequest sends no DNS option when DNS1 is zero, so a DNS2 standing alone would never
	// reach the guest unless moved up.
	if (m_dns1 == NoAddress && m_dns2 != NoAddress)
	{
		Logging::InfoErrorPrintf("DHCP: DNS1 is zero, but DNS2 is valid, using DNS2 as DNS1");
		m_dns1 = m_dns2;
		m_dns2 = NoAddress;
	}
}

// Every path returns true, including malformed and release messages, which produce no reply and no
// callback.
bool InternalDHCPServer::HandleRequest(UDP_Packet& datagram)
{
	std::vector<std::uint8_t> scratch;
	const std::span<const std::uint8_t> bytes = PayloadBytes(*datagram.GetPayload(), scratch);
	std::unique_ptr<DHCP_Packet> request = DHCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
	if (!request)
	{
		Logging::InfoErrorPrintf("DEV9: DHCP: Dropped a malformed request of %zu bytes", bytes.size());
		return true;
	}

	std::uint8_t messageType = 0;
	std::uint32_t leaseTime = DefaultLeaseSeconds;
	std::string requestList;
	// Options are read in full before the reply is built, so their order in the request does not
	// matter. A repeated option overwrites the value of the earlier one.
	for (const auto& option : request->options)
	{
		switch (option->Code())
		{
			case DHCP_OPTION_SUBNET:
				if (As<DHCPopSubnet>(*option).address != m_netmask)
					Logging::InfoErrorPrintf("DHCP: SubnetMask missmatch");
				break;
			case DHCP_OPTION_ROUTER:
			{
				const std::vector<IP_Address>& routers = As<DHCPopRouter>(*option).Addresses();
				if (routers.size() != 1)
					Logging::InfoErrorPrintf("DHCP: Routers count missmatch");
				if (!routers.empty() && routers[0] != m_gateway)
					Logging::InfoErrorPrintf("DHCP: RouterIP missmatch");
				break;
			}
			case DHCP_OPTION_DNS:
			{
				const std::vector<IP_Address>& servers = As<DHCPopDNS>(*option).Addresses();
				if (!servers.empty() || m_dns1 != NoAddress)
				{
					// Two servers match only if DNS2 is set, and one server only if DNS1 is set
					// alone. An empty list with no DNS configured never gets this far.
					const bool countMatches = (servers.size() == 2 && m_dns2 != NoAddress) ||
											  (servers.size() == 1 && m_dns1 != NoAddress && m_dns2 == NoAddress);
					if (!countMatches)
						Logging::InfoErrorPrintf("DHCP: DNS count missmatch");
				}
				if ((!servers.empty() && servers[0] != m_dns1) || (servers.size() >= 2 && servers[1] != m_dns2))
					Logging::InfoErrorPrintf("DHCP: DNS missmatch");
				break;
			}
			case DHCP_OPTION_REQUESTED_IP:
				if (As<DHCPopREQIP>(*option).address != m_ps2IP)
					Logging::InfoErrorPrintf("DHCP: ReqIP missmatch");
				break;
			case DHCP_OPTION_SERVER_IP:
				if (As<DHCPopSERVIP>(*option).address != INTERNAL_SERVER_IP)
					Logging::InfoErrorPrintf("DHCP: ServIP missmatch");
				break;
			case DHCP_OPTION_LEASE_TIME:
				// The guest's wish is granted as it is; DefaultLeaseSeconds applies only when no
				// lease time was asked for.
				leaseTime = As<DHCPopIPLT>(*option).value;
				break;
			case DHCP_OPTION_MESSAGE_TYPE:
				messageType = As<DHCPopMSG>(*option).value;
				break;
			case DHCP_OPTION_REQUEST_LIST:
				requestList = As<DHCPopREQLIST>(*option).Value();
				break;
			case DHCP_OPTION_MAX_MESSAGE_SIZE:
				// The reply must fit the frame record and an Ethernet frame, whatever the guest asks.
				m_maxMessageSize = std::clamp(As<DHCPopMMSGS>(*option).value, MinMessageSize, MaxMessageSize);
				break;
			case DHCP_OPTION_NOP:
			case DHCP_OPTION_HOST_NAME:
			case DHCP_OPTION_MESSAGE_STRING:
			case DHCP_OPTION_CLASS_ID:
			case DHCP_OPTION_CLIENT_ID:
			case DHCP_OPTION_END:
				break;
			default:
				Logging::InfoErrorPrintf("DHCP: Got Unhandled Option %d", option->Code());
				break;
		}
	}

	// A release expects no answer, and since the address is fixed there is no lease record to
	// free.
	if (messageType == DHCP_RELEASE)
		return true;

	auto reply = std::make_unique<DHCP_Packet>();
	reply->op = 2;
	reply->hardwareType = request->hardwareType;
	reply->hardwareAddressLength = request->hardwareAddressLength;
	// The client matches replies to its request by this ID, so it must be echoed unchanged.
	reply->transactionID = request->transactionID;
	reply->yourIP = m_ps2IP;
	reply->serverIP = INTERNAL_SERVER_IP;
	std::copy(request->clientHardwareAddress, request->clientHardwareAddress + 6, reply->clientHardwareAddress);
	reply->magicCookie = request->magicCookie;

	if (messageType == DHCP_DISCOVER || messageType == DHCP_REQUEST)
	{
		reply->options.push_back(std::make_unique<DHCPopMSG>(messageType == DHCP_DISCOVER ? DHCP_OFFER : DHCP_ACK));
		// Answers follow the order of the guest's list. Without a list, an offer or ACK carries
		// just the message type, lease time, server address and end marker.
		for (const char requested : requestList)
		{
			const std::uint8_t code = static_cast<std::uint8_t>(requested);
			switch (code)
			{
				case DHCP_OPTION_SUBNET:
					reply->options.push_back(std::make_unique<DHCPopSubnet>(m_netmask));
					break;
				case DHCP_OPTION_ROUTER:
					if (m_gateway != NoAddress)
						reply->options.push_back(std::make_unique<DHCPopRouter>(std::vector<IP_Address>{m_gateway}));
					break;
				case DHCP_OPTION_DNS:
					if (m_dns1 != NoAddress)
					{
						std::vector<IP_Address> servers{m_dns1};
						if (m_dns2 != NoAddress)
							servers.push_back(m_dns2);
						reply->options.push_back(std::make_unique<DHCPopDNS>(std::move(servers)));
					}
					break;
				case DHCP_OPTION_DNS_NAME:
					reply->options.push_back(std::make_unique<DHCPopDnsName>(DomainName));
					break;
				case DHCP_OPTION_BROADCAST_IP:
					reply->options.push_back(std::make_unique<DHCPopBCIP>(m_broadcast));
					break;
				case DHCP_OPTION_REQUESTED_IP:
					reply->options.push_back(std::make_unique<DHCPopREQIP>(m_ps2IP));
					break;
				// Both are sent whether requested or not, so adding them here would duplicate
				// them.
				case DHCP_OPTION_MESSAGE_TYPE:
				case DHCP_OPTION_SERVER_IP:
					break;
				default:
					Logging::InfoErrorPrintf("DHCP: Got Unhandled Request %d", code);
					break;
			}
		}
		reply->options.push_back(std::make_unique<DHCPopIPLT>(leaseTime));
	}
	reply->options.push_back(std::make_unique<DHCPopSERVIP>(INTERNAL_SERVER_IP));
	// The end marker closes the option list, so any new option must be pushed before it.
	reply->options.push_back(std::make_unique<DHCPopEND>());
	reply->maxLength = m_maxMessageSize;

	auto udp = std::make_unique<UDP_Packet>(std::move(reply));
	udp->sourcePort = ServerPort;
	udp->destinationPort = ClientPort;
	// The reply must be queued before the callback runs, so that a TakeReply prompted by it finds
	// the packet.
	m_replies.Push(std::move(udp));
	m_callback();
	return true;
}

std::unique_ptr<IP_Payload> InternalDHCPServer::TakeReply()
{
	// An empty queue gives null, which is also what ends the draining loop in the destructor.
	// Ownership of a reply passes to the caller.
	std::optional<std::unique_ptr<IP_Payload>> reply = m_replies.Pop();
	return reply ? std::move(*reply) : nullptr;
}
