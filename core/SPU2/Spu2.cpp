/*
 * Turns elapsed IOP cycles into output samples and feeds them to the host audio stream and the
 * video capture. Register accesses and DMA starts first bring the SPU2 up to the IOP's cycle
 * through Spu2TimeUpdate, then act on the cores. Finished samples arrive in Spu2OutputSample,
 * which filters them and gathers them into chunks. The rest manages the stream in s_front: its
 * rate follows the PS1 mode, and its volume is kept separately for normal speed and for other
 * speeds, with mute laid over both. Spu2OpenForVm sets the starting cycle, clears the cores and
 * creates the stream.
 */
#include "core/SPU2/Spu2.h"

#include "common/Error.h"
#include "core/Audio/AudioStream.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/GS.h"
#include "core/HW/MTGS.h"
#include "core/Host.h"
#include "core/IOP/R3000A.h"
#include "core/SPU2/Spu2Core.h"
#include "core/SPU2/Spu2Dma.h"
#include "core/SPU2/Spu2Mix.h"
#include "core/SPU2/Spu2Output.h"
#include "core/SPU2/Spu2Registers.h"
#include "core/VMManager/VMManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

std::uint64_t Spu2LastSyncCycle = 0;
std::uint32_t Spu2SyncCount = 0;

namespace
{
	// The PS1 SPU window goes to core 0's PS1 mapping.
	constexpr std::uint32_t Ps1WindowMask = 0xFFFF0000;
	constexpr std::uint32_t Ps1WindowBase = 0x1F800000;

	// 768 IOP cycles are one output sample on both clocks (48 kHz at 36,864,000 Hz, 44.1 kHz at
	// 33,868,800 Hz); a call makes at most 4,800 samples and drops the rest of a longer gap.
	constexpr std::uint32_t CyclesPerSample = 768;
	constexpr std::uint32_t MaxSamplesPerCall = 4800;
	// 768 * 4,800 is 3,686,400 cycles, a tenth of a second at 48 kHz.
	constexpr std::uint32_t MaxCyclesPerCall = CyclesPerSample * MaxSamplesPerCall;
	// A clock a few cycles behind wraps to a huge difference.
	constexpr std::uint32_t BehindThreshold = 0xFFFFFFF1;

	constexpr std::uint32_t Ps2Rate = 48000;
	constexpr std::uint32_t Ps1Rate = 44100;
	constexpr float DcFilterPole = 0.995f;
	constexpr float FullScale = 32767.0f;

	// Blocks of 0x07 bytes the console's start-up leaves in sound RAM.
	constexpr std::uint32_t StartupBlocks[] = {0x2800, 0xE870};

	struct Front
	{
		std::unique_ptr<AudioStream> stream;
		bool ps1Mode = false;
		std::uint32_t standardVolume = 100;
		std::uint32_t fastForwardVolume = 100;
		bool muted = false;
		// Set by the video capture from its own thread.
		std::atomic<bool> captureFeed{false};
		// Interleaved left and right. chunkCount counts floats, not frames, and is tested only
		// after both channels are stored, so ChunkFloats must be even.
		float chunk[AudioStream::ChunkFloats] = {};
		std::uint32_t chunkCount = 0;
		float filterIn[2] = {};
		float filterOut[2] = {};
	};

	Front s_front;
	Spu2Internal::OutputObserver s_observer;
	Spu2Internal::StreamFactory s_streamFactory;

	bool InPs1Window(std::uint32_t address)
	{
		return (address & Ps1WindowMask) == Ps1WindowBase;
	}

	// Any other target counts as fast forward for the volumes, slow motion included.
	bool AtNormalSpeed()
	{
		return VMManager::TargetSpeed() == 1.0f;
	}

	std::uint32_t VolumeForSpeed()
	{
		return AtNormalSpeed() ? s_front.standardVolume : s_front.fastForwardVolume;
	}

	void StoreVolumeForSpeed(std::uint32_t volume)
	{
		(AtNormalSpeed() ? s_front.standardVolume : s_front.fastForwardVolume) = volume;
	}

	// Muting sets the stream's level to 0 and leaves the stored volumes alone. While muted, the
	// stream's level must therefore not be read back as the user's volume.
	void ApplyStreamVolume()
	{
		if (s_front.stream)
			s_front.stream->SetVolumeLevel(s_front.muted ? 0 : VolumeForSpeed());
	}

	// Without syncing to the host the tempo stays 1.0 whatever the target speed is.
	float NominalTempo()
	{
		return VMManager::IsTargetSpeedSyncedToHost() ? VMManager::TargetSpeed() : 1.0f;
	}

	bool StretchingChosen(const OlvixConfig::SPU2Options& options)
	{
		return options.SyncMode == SPU2SyncMode::TimeStretch;
	}

	void ClearMemoryAndCores()
	{
		std::memset(Spu2RegisterImage, 0, sizeof(Spu2RegisterImage));
		std::memset(Spu2SoundRam, 0, sizeof(Spu2SoundRam));
		// Has to follow the clearing of sound RAM, which would wipe these blocks.
		for (const std::uint32_t block : StartupBlocks)
			std::memset(&Spu2SoundRam[block], 0x07, 16);
		s_front.filterIn[0] = s_front.filterIn[1] = 0.0f;
		s_front.filterOut[0] = s_front.filterOut[1] = 0.0f;
		Spu2Spdif[Spu2SpdifIrqInfo] = 0;
		Spu2CoreReset(Spu2Cores[0], 0);
		Spu2CoreReset(Spu2Cores[1], 1);
	}

	// The video capture reads the output rate and switches the feed through this.
	class CaptureSource final : public GSCaptureSoundSource
	{
	public:
		std::uint32_t OutputSampleRate() const override { return Spu2OutputSampleRate(); }
		void EnableCaptureFeed(bool enabled) override { Spu2EnableCaptureFeed(enabled); }
	};
	CaptureSource s_captureSource;

	void DestroyStreamAtExit()
	{
		s_front.stream.reset();
	}
} // namespace

void Spu2Internal::SetOutputObserver(OutputObserver observer)
{
	s_observer = std::move(observer);
}

AudioStream* Spu2Internal::OutputStream()
{
	return s_front.stream.get();
}

void Spu2Internal::SetStreamFactory(StreamFactory factory)
{
	s_streamFactory = std::move(factory);
}

void Spu2StaticInit()
{
	// Every VM start comes through here; without the flag each would add another exit handler.
	static bool registered = false;
	if (!registered)
	{
		registered = true;
		std::atexit(&DestroyStreamAtExit);
	}
}

void Spu2TimeUpdate(std::uint64_t cycle)
{
	std::uint32_t d = static_cast<std::uint32_t>(cycle - Spu2LastSyncCycle);
	// Compared as 32 bits: a clock 5 cycles behind gives 0xFFFFFFFB and returns without changing
	// anything. The threshold covers 1 to 14 cycles.
	if (d > BehindThreshold)
		return;
	if (d > MaxCyclesPerCall)
	{
		// Moves the sync point forward so that exactly 4,800 samples remain due; the cycles before
		// it are given up.
		Spu2LastSyncCycle = cycle - MaxCyclesPerCall;
		d = MaxCyclesPerCall;
	}
	// A gap of 2,000 cycles makes two samples and advances the sync point by 1,536; the other 464
	// cycles count towards the next call.
	while (d >= CyclesPerSample)
	{
		Spu2LastSyncCycle += CyclesPerSample;
		Spu2ProduceSample();
		d -= CyclesPerSample;
	}
	// The DMA steps get the full cycle, not the sample grid, and run even when no sample was due.
	Spu2DmaTimeStep(0, cycle);
	Spu2DmaTimeStep(1, cycle);
}

void Spu2SyncToIopCycle()
{
	Spu2SyncCount++;
	Spu2TimeUpdate(iopRegs.cycle);
}

std::uint16_t Spu2ReadRegister16(std::uint32_t address)
{
	Spu2TimeUpdate(iopRegs.cycle);
	return InPs1Window(address) ? Spu2ReadRegisterPs1(address) : Spu2ReadRegisterCore(address);
}

void Spu2WriteRegister16(std::uint32_t address, std::uint16_t value)
{
	// Samples due before this write must be made with the old register value, so the time base
	// runs first.
	Spu2TimeUpdate(iopRegs.cycle);
	if (InPs1Window(address))
		Spu2WriteRegisterPs1(address, value);
	else
		Spu2WriteRegisterCore(address, value);
}

void Spu2Core0DmaWrite(std::uint16_t* data, std::uint32_t halfwords)
{
	Spu2TimeUpdate(iopRegs.cycle);
	Spu2StartDmaWrite(0, data, halfwords);
}

void Spu2Core1DmaWrite(std::uint16_t* data, std::uint32_t halfwords)
{
	Spu2TimeUpdate(iopRegs.cycle);
	Spu2StartDmaWrite(1, data, halfwords);
}

void Spu2Core0DmaRead(std::uint16_t* data, std::uint32_t halfwords)
{
	Spu2TimeUpdate(iopRegs.cycle);
	Spu2StartDmaRead(0, data, halfwords);
}

void Spu2Core1DmaRead(std::uint16_t* data, std::uint32_t halfwords)
{
	Spu2TimeUpdate(iopRegs.cycle);
	Spu2StartDmaRead(1, data, halfwords);
}

// Unlike the transfers, the two acknowledgements leave the time base where it is.
void Spu2Core0DmaInterruptAck()
{
	Spu2DmaInterruptAck(0);
}

void Spu2Core1DmaInterruptAck()
{
	Spu2DmaInterruptAck(1);
}

void Spu2OutputSample(std::int32_t left, std::int32_t right)
{
	// The observer gets the values before clamping and filtering.
	if (s_observer)
		s_observer(left, right);
	const std::int32_t in[2] = {left, right};
	for (int c = 0; c < 2; c++)
	{
		const float x = static_cast<float>(std::clamp(in[c], -32768, 32767)) / FullScale;
		// Removes a constant offset: after silence, a steady input of 0.5 comes out as 0.5,
		// 0.4975, 0.4950 and so on towards 0. Each channel needs its own previous input and
		// output.
		const float y = DcFilterPole * s_front.filterOut[c] + (x - s_front.filterIn[c]);
		s_front.filterIn[c] = x;
		s_front.filterOut[c] = y;
		s_front.chunk[s_front.chunkCount++] = y;
	}
	if (s_front.chunkCount < AudioStream::ChunkFloats)
		return;
	s_front.chunkCount = 0;
	if (s_front.stream)
		s_front.stream->PushChunk(s_front.chunk);
	// The acquire pairs with the release in Spu2EnableCaptureFeed, so what the capture thread
	// wrote before switching the feed on is visible here.
	if (s_front.captureFeed.load(std::memory_order_acquire))
		GSCapture::SubmitAudioFrames(std::span<const float, AudioStream::ChunkFloats>(s_front.chunk, AudioStream::ChunkFloats));
}

std::uint32_t Spu2OutputSampleRate()
{
	return s_front.ps1Mode ? Ps1Rate : Ps2Rate;
}

bool Spu2IsPs1Mode()
{
	return s_front.ps1Mode;
}

void Spu2EnableCaptureFeed(bool enabled)
{
	s_front.captureFeed.store(enabled, std::memory_order_release);
}

bool Spu2OpenForVm()
{
	Spu2StaticInit();
	// Starts the time base at the present cycle, so the first update does not see a gap reaching
	// back to an older value.
	Spu2LastSyncCycle = iopRegs.cycle;
	Spu2SelectIsaFromHost();
	s_front.chunkCount = 0;
	s_front.ps1Mode = false;
	ClearMemoryAndCores();
	GSCapture::SetSoundSource(&s_captureSource);
	Spu2RecreateOutputStream();
	return true;
}

void Spu2ResetCores(bool ps1Mode)
{
	Spu2SelectIsaFromHost();
	// Drops the partly filled chunk, whose samples may belong to the old rate.
	s_front.chunkCount = 0;
	// Must be set before the rate comparison below, because Spu2OutputSampleRate reads it.
	// Entering PS1 mode from 48,000 gives 44,100 and a new stream; a reset at an unchanged rate
	// keeps the present one.
	s_front.ps1Mode = ps1Mode;
	if (!ps1Mode)
		ClearMemoryAndCores();
	// Without a stream the SPU2 is not open (the hardware reset of a machine that never booted):
	// there is nothing to re-create.
	if (!s_front.stream || s_front.stream->SampleRate() == Spu2OutputSampleRate())
		return;
	Spu2RecreateOutputStream();
	if (s_front.captureFeed.load(std::memory_order_acquire))
	{
		// The capture's sound runs at the old rate: end it on the GS thread and wait for that.
		MTGS::PostToGSThread([] { GSEndCaptureIfRunning(); });
		MTGS::WaitGS(false, false, false);
	}
}

void Spu2DestroyOutputStream()
{
	s_front.stream.reset();
}

void Spu2RecreateOutputStream()
{
	const OlvixConfig::SPU2Options& options = CurrentConfig.SPU2;
	if (!s_front.stream)
	{
		// Only a first stream takes its volumes and mute from the configuration. A later one keeps
		// those in use, so a volume set by hotkey survives the re-creation.
		s_front.standardVolume = options.StandardVolume;
		s_front.fastForwardVolume = options.FastForwardVolume;
		s_front.muted = options.OutputMuted;
	}
	else
	{
		// A muted stream reports 0, which would overwrite the stored volume.
		if (!s_front.muted)
			StoreVolumeForSpeed(s_front.stream->VolumeLevel());
		// The old stream is gone before the new one is created, so the two never hold the output
		// device together.
		s_front.stream.reset();
	}

	const std::uint32_t rate = Spu2OutputSampleRate();
	Error error;
	s_front.stream = (s_streamFactory ? s_streamFactory : &AudioStream::CreateForBackend)(options.Backend, rate,
		options.StreamParameters, options.DriverName, options.DeviceName, StretchingChosen(options), &error);
	if (!s_front.stream)
	{
		Host::ReportErrorAsync("Error",
			fmt::format("Failed to create or configure audio stream, falling back to null output. The error was:\n{}",
				error.GetDescription()));
		// The calls below use the stream without a check and rely on this fallback.
		s_front.stream = AudioStream::CreateSilentStream(rate, options.StreamParameters.BufferMS);
	}

	// Volume, tempo and pause are set again on each new stream; a re-creation while the VM is
	// paused must not start playing.
	ApplyStreamVolume();
	s_front.stream->SetBaseTempo(NominalTempo());
	s_front.stream->SetPaused(VMManager::CurrentState() == VMState::Paused);
}

void Spu2UpdateStreamSpeed()
{
	if (!s_front.stream)
		return;
	if (!s_front.stream->IsStretchEnabled())
	{
		// Without stretching, audio queued at the old speed is thrown away, along with the
		// unfinished chunk.
		s_front.stream->DiscardQueuedAudio();
		s_front.chunkCount = 0;
	}
	s_front.stream->SetBaseTempo(NominalTempo());
	// While muted the stream stays at 0; unmuting later picks the volume for the speed then in
	// force.
	if (!s_front.muted)
	{
		// The volume in use belongs to the speed just left.
		if (AtNormalSpeed())
			s_front.fastForwardVolume = s_front.stream->VolumeLevel();
		else
			s_front.standardVolume = s_front.stream->VolumeLevel();
		s_front.stream->SetVolumeLevel(VolumeForSpeed());
	}
}

void Spu2StoreOutputVolume(std::uint32_t volume)
{
	// While muted this only stores the volume, and the stream stays at 0 until it is unmuted.
	StoreVolumeForSpeed(volume);
	ApplyStreamVolume();
}

std::uint32_t Spu2CurrentStreamVolume()
{
	return s_front.stream ? s_front.stream->VolumeLevel() : 0;
}

namespace
{
	void SetMuted(bool mute)
	{
		// A second mute must stop here: it would read the muted level of 0 and store it as the
		// volume.
		if (mute == s_front.muted)
			return;
		if (mute)
		{
			// Read before ApplyStreamVolume zeroes the level. At normal speed a level of 70 goes
			// to standardVolume, and unmuting at that speed brings 70 back.
			if (s_front.stream)
				StoreVolumeForSpeed(s_front.stream->VolumeLevel());
			s_front.muted = true;
		}
		else
		{
			s_front.muted = false;
		}
		ApplyStreamVolume();
	}
} // namespace

bool Spu2ApplyMute(bool mute)
{
	if (!s_front.stream)
		return false;
	// The configured mute wins over the hotkey. Otherwise the result is true even when the state
	// was already as asked.
	if (!mute && CurrentConfig.SPU2.OutputMuted)
		return false;
	SetMuted(mute);
	return true;
}

bool Spu2IsMutedNow()
{
	return s_front.muted;
}

void Spu2SetStreamPaused(bool paused)
{
	if (s_front.stream)
		s_front.stream->SetPaused(paused);
}

void Spu2ApplySettingsChange(const OlvixConfig& previous)
{
	const OlvixConfig::SPU2Options& now = CurrentConfig.SPU2;
	const OlvixConfig::SPU2Options& before = previous.SPU2;
	if (now.OutputMuted != before.OutputMuted && now.OutputMuted != s_front.muted)
		SetMuted(now.OutputMuted);

	// Volumes are compared with the previous configuration, not with those in use, so an unrelated
	// settings change keeps a volume set by hotkey.
	if (now.StandardVolume != before.StandardVolume)
	{
		s_front.standardVolume = now.StandardVolume;
		if (now.FastForwardVolume != before.FastForwardVolume)
			s_front.fastForwardVolume = now.FastForwardVolume;
		// The stream must get the new volume now: a re-creation below reads the stream's level
		// back and would otherwise restore the old one.
		ApplyStreamVolume();
	}
	else if (now.FastForwardVolume != before.FastForwardVolume)
	{
		s_front.fastForwardVolume = now.FastForwardVolume;
		ApplyStreamVolume();
	}

	if (now.Backend == before.Backend && now.StreamParameters == before.StreamParameters &&
		now.DriverName == before.DriverName && now.DeviceName == before.DeviceName)
	{
		// Stretching can be switched on the running stream. When the stream is re-created instead,
		// the new choice is passed at creation.
		if (s_front.stream && StretchingChosen(now) != StretchingChosen(before))
			s_front.stream->SetTimeStretching(StretchingChosen(now));
		return;
	}
	Spu2RecreateOutputStream();
}
