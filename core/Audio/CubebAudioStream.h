#pragma once

#include "core/Audio/AudioStream.h"

#include <string>
#include <string_view>

struct cubeb;
struct cubeb_stream;

// An output stream over cubeb: one float stream at the stream's rate with the expansion mode's
// device channels, whose data callback pulls from the ring. An empty driver name lets cubeb pick
// its driver (here pulse, pulse-rust, jack, alsa or sndio); an empty device name plays on the
// default device, and a name that matches no device plays there too, with a notice on screen.
class CubebAudioStream final : public AudioStream
{
public:
	~CubebAudioStream() override;

	// A running stream, or nothing with the reason in error.
	static std::unique_ptr<AudioStream> Create(std::uint32_t sampleRate, const AudioStreamSettings& settings,
		std::string_view driverName, std::string_view deviceName, bool stretchEnabled, Error* error);

	void SetPaused(bool paused) override;

private:
	CubebAudioStream(std::uint32_t sampleRate, const AudioStreamSettings& settings);

	bool Open(std::string_view driverName, std::string_view deviceName, bool stretchEnabled, Error* error);
	void Close();

	cubeb* m_context = nullptr;
	cubeb_stream* m_stream = nullptr;
};

// The name of a cubeb result with its code, as "CUBEB_ERROR (-1)"; "CUBEB_ERROR_UNKNOWN" for a code
// cubeb does not define.
std::string CubebErrorText(int result);
