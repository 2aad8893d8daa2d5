/*
 * Feeds each input to RunAudioStreamOps and aborts when it returns false.
 */
#include "AudioStreamOps.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (!kvex::test::RunAudioStreamOps(data, size, false))
		std::abort();
	return 0;
}
