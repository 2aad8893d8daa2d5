// Hard-disk image creation: an existing path left alone with one failure report, a cancel that
// leaves no file, exact lengths without hole support, a full-length file with about one megabyte
// allocated with it, and progress reports paced by an injected clock.
#include "LogCapture.h"
#include "TempDir.h"

#include "core/DEV9/HddCreate.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace
{
	using namespace kvex::test;

	constexpr std::uint64_t MIB = 1024 * 1024;

	// Records the reports; the clock and the hole probe are the test's.
	class RecordingHddCreate : public HddCreate
	{
	public:
		using HddCreate::HddCreate;

		std::vector<std::uint64_t> progress;
		int failures = 0;
		int starts = 0;
		int finishes = 0;
		std::optional<bool> keepsHoles;
		// Each reading of the clock moves it on by this much.
		std::int64_t tick = 0;
		std::int64_t now = 0;
		// Cancel once this many bytes are reported.
		std::optional<std::uint64_t> cancelAt;

	protected:
		void OnStart() override { starts++; }
		void OnFinish() override { finishes++; }
		void ReportProgress(std::uint64_t written) override
		{
			progress.push_back(written);
			if (cancelAt && written >= *cancelAt)
				RequestCancel();
		}
		void ReportFailure() override { failures++; }
		bool VolumeKeepsHoles(int fd) override { return keepsHoles ? *keepsHoles : HddCreate::VolumeKeepsHoles(fd); }
		std::int64_t NowNanoseconds() override
		{
			if (tick == 0)
				return HddCreate::NowNanoseconds();
			now += tick;
			return now;
		}
	};

	struct stat StatOf(const std::string& path)
	{
		struct stat st = {};
		EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
		return st;
	}

	TEST(HddCreate, ExistingPathIsUntouchedAndFailsOnce)
	{
		TempDir dir;
		const std::string path = dir.file("disk.raw");
		WriteFile(path, "keep me");
		RecordingHddCreate create(path, 4 * MIB);
		create.Run();
		EXPECT_TRUE(create.Errored());
		EXPECT_EQ(create.failures, 1);
		EXPECT_EQ(create.starts, 1);
		EXPECT_EQ(create.finishes, 1);
		EXPECT_TRUE(create.progress.empty());
		EXPECT_EQ(ReadFile(path), "keep me");
	}

	TEST(HddCreate, CancelLeavesNoFile)
	{
		TempDir dir;
		const std::string path = dir.file("disk.raw");
		RecordingHddCreate create(path, 8 * MIB);
		create.keepsHoles = false;
		// Every megabyte is reported; the cancel comes after the third.
		create.tick = 200'000'000;
		create.cancelAt = 3 * MIB;
		create.Run();
		EXPECT_TRUE(create.Errored());
		EXPECT_EQ(create.failures, 1);
		EXPECT_EQ(create.progress, (std::vector<std::uint64_t>{MIB, 2 * MIB, 3 * MIB}));
		EXPECT_NE(access(path.c_str(), F_OK), 0);
		// A cancel asked before the run stops it after the first megabyte.
		RecordingHddCreate early(path, 8 * MIB);
		early.keepsHoles = false;
		EXPECT_FALSE(early.RequestCancel());
		EXPECT_TRUE(early.RequestCancel());
		early.Run();
		EXPECT_TRUE(early.Errored());
		EXPECT_NE(access(path.c_str(), F_OK), 0);
	}

	TEST(HddCreate, WithoutHolesEverySizeIsWrittenExactly)
	{
		for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1000}, 3 * MIB, 3 * MIB + 12345, 2 * MIB - 3000, 5 * MIB + 4096})
		{
			SCOPED_TRACE(size);
			TempDir dir;
			const std::string path = dir.file("disk.raw");
			RecordingHddCreate create(path, size);
			create.keepsHoles = false;
			create.Run();
			EXPECT_FALSE(create.Errored());
			EXPECT_EQ(create.failures, 0);
			const struct stat st = StatOf(path);
			EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
			// Written, not left as holes.
			EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, size);
			const std::string bytes = ReadFile(path);
			EXPECT_EQ(bytes, std::string(size, '\0'));
			if (size != 0)
			{
				EXPECT_EQ(create.progress.back(), size);
			}
		}
	}

	TEST(HddCreate, WithHolesTheFullLengthHasAboutOneMegabyteAllocated)
	{
		TempDir dir;
		const std::string path = dir.file("disk.raw");
		RecordingHddCreate create(path, 64 * MIB + 512);
		create.Run();
		ASSERT_FALSE(create.Errored());
		const struct stat st = StatOf(path);
		EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 64 * MIB + 512);
		// The last megabyte holds 512 bytes: that is what was written, at the start of the file.
		EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, MIB + 64 * 1024);
		EXPECT_EQ(create.progress, std::vector<std::uint64_t>{512});

		TempDir second;
		RecordingHddCreate whole(second.file("disk.raw"), 40 * MIB);
		whole.Run();
		ASSERT_FALSE(whole.Errored());
		const struct stat st2 = StatOf(second.file("disk.raw"));
		EXPECT_EQ(static_cast<std::uint64_t>(st2.st_size), 40 * MIB);
		EXPECT_GE(static_cast<std::uint64_t>(st2.st_blocks) * 512, MIB - 64 * 1024);
		EXPECT_LE(static_cast<std::uint64_t>(st2.st_blocks) * 512, MIB + 64 * 1024);
		EXPECT_EQ(whole.progress, std::vector<std::uint64_t>{MIB});
	}

	TEST(HddCreate, ReportsAtMostEveryHundredMillisecondsPlusTheLast)
	{
		TempDir dir;
		RecordingHddCreate create(dir.file("disk.raw"), 10 * MIB);
		create.keepsHoles = false;
		// 40 ms a megabyte: a report every third megabyte (120 ms), and the last.
		create.tick = 40'000'000;
		create.Run();
		ASSERT_FALSE(create.Errored());
		EXPECT_EQ(create.progress, (std::vector<std::uint64_t>{3 * MIB, 6 * MIB, 9 * MIB, 10 * MIB}));
	}

	// The base's reports, with every megabyte written whatever the volume keeps.
	class WholeFileHddCreate : public HddCreate
	{
	public:
		using HddCreate::HddCreate;

	protected:
		bool VolumeKeepsHoles(int) override { return false; }
	};

	TEST(HddCreate, BaseReportsLog)
	{
		TempDir dir;
		LogCapture log;
		WholeFileHddCreate create(dir.file("disk.raw"), 2 * MIB);
		create.Run();
		// However the real clock paced the reports, the last one is the whole image.
		const std::vector<std::string> lines = log.lines();
		std::vector<std::string> reports;
		std::copy_if(lines.begin(), lines.end(), std::back_inserter(reports),
			[](const std::string& line) { return line.starts_with("DEV9: HddCreate: "); });
		ASSERT_FALSE(reports.empty()) << log.text();
		for (const std::string& report : reports)
			EXPECT_TRUE(std::regex_match(report, std::regex(R"(DEV9: HddCreate: \d+ / 2097152 Bytes)"))) << report;
		EXPECT_EQ(reports.back(), "DEV9: HddCreate: 2097152 / 2097152 Bytes");
		HddCreate again(dir.file("disk.raw"), 2 * MIB);
		again.Run();
		EXPECT_TRUE(again.Errored());
		const std::vector<std::string> after = log.lines();
		EXPECT_NE(std::find(after.begin(), after.end(), "DEV9: HddCreate: Failed to create HDD file"), after.end()) << log.text();
	}
} // namespace
