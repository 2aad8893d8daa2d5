#pragma once

#include <cstddef>

// One anonymous section of size bytes mapped repeat times back to back into one reserved range,
// so that an address past the section's end reaches the section's start again. Only one such
// mapping exists at a time, even when threads ask at once; asking for a second while one exists,
// or freeing when none exists, is a programming error. Used by the thread that owns the GS.

// The base of the mapping, or null after logging why it could not be made. The section is new
// each time, so the mapping reads as zeros.
void* GSAllocateWrappedMemory(size_t size, size_t repeat);
// Undoes GSAllocateWrappedMemory with the same size and repeat count.
void GSFreeWrappedMemory(void* base, size_t size, size_t repeat);

// Tests: makes the view of the given repeat fail in later allocations, as a refused mapping would.
// Pass a repeat count beyond any mapping's to turn it off again.
void GSFailWrappedMemoryViewForTest(size_t repeat);
