/*
 * Turns the bytes of a DHCP message into a DHCP_Packet and back. Parse copies the fixed fields,
 * then steps from option to option by their length bytes and builds a list of owned objects, which
 * Serialize writes in list order. Serialize takes its size budget from Length, and Parse leaves
 * maxLength at its default, so a parsed message is written back at 548 bytes whatever size it
 * arrived with, unless maxLength is changed.
 */
#include "core/DEV9/net/packets/DHCP/DHCP_Packet.h"

#include "core/DEV9/net/packets/DHCP/DHCP_Options.h"

#include "common/Logging.h"

#include <algorithm>
#include <cstring>

namespace PacketReader::IP::UDP::DHCP
{
	namespace
	{
		constexpr int IPAndUDPHeaders = 28;
		// These 192 bytes lie between the end of the hardware address at byte 44 and the magic
		// cookie at byte 236.
		constexpr int ServerNameAndBootFile = 64 + 128;

		void LogUnexpectedEnd()
		{
			Logging::InfoErrorPrintf("DEV9: DHCP_Packet: Unexpected end of packet");
		}
	} // namespace

	std::unique_ptr<DHCP_Packet> DHCP_Packet::Parse(const std::uint8_t* data, int length)
	{
		if (length < FixedLength)
			return nullptr;

		auto packet = std::make_unique<DHCP_Packet>();
		packet->op = data[0];
		packet->hardwareType = data[1];
		packet->hardwareAddressLength = data[2];
		packet->hops = data[3];
		packet->transactionID = ReadU32BE(data + 4);
		packet->seconds = ReadU16BE(data + 8);
		packet->flags = ReadU16BE(data + 10);
		packet->clientIP = ReadBytes<4>(data + 12);
		packet->yourIP = ReadBytes<4>(data + 16);
		packet->serverIP = ReadBytes<4>(data + 20);
		packet->gatewayIP = ReadBytes<4>(data + 24);
		std::memcpy(packet->clientHardwareAddress, data + 28, sizeof(packet->clientHardwareAddress));
		packet->magicCookie = ReadU32BE(data + 236);

		std::vector<std::unique_ptr<BaseOption>>& options = packet->options;
		int offset = FixedLength;
		while (true)
		{
			if (offset >= length)
			{
				LogUnexpectedEnd();
				options.push_back(std::make_unique<DHCPopEND>());
				break;
			}
			const std::uint8_t code = data[offset];
			if (code == DHCP_OPTION_END)
			{
				options.push_back(std::make_unique<DHCPopEND>());
				break;
			}
			// The length byte at offset + 1 is read further down, so it has to exist. A single
			// byte left over ends the list here, even when it is a NOP.
			if (offset + 1 >= length)
			{
				LogUnexpectedEnd();
				options.push_back(std::make_unique<DHCPopEND>());
				break;
			}
			// A NOP is one byte without a length byte. It has to be handled before the length is
			// read, or the code of the next option would be taken for its length.
			if (code == DHCP_OPTION_NOP)
			{
				options.push_back(std::make_unique<DHCPopNOP>());
				offset++;
				continue;
			}

			const int valueLength = data[offset + 1];
			// A value that runs past the bytes is not read: the list ends as if the option had
			// been the last one.
			if (offset + 2 + valueLength > length)
			{
				LogUnexpectedEnd();
				options.push_back(std::make_unique<DHCPopNOP>());
				break;
			}
			// ReadDHCPOption is given no length, so a value shorter than the fixed size for its
			// code has to be stopped before that call. The packet is still returned, with the
			// options read so far.
			if (valueLength < DHCPFixedValueSize(code))
			{
				Logging::InfoErrorPrintf("DEV9: DHCP_Packet: Option %d too short with len %d", code, valueLength);
				break;
			}
			if (std::unique_ptr<BaseOption> option = ReadDHCPOption(data, offset))
				options.push_back(std::move(option));
			else
				Logging::InfoErrorPrintf("DEV9: DHCP_Packet: Got Unknown Option %d with len %d", code, valueLength);

			// Steps over code, length byte and value, for unknown options too: an option at 240
			// with a 4-byte value puts the next one at 246.
			offset += valueLength + 2;
			if (offset >= length)
			{
				LogUnexpectedEnd();
				options.push_back(std::make_unique<DHCPopNOP>());
				break;
			}
		}
		return packet;
	}

	int DHCP_Packet::Length()
	{
		return std::max(maxLength, MinMaxLength) - IPAndUDPHeaders;
	}

	void DHCP_Packet::Serialize(std::uint8_t* buffer, int* offset)
	{
		const int start = *offset;
		const int length = Length();
		WriteU8(buffer, offset, op);
		WriteU8(buffer, offset, hardwareType);
		WriteU8(buffer, offset, hardwareAddressLength);
		WriteU8(buffer, offset, hops);
		WriteU32BE(buffer, offset, transactionID);
		WriteU16BE(buffer, offset, seconds);
		WriteU16BE(buffer, offset, flags);
		WriteBytes(buffer, offset, clientIP);
		WriteBytes(buffer, offset, yourIP);
		WriteBytes(buffer, offset, serverIP);
		WriteBytes(buffer, offset, gatewayIP);
		WriteBytes(buffer, offset, clientHardwareAddress, sizeof(clientHardwareAddress));
		WriteZeros(buffer, offset, ServerNameAndBootFile);
		WriteU32BE(buffer, offset, magicCookie);

		int written = FixedLength;
		for (const auto& option : options)
		{
			// The >= keeps one byte free for END. With a length of 548, options may take 307 bytes
			// after the 240 fixed ones, since 547 is still below 548. When everything fits, no END
			// is added, so the list has to bring its own.
			if (written + option->Length() >= length)
			{
				Logging::InfoErrorPrintf("DEV9: DHCP_Packet: Oversized DHCP packet not handled");
				WriteU8(buffer, offset, DHCP_OPTION_END);
				break;
			}
			option->Serialize(buffer, offset);
			written += option->Length();
		}
		// The message need not begin at byte 0 of the buffer, so the padding is counted from
		// start.
		WriteZeros(buffer, offset, start + length - *offset);
	}

	std::unique_ptr<Payload> DHCP_Packet::Copy() const
	{
		// The options are held by unique_ptr, so the packet has no implicit copy and each option
		// is cloned below. A field added to the class has to be added here as well.
		auto copy = std::make_unique<DHCP_Packet>();
		copy->op = op;
		copy->hardwareType = hardwareType;
		copy->hardwareAddressLength = hardwareAddressLength;
		copy->hops = hops;
		copy->transactionID = transactionID;
		copy->seconds = seconds;
		copy->flags = flags;
		copy->clientIP = clientIP;
		copy->yourIP = yourIP;
		copy->serverIP = serverIP;
		copy->gatewayIP = gatewayIP;
		std::memcpy(copy->clientHardwareAddress, clientHardwareAddress, sizeof(clientHardwareAddress));
		copy->magicCookie = magicCookie;
		copy->maxLength = maxLength;
		for (const auto& option : options)
			copy->options.push_back(option->Copy());
		return copy;
	}
} // namespace PacketReader::IP::UDP::DHCP
