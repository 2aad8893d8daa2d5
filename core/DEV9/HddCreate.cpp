#include "core/DEV9/HddCreate.h"

#include "common/FileSystem.h"
#include "common/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace
{
	constexpr std::uint64_t KIB = 1024;
	constexpr std::uint64_t MIB = 1024 * KIB;
	constexpr std::uint64_t BLOCK = 4 * KIB;
	// Zeros written at the start of the file on a volume that keeps holes.
	constexpr std::uint64_t SPARSE_TAIL = 1024;
	constexpr std::int64_t REPORT_INTERVAL_NS = 99'999'999;
	// A freshly sized file that occupies less than this (or less than its length) keeps holes.
	constexpr std::uint64_t HOLE_PROBE_LIMIT = MIB;

	const std::uint8_t s_zeros[BLOCK] = {};

	bool WriteAll(int fd, const std::uint8_t* data, std::uint64_t bytes)
	{
		while (bytes != 0)
		{
			const ssize_t n = write(fd, data, bytes);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return false;
			data += n;
			bytes -= static_cast<std::uint64_t>(n);
		}
		return true;
	}

	std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b)
	{
		return (a + b - 1) / b;
	}
} // namespace

HddCreate::HddCreate(std::string path, std::uint64_t size) : m_path(std::move(path)), m_size(size)
{
}

HddCreate::~HddCreate() = default;

void HddCreate::Run()
{
	OnStart();
	CreateImageFile(SPARSE_TAIL);
	OnFinish();
}

bool HddCreate::RequestCancel()
{
	const bool previous = m_cancel.exchange(true);
	m_cancel.notify_all();
	return previous;
}

void HddCreate::OnStart()
{
}

void HddCreate::OnFinish()
{
}

void HddCreate::ReportProgress(std::uint64_t bytesWritten)
{
	Logging::WriteFormatted(LogLevel::Info, ConsoleColour::Default, "DEV9: HddCreate: {} / {} Bytes", bytesWritten, m_size);
}

void HddCreate::ReportFailure()
{
	Logging::InfoPrintf("DEV9: HddCreate: Failed to create HDD file");
}

bool HddCreate::VolumeKeepsHoles(int fd)
{
	struct stat st = {};
	if (fstat(fd, &st) != 0)
		return false;
	const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
	return allocated < std::min(m_size, HOLE_PROBE_LIMIT);
}

std::int64_t HddCreate::NowNanoseconds()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void HddCreate::Fail()
{
	m_errored.exchange(true);
	ReportFailure();
}

void HddCreate::CreateImageFile(std::uint64_t sparseTail)
{
	// One exclusive create: an existing file is never opened, so never truncated, even when it
	// appears between a check and the open.
	const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (fd < 0)
	{
		Fail();
		return;
	}
	const auto abandon = [&] {
		close(fd);
		FileSystem::RemoveFile(m_path);
		Fail();
	};

	if (ftruncate(fd, static_cast<off_t>(m_size)) != 0)
	{
		Logging::InfoErrorPrintf("DEV9: HddCreate: Failed to set size");
		abandon();
		return;
	}
	const bool sparse = VolumeKeepsHoles(fd);

	// Zeros from the start of the file, megabyte by megabyte: all of them, or on a volume that
	// keeps holes only as many bytes as the last megabyte holds.
	const std::uint64_t kib = m_size / KIB;
	const std::uint64_t megabytes = CeilDiv(m_size, MIB);
	const std::uint64_t first = sparse && megabytes != 0 ? megabytes - std::min(megabytes, CeilDiv(sparseTail, MIB)) : 0;
	std::uint64_t position = 0;
	m_lastReport = NowNanoseconds();
	for (std::uint64_t i = first; i < megabytes; i++)
	{
		const std::uint64_t left = kib - std::min(kib, KIB * i);
		std::uint64_t written = 0;
		bool ok = true;
		if (left > 3)
		{
			const std::uint64_t blocks = std::max<std::uint64_t>(std::min<std::uint64_t>(left, KIB) / 4, 1);
			for (std::uint64_t b = 0; ok && b < blocks; b++)
				ok = WriteAll(fd, s_zeros, BLOCK);
			written = blocks * BLOCK;
		}
		if (ok && left < KIB)
		{
			// The megabyte's bytes still missing to reach the size.
			const std::uint64_t rest = m_size - MIB * i - written;
			for (std::uint64_t done = 0; ok && done < rest; done += BLOCK)
				ok = WriteAll(fd, s_zeros, std::min(BLOCK, rest - done));
			written += rest;
		}
		if (ok)
			position += written;

		const std::int64_t now = NowNanoseconds();
		if (ok && (now - m_lastReport > REPORT_INTERVAL_NS || i + 1 == megabytes))
		{
			ReportProgress(position);
			m_lastReport = now;
		}
		if (!ok || m_cancel.load())
		{
			if (ftruncate(fd, 0) != 0)
				Logging::InfoErrorPrintf("DEV9: HddCreate: Failed to set size");
			abandon();
			return;
		}
	}
	if (close(fd) != 0)
	{
		FileSystem::RemoveFile(m_path);
		Fail();
	}
}
