#include "common/CrashReport.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

// A report may be written from a signal handler, in a thread stopped anywhere, even inside the
// allocator or the time-zone code. So the writer allocates nothing, takes no lock, and calls only
// open, write, close, clock_gettime and backtrace (made ready beforehand): the folder is read
// through one atomic pointer, names are formatted by hand into buffers on the stack, and local
// time comes from an offset taken while nothing was failing.

namespace
{
	constexpr int kMaxStackFrames = 128;

	// Every folder ever set stays allocated, so that a report running while another thread sets
	// a new folder still reads a whole one. Folders are set a handful of times per process.
	std::mutex s_folderMutex;
	std::vector<std::unique_ptr<char[]>> s_folders;
	std::atomic<const char*> s_reportFolder{nullptr};
	// Seconds local time is ahead of UTC.
	std::atomic<long> s_utcOffset{0};

	// backtrace loads its unwinder on first use, which allocates; the local time offset needs
	// the time-zone data. Both are done here, before any report.
	void PrepareForReports()
	{
		void* frame;
		backtrace(&frame, 1);
		tzset();
		const time_t now = time(nullptr);
		tm local;
		if (localtime_r(&now, &local))
			s_utcOffset.store(local.tm_gmtoff);
	}

	[[maybe_unused]] const bool s_prepared = (PrepareForReports(), true);

	// Text built in a fixed buffer; one that does not fit marks the result unusable.
	class Text
	{
	public:
		Text(char* buffer, size_t size)
			: m_buffer(buffer)
			, m_size(size)
		{
			m_buffer[0] = '\0';
		}

		Text& Append(const char* text)
		{
			for (; *text; text++)
				Put(*text);
			return *this;
		}

		// value in decimal, at least digits wide with leading zeros.
		Text& Decimal(uint64_t value, int digits)
		{
			char reversed[20];
			int n = 0;
			do
			{
				reversed[n++] = static_cast<char>('0' + value % 10);
				value /= 10;
			} while (value != 0 && n < 20);
			for (int i = n; i < digits; i++)
				Put('0');
			while (n > 0)
				Put(reversed[--n]);
			return *this;
		}

		// value in upper-case hexadecimal, exactly digits wide.
		Text& Hex(uint64_t value, int digits)
		{
			for (int i = digits - 1; i >= 0; i--)
				Put("0123456789ABCDEF"[(value >> (4 * i)) & 15]);
			return *this;
		}

		bool Fits() const { return m_length < m_size; }
		const char* Get() const { return m_buffer; }
		size_t Length() const { return m_length; }

	private:
		void Put(char c)
		{
			if (m_length + 1 < m_size)
				m_buffer[m_length] = c;
			m_length++;
			m_buffer[m_length < m_size ? m_length : m_size - 1] = '\0';
		}

		char* m_buffer;
		size_t m_size;
		size_t m_length = 0;
	};

	// The civil date of a count of days since 1970-01-01 (proleptic Gregorian calendar).
	void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
	{
		days += 719468;
		const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
		const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
		const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
		const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
		const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
		day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
		month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
		year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
	}

	// "crash-YYYY-MM-DD-HH-MM-SS-mmm" for this moment in local time.
	void AppendReportName(Text& text)
	{
		timespec now;
		clock_gettime(CLOCK_REALTIME, &now);
		const int64_t seconds = static_cast<int64_t>(now.tv_sec) + s_utcOffset.load(std::memory_order_relaxed);
		int64_t days = seconds / 86400;
		int64_t secondOfDay = seconds % 86400;
		if (secondOfDay < 0)
		{
			secondOfDay += 86400;
			days--;
		}
		int64_t year;
		unsigned month, day;
		CivilFromDays(days, year, month, day);
		text.Append("crash-")
			.Decimal(static_cast<uint64_t>(year), 4)
			.Append("-")
			.Decimal(month, 2)
			.Append("-")
			.Decimal(day, 2)
			.Append("-")
			.Decimal(static_cast<uint64_t>(secondOfDay / 3600), 2)
			.Append("-")
			.Decimal(static_cast<uint64_t>(secondOfDay / 60 % 60), 2)
			.Append("-")
			.Decimal(static_cast<uint64_t>(secondOfDay % 60), 2)
			.Append("-")
			.Decimal(static_cast<uint64_t>(now.tv_nsec / 1'000'000), 3);
	}

	// The report file's path with the extension; false when the folder is too long for one.
	bool ReportPath(Text& path, const char* base, const char* extension)
	{
		const char* folder = s_reportFolder.load(std::memory_order_acquire);
		if (folder && *folder)
			path.Append(folder).Append("/");
		path.Append(base).Append(".").Append(extension);
		return path.Fits();
	}

	int CreateReportFile(const char* base, const char* extension)
	{
		char buffer[PATH_MAX];
		Text path(buffer, sizeof(buffer));
		if (!ReportPath(path, base, extension))
			return -1;
		return ::open(path.Get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
	auto copy = std::make_unique<char[]>(folder.size() + 1); // zeroed: an empty folder is ""
	if (!folder.empty())
		std::memcpy(copy.get(), folder.data(), folder.size());

	std::lock_guard lock(s_folderMutex);
	PrepareForReports();
	s_reportFolder.store(copy.get(), std::memory_order_release);
	s_folders.push_back(std::move(copy));
}

void CrashReport::WriteReportNow()
{
	WriteReportFiles(nullptr);
}

void CrashReport::WriteReportFiles(const siginfo_t* signal)
{
	// One moment names both files.
	char nameBuffer[64];
	Text name(nameBuffer, sizeof(nameBuffer));
	AppendReportName(name);

	const int report = CreateReportFile(name.Get(), "txt");

	if (signal && report >= 0)
	{
		char lineBuffer[64];
		Text line(lineBuffer, sizeof(lineBuffer));
		line.Append("Exception 0x")
			.Hex(static_cast<uint32_t>(signal->si_signo), 8)
			.Append(" at 0x")
			.Hex(reinterpret_cast<std::uintptr_t>(signal->si_addr), 16)
			.Append("\n");
		WriteText(report, line.Get(), line.Length());
	}

	// There is no minidump writer on this platform. The dump file is still created, so that
	// whoever collects reports finds the pair, and the report says why it is empty.
	const int dump = CreateReportFile(name.Get(), "dmp");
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
