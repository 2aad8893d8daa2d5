#pragma once

#include "common/SmallString.h"
#include "common/Threading.h"
#include "core/Config/OlvixConfig.h"
#include "core/GS/Memory/GSTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class GSTexture;

// The sound output that feeds a capture with sound. The SPU2 output installs itself here; without
// one, captures record at 48,000 Hz and nothing turns a feed on.
class GSCaptureSoundSource
{
public:
	virtual ~GSCaptureSoundSource() = default;
	// The output rate in hertz.
	virtual uint32_t OutputSampleRate() const = 0;
	// While on, the output hands each block of 64 stereo frames to GSCapture::SubmitAudioFrames.
	// Called with the capture's mutex held: it must not wait for a block being submitted.
	virtual void EnableCaptureFeed(bool enabled) = 0;
};

// Video capture: the presented frames and the sound output, written into one file with FFmpeg,
// which is loaded by name only while a capture runs or a codec query asks for it.
//
// The GS front end hands over its options (UpdateOptions), starts a capture with the presented
// frame rate, the size the renderer recommends and the display aspect ratio (BeginRecording),
// submits each presented frame (SubmitVideoFrame) and ends it (StopRecording); on a reopen it
// restarts into NextPartFileName with FrameSize. Frames are read back on the GPU's schedule and
// encoded on the capture's own thread, "GS Capture Enc". Captures, frames, draining and status
// run on the GS thread; the sound output submits sound from its own thread; the codec queries may
// run on any thread.
namespace GSCapture
{
	// Sound arrives in blocks of this many stereo frames, and the ring holds this many frames.
	inline constexpr uint32_t AudioBlockFrames = 64;
	inline constexpr uint32_t AudioRingFrames = 4800;

	enum class MediaType : int32_t
	{
		Video = 0,
		Audio = 1,
	};

	// A codec's short name and its long name (the short name again when it has none).
	using CodecName = std::pair<std::string, std::string>;
	using CodecList = std::vector<CodecName>;
	// An FFmpeg pixel-format number and its name.
	using FormatName = std::pair<int32_t, std::string>;
	using FormatList = std::vector<FormatName>;

	// Loads the five libraries and every entry point; true when all are there. A second call
	// finds them bound. A failure leaves nothing loaded and, when asked, reports "Failed to load
	// FFmpeg" with the library versions this build requires.
	bool BindFFmpeg(bool reportFailure);

	// The encoders of a media type that a container (a file extension such as "mkv"; "mp4" when
	// null) can hold, each short name once, in FFmpeg's order. Empty without FFmpeg.
	CodecList GetCodecListForContainer(const char* container, MediaType type);
	CodecList ListVideoCodecs(const char* container);
	CodecList ListAudioCodecs(const char* container);
	// The pixel formats a video encoder accepts; empty when it names none or FFmpeg is missing.
	FormatList GetVideoFormatList(const char* codec);

	// The capture options the next start reads: EnableVideoCapture, EnableAudioCapture, the
	// codecs, "VideoCaptureFormat", the bit rates and the parameter strings.
	void UpdateOptions(const OlvixConfig::GraphicsOptions& options);
	// Until then, and after null, captures use 48,000 Hz and feed nothing.
	void SetSoundSource(GSCaptureSoundSource* source);

	// Starts a capture into path (its extension picks the container); the capture size is the
	// recommended size with each side raised to a multiple of 8. False, with the reason shown,
	// when it cannot start; a capture that still runs is ended first.
	bool BeginRecording(float frameRate, int32_t width, int32_t height, float aspectRatio, std::string path);
	// Ends the capture: waits for the queued frames, flushes the encoders, writes the trailer and
	// unloads FFmpeg. Nothing happens without a capture.
	void StopRecording();

	// Read without a lock: may be a frame late.
	bool IsRecording();
	bool RecordsVideo();
	GSSize FrameSize();
	// "hh:mm:ss" of the encoded time; empty without a capture.
	InlineSmallString<64> ElapsedTimeText();
	// The path for the next part of a split capture ("clip.mkv" gives "clip_part002.mkv", that
	// one "clip_part003.mkv"); empty without a capture.
	std::string NextPartFileName();
	// The encoder thread, for its CPU time; empty before it runs.
	Threading::ThreadRef GetEncoderThread();
	// "capturing audio and video", "capturing video" or "capturing audio", translated.
	std::string CaptureKindText(bool hasVideo, bool hasAudio);

	// Hands over a presented frame (RGBA8, of the capture size). It is copied on the GPU and read
	// back a few frames later; the call waits only when six frames are in flight. False when the
	// frame is lost, and when an encoding error has ended the capture.
	bool SubmitVideoFrame(GSTexture* frame);
	// One block of 64 interleaved stereo frames. Waits while the ring is full and the capture runs;
	// a block that arrives when the capture has ended is dropped.
	void SubmitAudioFrames(std::span<const float, AudioBlockFrames * 2> block);
	// Encodes every frame submitted so far with its sound, then drops the sound that is left.
	void DrainAudio();
	// Drops the queued sound without waiting for the encoder.
	void DropAudio();
} // namespace GSCapture
