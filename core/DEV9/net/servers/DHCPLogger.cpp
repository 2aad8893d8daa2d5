/*
 * Turns the payload of a UDP datagram into readable DHCP log lines. Log parses the bytes into a
 * DHCP_Packet, prints the fixed header fields and then walks the options, choosing by option code
 * how each value is cast and formatted. The file's helpers turn addresses and raw bytes into text,
 * and the two name functions translate numeric codes, with a fallback for values they do not know.
 * The only state is the host address given at construction, so calls to Log do not depend on one
 * another.
 */
#include "core/DEV9/net/servers/DHCPLogger.h"

#include "core/DEV9/net/packets/DHCP/DHCP_Options.h"
#include "core/DEV9/net/packets/DHCP/DHCP_Packet.h"

#include "common/Logging.h"

#include <string>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP::UDP::DHCP;

namespace
{
	std::string AddressText(const IP_Address& address)
	{
		char text[16];
		std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
		return text;
	}

	// Bytes as "%.2X:" joined, without the last colon.
	std::string HexBytes(const std::uint8_t* bytes, std::size_t count)
	{
		std::string text;
		for (std::size_t i = 0; i < count; i++)
		{
			// Two hex digits, the colon and the terminator make four bytes. The bytes 0x00 and
			// 0x1A become "00:1A:" and lose the last colon after the loop.
			char part[4];
			std::snprintf(part, sizeof(part), "%.2X:", bytes[i]);
			text += part;
		}
		// With no bytes there is no colon to remove, and pop_back on an empty string would be
		// undefined.
		if (!text.empty())
			text.pop_back();
		return text;
	}

	const char* TrueFalse(bool value)
	{
		return value ? "True" : "False";
	}

	// Both formats are passed on as they are: countFormat must take exactly one int and itemFormat
	// exactly one C string. An empty list still prints its count of 0.
	void LogAddresses(const char* countFormat, const char* itemFormat, const std::vector<IP_Address>& addresses)
	{
		Logging::InfoPrintf(countFormat, static_cast<int>(addresses.size()));
		for (const IP_Address& address : addresses)
			Logging::InfoPrintf(itemFormat, AddressText(address).c_str());
	}

	template <typename Option>
	const Option& As(const IP::BaseOption& option)
	{
		// The cast is unchecked. A caller must first match the option's Code() to the class it
		// names, as the case labels in Log do; a wrong pairing is undefined behaviour.
		return static_cast<const Option&>(option);
	}
} // namespace

DHCPLogger::DHCPLogger(const IP_Address& hostIP)
	: m_hostIP(hostIP)
{
}

// Names both the options present in a packet and the codes inside a request list. The result is a
// string literal, so it is never null, needs no freeing and can go straight into a "%s".
const char* DHCPLogger::OptionName(std::uint8_t code)
{
	switch (code)
	{
		case DHCP_OPTION_NOP: return "Nop";
		case DHCP_OPTION_SUBNET: return "Subnet";
		case DHCP_OPTION_ROUTER: return "Routers";
		case DHCP_OPTION_DNS: return "DNS";
		case DHCP_OPTION_HOST_NAME: return "Host Name";
		case DHCP_OPTION_DNS_NAME: return "DNS Name";
		case DHCP_OPTION_BROADCAST_IP: return "Broadcast IP";
		case DHCP_OPTION_NETBIOS_TYPE: return "NetBIOS Type";
		case DHCP_OPTION_REQUESTED_IP: return "Requested IP";
		case DHCP_OPTION_LEASE_TIME: return "IP Lease Time";
		case DHCP_OPTION_MESSAGE_TYPE: return "Message Type";
		case DHCP_OPTION_SERVER_IP: return "Server IP";
		case DHCP_OPTION_REQUEST_LIST: return "Request List";
		case DHCP_OPTION_MESSAGE_STRING: return "Message String";
		case DHCP_OPTION_MAX_MESSAGE_SIZE: return "Max Message Size";
		case DHCP_OPTION_RENEWAL_TIME: return "Renewal Time T1";
		case DHCP_OPTION_REBINDING_TIME: return "Rebinding Time T2";
		case DHCP_OPTION_CLASS_ID: return "Class ID";
		case DHCP_OPTION_CLIENT_ID: return "Client ID";
		case DHCP_OPTION_END: return "End";
		default: return "Unknown";
	}
}

// Translates the value carried by the message type option, not an option code; the two number
// ranges overlap, so the functions must not be swapped.
const char* DHCPLogger::MessageTypeName(std::uint8_t type)
{
	switch (type)
	{
		case DHCP_DISCOVER: return "DHCP Discover";
		case DHCP_OFFER: return "DHCP Offer";
		case DHCP_REQUEST: return "DHCP Request";
		case DHCP_DECLINE: return "DHCP Decline";
		case DHCP_ACK: return "DHCP ACK";
		case DHCP_NACK: return "DHCP NACK";
		case DHCP_RELEASE: return "DHCP Release";
		case DHCP_INFORM: return "DHCP Inform";
		default: return "Unknown";
	}
}

void DHCPLogger::Log(IP::UDP::UDP_Packet& datagram) const
{
	// Declared here and not in a narrower scope because bytes may be a view into it, and bytes is
	// still used for the size in the error line.
	std::vector<std::uint8_t> scratch;
	const std::span<const std::uint8_t> bytes = PayloadBytes(*datagram.GetPayload(), scratch);
	std::unique_ptr<DHCP_Packet> packet = DHCP_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
	// Printed before the parse result is tested, so a malformed datagram also shows which host
	// address was in use.
	Logging::InfoPrintf("DEV9: DHCP: Host PC IP is %s", AddressText(m_hostIP).c_str());
	if (!packet)
	{
		Logging::InfoErrorPrintf("DEV9: DHCP: Malformed packet of %zu bytes", bytes.size());
		return;
	}

	// The number follows the name, so a value shown as "Unknown" can still be identified. The
	// hardware type below works the same way.
	Logging::InfoPrintf("DEV9: DHCP: Op %s (%i)", packet->op == 1 ? "Request" : packet->op == 2 ? "Reply" : "Unknown", packet->op);
	Logging::InfoPrintf("DEV9: DHCP: Hardware Type %s (%i)",
		packet->hardwareType == 1 ? "Ethernet" : packet->hardwareType == 6 ? "IEEE 802" : "Unknown", packet->hardwareType);
	Logging::InfoPrintf("DEV9: DHCP: Hardware Address Length %i", packet->hardwareAddressLength);
	Logging::InfoPrintf("DEV9: DHCP: Hops %i", packet->hops);
	// Printed as a signed number: an ID with its top bit set comes out negative, so 0xFFFFFFFF
	// reads as -1.
	Logging::InfoPrintf("DEV9: DHCP: Transaction ID %i", static_cast<int>(packet->transactionID));
	Logging::InfoPrintf("DEV9: DHCP: Seconds %i", packet->seconds);
	Logging::InfoPrintf("DEV9: DHCP: Flags 0x%.4X", packet->flags);
	Logging::InfoPrintf("DEV9: DHCP: Client IP %s", AddressText(packet->clientIP).c_str());
	Logging::InfoPrintf("DEV9: DHCP: Your IP %s", AddressText(packet->yourIP).c_str());
	Logging::InfoPrintf("DEV9: DHCP: Server IP %s", AddressText(packet->serverIP).c_str());
	Logging::InfoPrintf("DEV9: DHCP: Gateway IP %s", AddressText(packet->gatewayIP).c_str());
	// The length comes from the packet and may claim more than the 16 bytes the address field has,
	// so it is capped. An Ethernet length of 6 prints six bytes, while a claimed 200 prints 16.
	Logging::InfoPrintf("DEV9: DHCP: Client Hardware Address %s",
		HexBytes(packet->clientHardwareAddress, std::min<std::size_t>(packet->hardwareAddressLength, 16)).c_str());
	Logging::InfoPrintf("DEV9: DHCP: Magic Cookie 0x%.8X", packet->magicCookie);
	Logging::InfoPrintf("DEV9: DHCP: Options Count %i", static_cast<int>(packet->options.size()));

	// Options are printed in the order they have in the packet, and a repeated option is printed
	// again each time.
	for (const auto& option : packet->options)
	{
		const std::uint8_t code = option->Code();
		Logging::InfoPrintf("DEV9: DHCP: Option %s (%i)", OptionName(code), code);
		Logging::InfoPrintf("DEV9: DHCP: Option Size %i", option->Length());
		// Name, code and size are already out at this point; the cases add only the decoded value.
		// A new case must pair its code with the option class that the parser creates for it.
		switch (code)
		{
			case DHCP_OPTION_SUBNET:
				Logging::InfoPrintf("DEV9: DHCP: Subnet %s", AddressText(As<DHCPopSubnet>(*option).address).c_str());
				break;
			case DHCP_OPTION_ROUTER:
				LogAddresses("DEV9: DHCP: Routers Count %i", "DEV9: DHCP: Router %s", As<DHCPopRouter>(*option).Addresses());
				break;
			case DHCP_OPTION_DNS:
				LogAddresses("DEV9: DHCP: DNS Count %i", "DEV9: DHCP: DNS %s", As<DHCPopDNS>(*option).Addresses());
				break;
			case DHCP_OPTION_HOST_NAME:
				Logging::InfoPrintf("DEV9: DHCP: Host Name %s", As<DHCPopHostName>(*option).Value().c_str());
				break;
			case DHCP_OPTION_DNS_NAME:
				Logging::InfoPrintf("DEV9: DHCP: Domain Name %s", As<DHCPopDnsName>(*option).Value().c_str());
				break;
			case DHCP_OPTION_BROADCAST_IP:
				Logging::InfoPrintf("DEV9: DHCP: Broadcast IP %s", AddressText(As<DHCPopBCIP>(*option).address).c_str());
				break;
			case DHCP_OPTION_NETBIOS_TYPE:
			{
				// The value is tested as a set of bits, one line per node type, so a value with
				// several bits set prints "True" more than once.
				const std::uint8_t type = As<DHCPopNBIOSType>(*option).value;
				Logging::InfoPrintf("DEV9: DHCP: NetBIOS B-Node %s", TrueFalse(type & NETBIOS_B_NODE));
				Logging::InfoPrintf("DEV9: DHCP: NetBIOS P-Node %s", TrueFalse(type & NETBIOS_P_NODE));
				Logging::InfoPrintf("DEV9: DHCP: NetBIOS M-Node %s", TrueFalse(type & NETBIOS_M_NODE));
				Logging::InfoPrintf("DEV9: DHCP: NetBIOS H-Node %s", TrueFalse(type & NETBIOS_H_NODE));
				break;
			}
			case DHCP_OPTION_REQUESTED_IP:
				Logging::InfoPrintf("DEV9: DHCP: Requested IP %s", AddressText(As<DHCPopREQIP>(*option).address).c_str());
				break;
			case DHCP_OPTION_LEASE_TIME:
				// The cast makes the value signed, so the infinite lease 0xFFFFFFFF is shown as
				// -1. The T1 and T2 times below are cast alike.
				Logging::InfoPrintf("DEV9: DHCP: IP Least Time %i", static_cast<int>(As<DHCPopIPLT>(*option).value));
				break;
			case DHCP_OPTION_MESSAGE_TYPE:
			{
				const std::uint8_t type = As<DHCPopMSG>(*option).value;
				Logging::InfoPrintf("DEV9: DHCP: Message %s (%i)", MessageTypeName(type), type);
				break;
			}
			case DHCP_OPTION_SERVER_IP:
				Logging::InfoPrintf("DEV9: DHCP: Server IP %s", AddressText(As<DHCPopSERVIP>(*option).address).c_str());
				break;
			case DHCP_OPTION_REQUEST_LIST:
			{
				// The string serves as a byte container: each character is one requested option
				// code, so its size is the number of requests.
				const std::string& codes = As<DHCPopREQLIST>(*option).Value();
				Logging::InfoPrintf("DEV9: DHCP: Request Count %i", static_cast<int>(codes.size()));
				for (const char requested : codes)
				{
					// char may be signed. Without the cast, code 252 would become -4 when printed
					// as an integer.
					const std::uint8_t value = static_cast<std::uint8_t>(requested);
					Logging::InfoPrintf("DEV9: DHCP: Requested %s (%i)", OptionName(value), value);
				}
				break;
			}
			case DHCP_OPTION_MESSAGE_STRING:
				// "%s" stops at the first zero byte, so text after an embedded zero is not shown.
				Logging::InfoPrintf("DEV9: DHCP: Message %s", As<DHCPopMSGStr>(*option).Value().c_str());
				break;
			case DHCP_OPTION_MAX_MESSAGE_SIZE:
				Logging::InfoPrintf("DEV9: DHCP: Max Message Size %i", As<DHCPopMMSGS>(*option).value);
				break;
			case DHCP_OPTION_RENEWAL_TIME:
				Logging::InfoPrintf("DEV9: DHCP: Renewal Time (T1) %i", static_cast<int>(As<DHCPopT1>(*option).value));
				break;
			case DHCP_OPTION_REBINDING_TIME:
				Logging::InfoPrintf("DEV9: DHCP: Rebinding Time (T2) %i", static_cast<int>(As<DHCPopT2>(*option).value));
				break;
			case DHCP_OPTION_CLASS_ID:
				Logging::InfoPrintf("DEV9: DHCP: Class ID %s", As<DHCPopClassID>(*option).Value().c_str());
				break;
			case DHCP_OPTION_CLIENT_ID:
			{
				const std::string& id = As<DHCPopClientID>(*option).Value();
				// A client ID is binary and may contain zero bytes, so it is printed in hex with
				// its explicit size. The bytes 01 00 1F give "01:00:1F".
				Logging::InfoPrintf("DEV9: DHCP: Client ID %s", HexBytes(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()).c_str());
				break;
			}
			// Options without a case, such as Nop, End or unknown codes, show only the name and
			// size printed above.
			default:
				break;
		}
	}
}
