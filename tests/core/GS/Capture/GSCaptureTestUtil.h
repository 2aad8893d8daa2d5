#pragma once

// Shared pieces of the video-capture tests: a fixture with the recording device active, a sound
// source that records the feed switch, pattern frames, hooks in the FFmpeg table, and ffprobe.

#include "core/GS/Capture/GSCapture.h"
#include "core/GS/Capture/GSCaptureState.h"
#include "core/ImGui/OnScreenMessages.h"

#include "RecordingDevice.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kvex::test
{
	// Whether Debian's FFmpeg 5.1 libraries load here and ffprobe runs.
	bool FFmpegLibrariesPresent();
	bool FFprobePresent();

#define KVEX_SKIP_WITHOUT_FFMPEG() \
	do \
	{ \
		if (!kvex::test::FFmpegLibrariesPresent()) \
			GTEST_SKIP() << "FFmpeg 5.1 libraries missing (package ffmpeg brings libavcodec59 and the others)"; \
	} while (0)
#define KVEX_SKIP_WITHOUT_FFPROBE() \
	do \
	{ \
		if (!kvex::test::FFprobePresent()) \
			GTEST_SKIP() << "ffprobe missing (package ffmpeg)"; \
	} while (0)

	class TestSoundSource final : public GSCaptureSoundSource
	{
	public:
		uint32_t OutputSampleRate() const override { return rate; }
		void EnableCaptureFeed(bool enabled) override { feedChanges.push_back(enabled); }

		uint32_t rate = 48000;
		std::vector<bool> feedChanges;
	};

	// One OSD message as queued: its key and its text without the icon.
	struct ShownMessage
	{
		std::string key;
		std::string text;
	};

	// Counts and holds frames at avcodec_send_frame, and can make video frames fail. Installed
	// into the bound table; the unbinding at the end of a capture removes it.
	class SendFrameHook
	{
	public:
		static void Install();
		// Video or audio frames wait in the hook until Release.
		static void HoldVideo();
		static void HoldAudio();
		static void Release();
		// Blocks until a held frame has entered the hook.
		static void WaitForHeldFrame();
		// Non-null video frames fail with AVERROR(EIO).
		static void FailVideo();

		static int VideoFrames();
		static int AudioFrames();

	private:
		static int Send(AVCodecContext* context, const AVFrame* frame);
	};

	class CaptureTest : public testing::Test
	{
	protected:
		void SetUp() override;
		void TearDown() override;

		// Hands the options over to the capture.
		void ApplyOptions();
		bool Begin(const std::string& name, int32_t width = 100, int32_t height = 60, float frameRate = 60.0f);

		// An RGBA8 frame, left half red and right half blue; the fixture deletes it.
		GSTexture* PatternFrame(int32_t width, int32_t height);
		// Blocks of a quiet tone.
		void FeedBlocks(uint32_t count);
		std::vector<ShownMessage> TakeMessages();
		// Polls the queue counts until the predicate holds; fails the test after 60 seconds.
		void WaitForQueue(const std::function<bool(const GSCapture::Internal::QueueCounts&)>& done);

		RecordingDevice device;
		ActiveDeviceScope active{&device};
		TempDir dir;
		TestSoundSource sound;
		OlvixConfig::GraphicsOptions options;
		std::vector<GSTexture*> frames;
		uint32_t fedFrames = 0;
	};

	// Messages whose key is key.
	std::vector<std::string> TextsWithKey(const std::vector<ShownMessage>& messages, const std::string& key);

	// What ffprobe says about a file's streams, keyed "video.width", "audio.sample_rate" and so on,
	// with "video.nb_read_frames" counted by decoding and "audio.samples" summed over the decoded
	// frames. Empty when ffprobe cannot read the file.
	std::map<std::string, std::string> ProbeFile(const std::string& path);
	// The first decoded frame as RGB24 bytes.
	std::vector<uint8_t> DecodeFirstFrame(const std::string& path);

	// Output of a shell command; exit status in status.
	std::string CommandOutput(const std::string& command, int* status = nullptr);
	std::string Quoted(const std::string& text);
} // namespace kvex::test
