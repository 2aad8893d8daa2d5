/*
 * Plays an AudioStream through cubeb, whose callback pulls float frames from the base class's
 * ring. Create builds the object and Open does the work: context, latency, optional device lookup,
 * output buffers, then the cubeb stream and its start. The buffers must be ready before the cubeb
 * stream exists, because the callback reads them. Failures in Open that end the attempt put their
 * reason in the error, and Close releases whatever had been acquired. A missing device or an
 * unsupported latency query only leads to a fallback.
 */
#include "core/Audio/CubebAudioStream.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Audio/AudioChannelRemap.h"
#include "core/ImGui/OnScreenMessages.h"

#include <cubeb/cubeb.h>

#include <fmt/format.h>

#include <cstdarg>
#include <cstdio>

namespace
{
	constexpr const char* ContextName = "OLVIX";
	// U+F028, the loudspeaker of the icon font.
	constexpr const char* SpeakerIcon = "\xef\x80\xa8";
	constexpr float DeviceNoticeSeconds = 15.0f;
	// Cubeb's log lines are formatted into this much room.
	constexpr std::size_t LogLineRoom = 257;

	// Longer messages are cut to 256 characters, as vsnprintf keeps the last place for the
	// terminator.
	void CubebLogLine(const char* format, ...)
	{
		char line[LogLineRoom];
		va_list args;
		va_start(args, format);
		std::vsnprintf(line, sizeof(line), format, args);
		va_end(args);
		Logging::WriteView(LogLevel::Verbose, ConsoleColour::Default, line);
	}

	// The user pointer must be the AudioStream pointer that Open passes, since it comes back
	// through void*. Returning fewer frames than asked would tell cubeb that the stream is ending;
	// PullFrames always fills the whole request, so the full count is returned.
	long DataCallback(cubeb_stream*, void* user, const void*, void* output, long frames)
	{
		static_cast<AudioStream*>(user)->PullFrames(static_cast<float*>(output), static_cast<std::uint32_t>(frames));
		return frames;
	}

	// cubeb_stream_init refuses a null state callback, so an empty one is supplied and state
	// changes are ignored.
	void StateCallback(cubeb_stream*, void*, cubeb_state)
	{
	}
} // namespace

CubebAudioStream::CubebAudioStream(std::uint32_t sampleRate, const AudioStreamSettings& settings)
	: AudioStream(sampleRate, settings)
{
}

CubebAudioStream::~CubebAudioStream()
{
	// The device closes first, so that no callback runs into a half-destroyed stream.
	Close();
}

std::string CubebErrorText(int result)
{
	static constexpr const char* Names[] = {"CUBEB_OK", "CUBEB_ERROR", "CUBEB_ERROR_INVALID_FORMAT",
		"CUBEB_ERROR_INVALID_PARAMETER", "CUBEB_ERROR_NOT_SUPPORTED", "CUBEB_ERROR_DEVICE_UNAVAILABLE"};
	// Cubeb's codes run from 0 down to -5 and are negated to index the names: -3 gives
	// "CUBEB_ERROR_INVALID_PARAMETER (-3)". Other values must not reach the table.
	if (result > 0 || result < -5)
		return "CUBEB_ERROR_UNKNOWN";
	return fmt::format("{} ({})", Names[-result], result);
}

std::unique_ptr<AudioStream> CubebAudioStream::Create(std::uint32_t sampleRate, const AudioStreamSettings& settings,
	std::string_view driverName, std::string_view deviceName, bool stretchEnabled, Error* error)
{
	std::unique_ptr<CubebAudioStream> stream(new CubebAudioStream(sampleRate, settings));
	// Installed before Open so that messages from the context's creation are logged too.
	cubeb_set_log_callback(CUBEB_LOG_NORMAL, &CubebLogLine);
	if (!stream->Open(driverName, deviceName, stretchEnabled, error))
		return nullptr;
	return stream;
}

bool CubebAudioStream::Open(std::string_view driverName, std::string_view deviceName, bool stretchEnabled, Error* error)
{
	// The copy guarantees a terminating zero, which a string_view does not. An empty name becomes
	// null, which lets cubeb choose its own driver.
	const std::string driver(driverName);
	int rv = cubeb_init(&m_context, ContextName, driver.empty() ? nullptr : driver.c_str());
	if (rv != CUBEB_OK)
	{
		m_context = nullptr;
		Error::StoreTextMoved(error, fmt::format("Could not initialize cubeb context: {}", CubebErrorText(rv)));
		return false;
	}

	const AudioStreamSettings& settings = Settings();
	const std::uint32_t rate = SampleRate();
	cubeb_stream_params params = {};
	params.format = CUBEB_SAMPLE_FLOAT32NE;
	params.rate = rate;
	params.channels = DeviceChannelCount();
	params.layout = AudioChannelRemap::CubebLayoutMask(settings.ExpansionMode);
	params.prefs = CUBEB_STREAM_PREF_NONE;

	// With minimal latency, BufferMS is only the fallback for drivers that cannot report their
	// minimum; otherwise that minimum replaces it below.
	const std::uint32_t latencyMs = settings.OutputLatencyMinimal ? settings.BufferMS : settings.OutputLatencyMS;
	// Rounded up to whole chunks of 64: 20 ms at 44100 Hz is 882 frames and becomes 896.
	std::uint32_t latencyFrames = FramesForMilliseconds(rate, latencyMs);
	std::uint32_t minimumFrames = 0;
	rv = cubeb_get_min_latency(m_context, &params, &minimumFrames);
	if (rv == CUBEB_ERROR_NOT_SUPPORTED)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default,
			"Cubeb backend does not support latency queries, using latency of {} ms ({} frames).", latencyMs, latencyFrames);
	}
	else if (rv != CUBEB_OK)
	{
		Error::StoreTextMoved(error, fmt::format("cubeb_get_min_latency() failed: {}", CubebErrorText(rv)));
		Close();
		return false;
	}
	else
	{
		const std::uint32_t minimumMs = MillisecondsForFrames(rate, minimumFrames);
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default, "Minimum latency: {} ms ({} audio frames)",
			minimumMs, minimumFrames);
		// The request is raised, never lowered, unless minimal latency is chosen. At 48000 Hz a
		// minimum of 1920 frames is 40 ms, so a setting of 20 ms (960 frames) becomes 1920, while
		// one of 60 ms stays.
		if (settings.OutputLatencyMinimal)
		{
			latencyFrames = minimumFrames;
		}
		else if (settings.OutputLatencyMS < minimumMs)
		{
			Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::Yellow,
				"Minimum latency is above requested latency: {} vs {}, adjusting to compensate.", minimumFrames, latencyFrames);
			latencyFrames = minimumFrames;
		}
	}

	// Null selects the default output, so each failed lookup below simply leaves it in place.
	cubeb_devid device = nullptr;
	cubeb_device_collection devices = {};
	bool haveDevices = false;
	if (!deviceName.empty())
	{
		rv = cubeb_enumerate_devices(m_context, CUBEB_DEVICE_TYPE_OUTPUT, &devices);
		if (rv != CUBEB_OK)
		{
			Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::Yellow,
				"cubeb_enumerate_devices() returned {}, using default device.", CubebErrorText(rv));
		}
		else
		{
			// The collection must be released later, and only if the enumeration succeeded. It is
			// kept until cubeb_stream_init has used the device handle taken from it.
			haveDevices = true;
			const cubeb_device_info* match = nullptr;
			for (std::size_t i = 0; i < devices.count; i++)
			{
				if (devices.device[i].device_id && deviceName == devices.device[i].device_id)
				{
					match = &devices.device[i];
					break;
				}
			}
			// An entry without a handle counts as not found, since a null handle would silently
			// mean the default device.
			if (match && match->devid)
			{
				Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "Using output device '{}' ({}).",
					match->device_id, match->friendly_name ? match->friendly_name : match->device_id);
				device = match->devid;
			}
			else
			{
				Host::QueueIconOSDMessage("AudioDeviceUnavailable", SpeakerIcon,
					fmt::format("Requested audio output device '{}' not found, using default.", deviceName),
					DeviceNoticeSeconds);
			}
		}
	}

	// Sets up the ring and the remap function, which the data callback needs from its first call.
	PrepareOutput(AudioChannelRemap::ForMode(settings.ExpansionMode), stretchEnabled);

	char name[32];
	// The object's address serves as a stream name that differs between streams alive at the same
	// time.
	std::snprintf(name, sizeof(name), "%p", static_cast<void*>(this));
	// The two nulls after the name are the input device and its parameters: this stream only
	// plays.
	rv = cubeb_stream_init(m_context, &m_stream, name, nullptr, nullptr, device, &params, latencyFrames, &DataCallback,
		&StateCallback, static_cast<AudioStream*>(this));
	// Released before the result is checked, so that the failure path frees it as well.
	if (haveDevices)
		cubeb_device_collection_destroy(m_context, &devices);
	if (rv != CUBEB_OK)
	{
		m_stream = nullptr;
		Error::StoreTextMoved(error, fmt::format("cubeb_stream_init() failed: {}", CubebErrorText(rv)));
		Close();
		return false;
	}

	rv = cubeb_stream_start(m_stream);
	if (rv != CUBEB_OK)
	{
		Error::StoreTextMoved(error, fmt::format("cubeb_stream_start() failed: {}", CubebErrorText(rv)));
		Close();
		return false;
	}
	return true;
}

// The stream goes before the context it belongs to. Clearing both pointers makes a second call
// harmless, which happens when Open fails and the destructor then runs.
void CubebAudioStream::Close()
{
	if (m_stream)
	{
		cubeb_stream_stop(m_stream);
		cubeb_stream_destroy(m_stream);
		m_stream = nullptr;
	}
	if (m_context)
	{
		cubeb_destroy(m_context);
		m_context = nullptr;
	}
}

void CubebAudioStream::SetPaused(bool paused)
{
	// Without a cubeb stream the call is dropped and the flag stays unchanged.
	if (paused == IsPaused() || !m_stream)
		return;

	const int rv = paused ? cubeb_stream_stop(m_stream) : cubeb_stream_start(m_stream);
	if (rv != CUBEB_OK)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::Red, "Could not {} stream: {}", paused ? "pause" : "resume",
			CubebErrorText(rv));
		// The flag keeps its old value, so a later call with the same argument tries again.
		return;
	}
	AudioStream::SetPaused(paused);
}
