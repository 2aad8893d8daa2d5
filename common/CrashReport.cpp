#include "common/CrashReport.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
	std::string s_reportFolder;

	constexpr int kMaxStackFrames = 128;

	std::string ReportPath(const char* extension)
	{
		timespec now;
		clock_gettime(CLOCK_REALTIME, &now);
		tm local;
		localtime_r(&now.tv_sec, &local);

		char name[64];
		std::snprintf(name, sizeof(name), "crash-%04d-%02d-%02d-%02d-%02d-%02d-%03d.%s", local.tm_year + 1900,
			local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
			static_cast<int>(now.tv_nsec / 1'000'000), extension);

		if (s_reportFolder.empty())
			return name;
		return s_reportFolder + "/" + name;
	}

	int CreateReportFile(const std::string& path)
	{
		return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	}

	void WriteText(int fd, const char* text, size_t length)
	{
		while (length > 0)
		{
			const ssize_t written = ::write(fd, text, length);
			if (written <= 0)
				return;
			text += written;
			length -= static_cast<size_t>(written);
		}
	}
} // namespace

void CrashReport::SetReportFolder(std::string_view folder)
{
	s_reportFolder.assign(folder);
}

void CrashReport::WriteReportNow()
{
	WriteReportFiles(nullptr);
}

void CrashReport::WriteReportFiles(const siginfo_t* signal)
{
	const int report = CreateReportFile(ReportPath("txt"));

	if (signal && report >= 0)
	{
		char line[64];
		const int length = std::snprintf(line, sizeof(line), "Exception 0x%08X at 0x%016" PRIXPTR "\n",
			static_cast<unsigned int>(signal->si_signo), reinterpret_cast<std::uintptr_t>(signal->si_addr));
		WriteText(report, line, static_cast<size_t>(length));
	}

	// There is no minidump writer on this platform. The dump file is still created, so that
	// whoever collects reports finds the pair, and the report says why it is empty.
	const int dump = CreateReportFile(ReportPath("dmp"));
	if (dump >= 0)
		::close(dump);
	if (report >= 0)
	{
		static constexpr char kNoDump[] = "Failed to write minidump file.\n";
		WriteText(report, kNoDump, sizeof(kNoDump) - 1);
	}

	// backtrace_symbols_fd writes straight to the file without allocating.
	if (report >= 0)
	{
		void* frames[kMaxStackFrames];
		const int count = backtrace(frames, kMaxStackFrames);
		backtrace_symbols_fd(frames, count, report);
		::close(report);
	}
}
