// A reset that changes the output rate while a video capture records the SPU2's sound: the
// capture is ended on the GS thread (the real one, null renderer) before the reset returns.

#include "Spu2TestFixture.h"

#include "core/Config/OlvixConfig.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/GS/Capture/GSCaptureState.h"
#include "core/HW/GSPrivRegs.h"
#include "core/HW/MTGS.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/OnScreenMessages.h"
#include "core/VMManager/VMManager.h"

#include "ImGuiTestSupport.h"
#include "NullDeviceScope.h"
#include "RecordingAudioStream.h"
#include "TempDir.h"

using namespace kvex::test;

namespace
{
	class Spu2CaptureReset : public Spu2Test
	{
	protected:
		void SetUp() override
		{
			Spu2Test::SetUp();
			m_config = CurrentConfig;
			VMManager::RunStateForTest() = {};
			Spu2Internal::SetStreamFactory([](AudioBackend, std::uint32_t rate, const AudioStreamSettings& settings,
											   std::string_view, std::string_view, bool stretch,
											   Error*) -> std::unique_ptr<AudioStream> {
				return std::make_unique<RecordingAudioStream>(rate, settings, stretch);
			});
			CurrentConfig.GS.Renderer = GSRendererType::Null;
			EEGSPrivRegs = {};
			ImGuiManager::SetFonts(StagedResources::StandardFontList());
			ASSERT_TRUE(MTGS::StartThread());
		}

		void TearDown() override
		{
			GSCapture::StopRecording();
			GSCapture::UpdateOptions(OlvixConfig::GraphicsOptions());
			MTGS::CloseThread();
			ImGuiManager::TakePendingOSDMessages();
			Spu2DestroyOutputStream();
			GSCapture::SetSoundSource(nullptr);
			Spu2Internal::SetStreamFactory({});
			CurrentConfig = m_config;
			VMManager::RunStateForTest() = {};
			Spu2Test::TearDown();
		}

		StagedResources m_resources;
		NullDeviceScope m_nullDevice;
		TempDir m_dir;
		OlvixConfig m_config;
	};
} // namespace

TEST_F(Spu2CaptureReset, ARateChangeEndsTheRunningCaptureOnTheGSThread)
{
	if (!GSCapture::BindFFmpeg(false))
		GTEST_SKIP() << "FFmpeg 5.1 libraries missing (package ffmpeg brings libavcodec59 and the others)";
	ASSERT_TRUE(Spu2OpenForVm());

	OlvixConfig::GraphicsOptions options;
	options.EnableVideoCapture = false;
	options.EnableAudioCapture = true;
	GSCapture::UpdateOptions(options);
	bool began = false;
	const std::string path = m_dir.file("sound.mp4");
	MTGS::PostToGSThread([&began, &path] { began = GSCapture::BeginRecording(60.0f, 640, 480, 4.0f / 3.0f, path); });
	MTGS::WaitGS();
	ASSERT_TRUE(began);
	ASSERT_TRUE(GSCapture::IsRecording());

	// The feed is on: a chunk reaches the capture.
	GSCapture::DropAudio();
	const std::uint32_t queued = GSCapture::capture.ringQueued.load();
	for (int i = 0; i < 64; i++)
		Spu2OutputSample(i, -i);
	EXPECT_EQ(GSCapture::capture.ringQueued.load(), queued + 64);

	// A reset that keeps the rate leaves the capture alone.
	Spu2ResetCores(false);
	EXPECT_TRUE(GSCapture::IsRecording());

	// The switch to 44,100 Hz ends it, and the feed with it, before the reset returns.
	Spu2ResetCores(true);
	EXPECT_EQ(Spu2Internal::OutputStream()->SampleRate(), 44100u);
	EXPECT_FALSE(GSCapture::IsRecording());
	GSCapture::DropAudio();
	const std::uint32_t after = GSCapture::capture.ringQueued.load();
	for (int i = 0; i < 64; i++)
		Spu2OutputSample(i, -i);
	EXPECT_EQ(GSCapture::capture.ringQueued.load(), after);
}
