// "cdvd" save-state sections: a drive's saved record with bytes changed anywhere, behind its tag.
// A refused section keeps the running drive; an accepted one saves back to the same bytes and runs
// its registers and events without leaving the drive's arrays or IOP RAM.
//
// Input: a count n, then n pairs (offset in the record, new byte); the rest drives the run. An
// input shorter than its pairs cuts the section short.
#include "FuzzCdvdDrive.h"

#include "core/VMManager/SaveState.h"

#include <cstring>
#include <vector>

namespace
{
	std::vector<std::uint8_t> Save()
	{
		std::vector<std::uint8_t> saved;
		memSavingState saver(saved);
		fuzz::RequireDisc(FreezeCdvd(saver), "saving succeeds");
		return saved;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::PrepareDrive("fuzz_cdvd_state");
	const std::vector<std::uint8_t> before = Save();
	std::vector<std::uint8_t> section = before;
	std::size_t used = 0;
	if (size > 0)
	{
		const std::size_t pokes = data[0];
		used = 1;
		for (std::size_t n = 0; n < pokes; n++, used += 2)
		{
			if (used + 2 > size)
			{
				section.resize(SaveStateTagSize + (used * 7) % sizeof(CdvdDriveState));
				break;
			}
			section[SaveStateTagSize + data[used] % sizeof(CdvdDriveState)] = data[used + 1];
		}
	}
	used = std::min(used, size);
	memLoadingState loader(section);
	if (!FreezeCdvd(loader))
	{
		fuzz::RequireDisc(Save() == before, "a refused section changes nothing");
		return 0;
	}
	const std::vector<std::uint8_t> loaded = Save();
	// Loading a read in flight restarts its sector, which sets ReadResult anew.
	CdvdDriveState saved;
	std::memcpy(&saved, loaded.data() + SaveStateTagSize, sizeof(saved));
	CdvdDriveState given;
	std::memcpy(&given, section.data() + SaveStateTagSize, sizeof(given));
	saved.ReadResult = given.ReadResult;
	fuzz::RequireDisc(std::memcmp(&saved, &given, sizeof(saved)) == 0, "an accepted section saves back as it was loaded");
	fuzz::RunDrive(data + used, size - used);
	return 0;
}
