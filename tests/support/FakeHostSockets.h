#pragma once

#include "core/DEV9/net/sessions/HostSocketApi.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kvex::test
{
	// A socket layer of its own for session tests that must not touch a network: it opens no real
	// socket, records what the sessions do, lets the test hand sockets datagrams and errors, and
	// fails the calls it is told to fail, with errno set as the system would.
	class FakeHostSockets final : public Sessions::HostSocketApi
	{
	public:
		enum class Call
		{
			Socket,
			SetNonBlocking,
			SetOption,
			GetOption,
			Bind,
			Connect,
			SendTo,
			ReceiveFrom,
			Poll,
			BytesAvailable,
			Shutdown,
			Close,
		};

		struct Datagram
		{
			sockaddr_in peer{};
			std::vector<std::uint8_t> data;
		};

		struct Sent
		{
			Sessions::HostSocket socket = Sessions::InvalidHostSocket;
			// Null for a send on the connected socket.
			std::optional<sockaddr_in> destination;
			std::vector<std::uint8_t> data;
		};

		struct SocketState
		{
			int type = 0;
			bool open = true;
			bool nonBlocking = false;
			// SHUT_RD, SHUT_WR or SHUT_RDWR once shut.
			std::optional<int> shut;
			std::optional<sockaddr_in> bound;
			std::optional<sockaddr_in> connected;
			std::map<std::pair<int, int>, int> options;
			std::deque<Datagram> incoming;
			// Reported by SO_ERROR (and POLLERR) once.
			int pendingError = 0;
		};

		// The next count calls of the kind fail with the error number.
		void FailNext(Call call, int error, int count = 1);
		// A datagram waiting on the socket, from the address and port.
		void Deliver(Sessions::HostSocket socket, const std::uint8_t* address, std::uint16_t port, std::vector<std::uint8_t> data);
		void SetPendingError(Sessions::HostSocket socket, int error);

		std::vector<Sent> SentData() const;
		std::optional<SocketState> State(Sessions::HostSocket socket) const;
		// Sockets opened and not closed.
		int OpenCount() const;
		// The most recently opened socket, or InvalidHostSocket.
		Sessions::HostSocket LastSocket() const;

		Sessions::HostSocket Socket(int domain, int type, int protocol) override;
		int SetNonBlocking(Sessions::HostSocket socket) override;
		int SetOption(Sessions::HostSocket socket, int level, int name, const void* value, socklen_t length) override;
		int GetOption(Sessions::HostSocket socket, int level, int name, void* value, socklen_t* length) override;
		int Bind(Sessions::HostSocket socket, const sockaddr_in& address) override;
		int Connect(Sessions::HostSocket socket, const sockaddr_in& address) override;
		ssize_t SendTo(Sessions::HostSocket socket, const void* data, std::size_t length, const sockaddr_in* destination) override;
		ssize_t ReceiveFrom(Sessions::HostSocket socket, void* buffer, std::size_t length, sockaddr_in* sender) override;
		int Poll(Sessions::HostSocket socket, short events, short* happened) override;
		int BytesAvailable(Sessions::HostSocket socket, int* count) override;
		int Shutdown(Sessions::HostSocket socket, int how) override;
		int Close(Sessions::HostSocket socket) override;

	private:
		// True (errno set) when this call is to fail; takes the lock's holder's word for it.
		bool Fails(Call call);
		SocketState* Find(Sessions::HostSocket socket);

		mutable std::mutex m_lock;
		std::map<Sessions::HostSocket, SocketState> m_sockets;
		std::map<Call, std::pair<int, int>> m_failures;
		std::vector<Sent> m_sent;
		Sessions::HostSocket m_next = 1000;
	};
} // namespace kvex::test
