#include "core/VMManager/PINEServer.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "common/Threading.h"
#include "core/Config/VersionText.h"
#include "core/Host.h"
#include "core/Memory/vtlb.h"
#include "core/VMManager/SaveStates/SaveStateArchive.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{
	constexpr int InvalidSocket = -1;
	constexpr int ListenBacklog = 4096;
	constexpr std::int32_t HighestSlot = 65535;
	constexpr std::size_t LengthFieldSize = 4;

	// What one opcode takes and gives: the bytes of its arguments, the bytes of a fixed-size result
	// (strings are sized when they are known) and whether it needs a machine.
	struct OpcodeShape
	{
		std::uint32_t argument_bytes;
		std::uint32_t result_bytes;
		bool needs_vm;
	};
	constexpr OpcodeShape OpcodeShapes[] = {
		{4, 1, true}, // Read8
		{4, 2, true}, // Read16
		{4, 4, true}, // Read32
		{4, 8, true}, // Read64
		{5, 0, true}, // Write8
		{6, 0, true}, // Write16
		{8, 0, true}, // Write32
		{12, 0, true}, // Write64
		{0, 0, false}, // Version
		{1, 0, true}, // SaveState
		{1, 0, true}, // LoadState
		{0, 0, true}, // Title
		{0, 0, true}, // Id
		{0, 0, true}, // Uuid
		{0, 0, true}, // GameVersion
		{0, 4, false}, // Status
	};
	constexpr std::uint8_t HighestOpcode = static_cast<std::uint8_t>(PineOpcode::Status);
	static_assert(std::size(OpcodeShapes) == HighestOpcode + 1u);

	// A failing accept waits this long before it tries again, twice as long after every further
	// failure up to the most: an error that persists (no descriptors left) must not spin.
	constexpr std::chrono::milliseconds FirstAcceptRetry{10};
	constexpr std::chrono::milliseconds LongestAcceptRetry{1000};

	struct ServerState
	{
		// Set at start and by every close, cleared by every open; the server thread reads it.
		// Written under the wake mutex, so that a close wakes a thread waiting to retry.
		std::atomic<bool> stop{true};
		std::mutex wake_mutex;
		std::condition_variable wake;
		int listener = InvalidSocket;
		// Published by the server thread while it serves a client, so that a close can wake its
		// receive; the lock keeps the close from shutting a descriptor number already reused.
		std::mutex client_mutex;
		int client = InvalidSocket;
		std::int32_t slot = 0;
		std::vector<std::uint8_t> request;
		std::vector<std::uint8_t> reply;
		Threading::Thread thread;
		bool thread_started = false;
	};
	ServerState s_server;

	template <typename T>
	T ReadLittle(const std::uint8_t* bytes)
	{
		T value;
		std::memcpy(&value, bytes, sizeof(T));
		return value;
	}

	template <typename T>
	void WriteLittle(std::uint8_t* bytes, T value)
	{
		std::memcpy(bytes, &value, sizeof(T));
	}

	std::uint32_t FailReply(std::span<std::uint8_t> reply)
	{
		WriteLittle<std::uint32_t>(reply.data(), PINEServer::ReplyHeaderSize);
		reply[4] = static_cast<std::uint8_t>(PineResult::Fail);
		return PINEServer::ReplyHeaderSize;
	}

	// The text a string operation answers with.
	std::string StringResult(PineOpcode opcode)
	{
		switch (opcode)
		{
			case PineOpcode::Version:
				return fmt::format("OLVIX {}", VersionText);
			case PineOpcode::Title:
				return VMManager::CopyGameTitle(false);
			case PineOpcode::Id:
				return VMManager::CopyDiscSerial();
			case PineOpcode::Uuid:
				return fmt::format("{:08x}", VMManager::DiscCrc());
			case PineOpcode::GameVersion:
				return VMManager::CopyDiscVersion();
			default:
				return {};
		}
	}

	bool IsStringOpcode(PineOpcode opcode)
	{
		return opcode == PineOpcode::Version || (opcode >= PineOpcode::Title && opcode <= PineOpcode::GameVersion);
	}

	PineEmuStatus CurrentStatus()
	{
		switch (VMManager::CurrentState())
		{
			case VMState::Running:
				return PineEmuStatus::Running;
			case VMState::Paused:
				return PineEmuStatus::Paused;
			default:
				return PineEmuStatus::Shutdown;
		}
	}

	// Reads append the value of direct pages and 0 elsewhere; writes elsewhere are dropped.
	std::uint64_t PeekMemory(PineOpcode opcode, std::uint32_t address)
	{
		bool valid = false;
		switch (opcode)
		{
			case PineOpcode::Read8:
				return vtlb_PeekRam8(address, valid);
			case PineOpcode::Read16:
				return vtlb_PeekRam16(address, valid);
			case PineOpcode::Read32:
				return vtlb_PeekRam32(address, valid);
			default:
				return vtlb_PeekRam64(address, valid);
		}
	}

	void PokeMemory(PineOpcode opcode, std::uint32_t address, const std::uint8_t* value)
	{
		switch (opcode)
		{
			case PineOpcode::Write8:
			{
				const std::uint8_t data = value[0];
				vtlb_PokeRam8(address, &data);
				break;
			}
			case PineOpcode::Write16:
			{
				const std::uint16_t data = ReadLittle<std::uint16_t>(value);
				vtlb_PokeRam16(address, &data);
				break;
			}
			case PineOpcode::Write32:
			{
				const std::uint32_t data = ReadLittle<std::uint32_t>(value);
				vtlb_PokeRam32(address, &data);
				break;
			}
			default:
			{
				const std::uint64_t data = ReadLittle<std::uint64_t>(value);
				vtlb_PokeRam64(address, &data);
				break;
			}
		}
	}

	// The slot byte goes on as it came: the VM manager judges it.
	void PostSaveState(std::int32_t slot)
	{
		Host::RunOnCPUThread([slot]() {
			VMManager::SaveStateToSlot(
				slot, true, [slot](const std::string& error) { SaveState_ReportSaveFailure(error, slot); });
		});
	}

	void PostLoadState(std::int32_t slot)
	{
		Host::RunOnCPUThread([slot]() {
			Error error;
			if (!VMManager::LoadStateSlot(slot, false, &error))
				SaveState_ReportLoadFailure(error.GetDescription(), slot, false);
		});
	}

	// Sends the whole reply; false when the client is gone.
	bool SendAll(int client, const std::uint8_t* data, std::size_t size)
	{
		while (size > 0)
		{
			// MSG_NOSIGNAL: a client that left must not raise SIGPIPE in the process.
			const ssize_t sent = send(client, data, size, MSG_NOSIGNAL);
			if (sent < 0 && errno == EINTR)
				continue;
			if (sent <= 0)
				return false;
			data += sent;
			size -= static_cast<std::size_t>(sent);
		}
		return true;
	}

	// Receives one request of a length from 4 to MaxRequestSize into the request buffer. A length
	// outside that gets no reply: its field is dropped and the next 4 bytes of the stream are the
	// next length, however the stream was cut into segments. Bytes beyond a valid length are
	// dropped when the next request begins: a client sends one request and waits. 0 when the
	// client is gone.
	std::uint32_t ReceiveRequest(int client)
	{
		std::uint8_t* const buffer = s_server.request.data();
		// The unread bytes are buffer[start, end).
		std::size_t start = 0;
		std::size_t end = 0;
		for (;;)
		{
			while (end - start >= LengthFieldSize)
			{
				const std::uint32_t length = ReadLittle<std::uint32_t>(buffer + start);
				if (length < LengthFieldSize || length > PINEServer::MaxRequestSize)
				{
					start += LengthFieldSize;
					continue;
				}
				if (end - start < length)
					break;
				if (start > 0)
					std::memmove(buffer, buffer + start, length);
				return length;
			}
			// What is left is the front of one request: it goes to the front of the buffer, where
			// the whole of it fits.
			if (start > 0)
			{
				std::memmove(buffer, buffer + start, end - start);
				end -= start;
				start = 0;
			}
			const ssize_t got = recv(client, buffer + end, PINEServer::MaxRequestSize - end, 0);
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
				return 0;
			end += static_cast<std::size_t>(got);
		}
	}

	// Serves the connected client until it goes away or the server stops.
	void ParseCommand(int client)
	{
		while (!s_server.stop.load())
		{
			const std::uint32_t length = ReceiveRequest(client);
			if (length == 0)
				return;
			const std::uint32_t replyLength = PINEServer::ExecuteRequest(
				std::span<const std::uint8_t>(s_server.request.data(), length), std::span<std::uint8_t>(s_server.reply));
			if (!SendAll(client, s_server.reply.data(), replyLength))
				return;
		}
	}

	// Waits before the next accept; false when the server stopped meanwhile.
	bool WaitBeforeRetry(std::chrono::milliseconds delay)
	{
		std::unique_lock lock(s_server.wake_mutex);
		return !s_server.wake.wait_for(lock, delay, []() { return s_server.stop.load(); });
	}

	// Errors of the one connection being accepted, which the next accept does not meet again.
	bool IsConnectionError(int error)
	{
		return error == EINTR || error == ECONNABORTED || error == EPROTO;
	}

	void SetStop(bool stop)
	{
		{
			std::lock_guard lock(s_server.wake_mutex);
			s_server.stop.store(stop);
		}
		s_server.wake.notify_all();
	}

	void AcceptThreadMain(int listener)
	{
		Threading::NameCurrentThread("PINE Server");
		std::chrono::milliseconds retry{0};
		while (!s_server.stop.load())
		{
			const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
			if (client < 0)
			{
				const int error = errno;
				if (IsConnectionError(error) || s_server.stop.load())
					continue;
				retry = std::clamp(retry * 2, FirstAcceptRetry, LongestAcceptRetry);
				// Logged while the wait still grows: a handful of lines however long it lasts.
				if (retry < LongestAcceptRetry)
				{
					Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::StrongOrange,
						"PINE: Cannot accept a connection: {}; trying again in {} ms.",
						Error::FromErrno(error).GetDescription(), retry.count());
				}
				if (!WaitBeforeRetry(retry))
					return;
				continue;
			}
			retry = std::chrono::milliseconds{0};
			{
				std::lock_guard lock(s_server.client_mutex);
				s_server.client = client;
			}
			Logging::InfoPrintf("PINE: New client with FD %d connected.", client);
			ParseCommand(client);
			Logging::InfoPrintf("PINE: Client disconnected.");
			{
				std::lock_guard lock(s_server.client_mutex);
				s_server.client = InvalidSocket;
			}
			close(client);
		}
	}

	bool FailOpen(const char* message)
	{
		Logging::InfoColourPrintf(ConsoleColour::Red, "%s", message);
		PINEServer::CloseListener();
		return false;
	}
} // namespace

bool PINEServer::OpenListener(std::int32_t slot)
{
	SetStop(false);
	s_server.slot = slot;

	// A negative slot would wrap in the port conversion: refused like one above 65535.
	if (slot < 0 || slot > HighestSlot)
		return FailOpen("PINE: Cannot open socket! Shutting down...");
	s_server.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (s_server.listener == InvalidSocket)
		return FailOpen("PINE: Cannot open socket! Shutting down...");
	// A reopen on the same port works at once, not after the old connections' wait.
	const int reuse = 1;
	setsockopt(s_server.listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(static_cast<std::uint16_t>(slot));
	if (bind(s_server.listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
		return FailOpen("PINE: Error while binding to socket! Shutting down...");
	if (listen(s_server.listener, ListenBacklog) != 0)
		return FailOpen("PINE: Cannot listen for connections! Shutting down...");

	s_server.reply.resize(ReplyBufferSize);
	s_server.request.resize(MaxRequestSize);

	const int listener = s_server.listener;
	if (!s_server.thread.Start([listener]() { AcceptThreadMain(listener); }))
		return FailOpen("PINE: Cannot start the server thread! Shutting down...");
	s_server.thread_started = true;
	return true;
}

void PINEServer::CloseListener()
{
	SetStop(true);
	// Shutting both sockets down wakes the thread out of accept or receive (the stop wakes it out
	// of a wait before a retry); they are closed only
	// once it has ended, so it never uses a descriptor number that something else took meanwhile.
	if (s_server.listener != InvalidSocket)
		shutdown(s_server.listener, SHUT_RDWR);
	{
		std::lock_guard lock(s_server.client_mutex);
		if (s_server.client != InvalidSocket)
			shutdown(s_server.client, SHUT_RDWR);
	}
	if (s_server.thread_started)
	{
		s_server.thread.Join();
		s_server.thread_started = false;
	}
	if (s_server.listener != InvalidSocket)
	{
		close(s_server.listener);
		s_server.listener = InvalidSocket;
	}
}

bool PINEServer::ApplySettings(bool enable, std::int32_t slot)
{
	if (IsListening() == enable && (!enable || s_server.slot == slot))
		return IsListening();
	CloseListener();
	return enable && OpenListener(slot);
}

bool PINEServer::IsListening()
{
	return !s_server.stop.load();
}

std::int32_t PINEServer::ListeningSlot()
{
	return s_server.slot;
}

std::uint16_t PINEServer::BoundPortForTest()
{
	if (s_server.listener == InvalidSocket)
		return 0;
	sockaddr_in address = {};
	socklen_t size = sizeof(address);
	if (getsockname(s_server.listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
		return 0;
	return ntohs(address.sin_port);
}

std::uint32_t PINEServer::ExecuteRequest(std::span<const std::uint8_t> request, std::span<std::uint8_t> reply)
{
	const std::uint8_t* const in = request.data();
	const std::size_t end = request.size();
	std::uint8_t* const out = reply.data();
	std::size_t position = LengthFieldSize;
	std::size_t written = ReplyHeaderSize;
	while (position < end)
	{
		const std::uint8_t code = in[position++];
		if (code > HighestOpcode)
			return FailReply(reply);
		const PineOpcode opcode = static_cast<PineOpcode>(code);
		const OpcodeShape& shape = OpcodeShapes[code];
		if (shape.needs_vm && !VMManager::HasActiveVM())
			return FailReply(reply);
		if (end - position < shape.argument_bytes)
			return FailReply(reply);
		const std::uint8_t* const arguments = in + position;
		position += shape.argument_bytes;

		if (IsStringOpcode(opcode))
		{
			const std::string text = StringResult(opcode);
			const std::size_t size = LengthFieldSize + text.size() + 1;
			if (written + size > MaxReplySize)
				return FailReply(reply);
			WriteLittle<std::uint32_t>(out + written, static_cast<std::uint32_t>(text.size() + 1));
			std::memcpy(out + written + LengthFieldSize, text.data(), text.size());
			out[written + LengthFieldSize + text.size()] = 0;
			written += size;
			continue;
		}
		if (written + shape.result_bytes > MaxReplySize)
			return FailReply(reply);

		switch (opcode)
		{
			case PineOpcode::Read8:
			case PineOpcode::Read16:
			case PineOpcode::Read32:
			case PineOpcode::Read64:
			{
				// Little-endian host: the low bytes of the value are its wire form.
				const std::uint64_t value = PeekMemory(opcode, ReadLittle<std::uint32_t>(arguments));
				std::memcpy(out + written, &value, shape.result_bytes);
				break;
			}
			case PineOpcode::Write8:
			case PineOpcode::Write16:
			case PineOpcode::Write32:
			case PineOpcode::Write64:
				PokeMemory(opcode, ReadLittle<std::uint32_t>(arguments), arguments + LengthFieldSize);
				break;
			case PineOpcode::SaveState:
				PostSaveState(arguments[0]);
				break;
			case PineOpcode::LoadState:
				PostLoadState(arguments[0]);
				break;
			case PineOpcode::Status:
				WriteLittle<std::uint32_t>(out + written, static_cast<std::uint32_t>(CurrentStatus()));
				break;
			default:
				break;
		}
		written += shape.result_bytes;
	}
	WriteLittle<std::uint32_t>(out, static_cast<std::uint32_t>(written));
	out[4] = static_cast<std::uint8_t>(PineResult::Ok);
	return static_cast<std::uint32_t>(written);
}
