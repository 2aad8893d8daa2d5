#include "core/Audio/AudioStream.h"
#include "core/Audio/AudioTempoController.h"

#include "RecordingAudioStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using kvex::test::RampChunk;
using kvex::test::RecordingAudioStream;

namespace
{
	constexpr std::uint32_t Target = 1000;

	struct Step
	{
		std::uint32_t used;
		std::uint32_t resets;
		float tempo;
		bool idle;
		std::uint32_t inRange;
	};

	// Runs a table of steps through a fresh controller (nominal tempo 1), checking each step's
	// result and state.
	void RunSteps(const std::vector<Step>& steps, float nominal = 1.0f)
	{
		AudioTempoController controller;
		controller.Restart();
		for (std::size_t i = 0; i < steps.size(); i++)
		{
			const Step& s = steps[i];
			const float tempo = controller.Adjust(s.used, Target, nominal, s.resets);
			ASSERT_NEAR(tempo, s.tempo, 1e-4f) << "step " << i;
			ASSERT_EQ(controller.IsIdle(), s.idle) << "step " << i;
			ASSERT_EQ(controller.InRangeSteps(), s.inRange) << "step " << i;
		}
	}

	std::vector<Step> Repeat(std::uint32_t count, Step step)
	{
		return std::vector<Step>(count, step);
	}
} // namespace

TEST(AudioTempoController, FiftyStepsInTheNarrowBandMakeItIdle)
{
	// On target: tempo 1 each step; the 50th in-range step turns idle and plays the nominal tempo.
	std::vector<Step> steps = {{Target, 5, 1.0f, false, 1}};
	for (std::uint32_t i = 2; i < 50; i++)
		steps.push_back({Target, 0, 1.0f, false, i});
	steps.push_back({Target, 0, 1.0f, true, 50});
	RunSteps(steps);

	// A step outside the narrow band before that starts the count again: 4 % over target gives
	// tempo sqrt(1.04 * ...) inside; a burst far over it leaves the band.
	std::vector<Step> broken = {{Target, 5, 1.0f, false, 1}, {Target, 0, 1.0f, false, 2}};
	broken.push_back({3 * Target, 0, std::sqrt((1.0f + 1.0f + 3.0f) / 3.0f), false, 0});
	RunSteps(broken);
}

TEST(AudioTempoController, IdleHoldsTheNominalTempoInsideTheWideBand)
{
	// Idle after 50 steps on target; then the fill jumps to four times the target. The average
	// of the last 50 rises by about 3/50 a step: up to the 7th step its root stays within 1.2 and
	// the idle controller keeps the nominal tempo; at the 8th it leaves the band and idleness.
	std::vector<Step> steps = Repeat(49, {Target, 0, 1.0f, false, 0});
	for (std::uint32_t i = 0; i < 49; i++)
		steps[i].inRange = i + 1;
	steps[0].resets = 5;
	steps.push_back({Target, 0, 1.0f, true, 50});
	for (std::uint32_t i = 0; i < 7; i++)
		steps.push_back({4 * Target, 0, 1.0f, true, 50});
	AudioTempoController controller;
	controller.Restart();
	for (const Step& s : steps)
		ASSERT_EQ(controller.Adjust(s.used, Target, 1.0f, s.resets), s.tempo);
	ASSERT_TRUE(controller.IsIdle());
	const float leaving = controller.Adjust(4 * Target, Target, 1.0f, 0);
	EXPECT_FALSE(controller.IsIdle());
	EXPECT_EQ(controller.InRangeSteps(), 0u);
	EXPECT_GT(leaving, 1.2f);
	EXPECT_LT(leaving, 1.25f);
}

TEST(AudioTempoController, AveragesClampsAndRestarts)
{
	struct Case
	{
		const char* name;
		std::uint32_t used;
		float tempo;
	};
	// One step after a restart: the average is the fullness itself.
	const Case cases[] = {
		{"empty ring counts as on target", 0, 1.0f},
		{"half full is softened by the root", Target / 2, std::sqrt(0.5f)},
		{"far below is clamped", 1, 0.05f},
		{"twice the target is taken as it is", 2 * Target, 2.0f},
		{"far above is clamped", 100 * Target, 50.0f},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		AudioTempoController controller;
		controller.Restart();
		EXPECT_FLOAT_EQ(controller.Adjust(c.used, Target, 1.0f, 5), c.tempo);
		EXPECT_EQ(controller.HistoryCount(), 1u);
	}

	// A slow tempo raises the dynamic target (the base divided by the root of the tempo).
	AudioTempoController slow;
	slow.Restart();
	slow.Adjust(Target / 4, Target, 1.0f, 5);
	const float base = static_cast<float>(Target);
	EXPECT_FLOAT_EQ(slow.DynamicTarget(), base + (base / std::sqrt(0.5f) / 0.5f - base) / 100.0f);

	// In the snap band the dynamic target snaps back to the base.
	AudioTempoController snap;
	snap.Restart();
	snap.Adjust(Target + 50, Target, 1.0f, 5);
	EXPECT_EQ(snap.DynamicTarget(), base);

	// The history grows to 256 and a reset count above 4 starts it over at 1.
	AudioTempoController history;
	history.Restart();
	for (int i = 0; i < 300; i++)
		history.Adjust(Target, Target, 1.0f, i == 0 ? 5 : 0);
	EXPECT_EQ(history.HistoryCount(), 256u);
	EXPECT_TRUE(history.IsIdle());
	history.Adjust(Target, Target, 1.0f, 4);
	EXPECT_EQ(history.HistoryCount(), 256u);
	history.Adjust(2 * Target, Target, 2.0f, 5);
	EXPECT_EQ(history.HistoryCount(), 1u);
	EXPECT_FALSE(history.IsIdle());
	EXPECT_EQ(history.DynamicTarget(), 2.0f * base);
}

namespace
{
	struct Drift
	{
		float meanTempo;
		float maxTempo;
		float minTempo;
	};

	// Ten emulated seconds: the device pulls 480 frames every 10 ms while the producer pushes at
	// `speed` times real time. Returns the tempo over the last five seconds.
	Drift RunDrift(float speed)
	{
		AudioStreamSettings settings;
		RecordingAudioStream stream(48000, settings, true);
		double owed = 0.0;
		std::uint32_t frame = 0;
		std::vector<float> chunk(AudioStream::ChunkFloats);
		Drift drift = {0.0f, 0.0f, 100.0f};
		double sum = 0.0;
		int samples = 0;
		for (int tick = 0; tick < 1000; tick++)
		{
			owed += 480.0 * speed;
			while (owed >= AudioStream::ChunkFrames)
			{
				for (std::uint32_t i = 0; i < AudioStream::ChunkFrames; i++, frame++)
				{
					const float v = std::sin(static_cast<float>(frame) * 0.05f) * 0.5f;
					chunk[i * 2] = v;
					chunk[i * 2 + 1] = v;
				}
				stream.PushChunk(chunk.data());
				owed -= AudioStream::ChunkFrames;
			}
			stream.Pull(480);
			if (tick >= 500)
			{
				const float t = stream.StretchTempo();
				sum += t;
				samples++;
				drift.maxTempo = std::max(drift.maxTempo, t);
				drift.minTempo = std::min(drift.minTempo, t);
			}
		}
		drift.meanTempo = static_cast<float>(sum / samples);
		return drift;
	}
} // namespace

TEST(AudioStretch, TheTempoFollowsAProducerThatRunsFastOrSlow)
{
	const Drift fast = RunDrift(1.05f);
	EXPECT_GT(fast.meanTempo, 1.0f);
	EXPECT_GT(fast.maxTempo, 1.0f);
	const Drift slow = RunDrift(0.95f);
	EXPECT_LT(slow.meanTempo, 1.0f);
	EXPECT_LT(slow.minTempo, 1.0f);
}

TEST(AudioStretch, AnOverflowDropsTheOldestFramesAndCountsAReset)
{
	AudioStreamSettings settings;
	settings.BufferMS = 10;
	RecordingAudioStream stream(48000, settings, true);
	const std::uint32_t ring = stream.RingFrames();
	ASSERT_EQ(ring, 7680u);
	// The first chunk's tempo step clears the reset count the stretcher started with.
	std::uint32_t next = 0;
	stream.PushChunk(RampChunk(next).data());
	next += 64;
	ASSERT_EQ(stream.ResetCount(), 0u);

	// Nothing pulls: the ring fills until a batch of the stretcher's output meets it full. Each
	// such batch drops the oldest 128 frames first, so the ring never fills completely and ends
	// the push within 128 frames of full.
	for (int i = 0; i < 100000 && stream.ResetCount() == 0; i++)
	{
		stream.PushChunk(RampChunk(next).data());
		next += 64;
		ASSERT_LT(stream.QueuedFrames(), ring);
	}
	ASSERT_GE(stream.ResetCount(), 1u);
	ASSERT_LE(stream.ResetCount(), 4u);
	EXPECT_GE(stream.QueuedFrames(), ring - 128);
	EXPECT_LT(stream.QueuedFrames(), ring);

	// The overflows count toward the restart of the tempo average; five of them restart it.
	for (int i = 0; i < 100000 && stream.TempoController().HistoryCount() != 1; i++)
	{
		stream.PushChunk(RampChunk(next).data());
		next += 64;
		ASSERT_LT(stream.QueuedFrames(), ring);
	}
	EXPECT_EQ(stream.TempoController().HistoryCount(), 1u);
	EXPECT_EQ(stream.ResetCount(), 0u);
}
