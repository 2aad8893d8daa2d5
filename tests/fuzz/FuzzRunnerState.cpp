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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

		std::vector<std::uint8_t> Memory()
		{
			GSFreezeData data = {0, nullptr};
			gs.FreezeTo(data, true);
			std::vector<std::uint8_t> block(static_cast<std::size_t>(data.size));
			data.data = block.data();
			Require(gs.FreezeTo(data, false) == 0, "a GS saves its state");
			return {block.begin() + GSFreezeLayout::MemoryOffset, block.begin() + GSFreezeLayout::MemoryOffset + GSLocalMemory::MemorySize};
		}
	};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::size_t memoryAt = GSFreezeLayout::MemoryOffset;
	std::vector<std::uint8_t> block(data, data + std::min(size, memoryAt));
	if (size > memoryAt)
	{
		block.resize(memoryAt + GSLocalMemory::MemorySize);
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

	std::vector<std::uint8_t> want;
	{
		Gs loaded;
		GSFreezeData freeze = {static_cast<std::int32_t>(block.size()), block.data()};
		Require(loaded.gs.DefrostFrom(&freeze) == 0, "the GS takes what the runner took");
		want = loaded.Memory();
	}
	Gs carried;
	carried.gs.TransferPath3(packets.path3.data(), static_cast<std::uint32_t>(packets.path3.size() / 16));
	Require(carried.Memory() == want, "the memory arrives as the state has it");
	return 0;
}
