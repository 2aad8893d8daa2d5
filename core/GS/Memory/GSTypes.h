#pragma once

#include <cstdint>

// Small value types shared by the GS memory code.

// Helpers that per-ISA units call from their hot loops are always inlined: an out-of-line copy
// compiled with one unit's instruction set could otherwise be picked by the linker for all.
#define GS_FORCEINLINE inline __attribute__((always_inline))

// A rectangle in pixels; right and bottom are exclusive.
struct GSRect
{
	int32_t left;
	int32_t top;
	int32_t right;
	int32_t bottom;

	friend bool operator==(const GSRect&, const GSRect&) = default;
};

// A width and height in pixels.
struct GSSize
{
	int32_t width;
	int32_t height;

	friend bool operator==(const GSSize&, const GSSize&) = default;
};
