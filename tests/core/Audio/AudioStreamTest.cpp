/*
 * Checks how AudioStream turns milliseconds into ring, target and refill sizes, how pushed chunks
 * come back from Pull, and how streams are created, named and remapped to device channels. Data
 * enters as 64-frame chunks through PushChunk, goes through optional expansion or stretching, and
 * leaves through Pull, which plays, spreads the last frames on an underrun or gives silence while
 * refilling. The order tests push a ramp whose value encodes the frame number, so a lost, repeated
 * or reordered frame shows up as a wrong value.
 */
#include "core/Audio/AudioChannelRemap.h"
#include "core/Audio/AudioStream.h"

#include "common/Error.h"

#include "LogCapture.h"
#include "RecordingAudioStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

using kvex::test::LogCapture;
using kvex::test::RampChunk;
using kvex::test::RecordingAudioStream;

namespace
{
	AudioStreamSettings WithBuffer(std::uint16_t ms, AudioExpansionMode mode = AudioExpansionMode::Disabled)
	{
		AudioStreamSettings settings;
		settings.BufferMS = ms;
		settings.ExpansionMode = mode;
		return settings;
	}

	// Pushes `count` ramp chunks starting at frame `first`; returns the next frame.
	std::uint32_t PushRamp(AudioStream& stream, std::uint32_t first, std::uint32_t count)
	{
		// The frame number advances even when the stream drops a chunk, so a drop leaves a gap in
		// the ramp that a later pull can detect.
		for (std::uint32_t i = 0; i < count; i++, first += AudioStream::ChunkFrames)
			stream.PushChunk(RampChunk(first).data());
		return first;
	}

	// Dividing by a power of two is exact for frame numbers below 2^24, so tests can compare these
	// floats for equality. The right channel carries the negated value.
	float RampLeft(std::uint32_t frame)
	{
		return static_cast<float>(frame) / 65536.0f;
	}
} // namespace

TEST(AudioStreamSizes, FramesAndMillisecondsRoundToWholeChunks)
{
	struct Case
	{
		std::uint32_t rate, ms, frames, backMs;
	};
	// Frames round up to a multiple of 64, milliseconds round down. At 44100 Hz, 20 ms is 882
	// frames and becomes 896; 1000 ms becomes 44160 frames, about 1001.4 ms, and reads back as
	// 1001.
	const Case cases[] = {
		{48000, 1, 64, 1},
		{44100, 1, 64, 1},
		{48000, 20, 960, 20},
		{44100, 20, 896, 20},
		{48000, 50, 2432, 50},
		{44100, 50, 2240, 50},
		{48000, 333, 16000, 333},
		{44100, 333, 14720, 333},
		{48000, 1000, 48000, 1000},
		{44100, 1000, 44160, 1001},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.ms << " ms");
		EXPECT_EQ(AudioStream::FramesForMilliseconds(c.rate, c.ms), c.frames);
		EXPECT_EQ(AudioStream::MillisecondsForFrames(c.rate, c.frames), c.backMs);
	}
	// A frame count is rounded up before it is converted back.
	EXPECT_EQ(AudioStream::MillisecondsForFrames(48000, 1), 1u);
	// 2369 frames alone would be 49 ms; rounding up to 2432 first gives 50.
	EXPECT_EQ(AudioStream::MillisecondsForFrames(48000, 2369), 50u);

	for (const std::uint32_t rate : {44100u, 48000u})
	{
		for (std::uint32_t ms = 1; ms <= 1000; ms++)
		{
			const std::uint32_t frames = AudioStream::FramesForMilliseconds(rate, ms);
			// This division rounds down, and the result may exceed it by at most 63 frames: 1 ms
			// at 44100 Hz is 44 here and 64 after rounding.
			const std::uint32_t exact = ms * rate / 1000;
			ASSERT_EQ(frames % 64, 0u) << rate << " " << ms;
			ASSERT_GE(frames, exact) << rate << " " << ms;
			ASSERT_LT(frames, exact + 64) << rate << " " << ms;
		}
	}
}

TEST(AudioStreamSizes, RingTargetAndRefillThreshold)
{
	struct Case
	{
		std::uint32_t rate;
		std::uint16_t ms;
		bool stretch;
		std::uint32_t ring, target, threshold;
	};
	// Stretching sizes the ring for 16 times the buffer length but leaves the target alone: 50 ms
	// at 44100 Hz asks for 800 ms, or 35280 frames, rounded up to 35328. The stretch threshold is
	// half the target rounded up to a chunk, so 2240 gives 1120 and then 1152. Without stretching,
	// ring and target are equal and the threshold here is one or two chunks.
	const Case cases[] = {
		{48000, 50, false, 2432, 2432, 64},
		{48000, 50, true, 38400, 2432, 1216},
		{44100, 50, false, 2240, 2240, 64},
		{44100, 50, true, 35328, 2240, 1152},
		{48000, 20, false, 960, 960, 64},
		{48000, 20, true, 15360, 960, 512},
		{48000, 300, false, 14400, 14400, 64},
		{44100, 1000, false, 44160, 44160, 128},
		{48000, 1000, true, 768000, 48000, 24000},
		{44100, 1000, true, 705600, 44160, 22080},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.ms << " ms, stretch " << c.stretch);
		// The capture must exist before the stream, because the allocation message is logged
		// during construction.
		LogCapture log(LogLevel::Verbose);
		RecordingAudioStream stream(c.rate, WithBuffer(c.ms), c.stretch);
		EXPECT_EQ(stream.RingFrames(), c.ring);
		EXPECT_EQ(stream.TargetFill(), c.target);
		EXPECT_EQ(stream.RefillThreshold(), c.threshold);
		EXPECT_TRUE(log.contains(fmt::format(
			"Allocated buffer of {} frames for buffer of {} ms [expansion Disabled (block size 2048), stretch {}, target size {}].",
			c.ring, c.ms, c.stretch ? "enabled" : "disabled", c.target)))
			<< log.text();
		EXPECT_FALSE(log.contains("using a buffer of"));
	}
}

TEST(AudioStreamSizes, BufferLengthsOutsideTheRingBoundsAreClampedWithOneWarning)
{
	struct Case
	{
		std::uint16_t ms;
		bool stretch;
		std::uint32_t ring, target;
	};
	// The ring is held between 128 and 1 << 20 frames. With stretching, 5000 ms asks for 3840000
	// ring frames and is cut, while its target of 240000 still fits and is kept. At 65535 ms the
	// target is cut too, to 128 frames below the ring.
	const Case cases[] = {
		// No buffer at all: the smallest ring, a one-chunk target.
		{0, false, 128, 64},
		{0, true, 128, 64},
		{1, false, 128, 64},
		// 65535 ms x 16 x 48000 Hz wraps 32 bits; the ring keeps its upper bound and room above
		// the target.
		{65535, true, 1u << 20, (1u << 20) - 128},
		{65535, false, 1u << 20, (1u << 20) - 128},
		{5000, true, 1u << 20, 240000},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.ms << " ms, stretch " << c.stretch);
		LogCapture log;
		RecordingAudioStream stream(48000, WithBuffer(c.ms), c.stretch);
		EXPECT_EQ(stream.RingFrames(), c.ring);
		EXPECT_EQ(stream.TargetFill(), c.target);
		// Counting the lines, rather than looking for one, also catches a warning that is logged
		// twice.
		const std::vector<std::string> lines = log.lines();
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("using a buffer of") != std::string::npos; }), 1)
			<< log.text();

		// The clamped ring still works: it fills to all but one chunk, then drops.
		for (int i = 0; i < 4; i++)
			stream.PushChunk(RampChunk(0).data());
		// In an unstretched 128-frame ring the first chunk is stored and the next three are
		// dropped, since 64 free frames are not enough for another.
		if (!c.stretch)
		{
			EXPECT_LE(stream.QueuedFrames(), stream.RingFrames() - 1);
		}
		const std::vector<float> out = stream.Pull(256);
		for (const float v : out)
			ASSERT_TRUE(std::isfinite(v));
	}
}

TEST(AudioStreamData, StoresUntilSixtyFourFramesAreFreeThenDrops)
{
	// 2432 frames is 38 chunks, but a chunk needs more than 64 free frames, so an empty ring takes
	// only 37.
	RecordingAudioStream stream(48000, WithBuffer(50), false);
	ASSERT_EQ(stream.RingFrames(), 2432u);
	std::uint32_t next = PushRamp(stream, 0, 37);
	ASSERT_EQ(stream.QueuedFrames(), 37u * 64);

	// 64 free frames: the chunk is dropped.
	next = PushRamp(stream, next, 1);
	EXPECT_EQ(stream.QueuedFrames(), 37u * 64);

	// 65 free frames: stored.
	std::vector<float> first = stream.Pull(1);
	EXPECT_EQ(first[0], RampLeft(0));
	next = PushRamp(stream, next, 1);
	EXPECT_EQ(stream.QueuedFrames(), 37u * 64 - 1 + 64);

	// Everything comes back in order; the dropped chunk is missing from it, not duplicated.
	const std::vector<float> rest = stream.Pull(37 * 64 - 1);
	for (std::uint32_t i = 0; i < 37 * 64 - 1; i++)
		ASSERT_EQ(rest[i * 2], RampLeft(i + 1)) << i;
	// The dropped chunk held frames 2368 to 2431, so the frame after 2367 is 2432, which is 38 *
	// 64.
	const std::vector<float> stored = stream.Pull(64);
	for (std::uint32_t i = 0; i < 64; i++)
		ASSERT_EQ(stored[i * 2], RampLeft(38 * 64 + i)) << i;
}

TEST(AudioStreamData, FramesWrapAroundTheRingInOrder)
{
	// Odd pull sizes move the read and write positions through every offset of the ring.
	RecordingAudioStream stream(48000, WithBuffer(20), false);
	const std::uint32_t ring = stream.RingFrames();
	std::uint32_t pushed = 0;
	std::uint32_t pulled = 0;
	const std::uint32_t pulls[] = {1, 63, 65, 127, 200, 311, 64, 5};
	for (int round = 0; round < 60; round++)
	{
		// With a ring of 960, pushing stops once 832 frames are queued. At least 129 frames are
		// free before each push, so no chunk is dropped and the ramp has no gaps.
		while (stream.QueuedFrames() + 64 < ring - 64)
			pushed = PushRamp(stream, pushed, 1);
		// The largest pull is 311 and at least 832 frames are queued, so no round underruns.
		const std::uint32_t n = std::min(pulls[round % 8], stream.QueuedFrames());
		const std::vector<float> out = stream.Pull(n);
		for (std::uint32_t i = 0; i < n; i++)
		{
			ASSERT_EQ(out[i * 2], RampLeft(pulled + i)) << "round " << round << " frame " << i;
			ASSERT_EQ(out[i * 2 + 1], -RampLeft(pulled + i));
		}
		pulled += n;
	}
	// Eight rounds pull 836 frames and 60 rounds pull 6108, more than six times round the ring.
	EXPECT_GT(pulled, 3 * ring);
}

TEST(AudioStreamData, AnUnderrunSpreadsTheFramesLeftThenRefills)
{
	RecordingAudioStream stream(48000, WithBuffer(50), false);
	ASSERT_EQ(stream.RefillThreshold(), 64u);
	PushRamp(stream, 0, 2);
	// Leave 100 frames.
	stream.Pull(28);
	ASSERT_EQ(stream.QueuedFrames(), 100u);

	const std::vector<float> spread = stream.Pull(512);
	EXPECT_TRUE(stream.IsRefilling());
	EXPECT_EQ(stream.QueuedFrames(), 0u);
	// A 16.16 step of floor(100 / 512 * 65536) through the 100 frames.
	const std::uint32_t step = 12800;
	for (std::uint32_t i = 0; i < 512; i++)
	{
		// Output frames 0 to 5 repeat source frame 0, frame 6 gives 76800 >> 16 = 1, and frame 511
		// gives 99, the last of the 100 queued frames.
		const std::uint32_t source = static_cast<std::uint32_t>((static_cast<std::uint64_t>(i) * step) >> 16);
		ASSERT_EQ(spread[i * 2], RampLeft(28 + source)) << i;
		ASSERT_EQ(spread[i * 2 + 1], -RampLeft(28 + source)) << i;
	}

	// Silent until the threshold is queued.
	EXPECT_EQ(stream.Pull(16), std::vector<float>(32, 0.0f));
	EXPECT_TRUE(stream.IsRefilling());
	// Starting at 1000 keeps this chunk distinct from the frames played before the underrun.
	stream.PushChunk(RampChunk(1000).data());
	EXPECT_EQ(stream.QueuedFrames(), 64u);
	// 64 queued meets the threshold: the gate opens and the call plays.
	const std::vector<float> played = stream.Pull(32);
	EXPECT_FALSE(stream.IsRefilling());
	EXPECT_EQ(played[0], RampLeft(1000));
}

TEST(AudioStreamData, RefillGateHoldsBelowTheThreshold)
{
	// A 1000 ms buffer has a threshold of two chunks, so a single queued chunk can show the gate
	// still closed.
	RecordingAudioStream stream(48000, WithBuffer(1000), false);
	ASSERT_EQ(stream.RefillThreshold(), 128u);
	// One frame asked of an empty ring: silence, and the refilling flag.
	EXPECT_EQ(stream.Pull(1), std::vector<float>(2, 0.0f));
	EXPECT_TRUE(stream.IsRefilling());

	// Below the threshold every pull stays silent and takes nothing.
	std::uint32_t next = PushRamp(stream, 0, 1);
	EXPECT_EQ(stream.Pull(256), std::vector<float>(512, 0.0f));
	EXPECT_EQ(stream.QueuedFrames(), 64u);
	EXPECT_TRUE(stream.IsRefilling());

	// At the threshold the gate opens within the same call.
	next = PushRamp(stream, next, 1);
	const std::vector<float> played = stream.Pull(100);
	EXPECT_FALSE(stream.IsRefilling());
	EXPECT_EQ(played[0], RampLeft(0));
	// Samples are interleaved, so index 198 is the left sample of frame 99.
	EXPECT_EQ(played[198], RampLeft(99));
	EXPECT_EQ(stream.QueuedFrames(), 28u);
}

TEST(AudioStreamData, VolumeScalesEverySample)
{
	struct Case
	{
		std::uint32_t volume;
		float factor;
	};
	for (const Case c : {Case{100, 1.0f}, Case{50, 0.5f}, Case{0, 0.0f}, Case{150, 1.5f}})
	{
		SCOPED_TRACE(c.volume);
		RecordingAudioStream stream(48000, WithBuffer(50), false);
		// Samples reach about 0.9, so at volume 150 some results pass 1.0 and must come back
		// unclipped.
		std::vector<float> chunk(128);
		for (std::uint32_t i = 0; i < 128; i++)
			chunk[i] = std::sin(static_cast<float>(i) * 0.37f) * 0.9f + 1e-7f * static_cast<float>(i);
		stream.PushChunk(chunk.data());
		stream.SetVolumeLevel(c.volume);
		EXPECT_EQ(stream.VolumeLevel(), c.volume);
		const std::vector<float> out = stream.Pull(64);
		for (std::uint32_t i = 0; i < 128; i++)
		{
			// At 100 the bytes must match, which rules out even a rounding change. At 0 the
			// comparison is by value, so -0.0 from a negative sample also passes.
			if (c.volume == 100)
				ASSERT_EQ(std::memcmp(&out[i], &chunk[i], sizeof(float)), 0) << i;
			else if (c.volume == 0)
				ASSERT_EQ(out[i], 0.0f) << i;
			else
				ASSERT_EQ(out[i], chunk[i] * c.factor) << i;
		}
		// Silence from an underrun is scaled too, and stays silence.
		EXPECT_EQ(stream.Pull(8), std::vector<float>(16, 0.0f));
	}
}

TEST(AudioStreamData, DiscardEmptiesTheQueue)
{
	RecordingAudioStream stream(48000, WithBuffer(50), false);
	std::uint32_t next = PushRamp(stream, 0, 10);
	stream.Pull(100);
	stream.DiscardQueuedAudio();
	EXPECT_EQ(stream.QueuedFrames(), 0u);
	next = PushRamp(stream, next, 1);
	const std::vector<float> out = stream.Pull(64);
	// The ten chunks pushed before the discard covered frames 0 to 639, so playback resumes at
	// 640.
	EXPECT_EQ(out[0], RampLeft(640));

	// With stretching, the stretcher is emptied and goes back to the nominal tempo.
	RecordingAudioStream stretched(48000, WithBuffer(50), true);
	// A base tempo other than 1 shows that the discard returns to the configured base, not to 1.0.
	stretched.SetBaseTempo(1.25f);
	for (int i = 0; i < 200; i++)
		stretched.PushChunk(RampChunk(i * 64).data());
	stretched.DiscardQueuedAudio();
	EXPECT_EQ(stretched.QueuedFrames(), 0u);
	EXPECT_EQ(stretched.StretchTempo(), 1.25f);
}

TEST(AudioStreamData, SwitchingStretchingRebuildsTheRingWhilePaused)
{
	RecordingAudioStream stream(48000, WithBuffer(50), false);
	PushRamp(stream, 0, 5);
	// Asking for the current state does nothing: there is no pause and the queued frames survive.
	stream.SetTimeStretching(false);
	EXPECT_TRUE(stream.PauseCalls().empty());
	EXPECT_EQ(stream.QueuedFrames(), 320u);
	EXPECT_EQ(stream.RingFrames(), 2432u);

	// A real change pauses the stream, rebuilds the ring at its stretch size and resumes; the
	// queued frames are lost.
	stream.SetTimeStretching(true);
	EXPECT_EQ(stream.PauseCalls(), (std::vector<bool>{true, false}));
	EXPECT_TRUE(stream.IsStretchEnabled());
	EXPECT_EQ(stream.RingFrames(), 38400u);
	EXPECT_EQ(stream.QueuedFrames(), 0u);
	EXPECT_FALSE(stream.IsPaused());

	// A paused stream stays paused and is not paused again.
	stream.SetPaused(true);
	stream.SetTimeStretching(false);
	// The third entry comes from SetPaused; the switch back adds none.
	EXPECT_EQ(stream.PauseCalls(), (std::vector<bool>{true, false, true}));
	EXPECT_TRUE(stream.IsPaused());
	EXPECT_EQ(stream.RingFrames(), 2432u);
}

TEST(AudioStreamData, ExpansionStoresNothingUntilTheFirstBlockIsDecoded)
{
	for (const std::uint16_t block : {std::uint16_t{128}, std::uint16_t{2048}})
	{
		SCOPED_TRACE(block);
		AudioStreamSettings settings = WithBuffer(200, AudioExpansionMode::Surround51);
		settings.ExpandBlockSize = block;
		RecordingAudioStream stream(48000, settings, false);
		EXPECT_EQ(stream.RingChannelCount(), 6u);
		EXPECT_EQ(stream.DeviceChannelCount(), 6u);
		// Expansion runs one block behind its input. With a block of 128, two pushes store nothing
		// and the third releases 64 frames; with 2048 it takes 32 pushes and then one more.
		const std::uint32_t pushes = block / 64;
		PushRamp(stream, 0, pushes);
		EXPECT_EQ(stream.QueuedFrames(), 0u);
		PushRamp(stream, block, 1);
		EXPECT_EQ(stream.QueuedFrames(), 64u);
	}
}

TEST(AudioStreamData, QuadraphonicHandsFourOfFiveRingChannelsToTheDevice)
{
	AudioStreamSettings settings = WithBuffer(200, AudioExpansionMode::Quadraphonic);
	settings.ExpandBlockSize = 128;
	RecordingAudioStream stream(48000, settings, false);
	EXPECT_EQ(stream.RingChannelCount(), 5u);
	EXPECT_EQ(stream.DeviceChannelCount(), 4u);
	// Two chunks fill the 128-frame block and the third puts 64 frames in the ring. At four device
	// channels that is 256 samples; five ring channels would give 320.
	PushRamp(stream, 0, 3);
	EXPECT_EQ(stream.Pull(64).size(), 256u);
}

TEST(AudioStreamChannels, RemapTablesAndLayoutMasks)
{
	struct Case
	{
		AudioExpansionMode mode;
		std::uint32_t mask;
		std::vector<std::uint32_t> sources;
	};
	// Entry d of sources is the ring channel copied to device channel d. For Surround51, device
	// channel 1 takes ring channel 2. Quadraphonic lists four sources for five ring channels, so
	// ring channel 4 is left out.
	const Case cases[] = {
		{AudioExpansionMode::Disabled, 0x3, {0, 1}},
		{AudioExpansionMode::StereoLFE, 0xb, {0, 1, 2}},
		{AudioExpansionMode::Quadraphonic, 0x33, {0, 1, 2, 3}},
		{AudioExpansionMode::QuadraphonicLFE, 0x3b, {0, 1, 4, 2, 3}},
		{AudioExpansionMode::Surround51, 0x3f, {0, 2, 1, 5, 3, 4}},
		{AudioExpansionMode::Surround71, 0x63f, {0, 2, 1, 7, 5, 6, 3, 4}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(AudioStream::ExpansionModeKey(c.mode));
		EXPECT_EQ(AudioChannelRemap::CubebLayoutMask(c.mode), c.mask);
		const std::uint32_t ring = AudioStream::RingChannels(c.mode);
		const std::uint32_t device = AudioStream::DeviceChannels(c.mode);
		ASSERT_EQ(device, c.sources.size());
		// Channel bits set equal the device channels.
		EXPECT_EQ(static_cast<std::uint32_t>(__builtin_popcount(c.mask)), device);

		// Three frames of distinct values through the mode's function.
		std::vector<float> src(ring * 3);
		std::iota(src.begin(), src.end(), 1.0f);
		// The source counts up from 1, so a sample the remap leaves unwritten keeps -1 and fails
		// the comparison.
		std::vector<float> dest(device * 3, -1.0f);
		AudioChannelRemap::ForMode(c.mode)(dest.data(), src.data(), 3);
		for (std::uint32_t f = 0; f < 3; f++)
		{
			// Ring and device frames can have different strides. For Quadraphonic, frame 1 starts
			// at dest[4] but src[5], so using one stride for both would fail from the second frame
			// on.
			for (std::uint32_t d = 0; d < device; d++)
				ASSERT_EQ(dest[f * device + d], src[f * ring + c.sources[d]]) << f << " " << d;
		}
	}
	EXPECT_EQ(AudioChannelRemap::ForMode(AudioExpansionMode::Disabled), &AudioStream::CopyStereoFrames);
}

TEST(AudioStreamCreate, BackendsByNumber)
{
	// Surround71 is requested so that a two-channel ring shows the null stream ignoring the
	// expansion mode, although the log line still reports it.
	AudioStreamSettings settings = WithBuffer(80, AudioExpansionMode::Surround71);
	{
		LogCapture log;
		Error error;
		std::unique_ptr<AudioStream> stream =
			AudioStream::CreateForBackend(AudioBackend::Null, 44100, settings, "drv", "dev", true, &error);
		ASSERT_TRUE(stream);
		EXPECT_TRUE(log.contains("Creating Null audio stream, sample rate = 44100, expansion = Surround71, buffer = 80, "
								 "latency = 20, stretching enabled, driver = drv, device = dev"))
			<< log.text();
		// The null stream is stereo, does not stretch, plays at volume 0 and nothing pulls it.
		EXPECT_EQ(stream->SampleRate(), 44100u);
		EXPECT_EQ(stream->RingChannelCount(), 2u);
		EXPECT_FALSE(stream->IsStretchEnabled());
		EXPECT_EQ(stream->VolumeLevel(), 0u);
		EXPECT_EQ(stream->RingFrames(), AudioStream::FramesForMilliseconds(44100, 80));
		for (int i = 0; i < 100; i++)
			stream->PushChunk(RampChunk(0).data());
		// 80 ms is 3528 frames, rounded up to 3584; the last 64 stay free, which leaves 3520.
		EXPECT_EQ(stream->QueuedFrames(), 3520u);
	}
	{
		LogCapture log;
		Error error;
		EXPECT_FALSE(AudioStream::CreateForBackend(static_cast<AudioBackend>(3), 48000, settings, "", "", false, &error));
		EXPECT_EQ(error.GetDescription(), "Unknown audio backend.");
		// The double space comes from the empty key of the unknown backend. The line is logged
		// even though creation fails.
		EXPECT_TRUE(log.contains("Creating  audio stream, sample rate = 48000")) << log.text();
	}
	// A null Error is accepted.
	EXPECT_FALSE(AudioStream::CreateForBackend(static_cast<AudioBackend>(7), 48000, settings, "", "", false, nullptr));
}

TEST(AudioStreamCreate, SilentStreamDropsOnceFull)
{
	std::unique_ptr<AudioStream> stream = AudioStream::CreateSilentStream(48000, 50);
	EXPECT_EQ(stream->VolumeLevel(), 0u);
	EXPECT_EQ(stream->RingFrames(), 2432u);
	EXPECT_EQ(stream->Settings().ExpansionMode, AudioExpansionMode::Disabled);
	EXPECT_FALSE(stream->IsPaused());
	// Nothing pulls, so of the 6400 frames offered only the first 37 chunks are kept.
	for (int i = 0; i < 100; i++)
		stream->PushChunk(RampChunk(0).data());
	EXPECT_EQ(stream->QueuedFrames(), 2368u);
}

TEST(AudioStreamNames, LabelsAndKeys)
{
	// A label can differ from its key, as here, so it must not be passed to BackendFromKey, which
	// needs the exact key.
	EXPECT_STREQ(AudioStream::BackendLabel(AudioBackend::Null), "Null (No Output)");
	EXPECT_STREQ(AudioStream::BackendLabel(AudioBackend::SDL), "SDL");
	EXPECT_STREQ(AudioStream::ExpansionModeLabel(AudioExpansionMode::Disabled), "Disabled (Stereo)");
	EXPECT_STREQ(AudioStream::ExpansionModeLabel(AudioExpansionMode::Surround51), "5.1 Surround");
	EXPECT_STREQ(AudioStream::ExpansionModeLabel(static_cast<AudioExpansionMode>(6)), "");
	EXPECT_STREQ(AudioStream::ExpansionModeKey(static_cast<AudioExpansionMode>(6)), "");
	EXPECT_FALSE(AudioStream::BackendFromKey("cubeb"));
}
