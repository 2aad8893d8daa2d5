// Starting, ending and the status of video captures, checked in the files they write.

#include "GSCaptureTestUtil.h"

#include "LogCapture.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kvex::test;

namespace
{
	class GSCaptureRecording : public CaptureTest
	{
	protected:
		// Submits count pattern frames of the capture size, feeding the sound that belongs before
		// each (at 60 frames per second, 800 frames of sound a frame) up to soundFrames in all.
		void RecordFrames(int count, uint32_t soundFrames)
		{
			const GSSize size = GSCapture::FrameSize();
			GSTexture* frame = PatternFrame(size.width, size.height);
			for (int i = 0; i < count; i++)
			{
				const uint32_t want = std::min<uint32_t>(soundFrames, (i + 1) * 800);
				while (fedFrames + GSCapture::AudioBlockFrames <= want)
					FeedBlocks(1);
				ASSERT_TRUE(GSCapture::SubmitVideoFrame(frame)) << "frame " << i;
			}
		}

		// The thread names itself first thing, then publishes its reference.
		void WaitForEncoderThread()
		{
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			while (GSCapture::GetEncoderThread().IsEmpty())
			{
				ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the encoder thread did not start";
				std::this_thread::yield();
			}
		}

		bool HasEncoderThreadNamed(const std::string& name)
		{
			for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
			{
				std::ifstream comm(task.path() / "comm");
				std::string text;
				std::getline(comm, text);
				if (text == name)
					return true;
			}
			return false;
		}
	};
} // namespace

TEST_F(GSCaptureRecording, FramesAndSoundReachTheFileOfEachContainer)
{
	KVEX_SKIP_WITHOUT_FFPROBE();
	// 10 frames cover 9/60 s, 7200 frames of sound; 7168 is a whole number of the encoders'
	// frames (AAC 1024, Vorbis 64), so all of it is encoded before the last picture.
	constexpr int FrameCount = 10;
	constexpr uint32_t SoundFrames = 7168;
	// Each container's default encoders, except that the .mkv takes PCM: Vorbis pads the end of
	// its stream, so its decoded length is not the fed length.
	const struct
	{
		std::string extension;
		std::string audioCodec;
		std::string videoCodec; // as ffprobe names it
	} cases[] = {
		{"mp4", "", "h264"},
		{"mkv", "pcm_s16le", "h264"},
	};
	for (const auto& [extension, audioCodec, videoCodec] : cases)
	{
		SCOPED_TRACE(extension);
		sound.feedChanges.clear();
		options.AudioCaptureCodec = audioCodec;
		const std::string name = "capture." + extension;
		ASSERT_TRUE(Begin(name, 100, 60));
		EXPECT_TRUE(GSCapture::IsRecording());
		EXPECT_TRUE(GSCapture::RecordsVideo());
		EXPECT_EQ(GSCapture::FrameSize(), (GSSize{104, 64}));
		WaitForEncoderThread();
		EXPECT_TRUE(HasEncoderThreadNamed("GS Capture Enc"));
		RecordFrames(FrameCount, SoundFrames);
		GSCapture::StopRecording();
		EXPECT_FALSE(GSCapture::IsRecording());
		EXPECT_FALSE(GSCapture::RecordsVideo());
		EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 0) << "the end of a capture unloads FFmpeg";
		EXPECT_EQ(sound.feedChanges, (std::vector<bool>{true, false}));

		const std::vector<ShownMessage> messages = TakeMessages();
		EXPECT_EQ(TextsWithKey(messages, "GSCapture"),
			(std::vector<std::string>{"Starting capturing audio and video to '" + name + "'.",
				"Stopped capturing audio and video to '" + name + "'."}));
		EXPECT_TRUE(TextsWithKey(messages, "GSCaptureError").empty());
		EXPECT_TRUE(TextsWithKey(messages, "GSCaptureHWError").empty()) << "software encoders try no device";

		std::map<std::string, std::string> probe = ProbeFile(dir.file(name));
		EXPECT_EQ(probe["video.codec_name"], videoCodec);
		EXPECT_EQ(probe["video.nb_read_frames"], std::to_string(FrameCount));
		EXPECT_EQ(probe["video.width"], "104");
		EXPECT_EQ(probe["video.height"], "64");
		EXPECT_EQ(probe["audio.sample_rate"], "48000");
		EXPECT_EQ(probe["audio.channels"], "2");
		EXPECT_EQ(probe["audio.samples"], std::to_string(SoundFrames));

		// The picture survived the read-back and the conversion: red on the left, blue on the right.
		const std::vector<uint8_t> rgb = DecodeFirstFrame(dir.file(name));
		ASSERT_EQ(rgb.size(), 104u * 64u * 3u);
		const auto pixel = [&rgb](int x, int y) { return &rgb[(static_cast<size_t>(y) * 104 + x) * 3]; };
		EXPECT_GT(pixel(20, 32)[0], 200);
		EXPECT_LT(pixel(20, 32)[2], 60);
		EXPECT_LT(pixel(84, 32)[0], 60);
		EXPECT_GT(pixel(84, 32)[2], 200);
	}
}

TEST(GSCaptureStatus, KindTexts)
{
	EXPECT_EQ(GSCapture::CaptureKindText(true, true), "capturing audio and video");
	EXPECT_EQ(GSCapture::CaptureKindText(true, false), "capturing video");
	EXPECT_EQ(GSCapture::CaptureKindText(false, true), "capturing audio");
	EXPECT_EQ(GSCapture::CaptureKindText(false, false), "capturing audio");
}

TEST(GSCaptureStatus, NextPartPaths)
{
	const struct
	{
		const char* path;
		const char* next;
	} cases[] = {
		{"clip.mkv", "clip_part002.mkv"},
		{"clip_part002.mkv", "clip_part003.mkv"},
		{"clip_part009.mkv", "clip_part010.mkv"},
		{"clip_part999.mkv", "clip_part1000.mkv"},
		{"/videos/run/clip_part3.mp4", "/videos/run/clip_part004.mp4"},
		// Anything but digits after the last "_part" keeps the title whole.
		{"a_part7x.mp4", "a_part7x_part002.mp4"},
		{"x_part1_part3.mkv", "x_part1_part004.mkv"},
		// "_part" with nothing after it: the title before it, part 2.
		{"t_part.mp4", "t_part002.mp4"},
		{"_part.mp4", "_part002.mp4"},
		// Titles shorter than "_part" are never cut.
		{"part.mp4", "part_part002.mp4"},
		{"clip_part2147483646.mkv", "clip_part2147483647.mkv"},
		{"clip_part2147483647.mkv", "clip_part2147483648.mkv"},
		{"clip_part2147483648.mkv", "clip_part002.mkv"},
		{"clip_part99999999999999999999.mkv", "clip_part002.mkv"},
		{"noextension", "noextension_part002."},
	};
	for (const auto& [path, next] : cases)
		EXPECT_EQ(GSCapture::Internal::NextPartPath(path), next) << path;
}

TEST(GSCaptureStatus, NothingRunning)
{
	GSCapture::StopRecording();
	EXPECT_FALSE(GSCapture::IsRecording());
	EXPECT_EQ(GSCapture::NextPartFileName(), "");
	EXPECT_TRUE(GSCapture::ElapsedTimeText().empty());
	EXPECT_TRUE(GSCapture::GetEncoderThread().IsEmpty());
}

// Part names and elapsed times of a running capture; the time base of the frame rate is what
// av_reduce makes of 10000 over the single-precision rate times 10000, truncated.
TEST_F(GSCaptureRecording, TimeBaseElapsedTimeAndNextPart)
{
	options.EnableAudioCapture = false;
	const struct
	{
		float rate;
		AVRational timeBase;
	} rates[] = {
		{60.0f, {1, 60}},
		{50.0f, {1, 50}},
		// 59.94f is 59.93999862670898..., so 599399 and not 599400.
		{59.94f, {10000, 599399}},
		{29.97f, {10000, 299699}},
		{24.0f, {1, 24}},
	};
	for (const auto& [rate, timeBase] : rates)
	{
		SCOPED_TRACE(rate);
		ASSERT_TRUE(Begin("run_part007.mkv", 64, 48, rate));
		{
			std::lock_guard lock(GSCapture::capture.mutex);
			EXPECT_EQ(GSCapture::capture.videoCodec->time_base.num, timeBase.num);
			EXPECT_EQ(GSCapture::capture.videoCodec->time_base.den, timeBase.den);
		}
		EXPECT_EQ(GSCapture::NextPartFileName(), dir.file("run_part008.mkv"));
		GSCapture::StopRecording();
	}

	// Whole seconds of the submitted frames at 59.94: 60 frames are a little over one second.
	ASSERT_TRUE(Begin("time.mkv", 64, 48, 59.94f));
	const struct
	{
		int64_t frames;
		const char* text;
	} times[] = {
		{0, "00:00:00"},
		{59, "00:00:00"},
		{60, "00:00:01"},
		{3596, "00:00:59"},
		{3597, "00:01:00"},
		{215783, "00:59:59"},
		{215784, "01:00:00"},
		{21578400, "100:00:00"},
	};
	for (const auto& [frames, text] : times)
	{
		{
			std::lock_guard lock(GSCapture::capture.mutex);
			GSCapture::capture.nextVideoFrame = frames;
		}
		EXPECT_EQ(std::string(GSCapture::ElapsedTimeText().as_view()), text) << frames;
	}
	{
		std::lock_guard lock(GSCapture::capture.mutex);
		GSCapture::capture.nextVideoFrame = 0;
	}
	GSCapture::StopRecording();

	// Without video the encoded sound counts.
	options.EnableVideoCapture = false;
	options.EnableAudioCapture = true;
	ASSERT_TRUE(Begin("time.mp4"));
	GSCapture::capture.nextAudioSample = 48000 * 61 + 47999;
	EXPECT_EQ(std::string(GSCapture::ElapsedTimeText().as_view()), "00:01:01");
	GSCapture::capture.nextAudioSample = 0;
}

// Bad input fails before FFmpeg is touched.
TEST_F(GSCaptureRecording, RefusedBeforeBinding)
{
	GSCapture::Internal::SetLibraryFolder(dir.path()); // would fail any load
	LogCapture log;
	EXPECT_FALSE(GSCapture::BeginRecording(60.0f, 640, 480, 1.33f, ""));
	EXPECT_FALSE(GSCapture::BeginRecording(0.0f, 640, 480, 1.33f, dir.file("a.mp4")));
	EXPECT_FALSE(GSCapture::BeginRecording(std::nanf(""), 640, 480, 1.33f, dir.file("a.mp4")));
	EXPECT_FALSE(GSCapture::BeginRecording(1e9f, 640, 480, 1.33f, dir.file("a.mp4")));
	EXPECT_FALSE(GSCapture::BeginRecording(60.0f, 0, 480, 1.33f, dir.file("a.mp4")));
	EXPECT_FALSE(GSCapture::BeginRecording(60.0f, 640, -8, 1.33f, dir.file("a.mp4")));
	EXPECT_FALSE(GSCapture::BeginRecording(60.0f, INT32_MAX, 480, 1.33f, dir.file("a.mp4")));
	GSCapture::Internal::SetLibraryFolder("");
	EXPECT_TRUE(log.contains("Recommended resolution: 640 x 480, DAR for muxing: 1.3300"));
	EXPECT_FALSE(log.contains("Failed to load FFmpeg")) << "no load was tried";
	EXPECT_TRUE(TakeMessages().empty());
	EXPECT_FALSE(std::filesystem::exists(dir.file("a.mp4")));
}

// Each failed start shows the step, FFmpeg's text and number, leaves nothing open and no file,
// and keeps the libraries bound.
TEST_F(GSCaptureRecording, StartFailures)
{
	const struct
	{
		const char* what;
		std::function<void(OlvixConfig::GraphicsOptions&)> configure;
		std::string file;
		std::string message;
	} cases[] = {
		{"no encoder for the container", [](auto&) {}, "sound.wav", "Failed to find video encoder."},
		{"bad video parameters",
			[](auto& o) {
				o.EnableVideoCaptureParameters = true;
				o.VideoCaptureParameters = "crf=20:novalue";
			},
			"a.mkv", "av_dict_parse_string() for video failed: Invalid argument (-22)"},
		{"bad audio parameters",
			[](auto& o) {
				o.EnableAudioCaptureParameters = true;
				o.AudioCaptureParameters = "=1";
			},
			"a.mkv", "av_dict_parse_string() for audio failed: Invalid argument (-22)"},
		{"unwritable path", [](auto&) {}, "missing-folder/a.mkv", "avio_open() failed: No such file or directory (-2)"},
		// The file exists once avio_open has made it; the failed header must not leave it.
		{"no streams",
			[](auto& o) {
				o.EnableVideoCapture = false;
				o.EnableAudioCapture = false;
			},
			"empty.mkv", "avformat_write_header() failed: Invalid argument (-22)"},
		{"audio frame too large for the ring",
			[](auto& o) {
				o.AudioCaptureCodec = "flac";
				o.EnableAudioCaptureParameters = true;
				o.AudioCaptureParameters = "frame_size=4800";
			},
			"a.mkv", "Audio frame size 4800 exceeds buffer size 4800Invalid argument (-22)"},
		{"parameters that change the channels",
			[](auto& o) {
				o.EnableAudioCaptureParameters = true;
				o.AudioCaptureParameters = "ch_layout=mono";
			},
			"a.mkv", "Audio capture needs two channels: Invalid argument (-22)"},
		{"parameters that change the picture size",
			[](auto& o) {
				o.EnableVideoCaptureParameters = true;
				o.VideoCaptureParameters = "video_size=320x240";
			},
			"a.mkv", "Video capture size changed by parameters: Invalid argument (-22)"},
	};
	for (const auto& [what, configure, file, message] : cases)
	{
		SCOPED_TRACE(what);
		options = OlvixConfig::GraphicsOptions();
		configure(options);
		sound.feedChanges.clear();
		EXPECT_FALSE(Begin(file));
		EXPECT_FALSE(GSCapture::IsRecording());
		EXPECT_EQ(TextsWithKey(TakeMessages(), "GSCaptureError"), std::vector<std::string>{message});
		EXPECT_FALSE(std::filesystem::exists(dir.file(file)));
		EXPECT_TRUE(sound.feedChanges.empty());
		EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 5) << "a failed start keeps the libraries";
		std::lock_guard lock(GSCapture::capture.mutex);
		const GSCapture::CaptureState& s = GSCapture::capture;
		EXPECT_TRUE(!s.format && !s.videoCodec && !s.audioCodec && !s.resampler && !s.videoOptions && !s.audioOptions &&
					!s.convertedFrame && !s.audioFrame && !s.videoPacket && !s.audioPacket && s.outputPath.empty())
			<< "something stayed open";
	}
}

TEST_F(GSCaptureRecording, AudioFrameJustInsideTheRing)
{
	options.AudioCaptureCodec = "flac";
	options.EnableAudioCaptureParameters = true;
	options.AudioCaptureParameters = "frame_size=4799";
	ASSERT_TRUE(Begin("a.mkv"));
	EXPECT_EQ(GSCapture::capture.audioFrameSamples, 4799u);
}

// A device path that does not exist: the device is not made, the message says so, and the start
// goes on in software (where VA-API's encoder, without frames of its own, cannot open).
TEST_F(GSCaptureRecording, HardwareDeviceMissing)
{
	LogCapture log;
	options.VideoCaptureCodec = "h264_vaapi";
	options.EnableVideoCaptureParameters = true;
	options.VideoCaptureParameters = "hwaccel_device=/nonexistent/renderD999";
	options.EnableAudioCapture = false;
	EXPECT_FALSE(Begin("hw.mkv"));
	const std::vector<ShownMessage> messages = TakeMessages();
	EXPECT_EQ(TextsWithKey(messages, "GSCaptureHWError"),
		std::vector<std::string>{"Failed to create hardware encoder, using software encoding."});
	const std::vector<std::string> errors = TextsWithKey(messages, "GSCaptureError");
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_TRUE(errors[0].starts_with("av_hwdevice_ctx_create() failed: ")) << errors[0];
	EXPECT_TRUE(errors[1].starts_with("avcodec_open2() for video failed: ")) << errors[1];
	EXPECT_TRUE(log.contains("Trying to use vaapi:/nonexistent/renderD999 for video encoding."));
	// VA-API's only format stands for NV12 surfaces: no warning about the preferred format.
	EXPECT_FALSE(log.contains("preferred pixel format"));
}

TEST_F(GSCaptureRecording, UnknownCodecFallsBackToTheContainersChoice)
{
	KVEX_SKIP_WITHOUT_FFPROBE();
	options.VideoCaptureCodec = "no-such-codec";
	options.AudioCaptureCodec = "no-such-audio";
	ASSERT_TRUE(Begin("fallback.mp4"));
	EXPECT_STREQ(GSCapture::capture.audioCodec->codec->name, "aac");
	RecordFrames(2, 0);
	GSCapture::StopRecording();
	const std::vector<ShownMessage> messages = TakeMessages();
	EXPECT_EQ(TextsWithKey(messages, "GSCaptureCodecNotFound"),
		(std::vector<std::string>{"Video codec no-such-codec not found, using default.",
			"Audio codec no-such-audio not found, using default."}));
	std::map<std::string, std::string> probe = ProbeFile(dir.file("fallback.mp4"));
	EXPECT_EQ(probe["video.codec_name"], "h264");
	EXPECT_EQ(probe["video.nb_read_frames"], "2");
}

// The converted frames' format: the preferred one (NV12 unless "VideoCaptureFormat" names
// another) when the encoder takes it, else the encoder's first; a "pixel_format" parameter wins.
TEST_F(GSCaptureRecording, PixelFormatChoice)
{
	options.EnableAudioCapture = false;
	const struct
	{
		const char* codec;
		const char* format;
		const char* parameters;
		int chosen;
		bool warned;
	} cases[] = {
		{"libx264", "", "", AV_PIX_FMT_NV12, false},
		{"libx264", "4", "", AV_PIX_FMT_YUV422P, false},
		{"libx264", "0", "", AV_PIX_FMT_YUV420P, false},
		// Not a number: reported, and NV12 taken.
		{"libx264", "nv12?", "", AV_PIX_FMT_NV12, false},
		{"libx264", "23 ", "", AV_PIX_FMT_NV12, false},
		// MPEG-4 part 2 takes only planar 4:2:0.
		{"mpeg4", "", "", AV_PIX_FMT_YUV420P, true},
		{"libx264", "", "pixel_format=yuv444p", AV_PIX_FMT_YUV444P, false},
	};
	for (const auto& [codec, format, parameters, chosen, warned] : cases)
	{
		SCOPED_TRACE(fmt::format("{} '{}' '{}'", codec, format, parameters));
		LogCapture log;
		options.VideoCaptureCodec = codec;
		options.VideoCaptureFormat = format;
		options.EnableVideoCaptureParameters = parameters[0] != 0;
		options.VideoCaptureParameters = parameters;
		ASSERT_TRUE(Begin("format.mkv"));
		{
			std::lock_guard lock(GSCapture::capture.mutex);
			EXPECT_EQ(GSCapture::capture.convertedFrame->format, chosen);
		}
		EXPECT_EQ(log.contains("GSCapture: preferred pixel format (23) was unsupported by the codec. Using (0) instead."),
			warned);
		const bool notNumber = std::string_view(format) == "nv12?" || std::string_view(format) == "23 ";
		EXPECT_EQ(log.contains(fmt::format("GSCapture: VideoCaptureFormat '{}' is not a pixel format number", format)),
			notNumber);
		GSCapture::StopRecording();
	}
}
