#include "core/DEV9/net/sessions/UDP_Common.h"

#include "core/DEV9/net/packets/IP/UDP_Packet.h"

#include "common/Logging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <vector>

namespace Sessions
{
	HostSocket CreateUdpSocket(HostSocketApi& sockets, const PacketReader::IP_Address& address, std::optional<std::uint16_t> port)
	{
		const HostSocket socket = sockets.Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
		if (socket == InvalidHostSocket)
		{
			Logging::InfoErrorPrintf("DEV9: UDP: Failed to open socket. Error: %d", errno);
			return InvalidHostSocket;
		}
		// Broadcast and multicast children share their port with others on the host.
		const int on = 1;
		if (sockets.SetOption(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
			Logging::InfoErrorPrintf("DEV9: UDP: Failed to set SO_REUSEADDR. Error: %d", errno);

		const bool anyAddress = address == PacketReader::IP_Address{};
		if (port || !anyAddress)
		{
			const sockaddr_in local = MakeSocketAddress(address.data(), port.value_or(0));
			if (sockets.Bind(socket, local) != 0)
				Logging::InfoErrorPrintf("DEV9: UDP: Failed to bind socket. Error: %d", errno);
		}
		return socket;
	}

	UdpReceiveResult ReceiveFromUdpSocket(HostSocketApi& sockets, HostSocket socket, std::uint16_t localPort)
	{
		short happened = 0;
		if (sockets.Poll(socket, POLLIN, &happened) != 0)
		{
			Logging::InfoErrorPrintf("DEV9: UDP: select failed. Error code: %d", errno);
			return {};
		}

		if (happened & POLLERR)
		{
			int error = 0;
			socklen_t length = sizeof(error);
			if (sockets.GetOption(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
			{
				Logging::InfoErrorPrintf("DEV9: UDP: Unknown UDP connection error (getsockopt error: %d)", errno);
				return {false, std::nullopt};
			}
			// A connected socket hears of an earlier datagram refused by its peer (ICMP port
			// unreachable) as a socket error; that is no failure of the socket.
			if (error == ECONNREFUSED)
			{
				Logging::InfoErrorPrintf("DEV9: UDP: recvfrom error: %d", error);
				return {};
			}
			if (error != 0)
			{
				Logging::InfoErrorPrintf("DEV9: UDP: Socket error: %d", error);
				return {false, std::nullopt};
			}
		}

		if (!(happened & POLLIN))
			return {};

		int available = 0;
		if (sockets.BytesAvailable(socket, &available) != 0)
		{
			const int error = errno;
			Logging::InfoErrorPrintf("DEV9: UDP: recvfrom error: %d", error);
			return {error == ECONNREFUSED, std::nullopt};
		}
		// One byte more than the largest datagram the guest can take tells a larger one apart.
		const int bufferSize = std::clamp(available, MaxGuestDatagramData + 1, MaxHostDatagram);
		std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
		sockaddr_in sender{};
		const ssize_t received = sockets.ReceiveFrom(socket, buffer.data(), buffer.size(), &sender);
		if (received < 0)
		{
			const int error = errno;
			// A non-blocking read that finds the datagram gone is nothing to receive.
			if (error == EAGAIN || error == EWOULDBLOCK)
				return {};
			Logging::InfoErrorPrintf("DEV9: UDP: recvfrom error: %d", error);
			return {error == ECONNREFUSED, std::nullopt};
		}
		if (received > MaxGuestDatagramData)
		{
			Logging::InfoErrorPrintf("DEV9: UDP: Dropped a datagram of %zd bytes, more than one frame holds", received);
			return {};
		}

		auto datagram = std::make_unique<PacketReader::IP::UDP::UDP_Packet>(
			std::make_unique<PacketReader::PayloadData>(buffer.data(), static_cast<int>(received)));
		datagram->sourcePort = ntohs(sender.sin_port);
		datagram->destinationPort = localPort;
		InboundPayload payload;
		std::memcpy(payload.sourceIP.data(), &sender.sin_addr.s_addr, 4);
		payload.payload = std::move(datagram);
		return {true, std::move(payload)};
	}
} // namespace Sessions
