// kvex-gs-run: replays a GS dump through the graphics library's exports, as the game's runner
// would drive them, and writes the frames asked for as PNG files.
//
//   kvex-gs-run [--library PATH] [--renderer auto|vulkan|opengl|software] [--frames A-B]
//               [--loops N] [--upscale X] DUMP OUTDIR
//
// Exit status: 0 when every frame asked for was written, 1 when some were not (they are named),
// 2 for a usage, library or dump error (one line on standard error).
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
	// Frame files carry five digits.
	constexpr std::uint32_t kMaxFrame = 99999;

	struct Options
	{
		std::string library;
		std::uint32_t renderer = KVEXGS_RENDERER_AUTO;
		std::optional<std::pair<std::uint32_t, std::uint32_t>> frames;
		std::int32_t loops = 1;
		float upscale = 1.0f;
		std::string dump;
		std::string outDir;
	};

	int Usage(const char* problem)
	{
		std::fprintf(stderr, "kvex-gs-run: %s\n", problem);
		std::fprintf(stderr, "usage: kvex-gs-run [--library PATH] [--renderer auto|vulkan|opengl|software] [--frames A-B] "
							 "[--loops N] [--upscale X] DUMP OUTDIR\n");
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
	std::optional<Options> Parse(int argc, char** argv, const char** problem)
	{
		Options options;
		std::vector<std::string_view> positional;
		for (int i = 1; i < argc; i++)
		{
			const std::string_view arg = argv[i];
			if (!arg.starts_with("--"))
			{
				positional.push_back(arg);
				continue;
			}
			if (i + 1 >= argc)
			{
				*problem = "an option lacks its value";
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
			else
			{
				*problem = "unknown option";
				return std::nullopt;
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
} // namespace

int main(int argc, char** argv)
{
	const char* problem = "";
	const std::optional<Options> parsed = Parse(argc, argv, &problem);
	if (!parsed)
		return Usage(problem);
	const Options& options = *parsed;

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
	params.osd = 0;
	params.vsync = 0;
	params.data_folder = dataFolder.c_str();
	params.serial = serial.c_str();
	if (!exports.open(&params))
	{
		std::fprintf(stderr, "kvex-gs-run: %s did not open (its log is under %s)\n", options.library.c_str(), dataFolder.c_str());
		return kFailed;
	}

	const std::uint32_t first = options.frames ? options.frames->first : 0;
	const std::uint32_t last = options.frames ? options.frames->second : (dumpFrames > 0 ? std::min(dumpFrames - 1, kMaxFrame) : 0);
	const bool anyFrames = options.frames || dumpFrames > 0;
	ExportsMachine machine(exports, anyFrames ? options.outDir : std::string(), first, last);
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

	int status = kAllWritten;
	if (anyFrames)
	{
		for (std::uint32_t frame = first; frame <= last; frame++)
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
	}
	return status;
}
