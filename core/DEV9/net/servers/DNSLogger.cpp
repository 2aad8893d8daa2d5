/*
 * Turns the payload of a UDP datagram into readable DNS log lines. Log parses the bytes into a
 * DNS_Packet and prints the header flags, the section sizes, the questions and then the three
 * record sections, which share one printing helper. Operation and result codes become names
 * through tables indexed by the code itself. Nothing is kept between calls.
 */
#include "core/DEV9/net/servers/DNSLogger.h"

#include "core/DEV9/net/packets/DNS/DNS_Packet.h"

#include "common/Logging.h"

#include <string>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP::UDP::DNS;

namespace
{
	const char* TrueFalse(bool value)
	{
		return value ? "True" : "False";
	}

	// Bytes in decimal, separated by colons.
	std::string DecimalBytes(const std::vector<std::uint8_t>& bytes)
	{
		// The colon goes in front of every byte but the first, so 192, 168, 0, 1 gives
		// "192:168:0:1" and an empty vector gives an empty string.
		std::string text;
		for (std::size_t i = 0; i < bytes.size(); i++)
		{
			if (i)
				text += ':';
			text += std::to_string(bytes[i]);
		}
		return text;
	}

	// kind and the zero-based index form the label of a record: "Ans" with index 0 gives "Ans0".
	// Data is printed as raw bytes whatever the record type, so addresses and names look alike in
	// form.
	void LogRecords(const char* kind, const std::vector<DNS_ResponseEntry>& records)
	{
		for (std::size_t i = 0; i < records.size(); i++)
		{
			const DNS_ResponseEntry& record = records[i];
			const int n = static_cast<int>(i);
			Logging::InfoPrintf("DEV9: DNS: %s%i Name %s", kind, n, record.name.c_str());
			Logging::InfoPrintf("DEV9: DNS: %s%i Type %i", kind, n, record.type);
			Logging::InfoPrintf("DEV9: DNS: %s%i Class %i", kind, n, record.entryClass);
			Logging::InfoPrintf("DEV9: DNS: %s%i TTL %i", kind, n, static_cast<int>(record.timeToLive));
			Logging::InfoPrintf("DEV9: DNS: %s%i Data %s", kind, n, DecimalBytes(record.data).c_str());
		}
	}
} // namespace

const char* DNSLogger::OpCodeName(std::uint8_t opcode)
{
	// The position is the opcode, so entries must stay in numeric order; "Reserved" holds place 3
	// so that 4 finds "Notify". Values from 6 up fail the bounds test.
	static const char* const names[] = {"Query", "IQuery", "Status", "Reserved", "Notify", "Update"};
	return opcode < std::size(names) ? names[opcode] : "Unknown";
}

const char* DNSLogger::ResultName(std::uint8_t rcode)
{
	// Indexed by the result code in the same way: 3 gives "NameError", and 11 or more gives
	// "Unknown".
	static const char* const names[] = {"NoError", "FormatError", "ServerFailure", "NameError", "NotImplemented", "Refused",
		"YXDomain", "YXRRSet", "NXRRSet", "NotAuth", "NotZone"};
	return rcode < std::size(names) ? names[rcode] : "Unknown";
}

void DNSLogger::Log(IP::UDP::UDP_Packet& datagram) const
{
	std::vector<std::uint8_t> scratch;
	const std::span<const std::uint8_t> bytes = PayloadBytes(*datagram.GetPayload(), scratch);
	std::unique_ptr<DNS_Packet> packet = DNS_Packet::Parse(bytes.data(), static_cast<int>(bytes.size()));
	// Without a parsed packet there are no fields to print, so only the size is reported.
	if (!packet)
	{
		Logging::InfoErrorPrintf("DEV9: DNS: Malformed packet of %zu bytes", bytes.size());
		return;
	}

	Logging::InfoPrintf("DEV9: DNS: ID %i", packet->id);
	Logging::InfoPrintf("DEV9: DNS: Is Response? %s", TrueFalse(packet->GetQR()));
	Logging::InfoPrintf("DEV9: DNS: OpCode %s (%i)", OpCodeName(packet->GetOPCode()), packet->GetOPCode());
	Logging::InfoPrintf("DEV9: DNS: Is Authoritative (not cached)? %s", TrueFalse(packet->GetAA()));
	Logging::InfoPrintf("DEV9: DNS: Is Truncated? %s", TrueFalse(packet->GetTC()));
	Logging::InfoPrintf("DEV9: DNS: Recursion Desired? %s", TrueFalse(packet->GetRD()));
	Logging::InfoPrintf("DEV9: DNS: Recursion Available? %s", TrueFalse(packet->GetRA()));
	Logging::InfoPrintf("DEV9: DNS: Zero %i", packet->GetZ());
	Logging::InfoPrintf("DEV9: DNS: Authenticated Data? %s", TrueFalse(packet->GetAD()));
	Logging::InfoPrintf("DEV9: DNS: Checking Disabled? %s", TrueFalse(packet->GetCD()));
	Logging::InfoPrintf("DEV9: DNS: Result %s (%i)", ResultName(packet->GetRCode()), packet->GetRCode());
	// The counts are the sizes of the parsed lists, so they match the number of entries printed
	// below.
	Logging::InfoPrintf("DEV9: DNS: Question Count %i", static_cast<int>(packet->questions.size()));
	Logging::InfoPrintf("DEV9: DNS: Answer Count %i", static_cast<int>(packet->answers.size()));
	Logging::InfoPrintf("DEV9: DNS: Authority Count %i", static_cast<int>(packet->authorities.size()));
	Logging::InfoPrintf("DEV9: DNS: Additional Count %i", static_cast<int>(packet->additional.size()));

	for (std::size_t i = 0; i < packet->questions.size(); i++)
	{
		const DNS_QuestionEntry& question = packet->questions[i];
		const int n = static_cast<int>(i);
		Logging::InfoPrintf("DEV9: DNS: Q%i Name %s", n, question.name.c_str());
		Logging::InfoPrintf("DEV9: DNS: Q%i Type %i", n, question.type);
		Logging::InfoPrintf("DEV9: DNS: Q%i Class %i", n, question.entryClass);
	}
	LogRecords("Ans", packet->answers);
	LogRecords("Auth", packet->authorities);
	LogRecords("Add", packet->additional);
}
