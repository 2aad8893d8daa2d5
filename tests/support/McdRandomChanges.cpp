/*
 * Drives two memory cards through one pseudo-random series of folder, file and rename operations
 * and records a test failure at the first step where one card accepts what the other refuses. Only
 * the returned results are compared here, not the cards' contents. The sorting helper puts
 * listings in path order, so two cards can be compared whatever their directory order.
 */
#include "McdRandomChanges.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kvex::test
{
	std::vector<McdEntry> SortedByPath(std::vector<McdEntry> entries)
	{
		std::sort(entries.begin(), entries.end(), [](const McdEntry& a, const McdEntry& b) { return a.path < b.path; });
		return entries;
	}

	void ApplyRandomMcdChanges(
		McdPageDevice& first, McdPageDevice& second, std::uint32_t seed, int steps, const std::function<void()>& settle)
	{
		std::mt19937 rng(seed);
		std::vector<std::string> folders;
		std::vector<std::string> files;
		// Needs a non-empty list, since the size is the divisor; the cases check this first.
		const auto pick = [&rng](const std::vector<std::string>& names) { return names[rng() % names.size()]; };
		// Names stay listed after failed, delete and rename steps, so later steps also try missing
		// and taken names.
		const auto remember = [](std::vector<std::string>& names, const std::string& name) {
			if (std::find(names.begin(), names.end(), name) == names.end())
				names.push_back(name);
		};
		for (int step = 0; step < steps; step++)
		{
			// New images each step, so no cached clusters outlive an operation or a settle.
			McdImage a(first);
			McdImage b(second);
			std::string what;
			bool agree = true;
			const std::uint32_t kind = rng() % 7;
			switch (kind)
			{
				case 0:
				{
					const std::string name = fmt::format("SAVE{}", rng() % 20);
					what = "make folder " + name;
					agree = a.MakeFolder(name) == b.MakeFolder(name);
					remember(folders, name);
					break;
				}
				case 1:
				case 2:
				{
					// Moves on to the next step; the skipped one still counts towards `steps`.
					if (folders.empty())
						continue;
					const std::string path = fmt::format("{}/f{}", pick(folders), rng() % 6);
					// 0 to 2999 bytes, so a file needs from none to three 1024-byte clusters.
					std::vector<std::uint8_t> data(rng() % 3000);
					for (std::uint8_t& byte : data)
						byte = static_cast<std::uint8_t>(rng());
					what = fmt::format("write {} bytes to {}", data.size(), path);
					agree = a.WriteFile(path, data) == b.WriteFile(path, data);
					remember(files, path);
					break;
				}
				case 3:
				{
					if (files.empty())
						continue;
					const std::string path = pick(files);
					what = "delete " + path;
					agree = a.DeleteFile(path) == b.DeleteFile(path);
					break;
				}
				case 4:
				case 5:
				{
					// A file gets another name in its folder, a folder another save name.
					const bool folder = kind == 5;
					std::vector<std::string>& names = folder ? folders : files;
					if (names.empty())
						continue;
					const std::string path = pick(names);
					const std::string name = folder ? fmt::format("SAVE{}", rng() % 20) : fmt::format("r{}", rng() % 6);
					what = fmt::format("rename {} to {}", path, name);
					agree = a.Rename(path, name) == b.Rename(path, name);
					// Keeps the folder part: "SAVE3/f2" renamed to "r1" is remembered as
					// "SAVE3/r1".
					remember(names, folder ? name : path.substr(0, path.find('/') + 1) + name);
					break;
				}
				default:
					what = "settle";
					settle();
					break;
			}
			if (!agree)
			{
				ADD_FAILURE() << fmt::format("seed {}, step {}: the cards disagree on '{}'", seed, step, what);
				return;
			}
		}
	}
} // namespace kvex::test
