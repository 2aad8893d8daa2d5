#pragma once

#include "core/Audio/AudioStream.h"

#include <cstdint>
#include <vector>

namespace kvex::test
{
	// An output stream whose device is the test: nothing pulls until the test calls Pull with the
	// frame count it chooses, so every rule of the data path can be checked exactly. The remap is the
	// one the real back ends use for the mode unless another is given.
	class RecordingAudioStream final : public AudioStream
	{
	public:
		RecordingAudioStream(std::uint32_t sampleRate, const AudioStreamSettings& settings, bool stretchEnabled,
			FrameRemapFn remap = nullptr);

		// PullFrames as a device callback would call it; frames × device channels floats.
		std::vector<float> Pull(std::uint32_t frames);
		void PullInto(float* output, std::uint32_t frames) { PullFrames(output, frames); }

		void SetPaused(bool paused) override;
		// SetPaused calls so far, with their flags.
		const std::vector<bool>& PauseCalls() const { return m_pauseCalls; }

	private:
		std::vector<bool> m_pauseCalls;
	};

	// 64 stereo frames of a ramp starting at frame `first`: left = (first + i) / scale, right the
	// negated value.
	std::vector<float> RampChunk(std::uint32_t first, float scale = 65536.0f);
} // namespace kvex::test
