#pragma once

#include <cstdint>

// One Ethernet frame as it travels between the SMAP, the net core and the network back ends: the
// frame's byte count, then its bytes, 2,048 bytes in all. The count comes from the guest or the
// host and is checked by whoever reads the bytes.
struct NetFrameBuffer
{
	static constexpr int Capacity = 2048 - static_cast<int>(sizeof(std::uint32_t));

	std::uint32_t size = 0;
	std::uint8_t bytes[Capacity];
};

static_assert(sizeof(NetFrameBuffer) == 2048);
