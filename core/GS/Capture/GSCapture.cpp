/*
 * Records the game's video and sound to a file through FFmpeg's encoders and muxers.
 * BeginRecording binds the library, sets up the enabled streams, writes the header and starts the
 * encoder thread, and only then marks the capture as running. Everything made on the way is kept
 * in one shared state under one mutex, so a step that fails just returns false and
 * StopRecordingLocked releases what exists. The same routine ends a running capture, in a fixed
 * order: drain the queued frames, join the encoder thread, flush the encoders, write the trailer,
 * close the file and free the objects.
 */
#include "core/GS/Capture/GSCapture.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Capture/GSCaptureState.h"
#include "core/ImGui/OnScreenMessages.h"

#include <fmt/format.h>

#include <charconv>
#include <climits>

GSCapture::CaptureState GSCapture::capture;

namespace
{
	using namespace GSCapture;

	// Glyphs of the icon font: camera, video camera, stop.
	constexpr std::string_view IconCamera = "\xef\x80\xb0"; // U+F030
	constexpr std::string_view IconVideo = "\xef\x80\xbd"; // U+F03D
	constexpr std::string_view IconStop = "\xef\x93\xa2"; // U+F4E2
	constexpr float ErrorSeconds = 15.0f;
	constexpr float StatusSeconds = 5.0f;
	constexpr int32_t SizeAlignment = 8;

	void ShowMessage(std::string key, std::string_view icon, std::string_view text, float seconds)
	{
		Host::QueueIconOSDMessage(std::move(key), icon, text, seconds);
	}

	int32_t AlignUp(int32_t size)
	{
		// For example 1915 becomes 1920, and 1920 stays as it is. BeginRecording bounds the size
		// first, so the addition cannot overflow.
		return (size + SizeAlignment - 1) / SizeAlignment * SizeAlignment;
	}

	// "VideoCaptureFormat" holds a pixel-format number that the settings page stored; anything
	// else is reported and the preferred format taken instead.
	int PreferredPixelFormat(const std::string& text)
	{
		// An empty setting means no preference, so it takes the default without a warning.
		if (text.empty())
			return PixelFormatNV12;
		int value = 0;
		const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
		// The number must use up the whole text: "23x" parses as 23 but stops early and is
		// rejected, as is a value too large for an int.
		if (ec == std::errc() && end == text.data() + text.size())
			return value;
		Logging::InfoWarningPrintf("GSCapture: VideoCaptureFormat '%s' is not a pixel format number, using %d instead.",
			text.c_str(), PixelFormatNV12);
		return PixelFormatNV12;
	}

	bool ListHolds(const int* list, int value)
	{
		// FFmpeg ends both its pixel-format and its sample-format lists with -1, so one loop
		// serves both.
		for (; *list != -1; list++)
		{
			if (*list == value)
				return true;
		}
		return false;
	}

	// The format the converted frames get: the preferred one when the encoder takes it (or says
	// nothing), else the encoder's first. VA-API's own format stands for its NV12 surfaces.
	int ChoosePixelFormat(const AVCodec* codec, int preferred)
	{
		// A null list means the encoder states no formats, so the preference is taken untested. A
		// list that holds only the terminator gives AV_PIX_FMT_NONE.
		const int* supported = SupportedPixelFormats(codec);
		int chosen;
		if (!supported)
			chosen = preferred;
		else if (supported[0] == AV_PIX_FMT_NONE)
			return AV_PIX_FMT_NONE;
		else
			chosen = ListHolds(supported, preferred) ? preferred : supported[0];
		return (chosen == PixelFormatVAAPI) ? PixelFormatNV12 : chosen;
	}

	// Configuration 0, unless it names another format than the chosen one and a later
	// configuration names the chosen one.
	const AVCodecHWConfig* ChooseHardwareConfig(const AVCodec* codec, int chosen)
	{
		// A null result means the encoder has no hardware configuration, and SetUpVideo then stays
		// with software encoding.
		const AVCodecHWConfig* first = ffmpeg.avcodec_get_hw_config(codec, 0);
		if (!first || first->pix_fmt == AV_PIX_FMT_NONE || first->pix_fmt == chosen)
			return first;
		// FFmpeg returns null past the last configuration, which ends the search and falls back to
		// configuration 0.
		for (int index = 1;; index++)
		{
			const AVCodecHWConfig* config = ffmpeg.avcodec_get_hw_config(codec, index);
			if (!config)
				return first;
			if (config->pix_fmt == chosen)
				return config;
		}
	}

	// Device and frames contexts for the encoder; on any failure the encoder runs in software.
	void SetUpHardwareEncoding(const AVCodecHWConfig* config, int chosen)
	{
		CaptureState& s = capture;
		// The device can be named in the user's video parameters, with "hwaccel_device" taking
		// precedence over "vaapi_device". Without either, the null name lets FFmpeg choose its
		// default device.
		const AVDictionaryEntry* entry = ffmpeg.av_dict_get(s.videoOptions, "hwaccel_device", nullptr, 0);
		if (!entry)
			entry = ffmpeg.av_dict_get(s.videoOptions, "vaapi_device", nullptr, 0);
		const char* device = entry ? entry->value : nullptr;
		const char* typeName = ffmpeg.av_hwdevice_get_type_name(config->device_type);
		Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongGreen, "Trying to use {}:{} for video encoding.",
			typeName ? typeName : "unknown", device ? device : "default");

		int res = ffmpeg.av_hwdevice_ctx_create(&s.hwDevice, config->device_type, device, nullptr, 0);
		// On failure hwDevice stays null. The other failure paths set it back to null through
		// av_buffer_unref, so the test at the end needs to look only at this pointer.
		if (res < 0)
		{
			ReportFFmpegError("av_hwdevice_ctx_create() failed: ", res);
		}
		else if (!(s.hwFrames = ffmpeg.av_hwframe_ctx_alloc(s.hwDevice)))
		{
			Logging::InfoErrorPrintf("s_video_hw_frames() failed");
			ffmpeg.av_buffer_unref(&s.hwDevice);
		}
		else
		{
			// The frames context lives in the buffer's data. Its formats and size must be filled
			// in before av_hwframe_ctx_init, which builds the frame pool from them.
			auto* frames = reinterpret_cast<AVHWFramesContext*>(s.hwFrames->data);
			frames->format = static_cast<AVPixelFormat>((config->pix_fmt == AV_PIX_FMT_NONE) ? chosen : config->pix_fmt);
			// The software format is the one the converted frames use, so that they can be
			// uploaded into the hardware frames.
			frames->sw_format = static_cast<AVPixelFormat>(chosen);
			frames->width = s.width;
			frames->height = s.height;
			res = ffmpeg.av_hwframe_ctx_init(s.hwFrames);
			if (res < 0)
			{
				ReportFFmpegError("av_hwframe_ctx_init() failed: ", res);
				ffmpeg.av_buffer_unref(&s.hwFrames);
				ffmpeg.av_buffer_unref(&s.hwDevice);
			}
			else
			{
				// The encoder gets its own reference, released with its context, while the capture
				// keeps one for allocating hwFrame and frees it separately.
				s.videoCodec->hw_frames_ctx = ffmpeg.av_buffer_ref(s.hwFrames);
				if (config->pix_fmt != AV_PIX_FMT_NONE)
					s.videoCodec->pix_fmt = config->pix_fmt;
			}
		}

		if (!s.hwDevice)
		{
			ShowMessage("GSCaptureHWError", IconCamera, "Failed to create hardware encoder, using software encoding.",
				ErrorSeconds);
		}
	}

	bool SetUpVideo(const AVOutputFormat* format, float frameRate, float aspectRatio)
	{
		// Each object is stored in the capture as soon as it is made, so the error returns below
		// need no clean-up of their own: BeginRecording calls StopRecordingLocked on failure.
		CaptureState& s = capture;
		const CaptureOptions& o = s.options;

		// The encoder is chosen in three steps: the one named in the options, then H.264 if the
		// container takes it, then the container's own default. A wrong name only shows a message
		// and falls through.
		const AVCodec* codec = nullptr;
		if (!o.VideoCaptureCodec.empty())
		{
			codec = ffmpeg.avcodec_find_encoder_by_name(o.VideoCaptureCodec.c_str());
			if (!codec)
			{
				ShowMessage("GSCaptureCodecNotFound", IconCamera,
					fmt::format("Video codec {} not found, using default.", o.VideoCaptureCodec), ErrorSeconds);
			}
		}
		// The query returns 0 only when the container is known not to take H.264. A negative
		// result means FFmpeg cannot tell, and H.264 is still tried.
		if (!codec && ffmpeg.avformat_query_codec(format, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL) != 0)
			codec = ffmpeg.avcodec_find_encoder(AV_CODEC_ID_H264);
		if (!codec)
			codec = ffmpeg.avcodec_find_encoder(format->video_codec);
		if (!codec)
		{
			ReportCaptureError("Failed to find video encoder.");
			return false;
		}

		AVCodecContext* c = s.videoCodec = ffmpeg.avcodec_alloc_context3(codec);
		if (!c)
		{
			ReportCaptureError("Failed to allocate video codec context.");
			return false;
		}
		c->codec_type = AVMEDIA_TYPE_VIDEO;
		// The option is in kilobits per second. It is widened before the multiplication so that a
		// large value cannot overflow an int.
		c->bit_rate = static_cast<int64_t>(o.VideoCaptureBitrate) * 1000;
		c->width = s.width;
		c->height = s.height;
		// The shape of one pixel is the display aspect divided by the frame's own. A 640 x 480
		// frame shown at 16:9 gives 1.778 / 1.333, so pixels are 4:3.
		const float sampleAspect = aspectRatio / (static_cast<float>(s.width) / static_cast<float>(s.height));
		c->sample_aspect_ratio = ffmpeg.av_d2q(sampleAspect, 100000);
		// The single-precision rate, widened, times 10000 and truncated: 59.94 gives 599399.
		ffmpeg.av_reduce(&c->time_base.num, &c->time_base.den, 10000,
			static_cast<int64_t>(static_cast<double>(frameRate) * 10000.0), INT_MAX);

		const int preferred = PreferredPixelFormat(o.VideoCaptureFormat);
		int chosen = ChoosePixelFormat(codec, preferred);
		c->pix_fmt = static_cast<AVPixelFormat>(chosen);
		if (chosen != preferred)
		{
			Logging::InfoWarningPrintf("GSCapture: preferred pixel format (%d) was unsupported by the codec. Using (%d) instead.",
				preferred, chosen);
		}

		const AVCodecHWConfig* hardware = ChooseHardwareConfig(codec, chosen);

		int res;
		// The parameters are written as "key=value" pairs separated by colons. They are parsed
		// before the hardware set-up, which looks for the device name among them.
		if (o.EnableVideoCaptureParameters &&
			(res = ffmpeg.av_dict_parse_string(&s.videoOptions, o.VideoCaptureParameters.c_str(), "=", ":", 0)) < 0)
		{
			ReportFFmpegError("av_dict_parse_string() for video failed: ", res);
			return false;
		}

		// This must come before avcodec_open2, since the encoder reads its hardware frames and
		// pixel format when it is opened.
		if (hardware)
			SetUpHardwareEncoding(hardware, chosen);

		// Some containers keep the codec headers in the file header instead of in the packets. The
		// encoder must know this before it is opened.
		if (format->flags & AVFMT_GLOBALHEADER)
			c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
		// Looked up before the encoder is opened, because avcodec_open2 consumes the options it
		// recognises and leaves only the others in the dictionary.
		const bool pixelFormatGiven = ffmpeg.av_dict_get(s.videoOptions, "pixel_format", nullptr, 0) != nullptr;
		if ((res = ffmpeg.avcodec_open2(c, codec, &s.videoOptions)) < 0)
		{
			ReportFFmpegError("avcodec_open2() for video failed: ", res);
			return false;
		}
		// A "pixel_format" parameter overrides the choice made above, so the converted frames must
		// follow what the encoder was opened with.
		if (pixelFormatGiven)
			chosen = c->pix_fmt;
		// The converted frames have the capture size; parameters must not give the encoder another.
		if (c->width != s.width || c->height != s.height)
		{
			ReportFFmpegError("Video capture size changed by parameters: ", AVERROR(EINVAL));
			return false;
		}

		s.convertedFrame = ffmpeg.av_frame_alloc();
		// The second frame is needed only with a hardware device: converted frames are in ordinary
		// memory, and hwFrame is the one in the device's format.
		if (!s.convertedFrame || (s.hwDevice && !(s.hwFrame = ffmpeg.av_frame_alloc())))
		{
			ReportFFmpegError("Failed to allocate frame: ", AVERROR(ENOMEM));
			return false;
		}
		s.convertedFrame->format = chosen;
		s.convertedFrame->width = s.width;
		s.convertedFrame->height = s.height;
		// The format and size set above determine how much memory this allocates, so they must be
		// set first.
		if ((res = ffmpeg.av_frame_get_buffer(s.convertedFrame, 0)) < 0)
		{
			ReportFFmpegError("av_frame_get_buffer() for converted frame failed: ", res);
			return false;
		}
		if (s.hwDevice)
		{
			s.hwFrame->format = c->pix_fmt;
			s.hwFrame->width = s.width;
			s.hwFrame->height = s.height;
			// The hardware frame's memory comes from the pool in hwFrames instead of from a plain
			// allocation.
			if ((res = ffmpeg.av_hwframe_get_buffer(s.hwFrames, s.hwFrame, 0)) < 0)
			{
				ReportFFmpegError("av_frame_get_buffer() for HW frame failed: ", res);
				return false;
			}
		}

		// The stream belongs to the format context and is freed with it, which is why
		// FreeCaptureObjects only clears the pointer.
		if (!(s.videoStream = ffmpeg.avformat_new_stream(s.format, nullptr)))
		{
			ReportFFmpegError("avformat_new_stream() for video failed: ", AVERROR(ENOMEM));
			return false;
		}
		// Copies the opened encoder's settings, including any codec headers, for the muxer. It
		// must follow avcodec_open2, which fills them in.
		if (ffmpeg.avcodec_parameters_from_context(s.videoStream->codecpar, c) < 0)
		{
			ReportFFmpegError("avcodec_parameters_from_context() for video failed: ", AVERROR(ENOMEM));
			return false;
		}
		s.videoStream->time_base = c->time_base;
		s.videoStream->sample_aspect_ratio = c->sample_aspect_ratio;
		if (!(s.videoPacket = ffmpeg.av_packet_alloc()))
		{
			ReportFFmpegError("av_packet_alloc() for video failed: ", AVERROR(ENOMEM));
			return false;
		}
		s.nextVideoFrame = 0;
		return true;
	}

	// Float stereo at the output rate into the encoder's sample format.
	bool MakeResampler(AVSampleFormat to, int rate)
	{
		CaptureState& s = capture;
		// A resampler left from before is freed first, so the pointer never loses a live object.
		if (s.resampler)
			ffmpeg.swr_free(&s.resampler);
		if (!(s.resampler = ffmpeg.swr_alloc()))
		{
			ReportFFmpegError("swr_alloc() failed: ", AVERROR(ENOMEM));
			return false;
		}
		AVChannelLayout stereo = {};
		stereo.order = AV_CHANNEL_ORDER_NATIVE;
		stereo.nb_channels = 2;
		stereo.u.mask = AV_CH_LAYOUT_STEREO;
		ffmpeg.av_opt_set_chlayout(s.resampler, "in_chlayout", &stereo, 0);
		ffmpeg.av_opt_set_chlayout(s.resampler, "out_chlayout", &stereo, 0);
		// Input and output have the same rate and channel count, so only the sample format and its
		// layout in memory change.
		ffmpeg.av_opt_set_int(s.resampler, "in_channel_count", 2, 0);
		ffmpeg.av_opt_set_int(s.resampler, "in_sample_rate", rate, 0);
		ffmpeg.av_opt_set_sample_fmt(s.resampler, "in_sample_fmt", AV_SAMPLE_FMT_FLT, 0);
		ffmpeg.av_opt_set_int(s.resampler, "out_channel_count", 2, 0);
		ffmpeg.av_opt_set_int(s.resampler, "out_sample_rate", rate, 0);
		ffmpeg.av_opt_set_sample_fmt(s.resampler, "out_sample_fmt", to, 0);
		// The options take effect here, so all of them must be set before this call.
		if (const int res = ffmpeg.swr_init(s.resampler); res < 0)
		{
			ReportFFmpegError("swr_init() failed: ", res);
			return false;
		}
		return true;
	}

	bool SetUpAudio(const AVOutputFormat* format)
	{
		CaptureState& s = capture;
		const CaptureOptions& o = s.options;
		// The ring starts empty, so sound left over from an earlier recording does not get into
		// this one.
		s.ringRead = 0;
		s.ringWrite = 0;
		s.ringQueued = 0;

		const AVCodec* codec = nullptr;
		if (!o.AudioCaptureCodec.empty())
		{
			codec = ffmpeg.avcodec_find_encoder_by_name(o.AudioCaptureCodec.c_str());
			if (!codec)
			{
				ShowMessage("GSCaptureCodecNotFound", IconCamera,
					fmt::format("Audio codec {} not found, using default.", o.AudioCaptureCodec), ErrorSeconds);
			}
		}
		if (!codec)
			codec = ffmpeg.avcodec_find_encoder(format->audio_codec);
		if (!codec)
		{
			ReportCaptureError("Failed to find audio encoder.");
			return false;
		}

		AVCodecContext* c = s.audioCodec = ffmpeg.avcodec_alloc_context3(codec);
		if (!c)
		{
			ReportCaptureError("Failed to allocate audio codec context.");
			return false;
		}
		// The rate follows the sound source, and 48000 Hz stands in when none is set.
		const int rate = static_cast<int>(s.soundSource ? s.soundSource->OutputSampleRate() : 48000);
		c->codec_type = AVMEDIA_TYPE_AUDIO;
		c->bit_rate = static_cast<int64_t>(o.AudioCaptureBitrate) * 1000;
		c->sample_fmt = AV_SAMPLE_FMT_FLT;
		c->sample_rate = rate;
		// One tick is one sample, so audio timestamps are plain sample counts and ElapsedTimeText
		// can turn nextAudioSample into seconds.
		c->time_base = {1, rate};
		ffmpeg.av_channel_layout_default(&c->ch_layout, 2);

		const int* supported = SupportedSampleFormats(codec);
		// The ring's samples are floats. An encoder that takes them, or lists no formats, needs no
		// resampler; otherwise the first listed format is used and a resampler converts to it.
		if (supported && !ListHolds(supported, AV_SAMPLE_FMT_FLT))
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default,
				"Audio codec '{}' does not support float samples, using default.", codec->name);
			c->sample_fmt = static_cast<AVSampleFormat>(supported[0]);
			if (!MakeResampler(c->sample_fmt, rate))
				return false;
		}

		int res;
		if (o.EnableAudioCaptureParameters &&
			(res = ffmpeg.av_dict_parse_string(&s.audioOptions, o.AudioCaptureParameters.c_str(), "=", ":", 0)) < 0)
		{
			ReportFFmpegError("av_dict_parse_string() for audio failed: ", res);
			return false;
		}
		if (format->flags & AVFMT_GLOBALHEADER)
			c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
		// Only after opening is frame_size known, and parameters may have changed the channel
		// layout, so both are examined below and not earlier.
		if ((res = ffmpeg.avcodec_open2(c, codec, &s.audioOptions)) < 0)
		{
			ReportFFmpegError("avcodec_open2() for audio failed: ", res);
			return false;
		}

		// The ring holds stereo frames, and the copies into the encoder's frames write two channels;
		// a "ch_layout" parameter must not change that.
		if (c->ch_layout.nb_channels != 2)
		{
			ReportFFmpegError("Audio capture needs two channels: ", AVERROR(EINVAL));
			return false;
		}

		// Encoders without a fixed frame size take the ring's blocks as they come; so do the
		// encoders that declare no size at all (0 would never fill a frame).
		const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0 || c->frame_size <= 0;
		const uint32_t frameSamples = variable ? VariableAudioFrameSamples : static_cast<uint32_t>(c->frame_size);
		// A frame must be smaller than the ring, and a size equal to the ring's is refused too.
		if (frameSamples >= AudioRingFrames)
		{
			ReportFFmpegError(fmt::format("Audio frame size {} exceeds buffer size {}", frameSamples, AudioRingFrames),
				AVERROR(EINVAL));
			return false;
		}
		s.audioFrameSamples = frameSamples;
		// These describe how samples lie in the encoder's frame. A planar format has a separate
		// plane for each channel, while an interleaved one keeps both channels in the first plane.
		s.audioBytesPerSample = ffmpeg.av_get_bytes_per_sample(c->sample_fmt);
		s.audioPlanar = ffmpeg.av_sample_fmt_is_planar(c->sample_fmt) != 0;

		if (!(s.audioFrame = ffmpeg.av_frame_alloc()))
		{
			ReportFFmpegError("Failed to allocate audio frame: ", AVERROR(ENOMEM));
			return false;
		}
		s.audioFrame->format = c->sample_fmt;
		s.audioFrame->nb_samples = static_cast<int>(frameSamples);
		ffmpeg.av_channel_layout_copy(&s.audioFrame->ch_layout, &c->ch_layout);
		// The buffer's size is worked out from the format, sample count and layout set just above.
		if ((res = ffmpeg.av_frame_get_buffer(s.audioFrame, 0)) < 0)
		{
			ReportFFmpegError("av_frame_get_buffer() for audio frame failed: ", res);
			return false;
		}
		if (!(s.audioStream = ffmpeg.avformat_new_stream(s.format, nullptr)))
		{
			ReportFFmpegError("avformat_new_stream() for audio failed: ", AVERROR(ENOMEM));
			return false;
		}
		if ((res = ffmpeg.avcodec_parameters_from_context(s.audioStream->codecpar, c)) < 0)
		{
			ReportFFmpegError("avcodec_parameters_from_context() for audio failed: ", res);
			return false;
		}
		s.audioStream->time_base = c->time_base;
		if (!(s.audioPacket = ffmpeg.av_packet_alloc()))
		{
			ReportFFmpegError("av_packet_alloc() for audio failed: ", AVERROR(ENOMEM));
			return false;
		}
		s.nextAudioSample = 0;
		return true;
	}

	// Everything up to the written header; false after showing why.
	bool SetUpCapture(float frameRate, float aspectRatio)
	{
		CaptureState& s = capture;
		// The container is guessed from the path's extension, so an unknown extension ends the
		// set-up here, before any file exists.
		const AVOutputFormat* format = ffmpeg.av_guess_format(nullptr, s.outputPath.c_str(), nullptr);
		if (!format)
		{
			Logging::WriteFormatted(LogLevel::Info, ConsoleColour::StrongRed, "Failed to get output format for '{}'",
				s.outputPath);
			return false;
		}
		int res = ffmpeg.avformat_alloc_output_context2(&s.format, format, nullptr, s.outputPath.c_str());
		if (res < 0)
		{
			ReportFFmpegError("avformat_alloc_output_context2() failed: ", res);
			return false;
		}

		if (s.options.EnableVideoCapture)
		{
			if (!SetUpVideo(format, frameRate, aspectRatio))
				return false;
			// Set only when the whole video set-up has succeeded.
			s.recordsVideo = true;
		}
		if (s.options.EnableAudioCapture && !SetUpAudio(format))
			return false;

		// The file is opened after the encoders are ready, so a codec or parameter error does not
		// create one or overwrite an existing one.
		if ((res = ffmpeg.avio_open(&s.format->pb, s.outputPath.c_str(), AVIO_FLAG_WRITE)) < 0)
		{
			ReportFFmpegError("avio_open() failed: ", res);
			return false;
		}
		// From here on a failed start has a file to remove, which StopRecordingLocked does when it
		// finds this flag set without a running capture.
		s.fileCreated = true;
		// The header describes every stream, so it can be written only after all of them have been
		// added and given their codec parameters.
		if ((res = ffmpeg.avformat_write_header(s.format, nullptr)) < 0)
		{
			ReportFFmpegError("avformat_write_header() failed: ", res);
			return false;
		}
		return true;
	}

	// Sends the end of the stream and writes what the encoder still holds.
	void FlushEncoder(AVCodecContext* codec, AVStream* stream, AVPacket* packet, std::string_view step)
	{
		// A null frame tells the encoder that no more input follows. It then hands out the packets
		// it was holding back, which would otherwise be missing from the end of the file.
		const int res = ffmpeg.avcodec_send_frame(codec, nullptr);
		if (res < 0)
			ReportFFmpegError(step, res);
		else
			WriteEncodedPackets(codec, stream, packet);
	}

	// Frees every FFmpeg object the capture holds; each may be missing.
	void FreeCaptureObjects()
	{
		CaptureState& s = capture;
		// This FFmpeg call takes the pointer by value and does not clear it, unlike most of the
		// calls below, so the code clears it itself.
		if (s.scaler)
			ffmpeg.sws_freeContext(s.scaler);
		s.scaler = nullptr;
		if (s.videoPacket)
			ffmpeg.av_packet_free(&s.videoPacket);
		if (s.convertedFrame)
			ffmpeg.av_frame_free(&s.convertedFrame);
		if (s.hwFrame)
			ffmpeg.av_frame_free(&s.hwFrame);
		if (s.hwFrames)
			ffmpeg.av_buffer_unref(&s.hwFrames);
		if (s.hwDevice)
			ffmpeg.av_buffer_unref(&s.hwDevice);
		if (s.videoCodec)
			ffmpeg.avcodec_free_context(&s.videoCodec);
		s.videoStream = nullptr;
		if (s.resampler)
			ffmpeg.swr_free(&s.resampler);
		if (s.audioPacket)
			ffmpeg.av_packet_free(&s.audioPacket);
		if (s.audioFrame)
			ffmpeg.av_frame_free(&s.audioFrame);
		if (s.audioCodec)
			ffmpeg.avcodec_free_context(&s.audioCodec);
		s.audioStream = nullptr;
		// Freeing the format context also frees its streams but does not close its file, so
		// StopRecordingLocked calls avio_closep beforehand.
		if (s.format)
			ffmpeg.avformat_free_context(s.format);
		s.format = nullptr;
		if (s.videoOptions)
			ffmpeg.av_dict_free(&s.videoOptions);
		if (s.audioOptions)
			ffmpeg.av_dict_free(&s.audioOptions);
		s.recordsVideo = false;
	}
} // namespace

void GSCapture::ReportFFmpegError(std::string_view step, int error)
{
	// The text starts as an empty string, so the message is still well formed when av_strerror has
	// not been loaded. The number is shown either way.
	char text[128] = {};
	if (ffmpeg.av_strerror)
		ffmpeg.av_strerror(error, text, sizeof(text));
	ShowMessage("GSCaptureError", IconCamera, fmt::format("{}{} ({})", step, text, error), ErrorSeconds);
}

void GSCapture::ReportCaptureError(std::string_view text)
{
	ShowMessage("GSCaptureError", IconCamera, text, ErrorSeconds);
}

void GSCapture::UpdateOptions(const OlvixConfig::GraphicsOptions& options)
{
	// The options are copied under the mutex, so a start on another thread never sees half of an
	// update. The set-up functions read this copy and not the caller's settings.
	std::lock_guard lock(capture.mutex);
	CaptureOptions& o = capture.options;
	o.EnableVideoCapture = options.EnableVideoCapture;
	o.EnableAudioCapture = options.EnableAudioCapture;
	o.EnableVideoCaptureParameters = options.EnableVideoCaptureParameters;
	o.EnableAudioCaptureParameters = options.EnableAudioCaptureParameters;
	o.VideoCaptureCodec = options.VideoCaptureCodec;
	o.VideoCaptureFormat = options.VideoCaptureFormat;
	o.VideoCaptureParameters = options.VideoCaptureParameters;
	o.AudioCaptureCodec = options.AudioCaptureCodec;
	o.AudioCaptureParameters = options.AudioCaptureParameters;
	o.VideoCaptureBitrate = options.VideoCaptureBitrate;
	o.AudioCaptureBitrate = options.AudioCaptureBitrate;
}

void GSCapture::SetSoundSource(GSCaptureSoundSource* source)
{
	// A null source is allowed: the audio set-up then assumes a rate, and starting and stopping
	// skip the capture feed.
	std::lock_guard lock(capture.mutex);
	capture.soundSource = source;
}

bool GSCapture::BeginRecording(float frameRate, int32_t width, int32_t height, float aspectRatio, std::string path)
{
	CaptureState& s = capture;
	Logging::InfoPrintf("Recommended resolution: %d x %d, DAR for muxing: %.4f", width, height, aspectRatio);
	if (path.empty())
		return false;
	// The time base takes the rate times 10000 as an int; the size is rounded up to 8.
	if (!(frameRate > 0.0f) || static_cast<double>(frameRate) * 10000.0 > INT_MAX || width <= 0 || height <= 0 ||
		width > INT_MAX - SizeAlignment || height > INT_MAX - SizeAlignment)
	{
		Logging::InfoErrorPrintf("GSCapture: cannot record %d x %d at %f frames per second.", width, height,
			static_cast<double>(frameRate));
		return false;
	}

	std::unique_lock lock(s.mutex);
	// A recording already in progress is finished properly first. This comes before BindFFmpeg,
	// since ending that recording releases the library.
	StopRecordingLocked(lock);
	if (!BindFFmpeg(true))
		return false;

	// The rounded size is used for the encoder and for the converted frames, and FrameSize reports
	// it.
	s.width = AlignUp(width);
	s.height = AlignUp(height);
	s.outputPath = std::move(path);

	if (!SetUpCapture(frameRate, aspectRatio) || !StartEncoderThread())
	{
		// The capturing flag is still clear: this only releases what was made.
		StopRecordingLocked(lock);
		return false;
	}

	const std::string kind = CaptureKindText(s.options.EnableVideoCapture, s.options.EnableAudioCapture);
	ShowMessage("GSCapture", IconVideo,
		fmt::format(fmt::runtime(Host::TranslatedView("GSCapture", "Starting {} to '{}'.")), kind,
			Path::FileNameOf(s.outputPath)),
		StatusSeconds);
	// The feed is switched on only when there is an audio stream to receive it.
	if (s.audioStream && s.soundSource)
		s.soundSource->EnableCaptureFeed(true);
	// Set last, because StopRecordingLocked takes this flag to mean that the header is written and
	// the encoders are ready, and so flushes them and writes a trailer.
	s.capturing = true;
	return true;
}

void GSCapture::StopRecording()
{
	// Passed on as a unique_lock because the stop has to release the mutex while it waits for the
	// encoder thread.
	std::unique_lock lock(capture.mutex);
	StopRecordingLocked(lock);
}

void GSCapture::StopRecordingLocked(std::unique_lock<std::mutex>& lock)
{
	CaptureState& s = capture;
	// Remembered in a local because the flag is cleared halfway through, while later steps still
	// depend on whether a capture was running.
	const bool wasCapturing = s.capturing;
	if (wasCapturing)
	{
		// The feed goes off first, so the source stops supplying sound while the rest is wound up.
		if (s.soundSource)
			s.soundSource->EnableCaptureFeed(false);

		if (!s.encodingError)
		{
			// Frames still waiting for readback are processed first, then the wait lets the
			// encoder finish them. The wait releases the mutex meanwhile and also ends on an
			// encoding error, when the remaining frames are abandoned.
			while (s.waitingReadback > 0)
				ProcessQueuedFrame(lock);
			s.progress.wait(lock, [&s] { return s.waitingEncode == 0 || s.encodingError; });
		}
		// An error while the last frames were encoded aborts the capture as much as an earlier one.
		const std::string kind = CaptureKindText(s.videoStream != nullptr, s.audioStream != nullptr);
		const std::string_view text = s.encodingError ?
			Host::TranslatedView("GSCapture", "Aborted {} due to encoding error in '{}'.") :
			Host::TranslatedView("GSCapture", "Stopped {} to '{}'.");
		ShowMessage("GSCapture", IconStop, fmt::format(fmt::runtime(text), kind, Path::FileNameOf(s.outputPath)),
			StatusSeconds);
		// Cleared before the notification, so that whoever wakes up already sees the capture as
		// ended.
		s.capturing = false;
		// A sound producer waiting for room in the ring gives up its block now.
		s.progress.notify_all();
	}

	if (s.encoderRunning)
	{
		Logging::InfoPrintf("GSCapture: Stopping encoder thread.");
		s.work.notify_one();
		// The mutex is released during the join so that the encoder thread can take it on its way
		// out; holding it could leave the two threads waiting for each other.
		lock.unlock();
		s.encoder.Join();
		lock.lock();
		s.encoderRunning = false;
	}

	if (wasCapturing)
	{
		// The encoder thread has ended by now, so the queue and the codec contexts can be used
		// here without sharing them with it.
		ResetQueue();
		s.encodingError = false;
		if (s.videoStream)
			FlushEncoder(s.videoCodec, s.videoStream, s.videoPacket, "avcodec_send_frame() for video EOS failed: ");
		if (s.audioStream)
			FlushEncoder(s.audioCodec, s.audioStream, s.audioPacket, "avcodec_send_frame() for audio EOS failed: ");
		// The trailer completes the file, so it must follow the last flushed packets. It is
		// written even after an encoding error, which lets the part recorded so far be finished.
		if (const int res = ffmpeg.av_write_trailer(s.format); res < 0)
			ReportFFmpegError("av_write_trailer() failed: ", res);
	}

	// A start that failed early may have no format context, or one whose file was never opened.
	if (s.format && s.format->pb)
	{
		if (const int res = ffmpeg.avio_closep(&s.format->pb); res < 0)
			ReportFFmpegError("avio_closep() failed: ", res);
	}
	// A start that failed after creating its file leaves no file behind.
	if (!wasCapturing && s.fileCreated)
		FileSystem::RemoveFile(s.outputPath);
	// Runs after the file is closed, since the open file is reached through the format context
	// freed here.
	FreeCaptureObjects();
	s.fileCreated = false;
	// The path is cleared only now because the message and the file removal above need it.
	s.outputPath.clear();
	s.encodingError = false;

	if (wasCapturing)
		ReleaseFFmpeg();
}

bool GSCapture::IsRecording()
{
	// Read without the mutex, so the caller never waits for it, but a start or stop on another
	// thread can change the answer at once.
	return capture.capturing;
}

bool GSCapture::RecordsVideo()
{
	// This becomes true during set-up, slightly before IsRecording does, and false again when the
	// capture's objects are freed.
	return capture.recordsVideo;
}

GSSize GSCapture::FrameSize()
{
	std::lock_guard lock(capture.mutex);
	// The size after rounding up to 8, which can be larger than the one passed to BeginRecording.
	// Stopping does not reset it.
	return {capture.width, capture.height};
}

InlineSmallString<64> GSCapture::ElapsedTimeText()
{
	CaptureState& s = capture;
	InlineSmallString<64> text;
	std::lock_guard lock(s.mutex);
	int64_t seconds;
	// Video frames are the clock when there is a video stream, and audio samples otherwise. With
	// neither, the text stays empty.
	if (s.videoStream)
		seconds = static_cast<int64_t>(s.videoCodec->time_base.num) * s.nextVideoFrame / s.videoCodec->time_base.den;
	else if (s.audioStream)
		seconds = static_cast<int64_t>(s.audioCodec->time_base.num) * s.nextAudioSample / s.audioCodec->time_base.den;
	else
		return text;
	// At a time base of 1/60, 223500 frames make 3725 seconds, shown as 01:02:05.
	text.AppendFormatted("{:02d}:{:02d}:{:02d}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
	return text;
}

std::string GSCapture::NextPartFileName()
{
	std::lock_guard lock(capture.mutex);
	// Without a running capture there is no current file to continue, so the name is empty.
	if (!capture.capturing)
		return {};
	return Internal::NextPartPath(capture.outputPath);
}

std::string GSCapture::Internal::NextPartPath(std::string_view path)
{
	std::string_view title = Path::FileTitleOf(path);
	const std::string_view extension = Path::ExtensionOf(path);
	// Numbering starts at 2 because the first file has no marker: "clip.mp4" is followed by
	// "clip_part002.mp4", and that by "clip_part003.mp4".
	int64_t part = 2;
	constexpr std::string_view Marker = "_part";
	if (title.size() >= Marker.size())
	{
		// The last marker counts, so a title that contains "_part" earlier keeps that text.
		const size_t pos = title.rfind(Marker);
		const std::string_view digits = (pos == std::string_view::npos) ? std::string_view() : title.substr(pos + Marker.size());
		// Also true when nothing follows the marker, so "clip_part" loses its marker and becomes
		// "clip_part002". With "clip_partA" the title is kept whole and gives
		// "clip_partA_part002".
		const bool onlyDigits = digits.find_first_not_of("0123456789") == std::string_view::npos;
		if (pos != std::string_view::npos && onlyDigits)
		{
			title = title.substr(0, pos);
			int64_t value = 0;
			const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
			// 64-bit, so that part 2147483647 is followed by 2147483648 rather than overflowing.
			if (!digits.empty() && ec == std::errc() && value <= INT32_MAX)
				part = value + 1;
		}
	}
	return Path::InSameDirectory(path, fmt::format("{}{}{:03d}.{}", title, Marker, part, extension));
}

Threading::ThreadRef GSCapture::GetEncoderThread()
{
	// The reference is copied under the mutex, as a start or stop may be changing it.
	std::lock_guard lock(capture.mutex);
	return capture.encoderRef;
}

std::string GSCapture::CaptureKindText(bool hasVideo, bool hasAudio)
{
	// The callers pass the enabled options when starting but the streams that really exist when
	// stopping, so later option changes do not alter the closing message.
	if (!hasVideo)
		return Host::TranslatedCopy("GSCapture", "capturing audio");
	return Host::TranslatedCopy("GSCapture", hasAudio ? "capturing audio and video" : "capturing video");
}
