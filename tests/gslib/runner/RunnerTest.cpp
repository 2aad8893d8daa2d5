// kvex-gs-run as a user runs it, on a private Xvfb: the sample dump in every form through the
// built library, the frames it writes, and the one-line errors of bad input.

#include "RunnerFrames.h"
#include "SampleDump.h"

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

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
	const std::string kStateSkipped = "kvex-gs-run: the library takes no GS state: the replay starts from a fresh GS";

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

	TEST_F(Runner, EveryFormOfTheSampleWritesItsFrames)
	{
		// The .xz form is made here with the xz tool from the built .gs.
		const std::string xz = dir.file("sample.gs.xz");
		ASSERT_EQ(std::system(fmt::format("xz -c '{}/sample.gs' > '{}'", kSamples, xz).c_str()), 0) << "xz-utils brings xz";
		const std::string forms[] = {kSamples + "/sample.gs", kSamples + "/sample.gs.zst", xz};
		const auto [width, height] = ScreenshotSize(1.0f);
		for (const std::string& dump : forms)
		{
			SCOPED_TRACE(dump);
			const std::string out = dir.file("out" + std::to_string(&dump - &forms[0]));
			const ProcessRun run = Run({"--library", kLibrary, dump, out});
			ASSERT_TRUE(run.ExitedWith(0)) << run.output;

			for (uint32_t frame = 0; frame < SampleDump::FrameCount; frame++)
			{
				SCOPED_TRACE(frame);
				const std::string path = fmt::format("{}/frame_{:05}.png", out, frame);
				EXPECT_TRUE(HasLine(run, path)) << "the written frame is listed";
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
		}
	}

	// Frames are numbered on across passes; a range is checked against the frames the replay has
	// before anything is replayed, and what lies past the end is said in one line.
	TEST_F(Runner, FrameRangesAndPassesWriteTheFramesTheyName)
	{
		const std::string zst = kSamples + "/sample.gs.zst";
		const std::string out = dir.file("range");
		const ProcessRun some = Run({"--library", kLibrary, "--frames", "2-3", "--loops", "2", zst, out});
		ASSERT_TRUE(some.ExitedWith(0)) << some.output;
		EXPECT_FALSE(HasLine(some, kStateSkipped)) << "said only with --verbose";
		for (uint32_t frame = 0; frame < 2 * SampleDump::FrameCount; frame++)
		{
			const std::string path = fmt::format("{}/frame_{:05}.png", out, frame);
			EXPECT_EQ(RGBA8Image().ReadFile(path.c_str()), frame == 2 || frame == 3) << frame;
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

	TEST_F(Runner, BadInputEndsWithOneLineAndStatusTwo)
	{
		const std::string sample = kSamples + "/sample.gs";
		const std::string truncated = dir.file("truncated.gs");
		{
			std::string bytes;
			ASSERT_TRUE(FileSystem::ReadWholeFileText(sample).has_value());
			bytes = FileSystem::ReadWholeFileText(sample)->substr(0, 100);
			WriteFile(truncated, bytes);
		}
		const std::string hostile = dir.file("hostile.gs.zst");
		WriteFile(hostile, std::string("\x28\xB5\x2F\xFD garbage that is no frame", 30));
		const std::string notXz = dir.file("plain.gs.xz");
		WriteFile(notXz, *FileSystem::ReadWholeFileText(sample));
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
			std::string linePrefix;
			bool libraryLoaded;
		};
		const Case cases[] = {
			{"a truncated dump", {"--library", kStub, truncated, dir.file("o1")}, "kvex-gs-run: cannot read " + truncated + ": ", false},
			{"a hostile dump", {"--library", kStub, hostile, dir.file("o2")}, "kvex-gs-run: cannot read " + hostile + ": ", false},
			{"a file that is no xz stream", {"--library", kStub, notXz, dir.file("o7")},
				"kvex-gs-run: cannot read " + notXz + ": the file is not an xz stream", false},
			{"a dump without a vertical sync", {"--library", kStub, noVSync, dir.file("o8")},
				"kvex-gs-run: cannot replay " + noVSync + ": the dump holds no vertical sync, so it has no frame to write", false},
			{"an unknown option", {"--library", kStub, "--fast", sample, dir.file("o9")}, "kvex-gs-run: unknown option --fast", false},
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
			EXPECT_TRUE(lines[0].starts_with(c.linePrefix)) << lines[0];
			if (c.linePrefix.ends_with(": "))
			{
				EXPECT_GT(lines[0].size(), c.linePrefix.size()) << "the reason follows";
			}
			EXPECT_EQ(FileSystem::IsFile(loadedMark), c.libraryLoaded);
		}
	}

	// A dump cut short is replayed as far as it goes, said on standard error, and ends with its
	// own status.
	TEST_F(Runner, ACutShortDumpReplaysWhatItHoldsAndEndsWithStatusThree)
	{
		const std::string whole = *FileSystem::ReadWholeFileText(kSamples + "/sample.gs");
		const std::string zst = *FileSystem::ReadWholeFileText(kSamples + "/sample.gs.zst");
		struct Case
		{
			const char* name;
			std::string bytes;
		};
		// The last packet (frame 7's stripe) loses part of its bytes.
		const Case cases[] = {{"cut.gs", whole.substr(0, whole.size() - 10000)}, {"cut.gs.zst", zst.substr(0, zst.size() - 300)}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const std::string dump = dir.file(c.name);
			WriteFile(dump, c.bytes);
			const std::string out = dir.file(std::string("out-") + c.name);
			const ProcessRun run = Run({"--library", kLibrary, dump, out});
			EXPECT_TRUE(run.ExitedWith(3)) << run.output;
			const std::string line = "kvex-gs-run: " + dump + " was cut short: its last packet of ";
			EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
			// What came before the cut is replayed and written.
			const std::string first = fmt::format("{}/frame_{:05}.png", out, 0);
			EXPECT_TRUE(HasLine(run, first)) << run.output;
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
		}
	}

	// The runner's switches reach the parameter block; a replay says what it passes over only
	// when asked to say more.
	TEST_F(Runner, TheOsdAndVerboseSwitches)
	{
		const std::string sample = kSamples + "/sample.gs.zst";
		const std::string block = dir.file("block");
		const std::string blockVar = "KVEX_TEST_STUB_BLOCK=" + block;
		EXPECT_TRUE(Run({"--library", kStub, sample, dir.file("a")}, {blockVar}).ExitedWith(2));
		EXPECT_EQ(FileSystem::ReadWholeFileText(block).value_or(""), "renderer 0 upscale 1 osd 0 vsync 0\n");
		EXPECT_TRUE(Run({"--library", kStub, "--osd", "--upscale", "2", sample, dir.file("b")}, {blockVar}).ExitedWith(2));
		EXPECT_EQ(FileSystem::ReadWholeFileText(block).value_or(""), "renderer 0 upscale 2 osd 1 vsync 0\n");

		// Without --verbose (every other run here) the line is not there.
		const ProcessRun verbose = Run({"--library", kLibrary, "--verbose", "--frames", "0-0", sample, dir.file("verbose")});
		EXPECT_TRUE(verbose.ExitedWith(0)) << verbose.output;
		EXPECT_TRUE(HasLine(verbose, kStateSkipped)) << verbose.output;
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

	// The library's devices as the runner opens them: the same dump through each renderer must
	// give the software renderer's frames at native resolution. Vulkan runs on lavapipe with the
	// validation layer, which the library's instances take from the environment; OpenGL on
	// llvmpipe with Mesa's reports of GL errors on (MESA_DEBUG).
	class RunnerOnDevices : public RunnerOver<VulkanTest>
	{
	protected:
		int runs = 0;

		// Replays the sample with the renderer and answers its frames (empty pictures where one is
		// missing), after checking that the run opened the device named and nothing complained.
		std::vector<RGBA8Image> Replay(const std::string& renderer, std::vector<std::string> environment, const std::string& device)
		{
			const std::string out = dir.file(fmt::format("{}-{}", renderer, runs++));
			environment.push_back("KVEX_OLVIX_LOG=1");
			environment.push_back("MESA_DEBUG=1");
			const ProcessRun run =
				Run({"--library", kLibrary, "--renderer", renderer, "--upscale", "1", kSamples + "/sample.gs.zst", out}, environment);
			EXPECT_TRUE(run.ExitedWith(0)) << run.output;
			EXPECT_EQ(run.output.find("Mesa: "), std::string::npos) << "Mesa reported a GL error:\n" << run.output;
			EXPECT_EQ(TakeValidationMessages(), "") << "the validation layer reported";

			const std::string logPath = out + "/gs-data/logs/kvex-gs.log";
			const std::optional<std::string> log = FileSystem::ReadWholeFileText(logPath);
			EXPECT_TRUE(log && log->find(device + " Graphics Driver Info:") != std::string::npos)
				<< "the library opened the " << device << " device (" << logPath << ")";

			// The device's shader caches go to the data folder, not to the folder the runner runs in.
			const std::string cache = out + "/gs-data/cache";
			EXPECT_TRUE(FileSystem::IsDirectory(cache) && !std::filesystem::is_empty(cache)) << cache;

			std::vector<RGBA8Image> frames(SampleDump::FrameCount);
			for (uint32_t frame = 0; frame < SampleDump::FrameCount; frame++)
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
		};
		const Case cases[] = {
			{"Vulkan", "vulkan", {}, "Vulkan"},
			{"OpenGL", "opengl", {}, "OpenGL"},
			{"the automatic choice with a Vulkan driver", "auto", {}, "Vulkan"},
			{"the automatic choice without one", "auto", {"VK_ICD_FILENAMES=/nonexistent/no_icd.json"}, "OpenGL"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			const std::vector<RGBA8Image> frames = Replay(c.renderer, c.environment, c.device);
			for (uint32_t frame = 0; frame < SampleDump::FrameCount; frame++)
			{
				EXPECT_EQ(MaxChannelDifference(frames[frame], reference[frame]), 0)
					<< "frame " << frame << ": " << DescribeDifference(frames[frame], reference[frame]);
			}
		}
	}
} // namespace
