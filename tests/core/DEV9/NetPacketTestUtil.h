/*
 * Moves test data between plain bytes and packet objects, so that results can be compared byte by
 * byte. Bytes go in as a frame record and come out by serializing a packet or by viewing a payload
 * in place. Such views own nothing, so the payload and the bytes under it must outlive them.
 */
#pragma once

#include "core/DEV9/net/packets/IP/IP_Packet.h"
#include "core/DEV9/net/packets/NetFrameBuffer.h"
#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace kvex::test
{
	// The copy is not bounded, so the input must fit the record's Capacity.
	inline NetFrameBuffer FrameOf(std::span<const std::uint8_t> bytes)
	{
		NetFrameBuffer frame{};
		frame.size = static_cast<std::uint32_t>(bytes.size());
		std::memcpy(frame.bytes, bytes.data(), bytes.size());
		return frame;
	}

	// What Serialize writes, in a buffer of exactly Length bytes.
	template <typename Packet>
	std::vector<std::uint8_t> Written(Packet& packet)
	{
		std::vector<std::uint8_t> out(static_cast<std::size_t>(packet.Length()));
		int offset = 0;
		packet.Serialize(out.data(), &offset);
		// Cut to what was really written, so a packet that writes less than its Length gives a
		// shorter result.
		out.resize(static_cast<std::size_t>(offset));
		return out;
	}

	// Empty for null and for a payload that is not a PayloadPtr, which looks the same as a view of
	// no bytes.
	inline std::span<const std::uint8_t> ViewBytes(PacketReader::Payload* payload)
	{
		auto* view = dynamic_cast<PacketReader::PayloadPtr*>(payload);
		if (!view)
			return {};
		return {view->Data(), static_cast<std::size_t>(view->Length())};
	}

	inline std::span<const std::uint8_t> ViewBytes(PacketReader::IP::IP_Payload* payload)
	{
		auto* view = dynamic_cast<PacketReader::IP::IP_PayloadPtr*>(payload);
		if (!view)
			return {};
		return {view->Data(), static_cast<std::size_t>(view->Length())};
	}

	// A packet with the header fields and options of parsed around another payload, as a
	// back end rebuilds a packet it has read.
	inline std::unique_ptr<PacketReader::IP::IP_Packet> Rewrap(const PacketReader::IP::IP_Packet& parsed,
		std::unique_ptr<PacketReader::IP::IP_Payload> payload)
	{
		auto packet = std::make_unique<PacketReader::IP::IP_Packet>(std::move(payload));
		packet->typeOfService = parsed.typeOfService;
		packet->identification = parsed.identification;
		packet->flagsAndFragment[0] = parsed.flagsAndFragment[0];
		packet->flagsAndFragment[1] = parsed.flagsAndFragment[1];
		packet->timeToLive = parsed.timeToLive;
		packet->protocol = parsed.protocol;
		packet->sourceIP = parsed.sourceIP;
		packet->destinationIP = parsed.destinationIP;
		// Copy gives an owning pointer to a base type, so ownership is released and handed to the
		// new list; the parsed packet keeps its own options.
		for (const auto& option : parsed.options)
			packet->options.emplace_back(static_cast<PacketReader::IP::IPOption*>(option->Copy().release()));
		return packet;
	}
} // namespace kvex::test
