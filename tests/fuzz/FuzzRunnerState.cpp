// A dump's starting state as the runner carries it into the library: whatever GS state the GS
// accepts becomes whole GIF packets which, fed to a fresh GS, leave the state's local memory as it
// is, and a state it refuses is refused with a reason.
//
// Input: as for the freeze entry, a version-9 block without its 4 MB of local memory. The harness
// puts memory in between whose 128 KB bands are zero or filled as the input's bytes say, so that
// both the bands that go up and those left out are met.

#include "StartingState.h"

#include "core/GS/Memory/GSLocalMemory.h"
#include "core/GS/Renderers/Null/GSRendererNull.h"
#include "core/GS/State/GSFreezeData.h"
#include "core/GS/State/GSRegisters.h"
#include "core/GS/State/GSStateOptions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace
{
	constexpr std::size_t kBands = 32;

	void Require(bool condition, const char* what)
	{
		if (!condition)
		{
			std::fprintf(stderr, "fuzz_runner_state: broken promise: %s\n", what);
			std::abort();
		}
	}

	// A GS of its own for each use: the runner's reading of the state makes one too, and a
	// process holds one GS memory at a time.
	struct Gs
	{
		std::unique_ptr<GSPrivilegedRegisters> regs = std::make_unique<GSPrivilegedRegisters>();
		GSRendererNull gs{GSStateOptions{}};

		Gs()
		{
			std::memset(static_cast<void*>(regs.get()), 0, sizeof(GSPrivilegedRegisters));
			gs.SetPrivilegedRegisters(regs.get());
		}

		// The local memory of the GS's saved state, saved into `block`.
		std::span<const std::uint8_t> Memory(std::vector<std::uint8_t>& block)
		{
			GSFreezeData data = {0, nullptr};
			gs.FreezeTo(data, true);
			block.assign(static_cast<std::size_t>(data.size), 0);
			data.data = block.data();
			Require(gs.FreezeTo(data, false) == 0, "a GS saves its state");
			return std::span<const std::uint8_t>(block).subspan(GSFreezeLayout::MemoryOffset, GSLocalMemory::MemorySize);
		}
	};

	// The saved states the harness compares, kept between inputs: fresh buffers of several
	// megabytes for each input took much of its time (under the sanitizer each is new pages of
	// the system's). Every save has the same size, so each buffer ends where the save does.
	struct SavedStates
	{
		std::vector<std::uint8_t> loaded;
		std::vector<std::uint8_t> carried;
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static SavedStates saved;
	const std::size_t memoryAt = GSFreezeLayout::MemoryOffset;
	// Made at its final size, so that it ends where the state does and nothing is copied twice.
	std::vector<std::uint8_t> block;
	block.reserve(size > memoryAt ? size + GSLocalMemory::MemorySize : size);
	block.assign(data, data + std::min(size, memoryAt));
	if (size > memoryAt)
	{
		block.resize(memoryAt + GSLocalMemory::MemorySize, 0);
		for (std::size_t band = 0; band < kBands; band++)
		{
			const std::uint8_t say = data[(band * 13) % size];
			if (say & 1)
				std::memset(block.data() + memoryAt + band * (GSLocalMemory::MemorySize / kBands), say, GSLocalMemory::MemorySize / kBands);
		}
		block.insert(block.end(), data + memoryAt, data + size);
	}

	StartingState::Packets packets;
	std::string problem;
	if (!StartingState::Prepare(block, packets, &problem))
	{
		Require(!problem.empty(), "a refused state says why");
		Require(packets.path3.empty(), "a refused state makes no packets");
		return 0;
	}
	Require(packets.path3.size() % 16 == 0, "whole quadwords");

	std::span<const std::uint8_t> want;
	{
		Gs loaded;
		GSFreezeData freeze = {static_cast<std::int32_t>(block.size()), block.data()};
		Require(loaded.gs.DefrostFrom(&freeze) == 0, "the GS takes what the runner took");
		want = loaded.Memory(saved.loaded);
	}
	Gs carried;
	carried.gs.TransferPath3(packets.path3.data(), static_cast<std::uint32_t>(packets.path3.size() / 16));
	const std::span<const std::uint8_t> got = carried.Memory(saved.carried);
	Require(std::equal(got.begin(), got.end(), want.begin(), want.end()), "the memory arrives as the state has it");
	return 0;
}
