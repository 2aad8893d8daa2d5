#pragma once

#include <cstdint>

class Stopwatch;

// How many shaders the current batch of compiles built and how long they took, for the
// performance overlay's "Compiled {0} shaders in {1}ms". A pause of 1.5 s or more between two
// compiles starts a new batch. Any thread may record; the figures are updated atomically.

// Adds one compile, timed by a stopwatch started just before it.
void RecordShaderCompileTime(const Stopwatch& stopwatch);

namespace GSShaderCompileStats
{
	// The pause that ends a batch, in counter ticks.
	uint64_t BatchGapTicks();
	uint32_t BatchCount();
	uint64_t BatchNanoseconds();
	// Counter ticks at the end of the last compile; 0 before the first.
	uint64_t LastCompileEndTicks();

	// RecordShaderCompileTime with its clock given: the compile took elapsedNanoseconds and ended
	// at endTicks.
	void Record(uint64_t elapsedNanoseconds, uint64_t endTicks);
	// Forgets every compile, as at start-up.
	void Reset();
} // namespace GSShaderCompileStats
