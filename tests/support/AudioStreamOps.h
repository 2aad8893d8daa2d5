#pragma once

#include <cstddef>
#include <cstdint>

namespace kvex::test
{
	// Runs a script of output-stream operations read from bytes: the first bytes choose the rate,
	// buffer length, expansion mode, block size and stretching, the rest push chunks and bursts, pull
	// frame counts, pause and resume, set volume and base tempo, switch stretching and discard the
	// queue. Samples are finite, as the SPU2's always are. With pullerThread a second thread pulls
	// as a device would (and stops pulling while paused, as the real back ends' devices do); the
	// script's own pulls then only let time pass. Every pulled sample is checked to be finite.
	// Returns false when a check failed.
	bool RunAudioStreamOps(const std::uint8_t* data, std::size_t size, bool pullerThread);
} // namespace kvex::test
