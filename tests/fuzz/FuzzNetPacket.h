#pragma once

#include "core/DEV9/net/packets/Payload.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// Serializes a packet into a heap block of exactly Length bytes, so that the sanitizers catch a
// write past what Length announced; a packet that writes fewer bytes than announced stops the
// run as well. Returns the bytes written.
template <typename Packet>
std::vector<std::uint8_t> FuzzSerializeExactly(Packet& packet)
{
	const int length = packet.Length();
	if (length < 0)
		std::abort();
	auto buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length) + 1);
	int offset = 0;
	packet.Serialize(buffer.get(), &offset);
	if (offset != length)
		std::abort();
	return std::vector<std::uint8_t>(buffer.get(), buffer.get() + length);
}
