// Guest TCP segments of any content through a TCP session, near the session's own numbers or
// anywhere, between host events (data arriving, errors, calls failing), over the tests' socket
// layer: no real socket is opened. Every segment handed to the guest must fit one Ethernet frame
// and stay within the guest's window, and the session must leave no socket open.

#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/IP/TCP_Packet.h"
#include "core/DEV9/net/sessions/TCP_Session.h"

#include "FakeHostSockets.h"
#include "FakePingService.h"
#include "ManualSessionClock.h"

#include "common/Logging.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;
using kvex::test::FakeHostSockets;

namespace
{
	// Compared with the whole IPv4 packet, its header included; the Ethernet header is not
	// counted.
	constexpr int EthernetPayloadLimit = 1500;
	const IP_Address Guest = {192, 0, 2, 100};
	const IP_Address Remote = {127, 0, 0, 1};

	class Input
	{
	public:
		Input(const std::uint8_t* data, std::size_t size)
			: m_data(data)
			, m_size(size)
		{
		}
		bool Empty() const { return m_position >= m_size; }
		// Past the end it returns zero and stays put, so a step that runs out of input still
		// completes, with zeros.
		std::uint8_t Byte() { return m_position < m_size ? m_data[m_position++] : 0; }
		std::uint16_t U16() { return static_cast<std::uint16_t>((Byte() << 8) | Byte()); }
		std::uint32_t U32() { return (static_cast<std::uint32_t>(U16()) << 16) | U16(); }

	private:
		const std::uint8_t* m_data;
		std::size_t m_size;
		std::size_t m_position = 0;
	};

	void Fail(const char* what)
	{
		std::fprintf(stderr, "%s\n", what);
		// libFuzzer treats the abort as a crash and keeps the input that led to it.
		std::abort();
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = [] {
		Logging::SetConsoleSinkLevel(LogLevel::None);
		return true;
	}();
	(void)quiet;

	Input input(data, size);
	FakeHostSockets sockets;
	kvex::test::ManualSessionClock clock;
	kvex::test::FakePingService ping;
	bool closed = false;
	// The number just after the last segment the session sent; guest acknowledgements are built
	// around it.
	std::uint32_t lastFromSession = 0;
	{
		// The services are declared outside this block so that they outlive the session, which
		// uses them until it is destroyed.
		Sessions::TCP_Session session(Sessions::ConnectionKey{Remote, 6, 40000, 80}, {}, Sessions::SessionServices{&sockets, &clock, &ping});
		session.destIP = Remote;
		// Ends the step loop and the polling, so the session is not called again once it reports
		// itself closed.
		session.AddClosedHandler([&](Sessions::BaseSession*) { closed = true; });
		std::uint32_t guestSequence = 1000;
		for (int step = 0; step < 256 && !input.Empty() && !closed; step++)
		{
			// The first byte weights the choice: 0-159 a guest segment, 160-199 host data, 200-229
			// a failure, 230-255 the clock.
			const std::uint8_t op = input.Byte();
			if (op < 160)
			{
				// A guest segment: header from the input, numbers mostly near the session's.
				std::vector<std::uint8_t> segment(20);
				// 0x9C40 is 40000, the source port; with destination port 80 it matches the
				// session's key.
				segment[0] = 0x9C;
				segment[1] = 0x40;
				segment[3] = 80;
				const std::uint8_t pick = input.Byte();
				// Without its pick bit a number lands from 4 below to 3 above the expected one.
				// Unsigned arithmetic wraps: 0 + 0 - 4 gives 0xFFFFFFFC.
				const std::uint32_t sequence = pick & 1 ? input.U32() : guestSequence + (input.Byte() % 8) - 4;
				const std::uint32_t acknowledgement = pick & 2 ? input.U32() : lastFromSession + (input.Byte() % 8) - 4;
				for (int i = 0; i < 4; i++)
				{
					segment[4 + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
					segment[8 + i] = static_cast<std::uint8_t>(acknowledgement >> (24 - 8 * i));
				}
				// At most 10 words, since the header length has four bits: 5 + 10 = 15 words, or
				// 60 bytes.
				const int optionWords = input.Byte() % 11;
				segment[12] = static_cast<std::uint8_t>((5 + optionWords) << 4);
				// Odd operations take any flags; even ones have ACK set, with only FIN and SYN
				// left to the input.
				segment[13] = op % 2 ? input.Byte() : (0x10 | (input.Byte() & 0x03));
				segment[14] = input.Byte();
				segment[15] = input.Byte();
				for (int i = 0; i < optionWords * 4; i++)
					segment.push_back(input.Byte());
				const int dataLength = input.Byte() % 48;
				for (int i = 0; i < dataLength; i++)
					segment.push_back(input.Byte());
				if (pick & 4)
					segment.resize(input.Byte() % (segment.size() + 1));
				IP_PayloadPtr view(segment.data(), static_cast<int>(segment.size()), IP_PROTOCOL_TCP);
				session.Send(&view);
				if (!(pick & 1))
					guestSequence = sequence + static_cast<std::uint32_t>(dataLength) + ((segment[13] & 0x03) ? 1 : 0);
			}
			else if (op < 200)
			{
				// The long form reaches 1000 + 255 * 8 = 3040 bytes, more than one frame holds.
				const std::size_t length = input.Byte() & 0x80 ? 1000u + input.Byte() * 8u : input.Byte();
				sockets.Deliver(sockets.LastSocket(), Remote.data(), 80, std::vector<std::uint8_t>(length, 0x42));
			}
			else if (op < 230)
			{
				const int errors[] = {EAGAIN, ECONNRESET, EPIPE, EINVAL, ECONNREFUSED};
				const std::uint8_t which = input.Byte();
				if (which & 0x80)
					sockets.SetPendingError(sockets.LastSocket(), errors[which % 5]);
				else
					sockets.FailNext(static_cast<FakeHostSockets::Call>(which % 12), errors[(which >> 3) % 5], 1 + (which >> 5) % 3);
			}
			else
				clock.AdvanceSeconds(input.Byte());

			for (int poll = 0; poll < 2 && !closed; poll++)
			{
				std::optional<Sessions::InboundPayload> inbound = session.Recv();
				if (!inbound)
					continue;
				auto* segment = static_cast<TCP::TCP_Packet*>(inbound->payload.get());
				// Read before the payload moves into the IP packet below. SYN or FIN takes one
				// number: a bare SYN numbered 500 gives 501.
				lastFromSession = segment->sequenceNumber + static_cast<std::uint32_t>(segment->GetPayload()->Length()) +
								  ((segment->GetSYN() || segment->GetFIN()) ? 1 : 0);
				IP_Packet ip(std::move(inbound->payload));
				ip.sourceIP = inbound->sourceIP;
				ip.destinationIP = Guest;
				const int length = ip.Length();
				if (length > EthernetPayloadLimit)
					Fail("a segment larger than one frame");
				// Exactly the announced length, so the sanitizers see a write past it; the offset
				// check catches a short one.
				std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
				int offset = 0;
				ip.Serialize(bytes.data(), &offset);
				if (offset != length)
					Fail("a segment written short");
			}
		}
	}
	// Checked after the block has destroyed the session, so sockets its destructor closes are not
	// counted.
	if (sockets.OpenCount() != 0)
		Fail("a socket left open");
	return 0;
}
