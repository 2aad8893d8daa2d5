#include "AudioStreamOps.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// A producer and a device thread on one stream: pushes, setters, stretching switches and
// discards against pulls, as the SPU2 and a back end's callback meet.
TEST(AudioStreamThreads, ProducerAndDeviceThreadShareTheRing)
{
	for (std::uint32_t seed = 1; seed <= 6; seed++)
	{
		std::mt19937 rng(seed);
		std::vector<std::uint8_t> script(600);
		for (std::uint8_t& b : script)
			b = static_cast<std::uint8_t>(rng());
		// Every other script stretches, every other one expands.
		script[1] = static_cast<std::uint8_t>(20 + seed * 7);
		script[2] = static_cast<std::uint8_t>(seed % 6);
		script[4] = static_cast<std::uint8_t>((seed % 2 == 0) ? 64 : 0);
		ASSERT_TRUE(kvex::test::RunAudioStreamOps(script.data(), script.size(), true)) << "seed " << seed;
	}
}
