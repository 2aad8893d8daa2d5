/*
 * Passes the sessions' socket calls straight to the operating system through one shared, stateless
 * object, and builds the IPv4 addresses those calls take.
 */
#include "core/DEV9/net/sessions/HostSocketApi.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Sessions
{
	namespace
	{
		class BsdSockets final : public HostSocketApi
		{
		public:
			HostSocket Socket(int domain, int type, int protocol) override
			{
				// Both flags are set as the socket is created, so there is no moment when it could
				// block or be inherited by an executed program.
				return ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
			}

			int SetNonBlocking(HostSocket socket) override
			{
				// The current flags are read first because F_SETFL replaces the whole set.
				const int flags = ::fcntl(socket, F_GETFL);
				return flags < 0 ? -1 : ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
			}

			int SetOption(HostSocket socket, int level, int name, const void* value, socklen_t length) override
			{
				return ::setsockopt(socket, level, name, value, length);
			}

			int GetOption(HostSocket socket, int level, int name, void* value, socklen_t* length) override
			{
				return ::getsockopt(socket, level, name, value, length);
			}

			int Bind(HostSocket socket, const sockaddr_in& address) override
			{
				return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
			}

			int Connect(HostSocket socket, const sockaddr_in& address) override
			{
				return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
			}

			ssize_t SendTo(HostSocket socket, const void* data, std::size_t length, const sockaddr_in* destination) override
			{
				if (!destination)
					return ::send(socket, data, length, MSG_NOSIGNAL);
				return ::sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(destination), sizeof(*destination));
			}

			ssize_t ReceiveFrom(HostSocket socket, void* buffer, std::size_t length, sockaddr_in* sender) override
			{
				// recvfrom reads this as the buffer's size, so it must be set before the call;
				// without a sender, both pointers are null.
				socklen_t senderLength = sizeof(sockaddr_in);
				return ::recvfrom(socket, buffer, length, 0, reinterpret_cast<sockaddr*>(sender), sender ? &senderLength : nullptr);
			}

			int Poll(HostSocket socket, short events, short* happened) override
			{
				// A timeout of 0 makes poll return at once. The system can report POLLERR, POLLHUP
				// and POLLNVAL even when they were not requested. On failure, happened is left
				// untouched.
				pollfd entry{socket, events, 0};
				const int result = ::poll(&entry, 1, 0);
				if (result < 0)
					return -1;
				*happened = result == 0 ? 0 : entry.revents;
				return 0;
			}

			int BytesAvailable(HostSocket socket, int* count) override { return ::ioctl(socket, FIONREAD, count); }

			int Shutdown(HostSocket socket, int how) override { return ::shutdown(socket, how); }

			int Close(HostSocket socket) override { return ::close(socket); }
		};
	} // namespace

	HostSocketApi& SystemSockets()
	{
		// Built on the first call, which C++ makes thread-safe for a local static, and kept until
		// the program exits.
		static BsdSockets sockets;
		return sockets;
	}

	sockaddr_in MakeSocketAddress(const std::uint8_t* address, std::uint16_t port)
	{
		sockaddr_in result{};
		result.sin_family = AF_INET;
		// Only the port needs converting, since the address bytes are already in network order:
		// port 80 is stored as bytes 0 and 80.
		result.sin_port = htons(port);
		std::memcpy(&result.sin_addr.s_addr, address, 4);
		return result;
	}
} // namespace Sessions
