#pragma once

#include "TempDir.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvex::test
{
	// The chat service's side of its local IPC socket: "discord-ipc-<index>" in a temporary folder
	// that the test makes XDG_RUNTIME_DIR. It takes one client at a time, records the frames it
	// gets, answers the handshake with READY, and can ping, close and send malformed bytes. Every
	// wait is bounded and wakes on the socket, never on a timer alone.
	class FakeDiscordServer
	{
	public:
		struct Frame
		{
			std::uint32_t opcode;
			std::string payload;
		};

		// Listens at once; sets XDG_RUNTIME_DIR to its folder.
		explicit FakeDiscordServer(int index = 0);
		~FakeDiscordServer();
		FakeDiscordServer(const FakeDiscordServer&) = delete;
		FakeDiscordServer& operator=(const FakeDiscordServer&) = delete;

		const std::string& folder() const { return m_dir.path(); }
		// Stops listening and drops the client (the socket file goes); Listen starts again.
		void Stop();
		void Listen();

		// Takes a pending connection, waiting at most timeoutMs; false when none came.
		bool Accept(int timeoutMs);
		bool HasClient() const { return m_client >= 0; }
		// Whether a connection waits to be taken, without taking it.
		bool ConnectionPending(int timeoutMs);
		// The next whole frame from the client, waiting at most timeoutMs for its bytes.
		std::optional<Frame> Poll(int timeoutMs);
		// Whether the client closed its end (read returns 0), waiting at most timeoutMs.
		bool ClientClosed(int timeoutMs);

		void Send(std::uint32_t opcode, std::string_view payload);
		void SendRaw(std::string_view bytes);
		void SendReady();
		void CloseClient();

	private:
		TempDir m_dir;
		std::string m_path;
		int m_listener = -1;
		int m_client = -1;
		std::string m_buffer;
	};
} // namespace kvex::test
