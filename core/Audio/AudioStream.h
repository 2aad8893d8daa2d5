#pragma once

#include "core/Audio/AudioTempoController.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

class Error;
class SettingsWrapper;
class SurroundUpmixer;
namespace soundtouch
{
	class SoundTouch;
}

// Host audio output back ends, stored in the settings by key.
enum class AudioBackend : std::uint8_t
{
	Null = 0,
	Cubeb = 1,
	SDL = 2,
};

// Channel layouts the stereo output can be upmixed to, stored in the settings by key.
enum class AudioExpansionMode : std::uint8_t
{
	Disabled = 0,
	StereoLFE = 1,
	Quadraphonic = 2,
	QuadraphonicLFE = 3,
	Surround51 = 4,
	Surround71 = 5,
};

// Parameters of an audio output stream: buffering, time stretching and surround upmixing. Part
// of the SPU2 options; every stream keeps its own copy.
struct AudioStreamSettings
{
	AudioExpansionMode ExpansionMode = AudioExpansionMode::Disabled;
	bool OutputLatencyMinimal = false;
	std::uint16_t BufferMS = 50;
	std::uint16_t OutputLatencyMS = 20;
	std::uint16_t StretchSequenceLengthMS = 30;
	std::uint16_t StretchSeekWindowMS = 20;
	std::uint16_t StretchOverlapMS = 10;
	bool StretchUseQuickSeek = false;
	bool StretchUseAAFilter = false;
	float ExpandCircularWrap = 90.0f;
	float ExpandShift = 0.0f;
	float ExpandDepth = 1.0f;
	float ExpandFocus = 0.0f;
	float ExpandCenterImage = 1.0f;
	float ExpandFrontSeparation = 1.0f;
	float ExpandRearSeparation = 1.0f;
	std::uint16_t ExpandBlockSize = 2048;
	std::uint8_t ExpandLowCutoff = 40;
	std::uint8_t ExpandHighCutoff = 90;

	// Loads, saves or clears the keys in section, each with the default above. Loading then
	// pulls every value into the range the stream can work with.
	void Load(SettingsWrapper& wrap, const char* section);

	// Floats compare as numbers, so a NaN is never equal.
	bool operator==(const AudioStreamSettings& other) const;
};

// The output stream between the SPU2 and a host audio device. The SPU2 (the producer) pushes
// chunks of 64 stereo float frames; a back end's device thread (the consumer) pulls frames in the
// amounts its device asks for. Between them sits a ring of frames with one writer and one reader
// and no lock. On the way in an optional surround upmixer widens the chunks to the expansion
// mode's channels and an optional time stretcher keeps the ring near its target fill; on the way
// out the back end's remap function puts the channels in the device's order, an underrun is hidden
// by spreading the few frames left, and the volume applies.
//
// A base AudioStream is the null back end: a stream nothing pulls from.
class AudioStream
{
public:
	// Writes `frames` device frames at dest from as many ring frames at src.
	using FrameRemapFn = void (*)(float* dest, const float* src, std::uint32_t frames);

	static constexpr std::uint32_t ChunkFrames = 64;
	static constexpr std::uint32_t ChunkFloats = ChunkFrames * 2;
	// Bounds of the ring, whatever the buffer setting asks for.
	static constexpr std::uint32_t MinRingFrames = 128;
	static constexpr std::uint32_t MaxRingFrames = 1u << 20;

	virtual ~AudioStream();
	AudioStream(const AudioStream&) = delete;
	AudioStream& operator=(const AudioStream&) = delete;

	// Builds and starts the stream of a back end: cubeb and SDL pull at once, the null back end
	// never. Nothing, with the reason in error, when the back end fails.
	static std::unique_ptr<AudioStream> CreateForBackend(AudioBackend backend, std::uint32_t sampleRate,
		const AudioStreamSettings& settings, std::string_view driverName, std::string_view deviceName,
		bool stretchEnabled, Error* error);
	// A stereo stream of volume 0 that nothing pulls: pushes are dropped once its ring is full.
	static std::unique_ptr<AudioStream> CreateSilentStream(std::uint32_t sampleRate, std::uint32_t bufferMs);

	// Producer side: exactly 64 interleaved stereo frames, left first. Never blocks or fails.
	void PushChunk(const float* samples);
	// Consumer side: always writes `frames` device frames. Never blocks or allocates.
	void PullFrames(float* output, std::uint32_t frames);

	// The output gain in percent; 100 leaves samples as they are.
	void SetVolumeLevel(std::uint32_t volume);
	// The nominal tempo (the emulation's speed factor), from the next tempo step or discard on.
	void SetBaseTempo(float tempo);
	// Rebuilds the ring and the stretcher for the new choice, with the device paused meanwhile.
	void SetTimeStretching(bool enabled);
	// Empties the queue (and the upmixer's and stretcher's), keeping every buffer.
	void DiscardQueuedAudio();
	// The base stream only keeps the flag; back ends stop and start their device callbacks.
	virtual void SetPaused(bool paused);

	std::uint32_t SampleRate() const { return m_sampleRate; }
	std::uint32_t VolumeLevel() const { return m_volume.load(std::memory_order_relaxed); }
	float BaseTempo() const { return m_nominalTempo; }
	bool IsPaused() const { return m_paused; }
	bool IsStretchEnabled() const { return m_stretchEnabled; }
	const AudioStreamSettings& Settings() const { return m_settings; }
	std::uint32_t RingChannelCount() const { return m_ringChannels; }
	std::uint32_t DeviceChannelCount() const { return m_deviceChannels; }
	std::uint32_t RingFrames() const { return m_ringSize; }
	std::uint32_t TargetFill() const { return m_targetFill; }
	// Frames queued in the ring now.
	std::uint32_t QueuedFrames() const;
	// Queued frames at which pulling starts again after an underrun.
	std::uint32_t RefillThreshold() const;
	bool IsRefilling() const { return m_refilling.load(std::memory_order_relaxed); }
	std::uint32_t ResetCount() const { return m_resetCounter.load(std::memory_order_relaxed); }
	// The tempo last handed to the stretcher; 1 without stretching.
	float StretchTempo() const { return m_stretchTempo; }
	const AudioTempoController& TempoController() const { return m_tempo; }

	// Frames in `ms` milliseconds at `rate`, rounded up to a whole number of chunks; and back.
	// 32-bit unsigned arithmetic.
	static std::uint32_t FramesForMilliseconds(std::uint32_t rate, std::uint32_t ms);
	static std::uint32_t MillisecondsForFrames(std::uint32_t rate, std::uint32_t frames);

	// Channels held in the ring and handed to the device; 2 for values above the last mode.
	static std::uint32_t RingChannels(AudioExpansionMode mode);
	static std::uint32_t DeviceChannels(AudioExpansionMode mode);

	// The remap function of plain stereo: a copy of 2 x frames floats.
	static void CopyStereoFrames(float* dest, const float* src, std::uint32_t frames);

	// Empty for a value that is no back end.
	static const char* BackendKey(AudioBackend backend);
	// Exact, case-sensitive match of a key.
	static std::optional<AudioBackend> BackendFromKey(std::string_view key);
	// The translated display name.
	static const char* BackendLabel(AudioBackend backend);

	// Empty for a value above the last mode.
	static const char* ExpansionModeKey(AudioExpansionMode mode);
	static std::optional<AudioExpansionMode> ExpansionModeFromKey(std::string_view key);
	static const char* ExpansionModeLabel(AudioExpansionMode mode);

protected:
	AudioStream(std::uint32_t sampleRate, const AudioStreamSettings& settings);

	// Every back end calls this once after construction, before its device starts pulling.
	void PrepareOutput(FrameRemapFn remap, bool stretchEnabled);

private:
	void SizeRingBuffer();
	void CreateUpmixer();
	void CreateStretcher();
	void FreeBuffers();
	void StoreFrames(const float* frames);
	void StoreStretched(const float* frames);
	void CopyIntoRing(const float* frames, std::uint32_t count);
	void AdjustTempo();
	void SetStretcherTempo(float tempo);
	void ReadFrames(float* output, std::uint32_t frames);
	void SpreadFrames(float* output, std::uint32_t have, std::uint32_t want);
	std::uint32_t UsedFrames(std::uint32_t read, std::uint32_t write) const;

	std::uint32_t m_sampleRate;
	std::atomic<std::uint32_t> m_volume{100};
	AudioStreamSettings m_settings;
	std::uint8_t m_ringChannels;
	std::uint8_t m_deviceChannels;

	bool m_stretchEnabled = false;
	bool m_paused = false;
	std::atomic<bool> m_refilling{false};

	std::uint32_t m_ringSize = 0;
	std::unique_ptr<float[]> m_ring;
	std::atomic<std::uint32_t> m_readPos{0};
	std::atomic<std::uint32_t> m_writePos{0};
	// Held by the device thread while it reads the ring, and by the producer whenever it moves
	// the read position back under the reader's feet (a stretch overflow dropping the oldest
	// frames, a discard emptying the ring): otherwise the producer would write over frames the
	// device thread is still copying out.
	std::mutex m_readLock;
	FrameRemapFn m_remap = nullptr;
	// Device frames read aside while an underrun spreads them; as large as the ring.
	std::unique_ptr<float[]> m_spreadScratch;

	std::unique_ptr<soundtouch::SoundTouch> m_stretcher;
	std::unique_ptr<float[]> m_staging;
	std::uint32_t m_targetFill = 0;
	float m_nominalTempo = 1.0f;
	float m_stretchTempo = 1.0f;
	std::atomic<std::uint32_t> m_resetCounter{5};
	AudioTempoController m_tempo;

	std::unique_ptr<SurroundUpmixer> m_upmixer;
	std::unique_ptr<float[]> m_upmixInput;
	const float* m_upmixLastBlock = nullptr;
	std::uint32_t m_upmixInputPos = 0;
};
