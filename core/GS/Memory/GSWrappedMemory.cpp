#include "core/GS/Memory/GSWrappedMemory.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
	// Held from the check for an existing mapping to the end of making or releasing one, so that
	// two callers can never both find none and make one each.
	std::mutex s_mappingMutex;
	// The section of the one wrapped mapping; -1 while none exists.
	int s_sectionFd = -1;
	std::atomic<size_t> s_failingViewForTest = std::numeric_limits<size_t>::max();
} // namespace

void* GSAllocateWrappedMemory(size_t size, size_t repeat)
{
	std::unique_lock lock(s_mappingMutex);
	if (s_sectionFd >= 0)
	{
		lock.unlock();
		KVEX_FAIL_MSG("Has no file mapping");
		// Going on would lose the existing mapping's section.
		return nullptr;
	}

	const int fd = memfd_create("GS local memory", MFD_CLOEXEC);
	if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
	{
		const int err = errno;
		Logging::InfoErrorPrintf("Failed to create file mapping of size %zu. %s() failed: %s", size,
			fd < 0 ? "memfd_create" : "ftruncate", std::strerror(err));
		if (fd >= 0)
			close(fd);
		return nullptr;
	}

	const size_t total = size * repeat;
	void* reserved = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (reserved == MAP_FAILED)
	{
		Logging::InfoErrorPrintf("Failed to reserve VA space of size %zu. mmap() failed: %s", total, std::strerror(errno));
		close(fd);
		return nullptr;
	}

	uint8_t* const base = static_cast<uint8_t*>(reserved);
	for (size_t i = 0; i < repeat; i++)
	{
		void* view = MAP_FAILED;
		if (i != s_failingViewForTest)
			view = mmap(base + size * i, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
		if (view == MAP_FAILED)
		{
			Logging::InfoErrorPrintf("Failed to map repeat %zu of size %zu.", i, size);
			// One unmap of the whole range removes the views made so far and the reservation.
			munmap(base, total);
			close(fd);
			return nullptr;
		}
	}

	s_sectionFd = fd;
	return base;
}

void GSFreeWrappedMemory(void* base, size_t size, size_t repeat)
{
	std::unique_lock lock(s_mappingMutex);
	if (s_sectionFd < 0)
	{
		lock.unlock();
		KVEX_FAIL_MSG("Has a file mapping");
		return;
	}

	munmap(base, size * repeat);
	close(s_sectionFd);
	s_sectionFd = -1;
}

void GSFailWrappedMemoryViewForTest(size_t repeat)
{
	s_failingViewForTest = repeat;
}
