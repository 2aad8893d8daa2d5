#pragma once

#include <cstdint>

// The whole GS state as one flat block: the drawing environment, the current vertex, the image
// transfer in progress, the 4 MB of local memory, the four GIF path states and the current Q.
// Save states carry it, a renderer switch passes it from the old renderer to the new one, and
// every GS dump starts with one, so it is read from files: little-endian, packed, no padding.
struct GSFreezeData
{
	int32_t size;
	uint8_t* data;
};

namespace GSFreezeLayout
{
	// The version written; versions 0 to 9 are read.
	inline constexpr uint32_t Version = 9;
	inline constexpr uint32_t OldestVersion = 0;

	// Block sizes by version: 9; 7 and 8 (no transfer details); 5 and 6 (two unused fields more);
	// 0 to 4 (another unused field per context).
	inline constexpr int32_t Size = 4194813;
	inline constexpr int32_t SizeVersion7 = 4194752;
	inline constexpr int32_t SizeVersion5 = 4194776;
	inline constexpr int32_t SizeVersion0 = 4194832;

	// Offsets of the version-9 layout that tests and tools look at.
	inline constexpr int32_t PrimOffset = 4;
	inline constexpr int32_t TrxregOffset = 108; // the first of the two copies; the second wins
	inline constexpr int32_t Context1Offset = 124;
	inline constexpr int32_t Context2Offset = 220;
	inline constexpr int32_t VertexOffset = 316;
	inline constexpr int32_t UnusedOffset = 348;
	inline constexpr int32_t TransferOffset = 356;
	inline constexpr int32_t TransferTotalOffset = 412;
	inline constexpr int32_t TransferStartOffset = 416;
	inline constexpr int32_t TransferEndOffset = 420;
	inline constexpr int32_t TransferWriteActiveOffset = 424;
	inline constexpr int32_t MemoryOffset = 425;
	inline constexpr int32_t PathsOffset = 4194729;
	inline constexpr int32_t PathSize = 20;
	inline constexpr int32_t QOffset = 4194809;

	// Where local memory starts in a block of the given version (0-9).
	constexpr int32_t MemoryOffsetFor(uint32_t version)
	{
		if (version >= 9)
			return MemoryOffset;
		if (version >= 7)
			return 364;
		if (version >= 5)
			return 388;
		return 444;
	}

	// The smallest block of the given version (0-9).
	constexpr int32_t SizeFor(uint32_t version)
	{
		if (version >= 9)
			return Size;
		if (version >= 7)
			return SizeVersion7;
		if (version >= 5)
			return SizeVersion5;
		return SizeVersion0;
	}
} // namespace GSFreezeLayout
