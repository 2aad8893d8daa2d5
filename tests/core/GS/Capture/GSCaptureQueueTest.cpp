// The frame queue, the sound ring and the encoder thread of the video capture.

#include "GSCaptureTestUtil.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kvex::test;
using GSCapture::Internal::QueueCounts;

namespace
{
	class GSCaptureQueue : public CaptureTest
	{
	protected:
		// Starts a capture and installs the send hook.
		void BeginHooked(const std::string& name)
		{
			ASSERT_TRUE(GSCapture::BindFFmpeg(false));
			SendFrameHook::Install();
			ASSERT_TRUE(Begin(name, 64, 48));
		}

		size_t Maps() { return device.CountCalls("MapDownload"); }
	};

	// Whether the thread is asleep in the kernel (waiting on a lock or condition).
	bool ThreadSleeps(pid_t tid)
	{
		std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
		std::string text;
		std::getline(stat, text);
		const size_t close = text.rfind(')');
		return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
	}
} // namespace

TEST_F(GSCaptureQueue, FourthSubmissionMapsTheFirstFrame)
{
	options.EnableAudioCapture = false;
	ASSERT_TRUE(Begin("queue.mkv", 64, 48));
	GSTexture* frame = PatternFrame(64, 48);
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(GSCapture::SubmitVideoFrame(frame));
	EXPECT_EQ(Maps(), 0u) << "copies wait for their read-back";
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().waitingReadback, 3u);

	ASSERT_TRUE(GSCapture::SubmitVideoFrame(frame));
	EXPECT_EQ(device.CallTexts("MapDownload"), std::vector<std::string>{"MapDownload(dl#1) -> 1"});
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().waitingReadback, 3u);

	// The end hands over the other three.
	GSCapture::StopRecording();
	EXPECT_EQ(Maps(), 4u);
	EXPECT_EQ(device.CountCalls("MakeDownloadTexture"), 4u);
	EXPECT_EQ(device.CountCalls("DestroyDownloadTexture"), 4u);
}

// Six frames in flight fill the queue: the seventh waits until the encoder frees the oldest slot.
TEST_F(GSCaptureQueue, SeventhFrameWaitsForTheEncoder)
{
	KVEX_SKIP_WITHOUT_FFPROBE();
	options.EnableAudioCapture = false;
	BeginHooked("seven.mkv");
	SendFrameHook::HoldVideo();
	GSTexture* frame = PatternFrame(64, 48);
	for (int i = 0; i < 6; i++)
		ASSERT_TRUE(GSCapture::SubmitVideoFrame(frame));
	SendFrameHook::WaitForHeldFrame(); // the encoder holds the first frame

	std::atomic<bool> released{false};
	std::atomic<bool> releasedBeforeReturn{false};
	std::thread seventh([&] {
		EXPECT_TRUE(GSCapture::SubmitVideoFrame(frame));
		releasedBeforeReturn = released.load();
	});
	WaitForQueue([](const QueueCounts& c) { return c.framesWaitingForSlot == 1; });
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().waitingEncode, 4u) << "frames 1 to 4 read back";
	released = true;
	SendFrameHook::Release();
	seventh.join();
	EXPECT_TRUE(releasedBeforeReturn) << "the seventh frame went on before the encoder freed a slot";

	GSCapture::StopRecording();
	EXPECT_EQ(SendFrameHook::VideoFrames(), 7);
	EXPECT_EQ(ProbeFile(dir.file("seven.mkv"))["video.nb_read_frames"], "7");
}

TEST_F(GSCaptureQueue, EncoderFailureAbortsAtTheNextFrame)
{
	options.EnableAudioCapture = false;
	BeginHooked("fail.mkv");
	SendFrameHook::FailVideo();
	GSTexture* frame = PatternFrame(64, 48);
	for (int i = 0; i < 4; i++)
		ASSERT_TRUE(GSCapture::SubmitVideoFrame(frame));
	// The fourth submission handed the first frame over; wait until the encoder is done with it.
	WaitForQueue([](const QueueCounts& c) { return c.waitingEncode == 0; });

	EXPECT_FALSE(GSCapture::SubmitVideoFrame(frame));
	EXPECT_FALSE(GSCapture::IsRecording());
	EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 0);
	const std::vector<ShownMessage> messages = TakeMessages();
	EXPECT_EQ(TextsWithKey(messages, "GSCapture"),
		(std::vector<std::string>{"Starting capturing video to 'fail.mkv'.",
			"Aborted capturing video due to encoding error in 'fail.mkv'."}));
	const std::vector<std::string> errors = TextsWithKey(messages, "GSCaptureError");
	ASSERT_FALSE(errors.empty());
	EXPECT_EQ(errors[0], "avcodec_send_frame() failed: Input/output error (-5)");
	// The aborted capture took no more frames and no frame after it either.
	EXPECT_EQ(Maps(), 1u);
	EXPECT_FALSE(GSCapture::SubmitVideoFrame(frame));
}

// Without video, a block that brings the queued sound to a whole encoder frame (AAC: 1024) posts a
// tick; each tick takes everything queued, and a part frame waits for the next tick.
TEST_F(GSCaptureQueue, SoundTicksWithoutVideo)
{
	KVEX_SKIP_WITHOUT_FFPROBE();
	options.EnableVideoCapture = false;
	BeginHooked("ticks.mp4");
	EXPECT_FALSE(GSCapture::RecordsVideo());
	ASSERT_EQ(GSCapture::capture.audioFrameSamples, 1024u);

	FeedBlocks(15); // 960
	QueueCounts counts = GSCapture::Internal::GetQueueCounts();
	EXPECT_EQ(counts.waitingEncode, 0u) << "no tick below a frame";
	EXPECT_EQ(counts.queuedAudioFrames, 960u);

	// The encoder is held inside the first frame's tick; meanwhile every block that finds 1024
	// or more queued posts another.
	SendFrameHook::HoldAudio();
	FeedBlocks(1);
	SendFrameHook::WaitForHeldFrame();
	FeedBlocks(20); // 1280: the 16th to the 20th block tick
	counts = GSCapture::Internal::GetQueueCounts();
	EXPECT_EQ(counts.queuedAudioFrames, 1280u);
	EXPECT_EQ(counts.waitingEncode, 6u);
	SendFrameHook::Release();
	// The first of the five takes everything: one frame, and 256 samples in the next.
	WaitForQueue([](const QueueCounts& c) { return c.waitingEncode == 0; });
	EXPECT_EQ(SendFrameHook::AudioFrames(), 2);
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().queuedAudioFrames, 0u);

	FeedBlocks(12); // 768 would complete that frame, but no tick comes below 1024 queued
	counts = GSCapture::Internal::GetQueueCounts();
	EXPECT_EQ(counts.waitingEncode, 0u);
	EXPECT_EQ(counts.queuedAudioFrames, 768u);
	FeedBlocks(4);
	WaitForQueue([](const QueueCounts& c) { return c.waitingEncode == 0 && c.queuedAudioFrames == 0; });
	EXPECT_EQ(SendFrameHook::AudioFrames(), 3);

	GSCapture::StopRecording();
	EXPECT_EQ(TextsWithKey(TakeMessages(), "GSCapture"),
		(std::vector<std::string>{"Starting capturing audio to 'ticks.mp4'.", "Stopped capturing audio to 'ticks.mp4'."}));
	std::map<std::string, std::string> probe = ProbeFile(dir.file("ticks.mp4"));
	EXPECT_EQ(probe.count("video.codec_type"), 0u);
	EXPECT_EQ(probe["audio.samples"], "3072") << "the part frame is not encoded";
}

// With video, the sound is encoded up to each frame's time; draining encodes every frame and
// drops the sound beyond the last one.
TEST_F(GSCaptureQueue, DrainEncodesUpToTheLastFrameAndDropsTheRest)
{
	BeginHooked("drain.mp4");
	GSTexture* frame = PatternFrame(64, 48);
	FeedBlocks(38); // 2432 frames of sound
	ASSERT_TRUE(GSCapture::SubmitVideoFrame(frame)); // time 0: no sound before it
	ASSERT_TRUE(GSCapture::SubmitVideoFrame(frame)); // 1/60 s: one AAC frame reaches past it
	EXPECT_EQ(Maps(), 0u);

	LogCapture log;
	GSCapture::DrainAudio();
	EXPECT_EQ(Maps(), 2u);
	EXPECT_EQ(SendFrameHook::VideoFrames(), 2);
	EXPECT_EQ(SendFrameHook::AudioFrames(), 1);
	EXPECT_TRUE(log.contains("Dropping 1408 audio frames on for buffer clear."));
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().queuedAudioFrames, 0u);
	EXPECT_TRUE(GSCapture::IsRecording());

	// Nothing queued: no warning.
	GSCapture::DrainAudio();
	EXPECT_EQ(log.text().find("Dropping"), log.text().rfind("Dropping"));
}

TEST_F(GSCaptureQueue, DropDoesNotWaitForTheEncoder)
{
	BeginHooked("drop.mkv");
	GSTexture* frame = PatternFrame(64, 48);
	FeedBlocks(10);
	ASSERT_TRUE(GSCapture::SubmitVideoFrame(frame));
	LogCapture log;
	GSCapture::DropAudio();
	EXPECT_EQ(Maps(), 0u) << "dropping hands no frame to the encoder";
	EXPECT_TRUE(log.contains("Dropping 640 audio frames on for buffer clear."));
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().queuedAudioFrames, 0u);

	// While the encoder works on a frame, it drops the sound itself when it is done with it.
	SendFrameHook::HoldVideo();
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(GSCapture::SubmitVideoFrame(frame));
	SendFrameHook::WaitForHeldFrame();
	FeedBlocks(5);
	GSCapture::DropAudio();
	EXPECT_FALSE(log.contains("Dropping 320 audio frames"));
	SendFrameHook::Release();
	WaitForQueue([](const QueueCounts& c) { return c.waitingEncode == 0; });
	EXPECT_TRUE(log.contains("Dropping 320 audio frames on for buffer clear."));
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().queuedAudioFrames, 0u);
}

// A full ring makes the sound producer wait while the capture runs; the end of the capture
// releases it and its block is dropped.
TEST_F(GSCaptureQueue, ProducerOnAFullRingIsReleasedByTheEnd)
{
	ASSERT_TRUE(Begin("full.mkv", 64, 48));
	FeedBlocks(75); // 4800: full, nothing encodes sound without frames
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().queuedAudioFrames, 4800u);

	std::atomic<bool> stopped{false};
	std::atomic<bool> stoppedBeforeReturn{false};
	std::atomic<bool> returned{false};
	std::thread producer([&] {
		FeedBlocks(1);
		stoppedBeforeReturn = stopped.load();
		returned = true;
	});
	WaitForQueue([](const QueueCounts& c) { return c.blocksWaitingForRoom == 1; });
	stopped = true;
	GSCapture::StopRecording();
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!returned && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	EXPECT_TRUE(returned) << "the producer still waits for room after the end";
	if (!returned)
		GSCapture::capture.progress.notify_all();
	producer.join();
	EXPECT_TRUE(stoppedBeforeReturn);
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().queuedAudioFrames, 0u) << "the waiting block was written";
	EXPECT_EQ(GSCapture::Internal::GetQueueCounts().blocksWaitingForRoom, 0u);
}

TEST_F(GSCaptureQueue, FramesThatCannotBeQueued)
{
	options.EnableAudioCapture = false;
	GSTexture* frame = PatternFrame(64, 48);
	EXPECT_FALSE(GSCapture::SubmitVideoFrame(frame)) << "no capture runs";

	ASSERT_TRUE(Begin("lost.mkv", 64, 48));
	GSTexture* depth = device.MakeSurface(KindRenderTarget, 64, 48, 1, GSTextureFormat::R32F);
	frames.push_back(depth);
	EXPECT_FALSE(GSCapture::SubmitVideoFrame(depth)) << "only RGBA8 frames are read back as RGBA";
	EXPECT_FALSE(GSCapture::SubmitVideoFrame(nullptr));

	// No download texture: the frame is lost, the capture goes on.
	device.FailMakeDownloadTexture(1);
	LogCapture log;
	EXPECT_FALSE(GSCapture::SubmitVideoFrame(frame));
	EXPECT_TRUE(log.contains("GSCapture: Failed to create 64x48 download texture."));
	EXPECT_TRUE(GSCapture::IsRecording());

	// A failed map loses the picture only.
	device.FailDownloadMap(1);
	for (int i = 0; i < 4; i++)
		EXPECT_TRUE(GSCapture::SubmitVideoFrame(frame));
	EXPECT_TRUE(log.contains("GSCapture: Failed to map previously flushed frame."));
	GSCapture::StopRecording();
	EXPECT_TRUE(TextsWithKey(TakeMessages(), "GSCaptureError").empty());
}

// A codec query holds the libraries: a capture that ends meanwhile unloads them only after it.
namespace
{
	struct QueryGate
	{
		std::mutex mutex;
		std::condition_variable changed;
		bool inQuery = false;
		bool open = false;
		std::atomic<bool> stopFreedObjects{false};
		std::atomic<bool> stopDone{false};
		bool stopDoneDuringQuery = false;
		decltype(GSCapture::ffmpeg.av_codec_iterate) realIterate = nullptr;
		decltype(GSCapture::ffmpeg.avformat_free_context) realFree = nullptr;
	};
	QueryGate s_gate;

	// The query waits at its first codec until the gate opens, and notes at its end whether the
	// capture's end has already finished.
	const AVCodec* GatedIterate(void** opaque)
	{
		if (!*opaque)
		{
			std::unique_lock lock(s_gate.mutex);
			s_gate.inQuery = true;
			s_gate.changed.notify_all();
			s_gate.changed.wait(lock, [] { return s_gate.open; });
		}
		const AVCodec* codec = s_gate.realIterate(opaque);
		if (!codec)
			s_gate.stopDoneDuringQuery = s_gate.stopDone;
		return codec;
	}

	// The last FFmpeg call of the end before it unbinds.
	void NotedFree(AVFormatContext* format)
	{
		s_gate.realFree(format);
		s_gate.stopFreedObjects = true;
	}
} // namespace

TEST_F(GSCaptureQueue, QueryKeepsTheLibrariesWhileACaptureEnds)
{
	options.EnableAudioCapture = false;
	ASSERT_TRUE(Begin("query.mkv", 64, 48));
	s_gate.inQuery = s_gate.open = s_gate.stopDoneDuringQuery = false;
	s_gate.stopFreedObjects = s_gate.stopDone = false;
	s_gate.realIterate = std::exchange(GSCapture::ffmpeg.av_codec_iterate, &GatedIterate);
	s_gate.realFree = std::exchange(GSCapture::ffmpeg.avformat_free_context, &NotedFree);

	GSCapture::CodecList codecs;
	std::thread query([&codecs] { codecs = GSCapture::ListVideoCodecs("mkv"); });
	{
		std::unique_lock lock(s_gate.mutex);
		s_gate.changed.wait(lock, [] { return s_gate.inQuery; });
	}

	std::atomic<pid_t> stopperTid{0};
	std::thread stopper([&stopperTid] {
		stopperTid = gettid();
		GSCapture::StopRecording();
		s_gate.stopDone = true;
	});
	// After its last FFmpeg call the end either unbinds (wrong while a query runs) or sleeps on the
	// binding mutex.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!s_gate.stopDone && !(s_gate.stopFreedObjects && ThreadSleeps(stopperTid)))
	{
		ASSERT_LT(std::chrono::steady_clock::now(), deadline);
		std::this_thread::yield();
	}
	{
		std::lock_guard lock(s_gate.mutex);
		s_gate.open = true;
		s_gate.changed.notify_all();
	}
	query.join();
	stopper.join();
	EXPECT_FALSE(s_gate.stopDoneDuringQuery) << "the libraries were unloaded under a query";
	EXPECT_FALSE(codecs.empty());
	EXPECT_EQ(GSCapture::Internal::LoadedLibraryCount(), 0);
}
