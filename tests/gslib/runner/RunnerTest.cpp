// kvex-gs-run as a user runs it, on a private Xvfb: the sample dumps in every form through the
// built library, the frames it writes, what the library says it runs, and the one-line errors of
// bad input.

#include "InProcessReplay.h"
#include "LiveSample.h"
#include "RunnerFrames.h"
#include "SampleDump.h"
#include "StateSample.h"

#include "FdCapture.h"
#include "GifStreamBuilder.h"
#include "ImageFixtures.h"
#include "ProcessRun.h"
#include "TempDir.h"
#include "VulkanTestEnvironment.h"
#include "XvfbServer.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Image.h"
#include "core/GS/Dump/GSDump.h"
#include "core/GS/Dump/GSDumpFormat.h"
#include "core/GS/Dump/GSDumpReader.h"
#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/State/GSStateOptions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

using namespace kvex::test;

namespace
{
	const std::string kSamples = KVEX_SAMPLES_DIR;
	const std::string kRunner = KVEX_RUNNER_PATH;
	const std::string kLibrary = KVEX_LIBRARY_PATH;
	const std::string kStub = KVEX_STUB_LIBRARY_PATH;
	const std::string kStubLacking = KVEX_STUB_LACKING_LIBRARY_PATH;
	const std::string kSampleWriter = KVEX_SAMPLE_WRITER_PATH;
	const std::string kStartingStateLine = "kvex-gs-run: the dump's starting state goes in on path 3: ";
	// Environment entries that leave the library no Vulkan and no OpenGL device.
	const std::vector<std::string> kNoDevices = {"VK_ICD_FILENAMES=/nonexistent/no_icd.json", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/no_egl.json"};

	std::vector<std::string> Lines(const std::string& text)
	{
		std::vector<std::string> lines;
		size_t start = 0;
		while (start < text.size())
		{
			size_t end = text.find('\n', start);
			if (end == std::string::npos)
				end = text.size();
			lines.push_back(text.substr(start, end - start));
			start = end + 1;
		}
		return lines;
	}

	bool HasLine(const ProcessRun& run, const std::string& line)
	{
		for (const std::string& l : Lines(run.output))
			if (l == line)
				return true;
		return false;
	}

	// The runner on a private Xvfb, over the fixture Base (which sets up first).
	template <typename Base>
	class RunnerOver : public Base
	{
	protected:
		TempDir dir;
		XvfbServer xvfb;
		std::string loadedMark;

		void SetUp() override
		{
			Base::SetUp();
			if (this->IsSkipped() || this->HasFatalFailure())
				return;
			std::string error;
			if (!xvfb.start(&error))
				GTEST_SKIP() << "no X server (the xvfb package brings Xvfb): " << error;
			loadedMark = dir.file("stub-loaded");
		}

		// Our environment with the private display (unless "DISPLAY" alone among the extra entries
		// asks for none), the mark a stub library leaves and the extra entries ("NAME=value",
		// replacing ours of that name).
		std::vector<std::string> Environment(const std::vector<std::string>& extra) const
		{
			bool display = true;
			std::vector<std::string> env;
			const auto replaced = [&extra](std::string_view e) {
				for (const std::string& x : extra)
					if (e.starts_with(x.substr(0, x.find('=') + 1)))
						return true;
				return false;
			};
			for (char** entry = environ; *entry; entry++)
			{
				const std::string_view e = *entry;
				if (!e.starts_with("DISPLAY=") && !e.starts_with("KVEX_") && !replaced(e))
					env.emplace_back(e);
			}
			for (const std::string& x : extra)
			{
				if (x == "DISPLAY")
					display = false;
				else
					env.push_back(x);
			}
			if (display)
				env.push_back("DISPLAY=" + xvfb.display());
			env.push_back("KVEX_TEST_STUB_LOADED=" + loadedMark);
			return env;
		}

		ProcessRun Run(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment = {}) const
		{
			arguments.insert(arguments.begin(), kRunner);
			const std::vector<std::string> env = Environment(extraEnvironment);
			ProcessRun run = RunProcess(arguments, &env);
			EXPECT_TRUE(run.started) << run.error;
			return run;
		}
	};

	using Runner = RunnerOver<testing::Test>;

	// Lines of the run that start so.
	std::vector<std::string> LinesStartingWith(const ProcessRun& run, const std::string& start)
	{
		std::vector<std::string> found;
		for (const std::string& line : Lines(run.output))
			if (line.starts_with(start))
				found.push_back(line);
		return found;
	}

	// The sample dump with its state block overwritten.
	std::string WithStateFilled(const std::string& dump, std::uint8_t value)
	{
		std::string bytes = *FileSystem::ReadWholeFileText(dump);
		// The current form: marker, header size, then the header block; the state follows it.
		std::uint32_t headerSize;
		std::memcpy(&headerSize, bytes.data() + 4, sizeof(headerSize));
		std::fill_n(bytes.begin() + 8 + headerSize, GSFreezeLayout::Size, static_cast<char>(value));
		return bytes;
	}

	TEST_F(Runner, EveryFormOfTheSampleWritesItsFrames)
	{
		// The .xz form is made here with the xz tool from the built .gs; the reader follows a
		// file's first bytes, so an uncompressed dump named .gs.xz reads too.
		const std::string xz = dir.file("sample.gs.xz");
		ASSERT_EQ(std::system(fmt::format("xz -c '{}/sample.gs' > '{}'", kSamples, xz).c_str()), 0) << "xz-utils brings xz";
		const std::string misnamed = dir.file("plain.gs.xz");
		WriteFile(misnamed, *FileSystem::ReadWholeFileText(kSamples + "/sample.gs"));
		const std::string forms[] = {kSamples + "/sample.gs", kSamples + "/sample.gs.zst", xz, misnamed};
		const auto [width, height] = ScreenshotSize(1.0f);
		for (const std::string& dump : forms)
		{
			SCOPED_TRACE(dump);
			const std::string out = dir.file("out" + std::to_string(&dump - &forms[0]));
			// A separator at the end of OUTDIR does not double in the listed paths.
			const ProcessRun run = Run({"--library", kLibrary, dump, out + "/"});
			ASSERT_TRUE(run.ExitedWith(0)) << run.output;

			for (uint32_t frame = 0; frame < SampleDump::FrameCount; frame++)
			{
				SCOPED_TRACE(frame);
				const std::string path = fmt::format("{}/frame_{:05}.png", out, frame);
				EXPECT_TRUE(HasLine(run, path)) << "the written frame is listed:\n" << run.output;
				RGBA8Image image;
				ASSERT_TRUE(image.ReadFile(path.c_str()));
				EXPECT_EQ(image.GetWidth(), width);
				EXPECT_EQ(image.GetHeight(), height);
				// Frames 0-3 are solid pictures of their background colours; from frame 4 on the
				// renderer the automatic choice opens draws the bars, the stripe and the sprite.
				size_t compared = 0;
				EXPECT_EQ(StretchedDifferences(image, SampleDump::ExpectedPicture(frame), &compared), 0u);
				EXPECT_GT(compared, static_cast<size_t>(width) * height * 9 / 10) << "most of the picture is compared";
			}
			EXPECT_EQ(run.output.find("//"), std::string::npos) << run.output;
		}
	}

	// Frames are numbered on across passes; a range is checked against the frames the replay has
	// before anything is replayed, and what lies past the end is said in one line.
	TEST_F(Runner, FrameRangesAndPassesWriteTheFramesTheyName)
	{
		const std::string zst = kSamples + "/sample.gs.zst";
		struct Case
		{
			std::vector<std::string> options;
			std::vector<uint32_t> frames;
		};
		const Case cases[] = {
			{{"--frames", "2-3", "--loops", "2"}, {2, 3}},
			{{"--frames=2-3", "--loops=2"}, {2, 3}},
			{{"--frames", "5"}, {5}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.options[0]);
			const std::string out = dir.file(fmt::format("range{}", &c - &cases[0]));
			std::vector<std::string> arguments = {"--library", kLibrary};
			arguments.insert(arguments.end(), c.options.begin(), c.options.end());
			arguments.insert(arguments.end(), {zst, out});
			const ProcessRun run = Run(arguments);
			ASSERT_TRUE(run.ExitedWith(0)) << run.output;
			EXPECT_TRUE(LinesStartingWith(run, kStartingStateLine).empty()) << "said only with --verbose";
			for (uint32_t frame = 0; frame < 2 * SampleDump::FrameCount; frame++)
			{
				const std::string path = fmt::format("{}/frame_{:05}.png", out, frame);
				const bool asked = std::find(c.frames.begin(), c.frames.end(), frame) != c.frames.end();
				EXPECT_EQ(RGBA8Image().ReadFile(path.c_str()), asked) << frame;
			}
		}

		// The second pass's frames follow the first's, with the same pictures.
		const std::string loops = dir.file("loops");
		const ProcessRun twice = Run({"--library", kLibrary, "--loops", "2", "--frames", "6-9", zst, loops});
		ASSERT_TRUE(twice.ExitedWith(0)) << twice.output;
		for (uint32_t frame = 6; frame <= 9; frame++)
		{
			SCOPED_TRACE(frame);
			const std::string path = fmt::format("{}/frame_{:05}.png", loops, frame);
			EXPECT_TRUE(HasLine(twice, path));
			RGBA8Image image;
			ASSERT_TRUE(image.ReadFile(path.c_str()));
			size_t compared = 0;
			EXPECT_EQ(StretchedDifferences(image, SampleDump::ExpectedPicture(frame % SampleDump::FrameCount), &compared), 0u);
		}

		const ProcessRun beyond = Run({"--library", kLibrary, "--frames", "6-9", zst, dir.file("beyond")});
		EXPECT_TRUE(beyond.ExitedWith(1)) << beyond.output;
		EXPECT_TRUE(HasLine(beyond, "kvex-gs-run: the dump has 8 frames (frames 0-7): frames 8-9 of --frames 6-9 cannot be written"))
			<< beyond.output;
		EXPECT_EQ(beyond.output.find("was not written"), std::string::npos) << "frames past the end are said once";
		EXPECT_TRUE(HasLine(beyond, fmt::format("{}/frame_00007.png", dir.file("beyond"))));

		FileSystem::RemovePath(loadedMark);
		const ProcessRun none = Run({"--library", kStub, "--frames", "100-200", zst, dir.file("none")});
		EXPECT_TRUE(none.ExitedWith(2)) << none.output;
		EXPECT_EQ(Lines(none.output),
			std::vector<std::string>{"kvex-gs-run: --frames 100-200 asks for no frame the dump holds: the dump has 8 frames (frames 0-7)"});
		EXPECT_FALSE(FileSystem::IsFile(loadedMark)) << "nothing is replayed";
	}

	// What the runner hands the library, seen by a stand-in that opens: the dump's starting state
	// before the first vertical sync, and no vertical sync after the last frame asked for.
	TEST_F(Runner, TheReplayStopsAfterTheLastFrameAskedFor)
	{
		const std::string calls = dir.file("calls");
		const std::vector<std::string> environment = {"KVEX_TEST_STUB_OPENS=1", "KVEX_TEST_STUB_CALLS=" + calls};
		struct Case
		{
			std::vector<std::string> options;
			std::string dump;
			std::string calls;
		};
		const std::string sample = kSamples + "/sample.gs.zst";
		const std::string state = kSamples + "/state.gs.zst";
		const Case cases[] = {
			// The sample starts from a fresh GS: nothing goes before its first frame.
			{{"--frames", "0-0", "--loops", "100"}, sample, "vsync 1 snapshot 1 path3 0 then 0"},
			{{"--loops", "2"}, sample, "vsync 16 snapshot 16 path3 0 then"},
			{{"--frames", "3-9", "--loops", "2"}, sample, "vsync 10 snapshot 7 path3 0 then"},
			// The state sample's pictures and registers go in before its first frame; its sprite
			// after it.
			{{"--frames", "0"}, state, "vsync 1 snapshot 1 path3 "},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("{} {}", c.options[0], c.options[1]));
			FileSystem::RemovePath(calls);
			std::vector<std::string> arguments = {"--library", kStub};
			arguments.insert(arguments.end(), c.options.begin(), c.options.end());
			arguments.insert(arguments.end(), {c.dump, dir.file("stopped")});
			const ProcessRun run = Run(arguments, environment);
			// The stand-in writes no frame.
			EXPECT_TRUE(run.ExitedWith(1)) << run.output;
			const std::string said = FileSystem::ReadWholeFileText(calls).value_or("");
			EXPECT_TRUE(said.starts_with(c.calls)) << said;
		}
		const std::string said = FileSystem::ReadWholeFileText(calls).value_or("");
		unsigned long vsyncs = 0, snapshots = 0, before = 0, after = 0;
		ASSERT_EQ(std::sscanf(said.c_str(), "vsync %lu snapshot %lu path3 %lu then %lu", &vsyncs, &snapshots, &before, &after), 4) << said;
		EXPECT_GT(before, GSLocalMemory::MemorySize / 4) << "the state's memory, in bands of 128 KB";
		EXPECT_EQ(after, 0u) << "frame 0 of the state sample only syncs";
	}

	// What of a dump's starting state the exports cannot carry is named, once, before the replay.
	TEST_F(Runner, WhatTheStartingStateCannotCarryIsSaidOnce)
	{
		// A state whose PATH2 stopped inside a packet and whose upload had taken a quadword.
		std::vector<std::uint8_t> state;
		{
			auto regs = std::make_unique<GSPrivilegedRegisters>();
			std::memset(regs.get(), 0, sizeof(GSPrivilegedRegisters));
			GSRendererNull gs{GSStateOptions{}};
			gs.SetPrivilegedRegisters(regs.get());
			GifStreamBuilder path2;
			path2.Tag(4, GIFDataFormat::Packed, {GIFPackedRegister::AD}).PackedAD(static_cast<std::uint32_t>(GIFRegAddress::FOGCOL), 0x33);
			SendGif(gs, GifPath::Path2, path2.data(), path2.size());
			GifStreamBuilder upload;
			upload.WriteRegisters({{GIFRegAddress::BITBLTBUF, 0x000A000000000000ull}, {GIFRegAddress::TRXREG, 16 | (16ull << 32)},
				{GIFRegAddress::TRXDIR, GSTransferDirection::HostToLocal}});
			upload.Tag(64, GIFDataFormat::Image, {}, true).Qword(1, 2);
			SendGif(gs, GifPath::Path3, upload.data(), upload.size());
			GSFreezeData data = {0, nullptr};
			gs.FreezeTo(data, true);
			state.resize(static_cast<size_t>(data.size));
			data.data = state.data();
			ASSERT_EQ(gs.FreezeTo(data, false), 0);
		}
		Error error;
		std::unique_ptr<GSDumpFile> sample = GSDumpFile::OpenByContent(kSamples + "/sample.gs", &error);
		ASSERT_TRUE(sample && sample->ParseAll(&error)) << error.GetDescription();
		{
			std::unique_ptr<GSDumpBase> writer = GSDumpBase::OpenUncompressed(dir.file("open-paths"), "", 0, 0, 0, nullptr, state,
				sample->GetRegisters().data());
			ASSERT_TRUE(writer);
			writer->AppendVSync(0, false, sample->GetRegisters().data());
		}
		const ProcessRun run = Run({"--library", kStub, "--loops", "3", dir.file("open-paths.gs"), dir.file("out")}, {"KVEX_TEST_STUB_OPENS=1"});
		EXPECT_TRUE(run.ExitedWith(1)) << run.output;
		EXPECT_EQ(LinesStartingWith(run, "kvex-gs-run: the library's exports cannot carry"),
			std::vector<std::string>{"kvex-gs-run: the library's exports cannot carry all of the dump's starting state; the replay goes on "
									 "without an image transfer into GS memory that had taken part of its data; PATH2 inside a GIF packet; "
									 "PATH3 inside a GIF packet"})
			<< run.output;
	}

	TEST_F(Runner, BadInputEndsWithOneLineAndStatusTwo)
	{
		const std::string sample = kSamples + "/sample.gs";
		const std::string truncated = dir.file("truncated.gs");
		WriteFile(truncated, FileSystem::ReadWholeFileText(sample)->substr(0, 100));
		const std::string inHeader = dir.file("header.gs");
		WriteFile(inHeader, FileSystem::ReadWholeFileText(sample)->substr(0, 20));
		const std::string inRegisters = dir.file("registers.gs");
		WriteFile(inRegisters, FileSystem::ReadWholeFileText(sample)->substr(0, 8 + 36 + GSFreezeLayout::Size + 100));
		const std::string hostile = dir.file("hostile.gs.zst");
		WriteFile(hostile, std::string("\x28\xB5\x2F\xFD garbage that is no frame", 30));
		const std::string random = dir.file("random.gs");
		std::string noise(4096, '\0');
		for (size_t i = 0; i < noise.size(); i++)
			noise[i] = static_cast<char>((i * 2654435761u) >> 13);
		WriteFile(random, noise);
		const std::string empty = dir.file("empty.gs");
		WriteFile(empty, "");
		const std::string damagedState = dir.file("damaged-state.gs");
		WriteFile(damagedState, WithStateFilled(sample, 0xAB));
		const std::string folder = dir.file("a-folder.gs");
		ASSERT_TRUE(FileSystem::MakeDirectoryTree(folder, true));
		const std::string missing = dir.file("no-such-library.so");
		// Packets, but no vertical sync: nothing would ever be drawn.
		const std::string noVSync = dir.file("no-vsync.gs");
		{
			Error error;
			std::unique_ptr<GSDumpFile> read = GSDumpFile::OpenByExtension(sample, &error);
			ASSERT_TRUE(read && read->ParseAll(&error)) << error.GetDescription();
			std::unique_ptr<GSDumpBase> writer = GSDumpBase::OpenUncompressed(dir.file("no-vsync"), "", 0, 0, 0, nullptr,
				read->GetState(), read->GetRegisters().data());
			ASSERT_TRUE(writer);
			const auto transfer = std::find_if(read->GetPackets().begin(), read->GetPackets().end(), [](const GSDumpPacket& p) {
				return p.id == static_cast<uint8_t>(GSDumpFormat::PacketType::Transfer);
			});
			ASSERT_NE(transfer, read->GetPackets().end());
			writer->AppendTransfer(transfer->path, transfer->data, static_cast<std::uint32_t>(transfer->length));
		}

		struct Case
		{
			const char* what;
			std::vector<std::string> arguments;
			// The one line, whole; or its start when it ends in ": ".
			std::string line;
			bool libraryLoaded;
		};
		const Case cases[] = {
			{"a dump cut in its state", {"--library", kStub, truncated, dir.file("o1")},
				"kvex-gs-run: cannot read " + truncated + ": cut short in its state at byte 100", false},
			{"a dump cut in its header", {"--library", kStub, inHeader, dir.file("o1")},
				"kvex-gs-run: cannot read " + inHeader + ": cut short in its header at byte 20", false},
			{"a dump cut in its registers", {"--library", kStub, inRegisters, dir.file("o1")},
				fmt::format("kvex-gs-run: cannot read {}: cut short in its registers at byte {}", inRegisters, 8 + 36 + GSFreezeLayout::Size + 100), false},
			{"random bytes", {"--library", kStub, random, dir.file("o2")}, "kvex-gs-run: cannot read " + random + ": not a GS dump", false},
			{"an empty file", {"--library", kStub, empty, dir.file("o2")}, "kvex-gs-run: cannot read " + empty + ": the file is empty", false},
			{"damaged compressed data", {"--library", kStub, hostile, dir.file("o2")},
				"kvex-gs-run: cannot read " + hostile + ": its compressed data is damaged: unpacking stops after 0 bytes, in its header", false},
			{"a folder", {"--library", kStub, folder, dir.file("o2")}, "kvex-gs-run: cannot read " + folder + ": it is a folder, not a file", false},
			{"a damaged state", {"--library", kStub, damagedState, dir.file("o2")},
				"kvex-gs-run: cannot replay " + damagedState + ": its GS state is version 2880154539; this build reads versions 0 to 9", false},
			{"a dump without a vertical sync", {"--library", kStub, noVSync, dir.file("o8")},
				"kvex-gs-run: cannot replay " + noVSync + ": the dump holds no vertical sync, so it has no frame to write", false},
			{"an unknown option", {"--library", kStub, "--fast", sample, dir.file("o9")}, "kvex-gs-run: unknown option --fast", false},
			{"an option given twice", {"--library", kStub, "--osd", "--osd", sample, dir.file("o9")}, "kvex-gs-run: --osd is given more than once", false},
			{"too many loops", {"--loops=3000000000", sample, dir.file("o9")}, "kvex-gs-run: --loops takes a count from 1 to 2147483647", false},
			{"an upscale below 1", {"--upscale", "0.5", sample, dir.file("o9")},
				"kvex-gs-run: --upscale takes a multiplier of at least 1 and at most 16", false},
			{"an option without its value", {sample, dir.file("o10"), "--loops"}, "kvex-gs-run: --loops lacks its value", false},
			{"a missing library", {"--library", missing, sample, dir.file("o3")}, "kvex-gs-run: cannot load " + missing + ": ", false},
			{"a library lacking an export", {"--library", kStubLacking, sample, dir.file("o4")},
				"kvex-gs-run: " + kStubLacking + " lacks kvexgs_snapshot", true},
			{"no DUMP", {"--library", kStub, dir.file("o5")}, "kvex-gs-run: DUMP and OUTDIR are needed", false},
			{"a library that does not open", {"--library", kStub, sample, dir.file("o6")},
				"kvex-gs-run: " + kStub + " did not open (its reason is above)", true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			FileSystem::RemovePath(loadedMark);
			const ProcessRun run = Run(c.arguments);
			EXPECT_TRUE(run.ExitedWith(2)) << run.output;
			const std::vector<std::string> lines = Lines(run.output);
			ASSERT_FALSE(lines.empty());
			if (c.line.ends_with(": "))
			{
				EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
				EXPECT_GT(lines[0].size(), c.line.size()) << "the reason follows";
			}
			else
			{
				EXPECT_EQ(lines[0], c.line);
			}
			EXPECT_EQ(FileSystem::IsFile(loadedMark), c.libraryLoaded);
		}
	}

	// A dump cut short is replayed as far as it goes, said on standard error, and ends with its
	// own status, in every form.
	TEST_F(Runner, ACutShortDumpReplaysWhatItHoldsAndEndsWithStatusThree)
	{
		const std::string whole = *FileSystem::ReadWholeFileText(kSamples + "/sample.gs");
		const std::string zst = *FileSystem::ReadWholeFileText(kSamples + "/sample.gs.zst");
		const std::string xzFile = dir.file("whole.gs.xz");
		ASSERT_EQ(std::system(fmt::format("xz -c '{}/sample.gs' > '{}'", kSamples, xzFile).c_str()), 0) << "xz-utils brings xz";
		const std::string xz = *FileSystem::ReadWholeFileText(xzFile);
		struct Case
		{
			const char* name;
			std::string bytes;
		};
		// The last packets (frame 7's stripe) lose part of their bytes; the XZ file its index too.
		const Case cases[] = {{"cut.gs", whole.substr(0, whole.size() - 10000)}, {"cut.gs.zst", zst.substr(0, zst.size() - 300)},
			{"cut.gs.xz", xz.substr(0, xz.size() - 300)}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const std::string dump = dir.file(c.name);
			WriteFile(dump, c.bytes);
			const std::string out = dir.file(std::string("out-") + c.name);
			const ProcessRun run = Run({"--library", kLibrary, dump, out});
			EXPECT_TRUE(run.ExitedWith(3)) << run.output;
			EXPECT_EQ(LinesStartingWith(run, "kvex-gs-run: " + dump + " was cut short: ").size(), 1u) << run.output;
			// What came before the cut is replayed and written.
			for (uint32_t frame = 0; frame < SampleDump::FirstPictureFrame; frame++)
				EXPECT_TRUE(HasLine(run, fmt::format("{}/frame_{:05}.png", out, frame))) << run.output;
		}
	}

	TEST_F(Runner, HelpListsTheOptionsAndTheExitStatuses)
	{
		for (const char* help : {"--help", "-h"})
		{
			SCOPED_TRACE(help);
			const ProcessRun run = Run({help});
			EXPECT_TRUE(run.ExitedWith(0)) << run.output;
			EXPECT_TRUE(run.output.starts_with("usage: kvex-gs-run ")) << run.output;
			for (const char* option : {"--library", "--renderer", "--frames", "--loops", "--upscale", "--osd", "--verbose", "--help"})
				EXPECT_NE(run.output.find(std::string("\n  ") + option + " "), std::string::npos) << option;
			for (const char* status : {"Exit status: 0 ", "; 1 ", "\n2 ", "\n3 "})
				EXPECT_NE(run.output.find(status), std::string::npos) << status;
			EXPECT_NE(run.output.find("at least 1 and at most 16"), std::string::npos) << "the upscale's range";
		}
		// The sample writer's help names its three dumps.
		const ProcessRun sample = RunProcess({kSampleWriter, "--help"});
		EXPECT_TRUE(sample.ExitedWith(0)) << sample.output;
		EXPECT_TRUE(sample.output.starts_with("usage: kvex-gs-sample ")) << sample.output;
		for (const char* option : {"--state", "--live", "--help"})
			EXPECT_NE(sample.output.find(std::string("\n  ") + option + " "), std::string::npos) << option;
		const ProcessRun wrong = RunProcess({kSampleWriter, "--states", dir.file("x.gs")});
		EXPECT_TRUE(wrong.ExitedWith(2)) << wrong.output;
		EXPECT_TRUE(wrong.output.starts_with("usage: kvex-gs-sample ")) << wrong.output;
	}

	// The runner's switches reach the parameter block; --verbose says how the starting state
	// goes in.
	TEST_F(Runner, TheOsdAndVerboseSwitches)
	{
		const std::string sample = kSamples + "/sample.gs.zst";
		const std::string block = dir.file("block");
		const std::string blockVar = "KVEX_TEST_STUB_BLOCK=" + block;
		EXPECT_TRUE(Run({"--library", kStub, sample, dir.file("a")}, {blockVar}).ExitedWith(2));
		EXPECT_EQ(FileSystem::ReadWholeFileText(block).value_or(""), "renderer 0 upscale 1 osd 0 vsync 0\n");
		EXPECT_TRUE(Run({"--library", kStub, "--osd", "--upscale", "2", "--renderer", "Vulkan", sample, dir.file("b")}, {blockVar}).ExitedWith(2));
		EXPECT_EQ(FileSystem::ReadWholeFileText(block).value_or(""), "renderer 3 upscale 2 osd 1 vsync 0\n");

		const ProcessRun verbose = Run({"--library", kStub, "--verbose", kSamples + "/state.gs.zst", dir.file("verbose")});
		EXPECT_TRUE(verbose.ExitedWith(2)) << verbose.output;
		const std::vector<std::string> said = LinesStartingWith(verbose, kStartingStateLine);
		ASSERT_EQ(said.size(), 1u) << verbose.output;
		EXPECT_NE(said[0].find(" bytes of GS memory in "), std::string::npos) << said[0];
	}

	// With no X server the library says why it did not open, in its log too, and the runner points
	// there.
	TEST_F(Runner, WithoutAnXServerTheLibrarySaysWhy)
	{
		const std::string out = dir.file("nox");
		const ProcessRun run = Run({"--library", kLibrary, kSamples + "/sample.gs.zst", out}, {"DISPLAY", "KVEX_OLVIX_LOG=1"});
		EXPECT_TRUE(run.ExitedWith(2)) << run.output;
		const std::string reason = "cannot open the output window: no X display: DISPLAY is not set";
		EXPECT_NE(run.output.find("[kvex-gs] " + reason), std::string::npos) << run.output;
		EXPECT_TRUE(HasLine(run, "kvex-gs-run: " + kLibrary + " did not open (its reason is above and in " + out +
									 "/gs-data/logs/kvex-gs.log)"))
			<< run.output;
		const std::optional<std::string> log = FileSystem::ReadWholeFileText(out + "/gs-data/logs/kvex-gs.log");
		EXPECT_TRUE(log && log->find(reason) != std::string::npos) << (log ? *log : "no log");
	}

	// The values of the library's options line by the variable each one follows.
	std::map<std::string, int> OptionsLineValues(const ProcessRun& run)
	{
		const std::string start = "[kvex-gs] GS options after the KVEX_OLVIX_* overrides: ";
		const std::vector<std::string> lines = LinesStartingWith(run, start);
		if (lines.size() != 1)
		{
			ADD_FAILURE() << "no options line:\n" << run.output;
			return {};
		}
		const std::pair<const char*, const char*> names[] = {{"blending", "BLENDING"}, {"filter", "TEXTURE_FILTER"}, {"trilinear", "TRILINEAR"},
			{"mipmap", "MIPMAP"}, {"dithering", "DITHERING"}, {"half-pixel", "HALF_PIXEL"}, {"round sprite", "ROUND_SPRITE"},
			{"native scaling", "NATIVE_SCALING"}, {"align sprite", "ALIGN_SPRITE"}, {"merge sprite", "MERGE_SPRITE"}};
		std::map<std::string, int> values;
		std::string rest = lines[0].substr(start.size());
		for (const auto& [label, variable] : names)
		{
			const std::string prefix = std::string(label) + " ";
			EXPECT_TRUE(rest.starts_with(prefix)) << rest;
			const size_t comma = rest.find(", ");
			values["KVEX_OLVIX_" + std::string(variable)] = std::stoi(rest.substr(prefix.size(), comma - prefix.size()));
			rest = comma == std::string::npos ? "" : rest.substr(comma + 2);
		}
		return values;
	}

	// The "unset" columns of docs/settings.md's Picture table: the leading number of the column
	// (2 without a serial, 3 for the game; the key is column 0) by key.
	std::map<std::string, int> DocumentedUnsetValues(size_t column)
	{
		std::map<std::string, int> values;
		const std::optional<std::string> doc = FileSystem::ReadWholeFileText(KVEX_SETTINGS_DOCUMENT);
		if (!doc)
		{
			ADD_FAILURE() << "cannot read " << KVEX_SETTINGS_DOCUMENT;
			return values;
		}
		bool inPictureTab = false;
		for (const std::string& line : Lines(*doc))
		{
			if (line.starts_with("## "))
				inPictureTab = line.starts_with("## Picture tab");
			if (!inPictureTab || !line.starts_with("| `KVEX_OLVIX_"))
				continue;
			std::vector<std::string> cells;
			size_t start = 1;
			for (size_t bar = line.find('|', start); bar != std::string::npos; bar = line.find('|', start))
			{
				cells.push_back(line.substr(start, bar - start));
				start = bar + 1;
			}
			if (cells.size() <= column)
				continue;
			const std::string key = cells[0].substr(cells[0].find('`') + 1, cells[0].rfind('`') - cells[0].find('`') - 1);
			values[key] = std::stoi(cells[column]);
		}
		return values;
	}

	// What the document says a missing value gives in the library is what the library's options
	// line says it took, without a serial and for the game.
	TEST_F(Runner, TheOptionsLineAgreesWithTheSettingsDocument)
	{
		const std::string sample = kSamples + "/sample.gs";
		Error error;
		std::unique_ptr<GSDumpFile> read = GSDumpFile::OpenByContent(sample, &error);
		ASSERT_TRUE(read && read->ParseAll(&error)) << error.GetDescription();
		{
			std::unique_ptr<GSDumpBase> writer = GSDumpBase::OpenUncompressed(dir.file("game"), "SLUS-21964", 0, 0, 0, nullptr, read->GetState(),
				read->GetRegisters().data());
			ASSERT_TRUE(writer);
			writer->AppendVSync(0, false, read->GetRegisters().data());
		}
		struct Case
		{
			const char* what;
			std::string dump;
			size_t column;
		};
		const Case cases[] = {{"no serial", sample, 2}, {"the game", dir.file("game.gs"), 3}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const ProcessRun run = Run({"--library", kLibrary, "--renderer", "software", "--frames", "0", c.dump, dir.file("options")}, kNoDevices);
			EXPECT_TRUE(run.ExitedWith(0)) << run.output;
			const std::map<std::string, int> documented = DocumentedUnsetValues(c.column);
			EXPECT_EQ(documented.size(), 10u);
			EXPECT_EQ(OptionsLineValues(run), documented);
		}
	}

	// A library copied away from the resources folder beside it says so, and where it looked.
	TEST_F(Runner, ALibraryWithoutItsResourcesSaysWhereItLooked)
	{
		const std::string folder = dir.file("elsewhere");
		ASSERT_TRUE(FileSystem::MakeDirectoryTree(folder, true));
		const std::string copy = folder + "/libkvex-gs.so";
		std::filesystem::copy_file(kLibrary, copy);
		const ProcessRun run = Run({"--library", copy, kSamples + "/sample.gs.zst", dir.file("out")});
		EXPECT_TRUE(run.ExitedWith(2)) << run.output;
		EXPECT_EQ(LinesStartingWith(run, "[kvex-gs] "),
			std::vector<std::string>{"[kvex-gs] the resources folder is missing: it was looked for at " + folder + "/resources"})
			<< run.output;
		EXPECT_TRUE(HasLine(run, "kvex-gs-run: " + copy + " did not open (its reason is above)")) << run.output;
	}

	// After its "open:" line the library says what runs where it differs from what was asked;
	// a renderer that does not open is named as asked.
	TEST_F(Runner, TheLibrarySaysWhatRuns)
	{
		const std::string sample = kSamples + "/sample.gs.zst";
		struct Case
		{
			const char* what;
			std::vector<std::string> options;
			std::vector<std::string> environment;
			int status;
			std::vector<std::string> lines;
		};
		const Case cases[] = {
			{"the software renderer asked to upscale", {"--renderer", "software", "--upscale", "4"}, {}, 0,
				{"[kvex-gs] open: Software, 4x", "[kvex-gs] running: Software, 1x (the software renderer draws at 1x)"}},
			{"no device for the automatic choice", {}, kNoDevices, 0,
				{"[kvex-gs] open: Auto, 1x",
					"[kvex-gs] running: Software on the null device, 1x (the automatic choice; no Vulkan or OpenGL device was found, so "
					"frames are drawn but no window shows them)"}},
			{"OpenGL as asked", {"--renderer", "OpenGL"}, {kNoDevices[0]}, 0, {"[kvex-gs] open: OpenGL, 1x"}},
			{"Vulkan without a driver", {"--renderer", "vulkan"}, kNoDevices, 2,
				{"[kvex-gs] the GS did not open with the Vulkan renderer: Failed to create render device. This may be due to your GPU "
				 "not supporting the chosen renderer (Vulkan), or because your graphics drivers need to be updated."}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const std::string out = dir.file(fmt::format("says{}", &c - &cases[0]));
			std::vector<std::string> arguments = {"--library", kLibrary, "--frames", "4"};
			arguments.insert(arguments.end(), c.options.begin(), c.options.end());
			arguments.insert(arguments.end(), {sample, out});
			const ProcessRun run = Run(arguments, c.environment);
			EXPECT_TRUE(run.ExitedWith(c.status)) << run.output;
			std::vector<std::string> said;
			for (const std::string& line : LinesStartingWith(run, "[kvex-gs] "))
				if (!line.starts_with("[kvex-gs] GS options after"))
					said.push_back(line);
			EXPECT_EQ(said, c.lines) << run.output;
			if (c.status == 0)
			{
				// What runs draws the frame.
				RGBA8Image image;
				ASSERT_TRUE(image.ReadFile(fmt::format("{}/frame_00004.png", out).c_str()));
				size_t compared = 0;
				EXPECT_EQ(StretchedDifferences(image, SampleDump::ExpectedPicture(4), &compared), 0u);
			}
		}
	}

	// Frames an earlier run left in OUTDIR: those this run writes are replaced (one it fails to
	// write is never taken for written), the others are named.
	TEST_F(Runner, FramesOfAnEarlierRunAreNamed)
	{
		const std::string out = dir.file("again");
		ASSERT_TRUE(FileSystem::MakeDirectoryTree(out, true));
		for (uint32_t frame = 0; frame < 10; frame++)
			WriteFile(fmt::format("{}/frame_{:05}.png", out, frame), "an earlier run's");
		const ProcessRun run = Run({"--library", kLibrary, "--frames", "2-3", kSamples + "/sample.gs.zst", out});
		EXPECT_TRUE(run.ExitedWith(0)) << run.output;
		EXPECT_TRUE(HasLine(run, "kvex-gs-run: " + out + " holds frames 0-1, 4-9 of an earlier run, which this run leaves as they are"))
			<< run.output;
		for (uint32_t frame = 0; frame < 10; frame++)
		{
			const bool replaced = frame == 2 || frame == 3;
			EXPECT_EQ(RGBA8Image().ReadFile(fmt::format("{}/frame_{:05}.png", out, frame).c_str()), replaced) << frame;
		}

		// Frames it asks for but cannot write are missing, not an earlier run's.
		const ProcessRun stub = Run({"--library", kStub, "--frames", "5", kSamples + "/sample.gs.zst", out}, {"KVEX_TEST_STUB_OPENS=1"});
		EXPECT_TRUE(stub.ExitedWith(1)) << stub.output;
		EXPECT_TRUE(HasLine(stub, fmt::format("kvex-gs-run: frame 5 was not written ({}/frame_00005.png)", out))) << stub.output;
		EXPECT_FALSE(FileSystem::IsFile(fmt::format("{}/frame_00005.png", out)));
	}

	// A frame the library cannot write is named with the system's reason: OUTDIR on a file system
	// of its own, read-only or full, in a mount namespace of the test's own. Such a frame makes the
	// status 1 even when the dump was also cut short.
	TEST_F(Runner, AFrameThatCannotBeWrittenNamesTheFileAndWhy)
	{
		struct Case
		{
			const char* what;
			// Run in the namespace with OUT set, before the runner.
			const char* prepare;
			const char* reason;
			bool cutShort;
		};
		const char* readOnly = "mount -t tmpfs tmpfs \"$OUT\" && mkdir \"$OUT/gs-data\" && mount -o remount,ro \"$OUT\"";
		const Case cases[] = {
			{"a read-only folder", readOnly, "Read-only file system", false},
			{"a full disk",
				"mount -t tmpfs -o size=256k tmpfs \"$OUT\" && mkdir \"$OUT/gs-data\" && { dd if=/dev/zero of=\"$OUT/filler\" bs=4k 2>/dev/null; true; }",
				"No space left on device", false},
			{"a read-only folder and a dump cut short", readOnly, "Read-only file system", true},
		};
		// The last packets (frame 7's stripe) lose part of their bytes.
		const std::string cut = dir.file("cut.gs");
		const std::string whole = *FileSystem::ReadWholeFileText(kSamples + "/sample.gs");
		WriteFile(cut, whole.substr(0, whole.size() - 10000));
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const std::string dump = c.cutShort ? cut : kSamples + "/sample.gs.zst";
			const std::string out = dir.file(fmt::format("cannot{}", &c - &cases[0]));
			ASSERT_TRUE(FileSystem::MakeDirectoryTree(out, true));
			std::vector<std::string> environment = kNoDevices;
			environment.push_back("OUT=" + out);
			const std::vector<std::string> env = Environment(environment);
			const ProcessRun run = RunProcess({"unshare", "-rm", "sh", "-c", std::string(c.prepare) + " && exec \"$@\"", "sh", kRunner,
												  "--library", kLibrary, "--frames", "0-1", dump, out},
				&env);
			ASSERT_TRUE(run.started) << run.error;
			if (run.output.starts_with("unshare: "))
				GTEST_SKIP() << "this machine does not let a test make a mount namespace: " << run.output;
			EXPECT_TRUE(run.ExitedWith(1)) << run.output;
			EXPECT_EQ(LinesStartingWith(run, "kvex-gs-run: " + dump + " was cut short: ").size(), c.cutShort ? 1u : 0u) << run.output;
			for (uint32_t frame = 0; frame <= 1; frame++)
			{
				EXPECT_TRUE(HasLine(run, fmt::format("kvex-gs-run: frame {} was not written: {}/frame_{:05}.png cannot be written: {}", frame,
											 out, frame, c.reason)))
					<< run.output;
			}
		}
	}

	// The library's devices as the runner opens them: the same dump through each renderer must
	// give the software renderer's frames at native resolution. Vulkan runs on lavapipe with the
	// validation layer, which the library's instances take from the environment; OpenGL on
	// llvmpipe with Mesa's reports of GL errors on (MESA_DEBUG).
	class RunnerOnDevices : public RunnerOver<VulkanTest>
	{
	protected:
		int runs = 0;

		// Replays the dump with the renderer and answers its frames (empty pictures where one is
		// missing), after checking that the run opened the device named and nothing complained;
		// the library's "[kvex-gs] running:" line, if any, into *running.
		std::vector<RGBA8Image> Replay(const std::string& renderer, std::vector<std::string> environment, const std::string& device,
			const std::string& dump = kSamples + "/sample.gs.zst", uint32_t frameCount = SampleDump::FrameCount,
			std::string* running = nullptr)
		{
			const std::string out = dir.file(fmt::format("{}-{}", renderer, runs++));
			environment.push_back("KVEX_OLVIX_LOG=1");
			environment.push_back("MESA_DEBUG=1");
			const ProcessRun run = Run({"--library", kLibrary, "--renderer", renderer, "--upscale", "1", dump, out}, environment);
			EXPECT_TRUE(run.ExitedWith(0)) << run.output;
			EXPECT_EQ(run.output.find("Mesa: "), std::string::npos) << "Mesa reported a GL error:\n" << run.output;
			EXPECT_EQ(TakeValidationMessages(), "") << "the validation layer reported";
			if (running)
			{
				const std::vector<std::string> lines = LinesStartingWith(run, "[kvex-gs] running: ");
				*running = lines.empty() ? "" : lines[0];
			}

			const std::string logPath = out + "/gs-data/logs/kvex-gs.log";
			const std::optional<std::string> log = FileSystem::ReadWholeFileText(logPath);
			EXPECT_TRUE(log && log->find(device + " Graphics Driver Info:") != std::string::npos)
				<< "the library opened the " << device << " device (" << logPath << ")";

			// The device's shader caches go to the data folder, not to the folder the runner runs in.
			const std::string cache = out + "/gs-data/cache";
			EXPECT_TRUE(FileSystem::IsDirectory(cache) && !std::filesystem::is_empty(cache)) << cache;

			std::vector<RGBA8Image> frames(frameCount);
			for (uint32_t frame = 0; frame < frameCount; frame++)
			{
				const std::string path = fmt::format("{}/frame_{:05}.png", out, frame);
				EXPECT_TRUE(frames[frame].ReadFile(path.c_str())) << path;
			}
			return frames;
		}
	};

	TEST_F(RunnerOnDevices, EveryRendererWritesTheSoftwareRenderersFrames)
	{
		// The reference, itself checked against the pictures the sample draws.
		const std::vector<RGBA8Image> reference = Replay("software", {}, "Vulkan");
		for (uint32_t frame = 0; frame < SampleDump::FrameCount; frame++)
		{
			size_t compared = 0;
			EXPECT_EQ(StretchedDifferences(reference[frame], SampleDump::ExpectedPicture(frame), &compared), 0u) << frame;
		}

		struct Case
		{
			const char* what;
			const char* renderer;
			std::vector<std::string> environment;
			const char* device;
			// The library's line of what runs, when it differs from what was asked.
			const char* running;
		};
		const Case cases[] = {
			{"Vulkan", "vulkan", {}, "Vulkan", ""},
			{"OpenGL", "opengl", {}, "OpenGL", ""},
			{"the automatic choice with a Vulkan driver", "auto", {}, "Vulkan", "[kvex-gs] running: Vulkan, 1x (the automatic choice)"},
			{"the automatic choice without one", "auto", {"VK_ICD_FILENAMES=/nonexistent/no_icd.json"}, "OpenGL",
				"[kvex-gs] running: OpenGL, 1x (the automatic choice)"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			std::string running;
			const std::vector<RGBA8Image> frames = Replay(c.renderer, c.environment, c.device, kSamples + "/sample.gs.zst", SampleDump::FrameCount, &running);
			EXPECT_EQ(running, c.running);
			for (uint32_t frame = 0; frame < SampleDump::FrameCount; frame++)
			{
				EXPECT_EQ(MaxChannelDifference(frames[frame], reference[frame]), 0)
					<< "frame " << frame << ": " << DescribeDifference(frames[frame], reference[frame]);
			}
		}
	}

	// A multiplier above what the device allows is said, and the frames come at the device's.
	TEST_F(RunnerOnDevices, AnUpscaleTheDeviceCapsIsSaid)
	{
		const std::string out = dir.file("capped");
		const ProcessRun run = Run({"--library", kLibrary, "--renderer", "vulkan", "--upscale", "16", "--frames", "0", kSamples + "/sample.gs.zst", out});
		EXPECT_TRUE(run.ExitedWith(0)) << run.output;
		EXPECT_EQ(TakeValidationMessages(), "") << "the validation layer reported";
		const std::vector<std::string> running = LinesStartingWith(run, "[kvex-gs] running: ");
		ASSERT_EQ(running.size(), 1u) << run.output;
		// lavapipe's largest texture, 16384 pixels, holds 12 times the widest native target.
		EXPECT_EQ(running[0], "[kvex-gs] running: Vulkan, 12x (the device allows at most 12x)");
		RGBA8Image frame;
		ASSERT_TRUE(frame.ReadFile((out + "/frame_00000.png").c_str()));
		EXPECT_EQ(frame.GetWidth(), ScreenshotSize(12.0f).first);
	}

	// The framebuffer of the live sample's state as the display shows it: the state's memory read
	// with the 32-bit layout, opaque.
	RGBA8Image StateFramebuffer(const std::string& dump)
	{
		Error error;
		std::unique_ptr<GSDumpFile> read = GSDumpFile::OpenByContent(dump, &error);
		if (!read || !read->ParseAll(&error) || read->GetState().size() < static_cast<size_t>(GSFreezeLayout::Size))
		{
			ADD_FAILURE() << dump << ": " << error.GetDescription();
			return {};
		}
		const uint8_t* memory = read->GetState().data() + GSFreezeLayout::MemoryOffset;
		std::vector<uint32_t> pixels(static_cast<size_t>(SampleDump::Width) * SampleDump::Height);
		for (uint32_t y = 0; y < SampleDump::Height; y++)
			for (uint32_t x = 0; x < SampleDump::Width; x++)
			{
				uint32_t word;
				std::memcpy(&word, memory + 4 * GSLocalMemory::PixelAddress32(static_cast<int>(x), static_cast<int>(y), 0, SampleDump::Width / 64), 4);
				pixels[static_cast<size_t>(y) * SampleDump::Width + x] = word | 0xFF000000u;
			}
		return RGBA8Image(SampleDump::Width, SampleDump::Height, std::move(pixels));
	}

	// Dumps whose pictures and registers come from their starting state, which the runner carries
	// into the library. The reference is the in-process replay with the state loaded by freeze on
	// the software renderer, itself shown to be what the state holds. Every frame of the runner
	// on every renderer, and of the in-process replay on the hardware renderers, must be that
	// reference: the hardware texture cache shows the pictures the state left in GS memory, what
	// a draw adds over them, and a copy of memory no draw touched, whether the state came in by
	// uploads (the runner) or by freeze (in process).
	TEST_F(RunnerOnDevices, DumpsThatDrawFromTheirStartingStateShowWhatTheStateHolds)
	{
		struct Dump
		{
			const char* file;
			uint32_t frames;
			bool worksOut; // the pictures are worked out here, not read from the state
		};
		const Dump dumps[] = {{"state.gs.zst", StateSample::FrameCount, true}, {"live.gs.zst", LiveSample::FrameCount, false}};
		struct Renderer
		{
			const char* name;
			const char* device;
			GSRendererType type;
		};
		const Renderer hardware[] = {{"opengl", "OpenGL", GSRendererType::OpenGL}, {"vulkan", "Vulkan", GSRendererType::VK}};
		// Mesa's reports of GL errors in this process too, for the in-process replays.
		setenv("MESA_DEBUG", "1", 1);
		const auto expectSame = [](const std::vector<RGBA8Image>& frames, const std::vector<RGBA8Image>& reference, const char* what) {
			ASSERT_EQ(frames.size(), reference.size()) << what;
			for (size_t frame = 0; frame < frames.size(); frame++)
			{
				EXPECT_EQ(MaxChannelDifference(frames[frame], reference[frame]), 0)
					<< what << ", frame " << frame << ": " << DescribeDifference(frames[frame], reference[frame]);
			}
		};
		for (const Dump& d : dumps)
		{
			SCOPED_TRACE(d.file);
			const std::string dump = kSamples + "/" + d.file;
			const std::vector<RGBA8Image> reference =
				ReplayInProcess(dump, GSRendererType::SW, d.frames, dir.file(fmt::format("{}-in-process", d.file)), kLibrary);
			EXPECT_EQ(TakeValidationMessages(), "") << "the validation layer reported";
			ASSERT_EQ(reference.size(), d.frames);
			// The reference shows what the state holds: the state sample's pictures worked out
			// here, the live sample's framebuffer as its state has it before anything is drawn.
			for (uint32_t frame = 0; frame < (d.worksOut ? d.frames : 1); frame++)
			{
				const RGBA8Image expected = d.worksOut ? StateSample::ExpectedPicture(frame) : StateFramebuffer(dump);
				size_t compared = 0;
				EXPECT_EQ(StretchedDifferences(reference[frame], expected, &compared), 0u) << "frame " << frame;
				EXPECT_GT(compared, reference[frame].GetPixels().size() / 2) << "frame " << frame;
			}

			expectSame(Replay("software", {}, "Vulkan", dump, d.frames), reference, "the runner on the software renderer");
			for (const Renderer& r : hardware)
			{
				SCOPED_TRACE(r.name);
				FdCapture err(2);
				const std::vector<RGBA8Image> inProcess =
					ReplayInProcess(dump, r.type, d.frames, dir.file(fmt::format("{}-in-process-{}", d.file, r.name)), kLibrary);
				const std::string text = err.finish();
				EXPECT_EQ(text.find("Mesa: "), std::string::npos) << "Mesa reported a GL error:\n" << text;
				EXPECT_EQ(TakeValidationMessages(), "") << "the validation layer reported";
				expectSame(inProcess, reference, "the in-process replay");
				expectSame(Replay(r.name, {}, r.device, dump, d.frames), reference, "the runner");
			}
		}
	}
} // namespace
