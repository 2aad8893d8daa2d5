#include "common/HostMemory.h"

#include "common/Assertions.h"
#include "common/Error.h"
#include "common/Logging.h"

#include <cerrno>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
	int ToProt(const HostMemory::PageProtection& protection)
	{
		if (!protection.read)
			return PROT_NONE;

		int prot = PROT_READ;
		if (protection.write)
			prot |= PROT_WRITE;
		if (protection.execute)
			prot |= PROT_EXEC;
		return prot;
	}

	// Puts the range back into the reservation: inaccessible, no memory behind it, and still
	// ours so that no other mapping can land there.
	bool Reserve(void* address, std::size_t size)
	{
		return mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) !=
			   MAP_FAILED;
	}
	void LogMmapFailure(int err)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed, "(SharedMemoryMappingArea) mmap() failed: {}",
			Error::FromErrno(err).GetDescription());
	}
} // namespace

void HostMemory::SetProtection(void* address, std::size_t size, const PageProtection& protection)
{
	mprotect(address, size, ToProt(protection));
}

std::string HostMemory::MappingNameFor(std::string_view prefix)
{
	return fmt::format("{}_{}", prefix, getpid());
}

HostMemory::SharedMemoryHandle HostMemory::CreateSharedMemoryFile(const char* name, std::size_t size)
{
	const int fd = memfd_create(name, MFD_CLOEXEC);
	if (fd < 0)
		return NO_SHARED_MEMORY;

	if (ftruncate(fd, static_cast<off_t>(size)) != 0)
	{
		close(fd);
		return NO_SHARED_MEMORY;
	}

	return fd;
}

void HostMemory::DestroySharedMemoryFile(SharedMemoryHandle handle)
{
	if (handle != NO_SHARED_MEMORY)
		close(handle);
}

SharedMemoryMappingArea::SharedMemoryMappingArea(std::uint8_t* base, std::size_t size)
	: m_base(base)
	, m_size(size)
{
	m_placeholders.emplace(0, size);
}

SharedMemoryMappingArea::~SharedMemoryMappingArea()
{
	if (m_num_mappings != 0)
		KVEX_FAIL_MSG("No mappings left");

	if (munmap(m_base, m_size) != 0)
		KVEX_FAIL_MSG("Failed to release shared memory area");
}

std::unique_ptr<SharedMemoryMappingArea> SharedMemoryMappingArea::Create(std::size_t size)
{
	KVEX_ASSERT_MSG(size % PAGE_SIZE == 0, "Size is page aligned");

	void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (base == MAP_FAILED)
		return {};

	return std::unique_ptr<SharedMemoryMappingArea>(new SharedMemoryMappingArea(static_cast<std::uint8_t*>(base), size));
}

std::unique_ptr<SharedMemoryMappingArea> SharedMemoryMappingArea::CreateNear(std::size_t size, const void* near)
{
	KVEX_ASSERT_MSG(size % PAGE_SIZE == 0, "Size is page aligned");

	// Candidates every 256 MB, first wholly below `near` (above it lie the heap and whatever
	// the program maps later), each keeping the whole area inside 2 GB less a margin.
	constexpr std::uintptr_t REACH = 0x80000000 - 0x1000000;
	constexpr std::uintptr_t STEP = 0x10000000;
	const std::uintptr_t anchor = reinterpret_cast<std::uintptr_t>(near) & ~(STEP - 1);
	if (size < REACH && anchor > REACH)
	{
		const auto tryAt = [&](std::uintptr_t address) -> std::uint8_t* {
			void* base = mmap(reinterpret_cast<void*>(address), size, PROT_NONE,
				MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
			if (base == MAP_FAILED)
				return nullptr;
			// A kernel without the flag takes it as a hint and may place the area elsewhere.
			if (base != reinterpret_cast<void*>(address))
			{
				munmap(base, size);
				return nullptr;
			}
			return static_cast<std::uint8_t*>(base);
		};
		const std::uintptr_t firstBelow = (anchor - size - STEP) & ~(STEP - 1);
		for (std::uintptr_t below = firstBelow; anchor - below <= REACH; below -= STEP)
		{
			if (std::uint8_t* base = tryAt(below))
				return std::unique_ptr<SharedMemoryMappingArea>(new SharedMemoryMappingArea(base, size));
		}
		for (std::uintptr_t above = anchor + STEP; above + size - anchor <= REACH; above += STEP)
		{
			if (std::uint8_t* base = tryAt(above))
				return std::unique_ptr<SharedMemoryMappingArea>(new SharedMemoryMappingArea(base, size));
		}
	}
	return Create(size);
}

std::optional<SharedMemoryMappingArea::FreeRange> SharedMemoryMappingArea::FindPlaceholder(std::size_t offset) const
{
	if (m_placeholders.empty())
		return std::nullopt;

	// The first range starting at or after the offset, else the last one.
	auto it = m_placeholders.lower_bound(offset);
	if (it == m_placeholders.end())
		--it;
	if (offset >= it->first && offset < it->second)
		return FreeRange{it->first, it->second};

	if (it != m_placeholders.begin())
	{
		--it;
		if (offset >= it->first && offset < it->second)
			return FreeRange{it->first, it->second};
	}

	return std::nullopt;
}

bool SharedMemoryMappingArea::IsValidRange(std::size_t offset, std::size_t size) const
{
	return size != 0 && offset % PAGE_SIZE == 0 && size % PAGE_SIZE == 0 && offset < m_size &&
		   size <= m_size - offset;
}

std::uint8_t* SharedMemoryMappingArea::Map(HostMemory::SharedMemoryHandle section, std::size_t section_offset,
	void* address, std::size_t size, const HostMemory::PageProtection& protection)
{
	// Everything is checked before the first fixed mapping: one outside the reservation would
	// silently replace whatever else lives at those addresses.
	const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(address);
	const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(m_base);
	const std::size_t offset = addr - base;
	const std::optional<FreeRange> free_range = (addr >= base) ? FindPlaceholder(offset) : std::nullopt;
	if (addr < base || !IsValidRange(offset, size) || !free_range || size > free_range->end - offset)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
			"(SharedMemoryMappingArea) Map() of {} bytes at offset 0x{:x} is not inside one free range", size, offset);
		return nullptr;
	}

	void* mapped;
	if (section != HostMemory::NO_SHARED_MEMORY)
	{
		mapped = mmap(address, size, ToProt(protection), MAP_SHARED | MAP_FIXED, section,
			static_cast<off_t>(section_offset));
	}
	else
	{
		mapped = mmap(address, size, ToProt(protection), MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	}

	if (mapped == MAP_FAILED)
	{
		const int err = errno;
		LogMmapFailure(err);
		// A failed fixed mapping may already have dropped the reservation under it.
		Reserve(address, size);
		return nullptr;
	}

	const std::size_t end = offset + size;
	if (offset == free_range->start)
		m_placeholders.erase(free_range->start);
	else
		m_placeholders[free_range->start] = offset;
	if (end != free_range->end)
		m_placeholders.emplace(end, free_range->end);

	m_num_mappings++;
	return static_cast<std::uint8_t*>(mapped);
}

bool SharedMemoryMappingArea::UnmapView(void* address, std::size_t size, bool is_view)
{
	// Both kinds go back to the reservation the same way here.
	(void)is_view;

	const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(address);
	const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(m_base);
	const std::size_t offset = addr - base;
	const std::size_t end = offset + size;

	// The range must be inside the area and wholly mapped: freeing a free range twice would
	// leave overlapping entries and a wrong mapping count.
	bool overlaps_free = false;
	if (addr >= base && IsValidRange(offset, size))
	{
		auto it = m_placeholders.lower_bound(end);
		if (it != m_placeholders.begin())
			overlaps_free = std::prev(it)->second > offset;
	}
	if (addr < base || !IsValidRange(offset, size) || overlaps_free)
	{
		Logging::WriteFormatted(LogLevel::Error, ConsoleColour::StrongRed,
			"(SharedMemoryMappingArea) UnmapView() of {} bytes at offset 0x{:x} is not a mapped range", size, offset);
		return false;
	}

	if (!Reserve(address, size))
	{
		const int err = errno;
		LogMmapFailure(err);
		return false;
	}

	// Merge with the free range ending here, or start a new one.
	std::map<std::size_t, std::size_t>::iterator merged;
	const std::optional<FreeRange> left = (offset > 0) ? FindPlaceholder(offset - 1) : std::nullopt;
	if (left)
	{
		merged = m_placeholders.find(left->start);
		merged->second = end;
	}
	else
	{
		merged = m_placeholders.emplace(offset, end).first;
	}

	// And with the one starting where it ends.
	if (end < m_size)
	{
		const auto right = m_placeholders.find(end);
		if (right != m_placeholders.end())
		{
			merged->second = right->second;
			m_placeholders.erase(right);
		}
	}

	m_num_mappings--;
	return true;
}
