/*
 * Sends ICMP echoes through the host kernel and reports how each one ended, without waiting. The
 * service opens one socket per echo, a ping socket where the host allows it and a raw one
 * otherwise, and the echo object owns it. Send must succeed before Poll has anything to report.
 * Poll then looks at the error queue, the messages and the deadline, in that order, and the first
 * outcome ends the echo: later polls return nothing.
 */
#include "core/DEV9/net/sessions/PingService.h"
#include "core/DEV9/net/sessions/SessionServices.h"

#include "core/DEV9/net/packets/InternetChecksum.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Sessions
{
	namespace
	{
		constexpr std::uint8_t EchoReplyType = 0;
		constexpr std::uint8_t EchoRequestType = 8;
		constexpr int IcmpHeaderLength = 8;
		constexpr std::size_t ReceiveBufferSize = 65536;

		// Each echo takes the next value, so echoes open together differ in sequence until the
		// 16-bit counter wraps.
		std::atomic<std::uint16_t> g_nextSequence{1};
		std::atomic<std::uint16_t> g_nextRawIdentifier{0x4b56};

		PacketReader::IP_Address AddressOf(const sockaddr_in& address)
		{
			PacketReader::IP_Address result;
			std::memcpy(result.data(), &address.sin_addr.s_addr, 4);
			return result;
		}

		// One echo on its own socket. A ping socket carries ICMP messages without the IPv4 header
		// and owns the identifier; a raw socket sees every ICMP message of the host with its IPv4
		// header, so ours are told apart by identifier and sequence.
		class LinuxPingEcho final : public PingEcho
		{
		public:
			// A ping socket's identifier is the kernel's to choose, so 0 is kept there and never
			// compared; a raw socket needs one of its own.
			LinuxPingEcho(int socket, bool raw, SessionClock& clock)
				: m_socket(socket)
				, m_raw(raw)
				, m_clock(clock)
				, m_identifier(raw ? g_nextRawIdentifier.fetch_add(1) : 0)
				, m_sequence(g_nextSequence.fetch_add(1))
			{
			}

			~LinuxPingEcho() override { ::close(m_socket); }

			bool Send(const PacketReader::IP_Address& source, const PacketReader::IP_Address& destination, int timeToLive,
				std::span<const std::uint8_t> data, int* error) override
			{
				// The host takes times to live of 1 to 255.
				const int ttl = timeToLive < 1 ? 1 : (timeToLive > 255 ? 255 : timeToLive);
				const int on = 1;
				// IP_RECVERR makes the kernel keep ICMP errors in this socket's error queue, where
				// ReadErrorQueue finds their type, code and sender.
				if (::setsockopt(m_socket, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) != 0 ||
					::setsockopt(m_socket, IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) != 0)
				{
					*error = errno;
					return false;
				}
				if (source != PacketReader::IP_Address{})
				{
					// Port 0 leaves the identifier to the kernel: on a ping socket the port field
					// is the identifier.
					sockaddr_in local{};
					local.sin_family = AF_INET;
					std::memcpy(&local.sin_addr.s_addr, source.data(), 4);
					if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
					{
						*error = errno;
						return false;
					}
				}

				// The vector starts zeroed, so the code and the checksum field are 0 while the sum
				// is taken over header and data; the sum goes in last.
				std::vector<std::uint8_t> message(IcmpHeaderLength + data.size());
				message[0] = EchoRequestType;
				// Network byte order: a sequence of 0x0102 is sent as bytes 1 and 2. On a ping
				// socket the kernel writes its own identifier and checksum over these.
				message[4] = static_cast<std::uint8_t>(m_identifier >> 8);
				message[5] = static_cast<std::uint8_t>(m_identifier);
				message[6] = static_cast<std::uint8_t>(m_sequence >> 8);
				message[7] = static_cast<std::uint8_t>(m_sequence);
				if (!data.empty())
					std::memcpy(message.data() + IcmpHeaderLength, data.data(), data.size());
				const std::uint16_t sum = PacketReader::InternetChecksum(message.data(), static_cast<int>(message.size()));
				message[2] = static_cast<std::uint8_t>(sum >> 8);
				message[3] = static_cast<std::uint8_t>(sum);

				sockaddr_in remote{};
				remote.sin_family = AF_INET;
				std::memcpy(&remote.sin_addr.s_addr, destination.data(), 4);
				if (::sendto(m_socket, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&remote),
						sizeof(remote)) < 0)
				{
					*error = errno;
					return false;
				}
				// The 30 seconds count from the moment the kernel took the message. A failed send
				// leaves m_sent false, so Poll stays silent about it.
				m_deadline = m_clock.NowNanoseconds() + PingService::TimeoutNanoseconds;
				m_sent = true;
				return true;
			}

			// Errors and replies are read before the clock is looked at, so an answer already
			// waiting at the deadline still counts.
			std::optional<PingReply> Poll() override
			{
				if (!m_sent)
					return std::nullopt;
				if (std::optional<PingReply> error = ReadErrorQueue())
					return error;
				if (std::optional<PingReply> reply = ReadMessages())
					return reply;
				if (m_clock.NowNanoseconds() >= m_deadline)
				{
					// A default PingReply is a time-out. Clearing m_sent makes it the only report;
					// a late answer is no longer read.
					m_sent = false;
					return PingReply{};
				}
				return std::nullopt;
			}

		private:
			// ICMP errors about the echo that the kernel queued for this socket.
			std::optional<PingReply> ReadErrorQueue()
			{
				for (;;)
				{
					std::array<std::uint8_t, 512> payload;
					alignas(cmsghdr) std::array<std::uint8_t, 512> control;
					sockaddr_in from{};
					iovec vector{payload.data(), payload.size()};
					msghdr header{};
					header.msg_name = &from;
					header.msg_namelen = sizeof(from);
					header.msg_iov = &vector;
					header.msg_iovlen = 1;
					header.msg_control = control.data();
					header.msg_controllen = control.size();
					if (::recvmsg(m_socket, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
						return std::nullopt;
					for (cmsghdr* message = CMSG_FIRSTHDR(&header); message; message = CMSG_NXTHDR(&header, message))
					{
						if (message->cmsg_level != IPPROTO_IP || message->cmsg_type != IP_RECVERR)
							continue;
						sock_extended_err error;
						std::memcpy(&error, CMSG_DATA(message), sizeof(error));
						// Errors the host raised itself carry no ICMP type from a remote address,
						// so they do not end the echo.
						if (error.ee_origin != SO_EE_ORIGIN_ICMP)
							continue;
						sockaddr_in offender;
						// The kernel puts the address of the node that sent the error right behind
						// the fixed structure; it may be a router on the way and not the
						// destination.
						std::memcpy(&offender, CMSG_DATA(message) + sizeof(sock_extended_err), sizeof(offender));
						PingReply reply;
						reply.kind = PingReply::Kind::Error;
						reply.address = AddressOf(offender);
						reply.icmpType = error.ee_type;
						reply.icmpCode = error.ee_code;
						m_sent = false;
						return reply;
					}
				}
			}

			std::optional<PingReply> ReadMessages()
			{
				std::vector<std::uint8_t> buffer(ReceiveBufferSize);
				for (;;)
				{
					sockaddr_in from{};
					socklen_t fromLength = sizeof(from);
					const ssize_t received =
						::recvfrom(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
					if (received < 0)
					{
						// With IP_RECVERR a queued error fails the read; its details wait in the
						// error queue.
						if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
							return ReadErrorQueue();
						return std::nullopt;
					}
					// A message that is not ours yields nothing and the loop reads the next, so
					// unrelated traffic on a raw socket does not hide our reply behind it.
					std::optional<PingReply> reply =
						m_raw ? FromRawPacket(buffer.data(), static_cast<int>(received), from) :
								FromMessage(buffer.data(), static_cast<int>(received), from);
					if (reply)
					{
						m_sent = false;
						return reply;
					}
				}
			}

			bool IsOurs(const std::uint8_t* echoHeader) const
			{
				const std::uint16_t sequence = static_cast<std::uint16_t>((echoHeader[6] << 8) | echoHeader[7]);
				if (sequence != m_sequence)
					return false;
				const std::uint16_t identifier = static_cast<std::uint16_t>((echoHeader[4] << 8) | echoHeader[5]);
				// On a ping socket the sequence alone decides: the kernel already delivers by
				// identifier, and m_identifier is not the one on the wire.
				return !m_raw || identifier == m_identifier;
			}

			std::optional<PingReply> FromMessage(const std::uint8_t* message, int length, const sockaddr_in& from)
			{
				if (length < IcmpHeaderLength || message[0] != EchoReplyType || !IsOurs(message))
					return std::nullopt;
				PingReply reply;
				reply.kind = PingReply::Kind::Reply;
				reply.address = AddressOf(from);
				reply.data.assign(message + IcmpHeaderLength, message + length);
				return reply;
			}

			// A raw socket also sees the errors that quote our echo: their data starts with the
			// echo's IPv4 header and its first 8 bytes.
			std::optional<PingReply> FromRawPacket(const std::uint8_t* packet, int length, const sockaddr_in& from)
			{
				if (length < 20)
					return std::nullopt;
				// The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20
				// bytes, the smallest legal header.
				const int headerLength = (packet[0] & 0xF) * 4;
				if (headerLength < 20 || headerLength + IcmpHeaderLength > length)
					return std::nullopt;
				const std::uint8_t* message = packet + headerLength;
				const int messageLength = length - headerLength;
				if (message[0] == EchoReplyType)
					return FromMessage(message, messageLength, from);
				// A request quotes nothing: on loopback the socket sees the echo itself, whose
				// data must not be parsed as a quoted packet.
				if (message[0] == EchoRequestType)
					return std::nullopt;
				const std::uint8_t* quoted = message + IcmpHeaderLength;
				const int quotedLength = messageLength - IcmpHeaderLength;
				if (quotedLength < 20)
					return std::nullopt;
				const int quotedHeaderLength = (quoted[0] & 0xF) * 4;
				// Byte 9 is the protocol. The quoted ICMP header must be complete because IsOurs
				// reads up to its byte 7; with plain IPv4 headers an error needs 20 + 8 + 20 + 8 =
				// 56 bytes.
				if (quotedHeaderLength < 20 || quotedHeaderLength + IcmpHeaderLength > quotedLength || quoted[9] != IPPROTO_ICMP)
					return std::nullopt;
				const std::uint8_t* echo = quoted + quotedHeaderLength;
				if (echo[0] != EchoRequestType || !IsOurs(echo))
					return std::nullopt;
				PingReply reply;
				reply.kind = PingReply::Kind::Error;
				reply.address = AddressOf(from);
				reply.icmpType = message[0];
				reply.icmpCode = message[1];
				return reply;
			}

			const int m_socket;
			const bool m_raw;
			SessionClock& m_clock;
			const std::uint16_t m_identifier;
			const std::uint16_t m_sequence;
			std::int64_t m_deadline = 0;
			bool m_sent = false;
		};

		class LinuxPingService final : public PingService
		{
		public:
			explicit LinuxPingService(SessionClock& clock)
				: m_clock(clock)
			{
			}

			std::unique_ptr<PingEcho> Open() override
			{
				int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
				if (socket >= 0)
					return std::make_unique<LinuxPingEcho>(socket, false, m_clock);
				// ping_group_range leaves this process out: a raw socket needs CAP_NET_RAW.
				socket = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
				if (socket >= 0)
					return std::make_unique<LinuxPingEcho>(socket, true, m_clock);
				return nullptr;
			}

		private:
			// Handed on by reference to each echo, so the clock must outlive the service and its
			// echoes.
			SessionClock& m_clock;
		};
	} // namespace

	std::unique_ptr<PingService> MakeLinuxPingService(SessionClock& clock)
	{
		return std::make_unique<LinuxPingService>(clock);
	}
} // namespace Sessions
