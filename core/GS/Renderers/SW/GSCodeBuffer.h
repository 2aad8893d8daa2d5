#pragma once

#include <cstddef>
#include <cstdint>

// The process-wide region of the software renderer's generated code, inside the host memory
// reservation's code region, or, while there is no reservation, in an area of its own. Functions are packed one after another; a function may need at most
// MaxFunctionSize bytes while it is generated and keeps only what it used. Nothing is freed one by
// one: a reset abandons everything generated so far.
//
// GS thread only: every draw-scanline front generates and resets on the thread that queues its
// draws. Workers only run the code.
class GSCodeBuffer
{
public:
	static constexpr size_t MaxFunctionSize = 8192;

	// Rewinds to the start of the region and counts the rewind. The region is the reservation's
	// while there is one, else an area of the same size that the buffer maps once for itself.
	static void Reset();

	// Bytes generated since the last reset.
	static size_t UsedBytes();

	// Where the next function of at most size bytes may be written; null when fewer than size
	// bytes remain.
	static uint8_t* CurrentPointer(size_t size);

	// Keeps size bytes at the current pointer. size is at most what CurrentPointer was asked for.
	static void Commit(size_t size);

	// Rewinds so far. A function map whose entries predate the last rewind must drop them: the
	// code they point at may have been overwritten.
	static uint64_t Rewinds();

	// Tests: generate into [start, end) instead of the reservation's code region (read, write and
	// execute), or, with both null, into the reservation again. Takes effect at the next reset.
	static void SetRegionForTest(uint8_t* start, uint8_t* end);
	// Tests: the region ends that many bytes after the current pointer, until the next reset.
	static void SetBytesLeftForTest(size_t bytes);
};
