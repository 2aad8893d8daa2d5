#pragma once

#include "core/DEV9/net/packets/NetBytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Sessions
{
	class SessionClock;

	// How one echo ended, as the host saw it.
	struct PingReply
	{
		enum class Kind
		{
			// An echo reply: data holds the echoed bytes.
			Reply,
			// An ICMP error about the echo from the address that sent it.
			Error,
			// Nothing came back in time.
			TimedOut,
		};
		Kind kind = Kind::TimedOut;
		PacketReader::IP_Address address{};
		int icmpType = 0;
		int icmpCode = 0;
		std::vector<std::uint8_t> data;
	};

	// One echo request of the host's echo service. Destroying it calls the echo off: nothing is
	// written on its behalf afterwards.
	class PingEcho
	{
	public:
		virtual ~PingEcho() = default;
		// Starts the echo from source (0: any) with the time to live; false with the host's
		// error number when it could not be sent.
		virtual bool Send(const PacketReader::IP_Address& source, const PacketReader::IP_Address& destination, int timeToLive,
			std::span<const std::uint8_t> data, int* error) = 0;
		// The outcome once there is one; never waits.
		virtual std::optional<PingReply> Poll() = 0;
	};

	// The host's ICMP echo service.
	class PingService
	{
	public:
		static constexpr std::int64_t TimeoutNanoseconds = 30'000'000'000;

		virtual ~PingService() = default;
		// A new echo, or null (with errno) when the host refuses one.
		virtual std::unique_ptr<PingEcho> Open() = 0;
	};

	// Echoes over Linux ping sockets (or a raw ICMP socket when this network namespace's
	// ping_group_range refuses them and the process may open one), timed by the clock.
	std::unique_ptr<PingService> MakeLinuxPingService(SessionClock& clock);
} // namespace Sessions
