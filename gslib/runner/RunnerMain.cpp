// kvex-gs-run: replays a GS dump through the graphics library's exports, as the game's runner
// would drive them, and writes the frames asked for as PNG files. --help lists the options and
// the exit statuses.
//
// The dump reader and the replayer are linked into this program beside a library that carries a
// core of its own: that is safe only because the library exports nothing but its interface.

#include "ExportsMachine.h"
#include "LibraryExports.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/Dump/GSDumpReplayer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace
{
	constexpr int kAllWritten = 0;
	constexpr int kSomeMissing = 1;
	constexpr int kFailed = 2;
	constexpr int kCutShort = 3;
	// Frame files carry five digits.
	constexpr std::uint32_t kMaxFrame = 99999;

	constexpr const char* kUsage = "usage: kvex-gs-run [--library PATH] [--renderer auto|vulkan|opengl|software] [--frames A-B] "
								   "[--loops N] [--upscale X] [--osd] [--verbose] DUMP OUTDIR\n";
	constexpr const char* kHelp =
		"Replays a GS dump (.gs, .gs.xz or .gs.zst) through the graphics library and writes each frame\n"
		"(one per vertical sync) as OUTDIR/frame_NNNNN.png; the library's data folder is OUTDIR/gs-data.\n"
		"The library opens a window: run it under an X server, or as xvfb-run -a kvex-gs-run ...\n"
		"\n"
		"  --library PATH     the library to load (default: libkvex-gs.so beside this program)\n"
		"  --renderer NAME    auto (default: Vulkan, else OpenGL, else software), vulkan, opengl or software\n"
		"  --frames A-B       write frames A to B only (from 0; frames go on counting across passes)\n"
		"  --loops N          replay the dump N times (default 1)\n"
		"  --upscale X        internal resolution multiplier, above 0 and at most 16 (default 1)\n"
		"  --osd              the on-screen statistics and messages, in the window\n"
		"  --verbose          also say what the replay passes over\n"
		"  --help             this text\n"
		"\n"
		"Exit status: 0 every frame asked for was written; 1 some were not (named on standard error);\n"
		"2 bad arguments, or a dump or library that cannot be used (one line on standard error);\n"
		"3 replayed, but the dump was cut short (its end is missing).\n";

	struct Options
	{
		std::string library;
		std::uint32_t renderer = KVEXGS_RENDERER_AUTO;
		std::optional<std::pair<std::uint32_t, std::uint32_t>> frames;
		std::int32_t loops = 1;
		float upscale = 1.0f;
		bool osd = false;
		bool verbose = false;
		bool help = false;
		std::string dump;
		std::string outDir;
	};

	int Usage(const std::string& problem)
	{
		std::fprintf(stderr, "kvex-gs-run: %s\n", problem.c_str());
		std::fputs(kUsage, stderr);
		return kFailed;
	}

	template <typename T>
	bool ParseNumber(std::string_view text, T& value)
	{
		const char* end = text.data() + text.size();
		const auto result = std::from_chars(text.data(), end, value);
		return result.ec == std::errc() && result.ptr == end && !text.empty();
	}

	// The options, or the usage message's problem.
	std::optional<Options> Parse(int argc, char** argv, std::string* problem)
	{
		Options options;
		std::vector<std::string_view> positional;
		for (int i = 1; i < argc; i++)
		{
			const std::string_view arg = argv[i];
			if (!arg.starts_with("-") || arg == "-")
			{
				positional.push_back(arg);
				continue;
			}
			if (arg == "--help" || arg == "-h")
			{
				options.help = true;
				return options;
			}
			if (arg == "--osd" || arg == "--verbose")
			{
				(arg == "--osd" ? options.osd : options.verbose) = true;
				continue;
			}
			const bool known = arg == "--library" || arg == "--renderer" || arg == "--frames" || arg == "--loops" || arg == "--upscale";
			if (!known)
			{
				*problem = fmt::format("unknown option {}", arg);
				return std::nullopt;
			}
			if (i + 1 >= argc)
			{
				*problem = fmt::format("{} lacks its value", arg);
				return std::nullopt;
			}
			const std::string_view value = argv[++i];
			if (arg == "--library")
			{
				options.library = value;
			}
			else if (arg == "--renderer")
			{
				if (value == "auto")
					options.renderer = KVEXGS_RENDERER_AUTO;
				else if (value == "vulkan")
					options.renderer = KVEXGS_RENDERER_VULKAN;
				else if (value == "opengl")
					options.renderer = KVEXGS_RENDERER_OPENGL;
				else if (value == "software")
					options.renderer = KVEXGS_RENDERER_SOFTWARE;
				else
				{
					*problem = "--renderer takes auto, vulkan, opengl or software";
					return std::nullopt;
				}
			}
			else if (arg == "--frames")
			{
				const size_t dash = value.find('-');
				std::uint32_t first = 0;
				std::uint32_t last = 0;
				if (dash == std::string_view::npos || !ParseNumber(value.substr(0, dash), first) ||
					!ParseNumber(value.substr(dash + 1), last) || last < first || last > kMaxFrame)
				{
					*problem = "--frames takes A-B with A at most B and B at most 99999";
					return std::nullopt;
				}
				options.frames = std::make_pair(first, last);
			}
			else if (arg == "--loops")
			{
				if (!ParseNumber(value, options.loops) || options.loops < 1)
				{
					*problem = "--loops takes a count of at least 1";
					return std::nullopt;
				}
			}
			else if (arg == "--upscale")
			{
				if (!ParseNumber(value, options.upscale) || !(options.upscale > 0.0f) || options.upscale > 16.0f)
				{
					*problem = "--upscale takes a multiplier above 0 and at most 16";
					return std::nullopt;
				}
			}
		}
		if (positional.size() != 2)
		{
			*problem = positional.size() < 2 ? "DUMP and OUTDIR are needed" : "too many arguments";
			return std::nullopt;
		}
		options.dump = positional[0];
		options.outDir = positional[1];
		if (options.library.empty())
			options.library = Path::JoinPath(Path::DirectoryOf(FileSystem::ExecutablePath()), "libkvex-gs.so");
		return options;
	}

	std::uint32_t CountVSyncs(const GSDumpFile& dump)
	{
		std::uint32_t count = 0;
		for (const GSDumpPacket& packet : dump.GetPackets())
			count += packet.id == static_cast<std::uint8_t>(GSDumpFormat::PacketType::VSync);
		return count;
	}

	std::string FrameSpan(std::uint32_t first, std::uint32_t last)
	{
		return first == last ? fmt::format("frame {}", first) : fmt::format("frames {}-{}", first, last);
	}

	// The library's log, when it kept one.
	bool HasLog(const std::string& dataFolder)
	{
		const std::string log = Path::JoinPath(dataFolder, "logs/kvex-gs.log");
		return FileSystem::FileSizeOfPath(log) > 0;
	}
} // namespace

int main(int argc, char** argv)
{
	std::string problem;
	const std::optional<Options> parsed = Parse(argc, argv, &problem);
	if (!parsed)
		return Usage(problem);
	const Options& options = *parsed;
	if (options.help)
	{
		std::fputs(kUsage, stdout);
		std::fputs(kHelp, stdout);
		return kAllWritten;
	}

	// The dump first: a dump that cannot be read never opens the library.
	Error error;
	std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByExtension(options.dump, &error);
	if (!dump || !dump->ParseAll(&error))
	{
		std::fprintf(stderr, "kvex-gs-run: cannot read %s: %s\n", options.dump.c_str(), error.GetDescription().c_str());
		return kFailed;
	}
	if (dump->GetPackets().empty())
	{
		std::fprintf(stderr, "kvex-gs-run: cannot read %s: the dump holds no packets\n", options.dump.c_str());
		return kFailed;
	}
	const std::uint32_t dumpFrames = CountVSyncs(*dump);
	if (dumpFrames == 0)
	{
		std::fprintf(stderr, "kvex-gs-run: cannot replay %s: the dump holds no vertical sync, so it has no frame to write\n",
			options.dump.c_str());
		return kFailed;
	}
	const bool cutShort = !dump->CutShortNote().empty();
	if (cutShort)
	{
		std::fprintf(stderr, "kvex-gs-run: %s was cut short: %s; what comes before is replayed\n", options.dump.c_str(),
			dump->CutShortNote().c_str());
	}

	// Frames are numbered on across passes, so no pass writes over another's.
	const std::uint64_t totalFrames = static_cast<std::uint64_t>(dumpFrames) * static_cast<std::uint64_t>(options.loops);
	const std::uint32_t lastFrame = static_cast<std::uint32_t>(std::min<std::uint64_t>(totalFrames - 1, kMaxFrame));
	const std::uint32_t first = options.frames ? options.frames->first : 0;
	const std::uint32_t last = options.frames ? options.frames->second : lastFrame;
	const std::string framesHeld = fmt::format("{} {} frame{} ({})", options.loops > 1 ? "the replay has" : "the dump has",
		totalFrames, totalFrames == 1 ? "" : "s", FrameSpan(0, static_cast<std::uint32_t>(std::min<std::uint64_t>(totalFrames - 1, UINT32_MAX))));
	if (first > lastFrame)
	{
		std::fprintf(stderr, "kvex-gs-run: --frames %u-%u asks for no frame %s holds: %s\n", first, last,
			options.loops > 1 ? "the replay" : "the dump", framesHeld.c_str());
		return kFailed;
	}
	const bool pastTheEnd = last > lastFrame;
	if (pastTheEnd)
	{
		std::fprintf(stderr, "kvex-gs-run: %s: %s of --frames %u-%u cannot be written\n", framesHeld.c_str(),
			FrameSpan(lastFrame + 1, last).c_str(), first, last);
	}
	const std::string serial = dump->GetSerial();

	LibraryExports exports;
	std::string reason;
	std::string missing;
	if (!exports.Load(options.library, &reason, &missing))
	{
		if (!missing.empty())
			std::fprintf(stderr, "kvex-gs-run: %s lacks %s\n", options.library.c_str(), missing.c_str());
		else
			std::fprintf(stderr, "kvex-gs-run: cannot load %s: %s\n", options.library.c_str(), reason.c_str());
		return kFailed;
	}

	const std::string dataFolder = Path::JoinPath(options.outDir, "gs-data");
	if (!FileSystem::MakeDirectoryTree(dataFolder, true, &error))
	{
		std::fprintf(stderr, "kvex-gs-run: cannot make %s: %s\n", dataFolder.c_str(), error.GetDescription().c_str());
		return kFailed;
	}

	KvexGsParams params = {};
	params.size = sizeof(params);
	params.renderer = options.renderer;
	params.upscale = options.upscale;
	params.osd = options.osd ? 1 : 0;
	params.vsync = 0;
	params.data_folder = dataFolder.c_str();
	params.serial = serial.c_str();
	if (!exports.open(&params))
	{
		// The library says why on its own "[kvex-gs]" line, and in its log when it keeps one.
		if (HasLog(dataFolder))
			std::fprintf(stderr, "kvex-gs-run: %s did not open (its reason is above and in %s/logs/kvex-gs.log)\n",
				options.library.c_str(), dataFolder.c_str());
		else
			std::fprintf(stderr, "kvex-gs-run: %s did not open (its reason is above)\n", options.library.c_str());
		return kFailed;
	}

	ExportsMachine machine(exports, options.outDir, first, std::min(last, lastFrame), options.verbose);
	GSDumpReplayer::SetMachine(machine.Table());
	if (!GSDumpReplayer::Load(std::move(dump), options.dump, &error))
	{
		exports.close();
		std::fprintf(stderr, "kvex-gs-run: cannot read %s: %s\n", options.dump.c_str(), error.GetDescription().c_str());
		return kFailed;
	}
	GSDumpReplayer::SetRepeatCount(options.loops);
	GSDumpReplayer::Reset();
	GSDumpReplayer::Execute();
	GSDumpReplayer::StopReplay();
	GSDumpReplayer::SetMachine({});
	if (machine.FifoReads() > 0)
	{
		std::fprintf(stderr, "kvex-gs-run: %llu FIFO reads skipped: the library has no export for them\n",
			static_cast<unsigned long long>(machine.FifoReads()));
	}

	// Screenshots are written on their own threads; close waits for them.
	exports.close();

	int status = pastTheEnd ? kSomeMissing : kAllWritten;
	for (std::uint32_t frame = first; frame <= std::min(last, lastFrame); frame++)
	{
		const std::string path = machine.FramePath(frame);
		if (FileSystem::IsFile(path))
		{
			std::printf("%s\n", path.c_str());
		}
		else
		{
			std::fprintf(stderr, "kvex-gs-run: frame %u was not written (%s)\n", frame, path.c_str());
			status = kSomeMissing;
		}
	}
	return cutShort ? kCutShort : status;
}
