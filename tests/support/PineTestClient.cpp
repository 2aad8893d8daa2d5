/*
 * Talks to a PINE server over loopback TCP: PineRequest gathers commands into a body,
 * PineTestClient sends it and reads one framed reply, and PineReply decodes that reply in order.
 * Both directions start with a 32-bit length that counts its own four bytes. Numbers are copied in
 * host byte order. Failures come back as false, nullopt or the reply's overrun state, so the test
 * decides what they mean.
 */
#include "PineTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kvex::test
{
	namespace
	{
		constexpr int WaitSeconds = 5;

		// The values are the opcode bytes sent, counting up from 0 to Status at 15, so the order
		// must not change. Uses carry the WireOpcode prefix because PineRequest has methods of the
		// same names.
		enum WireOpcode : std::uint8_t
		{
			Read8 = 0,
			Read16,
			Read32,
			Read64,
			Write8,
			Write16,
			Write32,
			Write64,
			Version,
			SaveState,
			LoadState,
			Title,
			Id,
			Uuid,
			GameVersion,
			Status,
		};
	} // namespace

	// The argument's type sets how many bytes are added, so callers must pass the exact width the
	// command needs.
	template <typename T>
	PineRequest& PineRequest::Append(T value)
	{
		std::uint8_t bytes[sizeof(T)];
		std::memcpy(bytes, &value, sizeof(T));
		m_body.insert(m_body.end(), bytes, bytes + sizeof(T));
		return *this;
	}

	PineRequest& PineRequest::Opcode(std::uint8_t opcode)
	{
		m_body.push_back(opcode);
		return *this;
	}

	PineRequest& PineRequest::Read8(std::uint32_t address) { return Opcode(WireOpcode::Read8).Append(address); }
	PineRequest& PineRequest::Read16(std::uint32_t address) { return Opcode(WireOpcode::Read16).Append(address); }
	PineRequest& PineRequest::Read32(std::uint32_t address) { return Opcode(WireOpcode::Read32).Append(address); }
	PineRequest& PineRequest::Read64(std::uint32_t address) { return Opcode(WireOpcode::Read64).Append(address); }

	PineRequest& PineRequest::Write8(std::uint32_t address, std::uint8_t value)
	{
		return Opcode(WireOpcode::Write8).Append(address).Append(value);
	}

	PineRequest& PineRequest::Write16(std::uint32_t address, std::uint16_t value)
	{
		return Opcode(WireOpcode::Write16).Append(address).Append(value);
	}

	PineRequest& PineRequest::Write32(std::uint32_t address, std::uint32_t value)
	{
		return Opcode(WireOpcode::Write32).Append(address).Append(value);
	}

	PineRequest& PineRequest::Write64(std::uint32_t address, std::uint64_t value)
	{
		return Opcode(WireOpcode::Write64).Append(address).Append(value);
	}

	PineRequest& PineRequest::Version() { return Opcode(WireOpcode::Version); }
	PineRequest& PineRequest::SaveState(std::uint8_t slot) { return Opcode(WireOpcode::SaveState).Append(slot); }
	PineRequest& PineRequest::LoadState(std::uint8_t slot) { return Opcode(WireOpcode::LoadState).Append(slot); }
	PineRequest& PineRequest::Title() { return Opcode(WireOpcode::Title); }
	PineRequest& PineRequest::Id() { return Opcode(WireOpcode::Id); }
	PineRequest& PineRequest::Uuid() { return Opcode(WireOpcode::Uuid); }
	PineRequest& PineRequest::GameVersion() { return Opcode(WireOpcode::GameVersion); }
	PineRequest& PineRequest::Status() { return Opcode(WireOpcode::Status); }

	// Adds bytes unchecked, which lets a test send malformed or unknown commands.
	PineRequest& PineRequest::Raw(const std::vector<std::uint8_t>& bytes)
	{
		m_body.insert(m_body.end(), bytes.begin(), bytes.end());
		return *this;
	}

	std::vector<std::uint8_t> PineRequest::Bytes() const
	{
		// Several commands may share one body under a single length. A lone Read32 has 1 opcode
		// and 4 address bytes, so the length is 9.
		const std::uint32_t length = static_cast<std::uint32_t>(m_body.size() + 4);
		std::vector<std::uint8_t> bytes(4);
		std::memcpy(bytes.data(), &length, 4);
		bytes.insert(bytes.end(), m_body.begin(), m_body.end());
		return bytes;
	}

	PineReply::PineReply(std::vector<std::uint8_t> bytes)
		: m_bytes(std::move(bytes))
	{
	}

	std::uint32_t PineReply::Length() const
	{
		// This is the length the server stated; it reads as 0 when fewer than four bytes are held.
		std::uint32_t length = 0;
		if (m_bytes.size() >= 4)
			std::memcpy(&length, m_bytes.data(), 4);
		return length;
	}

	std::uint8_t PineReply::Result() const
	{
		// A reply without a result byte also gives 0, so check Length() to tell the two apart.
		return m_bytes.size() >= 5 ? m_bytes[4] : 0;
	}

	// An overrun is permanent: every later read fails too and yields zeros, so fields after a bad
	// one are not decoded from the wrong place.
	bool PineReply::Take(void* out, std::size_t size)
	{
		if (m_overrun || m_bytes.size() - m_position < size)
		{
			m_overrun = true;
			std::memset(out, 0, size);
			return false;
		}
		std::memcpy(out, m_bytes.data() + m_position, size);
		m_position += size;
		return true;
	}

	std::uint8_t PineReply::U8()
	{
		std::uint8_t value;
		Take(&value, sizeof(value));
		return value;
	}

	std::uint16_t PineReply::U16()
	{
		std::uint16_t value;
		Take(&value, sizeof(value));
		return value;
	}

	std::uint32_t PineReply::U32()
	{
		std::uint32_t value;
		Take(&value, sizeof(value));
		return value;
	}

	std::uint64_t PineReply::U64()
	{
		std::uint64_t value;
		Take(&value, sizeof(value));
		return value;
	}

	std::string PineReply::String(std::uint32_t* lengthField)
	{
		const std::uint32_t length = U32();
		if (lengthField)
			*lengthField = length;
		// The length includes the closing zero, so "abc" arrives as 4 and then four bytes. Length
		// 0 is refused first, as length - 1 would wrap. A failed length read also ends here,
		// because U32 then gives 0.
		if (length == 0 || m_overrun || m_bytes.size() - m_position < length || m_bytes[m_position + length - 1] != 0)
		{
			m_overrun = true;
			return {};
		}
		std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_position), length - 1);
		m_position += length;
		return text;
	}

	PineTestClient::~PineTestClient()
	{
		Close();
	}

	bool PineTestClient::Connect(std::uint16_t port)
	{
		// Dropping an earlier connection first lets one client connect repeatedly.
		Close();
		m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (m_socket < 0)
			return false;
		// The timeouts make a silent server fail the test instead of hanging it. They apply to
		// each call, not to a whole message.
		const timeval timeout{WaitSeconds, 0};
		::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
		::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
		// Each send leaves at once, so a request sent in pieces arrives in pieces.
		const int noDelay = 1;
		::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = htons(port);
		return ::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
	}

	bool PineTestClient::Send(const std::vector<std::uint8_t>& bytes)
	{
		std::size_t sent = 0;
		while (sent < bytes.size())
		{
			// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
			// peer into a false result, where SIGPIPE would end the test program.
			const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
			if (n <= 0)
				return false;
			sent += static_cast<std::size_t>(n);
		}
		return true;
	}

	bool PineTestClient::ReceiveExactly(std::uint8_t* out, std::size_t size)
	{
		std::size_t got = 0;
		while (got < size)
		{
			const ssize_t n = ::recv(m_socket, out + got, size - got, 0);
			// Zero is end of stream and a negative value an error or timeout; bytes already read
			// are not put back.
			if (n <= 0)
				return false;
			got += static_cast<std::size_t>(n);
		}
		return true;
	}

	std::optional<PineReply> PineTestClient::Receive()
	{
		std::vector<std::uint8_t> bytes(4);
		if (!ReceiveExactly(bytes.data(), 4))
			return std::nullopt;
		std::uint32_t length;
		std::memcpy(&length, bytes.data(), 4);
		// A length below 5 leaves no room for a result byte, and below 4 the subtraction further
		// down would wrap. The header alone is returned so the test can inspect Length().
		if (length < 5)
			return PineReply(std::move(bytes));
		// resize keeps the four header bytes, so the reply holds the whole frame.
		bytes.resize(length);
		if (!ReceiveExactly(bytes.data() + 4, length - 4))
			return std::nullopt;
		return PineReply(std::move(bytes));
	}

	std::optional<PineReply> PineTestClient::Exchange(const PineRequest& request)
	{
		if (!Send(request.Bytes()))
			return std::nullopt;
		return Receive();
	}

	bool PineTestClient::HasPendingBytes() const
	{
		// The zero timeout reports the state at this moment, so a reply still on its way is not
		// seen.
		pollfd entry{m_socket, POLLIN, 0};
		return ::poll(&entry, 1, 0) == 1;
	}

	bool PineTestClient::SeesEndOfStream()
	{
		std::uint8_t byte;
		// Waits up to the receive timeout. A byte that arrives instead is consumed and gives
		// false, as do a timeout and an error.
		return ::recv(m_socket, &byte, 1, 0) == 0;
	}

	void PineTestClient::Close()
	{
		if (m_socket >= 0)
			::close(m_socket);
		// The reset to -1 keeps a second Close, such as the destructor's, from closing a
		// descriptor number that has since been reused.
		m_socket = -1;
	}
} // namespace kvex::test
