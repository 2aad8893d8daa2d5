/*
 * Stands in for the host's sockets in memory: an opened socket is an entry in one map, datagrams
 * queued by the test come out through ReceiveFrom, and sent data gathers in a list the test reads
 * as a copy. A typical call takes the one mutex, looks its socket up among the open ones, asks
 * whether a scripted failure is due, and then reads or changes the state. Find and Fails do not
 * lock, so the mutex must be held before calling them.
 */
#include "FakeHostSockets.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <poll.h>

namespace kvex::test
{
	void FakeHostSockets::FailNext(Call call, int error, int count)
	{
		std::lock_guard lock(m_lock);
		// Replaces an earlier script for the same call rather than adding to it; a count of 0
		// cancels it.
		m_failures[call] = {error, count};
	}

	void FakeHostSockets::Deliver(Sessions::HostSocket socket, const std::uint8_t* address, std::uint16_t port, std::vector<std::uint8_t> data)
	{
		std::lock_guard lock(m_lock);
		// A datagram for a closed or unknown socket is dropped silently.
		if (SocketState* state = Find(socket))
			state->incoming.push_back({Sessions::MakeSocketAddress(address, port), std::move(data)});
	}

	void FakeHostSockets::SetPendingError(Sessions::HostSocket socket, int error)
	{
		std::lock_guard lock(m_lock);
		if (SocketState* state = Find(socket))
			state->pendingError = error;
	}

	std::vector<FakeHostSockets::Sent> FakeHostSockets::SentData() const
	{
		std::lock_guard lock(m_lock);
		return m_sent;
	}

	std::optional<FakeHostSockets::SocketState> FakeHostSockets::State(Sessions::HostSocket socket) const
	{
		std::lock_guard lock(m_lock);
		// Looks in the map directly, not through Find, so a closed socket can still be inspected.
		const auto it = m_sockets.find(socket);
		if (it == m_sockets.end())
			return std::nullopt;
		return it->second;
	}

	int FakeHostSockets::OpenCount() const
	{
		std::lock_guard lock(m_lock);
		int count = 0;
		for (const auto& [socket, state] : m_sockets)
			count += state.open ? 1 : 0;
		return count;
	}

	Sessions::HostSocket FakeHostSockets::LastSocket() const
	{
		std::lock_guard lock(m_lock);
		// Handles rise and the map is ordered, so the last key is the newest socket, even if it
		// has been closed since.
		return m_sockets.empty() ? Sessions::InvalidHostSocket : m_sockets.rbegin()->first;
	}

	bool FakeHostSockets::Fails(Call call)
	{
		const auto it = m_failures.find(call);
		// A used-up script stays in the map with count 0. After FailNext(Call::Bind, EADDRINUSE,
		// 2), two binds fail and the third goes through.
		if (it == m_failures.end() || it->second.second <= 0)
			return false;
		errno = it->second.first;
		it->second.second--;
		return true;
	}

	FakeHostSockets::SocketState* FakeHostSockets::Find(Sessions::HostSocket socket)
	{
		const auto it = m_sockets.find(socket);
		// Entries are not erased on close and map nodes do not move, so the pointer stays good
		// while the mutex is held.
		return it == m_sockets.end() || !it->second.open ? nullptr : &it->second;
	}

	Sessions::HostSocket FakeHostSockets::Socket(int, int type, int)
	{
		std::lock_guard lock(m_lock);
		// A scripted failure returns before m_next moves, so it uses up no handle.
		if (Fails(Call::Socket))
			return Sessions::InvalidHostSocket;
		const Sessions::HostSocket socket = m_next++;
		m_sockets[socket].type = type;
		return socket;
	}

	int FakeHostSockets::SetNonBlocking(Sessions::HostSocket socket)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		// The handle is checked before Fails, so a call on a dead socket does not use up a
		// scripted failure.
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		if (Fails(Call::SetNonBlocking))
			return -1;
		state->nonBlocking = true;
		return 0;
	}

	int FakeHostSockets::SetOption(Sessions::HostSocket socket, int level, int name, const void* value, socklen_t length)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		if (Fails(Call::SetOption))
			return -1;
		int stored = 0;
		// Keeps at most one int: a shorter value leaves the remaining bytes zero, a longer one
		// loses its tail.
		std::memcpy(&stored, value, std::min<std::size_t>(length, sizeof(stored)));
		state->options[{level, name}] = stored;
		return 0;
	}

	int FakeHostSockets::GetOption(Sessions::HostSocket socket, int level, int name, void* value, socklen_t* length)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		if (Fails(Call::GetOption))
			return -1;
		// An option that was not set before reads as 0.
		int result = 0;
		if (level == SOL_SOCKET && name == SO_ERROR)
		{
			// Reading SO_ERROR clears it, so a second read gives 0.
			result = state->pendingError;
			state->pendingError = 0;
		}
		else if (const auto it = state->options.find({level, name}); it != state->options.end())
			result = it->second;
		std::memcpy(value, &result, std::min<std::size_t>(*length, sizeof(result)));
		*length = sizeof(result);
		return 0;
	}

	int FakeHostSockets::Bind(Sessions::HostSocket socket, const sockaddr_in& address)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		if (Fails(Call::Bind))
			return -1;
		state->bound = address;
		return 0;
	}

	int FakeHostSockets::Connect(Sessions::HostSocket socket, const sockaddr_in& address)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		if (Fails(Call::Connect))
			return -1;
		state->connected = address;
		return 0;
	}

	ssize_t FakeHostSockets::SendTo(Sessions::HostSocket socket, const void* data, std::size_t length, const sockaddr_in* destination)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		if (Fails(Call::SendTo))
			return -1;
		if (!destination && !state->connected)
		{
			errno = EDESTADDRREQ;
			return -1;
		}
		const auto* bytes = static_cast<const std::uint8_t*>(data);
		// A send on the connected socket is recorded without an address; the peer is found in
		// State().connected.
		m_sent.push_back({socket, destination ? std::optional<sockaddr_in>(*destination) : std::nullopt,
			std::vector<std::uint8_t>(bytes, bytes + length)});
		return static_cast<ssize_t>(length);
	}

	ssize_t FakeHostSockets::ReceiveFrom(Sessions::HostSocket socket, void* buffer, std::size_t length, sockaddr_in* sender)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		if (Fails(Call::ReceiveFrom))
			return -1;
		// An empty queue answers at once, whether or not SetNonBlocking was called.
		if (state->incoming.empty())
		{
			errno = EAGAIN;
			return -1;
		}
		Datagram datagram = std::move(state->incoming.front());
		state->incoming.pop_front();
		// A datagram socket truncates to the buffer and reports what it copied.
		const std::size_t copied = std::min(length, datagram.data.size());
		if (copied)
			std::memcpy(buffer, datagram.data.data(), copied);
		if (sender)
			*sender = datagram.peer;
		return static_cast<ssize_t>(copied);
	}

	int FakeHostSockets::Poll(Sessions::HostSocket socket, short events, short* happened)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		// A dead socket is not a failed call here: it returns 0 and shows up as POLLNVAL in
		// happened.
		if (!state)
		{
			*happened = POLLNVAL;
			return 0;
		}
		if (Fails(Call::Poll))
			return -1;
		short result = 0;
		if ((events & POLLIN) && !state->incoming.empty())
			result |= POLLIN;
		if (events & POLLOUT)
			result |= POLLOUT;
		// Reported whether or not it was asked for. Polling leaves the error in place; GetOption
		// with SO_ERROR takes it.
		if (state->pendingError)
			result |= POLLERR;
		*happened = result;
		return 0;
	}

	// Gives the size of the first waiting datagram, not the sum: with 100 and 50 bytes queued the
	// answer is 100.
	int FakeHostSockets::BytesAvailable(Sessions::HostSocket socket, int* count)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		if (Fails(Call::BytesAvailable))
			return -1;
		*count = state->incoming.empty() ? 0 : static_cast<int>(state->incoming.front().data.size());
		return 0;
	}

	int FakeHostSockets::Shutdown(Sessions::HostSocket socket, int how)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		if (Fails(Call::Shutdown))
			return -1;
		// Just recorded: SendTo and ReceiveFrom do not look at it.
		state->shut = how;
		return 0;
	}

	int FakeHostSockets::Close(Sessions::HostSocket socket)
	{
		std::lock_guard lock(m_lock);
		SocketState* state = Find(socket);
		if (!state)
		{
			errno = EBADF;
			return -1;
		}
		// The entry stays for State to read, while Find now skips it, so a second Close gets
		// EBADF.
		state->open = false;
		return 0;
	}
} // namespace kvex::test
