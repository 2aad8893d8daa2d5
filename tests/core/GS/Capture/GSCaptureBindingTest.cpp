// Binding FFmpeg by name and the codec queries of the settings page.

#include "GSCaptureTestUtil.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <set>
#include <thread>

using namespace kvex::test;

namespace
{
	const char* const LibraryFiles[] = {
		"libavutil.so.57", "libavcodec.so.59", "libavformat.so.59", "libswscale.so.6", "libswresample.so.4"};

	// Where the system keeps the FFmpeg libraries.
	std::string SystemLibraryFolder()
	{
		void* handle = dlopen("libavutil.so.57", RTLD_NOW);
		if (!handle)
			return {};
		char origin[4096] = {};
		dlinfo(handle, RTLD_DI_ORIGIN, origin);
		dlclose(handle);
		return origin;
	}

	class GSCaptureBinding : public testing::Test
	{
	protected:
		void SetUp() override
		{
			KVEX_SKIP_WITHOUT_FFMPEG();
			GSCapture::ReleaseFFmpeg();
		}

		void TearDown() override
		{
			GSCapture::Internal::SetLibraryFolder("");
			GSCapture::ReleaseFFmpeg();
		}

		// A folder of links to the system's libraries, without the ones named in leftOut.
		void LinkLibraries(std::initializer_list<std::string_view> leftOut)
		{
			const std::string system = SystemLibraryFolder();
			ASSERT_FALSE(system.empty());
			for (const char* file : LibraryFiles)
			{
				if (std::find(leftOut.begin(), leftOut.end(), file) == leftOut.end())
					std::filesystem::create_symlink(system + "/" + file, dir.file(file));
			}
		}

		// Binding fails, once reported, and leaves nothing behind.
		void ExpectCleanFailure()
		{
			LogCapture log;
			EXPECT_FALSE(GSCapture::BindFFmpeg(true));
			EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 0);
			EXPECT_TRUE(GSCapture::Internal::AllEntryPointsNull());
			const std::vector<std::string> lines = log.lines();
			EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
						  [](const std::string& line) { return line.find("Failed to load FFmpeg") != std::string::npos; }),
				1);
			// The majors this build requires, in the order avcodec, avformat, avutil, swscale, swresample.
			EXPECT_NE(log.text().find("  libavcodec: 59\n  libavformat: 59\n  libavutil: 57\n  libswscale: 6\n  libswresample: 4\n"),
				std::string::npos)
				<< log.text();

			// Without reporting, a query just comes back empty.
			EXPECT_TRUE(GSCapture::ListVideoCodecs(nullptr).empty());
			EXPECT_TRUE(GSCapture::GetVideoFormatList("mpeg4").empty());
			EXPECT_FALSE(log.contains("Failed to load FFmpeg") && log.lines().size() != lines.size());
			EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 0);
		}

		TempDir dir;
	};

	// Records the made-up file names of the container lookups.
	std::vector<std::string> s_guessedNames;
	decltype(GSCapture::ffmpeg.av_guess_format) s_realGuess = nullptr;
	const AVOutputFormat* RecordingGuess(const char* shortName, const char* fileName, const char* mimeType)
	{
		s_guessedNames.push_back(fileName ? fileName : "(null)");
		return s_realGuess(shortName, fileName, mimeType);
	}

	// Says "cannot tell" for raw video and "no" for everything else.
	int RawVideoOnly(const AVOutputFormat*, AVCodecID id, int)
	{
		return (id == AV_CODEC_ID_RAWVIDEO) ? AVERROR_PATCHWELCOME : 0;
	}

	const int s_nv12Only[] = {AV_PIX_FMT_NV12, AV_PIX_FMT_NONE};
	int SupportedConfigNV12(const AVCodecContext*, const AVCodec*, int config, unsigned, const void** list, int*)
	{
		*list = (config == GSCapture::SupportedConfigPixelFormat) ? s_nv12Only : nullptr;
		return 0;
	}
	int SupportedConfigFails(const AVCodecContext*, const AVCodec*, int, unsigned, const void**, int*)
	{
		return AVERROR(EINVAL);
	}
} // namespace

TEST_F(GSCaptureBinding, SecondBindLoadsNothing)
{
	ASSERT_TRUE(GSCapture::BindFFmpeg(false));
	EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 5);
	EXPECT_NE(GSCapture::ffmpeg.swr_next_pts, nullptr);
	EXPECT_EQ(GSCapture::ffmpeg.avcodec_get_supported_config, nullptr) << "not in avcodec 59";
	const GSCaptureFFmpegApi first = GSCapture::ffmpeg;

	// Any load from here on would fail: the folder has no libraries.
	GSCapture::Internal::SetLibraryFolder(dir.path());
	EXPECT_TRUE(GSCapture::BindFFmpeg(true));
	EXPECT_EQ(std::memcmp(&first, &GSCapture::ffmpeg, sizeof(first)), 0);
	EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 5);
}

TEST_F(GSCaptureBinding, MissingLibraryLeavesNothingLoaded)
{
	LinkLibraries({"libavformat.so.59"});
	GSCapture::Internal::SetLibraryFolder(dir.path());
	ExpectCleanFailure();

	// With the library back the same folder binds.
	LinkLibraries({"libavutil.so.57", "libavcodec.so.59", "libswscale.so.6", "libswresample.so.4"});
	EXPECT_TRUE(GSCapture::BindFFmpeg(true));
	EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 5);
}

TEST_F(GSCaptureBinding, MissingEntryPointLeavesNothingLoaded)
{
	LinkLibraries({"libswresample.so.4"});
	std::filesystem::copy_file(KVEX_FAKE_SWRESAMPLE, dir.file("libswresample.so.4"));
	GSCapture::Internal::SetLibraryFolder(dir.path());
	ExpectCleanFailure();
}

TEST_F(GSCaptureBinding, CodecListsForContainers)
{
	ASSERT_TRUE(GSCapture::BindFFmpeg(false));
	s_guessedNames.clear();
	s_realGuess = GSCapture::ffmpeg.av_guess_format;
	GSCapture::ffmpeg.av_guess_format = &RecordingGuess;

	const GSCapture::CodecList video = GSCapture::ListVideoCodecs(nullptr);
	const GSCapture::CodecList audio = GSCapture::ListAudioCodecs("mkv");
	EXPECT_EQ(s_guessedNames, (std::vector<std::string>{"video.mp4", "video.mkv"}));

	const auto names = [](const GSCapture::CodecList& list) {
		std::vector<std::string> result;
		for (const auto& entry : list)
			result.push_back(entry.first);
		return result;
	};
	for (const auto& list : {video, audio})
	{
		const std::vector<std::string> shortNames = names(list);
		EXPECT_EQ(std::set<std::string>(shortNames.begin(), shortNames.end()).size(), shortNames.size())
			<< "a short name twice";
		for (const auto& [shortName, longName] : list)
			EXPECT_FALSE(longName.empty()) << shortName;
	}
	const std::vector<std::string> videoNames = names(video);
	const std::vector<std::string> audioNames = names(audio);
	const auto holds = [](const std::vector<std::string>& list, const char* name) {
		return std::find(list.begin(), list.end(), name) != list.end();
	};
	EXPECT_TRUE(holds(videoNames, "libx264"));
	EXPECT_TRUE(holds(videoNames, "mpeg4"));
	EXPECT_FALSE(holds(videoNames, "aac")) << "audio codecs in the video list";
	EXPECT_FALSE(holds(videoNames, "h264")) << "a decoder-only name";
	// FLAC has a decoder and an encoder of the same name: listed once.
	EXPECT_TRUE(holds(audioNames, "flac"));
	EXPECT_TRUE(holds(audioNames, "libopus"));
	EXPECT_EQ(std::find_if(audio.begin(), audio.end(), [](const auto& e) { return e.first == "flac"; })->second,
		"FLAC (Free Lossless Audio Codec)");

	// An unknown container gives nothing.
	EXPECT_TRUE(GSCapture::ListVideoCodecs("no-such-container").empty());

	// A negative answer of the container library counts as yes, 0 as no.
	GSCapture::ffmpeg.avformat_query_codec = &RawVideoOnly;
	EXPECT_EQ(names(GSCapture::ListVideoCodecs("mp4")), std::vector<std::string>{"rawvideo"});
}

TEST_F(GSCaptureBinding, PixelFormatsOfAnEncoder)
{
	const GSCapture::FormatList mpeg4 = GSCapture::GetVideoFormatList("mpeg4");
	EXPECT_EQ(mpeg4, (GSCapture::FormatList{{AV_PIX_FMT_YUV420P, "yuv420p"}}));
	const GSCapture::FormatList x264 = GSCapture::GetVideoFormatList("libx264");
	EXPECT_NE(std::find(x264.begin(), x264.end(), GSCapture::FormatName{AV_PIX_FMT_NV12, "nv12"}), x264.end());

	LogCapture log;
	EXPECT_TRUE(GSCapture::GetVideoFormatList("no-such-encoder").empty());
	EXPECT_TRUE(log.contains("(GetVideoFormatList) avcodec_find_encoder_by_name() failed"));
	// Encoders that name no formats.
	EXPECT_TRUE(GSCapture::GetVideoFormatList("wrapped_avframe").empty());
	EXPECT_TRUE(log.contains("(GetVideoFormatList) v_codec has no pixel format list."));

	// Where avcodec has avcodec_get_supported_config, its answer counts.
	GSCapture::ffmpeg.avcodec_get_supported_config = &SupportedConfigNV12;
	EXPECT_EQ(GSCapture::GetVideoFormatList("mpeg4"), (GSCapture::FormatList{{AV_PIX_FMT_NV12, "nv12"}}));
	GSCapture::ffmpeg.avcodec_get_supported_config = &SupportedConfigFails;
	EXPECT_TRUE(GSCapture::GetVideoFormatList("mpeg4").empty());
}

// Only the end of a capture unbinds: ending when nothing runs leaves a query's binding alone.
TEST_F(GSCaptureBinding, EndingNothingKeepsAQuerysBinding)
{
	EXPECT_FALSE(GSCapture::ListAudioCodecs("mp4").empty());
	EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 5);
	GSCapture::StopRecording();
	EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 5);
	EXPECT_FALSE(GSCapture::Internal::AllEntryPointsNull());
}
