#include "common/CrashReport.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <regex>
#include <unistd.h>

using kvex::test::ReadFile;
using kvex::test::TempDir;

namespace
{
	// The C++ allocations the calling thread makes while counting is on.
	thread_local bool t_countAllocations = false;
	thread_local int t_allocations = 0;
} // namespace

// A replacement of the global allocation functions: GCC takes the free below for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
	if (t_countAllocations)
		t_allocations++;
	if (void* p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
	std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
	std::free(p);
}

#pragma GCC diagnostic pop

namespace
{
	struct ReportFiles
	{
		std::string report;
		std::string dump;
	};

	ReportFiles FindReports(const std::string& folder)
	{
		ReportFiles files;
		for (const auto& entry : std::filesystem::directory_iterator(folder))
		{
			std::string& slot = (entry.path().extension() == ".dmp") ? files.dump : files.report;
			EXPECT_TRUE(slot.empty()) << "more than one " << entry.path();
			slot = entry.path().string();
		}
		return files;
	}

	// Milliseconds since the epoch of a "crash-YYYY-MM-DD-HH-MM-SS-mmm.ext" name, read as
	// local time; -1 when the name does not have that form.
	long long NameTime(const std::string& path)
	{
		static const std::regex form("crash-([0-9]{4})-([0-9]{2})-([0-9]{2})-([0-9]{2})-([0-9]{2})-([0-9]{2})-([0-9]{3})\\.(txt|dmp)");
		std::smatch m;
		const std::string name = std::filesystem::path(path).filename().string();
		if (!std::regex_match(name, m, form))
			return -1;
		tm local = {};
		local.tm_year = std::stoi(m[1]) - 1900;
		local.tm_mon = std::stoi(m[2]) - 1;
		local.tm_mday = std::stoi(m[3]);
		local.tm_hour = std::stoi(m[4]);
		local.tm_min = std::stoi(m[5]);
		local.tm_sec = std::stoi(m[6]);
		local.tm_isdst = -1;
		return static_cast<long long>(mktime(&local)) * 1000 + std::stoi(m[7]);
	}

	long long NowMilliseconds()
	{
		timespec now;
		clock_gettime(CLOCK_REALTIME, &now);
		return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
	}

	class CrashReportTest : public testing::Test
	{
	protected:
		void TearDown() override { CrashReport::SetReportFolder({}); }
		TempDir m_dir;
	};
} // namespace

TEST_F(CrashReportTest, ReportAndEmptyDumpNamedByLocalTime)
{
	CrashReport::SetReportFolder(m_dir.path());
	const long long before = NowMilliseconds();
	CrashReport::WriteReportNow();
	const long long after = NowMilliseconds();

	const ReportFiles files = FindReports(m_dir.path());
	ASSERT_FALSE(files.report.empty());
	ASSERT_FALSE(files.dump.empty());
	EXPECT_EQ(std::filesystem::path(files.report).extension(), ".txt");

	// The dump is named after the report, so it may carry a later time, never an earlier one.
	const long long reportTime = NameTime(files.report);
	const long long dumpTime = NameTime(files.dump);
	EXPECT_GE(reportTime, before);
	EXPECT_LE(reportTime, dumpTime);
	EXPECT_LE(dumpTime, after);

	EXPECT_EQ(std::filesystem::file_size(files.dump), 0u);
	const std::string report = ReadFile(files.report);
	ASSERT_EQ(report.rfind("Failed to write minidump file.\n", 0), 0u) << report;
	// Then the stack walk, one frame per line, naming this test program.
	EXPECT_NE(report.find("test_common"), std::string::npos) << report;
}

TEST_F(CrashReportTest, SignalInformationComesFirst)
{
	CrashReport::SetReportFolder(m_dir.path());
	siginfo_t signal = {};
	signal.si_signo = SIGSEGV;
	signal.si_addr = reinterpret_cast<void*>(0xDEADBEEF0ull);
	CrashReport::WriteReportFiles(&signal);

	const std::string report = ReadFile(FindReports(m_dir.path()).report);
	EXPECT_EQ(report.rfind("Exception 0x0000000B at 0x0000000DEADBEEF0\nFailed to write minidump file.\n", 0), 0u)
		<< report;
}

TEST_F(CrashReportTest, WithoutFolderReportsGoToTheCurrentDirectory)
{
	const std::string previous = std::filesystem::current_path().string();
	ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
	CrashReport::WriteReportNow();
	ASSERT_EQ(chdir(previous.c_str()), 0);

	const ReportFiles files = FindReports(m_dir.path());
	EXPECT_NE(NameTime(files.report), -1) << files.report;
	EXPECT_NE(NameTime(files.dump), -1) << files.dump;
}

TEST_F(CrashReportTest, UnwritableFolderStillReturns)
{
	// Nothing can be created there; the writer must neither crash nor write elsewhere.
	CrashReport::SetReportFolder(m_dir.file("missing"));
	CrashReport::WriteReportNow();
	EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

// A report may be written from a signal handler that stopped a thread inside the allocator:
// writing one allocates nothing, the first report of the process included.
TEST_F(CrashReportTest, WritingAReportAllocatesNothing)
{
	CrashReport::SetReportFolder(m_dir.path());
	siginfo_t signal = {};
	signal.si_signo = SIGBUS;
	t_allocations = 0;
	t_countAllocations = true;
	CrashReport::WriteReportFiles(&signal);
	t_countAllocations = false;
	EXPECT_EQ(t_allocations, 0);
	EXPECT_EQ(ReadFile(FindReports(m_dir.path()).report).rfind("Exception 0x00000007 at 0x0000000000000000\n", 0), 0u);
}
