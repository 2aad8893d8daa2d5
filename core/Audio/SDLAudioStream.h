#pragma once

#include "core/Audio/AudioStream.h"

#include <cstdint>

// An output stream over SDL2's audio: the default playback device, opened for 32-bit float
// samples at the stream's rate with the expansion mode's device channels, whose callback pulls
// from the ring. SDL's audio subsystem is started by the first stream and stays up until the
// process exits.
class SDLAudioStream final : public AudioStream
{
public:
	~SDLAudioStream() override;

	// A running stream, or nothing with the reason in error.
	static std::unique_ptr<AudioStream> Create(std::uint32_t sampleRate, const AudioStreamSettings& settings,
		bool stretchEnabled, Error* error);

	void SetPaused(bool paused) override;

private:
	SDLAudioStream(std::uint32_t sampleRate, const AudioStreamSettings& settings);

	bool Open(bool stretchEnabled, Error* error);

	// SDL's device id; 0 while none is open.
	std::uint32_t m_device = 0;
};
