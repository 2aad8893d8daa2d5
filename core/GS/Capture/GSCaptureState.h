#pragma once

// The capture's module state, shared by the start and end (GSCapture.cpp) and the frame queue,
// sound ring and encoder thread (GSCaptureQueue.cpp). Not for other code.

#include "core/GS/Capture/GSCapture.h"
#include "core/GS/Capture/GSCaptureFFmpeg.h"
#include "core/GS/Renderers/Common/GSDownloadTexture.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace GSCapture
{
	inline constexpr uint32_t QueueSlots = 6;
	// Copies waiting for their read-back before the oldest one is mapped.
	inline constexpr uint32_t MaxPendingReadbacks = 3;
	// Samples per encoder frame for encoders that take any frame size.
	inline constexpr uint32_t VariableAudioFrameSamples = 64;

	enum class SlotState : uint32_t
	{
		Free = 0,
		Readback = 1, // copied on the GPU, not read back yet
		Encode = 2, // read back (or a sound tick), waiting for the encoder
	};

	struct QueueSlot
	{
		std::unique_ptr<GSDownloadTexture> texture; // kept while the frame size stays
		int64_t pts = 0; // frame number in the video time base
		SlotState state = SlotState::Free;
	};

	// The options a start reads; the GS front end hands them over.
	struct CaptureOptions
	{
		bool EnableVideoCapture = true;
		bool EnableAudioCapture = true;
		bool EnableVideoCaptureParameters = false;
		bool EnableAudioCaptureParameters = false;
		std::string VideoCaptureCodec;
		std::string VideoCaptureFormat;
		std::string VideoCaptureParameters;
		std::string AudioCaptureCodec;
		std::string AudioCaptureParameters;
		int32_t VideoCaptureBitrate = 6000;
		int32_t AudioCaptureBitrate = 192;
	};

	// Guarded by the mutex unless a member says otherwise. The FFmpeg objects are made and freed
	// with the mutex held while no encoder thread runs; the encoder thread uses them in between.
	struct CaptureState
	{
		std::mutex mutex;
		std::condition_variable work; // wakes the encoder
		std::condition_variable progress; // wakes producers and the ending capture

		CaptureOptions options;
		GSCaptureSoundSource* soundSource = nullptr;

		std::string outputPath;
		bool fileCreated = false; // avio_open made the file of a start still being built
		std::atomic<bool> capturing{false};
		std::atomic<bool> recordsVideo{false};
		std::atomic<bool> encodingError{false};
		int32_t width = 0;
		int32_t height = 0;
		AVFormatContext* format = nullptr;

		AVCodecContext* videoCodec = nullptr;
		AVStream* videoStream = nullptr;
		AVPacket* videoPacket = nullptr;
		AVFrame* convertedFrame = nullptr;
		AVFrame* hwFrame = nullptr;
		AVBufferRef* hwDevice = nullptr;
		AVBufferRef* hwFrames = nullptr;
		AVDictionary* videoOptions = nullptr;
		int64_t nextVideoFrame = 0;

		AVCodecContext* audioCodec = nullptr;
		AVStream* audioStream = nullptr;
		AVPacket* audioPacket = nullptr;
		AVFrame* audioFrame = nullptr;
		SwrContext* resampler = nullptr;
		AVDictionary* audioOptions = nullptr;
		std::atomic<int64_t> nextAudioSample{0}; // written by the encoder thread
		std::atomic<uint32_t> audioFrameSamples{0}; // read by the sound producer
		int32_t audioBytesPerSample = 0;
		bool audioPlanar = false;

		SwsContext* scaler = nullptr; // encoder thread

		std::array<QueueSlot, QueueSlots> slots;
		uint32_t writePos = 0;
		uint32_t readbackPos = 0;
		uint32_t encodePos = 0;
		uint32_t waitingReadback = 0;
		uint32_t waitingEncode = 0;
		bool encoderBusy = false; // the encoder holds a slot, the mutex released
		bool dropAudioPending = false; // DropAudio came while the encoder held a slot
		uint32_t framesWaitingForSlot = 0; // producers blocked on a full queue
		uint32_t blocksWaitingForRoom = 0; // sound producers blocked on a full ring

		// The ring: one producer writes its position and the samples, the encoder reads; the
		// queued count is the only thing they share. Lives for the process.
		std::array<float, AudioRingFrames * 2> ring{};
		std::atomic<uint32_t> ringRead{0};
		std::atomic<uint32_t> ringWrite{0};
		std::atomic<uint32_t> ringQueued{0};
		uint32_t audioFrameFill = 0; // encoder thread

		Threading::Thread encoder;
		Threading::ThreadRef encoderRef;
		bool encoderRunning = false;
	};

	extern CaptureState capture;

	// Ends the capture (or releases what a failed start made); lock holds the mutex, which is
	// released only around the join of the encoder thread.
	void StopRecordingLocked(std::unique_lock<std::mutex>& lock);
	// Maps the oldest read-back and hands its slot to the encoder; the mutex is released meanwhile.
	void ProcessQueuedFrame(std::unique_lock<std::mutex>& lock);
	// Drain (false) or drop (true) the queued sound.
	void FlushAudio(bool drop);
	// False when the system could not start the thread.
	bool StartEncoderThread();
	void EncoderThread();
	// Sends the packets the encoder has ready to the file; false on an FFmpeg failure (shown).
	bool WriteEncodedPackets(AVCodecContext* codec, AVStream* stream, AVPacket* packet);
	// Resets the queue and the ring after the encoder thread has ended.
	void ResetQueue();

	// The "GSCaptureError" message: the step text, FFmpeg's text for the error and its number.
	void ReportFFmpegError(std::string_view step, int error);
	// The "GSCaptureError" message with a fixed text.
	void ReportCaptureError(std::string_view text);

	namespace Internal
	{
		// Counts of the queue, for tests that wait on the queue's progress.
		struct QueueCounts
		{
			uint32_t waitingReadback;
			uint32_t waitingEncode;
			uint32_t queuedAudioFrames;
			uint32_t framesWaitingForSlot;
			uint32_t blocksWaitingForRoom;
		};
		QueueCounts GetQueueCounts();

		// The next part's path of a capture into path: "_partNNN" added, or its number raised.
		std::string NextPartPath(std::string_view path);
	} // namespace Internal
} // namespace GSCapture
