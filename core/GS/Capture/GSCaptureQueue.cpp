// The frame queue, the sound ring and the encoder thread of the video capture.
//
// A frame goes through a slot: copied on the GPU into the slot's download texture (Readback),
// mapped a few frames later when three copies wait (Encode), encoded and written by the encoder
// thread (Free). The sound goes into a ring of 4800 stereo frames that the encoder empties up
// to each frame's time, or, without video, on each tick that a full encoder frame of sound posts.

#include "common/Logging.h"
#include "core/GS/Capture/GSCaptureState.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <algorithm>
#include <cstring>

namespace
{
	using namespace GSCapture;

	uint32_t NextSlot(uint32_t position)
	{
		return (position + 1) % QueueSlots;
	}

	// Subtracts consumed frames from the queued count. The count never wraps below zero, whatever a
	// producer or a drop does meanwhile.
	void ConsumeQueuedAudio(uint32_t frames)
	{
		std::atomic<uint32_t>& queued = capture.ringQueued;
		uint32_t current = queued.load(std::memory_order_relaxed);
		while (!queued.compare_exchange_weak(current, current - std::min(current, frames), std::memory_order_acq_rel))
		{
		}
	}

	// Mutex held, encoder not inside a slot.
	void DropQueuedAudio()
	{
		CaptureState& s = capture;
		if (!s.audioStream)
			return;
		if (const uint32_t queued = s.ringQueued.load(); queued > 0)
			Logging::InfoWarningPrintf("Dropping %u audio frames on for buffer clear.", queued);
		s.ringRead = 0;
		s.ringWrite = 0;
		s.ringQueued = 0;
	}

	bool EncodeVideoFrame(const QueueSlot& slot)
	{
		CaptureState& s = capture;
		const GSDownloadTexture& texture = *slot.texture;
		AVFrame* converted = s.convertedFrame;
		int res = ffmpeg.av_frame_make_writable(converted);
		if (res < 0)
		{
			ReportFFmpegError("av_frame_make_writable() failed: ", res);
			return false;
		}

		const int width = static_cast<int>(texture.Width());
		const int height = static_cast<int>(texture.Height());
		s.scaler = ffmpeg.sws_getCachedContext(s.scaler, width, height, AV_PIX_FMT_RGBA, converted->width,
			converted->height, static_cast<AVPixelFormat>(converted->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
		if (!s.scaler)
		{
			Logging::InfoErrorPrintf("sws_getCachedContext() failed");
			return false;
		}
		const uint8_t* const source[1] = {texture.MappedPointer()};
		const int sourcePitch[1] = {static_cast<int>(texture.CurrentPitch())};
		ffmpeg.sws_scale(s.scaler, source, sourcePitch, 0, height, converted->data, converted->linesize);

		AVFrame* frame = converted;
		if (s.hwDevice)
		{
			if ((res = ffmpeg.av_hwframe_transfer_data(s.hwFrame, converted, 0)) < 0)
			{
				ReportFFmpegError("av_hwframe_transfer_data() failed: ", res);
				return false;
			}
			frame = s.hwFrame;
		}
		frame->pts = slot.pts;
		if ((res = ffmpeg.avcodec_send_frame(s.videoCodec, frame)) < 0)
		{
			ReportFFmpegError("avcodec_send_frame() failed: ", res);
			return false;
		}
		return WriteEncodedPackets(s.videoCodec, s.videoStream, s.videoPacket);
	}

	// Copies n ring frames from the read position into the audio frame at its fill.
	bool CopyRingToAudioFrame(uint32_t n)
	{
		CaptureState& s = capture;
		AVFrame* frame = s.audioFrame;
		const size_t sampleBytes = static_cast<size_t>(s.audioBytesPerSample);
		const float* from = &s.ring[static_cast<size_t>(s.ringRead.load(std::memory_order_relaxed)) * 2];
		if (s.resampler)
		{
			uint8_t* to[2];
			if (s.audioPlanar)
			{
				to[0] = frame->data[0] + s.audioFrameFill * sampleBytes;
				to[1] = frame->data[1] + s.audioFrameFill * sampleBytes;
			}
			else
			{
				to[0] = frame->data[0] + s.audioFrameFill * sampleBytes * 2;
				to[1] = nullptr;
			}
			const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(from)};
			const int res = ffmpeg.swr_convert(s.resampler, to, static_cast<int>(n), in, static_cast<int>(n));
			if (res < 0)
			{
				ReportFFmpegError("swr_convert() failed: ", res);
				return false;
			}
		}
		else if (!s.audioPlanar)
		{
			std::memcpy(frame->data[0] + s.audioFrameFill * sampleBytes * 2, from, n * sizeof(float) * 2);
		}
		else
		{
			auto* left = reinterpret_cast<float*>(frame->data[0]) + s.audioFrameFill;
			auto* right = reinterpret_cast<float*>(frame->data[1]) + s.audioFrameFill;
			for (uint32_t i = 0; i < n; i++)
			{
				left[i] = from[i * 2];
				right[i] = from[i * 2 + 1];
			}
		}
		return true;
	}

	// Encodes the queued sound: all of it without video, else up to the frame's time stamp.
	bool EncodeQueuedAudio(int64_t videoPts)
	{
		CaptureState& s = capture;
		AVCodecContext* codec = s.audioCodec;
		const uint32_t frameSamples = s.audioFrameSamples;
		uint32_t left = s.ringQueued.load(std::memory_order_acquire);
		while (left > 0)
		{
			if (s.videoCodec &&
				ffmpeg.av_compare_ts(videoPts, s.videoCodec->time_base, s.nextAudioSample, codec->time_base) <= 0)
				break;

			int res;
			if (s.audioFrameFill == 0 && (res = ffmpeg.av_frame_make_writable(s.audioFrame)) < 0)
			{
				ReportFFmpegError("av_frame_make_writable() for audio failed: ", res);
				return false;
			}

			const uint32_t readPos = s.ringRead.load(std::memory_order_relaxed);
			const uint32_t n = std::min({AudioRingFrames - readPos, left, frameSamples - s.audioFrameFill});
			if (!CopyRingToAudioFrame(n))
				return false;
			s.ringRead.store((readPos + n) % AudioRingFrames, std::memory_order_relaxed);
			ConsumeQueuedAudio(n);
			s.audioFrameFill += n;
			left -= n;

			if (s.audioFrameFill == frameSamples)
			{
				s.audioFrameFill = 0;
				const int64_t position = s.nextAudioSample;
				s.audioFrame->pts = s.resampler ? ffmpeg.swr_next_pts(s.resampler, position) : position;
				s.nextAudioSample = position + frameSamples;
				if ((res = ffmpeg.avcodec_send_frame(codec, s.audioFrame)) < 0)
				{
					ReportFFmpegError("avcodec_send_frame() for audio failed: ", res);
					return false;
				}
				if (!WriteEncodedPackets(codec, s.audioStream, s.audioPacket))
					return false;
			}
		}
		return true;
	}
} // namespace

bool GSCapture::WriteEncodedPackets(AVCodecContext* codec, AVStream* stream, AVPacket* packet)
{
	for (;;)
	{
		int res = ffmpeg.avcodec_receive_packet(codec, packet);
		if (res == AVERROR(EAGAIN) || res == AVERROR_EOF)
			return true;
		if (res < 0)
		{
			ReportFFmpegError("avcodec_receive_packet() failed: ", res);
			return false;
		}
		packet->stream_index = stream->index;
		// A video frame lasts one tick of the codec's time base. Encoders of this FFmpeg leave the
		// duration at 0, and an .mp4 then ends its edit list before the last frame.
		if (packet->duration == 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO)
			packet->duration = 1;
		ffmpeg.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
		res = ffmpeg.av_interleaved_write_frame(capture.format, packet);
		ffmpeg.av_packet_unref(packet);
		if (res < 0)
		{
			ReportFFmpegError("av_interleaved_write_frame() failed: ", res);
			return false;
		}
	}
}

bool GSCapture::SubmitVideoFrame(GSTexture* frame)
{
	CaptureState& s = capture;
	std::unique_lock lock(s.mutex);
	if (s.encodingError)
	{
		StopRecordingLocked(lock);
		return false;
	}
	// Without a running video capture no encoder would ever free a slot.
	if (!s.capturing || !s.videoStream || !frame)
		return false;
	if (frame->Format() != GSTextureFormat::RGBA8)
	{
		Logging::InfoErrorPrintf("GSCapture: frames are read back as RGBA8, not format %u.",
			static_cast<unsigned>(frame->Format()));
		return false;
	}

	if (s.waitingReadback >= MaxPendingReadbacks)
		ProcessQueuedFrame(lock);

	QueueSlot& slot = s.slots[s.writePos];
	if (slot.state == SlotState::Encode)
	{
		s.framesWaitingForSlot++;
		s.progress.wait(lock, [&] { return slot.state == SlotState::Free || !s.capturing; });
		s.framesWaitingForSlot--;
		if (!s.capturing)
			return false;
	}

	const uint32_t width = static_cast<uint32_t>(frame->Width());
	const uint32_t height = static_cast<uint32_t>(frame->Height());
	if (slot.texture && (slot.texture->Width() != width || slot.texture->Height() != height))
		slot.texture.reset();
	if (!slot.texture)
	{
		if (GSActiveDevice)
			slot.texture = GSActiveDevice->MakeDownloadTexture(width, height, frame->Format());
		if (!slot.texture)
		{
			Logging::InfoErrorPrintf("GSCapture: Failed to create %ux%u download texture.", width, height);
			return false;
		}
	}

	const GSRect rect = {0, 0, frame->Width(), frame->Height()};
	slot.texture->QueueReadback(rect, frame, rect, 0, true);
	slot.pts = s.nextVideoFrame++;
	slot.state = SlotState::Readback;
	s.writePos = NextSlot(s.writePos);
	s.waitingReadback++;
	return true;
}

void GSCapture::ProcessQueuedFrame(std::unique_lock<std::mutex>& lock)
{
	CaptureState& s = capture;
	QueueSlot& slot = s.slots[s.readbackPos];
	lock.unlock();

	// The encoder takes the picture only when the texture holds mapped data.
	GSDownloadTexture* texture = slot.texture.get();
	if (texture->CopyQueued())
		texture->WaitForReadback();
	if (!texture->Map())
		Logging::InfoWarningPrintf("GSCapture: Failed to map previously flushed frame.");

	lock.lock();
	slot.state = SlotState::Encode;
	s.waitingReadback--;
	s.readbackPos = NextSlot(s.readbackPos);
	s.waitingEncode++;
	s.work.notify_one();
}

void GSCapture::SubmitAudioFrames(std::span<const float, AudioBlockFrames * 2> block)
{
	CaptureState& s = capture;
	constexpr uint32_t FullAbove = AudioRingFrames - AudioBlockFrames;
	if (s.ringQueued.load(std::memory_order_acquire) > FullAbove)
	{
		std::unique_lock lock(s.mutex);
		s.blocksWaitingForRoom++;
		s.progress.wait(lock, [&s] { return !s.capturing || s.ringQueued.load() <= FullAbove; });
		s.blocksWaitingForRoom--;
		if (!s.capturing)
			return;
	}

	// 4800 is 75 blocks, so a block never wraps.
	const uint32_t writePos = s.ringWrite.load(std::memory_order_relaxed);
	std::memcpy(&s.ring[static_cast<size_t>(writePos) * 2], block.data(), block.size_bytes());
	s.ringWrite.store((writePos + AudioBlockFrames) % AudioRingFrames, std::memory_order_relaxed);
	const uint32_t queued = s.ringQueued.fetch_add(AudioBlockFrames, std::memory_order_acq_rel) + AudioBlockFrames;

	// With video the frames pace the sound; without, a full encoder frame posts a tick. A tick
	// carries no picture, so it does not wait for its slot.
	if (!s.recordsVideo && queued >= s.audioFrameSamples.load(std::memory_order_relaxed))
	{
		std::lock_guard lock(s.mutex);
		if (s.capturing)
		{
			s.slots[s.writePos].state = SlotState::Encode;
			s.writePos = NextSlot(s.writePos);
			s.waitingEncode++;
			s.work.notify_one();
		}
	}
}

void GSCapture::FlushAudio(bool drop)
{
	CaptureState& s = capture;
	std::unique_lock lock(s.mutex);
	if (s.encodingError)
		return;

	if (!drop)
	{
		while (s.waitingReadback > 0)
			ProcessQueuedFrame(lock);
		s.progress.wait(lock, [&s] { return s.waitingEncode == 0 || s.encodingError; });
	}
	// The encoder reads the ring with the mutex released; while it holds a slot it resets the ring
	// itself when it gives the slot back.
	if (s.encoderBusy)
		s.dropAudioPending = true;
	else
		DropQueuedAudio();
}

void GSCapture::DrainAudio()
{
	FlushAudio(false);
}

void GSCapture::DropAudio()
{
	FlushAudio(true);
}

bool GSCapture::StartEncoderThread()
{
	CaptureState& s = capture;
	Logging::InfoPrintf("GSCapture: Starting encoder thread.");
	s.encoderRunning = s.encoder.Start(&EncoderThread);
	if (!s.encoderRunning)
		ReportCaptureError("Failed to start the encoder thread.");
	return s.encoderRunning;
}

void GSCapture::EncoderThread()
{
	// Linux keeps 15 bytes of a thread name.
	Threading::NameCurrentThread("GS Capture Enc");
	CaptureState& s = capture;
	std::unique_lock lock(s.mutex);
	s.encoderRef = Threading::ThreadRef::ForCallingThread();
	for (;;)
	{
		while (s.waitingEncode == 0)
		{
			if (!s.capturing)
			{
				s.encoderRef = Threading::ThreadRef();
				return;
			}
			s.work.wait(lock);
		}

		QueueSlot& slot = s.slots[s.encodePos];
		s.encoderBusy = true;
		lock.unlock();

		bool ok = !s.encodingError;
		if (ok && s.videoStream && slot.texture && slot.texture->IsMapped())
			ok = EncodeVideoFrame(slot);
		if (ok && s.audioStream)
			ok = EncodeQueuedAudio(slot.pts);

		lock.lock();
		s.encoderBusy = false;
		if (!ok)
			s.encodingError = true;
		if (s.dropAudioPending)
		{
			s.dropAudioPending = false;
			DropQueuedAudio();
		}
		slot.state = SlotState::Free;
		s.encodePos = NextSlot(s.encodePos);
		s.waitingEncode--;
		s.progress.notify_all();
	}
}

void GSCapture::ResetQueue()
{
	CaptureState& s = capture;
	for (QueueSlot& slot : s.slots)
		slot = QueueSlot();
	s.writePos = 0;
	s.readbackPos = 0;
	s.encodePos = 0;
	s.waitingReadback = 0;
	s.waitingEncode = 0;
	s.dropAudioPending = false;
	s.ringRead = 0;
	s.ringWrite = 0;
	s.ringQueued = 0;
	s.audioFrameFill = 0;
}

GSCapture::Internal::QueueCounts GSCapture::Internal::GetQueueCounts()
{
	CaptureState& s = capture;
	std::lock_guard lock(s.mutex);
	return {s.waitingReadback, s.waitingEncode, s.ringQueued.load(), s.framesWaitingForSlot, s.blocksWaitingForRoom};
}
