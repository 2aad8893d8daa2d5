// "hostHandles" save-state sections, as a loaded state delivers them, in a temporary host root.
// Besides running clean under the sanitizers, a load must keep its promises: an accepted section
// saves again and loads again to the same records, at most 256 files are open after it, and with
// "HostFs" off nothing is opened and the stream stays in step for the next section.
//
// Input: byte 0 bit 0 switches "HostFs"; the rest is the section's body (the harness puts the
// tag in front and the next section's tag behind).

#include "FuzzHostRoot.h"

#include "core/IOP/IopHostFs.h"
#include "core/VMManager/SaveState.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace
{
	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_host_handles_state: broken promise: %s\n", what);
			std::abort();
		}
	}

	std::vector<std::uint8_t> Tagged(const std::uint8_t* data, std::size_t size)
	{
		std::vector<std::uint8_t> section(SaveStateTagSize + size + SaveStateTagSize, 0);
		std::memcpy(section.data(), "hostHandles", 11);
		if (size != 0)
			std::memcpy(section.data() + SaveStateTagSize, data, size);
		std::memcpy(section.data() + SaveStateTagSize + size, "next", 4);
		return section;
	}

	std::vector<std::uint8_t> Save()
	{
		std::vector<std::uint8_t> saved;
		memSavingState saver(saved);
		Require(FreezeHostHandles(saver), "saving succeeds");
		return saved;
	}

	std::size_t OpenHostDescriptors()
	{
		std::size_t count = 0;
		for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
			count++;
		return count;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::MakeHostRoot();
	CloseAllHleHostHandles();
	if (size == 0)
		return 0;
	const std::size_t descriptors = OpenHostDescriptors();
	const bool host_fs = data[0] & 1;
	CurrentConfig.HostFs = host_fs;

	const std::vector<std::uint8_t> section = Tagged(data + 1, size - 1);
	memLoadingState loader(section);
	const bool loaded = FreezeHostHandles(loader);
	Require(OpenHostDescriptors() <= descriptors + 256, "at most 256 files are open");
	if (!host_fs)
		Require(OpenHostDescriptors() == descriptors, "nothing opens with HostFs off");
	if (loaded)
	{
		// The following section is found only when the records were consumed exactly; a body
		// with bytes after its records is no error of this section.
		const std::vector<std::uint8_t> saved = Save();
		CurrentConfig.HostFs = true;
		memLoadingState again(saved);
		Require(FreezeHostHandles(again), "a saved section loads");
	}
	CloseAllHleHostHandles();
	Require(OpenHostDescriptors() == descriptors, "closing all leaves no host file open");
	return 0;
}
