#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A PINE client for tests: requests built operation by operation, replies read field by field,
// and a blocking socket on 127.0.0.1 whose every wait is bounded (five seconds).
namespace kvex::test
{
	// One request: the operations appended in order; Bytes() puts the length field in front.
	class PineRequest
	{
	public:
		PineRequest& Read8(std::uint32_t address);
		PineRequest& Read16(std::uint32_t address);
		PineRequest& Read32(std::uint32_t address);
		PineRequest& Read64(std::uint32_t address);
		PineRequest& Write8(std::uint32_t address, std::uint8_t value);
		PineRequest& Write16(std::uint32_t address, std::uint16_t value);
		PineRequest& Write32(std::uint32_t address, std::uint32_t value);
		PineRequest& Write64(std::uint32_t address, std::uint64_t value);
		PineRequest& Version();
		PineRequest& SaveState(std::uint8_t slot);
		PineRequest& LoadState(std::uint8_t slot);
		PineRequest& Title();
		PineRequest& Id();
		PineRequest& Uuid();
		PineRequest& GameVersion();
		PineRequest& Status();
		// Bytes as they are, for opcodes and arguments a server must refuse.
		PineRequest& Raw(const std::vector<std::uint8_t>& bytes);

		// The whole request, its length field counting itself.
		std::vector<std::uint8_t> Bytes() const;
		std::size_t OperationBytes() const { return m_body.size(); }

	private:
		PineRequest& Opcode(std::uint8_t opcode);
		template <typename T>
		PineRequest& Append(T value);

		std::vector<std::uint8_t> m_body;
	};

	// A reply read from its front: the header, then each result in turn. A read past the end
	// gives 0 (or an empty text) and marks the reader as overrun.
	class PineReply
	{
	public:
		explicit PineReply(std::vector<std::uint8_t> bytes);

		const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
		std::uint32_t Length() const;
		std::uint8_t Result() const;
		bool IsOk() const { return m_bytes.size() >= 5 && Result() == 0; }

		std::uint8_t U8();
		std::uint16_t U16();
		std::uint32_t U32();
		std::uint64_t U64();
		// A string result: its length field (text length plus one) goes to lengthField.
		std::string String(std::uint32_t* lengthField = nullptr);
		bool AtEnd() const { return m_position == m_bytes.size(); }
		bool Overrun() const { return m_overrun; }

	private:
		bool Take(void* out, std::size_t size);

		std::vector<std::uint8_t> m_bytes;
		std::size_t m_position = 5;
		bool m_overrun = false;
	};

	class PineTestClient
	{
	public:
		PineTestClient() = default;
		~PineTestClient();
		PineTestClient(const PineTestClient&) = delete;
		PineTestClient& operator=(const PineTestClient&) = delete;

		// Connects to 127.0.0.1 at the port.
		bool Connect(std::uint16_t port);
		bool Send(const std::vector<std::uint8_t>& bytes);
		// One reply: its length field, then the rest it declares. Empty when nothing (or not all
		// of it) came within the wait, or the server closed the connection.
		std::optional<PineReply> Receive();
		std::optional<PineReply> Exchange(const PineRequest& request);
		// Whether bytes are waiting to be read right now, without waiting.
		bool HasPendingBytes() const;
		// Whether the server ended the connection: the next read sees the end of the stream.
		bool SeesEndOfStream();
		void Close();

	private:
		bool ReceiveExactly(std::uint8_t* out, std::size_t size);

		int m_socket = -1;
	};
} // namespace kvex::test
