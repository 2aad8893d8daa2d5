// "playtime.dat" is read from disk: any bytes as the file, loaded into a map, then one update of
// a serial the bytes pick. Besides running clean under the sanitizers, the file must read back
// with the values the update reported.
#include "FuzzGameListFiles.h"

#include "core/GameList/GameList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_played_time: broken promise: %s\n", what);
			std::abort();
		}
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::string path = fuzz::GameListDataRoot() + "/playtime.dat";
	fuzz::WriteBytes(path, data, size);

	const GameList::PlayedTimeMap before = GameList::LoadPlayedTimeMap(path);
	for (const auto& [serial, entry] : before)
		Require(!serial.empty() && serial.size() <= GameList::PlayedTimeSerialWidth, "loaded serials fit their column");

	// A serial of the file when it has one (the update then rewrites its line), else a new one.
	const std::uint8_t pick = size ? data[size - 1] : 0;
	std::string serial = "SLUS-21964";
	if ((pick & 1) && !before.empty())
		serial = before.begin()->first;
	const std::int64_t last = (pick & 2) ? 0 : 1700000000 + pick;
	const std::uint64_t add = pick;

	const GameList::PlayedTimeEntry updated = GameList::UpdatePlayedTimeFile(path, serial, last, add);
	Require(updated.last_played_time == last, "the update reports the last-played time given");

	const GameList::PlayedTimeMap after = GameList::LoadPlayedTimeMap(path);
	const auto it = after.find(serial);
	if (serial.find_first_of("\r\n") != std::string::npos)
	{
		// A line break would split the line: such a serial is not recorded.
		Require(it != after.end() && it->second.total_played_time == before.at(serial).total_played_time, "the line is left alone");
	}
	else if (last == 0 && !before.contains(serial))
	{
		Require(it == after.end(), "nothing is added without a last-played time");
	}
	else
	{
		Require(it != after.end(), "the updated serial reads back");
		Require(it->second.last_played_time == updated.last_played_time && it->second.total_played_time == updated.total_played_time,
			"the file reads back as the update reported");
	}
	for (const auto& [other, entry] : before)
	{
		if (other != serial)
			Require(after.contains(other), "other serials keep their lines");
	}
	return 0;
}
