#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace Sessions
{
	using HostSocket = int;
	inline constexpr HostSocket InvalidHostSocket = -1;

	// The host's BSD sockets as the sessions use them. Every call returns what the BSD call does
	// (-1 on failure) and leaves the error number in errno. The system's sockets are non-blocking,
	// every send passes MSG_NOSIGNAL (a send on a shut socket must fail, not raise SIGPIPE), and
	// Poll never waits.
	class HostSocketApi
	{
	public:
		virtual ~HostSocketApi() = default;

		virtual HostSocket Socket(int domain, int type, int protocol) = 0;
		// Makes calls on the socket return at once (EAGAIN, EINPROGRESS) instead of waiting.
		virtual int SetNonBlocking(HostSocket socket) = 0;
		virtual int SetOption(HostSocket socket, int level, int name, const void* value, socklen_t length) = 0;
		virtual int GetOption(HostSocket socket, int level, int name, void* value, socklen_t* length) = 0;
		virtual int Bind(HostSocket socket, const sockaddr_in& address) = 0;
		virtual int Connect(HostSocket socket, const sockaddr_in& address) = 0;
		// To the connected peer when destination is null.
		virtual ssize_t SendTo(HostSocket socket, const void* data, std::size_t length, const sockaddr_in* destination) = 0;
		// sender may be null.
		virtual ssize_t ReceiveFrom(HostSocket socket, void* buffer, std::size_t length, sockaddr_in* sender) = 0;
		// The poll events that hold now (POLLIN, POLLOUT, POLLERR, POLLHUP) among those asked for;
		// -1 when the test fails.
		virtual int Poll(HostSocket socket, short events, short* happened) = 0;
		// FIONREAD: bytes waiting (the next datagram's size for a datagram socket).
		virtual int BytesAvailable(HostSocket socket, int* count) = 0;
		virtual int Shutdown(HostSocket socket, int how) = 0;
		virtual int Close(HostSocket socket) = 0;
	};

	// Sockets of the host itself.
	HostSocketApi& SystemSockets();

	// The IPv4 address (network-order bytes) and port (host order) as a socket address.
	sockaddr_in MakeSocketAddress(const std::uint8_t* address, std::uint16_t port);
} // namespace Sessions
