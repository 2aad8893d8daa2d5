/*
 * Replaces the audio device with an explicit pull that returns the floats it got, keeps a list of
 * pause requests, and builds ramp input whose samples can be recognised at the output.
 */
#include "RecordingAudioStream.h"

#include "core/Audio/AudioChannelRemap.h"

namespace kvex::test
{
	RecordingAudioStream::RecordingAudioStream(std::uint32_t sampleRate, const AudioStreamSettings& settings,
		bool stretchEnabled, FrameRemapFn remap)
		: AudioStream(sampleRate, settings)
	{
		PrepareOutput(remap ? remap : AudioChannelRemap::ForMode(settings.ExpansionMode), stretchEnabled);
	}

	std::vector<float> RecordingAudioStream::Pull(std::uint32_t frames)
	{
		// The -99 filler lies far outside the normal sample range, so floats that PullFrames
		// leaves unwritten show up.
		std::vector<float> out(static_cast<std::size_t>(frames) * DeviceChannelCount(), -99.0f);
		PullFrames(out.data(), frames);
		return out;
	}

	void RecordingAudioStream::SetPaused(bool paused)
	{
		m_pauseCalls.push_back(paused);
		AudioStream::SetPaused(paused);
	}

	std::vector<float> RampChunk(std::uint32_t first, float scale)
	{
		std::vector<float> chunk(AudioStream::ChunkFloats);
		for (std::uint32_t i = 0; i < AudioStream::ChunkFrames; i++)
		{
			const float v = static_cast<float>(first + i) / scale;
			chunk[i * 2] = v;
			chunk[i * 2 + 1] = -v;
		}
		return chunk;
	}
} // namespace kvex::test
