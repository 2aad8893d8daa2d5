/*
 * Parses /proc/self/maps into records and answers address and range queries from a fresh parse
 * each time, so a result is a snapshot that later mapping changes leave as it was.
 */
#include "ProcessMappings.h"

#include <cstdio>
#include <dirent.h>
#include <fstream>

namespace kvex::test
{
	std::vector<ProcessMapping> ProcessMappings()
	{
		std::vector<ProcessMapping> mappings;
		std::ifstream maps("/proc/self/maps");
		for (std::string line; std::getline(maps, line);)
		{
			// start-end perms offset dev inode [name]
			ProcessMapping m;
			char permissions[8] = {};
			int name_at = 0;
			// Skipped %*s fields do not count, so a full line gives 3. %n stores where the name
			// begins, which keeps a name with spaces whole.
			if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &m.start, &m.end, permissions, &name_at) < 3)
				continue;
			m.permissions = permissions;
			if (name_at > 0 && static_cast<std::size_t>(name_at) < line.size())
				m.name = line.substr(name_at);
			mappings.push_back(std::move(m));
		}
		return mappings;
	}

	ProcessMapping MappingAt(const void* address)
	{
		const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(address);
		for (ProcessMapping& m : ProcessMappings())
		{
			if (a >= m.start && a < m.end)
				return std::move(m);
		}
		return {};
	}

	std::vector<ProcessMapping> MappingsOverlapping(std::uintptr_t start, std::uintptr_t end)
	{
		std::vector<ProcessMapping> overlapping;
		for (ProcessMapping& m : ProcessMappings())
		{
			// Both ranges are half-open: a mapping 0x1000-0x2000 does not overlap a query that
			// starts at 0x2000.
			if (m.start < end && start < m.end)
				overlapping.push_back(std::move(m));
		}
		return overlapping;
	}

	std::size_t OpenDescriptorCount()
	{
		std::size_t count = 0;
		if (DIR* dir = opendir("/proc/self/fd"))
		{
			while (readdir(dir))
				count++;
			closedir(dir);
		}
		return count;
	}
} // namespace kvex::test
