// The SPU2's front: the time base, the output of mixed samples to the stream and the capture, the
// lifecycle with its fallback stream, volume, mute, speed, pause and settings changes.

#include "Spu2TestFixture.h"

#include "common/Error.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/Capture/GSCaptureState.h"
#include "core/IOP/R3000A.h"
#include "core/SPU2/Spu2Freeze.h"
#include "core/VMManager/VMManager.h"

#include "HostServiceRecorder.h"
#include "RecordingAudioStream.h"

#include <cmath>

using namespace kvex::test;

namespace
{
	struct FactoryCall
	{
		AudioBackend backend;
		std::uint32_t rate;
		bool stretch;
		std::string driver;
		std::string device;
	};

	class Spu2Front : public Spu2Test
	{
	protected:
		void SetUp() override
		{
			Spu2Test::SetUp();
			m_config = CurrentConfig.SPU2;
			VMManager::RunStateForTest() = {};
			Spu2Internal::SetStreamFactory([this](AudioBackend backend, std::uint32_t rate, const AudioStreamSettings& settings,
											   std::string_view driver, std::string_view device, bool stretch,
											   Error* error) -> std::unique_ptr<AudioStream> {
				m_calls.push_back({backend, rate, stretch, std::string(driver), std::string(device)});
				if (m_fail)
				{
					Error::StoreText(error, "no device here");
					return nullptr;
				}
				return std::make_unique<RecordingAudioStream>(rate, settings, stretch);
			});
		}

		void TearDown() override
		{
			Spu2DestroyOutputStream();
			Spu2Internal::SetStreamFactory({});
			CurrentConfig.SPU2 = m_config;
			VMManager::RunStateForTest() = {};
			Spu2Test::TearDown();
		}

		static AudioStream& Stream() { return *Spu2Internal::OutputStream(); }
		static RecordingAudioStream* Recording() { return dynamic_cast<RecordingAudioStream*>(Spu2Internal::OutputStream()); }

		OlvixConfig::SPU2Options m_config;
		std::vector<FactoryCall> m_calls;
		bool m_fail = false;
	};
} // namespace

TEST_F(Spu2Front, TheTimeBaseMakesOneSamplePer768CyclesAndAtMost4800ACall)
{
	Spu2LastSyncCycle = 1000;
	// A clock a few cycles behind does nothing.
	Spu2TimeUpdate(995);
	EXPECT_EQ(Spu2LastSyncCycle, 1000u);
	EXPECT_TRUE(m_out.empty());
	Spu2TimeUpdate(1767);
	EXPECT_TRUE(m_out.empty());
	Spu2TimeUpdate(1768);
	EXPECT_EQ(m_out.size(), 1u);
	EXPECT_EQ(Spu2LastSyncCycle, 1768u);
	EXPECT_EQ(Spu2SampleCounter, 1u);

	// 10,000,000 cycles: 4,800 samples and the rest of the gap dropped.
	m_out.clear();
	Spu2LastSyncCycle = 0;
	Spu2TimeUpdate(10000000);
	EXPECT_EQ(m_out.size(), 4800u);
	EXPECT_EQ(Spu2LastSyncCycle, 10000000u);

	// The register entries run the time base first.
	m_out.clear();
	iopRegs.cycle = Spu2LastSyncCycle + 768 * 3 + 5;
	Spu2ReadRegister16(0x1F900000);
	EXPECT_EQ(m_out.size(), 3u);
	// The counter tick too.
	iopRegs.cycle += 768;
	const std::uint32_t syncs = Spu2SyncCount;
	Spu2SyncToIopCycle();
	EXPECT_EQ(Spu2SyncCount, syncs + 1);
	EXPECT_EQ(m_out.size(), 4u);
}

TEST_F(Spu2Front, OutputChunksAreFilteredClampedAndPushedEverySixtyFourFrames)
{
	CurrentConfig.SPU2.SyncMode = SPU2SyncMode::Disabled;
	ASSERT_TRUE(Spu2OpenForVm());
	RecordingAudioStream* stream = Recording();
	ASSERT_NE(stream, nullptr);
	GSCapture::DropAudio();
	const std::uint32_t capturedBefore = GSCapture::capture.ringQueued.load();

	// 63 samples stay in the chunk; the 64th pushes it.
	for (int i = 0; i < 63; i++)
		Spu2OutputSample(16000, -40000);
	EXPECT_EQ(stream->QueuedFrames(), 0u);
	Spu2OutputSample(16000, -40000);
	EXPECT_EQ(stream->QueuedFrames(), 64u);
	EXPECT_EQ(GSCapture::capture.ringQueued.load(), capturedBefore);

	// A constant input: first x, then decaying by 0.995 a sample; -40000 is clamped first.
	const std::vector<float> out = stream->Pull(64);
	float l = 16000.0f / 32767.0f;
	float r = -32768.0f / 32767.0f;
	EXPECT_EQ(out[0], l);
	EXPECT_EQ(out[1], r);
	for (int i = 1; i < 64; i++)
	{
		l = 0.995f * l;
		r = 0.995f * r;
		ASSERT_EQ(out[i * 2], l) << i;
		ASSERT_EQ(out[i * 2 + 1], r) << i;
	}

	// With the capture feed on, the same 128 floats reach the capture once per chunk.
	Spu2EnableCaptureFeed(true);
	const std::uint32_t write = GSCapture::capture.ringWrite.load();
	for (int i = 0; i < 64; i++)
		Spu2OutputSample(i * 100, -i * 100);
	Spu2EnableCaptureFeed(false);
	EXPECT_EQ(GSCapture::capture.ringQueued.load(), capturedBefore + 64);
	const std::vector<float> pushed = stream->Pull(64);
	for (int i = 0; i < 128; i++)
		ASSERT_EQ(GSCapture::capture.ring[write * 2 + i], pushed[i]) << i;
	GSCapture::DropAudio();
}

TEST_F(Spu2Front, OpenClearsMemoryAndWritesTheStartupBlocks)
{
	std::memset(Spu2SoundRam, 0x5A, sizeof(Spu2SoundRam));
	std::memset(Spu2RegisterImage, 0x5A, sizeof(Spu2RegisterImage));
	Spu2Cores[0].status = 0;
	iopRegs.cycle = 777777;
	CurrentConfig.SPU2.Backend = AudioBackend::SDL;
	CurrentConfig.SPU2.DriverName = "drv";
	CurrentConfig.SPU2.DeviceName = "dev";
	CurrentConfig.SPU2.SyncMode = SPU2SyncMode::TimeStretch;
	ASSERT_TRUE(Spu2OpenForVm());
	EXPECT_EQ(Spu2LastSyncCycle, 777777u);
	for (std::uint32_t a = 0; a < Spu2SoundRamWords; a++)
	{
		const bool startup = (a >= 0x2800 && a < 0x2808) || (a >= 0xE870 && a < 0xE878);
		ASSERT_EQ(Spu2SoundRam[a], startup ? 0x0707 : 0) << std::hex << a;
	}
	EXPECT_EQ(Spu2RegisterImage[100], 0);
	EXPECT_EQ(Spu2Cores[0].status, 0x80);
	ASSERT_EQ(m_calls.size(), 1u);
	EXPECT_EQ(m_calls[0].backend, AudioBackend::SDL);
	EXPECT_EQ(m_calls[0].rate, 48000u);
	EXPECT_TRUE(m_calls[0].stretch);
	EXPECT_EQ(m_calls[0].driver, "drv");
	EXPECT_EQ(m_calls[0].device, "dev");
	EXPECT_EQ(Spu2OutputSampleRate(), 48000u);
}

TEST_F(Spu2Front, APs1ResetKeepsMemoryAndRecreatesTheStreamAt44100)
{
	ASSERT_TRUE(Spu2OpenForVm());
	Spu2SoundRam[0x5000] = 0x1234;
	Spu2Cores[1].voices[3].pitch = 0x777;
	Spu2ResetCores(true);
	EXPECT_TRUE(Spu2IsPs1Mode());
	EXPECT_EQ(Spu2SoundRam[0x5000], 0x1234);
	EXPECT_EQ(Spu2Cores[1].voices[3].pitch, 0x777);
	ASSERT_EQ(m_calls.size(), 2u);
	EXPECT_EQ(m_calls[1].rate, 44100u);
	EXPECT_EQ(Stream().SampleRate(), 44100u);
	// Again in PS1 mode: the rate is right, the stream stays.
	Spu2ResetCores(true);
	EXPECT_EQ(m_calls.size(), 2u);
	// A PS2 reset clears memory and goes back to 48 kHz.
	Spu2ResetCores(false);
	EXPECT_EQ(Spu2SoundRam[0x5000], 0);
	EXPECT_EQ(Spu2SoundRam[0x2800], 0x0707);
	EXPECT_EQ(Stream().SampleRate(), 48000u);
}

TEST_F(Spu2Front, AFailingBackendIsReportedAndTheSilentStreamPlays)
{
	m_fail = true;
	CurrentConfig.SPU2.StreamParameters.BufferMS = 80;
	HostServiceRecorder recorder;
	ASSERT_TRUE(Spu2OpenForVm());
	const std::vector<HostServiceRecorder::Call> calls = recorder.Calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].service, "ReportErrorAsync");
	EXPECT_EQ(calls[0].args, (std::vector<std::string>{"Error",
								 "Failed to create or configure audio stream, falling back to null output. The error was:\nno device here"}));
	ASSERT_NE(Spu2Internal::OutputStream(), nullptr);
	EXPECT_EQ(Recording(), nullptr);
	EXPECT_EQ(Stream().RingFrames(), AudioStream::FramesForMilliseconds(48000, 80));
	EXPECT_EQ(Stream().VolumeLevel(), 100u);
}

TEST_F(Spu2Front, VolumeMuteSpeedAndPause)
{
	CurrentConfig.SPU2.StandardVolume = 80;
	CurrentConfig.SPU2.FastForwardVolume = 40;
	VMManager::RunStateForTest().state = VMState::Paused;
	ASSERT_TRUE(Spu2OpenForVm());
	EXPECT_EQ(Stream().VolumeLevel(), 80u);
	EXPECT_TRUE(Stream().IsPaused());
	EXPECT_EQ(Stream().BaseTempo(), 1.0f);
	Spu2SetStreamPaused(false);
	EXPECT_FALSE(Stream().IsPaused());

	// Speed 2.0: the standard volume is kept, the fast-forward one applies.
	VMManager::RunStateForTest().target_speed = 2.0f;
	Spu2UpdateStreamSpeed();
	EXPECT_EQ(Stream().VolumeLevel(), 40u);
	EXPECT_EQ(Stream().BaseTempo(), 1.0f);
	Spu2StoreOutputVolume(30);
	EXPECT_EQ(Stream().VolumeLevel(), 30u);
	EXPECT_EQ(Spu2CurrentStreamVolume(), 30u);
	// Back at 1.0: 30 is kept for fast forward, 80 comes back.
	VMManager::RunStateForTest().target_speed = 1.0f;
	Spu2UpdateStreamSpeed();
	EXPECT_EQ(Stream().VolumeLevel(), 80u);
	VMManager::RunStateForTest().target_speed = 2.0f;
	Spu2UpdateStreamSpeed();
	EXPECT_EQ(Stream().VolumeLevel(), 30u);
	// A target speed synced to the host becomes the nominal tempo.
	VMManager::RunStateForTest().target_speed_synced_to_host = true;
	Spu2UpdateStreamSpeed();
	EXPECT_EQ(Stream().BaseTempo(), 2.0f);
	VMManager::RunStateForTest().target_speed_synced_to_host = false;
	VMManager::RunStateForTest().target_speed = 1.0f;
	Spu2UpdateStreamSpeed();

	// Mute keeps the volumes; unmuting brings the one for the speed back.
	EXPECT_TRUE(Spu2ApplyMute(true));
	EXPECT_TRUE(Spu2IsMutedNow());
	EXPECT_EQ(Stream().VolumeLevel(), 0u);
	EXPECT_TRUE(Spu2ApplyMute(true));
	Spu2StoreOutputVolume(90);
	EXPECT_EQ(Stream().VolumeLevel(), 0u);
	EXPECT_TRUE(Spu2ApplyMute(false));
	EXPECT_EQ(Stream().VolumeLevel(), 90u);
	// Unmuting is refused while the configuration mutes the output.
	EXPECT_TRUE(Spu2ApplyMute(true));
	CurrentConfig.SPU2.OutputMuted = true;
	EXPECT_FALSE(Spu2ApplyMute(false));
	EXPECT_TRUE(Spu2IsMutedNow());
	CurrentConfig.SPU2.OutputMuted = false;
	EXPECT_TRUE(Spu2ApplyMute(false));

	// Without a stream, nothing.
	Spu2DestroyOutputStream();
	EXPECT_FALSE(Spu2ApplyMute(true));
	EXPECT_EQ(Spu2CurrentStreamVolume(), 0u);
}

TEST_F(Spu2Front, ASpeedChangeEmptiesAStreamThatDoesNotStretch)
{
	CurrentConfig.SPU2.SyncMode = SPU2SyncMode::Disabled;
	ASSERT_TRUE(Spu2OpenForVm());
	for (int i = 0; i < 64 * 3 + 10; i++)
		Spu2OutputSample(100, 100);
	EXPECT_EQ(Stream().QueuedFrames(), 192u);
	Spu2UpdateStreamSpeed();
	EXPECT_EQ(Stream().QueuedFrames(), 0u);
	// The partial chunk went too.
	for (int i = 0; i < 64; i++)
		Spu2OutputSample(100, 100);
	EXPECT_EQ(Stream().QueuedFrames(), 64u);
}

TEST_F(Spu2Front, SettingsChangesRecreateOnlyForOutputSettings)
{
	CurrentConfig.SPU2.SyncMode = SPU2SyncMode::Disabled;
	ASSERT_TRUE(Spu2OpenForVm());
	const OlvixConfig before = CurrentConfig;
	AudioStream* first = Spu2Internal::OutputStream();

	// Volumes: applied, no new stream.
	CurrentConfig.SPU2.StandardVolume = 55;
	Spu2ApplySettingsChange(before);
	EXPECT_EQ(Spu2Internal::OutputStream(), first);
	EXPECT_EQ(Stream().VolumeLevel(), 55u);

	// Stretching alone switches in place.
	OlvixConfig previous = CurrentConfig;
	CurrentConfig.SPU2.SyncMode = SPU2SyncMode::TimeStretch;
	Spu2ApplySettingsChange(previous);
	EXPECT_EQ(Spu2Internal::OutputStream(), first);
	EXPECT_TRUE(Stream().IsStretchEnabled());
	EXPECT_EQ(m_calls.size(), 1u);

	// Muted by the settings.
	previous = CurrentConfig;
	CurrentConfig.SPU2.OutputMuted = true;
	Spu2ApplySettingsChange(previous);
	EXPECT_TRUE(Spu2IsMutedNow());
	EXPECT_EQ(Stream().VolumeLevel(), 0u);
	previous = CurrentConfig;
	CurrentConfig.SPU2.OutputMuted = false;
	Spu2ApplySettingsChange(previous);
	EXPECT_EQ(Stream().VolumeLevel(), 55u);

	// Back end, parameters, driver or device: a new stream each.
	for (int change = 0; change < 4; change++)
	{
		previous = CurrentConfig;
		switch (change)
		{
			case 0: CurrentConfig.SPU2.Backend = AudioBackend::Null; break;
			case 1: CurrentConfig.SPU2.StreamParameters.BufferMS = 90; break;
			case 2: CurrentConfig.SPU2.DriverName = "alsa"; break;
			default: CurrentConfig.SPU2.DeviceName = "nul"; break;
		}
		Spu2ApplySettingsChange(previous);
		EXPECT_EQ(m_calls.size(), 2u + change) << change;
	}
	// The volume survives the new streams.
	EXPECT_EQ(Stream().VolumeLevel(), 55u);
}
