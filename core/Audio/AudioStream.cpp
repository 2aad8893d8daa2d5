/*
 * Queues chunks of stereo samples in a ring of float frames and hands them to an output device in
 * its own channel layout. PushChunk sends a chunk through the upmixer, if there is one, then
 * through the stretcher, if enabled, into the ring; PullFrames takes frames out, remaps them and
 * applies the volume. The pushing side moves the write position and the pulling side the read
 * position, except that a stretch overflow also moves the read position, under m_readLock.
 * PrepareOutput has to run before either side, since it sets the remap function and allocates the
 * ring.
 */
#include "core/Audio/AudioStream.h"

#include "common/Error.h"
#include "common/Logging.h"
#include "core/Audio/CubebAudioStream.h"
#include "core/Audio/SDLAudioStream.h"
#include "core/Audio/SurroundUpmixer.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cstring>

namespace
{
	// Channels per frame in the ring and at the device; the rows below are indexed by the numeric
	// value of the expansion mode.
	struct ModeLayout
	{
		std::uint8_t ringChannels;
		std::uint8_t deviceChannels;
	};
	// Quadraphonic keeps the upmixer's LFE in the ring and hands the device four channels.
	constexpr ModeLayout ModeLayouts[] = {{2, 2}, {3, 3}, {5, 4}, {5, 5}, {6, 6}, {8, 8}};
	constexpr std::size_t ModeCount = sizeof(ModeLayouts) / sizeof(ModeLayouts[0]);

	// The ring holds this many times the buffer length while stretching, so that the stretcher's
	// bursts fit.
	constexpr std::uint64_t StretchRingFactor = 16;
	// Refill thresholds after an underrun: these fractions of the ring.
	constexpr std::uint32_t StretchRefillDivisor = 32;
	constexpr std::uint32_t PlainRefillDivisor = 400;
	// Frames the stretch overflow drops from the oldest queued audio.
	constexpr std::uint32_t OverflowDropFrames = 128;

	// The mask works only while ChunkFrames is a power of two. A count that is already a multiple
	// is kept, and 0 stays 0.
	constexpr std::uint32_t RoundUpToChunk(std::uint64_t frames)
	{
		return static_cast<std::uint32_t>((frames + AudioStream::ChunkFrames - 1) & ~std::uint64_t{AudioStream::ChunkFrames - 1});
	}

	SurroundUpmixer::ChannelSetup UpmixSetup(AudioExpansionMode mode)
	{
		switch (mode)
		{
			case AudioExpansionMode::StereoLFE: return SurroundUpmixer::ChannelSetup::StereoLFE;
			// Both modes fill the same five ring channels; they differ in bass redirection and in
			// the number of channels handed to the device.
			case AudioExpansionMode::Quadraphonic:
			case AudioExpansionMode::QuadraphonicLFE: return SurroundUpmixer::ChannelSetup::Quadraphonic;
			case AudioExpansionMode::Surround51: return SurroundUpmixer::ChannelSetup::Surround51;
			default: return SurroundUpmixer::ChannelSetup::Surround71;
		}
	}

	const char* EnabledText(bool enabled)
	{
		return enabled ? "enabled" : "disabled";
	}
} // namespace

AudioStream::AudioStream(std::uint32_t sampleRate, const AudioStreamSettings& settings)
	: m_sampleRate(sampleRate)
	, m_settings(settings)
	, m_ringChannels(static_cast<std::uint8_t>(RingChannels(settings.ExpansionMode)))
	, m_deviceChannels(static_cast<std::uint8_t>(DeviceChannels(settings.ExpansionMode)))
{
}

AudioStream::~AudioStream()
{
	FreeBuffers();
	m_upmixer.reset();
	m_stretcher.reset();
	m_spreadScratch.reset();
}

// The driver and device names are passed on to Cubeb only. An unknown backend gives null with a
// text in error.
std::unique_ptr<AudioStream> AudioStream::CreateForBackend(AudioBackend backend, std::uint32_t sampleRate,
	const AudioStreamSettings& settings, std::string_view driverName, std::string_view deviceName, bool stretchEnabled,
	Error* error)
{
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default,
		"Creating {} audio stream, sample rate = {}, expansion = {}, buffer = {}, latency = {}, stretching {}, driver = {}, device = {}",
		BackendKey(backend), sampleRate, ExpansionModeKey(settings.ExpansionMode), settings.BufferMS,
		settings.OutputLatencyMS, EnabledText(stretchEnabled), driverName, deviceName);

	switch (backend)
	{
		case AudioBackend::Null:
			return CreateSilentStream(sampleRate, settings.BufferMS);
		case AudioBackend::Cubeb:
			return CubebAudioStream::Create(sampleRate, settings, driverName, deviceName, stretchEnabled, error);
		case AudioBackend::SDL:
			return SDLAudioStream::Create(sampleRate, settings, stretchEnabled, error);
		default:
			Error::StoreText(error, "Unknown audio backend.");
			return nullptr;
	}
}

std::unique_ptr<AudioStream> AudioStream::CreateSilentStream(std::uint32_t sampleRate, std::uint32_t bufferMs)
{
	AudioStreamSettings settings;
	// BufferMS has 16 bits: without the limit, 70000 ms would wrap to 4464 ms.
	settings.BufferMS = static_cast<std::uint16_t>(std::min<std::uint32_t>(bufferMs, 0xFFFF));
	std::unique_ptr<AudioStream> stream(new AudioStream(sampleRate, settings));
	stream->PrepareOutput(&CopyStereoFrames, false);
	stream->SetVolumeLevel(0);
	return stream;
}

void AudioStream::PrepareOutput(FrameRemapFn remap, bool stretchEnabled)
{
	// This flag comes first because SizeRingBuffer and CreateStretcher both decide by it. The
	// remap function must match the ring and device channel counts of the expansion mode, as
	// ReadFrames steps through both buffers by those counts.
	m_stretchEnabled = stretchEnabled;
	m_paused = false;
	m_remap = remap;
	SizeRingBuffer();
	CreateUpmixer();
	CreateStretcher();
}

std::uint32_t AudioStream::FramesForMilliseconds(std::uint32_t rate, std::uint32_t ms)
{
	// Rounds up to whole chunks. The product has to fit 32 bits, which at 48000 Hz allows up to
	// 89478 ms.
	return ((ms * rate) / 1000 + (ChunkFrames - 1)) & ~(ChunkFrames - 1);
}

std::uint32_t AudioStream::MillisecondsForFrames(std::uint32_t rate, std::uint32_t frames)
{
	// The frames are rounded up to whole chunks before the conversion, and the division drops any
	// fraction of a millisecond. The rate must not be 0.
	return ((frames + (ChunkFrames - 1)) & ~(ChunkFrames - 1)) * 1000 / rate;
}

std::uint32_t AudioStream::RingChannels(AudioExpansionMode mode)
{
	const std::size_t index = static_cast<std::size_t>(mode);
	return (index < ModeCount) ? ModeLayouts[index].ringChannels : 2;
}

std::uint32_t AudioStream::DeviceChannels(AudioExpansionMode mode)
{
	const std::size_t index = static_cast<std::size_t>(mode);
	return (index < ModeCount) ? ModeLayouts[index].deviceChannels : 2;
}

void AudioStream::CopyStereoFrames(float* dest, const float* src, std::uint32_t frames)
{
	std::memcpy(dest, src, sizeof(float) * 2 * frames);
}

void AudioStream::SizeRingBuffer()
{
	// 64-bit products: a long buffer at a high rate would wrap 32 bits into a ring smaller than
	// its own target. The ring stays within bounds the pull side can always work with, and the
	// target stays inside it, with room for a chunk and an overflow drop when the ring was cut.
	const std::uint64_t bufferMs = m_settings.BufferMS;
	// Before rounding, 50 ms at 48000 Hz is 2400 frames; with stretching the ring is sized for 800
	// ms, or 38400 frames, while the target remains at 2400.
	const std::uint64_t bufferFrames = RoundUpToChunk(bufferMs * m_sampleRate / 1000);
	const std::uint64_t wantedRing =
		m_stretchEnabled ? RoundUpToChunk(bufferMs * StretchRingFactor * m_sampleRate / 1000) : bufferFrames;
	const std::uint32_t ring = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(wantedRing, MinRingFrames, MaxRingFrames));
	std::uint64_t target = bufferFrames;
	// This happens only when the upper limit has cut the ring below the buffer length, since the
	// wanted ring is at least as long as the buffer.
	if (target > ring)
		target = ring - MinRingFrames;
	// A buffer of 0 ms would otherwise leave a target of 0 frames.
	target = std::max<std::uint64_t>(target, ChunkFrames);
	if (ring != wantedRing || target != bufferFrames)
	{
		Logging::WriteFormatted(LogLevel::Warning, ConsoleColour::Yellow,
			"Audio buffer of {} ms gives {} frames at {} Hz; using a buffer of {} frames with a target of {} frames.",
			bufferMs, wantedRing, m_sampleRate, ring, target);
	}

	m_ringSize = ring;
	m_targetFill = static_cast<std::uint32_t>(target);
	m_ring = std::make_unique<float[]>(static_cast<std::size_t>(ring) * m_ringChannels);
	// Counted in device channels, because SpreadFrames saves frames that are already remapped. The
	// ring's length is enough, as a read cannot return more frames than are queued.
	m_spreadScratch = std::make_unique<float[]>(static_cast<std::size_t>(ring) * m_deviceChannels);
	m_staging = std::make_unique<float[]>(static_cast<std::size_t>(ChunkFrames) * m_ringChannels);
	if (m_settings.ExpansionMode != AudioExpansionMode::Disabled)
		m_upmixInput = std::make_unique<float[]>(static_cast<std::size_t>(m_settings.ExpandBlockSize) * 2);

	if (Logging::HighestActiveLevel() >= LogLevel::Verbose)
	{
		Logging::WriteFormatted(LogLevel::Verbose, ConsoleColour::Default,
			"Allocated buffer of {} frames for buffer of {} ms [expansion {} (block size {}), stretch {}, target size {}].",
			m_ringSize, m_settings.BufferMS, ExpansionModeKey(m_settings.ExpansionMode), m_settings.ExpandBlockSize,
			EnabledText(m_stretchEnabled), m_targetFill);
	}
}

void AudioStream::CreateUpmixer()
{
	const AudioExpansionMode mode = m_settings.ExpansionMode;
	if (mode == AudioExpansionMode::Disabled)
		return;

	m_upmixer = std::make_unique<SurroundUpmixer>(UpmixSetup(mode), m_settings.ExpandBlockSize);
	// Plain quadraphonic output drops the ring's LFE channel, so bass redirected there would be
	// lost.
	m_upmixer->SetBassRedirection(mode != AudioExpansionMode::Quadraphonic);
	m_upmixer->SetCircularWrap(m_settings.ExpandCircularWrap);
	m_upmixer->SetShift(m_settings.ExpandShift);
	m_upmixer->SetDepth(m_settings.ExpandDepth);
	m_upmixer->SetFocus(m_settings.ExpandFocus);
	m_upmixer->SetCenterImage(m_settings.ExpandCenterImage);
	m_upmixer->SetFrontSeparation(m_settings.ExpandFrontSeparation);
	m_upmixer->SetRearSeparation(m_settings.ExpandRearSeparation);
	const float rate = static_cast<float>(m_sampleRate);
	// The cutoffs are given as fractions of half the sample rate: 120 Hz at 48000 Hz becomes
	// 0.005.
	m_upmixer->SetLowCutoff(static_cast<float>(m_settings.ExpandLowCutoff) / rate * 2.0f);
	m_upmixer->SetHighCutoff(static_cast<float>(m_settings.ExpandHighCutoff) / rate * 2.0f);
}

void AudioStream::CreateStretcher()
{
	if (!m_stretchEnabled)
		return;

	m_stretcher = std::make_unique<soundtouch::SoundTouch>();
	m_stretcher->setSampleRate(m_sampleRate);
	// Stretching comes after the upmixer and before the remap, so it works on ring channels.
	m_stretcher->setChannels(m_ringChannels);
	m_stretcher->setSetting(SETTING_USE_QUICKSEEK, m_settings.StretchUseQuickSeek);
	m_stretcher->setSetting(SETTING_USE_AA_FILTER, m_settings.StretchUseAAFilter);
	m_stretcher->setSetting(SETTING_SEQUENCE_MS, m_settings.StretchSequenceLengthMS);
	m_stretcher->setSetting(SETTING_SEEKWINDOW_MS, m_settings.StretchSeekWindowMS);
	m_stretcher->setSetting(SETTING_OVERLAP_MS, m_settings.StretchOverlapMS);
	SetStretcherTempo(m_nominalTempo);

	// Starting above the limit makes the first AdjustTempo pass a count over RestartResets to the
	// controller and then clear the counter.
	m_resetCounter.store(AudioTempoController::RestartResets + 1, std::memory_order_relaxed);
	m_tempo.Restart();
}

void AudioStream::FreeBuffers()
{
	m_upmixInput.reset();
	m_staging.reset();
	m_ring.reset();
	// With a size of 0, QueuedFrames reports an empty ring instead of dividing by zero.
	m_ringSize = 0;
	m_readPos.store(0, std::memory_order_relaxed);
	m_writePos.store(0, std::memory_order_relaxed);
}

void AudioStream::SetVolumeLevel(std::uint32_t volume)
{
	m_volume.store(volume, std::memory_order_relaxed);
}

void AudioStream::SetBaseTempo(float tempo)
{
	// Takes effect with the next AdjustTempo, or when the stretcher is created or cleared.
	m_nominalTempo = tempo;
}

void AudioStream::SetPaused(bool paused)
{
	// Records the state only; PullFrames does not look at it.
	m_paused = paused;
}

void AudioStream::SetTimeStretching(bool enabled)
{
	if (enabled == m_stretchEnabled)
		return;

	// The device must not pull while the ring is replaced.
	const bool pausedHere = !m_paused;
	// A stream that was already paused stays paused, since only a pause made here is undone at the
	// end.
	if (pausedHere)
		SetPaused(true);

	FreeBuffers();
	m_stretcher.reset();
	// Has to change before the two calls below, which size the ring and create the stretcher
	// according to it. The upmixer is kept, as it does not depend on stretching.
	m_stretchEnabled = enabled;
	m_stretchTempo = 1.0f;
	SizeRingBuffer();
	CreateStretcher();

	if (pausedHere)
		SetPaused(false);
}

void AudioStream::DiscardQueuedAudio()
{
	if (m_upmixer)
	{
		m_upmixer->Flush();
		// Without this, PushChunk would go on storing the rest of the block decoded before the
		// flush.
		m_upmixLastBlock = nullptr;
		m_upmixInputPos = 0;
	}
	if (m_stretchEnabled && m_stretcher)
	{
		m_stretcher->clear();
		SetStretcherTempo(m_nominalTempo);
	}
	// The lock keeps a pull from moving the read position between the load and the store. In a
	// ring of 4096, a read position going from 100 to 164 in between would leave the write
	// position at 100 and make 4032 stale frames look queued. The write position itself belongs to
	// the pushing side, which stores it without the lock, so this must not run alongside
	// PushChunk.
	std::lock_guard lock(m_readLock);
	m_writePos.store(m_readPos.load(std::memory_order_acquire), std::memory_order_release);
}

std::uint32_t AudioStream::UsedFrames(std::uint32_t read, std::uint32_t write) const
{
	// The ring size is added first so that the unsigned difference cannot go below zero: in a ring
	// of 1024, read 900 and write 100 give 224. Equal positions mean an empty ring.
	return (write + m_ringSize - read) % m_ringSize;
}

std::uint32_t AudioStream::QueuedFrames() const
{
	if (m_ringSize == 0)
		return 0;
	return UsedFrames(m_readPos.load(std::memory_order_acquire), m_writePos.load(std::memory_order_acquire));
}

std::uint32_t AudioStream::RefillThreshold() const
{
	const std::uint32_t divisor = m_stretchEnabled ? StretchRefillDivisor : PlainRefillDivisor;
	// With stretching, a ring of 38400 frames gives 1200, half the buffer length, as the ring is
	// 16 times that length. Without it, 2400 frames give 6, which rounds up to a single chunk.
	return RoundUpToChunk(m_ringSize / divisor);
}

void AudioStream::PushChunk(const float* samples)
{
	if (!m_upmixer)
	{
		StoreFrames(samples);
		return;
	}

	// The upmixer works on whole blocks: the chunk joins the block being gathered, and the frames
	// at the same place of the block decoded last go to the ring, a block behind.
	const std::uint32_t blockSize = m_upmixer->BlockSize();
	// The block size must be a multiple of ChunkFrames, or the last chunk of a block would run
	// past the end of the input.
	std::memcpy(&m_upmixInput[static_cast<std::size_t>(m_upmixInputPos) * 2], samples, sizeof(float) * ChunkFloats);
	// There is no decoded block until the first one is full, so nothing reaches the ring before
	// then.
	if (m_upmixLastBlock)
		StoreFrames(m_upmixLastBlock + static_cast<std::size_t>(m_upmixInputPos) * m_ringChannels);
	m_upmixInputPos += ChunkFrames;
	if (m_upmixInputPos >= blockSize)
	{
		m_upmixInputPos = 0;
		// The last chunk of the previous block was stored above, so that block is used up before
		// its pointer is replaced.
		m_upmixLastBlock = m_upmixer->Decode(m_upmixInput.get());
	}
}

void AudioStream::StoreFrames(const float* frames)
{
	if (m_stretchEnabled)
	{
		StoreStretched(frames);
		return;
	}

	// Without stretching, a chunk that finds no room is dropped and the queued audio stays. The
	// acquire pairs with the release in ReadFrames: space counts as free only after its frames
	// were copied out.
	const std::uint32_t used = UsedFrames(m_readPos.load(std::memory_order_acquire), m_writePos.load(std::memory_order_relaxed));
	// The ring is never filled completely: a full ring would read as an empty one.
	if (m_ringSize - used <= ChunkFrames)
		return;
	CopyIntoRing(frames, ChunkFrames);
}

void AudioStream::StoreStretched(const float* frames)
{
	m_stretcher->putSamples(frames, ChunkFrames);
	for (;;)
	{
		// One chunk in may yield nothing yet or several batches at once, so the loop runs until
		// the stretcher is empty. Each batch is at most a chunk, the size of the staging buffer.
		const std::uint32_t got = m_stretcher->receiveSamples(m_staging.get(), ChunkFrames);
		if (got == 0)
			break;

		if (m_ringSize - UsedFrames(m_readPos.load(std::memory_order_acquire), m_writePos.load(std::memory_order_relaxed)) <= got)
		{
			// Drop the oldest audio. The reader may be copying those frames out right now, so
			// wait for it, and look again: its read may have made the room.
			std::lock_guard lock(m_readLock);
			const std::uint32_t read = m_readPos.load(std::memory_order_relaxed);
			if (m_ringSize - UsedFrames(read, m_writePos.load(std::memory_order_relaxed)) <= got)
			{
				// The count tells the tempo controller about the overflow. A single drop has to
				// make room for the whole batch, so OverflowDropFrames must not be smaller than
				// ChunkFrames.
				m_resetCounter.fetch_add(1, std::memory_order_relaxed);
				m_readPos.store((read + OverflowDropFrames) % m_ringSize, std::memory_order_release);
			}
		}
		CopyIntoRing(m_staging.get(), got);
	}
	AdjustTempo();
}

void AudioStream::CopyIntoRing(const float* frames, std::uint32_t count)
{
	const std::uint32_t write = m_writePos.load(std::memory_order_relaxed);
	const std::uint32_t channels = m_ringChannels;
	// A copy that reaches the end continues at the start: in a ring of 1024, 64 frames at 1000 go
	// in as 24 and 40. The caller has already made sure of the room.
	const std::uint32_t first = std::min(count, m_ringSize - write);
	std::memcpy(&m_ring[static_cast<std::size_t>(write) * channels], frames, sizeof(float) * first * channels);
	if (first < count)
		std::memcpy(&m_ring[0], frames + static_cast<std::size_t>(first) * channels, sizeof(float) * (count - first) * channels);
	// Stored last, with release, so that a reader which sees the new position also sees the
	// frames.
	m_writePos.store((write + count) % m_ringSize, std::memory_order_release);
}

void AudioStream::AdjustTempo()
{
	const std::uint32_t resets = m_resetCounter.load(std::memory_order_relaxed);
	const std::uint32_t used = QueuedFrames();
	SetStretcherTempo(m_tempo.Adjust(used, m_targetFill, m_nominalTempo, resets));
	// Cleared once the controller has been given a count above the limit; smaller counts keep
	// adding up over later calls.
	if (resets > AudioTempoController::RestartResets)
		m_resetCounter.store(0, std::memory_order_relaxed);
}

void AudioStream::SetStretcherTempo(float tempo)
{
	m_stretchTempo = tempo;
	m_stretcher->setTempo(tempo);
}

void AudioStream::PullFrames(float* output, std::uint32_t frames)
{
	const std::uint32_t channels = m_deviceChannels;
	const std::size_t samples = static_cast<std::size_t>(frames) * channels;
	// Held while frames are copied out, so that neither an overflow drop nor DiscardQueuedAudio
	// moves a position meanwhile.
	std::unique_lock lock(m_readLock);
	const std::uint32_t available = QueuedFrames();

	bool silent = false;
	// After an underrun the output stays silent until enough is queued, instead of breaking up on
	// every small refill.
	if (m_refilling.load(std::memory_order_relaxed))
	{
		if (available < RefillThreshold())
			silent = true;
		else
			m_refilling.store(false, std::memory_order_relaxed);
	}

	if (!silent)
	{
		if (frames > available)
		{
			// An underrun: this pull still plays what is left, spread over the whole request, and
			// later ones wait for the refill.
			m_refilling.store(true, std::memory_order_relaxed);
			if (m_stretchEnabled)
				m_resetCounter.fetch_add(1, std::memory_order_relaxed);
			if (available == 0)
				silent = true;
			else
				SpreadFrames(output, available, frames);
		}
		else
		{
			ReadFrames(output, frames);
		}
	}
	lock.unlock();
	// The ring is no longer needed from here on, so the lock is already released and the pushing
	// side need not wait.
	if (silent)
		std::fill(output, output + samples, 0.0f);

	const std::uint32_t volume = m_volume.load(std::memory_order_relaxed);
	// 100 leaves the samples as they are and 50 halves them; larger values amplify without
	// clipping.
	if (volume != 100)
	{
		const float gain = static_cast<float>(volume) / 100.0f;
		for (std::size_t i = 0; i < samples; i++)
			output[i] *= gain;
	}
}

void AudioStream::ReadFrames(float* output, std::uint32_t frames)
{
	// The caller holds m_readLock and asks for no more than is queued. A read across the end is
	// remapped in two parts, the source counted in ring channels and the output in device
	// channels.
	const std::uint32_t start = m_readPos.load(std::memory_order_acquire);
	const std::uint32_t first = std::min(frames, m_ringSize - start);
	m_remap(output, &m_ring[static_cast<std::size_t>(start) * m_ringChannels], first);
	if (first < frames)
		m_remap(output + static_cast<std::size_t>(first) * m_deviceChannels, &m_ring[0], frames - first);
	m_readPos.store((start + frames) % m_ringSize, std::memory_order_release);
}

void AudioStream::SpreadFrames(float* output, std::uint32_t have, std::uint32_t want)
{
	const std::uint32_t channels = m_deviceChannels;
	ReadFrames(output, have);
	float* saved = m_spreadScratch.get();
	// The copy is needed because output is both source and target: frame 1 may be overwritten with
	// frame 0 before it is read.
	std::memcpy(saved, output, sizeof(float) * have * channels);

	// A 16.16 step through the saved frames.
	const std::uint32_t step = static_cast<std::uint32_t>(static_cast<float>(have) / static_cast<float>(want) * 65536.0f);
	std::uint32_t source = 0;
	std::uint32_t fraction = 0;
	for (std::uint32_t i = 0; i < want; i++)
	{
		std::memcpy(output + static_cast<std::size_t>(i) * channels, saved + static_cast<std::size_t>(source) * channels,
			sizeof(float) * channels);
		fraction += step;
		source += fraction >> 16;
		fraction &= 0xFFFF;
	}
}
