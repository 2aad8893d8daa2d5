#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	// One line of the kernel's list of the process's mappings.
	struct ProcessMapping
	{
		std::uintptr_t start = 0;
		std::uintptr_t end = 0;
		std::string permissions; // "rw-p", "r-xs", "---p" ...
		std::string name;        // file, "[heap]", "/memfd:name (deleted)" or empty
	};

	// Every mapping of the process, in address order, from /proc/self/maps.
	std::vector<ProcessMapping> ProcessMappings();

	// The mapping holding the address, or an empty one (no permissions) where nothing is mapped.
	ProcessMapping MappingAt(const void* address);

	// The mappings that share at least one byte with [start, end).
	std::vector<ProcessMapping> MappingsOverlapping(std::uintptr_t start, std::uintptr_t end);

	// Open file descriptors of the process, from /proc/self/fd.
	std::size_t OpenDescriptorCount();
} // namespace kvex::test
