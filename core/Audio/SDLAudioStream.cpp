/*
 * Plays a stream through SDL2's default playback device. Create starts the audio subsystem once
 * per process, then builds the stream and opens a device whose callback, on a thread of SDL's own,
 * pulls float frames through the AudioStream base. The ring is prepared before the device opens
 * and the device is unpaused last, so a callback finds the stream ready.
 */
#include "core/Audio/SDLAudioStream.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Audio/AudioChannelRemap.h"

#include <SDL.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

namespace
{
	constexpr const char* ApplicationName = "OLVIX";
	// SDL2 counts its buffer in 16-bit frames.
	constexpr std::uint32_t MaxDeviceFrames = 32768;

	std::mutex s_initMutex;
	bool s_audioInitialised = false;

	void QuitAudioAtExit()
	{
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
	}

	bool InitialiseAudio(Error* error)
	{
		std::lock_guard lock(s_initMutex);
		// A failed start leaves the flag false, so the next Create tries again; after a success
		// the exit handler is registered just once.
		if (s_audioInitialised)
			return true;
		// SDL reads this hint when its audio driver starts, so it has to be set before
		// SDL_InitSubSystem.
		SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, ApplicationName);
		if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
		{
			Error::StoreTextMoved(error, fmt::format("SDL_InitSubSystem(SDL_INIT_AUDIO) failed: {}", SDL_GetError()));
			return false;
		}
		s_audioInitialised = true;
		std::atexit(&QuitAudioAtExit);
		return true;
	}

	void AudioCallback(void* user, Uint8* stream, int bytes)
	{
		if (bytes <= 0)
			return;
		AudioStream* self = static_cast<AudioStream*>(user);
		// A frame holds one float per device channel: 4,096 bytes at two channels are 4,096 / 4 /
		// 2 = 512 frames.
		const std::uint32_t frames = static_cast<std::uint32_t>(bytes) / sizeof(float) / self->DeviceChannelCount();
		self->PullFrames(reinterpret_cast<float*>(stream), frames);
	}
} // namespace

SDLAudioStream::SDLAudioStream(std::uint32_t sampleRate, const AudioStreamSettings& settings)
	: AudioStream(sampleRate, settings)
{
}

SDLAudioStream::~SDLAudioStream()
{
	// The device closes first, so that no callback runs into a half-destroyed stream.
	if (m_device != 0)
		SDL_CloseAudioDevice(m_device);
}

std::unique_ptr<AudioStream> SDLAudioStream::Create(std::uint32_t sampleRate, const AudioStreamSettings& settings,
	bool stretchEnabled, Error* error)
{
	if (!InitialiseAudio(error))
		return nullptr;

	std::unique_ptr<SDLAudioStream> stream(new SDLAudioStream(sampleRate, settings));
	if (!stream->Open(stretchEnabled, error))
		return nullptr;
	return stream;
}

bool SDLAudioStream::Open(bool stretchEnabled, Error* error)
{
	const AudioStreamSettings& settings = Settings();
	const std::uint32_t latencyMs = settings.OutputLatencyMinimal ? settings.BufferMS : settings.OutputLatencyMS;
	// The upper bound keeps the cast to Uint16 below lossless: a request of 48,000 frames is cut
	// to 32,768.
	const std::uint32_t frames = std::clamp<std::uint32_t>(FramesForMilliseconds(SampleRate(), latencyMs), 1, MaxDeviceFrames);

	// The ring must exist before the device can call back.
	PrepareOutput(AudioChannelRemap::ForMode(settings.ExpansionMode), stretchEnabled);

	SDL_AudioSpec wanted = {};
	wanted.freq = static_cast<int>(SampleRate());
	wanted.format = AUDIO_F32LSB;
	wanted.channels = static_cast<Uint8>(DeviceChannelCount());
	wanted.samples = static_cast<Uint16>(frames);
	wanted.callback = &AudioCallback;
	// The callback casts the void pointer back to AudioStream*, so exactly that pointer type must
	// go in.
	wanted.userdata = static_cast<AudioStream*>(this);
	SDL_AudioSpec obtained = {};
	// With no changes allowed (the last 0), SDL converts for the hardware, and the callback can
	// rely on the float format and channel count asked for.
	m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
	if (m_device == 0)
	{
		// A stream without a device would play nothing; the caller falls back to the silent one.
		Error::StoreTextMoved(error, fmt::format("SDL_OpenAudioDevice() failed: {}", SDL_GetError()));
		return false;
	}

	char* name = nullptr;
	SDL_AudioSpec device = {};
	if (SDL_GetDefaultAudioInfo(&name, &device, 0) != 0)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "SDL_GetAudioDeviceFormat() failed {}",
			SDL_GetError());
	}
	else
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "Requested {} frame buffer, got {} frame buffer",
			frames, device.samples);
		SDL_free(name);
	}

	// SDL opens a device paused; callbacks with audio requests start here.
	SDL_PauseAudioDevice(m_device, 0);
	return true;
}

void SDLAudioStream::SetPaused(bool paused)
{
	if (paused == IsPaused())
		return;
	if (m_device != 0)
		SDL_PauseAudioDevice(m_device, paused ? 1 : 0);
	AudioStream::SetPaused(paused);
}
