/*
 * Plays the server end of a Unix stream socket that exchanges frames of two little-endian 32-bit
 * words, opcode and payload length, followed by the payload. Construction points XDG_RUNTIME_DIR
 * at a temporary folder and listens; a test then calls Accept before it can exchange frames.
 * Incoming bytes collect in one buffer, shared by Poll and ClientClosed and emptied whenever the
 * client is dropped.
 */
#include "FakeDiscordServer.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kvex::test
{
	namespace
	{
		// A hangup also makes poll return above 0, so a closed peer wakes the caller, whose read
		// then returns 0.
		bool WaitReadable(int fd, int timeoutMs)
		{
			pollfd entry = {fd, POLLIN, 0};
			return poll(&entry, 1, timeoutMs) > 0;
		}

		std::uint32_t GetLE32(const char* p)
		{
			std::uint32_t value = 0;
			// The cast to an unsigned byte stops sign extension: without it 0xFF would fill all
			// the higher bits. Bytes 02 01 00 00 give 258.
			for (int i = 0; i < 4; i++)
				value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[i])) << (8 * i);
			return value;
		}
	} // namespace

	FakeDiscordServer::FakeDiscordServer(int index)
		: m_path(m_dir.file("discord-ipc-" + std::to_string(index)))
	{
		setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
		Listen();
	}

	FakeDiscordServer::~FakeDiscordServer()
	{
		Stop();
	}

	void FakeDiscordServer::Listen()
	{
		if (m_listener >= 0)
			return;
		m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		// Leaving the last byte of the zeroed array alone guarantees a terminator.
		m_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
		// A socket file left at this path would make bind fail.
		unlink(m_path.c_str());
		if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(m_listener, 4) != 0)
		{
			close(m_listener);
			m_listener = -1;
		}
	}

	void FakeDiscordServer::Stop()
	{
		CloseClient();
		if (m_listener >= 0)
			close(m_listener);
		m_listener = -1;
		unlink(m_path.c_str());
	}

	bool FakeDiscordServer::ConnectionPending(int timeoutMs)
	{
		return m_listener >= 0 && WaitReadable(m_listener, timeoutMs);
	}

	bool FakeDiscordServer::Accept(int timeoutMs)
	{
		if (!ConnectionPending(timeoutMs))
			return false;
		// Drops the previous client and its unread bytes, so they cannot be parsed as the start of
		// the new client's first frame.
		CloseClient();
		m_client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
		return m_client >= 0;
	}

	std::optional<FakeDiscordServer::Frame> FakeDiscordServer::Poll(int timeoutMs)
	{
		// Buffered bytes are tried before the socket, so two frames read together come out in two
		// calls without waiting. The timeout applies anew to each wait.
		for (;;)
		{
			if (m_buffer.size() >= 8)
			{
				const std::uint32_t length = GetLE32(m_buffer.data() + 4);
				// A payload of 5 bytes needs 13 in the buffer. Until then the partial frame stays
				// there for the next pass or call.
				if (m_buffer.size() >= 8 + std::size_t{length})
				{
					Frame frame{GetLE32(m_buffer.data()), m_buffer.substr(8, length)};
					m_buffer.erase(0, 8 + std::size_t{length});
					return frame;
				}
			}
			if (m_client < 0 || !WaitReadable(m_client, timeoutMs))
				return std::nullopt;
			char chunk[4096];
			const ssize_t got = read(m_client, chunk, sizeof(chunk));
			if (got <= 0)
				return std::nullopt;
			m_buffer.append(chunk, static_cast<std::size_t>(got));
		}
	}

	bool FakeDiscordServer::ClientClosed(int timeoutMs)
	{
		if (m_client < 0)
			return true;
		while (WaitReadable(m_client, timeoutMs))
		{
			char chunk[4096];
			const ssize_t got = read(m_client, chunk, sizeof(chunk));
			if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
				return true;
			// Data sent before the close is kept for a later Poll.
			if (got > 0)
				m_buffer.append(chunk, static_cast<std::size_t>(got));
		}
		return false;
	}

	void FakeDiscordServer::Send(std::uint32_t opcode, std::string_view payload)
	{
		std::string bytes;
		for (const std::uint32_t word : {opcode, static_cast<std::uint32_t>(payload.size())})
		{
			for (int i = 0; i < 4; i++)
				bytes.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
		}
		bytes.append(payload);
		SendRaw(bytes);
	}

	void FakeDiscordServer::SendRaw(std::string_view bytes)
	{
		std::size_t offset = 0;
		while (m_client >= 0 && offset < bytes.size())
		{
			// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
			// would end the test process. The loop handles partial sends.
			const ssize_t sent = send(m_client, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
			if (sent <= 0)
				return;
			offset += static_cast<std::size_t>(sent);
		}
	}

	void FakeDiscordServer::SendReady()
	{
		Send(1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1,"user":{"id":"1","username":"tester"}}})");
	}

	void FakeDiscordServer::CloseClient()
	{
		if (m_client >= 0)
			close(m_client);
		m_client = -1;
		m_buffer.clear();
	}
} // namespace kvex::test
