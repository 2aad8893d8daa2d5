/*
 * Binds the FFmpeg libraries at run time and answers the codec and pixel-format queries. Binding
 * loads each module in table order, then fills the shared pointer table through the entry-point
 * macro list; one failure undoes the whole binding. The binding mutex guards the modules, the
 * folder and the bound flag. Queries bind on demand and leave the libraries loaded, while
 * ReleaseFFmpeg unloads them whoever bound them.
 */
#include "core/GS/Capture/GSCaptureFFmpeg.h"

#include "common/LoadableModule.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "core/Config/TranslationCache.h"
#include "core/GS/Capture/GSCapture.h"
#include "core/Host.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

GSCaptureFFmpegApi GSCapture::ffmpeg;

namespace
{
	struct LibraryVersion
	{
		const char* base;
		int major;
	};

	// Debian 12's FFmpeg 5.1, by GSCaptureLibrary.
	constexpr std::array<LibraryVersion, static_cast<size_t>(GSCaptureLibrary::Count)> Libraries = {{
		{"avutil", 57},
		{"avcodec", 59},
		{"avformat", 59},
		{"swscale", 6},
		{"swresample", 4},
	}};

	constexpr int MajorOf(GSCaptureLibrary library)
	{
		return Libraries[static_cast<size_t>(library)].major;
	}

	// Guards the three variables below and every change to the pointer table. It is not recursive,
	// so code that already holds it calls BindLocked or UnbindFFmpeg, never BindFFmpeg or
	// ReleaseFFmpeg.
	std::mutex s_bindingMutex;
	bool s_bound = false;
	std::string s_libraryFolder;
	std::array<LoadableModule, static_cast<size_t>(GSCaptureLibrary::Count)> s_modules;

	LoadableModule& ModuleOf(GSCaptureLibrary library)
	{
		return s_modules[static_cast<size_t>(library)];
	}

	// Binding mutex held.
	bool BindLocked()
	{
		if (s_bound)
			return true;

		bool ok = true;
		for (size_t i = 0; ok && i < Libraries.size(); i++)
		{
			// The major version is part of the name because the code reads FFmpeg structs
			// directly, with the layouts of the headers it was compiled against.
			std::string name = LoadableModule::VersionedFileName(Libraries[i].base, Libraries[i].major, -1);
			if (!s_libraryFolder.empty())
				name = Path::JoinPath(s_libraryFolder, name);
			ok = s_modules[i].LoadFromFile(name);
		}

		using namespace GSCapture;
// Each expansion tests ok first, so the first missing symbol skips all later lookups. The decltype
// cast gives each pointer the signature declared in the FFmpeg headers.
#define GS_CAPTURE_LOOKUP_REQUIRED(library, name) \
	if (ok) \
	{ \
		ffmpeg.name = reinterpret_cast<decltype(ffmpeg.name)>(ModuleOf(GSCaptureLibrary::library).LookupSymbol(#name)); \
		ok = (ffmpeg.name != nullptr); \
	}
// A missing optional symbol leaves its pointer null and ok unchanged, so callers must test the
// pointer before use.
#define GS_CAPTURE_LOOKUP_OPTIONAL(library, name, type) \
	if (ok) \
		ffmpeg.name = reinterpret_cast<type>(ModuleOf(GSCaptureLibrary::library).LookupSymbol(#name));
		GS_CAPTURE_FFMPEG_ENTRY_POINTS(GS_CAPTURE_LOOKUP_REQUIRED, GS_CAPTURE_LOOKUP_OPTIONAL)
#undef GS_CAPTURE_LOOKUP_REQUIRED
#undef GS_CAPTURE_LOOKUP_OPTIONAL

		if (!ok)
		{
			// Some modules may be loaded and some pointers set by now. Clearing both while s_bound
			// is still false lets the next call try again from the start.
			UnbindFFmpeg();
			return false;
		}
		s_bound = true;
		return true;
	}

	void ReportBindingFailure()
	{
		const std::string title = Host::TranslatedCopy("GSCapture", "Failed to load FFmpeg");
		// The arguments below follow the order of the placeholders, avcodec first, not the order
		// of the table. A translation has to keep five placeholders.
		const std::string_view message = Host::TranslatedView("GSCapture",
			"You may be missing one or more files, or are using the incorrect version. This build of OLVIX requires:\n"
			"  libavcodec: {}\n  libavformat: {}\n  libavutil: {}\n  libswscale: {}\n  libswresample: {}\n\n"
			"Please see our official documentation for more information.");
		Host::ReportErrorAsync(title,
			fmt::format(fmt::runtime(message), MajorOf(GSCaptureLibrary::Avcodec), MajorOf(GSCaptureLibrary::Avformat),
				MajorOf(GSCaptureLibrary::Avutil), MajorOf(GSCaptureLibrary::Swscale), MajorOf(GSCaptureLibrary::Swresample)));
	}

	// The two lists an encoder declares, through avcodec_get_supported_config where it exists.
	const int* SupportedConfig(const AVCodec* codec, int config, const void* declared)
	{
		if (GSCapture::ffmpeg.avcodec_get_supported_config)
		{
			const void* list = nullptr;
			// A failed query and a list left unset both return null, which callers treat as no
			// declared list.
			if (GSCapture::ffmpeg.avcodec_get_supported_config(nullptr, codec, config, 0, &list, nullptr) != 0)
				return nullptr;
			return static_cast<const int*>(list);
		}
		return static_cast<const int*>(declared);
	}
} // namespace

// The count includes the optional entry, so a change to the macro list must change it too. It also
// rules out padding, which the byte comparison in AllEntryPointsNull relies on.
static_assert(sizeof(GSCaptureFFmpegApi) == 60 * sizeof(void*), "one pointer per entry point");

bool GSCapture::BindFFmpeg(bool reportFailure)
{
	bool bound;
	{
		std::lock_guard lock(s_bindingMutex);
		bound = BindLocked();
	}
	// Reported after the lock is released, so the host is never called with the binding mutex
	// held.
	if (!bound && reportFailure)
		ReportBindingFailure();
	return bound;
}

void GSCapture::UnbindFFmpeg()
{
	// Pointers go first, so none is left aimed into an unloaded library.
	ffmpeg = {};
	for (GSCaptureLibrary library : {GSCaptureLibrary::Swresample, GSCaptureLibrary::Swscale, GSCaptureLibrary::Avutil,
			 GSCaptureLibrary::Avformat, GSCaptureLibrary::Avcodec})
		ModuleOf(library).Unload();
}

void GSCapture::ReleaseFFmpeg()
{
	std::lock_guard lock(s_bindingMutex);
	// The flag is not a use count: one release undoes any number of BindFFmpeg calls, and a second
	// release does nothing.
	if (!s_bound)
		return;
	s_bound = false;
	UnbindFFmpeg();
}

const int* GSCapture::SupportedPixelFormats(const AVCodec* codec)
{
	// The enum list is read through an int pointer, which needs elements of the same size.
	static_assert(sizeof(AVPixelFormat) == sizeof(int));
	return SupportedConfig(codec, SupportedConfigPixelFormat, codec->pix_fmts);
}

const int* GSCapture::SupportedSampleFormats(const AVCodec* codec)
{
	static_assert(sizeof(AVSampleFormat) == sizeof(int));
	return SupportedConfig(codec, SupportedConfigSampleFormat, codec->sample_fmts);
}

GSCapture::CodecList GSCapture::GetCodecListForContainer(const char* container, MediaType type)
{
	CodecList list;
	// Held for the whole query, so that the end of a capture cannot unload the libraries under it.
	std::lock_guard lock(s_bindingMutex);
	if (!BindLocked())
		return list;

	// FFmpeg picks the container from the extension alone: "mkv" becomes "video.mkv", and no such
	// file is opened.
	const std::string fileName = fmt::format("video.{}", container ? container : "mp4");
	const AVOutputFormat* format = ffmpeg.av_guess_format(nullptr, fileName.c_str(), nullptr);
	if (!format)
	{
		Logging::InfoErrorPrintf("(GetCodecListForContainer) av_guess_format() failed");
		return list;
	}

	const AVMediaType mediaType = (type == MediaType::Video) ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
	void* iterator = nullptr;
	while (const AVCodec* codec = ffmpeg.av_codec_iterate(&iterator))
	{
		// The library's way of saying that it cannot tell (a negative answer) counts as yes.
		if (codec->type != mediaType || !ffmpeg.avcodec_find_encoder(codec->id) ||
			!ffmpeg.avcodec_find_encoder_by_name(codec->name) ||
			ffmpeg.avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0)
			continue;

		// The iteration also yields decoders, and one that shares its name with an encoder, such
		// as "flac", passes the tests above. Without this check it would be listed twice.
		bool listed = false;
		for (const CodecName& entry : list)
			listed = listed || entry.first == codec->name;
		if (!listed)
			list.emplace_back(codec->name, codec->long_name ? codec->long_name : codec->name);
	}
	return list;
}

GSCapture::CodecList GSCapture::ListVideoCodecs(const char* container)
{
	return GetCodecListForContainer(container, MediaType::Video);
}

GSCapture::CodecList GSCapture::ListAudioCodecs(const char* container)
{
	return GetCodecListForContainer(container, MediaType::Audio);
}

GSCapture::FormatList GSCapture::GetVideoFormatList(const char* codecName)
{
	FormatList list;
	std::lock_guard lock(s_bindingMutex);
	if (!BindLocked())
		return list;

	// A null name takes the same path as an unknown encoder: logged, with an empty list returned.
	const AVCodec* codec = codecName ? ffmpeg.avcodec_find_encoder_by_name(codecName) : nullptr;
	if (!codec)
	{
		Logging::InfoErrorPrintf("(GetVideoFormatList) avcodec_find_encoder_by_name() failed");
		return list;
	}

	const int* formats = SupportedPixelFormats(codec);
	if (!formats)
	{
		Logging::InfoErrorPrintf("(GetVideoFormatList) v_codec has no pixel format list.");
		return list;
	}
	for (; *formats != AV_PIX_FMT_NONE; formats++)
	{
		const char* name = ffmpeg.av_get_pix_fmt_name(static_cast<AVPixelFormat>(*formats));
		// A std::string cannot be built from null, so a format without a name keeps its number and
		// gets an empty name.
		list.emplace_back(*formats, name ? name : "");
	}
	return list;
}

void GSCapture::Internal::SetLibraryFolder(std::string folder)
{
	// Takes effect at the next binding; libraries already bound stay as they are.
	std::lock_guard lock(s_bindingMutex);
	s_libraryFolder = std::move(folder);
}

int GSCapture::Internal::LoadedLibraryCount()
{
	std::lock_guard lock(s_bindingMutex);
	int count = 0;
	// Asks the modules themselves rather than s_bound, so leftovers of a failed binding would show
	// up here.
	for (const LoadableModule& module : s_modules)
		count += module.IsLoaded() ? 1 : 0;
	return count;
}

bool GSCapture::Internal::AllEntryPointsNull()
{
	std::lock_guard lock(s_bindingMutex);
	std::array<unsigned char, sizeof(GSCaptureFFmpegApi)> zero{};
	return std::memcmp(&ffmpeg, zero.data(), zero.size()) == 0;
}
