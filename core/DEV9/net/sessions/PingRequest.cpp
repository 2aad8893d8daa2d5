/*
 * Carries one guest echo from opening through sending to its outcome, and turns what the host
 * reports into the ICMP terms the guest is told. PollReply is called until it returns a result,
 * which the request keeps from then on.
 */
#include "core/DEV9/net/sessions/PingRequest.h"

#include "common/Logging.h"


namespace Sessions
{
	namespace
	{
		bool IsReportedError(int type, int code)
		{
			switch (type)
			{
				case 3:
					return (code >= 0 && code <= 5) || code == 7;
				case 11:
					return code == 0 || code == 1;
				case 4:
					return code == 0;
				default:
					return false;
			}
		}
	} // namespace

	PingResult PingResultOf(const PingReply& reply)
	{
		PingResult result;
		result.address = reply.address;
		switch (reply.kind)
		{
			case PingReply::Kind::Reply:
				result.data = reply.data;
				break;
			case PingReply::Kind::TimedOut:
				result.type = PingTimedOut;
				break;
			case PingReply::Kind::Error:
				if (IsReportedError(reply.icmpType, reply.icmpCode))
				{
					result.type = reply.icmpType;
					result.code = reply.icmpCode;
				}
				else
				{
					result.type = PingUnexpectedStatus;
					// Type 3 with code 13, for example, is not in the reported set and becomes 3 *
					// 256 + 13 = 781.
					result.code = reply.icmpType * 256 + reply.icmpCode;
				}
				break;
		}
		return result;
	}

	PingRequest::PingRequest(PingService& service)
		: m_echo(service.Open())
	{
		if (!m_echo)
			Logging::InfoErrorPrintf("DEV9: ICMP: Failed to Create Icmp File");
	}

	bool PingRequest::SendEcho(const PacketReader::IP_Address& hostAdapterIP, const PacketReader::IP_Address& destination,
		int timeToLive, std::span<const std::uint8_t> data)
	{
		// Stays 0 in the log when the service gave no echo to send with.
		int error = 0;
		if (!m_echo || !m_echo->Send(hostAdapterIP, destination, timeToLive, data, &error))
		{
			Logging::InfoErrorPrintf("DEV9: ICMP: Failed to send echo, %d", error);
			return false;
		}
		return true;
	}

	const PingResult* PingRequest::PollReply()
	{
		// Must come before the test of m_echo, which is null once an outcome was taken.
		if (m_result)
			return m_result.get();
		if (!m_echo)
			return nullptr;
		std::optional<PingReply> reply = m_echo->Poll();
		if (!reply)
			return nullptr;
		m_result = std::make_unique<PingResult>(PingResultOf(*reply));
		// The echo is over: its socket goes now.
		m_echo.reset();
		return m_result.get();
	}
} // namespace Sessions
