// "SPU2" save-state sections: random bytes behind a valid magic and version, loaded and then run.
// A refused section keeps the running state; an accepted one must run without reading outside
// sound RAM, the SPU2's arrays or IOP RAM.
#include "core/IOP/IopMemory.h"
#include "core/Memory/EmulatorMemory.h"
#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2Core.h"
#include "core/SPU2/Spu2Freeze.h"
#include "core/SPU2/Spu2Mix.h"
#include "core/SPU2/Spu2Registers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
	bool Initialise()
	{
		if (!ReserveEmulatorMemory())
		{
			std::fprintf(stderr, "fuzz_spu2_state: the host memory could not be reserved\n");
			std::abort();
		}
		return true;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool ready = Initialise();
	(void)ready;
	std::memset(Spu2Cores, 0, sizeof(Spu2Cores));
	Spu2CoreReset(Spu2Cores[0], 0);
	Spu2CoreReset(Spu2Cores[1], 1);

	// The input lands on the core records and the fields after them, where the checks are; the
	// memory images before them take a repeating pattern of it.
	// One buffer for every input, cleared each time: a fresh 2 MB allocation per input cost more
	// than the rest of the input (under the sanitizer each one is new pages of the system's).
	static std::vector<std::uint8_t> section(Spu2FreezeSize);
	std::fill(section.begin(), section.end(), std::uint8_t{0});
	const std::uint32_t magic = 0x01227521;
	const std::uint32_t version = 14;
	std::memcpy(section.data(), &magic, 4);
	std::memcpy(section.data() + 0x210004, &version, 4);
	constexpr std::size_t Tail = 0x210008;
	for (std::size_t i = 0; i < size && Tail + i < section.size(); i++)
		section[Tail + i] = data[i];
	for (std::size_t i = 0; size > 0 && i < 0x10000; i++)
		section[0x10004 + 0x2000 * 8 + i] = data[i % size];

	Spu2FreezeRecord record = {Spu2FreezeSize, section.data()};
	Spu2FreezeCallback(0, record);
	for (int i = 0; i < 600; i++)
		Spu2ProduceSample();
	Spu2FreezeCallback(1, record);
	return 0;
}
