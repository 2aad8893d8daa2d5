#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvex::test
{
	// A listening socket on 127.0.0.1 (a port of its own) and the one connection it accepts, for
	// tests that play the host's peer of a guest connection. Every wait is bounded: five seconds.
	// Write and Read may run on two threads at once once Accept has returned.
	class LoopbackTcpServer
	{
	public:
		LoopbackTcpServer();
		~LoopbackTcpServer();
		LoopbackTcpServer(const LoopbackTcpServer&) = delete;
		LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

		std::uint16_t Port() const;

		bool Accept();
		// All of the bytes.
		bool Write(const std::vector<std::uint8_t>& data);
		// Exactly count bytes, or what came before five seconds passed or the stream ended.
		std::vector<std::uint8_t> Read(std::size_t count);
		// True when nothing more is waiting now.
		bool NothingWaiting();
		// True once the other side has shut its sending half (end of stream); false on a reset.
		bool SeesEndOfStream();
		// reset: an RST instead of a FIN.
		void Close(bool reset = false);

	private:
		int m_listener;
		int m_peer = -1;
	};
} // namespace kvex::test
