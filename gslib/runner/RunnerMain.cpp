// kvex-gs-run: replays a GS dump through the graphics library's exports, as the game's runner
// would drive them, and writes the frames asked for as PNG files. --help lists the options and
// the exit statuses.
//
// The dump reader, the replayer and a GS to read the dump's starting state in are linked into
// this program beside a library that carries a core of its own: that is safe only because the
// library exports nothing but its interface.

#include "ExportsMachine.h"
#include "LibraryExports.h"
#include "RunnerOptions.h"
#include "StartingState.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/Dump/GSDumpReplayer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	constexpr int kAllWritten = 0;
	constexpr int kSomeMissing = 1;
	constexpr int kFailed = 2;
	constexpr int kCutShort = 3;

	int Usage(const std::string& problem)
	{
		std::fprintf(stderr, "kvex-gs-run: %s\n", problem.c_str());
		std::fputs(RunnerOptions::Usage, stderr);
		return kFailed;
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

	// Frame numbers as runs: "frames 0-3, 8, 10-11".
	std::string FrameList(const std::vector<std::uint32_t>& frames)
	{
		std::string text;
		for (std::size_t i = 0; i < frames.size();)
		{
			std::size_t end = i + 1;
			while (end < frames.size() && frames[end] == frames[end - 1] + 1)
				end++;
			if (!text.empty())
				text += ", ";
			text += frames[i] == frames[end - 1] ? fmt::format("{}", frames[i]) : fmt::format("{}-{}", frames[i], frames[end - 1]);
			i = end;
		}
		return (frames.size() == 1 ? "frame " : "frames ") + text;
	}

	// The library's log, when it kept one.
	bool HasLog(const std::string& dataFolder)
	{
		const std::string log = Path::JoinPath(dataFolder, "logs/kvex-gs.log");
		return FileSystem::FileSizeOfPath(log) > 0;
	}

	const char* SectionName(GSDumpFile::Section section)
	{
		switch (section)
		{
			case GSDumpFile::Section::Header: return "header";
			case GSDumpFile::Section::State: return "state";
			case GSDumpFile::Section::Registers: return "registers";
			default: return "packets";
		}
	}

	// What a dump that did not parse is, in a few words.
	std::string ParseProblem(const GSDumpFile& dump, const Error& error)
	{
		const GSDumpFile::Failure& failure = dump.ParseFailure();
		if (failure.cutShort && failure.at == 0)
			return "the file is empty";
		const bool beforeTheState = failure.section == GSDumpFile::Section::Header || failure.section == GSDumpFile::Section::State;
		if (beforeTheState && !dump.LeadingBytesFitADump() && failure.at >= 8)
			return "not a GS dump";
		if (failure.cutShort)
			return fmt::format("cut short in its {} at byte {}", SectionName(failure.section), failure.at);
		if (failure.unreadable)
		{
			if (dynamic_cast<const GSDumpRaw*>(&dump))
				return fmt::format("the file cannot be read at byte {}", failure.at);
			return fmt::format("its compressed data is damaged: unpacking stops after {} bytes, in its {}", failure.at,
				SectionName(failure.section));
		}
		if (failure.section == GSDumpFile::Section::Packets)
			return fmt::format("{} (in its packets at byte {})", error.GetDescription(), failure.at);
		return error.GetDescription();
	}

	// Frames named frame_NNNNN.png in the folder.
	std::vector<std::uint32_t> FramesIn(const std::string& folder)
	{
		std::vector<std::uint32_t> frames;
		std::error_code error;
		for (const auto& entry : std::filesystem::directory_iterator(folder, error))
		{
			const std::string name = entry.path().filename().string();
			std::uint32_t frame = 0;
			if (name.size() == 15 && name.starts_with("frame_") && name.ends_with(".png") &&
				RunnerOptions::ParseNumber(std::string_view(name).substr(6, 5), frame))
				frames.push_back(frame);
		}
		std::sort(frames.begin(), frames.end());
		return frames;
	}

	// Why a file cannot be written at path, by trying: the library writes frames on threads of
	// its own and says nothing of a failure. Empty when a file can be written there now.
	std::string WriteFailure(const std::string& path)
	{
		const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		if (fd < 0)
			return std::strerror(errno);
		// A frame takes a few pages; a full disk refuses the first.
		static const std::vector<char> page(4096, 0);
		int err = 0;
		if (::write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size()))
			err = errno != 0 ? errno : ENOSPC;
		else if (::fsync(fd) != 0)
			err = errno;
		::close(fd);
		::unlink(path.c_str());
		return err != 0 ? std::strerror(err) : std::string();
	}
} // namespace

int main(int argc, char** argv)
{
	std::string problem;
	const std::optional<RunnerOptions::Options> parsed = RunnerOptions::Parse(argc, argv, &problem);
	if (!parsed)
		return Usage(problem);
	RunnerOptions::Options options = *parsed;
	if (options.help)
	{
		std::fputs(RunnerOptions::Usage, stdout);
		std::fputs(RunnerOptions::Help, stdout);
		return kAllWritten;
	}
	if (options.library.empty())
		options.library = Path::JoinPath(Path::DirectoryOf(FileSystem::ExecutablePath()), "libkvex-gs.so");

	// The dump first: a dump that cannot be read never opens the library.
	Error error;
	std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenByContent(options.dump, &error);
	if (!dump)
	{
		std::fprintf(stderr, "kvex-gs-run: cannot read %s: %s\n", options.dump.c_str(), error.GetDescription().c_str());
		return kFailed;
	}
	if (!dump->ParseAll(&error))
	{
		std::fprintf(stderr, "kvex-gs-run: cannot read %s: %s\n", options.dump.c_str(), ParseProblem(*dump, error).c_str());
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
	// The replay starts from the dump's own state, or not at all: from a fresh GS its frames
	// would be wrong without a word.
	StartingState::Packets startingState;
	if (!StartingState::Prepare(dump->GetState(), startingState, &problem))
	{
		std::fprintf(stderr, "kvex-gs-run: cannot replay %s: %s\n", options.dump.c_str(), problem.c_str());
		return kFailed;
	}
	const bool cutShort = !dump->CutShortNote().empty();
	if (cutShort)
	{
		std::fprintf(stderr, "kvex-gs-run: %s was cut short: %s; what comes before is replayed\n", options.dump.c_str(),
			dump->CutShortNote().c_str());
	}
	if (!startingState.leftOut.empty())
	{
		std::string list;
		for (const std::string& item : startingState.leftOut)
			list += (list.empty() ? "" : "; ") + item;
		std::fprintf(stderr, "kvex-gs-run: the library's exports cannot carry all of the dump's starting state; the replay goes on without %s\n",
			list.c_str());
	}
	if (options.verbose)
	{
		std::fprintf(stderr,
			"kvex-gs-run: the dump's starting state goes in on path 3: %zu bytes of GS memory in %zu image transfers, %zu register writes\n",
			startingState.memoryBytes, startingState.uploads, startingState.registerWrites);
	}

	// Frames are numbered on across passes, so no pass writes over another's.
	const std::uint64_t totalFrames = static_cast<std::uint64_t>(dumpFrames) * static_cast<std::uint64_t>(options.loops);
	const std::uint32_t lastFrame = static_cast<std::uint32_t>(std::min<std::uint64_t>(totalFrames - 1, RunnerOptions::MaxFrame));
	const std::uint32_t first = options.frames ? options.frames->first : 0;
	const std::uint32_t last = options.frames ? options.frames->second : lastFrame;
	const std::string framesHeld = fmt::format("{} {} frame{} ({})", options.loops > 1 ? "the replay has" : "the dump has",
		totalFrames, totalFrames == 1 ? "" : "s", FrameSpan(0, static_cast<std::uint32_t>(std::min<std::uint64_t>(totalFrames - 1, UINT32_MAX))));
	if (first > lastFrame)
	{
		std::fprintf(stderr, "kvex-gs-run: --frames %s asks for no frame %s holds: %s\n", options.framesText.c_str(),
			options.loops > 1 ? "the replay" : "the dump", framesHeld.c_str());
		return kFailed;
	}
	const bool pastTheEnd = last > lastFrame;
	if (pastTheEnd)
	{
		std::fprintf(stderr, "kvex-gs-run: %s: %s of --frames %s cannot be written\n", framesHeld.c_str(),
			FrameSpan(lastFrame + 1, last).c_str(), options.framesText.c_str());
	}
	const std::uint32_t lastWritten = std::min(last, lastFrame);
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

	// Frames this run writes replace those of an earlier one; they go first, so that one this
	// run fails to write is not taken for written. The others stay, and are named.
	std::vector<std::uint32_t> earlier;
	for (const std::uint32_t frame : FramesIn(options.outDir))
	{
		if (frame >= first && frame <= lastWritten)
			FileSystem::RemoveFile(fmt::format("{}/frame_{:05}.png", options.outDir, frame));
		else
			earlier.push_back(frame);
	}
	if (!earlier.empty())
		std::fprintf(stderr, "kvex-gs-run: %s holds %s of an earlier run, which this run leaves as they are\n",
			options.outDir.c_str(), FrameList(earlier).c_str());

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

	ExportsMachine machine(exports, options.outDir, first, lastWritten);
	machine.SetStartingState(std::move(startingState));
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

	bool unwritten = false;
	for (std::uint32_t frame = first; frame <= lastWritten; frame++)
	{
		const std::string path = machine.FramePath(frame);
		if (FileSystem::IsFile(path))
		{
			std::printf("%s\n", path.c_str());
			continue;
		}
		unwritten = true;
		const std::string why = WriteFailure(path);
		if (why.empty())
			std::fprintf(stderr, "kvex-gs-run: frame %u was not written (%s)\n", frame, path.c_str());
		else
			std::fprintf(stderr, "kvex-gs-run: frame %u was not written: %s cannot be written: %s\n", frame, path.c_str(), why.c_str());
	}
	// Status 3 says the replay fell short only where the dump did: a frame the dump held that was
	// not written is a failure of its own, whatever else happened.
	if (unwritten)
		return kSomeMissing;
	if (cutShort)
		return kCutShort;
	return pastTheEnd ? kSomeMissing : kAllWritten;
}
