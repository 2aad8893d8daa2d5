/*
 * Drives GSCapture from tests and reads back what it wrote. The fixture points the capture at a
 * test sound source and a temporary folder, makes patterned pictures and a continuous tone to
 * submit, and on teardown stops the capture before it looks for leaked textures. A replacement for
 * avcodec_send_frame can hold, fail and count frames on their way to the encoders; it shares one
 * mutex-guarded state with the test thread and can be installed only once FFmpeg is bound.
 * Finished files are examined by running ffprobe and ffmpeg as separate processes and parsing
 * their output.
 */
#include "GSCaptureTestUtil.h"

#include "common/LoadableModule.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace kvex::test
{
	namespace
	{
		using SendFunction = decltype(GSCapture::ffmpeg.avcodec_send_frame);

		struct HookState
		{
			std::mutex mutex;
			std::condition_variable changed;
			SendFunction realSend = nullptr;
			bool holdVideo = false;
			bool holdAudio = false;
			bool failVideo = false;
			// Frames now waiting inside Send. One that need not wait raises and lowers this under
			// a single lock, so WaitForHeldFrame wakes only for a frame that is really held.
			int heldFrames = 0;
			// Atomic because VideoFrames and AudioFrames read the counts without taking the mutex.
			std::atomic<int> videoFrames{0};
			std::atomic<int> audioFrames{0};
		};
		HookState s_hook;

		constexpr uint32_t Red = 0xff0000ffu; // RGBA8 with red in the low byte
		constexpr uint32_t Blue = 0xffff0000u;
	} // namespace

	bool FFmpegLibrariesPresent()
	{
		// Tried once per process; later calls return the first answer.
		static const bool present = [] {
			for (const auto& [base, major] : {std::pair{"avutil", 57}, {"avcodec", 59}, {"avformat", 59}, {"swscale", 6},
					 {"swresample", 4}})
			{
				const std::string name = LoadableModule::VersionedFileName(base, major, -1);
#if defined(KVEX_SANITIZE)
				// Kept loaded for the whole run, so that the captures' unloading never unmaps them: some
				// of FFmpeg's dependencies keep one-time allocations in their own globals, which
				// LeakSanitizer would count as leaks once the globals are gone.
				if (!dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))
					return false;
#else
				LoadableModule module;
				if (!module.LoadFromFile(name))
					return false;
#endif
			}
			return true;
		}();
		return present;
	}

	bool FFprobePresent()
	{
		static const bool present = [] {
			int status = -1;
			CommandOutput("ffprobe -version", &status);
			return status == 0;
		}();
		return present;
	}

	// Call once per binding of FFmpeg: a second call would save Send itself as realSend, and Send
	// would then call itself without end. The flags and counts start afresh, so nothing carries
	// over from an earlier test.
	void SendFrameHook::Install()
	{
		std::lock_guard lock(s_hook.mutex);
		ASSERT_NE(GSCapture::ffmpeg.avcodec_send_frame, nullptr) << "bind FFmpeg first";
		s_hook.realSend = GSCapture::ffmpeg.avcodec_send_frame;
		s_hook.holdVideo = false;
		s_hook.holdAudio = false;
		s_hook.failVideo = false;
		s_hook.heldFrames = 0;
		s_hook.videoFrames = 0;
		s_hook.audioFrames = 0;
		GSCapture::ffmpeg.avcodec_send_frame = &SendFrameHook::Send;
	}

	void SendFrameHook::HoldVideo()
	{
		std::lock_guard lock(s_hook.mutex);
		s_hook.holdVideo = true;
	}

	void SendFrameHook::HoldAudio()
	{
		std::lock_guard lock(s_hook.mutex);
		s_hook.holdAudio = true;
	}

	// Lets held frames of both kinds go on. A failure set by FailVideo stays in force until the
	// next Install.
	void SendFrameHook::Release()
	{
		std::lock_guard lock(s_hook.mutex);
		s_hook.holdVideo = false;
		s_hook.holdAudio = false;
		s_hook.changed.notify_all();
	}

	// Has no time limit, so a hold must be set and a frame of that kind must be on its way.
	void SendFrameHook::WaitForHeldFrame()
	{
		std::unique_lock lock(s_hook.mutex);
		s_hook.changed.wait(lock, [] { return s_hook.heldFrames > 0; });
	}

	void SendFrameHook::FailVideo()
	{
		std::lock_guard lock(s_hook.mutex);
		s_hook.failVideo = true;
	}

	int SendFrameHook::VideoFrames()
	{
		return s_hook.videoFrames;
	}

	int SendFrameHook::AudioFrames()
	{
		return s_hook.audioFrames;
	}

	int SendFrameHook::Send(AVCodecContext* context, const AVFrame* frame)
	{
		// A null frame tells the encoder to drain; it is passed on without being held, failed or
		// counted.
		if (frame)
		{
			const bool video = context->codec_type == AVMEDIA_TYPE_VIDEO;
			std::unique_lock lock(s_hook.mutex);
			// Tested only on entry: a failed frame never reaches the encoder or the count, while
			// one already held when FailVideo is called still goes through.
			if (video && s_hook.failVideo)
				return AVERROR(EIO);
			s_hook.heldFrames++;
			s_hook.changed.notify_all();
			s_hook.changed.wait(lock, [video] { return !(video ? s_hook.holdVideo : s_hook.holdAudio); });
			s_hook.heldFrames--;
			(video ? s_hook.videoFrames : s_hook.audioFrames)++;
		}
		// The lock ended with the block above, so the real encoder runs without blocking the
		// test's calls to the hook.
		return s_hook.realSend(context, frame);
	}

	void CaptureTest::SetUp()
	{
		KVEX_SKIP_WITHOUT_FFMPEG();
		ImGuiManager::TakePendingOSDMessages();
		options.VideoCaptureCodec.clear();
		ApplyOptions();
		GSCapture::SetSoundSource(&sound);
	}

	void CaptureTest::TearDown()
	{
		// Stopping comes before the sound source is detached, since the end of a capture still
		// reports to it. The frames are deleted before the count below, which then shows only
		// textures kept by someone else.
		GSCapture::StopRecording();
		GSCapture::SetSoundSource(nullptr);
		GSCapture::UpdateOptions(OlvixConfig::GraphicsOptions());
		ImGuiManager::TakePendingOSDMessages();
		for (GSTexture* frame : frames)
			delete frame;
		EXPECT_EQ(device.LiveTexturesOutsidePool(), 0u) << "the capture kept a texture";
	}

	void CaptureTest::ApplyOptions()
	{
		GSCapture::UpdateOptions(options);
	}

	bool CaptureTest::Begin(const std::string& name, int32_t width, int32_t height, float frameRate)
	{
		ApplyOptions();
		// Restarts the tone and the count that tests compare with the sound wanted for each
		// capture.
		fedFrames = 0;
		return GSCapture::BeginRecording(frameRate, width, height, 4.0f / 3.0f, dir.file(name));
	}

	// Left half red, right half blue: at width 104, columns 0 to 51 are red and 52 to 103 blue.
	// The fixture owns the texture and deletes it in TearDown, so callers must not.
	GSTexture* CaptureTest::PatternFrame(int32_t width, int32_t height)
	{
		GSTexture* frame = device.MakeSurface(KindRenderTarget, width, height, 1, GSTextureFormat::RGBA8);
		EXPECT_NE(frame, nullptr);
		if (!frame)
			return nullptr;
		std::vector<uint32_t> texels(static_cast<size_t>(width) * height);
		for (int32_t y = 0; y < height; y++)
		{
			for (int32_t x = 0; x < width; x++)
				texels[static_cast<size_t>(y) * width + x] = (x < width / 2) ? Red : Blue;
		}
		EXPECT_TRUE(frame->Upload({0, 0, width, height}, texels.data(), static_cast<uint32_t>(width * 4), 0));
		frames.push_back(frame);
		return frame;
	}

	void CaptureTest::FeedBlocks(uint32_t count)
	{
		std::array<float, GSCapture::AudioBlockFrames * 2> block;
		for (uint32_t b = 0; b < count; b++)
		{
			for (uint32_t i = 0; i < GSCapture::AudioBlockFrames; i++)
			{
				// The phase runs on from fedFrames, so blocks join without a jump. At 48000 frames
				// per second, 0.0576 radians a frame is a tone of about 440 Hz; the right channel
				// is the left one negated.
				const float value = 0.25f * std::sin(static_cast<float>(fedFrames + i) * 0.0576f);
				block[i * 2] = value;
				block[i * 2 + 1] = -value;
			}
			GSCapture::SubmitAudioFrames(block);
			fedFrames += GSCapture::AudioBlockFrames;
		}
	}

	std::vector<ShownMessage> CaptureTest::TakeMessages()
	{
		std::vector<ShownMessage> messages;
		for (const OSDMessage& message : ImGuiManager::TakePendingOSDMessages())
		{
			// Icon, two blanks, text.
			const size_t start = message.text.find("  ");
			messages.push_back({message.key, start == std::string::npos ? message.text : message.text.substr(start + 2)});
		}
		return messages;
	}

	// Polls until done accepts the counts. After 60 seconds it records a non-fatal failure and
	// returns, so the calling test carries on.
	void CaptureTest::WaitForQueue(const std::function<bool(const GSCapture::Internal::QueueCounts&)>& done)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (!done(GSCapture::Internal::GetQueueCounts()))
		{
			if (std::chrono::steady_clock::now() > deadline)
			{
				ADD_FAILURE() << "the capture queue did not get there";
				return;
			}
			std::this_thread::yield();
		}
	}

	std::vector<std::string> TextsWithKey(const std::vector<ShownMessage>& messages, const std::string& key)
	{
		std::vector<std::string> texts;
		for (const ShownMessage& message : messages)
		{
			if (message.key == key)
				texts.push_back(message.text);
		}
		return texts;
	}

	// Makes one literal shell word. A quote inside closes the string, adds an escaped quote and
	// opens it again: it's becomes 'it'\''s'.
	std::string Quoted(const std::string& text)
	{
		std::string quoted = "'";
		for (const char c : text)
			quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
		return quoted + "'";
	}

	// Returns standard output only. The status is the exit code, or -1 if the command could not be
	// started or did not exit normally.
	std::string CommandOutput(const std::string& command, int* status)
	{
		std::string output;
		FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
		if (!pipe)
		{
			if (status)
				*status = -1;
			return output;
		}
		std::array<char, 4096> buffer;
		size_t got;
		// Appending by length keeps zero bytes, which the raw pictures of DecodeFirstFrame
		// contain. Reading to the end before pclose lets the command finish writing.
		while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
			output.append(buffer.data(), got);
		const int result = pclose(pipe);
		if (status)
			*status = (result != -1 && WIFEXITED(result)) ? WEXITSTATUS(result) : -1;
		return output;
	}

	// Keys are the stream type and the field, such as "video.width"; of two streams of one type,
	// the later overwrites the earlier. The map is empty if ffprobe fails.
	std::map<std::string, std::string> ProbeFile(const std::string& path)
	{
		std::map<std::string, std::string> result;
		int status = -1;
		// With -count_frames ffprobe decodes the streams, so nb_read_frames counts the frames
		// really read and not a number from the header.
		const std::string streams = CommandOutput("ffprobe -v error -count_frames -show_entries "
												  "stream=codec_type,codec_name,width,height,sample_rate,channels,nb_read_frames "
												  "-of compact=p=0 " +
												  Quoted(path),
			&status);
		if (status != 0)
			return result;

		// One line per stream: "codec_name=h264|codec_type=video|width=104|...".
		std::istringstream lines(streams);
		for (std::string line; std::getline(lines, line);)
		{
			std::map<std::string, std::string> fields;
			std::istringstream parts(line);
			for (std::string part; std::getline(parts, part, '|');)
			{
				const size_t equals = part.find('=');
				if (equals != std::string::npos)
					fields[part.substr(0, equals)] = part.substr(equals + 1);
			}
			const std::string type = fields["codec_type"];
			for (const auto& [key, value] : fields)
				result[type + "." + key] = value;
		}

		// The length in samples is the sum over the decoded audio frames: lines of 1024, 1024 and
		// 512 give 2560.
		if (result.count("audio.codec_type"))
		{
			const std::string samples = CommandOutput(
				"ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 " + Quoted(path));
			uint64_t total = 0;
			std::istringstream counts(samples);
			for (std::string line; std::getline(counts, line);)
				total += line.empty() ? 0 : std::stoull(line);
			result["audio.samples"] = std::to_string(total);
		}
		return result;
	}

	// Three bytes a pixel, rows from the top without padding, so 104 x 64 gives 19968 bytes. A
	// failed decode shows only as a wrong size, which callers must check before indexing.
	std::vector<uint8_t> DecodeFirstFrame(const std::string& path)
	{
		const std::string bytes =
			CommandOutput("ffmpeg -v error -i " + Quoted(path) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
		return std::vector<uint8_t>(bytes.begin(), bytes.end());
	}
} // namespace kvex::test
