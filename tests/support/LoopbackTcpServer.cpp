/*
 * Plays the remote end of a TCP connection with blocking sockets. The constructor listens on a
 * port that the system picks and Port reads it back; Accept must succeed before the data calls,
 * which work on m_peer. Accept bounds its own wait with poll and gives the connection the timeouts
 * that bound later sends and receives.
 */
#include "LoopbackTcpServer.h"

#include "core/DEV9/net/sessions/HostSocketApi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvex::test
{
	namespace
	{
		constexpr int WaitMilliseconds = 5000;
		constexpr std::uint8_t Loopback[4] = {127, 0, 0, 1};
	} // namespace

	LoopbackTcpServer::LoopbackTcpServer()
		: m_listener(::socket(AF_INET, SOCK_STREAM, 0))
	{
		const sockaddr_in local = Sessions::MakeSocketAddress(Loopback, 0);
		EXPECT_EQ(::bind(m_listener, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
		EXPECT_EQ(::listen(m_listener, 4), 0);
	}

	LoopbackTcpServer::~LoopbackTcpServer()
	{
		if (m_peer >= 0)
			::close(m_peer);
		::close(m_listener);
	}

	std::uint16_t LoopbackTcpServer::Port() const
	{
		sockaddr_in local{};
		socklen_t length = sizeof(local);
		::getsockname(m_listener, reinterpret_cast<sockaddr*>(&local), &length);
		return ntohs(local.sin_port);
	}

	bool LoopbackTcpServer::Accept()
	{
		pollfd entry{m_listener, POLLIN, 0};
		if (::poll(&entry, 1, WaitMilliseconds) != 1)
			return false;
		m_peer = ::accept(m_listener, nullptr, nullptr);
		// 5000 ms become 5 whole seconds. The limit holds for a single send or recv; one that
		// moves nothing in that time returns -1, which ends Write or Read.
		const timeval timeout{WaitMilliseconds / 1000, 0};
		::setsockopt(m_peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
		::setsockopt(m_peer, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
		return m_peer >= 0;
	}

	bool LoopbackTcpServer::Write(const std::vector<std::uint8_t>& data)
	{
		std::size_t sent = 0;
		while (sent < data.size())
		{
			const ssize_t n = ::send(m_peer, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
			if (n <= 0)
				return false;
			sent += static_cast<std::size_t>(n);
		}
		return true;
	}

	std::vector<std::uint8_t> LoopbackTcpServer::Read(std::size_t count)
	{
		std::vector<std::uint8_t> data(count);
		std::size_t got = 0;
		while (got < count)
		{
			const ssize_t n = ::recv(m_peer, data.data() + got, count - got, 0);
			if (n <= 0)
				break;
			got += static_cast<std::size_t>(n);
		}
		// Cut to what arrived, so a timeout or an end of stream shows as a short result.
		data.resize(got);
		return data;
	}

	bool LoopbackTcpServer::NothingWaiting()
	{
		pollfd entry{m_peer, POLLIN, 0};
		// Does not wait; an end of stream or a reset also counts as something waiting.
		return ::poll(&entry, 1, 0) == 0;
	}

	bool LoopbackTcpServer::SeesEndOfStream()
	{
		std::uint8_t byte;
		// When data is still waiting, this takes one byte of it and gives false.
		return ::recv(m_peer, &byte, 1, 0) == 0;
	}

	void LoopbackTcpServer::Close(bool reset)
	{
		if (reset)
		{
			const linger abort{1, 0};
			::setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
		}
		::close(m_peer);
		// Keeps the destructor from closing the same descriptor number again.
		m_peer = -1;
	}
} // namespace kvex::test
