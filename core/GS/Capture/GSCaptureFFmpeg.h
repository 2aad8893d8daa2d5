#pragma once

// The FFmpeg entry points of the video capture. FFmpeg is not linked: its five libraries are
// loaded by name when a capture starts or a codec query runs, so the library runs without them.
// Only the capture's own sources include this header; the FFmpeg headers give the types and the
// struct layouts of Debian's FFmpeg 5.1, never a symbol to link.

#include <cstdint>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// avcodec_get_supported_config came after avcodec 59; it is bound when the library has it, and
// the encoder's own pix_fmts and sample_fmts lists answer otherwise.
using GSCaptureGetSupportedConfig = int (*)(const AVCodecContext* context, const AVCodec* codec, int config,
	unsigned flags, const void** configs, int* count);

// The libraries in loading order.
enum class GSCaptureLibrary : uint8_t
{
	Avutil,
	Avcodec,
	Avformat,
	Swscale,
	Swresample,
	Count,
};

// Every entry point, in lookup order, with its library. REQUIRED(library, name) entries have the
// type of the declaration in the FFmpeg headers; OPTIONAL(library, name, type) ones may be absent.
#define GS_CAPTURE_FFMPEG_ENTRY_POINTS(REQUIRED, OPTIONAL) \
	REQUIRED(Avcodec, avcodec_find_encoder_by_name) \
	REQUIRED(Avcodec, avcodec_find_encoder) \
	REQUIRED(Avcodec, avcodec_alloc_context3) \
	REQUIRED(Avcodec, avcodec_open2) \
	REQUIRED(Avcodec, avcodec_free_context) \
	REQUIRED(Avcodec, avcodec_send_frame) \
	REQUIRED(Avcodec, avcodec_receive_packet) \
	REQUIRED(Avcodec, avcodec_parameters_from_context) \
	REQUIRED(Avcodec, avcodec_get_hw_config) \
	OPTIONAL(Avcodec, avcodec_get_supported_config, GSCaptureGetSupportedConfig) \
	REQUIRED(Avcodec, av_codec_iterate) \
	REQUIRED(Avcodec, av_packet_alloc) \
	REQUIRED(Avcodec, av_packet_free) \
	REQUIRED(Avcodec, av_packet_rescale_ts) \
	REQUIRED(Avcodec, av_packet_unref) \
	REQUIRED(Avformat, avformat_alloc_output_context2) \
	REQUIRED(Avformat, avformat_new_stream) \
	REQUIRED(Avformat, avformat_write_header) \
	REQUIRED(Avformat, av_guess_format) \
	REQUIRED(Avformat, av_interleaved_write_frame) \
	REQUIRED(Avformat, av_write_trailer) \
	REQUIRED(Avformat, avformat_free_context) \
	REQUIRED(Avformat, avformat_query_codec) \
	REQUIRED(Avformat, avio_open) \
	REQUIRED(Avformat, avio_closep) \
	REQUIRED(Avutil, av_channel_layout_default) \
	REQUIRED(Avutil, av_channel_layout_copy) \
	REQUIRED(Avutil, av_opt_set_chlayout) \
	REQUIRED(Avutil, av_frame_alloc) \
	REQUIRED(Avutil, av_frame_get_buffer) \
	REQUIRED(Avutil, av_frame_free) \
	REQUIRED(Avutil, av_frame_make_writable) \
	REQUIRED(Avutil, av_strerror) \
	REQUIRED(Avutil, av_reduce) \
	REQUIRED(Avutil, av_dict_parse_string) \
	REQUIRED(Avutil, av_dict_get) \
	REQUIRED(Avutil, av_dict_free) \
	REQUIRED(Avutil, av_opt_set_int) \
	REQUIRED(Avutil, av_opt_set_sample_fmt) \
	REQUIRED(Avutil, av_compare_ts) \
	REQUIRED(Avutil, av_get_bytes_per_sample) \
	REQUIRED(Avutil, av_sample_fmt_is_planar) \
	REQUIRED(Avutil, av_d2q) \
	REQUIRED(Avutil, av_hwdevice_get_type_name) \
	REQUIRED(Avutil, av_hwdevice_ctx_create) \
	REQUIRED(Avutil, av_hwframe_ctx_alloc) \
	REQUIRED(Avutil, av_hwframe_ctx_init) \
	REQUIRED(Avutil, av_hwframe_transfer_data) \
	REQUIRED(Avutil, av_hwframe_get_buffer) \
	REQUIRED(Avutil, av_buffer_ref) \
	REQUIRED(Avutil, av_buffer_unref) \
	REQUIRED(Avutil, av_get_pix_fmt_name) \
	REQUIRED(Swscale, sws_getCachedContext) \
	REQUIRED(Swscale, sws_scale) \
	REQUIRED(Swscale, sws_freeContext) \
	REQUIRED(Swresample, swr_alloc) \
	REQUIRED(Swresample, swr_init) \
	REQUIRED(Swresample, swr_free) \
	REQUIRED(Swresample, swr_convert) \
	REQUIRED(Swresample, swr_next_pts)

// One pointer per entry point, named as the function; all null while unbound. The capture and its
// encoder thread read them without a lock: a capture binds before it starts and unbinds only
// after its encoder thread has been joined, and a codec query holds the binding mutex.
struct GSCaptureFFmpegApi
{
#define GS_CAPTURE_REQUIRED_POINTER(library, name) decltype(&::name) name = nullptr;
#define GS_CAPTURE_OPTIONAL_POINTER(library, name, type) type name = nullptr;
	GS_CAPTURE_FFMPEG_ENTRY_POINTS(GS_CAPTURE_REQUIRED_POINTER, GS_CAPTURE_OPTIONAL_POINTER)
#undef GS_CAPTURE_REQUIRED_POINTER
#undef GS_CAPTURE_OPTIONAL_POINTER
};

namespace GSCapture
{
	// FFmpeg's public enumeration values that the capture relies on.
	inline constexpr int PixelFormatNV12 = AV_PIX_FMT_NV12; // 23, the preferred video format
	inline constexpr int PixelFormatRGBA = AV_PIX_FMT_RGBA; // 26, the layout of the read-back frames
	inline constexpr int PixelFormatVAAPI = AV_PIX_FMT_VAAPI; // 44
	inline constexpr int SupportedConfigPixelFormat = 0;
	inline constexpr int SupportedConfigSampleFormat = 3;

	// The bound entry points.
	extern GSCaptureFFmpegApi ffmpeg;

	// Sets every pointer to null and unloads the libraries. The caller holds the binding mutex and
	// keeps the bound flag right: this is the undoing of a binding, not a request.
	void UnbindFFmpeg();

	// The end of a capture: under the binding mutex, clears the bound flag and unbinds when bound.
	void ReleaseFFmpeg();

	// What the encoder accepts, terminated by -1; null when it does not say.
	const int* SupportedPixelFormats(const AVCodec* codec);
	const int* SupportedSampleFormats(const AVCodec* codec);

	namespace Internal
	{
		// The folder the libraries are loaded from; empty (the default) searches the system's
		// library path. Tests point it at a folder that lacks a library or holds a stand-in.
		void SetLibraryFolder(std::string folder);
		// How many of the five libraries are loaded now.
		int LoadedLibraryCount();
		// Whether every entry point is null.
		bool AllEntryPointsNull();
	} // namespace Internal
} // namespace GSCapture
